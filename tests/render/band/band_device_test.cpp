// The band renderers as display-list devices: the factories, clips, trapezoids, masks, the tag
// plane, patterns, screens and the band operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/memory.h"
#include "color/space_table.h"
#include "display/pattern.h"
#include "display/recorder.h"
#include "raster/halftone/screen.h"
#include "render/band/band_core.h"
#include "render/band/pixel_layout.h"
#include "render/render_factory.h"
#include "render/shape_device.h"
#include "support/strip_scene.h"

namespace xpsrender {
namespace {

using band::PixelLayout;
using band::Word;

// A band of one format with its own buffers, and a coverage plane when asked.
struct Band {
  DLBandDesc desc;
  std::vector<std::vector<Word>> buffers;

  Band(RasterFormatCode format, std::int32_t width, std::int32_t height, std::int32_t y = 0, bool coverage = false) {
    desc.x = 0;
    desc.y = y;
    desc.width = width;
    desc.height = height;
    desc.format = format;
    const auto types = DLFormatPlaneTypes(format);
    const std::uint32_t bits = format.planeBits();
    for (const PlaneType type : types) add(type, bits);
    if (format == format::kTag) add(PlaneType::Tag, 2);
    if (coverage) add(PlaneType::Coverage, 1);
  }
  void add(PlaneType type, std::uint32_t bits) {
    DLPlaneDesc& plane = desc.planes[desc.planeCount++];
    plane.width = desc.width;
    plane.height = desc.height;
    plane.stride = (desc.width * bits + 31) / 32 * 4;
    plane.size = plane.secondSize = plane.stride * desc.height;
    plane.type = type;
    buffers.emplace_back(plane.size / 4, 0);
    plane.data = reinterpret_cast<std::uint8_t*>(buffers.back().data());
  }
  Word* row(std::size_t plane, std::int32_t y) { return buffers[plane].data() + y * desc.planes[plane].stride / 4; }
};

template <int Bits>
Word pixel(const Word* row, std::int32_t x) {
  return PixelLayout<Bits>::pixel(row[x / PixelLayout<Bits>::kPerWord], x % PixelLayout<Bits>::kPerWord);
}

TEST(BandDevice, TheFactoryServesTheFifteenFormatsAndRefusesBadBands) {
  pmContext memory;
  const std::array<std::pair<RasterFormatCode, DLDeviceType>, 15> formats{{
      {format::kK1, DLDeviceType::RenderK1},
      {format::kK2, DLDeviceType::RenderK2},
      {format::kK4, DLDeviceType::RenderK4},
      {format::kK8, DLDeviceType::RenderK8},
      {format::kTag, DLDeviceType::RenderTag},
      {format::kCmy1, DLDeviceType::RenderCmy1},
      {format::kCmy2, DLDeviceType::RenderCmy2},
      {format::kCmy4, DLDeviceType::RenderCmy4},
      {format::kCmy8, DLDeviceType::RenderCmy8},
      {format::kRgb8, DLDeviceType::RenderRgb8},
      {format::kRgb8Word, DLDeviceType::RenderRgb8Word},
      {format::kCmyk1, DLDeviceType::RenderCmyk1},
      {format::kCmyk2, DLDeviceType::RenderCmyk2},
      {format::kCmyk4, DLDeviceType::RenderCmyk4},
      {format::kCmyk8, DLDeviceType::RenderCmyk8},
  }};
  for (const auto& [code, type] : formats) {
    Band band(code, 50, 4, 0, true);
    const auto renderer = DLRenderCreate(memory, band.desc, 1);
    ASSERT_NE(renderer, nullptr) << code.value();
    EXPECT_EQ(renderer->deviceType(), type);
    // A plane one row short is refused rather than written past.
    band.desc.planes[0].size -= band.desc.planes[0].stride;
    EXPECT_EQ(DLRenderCreate(memory, band.desc, 1), nullptr);
  }
  Band gray16(format::kGray8, 8, 2);
  EXPECT_EQ(DLRenderCreate(memory, gray16.desc, 0), nullptr);
}

TEST(BandDevice, AMaskRendererSetsWhatIsDrawnAndRefusesShortBits) {
  pmContext memory;
  std::vector<std::uint8_t> bits(8 * 3, 0xA5);  // 40 pixels: 8 bytes a row
  // Its origin is a multiple of 32 but not 0, here negative.
  const auto renderer = DLMaskRenderCreate(memory, -32, 5, 40, 3, bits);
  ASSERT_NE(renderer, nullptr);
  EXPECT_TRUE(std::all_of(bits.begin(), bits.end(), [](std::uint8_t b) { return b == 0; }));
  const std::uint8_t noInk[] = {0};
  ASSERT_EQ(renderer->DLSetColor(noInk), DLResult::Ok);
  ASSERT_EQ(renderer->DLFillSpan({6, -31, 2}), DLResult::Ok);
  const auto* words = reinterpret_cast<const Word*>(bits.data());
  EXPECT_EQ(words[2], 0x7FFFFFFFu);  // pixels -31 to -1 of row 6
  EXPECT_EQ(words[3], 0xE0000000u);  // pixels 0 to 2
  EXPECT_EQ(DLMaskRenderCreate(memory, 0, 0, 40, 4, bits), nullptr);
}

TEST(BandDevice, ClipsLimitFillsAndAnEmptyStackPopsQuietly) {
  pmContext memory;
  Band band(format::kK8, 64, 4, 100, true);
  const auto renderer = DLRenderCreate(memory, band.desc, 0);
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(renderer->DLPopClip(), DLResult::Ok);
  ASSERT_EQ(renderer->changeMode(4), DLResult::Ok);
  const std::uint8_t level[] = {0x5A};
  ASSERT_EQ(renderer->DLSetColor(level), DLResult::Ok);
  // A clip from x 40 with a mask of alternate pixels: bit 0 of its rows stands for pixel 32.
  auto clip = DLClip::makeRect(memory, 40, 101, 20, 2);
  ASSERT_NE(clip, nullptr);
  ASSERT_TRUE(clip->bits.allocate(memory, 8 * 2));
  std::fill_n(reinterpret_cast<Word*>(clip->bits.data()), 4, 0xAAAAAAAAu);
  clip->box.planeCount = 1;
  clip->box.planes[0] = {64, 2, 8, 16, 16, PlaneType::Coverage, clip->bits.data(), nullptr};
  ASSERT_EQ(renderer->DLPushClip(clip), DLResult::Ok);
  ASSERT_EQ(renderer->DLFillRect({0, 100, 63, 103}), DLResult::Ok);
  for (std::int32_t y = 0; y < 4; ++y)
    for (std::int32_t x = 0; x < 64; ++x) {
      const bool inside = y >= 1 && y <= 2 && x >= 40 && x < 60 && (x - 32) % 2 == 0;
      EXPECT_EQ(pixel<8>(band.row(0, y), x), inside ? 0x5Au : 0u) << x << "," << y;
      EXPECT_EQ(pixel<1>(band.row(1, y), x), inside ? 1u : 0u) << "coverage " << x << "," << y;
    }
  ASSERT_EQ(renderer->DLPopClip(), DLResult::Ok);
  ASSERT_EQ(renderer->DLFillSpan({100, 0, 3}), DLResult::Ok);
  EXPECT_EQ(band.row(0, 0)[0], 0x5A5A5A5Au);
  // An erase clears the coverage.
  ASSERT_EQ(renderer->DLFillBand(), DLResult::Ok);
  EXPECT_TRUE(std::all_of(band.buffers[1].begin(), band.buffers[1].end(), [](Word w) { return w == 0; }));
}

TEST(BandDevice, TrapezoidsClippedAtTheTopStepThroughTheirCarries) {
  pmContext memory;
  Band whole(format::kK1, 96, 24), clipped(format::kK1, 96, 24);
  const auto a = DLRenderCreate(memory, whole.desc, 0), b = DLRenderCreate(memory, clipped.desc, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const std::uint8_t ink[] = {255};
  for (const auto& r : {a, b}) ASSERT_EQ(r->DLSetColor(ink), DLResult::Ok);
  const std::vector<std::uint8_t> left{0xA0, 0xFF, 0x0F, 0x33}, right{0x60, 0x0F, 0xF0, 0x55};
  DLTrapezoid trapezoid;
  trapezoid.y = 5, trapezoid.xl = 40, trapezoid.xr = 44, trapezoid.rows = 18, trapezoid.dxl = -2, trapezoid.dxr = 1;
  trapezoid.left = DLCarryBits(left, 5, 18);
  trapezoid.right = DLCarryBits(right, 5, 18);
  ASSERT_EQ(a->DLFillTrapezoid(trapezoid), DLResult::Ok);
  auto clip = DLClip::makeRect(memory, 0, 15, 96, 9);
  ASSERT_EQ(b->DLPushClip(clip), DLResult::Ok);
  ASSERT_EQ(b->DLFillTrapezoid(trapezoid), DLResult::Ok);
  for (std::int32_t y = 0; y < 24; ++y)
    for (std::int32_t w = 0; w < 3; ++w)
      EXPECT_EQ(clipped.row(0, y)[w], y < 15 ? 0u : whole.row(0, y)[w]) << "row " << y << " word " << w;
  // The rows of the whole trapezoid, one by one as spans.
  Band spans(format::kK1, 96, 24);
  const auto c = DLRenderCreate(memory, spans.desc, 0);
  ASSERT_EQ(c->DLSetColor(ink), DLResult::Ok);
  (void)DLTrapezoidWalk(trapezoid, [&](DLSpan row) { return c->DLFillSpan(row); });
  EXPECT_EQ(spans.buffers[0], whole.buffers[0]);
}

// A trapezoid that starts far above a band steps its edges to the band's first row and on, as a
// row-by-row sum of its slopes and carries says: bands at every phase below trapezoids of up to
// 100,000 rows, on pages 2,550 and 4,961 pixels wide, against the same rows drawn one by one.
TEST(BandDevice, TrapezoidsMatchTheirRowsSummedOneByOne) {
  pmContext memory;
  std::mt19937 random(5);
  const std::uint8_t ink[] = {255};
  struct Case {
    std::int32_t width, y, rows, bandY, dxl, dxr;
  };
  const Case cases[] = {
      {2550, 0, 40, 0, 0, 0},      {2550, 3, 100000, 99930, 0, 0}, {4961, -5, 100000, 99970, 0, 0},
      {4961, 7, 1000, 8, -1, 0},   {2550, 1, 200, 130, 0, -1},     {4961, 6, 70000, 64001, 0, 0},
      {2550, -100, 129, 0, 2, -3}, {4961, 2, 3, 0, 1, 1},          {2550, 0, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    for (std::int32_t phase = 0; phase < 8; ++phase) {
      const std::int32_t bandY = c.bandY + phase;
      std::vector<std::uint8_t> left(DLCarryBits::streamBytes(c.y, c.rows)), right(left.size());
      for (std::uint8_t& b : left) b = static_cast<std::uint8_t>(random());
      for (std::uint8_t& b : right) b = static_cast<std::uint8_t>(random());
      const auto phaseOf = static_cast<std::size_t>(((c.y % 8) + 8) % 8);
      const auto carry = [&](const std::vector<std::uint8_t>& bits, std::int32_t step) {
        const std::size_t index = phaseOf + static_cast<std::size_t>(step);
        return (bits[index >> 3] >> (index & 7)) & 1;
      };
      // Start the edges where they reach the band's first row near the page's two sides.
      std::int64_t driftL = 0, driftR = 0;
      for (std::int32_t r = 0; r < std::min(bandY - c.y, c.rows - 1); ++r) {
        driftL += c.dxl + carry(left, r);
        driftR += c.dxr + carry(right, r);
      }
      DLTrapezoid trapezoid{.y = c.y,
                            .xl = static_cast<std::int32_t>(90 - driftL),
                            .xr = static_cast<std::int32_t>(c.width - 90 - driftR),
                            .rows = c.rows,
                            .dxl = c.dxl,
                            .dxr = c.dxr};
      trapezoid.left = DLCarryBits(left, c.y, c.rows);
      trapezoid.right = DLCarryBits(right, c.y, c.rows);
      Band whole(format::kK1, c.width, 24, bandY), spans(format::kK1, c.width, 24, bandY);
      const auto a = DLRenderCreate(memory, whole.desc, 0), b = DLRenderCreate(memory, spans.desc, 0);
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      ASSERT_EQ(a->DLSetColor(ink), DLResult::Ok);
      ASSERT_EQ(b->DLSetColor(ink), DLResult::Ok);
      ASSERT_EQ(a->DLFillTrapezoid(trapezoid), DLResult::Ok);
      std::int64_t xl = trapezoid.xl, xr = trapezoid.xr;
      for (std::int32_t r = 0; r < c.rows; ++r) {
        if (r > 0) {
          xl += c.dxl + carry(left, r - 1);
          xr += c.dxr + carry(right, r - 1);
        }
        const std::int32_t row = c.y + r;
        if (row >= bandY && row < bandY + 24) {
          ASSERT_EQ(b->DLFillSpan({row, saturate<std::int32_t>(xl), saturate<std::int32_t>(xr)}), DLResult::Ok);
        }
      }
      const bool visible = c.y + c.rows > bandY && c.y < bandY + 24;
      ASSERT_EQ(std::any_of(spans.buffers[0].begin(), spans.buffers[0].end(), [](Word w) { return w != 0; }), visible)
          << c.rows << " rows from " << c.y << ", band at " << bandY;
      ASSERT_EQ(whole.buffers[0], spans.buffers[0]) << c.rows << " rows from " << c.y << ", band at " << bandY;
    }
  }
}

TEST(BandDevice, TheTagPlaneTakesClassesAndCopiesWholePlanesWithinItsOwn) {
  pmContext memory;
  Band band(format::kTag, 40, 2);
  const auto renderer = DLRenderCreate(memory, band.desc, 0);
  ASSERT_NE(renderer, nullptr);
  ASSERT_EQ(renderer->changeRop(0x66), DLResult::Ok);  // never combines tags
  ASSERT_EQ(renderer->DLSetObjectClass(6, 0), DLResult::Ok);
  ASSERT_EQ(renderer->DLFillSpan({0, 10, 20}), DLResult::Ok);
  for (std::int32_t x = 0; x < 40; ++x) EXPECT_EQ(pixel<2>(band.row(0, 0), x), x >= 10 && x <= 20 ? 1u : 0u);
  std::uint32_t objectClass = 0;
  ASSERT_EQ(renderer->DLQuery(DLQueryKey::ObjectClass, &objectClass), DLResult::Ok);
  EXPECT_EQ(objectClass, 6u);
  // A whole tag plane larger than the band's is copied only as far as the band's reaches.
  auto raster = memory.makeShared<IMGRaster>();
  ASSERT_NE(raster, nullptr);
  std::vector<std::uint8_t> plane(band.desc.planes[0].size * 4, 0xE4);
  raster->flags = 0x30;
  raster->source = DLPlaneDesc{};
  raster->source->data = plane.data();
  raster->source->secondSize = static_cast<std::uint32_t>(plane.size());
  raster->band.planeCount = 1;
  ASSERT_EQ(renderer->DLDrawRaster(raster), DLResult::Ok);
  for (Word w : band.buffers[0]) EXPECT_EQ(w, 0xE4E4E4E4u);
}

// A tag renderer whose planes are read only once it is finished leaves the tags of touching
// trapezoids to be written together: the checksum, the band asked for, a whole tag plane copied
// over them and the finished plane are those of a renderer that writes them as they come.
TEST(BandDevice, TagsLeftUntilTheRendererIsFinishedAreThoseWrittenAsTheyCome) {
  pmContext memory;
  Band plainBand(format::kTag, 75, 6), waitingBand(format::kTag, 75, 6);
  const auto plain = DLRenderCreate(memory, plainBand.desc, 0);
  const auto waiting = DLRenderCreate(memory, waitingBand.desc, kRenderFinishes);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(waiting, nullptr);
  // Three trapezoids side by side on rows 1 to 4, their shared edges leaning one pixel a row.
  const auto fan = [&](DLRenderDevice& renderer, std::uint32_t objectClass) {
    EXPECT_EQ(renderer.DLSetObjectClass(objectClass, 0), DLResult::Ok);
    for (const auto& [xl, xr] : {std::pair{20, 29}, std::pair{2, 19}, std::pair{30, 60}}) {
      DLTrapezoid t;
      t.y = 1, t.rows = 4, t.xl = xl, t.xr = xr;
      t.dxl = xl == 2 ? 0 : 1;
      t.dxr = xr == 60 ? 0 : 1;
      EXPECT_EQ(renderer.DLFillTrapezoid(t), DLResult::Ok);
    }
  };
  fan(*plain, 2);
  fan(*waiting, 2);
  EXPECT_NE(waitingBand.buffers[0], plainBand.buffers[0]);  // the rows wait
  EXPECT_EQ(waiting->DLBandChecksum(), plain->DLBandChecksum());
  EXPECT_EQ(waitingBand.buffers[0], plainBand.buffers[0]);
  fan(*plain, 6);
  fan(*waiting, 6);
  DLBandDesc plainAsked = plainBand.desc, waitingAsked = waitingBand.desc;
  ASSERT_EQ(plain->DLGetBand(plainAsked), DLResult::Ok);
  ASSERT_EQ(waiting->DLGetBand(waitingAsked), DLResult::Ok);
  EXPECT_EQ(waitingBand.buffers[0], plainBand.buffers[0]);
  // A whole plane copied over rows that wait.
  std::vector<std::uint8_t> plane(plainBand.desc.planes[0].size, 0x1B);
  fan(*plain, 3);
  fan(*waiting, 3);
  for (const auto& renderer : {plain, waiting}) {
    auto raster = memory.makeShared<IMGRaster>();
    ASSERT_NE(raster, nullptr);
    raster->flags = IMGRaster::kWholeTagPlane;
    raster->source = DLPlaneDesc{};
    raster->source->data = plane.data();
    raster->source->secondSize = static_cast<std::uint32_t>(plane.size());
    raster->band.planeCount = 1;
    ASSERT_EQ(renderer->DLDrawRaster(raster), DLResult::Ok);
  }
  ASSERT_EQ(plain->DLFinish(), DLResult::Ok);
  ASSERT_EQ(waiting->DLFinish(), DLResult::Ok);
  EXPECT_EQ(waitingBand.buffers[0], plainBand.buffers[0]);
}

// A soft mask limits the tags of what follows, under the clips pushed and popped meanwhile, and
// in the groups opened inside its own; ending a group leaves the masks of the levels below.
TEST(BandDevice, ASoftMaskLimitsTagsUnderClipsAndGroups) {
  pmContext memory;
  Band band(format::kTag, 32, 1);
  const auto renderer = DLRenderCreate(memory, band.desc, 0);
  ASSERT_NE(renderer, nullptr);
  std::deque<Word> words;  // each mask's one row, the first pixel in the top bit
  const auto maskOf = [&](Word bits) {
    auto raster = memory.makeShared<IMGRaster>();
    raster->band.width = 32, raster->band.height = 1, raster->band.format = format::kK1, raster->band.planeCount = 1;
    raster->band.planes[0] = {
        32, 1, 4, 4, 4, PlaneType::Coverage, reinterpret_cast<std::uint8_t*>(&words.emplace_back(bits)), nullptr};
    auto masks = std::make_shared<DLSoftMaskArray>(&memory);
    masks->masks.push_back(raster);
    return masks;
  };
  // Paints tag 3 over the row cleared to 0 and answers the first sixteen pixels' tags, 2 bits each.
  const auto painted = [&] {
    std::fill(band.buffers[0].begin(), band.buffers[0].end(), 0u);
    EXPECT_EQ(renderer->DLSetObjectClass(2, 0), DLResult::Ok);
    EXPECT_EQ(renderer->DLFillSpan({0, 0, 31}), DLResult::Ok);
    return band.row(0, 0)[0];
  };
  ASSERT_EQ(renderer->DLSetSoftMask(maskOf(0xF0F0F0F0u), 0), DLResult::Ok);
  EXPECT_EQ(painted(), 0xFF00FF00u);  // pixels 0-3, 8-11
  // The clip meets the mask: pixels 4 to 11 of the clip, 8 to 11 of both.
  ASSERT_EQ(renderer->DLPushClip(DLClip::makeRect(memory, 4, 0, 8, 1)), DLResult::Ok);
  EXPECT_EQ(painted(), 0x0000FF00u);
  ASSERT_EQ(renderer->DLPopClip(), DLResult::Ok);
  EXPECT_EQ(painted(), 0xFF00FF00u);
  // A group's own mask meets the one below it, until the group ends.
  ASSERT_NE(renderer->DLBeginGroup({}), nullptr);
  EXPECT_EQ(painted(), 0xFF00FF00u);
  ASSERT_EQ(renderer->DLSetSoftMask(maskOf(0xFFFF0000u), 0), DLResult::Ok);  // pixels 0 to 15
  EXPECT_EQ(painted(), 0xFF00FF00u);
  ASSERT_EQ(renderer->DLSetSoftMask(maskOf(0x0FFFF000u), 0), DLResult::Ok);  // pixels 4 to 19
  EXPECT_EQ(painted(), 0x0000FF00u);
  ASSERT_NE(renderer->DLEndGroup(), nullptr);
  EXPECT_EQ(painted(), 0xFF00FF00u);
  ASSERT_EQ(renderer->DLSetSoftMask(nullptr, 0), DLResult::Ok);
  EXPECT_EQ(painted(), 0xFFFFFFFFu);
  // Two masks are refused.
  auto two = maskOf(0);
  two->masks.push_back(two->masks.front());
  EXPECT_EQ(renderer->DLSetSoftMask(two, 0), DLResult::ForeignClip);
}

// A threshold screen of width x height whose thresholds run through the levels by `stride`.
std::shared_ptr<DLScreen> thresholdScreen(pmContext& memory, DLScreenIds& ids, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t shift, std::size_t stride) {
  std::vector<std::uint8_t> thresholds(std::size_t{width} * height);
  for (std::size_t i = 0; i < thresholds.size(); ++i) thresholds[i] = std::uint8_t(1 + (i * stride) % 255);
  return DLScreenCreateThreshold(memory, ids, width, height, shift, thresholds);
}

TEST(BandDevice, APatternCellIsRenderedOnceAndPaintsFromItsOrigin) {
  pmContext memory;
  auto cell = memory.makeShared<DLPatternCell>();
  ASSERT_NE(cell, nullptr);
  cell->width = 4;
  cell->height = 2;
  auto tile = DLBuild::DLBuildCreate(memory, format::kK8, DLBuild::kNoLimit, 0, 2);
  ASSERT_NE(tile, nullptr);
  const std::uint8_t dark[] = {200};
  ASSERT_EQ(tile->changeMode(4), DLResult::Ok);
  ASSERT_EQ(tile->DLSetColor(dark), DLResult::Ok);
  ASSERT_EQ(tile->DLFillSpan({0, 0, 1}), DLResult::Ok);  // the left half of the top row
  ASSERT_EQ(tile->DLFinish(), DLResult::Ok);
  cell->tile = tile;
  Band band(format::kK8, 16, 4);
  const auto renderer = DLRenderCreate(memory, band.desc, 1);
  ASSERT_NE(renderer, nullptr);
  ASSERT_EQ(renderer->changeMode(4), DLResult::Ok);
  ASSERT_EQ(renderer->DLSetPatternOrigin(1, 0), DLResult::Ok);
  ASSERT_EQ(renderer->DLSetPattern(cell), DLResult::Ok);
  ASSERT_TRUE(cell->rendered.has_value());
  ASSERT_EQ(renderer->DLFillRect({0, 0, 15, 3}), DLResult::Ok);
  for (std::int32_t y = 0; y < 4; ++y)
    for (std::int32_t x = 0; x < 16; ++x) {
      const bool dot = y % 2 == 0 && ((x - 1) % 4 + 4) % 4 < 2;
      EXPECT_EQ(pixel<8>(band.row(0, y), x), dot ? 200u : 0u) << x << "," << y;
    }
}

// A cell of `width` by `height` pixels recorded at 8 bits: spans of levels over no ink.
std::shared_ptr<DLPatternCell> recordedCell(pmContext& memory, std::int32_t width, std::int32_t height,
                                            std::initializer_list<std::pair<std::uint8_t, DLSpan>> spans) {
  auto cell = memory.makeShared<DLPatternCell>();
  auto tile = DLBuild::DLBuildCreate(memory, format::kK8, DLBuild::kNoLimit, 0, height);
  if (cell == nullptr || tile == nullptr) return nullptr;
  cell->width = width;
  cell->height = height;
  (void)tile->changeMode(4);
  for (const auto& [level, span] : spans) {
    const std::uint8_t color[] = {level};
    if (tile->DLSetColor(color) != DLResult::Ok || tile->DLFillSpan(span) != DLResult::Ok) return nullptr;
  }
  if (tile->DLFinish() != DLResult::Ok) return nullptr;
  cell->tile = tile;
  return cell;
}

// A cell of 5 by 3 pixels in three levels.
std::shared_ptr<DLPatternCell> threeLevelCell(pmContext& memory) {
  return recordedCell(memory, 5, 3, {{90, {0, 0, 2}}, {200, {1, 1, 4}}, {255, {2, 3, 3}}});
}

// The tiles that a renderer lays out from a cell are kept with the cell and taken by the next
// renderer of the page that paints the same plane with the same screen and origin; another origin
// gets a tile of its own. Shared or not, the bytes are the same.
TEST(BandDevice, PatternTilesAreSharedByTheRenderersOfAPage) {
  pmContext memory;
  DLScreenIds ids;
  const auto screen = thresholdScreen(memory, ids, 8, 4, 0, 29);
  ASSERT_NE(screen, nullptr);
  const std::array screens{screen};
  for (const RasterFormatCode format : {format::kK1, format::kK8}) {
    SCOPED_TRACE(format.value());
    const auto shared = threeLevelCell(memory);
    ASSERT_NE(shared, nullptr);
    // Paints band `top` with `cell` from `origin` and answers its bytes.
    const auto paint = [&](const std::shared_ptr<DLPatternCell>& cell, std::int32_t top, std::int32_t originX,
                           std::int32_t originY) {
      Band band(format, 256, 32, top);
      const auto renderer = DLRenderCreate(memory, band.desc, 1);
      EXPECT_NE(renderer, nullptr);
      if (renderer == nullptr) return std::vector<Word>{};
      if (format == format::kK1) {
        EXPECT_EQ(renderer->DLSetScreens(screens), DLResult::Ok);
      }
      EXPECT_EQ(renderer->changeMode(4), DLResult::Ok);
      EXPECT_EQ(renderer->DLSetPatternOrigin(originX, originY), DLResult::Ok);
      EXPECT_EQ(renderer->DLSetPattern(cell), DLResult::Ok);
      EXPECT_EQ(renderer->DLFillRect({0, top, 255, top + 31}), DLResult::Ok);
      return band.buffers[0];
    };
    const auto cached = [&] {
      const auto* tiles = static_cast<const band::PatternTiles*>(shared->tileCaches.get());
      return tiles != nullptr ? tiles->entries.size() : 0;
    };
    // One tile for the plane, one for the cell's coverage.
    const auto first = paint(shared, 0, 1, 0);
    ASSERT_EQ(cached(), 2u);
    EXPECT_EQ(paint(shared, 32, 1, 0), paint(threeLevelCell(memory), 32, 1, 0));
    EXPECT_EQ(cached(), 2u);
    EXPECT_EQ(paint(shared, 32, 3, 2), paint(threeLevelCell(memory), 32, 3, 2));
    EXPECT_EQ(cached(), 4u);
    EXPECT_NE(first, std::vector<Word>(first.size(), 0));
  }
}

TEST(BandDevice, AScreenedLevelIsTheSameSolidAsRaster) {
  pmContext memory;
  // 96 by 3 cells, each row of cells a third of a row further: its tiles repeat downwards shifted by
  // whole words.
  DLScreenIds ids;
  const auto screen = thresholdScreen(memory, ids, 96, 3, 32, 37);
  ASSERT_NE(screen, nullptr);
  const std::array screens{screen};
  Band solid(format::kK1, 160, 30, 7), raster(format::kK1, 160, 30, 7);
  const auto a = DLRenderCreate(memory, solid.desc, 0), b = DLRenderCreate(memory, raster.desc, 0);
  for (const auto& r : {a, b}) {
    ASSERT_EQ(r->DLSetScreens(screens), DLResult::Ok);
    ASSERT_EQ(r->changeMode(4), DLResult::Ok);
  }
  const std::uint8_t level[] = {140};
  ASSERT_EQ(a->DLSetColor(level), DLResult::Ok);
  ASSERT_EQ(a->DLFillRect({3, 7, 150, 36}), DLResult::Ok);
  auto image = memory.makeShared<IMGRaster>();
  ASSERT_NE(image, nullptr);
  std::vector<std::uint8_t> samples(148 * 30, 140);
  image->band.x = 3, image->band.y = 7, image->band.width = 148, image->band.height = 30;
  image->band.format = format::kK8;
  image->band.planeCount = 1;
  image->band.planes[0] = {148, 30, 148, 148 * 30, 148 * 30, PlaneType::K, samples.data(), nullptr};
  ASSERT_EQ(b->changeRop(0xCC), DLResult::Ok);
  ASSERT_EQ(b->DLDrawRaster(image), DLResult::Ok);
  EXPECT_EQ(raster.buffers[0], solid.buffers[0]);
  EXPECT_NE(solid.buffers[0], std::vector<Word>(solid.buffers[0].size(), 0));
}

// A colour converter hands a screened renderer the screens of its kind of object, and the tag
// plane its object kind as the class; a converter without screens for a screened target is refused
// and a contone one changes nothing.
TEST(BandDevice, AColourConverterBringsItsScreensAndItsKind) {
  pmContext memory;
  DLScreenIds ids;
  const std::array<std::uint8_t, 4> checkerboard{255, 1, 1, 255};
  auto converter = std::make_shared<RMSpaceTable>();
  converter->format = format::kK1;
  converter->objectKind = 3;
  converter->slots[9] = std::make_shared<RMSpaceRef>();
  converter->slots[9]->screens[0] = DLScreenCreateThreshold(memory, ids, 2, 2, 0, checkerboard);
  ASSERT_NE(converter->slots[9]->screens[0], nullptr);

  Band gray(format::kK1, 32, 4);
  const auto renderer = DLRenderCreate(memory, gray.desc, 0);
  ASSERT_EQ(renderer->changeMode(4), DLResult::Ok);
  ASSERT_EQ(renderer->DLSetColorConverter(converter), DLResult::Ok);
  const std::uint8_t level[] = {128};
  ASSERT_EQ(renderer->DLSetColor(level), DLResult::Ok);
  ASSERT_EQ(renderer->DLFillRect({0, 0, 31, 3}), DLResult::Ok);
  for (std::int32_t y = 0; y < 4; ++y)
    for (std::int32_t x = 0; x < 32; ++x) EXPECT_EQ(pixel<1>(gray.row(0, y), x), (x + y) % 2 == 0 ? 1u : 0u);

  Band tags(format::kTag, 16, 1);
  const auto tagger = DLRenderCreate(memory, tags.desc, 0);
  ASSERT_EQ(tagger->DLSetColorConverter(converter), DLResult::Ok);
  std::uint32_t objectClass = 0;
  ASSERT_EQ(tagger->DLQuery(DLQueryKey::ObjectClass, &objectClass), DLResult::Ok);
  EXPECT_EQ(objectClass, 3u);

  // Without the screens of a target below 8 bits the tag plane refuses it as well, and keeps its
  // class; a contone one brings its kind.
  auto bare = std::make_shared<RMSpaceTable>();
  bare->format = format::kK1;
  bare->objectKind = 1;
  EXPECT_EQ(renderer->DLSetColorConverter(bare), DLResult::ScreensMissing);
  EXPECT_EQ(tagger->DLSetColorConverter(bare), DLResult::ScreensMissing);
  ASSERT_EQ(tagger->DLQuery(DLQueryKey::ObjectClass, &objectClass), DLResult::Ok);
  EXPECT_EQ(objectClass, 3u);
  bare->format = format::kK8;
  EXPECT_EQ(renderer->DLSetColorConverter(bare), DLResult::Ok);
  EXPECT_EQ(tagger->DLSetColorConverter(bare), DLResult::Ok);
  ASSERT_EQ(tagger->DLQuery(DLQueryKey::ObjectClass, &objectClass), DLResult::Ok);
  EXPECT_EQ(objectClass, 1u);
  EXPECT_EQ(renderer->DLSetColorConverter(nullptr), DLResult::Ok);
}

TEST(BandDevice, BandOperations) {
  pmContext memory;
  Band band(format::kCmyk1, 64, 1, 10);
  band.desc.planeCount = 1;  // one plane of the four
  const auto renderer = DLRenderCreate(memory, band.desc, 1);
  ASSERT_NE(renderer, nullptr);
  band.row(0, 0)[0] = 1, band.row(0, 0)[1] = 2;
  EXPECT_EQ(renderer->DLBandChecksum(), 23u);
  DLBandDesc wanted = band.desc;
  wanted.planes[0].data = nullptr;
  ASSERT_EQ(renderer->DLGetBand(wanted), DLResult::Ok);
  EXPECT_EQ(wanted.planes[0].data, band.desc.planes[0].data);
  wanted.y += 1;
  EXPECT_EQ(renderer->DLGetBand(wanted), DLResult::Mismatch);
  EXPECT_EQ(renderer->DLQueryMemory(DLMemoryKey::MemoryUsed), band.desc.planes[0].secondSize);
  std::uint32_t answer = 0;
  EXPECT_EQ(renderer->DLQuery(DLQueryKey::Capability1, &answer), DLResult::Ok);
  EXPECT_EQ(answer, 1u);
}

using Script = std::function<void(DLRenderDevice&)>;

void setLevel(DLRenderDevice& r, std::uint8_t value) {
  const std::array<std::uint8_t, 4> level{value, value, value, value};
  ASSERT_EQ(r.changeMode(4), DLResult::Ok);
  ASSERT_EQ(r.DLSetColor(level), DLResult::Ok);
}

// A mask of glyph-like bits in one solid colour: each plane either takes its level or keeps
// what it holds.
void fillMask(pmContext& memory, DLRenderDevice& r, std::array<std::uint8_t, 4> levels) {
  ASSERT_EQ(r.changeMode(4), DLResult::Ok);
  ASSERT_EQ(r.DLSetColor(levels), DLResult::Ok);
  auto mask = memory.makeShared<DLMask>();
  ASSERT_NE(mask, nullptr);
  mask->width = 45, mask->height = 3, mask->stride = 8;
  ASSERT_TRUE(mask->bits.allocate(memory, 24));
  const std::array<Word, 6> bits{0x7E3C0F81u, 0xF8000000u, 0x00FF00FFu, 0x18000000u, 0xFFFFFFFFu, 0x00000000u};
  std::copy(bits.begin(), bits.end(), reinterpret_cast<Word*>(mask->bits.data()));
  ASSERT_EQ(r.DLMaskFill(mask, 13, 40), DLResult::Ok);
}

// How a raster of the band's own format is drawn: its box, its samples' size (smaller than the
// box enlarges them; a quarter turn swaps the sides), its orientation, and whether a coverage
// plane of stripes comes with it.
struct RasterShape {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  std::int32_t sampleWidth = 0, sampleHeight = 0;
  std::uint8_t orientation = 0;
  bool coverage = false;
};

// Draws a raster of samples that vary by pixel, row and plane in the renderer's format `format`.
void drawRaster(pmContext& memory, DLRenderDevice& r, RasterFormatCode format, const RasterShape& shape,
                std::uint32_t seed = 0) {
  auto raster = memory.makeShared<IMGRaster>();
  ASSERT_NE(raster, nullptr);
  DLBandDesc& band = raster->band;
  band.x = shape.x, band.y = shape.y, band.width = shape.width, band.height = shape.height;
  band.format = format;
  raster->flags = shape.orientation;
  const std::uint32_t bits = format.planeBits();
  const auto add = [&](PlaneType type, std::int32_t width, std::int32_t height, std::uint32_t planeBits,
                       std::uint32_t salt) {
    DLPlaneDesc& plane = band.planes[band.planeCount++];
    plane.width = static_cast<std::uint32_t>(width);
    plane.height = static_cast<std::uint32_t>(height);
    plane.stride = (plane.width * planeBits + 31) / 32 * 4;
    plane.size = plane.secondSize = plane.stride * plane.height;
    plane.type = type;
    ASSERT_TRUE(raster->store.allocate(memory, band, band.planeCount - 1, plane.size));
    for (std::uint32_t i = 0; i < plane.size; ++i)
      plane.data[i] = static_cast<std::uint8_t>((i * 7 + i / plane.stride * 13 + salt * 50 + seed * 31) ^ (i >> 3));
  };
  std::uint32_t salt = 0;
  for (const PlaneType type : DLFormatPlaneTypes(format))
    add(type, shape.sampleWidth, shape.sampleHeight, bits, salt++);
  if (shape.coverage) add(PlaneType::Coverage, shape.width, shape.height, 1, 9);
  ASSERT_EQ(r.DLDrawRaster(raster), DLResult::Ok);
}

// First drawings of a band, each named.
std::vector<std::pair<const char*, Script>> firstDrawings(pmContext& memory, RasterFormatCode format,
                                                          std::int32_t width) {
  std::vector<std::pair<const char*, Script>> scripts{
      {"nothing drawn", [](DLRenderDevice&) {}},
      {"a mask in the last component alone", [&](DLRenderDevice& r) { fillMask(memory, r, {0, 0, 0, 0xFF}); }},
      {"a mask in no component", [&](DLRenderDevice& r) { fillMask(memory, r, {0, 0, 0, 0}); }},
      {"a fill, then a mask in no component",
       [&](DLRenderDevice& r) {
         setLevel(r, 0x80);
         ASSERT_EQ(r.DLFillRect({0, 40, 69, 42}), DLResult::Ok);
         fillMask(memory, r, {0, 0, 0, 0});
       }},
      {"an erase to ones, then a mask in the last component alone",
       [&](DLRenderDevice& r) {
         setLevel(r, 0xFF);
         ASSERT_EQ(r.DLFillBand(), DLResult::Ok);
         fillMask(memory, r, {0, 0, 0, 0xFF});
       }},
      {"a fill alone",
       [&](DLRenderDevice& r) {
         setLevel(r, 0x80);
         ASSERT_EQ(r.DLFillRect({3, 1, 40, 2}), DLResult::Ok);
       }},
      {"an erase to ones, then a fill",
       [&](DLRenderDevice& r) {
         setLevel(r, 0xFF);
         ASSERT_EQ(r.DLFillBand(), DLResult::Ok);
         setLevel(r, 0x00);
         ASSERT_EQ(r.DLFillSpan({1, 5, 20}), DLResult::Ok);
       }},
      {"an erase to a level, then a fill",
       [&](DLRenderDevice& r) {
         setLevel(r, 0x5A);
         ASSERT_EQ(r.DLFillBand(), DLResult::Ok);
         setLevel(r, 0xC0);
         ASSERT_EQ(r.DLFillRect({0, 41, 9, 42}), DLResult::Ok);
       }},
      {"an erase that combines with the planes",
       [&](DLRenderDevice& r) {
         setLevel(r, 0xFF);
         ASSERT_EQ(r.changeRop(0x66), DLResult::Ok);
         ASSERT_EQ(r.DLFillBand(), DLResult::Ok);
       }},
      {"an erase that leaves the planes",
       [&](DLRenderDevice& r) {
         setLevel(r, 0xFF);
         ASSERT_EQ(r.changeRop(0xAA), DLResult::Ok);
         ASSERT_EQ(r.DLFillBand(), DLResult::Ok);
       }},
      {"an erase inside a clip",
       [&](DLRenderDevice& r) {
         auto clip = DLClip::makeRect(memory, 8, 0, 20, 2);
         ASSERT_NE(clip, nullptr);
         ASSERT_EQ(r.DLPushClip(clip), DLResult::Ok);
         setLevel(r, 0xFF);
         ASSERT_EQ(r.DLFillBand(), DLResult::Ok);
       }},
  };
  // Rasters after an erase to the paper of the band (rows 40 to 42): over all of it, over whole
  // and part cells, past its edges, enlarged, turned, through their coverage, under a clip's mask,
  // by a code that reads the planes, and followed by a fill or a mask that reads what they left.
  const std::uint8_t paper = format.additive() ? 0xFF : 0x00;
  const auto erased = [&memory, paper](const std::vector<std::pair<RasterShape, std::uint8_t>>& rasters,
                                       RasterFormatCode code, Script after = {}) -> Script {
    return [&memory, paper, rasters, code, after](DLRenderDevice& device) {
      setLevel(device, paper);
      ASSERT_EQ(device.DLFillBand(), DLResult::Ok);
      std::uint32_t seed = 0;
      for (const auto& [shape, rop] : rasters) {
        ASSERT_EQ(device.changeRop(rop), DLResult::Ok);
        drawRaster(memory, device, code, shape, seed++);
      }
      ASSERT_EQ(device.changeRop(0xCC), DLResult::Ok);
      if (after) after(device);
    };
  };
  const std::int32_t w = width;
  const std::vector<std::pair<const char*, Script>> rasters{
      {"an erase, then a raster over the band", erased({{{0, 40, w, 3, w, 3}, 0xCC}}, format)},
      {"an erase, then rasters over whole and part cells",
       erased({{{5, 40, 27, 2, 27, 2}, 0xCC}, {{32, 41, w - 33, 2, w - 33, 2}, 0xCC}}, format)},
      {"an erase, then a raster past the band's edges", erased({{{-7, 38, w + 20, 4, w + 20, 4}, 0xCC}}, format)},
      {"an erase, then an enlarged raster, then a turned one",
       erased({{{0, 40, w, 2, 9, 1}, 0xCC}, {{3, 41, w - 3, 2, 2, w - 3, 1}, 0xCC}}, format)},
      {"an erase, then a raster through its coverage", erased({{{1, 40, w - 2, 3, w - 2, 3, 0, true}, 0xCC}}, format)},
      {"an erase, then a raster by a code that reads the planes",
       erased({{{0, 40, w, 3, w, 3}, 0x66}, {{10, 41, 40, 1, 40, 1}, 0x88}}, format)},
      {"an erase, then a raster, then a fill and a mask over it", erased({{{0, 40, 40, 3, 40, 3}, 0xCC}}, format,
                                                                         [&memory](DLRenderDevice& r) {
                                                                           setLevel(r, 0x80);
                                                                           ASSERT_EQ(r.changeRop(0x66), DLResult::Ok);
                                                                           ASSERT_EQ(r.DLFillRect({20, 41, 30, 41}),
                                                                                     DLResult::Ok);
                                                                           ASSERT_EQ(r.changeRop(0xCC), DLResult::Ok);
                                                                           fillMask(memory, r, {0x40, 0, 0xFF, 0});
                                                                         })},
      {"an erase, then a raster under a clip's mask",
       [&memory, erase = erased({{{0, 40, w, 3, w, 3}, 0xCC}}, format)](DLRenderDevice& r) {
         auto clip = DLClip::makeRect(memory, 0, 40, 64, 3);
         ASSERT_NE(clip, nullptr);
         ASSERT_TRUE(clip->bits.allocate(memory, 3 * 8));
         const std::array<Word, 6> bits{0xFFFF0000u, 0x0000FFFFu, 0x0F0F0F0Fu, 0xFFFFFFFFu, 0x80000001u, 0x00000000u};
         std::copy(bits.begin(), bits.end(), reinterpret_cast<Word*>(clip->bits.data()));
         clip->box.planeCount = 1;
         clip->box.planes[0] = {64, 3, 8, 24, 24, PlaneType::Coverage, clip->bits.data(), nullptr};
         ASSERT_EQ(r.DLPushClip(clip), DLResult::Ok);
         erase(r);
         ASSERT_EQ(r.DLPopClip(), DLResult::Ok);
       }},
  };
  scripts.insert(scripts.end(), rasters.begin(), rasters.end());
  return scripts;
}

// A glyph-sized mask is painted from the bytes a renderer makes of its bits once; it paints
// what the same bits do in a mask too wide to have them, and in one above body-text size that
// few hold, which keeps its bits too. Rows carry stray bits past their width, empty rows and rows
// set to their last pixel; each mask is painted twice, the second time from the kept bytes.
TEST(BandDevice, AMaskPaintsFromItsBytesWhatItsBitsPaint) {
  pmContext memory;
  std::mt19937 random(25);
  const auto makeMask = [&](std::uint16_t width, std::uint16_t height) {
    auto mask = memory.makeShared<DLMask>();
    mask->width = width, mask->height = height, mask->stride = (width + 31u) / 32 * 4;
    EXPECT_TRUE(mask->bits.allocate(memory, std::size_t{mask->stride} * height));
    std::fill_n(mask->bits.data(), std::size_t{mask->stride} * height, std::uint8_t{0});
    return mask;
  };
  const auto setBit = [](DLMask& mask, std::uint32_t x, std::uint32_t y) {
    reinterpret_cast<Word*>(mask.bits.data() + std::size_t{y} * mask.stride)[x / 32] |= Word{1} << (31 - x % 32);
  };
  for (const RasterFormatCode code : {format::kK8, format::kCmyk8, format::kRgb8Word}) {
    for (int trial = 0; trial < 40; ++trial) {
      const auto width = static_cast<std::uint16_t>(trial < 4    ? 32 * (trial + 1)
                                                    : trial == 4 ? 129
                                                                 : random() % 200 + 1);
      const auto height = static_cast<std::uint16_t>(random() % 30 + 1);
      const auto small = makeMask(width, height);
      const auto lone = makeMask(width, height);
      const auto wide = makeMask(300, height);  // beyond the size that keeps bytes
      for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t kind = random() % 4;
        for (std::uint32_t x = 0; x < width; ++x) {
          const bool set = kind == 0 ? false : kind == 1 ? x + 1 == width : random() % 3 == 0;
          if (set) setBit(*small, x, y), setBit(*lone, x, y), setBit(*wide, x, y);
        }
        for (std::uint32_t x = width; x < small->stride * 8u; ++x)
          if (random() % 2 == 0) setBit(*small, x, y), setBit(*lone, x, y);
      }
      // Many records share `small`, as they share a glyph that a page repeats.
      const std::vector<std::shared_ptr<DLMask>> records(8, small);
      SCOPED_TRACE(testing::Message() << "format " << code.value() << ", mask " << width << " by " << height);
      Band fromBytes(code, 320, 32), fromLone(code, 320, 32), fromBits(code, 320, 32);
      const auto bytesRenderer = DLRenderCreate(memory, fromBytes.desc, 0);
      const auto loneRenderer = DLRenderCreate(memory, fromLone.desc, 0);
      const auto bitsRenderer = DLRenderCreate(memory, fromBits.desc, 0);
      ASSERT_NE(bytesRenderer, nullptr);
      ASSERT_NE(loneRenderer, nullptr);
      ASSERT_NE(bitsRenderer, nullptr);
      const std::int32_t x = static_cast<std::int32_t>(random() % 16), y = static_cast<std::int32_t>(random() % 2);
      for (const auto& [renderer, mask] :
           {std::pair{bytesRenderer, small}, std::pair{loneRenderer, lone}, std::pair{bitsRenderer, wide}}) {
        setLevel(*renderer, 0xC0);
        ASSERT_EQ(renderer->DLMaskFill(mask, x, y), DLResult::Ok);
        setLevel(*renderer, 0x30);
        ASSERT_EQ(renderer->DLMaskFill(mask, x + 3, y), DLResult::Ok);
        ASSERT_EQ(renderer->DLFinish(), DLResult::Ok);
      }
      EXPECT_FALSE(small->bytes.empty());
      // One that few records paint is made a band at a time and keeps nothing.
      EXPECT_TRUE(lone->bytes.empty());
      ASSERT_EQ(fromBytes.buffers, fromBits.buffers);
      ASSERT_EQ(fromLone.buffers, fromBits.buffers);
    }
  }
}

// A band's list replayed into the renderer hands it each glyph's mask as the list holds it: a
// glyph that the list paints once or twice makes its bytes a band at a time, one that it paints
// three times or more keeps them, as it would were the renderer handed a copy for each call. Each
// glyph is also held by the test, as the glyph cache holds it; the pixels are those of the bits.
TEST(BandDevice, AReplayedListKeepsTheBytesOfTheGlyphsItPaintsThreeTimesOrMore) {
  pmContext memory;
  for (const RasterFormatCode code : {format::kK8, format::kRgb8Word}) {
    for (const int records : {1, 2, 3, 6}) {
      SCOPED_TRACE(testing::Message() << "format " << code.value() << ", " << records << " records");
      auto mask = memory.makeShared<DLMask>();
      ASSERT_NE(mask, nullptr);
      mask->width = 21, mask->height = 12, mask->stride = 4;
      ASSERT_TRUE(mask->bits.allocate(memory, std::size_t{mask->stride} * mask->height));
      for (std::uint32_t y = 0; y < 12; ++y)
        reinterpret_cast<Word*>(mask->bits.data())[y] = (0xF00FF3C1u << (y % 5)) & 0xFFFFF800u;
      auto list = DLBuild::DLBuildCreate(memory, code, DLBuild::kNoLimit, 0, 16);
      ASSERT_NE(list, nullptr);
      setLevel(*list, 0x90);
      for (int r = 0; r < records; ++r) ASSERT_EQ(list->DLMaskFill(mask, 7 * r, r % 4), DLResult::Ok);
      ASSERT_EQ(list->DLFinish(), DLResult::Ok);
      Band replayed(code, 96, 16), direct(code, 96, 16);
      const auto renderer = DLRenderCreate(memory, replayed.desc, 0);
      ASSERT_NE(renderer, nullptr);
      ASSERT_EQ(list->DLBuildReplay(renderer.get(), false, DLReplayCheck), DLResult::Ok);
      EXPECT_EQ(mask->bytes.empty(), records < 3);
      // The same glyphs painted from a mask that no record holds, by its bits.
      auto lone = memory.makeShared<DLMask>();
      ASSERT_NE(lone, nullptr);
      lone->width = mask->width, lone->height = mask->height, lone->stride = mask->stride;
      ASSERT_TRUE(lone->bits.allocate(memory, mask->bits.size()));
      std::copy(mask->bits.begin(), mask->bits.end(), lone->bits.begin());
      const auto plain = DLRenderCreate(memory, direct.desc, 0);
      ASSERT_NE(plain, nullptr);
      setLevel(*plain, 0x90);
      for (int r = 0; r < records; ++r) ASSERT_EQ(plain->DLMaskFill(lone, 7 * r, r % 4), DLResult::Ok);
      ASSERT_EQ(plain->DLFinish(), DLResult::Ok);
      EXPECT_TRUE(lone->bytes.empty());
      EXPECT_EQ(replayed.buffers, direct.buffers);
    }
  }
}

// Hands out a copy of a mask's bits, so that the mask keeps none resident and paints by its bits.
class CopiedMask final : public DLMaskFetch {
 public:
  explicit CopiedMask(const DLMask& mask) : bits_(mask.bits.begin(), mask.bits.end()) {}
  DLResult fetch(const DLMask&, std::span<std::uint8_t> destination) const override {
    if (destination.size() != bits_.size()) return DLResult::FetchFailed;
    std::copy(bits_.begin(), bits_.end(), destination.begin());
    return DLResult::Ok;
  }

 private:
  std::vector<std::uint8_t> bits_;
};

// Glyphs that a record or two paint, at a page's width, are made into bytes only for the rows of
// the band that paints them. Masks cut by the top and bottom of bands, by both at once, by the
// page's sides and by clip rectangles, of widths that are not multiples of 8 or 32, one after
// another through the same rows: the bands end as those painted from bytes kept with each mask
// (as for a glyph that many records share) and as those painted from the bits alone.
TEST(BandDevice, GlyphsMadeABandAtATimePaintWhatTheirBitsPaint) {
  pmContext memory;
  std::mt19937 random(4961);
  constexpr std::int32_t kPageWidth = 2550, kBandHeight = 16, kBands = 5;
  struct Glyph {
    std::shared_ptr<DLMask> few, kept, fetched;
    std::int32_t x = 0, y = 0;
    std::uint8_t level = 0;
    bool clipped = false;
  };
  std::vector<Glyph> glyphs;
  std::vector<std::shared_ptr<DLMask>> records;  // eight records hold each kept mask
  for (int i = 0; i < 60; ++i) {
    const std::array<std::uint16_t, 8> widths{1, 7, 9, 31, 33, 63, 100, 128};
    auto width = i < 8 ? widths[static_cast<std::size_t>(i)] : static_cast<std::uint16_t>(random() % 128 + 1);
    // Taller than a band, as large glyphs are at high resolutions, and short ones.
    auto height = static_cast<std::uint16_t>(i % 3 == 0 ? random() % 40 + kBandHeight : random() % 20 + 1);
    // First a mask whose bytes fill the renderer's buffer, then one of fewer pixels but more bytes.
    if (i < 2) width = static_cast<std::uint16_t>(10 + i), height = 10;
    Glyph glyph;
    for (auto* mask : {&glyph.few, &glyph.kept}) {
      *mask = memory.makeShared<DLMask>();
      ASSERT_NE(*mask, nullptr);
      (*mask)->width = width, (*mask)->height = height, (*mask)->stride = (width + 31u) / 32 * 4;
      ASSERT_TRUE((*mask)->bits.allocate(memory, std::size_t{(*mask)->stride} * height));
    }
    // Stray bits past the width too, which no path may paint.
    for (std::size_t b = 0; b < glyph.few->bits.size(); ++b)
      glyph.few->bits.data()[b] = static_cast<std::uint8_t>(b % 5 == 0 ? 0 : random());
    std::copy(glyph.few->bits.begin(), glyph.few->bits.end(), glyph.kept->bits.begin());
    glyph.fetched = memory.makeShared<DLMask>();
    ASSERT_NE(glyph.fetched, nullptr);
    glyph.fetched->width = width, glyph.fetched->height = height, glyph.fetched->stride = glyph.few->stride;
    glyph.fetched->fetch = std::make_shared<CopiedMask>(*glyph.few);
    records.insert(records.end(), 8, glyph.kept);
    const std::uint32_t place = random() % 4;
    glyph.x = place == 0   ? -static_cast<std::int32_t>(random() % width)                  // off the left
              : place == 1 ? kPageWidth - static_cast<std::int32_t>(random() % width) - 1  // off the right
                           : static_cast<std::int32_t>(random() % (kPageWidth - width));
    glyph.y = static_cast<std::int32_t>(random() % (kBands * kBandHeight + 8)) - height / 2 - 4;
    if (i < 2) glyph.x = 100, glyph.y = 2;
    glyph.level = static_cast<std::uint8_t>(random() % 255 + 1);
    glyph.clipped = random() % 4 == 0;
    glyphs.push_back(std::move(glyph));
  }
  for (const RasterFormatCode code : {format::kK8, format::kCmyk8, format::kRgb8Word}) {
    for (std::int32_t top = 0; top < kBands * kBandHeight; top += kBandHeight) {
      SCOPED_TRACE(testing::Message() << "format " << code.value() << ", band at " << top);
      std::array<Band, 3> bands{Band(code, kPageWidth, kBandHeight, top), Band(code, kPageWidth, kBandHeight, top),
                                Band(code, kPageWidth, kBandHeight, top)};
      for (std::size_t path = 0; path < bands.size(); ++path) {
        const auto renderer = DLRenderCreate(memory, bands[path].desc, 0);
        ASSERT_NE(renderer, nullptr);
        for (const Glyph& glyph : glyphs) {
          const auto& mask = path == 0 ? glyph.few : path == 1 ? glyph.kept : glyph.fetched;
          // A clip over the glyph's middle rows and columns.
          if (glyph.clipped) {
            auto clip = DLClip::makeRect(memory, glyph.x + mask->width / 3, glyph.y + mask->height / 3,
                                         mask->width / 3 + 1, mask->height / 3 + 1);
            ASSERT_NE(clip, nullptr);
            ASSERT_EQ(renderer->DLPushClip(clip), DLResult::Ok);
          }
          setLevel(*renderer, glyph.level);
          ASSERT_EQ(renderer->DLMaskFill(mask, glyph.x, glyph.y), DLResult::Ok);
          if (glyph.clipped) {
            ASSERT_EQ(renderer->DLPopClip(), DLResult::Ok);
          }
        }
        ASSERT_EQ(renderer->DLFinish(), DLResult::Ok);
      }
      ASSERT_EQ(bands[0].buffers, bands[2].buffers);
      ASSERT_EQ(bands[1].buffers, bands[2].buffers);
      EXPECT_TRUE(std::any_of(bands[2].buffers[0].begin(), bands[2].buffers[0].end(), [](Word w) { return w != 0; }));
    }
  }
  // Only the shared masks keep their bytes.
  for (const Glyph& glyph : glyphs) {
    EXPECT_TRUE(glyph.few->bytes.empty());
    EXPECT_FALSE(glyph.kept->bytes.empty());
  }
}

// A renderer over planes that hold anything ends with the bytes of one over cleared planes: an
// erase that sets every byte leaves nothing to clear, and any other first drawing, or none, finds
// the planes cleared.
TEST(BandDevice, AnUnclearedTargetEndsAsACleared) {
  pmContext memory;
  for (const RasterFormatCode code :
       {format::kK1, format::kK8, format::kRgb8Word, format::kCmyk1, format::kCmyk8, format::kTag}) {
    // Rows of whole words, and rows that end inside a word.
    for (const std::int32_t width : {64, 70})
      for (const auto& [name, script] : firstDrawings(memory, code, width)) {
        SCOPED_TRACE(testing::Message() << name << " in format " << code.value() << ", " << width << " wide");
        Band cleared(code, width, 3, 40, true), dirty(code, width, 3, 40, true);
        for (auto& buffer : dirty.buffers) std::fill(buffer.begin(), buffer.end(), 0xA55AC33Cu);
        const auto plain = DLRenderCreate(memory, cleared.desc, 0);
        const auto lazy = DLRenderCreate(memory, dirty.desc, kRenderUncleared);
        ASSERT_NE(plain, nullptr);
        ASSERT_NE(lazy, nullptr);
        script(*plain);
        script(*lazy);
        ASSERT_EQ(plain->DLFinish(), DLResult::Ok);
        ASSERT_EQ(lazy->DLFinish(), DLResult::Ok);
        EXPECT_EQ(dirty.buffers, cleared.buffers);
      }
  }
}

// Planes kept from band to band, whose renderer is told what they hold, end as cleared ones
// would, whatever band came before; and what the renderer then says they hold is true.
TEST(BandDevice, KeptPlanesEndAsClearedOnes) {
  pmContext memory;
  for (const RasterFormatCode code : {format::kK1, format::kK8, format::kRgb8Word, format::kCmyk1, format::kCmyk8})
    for (const std::int32_t width : {64, 70})
      for (const auto scripts = firstDrawings(memory, code, width); const auto& [before, first] : scripts)
        for (const auto& [name, script] : scripts) {
          SCOPED_TRACE(testing::Message()
                       << before << ", then " << name << " in format " << code.value() << ", " << width << " wide");
          Band kept(code, width, 3, 40), cleared(code, width, 3, 40);
          for (auto& buffer : kept.buffers) std::fill(buffer.begin(), buffer.end(), 0xA55AC33Cu);
          DLHeldPlanes held;
          kept.desc.held = &held;
          for (const Script* drawing : {&first, &script}) {
            const auto lazy = DLRenderCreate(memory, kept.desc, kRenderUncleared);
            ASSERT_NE(lazy, nullptr);
            (*drawing)(*lazy);
            ASSERT_EQ(lazy->DLFinish(), DLResult::Ok);
            ASSERT_TRUE(held.updated);
            held.updated = false;
          }
          const auto plain = DLRenderCreate(memory, cleared.desc, 0);
          ASSERT_NE(plain, nullptr);
          script(*plain);
          ASSERT_EQ(plain->DLFinish(), DLResult::Ok);
          EXPECT_EQ(kept.buffers, cleared.buffers);
          if (!held.known) continue;
          // Where dirty cells are told of, a dirty row differs only in its marked cells of 32 pixels.
          const bool cells = held.cells != nullptr && held.cells->fits(3, width);
          const std::uint32_t cellBytes = 4 * kept.desc.format.planeBits();
          const auto marked = [&](std::int32_t y, std::uint32_t byte) {
            const std::uint32_t cell = byte / cellBytes;
            return !cells || (held.cells->bits[cell / 32 * held.cells->rows + y] >> (31 - cell % 32) & 1) != 0;
          };
          for (std::size_t p = 0; p < kept.buffers.size(); ++p) {
            const DLPlaneDesc& plane = kept.desc.planes[p];
            for (std::int32_t y = 0; y < 3; ++y) {
              const bool dirty = y >= held.dirtyTop && y <= held.dirtyBottom && !held.clean[p];
              const std::uint8_t* row = plane.row(static_cast<std::uint32_t>(y));
              for (std::uint32_t b = 0; b < plane.stride; ++b)
                if (!(dirty && marked(y, b))) {
                  EXPECT_EQ(row[b], held.value) << "plane " << p << " row " << y << " byte " << b;
                }
            }
          }
        }
}

// Draws the same into planes kept from the band before, whose owner is told what they hold, and
// into cleared ones: both end with the same bytes.
void expectKeptAsCleared(pmContext& memory, Band& kept, Band& cleared, DLHeldPlanes& held, const Script& draw) {
  const auto lazy = DLRenderCreate(memory, kept.desc, kRenderUncleared);
  const auto plain = DLRenderCreate(memory, cleared.desc, 0);
  ASSERT_NE(lazy, nullptr);
  ASSERT_NE(plain, nullptr);
  draw(*lazy);
  draw(*plain);
  ASSERT_EQ(lazy->DLFinish(), DLResult::Ok);
  ASSERT_EQ(plain->DLFinish(), DLResult::Ok);
  ASSERT_TRUE(held.updated);
  held.updated = false;
  ASSERT_EQ(kept.buffers, cleared.buffers);
}

// Bands of `rows` rows one after another into planes of `code` kept from the band before (noise
// at first), and each into cleared planes: `before(band, kept, held)` may change what the kept
// planes hold and what their owner is told, then `draw(r, band, top)` draws the band on both.
template <typename Before, typename Draw>
void expectKeptBandsAsCleared(pmContext& memory, RasterFormatCode code, std::int32_t width, std::int32_t rows,
                              int bands, Before&& before, Draw&& draw) {
  Band kept(code, width, rows);
  for (auto& buffer : kept.buffers) std::fill(buffer.begin(), buffer.end(), 0xA55AC33Cu);
  DLHeldPlanes held;
  kept.desc.held = &held;
  for (int band = 0; band < bands; ++band) {
    SCOPED_TRACE(band);
    const std::int32_t top = band * rows;
    kept.desc.y = top;
    before(band, kept, held);
    Band cleared(code, width, rows, top);
    ASSERT_NO_FATAL_FAILURE(
        expectKeptAsCleared(memory, kept, cleared, held, [&](DLRenderDevice& r) { draw(r, band, top); }));
  }
}

// A glyph mask whose word i is word(i).
template <typename Words>
std::shared_ptr<DLMask> glyphOfWords(pmContext& memory, std::uint32_t width, std::uint32_t height, Words&& word) {
  auto mask = memory.makeShared<DLMask>();
  if (mask == nullptr) return nullptr;
  mask->width = width, mask->height = height, mask->stride = (width + 31) / 32 * 4;
  if (!mask->bits.allocate(memory, std::size_t{mask->stride} * height)) return nullptr;
  for (std::uint32_t i = 0; i < mask->stride * height / 4; ++i) reinterpret_cast<Word*>(mask->bits.data())[i] = word(i);
  return mask;
}

// A page of text at 600 dpi, band after band into planes kept from the band before: each band
// erased to paper, then lines of glyphs in a few shared masks at random places and colours, ends
// as a band drawn into cleared planes does.
TEST(BandDevice, KeptPlanesOfTextBandsAtPrintingScaleEndAsClearedOnes) {
  pmContext memory;
  constexpr std::int32_t kWidth = 5100, kRows = 128;
  std::mt19937 random(7);
  std::vector<std::shared_ptr<DLMask>> glyphs;
  for (int g = 0; g < 6; ++g) {
    auto mask = memory.makeShared<DLMask>();
    ASSERT_NE(mask, nullptr);
    mask->width = 20 + random() % 50, mask->height = 30 + random() % 50, mask->stride = (mask->width + 31) / 32 * 4;
    ASSERT_TRUE(mask->bits.allocate(memory, std::size_t{mask->stride} * mask->height));
    std::fill_n(mask->bits.data(), std::size_t{mask->stride} * mask->height, std::uint8_t{0});
    for (std::uint32_t y = 0; y < mask->height; ++y)
      for (std::uint32_t x = 0; x < mask->width; ++x)
        if ((x / 6 + y / 9 + g) % 3 == 0 || random() % 5 == 0)
          reinterpret_cast<Word*>(mask->bits.data() + std::size_t{y} * mask->stride)[x / 32] |= Word{1}
                                                                                                << (31 - x % 32);
    glyphs.push_back(mask);
  }
  for (const RasterFormatCode code : {format::kRgb8Word, format::kCmyk8, format::kK8}) {
    SCOPED_TRACE(testing::Message() << "format " << code.value());
    Band kept(code, kWidth, kRows);
    for (auto& buffer : kept.buffers) std::fill(buffer.begin(), buffer.end(), 0xA55AC33Cu);
    DLHeldPlanes held;
    kept.desc.held = &held;
    const bool light = code == format::kRgb8Word;
    for (int band = 0; band < 6; ++band) {
      SCOPED_TRACE(band);
      kept.desc.y = band * kRows;
      Band cleared(code, kWidth, kRows, band * kRows);
      const auto draw = [&](DLRenderDevice& r, std::uint32_t seed) {
        std::mt19937 scene(seed);
        setLevel(r, light ? 0xFF : 0x00);
        ASSERT_EQ(r.DLFillBand(), DLResult::Ok);
        // Lines of text whose rows fall anywhere in the band, some of them half outside it.
        for (int line = 0; line < 2; ++line) {
          const std::int32_t top = band * kRows - 40 + std::int32_t(scene() % (kRows + 40));
          std::int32_t x = std::int32_t(scene() % 200);
          while (x < kWidth - 100) {
            if (scene() % 4 == 0) setLevel(r, std::uint8_t(scene() % 256));
            const auto& glyph = glyphs[scene() % glyphs.size()];
            ASSERT_EQ(r.DLMaskFill(glyph, x, top + std::int32_t(scene() % 8)), DLResult::Ok);
            x += std::int32_t(glyph->width) + std::int32_t(scene() % 40) - 8;
          }
        }
      };
      ASSERT_NO_FATAL_FAILURE(
          expectKeptAsCleared(memory, kept, cleared, held, [&](DLRenderDevice& r) { draw(r, 100 + band); }));
    }
  }
}

// A page image at 600 dpi in tiles, band after band into planes kept from the band before: each
// band erased to paper, then the tiles of an image with a margin (their edges anywhere in a cell,
// some enlarged, some turned, one through a clip and one by a code that reads the planes), and a
// caption of glyphs over them, ends as a band drawn into cleared planes does.
TEST(BandDevice, KeptPlanesOfImageBandsAtPrintingScaleEndAsClearedOnes) {
  pmContext memory;
  constexpr std::int32_t kWidth = 5100, kRows = 128;
  const auto glyph =
      glyphOfWords(memory, 37, 41, [](std::uint32_t i) { return i % 2 == 0 ? 0x0FF0F00Fu * (i % 7) : 0xF8000000u; });
  ASSERT_NE(glyph, nullptr);
  for (const RasterFormatCode code : {format::kRgb8Word, format::kCmyk8, format::kK8, format::kCmyk1}) {
    SCOPED_TRACE(testing::Message() << "format " << code.value());
    const std::uint8_t paper = code.additive() ? 0xFF : 0x00;
    const auto draw = [&](DLRenderDevice& r, int band, std::int32_t top) {
      std::mt19937 scene(static_cast<std::uint32_t>(band));
      setLevel(r, paper);
      ASSERT_EQ(r.DLFillBand(), DLResult::Ok);
      // Tiles of 700 by 100 pixels from (203, 57) on, the last ones cut at (4900, 700).
      for (std::int32_t y = 57; y < 700; y += 100)
        for (std::int32_t x = 203; x < 4900; x += 700) {
          if (y + 100 <= top || y >= top + kRows) continue;
          const std::int32_t width = std::min(700, 4900 - x), height = std::min(100, 700 - y);
          const std::uint32_t kind = scene() % 8;
          RasterShape shape{x, y, width, height, width, height};
          if (kind == 1) shape.sampleWidth = width / 3, shape.sampleHeight = height / 2;
          if (kind == 2) shape.sampleWidth = height, shape.sampleHeight = width, shape.orientation = 3;
          if (kind == 3) shape.coverage = true;
          ASSERT_EQ(r.changeRop(kind == 4 ? 0x66 : 0xCC), DLResult::Ok);
          std::shared_ptr<DLClip> clip;
          if (kind == 5) {
            clip = DLClip::makeRect(memory, x + 50, y + 10, width - 90, height - 20);
            ASSERT_NE(clip, nullptr);
            ASSERT_EQ(r.DLPushClip(clip), DLResult::Ok);
          }
          drawRaster(memory, r, code, shape, scene());
          if (clip != nullptr) {
            ASSERT_EQ(r.DLPopClip(), DLResult::Ok);
          }
        }
      ASSERT_EQ(r.changeRop(0xCC), DLResult::Ok);
      setLevel(r, 0x20);
      for (std::int32_t x = 300; x < 3000; x += 45) ASSERT_EQ(r.DLMaskFill(glyph, x, 690), DLResult::Ok);
    };
    ASSERT_NO_FATAL_FAILURE(
        expectKeptBandsAsCleared(memory, code, kWidth, kRows, 6, [](int, Band&, DLHeldPlanes&) {}, draw));
  }
}

// Tiles of an image side by side in rows of planes kept from the band before, whose own drawing
// left every cell of the rows dirty, or which hold bytes that nothing tells of (as a composited
// band leaves them, and then glyphs alone may be drawn): each row of tiles has its edges at any place in a cell, two
// tiles meeting inside one cell, leaving a few cells between them, or overlapping; some tiles are enlarged, turned, cut
// by their coverage, or copied by a code that reads the planes, and glyphs fall on the rows between tiles, before the
// band's last tiles. Ends as a band drawn into cleared planes does.
TEST(BandDevice, TilesSideBySideOverKeptPlanesEndAsClearedOnes) {
  pmContext memory;
  constexpr std::int32_t kWidth = 1250, kRows = 64;
  const auto glyph =
      glyphOfWords(memory, 45, 20, [](std::uint32_t i) { return i % 3 == 0 ? 0xF0F0F0F0u : 0x0FF00FF0u * (i % 5); });
  ASSERT_NE(glyph, nullptr);
  for (const RasterFormatCode code : {format::kRgb8Word, format::kCmyk8, format::kK8}) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(testing::Message() << "format " << code.value() << ", seed " << seed);
      const std::uint8_t paper = code.additive() ? 0xFF : 0x00;
      // The planes of the fourth band and the fifth hold noise that nothing tells of.
      const auto before = [&](int band, Band& kept, DLHeldPlanes& held) {
        if (band < 3) return;
        for (auto& buffer : kept.buffers)
          for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<Word>(i * 2654435761u + seed);
        held = {false, 0, kRows, 0, kRows - 1, true, {}, nullptr};
      };
      const auto draw = [&](DLRenderDevice& r, int band, std::int32_t top) {
        std::mt19937 scene(seed * 131 + static_cast<std::uint32_t>(band));
        const auto pick = [&](std::int32_t low, std::int32_t high) {
          return std::uniform_int_distribution<std::int32_t>(low, high)(scene);
        };
        setLevel(r, paper);
        ASSERT_EQ(r.DLFillBand(), DLResult::Ok);
        // The first band leaves every row and cell dirty for the next.
        if (band == 0) {
          drawRaster(memory, r, code, {0, top, kWidth, kRows, kWidth, kRows}, seed);
          return;
        }
        // The fifth band takes glyphs alone.
        if (band == 4) {
          setLevel(r, 0x40);
          for (std::int32_t x = pick(-20, 40); x < kWidth; x += pick(30, 200))
            ASSERT_EQ(r.DLMaskFill(glyph, x, top + pick(-10, kRows)), DLResult::Ok);
          return;
        }
        for (std::int32_t y = top + pick(-10, 6); y < top + kRows; y += pick(8, 30)) {
          const std::int32_t height = pick(4, 40);
          for (std::int32_t x = pick(-20, 40); x < kWidth;) {
            const std::int32_t width = pick(1, 5) == 1 ? pick(1, 31) : pick(20, 300);
            const std::uint32_t kind = static_cast<std::uint32_t>(pick(0, 9));
            RasterShape shape{x, y, width, height, width, height};
            if (kind == 1) shape.sampleWidth = (width + 2) / 3, shape.sampleHeight = (height + 1) / 2;
            if (kind == 2) shape.sampleWidth = height, shape.sampleHeight = width, shape.orientation = 1;
            if (kind == 3) shape.coverage = true;
            ASSERT_EQ(r.changeRop(kind == 4 ? 0x66 : 0xCC), DLResult::Ok);
            drawRaster(memory, r, code, shape, scene());
            if (kind == 5) {
              ASSERT_EQ(r.changeRop(0xCC), DLResult::Ok);
              setLevel(r, 0x40);
              ASSERT_EQ(r.DLMaskFill(glyph, x + width + pick(-10, 40), y + pick(-5, height)), DLResult::Ok);
            }
            // Meeting in a cell, a gap of cells or a few pixels, or overlapping.
            const std::int32_t step = pick(0, 3);
            x += width + (step == 0 ? 0 : step == 1 ? pick(1, 100) : step == 2 ? pick(-20, -1) : pick(1, 6));
          }
        }
      };
      ASSERT_NO_FATAL_FAILURE(expectKeptBandsAsCleared(memory, code, kWidth, kRows, 5, before, draw));
    }
  }
}

// Planes whose owner tells of dirty rows but of no cells in them may differ anywhere in those
// rows: a band wider than one word of cells, erased, ends as a cleared one, beyond the first
// 1024 pixels too.
TEST(BandDevice, DirtyRowsToldOfWithoutCellsAreErasedAcrossTheBand) {
  pmContext memory;
  constexpr std::int32_t kWidth = 2100, kRows = 8;
  for (const RasterFormatCode code : {format::kRgb8Word, format::kCmyk8, format::kK8}) {
    SCOPED_TRACE(testing::Message() << "format " << code.value());
    const std::uint8_t paper = code == format::kRgb8Word ? 0xFF : 0x00;
    Band kept(code, kWidth, kRows), cleared(code, kWidth, kRows);
    for (auto& buffer : kept.buffers) std::fill(buffer.begin(), buffer.end(), Word{paper} * 0x01010101u);
    for (std::size_t p = 0; p < kept.buffers.size(); ++p)
      for (std::int32_t y = 2; y <= 5; ++y)
        for (std::size_t w = 0; w < kept.desc.planes[p].stride / 4; ++w)
          kept.row(p, y)[w] = 0xA55AC33Cu ^ static_cast<Word>(w * 2654435761u);
    DLHeldPlanes held;
    held.known = true, held.value = paper, held.rows = kRows, held.dirtyTop = 2, held.dirtyBottom = 5;
    kept.desc.held = &held;
    const auto lazy = DLRenderCreate(memory, kept.desc, kRenderUncleared);
    const auto plain = DLRenderCreate(memory, cleared.desc, 0);
    ASSERT_NE(lazy, nullptr);
    ASSERT_NE(plain, nullptr);
    for (DLRenderDevice* r : {lazy.get(), plain.get()}) {
      setLevel(*r, paper);
      ASSERT_EQ(r->DLFillBand(), DLResult::Ok);
      ASSERT_EQ(r->DLFinish(), DLResult::Ok);
    }
    EXPECT_EQ(kept.buffers, cleared.buffers);
  }
}

TEST(BandDevice, AShapeBecomesTheClipOfWhatWasDrawn) {
  pmContext memory;
  const auto shape = DLShapeCreate(memory, format::kK1, 200);
  ASSERT_NE(shape, nullptr);
  std::shared_ptr<DLClip> clip;
  ASSERT_EQ(shape->DLQuery(DLQueryKey::ShapeClip, &clip), DLResult::Ok);
  EXPECT_EQ(clip, nullptr);
  ASSERT_EQ(shape->DLFillSpan({50, 37, 44}), DLResult::Ok);
  auto mask = memory.makeShared<DLMask>();
  ASSERT_NE(mask, nullptr);
  mask->width = 5, mask->height = 2, mask->stride = 4;
  ASSERT_TRUE(mask->bits.allocate(memory, 8));
  reinterpret_cast<Word*>(mask->bits.data())[0] = 0xA8000000u;  // pixels 0, 2, 4
  reinterpret_cast<Word*>(mask->bits.data())[1] = 0x50000000u;  // pixels 1, 3
  ASSERT_EQ(shape->DLMaskFill(mask, 70, 52), DLResult::Ok);
  DLBox box;
  ASSERT_EQ(shape->DLQuery(DLQueryKey::ShapeBox, &box), DLResult::Ok);
  EXPECT_EQ(box, (DLBox{37, 50, 75, 54}));
  ASSERT_EQ(shape->DLQuery(DLQueryKey::ShapeClip, &clip), DLResult::Ok);
  ASSERT_NE(clip, nullptr);
  ASSERT_TRUE(clip->hasMask());
  EXPECT_EQ(clip->box.x, 32);
  EXPECT_EQ(clip->box.y, 50);
  for (std::int32_t y = 49; y <= 55; ++y)
    for (std::int32_t x = 30; x <= 80; ++x) {
      const bool set = (y == 50 && x >= 37 && x <= 44) || (y == 52 && x >= 70 && x <= 74 && (x - 70) % 2 == 0) ||
                       (y == 53 && x >= 70 && x <= 74 && (x - 70) % 2 == 1);
      EXPECT_EQ(clip->contains(x, y), set) << x << "," << y;
    }
}

// Bits of a mask that keeps none resident, made when asked for; or a failure.
class StripedMask final : public DLMaskFetch {
 public:
  bool fail = false;
  DLResult fetch(const DLMask&, std::span<std::uint8_t> destination) const override {
    if (fail) return DLResult::FetchFailed;
    for (std::size_t i = 0; i < destination.size(); ++i) destination[i] = i % 4 == 3 ? 0xAA : 0;  // 0xAA000000
    return DLResult::Ok;
  }
};

// A mask that fetches its bits paints them as a resident one would; a fetch that fails is the
// answer and paints nothing.
TEST(BandDevice, AFetchedMaskPaintsItsBits) {
  pmContext memory;
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail);
    Band band(format::kK8, 16, 2);
    const auto renderer = DLRenderCreate(memory, band.desc, 0);
    ASSERT_NE(renderer, nullptr);
    const std::uint8_t ink[] = {0xFF};
    ASSERT_EQ(renderer->DLSetColor(ink), DLResult::Ok);
    auto fetch = std::make_shared<StripedMask>();
    fetch->fail = fail;
    auto mask = memory.makeShared<DLMask>();
    ASSERT_NE(mask, nullptr);
    mask->width = 8, mask->height = 2, mask->stride = 4;
    mask->fetch = fetch;
    EXPECT_EQ(renderer->DLMaskFill(mask, 3, 0), fail ? DLResult::FetchFailed : DLResult::Ok);
    for (std::int32_t y = 0; y < 2; ++y)
      for (std::int32_t x = 0; x < 16; ++x) {
        const bool set = !fail && x >= 3 && x < 11 && (x - 3) % 2 == 0;
        EXPECT_EQ(pixel<8>(band.row(0, y), x), set ? 0xFFu : 0u) << x << "," << y;
      }
  }
}

