// The Lua side of the transforms: read every argument, run the kernel, turn
// its code into the status result. The kernels never throw; nothing here
// allocates.
#include "module/args.h"
#include "module/functions.h"
#include "module/status.h"
#include "pixels/kernels.h"

int lua_opaque(lua_State* L) {
  const frame_arg f = arg_frame(L, 1);
  return push_kernel_status(L, opaque_pixels(f.words, f.width, f.height));
}

int lua_alphagray(lua_State* L) {
  const frame_arg f = arg_frame(L, 1);
  // A bare boolean, never a message.
  return push_kernel_flag(L, alpha_to_gray(f.words, f.width, f.height));
}

int lua_expand(lua_State* L) {
  const frame_arg src = arg_frame(L, 1);
  const buffer_arg dst = arg_buffer(L, 4);
  // The destination is twice as wide as the source.
  return push_kernel_status(
      L, expand_alpha(src.words, src.width, src.height,
                      fitting(dst, 8, src.width, src.height)));
}
