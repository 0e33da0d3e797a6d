// The colour-conversion filter: colours go through the blend space, second colours do not, and a
// raster converted and screened on the way equals the renderer screening the converted samples, and
// a composited band that needs no conversion goes into RGB words as drawing it as a raster does.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "base/memory.h"
#include "color/space_chain.h"
#include "color/space_table.h"
#include "display/pattern.h"
#include "display/recorder.h"
#include "page/color_conversion.h"
#include "raster/halftone/rendering.h"
#include "raster/halftone/screen.h"
#include "render/render_factory.h"
#include "support/filled_heap.h"
#include "support/gray_raster.h"
#include "support/pattern_cells.h"

namespace xpsrender {
namespace {

// An owner of pixels only: it converts no ramps.
class PixelOwner : public DLXOwner {
 public:
  DLResult convertRamp(const DLColorSpace&, const DLColorSpace&, DLColorConverter*, std::span<const std::int64_t>,
                       std::span<const std::int64_t>, std::size_t, std::uint8_t*) override {
    return DLResult::NotSupported;
  }
};

// Inverts every sample, and counts the conversions.
class InvertingOwner final : public PixelOwner {
 public:
  int conversions = 0;

  DLResult convertPixels(const DLColorSpace& from, const DLColorSpace& to, DLColorConverter*, std::uint32_t,
                         const std::uint8_t* source, std::uint8_t* destination, std::size_t count) override {
    ++conversions;
    EXPECT_EQ(from.bytesPerColor(), to.bytesPerColor());
    for (std::size_t i = 0; i < count * to.bytesPerColor(); ++i) destination[i] = std::uint8_t(255 - source[i]);
    return DLResult::Ok;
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

// A band of one plane, 8 bits a pixel unless `format` says 1, cleared, and the filter in front of
// its renderer.
struct FilteredBand {
  std::vector<std::uint8_t> bytes;
  DLBandDesc band;
  std::shared_ptr<DLColCvt> filter;
  FilteredBand(pmContext& memory, DLXOwner& owner, std::int32_t width, std::int32_t height,
               RasterFormatCode format = format::kK8)
      : bytes(std::size_t(width) * std::size_t(height) * format.planeBits() / 8, 0) {
    band.width = width;
    band.height = height;
    band.format = format;
    const auto stride = static_cast<std::uint32_t>(width * std::int32_t(format.planeBits()) / 8);
    EXPECT_EQ(DLBandDescSetPlanes(band, width, height, stride, std::array{bytes.data()}), DLResult::Ok);
    filter = DLColCvt::DLColCvtCreate(owner, DLRenderCreate(memory, band, 0), space(DLSpaceType::Device), nullptr);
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

// Converts by the converter's kind, the object class and the source space, and counts.
class CountingOwner final : public PixelOwner {
 public:
  int conversions = 0;
  static std::uint8_t converted(std::uint8_t sample, std::uint32_t kind, std::uint32_t objectClass,
                                std::uint32_t spaceId) {
    return std::uint8_t(sample + 3 * kind + 5 * objectClass + 7 * spaceId);
  }
  DLResult convertPixels(const DLColorSpace& from, const DLColorSpace&, DLColorConverter* converter,
                         std::uint32_t objectClass, const std::uint8_t* source, std::uint8_t* destination,
                         std::size_t count) override {
    ++conversions;
    for (std::size_t i = 0; i < count; ++i)
      destination[i] =
          converted(source[i], converter != nullptr ? converter->objectKind : 0, objectClass, from.spaceId);
    return DLResult::Ok;
  }
};

// A colour asked for again is converted once for each space, converter and object class it is
// asked for in, also when other colours came between, as the fill and the stroke of shape after
// shape do; eight others since make it convert again. Each colour drawn is what converting it
// gives.
TEST(ColorConversion, ARepeatedColourIsConvertedOnceUntilWhatConvertsItChanges) {
  pmContext memory;
  CountingOwner owner;
  FilteredBand band(memory, owner, 32, 1);
  DLColCvt* filter = band.filter.get();
  ASSERT_NE(filter, nullptr);
  std::array<std::shared_ptr<DLColorConverter>, 2> converters{std::make_shared<DLColorConverter>(),
                                                              std::make_shared<DLColorConverter>()};
  converters[1]->objectKind = 1;
  const std::array<std::shared_ptr<DLColorSpace>, 2> spaces{
      space(DLSpaceType::Source),
      std::make_shared<DLColorSpace>(DLColorSpace{.spaceId = 4, .format = format::kK8, .type = DLSpaceType::Source})};
  struct Step {
    std::uint8_t color;
    std::size_t converter, space;
    std::uint32_t objectClass;
    bool converts;
  };
  const Step steps[] = {{10, 0, 0, 0, true},  {10, 0, 0, 0, false}, {11, 0, 0, 0, true},  {11, 1, 0, 0, true},
                        {11, 1, 0, 0, false}, {11, 1, 1, 0, true},  {11, 1, 1, 2, true},  {11, 1, 1, 2, false},
                        {10, 1, 1, 2, true},  {10, 0, 0, 0, false}, {11, 0, 0, 0, false}, {20, 0, 0, 0, true},
                        {21, 0, 0, 0, true},  {22, 0, 0, 0, true},  {23, 0, 0, 0, true},  {24, 0, 0, 0, true},
                        {25, 0, 0, 0, true},  {26, 0, 0, 0, true},  {27, 0, 0, 0, true},  {10, 0, 0, 0, true},
                        {27, 0, 0, 0, false}};
  int conversions = 0;
  for (std::int32_t x = 0; x < std::int32_t(std::size(steps)); ++x) {
    const Step& step = steps[x];
    SCOPED_TRACE(::testing::Message() << "step " << x);
    ASSERT_EQ(filter->DLSetColorConverter(converters[step.converter]), DLResult::Ok);
    ASSERT_EQ(filter->DLSetColorSpace(spaces[step.space]), DLResult::Ok);
    ASSERT_EQ(filter->DLSetObjectClass(step.objectClass, 0), DLResult::Ok);
    ASSERT_EQ(filter->DLSetColor(std::array{step.color}), DLResult::Ok);
    ASSERT_EQ(filter->DLFillRect({x, 0, x, 0}), DLResult::Ok);
    conversions += step.converts ? 1 : 0;
    EXPECT_EQ(owner.conversions, conversions);
    EXPECT_EQ(band.bytes[std::size_t(x)], CountingOwner::converted(step.color, converters[step.converter]->objectKind,
                                                                   step.objectClass, spaces[step.space]->spaceId));
  }
}

// The renderer behind the filter draws a pattern from a copy of the cell: the page's cell keeps no
// cell raster or tiles made for one band's device. A ramp in a source space is dropped.
TEST(ColorConversion, PatternsArriveAsCopiesAndRampsAreDropped) {
  pmContext memory;
  InvertingOwner owner;
  FilteredBand band(memory, owner, 32, 2);
  const std::vector<std::uint8_t>& bytes = band.bytes;
  const std::shared_ptr<DLColCvt> filter = band.filter;
  ASSERT_NE(filter, nullptr);
  ASSERT_EQ(filter->changeMode(4), DLResult::Ok);
  const auto cell = DotCell(memory, 200);
  ASSERT_NE(cell, nullptr);
  ASSERT_EQ(filter->DLSetPattern(cell), DLResult::Ok);
  ASSERT_EQ(filter->DLFillRect({0, 0, 31, 0}), DLResult::Ok);
  EXPECT_EQ(bytes[0], 200);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[2], 200);
  EXPECT_FALSE(cell->rendered.has_value());
  EXPECT_EQ(cell->tileCaches, nullptr);
  EXPECT_NE(cell->tile, nullptr);

  ASSERT_EQ(filter->DLSetColorSpace(space(DLSpaceType::Source)), DLResult::Ok);
  DLColorRamp ramp{.count = 1};
  ramp.base[0] = 90;
  ramp.dx[0] = 0x10000;
  ASSERT_EQ(filter->DLSetColorRamp(ramp), DLResult::Ok);
  ASSERT_EQ(filter->DLFillRect({0, 1, 31, 1}), DLResult::Ok);
  EXPECT_EQ(bytes[32], 200);  // still the pattern
  EXPECT_EQ(owner.conversions, 0);
}

// A threshold screen of 4 × 3 cells.
std::shared_ptr<DLScreen> smallScreen(pmContext& memory, DLScreenIds& ids) {
  constexpr std::array<std::uint8_t, 12> kThresholds{16, 200, 48, 96, 240, 128, 8, 176, 64, 224, 32, 144};
  return DLScreenCreateThreshold(memory, ids, 4, 3, 1, kThresholds);
}

// Draws `raster` through `filter` and `expected` straight into `plain`, both screened with
// `screen` where they are screened, and copied.
void drawBoth(DLColCvt& filter, DLRenderDevice& plain, const std::shared_ptr<DLScreen>& screen,
              std::shared_ptr<IMGRaster> raster, std::shared_ptr<IMGRaster> expected) {
  ASSERT_EQ(filter.DLSetScreens(std::array{screen}), DLResult::Ok);
  ASSERT_EQ(plain.DLSetScreens(std::array{screen}), DLResult::Ok);
  ASSERT_EQ(filter.DLSetColorSpace(space(DLSpaceType::Source)), DLResult::Ok);
  for (DLRenderDevice* device : {static_cast<DLRenderDevice*>(&filter), &plain}) {
    ASSERT_EQ(device->changeMode(3), DLResult::Ok);
    ASSERT_EQ(device->changeRop(0xCC), DLResult::Ok);
  }
  ASSERT_EQ(filter.DLDrawRaster(std::move(raster)), DLResult::Ok);
  ASSERT_EQ(plain.DLDrawRaster(std::move(expected)), DLResult::Ok);
}

// Draws the raster through the filter into `through`, and its samples inverted, as the inverting
// owner converts them, straight into a renderer of `direct`, both screened by `screen`.
void drawThroughAndPlain(pmContext& memory, InvertingOwner& owner, const std::shared_ptr<DLScreen>& screen,
                         const std::shared_ptr<IMGRaster>& raster, const DLBandDesc& through,
                         const DLBandDesc& direct) {
  const DLPlaneDesc& samples = raster->band.planes[0];
  auto inverted = std::make_shared<IMGRaster>();
  inverted->band = raster->band;
  ASSERT_TRUE(inverted->store.allocate(memory, inverted->band, 0, samples.size));
  for (std::uint32_t i = 0; i < samples.size; ++i)
    inverted->band.planes[0].data[i] = std::uint8_t(255 - samples.data[i]);
  auto filtered = DLRenderCreate(memory, through, 0);
  auto plain = DLRenderCreate(memory, direct, 0);
  auto filter = DLColCvt::DLColCvtCreate(owner, filtered, space(DLSpaceType::Device), nullptr);
  ASSERT_NE(filter, nullptr);
  drawBoth(*filter, *plain, screen, raster, inverted);
}

// The first failure of calls made in order.
struct Sent {
  DLResult first = DLResult::Ok;
  Sent& operator<<(DLResult result) {
    if (first == DLResult::Ok) first = result;
    return *this;
  }
};

// A colour set again with only drawing since adds nothing to a recording; after anything that may
// change what it paints it is recorded again: a converter (which holds the intent and the screens),
// the object class, the source space, the screens, the raster operation or mode, another paint, a
// raster or a group. Either way the band that the recording is replayed into is the band that the
// same calls draw when they are sent straight to the filter, at 8 bits and screened at 1 bit.
TEST(ColorConversion, AColourSetAgainIsRecordedOnlyAfterWhatMayChangeItAndDrawsAsSentDirectly) {
  pmContext memory;
  DLScreenIds ids;
  std::mt19937 random(11);
  const std::shared_ptr<DLScreen> screen = smallScreen(memory, ids);
  const std::shared_ptr<DLScreen> other =
      DLScreenCreateThreshold(memory, ids, 2, 2, 0, std::vector<std::uint8_t>{40, 90, 140, 190});
  ASSERT_NE(screen, nullptr);
  ASSERT_NE(other, nullptr);
  auto converter = std::make_shared<DLColorConverter>();
  converter->objectKind = 2;
  auto otherKind = std::make_shared<DLColorConverter>();
  otherKind->objectKind = 3;
  // At one bit a converter brings its own screens.
  auto screening = std::make_shared<DLColorConverter>();
  screening->objectKind = 2;
  screening->format = format::kK1;
  screening->slots[RMSpaceTable::kScreenUsage] = std::make_shared<RMSpaceRef>();
  screening->slots[RMSpaceTable::kScreenUsage]->screens[0] = other;
  const std::shared_ptr<DLColorSpace> source = space(DLSpaceType::Source);
  const auto otherSpace =
      std::make_shared<DLColorSpace>(DLColorSpace{.spaceId = 4, .format = format::kK8, .type = DLSpaceType::Source});
  const auto raster = grayRaster(memory, random, 3, 1, 9, 2);
  const auto cell = DotCell(memory, 200);

  using Between = std::function<DLResult(DLRenderDevice&)>;
  const auto trapezoid = [](DLRenderDevice& d) {
    return d.DLFillTrapezoid({.y = 1, .xl = 2, .xr = 20, .rows = 3, .dxl = 1, .dxr = -1});
  };
  struct Case {
    const char* what;
    Between between;
    bool leftOut;
  };
  const Case cases[] = {
      {"drawing", [&](DLRenderDevice& d) { return (Sent{} << trapezoid(d) << d.DLFillSpan({2, 0, 40})).first; }, true},
      {"the class in force", [](DLRenderDevice& d) { return d.DLSetObjectClass(1, 0); }, true},
      {"a converter of another kind", [&](DLRenderDevice& d) { return d.DLSetColorConverter(otherKind); }, false},
      {"the same converter", [&](DLRenderDevice& d) { return d.DLSetColorConverter(converter); }, false},
      {"a converter with screens", [&](DLRenderDevice& d) { return d.DLSetColorConverter(screening); }, false},
      {"an object class", [](DLRenderDevice& d) { return d.DLSetObjectClass(2, 0); }, false},
      {"a source space", [&](DLRenderDevice& d) { return d.DLSetColorSpace(otherSpace); }, false},
      {"screens", [&](DLRenderDevice& d) { return d.DLSetScreens(std::array{other}); }, false},
      {"a raster operation", [&](DLRenderDevice& d) { return (Sent{} << d.changeRop(0x5A) << trapezoid(d)).first; },
       false},
      {"a mode", [](DLRenderDevice& d) { return d.changeMode(1); }, false},
      {"a second colour", [](DLRenderDevice& d) { return d.DLSetColor2(std::array{std::uint8_t{30}}); }, false},
      {"a pattern", [&](DLRenderDevice& d) { return (Sent{} << d.DLSetPattern(cell) << trapezoid(d)).first; }, false},
      {"a raster", [&](DLRenderDevice& d) { return d.DLDrawRaster(raster); }, false},
      {"a group",
       [](DLRenderDevice& d) { return d.DLBeginGroup({}) && d.DLEndGroup() ? DLResult::Ok : DLResult::Impossible; },
       false},
  };
  constexpr std::int32_t kWidth = 64, kHeight = 8;
  for (const RasterFormatCode format : {format::kK8, format::kK1}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << " at " << format.planeBits() << " bits");
      // The same colour before and after what comes between, each drawn over rows of their own.
      const auto draw = [&](DLRenderDevice& d, bool again) {
        Sent sent;
        sent << d.DLSetColorSpace(source) << d.DLSetObjectClass(1, 0) << d.DLSetColorConverter(converter)
             << d.DLSetScreens(std::array{screen}) << d.DLSetColor(std::array{std::uint8_t{90}})
             << d.DLFillRect({0, 0, kWidth - 1, 0}) << c.between(d);
        if (again) sent << d.DLSetColor(std::array{std::uint8_t{90}});
        return (sent << d.DLFillRect({0, 4, kWidth - 1, kHeight - 1}) << d.DLFinish()).first;
      };
      CountingOwner owner;
      FilteredBand direct(memory, owner, kWidth, kHeight, format), replayed(memory, owner, kWidth, kHeight, format);
      ASSERT_EQ(draw(*direct.filter, true), DLResult::Ok);
      std::array<std::uint32_t, 2> records{};
      for (const bool again : {false, true}) {
        auto build = DLBuild::DLBuildCreate(memory, format, DLBuild::kNoLimit, 0, kHeight);
        ASSERT_NE(build, nullptr);
        ASSERT_EQ(draw(*build, again), DLResult::Ok);
        records[again] = build->recordCount();
        if (again) {
          ASSERT_EQ(build->DLBuildReplay(replayed.filter.get(), false, DLReplayCheck), DLResult::Ok);
        }
      }
      EXPECT_EQ(records[true] == records[false], c.leftOut);
      EXPECT_EQ(replayed.bytes, direct.bytes);
    }
  }
}

TEST(ColorConversion, AConvertedRasterEqualsScreeningItsConvertedSamples) {
  pmContext memory;
  DLScreenIds ids;
  const std::shared_ptr<DLScreen> screen = smallScreen(memory, ids);
  ASSERT_NE(screen, nullptr);
  std::mt19937 random(3);
  // At its own size the raster reaches the renderer screened; magnified, as 8-bit samples.
  for (const auto& [x, scale] : {std::pair{5, 1}, std::pair{-3, 1}, std::pair{37, 2}}) {
    SCOPED_TRACE(::testing::Message() << "x " << x << " scale " << scale);
    auto raster = grayRaster(memory, random, x, 1, 21, 5, scale);
    Band through(96, 12), direct(96, 12);
    InvertingOwner owner;
    drawThroughAndPlain(memory, owner, screen, raster, through.band, direct.band);
    EXPECT_EQ(through.bytes, direct.bytes);
    EXPECT_NE(std::count(direct.bytes.begin(), direct.bytes.end(), 0), std::ptrdiff_t(direct.bytes.size()));
  }
}

// A raster whose rows repeat, as a magnified tile's do, converts each run of equal rows once and
// still equals the renderer drawing the converted samples: screened at 1 bit, where each row takes
// its own screen row, and at 8 bits, where a repeated row is a copy. Tiles of real size, at their
// own size and magnified, with rows all distinct, repeated in fours, and all one.
TEST(ColorConversion, ARasterOfRepeatedRowsConvertsEachOnceAndEqualsTheRendererDrawingIt) {
  pmContext memory;
  DLScreenIds ids;
  const std::shared_ptr<DLScreen> screen = smallScreen(memory, ids);
  ASSERT_NE(screen, nullptr);
  std::mt19937 random(5);
  constexpr std::int32_t kWidth = 133, kHeight = 133, kBandWidth = 576, kBandHeight = 280;
  struct Case {
    RasterFormatCode format;
    std::int32_t x, scale, repeat;  // `repeat` rows share their samples; 0 for all rows
  };
  for (const Case& c : {Case{format::kK1, 5, 1, 4}, Case{format::kK1, 37, 2, 4}, Case{format::kK1, -3, 1, 1},
                        Case{format::kK1, 0, 1, 0}, Case{format::kK8, 5, 1, 4}, Case{format::kK8, 37, 2, 3},
                        Case{format::kK8, 11, 1, 0}}) {
    SCOPED_TRACE(::testing::Message() << "bits " << c.format.bitsPerComponent() << " x " << c.x << " scale " << c.scale
                                      << " repeat " << c.repeat);
    auto raster = grayRaster(memory, random, c.x, 1, kWidth, kHeight, c.scale);
    const DLPlaneDesc& samples = raster->band.planes[0];
    std::int32_t distinct = 0;
    for (std::int32_t y = 0; y < kHeight; ++y) {
      const bool repeats = c.repeat == 0 ? y > 0 : y % c.repeat != 0;
      if (repeats)
        std::copy_n(samples.row(std::uint32_t(y - 1)), samples.stride, samples.row(std::uint32_t(y)));
      else
        ++distinct;
    }
    const std::int32_t stride = c.format.bitsPerComponent() == 1 ? kBandWidth / 8 : kBandWidth;
    std::vector<std::uint8_t> through(std::size_t(stride) * kBandHeight), direct(through.size());
    DLBandDesc throughBand{.width = kBandWidth, .height = kBandHeight, .format = c.format};
    DLBandDesc directBand = throughBand;
    ASSERT_EQ(DLBandDescSetPlanes(throughBand, kBandWidth, kBandHeight, stride, std::array{through.data()}),
              DLResult::Ok);
    ASSERT_EQ(DLBandDescSetPlanes(directBand, kBandWidth, kBandHeight, stride, std::array{direct.data()}),
              DLResult::Ok);
    InvertingOwner owner;
    drawThroughAndPlain(memory, owner, screen, raster, throughBand, directBand);
    EXPECT_EQ(owner.conversions, distinct);
    EXPECT_TRUE(through == direct);
    EXPECT_NE(std::count(direct.begin(), direct.end(), 0), std::ptrdiff_t(direct.size()));
  }
}

// Copies pixels between spaces of one id, and inverts them between others.
class CopyingOwner final : public PixelOwner {
 public:
  // A converter of object kind 7 changes what it converts.
  bool copiesPixels(const DLColorSpace& from, const DLColorSpace& to,
                    const DLColorConverter* converter) const override {
    return from.spaceId == to.spaceId && (converter == nullptr || converter->objectKind != 7);
  }
  DLResult convertPixels(const DLColorSpace& from, const DLColorSpace& to, DLColorConverter*, std::uint32_t,
                         const std::uint8_t* source, std::uint8_t* destination, std::size_t count) override {
    const bool same = from.spaceId == to.spaceId;
    for (std::size_t i = 0; i < count * to.bytesPerColor(); ++i)
      destination[i] = same ? source[i] : std::uint8_t(255 - source[i]);
    return DLResult::Ok;
  }
};

// A band of RGB words at (0, y), its bytes set to `fill`, and what its owner knows of them.
struct WordBand {
  std::vector<std::uint8_t> bytes;
  DLHeldPlanes held;
  DLBandDesc band;
  WordBand(std::int32_t y, std::int32_t width, std::int32_t height, std::uint8_t fill, bool keep)
      : bytes(std::size_t(width) * 4 * std::size_t(height), fill) {
    band.y = y;
    band.width = width;
    band.height = height;
    band.format = format::kRgb8Word;
    EXPECT_EQ(DLBandDescSetPlanes(band, width, height, width * 4, std::array{bytes.data()}), DLResult::Ok);
    held = {true, fill, height, 0, -1, false, {}, nullptr};
    if (keep) band.held = &held;
  }
  // Whether every row outside the dirty ones holds the value that the owner is told of, if any.
  bool heldIsTrue() const {
    if (!held.known) return true;
    for (std::int32_t y = 0; y < band.height; ++y) {
      if (y >= held.dirtyTop && y <= held.dirtyBottom) continue;
      const auto row = bytes.begin() + std::ptrdiff_t(y) * band.width * 4;
      if (std::any_of(row, row + band.width * 4, [&](std::uint8_t b) { return b != held.value; })) return false;
    }
    return true;
  }
};

TEST(ColorConversion, ACompositedBandInterleavedStraightEqualsDrawingItAsARaster) {
  pmContext memory;
  CopyingOwner owner;
  const auto blend = std::make_shared<DLColorSpace>(DLColorSpace{.spaceId = 5, .format = format::kRgb8});
  const auto device =
      std::make_shared<DLColorSpace>(DLColorSpace{.spaceId = 5, .format = format::kRgb8, .type = DLSpaceType::Device});
  const auto other =
      std::make_shared<DLColorSpace>(DLColorSpace{.spaceId = 6, .format = format::kRgb8, .type = DLSpaceType::Device});
  std::mt19937 random(11);
  // Widths around the vector lengths; bands whose owner keeps them or not, over stale bytes.
  for (const auto& [width, keep] :
       {std::pair{1, false}, std::pair{9, false}, std::pair{10, true}, std::pair{13, false}, std::pair{17, false},
        std::pair{18, true}, std::pair{26, false}, std::pair{37, true}, std::pair{64, false}, std::pair{203, true},
        std::pair{2550, false}, std::pair{4961, true}}) {
    SCOPED_TRACE(::testing::Message() << "width " << width << " keep " << keep);
    constexpr std::int32_t kY = 8, kRows = 3;
    auto group = DLGroupBandCreate(memory, *blend, 0, kY, std::uint32_t(width), kRows);
    ASSERT_NE(group, nullptr);
    const DLPlaneDesc& colors = group->band.planes[0];
    for (std::uint32_t i = 0; i < colors.stride * colors.height; ++i) colors.data[i] = std::uint8_t(random());

    const std::uint8_t stale = keep ? 0xFF : 0x5A;
    WordBand drawn(kY, width, kRows, stale, keep), straight(kY, width, kRows, stale, keep);
    auto renderer = DLRenderCreate(memory, drawn.band, kRenderUncleared);
    auto filter = DLColCvt::DLColCvtCreate(owner, renderer, device, nullptr);
    ASSERT_NE(filter, nullptr);
    ASSERT_EQ(filter->DLSetColorSpace(blend), DLResult::Ok);
    ASSERT_EQ(filter->changeMode(kFillWholeBox | kFillIgnoreCoverage), DLResult::Ok);
    ASSERT_EQ(filter->changeRop(kRopCopySource), DLResult::Ok);
    auto raster = std::make_shared<IMGRaster>();
    raster->band = group->band;
    raster->band.planeCount = 1;
    ASSERT_EQ(filter->DLDrawRaster(raster), DLResult::Ok);
    ASSERT_EQ(renderer->DLFinish(), DLResult::Ok);

    ASSERT_TRUE(DLComposedInterleaves(owner, *blend, *device, group->band, straight.band));
    DLInterleaveComposited(group->band, straight.band);
    EXPECT_EQ(straight.bytes, drawn.bytes);
    // Each word: blue, green, red, 0.
    for (std::int32_t y = 0; y < kRows; ++y)
      for (std::int32_t x = 0; x < width; ++x) {
        const std::uint8_t* pixel = colors.data + std::size_t(y) * colors.stride + std::size_t(x) * 3;
        const std::uint8_t* word = straight.bytes.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
        ASSERT_EQ(std::vector<int>(word, word + 4), (std::vector<int>{pixel[2], pixel[1], pixel[0], 0}))
            << "pixel " << x << "," << y;
      }
    // What the owner of kept planes is told must be true of them.
    if (keep) {
      for (const WordBand* band : {&drawn, &straight}) {
        EXPECT_TRUE(band->held.updated);
        EXPECT_TRUE(band->heldIsTrue());
      }
    }

    // Not when the pixels need converting, by their space or by one converter that they may
    // meet, nor for a band of another place.
    EXPECT_FALSE(DLComposedInterleaves(owner, *blend, *other, group->band, straight.band));
    DLColorConverter plain, changing;
    changing.objectKind = 7;
    const std::array<const DLColorConverter*, 3> copying{&plain, nullptr, &plain};
    const std::array<const DLColorConverter*, 3> oneChanges{&plain, &changing, nullptr};
    EXPECT_TRUE(DLComposedInterleaves(owner, *blend, *device, group->band, straight.band, copying));
    EXPECT_FALSE(DLComposedInterleaves(owner, *blend, *device, group->band, straight.band, oneChanges));
    WordBand below(kY + kRows, width, kRows, 0, false);
    EXPECT_FALSE(DLComposedInterleaves(owner, *blend, *device, group->band, below.band));
  }
}

// A page band composited over colours that need no clearing (its alpha cleared only where drawn,
// finished and interleaved only where its rows drew) gives the bytes of the same band composited
// over cleared planes, finished and interleaved whole: in RGB, interleaved into words, and in
// CMYK, whose finished planes are converted as a raster; over stale bytes, at page widths and one
// below the step by which rows grow, for scenes of groups, a soft mask, blend modes, opacities,
// images with alpha, sparse and dense translucency, and runs at the band's edges.
TEST(ColorConversion, ABandCompositedWhereDrawnGivesTheBytesOfOneCompositedWhole) {
  pmContext memory;
  CopyingOwner owner;
  const auto rgb = std::make_shared<DLColorSpace>(DLColorSpace{.spaceId = 5, .format = format::kRgb8});
  const auto cmyk = std::make_shared<DLColorSpace>(DLColorSpace{.spaceId = 7, .format = format::kCmyk8});
  const auto device =
      std::make_shared<DLColorSpace>(DLColorSpace{.spaceId = 5, .format = format::kRgb8, .type = DLSpaceType::Device});
  using Draw = std::function<void(DLXDevice&, std::int32_t width, std::int32_t height)>;
  const std::uint8_t red[4] = {200, 20, 10, 30}, blue[4] = {5, 60, 190, 0}, dark[4] = {40, 40, 40, 220};
  std::size_t components = 3;
  constexpr std::int32_t kTop = 256;  // the band's first row on the page
  const auto paint = [&](DLRenderDevice& on, const std::uint8_t(&color)[4], std::uint8_t alpha) {
    ASSERT_EQ(on.DLSetColor({color, components}), DLResult::Ok);
    ASSERT_EQ(on.DLSetAlpha(alpha), DLResult::Ok);
  };
  const auto span = [](DLRenderDevice& on, std::int32_t y, std::int32_t x0, std::int32_t x1) {
    ASSERT_EQ(on.DLFillSpan({kTop + y, x0, x1}), DLResult::Ok);
  };
  // A few translucent runs in a few rows, at both edges of the band.
  const Draw sparse = [&](DLXDevice& on, std::int32_t w, std::int32_t) {
    paint(on, red, 128);
    span(on, 1, 0, 4);
    span(on, 1, w - 3, w - 1);
    span(on, 4, w / 2, w / 2 + 33);
    paint(on, blue, 255);
    span(on, 6, 0, 0);
    span(on, 6, w - 1, w - 1);
  };
  // Translucency over the whole band, then opaque runs over it.
  const Draw dense = [&](DLXDevice& on, std::int32_t w, std::int32_t h) {
    paint(on, blue, 90);
    ASSERT_EQ(on.DLFillRect({0, kTop + 0, w - 1, kTop + h - 1}), DLResult::Ok);
    paint(on, dark, 255);
    for (std::int32_t y = 0; y < h; y += 2) span(on, y, y * 7, y * 7 + 40);
  };
  // Glyph-like runs along each row, left to right and then back, opaque and translucent.
  const Draw text = [&](DLXDevice& on, std::int32_t w, std::int32_t h) {
    for (std::int32_t y = 0; y < h; ++y) {
      paint(on, y % 3 == 0 ? dark : red, y % 2 == 0 ? 255 : 160);
      for (std::int32_t x = 5 + y; x + 6 < w; x += 23) span(on, y, x, x + 6);
      paint(on, blue, 70);
      for (std::int32_t x = w - 2; x > 9; x -= 301) span(on, y, x - 9, x);
    }
  };
  const Draw masked = [&](DLXDevice& on, std::int32_t w, std::int32_t h) {
    const auto width = static_cast<std::uint32_t>(w / 3), height = static_cast<std::uint32_t>(h - 2);
    auto values = std::make_shared<std::vector<std::uint8_t>>(std::size_t{width} * height);
    for (std::size_t i = 0; i < values->size(); ++i) (*values)[i] = static_cast<std::uint8_t>(i % 7 == 0 ? 0 : i * 37);
    auto mask = std::make_shared<IMGRaster>();
    mask->band.x = w / 4, mask->band.y = kTop + 1;
    mask->band.width = static_cast<std::int32_t>(width), mask->band.height = static_cast<std::int32_t>(height);
    mask->band.planeCount = 1;
    mask->band.planes[0] = {width,          height,           width,          width * height,
                            width * height, PlaneType::Alpha, values->data(), nullptr};
    auto masks = std::make_shared<DLSoftMaskArray>(&memory);
    masks->masks.push_back(mask);
    ASSERT_EQ(on.DLSetSoftMask(masks, 0), DLResult::Ok);
    paint(on, red, 255);
    ASSERT_EQ(on.DLFillRect({w / 5, kTop + 0, w / 2, kTop + h - 1}), DLResult::Ok);
    ASSERT_EQ(on.DLSetSoftMask(nullptr, 0), DLResult::Ok);
    paint(on, blue, 200);
    span(on, 0, w / 2, w - 1);
    static_cast<void>(values);
  };
  const auto blended = [&](std::uint8_t mode) {
    return [&, mode](DLXDevice& on, std::int32_t w, std::int32_t h) {
      paint(on, blue, 255);
      ASSERT_EQ(on.DLFillRect({w / 3, kTop + 1, w / 2, kTop + h - 2}), DLResult::Ok);
      ASSERT_EQ(on.DLSetBlendMode(mode), DLResult::Ok);
      paint(on, red, 180);
      ASSERT_EQ(on.DLFillRect({w / 4, kTop + 0, w - 40, kTop + h - 3}), DLResult::Ok);
      ASSERT_EQ(on.DLSetBlendMode(0), DLResult::Ok);
    };
  };
  const auto grouped = [&](std::uint32_t isolated, std::uint32_t knockout) {
    return [&, isolated, knockout](DLXDevice& on, std::int32_t w, std::int32_t h) {
      paint(on, red, 255);
      span(on, 2, 5, w / 2);
      DLGroupInfo info;
      info.isolated = isolated;
      info.knockout = knockout;
      info.box = {w / 8, kTop + 1, w - w / 8, kTop + h - 1};
      auto child = on.DLBeginGroup(info);
      ASSERT_NE(child, nullptr);
      paint(*child, blue, 140);
      ASSERT_EQ(child->DLFillRect({w / 3, kTop + 0, 2 * w / 3, kTop + h - 1}), DLResult::Ok);
      paint(*child, dark, 100);
      span(*child, 3, w / 4, w / 2 + 10);
      ASSERT_EQ(child->DLEndGroup().get(), &on);
      ASSERT_EQ(on.DLSetAlpha(255), DLResult::Ok);
    };
  };
  // An image with clear stretches, translucent and opaque pixels, partly off the band.
  const Draw image = [&](DLXDevice& on, std::int32_t w, std::int32_t h) {
    const auto width = static_cast<std::uint32_t>(w / 2 + 17), height = static_cast<std::uint32_t>(h + 4);
    const std::uint32_t stride = width * static_cast<std::uint32_t>(components);
    auto colors = std::make_shared<std::vector<std::uint8_t>>(std::size_t{stride} * height);
    auto alpha = std::make_shared<std::vector<std::uint8_t>>(std::size_t{width} * height);
    std::mt19937 random(77);
    for (auto& v : *colors) v = static_cast<std::uint8_t>(random());
    for (std::size_t i = 0; i < alpha->size(); ++i) {
      const std::size_t x = i % width;
      (*alpha)[i] = x < width / 3 || (x > width / 2 && x < width / 2 + 40) ? 0 : i % 5 == 0 ? 255 : i * 13;
    }
    auto raster = std::make_shared<IMGRaster>();
    raster->band.x = w - static_cast<std::int32_t>(width) + 9, raster->band.y = kTop - 2;
    raster->band.width = static_cast<std::int32_t>(width), raster->band.height = static_cast<std::int32_t>(height);
    raster->band.format = components == 3 ? rgb->format : cmyk->format;
    raster->band.planeCount = 2;
    raster->band.planes[0] = {width,           height,
                              stride,          stride * height,
                              stride * height, components == 3 ? PlaneType::InterleavedRgb : PlaneType::InterleavedCmyk,
                              colors->data(),  nullptr};
    raster->band.planes[1] = {width,          height,           width,         width * height,
                              width * height, PlaneType::Alpha, alpha->data(), nullptr};
    ASSERT_EQ(on.DLSetAlpha(230), DLResult::Ok);
    ASSERT_EQ(on.DLDrawRaster(raster), DLResult::Ok);
  };
  // Many runs of every kind, anywhere.
  const Draw runs = [&](DLXDevice& on, std::int32_t w, std::int32_t h) {
    std::mt19937 numbers(5);
    const auto below = [&](std::int32_t n) { return static_cast<std::int32_t>(numbers() % std::uint32_t(n)); };
    const std::uint8_t alphas[] = {255, 255, 0, 1, 128, 254};
    for (int i = 0; i < 2000; ++i) {
      if (i % 500 == 499) {
        ASSERT_EQ(on.DLSetBlendMode(i % 1000 == 499 ? 3 : 0), DLResult::Ok);
      }
      paint(on, i % 2 == 0 ? red : blue, alphas[below(6)]);
      const std::int32_t x0 = below(w), length = below(4) == 0 ? below(w) : below(64);
      span(on, below(h), x0, std::min(w - 1, x0 + length));
    }
  };
  struct Scene {
    const char* name;
    Draw draw;
  };
  const Scene scenes[] = {
      {"sparse", sparse},
      {"dense", dense},
      {"text", text},
      {"soft mask", masked},
      {"multiply", blended(1)},
      {"difference", blended(3)},
      {"isolated group", grouped(1, 0)},
      {"non-isolated group", grouped(0, 0)},
      {"knockout group", grouped(1, 1)},
      {"image", image},
      {"runs", runs},
      {"nothing drawn", [](DLXDevice&, std::int32_t, std::int32_t) {}},
  };
  const std::uint8_t background[4] = {250, 240, 230, 12};
  int known = 0;
  for (const auto& space : {rgb, cmyk}) {
    components = space->format.components();
    for (const std::int32_t width : {2550, 4961, 127}) {
      constexpr std::int32_t kHeight = 9;
      for (const auto& scene : scenes) {
        SCOPED_TRACE(::testing::Message() << scene.name << ", " << components << " components, width " << width);
        // The band as the page draws it, or over planes that are cleared and finished whole.
        const auto render = [&](bool whereDrawn, WordBand& words) {
          auto band = DLGroupBandCreate(memory, *space, 0, kTop, std::uint32_t(width), kHeight);
          EXPECT_NE(band, nullptr);
          for (auto& plane : band->band.activePlanes())
            for (std::size_t i = 0; i < plane.size; ++i)
              plane.data[i] = static_cast<std::uint8_t>(whereDrawn ? i * 131 + i / 7 : i * 29 + 3);
          auto composite = DLXRenderCreate(owner, memory, band->band, space, nullptr, nullptr, false, {}, !whereDrawn);
          EXPECT_NE(composite, nullptr);
          EXPECT_EQ(composite->DLSetColor({background, components}), DLResult::Ok);
          EXPECT_EQ(composite->DLFillBand(), DLResult::Ok);
          scene.draw(*composite, width, kHeight);
          EXPECT_EQ(composite->DLFinish(), DLResult::Ok);
          const DLXFinishedRows finished = whereDrawn ? composite->finishedRows() : DLXFinishedRows{};
          known += finished.columns.empty() ? 0 : 1;
          if (components == 3) {
            EXPECT_TRUE(DLComposedInterleaves(owner, *space, *device, band->band, words.band));
            DLInterleaveComposited(band->band, words.band, finished);
          }
          std::vector<std::uint8_t> bytes;
          for (const auto& plane : band->band.activePlanes())
            bytes.insert(bytes.end(), plane.data, plane.data + plane.size);
          return bytes;
        };
        // The words are stale but for those that the RGB band is interleaved into.
        WordBand drawn(kTop, width, kHeight, 0x5A, false),
            whole(kTop, width, kHeight, components == 3 ? 0xA5 : 0x5A, false);
        const std::vector<std::uint8_t> planes = render(true, drawn);
        ASSERT_EQ(planes, render(false, whole));
        ASSERT_EQ(drawn.bytes, whole.bytes);
      }
    }
  }
  // Most bands knew the rows they drew.
  EXPECT_GT(known, 40);
}

// Copies every pixel as it is, and says so or not: the filter then draws a raster from its own
// samples or converts them first into a row of its own.
class CopyOwner final : public PixelOwner {
 public:
  explicit CopyOwner(bool says) : says_(says) {}
  int conversions = 0;

