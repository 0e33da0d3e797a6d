// Fills in a halftoned colour below 8 bits read the words of the screen's tile; they must paint
// the pixels that screening each level pixel by pixel paints.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "base/checked.h"
#include "base/memory.h"
#include "raster/format.h"
#include "raster/halftone/rendering.h"
#include "raster/halftone/screen.h"
#include "render/band/band_core.h"
#include "render/band/band_format.h"
#include "render/band/rop.h"

namespace xpsrender::band {
namespace {

// A screen of random pixels for every level, repeating every `width` pixels and `height` rows,
// each repeat downwards `shift` pixels further right; with `tiled` it gives its tiles.
class TileScreen final : public LevelScreen {
 public:
  TileScreen(int bits, std::int32_t width, std::int32_t height, std::int32_t shift, bool tiled, std::uint32_t seed)
      : bits_(bits), width_(width), height_(height), shift_(shift), tiled_(tiled) {
    strideWords_ = std::int64_t{width} * bits / 32;
    std::mt19937 random(seed);
    for (auto& tile : tiles_) {
      tile.resize(static_cast<std::size_t>(strideWords_ * height));
      for (Word& word : tile) word = static_cast<Word>(random());
    }
  }

  std::uint32_t classify(std::uint8_t) const override { return kNeedsScreening; }
  void screen(std::span<const std::uint8_t> levels, Word* destination, std::int32_t x, std::int32_t y) const override {
    const std::int32_t perWord = 32 / bits_;
    const std::int64_t repeat = floorDivide<std::int64_t>(y, height_);
    const std::int64_t row = floorModulo<std::int64_t>(y, height_);
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const std::int64_t px = std::int64_t{x} + static_cast<std::int64_t>(i);
      const std::int64_t column = floorModulo<std::int64_t>(px - repeat * shift_, width_);
      const std::vector<Word>& tile = tiles_[levels[i] % tiles_.size()];
      const Word source = tile[static_cast<std::size_t>(row * strideWords_ + column / perWord)];
      const int from = 32 - bits_ * (static_cast<int>(column % perWord) + 1);
      const Word value = (source >> from) & ((Word{1} << bits_) - 1);
      Word& word = destination[(floorModulo<std::int64_t>(x, perWord) + static_cast<std::int64_t>(i)) / perWord];
      const int to = 32 - bits_ * (static_cast<int>(floorModulo<std::int64_t>(px, perWord)) + 1);
      word = (word & ~(((Word{1} << bits_) - 1) << to)) | (value << to);
    }
  }
  std::optional<LevelTile> tile(std::uint8_t level) const override {
    if (!tiled_) return std::nullopt;
    return LevelTile{nullptr, tiles_[level % tiles_.size()].data(), strideWords_, width_, height_, shift_};
  }

 private:
  int bits_;
  std::int32_t width_, height_, shift_;
  bool tiled_;
  std::int64_t strideWords_ = 0;
  std::array<std::vector<Word>, 3> tiles_;
};

struct Case {
  std::int32_t tileWords;   // the tile's width in words
  std::int32_t height;      // rows
  std::int32_t shiftWords;  // words each repeat downwards moves right
  std::int32_t bandX;       // the band's first page column, in words
  std::int32_t bandY;
  std::int32_t width;
};

// One plane of random words for each of the format's planes, `height` rows of `strideWords`, and
// their targets.
template <int Bits>
std::vector<typename BandCore<Bits>::PlaneTarget> noisePlanes(const BandFormat& format, std::int64_t strideWords,
                                                              std::int32_t height, std::mt19937& random,
                                                              std::vector<std::vector<Word>>& planes) {
  std::vector<typename BandCore<Bits>::PlaneTarget> targets;
  planes.reserve(format.planes.size());
  for (const PlaneColor& color : format.planes) {
    planes.emplace_back(static_cast<std::size_t>(strideWords * height));
    for (Word& word : planes.back()) word = static_cast<Word>(random());
    targets.push_back({planes.back().data(), strideWords, color.type});
  }
  return targets;
}

// A clip rectangle about the band at x0, y0, its top and bottom rows below the band's top picked
// from `tops` and `bottoms`, and one time in `oneIn` + 1 a clip mask of `clipBits`, offset from
// the band.
template <typename Core, typename Pick>
void setClipAbout(Core& core, Pick& pick, std::int32_t x0, std::int32_t y0, std::int32_t width, std::int32_t height,
                  std::pair<int, int> tops, std::pair<int, int> bottoms, int oneIn, const std::vector<Word>& clipBits,
                  std::int64_t clipWords) {
  const Box clip{x0 + pick(-5, width / 3), y0 + pick(tops.first, tops.second), x0 + pick(width / 2, width + 5),
                 y0 + pick(bottoms.first, bottoms.second)};
  std::optional<BitRows> mask;
  if (pick(0, oneIn) == 0)
    mask = BitRows{clipBits.data(), clipWords, x0 - pick(0, 40), y0 - 4, static_cast<std::int32_t>(clipWords * 32),
                   height + 8};
  core.setClip(clip, mask);
}

// Noise planes of the case's band, a core attached to them whose planes each have a TileScreen of
// the case, that gives its tiles or not, and what `scene` paints there with the seed's picks.
template <int Bits, typename Scene>
std::vector<std::vector<Word>> paintScreened(const BandFormat& format, const Case& c, std::uint32_t seed, bool tiled,
                                             Scene&& scene) {
  constexpr std::int32_t kPerWord = 32 / Bits;
  std::mt19937 random(seed);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  const std::int32_t height = 24, width = c.width;
  const std::int64_t strideWords = (std::int64_t{width} * Bits + 31) / 32 + 1;
  std::vector<std::vector<Word>> planes;
  const std::vector<typename BandCore<Bits>::PlaneTarget> targets =
      noisePlanes<Bits>(format, strideWords, height, random, planes);
  pmContext memory;
  BandCore<Bits> core(memory, format);
  const std::int32_t x0 = c.bandX * kPerWord, y0 = c.bandY;
  EXPECT_TRUE(core.attach(x0, y0, width, height, targets, std::nullopt));
  std::vector<std::shared_ptr<const LevelScreen>> screens;
  for (std::size_t p = 0; p < format.planes.size(); ++p)
    screens.push_back(std::make_shared<TileScreen>(Bits, c.tileWords * kPerWord, c.height, c.shiftWords * kPerWord,
                                                   tiled, seed * 7 + static_cast<std::uint32_t>(p)));
  core.setScreens(screens);
  scene(core, random, pick, x0, y0, width, height);
  return planes;
}

// One scene of random rectangles, trapezoids and clips, some partly off the band, through a screen
// that gives its tiles or one that does not.
template <int Bits>
std::vector<std::vector<Word>> paintScene(const BandFormat& format, const Case& c, std::uint32_t seed, bool tiled) {
  return paintScreened<Bits>(
      format, c, seed, tiled,
      [&](BandCore<Bits>& core, std::mt19937& random, auto& pick, std::int32_t x0, std::int32_t y0, std::int32_t width,
          std::int32_t height) {
        // A clip mask of random bits, offset from the band.
        const std::int64_t clipWords = (width + 95) / 32;
        std::vector<Word> clipBits(static_cast<std::size_t>(clipWords * (height + 8)));
        for (Word& word : clipBits) word = pick(0, 2) == 0 ? ~Word{0} : static_cast<Word>(random());
        for (int step = 0; step < 40; ++step) {
          const std::array<std::uint8_t, 4> codes{0xF0, 0xF0, 0xB8, 0x5A};
          core.setRop(codes[static_cast<std::size_t>(pick(0, 3))]);
          std::array<std::uint8_t, 4> levels{};
          // Some planes without ink paint solid beside the screened ones.
          for (std::uint8_t& level : levels) level = pick(0, 3) == 0 ? 0 : static_cast<std::uint8_t>(pick(1, 255));
          core.setColor(std::span(levels).first(format.components), false);
          setClipAbout(core, pick, x0, y0, width, height, {-2, 4}, {12, 30}, 2, clipBits, clipWords);
          // A few shapes in one colour, with runs that start and end anywhere in a word, and rows past
          // the band's top and bottom; each may start above, on or below the rows of the one before.
          for (int shape = pick(1, 3); shape > 0; --shape) {
            const std::int32_t top = y0 + pick(-6, height), rows = pick(1, height + 6);
            if (pick(0, 1) == 0) {
              const std::int32_t left = x0 + pick(-20, width);
              core.fillRect({left, top, left + pick(0, width), top + rows - 1});
              continue;
            }
            const std::int32_t left = x0 + pick(-20, width), right = x0 + pick(0, width + 20);
            const std::int32_t leftStep = pick(-5, 5), rightStep = pick(-5, 5);
            core.fillTrapezoid(top, rows,
                               [&](std::int32_t k) { return std::pair{left + k * leftStep, right + k * rightStep}; });
          }
        }
      });
}

template <int Bits>
void compareFormat(const BandFormat& format) {
  // Tiles of one word and of several, wider than the band and not; shifts of none, some and more
  // than the tile; bands at either side of page column 0 and at rows inside a repeat.
  const std::array cases{
      Case{1, 1, 0, 0, 0, 70},   Case{1, 5, 0, 3, 7, 200},   Case{3, 4, 1, 0, 300, 97},  Case{5, 3, 7, -4, -9, 161},
      Case{2, 7, 1, 11, 2, 33},  Case{9, 2, 4, -1, 13, 64},  Case{4, 6, 3, 2, -30, 300}, Case{64, 3, 5, 7, 1, 150},
      Case{3, 4, 1, 5, 2, 2550}, Case{6, 3, 5, -2, 7, 4961},
  };
  for (const Case& c : cases) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(testing::Message() << "tile " << c.tileWords << "x" << c.height << " shift " << c.shiftWords
                                      << " band at " << c.bandX << "," << c.bandY << " seed " << seed);
      ASSERT_EQ(paintScene<Bits>(format, c, seed, true), paintScene<Bits>(format, c, seed, false));
    }
  }
}

