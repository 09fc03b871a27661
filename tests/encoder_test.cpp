// The PNG encoder on each of its paths, forced one at a time: every file
// decodes with libpng, and its image data inflates with zlib, to exactly
// the words given (the colour under alpha 0 included), and every path
// writes the same bytes as the portable one. Then the compressor alone on
// fixtures for each kind of block and for the edges of its buffers, and
// what the encoder refuses.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/deflate.h"
#include "encoder/paths.h"
#include "png_check.h"
#include "tests/inflate_check.h"
#include "tests/random_words.h"

using check::expect;

namespace {

struct frame {
  std::string what;
  int w, h;
  std::vector<uint32_t> words;
};

bool append(void* context, const void* data, size_t size) {
  auto* out = static_cast<std::string*>(context);
  out->append(static_cast<const char*>(data), size);
  return true;
}

// A gradient in x and y with grain: Sub, Up, Average and Paeth each win on
// some rows. Alpha varies with the seed's pattern, and pixels of alpha 0
// keep their colour.
std::vector<uint32_t> gradient(int w, int h, uint32_t seed, bool opaque) {
  std::vector<uint32_t> v(size_t(w) * h);
  const auto grain = random_words(v.size(), seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      const uint32_t n = grain[i] % 5;
      // Bands of rows that grow along x, along y, along both, or not at all.
      const int band = (y / 3) % 4;
      const uint32_t r = uint32_t(band == 1   ? y * 3
                                  : band == 3 ? 90
                                              : x * 2),
                     g = uint32_t(band == 0 ? 50 : x + y),
                     b = uint32_t(band == 2 ? y * 5 + x : 200 - x / 2);
      uint32_t a = opaque ? 255 : uint32_t((x * 7 + y * 3) % 256);
      if (!opaque && (x + y) % 11 == 0)
        a = 0;
      v[i] = a << 24 | ((r + n) & 255) << 16 | ((g + n) & 255) << 8 |
             ((b + n) & 255);
    }
  return v;
}

std::vector<frame> frames() {
  std::vector<frame> f = {
      {"1x1", 1, 1, {0x00ABCDEF}},
      {"3x2 mixed alpha", 3, 2, {1, 0xFF000002, 3, 0x7F000004, 5, 6}},
  };
  // Widths around every vector step (4 words, 16 bytes, the 6-pixel RGB
  // store), both colour types.
  for (int w : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 33, 101}) {
    f.push_back({"gradient rgba", w, 13, gradient(w, 13, uint32_t(w), false)});
    f.push_back(
        {"gradient rgb", w, 13, gradient(w, 13, uint32_t(w) + 50, true)});
  }
  // Opaque but for one alpha, with its top bit set (0xFE, 0x80) or clear,
  // in each lane of a vector step and in the tail: stays RGBA.
  for (uint32_t a : {0xFEu, 0x80u, 0x7Fu})
    for (int at : {0, 1, 2, 3, 5}) {
      std::vector<uint32_t> v(7 * 2, 0xFF204060u);
      v[size_t(at)] = a << 24 | 0x204060u;
      f.push_back({"opaque but one alpha", 7, 2, v});
    }
  // Random words: stored blocks. Opaque random words: stored, as RGB.
  f.push_back({"noise", 256, 200, random_words(256 * 200, 7)});
  auto opaque_noise = random_words(256 * 200, 8);
  for (auto& v : opaque_noise)
    v |= 0xFF000000u;
  f.push_back({"opaque noise", 256, 200, opaque_noise});
  // Mostly flat: runs of one transparent colour with a dot at most a row,
  // rows unfiltered; every other row filtered, each filter seeing the
  // unfiltered row above.
  std::vector<uint32_t> flat(300 * 90, 0x00336699u);
  const auto dots = random_words(flat.size(), 9);
  for (size_t i = 0; i < flat.size(); i += 307)
    flat[i] = dots[i];
  f.push_back({"flat", 300, 90, flat});
  auto mixed = gradient(300, 90, 10, false);
  for (int y = 0; y < 90; y += 2)
    std::memcpy(&mixed[size_t(y) * 300], &flat[size_t(y) * 300], 300 * 4);
  f.push_back({"flat and filtered rows", 300, 90, mixed});
  // Short runs of a dozen colours far apart, opaque and not: rows that are
  // not flat but go unfiltered for their few colours.
  for (bool opaque : {true, false}) {
    const auto pick = random_words(240 * 40, opaque ? 14 : 15);
    std::vector<uint32_t> tiles(pick.size());
    for (size_t i = 0; i < tiles.size(); i += 1 + pick[i] % 3)
      for (size_t j = i; j < tiles.size() && j <= i + pick[i] % 3; ++j)
        tiles[j] =
            (pick[i] >> 8) % 12 * 0x15263748u | (opaque ? 0xFF000000u : 0);
    f.push_back({"few colours", 240, 40, tiles});
  }
  // Larger than the compressor's buffer, so that it slides: noise, and a
  // gradient.
  f.push_back({"large noise", 520, 520, random_words(520 * 520, 12)});
  f.push_back({"large gradient", 520, 520, gradient(520, 520, 11, false)});
  // Long matches of every length between stretches of noise, over many
  // 32 KiB windows: a run of one colour that grows by a pixel a row and
  // ends at varied offsets from a window's edge, then rows that repeat the
  // row three above. The compressor enters only the end of a long match
  // into its table, and a match may end past the buffer's slide.
  const int lw = 256, lh = 700;
  auto runs = random_words(size_t(lw) * lh, 13);
  for (int y = 0; y < lh; ++y) {
    uint32_t* row = &runs[size_t(y) * lw];
    if (y % 7 >= 4) {
      std::memcpy(row, row - 3 * lw, lw * 4);
      continue;
    }
    const int run = 17 + y % (lw - 17);
    for (int x = y % 5; x < run; ++x)
      row[x] = 0x80C0FFEEu;
  }
  f.push_back({"long matches", lw, lh, runs});
  return f;
}

