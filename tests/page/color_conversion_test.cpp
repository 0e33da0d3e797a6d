// The colour-conversion filter: colours go through the blend space, second colours do not, and a
// raster converted and screened on the way equals the renderer screening the converted samples.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "base/memory.h"
#include "display/pattern.h"
#include "display/recorder.h"
#include "page/color_conversion.h"
#include "raster/halftone/screen.h"
#include "render/render_factory.h"

namespace xpsrender {
namespace {

// Inverts every sample, and counts the conversions.
class InvertingOwner final : public DLXOwner {
 public:
  int conversions = 0;

  DLResult convertPixels(const DLColorSpace& from, const DLColorSpace& to, DLColorConverter*, std::uint32_t,
                         const std::uint8_t* source, std::uint8_t* destination, std::size_t count) override {
    ++conversions;
    EXPECT_EQ(from.bytesPerColor(), to.bytesPerColor());
    for (std::size_t i = 0; i < count * to.bytesPerColor(); ++i) destination[i] = std::uint8_t(255 - source[i]);
    return DLResult::Ok;
  }
  DLResult convertRamp(const DLColorSpace&, const DLColorSpace&, DLColorConverter*, std::span<const std::int64_t>,
                       std::span<const std::int64_t>, std::size_t, std::uint8_t*) override {
    return DLResult::NotSupported;
  }
};

std::shared_ptr<DLColorSpace> space(DLSpaceType type) {
  return std::make_shared<DLColorSpace>(DLColorSpace{.spaceId = 9, .format = format::kK8, .type = type});
}

struct Band {
  std::vector<std::uint8_t> bytes;
  DLBandDesc band;
  Band(std::int32_t width, std::int32_t height) : bytes(std::size_t(width) / 8 * height, 0) {
    band.width = width;
    band.height = height;
    band.format = format::kK1;
    EXPECT_EQ(DLBandDescSetPlanes(band, width, height, width / 8, std::array{bytes.data()}), DLResult::Ok);
  }
};

TEST(ColorConversion, ColoursGoThroughTheBlendSpaceAndSecondColoursDoNot) {
  pmContext memory;
  Band band(32, 2);
  InvertingOwner owner;
  auto renderer = DLRenderCreate(memory, band.band, 0);
  auto filter = DLColCvt::DLColCvtCreate(owner, renderer, space(DLSpaceType::Device), space(DLSpaceType::Blend));
  ASSERT_NE(filter, nullptr);
  ASSERT_EQ(filter->DLSetColorSpace(space(DLSpaceType::Source)), DLResult::Ok);
  ASSERT_EQ(filter->DLSetColor(std::array{std::uint8_t{0}}), DLResult::Ok);
  EXPECT_EQ(owner.conversions, 2);
  // Converted twice, inverted twice: no ink.
  ASSERT_EQ(filter->DLFillRect({0, 0, 31, 0}), DLResult::Ok);
  ASSERT_EQ(filter->DLSetColor2(std::array{std::uint8_t{0}}), DLResult::Ok);
  EXPECT_EQ(owner.conversions, 3);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(band.bytes[i], 0x00);
  // The transparency state stays with the filter.
  EXPECT_EQ(filter->DLSetAlpha(10), DLResult::Ok);
  EXPECT_EQ(filter->DLBeginGroup({}), filter);
  EXPECT_EQ(filter->DLPopClip(), DLResult::ClipEmpty);
}

// The renderer behind the filter draws a pattern from a copy of the cell: the page's cell keeps no
// cell raster or tiles made for one band's device. A ramp in a source space is dropped.
TEST(ColorConversion, PatternsArriveAsCopiesAndRampsAreDropped) {
  pmContext memory;
  std::vector<std::uint8_t> bytes(32 * 2, 0);
  DLBandDesc band{.width = 32, .height = 2, .format = format::kK8};
  ASSERT_EQ(DLBandDescSetPlanes(band, 32, 2, 32, std::array{bytes.data()}), DLResult::Ok);
  InvertingOwner owner;
  auto renderer = DLRenderCreate(memory, band, 0);
  auto filter = DLColCvt::DLColCvtCreate(owner, renderer, space(DLSpaceType::Device), nullptr);
  ASSERT_NE(filter, nullptr);
  ASSERT_EQ(filter->changeMode(4), DLResult::Ok);
  auto cell = std::make_shared<DLPatternCell>();
  cell->width = 2;
  cell->height = 1;
  auto tile = DLBuild::DLBuildCreate(memory, format::kK8, DLBuild::kNoLimit, 0, 1);
  ASSERT_NE(tile, nullptr);
  ASSERT_EQ(tile->changeMode(4), DLResult::Ok);
  ASSERT_EQ(tile->DLSetColor(std::array{std::uint8_t{200}}), DLResult::Ok);
  ASSERT_EQ(tile->DLFillSpan({0, 0, 0}), DLResult::Ok);
  ASSERT_EQ(tile->DLFinish(), DLResult::Ok);
  cell->tile = tile;
  ASSERT_EQ(filter->DLSetPattern(cell), DLResult::Ok);
  ASSERT_EQ(filter->DLFillRect({0, 0, 31, 0}), DLResult::Ok);
  EXPECT_EQ(bytes[0], 200);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[2], 200);
  EXPECT_FALSE(cell->rendered.has_value());
  EXPECT_EQ(cell->tileCaches, nullptr);
  EXPECT_EQ(cell->tile, tile);