// What a band holds after a scene: its planes, its coverage plane and the core's account of the
// rows it drew.
struct Painted {
  std::vector<std::vector<Word>> planes;
  std::vector<Word> coverage;
  std::int32_t dirtyTop = 0, dirtyBottom = 0;
  std::vector<bool> clean;
  bool operator==(const Painted&) const = default;
};

// Attaches `core` to random planes of c.width pixels and `height` rows (a word wider than they
// need) and a clear coverage plane, kept in `painted`, at the case's band position; holds them
// with the middle row drawn and some planes clean (those hold the held byte, as a clean plane
// does, and the others noise), and gives each a TileScreen of the case.
template <int Bits>
void attachScreened(BandCore<Bits>& core, const BandFormat& format, const Case& c, std::int32_t height,
                    std::mt19937& random, bool tiled, std::uint32_t seed, Painted& painted) {
  constexpr std::int32_t kPerWord = 32 / Bits;
  const std::int32_t width = c.width;
  const std::int64_t strideWords = (std::int64_t{width} * Bits + 31) / 32 + 1;
  const std::int64_t coverageWords = (std::int64_t{width} + 31) / 32;
  painted.coverage.resize(static_cast<std::size_t>(coverageWords * height));
  std::vector<typename BandCore<Bits>::PlaneTarget> targets;
  targets.reserve(format.planes.size());
  painted.planes.resize(format.planes.size());
  const std::array<bool, 4> clean{true, false, true, false};
  for (std::size_t p = 0; p < painted.planes.size(); ++p) {
    std::vector<Word>& plane = painted.planes[p];
    plane.resize(static_cast<std::size_t>(strideWords * height));
    for (Word& word : plane) word = static_cast<Word>(random());
    if (p < clean.size() && clean[p]) std::fill(plane.begin(), plane.end(), Word{0});
  }
  for (std::size_t p = 0; p < format.planes.size(); ++p)
    targets.push_back({painted.planes[p].data(), strideWords, format.planes[p].type});
  EXPECT_TRUE(
      core.attach(c.bandX * kPerWord, c.bandY, width, height, targets,
                  typename BandCore<Bits>::PlaneTarget{painted.coverage.data(), coverageWords, Plane::Coverage}));
  core.holdPlanes(0x00, height / 2, height / 2, clean);
  std::vector<std::shared_ptr<const LevelScreen>> screens;
  screens.reserve(format.planes.size());
  for (std::size_t p = 0; p < format.planes.size(); ++p)
    screens.push_back(std::make_shared<TileScreen>(Bits, c.tileWords * kPerWord, c.height, c.shiftWords * kPerWord,
                                                   tiled, seed + static_cast<std::uint32_t>(p)));
  core.setScreens(screens);
}

// Under one ROP, trapezoids whose rows start and end at every pixel of a word, one pixel wide and
// across several words, from above the band to below it, through rows that start in a repeat of
// the tile; between them the colour changes, some planes without ink.
template <int Bits>
Painted paintRuns(const BandFormat& format, const Case& c, std::uint8_t code, bool tiled) {
  constexpr std::int32_t kPerWord = 32 / Bits;
  std::mt19937 random(code + 1);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  const std::int32_t height = 40, width = c.width;
  Painted painted;
  pmContext memory;
  BandCore<Bits> core(memory, format);
  const std::int32_t x0 = c.bandX * kPerWord, y0 = c.bandY;
  attachScreened<Bits>(core, format, c, height, random, tiled, code * 5u, painted);
  core.setRop(code);
  core.setClip({x0 + 1, y0, x0 + width - 2, y0 + height - 1}, std::nullopt);
  const auto setColor = [&] {
    std::array<std::uint8_t, 4> levels{};
    for (std::uint8_t& level : levels) level = pick(0, 3) == 0 ? 0 : static_cast<std::uint8_t>(pick(1, 255));
    core.setColor(std::span(levels).first(format.components), false);
  };
  // Left ends step one pixel a row and right ends three, so that both meet every pixel of a word.
  for (const std::int32_t spread : {0, 5, 40, width}) {
    setColor();
    const std::int32_t top = y0 - pick(0, 7), left = x0 - pick(0, 3);
    core.fillTrapezoid(top, height + 12, [&](std::int32_t k) {
      return std::pair{left + k, left + std::min(spread, width) + 3 * k % (width + 7)};
    });
  }
  setColor();
  core.fillRect({x0 + 3, y0 + 2, x0 + width / 2, y0 + height + 3});
  const auto held = core.heldPlanes();
  painted.dirtyTop = held.dirtyTop;
  painted.dirtyBottom = held.dirtyBottom;
  painted.clean = held.clean;
  return painted;
}

