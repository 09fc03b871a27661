// Shared by the C++ tests of the PNG writer: the closing count, and files
// read back with libpng, a decoder independent of the module's encoder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace check {

inline int passes = 0;
inline int failures = 0;

inline void expect(bool ok, const std::string& what) {
  if (ok) {
    ++passes;
  } else {
    ++failures;
    std::printf("FAIL %s\n", what.c_str());
  }
}

inline int finish() {
  std::printf("%d passed, %d failed\n", passes, failures);
  return failures == 0 ? 0 : 1;
}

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
