#include "color/pixel_conversion.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "color/builtin_data.h"
#include "color/icc/color_math.h"
#include "color/space_ids.h"

namespace xpsrender {
namespace {

double lightness(double y) { return y > 216.0 / 24389 ? 116 * std::cbrt(y) - 16 : y * 24389.0 / 27; }
double srgbLuminance(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

class PixelConversion : public ::testing::Test {
 protected:
  std::shared_ptr<CSProfile> open(CSBuiltinProfile profile) {
    return profiles_.CSProfileCacheOpen(CSBuiltinProfileBytes(profile));
  }
  pmContext memory_;
  CSProfileCache profiles_{memory_};
  CSTransformCache tables_{memory_};
};

// The same profile on both sides copies: sRGB onto an RGB device that uses the sRGB profile is exact.
TEST_F(PixelConversion, TheSameProfileCopies) {
  const CSConversionSide rgb{open(CSBuiltinProfile::SRGBOutput)};
  const CSConversionSide again{open(CSBuiltinProfile::SRGBOutput)};
  ASSERT_EQ(rgb.profile, again.profile);
  std::vector<std::uint8_t> in(3 * 256), out(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_EQ(RMConvPixels(tables_, rgb, again, {256, 7, in.data()}, {256, 7, out.data()}), 0);
  EXPECT_EQ(in, out);
  std::vector<std::uint16_t> wide = {0x1234, 0xFF00, 0x00FF};
  ASSERT_EQ(RMConvPixels(tables_, rgb, again, {1, 15, wide.data()}, {1, 7, out.data()}), 0);
  EXPECT_EQ(out[0], 0x12);
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_EQ(out[2], 0x00);
  EXPECT_EQ(tables_.size(), 0u);
}

// Runs go through one cached table and stay within two levels of the inverted L*; one pixel goes
// through the mathematics and stays within one.
TEST_F(PixelConversion, RunsUseOneCachedTable) {
  const CSConversionSide srgb{nullptr, kSRGBId};
  const CSConversionSide black{open(CSBuiltinProfile::GrayOutput)};
  std::vector<std::uint8_t> run(3 * 256), ink(256);
  for (int i = 0; i < 256; ++i) std::fill_n(run.begin() + 3 * i, 3, static_cast<std::uint8_t>(i));
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(RMConvPixels(tables_, srgb, black, {256, 7, run.data()}, {256, 7, ink.data()}), 0);
    EXPECT_EQ(tables_.size(), 1u);
  }
  for (int i = 0; i < 256; ++i) {
    const double expected = 255 * (1 - lightness(srgbLuminance(i / 255.0)) / 100);
    EXPECT_NEAR(ink[static_cast<std::size_t>(i)], expected, 2.0) << i;
    std::uint8_t one = 0;
    ASSERT_EQ(RMConvPixels(tables_, srgb, black, {1, 7, run.data() + 3 * i}, {1, 7, &one}), 0);
    EXPECT_NEAR(one, expected, 1.0) << i;
  }
  // Another destination of formulas is another table.
  std::vector<std::uint8_t> lab(3 * 256);
  ASSERT_EQ(RMConvPixels(tables_, srgb, {nullptr, kLabId}, {256, 7, run.data()}, {256, 7, lab.data()}), 0);
  EXPECT_EQ(tables_.size(), 2u);
  EXPECT_EQ(lab[3 * 255], 255);
  EXPECT_NEAR(lab[3 * 255 + 1], 128, 1);
  EXPECT_TRUE(tables_.CSTransformCacheFree());
  EXPECT_EQ(tables_.size(), 0u);
}

// A sampled table of four inputs keeps the steps of byte samples along its inputs, through which
// CMYK runs of a page's width give the bytes that the table gives without them; a table of three
// inputs keeps none.
TEST_F(PixelConversion, CMYKRunsTakeTheirPlacesFromTheTable) {
  const CSConversionSide cmyk{open(CSBuiltinProfile::SwopInput)};
  const CSConversionSide srgb{nullptr, kSRGBId};
  // Tables of three outputs at 8 bits, as byte rows into RGB take them.
  const auto sample = [&](CSSourceKind from, CSDestinationKind to, const CSTransform* source,
                          const CSTransform* destination, int inputs, CSSampledTable& table) {
    return RMSampleTransform(memory_, static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to), source,
                             destination, inputs, 3, 8, table);
  };
  const CSTransform* source = cmyk.profile->transform(CSDirection::DeviceToPCS, RMIntentIndex(cmyk.intent));
  ASSERT_NE(source, nullptr);
  CSSampledTable table;
  ASSERT_EQ(sample(CSSourceKind::ICC, CSDestinationKind::SRGB, source, nullptr, 4, table), 0);
  ASSERT_NE(table.view().axisSteps, nullptr);
  CSTableView plain = table.view();
  plain.axisSteps = nullptr;
  for (const std::uint32_t width : {2550u, 4961u}) {
    std::vector<std::uint8_t> run(4 * width), expected(3 * width), converted(3 * width);
    for (std::size_t i = 0; i < run.size(); ++i) run[i] = static_cast<std::uint8_t>(i * 7 + i / 1021);
    ASSERT_TRUE(CSInterpolateND({width, 7, run.data()}, {width, 7, expected.data()}, plain));
    ASSERT_EQ(RMConvPixels(tables_, cmyk, srgb, {width, 7, run.data()}, {width, 7, converted.data()}), 0);
    EXPECT_EQ(converted, expected) << width;
  }
  const std::shared_ptr<CSProfile> rgb = open(CSBuiltinProfile::SRGBOutput);
  const CSTransform* device = rgb->transform(CSDirection::PCSToDevice, RMIntentIndex(RMIntent::Relative));
  ASSERT_NE(device, nullptr);
  CSSampledTable three;
  ASSERT_EQ(sample(CSSourceKind::SRGB, CSDestinationKind::ICC, nullptr, device, 3, three), 0);
  EXPECT_EQ(three.view().axisSteps, nullptr);
}

// A conversion that holds its table converts every run as a conversion made for that run alone
// does: runs of the table's depths through the table, single pixels through the mathematics, runs
// of other depths as they would go without it, and after the cache has freed its tables and
// sampled another pair's.
TEST_F(PixelConversion, AHeldTableConvertsAsAFreshConversion) {
  const CSConversionSide srgb{nullptr, kSRGBId};
  const CSConversionSide cmyk{open(CSBuiltinProfile::SwopProcessBlack)};
  std::vector<std::uint8_t> bytes(3 * 256);
  std::vector<std::uint16_t> words(3 * 256);
  std::vector<float> floats(3 * 256);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(i / 3 + i % 3 * 40);
    words[i] = static_cast<std::uint16_t>(bytes[i] * 257 + i % 5);
    floats[i] = static_cast<float>(bytes[i]) / 255;
  }
  struct Case {
    const char* name;
    std::uint32_t count, sourceFormat, destinationFormat;
    void* source;
    bool freeFirst;  // the cache frees its tables, and samples another pair's, before the run
  };
  const Case cases[] = {
      {"bytes", 256, 7, 7, bytes.data(), false},
      {"two pixels", 2, 7, 7, bytes.data() + 300, false},
      {"one pixel", 1, 7, 7, bytes.data() + 3 * 77, false},
      {"words into bytes", 256, 15, 7, words.data(), false},
      {"bytes into words", 256, 7, 15, bytes.data(), false},
      {"floats into bytes", 256, 31, 7, floats.data(), false},
      {"bytes into floats", 256, 7, 31, bytes.data(), false},
      {"12 bits into bytes", 256, 11, 7, words.data(), false},
      {"bytes into 12 bits", 256, 7, 11, bytes.data(), false},
      {"no samples", 256, 7, 7, nullptr, false},
      {"after freeing", 256, 7, 7, bytes.data(), true},
  };
  CSRunConversion held(srgb, cmyk);
  std::vector<std::uint8_t> ink(256 * 16);
  ASSERT_EQ(held.CSRunConversionConvert(tables_, {256, 7, bytes.data()}, {256, 7, ink.data()}), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.freeFirst) {
      EXPECT_TRUE(tables_.CSTransformCacheFree());
      ASSERT_EQ(RMConvPixels(tables_, srgb, {nullptr, kLabId}, {256, 7, bytes.data()}, {256, 7, ink.data()}), 0);
    }
    std::vector<std::uint8_t> fromHeld(256 * 16, 0xA5), fromFresh(fromHeld);
    const int answer = held.CSRunConversionConvert(tables_, {c.count, c.sourceFormat, c.source},
                                                   {c.count, c.destinationFormat, fromHeld.data()});
    EXPECT_EQ(answer, RMConvPixels(tables_, srgb, cmyk, {c.count, c.sourceFormat, c.source},
                                   {c.count, c.destinationFormat, fromFresh.data()}));
    EXPECT_EQ(fromHeld, fromFresh);
  }
  // Single pixels through the mathematics, not the table, which gives some of them otherwise.
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::array<std::uint8_t, 4> one{}, fresh{};
    ASSERT_EQ(held.CSRunConversionConvert(tables_, {1, 7, bytes.data() + 3 * i}, {1, 7, one.data()}), 0);
    ASSERT_EQ(RMConvPixels(tables_, srgb, cmyk, {1, 7, bytes.data() + 3 * i}, {1, 7, fresh.data()}), 0);
    ASSERT_EQ(one, fresh) << i;
  }
}

