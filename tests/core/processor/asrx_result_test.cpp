/*
 * Table-driven tests for read_asrx_result, which parses an ASRX JSON document into an AsrxResult.
 * Each case either succeeds and runs an optional check on the result, or fails with a message
 * whose text before " at line " must match exactly. The cases set the parsing rules: segments is
 * required and segment_count is kept as written. Short and long time keys are aliases, and giving
 * both is a duplicate. Unknown keys are skipped, and status is accepted as a string or a one-key
 * object. Positional array forms work for segments and results, and timestamps need an offset and
 * are normalised to UTC.
 */
#include "core/processor/asrx_result.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace orvantis::processor::asrx {
namespace {

using Check = std::function<void(const AsrxResult&)>;

// One parse case. An empty error means the document must parse.
struct Case {
  const char* name;
  std::string doc;
  // Expected error message up to its position (" at line ..."); empty for success.
  std::string error;
  Check check = nullptr;
};

// Wraps the given members into a document with a single segment.
std::string seg(const std::string& members) { return R"({"segments": [{)" + members + "}]}"; }

// at(0) throws on an empty segments list instead of reading past its end.
const AsrxSegment& first(const AsrxResult& r) { return r.segments.at(0); }

std::vector<Case> cases() {
  return {
      {"only_empty_segments", R"({"segments": []})", "",
       [](const AsrxResult& r) {
         EXPECT_FALSE(r.metadata);
         EXPECT_FALSE(r.status);
         EXPECT_FALSE(r.language);
         EXPECT_FALSE(r.embeddings);
         EXPECT_TRUE(r.segments.empty());
         // segment_count is 0 when absent. It is not derived from the number of segments.
         EXPECT_EQ(r.segment_count, 0u);
       }},
      {"segments_missing", R"({"language": "en"})", "missing field `segments`"},
      {"segments_null", R"({"segments": null})", "invalid type: null, expected a sequence"},
      {"segment_count_null", R"({"segments": [], "segment_count": null})", "invalid type: null, expected u64"},
      {"segment_count_kept_as_written", R"({"segments": [], "segment_count": 12})", "",
       [](const AsrxResult& r) { EXPECT_EQ(r.segment_count, 12u); }},
      {"short_keys", seg(R"("start": 1.5, "end": 2, "text": "hi")"), "",
       [](const AsrxResult& r) {
         const AsrxSegment& s = first(r);
         EXPECT_EQ(s.start_time, 1.5);
         EXPECT_EQ(s.end_time, 2.0);
         EXPECT_EQ(s.text, "hi");
         // "start" and "end" fill start_time and end_time, and every optional segment field stays
         // absent.
         EXPECT_FALSE(s.start_frame);
         EXPECT_FALSE(s.end_frame);
         EXPECT_FALSE(s.speaker_id);
         EXPECT_FALSE(s.language);
         EXPECT_FALSE(s.lang_prob);
         EXPECT_FALSE(s.quality);
       }},
      {"full_segment", seg(R"("start_time": 3, "end_time": 4.25, "start_frame": 90, "end_frame": 127,
            "text": "é", "speaker_id": "S1", "language": "fr", "lang_prob": 0.5, "quality": 1)"),
       "",
       [](const AsrxResult& r) {
         const AsrxSegment& s = first(r);
         EXPECT_EQ(s.start_time, 3.0);
         // Frames are unsigned 64-bit. Negative or fractional values are refused by the cases
         // below.
         EXPECT_EQ(s.start_frame, 90u);
         EXPECT_EQ(s.end_frame, 127u);
         EXPECT_EQ(s.text, "é");
         EXPECT_EQ(s.speaker_id, "S1");
         EXPECT_EQ(s.language, "fr");
         EXPECT_EQ(s.lang_prob, 0.5);
         EXPECT_EQ(s.quality, 1.0);
       }},
      {"both_start_keys", seg(R"("start": 1, "start_time": 1, "end": 2, "text": "x")"),
       "duplicate field `start_time`"},
      {"both_end_keys", seg(R"("start": 1, "end_time": 2, "end": 2, "text": "x")"), "duplicate field `end_time`"},
      {"no_start_key", seg(R"("end": 2, "text": "x")"), "missing field `start_time`"},
      {"no_end_key", seg(R"("start": 1, "text": "x")"), "missing field `end_time`"},
      {"no_text", seg(R"("start": 1, "end": 2)"), "missing field `text`"},
      {"text_as_number", seg(R"("start": 1, "end": 2, "text": 5)"), "invalid type: integer `5`, expected a string"},
      {"speaker_null", seg(R"("start": 1, "end": 2, "text": "x", "speaker_id": null)"), "",
       [](const AsrxResult& r) { EXPECT_FALSE(first(r).speaker_id); }},
      {"negative_frame", seg(R"("start": 1, "end": 2, "text": "x", "start_frame": -1)"),
       "invalid value: integer `-1`, expected u64"},
      {"fractional_frame", seg(R"("start": 1, "end": 2, "text": "x", "start_frame": 10.5)"),
       "invalid type: floating point `10.5`, expected u64"},
      {"largest_frame", seg(R"("start": 1, "end": 2, "text": "x", "end_frame": 18446744073709551615)"), "",
       [](const AsrxResult& r) { EXPECT_EQ(first(r).end_frame, 18446744073709551615u); }},
      {"status_text", R"({"segments": [], "status": "has_transcript"})", "",
       [](const AsrxResult& r) { EXPECT_EQ(r.status, AsrStatus::kHasTranscript); }},
      {"status_object", R"({"segments": [], "status": {"silent_audio": null}})", "",
       [](const AsrxResult& r) { EXPECT_EQ(r.status, AsrStatus::kSilentAudio); }},
      {"status_null", R"({"segments": [], "status": null})", "",
       [](const AsrxResult& r) { EXPECT_FALSE(r.status); }},
      {"status_unknown", R"({"segments": [], "status": "Has_Transcript"})",
       "unknown variant `Has_Transcript`, expected one of `no_audio_track`, `silent_audio`, `has_transcript`, "
       "`processing`"},
      {"embeddings_narrowed", R"({"segments": [], "embeddings": [[0.1, 2], []]})", "",
       [](const AsrxResult& r) {
         ASSERT_TRUE(r.embeddings);
         ASSERT_EQ(r.embeddings->size(), 2u);
         // The JSON doubles are narrowed to float, so 0.1 compares equal to 0.1f. An empty inner
         // array stays empty.
         EXPECT_EQ((*r.embeddings)[0], (std::vector<float>{0.1f, 2.0f}));
         EXPECT_TRUE((*r.embeddings)[1].empty());
       }},
      {"unknown_keys_skipped",
       seg(R"("start": 1, "end": 2, "words": [{"w": "a", "t": [1, 2]}], "text": "x", "extra": {"k": null})"), "",
       [](const AsrxResult& r) { EXPECT_EQ(first(r).text, "x"); }},
      {"second_value", R"({"segments": []} {"segments": []})", "trailing characters"},
      {"segment_array_form_six", R"({"segments": [[1, 2, null, null, "x", null]]})", "",
       [](const AsrxResult& r) {
         // A six-element array is accepted as a positional segment, with null filling the optional
         // speaker_id and language.
         const AsrxSegment& s = first(r);
         EXPECT_EQ(s.end_time, 2.0);
         EXPECT_EQ(s.text, "x");
         EXPECT_FALSE(s.speaker_id);
         EXPECT_FALSE(s.language);
       }},
      {"segment_array_form_two", R"({"segments": [[1, 2]]})",
       "invalid length 4, expected struct AsrxSegment with 9 elements"},
      {"segment_array_form_five", R"({"segments": [[1, 2, null, null, "x"]]})",
       "invalid length 5, expected struct AsrxSegment with 9 elements"},
      {"result_array_form_without_optional_embeddings", R"([null, "processing", "en", []])",
       "invalid length 4, expected struct AsrxResult with 6 elements"},
      {"result_array_form", R"([null, "processing", "en", [[0, 1, 0, 24, "x", "S"]], null])", "",
       [](const AsrxResult& r) {
         // Five positional elements fill the result. segment_count is not among them and falls
         // back to 0.
         EXPECT_EQ(r.status, AsrStatus::kProcessing);
         EXPECT_EQ(r.language, "en");
         EXPECT_EQ(first(r).speaker_id, "S");
         EXPECT_EQ(r.segment_count, 0u);
       }},
      {"metadata_full", R"({"segments": [], "metadata": {
            "processor": {"name": "asrx", "tool": "whisper", "version": "1", "config": {"b": 1, "a": [2]}},
            "timestamps": {"created_at": "2024-05-01 10:00:00+08:00", "updated_at": null,
                           "processing_time_ms": -5},
            "source": {"file_uuid": "abc", "video_info": {"duration_sec": 1.5, "fps": 25, "width": 1920,
                       "height": 1080, "total_frames": 38}},
            "custom": [1, "x"]}})",
       "",
       [](const AsrxResult& r) {
         ASSERT_TRUE(r.metadata);
         const auto& m = *r.metadata;
         EXPECT_EQ(m.processor.tool, "whisper");
         ASSERT_TRUE(m.processor.config);
         // The config keeps its written key order, b before a.
         EXPECT_EQ(m.processor.config->dump(), R"({"b":1,"a":[2]})");
         // A +08:00 offset is converted to UTC, so 10:00 local becomes 02:00Z, formatted with
         // microseconds.
         EXPECT_EQ(format_rfc3339_micros(m.timestamps.created_at), "2024-05-01T02:00:00.000000Z");
         EXPECT_FALSE(m.timestamps.updated_at);
         // processing_time_ms is signed, so -5 is accepted.
         EXPECT_EQ(m.timestamps.processing_time_ms, -5);
         ASSERT_TRUE(m.source && m.source->video_info);
         // total_frames comes from the nested source.video_info object. width and height are
         // 32-bit and refuse 4294967296, as width_beyond_32_bits shows.
         EXPECT_EQ(m.source->video_info->total_frames, 38u);
         EXPECT_EQ(m.custom->dump(), R"([1,"x"])");
       }},
      {"metadata_without_timestamps",
       R"({"segments": [], "metadata": {"processor": {"name": "a", "tool": "b", "version": "c"}}})",
       "missing field `timestamps`"},
      {"created_at_without_offset", R"({"segments": [], "metadata": {"processor": {"name": "a", "tool": "b",
            "version": "c"}, "timestamps": {"created_at": "2024-05-01T10:00:00"}}})",
       "premature end of input"},
      {"created_at_not_text", R"({"segments": [], "metadata": {"processor": {"name": "a", "tool": "b",
            "version": "c"}, "timestamps": {"created_at": 5}}})",
       "invalid type: integer `5`, expected a formatted date and time string"},
      {"width_beyond_32_bits", R"({"segments": [], "metadata": {"processor": {"name": "a", "tool": "b",
            "version": "c"}, "timestamps": {"created_at": "2024-05-01T10:00:00Z"}, "source": {"file_uuid": "u",
            "video_info": {"duration_sec": 1, "fps": 1, "width": 4294967296, "height": 1, "total_frames": 1}}}})",
       "invalid value: integer `4294967296`, expected u32"},
      {"bad_segment_fails_document",
       R"({"segments": [{"start": 1, "end": 2, "text": "ok"}, {"start": 1, "end": 2}]})",
       "missing field `text`"},
  };
}

// Runs every case in turn. SCOPED_TRACE names the failing case in any assertion message.
TEST(AsrxResultTest, ReadsDocuments) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    auto r = read_asrx_result(c.doc);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().full();
      if (c.check) c.check(*r);
    } else {
      ASSERT_FALSE(r.ok());
      const std::string& msg = r.error().message();
      // Only the text before " at line " is compared, because the position suffix depends on where
      // the parser stopped.
      EXPECT_EQ(msg.substr(0, msg.find(" at line ")), c.error) << msg;
      // Every error must carry a position, including errors raised for missing fields.
      EXPECT_NE(msg.find(" at line "), std::string::npos) << msg;
    }
  }
}

}  // namespace
}  // namespace orvantis::processor::asrx
