/*
 * Maps the four JSON texts of AsrStatus to its values through the generic enum reader, and names
 * the type for the reader's error messages.
 */
#include "core/processor/asr_status.h"

namespace orvantis::processor {

Status json_read(json::Cursor& c, AsrStatus& out) {
  return json::read_enum(c, out, "AsrStatus",
                         {{"no_audio_track", AsrStatus::kNoAudioTrack},
                          {"silent_audio", AsrStatus::kSilentAudio},
                          {"has_transcript", AsrStatus::kHasTranscript},
                          {"processing", AsrStatus::kProcessing}});
}

std::string json_expected(json::Tag<AsrStatus>) { return "enum AsrStatus"; }

}  // namespace orvantis::processor
