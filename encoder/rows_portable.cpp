// The portable row path: plain C++, on every processor.
#include "encoder/rows.h"
#include "encoder/rows_scalar.h"

namespace pngenc {
namespace {

size_t repeats(const uint8_t* words, size_t n) {
  // Counting starts at word 1, since word 0 has no left neighbour.
  return repeats_scalar(words, 1, n);
}

void score(const uint8_t* cur, const uint8_t* prior, size_t n, size_t bpp,
           uint32_t s[5]) {
  // Cleared first because the scoring call adds to s, whose old contents are the caller's.
  for (int k = 0; k < 5; ++k)
    s[k] = 0;
  score_scalar(cur, prior, 0, n, bpp, s);
}

void filter(int k, const uint8_t* cur, const uint8_t* prior, size_t n,
            size_t bpp, uint8_t* out) {
  filter_scalar(k, cur, prior, 0, n, bpp, out);
}

} // namespace

// Entries follow row_path's field order; to_rgba and to_rgb share a signature, so swapping them
// would still compile. Needs is 0: no feature bit is required.
const row_path portable_rows = {"portable",
                                0,
                                all_opaque_scalar,
                                repeats,
                                to_rgba_scalar,
                                to_rgb_scalar,
                                score,
                                filter};

} // namespace pngenc
