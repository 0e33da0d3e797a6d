// A row's runs of one tag are the tags of the row's pixels as the plane holds them.
#include "page/tag_runs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory_resource>
#include <random>
#include <vector>

namespace xpsrender {
namespace {

// A tag plane of `width` columns and `height` rows, at page place (x, y), whose rows are made
// from the row above by a few stretches of new runs, with rows that repeat the one above whole.
struct TagPlane {
  std::vector<std::uint8_t> bytes;
  DLBandDesc band;

  TagPlane(std::uint32_t width, std::uint32_t height, std::int32_t x, std::int32_t y, std::uint32_t seed) {
    const std::uint32_t stride = (width + 15) / 16 * 4;
    bytes.assign(std::size_t{stride} * height, 0);
    band.x = x;
    band.y = y;
    band.planeCount = 1;
    band.planes[0] = {.width = width,
                      .height = height,
                      .stride = stride,
                      .size = stride * height,
                      .type = PlaneType::Tag,
                      .data = bytes.data()};
    std::mt19937 random(seed);
    std::vector<std::uint8_t> tags(width, 0);
    // Runs of every length from 1 to a few hundred, which cross words anywhere.
    const auto paint = [&](std::uint32_t from, std::uint32_t to) {
      for (std::uint32_t c = from; c < to;) {
        const auto length = static_cast<std::uint32_t>(random() % 4 == 0 ? 1 + random() % 400 : 1 + random() % 20);
        const auto tag = static_cast<std::uint8_t>(random() % 4);
        for (std::uint32_t i = c; i < to && i < c + length; ++i) tags[i] = tag;
        c += length;
      }
    };
    paint(0, width);
    for (std::uint32_t r = 0; r < height; ++r) {
      if (r > 0) {
        switch (random() % 4) {
          case 0: break;  // the row above again
          case 1: paint(0, width); break;
          default:
            for (std::uint32_t n = 1 + random() % 3; n > 0; --n) {
              const auto from = static_cast<std::uint32_t>(random() % width);
              paint(from, std::min<std::uint32_t>(width, from + 1 + static_cast<std::uint32_t>(random() % 100)));
            }
        }
      }
      for (std::uint32_t c = 0; c < width; ++c) set(c, r, tags[c]);
      // Whatever lies past the last column is no tag.
      for (std::uint32_t c = width; c < stride * 4; ++c) set(c, r, static_cast<std::uint8_t>(random() % 4));
    }
  }

  // Sixteen tags a little-endian word, the leftmost in its most significant bits.
  void set(std::uint32_t column, std::uint32_t row, std::uint8_t tag) {
    std::uint8_t* word = bytes.data() + std::size_t{row} * band.planes[0].stride + column / 16 * 4;
    const std::uint32_t shift = 30 - 2 * (column % 16);
    word[shift / 8] = static_cast<std::uint8_t>((word[shift / 8] & ~(3u << shift % 8)) | tag << shift % 8);
  }
  std::uint8_t tag(std::int64_t column, std::int64_t row) const {
    if (column < 0 || column >= band.planes[0].width) return 0;
    const std::uint8_t* word = bytes.data() + std::size_t(row) * band.planes[0].stride + column / 16 * 4;
    const auto shift = static_cast<std::uint32_t>(30 - 2 * (column % 16));
    return static_cast<std::uint8_t>(word[shift / 8] >> shift % 8 & 3);
  }
};

// The runs of the row's pixels, one by one.
std::vector<DLTagRun> runsByPixel(const TagPlane& plane, std::int32_t x0, std::int32_t y, std::uint32_t width) {
  std::vector<DLTagRun> runs;
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint8_t tag = plane.tag(std::int64_t{x0} + x - plane.band.x, y - plane.band.y);
    if (!runs.empty() && runs.back().tag == tag)
      ++runs.back().count;
    else
      runs.push_back({x, 1, tag});
  }
  return runs;
}

TEST(TagRuns, RunsAreTheTagsOfThePixels) {
  struct Case {
    std::uint32_t planeWidth;
    std::int32_t planeX;  // the plane's first column on the page
    std::int32_t x0;      // the row's first pixel on the page
    std::uint32_t width;
  };
  // Rows at the plane's place, inside it off the word grid, reaching out past either side, and
  // beside it.
  const Case cases[] = {{2550, 0, 0, 2550},  {4961, 0, 0, 4961}, {2550, 100, 137, 1703}, {2600, 40, 0, 2700},
                        {3000, -7, 5, 2990}, {700, 0, 650, 200}, {700, 0, 800, 100}};
  std::pmr::unsynchronized_pool_resource pool;
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    for (const Case& c : cases) {
      const TagPlane plane(c.planeWidth, 48, c.planeX, 128, seed);
      std::pmr::vector<DLTagRun> runs(&pool);
      for (std::int32_t y = 128; y < 128 + 48; ++y) {
        DLTagRuns(&plane.band, c.x0, y, c.width, runs);
        ASSERT_EQ(std::vector<DLTagRun>(runs.begin(), runs.end()), runsByPixel(plane, c.x0, y, c.width))
            << "seed " << seed << " row " << y << " from " << c.x0 << " width " << c.width;
      }
    }
  }
}

TEST(TagRuns, ARowWithoutTagsIsOneRunOfTagZero) {
  const std::pmr::vector<DLTagRun> one{{0, 2550, 0}};
  std::pmr::vector<DLTagRun> runs;
  DLTagRuns(nullptr, 0, 0, 2550, runs);
  EXPECT_EQ(runs, one);
  // Rows above and below the plane's rows.
  const TagPlane plane(2550, 4, 0, 128, 1);
  for (const std::int32_t y : {127, 132}) {
    DLTagRuns(&plane.band, 0, y, 2550, runs);
    EXPECT_EQ(runs, one);
  }
}

}  // namespace
}  // namespace xpsrender
