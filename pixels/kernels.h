// The alpha-channel kernels. They take raw pointers and sizes and return a
// kernel code. Sizes of 0 or less make them do nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/features.h"
#include "pixels/words.h" // opaque_word and gray_word, what they make

// Kernel codes: negative is a failure.
enum : int {
  kernel_done = 1,
  kernel_no_buffer = -1, // a buffer it needs is missing; nothing was done
};

int opaque_pixels(uint32_t* pixels, int32_t width, int32_t height);
int alpha_to_gray(uint32_t* pixels, int32_t width, int32_t height);
int expand_alpha(const uint32_t* src, int32_t width, int32_t height,
                 uint32_t* dst);

// One implementation of the row loops. Every path gives the same words; the
// kernels take the last one in all_pixel_paths (pixels/paths.h) that the
// processor has.
struct pixel_path {
  const char* name;
  uint32_t needs; // cpu::feature bits the path runs on
  // In place over n words.
  void (*opaque_run)(uint32_t* p, size_t n);
  void (*gray_run)(uint32_t* p, size_t n);
  // n source words to n opaque words at left and n gray words at right.
  void (*expand_run)(const uint32_t* src, size_t n, uint32_t* left,
                     uint32_t* right);
  // The same with stores that bypass the cache, and the fence that orders
  // them before the kernel returns; both null on a path without them.
  void (*expand_stream_run)(const uint32_t* src, size_t n, uint32_t* left,
                            uint32_t* right);
  void (*stream_fence)();
};

// The path the kernels use on this processor.
const pixel_path& best_pixel_path();

// Destinations of expand of more bytes than this are written with streaming
// stores, which bypass the cache: they win once source and destination
// together no longer fit the last-level cache and lose on anything smaller.
// `tools/bench.sh --crossover` measures where they cross on a machine.
constexpr size_t expand_stream_bytes = size_t(24) << 20;

// The kernels on a given path, which the processor must have: the way
// tests and benchmarks run each one. expand streams its stores when its
// destination is larger than stream_above bytes (so tests can reach both).
int opaque_pixels_on(const pixel_path& path, uint32_t* pixels, int32_t width,
                     int32_t height);
int alpha_to_gray_on(const pixel_path& path, uint32_t* pixels, int32_t width,
                     int32_t height);
int expand_alpha_on(const pixel_path& path, const uint32_t* src, int32_t width,
                    int32_t height, uint32_t* dst,
                    size_t stream_above = expand_stream_bytes);
