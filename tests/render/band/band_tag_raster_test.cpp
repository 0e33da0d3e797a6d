// The tag plane, and rasters at the renderer's own depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/memory.h"
#include "raster/geometry.h"
#include "render/band/band_core.h"
#include "render/band/band_format.h"

namespace xpsrender::band {
namespace {

std::uint32_t tagOf(std::uint32_t objectClass) {
  constexpr std::array<std::uint32_t, 7> tags{0, 2, 3, 1, 3, 3, 1};
  return objectClass < tags.size() ? tags[objectClass] : 0;
}

TEST(BandTag, EveryPixelHasTheTagOfItsTopmostObject) {
  const BandFormat& format = *DLBandFormat(0x10041);
  constexpr std::int32_t width = 90, height = 12, top = 100;
  std::mt19937 random(7);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  for (int scene = 0; scene < 20; ++scene) {
    pmContext memory;
    const std::int64_t stride = (width * 2 + 31) / 32;
    std::vector<Word> plane(stride * height, 0);
    const std::array targets{BandCore<2>::PlaneTarget{plane.data(), stride, Plane::Tag}};
    BandCore<2> core(memory, format);
    ASSERT_TRUE(core.attach(0, top, width, height, targets, std::nullopt));
    core.setMode(4);
    std::vector<std::uint32_t> model(std::size_t(width) * height, 0);
    std::uint32_t tag = 0;
    std::vector<std::vector<Word>> keep;
    for (int i = 0; i < 40; ++i) {
      // The ROP never combines tags.
      core.setRop(std::uint8_t(pick(0, 255) | 1));
      const std::uint32_t objectClass = std::uint32_t(pick(0, 7));
      tag = tagOf(objectClass);
      core.setTag(std::uint8_t(tag));
      const std::int32_t x = pick(-10, width), y = pick(top - 3, top + height), w = pick(1, 40), h = pick(1, 6);
      const auto cover = [&](std::int32_t px, std::int32_t py) {
        if (px >= 0 && px < width && py >= top && py < top + height) model[std::size_t(py - top) * width + px] = tag;
      };
      const std::int64_t words = (w + 31) / 32;
      keep.emplace_back(words * h);
      for (Word& bits : keep.back()) bits = Word(random());
      const auto bit = [&](std::int32_t column, std::int32_t j) {
        return ((keep.back()[j * words + column / 32] >> (31 - column % 32)) & 1) != 0;
      };
      switch (pick(0, 2)) {
        case 0:
          core.fillRect({x, y, x + w - 1, y + h - 1});
          for (std::int32_t j = 0; j < h; ++j)
            for (std::int32_t k = 0; k < w; ++k) cover(x + k, y + j);
          break;
        case 1:
          core.maskFill({keep.back().data(), words, x, y, w, h});
          for (std::int32_t j = 0; j < h; ++j)
            for (std::int32_t k = 0; k < w; ++k)
              if (bit(k, j)) cover(x + k, y + j);
          break;
        default: {
          RasterView view;
          view.x = x, view.y = y, view.width = w, view.height = h;
          view.coverage = SamplePlane{
              Plane::Coverage, 1, w, h, words * 4, reinterpret_cast<const std::uint8_t*>(keep.back().data())};
          view.coverageEntry = true;
          view.entries = 1;
          core.drawTagRaster(view);
          for (std::int32_t j = 0; j < h; ++j)
            for (std::int32_t k = 0; k < w; ++k)
              if (bit(k, j)) cover(x + k, y + j);
          break;
        }
      }
    }
    for (std::int32_t y = 0; y < height; ++y)
      for (std::int32_t x = 0; x < width; ++x)
        ASSERT_EQ(PixelLayout<2>::pixel(plane[y * stride + x / 16], x % 16), model[std::size_t(y) * width + x])
            << "scene " << scene << " pixel " << x << "," << y;
    // An erase leaves tag 0 and the class in force afterwards.
    core.fillBand();
    EXPECT_TRUE(std::all_of(plane.begin(), plane.end(), [](Word w) { return w == 0; }));
    core.fillRect({0, top, 0, top});
    EXPECT_EQ(PixelLayout<2>::pixel(plane[0], 0), tag);
  }
}

// A clip mask from page column x and row top, of `rows` rows and `width` columns, whose bits are
// set at random but one in `gaps`.
struct ClipBits {
  std::int32_t x, top, width, rows;
  std::int64_t words;
  std::vector<Word> bits;

  ClipBits(std::int32_t left, std::int32_t first, std::int32_t columns, std::int32_t count, std::uint32_t gaps,
           std::mt19937& random)
      : x(left), top(first), width(columns), rows(count), words((columns + 31) / 32), bits(words * count, 0) {
    for (std::int32_t j = 0; j < rows; ++j)
      for (std::int32_t i = 0; i < width; ++i)
        if ((random() % gaps) != 0) bits[j * words + i / 32] |= Word{1} << (31 - i % 32);
  }
  BitRows rowsOf() const { return {bits.data(), words, x, top, width, rows}; }
  bool lets(std::int32_t px, std::int32_t py) const {
    const std::int32_t i = px - x, j = py - top;
    return i >= 0 && i < width && j >= 0 && j < rows && ((bits[j * words + i / 32] >> (31 - i % 32)) & 1) != 0;
  }
};

// Two tag bands of the same noise from page row `top`: `fast` for the way under test, and `plain`,
// which the model's pixels are painted into one by one through the plain fill; each with a
// coverage plane where `marked`. Every word of the plane (its padding too) must agree with the
// other and with the model, and the coverage planes must mark the same pixels.
struct TagPlanes {
  static constexpr std::int32_t kWidth = 200;
  static constexpr std::int64_t kStride = (kWidth * 2 + 31) / 32, kMarkStride = (kWidth + 31) / 32;
  std::int32_t top;
  std::vector<Word> fastTags, plainTags, model, fastMarks, plainMarks;
  pmContext memory;
  BandCore<2> fast{memory, *DLBandFormat(0x10041)}, plain{memory, *DLBandFormat(0x10041)};
  bool attached = false;
  std::uint8_t tag = 0;

