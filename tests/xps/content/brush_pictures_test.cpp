// What brushes and paths paint, read back from printed pages at 96 dpi, where a unit is a device
// pixel.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <tiffio.h>

#include "base/bytes.h"
#include "color/builtin_data.h"
#include "color/pixel_conversion.h"
#include "support/image_fixtures.h"
#include "support/page_printer.h"
#include "support/temporary_folder.h"

namespace xpsrender {
namespace {

using testing::kOpaquePage;
using testing::PrintedPage;
using testing::printMarkup;

std::string stops(const std::string& from, const std::string& to) {
  return "<GradientStop Color=\"" + from + "\" Offset=\"0\"/><GradientStop Color=\"" + to + "\" Offset=\"1\"/>";
}

std::string rectangle(int x0, int y0, int x1, int y1) {
  return "M " + std::to_string(x0) + "," + std::to_string(y0) + " L " + std::to_string(x1) + "," + std::to_string(y0) +
         " " + std::to_string(x1) + "," + std::to_string(y1) + " " + std::to_string(x0) + "," + std::to_string(y1) +
         " Z";
}

// The image part `name`, an 8 by 8 image, added with a page that draws it 32 units square.
void addSmallImagePage(testing::DocumentBuilder& builder, const std::string& name, const Bytes& image) {
  builder.addPart(name.substr(1), std::string(image.begin(), image.end()));
  builder.addPage(1,
                  "<FixedPage Width=\"559\" Height=\"793\"><Path Data=\"" + rectangle(10, 10, 42, 42) +
                      "\"><Path.Fill><ImageBrush ImageSource=\"" + name +
                      "\" Viewbox=\"0,0,8,8\" ViewboxUnits=\"Absolute\" Viewport=\"10,10,32,32\" "
                      "ViewportUnits=\"Absolute\"/></Path.Fill></Path></FixedPage>",
                  testing::relationshipsPart({{testing::kRequiredResourceType, name, "R0"}}));
}

// The samples of the rectangle x0..x1, y0..y1 (ends excluded) in which two pages differ.
std::size_t differingSamples(const PrintedPage& a, const PrintedPage& b, std::size_t x0, std::size_t y0, std::size_t x1,
                             std::size_t y1) {
  std::size_t differ = 0;
  for (std::size_t y = y0; y < y1; ++y)
    for (std::size_t x = x0; x < x1; ++x)
      for (std::size_t k = 0; k < a.depth; ++k) differ += a.at(x, y, k) != b.at(x, y, k);
  return differ;
}

double srgbEncoded(double linear) {
  return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// The fraction of the stops' range that parameter t shows under each spread method.
double spread(const std::string& method, double t) {
  if (method == "Reflect") {
    const double period = std::floor(t);
    const double f = t - period;
    return std::fmod(std::fabs(period), 2.0) == 1.0 ? 1 - f : f;
  }
  if (method == "Repeat") return t - std::floor(t);
  return std::clamp(t, 0.0, 1.0);
}

// Gradient pixels match the colour at their centre within a pixel's step of the gradient and the
// tolerance within which neighbouring pixels share a colour.
TEST(LinearGradient, PixelsMatchTheAnalyticColourForEverySpreadAndInterpolation) {
  for (const std::string method : {"Pad", "Reflect", "Repeat"}) {
    SCOPED_TRACE(method);
    // A period of 50 pixels from x = 100, black to white.
    const PrintedPage page = printMarkup(
        "<Path Data=\"" + rectangle(0, 0, 300, 40) + "\"><Path.Fill><LinearGradientBrush StartPoint=\"100,0\" " +
        "EndPoint=\"150,0\" SpreadMethod=\"" + method +
        "\" MappingMode=\"Absolute\"><LinearGradientBrush.GradientStops>" + stops("#000000", "#FFFFFF") +
        "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>");
    ASSERT_TRUE(page.printed());
    const double step = 255.0 / 50;
    for (std::size_t x = 0; x < 300; ++x) {
      const double t = (x + 0.5 - 100) / 50;
      if (method != "Pad" && std::fabs(t * 50 - std::round(t) * 50) < 1.5) continue;  // at a period's edge
      const double expected = 255 * spread(method, t);
      EXPECT_NEAR(page.at(x, 20), expected, step + 2) << x;
      EXPECT_EQ(page.at(x, 20), page.at(x, 5)) << x;  // constant across the gradient
      EXPECT_EQ(page.at(x, 20, 0), page.at(x, 20, 2)) << x;
    }
  }
  // Interpolated in linear scRGB, the middle is the sRGB of linear one half.
  const PrintedPage linear = printMarkup(
      "<Path Data=\"" + rectangle(0, 0, 256, 20) +
      "\"><Path.Fill><LinearGradientBrush StartPoint=\"0,0\" EndPoint=\"256,0\" "
      "ColorInterpolationMode=\"ScRgbLinearInterpolation\" "
      "MappingMode=\"Absolute\"><LinearGradientBrush.GradientStops>" +
      stops("#000000", "#FFFFFF") + "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>");
  ASSERT_TRUE(linear.printed());
  for (const std::size_t x : {64, 100, 128, 180, 230}) {
    const double expected = 255 * srgbEncoded((x + 0.5) / 256);
    EXPECT_NEAR(linear.at(x, 10), expected, 4) << x;
  }
  // Colours next to black are written without exponents, as the colour syntax has none.
  const PrintedPage dark = printMarkup("<Path Data=\"" + rectangle(0, 0, 256, 20) +
                                       "\"><Path.Fill><LinearGradientBrush StartPoint=\"0,0\" EndPoint=\"256,0\" "
                                       "ColorInterpolationMode=\"ScRgbLinearInterpolation\" "
                                       "MappingMode=\"Absolute\"><LinearGradientBrush.GradientStops>" +
                                       stops("#000000", "#030303") +
                                       "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>");
  ASSERT_TRUE(dark.printed());
  EXPECT_LE(dark.at(250, 10), 3);
}

// The smallest t at which the ellipse E(t) of a radial gradient reaches the point, found by
// bisection: E(t) is centred at O + t (K - O) with radii t rx and t ry.
double radialParameter(double px, double py, double ox, double oy, double kx, double ky, double rx, double ry) {
  const auto outside = [&](double t) {
    const double dx = (px - ox - t * (kx - ox)) / (t * rx), dy = (py - oy - t * (ky - oy)) / (t * ry);
    return dx * dx + dy * dy > 1;
  };
  double lo = 1e-9, hi = 1;
  while (outside(hi)) hi *= 2;
  for (int i = 0; i < 60; ++i) {
    const double mid = (lo + hi) / 2;
    (outside(mid) ? lo : hi) = mid;
  }
  return hi;
}

// The square 0..200 filled from black to white by a radial gradient of origin O, centre K and
// radii rx, ry.
PrintedPage printRadialGradient(const char* method, double ox, double oy, double kx, double ky, double rx, double ry) {
  char brush[512];
  std::snprintf(brush, sizeof brush,
                "<RadialGradientBrush Center=\"%g,%g\" GradientOrigin=\"%.9g,%.9g\" RadiusX=\"%g\" RadiusY=\"%g\" "
                "SpreadMethod=\"%s\" MappingMode=\"Absolute\"><RadialGradientBrush.GradientStops>",
                kx, ky, ox, oy, rx, ry, method);
  return printMarkup("<Path Data=\"" + rectangle(0, 0, 200, 200) + "\"><Path.Fill>" + brush +
                     stops("#000000", "#FFFFFF") +
                     "</RadialGradientBrush.GradientStops></RadialGradientBrush></Path.Fill></Path>");
}

TEST(RadialGradient, PixelsMatchTheAnalyticColourForOriginsInsideTheEllipse) {
  struct Case {
    const char* method;
    double ox, oy, kx, ky, rx, ry;
  } cases[] = {
      {"Pad", 100, 100, 100, 100, 80, 80},  {"Pad", 70, 90, 100, 100, 80, 80},
      {"Pad", 100, 100, 100, 100, 90, 45},  {"Reflect", 100, 100, 100, 100, 30, 30},
      {"Repeat", 90, 95, 100, 100, 30, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.ox) + "," + std::to_string(c.oy));
    const PrintedPage page = printRadialGradient(c.method, c.ox, c.oy, c.kx, c.ky, c.rx, c.ry);
    ASSERT_TRUE(page.printed());
    // Rings move a pixel a step; colours within the tolerance share a ring.
    const double step = 255.0 / std::min(c.rx, c.ry) * 1.5 + 3;
    int checked = 0;
    for (std::size_t y = 2; y < 198; y += 7) {
      for (std::size_t x = 2; x < 198; x += 7) {
        const double t = radialParameter(x + 0.5, y + 0.5, c.ox, c.oy, c.kx, c.ky, c.rx, c.ry);
        const double distance = t * std::min(c.rx, c.ry);
        if (std::string(c.method) != "Pad" && std::fabs(distance - std::round(t) * std::min(c.rx, c.ry)) < 2) continue;
        EXPECT_NEAR(page.at(x, y), 255 * spread(c.method, t), step) << x << "," << y;
        ++checked;
      }
    }
    EXPECT_GT(checked, 300);
  }
}

// With the origin outside the ellipse the ellipses fill a cone from it: the part of the cone
// between the origin and E(0.5) takes the colour of the first stop, at 0.5, though it lies
// outside E(0.5); beside the cone the box takes the last stop's colour.
TEST(RadialGradient, AnOriginOutsideTheEllipseFillsTheConeUpToIt) {
  const PrintedPage page = printMarkup(
      "<Path Data=\"" + rectangle(0, 0, 400, 200) +
      "\"><Path.Fill><RadialGradientBrush Center=\"300,100\" GradientOrigin=\"100,100\" RadiusX=\"50\" "
      "RadiusY=\"50\" MappingMode=\"Absolute\"><RadialGradientBrush.GradientStops><GradientStop Color=\"#FF0000\" "
      "Offset=\"0.5\"/><GradientStop Color=\"#0000FF\" Offset=\"1\"/></RadialGradientBrush.GradientStops>"
      "</RadialGradientBrush></Path.Fill></Path>");
  ASSERT_TRUE(page.printed());
  const struct {
    std::size_t x, y;
    int red, blue;
  } points[] = {
      {110, 100, 255, 0},
      {130, 100, 255, 0},
      {150, 100, 255, 0},
      {170, 100, 255, 0},
      {170, 104, 255, 0},
      {200, 100, 255, 0},
      {150, 130, 0, 255},
      {60, 100, 0, 255},
      // Parameter 0.882: a quarter of the way from blue back to red.
      {320, 100, 60, 195},
  };
  for (const auto& p : points) {
    EXPECT_NEAR(page.at(p.x, p.y, 0), p.red, 4) << p.x << "," << p.y;
    EXPECT_NEAR(page.at(p.x, p.y, 2), p.blue, 4) << p.x << "," << p.y;
  }
}

// The smallest t >= 0 whose ellipse E(t) passes through the point, NaN for none: in units of the
// radii from the origin, (a^2 + b^2 - 1) t^2 - 2 (u a + v b) t + u^2 + v^2 = 0, (a, b) the centre.
double smallestParameter(double px, double py, double ox, double oy, double kx, double ky, double rx, double ry) {
  const double u = (px - ox) / rx, v = (py - oy) / ry, a = (kx - ox) / rx, b = (ky - oy) / ry;
  const double qa = a * a + b * b - 1, qb = u * a + v * b, qc = u * u + v * v;
  if (std::fabs(qa) < 1e-12) return qb > 0 ? qc / (2 * qb) : std::nan("");
  const double discriminant = qb * qb - qa * qc;
  if (discriminant < 0) return std::nan("");
  const double r = std::sqrt(discriminant);
  const double t1 = std::min((qb - r) / qa, (qb + r) / qa), t2 = std::max((qb - r) / qa, (qb + r) / qa);
  return t1 >= 0 ? t1 : t2 >= 0 ? t2 : std::nan("");
}

// With the origin on the rim or outside the ellipse, ellipses of every size meet the box along the
// tangents through the origin; the rings stay about a pixel apart where the gradient shows
// (rather than the whole range being cut into as many rings as the box's diagonal allows).
TEST(RadialGradient, RingsStayAPixelApartWithTheOriginOnOrOutsideTheRim) {
  struct Case {
    const char* method;
    double ox, oy;
  } cases[] = {
      // On the rim, where the tangent is upright and at 45 degrees; just outside.
      {"Reflect", 150, 100},
      {"Repeat", 150, 100},
      {"Reflect", 135.355339, 64.644661},
      {"Repeat", 135.355339, 64.644661},
      {"Repeat", 160, 100},
  };
  const double kx = 100, ky = 100, rx = 50, ry = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.ox) + "," + std::to_string(c.oy));
    const PrintedPage page = printRadialGradient(c.method, c.ox, c.oy, kx, ky, rx, ry);
    ASSERT_TRUE(page.printed());
    int checked = 0;
    for (std::size_t y = 2; y < 198; y += 3) {
      for (std::size_t x = 2; x < 198; x += 3) {
        const auto at = [&](double dx, double dy) {
          return smallestParameter(x + 0.5 + dx, y + 0.5 + dy, c.ox, c.oy, kx, ky, rx, ry);
        };
        const double t = at(0, 0);
        // Where the gradient shows: a pixel and its neighbours a small part of one period apart.
        double change = 0;
        for (const auto& [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
          const double near = at(dx, dy);
          change = std::max(change, std::isnan(near) || std::floor(near) != std::floor(t) ? 1.0 : std::fabs(near - t));
        }
        if (std::isnan(t) || change > 0.03) continue;
        EXPECT_NEAR(page.at(x, y), 255 * spread(c.method, t), 255 * change + 4) << x << "," << y << " t " << t;
        ++checked;
      }
    }
    EXPECT_GT(checked, 1000);
  }
}

// A period below a pixel shows the mean of its stops, however many periods the area holds; a
// translucent radial gradient under a Path's Opacity takes each factor once.
TEST(Gradients, TinyPeriodsShowTheirMeanAndTranslucentRingsComposeOnce) {
  const PrintedPage page = printMarkup(
      "<Path Data=\"" + rectangle(0, 0, 200, 40) +
      "\"><Path.Fill><LinearGradientBrush StartPoint=\"0,0\" EndPoint=\"0.0001,0\" SpreadMethod=\"Repeat\" "
      "MappingMode=\"Absolute\"><LinearGradientBrush.GradientStops>" +
      stops("#FF0000", "#0000FF") +
      "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>"
      "<Path Data=\"" +
      rectangle(0, 50, 200, 90) +
      "\"><Path.Fill><RadialGradientBrush Center=\"100,70\" GradientOrigin=\"100,70\" RadiusX=\"0.0001\" "
      "RadiusY=\"0.0001\" SpreadMethod=\"Reflect\" MappingMode=\"Absolute\"><RadialGradientBrush.GradientStops>" +
      stops("#00FF00", "#000000") +
      "</RadialGradientBrush.GradientStops></RadialGradientBrush></Path.Fill></Path>"
      "<Path Data=\"" +
      rectangle(0, 100, 200, 300) +
      "\" Opacity=\"0.5\"><Path.Fill><RadialGradientBrush Center=\"100,200\" GradientOrigin=\"100,200\" "
      "RadiusX=\"80\" RadiusY=\"80\" Opacity=\"0.8\" MappingMode=\"Absolute\"><RadialGradientBrush.GradientStops>" +
      stops("#80000000", "#80000000") +
      "</RadialGradientBrush.GradientStops></RadialGradientBrush></Path.Fill></Path>");
  ASSERT_TRUE(page.printed());
  EXPECT_NEAR(page.at(100, 20, 0), 128, 3);
  EXPECT_NEAR(page.at(100, 20, 1), 0, 1);
  EXPECT_NEAR(page.at(100, 20, 2), 128, 3);
  EXPECT_NEAR(page.at(50, 70, 1), 128, 3);
  // Black at 0.5 x 0.8 x 128 / 255, inside the rings and outside them alike.
  const double expected = 255 * (1 - 0.5 * 0.8 * 128 / 255.0);
  for (const std::size_t x : {100, 150, 195}) EXPECT_NEAR(page.at(x, 200), expected, 2) << x;
}

