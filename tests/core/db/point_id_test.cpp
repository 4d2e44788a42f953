#include "core/db/point_id.h"

#include <gtest/gtest.h>

#include <string>

namespace orvantis::db {
namespace {

// Expected values come from an independent Python implementation, checked
// against the published SipHash-2-4 vectors (key 00..0f, message 00..n-1) and
// against CPython 3.11's own str/bytes hash, which is SipHash-1-3 and uses a
// zero key when PYTHONHASHSEED=0:
//
//   M = 2**64 - 1
//   rotl = lambda x, b: ((x << b) | (x >> (64 - b))) & M
//   def sip(data, k0=0, k1=0, c=1, d=3):
//       v = [k0 ^ 0x736f6d6570736575, k1 ^ 0x646f72616e646f6d,
//            k0 ^ 0x6c7967656e657261, k1 ^ 0x7465646279746573]
//       def rnd():
//           v[0] = (v[0] + v[1]) & M; v[1] = rotl(v[1], 13) ^ v[0]; v[0] = rotl(v[0], 32)
//           v[2] = (v[2] + v[3]) & M; v[3] = rotl(v[3], 16) ^ v[2]
//           v[0] = (v[0] + v[3]) & M; v[3] = rotl(v[3], 21) ^ v[0]
//           v[2] = (v[2] + v[1]) & M; v[1] = rotl(v[1], 17) ^ v[2]; v[2] = rotl(v[2], 32)
//       n = len(data); end = n - n % 8
//       blocks = [int.from_bytes(data[i:i + 8], 'little') for i in range(0, end, 8)]
//       blocks.append(((n & 0xff) << 56) | int.from_bytes(data[end:], 'little'))
//       for m in blocks:
//           v[3] ^= m
//           for _ in range(c): rnd()
//           v[0] ^= m
//       v[2] ^= 0xff
//       for _ in range(d): rnd()
//       return v[0] ^ v[1] ^ v[2] ^ v[3]
//   point_id = lambda f, c: sip((f + '_' + c).encode() + b'\xff')

std::string bytes_upto(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
  return s;
}

TEST(SipHash, MatchesKnownVectors) {
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  struct Case {
    const char* name;
    std::string data;
    std::uint64_t k0, k1;
    SipRounds rounds;
    std::uint64_t want;
  };
  const Case cases[] = {
      {"sip24_empty", "", k0, k1, kSipHash24, 0x726fdb47dd0e0e31ULL},
      {"sip24_one_byte", bytes_upto(1), k0, k1, kSipHash24, 0x74f839c593dc67fdULL},
      {"sip24_three_bytes", bytes_upto(3), k0, k1, kSipHash24, 0x85676696d7fb7e2dULL},
      {"sip13_zero_key_one_byte", "a", 0, 0, kSipHash13, 0x407448d2b89b1813ULL},
      {"sip13_zero_key_tail", "abc_chunk_0\xff", 0, 0, kSipHash13, 0x7858b4bcbe6594b9ULL},
      {"sip13_zero_key_five_blocks", bytes_upto(40), 0, 0, kSipHash13, 0x95bc321ab41d8206ULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sip_hash(c.data, c.k0, c.k1, c.rounds), c.want) << c.name;
  }
}

TEST(PointId, MatchesKnownValues) {
  struct Case {
    const char* name;
    std::string file_uuid, chunk_id;
    std::uint64_t want;
  };
  const Case cases[] = {
      {"uuid_chunk0", "550e8400-e29b-41d4-a716-446655440000", "chunk_0", 2793108833855294118ULL},
      {"uuid_chunk1", "550e8400-e29b-41d4-a716-446655440000", "chunk_1", 15139678517121034954ULL},
      {"both_empty", "", "", 4220195596301086112ULL},
      {"short", "f", "sentence_7", 3561596825869738467ULL},
      {"non_ascii_utf8", "vid\xc3\xa9o", "ch\xc3\xbcnk", 14592613677128597758ULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(point_id(c.file_uuid, c.chunk_id), c.want) << c.name;
  }
}

}  // namespace
}  // namespace orvantis::db
