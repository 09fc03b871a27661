#include "linux/file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "linux/descriptors.h"

namespace {

// As many symbolic links as the kernel follows in one path.
constexpr int max_links = 40;

constexpr const char acl_name[] = "system.posix_acl_access";

int open_at(int at, const char* path, int flags, mode_t mode = 0) {
  return above_stdio(openat(at, path, flags | O_CLOEXEC, mode));
}

void close_fd(int* fd) {
  if (*fd >= 0)
    close(*fd);
  *fd = -1;
}

// Notes the failures that raise a signal in the writing thread: EPIPE
// (SIGPIPE), and EFBIG past the file size limit (SIGXFSZ; past the file
// system's own largest size there is no signal).
void note(new_file* f, int err) {
  if (err == EPIPE) {
    f->saw_epipe = true;
  } else if (err == EFBIG) {
    rlimit lim{};
    if (getrlimit(RLIMIT_FSIZE, &lim) != 0 || lim.rlim_cur != RLIM_INFINITY)
      f->saw_efbig = true;
  }
}

// A block of heap memory, freed on every way out.
struct heap {
  explicit heap(size_t n) : p(static_cast<char*>(std::malloc(n))) {}
  ~heap() { std::free(p); }
  heap(const heap&) = delete;
  heap& operator=(const heap&) = delete;
  char* p;
};

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Splits path at its last slash: the folder part (relative to at, the
// slash kept so that "/x" is in "/") opened as *dir, the last part copied
// to leaf. False for a name that ends in a slash, a last part longer than
// a name may be, or a folder part the kernel would not take.
bool split(int at, const char* path, int* dir, char* leaf, char* folder) {
  const char* slash = std::strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  const size_t n = std::strlen(name);
  if (n == 0 || n > NAME_MAX)
    return false;
  int d;
  if (!slash) {
    d = open_at(at, ".", O_PATH | O_DIRECTORY);
  } else {
    const size_t len = size_t(slash - path) + 1;
    if (len >= PATH_MAX) // with its terminator, over the kernel's limit
      return false;
    std::memcpy(folder, path, len);
    folder[len] = '\0';
    d = open_at(at, folder, O_PATH | O_DIRECTORY);
  }
  if (d < 0)
    return false;
  close_fd(dir);
  *dir = d;
  std::memcpy(leaf, name, n + 1);
  return true;
}

// Our own reading of target: symbolic links followed to the final name
// (f->dir, f->leaf); *st is what is there, if anything (*exists). Only
// ever compared with what the kernel opened, never trusted alone.
bool resolve(new_file* f, const char* target, struct stat* st, bool* exists) {
  const heap buf(2 * size_t(PATH_MAX));
  if (!buf.p)
    return false;
  char* folder = buf.p;
  char* link = buf.p + PATH_MAX;
  if (!split(AT_FDCWD, target, &f->dir, f->leaf, folder))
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
    const ssize_t n = readlinkat(f->dir, f->leaf, link, PATH_MAX);
    if (n <= 0 || n >= PATH_MAX)
      return false;
    link[n] = '\0';
    // Relative to the folder the link is in.
    if (!split(f->dir, link, &f->dir, f->leaf, folder))
      return false;
  }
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
  const int pin = open_at(AT_FDCWD, self, O_PATH);
  if (pin < 0)
    return -1;
  struct stat via_proc, st;
  if (fstat(pin, &via_proc) == 0 && fstat(fd, &st) == 0 &&
      same_file(via_proc, st))
    return pin;
  close(pin);
  return -1;
}

// The new file in f->dir: unnamed where the file system and /proc allow,
// else under a temporary name.
bool open_new(new_file* f, mode_t mode) {
  f->fd = open_at(f->dir, ".", O_TMPFILE | O_WRONLY, mode);
  if (f->fd >= 0) {
    f->pin = pin_unnamed(f->fd);
    if (f->pin >= 0)
      f->unnamed = true;
    else
      close_fd(&f->fd);
  }
  if (f->fd < 0) {
    f->temp_named = under_temp_name(f, [f, mode] {
      f->fd = open_at(f->dir, f->temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                      mode);
      return f->fd >= 0;
    });
    if (!f->temp_named)
      return false;
  }
  return true;
}

// Undoes open_new: nothing of the new file is left.
void drop_new(new_file* f) {
  close_fd(&f->fd);
  close_fd(&f->pin);
  if (f->temp_named)
    unlinkat(f->dir, f->temp, 0);
  f->temp_named = false;
  f->unnamed = false;
}

// The old file's access on the new one: owner and group (the caller is
// root or the owner; an owner may give a group it is in), the permission
// bits whatever the umask, and the ACL, or none where the old file had
// none (the folder's default ACL is not let in). Where the group cannot
// be kept its bits are dropped rather than handed to the caller's group;
// with an ACL as well, false: the file is written in place instead.
bool take_over(new_file* f, const struct stat& old, const char* acl,
               ssize_t acl_size) {
  mode_t mode = old.st_mode & 0777;
  struct stat st;
  if (fstat(f->fd, &st) != 0)
    return false;
  if ((st.st_uid != old.st_uid || st.st_gid != old.st_gid) &&
      fchown(f->fd, old.st_uid, old.st_gid) != 0 &&
      fchown(f->fd, uid_t(-1), old.st_gid) != 0) {
    if (acl_size > 0)
      return false;
    mode &= ~mode_t(070);
  }
  if (acl_size <= 0 && fremovexattr(f->fd, acl_name) != 0 && errno != ENODATA &&
      errno != ENOTSUP)
    return false;
  if (fchmod(f->fd, mode) != 0)
    return false;
  return acl_size <= 0 ||
         fsetxattr(f->fd, acl_name, acl, size_t(acl_size), 0) == 0;
}

// The old file's ACL, if any, in *acl (freed by the caller). False when it
// cannot be read, so that it cannot be lost.
bool read_acl(int fd, char** acl, ssize_t* size) {
  *acl = nullptr;
  *size = fgetxattr(fd, acl_name, nullptr, 0);
  if (*size < 0)
    return errno == ENODATA || errno == ENOTSUP;
  if (*size == 0)
    return true;
  *acl = static_cast<char*>(std::malloc(size_t(*size)));
  if (!*acl)
    return false;
  *size = fgetxattr(fd, acl_name, *acl, size_t(*size));
  return *size >= 0;
}

// A replacement for the regular file the kernel opened, found by our own
// reading of the name at (f->dir, f->leaf): made beside it, given its
// owner, group, mode and ACL. False where that cannot be (another user's
// file, a folder the caller may not write, attributes that cannot be
// kept): the file is written in place then.
bool start_replace(new_file* f, const struct stat& old) {
  const uid_t me = geteuid();
  if (me != 0 && me != old.st_uid)
    return false;
  char* acl = nullptr;
  ssize_t acl_size = 0;
  bool ok = read_acl(f->target, &acl, &acl_size);
  // Made 0600 and given the old bits once its owner is set, so it is never
  // more open than either.
  ok = ok && open_new(f, 0600);
  ok = ok && take_over(f, old, acl, acl_size);
  std::free(acl);
  if (!ok) {
    drop_new(f);
    return false;
  }
  f->how = new_file::way::replace;
  return true;
}

// In place: the PNG goes to memory of its own first (a memfd), and into
// the file only once it is whole.
bool start_in_place(new_file* f) {
  f->fd = above_stdio(memfd_create("vostel", MFD_CLOEXEC));
  if (f->fd < 0)
    return false;
  f->how = new_file::way::in_place;
  return true;
}

// What the kernel opened at an existing name: a FIFO or character device
// is written into; a regular file replaced when our reading of the name
// leads to that same file, else written in place.
bool open_existing(new_file* f, const char* target) {
  struct stat st;
  if (fstat(f->target, &st) != 0)
    return false;
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    // O_NONBLOCK made the open of a FIFO with no reader fail at once
    // (ENXIO) instead of waiting for one; cleared on this description, our
    // own, so the writes wait for a slow reader as any writer's would.
    const int flags = fcntl(f->target, F_GETFL);
    if (flags < 0 || fcntl(f->target, F_SETFL, flags & ~O_NONBLOCK) != 0)
      return false;
    f->fd = f->target;
    f->target = -1;
    f->how = new_file::way::direct;
    return true;
  }
  if (!S_ISREG(st.st_mode))
    return false;
  struct stat found;
  bool exists = false;
  if (resolve(f, target, &found, &exists) && exists && same_file(found, st) &&
      start_replace(f, st))
    return true;
  return start_in_place(f);
}

