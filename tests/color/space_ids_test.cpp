/*
 * Checks the lookups that turn colour space ids and ICC signatures into raster formats, and those
 * that lead back from a format to an id, a model code or a signature. Builtin formats are the
 * result under test first and later the input of the class lookups, so a changed layout rule can
 * fail both tests. Inputs without an entry are covered too, and their answers differ by lookup:
 * format::kNone, 0 or 255.
 */
#include "color/space_ids.h"

#include <gtest/gtest.h>

#include <utility>

namespace xpsrender {
namespace {

TEST(SpaceIds, FormatsOfBuiltinSpacesAndIccSpaces) {
  const RasterFormatCode rgb8 = RMFormatFromBuiltinId(2, 8);
  EXPECT_EQ(rgb8.components(), 3u);
  EXPECT_TRUE(rgb8.additive());
  EXPECT_TRUE(rgb8.interleaved());
  EXPECT_EQ(rgb8.bitsPerPixel(), 24u);
  // Below 8 bits the components are not interleaved and bits per pixel counts one component only:
  // 4 here, against 3 x 8 = 24 above.
  const RasterFormatCode rgb4 = RMFormatFromBuiltinId(2, 4);
  EXPECT_FALSE(rgb4.interleaved());
  EXPECT_EQ(rgb4.bitsPerPixel(), 4u);
  const RasterFormatCode black8 = RMFormatFromBuiltinId(7, 8);
  EXPECT_EQ(black8.components(), 1u);
  EXPECT_FALSE(black8.additive());
  EXPECT_FALSE(black8.interleaved());
  EXPECT_EQ(black8.bitsPerPixel(), 8u);
  // Id and depth must both be known: 45 fails at a valid depth, and 3 bits fails for id 2, which
  // works at 4 and 8.
  EXPECT_EQ(RMFormatFromBuiltinId(45, 8).value(), 0u);
  EXPECT_EQ(RMFormatFromBuiltinId(2, 3).value(), 0u);

  // Two colorants at 4 bits answer 32 bits a pixel, unlike 3CLR at 4 bits in the next test, which
  // answers 4.
  const RasterFormatCode two = RMFormatFromICCSpace(sig("2CLR"), 4);
  EXPECT_EQ(two.bitsPerPixel(), 32u);
  EXPECT_EQ(two.bitsPerComponent(), 4u);
  EXPECT_FALSE(RMFormatFromICCSpace(sig("GRAY"), 8).additive());
  EXPECT_EQ(RMFormatFromICCSpace(sig("CMYK"), 16).bitsPerPixel(), 64u);
  EXPECT_EQ(RMFormatFromICCSpace(sig("RGB "), 32), format::kNone);
  EXPECT_EQ(RMFormatFromICCSpace(sig("9CLR"), 8), format::kNone);
}

// In these rows a space is interleaved when it has several components at 8 or 16 bits, and a pixel
// is then components x bits: 7 x 8 = 56 for 7CLR. Otherwise it is the bits of one component.
TEST(SpaceIds, IccSpacesGiveTheirComponentsAndLayout) {
  const struct {
    Signature space;
    std::uint32_t bits, components;
    bool additive, interleaved;
    std::uint32_t bitsPerPixel;
  } cases[] = {
      {sig("GRAY"), 16, 1, false, false, 16}, {sig("HLS "), 8, 3, true, true, 24},
      {sig("Luv "), 16, 3, true, true, 48},   {sig("3CLR"), 4, 3, true, false, 4},
      {sig("CMY "), 8, 3, false, true, 24},   {sig("CMYK"), 2, 4, false, false, 2},
      {sig("4CLR"), 8, 4, true, true, 32},    {sig("4CLR"), 1, 4, true, false, 1},
      {sig("2CLR"), 8, 2, true, true, 16},    {sig("2CLR"), 16, 2, true, true, 32},
      {sig("5CLR"), 8, 5, true, true, 40},    {sig("6CLR"), 2, 6, true, false, 2},
      {sig("7CLR"), 8, 7, true, true, 56},    {sig("8CLR"), 16, 8, true, true, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.space << std::dec << " at " << c.bits << " bits");
    const RasterFormatCode code = RMFormatFromICCSpace(c.space, c.bits);
    EXPECT_EQ(code.components(), c.components);
    EXPECT_EQ(code.bitsPerComponent(), c.bits);
    EXPECT_EQ(code.additive(), c.additive);
    EXPECT_EQ(code.interleaved(), c.interleaved);
    EXPECT_EQ(code.bitsPerPixel(), c.bitsPerPixel);
  }
}

TEST(SpaceIds, UsagesOfColourFormatsAndAttributeFlags) {
  const std::pair<std::uint32_t, std::uint32_t> formats[] = {{2, 1}, {4, 2}, {8, 3}, {16, 4}, {64, 9}, {32, 0}, {1, 0}};
  for (const auto& [format, usage] : formats) EXPECT_EQ(RMUsageFromColorFormat(format), usage) << format;
  // A flag must match exactly, not as a bit set: 1 and 2 have usages, but 3, which holds both,
  // gives 0. The numbering also differs from colour formats, where 32 gives 0 instead of 7.
  const std::pair<std::uint32_t, std::uint32_t> flags[] = {
      {2, 1},  {128, 1},  {4, 2},  {256, 2},  {8, 3},    {512, 3}, {16, 4}, {1024, 4},  {1, 7},
      {32, 7}, {4096, 8}, {64, 9}, {2048, 9}, {8192, 9}, {0, 0},   {3, 0},  {16384, 0},
  };
  for (const auto& [flag, usage] : flags) EXPECT_EQ(RMUsageFromAttributeFlag(flag), usage) << flag;
}

TEST(SpaceIds, ClassesModelsAndSpacesOfFormats) {
  struct Case {
    RasterFormatCode format;
    std::uint32_t id, model;
    Signature space;
  };
  // GRAY and CMYK each appear under two ids with different model codes, so the signature alone
  // does not identify the builtin space.
  const Case cases[] = {
      {RMFormatFromBuiltinId(1, 8), 1, 1, sig("GRAY")},
      {RMFormatFromBuiltinId(7, 1), 7, 2, sig("GRAY")},
      {RMFormatFromBuiltinId(2, 8), 2, 3, sig("RGB ")},
      {RMFormatFromBuiltinId(3, 2), 3, 4, sig("CMY ")},
      {RMFormatFromBuiltinId(4, 8), 4, 5, sig("CMYK")},
      {RMFormatFromBuiltinId(5, 4), 5, 6, sig("CMYK")},
      {format::kNone, 255, 0, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RMBuiltinIdFromFormatClass(c.format), c.id);
    EXPECT_EQ(RMColorModelCode(c.format == format::kNone ? 0 : RMColorClass(c.format)), c.model);
    EXPECT_EQ(RMICCSpaceFromFormat(c.format), c.space);
  }
}

TEST(SpaceIds, CountsIntentsAndResolutions) {
  EXPECT_EQ(RMComponentCount(44), 4u);
  EXPECT_EQ(RMComponentCount(29), 1u);
  EXPECT_EQ(RMDLComponentCount(29), 3u);
  EXPECT_EQ(RMDLComponentCount(35), 0u);
  EXPECT_EQ(RMComponentCount(45), 0u);
  EXPECT_EQ(RMICCSpaceFromId(18), sig("Lab "));
  // The second argument moves the boundary: 41 counts as profile backed only when it is false.
  EXPECT_TRUE(RMIsProfileBackedId(45, true));
  EXPECT_FALSE(RMIsProfileBackedId(41, true));
  EXPECT_TRUE(RMIsProfileBackedId(41, false));
  EXPECT_FALSE(RMIsProfileBackedId(40, false));
  EXPECT_EQ(RMIntentIndex(RMIntent::Perceptual), 0);
  EXPECT_EQ(RMIntentIndex(RMIntent::Saturation), 2);
  EXPECT_EQ(RMIntentIndex(RMIntent::Absolute), 3);
  // An intent outside the enumeration falls back to index 1 rather than failing.
  EXPECT_EQ(RMIntentIndex(static_cast<RMIntent>(7)), 1);
  EXPECT_EQ(RMIntentFromICC(1), RMIntent::Relative);
  EXPECT_EQ(RMIntentFromICC(4), RMIntent::None);
  // Near values still match: 599.6 and 2400.4 find codes 7 and 11, while 610 finds none and gives
  // 0.
  EXPECT_EQ(RMResolutionCode(599.6F), 7u);
  EXPECT_EQ(RMResolutionCode(610.0F), 0u);
  EXPECT_EQ(RMResolutionCode(2400.4F), 11u);
}

}  // namespace
}  // namespace xpsrender
