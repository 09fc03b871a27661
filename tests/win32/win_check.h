// Shared by the Windows writer's tests under Wine, over the tests' own
// counter and libpng reader (tests/support/): files read back as words,
// and a folder's listing and contents through the wide file calls.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/check.h"
#include "tests/support/png_read.h"

namespace win_check {

struct image {
  bool ok = false;
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> words; // 0xAARRGGBB
};

inline image read_png(const std::string& path) {
  image img;
  decoded_png d;
  if (decode_png(path.c_str(), &d))
    return img;
  img.ok = true;
  img.width = d.width;
  img.height = d.height;
  img.words.assign(d.words, d.words + size_t(d.width) * d.height);
  std::free(d.words);
  return img;
}

// An ASCII name for the wide calls, which take names of any length.
inline std::wstring wide(const std::string& ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

inline bool exists(const wchar_t* path) {
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

inline bool exists(const std::string& path) {
  return exists(wide(path).c_str());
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
