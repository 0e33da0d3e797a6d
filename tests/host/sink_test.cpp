/*
 * Feeds hand-made pages straight into the command's sink and checks the images, the events and the
 * mode that it leaves. geometryOf describes a raster and deliver sends it as StartPage, one Band
 * and EndPage, in that order. The byte arrays are laid out as a filter delivers them, with padding
 * and packed pixels, while the expected files hold one byte per sample.
 */
#include "host/sink.h"

#include <gtest/gtest.h>

#include "support/temporary_folder.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace xpsrender::host {
namespace {

class SinkTest : public ::testing::Test {
 protected:
  std::string path(const std::string& leaf) const { return folder_ / leaf; }

  static std::string contents(const std::string& file) { return TemporaryFolder::contents(file); }

  // Delivers one page of `rows` rows in one band.
  static void deliver(Sink& sink, PageGeometry geometry, const std::vector<std::uint8_t>& planes, std::uint64_t stride,
                      HRESULT result = S_OK) {
    // geometryOf leaves the header empty, and it is filled in here on the local copy.
    geometry.header = payloadHeader<PageGeometry>();
    BandLayoutRequest layout{};
    // The page number is 1 in every call, so a second image gets its number from the sink's own
    // count.
    PageInfo page{payloadHeader<PageInfo>(), nullptr, &geometry, 1, 0, &layout};
    ASSERT_EQ(sink.StartPage(&page), S_OK);
    // The band starts at row 0 and covers the full height. The planes follow one another in one
    // buffer, each taking stride times height bytes.
    BandInfo band{
        payloadHeader<BandInfo>(), 0, geometry.pageHeight, planes.data(), planes.size(), stride, nullptr, 0, 0, 0, 0};
    ASSERT_EQ(sink.Band(&band), S_OK);
    ASSERT_EQ(sink.EndPage(result), S_OK);
  }

  TemporaryFolder folder_{"sink_test"};
};

// Builds a geometry from the few values that matter here. Three components in a single plane count
// as interleaved; one component, or one plane per component, does not.
PageGeometry geometryOf(std::uint32_t mode, int bitsPerPixel, int bitsPerComponent, int components, int planes,
                        std::uint32_t width, std::uint32_t height) {
  PageGeometry geometry{};
  geometry.outputMode = mode;
  geometry.bitsPerPixel = static_cast<std::uint8_t>(bitsPerPixel);
  geometry.bitsPerComponent = static_cast<std::uint8_t>(bitsPerComponent);
  geometry.components = static_cast<std::uint8_t>(components);
  geometry.planes = static_cast<std::uint8_t>(planes);
  geometry.interleaved = planes == 1 && components == 3 ? 1 : 0;
  geometry.resolutionX = geometry.resolutionY = 600;
  geometry.pageWidth = width;
  geometry.pageHeight = height;
  return geometry;
}

TEST(NumberedPath, FillsInTheNumber) {
  EXPECT_EQ(numberedPath("page-%d.pam", 7), "page-7.pam");
  EXPECT_EQ(numberedPath("page-%03d.png", 7), "page-007.png");
  // A doubled percent sign stands for a plain one and takes no number.
  EXPECT_EQ(numberedPath("100%%-%d", 2), "100%-2");
  EXPECT_EQ(numberedPath("only.pam", 1), "only.pam");
  // A pattern without a number is good for the first page only; a second would overwrite it.
  EXPECT_EQ(numberedPath("only.pam", 2), std::nullopt);
}

TEST_F(SinkTest, UnpacksWordsWithTheLeftmostPixelInTheMostSignificantBits) {
  Sink sink({path("page-%d.pam"), "", nullptr, OutputMode::Gray2, nullptr, nullptr});
  // Two rows of 2-bit gray, 20 pixels cut from a 32-pixel padded row of two words.
  std::vector<std::uint8_t> plane(16, 0);
  // In a little-endian word byte 3 holds the top bits, so pixels 0 to 3 get the values 3, 2, 1, 0.
  // Pixel 15 is then found in the lowest two bits of byte 0.
  plane[3] = 0b11'10'01'00;      // pixels 0 to 3: the top byte of the first little-endian word
  plane[0] = 0b00'00'00'11;      // pixel 15
  // A row is 32 pixels of 2 bits, or 8 bytes. Pixel 16 opens the second word of the row, whose top
  // byte is byte 7, and its value is 2.
  plane[8 + 7] = 0b10'00'00'00;  // second row, pixel 16
  deliver(sink, geometryOf(63, 2, 2, 1, 1, 20, 2), plane, 8);
  const std::string pam = contents(path("page-1.pam"));
  const std::string header = "P7\nWIDTH 20\nHEIGHT 2\nDEPTH 1\nMAXVAL 3\nTUPLTYPE K\nENDHDR\n";
  ASSERT_EQ(pam.substr(0, header.size()), header);
  std::string samples(40, '\0');
  // The image has only the 20 visible pixels per row, so pixel 16 of the second row is sample 36.
  samples[0] = 3, samples[1] = 2, samples[2] = 1, samples[15] = 3, samples[20 + 16] = 2;
  EXPECT_EQ(pam.substr(header.size()), samples);
  EXPECT_EQ(sink.deliveredPages(), 1u);
}

TEST_F(SinkTest, WritesRgbInOneOrderWhateverTheLayout) {
  const std::string header = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
  const std::string wanted = header + "\x10\x20\x30\x40\x50\x60";
  // All cases hold the pixels 10 20 30 and 40 50 60. Rgb32 and Rgb24 have blue at the lowest
  // address, Bgr24 has red there, and the fourth byte of an Rgb32 pixel must not reach the image.
  // The planar case has planes of 4 bytes, two of them padding.
  const struct {
    OutputMode mode;
    int bitsPerPixel;
    int planes;
    std::vector<std::uint8_t> bytes;
    std::uint64_t stride;
  } cases[] = {
      {OutputMode::Rgb32, 32, 1, {0x30, 0x20, 0x10, 0x10, 0x60, 0x50, 0x40, 0x40}, 8},
      {OutputMode::Rgb24, 24, 1, {0x30, 0x20, 0x10, 0x60, 0x50, 0x40}, 6},
      {OutputMode::Bgr24, 24, 1, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}, 6},
      {OutputMode::RgbPlanar, 8, 3, {0x10, 0x40, 0, 0, 0x20, 0x50, 0, 0, 0x30, 0x60, 0, 0}, 4},
  };
  for (const auto& c : cases) {
    // A new sink for each case starts counting again at page 1, so a pattern without a number can
    // be used.
    Sink sink({path("rgb.pam"), "", nullptr, c.mode, nullptr, nullptr});
    deliver(sink, geometryOf(static_cast<std::uint32_t>(c.mode), c.bitsPerPixel, 8, 3, c.planes, 2, 1), c.bytes,
            c.stride);
    EXPECT_EQ(contents(path("rgb.pam")), wanted) << static_cast<int>(c.mode);
  }
}

