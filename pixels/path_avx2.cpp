// The AVX2 path: eight words a step. This file alone is compiled with
// -mavx2, so it must not call anything inline with external linkage from a
// header: an out-of-line copy built here could be the one the linker keeps
// for every caller, and run on a processor without AVX2. Its loops, scalar
// ends included, are vector_rows.h's and words.h's, built here in internal
// linkage for that reason.
#include <immintrin.h>

#include "pixels/paths.h"
#include "pixels/vector_rows.h"

namespace {

struct avx2 {
  using vec = __m256i;
  static constexpr size_t words = 8;
  static constexpr size_t expand_unroll = 2;

  static void stream(uint32_t* p, vec v) {
    _mm256_stream_si256(reinterpret_cast<vec*>(p), v);
  }
  static void fence() { _mm_sfence(); }
  static vec load(const uint32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const vec*>(p));
  }
  static void store(uint32_t* p, vec v) {
    _mm256_storeu_si256(reinterpret_cast<vec*>(p), v);
  }

  vec opaque(vec v) const { return _mm256_or_si256(v, mask); }
  vec gray(vec v) const {
    return _mm256_or_si256(_mm256_shuffle_epi8(v, alpha_bytes), mask);
  }

  const vec mask = _mm256_set1_epi32(static_cast<int>(alpha_bits));
  // Byte 3 of each word (its alpha) into bytes 0 to 2; byte 3 is then set
  // by the mask.
  const vec alpha_bytes = _mm256_setr_epi8(
      3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15, //
      3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
};

} // namespace

extern const pixel_path avx2_path = path_of<avx2>("avx2", cpu::avx2);
