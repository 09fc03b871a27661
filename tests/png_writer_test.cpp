// The PNG writer over the POSIX image library: files read back with libpng,
// the trace line's text, the name conversion, and what a failed save leaves.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "png/encoder_lookup.h"
#include "png/save_png.h"
#include "png/trace.h"
#include "png_check.h"
#include "tests/random_words.h"

using check::expect;

namespace {

// A frame with smooth colour, soft alpha and fully transparent corners
// whose colour is still set.
std::vector<uint32_t> soft_frame(int w, int h) {
  std::vector<uint32_t> v(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int dx = x - w / 2, dy = y - h / 2;
      int a = 255 - (dx * dx + dy * dy) * 255 / (w * w / 4 + h * h / 4 + 1);
      a = a < 0 ? 0 : a;
      v[size_t(y) * w + x] = uint32_t(a) << 24 | uint32_t(x * 255 / w) << 16 |
                             uint32_t(y * 255 / h) << 8 | uint32_t(x ^ y);
    }
  return v;
}

// Photo-like: smooth colour with grain shared by the channels, soft alpha.
// Deflated at the default level, its filters chosen per row.
std::vector<uint32_t> grain_frame(int w, int h) {
  std::vector<uint32_t> v(size_t(w) * h);
  const auto grain = random_words(v.size(), 11);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      const int n = int(grain[i] % 7);
      const int dx = x - w / 2, dy = y - h / 2;
      int a = 320 - (dx * dx + dy * dy) * 320 / (w * w / 4 + h * h / 4 + 1);
      a = a < 0 ? 0 : a > 255 ? 255 : a;
      v[i] = uint32_t(a) << 24 | uint32_t(60 + x % 160 + n) << 16 |
             uint32_t(40 + y % 180 + n) << 8 | uint32_t(30 + (x + y) % 200 + n);
    }
  return v;
}

void round_trips(const std::string& dir) {
  struct frame {
    const char* what;
    int w, h;
    std::vector<uint32_t> words;
    int color_type;
  };
  std::vector<frame> frames = {
      {"1x1 0x80112233", 1, 1, {0x80112233}, 6},
      {"3x2", 3, 2, {1, 2, 3, 0xFF000004, 5, 6}, 6},
      {"random 1x300", 1, 300, random_words(300, 1), 6},
      {"random 300x1", 300, 1, random_words(300, 2), 6},
      {"random 123x77", 123, 77, random_words(123 * 77, 3), 6},
      {"soft 640x360", 640, 360, soft_frame(640, 360), 6},
  };
  frame opaque{"opaque 201x99", 201, 99, soft_frame(201, 99), 2};
  for (auto& w : opaque.words)
    w |= 0xFF000000u;
  frames.push_back(opaque);
  frames.push_back({"grain 700x500", 700, 500, grain_frame(700, 500), 6});
  // Flat content (mostly runs) goes unfiltered; frames whose samples do not
  // compress go out stored. Both colour types, widths around the vector
  // steps.
  for (int w : {1, 2, 3, 4, 5, 6, 7, 9, 17, 640}) {
    for (int type : {2, 6}) {
      const int h = w == 640 ? 600 : 7;
      frame flat{"flat", w, h, std::vector<uint32_t>(size_t(w) * h), type};
      const auto dots = random_words(flat.words.size(), uint32_t(w));
      for (size_t i = 0; i < flat.words.size(); ++i)
        flat.words[i] = (i % 5 == 4 ? dots[i] : 0x00123456u) |
                        (type == 2 ? 0xFF000000u : 0);
      frame noisy{"noise", w, h, random_words(size_t(w) * h, uint32_t(w + 7)),
                  type};
      for (auto& v : noisy.words)
        v |= type == 2 ? 0xFF000000u : 0;
      // Flat rows (unfiltered) between filtered ones: each filter sees the
      // row above as it was, whatever that row's own filter.
      frame mixed{"mixed rows", w, h, noisy.words, type};
      for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; ++x)
          mixed.words[size_t(y) * w + x] = flat.words[size_t(y) * w];
      frames.push_back(flat);
      frames.push_back(noisy);
      frames.push_back(mixed);
    }
  }
  for (const auto& f : frames) {
    const std::string name = dir + "/rt.png";
    const int code = save_png(f.words.data(), f.w, f.h, name.c_str());
    const check::image img = check::read_png(name);
    expect(code == 1 && img.ok && img.width == uint32_t(f.w) &&
               img.height == uint32_t(f.h) && img.words == f.words &&
               img.color_type == f.color_type,
           std::string("round trip ") + f.what);
  }
  // The bitmap reads the words in place, wherever they start.
  std::vector<uint8_t> bytes(4 * 50 * 20 + 3);
  const auto words = random_words(50 * 20, 9);
  std::memcpy(bytes.data() + 3, words.data(), 4 * words.size());
  const std::string name = dir + "/odd.png";
  const int code = save_png(reinterpret_cast<const uint32_t*>(bytes.data() + 3),
                            50, 20, name.c_str());
  expect(code == 1 && check::read_png(name).words == words,
         "pixels at an address that is not word aligned");
  std::remove(name.c_str());
  std::remove((dir + "/rt.png").c_str());
}

