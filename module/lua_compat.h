// What differs between the Lua versions the modules are built for: 5.1
// (also LuaJIT), 5.2, 5.3 and 5.4, one build per version from the same
// sources.
#pragma once

#include <cstddef>
#include <lua.hpp>

#if !defined(LUA_VERSION_NUM) || LUA_VERSION_NUM < 501 || LUA_VERSION_NUM > 504
#error "Lua 5.1, 5.2, 5.3 or 5.4 headers expected"
#endif

// The size of a full userdata's block, in bytes.
inline size_t block_size(lua_State* L, int idx) {
#if LUA_VERSION_NUM == 501
  return lua_objlen(L, idx);
#else
  return lua_rawlen(L, idx);
#endif
}

// Run by each opener first: a module built for another Lua version than
// the interpreter's fails to load here, with Lua's own "version mismatch"
// error, rather than run on a different ABI. (5.3's and 5.4's share every
// function the main module calls, so the loader alone would not stop it.)
// A 5.1 module never gets this far on 5.2 or later: luaL_register is gone.
inline void check_lua_version(lua_State* L) {
#if LUA_VERSION_NUM > 501
  luaL_checkversion(L);
#else
  (void)L;
#endif
}

// Sets fns in the table on top of the stack.
inline void set_functions(lua_State* L, const luaL_Reg* fns) {
#if LUA_VERSION_NUM == 501
  luaL_register(L, nullptr, fns);
#else
  luaL_setfuncs(L, fns, 0);
#endif
}

// Leaves on the stack the table of module `name` with `fns` set in it, as
// Lua 5.1's luaL_register does on every version: the table already in
// package.loaded[name] or in the global `name` is reused, otherwise a new
// one is stored in both; a global of another type is a name conflict,
// raised as 5.1 raises it.
inline void register_module(lua_State* L, const char* name,
                            const luaL_Reg* fns) {
#if LUA_VERSION_NUM == 501
  luaL_register(L, name, fns);
#else
  luaL_getsubtable(L, LUA_REGISTRYINDEX, "_LOADED");
  lua_getfield(L, -1, name);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_pushglobaltable(L);
    lua_pushstring(L, name);
    lua_rawget(L, -2);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      int count = 0;
      while (fns[count].name)
        ++count;
      lua_createtable(L, 0, count);
      lua_pushstring(L, name);
      lua_pushvalue(L, -2);
      lua_settable(L, -4);
    } else if (!lua_istable(L, -1)) {
      luaL_error(L, "name conflict for module '%s'", name);
    }
    lua_remove(L, -2);
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, name);
  }
  lua_remove(L, -2);
  set_functions(L, fns);
#endif
}
