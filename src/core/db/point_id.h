// Stable 64-bit ids for vector-store points: SipHash over the bytes of a text.
//
// Pure functions of their input: the same text gives the same id in every run
// and every process. Thread-safe; nothing here fails.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvantis::db {

// The number of compression rounds per 8-byte block and finalization rounds.
struct SipRounds {
  int compression;
  int finalization;
};
inline constexpr SipRounds kSipHash13{1, 3};
inline constexpr SipRounds kSipHash24{2, 4};

// SipHash of `bytes` under the 128-bit key (k0, k1), both halves little-endian.
std::uint64_t sip_hash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1,
                       SipRounds rounds = kSipHash13);

// The point id of one chunk of one video: SipHash-1-3 with a zero key over the
// UTF-8 bytes of `file_uuid`, "_", `chunk_id`, followed by the single byte 0xFF.
std::uint64_t point_id(std::string_view file_uuid, std::string_view chunk_id);

}  // namespace orvantis::db
