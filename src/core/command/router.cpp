#include "core/command/router.h"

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
  for (pg::Row row : *rows) {
    pg::RowReader r(row);
    auto type = r.next<std::string>();
    auto category = r.next<std::optional<std::string>>();
    QueueRoute route{r.next<std::string>(), r.next<std::string>(),
                     CommandPriority::from_stored(r.next<std::optional<std::int16_t>>()),
                     r.next<std::optional<bool>>().value_or(true)};
    if (auto decoded = r.status(); !decoded) return CommandError::database(decoded.error());
    auto parsed = parse_command_type(type, category);
    if (!parsed) return std::move(parsed).error();
    routes_.insert_or_assign(*parsed, std::move(route));
  }
  return {};
}

}  // namespace orvantis::command
