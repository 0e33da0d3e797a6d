// Pages that once broke the filter: each job ends cleanly, printed or refused. Under the
// sanitizers, undefined arithmetic on their numbers fails the test too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "robust/job_harness.h"
#include "support/image_fixtures.h"
#include "support/package_writer.h"

namespace xpsrender::robust {
namespace {

struct HostilePage {
  const char* what;
  const char* markup;
};

const HostilePage kPages[] = {
    {"an opacity mask under a transform that stretches a page a billion times",
     R"(<FixedPage Width="816" Height="1056"><Canvas RenderTransform="0.96,0,0,1e9,408,48">)"
     R"(<Path Data="M 16,22 L 179,20 184,179 19,183 Z" Fill="#846233"><Path.OpacityMask>)"
     R"(<LinearGradientBrush StartPoint="33,60" EndPoint="171,140" MappingMode="Absolute">)"
     R"(<LinearGradientBrush.GradientStops><GradientStop Color="#FF000000" Offset="0"/>)"
     R"(<GradientStop Color="#00000000" Offset="1"/></LinearGradientBrush.GradientStops>)"
     R"(</LinearGradientBrush></Path.OpacityMask></Path></Canvas></FixedPage>)"},
};

TEST(HostilePages, EachEndsCleanly) {
  for (const HostilePage& page : kPages) {
    const std::string job = pageJob(page.markup);
    const JobRun run = runJob(job, {.dpi = 100});
    EXPECT_EQ(judge(job, run, run), "") << page.what;
  }
}

// A dashed curve that starts a billion units off the page: cutting its dashes one by one along the
// whole curve made tens of millions of them, held until the page was drawn. It prints at once, in
// bounded memory.
TEST(HostilePages, ADashedCurveFromFarOffThePagePrintsInBoundedMemory) {
  const std::string job = pageJob(
      R"(<FixedPage Width="816" Height="1056"><Path Data="M -1e9,169.89 C 19.09,-12.37 176.96,-10.72 175.77,172.38")"
      R"( Stroke="#418433" StrokeThickness="16" StrokeDashArray="1.5 1"/></FixedPage>)");
  const JobRun run = runJob(job, {.cap = std::size_t{256} << 20, .dpi = 100});
  EXPECT_EQ(run.interpreted, XPSResult::Ok) << (run.log.empty() ? "" : run.log.back());
  EXPECT_EQ(judge(job, run, run), "");
}

// A square stroked 20 units wide with dashes and gaps of about a ten-thousandth of the width: at
// 600 dpi a dash is an eightieth of a pixel, and walking them one by one made 200,000 figures that a
// tiled or gradient brush then clipped again and again (minutes of work). Under the centre rule the
// pixels see only which centres fall in a dash: here dashes of 1/121 and gaps of 2/121 pixels,
// from a square whose sides lie on pixel centres, sample every column as a dash of 1 and a gap of
// 2 pixels would. Both give the same page with each kind of brush, within a small memory. (The
// page is the sheet's own size, so that it is not scaled to fit.)
TEST(HostilePages, AFinelyDashedSquarePrintsAsItsPixelCentresSeeItWithEveryBrush) {
  const Bytes png = encodePNG(codedPicture(8, 8, 3));
  const std::string tile(png.begin(), png.end());
  const char* brushes[] = {
      R"(<SolidColorBrush Color="#FF2040A0"/>)",
      R"(<ImageBrush ImageSource="/tile.png" Viewbox="0,0,8,8" ViewboxUnits="Absolute" Viewport="0,0,10,10")"
      R"( ViewportUnits="Absolute" TileMode="Tile" Transform="0.8,0.6,-0.6,0.8,0,0"/>)",
      R"(<VisualBrush Viewbox="0,0,10,10" ViewboxUnits="Absolute" Viewport="0,0,10,10" ViewportUnits="Absolute")"
      R"( TileMode="Tile"><VisualBrush.Visual><Canvas><Path Data="M0,0 L5,0 5,5 0,5Z" Fill="#FFFF0000"/>)"
      R"(<Path Data="M5,5 L10,5 10,10 5,10Z" Fill="#FF00A000"/></Canvas></VisualBrush.Visual></VisualBrush>)",
      R"(<LinearGradientBrush MappingMode="Absolute" StartPoint="100,100" EndPoint="300,300">)"
      R"(<LinearGradientBrush.GradientStops><GradientStop Color="#FFFF0000" Offset="0"/>)"
      R"(<GradientStop Color="#FF0000FF" Offset="1"/></LinearGradientBrush.GradientStops></LinearGradientBrush>)",
      R"(<RadialGradientBrush MappingMode="Absolute" Center="200,200" GradientOrigin="200,200" RadiusX="150")"
      R"( RadiusY="150"><RadialGradientBrush.GradientStops><GradientStop Color="#FFFF0000" Offset="0"/>)"
      R"(<GradientStop Color="#FF0000FF" Offset="1"/></RadialGradientBrush.GradientStops></RadialGradientBrush>)",
  };
  // In units of the 20-unit width, at 6.25 pixels a unit: 1/15125 is 1/121 of a pixel.
  const char* fine = R"(StrokeDashArray="0.0000661157025 0.000132231405" StrokeDashOffset="0.000165289256")";
  const char* coarse = R"(StrokeDashArray="0.008 0.016" StrokeDashOffset="0.02")";
  for (const char* brush : brushes) {
    std::vector<PageImage> pages;
    for (const char* dashes : {fine, coarse}) {
      testing::DocumentBuilder document;
      char markup[2048];
      std::snprintf(
          markup, sizeof markup,
          R"(<FixedPage Width="559.3700787" Height="793.7007874"><Path Data="M 100.08,100.08 H 300.08 V 300.08 H 100.08 Z")"
          R"( StrokeThickness="20" %s><Path.Stroke>%s</Path.Stroke></Path></FixedPage>)",
          dashes, brush);
      document.addPage(1, markup, testing::relationshipsPart({{testing::kRequiredResourceType, "/tile.png", "R1"}}));
      document.addPart("tile.png", tile);
      const JobRun run = runJob(testing::writeZip(document.items()), {.cap = std::size_t{64} << 20, .dpi = 600});
      ASSERT_EQ(run.interpreted, XPSResult::Ok) << brush << (run.log.empty() ? "" : run.log.back());
      ASSERT_EQ(run.pages.size(), 1u);
      pages.push_back(run.pages[0]);
    }
    EXPECT_TRUE(pages[0] == pages[1]) << brush;
  }
}

// A page of many fills of one image, magnified (a logo on every row of a table, a catalogue's
// swatch), each fill a brush of its own, as producers write them: a magnified image goes to the
// page as its source pixels, and once its rows are kept, the tiles of every fill share one copy
// of them rather than each holding its own. The page's memory then grows with the fills' rasters
// and coverage, not with a copy of the image a fill (2,000 fills of a 200 by 200 picture held
// 260 MB). Its first fills print as the same fills of as many parts of the same bytes, which share
// nothing. JPEG and PNG.
TEST(HostilePages, ManyFillsOfOneMagnifiedImageShareItsPixels) {
  constexpr int kFills = 2000, kCompared = 60, kColumns = 40;
  const Picture picture = codedPicture(200, 200, 3);
  const struct {
    const char* type;
    Bytes bytes;
  } kinds[] = {{"jpg", encodeJPEG(picture)}, {"png", encodePNG(picture)}};
  // The fills, all of one part or each of its own copy.
  const auto job = [](const char* type, const Bytes& bytes, int fills, bool copies) {
    std::string markup = R"(<FixedPage Width="816" Height="1056">)";
    testing::DocumentBuilder document;
    const int parts = copies ? fills : 1;
    std::vector<std::string> names, ids;
    std::vector<std::vector<std::string_view>> required;
    for (int i = 0; i < parts; ++i) {
      names.push_back("/picture" + std::to_string(i) + "." + type);
      ids.push_back("R" + std::to_string(i));
      document.addPart(names.back().substr(1), std::string(bytes.begin(), bytes.end()));
    }
    for (int i = 0; i < parts; ++i) required.push_back({testing::kRequiredResourceType, names[i], ids[i]});
    for (int i = 0; i < fills; ++i) {
      // Rows of fills a little apart, each at its own phase in the bands.
      const double x = 4 + (i % kColumns) * 11.3, y = 4 + (i / kColumns) * 13.7;
      char fill[512];
      std::snprintf(
          fill, sizeof fill,
          R"(<Path Data="M %.2f,%.2f h 300 v 300 h -300 Z"><Path.Fill><ImageBrush ImageSource="/picture%d.%s")"
          R"( Viewbox="0,0,200,200" ViewboxUnits="Absolute" Viewport="%.2f,%.2f,300,300")"
          R"( ViewportUnits="Absolute"/></Path.Fill></Path>)",
          x, y, copies ? i : 0, type, x, y);
      markup += fill;
    }
    markup += "</FixedPage>";
    document.addPage(1, markup, testing::relationshipsPart(required));
    return testing::writeZip(document.items());
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.type);
    const JobRun many = runJob(job(kind.type, kind.bytes, kFills, false), {.dpi = 100});
    ASSERT_EQ(many.interpreted, XPSResult::Ok) << (many.log.empty() ? "" : many.log.back());
    ASSERT_EQ(many.pages.size(), 1u);
    // A copy of the picture's pixels is 120 KB.
    EXPECT_LT(many.peakBytes, std::size_t{48} << 20);
    const JobRun shared = runJob(job(kind.type, kind.bytes, kCompared, false), {.dpi = 100});
    const JobRun apart = runJob(job(kind.type, kind.bytes, kCompared, true), {.dpi = 100});
    ASSERT_EQ(shared.pages.size(), 1u);
    ASSERT_EQ(apart.pages.size(), 1u);
    EXPECT_TRUE(shared.pages[0] == apart.pages[0]);
  }
}

// A stroked path of 2,000,000 segments at 600 dpi: its outline, its points and its edges take a
// small constant a segment (about 420 bytes in all), under 10^9 bytes.
TEST(HostilePages, AStrokeOfTwoMillionSegmentsPrintsInBoundedMemory) {
  constexpr int kSegments = 2000000, kAcross = 20000;
  std::string data = "M 50,50 L";
  data.reserve(std::size_t{kSegments} * 14);
  for (int i = 0; i < kSegments; ++i) {
    char point[40];
    std::snprintf(point, sizeof point, " %.3f,%.2f", 50 + (i % kAcross) * 0.035,
                  50 + (i % 2) * 4 + (i / kAcross) * 9.0);
    data += point;
  }
  const std::string job =
      pageJob(R"(<FixedPage Width="816" Height="1056"><Path Stroke="#FF000000" StrokeThickness="1" Data=")" + data +
              R"("/></FixedPage>)");
  const JobRun run = runJob(job, {.dpi = 600});
  EXPECT_EQ(run.interpreted, XPSResult::Ok) << (run.log.empty() ? "" : run.log.back());
  EXPECT_LT(run.peakBytes, std::size_t{1000000000});
}

// An uncompressed gray TIFF of one strip, written field by field, with `padding` bytes that no
// field points to before its directory.
std::string grayTIFF(std::uint32_t width, std::uint32_t height, std::size_t padding) {
  struct Field {
    std::uint16_t tag, type;
    std::uint32_t value;
  };
  constexpr std::uint32_t kFields = 9;
  const auto directory = static_cast<std::uint32_t>(8 + padding);
  const std::uint32_t pixels = directory + 2 + kFields * 12 + 4;
  const Field fields[kFields] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},
                                 {259, 3, 1},     {262, 3, 1},      {273, 4, pixels},
                                 {277, 3, 1},     {278, 4, height}, {279, 4, width * height}};
  std::string file = "II*";
  const auto put = [&](std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file += static_cast<char>(value >> (8 * i));
  };
  file += '\0';
  put(directory, 4);
  file.append(padding, '\x5A');
  put(kFields, 2);
  for (const Field& field : fields) {
    put(field.tag, 2);
    put(field.type, 2);
    put(1, 4);
    put(field.value, 4);
  }
  put(0, 4);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) file += static_cast<char>((x ^ y) * 7);
  return file;
}

