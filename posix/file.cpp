#include "posix/file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The next candidate temporary name, from a step of a 64-bit mixing
// function.
void next_name(new_file* f) {
  f->x += 0x9E3779B97F4A7C15u;
  uint64_t z = f->x;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  z ^= z >> 31;
  std::snprintf(f->path + f->dir, f->size - f->dir, ".vostel-%016llx.tmp",
                static_cast<unsigned long long>(z));
}

// A name for an unnamed file, the one the rename then moves.
bool give_name(new_file* f) {
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", f->fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    next_name(f);
    if (linkat(AT_FDCWD, self, AT_FDCWD, f->path, AT_SYMLINK_FOLLOW) == 0) {
      f->named = true;
      return true;
    }
    if (errno != EEXIST)
      break;
  }
  return false;
}

} // namespace

// Where the file system allows, the new file has no name until it is
// complete (O_TMPFILE), so that a process killed while writing leaves
// nothing behind; elsewhere it is created under a temporary name.
bool new_file_create(new_file* f, const char* target) {
  const char* slash = std::strrchr(target, '/');
  f->dir = slash ? size_t(slash - target) + 1 : 0;
  f->size = f->dir + 32;
  f->path = static_cast<char*>(std::malloc(f->size));
  if (!f->path)
    return false;
  std::memcpy(f->path, target, f->dir);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  f->x = uint64_t(now.tv_nsec) ^ (uint64_t(now.tv_sec) << 30) ^
         (uint64_t(getpid()) << 40) ^ uint64_t(uintptr_t(f));
  // The mode a plain create gives: 0666 less the umask. The unnamed file
  // is named later through /proc, so only where /proc is there.
  f->path[f->dir] = '\0';
  if (access("/proc/self/fd", X_OK) == 0) {
    f->fd =
        open(f->dir ? f->path : ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (f->fd >= 0)
      return true;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    next_name(f);
    f->fd = open(f->path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (f->fd >= 0) {
      f->named = true;
      return true;
    }
    if (errno != EEXIST)
      break;
  }
  std::free(f->path);
  f->path = nullptr;
  return false;
}

bool new_file_write(new_file* f, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = write(f->fd, p, n);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

bool new_file_commit(new_file* f, const char* target) {
  if (!f->named && !give_name(f))
    return false;
  const int fd = f->fd;
  f->fd = -1;
  if (close(fd) != 0)
    return false;
  if (std::rename(f->path, target) != 0)
    return false;
  std::free(f->path);
  f->path = nullptr;
  return true;
}

new_file::~new_file() {
  if (fd >= 0)
    close(fd);
  if (path) {
    if (named)
      unlink(path);
    std::free(path);
  }
}
