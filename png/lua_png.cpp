// The Lua function makepng: checks, the trace line, the writer.
#include "module/args.h"
#include "module/functions.h"
#include "module/status.h"
#include "png/save_png.h"
#include "png/trace.h"

int lua_makepng(lua_State* L) {
  // A full userdata too small for the sizes is no buffer.
  const frame_arg f = arg_frame(L, 1);
  // Lua's strings end in a NUL of their own: read as a C string, the name
  // ends at its first NUL byte, for the trace and the file alike. It stays
  // alive on the stack for the whole call.
  const char* name = arg_name(L, 4);
  // No name (a fourth argument that is neither string nor number) is as
  // invalid as no buffer: nothing is traced, nothing is written.
  if (!f.words || f.width < 1 || f.height < 1 || !name)
    return push_failure(L, failure::invalid_argument);
  send_trace(f.words, f.width, f.height, name);
  return push_save_status(L, save_png(f.words, f.width, f.height, name));
}
