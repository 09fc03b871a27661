// Shared by the Windows writer's tests under Wine: the closing count, files
// read back with libpng (a decoder independent of the encoder) and a
// folder's listing.
#pragma once

#include <windows.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <png.h>
#include <string>
#include <vector>

namespace win_check {

inline int passes = 0;
inline int failures = 0;

inline void expect(bool ok, const std::string& what) {
  if (ok) {
    ++passes;
    return;
  }
  ++failures;
  std::printf("FAIL %s\n", what.c_str());
}

inline int finish() {
  std::printf("%d passed, %d failed\n", passes, failures);
  return failures ? 1 : 0;
}

struct image {
  bool ok = false;
  png_uint_32 width = 0, height = 0;
  std::vector<uint32_t> words; // 0xAARRGGBB
};

inline image read_png(const char* path) {
  image img;
  std::FILE* f = std::fopen(path, "rb");
  if (!f)
    return img;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    const int channels = png_get_channels(png, info);
    if (png_get_bit_depth(png, info) == 8 && (channels == 3 || channels == 4)) {
      img.width = png_get_image_width(png, info);
      img.height = png_get_image_height(png, info);
      png_bytepp rows = png_get_rows(png, info);
      for (png_uint_32 y = 0; y < img.height; ++y)
        for (png_uint_32 x = 0; x < img.width; ++x) {
          const png_byte* p = rows[y] + size_t(x) * channels;
          const uint32_t a = channels == 4 ? p[3] : 255;
          img.words.push_back(a << 24 | uint32_t(p[0]) << 16 |
                              uint32_t(p[1]) << 8 | p[2]);
        }
      img.ok = true;
    }
  }
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  std::fclose(f);
  return img;
}

// An ASCII name for the wide calls, which take names of any length.
inline std::wstring wide(const std::string& ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

inline bool exists(const std::string& path) {
  return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The names in folder (ASCII), sorted, without "." and "..".
inline std::vector<std::string> listing(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW e;
  const HANDLE h = FindFirstFileW(wide(folder + "\\*").c_str(), &e);
  if (h == INVALID_HANDLE_VALUE)
    return names;
  do {
    std::string n;
    for (const wchar_t* c = e.cFileName; *c; ++c)
      n += *c < 0x80 ? char(*c) : '?';
    if (n != "." && n != "..")
      names.push_back(n);
  } while (FindNextFileW(h, &e));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

// A file's bytes; empty when it cannot be read.
inline std::string contents(const std::string& path) {
  std::string bytes;
  if (std::FILE* f = _wfopen(wide(path).c_str(), L"rb")) {
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
      bytes.append(block, n);
    std::fclose(f);
  }
  return bytes;
}

inline bool write_file(const std::string& path, const std::string& bytes) {
  std::FILE* f = _wfopen(wide(path).c_str(), L"wb");
  if (!f)
    return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// Empties folder (files and folders inside, any depth) and removes it.
inline void remove_tree(const std::string& folder) {
  for (const std::string& n : listing(folder)) {
    const std::string path = folder + "\\" + n;
    const DWORD a = GetFileAttributesW(wide(path).c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
      remove_tree(path);
    else
      DeleteFileW(wide(path).c_str());
  }
  RemoveDirectoryW(wide(folder).c_str());
}

// A fresh empty folder of that name.
inline void fresh_folder(const std::string& folder) {
  remove_tree(folder);
  CreateDirectoryW(wide(folder).c_str(), nullptr);
}

} // namespace win_check