template <int Bits>
void compareRuns(const BandFormat& format) {
  // Tiles of one word, of three (a width that is no power of two) and wider than the band, with
  // and without shifts between repeats, the band off the tile's grid.
  const std::array cases{Case{1, 3, 0, 5, 1, 100}, Case{3, 5, 1, -7, 3, 130}, Case{7, 4, 2, 3, -2, 97}};
  std::vector<std::uint8_t> codes(256);
  for (std::size_t code = 0; code < codes.size(); ++code) codes[code] = static_cast<std::uint8_t>(code);
  // Bands of a page's width, whose runs pass from the rows painted word by word to the longer
  // ones painted a stretch of the tile at a time, under the copy and codes that read the band.
  const std::array wide{Case{3, 5, 1, -7, 3, 2550}, Case{2, 4, 1, 1, 9, 4961}, Case{7, 3, 2, 3, -2, 2550}};
  std::vector<std::uint8_t> wideCodes{0xF0, 0x5A, 0xB8, 0x00, 0x66, 0xCA};
  for (const auto& [list, used] :
       {std::pair{std::span<const Case>(cases), &codes}, std::pair{std::span<const Case>(wide), &wideCodes}}) {
    for (const Case& c : list) {
      for (const std::uint8_t code : *used) {
        SCOPED_TRACE(testing::Message() << "tile " << c.tileWords << "x" << c.height << " shift " << c.shiftWords
                                        << " width " << c.width << " ROP " << int{code});
        const Painted plain = paintRuns<Bits>(format, c, code, false);
        ASSERT_EQ(paintRuns<Bits>(format, c, code, true), plain);
      }
    }
  }
}

// Shapes one after another in a band of a page's width, each starting at a row picked from where
// the last one ended: the next row, the same, within one repeat of the tile up or down, at the
// repeat's edge and a few repeats away, across page row 0; the colour changes between some of
// them (a new tile of the same screen) and some planes go without ink for a while. The rows and
// phases carried from shape to shape must paint what screening each pixel paints.
template <int Bits>
std::vector<std::vector<Word>> paintWalk(const BandFormat& format, const Case& c, bool tiled) {
  constexpr std::int32_t kPerWord = 32 / Bits;
  std::mt19937 random(static_cast<std::uint32_t>(c.tileWords * 131 + c.height * 17 + c.shiftWords + c.width));
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  const std::int32_t x0 = c.bandX * kPerWord, y0 = c.bandY, height = 96, width = c.width;
  std::vector<std::vector<Word>> planes;
  const std::vector<typename BandCore<Bits>::PlaneTarget> targets =
      noisePlanes<Bits>(format, (std::int64_t{width} * Bits + 31) / 32, height, random, planes);
  pmContext memory;
  BandCore<Bits> core(memory, format);
  EXPECT_TRUE(core.attach(x0, y0, width, height, targets, std::nullopt));
  // The screen, then one whose tiles differ from its tiles only in their shift, then only in their
  // width.
  const auto setScreens = [&](std::int32_t tileWords, std::int32_t shiftWords) {
    std::vector<std::shared_ptr<const LevelScreen>> screens;
    for (std::size_t p = 0; p < format.planes.size(); ++p)
      screens.push_back(std::make_shared<TileScreen>(Bits, tileWords * kPerWord, c.height, shiftWords * kPerWord, tiled,
                                                     static_cast<std::uint32_t>(p * 3 + 1)));
    core.setScreens(screens);
  };
  setScreens(c.tileWords, c.shiftWords);
  core.setClip({x0, y0, x0 + width - 1, y0 + height - 1}, std::nullopt);
  const auto setColor = [&] {
    std::array<std::uint8_t, 4> levels{};
    for (std::uint8_t& level : levels) level = pick(0, 4) == 0 ? 0 : static_cast<std::uint8_t>(pick(1, 255));
    core.setColor(std::span(levels).first(format.components), false);
  };
  const std::int32_t h = c.height;
  const std::array<std::int32_t, 14> moves{1, 0, 1, h - 1, h, h + 1, -1, -h, -h - 1, 1 - h, 2 * h + 3, -3 * h, 5, -2};
  std::int32_t last = y0 + height / 2;  // the row the last shape ended on
  for (int shape = 0; shape < 120; ++shape) {
    if (shape == 40) setScreens(c.tileWords, c.shiftWords + 1);
    if (shape == 80) setScreens(c.tileWords + 1, c.shiftWords + 1);
    // A colour takes the screens set before it.
    if (shape % 3 == 0 || shape == 40 || shape == 80) setColor();
    core.setRop(shape % 5 == 4 ? 0x5A : 0xF0);
    const std::int32_t rows = pick(0, 3) == 0 ? 1 : pick(2, 2 * h + 4);
    std::int32_t top = last + moves[static_cast<std::size_t>(shape) % moves.size()];
    if (top < y0 - 4 || top + rows > y0 + height + 4) top = y0 + pick(0, height / 2);
    // Rows starting and ending at any pixel of a word, one word to many.
    const std::int32_t left = x0 + pick(0, width - 1), length = pick(0, 4) == 0 ? pick(40, width) : pick(0, 40);
    const std::int32_t dl = pick(-2, 2), dr = pick(-2, 2);
    core.fillTrapezoid(top, rows, [&](std::int32_t k) { return std::pair{left + k * dl, left + length + k * dr}; });
    last = top + rows - 1;
  }
  return planes;
}

TEST(BandHalftone, TileRowsCarriedFromShapeToShapePaintWhatScreeningEachPixelPaints) {
  // Tiles of one word and of several, one row high and more; shifts of none, of less than the tile,
  // of more and backwards; bands across page row 0 and below it, at widths of a page.
  const std::array cases{Case{1, 1, 0, 0, -40, 2550}, Case{1, 4, 3, 5, 300, 4961},  Case{3, 5, 1, -3, -48, 2550},
                         Case{3, 5, -2, 2, 7, 4961},  Case{5, 7, 12, 7, -50, 2550}, Case{2, 3, -7, -1, 1001, 4961},
                         Case{64, 6, 5, 3, -20, 2550}};
  for (const BandFormat& format : DLBandFormats()) {
    if (format.tag || !format.halftoned || format.bits >= 8) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "format " << format.code << " tile " << c.tileWords << "x" << c.height
                                      << " shift " << c.shiftWords << " band at " << c.bandX << "," << c.bandY
                                      << " width " << c.width);
      switch (format.bits) {
        case 1: ASSERT_EQ(paintWalk<1>(format, c, true), paintWalk<1>(format, c, false)); break;
        case 2: ASSERT_EQ(paintWalk<2>(format, c, true), paintWalk<2>(format, c, false)); break;
        default: ASSERT_EQ(paintWalk<4>(format, c, true), paintWalk<4>(format, c, false)); break;
      }
    }
  }
}

TEST(BandHalftone, TileRunsUnderEveryRopPaintWhatScreeningEachPixelPaints) {
  for (const BandFormat& format : DLBandFormats()) {
    if (format.tag || !format.halftoned || format.bits >= 8) continue;
    SCOPED_TRACE(testing::Message() << "format " << format.code);
    switch (format.bits) {
      case 1: compareRuns<1>(format); break;
      case 2: compareRuns<2>(format); break;
      default: compareRuns<4>(format); break;
    }
    if (HasFailure()) return;
  }
}

