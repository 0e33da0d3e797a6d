#include "raster/halftone/screen.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/checked.h"
#include "base/cpu.h"
#include "raster/halftone/rendering.h"

namespace xpsrender {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes randomBytes(std::size_t count, std::uint32_t seed, int low = 0, int high = 255) {
  std::mt19937 random(seed);
  Bytes bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(low + random() % (high - low + 1));
  return bytes;
}

std::uint32_t valueIn(const std::uint32_t* words, std::uint32_t bits, std::uint32_t pixel) {
  const std::uint32_t perWord = 32 / bits;
  const std::uint32_t index = pixel % perWord;
  const std::uint32_t shift = bits == 8 ? 8 * index : 32 - bits * (index + 1);
  return (words[pixel / perWord] >> shift) & ((1u << bits) - 1);
}

// The value of page pixel (x, y) read from the tile of its level, as a renderer tiles it: each
// repetition of the tile downwards moves right by the row shift.
std::uint32_t fromTile(DLScreenRendering& rendering, std::uint8_t level, std::int64_t x, std::int64_t y) {
  const auto tile = rendering.getTile(level);
  EXPECT_NE(tile, nullptr);
  if (tile == nullptr) return 0;
  const auto& g = rendering.geometry();
  const std::int64_t repetition = floorDivide(y, std::int64_t{g.height});
  const auto row = static_cast<std::uint32_t>(floorModulo(y, std::int64_t{g.height}));
  const auto column = static_cast<std::uint32_t>(floorModulo(x - repetition * g.rowShift, std::int64_t{g.width}));
  const auto* words = reinterpret_cast<const std::uint32_t*>(tile->bits.data() + std::size_t{row} * g.stride);
  return valueIn(words, rendering.bits(), column);
}

struct Kind {
  std::string name;
  std::shared_ptr<DLScreen> screen;
  std::vector<std::uint8_t> depths;
};

std::vector<Kind> everyKind(pmContext& memory, DLScreenIds& ids) {
  std::vector<Kind> kinds;
  const Bytes thresholds = randomBytes(7 * 5, 1);  // zeros included
  kinds.push_back({"threshold", DLScreenCreateThreshold(memory, ids, 7, 5, 0, thresholds), {1, 2, 4, 8}});
  kinds.push_back({"bricked threshold", DLScreenCreateThreshold(memory, ids, 5, 3, 2, thresholds), {1, 2, 4, 8}});
  // A shift that needs more doublings than the width, so that the tile's height and shift double too.
  kinds.push_back({"threshold bricked by an odd shift",
                   DLScreenCreateThreshold(memory, ids, 24, 1, 13, randomBytes(24, 7)),
                   {1, 2, 4, 8}});
  kinds.push_back({"compact threshold", DLScreenCreateThreshold(memory, ids, 3, 2, 0, randomBytes(6, 9)), {1, 2, 4}});
  for (const std::uint8_t n : {3, 15}) {
    Bytes cells = randomBytes(6 * 4 * n, n, 1, 255);
    for (std::size_t cell = 0; cell < cells.size(); cell += n)
      std::sort(cells.begin() + cell, cells.begin() + cell + n);
    kinds.push_back({"multi-threshold " + std::to_string(n),
                     DLScreenCreateMultiThreshold(memory, ids, 0, cells, 6, 4, n),
                     {static_cast<std::uint8_t>(n == 3 ? 2 : 4)}});
  }
  kinds.push_back({"multi-level 2",
                   DLScreenCreateMultiLevel(memory, ids, 0, DLScreenLevelTable2(), randomBytes(20, 3), 5, 4, 2),
                   {2}});
  kinds.push_back({"multi-level 4",
                   DLScreenCreateMultiLevel(memory, ids, 0, DLScreenLevelTable4(), randomBytes(20, 4), 5, 4, 4),
                   {4}});
  return kinds;
}

TEST(Screens, TileRowAndRampGiveTheSameDotsAndDarkerLevelsOnlyAddDots) {
  pmContext memory;
  DLScreenIds ids;
  std::mt19937 random(5);
  for (const Kind& kind : everyKind(memory, ids)) {
    ASSERT_NE(kind.screen, nullptr) << kind.name;
    for (const std::uint8_t bits : kind.depths) {
      for (const bool invert : {true, false}) {
        DLScreenRendering* rendering = kind.screen->getRendering(bits, 32, invert);
        ASSERT_NE(rendering, nullptr) << kind.name << " " << int(bits);
        const std::string where = kind.name + " bits " + std::to_string(bits) + (invert ? " inverted" : "");
        for (int round = 0; round < 12; ++round) {
          const auto x = static_cast<std::int32_t>(random() % 200) - 100;
          const auto y = static_cast<std::int32_t>(random() % 200) - 100;
          // Some rows longer than the screen's chunk of values.
          const std::uint32_t count = round % 4 == 0 ? random() % 600 + 1 : random() % 70 + 1;
          const Bytes levels = randomBytes(count, random());
          const std::uint32_t perWord = 32 / bits;
          const std::uint32_t first = static_cast<std::uint32_t>(floorModulo(x, static_cast<std::int32_t>(perWord)));
          std::vector<std::uint32_t> row((first + count + perWord - 1) / perWord + 1, 0xFFFFFFFF);
          DLScreenDda dda;
          ASSERT_EQ(rendering->screenRow(levels.data(), row.data(), x, y, 1, dda, count), DLResult::Ok);
          for (std::uint32_t i = 0; i < count; ++i)
            ASSERT_EQ(valueIn(row.data(), bits, first + i), fromTile(*rendering, levels[i], std::int64_t{x} + i, y))
                << where << " at " << std::int64_t{x} + i << "," << y;
          // The pixels before x keep their values, those after the last are cleared in its word.
          for (std::uint32_t p = 0; p < first; ++p) ASSERT_EQ(valueIn(row.data(), bits, p), (1u << bits) - 1);
          for (std::uint32_t p = first + count; p % perWord != 0; ++p) ASSERT_EQ(valueIn(row.data(), bits, p), 0u);

          // The same levels as one component of pixels of three and of four bytes.
          for (const std::int32_t step : {3, 4}) {
            Bytes wide(std::size_t{count} * static_cast<std::size_t>(step), 0x5A);
            for (std::uint32_t i = 0; i < count; ++i) wide[std::size_t{i} * static_cast<std::size_t>(step)] = levels[i];
            std::vector<std::uint32_t> fromWide(row.size(), 0xFFFFFFFF);
            DLScreenDda fresh;
            ASSERT_EQ(rendering->screenRow(wide.data(), fromWide.data(), x, y, step, fresh, count), DLResult::Ok);
            ASSERT_EQ(fromWide, row) << where << " step " << step;
          }

          // Each source level stretched over two pixels.
          std::vector<std::uint32_t> stretched(row.size() + count / perWord + 1, 0);
          DLScreenDda twice{.accumulator = 2, .sourceStep = 2, .destinationStep = 1};
          ASSERT_EQ(rendering->screenRow(levels.data(), stretched.data(), x, y, 1, twice, count), DLResult::Ok);
          for (std::uint32_t i = 0; i < count; ++i)
            ASSERT_EQ(valueIn(stretched.data(), bits, first + i),
                      fromTile(*rendering, levels[i / 2], std::int64_t{x} + i, y))
                << where;

          const std::uint8_t level = levels[0];
          std::vector<std::uint32_t> ramp(row.size(), 0);
          rendering->screenRamp(ramp.data(), x, y, count, std::int32_t{level} << 16, 0);
          for (std::uint32_t i = 0; i < count; ++i)
            ASSERT_EQ(valueIn(ramp.data(), bits, first + i), fromTile(*rendering, level, std::int64_t{x} + i, y))
                << where;
        }
        for (int level = 0; level < 255; ++level)
          for (std::int64_t y = 0; y < 12; ++y)
            for (std::int64_t x = 0; x < 16; ++x)
              ASSERT_LE(fromTile(*rendering, static_cast<std::uint8_t>(level), x, y),
                        fromTile(*rendering, static_cast<std::uint8_t>(level + 1), x, y))
                  << where << " level " << level;
        EXPECT_EQ(fromTile(*rendering, 0, 3, 3), 0u) << where;
        EXPECT_EQ(fromTile(*rendering, 255, 3, 3), (1u << bits) - 1) << where;
      }
    }
  }
}

// Rows made of runs of one level, some far longer than the screen's width, as flat fills give:
// they must give the words that the same levels screened a pixel at a time give.
TEST(Screens, LongRunsOfOneLevelGiveTheSameWordsAsPixelsScreenedOneByOne) {
  pmContext memory;
  DLScreenIds ids;
  std::vector<Kind> kinds = everyKind(memory, ids);
  kinds.push_back({"wide threshold", DLScreenCreateThreshold(memory, ids, 51, 3, 0, randomBytes(51 * 3, 6)), {1, 2}});
  kinds.push_back({"word threshold", DLScreenCreateThreshold(memory, ids, 80, 2, 0, randomBytes(160, 7)), {1, 8}});
  std::mt19937 random(11);
  for (const Kind& kind : kinds) {
    ASSERT_NE(kind.screen, nullptr) << kind.name;
    for (const std::uint8_t bits : kind.depths) {
      for (const bool invert : {true, false}) {
        DLScreenRendering* rendering = kind.screen->getRendering(bits, 32, invert);
        ASSERT_NE(rendering, nullptr) << kind.name;
        const std::string where = kind.name + " bits " + std::to_string(bits) + (invert ? " inverted" : "");
        for (int round = 0; round < 8; ++round) {
          const auto x = static_cast<std::int32_t>(random() % 300) - 150;
          const auto y = static_cast<std::int32_t>(random() % 40) - 20;
          Bytes levels;
          while (levels.size() < 2000) {
            const std::uint32_t pick = random() % 6;
            const auto level = static_cast<std::uint8_t>(pick == 0 ? 0 : pick == 1 ? 255 : random() % 256);
            const std::size_t length = random() % 3 == 0 ? random() % 8 + 1 : random() % 700 + 1;
            levels.insert(levels.end(), length, level);
          }
          const auto count = static_cast<std::uint32_t>(levels.size() - random() % 50);
          const std::uint32_t perWord = 32 / bits;
          const auto first = static_cast<std::uint32_t>(floorModulo(x, static_cast<std::int32_t>(perWord)));
          const std::size_t words = (first + count + perWord - 1) / perWord + 1;

          std::vector<std::uint32_t> single(words, 0xA5A5A5A5);
          for (std::uint32_t i = 0; i < count; ++i) {
            DLScreenDda dda;
            ASSERT_EQ(rendering->screenRow(levels.data() + i, single.data() + (first + i) / perWord,
                                           x + static_cast<std::int32_t>(i), y, 1, dda, 1),
                      DLResult::Ok);
          }
          for (std::uint32_t i = 0; i < count; i += 37)
            ASSERT_EQ(valueIn(single.data(), bits, first + i), fromTile(*rendering, levels[i], std::int64_t{x} + i, y))
                << where;

          std::vector<std::uint32_t> row(words, 0xA5A5A5A5);
          DLScreenDda dda;
          ASSERT_EQ(rendering->screenRow(levels.data(), row.data(), x, y, 1, dda, count), DLResult::Ok);
          ASSERT_EQ(row, single) << where << " from " << x << "," << y;

          Bytes wide(std::size_t{count} * 4, 0x3C);
          for (std::uint32_t i = 0; i < count; ++i) wide[std::size_t{i} * 4 + 1] = levels[i];
          std::vector<std::uint32_t> fromWide(words, 0xA5A5A5A5);
          DLScreenDda fresh;
          ASSERT_EQ(rendering->screenRow(wide.data() + 1, fromWide.data(), x, y, 4, fresh, count), DLResult::Ok);
          ASSERT_EQ(fromWide, single) << where << " step 4";
        }
      }
    }
  }
}

// The value of a threshold array's pixel by its formula: with t' = 256 - t (t itself inverted) and
// term(L) = L M + (L M >> 8), (t' + term(L)) >> 8, a threshold of 0 acting as 1; the cell of (x, y)
// in row y mod height and column (x + (y div height) shift) mod width.
std::uint32_t formula(const Bytes& thresholds, std::uint32_t width, std::uint32_t height, std::uint32_t shift,
                      std::uint32_t bits, bool invert, std::uint8_t level, std::int64_t x, std::int64_t y) {
  const std::int64_t row = floorModulo(y, std::int64_t{height});
  const std::int64_t column = floorModulo(x + floorDivide(y, std::int64_t{height}) * shift, std::int64_t{width});
  const std::uint32_t t = std::max<std::uint8_t>(thresholds[static_cast<std::size_t>(row * width + column)], 1);
  const std::uint32_t scaled = level * ((1u << bits) - 1);
  return ((invert ? t : 256 - t) + ((scaled + (scaled >> 8)) & 0xFFFF)) >> 8;
}

// Rows of every length that matters from every place in a word and every row of the screen, through
// each way of stepping the source, against each pixel worked out alone: the threshold arrays' by
// their formula, the other kinds' one pixel at a time. The words around the row show what was
// written outside it.
TEST(Screens, RowsGiveEachPixelItsOwnValue) {
  pmContext memory;
  DLScreenIds ids;
  struct Array {
    std::uint32_t width, height, shift;
    Bytes thresholds;
  };
  std::vector<Array> arrays = {
      {7, 5, 0, randomBytes(35, 21)},          // zeros included
      {5, 3, 2, randomBytes(15, 22)},          // bricked, narrower than a word
      {1, 1, 0, {128}},                        // one cell
      {24, 3, 5, randomBytes(72, 26)},         // most of a word wide, bricked
      {32, 2, 0, randomBytes(64, 23)},         // a word wide
      {51, 4, 17, randomBytes(204, 24)},       // wider than a word, bricked
      {97, 61, 40, randomBytes(97 * 61, 25)},  // a device screen's size
  };
  std::vector<Kind> kinds;
  kinds.reserve(arrays.size());
  for (const Array& a : arrays)
    kinds.push_back({"threshold " + std::to_string(a.width) + "x" + std::to_string(a.height),
                     DLScreenCreateThreshold(memory, ids, a.width, a.height, a.shift, a.thresholds),
                     {1, 2, 4}});
  for (const Kind& kind : everyKind(memory, ids))
    if (kind.screen->kind() != DLScreen::Kind::Threshold) kinds.push_back(kind);

  struct Stepping {
    const char* name;
    std::int32_t sourceStep;
    DLScreenDda dda;
  };
  const Stepping steppings[] = {
      {"side by side", 1, {}},
      {"every fourth byte", 4, {}},
      {"every third byte", 3, {}},
      {"each twice", 1, {.accumulator = 2, .sourceStep = 2, .destinationStep = 1}},
      {"up by 7/3", 1, {.accumulator = 1, .sourceStep = 7, .destinationStep = 3}},
      {"down by 5/2", 2, {.accumulator = 2, .sourceStep = 2, .destinationStep = 5}},
      {"one level", 1, {.accumulator = 1, .sourceStep = 0, .destinationStep = 1}},
  };
  // Up to the widths of a page at 300 and at 600 dpi, whose rows end inside a block.
  const std::uint32_t lengths[] = {1, 2, 5, 31, 32, 33, 63, 64, 65, 200, 255, 256, 257, 1000, 2550, 3001, 4961};

  std::mt19937 random(31);
  // Random levels with long runs of one level among them, as fills and magnified images give.
  Bytes source;
  while (source.size() < 40000) {
    if (random() % 3 == 0) {
      source.insert(source.end(), random() % 900 + 1, static_cast<std::uint8_t>(random() % 4 == 0 ? 0 : random()));
    } else {
      const Bytes noise = randomBytes(random() % 300 + 1, random());
      source.insert(source.end(), noise.begin(), noise.end());
    }
  }
  std::size_t rows = 0;
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    const Kind& kind = kinds[k];
    ASSERT_NE(kind.screen, nullptr) << kind.name;
    const Array* array = k < arrays.size() ? &arrays[k] : nullptr;
    const std::uint32_t height = kind.screen->height();
    for (const std::uint8_t bits : kind.depths) {
      for (const bool invert : {false, true}) {
        DLScreenRendering* rendering = kind.screen->getRendering(bits, 32, invert);
        ASSERT_NE(rendering, nullptr) << kind.name;
        const std::uint32_t perWord = 32 / bits;
        for (const Stepping& stepping : steppings) {
          for (std::size_t l = 0; l < std::size(lengths); ++l) {
            const std::uint32_t count = lengths[l];
            for (std::int32_t place = 0; place < 32; ++place) {
              // Every row of the screen and of its repeats downwards, taken in turn.
              const auto y =
                  static_cast<std::int32_t>((rows * 7 + l) % (3 * height)) - static_cast<std::int32_t>(height);
              const std::int32_t x = place + 32 * (static_cast<std::int32_t>(random() % 9) - 4);
              const std::size_t start = random() % 4000;
              // The source's level for each pixel, as the DDA moves through it.
              std::vector<std::uint8_t> levels(count);
              std::int64_t accumulator = stepping.dda.accumulator;
              std::size_t at = start;
              for (std::uint32_t i = 0; i < count; ++i) {
                levels[i] = source[at];
                accumulator -= stepping.dda.destinationStep;
                while (accumulator < 1 && stepping.dda.sourceStep > 0) {
                  accumulator += stepping.dda.sourceStep;
                  at += static_cast<std::size_t>(stepping.sourceStep);
                }
              }
              const auto lead = static_cast<std::uint32_t>(floorModulo(x, static_cast<std::int32_t>(perWord)));
              const std::uint32_t words = (lead + count + perWord - 1) / perWord;
              std::vector<std::uint32_t> row(words + 2, 0xA5A5A5A5);
              DLScreenDda dda = stepping.dda;
              ASSERT_EQ(
                  rendering->screenRow(source.data() + start, row.data() + 1, x, y, stepping.sourceStep, dda, count),
                  DLResult::Ok);
              ++rows;
              const auto where = [&] {
                return kind.name + " bits " + std::to_string(bits) + (invert ? " inverted " : " ") + stepping.name +
                       " count " + std::to_string(count) + " at " + std::to_string(x) + "," + std::to_string(y);
              };
              ASSERT_EQ(row.front(), 0xA5A5A5A5u) << where();
              ASSERT_EQ(row.back(), 0xA5A5A5A5u) << where();
              if (&stepping == &steppings[0]) {
                // Levels side by side give the same words by the entry that band rows take.
                std::vector<std::uint32_t> direct(words + 2, 0xA5A5A5A5);
                rendering->screenLevels(source.data() + start, direct.data() + 1, x, y, count);
                ASSERT_EQ(direct, row) << where() << " as levels";
              }
              const std::uint32_t* written = row.data() + 1;
              const std::uint32_t guard[1] = {0xA5A5A5A5};
              for (std::uint32_t p = 0; p < lead; ++p)
                ASSERT_EQ(valueIn(written, bits, p), valueIn(guard, bits, p)) << where() << " before x";
              for (std::uint32_t p = lead + count; p % perWord != 0; ++p)
                ASSERT_EQ(valueIn(written, bits, p), 0u) << where() << " after the last";
              for (std::uint32_t i = 0; i < count; ++i) {
                const std::int64_t px = std::int64_t{x} + i;
                const std::uint32_t expected = array != nullptr
                                                   ? formula(array->thresholds, array->width, array->height,
                                                             array->shift, bits, invert, levels[i], px, y)
                                                   : kind.screen->value(*rendering, levels[i], px, y);
                ASSERT_EQ(valueIn(written, bits, lead + i), expected) << where() << " pixel " << i;
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(rows, 100000u);
}

// Threshold arrays of several shapes, bricked and not, one of a single cell and one compact, from
// seeded thresholds.
std::vector<std::shared_ptr<DLScreen>> thresholdArrays(pmContext& memory, DLScreenIds& ids, std::uint32_t seed) {
  return {
      DLScreenCreateThreshold(memory, ids, 7, 5, 0, randomBytes(35, seed)),  // zeros included
      DLScreenCreateThreshold(memory, ids, 5, 3, 2, randomBytes(15, seed + 1)),
      DLScreenCreateThreshold(memory, ids, 1, 1, 0, Bytes{128}),
      DLScreenCreateThreshold(memory, ids, 32, 2, 0, randomBytes(64, seed + 2)),
      DLScreenCreateThreshold(memory, ids, 51, 4, 17, randomBytes(204, seed + 3)),
      DLScreenCreateThreshold(memory, ids, 97, 61, 40, randomBytes(97 * 61, seed + 4)),
      DLScreenCreateThreshold(memory, ids, 3, 2, 0, randomBytes(6, seed + 5)),  // compact
  };
}

// Each pixel's set of screens, in runs of one set, as the tags of a row give them.
Bytes setRuns(std::uint32_t count, std::uint32_t setCount, std::mt19937& random) {
  const auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
  Bytes sets(count);
  for (std::uint32_t i = 0; i < count;) {
    const std::uint32_t end = std::min(count, i + 1 + (below(4) == 0 ? below(200) : below(40)));
    std::fill(sets.begin() + i, sets.begin() + end, std::uint8_t(below(setCount)));
    i = end;
  }
  return sets;
}

// A row of one bit a pixel screened from pixel x for `count` pixels, against the row before: the
// pixels before x in its word kept, pixel i being expected(i), the rest of the last word clear and
// the words after it untouched.
void expectScreenedRow(const std::vector<std::uint32_t>& row, const std::vector<std::uint32_t>& before, std::int64_t x,
                       std::uint32_t count, const std::function<std::uint32_t(std::uint32_t)>& expected) {
  if (count == 0) {
    ASSERT_EQ(row, before);
    return;
  }
  const auto lead = static_cast<std::uint32_t>(floorModulo<std::int64_t>(x, 32));
  const std::uint32_t words = (lead + count + 31) / 32;
  const auto bit = [](const std::vector<std::uint32_t>& bits, std::uint32_t p) {
    return bits[p / 32] >> (31 - p % 32) & 1;
  };
  for (std::uint32_t p = 0; p < lead; ++p) ASSERT_EQ(bit(row, p), bit(before, p)) << p;
  for (std::uint32_t i = 0; i < count; ++i) ASSERT_EQ(bit(row, lead + i), expected(i)) << "pixel " << i;
  for (std::uint32_t p = lead + count; p < words * 32; ++p) ASSERT_EQ(bit(row, p), 0u) << p;
  for (std::uint32_t w = words; w < row.size(); ++w) ASSERT_EQ(row[w], before[w]) << "word " << w;
}

// Each form of the screening kernels that the processor has, the narrow one first.
std::vector<DLScreenRendering::Vectors> everyForm() {
  std::vector<DLScreenRendering::Vectors> forms{DLScreenRendering::Vectors::Narrow};
  if (CPUHasWideVectors()) forms.push_back(DLScreenRendering::Vectors::Wide);
  if (CPUHasMaskedStores()) forms.push_back(DLScreenRendering::Vectors::Masked);
  return forms;
}

// Screening straight from device pixels gives each pixel the value that its own set's screen gives
// its level there: pixels of one, three and four bytes, each of their components, one to four sets
// of screens taken pixel by pixel in runs, both polarities, from any place in a word and over rows
// of many lengths. The pixels before the first in its word keep their bits, those after the last in
// its word are cleared, and the words after it are not touched. Each form of the kernel that the
// processor has.
TEST(Screens, PixelsScreenedStraightFromDevicePixelsTakeTheirOwnSetsValues) {
  pmContext memory;
  DLScreenIds ids;
  const std::vector<std::shared_ptr<DLScreen>> screens = thresholdArrays(memory, ids, 41);
  std::mt19937 random(47);
  const auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
  using Vectors = DLScreenRendering::Vectors;
  std::vector<std::pair<bool, Vectors>> cases;
  for (const Vectors vectors : everyForm())
    for (const bool invert : {true, false}) cases.emplace_back(invert, vectors);
  for (const auto& [invert, vectors] : cases) {
    std::vector<DLScreenRendering*> renderings;
    renderings.reserve(screens.size());
    for (const auto& screen : screens) {
      ASSERT_NE(screen, nullptr);
      renderings.push_back(screen->getRendering(1, 32, invert));
      ASSERT_NE(renderings.back(), nullptr);
      ASSERT_TRUE(renderings.back()->comparesBytes());
    }
    for (int trial = 0; trial < 400; ++trial) {
      const std::uint32_t step = std::array{1u, 3u, 4u}[below(3)];
      const std::uint32_t component = below(step);
      const std::uint32_t setCount = 1 + below(4);
      std::vector<const DLScreenRendering*> chosen;
      chosen.reserve(setCount);
      for (std::uint32_t s = 0; s < setCount; ++s)
        chosen.push_back(renderings[below(std::uint32_t(renderings.size()))]);
      // Lengths about the blocks' and words' sizes, and longer.
      const std::uint32_t count =
          trial % 3 == 0 ? std::array{0u, 1u, 31u, 32u, 33u, 63u, 64u, 65u, 96u, 2550u, 4961u}[below(11)] : below(700);
      const std::int64_t x = std::int64_t{below(300)} - 150;
      const std::int64_t y = std::int64_t{below(400)} - 200;
      SCOPED_TRACE(::testing::Message() << "form " << static_cast<int>(vectors) << " invert " << invert << " step "
                                        << step << " component " << component << " sets " << setCount << " count "
                                        << count << " x " << x << " y " << y);
      Bytes pixels = randomBytes(std::size_t{count} * step, 100 + trial);
      // Runs of one level too, as flat fills give.
      for (std::uint32_t i = below(count + 1); i < count && i % 97 != 0; ++i)
        pixels[std::size_t{i} * step + component] = pixels[component];
      const Bytes sets = setRuns(count, setCount, random);
      const bool bySet = setCount > 1 || trial % 2 == 0;
      std::vector<std::uint32_t> destination((floorModulo<std::int64_t>(x, 32) + count + 31) / 32 + 2);
      for (std::uint32_t& word : destination) word = static_cast<std::uint32_t>(random());
      const std::vector<std::uint32_t> before = destination;
      DLScreenRendering::screenPixelBits(chosen, bySet ? sets.data() : nullptr, pixels.data(), step, component,
                                         destination.data(), x, y, count, vectors);
      ASSERT_NO_FATAL_FAILURE(expectScreenedRow(destination, before, x, count, [&](std::uint32_t i) {
        const DLScreenRendering& rendering = *chosen[bySet ? sets[i] : 0];
        const std::uint8_t level = pixels[std::size_t{i} * step + component];
        return screens[std::size_t(std::find(renderings.begin(), renderings.end(), &rendering) - renderings.begin())]
            ->value(rendering, level, x + i, y);
      }));
    }
  }
}

// The one-bit renderings of threshold arrays, each comparing bytes, and the screen of each.
struct OneBitRenderings {
  std::vector<std::shared_ptr<DLScreen>> screens;
  std::vector<DLScreenRendering*> renderings;

  OneBitRenderings(std::vector<std::shared_ptr<DLScreen>> arrays, bool invert) : screens(std::move(arrays)) {
    for (const auto& screen : screens)
      renderings.push_back(screen != nullptr ? screen->getRendering(1, 32, invert) : nullptr);
  }
  bool complete() const {
    return std::ranges::all_of(renderings,
                               [](const DLScreenRendering* r) { return r != nullptr && r->comparesBytes(); });
  }
  const DLScreen& screenOf(const DLScreenRendering* rendering) const {
    return *screens[std::size_t(std::ranges::find(renderings, rendering) - renderings.begin())];
  }
  // Renderings for each of `setCount` sets and each component, picked at random.
  std::vector<std::array<const DLScreenRendering*, 4>> pick(std::uint32_t setCount, std::mt19937& random) const {
    std::vector<std::array<const DLScreenRendering*, 4>> chosen(setCount);
    for (auto& set : chosen)
      for (auto& rendering : set) rendering = renderings[random() % renderings.size()];
    return chosen;
  }
};

// Screens the four components of `count` four-byte pixels from x at once, by the sets of `chosen`
// (pixel by pixel from `sets` where given), into rows of random words, and checks each row as
// expectScreenedRow does against each pixel's own screen for its component.
void expectFourScreened(const OneBitRenderings& screens,
                        const std::vector<std::array<const DLScreenRendering*, 4>>& chosen, const Bytes* sets,
                        const Bytes& pixels, std::int64_t x, std::int64_t y, std::uint32_t count,
                        DLScreenRendering::Vectors vectors, std::mt19937& random) {
  const auto words = static_cast<std::size_t>((floorModulo<std::int64_t>(x, 32) + count + 31) / 32);
  std::array<std::vector<std::uint32_t>, 4> rows;
  std::array<std::uint32_t*, 4> destinations{};
  for (std::size_t c = 0; c < 4; ++c) {
    rows[c].resize(words + 2);
    for (std::uint32_t& word : rows[c]) word = static_cast<std::uint32_t>(random());
    destinations[c] = rows[c].data();
  }
  const auto before = rows;
  DLScreenRendering::screenFourPixelBits(chosen, sets != nullptr ? sets->data() : nullptr, pixels.data(), destinations,
                                         x, y, count, vectors);
  for (std::size_t c = 0; c < 4; ++c) {
    SCOPED_TRACE(::testing::Message() << "component " << c);
    ASSERT_NO_FATAL_FAILURE(expectScreenedRow(rows[c], before[c], x, count, [&](std::uint32_t i) {
      const DLScreenRendering* rendering = chosen[sets != nullptr ? (*sets)[i] : 0][c];
      return screens.screenOf(rendering).value(*rendering, pixels[std::size_t{i} * 4 + c], x + i, y);
    }));
  }
  if (sets != nullptr) return;
  // The same levels as four rows side by side, one a component, give the same words.
  std::array<Bytes, 4> levels;
  std::array<const std::uint8_t*, 4> from{};
  std::array<std::vector<std::uint32_t>, 4> planar = before;
  for (std::size_t c = 0; c < 4; ++c) {
    for (std::uint32_t i = 0; i < count; ++i) levels[c].push_back(pixels[std::size_t{i} * 4 + c]);
    from[c] = levels[c].data();
    destinations[c] = planar[c].data();
  }
  DLScreenRendering::screenFourLevelBits(chosen[0], from, destinations, x, y, count, vectors);
  EXPECT_EQ(planar, rows);
}

// The four components of four-byte pixels screened at once, each into its own row by its own
// screens, give each pixel of each component the value that its set's screen for that component
// gives its level there, with the same rules for the bits before, after and past the row as one
// component at a time. Rows up to a page's width at 600 dpi, levels of 0 and 255 among the others,
// both polarities, each form.
TEST(Screens, FourComponentsScreenedAtOnceTakeTheirOwnScreensValues) {
  pmContext memory;
  DLScreenIds ids;
  std::mt19937 random(57);
  const auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
  for (const DLScreenRendering::Vectors vectors : everyForm()) {
    for (const bool invert : {true, false}) {
      const OneBitRenderings screens(thresholdArrays(memory, ids, 51), invert);
      ASSERT_TRUE(screens.complete());
      for (int trial = 0; trial < 300; ++trial) {
        const std::uint32_t setCount = 1 + below(4);
        const std::vector<std::array<const DLScreenRendering*, 4>> chosen = screens.pick(setCount, random);
        const std::uint32_t count = trial % 3 == 0   ? std::array{0u, 1u, 31u, 32u, 33u, 63u, 64u, 65u, 96u}[below(9)]
                                    : trial % 3 == 1 ? below(700)
                                                     : std::array{2550u, 4961u, 2001u + 2 * below(1500)}[below(3)];
        const std::int64_t x = std::int64_t{below(300)} - 150;
        const std::int64_t y = std::int64_t{below(400)} - 200;
        SCOPED_TRACE(::testing::Message() << "form " << static_cast<int>(vectors) << " invert " << invert << " sets "
                                          << setCount << " count " << count << " x " << x << " y " << y);
        Bytes pixels = randomBytes(std::size_t{count} * 4, 300 + trial);
        for (std::uint8_t& level : pixels)
          if (below(8) == 0) level = std::array<std::uint8_t, 4>{0, 1, 254, 255}[below(4)];
        // Runs of one colour too, as flat fills give.
        for (std::uint32_t i = below(count + 1); i < count && i % 89 != 0; ++i)
          std::copy_n(pixels.begin(), 4, pixels.begin() + std::ptrdiff_t{i} * 4);
        const Bytes sets = setRuns(count, setCount, random);
        const bool bySet = setCount > 1 || trial % 2 == 0;
        ASSERT_NO_FATAL_FAILURE(
            expectFourScreened(screens, chosen, bySet ? &sets : nullptr, pixels, x, y, count, vectors, random));
      }
    }
  }
}

// Blocks of 32 pixels with no ink in any component, which the four components' kernel tells from
// their bytes alone, give the values that each pixel's screens give level 0 there, and the blocks
// around them theirs: stretches of no ink that cover whole blocks, that fall just short of one at
// either end, a block whose first pixel alone has no ink and one whose first pixel alone has
// some, and a last block shorter than 32, from several places in a word, by one to four sets.
TEST(Screens, FourComponentsOfBlocksWithoutInkTakeTheirScreensValues) {
  pmContext memory;
  DLScreenIds ids;
  std::mt19937 random(67);
  const auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
  struct Stretch {
    std::uint32_t start, end;  // pixels without ink
    std::uint32_t count;       // of the row
  };
  const std::array<Stretch, 10> stretches{{
      {0, 32, 32},     // one whole block
      {0, 96, 96},     // whole blocks only
      {32, 64, 100},   // one block inside the row, a short block after it
      {31, 65, 130},   // a block and a pixel beyond it at either end
      {33, 63, 130},   // short of a whole block at both ends
      {32, 63, 96},    // a block whose last pixel has ink
      {33, 64, 96},    // a block whose first pixel has ink
      {64, 100, 100},  // the last, short block
      {5, 690, 700},   // a long stretch, in the middle of a row
      {0, 0, 64},      // none at all
  }};
  for (const DLScreenRendering::Vectors vectors : everyForm()) {
    for (const bool invert : {true, false}) {
      const OneBitRenderings screens(thresholdArrays(memory, ids, 61), invert);
      ASSERT_TRUE(screens.complete());
      for (const Stretch& stretch : stretches) {
        for (const std::int64_t x : {std::int64_t{0}, std::int64_t{3}, std::int64_t{31}, std::int64_t{-9}}) {
          const std::uint32_t setCount = 1 + below(4);
          const std::int64_t y = std::int64_t{below(200)} - 100;
          SCOPED_TRACE(::testing::Message()
                       << "form " << static_cast<int>(vectors) << " invert " << invert << " stretch " << stretch.start
                       << "-" << stretch.end << " of " << stretch.count << " x " << x << " sets " << setCount);
          // Ink in every component outside the stretch, so that no block beside it is blank.
          Bytes pixels = randomBytes(std::size_t{stretch.count} * 4, 400 + below(1000), 1, 255);
          std::fill(pixels.begin() + std::ptrdiff_t{stretch.start} * 4,
                    pixels.begin() + std::ptrdiff_t{stretch.end} * 4, std::uint8_t{0});
          const Bytes sets = setRuns(stretch.count, setCount, random);
          ASSERT_NO_FATAL_FAILURE(expectFourScreened(screens, screens.pick(setCount, random),
                                                     setCount > 1 ? &sets : nullptr, pixels, x, y, stretch.count,
                                                     vectors, random));
        }
      }
    }
  }
}

// Rows screened one below the other with their start kept from row to row give the words of
// rows screened each on its own: down through every row of each screen's cells and across the
// rows where they start again (bricked screens move their columns there), and after each kind of
// break that must work the start out afresh: another x, a row not just below, another set of
// renderings, and sets taken pixel by pixel or not. Each form.
TEST(Screens, FourComponentsScreenedRowAfterRowKeepTheirStarts) {
  pmContext memory;
  DLScreenIds ids;
  std::mt19937 random(71);
  const auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
  const OneBitRenderings screens(thresholdArrays(memory, ids, 73), true);
  ASSERT_TRUE(screens.complete());
  const std::vector<std::array<const DLScreenRendering*, 4>> chosen = screens.pick(4, random);
  const std::vector<std::array<const DLScreenRendering*, 4>> others = screens.pick(4, random);
  for (const DLScreenRendering::Vectors vectors : everyForm()) {
    DLScreenRendering::FourRows kept;
    std::int64_t x = 5;
    std::int64_t y = -130;
    bool otherSets = false;
    std::uint32_t setCount = 3;
    for (int row = 0; row < 600; ++row, ++y) {
      // A break now and then, else the row below.
      const std::uint32_t kind = row % 37 == 36 ? 1 + below(4) : 0;
      if (kind == 1) x += std::int64_t{below(80)} - 40;
      if (kind == 2) y += std::int64_t{below(9)} - 4;
      if (kind == 3) otherSets = !otherSets;
      if (kind == 4) setCount = 1 + below(4);
      const auto& renderings = otherSets ? others : chosen;
      const std::uint32_t count = 40 + below(200);
      SCOPED_TRACE(::testing::Message() << "form " << static_cast<int>(vectors) << " row " << row << " x " << x << " y "
                                        << y << " sets " << setCount);
      Bytes pixels = randomBytes(std::size_t{count} * 4, 500 + row);
      for (std::uint32_t i = below(count); i < count && i % 71 != 0; ++i)
        std::fill_n(pixels.begin() + std::ptrdiff_t{i} * 4, 4, std::uint8_t{0});
      const Bytes sets = setRuns(count, setCount, random);
      const auto words = static_cast<std::size_t>((floorModulo<std::int64_t>(x, 32) + count + 31) / 32) + 1;
      std::array<std::vector<std::uint32_t>, 4> alone, after;
      std::array<std::uint32_t*, 4> toAlone{}, toAfter{};
      for (std::size_t c = 0; c < 4; ++c) {
        alone[c].assign(words, static_cast<std::uint32_t>(random()));
        after[c] = alone[c];
        toAlone[c] = alone[c].data();
        toAfter[c] = after[c].data();
      }
      const std::span<const std::array<const DLScreenRendering*, 4>> span = std::span(renderings).first(setCount);
      const std::uint8_t* bySet = setCount > 1 ? sets.data() : nullptr;
      DLScreenRendering::screenFourPixelBits(span, bySet, pixels.data(), toAlone, x, y, count, vectors);
      DLScreenRendering::screenFourPixelBits(span, bySet, pixels.data(), toAfter, x, y, count, vectors, &kept);
      ASSERT_EQ(after, alone);
    }
  }
}

// Every form of the four components' kernel, and every form of the one component's kernel for
// each component alone, writes the same words as the four components' narrow one, those before
// and after the row included: screens narrower than a block of 32, between one and two
// blocks wide and wider, with and without thresholds of 0, pixels of random levels with stretches
// of no ink and of one colour, one to four sets taken pixel by pixel or not, and rows of levels
// side by side, from every place in a word and of every count about the blocks of 32 and 64.
TEST(Screens, FourComponentsKernelsAgreeToTheBit) {
  pmContext memory;
  DLScreenIds ids;
  std::mt19937 random(79);
  const auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
  std::vector<std::shared_ptr<DLScreen>> arrays;
  for (const std::uint32_t width : {1u, 5u, 31u, 32u, 33u, 63u, 64u, 65u, 97u, 130u}) {
    const std::uint32_t height = 1 + below(9);
    const int lowest = below(2) == 0 ? 0 : 1;
    arrays.push_back(DLScreenCreateThreshold(memory, ids, width, height, below(width),
                                             randomBytes(std::size_t{width} * height, 600 + width, lowest, 255)));
  }
  const std::vector<DLScreenRendering::Vectors> forms = everyForm();
  for (const bool invert : {true, false}) {
    const OneBitRenderings screens(arrays, invert);
    ASSERT_TRUE(screens.complete());
    for (int trial = 0; trial < 600; ++trial) {
      const std::uint32_t setCount = 1 + below(4);
      const std::vector<std::array<const DLScreenRendering*, 4>> chosen = screens.pick(setCount, random);
      const std::uint32_t count =
          trial % 2 == 0 ? std::array{1u, 31u, 32u, 33u, 63u, 64u, 65u, 127u, 128u, 129u}[below(10)] : below(400);
      const std::int64_t x = std::int64_t{below(300)} - 150;
      const std::int64_t y = std::int64_t{below(400)} - 200;
      const bool planar = trial % 3 == 0;
      const bool bySet = !planar && (setCount > 1 || trial % 2 == 0);
      SCOPED_TRACE(::testing::Message() << "invert " << invert << " sets " << setCount << " by set " << bySet
                                        << " planar " << planar << " count " << count << " x " << x << " y " << y);
      Bytes pixels = randomBytes(std::size_t{count} * 4, 700 + trial);
      // A stretch of no ink, or of the first pixel's colour.
      const std::array<std::uint8_t, 4> colour = below(2) == 0 || count == 0
                                                     ? std::array<std::uint8_t, 4>{}
                                                     : std::array{pixels[0], pixels[1], pixels[2], pixels[3]};
      for (std::uint32_t i = below(count + 1), end = i + below(200); i < std::min(end, count); ++i)
        std::copy(colour.begin(), colour.end(), pixels.begin() + std::ptrdiff_t{i} * 4);
      const Bytes sets = setRuns(count, setCount, random);
      std::array<Bytes, 4> levels;
      std::array<const std::uint8_t*, 4> from{};
      for (std::size_t c = 0; c < 4; ++c) {
        for (std::uint32_t i = 0; i < count; ++i) levels[c].push_back(pixels[std::size_t{i} * 4 + c]);
        from[c] = levels[c].data();
      }
      const auto words = static_cast<std::size_t>((floorModulo<std::int64_t>(x, 32) + count + 31) / 32) + 2;
      std::array<std::vector<std::uint32_t>, 4> before;
      for (auto& row : before) {
        row.resize(words);
        for (std::uint32_t& word : row) word = static_cast<std::uint32_t>(random());
      }
      const auto screened = [&](DLScreenRendering::Vectors vectors) {
        std::array<std::vector<std::uint32_t>, 4> rows = before;
        std::array<std::uint32_t*, 4> destinations{};
        for (std::size_t c = 0; c < 4; ++c) destinations[c] = rows[c].data();
        if (planar)
          DLScreenRendering::screenFourLevelBits(chosen[0], from, destinations, x, y, count, vectors);
        else
          DLScreenRendering::screenFourPixelBits(chosen, bySet ? sets.data() : nullptr, pixels.data(), destinations, x,
                                                 y, count, vectors);
        return rows;
      };
      const auto narrow = screened(forms.front());
      for (const DLScreenRendering::Vectors vectors : forms)
        ASSERT_EQ(screened(vectors), narrow) << "form " << static_cast<int>(vectors);
      // Each component screened alone by every form of the one component's kernel, from the
      // four-byte pixels or from its own row of levels, gives the same words.
      for (std::size_t c = 0; c < 4; ++c) {
        std::array<const DLScreenRendering*, 4> ofComponent{};
        for (std::uint32_t s = 0; s < setCount; ++s) ofComponent[s] = chosen[s][c];
        for (const DLScreenRendering::Vectors vectors : forms) {
          std::vector<std::uint32_t> row = before[c];
          if (planar)
            DLScreenRendering::screenPixelBits({ofComponent.data(), 1}, nullptr, from[c], 1, 0, row.data(), x, y, count,
                                               vectors);
          else
            DLScreenRendering::screenPixelBits({ofComponent.data(), setCount}, bySet ? sets.data() : nullptr,
                                               pixels.data(), 4, static_cast<std::uint32_t>(c), row.data(), x, y, count,
                                               vectors);
          ASSERT_EQ(row, narrow[c]) << "one component " << c << " form " << static_cast<int>(vectors);
        }
      }
    }
  }
}

TEST(Screens, ThresholdArraysCompareLevelsWithThresholds) {
  pmContext memory;
  DLScreenIds ids;
  const Bytes one = {200};
  auto screen = DLScreenCreateThreshold(memory, ids, 1, 1, 0, one);
  DLScreenRendering* inverted = screen->getRendering(1, 32, true);
  DLScreenRendering* plain = screen->getRendering(1, 32, false);
  EXPECT_EQ(fromTile(*inverted, 55, 0, 0), 0u);
  EXPECT_EQ(fromTile(*inverted, 56, 0, 0), 1u);
  EXPECT_EQ(fromTile(*plain, 199, 0, 0), 0u);
  EXPECT_EQ(fromTile(*plain, 200, 0, 0), 1u);

  // A threshold of 0 acts as 1, and the caller's array is left as it was.
  const Bytes zero = {0, 128};
  auto patched = DLScreenCreateThreshold(memory, ids, 2, 1, 0, zero);
  EXPECT_EQ(zero[0], 0);
  DLScreenRendering* set = patched->getRendering(1, 32, true);
  EXPECT_EQ(fromTile(*set, 254, 0, 0), 0u);
  EXPECT_EQ(fromTile(*set, 255, 0, 0), 1u);
  EXPECT_EQ(fromTile(*patched->getRendering(1, 32, false), 0, 0, 0), 0u);

  // 2 bits at level 255: term 767 = 2 × 256 + 255, which reaches every threshold.
  const Bytes spread = randomBytes(16, 2, 1, 255);
  auto two = DLScreenCreateThreshold(memory, ids, 4, 4, 0, spread);
  DLScreenRendering* rendering = two->getRendering(2, 32, true);
  for (std::int64_t x = 0; x < 4; ++x) EXPECT_EQ(fromTile(*rendering, 255, x, 1), 3u);
}

TEST(Screens, MultiThresholdsCountTheThresholdsReached) {
  pmContext memory;
  DLScreenIds ids;
  const Bytes cell = {64, 128, 192};
  auto screen = DLScreenCreateMultiThreshold(memory, ids, 0, cell, 1, 1, 3);
  EXPECT_EQ(fromTile(*screen->getRendering(2, 32, false), 100, 0, 0), 1u);
  EXPECT_EQ(fromTile(*screen->getRendering(2, 32, false), 200, 0, 0), 3u);
  EXPECT_EQ(fromTile(*screen->getRendering(2, 32, true), 100, 0, 0), 1u);  // two thresholds <= 155
}

// A multi-level screen's value by its rule: with d the distance between threshold t and level L
// and table[d] capped at m, plain gives 0 at level 0, m where t < L and m - table[t - L] else;
// inverted gives m at level 255, table[t + L - 255] where t + L >= 255 and 0 else.
std::uint32_t multiLevel(const std::array<std::uint8_t, 256>& table, std::uint32_t m, bool invert, std::uint32_t t,
                         std::uint32_t level) {
  const auto capped = [&](std::uint32_t d) { return std::min<std::uint32_t>(table[d], m); };
  if (invert) return level == 255 ? m : t + level >= 255 ? capped(t + level - 255) : 0;
  return level == 0 ? 0 : t < level ? m : m - capped(t - level);
}

// Multi-level screens give every pair of threshold and level its value by the rule, through both
// level tables and one of random steps, at 2 and 4 bits and both polarities: a screen whose cells
// hold every threshold, rows of levels that meet every threshold with every level, from a column
// inside the row of cells so that they wrap, and rows of a page's width.
TEST(Screens, MultiLevelScreensGiveEachThresholdAndLevelItsValue) {
  pmContext memory;
  DLScreenIds ids;
  std::array<std::uint8_t, 256> random{};
  std::mt19937 seeded(53);
  for (auto& step : random) step = static_cast<std::uint8_t>(seeded() % 18);
  Bytes cells(256);
  std::iota(cells.begin(), cells.end(), std::uint8_t{0});
  std::shuffle(cells.begin(), cells.end(), seeded);
  for (const auto* table : {&DLScreenLevelTable2(), &DLScreenLevelTable4(), &std::as_const(random)}) {
    for (const std::uint32_t bits : {2u, 4u}) {
      const auto screen = DLScreenCreateMultiLevel(memory, ids, 0, *table, cells, 256, 1, bits);
      ASSERT_NE(screen, nullptr);
      for (const bool invert : {false, true}) {
        const DLScreenRendering* rendering = screen->getRendering(static_cast<std::uint8_t>(bits), 32, invert);
        ASSERT_NE(rendering, nullptr);
        for (const std::uint32_t count : {256u, 2550u, 4961u}) {
          for (std::uint32_t level = 0; level < 256; level += count == 256 ? 1 : 51) {
            // Pixel i at column x + i and level + 2i: over the 256 rows, every pair once a row of 256.
            Bytes levels(count);
            for (std::uint32_t i = 0; i < count; ++i) levels[i] = static_cast<std::uint8_t>(level + 2 * i);
            Bytes values(count + 1, 0xA5);
            const std::int64_t x = 37 + level;
            screen->values(*rendering, levels, x, 0, values.data());
            for (std::uint32_t i = 0; i < count; ++i) {
              const std::uint8_t t = cells[static_cast<std::size_t>((x + i) % 256)];
              ASSERT_EQ(values[i], multiLevel(*table, (1u << bits) - 1, invert, t, levels[i]))
                  << "bits " << bits << (invert ? " inverted" : "") << " threshold " << int(t) << " level "
                  << int(levels[i]);
            }
            ASSERT_EQ(values[count], 0xA5);
          }
        }
      }
    }
  }
}

// A multi-level screen loaded with memory for its thresholds but not for their repeated rows gives
// every pixel the value that its threshold and level give, as one with the repeats does.
TEST(Screens, MultiLevelScreensWithoutMemoryForRepeatedRowsGiveTheSameValues) {
  constexpr std::uint32_t kWidth = 200, kHeight = 64;
  const Bytes thresholds = randomBytes(kWidth * kHeight, 61);
  pmContext memory;
  DLScreenIds ids;
  pmContext tight;
  for (const std::uint32_t bits : {2u, 4u}) {
    const auto& table = bits == 2 ? DLScreenLevelTable2() : DLScreenLevelTable4();
    const auto full = DLScreenCreateMultiLevel(memory, ids, 3, table, thresholds, kWidth, kHeight, bits);
    // Room for the screen and its thresholds, and not for twice as many bytes again.
    tight.setCap(tight.bytesInUse() + kWidth * kHeight + kWidth * kHeight / 2);
    const auto bare = DLScreenCreateMultiLevel(tight, ids, 3, table, thresholds, kWidth, kHeight, bits);
    tight.setCap(pmContext::kNoCap);
    ASSERT_NE(full, nullptr);
    ASSERT_NE(bare, nullptr);
    for (const bool invert : {false, true}) {
      const DLScreenRendering* fullRendering = full->getRendering(static_cast<std::uint8_t>(bits), 32, invert);
      const DLScreenRendering* bareRendering = bare->getRendering(static_cast<std::uint8_t>(bits), 32, invert);
      ASSERT_NE(fullRendering, nullptr);
      ASSERT_NE(bareRendering, nullptr);
      for (const std::uint32_t count : {1u, 7u, 199u, 200u, 201u, 256u, 457u}) {
        const Bytes levels = randomBytes(count, count + bits);
        for (const std::int64_t x : {-201, -3, 0, 5, 199, 1000}) {
          const std::int64_t y = x / 3;
          Bytes fromFull(count + 1, 0xA5), fromBare(count + 1, 0xA5);
          full->values(*fullRendering, levels, x, y, fromFull.data());
          bare->values(*bareRendering, levels, x, y, fromBare.data());
          ASSERT_EQ(fromFull, fromBare) << "bits " << bits << " count " << count << " at " << x << "," << y;
          const std::int64_t row = floorModulo<std::int64_t>(y, kHeight);
          for (std::uint32_t i = 0; i < count; ++i) {
            const std::int64_t column =
                floorModulo<std::int64_t>(x + i + floorDivide<std::int64_t>(y, kHeight) * 3, kWidth);
            const std::uint8_t t = thresholds[static_cast<std::size_t>(row * kWidth + column)];
            ASSERT_EQ(fromBare[i], multiLevel(table, (1u << bits) - 1, invert, t, levels[i])) << "pixel " << i;
          }
        }
      }
    }
  }
}

TEST(Screens, SmallThresholdArraysGetCompactRenderings) {
  pmContext memory;
  DLScreenIds ids;
  Bytes sixteen(256);
  std::iota(sixteen.begin(), sixteen.end(), 0);
  EXPECT_FALSE(DLScreenCreateThreshold(memory, ids, 16, 16, 0, sixteen)->getRendering(1, 32, true)->compact());

  Bytes hundred(225);
  for (std::size_t i = 0; i < hundred.size(); ++i) hundred[i] = static_cast<std::uint8_t>(1 + i % 100);
  auto hundredScreen = DLScreenCreateThreshold(memory, ids, 15, 15, 0, hundred);
  DLScreenRendering* compact = hundredScreen->getRendering(1, 32, false);
  EXPECT_TRUE(compact->compact());
  EXPECT_EQ(compact->tileCount(), 99u);

  Bytes ramp(16);
  std::iota(ramp.begin(), ramp.end(), 1);
  auto screen = DLScreenCreateThreshold(memory, ids, 4, 4, 0, ramp);
  DLScreenRendering* set = screen->getRendering(1, 32, true);
  EXPECT_EQ(set->minThreshold(), 240);
  EXPECT_EQ(set->maxThreshold(), 255);
  EXPECT_EQ(set->tileCount(), 15u);
  const Bytes low(3, 239), high(3, 255), middle = {240, 254, 241};
  EXPECT_EQ(set->classifyRun(low), 0u);
  EXPECT_EQ(set->classifyRun(high), 1u);
  EXPECT_EQ(set->classifyRun(middle), DLScreenRendering::kNeedsScreening);
  const Bytes both = {0, 255};
  EXPECT_EQ(set->classifyRun(both), DLScreenRendering::kMixedSolid);
  EXPECT_EQ(set->tileIndex(240), 0);
  EXPECT_EQ(set->tileIndex(254), 14);

  DLScreenRendering* clear = screen->getRendering(1, 32, false);
  EXPECT_NE(clear, set);
  EXPECT_EQ(clear->minThreshold(), 1);
  EXPECT_EQ(clear->maxThreshold(), 16);
  EXPECT_EQ(screen->getRendering(1, 32, true), set);
  const Bytes zeros(3, 0);
  for (const Kind& kind : everyKind(memory, ids))
    EXPECT_EQ(kind.screen->getRendering(kind.depths[0], 32, true)->classifyRun(zeros), 0u) << kind.name;
}

TEST(Screens, CompareByKindGeometryAndThresholds) {
  pmContext memory;
  DLScreenIds ids;
  const Bytes data = randomBytes(12, 8);
  auto first = DLScreenCreateThreshold(memory, ids, 4, 3, 0, data);
  auto second = DLScreenCreateThreshold(memory, ids, 4, 3, 0, data);
  auto shifted = DLScreenCreateThreshold(memory, ids, 4, 3, 1, data);
  auto other = DLScreenCreateMultiLevel(memory, ids, 0, DLScreenLevelTable2(), data, 4, 3, 2);
  EXPECT_TRUE(first->equals(*second));
  EXPECT_FALSE(first->equals(*shifted));
  EXPECT_FALSE(first->equals(*other));
  EXPECT_NE(first->id(), second->id());
  EXPECT_EQ(DLScreenCreateThreshold(memory, ids, 4, 4, 0, data), nullptr);  // too few thresholds

  // The other kinds: equal when made from the same data, different in any part of it.
  Bytes cells = randomBytes(36, 9);
  for (std::size_t c = 0; c < cells.size(); c += 3) std::sort(cells.begin() + c, cells.begin() + c + 3);
  Bytes changed = cells;
  changed[4] ^= 1;
  const auto multi = [&](std::uint32_t shift, const Bytes& bytes, std::uint32_t width, std::uint8_t n) {
    return DLScreenCreateMultiThreshold(memory, ids, shift, bytes, width, std::uint32_t(12 / width), n);
  };
  const auto level = [&](std::uint32_t shift, const Bytes& bytes, std::uint32_t bits) {
    return DLScreenCreateMultiLevel(memory, ids, shift, bits == 2 ? DLScreenLevelTable2() : DLScreenLevelTable4(),
                                    bytes, 4, 3, bits);
  };
  const auto thresholds = Bytes(cells.begin(), cells.begin() + 12);
  Bytes otherThresholds = thresholds;
  otherThresholds[11] ^= 1;
  // The same cells and depth through another level table screen differently.
  std::array<std::uint8_t, 256> otherLevels = DLScreenLevelTable2();
  otherLevels[7] ^= 1;
  const auto otherTable = DLScreenCreateMultiLevel(memory, ids, 0, otherLevels, thresholds, 4, 3, 2);
  const std::shared_ptr<DLScreen> kinds[][2] = {
      {multi(0, cells, 4, 3), multi(0, cells, 4, 3)},
      {level(0, thresholds, 2), level(0, thresholds, 2)},
  };
  const std::shared_ptr<DLScreen> others[][5] = {
      {multi(1, cells, 4, 3), multi(0, changed, 4, 3), multi(0, cells, 6, 3), first, otherTable},
      {level(1, thresholds, 2), level(0, otherThresholds, 2), level(0, thresholds, 4), multi(0, cells, 4, 3),
       otherTable},
  };
  for (std::size_t k = 0; k < 2; ++k) {
    ASSERT_NE(kinds[k][0], nullptr);
    EXPECT_TRUE(kinds[k][0]->equals(*kinds[k][1])) << k;
    for (const auto& different : others[k]) {
      ASSERT_NE(different, nullptr);
      EXPECT_FALSE(kinds[k][0]->equals(*different)) << k;
    }
  }
}

}  // namespace
}  // namespace xpsrender
