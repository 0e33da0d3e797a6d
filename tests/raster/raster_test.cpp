#include "raster/raster.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/cpu.h"
#include "support/failing_heap.h"

namespace xpsrender {
namespace {

// An alpha raster drawn from rows of '#' (255), '+' (128) and '.' (0).
std::shared_ptr<IMGRaster> alphaRaster(pmContext& memory, std::int32_t x, std::int32_t y, std::int32_t width,
                                       std::int32_t height, const std::vector<std::string>& rows,
                                       std::uint8_t orientation = 0) {
  auto raster = memory.makeShared<IMGRaster>();
  raster->flags = orientation;
  DLBandDesc& band = raster->band;
  band.x = x;
  band.y = y;
  band.width = width;
  band.height = height;
  band.format = format::kGray8;
  band.planeCount = 1;
  DLPlaneDesc& plane = band.planes[0];
  plane.width = static_cast<std::uint32_t>(rows[0].size());
  plane.height = static_cast<std::uint32_t>(rows.size());
  plane.stride = (plane.width + 3) / 4 * 4;
  plane.size = plane.secondSize = plane.stride * plane.height;
  plane.type = PlaneType::Alpha;
  EXPECT_TRUE(raster->store.allocate(memory, band, 0, plane.size, true));
  for (std::uint32_t r = 0; r < plane.height; ++r)
    for (std::uint32_t c = 0; c < plane.width; ++c)
      plane.row(r)[c] = rows[r][c] == '#' ? 255 : rows[r][c] == '+' ? 128 : 0;
  return raster;
}

// A 1-bit band of `words` words a row, with a guard row after it.
struct Band {
  Band(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height)
      : bits(static_cast<std::size_t>((height + 1) * ((width + 31) / 32)), 0xDEADBEEF) {
    desc.x = x;
    desc.y = y;
    desc.width = width;
    desc.height = height;
    desc.format = format::kK1;
    desc.planeCount = 1;
    DLPlaneDesc& plane = desc.planes[0];
    plane.width = static_cast<std::uint32_t>(width);
    plane.height = static_cast<std::uint32_t>(height);
    plane.stride = static_cast<std::uint32_t>((width + 31) / 32 * 4);
    plane.size = plane.secondSize = plane.stride * plane.height;
    plane.data = reinterpret_cast<std::uint8_t*>(bits.data());
  }

  std::vector<std::string> picture() const {
    std::vector<std::string> rows;
    for (std::int32_t y = 0; y < desc.height; ++y) {
      std::string row;
      for (std::int32_t x = 0; x < desc.width; ++x) {
        const std::uint32_t word = desc.planes[0].rowWords(static_cast<std::uint32_t>(y))[x / 32];
        row += (word >> (31 - x % 32)) & 1 ? '#' : '.';
      }
      rows.push_back(row);
    }
    return rows;
  }
  bool guardIntact() const {
    const std::size_t words = static_cast<std::size_t>((desc.width + 31) / 32);
    for (std::size_t i = bits.size() - words; i < bits.size(); ++i)
      if (bits[i] != 0xDEADBEEF) return false;
    return true;
  }

