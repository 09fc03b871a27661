// CRC-32 by carry-less multiplication. This file alone is built with
// -mpclmul; its path is the SSSE3 one with this CRC (path_ssse3.cpp).
//
// Four 16-byte lanes each stand for their bytes' contribution to the CRC;
// every 64 bytes each lane is folded forward, multiplied by x^512 modulo
// the polynomial, and the next bytes are added. At the end the lanes fold
// into one, and its 16 bytes and the tail go through the table.
#include <wmmintrin.h>

#include "encoder/checksum_portable.h"
#include "encoder/paths.h"

namespace pngenc {
namespace {

inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// x times the constant pair (low half by k's low, high by k's high), plus
// next.
inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00),
                                     _mm_clmulepi64_si128(x, k, 0x11)),
                       next);
}

} // namespace

uint32_t crc32_pclmul(uint32_t crc, const uint8_t* data, size_t n) {
  const uint8_t* p = data;
  if (n < 64)
    return crc32_portable(crc, p, n);
  // x^(512+32) and x^(512-32), and the same for 128, modulo the
  // polynomial, bit-reflected (the reflected CRC's folding constants).
  const __m128i by64 = _mm_set_epi64x(0x1c6e41596ll, 0x154442bd4ll);
  const __m128i by16 = _mm_set_epi64x(0xccaa009ell, 0x1751997d0ll);
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(~crc)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; p += 64, n -= 64) {
    x0 = fold(x0, by64, load(p));
    x1 = fold(x1, by64, load(p + 16));
    x2 = fold(x2, by64, load(p + 32));
    x3 = fold(x3, by64, load(p + 48));
  }
  __m128i x = fold(fold(fold(x0, by16, x1), by16, x2), by16, x3);
  for (; n >= 16; p += 16, n -= 16)
    x = fold(x, by16, load(p));
  // The lane holds what is left as message bytes, on a register of 0.
  uint8_t rest[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
  return crc32_portable(crc32_portable(0xFFFFFFFFu, rest, 16), p, n);
}

} // namespace pngenc
