// libFuzzer target: the module's Lua functions called through a real
// lua_State, as a host script would call them, with argument lists decoded
// from the input. Every call must return its status result without raising,
// change exactly the words it is meant to, and touch nothing outside the
// buffers it is given: each buffer is exactly as large as the sizes passed
// with it, so ASan sees any access past it.
//
// Input: a sequence of calls, each
//   function (1 byte: ver, opaque, alphagray, expand, makepng)
//   argument count (1 byte, 0 to 6)
//   per argument a kind byte and its payload (see push_arg).
// Reads past the end give zeros.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <lua.hpp>
#include <sanitizer/common_interface_defs.h>

#include "fuzz_input.h"
#include "module/args.h"
#include "pixels/kernels.h"
#include "tests/support/xorshift.h"

extern "C" int luaopen_vostel(lua_State* L);

namespace {

constexpr size_t max_words = size_t(1) << 18; // per source buffer
constexpr int max_calls = 32;

const char* const function_names[] = {"ver", "opaque", "alphagray", "expand",
                                      "makepng"};
enum { f_ver, f_opaque, f_alphagray, f_expand, f_makepng, f_count };

const double interesting_ints[] = {
    0,
    1,
    -1,
    2,
    3,
    4,
    5,
    7,
    8,
    9,
    15,
    16,
    17,
    31,
    32,
    33,
    63,
    64,
    65,
    127,
    255,
    256,
    257,
    511,
    1000,
    1023,
    4096,
    65535,
    65536,
    -2,
    2147483647,
    -2147483648.0,
    2147483648.0,
    4294967295.0,
    4294967296.0,
    4294967297.0,
    4294967299.0,
    -4294967295.0,
    9007199254740993.0,
};

const double interesting_floats[] = {
    0.5,    1.5,    -0.5,   -1.5,    2.999,  -0.0,      1e300,      -1e300,
    3.25e9, 1e-300, 2.0e19, -9.3e18, 9.3e18, 1.0 / 0.0, -1.0 / 0.0, 0.0 / 0.0,
};

// Fragments for code page 932 names: valid pairs, lone lead bytes, lead
// bytes before invalid trail bytes, bytes that lead nothing, a NUL.
const char* const cp932_fragments[] = {
    "a",        "\x82\xa0", "\x89\xe6", "\x81", "\x81\x20", "\x81\x7f",
    "\xff",     "\xfd\xfe", "\x80",     "\xa0", "\xe0",     "\xef\xfc",
    "\x85\x40", "\xf0\x40", "\xfc\xfc", ".png", "\x5c",     "\x00x",
};

const size_t long_lengths[] = {255,  1000, 4000, 4060, 4068, 4070, 4071, 4072,
                               4073, 4079, 4080, 4081, 4096, 8192, 65536};

enum kind {
  k_nil,
  k_false,
  k_true,
  k_int,
  k_float,
  k_raw_number,
  k_numeric_string,
  k_string,
  k_cp932_string,
  k_long_string,
  k_table,
  k_cfunction,
  k_lua_function,
  k_thread,
  k_full_buffer,
  k_light_buffer,
  k_light_null,
  k_kind_count
};

struct buffer_slot {
  int index;     // stack index of the argument
  bool light;    // light userdata over malloc'd words, else a full userdata
  size_t offset; // bytes past a word boundary, for light userdata
  uint32_t seed;
  unsigned char* words = nullptr; // not always aligned: read by memcpy
  size_t count = 0;
  std::vector<uint32_t> before;
};

double pick_int(fuzz_input& in) {
  const uint8_t sel = in.u8();
  const size_t n = sizeof interesting_ints / sizeof interesting_ints[0];
  if (sel < n)
    return interesting_ints[sel];
  return static_cast<double>(static_cast<int32_t>(in.u32()));
}

// Names go to the file system: keep them inside the working folder.
std::string confined(std::string s) {
  for (char& c : s)
    if (c == '/')
      c = '_';
  return s;
}

void push_string(lua_State* L, const std::string& s) {
  lua_pushlstring(L, s.data(), s.size());
}

// Pushes one argument; buffers are pushed as nil and made later, once the
// sizes they must hold are known.
void push_arg(lua_State* L, fuzz_input& in, std::vector<buffer_slot>& slots) {
  char text[64];
  switch (in.u8() % k_kind_count) {
  case k_nil:
    lua_pushnil(L);
    break;
  case k_false:
  case k_true:
    lua_pushboolean(L, in.u8() & 1);
    break;
  case k_int:
    lua_pushnumber(L, pick_int(in));
    break;
  case k_float: {
    const uint8_t sel = in.u8();
    lua_pushnumber(L, interesting_floats[sel % (sizeof interesting_floats /
                                                sizeof interesting_floats[0])]);
    break;
  }
  case k_raw_number:
    lua_pushnumber(L, in.f64());
    break;
  case k_numeric_string: {
    const uint8_t form = in.u8();
    const double v = pick_int(in);
    const long long i = static_cast<long long>(v);
    switch (form % 7) {
    case 0:
      std::snprintf(text, sizeof text, "%lld", i);
      break;
    case 1:
      std::snprintf(text, sizeof text, "  %lld\t", i);
      break;
    case 2:
      std::snprintf(text, sizeof text, "0x%llx", i & 0xffffffffll);
      break;
    case 3:
      std::snprintf(text, sizeof text, "%lld.75", i);
      break;
    case 4:
      std::snprintf(text, sizeof text, "%llde0", i);
      break;
    case 5:
      std::snprintf(text, sizeof text, "%lld px", i); // not a number
      break;
    default:
      std::snprintf(text, sizeof text, "1e400");
      break;
    }
    lua_pushstring(L, text);
    break;
  }
  case k_string:
    push_string(L, confined(in.bytes(in.u8())));
    break;
  case k_cp932_string: {
    std::string s;
    const size_t n = sizeof cp932_fragments / sizeof cp932_fragments[0];
    for (int count = in.u8() % 24; count > 0; --count) {
      const char* f = cp932_fragments[in.u8() % n];
      s.append(f, *f ? std::strlen(f) : 2); // "\0x" holds a NUL
    }
    push_string(L, s);
    break;
  }
  case k_long_string: {
    const size_t n = sizeof long_lengths / sizeof long_lengths[0];
    size_t len = long_lengths[in.u8() % n];
    len += static_cast<int8_t>(in.u8()) % 8;
    std::string unit = confined(in.bytes(1 + in.u8() % 4));
    if (unit.empty())
      unit = "x";
    std::string s;
    while (s.size() < len)
      s += unit;
    s.resize(len);
    push_string(L, s);
    break;
  }
  case k_table:
    lua_createtable(L, 0, 0);
    break;
  case k_cfunction:
    lua_pushcfunction(L, luaopen_vostel);
    break;
  case k_lua_function:
    luaL_loadstring(L, "return 1");
    break;
  case k_thread:
    lua_newthread(L);
    break;
  case k_full_buffer:
  case k_light_buffer: {
    buffer_slot slot;
    slot.index = lua_gettop(L) + 1;
    const uint8_t how = in.u8();
    slot.light = how & 1;
    slot.offset = slot.light ? (how >> 1) % 4 : 0;
    slot.seed = in.u8();
    slots.push_back(slot);
    lua_pushnil(L);
    break;
  }
  default:
    lua_pushlightuserdata(L, nullptr);
    break;
  }
}

uint32_t word_at(const unsigned char* p, size_t i) {
  uint32_t w;
  std::memcpy(&w, p + 4 * i, 4);
  return w;
}

void fill(buffer_slot& s) {
  uint32_t x = xorshift_start(s.seed);
  for (size_t i = 0; i < s.count; ++i) {
    const uint32_t w = xorshift_next(&x);
    std::memcpy(s.words + 4 * i, &w, 4);
  }
  s.before.resize(s.count);
  for (size_t i = 0; i < s.count; ++i)
    s.before[i] = word_at(s.words, i);
}

[[noreturn]] void fail(const char* fn, const char* what) {
  std::fprintf(stderr, "vostel.%s: %s\n", fn, what);
  std::abort();
}

void expect_status(lua_State* L, const char* fn, int base, bool ok,
                   const char* message) {
  const int n = lua_gettop(L) - base;
  if (ok) {
    if (n != 1 || lua_type(L, base + 1) != LUA_TBOOLEAN ||
        !lua_toboolean(L, base + 1))
      fail(fn, "expected true alone");
    return;
  }
  if (n != 2 || lua_type(L, base + 1) != LUA_TBOOLEAN ||
      lua_toboolean(L, base + 1) || lua_type(L, base + 2) != LUA_TSTRING)
    fail(fn, "expected false and a message");
  const char* got = lua_tostring(L, base + 2);
  if (message ? std::strcmp(got, message) != 0
              : std::strcmp(got, "Generic error") != 0 &&
                    std::strcmp(got, "Invalid argument") != 0)
    fail(fn, "wrong message");
}

char work_dir[] = "/tmp/vostel-fuzz-XXXXXX";
int home_dir = -1;
int saved_stderr = -1;
int trace_pipe[2] = {-1, -1};

// For the call alone: makepng writes into a folder of its own (libFuzzer
// itself works with paths relative to where it was started), and its trace
// line, sent to standard error, goes into a pipe to be checked. Sanitizer
// reports keep the real standard error.
void during_call(bool enter) {
  if (enter ? chdir(work_dir) != 0 || dup2(trace_pipe[1], 2) < 0
            : fchdir(home_dir) != 0 || dup2(saved_stderr, 2) < 0) {
    std::perror("fuzz_lua: setting the stage for a call");
    std::abort();
  }
}

// What the call sent to standard error.
std::string take_trace() {
  std::string out;
  char chunk[4096];
  ssize_t n;
  while ((n = read(trace_pipe[0], chunk, sizeof chunk)) > 0)
    out.append(chunk, size_t(n));
  return out;
}

// The trace line makepng sends for these arguments, worked out here: the
// name as Lua's string form gives it, cut at its first NUL, and the whole
// line cut to fit 4080 bytes with its terminator; then, as standard error
// shows it, bytes below 0x20 and 0x7F escaped (never cut inside an
// escape, 4079 bytes at most) and a newline.
std::string expected_trace(lua_State* L, int idx, const void* pixels, int32_t w,
                           int32_t h) {
  lua_pushvalue(L, idx); // converting a copy leaves the argument as it was
  size_t len = 0;
  const char* s = lua_tolstring(L, -1, &len);
  std::string name(s, len);
  lua_pop(L, 1);
  name = name.substr(0, name.find('\0'));
  char head[64];
  std::snprintf(head, sizeof head, "vostel:%08lx,%d,%d,",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pixels)),
                int(w), int(h));
  std::string line = head + name;
  if (line.size() > 4079)
    line.resize(4079);
  std::string shown;
  for (const char c : line) {
    const auto b = static_cast<unsigned char>(c);
    char esc[8] = {c, 0};
    if (b == '\n' || b == '\r' || b == '\t')
      std::snprintf(esc, sizeof esc, "\\%c",
                    b == '\n'   ? 'n'
                    : b == '\r' ? 'r'
                                : 't');
    else if (b < 0x20 || b == 0x7F)
      std::snprintf(esc, sizeof esc, "\\x%02x", unsigned(b));
    if (shown.size() + std::strlen(esc) > 4079)
      break;
    shown += esc;
  }
  return shown + "\n";
}