// A gradient whose ends lie so far apart that the parameter cannot tell one pixel of the area from
// the next still fills the area, in the colour of the area's place in it.
TEST(LinearGradient, AnEnormouslyLongGradientFillsTheAreaInTheColourThere) {
  const struct {
    const char* start;
    const char* end;
    const char* spread;
    std::array<int, 3> rgb;
  } cases[] = {
      {"1e20,0", "3e20,0", "Pad", {255, 0, 0}},        // before the start: the first stop
      {"1e20,0", "3e20,0", "Reflect", {128, 0, 128}},  // at -0.5, mirrored to 0.5
      {"-1e30,0", "1e30,0", "Repeat", {128, 0, 128}},  // half way
      {"0,-1e30", "0,3e30", "Pad", {191, 0, 64}},      // a quarter of the way
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.end + " " + c.spread);
    const PrintedPage page =
        printMarkup("<Path Data=\"" + rectangle(10, 10, 110, 60) + "\"><Path.Fill><LinearGradientBrush StartPoint=\"" +
                    c.start + "\" EndPoint=\"" + c.end + "\" SpreadMethod=\"" + c.spread +
                    "\" MappingMode=\"Absolute\"><LinearGradientBrush.GradientStops>" + stops("#FF0000", "#0000FF") +
                    "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>");
    ASSERT_TRUE(page.printed());
    for (const std::size_t x : {10, 60, 109})
      for (const std::size_t y : {10, 59})
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(page.at(x, y, k), c.rgb[k], 2) << x << "," << y << " " << k;
    EXPECT_EQ(page.at(9, 30, 0), 255);
    EXPECT_EQ(page.at(110, 30, 1), 255);
  }
}

// Stops that crowd into periods of a pixel or two: a pixel shows the mean of the stripes it
// holds, not the one stripe that happens to cover its centre, and the pieces between stops are
// gathered a step at a time, however many periods and stops the area holds.
TEST(Gradients, StopsCrowdedBelowAPixelShowTheirMean) {
  // 32 black and 32 white stripes with sharp edges in each period.
  std::string stripes;
  for (int j = 0; j < 32; ++j) {
    const auto stop = [&](const char* colour, double offset) {
      stripes += "<GradientStop Color=\"" + std::string(colour) + "\" Offset=\"" + std::to_string(offset) + "\"/>";
    };
    stop("#000000", j / 32.0), stop("#000000", (j + 0.5) / 32), stop("#FFFFFF", (j + 0.5) / 32);
    stop("#FFFFFF", (j + 1) / 32.0);
  }
  const auto linear = [&](const char* spread) {
    return "<LinearGradientBrush StartPoint=\"0,0\" EndPoint=\"1.5,0\" SpreadMethod=\"" + std::string(spread) +
           "\" MappingMode=\"Absolute\"><LinearGradientBrush.GradientStops>" + stripes +
           "</LinearGradientBrush.GradientStops></LinearGradientBrush>";
  };
  const auto radial = [&](const char* spread) {
    return "<RadialGradientBrush Center=\"100,100\" GradientOrigin=\"100,100\" RadiusX=\"1.5\" RadiusY=\"1.5\" "
           "SpreadMethod=\"" +
           std::string(spread) + "\" MappingMode=\"Absolute\"><RadialGradientBrush.GradientStops>" + stripes +
           "</RadialGradientBrush.GradientStops></RadialGradientBrush>";
  };
  const std::string brushes[] = {linear("Repeat"), linear("Reflect"), radial("Repeat"), radial("Reflect")};
  for (const std::string& brush : brushes) {
    SCOPED_TRACE(brush.substr(0, 120));
    const PrintedPage page =
        printMarkup("<Path Data=\"" + rectangle(0, 0, 200, 200) + "\"><Path.Fill>" + brush + "</Path.Fill></Path>");
    ASSERT_TRUE(page.printed());
    int far = 0;
    for (std::size_t y = 2; y < 198; y += 3) {
      for (std::size_t x = 2; x < 198; x += 3) {
        if (std::abs(page.at(x, y) - 128) > 12) ++far;
      }
    }
    EXPECT_EQ(far, 0);
  }
}

// scRGB stops may lie outside 0..1: the colours between them are interpolated from the values as
// written and only then clamped, also where a stop beyond 0 or 1 is moved there.
TEST(LinearGradient, ScRgbStopsOutsideTheRangeAreClampedAfterInterpolation) {
  const struct {
    const char* stops;
    // The linear red, green and blue at a fraction t along the 256 pixels, before clamping.
    std::function<std::array<double, 3>(double)> linear;
  } cases[] = {
      {"<GradientStop Color=\"sc#1,-1,0.5,2\" Offset=\"0\"/><GradientStop Color=\"sc#1,2,0.5,-1\" Offset=\"1\"/>",
       [](double t) { return std::array<double, 3>{-1 + 3 * t, 0.5, 2 - 3 * t}; }},
      // The stop at -0.5 comes to 0 with red 1.5, which still reaches 0.75 at a quarter.
      {"<GradientStop Color=\"sc#1,3,0,0\" Offset=\"-0.5\"/><GradientStop Color=\"sc#1,0,0,0\" Offset=\"0.5\"/>",
       [](double t) { return std::array<double, 3>{std::max(0.0, 3 * (0.5 - t)), 0, 0}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stops);
    const PrintedPage page = printMarkup(
        "<Path Data=\"" + rectangle(0, 0, 256, 20) +
        "\"><Path.Fill><LinearGradientBrush StartPoint=\"0,0\" EndPoint=\"256,0\" "
        "ColorInterpolationMode=\"ScRgbLinearInterpolation\" MappingMode=\"Absolute\">"
        "<LinearGradientBrush.GradientStops>" +
        std::string(c.stops) + "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>");
    ASSERT_TRUE(page.printed());
    for (std::size_t x = 8; x < 256; x += 16) {
      const std::array<double, 3> linear = c.linear((x + 0.5) / 256);
      for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(page.at(x, 10, k), 255 * srgbEncoded(std::clamp(linear[k], 0.0, 1.0)), 6) << x << " " << k;
    }
  }
}

// Neighbouring strips of a slanted gradient meet on one edge: a pixel centre beside it lies in one
// strip alone, so a translucent gradient over black shows no pixel painted twice (brighter than
// both neighbours) or left out (black between them). At 150 dpi the strips' corners lie far enough
// from the origin for rounding to tell two ways of finding them apart.
TEST(LinearGradient, TranslucentSlantedStripsCoverEachPixelOnce) {
  const struct {
    const char* start;
    const char* end;
    const char* spread;
  } cases[] = {
      {"32.8,32.4", "-131.6,194.5", "Reflect"},
      {"11.2,32.4", "-72.9,93.1", "Reflect"},
      {"0.3,39.2", "256.7,348.1", "Repeat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    testing::DocumentBuilder builder;
    builder.addPage(1, "<FixedPage Width=\"559\" Height=\"793\"><Path Data=\"" + rectangle(0, 0, 559, 793) +
                           "\" Fill=\"#000000\"/><Path Data=\"" + rectangle(0, 0, 559, 793) +
                           "\"><Path.Fill><LinearGradientBrush StartPoint=\"" + c.start + "\" EndPoint=\"" + c.end +
                           "\" SpreadMethod=\"" + c.spread +
                           "\" MappingMode=\"Absolute\"><LinearGradientBrush.GradientStops>" +
                           stops("#80FF0000", "#8000FF00") +
                           "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path></FixedPage>");
    const std::vector<PrintedPage> pages =
        testing::printPackage(testing::writeZip(builder.items()), 1, OutputMode::Rgb24, nullptr, 150);
    ASSERT_EQ(pages.size(), 1U);
    const PrintedPage& page = pages.front();
    int outliers = 0;
    for (std::size_t y = 1; y + 2 < page.height; ++y) {
      for (std::size_t x = 1; x + 2 < page.width; ++x) {
        for (std::size_t k = 0; k < 2; ++k) {
          const int left = page.at(x, y, k) - page.at(x - 1, y, k), right = page.at(x, y, k) - page.at(x + 1, y, k);
          if (std::abs(page.at(x - 1, y, k) - page.at(x + 1, y, k)) <= 4 &&
              ((left > 6 && right > 6) || (left < -6 && right < -6)))
            ++outliers;
        }
      }
    }
    EXPECT_EQ(outliers, 0);
  }
}

// A gradient whose stops are all ContextColors of one profile blends in the page's blend space,
// sRGB here, whatever ColorInterpolationMode asks: halfway from cyan ink to yellow ink it shows
// the mean of the two stops as each prints on its own, not the colour of half cyan and half yellow
// ink.
TEST(LinearGradient, ContextColorsOfOneProfileBlendInTheBlendSpace) {
  const std::vector<testing::PackageItem> profile{
      {"Resources/cmyk.icc", TemporaryFolder::contents(XPSRENDER_SOURCE_DIR "/data/color/swop_input.icc")}};
  const std::string cyan = "ContextColor /Resources/cmyk.icc 1,1,0,0,0";
  const std::string yellow = "ContextColor /Resources/cmyk.icc 1,0,0,1,0";
  for (const std::string mode : {"", " ColorInterpolationMode=\"ScRgbLinearInterpolation\""}) {
    SCOPED_TRACE(mode);
    const PrintedPage page = printMarkup(
        "<Path Data=\"" + rectangle(0, 0, 256, 40) +
            "\"><Path.Fill><LinearGradientBrush StartPoint=\"0,0\" EndPoint=\"256,0\" MappingMode=\"Absolute\"" + mode +
            "><LinearGradientBrush.GradientStops><GradientStop Color=\"" + cyan +
            "\" Offset=\"0.25\"/><GradientStop Color=\"" + yellow +
            "\" Offset=\"0.75\"/></LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>"
            "<Path Data=\"" +
            rectangle(0, 50, 20, 70) + "\" Fill=\"" + cyan + "\"/><Path Data=\"" + rectangle(30, 50, 50, 70) +
            "\" Fill=\"" + yellow + "\"/>",
        OutputMode::Rgb24, "", profile);
    ASSERT_TRUE(page.printed());
    for (std::size_t k = 0; k < 3; ++k) {
      const int from = page.at(10, 60, k), to = page.at(40, 60, k);
      EXPECT_NEAR(page.at(32, 20, k), from, 2) << k;
      EXPECT_NEAR(page.at(224, 20, k), to, 2) << k;
      EXPECT_NEAR(page.at(128, 20, k), (from + to) / 2.0, 3) << k;
    }
  }
}

// Thousands of overlapping rectangles in runs of one colour print exactly as when every element
// spells its colour unlike the one before, so that each is read anew: for every form of colour,
// with and without alpha, out of range, longer than the colour reader keeps, and ContextColors,
// on transparent and opaque pages, in RGB and CMYK.
TEST(SolidColors, RunsOfOneColourPrintAsColoursReadOneByOne) {
  const std::vector<testing::PackageItem> profile{
      {"Resources/cmyk.icc", TemporaryFolder::contents(XPSRENDER_SOURCE_DIR "/data/color/swop_input.icc")}};
  // Two spellings of each colour, and whether it has alpha, which an opaque page refuses.
  struct Colour {
    std::string spelling, other;
    bool alpha;
  };
  const std::vector<Colour> colours{
      {"#FF336699", "#ff336699", false},
      {"#336699", "#FF336699", false},
      {"#FF336698", "#ff336698", false},
      {"#80C03020", "#80c03020", true},
      {"#10000000", "#10000000 ", true},
      {"sc#1,0.5,0.25", "sc# 1, 0.5, 0.25", false},
      {"sc#0.5,0.2,0.4,0.6", "sc# 0.5 0.2 0.4 0.6", true},
      {"sc#1.5,-0.2,0.3", "sc#1.5, -0.2, 0.3", false},
      {"sc#0.250000000000000000000000000000,0.5000000000000000000000,0.75", "sc#0.25,0.5,0.75", false},
      {"ContextColor /Resources/cmyk.icc 1,1,0,0,0", "ContextColor /Resources/cmyk.icc 1, 1,0,0,0", false},
      {"ContextColor /Resources/cmyk.icc 0.5,0,1,0.2,0", "ContextColor /Resources/cmyk.icc 0.5, 0,1,0.2,0", true},
  };
  for (const bool opaque : {false, true}) {
    std::mt19937 random(1230);
    std::string runs, alternating;
    std::size_t colour = 0;
    for (int i = 0; i < 3000; ++i) {
      if (random() % 3 == 0) colour = random() % colours.size();
      if (opaque && colours[colour].alpha) colour = 0;
      const int x = (i % 60) * 9, y = (i / 60) * 15;
      const std::string data = "<Path Data=\"" + rectangle(x, y, x + 12, y + 18) + "\" Fill=\"";
      runs += data + colours[colour].spelling + "\"/>";
      alternating += data + (i % 2 == 0 ? colours[colour].spelling : colours[colour].other) + "\"/>";
    }
    for (const OutputMode mode : {OutputMode::Rgb24, OutputMode::Cmyk8}) {
      SCOPED_TRACE(static_cast<int>(mode));
      SCOPED_TRACE(opaque);
      std::vector<std::string> log;
      const std::vector<PrintedPage> pages =
          testing::printPages({runs, alternating}, mode, opaque ? kOpaquePage : "", profile, &log);
      ASSERT_EQ(pages.size(), 2U) << ::testing::PrintToString(log);
      ASSERT_TRUE(pages[0].printed());
      EXPECT_TRUE(pages[0].samples == pages[1].samples);
      EXPECT_NE(pages[0].at(100, 100), pages[0].at(3, 790));  // drawn on, and paper below
    }
  }
}

// A flat colour prints the same ink in a band that also holds a translucent speck far from it as
// in a band of opaque objects alone: fills of sRGB, scRGB and ContextColor colours in stripes
// across four bands, a speck in the third, read in the first band and the third, in every mode of
// whole bytes.
TEST(SolidColors, AFlatColourPrintsAlikeInBandsWithAndWithoutTransparency) {
  const std::vector<testing::PackageItem> profile{
      {"Resources/cmyk.icc", TemporaryFolder::contents(XPSRENDER_SOURCE_DIR "/data/color/swop_input.icc")}};
  std::vector<std::string> colours{"#7C837B", "#FF8000",        "#123456",
                                   "#C0C0C0", "#00A0FF",        "#FFFFFF",
                                   "#000000", "sc#0.3,0.6,0.1", "ContextColor /Resources/cmyk.icc 1,0.2,0.7,0.1,0.3"};
  std::mt19937 random(77);
  const char* digits = "0123456789ABCDEF";
  while (colours.size() < 24) {
    std::string colour = "#";
    for (int i = 0; i < 6; ++i) colour += digits[random() % 16];
    colours.push_back(colour);
  }
  std::string content;
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const int x = int(i) * 20;
    content += "<Path Data=\"" + rectangle(x, 0, x + 20, 500) + "\" Fill=\"" + colours[i] + "\"/>";
  }
  content += "<Path Data=\"" + rectangle(540, 300, 542, 302) + "\" Fill=\"#80FF0000\"/>";
  for (const OutputMode mode : {OutputMode::Cmyk8, OutputMode::Cmy8, OutputMode::Gray8, OutputMode::Rgb24}) {
    SCOPED_TRACE(static_cast<int>(mode));
    std::vector<std::string> log;
    const std::vector<PrintedPage> pages = testing::printPages({content}, mode, "", profile, &log);
    ASSERT_EQ(pages.size(), 1U) << ::testing::PrintToString(log);
    const PrintedPage& page = pages[0];
    ASSERT_TRUE(page.printed());
    bool speck = false;  // drawn, over paper
    for (std::size_t k = 0; k < page.depth; ++k) speck = speck || page.at(541, 301, k) != page.at(541, 320, k);
    EXPECT_TRUE(speck);
    for (std::size_t i = 0; i < colours.size(); ++i)
      for (std::size_t k = 0; k < page.depth; ++k)
        EXPECT_EQ(page.at(i * 20 + 10, 300, k), page.at(i * 20 + 10, 10, k)) << colours[i] << " channel " << k;
  }
}

// A ContextColor whose values are not as many as its profile's channels prints in the default
// space of its own count: solid fills, strokes, glyphs and gradient stops alike show what the
// same colour shows in that space, on transparent and opaque pages, in RGB and CMYK, and the log
// names the colour's profile. A count without a default space fails the job.
TEST(SolidColors, ContextColorsOfAnotherCountPrintInTheDefaultSpaceOfTheirCount) {
  const std::vector<testing::PackageItem> profiles{
      {"Resources/srgb.icc", TemporaryFolder::contents("/usr/share/color/icc/sRGB.icc")},
      {"Resources/gray.icc", TemporaryFolder::contents(XPSRENDER_SOURCE_DIR "/data/color/gray_input.icc")},
      {"Resources/cmyk.icc", TemporaryFolder::contents(XPSRENDER_SOURCE_DIR "/data/color/swop_input.icc")}};
  const auto page = [](const std::string& colour) {
    return "<Path Data=\"" + rectangle(10, 10, 110, 60) + "\" Fill=\"" + colour + "\"/><Path Data=\"" +
           rectangle(20, 80, 100, 130) + "\" Stroke=\"" + colour + "\" StrokeThickness=\"8\"/>" +
           "<Glyphs FontUri=\"/Resources/font.ttf\" FontRenderingEmSize=\"120\" OriginX=\"150\" OriginY=\"130\" "
           "UnicodeString=\"IM\" Fill=\"" +
           colour + "\"/><Path Data=\"" + rectangle(10, 160, 266, 200) +
           "\"><Path.Fill><LinearGradientBrush StartPoint=\"0,0\" EndPoint=\"256,0\" MappingMode=\"Absolute\">"
           "<LinearGradientBrush.GradientStops>" +
           stops(colour, colour) + "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>";
  };
  const struct {
    std::string colour, same;
  } cases[] = {
      {"ContextColor /Resources/srgb.icc 1,0.2", "ContextColor /Resources/gray.icc 1,0.2"},
      {"ContextColor /Resources/srgb.icc 1,0.1,0.7,0.2,0.3", "ContextColor /Resources/cmyk.icc 1,0.1,0.7,0.2,0.3"},
      {"ContextColor /Resources/gray.icc 1,0.2,0.4,0.6", "#336699"},
  };
  const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  for (const auto& c : cases) {
    for (const char* root : {"", kOpaquePage}) {
      for (const OutputMode mode : {OutputMode::Rgb24, OutputMode::Cmyk8}) {
        SCOPED_TRACE(c.colour + root + (mode == OutputMode::Rgb24 ? " rgb" : " cmyk"));
        std::vector<std::string> log;
        const std::vector<PrintedPage> pages =
            testing::printPages({page(c.colour), page(c.same)}, mode, root, profiles, &log, font);
        ASSERT_EQ(pages.size(), 2U) << ::testing::PrintToString(log);
        ASSERT_TRUE(pages[0].printed());
        EXPECT_TRUE(pages[0].samples == pages[1].samples);
        bool painted = false;  // and paper elsewhere
        for (std::size_t k = 0; k < pages[0].depth; ++k) painted |= pages[0].at(50, 30, k) != pages[0].at(300, 700, k);
        EXPECT_TRUE(painted);
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
          return line.find("/Resources/") != std::string::npos && line.find("values") != std::string::npos;
        })) << ::testing::PrintToString(log);
      }
    }
  }
  std::vector<std::string> log;
  EXPECT_TRUE(testing::printPages({page("ContextColor /Resources/srgb.icc 1,0.2,0.4")}, OutputMode::Rgb24, "", profiles,
                                  &log, font)
                  .empty());
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
    return line.find("Unsupported number of color components: 2") != std::string::npos;
  })) << ::testing::PrintToString(log);
}