  TagPlanes(std::int32_t height, std::int32_t first, bool marked, std::mt19937& random)
      : top(first), fastTags(kStride * height), fastMarks(kMarkStride * height, 0) {
    for (Word& w : fastTags) w = Word(random());
    plainTags = model = fastTags;
    plainMarks = fastMarks;
    const auto marks = [&](std::vector<Word>& bits) {
      return marked ? std::optional(BandCore<2>::PlaneTarget{bits.data(), kMarkStride, Plane::Coverage}) : std::nullopt;
    };
    const std::array fastTargets{BandCore<2>::PlaneTarget{fastTags.data(), kStride, Plane::Tag}};
    const std::array plainTargets{BandCore<2>::PlaneTarget{plainTags.data(), kStride, Plane::Tag}};
    attached = fast.attach(0, first, kWidth, height, fastTargets, marks(fastMarks)) &&
               plain.attach(0, first, kWidth, height, plainTargets, marks(plainMarks));
  }
  void set(std::uint32_t mode, std::uint8_t tagged, Box clip, std::optional<BitRows> mask) {
    tag = tagged;
    for (BandCore<2>* core : {&fast, &plain}) {
      core->setMode(mode);
      core->setTag(tag);
      core->setClip(clip, mask);
    }
  }
  // The pixels of `box` inside the clip (and its mask, if any) that `covers` names.
  template <typename Covers>
  void paint(Box box, Box clip, const ClipBits* mask, Covers&& covers) {
    for (std::int32_t y = std::max(box.y0, clip.y0); y <= std::min(box.y1, clip.y1); ++y)
      for (std::int32_t x = std::max(box.x0, clip.x0); x <= std::min(box.x1, clip.x1); ++x) {
        if (!covers(x, y) || (mask != nullptr && !mask->lets(x, y))) continue;
        plain.fillRect({x, y, x, y});
        Word& word = model[std::size_t(y - top) * kStride + x / 16];
        word = (word & ~PixelLayout<2>::place(3, x % 16)) | PixelLayout<2>::place(tag, x % 16);
      }
  }
  void check() const {
    EXPECT_EQ(fastTags, plainTags);
    EXPECT_EQ(fastTags, model);
    EXPECT_EQ(fastMarks, plainMarks);
  }
};

// A tag raster's rows, painted by the words of their mask, against the same pixels painted one by
// one through the plain fill, on planes of noise, whatever the coverage, the clip and the band's
// edges, with and without a coverage plane.
TEST(BandTag, RasterRowsMatchTheirPixelsPaintedOneByOne) {
  constexpr std::int32_t width = TagPlanes::kWidth, height = 8, top = 64;
  enum class Cover { None, Ones, Zeros, Noise, Runs, Column, Slant, Long };
  struct Case {
    const char* name;
    std::int32_t x, y, w, h;
    Cover cover;
    Box clip;
    bool clipMask;
    std::uint32_t mode;
    bool marked = false;
  };
  const Box band{0, top, width - 1, top + height - 1};
  const Box inner{21, top + 2, 150, top + 5};
  std::vector<Case> cases{
      Case{"aligned ones", 32, top, 96, 8, Cover::Ones, band, false, 4},
      Case{"unaligned ones", 5, top + 1, 101, 5, Cover::Ones, band, false, 4},
      Case{"zeros", 3, top, 150, 8, Cover::Zeros, band, false, 4},
      Case{"noise", 7, top, 170, 8, Cover::Noise, band, false, 4},
      Case{"runs", 1, top, 198, 8, Cover::Runs, band, false, 4},
      Case{"one column", 77, top, 1, 8, Cover::Column, band, false, 4},
      // Runs of several words, clear and full, that start at either word of a pair of them.
      Case{"long runs", 3, top, 197, 8, Cover::Long, band, false, 4},
      Case{"long runs on the word grid", 0, top, 200, 8, Cover::Long, band, false, 4},
      Case{"long runs, clipped", -21, top - 1, 230, 10, Cover::Long, inner, true, 4},
      // A strip drawn at a slant: a short run that moves along the rows of a wide box, whose
      // other words hold no bits, on and off the word grid.
      Case{"slanted strip", 0, top, 200, 8, Cover::Slant, band, false, 4},
      Case{"slanted strip, unaligned", 11, top - 2, 180, 12, Cover::Slant, band, false, 4},
      Case{"slanted strip, cut at the left", -70, top, 250, 8, Cover::Slant, band, false, 4},
      Case{"slanted strip, clipped", 3, top, 196, 8, Cover::Slant, inner, false, 4},
      Case{"cut at the left", -37, top, 120, 8, Cover::Runs, band, false, 4},
      Case{"cut at the right", 170, top, 60, 8, Cover::Runs, band, false, 4},
      Case{"wider than the band", -45, top - 3, 300, 14, Cover::Runs, band, false, 4},
      Case{"ends on the last pixel", 120, top, 80, 8, Cover::Noise, band, false, 4},
      Case{"clipped", 0, top, 200, 8, Cover::Runs, inner, false, 4},
      Case{"clip mask", 0, top, 200, 8, Cover::Runs, band, true, 4},
      Case{"clip mask and rectangle", -10, top - 1, 230, 10, Cover::Noise, inner, true, 4},
      Case{"whole box", 9, top, 170, 8, Cover::Runs, band, false, 1},
      Case{"whole box in a clip mask", 9, top, 170, 8, Cover::Runs, inner, true, 1},
      Case{"coverage within the box", 9, top, 170, 8, Cover::Runs, band, false, 5},
      Case{"no coverage plane", 13, top + 1, 150, 6, Cover::None, inner, false, 4},
      Case{"no coverage plane, clip mask", 13, top, 150, 8, Cover::None, band, true, 4},
  };
  // Narrow columns taller than the band, as an image turned a quarter leaves them, on each side
  // of a word's edge.
  for (std::int32_t w = 1; w <= 40; ++w)
    for (const std::int32_t x : {0, 13, 30, 183})
      for (const std::uint32_t mode : {4u, 5u}) {
        cases.push_back(
            {"narrow column", x, top - 5, w, 20, w % 3 == 0 ? Cover::Ones : Cover::Noise, band, false, mode});
        cases.push_back(
            {"narrow column, clipped", x, top - 5, w, 20, Cover::Runs, inner, mode == 4 && w % 2 == 0, mode});
      }
  // Each again on a band that keeps a coverage plane.
  for (std::size_t i = 0, count = cases.size(); i < count; ++i) {
    cases.push_back(cases[i]);
    cases.back().marked = true;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.x) + ", width " + std::to_string(c.w) + ", mode " +
                 std::to_string(c.mode) + (c.marked ? ", coverage plane" : ""));
    std::mt19937 random(static_cast<std::uint32_t>(c.x * 131 + c.w));
    const std::int64_t words = (c.w + 31) / 32;
    std::vector<Word> coverage(words * c.h, 0);
    for (std::int32_t j = 0; j < c.h; ++j) {
      bool on = (j & 1) != 0;
      std::int32_t next = 0;
      for (std::int32_t i = 0; i < c.w; ++i) {
        if (i == next) {
          on = !on;
          next = i + std::uniform_int_distribution<std::int32_t>(1, 80)(random);
        }
        const bool bit = c.cover == Cover::Ones || (c.cover == Cover::Noise && (random() & 1) != 0) ||
                         (c.cover == Cover::Runs && on) || (c.cover == Cover::Column && j % 3 != 1) ||
                         (c.cover == Cover::Slant && i >= 23 * j + 5 && i < 23 * j + 14) ||
                         (c.cover == Cover::Long && (i + 32 * j) / (64 + 32 * (j % 3)) % 2 == 0);
        if (bit) coverage[j * words + i / 32] |= Word{1} << (31 - i % 32);
      }
    }
    const ClipBits clipBits(-4, top, 190, height - 1, 5, random);
    TagPlanes planes(height, top, c.marked, random);
    ASSERT_TRUE(planes.attached);
    planes.set(c.mode, 2, c.clip, c.clipMask ? std::optional(clipBits.rowsOf()) : std::nullopt);
    const std::uint8_t sample = 0x80;
    const SamplePlane color{Plane::K, 8, 1, 1, 4, &sample};
    RasterView view;
    view.x = c.x, view.y = c.y, view.width = c.w, view.height = c.h;
    if (c.cover == Cover::None) {
      view.colors = std::span(&color, 1);
    } else {
      view.coverage =
          SamplePlane{Plane::Coverage, 1, c.w, c.h, words * 4, reinterpret_cast<const std::uint8_t*>(coverage.data())};
    }
    view.coverageEntry = true;
    view.entries = 2;
    planes.fast.drawTagRaster(view);
    // The model: the coverage counts unless the whole box is painted.
    const bool byCoverage = c.cover != Cover::None && c.mode != 1;
    planes.paint({c.x, c.y, c.x + c.w - 1, c.y + c.h - 1}, c.clip, c.clipMask ? &clipBits : nullptr,
                 [&](std::int32_t x, std::int32_t y) {
                   const std::int32_t i = x - c.x, j = y - c.y;
                   return !byCoverage || ((coverage[j * words + i / 32] >> (31 - i % 32)) & 1) != 0;
                 });
    planes.check();
  }
}

