// libFuzzer target: the writer save_png called directly, as makepng calls
// it (a buffer of at least 1 x 1 pixels, a NUL-terminated name), on frames
// and names decoded from the input. A save that reports success leaves one
// file that libpng decodes to exactly the input words; any other result
// leaves the folder as it was, an existing file of another name included.
//
// Input: width (1 byte), height (1 byte), then the name (kind byte and
// bytes, see read_name), then the pixel words; missing words repeat the
// ones given, or are 0 with none given.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "png/save_png.h"
#include "tests/png_check.h"

namespace {

char work_dir[] = "/tmp/vostel-fuzz-png-XXXXXX";
int home_dir = -1;
const char keep_name[] = "keep.png";
const char keep_bytes[] = "an existing file, not a PNG";

const size_t long_lengths[] = {240,  255,  256,  1000, 4070,
                               4078, 4079, 4080, 4081, 8000};

// Names stay inside the work folder: no '/'.
std::string read_name(fuzz_input& in) {
  const uint8_t kind = in.u8();
  std::string s;
  if (kind % 4 == 3) {
    // Long: a short unit repeated to one of the lengths around the limits
    // (255 bytes a file name, 4080 units the wide name).
    const size_t n =
        long_lengths[in.u8() % (sizeof long_lengths / sizeof long_lengths[0])];
    std::string unit = in.bytes(1 + in.u8() % 3);
    if (unit.empty())
      unit = "n";
    while (s.size() < n)
      s += unit;
    s.resize(n);
  } else {
    s = in.bytes(in.u8() % 64);
  }
  for (char& c : s)
    if (c == '/' || c == '\0')
      c = '_';
  return s;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "save_png: %s\n", what);
  std::abort();
}

// The file's pixels as 0xAARRGGBB words, through libpng's reader.
bool decode(const char* path, int w, int h, std::vector<uint32_t>& words) {
  const check::image img = check::read_png(path);
  words = img.words;
  return img.ok && img.width == uint32_t(w) && img.height == uint32_t(h);
}

void write_keep() {
  FILE* f = std::fopen(keep_name, "wb");
  if (!f || std::fputs(keep_bytes, f) < 0 || std::fclose(f) != 0)
    fail("cannot write the existing file");
}

void clear() {
  for (const auto& n : check::listing("."))
    unlink(n.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  home_dir = open(".", O_RDONLY | O_DIRECTORY);
  if (home_dir < 0 || !mkdtemp(work_dir)) {
    std::perror("fuzz_save_png: work folder");
    std::abort();
  }
  std::atexit([] {
    if (chdir(work_dir) == 0)
      clear();
    rmdir(work_dir);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  // Up to 256 x 256, with the odd widths that break up filter rows.
  const int w = 1 + in.u8();
  const int h = 1 + in.u8();
  const std::string name = read_name(in);
  std::vector<uint32_t> pixels(size_t(w) * size_t(h), 0);
  std::vector<uint32_t> given;
  while (!in.empty() && given.size() < pixels.size())
    given.push_back(in.u32());
  for (size_t i = 0; i < pixels.size() && !given.empty(); ++i)
    pixels[i] = given[i % given.size()];
  const std::vector<uint32_t> before = pixels;

  if (chdir(work_dir) != 0)
    fail("chdir");
  write_keep();
  const int code = save_png(pixels.data(), w, h, name.c_str());
  if (pixels != before)
    fail("the pixels changed");
  const auto names = check::listing(".");
  if (code == png_written) {
    // The new file, or the existing one replaced by it.
    std::string made = keep_name;
    if (names.size() == 2)
      made = names[0] == keep_name ? names[1] : names[0];
    else if (names.size() != 1)
      fail("a success left more than one new file");
    else if (check::contents(keep_name) == keep_bytes)
      fail("a success left no file");
    std::vector<uint32_t> words;
    if (!decode(made.c_str(), w, h, words))
      fail("libpng cannot read the file");
    if (words != pixels)
      fail("the file's pixels differ");
    if (made != keep_name && check::contents(keep_name) != keep_bytes)
      fail("another file changed");
  } else {
    if (code != png_not_written)
      fail("unexpected code");
    if (names.size() != 1 || names[0] != keep_name)
      fail("a failed save left a file behind");
    if (check::contents(keep_name) != keep_bytes)
      fail("a failed save changed an existing file");
  }
  clear();
  if (fchdir(home_dir) != 0)
    fail("fchdir");
  return 0;
}
