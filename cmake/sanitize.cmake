# Sanitizer builds: -DVOSTEL_SANITIZE=address or thread, and fuzzing builds,
# -DVOSTEL_FUZZ=ON (see CMakePresets.json).
#   address  AddressSanitizer and UndefinedBehaviorSanitizer; the first error
#            of either ends the process with a non-zero status.
#   thread   ThreadSanitizer, for the concurrency test.
# The flags apply to every target, the module and its tests alike. A stock
# interpreter that loads the address-sanitized module needs the runtime
# preloaded: VOSTEL_ASAN_RUNTIME names it, and the tests set LD_PRELOAD.
set(VOSTEL_SANITIZE "" CACHE STRING
    "Sanitizers for the module and its tests: address (ASan+UBSan) or thread")
set_property(CACHE VOSTEL_SANITIZE PROPERTY STRINGS "" address thread)

if(VOSTEL_SANITIZE STREQUAL "address")
  set(vostel_sanitize_flags -fsanitize=address,undefined
      -fno-sanitize-recover=all -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(vostel_asan_lib libclang_rt.asan-x86_64.so)
  else()
    set(vostel_asan_lib libasan.so)
  endif()
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${vostel_asan_lib}
    OUTPUT_VARIABLE VOSTEL_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS "${VOSTEL_ASAN_RUNTIME}")
    message(FATAL_ERROR "ASan runtime ${vostel_asan_lib} not found")
  endif()
elseif(VOSTEL_SANITIZE STREQUAL "thread")
  set(vostel_sanitize_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT VOSTEL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VOSTEL_SANITIZE: address, thread or empty")
endif()

# Fuzzing builds (clang): coverage, ASan and UBSan on every object, so that
# the kernels linked into the fuzz targets are instrumented as well.
option(VOSTEL_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(VOSTEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VOSTEL_FUZZ needs clang (CXX=clang++)")
  endif()
  if(NOT VOSTEL_SANITIZE STREQUAL "")
    message(FATAL_ERROR "VOSTEL_FUZZ brings ASan and UBSan itself")
  endif()
  set(vostel_sanitize_flags -fsanitize=fuzzer-no-link,address,undefined
      -fno-sanitize-recover=all -fno-omit-frame-pointer)
endif()

if(vostel_sanitize_flags)
  add_compile_options(${vostel_sanitize_flags} -g)
  add_link_options(${vostel_sanitize_flags})
endif()

# The stock interpreters are not built with ASan, so its runtime has to be
# the first library they load. The tests run them through wrappers that
# preload it; setting the cache variables before tests/ looks for the
# interpreters makes every Lua test use the wrappers.
if(NOT VOSTEL_SANITIZE STREQUAL "address")
  # A folder configured for ASan before keeps the wrappers as its
  # interpreters: drop them, so the plain ones are found again.
  foreach(interp LUA51 LUAJIT LUA52 LUA53 LUA54)
    if(${interp}_EXECUTABLE MATCHES "^${CMAKE_BINARY_DIR}/sanitize/")
      unset(${interp}_EXECUTABLE CACHE)
    endif()
  endforeach()
endif()
if(VOSTEL_SANITIZE STREQUAL "address")
  set(vostel_wrap_dir ${CMAKE_BINARY_DIR}/sanitize)
  foreach(interp LUA51 LUAJIT LUA52 LUA53 LUA54)
    string(TOLOWER ${interp} tag)
    string(REGEX REPLACE "^lua5(.)$" "lua5.\\1" tag ${tag})
    find_program(VOSTEL_REAL_${interp} NAMES ${tag})
    if(VOSTEL_REAL_${interp})
      set(VOSTEL_REAL_LUA ${VOSTEL_REAL_${interp}})
      configure_file(${CMAKE_CURRENT_LIST_DIR}/asan-lua.sh.in
                     ${vostel_wrap_dir}/${tag} @ONLY
                     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                      GROUP_READ GROUP_EXECUTE
                                      WORLD_READ WORLD_EXECUTE)
      set(${interp}_EXECUTABLE ${vostel_wrap_dir}/${tag} CACHE FILEPATH
          "${tag} with the ASan runtime preloaded" FORCE)
    endif()
  endforeach()
endif()
