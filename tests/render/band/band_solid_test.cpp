// Fills and masks in solid colours take loops of their own when nothing but the clip rectangle
// and a mask's own bits limit the painting; with a clip mask of all ones they go through the
// general row loop, which must give the same bytes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "base/memory.h"
#include "render/band/band_core.h"
#include "render/band/band_format.h"

namespace xpsrender::band {
namespace {

struct Planes {
  std::int64_t strideWords = 0;
  std::vector<std::vector<Word>> words;
};

template <int Bits>
Planes paintMasks(const BandFormat& format, std::uint32_t seed, std::int32_t width, std::int32_t height,
                  bool clipOfOnes) {
  std::mt19937 random(seed);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  constexpr std::int32_t kTop = 300;  // the band's first page row
  Planes planes;
  planes.strideWords = (std::int64_t{width} * Bits + 31) / 32 + pick(0, 2);
  std::vector<typename BandCore<Bits>::PlaneTarget> targets;
  for (const PlaneColor& color : format.planes) {
    std::vector<Word> words(static_cast<std::size_t>(planes.strideWords * height));
    for (Word& word : words) word = pick(0, 2) == 0 ? 0 : static_cast<Word>(random());
    planes.words.push_back(std::move(words));
    targets.push_back({planes.words.back().data(), planes.strideWords, color.type});
  }
  pmContext memory;
  BandCore<Bits> core(memory, format);
  EXPECT_TRUE(core.attach(0, kTop, width, height, targets, std::nullopt));
  const std::int64_t clipWords = (width + 31) / 32;
  const std::vector<Word> ones(static_cast<std::size_t>(clipWords * height), ~Word{0});
  const BitRows clipMask{ones.data(), clipWords, 0, kTop, static_cast<std::int32_t>(clipWords * 32), height};
  for (int step = 0; step < 60; ++step) {
    // Plain copies and codes that combine with what the planes hold, in both fill modes.
    const std::array<std::uint8_t, 6> codes{0xB8, 0xCC, 0xE2, 0x66, 0xEE, 0x88};
    core.setRop(pick(0, 3) == 0 ? static_cast<std::uint8_t>(pick(0, 255)) : codes[pick(0, 5)]);
    core.setMode(pick(0, 1) == 0 ? 0 : 1);
    std::array<std::uint8_t, 4> levels{};
    for (std::uint8_t& level : levels) level = pick(0, 3) == 0 ? 0 : pick(0, 3) == 0 ? 255 : pick(0, 255);
    core.setColor(std::span(levels).first(format.components), false);
    const Box clip{pick(-5, width / 2), kTop + pick(-2, height / 2), pick(width / 2, width + 5),
                   kTop + pick(height / 2, height + 2)};
    core.setClip(clip, clipOfOnes ? std::optional<BitRows>(clipMask) : std::nullopt);
    if (step % 3 == 1) {
      // Rectangles and trapezoids, some partly off the band, some rows empty.
      const std::int32_t rows = pick(1, height + 4), top = kTop + pick(-4, height);
      if (pick(0, 1) == 0) {
        const std::int32_t x0 = pick(-10, width + 5);
        core.fillRect({x0, top, x0 + pick(-1, width), top + rows - 1});
        continue;
      }
      const std::int32_t left = pick(-20, width), right = pick(-5, width + 20);
      const std::int32_t leftStep = pick(-7, 7), rightStep = pick(-7, 7);
      core.fillTrapezoid(top, rows,
                         [&](std::int32_t k) { return std::pair{left + k * leftStep, right + k * rightStep}; });
      continue;
    }
    // Glyph-sized masks at any bit offset, some partly off the band, with rows of spare words.
    const std::int32_t maskWidth = pick(1, 110), maskHeight = pick(1, height + 4);
    const std::int64_t maskWords = (maskWidth + 31) / 32 + pick(0, 1);
    std::vector<Word> bits(static_cast<std::size_t>(maskWords * maskHeight));
    for (Word& word : bits) word = pick(0, 3) == 0 ? ~Word{0} : static_cast<Word>(random());
    core.maskFill({bits.data(), maskWords, pick(-40, width + 5), kTop + pick(-4, height), maskWidth, maskHeight});
  }
  return planes;
}

template <int Bits>
void compareFormat(const BandFormat& format) {
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    const std::int32_t width = std::array{33, 200, 97, 64}[seed % 4];
    const std::int32_t height = 3 + static_cast<std::int32_t>(seed) * 3;
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << width << " wide");
    const Planes fast = paintMasks<Bits>(format, seed, width, height, false);
    const Planes plain = paintMasks<Bits>(format, seed, width, height, true);
    ASSERT_EQ(fast.words, plain.words);
  }
}

TEST(BandSolid, SolidFillsAndMasksPaintTheBytesOfTheGeneralRowLoop) {
  for (const BandFormat& format : DLBandFormats()) {
    if (format.tag) continue;
    SCOPED_TRACE(testing::Message() << "format " << format.code);
    switch (format.bits) {
      case 1: compareFormat<1>(format); break;
      case 2: compareFormat<2>(format); break;
      case 4: compareFormat<4>(format); break;
      case 8: compareFormat<8>(format); break;
      default: compareFormat<32>(format); break;
    }
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace xpsrender::band
