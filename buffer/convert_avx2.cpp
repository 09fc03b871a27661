// The AVX2 path: eight pixels a step, red and blue exchanged by a byte
// shuffle within each 128-bit lane. This file alone is built with -mavx2
// (see convert_rows.h).
#include <immintrin.h>

#include "buffer/convert_paths.h"
#include "buffer/convert_rows.h"

namespace {

struct avx2 {
  using vec = __m256i;
  static constexpr size_t pixels = 8;
  static vec load(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const vec*>(p));
  }
  static void store(unsigned char* p, vec v) {
    _mm256_storeu_si256(reinterpret_cast<vec*>(p), v);
  }
  vec swap(vec v) const { return _mm256_shuffle_epi8(v, order); }
  vec opaque(vec v) const { return _mm256_or_si256(v, alpha); }

  const vec order =
      _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2,
                       1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  const vec alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
};

} // namespace

extern const byte_path avx2_byte_path = byte_path_of<avx2>("avx2", cpu::avx2);