  bool copiesPixels(const DLColorSpace& from, const DLColorSpace& to, const DLColorConverter*) const override {
    return says_ && from.bytesPerColor() == to.bytesPerColor();
  }
  DLResult convertPixels(const DLColorSpace& from, const DLColorSpace& to, DLColorConverter*, std::uint32_t,
                         const std::uint8_t* source, std::uint8_t* destination, std::size_t count) override {
    ++conversions;
    EXPECT_EQ(from.bytesPerColor(), to.bytesPerColor());
    std::memmove(destination, source, count * to.bytesPerColor());
    return DLResult::Ok;
  }

 private:
  bool says_;
};

// Where every way copies the pixels, the filter draws a raster from its own samples without
// converting a row, and gives the bytes that converting each row gives: into RGB words, 8-bit
// planes, four planes of one component each, and screened at one bit, from interleaved and planar
// samples, at page widths, with and without a blend space, at its own size and magnified, its rows
// repeated in runs, not, and but for one end. Each plane is exactly as long as its rows, so that a read past the
// last row's end is a read past the buffer.
TEST(ColorConversion, ARasterWhoseWaysCopyIsDrawnFromItsOwnSamples) {
  pmContext memory;
  DLScreenIds ids;
  const std::shared_ptr<DLScreen> screen = smallScreen(memory, ids);
  ASSERT_NE(screen, nullptr);
  struct Case {
    RasterFormatCode space;   // of the samples, the blend space and the device
    RasterFormatCode device;  // the band's
    std::vector<PlaneType> planes;
    std::int32_t x, width, scale, repeat;  // `repeat` rows share their samples
    bool blend;
  };
  using enum PlaneType;
  const Case cases[] = {
      {format::kRgb8, format::kRgb8Word, {InterleavedRgb}, 0, 4961, 1, 4, false},
      {format::kRgb8, format::kRgb8Word, {InterleavedRgb}, 3, 2550, 1, 1, true},
      {format::kRgb8, format::kRgb8Word, {InterleavedRgb}, 7, 17, 1, 3, true},
      {format::kRgb8, format::kRgb8Word, {Red, Green, Blue}, 1, 2550, 1, 2, false},
      {format::kK8, format::kK8, {K}, 5, 2550, 1, 5, true},
      {format::kK8, format::kK1, {K}, 5, 4961, 1, 4, false},
      {format::kK8, format::kK1, {K}, 37, 1275, 2, 3, true},
      {format::kCmyk8, format::kCmyk8, {InterleavedCmyk}, 2, 2550, 1, 4, false},
      {format::kCmyk8, format::kCmyk1, {InterleavedCmyk}, 0, 4961, 1, 6, true},
  };
  std::mt19937 random(43);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "device bits " << c.device.planeBits() << " components "
                                      << c.space.components() << " planes " << c.planes.size() << " width " << c.width
                                      << " scale " << c.scale << " blend " << c.blend);
    constexpr std::int32_t kRows = 24;
    const std::uint32_t bytes = c.planes.size() == 1 ? c.space.components() : 1;
    const auto stride = std::uint32_t(c.width) * bytes;
    std::vector<std::vector<std::uint8_t>> samples(c.planes.size(), std::vector<std::uint8_t>(stride * kRows));
    for (std::vector<std::uint8_t>& plane : samples) {
      for (std::int32_t y = 0; y < kRows; ++y) {
        std::uint8_t* row = plane.data() + std::size_t(y) * stride;
        if (y % c.repeat != 0)
          std::copy_n(row - stride, stride, row);
        else
          for (std::uint32_t i = 0; i < stride; ++i) row[i] = std::uint8_t(random());
        // Rows that differ from the one above only in their first or last byte.
        if (y % 7 == 3) std::copy_n(row - stride, stride, row), row[stride - 1] ^= 0x20;
        if (y % 11 == 5) std::copy_n(row - stride, stride, row), row[0] ^= 0x04;
      }
    }
    auto raster = std::make_shared<IMGRaster>();
    raster->band = {.x = c.x, .y = 1, .width = c.width * c.scale, .height = kRows * c.scale, .format = c.space};
    raster->band.planeCount = std::uint32_t(c.planes.size());
    for (std::size_t p = 0; p < c.planes.size(); ++p)
      raster->band.planes[p] = {.width = std::uint32_t(c.width),
                                .height = std::uint32_t(kRows),
                                .stride = stride,
                                .size = stride * kRows,
                                .secondSize = stride * kRows,
                                .type = c.planes[p],
                                .data = samples[p].data()};