// Glyph masks on the tag plane, painted by the words of their rows, against the same pixels painted
// one by one through the plain fill, on planes of noise, for masks that start and end inside a
// word or on its edge, one pixel wide, cut by the band's edges, the clip rectangle and a clip mask,
// whose rows carry stray bits in their padding; with and without a coverage plane.
TEST(BandTag, MaskRowsMatchTheirPixelsPaintedOneByOne) {
  constexpr std::int32_t width = TagPlanes::kWidth, height = 10, top = 40;
  struct Case {
    const char* name;
    std::int32_t x, y, w, h;
    Box clip;
    bool clipMask;
    std::uint32_t mode;
  };
  const Box band{0, top, width - 1, top + height - 1};
  const Box inner{19, top + 2, 141, top + 7};
  std::vector<Case> cases{
      {"glyph in a word", 3, top + 1, 12, 7, band, false, 4},
      {"glyph across a word's edge", 25, top, 14, 9, band, false, 4},
      {"glyph on the word grid", 32, top, 32, 10, band, false, 4},
      {"wide mask", 7, top, 180, 10, band, false, 4},
      {"cut at the top", 40, top - 4, 20, 8, band, false, 4},
      {"cut at the bottom", 50, top + 6, 20, 9, band, false, 4},
      {"cut at the left", -9, top, 30, 10, band, false, 4},
      {"cut at the right", 185, top, 30, 10, band, false, 4},
      {"ends on the last pixel", 168, top, 32, 10, band, false, 4},
      {"taller and wider than the band", -20, top - 3, 250, 16, band, false, 4},
      {"clipped", 10, top, 150, 10, inner, false, 4},
      {"clip mask", 0, top, 200, 10, band, true, 4},
      {"clip mask and rectangle", -5, top - 1, 170, 12, inner, true, 4},
      {"mode 0", 12, top, 60, 10, band, false, 0},
      {"mode 0, clip mask", 12, top, 60, 10, inner, true, 0},
      {"whole box", 21, top, 40, 10, band, false, 5},
      {"whole box, clip mask", 21, top, 40, 10, inner, true, 5},
  };
  for (std::int32_t w = 1; w <= 34; ++w)
    for (const std::int32_t x : {0, 15, 16, 31, 166})
      for (const bool clipMask : {false, true}) cases.push_back({"narrow", x, top - 2, w, 14, band, clipMask, 4});
  for (const bool marked : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.x) + ", width " + std::to_string(c.w) + ", mode " +
                   std::to_string(c.mode) + (c.clipMask ? ", clip mask" : "") + (marked ? ", coverage plane" : ""));
      std::mt19937 random(static_cast<std::uint32_t>(c.x * 131 + c.w * 7 + c.mode));
      // One padding word a row beyond those the width needs, all of it noise.
      const std::int64_t words = (c.w + 31) / 32 + 1;
      std::vector<Word> bits(words * c.h);
      for (Word& word : bits) {
        const Word draw = Word(random());
        word = draw & Word(random());
      }
      const ClipBits clipBits(-3, top, 195, height - 1, 4, random);
      TagPlanes planes(height, top, marked, random);
      ASSERT_TRUE(planes.attached);
      planes.set(c.mode, 1, c.clip, c.clipMask ? std::optional(clipBits.rowsOf()) : std::nullopt);
      planes.fast.maskFill({bits.data(), words, c.x, c.y, c.w, c.h});
      // The model: the mask's bits count unless the whole box is painted.
      const bool wholeBox = (c.mode & 1) != 0;
      planes.paint({c.x, c.y, c.x + c.w - 1, c.y + c.h - 1}, c.clip, c.clipMask ? &clipBits : nullptr,
                   [&](std::int32_t x, std::int32_t y) {
                     const std::int32_t i = x - c.x, j = y - c.y;
                     return wholeBox || ((bits[j * words + i / 32] >> (31 - i % 32)) & 1) != 0;
                   });
      planes.check();
    }
}

