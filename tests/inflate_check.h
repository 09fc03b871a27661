// A zlib stream inflated with zlib, an inflater independent of the
// encoder's compressor, block by block: the bytes it holds and the type of
// each block (0 stored, 1 fixed Huffman codes, 2 dynamic).
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <zlib.h>

namespace check {

struct inflated {
  bool ok = false; // a whole stream, checksum right, nothing after it
  std::string bytes;
  std::vector<int> blocks;
};

inline inflated inflate_blocks(const std::string& stream) {
  inflated r;
  z_stream s{};
  if (inflateInit(&s) != Z_OK)
    return r;
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  s.avail_in = uInt(stream.size());
  unsigned char buf[1 << 16];
  for (;;) {
    s.next_out = buf;
    s.avail_out = sizeof buf;
    const int rc = inflate(&s, Z_BLOCK);
    r.bytes.append(reinterpret_cast<char*>(buf), sizeof buf - s.avail_out);
    if (rc == Z_STREAM_END) {
      r.ok = s.avail_in == 0;
      break;
    }
    if (rc != Z_OK)
      break;
    // Stopped before a block: its header is the next 3 bits, the first
    // `held` of them in the top of the byte last taken.
    if ((s.data_type & 128) && !(s.data_type & 64)) {
      const int held = s.data_type & 7;
      unsigned v = held ? unsigned(s.next_in[-1]) >> (8 - held) : 0;
      if (s.avail_in > 0)
        v |= unsigned(s.next_in[0]) << held;
      r.blocks.push_back(int(v >> 1 & 3));
    }
  }
  inflateEnd(&s);
  return r;
}

} // namespace check
