-- Builds the module with its own CMake project, from the source folder:
--   luarocks --lua-version 5.1 make rockspecs/vostel-scm-1.rockspec
rockspec_format = "3.0"
package = "vostel"
version = "scm-1"

source = {
  -- luarocks make builds the folder it runs in; the URL is only consulted by
  -- a remote install.
  url = "git+file://./",
}

description = {
  summary = "Alpha-channel transforms and PNG export for 32-bit pixel buffers",
  detailed = [[
A C++ extension module for Lua 5.1 scripts that work on the 0xAARRGGBB
pixel buffers a host application hands them as userdata: make every pixel
opaque, turn alpha into a gray image, lay both side by side, save as PNG.
Every function returns a status and never raises an error.]],
  labels = {"image", "png", "alpha"},
}

dependencies = {
  "lua >= 5.1, < 5.2",
}

-- Linux: deflate for the PNG files (Debian: libdeflate-dev); iconv is the C
-- library's. Checked here so a missing one is named before the build.
external_dependencies = {
  platforms = {
    linux = {
      LIBDEFLATE = {header = "libdeflate.h", library = "deflate"},
    },
  },
}

build = {
  type = "cmake",
  variables = {
    CMAKE_BUILD_TYPE = "Release",
    CMAKE_INSTALL_PREFIX = "$(PREFIX)",
    -- The rock's own library folder: luarocks deploys it to lib/lua/5.1.
    VOSTEL_INSTALL_LUA_CDIR = "$(LIBDIR)",
    VOSTEL_LUA_INCLUDE_DIR = "$(LUA_INCDIR)",
    VOSTEL_TESTS = "OFF",
    VOSTEL_BENCH = "OFF",
  },
  platforms = {
    linux = {
      variables = {
        VOSTEL_DEFLATE_INCLUDE_DIR = "$(LIBDEFLATE_INCDIR)",
        VOSTEL_DEFLATE_LIBRARY = "$(LIBDEFLATE_LIBDIR)/libdeflate.so",
      },
    },
  },
  copy_directories = {"types"},
}