// A font part and an image part that are read whole, 16 MB each, stored in the package: the part
// is read where the package holds it, not copied, so that the job holds its bytes once.
TEST(HostilePages, LargeStoredPartsReadWholeAreHeldOnce) {
  constexpr std::size_t kPartBytes = std::size_t{16} << 20, kJobBytes = std::size_t{4} << 20;
  std::ifstream file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  std::string font{std::istreambuf_iterator<char>(file), {}};
  ASSERT_FALSE(font.empty());
  const Bytes noise = noiseBytes(kPartBytes - font.size(), 5);
  font.append(noise.begin(), noise.end());
  // Obfuscated as writers store fonts: the part's first 32 bytes XORed with the GUID of its name.
  const std::string guid = "0B6C1C5F-0E0C-4A8E-9D3E-0A1B2C3D4E5F";
  std::string obfuscated = font;
  std::string key;
  for (std::size_t i = 0; i < guid.size(); ++i) {
    if (guid[i] == '-') continue;
    key += static_cast<char>(std::stoi(guid.substr(i, 2), nullptr, 16));
    ++i;
  }
  for (std::size_t i = 0; i < 32; ++i) obfuscated[i] = static_cast<char>(obfuscated[i] ^ key[15 - i % 16]);

  struct Case {
    const char* what;
    std::string name, type, bytes, markup;
  };
  const std::string glyphs = R"(<Glyphs Fill="#FF000000" FontRenderingEmSize="40" OriginX="20" OriginY="60" )"
                             R"(UnicodeString="Held once" FontUri=")";
  const Case cases[] = {
      {"a font", "/Resources/font.ttf", "application/vnd.ms-opentype", font, glyphs + R"(/Resources/font.ttf"/>)"},
      {"an obfuscated font", "/Resources/" + guid + ".odttf", "application/vnd.ms-package.obfuscated-opentype",
       obfuscated, glyphs + "/Resources/" + guid + R"(.odttf"/>)"},
      {"a TIFF image", "/Resources/image.tif", "image/tiff", grayTIFF(256, 256, kPartBytes),
       R"(<Path Data="M 20,20 L 400,20 400,400 20,400 Z"><Path.Fill><ImageBrush ImageSource="/Resources/image.tif" )"
       R"(Viewbox="0,0,256,256" ViewboxUnits="Absolute" Viewport="20,20,380,380" ViewportUnits="Absolute"/>)"
       R"(</Path.Fill></Path>)"},
  };
  for (const Case& part : cases) {
    testing::DocumentBuilder document;
    document.addPage(1, R"(<FixedPage Width="816" Height="1056">)" + part.markup + "</FixedPage>",
                     testing::relationshipsPart({{testing::kRequiredResourceType, part.name, "R1"}}));
    document.addPart(part.name.substr(1), part.bytes);
    document.addContentTypeOverride(part.name, part.type);
    const JobRun printed =
        runJob(testing::writeZip(document.items(), {.method = testing::ZipMethod::Stored}), {.dpi = 100});
    EXPECT_EQ(printed.interpreted, XPSResult::Ok)
        << part.what << ": " << (printed.log.empty() ? "" : printed.log.back());
    ASSERT_EQ(printed.pages.size(), 1u) << part.what;
    // Something was drawn: the page is not blank.
    EXPECT_TRUE(std::any_of(printed.pages[0].rows.begin(), printed.pages[0].rows.end(), [](const std::string& row) {
      return row.find_first_not_of('\xFF') != std::string::npos;
    })) << part.what;
    EXPECT_LT(printed.peakBytes, part.bytes.size() + kJobBytes) << part.what;
  }
}

