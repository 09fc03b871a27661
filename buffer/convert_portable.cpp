// The portable path: one pixel at a time, as a 32-bit word.
#include "buffer/convert_paths.h"
#include "buffer/convert_rows.h"

namespace {

struct portable {
  using vec = uint32_t;
  static constexpr size_t pixels = 1;
  static vec load(const unsigned char* p) { return load_pixel(p); }
  static void store(unsigned char* p, vec v) { store_pixel(p, v); }
  vec swap(vec v) const { return swapped(v); }
  vec opaque(vec v) const { return made_opaque(v); }
};

} // namespace

extern const byte_path portable_byte_path =
    byte_path_of<portable>("portable", 0);
