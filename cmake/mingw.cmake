# What both Windows toolchains share (mingw-i686.cmake, mingw-x86_64.cmake):
# Debian's mingw-w64 compilers for VOSTEL_MINGW_TRIPLE, whose win32 thread
# model needs no pthread DLL at run time.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${VOSTEL_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${VOSTEL_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${VOSTEL_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${VOSTEL_MINGW_TRIPLE}-dlltool)
set(CMAKE_OBJDUMP ${VOSTEL_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${VOSTEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The GCC runtimes go into each binary, so nothing needs libgcc_s or
# libstdc++ DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Tests run the Windows programs under Wine where it is installed.
find_program(VOSTEL_WINE NAMES wine)
if(VOSTEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VOSTEL_WINE})
endif()