// Every spelling of one profile part that names the same part (letter case, escapes of unreserved
// characters, "." and ".." segments) finds one profile: the colours print as through the plain
// name, and a colour of another count is reported once for the part, not once a spelling. Another
// part beside them keeps its own profile.
TEST(SolidColors, EverySpellingOfAProfilePartFindsOneProfile) {
  const std::vector<testing::PackageItem> profiles{
      {"Resources/gray.icc", TemporaryFolder::contents(XPSRENDER_SOURCE_DIR "/data/color/gray_input.icc")},
      {"Resources/cmyk.icc", TemporaryFolder::contents(XPSRENDER_SOURCE_DIR "/data/color/swop_input.icc")}};
  const std::string spellings[] = {"/Resources/gray.icc",   "/RESOURCES/GRAY.ICC",      "/Resources/%67ray.icc",
                                   "/Resources/./gray.icc", "/Resources/x/../gray.icc", "/%52esources/gr%61y.icc",
                                   "/resources/GR%41Y.icc"};
  const auto page = [&](bool spelt) {
    std::string content;
    for (std::size_t i = 0; i < std::size(spellings); ++i) {
      const std::string gray = spelt ? spellings[i] : spellings[0];
      const std::string cmyk = spelt && i % 2 == 1 ? "/resources/CMYK.icc" : "/Resources/cmyk.icc";
      const int x = static_cast<int>(i) * 60;
      const std::string level = std::to_string(0.1 + 0.12 * static_cast<double>(i));
      content += "<Path Data=\"" + rectangle(x, 0, x + 60, 100) + "\" Fill=\"ContextColor " + gray + " 1," + level +
                 "\"/><Path Data=\"" + rectangle(x, 100, x + 60, 200) + "\" Fill=\"ContextColor " + gray +
                 " 1,0.2,0.4," + level + "\"/><Path Data=\"" + rectangle(x, 200, x + 60, 300) +
                 "\" Fill=\"ContextColor " + cmyk + " 1,0.1,0.6," + level + ",0.2\"/>";
    }
    return content;
  };
  for (const OutputMode mode : {OutputMode::Rgb24, OutputMode::Cmyk8}) {
    SCOPED_TRACE(mode == OutputMode::Rgb24 ? "rgb" : "cmyk");
    std::vector<std::string> log;
    const std::vector<PrintedPage> pages = testing::printPages({page(false), page(true)}, mode, "", profiles, &log);
    ASSERT_EQ(pages.size(), 2U) << ::testing::PrintToString(log);
    ASSERT_TRUE(pages[0].printed());
    EXPECT_TRUE(pages[0].samples == pages[1].samples);
    bool levels = false;  // each level its own colour
    for (std::size_t k = 0; k < pages[0].depth; ++k) levels |= pages[0].at(30, 50, k) != pages[0].at(90, 50, k);
    EXPECT_TRUE(levels);
    EXPECT_EQ(
        std::count_if(log.begin(), log.end(),
                      [](const std::string& line) { return line.find("values for the profile") != std::string::npos; }),
        1)
        << ::testing::PrintToString(log);
  }
}

// Content of one 16 by 16 tile: two rectangles that show every flip.
constexpr const char* kTileContent =
    "<Canvas><Path Data=\"M 0,0 L 10,0 10,6 0,6 Z\" Fill=\"#C03020\"/>"
    "<Path Data=\"M 4,8 L 16,8 16,14 4,14 Z\" Fill=\"#2040C0\"/></Canvas>";

// The tiles drawn one by one as Canvases, each mirrored as its tile mode asks.
std::string explicitTiles(const std::string& mode, int tiles, int side) {
  std::string markup;
  for (int i = 0; i < tiles; ++i) {
    for (int j = 0; j < tiles; ++j) {
      if (mode == "None" && (i > 0 || j > 0)) continue;
      const bool flipX = (mode == "FlipX" || mode == "FlipXY") && i % 2 == 1;
      const bool flipY = (mode == "FlipY" || mode == "FlipXY") && j % 2 == 1;
      char transform[128];
      std::snprintf(transform, sizeof transform, "%d,0,0,%d,%d,%d", flipX ? -1 : 1, flipY ? -1 : 1,
                    16 * i + (flipX ? 16 : 0), 16 * j + (flipY ? 16 : 0));
      markup += std::string("<Canvas RenderTransform=\"") + transform + "\">" + kTileContent + "</Canvas>";
    }
  }
  return "<Canvas Clip=\"" + rectangle(0, 0, side, side) + "\">" + markup + "</Canvas>";
}

// Tiles of whole pixels at a whole-pixel origin come out exactly as if each were drawn on its
// own: through the pattern cell (ten by ten tiles) and tile by tile (two by two, too few for a
// cell), on pages with and without transparency.
TEST(TileBrush, PatternCellAndTileByTileAgreeInEveryTileMode) {
  for (const std::string& root : {std::string(), std::string(kOpaquePage)}) {
    for (const std::string mode : {"None", "Tile", "FlipX", "FlipY", "FlipXY"}) {
      for (const int tiles : {10, 2}) {
        SCOPED_TRACE(mode + " " + std::to_string(tiles) + (root.empty() ? "" : " opaque"));
        const int side = 16 * tiles;
        const PrintedPage brushed = printMarkup(
            "<Path Data=\"" + rectangle(0, 0, side, side) +
                "\"><Path.Fill><VisualBrush Viewbox=\"0,0,16,16\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,16,16\" "
                "ViewportUnits=\"Absolute\" TileMode=\"" +
                mode + "\"><VisualBrush.Visual>" + kTileContent +
                "</VisualBrush.Visual></VisualBrush></Path.Fill></Path>",
            OutputMode::Rgb24, root);
        const PrintedPage expected = printMarkup(explicitTiles(mode, tiles, side), OutputMode::Rgb24, root);
        ASSERT_TRUE(brushed.printed() && expected.printed());
        std::size_t differ = 0;
        for (int y = 0; y < side + 10; ++y)
          for (int x = 0; x < side + 10; ++x)
            for (std::size_t k = 0; k < 3; ++k) differ += brushed.at(x, y, k) != expected.at(x, y, k);
        EXPECT_EQ(differ, 0U);
      }
    }
  }
}

// Tiles keep their places far from the viewport: with its corner 4,000 pixels off the page, tiles
// of 26.5625 pixels (a cell of 133 pixels for five of them would miss by 0.19 pixels a cell) lie
// where they belong in a fill large enough for a pattern cell, as in a fill of the same brush
// drawn tile by tile, and the two line up where they meet.
TEST(TileBrush, TilesFarFromTheViewportKeepTheirPlacesInEveryFill) {
  const std::string brush =
      "<VisualBrush Viewbox=\"0,0,26.5625,20\" ViewboxUnits=\"Absolute\" Viewport=\"-4000.3,0,26.5625,20\" "
      "ViewportUnits=\"Absolute\" TileMode=\"Tile\"><VisualBrush.Visual><Path Data=\"M 0,0 L 4,0 4,20 0,20 Z\" "
      "Fill=\"#000000\"/></VisualBrush.Visual></VisualBrush>";
  const auto fill = [&](int x0, int y0, int x1, int y1) {
    return "<Path Data=\"" + rectangle(x0, y0, x1, y1) + "\"><Path.Fill>" + brush + "</Path.Fill></Path>";
  };
  // Fifteen columns of five rows of tiles, and beside them two tiles of one row.
  const PrintedPage page = printMarkup(fill(100, 0, 500, 100) + fill(500, 20, 550, 40), OutputMode::Rgb24);
  ASSERT_TRUE(page.printed());
  const auto edges = [&](std::size_t y, std::size_t x0, std::size_t x1) {
    std::vector<std::size_t> found;
    for (std::size_t x = x0; x < x1; ++x)
      if (page.at(x, y) < 128 && page.at(x - 1, y) >= 128) found.push_back(x);
    return found;
  };
  // The first pixel whose centre lies past the left edge of each tile.
  std::vector<std::size_t> exact;
  for (int k = 0;; ++k) {
    const double left = -4000.3 + 26.5625 * k;
    if (left < 101) continue;
    if (left >= 549) break;
    exact.push_back(static_cast<std::size_t>(std::ceil(left - 0.5)));
  }
  std::vector<std::size_t> drawn = edges(30, 101, 500), beside = edges(30, 500, 549);
  drawn.insert(drawn.end(), beside.begin(), beside.end());
  ASSERT_EQ(drawn.size(), exact.size());
  for (std::size_t i = 0; i < exact.size(); ++i)
    EXPECT_NEAR(static_cast<double>(drawn[i]), static_cast<double>(exact[i]), 1.0) << i;
}