    const std::int32_t bandWidth = (c.x + c.width * c.scale + 31) / 32 * 32;
    const std::int32_t bandRows = kRows * c.scale + 2;
    const std::uint32_t bandStride = std::uint32_t(bandWidth) * c.device.planeBits() / 8;
    const std::size_t bandPlanes = DLFormatPlaneTypes(c.device).size();
    const auto source =
        std::make_shared<DLColorSpace>(DLColorSpace{.spaceId = 9, .format = c.space, .type = DLSpaceType::Source});
    const auto blend =
        std::make_shared<DLColorSpace>(DLColorSpace{.spaceId = 9, .format = c.space, .type = DLSpaceType::Blend});
    const auto device =
        std::make_shared<DLColorSpace>(DLColorSpace{.spaceId = 9, .format = c.space, .type = DLSpaceType::Device});
    // Drawn through a filter whose owner says that it copies, and through one whose owner does not.
    std::array<std::vector<std::vector<std::uint8_t>>, 2> drawn;
    std::array<int, 2> conversions{};
    for (std::size_t says = 0; says < 2; ++says) {
      drawn[says].assign(bandPlanes, std::vector<std::uint8_t>(std::size_t(bandStride) * bandRows));
      DLBandDesc band{.width = bandWidth, .height = bandRows, .format = c.device};
      std::array<std::uint8_t*, 4> buffers{};
      for (std::size_t p = 0; p < bandPlanes; ++p) buffers[p] = drawn[says][p].data();
      ASSERT_EQ(DLBandDescSetPlanes(band, bandWidth, bandRows, bandStride, std::span(buffers).first(bandPlanes)),
                DLResult::Ok);
      CopyOwner owner(says == 1);
      auto filter = DLColCvt::DLColCvtCreate(owner, DLRenderCreate(memory, band, 0), device, c.blend ? blend : nullptr);
      ASSERT_NE(filter, nullptr);
      ASSERT_EQ(filter->DLSetScreens(std::array{screen}), DLResult::Ok);
      ASSERT_EQ(filter->DLSetColorSpace(source), DLResult::Ok);
      ASSERT_EQ(filter->changeMode(3), DLResult::Ok);
      ASSERT_EQ(filter->changeRop(0xCC), DLResult::Ok);
      ASSERT_EQ(filter->DLDrawRaster(raster), DLResult::Ok);
      conversions[says] = owner.conversions;
    }
    EXPECT_GT(conversions[0], 0);
    EXPECT_EQ(conversions[1], 0);
    for (std::size_t p = 0; p < bandPlanes; ++p) {
      EXPECT_TRUE(drawn[0][p] == drawn[1][p]) << "plane " << p;
      EXPECT_NE(std::count(drawn[1][p].begin(), drawn[1][p].end(), 0), std::ptrdiff_t(drawn[1][p].size()));
    }
  }
}

// Converts a run of one pixel otherwise than a longer run, as the colour layer does, by the
// object kind of the converter and the type of the space it converts into.
class RunLengthOwner final : public PixelOwner {
 public:
  static std::uint8_t converted(std::uint8_t sample, std::size_t count, std::uint32_t kind, DLSpaceType to) {
    const int into = to == DLSpaceType::Device ? 1 : 0;
    return count == 1 ? std::uint8_t(255 - sample + into) : std::uint8_t((sample ^ (0x11 * kind)) + 7 * into);
  }
  DLResult convertPixels(const DLColorSpace& from, const DLColorSpace& to, DLColorConverter* converter,
                         std::uint32_t objectClass, const std::uint8_t* source, std::uint8_t* destination,
                         std::size_t count) override {
    EXPECT_EQ(from.bytesPerColor(), 1u);
    EXPECT_EQ(converter != nullptr ? converter->objectKind : 0u, objectClass);
    for (std::size_t i = 0; i < count; ++i) destination[i] = converted(source[i], count, objectClass, to.type);
    return DLResult::Ok;
  }
};

// The pixels that a conversion is given at once for a run of `length` whose converter is of kind
// `kind`: flat colours (of every kind but 3, that of images) convert one by one.
std::size_t convertedTogether(std::uint32_t kind, std::int32_t length) { return kind == 3 ? std::size_t(length) : 1; }

// A tag plane over (x, 1) and `width` × `height` pixels: runs of every length from 1 to 40 and
// longer between single pixels, of random tags, written sixteen tags a little-endian word, the leftmost highest.
struct TagBand {
  // The tag of pixel (x, y) of the band's rows, 0 outside the plane.
  std::uint8_t at(std::int32_t x, std::int32_t y) const {
    x -= band.x;
    return x < 0 || x >= band.width ? 0 : tags[std::size_t(y) * std::size_t(band.width) + std::size_t(x)];
  }
  std::vector<std::uint32_t> words;
  std::vector<std::uint8_t> tags;  // one a pixel
  DLBandDesc band;
  TagBand(std::mt19937& random, std::int32_t left, std::int32_t width, std::int32_t height)
      : words(std::size_t(width + 15) / 16 * std::size_t(height)), tags(std::size_t(width) * std::size_t(height)) {
    // Every other run a single pixel.
    std::size_t length = 1;
    for (std::size_t n = 0, i = 0; i < tags.size(); ++n) {
      const auto tag = std::uint8_t(random() % 4);
      const std::size_t run = n % 2 == 0 ? 1 : length <= 40 ? length : 1 + random() % 300;
      for (std::size_t k = 0; k < run && i < tags.size(); ++k) tags[i++] = tag;
      if (n % 2 == 1) length = length % 48 + 1;
    }
    const auto stride = std::size_t(width + 15) / 16;
    for (std::int32_t y = 0; y < height; ++y)
      for (std::int32_t x = 0; x < width; ++x)
        words[std::size_t(y) * stride + std::size_t(x) / 16] |=
            std::uint32_t{tags[std::size_t(y) * std::size_t(width) + std::size_t(x)]} << (30 - 2 * (x % 16));
    band.x = left;
    band.y = 1;
    band.width = width;
    band.height = height;
    band.format = format::kTag;
    band.planeCount = 1;
    band.planes[0] = {.width = std::uint32_t(width),
                      .height = std::uint32_t(height),
                      .stride = std::uint32_t(stride * 4),
                      .size = std::uint32_t(words.size() * 4),
                      .secondSize = std::uint32_t(words.size() * 4),
                      .type = PlaneType::Tag,
                      .data = reinterpret_cast<std::uint8_t*>(words.data())};
  }
};

// Converters by tag: tags 0 and 2 share one; 1 and 3 have their own. Each knows its kind.
// Draws `raster` through `filter` from the source space, its pixels converted and screened by their
// tags in `tags`, and by the band's `screen` where theirs have none.
void drawTagged(DLColCvt& filter, const TagBand& tags, const DLTagConverters& byTag,
                const std::shared_ptr<DLScreen>& screen, std::shared_ptr<IMGRaster> raster) {
  filter.DLSetTagConversion(&tags.band, &byTag);
  ASSERT_EQ(filter.DLSetScreens(std::array{screen}), DLResult::Ok);
  ASSERT_EQ(filter.DLSetColorSpace(space(DLSpaceType::Source)), DLResult::Ok);
  ASSERT_EQ(filter.changeMode(3), DLResult::Ok);
  ASSERT_EQ(filter.changeRop(0xCC), DLResult::Ok);
  ASSERT_EQ(filter.DLDrawRaster(std::move(raster)), DLResult::Ok);
}

DLTagConverters sharedZeroAndTwo() {
  DLTagConverters byTag;
  for (const std::uint32_t kind : {1u, 2u, 3u}) {
    byTag.byTag[kind] = std::make_shared<DLColorConverter>();
    byTag.byTag[kind]->objectKind = kind;
  }
  byTag.byTag[0] = byTag.byTag[2];
  return byTag;
}

// Keeps every pixel as it is but for those of converters of kind `inverts`, whose samples it
// inverts, and says that it copies through every other converter.
class KindInvertingOwner final : public PixelOwner {
 public:
  explicit KindInvertingOwner(std::uint32_t inverts) : inverts_(inverts) {}
  int conversions = 0;

  bool copiesPixels(const DLColorSpace& from, const DLColorSpace& to,
                    const DLColorConverter* converter) const override {
    return from.bytesPerColor() == to.bytesPerColor() && !inverting(converter);
  }
  DLResult convertPixels(const DLColorSpace&, const DLColorSpace& to, DLColorConverter* converter, std::uint32_t,
                         const std::uint8_t* source, std::uint8_t* destination, std::size_t count) override {
    ++conversions;
    for (std::size_t i = 0; i < count * to.bytesPerColor(); ++i)
      destination[i] = inverting(converter) ? std::uint8_t(255 - source[i]) : source[i];
    return DLResult::Ok;
  }

