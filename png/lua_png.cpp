// The Lua function makepng: checks, the trace line, the writer.
#include "module/args.h"
#include "module/functions.h"
#include "module/status.h"
#include "png/save_png.h"
#include "png/trace.h"

int lua_makepng(lua_State* L) {
  const buffer_arg buf = arg_buffer(L, 1);
  const int32_t width = arg_size(L, 2);
  const int32_t height = arg_size(L, 3);
  // Lua's strings end in a NUL of their own: read as a C string, the name
  // ends at its first NUL byte, for the trace and the file alike. It stays
  // alive on the stack for the whole call.
  const char* name = arg_name(L, 4);
  // A full userdata too small for the sizes is no buffer; no name (a
  // fourth argument that is neither string nor number) is as invalid as no
  // buffer: nothing is traced, nothing is written.
  const uint32_t* pixels = fitting(buf, 4, width, height);
  if (!pixels || width < 1 || height < 1 || !name)
    return push_failure(L, failure::invalid_argument);
  send_trace(pixels, width, height, name);
  return push_save_status(L, save_png(pixels, width, height, name));
}
