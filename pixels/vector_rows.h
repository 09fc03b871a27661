// The row loops of the vector paths, written once over an instruction set
// Isa that the including file defines; only path_sse2.cpp and path_avx2.cpp
// include this, each built with its own -m flag. Everything here, and the
// word helpers of words.h its scalar ends use, is in an unnamed namespace,
// so each of them gets its own internal copy (see words.h).
//
// Isa gives:
//   vec, words       the vector type and the 32-bit words it holds;
//   expand_unroll    vectors per step of expand's main loop;
//   load, store      at any address; stream needs vector alignment;
//   opaque, gray     members, so an Isa object holds their constants (it is
//                    made once per run and kept in registers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "pixels/kernels.h"
#include "pixels/words.h"

namespace {

template <class Isa> constexpr size_t vector_bytes = 4 * Isa::words;

template <class Isa> bool aligned(const void* p) {
  return (reinterpret_cast<uintptr_t>(p) & (vector_bytes<Isa> - 1)) == 0;
}

// Words up to the first vector boundary, at most n. That aligns the vector
// loop for any word-aligned buffer; loads and stores still take any
// address, since nothing stops a host handing over a buffer at an odd one.
template <class Isa> size_t head_of(const void* p, size_t n) {
  constexpr size_t b = vector_bytes<Isa>;
  const size_t h =
      ((b - (reinterpret_cast<uintptr_t>(p) & (b - 1))) & (b - 1)) / 4;
  return h < n ? h : n;
}

template <bool Gray> uint32_t word_of(uint32_t v) {
  return Gray ? gray_word(v) : opaque_word(v);
}

template <bool Gray, class Isa>
typename Isa::vec vec_of(const Isa& k, typename Isa::vec v) {
  if constexpr (Gray)
    return k.gray(v);
  else
    return k.opaque(v);
}

// One step of the in-place loop: all its loads, then all its stores.
template <bool Gray, class Isa, size_t... I>
void in_place_step(const Isa& k, uint32_t* p, std::index_sequence<I...>) {
  const typename Isa::vec v[] = {Isa::load(p + I * Isa::words)...};
  (Isa::store(p + I * Isa::words, vec_of<Gray>(k, v[I])), ...);
}

template <bool Gray, class Isa> void in_place_run(uint32_t* p, size_t n) {
  for (size_t h = head_of<Isa>(p, n); h; --h, --n, ++p)
    store_word(p, word_of<Gray>(load_word(p)));
  const Isa k;
  constexpr size_t w = Isa::words;
  constexpr size_t step = 4 * w;
  for (uint32_t* end = p + n / step * step; p != end; p += step)
    in_place_step<Gray>(k, p, std::make_index_sequence<4>());
  for (uint32_t* end = p + n % step / w * w; p != end; p += w)
    Isa::store(p, vec_of<Gray>(k, Isa::load(p)));
  for (uint32_t* end = p + n % w; p != end; ++p)
    store_word(p, word_of<Gray>(load_word(p)));
}

template <class Isa> void opaque_run(uint32_t* p, size_t n) {
  in_place_run<false, Isa>(p, n);
}

template <class Isa> void gray_run(uint32_t* p, size_t n) {
  in_place_run<true, Isa>(p, n);
}

// One vector of source from s to both halves; stores are unaligned unless
// Stream, which needs both halves on vector boundaries.
template <bool Stream, class Isa>
void expand_vec(const Isa& k, const uint32_t* s, uint32_t* l, uint32_t* r) {
  const typename Isa::vec v = Isa::load(s);
  if constexpr (Stream) {
    Isa::stream(l, k.opaque(v));
    Isa::stream(r, k.gray(v));
  } else {
    Isa::store(l, k.opaque(v));
    Isa::store(r, k.gray(v));
  }
}

template <bool Stream, class Isa, size_t... I>
void expand_step(const Isa& k, const uint32_t* s, uint32_t* l, uint32_t* r,
                 std::index_sequence<I...>) {
  constexpr size_t w = Isa::words;
  (expand_vec<Stream>(k, s + I * w, l + I * w, r + I * w), ...);
}

inline void expand_word(const uint32_t*& src, uint32_t*& left,
                        uint32_t*& right) {
  const uint32_t v = load_word(src++);
  store_word(left++, opaque_word(v));
  store_word(right++, gray_word(v));
}

template <bool Stream, class Isa>
void expand_body(const uint32_t* src, size_t n, uint32_t* left,
                 uint32_t* right) {
  const Isa k;
  constexpr size_t w = Isa::words;
  constexpr size_t step = Isa::expand_unroll * w;
  for (const uint32_t* end = src + n / step * step; src != end;
       src += step, left += step, right += step)
    expand_step<Stream>(k, src, left, right,
                        std::make_index_sequence<Isa::expand_unroll>());
  for (const uint32_t* end = src + n % step / w * w; src != end;
       src += w, left += w, right += w)
    expand_vec<Stream>(k, src, left, right);
  for (const uint32_t* end = src + n % w; src != end;)
    expand_word(src, left, right);
}

// Scalar words until the left half reaches a vector boundary.
template <class Isa>
size_t expand_head(const uint32_t*& src, size_t n, uint32_t*& left,
                   uint32_t*& right) {
  for (size_t h = head_of<Isa>(left, n); h; --h, --n)
    expand_word(src, left, right);
  return n;
}

template <class Isa>
void expand_run(const uint32_t* src, size_t n, uint32_t* left,
                uint32_t* right) {
  n = expand_head<Isa>(src, n, left, right);
  expand_body<false, Isa>(src, n, left, right);
}

template <class Isa>
void expand_stream_run(const uint32_t* src, size_t n, uint32_t* left,
                       uint32_t* right) {
  n = expand_head<Isa>(src, n, left, right);
  // Both halves are aligned when the width is a multiple of a vector's
  // words; otherwise this row is stored normally.
  if (aligned<Isa>(left) && aligned<Isa>(right))
    expand_body<true, Isa>(src, n, left, right);
  else
    expand_body<false, Isa>(src, n, left, right);
}

template <class Isa> void stream_fence() { Isa::fence(); }

// The table entry of a path; name and check are the including file's.
template <class Isa>
constexpr pixel_path path_of(const char* name, uint32_t needs) {
  return {name,
          needs,
          opaque_run<Isa>,
          gray_run<Isa>,
          expand_run<Isa>,
          expand_stream_run<Isa>,
          stream_fence<Isa>};
}

} // namespace