  std::vector<std::uint32_t> bits;
  DLBandDesc desc;
};

using testing::ElementsAre;

TEST(RasterCoverage, SamplesEachAlphaPixelByNearestNeighbour) {
  pmContext memory;
  // Twice the plane's size: every sample lands on two columns and two rows.
  auto raster = alphaRaster(memory, 2, 1, 6, 4, {"#.+", ".#."});
  Band band(0, 0, 10, 6);
  ASSERT_EQ(DLRasterCoverage(memory, *raster, band.desc), DLResult::Ok);
  EXPECT_THAT(band.picture(),
              ElementsAre("..........", "..##..##..", "..##..##..", "....##....", "....##....", ".........."));
  EXPECT_TRUE(band.guardIntact());
}

TEST(RasterCoverage, TurnsWithTheRasterAndStopsAtTheBandsEdge) {
  pmContext memory;
  // Orientation 2 walks the plane from its last row's last pixel.
  auto turned = alphaRaster(memory, 0, 0, 3, 2, {"##.", "..."}, 2);
  Band band(0, 0, 3, 2);
  ASSERT_EQ(DLRasterCoverage(memory, *turned, band.desc), DLResult::Ok);
  EXPECT_THAT(band.picture(), ElementsAre("...", ".##"));

  // The quarter turns: a plane 3 wide and 2 high fills a rectangle 2 wide and 3 high.
  const std::vector<std::string> plane = {"##.", "..#"};
  Band quarter(0, 0, 2, 3);
  ASSERT_EQ(DLRasterCoverage(memory, *alphaRaster(memory, 0, 0, 2, 3, plane, 1), quarter.desc), DLResult::Ok);
  EXPECT_THAT(quarter.picture(), ElementsAre(".#", "#.", "#."));
  ASSERT_EQ(DLRasterCoverage(memory, *alphaRaster(memory, 0, 0, 2, 3, plane, 3), quarter.desc), DLResult::Ok);
  EXPECT_THAT(quarter.picture(), ElementsAre(".#", ".#", "#."));

  // A raster far wider and taller than the band, starting above and left of it.
  auto wide = alphaRaster(memory, -40, -3, 100, 10, {"#"});
  Band narrow(32, 2, 5, 2);
  ASSERT_EQ(DLRasterCoverage(memory, *wide, narrow.desc), DLResult::Ok);
  EXPECT_THAT(narrow.picture(), ElementsAre("#####", "#####"));
  EXPECT_TRUE(narrow.guardIntact());

  auto clear = alphaRaster(memory, 0, 0, 5, 2, {"....."});
  ASSERT_EQ(DLRasterCoverage(memory, *clear, narrow.desc), DLResult::Ok);
  EXPECT_THAT(narrow.picture(), ElementsAre(".....", "....."));
}

// Random upright rasters, enlarged, shrunk and at their own size, in bands they cross: each
// pixel takes the sample floor(i × extent / box) names, and nothing beyond the band is written.
TEST(RasterCoverage, EveryPixelTakesTheSampleItsPositionNames) {
  pmContext memory;
  std::mt19937 random(25);
  const auto pick = [&](std::int32_t low, std::int32_t high) {
    return low + static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(high - low + 1));
  };
  for (int trial = 0; trial < 600; ++trial) {
    const std::int32_t width = pick(1, 150), height = pick(1, 12);
    const std::int32_t planeWidth = trial % 3 == 0 ? width : pick(1, 120), planeHeight = pick(1, 20);
    std::vector<std::string> rows(static_cast<std::size_t>(planeHeight));
    // Odd trials hold runs of either value, as coverage planes mostly do; every third trial
    // partial values too, which are covered.
    const char* values = trial % 3 == 1 ? ".#+" : ".##";
    for (auto& row : rows)
      for (std::int32_t c = 0; c < planeWidth; ++c)
        row += trial % 2 == 1      ? (c != 0 && random() % 12 != 0 ? row.back()
                                      : random() % 2 == 0          ? '.'
                                                                   : values[1 + random() % 2])
               : random() % 3 == 0 ? '.'
                                   : values[1 + random() % 2];
    if (trial % 4 == 0) rows.assign(rows.size(), rows[0]);  // rows that repeat
    const auto raster = alphaRaster(memory, pick(-20, 40), pick(-5, 5), width, height, rows);
    Band band(pick(0, 40), 0, pick(1, 100), pick(1, 10));
    ASSERT_EQ(DLRasterCoverage(memory, *raster, band.desc), DLResult::Ok);
    ASSERT_TRUE(band.guardIntact());
    const auto picture = band.picture();
    for (std::int32_t y = 0; y < band.desc.height; ++y)
      for (std::int32_t x = 0; x < band.desc.width; ++x) {
        const std::int64_t i = std::int64_t{band.desc.x} + x - raster->band.x, j = std::int64_t{y} - raster->band.y;
        char expected = '.';
        if (i >= 0 && i < width && j >= 0 && j < height)
          expected = rows[static_cast<std::size_t>(j * planeHeight / height)]
                         [static_cast<std::size_t>(i * planeWidth / width)];
        if (expected == '+') expected = '#';
        ASSERT_EQ(picture[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)], expected)
            << "trial " << trial << " at " << x << "," << y;
      }
  }
}

