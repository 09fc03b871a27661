// The code page 932 decoder: known characters of every kind of byte and
// pair, the defaults for what has no character, the limits, and the UTF-8
// form. Under Wine the decoder is also compared, unit for unit, with the
// system's MultiByteToWideChar(932, 0, ...) over every byte and pair.
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/check.h"
#include "text/cp932.h"

namespace {

using check::expect;

std::string hex(const std::string& bytes) {
  std::string s;
  char b[4];
  for (const unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02X ", c);
    s += b;
  }
  return s;
}

std::string hex(const std::vector<uint16_t>& units) {
  std::string s;
  char b[8];
  for (const uint16_t u : units) {
    std::snprintf(b, sizeof b, "%04X ", u);
    s += b;
  }
  return s;
}

// to_utf16's result when the text needs more than capacity units.
constexpr size_t no_fit = SIZE_MAX;

// The n bytes at in (NULs included, each one unit) as UTF-16 in out, as
// MultiByteToWideChar gives them into a buffer of capacity units: the units
// written, or no_fit, having read at most about 2 x capacity bytes, when
// they need more.
size_t to_utf16(const char* in, size_t n, uint16_t* out, size_t capacity) {
  // A unit takes at most two bytes: a text that cannot fit even so is
  // refused before a byte is read.
  if (n - n / 2 > capacity)
    return no_fit;
  size_t units = 0;
  for (size_t i = 0; i < n;) {
    if (units == capacity)
      return no_fit;
    const cp932_char c = cp932_decode(in + i, n - i);
    out[units++] = c.unit;
    i += c.bytes;
  }
  return units;
}

std::vector<uint16_t> decode(const std::string& bytes) {
  std::vector<uint16_t> out(bytes.size() + 1);
  const size_t n = to_utf16(bytes.data(), bytes.size(), out.data(), out.size());
  out.resize(n == no_fit ? 0 : n);
  return out;
}

struct decode_case {
  const char* what;
  std::string bytes;
  std::vector<uint16_t> units;
};

// Each case's bytes are converted with their length, no terminator added.
const decode_case decode_cases[] = {
    {"ASCII, controls and NULs",
     std::string("A/~\x7F\0\x01z", 7),
     {0x41, 0x2F, 0x7E, 0x7F, 0x00, 0x01, 0x7A}},
    {"half-width katakana", "\xA1\xB1\xDF", {0xFF61, 0xFF71, 0xFF9F}},
    {"JIS X 0208",
     "\x81\x40\x82\xA0\x88\x9F\x89\xE6\xEA\xA4",
     {0x3000, 0x3042, 0x4E9C, 0x753B, 0x7199}},
    {"Windows' own symbol mappings",
     "\x81\x5F\x81\x60\x81\x61\x81\x7C\x81\x91",
     {0xFF3C, 0xFF5E, 0x2225, 0xFF0D, 0xFFE0}},
    {"NEC row 13",
     "\x87\x40\x87\x54\x87\x82\x87\x90",
     {0x2460, 0x2160, 0x2116, 0x2252}},
    {"NEC-selected IBM extensions",
     "\xED\x40\xEE\xF9\xEE\xFC",
     {0x7E8A, 0xFFE2, 0xFF02}},
    {"IBM extensions",
     "\xFA\x40\xFA\x55\xFA\x5C\xFC\x4B",
     {0x2170, 0xFFE4, 0x7E8A, 0x9ED1}},
    {"0x80, 0xA0 and 0xFD..0xFF",
     "\x80\xA0\xFD\xFE\xFF",
     {0x0080, 0xF8F0, 0xF8F1, 0xF8F2, 0xF8F3}},
    {"invalid bytes stay apart",
     "x\x80x\xA0x\xFD",
     {0x78, 0x0080, 0x78, 0xF8F0, 0x78, 0xF8F1}},
    {"user-defined area, first row",
     "\xF0\x40\xF0\x7E\xF0\x80\xF0\xFC",
     {0xE000, 0xE03E, 0xE03F, 0xE0BB}},
    {"user-defined area, rows 2 and 10", "\xF1\x40\xF9\xFC", {0xE0BC, 0xE757}},
    {"pairs with no character",
     "\x85\x40\xEB\x40\x81\xAD\x82\x40",
     {0x30FB, 0x30FB, 0x30FB, 0x30FB}},
    {"trail bytes out of range take the pair",
     std::string("\x81\x20\x81\x7F\x81\xFD\x81\xFF\x9F\x01.", 11),
     {0x30FB, 0x30FB, 0x30FB, 0x30FB, 0x30FB, 0x2E}},
    {"a lead byte at the end", "a\x81", {0x61, 0x30FB}},
    {"a lead byte before a NUL, which stays",
     std::string("\xE0\0A", 3),
     {0x30FB, 0x0000, 0x41}},
};

void check_decode_cases() {
  for (const decode_case& c : decode_cases)
    expect(decode(c.bytes) == c.units,
           std::string("decode ") + c.what + ": got " + hex(decode(c.bytes)));
}

// A text needing more than the capacity is refused, and nothing is written
// past the capacity.
void check_capacity() {
  struct cap_case {
    std::string bytes;
    size_t capacity;
    size_t units; // or no_fit
  };
  const cap_case cases[] = {
      {"\x89\xE6"
       "ab",
       3, 3}, // exactly fitting
      {"\x89\xE6"
       "ab",
       2, no_fit},
      {"abcd", 4, 4},
      {"abcd", 3, no_fit},
      {"\x89\xE6\x89\xE6", 2, 2}, // four bytes, two units
      {"abcde", 2, no_fit},       // needs three units whatever the bytes
      {"", 0, 0},
      {"a", 0, no_fit},
  };
  for (const cap_case& c : cases) {
    uint16_t out[8];
    for (uint16_t& u : out)
      u = 0xBEEF;
    const size_t n = to_utf16(c.bytes.data(), c.bytes.size(), out, c.capacity);
    bool untouched = true;
    for (size_t i = c.capacity; i < 8; ++i)
      untouched = untouched && out[i] == 0xBEEF;
    expect(n == c.units && untouched,
           "capacity " + std::to_string(c.capacity) + " for " + hex(c.bytes));
  }
  // A 128 MiB text into 4080 units is refused before any byte is read: the
  // buffer behind the pointer is far smaller than the length claims.
  const char small[4] = "abc";
  uint16_t out[4];
  expect(to_utf16(small, size_t(128) << 20, out, 4080) == no_fit,
         "128 MiB refused unread");
}

std::string utf8_of(const std::string& name, size_t max_units,
                    cp932_result* r) {
  std::vector<char> out(cp932_utf8_size(max_units) + 1, '\x55');
  *r = cp932_to_utf8(name.c_str(), max_units, out.data(), out.size());
  return *r == cp932_ok ? std::string(out.data()) : std::string();
}

void check_utf8() {
  struct utf8_case {
    const char* what;
    std::string name;
    std::string utf8;
  };
  const utf8_case cases[] = {
      {"ASCII and a folder", "out/frame.png", "out/frame.png"},
      {"a JIS X 0208 pair", "\x89\xE6.png", "\xE7\x94\xBB.png"},
      {"UTF-8 bytes read as code page 932", "\xE7\x94\xBB\xC3\xA9",
       "\xE9\x80\x95\xEF\xBD\xBB\xEF\xBE\x83\xEF\xBD\xA9"},
      {"two-byte UTF-8 forms", "\x80\x81\x91", "\xC2\x80\xEF\xBF\xA0"},
      {"the user-defined area", "\xF0\x40", "\xEE\x80\x80"},
      {"a lead byte before the terminator", "a\x81", "a\xE3\x83\xBB"},
      {"an empty name", "", ""},
  };
  for (const utf8_case& c : cases) {
    cp932_result r;
    const std::string got = utf8_of(c.name, 4080, &r);
    expect(r == cp932_ok && got == c.utf8,
           std::string("utf8 ") + c.what + ": got " + hex(got));
  }

  // The limit counts UTF-16 units with the terminator, as the Windows
  // writer's 4080-unit buffer does.
  struct limit_case {
    const char* what;
    std::string name;
    cp932_result result;
  };
  const std::string a4079(4079, 'a');
  std::string pairs4079;
  for (int i = 0; i < 4079; ++i)
    pairs4079 += "\x89\xE6";
  const limit_case limits[] = {
      {"4079 ASCII bytes", a4079, cp932_ok},
      {"4080 ASCII bytes", a4079 + "a", cp932_too_long},
      {"4079 pairs", pairs4079, cp932_ok},
      {"4079 pairs and a byte", pairs4079 + "a", cp932_too_long},
      {"4078 bytes and a lead byte", a4079.substr(1) + "\x81", cp932_ok},
      {"4079 bytes and a lead byte", a4079 + "\x81", cp932_too_long},
  };
  for (const limit_case& c : limits) {
    cp932_result r;
    utf8_of(c.name, 4080, &r);
    expect(r == c.result, std::string("utf8 limit: ") + c.what);
#ifdef _WIN32
    static wchar_t wide[4080];
    const bool fits =
        MultiByteToWideChar(932, 0, c.name.c_str(), -1, wide, 4080) > 0;
    expect(fits == (c.result == cp932_ok),
           std::string("MultiByteToWideChar agrees on ") + c.what);
#endif
  }

  // The UTF-8 buffer: the worst case size just fits, one byte less does
  // not; nothing is written past it.
  std::vector<char> out(cp932_utf8_size(4080) + 1, '\x55');
  expect(cp932_to_utf8(pairs4079.c_str(), 4080, out.data(), out.size() - 1) ==
                 cp932_ok &&
             std::strlen(out.data()) == out.size() - 2 && out.back() == '\x55',
         "utf8 worst case fits cp932_utf8_size");
  expect(cp932_to_utf8(pairs4079.c_str(), 4080, out.data(), out.size() - 2) ==
             cp932_no_room,
         "utf8 one byte short");
  char one[1];
  expect(cp932_to_utf8("", 4080, one, 0) == cp932_no_room &&
             cp932_to_utf8("", 4080, one, 1) == cp932_ok && one[0] == 0,
         "utf8 terminator alone");

  // A name with no terminator within reach is refused once the units run
  // out, never read to its end (a sanitizer build sees any read past it).
  const std::vector<char> unterminated(size_t(2) * 4080, 'a');
  expect(cp932_to_utf8(unterminated.data(), 4080, out.data(), out.size()) ==
             cp932_too_long,
         "utf8 stops at the limit");
}

void put_utf8(std::string& s, unsigned u) {
  if (u < 0x80) {
    s += char(u);
  } else if (u < 0x800) {
    s += char(0xC0 | u >> 6);
    s += char(0x80 | (u & 0x3F));
  } else {
    s += char(0xE0 | u >> 12);
    s += char(0x80 | (u >> 6 & 0x3F));
    s += char(0x80 | (u & 0x3F));
  }
}

// Every single byte and pair: the UTF-8 form is the UTF-16 one re-encoded,
// and no unit is a surrogate.
void check_utf8_matches_utf16() {
  int mismatches = 0;
  for (unsigned lead = 1; lead < 256; ++lead)
    for (unsigned trail = 0; trail < 256; ++trail) {
      const char name[3] = {char(lead), char(trail), 0};
      const std::vector<uint16_t> units =
          decode(std::string(name, std::strlen(name)));
      std::string want;
      for (const uint16_t u : units) {
        if (u >= 0xD800 && u < 0xE000)
          ++mismatches;
        put_utf8(want, u);
      }
      cp932_result r;
      if (utf8_of(name, 4080, &r) != want || r != cp932_ok)
        ++mismatches;
    }
  expect(mismatches == 0,
         "utf8 against utf16: " + std::to_string(mismatches) + " mismatches");
}

#ifdef _WIN32
// The system's conversion of bytes, with their length or (n < 0) up to
// their terminator.
std::vector<uint16_t> system_decode(const char* bytes, int n) {
  wchar_t wide[8];
  const int units = MultiByteToWideChar(932, 0, bytes, n, wide, 8);
  return std::vector<uint16_t>(wide, wide + (units > 0 ? units : 0));
}

void compare_with_system() {
  int differ = 0;
  int shown = 0;
  const auto compare = [&](const std::string& bytes, bool terminated) {
    const std::vector<uint16_t> want =
        system_decode(bytes.c_str(), terminated ? -1 : int(bytes.size()));
    const std::vector<uint16_t> got = decode(
        terminated ? std::string(bytes.c_str(), bytes.size() + 1) : bytes);
    if (got == want)
      return;
    ++differ;
    if (shown++ < 20)
      std::printf("  %s%s: system %s, ours %s\n", hex(bytes).c_str(),
                  terminated ? "(-1)" : "", hex(want).c_str(),
                  hex(got).c_str());
  };
  for (unsigned b = 0; b < 256; ++b) {
    compare(std::string(1, char(b)), false);
    if (b)
      compare(std::string(1, char(b)), true); // a lead byte before the NUL
  }
  for (unsigned lead = 0; lead < 256; ++lead)
    for (unsigned trail = 0; trail < 256; ++trail) {
      const std::string pair = {char(lead), char(trail)};
      compare(pair, false);
      compare(pair + "A", false); // what the pair leaves for the next unit
    }
  expect(differ == 0, "MultiByteToWideChar(932) over every byte and pair: " +
                          std::to_string(differ) + " differ");

  // The same limits: exactly fitting, one unit over.
  for (const decode_case& c : decode_cases) {
    if (c.units.size() < 2) // a capacity of 0 would ask for the size
      continue;
    const int n = int(c.bytes.size());
    wchar_t wide[8];
    const int fit = MultiByteToWideChar(932, 0, c.bytes.data(), n, wide,
                                        int(c.units.size()));
    const int over = MultiByteToWideChar(932, 0, c.bytes.data(), n, wide,
                                         int(c.units.size()) - 1);
    uint16_t out[8];
    expect(fit == int(c.units.size()) && over == 0 &&
               to_utf16(c.bytes.data(), c.bytes.size(), out,
                        c.units.size() - 1) == no_fit,
           std::string("capacity as the system's: ") + c.what);
  }
}
#endif

} // namespace

int main() {
  check_decode_cases();
  check_capacity();
  check_utf8();
  check_utf8_matches_utf16();
#ifdef _WIN32
  compare_with_system();
#endif
  return check::finish();
}
