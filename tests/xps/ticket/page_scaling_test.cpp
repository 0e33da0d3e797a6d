#include "xps/ticket/page_scaling.h"

#include <gtest/gtest.h>

#include "support/recording_log.h"

namespace xpsrender {
namespace {

XPSPageSettings pageOn(std::uint32_t width, std::uint32_t height, OptionId orientation, OptionId scaling) {
  XPSPageSettings page;
  page.resolutionX = page.resolutionY = 600;
  page.orientation = orientation;
  page.scaling = scaling;
  page.alignment = OptionId::Center;
  page.media.width = page.media.imageableWidth = width;
  page.media.height = page.media.imageableHeight = height;
  page.media.imageableX = page.media.imageableY = 0;
  return page;
}

struct Point {
  float x, y;
};
Point place(const PageMatrix& m, double x, double y) {
  const auto fx = static_cast<float>(x);
  const auto fy = static_cast<float>(y);
  return {m.a * fx + m.c * fy + m.e, m.b * fx + m.d * fy + m.f};
}

TEST(PageScaling, AnInchOnAnInchAtSixHundredDots) {
  RecordingLog log;
  XPSPageSettings page = pageOn(25400, 25400, OptionId::Portrait, OptionId::None);
  ASSERT_EQ(XPSSetupPageScaling(log, page, {96, 96}), XPSResult::Ok);
  EXPECT_FLOAT_EQ(page.matrix.a, 6.25F);
  EXPECT_FLOAT_EQ(page.matrix.d, 6.25F);
  EXPECT_EQ(page.matrix.b, 0);
  EXPECT_EQ(page.matrix.c, 0);
  EXPECT_EQ(page.matrix.e, 0);
  EXPECT_EQ(page.matrix.f, 0);
  EXPECT_EQ(page.media.rasterWidth, 600u);
  EXPECT_EQ(page.media.rasterHeight, 600u);
  EXPECT_EQ(page.scaleX, 100);
}

// Where the corners of a Letter page land, at 600 dots per inch, by orientation.
TEST(PageScaling, OrientationsTurnThePageOnTheMedia) {
  RecordingLog log;
  const double w = 816;
  const double h = 1056;
  const struct {
    OptionId orientation;
    std::uint32_t mediaWidth, mediaHeight;
    Point origin, far;
  } cases[] = {
      {OptionId::Portrait, 215900, 279400, {0, 0}, {5100, 6600}},
      {OptionId::Landscape, 279400, 215900, {0, 5100}, {6600, 0}},
      {OptionId::ReversePortrait, 215900, 279400, {5100, 6600}, {0, 0}},
      {OptionId::ReverseLandscape, 279400, 215900, {6600, 0}, {0, 5100}},
  };
  for (const auto& c : cases) {
    XPSPageSettings page = pageOn(c.mediaWidth, c.mediaHeight, c.orientation, OptionId::None);
    ASSERT_EQ(XPSSetupPageScaling(log, page, {w, h}), XPSResult::Ok);
    const Point origin = place(page.matrix, 0, 0);
    const Point far = place(page.matrix, w, h);
    EXPECT_NEAR(origin.x, c.origin.x, 0.01) << static_cast<int>(c.orientation);
    EXPECT_NEAR(origin.y, c.origin.y, 0.01) << static_cast<int>(c.orientation);
    EXPECT_NEAR(far.x, c.far.x, 0.01) << static_cast<int>(c.orientation);
    EXPECT_NEAR(far.y, c.far.y, 0.01) << static_cast<int>(c.orientation);
  }
  // Landscape on media that the device feeds turned needs no rotation.
  XPSPageSettings swapped = pageOn(279400, 215900, OptionId::Landscape, OptionId::None);
  swapped.media.swapped = 1;
  ASSERT_EQ(XPSSetupPageScaling(log, swapped, {h, w}), XPSResult::Ok);
  EXPECT_GT(swapped.matrix.a, 0);
  EXPECT_EQ(swapped.matrix.b, 0);
}

TEST(PageScaling, FittingScalesAndCentres) {
  RecordingLog log;
  // Half-Letter content fitted to a Letter imageable area grows by the smaller ratio and is centred.
  XPSPageSettings page =
      pageOn(215900, 279400, OptionId::Portrait, OptionId::FitApplicationMediaSizeToPageImageableSize);
  ASSERT_EQ(XPSSetupPageScaling(log, page, {408, 528}), XPSResult::Ok);
  EXPECT_NEAR(page.scaleX, 200, 0.01);
  const Point far = place(page.matrix, 408, 528);
  EXPECT_NEAR(far.x, 5100, 0.5);
  EXPECT_NEAR(far.y, 6600, 0.5);

  XPSPageSettings wide = pageOn(215900, 279400, OptionId::Portrait, OptionId::FitApplicationMediaSizeToPageMediaSize);
  wide.alignment = OptionId::TopLeft;
  ASSERT_EQ(XPSSetupPageScaling(log, wide, {816, 528}), XPSResult::Ok);  // fits by width, slack below
  EXPECT_NEAR(place(wide.matrix, 0, 0).y, 0, 0.01);
  wide.alignment = OptionId::BottomCenter;
  ASSERT_EQ(XPSSetupPageScaling(log, wide, {816, 528}), XPSResult::Ok);
  EXPECT_NEAR(place(wide.matrix, 816, 528).y, 6600, 0.5);

  XPSPageSettings target = pageOn(215900, 279400, OptionId::Portrait, OptionId::FitToPage);
  target.media.targetWidth = 215900;
  target.media.targetHeight = 279400;
  ASSERT_EQ(XPSSetupPageScaling(log, target, {816, 1056}), XPSResult::Ok);
  EXPECT_NEAR(target.scaleX, 100, 0.01);
}

TEST(PageScaling, KeepsTheRasterWithinItsLimit) {
  RecordingLog log;
  XPSPageSettings page = pageOn(2540000, 1270000, OptionId::Portrait, OptionId::None);  // 100 by 50 inches
  ASSERT_EQ(XPSSetupPageScaling(log, page, {9600, 4800}), XPSResult::Ok);
  EXPECT_EQ(page.media.rasterWidth, 30000u);
  EXPECT_EQ(page.media.rasterHeight, 15000u);
  EXPECT_EQ(page.media.imageableWidth, 1270000u);
  EXPECT_EQ(page.media.width, 1270000u);
}

TEST(PageScaling, SnapsTranslationsWithinATenthOfAPixel) {
  EXPECT_EQ(snapToPixel(12.95F), 13);
  EXPECT_EQ(snapToPixel(12.05F), 12);
  EXPECT_EQ(snapToPixel(12.5F), 12.5F);
  EXPECT_EQ(snapToPixel(-12.95F), -13);
  EXPECT_EQ(snapToPixel(-12.05F), -12);
  EXPECT_EQ(snapToPixel(-12.5F), -12.5F);
}

TEST(PageScaling, AnUnknownScalingIsNone) {
  RecordingLog log;
  XPSPageSettings page = pageOn(25400, 25400, OptionId::Portrait, OptionId::Device);
  ASSERT_EQ(XPSSetupPageScaling(log, page, {96, 96}), XPSResult::Ok);
  EXPECT_NE(log.text().find("Unimplemented PageScaling \"Device\" treated as None"), std::string::npos);
  EXPECT_FLOAT_EQ(page.matrix.a, 6.25F);
}

}  // namespace
}  // namespace xpsrender
