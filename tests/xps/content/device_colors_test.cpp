// Pixel conversions between display colour spaces at 16 bits a sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "color/builtin_data.h"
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

// A route found once converts every run as convertPixels converts it alone, whatever its length
// (one pixel goes through the mathematics, more through a table) and also after the tables have
// been given back, along every way that conversions take: through tables of one, three and four
// inputs at 8 and 16 bits, through one profile copied, another depth, and the refusals.
TEST(DeviceColors, ARouteConvertsEveryRunAsConvertingItAloneDoes) {
  pmContext memory;
  XPSDeviceColors colors(memory);
  CSProfileCache profiles(memory);
  const auto node = [&](CSBuiltinProfile profile) {
    auto made = std::make_shared<RMSpaceRef>();
    made->side.profile = profiles.CSProfileCacheOpen(CSBuiltinProfileBytes(profile));
    EXPECT_NE(made->side.profile, nullptr);
    return made;
  };
  const auto of = [](std::uint32_t id, std::uint32_t components, std::uint32_t bits, DLSpaceType type,
                     std::shared_ptr<RMSpaceRef> ref = nullptr) {
    return DLColorSpace{id, RasterFormatCode::make(components, bits, components * bits, true, true), type,
                        std::move(ref)};
  };
  const auto cmyk = node(CSBuiltinProfile::SwopPureBlack);
  struct Case {
    const char* name;
    DLColorSpace from, to;
    DLResult result;
    bool table;  // whether runs go through a sampled table
  };
  const Case cases[] = {
      {"sRGB into CMYK", space(41, 8), of(250, 4, 8, DLSpaceType::Device, cmyk), DLResult::Ok, true},
      {"sRGB into one ink", space(41, 8), of(250, 1, 8, DLSpaceType::Device, node(CSBuiltinProfile::GrayOutput)),
       DLResult::Ok, true},
      {"CMYK into CMYK", of(252, 4, 8, DLSpaceType::Source, node(CSBuiltinProfile::SwopInput)),
       of(250, 4, 8, DLSpaceType::Device, node(CSBuiltinProfile::SwopProcessBlack)), DLResult::Ok, true},
      {"gray into sRGB", of(kLinearGrayId, 1, 8, DLSpaceType::Source), space(41, 8), DLResult::Ok, true},
      {"16 bits into 8", space(41, 16), space(42, 8), DLResult::Ok, true},
      {"16 bits into 16", space(41, 16), space(42, 16), DLResult::Ok, true},
      {"one profile", of(254, 4, 8, DLSpaceType::Blend, cmyk), of(250, 4, 8, DLSpaceType::Device, cmyk), DLResult::Ok,
       false},
      {"another depth", space(41, 8), space(41, 16), DLResult::Ok, false},
      {"back to 8 bits", space(41, 16), space(41, 8), DLResult::Ok, false},
      {"no formula between them", of(kLabId, 3, 8, DLSpaceType::Source), space(41, 8), DLResult::ColorUnsupported,
       false},
      {"no space", space(7, 8), space(42, 8), DLResult::ColorUnsupported, false},
  };
  // Runs of every length to 40, and longer ones; the pixels random, with stretches of one colour.
  std::vector<std::size_t> runs;
  for (std::size_t length = 1; length <= 40; ++length) runs.push_back(length);
  for (const std::size_t length : {1, 97, 1, 2, 300, 1, 1, 640}) runs.push_back(length);
  std::size_t pixels = 0;
  for (const std::size_t run : runs) pixels += run;
  std::mt19937 random(23);
  std::vector<std::uint8_t> source(pixels * 8);
  for (std::uint8_t& byte : source) byte = static_cast<std::uint8_t>(random());
  for (std::size_t at = 0; at + 200 < source.size(); at += 1000) std::fill_n(source.begin() + at, 200, 0x40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pmUnique<DLXPixelRoute> route = colors.pixelRoute(memory, c.from, c.to, nullptr, 0);
    ASSERT_NE(route, nullptr);
    std::vector<std::uint8_t> fast(pixels * c.to.bytesPerColor()), plain(fast.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      // Halfway the tables are given back, and the route builds its own again.
      const bool halfway = i == runs.size() / 2;
      if (halfway) (void)colors.XPSColMgrMemoryReclaim();
      const std::size_t freed = memory.bytesInUse();
      const std::uint8_t* from = source.data() + at * c.from.bytesPerColor();
      const std::size_t offset = at * c.to.bytesPerColor();
      ASSERT_EQ(route->convert(from, fast.data() + offset, runs[i]), c.result) << "run " << i;
      if (halfway && c.table) {
        EXPECT_GT(memory.bytesInUse(), freed);
      }
      ASSERT_EQ(colors.convertPixels(c.from, c.to, nullptr, 0, from, plain.data() + offset, runs[i]), c.result);
      at += runs[i];
    }
    EXPECT_EQ(fast, plain);
  }
  // A route is alike only with one found again for the same ends, whatever way it takes, as runs
  // of several tags go as one only where their ways are alike.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pmUnique<DLXPixelRoute> route = colors.pixelRoute(memory, c.from, c.to, nullptr, 0);
    const pmUnique<DLXPixelRoute> again = colors.pixelRoute(memory, c.from, c.to, nullptr, 0);
    ASSERT_NE(route, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(route->sameAs(*again));
    EXPECT_TRUE(again->sameAs(*route));
    for (const Case& other : cases) {
      if (&other == &c) continue;
      const pmUnique<DLXPixelRoute> elsewhere = colors.pixelRoute(memory, other.from, other.to, nullptr, 0);
      ASSERT_NE(elsewhere, nullptr);
      EXPECT_FALSE(route->sameAs(*elsewhere)) << other.name;
    }
  }
}