// Whole words of a 1-bit row from 8-bit samples, a bit from each sample's value alone: bit 31 - i
// of a word set where its sample i is not 0, and the bits that the word held kept.
TEST(RasterCoverage, WholeWordsTakeABitWhereASampleIsNotZero) {
  using Gather = void (*)(const std::uint8_t*, std::uint32_t*, std::size_t);
  std::vector<Gather> ways = {&DLOrNonZeroWordsPlain, &DLOrNonZeroWords};
  if (CPUHasWideVectors()) ways.push_back(&DLOrNonZeroWordsWide);
  std::mt19937 random(7);
  struct Case {
    const char* name;
    std::size_t words;
    std::uint32_t held;  // what each word holds before
    std::uint8_t (*sample)(std::size_t i, std::mt19937& random);
  };
  const Case cases[] = {
      {"all zero", 3, 0, [](std::size_t, std::mt19937&) { return std::uint8_t{0}; }},
      {"all opaque", 3, 0, [](std::size_t, std::mt19937&) { return std::uint8_t{255}; }},
      {"one, the faintest", 2, 0, [](std::size_t, std::mt19937&) { return std::uint8_t{1}; }},
      {"first of each sixteen", 4, 0,
       [](std::size_t i, std::mt19937&) { return static_cast<std::uint8_t>(i % 16 == 0 ? 128 : 0); }},
      {"last of each sixteen", 4, 0,
       [](std::size_t i, std::mt19937&) { return static_cast<std::uint8_t>(i % 16 == 15 ? 255 : 0); }},
      {"every third", 5, 0,
       [](std::size_t i, std::mt19937&) { return static_cast<std::uint8_t>(i % 3 == 0 ? 200 : 0); }},
      {"runs", 7, 0,
       [](std::size_t i, std::mt19937&) { return static_cast<std::uint8_t>((i / 5) % 2 == 0 ? 255 : 0); }},
      {"random levels over held bits", 9, 0xA5C3F00Fu,
       [](std::size_t, std::mt19937& r) { return static_cast<std::uint8_t>(r() % 3 == 0 ? 0 : r() % 256); }},
      {"none", 0, 0x12345678u, [](std::size_t, std::mt19937&) { return std::uint8_t{255}; }},
  };
  for (const Case& c : cases) {
    // One word further of samples and bits, which must stay as they are.
    std::vector<std::uint8_t> samples(32 * (c.words + 1));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = c.sample(i, random);
    std::vector<std::uint32_t> expected(c.words + 1, c.held);
    for (std::size_t i = 0; i < 32 * c.words; ++i)
      if (samples[i] != 0) expected[i / 32] |= 0x80000000u >> (i % 32);
    for (std::size_t way = 0; way < ways.size(); ++way) {
      std::vector<std::uint32_t> words(c.words + 1, c.held);
      ways[way](samples.data(), words.data(), c.words);
      EXPECT_EQ(words, expected) << c.name << ", way " << way;
    }
  }
}

