#include "platform/posix/png_encode.h"

#include <cstdlib>
#include <cstring>
#include <libdeflate.h>

using Gdiplus::Status;

namespace {

// libdeflate's level: see the benchmark's notes on time against size.
constexpr int deflate_level = 6;

uint32_t load_word(const BYTE* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

bool every_pixel_opaque(const Gdiplus::GpImage& image) {
  for (INT y = 0; y < image.height; ++y) {
    const BYTE* row = image.scan0 + size_t(y) * size_t(image.stride);
    uint32_t all = 0xFF000000u;
    for (INT x = 0; x < image.width; ++x)
      all &= load_word(row + 4 * size_t(x));
    if (all != 0xFF000000u)
      return false;
  }
  return true;
}

// One row of words 0xAARRGGBB (bytes B, G, R, A) in PNG order.
void convert_row(const BYTE* src, size_t width, bool rgb, uint8_t* out) {
  if (rgb) {
    for (size_t x = 0; x < width; ++x) {
      out[3 * x] = src[4 * x + 2];
      out[3 * x + 1] = src[4 * x + 1];
      out[3 * x + 2] = src[4 * x];
    }
  } else {
    for (size_t x = 0; x < width; ++x) {
      const uint32_t w = load_word(src + 4 * x);
      const uint32_t v =
          (w & 0xFF00FF00u) | ((w & 0xFFu) << 16) | ((w >> 16) & 0xFFu);
      std::memcpy(out + 4 * x, &v, 4);
    }
  }
}

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = int(a) + int(b) - int(c);
  const int pa = std::abs(p - int(a));
  const int pb = std::abs(p - int(b));
  const int pc = std::abs(p - int(c));
  if (pa <= pb && pa <= pc)
    return a;
  return pb <= pc ? b : c;
}

// The sum of the filtered bytes taken as signed magnitudes: the smaller, the
// better the row tends to compress.
uint32_t score(const uint8_t* v, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = v[i];
    s += b < 128 ? b : 256u - b;
  }
  return s;
}

// Filters 1 to 4 of one row into f[1..4]; bpp bytes per pixel, prior the row
// above (all zero for the first).
void filter_row(const uint8_t* cur, const uint8_t* prior, size_t n, size_t bpp,
                uint8_t* const f[5]) {
  for (size_t i = 0; i < bpp; ++i) {
    f[1][i] = cur[i];
    f[2][i] = uint8_t(cur[i] - prior[i]);
    f[3][i] = uint8_t(cur[i] - (prior[i] >> 1));
    f[4][i] = uint8_t(cur[i] - prior[i]);
  }
  for (size_t i = bpp; i < n; ++i) {
    const uint8_t a = cur[i - bpp], b = prior[i], c = prior[i - bpp];
    f[1][i] = uint8_t(cur[i] - a);
    f[2][i] = uint8_t(cur[i] - b);
    f[3][i] = uint8_t(cur[i] - ((unsigned(a) + b) >> 1));
    f[4][i] = uint8_t(cur[i] - paeth(a, b, c));
  }
}

bool mul_size(size_t a, size_t b, size_t* r) {
  return !__builtin_mul_overflow(a, b, r);
}

} // namespace

namespace standin {

Status encode_png(const Gdiplus::GpImage& image, png_image* png) {
  *png = png_image{};
  if (image.width < 1 || image.height < 1 || !image.scan0)
    return Gdiplus::InvalidParameter;
  const bool rgb = every_pixel_opaque(image);
  const size_t width = size_t(image.width);
  const size_t bpp = rgb ? 3 : 4;
  const size_t row = bpp * width;
  size_t total;
  if (!mul_size(row + 1, size_t(image.height), &total))
    return Gdiplus::OutOfMemory;

  // Row scratch: the current and prior converted rows and four filtered
  // candidates.
  uint8_t* scratch = static_cast<uint8_t*>(std::calloc(6, row));
  uint8_t* filtered = static_cast<uint8_t*>(std::malloc(total));
  libdeflate_compressor* compressor =
      libdeflate_alloc_compressor(deflate_level);
  Status s = Gdiplus::OutOfMemory;
  if (scratch && filtered && compressor) {
    uint8_t* cur = scratch;
    uint8_t* prior = scratch + row;
    uint8_t* const f[5] = {nullptr, scratch + 2 * row, scratch + 3 * row,
                           scratch + 4 * row, scratch + 5 * row};
    uint8_t* out = filtered;
    for (INT y = 0; y < image.height; ++y) {
      convert_row(image.scan0 + size_t(y) * size_t(image.stride), width, rgb,
                  cur);
      filter_row(cur, prior, row, bpp, f);
      int best = 0;
      uint32_t best_score = score(cur, row);
      for (int k = 1; k < 5; ++k) {
        const uint32_t sk = score(f[k], row);
        if (sk < best_score) {
          best_score = sk;
          best = k;
        }
      }
      *out++ = uint8_t(best);
      std::memcpy(out, best ? f[best] : cur, row);
      out += row;
      uint8_t* t = prior;
      prior = cur;
      cur = t;
    }
    const size_t bound = libdeflate_zlib_compress_bound(compressor, total);
    // Pages of the output buffer that compression never reaches are never
    // touched, so the bound costs no memory.
    png->zlib = static_cast<uint8_t*>(std::malloc(bound));
    if (png->zlib) {
      png->zlib_size = libdeflate_zlib_compress(compressor, filtered, total,
                                                png->zlib, bound);
      if (png->zlib_size > 0) {
        png->width = image.width;
        png->height = image.height;
        png->rgb = rgb;
        s = Gdiplus::Ok;
      } else {
        s = Gdiplus::GenericError;
      }
    }
  }
  if (compressor)
    libdeflate_free_compressor(compressor);
  std::free(filtered);
  std::free(scratch);
  if (s != Gdiplus::Ok)
    release_png(png);
  return s;
}

void release_png(png_image* png) {
  std::free(png->zlib);
  *png = png_image{};
}

} // namespace standin