// The remembered Labs are those of the very colours asked for, bit for bit, as a gradient's runs
// ask for them: the held colour against colour after colour, then the last as the new held one;
// colours that differ in one component alone, in space alone, in the sign of a zero, out of range
// or not a number are told apart.
TEST(RecentLabs, GiveTheLabOfTheColourAskedFor) {
  const auto colour = [](XPSParsedColor::Space space, float r, float g, float b) {
    XPSParsedColor parsed;
    parsed.space = space;
    parsed.count = 3;
    parsed.components[0] = r, parsed.components[1] = g, parsed.components[2] = b;
    return parsed;
  };
  constexpr auto kSRGB = XPSParsedColor::Space::SRGB;
  constexpr auto kScRGB = XPSParsedColor::Space::ScRGB;
  std::vector<XPSParsedColor> asked;
  XPSParsedColor held = colour(kSRGB, 0.2F, 0.4F, 0.6F);
  for (int i = 1; i <= 600; ++i) {
    const XPSParsedColor next = colour(i % 3 == 0 ? kScRGB : kSRGB, 0.2F, 0.4F, 0.6F + static_cast<float>(i) / 2048);
    asked.push_back(held);
    asked.push_back(next);
    if (i % 5 == 0) held = next;
  }
  const XPSParsedColor odd[] = {colour(kSRGB, 0.2F, 0.4F, 0.6F),   colour(kScRGB, 0.2F, 0.4F, 0.6F),
                                colour(kSRGB, 0.0F, 0.5F, 0.5F),   colour(kSRGB, -0.0F, 0.5F, 0.5F),
                                colour(kSRGB, 0.5F, 0.0F, 0.5F),   colour(kSRGB, 0.5F, 0.5F, 0.0F),
                                colour(kSRGB, 1.5F, -2.0F, 0.25F), colour(kSRGB, std::nanf(""), 0.5F, 0.5F)};
  for (int round = 0; round < 3; ++round)
    for (const XPSParsedColor& c : odd) asked.push_back(c);
  XPSRecentLabs recent;
  const auto bits = [](const std::array<float, 3>& lab) {
    return std::array<std::uint32_t, 3>{std::bit_cast<std::uint32_t>(lab[0]), std::bit_cast<std::uint32_t>(lab[1]),
                                        std::bit_cast<std::uint32_t>(lab[2])};
  };
  for (std::size_t i = 0; i < asked.size(); ++i)
    ASSERT_EQ(bits(recent.lab(asked[i])), bits(XPSFormulaLab(asked[i]))) << i;
}

// A value read back without its text is the value that reading its text gives, bit for bit: zeros
// of either sign, the values that fall halfway between two seventh decimals (odd 256ths, ties
// that go to the even one), those about the limits of rounding to zero and of the largest value,
// values beyond it, tiny and huge ones, and many of every size; a value that is not finite has
// no number for a text.
TEST(DeviceColors, ReadBackValuesAsTheirTextReads) {
  const auto bits = [](float value) { return std::bit_cast<std::uint32_t>(value); };
  const auto check = [&](float value) {
    std::array<char, 256> text{};
    const std::string_view written = XPSWriteScRGBColor(text, {value, value, value, value});
    ASSERT_FALSE(written.empty()) << value;
    XPSParsedColor parsed;
    ASSERT_EQ(XPSParseColor(written, parsed), XPSResult::Ok) << written;
    const std::optional<float> read = XPSReadBackColorValue(value);
    ASSERT_TRUE(read.has_value()) << written;
    ASSERT_EQ(bits(*read), bits(parsed.components[0])) << written << " " << *read;
    ASSERT_EQ(bits(std::clamp(*read, 0.0F, 1.0F)), bits(parsed.alpha)) << written;
  };
  std::vector<float> values = {0.0F,
                               -0.0F,
                               1.0F,
                               -1.0F,
                               0.1F,
                               0.5F,
                               8.0F,
                               -8.0F,
                               8.5F,
                               -9.0F,
                               1e30F,
                               -3.4e38F,
                               std::numeric_limits<float>::max(),
                               std::numeric_limits<float>::denorm_min(),
                               -std::numeric_limits<float>::denorm_min(),
                               std::numeric_limits<float>::min()};
  for (const float edge : {5e-8F, 1.5e-7F, 0.99999995F, 7.99999995F, 8.0F, 1.0F, 0.04045F, 0.0031308F}) {
    float below = edge, above = edge;
    for (int i = 0; i < 8; ++i) {
      below = std::nextafter(below, 0.0F);
      above = std::nextafter(above, 10.0F);
      values.insert(values.end(), {below, above, -below, -above});
    }
  }
  for (int k = 1; k < 8 * 256; k += 2) values.push_back(static_cast<float>(k) / 256);  // ties
  std::mt19937 random(25);
  std::uniform_real_distribution<float> unit(0, 1);
  std::uniform_int_distribution<std::uint32_t> pattern(0, 0x41100000);  // every float up to 9
  for (int i = 0; i < 200000; ++i) {
    values.push_back(unit(random));
    values.push_back(std::bit_cast<float>(pattern(random)));
  }
  for (const float value : values) ASSERT_NO_FATAL_FAILURE(check(value));
  for (const float value : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_FALSE(XPSReadBackColorValue(value).has_value());
    std::array<char, 256> text{};
    XPSParsedColor parsed;
    EXPECT_NE(XPSParseColor(XPSWriteScRGBColor(text, {1, value, 0, 0}), parsed), XPSResult::Ok);
  }
}

}  // namespace
}  // namespace xpsrender
