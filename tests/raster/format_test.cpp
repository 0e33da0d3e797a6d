/*
 * Checks that a format code decodes into its depth, component count and class, and that the
 * functions taking such a code agree with it. The plane type lists come first because band
 * descriptors depend on their order: a plane's index is its component's place in the list. The
 * tests share no state and work on constant codes, so each can run alone.
 */
#include "raster/format.h"

#include <gmock/gmock.h>

#include <vector>

#include "raster/band.h"

namespace xpsrender {
namespace {

using testing::ElementsAre;
using enum PlaneType;

TEST(Formats, DecodeTheRendererCodes) {
  struct Case {
    RasterFormatCode code;
    std::uint32_t bitsPerComponent, bitsPerPixel, components, formatClass;
  };
  // Planar formats count one component's bits per pixel, so kRgb8 has 8 with 3 components, while
  // kRgb8Word keeps all three in one 32-bit word.
  const Case cases[] = {
      {format::kK1, 1, 1, 1, 9},    {format::kK8, 8, 8, 1, 9},         {format::kCmy2, 2, 2, 3, 11},
      {format::kRgb8, 8, 8, 3, 3},  {format::kRgb8Word, 8, 32, 3, 19}, {format::kCmyk4, 4, 4, 4, 12},
      {format::kGray8, 8, 8, 1, 1}, {format::kTag, 2, 2, 2, 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.code.bitsPerComponent(), c.bitsPerComponent) << c.code.value();
    EXPECT_EQ(c.code.bitsPerPixel(), c.bitsPerPixel) << c.code.value();
    EXPECT_EQ(c.code.components(), c.components) << c.code.value();
    EXPECT_EQ(c.code.formatClass(), c.formatClass) << c.code.value();
  }
  EXPECT_FALSE(format::kNone.valid());
}

// ElementsAre also fixes the order, so swapping two planes of a class fails here.
TEST(Formats, ListThePlaneTypesOfEachClass) {
  EXPECT_THAT(DLFormatPlaneTypes(format::kCmyk1), ElementsAre(Cyan, Magenta, Yellow, K));
  EXPECT_THAT(DLFormatPlaneTypes(format::kRgb8), ElementsAre(Red, Green, Blue));
  EXPECT_THAT(DLFormatPlaneTypes(format::kRgb8Word), ElementsAre(InterleavedRgb));
  EXPECT_THAT(DLFormatPlaneTypes(format::kK2), ElementsAre(K));
  EXPECT_TRUE(DLFormatPlaneTypes(format::kTag).empty());  // its user sets the tag type
  EXPECT_TRUE(DLFormatPlaneTypes(format::kNone).empty());
}

TEST(Formats, MakeTheir8BitVariant) {
  EXPECT_EQ(DLFormat8BitVariant(format::kRgb8), format::kRgb8);
  EXPECT_EQ(DLFormat8BitVariant(format::kCmy2), format::kCmy8);
  EXPECT_EQ(DLFormat8BitVariant(format::kK1), format::kK8);
  EXPECT_EQ(DLFormat8BitVariant(format::kRgb8Word), format::kRgb8Word);  // 24 bits a pixel become 32
}

TEST(Formats, TellFullBlackByClass) {
  using Color = std::vector<std::uint8_t>;
  struct Case {
    RasterFormatCode format;
    Color color;
    bool black;
  };
  // CMYK is black through full K alone or through full C, M and Y with K at 0. One step short, as
  // 254 in kCmy8, is not black. The bytes 0, 0, 0 are black in kRgb8 but not in kRgb8Word.
  const Case cases[] = {
      {format::kGray8, {0}, true},
      {format::kK8, {255}, true},
      {format::kK8, {0}, false},
      {format::kRgb8, {0, 0, 0}, true},
      {format::kRgb8, {0, 0, 1}, false},
      {format::kCmyk8, {0, 0, 0, 255}, true},
      {format::kCmyk8, {255, 255, 255, 0}, true},
      {format::kCmy8, {255, 255, 254}, false},
      {RasterFormatCode::make(1, 16, 16, false, false), {255, 255}, false},
      {format::kRgb8Word, {0, 0, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(DLColorIsBlack(c.format, c.color), c.black) << c.format.value();
}

TEST(Formats, BandDescriptorsGetOnePlanePerComponent) {
  DLBandDesc band;
  band.format = format::kCmy4;
  std::uint8_t buffers[3][16];
  std::uint8_t* const pointers[] = {buffers[0], buffers[1], buffers[2]};
  ASSERT_EQ(DLBandDescSetPlanes(band, 8, 4, 4, pointers), DLResult::Ok);
  ASSERT_EQ(band.planeCount, 3u);
  EXPECT_EQ(band.planes[2].type, Yellow);
  EXPECT_EQ(band.planes[2].data, buffers[2]);
  // Eight pixels of 4 bits take 4 bytes, and 4 rows of them fill the 16 bytes of a buffer.
  EXPECT_EQ(band.planes[1].secondSize, 16u);

  // kTag counts 2 components but lists no plane types, so the descriptor is refused.
  band.format = format::kTag;
  EXPECT_EQ(DLBandDescSetPlanes(band, 8, 4, 4), DLResult::BadArgument);
}

}  // namespace
}  // namespace xpsrender
