// The paths section of the administrator configuration, assembled from the
// environment and the install layout without reading the configuration file.
//
// Reads the environment at every call; never fails; safe from any thread.
#pragma once

#include <string>

#include "core/admin_config/settings.h"

namespace orvantis::admin_config {

// output_dir and backup_dir by their defaults; scripts_dir and cli_dir from the
// install root (path_utils); python_path and ffmpeg_path by their defaults.
PathsConfig get_paths_sync();

// get_paths_sync().output_dir: what the OUTPUT_DIR setting is computed from.
std::string get_output_dir();

}  // namespace orvantis::admin_config
