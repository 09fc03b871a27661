// Deflate for filtered PNG rows.
//
// Input goes into a buffer holding the 32 KiB window behind the current
// position and up to `fresh` bytes ahead of it; when it is full the blocks
// so far are written and the buffer slides down by whole windows.
//
// Matching, at each position: the distances of one pixel and one row (and
// the row's neighbours), then a hash table of 4-byte sequences with short
// chains. A miss widens the step to the next probe (noise costs little),
// a match resets it. Long matches enter only their last positions into the
// table: inside a run or a repeated row every position would find the same
// match again. One step of lazy evaluation: a match is put off by a byte
// when the next position has a longer one.
//
// Blocks: the symbols of a block are kept (length and distance codes and
// their extra bits packed in one word), and the block goes out with its own
// Huffman codes, the fixed codes or stored, whichever is smallest, counted
// exactly before anything is written.
#include "encoder/deflate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace pngenc {

namespace {

constexpr uint32_t window = 32768;
constexpr uint32_t fresh = 256 * 1024;
constexpr uint32_t buffer_size = window + fresh;
constexpr uint32_t min_match = 3;
constexpr uint32_t max_match = 258;
// Symbols a block holds before it is written: enough that its code tables
// pay for themselves, few enough that it follows the picture's changes.
constexpr uint32_t block_symbols = 1 << 14;
// Output handed on once this much is waiting.
constexpr uint32_t out_piece = 64 * 1024;
// The worst block: stored, every 65535 bytes 5 bytes of header.
constexpr uint32_t out_size =
    out_piece + buffer_size + 5 * (buffer_size / 65535 + 2) + 64;

constexpr int hash_bits = 15;
constexpr uint32_t hash_size = 1u << hash_bits;
// Chain steps per position, and the length that ends a search early.
constexpr int chain_depth = 8;
constexpr uint32_t nice_length = 64;
// Matches at least this long are taken without the lazy look one further,
// and enter only their last few positions into the hash table.
constexpr uint32_t lazy_below = 32;
constexpr uint32_t long_match = 16;

constexpr int litlen_codes = 288;
constexpr int dist_codes = 30;
constexpr int end_of_block = 256;

struct length_codes {
  // For lengths 0..258 (3..258 used): the symbol 257..285 and extra bits.
  uint16_t symbol[max_match + 1];
  uint8_t extra_bits[max_match + 1];
  uint8_t extra[max_match + 1];
  constexpr length_codes() : symbol(), extra_bits(), extra() {
    constexpr uint16_t base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                   15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                   67, 83, 99, 115, 131, 163, 195, 227, 258};
    constexpr uint8_t bits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    for (int c = 0; c < 29; ++c) {
      const int top = c == 28 ? 258 : c == 27 ? 257 : base[c + 1] - 1;
      for (int len = base[c]; len <= top; ++len) {
        symbol[len] = uint16_t(257 + c);
        extra_bits[len] = bits[c];
        extra[len] = uint8_t(len - base[c]);
      }
    }
  }
};
constexpr length_codes lengths{};

constexpr uint16_t dist_base[dist_codes] = {
    1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t dist_extra_bits[dist_codes] = {
    0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t length_extra_bits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                                           1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                                           4, 4, 4, 4, 5, 5, 5, 5, 0};

struct distance_codes {
  // Code of distance d: near[d - 1] below 257, else far[(d - 1) >> 7].
  uint8_t near[256];
  uint8_t far[256];
  constexpr distance_codes() : near(), far() {
    for (int c = 0; c < dist_codes; ++c) {
      const int top = c + 1 < dist_codes ? dist_base[c + 1] - 1 : 32768;
      for (int d = dist_base[c]; d <= top; ++d) {
        if (d <= 256)
          near[d - 1] = uint8_t(c);
        else
          far[(d - 1) >> 7] = uint8_t(c);
      }
    }
  }
  constexpr int code(uint32_t d) const {
    return d <= 256 ? near[d - 1] : far[(d - 1) >> 7];
  }
};
constexpr distance_codes distances{};

// A symbol word: bits 0-8 the literal/length symbol, 9-13 the distance
// code, 14-18 the length's extra bits, 19-31 the distance's.
inline uint32_t match_symbol(uint32_t len, uint32_t dist) {
  const int dc = distances.code(dist);
  return uint32_t(lengths.symbol[len]) | uint32_t(dc) << 9 |
         uint32_t(lengths.extra[len]) << 14 | (dist - dist_base[dc]) << 19;
}

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline uint32_t hash4(uint32_t v) {
  return (v * 0x9E3779B1u) >> (32 - hash_bits);
}

// How many of the first `most` bytes at a and b agree.
inline uint32_t match_length(const uint8_t* a, const uint8_t* b,
                             uint32_t most) {
  uint32_t n = 0;
  while (n + 8 <= most) {
    const uint64_t x = load64(a + n) ^ load64(b + n);
    if (x) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      return n + uint32_t(__builtin_ctzll(x) >> 3);
#else
      break;
#endif
    }
    n += 8;
  }
  while (n < most && a[n] == b[n])
    ++n;
  return n;
}

