// The object-tag filter in front of a real tag renderer: translucent drawing is tagged as such,
// rasters tag by their coverage only when opaque, and the class in force comes back afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/memory.h"
#include "display/recorder.h"
#include "page/object_tag_filter.h"
#include "render/render_factory.h"
#include "support/strip_scene.h"

namespace xpsrender {
namespace {

constexpr std::int32_t kWidth = 32;
constexpr std::int32_t kHeight = 8;

struct TagBand {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kWidth / 4 * kHeight, 0);
  DLBandDesc band;
  std::shared_ptr<DLRenderDevice> renderer;
  std::shared_ptr<DLOtFilter> filter;

  explicit TagBand(pmContext& memory) {
    band.width = kWidth;
    band.height = kHeight;
    band.format = format::kTag;
    band.planeCount = 1;
    band.planes[0] = {.width = kWidth,
                      .height = kHeight,
                      .stride = kWidth / 4,
                      .size = std::uint32_t(bytes.size()),
                      .secondSize = std::uint32_t(bytes.size()),
                      .type = PlaneType::Tag,
                      .data = bytes.data()};
    renderer = DLRenderCreate(memory, band, 0);
    filter = DLOtFilter::DLOtFilterCreate(renderer, 0, 0, kWidth, kHeight);
  }
  // Two bits a pixel, the leftmost pixel in the top bits of a little-endian word.
  std::uint32_t tag(std::int32_t x, std::int32_t y) const {
    return (bytes[std::size_t(y) * (kWidth / 4) + ((x / 4) ^ 3)] >> ((3 - x % 4) * 2)) & 3;
  }
};

TEST(ObjectTagFilter, TranslucentObjectsAreTaggedAsSuchAndTheClassComesBack) {
  pmContext memory;
  TagBand tags(memory);
  ASSERT_NE(tags.filter, nullptr);
  DLRenderDevice& filter = *tags.filter;
  ASSERT_EQ(filter.DLSetObjectClass(1, 0), DLResult::Ok);
  ASSERT_EQ(filter.DLFillRect({0, 0, 3, 0}), DLResult::Ok);
  ASSERT_EQ(filter.DLSetAlpha(128), DLResult::Ok);
  ASSERT_EQ(filter.DLFillRect({4, 0, 7, 0}), DLResult::Ok);
  ASSERT_EQ(filter.DLFillSpan({1, 0, 7}), DLResult::Ok);
  ASSERT_EQ(filter.DLSetAlpha(255), DLResult::Ok);
  ASSERT_EQ(filter.DLFillRect({8, 0, 11, 0}), DLResult::Ok);
  std::uint32_t objectClass = 99;
  ASSERT_EQ(tags.renderer->DLQuery(DLQueryKey::ObjectClass, &objectClass), DLResult::Ok);
  EXPECT_EQ(objectClass, 1u);
  const std::uint32_t text = tags.tag(0, 0);
  const std::uint32_t translucent = tags.tag(4, 0);
  EXPECT_NE(text, 0u);
  EXPECT_NE(translucent, 0u);
  EXPECT_NE(text, translucent);
  EXPECT_EQ(tags.tag(7, 1), translucent);
  EXPECT_EQ(tags.tag(8, 0), text);
}

// An 8 × 4 gray raster at (2, 1) whose alpha is 0 in its left half.
std::shared_ptr<IMGRaster> halfTransparentRaster(pmContext& memory) {
  auto raster = std::make_shared<IMGRaster>();
  DLBandDesc& band = raster->band;
  band.x = 2;
  band.y = 1;
  band.width = 8;
  band.height = 4;
  band.format = format::kK8;
  band.planeCount = 2;
  for (std::size_t i = 0; i < 2; ++i) {
    band.planes[i] = {.width = 8, .height = 4, .stride = 8, .size = 32, .secondSize = 32};
    band.planes[i].type = i == 0 ? PlaneType::K : PlaneType::Alpha;
    EXPECT_TRUE(raster->store.allocate(memory, band, i, 32, true));
  }
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 4; x < 8; ++x) band.planes[1].row(y)[x] = x == 4 ? 40 : 255;
  return raster;
}

