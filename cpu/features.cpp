/*
 * Gathers the compiler's processor checks into one set of bits, which has and best_path test.
 */
#include "cpu/features.h"

namespace cpu {

uint32_t features() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_cpu_init();
  uint32_t set = 0;
  if (__builtin_cpu_supports("sse2"))
    set |= sse2;
  if (__builtin_cpu_supports("ssse3"))
    set |= ssse3;
  if (__builtin_cpu_supports("sse4.1"))
    set |= sse41;
  if (__builtin_cpu_supports("avx2"))
    set |= avx2;
  if (__builtin_cpu_supports("bmi2"))
    set |= bmi2;
  if (__builtin_cpu_supports("pclmul"))
    set |= pclmul;
  return set;
#else
  // With no bits set, a path passes just when its needs is 0.
  return 0;
#endif
}

} // namespace cpu
