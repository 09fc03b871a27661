// makepng's writer (save_png, to a file) against libpng at its defaults (to
// a file, same colour type) and against a memcpy of the frame, interleaved
// (each round goes over every frame in turn), single thread.
//   png_bench [--corpus INDEX] [--heldout INDEX] [--synthetic] [--only TEXT]
//             [--repeats N] [--no-peak] [--smoke]
// Two sets of real pictures from Debian packages, each at 1920x1080 and
// 3840x2160: the corpus (bench/make_corpus.sh), in two halves, "tune" (the
// pictures the encoder's choices were set on) and "check", and the
// held-out set (bench/make_heldout.sh) of other kinds from other packages,
// which no choice was set on. Without --corpus or --heldout, the indexes
// under ~/.cache/vostel-corpus and ~/.cache/vostel-heldout are used when
// they are there. --synthetic adds frames drawn here:
//   photo    smooth colour with fine grain and a soft alpha vignette; the
//            grain shared by the channels (photo) or each its own (photo-g)
//   overlay  mostly transparent, antialiased text lines and shapes
//   ui       opaque: panels, gradients, borders, antialiased text
//   viewer   the same with a photograph over 40% of it
//   noise    random words
// Prints per frame the median time and the bytes of each writer, their
// ratios, the spread of the writer's times, its time as a multiple of the
// memcpy's, its peak memory beyond the caller's buffer as a multiple of the
// frame's size (libpng's beside it), and for 1080p whether it saved within
// one frame at 60 frames a second; then per set the median time ratio, the
// ratio of total bytes and the median multiple of memcpy, and last one line
// naming each target, for each set, "met" or "MISSED". --no-peak skips the
// memory figures (quicker). --smoke: one tiny frame, once, that the program
// runs (for ctest); no figures are judged then.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <png.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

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

template <class F> double ms_of(F fn) {
  const auto a = std::chrono::steady_clock::now();
  fn();
  const auto b = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty()      ? 0
         : v.size() % 2 ? v[v.size() / 2]
                        : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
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

// Reads a byte of every page of [p, p + n), making them resident.
void touch(const void* p, size_t n) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  for (size_t i = 0; i < n; i += page)
    (void)static_cast<const volatile char*>(p)[i];
}

// Reads a byte of every page of the program's read-only and executable file
// mappings (its code and constants, and its libraries'), so that the first
// save's page faults on them are not counted as memory the writer takes.
// Writable mappings, the heap and the stack are left as they are.
void fault_in_code() {
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  char line[512];
  while (maps && std::fgets(line, sizeof line, maps)) {
    unsigned long lo, hi;
    char perms[8];
    if (std::sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) == 3 &&
        perms[0] == 'r' && perms[1] != 'w' && std::strchr(line, '/'))
      touch(reinterpret_cast<const void*>(lo), hi - lo);
  }
  if (maps)
    std::fclose(maps);
}

// The child's side of peak_extra_bytes: a fresh program that has never
// saved. Maps the frame (reading it all), resets its peak resident size,
// saves once with the writer named, and writes the growth of the peak in
// bytes to fd out (-1 when it cannot tell).
int peak_child(int frame_fd, int w, int h, const char* writer, const char* path,
               int out) {
  const size_t bytes = 4 * size_t(w) * size_t(h);
  void* map = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, frame_fd, 0);
  long result = -1;
  if (map != MAP_FAILED) {
    const auto* words = static_cast<const uint32_t*>(map);
    touch(map, bytes);
    std::vector<uint32_t> f;
    const bool libpng = std::strcmp(writer, "libpng") == 0;
    if (libpng) // libpng_save takes a vector, as the timed rounds do
      f.assign(words, words + bytes / 4);
    fault_in_code();
    if (std::FILE* c = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", c);
      if (std::fclose(c) == 0) {
        const long before = status_kb("VmRSS:");
        const bool ok = libpng ? libpng_save(f, w, h, path)
                               : save_png(words, w, h, path) == png_written;
        const long peak = status_kb("VmHWM:");
        if (ok && before >= 0 && peak >= 0)
          result = (peak - before) * 1024;
      }
    }
  }
  return write(out, &result, sizeof result) == sizeof result ? 0 : 1;
}

