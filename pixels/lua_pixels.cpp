// The Lua side of the transforms: read every argument, run the kernel, turn
// its code into the status result. The kernels never throw; nothing here
// allocates.
#include "module/args.h"
#include "module/functions.h"
#include "module/status.h"
#include "pixels/kernels.h"

int lua_opaque(lua_State* L) {
  const buffer_arg buf = arg_buffer(L, 1);
  const int32_t width = arg_size(L, 2);
  const int32_t height = arg_size(L, 3);
  uint32_t* pixels = fitting(buf, 4, width, height);
  return push_kernel_status(L, opaque_pixels(pixels, width, height));
}

int lua_alphagray(lua_State* L) {
  const buffer_arg buf = arg_buffer(L, 1);
  const int32_t width = arg_size(L, 2);
  const int32_t height = arg_size(L, 3);
  uint32_t* pixels = fitting(buf, 4, width, height);
  // A bare boolean, never a message.
  return push_kernel_flag(L, alpha_to_gray(pixels, width, height));
}

int lua_expand(lua_State* L) {
  const buffer_arg src = arg_buffer(L, 1);
  const int32_t width = arg_size(L, 2);
  const int32_t height = arg_size(L, 3);
  const buffer_arg dst = arg_buffer(L, 4);
  // The destination is twice as wide as the source.
  return push_kernel_status(L, expand_alpha(fitting(src, 4, width, height),
                                            width, height,
                                            fitting(dst, 8, width, height)));
}
