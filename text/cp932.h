// Code page 932 (the Windows Shift_JIS table), character for character as
// Windows' own conversion of code page 932 gives it (no flags), from a
// generated table: no locale, no allocation, no descriptor. Lead bytes are
// 0x81..0x9F and 0xE0..0xFC; a pair with no character, a trail byte outside
// 0x40..0xFC and a lead byte with no byte after it (the end, or a NUL,
// which is then read on its own) give the default character U+30FB.
#pragma once

#include <cstddef>
#include <cstdint>

// One character: its UTF-16 unit (every character is one unit) and the
// bytes it takes, 1 or 2.
struct cp932_char {
  uint16_t unit;
  size_t bytes;
};

// The character at p, of which n bytes (at least 1) may be read. The one
// decoder behind every conversion.
cp932_char cp932_decode(const char* p, size_t n);

enum cp932_result {
  cp932_ok = 0,
  // The name's UTF-16 form, its terminator included, needs more than
  // max_units units (Windows' conversion into that many would not fit).
  cp932_too_long = 1,
  // The UTF-8 form does not fit out_size bytes.
  cp932_no_room = 2,
};

// UTF-8 bytes, terminator included, that always suffice for a name whose
// UTF-16 form fits max_units units: each character is one unit of at most
// three bytes (the table holds no surrogate).
constexpr size_t cp932_utf8_size(size_t max_units) {
  return max_units == 0 ? 0 : 3 * (max_units - 1) + 1;
}

// Converts the NUL-terminated name to NUL-terminated UTF-8 in out. The
// result holds no NUL of its own: no byte but the terminator gives U+0000.
// Refuses, having read at most about 2 x max_units bytes, a name whose
// UTF-16 form is longer than max_units units with its terminator.
cp932_result cp932_to_utf8(const char* name, size_t max_units, char* out,
                           size_t out_size);
