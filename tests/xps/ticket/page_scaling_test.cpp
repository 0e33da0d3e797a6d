#include "xps/ticket/page_scaling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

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
  XPSPageSettings tall = pageOn(1270000, 2540000, OptionId::Portrait, OptionId::None);
  tall.media.imageableY = 5080;
  ASSERT_EQ(XPSSetupPageScaling(log, tall, {4800, 9600}), XPSResult::Ok);
  EXPECT_EQ(tall.media.rasterWidth, 15000u);
  EXPECT_EQ(tall.media.rasterHeight, 30000u);
  EXPECT_EQ(tall.media.imageableHeight, 1270000u);
  EXPECT_EQ(tall.media.height, 1270000u + 2 * 5080);
  // The unscaled page shrinks with its raster, so all of it that lay on the media stays there.
  EXPECT_FLOAT_EQ(page.matrix.a, 3.125F);
  EXPECT_FLOAT_EQ(page.matrix.d, 3.125F);
  EXPECT_EQ(page.scaleX, 50);
  const Point corner = place(tall.matrix, 4800, 9600);
  EXPECT_NEAR(corner.x, 15000, 0.5);
  EXPECT_NEAR(corner.y, 30000 - 120, 0.5);  // the raster starts below the top margin
}

// A custom-scaled page whose raster is reduced to the limit shrinks with it, keeping its shape and
// its place on the media: 200 by 100 inches at 50%, offset by 2 and 1 inches, at 600 dots per inch.
TEST(PageScaling, ACustomPageShrinksWithALimitedRaster) {
  RecordingLog log;
  for (const OptionId orientation : {OptionId::Portrait, OptionId::Landscape}) {
    XPSPageSettings page = pageOn(5080000, 2540000, orientation, OptionId::Custom);
    page.scaleX = page.scaleY = 50;
    page.offsetX = 50800;
    page.offsetY = 25400;
    ASSERT_EQ(XPSSetupPageScaling(log, page, {19200, 9600}), XPSResult::Ok);
    ASSERT_EQ(page.media.rasterWidth, 30000u);
    ASSERT_EQ(page.media.rasterHeight, 15000u);
    // The raster holds a quarter of the media's pixels across: the ticket's half becomes an eighth,
    // the same both ways.
    const PageMatrix& m = page.matrix;
    EXPECT_FLOAT_EQ(std::abs(m.a) + std::abs(m.b), 6.25F / 8) << static_cast<int>(orientation);
    EXPECT_FLOAT_EQ(std::abs(m.c) + std::abs(m.d), 6.25F / 8) << static_cast<int>(orientation);
    if (orientation != OptionId::Portrait) continue;
    // The far corner of the page stays where it was on the whole media: 2 + 200 / 2 inches of 200 across.
    const Point corner = place(m, 19200, 9600);
    EXPECT_NEAR(corner.x, 30000 * 102.0 / 200, 1);
    EXPECT_NEAR(corner.y, 15000 * 51.0 / 100, 1);
  }
}

// Custom scales and offsets turn with the page: a Letter imageable area at 600 dots per inch,
// 50% across and 200% down, offset by 0.1 inch across and 0.2 inch down.
TEST(PageScaling, CustomScalesAndOffsetsTurnWithThePage) {
  RecordingLog log;
  const struct {
    OptionId orientation;
    PageMatrix m;
  } cases[] = {
      {OptionId::Portrait, {3.125F, 0, 0, 12.5F, 60, 120}},
      // Across: the offset down; down: the imageable height less the offset across.
      {OptionId::Landscape, {0, -12.5F, 3.125F, 0, 120, 6540}},
      {OptionId::ReversePortrait, {-3.125F, 0, 0, -12.5F, 5040, 6480}},
      {OptionId::ReverseLandscape, {0, 12.5F, -3.125F, 0, 4980, 60}},
  };
  for (const auto& c : cases) {
    XPSPageSettings page = pageOn(215900, 279400, c.orientation, OptionId::Custom);
    page.scaleX = 50;
    page.scaleY = 200;
    page.offsetX = 2540;
    page.offsetY = 5080;
    ASSERT_EQ(XPSSetupPageScaling(log, page, {816, 1056}), XPSResult::Ok);
    const int o = static_cast<int>(c.orientation);
    EXPECT_FLOAT_EQ(page.matrix.a, c.m.a) << o;
    EXPECT_FLOAT_EQ(page.matrix.b, c.m.b) << o;
    EXPECT_FLOAT_EQ(page.matrix.c, c.m.c) << o;
    EXPECT_FLOAT_EQ(page.matrix.d, c.m.d) << o;
    EXPECT_NEAR(page.matrix.e, c.m.e, 0.01) << o;
    EXPECT_NEAR(page.matrix.f, c.m.f, 0.01) << o;
    EXPECT_EQ(page.scaleX, 50) << o;
    EXPECT_EQ(page.media.rasterWidth, 5100u) << o;
  }
}

