/*
 * Builds synthetic XPS packages in code, one for each job kind, and runs the print filter over a
 * job from within a benchmark loop. Page builders return FixedPage markup as strings, and picture
 * builders return the PNG bytes that the markup names. `writeJob` joins both with their
 * relationships, the text font and a ticket where needed, then writes the zipped package to the
 * temporary folder. `benchJob` calls it on the first request for a kind and keeps the path for
 * later ones. Random content comes from fixed seeds, so a job stays comparable from run to run.
 */
#include "bench_jobs.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <string_view>
#include <vector>

#include "filter/module.h"
#include "support/image_fixtures.h"
#include "support/package_writer.h"

namespace xpsrender::bench {

namespace {

constexpr std::string_view kPageStart = R"(<FixedPage Width="816" Height="1056" xml:lang="en">)";
constexpr std::string_view kPageEnd = "</FixedPage>";
// A whole turn, in radians.
constexpr double kTurn = 2 * std::numbers::pi;

// Runs `snprintf` over a fixed buffer, so a formatted piece must stay below 512 characters with
// its terminator. Longer text, such as a path of many points, is joined to the page with `+` and
// does not pass through here. String arguments must be C strings, since `%s` cannot take a
// `std::string` or a view.
std::string format(const char* pattern, auto... values) {
  std::array<char, 512> text{};
  const int length = std::snprintf(text.data(), text.size(), pattern, values...);
  // `snprintf` returns a negative number on an encoding error; the clamp turns that into an empty
  // string, not a huge unsigned length.
  return std::string(text.data(), static_cast<std::size_t>(std::max(length, 0)));
}

// A filled heading bar and six hairlines, so the cost of such a job lies in the number of pages
// and not in their content.
std::string lightPage(std::uint32_t number) {
  std::string page(kPageStart);
  page += R"(<Path Fill="#FF1F4E79" Data="M 48,48 H 768 V 96 H 48 Z"/>)";
  for (std::uint32_t rule = 0; rule < 6; ++rule) {
    // The page number shifts the rules by 0 to 6 units, so neighbouring pages differ: page 3 has
    // its first rule at 163 and page 4 at 164. The pattern comes round again after seven pages.
    const std::uint32_t y = 160 + rule * 120 + number % 7;
    page += format(R"(<Path Stroke="#FF808080" StrokeThickness="1" Data="M 48,%u H 768"/>)", y);
  }
  page += kPageEnd;
  return page;
}

// Draws 20,000 shapes of four kinds at random places, each written as an element of its own. The
// engine has a fixed seed and is drawn from in a set order, so adding, dropping or moving a draw
// changes every shape that follows.
std::string pathsPage() {
  std::mt19937 random(20261228);
  std::uniform_real_distribution<double> x(0, 816), y(0, 1056), size(2, 40);
  std::uniform_int_distribution<std::uint32_t> color(0, 0xFFFFFF), kind(0, 3);
  std::string page(kPageStart);
  for (int i = 0; i < 20000; ++i) {
    const double left = x(random), top = y(random), width = size(random), height = size(random);
    const std::uint32_t rgb = color(random);
    switch (kind(random)) {
      case 0:
        // `h -width` runs back along the bottom edge, and `Z` then closes the left side, so only
        // three edges need to be written.
        page += format(R"(<Path Fill="#FF%06X" Data="M %.2f,%.2f h %.2f v %.2f h %.2f Z"/>)", rgb, left, top, width,
                       height, -width);
        break;
      case 1:
        page += format(R"(<Path Fill="#FF%06X" Data="M %.2f,%.2f L %.2f,%.2f %.2f,%.2f Z"/>)", rgb, left, top,
                       left + width, top + height / 2, left, top + height);
        break;
      case 2:
        page += format(R"(<Path Stroke="#FF%06X" StrokeThickness="%.2f" Data="M %.2f,%.2f L %.2f,%.2f"/>)", rgb,
                       width / 20, left, top, left + width, top + height);
        break;
      default:
        // An arc whose end equals its start draws nothing, so the end lies 0.01 to the right. With
        // the large-arc flag set, the arc takes the long way round and gives an almost whole
        // ellipse, which `Z` closes.
        page += format(
            R"(<Path Fill="#FF%06X" Stroke="#FF000000" StrokeThickness="0.5" Data="M %.2f,%.2f A %.2f,%.2f 0 1 1 %.2f,%.2f Z"/>)",
            rgb, left, top, width / 2, height / 2, left + 0.01, top);
        break;
    }
  }
  page += kPageEnd;
  return page;
}

// A full-page background with twelve translucent white panels in three columns and four rows, each
// with a half-transparent orange box on it, so that blending covers much of the page.
std::string slide(std::uint32_t number) {
  std::string page(kPageStart);
  // Adds 0x10 to each colour channel for each slide: slide 0 is 203040 and slide 3 is 506070. The
  // four slides of the job stay far from a carry between channels.
  page += format(R"(<Path Fill="#FF%06X" Data="M 0,0 H 816 V 1056 H 0 Z"/>)", 0x203040 + number * 0x101010);
  for (std::uint32_t panel = 0; panel < 12; ++panel) {
    // Panel 4 is in column 1 and row 1, so its corner is at 290,300.
    const std::uint32_t left = 40 + (panel % 3) * 250, top = 60 + (panel / 3) * 240;
    // The opacity is written as one digit after `0.`, so the number must stay below 10; `3 + panel
    // % 6` gives 0.3 to 0.8.
    page += format(R"(<Path Fill="#FFFFFFFF" Opacity="0.%u" Data="M %u,%u h 220 v 200 h -220 Z"/>)", 3 + panel % 6,
                   left, top);
    page += format(R"(<Path Fill="#80FF8000" Data="M %u,%u h 120 v 60 h -120 Z"/>)", left + 20, top + 20);
  }
  page += kPageEnd;
  return page;
}

// The font is read from this path on the machine that runs the benchmark and packed under the part
// name below, which is the name the page markup refers to.
constexpr std::string_view kTextFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr std::string_view kTextFontPart = "Resources/Fonts/body.ttf";

// Words of seeded letters, set in lines of about 95 characters from the left margin.
std::string textLines(std::mt19937& random, double top, int lines) {
  // Only the letters a to z are drawn, so the text can go into an XML attribute without escaping.
  // The engine is passed by reference, and the caller's sequence moves on with each call.
  std::uniform_int_distribution<int> letter('a', 'z'), length(1, 9);
  std::string page;
  for (int line = 0; line < lines; ++line) {
    std::string text;
    // A word adds 2 to 10 characters with its space, so a line ends up with 90 to 99 characters
    // and fits in `format`'s buffer together with its markup.
    while (text.size() < 90) {
      for (int i = length(random); i > 0; --i) text += static_cast<char>(letter(random));
      text += ' ';
    }
    // Lines stand 14.5 units apart. The pages here ask for 66 lines from 64, which puts the last
    // baseline at 64 + 65 * 14.5 = 1006.5, still on the page of 1056.
    page += format(R"(<Glyphs Fill="#FF000000" FontUri="/%s" FontRenderingEmSize="13.33" OriginX="48" )"
                   R"(OriginY="%.2f" UnicodeString="%s"/>)",
                   std::string(kTextFontPart).c_str(), top + line * 14.5, text.c_str());
  }
  return page;
}

std::string textPage() {
  std::mt19937 random(20261228);
  return std::string(kPageStart) + textLines(random, 64, 66) + std::string(kPageEnd);
}

constexpr std::uint32_t kImages = 12;
constexpr std::uint32_t kImageWidth = 240, kImageHeight = 180;

// A photograph-like RGBA picture, opaque but for a soft edge a few pixels wide along its border
// and a clear rounded corner, as pictures with shadows and cut-outs are.
Bytes translucentPicture(std::uint32_t number) {
  // The seed follows from the picture's number, so each picture has noise of its own and the same
  // number gives the same bytes again.
  std::mt19937 random(number + 1);
  Picture picture{kImageWidth, kImageHeight, 4, {}};
  picture.samples.resize(std::size_t{kImageWidth} * kImageHeight * 4);
  for (std::uint32_t y = 0; y < kImageHeight; ++y) {
    for (std::uint32_t x = 0; x < kImageWidth; ++x) {
      std::uint8_t* pixel = &picture.samples[(std::size_t{y} * kImageWidth + x) * 4];
      // The mask lets the sum wrap round, which gives sudden steps in an otherwise smooth ramp.
      // For picture 2 at x = 200 the sum is 212 + 80 = 292 before noise, which wraps to 36.
      pixel[0] = static_cast<std::uint8_t>((x * 255 / kImageWidth + number * 40 + random() % 16) & 0xFF);
      pixel[1] = static_cast<std::uint8_t>((y * 255 / kImageHeight + random() % 16) & 0xFF);
      pixel[2] = static_cast<std::uint8_t>(((x + y) / 2 + number * 17) & 0xFF);
      // The distance to the nearest border, 0 on the outermost pixels. The unsigned subtractions
      // cannot go below zero, as x and y stay under the width and height.
      const std::uint32_t edge = std::min({x, y, kImageWidth - 1 - x, kImageHeight - 1 - y});
      // Both terms are non-zero only within 24 pixels of the top and left borders, so just the top
      // left corner can be cut: pixel 7,7 gives 289 + 289 = 578, above 576, and is clear, while
      // 8,8 gives 512 and is kept.
      const std::uint32_t cx = x < 24 ? 24 - x : 0, cy = y < 24 ? 24 - y : 0;
      // The corner is tested first and wins over the edge. The edge then climbs from alpha 15 at
      // the border in steps of 40 to 215 at distance 5, and from distance 6 on the picture is
      // opaque.
      pixel[3] = cx * cx + cy * cy > 24 * 24 ? 0 : edge < 6 ? static_cast<std::uint8_t>(40 * edge + 15) : 255;
    }
  }
  return encodePNG(picture, {.colorType = 6});
}

// Package part names have no leading slash here; the markup and the relationship targets put one
// in front. All three places must agree on the name, or the page refers to a picture that the
// package does not hold.
std::string imagePart(std::uint32_t number) { return format("Resources/Images/picture%u.png", number); }

// The text goes first and the pictures after it, so their translucent edges and clear corners have
// to be blended with lettering below.
std::string translucentImagesPage() {
  std::mt19937 random(20261229);
  std::string page(kPageStart);
  page += textLines(random, 64, 66);
  for (std::uint32_t i = 0; i < kImages; ++i) {
    // Three columns and four rows for the twelve pictures: picture 5 is in column 2 and row 1, at
    // 548,320.
    const std::uint32_t left = 48 + (i % 3) * 250, top = 80 + (i / 3) * 240;
    // The viewport is given in page units and equals the path's rectangle, so one whole picture
    // fills it. 220 by 165 keeps the 4:3 shape of the 240 by 180 pixels.
    page += format(R"(<Path Data="M %u,%u h 220 v 165 h -220 Z"><Path.Fill><ImageBrush ImageSource="/%s" )"
                   R"(Viewbox="0,0,%u,%u" ViewboxUnits="Absolute" Viewport="%u,%u,220,165" )"
                   R"(ViewportUnits="Absolute"/></Path.Fill></Path>)",
                   left, top, imagePart(i).c_str(), kImageWidth, kImageHeight, left, top);
  }
  page += kPageEnd;
  return page;
}

// Table rules, chart marks and small outlines of curves, a few pixels each, as forms, charts and
// text drawn as outlines make them.
std::string smallPathsPage() {
  // The kinds do not take the same number of draws, as only two of them ask for a colour, so a
  // change to one kind shifts all shapes after it.
  std::mt19937 random(20261230);
  std::uniform_real_distribution<double> x(8, 800), y(8, 1040), size(0.5, 6);
  std::uniform_int_distribution<std::uint32_t> color(0, 0xFFFFFF), kind(0, 3);
  std::string page(kPageStart);
  for (int i = 0; i < 50000; ++i) {
    const double left = x(random), top = y(random), width = size(random), height = size(random);
    switch (kind(random)) {
      case 0:  // a table rule
        // Even shapes run across for up to 48 units and odd ones down for up to 24. `H` and `V`
        // take an absolute coordinate, so the start is added to the length.
        page += format(R"(<Path Stroke="#FF404040" StrokeThickness="0.5" Data="M %.2f,%.2f %s %.2f"/>)", left, top,
                       i % 2 == 0 ? "H" : "V", i % 2 == 0 ? left + width * 8 : top + height * 4);
        break;
      case 1:  // a chart mark
        page += format(R"(<Path Fill="#FF%06X" Data="M %.2f,%.2f h %.2f v %.2f h %.2f Z"/>)", color(random), left, top,
                       width, width, -width);
        break;
      case 2:  // a dot of a scatter chart
        page += format(R"(<Path Fill="#FF%06X" Data="M %.2f,%.2f A %.2f,%.2f 0 1 1 %.2f,%.2f Z"/>)", color(random),
                       left, top, width / 2, width / 2, left + 0.01, top);
        break;
      default:  // a glyph-like outline with a counter
        // Two curves meet end to end and close the outer outline; the second figure is a triangle
        // inside it. Path data without an `F` prefix is filled by the even-odd rule, so the
        // triangle stays empty.
        page += format(
            R"(<Path Fill="#FF000000" Data="M %.2f,%.2f C %.2f,%.2f %.2f,%.2f %.2f,%.2f C %.2f,%.2f %.2f,%.2f %.2f,%.2f Z )"
            R"(M %.2f,%.2f L %.2f,%.2f %.2f,%.2f Z"/>)",
            left, top + height, left, top, left + width, top, left + width, top + height, left + width,
            top + height * 1.6, left, top + height * 1.6, left, top + height, left + width * 0.3, top + height,
            left + width * 0.7, top + height, left + width * 0.5, top + height * 0.5);
        break;
    }
  }
  page += kPageEnd;
  return page;
}

// Lettering and symbols as drafting programs write them: each mark a closed outline of steps of a
// pixel or two on the 600 dpi pixel grid, in its own coordinates, moved into place; its radius swells
// and narrows with the angle, so that most marks have lobes and bays as letters do.
std::string draftedMarksPage() {
  std::mt19937 random(20270105);
  std::uniform_real_distribution<double> x(16, 790), y(16, 1030), radius(0.6, 1.6), phase(0, kTurn);
  std::uniform_int_distribution<std::uint32_t> points(20, 60), lobes(1, 3), dark(0, 0x3F);
  constexpr double kPixel = 0.16;  // a pixel at 600 dpi, in page units
  // Rounds to a multiple of 0.16. Such multiples have at most two decimals, so the `%.2f` below
  // writes grid positions without moving them off the grid.
  const auto onGrid = [](double v) { return std::round(v / kPixel) * kPixel; };
  std::string page(kPageStart);
  for (int i = 0; i < 8000; ++i) {
    const double rx = radius(random), ry = radius(random) * 1.5, turn = phase(random);
    const std::uint32_t n = points(random), k = lobes(random);
    const auto at = [&](std::uint32_t step) {
      // The swell lies between 0.35 and 1, so the radius never falls to zero. Taking the absolute
      // sine doubles the count of bulges: `k` = 3 gives six round the turn.
      const double angle = kTurn * step / n, swell = 0.35 + 0.65 * std::fabs(std::sin(k * angle + turn));
      return std::pair{rx * swell * std::cos(angle), ry * swell * std::sin(angle)};
    };
    // Points are written relative to the first one, so each outline starts at 0,0 and gets its
    // place on the page from the transform alone.
    const auto [x0, y0] = at(0);
    // The outline grows in a string of its own: sixty points can take about 700 characters, more
    // than `format` holds, so each point is formatted alone.
    std::string data = "F0 M 0,0 L";
    double lastX = 0, lastY = 0;
    for (std::uint32_t step = 1; step < n; ++step) {
      const auto [ax, ay] = at(step);
      const double px = onGrid(ax - x0), py = onGrid(ay - y0);
      // Neighbouring steps can round to the same grid point, and such repeats are left out. Exact
      // comparison works, as equal grid steps give equal doubles. The start values of zero stand
      // for the `M 0,0` already written.
      if (px == lastX && py == lastY) continue;
      data += format(" %.2f,%.2f", px, py);
      lastX = px, lastY = py;
    }
    data += " z";
    const std::uint32_t gray = dark(random);
    const std::string color = format("#FF%02X%02X%02X", gray, gray, gray);
    page += "<Path Data=\"" + data + "\"";
    // The offset is rounded to the grid too, so the moved points still fall on whole device
    // pixels.
    page += format(R"( RenderTransform="1,0,0,1,%.2f,%.2f" Stroke="%s" StrokeThickness="0.5")", onGrid(x(random)),
                   onGrid(y(random)), color.c_str());
    page += R"( StrokeLineJoin="Round" StrokeStartLineCap="Round" StrokeEndLineCap="Round")";
    // Two marks in three carry dash attributes whose gap is zero: the line looks solid, but a
    // renderer still has to deal with a dash pattern.
    if (i % 3 != 0) page += R"( StrokeDashCap="Round" StrokeDashOffset="-2" StrokeDashArray="1 0")";
    page += " Fill=\"" + color + "\"/>";
  }
  page += kPageEnd;
  return page;
}

// Sixty cells in six columns and ten rows, alternately a linear and a radial brush. Every third
// cell has translucent first stops, and as three and two share no factor, both brush types appear
// with and without alpha.
std::string gradientsPage() {
  std::mt19937 random(20261231);
  std::uniform_int_distribution<std::uint32_t> color(0, 0xFFFFFF);
  std::string page(kPageStart);
  for (std::uint32_t i = 0; i < 60; ++i) {
    const std::uint32_t left = 24 + (i % 6) * 130, top = 24 + (i / 6) * 102;
    const char* alpha = i % 3 == 0 ? "80" : "FF";
    // The last stop is opaque in each cell, so in the translucent ones alpha changes along the
    // gradient as well as colour.
    const std::string stops = format(R"(<GradientStop Color="#%s%06X" Offset="0"/><GradientStop Color="#%s%06X" )"
                                     R"(Offset="0.6"/><GradientStop Color="#FF%06X" Offset="1"/>)",
                                     alpha, color(random), alpha, color(random), color(random));
    if (i % 2 == 0) {
      // Only even cells come here, so `i % 4` is 0 or 2 and the gradient runs either straight
      // across or falls 60 units. Cell 2 starts at 284,24 and ends at 404,84.
      page += format(R"(<Path Data="M %u,%u h 120 v 92 h -120 Z"><Path.Fill><LinearGradientBrush )"
                     R"(MappingMode="Absolute" StartPoint="%u,%u" EndPoint="%u,%u"><LinearGradientBrush.GradientStops>)"
                     R"(%s</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>)",
                     left, top, left, top, left + 120, top + (i % 4) * 30, stops.c_str());
    } else {
      // `.01` is literal text after the whole number, which sets the arc's end just beside its
      // start. The gradient's origin lies 20 left of and 16 above its centre, which makes the
      // gradient lopsided.
      page += format(R"(<Path Data="M %u,%u A 60,46 0 1 1 %u.01,%u Z"><Path.Fill><RadialGradientBrush )"
                     R"(MappingMode="Absolute" Center="%u,%u" GradientOrigin="%u,%u" RadiusX="60" RadiusY="46">)"
                     R"(<RadialGradientBrush.GradientStops>%s</RadialGradientBrush.GradientStops>)"
                     R"(</RadialGradientBrush></Path.Fill></Path>)",
                     left, top + 46, left, top + 46, left + 60, top + 46, left + 40, top + 30, stops.c_str());
    }
  }
  page += kPageEnd;
  return page;
}

constexpr std::string_view kFramePicture = "Resources/Images/framed.png";

// The outline of a wavy oval of `points` points, as a curved frame is written, a polyline.
std::string wavyOval(double cx, double cy, double rx, double ry, int points, double wave) {
  constexpr int kWaves = 7;
  std::string data = "M";
  for (int i = 0; i < points; ++i) {
    // The factor `r` swings between 1 - `wave` and 1 + `wave` seven times in a turn, so the oval
    // reaches at most `rx * (1 + wave)` from its centre.
    const double t = kTurn * i / points, r = 1 + wave * std::sin(kWaves * t);
    // The first point belongs to `M`, the second brings the `L`, and later ones continue that
    // command. The start is not repeated at the end, as `Z` draws the last side.
    data += format(i == 1 ? " L %.3f,%.3f" : " %.3f,%.3f", cx + rx * r * std::cos(t), cy + ry * r * std::sin(t));
  }
  return data + " Z";
}

// A page inside a curved frame of 3,000 points: 300 pictures and 400 small marks under it, and 40
// canvases in it with curved clips of their own, every other one turned, each holding four
// pictures, as brochures and slides frame their pictures.
std::string framedPage() {
  std::mt19937 random(20270102);
  std::uniform_real_distribution<double> x(30, 780), y(30, 1020);
  std::uniform_int_distribution<std::uint32_t> color(0, 0xFFFFFF);
  const auto picture = [](std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height) {
    // The minus sign is part of the pattern because the width is unsigned; passing a negated width
    // would print a huge number. The same values serve for the path and the viewport, so the
    // picture fills its rectangle.
    return format(R"(<Path Data="M %u,%u h %u v %u h -%u Z"><Path.Fill><ImageBrush ImageSource="/%s" )"
                  R"(Viewbox="0,0,%u,%u" ViewboxUnits="Absolute" Viewport="%u,%u,%u,%u" )"
                  R"(ViewportUnits="Absolute"/></Path.Fill></Path>)",
                  left, top, width, height, width, std::string(kFramePicture).c_str(), kImageWidth, kImageHeight, left,
                  top, width, height);
  };
  std::string page(kPageStart);
  // With a wave of 0.04 the frame spans about 13 to 803 across and 8 to 1048 down, inside the
  // page. Its data runs to tens of thousands of characters and is therefore joined with `+`. The
  // canvas stays open until the end, so the clip applies to all that follows.
  page += R"(<Canvas Clip=")" + wavyOval(408, 528, 380, 500, 3000, 0.04) + R"(">)";
  // Fifteen columns and twenty rows that share one picture part, which the package holds once.
  // Pictures near the corners are cut by the frame.
  for (std::uint32_t i = 0; i < 300; ++i) page += picture(40 + (i % 15) * 49, 40 + (i / 15) * 48, 44, 40);
  for (int i = 0; i < 400; ++i)
    page += format(R"(<Path Fill="#FF%06X" Data="M %.2f,%.2f l 12,3 -4,10 -9,-2 Z"/>)", color(random), x(random),
                   y(random));
  for (std::uint32_t i = 0; i < 40; ++i) {
    const std::uint32_t left = 60 + (i % 8) * 90, top = 100 + (i / 8) * 180;
    page += "<Canvas";
    // The matrix holds the cosine and sine of 15 degrees and turns about the page origin. The clip
    // and the pictures are given in the canvas's own coordinates, so both turn together.
    if (i % 2 != 0)
      page += format(R"( RenderTransform="0.9659,0.2588,-0.2588,0.9659,%.2f,%.2f")", 0.03 * left, -0.02 * top);
    page += R"( Clip=")" + wavyOval(left + 35, top + 60, 34, 58, 400, 0.1) + R"(">)";
    // Four pictures stacked 30 units apart reach from 5 to 123 below `top`, about the height of
    // the clip, whose curve cuts into their corners.
    for (std::uint32_t k = 0; k < 4; ++k) page += picture(left + 5, top + 5 + 30 * k, 60, 28);
    page += "</Canvas>";
  }
  page += "</Canvas>";
  page += kPageEnd;
  return page;
}

constexpr std::uint32_t kMaskedCanvases = 500;
constexpr std::string_view kMaskPicture = "Resources/Images/mask.png";

std::string maskedCanvasesPage() {
  std::mt19937 random(20270101);
  // The ranges leave room for the largest size: 776 + 36 = 812 and 1016 + 36 = 1052, so each
  // rectangle stays on the page.
  std::uniform_real_distribution<double> x(0, 776), y(0, 1016), size(8, 36);
  std::uniform_int_distribution<std::uint32_t> color(0, 0xFFFFFF);
  std::string page(kPageStart);
  for (std::uint32_t i = 0; i < kMaskedCanvases; ++i) {
    const double left = x(random), top = y(random), width = size(random), height = size(random);
    const double right = left + width, bottom = top + height;
    std::string mask;
    // The mask type follows from the index and not from a draw, so each type gets exactly 125 of
    // the 500 canvases.
    switch (i % 4) {
      case 0:  // a masked picture
        mask = format(R"(<ImageBrush ImageSource="/%s" Viewbox="0,0,%u,%u" ViewboxUnits="Absolute" )"
                      R"(Viewport="%.2f,%.2f,%.2f,%.2f" ViewportUnits="Absolute"/>)",
                      std::string(kMaskPicture).c_str(), kImageWidth, kImageHeight, left, top, width, height);
        break;
      case 1:  // a translucent visual
        // The triangle covers the upper right half of the viewbox at half alpha. The other half of
        // the mask is empty, so the canvas's content vanishes there.
        mask = format(R"(<VisualBrush Viewbox="0,0,10,10" ViewboxUnits="Absolute" Viewport="%.2f,%.2f,%.2f,%.2f" )"
                      R"(ViewportUnits="Absolute"><VisualBrush.Visual><Path Data="M 0,0 L 10,0 10,10 Z" )"
                      R"(Fill="#80000000"/></VisualBrush.Visual></VisualBrush>)",
                      left, top, width, height);
        break;
      case 2:  // a fade
        mask = format(R"(<LinearGradientBrush MappingMode="Absolute" StartPoint="%.2f,%.2f" EndPoint="%.2f,%.2f">)"
                      R"(<LinearGradientBrush.GradientStops><GradientStop Color="#FF000000" Offset="0"/>)"
                      R"(<GradientStop Color="#00000000" Offset="1"/></LinearGradientBrush.GradientStops>)"
                      R"(</LinearGradientBrush>)",
                      left, top, right, bottom);
        break;
      default:  // a soft shadow
        // The gradient ends at the sides of the rectangle. Its corners lie beyond the ellipse and
        // take the last stop, whose alpha is zero. Only alpha counts in an opacity mask, so the
        // colours are plain black.
        mask = format(R"(<RadialGradientBrush MappingMode="Absolute" Center="%.2f,%.2f" GradientOrigin="%.2f,%.2f" )"
                      R"(RadiusX="%.2f" RadiusY="%.2f"><RadialGradientBrush.GradientStops>)"
                      R"(<GradientStop Color="#FF000000" Offset="0"/><GradientStop Color="#00000000" Offset="1"/>)"
                      R"(</RadialGradientBrush.GradientStops></RadialGradientBrush>)",
                      left + width / 2, top + height / 2, left + width / 2, top + height / 2, width / 2, height / 2);
        break;
    }
    // The mask sits on the canvas and not on its paths, so the fill and the diagonal line are
    // composed first and then masked as one group.
    page += "<Canvas><Canvas.OpacityMask>" + mask + "</Canvas.OpacityMask>";
    page += format(R"(<Path Fill="#FF%06X" Data="M %.2f,%.2f H %.2f V %.2f H %.2f Z"/>)", color(random), left, top,
                   right, bottom, left);
    page += format(R"(<Path Stroke="#FF000000" StrokeThickness="1.5" Data="M %.2f,%.2f L %.2f,%.2f"/></Canvas>)", left,
                   top, right, bottom);
  }
  page += kPageEnd;
  return page;
}

// The turned slide: a landscape page of 1056 by 816 units whose ticket asks for a landscape
// sheet, so that every image on it is drawn a quarter turned.
constexpr std::uint32_t kStrips = 48;
// 3000 by 11 pixels are drawn at 960 by 3.52 units, which is 3.125 pixels per unit both ways, or
// 300 per inch.
constexpr std::uint32_t kStripWidth = 3000, kStripHeight = 11;
constexpr std::uint32_t kPhotoWidth = 1500, kPhotoHeight = 1100;
constexpr std::uint32_t kCutWidth = 1200, kCutHeight = 900;
constexpr std::string_view kLandscapeTicketPart = "Tickets/landscape.xml";

// The ticket takes effect through the print ticket relationship that `addTurnedImages` gives the
// page; the page markup does not mention it.
std::string landscapeTicket() {
  return R"(<psf:PrintTicket xmlns:psf="http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework" )"
         R"(xmlns:psk="http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords" version="1">)"
         R"(<psf:Feature name="psk:PageOrientation"><psf:Option name="psk:Landscape"/></psf:Feature>)"
         R"(</psf:PrintTicket>)";
}

// A picture of smooth colour with a little noise, warm, or cool with `alpha`: then opaque inside a
// soft oval and clear outside it, as a cut-out photograph is.
Bytes photograph(std::uint32_t width, std::uint32_t height, bool alpha, std::uint32_t seed) {
  std::mt19937 random(seed);
  const int channels = alpha ? 4 : 3;
  Picture picture{width, height, channels, {}};
  picture.samples.resize(std::size_t{width} * height * static_cast<std::size_t>(channels));
  const double cx = width / 2.0, cy = height / 2.0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* pixel = &picture.samples[(std::size_t{y} * width + x) * static_cast<std::size_t>(channels)];
      // Picks which of red and blue gets the strong ramp: channel 0 without alpha, channel 2 with
      // it. `2 - warm` is then the other one, held below 64.
      const int warm = alpha ? 2 : 0;
      pixel[warm] = static_cast<std::uint8_t>(200 + (x * 55 / width) - random() % 8);
      pixel[1] = static_cast<std::uint8_t>(90 + (y * 100 / height) + random() % 8);
      pixel[2 - warm] = static_cast<std::uint8_t>(((x + y) / 16 + random() % 8) & 0x3F);
      // Without alpha a pixel has three bytes, and `pixel[3]` would be the red of the next pixel.
      if (!alpha) continue;
      // Scaled by the half width and half height, so the distance is 1 on the oval that touches
      // all four sides, whatever the picture's shape.
      const double d = std::hypot((x - cx) / cx, (y - cy) / cy);
      // The rim lies between 0.9 and 1: the factor 2550 takes alpha from 255 at 0.9 through about
      // 127 at 0.95 to 0 at 1, so no step shows at either side.
      pixel[3] = d >= 1 ? 0 : d <= 0.9 ? 255 : static_cast<std::uint8_t>((1 - d) * 2550);
    }
  }
  return encodePNG(picture, {.colorType = alpha ? 6 : 2});
}

// A strip of light: clear but for a streak a few hundred pixels long, its alpha rising and
// falling along it, at a place of its own on each strip.
Bytes lightStrip(std::uint32_t number) {
  std::mt19937 random(number + 100);
  Picture picture{kStripWidth, kStripHeight, 4, {}};
  picture.samples.assign(std::size_t{kStripWidth} * kStripHeight * 4, 0);
  // The streak must end within the strip's width, as the loop below writes without checking. For
  // strips 0 to 47 the furthest end is 2386 + 598 = 2984 of 3000, on strip 38. Work this out again
  // before changing `kStrips` or these numbers.
  const std::uint32_t start = 200 + (number * 347) % 2200, length = 300 + (number * 71) % 400;
  for (std::uint32_t y = 0; y < kStripHeight; ++y) {
    for (std::uint32_t x = start; x < start + length; ++x) {
      std::uint8_t* pixel = &picture.samples[(std::size_t{y} * kStripWidth + x) * 4];
      // The distance to the nearer end of the streak, which makes alpha climb from 0 to 90 over
      // the first 90 pixels and fall the same way at the far end. With at least 300 pixels, each
      // streak reaches the flat middle.
      const std::uint32_t along = std::min(x - start, start + length - 1 - x);
      pixel[0] = 255, pixel[1] = static_cast<std::uint8_t>(200 + random() % 40), pixel[2] = 120;
      pixel[3] = static_cast<std::uint8_t>(std::min<std::uint32_t>(along, 90));
    }
  }
  return encodePNG(picture, {.colorType = 6});
}

// The view is copied into a string first, because `%s` needs a terminating zero that a view does
// not promise.
std::string turnedPart(std::string_view kind, std::uint32_t number) {
  return format("Resources/Images/%s%u.png", std::string(kind).c_str(), number);
}

// The clip goes in whole: its points would overflow format's buffer.
std::string imagePath(std::string_view data, std::string_view clip, const std::string& part, std::uint32_t width,
                      std::uint32_t height, std::string_view viewport) {
  // `clip` is a whole attribute with its leading space, or empty for none; it lands between the
  // path data and the closing bracket of the tag. `viewport` comes as finished text, so callers
  // choose its precision.
  return format(R"(<Path Data="%s")", std::string(data).c_str()) + std::string(clip) +
         format(R"(><Path.Fill><ImageBrush ImageSource="/%s" Viewbox="0,0,%u,%u" ViewboxUnits="Absolute" )"
                R"(Viewport="%s" ViewportUnits="Absolute"/></Path.Fill></Path>)",
                part.c_str(), width, height, std::string(viewport).c_str());
}

std::string turnedImagesPage() {
  // Drawing order matters: the opaque photograph goes first, then the clipped cut-out, then the
  // strips of light, so the translucent pictures are blended over picture content.
  std::string page = R"(<FixedPage Width="1056" Height="816" xml:lang="en">)";
  page +=
      imagePath("M 48,48 h 960 v 720 h -960 Z", "", turnedPart("photo", 0), kPhotoWidth, kPhotoHeight, "48,48,960,720");
  // The cut-out under a clip of a wave, as slide designs cut pictures.
  std::string clip = R"( Clip="M 500,180 L)";
  // 41 points run from x = 500 to 1000 along the top edge, swinging 30 units about y = 180. The
  // attribute opened above is closed by the quote after `Z` below.
  for (int i = 0; i <= 40; ++i) clip += format(" %.2f,%.2f", 500 + i * 12.5, 180 + 30 * std::sin(i * 0.4));
  clip += R"( 1000,700 500,700 Z")";
  page += imagePath("M 480,160 h 520 v 560 h -520 Z", clip, turnedPart("cutout", 0), kCutWidth, kCutHeight,
                    "480,160,520,560");
  for (std::uint32_t i = 0; i < kStrips; ++i) {
    // Strips lie edge to edge in two bands of 24, with 240 more units before the second: strip 23
    // ends at 170.56, and strip 24 starts at 410.56.
    const double top = 86.08 + 3.52 * i + (i >= kStrips / 2 ? 240 : 0);
    page += imagePath(format("M 48,%.2f L 1008,%.2f 1008,%.2f 48,%.2f z", top, top, top + 3.52, top + 3.52), "",
                      turnedPart("strip", i), kStripWidth, kStripHeight, format("48,%.2f,960,3.52", top));
  }
  page += kPageEnd;
  return page;
}