// Runs of 1,000,000 glyphs at 600 dpi, every glyph on the page: placed on a grid by its offsets,
// one cluster of two characters a glyph, and every glyph of a large font in turn. A glyph costs a
// small constant while its run is laid out and painted (its position and place, 48 bytes, and a
// mask record of 44 bytes in each band that it touches), beside the run's markup, which is held
// about four times while it is read and drawn. Cluster maps once moved the rest of the run for each
// cluster, which took minutes for a run this long; they are resolved in one pass.
TEST(HostilePages, GlyphRunsOfAMillionGlyphsPrintInBoundedMemory) {
  constexpr int kGlyphs = 1000000, kColumns = 1000;
  constexpr std::size_t kBytesPerGlyph = 48 + 2 * 44 + 24, kMarkupCopies = 4, kPage = std::size_t{32} << 20;
  const auto run = [](const std::string& attributes) {
    return R"(<Glyphs Fill="#FF000000" FontUri="/Resources/font.ttf" OriginX="20" OriginY="40" )" + attributes + "/>";
  };
  std::string grid, gridText, clusters, clusterText, font;
  for (int i = 0; i < kGlyphs; ++i) {
    char entry[64];
    // In hundredths of the 3-unit em: columns 0.76 units apart, rows 1 unit apart.
    std::snprintf(entry, sizeof entry, "%d,0,%.1f,-%d;", 36 + i % 26, (i % kColumns) * 25.3, i / kColumns * 33);
    grid += entry;
    gridText += static_cast<char>('A' + i % 26);
    std::snprintf(entry, sizeof entry, "(2:1)%d;", 68 + i % 26);
    clusters += entry;
    clusterText += "ab";
    std::snprintf(entry, sizeof entry, "%d,20;", 1 + i % 6000);
    font += entry;
  }
  for (std::string* indices : {&grid, &clusters, &font}) indices->pop_back();  // the last ';'
  const std::string runs[] = {
      run(R"(FontRenderingEmSize="3" UnicodeString=")" + gridText + R"(" Indices=")" + grid + R"(")"),
      run(R"(FontRenderingEmSize="3" UnicodeString=")" + clusterText + R"(" Indices=")" + clusters + R"(")"),
      run(R"(FontRenderingEmSize="4" Indices=")" + font + R"(")"),
  };
  std::ifstream file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  const std::string fontBytes{std::istreambuf_iterator<char>(file), {}};
  ASSERT_FALSE(fontBytes.empty());
  for (const std::string& glyphs : runs) {
    testing::DocumentBuilder document;
    document.addPage(1, R"(<FixedPage Width="816" Height="1056">)" + glyphs + "</FixedPage>",
                     testing::relationshipsPart({{testing::kRequiredResourceType, "/Resources/font.ttf", "R1"}}));
    document.addPart("Resources/font.ttf", fontBytes);
    document.addContentTypeOverride("/Resources/font.ttf", "application/vnd.ms-opentype");
    const JobRun printed = runJob(testing::writeZip(document.items()), {.dpi = 600});
    EXPECT_EQ(printed.interpreted, XPSResult::Ok) << (printed.log.empty() ? "" : printed.log.back());
    ASSERT_EQ(printed.pages.size(), 1u);
    EXPECT_LT(printed.peakBytes, kPage + kMarkupCopies * glyphs.size() + kGlyphs * kBytesPerGlyph)
        << glyphs.substr(0, 120);
  }
}

