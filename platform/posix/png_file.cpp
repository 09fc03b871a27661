// The PNG encoder and the file it writes.
//
// Rows are converted to RGBA (or RGB when every pixel is opaque, which is
// smaller and still exact), filtered, and the whole filtered image goes
// through libdeflate in one call (png_encode.cpp). Deflate is nearly all of
// the cost: libdeflate took about half of zlib's time at the same level for
// no larger output, and it has the CRC-32 and Adler-32 the container needs.
//
// The file is written as a new file in the target's directory, named only
// once complete where the file system allows, and renamed over the target,
// so the name shows either the old file or the whole new one; on any
// failure the new file is removed.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include "platform/posix/png_encode.h"
#include "platform/posix/standin.h"

using Gdiplus::Status;

namespace {

bool write_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// One chunk: length, type, data, CRC of type and data.
bool write_chunk(int fd, const char* type, const uint8_t* data, size_t n) {
  uint8_t head[8];
  put32(head, uint32_t(n));
  std::memcpy(head + 4, type, 4);
  uint32_t crc = libdeflate_crc32(0, head + 4, 4);
  // libdeflate gives 0 for a null buffer, whatever the CRC so far.
  if (n > 0)
    crc = libdeflate_crc32(crc, data, n);
  uint8_t tail[4];
  put32(tail, crc);
  return write_all(fd, head, 8) && (n == 0 || write_all(fd, data, n)) &&
         write_all(fd, tail, 4);
}

// A new file beside the target, removed again unless it was renamed over
// the target. Where the file system allows, it has no name until it is
// complete (O_TMPFILE), so that a process killed while writing leaves
// nothing behind; elsewhere it is created under a temporary name.
struct temp_file {
  char* path = nullptr;
  size_t dir = 0;
  size_t size = 0;
  uint64_t x = 0;
  int fd = -1;
  bool named = false;

  // The next candidate temporary name, from a step of a 64-bit mixing
  // function.
  void next_name() {
    x += 0x9E3779B97F4A7C15u;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    std::snprintf(path + dir, size - dir, ".vostel-%016llx.tmp",
                  static_cast<unsigned long long>(z));
  }

  bool create_beside(const char* target) {
    const char* slash = std::strrchr(target, '/');
    dir = slash ? size_t(slash - target) + 1 : 0;
    size = dir + 32;
    path = static_cast<char*>(std::malloc(size));
    if (!path)
      return false;
    std::memcpy(path, target, dir);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    x = uint64_t(now.tv_nsec) ^ (uint64_t(now.tv_sec) << 30) ^
        (uint64_t(getpid()) << 40) ^ uint64_t(uintptr_t(this));
    // The mode a plain create gives: 0666 less the umask. The unnamed file
    // is named later through /proc, so only where /proc is there.
    path[dir] = '\0';
    if (access("/proc/self/fd", X_OK) == 0) {
      fd = open(dir ? path : ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
      if (fd >= 0)
        return true;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      next_name();
      fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        named = true;
        return true;
      }
      if (errno != EEXIST)
        break;
    }
    std::free(path);
    path = nullptr;
    return false;
  }

  // A name for an unnamed file, the one the rename then moves.
  bool give_name() {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
      next_name();
      if (linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) {
        named = true;
        return true;
      }
      if (errno != EEXIST)
        break;
    }
    return false;
  }

  bool commit(const char* target) {
    if (!named && !give_name())
      return false;
    const int f = fd;
    fd = -1;
    if (close(f) != 0)
      return false;
    if (std::rename(path, target) != 0)
      return false;
    std::free(path);
    path = nullptr;
    return true;
  }

  ~temp_file() {
    if (fd >= 0)
      close(fd);
    if (path) {
      if (named)
        unlink(path);
      std::free(path);
    }
  }
};

Status write_png(int fd, const standin::png_image& image) {
  static const uint8_t signature[8] = {0x89, 'P',  'N',  'G',
                                       '\r', '\n', 0x1A, '\n'};
  uint8_t ihdr[13];
  put32(ihdr, uint32_t(image.width));
  put32(ihdr + 4, uint32_t(image.height));
  ihdr[8] = 8;                 // bits per channel
  ihdr[9] = image.rgb ? 2 : 6; // RGB or RGBA
  ihdr[10] = 0;                // deflate
  ihdr[11] = 0;                // adaptive filtering
  ihdr[12] = 0;                // not interlaced
  if (!write_all(fd, signature, 8) || !write_chunk(fd, "IHDR", ihdr, 13))
    return Gdiplus::Win32Error;
  // Chunks hold at most 2^31 - 1 bytes; the stream is split well below.
  const size_t most = size_t(1) << 30;
  for (size_t at = 0; at < image.zlib_size; at += most) {
    const size_t n = image.zlib_size - at < most ? image.zlib_size - at : most;
    if (!write_chunk(fd, "IDAT", image.zlib + at, n))
      return Gdiplus::Win32Error;
  }
  if (!write_chunk(fd, "IEND", nullptr, 0))
    return Gdiplus::Win32Error;
  return Gdiplus::Ok;
}

} // namespace

namespace standin {

Status save_png_file(const Gdiplus::GpImage& image, const char* path) {
  temp_file file;
  // The file first: a name that cannot be created costs no encoding.
  if (!file.create_beside(path))
    return Gdiplus::Win32Error;
  png_image png;
  Status s = encode_png(image, &png);
  if (s == Gdiplus::Ok)
    s = write_png(file.fd, png);
  release_png(&png);
  if (s == Gdiplus::Ok && !file.commit(path))
    s = Gdiplus::Win32Error;
  return s;
}

} // namespace standin
