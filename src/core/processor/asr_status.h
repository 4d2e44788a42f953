// The outcome that a speech-recognition processor reports for a video's audio.
//
// Read from JSON as one of its texts ("no_audio_track", "silent_audio",
// "has_transcript", "processing") or as an object whose only key is that text,
// with null as its value; any other text fails with an unknown-variant error
// listing the four. Plain value; thread-safe.
#pragma once

#include <string>

#include "core/error.h"
#include "core/json/record_reader.h"

namespace orvantis::processor {

enum class AsrStatus { kNoAudioTrack, kSilentAudio, kHasTranscript, kProcessing };

Status json_read(json::Cursor& c, AsrStatus& out);
std::string json_expected(json::Tag<AsrStatus>);

}  // namespace orvantis::processor
