#include "encoder/png_encoder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <libdeflate.h>
#include <sys/mman.h>
#include <zlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

namespace pngenc {
namespace {

// The caller's words, borrowed: rows packed, 4 x width bytes apart.
struct image {
  const uint8_t* pixels;
  int32_t width;
  int32_t height;
  const uint8_t* row(int32_t y) const {
    return pixels + size_t(y) * 4 * size_t(width);
  }
};

// libdeflate's levels. Continuous tone needs 6 to stay within 2% of zlib's
// level 6 in size (5 is 4% larger, 7 twice as slow); unfiltered flat
// content is far smaller than zlib's adaptive filtering gives already at 4,
// and faster there.
constexpr int deflate_level = 6;
constexpr int flat_level = 4;
constexpr int fast_level = 3;

uint32_t load_word(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// Every alpha 255: the image goes out as RGB. Stops at the first row with
// a lower one.
bool every_pixel_opaque(const image& im) {
  for (int32_t y = 0; y < im.height; ++y) {
    const uint8_t* row = im.row(y);
    uint32_t all = 0xFF000000u;
    for (int32_t x = 0; x < im.width; ++x)
      all &= load_word(row + 4 * size_t(x));
    if ((all & 0xFF000000u) != 0xFF000000u)
      return false;
  }
  return true;
}

// A row where half the pixels repeat their left neighbour: flat content
// (user interfaces, overlays on a transparent ground), which compresses
// best unfiltered, deflate finding the runs and repeats itself; filters pay
// off on continuous tone, where almost no pixel repeats. Decided per row,
// so a photograph inside an interface keeps its filters.
bool flat_row(const uint8_t* row, int32_t width) {
  const size_t n = size_t(width);
  uint64_t run = 0;
  size_t x = 1;
#if defined(__SSE2__)
  for (; x + 4 <= n; x += 4) {
    const __m128i w =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x));
    const __m128i left =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x - 4));
    // How many of the four compare equal: bits set in a 4-bit mask.
    const int m = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(w, left)));
    run += uint64_t(0x4332322132212110ull >> (4 * m) & 15);
  }
#endif
  for (; x < n; ++x)
    run += load_word(row + 4 * x) == load_word(row + 4 * x - 4);
  return 2 * run >= uint64_t(width);
}

// One row of words 0xAARRGGBB (bytes B, G, R, A) in PNG order.
void convert_rgba(const uint8_t* src, size_t width, uint8_t* out) {
  size_t x = 0;
#if defined(__SSE2__)
  const __m128i ag = _mm_set1_epi32(int(0xFF00FF00u));
  const __m128i lo = _mm_set1_epi32(0xFF);
  for (; x + 4 <= width; x += 4) {
    const __m128i w =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x));
    const __m128i v =
        _mm_or_si128(_mm_and_si128(w, ag),
                     _mm_or_si128(_mm_slli_epi32(_mm_and_si128(w, lo), 16),
                                  _mm_and_si128(_mm_srli_epi32(w, 16), lo)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), v);
  }
#endif
  for (; x < width; ++x) {
    out[4 * x] = src[4 * x + 2];
    out[4 * x + 1] = src[4 * x + 1];
    out[4 * x + 2] = src[4 * x];
    out[4 * x + 3] = src[4 * x + 3];
  }
}

void convert_rgb_portable(const uint8_t* src, size_t width, uint8_t* out) {
  for (size_t x = 0; x < width; ++x) {
    out[3 * x] = src[4 * x + 2];
    out[3 * x + 1] = src[4 * x + 1];
    out[3 * x + 2] = src[4 * x];
  }
}

