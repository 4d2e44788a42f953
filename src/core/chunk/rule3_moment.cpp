/*
 * Turns a video's trace profiles into moment chunks. execute_rule3_moment reads the moment
 * interval and every trace profile from the output directory, checks the window length and groups
 * the profiles by window index. It then deletes the video's old moment chunks, chooses up to two
 * key frames per window with select_key_frames, stores one chunk per window, and upserts to Qdrant
 * the stored embedding of each window's first chosen trace. The window map is ordered by index, so
 * windows are built, stored and embedded in ascending order. moment_chunk_id is the one source of
 * the chunk id, which ties together the stored chunk, the vector payload and the point id.
 */
#include "core/chunk/rule3_moment.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "core/chunk/frames.h"
#include "core/chunk/types.h"
#include "core/config.h"
#include "core/db/pg/param.h"
#include "core/db/pg/rows.h"
#include "core/db/pg/transaction.h"
#include "core/db/point_id.h"
#include "core/db/qdrant_db.h"
#include "core/db/schema.h"
#include "core/file_profile.h"
#include "core/file_text.h"
#include "core/json/record_reader.h"
#include "core/os_error.h"
#include "core/log.h"
#include "core/number_text.h"
#include "core/path_utils.h"
#include "core/storage.h"
#include "core/utf8.h"

namespace orvantis::chunk::rule3_moment {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTraceFileName = "trace_profile.json";
// Below this similarity a second key frame is worth keeping.
constexpr double kSecondKeyFrameBelow = 0.5;
// Progress is logged after every 100th window built.
constexpr std::size_t kProgressEvery = 100;

// Window 7 gives "moment_7"; the chunk, the payload's chunk_id and the point id all use this, so
// they agree.
std::string moment_chunk_id(std::uint64_t window_index) { return fmt::format("moment_{}", window_index); }

// The cap that both saturating helpers return when the true value would not fit.
constexpr std::int64_t kLastFrame = std::numeric_limits<std::int64_t>::max();

// index * frames, or the last frame when that lies beyond it.
std::int64_t saturating_product(std::uint64_t index, std::int64_t frames) {
  std::int64_t product = 0;
  // An index above the signed range cannot be cast, so it is capped before multiplying. The
  // builtin reports overflow instead of wrapping: index 2^62 times 4 frames returns kLastFrame. A
  // length of 0 always gives 0.
  if (index > static_cast<std::uint64_t>(kLastFrame) ||
      __builtin_mul_overflow(static_cast<std::int64_t>(index), frames, &product)) {
    return kLastFrame;
  }
  return product;
}

// start + frames, or the last frame when that lies beyond it.
std::int64_t saturating_sum(std::int64_t start, std::int64_t frames) {
  std::int64_t sum = 0;
  // Both operands are non-negative here, so only the upper bound can be crossed: a start 3 below
  // the cap plus 10 frames gives kLastFrame.
  if (__builtin_add_overflow(start, frames, &sum)) return kLastFrame;
  return sum;
}

}  // namespace

// The record is built once, on the first call. A file without "trace_id" fails to read, and
// read_trace_profiles then skips it.
const json::Record<TraceProfileLite>& json_record(json::Tag<TraceProfileLite>) {
  static const json::Record<TraceProfileLite> r = json::Record<TraceProfileLite>("TraceProfileLite")
                                                      .required("trace_id", &TraceProfileLite::trace_id)
                                                      .optional("start_frame", &TraceProfileLite::start_frame)
                                                      .optional("end_frame", &TraceProfileLite::end_frame)
                                                      .optional("key_frame", &TraceProfileLite::key_frame)
                                                      .optional("vlm_summary", &TraceProfileLite::vlm_summary);
  return r;
}

Result<double> read_moment_interval(const fs::path& profile_path) {
  // With no metadata the default is returned without opening anything.
  if (!path_utils::has_metadata(profile_path)) return kDefaultMomentInterval;
  const std::string text = ORV_TRY(read_utf8_file(profile_path.native()));
  const file_profile::FileProfile profile = ORV_TRY(file_profile::read_file_profile(text));
  return profile.moment_interval.value_or(kDefaultMomentInterval);
}

