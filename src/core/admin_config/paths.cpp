/*
 * Assembles the paths section from the default functions and the install root alone, so a paths
 * section written in the configuration file never affects these results.
 */
#include "core/admin_config/paths.h"

#include "core/admin_config/defaults.h"
#include "core/path_utils.h"

namespace orvantis::admin_config {

PathsConfig get_paths_sync() {
  PathsConfig p;
  p.output_dir = default_output_dir();
  p.backup_dir = default_backup_dir();
  p.scripts_dir = path_utils::to_text(path_utils::scripts_dir());
  p.cli_dir = path_utils::to_text(path_utils::cli_dir());
  p.python_path = default_python_path();
  p.ffmpeg_path = default_ffmpeg_path();
  return p;
}

std::string get_output_dir() { return get_paths_sync().output_dir; }

}  // namespace orvantis::admin_config
