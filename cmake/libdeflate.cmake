# libdeflate for the PNG encoder, which spends most of its time in deflate.
#
# VOSTEL_DEFLATE picks where it comes from:
#   bundled  built here from Debian's source package (apt-get source
#            libdeflate, unpacked into the build folder once, or the tree
#            named by VOSTEL_DEFLATE_SOURCE), with plain -O2, linked
#            statically with its symbols hidden; fails when the source
#            cannot be had.
#   system   the installed library (Debian: libdeflate-dev).
#   auto     bundled when the source can be had, else system (an offline
#            luarocks make).
# Why build it: Debian's libdeflate is built with profile-guided
# optimisation trained on C source text. On the filtered rows of
# photographs its level 6 takes 1.3x-1.4x the time of the same source
# built plainly, for byte-identical output. Static and hidden, it also
# cannot meet another libdeflate the host process has loaded.
#
# The bundled build carries one change, libdeflate-long-matches.patch
# (applied to a copy in the build folder; the tree itself is left alone):
# after a long match its compressor enters only the match's last few
# positions into the hash tables, not every one. Images of text and
# interfaces are mostly long matches (runs, repeated rows), and entering
# them was two thirds of the deflate time: with the change text frames
# take 0.13x-0.18x of libpng's time instead of 0.30x-0.34x, their files
# at most 3% larger (docs/performance.md). The system library has no
# such change.
#
# Sets VOSTEL_DEFLATE_INCLUDE_DIR, VOSTEL_DEFLATE_LIBRARY (a file or the
# target vostel_libdeflate) and VOSTEL_DEFLATE_FROM ("bundled" or "system").

set(VOSTEL_DEFLATE "auto" CACHE STRING
    "libdeflate: bundled (from Debian's source package), system, or auto")
set_property(CACHE VOSTEL_DEFLATE PROPERTY STRINGS auto bundled system)
set(VOSTEL_DEFLATE_SOURCE "" CACHE PATH
    "An unpacked libdeflate source tree (default: fetched into the build folder)")

function(vostel_fetch_libdeflate dir out)
  set(${out} "" PARENT_SCOPE)
  if(EXISTS ${dir}/.complete)
    set(${out} ${dir}/src PARENT_SCOPE)
    return()
  endif()
  find_program(VOSTEL_APT_GET apt-get)
  find_program(VOSTEL_DPKG_SOURCE dpkg-source)
  if(NOT VOSTEL_APT_GET OR NOT VOSTEL_DPKG_SOURCE)
    return()
  endif()
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  message(STATUS "Fetching libdeflate's Debian source package")
  execute_process(COMMAND ${VOSTEL_APT_GET} source --download-only libdeflate
    WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET
    TIMEOUT 300)
  file(GLOB dsc ${dir}/libdeflate_*.dsc)
  if(NOT rc EQUAL 0 OR NOT dsc)
    return()
  endif()
  execute_process(COMMAND ${VOSTEL_DPKG_SOURCE} -x ${dsc} ${dir}/src
    WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0 AND EXISTS ${dir}/src/libdeflate.h)
    file(TOUCH ${dir}/.complete)
    set(${out} ${dir}/src PARENT_SCOPE)
  endif()
endfunction()

# The tree copied into dir with our change applied; out is dir, or empty
# when the change does not apply (another libdeflate version).
function(vostel_patch_libdeflate src dir out)
  set(${out} "" PARENT_SCOPE)
  set(patch ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/libdeflate-long-matches.patch)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patch})
  file(SHA256 ${patch} sum)
  set(want "${src} ${sum}")
  if(EXISTS ${dir}/.patched)
    file(READ ${dir}/.patched have)
    if(have STREQUAL want)
      set(${out} ${dir} PARENT_SCOPE)
      return()
    endif()
  endif()
  find_program(VOSTEL_PATCH patch)
  if(NOT VOSTEL_PATCH)
    return()
  endif()
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  file(COPY ${src}/libdeflate.h ${src}/common_defs.h ${src}/lib
    DESTINATION ${dir})
  execute_process(COMMAND ${VOSTEL_PATCH} -p1 --batch --forward --silent
    -i ${patch} WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc
    OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0)
    file(WRITE ${dir}/.patched "${want}")
    set(${out} ${dir} PARENT_SCOPE)
  endif()
endfunction()

set(VOSTEL_DEFLATE_FROM "")
if(NOT VOSTEL_DEFLATE STREQUAL "system")
  set(src "${VOSTEL_DEFLATE_SOURCE}")
  if(NOT src)
    vostel_fetch_libdeflate(${CMAKE_BINARY_DIR}/libdeflate src)
  endif()
  if(src AND EXISTS ${src}/libdeflate.h)
    vostel_patch_libdeflate(${src} ${CMAKE_BINARY_DIR}/libdeflate/patched src)
    if(NOT src)
      string(CONCAT why "libdeflate-long-matches.patch does not apply to "
        "its source (another version?), or patch is missing")
    endif()
  else()
    string(CONCAT why "libdeflate's source could not be had: apt-get source "
      "libdeflate needs a deb-src entry (.ci/setup adds one) and dpkg-dev, "
      "or name a tree with -DVOSTEL_DEFLATE_SOURCE=")
  endif()
  if(src)
    file(GLOB deflate_sources ${src}/lib/*.c ${src}/lib/x86/*.c
         ${src}/lib/arm/*.c)
    add_library(vostel_libdeflate STATIC ${deflate_sources})
    target_include_directories(vostel_libdeflate PUBLIC ${src})
    # -O2 as upstream's Makefile has it, last so that it wins over the build
    # type's level; their code, their warnings.
    target_compile_options(vostel_libdeflate PRIVATE -O2 -w)
    set_target_properties(vostel_libdeflate PROPERTIES
      C_VISIBILITY_PRESET hidden POSITION_INDEPENDENT_CODE ON)
    set(VOSTEL_DEFLATE_INCLUDE_DIR ${src})
    set(VOSTEL_DEFLATE_LIBRARY vostel_libdeflate)
    set(VOSTEL_DEFLATE_FROM bundled)
  elseif(VOSTEL_DEFLATE STREQUAL "bundled")
    message(FATAL_ERROR "${why}")
  else()
    message(WARNING "${why}; using the system library, which is slower on "
      "text and interface images (docs/performance.md)")
  endif()
endif()
if(NOT VOSTEL_DEFLATE_FROM)
  find_path(VOSTEL_DEFLATE_INCLUDE_DIR libdeflate.h)
  find_library(VOSTEL_DEFLATE_LIBRARY deflate)
  if(NOT VOSTEL_DEFLATE_INCLUDE_DIR OR NOT VOSTEL_DEFLATE_LIBRARY)
    message(FATAL_ERROR "libdeflate not found (Debian: libdeflate-dev)")
  endif()
  set(VOSTEL_DEFLATE_FROM system)
endif()
message(STATUS "libdeflate: ${VOSTEL_DEFLATE_FROM}")
