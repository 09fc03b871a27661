// The Lua functions that the module's table publishes.
#pragma once

#include <lua.hpp>

int lua_ver(lua_State* L);
int lua_opaque(lua_State* L);
int lua_alphagray(lua_State* L);
int lua_expand(lua_State* L);
int lua_makepng(lua_State* L);
