// One retrieval chunk of a video and the kinds of chunk, with the lower-case
// text under which each kind is stored. Plain value types: nothing here can
// fail, and const access from several threads needs no locking.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvantis::chunk {

// The kind of a chunk. Used like an enum (`ChunkType::kSentence`, switch,
// ==); `as_str()` is the fixed text stored in `chunk.chunk_type` and in vector
// payloads. Texts are never turned back into kinds.
class ChunkType {
 public:
  enum Value : std::uint8_t {
    kTime,          // "time"
    kSentence,      // "sentence"
    kCut,           // "cut"
    kTrace,         // "trace"
    kStory,         // "story"
    kRelationship,  // "relationship"
    kOcr,           // "ocr"
    kMoment,        // "moment"
  };
  constexpr ChunkType(Value v) : value_(v) {}  // NOLINT: implicit by design
  constexpr operator Value() const { return value_; }

  std::string_view as_str() const;

 private:
  Value value_;
};

// A stretch of frames of one video with its text and JSON description. The
// chunk insert stores file_uuid, chunk_id, chunk_type, the frames, the times
// derived from them and fps, text_content and content; frame_count, video_id,
// metadata and embedding are kept in memory only.
struct Chunk {
  // Sets frame_count to end_frame - start_frame (wrapped into 32 bits); no
  // text, no metadata, empty embedding.
  Chunk(std::string file_uuid, std::string chunk_id, ChunkType chunk_type, double fps,
        std::int64_t start_frame, std::int64_t end_frame, std::int32_t video_id,
        nlohmann::ordered_json content);

  // Builders: each replaces the member and hands the chunk on without copying.
  //   auto c = Chunk(...).with_text_content("hello").with_metadata(meta);
  Chunk with_metadata(nlohmann::ordered_json metadata) &&;
  Chunk with_text_content(std::string text) &&;

  std::string file_uuid;
  std::string chunk_id;
  ChunkType chunk_type;
  double fps;
  std::int64_t start_frame;
  std::int64_t end_frame;
  std::int32_t frame_count;
  std::int32_t video_id;  // id of the video's `videos` row
  std::optional<std::string> text_content;
  nlohmann::ordered_json content;
  std::optional<nlohmann::ordered_json> metadata;
  std::vector<float> embedding;  // always empty in the worker
};

}  // namespace orvantis::chunk
