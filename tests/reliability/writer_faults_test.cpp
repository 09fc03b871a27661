// Encoders that fail, at the seam between the writer and the image library:
// linked in place of the library's encoder list and start-up calls, as
// tests/png_seam_test.cpp does. Whether the encoder refuses at once, fails
// after creating its file, runs into the file size limit with the file half
// written or runs out of memory, save_png returns 0, releases what it made,
// leaves the folder as it was and an existing file of that name untouched.
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix/standin.h"
#include "png/writer.h"
#include "tests/png_check.h"

using check::expect;

namespace {

int startups = 0;
int shutdowns = 0;
int allocs = 0;
int frees = 0;
standin::save_fn encoder_save = nullptr;

Gdiplus::Status refuse(const Gdiplus::GpImage&, const char*) {
  return Gdiplus::GenericError;
}

// The real file writer on an image it cannot encode: it fails once its
// file exists.
Gdiplus::Status fail_after_create(const Gdiplus::GpImage& image,
                                  const char* path) {
  Gdiplus::GpImage broken = image;
  broken.scan0 = nullptr;
  return standin::save_png_file(broken, path);
}

// The real file writer with the file size limit at 100 bytes: the
// signature and header go out, the image data does not.
Gdiplus::Status fail_half_written(const Gdiplus::GpImage& image,
                                  const char* path) {
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit tight = old;
  tight.rlim_cur = 100;
  void (*was)(int) = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &tight);
  const Gdiplus::Status s = standin::save_png_file(image, path);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, was);
  return s;
}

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

// The real file writer with the address space limited to 4 MiB more than
// the process has: the encoder's buffers, larger than that, cannot be had.
Gdiplus::Status fail_out_of_memory(const Gdiplus::GpImage& image,
                                   const char* path) {
  unsigned long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1)
      pages = 0;
    std::fclose(f);
  }
  if (pages == 0)
    return Gdiplus::GenericError;
  rlimit old{};
  getrlimit(RLIMIT_AS, &old);
  rlimit tight = old;
  tight.rlim_cur = pages * 4096 + (4u << 20);
  setrlimit(RLIMIT_AS, &tight);
  const Gdiplus::Status s = standin::save_png_file(image, path);
  setrlimit(RLIMIT_AS, &old);
  return s;
}

const standin::encoder& png_encoder() {
  static standin::encoder e = {{0x1234, 0, 0, {0}},
                               {0x5678, 0, 0, {0}},
                               u"test",
                               u"PNG",
                               u"*.PNG",
                               u"image/png",
                               nullptr};
  e.save = encoder_save;
  return e;
}

} // namespace

namespace Gdiplus {
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput*,
                      GdiplusStartupOutput*) {
  ++startups;
  *token = 1;
  return Ok;
}
void GdiplusShutdown(ULONG_PTR) { ++shutdowns; }
namespace DllExports {
void* GdipAlloc(size_t size) {
  ++allocs;
  return std::malloc(size);
}
void GdipFree(void* p) {
  if (p)
    ++frees;
  std::free(p);
}
} // namespace DllExports
} // namespace Gdiplus

const standin::encoder* standin::installed_encoders(UINT* count) {
  *count = 1;
  return &png_encoder();
}

int main() {
  const std::string dir = check::temp_dir();
  // 16 MiB of pixels that do not compress: the encoder needs as much again.
  const int side = 2048;
  std::vector<uint32_t> pixels(size_t(side) * side);
  uint32_t x = 1;
  for (auto& p : pixels) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    p = x;
  }
  const std::string old = "an existing file, not a PNG";

  struct fault {
    const char* what;
    standin::save_fn save;
  };
  const fault faults[] = {
      {"encoder refuses", refuse},
      {"encoder fails after creating its file", fail_after_create},
      {"file size limit with the file half written", fail_half_written},
      {"encoder out of memory", fail_out_of_memory},
  };
  for (const auto& f : faults) {
    if (f.save == fail_out_of_memory && !can_limit_memory) {
      std::printf("SKIPPED %s: not under a sanitizer\n", f.what);
      continue;
    }
    for (bool existing : {false, true}) {
      const std::string name = dir + "/out.png";
      if (existing) {
        std::FILE* out = std::fopen(name.c_str(), "wb");
        std::fputs(old.c_str(), out);
        std::fclose(out);
      }
      const auto before = check::listing(dir);
      encoder_save = f.save;
      startups = shutdowns = allocs = frees = 0;
      const int code = save_png(pixels.data(), side, side, name.c_str());
      const std::string what =
          std::string(f.what) + (existing ? ", over an existing file" : "");
      expect(code == png_not_written, what + ": code 0");
      expect(startups == 1 && shutdowns == 1 && allocs == frees,
             what + ": started once, everything released");
      expect(check::listing(dir) == before, what + ": folder as it was");
      expect(existing ? check::contents(name) == old
                      : !check::file_exists(name),
             what + ": the name as it was");
      std::remove(name.c_str());
    }
  }

  // The same stage with the real encoder succeeds: the faults above are
  // the encoder's.
  encoder_save = standin::save_png_file;
  const std::string name = dir + "/out.png";
  expect(save_png(pixels.data(), side, side, name.c_str()) == png_written &&
             check::read_png(name).words == pixels,
         "the real encoder on the same stage writes the file");
  check::remove_tree(dir);
  return check::finish();
}
