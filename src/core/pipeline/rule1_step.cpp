/*
 * Looks up the video to get its frame rate, then runs Rule 1 ingestion with it and reports the
 * inserted count.
 */
#include "core/pipeline/rule1_step.h"

#include <fmt/format.h>

#include <optional>

#include "core/chunk/rule1_ingest.h"
#include "core/log.h"

namespace orvantis::pipeline {

Status execute_rule1(const db::PostgresDb& db, const std::string& file_uuid) {
  std::optional<db::VideoRecord> video = ORV_TRY(db.get_video_by_uuid(file_uuid));
  if (!video) return Error("Video not found");

  auto count = chunk::rule1_ingest::execute_rule1(db, file_uuid, video->fps);
  // The error is wrapped rather than replaced, so the ingestion's own message stays under the
  // added context.
  if (!count.ok()) return std::move(count).error().context("Rule 1 ingestion failed");

  log::print_out(fmt::format("Rule 1 completed: {} chunks inserted for {}", *count, file_uuid));
  return {};
}

}  // namespace orvantis::pipeline