// Bits out, least significant first, whole bytes stored as they fill.
struct bit_writer {
  uint8_t* out;
  uint64_t acc = 0;
  int count = 0;
  // n <= 56, and bits has none set at or above n.
  void put(uint64_t bits, int n) {
    if (count + n > 63)
      flush();
    acc |= bits << count;
    count += n;
  }
  void flush() {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(out, &acc, 8);
#else
    for (int i = 0; i < 8; ++i)
      out[i] = uint8_t(acc >> (8 * i));
#endif
    const int bytes = count >> 3;
    out += bytes;
    acc = bytes == 8 ? 0 : acc >> (8 * bytes);
    count &= 7;
  }
  // Up to the next byte boundary with zero bits; all of it stored.
  void align() {
    count = (count + 7) & ~7;
    flush();
  }
};

// Code lengths of at most `limit` bits for n symbols of the given
// frequencies (0: unused): a Huffman code, the deepest leaves moved up
// when it is too deep. Fewer than two used symbols get two codes of one
// bit, since decoders refuse a code that is not complete (zlib takes a
// lone one-bit code, not every decoder does).
void huffman_lengths(const uint32_t* freq, int n, int limit, uint8_t* len) {
  struct leaf {
    uint32_t freq;
    uint16_t symbol;
  };
  leaf leaves[litlen_codes];
  int m = 0;
  for (int i = 0; i < n; ++i) {
    len[i] = 0;
    if (freq[i])
      leaves[m++] = leaf{freq[i], uint16_t(i)};
  }
  if (m < 2) {
    const int a = m ? leaves[0].symbol : 0;
    len[a] = 1;
    len[a == 0 ? 1 : 0] = 1;
    return;
  }
  std::sort(leaves, leaves + m, [](const leaf& x, const leaf& y) {
    return x.freq != y.freq ? x.freq < y.freq : x.symbol < y.symbol;
  });
  // Two queues: the leaves in order, and the internal nodes as made, which
  // come out in order too. Nodes 0..m-1 are leaves.
  uint32_t weight[2 * litlen_codes];
  uint16_t parent[2 * litlen_codes];
  for (int i = 0; i < m; ++i)
    weight[i] = leaves[i].freq;
  int next_leaf = 0, next_node = m, made = m;
  auto take = [&]() {
    if (next_leaf < m &&
        (next_node >= made || weight[next_leaf] <= weight[next_node]))
      return next_leaf++;
    return next_node++;
  };
  while (made < 2 * m - 1) {
    const int a = take(), b = take();
    weight[made] = weight[a] + weight[b];
    parent[a] = parent[b] = uint16_t(made);
    ++made;
  }
  // Depths from the root down (a parent is made after its children).
  uint8_t depth[2 * litlen_codes];
  depth[made - 1] = 0;
  int count[2 * litlen_codes] = {};
  for (int i = made - 2; i >= 0; --i) {
    depth[i] = uint8_t(depth[parent[i]] + 1);
    if (i < m)
      ++count[depth[i]];
  }
  // Too deep: everything below the limit goes to it, then codes are made
  // one longer until the lengths form a complete code again.
  int deepest = 0;
  for (int l = 1; l < 2 * litlen_codes; ++l)
    if (count[l])
      deepest = l;
  if (deepest > limit) {
    for (int l = limit + 1; l <= deepest; ++l) {
      count[limit] += count[l];
      count[l] = 0;
    }
    uint32_t kraft = 0;
    for (int l = 1; l <= limit; ++l)
      kraft += uint32_t(count[l]) << (limit - l);
    while (kraft > (1u << limit)) {
      --count[limit];
      for (int l = limit - 1; l > 0; --l)
        if (count[l]) {
          --count[l];
          count[l + 1] += 2;
          break;
        }
      --kraft;
    }
  }
  // The rarest symbols get the longest codes.
  int at = 0;
  for (int l = limit > deepest ? deepest : limit; l > 0; --l)
    for (int k = 0; k < count[l]; ++k)
      len[leaves[at++].symbol] = uint8_t(l);
}