// Rectangles and every row of a trapezoid grow the box, and a mask without pixels does not.
TEST(BandDevice, AShapesBoxHoldsEveryRowOfItsGeometry) {
  pmContext memory;
  const auto shape = DLShapeCreate(memory, format::kK1, 200);
  ASSERT_NE(shape, nullptr);
  // Rows 10 to 12: 20..22, 18..25, 16..28.
  ASSERT_EQ(shape->DLFillTrapezoid({.y = 10, .xl = 20, .xr = 22, .rows = 3, .dxl = -2, .dxr = 3}), DLResult::Ok);
  ASSERT_EQ(shape->DLFillRect({5, 30, 6, 31}), DLResult::Ok);
  auto empty = memory.makeShared<DLMask>();
  ASSERT_NE(empty, nullptr);
  empty->width = 0, empty->height = 4, empty->stride = 4;
  ASSERT_EQ(shape->DLMaskFill(empty, 0, 0), DLResult::Ok);
  DLBox box;
  ASSERT_EQ(shape->DLQuery(DLQueryKey::ShapeBox, &box), DLResult::Ok);
  EXPECT_EQ(box, (DLBox{5, 10, 29, 32}));
  std::shared_ptr<DLClip> clip;
  ASSERT_EQ(shape->DLQuery(DLQueryKey::ShapeClip, &clip), DLResult::Ok);
  ASSERT_NE(clip, nullptr);
  for (const auto& [x, y, set] : {std::tuple{16, 12, true},
                                  {28, 12, true},
                                  {15, 12, false},
                                  {29, 12, false},
                                  {18, 11, true},
                                  {17, 11, false},
                                  {5, 30, true},
                                  {6, 31, true},
                                  {7, 31, false}}) {
    EXPECT_EQ(clip->contains(x, y), set) << x << "," << y;
  }
}

}  // namespace
}  // namespace xpsrender