// Peak resident memory one save adds (writer "ours" or "libpng"), measured
// in a fresh run of this program (peak_child) that reads the frame from a
// memory file, so that nothing an earlier save left resident hides what the
// writer takes; the caller's buffer is resident before. -1 when it cannot
// tell.
double peak_extra_bytes(const std::vector<uint32_t>& f, int w, int h,
                        const char* writer, const std::string& path) {
  const int mem = memfd_create("frame", 0);
  if (mem < 0)
    return -1;
  const char* p = reinterpret_cast<const char*>(f.data());
  size_t left = f.size() * 4;
  while (left > 0) {
    const ssize_t n = write(mem, p, left);
    if (n <= 0)
      break;
    p += n;
    left -= size_t(n);
  }
  std::remove(path.c_str()); // a new file, as in the timed rounds
  int fds[2];
  if (left > 0 || pipe(fds) != 0) {
    close(mem);
    return -1;
  }
  // The arguments made before the fork: the child only closes and execs.
  const std::string a[] = {"png_bench",
                           "--peak-child",
                           std::to_string(mem),
                           std::to_string(w),
                           std::to_string(h),
                           writer,
                           path,
                           std::to_string(fds[1])};
  char* argv[9];
  for (int i = 0; i < 8; ++i)
    argv[i] = const_cast<char*>(a[i].c_str());
  argv[8] = nullptr;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    execv("/proc/self/exe", argv);
    _exit(127);
  }
  close(fds[1]);
  close(mem);
  long result = -1;
  if (pid < 0 || read(fds[0], &result, sizeof result) != sizeof result)
    result = -1;
  close(fds[0]);
  if (pid > 0)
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

// Sets of frames: the corpus (its halves "tune" and "check"), the held-out
// set, and the frames drawn here.
const char* const corpus_set = "corpus";
const char* const heldout_set = "held-out";
const char* const drawn_set = "drawn";

