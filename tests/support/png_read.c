/*
 * Decodes a whole PNG into one array of colour words, using libpng's single-call reader and then
 * copying its rows. Errors inside libpng jump back to the setjmp point, which releases everything
 * and returns a message.
 */
#include "tests/support/png_read.h"

#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#endif

static FILE* open_to_read(const char* path) {
#if defined(_WIN32)
  /* UTF-8, like the other paths of the probe. */
  WCHAR wide[8192];
  if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, 8192) < 1)
    return NULL;
  return _wfopen(wide, L"rb");
#else
  return fopen(path, "rb");
#endif
}

const char* decode_png(const char* path, struct decoded_png* d) {
  FILE* f = open_to_read(path);
  png_structp png;
  png_infop info;
  png_bytepp rows;
  png_uint_32 x, y;
  int channels;
  /* Cleared before the first return, so words is null after any failure. */
  memset(d, 0, sizeof *d);
  if (!f)
    return "cannot open";
  png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  info = png ? png_create_info_struct(png) : NULL;
  if (!info) {
    png_destroy_read_struct(&png, NULL, NULL);
    fclose(f);
    return "no memory";
  }
  /* Must be set before the first libpng call that can fail. f, png and info do not change after
     it, so they still hold their values after the jump. */
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, NULL);
    fclose(f);
    free(d->words);
    d->words = NULL;
    return "libpng rejected the file";
  }
  png_init_io(png, f);
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, NULL);
  d->width = png_get_image_width(png, info);
  d->height = png_get_image_height(png, info);
  d->color_type = png_get_color_type(png, info);
  d->bit_depth = png_get_bit_depth(png, info);
  d->interlace = png_get_interlace_type(png, info);
  channels = png_get_channels(png, info);
  rows = png_get_rows(png, info);
  /* The identity transform expands nothing, so palette, grey and 16-bit images arrive as stored
     and are turned away here. */
  if (d->bit_depth != 8 || (channels != 3 && channels != 4)) {
    png_destroy_read_struct(&png, &info, NULL);
    fclose(f);
    return "not 8-bit RGB or RGBA";
  }
  d->words = malloc((size_t)d->width * d->height * 4 + 4);
  for (y = 0; d->words && y < d->height; y++) {
    for (x = 0; x < d->width; x++) {
      const png_byte* p = rows[y] + (size_t)x * channels;
      uint32_t a = channels == 4 ? p[3] : 255;
      /* RGB bytes 10 20 30 (hex) become 0xFF102030, as a missing alpha counts as opaque. */
      d->words[(size_t)y * d->width + x] =
          (a << 24) | ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
    }
  }
  /* This also frees rows, so the copy has to be finished by now. */
  png_destroy_read_struct(&png, &info, NULL);
  fclose(f);
  return d->words ? NULL : "no memory";
}
