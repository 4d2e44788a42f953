/*
 * Builds the rule 1 chunks of one video from its pre-chunk rows: one sentence chunk for each
 * non-blank ASR segment, and one OCR chunk for each group of nearby OCR frames with non-blank
 * text. execute_rule1 reads both kinds of row and looks up the video. Then, in one transaction, it
 * deletes the video's old chunks and stores the new ones, numbering chunk ids from 0 with
 * sentences first and OCR after. The row helpers turn columns into times and frames. A NULL or
 * malformed value falls back to 0, to the start frame, or to no text.
 */
#include "core/chunk/rule1_ingest.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/chunk/frames.h"
#include "core/db/pg/param.h"
#include "core/db/pg/rows.h"
#include "core/db/pg/transaction.h"
#include "core/db/schema.h"
#include "core/log.h"
#include "core/utf8.h"

namespace orvantis::chunk::rule1_ingest {

namespace {

// Frame arithmetic stops at this value instead of overflowing.
constexpr std::int64_t kMaxFrame = std::numeric_limits<std::int64_t>::max();
// 2 to the 63rd as a double: the value one past kMaxFrame, which int64 cannot hold.
constexpr double kTwoTo63 = 9223372036854775808.0;
// Frames further apart than this start a new OCR group.
constexpr std::uint64_t kGroupGap = 6;
// An OCR text in object form is kept only when its confidence is strictly above this value.
constexpr double kMinOcrConfidence = 0.2;

// The frame after `frame`, staying at the top of the range.
std::int64_t next_frame(std::int64_t frame) { return frame == kMaxFrame ? kMaxFrame : frame + 1; }

// One past `frame` as a float, without overflowing at the top of the range.
double one_past(std::int64_t frame) {
  // kMaxFrame + 1 would overflow, so the top frame maps to 2^63; for example, frame 9 gives 10.0.
  return frame == kMaxFrame ? kTwoTo63 : static_cast<double>(frame + 1);
}
}  // namespace

void OcrTextMap::add(std::int64_t start_frame, std::int64_t end_frame,
                     std::vector<std::string> texts) {
  // A reversed span is dropped without error, so every stored span has start <= end; a one-frame
  // span has start equal to end.
  if (start_frame > end_frame) return;
  spans_.push_back(OcrSpan{start_frame, end_frame, std::move(texts)});
}

// Every span's frames are consecutive, so a span lies wholly inside one group,
// and a group is a chain of spans (taken by start frame) that overlap or leave
// gaps of at most five frames. A text first appears on its span's first frame,
// after the texts of spans added earlier that cover that frame: so the group's
// texts, in order of first sight, are those of its spans taken by start frame
// (ties in the order added) with repeats dropped. This gives the same groups as
// walking the frames one by one, in time that does not depend on the spans'
// lengths.
std::vector<OcrGroup> group_ocr_frames(const OcrTextMap& map) {
  const std::vector<OcrSpan>& spans = map.spans();
  // Sorting indexes leaves the spans and their texts in place. stable_sort keeps spans that share
  // a start frame in the order they were added, which fixes the text order for ties.
  std::vector<std::size_t> order(spans.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return spans[a].start_frame < spans[b].start_frame;
  });

  std::vector<OcrGroup> groups;
  std::int64_t group_start = 0;
  std::int64_t group_last = 0;
  // These views point into the span texts held by map, which stay unchanged until the joined
  // strings are built.
  std::vector<std::string_view> texts;
  // Texts already in the open group, so a text repeated in later spans of the same group is kept
  // once, at its first position.
  std::unordered_set<std::string_view> seen;

  // Emits the open group only if it gathered any text. A group of spans with no texts leaves no
  // OcrGroup, but its frames still separate the groups on either side.
  auto close_group = [&] {
    if (!texts.empty()) {
      // Reserves the text lengths plus one space between each pair; for example, "ab" and "c" need
      // 1 + 2 + 1 = 4.
      std::size_t size = texts.size() - 1;
      for (std::string_view t : texts) size += t.size();
      std::string joined;
      joined.reserve(size);
      for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined.push_back(' ');
        joined.append(texts[i]);
      }
      groups.push_back(OcrGroup{group_start, group_last, std::move(joined)});
    }
    // Both are cleared whether or not a group was emitted, so the next group starts with nothing
    // seen.
    texts.clear();
    seen.clear();
  };

  bool open = false;
  for (std::size_t index : order) {
    const OcrSpan& span = spans[index];
    if (!open) {
      open = true;
      group_start = span.start_frame;
      group_last = span.end_frame;
    } else if (span.start_frame > group_last &&
               static_cast<std::uint64_t>(span.start_frame) -
                       static_cast<std::uint64_t>(group_last) >=
                   kGroupGap) {
      // Reached when the span starts at least kGroupGap frames after the group's last frame: with
      // last 10, start 16 opens a new group while start 15 joins. Checking start > last first
      // makes the unsigned difference the true distance, even where signed subtraction would
      // overflow, for example last -1 and start kMaxFrame.
      close_group();
      group_start = span.start_frame;
      group_last = span.end_frame;
    } else {
      // An overlapping or close span extends the group; max stops a short span inside a longer one
      // from shrinking it.
      group_last = std::max(group_last, span.end_frame);
    }
    // Texts are added after the boundary decision, so each span's texts land in the group it ended
    // up in, including the span that opened the group.
    for (const std::string& text : span.texts) {
      if (seen.insert(text).second) texts.push_back(text);
    }
  }
  // No later span closes the last group, so it is closed here; an empty map never opens one and
  // gives no groups.
  if (open) close_group();
  return groups;
}