uint32_t be32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
         uint32_t(uint8_t(s[at + 2])) << 8 | uint32_t(uint8_t(s[at + 3]));
}

// A file's image data inflated with zlib: whether it is a whole stream of
// exactly height rows of a filter byte (0 to 4) and the row's bytes, and
// the filter types used, one bit each.
struct image_data {
  bool ok = false;
  unsigned filters = 0;
};

image_data inflate_rows(const std::string& png) {
  std::string idat;
  uint32_t width = 0, height = 0, bpp = 4;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t n = be32(png, at);
    const std::string type = png.substr(at + 4, 4);
    if (type == "IHDR") {
      width = be32(png, at + 8);
      height = be32(png, at + 12);
      bpp = png[at + 17] == 2 ? 3 : 4;
    } else if (type == "IDAT") {
      idat += png.substr(at + 8, n);
    }
    at += 12 + size_t(n);
  }
  image_data r;
  const auto z = check::inflate_blocks(idat);
  const size_t row = 1 + size_t(width) * bpp;
  if (!z.ok || z.bytes.size() != row * height)
    return r;
  r.ok = true;
  for (size_t y = 0; y < height; ++y) {
    const uint8_t k = uint8_t(z.bytes[y * row]);
    r.ok = r.ok && k <= 4;
    r.filters |= 1u << (k & 7);
  }
  return r;
}

std::string write_temp(const std::string& dir, const std::string& bytes) {
  const std::string name = dir + "/enc.png";
  std::FILE* out = std::fopen(name.c_str(), "wb");
  if (out) {
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  return name;
}

std::string encode_on(const pngenc::path& with, const frame& f,
                      pngenc::result* r) {
  std::string bytes;
  *r = pngenc::encode_with(with, f.words.data(), f.w, f.h,
                           pngenc::sink{append, &bytes});
  return bytes;
}

void every_path(const std::string& dir) {
  const auto all = frames();
  unsigned filters = 0;
  std::vector<std::string> portable(all.size());
  for (size_t p = 0; p < pngenc::path_total; ++p) {
    const pngenc::path& with = *pngenc::paths[p];
    const std::string name = with.name;
    if (!cpu::has(with.needs)) {
      std::printf("path %s: not on this processor, skipped\n", name.c_str());
      continue;
    }
    for (size_t i = 0; i < all.size(); ++i) {
      const frame& f = all[i];
      pngenc::result r;
      const std::string bytes = encode_on(with, f, &r);
      const auto img = check::read_png(write_temp(dir, bytes));
      const auto data = inflate_rows(bytes);
      const std::string what = name + " " + f.what + " " + std::to_string(f.w) +
                               "x" + std::to_string(f.h);
      expect(r == pngenc::result::written && img.ok &&
                 img.width == uint32_t(f.w) && img.height == uint32_t(f.h) &&
                 img.words == f.words,
             "decodes to the words: " + what);
      expect(data.ok, "image data inflates with zlib: " + what);
      filters |= data.filters;
      if (p == 0)
        portable[i] = bytes;
      else
        expect(bytes == portable[i], "same bytes as portable: " + what);
    }
  }
  expect(filters == 0x1F,
         "every filter type used: mask " + std::to_string(filters));
  // The best path is one of them.
  bool listed = false;
  for (size_t p = 0; p < pngenc::path_total; ++p)
    listed = listed || pngenc::paths[p] == &pngenc::best_path();
  expect(listed, "the encoder's path is one of the paths tested");
}

// Each vector path on this processor against the portable one: `same`
// compares the two on the cases.
template <class Compare>
void as_portable(const std::string& what, Compare same) {
  for (size_t p = 1; p < pngenc::path_total; ++p) {
    const pngenc::path& with = *pngenc::paths[p];
    if (cpu::has(with.needs))
      expect(same(with, pngenc::portable_path),
             what + " as portable: " + with.name);
  }
}

// Each path's checksums, over every length to a few vector steps past the
// shortest vector run, at odd addresses, and over long runs of 0xFF (the
// largest sums between reductions).
void checksums() {
  const auto words = random_words(40000, 31);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words.data());
  const std::vector<uint8_t> ff(100000, 0xFF);
  as_portable("checksums",
              [&](const pngenc::path& with, const pngenc::path& portable) {
                bool same = true;
                auto both = [&](const uint8_t* data, size_t n) {
                  same = same && with.crc32(0x1234567u, data, n) ==
                                     portable.crc32(0x1234567u, data, n);
                  same = same && with.adler32(0xFFF0FFF0u, data, n) ==
                                     portable.adler32(0xFFF0FFF0u, data, n);
                };
                for (size_t n = 0; n < 300; ++n)
                  both(bytes + 1 + n % 15, n);
                for (size_t n : {5551, 5552, 5553, 11104, 65537, 150000})
                  both(bytes + 3, n);
                for (size_t n : {5552, 5553, 100000})
                  both(ff.data(), n);
                return same;
              });
}

