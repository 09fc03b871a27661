# The Windows build's tests: the same Lua tests in a Windows Lua 5.1 under
# Wine, the kernel paths under Wine, and the DLL's export and import tables.

# lua.exe, lua51.dll and its import library, from Debian's lua5.1 source.
set(VOSTEL_WIN_LUA ${CMAKE_BINARY_DIR}/lua)
add_custom_command(
  OUTPUT ${VOSTEL_WIN_LUA}/lua.exe ${VOSTEL_WIN_LUA}/lua51.dll
         ${VOSTEL_WIN_LUA}/liblua51.dll.a
  COMMAND ${CMAKE_COMMAND} -E rm -f ${VOSTEL_WIN_LUA}/lua.exe
  COMMAND ${CMAKE_COMMAND} -E env VOSTEL_MINGW_CC=${CMAKE_C_COMPILER}
          ${PROJECT_SOURCE_DIR}/tools/build-win-lua.sh ${VOSTEL_WIN_LUA}
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/build-win-lua.sh
  COMMENT "Building the Windows Lua 5.1 for the tests"
  VERBATIM)
add_custom_target(win_lua ALL DEPENDS ${VOSTEL_WIN_LUA}/lua.exe)

# The host stand-in is linked against the full Lua, like any extension.
add_dependencies(vhost win_lua)
target_link_libraries(vhost PRIVATE ${VOSTEL_WIN_LUA}/liblua51.dll.a)

# pngprobe decodes PNG files with libpng, built from Debian's libpng1.6
# source over Debian's mingw-w64 zlib.
set(VOSTEL_WIN_PNG ${CMAKE_BINARY_DIR}/libpng)
add_custom_command(
  OUTPUT ${VOSTEL_WIN_PNG}/libpng.a ${VOSTEL_WIN_PNG}/include/png.h
  COMMAND ${CMAKE_COMMAND} -E rm -f ${VOSTEL_WIN_PNG}/libpng.a
  COMMAND ${CMAKE_COMMAND} -E env VOSTEL_MINGW_CC=${CMAKE_C_COMPILER}
          VOSTEL_MINGW_AR=${CMAKE_AR}
          ${PROJECT_SOURCE_DIR}/tools/build-win-libpng.sh ${VOSTEL_WIN_PNG}
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/build-win-libpng.sh
  COMMENT "Building the Windows libpng for the tests"
  VERBATIM)
add_custom_target(win_libpng DEPENDS ${VOSTEL_WIN_PNG}/libpng.a)
find_library(VOSTEL_WIN_ZLIB NAMES libz.a z)
if(NOT VOSTEL_WIN_ZLIB)
  message(FATAL_ERROR "mingw-w64 zlib not found (Debian: libz-mingw-w64-dev)")
endif()
add_library(pngprobe MODULE host/pngprobe.c support/png_read.c
  support/files.c)
add_dependencies(pngprobe win_lua win_libpng)
target_include_directories(pngprobe PRIVATE ${PROJECT_SOURCE_DIR}
  ${VOSTEL_WIN_PNG}/include)
target_link_libraries(pngprobe PRIVATE lua_headers ${VOSTEL_WIN_PNG}/libpng.a
  ${VOSTEL_WIN_ZLIB} ${VOSTEL_WIN_LUA}/liblua51.dll.a)