// Shapes of rows on the tag plane, which copy the tag into each row without a write mask unless a
// clip mask cuts them, against their pixels painted one by one through the plain fill, on planes
// of noise: rows of one word, of two, of many, starting and ending on a word's edge or inside it,
// empty rows between the first and the last (the edges cross), rows off the band and outside the
// clip; with and without a coverage plane.
TEST(BandTag, ShapesOfRowsTakeTheTagOfTheirPixelsPaintedOneByOne) {
  constexpr std::int32_t width = TagPlanes::kWidth, height = 12, top = 30;
  struct Case {
    const char* name;
    std::int32_t y, rows, left, right, leftStep, rightStep;
  };
  std::vector<Case> cases{
      {"one row in a word", top + 3, 1, 17, 29, 0, 0},
      {"one row on a word's edges", top, 1, 16, 31, 0, 0},
      {"one row across two words", top + 5, 1, 13, 19, 0, 0},
      {"one pixel", top + 11, 1, 199, 199, 0, 0},
      {"the band's width", top, height, 0, width - 1, 0, 0},
      {"wider than the band", top - 4, height + 8, -30, width + 30, 0, 0},
      {"leaning", top - 2, height + 4, 3, 40, 9, 11},
      {"narrowing to nothing and out again", top, height, 20, 140, 13, -13},
      {"crossing edges", top + 1, 10, 100, 60, -3, 9},
      {"off the top", top - 9, 6, 10, 80, 1, 1},
      {"off the bottom", top + height, 3, 10, 80, 0, 0},
      {"a column", top - 1, height + 2, 47, 47, 0, 0},
  };
  std::mt19937 random(11);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  for (int i = 0; i < 200; ++i)
    cases.push_back({"random", top + pick(-6, height), pick(1, height + 6), pick(-20, width), pick(-20, width + 20),
                     pick(-20, 20), pick(-20, 20)});
  const Box band{0, top, width - 1, top + height - 1};
  const Box inner{15, top + 1, 170, top + 9};
  for (const bool marked : {false, true})
    for (const std::uint32_t mode : {0u, 4u})
      for (const bool clipMask : {false, true})
        for (const Box& clip : {band, inner})
          for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(c.left) + ".." + std::to_string(c.right) +
                         " at row " + std::to_string(c.y) + ", mode " + std::to_string(mode) +
                         (clip.x0 == inner.x0 ? ", clipped" : "") + (clipMask ? ", clip mask" : "") +
                         (marked ? ", coverage plane" : ""));
            std::mt19937 noise(static_cast<std::uint32_t>(c.y * 977 + c.left * 31 + c.right));
            const ClipBits clipBits(-3, top, 195, height - 1, 4, noise);
            TagPlanes planes(height, top, marked, noise);
            ASSERT_TRUE(planes.attached);
            planes.set(mode, 3, clip, clipMask ? std::optional(clipBits.rowsOf()) : std::nullopt);
            const auto ends = [&](std::int32_t y) {
              const std::int32_t k = y - c.y;
              return std::pair{c.left + k * c.leftStep, c.right + k * c.rightStep};
            };
            if (c.rows == 1 && c.left <= c.right)
              planes.fast.fillRect({c.left, c.y, c.right, c.y});
            else
              planes.fast.fillTrapezoid(c.y, c.rows, [&](std::int32_t k) { return ends(c.y + k); });
            planes.paint({-40, c.y, width + 40, c.y + c.rows - 1}, clip, clipMask ? &clipBits : nullptr,
                         [&](std::int32_t x, std::int32_t y) {
                           const auto [x0, x1] = ends(y);
                           return x >= x0 && x <= x1;
                         });
            planes.check();
          }
}

