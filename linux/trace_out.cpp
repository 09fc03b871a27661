// The trace line on POSIX: standard error, one line per save.
#include "png/trace_out.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "linux/held_signals.h"

namespace {

// VOSTEL_TRACE=off silences the line; read on every call, so a host may
// change it between saves.
bool silenced() {
  const char* v = std::getenv("VOSTEL_TRACE");
  return v && std::strcmp(v, "off") == 0;
}

ssize_t send_once(int fd, const char* line, size_t n, bool socket) {
  ssize_t w;
  do {
    w = socket ? send(fd, line, n, MSG_DONTWAIT | MSG_NOSIGNAL)
               : write(fd, line, n);
  } while (w < 0 && errno == EINTR);
  return w;
}

// A pipe gets the line through a description of our own opened
// O_NONBLOCK, so a pipe without room for the whole line refuses it
// (a write of up to PIPE_BUF bytes is all or nothing) and one without a
// reader cannot be opened; standard error's own flags are never touched.
// False when no such description can be had (no /proc, or the pipe's mode
// does not let us open it by name).
bool to_pipe(const char* line, size_t n) {
  const int fd =
      open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return errno == ENXIO; // no reader: nothing to send to
  struct stat ours, theirs;
  const bool same =
      fstat(fd, &ours) == 0 && fstat(STDERR_FILENO, &theirs) == 0 &&
      ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino;
  if (same)
    send_once(fd, line, n, false);
  close(fd);
  return same;
}

} // namespace

void trace_out(const char* line) {
  if (silenced())
    return;
  // One write of at most 4080 bytes, under PIPE_BUF, so lines from several
  // threads never interleave.
  char text[png_trace_size + 1];
  size_t n = strnlen(line, png_trace_size - 1);
  std::memcpy(text, line, n);
  text[n++] = '\n';
  // A reader gone raises SIGPIPE: held back here, never delivered.
  const held_signals hold;
  struct stat st;
  if (fstat(STDERR_FILENO, &st) != 0)
    return;
  if (S_ISFIFO(st.st_mode) && to_pipe(text, n))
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
  send_once(STDERR_FILENO, text, n, socket);
}
