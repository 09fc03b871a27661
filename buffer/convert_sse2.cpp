// The SSE2 path: four pixels a step. SSE2 has no byte shuffle: red and
// blue trade places by 16-bit shifts within each 32-bit word. This file
// alone is built with -msse2 (see convert_rows.h).
#include <emmintrin.h>

#include "buffer/convert_paths.h"
#include "buffer/convert_rows.h"

namespace {

struct sse2 {
  using vec = __m128i;
  static constexpr size_t pixels = 4;
  static vec load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const vec*>(p));
  }
  static void store(unsigned char* p, vec v) {
    _mm_storeu_si128(reinterpret_cast<vec*>(p), v);
  }
  vec swap(vec v) const {
    // Bytes 0 and 2 alone: shifted by 16 each way, each lands on the
    // other's place and the rest falls out of the word.
    const vec rb = _mm_andnot_si128(ga, v);
    return _mm_or_si128(
        _mm_and_si128(v, ga),
        _mm_or_si128(_mm_srli_epi32(rb, 16), _mm_slli_epi32(rb, 16)));
  }
  vec opaque(vec v) const { return _mm_or_si128(v, alpha); }

  const vec ga = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
  const vec alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
};

} // namespace

extern const byte_path sse2_byte_path = byte_path_of<sse2>("sse2", cpu::sse2);