// Narrow strips, as the steps of a gradient across a bar are: one of each width from 1 to 70
// pixels at each column of the tile, rows that cross the tile's repeats and start in any of its
// rows, each strip a rectangle, a trapezoid of upright sides or one whose sides move every few
// rows, so that the tile's walk passes from each kind to the others; under the copy and
// codes that read the band, some planes without ink, clipped to a box inside the strip or by a
// clip mask, or not. The walk carried from strip to strip must leave every pixel as screening
// each pixel does.
template <int Bits>
std::vector<std::vector<Word>> paintStrips(const BandFormat& format, std::int32_t clipping, bool tiled) {
  constexpr std::int32_t kPerWord = 32 / Bits, kWidest = 70;
  constexpr std::int32_t kTileWords = 2, kTilePixels = kTileWords * kPerWord;
  // Strips kStep + 1 pixels apart meet every column of the tile and never overlap.
  constexpr std::int32_t kStep = (kWidest + 1 + kTilePixels) / kTilePixels * kTilePixels;
  const Case c{kTileWords, 5, 1, 3, -7, kTilePixels * (kStep + 1) + 8};
  return paintScreened<Bits>(
      format, c, 17u + static_cast<std::uint32_t>(clipping), tiled,
      [&](BandCore<Bits>& core, std::mt19937& random, auto& pick, std::int32_t x0, std::int32_t y0, std::int32_t width,
          std::int32_t height) {
        const std::int64_t clipWords = (width + 95) / 32;
        std::vector<Word> clipBits(static_cast<std::size_t>(clipWords * (height + 8)));
        for (Word& word : clipBits) word = pick(0, 2) == 0 ? ~Word{0} : static_cast<Word>(random());
        const std::array<std::uint8_t, 4> codes{0xF0, 0xF0, 0x5A, 0xB8};
        const std::array<std::int32_t, 5> moves{1, 0, -1, 5, -6};  // the tile is five rows high
        std::int32_t last = y0 + 8;                                // the last row of the strip before
        for (std::int32_t w = 1; w <= kWidest; ++w) {
          for (std::int32_t phase = 0; phase < kTilePixels; ++phase) {
            const std::int32_t left = x0 + phase * (kStep + 1), right = left + w - 1;
            core.setRop(codes[static_cast<std::size_t>(pick(0, 3))]);
            std::array<std::uint8_t, 4> levels{};
            for (std::uint8_t& level : levels) level = pick(0, 4) == 0 ? 0 : static_cast<std::uint8_t>(pick(1, 255));
            core.setColor(std::span(levels).first(format.components), false);
            const std::int32_t rows = pick(1, 16);
            std::int32_t top = last + moves[static_cast<std::size_t>(pick(0, 4))];
            if (top < y0 - 2 || top + rows > y0 + height + 2) top = y0 + pick(0, 6);
            last = top + rows - 1;
            const Box band{x0, y0, x0 + width - 1, y0 + height - 1};
            if (clipping == 1)
              core.setClip({left + pick(0, w / 2), top + pick(0, 2), right - pick(0, w / 2), last - pick(0, 2)},
                           std::nullopt);
            else
              core.setClip(band, clipping == 2 ? std::optional<BitRows>(BitRows{clipBits.data(), clipWords, x0 - 9,
                                                                                y0 - 4, width + 40, height + 8})
                                               : std::nullopt);
            switch (pick(0, 2)) {
              case 0: core.fillRect({left, top, right, last}); break;
              case 1: core.fillTrapezoid(top, rows, [&](std::int32_t) { return std::pair{left, right}; }); break;
              default: {
                const std::int32_t every = pick(1, 4), dl = pick(-1, 1), dr = pick(-1, 1);
                core.fillTrapezoid(top, rows, [&](std::int32_t k) {
                  return std::pair{left + k / every * dl, right + k / every * dr};
                });
              }
            }
          }
        }
      });
}

TEST(BandHalftone, NarrowStripsPaintWhatScreeningEachPixelPaints) {
  int compared = 0;
  for (const BandFormat& format : DLBandFormats()) {
    if (format.tag || !format.halftoned || format.bits >= 8) continue;
    for (const std::int32_t clipping : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << "format " << format.code << " clipping " << clipping);
      switch (format.bits) {
        case 1: ASSERT_EQ(paintStrips<1>(format, clipping, true), paintStrips<1>(format, clipping, false)); break;
        case 2: ASSERT_EQ(paintStrips<2>(format, clipping, true), paintStrips<2>(format, clipping, false)); break;
        default: ASSERT_EQ(paintStrips<4>(format, clipping, true), paintStrips<4>(format, clipping, false)); break;
      }
      ++compared;
    }
  }
  EXPECT_GT(compared, 0);
}

// Fills and masks over planes that hold the erase, in colours whose planes have ink or none, through
// the tile walks and the screened rows, with and without a clip mask: after each, every plane that the
// core's account calls clean holds the erase in every word, whatever the ROP; and under the copy, a
// plane that no fill has changed since the erase is still called clean, so that later solid fills
// leave it alone. The planes after each ROP's scene, which the tile walks must paint as the
// screened rows do.
template <int Bits>
std::vector<std::vector<std::vector<Word>>> checkCleanPlanes(const BandFormat& format, bool tiled, bool masked) {
  SCOPED_TRACE(tiled ? "tile walks" : "screened rows");
  std::vector<std::vector<std::vector<Word>>> scenes;
  constexpr std::int32_t kPerWord = 32 / Bits;
  const std::int32_t width = 230, height = 20;
  const std::int64_t strideWords = (std::int64_t{width} * Bits + 31) / 32 + 1;
  const std::int32_t x0 = 3 * kPerWord, y0 = 40;
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(testing::Message() << "ROP " << code);
    std::mt19937 random(static_cast<std::uint32_t>(code) * 3u + 11u);
    const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::vector<std::vector<Word>> planes;
    const auto targets = noisePlanes<Bits>(format, strideWords, height, random, planes);
    pmContext memory;
    BandCore<Bits> core(memory, format);
    EXPECT_TRUE(core.attach(x0, y0, width, height, targets, std::nullopt));
    core.holdPlanes(std::nullopt, 0, height - 1);
    core.fillPlanes(0);
    std::vector<std::shared_ptr<const LevelScreen>> screens;
    for (std::size_t p = 0; p < format.planes.size(); ++p)
      screens.push_back(std::make_shared<TileScreen>(Bits, 2 * kPerWord, 3, kPerWord, tiled, 5u + p));
    core.setScreens(screens);
    core.setRop(static_cast<std::uint8_t>(code));
    std::vector<Word> clipBits(static_cast<std::size_t>(10 * (height + 8)));
    for (Word& word : clipBits) word = static_cast<Word>(random()) | 0x0F0F0F0Fu;
    std::optional<BitRows> mask;
    if (masked) mask = BitRows{clipBits.data(), 10, x0 - 17, y0 - 4, 320, height + 8};
    core.setClip({x0, y0, x0 + width - 1, y0 + height - 1}, mask);
    std::vector<Word> maskBits(static_cast<std::size_t>(8 * height));
    for (Word& word : maskBits) word = static_cast<Word>(random()) | 0x11111111u;
    std::vector<bool> changed(planes.size(), false);  // by a fill since the erase
    for (int shape = 0; shape < 12; ++shape) {
      std::array<std::uint8_t, 4> levels{};
      for (std::uint8_t& level : levels) level = pick(0, 1) == 0 ? 0 : static_cast<std::uint8_t>(pick(90, 255));
      core.setColor(std::span(levels).first(format.components), false);
      const std::vector<std::vector<Word>> before = planes;
      // Each shape is at least 96 pixels wide, so that a screened ink sets some of its pixels.
      const std::int32_t left = x0 + pick(0, 40), right = left + 96 + pick(0, 80), top = y0 + pick(-3, 10);
      // A mask first, while every plane is clean; then fills and masks in turn.
      const int kind = (shape + 3) % 4;
      switch (kind) {
        case 0: core.fillRect({left, top, right, top + pick(0, 12)}); break;
        case 1: core.fillTrapezoid(top, 9, [&](std::int32_t k) { return std::pair{left + k, right + 2 * k}; }); break;
        case 2: core.fillSpan(top + 4, left, right); break;
        default: core.maskFill(BitRows{maskBits.data(), 8, left, top, 256, height}); break;
      }
      const auto held = core.heldPlanes();
      for (std::size_t p = 0; p < planes.size(); ++p) {
        SCOPED_TRACE(testing::Message() << "shape " << shape << " plane " << p);
        changed[p] = changed[p] || planes[p] != before[p];
        if (held.clean[p]) {
          EXPECT_TRUE(std::all_of(planes[p].begin(), planes[p].end(), [](Word word) { return word == 0; }));
        }
        // A mask's bits may come as a source of rows, which no clean plane outlasts: after a mask
        // the planes it leaves unclean count as changed.
        if (code == rop::kCopyPattern && kind != 3) {
          EXPECT_EQ(held.clean[p], !changed[p]);
        }
        if (kind == 3) changed[p] = changed[p] || !held.clean[p];
      }
      if (testing::Test::HasFailure()) return scenes;
    }
    scenes.push_back(planes);
  }
  return scenes;
}

