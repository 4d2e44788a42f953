/*
 * Maps the status enums to their stored texts through arrays indexed by the enum value. The order
 * of each array must match its enum's declaration order. from_db_str searches for the text and
 * turns the matching index back into the enum value.
 */
#include "core/db/status.h"

#include <array>

namespace orvantis::db {

namespace {
constexpr std::array<std::string_view, 7> kVideoStatusTexts = {
    "unregistered", "registered", "pending", "queued", "scanning", "completed", "failed"};
constexpr std::array<std::string_view, 5> kMonitorJobStatusTexts = {
    "pending", "running", "completed", "failed", "cancelled"};
}  // namespace

std::optional<VideoStatus> VideoStatus::from_db_str(std::string_view text) {
  // A linear search, where the matching index is the enum value. For example, "queued" at index 3
  // gives kQueued.
  for (std::size_t i = 0; i < kVideoStatusTexts.size(); ++i) {
    if (kVideoStatusTexts[i] == text) return VideoStatus(static_cast<Value>(i));
  }
  return std::nullopt;
}

// at() throws std::out_of_range for a value outside the table instead of reading past it.
std::string_view VideoStatus::as_str() const { return kVideoStatusTexts.at(value_); }

std::string_view MonitorJobStatus::as_str() const { return kMonitorJobStatusTexts.at(value_); }

}  // namespace orvantis::db