// Each path's filter scores and filtered rows, over every row length to a
// few vector steps (the vector tails), both pixel sizes, random rows at odd
// addresses.
void row_kernels() {
  const auto words = random_words(400, 32);
  const uint8_t* cur = reinterpret_cast<const uint8_t*>(words.data()) + 1;
  const uint8_t* prior = cur + 700;
  as_portable("scores and filters",
              [&](const pngenc::path& with, const pngenc::path& portable) {
                bool same = true;
                for (size_t bpp : {3, 4})
                  for (size_t n = 1; n <= 200; ++n) {
                    uint32_t a[5], b[5];
                    with.score(cur, prior, n, bpp, a);
                    portable.score(cur, prior, n, bpp, b);
                    same = same && std::memcmp(a, b, sizeof a) == 0;
                    for (int k = 0; k < 5; ++k) {
                      uint8_t x[201], y[201];
                      x[n] = y[n] = 0x5A;
                      with.filter(k, cur, prior, n, bpp, x);
                      portable.filter(k, cur, prior, n, bpp, y);
                      same = same && std::memcmp(x, y, n + 1) == 0;
                    }
                  }
                return same;
              });
}

// What the user gets in size where it matters: noise no larger than
// stored blocks allow, a flat picture a small fraction of its pixels.
void sizes() {
  const int w = 400, h = 300;
  const size_t rgba = (1 + 4 * size_t(w)) * h;
  // The chunks, the zlib header and checksum, the blocks' headers.
  const size_t overhead = rgba / 1000 + 100;
  const frame noise{"noise", w, h, random_words(size_t(w) * h, 3)};
  std::vector<uint32_t> ground(size_t(w) * h, 0x80336699u);
  for (size_t i = 5; i < ground.size(); i += 1009)
    ground[i] = 0x80000000u | uint32_t(i);
  const frame flat{"flat", w, h, ground};
  pngenc::result r;
  const size_t noisy = encode_on(pngenc::best_path(), noise, &r).size();
  expect(r == pngenc::result::written && noisy <= rgba + overhead,
         "noise within the stored size: " + std::to_string(noisy) + " of " +
             std::to_string(rgba + overhead));
  const size_t small = encode_on(pngenc::best_path(), flat, &r).size();
  expect(r == pngenc::result::written && small * 100 < rgba,
         "a flat picture under 1% of its rows: " + std::to_string(small));
  // Noise, then a picture that compresses once filtered: the rows after
  // the noise, chosen while the compressor stores, still compress about
  // as well as on their own.
  const frame smooth{"gradient", w, h, gradient(w, h, 4, false)};
  frame both{"noise, then a gradient", w, 2 * h, noise.words};
  both.words.insert(both.words.end(), smooth.words.begin(), smooth.words.end());
  const size_t alone = encode_on(pngenc::best_path(), smooth, &r).size();
  const size_t after = encode_on(pngenc::best_path(), both, &r).size();
  expect(r == pngenc::result::written &&
             after <= noisy + alone + alone / 20 + overhead,
         "a gradient after noise: " + std::to_string(after) + " of " +
             std::to_string(noisy) + " + " + std::to_string(alone));
}