// The content box or the bleed box, when it is sound, is what is fitted to the imageable area.
TEST(PageScaling, FitsTheContentOrBleedBoxWhenItIsSound) {
  RecordingLog log;
  const struct {
    OptionId scaling;
    PageBox content, bleed;
    Point origin, far;  // where the box's corners land
  } cases[] = {
      // A Letter page's content, half an inch in, grows by 1.1 to fill the height and is centred.
      {OptionId::FitApplicationContentSizeToPageImageableSize, {48, 48, 720, 960}, {}, {75, 0}, {5025, 6600}},
      // Content beyond the page counts as the page itself.
      {OptionId::FitApplicationContentSizeToPageImageableSize, {-1, 48, 720, 960}, {}, {0, 0}, {5100, 6600}},
      // A bleed of 1/8 inch on every side shrinks the page to fit the width, from the top left.
      {OptionId::FitApplicationBleedSizeToPageImageableSize, {}, {-12, -12, 840, 1080}, {0, 0}, {5100, 6557.14F}},
      // A bleed box that does not cover the page counts as the page.
      {OptionId::FitApplicationBleedSizeToPageImageableSize, {}, {0, 0, 800, 1056}, {0, 0}, {5100, 6600}},
  };
  for (const auto& c : cases) {
    XPSPageSettings page = pageOn(215900, 279400, OptionId::Portrait, c.scaling);
    page.alignment = OptionId::TopCenter;
    FixedPageInfo fixedPage{816, 1056, c.content, c.bleed};
    ASSERT_EQ(XPSSetupPageScaling(log, page, fixedPage), XPSResult::Ok);
    const PageBox& box = c.scaling == OptionId::FitApplicationContentSizeToPageImageableSize ? c.content : c.bleed;
    const bool sound = box.x == 48 || box.x == -12;
    const double x0 = sound ? box.x : 0;
    const double y0 = sound ? box.y : 0;
    const Point origin = place(page.matrix, x0, y0);
    const Point far = place(page.matrix, sound ? x0 + box.width : 816, sound ? y0 + box.height : 1056);
    EXPECT_NEAR(origin.x, c.origin.x, 0.05) << box.x;
    EXPECT_NEAR(origin.y, c.origin.y, 0.05) << box.x;
    EXPECT_NEAR(far.x, c.far.x, 0.05) << box.x;
    EXPECT_NEAR(far.y, c.far.y, 0.05) << box.x;
  }
}

struct Gaps {
  float top, bottom, left, right;  // between the page's own sides and the raster edges they face
};

struct Bounds {
  float x0, y0, x1, y1;
};

