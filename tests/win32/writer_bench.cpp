// The Windows writer over our encoder against the GDI+ writer, both
// through the same file handling, interleaved, single thread, under Wine:
//   writer_bench INDEX [REPEATS]
// INDEX is bench/make_corpus.sh's index ("half name width height path" a
// line, the paths Unix ones, reached through Wine's Z: drive). Prints per
// frame the median time and the bytes of each writer and their ratios
// (ours / GDI+), then the median time ratio and the ratio of total bytes
// over all frames. Saves go to writer-bench\ in the current folder.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "png/save_png.h"

// The GDI+ writer, built into this program under another name.
int gdiplus_save_png(const uint32_t* pixels, int32_t width, int32_t height,
                     const char* name);

namespace {

struct frame {
  std::string name;
  int width = 0, height = 0;
  std::vector<uint32_t> words;
};

bool load(const std::string& unix_path, frame& f) {
  const std::string path = "Z:" + unix_path;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file)
    return false;
  f.words.resize(size_t(f.width) * f.height);
  const size_t got = std::fread(f.words.data(), 4, f.words.size(), file);
  std::fclose(file);
  return got == f.words.size();
}

double now_ms() {
  LARGE_INTEGER t, hz;
  QueryPerformanceCounter(&t);
  QueryPerformanceFrequency(&hz);
  return 1000.0 * double(t.QuadPart) / double(hz.QuadPart);
}

long long file_bytes(const char* name) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(name, GetFileExInfoStandard, &data))
    return -1;
  return (long long)data.nFileSizeHigh << 32 | data.nFileSizeLow;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: writer_bench INDEX [REPEATS]\n");
    return 2;
  }
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::FILE* index = std::fopen((std::string("Z:") + argv[1]).c_str(), "r");
  if (!index) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  CreateDirectoryA("writer-bench", nullptr);
  const char* ours_name = "writer-bench\\ours.png";
  const char* gdiplus_name = "writer-bench\\gdiplus.png";
  std::printf("%-26s %10s %10s %6s %10s %10s %6s\n", "frame", "ours ms",
              "GDI+ ms", "time", "ours B", "GDI+ B", "bytes");
  std::vector<double> time_ratios;
  long long ours_total = 0, gdiplus_total = 0;
  char half[16], name[128], path[1024];
  frame f;
  while (std::fscanf(index, "%15s %127s %d %d %1023s", half, name, &f.width,
                     &f.height, path) == 5) {
    f.name = std::string(name) + "-" + std::to_string(f.height) + "p";
    if (!load(path, f)) {
      std::printf("%-26s cannot be read\n", f.name.c_str());
      continue;
    }
    std::vector<double> ours, theirs;
    bool ok = true;
    for (int r = 0; r < repeats; ++r) {
      double t = now_ms();
      ok = ok && save_png(f.words.data(), f.width, f.height, ours_name) ==
                     png_written;
      ours.push_back(now_ms() - t);
      t = now_ms();
      ok = ok && gdiplus_save_png(f.words.data(), f.width, f.height,
                                  gdiplus_name) == png_written;
      theirs.push_back(now_ms() - t);
    }
    const long long ob = file_bytes(ours_name), gb = file_bytes(gdiplus_name);
    if (!ok || ob <= 0 || gb <= 0) {
      std::printf("%-26s a save failed\n", f.name.c_str());
      continue;
    }
    const double om = median(ours), gm = median(theirs);
    time_ratios.push_back(om / gm);
    ours_total += ob;
    gdiplus_total += gb;
    std::printf("%-26s %10.1f %10.1f %6.2f %10lld %10lld %6.3f\n",
                f.name.c_str(), om, gm, om / gm, ob, gb, double(ob) / gb);
    std::fflush(stdout);
  }
  std::fclose(index);
  DeleteFileA(ours_name);
  DeleteFileA(gdiplus_name);
  RemoveDirectoryA("writer-bench");
  if (time_ratios.empty())
    return 1;
  std::printf("%u frames: median time ratio %.2f, total bytes ratio %.3f "
              "(ours / GDI+)\n",
              unsigned(time_ratios.size()), median(time_ratios),
              double(ours_total) / double(gdiplus_total));
  return 0;
}
