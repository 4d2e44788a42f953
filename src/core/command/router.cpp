/*
 * Fills the route table from the active rows of queue_routes: one statement, then a decoding pass
 * over every row, then a parsing pass that keys each route by its command type.
 */
#include "core/command/router.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/pg/row_reader.h"

namespace orvantis::command {

const char* const CommandRouter::kLoadRoutes =
    "SELECT command_type, command_category, queue_name, handler, priority, billing_required "
    "FROM queue_routes WHERE active = true";

Result<CommandType, CommandError> CommandRouter::parse_command_type(std::string_view type,
                                                                    const std::optional<std::string>& category) {
  return parse_command_type_texts(type, category);
}

CommandStatusResult CommandRouter::load_from_db(const std::shared_ptr<pg::Pool>& pool) {
  auto rows = pool->execute(kLoadRoutes);
  if (!rows) return CommandError::database(rows.error());

  // Every row is decoded before the first is parsed, so a row that does not
  // decode is reported even when an earlier one does not parse.
  struct DecodedRow {
    std::string type;
    std::optional<std::string> category;
    QueueRoute route;
  };
  std::vector<DecodedRow> decoded;
  decoded.reserve(static_cast<std::size_t>(rows->size()));
  for (pg::Row row : *rows) {
    pg::RowReader r(row);
    auto type = r.next<std::string>();
    auto category = r.next<std::optional<std::string>>();
    // Braced initialisers evaluate left to right, so these four reads take queue_name, handler,
    // priority and billing_required in SELECT order; a NULL billing flag counts as required.
    QueueRoute route{r.next<std::string>(), r.next<std::string>(),
                     CommandPriority::from_stored(r.next<std::optional<std::int16_t>>()),
                     r.next<std::optional<bool>>().value_or(true)};
    // Checked once after all six reads of the row, so any column that fails to decode fails the
    // whole load.
    if (auto status = r.status(); !status) return CommandError::database(status.error());
    decoded.push_back(DecodedRow{std::move(type), std::move(category), std::move(route)});
  }

  for (DecodedRow& row : decoded) {
    auto parsed = parse_command_type(row.type, row.category);
    // Stops at the first row that does not parse; routes already inserted from earlier rows stay
    // in the table.
    if (!parsed) return std::move(parsed).error();
    routes_.insert_or_assign(*parsed, std::move(row.route));
  }
  return {};
}

}  // namespace orvantis::command