struct frame {
  std::string set, half, name;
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

// Lines "half name width height file" of an index that make_corpus.sh or
// make_heldout.sh wrote, into frames of the set named.
void read_index(const std::string& index, const char* set,
                std::vector<frame>* frames) {
  std::FILE* f = std::fopen(index.c_str(), "r");
  if (!f)
    return;
  char half[64], name[128], path[4096];
  int w, h;
  while (std::fscanf(f, "%63s %127s %d %d %4095s", half, name, &w, &h, path) ==
         5) {
    frame fr{set, half, name, w, h, {}};
    if (w > 0 && h > 0 && load_raw(path, w, h, &fr.pixels))
      frames->push_back(std::move(fr));
    else
      std::fprintf(stderr, "png_bench: cannot read %s\n", path);
  }
  std::fclose(f);
}

struct outcome {
  const frame* f;
  double ms, lib_ms, time, spread, x_memcpy, bytes, peak, lib_peak;
  long b_ours, b_lib;
  bool ok;
};

// The targets, in one place: per frame, per set, and the 60 frames a
// second a 1080p frame is saved in.
constexpr double time_target = 0.06, noise_time_target = 0.05,
                 median_time_target = 0.04, bytes_target = 1.02,
                 total_bytes_target = 0.99, memcpy_aim = 6, peak_target = 0.25,
                 frame_ms_60fps = 1000.0 / 60;

bool is_noise(const frame& f) { return f.name.compare(0, 5, "noise") == 0; }
bool is_1080p(const frame& f) { return f.w == 1920 && f.h == 1080; }

// The per-frame targets a frame misses, by name; empty when it meets all.
std::string missed(const outcome& o, bool with_peak) {
  std::string m;
  auto miss = [&](bool holds, const char* what) {
    if (!holds)
      m += std::string(m.empty() ? "" : " ") + what;
  };
  miss(o.ok, "decode");
  miss(o.time <= (is_noise(*o.f) ? noise_time_target : time_target), "time");
  miss(o.bytes <= bytes_target, "bytes");
  miss(!with_peak || (o.peak >= 0 && o.peak <= peak_target), "peak");
  miss(!is_1080p(*o.f) || o.ms < frame_ms_60fps, "60fps");
  return m;
}

std::string label(const outcome* o) {
  return o ? o->f->name + "-" + std::to_string(o->f->h) + "p"
           : std::string("-");
}

struct set_figures {
  size_t frames = 0;
  double median_time = 0, total_bytes = 0, median_memcpy = 0;
  const outcome *slow = nullptr, *noisy = nullptr, *big = nullptr,
                *heavy = nullptr, *late = nullptr;
  bool all_ok = true;
};

// The figures of the frames of one set (and one half of it, unless null).
set_figures figures_of(const std::vector<outcome>& all, const char* set,
                       const char* half) {
  set_figures s;
  std::vector<double> t, m;
  double ours = 0, lib = 0;
  for (const auto& o : all) {
    if (o.f->set != set || (half && o.f->half != half))
      continue;
    ++s.frames;
    t.push_back(o.time);
    m.push_back(o.x_memcpy);
    ours += double(o.b_ours);
    lib += double(o.b_lib);
    s.all_ok = s.all_ok && o.ok;
    if (!is_noise(*o.f) && (!s.slow || o.time > s.slow->time))
      s.slow = &o;
    if (is_noise(*o.f) && (!s.noisy || o.time > s.noisy->time))
      s.noisy = &o;
    if (!s.big || o.bytes > s.big->bytes)
      s.big = &o;
    // An unmeasured peak (-1) counts as the worst.
    if (!s.heavy ||
        (s.heavy->peak >= 0 && (o.peak < 0 || o.peak > s.heavy->peak)))
      s.heavy = &o;
    if (is_1080p(*o.f) && (!s.late || o.ms > s.late->ms))
      s.late = &o;
  }
  s.median_time = median(t);
  s.median_memcpy = median(m);
  s.total_bytes = lib > 0 ? ours / lib : 0;
  return s;
}

void summary(const std::vector<outcome>& all, const char* set, const char* half,
             const char* label_text) {
  const set_figures s = figures_of(all, set, half);
  if (!s.frames)
    return;
  std::printf("%-14s %2zu frames: median time %.3fx, total bytes %.4fx, "
              "median %.1fx memcpy",
              label_text, s.frames, s.median_time, s.total_bytes,
              s.median_memcpy);
  // The largest peak as a multiple of its frame, and in bytes: whether the
  // writer's state is bounded shows in the second, at 2160p.
  const outcome* most = nullptr;
  auto kib = [](const outcome& o) {
    return o.peak * 4 * o.f->w * o.f->h / 1024;
  };
  for (const auto& o : all)
    if (o.f->set == set && (!half || o.f->half == half) && o.peak >= 0 &&
        (!most || kib(o) > kib(*most)))
      most = &o;
  if (s.heavy && s.heavy->peak >= 0 && most)
    std::printf(", peak up to %.3fx (%s), %.0f KiB (%s)", s.heavy->peak,
                label(s.heavy).c_str(), kib(*most), label(most).c_str());
  std::printf("\n");
}

// The last line: each target, with the figure of each set against it.
void targets_line(const std::vector<outcome>& all,
                  const std::vector<const char*>& sets, bool with_peak) {
  std::vector<set_figures> f;
  for (const char* s : sets)
    f.push_back(figures_of(all, s, nullptr));
  std::string line, failed;
  char buf[200];
  // One target: its figure in each set, then "met" or "MISSED" over all.
  auto target = [&](const char* what, auto figure_of) {
    std::string figures;
    bool holds = true;
    for (size_t i = 0; i < sets.size(); ++i) {
      bool ok = true;
      const std::string fig = figure_of(f[i], &ok);
      figures += std::string(i ? ", " : "") + sets[i] + " " + fig;
      holds = holds && ok && f[i].frames > 0;
    }
    line += std::string(line.empty() ? "" : "; ") + what + ": " + figures +
            (holds ? " met" : " MISSED");
    if (!holds)
      failed += std::string(failed.empty() ? "" : ", ") + what;
  };
  // A figure, and the frame it is from when it is one frame's.
  auto fig = [&](const char* format, double v, const outcome* at) {
    std::snprintf(buf, sizeof buf, format, v);
    return std::string(buf) + (at ? " (" + label(at) + ")" : "");
  };
  target("time <= 0.06x", [&](const set_figures& s, bool* ok) {
    *ok = !s.slow || s.slow->time <= time_target;
    return s.slow ? fig("%.3fx", s.slow->time, s.slow) : "-";
  });
  target("median time <= 0.04x", [&](const set_figures& s, bool* ok) {
    *ok = s.median_time <= median_time_target;
    return fig("%.3fx", s.median_time, nullptr);
  });
  target("bytes <= 1.02x", [&](const set_figures& s, bool* ok) {
    *ok = !s.big || s.big->bytes <= bytes_target;
    return s.big ? fig("%.3fx", s.big->bytes, s.big) : "-";
  });
  target("total bytes <= 0.99x", [&](const set_figures& s, bool* ok) {
    *ok = s.total_bytes <= total_bytes_target;
    return fig("%.4fx", s.total_bytes, nullptr);
  });
  target("median x memcpy <= 6 (aim)", [&](const set_figures& s, bool* ok) {
    *ok = s.median_memcpy <= memcpy_aim;
    return fig("%.1fx", s.median_memcpy, nullptr);
  });
  target("noise <= 0.05x", [&](const set_figures& s, bool* ok) {
    *ok = !s.noisy || s.noisy->time <= noise_time_target;
    return s.noisy ? fig("%.3fx", s.noisy->time, s.noisy) : "no noise frame";
  });
  if (with_peak)
    target("peak <= 0.25x frame", [&](const set_figures& s, bool* ok) {
      *ok = s.heavy && s.heavy->peak >= 0 && s.heavy->peak <= peak_target;
      return !s.heavy            ? "-"
             : s.heavy->peak < 0 ? "unmeasured (" + label(s.heavy) + ")"
                                 : fig("%.3fx", s.heavy->peak, s.heavy);
    });
  target("60 fps at 1080p", [&](const set_figures& s, bool* ok) {
    *ok = !s.late || s.late->ms < frame_ms_60fps;
    return s.late ? fig("%.1f ms", s.late->ms, s.late) : "no 1080p frame";
  });
  target("decodes to the buffer", [&](const set_figures& s, bool* ok) {
    *ok = s.all_ok;
    return std::string(s.all_ok ? "all" : "not all");
  });
  std::printf("targets: %s. %s\n", line.c_str(),
              failed.empty() ? "All met."
                             : ("NOT all met: " + failed + ".").c_str());
}

std::string cpu_name() {
  std::FILE* f = std::fopen("/proc/cpuinfo", "r");
  char line[256];
  std::string name = "unknown CPU";
  while (f && std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "model name", 10) == 0) {
      const char* c = std::strchr(line, ':');
      name = c ? c + 2 : line;
      name.erase(name.find_last_not_of("\n ") + 1);
      break;
    }
  if (f)
    std::fclose(f);
  return name;
}

