// The Windows writer linked against a double of the GDI+ flat calls it
// reaches, defined here in place of gdiplus.dll's (nothing of it ships),
// of the two calls that put the temporary in the target's place and of
// the flush before them. Each
// case is checked by its outcome: the exact code, which calls were made,
// what was made and released, and what the folder holds afterwards.
#include <windows.h>
// gdiplus.h needs the full windows.h before it.
#include <gdiplus.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "png/encoder_lookup.h"
#include "png/save_png.h"
#include "tests/win32/win_check.h"

using check::expect;
using Gdiplus::GpStatus;

namespace {

struct encoder_record {
  CLSID clsid;
  std::wstring mime;
};

CLSID clsid_of(uint8_t n) {
  CLSID c{};
  c.Data1 = 0x1000u + n;
  c.Data4[7] = n;
  return c;
}

bool same(const CLSID& a, const CLSID& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

constexpr ULONG_PTR given_token = 0xC0FFEE;
int bitmap_object; // the double's bitmap handle points here

// What the double was asked and answers.
struct library {
  GpStatus startup_status = Gdiplus::Ok;
  GpStatus bitmap_status = Gdiplus::Ok;
  GpStatus list_status = Gdiplus::Ok; // of the size query
  GpStatus save_status = Gdiplus::Ok;
  bool save_leaves_part = false;  // a failing save has written some bytes
  int fail_alloc = 0;             // which GdipAlloc fails, from 1; 0: none
  DWORD replace_error = 0;        // ReplaceFileW fails with it; 0: works
  bool replace_drops_old = false; // and the old file is gone by then
  bool replace_backs_up = false;  // or moved to the backup name, as Wine's
  bool fail_move = false;
  bool fail_temp_moves = false; // of the file the library saved into

  bool fail_flush = false;
  std::vector<encoder_record> encoders;
  // After the size query the list holds these instead, when not empty.
  std::vector<encoder_record> later;

  int startups = 0, shutdowns = 0;
  ULONG_PTR shutdown_token = 0;
  int allocs = 0, frees = 0;
  int bitmaps = 0, disposed = 0, clones = 0;
  INT width = 0, height = 0, stride = 0;
  Gdiplus::PixelFormat format = 0;
  const BYTE* scan0 = nullptr;
  int saves = 0;
  std::wstring saved_to;
  CLSID saved_with{};
  int replaces = 0, moves = 0, flushes = 0;
  DWORD move_flags = 0;
  std::vector<std::string> calls;
};
library lib;

void reset(std::vector<encoder_record> encoders) {
  lib = library{};
  lib.encoders = std::move(encoders);
}

// Everything made was released, and the library shut down with its token.
bool balanced() {
  return lib.startups == lib.shutdowns && lib.allocs == lib.frees &&
         lib.bitmaps == lib.disposed && lib.clones == 0 &&
         (lib.shutdowns == 0 || lib.shutdown_token == given_token);
}

size_t list_bytes(const std::vector<encoder_record>& list) {
  size_t bytes = list.size() * sizeof(Gdiplus::ImageCodecInfo);
  for (const auto& e : list)
    bytes += (e.mime.size() + 1) * sizeof(WCHAR);
  return bytes;
}

using replace_fn = decltype(&ReplaceFileW);
using move_fn = decltype(&MoveFileExW);
using flush_fn = decltype(&FlushFileBuffers);

template <class Fn> Fn kernel32(const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

BOOL WINAPI replace_double(LPCWSTR replaced, LPCWSTR replacement,
                           LPCWSTR backup, DWORD flags, LPVOID exclude,
                           LPVOID reserved) {
  ++lib.replaces;
  lib.calls.push_back("replace");
  if (lib.replace_error) {
    if (lib.replace_drops_old)
      DeleteFileW(replaced);
    static const move_fn move = kernel32<move_fn>("MoveFileExW");
    if (lib.replace_backs_up && backup)
      move(replaced, backup, MOVEFILE_REPLACE_EXISTING);
    SetLastError(lib.replace_error);
    return FALSE;
  }
  static const replace_fn real = kernel32<replace_fn>("ReplaceFileW");
  return real(replaced, replacement, backup, flags, exclude, reserved);
}

BOOL WINAPI move_double(LPCWSTR from, LPCWSTR to, DWORD flags) {
  ++lib.moves;
  lib.move_flags = flags;
  lib.calls.push_back("move");
  if (lib.fail_move || (lib.fail_temp_moves && lib.saved_to == from)) {
    SetLastError(ERROR_WRITE_PROTECT);
    return FALSE;
  }
  static const move_fn real = kernel32<move_fn>("MoveFileExW");
  return real(from, to, flags);
}

BOOL WINAPI flush_double(HANDLE file) {
  ++lib.flushes;
  lib.calls.push_back("flush");
  if (lib.fail_flush) {
    SetLastError(ERROR_IO_DEVICE);
    return FALSE;
  }
  static const flush_fn real = kernel32<flush_fn>("FlushFileBuffers");
  return real(file);
}

} // namespace

// The writer reaches these through the import table's slots; defined
// here, the slots hold the doubles. The slots' names: the function's,
// decorated on 32-bit x86 with the standard call's underscore and
// argument bytes.
#if defined(_WIN64)
#define IMPORT_SLOT(name, bytes) "__imp_" #name
#else
#define IMPORT_SLOT(name, bytes) "__imp__" #name "@" #bytes
#endif
extern "C" {
replace_fn vostel_replace_slot __asm__(IMPORT_SLOT(ReplaceFileW,
                                                   24)) = replace_double;
move_fn vostel_move_slot __asm__(IMPORT_SLOT(MoveFileExW, 12)) = move_double;
flush_fn vostel_flush_slot __asm__(IMPORT_SLOT(FlushFileBuffers,
                                               4)) = flush_double;
}

// The GDI+ double: the flat calls as gdiplus.h declares them, C names and
// the standard calling convention.
namespace Gdiplus {
extern "C" {
GpStatus WINGDIPAPI GdiplusStartup(ULONG_PTR* token,
                                   GDIPCONST GdiplusStartupInput* input,
                                   GdiplusStartupOutput* output) {
  lib.calls.push_back("startup");
  if (!token || !input || input->GdiplusVersion != 1 ||
      input->DebugEventCallback || input->SuppressBackgroundThread ||
      input->SuppressExternalCodecs || output)
    return InvalidParameter;
  if (lib.startup_status != Ok)
    return lib.startup_status;
  ++lib.startups;
  *token = given_token;
  return Ok;
}

VOID WINGDIPAPI GdiplusShutdown(ULONG_PTR token) {
  lib.calls.push_back("shutdown");
  ++lib.shutdowns;
  lib.shutdown_token = token;
}
} // extern "C"

namespace DllExports {
extern "C" {
VOID* WINGDIPAPI GdipAlloc(size_t size) {
  lib.calls.push_back("alloc");
  if (lib.allocs + 1 == lib.fail_alloc) {
    lib.fail_alloc = 0;
    return nullptr;
  }
  ++lib.allocs;
  return std::malloc(size);
}

VOID WINGDIPAPI GdipFree(VOID* p) {
  lib.calls.push_back("free");
  if (p)
    ++lib.frees;
  std::free(p);
}

GpStatus WINGDIPAPI GdipCreateBitmapFromScan0(INT width, INT height, INT stride,
                                              PixelFormat format, BYTE* scan0,
                                              GpBitmap** bitmap) {
  lib.calls.push_back("bitmap");
  lib.width = width;
  lib.height = height;
  lib.stride = stride;
  lib.format = format;
  lib.scan0 = scan0;
  // As GDI+ does: rows of 32-bit pixels need a stride of 4 x width or
  // more, a multiple of 4.
  if (!bitmap || width < 1 || height < 1 || stride % 4 != 0 ||
      stride < 4 * int64_t(width))
    return InvalidParameter;
  if (lib.bitmap_status != Ok)
    return lib.bitmap_status;
  ++lib.bitmaps;
  *bitmap = reinterpret_cast<GpBitmap*>(&bitmap_object);
  return Ok;
}

GpStatus WINGDIPAPI GdipDisposeImage(GpImage* image) {
  lib.calls.push_back("dispose");
  if (image != reinterpret_cast<GpImage*>(&bitmap_object))
    return InvalidParameter;
  ++lib.disposed;
  return Ok;
}

// Reached only from the bitmap class's table of virtual calls; the writer
// never copies its bitmap.
GpStatus WINGDIPAPI GdipCloneImage(GpImage*, GpImage**) {
  ++lib.clones;
  return NotImplemented;
}

GpStatus WINGDIPAPI GdipGetImageEncodersSize(UINT* count, UINT* size) {
  lib.calls.push_back("encoders_size");
  *count = UINT(lib.encoders.size());
  *size = UINT(list_bytes(lib.encoders));
  if (lib.list_status != Ok) {
    *count = *size = 0;
    return lib.list_status;
  }
  if (!lib.later.empty())
    lib.encoders = lib.later;
  return Ok;
}

// As GDI+ does, fills the block only when count and size are those of
// the list now, strings after the records.
GpStatus WINGDIPAPI GdipGetImageEncoders(UINT count, UINT size,
                                         ImageCodecInfo* list) {
  lib.calls.push_back("encoders");
  if (count != lib.encoders.size() || size != list_bytes(lib.encoders))
    return GenericError;
  auto* text = reinterpret_cast<WCHAR*>(list + count);
  for (UINT i = 0; i < count; ++i) {
    list[i] = ImageCodecInfo{};
    list[i].Clsid = lib.encoders[i].clsid;
    list[i].MimeType = text;
    const std::wstring& mime = lib.encoders[i].mime;
    std::memcpy(text, mime.c_str(), (mime.size() + 1) * sizeof(WCHAR));
    text += mime.size() + 1;
  }
  return Ok;
}

// Writes a stand-in for the encoded file with the platform's own file
// calls, or fails, after some bytes when asked.
GpStatus WINGDIPAPI GdipSaveImageToFile(GpImage* image, GDIPCONST WCHAR* name,
                                        GDIPCONST CLSID* clsid,
                                        GDIPCONST EncoderParameters* params) {
  lib.calls.push_back("save");
  ++lib.saves;
  lib.saved_to = name;
  lib.saved_with = *clsid;
  if (image != reinterpret_cast<GpImage*>(&bitmap_object) || params)
    return InvalidParameter;
  if (lib.save_status != Ok && !lib.save_leaves_part)
    return lib.save_status;
  const HANDLE f = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE)
    return Win32Error;
  const char bytes[] = "saved by the double";
  DWORD wrote = 0;
  WriteFile(f, bytes, lib.save_status == Ok ? sizeof bytes - 1 : 5, &wrote,
            nullptr);
  CloseHandle(f);
  return lib.save_status;
}
} // extern "C"
} // namespace DllExports
} // namespace Gdiplus

namespace {

const std::string dir = "double-test";
const std::string target = dir + "\\f.png";
const std::string saved_bytes = "saved by the double";
const std::string old_bytes = "an existing file";
const uint32_t pixels[4] = {0x80112233u, 0, 0xFFFFFFFFu, 0x12345678u};

std::vector<encoder_record> png_only() { return {{clsid_of(1), L"image/png"}}; }

// The folder as the case left it: the target's bytes (empty: no file) and
// no other name.
bool folder_holds(const std::string& bytes) {
  const auto names = win_check::listing(dir);
  if (bytes.empty())
    return names.empty();
  return names == std::vector<std::string>{"f.png"} &&
         win_check::contents(target) == bytes;
}

// The writer's code after a fresh folder, with or without an old file.
int save(bool old_file, int width = 2, int height = 2,
         const std::string& name = target) {
  win_check::fresh_folder(dir);
  if (old_file)
    win_check::write_file(target, old_bytes);
  return save_png(pixels, width, height, name.c_str());
}

void lookups() {
  // Exact, case-sensitive, whole strings, first match wins; the class
  // identifier is written only when one matches.
  struct lookup {
    const char* what;
    std::vector<encoder_record> list;
    int index;
  };
  const lookup lookups[] = {
      {"empty list", {}, -1},
      {"letter case differs", {{clsid_of(1), L"image/PNG"}}, -1},
      {"a prefix", {{clsid_of(1), L"image/pn"}}, -1},
      {"longer", {{clsid_of(1), L"image/pngx"}}, -1},
      {"trailing space", {{clsid_of(1), L"image/png "}}, -1},
      {"others first",
       {{clsid_of(1), L"image/jpeg"},
        {clsid_of(2), L"image/PNG"},
        {clsid_of(3), L"image/png"}},
       2},
      {"the first of two",
       {{clsid_of(1), L"image/gif"},
        {clsid_of(2), L"image/png"},
        {clsid_of(3), L"image/png"}},
       1},
  };
  for (const auto& l : lookups) {
    reset(l.list);
    CLSID got = clsid_of(99);
    const int index = find_png_encoder(&got);
    const CLSID want = l.index < 0 ? clsid_of(99) : l.list[l.index].clsid;
    expect(index == l.index && same(got, want) && lib.allocs == lib.frees,
           std::string("lookup: ") + l.what);
    reset(l.list);
    // With no encoder, an old file stays as it was.
    const int code = save(l.index < 0);
    expect(code == (l.index < 0 ? png_no_encoder : png_written) && balanced() &&
               lib.saves == (l.index < 0 ? 0 : 1) &&
               (l.index < 0 || same(lib.saved_with, want)) &&
               folder_holds(l.index < 0 ? old_bytes : saved_bytes),
           std::string("save: ") + l.what);
  }

  // The list grows between the size query and the fill: the fill fails
  // and the block, never filled, is not read.
  reset(png_only());
  lib.later = {{clsid_of(2), L"image/gif"}, {clsid_of(3), L"image/png"}};
  CLSID untouched = clsid_of(99);
  expect(find_png_encoder(&untouched) == -1 && same(untouched, clsid_of(99)) &&
             lib.allocs == 1 && lib.frees == 1,
         "lookup: a list that changes under it gives no encoder");
  reset(png_only());
  lib.later = {{clsid_of(2), L"image/gif"}, {clsid_of(3), L"image/png"}};
  expect(save(true) == png_no_encoder && balanced() && lib.saves == 0 &&
             folder_holds(old_bytes),
         "save: a list that changes under it: -11");

  // No list at all, and no memory for it: -11, nothing saved, the bitmap
  // released and the library shut down.
  reset(png_only());
  lib.list_status = Gdiplus::GenericError;
  expect(save(true) == png_no_encoder && balanced() && lib.shutdowns == 1 &&
             lib.allocs == 1 && lib.saves == 0 && folder_holds(old_bytes),
         "no encoder list: -11, no block asked for");
  reset(png_only());
  lib.fail_alloc = 2;
  expect(save(true) == png_no_encoder && balanced() && lib.shutdowns == 1 &&
             lib.bitmaps == 1 && lib.saves == 0 && folder_holds(old_bytes),
         "no memory for the encoder list: -11, bitmap released");
}

void refusals() {
  reset(png_only());
  expect(save_png(nullptr, 2, 2, target.c_str()) == png_no_pixels &&
             lib.calls.empty(),
         "no pixels: -1, nothing called");

  reset(png_only());
  lib.startup_status = Gdiplus::GenericError;
  expect(save(true) == png_no_bitmap && lib.startups == 0 &&
             lib.shutdowns == 0 && lib.allocs == 0 && lib.bitmaps == 0 &&
             folder_holds(old_bytes),
         "start-up fails: -10, no shutdown without a token, no bitmap");

  reset(png_only());
  lib.fail_alloc = 1;
  expect(save(true) == png_no_bitmap && balanced() && lib.shutdowns == 1 &&
             lib.bitmaps == 0 && lib.saves == 0 && folder_holds(old_bytes),
         "no memory for the bitmap object: -10, shut down");

  reset(png_only());
  lib.bitmap_status = Gdiplus::OutOfMemory;
  expect(save(true) == png_no_bitmap && balanced() && lib.shutdowns == 1 &&
             lib.saves == 0 && folder_holds(old_bytes),
         "bitmap not made: -10, its object freed, nothing saved");

  // A stride 4 x width that is no INT is refused before anything is made.
  for (const int width : {INT_MAX / 4 + 1, INT_MAX}) {
    reset(png_only());
    expect(save(true, width, 1) == png_no_bitmap && lib.allocs == 0 &&
               lib.bitmaps == 0 && balanced() && lib.shutdowns == 1 &&
               folder_holds(old_bytes),
           "width " + std::to_string(width) + ": -10, no allocation");
  }
  // The widest that is one: the bitmap is asked for with that stride.
  reset(png_only());
  save(false, INT_MAX / 4, 1);
  expect(lib.bitmaps == 1 && lib.width == INT_MAX / 4 &&
             lib.stride == INT_MAX / 4 * 4 && lib.height == 1 &&
             lib.format == PixelFormat32bppARGB &&
             lib.scan0 == reinterpret_cast<const BYTE*>(pixels) && balanced(),
         "width INT_MAX / 4: the bitmap over the caller's words");

  // A name whose wide form does not fit 4080 units with its terminator.
  reset(png_only());
  const std::string too_long = dir + "\\" + std::string(4080 - 12, 'n');
  expect(save(false, 2, 2, too_long) == png_not_written && lib.saves == 0 &&
             balanced() && lib.shutdowns == 1 && folder_holds(""),
         "a name of 4080 units: 0, nothing saved");
}

void saves() {
  // A new file and one that replaces an old file: 1, the library's bytes
  // under the name and nothing else in the folder. The library saved to a
  // temporary of another name in the same folder, which went into place
  // by the call that keeps an old file's attributes and security, or by a
  // write-through move when there was none; flushed before either.
  for (const bool old_file : {false, true}) {
    reset(png_only());
    const int code = save(old_file);
    const std::wstring& temp = lib.saved_to;
    const size_t leaf = temp.find_last_of(L'\\') + 1;
    const std::wstring folder = win_check::wide(dir + "\\");
    const bool in_folder =
        leaf == folder.size() ||
        (leaf > folder.size() && temp[leaf - folder.size() - 1] == L'\\');
    expect(code == png_written && balanced() && lib.saves == 1 &&
               folder_holds(saved_bytes) && in_folder &&
               temp.compare(leaf - folder.size(), folder.size(), folder) == 0 &&
               temp.compare(leaf, std::wstring::npos, L"f.png") != 0,
           old_file ? "replaces an old file: 1" : "new file: 1");
    const std::vector<std::string> placing = {"flush",
                                              old_file ? "replace" : "move"};
    expect(std::search(lib.calls.begin(), lib.calls.end(), placing.begin(),
                       placing.end()) != lib.calls.end() &&
               (old_file ? lib.replaces == 1 && lib.moves == 0
                         : lib.moves == 1 &&
                               lib.move_flags == (MOVEFILE_REPLACE_EXISTING |
                                                  MOVEFILE_WRITE_THROUGH)),
           old_file ? "an old file is replaced in place, after the flush"
                    : "a new file is moved into place, written through, "
                      "after the flush");
  }

  // The temporary's flush fails: 0, no replace, the temporary gone, an old
  // file as it was.
  for (const bool old_file : {false, true}) {
    reset(png_only());
    lib.fail_flush = true;
    expect(save(old_file) == png_not_written && balanced() &&
               lib.flushes == 1 && lib.replaces == 0 && lib.moves == 0 &&
               folder_holds(old_file ? old_bytes : ""),
           old_file ? "flush fails: 0, old file kept"
                    : "flush fails: 0, no file");
  }

  // The old file held open as the C library's fopen holds it (read and
  // write shared, delete not): the replace is never tried. A finished
  // temporary is copied into it; a failed save leaves it as it was.
  for (const bool save_works : {true, false}) {
    reset(png_only());
    win_check::fresh_folder(dir);
    win_check::write_file(target, old_bytes);
    std::FILE* held = _wfopen(win_check::wide(target).c_str(), L"rb");
    if (!save_works)
      lib.save_status = Gdiplus::Win32Error;
    const int code = save_png(pixels, 2, 2, target.c_str());
    std::fclose(held);
    expect(held && code == (save_works ? png_written : png_not_written) &&
               balanced() && lib.replaces == 0 &&
               folder_holds(save_works ? saved_bytes : old_bytes),
           save_works ? "held open by fopen: copied in, nothing else left"
                      : "held open by fopen, save fails: 0, old file kept");
  }

  // The save fails, at once or with bytes written: 0, the temporary gone,
  // an old file as it was; the bitmap disposed of, freed, the library shut
  // down, in that order.
  for (const bool part : {false, true})
    for (const bool old_file : {false, true}) {
      reset(png_only());
      lib.save_status = Gdiplus::Win32Error;
      lib.save_leaves_part = part;
      const int code = save(old_file);
      const std::vector<std::string> last(
          lib.calls.end() - std::min<size_t>(lib.calls.size(), 4),
          lib.calls.end());
      expect(code == png_not_written && balanced() && lib.saves == 1 &&
                 lib.replaces == 0 && lib.moves == 0 &&
                 last == std::vector<std::string>{"save", "dispose", "free",
                                                  "shutdown"} &&
                 folder_holds(old_file ? old_bytes : ""),
             std::string("save fails") + (part ? " midway" : "") +
                 (old_file ? ", old file kept" : "") + ": 0, released");
    }

  // Putting the temporary in place fails: 0, the temporary gone, an old
  // file kept, whatever the replacing call says went wrong; unless it
  // could not remove the old file or was denied that (another handle took
  // it since the writer checked), which is then written over as a direct
  // save would.
  struct place_failure {
    const char* what;
    bool old_file;
    DWORD replace_error;
    bool copied;
  };
  const place_failure place_failures[] = {
      {"move fails: 0, no file", false, 0, false},
      {"replace refused: 0, old file kept", true, ERROR_INVALID_PARAMETER,
       false},
      {"replace cannot remove the old file: copied in, 1", true,
       ERROR_UNABLE_TO_REMOVE_REPLACED, true},
      {"replace denied: copied in, 1", true, ERROR_ACCESS_DENIED, true},
      {"replace cannot move the temporary, old file still there: 0, kept", true,
       ERROR_UNABLE_TO_MOVE_REPLACEMENT, false},
  };
  for (const auto& f : place_failures) {
    reset(png_only());
    lib.replace_error = f.replace_error;
    lib.fail_move = true;
    expect(save(f.old_file) == (f.copied ? png_written : png_not_written) &&
               balanced() &&
               folder_holds(f.copied     ? saved_bytes
                            : f.old_file ? old_bytes
                                         : ""),
           f.what);
  }

  // The replacing call gives up after the old file has gone: the new one
  // takes the name rather than both being lost; if even that move fails,
  // nothing is left behind.
  for (const DWORD error : {DWORD(ERROR_UNABLE_TO_MOVE_REPLACEMENT),
                            DWORD(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)}) {
    for (const bool move_works : {true, false}) {
      reset(png_only());
      lib.replace_error = error;
      lib.replace_drops_old = true;
      lib.fail_move = !move_works;
      const int code = save(true);
      expect(code == (move_works ? png_written : png_not_written) &&
                 balanced() && lib.replaces == 1 && lib.moves == 1 &&
                 folder_holds(move_works ? saved_bytes : ""),
             "replace loses the old file (error " + std::to_string(error) +
                 (move_works ? "): the new file moved into place"
                             : "), the move fails too: 0, nothing left"));
    }
  }

  // The replacing call moved the old file to the backup name and gave up
  // (as Wine's does when another save takes the name between its two
  // moves): the new file takes the name and the backup goes; if that move
  // fails, the old file goes back, and only if that fails too does it stay
  // under the backup's name, never deleted.
  struct backed_up {
    const char* what;
    bool temp_moves_fail, all_moves_fail;
    int code;
    const std::string* bytes; // f.png's; null: only the backup is left
  };
  const backed_up backed_ups[] = {
      {"the new file moved in, the backup gone", false, false, png_written,
       &saved_bytes},
      {"the new file cannot move: the old file moved back", true, false,
       png_not_written, &old_bytes},
      {"no move works: the old file kept as the backup", false, true,
       png_not_written, nullptr},
  };
  for (const auto& b : backed_ups) {
    reset(png_only());
    lib.replace_error = ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
    lib.replace_backs_up = true;
    lib.fail_temp_moves = b.temp_moves_fail;
    lib.fail_move = b.all_moves_fail;
    const int code = save(true);
    const auto names = win_check::listing(dir);
    bool as_expected;
    if (b.bytes) {
      as_expected = folder_holds(*b.bytes);
    } else {
      // One name, not f.png, holding the old bytes.
      as_expected = names.size() == 1 && names[0] != "f.png" &&
                    win_check::contents(dir + "\\" + names[0]) == old_bytes;
    }
    expect(code == b.code && balanced() && lib.replaces >= 1 && as_expected,
           std::string("replace backs up the old file and gives up: ") +
               b.what);
  }
}

} // namespace

int main() {
  refusals();
  lookups();
  saves();
  win_check::remove_tree(dir);
  return check::finish();
}
