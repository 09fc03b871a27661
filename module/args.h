// Reading arguments without ever raising a Lua error: a value of the wrong
// type reads as no address, 0 or no string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <lua.hpp>

#include "module/lua_compat.h"

// A buffer argument: the block of a full userdata, whose size Lua knows,
// or the pointer of a light one, which is trusted.
struct buffer_arg {
  uint32_t* words;
  size_t bytes; // the block's size; unused for a light userdata
  bool bounded; // a full userdata
};

// A full userdata carrying the io library's file handle metatable: its
// block is the library's FILE pointer, which pixels must never overwrite.
inline bool is_file_handle(lua_State* L, int idx) {
  if (!lua_getmetatable(L, idx))
    return false;
  lua_getfield(L, LUA_REGISTRYINDEX, LUA_FILEHANDLE);
  const bool file = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  return file;
}

// idx is a positive index.
inline buffer_arg arg_buffer(lua_State* L, int idx) {
  const int type = lua_type(L, idx);
  if (type == LUA_TUSERDATA && !is_file_handle(L, idx))
    return {static_cast<uint32_t*>(lua_touserdata(L, idx)), block_size(L, idx),
            true};
  if (type == LUA_TLIGHTUSERDATA)
    return {static_cast<uint32_t*>(lua_touserdata(L, idx)), 0, false};
  return {nullptr, 0, false};
}

// The buffer's words when it can hold width x height pixels of `bytes`
// bytes each (4, or 8 for a destination twice as wide), else null: a full
// userdata too small for the sizes counts as no buffer at all. Sizes of 0
// or less need no bytes.
inline uint32_t* fitting(const buffer_arg& b, uint32_t bytes, int32_t width,
                         int32_t height) {
  if (!b.bounded || width <= 0 || height <= 0)
    return b.words;
  // Compared by division: the product of the sizes may not fit 64 bits.
  const uint64_t row = uint64_t(bytes) * uint64_t(width);
  return uint64_t(b.bytes) / row >= uint64_t(height) ? b.words : nullptr;
}

// A number or numeric string (as Lua converts strings to numbers) made an
// integer as Lua 5.1 makes it, held as a signed 32-bit integer; 0 for any
// other value, and for a number outside the signed 32-bit range (or not a
// number at all), which would otherwise wrap into it. 5.1 builds keep the
// runtime's own conversion; later versions convert differently (5.2 rounds,
// 5.3 and 5.4 give 0 for a fraction), so there the fraction is cut toward
// zero, as lua5.1 and LuaJIT do on the platforms those builds are for.
inline int32_t arg_size(lua_State* L, int idx) {
  const lua_Number n = lua_tonumber(L, idx);
  if (!(n >= -2147483648.0 && n <= 2147483647.0))
    return 0;
#if LUA_VERSION_NUM == 501
  return static_cast<int32_t>(lua_tointeger(L, idx));
#else
  return static_cast<int32_t>(n);
#endif
}

// The buffer and sizes every pixel function starts with, at idx, idx + 1
// and idx + 2: the words when the buffer can hold width x height pixels
// (fitting), else null.
struct frame_arg {
  uint32_t* words;
  int32_t width;
  int32_t height;
};

inline frame_arg arg_frame(lua_State* L, int idx) {
  const buffer_arg buf = arg_buffer(L, idx);
  const int32_t width = arg_size(L, idx + 1);
  const int32_t height = arg_size(L, idx + 2);
  return {fitting(buf, 4, width, height), width, height};
}

// The bytes of a string, or the string form of a number (NUL-terminated);
// null otherwise.
inline const char* arg_name(lua_State* L, int idx) {
  return lua_tolstring(L, idx, nullptr);
}
