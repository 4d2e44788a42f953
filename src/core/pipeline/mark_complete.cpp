/*
 * Finds a monitoring job by the file's uuid and, if one exists, marks it completed, then marks the
 * video completed. Each statement runs separately, and ORV_TRY returns the first error at once. A
 * uuid with no job row skips the job step and still updates the video.
 */
#include "core/pipeline/mark_complete.h"

#include <fmt/format.h>

#include <cstdint>

#include "core/db/schema.h"
#include "core/log.h"

namespace orvantis::pipeline {
namespace {
constexpr const char* kSelectJob = "SELECT id FROM {} WHERE uuid = $1 LIMIT 1";
}  // namespace

Status mark_complete(const db::PostgresDb& db, const std::string& file_uuid) {
  pg::Rows rows = ORV_TRY(db.pool()->execute(fmt::format(kSelectJob, db::schema::table_name("monitor_jobs")),
                                             {pg::Param::text(file_uuid)}));
  // No matching job is not an error; only the video update then runs.
  if (!rows.empty()) {
    const std::int32_t job_id = ORV_TRY(rows[0].get<std::int32_t>(0));
    ORV_TRY(db.update_job_status(job_id, db::MonitorJobStatus::kCompleted));
    log::print_out(fmt::format("Job {} marked as completed", job_id));
  }
  ORV_TRY(db.update_video_status(file_uuid, db::VideoStatus::kCompleted));
  log::print_out(fmt::format("Video {} marked as completed", file_uuid));
  return {};
}

}  // namespace orvantis::pipeline