// A text that trim_space reduces to nothing counts as blank, and such segments and groups produce
// no chunk.
bool is_blank(std::string_view text) { return trim_space(text).empty(); }

double segment_end_time(std::optional<double> end_time_column,
                        const nlohmann::ordered_json& data) {
  // The column wins only when it is positive. A NULL, zero or negative column falls back to
  // data.end_time; for example, column 0.0 with {"end_time": 3.5} gives 3.5.
  if (end_time_column && *end_time_column > 0.0) return *end_time_column;
  if (data.is_object()) {
    auto it = data.find("end_time");
    if (it != data.end() && it->is_number()) return it->get<double>();
  }
  // 0.0 marks an unknown end; a non-numeric end_time in data also ends up here.
  return 0.0;
}

AsrSegment segment_from_row(std::optional<double> start_time_column,
                            std::optional<double> end_time_column,
                            const nlohmann::ordered_json& data, double fps) {
  AsrSegment segment;
  // A NULL start time counts as 0.0 seconds.
  segment.start_time = start_time_column.value_or(0.0);
  segment.end_time = segment_end_time(end_time_column, data);
  segment.start_frame = truncate_to_frame(segment.start_time * fps);
  // With no known end, the segment ends on its start frame; for example, a start of 2.0 s at 25
  // fps gives start and end frame 50.
  segment.end_frame =
      segment.end_time > 0.0 ? truncate_to_frame(segment.end_time * fps) : segment.start_frame;
  // language stays "unknown" unless data holds it as a string. text stays empty when missing, so
  // the segment is later skipped as blank.
  segment.language = "unknown";
  if (data.is_object()) {
    auto text = data.find("text");
    if (text != data.end() && text->is_string()) segment.text = text->get<std::string>();
    auto language = data.find("language");
    if (language != data.end() && language->is_string())
      segment.language = language->get<std::string>();
  }
  return segment;
}

std::int64_t ocr_end_frame(std::int64_t start_frame, std::optional<double> end_time_column,
                           double fps) {
  // For example, an end time of 1.5 s at 30 fps gives frame 45.
  if (end_time_column && *end_time_column > 0.0) return truncate_to_frame(*end_time_column * fps);
  // Without a positive end time, the span covers its start frame and the next one.
  return next_frame(start_frame);
}

std::vector<std::string> ocr_texts_from_data(const nlohmann::ordered_json& data) {
  std::vector<std::string> texts;
  if (!data.is_object()) return texts;
  auto list = data.find("texts");
  if (list == data.end() || !list->is_array()) return texts;
  for (const auto& element : *list) {
    // Plain strings are taken without any confidence check.
    if (element.is_string()) {
      texts.push_back(element.get<std::string>());
      continue;
    }
    // An object needs a string text and a numeric confidence; other elements, and objects lacking
    // either, are skipped.
    if (!element.is_object()) continue;
    auto text = element.find("text");
    if (text == element.end() || !text->is_string()) continue;
    auto confidence = element.find("confidence");
    if (confidence == element.end() || !confidence->is_number()) continue;
    // For example, a confidence of 0.2 is dropped and 0.21 is kept.
    if (confidence->get<double>() > kMinOcrConfidence) texts.push_back(text->get<std::string>());
  }
  return texts;
}

std::int64_t ocr_chunk_start_frame(const OcrGroup& group, double fps) {
  // Dividing by fps and multiplying back goes through seconds, and rounding absorbs the floating
  // error. An fps of 0 yields not-a-number here, which round_to_frame turns into frame 0.
  return round_to_frame(static_cast<double>(group.start_frame) / fps * fps);
}

