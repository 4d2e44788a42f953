// The mark-complete pipeline step: sets the video's monitoring job, when it has
// one, and the video itself to "completed".
//
// Statements run one at a time on the store's pool without a transaction: a
// failed video update leaves the job completed. Every failure is the
// PostgreSQL layer's error unchanged (including a job id that is NULL or not a
// 32-bit integer column). Safe to call from any thread with its own store.
#pragma once

#include <string>

#include "core/db/postgres_db.h"
#include "core/error.h"

namespace orvantis::pipeline {

// Prints "Job {id} marked as completed" (when there is a job) and "Video
// {file_uuid} marked as completed" on standard output. Succeeds even when no
// row matched; when several jobs carry the file_uuid, one of them is completed.
Status mark_complete(const db::PostgresDb& db, const std::string& file_uuid);

}  // namespace orvantis::pipeline
