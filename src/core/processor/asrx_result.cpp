/*
 * Declares how the JSON reader maps keys to the fields of AsrxSegment and AsrxResult. Each table
 * is built once in a function-local static and returned by reference. read_asrx_result is the
 * whole-text entry point over these tables.
 */
#include "core/processor/asrx_result.h"

namespace orvantis::processor::asrx {

const json::Record<AsrxSegment>& json_record(json::Tag<AsrxSegment>) {
  // Required keys must be present, while optional and defaulted ones may be absent; each alias
  // applies to the field registered just before it, so "start" fills start_time and "end" fills
  // end_time.
  static const json::Record<AsrxSegment> r = json::Record<AsrxSegment>("AsrxSegment")
                                                 .required("start_time", &AsrxSegment::start_time)
                                                 .alias("start")
                                                 .required("end_time", &AsrxSegment::end_time)
                                                 .alias("end")
                                                 .defaulted("start_frame", &AsrxSegment::start_frame)
                                                 .defaulted("end_frame", &AsrxSegment::end_frame)
                                                 .required("text", &AsrxSegment::text)
                                                 .optional("speaker_id", &AsrxSegment::speaker_id)
                                                 .defaulted("language", &AsrxSegment::language)
                                                 .defaulted("lang_prob", &AsrxSegment::lang_prob)
                                                 .defaulted("quality", &AsrxSegment::quality);
  return r;
}

const json::Record<AsrxResult>& json_record(json::Tag<AsrxResult>) {
  // segments is the only required key here, so an object holding just an empty "segments" array
  // reads as a result with no segments and every other field left empty or at its default.
  static const json::Record<AsrxResult> r = json::Record<AsrxResult>("AsrxResult")
                                                .optional("metadata", &AsrxResult::metadata)
                                                .defaulted("status", &AsrxResult::status)
                                                .optional("language", &AsrxResult::language)
                                                .required("segments", &AsrxResult::segments)
                                                .optional("embeddings", &AsrxResult::embeddings)
                                                .defaulted("segment_count", &AsrxResult::segment_count);
  return r;
}

Result<AsrxResult> read_asrx_result(std::string_view text) { return json::read_text<AsrxResult>(text); }

}  // namespace orvantis::processor::asrx
