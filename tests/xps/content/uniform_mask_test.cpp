// Opacity masks of tiled images of one alpha, which the mask may fill with that alpha once its
// first row and column show it: every page prints as it does with each mask painted whole.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "graphics/brush/opacity_mask.h"
#include "support/image_fixtures.h"
#include "support/package_writer.h"
#include "support/page_printer.h"

namespace xpsrender {
namespace {

using testing::PrintedPage;

constexpr int kMixed = -1;  // an image whose alpha varies

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// An 8 × 8 gray image whose gray varies and whose alpha is `alpha` throughout (kMixed: varies).
Bytes alphaImage(int alpha) {
  Picture picture{8, 8, 2, Bytes(8 * 8 * 2)};
  for (std::size_t i = 0; i < 8 * 8; ++i) {
    picture.samples[2 * i] = static_cast<std::uint8_t>(i * 4);
    picture.samples[2 * i + 1] = static_cast<std::uint8_t>(alpha == kMixed ? 40 + i * 3 : alpha);
  }
  return encodePNG(picture, {.colorType = 4});
}

std::string imageName(int alpha) {
  return "/Resources/a" + (alpha == kMixed ? std::string("mixed") : std::to_string(alpha)) + ".png";
}

struct MaskCase {
  const char* what;
  const char* path;      // the masked Path's data
  const char* viewport;  // of the ImageBrush
  const char* extra;     // further attributes of the ImageBrush
  const char* around;    // the element the Path is drawn in: "%" stands for the Path
};

// The Path filled black through an ImageBrush mask of `alpha`, inside `around`.
std::string maskedPath(const MaskCase& c, int alpha) {
  const bool viewbox = std::string(c.extra).find("Viewbox=") != std::string::npos;
  std::string path = std::string("<Path Data=\"") + c.path + "\" Fill=\"#203040\"><Path.OpacityMask><ImageBrush " +
                     "ImageSource=\"" + imageName(alpha) + "\" " + (viewbox ? "" : "Viewbox=\"0,0,8,8\" ") +
                     "ViewboxUnits=\"Absolute\" Viewport=\"" + c.viewport + "\" ViewportUnits=\"Absolute\" " + c.extra +
                     "/></Path.OpacityMask></Path>";
  std::string around = c.around;
  const std::size_t at = around.find('%');
  return around.substr(0, at) + path + around.substr(at + 1);
}

// Prints each page's content on an A5 page at 96 dpi, where a unit is a device pixel, with the masks' short cuts
// allowed and not.
struct Printed {
  std::vector<PrintedPage> fast, whole;
};

Printed printBoth(const std::vector<std::string>& contents, const std::vector<int>& alphas, OutputMode mode) {
  testing::DocumentBuilder builder;
  std::vector<std::string> names;
  for (const int alpha : alphas) {
    builder.addPart(imageName(alpha).substr(1), text(alphaImage(alpha)));
    names.push_back(imageName(alpha));
  }
  std::vector<std::string> ids;
  ids.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) ids.push_back("R" + std::to_string(i));
  std::vector<std::vector<std::string_view>> relationships;
  relationships.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i)
    relationships.push_back({testing::kRequiredResourceType, names[i], ids[i]});
  for (const std::string& content : contents)
    builder.addPage(1, "<FixedPage Width=\"559\" Height=\"793\">" + content + "</FixedPage>",
                    testing::relationshipsPart(relationships));
  const std::string zip = testing::writeZip(builder.items());
  Printed printed;
  printed.fast = testing::printPackage(zip, contents.size(), mode);
  PDIMaskShortCuts = false;
  printed.whole = testing::printPackage(zip, contents.size(), mode);
  PDIMaskShortCuts = true;
  return printed;
}