 private:
  bool inverting(const DLColorConverter* converter) const {
    return converter != nullptr && converter->objectKind == inverts_;
  }
  std::uint32_t inverts_;
};

// A tagged raster goes into RGB words from its own samples only where the way of every tag copies
// them: where any one tag's converter converts, each pixel takes what its own tag's way gives it.
TEST(ColorConversion, ATaggedRasterGoesIntoWordsAsItIsOnlyWhereEveryTagsWayCopies) {
  pmContext memory;
  std::mt19937 random(59);
  constexpr std::int32_t kX = 3, kWidth = 301, kRows = 9, kBandWidth = 320, kBandRows = kRows + 2;
  const TagBand tags(random, kX, kWidth, kRows);
  const DLTagConverters byTag = sharedZeroAndTwo();
  constexpr std::uint32_t kStride = std::uint32_t(kWidth) * 3;
  std::vector<std::uint8_t> samples(std::size_t(kStride) * kRows);
  for (std::uint8_t& sample : samples) sample = std::uint8_t(random());
  auto raster = std::make_shared<IMGRaster>();
  raster->band = {.x = kX, .y = 1, .width = kWidth, .height = kRows, .format = format::kRgb8};
  raster->band.planeCount = 1;
  raster->band.planes[0] = {.width = std::uint32_t(kWidth),
                            .height = std::uint32_t(kRows),
                            .stride = kStride,
                            .size = kStride * kRows,
                            .secondSize = kStride * kRows,
                            .type = PlaneType::InterleavedRgb,
                            .data = samples.data()};
  const auto rgb = [](DLSpaceType type) {
    return std::make_shared<DLColorSpace>(DLColorSpace{.spaceId = 9, .format = format::kRgb8, .type = type});
  };
  // The kind whose converter inverts (none of the tags' converters is of kind 0).
  for (const std::uint32_t inverts : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(inverts);
    std::vector<std::uint8_t> words(std::size_t(kBandWidth) * 4 * kBandRows, 0x5A);
    DLBandDesc band{.width = kBandWidth, .height = kBandRows, .format = format::kRgb8Word};
    ASSERT_EQ(DLBandDescSetPlanes(band, kBandWidth, kBandRows, kBandWidth * 4, std::array{words.data()}), DLResult::Ok);
    KindInvertingOwner owner(inverts);
    auto filter = DLColCvt::DLColCvtCreate(owner, DLRenderCreate(memory, band, 0), rgb(DLSpaceType::Device), nullptr);
    ASSERT_NE(filter, nullptr);
    filter->DLSetTagConversion(&tags.band, &byTag);
    ASSERT_EQ(filter->DLSetColorSpace(rgb(DLSpaceType::Source)), DLResult::Ok);
    ASSERT_EQ(filter->changeMode(3), DLResult::Ok);
    ASSERT_EQ(filter->changeRop(0xCC), DLResult::Ok);
    ASSERT_EQ(filter->DLDrawRaster(raster), DLResult::Ok);
    EXPECT_EQ(owner.conversions == 0, inverts == 0);
    int wrong = 0;
    for (std::int32_t y = 0; y < kRows; ++y)
      for (std::int32_t x = 0; x < kWidth; ++x) {
        const std::uint8_t* pixel = samples.data() + std::size_t(y) * kStride + std::size_t(x) * 3;
        const bool inverted = byTag.byTag[tags.at(kX + x, y)]->objectKind == inverts;
        const std::uint8_t* word = words.data() + (std::size_t(y + 1) * kBandWidth + std::size_t(kX + x)) * 4;
        for (int k = 0; k < 3; ++k)
          wrong += word[k] != (inverted ? std::uint8_t(255 - pixel[2 - k]) : pixel[2 - k]) ? 1 : 0;
        wrong += word[3] != 0 ? 1 : 0;
      }
    EXPECT_EQ(wrong, 0);
  }
}

// Runs of tags whose converters convert alike are converted as one, and screened as one where
// their screens are the same; a pixel alone in its tag still takes what one pixel converts to, and
// so does every pixel of a flat colour, of a converter of another kind than that of images.
// Drawn through the filter, the raster equals the converted samples worked out run by run.
TEST(ColorConversion, TaggedRunsConvertAsTheirOwnConvertersConvertThem) {
  pmContext memory;
  DLScreenIds ids;
  const std::shared_ptr<DLScreen> screen = smallScreen(memory, ids);
  ASSERT_NE(screen, nullptr);
  DLTagConverters byTag = sharedZeroAndTwo();
  std::mt19937 random(17);
  constexpr std::int32_t kWidth = 613, kHeight = 9;
  // The plane starts to the right of the raster and ends before it.
  const TagBand tags(random, 2, kWidth - 13, kHeight);
  for (const auto& [deviceFormat, blend] : {std::pair{format::kK8, false}, std::pair{format::kK1, false},
                                            std::pair{format::kK8, true}, std::pair{format::kK1, true}}) {
    SCOPED_TRACE(::testing::Message() << "bits " << deviceFormat.planeBits() << " blend " << blend);
    auto raster = grayRaster(memory, random, 0, 1, kWidth, kHeight, 1);
    DLPlaneDesc& samples = raster->band.planes[0];
    // Stretches of one level too, over which the converted row repeats.
    for (std::uint32_t y = 0; y < samples.height; y += 2)
      std::fill_n(samples.data + y * samples.stride + 100, 150, std::uint8_t(y * 40));
    // What the runs of one tag convert to, each by itself.
    auto expected = std::make_shared<IMGRaster>();
    expected->band = raster->band;
    ASSERT_TRUE(expected->store.allocate(memory, expected->band, 0, samples.size));
    for (std::uint32_t y = 0; y < samples.height; ++y) {
      const auto tag = [&](std::int32_t x) { return tags.at(x, std::int32_t(y)); };
      for (std::int32_t x = 0; x < kWidth;) {
        std::int32_t end = x + 1;
        while (end < kWidth && tag(end) == tag(x)) ++end;
        const std::uint32_t kind = byTag.byTag[tag(x)]->objectKind;
        for (std::int32_t i = x; i < end; ++i) {
          std::uint8_t sample = samples.data[y * samples.stride + std::uint32_t(i)];
          const std::size_t together = convertedTogether(kind, end - x);
          if (blend) sample = RunLengthOwner::converted(sample, together, kind, DLSpaceType::Blend);
          expected->band.planes[0].data[y * samples.stride + std::uint32_t(i)] =
              RunLengthOwner::converted(sample, together, kind, DLSpaceType::Device);
        }
        x = end;
      }
    }

    constexpr std::int32_t kBandWidth = 640;
    const std::uint32_t stride = deviceFormat.planeBits() == 8 ? kBandWidth : kBandWidth / 8;
    std::vector<std::uint8_t> throughBytes(stride * 16), directBytes(throughBytes.size());
    DLBandDesc through{.width = kBandWidth, .height = 16, .format = deviceFormat}, direct = through;
    ASSERT_EQ(DLBandDescSetPlanes(through, kBandWidth, 16, stride, std::array{throughBytes.data()}), DLResult::Ok);
    ASSERT_EQ(DLBandDescSetPlanes(direct, kBandWidth, 16, stride, std::array{directBytes.data()}), DLResult::Ok);
    RunLengthOwner owner;
    auto filtered = DLRenderCreate(memory, through, 0);
    auto plain = DLRenderCreate(memory, direct, 0);
    auto filter = DLColCvt::DLColCvtCreate(owner, filtered, space(DLSpaceType::Device),
                                           blend ? space(DLSpaceType::Blend) : nullptr);
    ASSERT_NE(filter, nullptr);
    filter->DLSetTagConversion(&tags.band, &byTag);
    drawBoth(*filter, *plain, screen, raster, expected);
    EXPECT_EQ(throughBytes, directBytes);
    EXPECT_NE(std::count(directBytes.begin(), directBytes.end(), 0), std::ptrdiff_t(directBytes.size()));
  }
}

// Converts pixels of one or three bytes into pixels of one or three: a pixel converted alone by
// one formula, among others by another, each of its kind and of the space it goes into; and
// counts the pixels converted.
class AloneOwner final : public PixelOwner {
 public:
  std::size_t pixels = 0;
  static void converted(const std::uint8_t* in, std::uint32_t inBytes, std::uint8_t* out, std::uint32_t outBytes,
                        bool alone, std::uint32_t kind, DLSpaceType to) {
    const int into = to == DLSpaceType::Device ? 1 : 0;
    const int s0 = in[0], s1 = inBytes > 1 ? in[1] : 0, s2 = inBytes > 2 ? in[2] : 0;
    for (std::uint32_t j = 0; j < outBytes; ++j) {
      const int k = int(kind) * 16 + int(j) * 7 + into;
      out[j] = std::uint8_t(alone ? (s0 ^ (s1 * 3) ^ (s2 * 5) ^ k) : (s0 + 2 * s1 + 3 * s2 + k * 5 + 1));
    }
  }
  DLResult convertPixels(const DLColorSpace& from, const DLColorSpace& to, DLColorConverter*, std::uint32_t objectClass,
                         const std::uint8_t* source, std::uint8_t* destination, std::size_t count) override {
    pixels += count;
    const std::uint32_t inBytes = from.bytesPerColor(), outBytes = to.bytesPerColor();
    for (std::size_t i = 0; i < count; ++i)
      converted(source + i * inBytes, inBytes, destination + i * outBytes, outBytes, count == 1, objectClass, to.type);
    return DLResult::Ok;
  }
};

// A composited band repeats most of each row above it: a raster of RGB pixels a band wide whose
// rows each change a few stretches of the row before (single pixels, one sample of a pixel, the
// first and last pixels, or the whole row), and whose tags change alike, sometimes where the
// samples do not, leaving pixels alone in their runs or joining them to others. Drawn through the
// filter, with and without tags and the blend space, each pixel is what its own run converts it
// to (or itself alone, when its converter is not that of images), and most are not converted again.
// Rows of many single changed pixels, and of changes at the ends of runs, convert as the rest, into
// one plane, three or four, of 8 bits a pixel or screened to fewer.
TEST(ColorConversion, RowsConvertOnlyWhereTheyChangeFromTheRowAbove) {
  pmContext memory;
  DLScreenIds ids;
  const std::shared_ptr<DLScreen> screen = smallScreen(memory, ids);
  ASSERT_NE(screen, nullptr);
  constexpr std::int32_t kWidth = 2601, kHeight = 128, kBandWidth = 2624;
  const auto rgb =
      std::make_shared<DLColorSpace>(DLColorSpace{.spaceId = 9, .format = format::kRgb8, .type = DLSpaceType::Source});
  const auto blendRgb =
      std::make_shared<DLColorSpace>(DLColorSpace{.spaceId = 9, .format = format::kRgb8, .type = DLSpaceType::Blend});
  // With images' tags shared, runs of the tags 0 and 3 convert together, and a pixel alone in its
  // run among them by itself.
  struct Case {
    bool tagged, blend;
    RasterFormatCode device;
    bool sharedImages = false;
  };
  std::mt19937 random(41);
  for (const Case& c :
       {Case{true, false, format::kK8}, Case{false, false, format::kK8}, Case{true, true, format::kK8},
        Case{true, false, format::kK1}, Case{true, false, format::kK8, true}, Case{true, true, format::kK1, true},
        Case{true, false, format::kCmyk8, true}, Case{true, false, format::kCmyk1}, Case{false, true, format::kCmyk1},
        Case{true, false, format::kCmyk4, true}, Case{false, false, format::kCmyk2},
        Case{true, false, format::kCmy4, true}, Case{false, true, format::kCmy2}, Case{true, false, format::kCmy8}}) {
    SCOPED_TRACE(::testing::Message() << "tags " << c.tagged << " blend " << c.blend << " bits " << c.device.planeBits()
                                      << " shared images " << c.sharedImages);
    DLTagConverters byTag = sharedZeroAndTwo();
    if (c.sharedImages) byTag.byTag[0] = byTag.byTag[3];
    // The samples and the tags, row by row from the row before.
    std::vector<std::uint8_t> samples(std::size_t(kWidth) * 3 * kHeight);
    std::vector<std::uint8_t> tags(std::size_t(kWidth) * kHeight);
    for (std::size_t i = 0; i < std::size_t(kWidth) * 3; ++i) samples[i] = std::uint8_t(i / 40 + random() % 2);
    for (std::size_t x = 0; x < std::size_t(kWidth); ++x) tags[x] = std::uint8_t(x / 300 % 4);
    for (std::int32_t y = 1; y < kHeight; ++y) {
      std::uint8_t* row = samples.data() + std::size_t(y) * kWidth * 3;
      std::uint8_t* tagRow = tags.data() + std::size_t(y) * kWidth;
      std::copy_n(row - kWidth * 3, kWidth * 3, row);
      std::copy_n(tagRow - kWidth, kWidth, tagRow);
      if (y == 64) {
        for (std::size_t i = 0; i < std::size_t(kWidth) * 3; ++i) row[i] = std::uint8_t(random());
        continue;
      }
      for (int edit = 0, edits = int(random() % 12); edit < edits; ++edit) {
        const std::size_t x = random() % kWidth;
        const std::size_t length =
            std::min<std::size_t>(std::size_t(kWidth) - x, random() % 3 == 0 ? 1 : random() % 60);
        switch (random() % 6) {
          case 0: row[x * 3 + random() % 3] ^= std::uint8_t(1 + random() % 255); break;  // one sample
          case 1: std::fill_n(tagRow + x, length, std::uint8_t(random() % 4)); break;    // tags alone
          case 2: tagRow[x] = std::uint8_t((tagRow[x] + 1) % 4); break;                  // a pixel alone
          case 3: {  // a run's tag alone, its ends where they were
            std::size_t start = x, end = x + 1;
            while (start > 0 && tagRow[start - 1] == tagRow[x]) --start;
            while (end < std::size_t(kWidth) && tagRow[end] == tagRow[x]) ++end;
            std::uint8_t tag = tagRow[x];
            while (tag == tagRow[x] || (start > 0 && tag == tagRow[start - 1]) ||
                   (end < std::size_t(kWidth) && tag == tagRow[end]))
              tag = std::uint8_t((tag + 1) % 4);
            std::fill(tagRow + start, tagRow + end, tag);
            break;
          }
          default:
            for (std::size_t i = x * 3; i < (x + length) * 3; ++i) row[i] = std::uint8_t(random());
            if (random() % 2 == 0) std::fill_n(tagRow + x, length, std::uint8_t(random() % 4));
        }
      }
      if (y % 16 == 5) row[0] ^= 0x40, row[std::size_t(kWidth) * 3 - 1] ^= 0x11;  // the ends
      // Tags of the row's first and last pixels alone, whose runs and ways change where the row's
      // runs begin and end.
      if (y % 16 == 7) {
        tagRow[0] = std::uint8_t((tagRow[0] + 1 + y / 16 % 3) % 4);
        tagRow[kWidth - 1] = std::uint8_t((tagRow[kWidth - 1] + 2) % 4);
      }
      // Many pixels alone a little apart, farther than changes that go in one stretch, which go
      // with a neighbour each and convert together.
      if (y % 16 == 9)
        for (std::size_t x = std::size_t(y) * 7; x < std::size_t(kWidth); x += 17 + x % 5) row[x * 3 + x % 3] ^= 0x21;
      // The last pixel of each run of one tag, which goes with the one before it, and a pixel a
      // few before that.
      if (y % 16 == 13)
        for (std::size_t x = 1; x < std::size_t(kWidth); ++x)
          if (tagRow[x] != tagRow[x - 1]) row[(x - 1) * 3] ^= 0x0C, row[x >= 4 ? (x - 4) * 3 + 1 : 1] ^= 0x30;
    }
    if (!c.tagged) std::fill(tags.begin(), tags.end(), std::uint8_t(0));
    // The tag plane over the raster's rows.
    const std::size_t wordsARow = std::size_t(kWidth + 15) / 16;
    std::vector<std::uint32_t> words(wordsARow * kHeight);
    for (std::int32_t y = 0; y < kHeight; ++y)
      for (std::int32_t x = 0; x < kWidth; ++x)
        words[std::size_t(y) * wordsARow + std::size_t(x) / 16] |=
            std::uint32_t{tags[std::size_t(y) * kWidth + std::size_t(x)]} << (30 - 2 * (x % 16));
    DLBandDesc tagBand{.y = 1, .width = kWidth, .height = kHeight, .format = format::kTag};
    tagBand.planeCount = 1;
    tagBand.planes[0] = {.width = std::uint32_t(kWidth),
                         .height = std::uint32_t(kHeight),
                         .stride = std::uint32_t(wordsARow * 4),
                         .size = std::uint32_t(words.size() * 4),
                         .secondSize = std::uint32_t(words.size() * 4),
                         .type = PlaneType::Tag,
                         .data = reinterpret_cast<std::uint8_t*>(words.data())};

    auto raster = std::make_shared<IMGRaster>();
    raster->band.y = 1;
    raster->band.width = kWidth;
    raster->band.height = kHeight;
    raster->band.format = format::kRgb8;
    raster->band.planeCount = 1;
    raster->band.planes[0] = {.width = std::uint32_t(kWidth),
                              .height = std::uint32_t(kHeight),
                              .stride = std::uint32_t(kWidth * 3),
                              .size = std::uint32_t(samples.size()),
                              .secondSize = std::uint32_t(samples.size()),
                              .type = PlaneType::InterleavedRgb};
    ASSERT_TRUE(raster->store.allocate(memory, raster->band, 0, samples.size()));
    std::copy(samples.begin(), samples.end(), raster->band.planes[0].data);
    // What each pixel converts to, by the length of its run of one tag.
    // A plane of 8 bits a pixel for each of the device's components.
    const std::uint32_t components = c.device.components();
    const RasterFormatCode eight = components == 4 ? format::kCmyk8 : components == 3 ? format::kCmy8 : format::kK8;
    auto expected = std::make_shared<IMGRaster>();
    expected->band = raster->band;
    expected->band.format = eight;
    constexpr std::uint32_t kExpectedStride = (kWidth + 3) / 4 * 4;
    ASSERT_EQ(DLBandDescSetPlanes(expected->band, kWidth, kHeight, kExpectedStride), DLResult::Ok);
    ASSERT_EQ(expected->band.planeCount, components);
    std::array<std::uint32_t, 4> componentOf{};
    for (std::uint32_t p = 0; p < components; ++p) {
      ASSERT_TRUE(expected->store.allocate(memory, expected->band, p, std::size_t(kExpectedStride) * kHeight));
      const PlaneType type = expected->band.planes[p].type;
      componentOf[p] = type == PlaneType::Cyan ? 0 : type == PlaneType::Magenta ? 1 : type == PlaneType::Yellow ? 2 : 3;
    }
    for (std::int32_t y = 0; y < kHeight; ++y) {
      const std::uint8_t* tagRow = tags.data() + std::size_t(y) * kWidth;
      for (std::int32_t x = 0; x < kWidth;) {
        std::int32_t end = x + 1;
        while (end < kWidth && tagRow[end] == tagRow[x]) ++end;
        const std::uint32_t kind = c.tagged ? byTag.byTag[tagRow[x]]->objectKind : 0;
        const bool alone = (c.tagged ? convertedTogether(kind, end - x) : std::size_t(end - x)) == 1;
        for (std::int32_t i = x; i < end; ++i) {
          const std::size_t at = std::size_t(y) * kWidth + std::size_t(i);
          std::array<std::uint8_t, 3> middle{};
          const std::uint8_t* from = samples.data() + at * 3;
          if (c.blend) {
            AloneOwner::converted(from, 3, middle.data(), 3, alone, kind, DLSpaceType::Blend);
            from = middle.data();
          }
          std::array<std::uint8_t, 4> device{};
          AloneOwner::converted(from, 3, device.data(), components, alone, kind, DLSpaceType::Device);
          for (std::uint32_t p = 0; p < components; ++p)
            expected->band.planes[p].row(std::uint32_t(y))[i] = device[components > 1 ? componentOf[p] : 0];
        }
        x = end;
      }
    }

    const std::uint32_t stride = kBandWidth * c.device.planeBits() / 8;
    std::vector<std::uint8_t> throughBytes(std::size_t(stride) * (kHeight + 1) * components),
        directBytes(throughBytes.size());
    std::array<std::uint8_t*, 4> throughPlanes{}, directPlanes{};
    for (std::uint32_t p = 0; p < components; ++p) {
      throughPlanes[p] = throughBytes.data() + std::size_t(stride) * (kHeight + 1) * p;
      directPlanes[p] = directBytes.data() + std::size_t(stride) * (kHeight + 1) * p;
    }
    DLBandDesc through{.width = kBandWidth, .height = kHeight + 1, .format = c.device}, direct = through;
    ASSERT_EQ(DLBandDescSetPlanes(through, kBandWidth, kHeight + 1, stride, std::span(throughPlanes).first(components)),
              DLResult::Ok);
    ASSERT_EQ(DLBandDescSetPlanes(direct, kBandWidth, kHeight + 1, stride, std::span(directPlanes).first(components)),
              DLResult::Ok);
    const auto deviceSpace =
        std::make_shared<DLColorSpace>(DLColorSpace{.spaceId = 9, .format = eight, .type = DLSpaceType::Device});
    AloneOwner owner;
    auto plain = DLRenderCreate(memory, direct, 0);
    auto filter =
        DLColCvt::DLColCvtCreate(owner, DLRenderCreate(memory, through, 0), deviceSpace, c.blend ? blendRgb : nullptr);
    ASSERT_NE(filter, nullptr);
    if (c.tagged) filter->DLSetTagConversion(&tagBand, &byTag);
    ASSERT_EQ(filter->DLSetScreens(std::array{screen}), DLResult::Ok);
    ASSERT_EQ(plain->DLSetScreens(std::array{screen}), DLResult::Ok);
    ASSERT_EQ(filter->DLSetColorSpace(rgb), DLResult::Ok);
    for (DLRenderDevice* device : {static_cast<DLRenderDevice*>(filter.get()), plain.get()}) {
      ASSERT_EQ(device->changeMode(3), DLResult::Ok);
      ASSERT_EQ(device->changeRop(0xCC), DLResult::Ok);
    }
    ASSERT_EQ(filter->DLDrawRaster(raster), DLResult::Ok);
    ASSERT_EQ(plain->DLDrawRaster(expected), DLResult::Ok);
    for (std::size_t i = 0; i < throughBytes.size(); ++i)
      ASSERT_EQ(throughBytes[i], directBytes[i]) << "byte " << i % stride << " of row " << i / stride % (kHeight + 1)
                                                 << " of plane " << i / stride / (kHeight + 1);
    // The row of new samples, the first, and the edits: far fewer than all.
    EXPECT_LT(owner.pixels, std::size_t(kWidth) * kHeight / (c.blend ? 4 : 8));
    // Not a band of zeros only.
    EXPECT_NE(std::count(directBytes.begin(), directBytes.end(), std::uint8_t{0}), std::ptrdiff_t(directBytes.size()));
  }
}

// The flat colours kept from band to band give each band the bytes that converting it alone
// gives: bands of a few colours under runs of every tag, whose converters stay, change to others of
// other kinds and come back, and a band through the blend space between them.
TEST(ColorConversion, FlatColoursKeptFromBandToBandConvertAsEachBandAlone) {
  pmContext memory;
  DLScreenIds ids;
  const std::shared_ptr<DLScreen> screen = smallScreen(memory, ids);
  ASSERT_NE(screen, nullptr);
  constexpr std::int32_t kWidth = 700, kHeight = 12;
  std::mt19937 random(83);
  const auto rgb =
      std::make_shared<DLColorSpace>(DLColorSpace{.spaceId = 9, .format = format::kRgb8, .type = DLSpaceType::Source});
  const auto blendRgb =
      std::make_shared<DLColorSpace>(DLColorSpace{.spaceId = 9, .format = format::kRgb8, .type = DLSpaceType::Blend});
  const auto deviceSpace =
      std::make_shared<DLColorSpace>(DLColorSpace{.spaceId = 9, .format = format::kK8, .type = DLSpaceType::Device});
  const DLTagConverters first = sharedZeroAndTwo();
  DLTagConverters other;  // the same tags, by converters of other kinds
  for (std::size_t tag = 0; tag < 4; ++tag) {
    other.byTag[tag] = std::make_shared<DLColorConverter>();
    other.byTag[tag]->objectKind = std::uint32_t(std::array{1, 2, 1, 3}[tag]);
  }
  const TagBand tags(random, 0, kWidth, kHeight);
  DLFlatColors kept;
  struct Turn {
    const DLTagConverters* converters;
    bool blend;
  };
  for (const Turn& band : {Turn{&first, false}, Turn{&first, false}, Turn{&other, false}, Turn{&first, false},
                           Turn{&first, true}, Turn{&first, false}}) {
    SCOPED_TRACE(::testing::Message() << "converters " << (band.converters == &first ? "first" : "other") << " blend "
                                      << band.blend);
    // A few colours, in stretches.
    auto raster = std::make_shared<IMGRaster>();
    raster->band = {.y = 1, .width = kWidth, .height = kHeight, .format = format::kRgb8};
    raster->band.planeCount = 1;
    constexpr std::uint32_t kBytes = std::uint32_t(kWidth) * 3 * kHeight;
    raster->band.planes[0] = {.width = std::uint32_t(kWidth),
                              .height = std::uint32_t(kHeight),
                              .stride = std::uint32_t(kWidth * 3),
                              .size = kBytes,
                              .secondSize = kBytes,
                              .type = PlaneType::InterleavedRgb};
    ASSERT_TRUE(raster->store.allocate(memory, raster->band, 0, kBytes));
    std::uint8_t* samples = raster->band.planes[0].data;
    for (std::size_t i = 0; i < std::size_t(kWidth) * kHeight;) {
      const std::size_t end = std::min(std::size_t(kWidth) * kHeight, i + 1 + random() % 90);
      const auto colour = std::uint8_t(random() % 6 * 40);
      for (; i < end; ++i)
        samples[i * 3] = colour, samples[i * 3 + 1] = std::uint8_t(colour / 2), samples[i * 3 + 2] = 7;
    }
    std::array<std::vector<std::uint8_t>, 2> bytes;
    for (const bool keeps : {true, false}) {
      std::vector<std::uint8_t>& out = bytes[keeps ? 0 : 1];
      out.assign(std::size_t(kWidth) * (kHeight + 1), 0);
      DLBandDesc target{.width = kWidth, .height = kHeight + 1, .format = format::kK8};
      ASSERT_EQ(DLBandDescSetPlanes(target, kWidth, kHeight + 1, kWidth, std::array{out.data()}), DLResult::Ok);
      AloneOwner owner;
      auto filter = DLColCvt::DLColCvtCreate(owner, DLRenderCreate(memory, target, 0), deviceSpace,
                                             band.blend ? blendRgb : nullptr);
      ASSERT_NE(filter, nullptr);
      filter->DLSetTagConversion(&tags.band, band.converters, keeps ? &kept : nullptr);
      ASSERT_EQ(filter->DLSetScreens(std::array{screen}), DLResult::Ok);
      ASSERT_EQ(filter->DLSetColorSpace(rgb), DLResult::Ok);
      ASSERT_EQ(filter->changeMode(3), DLResult::Ok);
      ASSERT_EQ(filter->changeRop(0xCC), DLResult::Ok);
      ASSERT_EQ(filter->DLDrawRaster(raster), DLResult::Ok);
    }
    ASSERT_EQ(bytes[0], bytes[1]);
    EXPECT_NE(std::count(bytes[1].begin(), bytes[1].end(), std::uint8_t{0}), std::ptrdiff_t(bytes[1].size()));
  }
}

// Converts a pixel alone otherwise than among others, and each by the source space, the converter's
// kind and the object class, into the device space or the blend space; and counts the pixels
// converted alone.
class LoneOwner final : public PixelOwner {
 public:
  std::size_t alone = 0;
  DLResult convertPixels(const DLColorSpace& from, const DLColorSpace& to, DLColorConverter* converter,
                         std::uint32_t objectClass, const std::uint8_t* source, std::uint8_t* destination,
                         std::size_t count) override {
    if (count == 1) ++alone;
    const std::uint32_t inBytes = from.bytesPerColor(), outBytes = to.bytesPerColor();
    const int way = int(from.spaceId) * 11 + (converter != nullptr ? int(converter->objectKind) * 5 : 0) +
                    int(objectClass) * 3 + (to.type == DLSpaceType::Device ? 1 : 0);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* in = source + i * inBytes;
      const int s0 = in[0], s1 = inBytes > 1 ? in[1] : 0, s2 = inBytes > 2 ? in[2] : 0;
      for (std::uint32_t j = 0; j < outBytes; ++j)
        destination[i * outBytes + j] = std::uint8_t(count == 1 ? (s0 ^ (s1 * 3) ^ (s2 * 5) ^ (way + int(j)))
                                                                : (s0 + 2 * s1 + 3 * s2 + way * 7 + int(j)));
    }
    return DLResult::Ok;
  }
};

