// What the durable replace costs: save_png over an existing file (its data
// flushed with fdatasync before the rename) against a save to a new name
// (no flush) and against fdatasync alone on the same bytes, in one run, in
// a folder of the caller's choosing (a tmpfs, an ext4 mount, ...):
//   durable_bench FOLDER [ROUNDS]
// Prints medians in ms and the flush's share of the replace.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "png/save_png.h"

namespace {

double now_ms() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double, std::milli>(
             clock::now().time_since_epoch())
      .count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Smooth colour with grain, soft alpha: a photograph's cost, not noise's.
std::vector<uint32_t> frame(int w, int h) {
  std::vector<uint32_t> v(size_t(w) * h);
  uint32_t x = 2463534242u;
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      const uint32_t n = x % 7;
      const int dx = i - w / 2, dy = y - h / 2;
      int a = 320 - (dx * dx + dy * dy) * 320 / (w * w / 4 + h * h / 4 + 1);
      a = a < 0 ? 0 : a > 255 ? 255 : a;
      v[size_t(y) * w + i] = uint32_t(a) << 24 | (60 + i % 160 + n) << 16 |
                             (40 + y % 180 + n) << 8 | (30 + (i + y) % 200 + n);
    }
  return v;
}

std::string slurp(const std::string& path) {
  std::string s;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
      s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: durable_bench FOLDER [ROUNDS]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 21;
  const std::string old_name = dir + "/replace.png",
                    new_name = dir + "/new.png", sync_name = dir + "/sync.bin";
  std::printf("%-10s %9s %11s %9s %11s %7s\n", "frame", "bytes", "replace ms",
              "new ms", "fdatasync", "share");
  const int sizes[][2] = {{256, 256}, {1280, 720}, {1920, 1080}};
  for (const auto& s : sizes) {
    const std::vector<uint32_t> px = frame(s[0], s[1]);
    if (save_png(px.data(), s[0], s[1], old_name.c_str()) != png_written) {
      std::fprintf(stderr, "cannot save in %s\n", dir.c_str());
      return 1;
    }
    const std::string bytes = slurp(old_name);
    std::vector<double> replace, fresh, sync;
    for (int r = 0; r < rounds; ++r) {
      double t0 = now_ms();
      const int a = save_png(px.data(), s[0], s[1], old_name.c_str());
      replace.push_back(now_ms() - t0);
      unlink(new_name.c_str());
      t0 = now_ms();
      const int b = save_png(px.data(), s[0], s[1], new_name.c_str());
      fresh.push_back(now_ms() - t0);
      // The flush alone, of the same bytes newly written.
      const int fd = open(sync_name.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      const bool wrote = fd >= 0 && write(fd, bytes.data(), bytes.size()) ==
                                        static_cast<ssize_t>(bytes.size());
      t0 = now_ms();
      const bool synced = wrote && fdatasync(fd) == 0;
      sync.push_back(now_ms() - t0);
      if (fd >= 0)
        close(fd);
      if (a != png_written || b != png_written || !synced) {
        std::fprintf(stderr, "a save or flush failed in %s\n", dir.c_str());
        return 1;
      }
    }
    const double rep = median(replace), sy = median(sync);
    char name[32];
    std::snprintf(name, sizeof name, "%dx%d", s[0], s[1]);
    std::printf("%-10s %9zu %11.2f %9.2f %11.2f %6.0f%%\n", name, bytes.size(),
                rep, median(fresh), sy, 100.0 * sy / rep);
  }
  unlink(old_name.c_str());
  unlink(new_name.c_str());
  unlink(sync_name.c_str());
  return 0;
}
