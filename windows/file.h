// How both Windows writers (GDI+'s, png/gdiplus_writer.cpp, and ours over
// the project's encoder, windows/writer.cpp) put a PNG file under a name:
// the name from code page 932 to UTF-16, the file the kernel finds under
// it, a new temporary beside that file for the bytes, and the temporary in
// its place, so that an existing file is replaced whole or left as it was.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// What writes the PNG: write() puts the whole file into the existing file
// or device of that name (an empty temporary, or a device such as NUL),
// opening it by name, and returns false when it could not.
struct png_file_writer {
  bool (*write)(void* context, const WCHAR* name);
  void* context;
};

// Has writer write the file named by name (code page 932, ending in NUL);
// true when it was written and stands under that name. On false an
// existing file is as it was and nothing of the save is left, except in
// the one case that writes in place (windows.md says which).
bool write_png_file(const char* name, const png_file_writer& writer);
