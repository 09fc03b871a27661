// Shared by the C++ tests of the PNG writer: files read back with libpng
// (tests/support/png_read.h), and the file helpers of tests/support/files.h
// in C++ terms. Paths are UTF-8, on Linux and Windows alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/check.h"

namespace check {

struct image {
  bool ok = false; // decoded, and not interlaced
  uint32_t width = 0;
  uint32_t height = 0;
  int color_type = -1;
  std::vector<uint32_t> words; // 0xAARRGGBB
};

image read_png(const std::string& path);

// Whether something has that name.
bool file_exists(const std::string& path);

// A file's bytes; empty when it cannot be read.
std::string contents(const std::string& path);

// Makes or replaces the file with exactly those bytes.
bool write_file(const std::string& path, const std::string& bytes);

// The names in dir, sorted, without "." and "..".
std::vector<std::string> listing(const std::string& dir);

// A new empty folder under the system's temporary folder; "" on failure.
std::string temp_dir();

// A file, or a folder and everything in it.
void remove_tree(const std::string& path);

} // namespace check