// One frame's figures over the rounds.
struct rounds {
  std::vector<double> mine, lib, mem;
  bool written = true, lib_ok = true, decodes = false;
  long b_ours = -1, b_lib = -1;
};

// One round of one frame: an untimed copy of it first, so that each writer
// finds it in the caches as the other does; the two writers, in turns which
// goes first; then the timed memcpy. The last round also takes the files'
// sizes and reads ours back.
void round_of(const frame& fr, int r, bool last, std::vector<uint32_t>* copy,
              const std::string& ours, const std::string& theirs, rounds* t) {
  const std::vector<uint32_t>& f = fr.pixels;
  auto copy_frame = [&] {
    std::memcpy(copy->data(), f.data(), f.size() * 4);
    asm volatile("" : : "r"(copy->data()) : "memory");
  };
  auto save_ours = [&] {
    t->mine.push_back(ms_of([&] {
      t->written =
          save_png(f.data(), fr.w, fr.h, ours.c_str()) == png_written &&
          t->written;
    }));
  };
  auto save_theirs = [&] {
    t->lib.push_back(ms_of([&] {
      t->lib_ok = libpng_save(f, fr.w, fr.h, theirs.c_str()) && t->lib_ok;
    }));
  };
  // Each save makes a new file, as a frame sequence is exported: replacing
  // one would add the writer's flush before the rename, which is no
  // encoder's work (and libpng's fopen does not do it).
  std::remove(ours.c_str());
  std::remove(theirs.c_str());
  copy_frame();
  if (r % 2)
    save_theirs(), save_ours();
  else
    save_ours(), save_theirs();
  t->mem.push_back(ms_of(copy_frame));
  if (last) {
    t->b_ours = file_size(ours.c_str());
    t->b_lib = file_size(theirs.c_str());
    t->decodes = decodes_exactly(ours.c_str(), f, fr.w, fr.h);
  }
}

