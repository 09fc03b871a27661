// vostel.buffer: pixel buffers made in Lua, laid out as a host hands them
// to scripts. A buffer is a full userdata whose block is exactly its w x h
// words, top row first, so vostel's functions and LuaJIT's ffi.cast see
// plain pixels; w and h live in its environment table (5.1) or user value.
//
// Unlike vostel, this is an ordinary Lua module: wrong arguments raise the
// usual errors. Those errors unwind through these functions (longjmp, or
// LuaJIT's unwinder), so nothing here has a destructor or is noexcept.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <lua.hpp>

#include "buffer/convert.h"
#include "module/export.h"
#include "module/lua_compat.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "buffers are copied to and from strings as little-endian words"
#endif

namespace {

constexpr const char* type_name = "vostel.buffer";

// vostel reads sizes as signed 32-bit integers.
constexpr lua_Number max_side = 2147483647.0;

// The table holding a buffer's sizes: its environment on 5.1, its user
// value later. get pushes it, or whatever replaced it.
void set_sizes(lua_State* L, int idx) {
#if LUA_VERSION_NUM == 501
  lua_setfenv(L, idx);
#else
  lua_setuservalue(L, idx);
#endif
}

void get_sizes(lua_State* L, int idx) {
#if LUA_VERSION_NUM == 501
  lua_getfenv(L, idx);
#else
  lua_getuservalue(L, idx);
#endif
}

// A pixel word as a Lua value: an integer where Lua has 64-bit ones.
void push_word(lua_State* L, uint32_t word) {
#if LUA_VERSION_NUM >= 503
  lua_pushinteger(L, lua_Integer(word));
#else
  lua_pushnumber(L, lua_Number(word));
#endif
}

struct buffer {
  uint32_t* words;
  size_t w, h;
};

// An integral number in [lo, hi], else a "bad argument" error.
lua_Number check_integral(lua_State* L, int idx, lua_Number lo, lua_Number hi,
                          const char* what) {
  const lua_Number n = luaL_checknumber(L, idx);
  if (!(n >= lo && n <= hi) || std::floor(n) != n)
    luaL_argerror(L, idx, what);
  return n;
}

// A pixel word: 0 to 2^32 - 1, or a negative 32-bit value as LuaJIT's bit
// operations return them (-1 is 0xFFFFFFFF).
uint32_t check_word(lua_State* L, int idx) {
  const lua_Number n = check_integral(L, idx, -2147483648.0, 4294967295.0,
                                      "pixel word expected");
  return static_cast<uint32_t>(static_cast<int64_t>(n));
}

// Bytes of a w x h buffer, or an error when no object that large can exist
// here (past PTRDIFF_MAX, allocators refuse it or treat it as an error).
size_t check_bytes(lua_State* L, int idx_w, size_t w, size_t h) {
  const uint64_t bytes = uint64_t(w) * uint64_t(h) * 4u; // below 2^64
  if (bytes > uint64_t(PTRDIFF_MAX))
    luaL_argerror(L, idx_w, "buffer too large");
  return static_cast<size_t>(bytes);
}

void check_sizes(lua_State* L, int idx, size_t* w, size_t* h) {
  *w = static_cast<size_t>(
      check_integral(L, idx, 0, max_side,
                     "width: a whole number from 0 to 2^31 - 1 expected"));
  *h = static_cast<size_t>(
      check_integral(L, idx + 1, 0, max_side,
                     "height: a whole number from 0 to 2^31 - 1 expected"));
}

// A new buffer of w x h words on the stack, left unfilled.
uint32_t* push_buffer(lua_State* L, int idx_w, size_t w, size_t h) {
  const size_t bytes = check_bytes(L, idx_w, w, h);
  void* block = lua_newuserdata(L, bytes);
  // A runtime that keeps block sizes narrower than size_t would hand back
  // fewer bytes than asked for.
  if (block_size(L, -1) != bytes)
    luaL_argerror(L, idx_w, "buffer too large for this Lua");
  lua_createtable(L, 2, 0);
  lua_pushnumber(L, static_cast<lua_Number>(w));
  lua_rawseti(L, -2, 1);
  lua_pushnumber(L, static_cast<lua_Number>(h));
  lua_rawseti(L, -2, 2);
  set_sizes(L, -2);
  luaL_getmetatable(L, type_name);
  lua_setmetatable(L, -2);
  return static_cast<uint32_t*>(block);
}

// The buffer at idx. Its sizes are checked against its block, so one whose
// sizes were replaced (debug.setfenv, debug.setuservalue, with any value)
// cannot lead outside the block.
buffer check_buffer(lua_State* L, int idx) {
  void* block = luaL_checkudata(L, idx, type_name);
  lua_Number w = -1;
  lua_Number h = -1;
  get_sizes(L, idx);
  if (lua_type(L, -1) == LUA_TTABLE) {
    lua_rawgeti(L, -1, 1);
    lua_rawgeti(L, -2, 2);
    w = lua_tonumber(L, -2);
    h = lua_tonumber(L, -1);
    lua_pop(L, 2);
  }
  lua_pop(L, 1);
  const bool sane = w >= 0 && w <= max_side && std::floor(w) == w && h >= 0 &&
                    h <= max_side && std::floor(h) == h;
  if (!sane || uint64_t(w) * uint64_t(h) * 4u != block_size(L, idx))
    luaL_argerror(L, idx, "buffer whose sizes no longer match its block");
  return {static_cast<uint32_t*>(block), static_cast<size_t>(w),
          static_cast<size_t>(h)};
}

// Index of pixel (x, y) from arguments idx and idx + 1.
size_t check_pixel(lua_State* L, const buffer& b, int idx) {
  const lua_Number x = luaL_checknumber(L, idx);
  const lua_Number y = luaL_checknumber(L, idx + 1);
  if (!(x >= 0 && x < lua_Number(b.w)) || std::floor(x) != x)
    luaL_argerror(
        L, idx,
        lua_pushfstring(L, "x from 0 to %f expected", lua_Number(b.w) - 1));
  if (!(y >= 0 && y < lua_Number(b.h)) || std::floor(y) != y)
    luaL_argerror(
        L, idx + 1,
        lua_pushfstring(L, "y from 0 to %f expected", lua_Number(b.h) - 1));
  return size_t(y) * b.w + size_t(x);
}

// new(w, h [, word]): every word `word`, 0 by default.
int buffer_new(lua_State* L) {
  size_t w = 0;
  size_t h = 0;
  check_sizes(L, 1, &w, &h);
  const uint32_t word = lua_isnoneornil(L, 3) ? 0 : check_word(L, 3);
  std::fill_n(push_buffer(L, 1, w, h), w * h, word);
  return 1;
}

// Byte orders of strings, named as ffmpeg names its pixel formats: a
// buffer's own (blue, green, red, alpha) and red first; a 0 in place of
// the alpha says the byte is unused, and the pixels come out opaque.
enum order { bgra, rgba, bgr0, rgb0 };
const char* const from_orders[] = {"bgra", "rgba", "bgr0", "rgb0", nullptr};
const char* const to_orders[] = {"bgra", "rgba", nullptr};

// Whether len is n times stride, without a product that could overflow.
bool is_multiple(uint64_t len, uint64_t stride, uint64_t n) {
  return stride == 0 ? len == 0 : len % stride == 0 && len / stride == n;
}

// A string of h rows of w pixels, the argument at idx, in the order given
// at idx_order and with the stride given at idx_order + 1 (4 * w by
// default); the last row's padding may be left out. Refused with a "bad
// argument" error unless its length fits.
struct rows_arg {
  const unsigned char* bytes;
  size_t len;
  int order;
  uint64_t stride;
};

rows_arg check_rows(lua_State* L, int idx, int idx_order, size_t w, size_t h) {
  rows_arg r{};
  r.bytes =
      reinterpret_cast<const unsigned char*>(luaL_checklstring(L, idx, &r.len));
  r.order = luaL_checkoption(L, idx_order, "bgra", from_orders);
  const uint64_t row = 4 * uint64_t(w);
  r.stride = row;
  if (!lua_isnoneornil(L, idx_order + 1))
    r.stride = static_cast<uint64_t>(
        check_integral(L, idx_order + 1, lua_Number(row), 9007199254740991.0,
                       "stride: a whole number of bytes from 4 * w expected"));
  const bool fits =
      is_multiple(r.len, r.stride, h) ||
      (h > 0 && r.len >= row && is_multiple(r.len - row, r.stride, h - 1));
  if (!fits)
    luaL_argerror(
        L, idx,
        lua_pushfstring(L, "%f bytes expected (%f rows of %f), got %f",
                        lua_Number(r.stride) * lua_Number(h), lua_Number(h),
                        lua_Number(r.stride), lua_Number(r.len)));
  return r;
}

// The rows into a buffer's w x h words, converted to its order.
void copy_rows(unsigned char* out, const rows_arg& r, size_t w, size_t h) {
  const byte_path& path = best_byte_path();
  void (*run)(unsigned char*, const unsigned char*, size_t) = nullptr;
  if (r.order == rgba)
    run = path.swap_rb;
  else if (r.order == bgr0)
    run = path.opaque;
  else if (r.order == rgb0)
    run = path.swap_rb_opaque;
  const size_t row = 4 * w;
  if (!run && r.stride == row) {
    if (row * h > 0)
      std::memcpy(out, r.bytes, row * h);
    return;
  }
  // Every row starts inside the string, so its offset fits size_t.
  for (size_t y = 0; y < h; ++y) {
    unsigned char* to = out + y * row;
    const unsigned char* from = r.bytes + y * static_cast<size_t>(r.stride);
    if (run)
      run(to, from, w);
    else
      std::memcpy(to, from, row);
  }
}

// fromstring(bytes, w, h [, order [, stride]]): a new buffer of the rows.
int buffer_fromstring(lua_State* L) {
  size_t w = 0;
  size_t h = 0;
  check_sizes(L, 2, &w, &h);
  const rows_arg rows = check_rows(L, 1, 4, w, h);
  copy_rows(reinterpret_cast<unsigned char*>(push_buffer(L, 2, w, h)), rows, w,
            h);
  return 1;
}

// load(buf, bytes [, order [, stride]]): the rows into buf, of its sizes,
// for frame after frame without a new buffer each time.
int buffer_load(lua_State* L) {
  const buffer b = check_buffer(L, 1);
  const rows_arg rows = check_rows(L, 2, 3, b.w, b.h);
  copy_rows(reinterpret_cast<unsigned char*>(b.words), rows, b.w, b.h);
  return 0;
}

// tostring(buf [, order]): its bytes, row after row with no padding.
int buffer_tostring(lua_State* L) {
  const buffer b = check_buffer(L, 1);
  const int out_order = luaL_checkoption(L, 2, "bgra", to_orders);
  const size_t bytes = b.w * b.h * 4;
  const auto* words = reinterpret_cast<const unsigned char*>(b.words);
  if (out_order == rgba) {
    // Converted in a block of Lua's own, collected like any other.
    auto* swapped = static_cast<unsigned char*>(lua_newuserdata(L, bytes));
    best_byte_path().swap_rb(swapped, words, b.w * b.h);
    words = swapped;
  }
  lua_pushlstring(L, reinterpret_cast<const char*>(words), bytes);
  return 1;
}

int buffer_get(lua_State* L) {
  const buffer b = check_buffer(L, 1);
  push_word(L, b.words[check_pixel(L, b, 2)]);
  return 1;
}

int buffer_set(lua_State* L) {
  const buffer b = check_buffer(L, 1);
  const size_t i = check_pixel(L, b, 2);
  b.words[i] = check_word(L, 4);
  return 0;
}

int buffer_fill(lua_State* L) {
  const buffer b = check_buffer(L, 1);
  std::fill_n(b.words, b.w * b.h, check_word(L, 2));
  return 0;
}

int buffer_size(lua_State* L) {
  const buffer b = check_buffer(L, 1);
  lua_pushinteger(L, lua_Integer(b.w));
  lua_pushinteger(L, lua_Integer(b.h));
  return 2;
}

// #buf: the number of pixels.
int buffer_len(lua_State* L) {
  const buffer b = check_buffer(L, 1);
#if LUA_VERSION_NUM >= 503
  lua_pushinteger(L, lua_Integer(b.w) * lua_Integer(b.h));
#else
  lua_pushnumber(L, lua_Number(b.w) * lua_Number(b.h));
#endif
  return 1;
}

// tostring(buf): the type and the sizes.
int buffer_name(lua_State* L) {
  const buffer b = check_buffer(L, 1);
  lua_pushfstring(L, "%s %dx%d", type_name, int(b.w), int(b.h));
  return 1;
}

// The module's functions; on a buffer the same ones are its methods.
const luaL_Reg buffer_methods[] = {
    {"tostring", buffer_tostring},
    {"load", buffer_load},
    {"get", buffer_get},
    {"set", buffer_set},
    {"fill", buffer_fill},
    {"size", buffer_size},
    {nullptr, nullptr},
};

const luaL_Reg buffer_functions[] = {
    {"new", buffer_new},
    {"fromstring", buffer_fromstring},
    {nullptr, nullptr},
};

const luaL_Reg buffer_metamethods[] = {
    {"__len", buffer_len},
    {"__tostring", buffer_name},
    {nullptr, nullptr},
};

} // namespace

// The module table is returned and left in package.loaded; no global is
// set, and vostel's own table is not touched.
VOSTEL_EXPORT int luaopen_vostel_buffer(lua_State* L) {
  check_lua_version(L);
  luaL_newmetatable(L, type_name);
  set_functions(L, buffer_metamethods);
  lua_createtable(L, 0, 6);
  set_functions(L, buffer_methods);
  lua_pushvalue(L, -1);
  lua_setfield(L, -3, "__index");
  lua_createtable(L, 0, 9);
  set_functions(L, buffer_functions);
  // The methods themselves, so buf.get == buffer.get.
  for (const luaL_Reg* m = buffer_methods; m->name; ++m) {
    lua_getfield(L, -2, m->name);
    lua_setfield(L, -2, m->name);
  }
  lua_replace(L, -3);
  lua_pop(L, 1);
  lua_pushfstring(L, "%s %s", type_name, VOSTEL_VERSION_TEXT);
  lua_setfield(L, -2, "_VERSION");
  return 1;
}
