#include "png/writer.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <new>

namespace {

constexpr UINT shift_jis_code_page = 932;

// Compared unit by unit against the wide MIME type, whatever the width of
// the platform's WCHAR.
const char png_mime_type[] = "image/png";

bool is_png_mime_type(const WCHAR* mime) {
  if (!mime)
    return false;
  for (size_t i = 0;; ++i) {
    const WCHAR want = WCHAR(static_cast<unsigned char>(png_mime_type[i]));
    if (mime[i] != want)
      return false;
    if (want == 0)
      return true;
  }
}

// With the library started: bitmap, encoder, name, save.
int save_started(const uint32_t* pixels, int32_t width, int32_t height,
                 const char* name) {
  // The stride 4 x width must be an INT.
  if (width < 1 || height < 1 || width > INT_MAX / 4)
    return png_no_bitmap;
  void* memory = Gdiplus::DllExports::GdipAlloc(sizeof(Gdiplus::Bitmap));
  if (!memory)
    return png_no_bitmap;
  // The library reads the scan lines during the save and never writes them.
  BYTE* scan0 = reinterpret_cast<BYTE*>(const_cast<uint32_t*>(pixels));
  Gdiplus::Bitmap* bitmap = ::new (memory)
      Gdiplus::Bitmap(width, height, 4 * width, PixelFormat32bppARGB, scan0);

  int code = png_written;
  CLSID encoder;
  WCHAR wide[png_wide_name_units];
  if (bitmap->GetLastStatus() != Gdiplus::Ok) {
    code = png_no_bitmap;
  } else if (find_png_encoder(&encoder) < 0) {
    code = png_no_encoder;
  } else {
    const int units = MultiByteToWideChar(shift_jis_code_page, 0, name, -1,
                                          wide, png_wide_name_units);
    // A name that does not convert, or does not fit with its terminator,
    // is never handed on.
    if (units < 1 || units > png_wide_name_units || wide[units - 1] != 0 ||
        bitmap->Save(wide, &encoder, nullptr) != Gdiplus::Ok)
      code = png_not_written;
  }
  // Disposes of the image, then returns the object to GdipFree.
  delete bitmap;
  return code;
}

} // namespace

int find_png_encoder(CLSID* clsid) {
  UINT count = 0;
  UINT bytes = 0;
  Gdiplus::GetImageEncodersSize(&count, &bytes);
  if (bytes == 0)
    return -1;
  void* block = Gdiplus::DllExports::GdipAlloc(bytes);
  if (!block)
    return -1;
  auto* list = static_cast<Gdiplus::ImageCodecInfo*>(block);
  int found = -1;
  // Records are read only from a list that was filled, and only as many as
  // the block holds.
  if (Gdiplus::GetImageEncoders(count, bytes, list) == Gdiplus::Ok) {
    const UINT fit = UINT(bytes / sizeof(Gdiplus::ImageCodecInfo));
    for (UINT i = 0; i < count && i < fit && i <= UINT(INT_MAX); ++i) {
      if (is_png_mime_type(list[i].MimeType)) {
        *clsid = list[i].Clsid;
        found = int(i);
        break;
      }
    }
  }
  Gdiplus::DllExports::GdipFree(block);
  return found;
}

int save_png(const uint32_t* pixels, int32_t width, int32_t height,
             const char* name) {
  if (!pixels)
    return png_no_pixels;
  if (!name)
    return png_not_written;
  const Gdiplus::GdiplusStartupInput input; // version 1, nothing suppressed
  ULONG_PTR token = 0;
  // Without a start-up there is no token to shut down with.
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok)
    return png_no_bitmap;
  const int code = save_started(pixels, width, height, name);
  Gdiplus::GdiplusShutdown(token);
  return code;
}

void format_trace(char* line, size_t size, const void* pixels, int32_t width,
                  int32_t height, const char* name) {
  if (size == 0)
    return;
  const int n = std::snprintf(line, size, "vostel:%08" PRIxPTR ",%d,%d,%s",
                              reinterpret_cast<uintptr_t>(pixels), int(width),
                              int(height), name ? name : "");
  if (n < 0)
    line[0] = '\0';
}
