// The SSE2 path: four words a step. This file alone is compiled with -msse2
// (baseline on x86-64, not on 32-bit x86), so it must not call anything
// inline from a header: see path_avx2.cpp.
#include <emmintrin.h>

#include <cstring>

#include "pixels/paths.h"

namespace {

const uint32_t alpha_bits = 0xFF000000u;

inline uint32_t gray_of(uint32_t v) {
  return alpha_bits | (v >> 24) * 0x010101u;
}

// Single words through memcpy, which is one move here and is defined at any
// address.
inline uint32_t load(const uint32_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(uint32_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

inline __m128i alpha_mask() {
  return _mm_set1_epi32(static_cast<int>(alpha_bits));
}

// SSE2 has neither a byte shuffle nor a 32-bit multiply. The upper half of
// each word (alpha, red) is copied to the lower half and shifted down to
// the alpha alone; a 16-bit multiply then makes the lower half two alpha
// bytes, and the mask sets the top byte.
inline __m128i gray4(__m128i v, __m128i mask, __m128i ones) {
  const __m128i hi = _mm_shufflehi_epi16(
      _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
  return _mm_or_si128(_mm_mullo_epi16(_mm_srli_epi16(hi, 8), ones), mask);
}

inline __m128i byte_ones() { return _mm_set1_epi32(0x00010101); }

inline bool aligned16(const void* p) {
  return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

// Words up to the first 16-byte boundary, at most n. That aligns the
// vector loop for any word-aligned buffer; loads and stores still take any
// address, since nothing stops a host handing over a buffer at an odd one.
inline size_t head_of(const void* p, size_t n) {
  const size_t h = ((16 - (reinterpret_cast<uintptr_t>(p) & 15)) & 15) / 4;
  return h < n ? h : n;
}

void opaque_run(uint32_t* p, size_t n) {
  for (size_t h = head_of(p, n); h; --h, --n, ++p)
    store(p, load(p) | alpha_bits);
  const __m128i mask = alpha_mask();
  __m128i* v = reinterpret_cast<__m128i*>(p);
  for (__m128i* end = v + n / 16 * 4; v != end; v += 4) {
    const __m128i a = _mm_loadu_si128(v);
    const __m128i b = _mm_loadu_si128(v + 1);
    const __m128i c = _mm_loadu_si128(v + 2);
    const __m128i d = _mm_loadu_si128(v + 3);
    _mm_storeu_si128(v, _mm_or_si128(a, mask));
    _mm_storeu_si128(v + 1, _mm_or_si128(b, mask));
    _mm_storeu_si128(v + 2, _mm_or_si128(c, mask));
    _mm_storeu_si128(v + 3, _mm_or_si128(d, mask));
  }
  for (__m128i* end = v + n % 16 / 4; v != end; ++v)
    _mm_storeu_si128(v, _mm_or_si128(_mm_loadu_si128(v), mask));
  p = reinterpret_cast<uint32_t*>(v);
  for (uint32_t* end = p + n % 4; p != end; ++p)
    store(p, load(p) | alpha_bits);
}

void gray_run(uint32_t* p, size_t n) {
  for (size_t h = head_of(p, n); h; --h, --n, ++p)
    store(p, gray_of(load(p)));
  const __m128i mask = alpha_mask();
  const __m128i ones = byte_ones();
  __m128i* v = reinterpret_cast<__m128i*>(p);
  for (__m128i* end = v + n / 16 * 4; v != end; v += 4) {
    const __m128i a = _mm_loadu_si128(v);
    const __m128i b = _mm_loadu_si128(v + 1);
    const __m128i c = _mm_loadu_si128(v + 2);
    const __m128i d = _mm_loadu_si128(v + 3);
    _mm_storeu_si128(v, gray4(a, mask, ones));
    _mm_storeu_si128(v + 1, gray4(b, mask, ones));
    _mm_storeu_si128(v + 2, gray4(c, mask, ones));
    _mm_storeu_si128(v + 3, gray4(d, mask, ones));
  }
  for (__m128i* end = v + n % 16 / 4; v != end; ++v)
    _mm_storeu_si128(v, gray4(_mm_loadu_si128(v), mask, ones));
  p = reinterpret_cast<uint32_t*>(v);
  for (uint32_t* end = p + n % 4; p != end; ++p)
    store(p, gray_of(load(p)));
}

// Four words of source from s to both halves; stores are unaligned unless
// Stream, which needs both halves on 16-byte boundaries.
template <bool Stream>
inline void expand4(const uint32_t* s, uint32_t* l, uint32_t* r, __m128i mask,
                    __m128i ones) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i o = _mm_or_si128(v, mask);
  const __m128i g = gray4(v, mask, ones);
  if (Stream) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(l), o);
    _mm_stream_si128(reinterpret_cast<__m128i*>(r), g);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(l), o);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r), g);
  }
}

template <bool Stream>
void expand_body(const uint32_t* src, size_t n, uint32_t* left,
                 uint32_t* right) {
  const __m128i mask = alpha_mask();
  const __m128i ones = byte_ones();
  for (const uint32_t* end = src + n / 16 * 16; src != end;
       src += 16, left += 16, right += 16) {
    expand4<Stream>(src, left, right, mask, ones);
    expand4<Stream>(src + 4, left + 4, right + 4, mask, ones);
    expand4<Stream>(src + 8, left + 8, right + 8, mask, ones);
    expand4<Stream>(src + 12, left + 12, right + 12, mask, ones);
  }
  for (const uint32_t* end = src + n % 16 / 4 * 4; src != end;
       src += 4, left += 4, right += 4)
    expand4<Stream>(src, left, right, mask, ones);
  for (const uint32_t* end = src + n % 4; src != end; ++src) {
    const uint32_t v = load(src);
    store(left++, v | alpha_bits);
    store(right++, gray_of(v));
  }
}

// Scalar words until the left half reaches a 16-byte boundary.
inline size_t expand_head(const uint32_t*& src, size_t n, uint32_t*& left,
                          uint32_t*& right) {
  for (size_t h = head_of(left, n); h; --h, --n) {
    const uint32_t v = load(src++);
    store(left++, v | alpha_bits);
    store(right++, gray_of(v));
  }
  return n;
}

void expand_run(const uint32_t* src, size_t n, uint32_t* left,
                uint32_t* right) {
  n = expand_head(src, n, left, right);
  expand_body<false>(src, n, left, right);
}

void expand_stream_run(const uint32_t* src, size_t n, uint32_t* left,
                       uint32_t* right) {
  n = expand_head(src, n, left, right);
  // Both halves are aligned when the width is a multiple of four words;
  // otherwise this row is stored normally.
  if (aligned16(left) && aligned16(right))
    expand_body<true>(src, n, left, right);
  else
    expand_body<false>(src, n, left, right);
}

void stream_fence() { _mm_sfence(); }

} // namespace

extern const pixel_path sse2_path = {
    "sse2",     cpu_has_sse2,      opaque_run,  gray_run,
    expand_run, expand_stream_run, stream_fence};