// Upright tiles meet on the box's first row and column at pixel centres, where two tiles draw
// (as they do on inner seams), or leave gaps; the image is magnified or reduced; the matrix is
// turned, mirrored or skewed; a clip cuts the box or holds it; the mask lies in a group or inside
// another mask; the brush has an Opacity; the tiles flip.
const MaskCase kCases[] = {
    {"seams on the first row and column", "M 10,10 L 110,10 110,110 10,110 Z", "9.5,9.5,40.37,40.37",
     "TileMode=\"Tile\"", "%"},
    {"seams on the first row and column, further in", "M 10,10 L 110,10 110,110 10,110 Z", "10.5,10.5,40.37,40.37",
     "TileMode=\"Tile\"", "%"},
    {"seams of cropped images on the first row and column", "M 10,10 L 110,10 110,110 10,110 Z", "9.5,9.5,40.37,40.37",
     "TileMode=\"Tile\" Viewbox=\"1,1,6,6\"", "%"},
    {"seams of cropped images further in", "M 10,10 L 110,10 110,110 10,110 Z", "10.5,10.5,40.37,40.37",
     "TileMode=\"Tile\" Viewbox=\"1,1,6,6\"", "%"},
    {"inner seams of cropped images", "M 10,10 L 530,10 530,530 10,530 Z", "12.5,14.5,260,260",
     "TileMode=\"Tile\" Viewbox=\"1,1,6,6\"", "%"},
    {"inner seams on pixel centres", "M 10,10 L 530,10 530,530 10,530 Z", "12.5,14.5,260,260", "TileMode=\"Tile\"",
     "%"},
    {"magnified tiles", "M 7,9 L 121,9 121,117 7,117 Z", "3,5,37.3,29.6", "TileMode=\"Tile\"", "%"},
    {"reduced tiles", "M 7,9 L 121,9 121,117 7,117 Z", "0,0,5.3,3.7", "TileMode=\"Tile\"", "%"},
    {"gaps between tiles", "M 10,10 L 110,10 110,110 10,110 Z", "0,0,41.3,37.7",
     "TileMode=\"Tile\" Viewbox=\"0,0,9,9\"", "%"},
    {"tiles flipped both ways", "M 10,10 L 110,10 110,110 10,110 Z", "4,4,41.3,37.7", "TileMode=\"FlipXY\"", "%"},
    {"a quarter turn", "M 10,10 L 110,10 110,110 10,110 Z", "0,0,41.3,37.7",
     "TileMode=\"Tile\" Transform=\"0,1,-1,0,140,0\"", "%"},
    {"mirrored", "M 10,10 L 110,10 110,110 10,110 Z", "0,0,41.3,37.7",
     "TileMode=\"Tile\" Transform=\"-1,0,0,1,137.5,0\"", "%"},
    {"skewed", "M 10,10 L 110,10 110,110 10,110 Z", "0,0,41.3,37.7", "TileMode=\"Tile\" Transform=\"1,0,0.2,1,0,0\"",
     "%"},
    {"rotated", "M 10,10 L 110,10 110,110 10,110 Z", "0,0,41.3,37.7",
     "TileMode=\"Tile\" Transform=\"0.8,0.6,-0.6,0.8,60,0\"", "%"},
    {"one tile", "M 10,10 L 110,10 110,110 10,110 Z", "20,20,60.3,60.3", "", "%"},
    {"brush opacity", "M 10,10 L 110,10 110,110 10,110 Z", "0,0,41.3,37.7", "TileMode=\"Tile\" Opacity=\"0.5\"", "%"},
    {"a clip that cuts the box", "M 10,10 L 110,10 110,110 10,110 Z", "0,0,41.3,37.7", "TileMode=\"Tile\"",
     "<Canvas Clip=\"M 20.5,30.3 L 90.7,30.3 90.7,100.5 20.5,100.5 Z\">%</Canvas>"},
    {"a rectangle clip that holds the box", "M 10,10 L 110,10 110,110 10,110 Z", "0,0,41.3,37.7", "TileMode=\"Tile\"",
     "<Canvas Clip=\"M 2.3,3.7 L 130.2,3.7 130.2,131.9 2.3,131.9 Z\">%</Canvas>"},
    {"a clip that is not a rectangle", "M 10,10 L 110,10 110,110 10,110 Z", "0,0,41.3,37.7", "TileMode=\"Tile\"",
     "<Canvas Clip=\"M 2,3 L 130,3 130,131 2,131 1,60 Z\">%</Canvas>"},
    {"a translucent group", "M 10,10 L 110,10 110,110 10,110 Z", "0,0,41.3,37.7", "TileMode=\"Tile\"",
     "<Canvas Opacity=\"0.6\"><Path Data=\"M 0,50 L 140,50 140,70 0,70 Z\" Fill=\"#C04000\"/>%</Canvas>"},
    {"inside another mask", "M 10,10 L 110,10 110,110 10,110 Z", "0,0,41.3,37.7", "TileMode=\"Tile\"",
     "<Canvas><Canvas.OpacityMask><LinearGradientBrush StartPoint=\"0,0\" EndPoint=\"140,0\" "
     "MappingMode=\"Absolute\"><LinearGradientBrush.GradientStops><GradientStop Color=\"#FF000000\" Offset=\"0\"/>"
     "<GradientStop Color=\"#30000000\" Offset=\"1\"/></LinearGradientBrush.GradientStops></LinearGradientBrush>"
     "</Canvas.OpacityMask>%</Canvas>"},
    {"over a drawing", "M 10,10 L 110,10 110,110 10,110 Z", "0,0,41.3,37.7", "TileMode=\"Tile\"",
     "<Path Data=\"M 30,0 L 60,0 60,140 30,140 Z\" Fill=\"#80FF0000\"/>%"},
};

