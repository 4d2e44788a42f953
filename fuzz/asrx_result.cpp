// The speech-recognition result file: any bytes, read as a whole file text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/processor/asrx_result.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)orvantis::processor::asrx::read_asrx_result(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
