/*
 * Computes SipHash with a configurable number of compression and finalization rounds, and derives
 * vector-store point ids from it. sip_hash seeds four 64-bit state words from the key and absorbs
 * each 8-byte little-endian block. It then absorbs a final block carrying the leftover bytes and
 * the length, runs the finalization rounds, and folds the state into one word. point_id builds the
 * text to hash and uses SipHash-1-3 with a zero key.
 */
#include "core/db/point_id.h"

#include <bit>
#include <string>

namespace orvantis::db {
namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  // One SipRound: add-rotate-xor mixing across all four state words.
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void absorb(std::uint64_t m, int rounds) {
    v3 ^= m;
    for (int i = 0; i < rounds; ++i) round();
    v0 ^= m;
  }
};

// Little-endian load of up to 8 bytes.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t m = 0;
  // n must be at most 8; higher shifts would exceed the 64-bit word.
  for (std::size_t i = 0; i < n; ++i) m |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return m;
}

}  // namespace

std::uint64_t sip_hash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1,
                       SipRounds rounds) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL,
             k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // Example: 11 bytes give whole = 8, one full block, then a last block of 3 bytes with 11 in its
  // top byte. For empty input no bytes are read.
  const std::size_t whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(load_le(p + i, 8), rounds.compression);
  // The last block carries the remaining bytes and the length modulo 256 in its top byte.
  const std::uint64_t last = load_le(p + whole, n - whole) | (static_cast<std::uint64_t>(n & 0xff) << 56);
  s.absorb(last, rounds.compression);
  // XORing 0xff into v2 separates finalization from compression.
  s.v2 ^= 0xff;
  for (int i = 0; i < rounds.finalization; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t point_id(std::string_view file_uuid, std::string_view chunk_id) {
  std::string text;
  // The extra 2 bytes hold the '_' separator and the trailing 0xFF byte.
  text.reserve(file_uuid.size() + chunk_id.size() + 2);
  text.append(file_uuid);
  text.push_back('_');
  text.append(chunk_id);
  text.push_back('\xff');
  return sip_hash(text, 0, 0, kSipHash13);
}

}  // namespace orvantis::db