set_target_properties(pngprobe PROPERTIES
  PREFIX ""
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# The Windows tests' own support: the tests' libpng reader over the Windows
# libpng, and their file helpers.
add_library(win_test_support STATIC support/png_read.c support/files.c
  png_check.cpp)
add_dependencies(win_test_support win_libpng)
target_include_directories(win_test_support PUBLIC ${PROJECT_SOURCE_DIR}
  ${VOSTEL_WIN_PNG}/include)
target_link_libraries(win_test_support PUBLIC ${VOSTEL_WIN_PNG}/libpng.a
  ${VOSTEL_WIN_ZLIB})

# The writer alone (over the platform's GDI+, or over our encoder), its
# codes seen directly; and through its temporary: ordinary names, the
# longest the file system takes, held files, links, and (full_disk.sh, as
# root) a full disk.
foreach(test writer replace)
  add_executable(win32_${test}_test win32/${test}_test.cpp
    ${VOSTEL_PNG_OBJECTS})
  target_link_libraries(win32_${test}_test PRIVATE win_test_support
    ${VOSTEL_PNG_LIBS})
endforeach()
if(VOSTEL_WINDOWS_WRITER STREQUAL "gdiplus")
  target_compile_definitions(win32_writer_test PRIVATE VOSTEL_WRITER_GDIPLUS=1)
  # The writer linked against a double of the GDI+ flat calls, defined in
  # the test in place of gdiplus.dll's: no gdiplus here. It also fails the
  # file calls the shared file handling makes.
  add_executable(win32_gdiplus_double_test win32/gdiplus_double_test.cpp
    ${VOSTEL_PNG_OBJECTS})
  target_link_libraries(win32_gdiplus_double_test PRIVATE win_test_support)
endif()

set(VOSTEL_BINARY_CHECK ${CMAKE_CURRENT_SOURCE_DIR}/win32/check_pe.sh
  ${CMAKE_OBJDUMP} ${CMAKE_SYSTEM_PROCESSOR})
add_test(NAME win32.binary
  COMMAND ${VOSTEL_BINARY_CHECK} $<TARGET_FILE:vostel>
          ${PROJECT_SOURCE_DIR}/cmake/lua51.def luaopen_vostel
          ${VOSTEL_WINDOWS_WRITER})
add_test(NAME win32.buffer_binary
  COMMAND ${VOSTEL_BINARY_CHECK} $<TARGET_FILE:vostel_buffer>
          ${PROJECT_SOURCE_DIR}/cmake/buffer_lua51.def luaopen_vostel_buffer)

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(WARNING "wine not found: the Windows tests that run code are skipped")
  return()
endif()

# One prefix for all tests, made once, headless: no display, and no offer to
# install the .NET or HTML runtimes.
set(VOSTEL_WINE_ENV
  WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
  WINEDEBUG=-all
  WINEDLLOVERRIDES=mscoree,mshtml=
  LC_ALL=C.UTF-8)
add_test(NAME win32.prefix
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/win32/wine_prefix.sh
          ${CMAKE_BINARY_DIR}/wineprefix up)
add_test(NAME win32.prefix_down
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/win32/wine_prefix.sh
          ${CMAKE_BINARY_DIR}/wineprefix down)
set_tests_properties(win32.prefix PROPERTIES
  FIXTURES_SETUP wine ENVIRONMENT "${VOSTEL_WINE_ENV}")
set_tests_properties(win32.prefix_down PROPERTIES
  FIXTURES_CLEANUP wine ENVIRONMENT "${VOSTEL_WINE_ENV}")

# Over our encoder: the benchmark against the GDI+ writer, whose file is
# built into it a second time under another name (not a test; see
# docs/performance.md).
if(VOSTEL_WINDOWS_WRITER STREQUAL "encoder")
  add_executable(win32_writer_bench win32/writer_bench.cpp
    ${PROJECT_SOURCE_DIR}/png/gdiplus_writer.cpp ${VOSTEL_PNG_OBJECTS})
  set_source_files_properties(${PROJECT_SOURCE_DIR}/png/gdiplus_writer.cpp
    TARGET_DIRECTORY win32_writer_bench
    PROPERTIES COMPILE_DEFINITIONS save_png=gdiplus_save_png)
  target_link_libraries(win32_writer_bench PRIVATE win_test_support gdiplus)
endif()

add_test(NAME win32.writer COMMAND win32_writer_test)
if(TARGET win32_gdiplus_double_test)
  add_test(NAME win32.gdiplus_double COMMAND win32_gdiplus_double_test)
  set(VOSTEL_WINE_DOUBLE win32.gdiplus_double)
endif()
add_test(NAME win32.replace COMMAND win32_replace_test)
# Mounts a 64 KiB tmpfs and maps it as a drive: root only, else skipped.
add_test(NAME win32.full_disk
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/win32/full_disk.sh
          ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:win32_replace_test>)
set_tests_properties(win32.full_disk PROPERTIES SKIP_RETURN_CODE 77)
# Saves through Unix links, which Wine's programs cannot make themselves.
add_test(NAME win32.links
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/win32/links.sh
          ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:win32_replace_test>)
set(VOSTEL_WINE_TESTS kernels win32.writer ${VOSTEL_WINE_DOUBLE} win32.replace
  win32.full_disk win32.links cp932)
# The Lua suite, and one Windows-only file: saves over files the script
# holds open.
foreach(file ${VOSTEL_LUA_TESTS} ${CMAKE_CURRENT_SOURCE_DIR}/win32/held_test.lua)
  get_filename_component(stem ${file} NAME_WE)
  add_test(NAME win32.${stem}
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${VOSTEL_WIN_LUA}/lua.exe
            ${CMAKE_CURRENT_SOURCE_DIR}/lua/run.lua ${CMAKE_BINARY_DIR} ${file})
  list(APPEND VOSTEL_WINE_TESTS win32.${stem})
endforeach()

# makepng seen from outside Wine: the trace on Wine's debug channel, the
# file names on the host's file system.
add_test(NAME win32.host_view
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/win32/host_view.sh
          ${CMAKE_CROSSCOMPILING_EMULATOR} ${VOSTEL_WIN_LUA}/lua.exe
          ${CMAKE_BINARY_DIR})
list(APPEND VOSTEL_WINE_TESTS win32.host_view)

set_tests_properties(${VOSTEL_WINE_TESTS} PROPERTIES
  FIXTURES_REQUIRED wine ENVIRONMENT "${VOSTEL_WINE_ENV}")
# Every program that may send a trace line runs alone: pngprobe.capture's
# debug output monitor is one per prefix, and would take another's line.
set(VOSTEL_WINE_LUA_TESTS ${VOSTEL_WINE_TESTS})
list(REMOVE_ITEM VOSTEL_WINE_LUA_TESTS kernels win32.writer
  ${VOSTEL_WINE_DOUBLE} win32.replace win32.full_disk win32.links cp932)
set_tests_properties(${VOSTEL_WINE_LUA_TESTS} PROPERTIES
  RESOURCE_LOCK wine_debug_output)