void trace_lines() {
  struct tc {
    uintptr_t address;
    int w, h;
    const char* name;
    const char* want;
  };
  const tc cases[] = {
    {0x0012AB00, 640, 480, "out.png", "vostel:0012ab00,640,480,out.png"},
    {0x1, 1, 1, "a", "vostel:00000001,1,1,a"},
    {0xFFFFFFFF, 2, 3, "", "vostel:ffffffff,2,3,"},
#if UINTPTR_MAX > 0xFFFFFFFFu
    {uintptr_t(0x7F12345678ABull), 2, 3, "b", "vostel:7f12345678ab,2,3,b"},
    {uintptr_t(0xFEDCBA9876543210ull), 2, 3, "c",
     "vostel:fedcba9876543210,2,3,c"},
#endif
  };
  for (const auto& c : cases) {
    char line[png_trace_size];
    format_trace(line, sizeof line, reinterpret_cast<const void*>(c.address),
                 c.w, c.h, c.name);
    expect(std::strcmp(line, c.want) == 0, std::string("trace ") + c.want);
  }
  // Cut to the buffer, never past it.
  const std::string name(5000, 'n');
  std::vector<char> line(png_trace_size + 16, '#');
  format_trace(line.data(), png_trace_size, reinterpret_cast<void*>(0x10), 1, 1,
               name.c_str());
  const std::string full = "vostel:00000010,1,1," + name;
  expect(std::strlen(line.data()) == png_trace_size - 1 &&
             full.compare(0, png_trace_size - 1, line.data()) == 0 &&
             line[png_trace_size] == '#',
         "overlong trace line cut to its buffer");
}

// The encoder lookup's rule: the first record whose MIME type is exactly
// "image/png", unit by unit, case and length included.
void encoder_lookup() {
  struct record {
    const char16_t* MimeType;
  };
  struct tc {
    const char* what;
    std::vector<record> list;
    int want;
  };
  const tc cases[] = {
      {"PNG alone", {{u"image/png"}}, 0},
      {"after others", {{u"image/bmp"}, {u"image/jpeg"}, {u"image/png"}}, 2},
      {"the first of two", {{u"image/png"}, {u"image/png"}}, 0},
      {"letter case differs", {{u"image/PNG"}}, -1},
      {"cut short", {{u"image/pn"}}, -1},
      {"longer", {{u"image/pngx"}}, -1},
      {"a trailing space", {{u"image/png "}}, -1},
      {"no MIME type", {{nullptr}, {u"image/png"}}, 1},
      {"empty list", {}, -1},
  };
  for (const auto& c : cases)
    expect(first_png_encoder(c.list.data(), c.list.size()) == c.want,
           std::string("encoder lookup: ") + c.what);
}

// Standard error while fn runs.
template <class F> std::string stderr_of(F fn) {
  char path[] = "/tmp/vostel-err-XXXXXX";
  const int fd = mkstemp(path);
  const int saved = dup(2);
  dup2(fd, 2);
  fn();
  dup2(saved, 2);
  close(saved);
  close(fd);
  const std::string text = check::contents(path);
  unlink(path);
  return text;
}

void debug_output() {
  // Off unless asked for.
  unsetenv("VOSTEL_TRACE");
  expect(stderr_of([] {
           send_trace(reinterpret_cast<void*>(0x12ab00), 1, 1, "x");
         }).empty(),
         "trace: nothing on standard error without VOSTEL_TRACE");
  setenv("VOSTEL_TRACE", "on", 1);
  expect(stderr_of([] {
           send_trace(reinterpret_cast<void*>(0x12ab00), 1, 1, "x");
         }) == "vostel:0012ab00,1,1,x\n",
         "trace: the line and one newline on standard error");
  const std::string big(10000, 'z');
  const std::string line = stderr_of(
      [&] { send_trace(reinterpret_cast<void*>(0x10), 1, 1, big.c_str()); });
  expect(line.size() == png_trace_size &&
             line.compare(0, 20, "vostel:00000010,1,1,") == 0 &&
             line.back() == '\n',
         "trace: a long line cut to 4079 bytes and its newline");
}

