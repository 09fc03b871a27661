#include "linux/file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many symbolic links as the kernel follows in one path.
constexpr int max_links = 40;

// Splits path at its last slash: the folder part (relative to at, the
// slash kept so that "/x" is in "/") opened as *dir, the last part copied
// to leaf. False for a name that ends in a slash or whose last part is
// longer than a name may be.
bool split(int at, const char* path, int* dir, char* leaf) {
  const char* slash = std::strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  const size_t n = std::strlen(name);
  if (n == 0 || n > NAME_MAX)
    return false;
  int d;
  if (!slash) {
    d = openat(at, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  } else {
    char folder[PATH_MAX];
    const size_t len = size_t(slash - path) + 1;
    if (len >= sizeof folder)
      return false;
    std::memcpy(folder, path, len);
    folder[len] = '\0';
    d = openat(at, folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (d < 0)
    return false;
  if (*dir >= 0)
    close(*dir);
  *dir = d;
  std::memcpy(leaf, name, n + 1);
  return true;
}

// Follows symbolic links from target to the final name (f->dir, f->leaf);
// *st is what is there, if anything (*exists).
bool resolve(new_file* f, const char* target, struct stat* st, bool* exists) {
  if (!split(AT_FDCWD, target, &f->dir, f->leaf))
    return false;
  for (int links = 0;; ++links) {
    if (fstatat(f->dir, f->leaf, st, AT_SYMLINK_NOFOLLOW) != 0) {
      *exists = false;
      return errno == ENOENT;
    }
    *exists = true;
    if (!S_ISLNK(st->st_mode))
      return true;
    if (links == max_links)
      return false;
    char link[PATH_MAX];
    const ssize_t n = readlinkat(f->dir, f->leaf, link, sizeof link);
    if (n <= 0 || size_t(n) >= sizeof link)
      return false;
    link[n] = '\0';
    // Relative to the folder the link is in.
    if (!split(f->dir, link, &f->dir, f->leaf))
      return false;
  }
}

// A FIFO or character device is written in place. O_NONBLOCK makes the
// open of a FIFO with no reader fail at once (ENXIO) instead of waiting
// for one; it is then cleared on this descriptor, a description of our
// own, so the writes that follow wait for a slow reader as any writer's
// would rather than fail half way with EAGAIN.
bool open_direct(new_file* f) {
  f->fd = openat(f->dir, f->leaf,
                 O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (f->fd < 0)
    return false;
  struct stat st;
  if (fstat(f->fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)))
    return false;
  const int flags = fcntl(f->fd, F_GETFL);
  if (flags < 0 || fcntl(f->fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return false;
  f->direct = true;
  return true;
}

// Whether the caller may replace the regular file at the name: only if it
// could open it for writing, as fopen would. The kernel is asked by
// opening it so (without O_TRUNC, so nothing changes), which weighs all a
// write would meet (mode bits, ACLs, a read-only mount, the immutable
// flag, a running program) where faccessat would judge by the mode and
// ACLs alone. O_NONBLOCK: a lease is not waited for. Notes the file's
// permission bits and owner for the new file.
bool may_replace(new_file* f) {
  const int fd =
      openat(f->dir, f->leaf,
             O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st;
  const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  if (!ok)
    return false;
  f->replace = true;
  f->mode = st.st_mode & 0777;
  f->uid = st.st_uid;
  f->gid = st.st_gid;
  return true;
}

// The replaced file's owner and group where the caller may set them
// (root; an owner may set a group it is in), then its permission bits,
// exactly, whatever the umask.
void take_over(const new_file* f) {
  struct stat st;
  if (fstat(f->fd, &st) == 0 && (st.st_uid != f->uid || st.st_gid != f->gid)) {
    if (fchown(f->fd, f->uid, f->gid) != 0 && errno == EPERM &&
        st.st_gid != f->gid) {
      if (fchown(f->fd, uid_t(-1), f->gid) != 0) {
        // Not the caller's to give: the new file stays the caller's.
      }
    }
  }
  fchmod(f->fd, f->mode);
}

// A temporary name in f->temp, different on each call.
void next_temp(new_file* f, uint64_t* x) {
  *x += 0x9E3779B97F4A7C15u;
  uint64_t z = *x;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  z ^= z >> 31;
  std::snprintf(f->temp, sizeof f->temp, ".vostel-%016llx.tmp",
                static_cast<unsigned long long>(z));
}

uint64_t temp_seed(const new_file* f) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return uint64_t(now.tv_nsec) ^ (uint64_t(now.tv_sec) << 30) ^
         (uint64_t(getpid()) << 40) ^ uint64_t(uintptr_t(f));
}

// Tries make() with new temporary names in f->temp until it succeeds
// (true), fails for another reason than the name being taken, or 100
// names were taken (false).
template <typename Make> bool under_temp_name(new_file* f, Make make) {
  uint64_t x = temp_seed(f);
  for (int attempt = 0; attempt < 100; ++attempt) {
    next_temp(f, &x);
    if (make())
      return true;
    if (errno != EEXIST)
      return false;
  }
  return false;
}

// An O_PATH descriptor of the unnamed file fd, through /proc (without
// CAP_DAC_READ_SEARCH the only way linkat can give it a name), or -1. It
// keeps the file reachable once fd is closed, so the close, and the
// errors it reports, come before the file gets any name.
int pin_unnamed(int fd) {
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  const int pin = open(self, O_PATH | O_CLOEXEC);
  if (pin < 0)
    return -1;
  struct stat via_proc, st;
  if (fstat(pin, &via_proc) == 0 && fstat(fd, &st) == 0 &&
      via_proc.st_dev == st.st_dev && via_proc.st_ino == st.st_ino)
    return pin;
  close(pin);
  return -1;
}

// The new file in the final name's folder: unnamed where the file system
// and /proc allow, else under a temporary name. A replacement is made
// 0600 and given the old file's bits once its owner is set, so it is
// never more open than either.
bool open_new(new_file* f) {
  const mode_t mode = f->replace ? 0600 : 0666;
  f->fd = openat(f->dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (f->fd >= 0) {
    f->pin = pin_unnamed(f->fd);
    if (f->pin >= 0) {
      f->unnamed = true;
    } else {
      close(f->fd);
      f->fd = -1;
    }
  }
  if (f->fd < 0) {
    f->temp_named = under_temp_name(f, [f, mode] {
      f->fd =
          openat(f->dir, f->temp,
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      return f->fd >= 0;
    });
    if (!f->temp_named)
      return false;
  }
  if (f->replace)
    take_over(f);
  return true;
}

// Links the unnamed file under a temporary name, for the rename.
bool link_temp(new_file* f, const char* self) {
  f->temp_named = under_temp_name(f, [f, self] {
    return linkat(AT_FDCWD, self, f->dir, f->temp, AT_SYMLINK_FOLLOW) == 0;
  });
  return f->temp_named;
}

// Closes the file we wrote; false when the close reports the bytes did not
// all make it.
bool close_written(new_file* f) {
  const int fd = f->fd;
  f->fd = -1;
  return close(fd) == 0;
}

} // namespace

bool new_file_create(new_file* f, const char* target) {
  struct stat st;
  bool exists = false;
  if (!resolve(f, target, &st, &exists))
    return false;
  if (exists) {
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))
      return open_direct(f);
    if (!S_ISREG(st.st_mode) || !may_replace(f))
      return false;
  }
  return open_new(f);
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

bool new_file_commit(new_file* f) {
  // Closed first: a write-back error it reports fails the save before the
  // file has any name.
  if (!close_written(f))
    return false;
  if (f->direct)
    return true;
  if (f->unnamed) {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", f->pin);
    // Nothing at the name: the complete file appears there in one step,
    // and no other name ever shows.
    if (!f->replace &&
        linkat(AT_FDCWD, self, f->dir, f->leaf, AT_SYMLINK_FOLLOW) == 0)
      return true;
    // Made by someone else meanwhile, it is replaced as an existing file
    // is (the last save wins). Linux has no call that links over an
    // existing name: a temporary name, then the rename, two calls back to
    // back, the only moment a kill can leave a file behind.
    if ((!f->replace && errno != EEXIST) || !link_temp(f, self))
      return false;
  }
  if (renameat(f->dir, f->temp, f->dir, f->leaf) != 0)
    return false;
  f->temp_named = false;
  return true;
}

new_file::~new_file() {
  if (fd >= 0)
    close(fd);
  if (pin >= 0)
    close(pin);
  if (temp_named)
    unlinkat(dir, temp, 0);
  if (dir >= 0)
    close(dir);
}
