// The conversion paths; each lives in its own file, built with only the
// instruction set it needs, and the build says which it compiled
// (VOSTEL_HAVE_SSE2, VOSTEL_HAVE_AVX2).
#pragma once

#include "buffer/convert.h"

extern const byte_path portable_byte_path;
extern const byte_path sse2_byte_path;
extern const byte_path avx2_byte_path;
