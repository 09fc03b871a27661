/*
 * Picks a row implementation for the processor and drives it over whole images. Each public kernel
 * fetches the best path and hands it to its _on twin, which checks buffers and sizes, then calls
 * the path's run function once per row.
 */
#include "pixels/kernels.h"

#include "pixels/paths.h"

extern const pixel_path* const all_pixel_paths[] = {
    &portable_path,
#if defined(VOSTEL_HAVE_SSE2)
    &sse2_path,
#endif
#if defined(VOSTEL_HAVE_AVX2)
    &avx2_path,
#endif
};
// Computed here because the header declares the array without a size.
extern const size_t pixel_path_count =
    sizeof all_pixel_paths / sizeof all_pixel_paths[0];

const pixel_path& best_pixel_path() {
  return cpu::best_path(all_pixel_paths, pixel_path_count);
}

namespace {

// Rows are walked by stepping pointers, never by an index of row times
// width, so no product of the sizes can overflow.
int in_place(void (*run)(uint32_t*, size_t), uint32_t* pixels, int32_t width,
             int32_t height) {
  // Tested before the sizes, so a null buffer fails even for an empty image.
  if (!pixels)
    return kernel_no_buffer;
  // A negative width would become huge as size_t; a height of 0 or less just skips the loop.
  if (width <= 0)
    return kernel_done;
  const size_t w = static_cast<size_t>(width);
  for (int32_t r = 0; r < height; ++r, pixels += w)
    run(pixels, w);
  return kernel_done;
}

} // namespace

int opaque_pixels_on(const pixel_path& path, uint32_t* pixels, int32_t width,
                     int32_t height) {
  return in_place(path.opaque_run, pixels, width, height);
}

int alpha_to_gray_on(const pixel_path& path, uint32_t* pixels, int32_t width,
                     int32_t height) {
  return in_place(path.gray_run, pixels, width, height);
}

int expand_alpha_on(const pixel_path& path, const uint32_t* src, int32_t width,
                    int32_t height, uint32_t* dst, size_t stream_above) {
  if (!src || !dst)
    return kernel_no_buffer;
  if (width <= 0 || height <= 0)
    return kernel_done;
  const size_t w = static_cast<size_t>(width);
  // The destination holds 8 * width * height bytes; compared by division so
  // that nothing overflows.
  const uint64_t row_bytes = 8 * uint64_t(w);
  // With the default limit of 25165824 bytes and width 1920, a row takes 15360 bytes and the
  // quotient is 1638, so streaming starts at height 1639.
  const bool stream =
      path.expand_stream_run && uint64_t(height) > stream_above / row_bytes;
  auto run = stream ? path.expand_stream_run : path.expand_run;
  // Each destination row is 2 * w words: opaque left, gray right.
  for (int32_t r = 0; r < height; ++r, src += w, dst += 2 * w)
    run(src, w, dst, dst + w);
  if (stream)
    path.stream_fence();
  return kernel_done;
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