// The compressor alone: what goes in comes out of zlib's inflate, in the
// kinds of block each input calls for; the stream's size into *size.
check::inflated deflate(const std::string& in, uint32_t pixel, uint32_t row,
                        size_t piece, size_t* size = nullptr) {
  std::string out;
  pngenc::deflater z(pixel, row, pngenc::portable_path.adler32,
                     pngenc::sink{append, &out});
  bool ok = z.ready();
  for (size_t at = 0; ok && at < in.size(); at += piece)
    ok = z.write(reinterpret_cast<const uint8_t*>(in.data()) + at,
                 std::min(piece, in.size() - at));
  ok = ok && z.finish();
  auto r = check::inflate_blocks(out);
  r.ok = r.ok && ok && r.bytes == in;
  if (size)
    *size = out.size();
  return r;
}

std::string random_bytes(size_t n, uint32_t seed) {
  const auto w = random_words((n + 3) / 4, seed);
  return std::string(reinterpret_cast<const char*>(w.data()), n);
}

// Bytes from a small alphabet, skewed: what dynamic codes are for.
std::string skewed(size_t n, uint32_t seed, int symbols = 8) {
  const auto w = random_words(n, seed);
  std::string s(n, 'a');
  for (size_t i = 0; i < n; ++i)
    s[i] = char('a' + __builtin_ctz(w[i] | 1u << (symbols - 1)));
  return s;
}

void blocks() {
  const size_t buffer = 32768 + 256 * 1024; // window and fresh bytes
  std::string periodic;
  for (size_t i = 0; i < 3 * buffer; ++i)
    periodic += char(i % 32771 % 251);
  std::string edges = random_bytes(buffer + 1000, 21);
  // The same bytes at the window's full distance, across the slide.
  std::memcpy(&edges[buffer - 300], &edges[buffer - 300 - 32768], 600);
  // A run, stored blocks, then data whose first positions find matches:
  // the compressor's test of the bytes after a stored block must leave
  // them to the search as they were.
  std::string noise_then_runs =
      std::string(1000, 'z') + random_bytes(140000, 22);
  for (int i = 0; i < 3000; ++i)
    noise_then_runs += std::string(7, char('a' + i % 3)) + char(i);
  // A skewed alphabet, whose matches from the hash table do not pay, so
  // that the compressor stops searching it; then repeats at many distances
  // once it searches again, its table holding positions from before.
  std::string skewed_then_repeats = skewed(1500000, 23);
  const std::string words = random_bytes(4000, 24);
  for (int i = 0; i < 40000; ++i)
    skewed_then_repeats += words.substr(size_t(i) * 7919 % 3990, 10);
  // Noise with repeats of 6 bytes from far back (as in photographs of
  // foliage), which only the 5-byte chains find; then long repeats, where
  // those chains do not pay and are left alone, and the short repeats
  // again, after slides, once they are tried again.
  std::string short_repeats;
  const auto picks = random_words(240000, 25);
  auto add_short = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      const size_t back = 1000 + picks[i] % 30000;
      const size_t at = short_repeats.size();
      short_repeats += at > back ? short_repeats.substr(at - back, 6)
                                 : random_bytes(6, uint32_t(i));
      short_repeats += random_bytes(6, uint32_t(i) + 7);
    }
  };
  add_short(0, 40000);
  const size_t short_end = short_repeats.size();
  for (int i = 0; i < 60000; ++i)
    short_repeats += words.substr(size_t(i) * 7919 % 3990, 10);
  add_short(40000, 240000);
  const struct {
    const char* what;
    std::string in;
    uint32_t pixel, row;
    std::vector<int> kinds; // the blocks' types, when they are all one
  } cases[] = {
      {"empty", "", 0, 0, {1}},
      {"one byte", "x", 3, 13, {1}},
      {"a short text: fixed codes", "a short text, a short text", 0, 0, {1}},
      {"noise: stored", random_bytes(100000, 4), 4, 1201, {0, 0, 0, 0, 0, 0}},
      {"a skewed alphabet: dynamic codes", skewed(20000, 5), 0, 0, {2}},
      {"literals of 15-bit codes", skewed(400000, 6, 24), 0, 0, {2}},
      {"repeats at 32771, across slides", periodic, 3, 32771, {}},
      {"a match at the window's edge across a slide", edges, 4, 100, {}},
      {"runs", std::string(700000, '\0'), 1, 1, {}},
      {"noise, then runs and repeats", noise_then_runs, 3, 300, {}},
      {"the table off, then on again", skewed_then_repeats, 3, 301, {}},
      {"short repeats far back, long ones, short ones",
       short_repeats,
       3,
       301,
       {}},
  };
  for (const auto& c : cases)
    for (size_t piece : {size_t(1) << 30, size_t(4093)}) {
      if (piece < c.in.size() && c.in.size() < 1000)
        continue;
      const auto r = deflate(c.in, c.pixel, c.row, piece);
      std::string kinds;
      for (int k : r.blocks)
        kinds += char('0' + k);
      expect(r.ok, std::string("inflates to its input: ") + c.what);
      bool same = c.kinds.empty() || !r.blocks.empty();
      for (int k : r.blocks)
        same = same && (c.kinds.empty() || k == c.kinds[0]);
      expect(same, std::string(c.what) + ": blocks " + kinds);
      if (std::string(c.what).rfind("runs", 0) == 0)
        expect(r.blocks.size() > 1, "a long input spans several blocks");
    }
  // Half the bytes of the short repeats are matched, at about half their
  // literals' bits; and again after the long ones, once tried again (the
  // last blocks are stored otherwise).
  const std::string first(short_repeats, 0, short_end);
  size_t packed = 0;
  const bool first_ok = deflate(first, 3, 301, first.size(), &packed).ok;
  const auto whole = deflate(short_repeats, 3, 301, short_repeats.size());
  expect(first_ok && packed * 10 < first.size() * 8 && whole.ok &&
             !whole.blocks.empty() && whole.blocks.back() == 2,
         "short repeats far back are found: " + std::to_string(packed) +
             " of " + std::to_string(first.size()) +
             ", and again after the long ones");
  // Repeats of 16 bytes from far back, each after one byte of noise: the
  // search passes over some of their first bytes, and must take them back.
  const std::string dictionary = random_bytes(4000, 26);
  const auto starts = random_words(20000, 27);
  std::string units = dictionary;
  for (uint32_t i = 0; i < 20000; ++i)
    units += char(starts[i] >> 24) + dictionary.substr(starts[i] % 3984, 16);
  size_t units_packed = 0;
  const bool units_ok = deflate(units, 3, 301, units.size(), &units_packed).ok;
  expect(units_ok && units_packed * 10 < units.size() * 3,
         "repeats after a byte of noise are found from their first byte: " +
             std::to_string(units_packed) + " of " +
             std::to_string(units.size()));
}