constexpr std::string_view kAccentPhotoPart = "Resources/Images/accent.png";
constexpr std::uint32_t kAccentPhotoWidth = 900, kAccentPhotoHeight = 600;

// The text of the page, then the touches: a shadow offset from the photograph and blurred by
// three rings of falling alpha, the photograph over it, a logo of translucent rings in the top
// right corner, and a yellow highlight under one line of text, drawn after it as a marker would.
std::string translucentAccentsPage() {
  std::mt19937 random(20270102);
  std::string page(kPageStart);
  page += textLines(random, 64, 66);
  constexpr double kLeft = 420, kTop = 330, kWidth = 330, kHeight = 220;
  // Each ring is a full rectangle, 3 units larger on each side than the one before, with alpha 30,
  // 24 and 18 in hex. They overlap in the middle, so the shadow is darkest there and thins out
  // towards its rim.
  for (int ring = 0; ring < 3; ++ring) {
    const double grow = 3.0 * ring;
    page += format(R"(<Path Fill="#%02X000000" Data="M %.2f,%.2f h %.2f v %.2f h %.2f Z"/>)", 0x30 - 0x0C * ring,
                   kLeft + 6 - grow, kTop + 6 - grow, kWidth + 2 * grow, kHeight + 2 * grow, -(kWidth + 2 * grow));
  }
  // 330 by 220 units keep the 3:2 shape of the 900 by 600 pixels. The picture has no alpha, so it
  // hides the shadow below it apart from the offset and the rim.
  page += format(R"(<Path Data="M %.2f,%.2f h %.2f v %.2f h %.2f Z"><Path.Fill><ImageBrush ImageSource="/%s" )"
                 R"(Viewbox="0,0,%u,%u" ViewboxUnits="Absolute" Viewport="%.2f,%.2f,%.2f,%.2f" )"
                 R"(ViewportUnits="Absolute"/></Path.Fill></Path>)",
                 kLeft, kTop, kWidth, kHeight, -kWidth, std::string(kAccentPhotoPart).c_str(), kAccentPhotoWidth,
                 kAccentPhotoHeight, kLeft, kTop, kWidth, kHeight);
  // Opacity on the canvas applies to the rings as one group, so where strokes meet they do not add
  // up. Setting it on each path would darken those places.
  page += R"(<Canvas Opacity="0.25">)";
  for (int ring = 0; ring < 4; ++ring) {
    const double radius = 30.0 - 6 * ring;
    page += format(R"(<Path Stroke="#FF1F4E79" StrokeThickness="3" Data="M %.2f,60 A %.2f,%.2f 0 1 1 %.2f,60 Z"/>)",
                   730 - radius, radius, radius, 730 - radius + 0.01);
  }
  page += "</Canvas>";
  page += R"(<Path Fill="#66FFEB3B" Data="M 46,482 h 560 v 15 h -560 Z"/>)";
  page += kPageEnd;
  return page;
}