TEST(ObjectTagFilter, RastersTagTheirCoverageOnlyWhenOpaque) {
  pmContext memory;
  for (const std::uint8_t alpha : {std::uint8_t{255}, std::uint8_t{128}}) {
    TagBand tags(memory);
    ASSERT_EQ(tags.filter->DLSetObjectClass(3, 0), DLResult::Ok);
    ASSERT_EQ(tags.filter->DLSetAlpha(alpha), DLResult::Ok);
    auto raster = halfTransparentRaster(memory);
    ASSERT_EQ(tags.filter->DLDrawRaster(raster), DLResult::Ok);
    // The raster given is not changed: its alpha plane is still there.
    EXPECT_EQ(raster->band.planeCount, 2u);
    for (std::int32_t y = 0; y < kHeight; ++y) {
      for (std::int32_t x = 0; x < kWidth; ++x) {
        const bool covered = alpha == 255 && y >= 1 && y <= 4 && x >= 6 && x <= 9;
        EXPECT_EQ(tags.tag(x, y) != 0, covered) << x << ',' << y << " alpha " << int(alpha);
      }
    }
  }
}

TEST(ObjectTagFilter, ClearingTheSoftMaskHandsOnOneEmptyEntry) {
  pmContext memory;
  struct Catcher final : DLForwardingDevice {
    Catcher(pmContext& m, std::shared_ptr<DLRenderDevice> next)
        : DLForwardingDevice(m, DLDeviceType::Null, format::kTag, std::move(next)) {}
    DLResult DLSetSoftMask(std::shared_ptr<const DLSoftMaskArray> masks, std::uint8_t) override {
      received = std::move(masks);
      return DLResult::Ok;
    }
    std::shared_ptr<const DLSoftMaskArray> received;
  };
  TagBand tags(memory);
  auto catcher = std::make_shared<Catcher>(memory, tags.renderer);
  auto filter = DLOtFilter::DLOtFilterCreate(catcher, 0, 0, kWidth, kHeight);
  ASSERT_EQ(filter->DLSetSoftMask(nullptr, 0), DLResult::Ok);
  ASSERT_NE(catcher->received, nullptr);
  ASSERT_EQ(catcher->received->masks.size(), 1u);
  EXPECT_EQ(catcher->received->masks[0], nullptr);
  // A mask raster arrives as its 1-bit coverage cut to the band.
  auto mask = std::make_shared<DLSoftMaskArray>(&memory);
  mask->masks.push_back(halfTransparentRaster(memory));
  ASSERT_EQ(filter->DLSetSoftMask(mask, 0), DLResult::Ok);
  ASSERT_EQ(catcher->received->masks.size(), 1u);
  const IMGRaster& coverage = *catcher->received->masks[0];
  ASSERT_EQ(coverage.band.planeCount, 1u);
  EXPECT_EQ(coverage.band.planes[0].type, PlaneType::Coverage);
  // Row 1 of the page, pixels 0 to 31 in one little-endian word: 6 and 7 end byte 3, 8 and 9 start
  // byte 2, and pixel 5 is transparent.
  const std::uint8_t* row = coverage.band.planes[0].row(0);
  EXPECT_EQ(coverage.band.y, 1);
  EXPECT_EQ(row[3], 0x03);
  EXPECT_EQ(row[2], 0xC0);
}

// Strips that abut and share their opacity's class are tagged as one rectangle: the plane is the
// one that the strips one by one give, and so is the class in force after them.
TEST(ObjectTagFilter, RunsOfStripsTagAsTheStripsOneByOne) {
  pmContext memory;
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    auto list = DLBuild::DLBuildCreate(memory, format::kGray8, DLBuild::kNoLimit, 0, kHeight);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->DLSetObjectClass(1 + seed % 4, 0), DLResult::Ok);
    StripScene(seed, 1, {0, 0, kWidth - 1, kHeight - 1}).record(*list);
    ASSERT_EQ(list->DLSetObjectClass(1 + seed % 3, 0), DLResult::Ok);
    ASSERT_EQ(list->DLFillRect({0, kHeight - 1, kWidth - 1, kHeight - 1}), DLResult::Ok);
    TagBand together(memory), apart(memory);
    ASSERT_EQ(list->DLBuildReplay(together.filter.get(), false, DLReplayCheckClip), DLResult::Ok);
    auto plain = std::make_shared<OneByOne>(memory, apart.filter);
    ASSERT_EQ(list->DLBuildReplay(plain.get(), false, DLReplayCheckClip), DLResult::Ok);
    EXPECT_EQ(together.bytes, apart.bytes);
  }
}

}  // namespace
}  // namespace xpsrender
