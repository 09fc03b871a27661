// The SSE2 row work, 16 bytes a step. Included by the files built with
// -msse2 or -mssse3, each getting its own copy (internal linkage only).
#pragma once

#include <emmintrin.h>

#include "encoder/rows_portable.h"

namespace pngenc {
namespace {

inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store16(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

inline bool all_opaque_sse2(const uint8_t* words, size_t n) {
  __m128i all = _mm_set1_epi32(-1);
  size_t x = 0;
  for (; x + 4 <= n; x += 4)
    all = _mm_and_si128(all, load16(words + 4 * x));
  // The alpha bytes are the top byte of each word: all of them 0xFF (a
  // sign bit alone would take 0x80 to 0xFE for opaque).
  const __m128i full = _mm_cmpeq_epi8(all, _mm_set1_epi32(-1));
  const bool vec = (_mm_movemask_epi8(full) & 0x8888) == 0x8888;
  return vec && all_opaque_portable(words + 4 * x, n - x);
}

inline size_t repeats_sse2(const uint8_t* words, size_t n) {
  // Each equal word adds 1 to its lane (compare gives -1): no popcount,
  // which SSE2 lacks and would be a library call. A row has under 2^29
  // words, so the lanes cannot overflow.
  __m128i eq = _mm_setzero_si128();
  size_t x = 1;
  for (; x + 4 <= n; x += 4)
    eq = _mm_sub_epi32(
        eq, _mm_cmpeq_epi32(load16(words + 4 * x), load16(words + 4 * x - 4)));
  uint32_t lanes[4];
  store16(reinterpret_cast<uint8_t*>(lanes), eq);
  return size_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3] +
         repeats_portable(words, x, n);
}

inline void to_rgba_sse2(const uint8_t* src, size_t n, uint8_t* out) {
  const __m128i ag = _mm_set1_epi32(int(0xFF00FF00u));
  const __m128i lo = _mm_set1_epi32(0xFF);
  size_t x = 0;
  for (; x + 4 <= n; x += 4) {
    const __m128i w = load16(src + 4 * x);
    store16(
        out + 4 * x,
        _mm_or_si128(_mm_and_si128(w, ag),
                     _mm_or_si128(_mm_slli_epi32(_mm_and_si128(w, lo), 16),
                                  _mm_and_si128(_mm_srli_epi32(w, 16), lo))));
  }
  to_rgba_portable(src + 4 * x, n - x, out + 4 * x);
}

// Paeth's predictor in 16-bit lanes: pa = |b - c|, pb = |a - c|,
// pc = |a + b - 2c|; a where pa <= pb and pa <= pc, else b where pb <= pc,
// else c.
inline __m128i paeth16(__m128i a, __m128i b, __m128i c) {
  const __m128i bc = _mm_sub_epi16(b, c);
  const __m128i ac = _mm_sub_epi16(a, c);
  auto abs16 = [](__m128i v) {
    const __m128i m = _mm_srai_epi16(v, 15);
    return _mm_sub_epi16(_mm_xor_si128(v, m), m);
  };
  const __m128i pa = abs16(bc);
  const __m128i pb = abs16(ac);
  const __m128i pc = abs16(_mm_add_epi16(ac, bc));
  const __m128i not_a =
      _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  const __m128i not_b = _mm_cmpgt_epi16(pb, pc);
  const __m128i bc_pick =
      _mm_or_si128(_mm_andnot_si128(not_b, b), _mm_and_si128(not_b, c));
  return _mm_or_si128(_mm_andnot_si128(not_a, a),
                      _mm_and_si128(not_a, bc_pick));
}

// Filter k of 16 bytes x with left a, up b, upper-left c.
template <int K>
inline __m128i filter16(__m128i x, __m128i a, __m128i b, __m128i c) {
  if constexpr (K == 0) {
    return x;
  } else if constexpr (K == 1) {
    return _mm_sub_epi8(x, a);
  } else if constexpr (K == 2) {
    return _mm_sub_epi8(x, b);
  } else if constexpr (K == 3) {
    // pavgb rounds up; the filter wants the floor.
    const __m128i avg =
        _mm_sub_epi8(_mm_avg_epu8(a, b),
                     _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
    return _mm_sub_epi8(x, avg);
  } else {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo =
        paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                _mm_unpacklo_epi8(c, zero));
    const __m128i hi =
        paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                _mm_unpackhi_epi8(c, zero));
    return _mm_sub_epi8(x, _mm_packus_epi16(lo, hi));
  }
}

// min(v, -v) per byte is the magnitude; psadbw sums them.
inline __m128i sad(__m128i v) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero);
}

inline uint32_t total(__m128i v) {
  return uint32_t(_mm_cvtsi128_si32(v)) +
         uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
}