// A tile of 10.3 pixels keeps its period over the whole area: the left edge of tile k lies within
// 0.2 % of k times 10.3 from the first, and tiles smaller than a pixel show their mean colour.
TEST(TileBrush, PeriodHoldsForPartPixelTilesAndSubPixelTilesAverage) {
  const PrintedPage page = printMarkup(
      "<Path Data=\"" + rectangle(0, 0, 540, 20) +
          "\"><Path.Fill><VisualBrush Viewbox=\"0,0,10.3,10\" ViewboxUnits=\"Absolute\" "
          "Viewport=\"0,0,10.3,10\" ViewportUnits=\"Absolute\" TileMode=\"Tile\"><VisualBrush.Visual>"
          "<Path Data=\"M 0,0 L 5,0 5,10 0,10 Z\" "
          "Fill=\"#000000\"/></VisualBrush.Visual></VisualBrush></Path.Fill></Path>"
          "<Path Data=\"" +
          rectangle(0, 40, 100, 140) +
          "\"><Path.Fill><VisualBrush Viewbox=\"0,0,10,10\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,0.4,0.4\" "
          "ViewportUnits=\"Absolute\" TileMode=\"FlipXY\"><VisualBrush.Visual><Path Data=\"M 0,0 L 5,0 5,10 0,10 Z\" "
          "Fill=\"#FF0000\"/></VisualBrush.Visual></VisualBrush></Path.Fill></Path>",
      OutputMode::Rgb24);
  ASSERT_TRUE(page.printed());
  int tile = 0;
  for (std::size_t x = 1; x < 540; ++x) {
    if (!(page.at(x, 5) < 128 && page.at(x - 1, 5) >= 128)) continue;
    ++tile;
    EXPECT_NEAR(static_cast<double>(x), tile * 10.3, 1 + tile * 10.3 * 0.002) << tile;
  }
  EXPECT_EQ(tile, 52);
  // Half red over paper, also where the mean is taken in the device's own colours.
  const PrintedPage opaque = printMarkup(
      "<Path Data=\"" + rectangle(0, 40, 100, 140) +
          "\"><Path.Fill><VisualBrush Viewbox=\"0,0,10,10\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,0.4,0.4\" "
          "ViewportUnits=\"Absolute\" TileMode=\"FlipXY\"><VisualBrush.Visual><Path Data=\"M 0,0 L 5,0 5,10 0,10 Z\" "
          "Fill=\"#FF0000\"/></VisualBrush.Visual></VisualBrush></Path.Fill></Path>",
      OutputMode::Rgb24, kOpaquePage);
  ASSERT_TRUE(opaque.printed());
  for (const PrintedPage* printed : {&page, &opaque}) {
    for (const std::size_t x : {10, 50, 90}) {
      EXPECT_NEAR(printed->at(x, 90, 0), 255, 2);
      EXPECT_NEAR(printed->at(x, 90, 1), 128, 3);
      EXPECT_NEAR(printed->at(x, 90, 2), 128, 3);
    }
  }
}

// Tiles below a pixel show, over any backdrop, what their content shows on average: each colour of
// the content's raster counts by its alpha (the raster keeps colours unweighted, and a clear pixel
// none), and the mean alpha covers the backdrop. Half red and half blue at 50 % show (191, 64, 128)
// over white and (128, 0, 64) over black; a plain mean of the colours would darken both.
TEST(TileBrush, SubPixelTilesShowTheirContentsMeanOverAnyBackdrop) {
  const PrintedPage page = printMarkup(
      "<Path Data=\"" + rectangle(0, 50, 100, 100) + "\" Fill=\"#000000\"/><Path Data=\"" + rectangle(0, 0, 100, 100) +
      "\"><Path.Fill><VisualBrush Viewbox=\"0,0,10,10\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,0.4,0.4\" "
      "ViewportUnits=\"Absolute\" TileMode=\"Tile\"><VisualBrush.Visual><Canvas><Path Data=\"M 0,0 L 5,0 5,10 0,10 Z\" "
      "Fill=\"#FF0000\"/><Path Data=\"M 5,0 L 10,0 10,10 5,10 Z\" Fill=\"#0000FF\" Opacity=\"0.5\"/></Canvas>"
      "</VisualBrush.Visual></VisualBrush></Path.Fill></Path>");
  ASSERT_TRUE(page.printed());
  for (const std::size_t x : {10, 50, 90}) {
    const int white[] = {191, 64, 128}, black[] = {128, 0, 64};
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_NEAR(page.at(x, 25, k), white[k], 3) << x << " " << k;
      EXPECT_NEAR(page.at(x, 75, k), black[k], 3) << x << " " << k;
    }
  }
}

// Slivers cannot all be drawn, and there are billions of them: past a bound the area shows their
// mean instead of drawing each, and tile indices do not wrap. Under a turned brush no pattern cell
// is tried; upright ones, a hair wide and a pixel or more high, are too narrow for a cell to hold
// as many as the area needs, and the search for the cell's width must end too (a page that never
// ended could not be cancelled either).
TEST(TileBrush, SliversPastTheBoundShowTheirMean) {
  constexpr const char* kTurned = "0.866,0.5,-0.5,0.866,0,0";
  const std::pair<const char*, const char*> cases[] = {{kTurned, "0.001"},
                                                       {kTurned, "1e-30"},
                                                       {"1,0,0,1,0,0", "1e-9"},
                                                       {"1,0,0,1,0,0", "1e-30"},
                                                       {"0,1,-1,0,200,0", "1e-30"}};
  for (const auto& [transform, width] : cases) {
    SCOPED_TRACE(std::string(transform) + " " + width);
    const PrintedPage page = printMarkup(
        "<Path Data=\"" + rectangle(0, 0, 200, 200) + "\"><Path.Fill><VisualBrush Viewbox=\"0,0,10,10\" " +
        "ViewboxUnits=\"Absolute\" Viewport=\"0,0," + width + ",100\" ViewportUnits=\"Absolute\" TileMode=\"Tile\" " +
        "Transform=\"" + transform + "\"><VisualBrush.Visual><Path Data=\"M 0,0 L 5,0 5,10 0,10 Z\" " +
        "Fill=\"#0000FF\"/></VisualBrush.Visual></VisualBrush></Path.Fill></Path>");
    ASSERT_TRUE(page.printed());
    EXPECT_NEAR(page.at(100, 150, 0), 128, 3);
    EXPECT_NEAR(page.at(100, 150, 2), 255, 2);
  }
}

// A brush whose tiles are below a pixel shows the same mean wherever it is used: one brush shared
// by every use prints what a copy of it for each use prints, on the page and under its transforms,
// an opacity, a group, a mask and inside a pattern cell's visual, with and without transparency.
// Used deeper in visuals its content may pass the limit of nesting, which fails the page there
// even after a use that printed.
TEST(TileBrush, ASharedSubPixelBrushPrintsAsACopyForEachUse) {
  const auto brush = [](const std::string& key, const std::string& content) {
    return "<VisualBrush" + key +
           " Viewbox=\"0,0,10,10\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,0.4,0.4\" ViewportUnits=\"Absolute\" "
           "TileMode=\"Tile\"><VisualBrush.Visual>" +
           content + "</VisualBrush.Visual></VisualBrush>";
  };
  // A page without transparency takes neither the half opacity nor the uses that need it.
  const auto page = [&](bool shared, bool transparent) {
    const std::string halves =
        "<Canvas><Path Data=\"M 0,0 L 5,0 5,10 0,10 Z\" Fill=\"#FF0000\"/><Path Data=\"M 3,0 L 10,0 10,10 3,10 Z\" "
        "Fill=\"#0000FF\"" +
        std::string(transparent ? " Opacity=\"0.5\"" : "") + "/></Canvas>";
    const auto path = [&](const std::string& data, const std::string& attributes = "") {
      if (shared) return "<Path Data=\"" + data + "\"" + attributes + " Fill=\"{StaticResource mean}\"/>";
      return "<Path Data=\"" + data + "\"" + attributes + "><Path.Fill>" + brush("", halves) + "</Path.Fill></Path>";
    };
    const auto visual = [](const std::string& tile, const std::string& mode, const std::string& content) {
      return "<VisualBrush Viewbox=\"" + tile + "\" ViewboxUnits=\"Absolute\" Viewport=\"" + tile +
             "\" ViewportUnits=\"Absolute\" TileMode=\"" + mode + "\"><VisualBrush.Visual>" + content +
             "</VisualBrush.Visual></VisualBrush>";
    };
    std::string markup = "<Canvas><Canvas.Resources><ResourceDictionary>" + brush(" x:Key=\"mean\"", halves) +
                         "</ResourceDictionary></Canvas.Resources>" + path(rectangle(0, 0, 40, 40)) +
                         path(rectangle(0, 0, 20, 20), " RenderTransform=\"2,0,0,2,50,0\"") + "<Path Data=\"" +
                         rectangle(0, 50, 160, 210) + "\"><Path.Fill>" +
                         visual("0,50,16,16", "Tile",
                                "<Canvas>" + path(rectangle(2, 52, 12, 62)) + "<Path Data=\"" +
                                    rectangle(8, 58, 16, 66) + "\" Fill=\"#00A000\"/></Canvas>") +
                         "</Path.Fill></Path>";
    if (transparent)
      markup += path(rectangle(100, 0, 140, 40), " Opacity=\"0.5\"") + "<Canvas Opacity=\"0.6\">" +
                path(rectangle(0, 220, 40, 260)) + "</Canvas><Path Data=\"" + rectangle(60, 220, 100, 260) +
                "\" Fill=\"#008000\"><Path.OpacityMask>" +
                visual("60,220,40,40", "None", path(rectangle(60, 220, 100, 260))) + "</Path.OpacityMask></Path>";
    return markup + "</Canvas>";
  };
  for (const std::string& root : {std::string(), std::string(kOpaquePage)}) {
    for (const OutputMode mode : {OutputMode::Rgb24, OutputMode::Cmyk8, OutputMode::Gray8}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(mode)) + (root.empty() ? "" : " opaque"));
      const PrintedPage one = printMarkup(page(true, root.empty()), mode, root);
      const PrintedPage copies = printMarkup(page(false, root.empty()), mode, root);
      ASSERT_TRUE(one.printed() && copies.printed());
      EXPECT_EQ(differingSamples(one, copies, 0, 0, 170, 270), 0U);
      if (mode == OutputMode::Rgb24 && root.empty()) {
        const int expected[] = {159, 64, 159};
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(one.at(20, 20, k), expected[k], 3) << k;
      }
    }
  }

  // Seven tiled visuals inside the brush's content reach the limit from the page, and pass it
  // from inside one more visual.
  std::string chain = "<SolidColorBrush x:Key=\"b0\" Color=\"#000000\"/>";
  for (int i = 1; i <= 7; ++i)
    chain += "<VisualBrush x:Key=\"b" + std::to_string(i) +
             "\" Viewbox=\"0,0,4,4\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,4,4\" ViewportUnits=\"Absolute\" "
             "TileMode=\"Tile\"><VisualBrush.Visual><Path Data=\"M 0,0 L 2,0 2,2 0,2 Z\" Fill=\"{StaticResource b" +
             std::to_string(i - 1) + "}\"/></VisualBrush.Visual></VisualBrush>";
  chain += brush(" x:Key=\"deep\"", "<Path Data=\"M 0,0 L 10,0 10,10 Z\" Fill=\"{StaticResource b7}\"/>");
  const auto deep = [&](bool first, bool nested) {
    std::string markup =
        "<Canvas><Canvas.Resources><ResourceDictionary>" + chain + "</ResourceDictionary></Canvas.Resources>";
    if (first) markup += "<Path Data=\"" + rectangle(0, 0, 40, 40) + "\" Fill=\"{StaticResource deep}\"/>";
    if (nested)
      markup += "<Path Data=\"" + rectangle(50, 0, 90, 40) +
                "\"><Path.Fill><VisualBrush Viewbox=\"50,0,40,40\" ViewboxUnits=\"Absolute\" Viewport=\"50,0,40,40\" "
                "ViewportUnits=\"Absolute\"><VisualBrush.Visual><Path Data=\"" +
                rectangle(50, 0, 90, 40) +
                "\" Fill=\"{StaticResource deep}\"/></VisualBrush.Visual></VisualBrush></Path.Fill></Path>";
    return markup + "</Canvas>";
  };
  EXPECT_TRUE(printMarkup(deep(true, false)).printed());
  EXPECT_FALSE(printMarkup(deep(false, true)).printed());
  EXPECT_FALSE(printMarkup(deep(true, true)).printed());
}

// A translucent visual shows its elements composed: where its blue square covers its red one only
// blue shows, at the alpha, whether that comes from the brush's Opacity, the Path's or the Path's
// mask, on a fill or a stroke.
TEST(VisualBrush, TranslucentVisualsComposeTheirElementsFirst) {
  const auto brush = [](const char* opacity) {
    return std::string("<VisualBrush Opacity=\"") + opacity +
           "\" Viewbox=\"0,0,100,100\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,100,100\" "
           "ViewportUnits=\"Absolute\"><VisualBrush.Visual><Canvas><Path Data=\"" +
           rectangle(10, 10, 60, 60) + "\" Fill=\"#FF0000\"/><Path Data=\"" + rectangle(30, 30, 80, 80) +
           "\" Fill=\"#0000FF\"/></Canvas></VisualBrush.Visual></VisualBrush>";
  };
  const std::string square = rectangle(0, 0, 100, 100);
  const std::string cases[] = {
      "<Path Data=\"" + square + "\"><Path.Fill>" + brush("0.5") + "</Path.Fill></Path>",
      "<Path Data=\"" + square + "\" Opacity=\"0.5\"><Path.Fill>" + brush("1") + "</Path.Fill></Path>",
      "<Path Data=\"M 50,0 L 50,100\" StrokeThickness=\"100\"><Path.Stroke>" + brush("0.5") + "</Path.Stroke></Path>",
      "<Path Data=\"" + square +
          "\"><Path.OpacityMask><LinearGradientBrush StartPoint=\"0,0\" EndPoint=\"100,0\" "
          "MappingMode=\"Absolute\"><LinearGradientBrush.GradientStops>" +
          stops("#80000000", "#80000000") +
          "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.OpacityMask><Path.Fill>" + brush("1") +
          "</Path.Fill></Path>",
  };
  for (const std::string& markup : cases) {
    SCOPED_TRACE(markup);
    const PrintedPage page = printMarkup(markup, OutputMode::Rgb24);
    ASSERT_TRUE(page.printed());
    const struct {
      std::size_t x, y;
      int r, g, b;
    } points[] = {{20, 20, 255, 128, 128}, {45, 45, 128, 128, 255}, {70, 70, 128, 128, 255}, {90, 15, 255, 255, 255}};
    for (const auto& p : points) {
      EXPECT_NEAR(page.at(p.x, p.y, 0), p.r, 2) << p.x;
      EXPECT_NEAR(page.at(p.x, p.y, 1), p.g, 2) << p.x;
      EXPECT_NEAR(page.at(p.x, p.y, 2), p.b, 2) << p.x;
    }
  }
}

