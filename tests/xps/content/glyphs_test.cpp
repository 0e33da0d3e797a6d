#include "xps/content/glyphs.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "filter/module.h"
#include "host/command.h"
#include "support/package_writer.h"
#include "support/page_printer.h"
#include "support/temporary_folder.h"
#include "xpsrender/namespaces.h"

namespace xpsrender {
namespace {

const char* const kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kRequiredResource = "http://schemas.microsoft.com/xps/2005/06/required-resource";

std::vector<XPSCharRecord> resolve(const char* indices, const char* unicode, XPSResult expected = XPSResult::Ok) {
  pmContext memory;
  std::pmr::vector<XPSCharRecord> records(&memory);
  const auto optional = [](const char* text) {
    return text != nullptr ? std::optional<std::string_view>(text) : std::nullopt;
  };
  EXPECT_EQ(XPSResolveCharacterStrings(optional(indices), optional(unicode), records), expected)
      << (indices ? indices : "-") << " / " << (unicode ? unicode : "-");
  return {records.begin(), records.end()};
}

// (code point, glyph index) of each record.
std::vector<std::pair<std::uint32_t, std::int32_t>> pairs(const std::vector<XPSCharRecord>& records) {
  std::vector<std::pair<std::uint32_t, std::int32_t>> out;
  for (const XPSCharRecord& r : records) out.emplace_back(r.codePoint, r.glyphIndex);
  return out;
}
using Pairs = std::vector<std::pair<std::uint32_t, std::int32_t>>;

TEST(CharacterStrings, UnicodeStringAndIndicesMakeTheRunsPositions) {
  EXPECT_EQ(pairs(resolve(nullptr, "{}{abc}")), (Pairs{{'{', -1}, {'a', -1}, {'b', -1}, {'c', -1}, {'}', -1}}));
  resolve(nullptr, "{abc}", XPSResult::InvalidValue);
  resolve(nullptr, "a\xC3", XPSResult::InvalidValue);
  // Without Indices every character is a position, of one to four bytes; a bad one leaves none.
  EXPECT_EQ(pairs(resolve(nullptr, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80{")),
            (Pairs{{'a', -1}, {0xE9, -1}, {0x20AC, -1}, {0x1F600, -1}, {'{', -1}}));
  EXPECT_TRUE(resolve(nullptr, "ab\xE2\x82\xAC\x80", XPSResult::InvalidValue).empty());
  EXPECT_TRUE(resolve(nullptr, "").empty());
  EXPECT_TRUE(resolve(nullptr, nullptr).empty());
  // A cluster of two characters drawn by one glyph keeps one record.
  const auto twoToOne = resolve("(2:1)5", "ab");
  EXPECT_EQ(pairs(twoToOne), (Pairs{{0, 5}}));
  EXPECT_EQ(twoToOne[0].sourceCodePoint, 'a');
  // One character drawn by two glyphs gets a record more.
  EXPECT_EQ(pairs(resolve("(1:2)7;8", "a")), (Pairs{{0, 7}, {0, 8}}));
  EXPECT_EQ(pairs(resolve(";;", nullptr)), (Pairs{{0, -1}, {0, -1}}));
  EXPECT_EQ(pairs(resolve("43;76;", "Hi")), (Pairs{{0, 43}, {0, 76}}));
  // An empty UnicodeString leaves the glyphs of the Indices to draw.
  EXPECT_EQ(pairs(resolve("7;8", "")), (Pairs{{0, 7}, {0, 8}}));
  // The cluster counts UTF-16 code units: a character beyond the basic plane is two of them.
  EXPECT_EQ(pairs(resolve("(2:1)9;4", "\xF0\x9F\x98\x80z")), (Pairs{{0, 9}, {0, 4}}));
  EXPECT_EQ(pairs(resolve("(3:1)9", "\xF0\x9F\x98\x80zq")), (Pairs{{0, 9}, {'q', -1}}));
  // Records without an entry keep their character.
  EXPECT_EQ(pairs(resolve("3", "xyz")), (Pairs{{0, 3}, {'y', -1}, {'z', -1}}));
  // Entries beyond the characters append glyphs.
  EXPECT_EQ(pairs(resolve("1;2;3", "a")), (Pairs{{0, 1}, {0, 2}, {0, 3}}));

  const auto metrics = resolve("12,50,-10,5;13,-50", nullptr);
  ASSERT_EQ(metrics.size(), 2U);
  EXPECT_TRUE(metrics[0].advancePresent);
  EXPECT_EQ(metrics[0].advance, 50);
  EXPECT_EQ(metrics[0].uOffset, -10);
  EXPECT_EQ(metrics[0].vOffset, 5);
  EXPECT_FALSE(metrics[1].advancePresent);  // an advance takes no sign

  resolve("(0:1)1", "a", XPSResult::InvalidAttribute);
  resolve("(5001:1)1", "a", XPSResult::InvalidValue);
  EXPECT_TRUE(resolve("(5001:1)1", "a", XPSResult::InvalidValue).empty());
}

// Glyphs that a cluster promises and no entry gives are positions that draw the missing glyph,
// as many as one cluster may have; clusters that start among another's glyphs, each promising
// thousands, leave no more. The characters after them keep their positions.
TEST(CharacterStrings, GlyphsThatClustersPromiseAndNoEntryGivesAreBounded) {
  const auto repeated = [](const char* entry, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += entry;
    return text;
  };
  const std::string stacked = repeated("(1:5000);", 2000);
  const std::string stackedAfter = "(2:1)4;(1:5000)" + repeated(";(1:5000)", 1999);
  const struct {
    const char* indices;
    const char* unicode;
    std::size_t records;
    std::uint32_t last;  // the last record's character
  } cases[] = {
      {"(1:3)5", "a", 3, 0},
      {"(1:3)5", "ab", 4, 'b'},
      {"(1:5000)5", "ab", 5001, 'b'},
      {stacked.c_str(), nullptr, 2000 + 5000, 0},
      {stacked.c_str(), "ab", 2000 + 5000 + 1, 'b'},
      {stackedAfter.c_str(), "xyzw", 2 + 1999 + 5000 + 1, 'w'},
  };
  for (const auto& c : cases) {
    const auto records = resolve(c.indices, c.unicode);
    ASSERT_EQ(records.size(), c.records) << std::string_view(c.indices).substr(0, 40);
    EXPECT_EQ(records.back().codePoint, c.last) << std::string_view(c.indices).substr(0, 40);
    EXPECT_EQ(records.back().glyphIndex, -1);
  }
}

// Advances and offsets are numbers in any form that producers write: a leading point, a plus,
// an exponent. A minus before an advance still leaves it out.
TEST(CharacterStrings, PlacementsReadEveryNumberForm) {
  const struct {
    const char* indices;
    bool advancePresent;
    float advance, uOffset, vOffset;
  } cases[] = {
      {"3,.5,.25,-.75", true, 0.5F, 0.25F, -0.75F},
      {"3,+50,+10,+5", true, 50, 10, 5},
      {"3,5e1,1E1,-5e-1", true, 50, 10, -0.5F},
      {"3,50.0,-10", true, 50, -10, 0},
      {"3,-50", false, 0, 0, 0},
      {"3,,+1.5", false, 0, 1.5F, 0},
  };
  for (const auto& c : cases) {
    const auto records = resolve(c.indices, nullptr);
    ASSERT_EQ(records.size(), 1U) << c.indices;
    EXPECT_EQ(records[0].glyphIndex, 3) << c.indices;
    EXPECT_EQ(records[0].advancePresent, c.advancePresent) << c.indices;
    if (c.advancePresent) {
      EXPECT_EQ(records[0].advance, c.advance) << c.indices;
    }
    EXPECT_EQ(records[0].uOffset, c.uOffset) << c.indices;
    EXPECT_EQ(records[0].vOffset, c.vOffset) << c.indices;
  }
}

TEST(CharacterStrings, DecodesUtf8SequenceBySequence) {
  std::string_view text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(XPSDecodeUTF8Char(text), 'A');
  EXPECT_EQ(XPSDecodeUTF8Char(text), 0xE9U);
  EXPECT_EQ(XPSDecodeUTF8Char(text), 0x20ACU);
  EXPECT_EQ(XPSDecodeUTF8Char(text), 0x1F600U);
  EXPECT_EQ(XPSDecodeUTF8Char(text), 0U);
  for (std::string_view bad : {"\x80", "\xF8\x80\x80\x80\x80", "\xC3(", "\xE2\x82"}) {
    EXPECT_EQ(XPSDecodeUTF8Char(bad), 0xFFFFFFFFU);
  }
}

TEST(GlyphsValidation, RefusesRunsThatCannotBeDrawnAsGiven) {
  pmContext memory;
  const struct {
    const char* indices;
    const char* unicode;
    bool sideways;
    std::uint32_t bidi;
    bool valid;
  } cases[] = {
      {"1;2;3", "ab", false, 0, false},
      {"1;2;3", "abc", false, 0, true},
      {"7", "", false, 0, true},
      // A UnicodeString of no characters gives no text to count the glyphs against.
      {"7;8;9", "", false, 0, true},
      {"7;8;9", "{}", false, 0, true},
      {"7;8;9;10", "{}a", false, 0, false},
      {"(1:2)1;2;3", "a", false, 0, true},
      {nullptr, "{}", false, 0, false},
      {nullptr, "", false, 0, false},
      {nullptr, nullptr, false, 0, false},
      {nullptr, "a", true, 1, false},
      {nullptr, "a", true, 3, true},
      // A ';' at the end starts no entry.
      {"43;76;", "Hi", false, 0, true},
      {";;", "Hi", false, 0, true},
      {"43;76;;", "Hi", false, 0, false},
      {"43;76;", "H", false, 0, false},
  };
  for (const auto& c : cases) {
    XPSGlyphsDrawable glyphs(&memory);
    glyphs.hasIndices = c.indices != nullptr;
    if (c.indices) glyphs.indices = c.indices;
    glyphs.hasUnicodeString = c.unicode != nullptr;
    if (c.unicode) glyphs.unicodeString = c.unicode;
    glyphs.sideways = c.sideways;
    glyphs.bidiLevel = c.bidi;
    EXPECT_EQ(XPSGlyphsValidate(glyphs, true, true) == XPSResult::Ok, c.valid)
        << (c.indices ? c.indices : "-") << " / " << (c.unicode ? c.unicode : "-");
  }
}

std::string fileBytes(const char* path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), {}};
}

struct Pam {
  std::size_t width = 0, height = 0, depth = 0;
  std::string samples;
  std::string log;
  bool printed = false;
  const char* pixel(std::size_t x, std::size_t y) const { return samples.data() + (y * width + x) * depth; }
  bool inked(std::size_t x, std::size_t y) const {
    const char* p = pixel(x, y);
    return depth == 1 ? p[0] != 0 : static_cast<std::uint8_t>(p[0]) < 128;
  }
};

struct Font {
  std::string name;  // part name, without the leading slash
  std::string bytes;
  std::string type = "application/vnd.ms-opentype";
};

// Prints one A5 page at 150 dpi: 1.5625 device pixels to the page unit.
Pam print(const std::string& content, const std::vector<Font>& fonts, OutputMode mode = OutputMode::Rgb24,
          const std::string& tagLeaf = "", const std::string& ticketFeatures = "", std::uint32_t dpi = 150,
          const std::string& rootAttributes = "", testing::ZipMethod method = testing::ZipMethod::Deflated) {
  testing::DocumentBuilder builder;
  std::vector<std::vector<std::string_view>> relationships;
  std::vector<std::string> targets, ids;
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    builder.addPart(fonts[i].name, fonts[i].bytes);
    builder.addContentTypeOverride("/" + fonts[i].name, fonts[i].type);
    targets.push_back("/" + fonts[i].name);
    ids.push_back("R" + std::to_string(i));
  }
  for (std::size_t i = 0; i < fonts.size(); ++i) relationships.push_back({kRequiredResource, targets[i], ids[i]});
  builder.addPage(1,
                  "<FixedPage Width=\"559\" Height=\"793\" "
                  "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\"" +
                      rootAttributes + ">" + content + "</FixedPage>",
                  fonts.empty() ? "" : testing::relationshipsPart(relationships));
  TemporaryFolder folder("glyphs_test");
  host::CommandOptions options;
  options.input = folder.write("job.xps", testing::writeZip(builder.items(), {.method = method}));
  options.pagePattern = folder / "page-%d.pam";
  if (!tagLeaf.empty()) options.tagPattern = folder / "tags-%d.pam";
  options.mode = mode;
  options.dpi = dpi;
  options.media = "a5";
  if (!ticketFeatures.empty()) {
    std::string ticket = host::userTicket("a5", dpi);
    ticket.insert(ticket.rfind("</psf:PrintTicket>"), ticketFeatures);
    options.ticketFile = folder.write("ticket.xml", ticket);
  }
  Pam pam;
  ::testing::internal::CaptureStderr();
  pam.printed =
      host::runCommand(options, {DllGetClassObject, filter::attachMessageSink}) == host::CommandStatus::Printed;
  pam.log = ::testing::internal::GetCapturedStderr();
  const std::string image = TemporaryFolder::contents(folder / (tagLeaf.empty() ? "page-1.pam" : "tags-1.pam"));
  const auto field = [&](const std::string& name) {
    const auto at = image.find("\n" + name + " ");
    return at == std::string::npos ? 0UL : std::stoul(image.substr(at + name.size() + 2));
  };
  const auto end = image.find("ENDHDR\n");
  if (end == std::string::npos) return pam;
  pam.width = field("WIDTH"), pam.height = field("HEIGHT"), pam.depth = field("DEPTH");
  pam.samples = image.substr(end + 7);
  return pam;
}

std::string glyphs(const std::string& attributes, const std::string& font = "/Resources/sans.ttf") {
  return "<Glyphs FontUri=\"" + font + "\" FontRenderingEmSize=\"48\" OriginX=\"48\" OriginY=\"96\" " + attributes +
         "/>";
}

// FreeType's own monochrome rendering of a character, as the page places it: an em of 75 pixels
// with its origin at (75, 150).
std::vector<std::pair<int, int>> referenceInk(FT_ULong character) {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::vector<std::pair<int, int>> ink;
  const std::string bytes = fileBytes(kSans);
  EXPECT_EQ(FT_Init_FreeType(&library), 0);
  EXPECT_EQ(FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                               static_cast<FT_Long>(bytes.size()), 0, &face),
            0);
  EXPECT_EQ(FT_Set_Char_Size(face, 75 * 64 * 72 / 150, 75 * 64 * 72 / 150, 150, 150), 0);
  EXPECT_EQ(FT_Load_Char(face, character,
                         FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH | FT_LOAD_LINEAR_DESIGN |
                             FT_LOAD_TARGET_MONO | FT_LOAD_RENDER | FT_LOAD_MONOCHROME),
            0);
  const FT_GlyphSlot slot = face->glyph;
  for (unsigned y = 0; y < slot->bitmap.rows; ++y)
    for (unsigned x = 0; x < slot->bitmap.width; ++x)
      if ((slot->bitmap.buffer[y * static_cast<unsigned>(slot->bitmap.pitch) + x / 8] << (x % 8) & 0x80) != 0)
        ink.emplace_back(75 + slot->bitmap_left + static_cast<int>(x), 150 - slot->bitmap_top + static_cast<int>(y));
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return ink;
}

std::vector<std::pair<int, int>> pageInk(const Pam& page, int x0, int y0, int x1, int y1) {
  std::vector<std::pair<int, int>> ink;
  for (int x = x0; x < x1; ++x)
    for (int y = y0; y < y1; ++y)
      if (page.inked(static_cast<std::size_t>(x), static_cast<std::size_t>(y))) ink.emplace_back(x, y);
  return ink;
}

using Ink = std::vector<std::pair<int, int>>;

// The ink translated by (dx, dy).
Ink moved(Ink ink, int dx, int dy) {
  for (auto& [x, y] : ink) x += dx, y += dy;
  std::sort(ink.begin(), ink.end());
  return ink;
}

const Font& sans() {
  static const Font font{"Resources/sans.ttf", fileBytes(kSans)};
  return font;
}

// A glyph on the page is FreeType's own monochrome bitmap of it, pixel for pixel.
TEST(GlyphsJob, AGlyphOnThePageIsFreeTypesOwnBitmap) {
  const Pam page = print(glyphs("UnicodeString=\"R\" Fill=\"#000000\""), {sans()});
  ASSERT_TRUE(page.printed) << page.log;
  auto expected = referenceInk('R');
  std::sort(expected.begin(), expected.end());
  ASSERT_GT(expected.size(), 500U);
  EXPECT_EQ(pageInk(page, 0, 0, 300, 300), expected);
}

// The same text through an obfuscated font part, through glyph indices, or through a cluster
// map that draws two characters as one glyph each, prints the same page.
TEST(GlyphsJob, EqualTextPrintsEqualPages) {
  const std::string run = "UnicodeString=\"Rdx\" Fill=\"#000000\"";
  const Pam plain = print(glyphs(run), {sans()});
  ASSERT_TRUE(plain.printed) << plain.log;

  Font obfuscated{"Resources/0B6C1C5F-0E0C-4A8E-9D3E-0A1B2C3D4E5F.odttf", sans().bytes,
                  "application/vnd.ms-package.obfuscated-opentype"};
  const unsigned char key[16] = {0x5F, 0x4E, 0x3D, 0x2C, 0x1B, 0x0A, 0x3E, 0x9D,
                                 0x8E, 0x4A, 0x0C, 0x0E, 0x5F, 0x1C, 0x6C, 0x0B};
  for (std::size_t i = 0; i < 32; ++i) obfuscated.bytes[i] = static_cast<char>(obfuscated.bytes[i] ^ key[i % 16]);
  const Pam restored = print(glyphs(run, "/" + obfuscated.name), {obfuscated});
  ASSERT_TRUE(restored.printed) << restored.log;
  EXPECT_TRUE(restored.samples == plain.samples);

  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  ASSERT_EQ(FT_New_Face(library, kSans, 0, &face), 0);
  const std::string indices = std::to_string(FT_Get_Char_Index(face, 'R')) + ";" +
                              std::to_string(FT_Get_Char_Index(face, 'd')) + ";" +
                              std::to_string(FT_Get_Char_Index(face, 'x'));
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  const Pam byIndex = print(glyphs("Indices=\"" + indices + "\" Fill=\"#000000\""), {sans()});
  ASSERT_TRUE(byIndex.printed) << byIndex.log;
  EXPECT_TRUE(byIndex.samples == plain.samples);
  const Pam both = print(glyphs("UnicodeString=\"Rdx\" Indices=\"" + indices + "\" Fill=\"#000000\""), {sans()});
  EXPECT_TRUE(both.samples == plain.samples);
}

// A translucent run is one object: a glyph laid over another of the run does not darken it.
TEST(GlyphsJob, TranslucentRunsComposeOnce) {
  for (const std::string fill : {"Fill=\"#80000000\"", "Fill=\"#000000\" Opacity=\"0.5\""}) {
    const Pam once = print(glyphs("UnicodeString=\"R\" " + fill), {sans()});
    const Pam twice = print(glyphs("UnicodeString=\"RR\" Indices=\",0;\" " + fill), {sans()});
    ASSERT_TRUE(twice.printed) << twice.log;
    const auto [x, y] = referenceInk('R').front();
    const auto level = static_cast<std::uint8_t>(*once.pixel(static_cast<std::size_t>(x), static_cast<std::size_t>(y)));
    EXPECT_GT(level, 100);  // half way to black
    EXPECT_LT(level, 155);
    EXPECT_TRUE(twice.samples == once.samples) << fill;
  }
}

// Translucent runs set at many angles, which are filled in slabs, print as the same runs inside a
// canvas whose clip, a triangle about the whole page, makes each run fill its box whole: over
// white and over a gradient, by the fill's alpha, by opacity and under an opacity mask, across
// bands, in colour, ink and grey, and in their tags.
TEST(GlyphsJob, TranslucentRunsAtAnAngleGiveTheirWholeBoxsPixels) {
  const std::string backdrop =
      "<Path Data=\"M 0,400 L 559,400 559,793 0,793 Z\"><Path.Fill><LinearGradientBrush MappingMode=\"Absolute\" "
      "StartPoint=\"0,400\" EndPoint=\"559,793\"><LinearGradientBrush.GradientStops>"
      "<GradientStop Color=\"#FF20C040\" Offset=\"0\"/><GradientStop Color=\"#800040FF\" Offset=\"1\"/>"
      "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>";
  const std::string mask =
      "<Glyphs.OpacityMask><LinearGradientBrush MappingMode=\"Absolute\" StartPoint=\"0,0\" EndPoint=\"559,0\">"
      "<LinearGradientBrush.GradientStops><GradientStop Color=\"#FF000000\" Offset=\"0\"/>"
      "<GradientStop Color=\"#20000000\" Offset=\"1\"/></LinearGradientBrush.GradientStops>"
      "</LinearGradientBrush></Glyphs.OpacityMask>";
  struct Case {
    const char* paint;
    bool masked;
  };
  for (const Case& c : {Case{"Fill=\"#80204060\"", false}, Case{"Fill=\"#FFC02000\" Opacity=\"0.6\"", false},
                        Case{"Fill=\"#B0000000\"", true}}) {
    std::string runs;
    int at = 0;
    for (const double degrees : {3.0, 17.0, 45.0, 90.0, 121.0, 180.0, 233.0, 300.0, 352.0}) {
      const double radians = degrees * 3.14159265358979 / 180;
      const std::string transform = std::to_string(std::cos(radians)) + "," + std::to_string(std::sin(radians)) + "," +
                                    std::to_string(-std::sin(radians)) + "," + std::to_string(std::cos(radians)) + "," +
                                    std::to_string(140 + 40 * (at % 3) + 30 * at) + "," + std::to_string(120 + 70 * at);
      const std::string size = std::to_string(14 + 6 * (at % 4));
      ++at;
      runs += "<Glyphs FontUri=\"/Resources/sans.ttf\" FontRenderingEmSize=\"";
      runs += size;
      runs += "\" OriginX=\"0\" OriginY=\"0\" UnicodeString=\"Slanted lines of text, with gaps.\" ";
      runs += c.paint;
      runs += " RenderTransform=\"";
      runs += transform;
      runs += c.masked ? "\">" + mask + "</Glyphs>" : "\"/>";
    }
    const std::string sloped = backdrop + runs;
    std::string whole = backdrop;
    whole += "<Canvas Clip=\"M -2000,-2000 L 4000,-2000 -2000,4000 Z\">";
    whole += runs;
    whole += "</Canvas>";
    for (const OutputMode mode : {OutputMode::Rgb24, OutputMode::Cmyk1, OutputMode::Gray8}) {
      const Pam a = print(sloped, {sans()}, mode), b = print(whole, {sans()}, mode);
      ASSERT_TRUE(a.printed) << a.log;
      ASSERT_TRUE(b.printed) << b.log;
      EXPECT_TRUE(a.samples == b.samples) << c.paint << " mode " << static_cast<int>(mode);
    }
    const Pam a = print(sloped, {sans()}, OutputMode::Cmyk8, "tags"),
              b = print(whole, {sans()}, OutputMode::Cmyk8, "tags");
    ASSERT_EQ(a.depth, 1U) << a.log;
    EXPECT_TRUE(a.samples == b.samples) << c.paint << " tags";
  }
}

// An opacity mask fades the run as it fades any element: a half-transparent colour as the same
// alpha in the Fill does, a gradient from opaque to clear from one end of the run to the other.
TEST(GlyphsJob, OpacityMasksFadeTheRun) {
  const std::string resources =
      "<FixedPage.Resources><ResourceDictionary>"
      "<SolidColorBrush x:Key=\"half\" Color=\"#80000000\"/>"
      "<LinearGradientBrush x:Key=\"fade\" MappingMode=\"Absolute\" StartPoint=\"48,0\" EndPoint=\"200,0\">"
      "<LinearGradientBrush.GradientStops><GradientStop Color=\"#FF000000\" Offset=\"0\"/>"
      "<GradientStop Color=\"#00000000\" Offset=\"1\"/></LinearGradientBrush.GradientStops>"
      "</LinearGradientBrush></ResourceDictionary></FixedPage.Resources>";
  const auto page = [&](const std::string& attributes, const std::string& fill = "#000000") {
    const Pam printed =
        print(resources + glyphs("UnicodeString=\"HHHH\" Fill=\"" + fill + "\" " + attributes), {sans()});
    EXPECT_TRUE(printed.printed) << printed.log;
    return printed;
  };
  EXPECT_TRUE(page("OpacityMask=\"{StaticResource half}\"").samples == page("", "#80000000").samples);
  const Pam faded = page("OpacityMask=\"{StaticResource fade}\"");
  const Pam solid = page("");
  // The first stem of the first H, and that of the last, on the baseline's row above.
  const auto darkest = [](const Pam& pam, int x0, int x1) {
    int level = 255;
    for (int x = x0; x < x1; ++x)
      level = std::min<int>(level, static_cast<std::uint8_t>(*pam.pixel(static_cast<std::size_t>(x), 140)));
    return level;
  };
  EXPECT_EQ(darkest(solid, 75, 95), 0);
  EXPECT_LT(darkest(faded, 75, 95), 40);
  EXPECT_GT(darkest(faded, 240, 270), 100);
  EXPECT_EQ(darkest(solid, 240, 270), 0);
}

// A glyph that the clip hides takes nothing from the rest of its run.
TEST(GlyphsJob, AHiddenGlyphLeavesTheRestOfTheRun) {
  const std::string run = "UnicodeString=\"Rdx\" Fill=\"#000000\"";
  const Pam whole = print(glyphs(run), {sans()});
  const Pam clipped = print(glyphs(run + " Clip=\"M 85,0 L 300,0 300,200 85,200 Z\""), {sans()});
  ASSERT_TRUE(clipped.printed) << clipped.log;
  EXPECT_TRUE(pageInk(clipped, 0, 0, 132, 300).empty());
  const auto rest = pageInk(whole, 136, 0, 300, 300);
  EXPECT_GT(rest.size(), 500U);
  EXPECT_EQ(pageInk(clipped, 136, 0, 300, 300), rest);
}

// A clip whose edge crosses a row of the glyph above that row's centres lets the row through,
// whether the run is drawn glyph by glyph or as a whole under a mask or another brush: an opaque
// mask (the run's own, or a Canvas's around the run under the clip of that Canvas or of one
// outside it) and a brush of one opaque colour print the plain page, and a translucent fill marks
// the same pixels.
TEST(GlyphsJob, ARowThatTheClipCutsAboveItsCentresPrintsUnderEveryBrushAndMask) {
  const Ink reference = referenceInk('R');
  const auto higher = [](const auto& a, const auto& b) { return a.second < b.second; };
  const int top = std::min_element(reference.begin(), reference.end(), higher)->second;
  const std::string edge = std::to_string((top + 0.4) / 1.5625);
  const std::string clip = "Clip=\"M 0," + edge + " L 300," + edge + " 300,200 0,200 Z\" ";
  const std::string opaque =
      "<GradientStop Color=\"#FF000000\" Offset=\"0\"/><GradientStop Color=\"#FFFFFFFF\" "
      "Offset=\"1\"/></LinearGradientBrush.GradientStops></LinearGradientBrush>";
  const std::string gradient =
      "<LinearGradientBrush MappingMode=\"Absolute\" StartPoint=\"0,0\" EndPoint=\"200,0\">"
      "<LinearGradientBrush.GradientStops>";
  const auto run = [&](const std::string& attributes, const std::string& children, bool clipped = true) {
    return "<Glyphs FontUri=\"/Resources/sans.ttf\" FontRenderingEmSize=\"48\" OriginX=\"48\" OriginY=\"96\" "
           "UnicodeString=\"R\" " +
           (clipped ? clip : std::string()) + attributes + ">" + children + "</Glyphs>";
  };
  const std::string canvasMask = "<Canvas.OpacityMask>" + gradient + opaque + "</Canvas.OpacityMask>";
  const Pam plain = print(run("Fill=\"#000000\"", ""), {sans()});
  ASSERT_TRUE(plain.printed) << plain.log;
  const auto marked = [](const Pam& page) {
    Ink ink;
    for (int x = 0; x < 300; ++x)
      for (int y = 0; y < 300; ++y)
        if (static_cast<std::uint8_t>(*page.pixel(static_cast<std::size_t>(x), static_cast<std::size_t>(y))) != 255)
          ink.emplace_back(x, y);
    return ink;
  };
  const Ink ink = marked(plain);
  ASSERT_FALSE(ink.empty());
  EXPECT_EQ(std::min_element(ink.begin(), ink.end(), higher)->second, top) << "the clip leaves the glyph's top row";
  const struct {
    const char* name;
    std::string attributes, children;
    bool samePixels;
    std::string canvas = {};  // the Canvases around the run, which take the clip in its place: "%" is the run
  } cases[] = {
      {"opaque gradient mask", "Fill=\"#000000\"", "<Glyphs.OpacityMask>" + gradient + opaque + "</Glyphs.OpacityMask>",
       true},
      {"gradient fill of one colour", "",
       "<Glyphs.Fill>" + gradient +
           "<GradientStop Color=\"#000000\" Offset=\"0\"/><GradientStop Color=\"#000000\" Offset=\"1\"/>"
           "</LinearGradientBrush.GradientStops></LinearGradientBrush></Glyphs.Fill>",
       true},
      {"translucent fill", "Fill=\"#80000000\"", "", false},
      {"opaque gradient mask on the clipping Canvas", "Fill=\"#000000\"", "", true,
       "<Canvas " + clip + ">" + canvasMask + "%</Canvas>"},
      {"opaque gradient mask on a Canvas inside the clipping one", "Fill=\"#000000\"", "", true,
       "<Canvas " + clip + "><Canvas>" + canvasMask + "%</Canvas></Canvas>"},
  };
  for (const auto& c : cases) {
    std::string markup = run(c.attributes, c.children, c.canvas.empty());
    if (!c.canvas.empty()) markup = std::string(c.canvas).replace(c.canvas.find('%'), 1, markup);
    const Pam page = print(markup, {sans()});
    ASSERT_TRUE(page.printed) << c.name << ": " << page.log;
    if (c.samePixels) {
      EXPECT_TRUE(page.samples == plain.samples) << c.name;
    }
    EXPECT_EQ(marked(page), ink) << c.name;
  }
}

// Clipped text is the glyph's bitmap AND the clip, on an ordinary page and on one marked Opaque,
// but for the pixels at the clip's edge.
TEST(GlyphsJob, ClippedTextIsTheBitmapWithinTheClip) {
  // The clip in device pixels: x from 93.75 to 140.625, y from 62.5 down to the diagonal x + y = 240.
  const auto inside = [](double x, double y) {
    return x > 93.75 && x < 140.625 && y > 62.5 && y < 156.25 && x + y < 240;
  };
  const auto nearEdge = [](double x, double y) {
    return std::abs(x - 93.75) < 1.5 || std::abs(x - 140.625) < 1.5 || std::abs(y - 62.5) < 1.5 ||
           std::abs(y - 156.25) < 1.5 || std::abs(x + y - 240) < 2.2;
  };
  Ink expected;
  for (const auto& [x, y] : referenceInk('R'))
    if (inside(x + 0.5, y + 0.5) && !nearEdge(x + 0.5, y + 0.5)) expected.emplace_back(x, y);
  std::sort(expected.begin(), expected.end());
  ASSERT_GT(expected.size(), 200U);
  for (const bool opaque : {false, true}) {
    const Pam page =
        print(glyphs("UnicodeString=\"R\" Fill=\"#000000\" Clip=\"M 60,40 L 90,40 90,63.6 60,93.6 Z\""), {sans()},
              OutputMode::Rgb24, "", "", 150,
              opaque ? " xmlns:o=\"http://schemas.quorlan.example/imaging/orv/8.0ignorable\" o:Opaque=\"true\"" : "");
    ASSERT_TRUE(page.printed) << page.log;
    Ink ink;
    for (const auto& [x, y] : pageInk(page, 0, 0, 300, 300))
      if (!nearEdge(x + 0.5, y + 0.5)) ink.emplace_back(x, y);
    EXPECT_EQ(ink, expected) << (opaque ? "Opaque" : "ordinary");
  }
}

// Glyph runs whose font is missing or damaged fail their page with the cause in the log.
TEST(GlyphsJob, MissingAndDamagedFontsFailThePage) {
  const Pam missing = print(glyphs("UnicodeString=\"R\" Fill=\"#000000\"", "/Resources/none.ttf"), {sans()});
  EXPECT_FALSE(missing.printed);
  EXPECT_NE(missing.log.find("Resources/none.ttf"), std::string::npos) << missing.log;

  Font damaged = sans();
  damaged.bytes.resize(2000);
  const Pam broken = print(glyphs("UnicodeString=\"R\" Fill=\"#000000\""), {damaged});
  EXPECT_FALSE(broken.printed);
  EXPECT_NE(broken.log.find("font"), std::string::npos) << broken.log;

  Font mistyped = sans();
  mistyped.type = "image/png";
  const Pam wrongType = print(glyphs("UnicodeString=\"R\" Fill=\"#000000\""), {mistyped});
  EXPECT_FALSE(wrongType.printed);
  EXPECT_NE(wrongType.log.find("Invalid content type"), std::string::npos) << wrongType.log;

  Font noise{"Resources/sans.ttf", std::string(5000, '\x17')};
  EXPECT_FALSE(print(glyphs("UnicodeString=\"R\" Fill=\"#000000\""), {noise}).printed);
  // A run without a Fill draws nothing and reads no font.
  EXPECT_TRUE(print(glyphs("UnicodeString=\"R\""), {noise}).printed);
}

// A glyph under a canvas that stretches it 400 times across, as office documents draw some
// symbols: its advance passes 32767 pixels, and it is drawn from its outline. The stem of an I,
// moved to cover the page's width, inks every row that the upright I's stem inks, and no other.
TEST(GlyphsJob, AGlyphStretchedFarAcrossPrintsItsOutline) {
  const auto rowsOf = [](const Pam& page, std::size_t x) {
    std::vector<std::size_t> rows;
    for (std::size_t y = 0; y < page.height; ++y)
      if (page.inked(x, y)) rows.push_back(y);
    return rows;
  };
  const std::string run =
      "<Glyphs FontUri=\"/Resources/sans.ttf\" FontRenderingEmSize=\"200\" OriginX=\"0\" "
      "OriginY=\"300\" UnicodeString=\"I\" Fill=\"#000000\"/>";
  const Pam upright = print("<Canvas RenderTransform=\"1,0,0,1,100,0\">" + run + "</Canvas>", {sans()});
  ASSERT_TRUE(upright.printed) << upright.log;
  // The stem lies from about a tenth of the em to a fifth: at 400 times, from 8000 to 15000 units.
  const Pam stretched = print("<Canvas RenderTransform=\"400,0,0,1,-8500,0\">" + run + "</Canvas>", {sans()});
  ASSERT_TRUE(stretched.printed) << stretched.log;
  std::size_t stem = 0;
  while (stem < upright.width && rowsOf(upright, stem).empty()) ++stem;
  const std::vector<std::size_t> rows = rowsOf(upright, stem + 5);
  ASSERT_GT(rows.size(), 200U);
  for (const std::size_t x : {std::size_t{0}, stretched.width / 2, stretched.width - 1}) {
    EXPECT_EQ(rowsOf(stretched, x), rows) << x;
  }
}

// Black text on a CMYK page is black ink alone, and it is text on the tag plane.
TEST(GlyphsJob, BlackTextIsBlackInkAndTaggedAsText) {
  const std::string page = glyphs("UnicodeString=\"R\" Fill=\"#000000\"") +
                           "<Path Data=\"M 200,0 L 300,0 300,100 200,100 Z\" Fill=\"#000000\"/>";
  const Pam cmyk = print(page, {sans()}, OutputMode::Cmyk8);
  ASSERT_TRUE(cmyk.printed) << cmyk.log;
  ASSERT_EQ(cmyk.depth, 4U);
  std::size_t black = 0;
  for (const auto& [x, y] : referenceInk('R')) {
    const char* p = cmyk.pixel(static_cast<std::size_t>(x), static_cast<std::size_t>(y));
    EXPECT_EQ(p[0] | p[1] | p[2], 0);
    black += static_cast<std::uint8_t>(p[3]) == 255;
  }
  EXPECT_EQ(black, referenceInk('R').size());

  const Pam tags = print(page, {sans()}, OutputMode::Cmyk8, "tags");
  ASSERT_EQ(tags.depth, 1U);
  const auto [tx, ty] = referenceInk('R').front();
  const char text = *tags.pixel(static_cast<std::size_t>(tx), static_cast<std::size_t>(ty));
  EXPECT_NE(text, 0);
  EXPECT_NE(text, *tags.pixel(400, 80));  // the square is not text
  EXPECT_EQ(*tags.pixel(10, 400), 0);     // nor is paper
}

// Over a grey square, text that its opacity mask hides leaves the square's tag, and so the
// square's colours, where the mask is clear; where it is opaque the text is tagged as text.
TEST(GlyphsJob, TextThatItsMaskHidesLeavesNoTag) {
  const auto page = [](const std::string& from, const std::string& to) {
    return "<Path Data=\"M 0,0 L 300,0 300,300 0,300 Z\" Fill=\"#808080\"/><Glyphs FontUri=\"/Resources/sans.ttf\" "
           "FontRenderingEmSize=\"48\" OriginX=\"48\" OriginY=\"96\" UnicodeString=\"R\" Fill=\"#000000\">"
           "<Glyphs.OpacityMask><LinearGradientBrush MappingMode=\"Absolute\" StartPoint=\"0,0\" EndPoint=\"10,0\">"
           "<LinearGradientBrush.GradientStops><GradientStop Color=\"" +
           from + "\" Offset=\"0\"/><GradientStop Color=\"" + to +
           "\" Offset=\"1\"/></LinearGradientBrush.GradientStops></LinearGradientBrush></Glyphs.OpacityMask></Glyphs>";
  };
  const Pam hidden = print(page("#FF000000", "#00000000"), {sans()}, OutputMode::Cmyk8, "tags");
  const Pam shown = print(page("#00000000", "#FF000000"), {sans()}, OutputMode::Cmyk8, "tags");
  ASSERT_EQ(hidden.depth, 1U) << hidden.log;
  ASSERT_EQ(shown.depth, 1U) << shown.log;
  const char square = *hidden.pixel(400, 20);
  ASSERT_NE(square, 0);
  std::size_t text = 0;
  for (const auto& [x, y] : referenceInk('R')) {
    const auto px = static_cast<std::size_t>(x), py = static_cast<std::size_t>(y);
    EXPECT_EQ(*hidden.pixel(px, py), square) << x << ", " << y;
    text += *shown.pixel(px, py) != square;
  }
  EXPECT_EQ(text, referenceInk('R').size());
}

// The ink of a black "R" run with the given further attributes, in the page's top-left corner.
Ink inkOf(const std::string& attributes) {
  const Pam page = print(glyphs("UnicodeString=\"R\" Fill=\"#000000\" " + attributes), {sans()});
  EXPECT_TRUE(page.printed) << page.log;
  return pageInk(page, 0, 0, 300, 300);
}

// Right-to-left runs place each glyph left of the pen; sideways glyphs hang below the baseline's
// point, centred on it; bold simulation widens a glyph and italic simulation leans it.
TEST(GlyphsJob, DirectionAndSimulationsPlaceAndShapeTheGlyphs) {
  const Ink upright = inkOf("");
  ASSERT_FALSE(upright.empty());
  const Ink leftward = inkOf("BidiLevel=\"1\"");
  ASSERT_EQ(leftward.size(), upright.size());
  const int shift = leftward.front().first - upright.front().first;
  EXPECT_LT(shift, -40);  // by the advance of R, about 51 pixels
  EXPECT_GT(shift, -60);
  EXPECT_EQ(leftward, moved(upright, shift, 0));
  EXPECT_EQ(inkOf("BidiLevel=\"2\""), upright);

  // Sideways, the glyph is turned a quarter: its box's sides trade places.
  const auto box = [](const Ink& ink) {
    int left = 1000, right = 0, top = 1000, bottom = 0;
    for (const auto& [x, y] : ink)
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    return std::pair{right - left, bottom - top};
  };
  const auto [width, height] = box(upright);
  const auto [turnedWidth, turnedHeight] = box(inkOf("IsSideways=\"true\""));
  EXPECT_LE(std::abs(turnedWidth - height), 2);
  EXPECT_LE(std::abs(turnedHeight - width), 2);

  const Ink bold = inkOf("StyleSimulations=\"BoldSimulation\"");
  EXPECT_GT(bold.size(), upright.size() * 11 / 10);
  EXPECT_GT(bold.back().first, upright.back().first);
  // Italic: the top row starts right of where the upright one does, the bottom row does not.
  const auto rowStart = [](const Ink& ink, bool topRow) {
    int row = topRow ? 1000 : 0, start = 1000;
    for (const auto& [x, y] : ink) row = topRow ? std::min(row, y) : std::max(row, y);
    for (const auto& [x, y] : ink)
      if (y == row) start = std::min(start, x);
    return start;
  };
  const Ink italic = inkOf("StyleSimulations=\"ItalicSimulation\"");
  EXPECT_GT(rowStart(italic, true) - rowStart(upright, true), 10);
  EXPECT_LT(std::abs(rowStart(italic, false) - rowStart(upright, false)), 3);
}

// Runs in a row that differ from the one before in one thing only (nothing, the simulations, the
// sideways turn, the size, a shift or a turn of the transform) each print as they print alone: what a
// run kept for the next ones serves only a run of the same size under the same transform.
TEST(GlyphsJob, EachRunOfALinePrintsAsItPrintsAlone) {
  struct Run {
    const char* attributes;
    const char* size;
    bool turned;  // a transform that turns the run about its origin
  };
  const Run runs[] = {
      {"", "24", false},
      {"", "24", false},
      {"StyleSimulations=\"ItalicSimulation\"", "24", false},
      {"StyleSimulations=\"ItalicSimulation\" IsSideways=\"true\"", "24", false},
      {"StyleSimulations=\"ItalicSimulation\"", "24", false},
      {"StyleSimulations=\"ItalicSimulation\"", "24.5", false},
      {"StyleSimulations=\"ItalicSimulation\" RenderTransform=\"1,0,0,1,0.25,0\"", "24.5", false},
      {"", "24", true},
      {"", "24", false},
  };
  const auto element = [&](std::size_t i) {
    const float x = 40.0f + static_cast<float>(i % 3) * 170, y = 80.0f + static_cast<float>(i / 3) * 240;
    std::string attributes = runs[i].attributes;
    if (runs[i].turned) {
      // A quarter of a right angle about (x, y).
      const float cosine = 0.9238795f, sine = 0.3826834f;
      attributes += " RenderTransform=\"" + std::to_string(cosine) + "," + std::to_string(sine) + "," +
                    std::to_string(-sine) + "," + std::to_string(cosine) + "," +
                    std::to_string(x - cosine * x + sine * y) + "," + std::to_string(y - sine * x - cosine * y) + "\"";
    }
    return "<Glyphs FontUri=\"/Resources/sans.ttf\" FontRenderingEmSize=\"" + std::string(runs[i].size) +
           "\" OriginX=\"" + std::to_string(x) + "\" OriginY=\"" + std::to_string(y) +
           "\" UnicodeString=\"Rdx\" Fill=\"#000000\" " + attributes + "/>";
  };
  std::string line;
  for (std::size_t i = 0; i < std::size(runs); ++i) line += element(i);
  const Pam together = print(line, {sans()});
  ASSERT_TRUE(together.printed) << together.log;
  std::vector<bool> expected(together.width * together.height, false);
  for (std::size_t i = 0; i < std::size(runs); ++i) {
    const Pam alone = print(element(i), {sans()});
    ASSERT_TRUE(alone.printed) << alone.log;
    ASSERT_EQ(alone.width * alone.height, expected.size());
    std::size_t inked = 0;
    for (std::size_t y = 0; y < alone.height; ++y)
      for (std::size_t x = 0; x < alone.width; ++x)
        if (alone.inked(x, y)) expected[y * alone.width + x] = true, ++inked;
    EXPECT_GT(inked, 100U) << i;
  }
  for (std::size_t y = 0; y < together.height; ++y)
    for (std::size_t x = 0; x < together.width; ++x)
      ASSERT_EQ(together.inked(x, y), expected[y * together.width + x]) << x << "," << y;
}

// A glyph's offsets move it along and across the baseline, mirrored in a right-to-left run, in
// hundredths of an em (75 pixels here); offsets of nothing, also written out or negative zero,
// leave it where no offsets put it.
TEST(GlyphsJob, OffsetsMoveTheGlyphAndZeroOffsetsDoNot) {
  const Ink upright = inkOf("");
  const Ink leftward = inkOf("BidiLevel=\"1\"");
  ASSERT_FALSE(upright.empty());
  ASSERT_FALSE(leftward.empty());
  const struct {
    const char* placement;
    bool rightToLeft;
    int dx, dy;
  } cases[] = {
      {",,0,0", false, 0, 0},      {",,-0,-0", false, 0, 0}, {",,40", false, 30, 0},   {",,0,40", false, 0, -30},
      {",,40,-40", false, 30, 30}, {",,0,0", true, 0, 0},    {",,40,0", true, -30, 0}, {",,0,-40", true, 0, 30},
  };
  for (const auto& c : cases) {
    const std::string bidi = c.rightToLeft ? " BidiLevel=\"1\"" : "";
    EXPECT_EQ(inkOf(std::string("Indices=\"") + c.placement + "\"" + bidi),
              moved(c.rightToLeft ? leftward : upright, c.dx, c.dy))
        << c.placement << (c.rightToLeft ? " right to left" : "");
  }
  // Along a run whose pen falls between pixels at every fraction, no offsets place each glyph
  // where an offset too small to move it does.
  const auto runOf = [](const std::string& placement) {
    std::string indices;
    for (int i = 0; i < 30; ++i) indices += std::string(i == 0 ? "" : ";") + ",27.13" + placement;
    const Pam page =
        print(glyphs("UnicodeString=\"RRRRRRRRRRRRRRRRRRRRRRRRRRRRRR\" Indices=\"" + indices + "\" Fill=\"#000000\""),
              {sans()});
    EXPECT_TRUE(page.printed) << page.log;
    return page.samples;
  };
  const std::string none = runOf("");
  ASSERT_FALSE(none.empty());
  EXPECT_TRUE(runOf(",0,0") == none);
  EXPECT_TRUE(runOf(",1e-30") == none);
  EXPECT_TRUE(runOf(",0,1e-30") == none);
}

// Text darkening overstrikes each glyph once, a pixel to the right and below, at 150 dpi none.
TEST(GlyphsJob, DarkeningWidensTextAtSixHundredDpi) {
  const std::string feature = "<psf:Feature xmlns:p=\"" + std::string(kPrinterNamespace) +
                              "\" name=\"p:DocumentDarkenText\"><psf:Option name=\"p:Normal\"/></psf:Feature>";
  const std::string run = glyphs("UnicodeString=\"R\" Fill=\"#000000\"");
  const Pam plain = print(run, {sans()});
  const Pam darkened = print(run, {sans()}, OutputMode::Rgb24, "", feature);
  ASSERT_TRUE(darkened.printed) << darkened.log;
  EXPECT_TRUE(darkened.samples == plain.samples);  // below 600 dpi the step is 0
  const Pam fine = print(run, {sans()}, OutputMode::Gray1, "", "", 600);
  const Pam fineDarkened = print(run, {sans()}, OutputMode::Gray1, "", feature, 600);
  ASSERT_TRUE(fineDarkened.printed) << fineDarkened.log;
  const auto ink = pageInk(fine, 0, 0, 1200, 1200);
  auto expected = ink;
  for (const auto& [x, y] : moved(ink, 1, 1)) expected.emplace_back(x, y);
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  EXPECT_GT(ink.size(), 1000U);
  EXPECT_EQ(pageInk(fineDarkened, 0, 0, 1200, 1200), expected);
}

// With PrintAllTextAsBlack on, text prints black whatever its brush; text without one stays
// unpainted, and the ticket leaves paths alone.
TEST(GlyphsJob, PrintAllTextAsBlackPaintsTextBlack) {
  const std::string feature = "<psf:Feature xmlns:c=\"" + std::string(kCoreNamespace) +
                              "\" name=\"c:PagePrintAllTextAsBlack\"><psf:Option name=\"psk:On\"/></psf:Feature>";
  const std::string content = glyphs("UnicodeString=\"R\" Fill=\"#FF0000\"") +
                              "<Path Data=\"M 200,0 L 300,0 300,100 200,100 Z\" Fill=\"#FF0000\"/>";
  const Pam page = print(content, {sans()}, OutputMode::Rgb24, "", feature);
  ASSERT_TRUE(page.printed) << page.log;
  for (const auto& [x, y] : referenceInk('R'))
    EXPECT_EQ(std::string(page.pixel(static_cast<std::size_t>(x), static_cast<std::size_t>(y)), 3),
              std::string(3, '\0'));
  const std::string red(std::string("\xFF\0\0", 3));
  EXPECT_EQ(std::string(page.pixel(400, 80), 3), red);
  const Pam plain = print(content, {sans()});
  const auto [x, y] = referenceInk('R').front();
  EXPECT_EQ(std::string(plain.pixel(static_cast<std::size_t>(x), static_cast<std::size_t>(y)), 3), red);
}

// Text in a dictionary part, which is parsed once and drawn on every page that names it, prints
// black on the pages whose ticket says so and in its own colour on the others, in either order:
// neither the run nor the tile brush's pattern cell keeps what the page before asked for.
TEST(GlyphsJob, PrintAllTextAsBlackFollowsEachPageOfASharedDictionary) {
  const std::string ticket =
      "<psf:PrintTicket version=\"1\" "
      "xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
      "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\"><psf:Feature "
      "xmlns:c=\"" +
      std::string(kCoreNamespace) +
      "\" name=\"c:PagePrintAllTextAsBlack\"><psf:Option name=\"psk:On\"/></psf:Feature></psf:PrintTicket>";
  const std::string dictionary =
      "<ResourceDictionary xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
      "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\"><VisualBrush x:Key=\"V\" "
      "Viewbox=\"0,0,60,60\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,60,60\" ViewportUnits=\"Absolute\" "
      "TileMode=\"Tile\"><VisualBrush.Visual>"
      "<Glyphs FontUri=\"/Resources/sans.ttf\" FontRenderingEmSize=\"48\" OriginX=\"4\" OriginY=\"50\" "
      "UnicodeString=\"R\" Fill=\"#FF0000\"/>"
      "</VisualBrush.Visual></VisualBrush></ResourceDictionary>";
  const std::string page =
      "<FixedPage Width=\"559\" Height=\"793\"><Canvas><Canvas.Resources><ResourceDictionary "
      "Source=\"/Resources/shared.dict\"/></Canvas.Resources><Path Data=\"M 0,0 L 300,0 300,300 0,300 Z\" "
      "Fill=\"{StaticResource V}\"/></Canvas></FixedPage>";
  const std::vector<std::vector<bool>> orders = {{false, true, false}, {true, false, true}};
  for (const auto& black : orders) {
    testing::DocumentBuilder builder;
    builder.addPart(sans().name, sans().bytes);
    builder.addContentTypeOverride("/" + sans().name, sans().type);
    builder.addPart("Resources/shared.dict", dictionary);
    builder.addContentTypeOverride("/Resources/shared.dict", "application/vnd.ms-package.xps-resourcedictionary+xml");
    builder.addPart("Metadata/black.xml", ticket);
    builder.addContentTypeOverride("/Metadata/black.xml", "application/vnd.ms-printing.printticket+xml");
    for (const bool on : black) {
      std::vector<std::vector<std::string_view>> relationships = {{kRequiredResource, "/Resources/sans.ttf", "R0"},
                                                                  {kRequiredResource, "/Resources/shared.dict", "R1"}};
      if (on) relationships.push_back({testing::kPrintTicketType, "/Metadata/black.xml", "R2"});
      builder.addPage(1, page, testing::relationshipsPart(relationships));
    }
    const auto pages = testing::printPackage(testing::writeZip(builder.items()), black.size());
    ASSERT_EQ(pages.size(), black.size());
    for (std::size_t p = 0; p < pages.size(); ++p) {
      std::size_t red = 0, dark = 0;
      for (std::size_t y = 0; y < 300; ++y) {
        for (std::size_t x = 0; x < 300; ++x) {
          const int r = pages[p].at(x, y, 0), g = pages[p].at(x, y, 1), b = pages[p].at(x, y, 2);
          red += r == 255 && g == 0 && b == 0;
          dark += r == 0 && g == 0 && b == 0;
        }
      }
      const std::string where =
          std::string(black[0] ? "black first" : "colour first") + ", page " + std::to_string(p + 1);
      EXPECT_GT(black[p] ? dark : red, 1000U) << where;
      EXPECT_EQ(black[p] ? red : dark, 0U) << where;
    }
  }
}

// Big-endian numbers in font bytes.
std::size_t u16(const std::string& b, std::size_t at) {
  return static_cast<std::size_t>(static_cast<std::uint8_t>(b[at]) << 8 | static_cast<std::uint8_t>(b[at + 1]));
}
std::size_t u32(const std::string& b, std::size_t at) { return u16(b, at) << 16 | u16(b, at + 2); }
void put16(std::string& b, std::size_t at, std::size_t v) {
  for (int i = 0; i < 2; ++i) b[at + i] = static_cast<char>(v >> (8 - 8 * i));
}
void put32(std::string& b, std::size_t at, std::size_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// A collection of two fonts, in the order given.
std::string collectionOf(const std::string& first, const std::string& second) {
  const std::string fonts[] = {first, second};
  std::string out(12 + 8, '\0');
  out.replace(0, 4, "ttcf");
  put32(out, 4, 0x00010000);
  put32(out, 8, 2);
  std::size_t directory = out.size();
  for (const auto& font : fonts) directory += 12 + 16 * u16(font, 4);
  out.resize(directory);
  directory = 20;
  for (int f = 0; f < 2; ++f) {
    const std::string& font = fonts[f];
    const std::size_t tables = u16(font, 4);
    put32(out, 12 + 4 * f, directory);
    out.replace(directory, 12 + 16 * tables, font, 0, 12 + 16 * tables);
    for (std::size_t t = 0; t < tables; ++t) {
      const std::size_t record = 12 + 16 * t;
      while (out.size() % 4 != 0) out.push_back('\0');
      put32(out, directory + record + 8, out.size());
      out.append(font, u32(font, record + 8), u32(font, record + 12));
    }
    directory += 12 + 16 * tables;
  }
  return out;
}

// The font with one character map, of Wansung codes (platform 3, encoding 5), in which code
// 0xB0A1, the Wansung code of U+AC00, draws glyph `glyph` and no other code draws any. It keeps its
// glyph names, from which FreeType makes a Unicode map of its own.
std::string wansungFont(std::string font, std::size_t glyph) {
  constexpr std::size_t kCode = 0xB0A1;
  for (std::size_t t = 0; t < u16(font, 4); ++t) {
    const std::size_t record = 12 + 16 * t;
    if (font.compare(record, 4, "cmap") != 0) continue;
    const std::size_t at = u32(font, record + 8);
    // The table, its one encoding record, and a subtable of format 4 with two segments: the code
    // and the closing 0xFFFF.
    const std::size_t values[] = {
        0, 1, 3, 5, 12, 4, 32, 0, 4, 4, 1, 0, kCode, 0xFFFF, 0, kCode, 0xFFFF, (glyph - kCode) & 0xFFFF, 1, 0, 0};
    std::size_t offset = at;
    for (std::size_t i = 0; i < std::size(values); ++i) {
      if (i == 4) {  // the subtable's offset is 32 bits long
        put32(font, offset, values[i]);
        offset += 4;
        continue;
      }
      put16(font, offset, values[i]);
      offset += 2;
    }
    put32(font, record + 12, offset - at);
    return font;
  }
  ADD_FAILURE() << "no character map";
  return font;
}

// The font as an obfuscated part of that name: its first 32 bytes XORed with the GUID's bytes,
// taken from the right.
Font obfuscatedAs(const std::string& name, std::string bytes) {
  std::string_view leaf = std::string_view(name).substr(name.rfind('/') + 1);
  if (leaf.starts_with('{')) leaf.remove_prefix(1);
  const std::string guid(leaf.substr(0, 36));
  std::string hex;
  for (const char c : guid)
    if (c != '-') hex.push_back(c);
  for (std::size_t i = 0; i < 32; ++i)
    bytes[i] = static_cast<char>(bytes[i] ^ std::stoi(hex.substr(30 - 2 * (i % 16), 2), nullptr, 16));
  return {name, bytes, "application/vnd.ms-package.obfuscated-opentype"};
}

// A font part prints its own glyphs however it is stored: obfuscated, named in another letter case
// than its URI, or as a face of a collection; CFF outlines as TrueType ones, with simulations too.
// Stored in the package, the part is restored where the package holds it, which the face then reads.
TEST(GlyphsJob, FontsAsProducersStoreThemPrintTheirOwnGlyphs) {
  const std::string cff = fileBytes("/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf");
  const std::string serif = fileBytes("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
  const Font plainCff{"Resources/cff.otf", cff};
  const std::string run = "UnicodeString=\"Rdxg\" Fill=\"#000000\"";
  for (const std::string simulation : {"", "BoldItalicSimulation"}) {
    const std::string attributes = run + (simulation.empty() ? "" : " StyleSimulations=\"" + simulation + "\"");
    const Pam sansPage = print(glyphs(attributes), {sans()});
    const Pam cffPage = print(glyphs(attributes, "/Resources/cff.otf"), {plainCff});
    ASSERT_TRUE(sansPage.printed && cffPage.printed) << sansPage.log << cffPage.log;
    const struct {
      const char* what;
      std::string uri;
      Font font;
      const Pam& expected;
    } cases[] = {
        {"obfuscated CFF", "/Resources/0B6C1C5F-0E0C-4A8E-9D3E-0A1B2C3D4E5F.odttf",
         obfuscatedAs("Resources/0B6C1C5F-0E0C-4A8E-9D3E-0A1B2C3D4E5F.odttf", cff), cffPage},
        {"obfuscated, lower-case GUID", "/Resources/0b6c1c5f-0e0c-4a8e-9d3e-0a1b2c3d4e5f.odttf",
         obfuscatedAs("Resources/0b6c1c5f-0e0c-4a8e-9d3e-0a1b2c3d4e5f.odttf", sans().bytes), sansPage},
        {"obfuscated, GUID in braces and more after it", "/Resources/{0B6C1C5F-0E0C-4A8E-9D3E-0A1B2C3D4E5F}-1.odttf",
         obfuscatedAs("Resources/{0B6C1C5F-0E0C-4A8E-9D3E-0A1B2C3D4E5F}-1.odttf", sans().bytes), sansPage},
        {"name in another case", "/resources/SANS.TTF", {"Resources/Sans.ttf", sans().bytes}, sansPage},
        {"second face of a collection",
         "/Resources/both.ttc#1",
         {"Resources/both.ttc", collectionOf(serif, sans().bytes)},
         sansPage},
        {"CFF in a collection", "/Resources/both.ttc#1", {"Resources/both.ttc", collectionOf(serif, cff)}, cffPage},
    };
    for (const auto& test : cases) {
      for (const auto method : {testing::ZipMethod::Deflated, testing::ZipMethod::Stored}) {
        const Pam page = print(glyphs(attributes, test.uri), {test.font}, OutputMode::Rgb24, "", "", 150, "", method);
        const bool stored = method == testing::ZipMethod::Stored;
        ASSERT_TRUE(page.printed) << test.what << " " << simulation << " " << stored << "\n" << page.log;
        EXPECT_TRUE(page.samples == test.expected.samples) << test.what << " " << simulation << " " << stored;
      }
    }
  }
  // Both faces of one obfuscated collection on a page, however it is stored: the part is restored
  // once, for both.
  const auto twoFaces = [&](const std::string& uri) {
    return glyphs(run, uri + "#0") + glyphs(run + " RenderTransform=\"1,0,0,1,0,100\"", uri + "#1");
  };
  const std::string name = "Resources/0B6C1C5F-0E0C-4A8E-9D3E-0A1B2C3D4E5F.odttf";
  const Pam plain = print(twoFaces("/Resources/both.ttc"), {{"Resources/both.ttc", collectionOf(serif, sans().bytes)}});
  ASSERT_TRUE(plain.printed) << plain.log;
  for (const auto method : {testing::ZipMethod::Deflated, testing::ZipMethod::Stored}) {
    const Pam page = print(twoFaces("/" + name), {obfuscatedAs(name, collectionOf(serif, sans().bytes))},
                           OutputMode::Rgb24, "", "", 150, "", method);
    ASSERT_TRUE(page.printed) << page.log;
    EXPECT_TRUE(page.samples == plain.samples) << (method == testing::ZipMethod::Stored ? "stored" : "deflated");
  }
}

// The glyph that DejaVu Sans draws for a character.
FT_UInt sansGlyphIndex(FT_ULong character) {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  EXPECT_EQ(FT_Init_FreeType(&library), 0);
  EXPECT_EQ(FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(sans().bytes.data()),
                               static_cast<FT_Long>(sans().bytes.size()), 0, &face),
            0);
  const FT_UInt index = face != nullptr ? FT_Get_Char_Index(face, character) : 0;
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return index;
}

// A font whose only character map is of Wansung codes prints a Hangul syllable through its code,
// not through the Unicode map that FreeType makes from its glyph names; so does such a face of a
// collection.
TEST(GlyphsJob, AFontOfWansungCodesPrintsThroughThem) {
  const FT_UInt k = sansGlyphIndex('K');
  const std::string wansung = wansungFont(sans().bytes, k);
  const std::string serif = fileBytes("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");

  const Pam expected = print(glyphs("UnicodeString=\"K\" Fill=\"#000000\""), {sans()});
  ASSERT_TRUE(expected.printed) << expected.log;
  const struct {
    const char* what;
    std::string uri;
    Font font;
  } cases[] = {
      {"a font", "/Resources/wansung.ttf", {"Resources/wansung.ttf", wansung}},
      {"the second face of a collection",
       "/Resources/both.ttc#1",
       {"Resources/both.ttc", collectionOf(serif, wansung)}},
      {"the first face of a collection", "/Resources/both.ttc", {"Resources/both.ttc", collectionOf(wansung, serif)}},
  };
  for (const auto& test : cases) {
    const Pam page = print(glyphs("UnicodeString=\"\xEA\xB0\x80\" Fill=\"#000000\"", test.uri), {test.font});
    ASSERT_TRUE(page.printed) << test.what << "\n" << page.log;
    EXPECT_TRUE(page.samples == expected.samples) << test.what;
  }
}

// The font with no character map that the glyphs take: its maps marked as of Macintosh Japanese
// codes (platform 1, encoding 1), and its glyph names dropped (a 'post' table of version 3), from
// which FreeType would make a Unicode map of its own.
std::string fontWithoutUsableMaps(std::string font) {
  for (std::size_t t = 0; t < u16(font, 4); ++t) {
    const std::size_t record = 12 + 16 * t;
    const std::size_t at = u32(font, record + 8);
    if (font.compare(record, 4, "cmap") == 0) {
      for (std::size_t e = 0; e < u16(font, at + 2); ++e)
        put16(font, at + 4 + 8 * e, 1), put16(font, at + 6 + 8 * e, 1);
    } else if (font.compare(record, 4, "post") == 0) {
      put32(font, at, 0x00030000);
    }
  }
  return font;
}

// Producers embed subsets without a character map that they address by glyph index alone: such a
// font prints its glyphs by index, and a character that it cannot look up as its missing glyph,
// and the page prints.
TEST(GlyphsJob, AFontWithoutACharacterMapPrintsItsGlyphsByIndex) {
  const std::string r = std::to_string(sansGlyphIndex('R'));
  const std::string d = std::to_string(sansGlyphIndex('d'));

  const Font unmapped{"Resources/unmapped.ttf", fontWithoutUsableMaps(sans().bytes)};
  const struct {
    const char* what;
    std::string run, expected;
  } cases[] = {
      {"glyph indices", "Indices=\"" + r + ";" + d + "\"", "UnicodeString=\"Rd\""},
      {"glyph indices over characters", "UnicodeString=\"Rd\" Indices=\"" + r + ";" + d + "\"", "UnicodeString=\"Rd\""},
      {"characters", "UnicodeString=\"Rd\"", "Indices=\"0;0\""},
  };
  for (const auto& test : cases) {
    const Pam expected = print(glyphs(test.expected + " Fill=\"#000000\""), {sans()});
    const Pam page = print(glyphs(test.run + " Fill=\"#000000\"", "/Resources/unmapped.ttf"), {unmapped});
    ASSERT_TRUE(expected.printed && page.printed) << test.what << "\n" << expected.log << page.log;
    EXPECT_TRUE(page.samples == expected.samples) << test.what;
  }
}

// A job may name more fonts than there are handles to open them with: those that no run draws
// with are closed when the handles run out, and opened again when a run draws with them.
TEST(GlyphsJob, MoreFontsThanHandlesPrint) {
  const std::string run = glyphs("UnicodeString=\"Rdxg\" Fill=\"#000000\"");
  const Pam expected = print(run, {sans()});
  std::vector<Font> fonts = {sans()};
  std::string content = run;
  // Runs of no size open their fonts and draw nothing, so these need no glyphs.
  for (std::size_t i = 0; i < FRSSwitch::kMaxHandles; ++i) {
    fonts.push_back({"Resources/f" + std::to_string(i) + ".ttf", std::string("\0\1\0\0", 4)});
    content += "<Glyphs FontUri=\"/" + fonts.back().name +
               "\" FontRenderingEmSize=\"0\" OriginX=\"1\" OriginY=\"1\" UnicodeString=\"a\" Fill=\"#000000\"/>";
  }
  content += run;
  const Pam page = print(content, fonts);
  ASSERT_TRUE(expected.printed && page.printed) << expected.log << page.log.substr(0, 2000);
  EXPECT_TRUE(page.samples == expected.samples);
}

}  // namespace
}  // namespace xpsrender