  ASSERT_EQ(filter->DLSetColorSpace(space(DLSpaceType::Source)), DLResult::Ok);
  DLColorRamp ramp{.count = 1};
  ramp.base[0] = 90;
  ramp.dx[0] = 0x10000;
  ASSERT_EQ(filter->DLSetColorRamp(ramp), DLResult::Ok);
  ASSERT_EQ(filter->DLFillRect({0, 1, 31, 1}), DLResult::Ok);
  EXPECT_EQ(bytes[32], 200);  // still the pattern
  EXPECT_EQ(owner.conversions, 0);
}

// A raster of 8-bit samples at (x, 1), drawn `scale` times its plane's size.
std::shared_ptr<IMGRaster> grayRaster(pmContext& memory, std::mt19937& random, std::int32_t x, std::int32_t width,
                                      std::int32_t height, std::int32_t scale) {
  auto raster = std::make_shared<IMGRaster>();
  raster->band.x = x;
  raster->band.y = 1;
  raster->band.width = width * scale;
  raster->band.height = height * scale;
  raster->band.format = format::kK8;
  raster->band.planeCount = 1;
  const auto stride = std::uint32_t(width + 3) / 4 * 4;
  raster->band.planes[0] = {.width = std::uint32_t(width),
                            .height = std::uint32_t(height),
                            .stride = stride,
                            .size = stride * std::uint32_t(height),
                            .secondSize = stride * std::uint32_t(height),
                            .type = PlaneType::K};
  EXPECT_TRUE(raster->store.allocate(memory, raster->band, 0, stride * height));
  for (std::uint32_t i = 0; i < stride * std::uint32_t(height); ++i)
    raster->band.planes[0].data[i] = std::uint8_t(random());
  return raster;
}

TEST(ColorConversion, AConvertedRasterEqualsScreeningItsConvertedSamples) {
  pmContext memory;
  DLScreenIds ids;
  constexpr std::array<std::uint8_t, 12> kThresholds{16, 200, 48, 96, 240, 128, 8, 176, 64, 224, 32, 144};
  const std::shared_ptr<DLScreen> screen = DLScreenCreateThreshold(memory, ids, 4, 3, 1, kThresholds);
  ASSERT_NE(screen, nullptr);
  std::mt19937 random(3);
  // At its own size the raster reaches the renderer screened; magnified, as 8-bit samples.
  for (const auto& [x, scale] : {std::pair{5, 1}, std::pair{-3, 1}, std::pair{37, 2}}) {
    SCOPED_TRACE(::testing::Message() << "x " << x << " scale " << scale);
    auto raster = grayRaster(memory, random, x, 21, 5, scale);
    auto inverted = std::make_shared<IMGRaster>();
    inverted->band = raster->band;
    ASSERT_TRUE(inverted->store.allocate(memory, inverted->band, 0, raster->band.planes[0].size));
    for (std::uint32_t i = 0; i < raster->band.planes[0].size; ++i)
      inverted->band.planes[0].data[i] = std::uint8_t(255 - raster->band.planes[0].data[i]);

    Band through(96, 12), direct(96, 12);
    InvertingOwner owner;
    auto filtered = DLRenderCreate(memory, through.band, 0);
    auto plain = DLRenderCreate(memory, direct.band, 0);
    auto filter = DLColCvt::DLColCvtCreate(owner, filtered, space(DLSpaceType::Device), nullptr);
    ASSERT_EQ(filter->DLSetScreens(std::array{screen}), DLResult::Ok);
    ASSERT_EQ(plain->DLSetScreens(std::array{screen}), DLResult::Ok);
    ASSERT_EQ(filter->DLSetColorSpace(space(DLSpaceType::Source)), DLResult::Ok);
    for (DLRenderDevice* device : {static_cast<DLRenderDevice*>(filter.get()), plain.get()}) {
      ASSERT_EQ(device->changeMode(3), DLResult::Ok);
      ASSERT_EQ(device->changeRop(0xCC), DLResult::Ok);
    }
    ASSERT_EQ(filter->DLDrawRaster(raster), DLResult::Ok);
    ASSERT_EQ(plain->DLDrawRaster(inverted), DLResult::Ok);
    EXPECT_EQ(through.bytes, direct.bytes);
    EXPECT_NE(std::count(direct.bytes.begin(), direct.bytes.end(), 0), std::ptrdiff_t(direct.bytes.size()));
  }
}

}  // namespace
}  // namespace xpsrender
