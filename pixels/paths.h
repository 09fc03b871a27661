// The dispatch paths. Each lives in its own file, compiled with only the
// instruction set it needs (vostel_isa_sources, cmake/isa.cmake, which
// defines VOSTEL_HAVE_<ISA> for kernels.cpp, the file that lists them).
#pragma once

#include "pixels/kernels.h"

extern const pixel_path portable_path;
extern const pixel_path sse2_path;
extern const pixel_path avx2_path;

// Every path compiled into this build: portable first, then in rising order
// of preference. The kernels take the last one the processor has
// (best_pixel_path); tests and benchmarks run each one it has.
extern const pixel_path* const all_pixel_paths[];
extern const size_t pixel_path_count;