// A tiled image prints in the colours of the image drawn alone, whether its tiles go through a
// pattern cell or, below a pixel, show their mean: in CMYK a neutral of an image takes all four
// inks, where one of a graphic takes black alone.
TEST(TileBrush, ImageTilesPrintInTheColoursOfTheImageAlone) {
  const Picture ramp = codedPicture(8, 8, 1);
  const Picture flat{8, 8, 1, Bytes(64, 100)};
  const auto text = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
  const struct {
    const char* image;
    const char* viewport;
    const char* mode;
  } pages[] = {
      {"ramp", "10,10,32,32", nullptr}, {"ramp", "10,10,32,32", "Tile"},   {"ramp", "10,10,32,32", "FlipXY"},
      {"flat", "10,10,32,32", nullptr}, {"flat", "10,10,0.4,0.4", "Tile"},
  };
  testing::DocumentBuilder builder;
  builder.addPart("Resources/ramp.png", text(encodePNG(ramp, {.colorType = 0})));
  builder.addPart("Resources/flat.png", text(encodePNG(flat, {.colorType = 0})));
  for (const auto& page : pages) {
    const std::string name = std::string("/Resources/") + page.image + ".png";
    const std::string area = page.mode == nullptr ? rectangle(10, 10, 42, 42) : rectangle(10, 10, 330, 330);
    std::string markup = "<FixedPage Width=\"559\" Height=\"793\"><Path Data=\"" + area;
    markup += "\"><Path.Fill><ImageBrush ImageSource=\"" + name;
    markup += "\" Viewbox=\"0,0,8,8\" ViewboxUnits=\"Absolute\" Viewport=\"";
    markup += page.viewport;
    markup += "\" ViewportUnits=\"Absolute\"";
    if (page.mode != nullptr) markup += std::string(" TileMode=\"") + page.mode + "\"";
    markup += "/></Path.Fill></Path></FixedPage>";
    builder.addPage(1, markup, testing::relationshipsPart({{testing::kRequiredResourceType, name, "R0"}}));
  }
  std::vector<std::string> log;
  const std::vector<PrintedPage> printed =
      testing::printPackage(testing::writeZip(builder.items()), std::size(pages), OutputMode::Cmyk8, &log);
  ASSERT_EQ(printed.size(), std::size(pages)) << (log.empty() ? "" : log.back());
  for (const PrintedPage& page : printed) ASSERT_TRUE(page.printed());
  ASSERT_EQ(printed[0].depth, 4U);
  for (const std::size_t tiled : {1, 2}) {
    std::size_t differ = 0;
    for (std::size_t y = 10; y < 42; ++y)
      for (std::size_t x = 10; x < 42; ++x)
        for (std::size_t k = 0; k < 4; ++k) differ += printed[tiled].at(x, y, k) != printed[0].at(x, y, k);
    EXPECT_EQ(differ, 0U) << pages[tiled].mode;
  }
  // The mean of a flat image is its colour; it takes cyan as the image does.
  EXPECT_GT(printed[3].at(20, 20, 0), 0);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(printed[4].at(200, 200, k), printed[3].at(20, 20, k), 2) << k;
}

// A visual prints in the colours of its content drawn alone, one tile of it, when its tiles go
// through a pattern cell: an image in it as an image, and an image beside graphics each as its
// own kind; and tiles of it below a pixel show the mean that the image's own tiles show. On pages
// with and without transparency.
TEST(TileBrush, VisualTilesPrintInTheColoursOfTheirContentAlone) {
  const auto text = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
  const std::string name = "/Resources/ramp.png";
  const auto imageBrush = [&](const char* viewport, const char* mode, int side) {
    return "<Path Data=\"" + rectangle(0, 0, side, side) + "\"><Path.Fill><ImageBrush ImageSource=\"" + name +
           "\" Viewbox=\"0,0,8,8\" ViewboxUnits=\"Absolute\" Viewport=\"" + viewport +
           "\" ViewportUnits=\"Absolute\" TileMode=\"" + mode + "\"/></Path.Fill></Path>";
  };
  const std::string image = imageBrush("0,0,16,16", "None", 16);
  const std::string graphic = "<Path Data=\"" + rectangle(2, 2, 8, 8) + "\" Fill=\"#606060\"/>";
  const auto visual = [](const std::string& content, const char* viewport, const char* mode, int side) {
    return "<Path Data=\"" + rectangle(0, 0, side, side) +
           "\"><Path.Fill><VisualBrush Viewbox=\"0,0,16,16\" ViewboxUnits=\"Absolute\" Viewport=\"" + viewport +
           "\" ViewportUnits=\"Absolute\" TileMode=\"" + mode + "\"><VisualBrush.Visual><Canvas>" + content +
           "</Canvas></VisualBrush.Visual></VisualBrush></Path.Fill></Path>";
  };
  // Each pair of pages, with the corner of the area where they agree.
  const struct {
    const char* what;
    std::string expected, tiled;
    std::size_t side;
  } cases[] = {
      {"image", visual(image, "0,0,16,16", "None", 16), visual(image, "0,0,16,16", "Tile", 160), 16},
      {"image and graphics", visual(image + graphic, "0,0,16,16", "None", 16),
       visual(image + graphic, "0,0,16,16", "Tile", 160), 16},
      {"mean", imageBrush("0,0,0.4,0.4", "Tile", 160), visual(image, "0,0,0.4,0.4", "Tile", 160), 150},
  };
  for (const char* root : {"", kOpaquePage}) {
    SCOPED_TRACE(*root != 0 ? "opaque" : "");
    testing::DocumentBuilder builder;
    builder.addPart(name.substr(1), text(encodePNG(codedPicture(8, 8, 1), {.colorType = 0})));
    for (const auto& pair : cases)
      for (const std::string* page : {&pair.expected, &pair.tiled})
        builder.addPage(1, std::string("<FixedPage Width=\"559\" Height=\"793\"") + root + ">" + *page + "</FixedPage>",
                        testing::relationshipsPart({{testing::kRequiredResourceType, name, "R0"}}));
    std::vector<std::string> log;
    const std::vector<PrintedPage> printed =
        testing::printPackage(testing::writeZip(builder.items()), 2 * std::size(cases), OutputMode::Cmyk8, &log);
    ASSERT_EQ(printed.size(), 2 * std::size(cases)) << (log.empty() ? "" : log.back());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].what);
      const PrintedPage& expected = printed[2 * i];
      const PrintedPage& tiled = printed[2 * i + 1];
      ASSERT_TRUE(expected.printed() && tiled.printed());
      EXPECT_EQ(differingSamples(tiled, expected, 0, 0, cases[i].side, cases[i].side), 0U);
    }
  }
}

// A bi-level image prints as the grey image of its pixels as 0 and 255 does, each pixel on its own
// device pixel, a set bit black: rows of every width about a packed byte's eight pixels and wider,
// in a page with transparency and in an opaque one.
TEST(ImageBrush, BiLevelImagesPrintAsTheirGreyImage) {
  std::mt19937 random(31);
  const auto text = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
  for (const std::uint32_t width : {1u, 7u, 8u, 9u, 15u, 17u, 64u, 301u}) {
    SCOPED_TRACE(::testing::Message() << width << " pixels a row");
    const std::uint32_t height = 6;
    const std::size_t rowBytes = (width + 7) / 8;
    Picture packed{width, height, 1, Bytes(rowBytes * height, 0)};
    Picture grey{width, height, 1, Bytes(std::size_t{width} * height, 255)};
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x)
        if (random() % 3 == 0) {
          packed.samples[y * rowBytes + x / 8] |= static_cast<std::uint8_t>(0x80U >> (x % 8));
          grey.samples[std::size_t{y} * width + x] = 0;
        }
    const Bytes tiff = encodeTIFF(
        packed, {[](void* handle) {
                   TIFF* file = static_cast<TIFF*>(handle);
                   TIFFSetField(file, TIFFTAG_SAMPLESPERPIXEL, 1);
                   TIFFSetField(file, TIFFTAG_BITSPERSAMPLE, 1);
                   TIFFSetField(file, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
                 },
                 [&](void* handle) {
                   for (std::uint32_t y = 0; y < height; ++y)
                     if (TIFFWriteScanline(static_cast<TIFF*>(handle), &packed.samples[y * rowBytes], y, 0) != 1)
                       return false;
                   return true;
                 }});
    for (const bool opaque : {false, true}) {
      testing::DocumentBuilder builder;
      builder.addPart("Resources/bits.tif", text(tiff));
      builder.addPart("Resources/grey.png", text(encodePNG(grey, {.colorType = 0})));
      for (const char* name : {"/Resources/bits.tif", "/Resources/grey.png"}) {
        std::string markup =
            std::string("<FixedPage Width=\"559\" Height=\"793\"") + (opaque ? kOpaquePage : "") + "><Path Data=\"" +
            rectangle(10, 10, 10 + static_cast<int>(width), 10 + static_cast<int>(height)) +
            "\"><Path.Fill><ImageBrush ImageSource=\"" + name + "\" Viewbox=\"0,0," + std::to_string(width) + "," +
            std::to_string(height) + "\" ViewboxUnits=\"Absolute\" Viewport=\"10,10," + std::to_string(width) + "," +
            std::to_string(height) + "\" ViewportUnits=\"Absolute\"/></Path.Fill></Path></FixedPage>";
        builder.addPage(1, markup, testing::relationshipsPart({{testing::kRequiredResourceType, name, "R0"}}));
      }
      std::vector<std::string> log;
      const std::vector<PrintedPage> printed =
          testing::printPackage(testing::writeZip(builder.items()), 2, OutputMode::Rgb24, &log);
      ASSERT_EQ(printed.size(), 2U) << (log.empty() ? "" : log.back());
      ASSERT_TRUE(printed[0].printed() && printed[1].printed());
      EXPECT_TRUE(printed[0].samples == printed[1].samples) << (opaque ? "opaque" : "with transparency");
      for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
          ASSERT_EQ(printed[0].at(10 + x, 10 + y) < 128, grey.samples[std::size_t{y} * width + x] == 0)
              << x << "," << y;
    }
  }
}

// A viewbox without width (height) is half an image pixel wide (high), at the image's resolution:
// the viewport shows the pixel column (row) that the viewbox's edge lies in, stretched across it.
// The device pixel whose centre lies at fraction (fx, fy) of the 32-unit viewport at 10,10 shows
// image pixel (u0 + fx du, v0 + fy dv).
TEST(ImageBrush, AViewboxWithoutWidthOrHeightShowsHalfAPixelAcrossTheViewport) {
  const auto colour = [](std::uint32_t u, std::uint32_t v) {
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(30 + 60 * u), static_cast<std::uint8_t>(30 + 60 * v),
                                       static_cast<std::uint8_t>(230 - 40 * u - 10 * v)};
  };
  const struct {
    const char* viewbox;
    std::uint32_t width, height, dpi;
    // The viewbox in image pixels: origin, and the size of an axis that has one (0: none).
    double u0, v0, du, dv;
  } cases[] = {
      {"0,0,0,4", 1, 4, 96, 0, 0, 0, 4},     // a one-pixel column
      {"0,0,4,0", 4, 1, 96, 0, 0, 4, 0},     // a one-pixel row
      {"0,0,0,0", 4, 4, 96, 0, 0, 0, 0},     // the first pixel
      {"2,1,0,0", 4, 4, 96, 2, 1, 0, 0},     // the pixel at the viewbox's corner
      {"3,0,0,4", 4, 4, 96, 3, 0, 0, 4},     // the last column of a wider image
      {"0,1,4,0", 4, 4, 96, 0, 1, 4, 0},     // its second row
      {"1,1,0,0", 4, 4, 192, 2, 2, 0, 0},    // a pixel at 192 dpi is half a unit
      {"0,0.5,0,1", 1, 4, 192, 0, 1, 0, 2},  // a column at 192 dpi, over half its height
  };
  testing::DocumentBuilder builder;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    Picture picture{c.width, c.height, 3, {}};
    for (std::uint32_t v = 0; v < c.height; ++v)
      for (std::uint32_t u = 0; u < c.width; ++u) {
        const auto rgb = colour(u, v);
        picture.samples.insert(picture.samples.end(), rgb.begin(), rgb.end());
      }
    const std::string name = "/Resources/line" + std::to_string(i) + ".png";
    const Bytes png = encodePNG(picture, {.pixelsPerMetre = static_cast<std::uint32_t>(c.dpi / 0.0254 + 0.5)});
    builder.addPart(name.substr(1), std::string(png.begin(), png.end()));
    builder.addPage(1,
                    "<FixedPage Width=\"559\" Height=\"793\"><Path Data=\"" + rectangle(10, 10, 42, 42) +
                        "\"><Path.Fill><ImageBrush ImageSource=\"" + name + "\" Viewbox=\"" + c.viewbox +
                        "\" ViewboxUnits=\"Absolute\" Viewport=\"10,10,32,32\" ViewportUnits=\"Absolute\"/>"
                        "</Path.Fill></Path></FixedPage>",
                    testing::relationshipsPart({{testing::kRequiredResourceType, name, "R0"}}));
  }
  std::vector<std::string> log;
  const std::vector<PrintedPage> printed =
      testing::printPackage(testing::writeZip(builder.items()), std::size(cases), OutputMode::Rgb24, &log);
  ASSERT_EQ(printed.size(), std::size(cases)) << (log.empty() ? "" : log.back());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    ASSERT_TRUE(printed[i].printed()) << c.viewbox;
    for (std::uint32_t y = 10; y < 42; ++y)
      for (std::uint32_t x = 10; x < 42; ++x) {
        const double fx = (x + 0.5 - 10) / 32, fy = (y + 0.5 - 10) / 32;
        const auto expected =
            colour(static_cast<std::uint32_t>(c.u0 + fx * c.du), static_cast<std::uint32_t>(c.v0 + fy * c.dv));
        for (std::size_t k = 0; k < 3; ++k)
          ASSERT_NEAR(printed[i].at(x, y, k), expected[k], 2) << c.viewbox << " at " << x << "," << y;
      }
  }
}

// An image's own profile serves only when its header passes the check: one with a damaged header
// is not used, and the image prints as one without a profile does.
TEST(ImageBrush, EmbeddedProfilesWithADamagedHeaderAreNotUsed) {
  const Picture flat{8, 8, 3, [] {
                       Bytes samples;
                       for (int i = 0; i < 64; ++i) samples.insert(samples.end(), {200, 90, 40});
                       return samples;
                     }()};
  const Bytes intact = linearProfile();
  const auto damaged = [&](std::size_t at, const char* bytes) {
    Bytes profile = intact;
    std::copy_n(bytes, 4, profile.begin() + static_cast<std::ptrdiff_t>(at));
    return profile;
  };
  const struct {
    const char* what;
    Bytes profile;
    bool used;
  } cases[] = {
      {"intact", intact, true},
      {"no file signature", damaged(36, "xxxx"), false},
      {"a size of 0", damaged(0, "\0\0\0\0"), false},
      {"an unknown class", damaged(12, "abcd"), false},
  };
  const struct {
    const char* file;
    std::function<Bytes(const Bytes&)> encode;
  } formats[] = {
      {"jpg", [&](const Bytes& profile) { return encodeJPEG(flat, {.profile = profile}); }},
      {"wdp", [&](const Bytes& profile) { return encodeHDPhoto(flat, {.profile = profile}); }},
  };
  testing::DocumentBuilder builder;
  std::vector<std::string> names;
  const auto add = [&](const char* file, const Bytes& image) {
    names.push_back("/Resources/" + std::to_string(names.size()) + "." + file);
    addSmallImagePage(builder, names.back(), image);
  };
  for (const auto& format : formats) {
    add(format.file, format.encode({}));
    for (const auto& test : cases) add(format.file, format.encode(test.profile));
  }
  std::vector<std::string> log;
  const std::vector<PrintedPage> printed =
      testing::printPackage(testing::writeZip(builder.items()), names.size(), OutputMode::Rgb24, &log);
  ASSERT_EQ(printed.size(), names.size()) << (log.empty() ? "" : log.back());
  std::size_t n = 0;
  for (const auto& format : formats) {
    const PrintedPage& none = printed[n++];
    ASSERT_TRUE(none.printed());
    for (const auto& test : cases) {
      const PrintedPage& page = printed[n++];
      ASSERT_TRUE(page.printed()) << format.file << ", " << test.what;
      int differ = 0;
      for (std::size_t k = 0; k < 3; ++k) differ = std::max(differ, std::abs(page.at(26, 26, k) - none.at(26, 26, k)));
      // The linear profile moves every channel of this colour by far more than a level.
      if (test.used)
        EXPECT_GT(differ, 20) << format.file << ", " << test.what;
      else
        EXPECT_EQ(differ, 0) << format.file << ", " << test.what;
    }
  }
}