namespace xpsrender {
namespace {

// Delivers a plane with every byte turned over, and counts its calls; fails when told to.
class Inverting final : public DLPlaneFetch {
 public:
  DLResult fetch(const DLPlaneDesc& plane, std::span<std::uint8_t> destination) const override {
    ++calls;
    if (fail) return DLResult::FetchFailed;
    for (std::size_t i = 0; i < destination.size() && i < plane.size; ++i)
      destination[i] = static_cast<std::uint8_t>(~plane.data[i]);
    return DLResult::Ok;
  }
  mutable int calls = 0;
  bool fail = false;
};

// A plane that only fetches is drawn into the renderer's own buffer; the band is delivered
// through the fetch, into the caller's buffer or one made for it.
TEST(BandDevice, PlanesThatOnlyFetchAreDeliveredThroughTheirCallback) {
  pmContext memory;
  Band band(format::kK8, 40, 3);
  band.desc.planes[0].data = nullptr;
  EXPECT_EQ(DLRenderCreate(memory, band.desc, 0), nullptr);  // neither buffer nor fetch
  const auto fetch = std::make_shared<Inverting>();
  band.desc.planes[0].fetch = fetch;
  const auto renderer = DLRenderCreate(memory, band.desc, 0);
  ASSERT_NE(renderer, nullptr);
  ASSERT_EQ(renderer->changeMode(4), DLResult::Ok);
  const std::uint8_t level[] = {0x30};
  ASSERT_EQ(renderer->DLSetColor(level), DLResult::Ok);
  ASSERT_EQ(renderer->DLFillRect({4, 1, 11, 1}), DLResult::Ok);

  DLBandDesc wanted = band.desc;
  wanted.planes[0].fetch = nullptr;
  ASSERT_EQ(renderer->DLGetBand(wanted), DLResult::Ok);
  ASSERT_NE(wanted.planes[0].data, nullptr);
  const std::uint8_t* row1 = wanted.planes[0].data + wanted.planes[0].stride;
  EXPECT_EQ(row1[3], 0xFF);
  EXPECT_EQ(row1[4], 0xCF);
  EXPECT_EQ(row1[11], 0xCF);
  EXPECT_EQ(wanted.planes[0].data[4], 0xFF);
  pmFree(wanted.planes[0].data);

  std::vector<std::uint8_t> own(band.desc.planes[0].size, 0);
  wanted.planes[0].data = own.data();
  ASSERT_EQ(renderer->DLGetBand(wanted), DLResult::Ok);
  EXPECT_EQ(own[band.desc.planes[0].stride + 4], 0xCF);
  EXPECT_EQ(fetch->calls, 2);
  // A failing fetch is reported.
  fetch->fail = true;
  EXPECT_EQ(renderer->DLGetBand(wanted), DLResult::FetchFailed);
}

}  // namespace
}  // namespace xpsrender