// The ends of the ways of the colours kept from band to band: six RGB source spaces, an RGB blend
// space, a grey device space, and no converter or one of two kinds.
struct KeptColorWays {
  std::vector<std::shared_ptr<DLColorSpace>> sources;
  std::shared_ptr<DLColorSpace> blendRgb =
      std::make_shared<DLColorSpace>(DLColorSpace{.spaceId = 9, .format = format::kRgb8, .type = DLSpaceType::Blend});
  std::shared_ptr<DLColorSpace> deviceSpace =
      std::make_shared<DLColorSpace>(DLColorSpace{.spaceId = 9, .format = format::kK8, .type = DLSpaceType::Device});
  std::array<std::shared_ptr<DLColorConverter>, 3> converters{};
  // A grey band of `out`, cleared, and the filter in front of its renderer.
  std::shared_ptr<DLColCvt> filterOver(pmContext& memory, DLXOwner& owner, std::vector<std::uint8_t>& out,
                                       std::int32_t width, std::int32_t height, bool blend) const {
    out.assign(std::size_t(width) * std::size_t(height), 0);
    DLBandDesc target{.width = width, .height = height, .format = format::kK8};
    EXPECT_EQ(DLBandDescSetPlanes(target, width, height, std::uint32_t(width), std::array{out.data()}), DLResult::Ok);
    return DLColCvt::DLColCvtCreate(owner, DLRenderCreate(memory, target, 0), deviceSpace, blend ? blendRgb : nullptr);
  }
  // Whether the filter takes the way of these ends from now on.
  bool choose(DLColCvt& filter, std::size_t source, std::size_t converter, std::uint32_t objectClass) const {
    return filter.DLSetColorSpace(sources[source]) == DLResult::Ok &&
           filter.DLSetColorConverter(converters[converter]) == DLResult::Ok &&
           filter.DLSetObjectClass(objectClass, 0) == DLResult::Ok;
  }
  // Draws the rasters through the filter as copies of their samples, by the first source space
  // without a converter.
  void drawCopies(DLColCvt* filter, const std::vector<std::shared_ptr<IMGRaster>>& rasters) const {
    EXPECT_NE(filter, nullptr);
    if (filter == nullptr) return;
    EXPECT_EQ(filter->changeMode(3), DLResult::Ok);
    EXPECT_EQ(filter->changeRop(0xCC), DLResult::Ok);
    EXPECT_TRUE(choose(*filter, 0, 0, 0));
    for (const auto& raster : rasters) EXPECT_EQ(filter->DLDrawRaster(raster), DLResult::Ok);
  }
  KeptColorWays() {
    for (std::uint32_t id = 1; id <= 6; ++id)
      sources.push_back(std::make_shared<DLColorSpace>(
          DLColorSpace{.spaceId = id, .format = format::kRgb8, .type = DLSpaceType::Source}));
    for (std::size_t k = 1; k < converters.size(); ++k) {
      converters[k] = std::make_shared<DLColorConverter>();
      converters[k]->objectKind = std::uint32_t(k);
    }
  }
};

// A raster of one column, as a gradient image stretched across the page is, converts each row
// alone: with the lone colours kept from band to band, each band gives the bytes it gives alone,
// and a colour met again by the same way is not converted again. Rasters of several source
// spaces, converters, object classes and of the blend space or none, more ways than are kept at
// once, at their own size and stretched, their rows in stretches of a few colours.
TEST(ColorConversion, LoneColoursKeptFromBandToBandConvertAsEachBandAlone) {
  pmContext memory;
  constexpr std::int32_t kWidth = 40, kHeight = 48;
  std::mt19937 random(29);
  const KeptColorWays ways;
  // A one-column raster at x, `width` columns wide on the page, of a few colours in stretches.
  const auto oneColumn = [&](std::int32_t x, std::int32_t width) {
    auto raster = std::make_shared<IMGRaster>();
    raster->band = {.x = x, .width = width, .height = kHeight, .format = format::kRgb8};
    raster->band.planeCount = 1;
    constexpr std::uint32_t kBytes = 3 * kHeight;
    raster->band.planes[0] = {.width = 1,
                              .height = std::uint32_t(kHeight),
                              .stride = 3,
                              .size = kBytes,
                              .secondSize = kBytes,
                              .type = PlaneType::InterleavedRgb};
    EXPECT_TRUE(raster->store.allocate(memory, raster->band, 0, kBytes));
    std::uint8_t* samples = raster->band.planes[0].data;
    for (std::int32_t y = 0; y < kHeight;) {
      const std::int32_t end = std::min(kHeight, y + 1 + std::int32_t(random() % 4));
      const auto colour = std::uint8_t(random() % 5 * 50);
      for (; y < end; ++y)
        samples[3 * y] = colour, samples[3 * y + 1] = std::uint8_t(255 - colour), samples[3 * y + 2] = 9;
    }
    return raster;
  };
  DLLoneColors kept;
  std::size_t keptAlone = 0, ownAlone = 0;
  for (int band = 0; band < 8; ++band) {
    SCOPED_TRACE(::testing::Message() << "band " << band);
    const bool blend = band % 3 == 2;
    struct Draw {
      std::shared_ptr<IMGRaster> raster;
      std::size_t source, converter;
      std::uint32_t objectClass;
    };
    std::vector<Draw> draws;
    for (int i = 0; i < 12; ++i)
      draws.push_back({oneColumn(std::int32_t(random() % 30), random() % 2 == 0 ? 1 : 1 + std::int32_t(random() % 9)),
                       random() % ways.sources.size(), random() % ways.converters.size(), std::uint32_t(random() % 2)});
    std::array<std::vector<std::uint8_t>, 2> bytes;
    for (const bool keeps : {true, false}) {
      LoneOwner owner;
      const auto filter = ways.filterOver(memory, owner, bytes[keeps ? 0 : 1], kWidth, kHeight, blend);
      ASSERT_NE(filter, nullptr);
      if (keeps) filter->DLSetLoneColors(&kept);
      ASSERT_EQ(filter->changeMode(3), DLResult::Ok);
      ASSERT_EQ(filter->changeRop(0xCC), DLResult::Ok);
      for (const Draw& draw : draws) {
        ASSERT_TRUE(ways.choose(*filter, draw.source, draw.converter, draw.objectClass));
        ASSERT_EQ(filter->DLDrawRaster(draw.raster), DLResult::Ok);
      }
      (keeps ? keptAlone : ownAlone) += owner.alone;
    }
    ASSERT_EQ(bytes[0], bytes[1]);
    EXPECT_NE(std::count(bytes[1].begin(), bytes[1].end(), std::uint8_t{0}), std::ptrdiff_t(bytes[1].size()));
  }
  // Five colours, six spaces, three converters and two classes: most lone pixels meet their colour
  // by their way again.
  EXPECT_LT(keptAlone * 2, ownAlone);
}

// A tile of RGB samples, `width` pixels a row: the pixels of `box` (x, y, columns, rows), `scale`
// device pixels a sample across and `rowScale` down where it lies on the page, its rows `pad`
// bytes apart beyond their pixels.
struct SampleBox {
  std::int32_t x, y, columns, rows;
};
std::shared_ptr<IMGRaster> rgbTile(pmContext& memory, const std::vector<std::uint8_t>& samples, std::int32_t width,
                                   SampleBox box, std::int32_t scale, std::int32_t rowScale, bool widerRows,
                                   std::uint32_t pad = 0) {
  auto raster = std::make_shared<IMGRaster>();
  raster->band = {.x = box.x * scale,
                  .y = box.y * rowScale,
                  .width = box.columns * scale,
                  .height = box.rows * rowScale,
                  .format = format::kRgb8};
  raster->band.planeCount = 1;
  const std::uint32_t stride = std::uint32_t(3 * box.columns) + pad;
  const std::uint32_t bytes = stride * std::uint32_t(box.rows);
  raster->band.planes[0] = {.width = std::uint32_t(box.columns),
                            .height = std::uint32_t(box.rows),
                            .stride = stride,
                            .size = bytes,
                            .secondSize = bytes,
                            .type = PlaneType::InterleavedRgb};
  EXPECT_TRUE(raster->store.allocate(memory, raster->band, 0, bytes));
  for (std::int32_t y = 0; y < box.rows; ++y)
    std::memcpy(raster->band.planes[0].data + std::size_t(y) * stride,
                samples.data() + std::size_t{3} * std::size_t((box.y + y) * width + box.x),
                std::size_t(3 * box.columns));
  raster->widerRows = widerRows;
  return raster;
}