// An edge of a shape from x0 at page row y0 to x1 at row y1 (y1 > y0), x in quarters of a pixel at
// the tops of the rows. A row's pixels are those whose centres lie on or right of its left edge
// and left of its right edge, so that two shapes that share an edge share none of its pixels.
struct QuarterEdge {
  std::int64_t x0, y0, x1, y1;
  // The first pixel of row y whose centre lies on or right of the edge: with H = y1 - y0, the edge
  // at the row's centre is N / 2H quarters, N = 2H x0 + (x1 - x0)(2 (y - y0) + 1), and pixel i's
  // centre is 4i + 2 quarters.
  std::int64_t firstRight(std::int64_t y) const {
    const std::int64_t h = y1 - y0, n = 2 * h * x0 + (x1 - x0) * (2 * (y - y0) + 1) - 4 * h, d = 8 * h;
    return n >= 0 ? (n + d - 1) / d : -((-n) / d);
  }
};

// The trapezoid of rows y to y + rows - 1 between two edges, with its carries in `streams`.
DLTrapezoid trapezoidBetween(const QuarterEdge& left, const QuarterEdge& right, std::int32_t y, std::int32_t rows,
                             std::vector<std::vector<std::uint8_t>>& streams) {
  DLTrapezoid t;
  t.y = y;
  t.rows = rows;
  const auto ends = [&](std::int32_t k) { return std::pair{left.firstRight(y + k), right.firstRight(y + k) - 1}; };
  t.xl = static_cast<std::int32_t>(ends(0).first);
  t.xr = static_cast<std::int32_t>(ends(0).second);
  if (rows < 2) return t;
  // A straight edge steps by its whole step or one more.
  std::int64_t stepL = std::numeric_limits<std::int64_t>::max(), stepR = stepL;
  for (std::int32_t k = 0; k + 1 < rows; ++k) {
    stepL = std::min(stepL, ends(k + 1).first - ends(k).first);
    stepR = std::min(stepR, ends(k + 1).second - ends(k).second);
  }
  t.dxl = static_cast<std::int32_t>(stepL);
  t.dxr = static_cast<std::int32_t>(stepR);
  const std::size_t bytes = DLCarryBits::streamBytes(y, rows);
  for (const bool isLeft : {true, false}) {
    std::vector<std::uint8_t>& stream = streams.emplace_back(bytes, 0);
    for (std::int32_t k = 0; k + 1 < rows; ++k) {
      const std::int64_t step = isLeft ? ends(k + 1).first - ends(k).first : ends(k + 1).second - ends(k).second;
      const std::int64_t carry = step - (isLeft ? stepL : stepR);
      EXPECT_TRUE(carry == 0 || carry == 1);
      const std::size_t bit = static_cast<std::size_t>(y & 7) + static_cast<std::size_t>(k);
      if (carry != 0) stream[bit >> 3] |= std::uint8_t(1u << (bit & 7));
    }
    (isLeft ? t.left : t.right) = DLCarryBits(stream, y, rows);
  }
  return t;
}

