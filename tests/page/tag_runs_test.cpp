// A row's runs of one tag are the tags of the row's pixels as the plane holds them, and partial
// alpha samples are tagged as the tag renderer tags their runs.
#include "page/tag_runs.h"

#include <gtest/gtest.h>

#include "base/memory.h"
#include "page/object_tag_filter.h"
#include "render/render_factory.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory_resource>
#include <random>
#include <span>
#include <string>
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

// Rows of one pattern each: uniform rows, whose long stretches of one tag are passed over four
// chunks at a time, broken by a pixel or a short run anywhere near a chunk's or a stretch's end,
// and runs of every length around the chunk's and the word's.
TEST(TagRuns, PatternedRowsAreTheTagsOfThePixels) {
  using Pattern = std::function<std::uint8_t(std::uint32_t)>;
  std::vector<Pattern> patterns;
  for (const std::uint8_t tag : {0, 1, 3}) patterns.emplace_back([tag](std::uint32_t) { return tag; });
  for (const std::uint32_t length : {1u,   2u,   3u,   15u,  16u,  17u,  31u,  32u,  33u,  127u, 128u,
                                     129u, 159u, 160u, 161u, 191u, 192u, 193u, 287u, 288u, 289u, 500u})
    patterns.emplace_back([length](std::uint32_t c) { return static_cast<std::uint8_t>(c / length % 4); });
  for (const std::uint32_t at : {0u,   1u,   31u,   32u,   33u,   63u,   64u,   159u,  160u,  161u,  191u, 192u,
                                 287u, 288u, 1000u, 2399u, 2423u, 2424u, 2549u, 2550u, 4900u, 4928u, 4960u})
    for (const std::uint32_t length : {1u, 2u, 40u})
      patterns.emplace_back(
          [at, length](std::uint32_t c) { return static_cast<std::uint8_t>(c >= at && c < at + length ? 2 : 1); });
  struct Case {
    std::uint32_t planeWidth;
    std::int32_t planeX, x0;
    std::uint32_t width;
  };
  const Case cases[] = {{2550, 0, 0, 2550}, {4961, 0, 0, 4961}, {4961, 0, 33, 4900}, {2550, 20, 0, 2600}};
  std::pmr::unsynchronized_pool_resource pool;
  std::pmr::vector<DLTagRun> runs(&pool);
  // A plane of one row each, whose last word ends its buffer.
  for (const Case& c : cases) {
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      TagPlane plane(c.planeWidth, 1, c.planeX, 0, 7);
      for (std::uint32_t column = 0; column < c.planeWidth; ++column) plane.set(column, 0, patterns[p](column));
      DLTagRuns(&plane.band, c.x0, 0, c.width, runs);
      ASSERT_EQ(std::vector<DLTagRun>(runs.begin(), runs.end()), runsByPixel(plane, c.x0, 0, c.width))
          << "pattern " << p << " from " << c.x0 << " width " << c.width << " of " << c.planeWidth;
    }
  }
}

// Values written by runs over the values of the runs before are those of each pixel's tag: over
// rows made from the row above by a few new runs, over rows wholly new, over nothing known, and
// over rows of single pixels and of one run, by maps of tags to values that tell all four apart,
// join some, or join all; no byte past the row is written.
TEST(TagRuns, RunValuesAreThoseOfEachPixelsTag) {
  const std::array<std::array<std::uint8_t, 4>, 5> maps{
      {{0, 1, 2, 3}, {0, 0, 1, 1}, {1, 0, 1, 0}, {2, 2, 2, 2}, {3, 0, 0, 0}}};
  constexpr std::uint8_t kGuard = 0xA5;
  const auto check = [&](std::span<const DLTagRun> runs, std::span<const DLTagRun> held,
                         const std::array<std::uint8_t, 4>& map, std::uint32_t width, const std::string& what) {
    std::vector<std::uint8_t> values(width + 1, kGuard);
    for (const DLTagRun& run : held)
      for (std::uint32_t x = run.start; x < run.start + run.count; ++x) values[x] = map[run.tag];
    DLWriteRunValues(runs, held, map, values.data());
    for (const DLTagRun& run : runs)
      for (std::uint32_t x = run.start; x < run.start + run.count; ++x)
        ASSERT_EQ(values[x], map[run.tag]) << what << " pixel " << x;
    ASSERT_EQ(values[width], kGuard) << what;
  };
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    constexpr std::uint32_t kWidth = 2550, kRows = 40;
    const TagPlane plane(kWidth, kRows, 0, 0, seed);
    for (std::size_t m = 0; m < maps.size(); ++m) {
      std::vector<DLTagRun> held;
      for (std::uint32_t y = 0; y < kRows; ++y) {
        const std::vector<DLTagRun> runs = runsByPixel(plane, 0, static_cast<std::int32_t>(y), kWidth);
        check(runs, held, maps[m], kWidth, "seed " + std::to_string(seed) + " map " + std::to_string(m));
        // Now and then nothing is known of the values.
        held = y % 11 == 10 ? std::vector<DLTagRun>{} : runs;
      }
    }
  }
  // Rows of single pixels of alternating tags, one run, and the two shifted by a pixel.
  constexpr std::uint32_t kWidth = 67;  // odd: the pairs after the first pixel end at its end
  std::vector<DLTagRun> singles, shifted;
  for (std::uint32_t x = 0; x < kWidth; ++x) singles.push_back({x, 1, static_cast<std::uint8_t>(x % 4)});
  shifted.push_back({0, 1, 3});
  for (std::uint32_t x = 1; x + 1 < kWidth; x += 2) shifted.push_back({x, 2, static_cast<std::uint8_t>(x / 2 % 4)});
  const std::vector<DLTagRun> whole{{0, kWidth, 1}};
  const std::vector<const std::vector<DLTagRun>*> rows{&singles, &shifted, &whole};
  for (std::size_t m = 0; m < maps.size(); ++m)
    for (const auto* runs : rows)
      for (const auto* held : rows) check(*runs, *held, maps[m], kWidth, "map " + std::to_string(m));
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

