// makepng's writer (save_png, to a file) against libpng at its defaults (to
// a file, same colour type), interleaved, single thread.
//   png_bench [--corpus INDEX] [--synthetic] [--only TEXT] [--repeats N]
//             [--smoke]
// The corpus is bench/make_corpus.sh's: real pictures from Debian packages,
// each at 1920x1080 and 3840x2160, in two halves: "tune" (the pictures the
// encoder's choices were set on) and "check" (the others, which show
// whether those choices hold). Without --corpus, the index under
// ~/.cache/vostel-corpus is used when it is there. --synthetic adds frames
// drawn here:
//   photo    smooth colour with fine grain and a soft alpha vignette; the
//            grain shared by the channels (photo) or each its own (photo-g)
//   overlay  mostly transparent, antialiased text lines and shapes
//   ui       opaque: panels, gradients, borders, antialiased text
//   viewer   the same with a photograph over 40% of it
//   noise    random words
// Prints per frame the median time and the bytes of each, their ratios, and
// the writer's peak memory beyond the caller's buffer (peak resident size
// during one save in a fresh child process, less its size before) as a
// multiple of the frame's size; then per half and over the corpus the
// median time ratio and the ratio of total bytes, and last one line with
// the worst figures against the targets. --smoke: one tiny frame, once,
// that the program runs (for ctest); no figures are judged then.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <png.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "png/save_png.h"
#include "tests/support/png_read.h"
#include "tests/support/xorshift.h"

