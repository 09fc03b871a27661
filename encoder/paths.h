// The encoder's work per byte outside the compressor's search: the scans
// that pick the colour type and the filter, conversion to PNG byte order,
// the five PNG filters, and the two checksums. One implementation per
// instruction set, each in its own file built with only that set's flag
// (vostel_isa_sources), and the portable one that is always there; the
// encoder takes the last path of `paths` the processor runs. Every path
// gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/features.h"
#include "encoder/png_encoder.h"

namespace pngenc {

struct path {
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
  // CRC-32 (start 0) and Adler-32 (start 1) continued over n bytes.
  uint32_t (*crc32)(uint32_t crc, const uint8_t* data, size_t n);
  uint32_t (*adler32)(uint32_t sum, const uint8_t* data, size_t n);
};

extern const path portable_path;
#if defined(VOSTEL_HAVE_SSE2)
extern const path sse2_path;
#endif
#if defined(VOSTEL_HAVE_SSSE3)
extern const path ssse3_path;
#endif
#if defined(VOSTEL_HAVE_SSSE3) && defined(VOSTEL_HAVE_PCLMUL)
extern const path pclmul_path;
uint32_t crc32_pclmul(uint32_t crc, const uint8_t* data, size_t n);
#endif
#if defined(VOSTEL_HAVE_SSSE3) && defined(VOSTEL_HAVE_PCLMUL) &&               \
    defined(VOSTEL_HAVE_AVX2)
extern const path avx2_path;
#endif

// Every path built in, portable first, then in rising order of preference.
extern const path* const paths[];
extern const size_t path_total;

// The last of `paths` this processor runs.
const path& best_path();

// encode (png_encoder.h) on the given path, which the processor must run.
result encode_with(const path& with, const uint32_t* pixels, int32_t width,
                   int32_t height, const sink& out);

} // namespace pngenc
