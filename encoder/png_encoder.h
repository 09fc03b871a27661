// The PNG encoder: a pixel buffer in, the bytes of a PNG file out, handed to
// a sink as they are made. It knows nothing of files, names or Lua.
//
// What it writes: 8-bit RGBA with straight alpha, or 8-bit RGB when every
// pixel is opaque (smaller, and still exact); no ancillary chunks. Every
// file decodes to exactly the buffer's bytes, the colour of transparent
// pixels included.
//
// How: each row is converted to PNG byte order and filtered, and the whole
// filtered image goes through libdeflate in one call. Deflate is nearly all
// of the cost; libdeflate is much faster than zlib (png_bench compares
// against libpng, which uses zlib), and it has the CRC-32 and Adler-32 the
// container needs. The build links it statically from Debian's source with
// plain optimisation (cmake/libdeflate.cmake says why).
// - Filters: rows where 9 in 10 pixels repeat their left neighbour
//   (interfaces, text), or 99 in 100 in an image with alpha (a transparent
//   ground), go unfiltered, deflate finding the runs itself; other rows get
//   the filter whose output has the smallest sum of magnitudes (libpng's
//   heuristic).
// - Levels: samples of the filtered image pick stored blocks when they do
//   not compress (noise); everything else goes out at level 6, since lower
//   levels lost more bytes on real pictures than they saved time.
// - One deflate stream: an earlier version deflated the first tenth at a
//   lower level and joined the two streams. With the plain build it saved
//   0% to 4% of the time on photographs, which are far inside their time
//   budget, for 0.2% to 0.3% more bytes, which they are not; so it is gone,
//   and zlib with it.
// - Row work (rows.h): a portable path and vector ones, the best one the
//   processor runs picked on every call; all give the same bytes.
// The encoder keeps no state between calls and starts no threads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pngenc {

// Where the file's bytes go: write() takes them in order and returns false
// to stop the encoding.
struct sink {
  bool (*write)(void* context, const void* data, size_t size);
  void* context;
};

enum class result {
  written,    // every byte went to the sink
  bad_image,  // no pixels, a size below 1, or a row too long
  no_memory,  // the encoder's own buffers could not be had
  sink_failed // the sink refused a write
};

// Encodes width x height words 0xAARRGGBB (bytes B, G, R, A in memory),
// rows packed with no gap, top row first. The pixels are only read, and
// may start at any address.
result encode(const uint32_t* pixels, int32_t width, int32_t height,
              const sink& out);

// The same at a given libdeflate level, 0 to 12, or in zlib's runs
// (level_runs; other negatives: chosen from the content, as encode does);
// for measurements and tests.
constexpr int level_runs = -2;
result encode_at_level(const uint32_t* pixels, int32_t width, int32_t height,
                       const sink& out, int level);

// The row paths compiled into this build (portable first, then each vector
// one), for tests and benchmarks: their count, names, whether this
// processor runs one, and encode_at_level on a given one (bad_image when
// the processor lacks it). encode uses the best one supported.
size_t path_count();
const char* path_name(size_t path);
bool path_supported(size_t path);
result encode_on_path(size_t path, const uint32_t* pixels, int32_t width,
                      int32_t height, const sink& out, int level);

} // namespace pngenc