// A name at which the kernel found nothing: a new file in its folder, or,
// for a dangling symbolic link, the file the kernel makes where the link
// points (fopen's rule; the kernel judges whether the link may be
// followed). That file shows, empty, while the save runs; a failed save
// removes it.
bool create_new(new_file* f, const char* target) {
  const heap folder(PATH_MAX);
  if (!folder.p || !split(AT_FDCWD, target, &f->dir, f->leaf, folder.p))
    return false;
  struct stat st;
  if (fstatat(f->dir, f->leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT)
      return false;
    f->how = new_file::way::create;
    return open_new(f, 0666);
  }
  if (!S_ISLNK(st.st_mode))
    return false;
  f->target = open_at(AT_FDCWD, target,
                      O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK, 0666);
  if (f->target < 0 || fstat(f->target, &st) != 0)
    return false;
  f->made = S_ISREG(st.st_mode) && st.st_size == 0;
  return open_existing(f, target);
}

// Writes n bytes at offset off of fd, or appends them (off < 0).
bool write_all(new_file* f, int fd, const char* p, size_t n, off_t off) {
  while (n > 0) {
    const ssize_t w = off < 0 ? write(fd, p, n) : pwrite(fd, p, n, off);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0) {
      if (w < 0)
        note(f, errno);
      return false;
    }
    p += w;
    n -= size_t(w);
    if (off >= 0)
      off += w;
  }
  return true;
}

