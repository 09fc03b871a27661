// The PNG writer: saves a pixel buffer through the platform's image library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// Codes of save_png.
enum : int {
  png_written = 1,
  png_not_written = 0,  // the encoder did not write the file
  png_no_pixels = -1,   // no pixel address; the library was not started
  png_no_bitmap = -10,  // no bitmap over the buffer was made
  png_no_encoder = -11, // no encoder has the MIME type "image/png"
};

// Capacity of the UTF-16 file name, terminator included.
constexpr int png_wide_name_units = 4080;

// Saves width x height words 0xAARRGGBB (rows packed, top row first) as a
// PNG file named by name, code page 932 text ending in NUL. The pixels are
// read in place while it runs.
int save_png(const uint32_t* pixels, int32_t width, int32_t height,
             const char* name);

// The index in the platform's encoder list of the first encoder whose MIME
// type is exactly "image/png", its class identifier stored in *clsid; -1,
// *clsid untouched, when there is none.
int find_png_encoder(CLSID* clsid);

// Capacity of the trace line, terminator included.
constexpr size_t png_trace_size = 4080;

// "vostel:<address>,<width>,<height>,<name>" in line (size bytes), cut to
// fit. The address is lower-case hex, zero-padded to 8 digits, with every
// digit a wider address has.
void format_trace(char* line, size_t size, const void* pixels, int32_t width,
                  int32_t height, const char* name);
