// The Lua function makepng: checks, the trace line, the writer.
#include <cstring>
#include <string>

#include "module/args.h"
#include "module/functions.h"
#include "module/status.h"
#include "png/writer.h"

namespace {

enum class outcome { invalid, failed, saved };

// All the C++ work of one call; nothing here reaches Lua, and nothing
// escapes it.
outcome export_png(const uint32_t* pixels, int32_t width, int32_t height,
                   const char* name, size_t len) noexcept {
  // No name (a fourth argument that is neither string nor number) is as
  // invalid as no buffer: nothing is traced, nothing is written.
  if (!pixels || width < 1 || height < 1 || !name)
    return outcome::invalid;
  try {
    // The name ends at its first NUL byte, for the trace and the file.
    const void* nul = std::memchr(name, 0, len);
    const std::string copy(
        name, nul ? size_t(static_cast<const char*>(nul) - name) : len);
    char line[png_trace_size];
    format_trace(line, sizeof line, pixels, width, height, copy.c_str());
    OutputDebugStringA(line);
    return save_png(pixels, width, height, copy.c_str()) == png_written
               ? outcome::saved
               : outcome::failed;
  } catch (...) {
    return outcome::failed;
  }
}

} // namespace

int lua_makepng(lua_State* L) {
  const uint32_t* pixels = arg_pixels(L, 1);
  const int32_t width = arg_size(L, 2);
  const int32_t height = arg_size(L, 3);
  size_t len = 0;
  const char* name = arg_name(L, 4, &len);
  // Results are pushed only once every C++ object of the call is gone.
  switch (export_png(pixels, width, height, name, len)) {
  case outcome::saved:
    return push_success(L);
  case outcome::invalid:
    return push_failure(L, failure::invalid_argument);
  case outcome::failed:
    break;
  }
  return push_failure(L, failure::generic_error);
}
