/*
 * The tests' one generator of reproducible pseudo-random words (xorshift32),
 * C so the host stand-in, the C++ tests and the benchmarks share it.
 */
#ifndef VOSTEL_TESTS_XORSHIFT_H
#define VOSTEL_TESTS_XORSHIFT_H

#include <stdint.h>

/* The state for a seed: never 0, which xorshift would keep. */
static inline uint32_t xorshift_start(uint32_t seed) {
  return seed * 2654435761u + 1u;
}

/* The next word; the state moves on. */
static inline uint32_t xorshift_next(uint32_t* x) {
  *x ^= *x << 13;
  *x ^= *x >> 17;
  *x ^= *x << 5;
  return *x;
}

#endif
