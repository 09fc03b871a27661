#include "png_check.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

namespace check {

image read_png(const std::string& path) {
  image img;
  png_image p;
  std::memset(&p, 0, sizeof p);
  p.version = PNG_IMAGE_VERSION;
  // The colour type as stored, from the classic reader's header pass.
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                             nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info && !setjmp(png_jmpbuf(png))) {
      png_init_io(png, f);
      png_read_info(png, info);
      img.color_type = png_get_color_type(png, info);
      if (png_get_bit_depth(png, info) != 8 ||
          png_get_interlace_type(png, info) != PNG_INTERLACE_NONE)
        img.color_type = -1;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
  }
  if (img.color_type < 0 || !png_image_begin_read_from_file(&p, path.c_str()))
    return img;
  // Straight BGRA bytes: the words 0xAARRGGBB on a little-endian machine.
  p.format = PNG_FORMAT_BGRA;
  img.width = p.width;
  img.height = p.height;
  img.words.resize(size_t(p.width) * p.height);
  img.ok = png_image_finish_read(&p, nullptr, img.words.data(), 0, nullptr);
  png_image_free(&p);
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
