// The row work one byte or word at a time: the portable path, and the
// tails of the vector ones. Included by each path's file; internal linkage
// only (an unnamed namespace, no library templates), so the copy built with
// a vector flag is never the one another file calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pngenc {
namespace {

inline uint32_t word_at(const uint8_t* p) {
  uint32_t w;
  __builtin_memcpy(&w, p, 4);
  return w;
}

inline bool all_opaque_portable(const uint8_t* words, size_t n) {
  uint32_t all = 0xFF000000u;
  for (size_t x = 0; x < n; ++x)
    all &= word_at(words + 4 * x);
  return (all & 0xFF000000u) == 0xFF000000u;
}

// Repeats among words [from, n), each against the one before.
inline size_t repeats_portable(const uint8_t* words, size_t from, size_t n) {
  size_t run = 0;
  for (size_t x = from < 1 ? 1 : from; x < n; ++x)
    run += word_at(words + 4 * x) == word_at(words + 4 * x - 4);
  return run;
}

inline void to_rgba_portable(const uint8_t* src, size_t n, uint8_t* out) {
  for (size_t x = 0; x < n; ++x) {
    out[4 * x] = src[4 * x + 2];
    out[4 * x + 1] = src[4 * x + 1];
    out[4 * x + 2] = src[4 * x];
    out[4 * x + 3] = src[4 * x + 3];
  }
}

inline void to_rgb_portable(const uint8_t* src, size_t n, uint8_t* out) {
  for (size_t x = 0; x < n; ++x) {
    out[3 * x] = src[4 * x + 2];
    out[3 * x + 1] = src[4 * x + 1];
    out[3 * x + 2] = src[4 * x];
  }
}

inline uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = int(a) + int(b) - int(c);
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc)
    return a;
  return pb <= pc ? b : c;
}

// The magnitude of a filtered byte taken as signed: the smaller the sum over
// a row, the better the row tends to compress (libpng's heuristic).
inline uint32_t magnitude(uint8_t v) { return v < 128 ? v : 256u - v; }

// Filter k's byte i of a row; a, b, c are the left, upper and upper-left
// bytes (0 outside the image).
inline uint8_t filtered(int k, uint8_t x, uint8_t a, uint8_t b, uint8_t c) {
  switch (k) {
  case 1:
    return uint8_t(x - a);
  case 2:
    return uint8_t(x - b);
  case 3:
    return uint8_t(x - ((unsigned(a) + b) >> 1));
  case 4:
    return uint8_t(x - paeth(a, b, c));
  default:
    return x;
  }
}

// Scores added for bytes [from, n) into s[0..4].
inline void score_portable(const uint8_t* cur, const uint8_t* prior,
                           size_t from, size_t n, size_t bpp, uint32_t s[5]) {
  for (size_t i = from; i < n; ++i) {
    const uint8_t a = i >= bpp ? cur[i - bpp] : 0;
    const uint8_t c = i >= bpp ? prior[i - bpp] : 0;
    for (int k = 0; k < 5; ++k)
      s[k] += magnitude(filtered(k, cur[i], a, prior[i], c));
  }
}

inline void filter_portable(int k, const uint8_t* cur, const uint8_t* prior,
                            size_t from, size_t n, size_t bpp, uint8_t* out) {
  for (size_t i = from; i < n; ++i) {
    const uint8_t a = i >= bpp ? cur[i - bpp] : 0;
    const uint8_t c = i >= bpp ? prior[i - bpp] : 0;
    out[i] = filtered(k, cur[i], a, prior[i], c);
  }
}

} // namespace
} // namespace pngenc
