// Every dispatch path this processor supports gives the same words as the
// portable one: odd widths, offsets that break vector alignment, one-pixel
// rows, and nothing written outside the frame.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pixels/kernels.h"
#include "tests/random_words.h"

namespace {

int failures = 0;
int passes = 0;

void expect(bool ok, const char* path, const char* what, int w, int h,
            int offset) {
  if (ok) {
    ++passes;
    return;
  }
  ++failures;
  std::printf("FAIL %s %s %dx%d at +%d words\n", path, what, w, h, offset);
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
                 got == (which ? gray_word(words[i]) : opaque_word(words[i]));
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
            same = same && left == opaque_word(v) && right == gray_word(v);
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
            pw[i] = which ? gray_word(pw[i]) : opaque_word(pw[i]);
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
              want[guard + doff + size_t(r) * 2 * w + c] = opaque_word(v);
              want[guard + doff + size_t(r) * 2 * w + w + c] = gray_word(v);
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
  size_t count = 0;
  const pixel_path* const* paths = pixel_paths(&count);
  for (size_t i = 0; i < count; ++i) {
    if (!paths[i]->supported()) {
      std::printf("skip %s: not supported on this processor\n", paths[i]->name);
      continue;
    }
    std::printf("path %s\n", paths[i]->name);
    check_path(*paths[i]);
    check_odd_addresses(*paths[i]);
  }
  std::printf("best path: %s\n", best_pixel_path().name);
  std::printf("%d passed, %d failed\n", passes, failures);
  return failures ? 1 : 0;
}
