// Pixel conversions between display colour spaces at 16 bits a sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "color/color_math_dispatch.h"
#include "color/space_chain.h"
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

// Under a shortage of memory the conversion tables go, and the next run builds them again to the
// same values; with none left there is nothing to give.
TEST(DeviceColors, GiveBackTheirConversionTablesUnderAShortage) {
  pmContext memory;
  XPSDeviceColors colors(memory);
  std::vector<std::uint8_t> source(3 * 64);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>((i * 53) % 256);
  std::vector<std::uint8_t> first(source.size()), again(source.size());
  EXPECT_FALSE(colors.XPSColMgrMemoryReclaim());
  ASSERT_EQ(colors.convertPixels(space(41, 8), space(42, 8), nullptr, 0, source.data(), first.data(), 64),
            DLResult::Ok);
  const std::size_t held = memory.bytesInUse();
  EXPECT_TRUE(colors.XPSColMgrMemoryReclaim());
  EXPECT_LT(memory.bytesInUse(), held);
  EXPECT_FALSE(colors.XPSColMgrMemoryReclaim());
  ASSERT_EQ(colors.convertPixels(space(41, 8), space(42, 8), nullptr, 0, source.data(), again.data(), 64),
            DLResult::Ok);
  EXPECT_EQ(again, first);
}

// A conversion is said to copy exactly when its bytes come out as they went in: for spaces of one
// id and node, for two nodes of one formula (a blend space going to the device), and never
// between formulas, depths or component counts.
TEST(DeviceColors, CopyPixelsExactlyWhenTheConversionKeepsTheirValues) {
  pmContext memory;
  XPSDeviceColors colors(memory);
  const auto node = [](std::uint32_t formula) {
    auto made = std::make_shared<RMSpaceRef>();
    made->side.formulaId = formula;
    return made;
  };
  const auto srgb = node(kSRGBId), alsoSrgb = node(kSRGBId), scrgb = node(kSCRGBId);
  const auto of = [](std::uint32_t id, std::uint32_t components, std::uint32_t bits, DLSpaceType type,
                     std::shared_ptr<RMSpaceRef> ref) {
    return DLColorSpace{id, RasterFormatCode::make(components, bits, components * bits, true, true), type,
                        std::move(ref)};
  };
  struct Case {
    const char* name;
    DLColorSpace from, to;
    bool copies;
  };
  const Case cases[] = {
      {"one space", space(41, 8), space(41, 8), true},
      {"two nodes of one formula", of(254, 3, 8, DLSpaceType::Blend, srgb),
       of(250, 3, 8, DLSpaceType::Device, alsoSrgb), true},
      {"two formulas", of(254, 3, 8, DLSpaceType::Blend, srgb), of(250, 3, 8, DLSpaceType::Device, scrgb), false},
      {"two ids without nodes", space(41, 8), space(42, 8), false},
      {"another depth", space(41, 8), space(41, 16), false},
      {"a depth of 16 on both sides", space(41, 16), space(41, 16), false},
      {"another component count", of(254, 3, 8, DLSpaceType::Blend, srgb), of(250, 1, 8, DLSpaceType::Device, srgb),
       false},
  };
  std::vector<std::uint8_t> source(3 * 2 * 97);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>((i * 101 + 7) % 256);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(colors.copiesPixels(c.from, c.to, nullptr), c.copies);
    if (!c.copies) continue;
    std::vector<std::uint8_t> converted(source.size(), 0x5A);
    ASSERT_EQ(colors.convertPixels(c.from, c.to, nullptr, 0, source.data(), converted.data(), 97), DLResult::Ok);
    EXPECT_TRUE(std::equal(source.begin(), source.begin() + 3 * 97, converted.begin()));
  }
  // The formula of the two nodes above does change values on its way to another formula.
  std::vector<std::uint8_t> changed(source.size());
  ASSERT_EQ(colors.convertPixels(cases[2].from, cases[2].to, nullptr, 0, source.data(), changed.data(), 97),
            DLResult::Ok);
  EXPECT_FALSE(std::equal(source.begin(), source.begin() + 3 * 97, changed.begin()));
}

}  // namespace
}  // namespace xpsrender
