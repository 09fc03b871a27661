// libFuzzer target: the compressor alone, on data built from the input to
// be hard for it: literal bytes, runs, repeats at any distance up to the
// window and past it, long runs that cross the buffer's slides, noise, and
// nothing at all. Whatever it is fed, in whatever pieces, its stream
// inflates with zlib to exactly those bytes.
//
// Input: the pixel and row distances (1 byte, 2 bytes), the piece size
// (2 bytes), then operations, each a kind byte and its operands (see
// build). Reads past the end give zeros.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "encoder/deflate.h"
#include "encoder/paths.h"
#include "fuzz_input.h"
#include "tests/inflate_check.h"
#include "tests/support/xorshift.h"

namespace {

// At most this much data per input, to keep runs quick; long enough for
// several slides of the compressor's buffer.
constexpr size_t most = size_t(3) << 20;

std::string build(fuzz_input& in) {
  std::string s;
  while (!in.empty() && s.size() < most) {
    const uint8_t kind = in.u8();
    switch (kind % 6) {
    case 0: // literal bytes
      s += in.bytes(1 + in.u8());
      break;
    case 1: // a run
    {
      const char c = char(in.u8());
      s.append(1 + in.u16(), c);
      break;
    }
    case 2: // a repeat of what came d bytes before, d up to past the window
    {
      const size_t d = 1 + in.u16() % 33000;
      size_t n = 3 + in.u16() % 1024;
      for (; n > 0 && s.size() < most; --n)
        s += d <= s.size() ? s[s.size() - d] : char(n);
      break;
    }
    case 3: // a long run, a megabyte at most
      s.append(size_t(1 + in.u8()) * 4096, char(in.u8()));
      break;
    case 4: // noise
    {
      uint32_t x = xorshift_start(in.u32());
      for (size_t n = 1 + in.u16(); n > 0; --n)
        s += char(xorshift_next(&x));
      break;
    }
    default: // a stretch of a period that a row distance could match
    {
      const size_t period = 1 + in.u8();
      const std::string unit = in.bytes(period);
      for (size_t n = 1 + in.u8(); n > 0 && !unit.empty(); --n)
        s += unit;
      break;
    }
    }
  }
  if (s.size() > most)
    s.resize(most);
  return s;
}

bool append(void* context, const void* data, size_t size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             size);
  return true;
}

[[noreturn]] void fail(const char* what, size_t size) {
  std::fprintf(stderr, "deflate: %s (%zu bytes in)\n", what, size);
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const uint32_t pixel = in.u8() % 5;
  const uint32_t row = in.u16();
  const size_t piece = 1 + in.u16();
  const std::string bytes = build(in);
  std::string out;
  pngenc::deflater z(pixel, row, pngenc::best_path().adler32,
                     pngenc::sink{append, &out});
  if (!z.ready())
    fail("no state", bytes.size());
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const size_t n = bytes.size() - at < piece ? bytes.size() - at : piece;
    if (!z.write(reinterpret_cast<const uint8_t*>(bytes.data()) + at, n))
      fail("write refused", bytes.size());
  }
  if (!z.finish())
    fail("finish refused", bytes.size());
  const auto back = check::inflate_blocks(out);
  if (!back.ok)
    fail("not a whole zlib stream", bytes.size());
  if (back.bytes != bytes)
    fail("inflates to other bytes", bytes.size());
  return 0;
}
