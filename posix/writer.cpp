// The POSIX writer: the name's code page 932 bytes to UTF-8, the encoder,
// and the file written whole or not at all.
#include <cerrno>
#include <climits>
#include <cstring>
#include <iconv.h>

#include "encoder/png_encoder.h"
#include "png/save_png.h"
#include "posix/file.h"
#include "posix/held_signals.h"

namespace {

// UTF-8 takes at most 3 bytes for each UTF-16 unit code page 932 yields.
constexpr size_t utf8_name_size = 3 * size_t(png_wide_name_units);

// The name as UTF-8 in out; false when it cannot be converted or its UTF-16
// form needs more than png_wide_name_units units, terminator included.
bool utf8_name(const char* name, char* out, size_t size) {
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == iconv_t(-1)) // NOLINT(performance-no-int-to-ptr): its failure
    return false;
  char* in = const_cast<char*>(name);
  size_t left = std::strlen(name);
  char* o = out;
  size_t room = size - 1;
  size_t units = 1; // the terminator
  bool ok = true;
  while (left > 0 && ok) {
    char* before = o;
    const size_t r = iconv(cd, &in, &left, &o, &room);
    for (char* c = before; c < o; ++c)
      units += (static_cast<unsigned char>(*c) & 0xC0) != 0x80;
    if (r != size_t(-1))
      break;
    if ((errno == EILSEQ || errno == EINVAL) && room >= 3) {
      // A byte that starts no valid sequence: U+FFFD, then go on after it.
      std::memcpy(o, "\xEF\xBF\xBD", 3);
      o += 3;
      room -= 3;
      ++units;
      ++in;
      --left;
    } else {
      ok = false;
    }
  }
  iconv_close(cd);
  *o = '\0';
  return ok && units <= size_t(png_wide_name_units);
}

bool to_file(void* context, const void* data, size_t size) {
  return new_file_write(static_cast<new_file*>(context), data, size);
}

} // namespace

int save_png(const uint32_t* pixels, int32_t width, int32_t height,
             const char* name) {
  if (!pixels)
    return png_no_pixels;
  // The stride 4 x width must be a 32-bit value.
  if (width < 1 || height < 1 || width > INT_MAX / 4)
    return png_no_bitmap;
  if (!name)
    return png_not_written;
  char path[utf8_name_size];
  if (!utf8_name(name, path, sizeof path))
    return png_not_written;
  // A FIFO whose reader goes (SIGPIPE) or the file size limit (SIGXFSZ)
  // fails the save instead of killing the host.
  const held_signals hold;
  new_file file;
  // The file first: a name that cannot be created costs no encoding.
  if (!new_file_create(&file, path))
    return png_not_written;
  const pngenc::sink out{to_file, &file};
  if (pngenc::encode(pixels, width, height, out) != pngenc::result::written)
    return png_not_written;
  return new_file_commit(&file) ? png_written : png_not_written;
}