// The first sample that is not 0 and one past the last, found many zeros at a time, where a
// sample-by-sample search finds them: at every place within and across the blocks passed over,
// at the ends, in rows of odd lengths and from unaligned starts.
TEST(RasterNonZero, FirstAndPastLastMatchASearchSampleBySample) {
  struct Case {
    const char* name;
    std::size_t count;
    std::vector<std::size_t> set;  // the samples that are not 0
  };
  const Case cases[] = {
      {"empty", 0, {}},
      {"all zero, long", 1000, {}},
      {"all zero, odd", 97, {}},
      {"first only", 200, {0}},
      {"last only", 200, {199}},
      {"one in the second block", 100, {40}},
      {"last of a block", 96, {31}},
      {"first of a block", 96, {32}},
      {"two, far apart", 513, {37, 480}},
      {"short row", 5, {2}},
      {"one sample", 1, {0}},
  };
  std::mt19937 random(11);
  for (const Case& c : cases) {
    for (const std::size_t offset : {0, 1, 3, 7}) {
      std::vector<std::uint8_t> store(c.count + offset + 40, 0xEE);  // beyond the row: not 0
      std::uint8_t* const samples = store.data() + offset;
      std::fill(samples, samples + c.count, std::uint8_t{0});
      for (const std::size_t at : c.set) samples[at] = static_cast<std::uint8_t>(1 + random() % 255);
      std::size_t first = c.count, past = 0;
      for (std::size_t i = 0; i < c.count; ++i)
        if (samples[i] != 0) first = std::min(first, i), past = i + 1;
      EXPECT_EQ(DLFirstNonZero(samples, c.count), first) << c.name << ", offset " << offset;
      EXPECT_EQ(DLPastLastNonZero(samples, c.count), past) << c.name << ", offset " << offset;
    }
  }
  // Random rows of scattered values, every length up to a few blocks.
  for (std::size_t count = 0; count < 130; ++count) {
    std::vector<std::uint8_t> samples(count);
    for (std::uint8_t& s : samples) s = random() % 40 == 0 ? static_cast<std::uint8_t>(random()) : 0;
    std::size_t first = count, past = 0;
    for (std::size_t i = 0; i < count; ++i)
      if (samples[i] != 0) first = std::min(first, i), past = i + 1;
    EXPECT_EQ(DLFirstNonZero(samples.data(), count), first) << "random, " << count;
    EXPECT_EQ(DLPastLastNonZero(samples.data(), count), past) << "random, " << count;
  }
}

class StripeFetch final : public DLPlaneFetch {
 public:
  DLResult fetch(const DLPlaneDesc& plane, std::span<std::uint8_t> destination) const override {
    for (std::size_t i = 0; i < destination.size(); ++i) destination[i] = i % plane.stride == 1 ? 255 : 0;
    return failure;
  }
  // Where it holds the rows itself, the same stripes.
  const std::uint8_t* held(const DLPlaneDesc& plane) const override {
    if (!holds) return nullptr;
    kept.assign(plane.size, 0);
    return fetch(plane, kept) == DLResult::Ok ? kept.data() : nullptr;
  }
  DLResult failure = DLResult::Ok;
  bool holds = false;
  mutable std::vector<std::uint8_t> kept;
};

TEST(RasterCoverage, FetchesPlanesThatAreNotResidentAndPassesOnTheirFailure) {
  pmContext memory;
  auto raster = alphaRaster(memory, 0, 0, 3, 2, {"...", "..."});
  auto fetch = std::make_shared<StripeFetch>();
  raster->band.planes[0].fetch = fetch;
  raster->band.planes[0].data = nullptr;
  Band band(0, 0, 3, 2);
  ASSERT_EQ(DLRasterCoverage(memory, *raster, band.desc), DLResult::Ok);
  EXPECT_THAT(band.picture(), ElementsAre(".#.", ".#."));

  fetch->failure = DLResult::FetchFailed;
  EXPECT_EQ(DLRasterCoverage(memory, *raster, band.desc), DLResult::FetchFailed);

  FailingHeap heap(0, FailingHeap::Failure::FromThenOn);
  pmContext starved(pmContext::kNoCap, heap);
  EXPECT_EQ(DLRasterCoverage(starved, *raster, band.desc), DLResult::OutOfMemory);

  // Rows that the producer holds are read where they are, without a copy (nor memory for one).
  fetch->failure = DLResult::Ok;
  fetch->holds = true;
  Band held(0, 0, 3, 2);
  ASSERT_EQ(DLRasterCoverage(starved, *raster, held.desc), DLResult::Ok);
  EXPECT_THAT(held.picture(), ElementsAre(".#.", ".#."));
}

