// The Windows writer over the project's own encoder: the same codes and
// the same file handling as the GDI+ writer (windows/file.h), the bytes
// from encoder/ instead of GDI+'s. Built with -DVOSTEL_WINDOWS_WRITER=encoder.
#include <climits>

#include "encoder/png_encoder.h"
#include "png/save_png.h"
#include "windows/file.h"

namespace {

struct encode_job {
  const uint32_t* pixels;
  int32_t width, height;
};

bool to_handle(void* context, const void* data, size_t size) {
  HANDLE file = static_cast<HANDLE>(context);
  const auto* bytes = static_cast<const BYTE*>(data);
  while (size > 0) {
    const DWORD part = size > 0x40000000 ? 0x40000000 : DWORD(size);
    DWORD wrote = 0;
    if (!WriteFile(file, bytes, part, &wrote, nullptr) || wrote == 0)
      return false;
    bytes += wrote;
    size -= wrote;
  }
  return true;
}

// Encodes into the file or device of that name, opened as it is.
bool encode_to(void* context, const WCHAR* name) {
  const auto* job = static_cast<const encode_job*>(context);
  HANDLE file = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  const pngenc::sink out{to_handle, file};
  const bool encoded = pngenc::encode(job->pixels, job->width, job->height,
                                      out) == pngenc::result::written;
  return CloseHandle(file) != 0 && encoded;
}

} // namespace

int save_png(const uint32_t* pixels, int32_t width, int32_t height,
             const char* name) {
  if (!pixels)
    return png_no_pixels;
  // As the GDI+ writer: the stride 4 x width must be an INT.
  if (width < 1 || height < 1 || width > INT_MAX / 4)
    return png_no_bitmap;
  encode_job job{pixels, width, height};
  return write_png_file(name, png_file_writer{encode_to, &job})
             ? png_written
             : png_not_written;
}
