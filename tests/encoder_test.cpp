// The PNG encoder on each of its row paths, forced one at a time: every
// file decodes with libpng to exactly the words given, the colour under
// alpha 0 included, and every path writes the same bytes as the portable
// one. Frames are small and chosen so that each filter, both colour types,
// the flat and the filtered rows, and both outcomes of the level's samples
// (stored blocks, deflate) are all reached.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

#include "encoder/png_encoder.h"
#include "png_check.h"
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
  // Large enough for the level to be chosen from samples: noise goes out
  // stored, the gradient deflated.
  f.push_back({"sampled noise", 520, 520, random_words(520 * 520, 12)});
  f.push_back({"sampled gradient", 520, 520, gradient(520, 520, 11, false)});
  // Long matches of every length between stretches of noise, over many
  // 32 KiB windows: a run of one colour that grows by a pixel a row and
  // ends at varied offsets from a window's edge, then rows that repeat the
  // row three above. The compressor skips most of a long match's positions,
  // and a jump past a window's edge must still slide it.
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

// The filter types a file's rows use, one bit each (0 if it cannot be read).
unsigned filters_used(const std::string& png) {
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
  const size_t row = 1 + size_t(width) * bpp;
  std::vector<uint8_t> raw(row * height);
  uLongf got = uLongf(raw.size());
  if (uncompress(raw.data(), &got, reinterpret_cast<const Bytef*>(idat.data()),
                 uLong(idat.size())) != Z_OK ||
      got != raw.size())
    return 0;
  unsigned used = 0;
  for (size_t y = 0; y < height; ++y)
    used |= 1u << raw[y * row];
  return used;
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

void every_path(const std::string& dir) {
  const auto all = frames();
  // Chosen from the content, zlib's runs, then a few fixed levels: stored,
  // fastest, the flat and default levels.
  for (const int level : {-1, pngenc::level_runs, 0, 1, 4, 6}) {
    unsigned filters = 0;
    std::vector<std::string> portable(all.size());
    for (size_t p = 0; p < pngenc::path_count(); ++p) {
      const std::string path = pngenc::path_name(p);
      if (!pngenc::path_supported(p)) {
        std::printf("path %s: not on this processor, skipped\n", path.c_str());
        continue;
      }
      for (size_t i = 0; i < all.size(); ++i) {
        const frame& f = all[i];
        std::string bytes;
        const pngenc::sink out{append, &bytes};
        const auto r =
            pngenc::encode_on_path(p, f.words.data(), f.w, f.h, out, level);
        const auto img = check::read_png(write_temp(dir, bytes));
        const std::string what = path + " level " + std::to_string(level) +
                                 " " + f.what + " " + std::to_string(f.w) +
                                 "x" + std::to_string(f.h);
        expect(r == pngenc::result::written && img.ok &&
                   img.width == uint32_t(f.w) && img.height == uint32_t(f.h) &&
                   img.words == f.words,
               "decodes to the words: " + what);
        filters |= filters_used(bytes);
        if (p == 0)
          portable[i] = bytes;
        else
          expect(bytes == portable[i], "same bytes as portable: " + what);
      }
    }
    expect(filters == 0x1F, "every filter type used at level " +
                                std::to_string(level) + ": mask " +
                                std::to_string(filters));
  }
}

// Noise that fills the samples goes out in stored blocks, which are larger
// than the filtered bytes; a gradient is deflated. Which deflate shows in
// the zlib header's level bits: zlib's run-length strategy writes 0 (as
// stored blocks do), libdeflate's level 6 writes 2. The grained gradient,
// whose bands and alpha repeat, and a ground with sparse dots (flat rows)
// get level 6; no image drawn here came out smaller in runs (the
// photographs of png_bench's corpus do), so every_path forces them.
void levels_from_samples() {
  const int w = 520, h = 520;
  const auto noise = random_words(size_t(w) * h, 12);
  const auto smooth = gradient(w, h, 11, false);
  std::vector<uint32_t> ground(size_t(w) * h, 0xFF336699u);
  for (size_t i = 7; i < ground.size(); i += 97)
    ground[i] = 0xFF000000u | uint32_t(i);
  const size_t filtered = (1 + 4 * size_t(w)) * h;
  // Signature, IHDR, then the IDAT's length and type.
  const size_t zlib_at = 8 + 25 + 8;
  const struct {
    const char* what;
    const std::vector<uint32_t>& words;
    int level_bits;
  } cases[] = {
      {"noise, stored", noise, 0},
      {"grained gradient, level 6", smooth, 2},
      {"flat ground, level 6", ground, 2},
  };
  for (const auto& c : cases) {
    std::string png;
    pngenc::encode(c.words.data(), w, h, pngenc::sink{append, &png});
    const int bits =
        png.size() > zlib_at + 2 ? uint8_t(png[zlib_at + 1]) >> 6 : -1;
    expect(bits == c.level_bits, std::string(c.what) + ": level bits " +
                                     std::to_string(bits) + ", " +
                                     std::to_string(png.size()) + " bytes");
    if (&c.words == &noise)
      expect(png.size() > filtered, "noise stored: larger than its rows");
    else
      expect(png.size() < filtered / 2, std::string(c.what) + ": deflated");
  }
}

// Which rows count as flat and go out unfiltered: on an opaque image 9 in
// 10 pixels repeating, with alpha 99 in 100. A ground of one colour is
// otherwise filtered (Sub or Up make it zeros), so a file of unfiltered
// rows only is the sign.
void flat_rows() {
  const struct {
    const char* what;
    uint32_t ground;
    int dot_every; // a dot of another colour each so many pixels
    bool unfiltered;
  } cases[] = {
      {"opaque, 92% repeats", 0xFF336699u, 25, true},
      {"opaque, 80% repeats", 0xFF336699u, 10, false},
      {"alpha, 99.3% repeats", 0x00336699u, 300, true},
      {"alpha, 92% repeats", 0x00336699u, 25, false},
  };
  for (const auto& c : cases) {
    const int w = 300, h = 40;
    std::vector<uint32_t> words(size_t(w) * h, c.ground);
    const auto dots = random_words(words.size(), 5);
    for (int y = 0; y < h; ++y)
      for (int x = 7; x < w; x += c.dot_every)
        words[size_t(y) * w + x] =
            dots[size_t(y) * w + x] | (c.ground & 0xFF000000u);
    std::string bytes;
    const auto r =
        pngenc::encode(words.data(), w, h, pngenc::sink{append, &bytes});
    const unsigned used = filters_used(bytes);
    expect(r == pngenc::result::written && used != 0 &&
               (used == 1) == c.unfiltered,
           std::string(c.what) + ": filter mask " + std::to_string(used));
  }
}

bool refuse(void*, const void*, size_t) { return false; }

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
  expect(pngenc::encode_on_path(pngenc::path_count(), px, 2, 2, out, -1) ==
                 pngenc::result::bad_image &&
             bytes.empty(),
         "a path that is not there");
}

} // namespace

int main() {
  const std::string dir = check::temp_dir();
  every_path(dir);
  levels_from_samples();
  flat_rows();
  refusals();
  check::remove_tree(dir);
  return check::finish();
}