// Nor is an image's own profile whose tags give no transform of its samples: the image prints as
// one without a profile does, and so does the page it is on.
TEST(ImageBrush, EmbeddedProfilesWithoutATransformAreNotUsed) {
  // The table profiles of the device's colours, with every device-to-connection table given a type
  // that no table has.
  const auto tablesDamaged = [](CSBuiltinProfile builtin) {
    const ByteSpan intact = CSBuiltinProfileBytes(builtin);
    Bytes profile(intact.begin(), intact.end());
    const std::uint32_t tags = loadBigEndian<std::uint32_t>(&profile[128]);
    for (std::uint32_t i = 0; i < tags; ++i) {
      const std::size_t entry = 132 + std::size_t{12} * i;
      if (std::equal(profile.begin() + static_cast<std::ptrdiff_t>(entry),
                     profile.begin() + static_cast<std::ptrdiff_t>(entry + 3), "A2B"))
        std::copy_n("abcd", 4, profile.begin() + loadBigEndian<std::uint32_t>(&profile[entry + 4]));
    }
    return profile;
  };
  const auto flat = [](std::vector<std::uint8_t> pixel) {
    Picture picture{8, 8, static_cast<int>(pixel.size()), {}};
    for (int i = 0; i < 64; ++i) picture.samples.insert(picture.samples.end(), pixel.begin(), pixel.end());
    return picture;
  };
  const Picture rgb = flat({200, 90, 40});
  const Picture cmyk = flat({30, 180, 60, 20});
  const struct {
    const char* file;
    std::function<Bytes(const Bytes&)> encode;
    CSBuiltinProfile profile;
  } formats[] = {
      {"png", [&](const Bytes& profile) { return encodePNG(rgb, {.profile = profile}); }, CSBuiltinProfile::SRGBOutput},
      {"jpg", [&](const Bytes& profile) { return encodeJPEG(cmyk, {.profile = profile}); },
       CSBuiltinProfile::SwopInput},
  };
  testing::DocumentBuilder builder;
  std::size_t pages = 0;
  for (const auto& format : formats)
    for (const Bytes& profile : {Bytes{}, tablesDamaged(format.profile)})
      addSmallImagePage(builder, "/Resources/" + std::to_string(pages++) + "." + format.file, format.encode(profile));
  std::vector<std::string> log;
  const std::vector<PrintedPage> printed =
      testing::printPackage(testing::writeZip(builder.items()), pages, OutputMode::Rgb24, &log);
  ASSERT_EQ(printed.size(), pages) << (log.empty() ? "" : log.back());
  for (std::size_t n = 0; n < pages; n += 2) {
    ASSERT_TRUE(printed[n].printed() && printed[n + 1].printed()) << formats[n / 2].file;
    EXPECT_TRUE(printed[n].samples == printed[n + 1].samples) << formats[n / 2].file;
  }
}

// An image drawn after a fill through a pattern cell shows whole, on pages with and without
// transparency: the cell's coverage, which lets only the tiles' content through, stays with that
// fill. The cell is of visual tiles with gaps, or of the same image viewed larger than itself.
TEST(TileBrush, ImagesAfterAPatternFillShowWhole) {
  const Picture picture = codedPicture(8, 8, 3);
  const auto text = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
  const std::string name = "/Resources/coded.png";
  const std::string image = "<Path Data=\"" + rectangle(200, 0, 264, 64) + "\"><Path.Fill><ImageBrush ImageSource=\"" +
                            name +
                            "\" Viewbox=\"0,0,8,8\" ViewboxUnits=\"Absolute\" Viewport=\"200,0,64,64\" "
                            "ViewportUnits=\"Absolute\"/></Path.Fill></Path>";
  const std::string visualTiles =
      "<Path Data=\"" + rectangle(0, 0, 160, 160) +
      "\"><Path.Fill><VisualBrush Viewbox=\"0,0,16,16\" ViewboxUnits=\"Absolute\" "
      "Viewport=\"0,0,16,16\" ViewportUnits=\"Absolute\" TileMode=\"Tile\"><VisualBrush.Visual>" +
      std::string(kTileContent) + "</VisualBrush.Visual></VisualBrush></Path.Fill></Path>";
  const std::string imageTiles = "<Path Data=\"" + rectangle(0, 0, 160, 160) +
                                 "\"><Path.Fill><ImageBrush ImageSource=\"" + name +
                                 "\" Viewbox=\"0,0,16,16\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,16,16\" "
                                 "ViewportUnits=\"Absolute\" TileMode=\"Tile\"/></Path.Fill></Path>";
  for (const char* root : {"", kOpaquePage}) {
    testing::DocumentBuilder builder;
    builder.addPart(name.substr(1), text(encodePNG(picture)));
    for (const std::string& content : {image, visualTiles + image, imageTiles + image}) {
      std::string page = "<FixedPage Width=\"559\" Height=\"793\"";
      page += root;
      page += ">" + content + "</FixedPage>";
      builder.addPage(1, page, testing::relationshipsPart({{testing::kRequiredResourceType, name, "R0"}}));
    }
    std::vector<std::string> log;
    const std::vector<PrintedPage> printed =
        testing::printPackage(testing::writeZip(builder.items()), 3, OutputMode::Rgb24, &log);
    ASSERT_EQ(printed.size(), 3U) << (log.empty() ? "" : log.back());
    for (const std::size_t after : {1, 2}) {
      SCOPED_TRACE(std::to_string(after) + (*root != 0 ? " opaque" : ""));
      ASSERT_TRUE(printed[after].printed());
      EXPECT_EQ(differingSamples(printed[after], printed[0], 200, 0, 264, 64), 0U);
    }
  }
}

// A tiled image shows in every output mode, on pages with and without transparency: its whole
// pixel tiles, through a pattern cell, as the image drawn alone, and tiles below a pixel as its
// mean, which for a flat image is its colour.
TEST(TileBrush, ImageTilesShowInEveryModeAndOnOpaquePages) {
  const Picture flat{8, 8, 3, [] {
                       Bytes samples;
                       for (int i = 0; i < 64; ++i) samples.insert(samples.end(), {200, 40, 90});
                       return samples;
                     }()};
  const auto text = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
  const std::string name = "/Resources/flat.png";
  const auto brush = [&](const char* viewport, const char* mode, const std::string& area) {
    return "<Path Data=\"" + area + "\"><Path.Fill><ImageBrush ImageSource=\"" + name +
           "\" Viewbox=\"0,0,8,8\" ViewboxUnits=\"Absolute\" Viewport=\"" + viewport +
           "\" ViewportUnits=\"Absolute\" TileMode=\"" + mode + "\"/></Path.Fill></Path>";
  };
  const std::string contents[] = {brush("10,10,32,32", "None", rectangle(10, 10, 42, 42)),
                                  brush("10,10,8,8", "Tile", rectangle(10, 10, 330, 330)),
                                  brush("10,10,0.4,0.4", "Tile", rectangle(10, 10, 330, 330))};
  for (const OutputMode mode : {OutputMode::Rgb24, OutputMode::Rgb32, OutputMode::Gray8, OutputMode::Cmyk8}) {
    for (const char* root : {"", kOpaquePage}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(mode)) + (*root != 0 ? " opaque" : ""));
      testing::DocumentBuilder builder;
      builder.addPart(name.substr(1), text(encodePNG(flat)));
      for (const std::string& content : contents)
        builder.addPage(1,
                        std::string("<FixedPage Width=\"559\" Height=\"793\"") + root + ">" + content + "</FixedPage>",
                        testing::relationshipsPart({{testing::kRequiredResourceType, name, "R0"}}));
      std::vector<std::string> log;
      const std::vector<PrintedPage> printed =
          testing::printPackage(testing::writeZip(builder.items()), std::size(contents), mode, &log);
      ASSERT_EQ(printed.size(), std::size(contents)) << (log.empty() ? "" : log.back());
      for (const PrintedPage& page : printed) ASSERT_TRUE(page.printed());
      for (std::size_t k = 0; k < printed[0].depth; ++k) {
        EXPECT_EQ(printed[1].at(200, 200, k), printed[0].at(20, 20, k)) << k;
        EXPECT_NEAR(printed[2].at(200, 200, k), printed[0].at(20, 20, k), 2) << k;
      }
    }
  }
}

// A bi-level image, a set bit black, prints as the grey image of its black and white bytes, in
// every width that a row of whole bytes and a part of one make, one pixel wide included, on pages
// with and without transparency.
TEST(ImageBrush, BiLevelImagesPrintAsTheGreyImageOfTheirBlackAndWhite) {
  const std::uint32_t widths[] = {1, 2, 7, 9, 16, 61};
  constexpr std::uint32_t kRows = 5;
  std::mt19937 random(91);
  const auto text = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
  const auto tiff = [](std::uint32_t width, int bits, int photometric, const Bytes& rows) {
    const Picture picture{width, kRows, 1, rows};
    const std::size_t rowBytes = rows.size() / kRows;
    return encodeTIFF(picture,
                      {.tags =
                           [=](void* file) {
                             TIFF* t = static_cast<TIFF*>(file);
                             TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
                             TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
                             TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
                             TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
                           },
                       .write =
                           [&](void* file) {
                             for (std::uint32_t y = 0; y < kRows; ++y)
                               if (TIFFWriteScanline(static_cast<TIFF*>(file),
                                                     const_cast<std::uint8_t*>(&rows[y * rowBytes]), y, 0) != 1)
                                 return false;
                             return true;
                           }});
  };
  testing::DocumentBuilder parts;
  std::string pages[2];  // the bi-level images, then the grey ones, in the same places
  std::vector<std::vector<std::string_view>> relationships[2];
  std::vector<std::string> names[2];
  int y = 10;
  for (const std::uint32_t width : widths) {
    Bytes packed(std::size_t{(width + 7) / 8} * kRows), grey(std::size_t{width} * kRows);
    for (std::uint32_t row = 0; row < kRows; ++row)
      for (std::uint32_t x = 0; x < width; ++x) {
        const bool black = random() % 3 == 0;
        if (black) packed[row * ((width + 7) / 8) + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        grey[row * width + x] = black ? 0 : 255;
      }
    const Bytes files[2] = {tiff(width, 1, PHOTOMETRIC_MINISWHITE, packed),
                            tiff(width, 8, PHOTOMETRIC_MINISBLACK, grey)};
    const std::string w = std::to_string(3 * width), top = std::to_string(y);
    for (int kind = 0; kind < 2; ++kind) {
      names[kind].push_back("/Resources/" + std::string(kind == 0 ? "bits" : "grey") + std::to_string(width) + ".tif");
      parts.addPart(names[kind].back().substr(1), text(files[kind]));
      pages[kind] += "<Path Data=\"M 10," + top + " h " + w + " v 15 h -" + w +
                     " Z\"><Path.Fill><ImageBrush ImageSource=\"" + names[kind].back() + "\" Viewbox=\"0,0," +
                     std::to_string(width) + ",5\" ViewboxUnits=\"Absolute\" Viewport=\"10," + top + "," + w +
                     ",15\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>";
    }
    y += 20;
  }
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < std::size(widths); ++i) ids.push_back("R" + std::to_string(i));
  for (int kind = 0; kind < 2; ++kind)
    for (std::size_t i = 0; i < std::size(widths); ++i)
      relationships[kind].push_back({testing::kRequiredResourceType, names[kind][i], ids[i]});
  for (const OutputMode mode : {OutputMode::Rgb24, OutputMode::Gray8}) {
    for (const char* root : {"", kOpaquePage}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(mode)) + (*root != 0 ? " opaque" : ""));
      testing::DocumentBuilder builder = parts;
      for (int kind = 0; kind < 2; ++kind)
        builder.addPage(
            1, std::string("<FixedPage Width=\"559\" Height=\"793\"") + root + ">" + pages[kind] + "</FixedPage>",
            testing::relationshipsPart(relationships[kind]));
      std::vector<std::string> log;
      const std::vector<PrintedPage> printed = testing::printPackage(testing::writeZip(builder.items()), 2, mode, &log);
      ASSERT_EQ(printed.size(), 2U) << (log.empty() ? "" : log.back());
      ASSERT_TRUE(printed[0].printed());
      EXPECT_TRUE(printed[0].samples == printed[1].samples);
      // Black and white are both on the page.
      EXPECT_NE(printed[0].samples.find(static_cast<char>(0)), std::string::npos);
    }
  }
}

// A grey image drawn pixel for pixel prints each row as the colour engine converts the row, from
// the built-in grey profile that an image without one takes into sRGB, at the page's intent.
TEST(ImageBrush, GreyImagesPrintTheColoursThatTheirRowsConvertTo) {
  constexpr std::uint32_t kWidth = 67, kRows = 9;
  Picture grey{kWidth, kRows, 1, Bytes(std::size_t{kWidth} * kRows)};
  for (std::uint32_t y = 0; y < kRows; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x)
      grey.samples[y * kWidth + x] = static_cast<std::uint8_t>(x * 29 + y * 37);
  const std::string name = "/Resources/grey.png";
  const Bytes file = encodePNG(grey, {.colorType = 0});
  testing::DocumentBuilder builder;
  builder.addPart(name.substr(1), std::string(file.begin(), file.end()));
  builder.addPage(1,
                  "<FixedPage Width=\"559\" Height=\"793\"><Path Data=\"" + rectangle(10, 10, 10 + kWidth, 10 + kRows) +
                      "\"><Path.Fill><ImageBrush ImageSource=\"" + name + "\" Viewbox=\"0,0," + std::to_string(kWidth) +
                      "," + std::to_string(kRows) + "\" ViewboxUnits=\"Absolute\" Viewport=\"10,10," +
                      std::to_string(kWidth) + "," + std::to_string(kRows) +
                      "\" ViewportUnits=\"Absolute\"/></Path.Fill></Path></FixedPage>",
                  testing::relationshipsPart({{testing::kRequiredResourceType, name, "R0"}}));
  std::vector<std::string> log;
  const std::vector<PrintedPage> printed =
      testing::printPackage(testing::writeZip(builder.items()), 1, OutputMode::Rgb24, &log);
  ASSERT_EQ(printed.size(), 1U) << (log.empty() ? "" : log.back());
  ASSERT_TRUE(printed[0].printed());
  pmContext memory(pmContext::kNoCap, pmHeap::process());
  {
    CSProfileCache profiles(memory);
    CSTransformCache tables(memory);
    const CSConversionSide from{profiles.CSProfileCacheOpen(CSBuiltinProfileBytes(CSBuiltinProfile::GrayInput)), 0,
                                RMIntent::Perceptual};
    const CSConversionSide to{nullptr, kSRGBId, RMIntent::Perceptual};
    ASSERT_NE(from.profile, nullptr);
    std::size_t differ = 0;
    for (std::uint32_t y = 0; y < kRows; ++y) {
      Bytes converted(std::size_t{kWidth} * 3);
      const CSPixelRun source{kWidth, 7, &grey.samples[y * kWidth]};
      const CSPixelRun destination{kWidth, 7, converted.data()};
      ASSERT_EQ(RMConvPixels(tables, from, to, source, destination), 0);
      for (std::uint32_t x = 0; x < kWidth; ++x)
        for (std::size_t k = 0; k < 3; ++k) differ += printed[0].at(10 + x, 10 + y, k) != converted[x * 3 + k];
    }
    EXPECT_EQ(differ, 0U);
  }
}