#if defined(__x86_64__) || defined(__i386__)
// Four pixels to twelve bytes with one shuffle, where the processor has it.
__attribute__((target("ssse3"))) void
convert_rgb_ssse3(const uint8_t* src, size_t width, uint8_t* out) {
  const __m128i order =
      _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  size_t x = 0;
  // Each store writes 16 bytes of which 12 are kept: stop while the last
  // one stays inside the row.
  for (; x + 6 <= width; x += 4) {
    const __m128i w =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x),
                     _mm_shuffle_epi8(w, order));
  }
  convert_rgb_portable(src + 4 * x, width - x, out + 3 * x);
}
#endif

void convert_row(const uint8_t* src, size_t width, bool rgb, uint8_t* out) {
  if (!rgb) {
    convert_rgba(src, width, out);
    return;
  }
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("ssse3")) {
    convert_rgb_ssse3(src, width, out);
    return;
  }
#endif
  convert_rgb_portable(src, width, out);
}

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = int(a) + int(b) - int(c);
  const int pa = std::abs(p - int(a));
  const int pb = std::abs(p - int(b));
  const int pc = std::abs(p - int(c));
  if (pa <= pb && pa <= pc)
    return a;
  return pb <= pc ? b : c;
}

// The magnitude of a filtered byte taken as signed: the smaller the sum over
// a row, the better the row tends to compress.
uint32_t magnitude(uint8_t v) { return v < 128 ? v : 256u - v; }

// One row filtered: with K 0, the scores of filters 0 to 4 into score[];
// with K 1 to 4, filter K written to out (the choice made, the row is
// filtered again rather than keeping four candidates to copy from). bpp
// bytes per pixel, prior the row above (all zero for the first). Every
// output byte depends only on the unfiltered rows, so the bytes are
// independent and go 16 at a time where SSE2 is there.
template <int K>
void filter_row(const uint8_t* cur, const uint8_t* prior, size_t n, size_t bpp,
                uint8_t* out, uint32_t score[5]) {
  uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
  auto put = [&](size_t i, uint8_t v0, uint8_t v1, uint8_t v2, uint8_t v3,
                 uint8_t v4) {
    if constexpr (K == 0) {
      s0 += magnitude(v0);
      s1 += magnitude(v1);
      s2 += magnitude(v2);
      s3 += magnitude(v3);
      s4 += magnitude(v4);
    } else {
      const uint8_t v[5] = {v0, v1, v2, v3, v4};
      out[i] = v[K];
    }
  };
  for (size_t i = 0; i < bpp; ++i)
    put(i, cur[i], cur[i], uint8_t(cur[i] - prior[i]),
        uint8_t(cur[i] - (prior[i] >> 1)), uint8_t(cur[i] - prior[i]));
  size_t i = bpp;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  __m128i v0 = zero, v1 = zero, v2 = zero, v3 = zero, v4 = zero;
  auto sad = [&zero](__m128i v) {
    // min(v, -v) per byte is the magnitude; psadbw sums them.
    return _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero);
  };
  auto paeth16 = [](__m128i a, __m128i b, __m128i c) {
    // In 16-bit lanes: pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|.
    const __m128i bc = _mm_sub_epi16(b, c);
    const __m128i ac = _mm_sub_epi16(a, c);
    auto abs16 = [](__m128i v) {
      const __m128i m = _mm_srai_epi16(v, 15);
      return _mm_sub_epi16(_mm_xor_si128(v, m), m);
    };
    const __m128i pa = abs16(bc);
    const __m128i pb = abs16(ac);
    const __m128i pc = abs16(_mm_add_epi16(ac, bc));
    // a where pa <= pb and pa <= pc, else b where pb <= pc, else c.
    const __m128i not_a =
        _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i not_b = _mm_cmpgt_epi16(pb, pc);
    const __m128i bc_pick =
        _mm_or_si128(_mm_andnot_si128(not_b, b), _mm_and_si128(not_b, c));
    return _mm_or_si128(_mm_andnot_si128(not_a, a),
                        _mm_and_si128(not_a, bc_pick));
  };
  for (; i + 16 <= n; i += 16) {
    auto load = [](const uint8_t* p) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    const __m128i x = load(cur + i);
    const __m128i a = load(cur + i - bpp);
    const __m128i b = load(prior + i);
    const __m128i c = load(prior + i - bpp);
    auto average = [&] {
      // pavgb rounds up; the filter wants the floor.
      const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b),
                                       _mm_and_si128(_mm_xor_si128(a, b), one));
      return _mm_sub_epi8(x, avg);
    };
    auto pth = [&] {
      const __m128i lo =
          paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                  _mm_unpacklo_epi8(c, zero));
      const __m128i hi =
          paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                  _mm_unpackhi_epi8(c, zero));
      return _mm_sub_epi8(x, _mm_packus_epi16(lo, hi));
    };
    if constexpr (K == 0) {
      v0 = _mm_add_epi64(v0, sad(x));
      v1 = _mm_add_epi64(v1, sad(_mm_sub_epi8(x, a)));
      v2 = _mm_add_epi64(v2, sad(_mm_sub_epi8(x, b)));
      v3 = _mm_add_epi64(v3, sad(average()));
      v4 = _mm_add_epi64(v4, sad(pth()));
    } else {
      const __m128i v = K == 1   ? _mm_sub_epi8(x, a)
                        : K == 2 ? _mm_sub_epi8(x, b)
                        : K == 3 ? average()
                                 : pth();
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    }
  }
  auto total = [](__m128i v) {
    return uint32_t(_mm_cvtsi128_si32(v)) +
           uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
  };
  s0 += total(v0);
  s1 += total(v1);
  s2 += total(v2);
  s3 += total(v3);
  s4 += total(v4);
