// Inside the POSIX image library: the image behind a bitmap, the encoder
// list, and the PNG encoder. The start-up calls and the encoder list live in
// files of their own so a test program can link its own versions of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/posix/gdiplus.h"

namespace Gdiplus {

// The caller's scan lines, borrowed: nothing is copied.
struct GpImage {
  INT width;
  INT height;
  INT stride;
  PixelFormat format;
  const BYTE* scan0;
};
struct GpBitmap : GpImage {};

} // namespace Gdiplus

namespace standin {

// Writes the image to path (UTF-8) in the encoder's format.
typedef Gdiplus::Status (*save_fn)(const Gdiplus::GpImage& image,
                                   const char* path);

struct encoder {
  CLSID clsid;
  GUID format;
  const WCHAR* codec_name;
  const WCHAR* format_description;
  const WCHAR* extensions;
  const WCHAR* mime_type;
  save_fn save;
};

// The installed encoders, in the order the encoder list reports them.
const encoder* installed_encoders(UINT* count);

// The PNG encoder: 8-bit straight alpha, or 8-bit RGB when every pixel is
// opaque; the file appears whole under its name or not at all.
Gdiplus::Status save_png_file(const Gdiplus::GpImage& image, const char* path);

} // namespace standin
