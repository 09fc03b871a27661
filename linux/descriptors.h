// The module's descriptors: never 0, 1 or 2. A host that closed standard
// input, output or error must never find a file of ours there, where its
// own writes (or the trace line) would land in it.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

// fd, or, if it is 0, 1 or 2, a close-on-exec copy of it at 3 or above
// (fd itself closed); -1 stays -1, and errno is the failure's.
inline int above_stdio(int fd) {
  if (fd < 0 || fd > 2)
    return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int err = errno;
  close(fd);
  errno = err;
  return moved;
}
