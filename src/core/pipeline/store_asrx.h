// The store-ASRX pipeline step: reads the video's speech-recognition result
// ("{file_uuid}.asrx.json" in the output directory) and writes its segments as
// the video's raw "asrx" pre-chunks and as speaker detections.
//
// Writes run one statement at a time without a transaction: a failure leaves
// the statements before it in effect. Errors: an unusable file_uuid (see
// below), the read error under "ASRX file not found: {path:?}", the reader's
// error under "Failed to parse ASRX JSON", a start_frame beyond the signed
// 64-bit range of its column or a NUL character in a text (both refused before
// any write), or the store's error unchanged. An end_frame is only written into
// the data document, exactly as read. Safe to call from any thread with its
// own store.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/db/postgres_db.h"
#include "core/error.h"
#include "core/processor/asrx_result.h"

namespace orvantis::pipeline {

// The pre-chunk data document of one segment: "text", "speaker_id" (null when
// absent), "timestamp", "end_time", "start_frame", "end_frame" (null when
// absent), in this order and nothing else.
nlohmann::ordered_json asrx_pre_chunk_data(const processor::asrx::AsrxSegment& segment);

// On success prints "Stored {segments} ASRX pre-chunks for {file_uuid}" on
// standard output. Nothing is written when the file_uuid, the file, its JSON,
// a start frame or a text is refused.
Status store_asrx_chunks(const db::PostgresDb& db, const std::string& file_uuid);

}  // namespace orvantis::pipeline
