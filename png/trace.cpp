#include "png/trace.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "posix/held_signals.h"
#endif

void format_trace(char* line, size_t size, const void* pixels, int32_t width,
                  int32_t height, const char* name) {
  if (size == 0)
    return;
  const int n = std::snprintf(line, size, "vostel:%08" PRIxPTR ",%d,%d,%s",
                              reinterpret_cast<uintptr_t>(pixels), int(width),
                              int(height), name ? name : "");
  if (n < 0)
    line[0] = '\0';
}

void send_trace(const void* pixels, int32_t width, int32_t height,
                const char* name) {
  // One byte more than the line for the newline on POSIX.
  char line[png_trace_size + 1];
  format_trace(line, png_trace_size, pixels, width, height, name);
#if defined(_WIN32)
  OutputDebugStringA(line);
#else
  // One write of at most 4080 bytes, under PIPE_BUF, so lines from several
  // threads never interleave. The line is dropped rather than waited for:
  // a pipe or socket that cannot take it now (full, or its reader gone)
  // gets nothing. A pipe that is not full takes PIPE_BUF bytes at once;
  // another writer filling it between the poll and the write is the one
  // case left that can wait. Regular files and terminals are written as
  // they are. Standard error's flags stay the host's: no O_NONBLOCK is set
  // on it, and it is not reopened (that would lose O_APPEND and the
  // offset a file shares).
  size_t n = std::strlen(line);
  line[n++] = '\n';
  const held_signals hold;
  struct stat st;
  if (fstat(STDERR_FILENO, &st) != 0)
    return;
  const bool socket = S_ISSOCK(st.st_mode);
  if (socket || S_ISFIFO(st.st_mode)) {
    pollfd p{STDERR_FILENO, POLLOUT, 0};
    if (poll(&p, 1, 0) != 1 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) ||
        !(p.revents & POLLOUT))
      return;
  }
  ssize_t w;
  do {
    w = socket ? send(STDERR_FILENO, line, n, MSG_DONTWAIT | MSG_NOSIGNAL)
               : write(STDERR_FILENO, line, n);
  } while (w < 0 && errno == EINTR);
#endif
}
