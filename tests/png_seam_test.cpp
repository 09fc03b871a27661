// The writer against test doubles of the image library's start-up calls,
// allocator and encoder list, linked in place of the library's own: the
// encoder lookup and its case rule, and what is started, made and released
// on every way out.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/standin.h"
#include "png/writer.h"
#include "png_check.h"

using check::expect;

namespace {

// What the doubles share with the tests: a test sets what should fail and which encoders are
// installed, the doubles count their calls, and balanced() compares the counts afterwards.
struct library_log {
  Gdiplus::Status startup_status = Gdiplus::Ok;
  int startups = 0;
  int shutdowns = 0;
  ULONG_PTR shutdown_token = 0;
  int allocs = 0;
  int frees = 0;
  int fail_alloc = 0; // which allocation fails, counted from 1; 0: none
  std::vector<standin::encoder> encoders;
  // From the second look on, the list has these instead (an encoder
  // installed between the size query and the fill).
  std::vector<standin::encoder> later;
  // Calls of installed_encoders since the last reset; the count decides which list is given.
  int looks = 0;
};
library_log lib;

// Handed out at start-up and expected back at shutdown.
constexpr ULONG_PTR given_token = 0xC0FFEE;

// n lands in the first field and the last byte, so different ids differ under memcmp: 3 gives
// Data1 0x1003 and Data4[7] 3.
CLSID clsid_of(uint8_t n) {
  CLSID c{};
  c.Data1 = 0x1000u + n;
  c.Data4[7] = n;
  return c;
}

// A save function that always fails. In the lookup table it marks the records that must not be
// picked: choosing one would keep save_png from returning 1.
Gdiplus::Status refuse(const Gdiplus::GpImage&, const char*) {
  return Gdiplus::GenericError;
}

standin::encoder encoder_of(const char16_t* mime, uint8_t id,
                            standin::save_fn save = standin::save_png_file) {
  return {clsid_of(id), clsid_of(100), u"codec", u"format", u"*.x", mime, save};
}

// Starts a case with zero counts and no failure set. Settings such as fail_alloc or later go in
// after this call, which would wipe them.
void reset(std::vector<standin::encoder> encoders) {
  lib = library_log{};
  lib.encoders = std::move(encoders);
}

// Failed start-ups, failed allocations and frees of null are left out of the counts, so equal
// counts mean that what was obtained was given back. The token is compared only if a shutdown took
// place.
bool balanced() {
  return lib.startups == lib.shutdowns && lib.allocs == lib.frees &&
         (lib.shutdowns == 0 || lib.shutdown_token == given_token);
}

} // namespace

// The doubles.
namespace Gdiplus {
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input,
                      GdiplusStartupOutput* output) {
  ++lib.startups;
  // Arguments other than the expected ones leave the start-up counted with no token given, so
  // balanced() does not hold unless a shutdown follows.
  if (!token || !input || input->GdiplusVersion != 1 ||
      input->DebugEventCallback || input->SuppressBackgroundThread ||
      input->SuppressExternalCodecs || output)
    return InvalidParameter;
  if (lib.startup_status != Ok) {
    --lib.startups; // never started
    return lib.startup_status;
  }
  *token = given_token;
  return Ok;
}
void GdiplusShutdown(ULONG_PTR token) {
  ++lib.shutdowns;
  lib.shutdown_token = token;
}
namespace DllExports {
void* GdipAlloc(size_t size) {
  // A failed allocation is taken off the count again, so the next call reaches the same number and
  // fails too: with fail_alloc 2, one allocation succeeds and none after it.
  if (++lib.allocs == lib.fail_alloc) {
    --lib.allocs;
    return nullptr;
  }
  return std::malloc(size);
}
void GdipFree(void* p) {
  if (p)
    ++lib.frees;
  std::free(p);
}
} // namespace DllExports
} // namespace Gdiplus

const standin::encoder* standin::installed_encoders(UINT* count) {
  // Both arms are vectors in the log, so list refers to one of them without a copy and the
  // returned pointer stays good after the call, until the log is changed.
  const auto& list =
      ++lib.looks > 1 && !lib.later.empty() ? lib.later : lib.encoders;
  *count = UINT(list.size());
  return list.data();
}

