// CommandRouter: the route table of `queue_routes` (active rows), keyed by
// command type, and the one parser from stored texts to CommandType.
// A router is filled once and then only read; it keeps no connection.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/command/error.h"
#include "core/command/types.h"
#include "core/db/pg/pool.h"

namespace orvantis::command {

class CommandRouter {
 public:
  // Matches the type text ("internal", "external", "agent") and then the
  // category text within that type's set, exactly. Fails with
  // InvalidCommandType carrying the rejected type text, "missing category",
  // or the rejected category text.
  static Result<CommandType, CommandError> parse_command_type(std::string_view type,
                                                              const std::optional<std::string>& category);

  // Loads every active route, a later row replacing an earlier one of the
  // same type. Fails with Database on a statement error or when any row does
  // not decode (all rows are decoded before the first is parsed), else with
  // the InvalidCommandType of the first row that does not parse.
  CommandStatusResult load_from_db(const std::shared_ptr<pg::Pool>& pool);

  const std::unordered_map<CommandType, QueueRoute, CommandTypeHash>& routes() const { return routes_; }

  // The statement that `load_from_db` runs.
  static const char* const kLoadRoutes;

 private:
  std::unordered_map<CommandType, QueueRoute, CommandTypeHash> routes_;
};

}  // namespace orvantis::command
