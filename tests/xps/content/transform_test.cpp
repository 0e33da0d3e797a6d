// Transforms that are not finite, read back from printed pages at 96 dpi: the element that has
// one draws nothing and says so, and the page prints the rest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "support/page_printer.h"

namespace xpsrender {
namespace {

using ::testing::HasSubstr;
using testing::PrintedPage;
using testing::printPages;

const char* const kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A red square over 100..200, where the element would draw with no transform at all.
const std::string kRedSquare = "Data=\"M100,100L200,100 200,200 100,200Z\" Fill=\"#FF0000\"";

std::string redPath(const std::string& attributes, const std::string& children = "") {
  return "<Path " + kRedSquare + " " + attributes + ">" + children + "</Path>";
}

std::string redText(const std::string& attributes) {
  return "<Glyphs FontUri=\"/Resources/font.ttf\" FontRenderingEmSize=\"100\" OriginX=\"100\" OriginY=\"200\" "
         "UnicodeString=\"H\" Fill=\"#FF0000\" " +
         attributes + "/>";
}

// The red square filled by a red brush; `scale` shrinks the square's figure and grows it back by
// the Path's RenderTransform.
std::string brushPath(const std::string& brush, int scale = 1) {
  const std::string lo = std::to_string(100 / scale), hi = std::to_string(200 / scale);
  return "<Path RenderTransform=\"" + std::to_string(scale) + ",0,0," + std::to_string(scale) + ",0,0\" Data=\"M" + lo +
         "," + lo + "L" + hi + "," + lo + " " + hi + "," + hi + " " + lo + "," + hi + "Z\"><Path.Fill>" + brush +
         "</Path.Fill></Path>";
}

const std::string kRedVisual =
    "<VisualBrush.Visual><Path Data=\"M0,0L10,0 10,10 0,10Z\" Fill=\"#FF0000\"/></VisualBrush.Visual>";
const std::string kRedStops =
    "<GradientStop Color=\"#FF0000\" Offset=\"0\"/><GradientStop Color=\"#FF0000\" Offset=\"1\"/>";

bool pixelIs(const PrintedPage& page, std::size_t x, std::size_t y, int r, int g, int b) {
  return page.at(x, y, 0) == r && page.at(x, y, 1) == g && page.at(x, y, 2) == b;
}

TEST(Transforms, AnElementWhoseTransformIsNotFiniteDrawsNothingAndThePageGoesOn) {
  const struct {
    std::string element;
    const char* warning;
  } cases[] = {
      {redPath("RenderTransform=\"1,0,0,1,49.453125,Infinity\""), "Path not drawn: its RenderTransform is not finite"},
      {redPath("RenderTransform=\"NaN,0,0,1,0,0\""), "Path not drawn: its RenderTransform is not finite"},
      {redPath("", "<Path.RenderTransform><MatrixTransform Matrix=\"1,0,0,1,0,-inf\"/></Path.RenderTransform>"),
       "Path not drawn: its RenderTransform is not finite"},
      // Finite, but its product with the Canvas's is not.
      {"<Canvas RenderTransform=\"1e30,0,0,1e30,0,0\">" + redPath("RenderTransform=\"1e30,0,0,1e30,0,0\"") +
           "</Canvas>",
       "Path not drawn: its RenderTransform times the current transform is not finite"},
      {"<Canvas RenderTransform=\"1,0,0,1,Infinity,0\">" + redPath("") + "<Canvas>" + redText("") +
           "</Canvas></Canvas>",
       "Canvas not drawn: its RenderTransform is not finite"},
      {"<Path Fill=\"#FF0000\"><Path.Data><PathGeometry Transform=\"1,0,0,1,NaN,0\" "
       "Figures=\"M100,100L200,100 200,200 100,200Z\"/></Path.Data></Path>",
       "Path not drawn: its Data's Transform is not finite"},
      {redPath("",
               "<Path.Clip><PathGeometry Transform=\"Infinity,0,0,1,0,0\" Figures=\"M0,0L300,0 300,300Z\"/>"
               "</Path.Clip>"),
       "Path not drawn: its Clip's Transform is not finite"},
      {redText("RenderTransform=\"1,0,0,1,0,NaN\""), "Glyphs not drawn: its RenderTransform is not finite"},
      {"<Canvas RenderTransform=\"1e30,0,0,1e30,0,0\">" + redText("RenderTransform=\"1e30,0,0,1e30,0,0\"") +
           "</Canvas>",
       "Glyphs not drawn: its RenderTransform times the current transform is not finite"},
      {brushPath("<VisualBrush Viewbox=\"0,0,10,10\" Viewport=\"0,0,10,10\" ViewboxUnits=\"Absolute\" "
                 "ViewportUnits=\"Absolute\" TileMode=\"Tile\" Transform=\"1,0,0,1,Infinity,0\">" +
                 kRedVisual + "</VisualBrush>"),
       "VisualBrush not drawn: its Transform is not finite"},
      {brushPath("<LinearGradientBrush MappingMode=\"Absolute\" StartPoint=\"100,100\" EndPoint=\"200,200\" "
                 "Transform=\"NaN,0,0,1,0,0\"><LinearGradientBrush.GradientStops>" +
                 kRedStops + "</LinearGradientBrush.GradientStops></LinearGradientBrush>"),
       "LinearGradientBrush not drawn: its Transform is not finite"},
      {brushPath("<RadialGradientBrush MappingMode=\"Absolute\" Center=\"150,150\" GradientOrigin=\"150,150\" "
                 "RadiusX=\"50\" RadiusY=\"50\"><RadialGradientBrush.Transform><MatrixTransform "
                 "Matrix=\"1e38,0,0,1e38,0,0\"/></RadialGradientBrush.Transform>"
                 "<RadialGradientBrush.GradientStops>" +
                     kRedStops + "</RadialGradientBrush.GradientStops></RadialGradientBrush>",
                 10),
       "RadialGradientBrush not drawn: its Transform times the current transform is not finite"},
  };
  // Green before the element and blue after it show that the page went on.
  const std::string before = "<Path Data=\"M10,10L50,10 50,50 10,50Z\" Fill=\"#00FF00\"/>";
  const std::string after = "<Path Data=\"M300,300L340,300 340,340 300,340Z\" Fill=\"#0000FF\"/>";
  std::vector<std::string> contents;
  for (const auto& c : cases) contents.push_back(before + c.element + after);
  std::vector<std::string> log;
  const std::vector<PrintedPage> pages = printPages(contents, OutputMode::Rgb24, "", {}, &log, kSans);
  ASSERT_EQ(pages.size(), contents.size());
  std::string lines;
  for (const std::string& line : log) lines += line + "\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const PrintedPage& page = pages[i];
    EXPECT_TRUE(pixelIs(page, 30, 30, 0, 255, 0)) << cases[i].element;
    EXPECT_TRUE(pixelIs(page, 320, 320, 0, 0, 255)) << cases[i].element;
    std::size_t red = 0;
    for (std::size_t y = 0; y < page.height; ++y)
      for (std::size_t x = 0; x < page.width; ++x) red += page.at(x, y, 0) > 128 && page.at(x, y, 1) < 128;
    EXPECT_EQ(red, 0U) << cases[i].element;
    EXPECT_THAT(lines, HasSubstr(cases[i].warning)) << cases[i].element;
  }
}

// A singular transform is finite: what it flattens draws nothing, and the page prints the rest.
TEST(Transforms, ASingularTransformDrawsNothingAndFailsNothing) {
  const std::vector<std::string> singular = {
      redPath("RenderTransform=\"0,0,0,0,0,0\""),
      "<Canvas RenderTransform=\"0,0,0,0,0,0\">" + redPath("") + redText("") + "</Canvas>",
      redText("RenderTransform=\"0,0,0,0,0,0\""),
      "<Path Fill=\"#FF0000\"><Path.Data><PathGeometry Transform=\"0,0,0,0,0,0\" "
      "Figures=\"M100,100L200,100 200,200 100,200Z\"/></Path.Data></Path>",
      redPath("",
              "<Path.Clip><PathGeometry Transform=\"0,0,0,0,5,5\" Figures=\"M0,0L300,0 300,300Z\"/>"
              "</Path.Clip>"),
  };
  const std::string before = "<Path Data=\"M10,10L50,10 50,50 10,50Z\" Fill=\"#00FF00\"/>";
  std::vector<std::string> contents;
  for (const std::string& element : singular) contents.push_back(before + element);
  const std::vector<PrintedPage> pages = printPages(contents, OutputMode::Rgb24, "", {}, nullptr, kSans);
  ASSERT_EQ(pages.size(), contents.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_TRUE(pixelIs(pages[i], 30, 30, 0, 255, 0)) << singular[i];
    EXPECT_TRUE(pixelIs(pages[i], 150, 150, 255, 255, 255)) << singular[i];
  }
}

// The same red elements with finite transforms do draw: the cases above fail for their transforms
// alone.
TEST(Transforms, TheSameElementsWithFiniteTransformsDraw) {
  const std::vector<std::string> contents = {
      redPath("RenderTransform=\"1,0,0,1,0,0\""),
      redText("RenderTransform=\"1,0,0,1,0,0\""),
      brushPath("<VisualBrush Viewbox=\"0,0,10,10\" Viewport=\"0,0,10,10\" ViewboxUnits=\"Absolute\" "
                "ViewportUnits=\"Absolute\" TileMode=\"Tile\" Transform=\"1,0,0,1,0,0\">" +
                kRedVisual + "</VisualBrush>"),
      brushPath("<LinearGradientBrush MappingMode=\"Absolute\" StartPoint=\"100,100\" EndPoint=\"200,200\" "
                "Transform=\"1,0,0,1,0,0\"><LinearGradientBrush.GradientStops>" +
                kRedStops + "</LinearGradientBrush.GradientStops></LinearGradientBrush>"),
  };
  const std::vector<PrintedPage> pages = printPages(contents, OutputMode::Rgb24, "", {}, nullptr, kSans);
  ASSERT_EQ(pages.size(), contents.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    std::size_t red = 0;
    for (std::size_t y = 0; y < pages[i].height; ++y)
      for (std::size_t x = 0; x < pages[i].width; ++x) red += pages[i].at(x, y, 0) > 128 && pages[i].at(x, y, 1) < 128;
    EXPECT_GT(red, 500U) << contents[i];
  }
}

// A geometry written small and enlarged by a transform (coordinates in degrees or metres, scaled
// up by the element's RenderTransform) prints as the same geometry written at size: its steps,
// each less than 0.0001 in its own units, were taken as too short to draw, and its figures
// vanished. Fills, strokes, a geometry's own Transform and a clip, each shrunk by 2^16 and 2^20
// and grown back, against the plain page byte for byte.
TEST(Transforms, AGeometryWrittenSmallUnderAnEnlargingTransformPrintsAsWrittenAtSize) {
  const double points[][2] = {{100, 100}, {300, 120}, {200, 300}, {320, 320}, {420, 330}, {370, 420}};
  const auto figures = [&](double scale) {
    std::string data;
    for (std::size_t i = 0; i < std::size(points); ++i) {
      char pair[64];
      std::snprintf(pair, sizeof pair, "%s%.17g,%.17g", i % 3 == 0 ? (i ? " Z M" : "M") : " L", points[i][0] * scale,
                    points[i][1] * scale);
      data += pair;
    }
    return data + " Z";
  };
  const std::string whole = "M0,0 L600,0 600,800 0,800 Z";
  struct Form {
    const char* name;
    std::string (*make)(const std::string& data, const std::string& transform, const std::string& wholeData);
  };
  const Form forms[] = {
      {"fill",
       [](const std::string& data, const std::string& t, const std::string&) {
         return "<Path RenderTransform=\"" + t + "\" Fill=\"#FF0000\" Data=\"" + data + "\"/>";
       }},
      // The geometry's Transform moves the figures and leaves the pen as it is.
      {"stroke",
       [](const std::string& data, const std::string& t, const std::string&) {
         return "<Path Stroke=\"#0000FF\" StrokeThickness=\"3\"><Path.Data><PathGeometry Transform=\"" + t +
                "\" Figures=\"" + data + "\"/></Path.Data></Path>";
       }},
      {"geometry transform",
       [](const std::string& data, const std::string& t, const std::string&) {
         return "<Path Fill=\"#FF0000\"><Path.Data><PathGeometry Transform=\"" + t + "\" Figures=\"" + data +
                "\"/></Path.Data></Path>";
       }},
      {"clip",
       [](const std::string& data, const std::string& t, const std::string& wholeData) {
         return "<Canvas RenderTransform=\"" + t + "\"><Path Clip=\"" + data + "\" Fill=\"#00FF00\" Data=\"" +
                wholeData + "\"/></Canvas>";
       }},
  };
  for (const Form& form : forms) {
    std::vector<std::string> contents{form.make(figures(1), "1,0,0,1,0,0", whole)};
    for (const int e : {16, 20}) {
      const double shrink = std::ldexp(1.0, -e);
      char grow[32];
      std::snprintf(grow, sizeof grow, "%.17g", std::ldexp(1.0, e));
      const std::string t = std::string(grow) + ",0,0," + grow + ",0,0";
      char big[160];
      std::snprintf(big, sizeof big, "M0,0 L%.17g,0 %.17g,%.17g 0,%.17g Z", 600 * shrink, 600 * shrink, 800 * shrink,
                    800 * shrink);
      contents.push_back(form.make(figures(shrink), t, big));
    }
    const std::vector<PrintedPage> pages = printPages(contents);
    ASSERT_EQ(pages.size(), contents.size()) << form.name;
    ASSERT_TRUE(pages[0].printed());
    for (std::size_t i = 1; i < pages.size(); ++i)
      EXPECT_TRUE(pages[i].samples == pages[0].samples) << form.name << ": " << contents[i];
  }
}

// Visual trees nest translucent Canvases deeper than the page nests groups: the deepest ones draw
// without a group of their own, and the page still prints with the product of every level's alpha
// (each level rounds it to 8 bits; compositing adds a little at each level).
TEST(Transforms, ElementsNestedDeeperThanThePageHoldsGroupsStillPrint) {
  const std::string square = "Data=\"M100,100L200,100 200,200 100,200Z\" Fill=\"#0000FF\"";
  const std::string mask =
      "<Canvas.OpacityMask><VisualBrush Viewbox=\"0,0,400,400\" Viewport=\"0,0,400,400\" ViewboxUnits=\"Absolute\" "
      "ViewportUnits=\"Absolute\"><VisualBrush.Visual><Path Data=\"M0,0L400,0 400,400 0,400Z\" Fill=\"#F9000000\"/>"
      "</VisualBrush.Visual></VisualBrush></Canvas.OpacityMask>";
  const struct {
    const char* what;
    std::string inner, open;
    double alpha;  // of the innermost element
  } cases[] = {
      {"Canvas Opacity", "<Path " + square + "/>", "<Canvas Opacity=\"0.98\">", 1.0},
      {"Canvas OpacityMask", "<Path " + square + "/>", "<Canvas>" + mask, 1.0},
      {"Path with Fill and Stroke", "<Path " + square + " Stroke=\"#0000FF\" Opacity=\"0.5\"/>",
       "<Canvas Opacity=\"0.98\">", 128.0 / 255},
      {"stroke with an unstroked side",
       "<Path Stroke=\"#0000FF\" StrokeThickness=\"40\" Opacity=\"0.5\"><Path.Data><PathGeometry>"
       "<PathFigure StartPoint=\"100,150\"><PolyLineSegment Points=\"200,150\"/>"
       "<PolyLineSegment Points=\"200,200\" IsStroked=\"false\"/></PathFigure></PathGeometry></Path.Data></Path>",
       "<Canvas Opacity=\"0.98\">", 128.0 / 255},
  };
  constexpr int kLevels = 40;
  for (const auto& c : cases) {
    std::string content = c.inner;
    for (int i = 0; i < kLevels; ++i) content = c.open + content + "</Canvas>";
    std::vector<std::string> log;
    const std::vector<PrintedPage> pages = printPages({content}, OutputMode::Rgb24, "", {}, &log);
    if (pages.size() != 1) {
      ADD_FAILURE() << c.what << " is not printed: " << ::testing::PrintToString(log);
      continue;
    }
    const double alpha = c.alpha * std::pow(249.0 / 255, kLevels);
    EXPECT_NEAR(pages[0].at(150, 150, 0), 255 * (1 - alpha), 16) << c.what;
    EXPECT_EQ(pages[0].at(150, 150, 2), 255) << c.what;
    EXPECT_EQ(pages[0].at(250, 250, 0), 255) << c.what;
  }
}

// Grouped shapes nest clipped Canvases deeper than the graphics state saves clip levels: the
// deepest ones keep their clip themselves, so that the page prints with every level's clip, and
// an element after the nest is clipped by none of them.
TEST(Transforms, ClipsNestedDeeperThanTheSavedLevelsStillClip) {
  const struct {
    const char* what;
    std::string inner;
  } cases[] = {
      {"Path", "<Path Data=\"M0,0L400,0 400,400 0,400Z\" Fill=\"#0000FF\"/>"},
      {"Path with its own Clip",
       "<Path Data=\"M0,0L400,0 400,400 0,400Z\" Fill=\"#0000FF\" Clip=\"M0,0L300,0 300,300 0,300Z\"/>"},
      {"Glyphs with a Clip",
       "<Glyphs FontUri=\"/Resources/font.ttf\" FontRenderingEmSize=\"400\" OriginX=\"0\" OriginY=\"350\" "
       "UnicodeString=\"\u2588\" Fill=\"#0000FF\" Clip=\"M0,0L300,0 300,300 0,300Z\"/>"},
  };
  constexpr int kLevels = 70;  // each level cuts one pixel off every side
  for (const auto& c : cases) {
    std::string content = c.inner;
    for (int i = kLevels - 1; i >= 0; --i) {
      const std::string lo = std::to_string(100 + i), hi = std::to_string(250 - i);
      content = "<Canvas Clip=\"M" + lo + "," + lo + "L" + hi + "," + lo + " " + hi + "," + hi + " " + lo + "," + hi +
                "Z\">" + content + "</Canvas>";
    }
    content += redPath("RenderTransform=\"1,0,0,1,150,150\"");
    std::vector<std::string> log;
    const std::vector<PrintedPage> pages = printPages({content}, OutputMode::Rgb24, "", {}, &log, kSans);
    ASSERT_EQ(pages.size(), 1U) << c.what << ": " << ::testing::PrintToString(log);
    // The innermost clip is 169..181: blue inside, white just outside it.
    EXPECT_TRUE(pixelIs(pages[0], 175, 175, 0, 0, 255)) << c.what;
    for (const std::size_t at : {167, 183}) {
      EXPECT_TRUE(pixelIs(pages[0], at, 175, 255, 255, 255)) << c.what << " at " << at;
      EXPECT_TRUE(pixelIs(pages[0], 175, at, 255, 255, 255)) << c.what << " at " << at;
    }
    // The red square after the nest, at 250..350, is clipped by none of its levels.
    EXPECT_TRUE(pixelIs(pages[0], 300, 300, 255, 0, 0)) << c.what;
    EXPECT_TRUE(pixelIs(pages[0], 345, 345, 255, 0, 0)) << c.what;
  }
}

}  // namespace
}  // namespace xpsrender