TEST(BandHalftone, FillsWithoutInkLeaveCleanPlanesClean) {
  int tested = 0;
  for (const BandFormat& format : DLBandFormats()) {
    if (format.tag || !format.halftoned || format.bits >= 8 || format.planes.size() < 3) continue;
    for (const bool masked : {false, true}) {
      SCOPED_TRACE(testing::Message() << "format " << format.code << (masked ? " masked" : ""));
      const auto scenes = [&](bool tiles) {
        switch (format.bits) {
          case 1: return checkCleanPlanes<1>(format, tiles, masked);
          case 2: return checkCleanPlanes<2>(format, tiles, masked);
          default: return checkCleanPlanes<4>(format, tiles, masked);
        }
      };
      const auto walked = scenes(true);
      if (HasFailure()) return;
      const auto screened = scenes(false);
      if (HasFailure()) return;
      ASSERT_EQ(walked.size(), screened.size());
      for (std::size_t code = 0; code < walked.size(); ++code)
        ASSERT_TRUE(walked[code] == screened[code]) << "ROP " << code;
    }
    ++tested;
  }
  EXPECT_GT(tested, 0);
}

TEST(BandHalftone, TileFillsPaintWhatScreeningEachPixelPaints) {
  int tested = 0;
  for (const BandFormat& format : DLBandFormats()) {
    if (format.tag || !format.halftoned || format.bits >= 8) continue;
    SCOPED_TRACE(testing::Message() << "format " << format.code);
    switch (format.bits) {
      case 1: compareFormat<1>(format); break;
      case 2: compareFormat<2>(format); break;
      default: compareFormat<4>(format); break;
    }
    ++tested;
    if (HasFailure()) return;
  }
  EXPECT_GT(tested, 0);
}

// Lines of glyphs in solid inks and screened tints, under copies, exclusive or and any code:
// masks at every bit offset of a word, across the band's edges and the clip rectangle's, some
// under a clip mask, over rectangles painted before them. Below 8 bits each must paint the tile's
// pixels where its bits are set, as screening each pixel paints them, mark the coverage plane under
// its bits and count its rows as drawn.
template <int Bits>
Painted paintGlyphs(const BandFormat& format, const Case& c, std::uint32_t seed, bool tiled) {
  constexpr std::int32_t kPerWord = 32 / Bits;
  std::mt19937 random(seed);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  const std::int32_t height = 30, width = c.width;
  const std::int32_t x0 = c.bandX * kPerWord, y0 = c.bandY;
  pmContext memory;
  BandCore<Bits> core(memory, format);
  Painted painted;
  attachScreened<Bits>(core, format, c, height, random, tiled, seed * 3, painted);
  const std::int64_t clipWords = (width + 95) / 32;
  std::vector<Word> clipBits(static_cast<std::size_t>(clipWords * (height + 8)));
  for (Word& word : clipBits) word = pick(0, 2) == 0 ? ~Word{0} : static_cast<Word>(random());
  // Copies through the bits (0xB8, 0xE2), exclusive or with them (0x66), codes that only the bits
  // limit (0xCC, 0xEE, 0x88), and any other.
  const std::array<std::uint8_t, 6> codes{0xB8, 0xE2, 0x66, 0xCC, 0xEE, 0x88};
  for (int line = 0; line < 12; ++line) {
    core.setRop(pick(0, 4) == 0 ? static_cast<std::uint8_t>(pick(0, 255)) : codes[pick(0, 5)]);
    core.setMode(pick(0, 2) == 0 ? 1 : 0);
    std::array<std::uint8_t, 4> levels{};
    for (std::uint8_t& level : levels) level = pick(0, 2) == 0 ? (pick(0, 1) == 0 ? 0 : 255) : pick(1, 254);
    core.setColor(std::span(levels).first(format.components), false);
    setClipAbout(core, pick, x0, y0, width, height, {-2, 6}, {20, 34}, 4, clipBits, clipWords);
    if (pick(0, 2) == 0) {
      const std::int32_t left = x0 + pick(-10, width);
      core.fillRect({left, y0 + pick(-3, height), left + pick(0, width / 2), y0 + pick(0, height + 3)});
    }
    // A line of glyphs left to right from anywhere, some past the band's sides, top and bottom.
    std::int32_t x = x0 + pick(-60, width / 2);
    const std::int32_t baseline = y0 + pick(-8, height + 4);
    for (int glyph = pick(1, 8); glyph > 0; --glyph) {
      const std::int32_t glyphWidth = pick(1, 70), glyphHeight = pick(1, 24);
      const std::int64_t words = (glyphWidth + 31) / 32 + pick(0, 1);
      std::vector<Word> bits(static_cast<std::size_t>(words * glyphHeight));
      for (Word& word : bits) word = pick(0, 3) == 0 ? ~Word{0} : pick(0, 5) == 0 ? 0 : static_cast<Word>(random());
      core.maskFill({bits.data(), words, x, baseline - glyphHeight, glyphWidth, glyphHeight});
      x += glyphWidth + pick(-3, 6);
    }
  }
  const auto held = core.heldPlanes();
  painted.dirtyTop = held.dirtyTop;
  painted.dirtyBottom = held.dirtyBottom;
  painted.clean = held.clean;
  return painted;
}