TEST(RasterCoverage, RefusesWhatIsNotAnAlphaRasterOrA1BitBand) {
  pmContext memory;
  auto raster = alphaRaster(memory, 0, 0, 3, 2, {"..."});
  Band band(0, 0, 3, 2);
  band.desc.format = format::kK8;
  EXPECT_EQ(DLRasterCoverage(memory, *raster, band.desc), DLResult::BadArgument);
  band.desc.format = format::kK1;
  raster->band.planes[0].type = PlaneType::Gray;
  EXPECT_EQ(DLRasterCoverage(memory, *raster, band.desc), DLResult::BadArgument);
}

TEST(Rasters, ClassifyAlphaPlanes) {
  pmContext memory;
  struct Case {
    std::string row;
    bool full;
    DLResult expected;
  };
  const Case cases[] = {
      {"###", true, DLResult::AllOnes}, {"###", false, DLResult::AllZero},  {"...", true, DLResult::AllZero},
      {"#.#", true, DLResult::Ok},      {"#+.", false, DLResult::Mismatch},
  };
  for (const Case& c : cases) {
    auto raster = alphaRaster(memory, 0, 0, 3, 1, {c.row});
    EXPECT_EQ(DLRasterClassifyAlpha(memory, raster->band.planes[0], c.full), c.expected) << c.row;
  }
  // One value of 1 or 254 anywhere among 0 and 255 (the first and last pixel of a row, the last
  // row) makes the plane partial; values in the padding of a row's stride count for nothing.
  for (std::uint32_t width = 1; width <= 40; ++width) {
    auto raster = alphaRaster(memory, 0, 0, static_cast<std::int32_t>(width), 3,
                              std::vector<std::string>(3, std::string(width, '#')));
    DLPlaneDesc& plane = raster->band.planes[0];
    for (std::uint32_t y = 0; y < plane.height; ++y)
      for (std::uint32_t x = width; x < plane.stride; ++x) plane.row(y)[x] = 128;
    ASSERT_EQ(DLRasterClassifyAlpha(memory, plane, true), DLResult::AllOnes) << width;
    plane.row(2)[width - 1] = 0;
    ASSERT_EQ(DLRasterClassifyAlpha(memory, plane, true), DLResult::Ok) << width;
    for (std::uint32_t y = 0; y < plane.height; ++y)
      for (const std::uint32_t x : {0u, width / 3, width - 1})
        for (const std::uint8_t partial : {std::uint8_t{1}, std::uint8_t{254}}) {
          const std::uint8_t kept = plane.row(y)[x];
          plane.row(y)[x] = partial;
          EXPECT_EQ(DLRasterClassifyAlpha(memory, plane, true), DLResult::Mismatch) << width << " " << x << "," << y;
          plane.row(y)[x] = kept;
        }
  }
}

