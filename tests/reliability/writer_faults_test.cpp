// Encoders that fail, at the seam between the writer and the image library:
// linked in place of the library's encoder list and start-up calls, as
// tests/png_seam_test.cpp does. Whether the encoder refuses at once, fails
// after creating its file, or runs into the file size limit with the file
// half written, save_png returns 0, releases what it made, leaves the
// folder as it was and an existing file of that name untouched.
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
  std::vector<uint32_t> pixels(64 * 64);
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
  };
  for (const auto& f : faults) {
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
      const int code = save_png(pixels.data(), 64, 64, name.c_str());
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
  expect(save_png(pixels.data(), 64, 64, name.c_str()) == png_written &&
             check::read_png(name).words == pixels,
         "the real encoder on the same stage writes the file");
  check::remove_tree(dir);
  return check::finish();
}
