#include "core/pipeline/store_asrx.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/debug_string.h"
#include "core/file_text.h"
#include "core/log.h"
#include "core/processor/asrx_result.h"
#include "core/storage.h"

namespace orvantis::pipeline {
namespace {

using processor::asrx::AsrxResult;
using processor::asrx::AsrxSegment;

constexpr const char* kProcessorType = "asrx";
constexpr const char* kSuffix = "asrx.json";

// The start frame as the signed 64-bit value of the pre-chunk's bigint column.
// The end frame needs no such check: it goes only into the data document,
// which keeps any unsigned 64-bit value exactly.
Result<std::optional<std::int64_t>> signed_start_frame(const std::optional<std::uint64_t>& frame,
                                                       std::size_t index) {
  if (!frame) return std::optional<std::int64_t>();
  if (*frame > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return Error(fmt::format("ASRX segment {} has start_frame {}, beyond the signed 64-bit range", index, *frame));
  }
  return std::optional<std::int64_t>(static_cast<std::int64_t>(*frame));
}

// PostgreSQL stores no NUL character in text or jsonb, so such a segment would
// fail its insert after the old rows were deleted; it is refused up front.
Status check_no_nul(std::string_view text, std::size_t index, std::string_view key) {
  if (text.find('\0') != std::string_view::npos) {
    return Error(fmt::format("ASRX segment {} has a NUL character in its {}", index, key));
  }
  return {};
}

template <class T>
nlohmann::ordered_json optional_json(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

struct Items {
  std::vector<db::RawPreChunkItem> raw;
  std::vector<db::SpeakerDetectionItem> speakers;
};

// Both write lists, complete before anything is written. Consumes the segments'
// texts.
Result<Items> build_items(std::vector<AsrxSegment>& segments) {
  Items items;
  items.raw.reserve(segments.size());
  items.speakers.reserve(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    AsrxSegment& seg = segments[i];
    auto start_frame = ORV_TRY(signed_start_frame(seg.start_frame, i));
    ORV_TRY(check_no_nul(seg.text, i, "text"));
    if (seg.speaker_id) ORV_TRY(check_no_nul(*seg.speaker_id, i, "speaker_id"));

    nlohmann::ordered_json data = asrx_pre_chunk_data(seg);
    items.raw.push_back(db::RawPreChunkItem{start_frame.value_or(0), seg.start_time, std::move(data), std::nullopt});
    items.speakers.push_back(db::SpeakerDetectionItem{seg.speaker_id.value_or(std::string()), seg.start_time,
                                                      seg.end_time, std::move(seg.text), std::nullopt, 0.0f});
  }
  return items;
}

}  // namespace

nlohmann::ordered_json asrx_pre_chunk_data(const AsrxSegment& seg) {
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
  data["text"] = seg.text;
  data["speaker_id"] = optional_json(seg.speaker_id);
  data["timestamp"] = seg.start_time;
  data["end_time"] = seg.end_time;
  data["start_frame"] = optional_json(seg.start_frame);
  data["end_frame"] = optional_json(seg.end_frame);
  return data;
}

Status store_asrx_chunks(const db::PostgresDb& db, const std::string& file_uuid) {
  ORV_TRY(storage::check_file_uuid_for_path(file_uuid));
  const std::filesystem::path path = ORV_TRY(storage::OutputDir::make().get_output_path(file_uuid, kSuffix));

  auto text = read_utf8_file(path.native());
  if (!text.ok()) {
    return std::move(text).error().context(fmt::format("ASRX file not found: {}", debug_quoted(path.native())));
  }
  auto result = processor::asrx::read_asrx_result(*text);
  if (!result.ok()) return std::move(result).error().context("Failed to parse ASRX JSON");
  text->clear();
  text->shrink_to_fit();

  const std::size_t count = result->segments.size();
  Items items = ORV_TRY(build_items(result->segments));
  result->segments.clear();

  ORV_TRY(db.store_raw_pre_chunks_batch(file_uuid, kProcessorType, items.raw));
  ORV_TRY(db.store_speaker_detections_batch(file_uuid, items.speakers));
  log::print_out(fmt::format("Stored {} ASRX pre-chunks for {}", count, file_uuid));
  return {};
}

}  // namespace orvantis::pipeline