namespace xpsrender {
namespace {

// A colour converter's screens reach the planes as DLSetScreens would set them; one of 8 bits a
// component changes nothing, and one without screens is refused.
TEST(BandDevice, AConvertersScreensAreThePlanesScreens) {
  pmContext memory;
  DLScreenIds ids;
  const auto first = thresholdScreen(memory, ids, 64, 4, 32, 53), second = thresholdScreen(memory, ids, 64, 4, 32, 91);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const std::array screens{first, second, first, second};
  auto converter = std::make_shared<DLColorConverter>();
  converter->format = format::kCmyk1;
  converter->slots[9] = std::make_shared<RMSpaceRef>();
  std::copy(screens.begin(), screens.end(), converter->slots[9]->screens.begin());

  Band direct(format::kCmyk1, 96, 8), converted(format::kCmyk1, 96, 8), unscreened(format::kCmyk1, 96, 8);
  const auto a = DLRenderCreate(memory, direct.desc, 0), b = DLRenderCreate(memory, converted.desc, 0),
             c = DLRenderCreate(memory, unscreened.desc, 0);
  ASSERT_EQ(a->DLSetScreens(screens), DLResult::Ok);
  ASSERT_EQ(b->DLSetColorConverter(converter), DLResult::Ok);
  auto deep = std::make_shared<DLColorConverter>(*converter);
  deep->format = format::kCmyk8;
  ASSERT_EQ(c->DLSetColorConverter(deep), DLResult::Ok);
  for (const auto& r : {a, b, c}) {
    ASSERT_EQ(r->changeMode(4), DLResult::Ok);
    const std::uint8_t levels[] = {100, 150, 60, 200};
    ASSERT_EQ(r->DLSetColor(levels), DLResult::Ok);
    ASSERT_EQ(r->DLFillRect({0, 0, 95, 7}), DLResult::Ok);
  }
  EXPECT_EQ(converted.buffers, direct.buffers);
  EXPECT_NE(unscreened.buffers, direct.buffers);
  converter->slots[9].reset();
  EXPECT_EQ(b->DLSetColorConverter(converter), DLResult::ScreensMissing);
}

// New screens apply the last colour or ramp again through them, and that replaces a pattern set
// since, whose tiles were laid out through the old screens.
TEST(BandDevice, NewScreensPaintTheLastColourInPlaceOfAPattern) {
  pmContext memory;
  DLScreenIds ids;
  const auto before = thresholdScreen(memory, ids, 8, 4, 0, 29), after = thresholdScreen(memory, ids, 16, 2, 0, 53);
  ASSERT_NE(before, nullptr);
  ASSERT_NE(after, nullptr);
  const std::array oldScreens{before}, newScreens{after};
  DLColorRamp ramp;
  ramp.count = 3;
  ramp.base = {60, 90, 120};
  ramp.dx = {0x30000, 0x20000, 0x10000};
  ramp.dy = {0x40000, 0, 0x40000};
  const std::array<std::uint8_t, 4> level{140, 100, 170, 0};
  const std::pair<const char*, Script> paints[] = {
      {"a colour", [&](DLRenderDevice& r) { ASSERT_EQ(r.DLSetColor(level), DLResult::Ok); }},
      {"a ramp", [&](DLRenderDevice& r) { ASSERT_EQ(r.DLSetColorRamp(ramp), DLResult::Ok); }},
  };
  for (const RasterFormatCode format : {format::kK1, format::kCmy2}) {
    for (const auto& [name, paint] : paints) {
      SCOPED_TRACE(testing::Message() << name << " in " << format.value());
      Band patterned(format, 64, 8), plain(format, 64, 8);
      const auto a = DLRenderCreate(memory, patterned.desc, 0), b = DLRenderCreate(memory, plain.desc, 0);
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      ASSERT_EQ(a->DLSetScreens(oldScreens), DLResult::Ok);
      ASSERT_EQ(a->changeMode(4), DLResult::Ok);
      paint(*a);
      ASSERT_EQ(a->DLSetPattern(threeLevelCell(memory)), DLResult::Ok);
      ASSERT_EQ(a->DLSetScreens(newScreens), DLResult::Ok);
      ASSERT_EQ(b->DLSetScreens(newScreens), DLResult::Ok);
      ASSERT_EQ(b->changeMode(4), DLResult::Ok);
      paint(*b);
      for (const auto& r : {a, b}) ASSERT_EQ(r->DLFillRect({0, 0, 63, 7}), DLResult::Ok);
      EXPECT_EQ(patterned.buffers, plain.buffers);
      EXPECT_NE(plain.buffers[0], std::vector<Word>(plain.buffers[0].size(), 0));
    }
  }
}

// A cell whose plane the screen gives one solid level everywhere paints as that solid level would:
// an erase sets the whole plane to it, whatever the clip, as it does for the colour itself. A cell
// that needs screening is a pattern: the erase paints it inside the clip alone.
TEST(BandDevice, AUniformPatternCellIsOneSolidLevel) {
  pmContext memory;
  DLScreenIds ids;
  const auto screen = thresholdScreen(memory, ids, 8, 4, 0, 29);
  ASSERT_NE(screen, nullptr);
  const std::array screens{screen};
  const struct {
    std::uint8_t level;
    bool solid;
    Word word;
  } cases[] = {{255, true, ~Word{0}}, {0, true, 0}, {140, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.level));
    Band band(format::kK1, 64, 4);
    std::fill(band.buffers[0].begin(), band.buffers[0].end(), 0x0F0F0F0Fu);
    const auto renderer = DLRenderCreate(memory, band.desc, 0);
    ASSERT_NE(renderer, nullptr);
    ASSERT_EQ(renderer->DLSetScreens(screens), DLResult::Ok);
    ASSERT_EQ(renderer->changeMode(4), DLResult::Ok);
    ASSERT_EQ(renderer->DLPushClip(DLClip::makeRect(memory, 32, 1, 32, 2)), DLResult::Ok);
    ASSERT_EQ(renderer->DLSetPattern(recordedCell(memory, 8, 2, {{c.level, {0, 0, 7}}, {c.level, {1, 0, 7}}})),
              DLResult::Ok);
    ASSERT_EQ(renderer->DLFillBand(), DLResult::Ok);
    for (std::int32_t y = 0; y < 4; ++y) {
      EXPECT_EQ(band.row(0, y)[0], c.solid ? c.word : 0x0F0F0F0Fu) << y;
      if (y == 0 || y == 3) {
        EXPECT_EQ(band.row(0, y)[1], c.solid ? c.word : 0x0F0F0F0Fu) << y;
      }
    }
  }
}

// A mask marks the coverage plane with its set bits alone, also where the raster operation reads
// it as the source and so changes the pixels of its clear bits as well; only a fill of its whole
// box under an operation that ignores the source covers the box.
TEST(BandDevice, AMaskCoversItsSetBitsWhateverTheRop) {
  pmContext memory;
  const std::array<Word, 4> bits{0xF0F00FF0u, 0x81000000u, 0x0000FFFFu, 0xC3000000u};  // 40 pixels a row
  const struct {
    std::uint8_t rop;
    std::uint32_t mode;
    bool box;
  } cases[] = {{0xB8, 0, false}, {0xB8, 4, false},           {0xCC, kFillWholeBox, false}, {0x33, kFillWholeBox, false},
               {0xF0, 0, false}, {0xF0, kFillWholeBox, true}};
  for (const RasterFormatCode format : {format::kK1, format::kK8}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << format.value() << " rop " << int(c.rop) << " mode " << c.mode);
      Band band(format, 64, 3, 0, true);
      const auto renderer = DLRenderCreate(memory, band.desc, 0);
      ASSERT_NE(renderer, nullptr);
      ASSERT_EQ(renderer->changeRop(c.rop), DLResult::Ok);
      ASSERT_EQ(renderer->changeMode(c.mode), DLResult::Ok);
      const std::uint8_t ink[] = {0x80};
      ASSERT_EQ(renderer->DLSetColor(ink), DLResult::Ok);
      auto mask = memory.makeShared<DLMask>();
      ASSERT_NE(mask, nullptr);
      mask->width = 40, mask->height = 2, mask->stride = 8;
      ASSERT_TRUE(mask->bits.allocate(memory, 16));
      std::copy(bits.begin(), bits.end(), reinterpret_cast<Word*>(mask->bits.data()));
      ASSERT_EQ(renderer->DLMaskFill(mask, 5, 1), DLResult::Ok);
      const std::size_t coverage = band.buffers.size() - 1;
      for (std::int32_t y = 0; y < 3; ++y)
        for (std::int32_t x = 0; x < 64; ++x) {
          const bool inBox = y >= 1 && x >= 5 && x < 45;
          const bool set = inBox && pixel<1>(&bits[2 * (y - 1)], x - 5) != 0;
          EXPECT_EQ(pixel<1>(band.row(coverage, y), x), (c.box ? inBox : set) ? 1u : 0u) << x << "," << y;
        }
    }
  }
}

