/*
 * Checks the Lua version before registering the function list, then hands the module's table to
 * the loader.
 */
#include "module/export.h"
#include "module/functions.h"
#include "module/lua_compat.h"

namespace {

constexpr lua_Integer module_version = 4097; // 0x1001

// The null name ends the list: registration walks the entries until it.
const luaL_Reg module_functions[] = {
    {"ver", lua_ver},
    {"opaque", lua_opaque},
    {"alphagray", lua_alphagray},
    {"expand", lua_expand},
    {"makepng", lua_makepng},
    {nullptr, nullptr},
};

} // namespace

int lua_ver(lua_State* L) {
  lua_pushinteger(L, module_version);
  return 1;
}

VOSTEL_EXPORT int luaopen_vostel(lua_State* L) {
  check_lua_version(L);
  register_module(L, "vostel", module_functions);
  return 1;
}
