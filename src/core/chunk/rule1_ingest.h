// Rule 1: rebuilds a video's `sentence` and `ocr` chunks from its speech
// segments and on-screen texts in `pre_chunks`, all in one transaction.
//
// The readers and the run return the PostgreSQL client's error unchanged (the
// run also fails with "Video not found"); the pure helpers below never fail.
// Nothing here keeps state between calls, and every function is safe to call
// from any thread as long as each call has its own store.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chunk/types.h"
#include "core/db/postgres_db.h"
#include "core/error.h"

namespace orvantis::chunk::rule1_ingest {

// One speech segment, made from one 'asrx' row of `pre_chunks`.
struct AsrSegment {
  std::string text;      // the data's "text" when it is a string, else ""
  std::string language;  // the data's "language" when it is a string, else "unknown"
  std::int64_t start_frame = 0;  // start_time * fps, truncated
  std::int64_t end_frame = 0;    // end_time * fps, truncated; start_frame when end_time <= 0
  double start_time = 0.0;
  double end_time = 0.0;
};

// The frames one 'ocr' row covers, from `start_frame` to `end_frame` (both
// included), and the texts it puts on each of them (possibly none).
struct OcrSpan {
  std::int64_t start_frame = 0;
  std::int64_t end_frame = 0;
  std::vector<std::string> texts;
};

// The on-screen texts of a video by frame. Frame f is present when some span
// covers it, even with no texts, and holds the texts of the spans covering it
// in the order the spans were added, each text once (first occurrence kept).
// It is kept as the spans themselves, so that its size and every pass over it
// grow with the number of rows, never with the number of frames they cover.
class OcrTextMap {
 public:
  // Enters every frame from `start_frame` to `end_frame`; a span that starts
  // after it ends enters nothing.
  void add(std::int64_t start_frame, std::int64_t end_frame, std::vector<std::string> texts);

  bool empty() const { return spans_.empty(); }
  // The spans entered, in the order they were added.
  const std::vector<OcrSpan>& spans() const { return spans_; }

 private:
  std::vector<OcrSpan> spans_;
};

// A run of frames of the map whose gaps are at most 5 frames, with the texts
// of its frames joined by one blank, each text once, in order of first sight.
struct OcrGroup {
  std::int64_t start_frame = 0;
  std::int64_t end_frame = 0;  // the run's last frame
  std::string text;

  bool operator==(const OcrGroup&) const = default;
};

// The groups of the map in ascending frame order; a run whose frames hold no
// text at all gives no group. An empty map gives none.
std::vector<OcrGroup> group_ocr_frames(const OcrTextMap& map);

// True when `text` is empty once Unicode white space is trimmed from both ends.
// Bytes that are not valid UTF-8 count as text.
bool is_blank(std::string_view text);

// A segment's end time: the `end_time` column when it was read and is above 0,
// else the data's "end_time" when it is a JSON number (whatever its sign),
// else 0.0.
double segment_end_time(std::optional<double> end_time_column, const nlohmann::ordered_json& data);

// The segment of one 'asrx' row from its columns as read (absent when NULL or
// not readable as a 64-bit float) and its data (JSON null when unreadable).
AsrSegment segment_from_row(std::optional<double> start_time_column,
                            std::optional<double> end_time_column,
                            const nlohmann::ordered_json& data, double fps);

// The last frame an 'ocr' row covers: `end_time` * fps truncated when the
// column was read and is above 0, else the frame after `start_frame`.
std::int64_t ocr_end_frame(std::int64_t start_frame, std::optional<double> end_time_column,
                           double fps);

// The texts of an 'ocr' row's data: the elements of its "texts" array in
// order, keeping strings as they are and objects whose "text" is a string and
// whose "confidence" is a number above 0.2; everything else is dropped.
std::vector<std::string> ocr_texts_from_data(const nlohmann::ordered_json& data);

// The stored frames of an OCR group's chunk: start / fps * fps and
// (end + 1) / fps * fps, each rounded.
std::int64_t ocr_chunk_start_frame(const OcrGroup& group, double fps);
std::int64_t ocr_chunk_end_frame(const OcrGroup& group, double fps);

// The `sentence` chunk of a segment: frames are its times * fps, rounded;
// content {"text": text, "ocr_text": ""}, metadata {"language": language}.
Chunk sentence_chunk(const AsrSegment& segment, const std::string& file_uuid,
                     std::string chunk_id, double fps, std::int32_t video_id);
// The `ocr` chunk of a group: frames as `ocr_chunk_start_frame` and
// `ocr_chunk_end_frame`; content {"text": "", "ocr_text": text}, metadata
// {"language": "ocr"}.
Chunk ocr_chunk(const OcrGroup& group, const std::string& file_uuid, std::string chunk_id,
                double fps, std::int32_t video_id);

// The video's 'asrx' rows of `pre_chunks_table`, by start frame, as segments.
// Unreadable columns and data take the fallbacks of `segment_from_row`; a
// segment whose end time is not above 0 is kept and logged as a warning.
// Fails only with the PostgreSQL client's error.
Result<std::vector<AsrSegment>> fetch_asr_segments(const db::PostgresDb& db,
                                                   const std::string& file_uuid,
                                                   const std::string& pre_chunks_table, double fps);

// The video's 'ocr' rows of `pre_chunks_table` entered into an OCR text map:
// each covers its `start_frame` (0 when unreadable) to `ocr_end_frame`, with
// `ocr_texts_from_data`. Fails only with the PostgreSQL client's error.
Result<OcrTextMap> fetch_ocr_texts(const db::PostgresDb& db, const std::string& file_uuid,
                                   const std::string& pre_chunks_table, double fps);

// Rebuilds the video's chunks at frame rate `fps` and returns how many were
// written. The video must exist (else "Video not found"). Without speech
// segments or OCR frames it returns 0 and changes nothing. Otherwise, in one
// transaction, it deletes every chunk of the video (whatever its type), then
// inserts one `sentence` chunk per non-blank segment and one `ocr` chunk per
// non-blank group, numbered "0", "1", ... across both. Any failure rolls the
// whole run back and is returned as the client's error, without context.
Result<std::size_t> execute_rule1(const db::PostgresDb& db, const std::string& file_uuid,
                                  double fps);

}  // namespace orvantis::chunk::rule1_ingest
