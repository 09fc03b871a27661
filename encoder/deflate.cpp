// Deflate for filtered PNG rows.
//
// Input goes into a buffer holding the 32 KiB window behind the current
// position and up to `fresh` bytes ahead of it; when it is full the blocks
// so far are written and the buffer slides down by whole windows.
//
// Matching, at each position: the distances of one pixel and one row, then
// a hash table of 8-byte sequences with chains, short but after a match of
// some length; there (text, interfaces, patterns) also a table of 4-byte
// sequences, one position each. In photographs, whose filtered rows are
// small values that repeat in short runs everywhere, short candidates fill
// the chains and the short matches they give crowd out longer ones, so
// they have chains of their own, of 5-byte sequences, followed only where
// no match of 8 bytes was found. They find the matches of 5 to 7 bytes far
// back that photographs of fine detail (foliage) are made of, and are
// searched only where those pay (see fives_rest). A short
// match is taken only where it costs fewer bits than its literals under the
// last block's codes. A miss widens the step to the next probe (noise costs
// little), a match resets it; without the 5-byte chains the step is at
// least two, and a match takes back the literals before it that repeat at
// its distance. Long matches enter only their last positions into the
// tables. One step of lazy evaluation: a match is put off by a byte when
// the next position has a longer one. Where the table's matches do not
// pay, it is left alone for a while (see rest_bytes).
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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pngenc {

namespace {

constexpr uint32_t window = 32768;
constexpr uint32_t fresh = 256 * 1024;
constexpr uint32_t buffer_size = window + fresh;
constexpr uint32_t min_match = 3;
constexpr uint32_t max_match = 258;
// The most symbols a block holds. Blocks end earlier where the symbols'
// statistics change: every split_every symbols the new ones are compared
// with the block's so far, in coarse classes, and when their shares differ
// by more than split_share / 16 in all the block ends before them. Blocks
// are at least min_block symbols, enough that their code tables pay.
constexpr uint32_t block_symbols = 1 << 15;
constexpr uint32_t split_every = 1024;
constexpr uint32_t min_block = 2048;
constexpr uint32_t split_share = 5;
constexpr int classes = 10;
// Output handed on once this much is waiting.
constexpr uint32_t out_piece = 64 * 1024;
// The worst block: stored, every 65535 bytes 5 bytes of header.
constexpr uint32_t out_size =
    out_piece + buffer_size + 5 * (buffer_size / 65535 + 2) + 64;

constexpr int hash_bits = 15;
constexpr uint32_t hash_size = 1u << hash_bits;
constexpr int short_bits = 14;
constexpr uint32_t short_size = 1u << short_bits;
constexpr int five_bits = 15;
constexpr uint32_t five_size = 1u << five_bits;
// Chain steps per position: few in photographs, where deeper searches find
// little; many after a match of deep_after bytes or more (text, interfaces,
// patterns), where they find longer ones and are rare, since positions
// inside a match are not searched.
constexpr int chain_shallow = 6;
constexpr int chain_deep = 12;
constexpr uint32_t deep_after = 6;
// Steps for the probe one byte on (lazy matching), which needs only to
// tell whether a longer match starts there.
constexpr int chain_ahead = 4;
// Steps along the chains of 5-byte sequences, searched where the best
// match so far is shorter than five_below.
constexpr int chain_fives = 4;
constexpr uint32_t five_below = 8;
// A match this long ends the search.
constexpr uint32_t nice_length = 64;
// Matches shorter than this are put off by a byte when the next position
// has a longer one.
constexpr uint32_t lazy_below = 32;
// Matches shorter than this enter all their positions into the table;
// longer ones at one pixel or one row only their last few, since inside a
// run or a repeated row those distances find the same match again without
// the table. A long match elsewhere (a repeated glyph, tile or stretch of
// a row) enters all: later matches into it are then found at nearer
// distances, which cost fewer bits.
constexpr uint32_t long_match = 16;
// After skip_after misses in a row every 8 more widen the step to the next
// probe by a byte, up to 32. Text and interfaces have short stretches of
// literals between their matches (the edges of glyphs), each position of
// which may start the next match; noise and photographs long ones.
constexpr uint32_t skip_after = 16;
constexpr uint32_t skip_shift = 3;
// Matches this long are taken without pricing their literals. Shorter ones
// can cost more than the bytes they cover where those are cheap (the small
// values of a smooth photograph's filtered rows).
constexpr uint32_t sure_pays = 32;
// A block whose matches from the hash table (at distances other than one
// pixel and one row) save under 1% of its bits, counted against their
// bytes written as literals under codes made for that, turns the table off
// for the next rest_bytes of input: in smooth photographs searching it is
// most of the time and saves next to nothing (the pixel and row distances
// find the runs). Then a block with the table again tells whether it pays.
constexpr uint32_t rest_bytes = 1 << 18;
// Likewise where the matches from the chains of 5-byte sequences save under
// 1% of a block's bits (over the matches found without them) those chains
// are left alone for the next fives_rest bytes: in text, interfaces and
// most photographs they find little that the other tables do not, at the
// cost of many more positions searched. Then they are tried again on the
// next fives_trial bytes (a block of text covers many times that), the
// window's positions entered first, and kept where they pay there.
constexpr uint32_t fives_rest = 1 << 19;
constexpr uint32_t fives_trial = 1 << 16;

constexpr int litlen_codes = 288;
constexpr int dist_codes = 30;
constexpr int end_of_block = 256;

constexpr uint16_t length_base[29] = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t length_extra_bits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                                           1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                                           4, 4, 4, 4, 5, 5, 5, 5, 0};

struct length_codes {
  // For lengths 0..258 (3..258 used): the symbol 257..285 and extra bits.
  uint16_t symbol[max_match + 1];
  uint8_t extra_bits[max_match + 1];
  uint8_t extra[max_match + 1];
  constexpr length_codes() : symbol(), extra_bits(), extra() {
    for (int c = 0; c < 29; ++c) {
      const int top = c == 28 ? 258 : c == 27 ? 257 : length_base[c + 1] - 1;
      for (int len = length_base[c]; len <= top; ++len) {
        symbol[len] = uint16_t(257 + c);
        extra_bits[len] = length_extra_bits[c];
        extra[len] = uint8_t(len - length_base[c]);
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
  return (v * 0x9E3779B1u) >> (32 - short_bits);
}

inline uint32_t hash5(const uint8_t* p) {
  return uint32_t(((load64(p) << 24) * 0x9E3779B97F4A7C15ull) >>
                  (64 - five_bits));
}

inline uint32_t hash8(const uint8_t* p) {
  return uint32_t((load64(p) * 0x9E3779B97F4A7C15ull) >> (64 - hash_bits));
}

// How many of the first `most` bytes at a and b agree.
inline uint32_t match_length(const uint8_t* a, const uint8_t* b,
                             uint32_t most) {
  uint32_t n = 0;
#if defined(__SSE2__)
  // Long matches (rows that repeat, runs) go 16 bytes a step; SSE2 is
  // part of every x86-64 processor.
  while (n + 16 <= most) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + n));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + n));
    const uint32_t differ =
        uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) ^ 0xFFFFu;
    if (differ)
      return n + uint32_t(__builtin_ctz(differ));
    n += 16;
  }
