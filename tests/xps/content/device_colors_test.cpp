// Pixel conversions between display colour spaces at 16 bits a sample.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "xps/content/device_colors.h"

namespace xpsrender {
namespace {

DLColorSpace space(std::uint32_t id, std::uint32_t bits) {
  return {id, RasterFormatCode::make(3, bits, 3 * bits, true, true), DLSpaceType::Source, nullptr};
}

// A run of 8- or 16-bit sRGB goes through the colour layer into 8 or 16 bits within a level of what
// the colour mathematics gives a pixel at a time, and the same space at another depth is only widened.
TEST(DeviceColors, SixteenBitRunsConvertThroughTheColourLayer) {
  pmContext memory;
  XPSDeviceColors colors(memory);
  std::vector<std::uint8_t> narrow(3 * 64);
  std::vector<std::uint16_t> wide(narrow.size());
  for (std::size_t i = 0; i < narrow.size(); ++i) {
    narrow[i] = static_cast<std::uint8_t>((i * 37) % 256);
    wide[i] = static_cast<std::uint16_t>(narrow[i] * 257);
  }
  const auto* wideBytes = reinterpret_cast<const std::uint8_t*>(wide.data());
  // Pixel by pixel the colour mathematics runs without a table.
  std::vector<std::uint8_t> expected(narrow.size());
  for (std::size_t p = 0; p < 64; ++p)
    ASSERT_EQ(colors.convertPixels(space(41, 8), space(42, 8), nullptr, 0, &narrow[3 * p], &expected[3 * p], 1),
              DLResult::Ok);
  std::vector<std::uint8_t> table(narrow.size());
  ASSERT_EQ(colors.convertPixels(space(41, 8), space(42, 8), nullptr, 0, narrow.data(), table.data(), 64),
            DLResult::Ok);
  std::vector<std::uint8_t> fromWide(narrow.size());
  ASSERT_EQ(colors.convertPixels(space(41, 16), space(42, 8), nullptr, 0, wideBytes, fromWide.data(), 64),
            DLResult::Ok);
  std::vector<std::uint16_t> toWide(narrow.size());
  ASSERT_EQ(colors.convertPixels(space(41, 16), space(42, 16), nullptr, 0, wideBytes,
                                 reinterpret_cast<std::uint8_t*>(toWide.data()), 64),
            DLResult::Ok);
  for (std::size_t i = 0; i < narrow.size(); ++i) {
    EXPECT_LE(std::abs(table[i] - expected[i]), 1) << i;
    EXPECT_LE(std::abs(fromWide[i] - expected[i]), 1) << i;
    EXPECT_LE(std::abs(toWide[i] / 257.0 - expected[i]), 1.0) << i;
  }
  EXPECT_NE(expected, narrow);  // the conversion did something

  std::vector<std::uint16_t> same(narrow.size());
  ASSERT_EQ(colors.convertPixels(space(41, 8), space(41, 16), nullptr, 0, narrow.data(),
                                 reinterpret_cast<std::uint8_t*>(same.data()), 64),
            DLResult::Ok);
  EXPECT_EQ(same, wide);
  // A ramp into a 16-bit space: generated in the source's samples, then widened.
  const std::int64_t start[] = {0, 255 << 16, 0};
  const std::int64_t step[] = {255 << 16, -(255 << 16), 0};
  std::vector<std::uint16_t> ramp(6);
  ASSERT_EQ(colors.convertRamp(space(41, 8), space(41, 16), nullptr, start, step, 2,
                               reinterpret_cast<std::uint8_t*>(ramp.data())),
            DLResult::Ok);
  EXPECT_EQ(ramp, (std::vector<std::uint16_t>{0, 0xFFFF, 0, 0xFFFF, 0, 0}));
}

}  // namespace
}  // namespace xpsrender
