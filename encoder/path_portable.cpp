// The portable path: plain C++, on every processor.
#include "encoder/checksum_portable.h"
#include "encoder/paths.h"
#include "encoder/rows_portable.h"

namespace pngenc {
namespace {

size_t repeats(const uint8_t* words, size_t n) {
  // Starts at word 1, since word 0 has no left neighbour: five equal words count as 4.
  return repeats_portable(words, 1, n);
}

void score(const uint8_t* cur, const uint8_t* prior, size_t n, size_t bpp,
           uint32_t s[5]) {
  // Callers such as score_sampled pass an uninitialised array, so the sums must start from zero
  // here.
  for (int k = 0; k < 5; ++k)
    s[k] = 0;
  score_portable(cur, prior, 0, n, bpp, s);
}

void filter(int k, const uint8_t* cur, const uint8_t* prior, size_t n,
            size_t bpp, uint8_t* out) {
  filter_portable(k, cur, prior, 0, n, bpp, out);
}

} // namespace

// The 0 means no CPU features: best_path falls back to this entry without testing it, so its
// functions must run on every processor.
const path portable_path = {"portable",
                            0,
                            all_opaque_portable,
                            repeats,
                            to_rgba_portable,
                            to_rgb_portable,
                            score,
                            filter,
                            crc32_portable,
                            adler32_portable};

} // namespace pngenc