// A frame's outcome from its rounds, and its peak memory (measured now).
outcome outcome_of(const frame& fr, const rounds& t, bool with_peak,
                   const std::string& ours, const std::string& theirs) {
  outcome o{};
  o.f = &fr;
  o.ms = median(t.mine);
  o.lib_ms = median(t.lib);
  o.time = o.ms / o.lib_ms;
  // How far the rounds' ratios stray: half their interquartile range, as a
  // share of the median ratio.
  std::vector<double> ratio;
  for (size_t i = 0; i < t.mine.size(); ++i)
    ratio.push_back(t.mine[i] / t.lib[i]);
  std::sort(ratio.begin(), ratio.end());
  const size_t n = ratio.size();
  o.spread =
      n >= 4 ? (ratio[n * 3 / 4] - ratio[n / 4]) / 2 / median(ratio) : -1;
  o.b_ours = t.b_ours;
  o.b_lib = t.b_lib;
  o.ok = t.written && t.lib_ok && t.decodes;
  o.x_memcpy = o.ms / median(t.mem);
  o.bytes = double(o.b_ours) / double(o.b_lib);
  o.peak = o.lib_peak = -1;
  if (with_peak) {
    const double frame_bytes = 4.0 * double(fr.w) * double(fr.h);
    const double p = peak_extra_bytes(fr.pixels, fr.w, fr.h, "ours", ours);
    const double q = peak_extra_bytes(fr.pixels, fr.w, fr.h, "libpng", theirs);
    o.peak = p < 0 ? -1 : p / frame_bytes;
    o.lib_peak = q < 0 ? -1 : q / frame_bytes;
  }
  return o;
}

