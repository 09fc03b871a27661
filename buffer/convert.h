// Rows of pixels between byte strings and buffers: 4-byte pixels in the
// orders other programs hold them, to and from the buffers' words (bytes
// blue, green, red, alpha in memory). Nothing here knows Lua.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/features.h"

// One implementation of the row conversions. Every path gives the same
// bytes; the fastest one the processor supports is used.
struct byte_path {
  const char* name;
  uint32_t needs; // cpu::feature bits the path runs on
  // n pixels of 4 bytes from src to dst, which may be the same bytes but
  // must not otherwise overlap; any alignment.
  // Red and blue exchanged: RGBA bytes to a buffer's, and back.
  void (*swap_rb)(unsigned char* dst, const unsigned char* src, size_t n);
  // The same, every alpha byte set to 255 (RGB0 bytes, alpha unused).
  void (*swap_rb_opaque)(unsigned char* dst, const unsigned char* src,
                         size_t n);
  // Copied with every alpha byte set to 255 (BGR0 bytes, alpha unused).
  void (*opaque)(unsigned char* dst, const unsigned char* src, size_t n);
};

// Every path compiled into this build, the portable one first; for tests,
// which run each one the processor supports.
const byte_path* const* byte_paths(size_t* count);

// The path to use on this processor.
const byte_path& best_byte_path();