// A raster whose rows are cut from wider ones converts each pixel as it converts among the others
// of its row, also when it is one column wide: an image's columns drawn one by one, as the tiles
// where a clip or a band edge cuts its source pixels are, give the bytes of the image drawn
// whole. A raster of one column of its own, as an image one pixel wide makes, still converts its
// pixels alone. With the blend space and without, at the rows' own size and stretched.
TEST(ColorConversion, ColumnsCutFromWiderRowsConvertAsTheirRowsDo) {
  pmContext memory;
  constexpr std::int32_t kColumns = 6, kHeight = 8, kPageWidth = 40;
  const KeptColorWays ways;
  std::mt19937 random(57);
  std::vector<std::uint8_t> samples(std::size_t{3} * kColumns * kHeight);
  for (std::uint8_t& sample : samples) sample = std::uint8_t(random());
  // The columns [first, first + count) of the samples, `scale` pixels a column on the page.
  const auto columns = [&](std::int32_t first, std::int32_t count, std::int32_t scale, bool widerRows) {
    return rgbTile(memory, samples, kColumns, {first, 0, count, kHeight}, scale, 1, widerRows);
  };
  struct Case {
    bool blend;
    std::int32_t scale;
  };
  for (const Case c : {Case{false, 1}, Case{true, 1}, Case{false, 3}, Case{true, 2}}) {
    SCOPED_TRACE(::testing::Message() << "blend " << c.blend << " scale " << c.scale);
    const auto draw = [&](const std::vector<std::shared_ptr<IMGRaster>>& rasters) {
      std::vector<std::uint8_t> out;
      LoneOwner owner;
      ways.drawCopies(ways.filterOver(memory, owner, out, kPageWidth, kHeight, c.blend).get(), rasters);
      return out;
    };
    std::vector<std::shared_ptr<IMGRaster>> cut, own;
    for (std::int32_t x = 0; x < kColumns; ++x) {
      cut.push_back(columns(x, 1, c.scale, true));
      own.push_back(columns(x, 1, c.scale, false));
    }
    const std::vector<std::uint8_t> whole = draw({columns(0, kColumns, c.scale, false)});
    EXPECT_EQ(draw(cut), whole);
    EXPECT_EQ(draw({columns(0, 2, c.scale, true), columns(2, kColumns - 2, c.scale, true)}), whole);
    EXPECT_NE(draw(own), whole);
  }
}

// Rasters of narrow rows, as the tiles of a turned or enlarged image are, convert their rows
// together: cut from a wide image in strips of 1 to 150 columns, their rows repeating the row above
// in stretches, they give the bytes of the image drawn whole, row by row; a strip of one row, of
// one column, or of a single pixel converts its pixels as the wide rows do. At 8 bits and screened
// at 1, with the blend space and without, at their own size and stretched.
TEST(ColorConversion, NarrowRastersConvertAsTheWideRowsTheyAreCutFrom) {
  pmContext memory;
  DLScreenIds ids;
  const std::shared_ptr<DLScreen> screen = smallScreen(memory, ids);
  constexpr std::int32_t kColumns = 300, kHeight = 19;
  const KeptColorWays ways;
  std::mt19937 random(61);
  std::vector<std::uint8_t> samples(std::size_t{3} * kColumns * kHeight);
  for (std::int32_t y = 0; y < kHeight; ++y) {
    std::uint8_t* row = samples.data() + std::size_t{3} * kColumns * std::size_t(y);
    // A row repeats the one above it, or holds a few colours in stretches.
    if (y > 0 && random() % 3 != 0) {
      std::memcpy(row, row - std::size_t{3} * kColumns, std::size_t{3} * kColumns);
      continue;
    }
    for (std::int32_t x = 0; x < kColumns;) {
      const std::int32_t end = std::min(kColumns, x + 1 + std::int32_t(random() % 5));
      const std::array<std::uint8_t, 3> colour{std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random())};
      for (; x < end; ++x) std::copy(colour.begin(), colour.end(), row + std::size_t{3} * std::size_t(x));
    }
  }
  // Columns [first, first + count) of rows [top, top + rows), `scale` pixels a sample on the page,
  // its rows a pixel apart.
  const auto strip = [&](std::int32_t first, std::int32_t count, std::int32_t top, std::int32_t rows,
                         std::int32_t scale) {
    return rgbTile(memory, samples, kColumns, {first, top, count, rows}, scale, scale, true, 3);
  };
  struct Case {
    bool blend;
    std::int32_t scale;
    bool screened;
  };
  for (const Case c : {Case{false, 1, false}, Case{true, 1, false}, Case{false, 2, false}, Case{false, 1, true},
                       Case{true, 3, true}}) {
    SCOPED_TRACE(::testing::Message() << "blend " << c.blend << " scale " << c.scale << " screened " << c.screened);
    const std::int32_t width = kColumns * c.scale, height = kHeight * c.scale;
    const auto draw = [&](const std::vector<std::shared_ptr<IMGRaster>>& rasters) {
      std::vector<std::uint8_t> out;
      LoneOwner owner;
      std::shared_ptr<DLColCvt> filter;
      if (c.screened) {
        const std::uint32_t stride = std::uint32_t(width + 31) / 32 * 4;
        out.assign(std::size_t(stride) * std::size_t(height), 0);
        DLBandDesc target{.width = width, .height = height, .format = format::kK1};
        EXPECT_EQ(
            DLBandDescSetPlanes(target, std::uint32_t(width), std::uint32_t(height), stride, std::array{out.data()}),
            DLResult::Ok);
        filter = DLColCvt::DLColCvtCreate(owner, DLRenderCreate(memory, target, 0), ways.deviceSpace,
                                          c.blend ? ways.blendRgb : nullptr);
        if (filter != nullptr) {
          EXPECT_EQ(filter->DLSetScreens(std::array{screen}), DLResult::Ok);
        }
      } else {
        filter = ways.filterOver(memory, owner, out, width, height, c.blend);
      }
      ways.drawCopies(filter.get(), rasters);
      return out;
    };
    const std::vector<std::uint8_t> whole = draw({strip(0, kColumns, 0, kHeight, c.scale)});
    std::vector<std::shared_ptr<IMGRaster>> strips;
    std::int32_t x = 0;
    for (const std::int32_t count : {1, 2, 3, 5, 17, 31, 32, 33, 150, 1, 2, 4, 9}) {
      strips.push_back(strip(x, count, 0, kHeight, c.scale));
      x += count;
    }
    ASSERT_EQ(x, kColumns - 10);
    // The last columns as rasters of one row each, the first of them a single pixel.
    for (std::int32_t y = 0; y < kHeight; ++y) strips.push_back(strip(x, y == 0 ? 1 : 10, y, 1, c.scale));
    strips.push_back(strip(x + 1, 9, 0, 1, c.scale));
    EXPECT_EQ(draw(strips), whole);
  }
}

// The colours set in the bands of a page, kept from band to band, give each band the bytes that
// it gives alone, and a colour met again by the same way is not converted again: first and
// second colours of several source spaces, converters and object classes, through the blend
// space or not, more ways than are kept at once, few colours among many; the ways' numbers
// going round on the way.
TEST(ColorConversion, ColoursSetKeptFromBandToBandConvertAsEachBandAlone) {
  const KeptColorWays ways;
  pmContext memory;  // before the kept colours, whose slots it holds
  DLLoneColors kept;
  std::mt19937 random(41);
  constexpr std::int32_t kWidth = 64, kHeight = 4;
  int keptConversions = 0, ownConversions = 0;
  for (int band = 0; band < 16; ++band) {
    SCOPED_TRACE(::testing::Message() << "band " << band);
    const bool blend = band % 3 != 1;
    // As if the list had started again just before the ways' numbers go round, while the slots
    // hold colours of the first numbers.
    if (band == 12) {
      kept.ways = {};
      kept.wayCount = 0;
      kept.lastNumber = std::numeric_limits<std::uint32_t>::max() - 1;
    }
    struct Set {
      std::array<std::uint8_t, 3> color;
      std::size_t source, converter;
      std::uint32_t objectClass;
      bool second;
    };
    std::vector<Set> sets;
    for (std::int32_t x = 0; x < kWidth; ++x) {
      // Sixteen ways but in the last band, which meets more than are kept at once.
      const bool many = band == 15;
      const auto level = [&] { return std::uint8_t(random() % 2 * 200); };
      sets.push_back({{level(), level(), level()},
                      random() % (many ? ways.sources.size() : 2),
                      random() % (many ? ways.converters.size() : 2),
                      std::uint32_t(random() % 2),
                      random() % 4 == 0});
    }
    std::array<std::vector<std::uint8_t>, 2> bytes;
    for (const bool keeps : {true, false}) {
      LoneOwner owner;
      const auto filter = ways.filterOver(memory, owner, bytes[keeps ? 0 : 1], kWidth, kHeight, blend);
      ASSERT_NE(filter, nullptr);
      if (keeps) filter->DLSetKeptColors(&kept);
      for (std::int32_t x = 0; x < kWidth; ++x) {
        const Set& set = sets[std::size_t(x)];
        ASSERT_TRUE(ways.choose(*filter, set.source, set.converter, set.objectClass));
        ASSERT_EQ(set.second ? filter->DLSetColor2(set.color) : filter->DLSetColor(set.color), DLResult::Ok);
        ASSERT_EQ(filter->DLFillRect({x, x % kHeight, x, x % kHeight}), DLResult::Ok);
      }
      (keeps ? keptConversions : ownConversions) += int(owner.alone);
    }
    ASSERT_EQ(bytes[0], bytes[1]);
    EXPECT_GT(std::count(bytes[1].begin(), bytes[1].end(), std::uint8_t{0}), 0);
    EXPECT_LT(std::count(bytes[1].begin(), bytes[1].end(), std::uint8_t{0}), std::ptrdiff_t(bytes[1].size()));
  }
  // Eight colours, mostly of 16 ways: most colours meet their way again in later bands.
  EXPECT_LT(keptConversions * 2, ownConversions);
}

// Converts gray samples into four components, each a function of its own of the sample.
class FourComponentOwner final : public PixelOwner {
 public:
  static std::uint8_t component(std::uint8_t sample, std::uint32_t c) {
    return std::uint8_t(sample * (2 * c + 1) + 37 * c);
  }
  DLResult convertPixels(const DLColorSpace&, const DLColorSpace& to, DLColorConverter*, std::uint32_t,
                         const std::uint8_t* source, std::uint8_t* destination, std::size_t count) override {
    EXPECT_EQ(to.bytesPerColor(), 4u);
    for (std::size_t i = 0; i < count; ++i)
      for (std::uint32_t c = 0; c < 4; ++c) destination[4 * i + c] = component(source[i], c);
    return DLResult::Ok;
  }
};

// A band of four planes of one component each, cleared.
struct FourPlaneBand {
  std::vector<std::vector<std::uint8_t>> planes;
  DLBandDesc band;
  FourPlaneBand(RasterFormatCode format, std::int32_t width, std::int32_t rows, std::uint32_t stride)
      : planes(4, std::vector<std::uint8_t>(std::size_t(stride) * std::size_t(rows))) {
    band = {.width = width, .height = rows, .format = format};
    EXPECT_EQ(DLBandDescSetPlanes(band, width, rows, stride,
                                  std::array{planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()}),
              DLResult::Ok);
  }
};

// Device pixels of four bytes reach the 8-bit planes of their four components, and each plane
// takes its own component of every pixel: rasters of widths about the sixteen pixels that are
// split at once, at several places, their rows repeated and not.
TEST(ColorConversion, FourComponentPixelsReachTheirComponentsPlanes) {
  pmContext memory;
  std::mt19937 random(29);
  for (const auto& [left, width] :
       {std::pair{0, 613}, std::pair{5, 16}, std::pair{37, 15}, std::pair{3, 33}, std::pair{0, 1}, std::pair{11, 64}}) {
    SCOPED_TRACE(::testing::Message() << "from " << left << " width " << width);
    constexpr std::int32_t kBandWidth = 704, kRows = 8;
    auto raster = grayRaster(memory, random, left, 1, width, kRows - 1, 1);
    const DLPlaneDesc samples = raster->band.planes[0];
    std::copy_n(samples.data, samples.stride, samples.data + samples.stride);  // a repeated row
    FourPlaneBand four(format::kCmyk8, kBandWidth, kRows, kBandWidth);
    const std::vector<std::vector<std::uint8_t>>& planes = four.planes;
    FourComponentOwner owner;
    const auto device = std::make_shared<DLColorSpace>(
        DLColorSpace{.spaceId = 9, .format = format::kCmyk8, .type = DLSpaceType::Device});
    auto filter = DLColCvt::DLColCvtCreate(owner, DLRenderCreate(memory, four.band, 0), device, nullptr);
    ASSERT_NE(filter, nullptr);
    ASSERT_EQ(filter->DLSetColorSpace(space(DLSpaceType::Source)), DLResult::Ok);
    ASSERT_EQ(filter->changeMode(3), DLResult::Ok);
    ASSERT_EQ(filter->changeRop(0xCC), DLResult::Ok);
    ASSERT_EQ(filter->DLDrawRaster(raster), DLResult::Ok);
    // The planes come in the order of the components.
    for (std::uint32_t c = 0; c < 4; ++c) {
      for (std::int32_t y = 0; y < kRows - 1; ++y)
        for (std::int32_t x = 0; x < width; ++x)
          ASSERT_EQ(planes[c][std::size_t(y + 1) * kBandWidth + std::size_t(left + x)],
                    FourComponentOwner::component(samples.data[std::size_t(y) * samples.stride + std::size_t(x)], c))
              << "plane " << c << " pixel " << x << " of row " << y;
    }
  }
}

// Tags with screens of their own screen their runs with them, the others with the band's: at one
// bit, where a row is screened whole by each screen and the runs' pixels taken from it, and at two
// and four bits, run by run. Each pixel is worked out alone from its converted sample.
TEST(ColorConversion, TaggedRunsAreScreenedByTheirTagsScreens) {
  pmContext memory;
  DLScreenIds ids;
  std::mt19937 random(23);
  const auto thresholds = [&](std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::uint8_t& b : bytes) b = std::uint8_t(random());
    return bytes;
  };
  const std::shared_ptr<DLScreen> bandScreen = smallScreen(memory, ids);
  const std::array<std::shared_ptr<DLScreen>, 4> screenOf = {
      bandScreen, DLScreenCreateThreshold(memory, ids, 7, 5, 0, thresholds(35)), bandScreen,
      DLScreenCreateThreshold(memory, ids, 40, 6, 13, thresholds(240))};
  // Tags 0 and 2 share a converter without screens.
  DLTagConverters byTag = sharedZeroAndTwo();
  for (const std::uint32_t kind : {1u, 3u}) {
    auto screens = std::make_shared<RMSpaceRef>();
    screens->screens[0] = screenOf[kind];
    byTag.byTag[kind]->slots[RMSpaceTable::kScreenUsage] = screens;
  }
  constexpr std::int32_t kWidth = 613, kHeight = 9, kBandWidth = 704;
  const TagBand tags(random, 2, kWidth - 13, kHeight);
  for (const RasterFormatCode deviceFormat : {format::kK1, format::kK2, format::kK4}) {
    for (const std::int32_t left : {0, 5, 37}) {
      const std::uint32_t bits = deviceFormat.planeBits();
      SCOPED_TRACE(::testing::Message() << "bits " << bits << " from " << left);
      auto raster = grayRaster(memory, random, left, 1, kWidth, kHeight, 1);
      const DLPlaneDesc samples = raster->band.planes[0];
      const std::uint32_t stride = kBandWidth * bits / 8;
      std::vector<std::uint8_t> bytes(stride * 16);
      DLBandDesc band{.width = kBandWidth, .height = 16, .format = deviceFormat};
      ASSERT_EQ(DLBandDescSetPlanes(band, kBandWidth, 16, stride, std::array{bytes.data()}), DLResult::Ok);
      RunLengthOwner owner;
      auto filter =
          DLColCvt::DLColCvtCreate(owner, DLRenderCreate(memory, band, 0), space(DLSpaceType::Device), nullptr);
      ASSERT_NE(filter, nullptr);
      drawTagged(*filter, tags, byTag, bandScreen, raster);

      // Rows of 32-bit words, the leftmost pixel in the most significant bits.
      const auto valueAt = [&](std::int32_t x, std::int32_t y) {
        const std::uint32_t at = std::uint32_t(x) * bits;
        std::uint32_t word = 0;
        std::memcpy(&word, bytes.data() + std::size_t(y) * stride + at / 32 * 4, 4);
        return (word >> (32 - bits - at % 32)) & ((1u << bits) - 1);
      };
      for (std::int32_t y = 0; y < kHeight; ++y) {
        const auto tag = [&](std::int32_t x) { return tags.at(left + x, y); };
        for (std::int32_t x = 0; x < kWidth;) {
          std::int32_t end = x + 1;
          while (end < kWidth && tag(end) == tag(x)) ++end;
          const std::shared_ptr<DLScreen>& screen = screenOf[tag(x)];
          DLScreenRendering* rendering = screen->getRendering(std::uint8_t(bits), 32, true);
          ASSERT_NE(rendering, nullptr);
          for (std::int32_t i = x; i < end; ++i) {
            const std::uint8_t sample =
                RunLengthOwner::converted(samples.data[std::size_t(y) * samples.stride + std::size_t(i)],
                                          convertedTogether(byTag.byTag[tag(x)]->objectKind, end - x),
                                          byTag.byTag[tag(x)]->objectKind, DLSpaceType::Device);
            ASSERT_EQ(valueAt(left + i, y + 1), screen->value(*rendering, sample, left + i, y + 1))
                << "pixel " << i << " of row " << y << ", tag " << int(tag(x));
          }
          x = end;
        }
        for (std::int32_t x = 0; x < kBandWidth; ++x) {
          if (x < left || x >= left + kWidth) {
            ASSERT_EQ(valueAt(x, y + 1), 0u) << x;
          }
        }
      }
    }
  }
}