// Tag rows that wait to be written together (a core told that fills may wait) against the same
// drawing written as it comes, on planes of noise, byte for byte in the tag plane and the coverage
// plane. The drawing is fans of trapezoids that tile their rows, as a fill's pieces and the rings
// of a radial fill do: pieces between edges that share them, cut into slices of a few rows at
// random, drawn in order, in reverse or shuffled (so that a row gets more runs than it keeps),
// with slivers between edges less than a pixel apart, edges on pixel centres, rows cut by the
// band and the clip, and odd band widths; between and inside the fans, other tags, clips, clip
// masks, codes, and the other primitives, which write what waits first.
TEST(BandTag, TagRowsThatWaitTakeTheBytesOfRowsWrittenAsTheyCome) {
  enum class Order { Forward, Backward, Shuffled };
  struct Case {
    const char* name;
    std::int32_t width;
    bool marked;
    Order order;
    bool others;   // other tags, clips and primitives between and inside the fans
    bool slivers;  // edges less than a pixel apart, and on pixel centres
  };
  const std::vector<Case> cases{
      {"fans in order", 203, true, Order::Forward, false, false},
      {"fans in reverse", 203, true, Order::Backward, false, false},
      {"fans shuffled", 203, true, Order::Shuffled, false, false},
      {"slivers and centres", 203, true, Order::Shuffled, false, true},
      {"with other drawing", 203, true, Order::Shuffled, true, true},
      {"no coverage plane", 203, false, Order::Shuffled, true, true},
      {"on the word grid", 160, true, Order::Shuffled, true, true},
      {"narrow band", 37, true, Order::Forward, true, true},
      {"narrow band, no coverage plane", 37, false, Order::Shuffled, true, false},
  };
  constexpr std::int32_t kTop = 2048, kHeight = 40;
  const BandFormat& format = *DLBandFormat(0x10041);
  int waited = 0;  // scenes where rows were still waiting before the core was finished
  for (const Case& c : cases)
    for (std::uint32_t scene = 0; scene < 12; ++scene) {
      SCOPED_TRACE(std::string(c.name) + ", scene " + std::to_string(scene));
      std::mt19937 random(scene * 7919 + static_cast<std::uint32_t>(c.width));
      const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
      const std::int64_t stride = (c.width * 2 + 31) / 32, markStride = (c.width + 31) / 32;
      std::vector<Word> plainTags(stride * kHeight), waitingTags, plainMarks(markStride * kHeight, 0), waitingMarks;
      for (Word& w : plainTags) w = Word(random());
      waitingTags = plainTags;
      waitingMarks = plainMarks;
      pmContext memory;
      BandCore<2> plain(memory, format), waiting(memory, format);
      const auto attach = [&](BandCore<2>& core, std::vector<Word>& tags, std::vector<Word>& marks) {
        const std::array targets{BandCore<2>::PlaneTarget{tags.data(), stride, Plane::Tag}};
        return core.attach(0, kTop, c.width, kHeight, targets,
                           c.marked ? std::optional(BandCore<2>::PlaneTarget{marks.data(), markStride, Plane::Coverage})
                                    : std::nullopt);
      };
      ASSERT_TRUE(attach(plain, plainTags, plainMarks));
      ASSERT_TRUE(attach(waiting, waitingTags, waitingMarks));
      waiting.letFillsWait();
      const ClipBits clipBits(-3, kTop, c.width + 6, kHeight, 4, random);
      std::vector<std::vector<std::uint8_t>> streams;
      std::vector<Word> maskBits(4 * 8);
      const auto both = [&](auto&& draw) {
        draw(plain);
        draw(waiting);
      };
      const auto compare = [&] {
        waiting.finishFill();
        ASSERT_EQ(waitingTags, plainTags);
        ASSERT_EQ(waitingMarks, plainMarks);
      };
      const auto other = [&] {
        switch (pick(0, 9)) {
          case 0: {
            const std::uint8_t tag = std::uint8_t(pick(0, 3));
            both([&](BandCore<2>& core) { core.setTag(tag); });
            break;
          }
          case 1: {
            const Box clip{pick(-4, c.width / 2), kTop + pick(-4, kHeight / 2), pick(c.width / 2, c.width + 4),
                           kTop + pick(kHeight / 2, kHeight + 4)};
            const bool masked = pick(0, 2) == 0;
            both([&](BandCore<2>& core) {
              core.setClip(clip, masked ? std::optional(clipBits.rowsOf()) : std::nullopt);
            });
            break;
          }
          case 2: {
            const std::uint8_t rop = std::array<std::uint8_t, 4>{0xF0, 0xCC, 0xB8, 0x5A}[std::size_t(pick(0, 3))];
            const std::uint32_t mode = pick(0, 1) == 0 ? 4u : 0u;
            both([&](BandCore<2>& core) { core.setRop(rop), core.setMode(mode); });
            break;
          }
          case 3: {
            const Box rect{pick(-5, c.width), kTop + pick(-3, kHeight), 0, 0};
            const Box box{rect.x0, rect.y0, rect.x0 + pick(-1, 40), rect.y0 + pick(0, 5)};
            both([&](BandCore<2>& core) { core.fillRect(box); });
            break;
          }
          case 4: {
            const std::int32_t y = kTop + pick(-3, kHeight), rows = pick(1, 12), x = pick(-10, c.width);
            const std::int32_t lean = pick(-3, 3), width = pick(-2, 30);
            both([&](BandCore<2>& core) {
              core.fillTrapezoid(y, rows,
                                 [&](std::int32_t k) { return std::pair{x + k * lean, x + k * lean + width}; });
            });
            break;
          }
          case 5: {
            for (Word& w : maskBits) w = Word(random());
            const BitRows mask{maskBits.data(), 4, pick(-20, c.width), kTop + pick(-4, kHeight), pick(1, 128), 8};
            both([&](BandCore<2>& core) { core.maskFill(mask); });
            break;
          }
          case 6: {
            for (Word& w : maskBits) w = Word(random());
            RasterView view;
            view.x = pick(-20, c.width), view.y = kTop + pick(-4, kHeight), view.width = pick(1, 128), view.height = 8;
            view.coverage = SamplePlane{
                Plane::Coverage, 1, view.width, 8, 16, reinterpret_cast<const std::uint8_t*>(maskBits.data())};
            view.coverageEntry = true;
            view.entries = 1;
            both([&](BandCore<2>& core) { core.drawTagRaster(view); });
            break;
          }
          case 7:
            if (pick(0, 3) == 0) both([&](BandCore<2>& core) { core.fillBand(); });
            break;
          default: compare(); break;
        }
      };
      plain.setTag(3), waiting.setTag(3);
      for (int fan = 0; fan < 30 && !testing::Test::HasFailure(); ++fan) {
        if (c.others)
          for (int i = pick(0, 3); i > 0; --i) other();
        // Edges that keep their order at the top and the bottom, so that pieces do not cross.
        const std::int64_t y0 = kTop + pick(-12, kHeight - 2), y1 = y0 + pick(1, 70);
        const int count = pick(2, 12);
        std::vector<std::int64_t> tops, bottoms;
        const auto place = [&] {
          const std::int64_t x = std::int64_t{pick(-30, c.width + 30)} * 4 + pick(0, 3);
          return c.slivers && pick(0, 3) == 0 ? x / 4 * 4 + 2 : x;  // on a pixel centre
        };
        for (int i = 0; i < count; ++i) tops.push_back(place()), bottoms.push_back(place());
        std::sort(tops.begin(), tops.end());
        std::sort(bottoms.begin(), bottoms.end());
        if (c.slivers)
          for (int i = 1; i < count; ++i)
            if (pick(0, 3) == 0) tops[i] = tops[i - 1] + pick(0, 3), bottoms[i] = bottoms[i - 1] + pick(0, 3);
        std::vector<QuarterEdge> edges;
        for (int i = 0; i < count; ++i) edges.push_back({tops[i], y0, bottoms[i], y1});
        // The pieces between neighbouring edges, each cut into slices of a few rows.
        std::vector<DLTrapezoid> pieces;
        streams.clear();
        for (int i = 0; i + 1 < count; ++i)
          for (std::int64_t y = y0; y < y1;) {
            const auto rows = static_cast<std::int32_t>(std::min<std::int64_t>(pick(1, 30), y1 - y));
            pieces.push_back(trapezoidBetween(edges[i], edges[i + 1], static_cast<std::int32_t>(y), rows, streams));
            y += rows;
          }
        if (c.order == Order::Backward) std::reverse(pieces.begin(), pieces.end());
        if (c.order == Order::Shuffled) std::shuffle(pieces.begin(), pieces.end(), random);
        for (const DLTrapezoid& piece : pieces) {
          both([&](BandCore<2>& core) { core.fillTrapezoid(piece); });
          if (c.others && pick(0, 40) == 0) other();
        }
        if (waitingTags != plainTags || waitingMarks != plainMarks) ++waited;
        if (pick(0, 4) == 0) compare();
      }
      compare();
    }
  // The rows did wait, and so the test reached the joining of rows.
  EXPECT_GT(waited, 100);
}

