// Reading arguments without ever raising a Lua error: a value of the wrong
// type reads as no address, 0 or no string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <lua.hpp>

// The block of a full userdata, the pointer of a light one, else null.
inline uint32_t* arg_pixels(lua_State* L, int idx) {
  return static_cast<uint32_t*>(lua_touserdata(L, idx));
}

// Lua's integer conversion of a number or numeric string, else 0, held as a
// signed 32-bit integer (wrapping, as the conversion to int32_t does).
inline int32_t arg_size(lua_State* L, int idx) {
  return static_cast<int32_t>(static_cast<uint32_t>(lua_tointeger(L, idx)));
}

// The bytes of a string, or the string form of a number (NUL-terminated);
// null otherwise.
inline const char* arg_name(lua_State* L, int idx) {
  return lua_tolstring(L, idx, nullptr);
}
