/*
 * Gives each chunk kind its stored lower-case text and builds chunks. The constructor derives
 * frame_count from the frame bounds. The two rvalue builders move a new value into the chunk and
 * then move the whole chunk out, so calls chain on a temporary.
 */
#include "core/chunk/types.h"

#include <utility>

namespace orvantis::chunk {

std::string_view ChunkType::as_str() const {
  switch (value_) {
    case kTime: return "time";
    case kSentence: return "sentence";
    case kCut: return "cut";
    case kTrace: return "trace";
    case kStory: return "story";
    case kRelationship: return "relationship";
    case kOcr: return "ocr";
    case kMoment: return "moment";
  }
  return "time";  // unreachable: every kind is listed above
}

Chunk::Chunk(std::string file_uuid, std::string chunk_id, ChunkType chunk_type, double fps,
             std::int64_t start_frame, std::int64_t end_frame, std::int32_t video_id,
             nlohmann::ordered_json content)
    : file_uuid(std::move(file_uuid)),
      chunk_id(std::move(chunk_id)),
      chunk_type(chunk_type),
      fps(fps),
      start_frame(start_frame),
      end_frame(end_frame),
      // Wrapping arithmetic: extreme frame numbers must not overflow a signed type.
      frame_count(static_cast<std::int32_t>(static_cast<std::uint32_t>(
          static_cast<std::uint64_t>(end_frame) - static_cast<std::uint64_t>(start_frame)))),
      video_id(video_id),
      content(std::move(content)) {}

Chunk Chunk::with_metadata(nlohmann::ordered_json metadata) && {
  this->metadata = std::move(metadata);
  return std::move(*this);
}

Chunk Chunk::with_text_content(std::string text) && {
  text_content = std::move(text);
  return std::move(*this);
}

}  // namespace orvantis::chunk