namespace {

uint32_t argb(int a, int r, int g, int b) {
  auto c = [](int v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
  return c(a) << 24 | c(r) << 16 | c(g) << 8 | c(b);
}

// Coverage of a disc or a stroke, antialiased over one pixel.
double cover(double distance_outside) {
  return std::clamp(0.5 - distance_outside, 0.0, 1.0);
}

void blend(uint32_t& dst, int r, int g, int b, double a) {
  if (a <= 0)
    return;
  const int da = int(dst >> 24), dr = int(dst >> 16 & 255),
            dg = int(dst >> 8 & 255), db = int(dst & 255);
  const double sa = a, oa = sa + da / 255.0 * (1 - sa);
  auto mix = [&](int s, int d) {
    return int(std::lround((s * sa + d * (da / 255.0) * (1 - sa)) / oa));
  };
  dst = argb(int(std::lround(oa * 255)), mix(r, dr), mix(g, dg), mix(b, db));
}

// Lines of glyph-like strokes: short antialiased segments and dots.
void draw_text(std::vector<uint32_t>& f, int w, int h, int x0, int y0, int x1,
               int size, int r, int g, int b, uint32_t& R) {
  for (int x = x0; x < x1; x += size * 6 / 10) {
    if (xorshift_next(&R) % 7 == 0) {
      x += size / 2; // a space
      continue;
    }
    const int strokes = 2 + int(xorshift_next(&R) % 3);
    for (int s = 0; s < strokes; ++s) {
      const double ax = x + xorshift_next(&R) % (size / 2 + 1),
                   ay = y0 + xorshift_next(&R) % (size + 1);
      const double bx = x + xorshift_next(&R) % (size / 2 + 1),
                   by = y0 + xorshift_next(&R) % (size + 1);
      const double width = size / 10.0 + 0.6;
      const int lx = int(std::min(ax, bx) - 2), hx = int(std::max(ax, bx) + 2);
      const int ly = int(std::min(ay, by) - 2), hy = int(std::max(ay, by) + 2);
      for (int y = std::max(ly, 0); y <= std::min(hy, h - 1); ++y)
        for (int xx = std::max(lx, 0); xx <= std::min(hx, w - 1); ++xx) {
          const double dx = bx - ax, dy = by - ay;
          const double len2 = dx * dx + dy * dy + 1e-9;
          const double t =
              std::clamp(((xx - ax) * dx + (y - ay) * dy) / len2, 0.0, 1.0);
          const double ex = xx - (ax + t * dx), ey = y - (ay + t * dy);
          const double d = std::sqrt(ex * ex + ey * ey) - width / 2;
          blend(f[size_t(y) * w + xx], r, g, b, cover(d));
        }
    }
  }
}

void draw_disc(std::vector<uint32_t>& f, int w, int h, double cx, double cy,
               double rad, int r, int g, int b, double alpha) {
  for (int y = std::max(0, int(cy - rad - 2));
       y < std::min(h, int(cy + rad + 2)); ++y)
    for (int x = std::max(0, int(cx - rad - 2));
         x < std::min(w, int(cx + rad + 2)); ++x) {
      const double d = std::hypot(x - cx, y - cy) - rad;
      blend(f[size_t(y) * w + x], r, g, b, alpha * cover(d));
    }
}

void draw_rect(std::vector<uint32_t>& f, int w, int h, int x0, int y0, int x1,
               int y1, uint32_t c) {
  for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(w, x1); ++x)
      f[size_t(y) * w + x] = c;
}

// Grain shared by the three channels (one value per pixel), or drawn for
// each channel: the two make deflate work very differently.
std::vector<uint32_t> photo_with(int w, int h, bool per_channel) {
  std::vector<uint32_t> f(size_t(w) * h);
  uint32_t R = xorshift_start(12345);
  const double s = 1920.0 / w;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = x * s, v = y * s;
      // Broad shapes, some texture, and sensor grain of a few levels.
      const double base = 110 + 60 * std::sin(u / 230.0) * std::cos(v / 170.0) +
                          25 * std::sin((u + 2 * v) / 37.0) +
                          12 * std::sin(u / 7.3) * std::sin(v / 5.1);
      const uint32_t q = xorshift_next(&R);
      const int n = int(q % 7) - 3;
      const int nr = per_channel ? int(q % 3) - 1 : n;
      const int ng = per_channel ? int(q / 3 % 3) - 1 : n;
      const int nb = per_channel ? int(q / 9 % 3) - 1 : n;
      const int r = int(base + 40 * std::sin(v / 300.0)) + nr;
      const int g = int(base * 0.9 + 20 * std::cos(u / 260.0)) + ng;
      const int b = int(base * 0.7 + 50 * std::sin((u - v) / 400.0)) + nb;
      const double dx = (x - w / 2.0) / (w / 2.0),
                   dy = (y - h / 2.0) / (h / 2.0);
      const double a = std::clamp(1.35 - 0.9 * (dx * dx + dy * dy), 0.0, 1.0);
      f[size_t(y) * w + x] = argb(int(a * 255), r, g, b);
    }
  return f;
}

std::vector<uint32_t> photo(int w, int h) { return photo_with(w, h, false); }
std::vector<uint32_t> photo_grain(int w, int h) {
  return photo_with(w, h, true);
}

std::vector<uint32_t> overlay(int w, int h) {
  std::vector<uint32_t> f(size_t(w) * h, 0);
  uint32_t R = xorshift_start(777);
  const int k = w / 1920;
  // A title bar, a lower third with text, a logo, a few shapes.
  for (int y = h * 8 / 10; y < h * 9 / 10; ++y)
    for (int x = w / 20; x < w * 6 / 10; ++x)
      f[size_t(y) * w + x] = argb(160, 10, 20, 60);
  draw_text(f, w, h, w / 16, h * 8 / 10 + 10 * k, w * 55 / 100, 40 * k, 255,
            255, 255, R);
  draw_text(f, w, h, w / 16, h * 8 / 10 + 60 * k, w * 45 / 100, 24 * k, 230,
            200, 80, R);
  draw_text(f, w, h, w / 10, h / 12, w * 7 / 10, 64 * k, 250, 250, 250, R);
  draw_disc(f, w, h, w * 0.9, h * 0.12, 70.0 * k, 220, 40, 40, 0.9);
  draw_disc(f, w, h, w * 0.9, h * 0.12, 45.0 * k, 255, 255, 255, 1.0);
  draw_disc(f, w, h, w * 0.2, h * 0.5, 30.0 * k, 40, 200, 90, 0.6);
  return f;
}