// Where a placed page lies on the raster.
Bounds boundsOf(const XPSPageSettings& page, double w, double h) {
  const Point corners[] = {place(page.matrix, 0, 0), place(page.matrix, w, 0), place(page.matrix, 0, h),
                           place(page.matrix, w, h)};
  Bounds b{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
  for (const Point& p : corners) {
    b = {std::min(b.x0, p.x), std::min(b.y0, p.y), std::max(b.x1, p.x), std::max(b.y1, p.y)};
  }
  return b;
}

// The gaps of a placed page on its raster, measured from where its corners land.
Gaps gapsOf(const XPSPageSettings& page, double w, double h) {
  const Bounds b = boundsOf(page, w, h);
  const float raster[] = {b.y0, static_cast<float>(page.media.rasterHeight) - b.y1, b.x0,
                          static_cast<float>(page.media.rasterWidth) - b.x1};  // top, bottom, left, right
  // The raster edge that a side faces: the way from the page's centre to the side's middle.
  const auto facing = [&](double x, double y) {
    const Point centre = place(page.matrix, w / 2, h / 2);
    const Point side = place(page.matrix, x, y);
    const float dx = side.x - centre.x;
    const float dy = side.y - centre.y;
    return std::abs(dy) > std::abs(dx) ? raster[dy < 0 ? 0 : 1] : raster[dx < 0 ? 2 : 3];
  };
  return {facing(w / 2, 0), facing(w / 2, h), facing(0, h / 2), facing(w, h / 2)};
}

// The alignment names the page's own sides, whichever way the page is turned: a named side
// touches the raster edge it faces, and without one the slack is shared.
TEST(PageScaling, AlignmentPutsThePagesOwnSidesAgainstTheRaster) {
  RecordingLog log;
  using O = OptionId;
  const double w = 816;  // a page wider than the imageable area's proportion, whichever way it lies
  const double h = 528;
  for (const OptionId orientation : {O::Portrait, O::Landscape, O::ReversePortrait, O::ReverseLandscape}) {
    for (const OptionId alignment : {O::TopLeft, O::BottomRight, O::Center, O::LeftCenter, O::BottomCenter}) {
      XPSPageSettings page = pageOn(215900, 279400, orientation, O::FitApplicationMediaSizeToPageImageableSize);
      page.alignment = alignment;
      ASSERT_EQ(XPSSetupPageScaling(log, page, {w, h}), XPSResult::Ok);
      const Gaps g = gapsOf(page, w, h);
      const std::string where =
          std::to_string(static_cast<int>(orientation)) + " " + std::to_string(static_cast<int>(alignment));
      EXPECT_GE(std::min({g.top, g.bottom, g.left, g.right}), -0.5F) << where;
      // The page fits: one way it fills the raster.
      EXPECT_LT(std::min(g.top + g.bottom, g.left + g.right), 1.0F) << where;
      const bool top = alignment == O::TopLeft;
      const bool bottom = alignment == O::BottomRight || alignment == O::BottomCenter;
      const bool left = alignment == O::TopLeft || alignment == O::LeftCenter;
      const bool right = alignment == O::BottomRight;
      const float down = g.top + g.bottom;
      const float across = g.left + g.right;
      EXPECT_NEAR(g.top, top ? 0 : bottom ? down : down / 2, 1) << where;
      EXPECT_NEAR(g.left, left ? 0 : right ? across : across / 2, 1) << where;
    }
  }
}

// A page fitted to the media is aligned on the media, margins and all: the raster is only its
// printable part. Letter content on A4 with 5 mm margins at 600 dots per inch, whichever way it is
// turned; positions in raster pixels, where the media starts 118.11 pixels before the raster.
TEST(PageScaling, AFitToTheMediaIsAlignedOnTheMedia) {
  RecordingLog log;
  using O = OptionId;
  constexpr float kMargin = 5000 * 600 / 25400.0F;
  constexpr float kMediaWidth = 210000 * 600 / 25400.0F;
  constexpr float kMediaHeight = 297000 * 600 / 25400.0F;
  const struct {
    OptionId orientation;
    OptionId alignment;
    float top;  // where the page's top edge on the media lands, or NaN where the page is centred
    float bottom;
  } cases[] = {
      {O::Portrait, O::Center, NAN, NAN},
      {O::Landscape, O::Center, NAN, NAN},
      {O::ReversePortrait, O::Center, NAN, NAN},
      {O::ReverseLandscape, O::Center, NAN, NAN},
      {O::Portrait, O::TopCenter, -kMargin, NAN},
      {O::Portrait, O::BottomCenter, NAN, kMediaHeight - kMargin},
      {O::ReversePortrait, O::TopCenter, NAN, kMediaHeight - kMargin},  // the page's top faces the media's foot
      {O::Landscape, O::LeftCenter, NAN, kMediaHeight - kMargin},       // its left side does too
      {O::Landscape, O::RightCenter, -kMargin, NAN},
  };
  for (const auto& c : cases) {
    XPSPageSettings page = pageOn(210000, 297000, c.orientation, O::FitApplicationMediaSizeToPageMediaSize);
    page.media.imageableWidth = 200000;
    page.media.imageableHeight = 287000;
    page.media.imageableX = page.media.imageableY = 5000;
    page.alignment = c.alignment;
    ASSERT_EQ(XPSSetupPageScaling(log, page, {816, 1056}), XPSResult::Ok);
    const Bounds b = boundsOf(page, 816, 1056);
    const std::string where =
        std::to_string(static_cast<int>(c.orientation)) + " " + std::to_string(static_cast<int>(c.alignment));
    // The page fills the media across and is centred there.
    EXPECT_NEAR(b.x0, -kMargin, 1) << where;
    EXPECT_NEAR(b.x1, kMediaWidth - kMargin, 1) << where;
    if (std::isnan(c.top) && std::isnan(c.bottom)) {
      EXPECT_NEAR((b.y0 + b.y1) / 2, kMediaHeight / 2 - kMargin, 1) << where;
    }
    if (!std::isnan(c.top)) {
      EXPECT_NEAR(b.y0, c.top, 1) << where;
    }
    if (!std::isnan(c.bottom)) {
      EXPECT_NEAR(b.y1, c.bottom, 1) << where;
    }
  }
}

// FitToPage centres the page in the printer maker's target, whichever way it is turned; with
// target and media offsets the parts within them are fitted.
TEST(PageScaling, FitToPageCentresInTheTarget) {
  RecordingLog log;
  using O = OptionId;
  for (const OptionId orientation : {O::Portrait, O::Landscape, O::ReversePortrait, O::ReverseLandscape}) {
    XPSPageSettings page = pageOn(215900, 279400, orientation, O::FitToPage);
    page.media.targetWidth = 203200;  // 8 by 10 inches: 4800 by 6000 pixels
    page.media.targetHeight = 254000;
    ASSERT_EQ(XPSSetupPageScaling(log, page, {816, 1056}), XPSResult::Ok);
    const Bounds b = boundsOf(page, 816, 1056);
    const int o = static_cast<int>(orientation);
    const bool upright = orientation == O::Portrait || orientation == O::ReversePortrait;
    // Upright the height decides (0.909), turned the width (0.727).
    EXPECT_NEAR(page.scaleX, upright ? 100 * 254000.0 / 279400 : 100 * 203200.0 / 279400, 0.01) << o;
    EXPECT_NEAR(upright ? b.y1 - b.y0 : b.x1 - b.x0, upright ? 6000 : 4800, 1) << o;
    // The centre of the page is the centre of the target.
    EXPECT_NEAR((b.x0 + b.x1) / 2, 2400, 1) << o;
    EXPECT_NEAR((b.y0 + b.y1) / 2, 3000, 1) << o;
  }
  XPSPageSettings margins = pageOn(215900, 279400, O::Portrait, O::FitToPage);
  margins.media.targetWidth = 203200;
  margins.media.targetHeight = 254000;
  margins.media.targetX = margins.media.targetY = 2540;
  margins.media.offsetX = margins.media.offsetY = 4233;
  ASSERT_EQ(XPSSetupPageScaling(log, margins, {816, 1056}), XPSResult::Ok);
  EXPECT_NEAR(margins.scaleX, 100 * (254000.0 - 2 * 2540) / (279400 - 2 * 4233), 0.01);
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
  // An orientation outside the four places nothing.
  XPSPageSettings unset = pageOn(25400, 25400, OptionId::Unset, OptionId::None);
  ASSERT_EQ(XPSSetupPageScaling(log, unset, {96, 96}), XPSResult::Ok);
  EXPECT_EQ(unset.matrix.a, 0);
  EXPECT_EQ(unset.media.rasterWidth, 0u);
}

}  // namespace
}  // namespace xpsrender
