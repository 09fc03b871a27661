// The Lua side of the transforms: read every argument, run the kernel, turn
// its code into the status result. The kernels never throw; nothing here
// allocates.
#include "module/args.h"
#include "module/functions.h"
#include "module/status.h"
#include "pixels/kernels.h"

int lua_opaque(lua_State* L) {
  uint32_t* pixels = arg_pixels(L, 1);
  const int32_t width = arg_size(L, 2);
  const int32_t height = arg_size(L, 3);
  return push_kernel_status(L, opaque_pixels(pixels, width, height));
}

int lua_alphagray(lua_State* L) {
  uint32_t* pixels = arg_pixels(L, 1);
  const int32_t width = arg_size(L, 2);
  const int32_t height = arg_size(L, 3);
  // A bare boolean, never a message.
  lua_pushboolean(L, alpha_to_gray(pixels, width, height) >= 0);
  return 1;
}

int lua_expand(lua_State* L) {
  const uint32_t* src = arg_pixels(L, 1);
  const int32_t width = arg_size(L, 2);
  const int32_t height = arg_size(L, 3);
  uint32_t* dst = arg_pixels(L, 4);
  return push_kernel_status(L, expand_alpha(src, width, height, dst));
}
