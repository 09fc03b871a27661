// Faults under the real writer, made at link time: this program alone is
// linked with --wrap=write,--wrap=close,--wrap=malloc, so the doubles below sit
// between the writer and the C library. Whether the encoder cannot start, a
// write of the image data or the close fails once, the file size limit stops it
// half written (SIGXFSZ at its default disposition) or memory runs out,
// save_png returns 0, leaves the folder as it was, the name as it was, no
// descriptor open and the signal mask and pending set as they were. Then the
// targets that are not regular files, and the trace line on a standard error
// that cannot take it.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "png/save_png.h"
#include "png/trace.h"
#include "tests/png_check.h"
#include "tests/random_words.h"

using check::expect;

namespace {

enum class fault { none, no_compressor, image_write, close_call };
fault armed = fault::none;
int hits = 0;          // faults the doubles made
int last_written = -1; // the descriptor the writer last wrote to

} // namespace

extern "C" {
ssize_t __real_write(int fd, const void* data, size_t n);
int __real_close(int fd);
void* __real_malloc(size_t n);

// The image data is the one write of more than 64 bytes (the signature and
// the chunk heads and tails are smaller): it fails once, as a disk would.
ssize_t __wrap_write(int fd, const void* data, size_t n) {
  if (fd > 2)
    last_written = fd;
  if (armed == fault::image_write && n > 64) {
    armed = fault::none;
    ++hits;
    errno = EIO;
    return -1;
  }
  return __real_write(fd, data, n);
}

// A close that reports the write-back failed: the descriptor is gone all
// the same, as with Linux's close.
int __wrap_close(int fd) {
  const int r = __real_close(fd);
  if (armed == fault::close_call && fd == last_written) {
    armed = fault::none;
    ++hits;
    errno = EIO;
    return -1;
  }
  return r;
}

// The compressor's state is the one allocation of more than 512 KiB.
void* __wrap_malloc(size_t n) {
  if (armed == fault::no_compressor && n > (512u << 10)) {
    armed = fault::none;
    ++hits;
    return nullptr;
  }
  return __real_malloc(n);
}
}

namespace {

// Sanitizers reserve address space of their own and treat a failed
// allocation as fatal: the address space limit is for plain builds only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool can_limit_memory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool can_limit_memory = false;
#else
constexpr bool can_limit_memory = true;
#endif
#else
constexpr bool can_limit_memory = true;
#endif

// The lowest free descriptor: a leak moves it.
int lowest_free_fd() {
  const int fd = dup(0);
  __real_close(fd);
  return fd;
}

bool signal_pending(int sig) {
  sigset_t set;
  sigpending(&set);
  return sigismember(&set, sig) == 1;
}

bool signal_blocked(int sig) {
  sigset_t set;
  pthread_sigmask(SIG_SETMASK, nullptr, &set);
  return sigismember(&set, sig) == 1;
}

// What the caller sees of signals: both unblocked, none pending.
bool signals_clean() {
  return !signal_blocked(SIGPIPE) && !signal_blocked(SIGXFSZ) &&
         !signal_pending(SIGPIPE) && !signal_pending(SIGXFSZ);
}

int with_fsize(const uint32_t* pixels, int side, const char* name) {
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit tight = old;
  tight.rlim_cur = 100;
  setrlimit(RLIMIT_FSIZE, &tight);
  const int code = save_png(pixels, side, side, name);
  setrlimit(RLIMIT_FSIZE, &old);
  return code;
}

// The address space limited to 256 KiB more than the process has: the
// compressor's state, larger than that, cannot be had.
int with_memory_limit(const uint32_t* pixels, int side, const char* name) {
  unsigned long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1)
      pages = 0;
    std::fclose(f);
  }
  if (pages == 0) // no /proc: the limit cannot be placed, no save is tried
    return -100;
  rlimit old{};
  getrlimit(RLIMIT_AS, &old);
  rlimit tight = old;
  tight.rlim_cur = pages * 4096 + (256u << 10);
  setrlimit(RLIMIT_AS, &tight);
  const int code = save_png(pixels, side, side, name);
  setrlimit(RLIMIT_AS, &old);
  return code;
}

void write_file(const std::string& name, const std::string& text) {
  std::FILE* out = std::fopen(name.c_str(), "wb");
  std::fputs(text.c_str(), out);
  std::fclose(out);
}