#endif
  for (; i < n; ++i) {
    const uint8_t a = cur[i - bpp], b = prior[i], c = prior[i - bpp];
    put(i, cur[i], uint8_t(cur[i] - a), uint8_t(cur[i] - b),
        uint8_t(cur[i] - ((unsigned(a) + b) >> 1)),
        uint8_t(cur[i] - paeth(a, b, c)));
  }
  if constexpr (K == 0) {
    score[0] = s0;
    score[1] = s1;
    score[2] = s2;
    score[3] = s3;
    score[4] = s4;
  }
}

void apply_filter(int k, const uint8_t* cur, const uint8_t* prior, size_t n,
                  size_t bpp, uint8_t* out) {
  switch (k) {
  case 1:
    filter_row<1>(cur, prior, n, bpp, out, nullptr);
    break;
  case 2:
    filter_row<2>(cur, prior, n, bpp, out, nullptr);
    break;
  case 3:
    filter_row<3>(cur, prior, n, bpp, out, nullptr);
    break;
  case 4:
    filter_row<4>(cur, prior, n, bpp, out, nullptr);
    break;
  default:
    std::memcpy(out, cur, n);
  }
}

// The filtered image: mapped with its pages present, which costs a fraction
// of faulting them in one by one as the rows are written.
struct big_buffer {
  uint8_t* data = nullptr;
  size_t size = 0;
  bool mapped = false;

  bool allocate(size_t n) {
    size = n;
#if defined(MAP_POPULATE)
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p != MAP_FAILED) {
      data = static_cast<uint8_t*>(p);
      mapped = true;
      return true;
    }
#endif
    data = static_cast<uint8_t*>(std::malloc(n));
    return data != nullptr;
  }
  ~big_buffer() {
    if (mapped)
      munmap(data, size);
    else
      std::free(data);
  }
};

bool mul_size(size_t a, size_t b, size_t* r) {
  return !__builtin_mul_overflow(a, b, r);
}

// The level for continuous tone, from samples spread over the image: none
// (stored blocks) when they shrink by less than 3% at level 3, since a copy
// is as small within 3% and far faster than a search (noise: 0.4x of
// libpng's time through deflate, 0.08x stored); 3 when that is within 3%
// of level 6's size, which happens with fine grain drawn per channel
// (there level 3 took a third of level 6's time for 1.4% to 2.5% more, and
// was still smaller than zlib's level 6); else 6.
constexpr size_t sample_bytes = size_t(32) * 1024;
constexpr int sample_count = 4;