void failures_leave_nothing(const std::string& dir) {
  const auto words = random_words(64 * 64, 5);
  expect(save_png(nullptr, 1, 1, (dir + "/n.png").c_str()) == -1,
         "no pixels: -1");
  expect(save_png(words.data(), 1, 1, (dir + "/missing/x.png").c_str()) == 0 &&
             check::listing(dir).empty(),
         "missing folder: 0, nothing left");

  // An existing file survives a save that fails halfway through writing.
  const std::string name = dir + "/x.png";
  std::FILE* f = std::fopen(name.c_str(), "wb");
  std::fputs("old contents", f);
  std::fclose(f);
  rlimit old_limit;
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 1000;
  std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  const int code = save_png(words.data(), 64, 64, name.c_str());
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, SIG_DFL);
  expect(code == 0 && check::contents(name) == "old contents" &&
             check::listing(dir) == std::vector<std::string>{"x.png"},
         "a write that fails: 0, the old file intact, no temporary file");

  // Modes, under umasks that tell them apart: a new file gets 0666 less
  // the umask; a replaced one keeps its own bits whatever the umask.
  struct mode_case {
    const char* what;
    mode_t umask_bits;
    int old_mode; // -1: no file there
    mode_t want;
  };
  const mode_case modes[] = {
      {"new file, umask 077", 077, -1, 0600},
      {"new file, umask 000", 000, -1, 0666},
      {"replaced 0640, umask 077", 077, 0640, 0640},
      {"replaced 0600, umask 000", 000, 0600, 0600},
      {"replaced 0604, umask 022", 022, 0604, 0604},
      {"replaced 0755, umask 077", 077, 0755, 0755},
  };
  for (const auto& m : modes) {
    std::remove(name.c_str());
    if (m.old_mode >= 0) {
      std::FILE* o = std::fopen(name.c_str(), "wb");
      std::fputs("old", o);
      std::fclose(o);
      chmod(name.c_str(), mode_t(m.old_mode));
    }
    const mode_t old_mask = umask(m.umask_bits);
    const int replaced = save_png(words.data(), 64, 64, name.c_str());
    umask(old_mask);
    struct stat st;
    expect(replaced == 1 && check::read_png(name).words == words &&
               stat(name.c_str(), &st) == 0 && (st.st_mode & 07777) == m.want &&
               check::listing(dir) == std::vector<std::string>{"x.png"},
           std::string("mode: ") + m.what);
  }
  // As root, a replaced file keeps another user's owner and group, told
  // apart by numbers that differ (swapped ones would show).
  if (geteuid() == 0) {
    chown(name.c_str(), 65534, 4244);
    chmod(name.c_str(), 0600);
    struct stat st;
    expect(save_png(words.data(), 64, 64, name.c_str()) == 1 &&
               stat(name.c_str(), &st) == 0 && st.st_uid == 65534 &&
               st.st_gid == 4244 && (st.st_mode & 07777) == 0600,
           "as root: another user's file keeps its owner, group and mode");
  } else {
    std::printf("SKIPPED owner kept: needs root\n");
  }

  // 4079 bytes convert to 4080 units with the terminator and fit; 4080
  // bytes do not, and nothing is attempted.
  const std::string too_long =
      dir + "/" + std::string(4080 - dir.size() - 1, 'L');
  expect(too_long.size() == 4080 &&
             save_png(words.data(), 1, 1, too_long.c_str()) == 0 &&
             check::listing(dir) == std::vector<std::string>{"x.png"},
         "a name of 4080 units and more: 0");
  std::remove(name.c_str());
}

// Hosts run scripts on small stacks: a whole save, trace line included,
// on a thread with 32 KiB of stack (a guard page below it: an overrun is
// a crash).
void small_stack(const std::string& dir) {
  struct job {
    std::string name;
    std::vector<uint32_t> words;
    int code = -100;
    std::string trace;
  } j{dir + "/stack.png", soft_frame(1024, 1024), -100, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 32 * 1024);
  pthread_t thread;
  const bool started =
      pthread_create(
          &thread, &attr,
          [](void* p) -> void* {
            auto* w = static_cast<job*>(p);
            w->trace = stderr_of([w] {
              send_trace(w->words.data(), 1024, 1024, w->name.c_str());
            });
            w->code = save_png(w->words.data(), 1024, 1024, w->name.c_str());
            return nullptr;
          },
          &j) == 0;
  pthread_attr_destroy(&attr);
  if (started)
    pthread_join(thread, nullptr);
  expect(started && j.code == png_written && !j.trace.empty() &&
             check::read_png(j.name).words == j.words,
         "a save on a thread with a 32 KiB stack");
  std::remove(j.name.c_str());
}

} // namespace

int main(int argc, char** argv) {
  // The trace line goes to standard error only when asked for.
  setenv("VOSTEL_TRACE", "on", 1);
  const std::string dir = check::temp_dir();
  expect(!dir.empty(), "temporary folder");
  // Alone, as a test of its own: a stack overrun ends the program.
  if (argc > 1 && std::string(argv[1]) == "small-stack") {
    small_stack(dir);
    check::remove_tree(dir);
    return check::finish();
  }
  round_trips(dir);
  trace_lines();
  encoder_lookup();
  debug_output();
  failures_leave_nothing(dir);
  check::remove_tree(dir);
  return check::finish();
}
