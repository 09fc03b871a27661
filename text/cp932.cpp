// Code page 932 decoding from the table tools/gen_cp932.py generates.
#include "text/cp932.h"

namespace {

#include "text/cp932_table.inc"

constexpr uint16_t default_char = 0x30FB;

// The UTF-8 form below relies on every unit being a whole character other
// than U+0000: no surrogate, and no byte but 0x00 giving 0.
constexpr bool table_units_are_characters() {
  for (unsigned b = 1; b < 256; ++b)
    if (!lead_rows[b] && (single_units[b] == 0 || (single_units[b] >= 0xD800 &&
                                                   single_units[b] < 0xE000)))
      return false;
  for (const auto& row : pair_units)
    for (const uint16_t u : row)
      if (u == 0 || (u >= 0xD800 && u < 0xE000))
        return false;
  return true;
}
static_assert(table_units_are_characters(), "table holds U+0000 or surrogates");

// The unit of a lead byte (row = lead_rows[lead]) and the byte after it.
uint16_t pair_unit(unsigned row, unsigned trail) {
  if (trail >= 0x40 && trail <= 0x7E)
    return pair_units[row - 1][trail - 0x40];
  if (trail >= 0x80 && trail <= 0xFC)
    return pair_units[row - 1][trail - 0x41];
  return default_char;
}

} // namespace

cp932_char cp932_decode(const char* p, size_t n) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  const unsigned row = lead_rows[b[0]];
  if (!row)
    return {single_units[b[0]], 1};
  if (n < 2 || b[1] == 0) // the NUL stays, a character of its own
    return {default_char, 1};
  return {pair_unit(row, b[1]), 2};
}

cp932_result cp932_to_utf8(const char* name, size_t max_units, char* out,
                           size_t out_size) {
  const char* p = name;
  size_t units = 0;
  size_t o = 0;
  for (;;) {
    // One more unit is needed, for a character or the terminator.
    if (units == max_units)
      return cp932_too_long;
    ++units;
    if (*p == 0)
      break;
    // Not the terminator, so the byte after it may be read.
    const cp932_char c = cp932_decode(p, 2);
    p += c.bytes;
    const unsigned u = c.unit;
    if (u < 0x80) {
      if (out_size - o < 1)
        return cp932_no_room;
      out[o++] = char(u);
    } else if (u < 0x800) {
      if (out_size - o < 2)
        return cp932_no_room;
      out[o++] = char(0xC0 | u >> 6);
      out[o++] = char(0x80 | (u & 0x3F));
    } else {
      if (out_size - o < 3)
        return cp932_no_room;
      out[o++] = char(0xE0 | u >> 12);
      out[o++] = char(0x80 | (u >> 6 & 0x3F));
      out[o++] = char(0x80 | (u & 0x3F));
    }
  }
  if (o == out_size)
    return cp932_no_room;
  out[o] = '\0';
  return cp932_ok;
}
