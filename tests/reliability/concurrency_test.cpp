// Separate interpreters on separate threads call the module at once: 8
// threads, each with its own lua_State, each running the transforms on 200
// distinct frames and exporting them. Every word is checked against values
// computed here, and every file is decoded with libpng and compared pixel
// for pixel. Built with ThreadSanitizer in CI (VOSTEL_SANITIZE=thread).
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/png_check.h"
#include "tests/random_words.h"
#include <lua.hpp>

// Runs one worker per thread, each opening its own lua_State, so the threads share nothing of Lua
// and meet only in the module's code and in the atomic counters here. For each frame a worker
// builds pixels, runs the three transforms through call, compares the results with opaque_of and
// gray_of, and passes the buffers to export_frame, which has check_file read the files back.
// Failures go through fail, which feeds both a global count and a per-thread one that decides
// whether the frame counts as good. main joins all workers before it reads the totals and removes
// the folder.
extern "C" int luaopen_vostel(lua_State* L);

namespace {

constexpr int thread_count = 8;
constexpr int frames_per_thread = 200;

std::atomic<long> checked_words{0};
std::atomic<long> transforms{0};
std::atomic<long> exports{0};
std::atomic<int> failures{0};
std::atomic<int> good_frames{0};
// Needs no atomic: each worker resets and reads its own copy, so one thread's failure cannot spoil
// another's frame.
thread_local int frame_failures = 0;

void fail(int thread, int frame, const char* what) {
  ++failures;
  ++frame_failures;
  std::printf("FAIL thread %d frame %d: %s\n", thread, frame, what);
}

uint32_t opaque_of(uint32_t p) { return p | 0xFF000000u; }
// The alpha byte is copied into all three colour bytes: 0x80112233 gives 0x80 * 0x010101 =
// 0x808080, then 0xFF808080.
uint32_t gray_of(uint32_t p) { return 0xFF000000u | (p >> 24) * 0x010101u; }

// Calls vostel.<fn>(buf, w, h [, extra]) and returns whether it gave true
// alone.
bool call(lua_State* L, const char* fn, void* buf, int w, int h,
          void* dst = nullptr, const char* name = nullptr) {
  lua_getglobal(L, "vostel");
  lua_getfield(L, -1, fn);
  lua_remove(L, -2);
  lua_pushlightuserdata(L, buf);
  lua_pushinteger(L, w);
  lua_pushinteger(L, h);
  int nargs = 3;
  if (dst) {
    lua_pushlightuserdata(L, dst);
    ++nargs;
  } else if (name) {
    lua_pushstring(L, name);
    ++nargs;
  }
  // The stack height before the function was pushed; both exits restore it, so repeated calls do
  // not grow the stack.
  const int top = lua_gettop(L) - nargs - 1;
  if (lua_pcall(L, nargs, LUA_MULTRET, 0) != 0) {
    lua_settop(L, top);
    return false;
  }
  // LUA_MULTRET keeps every result, so an extra value such as an error message makes this false.
  const bool ok = lua_gettop(L) == top + 1 && lua_toboolean(L, -1);
  lua_settop(L, top);
  return ok;
}

void check_file(int t, int f, const std::string& path,
                const std::vector<uint32_t>& want, int w, int h) {
  const check::image got = check::read_png(path);
  if (!got.ok)
    return fail(t, f, "libpng cannot read the file");
  if (got.width != uint32_t(w) || got.height != uint32_t(h))
    return fail(t, f, "file has other dimensions");
  if (got.words != want)
    return fail(t, f, "file pixels differ");
  checked_words += static_cast<long>(want.size());
}

// The frame and its expanded form, each to a file of its own.
void export_frame(lua_State* L, int t, int f, const std::string& dir,
                  const std::vector<uint32_t>& src, std::vector<uint32_t>& keep,
                  std::vector<uint32_t>& wide,
                  const std::vector<uint32_t>& want_wide, int w, int h) {
  const std::string stem =
      dir + "/t" + std::to_string(t) + "_" + std::to_string(f);
  if (!call(L, "makepng", keep.data(), w, h, nullptr,
            (stem + "_src.png").c_str()))
    fail(t, f, "makepng of the frame failed");
  if (!call(L, "makepng", wide.data(), 2 * w, h, nullptr,
            (stem + "_wide.png").c_str()))
    fail(t, f, "makepng of the expanded frame failed");
  exports += 2;
  check_file(t, f, stem + "_src.png", src, w, h);
  check_file(t, f, stem + "_wide.png", want_wide, 2 * w, h);
  // Both names must go, since main's rmdir removes only an empty folder.
  std::remove((stem + "_src.png").c_str());
  std::remove((stem + "_wide.png").c_str());
}

void worker(int t, const std::string& dir) {
  lua_State* L = luaL_newstate();
  if (!L)
    return fail(t, -1, "no lua_State");
  lua_pushcfunction(L, luaopen_vostel);
  lua_call(L, 0, 0);
  lua_getglobal(L, "vostel");
  lua_getfield(L, -1, "makepng");
  // Without a makepng function the worker still checks the transforms and skips the exports.
  const bool can_export = lua_isfunction(L, -1);
  lua_pop(L, 2);

  for (int f = 0; f < frames_per_thread; ++f) {
    frame_failures = 0;
    // Distinct sizes and contents for every frame of every thread.
    const int w = 1 + (t * 37 + f * 13) % 61;
    const int h = 1 + (t * 11 + f * 7) % 23;
    const size_t n = size_t(w) * size_t(h);
    // The seed is unique per frame because f stays below 100000.
    const auto src = random_words(n, uint32_t(t * 100000 + f));
    // src is never handed to the module, so it stays the reference; keep is the copy that expand
    // reads and that is later compared with it.
    auto opaque = src, gray = src, keep = src;
    std::vector<uint32_t> wide(2 * n, 0);

    if (!call(L, "opaque", opaque.data(), w, h))
      fail(t, f, "opaque failed");
    if (!call(L, "alphagray", gray.data(), w, h))
      fail(t, f, "alphagray failed");
    if (!call(L, "expand", keep.data(), w, h, wide.data()))
      fail(t, f, "expand failed");
    transforms += 3;

    std::vector<uint32_t> want_wide(2 * n);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        const size_t i = size_t(r) * w + c;
        if (opaque[i] != opaque_of(src[i]) || gray[i] != gray_of(src[i]))
          fail(t, f, "in-place transform gave a wrong word");
        // An expanded row is 2 * w words, opaque half first, then gray. With w = 3, r = 1, c = 2,
        // source word 5 lands at 8 and 11.
        want_wide[size_t(r) * 2 * w + c] = opaque_of(src[i]);
        want_wide[size_t(r) * 2 * w + w + c] = gray_of(src[i]);
      }
    if (wide != want_wide)
      fail(t, f, "expand gave a wrong word");
    if (keep != src)
      fail(t, f, "expand changed its source");
    // n opaque words, n gray ones and 2 * n expanded ones.
    checked_words += static_cast<long>(4 * n);

    if (can_export)
      export_frame(L, t, f, dir, src, keep, wide, want_wide, w, h);
    if (frame_failures == 0)
      ++good_frames;
  }
  lua_close(L);
}

} // namespace

int main() {
  char dir[] = "/tmp/vostel-threads-XXXXXX";
  if (!mkdtemp(dir)) {
    std::perror("mkdtemp");
    return 1;
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t)
    threads.emplace_back(worker, t, std::string(dir));
  for (auto& th : threads)
    th.join();
  rmdir(dir);

  std::printf("%d threads x %d frames: %ld transforms, %ld exports, %ld "
              "words checked\n",
              thread_count, frames_per_thread, transforms.load(),
              exports.load(), checked_words.load());
  // A frame passes when every check on it held.
  const int passed = good_frames.load();
  // Counted from the frames that should have run, so a worker that stops for lack of a lua_State
  // adds 200 failures here.
  const int failed = thread_count * frames_per_thread - passed;
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed || failures.load() ? 1 : 0;
}