const OutputMode kModes[] = {OutputMode::Rgb32, OutputMode::Rgb24, OutputMode::RgbPlanar, OutputMode::Bgr24,
                             OutputMode::Cmyk8, OutputMode::Cmyk4, OutputMode::Cmyk2,     OutputMode::Cmyk1,
                             OutputMode::Cmy8,  OutputMode::Cmy4,  OutputMode::Cmy2,      OutputMode::Cmy1,
                             OutputMode::Gray8, OutputMode::Gray4, OutputMode::Gray2,     OutputMode::Gray1};

void expectAlike(const Printed& printed, std::size_t count, const std::string& where) {
  ASSERT_EQ(printed.fast.size(), count) << where;
  ASSERT_EQ(printed.whole.size(), count) << where;
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_TRUE(printed.fast[i].printed()) << where << ", page " << i;
    EXPECT_TRUE(printed.fast[i].samples == printed.whole[i].samples) << where << ", page " << i;
  }
}

TEST(UniformMask, EveryCaseInEveryModePrintsAsTheWholeMaskPainted) {
  const std::vector<int> alphas = {1, 136, 221, 254, kMixed};
  std::vector<std::string> contents;
  for (const MaskCase& c : kCases)
    for (const int alpha : alphas) contents.push_back(maskedPath(c, alpha));
  // A Canvas's mask, and two masks one after the other through the same image.
  const MaskCase& plain = kCases[6];
  contents.push_back("<Canvas><Canvas.OpacityMask><ImageBrush ImageSource=\"" + imageName(187) +
                     "\" Viewbox=\"0,0,8,8\" ViewboxUnits=\"Absolute\" Viewport=\"1,2,19,23\" "
                     "ViewportUnits=\"Absolute\" TileMode=\"Tile\"/></Canvas.OpacityMask><Path Data=\"" +
                     std::string(plain.path) + "\" Fill=\"#000000\"/></Canvas>");
  contents.push_back(maskedPath(plain, 187) + maskedPath(kCases[0], 187));
  std::vector<int> images = alphas;
  images.push_back(187);
  for (const OutputMode mode : kModes) {
    const Printed printed = printBoth(contents, images, mode);
    expectAlike(printed, contents.size(), "mode " + std::to_string(static_cast<int>(mode)));
    if (mode == OutputMode::Gray8) {
      // The masks show, in ink: less where the mask is thinner, next to none for an alpha of 1.
      const PrintedPage& thin = printed.fast[6 * alphas.size() + 1];   // magnified tiles, alpha 136
      const PrintedPage& thick = printed.fast[6 * alphas.size() + 3];  // alpha 254
      EXPECT_GT(thick.at(60, 60), thin.at(60, 60) + 50);
      EXPECT_GT(thin.at(60, 60), 50);
      EXPECT_LT(printed.fast[6 * alphas.size()].at(60, 60), 3);
    }
  }
}

// Every alpha between clear and opaque, with seams where two tiles draw on the first row and
// column and single layers inside, and with single layers everywhere: two layers of an alpha
// never pass for one, nor one for two.
TEST(UniformMask, EveryAlphaOverSeamsPrintsAsTheWholeMaskPainted) {
  std::vector<std::string> contents;
  std::vector<int> alphas;
  for (int alpha = 1; alpha < 255; ++alpha) {
    alphas.push_back(alpha);
    for (const std::size_t c : {0, 1, 2, 3, 6}) contents.push_back(maskedPath(kCases[c], alpha));
  }
  expectAlike(printBoth(contents, alphas, OutputMode::Gray8), contents.size(), "gray8");
}

}  // namespace
}  // namespace xpsrender
