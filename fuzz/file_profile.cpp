// A video's profile document: any bytes, read as the whole file text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/file_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)orvantis::file_profile::read_file_profile(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