std::int64_t ocr_chunk_end_frame(const OcrGroup& group, double fps) {
  // The end is one past the group's last frame, for example 40 gives 41, and one_past keeps the
  // top frame from overflowing.
  return round_to_frame(one_past(group.end_frame) / fps * fps);
}

namespace {

// Columns of the two SELECT statements, by position.
constexpr int kAsrStartTime = 2, kAsrEndTime = 3, kAsrData = 4;
// These are indexes into the two SELECT lists below and must change along with them; the ASR
// start_frame and end_frame columns at 0 and 1 are never read.
constexpr int kOcrStartFrame = 0, kOcrEndTime = 2, kOcrData = 3;
// A progress line is logged each time this many sentence chunks are written.
constexpr std::size_t kProgressEvery = 100;

// A column read as T; no value when it is NULL or does not decode as T.
template <class T>
std::optional<T> read_or_none(const pg::Row& row, int column) {
  // Reading as optional<T> turns NULL into none instead of an error, and a failed decode is folded
  // into none as well.
  auto value = row.get<std::optional<T>>(column);
  if (!value.ok()) return std::nullopt;
  return std::move(*value);
}

// The `data` column as JSON; JSON null when it is NULL or does not decode.
nlohmann::ordered_json read_data(const pg::Row& row, int column) {
  auto data = read_or_none<nlohmann::ordered_json>(row, column);
  // With JSON null, every data lookup in the helpers finds no object, so each helper returns its
  // empty fallback.
  return data ? std::move(*data) : nlohmann::ordered_json();
}

// Both keys are always present, with the unused one as an empty string.
nlohmann::ordered_json chunk_content(std::string text, std::string ocr_text) {
  nlohmann::ordered_json content = nlohmann::ordered_json::object();
  content["text"] = std::move(text);
  content["ocr_text"] = std::move(ocr_text);
  return content;
}

nlohmann::ordered_json chunk_metadata(std::string language) {
  nlohmann::ordered_json metadata = nlohmann::ordered_json::object();
  metadata["language"] = std::move(language);
  return metadata;
}

}  // namespace

Chunk sentence_chunk(const AsrSegment& segment, const std::string& file_uuid,
                     std::string chunk_id, double fps, std::int32_t video_id) {
  // Chunk frames round seconds times fps, while AsrSegment frames truncate: 1.98 s at 25 fps is
  // 49.5, giving 50 here but 49 in the segment.
  return Chunk(file_uuid, std::move(chunk_id), ChunkType::kSentence, fps,
               round_to_frame(segment.start_time * fps), round_to_frame(segment.end_time * fps),
               video_id, chunk_content(segment.text, ""))
      .with_metadata(chunk_metadata(segment.language))
      .with_text_content(segment.text);
}

Chunk ocr_chunk(const OcrGroup& group, const std::string& file_uuid, std::string chunk_id,
                double fps, std::int32_t video_id) {
  // OCR chunks take their frames from the group, with the end one past its last frame, and their
  // metadata language is fixed to "ocr".
  return Chunk(file_uuid, std::move(chunk_id), ChunkType::kOcr, fps,
               ocr_chunk_start_frame(group, fps), ocr_chunk_end_frame(group, fps), video_id,
               chunk_content("", group.text))
      .with_metadata(chunk_metadata("ocr"))
      .with_text_content(group.text);
}

Result<std::vector<AsrSegment>> fetch_asr_segments(const db::PostgresDb& db,
                                                   const std::string& file_uuid,
                                                   const std::string& pre_chunks_table,
                                                   double fps) {
  // The table name is formatted into the text, while the file uuid goes in as parameter $1; rows
  // come back ordered by start_frame.
  const std::string sql = fmt::format(
      "SELECT\n"
      "    start_frame, end_frame, start_time, end_time, data\n"
      "FROM {}\n"
      "WHERE file_uuid = $1 AND processor_type = 'asrx'\n"
      "ORDER BY start_frame",
      pre_chunks_table);
  pg::Rows rows = ORV_TRY(db.pool()->execute(sql, {pg::Param::text(file_uuid)}));

  std::vector<AsrSegment> segments;
  segments.reserve(static_cast<std::size_t>(rows.size()));
  for (const pg::Row row : rows) {
    AsrSegment segment = segment_from_row(read_or_none<double>(row, kAsrStartTime),
                                          read_or_none<double>(row, kAsrEndTime),
                                          read_data(row, kAsrData), fps);
    // Only a warning: the segment is still kept, and its sentence chunk then gets end frame 0.
    if (segment.end_time <= 0.0) {
      log::warn(fmt::format("ASR segment end_time is 0.0 for file {} (frame {}..{})", file_uuid,
                            segment.start_frame, segment.end_frame));
    }
    segments.push_back(std::move(segment));
  }
  return segments;
}

