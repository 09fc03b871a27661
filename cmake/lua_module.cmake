# A Lua C module: only its opener leaves the library. On Windows, lua51.dll
# is linked through an import library made from LUA_DEF, the list of the
# Lua functions the module calls, so building needs no Lua build; EXPORTS_DEF
# names the opener. On ELF systems EXPORTS_MAP, a version script, keeps the
# opener alone even where a header asks for default visibility (the C++
# library's templates do); elsewhere hidden visibility is all there is.
function(vostel_lua_module target exports_def lua_def exports_map)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  if(WIN32)
    set(implib ${CMAKE_BINARY_DIR}/lib${target}-lua51-imports.a)
    add_custom_command(OUTPUT ${implib}
      COMMAND ${CMAKE_DLLTOOL} -d ${PROJECT_SOURCE_DIR}/${lua_def} -l ${implib}
      DEPENDS ${PROJECT_SOURCE_DIR}/${lua_def}
      VERBATIM)
    add_custom_target(${target}_lua51_imports DEPENDS ${implib})
    add_dependencies(${target} ${target}_lua51_imports)
    target_sources(${target} PRIVATE ${exports_def})
    target_link_libraries(${target} PRIVATE ${implib})
    target_link_options(${target} PRIVATE -static
                        "LINKER:--exclude-all-symbols"
                        $<$<CONFIG:Release,MinSizeRel>:-s>)
  else()
    set_target_properties(${target} PROPERTIES SUFFIX ".so")
    if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
      target_link_options(${target} PRIVATE
        "LINKER:--version-script=${PROJECT_SOURCE_DIR}/${exports_map}")
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
        ${PROJECT_SOURCE_DIR}/${exports_map})
    endif()
  endif()
endfunction()

# The Lua version of the headers in DIR ("5.1" to "5.4"), empty when DIR
# holds no Lua headers.
function(vostel_lua_header_version dir out)
  set(version "")
  if(EXISTS ${dir}/lua.h)
    file(STRINGS ${dir}/lua.h num
         REGEX "^#define[ \t]+LUA_VERSION_NUM[ \t]+50[1-4]")
    if(num MATCHES "50([1-4])")
      set(version "5.${CMAKE_MATCH_1}")
    endif()
  endif()
  set(${out} ${version} PARENT_SCOPE)
endfunction()

# An interface target lua_headers_VERSION (VERSION "5.1" to "5.4") with
# that version's headers; only headers, since the interpreter that loads
# a module provides Lua's functions. DIR, when not empty, is where they
# are (LuaJIT's count as 5.1's); otherwise they are looked for (Debian:
# /usr/include/luaVERSION). FOUND is set false when they are missing; the
# first call for a version makes the target, later ones reuse it.
function(vostel_lua_headers version dir found)
  if(TARGET lua_headers_${version})
    set(${found} TRUE PARENT_SCOPE)
    return()
  endif()
  string(REPLACE "." "" nodot ${version})
  if(NOT dir)
    find_package(PkgConfig QUIET)
    if(PkgConfig_FOUND)
      pkg_check_modules(VOSTEL_PC_LUA${nodot} QUIET lua${version})
    endif()
    find_path(VOSTEL_LUA${nodot}_HEADERS lua.hpp
              HINTS ${VOSTEL_PC_LUA${nodot}_INCLUDE_DIRS}
              PATH_SUFFIXES lua${version} lua${nodot})
    set(dir ${VOSTEL_LUA${nodot}_HEADERS})
  endif()
  vostel_lua_header_version("${dir}" got)
  if(NOT got STREQUAL version)
    set(${found} FALSE PARENT_SCOPE)
    return()
  endif()
  add_library(lua_headers_${version} INTERFACE)
  target_include_directories(lua_headers_${version} INTERFACE ${dir})
  set(${found} TRUE PARENT_SCOPE)
endfunction()

# Debian's development package for a Lua version's headers.
function(vostel_lua_dev_package version out)
  if(version STREQUAL "5.1")
    set(${out} liblua5.1-0-dev PARENT_SCOPE)
  else()
    set(${out} liblua${version}-dev PARENT_SCOPE)
  endif()
endfunction()
