// The PNG writer under Wine: its codes, files read back with the tests'
// libpng reader, and the code page 932 name as the file system holds it;
// over GDI+ (VOSTEL_WRITER_GDIPLUS), also the encoder found by MIME type.
#include <windows.h>
#if VOSTEL_WRITER_GDIPLUS
// gdiplus.h needs the full windows.h before it.
#include <gdiplus.h>
#endif

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "png/encoder_lookup.h"
#include "png/save_png.h"
#include "tests/random_words.h"
#include "tests/win32/win_check.h"

namespace {

using check::expect;
using win_check::exists;
using win_check::image;
using win_check::read_png;

void round_trip(const std::vector<uint32_t>& words, int w, int h,
                const char* name) {
  const int code = save_png(words.data(), w, h, name);
  const image img = read_png(name);
  expect(code == png_written && img.ok && img.width == uint32_t(w) &&
             img.height == uint32_t(h) && img.words == words,
         std::string("round trip ") + name);
}

} // namespace

int main() {
  // A fresh folder of our own in the current one.
  // (The listing gives ASCII names only: the code page 932 one goes first.)
  DeleteFileW(L"writer-test\\\u753B.png");
  win_check::fresh_folder("writer-test");

#if VOSTEL_WRITER_GDIPLUS
  // The encoder: found by its MIME type, the same one on every call.
  const CLSID png_encoder = {0x557CF406,
                             0x1A04,
                             0x11D3,
                             {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
  CLSID found{};
  {
    ULONG_PTR token = 0;
    const Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token, &input, nullptr);
    const int index = find_png_encoder(&found);
    CLSID again{};
    expect(index >= 0 && find_png_encoder(&again) == index &&
               std::memcmp(&found, &png_encoder, sizeof found) == 0 &&
               std::memcmp(&again, &found, sizeof found) == 0,
           "find_png_encoder gives the PNG encoder");
    Gdiplus::GdiplusShutdown(token);
    std::printf("encoder index %d\n", index);
  }

#endif

  const uint32_t one = 0x80112233u;
  expect(save_png(nullptr, 1, 1, "writer-test/null.png") == png_no_pixels &&
             !exists(L"writer-test/null.png"),
         "no pixels: -1, no file");

  round_trip({one}, 1, 1, "writer-test/one.png");
  round_trip({0x80112233u, 0x00FFFFFFu, 0xFF000000u, 0x7FABCDEFu, 0x01020304u,
              0xFE000001u},
             3, 2, "writer-test/three-by-two.png");
  round_trip(random_words(257 * 31, 7), 257, 31, "writer-test/random.png");
  {
    auto opaque = random_words(64 * 9, 8);
    for (auto& w : opaque)
      w |= 0xFF000000u;
    round_trip(opaque, 64, 9, "writer-test/opaque.png");
  }

  // Code page 932 bytes 0x89 0xE6 are U+753B.
  expect(save_png(&one, 1, 1, "writer-test/\x89\xe6.png") == png_written &&
             exists(L"writer-test/\u753B.png"),
         "code page 932 name");

  // A stride 4 x width that is no 32-bit value: -10, as on 32-bit Windows.
  expect(save_png(&one, 0x7FFFFFFF / 4 + 1, 1, "writer-test/wide.png") ==
                 png_no_bitmap &&
             !exists(L"writer-test/wide.png"),
         "width 2^29: -10, no file");

  expect(save_png(&one, 1, 1, "writer-test/missing/x.png") == png_not_written &&
             !exists(L"writer-test/missing"),
         "missing folder: 0, nothing made");

  // A name as long as the wide buffer, terminator included, is refused.
  const std::string long_name = "writer-test/" + std::string(4080 - 12, 'g');
  expect(save_png(&one, 1, 1, long_name.c_str()) == png_not_written,
         "4080-byte name: 0");

  // Each call starts and stops the library for itself: many in a row.
  bool all = true;
  for (int i = 0; i < 200; ++i)
    all = all && save_png(&one, 1, 1, "writer-test/again.png") == png_written;
  expect(all && read_png("writer-test/again.png").words ==
                    std::vector<uint32_t>{one},
         "200 saves in a row");

  return check::finish();
}
