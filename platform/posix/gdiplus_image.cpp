// Bitmaps over the caller's memory, the encoder list and saving to a file.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/posix/standin.h"

namespace Gdiplus {
namespace DllExports {

namespace {

size_t units_with_nul(const WCHAR* s) {
  size_t n = 0;
  while (s[n])
    ++n;
  return n + 1;
}

// The UTF-8 form of a NUL-terminated UTF-16 name in memory from malloc, or
// null when it cannot be allocated. Unpaired surrogates become U+FFFD.
char* utf8_name(const WCHAR* w) {
  const size_t units = units_with_nul(w);
  // At most 3 bytes per unit: a pair of units takes 4.
  char* out = static_cast<char*>(std::malloc(3 * units));
  if (!out)
    return nullptr;
  char* o = out;
  for (size_t i = 0; i + 1 < units; ++i) {
    uint32_t c = w[i];
    if (c >= 0xD800 && c < 0xDC00 && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      *o++ = char(c);
    } else if (c < 0x800) {
      *o++ = char(0xC0 | (c >> 6));
      *o++ = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *o++ = char(0xE0 | (c >> 12));
      *o++ = char(0x80 | ((c >> 6) & 0x3F));
      *o++ = char(0x80 | (c & 0x3F));
    } else {
      *o++ = char(0xF0 | (c >> 18));
      *o++ = char(0x80 | ((c >> 12) & 0x3F));
      *o++ = char(0x80 | ((c >> 6) & 0x3F));
      *o++ = char(0x80 | (c & 0x3F));
    }
  }
  *o = '\0';
  return out;
}

// Bytes the list of count encoders takes: the records, then their strings.
size_t list_bytes(const standin::encoder* list, UINT count) {
  size_t bytes = count * sizeof(ImageCodecInfo);
  for (UINT i = 0; i < count; ++i) {
    const WCHAR* const s[] = {list[i].codec_name, list[i].format_description,
                              list[i].extensions, list[i].mime_type};
    for (const WCHAR* one : s)
      bytes += units_with_nul(one) * sizeof(WCHAR);
  }
  return bytes;
}

} // namespace

// The scan lines are not const in the platform's signature.
Status GdipCreateBitmapFromScan0(
    INT width, INT height, INT stride, PixelFormat format,
    BYTE* scan0, // NOLINT(readability-non-const-parameter)
    GpBitmap** bitmap) {
  if (!bitmap)
    return InvalidParameter;
  *bitmap = nullptr;
  // Only the one format the module uses, over memory the caller gives.
  if (width < 1 || height < 1 || format != PixelFormat32bppARGB || !scan0 ||
      width > INT_MAX / 4 || stride < 4 * width)
    return InvalidParameter;
  GpBitmap* b = new (std::nothrow) GpBitmap;
  if (!b)
    return OutOfMemory;
  b->width = width;
  b->height = height;
  b->stride = stride;
  b->format = format;
  b->scan0 = scan0;
  *bitmap = b;
  return Ok;
}

Status GdipDisposeImage(GpImage* image) {
  if (!image)
    return InvalidParameter;
  delete static_cast<GpBitmap*>(image);
  return Ok;
}

Status GdipGetImageEncodersSize(UINT* count, UINT* size) {
  if (!count || !size)
    return InvalidParameter;
  UINT n;
  const standin::encoder* list = standin::installed_encoders(&n);
  *count = n;
  *size = UINT(list_bytes(list, n));
  return Ok;
}

Status GdipGetImageEncoders(UINT count, UINT size, ImageCodecInfo* encoders) {
  UINT n;
  const standin::encoder* list = standin::installed_encoders(&n);
  if (!encoders || count != n || size != list_bytes(list, n))
    return GenericError;
  char* strings = reinterpret_cast<char*>(encoders + n);
  auto place = [&strings](const WCHAR* s) {
    const size_t bytes = units_with_nul(s) * sizeof(WCHAR);
    std::memcpy(strings, s, bytes);
    const WCHAR* copy = reinterpret_cast<const WCHAR*>(strings);
    strings += bytes;
    return copy;
  };
  for (UINT i = 0; i < n; ++i) {
    ImageCodecInfo& r = encoders[i];
    std::memset(&r, 0, sizeof r);
    r.Clsid = list[i].clsid;
    r.FormatID = list[i].format;
    r.CodecName = place(list[i].codec_name);
    r.FormatDescription = place(list[i].format_description);
    r.FilenameExtension = place(list[i].extensions);
    r.MimeType = place(list[i].mime_type);
    r.Flags = 0x1 | 0x4 | 0x8; // encoder, supports bitmaps, built in
    r.Version = 1;
  }
  return Ok;
}

Status GdipSaveImageToFile(GpImage* image, const WCHAR* filename,
                           const CLSID* encoder, const EncoderParameters*) {
  if (!image || !filename || !encoder)
    return InvalidParameter;
  UINT n;
  const standin::encoder* list = standin::installed_encoders(&n);
  const standin::encoder* e = nullptr;
  for (UINT i = 0; i < n && !e; ++i)
    if (std::memcmp(&list[i].clsid, encoder, sizeof *encoder) == 0)
      e = &list[i];
  if (!e)
    return FileNotFound;
  char* path = utf8_name(filename);
  if (!path)
    return OutOfMemory;
  const Status s = e->save(*image, path);
  std::free(path);
  return s;
}

} // namespace DllExports
} // namespace Gdiplus
