// CommandError: the error of the command layer. Each kind has a fixed display
// text ("Database error: {}", "Pipeline processing error: {}", ...) and a debug
// form (`ProcessingError("Rule 1 ingestion failed")`) used in log fields.
// A plain value type; safe to copy and share between threads.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"

namespace orvantis::command {

class CommandError {
 public:
  enum class Kind {
    kDatabase,
    kSerialization,
    kNotFound,
    kInvalidCommandType,
    kInvalidQueueType,
    kInvalidStatus,
    kInvalidPriority,
    kMissingMetadata,
    kMissingPayload,
    kHandlerNotFound,
    kRouteNotFound,
    kBilling,
    kQuotaExceeded,
    kExecutionFailed,
    kProcessingError,
    kTimeout,
    kMaxRetriesExceeded,
    kConsumerError,
    kIo,
  };

  // Kinds that carry a text.
  static CommandError database(std::string text) { return {Kind::kDatabase, std::move(text)}; }
  // A PostgreSQL client error as a Database error: its whole chain ("outer: root").
  static CommandError database(const Error& e) { return database(e.full()); }
  static CommandError serialization(std::string text) { return {Kind::kSerialization, std::move(text)}; }
  static CommandError invalid_command_type(std::string text) {
    return {Kind::kInvalidCommandType, std::move(text)};
  }
  static CommandError missing_payload(std::string text) { return {Kind::kMissingPayload, std::move(text)}; }
  static CommandError processing(std::string text) { return {Kind::kProcessingError, std::move(text)}; }
  static CommandError with_text(Kind kind, std::string text) { return {kind, std::move(text)}; }
  // Kinds that carry a number (InvalidPriority, Timeout, MaxRetriesExceeded).
  static CommandError with_number(Kind kind, std::int32_t number);
  static CommandError quota_exceeded(std::int64_t limit, std::int64_t used);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

  // "Database error: relation \"x\" does not exist"
  std::string display() const;
  // Database("relation \"x\" does not exist"), QuotaExceeded { limit: 5, used: 7 }
  std::string debug() const;

 private:
  CommandError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::int64_t a_ = 0, b_ = 0;
};

using CommandStatusResult = Result<void, CommandError>;

}  // namespace orvantis::command