void writer_faults(const std::string& dir) {
  // 16 MiB of pixels that do not compress: the encoder needs as much again.
  const int side = 2048;
  const std::vector<uint32_t> pixels = random_words(size_t(side) * side, 1);
  const std::string old = "an existing file, not a PNG";
  const std::string name = dir + "/out.png";

  struct tc {
    const char* what;
    fault arm;
    int (*run)(const uint32_t*, int, const char*);
  };
  const auto plain = [](const uint32_t* p, int s, const char* n) {
    return save_png(p, s, s, n);
  };
  const tc cases[] = {
      {"the encoder cannot start", fault::no_compressor, plain},
      {"a write of the image data fails", fault::image_write, plain},
      {"close reports a failed write-back", fault::close_call, plain},
      {"the size limit with the file half written", fault::none, with_fsize},
      {"out of memory", fault::none, with_memory_limit},
  };
  for (const auto& c : cases) {
    if (c.run == with_memory_limit && !can_limit_memory) {
      std::printf("SKIPPED %s: not under a sanitizer\n", c.what);
      continue;
    }
    for (bool existing : {false, true}) {
      const std::string what =
          std::string(c.what) + (existing ? ", over an existing file" : "");
      if (existing) {
        write_file(name, old);
        chmod(name.c_str(), 0640);
      }
      const auto before = check::listing(dir);
      const int fd_before = lowest_free_fd();
      armed = c.arm;
      hits = 0;
      last_written = -1;
      const int code = c.run(pixels.data(), side, name.c_str());
      const bool fired = c.arm == fault::none || hits > 0;
      armed = fault::none;
      if (code == -100) {
        std::printf("SKIPPED %s: no /proc to measure memory by\n", c.what);
        break;
      }
      expect(code == png_not_written && fired, what + ": code 0");
      expect(check::listing(dir) == before, what + ": folder as it was");
      struct stat st;
      expect(existing ? check::contents(name) == old &&
                            stat(name.c_str(), &st) == 0 &&
                            (st.st_mode & 0777) == 0640
                      : !check::file_exists(name),
             what + ": the name as it was");
      expect(lowest_free_fd() == fd_before, what + ": no descriptor left");
      expect(signals_clean(), what + ": no signal blocked or pending");
      std::remove(name.c_str());
    }
  }
  // The same stage with nothing failing writes the file.
  expect(save_png(pixels.data(), side, side, name.c_str()) == png_written &&
             check::read_png(name).words == pixels,
         "the same save with nothing failing writes the file");
  std::remove(name.c_str());
}

// Targets that are not regular files: written into, or failed, never
// replaced.
void special_targets(const std::string& dir) {
  const uint32_t words[4] = {0x80112233, 0xFF000000, 0x00FFFFFF, 0x12345678};
  const std::string fifo = dir + "/fifo";
  mkfifo(fifo.c_str(), 0600);
  struct stat st;
  const int fd_before = lowest_free_fd();
  expect(save_png(words, 2, 2, fifo.c_str()) == png_not_written &&
             stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode),
         "a FIFO with no reader: 0 at once, still a FIFO");

  // A reader that takes 10 bytes and goes: the writes that follow meet no
  // reader (EPIPE; SIGPIPE, at its default, held back and taken off).
  std::atomic<bool> ready{false};
  std::string got;
  std::thread reader([&] {
    const int r = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ready = true;
    // The bytes come in several writes: read until there are 10.
    char buf[10];
    size_t have = 0;
    pollfd p{r, POLLIN, 0};
    while (have < sizeof buf && poll(&p, 1, 5000) == 1) {
      const ssize_t n = read(r, buf + have, sizeof buf - have);
      if (n <= 0)
        break;
      have += size_t(n);
    }
    got.assign(buf, have);
    __real_close(r);
  });
  while (!ready)
    usleep(1000);
  const std::vector<uint32_t> big = random_words(512 * 512, 2);
  const int code = save_png(big.data(), 512, 512, fifo.c_str());
  reader.join();
  expect(code == png_not_written && got == std::string("\x89PNG\r\n\x1a\n", 8) +
                                               std::string("\0\0", 2),
         "a FIFO whose reader goes: 0, the PNG's first bytes were read");
  expect(signals_clean(), "a FIFO whose reader goes: no SIGPIPE pending");

  // A socket in the folder: neither written nor replaced.
  const std::string sock = dir + "/sock";
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  const bool bound =
      bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  expect(bound && save_png(words, 2, 2, sock.c_str()) == png_not_written &&
             stat(sock.c_str(), &st) == 0 && S_ISSOCK(st.st_mode),
         "a socket: 0, still a socket");
  __real_close(s);

  // Character devices are written into: /dev/null takes everything,
  // /dev/full nothing (ENOSPC).
  expect(save_png(words, 2, 2, "/dev/null") == png_written &&
             stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode),
         "/dev/null: written into, still the device");
  expect(save_png(words, 2, 2, "/dev/full") == png_not_written &&
             stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode),
         "/dev/full: 0, still the device");
  expect(lowest_free_fd() == fd_before, "special targets: no descriptor left");
  std::remove(fifo.c_str());
  std::remove(sock.c_str());
}

