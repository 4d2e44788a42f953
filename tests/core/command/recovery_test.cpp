#include "core/command/recovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/test_db.h"

namespace orvantis::command {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Matcher;

TEST(RecoveryTest, OneRunLogsWhatItReset) {
  struct Case {
    const char* name;
    const char* setup;  // SQL run before the reset
    std::int64_t reset;
    std::vector<Matcher<std::string>> lines;
  };
  const char* kExpired =
      "INSERT INTO command_queue (message_id, queue_name, queue_type, command_type, value, status, timeout_at, "
      "retry_count, max_retries) SELECT 'm' || i, 'pipeline.commands', 'internal', 'internal', '{}', 'processing', "
      "now() - interval '1 minute', 0, 3 FROM generate_series(1, 2) i";
  const Case cases[] = {
      {"two expired claims", "", 2, {EndsWith(" INFO Reset 2 timed out commands")}},
      {"nothing expired", "UPDATE command_queue SET timeout_at = now() + interval '1 hour'", 0, {}},
      {"statement fails", "ALTER TABLE command_queue RENAME COLUMN timeout_at TO lease_ends_at", 0,
       {AllOf(HasSubstr("ERROR Failed to reset timed out commands: "), HasSubstr("timeout_at"))}},
  };
  for (const Case& c : cases) {
    testing::TestDatabase db;
    db.exec(kExpired);
    if (*c.setup) db.exec(c.setup);
    testing::LogCapture logs;
    EXPECT_EQ(reset_timed_out_commands_once(db.pool()), c.reset) << c.name;
    EXPECT_THAT(logs.lines(), ElementsAreArray(c.lines)) << c.name;
  }
}

}  // namespace
}  // namespace orvantis::command
