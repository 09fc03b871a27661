// The encoders this library has: PNG alone.
#include "platform/posix/standin.h"

namespace standin {

namespace {

// GdipGetImageEncoders copies all four strings up to their terminators, so none may be null.
const encoder encoders[] = {
    {{0x6b8f2d41,
      0x3c77,
      0x4e0a,
      {0x9d, 0x52, 0x1f, 0xa4, 0x07, 0xc3, 0x88, 0x5e}},
     {0x6b8f2d42,
      0x3c77,
      0x4e0a,
      {0x9d, 0x52, 0x1f, 0xa4, 0x07, 0xc3, 0x88, 0x5e}},
     u"PNG encoder",
     u"PNG",
     u"*.PNG",
     u"image/png",
     save_png_file},
};

} // namespace

// Returns static storage that callers must not free; count must not be null.
const encoder* installed_encoders(UINT* count) {
  *count = sizeof encoders / sizeof encoders[0];
  return encoders;
}

} // namespace standin
