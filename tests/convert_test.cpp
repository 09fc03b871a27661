// vostel.buffer's byte-order conversions on every path this processor
// supports, the portable one included: each pixel against bytes moved by
// hand, over lengths around each vector step, from and to addresses off
// any alignment, in place, and nothing written past the row.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "buffer/convert.h"
#include "tests/support/check.h"
#include "tests/support/xorshift.h"

namespace {

using run_fn = void (*)(unsigned char*, const unsigned char*, size_t);

// The conversion of one pixel's bytes, by position: where each output
// byte comes from (0-3), or 4 for 255.
struct conversion {
  const char* name;
  run_fn byte_path::*run;
  int from[4];
};

const conversion conversions[] = {
    {"swap_rb", &byte_path::swap_rb, {2, 1, 0, 3}},
    {"swap_rb_opaque", &byte_path::swap_rb_opaque, {2, 1, 0, 4}},
    {"opaque", &byte_path::opaque, {0, 1, 2, 4}},
};

void check_path(const byte_path& path) {
  uint32_t seed = xorshift_start(7);
  for (const conversion& c : conversions) {
    for (size_t n = 0; n <= 40; ++n) {
      for (size_t offset = 0; offset < 4; ++offset) {
        std::vector<unsigned char> src(4 * n + 8), dst(4 * n + 8, 0xA5);
        for (auto& b : src)
          b = static_cast<unsigned char>(xorshift_next(&seed));
        const unsigned char* in = src.data() + offset;
        unsigned char* out = dst.data() + 3 - offset;
        (path.*c.run)(out, in, n);
        bool same = true;
        for (size_t i = 0; i < n; ++i)
          for (int k = 0; k < 4; ++k) {
            const int f = c.from[k];
            const unsigned char want = f == 4 ? 0xFF : in[4 * i + f];
            same = same && out[4 * i + k] == want;
          }
        for (size_t i = 4 * n + 3 - offset; i < dst.size(); ++i)
          same = same && dst[i] == 0xA5;
        for (size_t i = 0; i < 3 - offset; ++i)
          same = same && dst[i] == 0xA5;
        char what[120];
        std::snprintf(what, sizeof what, "%s %s, %zu pixels at +%zu", path.name,
                      c.name, n, offset);
        check::expect(same, what);

        // In place, as a buffer converted onto itself.
        std::vector<unsigned char> copy(src.begin() + offset,
                                        src.begin() + offset + 4 * n);
        std::vector<unsigned char> expected(out, out + 4 * n);
        (path.*c.run)(copy.data(), copy.data(), n);
        check::expect(copy == expected, std::string(what) + ", in place");
      }
    }
  }
}

} // namespace

int main() {
  size_t count = 0;
  const byte_path* const* paths = byte_paths(&count);
  for (size_t i = 0; i < count; ++i) {
    if (!cpu::has(paths[i]->needs)) {
      std::printf("skip %s: not supported on this processor\n", paths[i]->name);
      continue;
    }
    std::printf("path %s\n", paths[i]->name);
    check_path(*paths[i]);
  }
  std::printf("best path: %s\n", best_byte_path().name);
  return check::finish();
}
