// The Windows writer: GDI+ encodes into a temporary file beside the target,
// which then replaces the target whole; on any failure the temporary goes
// and an existing file of that name stays as it was.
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

namespace {

constexpr UINT shift_jis_code_page = 932;

// The temporary is named in the target's folder, never longer than the
// target's last part, so any name short enough for the file system leaves
// room for its temporary: "~v", 3 to 8 hex digits and ".tmp" in place of a
// part of 9 units or more, "~" and hex digits in place of a shorter one.
constexpr int temp_tries = 64;

// Writes the temporary's last part, with its terminator, for a target part
// of size units (1 or more), its digits from value.
void temp_leaf(WCHAR* leaf, int size, DWORD value) {
  static const WCHAR hex[] = L"0123456789abcdef";
  static const WCHAR suffix[] = L".tmp";
  leaf[0] = L'~';
  if (size < 9) {
    for (int i = 1; i < size; ++i, value >>= 4)
      leaf[i] = hex[value & 15];
    leaf[size] = 0;
    return;
  }
  const int digits = size - 6 > 8 ? 8 : size - 6;
  leaf[1] = L'v';
  for (int i = 0; i < digits; ++i, value >>= 4)
    leaf[2 + i] = hex[value & 15];
  for (int i = 0; i < 5; ++i)
    leaf[2 + digits + i] = suffix[i];
}

// Whether two last parts are the same name, letter case aside (the
// temporary's is ASCII).
bool same_leaf(const WCHAR* a, const WCHAR* b) {
  for (;; ++a, ++b) {
    const WCHAR x = *a >= L'A' && *a <= L'Z' ? WCHAR(*a + 32) : *a;
    const WCHAR y = *b >= L'A' && *b <= L'Z' ? WCHAR(*b + 32) : *b;
    if (x != y)
      return false;
    if (x == 0)
      return true;
  }
}

// Creates a new empty file for the temporary of target (length units) and
// puts its name in temp (at least length + 1 units); false when none could
// be made, or the name has no last part.
bool make_temp(const WCHAR* target, int length, WCHAR* temp) {
  int folder = length;
  while (folder > 0 && target[folder - 1] != L'\\' &&
         target[folder - 1] != L'/' && !(folder == 2 && target[1] == L':'))
    --folder;
  if (folder == length)
    return false;
  for (int i = 0; i < folder; ++i)
    temp[i] = target[i];
  // No two running threads, in any process, share an identifier, so
  // concurrent saves start on different names; a name left taken (by a
  // save that was killed) only costs a try.
  const DWORD start = GetCurrentThreadId() * 2654435761u;
  for (DWORD n = 0; n < temp_tries; ++n) {
    temp_leaf(temp + folder, length - folder, start + n * 0x9E3779B9u);
    if (same_leaf(temp + folder, target + folder))
      continue;
    HANDLE file = CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return true;
    }
    // Only a name taken already is worth another try.
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
      return false;
  }
  return false;
}

// The temporary's bytes reach the disk before its name replaces the
// target's.
bool flush(const WCHAR* name) {
  HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  const bool flushed = FlushFileBuffers(file) != 0;
  return CloseHandle(file) != 0 && flushed;
}

// The temporary takes the target's place: over an existing file with
// ReplaceFileW, which keeps that file's attributes and security, else
// moved to the name, written through. A folder is never replaced.
bool replace(const WCHAR* target, const WCHAR* temp) {
  const DWORD attributes = GetFileAttributesW(target);
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return GetLastError() == ERROR_FILE_NOT_FOUND &&
           MoveFileExW(temp, target,
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    return false;
  if (ReplaceFileW(target, temp, nullptr, 0, nullptr, nullptr))
    return true;
  // The call can fail after the old file has gone; the temporary, then the
  // only copy left, takes its name rather than being deleted with it.
  const DWORD error = GetLastError();
  return (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
          error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) &&
         GetFileAttributesW(target) == INVALID_FILE_ATTRIBUTES &&
         GetLastError() == ERROR_FILE_NOT_FOUND &&
         MoveFileExW(temp, target,
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

// Saves through a temporary beside the target, which starts 2 units into
// buffer and is length units long; false, with the temporary gone and the
// target as it was, on any failure.
bool save_replacing(Gdiplus::Bitmap* bitmap, const CLSID* encoder,
                    WCHAR* buffer, int length) {
  WCHAR* target = buffer + 2;
  // A name of the \\?\ form is passed on as given. In others, slashes
  // become backslashes, as the file calls read them anyway, and a name with
  // no folder (or only a drive) gets ".\\" for the current one: Wine's
  // ReplaceFileW takes neither slashes nor a name without a folder.
  const bool verbatim = length >= 4 && target[0] == L'\\' &&
                        target[1] == L'\\' && target[2] == L'?' &&
                        target[3] == L'\\';
  bool folder = verbatim;
  for (int i = 0; i < length && !verbatim; ++i) {
    if (target[i] == L'/')
      target[i] = L'\\';
    folder = folder || target[i] == L'\\';
  }
  if (!folder) {
    const bool drive = length >= 2 && target[1] == L':';
    buffer[0] = drive ? target[0] : L'.';
    buffer[1] = drive ? target[1] : L'\\';
    if (drive) {
      target[0] = L'.';
      target[1] = L'\\';
    }
    target = buffer;
    length += 2;
  }
  WCHAR temp[png_wide_name_units + 2];
  if (!make_temp(target, length, temp))
    return false;
  if (bitmap->Save(temp, encoder, nullptr) == Gdiplus::Ok && flush(temp) &&
      replace(target, temp))
    return true;
  DeleteFileW(temp);
  return false;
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
  // Two units before the name for a folder it may need.
  WCHAR buffer[png_wide_name_units + 2];
  WCHAR* wide = buffer + 2;
  if (bitmap->GetLastStatus() != Gdiplus::Ok) {
    code = png_no_bitmap;
  } else if (find_png_encoder(&encoder) < 0) {
    code = png_no_encoder;
  } else {
    const int units = MultiByteToWideChar(shift_jis_code_page, 0, name, -1,
                                          wide, png_wide_name_units);
    // A name that does not convert, or does not fit with its terminator,
    // is never handed on.
    if (units < 2 || units > png_wide_name_units || wide[units - 1] != 0 ||
        !save_replacing(bitmap, &encoder, buffer, units - 1))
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
