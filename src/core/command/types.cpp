/*
 * Maps command kinds and categories to their stored and variant texts through three ordered name
 * tables, and parses the stored texts back. It also converts status and priority values to and
 * from their queue and log texts. A CommandType's category integer is an index into its kind's
 * table, so parsing yields the index of the matching row and printing reads the row at that index.
 * BillingContext is read through a record description and written as compact JSON.
 */
#include "core/command/types.h"

#include <fmt/format.h>

#include <array>

#include "core/json/record_reader.h"

namespace orvantis::command {
namespace {

// A category's stored text, as kept in the database, and its variant name, as printed by debug
// output.
struct Names {
  std::string_view stored;
  std::string_view variant;
};

// Row i must name the enum value with integer i, since CommandType::internal casts the enum to the
// index that names() and find_stored use; kInternal has 19 rows for 19 enumerators.
constexpr std::array<Names, 19> kInternal{{
    {"file_processing", "FileProcessing"},
    {"video_registration", "VideoRegistration"},
    {"file_deletion", "FileDeletion"},
    {"embedding_generation", "EmbeddingGeneration"},
    {"index_rebuild", "IndexRebuild"},
    {"cache_clear", "CacheClear"},
    {"worker_restart", "WorkerRestart"},
    {"service_health_check", "ServiceHealthCheck"},
    {"configuration_update", "ConfigurationUpdate"},
    {"database_migration", "DatabaseMigration"},
    {"vector_sync", "VectorSync"},
    {"identity_merging", "IdentityMerging"},
    {"pipeline_store_asrx", "PipelineStoreASRX"},
    {"pipeline_execute_rule1", "PipelineExecuteRule1"},
    {"pipeline_vectorize", "PipelineVectorize"},
    {"pipeline_phase1_pack", "PipelinePhase1Pack"},
    {"pipeline_mark_complete", "PipelineMarkComplete"},
    {"pipeline_execute_rule3", "PipelineExecuteRule3"},
    {"pipeline_reindex_embeddings", "PipelineReindexEmbeddings"},
}};

constexpr std::array<Names, 5> kExternal{{
    {"api_request", "ApiRequest"},
    {"user_command", "UserCommand"},
    {"webhook_trigger", "WebhookTrigger"},
    {"integration_sync", "IntegrationSync"},
    {"external_api_call", "ExternalApiCall"},
}};

constexpr std::array<Names, 6> kAgent{{
    {"agent_task", "AgentTask"},
    {"agent_query", "AgentQuery"},
    {"agent_response", "AgentResponse"},
    {"agent_message", "AgentMessage"},
    {"agent_broadcast", "AgentBroadcast"},
    {"agent_subscribe", "AgentSubscribe"},
}};

// .at throws std::out_of_range when category lies outside the table, as a CommandType built from a
// bare integer may.
const Names& names(const CommandType& t) {
  switch (t.kind) {
    case CommandType::Kind::kInternal: return kInternal.at(t.category);
    case CommandType::Kind::kExternal: return kExternal.at(t.category);
    case CommandType::Kind::kAgent: break;
  }
  return kAgent.at(t.category);
}

template <std::size_t N>
std::optional<int> find_stored(const std::array<Names, N>& set, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (set[i].stored == text) return static_cast<int>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view CommandType::type_text() const {
  switch (kind) {
    case Kind::kInternal: return "internal";
    case Kind::kExternal: return "external";
    case Kind::kAgent: break;
  }
  return "agent";
}

std::string_view CommandType::category_text() const { return names(*this).stored; }
std::string_view CommandType::category_debug() const { return names(*this).variant; }

std::string CommandType::debug() const {
  // E.g. an external ApiRequest gives "External { category: ApiRequest }"; the doubled braces are
  // fmt's escape for literal braces.
  std::string_view kind_name = kind == Kind::kInternal   ? "Internal"
                               : kind == Kind::kExternal ? "External"
                                                         : "Agent";
  return fmt::format("{} {{ category: {} }}", kind_name, category_debug());
}

Result<CommandType, CommandError> parse_command_type_texts(std::string_view type,
                                                          const std::optional<std::string>& category) {
  CommandType::Kind kind;
  // The type text is checked first, so an unknown type with no category fails naming the type, not
  // "missing category".
  if (type == "internal") {
    kind = CommandType::Kind::kInternal;
  } else if (type == "external") {
    kind = CommandType::Kind::kExternal;
  } else if (type == "agent") {
    kind = CommandType::Kind::kAgent;
  } else {
    return CommandError::invalid_command_type(std::string(type));
  }
  if (!category) return CommandError::invalid_command_type("missing category");
  std::optional<int> index = kind == CommandType::Kind::kInternal   ? find_stored(kInternal, *category)
                             : kind == CommandType::Kind::kExternal ? find_stored(kExternal, *category)
                                                                    : find_stored(kAgent, *category);
  if (!index) return CommandError::invalid_command_type(*category);
  // The index is the table row, e.g. ("agent", "agent_query") gives kind kAgent with category 1.
  return CommandType{kind, *index};
}

CommandStatus status_from_queue_text(const std::optional<std::string>& text) {
  if (!text) return CommandStatus::kPending;
  if (*text == "processing") return CommandStatus::kProcessing;
  if (*text == "completed") return CommandStatus::kCompleted;
  if (*text == "failed") return CommandStatus::kFailed;
  return CommandStatus::kPending;
}

std::string_view status_queue_text(CommandStatus s) {
  switch (s) {
    case CommandStatus::kCompleted: return "completed";
    case CommandStatus::kFailed: return "failed";
    default: return "processing";
  }
}

std::string_view status_log_text(CommandStatus s) {
  switch (s) {
    case CommandStatus::kCompleted: return "success";
    case CommandStatus::kFailed: return "error";
    default: return "unknown";
  }
}

std::string_view status_debug(CommandStatus s) {
  switch (s) {
    case CommandStatus::kPending: return "Pending";
    case CommandStatus::kProcessing: return "Processing";
    case CommandStatus::kCompleted: return "Completed";
    case CommandStatus::kFailed: break;
  }
  return "Failed";
}

CommandPriority CommandPriority::from_stored(std::optional<std::int16_t> stored) {
  // Out-of-range values are not clamped: 5 and -1 both give the default level 2, while 0 stays 0.
  if (stored && *stored >= 0 && *stored <= 3) return CommandPriority{*stored};
  return CommandPriority{};
}

const json::Record<BillingContext>& json_record(json::Tag<BillingContext>) {
  // Built once on first call; C++ guarantees a single initialisation even under concurrent first
  // calls. Keys map to members, and user_id alone may be absent.
  static const json::Record<BillingContext> record =
      json::Record<BillingContext>("BillingContext")
          .required("request_id", &BillingContext::request_id)
          .required("key_id", &BillingContext::key_id)
          .optional("user_id", &BillingContext::user_id)
          .required("quota_limit", &BillingContext::quota_limit)
          .required("quota_used", &BillingContext::quota_used)
          .required("quota_remaining", &BillingContext::quota_remaining);
  return record;
}

Result<BillingContext> BillingContext::from_json(const Json& value) { return json::read_value<BillingContext>(value); }

std::string BillingContext::to_json_text() const {
  // Json is ordered_json, so keys appear in assignment order, which is declaration order.
  Json j;
  j["request_id"] = request_id;
  j["key_id"] = key_id;
  // Written as an explicit null rather than omitted, so the key is always present.
  j["user_id"] = user_id ? Json(*user_id) : Json(nullptr);
  j["quota_limit"] = quota_limit;
  j["quota_used"] = quota_used;
  j["quota_remaining"] = quota_remaining;
  return j.dump();
}

}  // namespace orvantis::command