std::vector<frame> drawn_frames() {
  const struct {
    const char* name;
    std::vector<uint32_t> (*make)(int, int);
  } kinds[] = {{"photo", photo}, {"photo-g", photo_grain}, {"overlay", overlay},
               {"ui", ui},       {"viewer", viewer},       {"noise", noise}};
  std::vector<frame> frames;
  for (const auto& k : kinds)
    for (const int s : {1, 2})
      frames.push_back({drawn_set, drawn_set, k.name, 1920 * s, 1080 * s,
                        k.make(1920 * s, 1080 * s)});
  return frames;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 8 && std::strcmp(argv[1], "--peak-child") == 0)
    return peak_child(std::atoi(argv[2]), std::atoi(argv[3]),
                      std::atoi(argv[4]), argv[5], argv[6], std::atoi(argv[7]));
  int repeats = 5;
  bool synthetic = false, smoke = false, with_peak = true;
  std::string corpus_index, heldout_index, only;
  if (const char* home = std::getenv("HOME")) {
    corpus_index = std::string(home) + "/.cache/vostel-corpus/frames/index.txt";
    heldout_index =
        std::string(home) + "/.cache/vostel-heldout/frames/index.txt";
  }
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--corpus" && i + 1 < argc)
      corpus_index = argv[++i];
    else if (a == "--heldout" && i + 1 < argc)
      heldout_index = argv[++i];
    else if (a == "--synthetic")
      synthetic = true;
    else if (a == "--smoke")
      smoke = true;
    else if (a == "--no-peak")
      with_peak = false;
    else if (a == "--only" && i + 1 < argc)
      only = argv[++i];
    else if (a == "--repeats" && i + 1 < argc)
      repeats = std::max(1, std::atoi(argv[++i]));
    else {
      std::fprintf(stderr,
                   "usage: png_bench [--corpus INDEX] [--heldout INDEX] "
                   "[--synthetic] [--only TEXT] [--repeats N] [--no-peak] "
                   "[--smoke]\n");
      return 2;
    }
  }

  std::vector<frame> frames;
  if (smoke) {
    frames.push_back({drawn_set, drawn_set, "photo", 64, 48, photo(64, 48)});
    repeats = 1;
  } else {
    read_index(corpus_index, corpus_set, &frames);
    const size_t corpus_frames = frames.size();
    if (!corpus_frames)
      std::printf("no corpus at %s (bench/make_corpus.sh makes it)\n",
                  corpus_index.c_str());
    read_index(heldout_index, heldout_set, &frames);
    if (frames.size() == corpus_frames)
      std::printf("no held-out set at %s (bench/make_heldout.sh makes it)\n",
                  heldout_index.c_str());
    if (frames.empty())
      std::printf("synthetic frames only\n");
    if (synthetic || frames.empty())
      for (auto& f : drawn_frames())
        frames.push_back(std::move(f));
  }
  if (!only.empty())
    frames.erase(std::remove_if(frames.begin(), frames.end(),
                                [&](const frame& f) {
                                  return f.name.find(only) == std::string::npos;
                                }),
                 frames.end());
  // The targets are judged on each set of real pictures there is, else on
  // the drawn frames.
  std::vector<const char*> sets;
  for (const char* s : {corpus_set, heldout_set})
    if (std::any_of(frames.begin(), frames.end(),
                    [&](const frame& f) { return f.set == s; }))
      sets.push_back(s);
  if (sets.empty())
    sets.push_back(drawn_set);

  // The files go to memory (tmpfs) where there is one, so that no disk's
  // write-back sways the figures, else to /tmp.
  char shm_dir[] = "/dev/shm/vostel-bench-XXXXXX";
  char tmp_dir[] = "/tmp/vostel-bench-XXXXXX";
  const char* dir = mkdtemp(shm_dir);
  if (!dir && !(dir = mkdtemp(tmp_dir)))
    return 1;
  const std::string ours = std::string(dir) + "/ours.png";
  const std::string theirs = std::string(dir) + "/libpng.png";
  // The load when it starts says how far other work may have swayed the
  // figures on a shared machine.
  double load[1] = {-1};
  getloadavg(load, 1);
  std::printf("libpng %s, zlib %s; %s, load %.1f on %ld CPUs; single "
              "thread, %d rounds over all frames in turn, medians\n",
              png_get_libpng_ver(nullptr), zlibVersion(), cpu_name().c_str(),
              load[0], sysconf(_SC_NPROCESSORS_ONLN), repeats);
  std::printf("time and bytes: ours / libpng; spread: half the interquartile "
              "range of the rounds' time ratios; memcpy: our time / a memcpy "
              "of the frame; peak: memory beyond the caller's buffer / the "
              "frame (libpng's beside it); 60fps: 1080p saved in under "
              "16.7 ms\n");
  std::printf("%-8s %-19s %-9s %7s %7s %6s %5s %6s %9s %9s %6s %6s %6s %5s  "
              "%s\n",
              "set", "frame", "size", "ours ms", "png ms", "time", "sprd",
              "memcpy", "ours B", "png B", "bytes", "peak", "png", "60fps",
              "targets");
  // Each round goes over every frame in turn, so that a frame's rounds are
  // spread over the whole run and a spell of load from other work on the
  // machine sways one of them, not all.
  size_t largest = 0;
  for (const auto& fr : frames)
    largest = std::max(largest, fr.pixels.size());
  std::vector<uint32_t> copy(largest, 0);
  std::vector<rounds> timings(frames.size());
  for (int r = 0; r < repeats; ++r) {
    for (size_t i = 0; i < frames.size(); ++i)
      round_of(frames[i], r, r == repeats - 1, &copy, ours, theirs,
               &timings[i]);
    if (!smoke)
      std::fprintf(stderr, "png_bench: round %d of %d done\n", r + 1, repeats);
  }
  std::vector<outcome> results;
  for (size_t i = 0; i < frames.size(); ++i) {
    const frame& fr = frames[i];
    const outcome o = outcome_of(fr, timings[i], with_peak, ours, theirs);
    const std::string m = missed(o, with_peak);
    char spread[16] = "-", peak[16] = "-", lib_peak[16] = "-";
    if (o.spread >= 0)
      std::snprintf(spread, sizeof spread, "%.1f%%", 100 * o.spread);
    if (with_peak) {
      std::snprintf(peak, sizeof peak, "%.3fx", o.peak);
      std::snprintf(lib_peak, sizeof lib_peak, "%.3fx", o.lib_peak);
    }
    std::printf("%-8s %-19s %4dx%-4d %7.1f %7.1f %5.3fx %5s %5.1fx %9ld "
                "%9ld %5.3fx %6s %6s %5s  %s\n",
                (fr.set == corpus_set ? fr.half : fr.set).c_str(),
                fr.name.c_str(), fr.w, fr.h, o.ms, o.lib_ms, o.time, spread,
                o.x_memcpy, o.b_ours, o.b_lib, o.bytes, peak, lib_peak,
                !is_1080p(fr)           ? "-"
                : o.ms < frame_ms_60fps ? "yes"
                                        : "NO",
                m.empty() ? "met" : ("MISSED " + m).c_str());
    std::fflush(stdout);
    results.push_back(o);
  }
  std::remove(ours.c_str());
  std::remove(theirs.c_str());
  rmdir(dir);
  if (smoke)
    return results.size() == 1 && results[0].ok ? 0 : 1;
  if (results.empty())
    return 1;

  summary(results, corpus_set, "tune", "corpus, tune");
  summary(results, corpus_set, "check", "corpus, check");
  summary(results, corpus_set, nullptr, "corpus");
  summary(results, heldout_set, nullptr, "held-out");
  summary(results, drawn_set, nullptr, "drawn");
  targets_line(results, sets, with_peak);
  return 0;
}
