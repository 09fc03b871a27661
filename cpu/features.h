// The processor features the vector paths need, asked in one place.
//
// Each vector path lives in a file of its own built with only its
// instruction set (vostel_isa_sources in cmake/isa.cmake, which also
// defines VOSTEL_HAVE_<ISA> for the code that lists the paths); this unit
// is built for any processor, so asking never runs an instruction the
// processor lacks. The portable path is always there and is called
// `portable`. Each room lists its paths once, portable first; best_path
// chooses among them, and tests run each listed path the processor has.
#pragma once

#include <cstddef>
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

// The choice among a room's paths, made the same way everywhere: the last
// of the count paths (portable first, then in rising order of preference;
// each a struct with a `needs` member) whose features the processor has.
// Asked on every call rather than kept: the module keeps no state.
template <class Path>
const Path& best_path(const Path* const* paths, size_t count) {
  const uint32_t have = features();
  for (size_t i = count; i-- > 1;)
    if ((paths[i]->needs & have) == paths[i]->needs)
      return *paths[i];
  return *paths[0];
}

} // namespace cpu
