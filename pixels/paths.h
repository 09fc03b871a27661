// The dispatch paths and the processor checks they are chosen by. Each path
// lives in its own file, compiled with only the instruction set it needs;
// the build lists the ones it compiled (VOSTEL_HAVE_SSE2, VOSTEL_HAVE_AVX2).
#pragma once

#include "pixels/kernels.h"

extern const pixel_path portable_path;
extern const pixel_path sse2_path;
extern const pixel_path avx2_path;
