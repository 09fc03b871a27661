// The dispatch paths and the processor checks they are chosen by. Each path
// lives in its own file, compiled with only the instruction set it needs;
// the build lists the ones it compiled (VOSTEL_SSE2_PATH, VOSTEL_AVX2_PATH).
#pragma once

#include "pixels/kernels.h"

extern const pixel_path scalar_path;
extern const pixel_path sse2_path;
extern const pixel_path avx2_path;

// Defined outside the vector files, so they run on any processor.
bool cpu_has_sse2();
bool cpu_has_avx2();
