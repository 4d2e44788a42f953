/*
 * Gives each command-error kind its name and display template through a table indexed by the
 * kind's enum value, and builds the two text forms from it. Numeric kinds also keep their number
 * as text. As a result, display and debug read text_ for every kind except QuotaExceeded, which
 * alone formats its two stored counts.
 */
#include "core/command/error.h"

#include <fmt/format.h>

#include <array>

#include "core/debug_string.h"

namespace orvantis::command {
namespace {

struct KindInfo {
  const char* name;
  const char* text;  // display template, "{}" for the value
};

// Entries follow the order of CommandError::Kind exactly, because info indexes by the enum value.
// Adding or reordering a kind needs the same change here.
constexpr std::array<KindInfo, 19> kKinds{{
    {"Database", "Database error: {}"},
    {"Serialization", "Serialization error: {}"},
    {"NotFound", "Command not found: {}"},
    {"InvalidCommandType", "Invalid command type: {}"},
    {"InvalidQueueType", "Invalid queue type: {}"},
    {"InvalidStatus", "Invalid status: {}"},
    {"InvalidPriority", "Invalid priority: {}"},
    {"MissingMetadata", "Missing metadata: {}"},
    {"MissingPayload", "Missing payload: {}"},
    {"HandlerNotFound", "Handler not found: {}"},
    {"RouteNotFound", "Route not found for command type: {}"},
    {"Billing", "Billing error: {}"},
    {"QuotaExceeded", "Quota exceeded: limit {}, used {}"},
    {"ExecutionFailed", "Command execution failed: {}"},
    {"ProcessingError", "Pipeline processing error: {}"},
    {"Timeout", "Command timeout after {}ms"},
    {"MaxRetriesExceeded", "Max retries exceeded: {}"},
    {"ConsumerError", "Consumer error: {}"},
    {"Io", "IO error: {}"},
}};

const KindInfo& info(CommandError::Kind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

// These kinds hold a number in text_, so debug prints it bare, as in Timeout(3000), instead of
// quoted.
bool is_numeric(CommandError::Kind kind) {
  using K = CommandError::Kind;
  return kind == K::kInvalidPriority || kind == K::kTimeout || kind == K::kMaxRetriesExceeded;
}

}  // namespace

CommandError CommandError::with_number(Kind kind, std::int32_t number) {
  CommandError e(kind, std::to_string(number));
  e.a_ = number;
  return e;
}

CommandError CommandError::quota_exceeded(std::int64_t limit, std::int64_t used) {
  // The text stays empty; display and debug format limit and used instead. For example, limit 5
  // and used 7 give "Quota exceeded: limit 5, used 7".
  CommandError e(Kind::kQuotaExceeded, "");
  e.a_ = limit;
  e.b_ = used;
  return e;
}

std::string CommandError::display() const {
  const KindInfo& k = info(kind_);
  if (kind_ == Kind::kQuotaExceeded) return fmt::format(fmt::runtime(k.text), a_, b_);
  return fmt::format(fmt::runtime(k.text), text_);
}

std::string CommandError::debug() const {
  const KindInfo& k = info(kind_);
  if (kind_ == Kind::kQuotaExceeded) return fmt::format("QuotaExceeded {{ limit: {}, used: {} }}", a_, b_);
  if (is_numeric(kind_)) return fmt::format("{}({})", k.name, text_);
  return fmt::format("{}({})", k.name, debug_quoted(text_));
}

}  // namespace orvantis::command