std::vector<uint32_t> ui(int w, int h) {
  std::vector<uint32_t> f(size_t(w) * h, argb(255, 236, 236, 240));
  uint32_t R = xorshift_start(4242);
  const int k = w / 1920;
  // Title bar with a gradient, a side panel, cards with text, buttons.
  for (int y = 0; y < 40 * k; ++y)
    draw_rect(f, w, h, 0, y, w, y + 1, argb(255, 40 + y / k, 60 + y / k, 110));
  draw_rect(f, w, h, 0, 40 * k, 300 * k, h, argb(255, 250, 250, 252));
  draw_rect(f, w, h, 300 * k, 40 * k, 300 * k + k, h, argb(255, 200, 200, 205));
  for (int i = 0; i < 20; ++i)
    draw_text(f, w, h, 20 * k, 60 * k + i * 44 * k, 260 * k, 18 * k, 40, 40, 50,
              R);
  for (int cy = 0; cy < 3; ++cy)
    for (int cx = 0; cx < 3; ++cx) {
      const int x0 = 340 * k + cx * 520 * k, y0 = 80 * k + cy * 330 * k;
      draw_rect(f, w, h, x0 - k, y0 - k, x0 + 481 * k, y0 + 301 * k,
                argb(255, 210, 210, 215));
      draw_rect(f, w, h, x0, y0, x0 + 480 * k, y0 + 300 * k,
                argb(255, 255, 255, 255));
      draw_text(f, w, h, x0 + 16 * k, y0 + 16 * k, x0 + 400 * k, 28 * k, 20, 20,
                30, R);
      for (int line = 0; line < 6; ++line)
        draw_text(f, w, h, x0 + 16 * k, y0 + (70 + line * 30) * k, x0 + 460 * k,
                  16 * k, 90, 90, 100, R);
      draw_rect(f, w, h, x0 + 340 * k, y0 + 250 * k, x0 + 460 * k, y0 + 286 * k,
                argb(255, 30, 110, 220));
      draw_disc(f, w, h, x0 + 40 * k, y0 + 268 * k, 14.0 * k, 30, 160, 90, 1);
    }
  return f;
}

// An interface with a photograph in it (a viewer): 40% of the frame.
std::vector<uint32_t> viewer(int w, int h) {
  std::vector<uint32_t> f = ui(w, h);
  const std::vector<uint32_t> p = photo(w, h);
  const int x0 = w * 35 / 100, y0 = h * 30 / 100;
  const int x1 = x0 + int(w * 0.63), y1 = y0 + int(h * 0.63);
  for (int y = y0; y < y1 && y < h; ++y)
    for (int x = x0; x < x1 && x < w; ++x)
      f[size_t(y) * w + x] = p[size_t(y) * w + x] | 0xFF000000u;
  return f;
}

std::vector<uint32_t> noise(int w, int h) {
  std::vector<uint32_t> f(size_t(w) * h);
  uint32_t R = xorshift_start(99);
  for (auto& p : f)
    p = xorshift_next(&R);
  return f;
}

bool opaque(const std::vector<uint32_t>& f) {
  for (uint32_t p : f)
    if (p >> 24 != 255)
      return false;
  return true;
}

// libpng at its defaults, the same colour type as the writer's.
bool libpng_save(const std::vector<uint32_t>& f, int w, int h,
                 const char* path) {
  std::FILE* fp = std::fopen(path, "wb");
  if (!fp)
    return false;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
    return false;
  }
  png_init_io(png, fp);
  const bool rgb = opaque(f);
  png_set_IHDR(png, info, uint32_t(w), uint32_t(h), 8,
               rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);
  if (rgb)
    png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (int y = 0; y < h; ++y)
    png_write_row(png,
                  reinterpret_cast<png_const_bytep>(f.data() + size_t(y) * w));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(fp) == 0;
}

