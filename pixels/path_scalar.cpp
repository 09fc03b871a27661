// The portable path: one word a step. Always present.
#include "pixels/paths.h"

namespace {

bool always() { return true; }

// Dereferences p directly, so the buffer must be aligned for uint32_t; n of 0 touches nothing.
void opaque_run(uint32_t* p, size_t n) {
  for (uint32_t* end = p + n; p != end; ++p)
    *p = opaque_word(*p);
}

void gray_run(uint32_t* p, size_t n) {
  for (uint32_t* end = p + n; p != end; ++p)
    *p = gray_word(*p);
}

void expand_run(const uint32_t* src, size_t n, uint32_t* left,
                uint32_t* right) {
  for (const uint32_t* end = src + n; src != end; ++src) {
    // One source word feeds both halves: 0x40112233 gives 0xFF112233 on the left and 0xFF404040 on
    // the right.
    const uint32_t v = *src;
    *left++ = opaque_word(v);
    *right++ = gray_word(v);
  }
}

} // namespace

extern const pixel_path scalar_path = {
    "scalar", always, opaque_run, gray_run, expand_run, nullptr, nullptr};