TEST(BandHalftone, GlyphsInSolidAndScreenedInksPaintWhatScreeningEachPixelPaints) {
  // Tiles of one word and of several, shifted and not; bands off the tile's grid, one at page
  // column 0, narrow and as wide as a page.
  const std::array cases{Case{1, 3, 0, 0, 0, 70}, Case{3, 5, 1, -7, 3, 130}, Case{2, 4, 1, 5, -9, 97},
                         Case{7, 4, 2, 3, -2, 2550}, Case{64, 3, 5, 1, 11, 300}};
  int compared = 0;
  for (const BandFormat& format : DLBandFormats()) {
    if (format.tag || !format.halftoned || format.bits >= 8) continue;
    for (const Case& c : cases) {
      for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(testing::Message() << "format " << format.code << " tile " << c.tileWords << "x" << c.height
                                        << " shift " << c.shiftWords << " band at " << c.bandX << "," << c.bandY
                                        << " width " << c.width << " seed " << seed);
        switch (format.bits) {
          case 1: ASSERT_EQ(paintGlyphs<1>(format, c, seed, true), paintGlyphs<1>(format, c, seed, false)); break;
          case 2: ASSERT_EQ(paintGlyphs<2>(format, c, seed, true), paintGlyphs<2>(format, c, seed, false)); break;
          default: ASSERT_EQ(paintGlyphs<4>(format, c, seed, true), paintGlyphs<4>(format, c, seed, false)); break;
        }
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 0);
}

// A page pixel of a tile: column and row by the screen's rule, the leftmost pixel in the word's
// most significant bit.
Word tilePixel(const LevelTile& tile, std::int64_t x, std::int64_t y) {
  const std::int64_t row = floorModulo<std::int64_t>(y, tile.height);
  const std::int64_t column =
      floorModulo<std::int64_t>(x - floorDivide<std::int64_t>(y, tile.height) * tile.rowShift, tile.width);
  return (tile.bits[row * tile.strideWords + column / 32] >> (31 - column % 32)) & 1;
}

// The index of the first word in which two rows of words differ, or -1.
std::int64_t firstDifference(const std::vector<Word>& a, const std::vector<Word>& b) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return static_cast<std::int64_t>(i);
  return -1;
}

// Bands as wide as a page at 300 and 600 dpi, at rows in every phase of tiles of one word and of
// several, with and without shifts between repeats. Trapezoids whose edges carry their own state
// (as the renderer's walk does) run from above the band to below it, start and end at every
// column of a word and reach past both sides of the clip; each covered pixel takes the tile's
// pixel under a copy and the complement of the tile's pixel XOR the old one under an exclusive or
// (the planes hold ink), the coverage plane takes exactly the pixels covered and the held account
// exactly the rows touched; a trapezoid wholly beside the clip changes nothing.
TEST(BandHalftone, WideTrapezoidsPaintEachTilePixelByItsPagePosition) {
  struct Geometry {
    std::int32_t tileWords, height, shiftWords;
  };
  const std::array geometries{Geometry{1, 5, 0}, Geometry{3, 7, 1}, Geometry{5, 4, 2}};
  constexpr std::int32_t kRows = 128;
  int compared = 0;
  for (const RasterFormatCode code : {format::kK1, format::kCmyk1}) {
    const BandFormat& format = *DLBandFormat(code.value());
    for (const std::int32_t width : {2550, 4961}) {
      for (const Geometry& g : geometries) {
        // Bands 129 rows apart start in every row of tiles 4, 5 and 7 rows high.
        for (std::int32_t phase = 0; phase < g.height; ++phase) {
          const std::int32_t bandX = phase % 2 == 0 ? -64 : 96, bandY = 37 + phase * (kRows + 1);
          SCOPED_TRACE(testing::Message() << "format " << format.code << " width " << width << " tile " << g.tileWords
                                          << "x" << g.height << " shift " << g.shiftWords << " band row " << bandY);
          std::mt19937 random(static_cast<std::uint32_t>(width + phase * 31 + g.tileWords));
          const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
          const std::int64_t strideWords = (std::int64_t{width} + 31) / 32;
          const auto words = static_cast<std::size_t>(strideWords * kRows);
          std::vector<std::vector<Word>> planes(format.planes.size());
          std::vector<BandCore<1>::PlaneTarget> targets;
          for (std::size_t p = 0; p < planes.size(); ++p) {
            planes[p].resize(words);
            for (Word& word : planes[p]) word = static_cast<Word>(random());
            targets.push_back({planes[p].data(), strideWords, format.planes[p].type});
          }
          std::vector<std::vector<Word>> expected = planes;
          std::vector<Word> coverage(words), expectedCoverage(words);
          const auto setBit = [&](std::vector<Word>& plane, std::int32_t bandRow, std::int64_t column, Word bit) {
            Word& word = plane[static_cast<std::size_t>(bandRow * strideWords + column / 32)];
            const Word mask = Word{1} << (31 - column % 32);
            word = bit != 0 ? word | mask : word & ~mask;
          };
          pmContext memory;
          BandCore<1> core(memory, format);
          ASSERT_TRUE(core.attach(bandX, bandY, width, kRows, targets,
                                  BandCore<1>::PlaneTarget{coverage.data(), strideWords, Plane::Coverage}));
          core.holdPlanes(std::nullopt, 0, -1);
          std::vector<std::shared_ptr<const LevelScreen>> screens;
          for (std::size_t p = 0; p < planes.size(); ++p)
            screens.push_back(std::make_shared<TileScreen>(1, g.tileWords * 32, g.height, g.shiftWords * 32, true,
                                                           static_cast<std::uint32_t>(phase * 4 + p)));
          core.setScreens(screens);
          const Box clip{bandX + 3, bandY, bandX + width - 6, bandY + kRows - 1};
          core.setClip(clip, std::nullopt);
          std::int32_t touchedTop = kRows, touchedBottom = -1;
          for (int shape = 0; shape < 7; ++shape) {
            const std::uint8_t rop = shape % 3 == 2 ? 0x5A : 0xF0;
            core.setRop(rop);
            std::array<std::uint8_t, 4> levels{};
            for (std::uint8_t& level : levels) level = static_cast<std::uint8_t>(pick(1, 255));
            core.setColor(std::span(levels).first(format.components), false);
            std::vector<LevelTile> tiles;
            for (std::size_t p = 0; p < planes.size(); ++p)
              tiles.push_back(*screens[p]->tile(levels[format.planes[p].component]));
            // Rows of one word to the band's width; the left edge steps a pixel a row, with a
            // carry every third row, so that the rows start at every column of a word.
            const std::int32_t top = bandY - pick(0, 9), rows = kRows + pick(10, 20);
            // The last lies wholly right of the clip: all its rows are empty.
            const std::int32_t left0 = shape == 6 ? clip.x1 + 1 : bandX - pick(0, 40) + shape * 401;
            const std::int32_t dl = shape % 2 == 0 ? 1 : -1;
            const std::int32_t right0 = left0 + pick(0, 70) + (shape == 5 ? width : 0), dr = pick(-2, 3);
            const auto leftAt = [&](std::int64_t k) { return left0 + k * dl + k / 3; };
            const auto rightAt = [&](std::int64_t k) { return right0 + k * dr + k / 2 * 5; };
            auto edges = [&, at = std::int32_t{-1}, xl = std::int64_t{0},
                          xr = std::int64_t{0}](std::int32_t k) mutable {
              if (at < 0) {
                xl = leftAt(k);
                xr = rightAt(k);
              } else {
                for (; at < k; ++at) {
                  xl += dl + ((at + 1) % 3 == 0 ? 1 : 0);
                  xr += dr + ((at + 1) % 2 == 0 ? 5 : 0);
                }
              }
              at = k;
              return std::pair<std::int64_t, std::int64_t>{xl, xr};
            };
            core.fillTrapezoid(top, rows, edges);
            for (std::int32_t k = 0; k < rows; ++k) {
              const std::int64_t y = std::int64_t{top} + k;
              const std::int64_t x0 = std::max<std::int64_t>(leftAt(k), clip.x0);
              const std::int64_t x1 = std::min<std::int64_t>(rightAt(k), clip.x1);
              if (y < clip.y0 || y > clip.y1 || x0 > x1) continue;
              const auto bandRow = static_cast<std::int32_t>(y - bandY);
              touchedTop = std::min(touchedTop, bandRow);
              touchedBottom = std::max(touchedBottom, bandRow);
              for (std::int64_t x = x0; x <= x1; ++x) {
                setBit(expectedCoverage, bandRow, x - bandX, 1);
                for (std::size_t p = 0; p < planes.size(); ++p) {
                  const Word paint = tilePixel(tiles[p], x, y);
                  const Word old = (expected[p][static_cast<std::size_t>(bandRow * strideWords + (x - bandX) / 32)] >>
                                    (31 - (x - bandX) % 32)) &
                                   1;
                  setBit(expected[p], bandRow, x - bandX, rop == 0xF0 ? paint : ~(paint ^ old) & 1);
                }
              }
            }
          }
          for (std::size_t p = 0; p < planes.size(); ++p) {
            const std::int64_t at = firstDifference(planes[p], expected[p]);
            ASSERT_EQ(at, -1) << "plane " << p << " row " << at / strideWords << " word " << at % strideWords;
          }
          const std::int64_t at = firstDifference(coverage, expectedCoverage);
          ASSERT_EQ(at, -1) << "coverage row " << at / strideWords << " word " << at % strideWords;
          const auto held = core.heldPlanes();
          EXPECT_EQ(held.dirtyTop, touchedTop);
          EXPECT_EQ(held.dirtyBottom, touchedBottom);
          ++compared;
        }
      }
    }
  }
  EXPECT_EQ(compared, 2 * 2 * (5 + 7 + 4));
}

