// The container's checksums a byte or word at a time: CRC-32 (PNG chunks)
// and Adler-32 (the zlib stream), for the portable path and the tails of
// the vector ones. Internal linkage only, as rows_portable.h does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pngenc {
namespace {

// CRC-32 of ISO-HDLC (reflected polynomial 0xEDB88320), eight table
// lookups per eight bytes: table[k][b] is the CRC of byte b followed by k
// zero bytes.
struct crc_tables {
  uint32_t t[8][256];
  constexpr crc_tables() : t() {
    for (uint32_t b = 0; b < 256; ++b) {
      uint32_t c = b;
      for (int k = 0; k < 8; ++k)
        c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][b] = c;
    }
    for (int k = 1; k < 8; ++k)
      for (uint32_t b = 0; b < 256; ++b)
        t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  }
};
inline constexpr crc_tables crc_table{};

// The CRC so far is `crc` (0 to start); returns it after the n bytes.
inline uint32_t crc32_portable(uint32_t crc, const uint8_t* p, size_t n) {
  const auto& t = crc_table.t;
  uint32_t c = ~crc;
  for (; n >= 8; n -= 8, p += 8) {
    const uint32_t lo = c ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 |
                             uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^
        t[4][lo >> 24] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; n > 0; --n, ++p)
    c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return ~c;
}

inline constexpr uint32_t adler_base = 65521;
// The most bytes after which the sums, started below the base, still fit
// 32 bits.
inline constexpr size_t adler_run = 5552;

// Adler-32 so far `sum` (1 to start), after the n bytes.
inline uint32_t adler32_portable(uint32_t sum, const uint8_t* p, size_t n) {
  uint32_t a = sum & 0xFFFF, b = sum >> 16;
  while (n > 0) {
    size_t k = n < adler_run ? n : adler_run;
    n -= k;
    for (; k >= 8; k -= 8, p += 8) {
      a += p[0];
      b += a;
      a += p[1];
      b += a;
      a += p[2];
      b += a;
      a += p[3];
      b += a;
      a += p[4];
      b += a;
      a += p[5];
      b += a;
      a += p[6];
      b += a;
      a += p[7];
      b += a;
    }
    for (; k > 0; --k, ++p) {
      a += *p;
      b += a;
    }
    a %= adler_base;
    b %= adler_base;
  }
  return b << 16 | a;
}

// Adler-32 by 32-byte steps for the vector paths. run(p, steps, sums) adds
// up `steps` steps from p: sums[0] the bytes, sums[1] each byte times its
// distance from the end of its step, sums[2] the running byte sum before
// each step. As many steps go at once as keep its 32-bit lanes exact.
template <class Run>
inline uint32_t adler32_steps(uint32_t sum, const uint8_t* p, size_t n,
                              Run run) {
  uint32_t a = sum & 0xFFFF, b = sum >> 16;
  while (n >= 32) {
    size_t steps = n / 32;
    if (steps > adler_run / 32)
      steps = adler_run / 32;
    n -= steps * 32;
    uint64_t sums[3];
    run(p, steps, sums);
    p += 32 * steps;
    const uint64_t b_wide =
        b + uint64_t(a) * 32 * steps + 32 * sums[2] + sums[1];
    a = uint32_t((a + sums[0]) % adler_base);
    b = uint32_t(b_wide % adler_base);
  }
  return adler32_portable(b << 16 | a, p, n);
}

} // namespace
} // namespace pngenc
