/*
 * Tells the json record reader how each metadata struct maps to JSON keys, and which keys are
 * required and which are optional. Each json_record overload builds its Record once, in a
 * function-local static that the language initializes safely on the first call, and returns a
 * reference to it. The date-time fields use read_date_time, which reads a JSON string and turns it
 * into a Timestamp with parse_date_time.
 */
#include "core/processor/metadata.h"

#include "core/processor/date_time.h"

namespace orvantis::processor::metadata {
namespace {

// The description of the wanted value that is handed to read_string.
constexpr std::string_view kDateTimeExpected = "a formatted date and time string";

// There are two ways to fail. If the value is not a string, the cursor's own error is returned
// unchanged. If the string does not parse, the parser's message goes through c.error, so the
// cursor supplies the position. `out` is written only on success.
Status read_date_time(json::Cursor& c, Timestamp& out) {
  auto text = c.read_string(kDateTimeExpected);
  if (!text.ok()) return std::move(text).error();
  auto t = parse_date_time(*text);
  if (!t.ok()) return c.error(t.error().message());
  out = *t;
  return {};
}

}  // namespace

const json::Record<ProcessorInfo>& json_record(json::Tag<ProcessorInfo>) {
  // name, tool and version are required; config is optional and kept as arbitrary ordered JSON.
  static const json::Record<ProcessorInfo> r = json::Record<ProcessorInfo>("ProcessorInfo")
                                                   .required("name", &ProcessorInfo::name)
                                                   .required("tool", &ProcessorInfo::tool)
                                                   .required("version", &ProcessorInfo::version)
                                                   .optional("config", &ProcessorInfo::config);
  return r;
}

const json::Record<Timestamps>& json_record(json::Tag<Timestamps>) {
  // created_at is required and updated_at is optional; both are read as date-time strings.
  // processing_time_ms is read as a plain integer.
  static const json::Record<Timestamps> r =
      json::Record<Timestamps>("Timestamps")
          .required("created_at", &Timestamps::created_at, json::with_reader(read_date_time))
          .optional("updated_at", &Timestamps::updated_at, json::with_reader(read_date_time))
          .optional("processing_time_ms", &Timestamps::processing_time_ms);
  return r;
}

const json::Record<VideoInfo>& json_record(json::Tag<VideoInfo>) {
  // Every one of the five fields is required.
  static const json::Record<VideoInfo> r = json::Record<VideoInfo>("VideoInfo")
                                               .required("duration_sec", &VideoInfo::duration_sec)
                                               .required("fps", &VideoInfo::fps)
                                               .required("width", &VideoInfo::width)
                                               .required("height", &VideoInfo::height)
                                               .required("total_frames", &VideoInfo::total_frames);
  return r;
}

const json::Record<SourceInfo>& json_record(json::Tag<SourceInfo>) {
  static const json::Record<SourceInfo> r = json::Record<SourceInfo>("SourceInfo")
                                                .required("file_uuid", &SourceInfo::file_uuid)
                                                .optional("video_info", &SourceInfo::video_info);
  return r;
}

const json::Record<ProcessorMetadata>& json_record(json::Tag<ProcessorMetadata>) {
  // At the top level, processor and timestamps are required; source and custom may be absent.
  static const json::Record<ProcessorMetadata> r =
      json::Record<ProcessorMetadata>("ProcessorMetadata")
          .required("processor", &ProcessorMetadata::processor)
          .required("timestamps", &ProcessorMetadata::timestamps)
          .optional("source", &ProcessorMetadata::source)
          .optional("custom", &ProcessorMetadata::custom);
  return r;
}

}  // namespace orvantis::processor::metadata
