// The data column of a 'pre_chunks' row as Rule 1 reads it: any bytes, parsed
// as the jsonb column is, then read both as a speech segment's and as an OCR
// row's data.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/chunk/rule1_ingest.h"

namespace ingest = orvantis::chunk::rule1_ingest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = nlohmann::ordered_json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  (void)ingest::segment_from_row(std::nullopt, std::nullopt, value, 29.97);
  (void)ingest::segment_from_row(1.5, -1.0, value, 30.0);
  for (const auto& text : ingest::ocr_texts_from_data(value)) (void)ingest::is_blank(text);
  return 0;
}
