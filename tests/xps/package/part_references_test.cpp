#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/image_fixtures.h"
#include "support/package_writer.h"
#include "support/page_printer.h"
#include "support/temporary_folder.h"

namespace xpsrender::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// A page's name in its folder, and the parts that it uses, each named from the root.
struct Resources {
  std::string page;
  std::string font;
  std::string image;
  std::string profile;
  std::string dictionary;
};

// What the page's relationships part declares; `FontFace` declares all, the font with the fragment
// of its face as some writers add it.
enum class Declared { AllResources, FontFace, FontOnly, NoPart };

// A page that draws with a font, an image, a profile and a remote dictionary. The ZIP items are
// named by `items`; the document, the page, its relationships and the content types refer to them by
// `references`, but the page names its font by `pageFont` when one is given.
std::string pageJob(const Resources& items, const Resources& references, const std::string& pageFont = "",
                    Declared declared = Declared::AllResources) {
  DocumentBuilder builder;
  const Bytes png = encodePNG(codedPicture(16, 16, 3));
  builder.addPart(items.font.substr(1), TemporaryFolder::contents("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
  builder.addPart(items.image.substr(1), std::string(png.begin(), png.end()));
  builder.addPart(items.profile.substr(1),
                  TemporaryFolder::contents(XPSRENDER_SOURCE_DIR "/data/color/swop_input.icc"));
  builder.addPart(items.dictionary.substr(1),
                  "<ResourceDictionary xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
                  "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\">"
                  "<SolidColorBrush x:Key=\"Sea\" Color=\"#2A7AB0\"/></ResourceDictionary>");
  builder.addContentTypeOverride(references.font, "application/vnd.ms-opentype");
  builder.addContentTypeOverride(references.profile, "application/vnd.ms-color.iccprofile");
  builder.addContentTypeOverride(references.dictionary, "application/vnd.ms-package.xps-resourcedictionary+xml");
  builder.addPage(1,
                  "<FixedPage Width=\"559\" Height=\"793\" "
                  "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\">"
                  "<FixedPage.Resources><ResourceDictionary Source=\"" +
                      references.dictionary +
                      "\"/></FixedPage.Resources>"
                      "<Path Data=\"M 0,0 L 200,0 200,100 0,100 Z\" Fill=\"{StaticResource Sea}\"/>"
                      "<Path Data=\"M 0,120 L 160,120 160,280 0,280 Z\"><Path.Fill><ImageBrush ImageSource=\"" +
                      references.image +
                      "\" Viewbox=\"0,0,16,16\" ViewboxUnits=\"Absolute\" Viewport=\"0,120,160,160\" "
                      "ViewportUnits=\"Absolute\"/></Path.Fill></Path>"
                      "<Path Data=\"M 220,0 L 400,0 400,100 220,100 Z\" Fill=\"ContextColor " +
                      references.profile +
                      " 1,0,1,1,0\"/>"
                      "<Glyphs FontUri=\"" +
                      (pageFont.empty() ? references.font : pageFont) +
                      "#0\" FontRenderingEmSize=\"80\" OriginX=\"220\" OriginY=\"220\" UnicodeString=\"Ab\" "
                      "Fill=\"#000000\"/></FixedPage>",
                  declared == Declared::NoPart ? std::string()
                  : declared == Declared::FontOnly
                      ? relationshipsPart({{kRequiredResourceType, references.font, "R0"}})
                      : relationshipsPart({{kRequiredResourceType,
                                            references.font + (declared == Declared::FontFace ? "#0" : ""), "R0"},
                                           {kRequiredResourceType, references.image, "R1"},
                                           {kRequiredResourceType, references.profile, "R2"},
                                           {kRequiredResourceType, references.dictionary, "R3"}}));
  std::vector<PackageItem> parts = builder.items();
  for (PackageItem& part : parts) {
    if (part.name == "Documents/1/Pages/1.fpage") part.name = "Documents/1/Pages/" + items.page;
    if (part.name == "Documents/1/Pages/_rels/1.fpage.rels")
      part.name = "Documents/1/Pages/_rels/" + items.page + ".rels";
    if (const std::size_t at = part.data.find("\"Pages/1.fpage\""); at != std::string::npos)
      part.data.replace(at + 1, 13, "Pages/" + references.page);
  }
  return writeZip(parts);
}

// Some producers name ZIP items in raw UTF-8 and others by escapes, and markup may write either:
// a page prints the same whichever form each side takes.
TEST(PartReferences, RawAndEscapedNamesOfEveryResourcePrintAsPlainNames) {
  const Resources plain{"1.fpage", "/Resources/font.ttf", "/Resources/image.png", "/Resources/profile.icc",
                        "/Resources/words.dict"};
  const std::vector<PrintedPage> reference = printPackage(pageJob(plain, plain), 1);
  ASSERT_EQ(reference.size(), 1U);
  const PrintedPage& page = reference.front();
  // Each resource drew: the dictionary's brush, the image, the profile's colour and the text.
  EXPECT_EQ(page.at(100, 50, 0), 0x2A);
  EXPECT_NE(page.at(80, 200, 0), page.at(200, 200, 0));
  EXPECT_LT(page.at(300, 50, 1), 128);
  bool inked = false;
  for (std::size_t x = 220; x < 340; ++x) inked = inked || page.at(x, 200, 0) < 64;
  EXPECT_TRUE(inked);

  const Resources escaped{"Seite%20%C3%A9in.fpage", "/Resources/Schrift%20f%C3%BCnf.ttf", "/Resources/Bild%C3%A4.png",
                          "/Resources/Pr%C3%BCfung.icc", "/Resources/W%C3%B6rter.dict"};
  const Resources raw{"Seite \xC3\xA9in.fpage", "/Resources/Schrift f\xC3\xBCnf.ttf", "/Resources/Bild\xC3\xA4.png",
                      "/Resources/Pr\xC3\xBC"
                      "fung.icc",
                      "/Resources/W\xC3\xB6rter.dict"};
  // Escapes of unreserved characters and hex digits in lower case, against raw items.
  const Resources mixed{"%53eite%20%c3%a9in.fpage", "/resources/%53chrift%20f%c3%bcnf.ttf",
                        "/Resources/%42ild%c3%a4.png", "/Resources/Pr%C3%BC%66ung.icc",
                        "/Resources/W%C3%B6rt%65r.dict"};
  // URIs collapse their white space: blanks, tabs and line breaks around a reference, in the page,
  // its relationships and the content types alike, are not part of the name.
  const Resources padded{"1.fpage", "&#10;  /Resources/font.ttf", " /Resources/image.png&#13;&#10;",
                         "/Resources/profile.icc", "&#9;/Resources/words.dict "};
  const struct {
    const char* what;
    const Resources& items;
    const Resources& references;
    Declared declared;
  } variants[] = {{"raw references to escaped items", escaped, raw, Declared::AllResources},
                  {"escaped references to raw items", raw, escaped, Declared::AllResources},
                  {"mixed escapes to raw items", raw, mixed, Declared::AllResources},
                  {"white space around the references", plain, padded, Declared::AllResources},
                  {"a font declared by its face", plain, plain, Declared::FontFace}};
  for (const auto& variant : variants) {
    SCOPED_TRACE(variant.what);
    std::vector<std::string> log;
    const std::vector<PrintedPage> printed =
        printPackage(pageJob(variant.items, variant.references, "", variant.declared), 1, OutputMode::Rgb24, &log);
    ASSERT_EQ(printed.size(), 1U) << ::testing::PrintToString(log);
    EXPECT_EQ(printed.front().samples, page.samples);
  }

  // What stays refused: a name that climbs above the root, and an escaped '/', which is no separator.
  std::vector<std::string> log;
  EXPECT_TRUE(printPackage(pageJob(plain, plain, "/../Resources/font.ttf"), 1, OutputMode::Rgb24, &log).empty());
  EXPECT_THAT(log, Contains(HasSubstr("Error allocating absolute path from \"/../Resources/font.ttf#0\"")));
  Resources slash = plain;
  slash.font = "/Resources%2Ffont.ttf";
  log.clear();
  EXPECT_TRUE(printPackage(pageJob(plain, slash), 1, OutputMode::Rgb24, &log).empty());
  EXPECT_THAT(log, Contains(HasSubstr("Error requesting font part \"Resources%2Ffont.ttf#0\"")));
}

// Many producers write no relationships part for a page at all: such a page declares nothing and
// prints with every resource it uses. A page whose relationships part leaves a used resource out is
// still refused.
TEST(PartReferences, APageWithoutRelationshipsPartPrintsItsUndeclaredResources) {
  const Resources plain{"1.fpage", "/Resources/font.ttf", "/Resources/image.png", "/Resources/profile.icc",
                        "/Resources/words.dict"};
  const std::vector<PrintedPage> reference = printPackage(pageJob(plain, plain), 1);
  ASSERT_EQ(reference.size(), 1U);

  std::vector<std::string> log;
  const std::vector<PrintedPage> printed =
      printPackage(pageJob(plain, plain, "", Declared::NoPart), 1, OutputMode::Rgb24, &log);
  ASSERT_EQ(printed.size(), 1U) << ::testing::PrintToString(log);
  EXPECT_EQ(printed.front().samples, reference.front().samples);

  log.clear();
  EXPECT_TRUE(printPackage(pageJob(plain, plain, "", Declared::FontOnly), 1, OutputMode::Rgb24, &log).empty());
  EXPECT_THAT(log, Contains(HasSubstr("Remote Dictionary \"Resources/words.dict\" missing required resource")));
}

}  // namespace
}  // namespace xpsrender::testing