// A raster at the renderer's own depth lies on the page's word grid: box column i is pixel
// (x mod pixels per word) + i of its rows, also when the box is cut at the left or the band starts
// off the word grid. With a coverage plane of noise, rows that it covers whole are copied straight
// and the others go through their mask: each pixel is its sample where covered and keeps the
// plane's 0 elsewhere.
template <int Bits>
void checkOwnDepth() {
  const BandFormat& format = *DLBandFormat(std::array<std::uint32_t, 3>{0x00000, 0x00041, 0x000C3}[Bits / 2]);
  constexpr int perWord = 32 / Bits;
  constexpr std::int32_t width = 128, height = 3;
  for (std::int32_t offset = 0; offset <= 33; ++offset) {
    for (int kind = 0; kind < 8; ++kind) {
      const std::int32_t cut = kind % 2 == 1 ? 9 : 0;
      const bool covered = kind % 4 >= 2;
      const std::int32_t bandX = kind >= 4 ? 5 : 0;
      pmContext memory;
      const std::int64_t stride = (width * Bits + 31) / 32;
      std::vector<Word> plane(stride * height, 0);
      const std::array targets{typename BandCore<Bits>::PlaneTarget{plane.data(), stride, Plane::K}};
      BandCore<Bits> core(memory, format);
      ASSERT_TRUE(core.attach(bandX, 0, width, height, targets, std::nullopt));
      core.setMode(4);
      core.setRop(0xCC);
      core.setClip({offset + cut, 0, bandX + width - 1, height - 1}, std::nullopt);
      const std::int32_t boxWidth = 40;
      const std::int32_t lead = (bandX + offset) % perWord;
      const std::int64_t rowWords = ((lead + boxWidth) * Bits + 31) / 32;
      std::vector<Word> samples(rowWords * height);
      std::mt19937 random(offset * 10 + kind);
      for (Word& w : samples) w = Word(random());
      const SamplePlane source{Plane::K, Bits,         lead + boxWidth,
                               height,   rowWords * 4, reinterpret_cast<const std::uint8_t*>(samples.data())};
      RasterView view;
      view.x = bandX + offset, view.y = 0, view.width = boxWidth, view.height = height;
      view.colors = std::span(&source, 1);
      view.entries = 1;
      // Coverage of the box's size: row 1 covers it whole, the others are noise.
      std::vector<Word> coverage(2 * height, ~Word{0});
      for (std::int32_t y = 0; y < height; ++y)
        if (y != 1) coverage[2 * y] = Word(random()), coverage[2 * y + 1] = Word(random());
      if (covered) {
        view.coverage = SamplePlane{Plane::Coverage, 1, boxWidth,
                                    height,          8, reinterpret_cast<const std::uint8_t*>(coverage.data())};
        view.coverageEntry = true;
        view.entries = 2;
      }
      core.drawRaster(view);
      for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t column = 0; column < width; ++column) {
          const std::int32_t x = bandX + column, i = x - view.x;
          const bool inside = x >= std::max(view.x, offset + cut) && i < boxWidth &&
                              (!covered || ((coverage[2 * y + i / 32] >> (31 - i % 32)) & 1) != 0);
          const Word expected =
              inside ? PixelLayout<Bits>::pixel(samples[y * rowWords + (lead + i) / perWord], (lead + i) % perWord) : 0;
          ASSERT_EQ(PixelLayout<Bits>::pixel(plane[y * stride + column / perWord], column % perWord), expected)
              << Bits << " bits, offset " << offset << " cut " << cut << (covered ? " covered" : "") << " band at "
              << bandX << " pixel " << x << "," << y;
        }
    }
  }
}

