// Drawing that cannot show leaves the page as it was in every mode: a hyperlink's clear hit area
// over text and pictures, a Path, Canvas or brush at Opacity 0, a clear fill under a stroke, a
// mask of alpha 0. The modes that convert or screen pixels by the class of what was drawn there
// see no class of it either.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/image_fixtures.h"
#include "support/package_writer.h"
#include "support/page_printer.h"

namespace xpsrender {
namespace {

using testing::PrintedPage;

// A picture and a rectangle, and `over` drawn last across both.
std::string page(const std::string& over) {
  return "<FixedPage Width=\"559\" Height=\"793\"><Path Data=\"M 10,10 L 90,10 90,90 10,90 Z\"><Path.Fill>"
         "<ImageBrush ImageSource=\"/Resources/i.png\" Viewbox=\"0,0,16,16\" ViewboxUnits=\"Absolute\" "
         "Viewport=\"10,10,80,80\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>"
         "<Path Data=\"M 100,10 L 180,10 180,90 100,90 Z\" Fill=\"#3080C0\"/>" +
         over + "</FixedPage>";
}

TEST(InvisibleDrawing, PrintsNothingOfItselfInAnyMode) {
  const std::string across = "Data=\"M 0,0 L 200,0 200,100 0,100 Z\"";
  const std::vector<std::string> overs = {
      "",
      "<Path " + across + " Fill=\"#00000000\"/>",
      "<Path " + across + " Fill=\"#C02020\" Opacity=\"0\"/>",
      "<Path " + across +
          " Fill=\"#00FFFFFF\" Stroke=\"#FF000000\" StrokeThickness=\"1\" Opacity=\"1\"/>"
          "<Path Data=\"M 0,0.5 L 200,0.5\" Stroke=\"#FF000000\" StrokeThickness=\"1\"/>",
      "<Canvas Opacity=\"0\"><Path " + across + " Fill=\"#C02020\"/><Path " + across + " Fill=\"#8020C020\"/></Canvas>",
      "<Canvas Opacity=\"0.5\"><Canvas Opacity=\"0\"><Path " + across + " Fill=\"#C02020\"/></Canvas></Canvas>",
      "<Path " + across +
          " Fill=\"#C02020\"><Path.OpacityMask><SolidColorBrush Color=\"#00000000\"/></Path.OpacityMask></Path>",
      "<Path " + across +
          "><Path.Fill><VisualBrush Opacity=\"0\" Viewbox=\"0,0,10,10\" ViewboxUnits=\"Absolute\" "
          "Viewport=\"0,0,10,10\" ViewportUnits=\"Absolute\" TileMode=\"Tile\"><VisualBrush.Visual><Path "
          "Data=\"M 0,0 L 10,0 10,10 0,10 Z\" Fill=\"#C02020\"/></VisualBrush.Visual></VisualBrush></Path.Fill></Path>",
  };
  // The page with the stroke alone, as the clear fill under it should leave it.
  const std::string stroked =
      "<Path Data=\"M 0,0 L 200,0 200,100 0,100 Z\" Stroke=\"#FF000000\" "
      "StrokeThickness=\"1\"/><Path Data=\"M 0,0.5 L 200,0.5\" Stroke=\"#FF000000\" "
      "StrokeThickness=\"1\"/>";
  testing::DocumentBuilder builder;
  const Picture picture = codedPicture(16, 16, 3);
  const Bytes png = encodePNG(picture, {.colorType = 2});
  builder.addPart("Resources/i.png", std::string(png.begin(), png.end()));
  const std::string relationships =
      testing::relationshipsPart({{testing::kRequiredResourceType, "/Resources/i.png", "R0"}});
  for (const std::string& over : overs) builder.addPage(1, page(over), relationships);
  builder.addPage(1, page(stroked), relationships);
  const std::string zip = testing::writeZip(builder.items());
  for (const OutputMode mode : {OutputMode::Rgb32, OutputMode::Cmyk8, OutputMode::Cmyk1, OutputMode::Cmy2,
                                OutputMode::Gray8, OutputMode::Gray4}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const std::vector<PrintedPage> pages = testing::printPackage(zip, overs.size() + 1, mode);
    ASSERT_EQ(pages.size(), overs.size() + 1);
    for (std::size_t i = 0; i < overs.size(); ++i) {
      ASSERT_TRUE(pages[i].printed()) << i;
      const PrintedPage& expected = i == 3 ? pages[overs.size()] : pages[0];
      EXPECT_TRUE(pages[i].samples == expected.samples) << "page " << i << ": " << overs[i];
    }
  }
}

}  // namespace
}  // namespace xpsrender