// What an opacity mask leaves of black paint: source alpha times mask alpha, whether the mask is a
// solid colour, a brush of only opaque and clear parts, or a gradient of alpha.
TEST(OpacityMask, LeavesSourceAlphaTimesMaskAlpha) {
  const std::string black = "<Path Data=\"" + rectangle(0, 0, 200, 40) + "\" Fill=\"#000000\" Opacity=\"";
  const PrintedPage page = printMarkup(
      black +
          "0.8\"><Path.OpacityMask><SolidColorBrush Color=\"#80000000\" Opacity=\"0.5\"/></Path.OpacityMask></Path>" +
          "<Canvas RenderTransform=\"1,0,0,1,0,50\">" + black +
          "1\"><Path.OpacityMask><VisualBrush Viewbox=\"0,0,100,40\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,100,40\" "
          "ViewportUnits=\"Absolute\"><VisualBrush.Visual><Path Data=\"" +
          rectangle(0, 0, 100, 40) +
          "\" Fill=\"#000000\"/></VisualBrush.Visual></VisualBrush></Path.OpacityMask></Path></Canvas>"
          "<Canvas RenderTransform=\"1,0,0,1,0,100\"><Canvas.OpacityMask><LinearGradientBrush StartPoint=\"0,0\" "
          "EndPoint=\"200,0\" MappingMode=\"Absolute\"><LinearGradientBrush.GradientStops>" +
          stops("#FF000000", "#00000000") +
          "</LinearGradientBrush.GradientStops></LinearGradientBrush></Canvas.OpacityMask>" + black +
          "0.5\"/></Canvas>",
      OutputMode::Rgb24);
  ASSERT_TRUE(page.printed());
  // 0.8 x (128 / 255) x 0.5 of black.
  EXPECT_NEAR(page.at(100, 20), 255 * (1 - 0.8 * 128.0 / 255 * 0.5), 2);
  EXPECT_EQ(page.at(50, 70), 0);
  EXPECT_EQ(page.at(150, 70), 255);
  for (const std::size_t x : {20, 70, 120, 170}) {
    const double mask = 1 - (x + 0.5) / 200;
    EXPECT_NEAR(page.at(x, 120), 255 * (1 - 0.5 * mask), 4) << x;
  }
  EXPECT_EQ(page.at(250, 120), 255);  // nothing beyond the masked Path
}

// The opacity mask of `element` (Canvas, Path): opaque at x0, clear at x1, along x.
std::string maskGradient(const std::string& element, int x0, int x1) {
  return "<" + element + ".OpacityMask><LinearGradientBrush StartPoint=\"" + std::to_string(x0) + ",0\" EndPoint=\"" +
         std::to_string(x1) + ",0\" MappingMode=\"Absolute\"><LinearGradientBrush.GradientStops>" +
         stops("#FF000000", "#00000000") + "</LinearGradientBrush.GradientStops></LinearGradientBrush></" + element +
         ".OpacityMask>";
}

// A masked Canvas whose content draws in a group (its own Opacity, or a translucent Canvas
// inside) scales that content by its mask once: a mask inside the group, and what follows it
// there, are not scaled by the outer mask again when the group is composed.
TEST(OpacityMask, AMaskInsideAMaskedGroupScalesItsContentOnce) {
  // At y + 0 to 20 a Path masked the other way, at y + 25 to 45 an unmasked Path after it.
  const auto rows = [](int y) {
    return "<Path Data=\"" + rectangle(0, y, 200, y + 20) + "\" Fill=\"#000000\">" + maskGradient("Path", 200, 0) +
           "</Path><Path Data=\"" + rectangle(0, y + 25, 200, y + 45) + "\" Fill=\"#000000\"/>";
  };
  struct Case {
    std::string markup;
    double opacity;
  } cases[] = {
      {"<Canvas Opacity=\"0.8\">" + maskGradient("Canvas", 0, 200) + rows(0) + "</Canvas>", 0.8},
      {"<Canvas>" + maskGradient("Canvas", 0, 200) + "<Canvas Opacity=\"0.5\">" + rows(50) + "</Canvas></Canvas>", 0.5},
      {"<Canvas>" + maskGradient("Canvas", 0, 200) + rows(100) + "</Canvas>", 1.0},
  };
  std::string markup;
  for (const Case& c : cases) markup += c.markup;
  const PrintedPage page = printMarkup(markup, OutputMode::Rgb24);
  ASSERT_TRUE(page.printed());
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    for (const std::size_t x : {30, 70, 130, 170}) {
      SCOPED_TRACE(::testing::Message() << "case " << k << ", x " << x);
      const double outer = 1 - (x + 0.5) / 200, inner = (x + 0.5) / 200;
      EXPECT_NEAR(page.at(x, 50 * k + 10), 255 * (1 - cases[k].opacity * outer * inner), 4);
      EXPECT_NEAR(page.at(x, 50 * k + 35), 255 * (1 - cases[k].opacity * outer), 4);
    }
  }
}

// An opaque Canvas's mask scales its children as composed: where its blue square covers its red
// one, only blue shows at the mask's alpha, whatever brush the mask is.
TEST(OpacityMask, ScalesTheComposedChildrenOfAnOpaqueCanvas) {
  const std::string half = stops("#80000000", "#80000000");
  const std::string masks[] = {
      "<SolidColorBrush Color=\"#80000000\"/>",
      "<SolidColorBrush Color=\"#FF000000\" Opacity=\"0.5\"/>",
      "<LinearGradientBrush StartPoint=\"0,0\" EndPoint=\"100,0\" MappingMode=\"Absolute\">"
      "<LinearGradientBrush.GradientStops>" +
          half + "</LinearGradientBrush.GradientStops></LinearGradientBrush>",
      "<VisualBrush Viewbox=\"0,0,100,100\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,100,100\" "
      "ViewportUnits=\"Absolute\"><VisualBrush.Visual><Path Data=\"" +
          rectangle(0, 0, 100, 100) + "\" Fill=\"#80000000\"/></VisualBrush.Visual></VisualBrush>",
  };
  for (const std::string& mask : masks) {
    SCOPED_TRACE(mask);
    const PrintedPage page = printMarkup("<Canvas><Canvas.OpacityMask>" + mask + "</Canvas.OpacityMask><Path Data=\"" +
                                             rectangle(10, 10, 60, 60) + "\" Fill=\"#FF0000\"/><Path Data=\"" +
                                             rectangle(30, 30, 80, 80) + "\" Fill=\"#0000FF\"/></Canvas>",
                                         OutputMode::Rgb24);
    ASSERT_TRUE(page.printed());
    const double clear = 255 * (1 - 128.0 / 255);
    const struct {
      std::size_t x, y;
      double r, g, b;
    } points[] = {{20, 20, 255, clear, clear}, {45, 45, clear, clear, 255}, {70, 70, clear, clear, 255}};
    for (const auto& p : points) {
      EXPECT_NEAR(page.at(p.x, p.y, 0), p.r, 2) << p.x;
      EXPECT_NEAR(page.at(p.x, p.y, 1), p.g, 2) << p.x;
      EXPECT_NEAR(page.at(p.x, p.y, 2), p.b, 2) << p.x;
    }
  }
}

// Masks of several sizes on the pages of one job paint into whatever buffer an earlier page left
// them: each page comes out as it does printed alone, and a small mask over a small element on a
// large page shows its gradient across the element and nothing beyond it.
TEST(OpacityMask, PagesOfOneJobMatchThePagesPrintedAlone) {
  const auto black = [](int x0, int y0, int x1, int y1) {
    return "<Path Data=\"" + rectangle(x0, y0, x1, y1) + "\" Fill=\"#000000\"/>";
  };
  const std::string wholePage = "<Canvas>" + maskGradient("Canvas", 0, 559) + black(0, 0, 559, 793) + "</Canvas>";
  const std::string small = "<Path Data=\"" + rectangle(100, 100, 160, 130) + "\" Fill=\"#000000\">" +
                            maskGradient("Path", 100, 160) + "</Path>";
  const std::string clipped = "<Canvas Clip=\"" + rectangle(50, 50, 351, 250) + "\">" +
                              maskGradient("Canvas", 50, 351) + black(0, 0, 559, 793) + "</Canvas>" + small;
  const std::vector<std::string> contents{wholePage, small, clipped, wholePage, small};
  const std::vector<PrintedPage> pages = testing::printPages(contents);
  ASSERT_EQ(pages.size(), contents.size());
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const PrintedPage alone = printMarkup(contents[i]);
    ASSERT_TRUE(alone.printed());
    EXPECT_TRUE(pages[i].samples == alone.samples) << "page " << i + 1;
  }
  const PrintedPage& page = pages[1];
  for (const std::size_t x : {105, 130, 155}) EXPECT_NEAR(page.at(x, 115), 255 * (x + 0.5 - 100) / 60, 4) << x;
  EXPECT_EQ(page.at(170, 115), 255);
  EXPECT_EQ(page.at(130, 140), 255);
  EXPECT_EQ(pages[2].at(400, 150), 255);  // outside the clip
  // The clipped Canvas's mask stays whole while the Path after it on the page makes its own.
  for (const std::size_t y : {50, 51, 150, 249})
    for (const std::size_t x : {60, 200, 340})
      EXPECT_NEAR(pages[2].at(x, y), 255 * (x + 0.5 - 50) / 301, 4) << x << ", " << y;
}

// A linear gradient mask that changes along one device axis is painted as a few rows (or columns)
// and copied: it must leave the bytes that painting the whole box does. The whole box is painted
// when the clip is not a rectangle, so each case is printed under a rectangle with fractional
// edges, and again under the same rectangle with its top-left corner notched, where no content is
// drawn. Gradients run either way along x or y (and, painted whole, nearly so), under transforms
// that scale, flip, skew and turn by a right angle, with translucent and sharp stops, every spread method and the
// brush's Opacity, over a Canvas (the mask is the clip's box) and a Path (its own box).
TEST(OpacityMask, GradientsAlongOneAxisMatchTheWholeBoxPainted) {
  const std::string clip = "M 10.7,12.7 L 190.4,12.7 190.4,140.6 10.7,140.6 Z";
  const std::string notched = "M 10.7,16.7 L 14.7,12.7 L 190.4,12.7 190.4,140.6 10.7,140.6 Z";
  // Everything but the corner that the notch cuts; in part translucent.
  const std::string content =
      "<Path Data=\"M 0,20 L 200,20 200,150 0,150 Z M 20,0 L 200,0 200,20 20,20 Z\" "
      "Fill=\"#3060C0\"/><Path Data=\"" +
      rectangle(40, 30, 150, 120) + "\" Fill=\"#80E04020\"/>";
  const struct {
    const char* points;  // StartPoint and EndPoint
    const char* extra;   // further brush attributes
    const char* stops;
  } brushes[] = {
      {"StartPoint=\"20,0\" EndPoint=\"180,0\"", "", "#FF000000:0 #20000000:1"},
      {"StartPoint=\"0,130\" EndPoint=\"0,20\"", "", "#FF000000:0 #00000000:0.4 #C0000000:1"},
      {"StartPoint=\"40,0\" EndPoint=\"70,0\"", " SpreadMethod=\"Reflect\"", "#FF000000:0 #10000000:1"},
      {"StartPoint=\"0,30\" EndPoint=\"0,47\"", " SpreadMethod=\"Repeat\"", "#FF000000:0 #40000000:1"},
      {"StartPoint=\"30,0\" EndPoint=\"170,0\"", " Opacity=\"0.6\"", "#FF000000:0 #FF000000:0.5 #30000000:0.5"},
      {"StartPoint=\"10,0\" EndPoint=\"90,0\"", " Transform=\"2,0,0,0.5,3.25,1\"", "#E0000000:0 #08000000:1"},
      {"StartPoint=\"10,0\" EndPoint=\"90,0\"", " Transform=\"-1,0,0,1,200,0\"", "#FF000000:0 #00000000:1"},
      {"StartPoint=\"10,0\" EndPoint=\"120,0\"", " Transform=\"0,1,-1,0,200,0\"", "#FF000000:0 #50000000:1"},
      {"StartPoint=\"0,20\" EndPoint=\"0,120\"", " Transform=\"1,0,0,-1,0,150.5\"", "#FF000000:0 #00000000:1"},
      {"StartPoint=\"0,50\" EndPoint=\"0,62.5\"", " SpreadMethod=\"Reflect\" Opacity=\"0.8\"",
       "#FF000000:0 #00000000:0.3"},
      // Not along one axis: painted whole either way.
      {"StartPoint=\"20,0\" EndPoint=\"180,1\"", "", "#FF000000:0 #00000000:1"},
      {"StartPoint=\"20,0\" EndPoint=\"180,0\"", " Transform=\"1,0,0.05,1,0,0\"", "#FF000000:0 #00000000:1"},
  };
  const auto gradient = [](const auto& brush, const std::string& element) {
    std::string text = "<" + element + ".OpacityMask><LinearGradientBrush " + brush.points + brush.extra +
                       " MappingMode=\"Absolute\"><LinearGradientBrush.GradientStops>";
    std::string stopsText = brush.stops;
    for (std::size_t at = 0; at < stopsText.size();) {
      const std::size_t colon = stopsText.find(':', at), space = std::min(stopsText.find(' ', at), stopsText.size());
      text += "<GradientStop Color=\"" + stopsText.substr(at, colon - at) + "\" Offset=\"" +
              stopsText.substr(colon + 1, space - colon - 1) + "\"/>";
      at = space + 1;
    }
    return text + "</LinearGradientBrush.GradientStops></LinearGradientBrush></" + element + ".OpacityMask>";
  };
  std::vector<std::string> pages;
  for (const auto& brush : brushes) {
    for (const std::string& region : {clip, notched}) {
      // On a Canvas, whose mask is the clip's box, and on a Path, whose mask is its own box.
      pages.push_back("<Canvas Clip=\"" + region + "\"><Canvas>" + gradient(brush, "Canvas") + content +
                      "</Canvas></Canvas>");
      pages.push_back("<Canvas Clip=\"" + region + "\"><Path Data=\"M 5,25 L 195,25 195,138.6 5,138.6 Z " +
                      "M 25,8 L 195,8 195,25 25,25 Z\" Fill=\"#204080\">" + gradient(brush, "Path") +
                      "</Path></Canvas>");
    }
  }
  for (const OutputMode mode : {OutputMode::Rgb24, OutputMode::Gray8, OutputMode::Cmyk8, OutputMode::Gray1}) {
    const std::vector<PrintedPage> printed = testing::printPages(pages, mode);
    ASSERT_EQ(printed.size(), pages.size()) << static_cast<int>(mode);
    for (std::size_t i = 0; i + 2 < printed.size(); i += 4) {
      for (std::size_t kind = 0; kind < 2; ++kind) {
        const PrintedPage& rectangleClip = printed[i + kind];
        const PrintedPage& notchedClip = printed[i + 2 + kind];
        EXPECT_TRUE(rectangleClip.samples == notchedClip.samples)
            << "mode " << static_cast<int>(mode) << ", brush " << i / 4 << (kind == 0 ? ", Canvas" : ", Path");
      }
    }
    if (mode == OutputMode::Gray8) {
      // The masks show, in ink: the first brush fades the Canvas from left to right, the second
      // the Path from bottom to top.
      EXPECT_GT(printed[0].at(30, 80), printed[0].at(170, 80) + 50);
      EXPECT_EQ(printed[0].at(30, 80), printed[0].at(30, 25));
      EXPECT_LT(printed[5].at(100, 30) + 50, printed[5].at(100, 130));
    }
  }
}

