// Faults under the real writer, made at link time: this program alone is
// linked with --wrap=write,--wrap=close,--wrap=fdatasync and
// --wrap=malloc, so the doubles below sit between the writer and the C
// library. Whether the encoder cannot start, a write of the image data, the
// flush before a replace or the close fails once, the file size limit stops
// it half written (SIGXFSZ at its default disposition) or memory runs out,
// save_png returns 0, leaves the folder as it was, the name as it was, no
// descriptor open and the signal mask and pending set as they were. Writes
// cut short or interrupted are carried on. Then the targets that are not
// regular files, the standard streams closed, and the trace line on a
// standard error that cannot take it.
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

enum class fault {
  none,
  no_compressor,
  image_write,
  close_call,
  flush,         // the flush before a replace reports a failed write-back
  short_write,   // the image data's write takes half its bytes, once
  interrupted,   // it fails with EINTR, once
  create_target, // another writer makes the file at the name meanwhile
};
fault armed = fault::none;
int hits = 0;              // faults the doubles made
int last_written = -1;     // the descriptor the writer last wrote to
int lowest_written = 1000; // the lowest descriptor written to
std::string made_by_other; // where create_target makes its file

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
  if (fd < lowest_written)
    lowest_written = fd;
  const bool at_write =
      armed == fault::image_write || armed == fault::short_write ||
      armed == fault::interrupted || armed == fault::create_target;
  if (n <= 64 || !at_write)
    return __real_write(fd, data, n);
  const fault f = armed;
  armed = fault::none;
  ++hits;
  switch (f) {
  case fault::short_write:
    return __real_write(fd, data, n / 2);
  case fault::interrupted:
    errno = EINTR;
    return -1;
  case fault::create_target: {
    const int other = open(made_by_other.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    __real_write(other, "another writer's file", 21);
    __real_close(other);
    return __real_write(fd, data, n);
  }
  default:
    errno = EIO;
    return -1;
  }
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

int __real_fdatasync(int fd);

int __wrap_fdatasync(int fd) {
  if (armed == fault::flush) {
    armed = fault::none;
    ++hits;
    errno = EIO;
    return -1;
  }
  return __real_fdatasync(fd);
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
      {"the flush before the rename fails", fault::flush, plain},
      {"the size limit with the file half written", fault::none, with_fsize},
      {"out of memory", fault::none, with_memory_limit},
  };
  for (const auto& c : cases) {
    if (c.run == with_memory_limit && !can_limit_memory) {
      std::printf("SKIPPED %s: not under a sanitizer\n", c.what);
      continue;
    }
    for (bool existing : {false, true}) {
      if (c.arm == fault::flush && !existing) // new names are not flushed
        continue;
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

// Writes that the kernel may cut short or interrupt are carried on; a file
// another writer makes at the name during the save is replaced (the last
// save wins). Each save gives the whole PNG and nothing else in the folder.
void writes_carried_on(const std::string& dir) {
  const int side = 300;
  const std::vector<uint32_t> pixels = random_words(size_t(side) * side, 3);
  const std::string name = dir + "/out.png";
  made_by_other = name;
  struct tc {
    const char* what;
    fault arm;
    bool existing;
  };
  const tc cases[] = {
      {"a short write", fault::short_write, false},
      {"a short write, over a file", fault::short_write, true},
      {"a write interrupted (EINTR)", fault::interrupted, false},
      {"a write interrupted (EINTR), over a file", fault::interrupted, true},
      {"the name made by another writer meanwhile", fault::create_target,
       false},
  };
  for (const auto& c : cases) {
    if (c.existing)
      write_file(name, "an existing file, not a PNG");
    armed = c.arm;
    hits = 0;
    const int code = save_png(pixels.data(), side, side, name.c_str());
    const bool fired = hits == 1;
    armed = fault::none;
    expect(code == png_written && fired &&
               check::read_png(name).words == pixels &&
               check::listing(dir) == std::vector<std::string>{"out.png"},
           std::string(c.what) + ": the whole PNG, nothing else");
    std::remove(name.c_str());
  }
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

  // A reader that is there but starts reading only after a second: the
  // writes wait for it, and the whole file arrives.
  {
    const std::string ref = dir + "/ref.png";
    const std::vector<uint32_t> frame = random_words(480 * 480, 4);
    expect(save_png(frame.data(), 480, 480, ref.c_str()) == png_written,
           "reference file");
    std::atomic<bool> open_now{false};
    std::string all;
    std::thread late([&] {
      const int r = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      open_now = true;
      sleep(1);
      fcntl(r, F_SETFL, 0);
      char buf[65536];
      ssize_t n;
      while ((n = read(r, buf, sizeof buf)) > 0)
        all.append(buf, size_t(n));
      __real_close(r);
    });
    while (!open_now)
      usleep(1000);
    const int late_code = save_png(frame.data(), 480, 480, fifo.c_str());
    late.join();
    expect(late_code == png_written && all.size() > 65536 &&
               all == check::contents(ref),
           "a FIFO whose reader starts after a second: the whole file");
    std::remove(ref.c_str());
  }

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

// A host that closed standard input, output and error: nothing of the
// module's lands on 0, 1 or 2, where the host's next open would look for
// them. Then only standard error closed, one thread saving through a link
// while another sends trace lines: every file is the PNG, no line in it.
void low_descriptors(const std::string& dir) {
  const std::vector<uint32_t> words = random_words(200 * 150, 6);
  const std::string real = dir + "/real.png", link = dir + "/link.png";
  write_file(real, "old");
  expect(symlink("real.png", link.c_str()) == 0, "link");
  int saved[3];
  for (int i = 0; i < 3; ++i)
    saved[i] = fcntl(i, F_DUPFD_CLOEXEC, 10);
  for (int i = 0; i < 3; ++i)
    __real_close(i);
  lowest_written = 1000;
  const int code = save_png(words.data(), 200, 150, link.c_str());
  const int code_new =
      save_png(words.data(), 200, 150, (dir + "/new.png").c_str());
  send_trace(reinterpret_cast<void*>(0x10), 1, 1, "x.png");
  const int lowest = lowest_written;
  bool any_left = false;
  for (int i = 0; i < 3; ++i)
    any_left = any_left || fcntl(i, F_GETFD) != -1;
  for (int i = 0; i < 3; ++i) {
    dup2(saved[i], i);
    __real_close(saved[i]);
  }
  expect(code == png_written && code_new == png_written && lowest >= 3 &&
             !any_left && check::read_png(real).words == words,
         "standard streams closed: no descriptor of ours is 0, 1 or 2");
  std::remove((dir + "/new.png").c_str());

  const std::vector<uint32_t> frame = random_words(600 * 600, 7);
  const int err = fcntl(2, F_DUPFD_CLOEXEC, 10);
  __real_close(2);
  std::atomic<bool> saving{true};
  int good = 0;
  std::thread tracer([&] {
    while (saving)
      send_trace(reinterpret_cast<void*>(0x10), 1, 1, "x.png");
  });
  for (int i = 0; i < 20; ++i)
    if (save_png(frame.data(), 600, 600, link.c_str()) == png_written &&
        check::read_png(real).words == frame)
      ++good;
  saving = false;
  tracer.join();
  dup2(err, 2);
  __real_close(err);
  expect(good == 20, "standard error closed, two threads: " +
                         std::to_string(good) + " of 20 files the PNG");
  std::remove(link.c_str());
  std::remove(real.c_str());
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

  // Standard error the read end of the host's own pipe: not written to,
  // not even through a description of our own opened for writing.
  expect(pipe(p) == 0, "pipe");
  trace_to(p[0]);
  pollfd readable{p[0], POLLIN, 0};
  expect(poll(&readable, 1, 0) == 0,
         "standard error open for reading only: nothing sent");
  __real_close(p[0]);
  __real_close(p[1]);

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
  // The trace line goes to standard error only when asked for.
  setenv("VOSTEL_TRACE", "on", 1);
  writer_faults(dir);
  writes_carried_on(dir);
  special_targets(dir);
  low_descriptors(dir);
  trace_line();
  check::remove_tree(dir);
  return check::finish();
}