// A plane of only 0 and 255 is classified without the search for values between as it is with
// it: all clear, all opaque, and one pixel of the other value at every place, with rows that
// follow each other and rows whose padding holds the other value, which counts for nothing.
TEST(Rasters, ClassifyBilevelPlanesAsTheFullSearchDoes) {
  pmContext memory;
  std::mt19937 random(7);
  for (std::uint32_t width = 1; width <= 70; ++width) {
    for (const std::uint32_t height : {1u, 2u, 5u}) {
      for (const std::uint8_t ground : {std::uint8_t{0}, std::uint8_t{255}}) {
        auto raster = alphaRaster(memory, 0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                                  std::vector<std::string>(height, std::string(width, ground == 0 ? '.' : '#')));
        DLPlaneDesc& plane = raster->band.planes[0];
        const auto other = static_cast<std::uint8_t>(255 - ground);
        for (std::uint32_t y = 0; y < height; ++y)
          for (std::uint32_t x = width; x < plane.stride; ++x) plane.row(y)[x] = other;
        const auto check = [&](const char* what, std::uint32_t x, std::uint32_t y) {
          ASSERT_EQ(DLRasterClassifyBilevel(memory, plane), DLRasterClassifyAlpha(memory, plane, true))
              << what << " width " << width << " height " << height << " at " << x << "," << y;
        };
        check("plain", 0, 0);
        for (std::uint32_t y = 0; y < height; ++y)
          for (std::uint32_t x = 0; x < width; ++x) {
            plane.row(y)[x] = other;
            check("one pixel", x, y);
            plane.row(y)[x] = ground;
          }
        for (int round = 0; round < 8; ++round) {
          for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) plane.row(y)[x] = (random() % 8 == 0) ? other : ground;
          check("scattered", 0, 0);
        }
      }
    }
  }
}

TEST(Rasters, WrapABandAndChargeTheirMemory) {
  pmContext memory;
  DLBandDesc band;
  band.format = format::kGray8;
  band.width = 4;
  band.height = 2;
  band.planeCount = 1;
  band.planes[0] = {.width = 4, .height = 2, .stride = 4, .size = 8, .secondSize = 8, .type = PlaneType::Alpha};
  pmBuffer<std::uint8_t> buffer;
  ASSERT_TRUE(buffer.allocate(memory, 8));
  const std::uint8_t* bytes = buffer.data();
  auto raster = DLRasterFromBand(memory, std::move(buffer), band, -5, 7);
  ASSERT_NE(raster, nullptr);
  EXPECT_EQ(raster->band.x, 0);
  EXPECT_EQ(raster->band.y, 7);
  EXPECT_EQ(raster->band.planes[0].data, bytes);
  EXPECT_EQ(raster->memoryCost(), 120u + 48u + 8u);
}

TEST(Rasters, FindTheSoftMaskOfABand) {
  pmContext memory;
  std::vector<std::shared_ptr<IMGRaster>> masks;
  for (const auto& [y, height] : {std::pair{10, 22}, std::pair{32, 32}, std::pair{64, 8}})
    masks.push_back(alphaRaster(memory, 0, y, 1, height, {"#"}));
  EXPECT_EQ(DLSoftMaskForBand(masks, 0, 32), &masks[0]);  // the first ends where the band ends
  EXPECT_EQ(DLSoftMaskForBand(masks, 1, 32), &masks[1]);  // the others start where it starts
  EXPECT_EQ(DLSoftMaskForBand(masks, 2, 32), &masks[2]);
  EXPECT_EQ(DLSoftMaskForBand(masks, 3, 32), nullptr);
  EXPECT_EQ(DLSoftMaskForBand(std::span(masks).first(1), 5, 32), &masks[0]);
  EXPECT_EQ(DLSoftMaskForBand({}, 0, 32), nullptr);
}

TEST(Rasters, WidenTilesToWholeWords) {
  struct Case {
    std::uint8_t perWord;
    std::int32_t width, height, shift;
    int answer;
    std::int32_t newWidth, newHeight, newShift;
  };
  const Case cases[] = {
      {32, 3, 5, 0, 1, 96, 5, 0},
      {32, 64, 5, 0, 0, 64, 5, 0},
      {32, 16, 4, 0, 1, 32, 4, 0},
      {32, 0x7FFFFFFF, 1, 0, -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::int32_t width = c.width, height = c.height, shift = c.shift;
    EXPECT_EQ(DLWidenTile(c.perWord, width, height, shift), c.answer) << c.width;
    if (c.answer < 0) continue;
    EXPECT_EQ(width, c.newWidth);
    EXPECT_EQ(height, c.newHeight);
    EXPECT_EQ(shift, c.newShift);
  }
}

}  // namespace
}  // namespace xpsrender