// A plane's screen from a one-bit threshold array, as the band renderer's own: it compares levels
// with thresholds, and says so unless `hidden`, which leaves each plane to be screened alone.
class ThresholdScreen final : public LevelScreen {
 public:
  ThresholdScreen(DLScreenRendering& rendering, bool hidden) : rendering_(rendering), hidden_(hidden) {}
  std::uint32_t classify(std::uint8_t level) const override {
    const std::uint32_t value = rendering_.classifyRun({&level, 1});
    return value >= DLScreenRendering::kNeedsScreening ? kNeedsScreening : value;
  }
  void screen(std::span<const std::uint8_t> levels, Word* destination, std::int32_t x, std::int32_t y) const override {
    rendering_.screenLevels(levels.data(), destination, x, y, static_cast<std::uint32_t>(levels.size()));
  }
  const DLScreenRendering* comparingRendering() const override { return hidden_ ? nullptr : &rendering_; }

 private:
  DLScreenRendering& rendering_;
  bool hidden_;
};

// Rasters of four planes drawn into a band of one bit a pixel through threshold screens, on
// noise: upright, turned, enlarged and reduced, of bytes or of four-byte words, one pixel to
// wider than the band, anywhere about it, copied straight in, through a clip mask or under codes
// that read the planes; some without one of their planes. `hidden` screens each plane alone.
// With `sparse` every raster goes through a clip mask that lets a few pixels of its rows through,
// far from the ends of their runs, and lets none through in many rows.
std::vector<std::vector<Word>> paintFourPlaneRasters(const Case& c, std::uint32_t seed, bool hidden,
                                                     bool sparse = false) {
  const std::span<const BandFormat> formats = DLBandFormats();
  const BandFormat& format =
      *std::ranges::find_if(formats, [](const BandFormat& f) { return f.code == format::kCmyk1.value() && !f.tag; });
  std::mt19937 random(seed);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  const std::int32_t height = 40, width = c.width;
  const std::int64_t strideWords = (std::int64_t{width} + 31) / 32 + 1;
  std::vector<std::vector<Word>> planes;
  const std::vector<BandCore<1>::PlaneTarget> targets = noisePlanes<1>(format, strideWords, height, random, planes);
  pmContext memory;
  DLScreenIds ids;
  const auto thresholds = [&](std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
  };
  // Cells of several sizes, one bricked, each plane its own.
  const std::array<std::shared_ptr<DLScreen>, 4> arrays{
      DLScreenCreateThreshold(memory, ids, 7, 5, 0, thresholds(35)),
      DLScreenCreateThreshold(memory, ids, 51, 4, 17, thresholds(204)),
      DLScreenCreateThreshold(memory, ids, 32, 2, 0, thresholds(64)),
      DLScreenCreateThreshold(memory, ids, 97, 61, 40, thresholds(97 * 61)),
  };
  BandCore<1> core(memory, format);
  const std::int32_t x0 = c.bandX * 32, y0 = c.bandY;
  EXPECT_TRUE(core.attach(x0, y0, width, height, targets, std::nullopt));
  std::vector<std::shared_ptr<const LevelScreen>> screens;
  for (const auto& array : arrays) {
    DLScreenRendering* rendering = array->getRendering(1, 32, true);
    EXPECT_TRUE(rendering != nullptr && rendering->comparesBytes());
    screens.push_back(std::make_shared<ThresholdScreen>(*rendering, hidden));
  }
  core.setScreens(screens);
  const std::int64_t clipWords = (width + 95) / 32;
  std::vector<Word> clipBits(static_cast<std::size_t>(clipWords * (height + 8)));
  for (Word& word : clipBits) {
    if (!sparse)
      word = pick(0, 2) == 0 ? ~Word{0} : static_cast<Word>(random());
    else if (pick(0, 7) == 0)
      word = pick(0, 1) == 0 ? Word{1} << pick(0, 31) : static_cast<Word>(random() & random());
  }
  for (int step = 0; step < 30; ++step) {
    core.setRop(std::array<std::uint8_t, 3>{0xCC, 0x66, 0x88}[static_cast<std::size_t>(pick(0, 2))]);
    core.setMode(4);
    setClipAbout(core, pick, x0, y0, width, height, {-2, 4}, {20, 46}, sparse ? 0 : 2, clipBits, clipWords);
    RasterView view;
    view.orientation = pick(0, 3);
    view.width = pick(0, 5) == 0 ? 1 : pick(1, width + 40);
    view.height = pick(1, height + 8);
    view.x = x0 + pick(-30, width - 1);
    view.y = y0 + pick(-6, height - 1);
    const bool swap = view.orientation == 1 || view.orientation == 3;
    // Samples fewer than the box's pixels, as many or more, and one alone.
    const auto extent = [&](std::int32_t box) { return std::max(1, box * pick(1, 12) / 6); };
    const std::int32_t along = extent(view.width), across = extent(view.height);
    const bool words = pick(0, 2) == 0;
    SamplePlane samples;
    samples.bits = words ? 32 : 8;
    samples.width = swap ? across : along;
    samples.height = swap ? along : across;
    samples.stride = std::int64_t{samples.width} * (words ? 4 : 1) + pick(0, 3);
    std::vector<std::vector<std::uint8_t>> data;
    std::vector<SamplePlane> colors;
    const std::size_t missing = pick(0, 5) == 0 ? static_cast<std::size_t>(pick(0, 3)) : format.planes.size();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(samples.stride * samples.height) + 4);
    for (std::uint8_t& byte : pixels) byte = pick(0, 6) == 0 ? 0 : static_cast<std::uint8_t>(random());
    for (std::size_t p = 0; p < format.planes.size(); ++p) {
      if (p == missing) continue;
      colors.push_back(samples);
      colors.back().type = format.planes[p].type;
      if (words) {
        // Component p of the words, as the planes of a raster of four-byte pixels read them.
        colors.back().data = pixels.data() + p;
      } else {
        data.emplace_back(pixels.size());
        for (std::uint8_t& byte : data.back()) byte = pick(0, 6) == 0 ? 0 : static_cast<std::uint8_t>(random());
        colors.back().data = data.back().data();
      }
    }
    view.colors = colors;
    view.entries = static_cast<std::uint32_t>(colors.size());
    core.drawRaster(view);
  }
  return planes;
}

