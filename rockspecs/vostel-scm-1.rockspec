-- Builds vostel and vostel.buffer with the project's own CMake build, from
-- the source folder, for the Lua that luarocks runs for:
--   luarocks make rockspecs/vostel-scm-1.rockspec
--   luarocks --lua-version 5.4 make rockspecs/vostel-scm-1.rockspec
-- Release rockspecs are made from this one by tools/release-rockspec.sh.
-- Needs CMake (3.18 or later) and a C++17 compiler, which LuaRocks cannot
-- install; tools/rock-build.sh names the Debian packages of whatever is
-- missing before it builds.
rockspec_format = "3.0"
package = "vostel"
version = "scm-1"

source = {
  -- The project has no public address yet: until it has, luarocks make
  -- builds the folder it runs in and this URL is never fetched. Then it
  -- becomes the repository's URL (and description.homepage its page).
  url = "git+file://./",
}

description = {
  summary = "Alpha-channel transforms and PNG export for 32-bit pixel buffers",
  detailed = [[
A C++ extension module for Lua 5.1 to 5.4 and LuaJIT scripts that work on
the 0xAARRGGBB pixel buffers a host application hands them as userdata:
make every pixel opaque, turn alpha into a gray image, lay both side by
side, save as PNG. Every function returns a status and never raises an
error. The companion module vostel.buffer makes such buffers in Lua, from
strings of pixels in the byte orders other programs use. Building needs
CMake and a C++17 compiler.]],
  license = "MIT",
  labels = {"image", "png", "alpha"},
}

-- The tested versions; LuaJIT counts as 5.1.
dependencies = {
  "lua >= 5.1, < 5.5",
}

-- The Linux module; the Windows DLL is cross-built (docs/windows.md).
supported_platforms = {"linux"}

build = {
  type = "command",
  -- A fresh build folder every time, so nothing a failed attempt cached
  -- (compiler flags, instruction-set probes) reaches the module.
  build_command = [[sh tools/rock-build.sh "$(LUA_INCDIR)" "$(LIBDIR)" "$(PREFIX)"]],
  install_command = [[cmake --install build.luarocks]],
  -- The install puts docs/, the README and CHANGELOG.md in the rock's
  -- doc/, where luarocks doc vostel opens index.md; the editor definitions
  -- are kept in types/ for the language server.
  copy_directories = {"types"},
}

-- luarocks test: the whole Lua suite under the interpreter luarocks runs
-- for, on modules built for it (needs the test packages: libpng-dev).
test = {
  type = "command",
  script = "tests/rock_test.lua",
}