int tone_level(const uint8_t* data, size_t n) {
  if (n < size_t(sample_count) * sample_bytes * 8)
    return deflate_level;
  libdeflate_compressor* fast = libdeflate_alloc_compressor(fast_level);
  libdeflate_compressor* full = libdeflate_alloc_compressor(deflate_level);
  uint8_t out[sample_bytes + 1024];
  size_t in = 0, packed_fast = 0, packed_full = 0;
  for (int i = 0; fast && full && i < sample_count; ++i) {
    const size_t at = (n - sample_bytes) / (sample_count - 1) * size_t(i);
    size_t got = libdeflate_deflate_compress(fast, data + at, sample_bytes, out,
                                             sizeof out);
    packed_fast += got ? got : sample_bytes;
    got = libdeflate_deflate_compress(full, data + at, sample_bytes, out,
                                      sizeof out);
    packed_full += got ? got : sample_bytes;
    in += sample_bytes;
  }
  int level = deflate_level;
  if (fast && full) {
    if (packed_fast * 100 >= in * 97)
      level = 0;
    else if (packed_fast * 100 <= packed_full * 103)
      level = fast_level;
  }
  if (fast)
    libdeflate_free_compressor(fast);
  if (full)
    libdeflate_free_compressor(full);
  return level;
}

// Continuous tone at level 6 takes about a third of libpng's time in
// deflate alone. Its first tenth goes through level 4 instead, which takes
// 0.4x of level 6's time there for 4% more bytes on that part: 5% less time
// in all for 0.4% more bytes (levels 1 to 3 and 5 save less time per byte
// given up; which tenth makes no difference). The two deflate streams are
// joined into one: the first one's final block made non-final, then an
// empty stored block to reach a byte boundary. Finding that final block
// takes a walk over the first stream's blocks with zlib's inflate, under 1%
// of the whole.
constexpr int lead_level = 4;
constexpr size_t lead_tenths = 1;
constexpr size_t join_least = 4096;

// Where the final block of a raw deflate stream starts and where the stream
// ends, in bits from its start; false unless it is one whole stream that
// inflates to exactly `expect` bytes. The output is thrown away.
bool find_final_block(const uint8_t* in, size_t n, size_t expect,
                      uint64_t* header, uint64_t* end) {
  if (n > UINT32_MAX || n == 0)
    return false;
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK)
    return false;
  uint8_t sink[16384];
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = uInt(n);
  uint64_t at = 0, last = 0, taken = 0, out = 0;
  int rc;
  do {
    zs.next_out = sink;
    zs.avail_out = sizeof sink;
    rc = inflate(&zs, Z_BLOCK);
    taken = n - zs.avail_in;
    out += sizeof sink - zs.avail_out;
    // 128 in data_type: stopped right after a block, the next header (or,
    // after the final block, the padding) still to come; the low 3 bits:
    // how many bits of the last byte taken are unread. 64: the block just
    // ended was the final one.
    if (rc == Z_OK && (zs.data_type & 128)) {
      const uint64_t bit = taken * 8 - uint64_t(zs.data_type & 7);
      if (zs.data_type & 64)
        last = bit;
      else
        at = bit;
    }
  } while (rc == Z_OK);
  const bool whole =
      rc == Z_STREAM_END && zs.avail_in == 0 && out == expect && last > at;
  *header = at;
  *end = last;
  inflateEnd(&zs);
  return whole && (in[at / 8] >> (at % 8) & 1);
}

