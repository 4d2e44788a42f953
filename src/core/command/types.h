// The vocabulary of the command layer: command kinds and categories, status,
// priority, billing context, the claimed command, its outcome, claim settings
// and route records. Plain value types; the text mappings are pure functions.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/command/error.h"
#include "core/json/record.h"

namespace orvantis::command {

using Json = nlohmann::ordered_json;

enum class InternalCommandCategory {
  kFileProcessing,
  kVideoRegistration,
  kFileDeletion,
  kEmbeddingGeneration,
  kIndexRebuild,
  kCacheClear,
  kWorkerRestart,
  kServiceHealthCheck,
  kConfigurationUpdate,
  kDatabaseMigration,
  kVectorSync,
  kIdentityMerging,
  kPipelineStoreASRX,
  kPipelineExecuteRule1,
  kPipelineVectorize,
  kPipelinePhase1Pack,
  kPipelineMarkComplete,
  kPipelineExecuteRule3,
  kPipelineReindexEmbeddings,
};

enum class ExternalCommandCategory { kApiRequest, kUserCommand, kWebhookTrigger, kIntegrationSync, kExternalApiCall };

enum class AgentCommandCategory {
  kAgentTask,
  kAgentQuery,
  kAgentResponse,
  kAgentMessage,
  kAgentBroadcast,
  kAgentSubscribe,
};

// A command kind with its category, stored as a type text and a category text.
struct CommandType {
  enum class Kind { kInternal, kExternal, kAgent };
  Kind kind = Kind::kInternal;
  int category = 0;  // index into the kind's category set

  static CommandType internal(InternalCommandCategory c) { return {Kind::kInternal, static_cast<int>(c)}; }
  static CommandType external(ExternalCommandCategory c) { return {Kind::kExternal, static_cast<int>(c)}; }
  static CommandType agent(AgentCommandCategory c) { return {Kind::kAgent, static_cast<int>(c)}; }

  std::optional<InternalCommandCategory> internal_category() const {
    if (kind != Kind::kInternal) return std::nullopt;
    return static_cast<InternalCommandCategory>(category);
  }
  // "internal", "external" or "agent".
  std::string_view type_text() const;
  // The stored category text, such as "pipeline_execute_rule1".
  std::string_view category_text() const;
  // The category's variant name alone, such as "FileProcessing".
  std::string_view category_debug() const;
  // "Internal { category: PipelineStoreASRX }".
  std::string debug() const;

  friend bool operator==(const CommandType&, const CommandType&) = default;
};

// A command kind from its stored texts: "internal", "external" or "agent", and
// the category text of that kind. An unknown kind or category fails with
// InvalidCommandType naming it, a missing category with InvalidCommandType
// "missing category". CommandRouter::parse_command_type offers it to callers.
Result<CommandType, CommandError> parse_command_type_texts(std::string_view type,
                                                          const std::optional<std::string>& category);

struct CommandTypeHash {
  std::size_t operator()(const CommandType& t) const {
    return std::hash<int>()(static_cast<int>(t.kind) * 64 + t.category);
  }
};

enum class CommandStatus { kPending, kProcessing, kCompleted, kFailed };

// "processing" → Processing, "completed" → Completed, "failed" → Failed; NULL,
// "pending" and anything else → Pending (exact, case-sensitive).
CommandStatus status_from_queue_text(const std::optional<std::string>& text);
// Completed → "completed", Failed → "failed", Pending and Processing → "processing".
std::string_view status_queue_text(CommandStatus s);
// Completed → "success", Failed → "error", Pending and Processing → "unknown".
std::string_view status_log_text(CommandStatus s);
// The variant name: "Completed".
std::string_view status_debug(CommandStatus s);

// Priority level 0 (first) to 3; 2 is the default.
struct CommandPriority {
  std::int16_t level = 2;
  // 0..3 keep their level; NULL and any other value give 2.
  static CommandPriority from_stored(std::optional<std::int16_t> stored);
};

struct BillingContext {
  std::string request_id;
  std::string key_id;
  std::optional<std::string> user_id;
  std::int64_t quota_limit = 0;
  std::int64_t quota_used = 0;
  std::int64_t quota_remaining = 0;

  // Reads a parsed JSON value by the record reading rules; the error is the
  // reader's message.
  static Result<BillingContext> from_json(const Json& value);
  // Compact JSON, keys in declaration order, user_id null when absent.
  std::string to_json_text() const;
};

// BillingContext's keys for the record reader, as the record "BillingContext".
const json::Record<BillingContext>& json_record(json::Tag<BillingContext>);

struct Command {
  CommandType command_type;
  Json payload;
  std::map<std::string, std::string> metadata;
  CommandPriority priority;
};

struct CommandMessage {
  std::string message_id;
  std::string queue_name;
  std::string queue_type;
  Command command;
  CommandStatus status = CommandStatus::kPending;
  std::optional<std::int32_t> retry_count;
  std::optional<std::string> last_error;
  Timestamp created_at;
  std::optional<Timestamp> scheduled_at;
  std::optional<Timestamp> processing_started_at;
  std::optional<Timestamp> processing_completed_at;
};

struct CommandResult {
  CommandStatus status = CommandStatus::kCompleted;
  std::optional<Json> result;
  std::optional<std::string> error;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::int32_t> tokens_used;
  std::optional<double> cost_usd;
};

struct ConsumeOptions {
  std::string consumer_group;
  std::string consumer_id;
  std::int64_t timeout_secs = 3600;
  std::int32_t batch_size = 5;
  std::uint32_t block_ms = 5000;  // not read by the claim
  bool auto_ack = false;          // not read by the claim
};

struct QueueRoute {
  std::string queue_name;
  std::string handler;
  CommandPriority priority;
  bool billing_required = true;
};

}  // namespace orvantis::command
