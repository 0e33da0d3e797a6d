// A page of every kind of paint and object, drawn in 32-bit RGB. With XPSRENDER_PICTURES set to a
// folder, it is written there as band.png to be looked at.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/memory.h"
#include "render/band/band_core.h"
#include "render/band/band_format.h"

namespace xpsrender::band {
namespace {

void appendChunk(std::string& file, const char* type, const std::string& data) {
  const auto be32 = [&](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) file.push_back(char((v >> s) & 0xFF));
  };
  be32(std::uint32_t(data.size()));
  const std::string body = std::string(type, 4) + data;
  file += body;
  be32(std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

void writePng(const std::string& path, std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& rgb) {
  std::string raw;
  for (std::int32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.append(reinterpret_cast<const char*>(rgb.data()) + std::size_t(y) * width * 3, std::size_t(width) * 3);
  }
  uLongf size = compressBound(uLong(raw.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
           uLong(raw.size()));
  packed.resize(size);
  std::string header;
  for (std::uint32_t v : {std::uint32_t(width), std::uint32_t(height)})
    for (int s = 24; s >= 0; s -= 8) header.push_back(char((v >> s) & 0xFF));
  header += std::string("\x08\x02\x00\x00\x00", 5);
  std::string file = "\x89PNG\r\n\x1a\n";
  appendChunk(file, "IHDR", header);
  appendChunk(file, "IDAT", packed);
  appendChunk(file, "IEND", "");
  std::ofstream(path, std::ios::binary) << file;
}

TEST(BandPicture, EveryPaintAndObjectOnOnePage) {
  constexpr std::int32_t width = 400, height = 160;
  pmContext memory;
  std::vector<Word> plane(std::size_t(width) * height, 0);
  const std::array targets{BandCore<32>::PlaneTarget{plane.data(), width, Plane::Rgb32}};
  BandCore<32> core(memory, *DLBandFormat(0x267C7));
  ASSERT_TRUE(core.attach(0, 0, width, height, targets, std::nullopt));
  core.setMode(4);
  const std::array<std::uint8_t, 4> white{255, 255, 255, 0};
  core.setColor(white, false);
  core.fillBand();

  // A ramp, a pattern of a checked cell, a trapezoid.
  Ramp ramp;
  ramp.dx = {0x8000, 0, -0x8000, 0};
  ramp.dy = {0, 0x10000, 0, 0};
  ramp.base = {0, 40, 255, 0};
  core.setRamp(ramp);
  core.fillRect({10, 10, 130, 70});
  std::vector<std::uint8_t> cell(8 * 8 * 4);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool dark = (x < 4) != (y < 4);
      cell[(y * 8 + x) * 4 + 0] = dark ? 30 : 250;
      cell[(y * 8 + x) * 4 + 1] = dark ? 90 : 200;
      cell[(y * 8 + x) * 4 + 2] = dark ? 30 : 120;
    }
  std::array<Word, 8> cellCoverage{};
  for (int y = 0; y < 8; ++y) cellCoverage[y] = (y == 7 ? 0x7F000000u : 0xFF000000u);
  const std::array cellPlanes{SamplePlane{Plane::Rgb32, 32, 8, 8, 32, cell.data()}};
  core.setPatternOrigin(3, 3);
  core.setPattern(
      {8, 8, 0, cellPlanes,
       SamplePlane{Plane::Coverage, 1, 8, 8, 4, reinterpret_cast<const std::uint8_t*>(cellCoverage.data())}},
      nullptr);
  core.fillRect({140, 10, 260, 70});
  const std::array<std::uint8_t, 4> red{200, 20, 20, 0};
  core.setColor(red, false);
  core.fillTrapezoid(10, 60,
                     [](std::int32_t k) { return std::pair<std::int64_t, std::int64_t>{330 - k / 2, 330 + k}; });

  // A clip in the shape of a disc, and a glyph-like ring through it.
  std::vector<Word> disc(std::size_t(5) * 80);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 160; ++x)
      if (std::hypot(x - 80, y - 40) < 38) disc[y * 5 + x / 32] |= Word{1} << (31 - x % 32);
  core.setClip({0, 80, 159, 159}, BitRows{disc.data(), 5, 0, 80, 160, 80});
  const std::array<std::uint8_t, 4> blue{20, 40, 220, 0};
  core.setColor(blue, false);
  core.fillRect({0, 80, 159, 159});
  core.setClip({0, 0, width - 1, height - 1}, std::nullopt);
  std::vector<Word> ring(std::size_t(2) * 50);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 50; ++x)
      if (std::abs(std::hypot(x - 25, y - 25) - 18) < 4) ring[y * 2 + x / 32] |= Word{1} << (31 - x % 32);
  const std::array<std::uint8_t, 4> black{0, 0, 0, 0};
  core.setColor(black, false);
  core.maskFill({ring.data(), 2, 180, 90, 50, 50});

  // A small raster, stretched four times and turned a quarter.
  std::vector<std::uint8_t> image(10 * 6 * 4);
  for (int i = 0; i < 60; ++i)
    image[i * 4] = std::uint8_t(i * 4), image[i * 4 + 1] = std::uint8_t(255 - i * 4), image[i * 4 + 2] = 128;
  const std::array rasterPlanes{SamplePlane{Plane::Rgb32, 32, 10, 6, 40, image.data()}};
  core.setRop(0xCC);
  RasterView view;
  view.x = 250, view.y = 85, view.width = 24, view.height = 40, view.orientation = 1;
  view.colors = rasterPlanes;
  view.entries = 1;
  core.drawRaster(view);

  EXPECT_EQ(plane[0], 0xFFFFFFFFu);                                       // the erase
  EXPECT_EQ(plane[std::size_t(120) * width + 80] & 0xFFFFFF, 0x1428DCu);  // inside the disc
  EXPECT_EQ(plane[std::size_t(82) * width + 2], 0xFFFFFFFFu);             // outside it

  if (const char* folder = std::getenv("XPSRENDER_PICTURES")) {
    std::vector<std::uint8_t> rgb;
    for (Word word : plane)
      rgb.push_back(std::uint8_t(word >> 16)), rgb.push_back(std::uint8_t(word >> 8)),
          rgb.push_back(std::uint8_t(word));
    writePng(std::string(folder) + "/band.png", width, height, rgb);
  }
}

}  // namespace
}  // namespace xpsrender::band
