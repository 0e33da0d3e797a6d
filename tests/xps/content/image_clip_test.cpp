// An image brush fills its path's geometry as a solid brush fills it: the same pixels, where the
// geometry's edges fall between pixel edges and pixel centres, next to the edges of the tiles that
// the image is drawn in.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/image_fixtures.h"
#include "support/page_printer.h"

namespace xpsrender {
namespace {

using testing::PrintedPage;

std::string asText(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", v);
  return text;
}

// Strips two pixels across whose first edge lies 0.4 pixel past a pixel edge, in three sets so
// that one begins on every row of the page (or on every column): some begin in a tile's last row
// or column.
std::vector<std::string> strips(bool across) {
  const auto quad = [](double x0, double y0, double x1, double y1, double lean) {
    return "M " + number(x0) + "," + number(y0) + " L " + number(x1) + "," + number(y0) + " " + number(x1 + lean) +
           "," + number(y1) + " " + number(x0) + "," + number(y1) + " Z";
  };
  std::vector<std::string> shapes;
  for (int set = 0; set < 3; ++set) {
    for (int i = 0; across && 6.3 + set + 3 * i < 794; ++i) {
      const double x = 20.4 + 180 * set + 0.13 * (i % 9), y = 4.4 + set + 3 * i;
      shapes.push_back(quad(x, y, x + 150.2, y + 1.9, 6));
    }
    for (int j = 0; !across && 6.3 + set + 3 * j < 559; ++j) {
      const double x = 4.4 + set + 3 * j, y = 10.3 + 260 * set + 0.11 * (j % 9);
      shapes.push_back(quad(x, y, x + 1.9, y + 240.2, 0));
    }
  }
  return shapes;
}

// Inside a Canvas of `canvas` attributes, where given; with `clip`, each path has that Clip.
PrintedPage printStrips(bool across, const std::string& fill, const std::string& image = "",
                        const std::string& canvas = "", const std::string& clip = "") {
  std::string page = "<FixedPage Width=\"559\" Height=\"794\">";
  if (!canvas.empty()) page += "<Canvas " + canvas + ">";
  for (const std::string& shape : strips(across)) {
    page.append("<Path Data=\"").append(shape).append("\"");
    if (!clip.empty()) page.append(" Clip=\"").append(clip).append("\"");
    page.append(fill).append("</Path>");
  }
  if (!canvas.empty()) page += "</Canvas>";
  page += "</FixedPage>";
  testing::DocumentBuilder builder;
  if (!image.empty()) builder.addPart("Resources/i.png", image);
  builder.addPage(
      1, page,
      image.empty() ? "" : testing::relationshipsPart({{testing::kRequiredResourceType, "/Resources/i.png", "R0"}}));
  const std::vector<PrintedPage> pages = testing::printPackage(testing::writeZip(builder.items()), 1);
  return pages.size() == 1 ? pages[0] : PrintedPage{};
}

bool painted(const PrintedPage& page, std::size_t x, std::size_t y) {
  return page.at(x, y, 0) != 255 || page.at(x, y, 1) != 255 || page.at(x, y, 2) != 255;
}

TEST(ImageBrush, PaintsThePixelsOfItsGeometryAtEveryTileEdge) {
  struct Case {
    const char* name;
    std::uint32_t size;  // source pixels a side, drawn over 559 x 794 device pixels
    int colorType;
  };
  // Shrunk images are sampled at the device's resolution; enlarged ones keep their own pixels.
  const Case cases[] = {
      {"shrunk", 1200, 2}, {"enlarged", 100, 2}, {"shrunk, alpha", 1200, 6}, {"enlarged, alpha", 100, 6}};
  for (const bool across : {true, false}) {
    SCOPED_TRACE(across ? "strips across" : "strips down");
    const PrintedPage solid = printStrips(across, " Fill=\"#FF2040C0\">");
    ASSERT_TRUE(solid.printed());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const int channels = c.colorType == 6 ? 4 : 3;
      Picture picture{c.size, c.size, channels, Bytes(std::size_t{c.size} * c.size * channels, 0)};
      for (std::size_t i = 0; i < picture.samples.size(); i += channels) {
        picture.samples[i] = 0x20, picture.samples[i + 1] = 0x40, picture.samples[i + 2] = 0xC0;
        if (channels == 4) picture.samples[i + 3] = 255;
      }
      const std::string side = std::to_string(c.size);
      std::string brush = "><Path.Fill><ImageBrush ImageSource=\"/Resources/i.png\" Viewbox=\"0,0,";
      brush.append(side).append(",").append(side);
      brush += "\" Viewport=\"0,0,559,794\" ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\"/></Path.Fill>";
      const PrintedPage drawn = printStrips(across, brush, asText(encodePNG(picture, {.colorType = c.colorType})));
      ASSERT_TRUE(drawn.printed());
      ASSERT_EQ(drawn.width, solid.width);
      ASSERT_EQ(drawn.height, solid.height);
      std::size_t wrong = 0, count = 0;
      for (std::size_t y = 0; y < solid.height; ++y)
        for (std::size_t x = 0; x < solid.width; ++x) {
          count += painted(solid, x, y);
          if (painted(solid, x, y) != painted(drawn, x, y) && wrong++ < 5)
            ADD_FAILURE() << "pixel " << x << "," << y << (painted(solid, x, y) ? " left out" : " painted");
        }
      EXPECT_EQ(wrong, 0u);
      EXPECT_GT(count, 150'000u);
    }
  }
}

// A clip that holds all the page, on a turned canvas (as converters write) or on its path, leaves
// the pixels of a tiled image brush's slanted edges as they are without it.
TEST(ImageBrush, AClipHoldingThePageLeavesItsEdgesAlone) {
  Picture picture{30, 20, 3, Bytes(30 * 20 * 3, 0)};
  for (std::size_t i = 0; i < picture.samples.size(); ++i) picture.samples[i] = static_cast<std::uint8_t>(i * 7);
  const std::string all = "M -50000,-50000 L 50000,-50000 L 50000,50000 L -50000,50000 Z";
  const std::string turn = "RenderTransform=\"0.25,0.433015,-0.433015,0.25,250,0\"";
  const auto print = [&](const std::string& canvas, const std::string& path) {
    testing::DocumentBuilder builder;
    builder.addPart("Resources/i.png", asText(encodePNG(picture, {.colorType = 2})));
    builder.addPage(1,
                    "<FixedPage Width=\"559\" Height=\"794\"><Canvas " + canvas +
                        "><Path Data=\"M -10,-10 H 410 V 410 H -10 z M 10,10 V 390 H 390 V 10 z\" "
                        "RenderTransform=\"1,0,0,1,50,50\"" +
                        path +
                        "><Path.Fill><ImageBrush TileMode=\"FlipXY\" ViewboxUnits=\"Absolute\" "
                        "ViewportUnits=\"Absolute\" Viewbox=\"0,0,30,20\" Viewport=\"0,0,300,199\" "
                        "ImageSource=\"/Resources/i.png\"/></Path.Fill></Path></Canvas></FixedPage>",
                    testing::relationshipsPart({{testing::kRequiredResourceType, "/Resources/i.png", "R0"}}));
    const std::vector<PrintedPage> pages =
        testing::printPackage(testing::writeZip(builder.items()), 1, OutputMode::Rgb24, nullptr, 100);
    return pages.size() == 1 ? pages[0] : PrintedPage{};
  };
  const PrintedPage alone = print(turn, "");
  ASSERT_TRUE(alone.printed());
  const struct {
    const char* name;
    std::string canvas, path;
  } cases[] = {{"on the canvas", turn + " Clip=\"" + all + "\"", ""}, {"on the path", turn, " Clip=\"" + all + "\""}};
  for (const auto& c : cases) {
    const PrintedPage drawn = print(c.canvas, c.path);
    ASSERT_EQ(drawn.samples.size(), alone.samples.size()) << c.name;
    std::size_t wrong = 0;
    for (std::size_t y = 0; y < alone.height; ++y)
      for (std::size_t x = 0; x < alone.width; ++x)
        if (painted(alone, x, y) != painted(drawn, x, y) && wrong++ < 5)
          ADD_FAILURE() << c.name << ": pixel " << x << "," << y << (painted(alone, x, y) ? " left out" : " painted");
    EXPECT_EQ(wrong, 0u) << c.name;
  }
}

// A magnified image that its path cuts through the middle of source pixels prints each pixel in
// the colour that the same source pixel prints in where the image is whole, in the modes that
// convert its colours too: the cut first and last columns and rows lie in tiles of their own.
TEST(ImageBrush, ACutImagePrintsItsPixelsInTheColoursOfTheWholeImage) {
  Picture picture{6, 4, 3, Bytes(6 * 4 * 3, 0)};
  for (std::size_t i = 0; i < picture.samples.size(); ++i) picture.samples[i] = static_cast<std::uint8_t>(37 + i * 29);
  const std::string brush =
      "<Path.Fill><ImageBrush ImageSource=\"/Resources/i.png\" Viewbox=\"0,0,6,4\" ViewboxUnits=\"Absolute\" "
      "Viewport=\"0,0,60,40\" ViewportUnits=\"Absolute\"/></Path.Fill>";
  // Ten pixels a source pixel at 96 dpi: the whole image at (20, 20), the cut one at (120, 20),
  // its path 3 pixels into its first column and row and 4 short of its last.
  const std::string page =
      "<FixedPage Width=\"559\" Height=\"794\"><Path Data=\"M 0,0 H 60 V 40 H 0 Z\" "
      "RenderTransform=\"1,0,0,1,20,20\">" +
      brush + "</Path><Path Data=\"M 3,3 H 56 V 36 H 3 Z\" RenderTransform=\"1,0,0,1,120,20\">" + brush +
      "</Path></FixedPage>";
  for (const OutputMode mode : {OutputMode::Rgb24, OutputMode::Cmyk8, OutputMode::Gray8}) {
    SCOPED_TRACE(static_cast<int>(mode));
    testing::DocumentBuilder builder;
    builder.addPart("Resources/i.png", asText(encodePNG(picture, {.colorType = 2})));
    builder.addPage(1, page, testing::relationshipsPart({{testing::kRequiredResourceType, "/Resources/i.png", "R0"}}));
    const std::vector<PrintedPage> pages = testing::printPackage(testing::writeZip(builder.items()), 1, mode);
    ASSERT_EQ(pages.size(), 1u);
    const PrintedPage& printed = pages[0];
    std::size_t wrong = 0;
    for (std::size_t y = 23; y < 56; ++y)
      for (std::size_t x = 123; x < 176; ++x)
        for (std::size_t c = 0; c < printed.depth; ++c)
          if (printed.at(x, y, c) != printed.at(x - 100, y, c) && wrong++ < 5)
            ADD_FAILURE() << "pixel " << x << "," << y << " sample " << c << ": " << printed.at(x, y, c)
                          << " where the whole image has " << printed.at(x - 100, y, c);
    EXPECT_EQ(wrong, 0u);
  }
}

// A line drawn as a stretched image, or a small logo, narrower or shorter than a pixel keeps the
// pixel it lies on, as a solid rectangle that thin does, wherever it is turned.
TEST(ImageBrush, ImagesThinnerThanAPixelPaintThePixelTheyLieOn) {
  struct Case {
    const char* name;
    std::uint32_t width, height;  // source pixels
    double x0, y0, x1, y1;        // the path and viewport, in device pixels
    const char* transform;
    int firstColumn, lastColumn, firstRow, lastRow;
  };
  const Case cases[] = {
      {"line down", 1, 40, 20.1, 10, 20.4, 50, nullptr, 20, 20, 10, 49},
      {"line down, past a centre", 1, 40, 20.6, 10, 20.9, 50, nullptr, 20, 20, 10, 49},
      {"line down, into the next pixel", 1, 40, 20.7, 10, 21.2, 50, nullptr, 21, 21, 10, 49},
      {"line across", 40, 1, 10, 30.15, 50, 30.35, nullptr, 10, 49, 30, 30},
      {"line across, a quarter turn", 1, 40, 30.15, 10, 30.35, 50, "0,1,-1,0,80,0", 30, 69, 30, 30},
      {"line down, mirrored", 1, 40, 20.1, 10, 20.4, 50, "-1,0,0,1,100,0", 79, 79, 10, 49},
      {"logo", 16, 16, 40.1, 40.55, 40.4, 40.9, nullptr, 40, 40, 40, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture picture{c.width, c.height, 3, Bytes(std::size_t{c.width} * c.height * 3, 0)};
    for (std::size_t i = 0; i < picture.samples.size(); i += 3) picture.samples[i + 2] = 0xC0;
    const std::string box = number(c.x0) + "," + number(c.y0) + "," + number(c.x1 - c.x0) + "," + number(c.y1 - c.y0);
    std::string page = "<FixedPage Width=\"559\" Height=\"794\"><Path Data=\"M " + number(c.x0) + "," + number(c.y0) +
                       " L " + number(c.x1) + "," + number(c.y0) + " " + number(c.x1) + "," + number(c.y1) + " " +
                       number(c.x0) + "," + number(c.y1) + " Z\"";
    if (c.transform != nullptr) page.append(" RenderTransform=\"").append(c.transform).append("\"");
    page += "><Path.Fill><ImageBrush ImageSource=\"/Resources/i.png\" Viewbox=\"0,0," + std::to_string(c.width) + "," +
            std::to_string(c.height) + "\" Viewport=\"" + box +
            "\" ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\"/></Path.Fill></Path></FixedPage>";
    testing::DocumentBuilder builder;
    builder.addPart("Resources/i.png", asText(encodePNG(picture, {.colorType = 2})));
    builder.addPage(1, page, testing::relationshipsPart({{testing::kRequiredResourceType, "/Resources/i.png", "R0"}}));
    const std::vector<PrintedPage> pages = testing::printPackage(testing::writeZip(builder.items()), 1);
    ASSERT_EQ(pages.size(), 1u);
    std::size_t wrong = 0;
    for (std::size_t y = 0; y < 100; ++y)
      for (std::size_t x = 0; x < 100; ++x) {
        const bool inside = static_cast<int>(x) >= c.firstColumn && static_cast<int>(x) <= c.lastColumn &&
                            static_cast<int>(y) >= c.firstRow && static_cast<int>(y) <= c.lastRow;
        if (painted(pages[0], x, y) != inside && wrong++ < 5)
          ADD_FAILURE() << "pixel " << x << "," << y << (inside ? " left out" : " painted");
        if (inside) {
          EXPECT_EQ(pages[0].at(x, y, 2), 0xC0) << x << "," << y;
        }
      }
    EXPECT_EQ(wrong, 0u);
  }
}

// Pattern fills of office documents: a tiny image tiled in a few device pixels, whose tile edges,
// and a stretched picture's edges, fall on pixel centres at some resolutions. Every pixel of the
// path is painted once, as a solid fill paints it: no row or column of centres on an edge is left
// between two tiles or beside the picture, neither where tiles are drawn one by one nor where a
// pattern cell repeats them from an origin half a pixel left of or above the page's.
TEST(ImageBrush, TileEdgesOnPixelCentresLeaveNoSeam) {
  struct Case {
    const char* name;
    const char* tileMode;
    const char* viewport;   // in device pixels
    const char* transform;  // the brush's, or none
    double x0, y0, side;    // the path, in device pixels
  };
  const Case cases[] = {
      {"tiles of 12.5", "Tile", "0,0,12.5,12.5", nullptr, 0, 0, 125},
      {"tiles of 2.5, flipped across", "FlipX", "0,0,2.5,2.5", nullptr, 5, 5, 100},
      {"tiles of 12.5, flipped down", "FlipY", "0,0,12.5,12.5", nullptr, 12.5, 12.5, 100},
      {"tiles of 7.5, flipped both ways", "FlipXY", "0,0,7.5,7.5", nullptr, 0.5, 0.5, 120},
      {"tiles from half a pixel above and left", "Tile", "-0.5,-0.5,12,12", nullptr, 0, 0, 125},
      {"tiles of 12.5 turned a quarter", "Tile", "0,0,12.5,12.5", "0,1,-1,0,0,0", 0, 0, 125},
      {"tiles of 12.5 turned a quarter, flipped", "FlipXY", "0,0,12.5,12.5", "0,1,-1,0,0,0", 0, 0, 125},
      {"a picture from 10.5 to 90.5", "None", "10.5,10.5,80,80", nullptr, 10.5, 10.5, 80},
  };
  Picture picture{8, 8, 3, Bytes(8 * 8 * 3, 0)};
  for (std::size_t i = 0; i < picture.samples.size(); i += 3) picture.samples[i + 2] = 0xC0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "<Path Data=\"M " + number(c.x0) + "," + number(c.y0) + " l " + number(c.side) + ",0 0," +
                             number(c.side) + " " + number(-c.side) + ",0 Z\"";
    std::string brush = path + "><Path.Fill><ImageBrush ImageSource=\"/Resources/i.png\" Viewbox=\"0,0,8,8\" " +
                        "Viewport=\"" + c.viewport + "\" TileMode=\"" + c.tileMode + "\"";
    if (c.transform != nullptr) brush.append(" Transform=\"").append(c.transform).append("\"");
    brush += " ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>";
    testing::DocumentBuilder builder;
    builder.addPart("Resources/i.png", asText(encodePNG(picture, {.colorType = 2})));
    const std::string required =
        testing::relationshipsPart({{testing::kRequiredResourceType, "/Resources/i.png", "R0"}});
    // The page is the A5 media itself, so that its units are device pixels exactly.
    const std::string page = "<FixedPage Width=\"559.37\" Height=\"793.7\">";
    builder.addPage(1, page + path + " Fill=\"#FF0000C0\"/></FixedPage>");
    builder.addPage(1, page + brush + "</FixedPage>", required);
    const std::vector<PrintedPage> pages = testing::printPackage(testing::writeZip(builder.items()), 2);
    ASSERT_EQ(pages.size(), 2u);
    std::size_t wrong = 0, count = 0;
    for (std::size_t y = 0; y < 150; ++y)
      for (std::size_t x = 0; x < 150; ++x) {
        count += painted(pages[0], x, y);
        if (painted(pages[0], x, y) != painted(pages[1], x, y) && wrong++ < 5)
          ADD_FAILURE() << "pixel " << x << "," << y << (painted(pages[0], x, y) ? " left out" : " painted");
      }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(count, 6'000u);
  }
}

// A path that holds just the page's last pixel row or column, its geometry starting on that row's
// top edge or that column's left edge, paints it with an image or a gradient as with a solid colour.
TEST(ImageBrush, PathsHoldingOnlyThePagesLastRowOrColumnPaintIt) {
  struct Case {
    const char* name;
    const char* data;
    std::size_t x0, y0, x1, y1;  // the pixels it holds, inclusive
  };
  // The page is the A5 media itself: 559 by 793 device pixels.
  const Case cases[] = {
      {"the last row", "M 10,792 L 200,792 200,900 10,900 Z", 10, 792, 199, 792},
      {"the last column", "M 558,10 L 700,10 700,200 558,200 Z", 558, 10, 558, 199},
      {"the last row, as a clip", "M 10,700 L 200,700 200,900 10,900 Z\" Clip=\"M 0,792 L 559,792 559,800 0,800 Z", 10,
       792, 199, 792},
  };
  Picture picture{40, 40, 3, Bytes(40 * 40 * 3, 0)};
  for (std::size_t i = 0; i < picture.samples.size(); i += 3) picture.samples[i + 2] = 0xC0;
  const std::string fills[] = {
      " Fill=\"#FF0000C0\"/>",
      "><Path.Fill><ImageBrush ImageSource=\"/Resources/i.png\" Viewbox=\"0,0,40,40\" Viewport=\"0,0,600,900\" "
      "ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>",
      "><Path.Fill><LinearGradientBrush MappingMode=\"Absolute\" StartPoint=\"0,0\" EndPoint=\"600,0\">"
      "<LinearGradientBrush.GradientStops><GradientStop Color=\"#FF0000C0\" Offset=\"0\"/>"
      "<GradientStop Color=\"#FF0000A0\" Offset=\"1\"/></LinearGradientBrush.GradientStops>"
      "</LinearGradientBrush></Path.Fill></Path>"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::DocumentBuilder builder;
    builder.addPart("Resources/i.png", asText(encodePNG(picture, {.colorType = 2})));
    const std::string required =
        testing::relationshipsPart({{testing::kRequiredResourceType, "/Resources/i.png", "R0"}});
    for (const std::string& fill : fills)
      builder.addPage(1,
                      "<FixedPage Width=\"559.37\" Height=\"793.7\"><Path Data=\"" + std::string(c.data) + "\"" + fill +
                          "</FixedPage>",
                      required);
    const std::vector<PrintedPage> pages = testing::printPackage(testing::writeZip(builder.items()), 3);
    ASSERT_EQ(pages.size(), 3u);
    for (std::size_t k = 0; k < pages.size(); ++k) {
      ASSERT_EQ(pages[k].width, 559u);
      ASSERT_EQ(pages[k].height, 793u);
      std::size_t held = 0, elsewhere = 0;
      for (std::size_t y = 0; y < pages[k].height; ++y)
        for (std::size_t x = 0; x < pages[k].width; ++x) {
          const bool inside = x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1;
          (inside ? held : elsewhere) += painted(pages[k], x, y);
        }
      EXPECT_EQ(held, (c.x1 - c.x0 + 1) * (c.y1 - c.y0 + 1)) << "fill " << k;
      EXPECT_EQ(elsewhere, 0u) << "fill " << k;
    }
  }
}

}  // namespace
}  // namespace xpsrender