// Adds one page with its relationships, then the parts they point to: the ticket, two photographs
// and 48 strips.
void addTurnedImages(testing::DocumentBuilder& document) {
  constexpr std::string_view kResource = "http://schemas.microsoft.com/xps/2005/06/required-resource";
  std::vector<std::string> parts{"/" + turnedPart("photo", 0), "/" + turnedPart("cutout", 0)};
  for (std::uint32_t i = 0; i < kStrips; ++i) parts.push_back("/" + turnedPart("strip", i));
  const std::string ticket = "/" + std::string(kLandscapeTicketPart);
  // The table holds views into `ticket`, `parts` and `ids`, so those strings must neither move nor
  // die while it is in use. `parts` is therefore complete before the first view is taken, and
  // `ids` is filled in a loop of its own.
  std::vector<std::vector<std::string_view>> relationships{{testing::kPrintTicketType, ticket, "T"}};
  std::vector<std::string> ids;
  ids.reserve(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) ids.push_back(format("i%zu", i));
  for (std::size_t i = 0; i < parts.size(); ++i) relationships.push_back({kResource, parts[i], ids[i]});
  document.addPage(1, turnedImagesPage(), testing::relationshipsPart(relationships));
  document.addPart(std::string(kLandscapeTicketPart), landscapeTicket());
  const auto add = [&](const std::string& part, const Bytes& png) {
    document.addPart(part, std::string(png.begin(), png.end()));
  };
  add(turnedPart("photo", 0), photograph(kPhotoWidth, kPhotoHeight, false, 7));
  add(turnedPart("cutout", 0), photograph(kCutWidth, kCutHeight, true, 8));
  for (std::uint32_t i = 0; i < kStrips; ++i) add(turnedPart("strip", i), lightStrip(i));
}