// Canonical codes for the lengths, bit-reversed for writing LSB first.
void huffman_codes(const uint8_t* len, int n, uint16_t* code) {
  int count[16] = {};
  for (int i = 0; i < n; ++i)
    ++count[len[i]];
  count[0] = 0;
  uint32_t next[16];
  uint32_t c = 0;
  for (int l = 1; l < 16; ++l) {
    c = (c + uint32_t(count[l - 1])) << 1;
    next[l] = c;
  }
  for (int i = 0; i < n; ++i) {
    if (!len[i]) {
      code[i] = 0;
      continue;
    }
    uint32_t v = next[len[i]]++, r = 0;
    for (int b = 0; b < len[i]; ++b) {
      r = r << 1 | (v & 1);
      v >>= 1;
    }
    code[i] = uint16_t(r);
  }
}

// The order code-length code lengths are sent in (RFC 1951, 3.2.7).
constexpr uint8_t cl_order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                  11, 4,  12, 3, 13, 2, 14, 1, 15};

struct fixed_code {
  uint8_t litlen[litlen_codes];
  uint8_t dist[32];
  constexpr fixed_code() : litlen(), dist() {
    for (int i = 0; i < litlen_codes; ++i)
      litlen[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    for (int i = 0; i < 32; ++i)
      dist[i] = 5;
  }
};
constexpr fixed_code fixed{};

} // namespace

struct deflate_state {
  uint32_t pixel, row;
  checksum adler32;
  sink out;
  uint32_t adler = 1;
  bool failed = false;

  // Input: [0, end) held, compressed up to pos, the open block from
  // block_start.
  uint32_t end = 0, pos = 0, block_start = 0;
  uint32_t misses = 0;
  // Positions of the last sequence per hash, and the one before each
  // position (by position modulo the window); -1: none.
  int32_t head[hash_size];
  int32_t prev[window];

  uint32_t symbols[block_symbols];
  uint32_t nsymbols = 0;
  uint32_t litlen_freq[litlen_codes];
  uint32_t dist_freq[dist_codes];

  bit_writer bits;
  uint8_t out_buffer[out_size];
  uint8_t in[buffer_size + 8];

  void literal(uint8_t c) {
    symbols[nsymbols++] = c;
    ++litlen_freq[c];
  }
  void match(uint32_t len, uint32_t dist) {
    const uint32_t s = match_symbol(len, dist);
    symbols[nsymbols++] = s;
    ++litlen_freq[s & 511];
    ++dist_freq[(s >> 9) & 31];
  }

  void insert(uint32_t p) {
    const uint32_t h = hash4(load32(in + p));
    prev[p & (window - 1)] = head[h];
    head[h] = int32_t(p);
  }

  // The longest match at p among the likely distances and the hash
  // chain, p entered into the table; limit: bytes that may be matched.
  uint32_t find(uint32_t p, uint32_t most, uint32_t* dist) {
    uint32_t best = 0;
    const uint32_t tries[4] = {pixel, row, row - pixel, row + pixel};
    for (int t = 0; t < 4; ++t) {
      const uint32_t d = tries[t];
      if (d == 0 || d > p || d > window || (t >= 2 && (pixel == 0 || row == 0)))
        continue;
      const uint32_t l = match_length(in + p, in + p - d, most);
      if (l > best) {
        best = l;
        *dist = d;
      }
    }
    if (most < 4)
      return best >= min_match ? best : 0;
    const uint32_t h = hash4(load32(in + p));
    int32_t cand = head[h];
    prev[p & (window - 1)] = cand;
    head[h] = int32_t(p);
    if (best < nice_length) {
      const uint32_t here = load32(in + p);
      for (int depth = chain_depth; depth > 0 && cand >= 0; --depth) {
        const uint32_t c = uint32_t(cand);
        if (c >= p || p - c > window)
          break;
        if (load32(in + c) == here &&
            (best < 4 || in[c + best] == in[p + best])) {
          const uint32_t l = match_length(in + p, in + c, most);
          if (l > best) {
            best = l;
            *dist = p - c;
            if (l >= nice_length)
              break;
          }
        }
        const int32_t next = prev[c & (window - 1)];
        if (next >= cand)
          break;
        cand = next;
      }
    }
    if (best < 4 && *dist > 4096)
      return 0;
    return best >= min_match ? best : 0;
  }