// One zlib stream of data[0, n) at `level`; with `split`, its first part at
// lead_level joined to the rest. 0 when it does not fit in `cap`.
size_t compress_joined(libdeflate_compressor* lead, libdeflate_compressor* rest,
                       const uint8_t* data, size_t n, uint8_t* out,
                       size_t cap) {
  const size_t cut = n / 10 * lead_tenths;
  if (cap < 2 + 5 + 4)
    return 0;
  out[0] = 0x78; // deflate, 32 KiB window
  out[1] = 0x9C; // default level; the header is a multiple of 31
  size_t at = 2;
  const size_t a =
      libdeflate_deflate_compress(lead, data, cut, out + at, cap - at - 9);
  uint64_t header, end;
  if (!a || !find_final_block(out + at, a, cut, &header, &end))
    return 0;
  uint8_t* s = out + at;
  s[header / 8] &= uint8_t(~(1u << (header % 8)));
  // A stored block of no bytes: three zero header bits from `end` (the
  // rest of that byte is padding), then LEN 0 and NLEN 0xFFFF.
  s[end / 8] &= uint8_t((1u << (end % 8)) - 1);
  const size_t bytes = size_t((end + 3 + 7) / 8);
  for (size_t i = size_t(end / 8) + 1; i < bytes; ++i)
    s[i] = 0;
  at += bytes;
  if (cap - at < 4 + 4)
    return 0;
  const uint8_t len_nlen[4] = {0x00, 0x00, 0xFF, 0xFF};
  for (const uint8_t v : len_nlen)
    out[at++] = v;
  const size_t b = libdeflate_deflate_compress(rest, data + cut, n - cut,
                                               out + at, cap - at - 4);
  if (!b)
    return 0;
  at += b;
  const uint32_t adler = libdeflate_adler32(1, data, n);
  for (int i = 0; i < 4; ++i)
    out[at++] = uint8_t(adler >> (24 - 8 * i));
  return at;
}

// The zlib stream, in memory from malloc.
struct zlib_stream {
  uint8_t* data = nullptr;
  size_t size = 0;
  ~zlib_stream() { std::free(data); }
};

result compress(const uint8_t* data, size_t n, int level, bool split,
                zlib_stream* png) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  libdeflate_compressor* lead =
      split ? libdeflate_alloc_compressor(lead_level) : nullptr;
  result s = result::no_memory;
  size_t bound = 0;
  if (compressor) {
    bound = libdeflate_zlib_compress_bound(compressor, n);
    if (lead) {
      const size_t cut = n / 10 * lead_tenths;
      const size_t joined =
          2 + libdeflate_deflate_compress_bound(lead, cut) + 5 +
          libdeflate_deflate_compress_bound(compressor, n - cut) + 4;
      bound = joined > bound ? joined : bound;
    }
    // Pages of the output buffer that compression never reaches are never
    // touched, so the bound costs no memory.
    png->data = static_cast<uint8_t*>(std::malloc(bound));
  }
  if (png->data) {
    png->size =
        lead ? compress_joined(lead, compressor, data, n, png->data, bound) : 0;
    // Unjoined when the join cannot be made (zlib out of memory).
    if (!png->size)
      png->size =
          libdeflate_zlib_compress(compressor, data, n, png->data, bound);
    // Within the bound the compressor cannot fail.
    s = png->size > 0 ? result::written : result::no_memory;
  }
  if (lead)
    libdeflate_free_compressor(lead);
  if (compressor)
    libdeflate_free_compressor(compressor);
  return s;
}

void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// One chunk: length, type, data, CRC of type and data.
bool put_chunk(const sink& out, const char* type, const uint8_t* data,
               size_t n) {
  uint8_t head[8];
  put32(head, uint32_t(n));
  std::memcpy(head + 4, type, 4);
  uint32_t crc = libdeflate_crc32(0, head + 4, 4);
  // libdeflate gives 0 for a null buffer, whatever the CRC so far.
  if (n > 0)
    crc = libdeflate_crc32(crc, data, n);
  uint8_t tail[4];
  put32(tail, crc);
  return out.write(out.context, head, 8) &&
         (n == 0 || out.write(out.context, data, n)) &&
         out.write(out.context, tail, 4);
}

