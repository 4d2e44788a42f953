// The speech-recognition result that a processor writes for one video (the file
// "{file_uuid}.asrx.json" in the output directory) and that store-ASRX reads.
//
// `read_asrx_result` reads a whole file text: exactly one JSON value (object or
// array form) followed only by blanks; any error fails the whole document with
// the reader's message and its position. Records are plain values, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/record_reader.h"
#include "core/processor/asr_status.h"
#include "core/processor/metadata.h"

namespace orvantis::processor::asrx {

// One recognised stretch of speech. `start_time` is also read under the key
// "start" and `end_time` under "end"; both keys of one pair is a duplicate field.
struct AsrxSegment {
  double start_time = 0.0;
  double end_time = 0.0;
  std::optional<std::uint64_t> start_frame;
  std::optional<std::uint64_t> end_frame;
  std::string text;
  std::optional<std::string> speaker_id;
  std::optional<std::string> language;
  std::optional<double> lang_prob;
  std::optional<double> quality;
};

struct AsrxResult {
  std::optional<metadata::ProcessorMetadata> metadata;
  std::optional<AsrStatus> status;
  std::optional<std::string> language;
  std::vector<AsrxSegment> segments;
  std::optional<std::vector<std::vector<float>>> embeddings;
  std::uint64_t segment_count = 0;  // as written; not checked against segments
};

const json::Record<AsrxSegment>& json_record(json::Tag<AsrxSegment>);
const json::Record<AsrxResult>& json_record(json::Tag<AsrxResult>);

// Reads a whole result file text.
Result<AsrxResult> read_asrx_result(std::string_view text);

}  // namespace orvantis::processor::asrx
