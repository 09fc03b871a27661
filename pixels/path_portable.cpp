// The portable path: one word a step. Always present.
#include <cstring>

#include "pixels/paths.h"

namespace {

// Words through memcpy (one move where the processor allows it): a host may
// hand over a buffer at an address that is not a multiple of four.
inline uint32_t load(const uint32_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(uint32_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

void opaque_run(uint32_t* p, size_t n) {
  for (uint32_t* end = p + n; p != end; ++p)
    store(p, opaque_word(load(p)));
}

void gray_run(uint32_t* p, size_t n) {
  for (uint32_t* end = p + n; p != end; ++p)
    store(p, gray_word(load(p)));
}

void expand_run(const uint32_t* src, size_t n, uint32_t* left,
                uint32_t* right) {
  for (const uint32_t* end = src + n; src != end; ++src) {
    const uint32_t v = load(src);
    store(left++, opaque_word(v));
    store(right++, gray_word(v));
  }
}

} // namespace

extern const pixel_path portable_path = {
    "portable", 0, opaque_run, gray_run, expand_run, nullptr, nullptr};
