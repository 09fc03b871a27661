// The SSSE3 row path: SSE2's, and RGB rows made with one byte shuffle per
// four pixels. This file alone is built with -mssse3.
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

} // namespace

const path ssse3_path = {
    "ssse3",        cpu::sse2 | cpu::ssse3, all_opaque_sse2, repeats_sse2,
    to_rgba_sse2,   to_rgb_ssse3,           score_sse2,      filter_sse2,
    crc32_portable, adler32_portable};

} // namespace pngenc
