#include "encoder/png_encoder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <libdeflate.h>
#include <sys/mman.h>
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

// libdeflate's levels: 6 for everything that compresses and is not left
// to zlib's runs (compress_runs). On the corpus (png_bench) lower levels
// lost bytes that the byte budget cannot spare: level 4 on flat content 3%
// to 9% larger (its greedy parse), level 3 on camera photographs 1% to 4%
// larger, for little time on flat content; higher levels took far more
// time for 1% to 2%.
constexpr int deflate_level = 6;
// The level the samples are tried at: the fastest, since it only has to
// tell what does not compress at all.
constexpr int probe_level = 1;

// The filtered image, from malloc. Pre-faulting its pages (MAP_POPULATE)
// was measured and lost time: the rows are written in order once, and the
// kernel's zeroing of each page is paid either way. A mapping of its own
// with transparent huge pages asked for (MADV_HUGEPAGE) took a third less
// time for the row pass alone, but the saves in png_bench took 2% to 5%
// longer (text frames): where malloc hands back pages an earlier save
// faulted in, a fresh mapping has them zeroed again each time.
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

// A row of an opaque image where 9 in 10 pixels repeat their left
// neighbour (interfaces, text) goes unfiltered, and a row of an image with
// alpha where 99 in 100 do (a transparent ground); the others get the
// filter whose output has the smallest sum of magnitudes (libpng's
// heuristic). In opaque images the pixels between the runs are mostly
// sharp edges, which filtering only scatters: scoring every row cost
// interfaces 3% to 12% in bytes. With alpha they are mostly soft edges and
// shadows fading into the ground, which filters predict: at 9 in 10 the
// overlays lost 2% to 3% to the unfiltered rows (png_bench's drawn
// overlay, sharp strokes only, is 6% to 13% larger for it, still well
// under libpng's size). At half, smooth gradients with repeated pixels
// (scaled photographs, line-art wallpaper) lost 7% to 35%. Set on the
// corpus's tune half and held on the check half (png_bench --only NAME
// shows a frame's figures).
bool is_flat(size_t repeats, size_t n, bool opaque) {
  return opaque ? 10 * uint64_t(repeats) >= 9 * uint64_t(n)
                : 100 * uint64_t(repeats) >= 99 * uint64_t(n);
}

// Stored blocks when samples spread over the filtered image shrink by less
// than 3% at the fastest level (noise): a copy is as small within 3% and
// far faster than a search. Otherwise deflate_level, or zlib's runs when
// asked to try them and the same samples come out no larger in runs than
// at libdeflate's fastest level (see compress_runs). Images too small for
// the samples get deflate_level.
constexpr size_t sample_bytes = size_t(32) * 1024;
constexpr int sample_count = 4;

size_t sample_at(size_t n, int i) {
  return (n - sample_bytes) / (sample_count - 1) * size_t(i);
}

// The samples' size in zlib's runs, or 0 when zlib fails. Raw deflate, as
// libdeflate's samples, into the caller's out (size bytes): one sample
// buffer on the stack, not two.
size_t sample_runs(const uint8_t* data, size_t n, uint8_t* out, size_t size) {
  z_stream s;
  std::memset(&s, 0, sizeof s);
  if (deflateInit2(&s, 1, Z_DEFLATED, -15, 9, Z_RLE) != Z_OK)
    return 0;
  size_t packed = 0;
  for (int i = 0; i < sample_count; ++i) {
    s.next_in = const_cast<Bytef*>(data + sample_at(n, i));
    s.avail_in = uInt(sample_bytes);
    s.next_out = out;
    s.avail_out = uInt(size);
    if (deflate(&s, Z_FINISH) != Z_STREAM_END || deflateReset(&s) != Z_OK) {
      packed = 0;
      break;
    }
    packed += size - s.avail_out;
  }
  deflateEnd(&s);
  return packed;
}

int choose_level(const uint8_t* data, size_t n, bool try_runs, bool* runs) {
  *runs = false;
  if (n < size_t(sample_count) * sample_bytes * 8)
    return deflate_level;
  libdeflate_compressor* probe = libdeflate_alloc_compressor(probe_level);
  if (!probe)
    return deflate_level;
  uint8_t out[sample_bytes + 1024];
  size_t in = 0, packed = 0;
  for (int i = 0; i < sample_count; ++i) {
    const size_t got = libdeflate_deflate_compress(
        probe, data + sample_at(n, i), sample_bytes, out, sizeof out);
    packed += got ? got : sample_bytes;
    in += sample_bytes;
  }
  libdeflate_free_compressor(probe);
  if (packed * 100 >= in * 97)
    return 0;
  if (try_runs) {
    const size_t in_runs = sample_runs(data, n, out, sizeof out);
    *runs = in_runs > 0 && in_runs <= packed;
  }
  return deflate_level;
}

