// Shared by the C++ tests of the PNG writer on POSIX: files read back with
// libpng (tests/support/png_read.h), and file and folder helpers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/check.h"

namespace check {

struct image {
  bool ok = false;
  uint32_t width = 0;
  uint32_t height = 0;
  int color_type = -1;
  std::vector<uint32_t> words; // 0xAARRGGBB
};

image read_png(const std::string& path);

inline bool file_exists(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f)
    std::fclose(f);
  return f != nullptr;
}

inline std::string contents(const std::string& path) {
  std::string s;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
      s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

std::vector<std::string> listing(const std::string& dir);
std::string temp_dir();
void remove_tree(const std::string& path);

} // namespace check
