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
// 0 for none, in one pass from the top down.  The field is at least 16
// bytes long; its top chunk overlaps the one below it.
struct LastPositions {
  int a, b;
};
inline LastPositions LastPositionsOf(std::string_view field, char a, char b) {
  LastPositions found{0, 0};
  // The position of the highest set bit of a chunk's mask.
  auto last_in = [](size_t start, uint32_t mask) {
    return static_cast<int>(start) + 32 - std::countl_zero(mask);
  };
  for (size_t start = field.size() - 16;; start = start >= 16 ? start - 16 : 0) {
    if (!found.a)
      if (uint32_t mask = MatchMask(field.data() + start, a)) found.a = last_in(start, mask);
    if (!found.b)
      if (uint32_t mask = MatchMask(field.data() + start, b)) found.b = last_in(start, mask);
    if (start == 0 || (found.a && found.b)) return found;
  }
}

// Whether `bytes` hold any of the three bytes a, b and c.  Up to 15 bytes
// past their end are read (and left out): the caller makes sure they are
// there.
inline bool HoldsAnyOf(std::string_view bytes, char a, char b, char c) {
  for (size_t start = 0; start < bytes.size(); start += 16) {
    const size_t left = bytes.size() - start;
    const uint32_t in_bytes = left >= 16 ? 0xFFFF : (uint32_t{1} << left) - 1;
    if (MatchMask(bytes.data() + start, a, b, c) & in_bytes) return true;
  }
  return false;
}

}  // namespace byte_scan
