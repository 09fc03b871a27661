// The writer's contract: save_png and its codes. Each platform has its own
// writer behind it: png/gdiplus_writer.cpp on Windows, linux/writer.cpp on
// Linux. module/status.cpp turns the codes into Lua results.
#pragma once

#include <cstdint>

// Codes of save_png.
enum : int {
  png_written = 1,
  png_not_written = 0,  // the file was not written (encoding or file failed)
  png_no_pixels = -1,   // no pixel address; nothing was started
  png_no_bitmap = -10,  // no bitmap over the buffer (the stride 4 x width
                        // is no 32-bit value, or none could be made)
  png_no_encoder = -11, // no encoder has the MIME type "image/png"
  png_bad_size = -12,   // a size below 1, or a row of 4 x width bytes past
                        // a 32-bit stride; nothing was started
};

// Capacity of the UTF-16 form of the file name, terminator included; a
// longer name is not written, on every platform.
constexpr int png_wide_name_units = 4080;

// Saves width x height words 0xAARRGGBB (rows packed, top row first) as a
// PNG file named by name, code page 932 text ending in NUL. The pixels are
// read in place while it runs, never written.
int save_png(const uint32_t* pixels, int32_t width, int32_t height,
             const char* name);