// A Canvas drawn in the content of an opacity mask composes its children as a knockout group:
// where two translucent children overlap, the later one's alpha replaces the earlier one's. Mask
// content drawn tile by tile, and the same Canvas on the page, compose them one over the other.
// A fill drawn tile by tile earlier in the mask content leaves a later Canvas knocking out.
TEST(OpacityMask, ACanvasInTheMaskContentKnocksOutItsChildren) {
  // Alpha 128 over x = 0 to 60, then alpha 64 over x = 40 to 100.
  const auto children = [](const std::string& opacity) {
    return "<Canvas Opacity=\"" + opacity + "\"><Path Data=\"" + rectangle(0, 0, 60, 40) +
           "\" Fill=\"#80000000\"/><Path Data=\"" + rectangle(40, 0, 100, 40) + "\" Fill=\"#40000000\"/></Canvas>";
  };
  const auto masked = [&](int y, const std::string& tileMode, const std::string& visual) {
    return "<Canvas RenderTransform=\"1,0,0,1,0," + std::to_string(y) + "\"><Path Data=\"" + rectangle(0, 0, 100, 50) +
           "\" Fill=\"#000000\"><Path.OpacityMask><VisualBrush Viewbox=\"0,0,100,50\" ViewboxUnits=\"Absolute\" "
           "Viewport=\"0,0,100,50\" ViewportUnits=\"Absolute\" TileMode=\"" +
           tileMode + "\"><VisualBrush.Visual>" + visual +
           "</VisualBrush.Visual></VisualBrush></Path.OpacityMask></Path></Canvas>";
  };
  // Below the children, 3 by 3 tiles.
  const std::string tiled = "<Path Data=\"" + rectangle(0, 42, 100, 50) +
                            "\"><Path.Fill><VisualBrush Viewbox=\"0,0,50,4\" ViewboxUnits=\"Absolute\" "
                            "Viewport=\"0,42,50,4\" ViewportUnits=\"Absolute\" TileMode=\"Tile\"><VisualBrush.Visual>"
                            "<Path Data=\"" +
                            rectangle(0, 0, 50, 4) +
                            "\" Fill=\"#000000\"/></VisualBrush.Visual></VisualBrush></Path.Fill></Path>";
  const PrintedPage page = printMarkup(masked(0, "None", children("1")) + masked(60, "Tile", children("1")) +
                                       "<Canvas RenderTransform=\"1,0,0,1,0,120\">" + children("1") + "</Canvas>" +
                                       masked(180, "None", "<Canvas>" + tiled + children("0.5") + "</Canvas>"));
  ASSERT_TRUE(page.printed());
  // Black under alpha a leaves 255 - a of white. One over the other, 128 and 64 give
  // 128 + 64 - 128 x 64 / 255; an Opacity of 0.5 scales by 127 / 255.
  const double over = 128 + 64 - 128 * 64 / 255.0, half = 127 / 255.0;
  struct Row {
    std::size_t y;
    double left, overlap, right;
  } rows[] = {{20, 128, 64, 64}, {80, 128, over, 64}, {140, 128, over, 64}, {200, 128 * half, 64 * half, 64 * half}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.y);
    EXPECT_NEAR(page.at(20, row.y), 255 - row.left, 2);
    EXPECT_NEAR(page.at(50, row.y), 255 - row.overlap, 2);
    EXPECT_NEAR(page.at(80, row.y), 255 - row.right, 2);
  }
  EXPECT_EQ(page.at(50, 226), 0);  // the tiled fill
}

// A tiled brush used both as an opacity mask and as a fill, under the same matrix, prints each as
// a brush of its own would: the pattern cell drawn for one does not serve the other, in either
// order, though the mask's Canvas knocks out its children and the fill's does not.
TEST(TileBrush, ACellDrawnForAMaskDoesNotServeAFillNorTheOtherWay) {
  // Ten by ten tiles, each two translucent rectangles that overlap in its middle.
  const auto brush = [](const std::string& key) {
    return "<VisualBrush x:Key=\"" + key +
           "\" Viewbox=\"0,0,20,10\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,20,10\" ViewportUnits=\"Absolute\" "
           "TileMode=\"Tile\"><VisualBrush.Visual><Canvas><Path Data=\"" +
           rectangle(0, 0, 12, 10) + "\" Fill=\"#80000000\"/><Path Data=\"" + rectangle(8, 0, 20, 10) +
           "\" Fill=\"#40FF0000\"/></Canvas></VisualBrush.Visual></VisualBrush>";
  };
  const std::string area = rectangle(0, 0, 200, 100);
  const auto mask = [&](const std::string& key) {
    return "<Path Data=\"" + area + "\" Fill=\"#0000FF\" OpacityMask=\"{StaticResource " + key + "}\"/>";
  };
  const auto fill = [&](const std::string& key) {
    return "<Path Data=\"" + area + "\" Fill=\"{StaticResource " + key + "}\"/>";
  };
  const auto page = [&](bool shared, bool maskFirst) {
    const std::string second = shared ? "B" : "C";
    return "<Canvas><Canvas.Resources><ResourceDictionary>" + brush("B") + (shared ? "" : brush("C")) +
           "</ResourceDictionary></Canvas.Resources>" +
           (maskFirst ? mask("B") + fill(second) : fill("B") + mask(second)) + "</Canvas>";
  };
  for (const bool maskFirst : {true, false}) {
    SCOPED_TRACE(maskFirst ? "mask first" : "fill first");
    const PrintedPage shared = printMarkup(page(true, maskFirst));
    const PrintedPage apart = printMarkup(page(false, maskFirst));
    ASSERT_TRUE(shared.printed() && apart.printed());
    EXPECT_EQ(differingSamples(shared, apart, 0, 0, 210, 110), 0U);
  }
}

// Visuals drawn inside visuals stop at a depth, failing the page, instead of multiplying tiles.
TEST(VisualBrush, ChainsOfVisualsHaveADepthLimit) {
  const auto chain = [](int depth) {
    std::string resources = "<Canvas.Resources><ResourceDictionary>";
    resources += "<SolidColorBrush x:Key=\"b0\" Color=\"#000000\"/>";
    for (int i = 1; i <= depth; ++i)
      resources += "<VisualBrush x:Key=\"b" + std::to_string(i) +
                   "\" Viewbox=\"0,0,4,4\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,4,4\" ViewportUnits=\"Absolute\" "
                   "TileMode=\"Tile\"><VisualBrush.Visual><Path Data=\"M 0,0 L 2,0 2,2 0,2 Z\" "
                   "Fill=\"{StaticResource b" +
                   std::to_string(i - 1) + "}\"/></VisualBrush.Visual></VisualBrush>";
    return "<Canvas>" + resources + "</ResourceDictionary></Canvas.Resources><Path Data=\"" + rectangle(0, 0, 40, 40) +
           "\" Fill=\"{StaticResource b" + std::to_string(depth) + "}\"/></Canvas>";
  };
  EXPECT_TRUE(printMarkup(chain(8)).printed());
  EXPECT_FALSE(printMarkup(chain(9)).printed());
}

// A Path that is drawn and let go leaves its drawable and its geometry to be made new for the
// Paths after it, but a Path that a VisualBrush keeps, with the geometry, clip, transform and pen
// it holds, stays as it was: a page that fills with the brush after many other Paths, of every
// kind of attribute, prints as the page that fills with it before them.
TEST(PathDrawing, PathsThatABrushKeepsStayWhileThePathsAfterThemAreMade) {
  const std::string brush =
      "<Canvas.Resources><ResourceDictionary><VisualBrush x:Key=\"v\" Viewbox=\"0,0,20,20\" "
      "ViewboxUnits=\"Absolute\" Viewport=\"0,0,20,20\" ViewportUnits=\"Absolute\" TileMode=\"Tile\">"
      "<VisualBrush.Visual><Canvas><Path Data=\"F1 M 2,2 L 18,2 18,18 Z\" Fill=\"#FF0000\" "
      "Clip=\"M 0,0 L 20,0 20,12 0,12 Z\"/><Path Data=\"M 2,15 L 18,15\" Stroke=\"#0000FF\" "
      "StrokeThickness=\"2\" StrokeDashArray=\"2 1\" StrokeStartLineCap=\"Square\" "
      "RenderTransform=\"1,0,0,1,0,1\"/></Canvas></VisualBrush.Visual></VisualBrush></ResourceDictionary>"
      "</Canvas.Resources>";
  std::string others;
  for (int i = 0; i < 60; ++i) {
    const std::string x = std::to_string(10 + i * 8);
    switch (i % 4) {
      case 0: others += "<Path Data=\"F1 M " + x + ",60 l 5,3 0,6 z\" Fill=\"#00FF00\"/>"; break;
      case 1:
        others += "<Path Data=\"M " + x + ",80 L " + x + ",120\" Stroke=\"#000000\" StrokeThickness=\"0.5\" " +
                  "StrokeEndLineCap=\"Round\" Clip=\"M 0,90 L 559,90 559,100 0,100 Z\"/>";
        break;
      case 2:
        others += "<Path Data=\"M 0,0 L 4,0 4,4 0,4 Z\" Fill=\"#808080\" Opacity=\"0.5\" RenderTransform=\"1,0,0,1," +
                  x + ",130\" Stroke=\"#FF00FF\" StrokeDashArray=\"1 2 3\"/>";
        break;
      default: others += "<Path Data=\"M " + x + ",150 C 1,1 2,2 " + x + ",170\" Stroke=\"#00FFFF\"/>"; break;
    }
  }
  const std::string filled = "<Path Data=\"" + rectangle(0, 0, 40, 40) + "\" Fill=\"{StaticResource v}\"/>";
  const PrintedPage after = printMarkup("<Canvas>" + brush + others + filled + "</Canvas>");
  const PrintedPage before = printMarkup("<Canvas>" + brush + filled + others + "</Canvas>");
  ASSERT_TRUE(after.printed());
  ASSERT_TRUE(before.printed());
  EXPECT_EQ(differingSamples(after, before, 0, 0, after.width, after.height), 0U);
  // What the brush paints, in its first tile and the next: the triangle above its clip, not
  // below it, and the dashes of its line.
  for (const std::size_t tile : {0, 20}) {
    EXPECT_EQ(after.at(tile + 15, 4, 0), 255) << tile;
    EXPECT_EQ(after.at(tile + 15, 4, 1), 0) << tile;
    EXPECT_EQ(after.at(tile + 17, 14, 1), 255) << tile;
    EXPECT_EQ(after.at(tile + 3, 16, 2), 255) << tile;
    EXPECT_EQ(after.at(tile + 3, 16, 0), 0) << tile;
  }
  // And the Paths after it are drawn too.
  EXPECT_EQ(after.at(12, 63, 1), 255);
  EXPECT_EQ(after.at(12, 63, 0), 0);
}

// A dashed closed line walks its pattern out and back once, as the open figure that goes out and
// back does: its dashes keep their gaps, which a second walk would paint over.
TEST(PathDrawing, DashedClosedLinesWalkTheirPatternOnce) {
  struct Case {
    const char* dashes;
    const char* offset;
    const char* join;
  } cases[] = {
      {"1 2.5", "0", "Bevel"}, {"2 1", "0.7", "Bevel"},   {"0.5 1 2", "-1.3", "Bevel"},
      {"1 2.5", "0", "Miter"}, {"1 2.5", "0.4", "Round"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dashes) + " from " + c.offset + ", " + c.join);
    const std::string pen = std::string("\" Stroke=\"#000000\" StrokeThickness=\"4\" StrokeLineJoin=\"") + c.join +
                            "\" StrokeDashArray=\"" + c.dashes + "\" StrokeDashOffset=\"" + c.offset + "\"/>";
    // Two points, and three on one line with the far end in the middle.
    const PrintedPage closed =
        printMarkup("<Path Data=\"M 10,20 L 90,20 Z" + pen + "<Path Data=\"M 10,60 L 90,60 50,60 Z" + pen);
    const PrintedPage open =
        printMarkup("<Path Data=\"M 10,20 L 90,20 10,20" + pen + "<Path Data=\"M 10,60 L 90,60 50,60 10,60" + pen);
    ASSERT_TRUE(closed.printed());
    ASSERT_TRUE(open.printed());
    EXPECT_EQ(differingSamples(closed, open, 0, 0, closed.width, closed.height), 0U);
    for (const std::size_t y : {20, 60}) {
      std::size_t gaps = 0;
      for (std::size_t x = 12; x < 88; ++x) gaps += closed.at(x, y) == 255;
      EXPECT_GT(gaps, 4U) << y;
    }
  }
}

// SnapsToDevicePixels moves every point half a pixel away from zero: a figure from x = 10.2 to
// 20.2 covers the pixel centres from 10.5 to 19.5 without it and from 11.5 to 20.5 with it.
TEST(PathDrawing, SnapsToDevicePixelsMovesPointsHalfAPixel) {
  const std::string figure = "M 10.2,10.2 L 20.2,10.2 20.2,20.2 10.2,20.2 10.25,15 Z";
  const PrintedPage page =
      printMarkup("<Path Data=\"" + figure + "\" Fill=\"#000000\"/>" + "<Path Data=\"" + figure +
                  "\" Fill=\"#000000\" RenderTransform=\"1,0,0,1,0,40\" " + "SnapsToDevicePixels=\"true\"/>");
  ASSERT_TRUE(page.printed());
  EXPECT_EQ(page.at(10, 12), 0);
  EXPECT_EQ(page.at(20, 12), 255);
  EXPECT_EQ(page.at(10, 52), 255);
  EXPECT_EQ(page.at(20, 52), 0);
  EXPECT_EQ(page.at(15, 10), 0);
  EXPECT_EQ(page.at(15, 20), 255);
  EXPECT_EQ(page.at(15, 50), 255);  // the top and bottom move down as well
  EXPECT_EQ(page.at(15, 60), 0);
}

}  // namespace
}  // namespace xpsrender