// Turned rasters of 32-bit words on an RGB page, enlarged, shrunk and at their own size, cut by
// the clip: box pixel (i, j) takes the word that the quarter turn names, floor(i × extent / box)
// along each axis, whatever loop draws it.
TEST(BandRaster, TurnedWordsTakeTheSampleTheirTurnNames) {
  const BandFormat& format = *DLBandFormat(0x267C7);
  constexpr std::int32_t width = 96, height = 24;
  std::mt19937 random(7);
  const auto pick = [&](std::int32_t low, std::int32_t high) {
    return low + static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(high - low + 1));
  };
  for (int trial = 0; trial < 400; ++trial) {
    pmContext memory;
    std::vector<Word> plane(std::size_t{width} * height, 0xDEADBEEF);
    const std::array targets{BandCore<32>::PlaneTarget{plane.data(), width, Plane::Rgb32}};
    BandCore<32> core(memory, format);
    ASSERT_TRUE(core.attach(0, 0, width, height, targets, std::nullopt));
    core.setMode(4);
    core.setRop(0xCC);
    const Box clip{pick(0, 20), pick(0, 4), pick(40, width - 1), pick(12, height - 1)};
    core.setClip(clip, std::nullopt);
    RasterView view;
    view.orientation = 1 + trial % 3;
    view.x = pick(-10, 60), view.y = pick(-4, 16), view.width = pick(1, 70), view.height = pick(1, 20);
    const bool swap = view.orientation != 2;
    const std::int32_t along = swap ? view.height : view.width, across = swap ? view.width : view.height;
    // The plane's extent along each axis: the box's, smaller or larger.
    const auto sized = [&](std::int32_t box) { return trial % 4 == 0 ? box : pick(1, box + 8); };
    const std::int32_t pw = sized(along), ph = sized(across);
    std::vector<Word> samples(std::size_t(pw) * ph);
    for (Word& w : samples) w = Word(random());
    const SamplePlane source{
        Plane::Rgb32, 32, pw, ph, std::int64_t{pw} * 4, reinterpret_cast<const std::uint8_t*>(samples.data())};
    view.colors = std::span(&source, 1);
    view.entries = 1;
    core.drawRaster(view);
    const auto index = [](std::int64_t i, std::int64_t extent, std::int64_t box) {
      return extent >= box ? i : i * extent / box;
    };
    for (std::int32_t y = 0; y < height; ++y)
      for (std::int32_t x = 0; x < width; ++x) {
        const std::int64_t i = x - view.x, j = y - view.y;
        Word expected = 0xDEADBEEF;
        if (i >= 0 && i < view.width && j >= 0 && j < view.height && x >= clip.x0 && x <= clip.x1 && y >= clip.y0 &&
            y <= clip.y1) {
          std::int64_t sx = 0, sy = 0;
          switch (view.orientation) {
            case 1: sy = index(i, ph, view.width), sx = pw - 1 - index(j, pw, view.height); break;
            case 2: sx = pw - 1 - index(i, pw, view.width), sy = ph - 1 - index(j, ph, view.height); break;
            default: sy = ph - 1 - index(i, ph, view.width), sx = index(j, pw, view.height); break;
          }
          sx = std::clamp<std::int64_t>(sx, 0, pw - 1), sy = std::clamp<std::int64_t>(sy, 0, ph - 1);
          expected = samples[std::size_t(sy * pw + sx)];
        }
        ASSERT_EQ(plane[std::size_t(y) * width + x], expected)
            << "trial " << trial << " orientation " << view.orientation << " pixel " << x << "," << y;
      }
  }
}

TEST(BandRaster, OwnDepthRowsLieOnThePageWordGrid) {
  checkOwnDepth<1>();
  checkOwnDepth<2>();
  checkOwnDepth<4>();
}

}  // namespace
}  // namespace xpsrender::band