  // Compress [pos, limit); matches may read up to end.
  void parse(uint32_t limit) {
    uint32_t p = pos;
    while (p < limit) {
      if (nsymbols + 2 > block_symbols)
        write_block(p, false);
      const uint32_t most = std::min(max_match, end - p);
      uint32_t dist = 0;
      uint32_t len = find(p, most, &dist);
      if (len == 0) {
        // Noise: the further apart the probes, the longer it has missed.
        const uint32_t step = 1 + std::min<uint32_t>(misses++ >> 5, 31);
        const uint32_t stop = std::min(limit, p + step);
        for (; p < stop && nsymbols < block_symbols; ++p)
          literal(in[p]);
        continue;
      }
      misses = 0;
      // One byte later may be longer.
      while (len < lazy_below && p + 1 < limit) {
        uint32_t d2 = 0;
        const uint32_t l2 = find(p + 1, std::min(max_match, end - p - 1), &d2);
        if (l2 <= len)
          break;
        literal(in[p]);
        ++p;
        len = l2;
        dist = d2;
        if (nsymbols + 2 > block_symbols)
          break;
      }
      match(len, dist);
      // Positions inside the match: all of a short one, the last few of a
      // long one.
      const uint32_t next = p + len;
      uint32_t q = len < long_match ? p + 2 : next - 3;
      const uint32_t hashable = end >= 4 ? end - 3 : 0;
      for (; q < next && q < hashable; ++q)
        insert(q);
      p = next;
    }
    pos = p;
  }

  uint32_t dynamic_header(const uint8_t* ll_len, const uint8_t* d_len,
                          int* hlit, int* hdist, uint8_t* cl_syms,
                          uint8_t* cl_extra, int* ncl, uint8_t* cl_len,
                          uint16_t* cl_code, int* hclen) {
    *hlit = 286;
    while (*hlit > 257 && ll_len[*hlit - 1] == 0)
      --*hlit;
    *hdist = 30;
    while (*hdist > 1 && d_len[*hdist - 1] == 0)
      --*hdist;
    uint8_t all[286 + 30];
    const int total = *hlit + *hdist;
    std::memcpy(all, ll_len, size_t(*hlit));
    std::memcpy(all + *hlit, d_len, size_t(*hdist));
    uint32_t cl_freq[19] = {};
    int k = 0;
    for (int i = 0; i < total;) {
      const uint8_t l = all[i];
      int run = 1;
      while (i + run < total && all[i + run] == l)
        ++run;
      i += run;
      if (l == 0) {
        while (run >= 11) {
          const int r = std::min(run, 138);
          cl_syms[k] = 18;
          cl_extra[k++] = uint8_t(r - 11);
          run -= r;
        }
        if (run >= 3) {
          cl_syms[k] = 17;
          cl_extra[k++] = uint8_t(run - 3);
          run = 0;
        }
      } else {
        cl_syms[k] = l;
        cl_extra[k++] = 0;
        --run;
        while (run >= 3) {
          const int r = std::min(run, 6);
          cl_syms[k] = 16;
          cl_extra[k++] = uint8_t(r - 3);
          run -= r;
        }
      }
      for (; run > 0; --run) {
        cl_syms[k] = l;
        cl_extra[k++] = 0;
      }
    }
    *ncl = k;
    for (int i = 0; i < k; ++i)
      ++cl_freq[cl_syms[i]];
    huffman_lengths(cl_freq, 19, 7, cl_len);
    huffman_codes(cl_len, 19, cl_code);
    *hclen = 19;
    while (*hclen > 4 && cl_len[cl_order[*hclen - 1]] == 0)
      --*hclen;
    uint32_t bits = 5 + 5 + 4 + 3 * uint32_t(*hclen);
    for (int i = 0; i < k; ++i) {
      const uint8_t s = cl_syms[i];
      bits += cl_len[s] + (s == 16 ? 2 : s == 17 ? 3 : s == 18 ? 7 : 0);
    }
    return bits;
  }

