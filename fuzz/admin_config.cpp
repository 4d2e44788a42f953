// The administrator configuration file: any bytes, read as the whole file text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/admin_config/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)orvantis::admin_config::read_admin_config(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