// Two hundred soft-edged pictures, each a Canvas without a Clip under an opacity mask. The mask of
// such a Canvas is painted over the whole page, and the page keeps every mask until it is drawn:
// only the part that the brush painted and the Canvas drew under may stay, or the page takes a
// page-sized mask for each picture.
TEST(HostilePages, SoftEdgedPicturesPrintInBoundedMemory) {
  const struct {
    const char* what;
    const char* mask;  // %1$d and %2$d: the picture's corner
  } kMasks[] = {
      {"a radial gradient",
       R"(<RadialGradientBrush MappingMode="Absolute" Center="%1$d,%2$d" GradientOrigin="%1$d,%2$d" RadiusX="20")"
       R"( RadiusY="20"><RadialGradientBrush.GradientStops><GradientStop Color="#FF000000" Offset="0.5"/>)"
       R"(<GradientStop Color="#00000000" Offset="1"/></RadialGradientBrush.GradientStops></RadialGradientBrush>)"},
      {"a linear gradient that shows everywhere",
       R"(<LinearGradientBrush MappingMode="Absolute" StartPoint="%1$d,%2$d" EndPoint="%1$d,200">)"
       R"(<LinearGradientBrush.GradientStops><GradientStop Color="#40000000" Offset="0"/>)"
       R"(<GradientStop Color="#FF000000" Offset="1"/></LinearGradientBrush.GradientStops></LinearGradientBrush>)"},
      {"a visual in a viewport",
       R"(<VisualBrush ViewboxUnits="Absolute" ViewportUnits="Absolute" Viewbox="0,0,40,40")"
       R"( Viewport="%1$d,%2$d,40,40" TileMode="None"><VisualBrush.Visual><Path Fill="#80000000")"
       R"( Data="M 0,0 L 40,0 40,40 0,40 Z"/></VisualBrush.Visual></VisualBrush>)"},
  };
  constexpr int kPictures = 200;
  constexpr std::size_t kPageMask = std::size_t{850} * 1100;  // at 100 dpi
  for (const auto& mask : kMasks) {
    std::string page = R"(<FixedPage Width="816" Height="1056">)";
    for (int i = 0; i < kPictures; ++i) {
      const int x = 20 + i % 18 * 42, y = 20 + i / 18 * 60;
      char brush[1024];
      std::snprintf(brush, sizeof brush, mask.mask, x, y);
      char box[64];
      std::snprintf(box, sizeof box, "M %d,%d l 40,0 0,40 -40,0 Z", x, y);
      const std::string picture = std::string("<Canvas.OpacityMask>") + brush +
                                  "</Canvas.OpacityMask><Path Fill=\"#FF2060A0\" Data=\"" + box + "\"/></Canvas>";
      page += "<Canvas>" + picture;
    }
    const JobRun run = runJob(pageJob(page + "</FixedPage>"), {.dpi = 100});
    EXPECT_EQ(run.interpreted, XPSResult::Ok) << (run.log.empty() ? "" : run.log.back());
    ASSERT_EQ(run.pages.size(), 1u) << mask.what;
    EXPECT_LT(run.peakBytes, kPageMask * 8) << mask.what;
  }
}

// A page whose set-up fails after it has taken its place on the sheet (its ticket names a blend
// profile that the package does not hold) is dropped: the job fails for that reason, and no page is
// delivered in its stead.
TEST(HostilePages, APageWhoseSetUpFailsIsDroppedForItsOwnReason) {
  testing::DocumentBuilder document;
  document.addPage(1, R"(<FixedPage Width="200" Height="200"/>)");
  document.addPage(1, R"(<FixedPage Width="200" Height="200"/>)",
                   testing::relationshipsPart({{testing::kPrintTicketType, "/Tickets/2.xml", "T"}}));
  document.addPart("Tickets/2.xml",
                   R"(<psf:PrintTicket xmlns:psf="http://schemas.microsoft.com/windows/2003/08/printing/)"
                   R"(printschemaframework" xmlns:psk="http://schemas.microsoft.com/windows/2003/08/printing/)"
                   R"(printschemakeywords" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )"
                   R"(xmlns:xsd="http://www.w3.org/2001/XMLSchema" version="1">)"
                   R"(<psf:Feature name="psk:PageBlendColorSpace"><psf:Option name="psk:ICCProfile"/></psf:Feature>)"
                   R"(<psf:ParameterInit name="psk:PageBlendColorSpaceICCProfileURI">)"
                   R"(<psf:Value xsi:type="xsd:string">/Missing.icc</psf:Value></psf:ParameterInit>)"
                   R"(</psf:PrintTicket>)");
  const std::string job = testing::writeZip(document.items());
  const JobRun run = runJob(job);
  EXPECT_NE(run.interpreted, XPSResult::Ok);
  EXPECT_EQ(std::count(run.events.begin(), run.events.end(), "start_page"), 1);
  const auto mentions = [&run](std::string_view text) {
    return std::any_of(run.log.begin(), run.log.end(),
                       [text](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(mentions("Missing.icc"));
  EXPECT_FALSE(mentions("PDIFinishPage"));
  EXPECT_EQ(judge(job, run, run), "");
}

}  // namespace
}  // namespace xpsrender::robust