  // Bits of the block's symbols (and end of block) under the lengths.
  uint32_t body_bits(const uint8_t* ll_len, const uint8_t* d_len) const {
    uint64_t bits = 0;
    for (int i = 0; i < 286; ++i)
      bits += uint64_t(litlen_freq[i]) *
              (ll_len[i] + (i > 256 ? length_extra_bits[i - 257] : 0));
    for (int i = 0; i < dist_codes; ++i)
      bits += uint64_t(dist_freq[i]) * (d_len[i] + dist_extra_bits[i]);
    return uint32_t(bits);
  }

  void put_symbols(const uint8_t* ll_len, const uint16_t* ll_code,
                   const uint8_t* d_len, const uint16_t* d_code) {
    for (uint32_t i = 0; i < nsymbols; ++i) {
      const uint32_t s = symbols[i];
      const uint32_t ls = s & 511;
      if (ls < 256) {
        bits.put(ll_code[ls], ll_len[ls]);
        continue;
      }
      const int le = length_extra_bits[ls - 257];
      const uint32_t dc = (s >> 9) & 31;
      const int de = dist_extra_bits[dc];
      uint64_t v = ll_code[ls];
      int n = ll_len[ls];
      v |= uint64_t((s >> 14) & 31) << n;
      n += le;
      v |= uint64_t(d_code[dc]) << n;
      n += d_len[dc];
      v |= uint64_t(s >> 19) << n;
      n += de;
      bits.put(v, n);
    }
    bits.put(ll_code[end_of_block], ll_len[end_of_block]);
  }

  // The open block, [block_start, upto), out in its smallest form.
  void write_block(uint32_t upto, bool last) {
    const uint32_t bytes = upto - block_start;
    litlen_freq[end_of_block] = 1;
    uint8_t ll_len[litlen_codes], d_len[dist_codes];
    uint16_t ll_code[litlen_codes], d_code[dist_codes];
    huffman_lengths(litlen_freq, 286, 15, ll_len);
    ll_len[286] = ll_len[287] = 0;
    huffman_lengths(dist_freq, dist_codes, 15, d_len);
    int hlit, hdist, ncl, hclen;
    uint8_t cl_syms[286 + 30], cl_extra[286 + 30], cl_len[19];
    uint16_t cl_code[19];
    const uint32_t dyn_bits =
        dynamic_header(ll_len, d_len, &hlit, &hdist, cl_syms, cl_extra, &ncl,
                       cl_len, cl_code, &hclen) +
        body_bits(ll_len, d_len);
    const uint32_t fixed_bits = body_bits(fixed.litlen, fixed.dist);
    // Stored: to the byte boundary, then per 65535 bytes LEN and NLEN (and
    // the next block's 3 header bits, but the first one is counted below).
    const uint32_t pad = (8 - ((bits.count + 3) & 7)) & 7;
    const uint32_t pieces = bytes == 0 ? 1 : (bytes + 65534) / 65535;
    const uint64_t stored_bits =
        pad + 32 + (uint64_t(pieces) - 1) * (3 + 5 + 32) + 8 * uint64_t(bytes);
    if (stored_bits <= dyn_bits && stored_bits <= fixed_bits) {
      write_stored(block_start, bytes, last);
    } else if (fixed_bits <= dyn_bits) {
      uint16_t f_ll[litlen_codes], f_d[32];
      huffman_codes(fixed.litlen, litlen_codes, f_ll);
      huffman_codes(fixed.dist, 32, f_d);
      bits.put(last ? 3 : 2, 3);
      put_symbols(fixed.litlen, f_ll, fixed.dist, f_d);
    } else {
      huffman_codes(ll_len, litlen_codes, ll_code);
      huffman_codes(d_len, dist_codes, d_code);
      bits.put(last ? 5 : 4, 3);
      bits.put(uint32_t(hlit - 257), 5);
      bits.put(uint32_t(hdist - 1), 5);
      bits.put(uint32_t(hclen - 4), 4);
      for (int i = 0; i < hclen; ++i)
        bits.put(cl_len[cl_order[i]], 3);
      for (int i = 0; i < ncl; ++i) {
        const uint8_t s = cl_syms[i];
        bits.put(cl_code[s], cl_len[s]);
        if (s >= 16)
          bits.put(cl_extra[i], s == 16 ? 2 : s == 17 ? 3 : 7);
      }
      put_symbols(ll_len, ll_code, d_len, d_code);
    }
    nsymbols = 0;
    std::memset(litlen_freq, 0, sizeof litlen_freq);
    std::memset(dist_freq, 0, sizeof dist_freq);
    block_start = upto;
    if (size_t(bits.out - out_buffer) >= out_piece)
      hand_on();
  }

