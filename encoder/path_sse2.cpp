// The SSE2 path. This file alone is built with -msse2 (baseline on x86-64,
// not on 32-bit x86).
#include "encoder/checksum_portable.h"
#include "encoder/paths.h"
#include "encoder/rows_sse2.h"

namespace pngenc {

const path sse2_path = {"sse2",          cpu::sse2,    all_opaque_sse2,
                        repeats_sse2,    to_rgba_sse2, to_rgb_portable,
                        score_sse2,      filter_sse2,  crc32_portable,
                        adler32_portable};

} // namespace pngenc