// send_trace with standard error on fd, then standard error back.
void trace_to(int fd) {
  const int saved = dup(2);
  dup2(fd, 2);
  send_trace(reinterpret_cast<void*>(0x10), 1, 1, "x.png");
  dup2(saved, 2);
  __real_close(saved);
}

// Fills the pipe or socket that w writes to, through a description of its
// own where it can (a FIFO), so the one standard error gets stays
// blocking; the socket's is made non-blocking only while filling.
void fill(int w) {
  const int flags = fcntl(w, F_GETFL);
  fcntl(w, F_SETFL, flags | O_NONBLOCK);
  char block[4096] = {};
  while (__real_write(w, block, sizeof block) > 0) {
  }
  fcntl(w, F_SETFL, flags);
}

void trace_line() {
  // A full pipe nobody reads: the line is dropped, not waited for (SIGALRM
  // ends the test if it waits).
  alarm(20);
  int p[2];
  expect(pipe(p) == 0, "pipe");
  fill(p[1]);
  expect((fcntl(p[1], F_GETFL) & O_NONBLOCK) == 0, "the pipe is blocking");
  trace_to(p[1]);
  expect((fcntl(p[1], F_GETFL) & O_NONBLOCK) == 0,
         "full pipe: standard error's flags untouched");
  expect(signals_clean(), "full pipe: signals as they were");

  // The reader gone, SIGPIPE at its default: no death, nothing pending.
  __real_close(p[0]);
  trace_to(p[1]);
  expect(signals_clean(), "pipe without reader: no SIGPIPE, none pending");

  // A SIGPIPE the caller holds pending stays pending and held.
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  raise(SIGPIPE);
  trace_to(p[1]);
  expect(signal_pending(SIGPIPE) && signal_blocked(SIGPIPE),
         "a SIGPIPE pending before stays pending and blocked");
  const timespec zero{0, 0};
  sigtimedwait(&pipe_only, nullptr, &zero);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  __real_close(p[1]);

  // A stream socket: full, then its peer gone.
  int sv[2];
  expect(socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0, "socketpair");
  fill(sv[1]);
  trace_to(sv[1]);
  __real_close(sv[0]);
  trace_to(sv[1]);
  expect(signals_clean(), "socket full, then peer gone: no SIGPIPE");
  __real_close(sv[1]);

  // A FIFO with room takes the whole line in one piece.
  expect(pipe(p) == 0, "pipe");
  trace_to(p[1]);
  char buf[64] = {};
  const ssize_t n = read(p[0], buf, sizeof buf - 1);
  expect(n > 0 && std::string(buf) == "vostel:00000010,1,1,x.png\n",
         "a pipe with room: the line");
  __real_close(p[0]);
  __real_close(p[1]);
  alarm(0);
}

} // namespace

int main() {
  // The host's dispositions, as a plain program has them: default.
  std::signal(SIGPIPE, SIG_DFL);
  std::signal(SIGXFSZ, SIG_DFL);
  // Large blocks always mapped anew, never left to the heap by an earlier
  // save's free: the address space limit then reaches the encoder.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  const std::string dir = check::temp_dir();
  expect(!dir.empty(), "temporary folder");
  writer_faults(dir);
  special_targets(dir);
  trace_line();
  check::remove_tree(dir);
  return check::finish();
}
