#include <gtest/gtest.h>

#include <string>

#include "support/page_printer.h"

namespace xpsrender {
namespace {

using testing::kOpaquePage;
using testing::PrintedPage;
using testing::printMarkup;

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

}  // namespace
}  // namespace xpsrender
