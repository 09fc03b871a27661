#include "tests/png_check.h"

#include "tests/support/png_read.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace check {

image read_png(const std::string& path) {
  image img;
  decoded_png d;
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

std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
        names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string temp_dir() {
  char path[] = "/tmp/vostel-png-XXXXXX";
  return mkdtemp(path) ? path : "";
}

void remove_tree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return;
  if (S_ISDIR(st.st_mode))
    for (const auto& n : listing(path))
      remove_tree(path + "/" + n);
  std::remove(path.c_str());
}

} // namespace check