// The pixels of partial alpha take the translucent tag as the renderer's filling of each run of
// them gives it: alpha rows of real widths, with runs of every length, over the band, off its
// grid, and out past its sides, top and bottom; the tags that were there before are random.
TEST(TagRuns, PartialAlphaIsTaggedAsFillingItsRunsTagsIt) {
  struct Case {
    std::int32_t x, y;  // the alpha's first pixel, from the band's
    std::uint32_t width, height;
  };
  // On the plane's word grid (a multiple of 16 columns apart) and off it; narrower than a block of
  // 64 samples, a block and a sample more, and cut by the band's last column inside a word; within
  // one word of the plane, at the band's first and last.
  const Case cases[] = {{0, 0, 2550, 64},   {0, 0, 2560, 64},    {37, 5, 2400, 40}, {-45, -9, 2700, 80},
                        {2000, 60, 900, 9}, {-48, -2, 2700, 40}, {32, 1, 63, 7},    {16, 0, 65, 5},
                        {2528, 3, 100, 4},  {-16, 0, 30, 3},     {-64, 0, 2614, 8}, {-3, 0, 5, 2},
                        {7, 0, 9, 3},       {2541, 0, 9, 2}};
  constexpr std::int32_t kBandX = 64, kBandY = 256, kBandWidth = 2550, kBandHeight = 64;
  pmContext memory;
  std::mt19937 random(17);
  for (const Case& c : cases) {
    // The band: rows of 2560 tags, random before the tagging.
    const std::uint32_t planeWidth = (kBandWidth + 15) / 16 * 16, stride = planeWidth / 16 * 4;
    std::vector<std::uint8_t> fast(std::size_t{stride} * kBandHeight), plain;
    for (std::uint8_t& byte : fast) byte = static_cast<std::uint8_t>(random());
    plain = fast;
    const auto band = [&](std::vector<std::uint8_t>& bytes) {
      DLBandDesc tags{.x = kBandX, .y = kBandY, .width = kBandWidth, .height = kBandHeight, .format = format::kTag};
      tags.planeCount = 1;
      tags.planes[0] = {.width = planeWidth,
                        .height = kBandHeight,
                        .stride = stride,
                        .size = stride * kBandHeight,
                        .secondSize = stride * kBandHeight,
                        .type = PlaneType::Tag,
                        .data = bytes.data()};
      return tags;
    };
    // The alpha: runs of 1 to 300 samples of each kind, partial ones 1 to 254.
    std::vector<std::uint8_t> samples(std::size_t{c.width} * c.height);
    for (std::size_t i = 0; i < samples.size();) {
      const std::size_t length = random() % 3 == 0 ? random() % 300 + 1 : random() % 5 + 1;
      const bool partial = random() % 2 == 0;
      for (std::size_t k = 0; k < length && i < samples.size(); ++k, ++i)
        samples[i] =
            partial ? static_cast<std::uint8_t>(random() % 254 + 1) : static_cast<std::uint8_t>(random() % 2 * 255);
    }
    const DLPlaneDesc alpha{.width = c.width,
                            .height = c.height,
                            .stride = c.width,
                            .size = std::uint32_t(samples.size()),
                            .type = PlaneType::Alpha,
                            .data = samples.data()};
    const std::int32_t x = kBandX + c.x, y = kBandY + c.y;
    DLTagPartialAlpha(alpha, x, y, band(fast), DLTagOfClass(DLOtFilter::kTranslucentClass));

    const DLBandDesc plainTags = band(plain);
    const std::shared_ptr<DLRenderDevice> renderer = DLRenderCreate(memory, plainTags, 0);
    ASSERT_NE(renderer, nullptr);
    ASSERT_EQ(renderer->DLSetObjectClass(DLOtFilter::kTranslucentClass, 0), DLResult::Ok);
    for (std::uint32_t r = 0; r < c.height; ++r) {
      const std::uint8_t* row = samples.data() + std::size_t{r} * c.width;
      for (std::uint32_t i = 0; i < c.width;) {
        if (row[i] == 0 || row[i] == 255) {
          ++i;
          continue;
        }
        std::uint32_t end = i;
        while (end < c.width && row[end] != 0 && row[end] != 255) ++end;
        ASSERT_EQ(renderer->DLFillSpan({y + std::int32_t(r), x + std::int32_t(i), x + std::int32_t(end) - 1}),
                  DLResult::Ok);
        i = end;
      }
    }
    for (std::size_t i = 0; i < fast.size(); ++i)
      ASSERT_EQ(fast[i], plain[i]) << "byte " << i % stride << " of row " << i / stride << ", alpha from " << c.x;
  }
}

}  // namespace
}  // namespace xpsrender
