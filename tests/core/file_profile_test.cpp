#include "core/file_profile.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace orvantis::file_profile {
namespace {

using Json = nlohmann::ordered_json;

// The seven required members, each sub-record complete, and nothing else.
Json minimal() {
  // birthday holds text that is not a date, and the read still succeeds, so its form is not
  // checked.
  return Json::parse(R"({
    "version": "1.0", "file_uuid": "u-1", "file_name": "a.mp4", "file_type": "video",
    "birth": {"mac_address": "00:11", "birthday": "not a date", "original_path": "/in/a.mp4",
              "original_filename": "a.mp4", "canonical_path": "/c/a.mp4"},
    "current": {"path": "/c/a.mp4", "file_name": "a.mp4", "file_type": "video"},
    "history": []
  })");
}

Json face_filter() {
  return Json::parse(R"({
    "version": "2",
    "ui_filter_rules": {"min_confidence": 0.5, "max_confidence": 1, "min_bbox_size": -4, "max_bbox_size": 400,
                        "source": "ui", "backend_status": "ok"},
    "processing_thresholds": {"min_capture_quality": 0.25},
    "trace_settings": {}
  })");
}

Json metadata() {
  // total_frames is UINT64_MAX, so a later test can tell whether it comes back exactly.
  return Json::parse(
      R"({"duration": 12.5, "width": 1920, "height": 1080, "fps": 29.97, "total_frames": 18446744073709551615})");
}

// Every member given, the records as arrays of their values.
Json full_as_arrays() {
  // Positions follow member order: 0 to 3 are the leading strings, 4 is birth (ending with the
  // null content_hash), 5 current and 6 history. 7 is metadata, 8 to 10 are key_frame, proxy_path
  // and audio_track, 11 is face_filter and 12 is moment_interval.
  Json doc = Json::array({"1.0", "u-1", "a.mp4", "video",
                          Json::array({"00:11", "d", "/in", "a.mp4", "/c", nullptr}),
                          Json::array({"/c", "a.mp4", "video"}),
                          Json::array({Json::array({"moved", "t", "/p", "a.mp4"})}),
                          Json::array({12.5, 1920, 1080, 30, 375}),
                          "kf.jpg", nullptr, "a.m4a",
                          Json::array({"2", Json::array({0.5, 1.0, 1, 2, "ui", "ok"}), Json::array({0.25}),
                                       Json::array({false})}),
                          7.5});
  return doc;
}

// Each case builds its document only when run. A null error means the read must succeed, and its
// moment_interval is then compared.
struct Case {
  const char* name;
  std::function<std::string()> text;
  std::optional<double> interval;  // expected moment_interval on success
  const char* error = nullptr;     // expected error message (before its position), when the read fails
};

// Applies one change to a fresh copy of minimal() and dumps it on a single line.
std::string with(std::function<void(Json&)> change) {
  Json doc = minimal();
  change(doc);
  return doc.dump();
}

