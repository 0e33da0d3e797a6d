// Enlarged rasters: the walk that stretches their rows gives each pixel the sample that
// floor(i × extent / box) names, and a band renderer draws such a raster, upright or turned, with
// those samples.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "base/checked.h"
#include "base/memory.h"
#include "render/band/band_core.h"
#include "render/band/band_format.h"
#include "render/band/column_walk.h"

namespace xpsrender::band {
namespace {

TEST(ColumnWalk, EachPixelTakesTheSampleItsPositionNames) {
  struct Case {
    std::int64_t extent, box, first;
    std::size_t count;
  };
  // Scales just above one and far above it; runs that start inside the box and end at its right
  // edge, where the last chunks read no sample past the row; runs shorter than one chunk.
  std::vector<Case> cases{{2400, 5100, 0, 5100}, {2400, 5100, 37, 4000}, {17, 18, 0, 18},       {16, 40, 3, 37},
                          {1, 50, 0, 50},        {999, 1000, 1, 999},    {300, 4096, 4000, 96}, {20, 33, 30, 3},
                          {8, 9, 0, 9},          {100, 3000, 0, 15}};
  std::mt19937 random(16);
  for (int i = 0; i < 300; ++i) {
    const std::int64_t box = 2 + random() % 3000;
    const std::int64_t extent = 1 + random() % (box - 1);
    const std::int64_t first = random() % box;
    cases.push_back({extent, box, first, 1 + static_cast<std::size_t>(random() % (box - first))});
  }
  pmContext memory;
  ColumnWalk walk;
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(c.extent));
    std::vector<std::uint32_t> words(static_cast<std::size_t>(c.extent));
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    for (auto& w : words) w = static_cast<std::uint32_t>(random());
    // Guards after the run: nothing is written past it.
    std::vector<std::uint8_t> outBytes(c.count + 32, 0xA5);
    std::vector<std::uint32_t> outWords(c.count + 16, 0xA5A5A5A5);
    ASSERT_TRUE(walk.prepare(memory, c.extent, c.box, c.first, c.count, 1));
    walk.bytes(bytes.data(), outBytes.data());
    ASSERT_TRUE(walk.prepare(memory, c.extent, c.box, c.first, c.count, 4));
    walk.words(words.data(), outWords.data());
    for (std::size_t k = 0; k < c.count; ++k) {
      const auto sample = static_cast<std::size_t>((c.first + static_cast<std::int64_t>(k)) * c.extent / c.box);
      ASSERT_EQ(outBytes[k], bytes[sample]) << c.extent << " over " << c.box << " from " << c.first << ", pixel " << k;
      ASSERT_EQ(outWords[k], words[sample]) << c.extent << " over " << c.box << " from " << c.first << ", pixel " << k;
    }
    for (std::size_t k = c.count; k < outBytes.size(); ++k) ASSERT_EQ(outBytes[k], 0xA5);
    for (std::size_t k = c.count; k < outWords.size(); ++k) ASSERT_EQ(outWords[k], 0xA5A5A5A5);
  }
  // Only enlargements are walked.
  EXPECT_FALSE(walk.prepare(memory, 100, 100, 0, 100, 1));
  EXPECT_FALSE(walk.prepare(memory, 100, 50, 0, 50, 1));
}

// A 1-bit screen whose threshold at x, y is (37 x + 91 y) mod 255: a pixel is set where its level
// is above it.
class DiagonalScreen final : public LevelScreen {
 public:
  static std::uint32_t value(std::uint8_t level, std::int64_t x, std::int64_t y) {
    return level > floorModulo<std::int64_t>(37 * x + 91 * y, 255) ? 1 : 0;
  }
  std::uint32_t classify(std::uint8_t level) const override {
    return level == 0 ? 0 : level == 255 ? 1 : kNeedsScreening;
  }
  void screen(std::span<const std::uint8_t> levels, Word* destination, std::int32_t x, std::int32_t y) const override {
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const std::int64_t index = floorModulo<std::int64_t>(x, 32) + static_cast<std::int64_t>(i);
      Word& word = destination[index / 32];
      const Word bit = Word{1} << (31 - index % 32);
      word = value(levels[i], x + static_cast<std::int64_t>(i), y) != 0 ? word | bit : word & ~bit;
    }
  }
};