// Four planes of one bit, one for each component of the device pixels, screened at once: each
// tag's pixels by its converter's screen for the plane where it has one, else by the band's, each
// plane with a screen of its own. Each bit is worked out alone from its converted sample.
TEST(ColorConversion, TaggedRunsIntoFourPlanesAreScreenedByTheirTagsScreens) {
  pmContext memory;
  DLScreenIds ids;
  std::mt19937 random(47);
  const auto thresholds = [&](std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> bytes(std::size_t(width) * height);
    for (std::uint8_t& b : bytes) b = std::uint8_t(random());
    return DLScreenCreateThreshold(memory, ids, width, height, 0, bytes);
  };
  const std::shared_ptr<DLScreen> bandScreen = smallScreen(memory, ids);
  // Tags 0 and 2 share a converter without screens; 1 has its own for the first plane, 3 for all.
  DLTagConverters byTag = sharedZeroAndTwo();
  auto one = std::make_shared<RMSpaceRef>(), all = std::make_shared<RMSpaceRef>();
  one->screens[0] = thresholds(7, 5);
  for (std::size_t c = 0; c < 4; ++c) all->screens[c] = thresholds(9 + std::uint32_t(c) * 4, 3 + std::uint32_t(c));
  byTag.byTag[1]->slots[RMSpaceTable::kScreenUsage] = one;
  byTag.byTag[3]->slots[RMSpaceTable::kScreenUsage] = all;
  const auto screenOf = [&](std::uint8_t tag, std::uint32_t plane) {
    const std::shared_ptr<RMSpaceRef>& own = tag == 1 ? one : tag == 3 ? all : nullptr;
    return own != nullptr && own->screens[plane] != nullptr ? own->screens[plane] : bandScreen;
  };
  constexpr std::int32_t kWidth = 1201, kHeight = 6, kBandWidth = 1280, kBandRows = 8;
  const auto device =
      std::make_shared<DLColorSpace>(DLColorSpace{.spaceId = 9, .format = format::kCmyk8, .type = DLSpaceType::Device});
  for (const std::int32_t left : {0, 37}) {
    SCOPED_TRACE(::testing::Message() << "from " << left);
    TagBand tags(random, left, kWidth, kHeight);
    // A row of one tag, whose screens are not the first tag's.
    constexpr std::int32_t kOneTagRow = 3;
    const std::size_t wordsARow = std::size_t(kWidth + 15) / 16;
    std::fill_n(tags.tags.begin() + std::ptrdiff_t(kOneTagRow) * kWidth, kWidth, std::uint8_t{3});
    std::fill_n(tags.words.begin() + std::ptrdiff_t(kOneTagRow * wordsARow), wordsARow, 0u);
    for (std::int32_t x = 0; x < kWidth; ++x)
      tags.words[kOneTagRow * wordsARow + std::size_t(x) / 16] |= 3u << (30 - 2 * (x % 16));
    auto raster = grayRaster(memory, random, left, 1, kWidth, kHeight, 1);
    const DLPlaneDesc samples = raster->band.planes[0];
    std::copy_n(samples.data, samples.stride, samples.data + samples.stride);  // a repeated row
    constexpr std::uint32_t kStride = kBandWidth / 8;
    FourPlaneBand four(format::kCmyk1, kBandWidth, kBandRows, kStride);
    FourComponentOwner owner;
    auto filter = DLColCvt::DLColCvtCreate(owner, DLRenderCreate(memory, four.band, 0), device, nullptr);
    ASSERT_NE(filter, nullptr);
    drawTagged(*filter, tags, byTag, bandScreen, raster);
    for (std::uint32_t c = 0; c < 4; ++c) {
      const std::vector<std::uint8_t>& bytes = four.planes[c];
      for (std::int32_t y = 0; y < kHeight; ++y)
        for (std::int32_t x = 0; x < kWidth; ++x) {
          const std::uint8_t tag = tags.at(left + x, y);
          const std::shared_ptr<DLScreen>& screen = screenOf(tag, c);
          DLScreenRendering* rendering = screen->getRendering(1, 32, true);
          ASSERT_NE(rendering, nullptr);
          const std::uint8_t sample =
              FourComponentOwner::component(samples.data[std::size_t(y) * samples.stride + std::size_t(x)], c);
          const std::int32_t at = left + x;
          // Rows of 32-bit words, the leftmost pixel in the most significant bit.
          std::uint32_t word = 0;
          std::memcpy(&word, bytes.data() + std::size_t(y + 1) * kStride + std::size_t(at) / 32 * 4, 4);
          const std::uint32_t bit = word >> (31 - at % 32) & 1;
          ASSERT_EQ(bit, screen->value(*rendering, sample, at, y + 1))
              << "component " << c << " pixel " << x << " of row " << y << ", tag " << int(tag);
        }
    }
  }
}

// Points the band's planes, one or four, at `planes`, rows of `stride` bytes.
DLResult pointPlanes(DLBandDesc& band, std::vector<std::vector<std::uint8_t>>& planes, std::uint32_t stride) {
  if (planes.size() == 4)
    return DLBandDescSetPlanes(band, band.width, band.height, stride,
                               std::array{planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()});
  return DLBandDescSetPlanes(band, band.width, band.height, stride, std::array{planes[0].data()});
}

// Without tags, a raster converted for a device below 8 bits is screened with its converter's own
// screens, one for each component of the converter's format, as a renderer given that converter
// screens the raster's samples, though the band's screens were set after the converter: in one
// plane at 1, 2 and 4 bits, and in four planes at one bit with a screen for each. With no
// converter, or one of 8 bits, the band's screens serve; a converter below 8 bits without screens
// of its own cannot screen. Each pixel is worked out alone from its converted sample.
TEST(ColorConversion, ARasterConvertedWithoutTagsIsScreenedByItsConvertersScreens) {
  pmContext memory;
  DLScreenIds ids;
  std::mt19937 random(53);
  const auto thresholds = [&](std::uint32_t width, std::uint32_t height, std::uint32_t shift) {
    std::vector<std::uint8_t> bytes(std::size_t(width) * height);
    for (std::uint8_t& b : bytes) b = std::uint8_t(random());
    return DLScreenCreateThreshold(memory, ids, width, height, shift, bytes);
  };
  const std::shared_ptr<DLScreen> bandScreen = smallScreen(memory, ids);
  auto own = std::make_shared<RMSpaceRef>();
  for (std::uint32_t c = 0; c < 4; ++c) own->screens[c] = thresholds(7 + 4 * c, 5 + c, c);
  enum class Screens { Own, Band, Missing };
  struct Case {
    const char* what;
    RasterFormatCode device;
    bool converted;  // a converter is given
    RasterFormatCode converterFormat;
    bool hasScreens;
    Screens expected;
  };
  const Case cases[] = {
      {"one plane at 1 bit", format::kK1, true, format::kK1, true, Screens::Own},
      {"one plane at 2 bits", format::kK2, true, format::kK2, true, Screens::Own},
      {"one plane at 4 bits", format::kK4, true, format::kK4, true, Screens::Own},
      {"four planes", format::kCmyk1, true, format::kCmyk1, true, Screens::Own},
      {"no converter", format::kK1, false, format::kK1, true, Screens::Band},
      {"four planes, a converter of 8 bits", format::kCmyk1, true, format::kCmyk8, true, Screens::Band},
      {"a converter without screens", format::kK1, true, format::kK1, false, Screens::Missing},
  };
  constexpr std::int32_t kWidth = 301, kHeight = 6, kBandWidth = 384, kBandRows = 8;
  for (const Case& c : cases) {
    for (const std::int32_t left : {0, 37}) {
      SCOPED_TRACE(::testing::Message() << c.what << " from " << left);
      const bool four = c.device.components() == 4;
      const std::uint32_t bits = c.device.planeBits();
      const std::uint32_t stride = kBandWidth * bits / 8;
      std::vector<std::vector<std::uint8_t>> planes(four ? 4 : 1,
                                                    std::vector<std::uint8_t>(std::size_t(stride) * kBandRows));
      DLBandDesc band{.width = kBandWidth, .height = kBandRows, .format = c.device};
      ASSERT_EQ(pointPlanes(band, planes, stride), DLResult::Ok);
      InvertingOwner inverting;
      FourComponentOwner components;
      DLXOwner& owner = four ? static_cast<DLXOwner&>(components) : inverting;
      const auto device = std::make_shared<DLColorSpace>(
          DLColorSpace{.spaceId = 9, .format = four ? format::kCmyk8 : format::kK8, .type = DLSpaceType::Device});
      auto filter = DLColCvt::DLColCvtCreate(owner, DLRenderCreate(memory, band, 0), device, nullptr);
      ASSERT_NE(filter, nullptr);
      if (c.converted) {
        auto converter = std::make_shared<DLColorConverter>();
        converter->objectKind = 3;
        converter->format = c.converterFormat;
        if (c.hasScreens) converter->slots[RMSpaceTable::kScreenUsage] = own;
        // The renderer itself refuses a converter below 8 bits without screens.
        EXPECT_EQ(filter->DLSetColorConverter(converter),
                  c.expected == Screens::Missing ? DLResult::ScreensMissing : DLResult::Ok);
      }
      ASSERT_EQ(filter->DLSetScreens(std::array{bandScreen}), DLResult::Ok);
      ASSERT_EQ(filter->DLSetColorSpace(space(DLSpaceType::Source)), DLResult::Ok);
      ASSERT_EQ(filter->changeMode(3), DLResult::Ok);
      ASSERT_EQ(filter->changeRop(0xCC), DLResult::Ok);
      auto raster = grayRaster(memory, random, left, 1, kWidth, kHeight, 1);
      const DLPlaneDesc samples = raster->band.planes[0];
      const DLResult drawn = filter->DLDrawRaster(raster);
      if (c.expected == Screens::Missing) {
        EXPECT_EQ(drawn, DLResult::ScreensMissing);
        continue;
      }
      ASSERT_EQ(drawn, DLResult::Ok);
      for (std::uint32_t plane = 0; plane < planes.size(); ++plane) {
        const std::shared_ptr<DLScreen>& screen = c.expected == Screens::Own ? own->screens[plane] : bandScreen;
        DLScreenRendering* rendering = screen->getRendering(std::uint8_t(bits), 32, true);
        ASSERT_NE(rendering, nullptr);
        for (std::int32_t y = 0; y < kHeight; ++y)
          for (std::int32_t x = 0; x < kWidth; ++x) {
            const std::uint8_t sample = samples.data[std::size_t(y) * samples.stride + std::size_t(x)];
            const std::uint8_t level = four ? FourComponentOwner::component(sample, plane) : std::uint8_t(255 - sample);
            // Rows of 32-bit words, the leftmost pixel in the most significant bits.
            const std::uint32_t at = std::uint32_t(left + x) * bits;
            std::uint32_t word = 0;
            std::memcpy(&word, planes[plane].data() + std::size_t(y + 1) * stride + at / 32 * 4, 4);
            ASSERT_EQ((word >> (32 - bits - at % 32)) & ((1u << bits) - 1),
                      screen->value(*rendering, level, left + x, y + 1))
                << "plane " << plane << " pixel " << x << " of row " << y;
          }
      }
    }
  }
}

// A raster converted and screened at the device's depth is drawn with the bytes that its rows give
// whatever the memory it is given held before: over bands of random bytes, one plane screened from
// a raster's converted samples against the renderer screening them itself, and four planes by the
// screens of their tags against the same drawn from memory of zeros, whose pixels outside the
// raster keep their bytes. Rasters about the edges of words, off the band's word grid, and cut by
// its left edge.
TEST(ColorConversion, AScreenedRasterDrawsTheSameBytesWhateverItsMemoryHeld) {
  struct Case {
    std::int32_t x, width;
  };
  const Case cases[] = {{0, 32}, {5, 21}, {-3, 21}, {31, 1}, {37, 60}, {64, 95}, {1, 127}, {0, 160}};
  constexpr std::int32_t kBandWidth = 160, kRows = 8, kHeight = 6;
  constexpr std::array<std::uint8_t, 3> kFills{0x00, 0xFF, 0xA5};
  std::vector<std::vector<std::vector<std::uint8_t>>> fromZeros(std::size(cases));
  for (const std::uint8_t fill : kFills) {
    FilledHeap heap(fill);
    pmContext memory(pmContext::kNoCap, heap);
    DLScreenIds ids;
    const std::shared_ptr<DLScreen> screen = smallScreen(memory, ids);
    ASSERT_NE(screen, nullptr);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(::testing::Message() << "fill " << int(fill) << " from " << c.x << " width " << c.width);
      std::mt19937 random(std::uint32_t(61 + i));
      const auto randomBytes = [&](std::size_t count) {
        std::vector<std::uint8_t> bytes(count);
        for (std::uint8_t& b : bytes) b = std::uint8_t(random());
        return bytes;
      };
      // One plane.
      auto raster = grayRaster(memory, random, c.x, 1, c.width, kHeight, 1);
      Band through(kBandWidth, kRows), direct(kBandWidth, kRows);
      const std::vector<std::uint8_t> under = randomBytes(through.bytes.size());
      std::copy(under.begin(), under.end(), through.bytes.begin());
      std::copy(under.begin(), under.end(), direct.bytes.begin());
      InvertingOwner owner;
      drawThroughAndPlain(memory, owner, screen, raster, through.band, direct.band);
      EXPECT_EQ(through.bytes, direct.bytes);
      // Four planes, by tag.
      constexpr std::uint32_t kStride = kBandWidth / 8;
      FourPlaneBand four(format::kCmyk1, kBandWidth, kRows, kStride);
      std::vector<std::vector<std::uint8_t>> before;
      for (std::vector<std::uint8_t>& plane : four.planes) {
        before.push_back(randomBytes(plane.size()));
        std::copy(before.back().begin(), before.back().end(), plane.begin());  // in the band's own buffers
      }
      const TagBand tags(random, c.x, c.width, kHeight);
      const DLTagConverters byTag = sharedZeroAndTwo();
      FourComponentOwner fourOwner;
      const auto device = std::make_shared<DLColorSpace>(
          DLColorSpace{.spaceId = 9, .format = format::kCmyk8, .type = DLSpaceType::Device});
      auto filter = DLColCvt::DLColCvtCreate(fourOwner, DLRenderCreate(memory, four.band, 0), device, nullptr);
      ASSERT_NE(filter, nullptr);
      drawTagged(*filter, tags, byTag, screen, grayRaster(memory, random, c.x, 1, c.width, kHeight, 1));
      if (fill == 0) fromZeros[i] = four.planes;
      EXPECT_EQ(four.planes, fromZeros[i]);
      for (std::size_t p = 0; p < four.planes.size(); ++p)
        for (std::int32_t y = 0; y < kRows; ++y)
          for (std::int32_t x = 0; x < kBandWidth; ++x) {
            if (y >= 1 && y <= kHeight && x >= c.x && x < c.x + c.width) continue;
            // Rows of 32-bit words, the leftmost pixel in the most significant bit.
            const auto bitOf = [&](const std::vector<std::uint8_t>& bytes) {
              std::uint32_t word = 0;
              std::memcpy(&word, bytes.data() + std::size_t(y) * kStride + std::size_t(x) / 32 * 4, 4);
              return word >> (31 - x % 32) & 1;
            };
            ASSERT_EQ(bitOf(four.planes[p]), bitOf(before[p])) << "plane " << p << " pixel " << x << " of row " << y;
          }
    }
  }
}

// Converts a pixel sent alone otherwise than pixels sent together, as a sampled table and the exact
// formula may: a raster must convert as a whole raster converts, however few of its columns it
// draws.
class LoneMarkingOwner final : public PixelOwner {
 public:
  // Component c of the pixel of `bytes` samples at `pixel`.
  static std::uint8_t converted(const std::uint8_t* pixel, std::uint32_t bytes, std::uint32_t c, bool alone) {
    std::uint32_t sample = 0;
    for (std::uint32_t b = 0; b < bytes; ++b) sample += (b + 1) * pixel[b];
    return std::uint8_t(FourComponentOwner::component(std::uint8_t(sample), c) ^ (alone ? 0x5A : 0));
  }
  DLResult convertPixels(const DLColorSpace& from, const DLColorSpace& to, DLColorConverter*, std::uint32_t,
                         const std::uint8_t* source, std::uint8_t* destination, std::size_t count) override {
    const std::uint32_t in = from.bytesPerColor(), out = to.bytesPerColor();
    for (std::size_t i = 0; i < count; ++i)
      for (std::uint32_t c = 0; c < out; ++c) destination[out * i + c] = converted(source + in * i, in, c, count == 1);
    pixels += count;
    return DLResult::Ok;
  }

  std::size_t pixels = 0;  // converted so far
};

constexpr std::int32_t kCoveredBandWidth = 256, kCoveredRows = 11;

