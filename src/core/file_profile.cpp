/*
 * Describes the JSON layout of a file profile to the record reader. Each json_record overload,
 * selected by its Tag argument, returns a Record that ties JSON member names to struct members
 * through required, optional or defaulted. read_file_profile hands a whole text to json::read_text
 * for FileProfile. Each Record is built once, on the first call, in a function-local static, so
 * the builder chain runs only once and later calls return the same object. C++ makes that first
 * initialisation thread-safe.
 */
#include "core/file_profile.h"

namespace orvantis::file_profile {

// Every BirthInfo key is spelled like its member. content_hash is the only member here registered
// with optional rather than required.
const json::Record<BirthInfo>& json_record(json::Tag<BirthInfo>) {
  static const json::Record<BirthInfo> r = json::Record<BirthInfo>("BirthInfo")
                                               .required("mac_address", &BirthInfo::mac_address)
                                               .required("birthday", &BirthInfo::birthday)
                                               .required("original_path", &BirthInfo::original_path)
                                               .required("original_filename", &BirthInfo::original_filename)
                                               .required("canonical_path", &BirthInfo::canonical_path)
                                               .optional("content_hash", &BirthInfo::content_hash);
  return r;
}

// All three CurrentInfo members are registered with required.
const json::Record<CurrentInfo>& json_record(json::Tag<CurrentInfo>) {
  static const json::Record<CurrentInfo> r = json::Record<CurrentInfo>("CurrentInfo")
                                                 .required("path", &CurrentInfo::path)
                                                 .required("file_name", &CurrentInfo::file_name)
                                                 .required("file_type", &CurrentInfo::file_type);
  return r;
}

// All four HistoryEntry members, action, timestamp, path and file_name, are registered with
// required.
const json::Record<HistoryEntry>& json_record(json::Tag<HistoryEntry>) {
  static const json::Record<HistoryEntry> r = json::Record<HistoryEntry>("HistoryEntry")
                                                  .required("action", &HistoryEntry::action)
                                                  .required("timestamp", &HistoryEntry::timestamp)
                                                  .required("path", &HistoryEntry::path)
                                                  .required("file_name", &HistoryEntry::file_name);
  return r;
}

// All five MediaMetadata members are required. The record stores total_frames as read and does not
// derive it from duration and fps.
const json::Record<MediaMetadata>& json_record(json::Tag<MediaMetadata>) {
  static const json::Record<MediaMetadata> r = json::Record<MediaMetadata>("MediaMetadata")
                                                   .required("duration", &MediaMetadata::duration)
                                                   .required("width", &MediaMetadata::width)
                                                   .required("height", &MediaMetadata::height)
                                                   .required("fps", &MediaMetadata::fps)
                                                   .required("total_frames", &MediaMetadata::total_frames);
  return r;
}

// The confidence and bbox bounds are four separate required members; the record sets no relation
// between each minimum and its maximum.
const json::Record<UiFilterRules>& json_record(json::Tag<UiFilterRules>) {
  static const json::Record<UiFilterRules> r = json::Record<UiFilterRules>("UiFilterRules")
                                                   .required("min_confidence", &UiFilterRules::min_confidence)
                                                   .required("max_confidence", &UiFilterRules::max_confidence)
                                                   .required("min_bbox_size", &UiFilterRules::min_bbox_size)
                                                   .required("max_bbox_size", &UiFilterRules::max_bbox_size)
                                                   .required("source", &UiFilterRules::source)
                                                   .required("backend_status", &UiFilterRules::backend_status);
  return r;
}

// ProcessingThresholds has a single member, and it is required.
const json::Record<ProcessingThresholds>& json_record(json::Tag<ProcessingThresholds>) {
  static const json::Record<ProcessingThresholds> r =
      json::Record<ProcessingThresholds>("ProcessingThresholds")
          .required("min_capture_quality", &ProcessingThresholds::min_capture_quality);
  return r;
}

// All four trace switches use defaulted with an explicit true. FileProfile's moment_interval, the
// only other defaulted call in this file, passes no value.
const json::Record<TraceSettings>& json_record(json::Tag<TraceSettings>) {
  static const json::Record<TraceSettings> r =
      json::Record<TraceSettings>("TraceSettings")
          .defaulted("single_frame_trace_vlm_enabled", &TraceSettings::single_frame_trace_vlm_enabled, true)
          .defaulted("single_frame_trace_group_enabled", &TraceSettings::single_frame_trace_group_enabled, true)
          .defaulted("single_frame_trace_unassigned_enabled",
                     &TraceSettings::single_frame_trace_unassigned_enabled, true)
          .defaulted("single_trace_group_filter_enabled", &TraceSettings::single_trace_group_filter_enabled, true);
  return r;
}

// All four FaceFilterSettings members are required, yet FileProfile registers face_filter itself
// with optional.
const json::Record<FaceFilterSettings>& json_record(json::Tag<FaceFilterSettings>) {
  static const json::Record<FaceFilterSettings> r =
      json::Record<FaceFilterSettings>("FaceFilterSettings")
          .required("version", &FaceFilterSettings::version)
          .required("ui_filter_rules", &FaceFilterSettings::ui_filter_rules)
          .required("processing_thresholds", &FaceFilterSettings::processing_thresholds)
          .required("trace_settings", &FaceFilterSettings::trace_settings);
  return r;
}

// Seven members use required, five use optional (metadata, key_frame, proxy_path, audio_track,
// face_filter), and moment_interval uses defaulted without an explicit value.
const json::Record<FileProfile>& json_record(json::Tag<FileProfile>) {
  static const json::Record<FileProfile> r = json::Record<FileProfile>("FileProfile")
                                                 .required("version", &FileProfile::version)
                                                 .required("file_uuid", &FileProfile::file_uuid)
                                                 .required("file_name", &FileProfile::file_name)
                                                 .required("file_type", &FileProfile::file_type)
                                                 .required("birth", &FileProfile::birth)
                                                 .required("current", &FileProfile::current)
                                                 .required("history", &FileProfile::history)
                                                 .optional("metadata", &FileProfile::metadata)
                                                 .optional("key_frame", &FileProfile::key_frame)
                                                 .optional("proxy_path", &FileProfile::proxy_path)
                                                 .optional("audio_track", &FileProfile::audio_track)
                                                 .optional("face_filter", &FileProfile::face_filter)
                                                 .defaulted("moment_interval", &FileProfile::moment_interval);
  return r;
}

// Adds no context: any error is exactly what json::read_text returns for FileProfile.
Result<FileProfile> read_file_profile(std::string_view text) { return json::read_text<FileProfile>(text); }

}  // namespace orvantis::file_profile
