// The SSE2 row path. This file alone is built with -msse2 (baseline on
// x86-64, not on 32-bit x86).
#include "encoder/rows_sse2.h"
#include "encoder/rows.h"

namespace pngenc {

const row_path sse2_rows = {"sse2",       cpu::sse2,    all_opaque_sse2,
                            repeats_sse2, to_rgba_sse2, to_rgb_scalar,
                            score_sse2,   filter_sse2};

} // namespace pngenc