// `patternTile` has eight designs and there are eight columns, so column 3 shows design 3 in each
// of the six rows, with a period and paper colour drawn for each tile.
constexpr std::uint32_t kPatternColumns = 8, kPatternRows = 6, kPatterns = kPatternColumns * kPatternRows;
constexpr std::uint32_t kPatternTile = 32;
// One alpha for each row of the masked slide, from 217 (about 85 percent) at the top to 26 (about
// 10 percent) at the bottom.
constexpr std::array<std::uint32_t, kPatternRows> kMaskAlphas{217, 191, 128, 102, 64, 26};

std::string patternPart(std::string_view kind, std::uint32_t number) {
  return format("Resources/Images/%s%u.png", std::string(kind).c_str(), number);
}

// A tile of a preset pattern: a foreground colour on a background in one of eight seeded designs
// (stripes either way, grids, checks, diagonals, dots), as the presets are.
Bytes patternTile(std::uint32_t number) {
  std::mt19937 random(number + 200);
  Picture picture{kPatternTile, kPatternTile, 3, {}};
  picture.samples.resize(std::size_t{kPatternTile} * kPatternTile * 3);
  // The stripe spacing is 2 to 8 pixels. This draw comes before the one for the paper's blue
  // below, and swapping them would change the tiles.
  const std::uint32_t period = 2 + random() % 7, design = number % 8;
  const std::array<std::uint8_t, 3> ink{51, 102, 204}, paper{255, 255, static_cast<std::uint8_t>(204 + random() % 52)};
  for (std::uint32_t y = 0; y < kPatternTile; ++y) {
    for (std::uint32_t x = 0; x < kPatternTile; ++x) {
      // All eight tests are worked out for each pixel and the tile's own design picks one. In the
      // sixth, adding the tile size keeps `x - y` from going below zero in unsigned arithmetic;
      // the largest y is 31.
      const std::array<bool, 8> inked{y % period == 0,
                                      x % period == 0,
                                      x % period == 0 || y % period == 0,
                                      (x / period + y / period) % 2 == 0,
                                      (x + y) % period == 0,
                                      (x + kPatternTile - y) % period == 0,
                                      x % period == 0 && y % period == 0,
                                      (x % period) * (y % period) == 1};
      std::copy_n((inked[design] ? ink : paper).data(), 3, &picture.samples[(std::size_t{y} * kPatternTile + x) * 3]);
    }
  }
  return encodePNG(picture, {.colorType = 2});
}

