/*
 * Turns the C helpers' results into C++ values: an allocated block is copied into a string, vector
 * or image and then released, so a test has nothing to free. A helper that fails yields an empty
 * value.
 */
#include "tests/png_check.h"

#include <cstdlib>

#include "tests/support/files.h"
#include "tests/support/png_read.h"

namespace check {

image read_png(const std::string& path) {
  image img;
  decoded_png d;
  // Nonzero means the decode failed: the image keeps its defaults, ok false and no words.
  if (decode_png(path.c_str(), &d))
    return img;
  img.ok = d.interlace == 0;
  img.width = d.width;
  img.height = d.height;
  img.color_type = d.color_type;
  img.words.assign(d.words, d.words + size_t(d.width) * d.height);
  std::free(d.words);
  return img;
}

bool file_exists(const std::string& path) {
  return files_exists(path.c_str()) != 0;
}

std::string contents(const std::string& path) {
  size_t size = 0;
  char* bytes = files_read(path.c_str(), &size);
  // An unreadable file and an empty one both give "".
  if (!bytes)
    return std::string();
  std::string s(bytes, size);
  std::free(bytes);
  return s;
}

bool write_file(const std::string& path, const std::string& bytes) {
  return files_write(path.c_str(), bytes.data(), bytes.size()) == 0;
}

std::vector<std::string> listing(const std::string& dir) {
  size_t count = 0;
  char** names = files_list(dir.c_str(), &count);
  if (!names)
    return {};
  std::vector<std::string> list(names, names + count);
  // The strings above are copies, so the names can go.
  files_free_names(names, count);
  return list;
}

std::string temp_dir() {
  char* path = files_temp_dir();
  if (!path)
    return std::string();
  std::string s(path);
  std::free(path);
  return s;
}

void remove_tree(const std::string& path) { files_remove_tree(path.c_str()); }

} // namespace check