TEST_F(PixelConversion, RefusesWhatItCannotDo) {
  const CSConversionSide srgb{nullptr, kSRGBId};
  std::vector<std::uint8_t> in(8), out(8);
  EXPECT_EQ(RMConvPixels(tables_, srgb, {nullptr, 7}, {2, 7, in.data()}, {2, 7, out.data()}), 14);
  EXPECT_EQ(RMConvPixels(tables_, srgb, {nullptr, kLabId}, {2, 11, in.data()}, {2, 7, out.data()}), 11);
  EXPECT_EQ(RMConvPixels(tables_, {nullptr, kLabId}, srgb, {1, 7, in.data()}, {1, 7, out.data()}), 2);
}

}  // namespace
}  // namespace xpsrender

namespace xpsrender {
namespace {

// Memory reclaim frees the sampled tables, but not from within the cache's own insertion, whose
// vector is then in use; the table already cached survives the failed insertion.
TEST(TransformCache, ReclaimSparesTheCacheWhileATableIsAdded) {
  pmContext memory;
  CSTransformCache cache(memory);
  int asked = 0;
  const ReclaimRegistration reclaim(memory, ReclaimLevel::ColorManager, [&](pmFlags) {
    ++asked;
    return cache.CSTransformCacheReclaim();
  });
  const auto key = [](std::uint32_t formula) {
    return CSTransformCache::Key{nullptr, formula, {}, RMIntent::Relative, RMIntent::Relative};
  };
  ASSERT_EQ(cache.CSTransformCacheAdd(key(41), memory.makeUnique<CSSampledTable>()), 0);
  auto second = memory.makeUnique<CSSampledTable>();
  memory.setCap(memory.bytesInUse() + 8);
  EXPECT_EQ(cache.CSTransformCacheAdd(key(42), std::move(second)), -1);
  EXPECT_GT(asked, 0);
  EXPECT_NE(cache.CSTransformCacheFind(key(41)), nullptr);
  memory.setCap(pmContext::kNoCap);
  EXPECT_TRUE(cache.CSTransformCacheReclaim());
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace xpsrender