bool refuse(void*, const void*, size_t) { return false; }

// A sink that takes `left` writes and then refuses.
bool refuse_later(void* context, const void*, size_t) {
  auto* left = static_cast<int*>(context);
  return (*left)-- > 0;
}

void refusals() {
  const uint32_t px[4] = {1, 2, 3, 4};
  std::string bytes;
  const pngenc::sink out{append, &bytes};
  struct {
    const char* what;
    const uint32_t* pixels;
    int32_t w, h;
  } bad[] = {{"no pixels", nullptr, 2, 2},
             {"width 0", px, 0, 2},
             {"height 0", px, 2, 0},
             {"negative width", px, -1, 2},
             {"row over 32 bits", px, INT32_MAX / 4 + 1, 1}};
  for (const auto& b : bad)
    expect(pngenc::encode(b.pixels, b.w, b.h, out) ==
                   pngenc::result::bad_image &&
               bytes.empty(),
           std::string("refused: ") + b.what);
  expect(pngenc::encode(px, 2, 2, pngenc::sink{refuse, nullptr}) ==
             pngenc::result::sink_failed,
         "a sink that refuses stops the encoding");
  // Refused at each of its writes in turn, IDATs midway included.
  const auto noise = random_words(300 * 300, 6);
  int writes = 1 << 30;
  pngenc::encode(noise.data(), 300, 300, pngenc::sink{refuse_later, &writes});
  writes = (1 << 30) - writes;
  expect(writes > 10, "several IDAT chunks: " + std::to_string(writes));
  for (int after = 0; after < writes; ++after) {
    int left = after;
    expect(pngenc::encode(noise.data(), 300, 300,
                          pngenc::sink{refuse_later, &left}) ==
               pngenc::result::sink_failed,
           "a sink that refuses after " + std::to_string(after) + " writes");
  }
}

} // namespace

int main() {
  const std::string dir = check::temp_dir();
  every_path(dir);
  checksums();
  row_kernels();
  sizes();
  blocks();
  refusals();
  check::remove_tree(dir);
  return check::finish();
}