Result<OcrTextMap> fetch_ocr_texts(const db::PostgresDb& db, const std::string& file_uuid,
                                   const std::string& pre_chunks_table, double fps) {
  const std::string sql = fmt::format(
      "SELECT\n"
      "    start_frame, start_time, end_time, data\n"
      "FROM {}\n"
      "WHERE file_uuid = $1 AND processor_type = 'ocr'\n"
      "ORDER BY start_frame",
      pre_chunks_table);
  pg::Rows rows = ORV_TRY(db.pool()->execute(sql, {pg::Param::text(file_uuid)}));

  OcrTextMap map;
  for (const pg::Row row : rows) {
    // A NULL or unreadable start_frame counts as frame 0.
    const std::int64_t start_frame =
        read_or_none<std::int64_t>(row, kOcrStartFrame).value_or(0);
    const std::int64_t end_frame =
        ocr_end_frame(start_frame, read_or_none<double>(row, kOcrEndTime), fps);
    // A row whose end time falls before its start frame gives a reversed span, which add drops.
    map.add(start_frame, end_frame, ocr_texts_from_data(read_data(row, kOcrData)));
  }
  return map;
}

Result<std::size_t> execute_rule1(const db::PostgresDb& db, const std::string& file_uuid,
                                  double fps) {
  // Both fetches run before the video lookup, so an unknown video is reported only after both
  // queries succeed.
  const std::string pre_chunks_table = db::schema::table_name("pre_chunks");
  std::vector<AsrSegment> segments =
      ORV_TRY(fetch_asr_segments(db, file_uuid, pre_chunks_table, fps));
  OcrTextMap ocr_texts = ORV_TRY(fetch_ocr_texts(db, file_uuid, pre_chunks_table, fps));

  std::optional<db::VideoRecord> video = ORV_TRY(db.get_video_by_uuid(file_uuid));
  // This check comes before the empty case, so a missing video is an error even when there are no
  // rows.
  if (!video) return Error("Video not found");
  const std::int32_t video_id = video->id;

  // Nothing is deleted on this path: the old chunks of a video with no ASR or OCR rows stay in
  // place.
  if (segments.empty() && ocr_texts.empty()) {
    log::info(fmt::format("Rule 1: no ASR segments or OCR for video {}", file_uuid));
    return std::size_t{0};
  }

  std::size_t counter = 0;
  // The delete and every store share tx, and nothing is committed until every chunk has been
  // stored.
  pg::Transaction tx = ORV_TRY(pg::Transaction::begin(db.pool()));
  ORV_TRY(tx.execute(fmt::format("DELETE FROM {} WHERE file_uuid = $1",
                                 db::schema::table_name("chunk")),
                     {pg::Param::text(file_uuid)}));
  log::info(fmt::format("Rule 1: Deleted old chunks for video {}", file_uuid));

  for (const AsrSegment& segment : segments) {
    // A blank segment uses no id, so ids stay consecutive; for example, segments "hi", " " and
    // "ok" get ids 0 and 1.
    if (is_blank(segment.text)) continue;
    const Chunk chunk = sentence_chunk(segment, file_uuid, std::to_string(counter), fps, video_id);
    ORV_TRY(db.store_chunk_in_tx(chunk, tx));
    ++counter;
    // Progress counts stored sentence chunks, not segments read.
    if (counter % kProgressEvery == 0) {
      log::info(
          fmt::format("Rule 1: Processed {} ASRX segments for video {}", counter, file_uuid));
    }
  }
  // Kept so the final log line can split the count into ASR and OCR parts.
  const std::size_t sentence_chunks = counter;
  segments.clear();

  // OCR ids continue from the sentence count; after 3 sentences, the first OCR chunk is "3".
  for (const OcrGroup& group : group_ocr_frames(ocr_texts)) {
    if (is_blank(group.text)) continue;
    const Chunk chunk = ocr_chunk(group, file_uuid, std::to_string(counter), fps, video_id);
    ORV_TRY(db.store_chunk_in_tx(chunk, tx));
    ++counter;
  }

  ORV_TRY(tx.commit());
  log::info(fmt::format("Rule 1 completed: {} sentence chunks for video {} ({} ASRX + {} OCR-only)",
                        counter, file_uuid, sentence_chunks, counter - sentence_chunks));
  // The count covers both kinds. Unlike the early return, a 0 here means old chunks were deleted
  // and only blank text was found.
  return counter;
}

}  // namespace orvantis::chunk::rule1_ingest
