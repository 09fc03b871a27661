// Shared by the Windows writer's tests under Wine: the tests' file helpers
// and libpng reader (tests/png_check.h, over tests/support/) under the
// names these tests use, and what only Windows has (wide names, folders
// made afresh).
#pragma once

#include <windows.h>

// What the tests using this had from it before, kept.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/png_check.h"
#include "tests/support/check.h"
#include "tests/support/png_read.h"

namespace win_check {

using check::contents;
using check::image;
using check::listing;
using check::read_png;
using check::remove_tree;
using check::write_file;

// An ASCII name for the wide calls, which take names of any length.
inline std::wstring wide(const std::string& ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

inline bool exists(const wchar_t* path) {
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

inline bool exists(const std::string& path) { return check::file_exists(path); }

// A fresh empty folder of that name.
inline void fresh_folder(const std::string& folder) {
  remove_tree(folder);
  CreateDirectoryW(wide(folder).c_str(), nullptr);
}

} // namespace win_check