Result<std::vector<TraceProfileLite>> read_trace_profiles(const fs::path& dir) {
  std::vector<TraceProfileLite> profiles;
  if (!path_utils::has_metadata(dir)) return profiles;

  std::error_code ec;
  // The error_code overloads keep filesystem failures out of exceptions; os_error turns the code
  // into this module's error.
  fs::directory_iterator it(dir, ec);
  if (ec) return os_error(ec.value());
  // If an increment fails, the error is returned either from the check at the top of the next pass
  // or, when the iterator has reached the end, from the check after the loop.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return os_error(ec.value());
    std::error_code kind_ec;
    // An entry whose type cannot be found is taken as not a directory and skipped; is_directory
    // follows links.
    if (!fs::is_directory(it->path(), kind_ec)) continue;
    const fs::path file = it->path() / kTraceFileName;
    if (!path_utils::has_metadata(file)) continue;
    Result<std::string> text = read_utf8_file(file.native());
    // Unreadable files and documents that are not a TraceProfileLite are dropped without a log
    // line.
    if (!text.ok()) continue;
    Result<TraceProfileLite> profile = json::read_text<TraceProfileLite>(*text);
    if (profile.ok()) profiles.push_back(std::move(profile).value());
  }
  if (ec) return os_error(ec.value());

  // Directory order is not specified, and stable sorting keeps that order among profiles with
  // equal start frames.
  std::stable_sort(profiles.begin(), profiles.end(), [](const TraceProfileLite& a, const TraceProfileLite& b) {
    return a.start_frame.value_or(0) < b.start_frame.value_or(0);
  });
  return profiles;
}

std::int64_t window_frames(double interval, double fps) {
  // 10 s at 29.97 fps is 299.7, which truncates to 299 frames.
  return truncate_to_frame(interval * fps);
}

Result<WindowMap> group_into_windows(std::vector<TraceProfileLite> profiles, std::int64_t window_frames,
                                     double interval, double fps) {
  WindowMap windows;
  // The length is checked only when some profile has a start frame to place; otherwise an unusable
  // length yields an empty map instead of an error.
  const bool any_start = std::any_of(profiles.begin(), profiles.end(),
                                     [](const TraceProfileLite& p) { return p.start_frame.has_value(); });
  // Each factor must be positive on its own: two negative ones multiply to a
  // positive length, whose windows would run backwards in time. Written so
  // that a NaN fails the test.
  const bool positive_factors = interval > 0 && fps > 0;
  // 0.01 s at 30 fps is 0.3, truncated to 0 frames, so this fails. Past this point any profile
  // that gets placed has a divisor of at least 1.
  if (any_start && (window_frames < 1 || !positive_factors)) {
    return Error(fmt::format(
        "Cannot form moment windows of {} frames (interval {}s at {} fps): a window must span at least one frame",
        window_frames, display_number(interval), display_number(fps)));
  }
  for (TraceProfileLite& profile : profiles) {
    if (!profile.start_frame) continue;
    // A negative start would produce a negative quotient, which the unsigned cast would turn into
    // a huge index.
    if (*profile.start_frame < 0) {
      log::warn(fmt::format("[Rule3-Moment] Trace {} starts at frame {}, before the video; left out of the moments",
                            profile.trace_id, *profile.start_frame));
      continue;
    }
    // Integer division: start frame 650 with 299-frame windows falls in window 2.
    const auto index = static_cast<std::uint64_t>(*profile.start_frame / window_frames);
    windows[index].push_back(std::move(profile));
  }
  return windows;
}

double summary_similarity(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b || a->empty() || b->empty()) return 0.0;
  const std::vector<std::string_view> a_words = split_unicode_white_space(*a);
  const std::vector<std::string_view> b_words = split_unicode_white_space(*b);
  // Sets count each repeated word once. The views point into *a and *b, which outlive this call.
  const std::unordered_set<std::string_view> a_set(a_words.begin(), a_words.end());
  const std::unordered_set<std::string_view> b_set(b_words.begin(), b_words.end());
  std::size_t shared = 0;
  for (std::string_view w : a_set) shared += b_set.count(w);
  // The union's size is |A| + |B| minus the shared words. "red car" against "red bus stop" has 1
  // shared word and 4 in all, which gives 0.25.
  const std::size_t all = a_set.size() + b_set.size() - shared;
  // Two summaries made only of white space produce empty sets, and this guard stops the division
  // by zero.
  if (all == 0) return 0.0;
  return static_cast<double>(shared) / static_cast<double>(all);
}