bool put_file(const sink& out, int32_t width, int32_t height, bool rgb,
              const zlib_stream& z) {
  static const uint8_t signature[8] = {0x89, 'P',  'N',  'G',
                                       '\r', '\n', 0x1A, '\n'};
  uint8_t ihdr[13];
  put32(ihdr, uint32_t(width));
  put32(ihdr + 4, uint32_t(height));
  ihdr[8] = 8;           // bits per channel
  ihdr[9] = rgb ? 2 : 6; // RGB or RGBA
  ihdr[10] = 0;          // deflate
  ihdr[11] = 0;          // adaptive filtering
  ihdr[12] = 0;          // not interlaced
  if (!out.write(out.context, signature, 8) ||
      !put_chunk(out, "IHDR", ihdr, 13))
    return false;
  // Chunks hold at most 2^31 - 1 bytes; the stream is split well below.
  const size_t most = size_t(1) << 30;
  for (size_t at = 0; at < z.size; at += most) {
    const size_t n = z.size - at < most ? z.size - at : most;
    if (!put_chunk(out, "IDAT", z.data + at, n))
      return false;
  }
  return put_chunk(out, "IEND", nullptr, 0);
}

} // namespace

result encode_at_level(const uint32_t* pixels, int32_t width, int32_t height,
                       const sink& out, int level) {
  // A row of 4 x width bytes must fit in 32 bits.
  if (!pixels || width < 1 || height < 1 || width > INT32_MAX / 4)
    return result::bad_image;
  const image im{reinterpret_cast<const uint8_t*>(pixels), width, height};
  const bool opaque = every_pixel_opaque(im);
  const size_t bpp = opaque ? 3 : 4;
  const size_t row = bpp * size_t(width);
  size_t total;
  if (!mul_size(row + 1, size_t(height), &total))
    return result::no_memory;

  // Row scratch: the current and prior converted rows.
  uint8_t* scratch = static_cast<uint8_t*>(std::calloc(2, row));
  big_buffer filtered_buffer;
  uint8_t* filtered =
      filtered_buffer.allocate(total) ? filtered_buffer.data : nullptr;
  if (!filtered || !scratch) {
    std::free(scratch);
    return result::no_memory;
  }
  uint8_t* dst = filtered;
  uint8_t* cur = scratch;
  uint8_t* prior = scratch + row;
  int32_t flat_rows = 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* src = im.row(y);
    convert_row(src, size_t(width), opaque, cur);
    int best = 0;
    if (flat_row(src, width)) {
      ++flat_rows;
    } else {
      uint32_t scores[5];
      filter_row<0>(cur, prior, row, bpp, nullptr, scores);
      for (int k = 1; k < 5; ++k)
        if (scores[k] < scores[best])
          best = k;
    }
    *dst++ = uint8_t(best);
    apply_filter(best, cur, prior, row, bpp, dst);
    dst += row;
    uint8_t* swap = prior;
    prior = cur;
    cur = swap;
  }
  std::free(scratch);
  const bool flat = 2 * int64_t(flat_rows) >= int64_t(height);

  const bool automatic = level < 0;
  if (automatic)
    level = flat ? flat_level : tone_level(filtered, total);
  // Small images are not worth a join.
  const bool split =
      automatic && level == deflate_level && total / 10 >= join_least;
  zlib_stream z;
  const result r = compress(filtered, total, level, split, &z);
  if (r != result::written)
    return r;
  return put_file(out, width, height, opaque, z) ? result::written
                                                 : result::sink_failed;
}

result encode(const uint32_t* pixels, int32_t width, int32_t height,
              const sink& out) {
  return encode_at_level(pixels, width, height, out, -1);
}

} // namespace pngenc
