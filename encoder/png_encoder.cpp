#include "encoder/png_encoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "encoder/deflate.h"
#include "encoder/paths.h"

namespace pngenc {

const path* const paths[] = {
    &portable_path,
#if defined(VOSTEL_HAVE_SSE2)
    &sse2_path,
#endif
#if defined(VOSTEL_HAVE_SSSE3)
    &ssse3_path,
#endif
#if defined(VOSTEL_HAVE_SSSE3) && defined(VOSTEL_HAVE_PCLMUL)
    &pclmul_path,
#endif
#if defined(VOSTEL_HAVE_SSSE3) && defined(VOSTEL_HAVE_PCLMUL) &&               \
    defined(VOSTEL_HAVE_AVX2)
    &avx2_path,
#endif
};
const size_t path_total = sizeof paths / sizeof paths[0];

// Chosen on every call rather than cached: the encoder keeps no state.
const path& best_path() {
  for (size_t i = path_total; i-- > 1;)
    if (cpu::has(paths[i]->needs))
      return *paths[i];
  return portable_path;
}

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

void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// One chunk: length, type, data, CRC of type and data.
bool put_chunk(const sink& out, checksum crc32, const char* type,
               const uint8_t* data, size_t n) {
  uint8_t head[8];
  put32(head, uint32_t(n));
  std::memcpy(head + 4, type, 4);
  uint8_t tail[4];
  put32(tail, crc32(crc32(0, head + 4, 4), data, n));
  return out.write(out.context, head, 8) &&
         (n == 0 || out.write(out.context, data, n)) &&
         out.write(out.context, tail, 4);
}

// The compressor's output, each piece one IDAT chunk.
struct idat_sink {
  const sink* out;
  checksum crc32;
};

bool put_idat(void* context, const void* data, size_t n) {
  const auto* s = static_cast<const idat_sink*>(context);
  return put_chunk(*s->out, s->crc32, "IDAT", static_cast<const uint8_t*>(data),
                   n);
}

bool put_header(const sink& out, checksum crc32, const image& im, bool rgb) {
  static const uint8_t signature[8] = {0x89, 'P',  'N',  'G',
                                       '\r', '\n', 0x1A, '\n'};
  uint8_t ihdr[13];
  put32(ihdr, uint32_t(im.width));
  put32(ihdr + 4, uint32_t(im.height));
  ihdr[8] = 8;           // bits per channel
  ihdr[9] = rgb ? 2 : 6; // RGB or RGBA
  ihdr[10] = 0;          // deflate
  ihdr[11] = 0;          // adaptive filtering
  ihdr[12] = 0;          // not interlaced
  return out.write(out.context, signature, 8) &&
         put_chunk(out, crc32, "IHDR", ihdr, 13);
}

bool all_opaque(const path& with, const image& im) {
  for (int32_t y = 0; y < im.height; ++y)
    if (!with.all_opaque(im.row(y), size_t(im.width)))
      return false;
  return true;
}

// A row of an opaque image where 9 in 10 pixels repeat their left
// neighbour (interfaces, text) goes unfiltered, and a row of an image with
// alpha where 99 in 100 do (a transparent ground): the compressor finds
// the runs, and the row above when it repeats, in the bytes as they are,
// where filters would scatter the sharp edges between the runs into more
// distinct bytes.
bool is_flat(size_t repeats, size_t n, bool opaque) {
  return opaque ? 10 * uint64_t(repeats) >= 9 * uint64_t(n)
                : 100 * uint64_t(repeats) >= 99 * uint64_t(n);
}

// So does a row drawn in few colours with sharp edges (tiled maps, sprites,
// cards, widgets, text): its bytes as they are repeat at the distances of
// tiles and glyphs, which the compressor finds, and each literal is one of
// a small alphabet, while a filter's output repeats less and spreads over
// more values. Sharp: the best filter leaves at least sharp_residue of
// magnitude per pixel that differs from its left neighbour; below that the
// colours change in small steps (gradients, shadows, dither), which filters
// flatten. Few: at most palette_limit colours. Rows where under 1 in
// run_share pixels repeats its left neighbour (noise, photographs) are not
// counted: none of them has few colours.
constexpr uint32_t sharp_residue = 32;
constexpr size_t palette_limit = 256;
constexpr size_t run_share = 8;
constexpr int colour_bits = 12;

// Whether the n words hold at most palette_limit colours, counted as the
// distinct values of a hash of colour_bits bits: a collision can only hide
// a colour, so a row near the limit may count as few. Every word is hashed,
// repeats too, and the count tested once a block: no branch depends on the
// pixels, which in the rows that get here change from one to the next about
// as often as not. `seen` has 2^colour_bits bytes.
bool few_colours(const uint8_t* words, size_t n, uint8_t* seen) {
  constexpr size_t block = 64;
  std::memset(seen, 0, size_t(1) << colour_bits);
  size_t count = 0;
  for (size_t x = 0; x < n;) {
    for (const size_t end = n - x < block ? n : x + block; x < end; ++x) {
      uint32_t w;
      std::memcpy(&w, words + 4 * x, 4);
      const uint32_t h = (w * 0x9E3779B1u) >> (32 - colour_bits);
      count += seen[h] ^ 1u;
      seen[h] = 1;
    }
    if (count > palette_limit)
      return false;
  }
  return true;
}

// While the compressor stores (noise) only the first sample_bytes of every
// sample_every are scored: any filter then does, and the choice is still
// good enough for the compressor to see where the data begin to compress.
// A sample's first pixel is scored without its left neighbour; the rest are
// a whole number of vectors.
constexpr size_t sample_bytes = 1024;
constexpr size_t sample_every = 4096;

void score_sampled(const path& with, const uint8_t* cur, const uint8_t* prior,
                   size_t n, size_t bpp, uint32_t scores[5]) {
  for (int k = 0; k < 5; ++k)
    scores[k] = 0;
  for (size_t at = 0; at < n; at += sample_every) {
    uint32_t part[5];
    with.score(cur + at, prior + at, std::min(sample_bytes + bpp, n - at), bpp,
               part);
    for (int k = 0; k < 5; ++k)
      scores[k] += part[k];
  }
}

// Other rows get the filter whose output has the smallest sum of magnitudes
// (libpng's heuristic). The few-colours rule needs the whole row's scores:
// while the compressor stores it waits.
int choose_filter(const path& with, const uint8_t* words, const uint8_t* cur,
                  const uint8_t* prior, size_t n, size_t bpp, uint8_t* seen,
                  bool storing) {
  const size_t repeats = with.repeats(words, n);
  if (is_flat(repeats, n, bpp == 3))
    return 0;
  uint32_t scores[5];
  if (storing)
    score_sampled(with, cur, prior, bpp * n, bpp, scores);
  else
    with.score(cur, prior, bpp * n, bpp, scores);
  int best = 0;
  for (int k = 1; k < 5; ++k)
    if (scores[k] < scores[best])
      best = k;
  if (best != 0 && !storing && run_share * repeats >= n &&
      scores[best] >= uint64_t(sharp_residue) * (n - repeats) &&
      few_colours(words, n, seen))
    return 0;
  return best;
}

// The rows' working memory: the current and prior rows in PNG order, the
// filtered row with its filter byte, and the table of few_colours.
struct row_buffers {
  uint8_t* memory = nullptr;
  uint8_t *cur = nullptr, *prior = nullptr, *filtered = nullptr,
          *seen = nullptr;
  ~row_buffers() { std::free(memory); }
  result allocate(size_t row) {
    size_t total;
    if (__builtin_mul_overflow(row + 1, size_t(3), &total) ||
        __builtin_add_overflow(total, size_t(1) << colour_bits, &total))
      return result::too_large;
    memory = static_cast<uint8_t*>(std::calloc(total, 1));
    if (!memory)
      return result::no_memory;
    cur = memory;
    prior = memory + row;
    filtered = memory + 2 * row;
    seen = memory + 3 * (row + 1);
    return result::written;
  }
};

// Every row converted, filtered and compressed; false when the sink
// refused.
bool put_rows(const path& with, const image& im, bool rgb, row_buffers& rows,
              deflater& z) {
  const size_t n = size_t(im.width), bpp = rgb ? 3 : 4, row = bpp * n;
  for (int32_t y = 0; y < im.height; ++y) {
    const uint8_t* words = im.row(y);
    if (rgb)
      with.to_rgb(words, n, rows.cur);
    else
      with.to_rgba(words, n, rows.cur);
    const int k = choose_filter(with, words, rows.cur, rows.prior, n, bpp,
                                rows.seen, z.storing());
    rows.filtered[0] = uint8_t(k);
    with.filter(k, rows.cur, rows.prior, row, bpp, rows.filtered + 1);
    if (!z.write(rows.filtered, row + 1))
      return false;
    uint8_t* swap = rows.prior;
    rows.prior = rows.cur;
    rows.cur = swap;
  }
  return true;
}

} // namespace

