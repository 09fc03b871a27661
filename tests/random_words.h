// Reproducible pseudo-random pixel words for the C++ tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/xorshift.h"

inline std::vector<uint32_t> random_words(size_t n, uint32_t seed) {
  std::vector<uint32_t> v(n);
  uint32_t x = xorshift_start(seed);
  for (auto& w : v)
    w = xorshift_next(&x);
  return v;
}
