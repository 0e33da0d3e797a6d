#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/package_writer.h"
#include "support/page_printer.h"

namespace xpsrender {
namespace {

using testing::DocumentBuilder;
using testing::kOpaquePage;
using testing::PrintedPage;
using testing::printMarkup;
using testing::printPackage;
using testing::writeZip;

// Every page starts as paper: no ink, or full light, also on a page marked Opaque, which is drawn
// in device colours. Only an ordinary page blends partial opacity over the paper.
TEST(PageStart, PagesStartWhiteAndOrdinaryPagesBlend) {
  const std::string solid = "<Path Data=\"M 70,10 L 120,10 120,60 70,60 Z\" Fill=\"#FF0000FF\"/>";
  const std::string half = "<Path Data=\"M 10,10 L 60,10 60,60 10,60 Z\" Fill=\"#80FF0000\"/>";
  for (const bool opaque : {false, true}) {
    SCOPED_TRACE(opaque ? "opaque" : "ordinary");
    const std::string content = opaque ? solid : half + solid;
    const PrintedPage rgb = printMarkup(content, OutputMode::Rgb24, opaque ? kOpaquePage : "");
    const PrintedPage cmyk = printMarkup(content, OutputMode::Cmyk8, opaque ? kOpaquePage : "");
    ASSERT_TRUE(rgb.printed());
    ASSERT_TRUE(cmyk.printed());
    for (const auto& [x, y] : {std::pair{5, 5}, std::pair{200, 200}, std::pair{35, opaque ? 35 : 80}}) {
      for (std::size_t ch = 0; ch < 3; ++ch) EXPECT_EQ(rgb.at(x, y, ch), 255) << x << "," << y;
      for (std::size_t ch = 0; ch < 4; ++ch) EXPECT_EQ(cmyk.at(x, y, ch), 0) << x << "," << y;
    }
    EXPECT_EQ(rgb.at(95, 35, 0), 0);
    EXPECT_EQ(rgb.at(95, 35, 2), 255);
    EXPECT_GT(cmyk.at(95, 35, 0), 128);  // cyan
    EXPECT_EQ(cmyk.at(95, 35, 2), 0);    // no yellow in blue
    if (opaque) continue;
    EXPECT_EQ(rgb.at(35, 35, 0), 255);
    EXPECT_NEAR(rgb.at(35, 35, 1), 128, 1);
    EXPECT_NEAR(rgb.at(35, 35, 2), 128, 1);
    EXPECT_EQ(cmyk.at(35, 35, 0), 0);  // half red has no cyan
    EXPECT_GT(cmyk.at(35, 35, 1), 40);
    EXPECT_LT(cmyk.at(35, 35, 1), 215);
  }
}

// A page placed on media of another shape leaves paper beside it. What the page draws beyond its
// bleed box (the page itself, unless it names a larger one) stays off that paper, whichever way
// the page is turned; a page that fills the raster keeps everything up to the raster's edges. The
// media is A5 at 96 dpi, 559 by 793 pixels, and the page is fitted to it and centred.
TEST(PageStart, ContentBeyondTheBleedBoxIsTrimmed) {
  struct Case {
    const char* name;
    const char* page;  // the FixedPage's size and boxes
    std::vector<std::pair<int, int>> inked, blank;
  };
  const Case cases[] = {
      // 300 wide: about 129.5 pixels of paper on either side.
      {"narrow",
       "Width=\"300\" Height=\"793\"",
       {{131, 400}, {428, 400}, {280, 2}, {280, 790}},
       {{127, 400}, {60, 400}, {432, 400}, {500, 790}}},
      {"narrow, larger bleed box",
       "Width=\"300\" Height=\"793\" BleedBox=\"-20,-20,340,833\"",
       {{111, 400}, {448, 400}},
       {{107, 400}, {452, 400}, {60, 400}}},
      // Landscape, turned onto the portrait media: the same paper beside it.
      {"turned", "Width=\"793\" Height=\"300\"", {{131, 400}, {428, 400}}, {{127, 400}, {432, 400}}},
      // 400 high, fitted by its width: about 23.6 rows of paper above and below.
      {"short", "Width=\"300\" Height=\"400\"", {{280, 26}, {280, 767}, {2, 400}}, {{280, 21}, {280, 772}}},
      {"the media's own size", "Width=\"559\" Height=\"793\"", {{0, 0}, {558, 792}, {280, 400}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocumentBuilder builder;
    builder.addPage(1, std::string("<FixedPage ") + c.page +
                           "><Path Data=\"M -100,-100 H 900 V 900 H -100 Z\" Fill=\"#FF000000\"/></FixedPage>");
    const std::vector<PrintedPage> pages = printPackage(writeZip(builder.items()), 1);
    ASSERT_EQ(pages.size(), 1u);
    const PrintedPage& page = pages.front();
    ASSERT_EQ(page.width, 559u);
    ASSERT_EQ(page.height, 793u);
    for (const auto& [x, y] : c.inked) EXPECT_EQ(page.at(x, y), 0) << x << "," << y;
    for (const auto& [x, y] : c.blank) EXPECT_EQ(page.at(x, y), 255) << x << "," << y;
  }
}

}  // namespace
}  // namespace xpsrender
