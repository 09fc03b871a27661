// The SSSE3 path: SSE2's, RGB rows made with one byte shuffle per four
// pixels, and Adler-32 by multiply-add; with PCLMULQDQ also its CRC-32
// (path_pclmul.cpp). This file alone is built with -mssse3.
#include <tmmintrin.h>

#include "encoder/checksum_portable.h"
#include "encoder/paths.h"
#include "encoder/rows_sse2.h"

namespace pngenc {
namespace {

void to_rgb_ssse3(const uint8_t* src, size_t n, uint8_t* out) {
  const __m128i order =
      _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  size_t x = 0;
  // Each store writes 16 bytes of which 12 are kept: stop while the last
  // one stays inside the row.
  for (; x + 6 <= n; x += 4)
    store16(out + 3 * x, _mm_shuffle_epi8(load16(src + 4 * x), order));
  to_rgb_portable(src + 4 * x, n - x, out + 3 * x);
}

// Adler-32, 32 bytes a step: the sum of the bytes by sum of absolute
// differences against zero, and the sum of the running sums as each byte
// times its distance from the end of the step (multiply-add), plus 32
// times the running sum before the step.
uint32_t adler32_ssse3(uint32_t sum, const uint8_t* p, size_t n) {
  return adler32_steps(
      sum, p, n, [](const uint8_t* q, size_t steps, uint64_t sums[3]) {
        const __m128i first = _mm_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24,
                                            23, 22, 21, 20, 19, 18, 17);
        const __m128i second = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8,
                                             7, 6, 5, 4, 3, 2, 1);
        const __m128i ones = _mm_set1_epi16(1);
        const __m128i zero = _mm_setzero_si128();
        __m128i s1 = zero, s2 = zero, before = zero;
        for (; steps > 0; --steps, q += 32) {
          const __m128i v0 = load16(q), v1 = load16(q + 16);
          before = _mm_add_epi32(before, s1);
          s1 = _mm_add_epi32(s1, _mm_add_epi32(_mm_sad_epu8(v0, zero),
                                               _mm_sad_epu8(v1, zero)));
          s2 = _mm_add_epi32(
              s2, _mm_add_epi32(
                      _mm_madd_epi16(_mm_maddubs_epi16(v0, first), ones),
                      _mm_madd_epi16(_mm_maddubs_epi16(v1, second), ones)));
        }
        uint32_t l1[4], l2[4], l0[4];
        store16(reinterpret_cast<uint8_t*>(l1), s1);
        store16(reinterpret_cast<uint8_t*>(l2), s2);
        store16(reinterpret_cast<uint8_t*>(l0), before);
        // The byte sums sit in lanes 0 and 2 (the low halves of psadbw's).
        sums[0] = uint64_t(l1[0]) + l1[2];
        sums[1] = uint64_t(l2[0]) + l2[1] + l2[2] + l2[3];
        sums[2] = uint64_t(l0[0]) + l0[2];
      });
}

} // namespace

const path ssse3_path = {
    "ssse3",        cpu::sse2 | cpu::ssse3, all_opaque_sse2, repeats_sse2,
    to_rgba_sse2,   to_rgb_ssse3,           score_sse2,      filter_sse2,
    crc32_portable, adler32_ssse3};

#if defined(VOSTEL_HAVE_PCLMUL)
const path pclmul_path = {"pclmul",        cpu::sse2 | cpu::ssse3 | cpu::pclmul,
                          all_opaque_sse2, repeats_sse2,
                          to_rgba_sse2,    to_rgb_ssse3,
                          score_sse2,      filter_sse2,
                          crc32_pclmul,    adler32_ssse3};
#endif

} // namespace pngenc
