// The trace line on Linux: standard error, one line per save, only when
// the environment asks for it (VOSTEL_TRACE).
#include "png/trace_out.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "linux/descriptors.h"
#include "linux/held_signals.h"

namespace {

// Off unless VOSTEL_TRACE is on, 1, yes or stderr, in any case: a host's
// terminal is its own. Read on every call, so a host may change it between
// saves.
bool asked() {
  const char* v = std::getenv("VOSTEL_TRACE");
  if (!v)
    return false;
  for (const char* yes : {"on", "1", "yes", "stderr"})
    if (strcasecmp(v, yes) == 0)
      return true;
  return false;
}

// Standard error as the host has it, if the line may go there: open for
// writing, and not close-on-exec. Every descriptor the module opens is
// close-on-exec, so a file of ours that landed on 2 while the host had it
// closed (for the moment before it is moved above 2) is never taken for
// standard error.
bool stderr_takes_lines() {
  const int fl = fcntl(STDERR_FILENO, F_GETFL);
  if (fl < 0 || (fl & O_PATH) || (fl & O_ACCMODE) == O_RDONLY)
    return false;
  const int fd = fcntl(STDERR_FILENO, F_GETFD);
  return fd >= 0 && !(fd & FD_CLOEXEC);
}

// The line as text a terminal shows as it is: bytes below 0x20 and 0x7F
// escaped (\n, \r, \t, else \xHH), so that no name can start a line of its
// own or send a control sequence; cut so that it and its line end fit out
// (never inside an escape). Returns the length, line end included.
size_t escaped(const char* line, char* out, size_t size) {
  size_t n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(line);
       *p; ++p) {
    char esc[5];
    size_t k = 1;
    esc[0] = char(*p);
    if (*p < 0x20 || *p == 0x7F) {
      const char* named = *p == '\n'   ? "\\n"
                          : *p == '\r' ? "\\r"
                          : *p == '\t' ? "\\t"
                                       : nullptr;
      if (named) {
        std::memcpy(esc, named, 2);
        k = 2;
      } else {
        std::snprintf(esc, sizeof esc, "\\x%02x", unsigned(*p));
        k = 4;
      }
    }
    if (n + k + 1 > size)
      break;
    std::memcpy(out + n, esc, k);
    n += k;
  }
  out[n++] = '\n';
  return n;
}

ssize_t send_once(int fd, const char* line, size_t n, bool socket,
                  held_signals* hold) {
  ssize_t w;
  do {
    w = socket ? send(fd, line, n, MSG_DONTWAIT | MSG_NOSIGNAL)
               : write(fd, line, n);
  } while (w < 0 && errno == EINTR);
  if (w < 0 && errno == EPIPE && !socket)
    hold->raised(true, false);
  return w;
}

// A pipe gets the line through a description of our own opened
// O_NONBLOCK, so a pipe without room for the whole line refuses it
// (a write of up to PIPE_BUF bytes is all or nothing) and one without a
// reader cannot be opened; standard error's own flags are never touched.
// False when no such description can be had (no /proc, or the pipe's mode
// does not let us open it by name).
bool to_pipe(const char* line, size_t n, held_signals* hold) {
  const int fd = above_stdio(
      open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd < 0)
    return errno == ENXIO; // no reader: nothing to send to
  struct stat ours, theirs;
  const bool same =
      fstat(fd, &ours) == 0 && fstat(STDERR_FILENO, &theirs) == 0 &&
      ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino;
  if (same)
    send_once(fd, line, n, false, hold);
  close(fd);
  return same;
}

} // namespace

void trace_out(const char* line) {
  if (!asked() || !stderr_takes_lines())
    return;
  // One write of at most 4080 bytes, under PIPE_BUF, so lines from several
  // threads never interleave.
  char text[png_trace_size];
  const size_t n = escaped(line, text, sizeof text);
  // A reader gone raises SIGPIPE: held back here, never delivered.
  held_signals hold;
  struct stat st;
  if (fstat(STDERR_FILENO, &st) != 0)
    return;
  if (S_ISFIFO(st.st_mode) && to_pipe(text, n, &hold))
    return;
  // A pipe we could not reopen, or a socket: sent only if there is room
  // now. Another writer filling the pipe between the poll and the write is
  // the one case left that can wait. Regular files and terminals are
  // written as they are; standard error is not reopened for those (that
  // would lose O_APPEND and the offset a file shares).
  const bool socket = S_ISSOCK(st.st_mode);
  if (socket || S_ISFIFO(st.st_mode)) {
    pollfd p{STDERR_FILENO, POLLOUT, 0};
    if (poll(&p, 1, 0) != 1 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) ||
        !(p.revents & POLLOUT))
      return;
  }
  send_once(STDERR_FILENO, text, n, socket, &hold);
}
