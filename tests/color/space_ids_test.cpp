#include "color/space_ids.h"

#include <gtest/gtest.h>

namespace xpsrender {
namespace {

TEST(SpaceIds, FormatsOfBuiltinSpacesAndIccSpaces) {
  const RasterFormatCode rgb8 = RMFormatFromBuiltinId(2, 8);
  EXPECT_EQ(rgb8.components(), 3u);
  EXPECT_TRUE(rgb8.additive());
  EXPECT_TRUE(rgb8.interleaved());
  EXPECT_EQ(rgb8.bitsPerPixel(), 24u);
  const RasterFormatCode rgb4 = RMFormatFromBuiltinId(2, 4);
  EXPECT_FALSE(rgb4.interleaved());
  EXPECT_EQ(rgb4.bitsPerPixel(), 4u);
  const RasterFormatCode black8 = RMFormatFromBuiltinId(7, 8);
  EXPECT_EQ(black8.components(), 1u);
  EXPECT_FALSE(black8.additive());
  EXPECT_FALSE(black8.interleaved());
  EXPECT_EQ(black8.bitsPerPixel(), 8u);
  EXPECT_EQ(RMFormatFromBuiltinId(45, 8).value(), 0u);
  EXPECT_EQ(RMFormatFromBuiltinId(2, 3).value(), 0u);

  const RasterFormatCode two = RMFormatFromICCSpace(sig("2CLR"), 4);
  EXPECT_EQ(two.bitsPerPixel(), 32u);
  EXPECT_EQ(two.bitsPerComponent(), 4u);
  EXPECT_FALSE(RMFormatFromICCSpace(sig("GRAY"), 8).additive());
  EXPECT_EQ(RMFormatFromICCSpace(sig("CMYK"), 16).bitsPerPixel(), 64u);
  EXPECT_EQ(RMFormatFromICCSpace(sig("RGB "), 32), format::kNone);
  EXPECT_EQ(RMFormatFromICCSpace(sig("9CLR"), 8), format::kNone);
}

TEST(SpaceIds, ClassesModelsAndSpacesOfFormats) {
  struct Case {
    RasterFormatCode format;
    std::uint32_t id, model;
    Signature space;
  };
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
  EXPECT_TRUE(RMIsProfileBackedId(45, true));
  EXPECT_FALSE(RMIsProfileBackedId(41, true));
  EXPECT_TRUE(RMIsProfileBackedId(41, false));
  EXPECT_FALSE(RMIsProfileBackedId(40, false));
  EXPECT_EQ(RMIntentIndex(RMIntent::Perceptual), 0);
  EXPECT_EQ(RMIntentIndex(RMIntent::Saturation), 2);
  EXPECT_EQ(RMIntentIndex(RMIntent::Absolute), 3);
  EXPECT_EQ(RMIntentIndex(static_cast<RMIntent>(7)), 1);
  EXPECT_EQ(RMIntentFromICC(1), RMIntent::Relative);
  EXPECT_EQ(RMIntentFromICC(4), RMIntent::None);
  EXPECT_EQ(RMResolutionCode(599.6F), 7u);
  EXPECT_EQ(RMResolutionCode(610.0F), 0u);
  EXPECT_EQ(RMResolutionCode(2400.4F), 11u);
}

}  // namespace
}  // namespace xpsrender
