// The portable path: one word a step. Always present.
#include "pixels/paths.h"
#include "pixels/words.h"

namespace {

void opaque_run(uint32_t* p, size_t n) {
  for (uint32_t* end = p + n; p != end; ++p)
    store_word(p, opaque_word(load_word(p)));
}

// 0x80123456 becomes 0xFF808080: the alpha fills the three color bytes.
void gray_run(uint32_t* p, size_t n) {
  for (uint32_t* end = p + n; p != end; ++p)
    store_word(p, gray_word(load_word(p)));
}

void expand_run(const uint32_t* src, size_t n, uint32_t* left,
                uint32_t* right) {
  for (const uint32_t* end = src + n; src != end; ++src) {
    // Read once, before either store, so both halves derive from the same value.
    const uint32_t v = load_word(src);
    store_word(left++, opaque_word(v));
    store_word(right++, gray_word(v));
  }
}

} // namespace

// Needs no feature bits; the null streaming entry makes expand_alpha_on use expand_run and skip
// the fence.
extern const pixel_path portable_path = {
    "portable", 0, opaque_run, gray_run, expand_run, nullptr, nullptr};
