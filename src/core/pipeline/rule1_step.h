// The Rule 1 pipeline step: finds the video and rebuilds its sentence and OCR
// chunks at the video's frame rate (0 when unknown).
//
// Fails with the lookup's error unchanged, with "Video not found" when the
// video has no row, and with Rule 1's error under the context "Rule 1
// ingestion failed". Safe to call from any thread with its own store.
#pragma once

#include <string>

#include "core/db/postgres_db.h"
#include "core/error.h"

namespace orvantis::pipeline {

// On success prints "Rule 1 completed: {count} chunks inserted for {file_uuid}"
// on standard output.
Status execute_rule1(const db::PostgresDb& db, const std::string& file_uuid);

}  // namespace orvantis::pipeline