void one_call(lua_State* L, fuzz_input& in) {
  const int fn = in.u8() % f_count;
  const int nargs = in.u8() % 7;
  const char* name = function_names[fn];
  const int base = lua_gettop(L);
  std::vector<buffer_slot> slots;
  for (int i = 0; i < nargs; ++i)
    push_arg(L, in, slots);

  // The sizes as the module reads them; too large ones are brought down so
  // that a buffer of that size can be made.
  int32_t w = arg_size(L, base + 2);
  int32_t h = arg_size(L, base + 3);
  if (w > 0 && h > 0 && uint64_t(w) * uint64_t(h) > max_words) {
    w %= 512;
    lua_pushinteger(L, w);
    lua_replace(L, base + 2);
    if (w > 0 && uint64_t(w) * uint64_t(h) > max_words) {
      h %= 512;
      lua_pushinteger(L, h);
      lua_replace(L, base + 3);
    }
  }
  const size_t frame = w > 0 && h > 0 ? size_t(w) * size_t(h) : 0;
  const bool named = nargs >= 4 && (lua_type(L, base + 4) == LUA_TSTRING ||
                                    lua_type(L, base + 4) == LUA_TNUMBER);

  // Each buffer as large as its position needs, and no larger.
  std::vector<void*> blocks;
  for (auto& s : slots) {
    const int pos = s.index - base;
    s.count = 4;
    if (pos == 1 && fn != f_ver)
      s.count = frame;
    else if (pos == 4 && fn == f_expand)
      s.count = 2 * frame;
    const size_t bytes = s.count * sizeof(uint32_t);
    if (s.light) {
      // The buffer ends where the block does, at any alignment.
      auto* block = static_cast<unsigned char*>(std::malloc(s.offset + bytes));
      blocks.push_back(block);
      s.words = block + s.offset;
      lua_pushlightuserdata(L, s.words);
    } else {
      s.words = static_cast<unsigned char*>(lua_newuserdata(L, bytes));
      // Keep the block alive after the call has popped its arguments.
      lua_pushvalue(L, -1);
      luaL_ref(L, LUA_REGISTRYINDEX);
    }
    lua_replace(L, s.index);
    fill(s);
  }
  const unsigned char* src = nullptr;
  const unsigned char* dst = nullptr;
  for (auto& s : slots) {
    if (s.index - base == 1)
      src = s.words;
    if (s.index - base == 4)
      dst = s.words;
  }

  const std::string want_trace =
      fn == f_makepng && src && w > 0 && h > 0 && named
          ? expected_trace(L, base + 4, src, w, h)
          : std::string();

  lua_getglobal(L, "vostel");
  lua_getfield(L, -1, name);
  lua_remove(L, -2);
  if (lua_isnil(L, -1)) { // a function this build does not have yet
    lua_settop(L, base);
    for (void* b : blocks)
      std::free(b);
    return;
  }
  lua_insert(L, base + 1);
  during_call(true);
  const int status = lua_pcall(L, nargs, LUA_MULTRET, 0);
  during_call(false);
  if (status != 0)
    fail(name, lua_tostring(L, -1));
  if (take_trace() != want_trace)
    fail(name, "wrong trace line");

  switch (fn) {
  case f_ver:
    if (lua_gettop(L) - base != 1 || lua_tointeger(L, base + 1) != 4097)
      fail(name, "expected 4097 alone");
    break;
  case f_opaque:
    expect_status(L, name, base, src != nullptr, "Generic error");
    break;
  case f_alphagray:
    if (lua_gettop(L) - base != 1 || lua_type(L, base + 1) != LUA_TBOOLEAN ||
        lua_toboolean(L, base + 1) != (src != nullptr))
      fail(name, "expected a bare boolean");
    break;
  case f_expand:
    expect_status(L, name, base, src && dst, "Generic error");
    break;
  default:
    if (!src || w < 1 || h < 1 || !named)
      expect_status(L, name, base, false, "Invalid argument");
    else if (lua_gettop(L) - base == 2)
      expect_status(L, name, base, false, "Generic error");
    else
      expect_status(L, name, base, true, nullptr);
    break;
  }

  // Exactly the words meant to change did, to the values they should hold.
  for (auto& s : slots) {
    const int pos = s.index - base;
    for (size_t i = 0; i < s.count; ++i) {
      uint32_t want = s.before[i];
      if (pos == 1 && fn == f_opaque)
        want = opaque_word(want);
      else if (pos == 1 && fn == f_alphagray)
        want = gray_word(want);
      else if (pos == 4 && fn == f_expand && src) {
        const size_t row = i / (2 * size_t(w)), col = i % (2 * size_t(w));
        want = col < size_t(w) ? opaque_word(word_at(src, row * w + col))
                               : gray_word(word_at(src, row * w + col - w));
      }
      if (word_at(s.words, i) != want)
        fail(name, "wrong word in a buffer");
    }
  }
  lua_settop(L, base);
  for (void* b : blocks)
    std::free(b);
}

// Files that makepng wrote during one input.
void clear_work_dir() {
  DIR* d = opendir(work_dir);
  if (!d)
    return;
  const int fd = dirfd(d);
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      unlinkat(fd, e->d_name, 0);
  closedir(d);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The trace line goes to standard error only when asked for.
  setenv("VOSTEL_TRACE", "on", 1);
  home_dir = open(".", O_RDONLY | O_DIRECTORY);
  saved_stderr = dup(2);
  if (home_dir < 0 || saved_stderr < 0 || !mkdtemp(work_dir) ||
      pipe2(trace_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    std::perror("fuzz_lua: work folder");
    std::abort();
  }
  __sanitizer_set_report_fd(reinterpret_cast<void*>(intptr_t(saved_stderr)));
  std::atexit([] {
    clear_work_dir();
    rmdir(work_dir);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  lua_State* L = luaL_newstate();
  if (!L)
    return 0;
  lua_pushcfunction(L, luaopen_vostel);
  lua_call(L, 0, 0);
  for (int i = 0; i < max_calls && !in.empty(); ++i)
    one_call(L, in);
  lua_close(L);
  clear_work_dir();
  return 0;
}
