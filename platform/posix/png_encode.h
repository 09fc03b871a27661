// Encoding an image to a PNG's zlib stream, apart from writing the file so
// the benchmark can time the two separately.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/posix/standin.h"

namespace standin {

struct png_image {
  INT width = 0;
  INT height = 0;
  bool rgb = false;        // colour type 2 (every pixel opaque), else 6
  uint8_t* zlib = nullptr; // the IDAT stream, from malloc
  size_t zlib_size = 0;
};

Gdiplus::Status encode_png(const Gdiplus::GpImage& image, png_image* png);
void release_png(png_image* png);

// At a given libdeflate level (negative: chosen from the content, as
// encode_png does), for measurements.
Gdiplus::Status encode_png_at(const Gdiplus::GpImage& image, png_image* png,
                              int level);

} // namespace standin
