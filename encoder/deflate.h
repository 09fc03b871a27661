// The compressor: bytes in, a zlib stream (RFC 1950, deflate of RFC 1951
// inside) out, handed to a sink in pieces as it is made. It is written for
// filtered PNG rows and told their geometry: the distances of one pixel and
// one row are tried at every position before a small hash table, since in
// pictures that is where repeats are.
//
// Memory is fixed, whatever the input's length: a window of the last 32 KiB
// and the bytes not yet compressed, the hash table, one block's symbols and
// the output not yet handed on (deflate.cpp gives the sizes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoder/png_encoder.h"

namespace pngenc {

using checksum = uint32_t (*)(uint32_t sum, const uint8_t* data, size_t n);

struct deflate_state;

class deflater {
public:
  // `pixel` and `row`: distances in bytes where the input tends to repeat
  // (0: none). `adler32` sums the input. The sink takes the stream.
  deflater(uint32_t pixel, uint32_t row, checksum adler32, const sink& out);
  ~deflater();
  deflater(const deflater&) = delete;
  deflater& operator=(const deflater&) = delete;

  // Whether the state could be had; nothing else may be called otherwise.
  bool ready() const { return s_ != nullptr; }
  // Takes n more bytes; false once the sink has refused a piece.
  bool write(const uint8_t* data, size_t n);
  // The last blocks and the checksum; false when the sink refused.
  bool finish();
  // Whether the input is going out in stored blocks, not compressing.
  bool storing() const;

private:
  deflate_state* s_;
};

} // namespace pngenc
