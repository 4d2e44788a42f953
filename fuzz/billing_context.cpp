// A queue row's billing context: any bytes, parsed as the json column is, then
// read as a record; a context that was read must come back unchanged from its
// own JSON text.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "core/command/types.h"

using orvantis::command::BillingContext;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = nlohmann::ordered_json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  auto context = BillingContext::from_json(value);
  if (!context.ok()) return 0;
  auto again = BillingContext::from_json(nlohmann::ordered_json::parse(context->to_json_text()));
  if (!again.ok() || again->request_id != context->request_id || again->key_id != context->key_id ||
      again->user_id != context->user_id || again->quota_limit != context->quota_limit ||
      again->quota_used != context->quota_used || again->quota_remaining != context->quota_remaining) {
    __builtin_trap();
  }
  return 0;
}
