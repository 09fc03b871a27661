// The row loops of the conversions, written once over an instruction set
// Isa that the including file defines (convert_sse2.cpp, convert_avx2.cpp,
// each built with its own -m flag). Everything is in an unnamed namespace,
// so each file gets its own internal copy: an inline function with
// external linkage built with -mavx2 could be the copy the linker keeps
// for every caller, and run on a processor without AVX2.
//
// Isa gives vec and the 4-byte pixels it holds (pixels), load and store at
// any address, and the members swap (red and blue exchanged) and opaque
// (alpha bytes set to 255).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

inline uint32_t load_pixel(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store_pixel(unsigned char* p, uint32_t v) {
  std::memcpy(p, &v, sizeof v);
}

// On the little-endian word of a pixel's bytes: byte 0 is bits 0-7.
inline uint32_t swapped(uint32_t v) {
  return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
}
inline uint32_t made_opaque(uint32_t v) { return v | 0xFF000000u; }

template <class Isa, class Vec, class Word>
void rows(unsigned char* dst, const unsigned char* src, size_t n, Vec vec,
          Word word) {
  const Isa isa;
  size_t i = 0;
  constexpr size_t step = Isa::pixels;
  for (; i + step <= n; i += step)
    Isa::store(dst + 4 * i, vec(isa, Isa::load(src + 4 * i)));
  for (; i < n; ++i)
    store_pixel(dst + 4 * i, word(load_pixel(src + 4 * i)));
}

template <class Isa>
void swap_rows(unsigned char* dst, const unsigned char* src, size_t n) {
  rows<Isa>(
      dst, src, n,
      [](const Isa& isa, typename Isa::vec v) { return isa.swap(v); }, swapped);
}

template <class Isa>
void swap_opaque_rows(unsigned char* dst, const unsigned char* src, size_t n) {
  rows<Isa>(
      dst, src, n,
      [](const Isa& isa, typename Isa::vec v) {
        return isa.opaque(isa.swap(v));
      },
      [](uint32_t v) { return made_opaque(swapped(v)); });
}

template <class Isa>
void opaque_rows(unsigned char* dst, const unsigned char* src, size_t n) {
  rows<Isa>(
      dst, src, n,
      [](const Isa& isa, typename Isa::vec v) { return isa.opaque(v); },
      made_opaque);
}

template <class Isa> byte_path byte_path_of(const char* name, uint32_t needs) {
  return {name, needs, swap_rows<Isa>, swap_opaque_rows<Isa>, opaque_rows<Isa>};
}

} // namespace
