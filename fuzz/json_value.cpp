// Free JSON values as the record reader keeps them (such as a file's
// "metadata.custom"): any bytes, read as one JSON text. When nlohmann's own
// parser accepts the same text, both must give the same value: same members in
// the same order (a repeated key's later value in its first place), the same
// strings and numbers.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/json/record_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ours = orvantis::json::read_text<nlohmann::ordered_json>(text);
  if (!ours.ok()) return 0;
  const auto theirs = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!theirs.is_discarded() && *ours != theirs) __builtin_trap();
  return 0;
}
