// The processor features the vector paths need, asked in one place.
//
// Each vector path lives in a file of its own built with only its
// instruction set (vostel_isa_sources in CMakeLists.txt, which also defines
// VOSTEL_HAVE_<ISA> for the code that lists the paths); this unit is built
// for any processor, so asking never runs an instruction the processor
// lacks. The portable path is always there and is called `portable`.
#pragma once

#include <cstdint>

namespace cpu {

enum feature : uint32_t {
  sse2 = 1u << 0,
  ssse3 = 1u << 1,
  sse41 = 1u << 2,
  avx2 = 1u << 3,
  bmi2 = 1u << 4,
  pclmul = 1u << 5, // carry-less multiply (PCLMULQDQ)
};

// The features this processor has, as a set of `feature` bits; 0 off x86.
// Cheap enough to ask on every call: the C runtime reads the processor
// once, at load.
uint32_t features();

// Whether the processor has every feature in `wanted`.
inline bool has(uint32_t wanted) { return (features() & wanted) == wanted; }

} // namespace cpu