// Loaded at 32 - bytes + t: a mask keeping the last t of a step's bytes.
alignas(64) inline constexpr uint8_t tail_mask[64] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The score and filter loops for any vector width, over V's operations:
// `bytes` a step, `load`, `store`, `zero`, `add` (64-bit lanes), `both`
// (and), `sad` (the sums of magnitudes), `total` and `filter<K>`. Every
// output byte depends only on the unfiltered rows, so the bytes are
// independent; the first pixel (no left neighbour) goes bytewise. The tail
// is one more step over the row's last bytes, overlapping those done: the
// filter writes them again with the same values, the score masks them out
// (bytewise, five filters of a tail cost as much as many vector steps).
// Rows shorter than a step past the first pixel go bytewise.
template <class V>
inline void score_vector(const uint8_t* cur, const uint8_t* prior, size_t n,
                         size_t bpp, uint32_t s[5]) {
  for (int k = 0; k < 5; ++k)
    s[k] = 0;
  const size_t head = bpp < n ? bpp : n;
  score_portable(cur, prior, 0, head, bpp, s);
  auto v0 = V::zero(), v1 = v0, v2 = v0, v3 = v0, v4 = v0;
  // One step at `at`, each filter's bytes through `keep` before they count.
  auto step = [&](size_t at, auto keep) {
    const auto x = V::load(cur + at), a = V::load(cur + at - bpp),
               b = V::load(prior + at), c = V::load(prior + at - bpp);
    v0 = V::add(v0, V::sad(keep(x)));
    v1 = V::add(v1, V::sad(keep(V::template filter<1>(x, a, b, c))));
    v2 = V::add(v2, V::sad(keep(V::template filter<2>(x, a, b, c))));
    v3 = V::add(v3, V::sad(keep(V::template filter<3>(x, a, b, c))));
    v4 = V::add(v4, V::sad(keep(V::template filter<4>(x, a, b, c))));
  };
  size_t i = head;
  for (; i + V::bytes <= n; i += V::bytes)
    step(i, [](auto v) { return v; });
  if (i < n && n >= head + V::bytes) {
    const auto mask = V::load(tail_mask + 32 - V::bytes + (n - i));
    step(n - V::bytes, [&](auto v) { return V::both(v, mask); });
    i = n;
  }
  s[0] += V::total(v0);
  s[1] += V::total(v1);
  s[2] += V::total(v2);
  s[3] += V::total(v3);
  s[4] += V::total(v4);
  score_portable(cur, prior, i, n, bpp, s);
}

template <class V, int K>
void filter_k(const uint8_t* cur, const uint8_t* prior, size_t n, size_t bpp,
              uint8_t* out) {
  const size_t head = bpp < n ? bpp : n;
  filter_portable(K, cur, prior, 0, head, bpp, out);
  size_t i = head;
  auto step = [&](size_t at) {
    V::store(out + at, V::template filter<K>(
                           V::load(cur + at), V::load(cur + at - bpp),
                           V::load(prior + at), V::load(prior + at - bpp)));
  };
  for (; i + V::bytes <= n; i += V::bytes)
    step(i);
  if (i < n && n >= head + V::bytes) {
    step(n - V::bytes);
    i = n;
  }
  filter_portable(K, cur, prior, i, n, bpp, out);
}

template <class V>
inline void filter_vector(int k, const uint8_t* cur, const uint8_t* prior,
                          size_t n, size_t bpp, uint8_t* out) {
  switch (k) {
  case 1:
    return filter_k<V, 1>(cur, prior, n, bpp, out);
  case 2:
    return filter_k<V, 2>(cur, prior, n, bpp, out);
  case 3:
    return filter_k<V, 3>(cur, prior, n, bpp, out);
  case 4:
    return filter_k<V, 4>(cur, prior, n, bpp, out);
  default:
    return filter_k<V, 0>(cur, prior, n, bpp, out);
  }
}

struct sse2_ops {
  static constexpr size_t bytes = 16;
  static __m128i load(const uint8_t* p) { return load16(p); }
  static void store(uint8_t* p, __m128i v) { store16(p, v); }
  static __m128i zero() { return _mm_setzero_si128(); }
  static __m128i add(__m128i a, __m128i b) { return _mm_add_epi64(a, b); }
  static __m128i both(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
  static __m128i sad(__m128i v) { return pngenc::sad(v); }
  static uint32_t total(__m128i v) { return pngenc::total(v); }
  template <int K>
  static __m128i filter(__m128i x, __m128i a, __m128i b, __m128i c) {
    return filter16<K>(x, a, b, c);
  }
};

inline void score_sse2(const uint8_t* cur, const uint8_t* prior, size_t n,
                       size_t bpp, uint32_t s[5]) {
  score_vector<sse2_ops>(cur, prior, n, bpp, s);
}

inline void filter_sse2(int k, const uint8_t* cur, const uint8_t* prior,
                        size_t n, size_t bpp, uint8_t* out) {
  filter_vector<sse2_ops>(k, cur, prior, n, bpp, out);
}

} // namespace
} // namespace pngenc
