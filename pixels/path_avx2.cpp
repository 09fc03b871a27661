// The AVX2 path: eight words a step. This file alone is compiled with
// -mavx2, so it must not call anything inline from a header (such as
// opaque_word): an out-of-line copy built here could be the one the linker
// keeps for every caller, and run on a processor without AVX2. The scalar
// ends of each run are written out below for that reason.
#include <immintrin.h>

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

inline __m256i alpha_mask() {
  return _mm256_set1_epi32(static_cast<int>(alpha_bits));
}

// Byte 3 of each word (its alpha) into bytes 0 to 2; byte 3 is then set by
// the mask.
inline __m256i gray_shuffle() {
  return _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15,
                          15, 3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15,
                          15, 15);
}

inline __m256i gray8(__m256i v, __m256i shuffle, __m256i mask) {
  return _mm256_or_si256(_mm256_shuffle_epi8(v, shuffle), mask);
}

inline bool aligned32(const void* p) {
  return (reinterpret_cast<uintptr_t>(p) & 31) == 0;
}

// Words up to the first 32-byte boundary, at most n. That aligns the
// vector loop for any word-aligned buffer; loads and stores still take any
// address, since nothing stops a host handing over a buffer at an odd one.
inline size_t head_of(const void* p, size_t n) {
  const size_t h = ((32 - (reinterpret_cast<uintptr_t>(p) & 31)) & 31) / 4;
  return h < n ? h : n;
}

void opaque_run(uint32_t* p, size_t n) {
  for (size_t h = head_of(p, n); h; --h, --n, ++p)
    store(p, load(p) | alpha_bits);
  const __m256i mask = alpha_mask();
  __m256i* v = reinterpret_cast<__m256i*>(p);
  for (__m256i* end = v + n / 32 * 4; v != end; v += 4) {
    const __m256i a = _mm256_loadu_si256(v);
    const __m256i b = _mm256_loadu_si256(v + 1);
    const __m256i c = _mm256_loadu_si256(v + 2);
    const __m256i d = _mm256_loadu_si256(v + 3);
    _mm256_storeu_si256(v, _mm256_or_si256(a, mask));
    _mm256_storeu_si256(v + 1, _mm256_or_si256(b, mask));
    _mm256_storeu_si256(v + 2, _mm256_or_si256(c, mask));
    _mm256_storeu_si256(v + 3, _mm256_or_si256(d, mask));
  }
  for (__m256i* end = v + n % 32 / 8; v != end; ++v)
    _mm256_storeu_si256(v, _mm256_or_si256(_mm256_loadu_si256(v), mask));
  p = reinterpret_cast<uint32_t*>(v);
  for (uint32_t* end = p + n % 8; p != end; ++p)
    store(p, load(p) | alpha_bits);
}

void gray_run(uint32_t* p, size_t n) {
  for (size_t h = head_of(p, n); h; --h, --n, ++p)
    store(p, gray_of(load(p)));
  const __m256i mask = alpha_mask();
  const __m256i shuffle = gray_shuffle();
  __m256i* v = reinterpret_cast<__m256i*>(p);
  for (__m256i* end = v + n / 32 * 4; v != end; v += 4) {
    const __m256i a = _mm256_loadu_si256(v);
    const __m256i b = _mm256_loadu_si256(v + 1);
    const __m256i c = _mm256_loadu_si256(v + 2);
    const __m256i d = _mm256_loadu_si256(v + 3);
    _mm256_storeu_si256(v, gray8(a, shuffle, mask));
    _mm256_storeu_si256(v + 1, gray8(b, shuffle, mask));
    _mm256_storeu_si256(v + 2, gray8(c, shuffle, mask));
    _mm256_storeu_si256(v + 3, gray8(d, shuffle, mask));
  }
  for (__m256i* end = v + n % 32 / 8; v != end; ++v)
    _mm256_storeu_si256(v, gray8(_mm256_loadu_si256(v), shuffle, mask));
  p = reinterpret_cast<uint32_t*>(v);
  for (uint32_t* end = p + n % 8; p != end; ++p)
    store(p, gray_of(load(p)));
}

// Eight words of source from s to both halves; stores are unaligned unless
// Stream, which needs both halves on 32-byte boundaries.
template <bool Stream>
inline void expand8(const uint32_t* s, uint32_t* l, uint32_t* r,
                    __m256i shuffle, __m256i mask) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  const __m256i o = _mm256_or_si256(v, mask);
  const __m256i g = gray8(v, shuffle, mask);
  if (Stream) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(l), o);
    _mm256_stream_si256(reinterpret_cast<__m256i*>(r), g);
  } else {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(l), o);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(r), g);
  }
}

template <bool Stream>
void expand_body(const uint32_t* src, size_t n, uint32_t* left,
                 uint32_t* right) {
  const __m256i mask = alpha_mask();
  const __m256i shuffle = gray_shuffle();
  for (const uint32_t* end = src + n / 16 * 16; src != end;
       src += 16, left += 16, right += 16) {
    expand8<Stream>(src, left, right, shuffle, mask);
    expand8<Stream>(src + 8, left + 8, right + 8, shuffle, mask);
  }
  if (n & 8) {
    expand8<Stream>(src, left, right, shuffle, mask);
    src += 8, left += 8, right += 8;
  }
  for (const uint32_t* end = src + n % 8; src != end; ++src) {
    const uint32_t v = load(src);
    store(left++, v | alpha_bits);
    store(right++, gray_of(v));
  }
}

// Scalar words until the left half reaches a 32-byte boundary.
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
  // Streaming stores need both halves aligned; they are when the width is
  // a multiple of eight words, and otherwise this row is stored normally.
  if (aligned32(left) && aligned32(right))
    expand_body<true>(src, n, left, right);
  else
    expand_body<false>(src, n, left, right);
}

void stream_fence() { _mm_sfence(); }

} // namespace

extern const pixel_path avx2_path = {
    "avx2",     cpu_has_avx2,      opaque_run,  gray_run,
    expand_run, expand_stream_run, stream_fence};