// The zlib stream, in a mapping of its own sized to libdeflate's bound.
// Only the pages compression reaches are ever touched. From malloc the
// bound (as large as the filtered image) sat on the heap above the
// filtered image, and freeing both left a top large enough for malloc to
// hand the pages back to the kernel: every later save faulted the filtered
// image in again (overlays at 3840x2160: 0.33x to 0.29x of libpng's time).
struct zlib_stream {
  uint8_t* data = nullptr;
  size_t capacity = 0;
  size_t size = 0;
  bool allocate(size_t n) {
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
      return false;
    data = static_cast<uint8_t*>(p);
    capacity = n;
    return true;
  }
  ~zlib_stream() {
    if (data)
      munmap(data, capacity);
  }
};

result compress(const uint8_t* data, size_t n, int level, zlib_stream* png) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  if (!compressor)
    return result::no_memory;
  const size_t bound = libdeflate_zlib_compress_bound(compressor, n);
  // Within the bound the compressor cannot fail.
  if (png->allocate(bound))
    png->size = libdeflate_zlib_compress(compressor, data, n, png->data, bound);
  libdeflate_free_compressor(compressor);
  return png->size > 0 ? result::written : result::no_memory;
}

// zlib's run-length strategy: matches only at distance 1, the rest
// literals. The filtered rows of photographs and gradients have few long
// matches; libdeflate's level 6 took about twice the deflate time looking
// for them and came out up to 6% larger (one frame 1% smaller). On flat
// content libdeflate finds the repeated glyphs and rows that runs cannot,
// and runs were 1.3x to 3.3x larger there. Fed and drained in pieces: zlib
// counts in 32 bits.
result compress_runs(const uint8_t* data, size_t n, zlib_stream* png) {
  z_stream s;
  std::memset(&s, 0, sizeof s);
  // The level is not used by this strategy; memory level 9 gives longer
  // blocks, a little smaller than 8.
  if (deflateInit2(&s, 1, Z_DEFLATED, 15, 9, Z_RLE) != Z_OK)
    return result::no_memory;
  static_assert(sizeof(uLong) >= sizeof(size_t), "zlib's bound in 64 bits");
  const size_t piece = size_t(1) << 30;
  const size_t bound = deflateBound(&s, uLong(n));
  int rc = png->allocate(bound) ? Z_OK : Z_MEM_ERROR;
  size_t in = 0;
  while (rc == Z_OK) {
    s.next_in = const_cast<Bytef*>(data + in);
    s.avail_in = uInt(n - in < piece ? n - in : piece);
    s.next_out = png->data + png->size;
    const size_t room = bound - png->size;
    s.avail_out = uInt(room < piece ? room : piece);
    const size_t fed = s.avail_in, free_before = s.avail_out;
    const bool last = n - in <= piece;
    rc = deflate(&s, last ? Z_FINISH : Z_NO_FLUSH);
    in += fed - s.avail_in;
    png->size += free_before - s.avail_out;
  }
  deflateEnd(&s);
  return rc == Z_STREAM_END ? result::written : result::no_memory;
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
#if defined(VOSTEL_HAVE_SSE2)
    &sse2_rows,
#endif
#if defined(VOSTEL_HAVE_SSSE3)
    &ssse3_rows,
#endif
};
constexpr size_t path_total = sizeof all_paths / sizeof all_paths[0];

// Chosen on every call rather than cached: the encoder keeps no state.
const row_path& best_path() {
  for (size_t i = path_total; i-- > 1;)
    if (cpu::has(all_paths[i]->needs))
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
  size_t flat_rows = 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* src = im.row(y);
    if (opaque)
      rows.to_rgb(src, n, cur);
    else
      rows.to_rgba(src, n, cur);
    int best = 0;
    if (is_flat(rows.repeats(src, n), n, opaque)) {
      ++flat_rows;
      // Left unfiltered: deflate finds the runs, and the rows above that
      // repeat, itself.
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

  // Runs are tried where under half the rows are flat: the corpus's images
  // are either mostly flat (interfaces, text, line icons, overlays: 64% to
  // 97% of rows), where runs lost 1.3x to 3.3x, or have none (photographs, a
  // line-art wallpaper). Among those the samples decide: png_bench's drawn
  // photograph and viewer, whose texture repeats, were 1.27x to 1.43x
  // larger in runs, and their samples say so.
  bool runs = level == level_runs;
  if (runs)
    level = deflate_level;
  else if (level < 0)
    level =
        choose_level(filtered, total, 2 * flat_rows < size_t(height), &runs);
  zlib_stream z;
  const result r = level > 0 && runs ? compress_runs(filtered, total, &z)
                                     : compress(filtered, total, level, &z);
  if (r != result::written)
    return r;
  return put_file(out, width, height, opaque, z) ? result::written
                                                 : result::sink_failed;
}

} // namespace

size_t path_count() { return path_total; }

const char* path_name(size_t path) {
  return path < path_total ? all_paths[path]->name : nullptr;
}

bool path_supported(size_t path) {
  return path < path_total && cpu::has(all_paths[path]->needs);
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
