// Code page 932 (the Windows Shift_JIS table) to UTF-16 and UTF-8, unit for
// unit as Windows' own conversion of code page 932 gives (no flags), from a
// generated table:
// no locale, no allocation, no descriptor. Lead bytes are 0x81..0x9F and
// 0xE0..0xFC; a pair with no character, a trail byte outside 0x40..0xFC and
// a lead byte with no byte after it (the end, or a NUL, which is then read
// on its own) give the default character U+30FB.
#pragma once

#include <cstddef>
#include <cstdint>

// cp932_to_utf16's result when the text needs more than capacity units.
constexpr size_t cp932_no_fit = SIZE_MAX;

// Converts the n bytes at in (NULs included, each one unit) into out and
// returns the units written, or cp932_no_fit, having read at most about
// 2 x capacity bytes, when they need more than capacity units.
size_t cp932_to_utf16(const char* in, size_t n, uint16_t* out, size_t capacity);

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
