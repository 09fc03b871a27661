// The encoder's row work (what each pixel row costs before deflate): the
// scans that pick the colour type and the filter, conversion to PNG byte
// order, and the five PNG filters. One implementation per instruction set,
// each in its own file compiled with only that set's flag (rows_sse2.cpp
// with -msse2, rows_ssse3.cpp with -mssse3), and a portable one that is
// always there; the encoder picks the best one the processor has on every
// call. Every path gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/features.h"

namespace pngenc {

struct row_path {
  const char* name;
  uint32_t needs; // cpu::feature bits the path runs on
  // Whether every one of n words 0xAARRGGBB has alpha 255.
  bool (*all_opaque)(const uint8_t* words, size_t n);
  // How many of n words equal their left neighbour.
  size_t (*repeats)(const uint8_t* words, size_t n);
  // n words to PNG order: R, G, B, A, or R, G, B.
  void (*to_rgba)(const uint8_t* words, size_t n, uint8_t* out);
  void (*to_rgb)(const uint8_t* words, size_t n, uint8_t* out);
  // A converted row of n bytes, bpp per pixel, under prior (the row above,
  // all zero for the first): the sum of magnitudes of each filter's output
  // into score[0..4], or filter k's output into out.
  void (*score)(const uint8_t* cur, const uint8_t* prior, size_t n, size_t bpp,
                uint32_t score[5]);
  void (*filter)(int k, const uint8_t* cur, const uint8_t* prior, size_t n,
                 size_t bpp, uint8_t* out);
};

extern const row_path portable_rows;
#if defined(VOSTEL_HAVE_SSE2)
extern const row_path sse2_rows;
#endif
#if defined(VOSTEL_HAVE_SSSE3)
extern const row_path ssse3_rows;
#endif

} // namespace pngenc