// The erase of the tag plane writes tag 0 over the whole clip rectangle, the clip mask's holes
// included, whether a fill or a raster came before it: so do the colour planes' erases, and a
// hole that kept its tags would name the kind of an object that the erase took away.
TEST(BandDevice, TheTagEraseCoversTheClipRectangleAfterAnyObject) {
  pmContext memory;
  for (const bool raster : {false, true}) {
    SCOPED_TRACE(raster ? "after a raster" : "after a fill");
    Band band(format::kTag, 32, 2);
    const auto renderer = DLRenderCreate(memory, band.desc, 0);
    ASSERT_NE(renderer, nullptr);
    ASSERT_EQ(renderer->DLSetObjectClass(2, 0), DLResult::Ok);  // tag 3
    ASSERT_EQ(renderer->DLFillRect({0, 0, 31, 1}), DLResult::Ok);
    // A clip of pixels 8 to 23 whose mask leaves a hole at 12 to 15.
    auto clip = DLClip::makeRect(memory, 8, 0, 16, 2);
    ASSERT_NE(clip, nullptr);
    ASSERT_TRUE(clip->bits.allocate(memory, 8));
    std::fill_n(reinterpret_cast<Word*>(clip->bits.data()), 2, 0x00F0FF00u);
    clip->box.planeCount = 1;
    clip->box.planes[0] = {32, 2, 4, 8, 8, PlaneType::Coverage, clip->bits.data(), nullptr};
    ASSERT_EQ(renderer->DLPushClip(clip), DLResult::Ok);
    ASSERT_EQ(renderer->DLSetObjectClass(1, 0), DLResult::Ok);  // tag 2
    if (raster) {
      auto image = memory.makeShared<IMGRaster>();
      ASSERT_NE(image, nullptr);
      std::array<std::uint8_t, 16> samples{};
      image->band.x = 16, image->band.y = 0, image->band.width = 8, image->band.height = 2;
      image->band.format = format::kK8;
      image->band.planeCount = 1;
      image->band.planes[0] = {8, 2, 8, 16, 16, PlaneType::K, samples.data(), nullptr};
      ASSERT_EQ(renderer->DLDrawRaster(image), DLResult::Ok);
    } else {
      ASSERT_EQ(renderer->DLFillSpan({0, 16, 23}), DLResult::Ok);
    }
    ASSERT_EQ(renderer->DLFillBand(), DLResult::Ok);
    for (std::int32_t y = 0; y < 2; ++y)
      for (std::int32_t x = 0; x < 32; ++x)
        EXPECT_EQ(pixel<2>(band.row(0, y), x), x >= 8 && x < 24 ? 0u : 3u) << x << "," << y;
    // The class in force before the erase stays.
    std::uint32_t objectClass = 0;
    ASSERT_EQ(renderer->DLQuery(DLQueryKey::ObjectClass, &objectClass), DLResult::Ok);
    EXPECT_EQ(objectClass, 1u);
  }
}