  void write_stored(uint32_t from, uint32_t bytes, bool last) {
    do {
      const uint32_t n = std::min<uint32_t>(bytes, 65535);
      const bool final_piece = last && n == bytes;
      bits.put(final_piece ? 1 : 0, 3);
      bits.align();
      bits.put(n | uint32_t(~n & 0xFFFF) << 16, 32);
      bits.flush();
      std::memcpy(bits.out, in + from, n);
      bits.out += n;
      from += n;
      bytes -= n;
    } while (bytes > 0);
  }

  // Whole bytes written so far to the sink.
  void hand_on() {
    const size_t n = size_t(bits.out - out_buffer);
    if (n && !failed && !out.write(out.context, out_buffer, n))
      failed = true;
    // The bits not yet a byte stay in the accumulator.
    bits.out = out_buffer;
  }

  // The buffer down by whole windows, keeping one behind pos.
  void slide() {
    const uint32_t by = (pos - window) / window * window;
    if (by == 0)
      return;
    std::memmove(in, in + by, end - by);
    end -= by;
    pos -= by;
    block_start -= by;
    for (uint32_t i = 0; i < hash_size; ++i)
      head[i] = head[i] >= int32_t(by) ? head[i] - int32_t(by) : -1;
    for (uint32_t i = 0; i < window; ++i)
      prev[i] = prev[i] >= int32_t(by) ? prev[i] - int32_t(by) : -1;
  }
};

deflater::deflater(uint32_t pixel, uint32_t row, checksum adler32,
                   const sink& out)
    : s_(nullptr) {
  void* memory = std::malloc(sizeof(deflate_state));
  if (!memory)
    return;
  s_ = new (memory) deflate_state;
  deflate_state& s = *s_;
  s.pixel = pixel <= window ? pixel : 0;
  s.row = row <= window ? row : 0;
  s.adler32 = adler32;
  s.out = out;
  s.adler = 1;
  s.failed = false;
  s.end = s.pos = s.block_start = 0;
  s.misses = 0;
  std::memset(s.head, 0xFF, sizeof s.head);
  std::memset(s.prev, 0xFF, sizeof s.prev);
  s.nsymbols = 0;
  std::memset(s.litlen_freq, 0, sizeof s.litlen_freq);
  std::memset(s.dist_freq, 0, sizeof s.dist_freq);
  s.bits.out = s.out_buffer;
  s.bits.acc = 0;
  s.bits.count = 0;
  // The zlib header: deflate with a 32 KiB window, no dictionary, "fast".
  s.bits.put(0x78 | 0x5E << 8, 16);
}

deflater::~deflater() { std::free(s_); }

bool deflater::write(const uint8_t* data, size_t n) {
  deflate_state& s = *s_;
  if (n)
    s.adler = s.adler32(s.adler, data, n);
  while (n > 0 && !s.failed) {
    if (s.end == buffer_size) {
      s.parse(s.end - max_match);
      s.write_block(s.pos, false);
      s.slide();
    }
    const uint32_t take = uint32_t(std::min<size_t>(n, buffer_size - s.end));
    std::memcpy(s.in + s.end, data, take);
    s.end += take;
    data += take;
    n -= take;
  }
  return !s.failed;
}

bool deflater::finish() {
  deflate_state& s = *s_;
  if (s.failed)
    return false;
  s.parse(s.end);
  s.write_block(s.end, true);
  s.bits.align();
  const uint32_t a = s.adler;
  s.bits.put(
      uint32_t(a >> 24 | (a >> 8 & 0xFF00) | (a << 8 & 0xFF0000) | a << 24),
      32);
  s.bits.flush();
  s.hand_on();
  return !s.failed;
}

} // namespace pngenc