#endif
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

inline void store64le(uint8_t* out, uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(out, &v, 8);
#else
  for (int i = 0; i < 8; ++i)
    out[i] = uint8_t(v >> (8 * i));
#endif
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
    store64le(out, acc);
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
  // The used symbols by frequency, ties by symbol: a radix sort on the
  // frequencies' bytes, lowest first, each pass stable (symbols enter in
  // order). Block counts take two passes.
  uint16_t order[litlen_codes], spare[litlen_codes];
  uint16_t* leaves = order;
  int m = 0;
  uint32_t most = 0;
  for (int i = 0; i < n; ++i) {
    len[i] = 0;
    if (freq[i]) {
      leaves[m++] = uint16_t(i);
      most = std::max(most, freq[i]);
    }
  }
  if (m < 2) {
    const int a = m ? leaves[0] : 0;
    len[a] = 1;
    len[a == 0 ? 1 : 0] = 1;
    return;
  }
  uint16_t* other = spare;
  for (int shift = 0; shift < 32 && most >> shift; shift += 8) {
    uint16_t start[257] = {};
    for (int i = 0; i < m; ++i)
      ++start[((freq[leaves[i]] >> shift) & 255) + 1];
    for (int b = 0; b < 256; ++b)
      start[b + 1] = uint16_t(start[b + 1] + start[b]);
    for (int i = 0; i < m; ++i)
      other[start[(freq[leaves[i]] >> shift) & 255]++] = leaves[i];
    std::swap(leaves, other);
  }
  // Two queues: the leaves in order, and the internal nodes as made, which
  // come out in order too. Nodes 0..m-1 are leaves.
  uint32_t weight[2 * litlen_codes];
  uint16_t parent[2 * litlen_codes];
  for (int i = 0; i < m; ++i)
    weight[i] = freq[leaves[i]];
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
      len[leaves[at++]] = uint8_t(l);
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

  // Input: [0, end) held, compressed up to pos (kept while the parse runs
  // for the decisions taken at the end of a block), the open block from
  // block_start.
  uint32_t end = 0, pos = 0, block_start = 0;
  uint32_t misses = 0;
  uint32_t last_len = 0;
  // Whether the hash table is searched; if not, for how many more bytes.
  bool hashing = true;
  uint32_t rest = 0;
  // Bytes of the open block's matches at distances from the table.
  uint32_t hashed_bytes = 0;
  // Whether the chains of 5-byte sequences are searched, below which
  // position (a trial's end, or none), and if not for how many more bytes.
  // Bits the open block's matches from them saved, and what the last
  // find's match from them saved over the match without.
  bool fives = true;
  uint32_t fives_until = 0, fives_left = 0;
  uint64_t fives_saved = 0;
  uint32_t fives_gain = 0;
  // Positions of the last sequence per hash, and the one before each
  // position (by position modulo the window). They are held as offsets in
  // the stream (modulo 2^32), in[0] being at `base`, so that sliding the
  // buffer leaves them be. Positions from before the buffer, and the
  // tables' first value (all ones), come out past its end and are not
  // taken; every candidate is compared with the bytes at p anyway.
  uint32_t base = 0;
  uint32_t head[hash_size];
  uint32_t short_head[short_size];
  uint32_t prev[window];
  uint32_t head5[five_size];
  uint32_t prev5[window];

  uint32_t symbols[block_symbols];
  uint32_t nsymbols = 0;
  uint32_t litlen_freq[litlen_codes];
  uint32_t lit_freq2[256];
  uint32_t dist_freq[dist_codes];

  bit_writer bits;
  uint8_t out_buffer[out_size];
  uint8_t in[buffer_size + 8];

  // Class counts of the block's symbols before `checked`, which begins at
  // input position checked_at.
  uint32_t old_classes[classes];
  uint32_t checked = 0, checked_at = 0;

  // The classes: literals by their top 3 bits, matches short (lengths
  // 3-10) or long.

  // At input position p: whether the symbols since the last check differ
  // enough from the block's to end the block before them; else they join.
  void check_split(uint32_t p) {
    // The block's counts hold every symbol so far: the new ones are those
    // less the classes already checked (a pass over 288 counts, not over
    // the symbols, each of which would wait on the last one's count).
    uint32_t now[classes] = {};
    // Class by class, 32 counts in a row: a loop the compiler vectorises.
    for (int k = 0; k < 8; ++k)
      for (int c = 32 * k; c < 32 * k + 32; ++c)
        now[k] += litlen_freq[c] + lit_freq2[c];
    for (int c = 257; c < 265; ++c)
      now[8] += litlen_freq[c];
    for (int c = 265; c < 286; ++c)
      now[9] += litlen_freq[c];
    for (int c = 0; c < classes; ++c)
      now[c] -= old_classes[c];
    const uint64_t n_new = nsymbols - checked, n_old = checked;
    if (n_old >= min_block) {
      uint64_t delta = 0;
      for (int c = 0; c < classes; ++c) {
        const uint64_t a = now[c] * n_old, b = old_classes[c] * n_new;
        delta += a > b ? a - b : b - a;
      }
      if (delta * 16 > split_share * n_new * n_old) {
        split_block();
        return;
      }
    }
    for (int c = 0; c < classes; ++c)
      old_classes[c] += now[c];
    checked = nsymbols;
    checked_at = p;
  }

  // The block written up to the last check; the symbols since start the
  // next one.
  void split_block() {
    merge_literal_counts();
    const uint32_t from = checked, keep = nsymbols - checked;
    for (uint32_t i = from; i < nsymbols; ++i)
      count(symbols[i], uint32_t(-1));
    nsymbols = from;
    write_block(checked_at, false);
    std::memmove(symbols, symbols + from, keep * sizeof symbols[0]);
    for (uint32_t i = 0; i < keep; ++i)
      count(symbols[i], 1);
    nsymbols = keep;
  }

  // Adds (1) or takes away (-1) a symbol's counts.
  void count(uint32_t s, uint32_t by) {
    litlen_freq[s & 511] += by;
    if ((s & 511) > 256)
      dist_freq[(s >> 9) & 31] += by;
  }

  void merge_literal_counts() {
    for (int c = 0; c < 256; ++c)
      litlen_freq[c] += lit_freq2[c];
    std::memset(lit_freq2, 0, sizeof lit_freq2);
  }

  void literal(uint8_t c) {
    symbols[nsymbols++] = c;
    ++litlen_freq[c];
  }
  // n literals from p, counted in two tables by turns (a run of one byte
  // would otherwise wait on each count before the next).
  void literals(uint32_t p, uint32_t n) {
    uint32_t* out = symbols + nsymbols;
    uint32_t i = 0;
    for (; i + 2 <= n; i += 2) {
      const uint8_t a = in[p + i], b = in[p + i + 1];
      out[i] = a;
      out[i + 1] = b;
      ++litlen_freq[a];
      ++lit_freq2[b];
    }
    if (i < n) {
      out[i] = in[p + i];
      ++litlen_freq[in[p + i]];
    }
    nsymbols += n;
  }
  // Takes back the last symbol, a literal c.
  void unliteral(uint8_t c) {
    --nsymbols;
    if (lit_freq2[c])
      --lit_freq2[c];
    else
      --litlen_freq[c];
  }
  void match(uint32_t len, uint32_t dist) {
    const uint32_t s = match_symbol(len, dist);
    symbols[nsymbols++] = s;
    ++litlen_freq[s & 511];
    ++dist_freq[(s >> 9) & 31];
  }

  // Bit costs of literals, lengths (code and extra bits) and distance
  // codes (with extra bits), from the last block's codes: a short match
  // is taken only where it costs less than the literals it replaces.
  uint8_t lit_cost[256];
  // The cheapest literal's cost.
  uint32_t least_literal = 1;
  uint8_t len_cost[max_match + 1];
  uint8_t dist_cost[dist_codes];

  void set_costs(const uint8_t* ll_len, const uint8_t* d_len) {
    least_literal = 12;
    for (int i = 0; i < 256; ++i) {
      lit_cost[i] = ll_len[i] ? ll_len[i] : 12;
      least_literal = std::min<uint32_t>(least_literal, lit_cost[i]);
    }
    for (uint32_t l = min_match; l <= max_match; ++l) {
      const int sym = lengths.symbol[l];
      len_cost[l] =
          uint8_t((ll_len[sym] ? ll_len[sym] : 12) + lengths.extra_bits[l]);
    }
    for (int d = 0; d < dist_codes; ++d)
      dist_cost[d] = uint8_t((d_len[d] ? d_len[d] : 10) + dist_extra_bits[d]);
  }

  // Bits of a match of len at distance dist.
  uint32_t match_bits(uint32_t len, uint32_t dist) const {
    return len_cost[len] + dist_cost[distances.code(dist)];
  }

  // Bits a match of len at distance dist at p saves against its literals
  // (none where it does not pay).
  uint32_t saving(uint32_t p, uint32_t len, uint32_t dist) const {
    uint32_t literals = 0;
    for (uint32_t i = 0; i < len; ++i)
      literals += lit_cost[in[p + i]];
    const uint32_t cost = match_bits(len, dist);
    return literals > cost ? literals - cost : 0;
  }

  // Whether a match of len at distance dist costs less than its literals.
  bool pays(uint32_t p, uint32_t len, uint32_t dist) const {
    if (len >= sure_pays)
      return true;
    const uint32_t cost = match_bits(len, dist);
    // Even the cheapest literals would cost more; else usually a few of
    // the real ones already do.
    if (len * least_literal > cost)
      return true;
    uint32_t literals = 0;
    for (uint32_t i = 0; i < len; ++i) {
      literals += lit_cost[in[p + i]];
      if (literals > cost)
        return true;
    }
    return false;
  }

  // Whether a match at distance d came from the hash table: the pixel and
  // row distances are tried without it.
  bool is_from_table(uint32_t d) const { return d != pixel && d != row; }

  // Whether the chains of 5-byte sequences are searched at p.
  bool fives_at(uint32_t p) const { return fives && p < fives_until; }
  // The positions below this may enter the tables (4 bytes are read).
  uint32_t hashable() const { return !hashing ? 0 : end >= 4 ? end - 3 : 0; }

  void insert(uint32_t p) {
    short_head[hash4(load32(in + p))] = base + p;
    const uint32_t h = hash8(in + p);
    prev[p & (window - 1)] = head[h];
    head[h] = base + p;
    if (fives_at(p))
      insert_five(p);
  }
  // p into the chains of 5-byte sequences; the position it follows.
  uint32_t insert_five(uint32_t p) {
    const uint32_t h = hash5(in + p);
    const uint32_t cand = head5[h];
    prev5[p & (window - 1)] = cand;
    head5[h] = base + p;
    return cand - base;
  }

  // Up to `depth` steps along a chain (`links`) from position c: a match
  // at p longer than best goes into best and dist. Whether one was found.
  __attribute__((always_inline)) bool walk(const uint32_t* links, uint32_t c,
                                           int depth, uint32_t p, uint32_t most,
                                           uint32_t here, uint32_t& best,
                                           uint32_t* dist) {
    bool found = false;
    for (; depth > 0; --depth) {
      if (c >= p || p - c > window)
        break;
      if (load32(in + c) == here &&
          (best < 4 || in[c + best] == in[p + best])) {
        const uint32_t l = match_length(in + p, in + c, most);
        if (l > best) {
          best = l;
          *dist = p - c;
          found = true;
          if (l >= nice_length)
            break;
        }
      }
      const uint32_t next = links[c & (window - 1)] - base;
      if (next >= c)
        break;
      c = next;
    }
    return found;
  }

  // The longest match at p among the likely distances and the hash
  // chain, p entered into the table (while it is searched); most: bytes
  // that may be matched; ahead: the probe one byte on for a lazy match.
  // Inlined: it is most of the parse's time.
  __attribute__((always_inline)) uint32_t
  find(uint32_t p, uint32_t most, uint32_t* dist, bool ahead = false) {
    fives_gain = 0;
    uint32_t best = 0;
    const uint32_t tries[2] = {pixel, row};
    for (uint32_t d : tries) {
      if (d == 0 || d > p)
        continue;
      const uint32_t l = match_length(in + p, in + p - d, most);
      if (l > best) {
        best = l;
        *dist = d;
      }
    }
    if (most < 4)
      return best >= min_match ? best : 0;
    if (!hashing)
      return best >= min_match && pays(p, best, *dist) ? best : 0;
    const uint32_t here = load32(in + p);
    const uint32_t h = hash8(in + p);
    const uint32_t cand = head[h] - base;
    prev[p & (window - 1)] = head[h];
    head[h] = base + p;
    const bool deep = last_len >= deep_after;
    const uint32_t h4 = hash4(here);
    const uint32_t near = short_head[h4] - base;
    short_head[h4] = base + p;
    if (deep && best < 8 && near < p && p - near <= window &&
        load32(in + near) == here) {
      const uint32_t l = match_length(in + p, in + near, most);
      if (l > best) {
        best = l;
        *dist = p - near;
      }
    }
    const int steps = ahead ? chain_ahead : deep ? chain_deep : chain_shallow;
    if (best < nice_length)
      walk(prev, cand, steps, p, most, here, best, dist);
    if (fives_at(p)) {
      const uint32_t cand5 = insert_five(p);
      const uint32_t was = best, was_dist = *dist;
      if (best < five_below &&
          walk(prev5, cand5, chain_fives, p, most, here, best, dist)) {
        // Its gain over the match found without it (none where neither
        // pays).
        const uint32_t before = was >= min_match ? saving(p, was, was_dist) : 0;
        const uint32_t now = saving(p, best, *dist);
        fives_gain = now > before ? now - before : 0;
      }
    }
    return best >= min_match && pays(p, best, *dist) ? best : 0;
  }

  // Set while blocks go out stored, the input not compressing (noise):
  // the next bytes are then tested before any search.
  bool incompressible = false;
  // finish() is under way; the last block has gone out.
  bool finishing = false, closed = false;

  // Whether the n bytes at p are more of it: the first few positions find
  // no match, and Huffman codes for their bytes would save under 2% (the
  // bytes counted 16 in every 128: about 32 of each value in noise, enough
  // to tell).
  bool still_incompressible(uint32_t p, uint32_t n) {
    for (uint32_t q = p; q < p + 16; ++q) {
      uint32_t dist = 0;
      if (find(q, std::min(max_match, end - q), &dist))
        return false;
    }
    uint32_t freq[4][256] = {};
    uint32_t counted = 0;
    for (uint32_t i = 0; i + 16 <= n; i += 128, counted += 16)
      for (uint32_t k = 0; k < 16; k += 4) {
        ++freq[0][in[p + i + k]];
        ++freq[1][in[p + i + k + 1]];
        ++freq[2][in[p + i + k + 2]];
        ++freq[3][in[p + i + k + 3]];
      }
    for (int c = 0; c < 256; ++c)
      freq[0][c] += freq[1][c] + freq[2][c] + freq[3][c];
    uint8_t len[256];
    huffman_lengths(freq[0], 256, 15, len);
    uint64_t coded = 0;
    for (int c = 0; c < 256; ++c)
      coded += uint64_t(freq[0][c]) * len[c];
    return coded * 100 >= uint64_t(counted) * 8 * 98;
  }

  // Compress [pos, limit); matches may read up to end.
  void parse(uint32_t limit) {
    uint32_t p = pos;
    // Where the literals since the last match begin.
    uint32_t lit_from = p;
    while (p < limit) {
      pos = p;
      if (nsymbols - checked >= split_every)
        check_split(p);
      if (nsymbols + 2 > block_symbols)
        write_block(p, false);
      if (incompressible && nsymbols == 0) {
        const uint32_t n = std::min<uint32_t>(limit - p, 65535);
        // Too few bytes to test: unless these are the last, they wait for
        // the next input, still stored.
        if (n < 4096 && !finishing)
          break;
        if (n >= 4096 && still_incompressible(p, n)) {
          const bool last = finishing && p + n == end;
          write_stored(p, n, last);
          closed = last;
          p += n;
          pos = block_start = checked_at = p;
          decide_hashing(n, 0, false);
          decide_fives(p - n, n, 0, false);
          if (size_t(bits.out - out_buffer) >= out_piece)
            hand_on();
          continue;
        }
        // The bytes compress after all: probed again from every position.
        incompressible = false;
        misses = 0;
      }
      const uint32_t most = std::min(max_match, end - p);
      uint32_t dist = 0;
      uint32_t len = find(p, most, &dist);
      uint32_t gain = fives_gain;
      if (len == 0) {
        // Noise: the further apart the probes, the longer it has missed.
        // Without the 5-byte chains the matches sought are long (8 bytes
        // in the table): one that starts where no probe was is found at
        // the next and taken back to its start (below), so a miss skips a
        // position. That one still enters the tables, for matches into it.
        const uint32_t over = misses > skip_after ? misses - skip_after : 0;
        ++misses;
        const uint32_t every = fives_at(p) ? 1 : 2;
        const uint32_t step =
            every + std::min<uint32_t>(over >> skip_shift, 31);
        const uint32_t n =
            std::min(std::min(limit - p, step), block_symbols - nsymbols);
        literals(p, n);
        if (n == 2 && p + 1 < hashable())
          insert(p + 1);
        p += n;
        continue;
      }
      misses = 0;
      // One byte later may be longer.
      while (len < lazy_below && p + 1 < limit) {
        uint32_t d2 = 0;
        const uint32_t l2 =
            find(p + 1, std::min(max_match, end - p - 1), &d2, true);
        if (l2 <= len)
          break;
        literal(in[p]);
        ++p;
        len = l2;
        dist = d2;
        gain = fives_gain;
        if (nsymbols + 2 > block_symbols)
          break;
      }
      // The literals before it that repeat at its distance join it, back
      // to the block's last check at most (the symbols before that are in
      // its class counts). They, and the match's first two positions, are
      // in the tables already.
      const uint32_t entered = p + 2;
      const uint32_t back_to = std::max(lit_from, checked_at);
      while (p > back_to && p > dist && len < max_match &&
             in[p - 1] == in[p - 1 - dist]) {
        --p;
        ++len;
        unliteral(in[p]);
      }
      match(len, dist);
      last_len = len;
      fives_saved += gain;
      const bool from_table = is_from_table(dist);
      if (from_table)
        hashed_bytes += len;
      // Positions inside the match: all of a short one or one from the
      // table, the last few of a long run or repeated row.
      const uint32_t next = p + len;
      uint32_t q = len < long_match || from_table ? entered : next - 3;
      const uint32_t below = hashable();
      for (; q < next && q < below; ++q)
        insert(q);
      p = next;
      lit_from = p;
    }
    pos = p;
  }

  static uint32_t dynamic_header(const uint8_t* ll_len, const uint8_t* d_len,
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

  // Bits of symbols of these counts (and end of block) under the lengths.
  static uint32_t bits_of(const uint32_t* lit, const uint32_t* dist,
                          const uint8_t* ll_len, const uint8_t* d_len) {
    uint64_t bits = 0;
    for (int i = 0; i < 286; ++i)
      bits += uint64_t(lit[i]) *
              (ll_len[i] + (i > 256 ? length_extra_bits[i - 257] : 0));
    for (int i = 0; i < dist_codes; ++i)
      bits += uint64_t(dist[i]) * (d_len[i] + dist_extra_bits[i]);
    return uint32_t(bits);
  }
  uint32_t body_bits(const uint8_t* ll_len, const uint8_t* d_len) const {
    return bits_of(litlen_freq, dist_freq, ll_len, d_len);
  }

  // The block's symbols under the codes. After each step the whole bytes
  // of the accumulator are stored, leaving at most 7 bits, and a step adds
  // at most 57 (four literals of up to 14 bits, three of 15, or a match:
  // 15 + 5 + 15 + 13), so no step tests for room. Literals come in runs
  // (photographs are mostly literals): where the next four (or three) are
  // all literals one step takes them, each one's code and length looked up
  // in one word.
  void put_symbols(const uint8_t* ll_len, const uint16_t* ll_code,
                   const uint8_t* d_len, const uint16_t* d_code) {
    uint32_t lit[256];
    int longest = 0;
    for (int c = 0; c < 256; ++c) {
      lit[c] = ll_code[c] | uint32_t(ll_len[c]) << 16;
      longest = std::max<int>(longest, ll_len[c]);
    }
    if (longest <= 14)
      put_symbols<4>(lit, ll_len, ll_code, d_len, d_code);
    else
      put_symbols<3>(lit, ll_len, ll_code, d_len, d_code);
    bits.put(ll_code[end_of_block], ll_len[end_of_block]);
  }
  template <int group>
  void put_symbols(const uint32_t* lit, const uint8_t* ll_len,
                   const uint16_t* ll_code, const uint8_t* d_len,
                   const uint16_t* d_code) {
    bits.flush();
    uint64_t acc = bits.acc;
    int count = bits.count;
    uint8_t* out = bits.out;
    const uint32_t* sym = symbols;
    const uint32_t* const last = symbols + nsymbols;
    while (sym < last) {
      const uint32_t s = *sym;
      uint64_t v = 0;
      int n = 0;
      // A match has a bit at 256 or above, so one test tells whether the
      // next symbols are all literals.
      uint32_t any = s;
      if (last - sym >= group) {
        for (int i = 1; i < group; ++i)
          any |= sym[i];
      } else {
        any |= 256;
      }
      if (any < 256) {
        for (int i = 0; i < group; ++i) {
          const uint32_t e = lit[sym[i]];
          v |= uint64_t(e & 0xFFFF) << n;
          n += int(e >> 16);
        }
        sym += group;
      } else if (s < 256) {
        v = lit[s] & 0xFFFF;
        n = int(lit[s] >> 16);
        ++sym;
      } else {
        const uint32_t ls = s & 511, dc = (s >> 9) & 31;
        v = ll_code[ls];
        n = ll_len[ls];
        v |= uint64_t((s >> 14) & 31) << n;
        n += length_extra_bits[ls - 257];
        v |= uint64_t(d_code[dc]) << n;
        n += d_len[dc];
        v |= uint64_t(s >> 19) << n;
        n += dist_extra_bits[dc];
        ++sym;
      }
      acc |= v << count;
      count += n;
      store64le(out, acc);
      out += count >> 3;
      acc >>= count & ~7;
      count &= 7;
    }
    bits.acc = acc;
    bits.count = count;
    bits.out = out;
  }

  // The open block, [block_start, upto), out in its smallest form.
  void write_block(uint32_t upto, bool last) {
    const uint32_t bytes = upto - block_start;
    merge_literal_counts();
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
    set_costs(ll_len, d_len);
    // Stored: to the byte boundary, then per 65535 bytes LEN and NLEN (and
    // the next block's 3 header bits, but the first one is counted below).
    const uint32_t pad = (8 - ((bits.count + 3) & 7)) & 7;
    const uint32_t pieces = bytes == 0 ? 1 : (bytes + 65534) / 65535;
    const uint64_t stored_bits =
        pad + 32 + (uint64_t(pieces) - 1) * (3 + 5 + 32) + 8 * uint64_t(bytes);
    incompressible = stored_bits <= dyn_bits && stored_bits <= fixed_bits;
    decide_hashing(bytes, std::min(dyn_bits, fixed_bits), !incompressible);
    decide_fives(block_start, bytes, std::min(dyn_bits, fixed_bits),
                 !incompressible);
    if (incompressible) {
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
    std::memset(old_classes, 0, sizeof old_classes);
    checked = 0;
    block_start = checked_at = upto;
    if (size_t(bits.out - out_buffer) >= out_piece)
      hand_on();
  }

  // The block's bits were its matches from the hash table written as
  // literals, under codes made for it; at least `most` when above it.
  uint64_t bits_unhashed(uint64_t most) const {
    // A literal costs a bit at least.
    if (hashed_bytes >= most)
      return hashed_bytes;
    uint32_t lit[litlen_codes], dist[dist_codes];
    std::memcpy(lit, litlen_freq, sizeof lit);
    std::memcpy(dist, dist_freq, sizeof dist);
    uint32_t q = block_start;
    for (uint32_t i = 0; i < nsymbols; ++i) {
      const uint32_t s = symbols[i], sym = s & 511;
      if (sym < 256) {
        ++q;
        continue;
      }
      const uint32_t code = (s >> 9) & 31;
      const uint32_t len = length_base[sym - 257] + ((s >> 14) & 31);
      const uint32_t d = dist_base[code] + (s >> 19);
      if (is_from_table(d)) {
        --lit[sym];
        --dist[code];
        for (uint32_t k = 0; k < len; ++k)
          ++lit[in[q + k]];
      }
      q += len;
    }
    uint8_t ll_len[litlen_codes], d_len[dist_codes];
    huffman_lengths(lit, 286, 15, ll_len);
    huffman_lengths(dist, dist_codes, 15, d_len);
    int hlit, hdist, ncl, hclen;
    uint8_t cl_syms[286 + 30], cl_extra[286 + 30], cl_len[19];
    uint16_t cl_code[19];
    return dynamic_header(ll_len, d_len, &hlit, &hdist, cl_syms, cl_extra, &ncl,
                          cl_len, cl_code, &hclen) +
           bits_of(lit, dist, ll_len, d_len);
  }

  // After a block of `bytes` that took `now` bits (coded: not stored):
  // whether the table is searched in the next. Asking costs two more code
  // tables and a pass over the block's symbols, so where the table pays it
  // is not asked again for rest_bytes, or four times that where it clearly
  // pays (text, interfaces).
  void decide_hashing(uint32_t bytes, uint64_t now, bool coded) {
    const uint32_t was = rest;
    rest = bytes >= rest ? 0 : rest - bytes;
    if (!hashing) {
      hashing = rest == 0;
    } else if (coded && hashed_bytes && was == 0) {
      const uint64_t unhashed = bits_unhashed(now + now / 4);
      if (unhashed <= now + now / 100) {
        hashing = false;
        rest = rest_bytes;
      } else {
        rest = unhashed > now + now / 4 ? 4 * rest_bytes : rest_bytes;
      }
    }
    hashed_bytes = 0;
  }

  // After a block of `bytes` from `from` that took `now` bits (coded: not
  // stored): whether the chains of 5-byte sequences are searched next. A
  // trial is judged on its share of a coded block; one that goes by in
  // stored blocks (their first positions are searched) found nothing.
  void decide_fives(uint32_t from, uint32_t bytes, uint64_t now, bool coded) {
    if (!fives) {
      if (bytes < fives_left) {
        fives_left -= bytes;
      } else {
        fives = true;
        fives_until = pos + fives_trial;
        fill_fives();
      }
    } else if (fives_until <= from) {
      fives = false;
      fives_left = fives_rest;
    } else if (coded) {
      const uint64_t tried = std::min(fives_until - from, bytes);
      if (fives_saved * 100 * bytes < now * tried) {
        fives = false;
        fives_left = fives_rest;
      } else if (fives_until != UINT32_MAX) {
        // Kept: the positions since the trial's end enter too.
        fives_until = UINT32_MAX;
        fill_fives();
      }
    }
    fives_saved = 0;
  }

  // The chains of 5-byte sequences anew, from the window behind pos (what
  // they held before is older, past the end).
  void fill_fives() {
    for (uint32_t q = pos > window ? pos - window : 0; q < pos; ++q)
      insert_five(q);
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
    checked_at -= by;
    base += by;
    if (fives_until != UINT32_MAX)
      fives_until = fives_until > by ? fives_until - by : 0;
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
  s.incompressible = s.finishing = s.closed = false;
  std::memset(s.head, 0xFF, sizeof s.head);
  std::memset(s.prev, 0xFF, sizeof s.prev);
  std::memset(s.short_head, 0xFF, sizeof s.short_head);
  std::memset(s.head5, 0xFF, sizeof s.head5);
  std::memset(s.prev5, 0xFF, sizeof s.prev5);
  // The first bytes are a trial.
  s.fives = true;
  s.fives_until = fives_trial;
  s.fives_left = 0;
  s.fives_saved = 0;
  s.nsymbols = 0;
  std::memset(s.litlen_freq, 0, sizeof s.litlen_freq);
  std::memset(s.lit_freq2, 0, sizeof s.lit_freq2);
  std::memset(s.old_classes, 0, sizeof s.old_classes);
  s.checked = s.checked_at = 0;
  std::memset(s.dist_freq, 0, sizeof s.dist_freq);
  s.set_costs(fixed.litlen, fixed.dist);
  s.bits.out = s.out_buffer;
  s.bits.acc = 0;
  s.bits.count = 0;
  // The zlib header: deflate with a 32 KiB window, no dictionary, "fast".
  s.bits.put(0x78 | 0x5E << 8, 16);
}

deflater::~deflater() { std::free(s_); }

bool deflater::storing() const { return s_->incompressible; }

bool deflater::write(const uint8_t* data, size_t n) {
  deflate_state& s = *s_;
  if (n)
    s.adler = s.adler32(s.adler, data, n);
  while (n > 0 && !s.failed) {
    if (s.end == buffer_size) {
      s.parse(s.end - max_match);
      // The open block goes out before the buffer slides under it (none
      // is open where stored blocks stopped short of the end).
      if (s.nsymbols || s.pos != s.block_start)
        s.write_block(s.pos, false);
      s.slide();
    }
    const uint32_t take = uint32_t(std::min<size_t>(n, buffer_size - s.end));
    std::memcpy(s.in + s.end, data, take);
    s.end += take;
    // The 8-byte hash reads past the end: zeros, not stale bytes.
    std::memset(s.in + s.end, 0, 8);
    data += take;
    n -= take;
  }
  return !s.failed;
}

bool deflater::finish() {
  deflate_state& s = *s_;
  if (s.failed)
    return false;
  s.finishing = true;
  s.parse(s.end);
  if (!s.closed)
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
