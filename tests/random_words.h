// Reproducible pseudo-random pixel words for the C++ tests (xorshift32).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<uint32_t> random_words(size_t n, uint32_t seed) {
  std::vector<uint32_t> v(n);
  uint32_t x = seed * 2654435761u + 1u;
  for (auto& w : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    w = x;
  }
  return v;
}