result encode_with(const path& with, const uint32_t* pixels, int32_t width,
                   int32_t height, const sink& out) {
  // A row of 4 x width bytes must fit in 32 bits.
  if (!pixels || width < 1 || height < 1 || width > INT32_MAX / 4)
    return result::bad_image;
  const image im{reinterpret_cast<const uint8_t*>(pixels), width, height};
  const bool rgb = all_opaque(with, im);
  const size_t row = (rgb ? 3 : 4) * size_t(width);
  row_buffers rows;
  const result got = rows.allocate(row);
  if (got != result::written)
    return got;
  const idat_sink idat{&out, with.crc32};
  // The distances of one pixel and of one row, filter byte included.
  const uint32_t row_distance = row + 1 <= UINT32_MAX ? uint32_t(row + 1) : 0;
  deflater z(rgb ? 3 : 4, row_distance, with.adler32,
             sink{put_idat, const_cast<idat_sink*>(&idat)});
  if (!z.ready())
    return result::no_memory;
  if (!put_header(out, with.crc32, im, rgb) ||
      !put_rows(with, im, rgb, rows, z) || !z.finish() ||
      !put_chunk(out, with.crc32, "IEND", nullptr, 0))
    return result::sink_failed;
  return result::written;
}

result encode(const uint32_t* pixels, int32_t width, int32_t height,
              const sink& out) {
  return encode_with(best_path(), pixels, width, height, out);
}

} // namespace pngenc
