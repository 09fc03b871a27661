// The SSE2 path: four words a step. This file alone is compiled with -msse2
// (baseline on x86-64, not on 32-bit x86), so it must not call anything
// inline with external linkage from a header: see path_avx2.cpp. Its loops
// are vector_rows.h's.
#include <emmintrin.h>

#include "pixels/paths.h"
#include "pixels/vector_rows.h"

namespace {

struct sse2 {
  using vec = __m128i;
  static constexpr size_t words = 4;
  static constexpr size_t expand_unroll = 4;

  // SSE2 has neither a byte shuffle nor a 32-bit multiply. The upper half
  // of each word (alpha, red) is copied to the lower half and shifted down
  // to the alpha alone; a 16-bit multiply then makes the lower half two
  // alpha bytes, and the mask sets the top byte.
  vec gray(vec v) const {
    const vec hi =
        _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 1, 1)),
                            _MM_SHUFFLE(3, 3, 1, 1));
    return _mm_or_si128(_mm_mullo_epi16(_mm_srli_epi16(hi, 8), ones), mask);
  }
  vec opaque(vec v) const { return _mm_or_si128(v, mask); }

  static vec load(const uint32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const vec*>(p));
  }
  static void store(uint32_t* p, vec v) {
    _mm_storeu_si128(reinterpret_cast<vec*>(p), v);
  }
  static void stream(uint32_t* p, vec v) {
    _mm_stream_si128(reinterpret_cast<vec*>(p), v);
  }
  static void fence() { _mm_sfence(); }

  const vec mask = _mm_set1_epi32(static_cast<int>(alpha_bits));
  const vec ones = _mm_set1_epi32(0x00010101);
};

} // namespace

extern const pixel_path sse2_path = path_of<sse2>("sse2", cpu::sse2);
