// Every dispatch path this processor supports, the portable one included,
// gives the expected words: worked examples, then random words over odd
// widths, offsets that break vector alignment, one-pixel rows, and nothing
// written outside the frame.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pixels/paths.h"
#include "tests/random_words.h"
#include "tests/support/check.h"

namespace {

void expect(bool ok, const char* path, const char* what, int w, int h,
            int offset) {
  char where[160];
  std::snprintf(where, sizeof where, "%s %s %dx%d at +%d words", path, what, w,
                h, offset);
  check::expect(ok, where);
}

// The expected words, built byte by byte from the word's value (byte 0 is
// blue, byte 3 alpha) rather than with opaque_word and gray_word: the
// portable path is made of those, so a fault in them would pass unseen.
unsigned char byte_of(uint32_t p, int i) {
  return static_cast<unsigned char>(p >> (8 * i));
}
uint32_t word_of(const unsigned char (&b)[4]) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
         uint32_t(b[3]) << 24;
}
uint32_t want_opaque(uint32_t p) {
  const unsigned char b[4] = {byte_of(p, 0), byte_of(p, 1), byte_of(p, 2),
                              0xFF};
  return word_of(b);
}
uint32_t want_gray(uint32_t p) {
  const unsigned char a = byte_of(p, 3);
  const unsigned char b[4] = {a, a, a, 0xFF};
  return word_of(b);
}

struct worked_word {
  uint32_t in, opaque, gray;
};
const worked_word worked_words[] = {
    {0x80112233u, 0xFF112233u, 0xFF808080u},
    {0x00FFFFFFu, 0xFFFFFFFFu, 0xFF000000u},
    {0xFF000000u, 0xFF000000u, 0xFFFFFFFFu},
    {0x7FABCDEFu, 0xFFABCDEFu, 0xFF7F7F7Fu},
    {0x01020304u, 0xFF020304u, 0xFF010101u},
    {0xFE000001u, 0xFF000001u, 0xFFFEFEFEu},
};
const size_t worked_count = sizeof worked_words / sizeof worked_words[0];

// The worked words against the byte-wise ones, so both stand for the same
// thing.
void check_expectations() {
  bool same = true;
  for (const worked_word& t : worked_words)
    same = same && want_opaque(t.in) == t.opaque && want_gray(t.in) == t.gray;
  expect(same, "test", "byte-wise words against worked words", 0, 0, 0);
}

// The worked words repeated over a row long enough for every vector width,
// at word offsets that move each of them through the scalar head, every
// lane of the vector loops and the scalar tail.
void check_worked_words(const pixel_path& path) {
  const int w = int(worked_count) * 11;
  const size_t n = size_t(w);
  for (int offset = 0; offset < 8; ++offset) {
    std::vector<uint32_t> row(n + 8);
    uint32_t* p = row.data() + offset;
    for (int which = 0; which < 2; ++which) {
      for (size_t i = 0; i < n; ++i)
        p[i] = worked_words[i % worked_count].in;
      const int code = which ? alpha_to_gray_on(path, p, w, 1)
                             : opaque_pixels_on(path, p, w, 1);
      bool same = code == 1;
      for (size_t i = 0; i < n; ++i) {
        const worked_word& t = worked_words[i % worked_count];
        same = same && p[i] == (which ? t.gray : t.opaque);
      }
      expect(same, path.name,
             which ? "alphagray worked words" : "opaque worked words", w, 1,
             offset);
    }
    for (int streamed = 0; streamed < 2; ++streamed) {
      if (streamed && !path.expand_stream_run)
        break;
      for (size_t i = 0; i < n; ++i)
        p[i] = worked_words[i % worked_count].in;
      std::vector<uint32_t> out(2 * n + 8);
      uint32_t* d = out.data() + (offset * 5) % 8;
      const int code =
          expand_alpha_on(path, p, w, 1, d, streamed ? 0 : SIZE_MAX);
      bool same = code == 1;
      for (size_t i = 0; i < n; ++i) {
        const worked_word& t = worked_words[i % worked_count];
        same = same && d[i] == t.opaque && d[n + i] == t.gray;
      }
      expect(same, path.name,
             streamed ? "expand streamed worked words" : "expand worked words",
             w, 1, offset);
    }
  }
}

