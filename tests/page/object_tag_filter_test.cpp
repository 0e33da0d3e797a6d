// The object-tag filter in front of a real tag renderer: translucent drawing is tagged as such,
// rasters tag by their coverage only when opaque, and the class in force comes back afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/memory.h"
#include "display/recorder.h"
#include "page/object_tag_filter.h"
#include "raster/clip.h"
#include "raster/raster.h"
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

// A gray raster with an alpha plane, its box `width` × `height` at (x, y) from planes of
// `columns` × `rows`, both cleared.
std::shared_ptr<IMGRaster> grayAlphaRaster(pmContext& memory, std::int32_t x, std::int32_t y, std::int32_t width,
                                           std::int32_t height, std::uint32_t columns, std::uint32_t rows,
                                           std::uint8_t flags = 0) {
  auto raster = std::make_shared<IMGRaster>();
  raster->flags = flags;
  raster->band = {.x = x, .y = y, .width = width, .height = height, .format = format::kK8, .planeCount = 2};
  const std::uint32_t stride = (columns + 3) / 4 * 4;
  for (std::size_t i = 0; i < 2; ++i) {
    raster->band.planes[i] = {.width = columns,
                              .height = rows,
                              .stride = stride,
                              .size = stride * rows,
                              .secondSize = stride * rows,
                              .type = i == 0 ? PlaneType::K : PlaneType::Alpha};
    EXPECT_TRUE(raster->store.allocate(memory, raster->band, i, stride * rows, true));
  }
  return raster;
}

// An 8 × 4 gray raster at (2, 1) whose alpha is 0 in its left half.
std::shared_ptr<IMGRaster> halfTransparentRaster(pmContext& memory) {
  auto raster = grayAlphaRaster(memory, 2, 1, 8, 4, 8, 4);
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 4; x < 8; ++x) raster->band.planes[1].row(y)[x] = x == 4 ? 40 : 255;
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

// What a raster's planes hold: zeros, marked so (a clear image tile); gray levels with alpha 0
// throughout; or alpha 0 but for a few pixels.
enum class Samples { Zeros, Clear, Sparse };

// A gray raster at (x, y) with its box `width` × `height` from planes of 6 × 5, turned a quarter
// when `turned`.
std::shared_ptr<IMGRaster> sparseRaster(pmContext& memory, std::int32_t x, std::int32_t y, std::int32_t width,
                                        std::int32_t height, bool turned, Samples samples) {
  auto raster = grayAlphaRaster(memory, x, y, width, height, 6, 5,
                                std::uint8_t((turned ? 1 : 0) | (samples == Samples::Zeros ? IMGRaster::kZeros : 0)));
  if (samples == Samples::Zeros) return raster;
  DLBandDesc& band = raster->band;
  for (std::uint32_t r = 0; r < 5; ++r) std::fill_n(band.planes[0].row(r), 6, std::uint8_t(40 * r + 10));
  if (samples == Samples::Sparse) band.planes[1].row(1)[2] = band.planes[1].row(3)[5] = 128;
  return raster;
}

// The same raster as the filter once always handed it on: its colour plane, with its alpha given
// way to the alpha's coverage over its box.
std::shared_ptr<IMGRaster> withCoverage(pmContext& memory, const IMGRaster& raster) {
  auto tags = std::make_shared<IMGRaster>();
  tags->flags = std::uint8_t(raster.flags & ~IMGRaster::kZeros);
  tags->band = raster.band;
  tags->band.planeCount = 1;
  const DLBandDesc& box = raster.band;
  DLBandDesc coverage{.x = box.x, .y = box.y, .width = box.width, .height = box.height, .format = format::kK1};
  coverage.planeCount = 1;
  const auto stride = std::uint32_t((raster.band.width + 31) / 32 * 4);
  const auto size = stride * std::uint32_t(raster.band.height);
  coverage.planes[0] = {.width = std::uint32_t(raster.band.width),
                        .height = std::uint32_t(raster.band.height),
                        .stride = stride,
                        .size = size,
                        .secondSize = size,
                        .type = PlaneType::Coverage};
  EXPECT_TRUE(tags->store.allocate(memory, coverage, 0, size, true));
  EXPECT_EQ(DLRasterCoverage(memory, raster, coverage), DLResult::Ok);
  tags->band.planes[1] = coverage.planes[0];
  tags->store.adopt(tags->band, 1, tags->store.release(0));
  tags->band.planeCount = 2;
  return tags;
}

