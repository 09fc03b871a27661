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

size_t cp932_to_utf16(const char* in, size_t n, uint16_t* out,
                      size_t capacity) {
  // A unit takes at most two bytes: a text that cannot fit even so is
  // refused before a byte is read.
  if (n - n / 2 > capacity)
    return cp932_no_fit;
  const auto* p = reinterpret_cast<const unsigned char*>(in);
  size_t i = 0;
  size_t units = 0;
  while (i < n) {
    if (units == capacity)
      return cp932_no_fit;
    const unsigned b = p[i++];
    const unsigned row = lead_rows[b];
    if (!row)
      out[units++] = single_units[b];
    else if (i == n || p[i] == 0) // the NUL stays, a unit of its own
      out[units++] = default_char;
    else
      out[units++] = pair_unit(row, p[i++]);
  }
  return units;
}

cp932_result cp932_to_utf8(const char* name, size_t max_units, char* out,
                           size_t out_size) {
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  size_t units = 0;
  size_t o = 0;
  for (;;) {
    // One more unit is needed, for a character or the terminator.
    if (units == max_units)
      return cp932_too_long;
    ++units;
    const unsigned b = *p++;
    if (b == 0)
      break;
    const unsigned row = lead_rows[b];
    unsigned u;
    if (!row)
      u = single_units[b];
    else if (*p == 0)
      u = default_char;
    else
      u = pair_unit(row, *p++);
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