MomentWindow select_key_frames(std::uint64_t window_index, const std::vector<TraceProfileLite>& profiles,
                               std::int64_t window_frames) {
  MomentWindow window;
  window.window_index = window_index;
  // A window that reaches past the largest frame ends there: a trace that
  // starts near the top of the range, or a window length near it, would
  // otherwise give an end (and an end time) below the window's start.
  // A length below one frame, which group_into_windows never lets through,
  // counts as 0.
  const std::int64_t length = std::max<std::int64_t>(window_frames, 0);
  // Window 3 at 299 frames starts at 897 and ends at 1196, the next window's start frame.
  window.start_frame = saturating_product(window_index, length);
  window.end_frame = saturating_sum(window.start_frame, length);

  std::vector<const TraceProfileLite*> candidates;
  for (const TraceProfileLite& p : profiles) {
    if (p.key_frame) candidates.push_back(&p);
  }
  // A window where no profile has a key frame still gets its frames and becomes a chunk, with no
  // traces and empty text; the embedding pass skips it.
  if (candidates.empty()) return window;

  std::vector<const TraceProfileLite*> chosen{candidates.front()};
  if (candidates.size() > 1) {
    const TraceProfileLite* first = candidates.front();
    const TraceProfileLite* least_similar = nullptr;
    // The first comparison always sets least_similar because it is null. The strict < keeps the
    // earliest candidate among equal scores.
    double lowest = 0.0;
    for (std::size_t i = 1; i < candidates.size(); ++i) {
      const double similarity = summary_similarity(first->vlm_summary, candidates[i]->vlm_summary);
      if (least_similar == nullptr || similarity < lowest) {
        least_similar = candidates[i];
        lowest = similarity;
      }
    }
    // A lowest similarity of 0.25 keeps the second key frame; exactly 0.5 keeps only the first.
    if (lowest < kSecondKeyFrameBelow) chosen.push_back(least_similar);
  }

  bool any_summary = false;
  // Only traces with a summary add to the text, so a trace without one adds neither text nor
  // blank.
  for (const TraceProfileLite* p : chosen) {
    window.traces.push_back(TraceInfo{*p->key_frame, p->vlm_summary, p->trace_id});
    if (p->vlm_summary) {
      if (any_summary) window.text += ' ';
      window.text += *p->vlm_summary;
      any_summary = true;
    }
  }
  return window;
}

namespace {

// One {trace_id, key_frame} object per chosen trace, in the order they were chosen.
nlohmann::ordered_json key_frames_json(const MomentWindow& window) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const TraceInfo& t : window.traces) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["trace_id"] = t.trace_id;
    entry["key_frame"] = t.key_frame;
    list.push_back(std::move(entry));
  }
  return list;
}

Chunk moment_chunk(const MomentWindow& window, const std::string& file_uuid, double fps, std::int32_t video_id,
                   double interval) {
  nlohmann::ordered_json key_frames = key_frames_json(window);
  nlohmann::ordered_json content = nlohmann::ordered_json::object();
  // This is a copy, because the same list is moved into the metadata below.
  content["key_frames"] = key_frames;

  nlohmann::ordered_json trace_ids = nlohmann::ordered_json::array();
  for (const TraceInfo& t : window.traces) trace_ids.push_back(t.trace_id);
  nlohmann::ordered_json metadata = nlohmann::ordered_json::object();
  metadata["window_index"] = window.window_index;
  metadata["key_frames"] = std::move(key_frames);
  metadata["trace_ids"] = std::move(trace_ids);
  // A non-finite interval is written as JSON null.
  metadata["moment_interval"] = std::isfinite(interval) ? nlohmann::ordered_json(interval) : nullptr;

  return Chunk(file_uuid, moment_chunk_id(window.window_index), ChunkType::kMoment, fps, window.start_frame,
               window.end_frame, video_id, std::move(content))
      .with_metadata(std::move(metadata))
      .with_text_content(window.text);
}

// Unlike the chunk, the payload lists key frame names alone, without trace ids.
nlohmann::ordered_json vector_payload(const MomentWindow& window, const std::string& file_uuid) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["file_uuid"] = file_uuid;
  payload["chunk_id"] = moment_chunk_id(window.window_index);
  payload["chunk_type"] = std::string(ChunkType(ChunkType::kMoment).as_str());
  payload["window_index"] = window.window_index;
  payload["text_content"] = window.text;
  nlohmann::ordered_json key_frames = nlohmann::ordered_json::array();
  for (const TraceInfo& t : window.traces) key_frames.push_back(t.key_frame);
  payload["key_frames"] = std::move(key_frames);
  return payload;
}

// The stored vision-language embedding of one trace, or nothing when the row
// is missing, the statement fails, or the value is not an array of numbers.
// The record reader takes each number as the nearest double, narrowed to float.
std::optional<std::vector<float>> trace_embedding(const db::PostgresDb& db, const std::string& sql,
                                                  const std::string& file_uuid, std::int64_t trace_id) {
  Result<pg::Rows> rows = db.pool()->execute(sql, {pg::Param::text(file_uuid), pg::Param::int8(trace_id)});
  if (!rows.ok() || rows->empty()) return std::nullopt;
  // Only the first column of the first row is read; any further rows are ignored.
  Result<std::optional<pg::JsonText>> value = (*rows)[0].get<std::optional<pg::JsonText>>(0);
  if (!value.ok() || !*value) return std::nullopt;
  Result<std::vector<float>> vector = json::read_text<std::vector<float>>((**value).text);
  if (!vector.ok()) return std::nullopt;
  return std::move(vector).value();
}