// The four planes of a raster screened together paint every plane's bits as screening each plane
// alone paints them, and leave every other bit as it was; so too where a row's mask lets through
// only a few pixels inside its run, which alone are screened together.
TEST(BandHalftone, FourPlanesScreenedAtOnceSetTheBitsOfEachPlaneAlone) {
  const std::array cases{Case{1, 1, 0, 0, 0, 70},  Case{3, 4, 1, 3, 7, 200},   Case{5, 3, 7, -4, -9, 161},
                         Case{2, 7, 1, 11, 2, 33}, Case{4, 6, 3, 2, -30, 300}, Case{1, 1, 0, 1, 3, 1}};
  for (const bool sparse : {false, true}) {
    for (const Case& c : cases) {
      for (std::uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(testing::Message() << "band at " << c.bandX << "," << c.bandY << " width " << c.width << " seed "
                                        << seed << (sparse ? " sparse mask" : ""));
        const auto together = paintFourPlaneRasters(c, seed, false, sparse);
        const auto alone = paintFourPlaneRasters(c, seed, true, sparse);
        for (std::size_t p = 0; p < alone.size(); ++p) {
          const std::int64_t at = firstDifference(together[p], alone[p]);
          ASSERT_EQ(at, -1) << "plane " << p << " word " << at;
        }
      }
    }
  }
}

// Rasters copied into the screened planes of a band below a byte a pixel, on noise: upright,
// turned, enlarged and reduced, of bytes or (upright) of the band's own depth, its box anywhere
// about the band. With `holes` of 0 to 2 every row goes through a clip mask clear at the columns
// of that remainder by 3, which makes each wide run a masked one; with kSlidingWindow through a
// mask that lets a window of columns through, a little further right or left on each row, as a
// turned clip does.
constexpr int kSlidingWindow = 3;

// Whether the clip mask of paintCopiedRaster lets band column `column` of band row `row` through.
bool copiedRasterLets(int holes, std::int64_t row, std::int64_t column, std::int32_t width) {
  if (holes != kSlidingWindow) return column % 3 != holes;
  const std::int64_t start = width / 3 + std::abs(row % 12 - 6) * 7;
  return column >= start && column < start + std::max(2, width / 4);
}

template <int Bits>
std::vector<std::vector<Word>> paintCopiedRaster(const BandFormat& format, const Case& c, std::uint32_t seed, int holes,
                                                 int steps = 12) {
  return paintScreened<Bits>(
      format, c, seed, false,
      [&](BandCore<Bits>& core, std::mt19937& random, auto& pick, std::int32_t x0, std::int32_t y0, std::int32_t width,
          std::int32_t height) {
        constexpr std::int32_t kPerWord = 32 / Bits;
        const std::int64_t clipWords = (width + 31) / 32;
        std::vector<Word> clipBits(static_cast<std::size_t>(clipWords * height));
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(clipBits.size()); ++i)
          for (int b = 0; b < 32; ++b)
            if (copiedRasterLets(holes, i / clipWords, i % clipWords * 32 + b, width))
              clipBits[static_cast<std::size_t>(i)] |= Word{1} << (31 - b);
        core.setClip(
            {x0, y0, x0 + width - 1, y0 + height - 1},
            holes < 0 ? std::nullopt : std::optional{BitRows{clipBits.data(), clipWords, x0, y0, width, height}});
        core.setMode(4);
        core.setRop(0xCC);
        for (int step = 0; step < steps; ++step) {
          RasterView view;
          view.orientation = pick(0, 3);
          view.width = pick(1, width + 40);
          view.height = pick(1, height + 8);
          view.x = x0 + pick(-30, width - 1);
          view.y = y0 + pick(-6, height - 1);
          const bool own = view.orientation == 0 && pick(0, 3) == 0;
          const bool swap = view.orientation == 1 || view.orientation == 3;
          // Samples fewer than the box's pixels, as many or more, and one alone.
          const auto extent = [&](std::int32_t box) {
            return own ? box + kPerWord : std::max(1, box * pick(1, 12) / 6);
          };
          const std::int32_t along = extent(view.width), across = own ? view.height : extent(view.height);
          SamplePlane samples;
          samples.bits = own ? Bits : 8;
          samples.width = swap ? across : along;
          samples.height = swap ? along : across;
          samples.stride = (std::int64_t{samples.width} * samples.bits + 31) / 32 * 4;
          std::vector<std::vector<std::uint8_t>> data;
          std::vector<SamplePlane> colors;
          for (const PlaneColor& color : format.planes) {
            data.emplace_back(static_cast<std::size_t>(samples.stride * samples.height));
            for (std::uint8_t& byte : data.back()) byte = static_cast<std::uint8_t>(random());
            colors.push_back(samples);
            colors.back().type = color.type;
            colors.back().data = data.back().data();
          }
          view.colors = colors;
          view.entries = static_cast<std::uint32_t>(colors.size());
          core.drawRaster(view);
        }
      });
}

// Rows of a raster copied straight into the planes give each pixel what the same rows drawn
// through a mask give it, and leave those outside the run as they were: two masks with holes at
// different columns together reach every pixel. So too through a window that moves along the
// rows, whose rows sample only their window's columns and take those of the row above again.
TEST(BandHalftone, RastersCopiedIntoScreenedPlanesPaintWhatMaskedRowsPaint) {
  const std::array cases{Case{1, 1, 0, 0, 0, 70}, Case{3, 4, 1, 3, 7, 200}, Case{5, 3, 7, -4, -9, 161},
                         Case{2, 7, 1, 11, 2, 33}, Case{4, 6, 3, 2, -30, 300}};
  for (const BandFormat& format : DLBandFormats()) {
    if (format.tag || !format.halftoned || format.bits >= 8) continue;
    for (const Case& c : cases) {
      for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(testing::Message() << "format " << format.code << " band at " << c.bandX << "," << c.bandY
                                        << " width " << c.width << " seed " << seed);
        const auto compare = [&]<int Bits>() {
          constexpr std::int32_t kPerWord = 32 / Bits;
          const std::int64_t strideWords = (std::int64_t{c.width} * Bits + 31) / 32 + 1;
          const auto direct = paintCopiedRaster<Bits>(format, c, seed, -1);
          ASSERT_NE(direct, paintCopiedRaster<Bits>(format, c, seed, -1, 0)) << "nothing drawn";
          for (const int holes : {0, 1, kSlidingWindow}) {
            const auto masked = paintCopiedRaster<Bits>(format, c, seed, holes);
            for (std::size_t p = 0; p < direct.size(); ++p)
              for (std::size_t w = 0; w < direct[p].size(); ++w) {
                // The pixels that the mask let through, by their row and column in the band.
                Word through = 0;
                const auto row = static_cast<std::int64_t>(w) / strideWords;
                const std::int64_t column = static_cast<std::int64_t>(w) % strideWords * kPerWord;
                for (std::int32_t k = 0; k < kPerWord; ++k)
                  if (copiedRasterLets(holes, row, column + k, c.width))
                    through |= ((Word{1} << Bits) - 1) << (32 - Bits * (k + 1));
                ASSERT_EQ(direct[p][w] & through, masked[p][w] & through) << "plane " << p << " word " << w;
              }
          }
        };
        switch (format.bits) {
          case 1: compare.template operator()<1>(); break;
          case 2: compare.template operator()<2>(); break;
          default: compare.template operator()<4>(); break;
        }
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace xpsrender::band
