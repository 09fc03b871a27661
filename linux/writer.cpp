// The Linux writer: the name's code page 932 bytes to UTF-8, the encoder,
// and the file written whole or not at all.
#include <climits>
#include <cstdlib>

#include "encoder/png_encoder.h"
#include "linux/file.h"
#include "linux/held_signals.h"
#include "png/save_png.h"
#include "text/cp932.h"

namespace {

bool to_file(void* context, const void* data, size_t size) {
  return new_file_write(static_cast<new_file*>(context), data, size);
}

int save_to(new_file* file, const uint32_t* pixels, int32_t width,
            int32_t height, const char* path) {
  // The file first: a name that cannot be created costs no encoding.
  if (!new_file_create(file, path))
    return png_not_written;
  const pngenc::sink out{to_file, file};
  if (pngenc::encode(pixels, width, height, out) != pngenc::result::written)
    return png_not_written;
  return new_file_commit(file) ? png_written : png_not_written;
}

} // namespace

int save_png(const uint32_t* pixels, int32_t width, int32_t height,
             const char* name) {
  if (!pixels)
    return png_no_pixels;
  // The stride 4 x width must be a 32-bit value.
  if (width < 1 || height < 1 || width > INT_MAX / 4)
    return png_bad_size;
  if (!name)
    return png_not_written;
  // Converted once, straight to UTF-8, on the heap: hosts run scripts on
  // small stacks. A name whose UTF-16 form does not fit the wide-name
  // capacity is refused, as the Windows writer does.
  constexpr size_t path_size = cp932_utf8_size(png_wide_name_units);
  char* path = static_cast<char*>(std::malloc(path_size));
  if (!path)
    return png_not_written;
  int code = png_not_written;
  if (cp932_to_utf8(name, png_wide_name_units, path, path_size) == cp932_ok) {
    // A FIFO whose reader goes (SIGPIPE) or the file size limit (SIGXFSZ)
    // fails the save instead of killing the host.
    held_signals hold;
    new_file file;
    code = save_to(&file, pixels, width, height, path);
    hold.raised(file.saw_epipe, file.saw_efbig);
  }
  std::free(path);
  return code;
}