// Draws the raster, of pixels of `in` bytes, converted and screened into `planes`, a band of
// kCoveredBandWidth columns and kCoveredRows rows in `format`; answers the pixels converted.
std::size_t drawCovered(pmContext& memory, std::span<const std::shared_ptr<DLScreen>> screens, RasterFormatCode format,
                        std::uint32_t in, std::shared_ptr<IMGRaster> raster,
                        std::vector<std::vector<std::uint8_t>>& planes) {
  const bool four = format.components() == 4;
  DLBandDesc band{.width = kCoveredBandWidth, .height = kCoveredRows, .format = format};
  EXPECT_EQ(pointPlanes(band, planes, kCoveredBandWidth / 8), DLResult::Ok);
  LoneMarkingOwner owner;
  const auto device = std::make_shared<DLColorSpace>(
      DLColorSpace{.spaceId = 9, .format = four ? format::kCmyk8 : format::kK8, .type = DLSpaceType::Device});
  auto filter = DLColCvt::DLColCvtCreate(owner, DLRenderCreate(memory, band, 0), device, nullptr);
  EXPECT_NE(filter, nullptr);
  if (filter == nullptr) return 0;
  EXPECT_EQ(filter->DLSetScreens(screens.first(four ? 4 : 1)), DLResult::Ok);
  const auto source = std::make_shared<DLColorSpace>(
      DLColorSpace{.spaceId = 9, .format = in == 3 ? format::kRgb8 : format::kK8, .type = DLSpaceType::Source});
  EXPECT_EQ(filter->DLSetColorSpace(source), DLResult::Ok);
  EXPECT_EQ(filter->changeMode(3), DLResult::Ok);
  EXPECT_EQ(filter->changeRop(0xCC), DLResult::Ok);
  EXPECT_EQ(filter->DLDrawRaster(std::move(raster)), DLResult::Ok);
  return owner.pixels;
}

// Gives the planes of a raster when they are fetched: copied, or where it holds them when `inPlace`.
class PlanesOf final : public DLPlaneFetch {
 public:
  PlanesOf(std::shared_ptr<const IMGRaster> raster, bool inPlace) : raster_(std::move(raster)), inPlace_(inPlace) {}

  DLResult fetch(const DLPlaneDesc& plane, std::span<std::uint8_t> destination) const override {
    const DLPlaneDesc* held = find(plane);
    if (held == nullptr || destination.size() != held->size) return DLResult::BadArgument;
    std::copy_n(held->data, held->size, destination.data());
    return DLResult::Ok;
  }
  const std::uint8_t* held(const DLPlaneDesc& plane) const override {
    const DLPlaneDesc* held = find(plane);
    return inPlace_ && held != nullptr ? held->data : nullptr;
  }

 private:
  const DLPlaneDesc* find(const DLPlaneDesc& plane) const {
    for (const DLPlaneDesc& held : raster_->band.activePlanes())
      if (held.type == plane.type) return &held;
    return nullptr;
  }

  std::shared_ptr<const IMGRaster> raster_;
  bool inPlace_;
};

// The raster with every plane fetched from it.
std::shared_ptr<IMGRaster> fetchedFrom(const std::shared_ptr<IMGRaster>& raster, bool inPlace) {
  auto fetched = std::make_shared<IMGRaster>();
  fetched->flags = raster->flags;
  fetched->band = raster->band;
  const auto planes = std::make_shared<PlanesOf>(raster, inPlace);
  for (DLPlaneDesc& plane : fetched->band.activePlanes()) plane.data = nullptr, plane.fetch = planes;
  return fetched;
}

// An upright raster drawn through its coverage bits, of which some columns are covered in no row,
// draws each covered pixel as its converted sample screened at its place on the page, whichever
// columns the rows cover, and leaves every other pixel of the band as it was: on one plane and on
// four, about the edges of words, with rows that repeat the row above, and where only one column,
// two, none or all are covered. The same raster with its planes fetched draws the same bytes and
// is cut to the same columns.
TEST(ColorConversion, ARasterCoveringSomeColumnsDrawsEachCoveredPixelAsTheWholeRasterDoes) {
  pmContext memory;
  DLScreenIds ids;
  std::mt19937 random(71);
  std::vector<std::shared_ptr<DLScreen>> screens;
  for (std::uint32_t c = 0; c < 4; ++c) {
    std::vector<std::uint8_t> thresholds(std::size_t(7 + 4 * c) * (5 + c));
    for (std::uint8_t& t : thresholds) t = std::uint8_t(random());
    screens.push_back(DLScreenCreateThreshold(memory, ids, 7 + 4 * c, 5 + c, c, thresholds));
    ASSERT_NE(screens.back(), nullptr);
  }
  // Columns [from, to) of the raster may be covered, each row from a random first to a random end
  // among them when `ragged`, else all of them; `noise` covers a random half of those.
  struct Case {
    std::int32_t left, width, from, to;
    bool ragged, noise;
  };
  const Case cases[] = {
      {0, 32, 5, 27, false, false},   {37, 32, 6, 28, true, false},   {3, 100, 40, 90, true, false},
      {70, 96, 32, 64, false, false}, {1, 127, 33, 34, false, false}, {12, 61, 59, 61, false, false},
      {0, 64, 0, 2, false, true},     {5, 90, 10, 80, true, true},    {9, 40, 0, 40, false, false},
      {31, 50, 20, 20, false, false},
  };
  constexpr std::int32_t kHeight = 9, kBandWidth = kCoveredBandWidth, kRows = kCoveredRows;
  for (const Case& c : cases) {
    for (const auto& [format, in] : {std::pair{format::kK1, 1u}, std::pair{format::kCmyk1, 1u},
                                     std::pair{format::kK1, 3u}, std::pair{format::kCmyk1, 3u}}) {
      const bool four = format.components() == 4;
      SCOPED_TRACE(::testing::Message() << (four ? "four planes" : "one plane") << " from pixels of " << in
                                        << " bytes, from " << c.left << " width " << c.width << " columns " << c.from
                                        << " to " << c.to);
      // Gray samples, or RGB pixels of three.
      auto raster = grayRaster(memory, random, c.left, 1, c.width * std::int32_t(in), kHeight, 1);
      DLPlaneDesc& samples = raster->band.planes[0];
      raster->band.width = c.width;
      samples.width = std::uint32_t(c.width);
      if (in == 3) {
        raster->band.format = format::kRgb8;
        samples.type = PlaneType::InterleavedRgb;
      }
      std::copy_n(samples.data + samples.stride, samples.stride, samples.data + 2 * samples.stride);
      const auto stride = std::uint32_t(c.width + 31) / 32 * 4;
      raster->band.planes[1] = {.width = std::uint32_t(c.width),
                                .height = kHeight,
                                .stride = stride,
                                .size = stride * kHeight,
                                .secondSize = stride * kHeight,
                                .type = PlaneType::Coverage};
      raster->band.planeCount = 2;
      ASSERT_TRUE(raster->store.allocate(memory, raster->band, 1, stride * kHeight, true));
      const DLPlaneDesc& coverage = raster->band.planes[1];
      for (std::uint32_t y = 0; y < kHeight; ++y) {
        std::int32_t first = c.from, end = c.to;
        if (c.ragged && c.to > c.from) {
          first = c.from + std::int32_t(random() % std::uint32_t(c.to - c.from));
          end = first + 1 + std::int32_t(random() % std::uint32_t(c.to - first));
        }
        for (std::int32_t x = first; x < end; ++x)
          if (!c.noise || random() % 2 == 0) coverage.rowWords(y)[x / 32] |= 0x80000000u >> (x % 32);
      }
      const std::uint32_t bandStride = kBandWidth / 8;
      std::vector<std::vector<std::uint8_t>> planes(four ? 4 : 1, std::vector<std::uint8_t>(bandStride * kRows));
      for (std::vector<std::uint8_t>& plane : planes)
        for (std::uint8_t& b : plane) b = std::uint8_t(random());
      const std::vector<std::vector<std::uint8_t>> before = planes;
      const std::size_t converted = drawCovered(memory, screens, format, in, raster, planes);
      if (testing::Test::HasFailure()) return;
      // Its colours and coverage fetched, copied or read where they are made, it draws the same
      // bytes, and converts no more pixels.
      for (const bool inPlace : {false, true}) {
        std::vector<std::vector<std::uint8_t>> again = before;
        EXPECT_EQ(drawCovered(memory, screens, format, in, fetchedFrom(raster, inPlace), again), converted);
        EXPECT_TRUE(again == planes) << (inPlace ? "read in place" : "copied");
      }
      std::size_t drawn = 0;
      for (std::uint32_t p = 0; p < planes.size(); ++p) {
        DLScreenRendering* rendering = screens[p]->getRendering(1, 32, true);
        ASSERT_NE(rendering, nullptr);
        for (std::int32_t y = 0; y < kRows; ++y)
          for (std::int32_t x = 0; x < kBandWidth; ++x) {
            // Rows of 32-bit words, the leftmost pixel in the most significant bit.
            const auto bitOf = [&](const std::vector<std::uint8_t>& bytes) {
              std::uint32_t word = 0;
              std::memcpy(&word, bytes.data() + std::size_t(y) * bandStride + std::size_t(x) / 32 * 4, 4);
              return word >> (31 - x % 32) & 1;
            };
            const std::int32_t column = x - c.left, row = y - 1;
            const bool covered = column >= 0 && column < c.width && row >= 0 && row < kHeight &&
                                 (coverage.rowWords(std::uint32_t(row))[column / 32] >> (31 - column % 32) & 1) != 0;
            if (!covered) {
              ASSERT_EQ(bitOf(planes[p]), bitOf(before[p])) << "plane " << p << " pixel " << x << " of row " << y;
              continue;
            }
            ++drawn;
            const std::uint8_t* pixel = samples.data + std::size_t(row) * samples.stride + std::size_t(column) * in;
            ASSERT_EQ(bitOf(planes[p]),
                      screens[p]->value(*rendering, LoneMarkingOwner::converted(pixel, in, p, false), x, y))
                << "plane " << p << " pixel " << x << " of row " << y;
          }
      }
      EXPECT_EQ(drawn == 0, c.to == c.from);
    }
  }
}

// Notes the width of every raster that reaches the device behind it.
class RasterWidths final : public DLForwardingDevice {
 public:
  RasterWidths(pmContext& memory, const std::shared_ptr<DLRenderDevice>& next)
      : DLForwardingDevice(memory, DLDeviceType::OtFilter, next->format(), next) {}
  DLResult DLDrawRaster(std::shared_ptr<IMGRaster> raster) override {
    if (raster != nullptr) widths.push_back(raster->band.width);
    return DLForwardingDevice::DLDrawRaster(std::move(raster));
  }
  std::vector<std::int32_t> widths;
};

// An upright raster of RGB pixels drawn through its coverage bits into RGB words, where every way
// copies the samples, draws each covered pixel's samples as a word and leaves every other pixel as
// the band held it, whether or not its copy is cut to the columns covered: as converting its rows
// gives, with its planes read in place or fetched, and with the band's owner told rightly what the
// rows hold. The coverage is that of a turned tile, of a column of a raster cut by a rectangle (and
// one with rounded corners), scattered pixels, a narrow stretch of a wide raster, two columns,
// one, none and all; rasters are cut and not.
TEST(ColorConversion, ACoveredRasterCopiedIntoWordsDrawsItsCoveredPixelsCutOrNot) {
  pmContext memory;
  std::mt19937 random(83);
  enum class Shape { Turned, Columns, Rounded, Scattered };
  struct Case {
    std::int32_t x, width, height;
    Shape shape;
    std::int32_t from, to;  // the columns that the shape may cover
  };
  const Case cases[] = {
      {32, 64, 33, Shape::Turned, 9, 42},    {37, 64, 33, Shape::Turned, 20, 53},
      {0, 32, 40, Shape::Columns, 0, 22},    {64, 32, 40, Shape::Columns, 10, 32},
      {0, 96, 12, Shape::Columns, 30, 65},   {5, 128, 30, Shape::Rounded, 24, 128},
      {3, 96, 20, Shape::Scattered, 10, 80}, {11, 2000, 12, Shape::Turned, 700, 800},
      {7, 40, 9, Shape::Columns, 17, 19},    {7, 40, 9, Shape::Columns, 17, 18},
      {7, 40, 9, Shape::Columns, 17, 17},    {1, 70, 9, Shape::Columns, 0, 70},
  };
  constexpr std::uint8_t kHeld = 0x3C;
  std::size_t cut = 0, whole = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "raster at " << c.x << " of " << c.width << " by " << c.height << " columns "
                                      << c.from << " to " << c.to);
    const auto stride = std::uint32_t(c.width) * 3, coverageStride = std::uint32_t(c.width + 31) / 32 * 4;
    std::vector<std::uint8_t> samples(std::size_t(stride) * std::size_t(c.height));
    for (std::uint8_t& sample : samples) sample = std::uint8_t(random());
    // Now and then a row of the samples of the row above.
    for (std::int32_t y = 3; y < c.height; y += 5)
      std::copy_n(samples.data() + std::size_t(y - 1) * stride, stride, samples.data() + std::size_t(y) * stride);
    std::vector<std::uint32_t> coverage(std::size_t(coverageStride / 4) * std::size_t(c.height));
    const auto covered = [&](std::int32_t column, std::int32_t row) {
      return (coverage[std::size_t(row) * coverageStride / 4 + std::size_t(column) / 32] >> (31 - column % 32) & 1) !=
             0;
    };
    const std::int32_t span = c.to - c.from, middle = c.height / 2;
    for (std::int32_t y = 0; y < c.height; ++y) {
      std::int32_t first = c.from, end = c.to;
      if (c.shape == Shape::Turned) {
        // Widest in the middle row, a column off centre there.
        const std::int32_t reach = span / 2 * (middle - std::abs(y - middle)) / std::max(middle, 1);
        first = c.from + span / 2 - reach, end = std::min(c.to, c.from + span / 2 + reach + 1 + (y == middle ? 1 : 0));
      } else if (c.shape == Shape::Rounded) {
        const std::int32_t corner = std::max(0, 3 - std::min(y, c.height - 1 - y));
        first += corner, end -= corner;
      }
      for (std::int32_t x = first; x < end; ++x)
        if (c.shape != Shape::Scattered || random() % 2 == 0)
          coverage[std::size_t(y) * coverageStride / 4 + std::size_t(x) / 32] |= 0x80000000u >> (x % 32);
    }
    auto raster = std::make_shared<IMGRaster>();
    raster->band = {.x = c.x, .y = 1, .width = c.width, .height = c.height, .format = format::kRgb8};
    raster->band.planeCount = 2;
    raster->band.planes[0] = {.width = std::uint32_t(c.width),
                              .height = std::uint32_t(c.height),
                              .stride = stride,
                              .size = std::uint32_t(samples.size()),
                              .secondSize = std::uint32_t(samples.size()),
                              .type = PlaneType::InterleavedRgb,
                              .data = samples.data()};
    raster->band.planes[1] = {.width = std::uint32_t(c.width),
                              .height = std::uint32_t(c.height),
                              .stride = coverageStride,
                              .size = std::uint32_t(coverage.size() * 4),
                              .secondSize = std::uint32_t(coverage.size() * 4),
                              .type = PlaneType::Coverage,
                              .data = reinterpret_cast<std::uint8_t*>(coverage.data())};
    const std::int32_t bandWidth = (c.x + c.width + 31) / 32 * 32, bandRows = c.height + 2;
    // The band's owner holds it all kHeld; the renderer clears it, but for the covered pixels.
    std::vector<std::uint8_t> expected(std::size_t(bandWidth) * 4 * std::size_t(bandRows), 0);
    for (std::int32_t y = 0; y < c.height; ++y)
      for (std::int32_t x = 0; x < c.width; ++x) {
        if (!covered(x, y)) continue;
        const std::uint8_t* pixel = samples.data() + std::size_t(y) * stride + std::size_t(x) * 3;
        std::uint8_t* word = expected.data() + (std::size_t(y + 1) * std::size_t(bandWidth) + std::size_t(c.x + x)) * 4;
        word[0] = pixel[2], word[1] = pixel[1], word[2] = pixel[0], word[3] = 0;
      }
    const auto source = std::make_shared<DLColorSpace>(
        DLColorSpace{.spaceId = 9, .format = format::kRgb8, .type = DLSpaceType::Source});
    const auto device = std::make_shared<DLColorSpace>(
        DLColorSpace{.spaceId = 9, .format = format::kRgb8, .type = DLSpaceType::Device});
    // Copied by a filter that knows that its ways copy, from held planes and from fetched ones, and
    // converted row by row by one that does not know it.
    for (const auto& [says, fetched] :
         {std::pair{true, 0}, std::pair{true, 1}, std::pair{true, 2}, std::pair{false, 0}}) {
      SCOPED_TRACE(::testing::Message() << (says ? "copied" : "converted")
                                        << (fetched == 1   ? ", fetched in place"
                                            : fetched == 2 ? ", fetched as copies"
                                                           : ""));
      WordBand band(0, bandWidth, bandRows, kHeld, true);
      CopyOwner owner(says);
      const auto widths = std::make_shared<RasterWidths>(memory, DLRenderCreate(memory, band.band, kRenderUncleared));
      auto filter = DLColCvt::DLColCvtCreate(owner, widths, device, nullptr);
      ASSERT_NE(filter, nullptr);
      ASSERT_EQ(filter->DLSetColorSpace(source), DLResult::Ok);
      ASSERT_EQ(filter->changeMode(3), DLResult::Ok);
      ASSERT_EQ(filter->changeRop(0xCC), DLResult::Ok);
      ASSERT_EQ(filter->DLDrawRaster(fetched == 0 ? raster : fetchedFrom(raster, fetched == 1)), DLResult::Ok);
      ASSERT_EQ(widths->DLFinish(), DLResult::Ok);
      EXPECT_TRUE(band.bytes == expected);
      EXPECT_TRUE(band.held.updated);
      EXPECT_TRUE(band.heldIsTrue());
      EXPECT_EQ(owner.conversions == 0, says);
      ASSERT_EQ(widths->widths.size(), 1u);
      if (says && fetched == 0) ++(widths->widths[0] < c.width ? cut : whole);
    }
  }
  // Both ways were taken.
  EXPECT_GT(cut, 0u);
  EXPECT_GT(whole, 2u);
}

}  // namespace
}  // namespace xpsrender
