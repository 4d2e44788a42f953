#include "core/command/types.h"

#include <gtest/gtest.h>

#include "core/command/error.h"
#include "core/command/router.h"

namespace orvantis::command {
namespace {

struct ParseCase {
  const char* name;
  const char* type;
  std::optional<std::string> category;
  std::string expected;  // debug form of the type, or the error's display text
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseCommandTypeTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandTypeTest, ParsesOrNamesTheRejectedText) {
  const ParseCase& c = GetParam();
  auto parsed = CommandRouter::parse_command_type(c.type, c.category);
  EXPECT_EQ(parsed.ok() ? parsed->debug() : parsed.error().display(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCommandTypeTest,
    ::testing::Values(
        ParseCase{"internal_rule1", "internal", "pipeline_execute_rule1", "Internal { category: PipelineExecuteRule1 }"},
        ParseCase{"internal_store_asrx", "internal", "pipeline_store_asrx", "Internal { category: PipelineStoreASRX }"},
        ParseCase{"internal_first", "internal", "file_processing", "Internal { category: FileProcessing }"},
        ParseCase{"internal_last", "internal", "pipeline_reindex_embeddings",
                  "Internal { category: PipelineReindexEmbeddings }"},
        ParseCase{"external", "external", "api_request", "External { category: ApiRequest }"},
        ParseCase{"agent", "agent", "agent_subscribe", "Agent { category: AgentSubscribe }"},
        ParseCase{"type_is_case_sensitive", "Internal", "pipeline_vectorize", "Invalid command type: Internal"},
        ParseCase{"empty_type", "", "pipeline_vectorize", "Invalid command type: "},
        ParseCase{"missing_category", "internal", std::nullopt, "Invalid command type: missing category"},
        ParseCase{"empty_category", "internal", "", "Invalid command type: "},
        ParseCase{"category_of_another_type", "external", "pipeline_vectorize",
                  "Invalid command type: pipeline_vectorize"},
        ParseCase{"category_is_case_sensitive", "agent", "Agent_Task", "Invalid command type: Agent_Task"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandTypeTest, StoredTextsRoundTrip) {
  for (int i = 0; i <= static_cast<int>(InternalCommandCategory::kPipelineReindexEmbeddings); ++i) {
    CommandType t = CommandType::internal(static_cast<InternalCommandCategory>(i));
    auto back = CommandRouter::parse_command_type(t.type_text(), std::string(t.category_text()));
    ASSERT_TRUE(back.ok()) << t.category_text();
    EXPECT_EQ(*back, t);
  }
}

TEST(CommandStatusTest, Mappings) {
  struct Case {
    std::optional<std::string> stored;
    CommandStatus read;
  };
  for (const Case& c : {Case{"processing", CommandStatus::kProcessing}, Case{"completed", CommandStatus::kCompleted},
                        Case{"failed", CommandStatus::kFailed}, Case{"pending", CommandStatus::kPending},
                        Case{"PENDING", CommandStatus::kPending}, Case{"Completed", CommandStatus::kPending},
                        Case{std::nullopt, CommandStatus::kPending}}) {
    EXPECT_EQ(status_from_queue_text(c.stored), c.read) << c.stored.value_or("NULL");
  }
  struct Out {
    CommandStatus status;
    const char* queue;
    const char* log;
    const char* debug;
  };
  for (const Out& o : {Out{CommandStatus::kPending, "processing", "unknown", "Pending"},
                       Out{CommandStatus::kProcessing, "processing", "unknown", "Processing"},
                       Out{CommandStatus::kCompleted, "completed", "success", "Completed"},
                       Out{CommandStatus::kFailed, "failed", "error", "Failed"}}) {
    EXPECT_EQ(status_queue_text(o.status), o.queue);
    EXPECT_EQ(status_log_text(o.status), o.log);
    EXPECT_EQ(status_debug(o.status), o.debug);
  }
}

TEST(CommandPriorityTest, StoredValuesOutsideZeroToThreeGiveTwo) {
  struct Case {
    std::optional<std::int16_t> stored;
    std::int16_t level;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{3, 3}, Case{-1, 2}, Case{4, 2}, Case{std::nullopt, 2},
                        Case{32767, 2}}) {
    EXPECT_EQ(CommandPriority::from_stored(c.stored).level, c.level);
  }
}

TEST(CommandErrorTest, DisplayAndDebugForms) {
  using K = CommandError::Kind;
  struct Case {
    CommandError error;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {CommandError::processing("Rule 1 ingestion failed"), "Pipeline processing error: Rule 1 ingestion failed",
       "ProcessingError(\"Rule 1 ingestion failed\")"},
      {CommandError::missing_payload("file_uuid"), "Missing payload: file_uuid", "MissingPayload(\"file_uuid\")"},
      {CommandError::invalid_command_type("External { category: ApiRequest }"),
       "Invalid command type: External { category: ApiRequest }",
       "InvalidCommandType(\"External { category: ApiRequest }\")"},
      {CommandError::database("relation \"x\" does not exist"), "Database error: relation \"x\" does not exist",
       "Database(\"relation \\\"x\\\" does not exist\")"},
      {CommandError::with_text(K::kRouteNotFound, "t"), "Route not found for command type: t",
       "RouteNotFound(\"t\")"},
      {CommandError::with_number(K::kTimeout, 1500), "Command timeout after 1500ms", "Timeout(1500)"},
      {CommandError::with_number(K::kInvalidPriority, -1), "Invalid priority: -1", "InvalidPriority(-1)"},
      {CommandError::quota_exceeded(5, 7), "Quota exceeded: limit 5, used 7", "QuotaExceeded { limit: 5, used: 7 }"},
      {CommandError::with_text(K::kIo, "line\nbreak\ttab"), "IO error: line\nbreak\ttab", "Io(\"line\\nbreak\\ttab\")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(BillingContextTest, ReadsBothFormsAndWritesCompactJson) {
  struct Case {
    const char* name;
    const char* json;
    const char* expected;  // compact text, or the error message
  };
  const Case cases[] = {
      {"object_without_user", R"({"request_id":"r","key_id":"k","quota_limit":10,"quota_used":2,"quota_remaining":8})",
       R"({"request_id":"r","key_id":"k","user_id":null,"quota_limit":10,"quota_used":2,"quota_remaining":8})"},
      {"object_with_user_and_unknown_key",
       R"({"extra":[1,{"a":2}],"quota_remaining":8,"user_id":"u","quota_used":2,"quota_limit":10,"key_id":"k","request_id":"r"})",
       R"({"request_id":"r","key_id":"k","user_id":"u","quota_limit":10,"quota_used":2,"quota_remaining":8})"},
      {"null_user", R"({"request_id":"r","key_id":"k","user_id":null,"quota_limit":1,"quota_used":0,"quota_remaining":1})",
       R"({"request_id":"r","key_id":"k","user_id":null,"quota_limit":1,"quota_used":0,"quota_remaining":1})"},
      {"array_form", R"(["r","k",null,1,2,3])",
       R"({"request_id":"r","key_id":"k","user_id":null,"quota_limit":1,"quota_used":2,"quota_remaining":3})"},
      {"missing_key_id", R"({"request_id":"r","quota_limit":1,"quota_used":0,"quota_remaining":1})",
       "missing field `key_id`"},
      {"not_an_object", R"("text")", "invalid type: string \"text\", expected struct BillingContext"},
  };
  for (const Case& c : cases) {
    auto read = BillingContext::from_json(Json::parse(c.json));
    EXPECT_EQ(read.ok() ? read->to_json_text() : read.error().message(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace orvantis::command
