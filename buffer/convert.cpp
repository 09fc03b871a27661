/*
 * Lists the row conversions compiled into this build and picks one by asking the processor on each
 * call.
 */
#include "buffer/convert.h"

#include "buffer/convert_paths.h"

namespace {

// Portable first, then in rising order of preference.
const byte_path* const all_paths[] = {
    &portable_byte_path,
#if defined(VOSTEL_HAVE_SSE2)
    &sse2_byte_path,
#endif
#if defined(VOSTEL_HAVE_AVX2)
    &avx2_byte_path,
#endif
};

} // namespace

const byte_path* const* byte_paths(size_t* count) {
  *count = sizeof all_paths / sizeof all_paths[0];
  return all_paths;
}

const byte_path& best_byte_path() {
  // Index 0 is left to the fallback below: with three paths this tries 2, then 1.
  for (size_t i = sizeof all_paths / sizeof all_paths[0]; i-- > 1;)
    if (cpu::has(all_paths[i]->needs))
      return *all_paths[i];
  return portable_byte_path;
}
