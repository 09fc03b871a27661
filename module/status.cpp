/*
 * Each push function returns how many values it left on the Lua stack, so a Lua function can
 * return that call's result directly.
 */
#include "module/status.h"

#include "png/save_png.h"

const char* failure_message(failure f) {
  switch (f) {
  case failure::invalid_argument:
    return "Invalid argument";
  case failure::generic_error:
    break;
  }
  // Reached by generic_error and by a value outside the enum, so the result is never null.
  return "Generic error";
}

int push_success(lua_State* L) {
  lua_pushboolean(L, 1);
  return 1;
}

int push_failure(lua_State* L, failure f) {
  lua_pushboolean(L, 0);
  lua_pushstring(L, failure_message(f));
  return 2;
}

int push_kernel_status(lua_State* L, int code) {
  if (code < 0)
    return push_failure(L, failure::generic_error);
  return push_success(L);
}

int push_kernel_flag(lua_State* L, int code) {
  lua_pushboolean(L, code >= 0);
  return 1;
}

int push_save_status(lua_State* L, int code) {
  if (code != png_written)
    return push_failure(L, failure::generic_error);
  return push_success(L);
}