// A tile of one alpha value: black, translucent all over.
Bytes maskTile(std::uint32_t alpha) {
  Picture picture{kPatternTile, kPatternTile, 4, {}};
  picture.samples.resize(std::size_t{kPatternTile} * kPatternTile * 4);
  // `resize` has set each byte to zero, so the colour is already black and only every fourth byte,
  // the alpha, needs a value.
  for (std::size_t i = 0; i < picture.samples.size(); i += 4) picture.samples[i + 3] = static_cast<std::uint8_t>(alpha);
  return encodePNG(picture, {.colorType = 6});
}

// The 32 in both boxes is `kPatternTile` written out, so change them together. One pixel covers
// one unit, and tiles are laid from the origin of the canvas, not from the corner of a square, so
// the pattern keeps its phase from square to square.
std::string tiledBrush(const std::string& part) {
  return format(R"(<ImageBrush ImageSource="/%s" Viewbox="0,0,32,32" TileMode="Tile" ViewboxUnits="Absolute" )"
                R"(ViewportUnits="Absolute" Viewport="0,0,32,32"/>)",
                part.c_str());
}

// Each square is filled (through its mask, on the second slide) and then stroked, as two paths.
// Neighbours across overlap by a sliver, as the slide's squares do.
std::string patternsPage(bool masked) {
  // The side exceeds the step across by 1.57 units, which is the overlap. Down the page the step
  // is 0.03 larger than the side, so rows do not overlap.
  constexpr double kSide = 86.37, kStepX = 84.8, kStepY = 86.4, kLeft = 42.57, kTop = 22.62;
  std::string page = R"(<FixedPage Width="962" Height="723" xml:lang="en">)";
  // The slide is laid out as 720 by 540 points; 4/3 turns them into page units of 1/96 inch, about
  // 960 by 720.
  page += R"(<Canvas RenderTransform="1.3333,0,0,1.3333,0,0">)";
  page += R"(<Path Fill="#FFFFFFFF" Data="M 0.57,0.99 L 720.57,0.99 720.57,540.99 0.57,540.99 Z"/>)";
  for (std::uint32_t i = 0; i < kPatterns; ++i) {
    const std::uint32_t row = i / kPatternColumns, column = i % kPatternColumns;
    const double left = kLeft + column * kStepX, top = kTop + row * kStepY;
    const std::string data = format("M %.2f,%.2f L %.2f,%.2f %.2f,%.2f %.2f,%.2f Z", left, top, left + kSide, top,
                                    left + kSide, top + kSide, left, top + kSide);
    page += format(R"(<Path Data="%s">)", data.c_str());
    // The mask depends on the row and the fill on the square, so one mask part serves eight
    // squares.
    if (masked) page += "<Path.OpacityMask>" + tiledBrush(patternPart("mask", row)) + "</Path.OpacityMask>";
    page += "<Path.Fill>" + tiledBrush(patternPart("pattern", i)) + "</Path.Fill></Path>";
    // The outline repeats the same data in a path without the mask, so it stays at full strength
    // on the second slide.
    page += format(R"(<Path Stroke="#FF000000" StrokeThickness="0.75" Data="%s"/>)", data.c_str());
  }
  page += "</Canvas>" + std::string(kPageEnd);
  return page;
}

// Adds the plain slide and then the masked one. Both refer to the same 48 pattern parts, which go
// into the package once, after the pages.
void addPatterns(testing::DocumentBuilder& document) {
  constexpr std::string_view kResource = "http://schemas.microsoft.com/xps/2005/06/required-resource";
  std::vector<std::string> parts, ids;
  parts.reserve(kPatterns + kPatternRows);
  ids.reserve(kPatterns + kPatternRows);
  for (std::uint32_t i = 0; i < kPatterns; ++i) parts.push_back("/" + patternPart("pattern", i));
  for (std::uint32_t i = 0; i < kPatternRows; ++i) parts.push_back("/" + patternPart("mask", i));
  for (std::size_t i = 0; i < parts.size(); ++i) ids.push_back(format("i%zu", i));
  for (const bool masked : {false, true}) {
    // Patterns come first in `parts`, so the plain slide takes just that leading range and only
    // the masked slide names the six masks. The views in the table stay valid, as `parts` and
    // `ids` no longer change here.
    const std::size_t used = masked ? parts.size() : kPatterns;
    std::vector<std::vector<std::string_view>> relationships;
    relationships.reserve(used);
    for (std::size_t i = 0; i < used; ++i) relationships.push_back({kResource, parts[i], ids[i]});
    document.addPage(1, patternsPage(masked), testing::relationshipsPart(relationships));
  }
  const auto add = [&](const std::string& part, const Bytes& png) {
    document.addPart(part, std::string(png.begin(), png.end()));
  };
  for (std::uint32_t i = 0; i < kPatterns; ++i) add(patternPart("pattern", i), patternTile(i));
  for (std::uint32_t i = 0; i < kPatternRows; ++i) add(patternPart("mask", i), maskTile(kMaskAlphas[i]));
}

// Adds pages and parts for one kind and returns the path of the finished file. Four kinds build
// their pages in helpers of their own; the others go through the page loop, which shares the font,
// the pictures and the relationship code.
std::string writeJob(JobKind kind) {
  testing::DocumentBuilder document;
  if (kind == JobKind::TurnedImages) addTurnedImages(document);
  if (kind == JobKind::Patterns) addPatterns(document);
  const bool withText =
      kind == JobKind::Text || kind == JobKind::TranslucentImages || kind == JobKind::TranslucentAccents;
  // A page of its own that uses one picture.
  const auto pageWithPicture = [&](const std::string& page, std::string_view part, std::string_view id,
                                   std::uint32_t number) {
    constexpr std::string_view kResource = "http://schemas.microsoft.com/xps/2005/06/required-resource";
    const std::string picture = "/" + std::string(part);
    document.addPage(1, page, testing::relationshipsPart({{kResource, picture, id}}));
    // The picture's alpha does the work when it serves as a mask: its soft edge and clear corner
    // fade out the content below.
    const Bytes png = translucentPicture(number);
    document.addPart(std::string(part), std::string(png.begin(), png.end()));
  };
  if (kind == JobKind::Framed) pageWithPicture(framedPage(), kFramePicture, "picture", 1);
  if (kind == JobKind::MaskedCanvases) pageWithPicture(maskedCanvasesPage(), kMaskPicture, "mask", 0);
  const bool ownPages = kind == JobKind::TurnedImages || kind == JobKind::Patterns || kind == JobKind::MaskedCanvases ||
                        kind == JobKind::Framed;
  // For these kinds the page count drives the loop. Kinds with pages of their own skip it, so
  // their counts in `benchJobPages` have to be kept in step with the helpers by hand.
  for (std::uint32_t page = 0; !ownPages && page < benchJobPages(kind); ++page) {
    if (withText) {
      const std::string font = "/" + std::string(kTextFontPart);
      constexpr std::string_view kResource = "http://schemas.microsoft.com/xps/2005/06/required-resource";
      std::vector<std::string> images, ids;
      std::vector<std::vector<std::string_view>> relationships{{kResource, font, "font"}};
      if (kind == JobKind::TranslucentImages) {
        for (std::uint32_t i = 0; i < kImages; ++i)
          images.push_back("/" + imagePart(i)), ids.push_back(format("i%u", i));
        // A second loop on purpose: the table keeps views of these strings, and growing the
        // vectors while views exist would leave them dangling.
        for (std::uint32_t i = 0; i < kImages; ++i) relationships.push_back({kResource, images[i], ids[i]});
      }
      if (kind == JobKind::TranslucentAccents) {
        images.push_back("/" + std::string(kAccentPhotoPart));
        relationships.push_back({kResource, images.back(), "photo"});
      }
      document.addPage(1,
                       kind == JobKind::Text                 ? textPage()
                       : kind == JobKind::TranslucentAccents ? translucentAccentsPage()
                                                             : translucentImagesPage(),
                       testing::relationshipsPart(relationships));
      continue;
    }
    // `slide` is the fallback, so a new kind without a branch here or a helper of its own would be
    // written as slides.
    document.addPage(1, kind == JobKind::LightPages     ? lightPage(page)
                        : kind == JobKind::Paths        ? pathsPage()
                        : kind == JobKind::SmallPaths   ? smallPathsPage()
                        : kind == JobKind::Gradients    ? gradientsPage()
                        : kind == JobKind::DraftedMarks ? draftedMarksPage()
                                                        : slide(page));
  }
  // Picture parts are added after the loop, once per package, while each page has its own
  // relationships to them.
  if (kind == JobKind::TranslucentImages) {
    for (std::uint32_t i = 0; i < kImages; ++i) {
      const Bytes png = translucentPicture(i);
      document.addPart(imagePart(i), std::string(png.begin(), png.end()));
    }
  }
  if (kind == JobKind::TranslucentAccents) {
    const Bytes png = photograph(kAccentPhotoWidth, kAccentPhotoHeight, false, 9);
    document.addPart(std::string(kAccentPhotoPart), std::string(png.begin(), png.end()));
  }
  if (withText) {
    // Reads the whole file in binary into the part. If the font cannot be opened, the range is
    // empty and so is the part; no error is raised here.
    std::ifstream font{std::string(kTextFont), std::ios::binary};
    document.addPart(std::string(kTextFontPart), {std::istreambuf_iterator<char>(font), {}});
    // Gives this part its content type by name, with a leading slash as content type entries need
    // it.
    document.addContentTypeOverride("/" + std::string(kTextFontPart), "application/vnd.ms-opentype");
  }
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "xpsrender-bench";
  std::filesystem::create_directories(folder);
  // The name depends only on the kind's number, so a later run replaces the file and the folder
  // does not grow.
  const std::filesystem::path path = folder / format("job-%d.xps", static_cast<int>(kind));
  // The stream is a temporary that closes at the end of this statement, so the file is flushed
  // before its path is handed out.
  std::ofstream(path, std::ios::binary) << testing::writeZip(document.items());
  return path.string();
}

}  // namespace