// A raster of zeros leaves the plane as drawing its coverage of zeros does, in every fill mode
// (the whole box takes the tag in whole-box mode), clipped or not, upright at its own size or
// turned and stretched, over tags drawn before; so do rasters of clear alpha and of a few pixels
// covered.
TEST(ObjectTagFilter, ClearRastersLeaveThePlaneAsTheirCoverageDoes) {
  pmContext memory;
  struct Shape {
    std::int32_t x, y, width, height;
    bool turned;
  };
  const Shape shapes[] = {{3, 1, 6, 5, false}, {-2, 2, 27, 9, true}, {20, -1, 6, 5, false}};
  enum class Clip { None, Rect, Bits };
  for (const Shape& shape : shapes) {
    for (const Samples samples : {Samples::Zeros, Samples::Clear, Samples::Sparse}) {
      for (const std::uint32_t mode : {0u, kFillWholeBox, kFillIgnoreCoverage, kFillWholeBox | kFillIgnoreCoverage}) {
        for (const Clip clip : {Clip::None, Clip::Rect, Clip::Bits}) {
          SCOPED_TRACE(testing::Message() << shape.x << ',' << shape.y << " samples " << int(samples) << " mode "
                                          << mode << " clip " << int(clip));
          TagBand filtered(memory), plain(memory);
          for (TagBand* tags : {&filtered, &plain}) {
            DLRenderDevice& device = tags == &filtered ? static_cast<DLRenderDevice&>(*tags->filter) : *tags->renderer;
            ASSERT_EQ(device.DLSetObjectClass(1, 0), DLResult::Ok);
            ASSERT_EQ(device.DLFillRect({0, 2, kWidth - 1, 3}), DLResult::Ok);
            ASSERT_EQ(device.DLSetObjectClass(3, 0), DLResult::Ok);
            if (clip != Clip::None) {
              auto cut = DLClip::makeRect(memory, 1, 1, 24, 6);
              if (clip == Clip::Bits) {
                DLPlaneDesc& plane = cut->box.planes[0];
                plane = {
                    .width = 24, .height = 6, .stride = 4, .size = 24, .secondSize = 24, .type = PlaneType::Coverage};
                ASSERT_TRUE(cut->bits.allocate(memory, plane.size));
                for (std::size_t i = 0; i < plane.size; ++i) cut->bits.data()[i] = std::uint8_t(0x5A + 37 * i);
                plane.data = cut->bits.data();
                cut->box.planeCount = 1;
              }
              ASSERT_EQ(device.DLPushClip(cut), DLResult::Ok);
            }
            ASSERT_EQ(device.changeMode(mode), DLResult::Ok);
            auto raster = sparseRaster(memory, shape.x, shape.y, shape.width, shape.height, shape.turned, samples);
            ASSERT_EQ(device.DLDrawRaster(tags == &filtered ? raster : withCoverage(memory, *raster)), DLResult::Ok);
            ASSERT_EQ(device.DLFinish(), DLResult::Ok);
          }
          EXPECT_EQ(filtered.bytes, plain.bytes);
          // The raster's whole box takes the tag in whole-box mode alone, and nothing of a clear
          // raster does otherwise: a pixel of its box outside the rows drawn before.
          if (samples != Samples::Sparse && clip == Clip::None) {
            const std::int32_t y = std::max(shape.y, 0) == 2 ? 4 : std::max(shape.y, 0);
            EXPECT_EQ(filtered.tag(std::max(shape.x, 0), y) != 0, mode == kFillWholeBox);
          }
        }
      }
    }
  }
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

// What cannot show leaves no tag: drawing at opacity 0, and a group's content where the group is
// composed at 0, whatever opacity the content is drawn at inside. Each case draws one rectangle a
// step at x = 4 × step (row 0, four pixels wide); `shows` says which of them leave a tag, and
// `translucent` which of those tag as translucent.
TEST(ObjectTagFilter, WhatCannotShowLeavesNoTag) {
  enum Op { Alpha, Fill, Begin, End };
  struct Step {
    Op op;
    std::uint8_t alpha = 255;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<bool> shows, translucent;
  };
  const std::vector<Case> cases = {
      {"opacity 0, then opaque", {{Alpha, 0}, {Fill}, {Alpha, 255}, {Fill}}, {false, true}, {false, false}},
      {"a group composed at 0",
       {{Alpha, 0}, {Begin}, {Fill}, {Alpha, 128}, {Fill}, {End}, {Fill}, {Alpha, 255}, {Fill}},
       {false, false, false, true},
       {false, false, false, false}},
      {"a group composed at 128", {{Alpha, 128}, {Begin}, {Fill}, {End}, {Fill}}, {true, true}, {false, true}},
      {"nested in a group composed at 0",
       {{Alpha, 0}, {Begin}, {Alpha, 255}, {Begin}, {Fill}, {End}, {Fill}, {End}, {Alpha, 255}, {Fill}},
       {false, false, true},
       {false, false, false}},
      {"a group at 0 inside one at 255",
       {{Begin}, {Alpha, 0}, {Begin}, {Fill}, {End}, {Fill}, {End}, {Fill}},
       {false, false, true},
       {false, false, false}},
  };
  pmContext memory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TagBand tags(memory);
    DLRenderDevice& filter = *tags.filter;
    ASSERT_EQ(filter.DLSetObjectClass(1, 0), DLResult::Ok);
    std::int32_t x = 0;
    for (const Step& step : c.steps) {
      switch (step.op) {
        case Alpha: ASSERT_EQ(filter.DLSetAlpha(step.alpha), DLResult::Ok); break;
        case Fill:
          ASSERT_EQ(filter.DLFillRect({x, 0, x + 3, 0}), DLResult::Ok);
          x += 4;
          break;
        case Begin: ASSERT_EQ(filter.DLBeginGroup({.box = {0, 0, kWidth - 1, kHeight - 1}}).get(), &filter); break;
        case End: ASSERT_EQ(filter.DLEndGroup().get(), &filter); break;
      }
    }
    // The reference tags: an opaque and a translucent rectangle drawn on their own.
    TagBand reference(memory);
    ASSERT_EQ(reference.filter->DLSetObjectClass(1, 0), DLResult::Ok);
    ASSERT_EQ(reference.filter->DLFillRect({0, 1, 3, 1}), DLResult::Ok);
    ASSERT_EQ(reference.filter->DLSetAlpha(128), DLResult::Ok);
    ASSERT_EQ(reference.filter->DLFillRect({4, 1, 7, 1}), DLResult::Ok);
    const std::uint32_t opaque = reference.tag(0, 1), translucent = reference.tag(4, 1);
    ASSERT_EQ(c.shows.size() * 4, std::size_t(x));
    for (std::size_t i = 0; i < c.shows.size(); ++i) {
      for (std::int32_t px = 0; px < 4; ++px) {
        const std::uint32_t expected = !c.shows[i] ? 0 : c.translucent[i] ? translucent : opaque;
        EXPECT_EQ(tags.tag(std::int32_t(i) * 4 + px, 0), expected) << "rectangle " << i;
      }
    }
  }
}

}  // namespace
}  // namespace xpsrender
