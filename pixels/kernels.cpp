#include "pixels/kernels.h"

extern const pixel_path scalar_path;

namespace {

const pixel_path* const all_paths[] = {&scalar_path};

} // namespace

const pixel_path* const* pixel_paths(size_t* count) {
  *count = sizeof all_paths / sizeof all_paths[0];
  return all_paths;
}

const pixel_path& best_pixel_path() {
  // Chosen on every call rather than cached: the module keeps no state.
  for (size_t i = sizeof all_paths / sizeof all_paths[0]; i-- > 1;)
    if (all_paths[i]->supported())
      return *all_paths[i];
  return scalar_path;
}

// Rows are walked by stepping pointers, never by an index of row times
// width, so no product of the sizes can overflow.
int opaque_pixels_on(const pixel_path& path, uint32_t* pixels, int32_t width,
                     int32_t height) {
  if (!pixels)
    return -1;
  if (width <= 0)
    return 1;
  const size_t w = static_cast<size_t>(width);
  for (int32_t r = 0; r < height; ++r, pixels += w)
    path.opaque_run(pixels, w);
  return 1;
}

int alpha_to_gray_on(const pixel_path& path, uint32_t* pixels, int32_t width,
                     int32_t height) {
  if (!pixels)
    return -1;
  if (width <= 0)
    return 1;
  const size_t w = static_cast<size_t>(width);
  for (int32_t r = 0; r < height; ++r, pixels += w)
    path.gray_run(pixels, w);
  return 1;
}

int expand_alpha_on(const pixel_path& path, const uint32_t* src,
                    int32_t width, int32_t height, uint32_t* dst) {
  if (!src || !dst)
    return -1;
  if (width <= 0)
    return 1;
  const size_t w = static_cast<size_t>(width);
  for (int32_t r = 0; r < height; ++r, src += w, dst += 2 * w)
    path.expand_run(src, w, dst, dst + w);
  return 1;
}

int opaque_pixels(uint32_t* pixels, int32_t width, int32_t height) {
  return opaque_pixels_on(best_pixel_path(), pixels, width, height);
}

int alpha_to_gray(uint32_t* pixels, int32_t width, int32_t height) {
  return alpha_to_gray_on(best_pixel_path(), pixels, width, height);
}

int expand_alpha(const uint32_t* src, int32_t width, int32_t height,
                 uint32_t* dst) {
  return expand_alpha_on(best_pixel_path(), src, width, height, dst);
}
