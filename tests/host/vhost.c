/*
 * vhost: what the tests need of a host beyond what vostel.buffer makes:
 * light userdata at any byte offset into a buffer, words read through any
 * userdata, random fills, comparisons, copies and addresses.
 *
 * Word indexes are 0-based. Nothing here checks that an index lies inside
 * a userdata's memory: like the host, the caller keeps to what it made.
 */
#include <lauxlib.h>
#include <lua.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "tests/host/lua_versions.h"
#include "tests/support/xorshift.h"

#if defined(_WIN32)
#define VHOST_EXPORT __declspec(dllexport)
#else
#define VHOST_EXPORT __attribute__((visibility("default")))
#endif

static uint32_t* words_of(lua_State* L, int idx) {
  void* p = lua_touserdata(L, idx);
  if (!p)
    luaL_argerror(L, idx, "pixel buffer expected");
  return (uint32_t*)p;
}

/* light(buf [, byte_offset]): a light userdata at the buffer's address plus
   the offset. */
static int vh_light(lua_State* L) {
  char* p = (char*)words_of(L, 1);
  lua_pushlightuserdata(L, p + luaL_optinteger(L, 2, 0));
  return 1;
}

/* get(buf, i) -> word */
static int vh_get(lua_State* L) {
  uint32_t* w = words_of(L, 1);
  lua_pushnumber(L, (lua_Number)w[luaL_checkinteger(L, 2)]);
  return 1;
}

/* random(buf, n, seed): fills n words from a fixed generator. */
static int vh_random(lua_State* L) {
  uint32_t* w = words_of(L, 1);
  lua_Integer n = luaL_checkinteger(L, 2);
  uint32_t x = xorshift_start((uint32_t)luaL_checkinteger(L, 3));
  lua_Integer i;
  for (i = 0; i < n; i++)
    w[i] = xorshift_next(&x);
  return 0;
}

/* equal(a, b, n) -> true when the first n words agree */
static int vh_equal(lua_State* L) {
  uint32_t* a = words_of(L, 1);
  uint32_t* b = words_of(L, 2);
  lua_Integer n = luaL_checkinteger(L, 3);
  lua_pushboolean(L, memcmp(a, b, (size_t)n * 4u) == 0);
  return 1;
}

/* copy(dst, src, n) */
static int vh_copy(lua_State* L) {
  uint32_t* d = words_of(L, 1);
  uint32_t* s = words_of(L, 2);
  memmove(d, s, (size_t)luaL_checkinteger(L, 3) * 4u);
  return 0;
}

/* address(buf) -> the address as lower-case hex digits */
static int vh_address(lua_State* L) {
  char text[2 * sizeof(void*) + 1];
  snprintf(text, sizeof text, "%0*llx", (int)(2 * sizeof(void*)),
           (unsigned long long)(uintptr_t)words_of(L, 1));
  lua_pushstring(L, text);
  return 1;
}

static const luaL_Reg vhost_functions[] = {
    {"light", vh_light}, {"get", vh_get},   {"random", vh_random},
    {"equal", vh_equal}, {"copy", vh_copy}, {"address", vh_address},
    {NULL, NULL},
};

VHOST_EXPORT int luaopen_vhost(lua_State* L) {
  luaL_register(L, "vhost", vhost_functions);
  return 1;
}