// The whole PNG, held in src, into the file the kernel opened: its space
// reserved first (where the file system can), so that a disk without room
// fails before any old byte is touched; then written over the old bytes
// and cut to its length.
bool copy_in_place(new_file* f, int src) {
  if (src < 0)
    return false;
  if (f->size > 0 && fallocate(f->target, 0, 0, off_t(f->size)) != 0) {
    const int err = errno;
    if (err != EOPNOTSUPP && err != ENOSYS) {
      note(f, err);
      return false;
    }
  }
  constexpr size_t chunk = size_t(64) * 1024;
  const heap buf(chunk);
  if (!buf.p)
    return false;
  for (size_t done = 0; done < f->size;) {
    const size_t want = f->size - done < chunk ? f->size - done : chunk;
    const ssize_t got = pread(src, buf.p, want, off_t(done));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0 || !write_all(f, f->target, buf.p, size_t(got), off_t(done)))
      return false;
    done += size_t(got);
  }
  if (ftruncate(f->target, off_t(f->size)) != 0)
    return false;
  const int fd = f->target;
  f->target = -1;
  return close(fd) == 0;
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

bool commit_new(new_file* f) {
  // Closed first: a write-back error it reports fails the save before the
  // file has any name.
  if (!close_written(f))
    return false;
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", f->pin);
  if (f->unnamed) {
    // Nothing at the name: the complete file appears there in one step,
    // and no other name ever shows.
    if (linkat(AT_FDCWD, self, f->dir, f->leaf, AT_SYMLINK_FOLLOW) == 0)
      return true;
    // Made by someone else meanwhile, it is replaced (the last save wins).
    // Linux has no call that links over an existing name: a temporary
    // name, then the rename, two calls back to back, the only moment a
    // kill can leave a file behind.
    if (errno != EEXIST || !link_temp(f, self))
      return false;
  }
  if (renameat(f->dir, f->temp, f->dir, f->leaf) != 0)
    return false;
  f->temp_named = false;
  return true;
}

bool commit_replace(new_file* f) {
  // The data on the disk before the file takes the old one's name: a
  // power loss after the rename finds the whole new file, not an empty
  // one, on every file system.
  if (fdatasync(f->fd) != 0 || !close_written(f))
    return false;
  if (f->unnamed) {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", f->pin);
    if (!link_temp(f, self))
      return false;
  }
  if (renameat(f->dir, f->temp, f->dir, f->leaf) == 0) {
    f->temp_named = false;
    return true;
  }
  // Refused (a bind-mounted file: EBUSY): the complete file is copied in
  // place from the temporary, which then goes.
  const int src = open_at(f->dir, f->temp, O_RDONLY | O_NOFOLLOW);
  const bool ok = copy_in_place(f, src);
  if (src >= 0)
    close(src);
  return ok;
}

} // namespace

bool new_file_create(new_file* f, const char* target) {
  // Opened as fopen(target, "wb") opens it, less O_TRUNC: first without
  // O_CREAT, so that no file is made at a name where there was none, then
  // with it, so that the kernel's rules for O_CREAT opens of existing
  // files (fs.protected_regular, fs.protected_fifos) are met as fopen
  // meets them. O_NONBLOCK: a FIFO with no reader fails at once and a
  // lease is not waited for.
  // A character device, which those rules leave alone, is not opened twice
  // (some allow one opener at a time).
  constexpr int how = O_WRONLY | O_NOCTTY | O_NONBLOCK;
  const int plain = open_at(AT_FDCWD, target, how);
  if (plain < 0)
    return errno == ENOENT && create_new(f, target);
  struct stat a, b;
  if (fstat(plain, &a) != 0) {
    close(plain);
    return false;
  }
  if (S_ISCHR(a.st_mode)) {
    f->target = plain;
    return open_existing(f, target);
  }
  f->target = open_at(AT_FDCWD, target, how | O_CREAT, 0666);
  const bool same =
      f->target >= 0 && fstat(f->target, &b) == 0 && same_file(a, b);
  close(plain);
  return same && open_existing(f, target);
}

bool new_file_write(new_file* f, const void* data, size_t n) {
  if (!write_all(f, f->fd, static_cast<const char*>(data), n, -1))
    return false;
  f->size += n;
  return true;
}

bool new_file_commit(new_file* f) {
  bool ok = false;
  switch (f->how) {
  case new_file::way::direct:
    ok = close_written(f);
    break;
  case new_file::way::create:
    ok = commit_new(f);
    break;
  case new_file::way::replace:
    ok = commit_replace(f);
    break;
  case new_file::way::in_place:
    ok = copy_in_place(f, f->fd);
    break;
  case new_file::way::none:
    break;
  }
  if (ok)
    f->made = false;
  return ok;
}

new_file::~new_file() {
  // A file the kernel made for this save, still empty and still at the
  // name we found for it, goes with the failed save.
  if (made && dir >= 0 && target >= 0) {
    struct stat ours, there;
    if (fstat(target, &ours) == 0 && ours.st_size == 0 &&
        fstatat(dir, leaf, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(ours, there))
      unlinkat(dir, leaf, 0);
  }
  close_fd(&fd);
  close_fd(&target);
  close_fd(&pin);
  if (temp_named)
    unlinkat(dir, temp, 0);
  close_fd(&dir);
}
