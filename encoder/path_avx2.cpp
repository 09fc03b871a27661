// The AVX2 path: SSSE3's work 32 bytes a step, and PCLMULQDQ's CRC-32
// (path_pclmul.cpp). This file alone is built with -mavx2; the rows' tails
// go through its own copies of the SSE2 and portable code.
#include <immintrin.h>

#include "encoder/checksum_portable.h"
#include "encoder/paths.h"
#include "encoder/rows_sse2.h"

namespace pngenc {
namespace {

inline __m256i load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void store32(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

bool all_opaque_avx2(const uint8_t* words, size_t n) {
  __m256i all = _mm256_set1_epi32(-1);
  size_t x = 0;
  for (; x + 8 <= n; x += 8)
    all = _mm256_and_si256(all, load32(words + 4 * x));
  const __m256i full = _mm256_cmpeq_epi8(all, _mm256_set1_epi32(-1));
  const uint32_t mask = uint32_t(_mm256_movemask_epi8(full));
  return (mask & 0x88888888u) == 0x88888888u &&
         all_opaque_sse2(words + 4 * x, n - x);
}

size_t repeats_avx2(const uint8_t* words, size_t n) {
  // As repeats_sse2: each equal word subtracts -1 from its lane.
  __m256i eq = _mm256_setzero_si256();
  size_t x = 1;
  for (; x + 8 <= n; x += 8)
    eq = _mm256_sub_epi32(eq, _mm256_cmpeq_epi32(load32(words + 4 * x),
                                                 load32(words + 4 * x - 4)));
  uint32_t lanes[8];
  store32(reinterpret_cast<uint8_t*>(lanes), eq);
  size_t sum = 0;
  for (uint32_t l : lanes)
    sum += l;
  return sum + repeats_portable(words, x, n);
}

void to_rgba_avx2(const uint8_t* src, size_t n, uint8_t* out) {
  const __m256i order =
      _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2,
                       1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  size_t x = 0;
  for (; x + 8 <= n; x += 8)
    store32(out + 4 * x, _mm256_shuffle_epi8(load32(src + 4 * x), order));
  to_rgba_sse2(src + 4 * x, n - x, out + 4 * x);
}

void to_rgb_avx2(const uint8_t* src, size_t n, uint8_t* out) {
  // Each half packs its four pixels into its low 12 bytes; the halves are
  // then stored 12 bytes apart, the second store overwriting the first's
  // unused bytes. Stop while the last 16-byte store stays inside the row.
  const __m256i order =
      _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                       2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  size_t x = 0;
  for (; x + 10 <= n; x += 8) {
    const __m256i v = _mm256_shuffle_epi8(load32(src + 4 * x), order);
    store16(out + 3 * x, _mm256_castsi256_si128(v));
    store16(out + 3 * x + 12, _mm256_extracti128_si256(v, 1));
  }
  to_rgb_portable(src + 4 * x, n - x, out + 3 * x);
}

// As paeth16 (rows_sse2.h), in 16-bit lanes.
inline __m256i paeth(__m256i a, __m256i b, __m256i c) {
  const __m256i bc = _mm256_sub_epi16(b, c);
  const __m256i ac = _mm256_sub_epi16(a, c);
  const __m256i pa = _mm256_abs_epi16(bc);
  const __m256i pb = _mm256_abs_epi16(ac);
  const __m256i pc = _mm256_abs_epi16(_mm256_add_epi16(ac, bc));
  const __m256i not_a =
      _mm256_or_si256(_mm256_cmpgt_epi16(pa, pb), _mm256_cmpgt_epi16(pa, pc));
  const __m256i not_b = _mm256_cmpgt_epi16(pb, pc);
  return _mm256_blendv_epi8(a, _mm256_blendv_epi8(b, c, not_b), not_a);
}

// Filter k of 32 bytes x with left a, up b, upper-left c. Unpacking and
// packing both work within 128-bit halves, so the bytes come back in
// place.
template <int K>
inline __m256i filter32(__m256i x, __m256i a, __m256i b, __m256i c) {
  if constexpr (K == 0) {
    return x;
  } else if constexpr (K == 1) {
    return _mm256_sub_epi8(x, a);
  } else if constexpr (K == 2) {
    return _mm256_sub_epi8(x, b);
  } else if constexpr (K == 3) {
    const __m256i avg = _mm256_sub_epi8(
        _mm256_avg_epu8(a, b),
        _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
    return _mm256_sub_epi8(x, avg);
  } else {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo =
        paeth(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero),
              _mm256_unpacklo_epi8(c, zero));
    const __m256i hi =
        paeth(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero),
              _mm256_unpackhi_epi8(c, zero));
    return _mm256_sub_epi8(x, _mm256_packus_epi16(lo, hi));
  }
}

struct avx2_ops {
  static constexpr size_t bytes = 32;
  static __m256i load(const uint8_t* p) { return load32(p); }
  static void store(uint8_t* p, __m256i v) { store32(p, v); }
  static __m256i zero() { return _mm256_setzero_si256(); }
  static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi64(a, b); }
  static __m256i both(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
  // min(v, -v) per byte is the magnitude; psadbw sums them.
  static __m256i sad(__m256i v) {
    const __m256i zero = _mm256_setzero_si256();
    return _mm256_sad_epu8(_mm256_min_epu8(v, _mm256_sub_epi8(zero, v)), zero);
  }
  static uint32_t total(__m256i v) {
    uint64_t lanes[4];
    store32(reinterpret_cast<uint8_t*>(lanes), v);
    return uint32_t(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
  }
  template <int K>
  static __m256i filter(__m256i x, __m256i a, __m256i b, __m256i c) {
    return filter32<K>(x, a, b, c);
  }
};

void score_avx2(const uint8_t* cur, const uint8_t* prior, size_t n, size_t bpp,
                uint32_t s[5]) {
  score_vector<avx2_ops>(cur, prior, n, bpp, s);
}

void filter_avx2(int k, const uint8_t* cur, const uint8_t* prior, size_t n,
                 size_t bpp, uint8_t* out) {
  filter_vector<avx2_ops>(k, cur, prior, n, bpp, out);
}

// Adler-32 as adler32_ssse3, a step in one register.
uint32_t adler32_avx2(uint32_t sum, const uint8_t* p, size_t n) {
  return adler32_steps(
      sum, p, n, [](const uint8_t* q, size_t steps, uint64_t sums[3]) {
        const __m256i weights = _mm256_setr_epi8(
            32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
            15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
        const __m256i ones = _mm256_set1_epi16(1);
        const __m256i zero = _mm256_setzero_si256();
        __m256i s1 = zero, s2 = zero, before = zero;
        for (; steps > 0; --steps, q += 32) {
          const __m256i v = load32(q);
          before = _mm256_add_epi32(before, s1);
          s1 = _mm256_add_epi32(s1, _mm256_sad_epu8(v, zero));
          s2 = _mm256_add_epi32(
              s2, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
        }
        uint32_t l1[8], l2[8], l0[8];
        store32(reinterpret_cast<uint8_t*>(l1), s1);
        store32(reinterpret_cast<uint8_t*>(l2), s2);
        store32(reinterpret_cast<uint8_t*>(l0), before);
        // The byte sums sit in the even lanes.
        sums[0] = sums[1] = sums[2] = 0;
        for (int k = 0; k < 8; ++k)
          sums[1] += l2[k];
        for (int k = 0; k < 8; k += 2) {
          sums[0] += l1[k];
          sums[2] += l0[k];
        }
      });
}

} // namespace

#if defined(VOSTEL_HAVE_PCLMUL)
const path avx2_path = {
    "avx2",          cpu::sse2 | cpu::ssse3 | cpu::avx2 | cpu::pclmul,
    all_opaque_avx2, repeats_avx2,
    to_rgba_avx2,    to_rgb_avx2,
    score_avx2,      filter_avx2,
    crc32_pclmul,    adler32_avx2};
#endif

} // namespace pngenc
