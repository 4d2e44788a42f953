// Rule 3: cuts a video's frames into moment windows of a fixed length and
// writes one `moment` chunk for every window in which a trace starts, with up
// to two key frames that differ as much as possible in their summaries; then
// pushes one vision-language vector per window to Qdrant.
//
// Inputs: the profile "{OUTPUT_DIR}/{file_uuid}.profile.json" (its
// `moment_interval`, 10 s when the file is not there) and one
// "trace_profile.json" in each subdirectory of "{OUTPUT_DIR}/{file_uuid}".
// The writes are not grouped in a transaction: the deletion of the old moment
// chunks and each window's insert run on the pool as statements of their own
// and commit one by one, so a run that stops keeps what it did. A transaction
// is begun before the inserts and committed after them, but it holds none of
// them; only its own failure counts (it ends the run). A failed insert or
// upsert is logged at WARN and skipped. Nothing here keeps state between
// calls; each call needs its own store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/db/postgres_db.h"
#include "core/error.h"
#include "core/json/record_reader.h"

namespace orvantis::chunk::rule3_moment {

// The window length in seconds when the video has no profile file, or its
// profile gives none.
inline constexpr double kDefaultMomentInterval = 10.0;

// One "trace_profile.json". Read as a record (object, or an array of these 5
// members in order); `end_frame` is read but not used.
struct TraceProfileLite {
  std::int64_t trace_id = 0;
  std::optional<std::int64_t> start_frame;
  std::optional<std::int64_t> end_frame;
  std::optional<std::string> key_frame;    // the trace's key-frame image
  std::optional<std::string> vlm_summary;  // what a vision-language model saw in it
};
const json::Record<TraceProfileLite>& json_record(json::Tag<TraceProfileLite>);

// One chosen key frame of a window, copied from its profile.
struct TraceInfo {
  std::string key_frame;
  std::optional<std::string> vlm_summary;
  std::int64_t trace_id = 0;
};

struct MomentWindow {
  std::vector<TraceInfo> traces;  // 0 to 2, first chosen first
  std::string text;               // the traces' summaries joined by " "
  std::uint64_t window_index = 0;
  // window_index * window_frames and start_frame + window_frames, each held
  // at the largest frame when it lies beyond it: the end is never below the
  // start.
  std::int64_t start_frame = 0;
  std::int64_t end_frame = 0;
};

// The profiles of each window, by window index, each list in profile order.
using WindowMap = std::map<std::uint64_t, std::vector<TraceProfileLite>>;

// The moment interval of a video from its profile file at `profile_path`:
// kDefaultMomentInterval when the file's metadata cannot be obtained (it does
// not exist or cannot be reached) or the document has no `moment_interval`;
// otherwise the document's value, unchanged. Fails with the read error of a
// file that is there but cannot be read as UTF-8 text (a FIFO or a device in
// its place fails at once: see read_file), or the profile reader's error.
Result<double> read_moment_interval(const std::filesystem::path& profile_path);

// The trace profiles of the subdirectories of `dir` (one level, directory
// links followed), stably sorted by start frame (a missing one counts as 0).
// A `dir` whose metadata cannot be obtained gives an empty list. A
// subdirectory without a readable "trace_profile.json" that reads as a
// TraceProfileLite (a FIFO or a device there is not readable) is skipped
// without a report. Fails with the system's error ("Not a directory (os error
// 20)") when `dir` cannot be listed.
Result<std::vector<TraceProfileLite>> read_trace_profiles(const std::filesystem::path& dir);

// The length of a window in frames: interval * fps, truncated toward zero and
// kept within the signed 64-bit range (not-a-number gives 0).
std::int64_t window_frames(double interval, double fps);

// Puts each profile with a start frame into window start_frame / window_frames.
// A profile without a start frame is left out silently, one with a negative
// start frame with a WARN line. Fails, naming the length, when some profile
// has a start frame and window_frames is below 1, or the interval or the
// frame rate is not positive on its own (NaN included).
Result<WindowMap> group_into_windows(std::vector<TraceProfileLite> profiles, std::int64_t window_frames,
                                     double interval, double fps);

// The Jaccard index of the two summaries' word sets (words split at Unicode
// white space, compared exactly): 0.0 when either is absent or empty, or when
// both hold only white space.
double summary_similarity(const std::optional<std::string>& a, const std::optional<std::string>& b);

// The window `window_index` with its key frames chosen among `profiles` (those
// that have a key frame, in order): the first, plus the one least similar to
// it (the earliest among equals) when that similarity is below 0.5. Its frames
// are those of MomentWindow; a `window_frames` below 1 counts as 0.
MomentWindow select_key_frames(std::uint64_t window_index, const std::vector<TraceProfileLite>& profiles,
                               std::int64_t window_frames);

// Runs Rule 3 for `file_uuid` and returns the number of moment chunks stored.
// Fails before changing anything when storage::check_file_uuid_for_path
// refuses `file_uuid`, the video is not in `videos` ("Video not found"), its
// lookup fails, its profile does not read, the trace directory cannot be
// listed, or the windows cannot be formed (see group_into_windows). Without
// trace profiles it returns 0 and deletes nothing. A failure to delete, or to
// begin or commit the transaction around the inserts, ends the run with the
// client's error, keeping the writes done before it. No context is added to
// any error.
Result<std::size_t> execute_rule3_moment(const db::PostgresDb& db, const std::string& file_uuid);

}  // namespace orvantis::chunk::rule3_moment
