// The Windows writer over GDI+: the library started, a bitmap over the
// caller's pixels, the PNG encoder found by MIME type, and the file written
// through a temporary that replaces the target whole (windows/file.h); on
// any failure an existing file of that name stays as it was.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// gdiplus.h needs the full windows.h (COM streams, GUIDs) before it.
#include <gdiplus.h>

#include <climits>
#include <new>

#include "png/encoder_lookup.h"
#include "png/save_png.h"
#include "windows/file.h"

namespace {

// GDI+ writes the file into the name it is given.
struct gdiplus_save {
  Gdiplus::Bitmap* bitmap;
  const CLSID* encoder;
};

bool save_to(void* context, const WCHAR* name) {
  const auto* job = static_cast<const gdiplus_save*>(context);
  return job->bitmap->Save(name, job->encoder, nullptr) == Gdiplus::Ok;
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
  if (bitmap->GetLastStatus() != Gdiplus::Ok) {
    code = png_no_bitmap;
  } else if (find_png_encoder(&encoder) < 0) {
    code = png_no_encoder;
  } else {
    gdiplus_save job{bitmap, &encoder};
    if (!write_png_file(name, png_file_writer{save_to, &job}))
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
    found = first_png_encoder(list, count < fit ? count : fit);
    if (found >= 0)
      *clsid = list[found].Clsid;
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
