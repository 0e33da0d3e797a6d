/*
 * Writes very small images through ImageWriter and reads them back, PNG by way of libpng and PAM
 * as raw bytes. A writer is created for a path whose suffix selects the format, takes one call of
 * writeRow per row and is closed by finish, which succeeds only when all rows have come. PNG
 * results are compared as light, because inks are converted for display, while PAM results must
 * hold the samples unchanged.
 */
#include "host/image_writer.h"

#include <gtest/gtest.h>
#include <png.h>

#include "support/temporary_folder.h"

#include <filesystem>
#include <vector>

namespace xpsrender::host {
namespace {

// The pixels of a PNG as libpng reads them, gray or RGB as the file holds them.
std::vector<std::uint8_t> pngPixels(const std::string& path, bool& gray) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Reading the header fills in image.format, from which gray is set. On failure the result is
  // empty and gray keeps the caller's value.
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return {};
  gray = (image.format & PNG_FORMAT_FLAG_COLOR) == 0;
  // Asks for 8-bit samples without alpha. PNG_IMAGE_SIZE depends on the format, so it has to be
  // chosen before the buffer is sized.
  image.format = gray ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) return {};
  return pixels;
}

// Inks are shown as ideal filters over white paper: each ink takes away its own light, black all
// of it, in proportion to the amount; tags are shown as levels.
TEST(ImageWriter, ShowsInksAsIdealFiltersInAPng) {
  // The samples are one byte each whatever the bit depth, and light is what the PNG should show
  // for the same two pixels.
  struct Case {
    const char* name;
    SampleModel model;
    int bits;
    std::vector<std::uint8_t> samples;  // one row
    bool gray;
    std::vector<std::uint8_t> light;
  };
  // At 2 bits the full amount is 3, so K 1 leaves 255 * 2/3 = 170 and K 2 leaves 85. In the CMYK
  // row at 8 bits, full magenta with black 51 gives green 0 and red and blue 255 - 51 = 204. Tags
  // are not inverted: 0 stays 0 and 3 becomes 255.
  const Case cases[] = {
      {"K at 1 bit", SampleModel::K, 1, {0, 1}, true, {255, 0}},
      {"K at 2 bits", SampleModel::K, 2, {1, 2}, true, {170, 85}},
      {"CMY at 8 bits", SampleModel::Cmy, 8, {255, 0, 0, 0, 128, 255}, false, {0, 255, 255, 255, 127, 0}},
      {"CMYK at 8 bits", SampleModel::Cmyk, 8, {0, 255, 0, 51, 0, 0, 0, 255}, false, {204, 0, 204, 0, 0, 0}},
      {"CMYK at 1 bit", SampleModel::Cmyk, 1, {0, 0, 1, 0, 0, 0, 0, 0}, false, {255, 255, 0, 255, 255, 255}},
      {"tags", SampleModel::Tag, 2, {0, 3}, true, {0, 255}},
      {"RGB at 8 bits", SampleModel::Rgb, 8, {10, 20, 30, 255, 254, 253}, false, {10, 20, 30, 255, 254, 253}},
  };
  TemporaryFolder folder("image_writer_test");
  // All cases write to the same path, so each image replaces the one before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder / "page.png";
    std::string reason;
    auto writer = ImageWriter::create(path, {2, 1, c.model, c.bits, 600, 600}, reason);
    ASSERT_NE(writer, nullptr) << reason;
    ASSERT_TRUE(writer->writeRow(c.samples));
    ASSERT_TRUE(writer->finish());
    bool gray = false;
    EXPECT_EQ(pngPixels(path, gray), c.light);
    EXPECT_EQ(gray, c.gray);
  }
}

// A PAM keeps the samples as they came and says what they mean.
TEST(ImageWriter, KeepsTheSamplesOfAPamWithTheirMeaning) {
  struct Case {
    SampleModel model;
    int bits;
    const char* header;
  };
  const Case cases[] = {
      {SampleModel::K, 1, "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE K\nENDHDR\n"},
      {SampleModel::Cmy, 4, "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 15\nTUPLTYPE CMY\nENDHDR\n"},
      {SampleModel::Cmyk, 2, "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 3\nTUPLTYPE CMYK\nENDHDR\n"},
      {SampleModel::Tag, 2, "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 3\nTUPLTYPE TAG\nENDHDR\n"},
  };
  TemporaryFolder folder("image_writer_test");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const std::string path = folder / "page.pam";
    const int components = componentsOf(c.model);
    std::vector<std::uint8_t> samples(2 * static_cast<std::size_t>(components));
    // Alternating 0 and 1 stays in range at any depth, even where MAXVAL is 1. Samples are not
    // packed: two CMYK pixels take 8 bytes.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i % 2);
    std::string reason;
    auto writer = ImageWriter::create(path, {2, 1, c.model, c.bits, 600, 600}, reason);
    ASSERT_NE(writer, nullptr) << reason;
    ASSERT_TRUE(writer->writeRow(samples));
    ASSERT_TRUE(writer->finish());
    EXPECT_EQ(TemporaryFolder::contents(path), c.header + std::string(samples.begin(), samples.end()));
  }
}

TEST(ImageWriter, AnImageWithRowsMissingIsNotLeftBehind) {
  TemporaryFolder folder("image_writer_test");
  for (const char* leaf : {"short.png", "short.pam"}) {
    SCOPED_TRACE(leaf);
    std::string reason;
    // Two rows are announced and one is written, so finish must refuse.
    auto writer = ImageWriter::create(folder / leaf, {2, 2, SampleModel::K, 8, 600, 600}, reason);
    ASSERT_NE(writer, nullptr) << reason;
    ASSERT_TRUE(writer->writeRow(std::vector<std::uint8_t>{0, 255}));
    EXPECT_FALSE(writer->finish());
    // The writer is destroyed before the folder is examined, so that its cleanup has been done by
    // then.
    writer.reset();
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "neither the image nor its temporary";
  }
}

}  // namespace
}  // namespace xpsrender::host
