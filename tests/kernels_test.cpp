// Every dispatch path this processor supports gives the same words as the
// portable one: odd widths, offsets that break vector alignment, one-pixel
// rows, and nothing written outside the frame.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pixels/kernels.h"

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

std::vector<uint32_t> random_words(size_t n, uint32_t seed) {
  std::vector<uint32_t> v(n);
  uint32_t x = seed * 2654435761u + 1u;
  for (auto& w : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    w = x;
  }
  return v;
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
  }
  std::printf("best path: %s\n", best_pixel_path().name);
  std::printf("%d passed, %d failed\n", passes, failures);
  return failures ? 1 : 0;
}
