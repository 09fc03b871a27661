/*
 * The tests' one PNG reader: libpng's decoder, independent of the module's
 * encoder. C, so the Lua probe and the C++ tests share it.
 */
#ifndef VOSTEL_TESTS_PNG_READ_H
#define VOSTEL_TESTS_PNG_READ_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct decoded_png {
  uint32_t width, height;
  int color_type, bit_depth, interlace;
  uint32_t* words; /* 0xAARRGGBB, top row first, from malloc */
};

/* Decodes the 8-bit RGB or RGBA file at path (UTF-8 on Windows too): null
   on success, else a message, with nothing to free. */
const char* decode_png(const char* path, struct decoded_png* out);

#ifdef __cplusplus
}
#endif

#endif