// A raster upright or turned by a quarter, a half or three quarters, cut by the clip at both
// sides and by the band's top, copied into the planes of 8-bit, 32-bit and 1-bit bands, these
// unscreened or through a screen that sets each row's pixels anew.
// Pixel i, j of the box takes, along and across the turned plane, the samples floor(i × extent /
// box) and floor(j × extent / box rows), also in the rows that repeat the source line of the row
// above; a plane larger than the box along an axis is cut. Each scene's raster follows another of
// other sizes in the same box, which it covers: a stretch worked out before is not kept.
template <int Bits>
void checkRaster(std::uint32_t code, std::optional<Plane> shared, int sampleBits, int orientation,
                 bool screened = false) {
  const BandFormat& format = *DLBandFormat(code);
  constexpr std::int32_t kWidth = 700, kHeight = 40, kTop = 128;
  const std::int64_t stride = (std::int64_t{kWidth} * Bits + 31) / 32;
  const bool quarter = orientation == 1 || orientation == 3;
  std::mt19937 random(code + static_cast<std::uint32_t>(orientation));
  for (int scene = 0; scene < 12; ++scene) {
    pmContext memory;
    std::vector<std::vector<Word>> planes(format.planes.size(), std::vector<Word>(stride * kHeight, 0));
    std::vector<typename BandCore<Bits>::PlaneTarget> targets;
    for (std::size_t p = 0; p < planes.size(); ++p)
      targets.push_back({planes[p].data(), stride, format.planes[p].type});
    BandCore<Bits> core(memory, format);
    ASSERT_TRUE(core.attach(0, kTop, kWidth, kHeight, targets, std::nullopt));
    if (screened)
      core.setScreens(
          std::vector<std::shared_ptr<const LevelScreen>>(planes.size(), std::make_shared<DiagonalScreen>()));
    core.setMode(4);
    core.setRop(0xCC);
    const std::int32_t clipLeft = static_cast<std::int32_t>(random() % 60);
    const std::int32_t clipRight = kWidth - 1 - static_cast<std::int32_t>(random() % 60);
    core.setClip({clipLeft, kTop, clipRight, kTop + kHeight - 1}, std::nullopt);
    RasterView view;
    view.x = static_cast<std::int32_t>(random() % 50) - 20;
    view.y = kTop - static_cast<std::int32_t>(random() % 9);
    view.width = 600 + static_cast<std::int32_t>(random() % 150);
    view.height = kHeight - 2 + static_cast<std::int32_t>(random() % 140);
    view.orientation = orientation;
    std::vector<SamplePlane> before, colors;
    std::vector<std::vector<std::uint8_t>> store;
    store.reserve(2 * format.planes.size());
    for (std::vector<SamplePlane>* raster : {&before, &colors})
      for (const PlaneColor& target : format.planes) {
        SamplePlane plane;
        plane.type = shared.value_or(target.type);
        plane.bits = sampleBits;
        // Enlarged along both axes of the box, or in every fourth scene at least as large as it.
        const auto extent = [&](std::int32_t box) {
          if (scene % 4 == 3) return box + static_cast<std::int32_t>(random() % 9);
          return 1 + static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(box - 1));
        };
        const std::int32_t along = extent(view.width), across = extent(view.height);
        plane.width = quarter ? across : along;
        plane.height = quarter ? along : across;
        plane.stride = std::int64_t{plane.width} * sampleBits / 8 + static_cast<std::int64_t>(random() % 3) * 4;
        store.emplace_back(plane.stride * plane.height);
        for (auto& b : store.back()) b = static_cast<std::uint8_t>(random());
        plane.data = store.back().data();
        raster->push_back(plane);
        if (shared) break;
      }
    for (const std::vector<SamplePlane>* raster : {&before, &colors}) {
      view.colors = *raster;
      view.entries = static_cast<std::uint32_t>(raster->size());
      core.drawRaster(view);
    }
    const auto index = [](std::int64_t i, std::int64_t extent, std::int64_t box) {
      return extent >= box ? i : i * extent / box;
    };
    for (std::size_t p = 0; p < planes.size(); ++p) {
      const SamplePlane& source = colors[shared ? 0 : p];
      const std::int64_t pw = source.width, ph = source.height;
      for (std::int32_t y = kTop; y < kTop + kHeight; ++y)
        for (std::int32_t x = 0; x < kWidth; ++x) {
          const std::int64_t i = x - view.x, j = y - view.y;
          Word expected = 0;
          if (x >= clipLeft && x <= clipRight && i >= 0 && i < view.width && j < view.height) {
            std::int64_t sx = 0, sy = 0;
            switch (orientation) {
              case 0: sx = index(i, pw, view.width), sy = index(j, ph, view.height); break;
              case 1: sy = index(i, ph, view.width), sx = pw - 1 - index(j, pw, view.height); break;
              case 2: sx = pw - 1 - index(i, pw, view.width), sy = ph - 1 - index(j, ph, view.height); break;
              default: sy = ph - 1 - index(i, ph, view.width), sx = index(j, pw, view.height); break;
            }
            const std::uint8_t* line = source.data + sy * source.stride;
            if (sampleBits == 32)
              expected = reinterpret_cast<const Word*>(line)[sx];
            else if (screened)
              expected = DiagonalScreen::value(line[sx], x, y);
            else
              expected = Word{line[sx]} >> (8 - std::min(Bits, 8));
          }
          ASSERT_EQ(PixelLayout<Bits>::pixel(planes[p][(y - kTop) * stride + x * Bits / 32], x % (32 / Bits)), expected)
              << "orientation " << orientation << " scene " << scene << " plane " << p << " pixel " << x << "," << y;
        }
    }
  }
}

TEST(ColumnWalk, UprightAndTurnedRastersKeepTheirSamplesInEveryDepth) {
  for (int orientation = 0; orientation < 4; ++orientation) {
    checkRaster<8>(0x301C7, std::nullopt, 8, orientation);        // four planes of bytes, one each
    checkRaster<32>(0x267C7, Plane::Rgb32, 32, orientation);      // words
    checkRaster<1>(0x30000, std::nullopt, 8, orientation);        // levels, placed without a screen
    checkRaster<1>(0x30000, std::nullopt, 8, orientation, true);  // and screened
  }
}

}  // namespace
}  // namespace xpsrender::band
