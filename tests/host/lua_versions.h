/* The test hosts' few calls that Lua 5.2 renamed or dropped, for builds
   against 5.2 to 5.4 headers. Their tables are returned by require; no
   global is set there. */
#ifndef VOSTEL_TESTS_HOST_LUA_VERSIONS_H
#define VOSTEL_TESTS_HOST_LUA_VERSIONS_H

#include <lauxlib.h>
#include <lua.h>

#if LUA_VERSION_NUM > 501
#define luaL_register(L, name, fns) (lua_newtable(L), luaL_setfuncs(L, fns, 0))
#define lua_objlen lua_rawlen
#endif

#endif