int main() {
  const std::string dir = check::temp_dir();
  const std::string name = dir + "/f.png";
  const uint32_t pixels[4] = {0x80112233, 0, 0xFFFFFFFF, 0x12345678};

  reset({encoder_of(u"image/png", 1)});
  // The operands run left to right: the save comes first, then the counts and the file it left are
  // looked at.
  expect(save_png(pixels, 2, 2, name.c_str()) == 1 && balanced() &&
             lib.startups == 1 &&
             check::read_png(name).words ==
                 std::vector<uint32_t>(pixels, pixels + 4),
         "saved: started once, everything released");
  std::remove(name.c_str());

  reset({encoder_of(u"image/png", 1)});
  expect(save_png(nullptr, 2, 2, name.c_str()) == -1 && lib.startups == 0 &&
             lib.shutdowns == 0,
         "no pixels: -1, the library never started");

  reset({encoder_of(u"image/png", 1)});
  lib.startup_status = Gdiplus::GenericError;
  expect(save_png(pixels, 2, 2, name.c_str()) == -10 && lib.shutdowns == 0 &&
             lib.allocs == 0 && !check::file_exists(name),
         "start-up fails: no shutdown without a token, no bitmap");

  // The lookup: exact, case-sensitive, whole strings, first match wins.
  struct lookup {
    const char* what;
    std::vector<standin::encoder> list;
    int index;
  };
  const lookup lookups[] = {
      {"no encoders", {}, -1},
      {"letter case differs", {encoder_of(u"image/PNG", 1)}, -1},
      {"upper case", {encoder_of(u"IMAGE/PNG", 1)}, -1},
      {"a prefix", {encoder_of(u"image/pn", 1)}, -1},
      {"longer", {encoder_of(u"image/pngx", 1)}, -1},
      {"trailing space", {encoder_of(u"image/png ", 1)}, -1},
      {"others first",
       {encoder_of(u"image/jpeg", 1, refuse),
        encoder_of(u"image/PNG", 2, refuse), encoder_of(u"image/png", 3)},
       2},
      {"the first of two",
       {encoder_of(u"image/gif", 1, refuse), encoder_of(u"image/png", 2),
        encoder_of(u"image/png", 3, refuse)},
       1},
  };
  for (const auto& l : lookups) {
    reset(l.list);
    // No record in the table has id 99, so finding it unchanged shows that a failed lookup wrote
    // nothing.
    CLSID got = clsid_of(99);
    const int index = find_png_encoder(&got);
    const CLSID want =
        l.index < 0 ? clsid_of(99) : l.list[size_t(l.index)].clsid;
    expect(index == l.index && std::memcmp(&got, &want, sizeof got) == 0 &&
               lib.allocs == lib.frees,
           std::string("lookup: ") + l.what);
    // The save does its own lookup, so its counts start from zero again.
    reset(l.list);
    const int code = save_png(pixels, 2, 2, name.c_str());
    expect(code == (l.index < 0 ? -11 : 1) && balanced() &&
               check::file_exists(name) == (l.index >= 0),
           std::string("save: ") + l.what);
    // Otherwise a file left by this case would satisfy or spoil the next one's file_exists check.
    std::remove(name.c_str());
  }

  // The list grows between the size query and the fill: the fill fails and
  // the block, never filled, is not read.
  reset({encoder_of(u"image/png", 1)});
  // The second list does hold image/png, so -1 here cannot come from a list without a match.
  lib.later = {encoder_of(u"image/gif", 2), encoder_of(u"image/png", 3)};
  const CLSID before = clsid_of(99);
  CLSID untouched = before;
  expect(find_png_encoder(&untouched) == -1 &&
             std::memcmp(&untouched, &before, sizeof untouched) == 0 &&
             lib.allocs == lib.frees,
         "lookup: a list that changes under it gives no encoder");

  // Failures after start-up release the bitmap and shut down.
  reset({encoder_of(u"image/png", 1)});
  // Two allocations, the bitmap and the encoder list, show that the save got past the lookup
  // before it failed.
  expect(save_png(pixels, 2, 2, (dir + "/missing/f.png").c_str()) == 0 &&
             balanced() && lib.startups == 1 && lib.allocs == 2,
         "save fails: 0, bitmap released, shut down");
  reset({encoder_of(u"image/png", 1, refuse)});
  expect(save_png(pixels, 2, 2, name.c_str()) == 0 && balanced() &&
             !check::file_exists(name),
         "encoder refuses: 0, released");
  reset({encoder_of(u"image/png", 1)});
  lib.fail_alloc = 1;
  expect(save_png(pixels, 2, 2, name.c_str()) == -10 && balanced() &&
             lib.shutdowns == 1 && !check::file_exists(name),
         "no memory for the bitmap: -10, shut down");
  reset({encoder_of(u"image/png", 1)});
  // The first allocation is the bitmap's and succeeds here; the second is the encoder list's.
  lib.fail_alloc = 2;
  expect(save_png(pixels, 2, 2, name.c_str()) == -11 && balanced() &&
             lib.shutdowns == 1 && !check::file_exists(name),
         "no memory for the encoder list: -11, bitmap released");
  reset({encoder_of(u"image/png", 1)});
  // Four bytes a pixel make the stride 0x80000000, one more than the largest INT. The pixel array
  // has only four words, so the refusal must come before any are read.
  expect(save_png(pixels, 0x20000000, 1, name.c_str()) == -10 && balanced() &&
             lib.shutdowns == 1,
         "a stride that is no INT: -10, shut down");
  reset({encoder_of(u"image/png", 1)});
  const std::string long_name(5000, 'x');
  expect(save_png(pixels, 2, 2, long_name.c_str()) == 0 && balanced() &&
             lib.shutdowns == 1,
         "a name too long to convert: 0, released");

  check::remove_tree(dir);
  return check::finish();
}