// A clip of `rows` rows from page row y whose mask starts at column x (a multiple of 32) and is
// `words` words wide, of random bits.
std::shared_ptr<DLClip> randomMaskClip(pmContext& memory, std::mt19937& random, std::int32_t x, std::int32_t y,
                                       std::uint32_t words, std::uint32_t rows) {
  auto clip = memory.makeShared<DLClip>();
  if (clip == nullptr || !clip->bits.allocate(memory, std::size_t{words} * 4 * rows)) return nullptr;
  for (std::uint32_t i = 0; i < words * rows; ++i) reinterpret_cast<Word*>(clip->bits.data())[i] = Word(random());
  clip->box.x = x, clip->box.y = y;
  clip->box.width = static_cast<std::int32_t>(words * 32), clip->box.height = static_cast<std::int32_t>(rows);
  clip->box.format = format::kK1;
  clip->box.planeCount = 1;
  clip->box.planes[0] = {words * 32,        rows,   words * 4, words * 4 * rows, words * 4 * rows, PlaneType::Coverage,
                         clip->bits.data(), nullptr};
  return clip;
}

// Lines of text as a page records them for a band and replays them, into a renderer that takes
// each run of mask fills at once and through a filter that sends them one by one, band after band
// into planes kept from the band before: each case's bands end with the same bytes and the same
// answer. Glyphs of widths about a word's, some shared by many records, overlap one another and
// cross the band's top and bottom and the page's sides; the cases put them under clip rectangles
// and clip masks, codes that read the planes or leave the bits out, a whole-box mode, a pattern,
// the tag plane's classes, and masks that fetch their bits or cannot be read.
TEST(BandDevice, RunsOfMasksPaintWhatTheirMasksPaintOneByOne) {
  pmContext memory;
  constexpr std::int32_t kWidth = 300, kRows = 32, kBands = 3;
  std::mt19937 random(90);
  std::vector<std::shared_ptr<DLMask>> glyphs;
  for (std::uint32_t g = 0; g < 12; ++g) {
    const std::array<std::uint32_t, 6> widths{1, 9, 31, 33, 64, 70};
    const std::uint32_t width = g < widths.size() ? widths[g] : 2 + random() % 60, height = 1 + random() % 40;
    glyphs.push_back(glyphOfWords(memory, width, height, [&](std::uint32_t) { return Word(random()); }));
    ASSERT_NE(glyphs.back(), nullptr);
  }
  const auto unread = [&](const std::shared_ptr<DLMask>& like, std::shared_ptr<DLMaskFetch> fetch) {
    auto mask = memory.makeShared<DLMask>();
    mask->width = like->width, mask->height = like->height, mask->stride = like->stride;
    mask->fetch = std::move(fetch);
    return mask;
  };
  const auto fetched = unread(glyphs[3], std::make_shared<CopiedMask>(*glyphs[3]));
  auto failing = std::make_shared<StripedMask>();
  failing->fail = true;
  const auto unfetched = unread(glyphs[4], failing);
  auto ragged = glyphOfWords(memory, 9, 4, [](std::uint32_t) { return ~Word{0}; });
  ASSERT_NE(ragged, nullptr);
  ragged->stride = 2;  // rows that are not whole words are refused

  using Record = std::function<void(DLRenderDevice&, std::mt19937&)>;
  // A line of glyphs anywhere on the band's page rows and a little beyond them.
  const auto line = [&](DLRenderDevice& d, std::mt19937& scene, int count,
                        std::span<const std::shared_ptr<DLMask>> masks) {
    for (int i = 0; i < count; ++i) {
      const auto x = std::int32_t(scene() % (kWidth + 60)) - 40;
      const auto y = std::int32_t(scene() % (kBands * kRows + 40)) - 30;
      ASSERT_EQ(d.DLMaskFill(masks[scene() % masks.size()], x, y), DLResult::Ok);
    }
  };
  const auto text = [&](DLRenderDevice& d, std::mt19937& scene) { line(d, scene, 90, glyphs); };
  const std::vector<std::pair<const char*, Record>> cases{
      {"one colour", text},
      {"colours between",
       [&](DLRenderDevice& d, std::mt19937& scene) {
         for (int run = 0; run < 12; ++run) {
           setLevel(d, std::uint8_t(scene()));
           line(d, scene, int(scene() % 9), glyphs);
         }
       }},
      {"clip rectangle",
       [&](DLRenderDevice& d, std::mt19937& scene) {
         ASSERT_EQ(d.DLPushClip(DLClip::makeRect(memory, 37, 20, 150, 45)), DLResult::Ok);
         text(d, scene);
         ASSERT_EQ(d.DLPopClip(), DLResult::Ok);
         line(d, scene, 5, glyphs);
       }},
      {"clip mask",
       [&](DLRenderDevice& d, std::mt19937& scene) {
         ASSERT_EQ(d.DLPushClip(randomMaskClip(memory, scene, 32, 10, 5, 70)), DLResult::Ok);
         text(d, scene);
         ASSERT_EQ(d.DLPopClip(), DLResult::Ok);
       }},
      {"codes",
       [&](DLRenderDevice& d, std::mt19937& scene) {
         for (const std::uint8_t rop : {0x66, 0x88, 0xEE, 0x5A, 0xF0, 0x00, 0xAA, 0xCC}) {
           ASSERT_EQ(d.changeRop(rop), DLResult::Ok);
           line(d, scene, 12, glyphs);
         }
       }},
      {"whole box",
       [&](DLRenderDevice& d, std::mt19937& scene) {
         ASSERT_EQ(d.changeMode(4 | kFillWholeBox), DLResult::Ok);
         line(d, scene, 20, glyphs);
         ASSERT_EQ(d.changeRop(0x66), DLResult::Ok);
         line(d, scene, 20, glyphs);
       }},
      {"pattern",
       [&](DLRenderDevice& d, std::mt19937& scene) {
         ASSERT_EQ(d.DLSetPattern(threeLevelCell(memory)), DLResult::Ok);
         ASSERT_EQ(d.DLSetPatternOrigin(3, 1), DLResult::Ok);
         text(d, scene);
       }},
      {"classes",
       [&](DLRenderDevice& d, std::mt19937& scene) {
         for (const std::uint32_t objectClass : {0u, 2u, 3u, 1u}) {
           ASSERT_EQ(d.DLSetObjectClass(objectClass, 0), DLResult::Ok);
           line(d, scene, 15, glyphs);
         }
       }},
      {"fetched",
       [&](DLRenderDevice& d, std::mt19937& scene) {
         const std::array<std::shared_ptr<DLMask>, 3> masks{fetched, glyphs[3], glyphs[7]};
         line(d, scene, 40, masks);
       }},
      {"a fetch that fails",
       [&](DLRenderDevice& d, std::mt19937& scene) {
         line(d, scene, 10, glyphs);
         // The failure ends the replay, in every band.
         ASSERT_EQ(d.DLMaskFill(unfetched, 50, 40), DLResult::Ok);
         line(d, scene, 10, glyphs);
       }},
      {"rows that are not words",
       [&](DLRenderDevice& d, std::mt19937& scene) {
         line(d, scene, 10, glyphs);
         ASSERT_EQ(d.DLMaskFill(ragged, 50, 40), DLResult::Ok);
         line(d, scene, 10, glyphs);
       }},
  };
  for (const RasterFormatCode code : {format::kK1, format::kK4, format::kK8, format::kRgb8, format::kRgb8Word,
                                      format::kCmyk1, format::kCmyk8, format::kTag}) {
    for (const auto& [name, record] : cases) {
      SCOPED_TRACE(testing::Message() << name << " in format " << code.value());
      std::array<Band, 2> kept{Band(code, kWidth, kRows), Band(code, kWidth, kRows)};
      std::array<DLHeldPlanes, 2> held;
      for (std::size_t path = 0; path < 2; ++path) {
        for (auto& buffer : kept[path].buffers) std::fill(buffer.begin(), buffer.end(), 0xA55AC33Cu);
        kept[path].desc.held = &held[path];
      }
      bool painted = false;
      for (std::int32_t band = 0; band < kBands; ++band) {
        SCOPED_TRACE(band);
        std::array<DLResult, 2> answers{};
        std::array<std::size_t, 2> records{};
        for (std::size_t path = 0; path < 2; ++path) {
          kept[path].desc.y = band * kRows;
          auto list = DLBuild::DLBuildCreate(memory, code, DLBuild::kNoLimit, band * kRows, kRows);
          ASSERT_NE(list, nullptr);
          std::mt19937 scene(400 + static_cast<std::uint32_t>(band));
          const bool light = code == format::kRgb8Word || code == format::kRgb8;
          setLevel(*list, light ? 0xFF : 0x00);
          ASSERT_EQ(list->DLFillBand(), DLResult::Ok);
          setLevel(*list, light ? 0x20 : 0xE0);
          ASSERT_EQ(list->DLSetObjectClass(1, 0), DLResult::Ok);  // text's tag on the tag plane
          ASSERT_NO_FATAL_FAILURE(record(*list, scene));
          records[path] = list->recordCount();
          const auto renderer = DLRenderCreate(memory, kept[path].desc, kRenderUncleared);
          ASSERT_NE(renderer, nullptr);
          std::shared_ptr<DLRenderDevice> target = renderer;
          if (path == 1) target = std::make_shared<OneByOne>(memory, renderer);
          answers[path] = list->DLBuildReplay(target.get(), false, DLReplayCheck);
          ASSERT_EQ(renderer->DLFinish(), DLResult::Ok);
        }
        EXPECT_EQ(records[0], records[1]);
        EXPECT_EQ(answers[0], answers[1]);
        ASSERT_EQ(kept[0].buffers, kept[1].buffers);
        painted = painted || std::any_of(kept[0].buffers[0].begin(), kept[0].buffers[0].end(),
                                         [&](Word w) { return w != kept[0].buffers[0][0]; });
      }
      EXPECT_TRUE(painted);
    }
  }
}

}  // namespace
}  // namespace xpsrender
