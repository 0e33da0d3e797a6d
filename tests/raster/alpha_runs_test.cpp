#include "raster/alpha_runs.h"

#include <gtest/gtest.h>

#include "base/cpu.h"

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace xpsrender {
namespace {

std::size_t plainRunEnd(const std::vector<std::uint8_t>& row, std::size_t start, bool partial) {
  std::size_t x = start;
  while (x < row.size() && (row[x] != 0 && row[x] != 255) == partial) ++x;
  return x;
}

// The runs of partial samples of rows of real widths, and of every width about the 64 samples of
// a block, as a sample at a time finds them; and a failure stops the walk.
TEST(AlphaRuns, PartialRunsAreThoseOfSampleBySample) {
  std::mt19937 random(12);
  std::vector<std::size_t> widths{2550, 4961, 9921};
  for (std::size_t width = 0; width <= 200; ++width) widths.push_back(width);
  for (const std::size_t width : widths) {
    for (int trial = 0; trial < (width > 200 ? 20 : 3); ++trial) {
      std::vector<std::uint8_t> row(width);
      for (std::size_t x = 0; x < row.size();) {
        const std::size_t length = random() % 3 == 0 ? random() % 300 + 1 : random() % 6 + 1;
        const bool partial = random() % 2 == 0;
        for (std::size_t i = 0; i < length && x < row.size(); ++i, ++x)
          row[x] =
              partial ? static_cast<std::uint8_t>(random() % 254 + 1) : static_cast<std::uint8_t>(random() % 2 * 255);
      }
      std::vector<std::pair<std::size_t, std::size_t>> expected, found;
      for (std::size_t x = plainRunEnd(row, 0, false); x < row.size(); x = plainRunEnd(row, x, false)) {
        const std::size_t end = plainRunEnd(row, x, true);
        expected.emplace_back(x, end);
        x = end;
      }
      ASSERT_EQ(DLForPartialAlphaRuns(row.data(), row.size(),
                                      [&](std::size_t start, std::size_t end) {
                                        found.emplace_back(start, end);
                                        return DLResult::Ok;
                                      }),
                DLResult::Ok);
      ASSERT_EQ(found, expected) << "width " << width << " trial " << trial;
      if (expected.size() < 2) continue;
      std::size_t taken = 0;
      EXPECT_EQ(DLForPartialAlphaRuns(
                    row.data(), row.size(),
                    [&](std::size_t, std::size_t) { return ++taken == 2 ? DLResult::OutOfMemory : DLResult::Ok; }),
                DLResult::OutOfMemory);
      EXPECT_EQ(taken, 2u);
    }
  }
}

// Rows of clear and opaque samples, all of one or mixed, that whole blocks and pairs of blocks are
// passed over in, broken by one partial sample or a short run of them (1 and 254 the nearest to
// clear and opaque) on either side of every block's and pair's edge: the runs are those of sample
// by sample.
TEST(AlphaRuns, ClearAndOpaqueStretchesArePassedOverToTheirFirstPartialSample) {
  const auto runsOf = [](const std::vector<std::uint8_t>& row) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t x = plainRunEnd(row, 0, false); x < row.size(); x = plainRunEnd(row, x, false)) {
      runs.emplace_back(x, plainRunEnd(row, x, true));
      x = runs.back().second;
    }
    return runs;
  };
  using Skip = std::size_t (*)(const std::uint8_t*, std::size_t, std::size_t);
  std::mt19937 random(31);
  for (const std::size_t width : {64u, 127u, 128u, 129u, 192u, 256u, 257u, 700u, 2550u}) {
    std::vector<std::size_t> places{0, 1, 63, 64, 65, 127, 128, 129, 191, 192, 193, 255, 256, 257, 319, 320, 383, 384};
    places.push_back(width - 1);
    for (const int fill : {0, 1, 2})
      for (const std::size_t place : places)
        for (const std::size_t length : {1u, 2u, 70u})
          for (const std::uint8_t value : {1, 254, 128}) {
            if (place >= width) continue;
            std::vector<std::uint8_t> row(width);
            for (std::uint8_t& sample : row)
              sample =
                  fill == 2 ? static_cast<std::uint8_t>(random() % 2 * 255) : static_cast<std::uint8_t>(fill * 255);
            for (std::size_t x = place; x < place + length && x < width; ++x) row[x] = value;
            std::vector<std::pair<std::size_t, std::size_t>> found;
            ASSERT_EQ(DLForPartialAlphaRuns(row.data(), row.size(),
                                            [&](std::size_t start, std::size_t end) {
                                              found.emplace_back(start, end);
                                              return DLResult::Ok;
                                            }),
                      DLResult::Ok);
            ASSERT_EQ(found, runsOf(row)) << "width " << width << " fill " << fill << " at " << place << " length "
                                          << length << " value " << int(value);
            // Each way of passing over blocks stops at the first that holds a partial sample.
            std::vector<Skip> ways = {&DLSkipExtremeAlphaPlain, &DLSkipExtremeAlpha};
            if (CPUHasWideVectors()) ways.push_back(&DLSkipExtremeAlphaWide);
            for (std::size_t from = 0; from <= width; from += 64) {
              std::size_t stop = from;
              while (width - stop >= 64 && plainRunEnd(row, stop, false) >= stop + 64) stop += 64;
              for (const Skip way : ways) ASSERT_EQ(way(row.data(), from, width), stop) << "from " << from;
            }
          }
  }
}

// The stretch from the first sample above 0 to the last, as a sample at a time finds it: rows of
// real widths and of every width about the sixteen samples of a test, clear at either end for
// any length, with the row's own bytes only (a sanitizer build sees any read past them).
TEST(AlphaRuns, ExtentIsThatOfSampleBySample) {
  std::mt19937 random(25);
  std::vector<std::size_t> widths{2550, 4961};
  for (std::size_t width = 0; width <= 80; ++width) widths.push_back(width);
  for (const std::size_t width : widths) {
    for (int trial = 0; trial < 60; ++trial) {
      std::vector<std::uint8_t> row(width);
      if (trial > 0 && width > 0) {
        // Clear ends of random length, one of them often empty, around samples of any value.
        const std::size_t lead = trial % 4 == 1 ? 0 : random() % (width + 1);
        const std::size_t trail = trial % 4 == 2 ? 0 : random() % (width + 1);
        for (std::size_t x = lead; x + trail < width; ++x)
          row[x] = random() % 3 == 0 ? 0 : static_cast<std::uint8_t>(random() % 255 + 1);
        if (trial % 5 == 0) row[random() % width] = static_cast<std::uint8_t>(random() % 255 + 1);
      }
      std::size_t begin = 0, end = width;
      while (begin < end && row[begin] == 0) ++begin;
      while (end > begin && row[end - 1] == 0) --end;
      const auto expected = std::pair{begin, end};
      ASSERT_EQ(DLAlphaExtent(row.data(), row.size()), expected) << "width " << width << " trial " << trial;
    }
  }
}

}  // namespace
}  // namespace xpsrender