// Chooses the key frames of every window, in ascending window order.
std::vector<MomentWindow> build_windows(const WindowMap& map, std::int64_t frames) {
  std::vector<MomentWindow> windows;
  // Each map entry yields exactly one window.
  windows.reserve(map.size());
  for (const auto& [index, profiles] : map) {
    windows.push_back(select_key_frames(index, profiles, frames));
    if (windows.size() % kProgressEvery == 0) {
      log::info(fmt::format("[Rule3-Moment] Processed {}/{} windows", windows.size(), map.size()));
    }
  }
  return windows;
}

}  // namespace

Result<std::size_t> execute_rule3_moment(const db::PostgresDb& db, const std::string& file_uuid) {
  // The uuid is checked before any path is built from it.
  ORV_TRY(storage::check_file_uuid_for_path(file_uuid));
  const std::string chunk_table = db::schema::table_name("chunk");

  std::optional<db::VideoRecord> video = ORV_TRY(db.get_video_by_uuid(file_uuid));
  if (!video) return Error("Video not found");
  const double fps = video->fps;
  const std::int32_t video_id = video->id;

  const fs::path output_dir(config::output_dir());
  // Reads the interval from "{uuid}.profile.json" in the output directory.
  const double interval = ORV_TRY(read_moment_interval(output_dir / fmt::format("{}.profile.json", file_uuid)));
  log::info(fmt::format("[Rule3-Moment] Starting for {} interval={}s duration={}s", file_uuid,
                        display_number(interval), display_number(video->duration)));

  std::vector<TraceProfileLite> profiles = ORV_TRY(read_trace_profiles(output_dir / file_uuid));
  // Returns before the delete, so the video's existing moment chunks stay untouched.
  if (profiles.empty()) {
    log::info(fmt::format("[Rule3-Moment] No trace profiles found for {}", file_uuid));
    return std::size_t{0};
  }

  const std::int64_t frames = window_frames(interval, fps);
  // Windows are formed before anything is deleted, so a bad length fails while the old chunks are
  // still in place.
  const WindowMap map = ORV_TRY(group_into_windows(std::move(profiles), frames, interval, fps));

  // Deletes only moment chunks; this video's chunks of other types are kept.
  ORV_TRY(db.pool()->execute(
      fmt::format("DELETE FROM {} WHERE file_uuid = $1 AND chunk_type = 'moment'", chunk_table),
      {pg::Param::text(file_uuid)}));

  const std::vector<MomentWindow> windows = build_windows(map, frames);

  // The inserts run on the pool, each committing by itself; the transaction
  // around them holds no statement.
  pg::Transaction tx = ORV_TRY(pg::Transaction::begin(db.pool()));
  std::size_t created = 0;
  for (const MomentWindow& window : windows) {
    // A failed store is logged and skipped, and created counts only the chunks that were stored.
    Status stored = db.store_chunk(moment_chunk(window, file_uuid, fps, video_id, interval));
    if (!stored.ok()) {
      log::warn(fmt::format("[Rule3-Moment] Failed to store moment_{}: {}", window.window_index,
                            stored.error().message()));
      continue;
    }
    ++created;
  }
  ORV_TRY(tx.commit());

  // Qdrant connection settings come from the environment.
  const db::QdrantDb qdrant = db::QdrantDb::from_env();
  const std::string embedding_sql = fmt::format("SELECT vlm_embedding FROM {} WHERE file_uuid = $1 AND trace_id = $2",
                                                db::schema::table_name("trace_profiles"));
  std::size_t embedded = 0;
  // This pass works from the built windows, not from the store results, so a window whose chunk
  // failed to store can still be upserted.
  for (const MomentWindow& window : windows) {
    if (window.traces.empty()) continue;
    // Only the first chosen trace's embedding is sent; the second key frame has no vector of its
    // own.
    std::optional<std::vector<float>> vector =
        trace_embedding(db, embedding_sql, file_uuid, window.traces.front().trace_id);
    if (!vector) continue;
    // The id is unique across videos: the same scheme as every other chunk's point.
    const std::uint64_t id = db::point_id(file_uuid, moment_chunk_id(window.window_index));
    Status pushed =
        qdrant.upsert_vector_to_collection(qdrant.collection_name(), id, *vector, vector_payload(window, file_uuid));
    if (!pushed.ok()) {
      log::warn(fmt::format("[Rule3-Moment] Failed to embed moment_{}: {}", window.window_index,
                            pushed.error().message()));
      continue;
    }
    ++embedded;
  }

  log::info(fmt::format("[Rule3-Moment] Completed: {} moments created, {} embedded for {}", created, embedded,
                        file_uuid));
  // The return value counts stored chunks; the number of embedded windows is only logged.
  return created;
}

}  // namespace orvantis::chunk::rule3_moment
