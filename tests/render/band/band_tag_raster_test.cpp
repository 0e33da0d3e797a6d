// The tag plane, and rasters at the renderer's own depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/memory.h"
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

// A tag raster's rows, painted by the words of their mask, against the same pixels painted one by
// one through the plain fill, on planes of noise: every word of the plane (its padding too) agrees
// with the other and with the model, whatever the coverage, the clip and the band's edges; and
// where the band keeps a coverage plane, the two mark the same pixels in it.
TEST(BandTag, RasterRowsMatchTheirPixelsPaintedOneByOne) {
  const BandFormat& format = *DLBandFormat(0x10041);
  constexpr std::int32_t width = 200, height = 8, top = 64;
  constexpr std::int64_t stride = (width * 2 + 31) / 32;
  enum class Cover { None, Ones, Zeros, Noise, Runs, Column, Slant };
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
                         (c.cover == Cover::Slant && i >= 23 * j + 5 && i < 23 * j + 14);
        if (bit) coverage[j * words + i / 32] |= Word{1} << (31 - i % 32);
      }
    }
    constexpr std::int32_t clipX = -4, clipWidth = 190;
    constexpr std::int64_t clipWords = (clipWidth + 31) / 32;
    std::vector<Word> clipBits(clipWords * height, 0);
    for (std::int32_t j = 0; j < height - 1; ++j)
      for (std::int32_t i = 0; i < clipWidth; ++i)
        if ((random() % 5) != 0) clipBits[j * clipWords + i / 32] |= Word{1} << (31 - i % 32);
    const std::optional<BitRows> mask =
        c.clipMask ? std::optional(BitRows{clipBits.data(), clipWords, clipX, top, clipWidth, height - 1})
                   : std::nullopt;
    std::vector<Word> noise(stride * height);
    for (Word& w : noise) w = Word(random());
    std::vector<Word> fast = noise, plain = noise;
    pmContext memory;
    BandCore<2> fastCore(memory, format), plainCore(memory, format);
    const std::array fastTargets{BandCore<2>::PlaneTarget{fast.data(), stride, Plane::Tag}};
    const std::array plainTargets{BandCore<2>::PlaneTarget{plain.data(), stride, Plane::Tag}};
    constexpr std::int64_t coverageStride = (width + 31) / 32;
    std::vector<Word> fastMarks(coverageStride * height, 0), plainMarks(coverageStride * height, 0);
    const auto marks = [&](std::vector<Word>& bits) {
      return c.marked ? std::optional(BandCore<2>::PlaneTarget{bits.data(), coverageStride, Plane::Coverage})
                      : std::nullopt;
    };
    ASSERT_TRUE(fastCore.attach(0, top, width, height, fastTargets, marks(fastMarks)));
    ASSERT_TRUE(plainCore.attach(0, top, width, height, plainTargets, marks(plainMarks)));
    for (BandCore<2>* core : {&fastCore, &plainCore}) {
      core->setMode(c.mode);
      core->setTag(2);
      core->setClip(c.clip, mask);
    }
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
    fastCore.drawTagRaster(view);
    // The model: the coverage counts unless the whole box is painted.
    const bool byCoverage = c.cover != Cover::None && c.mode != 1;
    std::vector<Word> model = noise;
    for (std::int32_t y = std::max(c.y, c.clip.y0); y <= std::min(c.y + c.h - 1, c.clip.y1); ++y)
      for (std::int32_t x = std::max(c.x, c.clip.x0); x <= std::min(c.x + c.w - 1, c.clip.x1); ++x) {
        const std::int32_t i = x - c.x, j = y - c.y;
        if (byCoverage && ((coverage[j * words + i / 32] >> (31 - i % 32)) & 1) == 0) continue;
        if (c.clipMask) {
          const std::int32_t mi = x - clipX, mj = y - top;
          if (mi < 0 || mi >= clipWidth || mj >= height - 1) continue;
          if (((clipBits[mj * clipWords + mi / 32] >> (31 - mi % 32)) & 1) == 0) continue;
        }
        plainCore.fillRect({x, y, x, y});
        Word& word = model[std::size_t(y - top) * stride + x / 16];
        word = (word & ~PixelLayout<2>::place(3, x % 16)) | PixelLayout<2>::place(2, x % 16);
      }
    EXPECT_EQ(fast, plain);
    EXPECT_EQ(fast, model);
    EXPECT_EQ(fastMarks, plainMarks);
  }
}

// A raster at the renderer's own depth lies on the page's word grid: box column i is pixel
// (x mod pixels per word) + i of its rows, also when the box is cut at the left.
template <int Bits>
void checkOwnDepth() {
  const BandFormat& format = *DLBandFormat(std::array<std::uint32_t, 3>{0x00000, 0x00041, 0x000C3}[Bits / 2]);
  constexpr int perWord = 32 / Bits;
  constexpr std::int32_t width = 128, height = 3;
  for (std::int32_t offset = 0; offset <= 33; ++offset) {
    for (std::int32_t cut = 0; cut <= 9; cut += 9) {
      pmContext memory;
      const std::int64_t stride = (width * Bits + 31) / 32;
      std::vector<Word> plane(stride * height, 0);
      const std::array targets{typename BandCore<Bits>::PlaneTarget{plane.data(), stride, Plane::K}};
      BandCore<Bits> core(memory, format);
      ASSERT_TRUE(core.attach(0, 0, width, height, targets, std::nullopt));
      core.setMode(4);
      core.setRop(0xCC);
      core.setClip({offset + cut, 0, width - 1, height - 1}, std::nullopt);
      const std::int32_t boxWidth = 40;
      const std::int32_t lead = offset % perWord;
      const std::int64_t rowWords = ((lead + boxWidth) * Bits + 31) / 32;
      std::vector<Word> samples(rowWords * height);
      std::mt19937 random(offset * 10 + cut);
      for (Word& w : samples) w = Word(random());
      const SamplePlane source{Plane::K, Bits,         lead + boxWidth,
                               height,   rowWords * 4, reinterpret_cast<const std::uint8_t*>(samples.data())};
      RasterView view;
      view.x = offset, view.y = 0, view.width = boxWidth, view.height = height;
      view.colors = std::span(&source, 1);
      view.entries = 1;
      core.drawRaster(view);
      for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
          const bool inside = x >= offset + cut && x < offset + boxWidth;
          const std::int32_t i = x - offset;
          const Word expected =
              inside ? PixelLayout<Bits>::pixel(samples[y * rowWords + (lead + i) / perWord], (lead + i) % perWord) : 0;
          ASSERT_EQ(PixelLayout<Bits>::pixel(plane[y * stride + x / perWord], x % perWord), expected)
              << Bits << " bits, offset " << offset << " cut " << cut << " pixel " << x << "," << y;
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
