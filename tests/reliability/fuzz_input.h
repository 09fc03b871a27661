// Reading a fuzz input front to back. Past the end every read gives zeros,
// so any byte string is a valid input and a short seed stays readable by
// hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

class fuzz_input {
public:
  fuzz_input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

  bool empty() const { return p_ == end_; }

  uint8_t u8() { return p_ < end_ ? *p_++ : 0; }

  uint16_t u16() {
    const uint16_t lo = u8();
    return static_cast<uint16_t>(lo | u8() << 8);
  }

  uint32_t u32() {
    const uint32_t lo = u16();
    return lo | static_cast<uint32_t>(u16()) << 16;
  }

  uint64_t u64() {
    const uint64_t lo = u32();
    return lo | static_cast<uint64_t>(u32()) << 32;
  }

  double f64() {
    const uint64_t bits = u64();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }

  // Up to n bytes, fewer when the input runs out.
  std::string bytes(size_t n) {
    const size_t left = static_cast<size_t>(end_ - p_);
    if (n > left)
      n = left;
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }

private:
  const uint8_t* p_;
  const uint8_t* end_;
};