// A host may hand over a buffer at an address that is not a multiple of
// four (x86 reads such words fine): the vector paths must neither fault nor
// differ there. Words are placed and read back with memcpy.
void check_odd_addresses(const pixel_path& path) {
  const int widths[] = {1, 7, 33, 1000};
  const int h = 3;
  for (int w : widths) {
    const size_t n = size_t(w) * h;
    const auto words = random_words(n, w * 31 + 7);
    for (int shift = 1; shift < 4; ++shift) {
      std::vector<unsigned char> buf(4 * n + 8);
      unsigned char* at = buf.data() + shift;
      auto* p = reinterpret_cast<uint32_t*>(at);
      for (int which = 0; which < 2; ++which) {
        std::memcpy(at, words.data(), 4 * n);
        const int code = which ? alpha_to_gray_on(path, p, w, h)
                               : opaque_pixels_on(path, p, w, h);
        bool same = code == 1;
        for (size_t i = 0; i < n; ++i) {
          uint32_t got;
          std::memcpy(&got, at + 4 * i, 4);
          same = same &&
                 got == (which ? want_gray(words[i]) : want_opaque(words[i]));
        }
        expect(same, path.name,
               which ? "alphagray odd address" : "opaque odd address", w, h,
               shift);
      }
      for (int streamed = 0; streamed < 2; ++streamed) {
        std::memcpy(at, words.data(), 4 * n);
        std::vector<unsigned char> out(8 * n + 8);
        unsigned char* to = out.data() + (4 - shift);
        const int code =
            expand_alpha_on(path, p, w, h, reinterpret_cast<uint32_t*>(to),
                            streamed ? 0 : SIZE_MAX);
        bool same = code == 1;
        for (size_t r = 0; r < size_t(h); ++r)
          for (size_t c = 0; c < size_t(w); ++c) {
            const uint32_t v = words[r * w + c];
            uint32_t left, right;
            std::memcpy(&left, to + 4 * (r * 2 * w + c), 4);
            std::memcpy(&right, to + 4 * (r * 2 * w + w + c), 4);
            same = same && left == want_opaque(v) && right == want_gray(v);
          }
        expect(same, path.name,
               streamed ? "expand streamed odd address" : "expand odd address",
               w, h, shift);
      }
    }
  }
}

void check_path(const pixel_path& path) {
  const int widths[] = {1,  2,  3,  4,  5,  7,  8,  9,   15,  16,
                        17, 31, 32, 33, 63, 64, 65, 127, 255, 1000};
  const int heights[] = {1, 2, 3, 7};
  const size_t guard = 64;
  for (int w : widths) {
    for (int h : heights) {
      for (int offset = 0; offset < 8; ++offset) {
        const size_t n = size_t(w) * size_t(h);
        const auto orig = random_words(n + 2 * guard + 2 * n, w * 7919 + h);
        // In place.
        for (int which = 0; which < 2; ++which) {
          auto want = orig;
          auto got = orig;
          uint32_t* pw = want.data() + guard + offset;
          uint32_t* pg = got.data() + guard + offset;
          for (size_t i = 0; i < n; ++i)
            pw[i] = which ? want_gray(pw[i]) : want_opaque(pw[i]);
          const int code = which ? alpha_to_gray_on(path, pg, w, h)
                                 : opaque_pixels_on(path, pg, w, h);
          expect(code == 1 && want == got, path.name,
                 which ? "alphagray" : "opaque", w, h, offset);
        }
        // Expand, destination at another offset, with cached stores and,
        // where the path has them, with streaming ones (as for a frame too
        // big for cache).
        for (int streamed = 0; streamed < 2; ++streamed) {
          if (streamed && !path.expand_stream_run)
            break;
          auto src = orig;
          std::vector<uint32_t> want(2 * n + 2 * guard, 0x5A5A5A5Au);
          auto got = want;
          const uint32_t* s = src.data() + offset;
          const int doff = (offset * 3) % 8;
          for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
              const uint32_t v = s[size_t(r) * w + c];
              want[guard + doff + size_t(r) * 2 * w + c] = want_opaque(v);
              want[guard + doff + size_t(r) * 2 * w + w + c] = want_gray(v);
            }
          const int code =
              expand_alpha_on(path, s, w, h, got.data() + guard + doff,
                              streamed ? 0 : SIZE_MAX);
          expect(code == 1 && want == got && src == orig, path.name,
                 streamed ? "expand streamed" : "expand", w, h, offset);
        }
      }
    }
  }
  // Null buffers and empty sizes.
  uint32_t word = 0x12345678u;
  expect(opaque_pixels_on(path, nullptr, 1, 1) == -1 &&
             alpha_to_gray_on(path, nullptr, 1, 1) == -1 &&
             expand_alpha_on(path, &word, 1, 1, nullptr) == -1 &&
             expand_alpha_on(path, nullptr, 1, 1, &word) == -1,
         path.name, "null buffers", 1, 1, 0);
  expect(opaque_pixels_on(path, &word, 0, 5) == 1 &&
             alpha_to_gray_on(path, &word, 5, -1) == 1 &&
             expand_alpha_on(path, &word, -1, 1, &word) == 1 &&
             word == 0x12345678u,
         path.name, "empty sizes", 0, 0, 0);
}

} // namespace

int main() {
  check_expectations();
  for (size_t i = 0; i < pixel_path_count; ++i) {
    const pixel_path& path = *all_pixel_paths[i];
    if (!cpu::has(path.needs)) {
      std::printf("skip %s: not supported on this processor\n", path.name);
      continue;
    }
    std::printf("path %s\n", path.name);
    check_worked_words(path);
    check_path(path);
    check_odd_addresses(path);
  }
  std::printf("best path: %s\n", best_pixel_path().name);
  return check::finish();
}
