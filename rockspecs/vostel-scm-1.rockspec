-- Builds vostel and vostel.buffer with the project's own CMake build, from
-- the source folder:
--   luarocks --lua-version 5.1 make rockspecs/vostel-scm-1.rockspec
-- Needs CMake (3.18 or later) and a C++17 compiler besides the libraries
-- below; LuaRocks cannot install those itself (Debian: cmake, g++).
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
A C++ extension module for Lua 5.1 scripts that work on the 0xAARRGGBB
pixel buffers a host application hands them as userdata: make every pixel
opaque, turn alpha into a gray image, lay both side by side, save as PNG.
Every function returns a status and never raises an error. The companion
module vostel.buffer makes such buffers in Lua, for scripts run without a
host. Building needs CMake and a C++17 compiler.]],
  license = "MIT",
  labels = {"image", "png", "alpha"},
}

dependencies = {
  "lua >= 5.1, < 5.2",
}

build = {
  type = "cmake",
  variables = {
    CMAKE_BUILD_TYPE = "Release",
    CMAKE_INSTALL_PREFIX = "$(PREFIX)",
    -- The rock's own library folder: luarocks deploys it to lib/lua/5.1,
    -- vostel/buffer.so included.
    VOSTEL_INSTALL_LUA_CDIR = "$(LIBDIR)",
    VOSTEL_LUA_INCLUDE_DIR = "$(LUA_INCDIR)",
    VOSTEL_TESTS = "OFF",
    VOSTEL_BENCH = "OFF",
  },
  copy_directories = {"types"},
}
