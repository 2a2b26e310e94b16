// Byte searches over the fields of a log record, sixteen bytes at a time
// (SSE2 where the machine has it, a plain loop elsewhere): every received
// file's path, name and description is looked through, and a long log has
// tens of thousands of them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace byte_scan {

// Bit i set when byte i of the sixteen at `at` equals one of `bytes`, a
// byte at a time: what machines without SSE2 use.
template <typename... Bytes>
inline uint32_t MatchMaskByBytes(const char* at, Bytes... bytes) {
  uint32_t mask = 0;
  for (int i = 0; i < 16; ++i)
    if (((at[i] == bytes) || ...)) mask |= uint32_t{1} << i;
  return mask;
}

// The same, sixteen bytes at once where the machine can.
template <typename... Bytes>
inline uint32_t MatchMask(const char* at, Bytes... bytes) {
#if defined(__SSE2__)
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  __m128i hits = _mm_setzero_si128();
  ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(chunk, _mm_set1_epi8(bytes)))), ...);
  return static_cast<uint32_t>(_mm_movemask_epi8(hits));
#else
  return MatchMaskByBytes(at, bytes...);
#endif
}

// The highest positions (counted from 1) of `field` that hold `a` and `b`,
// 0 for none, in one pass from the bottom up in which a hit higher up
// replaces one below it: 64 bytes at a time as one mask while they last,
// then sixteen, the top chunk overlapping the one below it.  The field is
// at least 16 bytes long.
struct LastPositions {
  int a, b;
};
inline LastPositions LastPositionsOf(std::string_view field, char a, char b) {
  LastPositions found{0, 0};
  // The position of the highest set bit of a mask of `bits` from `start`.
  auto note = [](int& position, size_t start, auto mask, int bits) {
    if (mask) position = static_cast<int>(start) + bits - std::countl_zero(mask);
  };
  size_t start = 0;
  for (; start + 64 <= field.size(); start += 64) {
    uint64_t mask_a = 0, mask_b = 0;
    for (size_t chunk = 0; chunk < 64; chunk += 16) {
      mask_a |= uint64_t{MatchMask(field.data() + start + chunk, a)} << chunk;
      mask_b |= uint64_t{MatchMask(field.data() + start + chunk, b)} << chunk;
    }
    note(found.a, start, mask_a, 64);
    note(found.b, start, mask_b, 64);
  }
  for (; start < field.size(); start += 16) {
    if (start + 16 > field.size()) start = field.size() - 16;
    note(found.a, start, MatchMask(field.data() + start, a), 32);
    note(found.b, start, MatchMask(field.data() + start, b), 32);
  }
  return found;
}

// Whether `bytes` hold any of the three bytes a, b and c.  Bytes of fewer
// than 16 are looked at as one chunk, which reads up to 15 bytes past
// their end (and leaves them out): the caller makes sure they are there.
// Longer ones end with a chunk that overlaps the one below it.
inline bool HoldsAnyOf(std::string_view bytes, char a, char b, char c) {
  if (bytes.empty()) return false;
  if (bytes.size() < 16)
    return (MatchMask(bytes.data(), a, b, c) & ((uint32_t{1} << bytes.size()) - 1)) != 0;
  uint32_t hits = MatchMask(bytes.data() + bytes.size() - 16, a, b, c);
  for (size_t start = 0; start + 16 < bytes.size(); start += 16)
    hits |= MatchMask(bytes.data() + start, a, b, c);
  return hits != 0;
}

}  // namespace byte_scan
