#include "encoder/png_encoder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <libdeflate.h>
#include <zlib.h>

#include "encoder/rows.h"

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

// The filtered image, from malloc. Pre-faulting its pages (MAP_POPULATE)
// was measured and lost time: the rows are written in order once, and the
// kernel's zeroing of each page is paid either way.
struct big_buffer {
  uint8_t* data = nullptr;
  bool allocate(size_t n) {
    data = static_cast<uint8_t*>(std::malloc(n));
    return data != nullptr;
  }
  ~big_buffer() { std::free(data); }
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

// Portable first, then in rising order of preference.
const row_path* const all_paths[] = {
    &portable_rows,
#if defined(VOSTEL_ENCODER_SSE2)
    &sse2_rows,
#endif
#if defined(VOSTEL_ENCODER_SSSE3)
    &ssse3_rows,
#endif
};
constexpr size_t path_total = sizeof all_paths / sizeof all_paths[0];

// Chosen on every call rather than cached: the encoder keeps no state.
const row_path& best_path() {
  for (size_t i = path_total; i-- > 1;)
    if (all_paths[i]->supported())
      return *all_paths[i];
  return portable_rows;
}

result encode_on(const row_path& rows, const uint32_t* pixels, int32_t width,
                 int32_t height, const sink& out, int level) {
  // A row of 4 x width bytes must fit in 32 bits.
  if (!pixels || width < 1 || height < 1 || width > INT32_MAX / 4)
    return result::bad_image;
  const image im{reinterpret_cast<const uint8_t*>(pixels), width, height};
  const size_t n = size_t(width);
  bool opaque = true;
  for (int32_t y = 0; y < height && opaque; ++y)
    opaque = rows.all_opaque(im.row(y), n);
  const size_t bpp = opaque ? 3 : 4;
  const size_t row = bpp * n;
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
    if (opaque)
      rows.to_rgb(src, n, cur);
    else
      rows.to_rgba(src, n, cur);
    int best = 0;
    if (2 * rows.repeats(src, n) >= n) {
      ++flat_rows;
    } else {
      uint32_t scores[5];
      rows.score(cur, prior, row, bpp, scores);
      for (int k = 1; k < 5; ++k)
        if (scores[k] < scores[best])
          best = k;
    }
    *dst++ = uint8_t(best);
    rows.filter(best, cur, prior, row, bpp, dst);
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

} // namespace

bool cpu_has_sse2() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2");
#else
  return false;
#endif
}

bool cpu_has_ssse3() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
#else
  return false;
#endif
}

size_t path_count() { return path_total; }

const char* path_name(size_t i) {
  return i < path_total ? all_paths[i]->name : nullptr;
}

bool path_supported(size_t i) {
  return i < path_total && all_paths[i]->supported();
}

result encode_on_path(size_t path, const uint32_t* pixels, int32_t width,
                      int32_t height, const sink& out, int level) {
  if (!path_supported(path))
    return result::bad_image;
  return encode_on(*all_paths[path], pixels, width, height, out, level);
}

result encode_at_level(const uint32_t* pixels, int32_t width, int32_t height,
                       const sink& out, int level) {
  return encode_on(best_path(), pixels, width, height, out, level);
}

result encode(const uint32_t* pixels, int32_t width, int32_t height,
              const sink& out) {
  return encode_on(best_path(), pixels, width, height, out, -1);
}

} // namespace pngenc
