// The pixel words every path is made of, one word at a time: the opaque
// form, the gray form of the alpha, and loads and stores at any address.
//
// In an unnamed namespace, so every file that includes this gets its own
// copy: the vector paths' files are built with their own instruction set,
// and an inline function with external linkage built there could be the
// copy the linker keeps for every caller, to run on a processor without
// that set.
#pragma once

#include <cstdint>
#include <cstring>

namespace {

inline constexpr uint32_t alpha_bits = 0xFF000000u;

constexpr uint32_t opaque_word(uint32_t p) { return p | alpha_bits; }
constexpr uint32_t gray_word(uint32_t p) {
  return alpha_bits | (p >> 24) * 0x010101u;
}

// Through memcpy, one move where the processor allows it: a host may hand
// over a buffer at an address that is not a multiple of four.
inline uint32_t load_word(const uint32_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store_word(uint32_t* p, uint32_t v) {
  std::memcpy(p, &v, sizeof v);
}

} // namespace