// Tells how many pages the job of a kind has. The switch has no default, so compilers that check
// enumerations can warn when a new kind is left out; the last return serves values outside the
// enumeration.
std::uint32_t benchJobPages(JobKind kind) {
  switch (kind) {
    case JobKind::LightPages: return 100;
    case JobKind::Paths: return 1;
    case JobKind::Slides: return 4;
    case JobKind::Text:
    case JobKind::TranslucentImages:
    case JobKind::SmallPaths:
    case JobKind::Gradients:
    case JobKind::TurnedImages:
    case JobKind::MaskedCanvases:
    case JobKind::TranslucentAccents:
    case JobKind::DraftedMarks:
    case JobKind::Framed: return 1;
    case JobKind::Patterns: return 2;
  }
  return 1;
}

const std::string& benchJob(JobKind kind) {
  // The size rests on `Framed` having the highest value. A kind added after it needs this bound
  // moved, or its index would fall outside the array.
  static std::array<std::string, static_cast<std::size_t>(JobKind::Framed) + 1> paths;  // one a kind
  std::string& path = paths[static_cast<std::size_t>(kind)];
  // An empty path means not yet written. If writing throws, the path stays empty and the next call
  // tries again. Nothing locks this step, so the first requests for a kind must not come from two
  // threads at once. The returned reference stays valid until the program ends.
  if (path.empty()) path = writeJob(kind);
  return path;
}

// Each iteration runs the whole command once with the same options, so the time covers everything
// `runCommand` does. The filter entry is built before the loop and stays out of the measurement.
void printEachIteration(benchmark::State& state, const host::CommandOptions& options) {
  const host::FilterEntry filter{DllGetClassObject, filter::attachMessageSink};
  for (auto _ : state) {
    if (host::runCommand(options, filter) != host::CommandStatus::Printed) {
      // `SkipWithError` marks the run as failed but does not leave the loop; the return does, so
      // no time is reported for a job that failed.
      state.SkipWithError("the job did not print");
      return;
    }
  }
}

}  // namespace xpsrender::bench