TEST(FileProfile, ReadsByTheRecordRules) {
  const Case cases[] = {
      {"minimal_document", [] { return minimal().dump(); }, std::nullopt},
      {"interval_integer", [] { return with([](Json& d) { d["moment_interval"] = 5; }); }, 5.0},
      {"interval_fraction", [] { return with([](Json& d) { d["moment_interval"] = 2.5; }); }, 2.5},
      {"interval_negative_kept", [] { return with([](Json& d) { d["moment_interval"] = -3; }); }, -3.0},
      {"interval_null", [] { return with([](Json& d) { d["moment_interval"] = nullptr; }); }, std::nullopt},
      {"interval_string",
       [] { return with([](Json& d) { d["moment_interval"] = "5"; }); }, std::nullopt,
       "invalid type: string \"5\", expected f64"},
      {"interval_twice",
       [] { return R"({"moment_interval": 1, "moment_interval": 2})"; }, std::nullopt,
       "duplicate field `moment_interval`"},
      {"unknown_keys_ignored",
       [] {
         return with([](Json& d) {
           d["extra"] = Json::object({{"deep", Json::array({1, 2})}});
           // Unknown members are ignored inside history entries too, not only at the top level.
           d["history"].push_back(Json::parse(R"({"action": "a", "timestamp": "t", "path": "p", "file_name": "f",
                                                  "who": "x"})"));
         });
       },
       std::nullopt},
      {"all_optional_members",
       [] {
         return with([](Json& d) {
           d["metadata"] = metadata();
           d["key_frame"] = "kf.jpg";
           // Nulls in optional members, here proxy_path and content_hash, are accepted, whereas
           // the null trace flag in a later case is not.
           d["proxy_path"] = nullptr;
           d["audio_track"] = "a.m4a";
           d["face_filter"] = face_filter();
           d["birth"]["content_hash"] = nullptr;
           d["moment_interval"] = 6;
         });
       },
       6.0},
      {"metadata_without_fps",
       [] { return with([](Json& d) { d["metadata"] = metadata(); d["metadata"].erase("fps"); }); }, std::nullopt,
       "missing field `fps`"},
      {"width_negative",
       [] { return with([](Json& d) { d["metadata"] = metadata(); d["metadata"]["width"] = -1; }); }, std::nullopt,
       "invalid value: integer `-1`, expected u32"},
      {"width_fraction",
       [] { return with([](Json& d) { d["metadata"] = metadata(); d["metadata"]["width"] = 1920.5; }); },
       std::nullopt, "invalid type: floating point `1920.5`, expected u32"},
      {"bbox_size_beyond_i32",
       [] {
         return with([](Json& d) {
           d["face_filter"] = face_filter();
           // 2147483648 is one past the i32 maximum, so the bbox size is rejected.
           d["face_filter"]["ui_filter_rules"]["max_bbox_size"] = 2147483648;
         });
       },
       std::nullopt, "invalid value: integer `2147483648`, expected i32"},
      {"face_filter_without_thresholds",
       [] { return with([](Json& d) { d["face_filter"] = face_filter(); d["face_filter"].erase("processing_thresholds"); }); },
       std::nullopt, "missing field `processing_thresholds`"},
      {"trace_setting_null",
       [] {
         return with([](Json& d) {
           d["face_filter"] = face_filter();
           // An absent trace flag takes a default, but null is not absence and is rejected as a
           // wrong type.
           d["face_filter"]["trace_settings"]["single_trace_group_filter_enabled"] = nullptr;
         });
       },
       std::nullopt, "invalid type: null, expected a boolean"},
      {"birth_without_birthday",
       [] { return with([](Json& d) { d["birth"].erase("birthday"); }); }, std::nullopt,
       "missing field `birthday`"},
      {"birth_as_string",
       [] { return with([](Json& d) { d["birth"] = "x"; }); }, std::nullopt,
       "invalid type: string \"x\", expected struct BirthInfo"},
      {"history_missing",
       [] { return with([](Json& d) { d.erase("history"); }); }, std::nullopt,
       "missing field `history`"},
      {"history_null",
       [] { return with([](Json& d) { d["history"] = nullptr; }); }, std::nullopt,
       "invalid type: null, expected a sequence"},
      {"first_missing_in_declaration_order",
       [] { return R"({"history": []})"; }, std::nullopt, "missing field `version`"},
      {"arrays_with_every_member", [] { return full_as_arrays().dump(); }, 7.5},
      {"root_array_without_interval",
       [] {
         Json d = full_as_arrays();
         // Dropping the last position leaves 12 values, still accepted because moment_interval may
         // be left off the end.
         d.erase(12);
         return d.dump();
       },
       std::nullopt},
      {"root_array_of_11",
       [] {
         Json d = full_as_arrays();
         d.erase(12);
         // With face_filter gone as well, 11 values fall short, and the error is stated against
         // the full 13.
         d.erase(11);
         return d.dump();
       },
       std::nullopt, "invalid length 11, expected struct FileProfile with 13 elements"},
      {"root_array_of_14",
       [] {
         Json d = full_as_arrays();
         // The 14th value is reported as trailing characters rather than as a wrong length.
         d.push_back(1);
         return d.dump();
       },
       std::nullopt, "trailing characters"},
      {"thresholds_array_empty",
       [] {
         Json d = full_as_arrays();
         // Position 2 of the face_filter array is processing_thresholds, whose one member is
         // required even in array form.
         d[11][2] = Json::array();
         return d.dump();
       },
       std::nullopt, "invalid length 0, expected struct ProcessingThresholds with 1 element"},
      {"trailing_text", [] { return minimal().dump() + " x"; }, std::nullopt,
       "trailing characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.text();
    Result<FileProfile> got = read_file_profile(text);
    if (c.error != nullptr) {
      ASSERT_FALSE(got.ok());
      const std::string& message = got.error().message();
      EXPECT_EQ(message.substr(0, message.rfind(" at line ")), c.error) << text;
      EXPECT_NE(message.find(" at line 1 column "), std::string::npos) << message;
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message() << "\n" << text;
    // Integer intervals become doubles, negatives are kept, and a null or absent interval gives
    // nullopt.
    EXPECT_EQ(got->moment_interval, c.interval);
  }
}

TEST(FileProfile, KeepsEveryMemberAndTheTraceDefaults) {
  Json doc = minimal();
  doc["metadata"] = metadata();
  doc["face_filter"] = face_filter();
  doc["face_filter"]["trace_settings"]["single_frame_trace_group_enabled"] = false;
  doc["birth"]["content_hash"] = "sha";
  // Indented output spans many lines, showing that layout does not affect a successful read.
  Result<FileProfile> got = read_file_profile(doc.dump(2));
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->birth.birthday, "not a date");
  EXPECT_EQ(got->birth.content_hash, "sha");
  // UINT64_MAX comes back exactly, and fps equals the same double literal it was written from.
  EXPECT_EQ(got->metadata->total_frames, 18446744073709551615u);
  EXPECT_EQ(got->metadata->fps, 29.97);
  EXPECT_EQ(got->face_filter->ui_filter_rules.min_bbox_size, -4);
  const TraceSettings& t = got->face_filter->trace_settings;
  // Only single_frame_trace_group_enabled was given; the three absent flags default to true.
  EXPECT_TRUE(t.single_frame_trace_vlm_enabled);
  EXPECT_FALSE(t.single_frame_trace_group_enabled);
  EXPECT_TRUE(t.single_frame_trace_unassigned_enabled);
  EXPECT_TRUE(t.single_trace_group_filter_enabled);

  // In the array form, flags left off the end are true as well.
  Result<FileProfile> arrays = read_file_profile(full_as_arrays().dump());
  ASSERT_TRUE(arrays.ok()) << arrays.error().message();
  // The one-value trace array sets the first flag false and the remaining flags default to true.
  // The nulls in birth and at proxy_path read as absent.
  EXPECT_FALSE(arrays->face_filter->trace_settings.single_frame_trace_vlm_enabled);
  EXPECT_TRUE(arrays->face_filter->trace_settings.single_trace_group_filter_enabled);
  EXPECT_FALSE(arrays->birth.content_hash.has_value());
  EXPECT_FALSE(arrays->proxy_path.has_value());
  EXPECT_EQ(arrays->history.at(0).action, "moved");
}

}  // namespace
}  // namespace orvantis::file_profile