long file_size(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? long(st.st_size) : -1;
}

template <class F> double median_ms(int repeats, F fn) {
  std::vector<double> t;
  for (int i = 0; i < repeats; ++i) {
    const auto a = std::chrono::steady_clock::now();
    fn();
    const auto b = std::chrono::steady_clock::now();
    t.push_back(std::chrono::duration<double, std::milli>(b - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

long status_kb(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  char line[256];
  long v = -1;
  const size_t n = std::strlen(field);
  while (f && std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0)
      v = std::atol(line + n);
  if (f)
    std::fclose(f);
  return v;
}

// Peak resident memory that one save adds, in a child process whose peak
// was reset to its size just before.
double peak_extra_bytes(const std::vector<uint32_t>& f, int w, int h,
                        const char* path) {
  int fds[2];
  if (pipe(fds) != 0)
    return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Fresh memory, as in a process that has not saved before: freed heap
    // pages go back, and large blocks are mapped anew.
    malloc_trim(0);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    long result = -1;
    if (std::FILE* c = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", c);
      std::fclose(c);
      const long before = status_kb("VmRSS:");
      save_png(f.data(), w, h, path);
      result = (status_kb("VmHWM:") - before) * 1024;
    }
    if (write(fds[1], &result, sizeof result) != sizeof result)
      _exit(1);
    _exit(0);
  }
  close(fds[1]);
  long result = -1;
  if (read(fds[0], &result, sizeof result) != sizeof result)
    result = -1;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return double(result);
}

// Whether the file decodes (libpng) to exactly the frame's words, the colour
// under alpha 0 included.
bool decodes_exactly(const char* path, const std::vector<uint32_t>& f, int w,
                     int h) {
  decoded_png d{};
  if (decode_png(path, &d))
    return false;
  const bool same = d.width == uint32_t(w) && d.height == uint32_t(h) &&
                    std::memcmp(d.words, f.data(), f.size() * 4) == 0;
  std::free(d.words);
  return same;
}

struct frame {
  std::string set, name;
  int w, h;
  std::vector<uint32_t> pixels;
};

bool load_raw(const std::string& path, int w, int h,
              std::vector<uint32_t>* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f)
    return false;
  out->assign(size_t(w) * size_t(h), 0);
  const size_t got = std::fread(out->data(), 4, out->size(), f);
  std::fclose(f);
  return got == out->size();
}

// Lines "set name width height file" of make_corpus.sh's index.
std::vector<frame> read_index(const std::string& index) {
  std::vector<frame> frames;
  std::FILE* f = std::fopen(index.c_str(), "r");
  if (!f)
    return frames;
  char set[64], name[128], path[4096];
  int w, h;
  while (std::fscanf(f, "%63s %127s %d %d %4095s", set, name, &w, &h, path) ==
         5) {
    frame fr{set, name, w, h, {}};
    if (load_raw(path, w, h, &fr.pixels))
      frames.push_back(std::move(fr));
    else
      std::fprintf(stderr, "png_bench: cannot read %s\n", path);
  }
  std::fclose(f);
  return frames;
}

struct outcome {
  const frame* f;
  double time, bytes, peak;
  long b_ours, b_lib;
  bool ok;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty()      ? 0
         : v.size() % 2 ? v[v.size() / 2]
                        : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

bool is_noise(const frame& f) { return f.name.compare(0, 5, "noise") == 0; }

// Median time ratio and total bytes ratio over the frames of one set ("" for
// all of them).
void summary(const std::vector<outcome>& all, const char* set,
             const char* label) {
  std::vector<double> t;
  double ours = 0, lib = 0;
  for (const auto& o : all)
    if (!*set || o.f->set == set) {
      t.push_back(o.time);
      ours += double(o.b_ours);
      lib += double(o.b_lib);
    }
  if (!t.empty())
    std::printf("%-28s %2zu frames: median time %.3fx, total bytes %.4fx\n",
                label, t.size(), median(t), ours / lib);
}

} // namespace

int main(int argc, char** argv) {
  int repeats = 5;
  bool synthetic = false, smoke = false;
  std::string index, only;
  if (const char* home = std::getenv("HOME"))
    index = std::string(home) + "/.cache/vostel-corpus/frames/index.txt";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--corpus" && i + 1 < argc)
      index = argv[++i];
    else if (a == "--synthetic")
      synthetic = true;
    else if (a == "--smoke")
      smoke = true;
    else if (a == "--only" && i + 1 < argc)
      only = argv[++i];
    else if (a == "--repeats" && i + 1 < argc)
      repeats = std::max(1, std::atoi(argv[++i]));
    else {
      std::fprintf(stderr, "usage: png_bench [--corpus INDEX] [--synthetic] "
                           "[--only TEXT] [--repeats N] [--smoke]\n");
      return 2;
    }
  }

  std::vector<frame> frames;
  if (smoke) {
    frames.push_back({"smoke", "photo", 64, 48, photo(64, 48)});
    repeats = 1;
  } else {
    frames = read_index(index);
    if (frames.empty())
      std::printf("no corpus at %s (bench/make_corpus.sh makes it): "
                  "synthetic frames only\n",
                  index.c_str());
  }
  if (!smoke && (synthetic || frames.empty())) {
    const struct {
      const char* name;
      std::vector<uint32_t> (*make)(int, int);
    } kinds[] = {{"photo", photo},     {"photo-g", photo_grain},
                 {"overlay", overlay}, {"ui", ui},
                 {"viewer", viewer},   {"noise", noise}};
    for (const auto& k : kinds)
      for (const int s : {1, 2})
        frames.push_back(
            {"drawn", k.name, 1920 * s, 1080 * s, k.make(1920 * s, 1080 * s)});
  }
  if (!only.empty())
    frames.erase(std::remove_if(frames.begin(), frames.end(),
                                [&](const frame& f) {
                                  return f.name.find(only) == std::string::npos;
                                }),
                 frames.end());

  char dir[] = "/tmp/vostel-bench-XXXXXX";
  if (!mkdtemp(dir))
    return 1;
  const std::string ours = std::string(dir) + "/ours.png";
  const std::string theirs = std::string(dir) + "/libpng.png";
  std::printf("single thread, %d interleaved runs, medians\n", repeats);
  std::printf("%-5s %-19s %-9s %8s %8s %6s %9s %9s %6s %5s  %s\n", "set",
              "frame", "size", "ours ms", "png ms", "time", "ours B", "png B",
              "bytes", "peak", "targets");
  std::vector<outcome> results;
  for (const auto& fr : frames) {
    const int w = fr.w, h = fr.h;
    const auto& f = fr.pixels;
    int code = 0;
    bool lib_ok = true;
    std::vector<double> mine, theirs_ms;
    for (int r = 0; r < repeats; ++r) {
      mine.push_back(
          median_ms(1, [&] { code = save_png(f.data(), w, h, ours.c_str()); }));
      theirs_ms.push_back(median_ms(
          1, [&] { lib_ok = libpng_save(f, w, h, theirs.c_str()) && lib_ok; }));
    }
    outcome o{&fr,
              0,
              0,
              0,
              file_size(ours.c_str()),
              file_size(theirs.c_str()),
              code == 1 && lib_ok && decodes_exactly(ours.c_str(), f, w, h)};
    o.time = median(mine) / median(theirs_ms);
    o.bytes = double(o.b_ours) / double(o.b_lib);
    o.peak =
        peak_extra_bytes(f, w, h, ours.c_str()) / (4.0 * double(w) * double(h));
    const bool met = o.ok && o.time <= (is_noise(fr) ? 0.15 : 0.30) &&
                     o.bytes <= 1.02 && o.peak <= 2.5;
    std::printf("%-5s %-19s %4dx%-4d %8.1f %8.1f %5.2fx %9ld %9ld %5.3fx "
                "%4.2fx  %s\n",
                fr.set.c_str(), fr.name.c_str(), w, h, median(mine),
                median(theirs_ms), o.time, o.b_ours, o.b_lib, o.bytes, o.peak,
                met ? "met" : "MISSED");
    std::fflush(stdout);
    results.push_back(o);
  }
  std::remove(ours.c_str());
  std::remove(theirs.c_str());
  rmdir(dir);
  if (smoke)
    return results.size() == 1 && results[0].ok ? 0 : 1;

  summary(results, "tune", "tune (choices set on these)");
  summary(results, "check", "check (held out)");
  summary(results, "drawn", "drawn (synthetic)");
  bool corpus = false;
  for (const auto& o : results)
    corpus = corpus || o.f->set != "drawn";
  // Over the corpus when there is one, else over the drawn frames.
  std::vector<double> t;
  double ours_total = 0, lib_total = 0;
  const outcome *slow = nullptr, *big = nullptr, *noisy = nullptr,
                *heavy = nullptr;
  bool all_ok = true;
  for (const auto& o : results) {
    if (corpus && o.f->set == "drawn")
      continue;
    all_ok = all_ok && o.ok;
    t.push_back(o.time);
    ours_total += double(o.b_ours);
    lib_total += double(o.b_lib);
    if (!is_noise(*o.f) && (!slow || o.time > slow->time))
      slow = &o;
    if (is_noise(*o.f) && (!noisy || o.time > noisy->time))
      noisy = &o;
    if (!big || o.bytes > big->bytes)
      big = &o;
    if (!heavy || o.peak > heavy->peak)
      heavy = &o;
  }
  if (t.empty())
    return 1;
  const double med = median(t), total = ours_total / lib_total;
  auto label = [](const outcome* o) {
    return o ? o->f->name + "-" + std::to_string(o->f->h) + "p"
             : std::string("-");
  };
  // Each target with the worst figure against it, "met" where it holds.
  std::string line, failed;
  auto target = [&](const char* what, bool holds, const std::string& figure) {
    line += std::string(line.empty() ? "" : "; ") + what + ": " + figure +
            (holds ? " met" : " MISSED");
    if (!holds)
      failed += std::string(failed.empty() ? "" : ", ") + what;
  };
  char buf[160];
  std::snprintf(buf, sizeof buf, "%.2fx (%s)", slow ? slow->time : 0,
                label(slow).c_str());
  target("time <= 0.30x", !slow || slow->time <= 0.30, buf);
  std::snprintf(buf, sizeof buf, "%.2fx (%s)", noisy ? noisy->time : 0,
                label(noisy).c_str());
  target("noise time <= 0.15x", !noisy || noisy->time <= 0.15, buf);
  std::snprintf(buf, sizeof buf, "%.3fx (%s)", big->bytes, label(big).c_str());
  target("bytes <= 1.02x", big->bytes <= 1.02, buf);
  std::snprintf(buf, sizeof buf, "%.2fx (%s)", heavy->peak,
                label(heavy).c_str());
  target("peak <= 2.5x frame", heavy->peak <= 2.5, buf);
  target("decodes to the buffer", all_ok, all_ok ? "all" : "not all");
  std::snprintf(buf, sizeof buf, "%.3fx", med);
  target("median time <= 0.25x", med <= 0.25, buf);
  std::snprintf(buf, sizeof buf, "%.4fx", total);
  target("total bytes <= 1.00x", total <= 1.00, buf);
  std::printf("targets over the %s: %s. %s\n",
              corpus ? "corpus" : "drawn frames", line.c_str(),
              failed.empty() ? "All met."
                             : ("NOT all met: " + failed + ".").c_str());
  return 0;
}
