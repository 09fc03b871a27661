// The PNG encoder: a pixel buffer in, the bytes of a PNG file out, handed to
// a sink as they are made. It knows nothing of files, names or Lua, and
// needs no library.
//
// What it writes: 8-bit RGBA with straight alpha, or 8-bit RGB when every
// pixel is opaque (smaller, and still exact); no ancillary chunks. Every
// file decodes to exactly the buffer's bytes, the colour of transparent
// pixels included.
//
// How: row by row, each row converted to PNG byte order, filtered and fed
// to the compressor (deflate.h), whose output goes to the sink as IDAT
// chunks while the rows are still coming. Its memory is a few rows and the
// compressor's fixed state, whatever the image's size. It keeps no state
// between calls and starts no threads.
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
  written,     // every byte went to the sink
  bad_image,   // no pixels, a size below 1, or a row over 2^31 bytes
  too_large,   // the rows' working buffers do not fit the address space
  no_memory,   // the encoder's own buffers could not be had
  sink_failed, // the sink refused a write
};

// Encodes width x height words 0xAARRGGBB (bytes B, G, R, A in memory),
// rows packed with no gap, top row first. The pixels are only read, and
// may start at any address. The sink gets nothing before the checks and
// the allocations have passed; after sink_failed it may hold part of a file.
result encode(const uint32_t* pixels, int32_t width, int32_t height,
              const sink& out);

} // namespace pngenc