TEST_F(SinkTest, AMonochromeCopyKeepsItsRasterAndAFailedPageLeavesNoImage) {
  auto properties = makeObject<PropertyBag>();
  std::FILE* events = std::tmpfile();
  Sink sink({path("page-%d.pam"), "", events, OutputMode::Cmyk8, properties, nullptr});
  // Announced as gray, delivered as four 8-bit planes.
  deliver(sink, geometryOf(61, 8, 8, 4, 4, 1, 1), {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}, 4);
  EXPECT_NE(contents(path("page-1.pam")).find("TUPLTYPE CMYK\nENDHDR\n\x01\x02\x03\x04"), std::string::npos);
  deliver(sink, geometryOf(21, 8, 8, 4, 4, 1, 1), std::vector<std::uint8_t>(16), 4, E_FAIL);
  EXPECT_FALSE(std::filesystem::exists(path("page-2.pam")));
  // The one entry left is the image of page 1, so the failed page leaves no temporary file either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.path()), {}), 1);
  EXPECT_EQ(sink.deliveredPages(), 1u);

  Variant mode;
  ASSERT_EQ(properties->GetProperty(propertyName(property::kOutputMode).c_str(), &mode), S_OK);
  // The first page announced 61; the bag now holds the 21 of the second, although that page
  // failed.
  EXPECT_EQ(mode->ulVal, 21u);

  // The stream was last written to, so it has to be repositioned before it can be read.
  std::rewind(events);
  char line[200];
  ASSERT_NE(std::fgets(line, sizeof line, events), nullptr);
  EXPECT_STREQ(line, "{\"event\":\"start_page\",\"number\":1,\"pad\":false,\"mode\":61,\"width\":1,\"height\":1}\n");
  std::fclose(events);
}

TEST_F(SinkTest, APatternWithoutANumberFailsAtTheSecondPage) {
  Sink sink({path("one.png"), "", nullptr, OutputMode::Gray8, nullptr, nullptr});
  deliver(sink, geometryOf(61, 8, 8, 1, 1, 4, 1), {0, 64, 128, 255}, 4);
  EXPECT_TRUE(sink.failure().empty());
  EXPECT_TRUE(std::filesystem::exists(path("one.png")));
  // deliver expects S_OK from each call, so this error comes out through failure() and not through
  // the results of the events.
  deliver(sink, geometryOf(61, 8, 8, 1, 1, 4, 1), {0, 64, 128, 255}, 4);
  EXPECT_NE(sink.failure().find("no %d"), std::string::npos);
}

}  // namespace
}  // namespace xpsrender::host
