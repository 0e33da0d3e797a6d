// The banded page against one renderer over the whole page: seeded random opaque scenes give the
// same planes and tags however the page is cut into bands, fetched, or rendered early.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <variant>
#include <vector>

#include "base/memory.h"
#include "display/pattern.h"
#include "display/recorder.h"
#include "page/page.h"
#include "render/render_factory.h"
#include "support/failing_heap.h"
#include "support/gray_raster.h"

namespace xpsrender {
namespace {

constexpr std::int32_t kWidth = 150;
constexpr std::int32_t kHeight = 200;

struct Box {
  std::int32_t x0, y0, x1, y1;  // inclusive
};

struct SetColor {
  std::vector<std::uint8_t> color;
};
struct Erase {};
struct Rect {
  DLRect rect;
};
struct Span {
  DLSpan span;
};
struct Trapezoid {
  std::int32_t y, xl, xr, rows, dxl, dxr;
  std::vector<std::uint8_t> left, right;  // empty: no stream
};
struct Mask {
  std::shared_ptr<DLMask> mask;
  std::int32_t x, y;
};
struct PushClip {
  Box box;
  std::vector<std::uint8_t> bits;  // rows of whole words from box.x0 rounded down to 32; empty: none
};
struct PopClip {};
struct ObjectClass {
  std::uint32_t value;
};
struct Rop {
  std::uint8_t value;
};
// A tiled paint, its origin set first.
struct Pattern {
  std::shared_ptr<DLPatternCell> cell;
  std::int32_t x, y;
};
struct Ramp {
  DLColorRamp ramp;
};
struct SetColor2 {
  std::vector<std::uint8_t> color;
};
using Operation = std::variant<SetColor, Erase, Rect, Span, Trapezoid, Mask, PushClip, PopClip, ObjectClass, Rop,
                               Pattern, Ramp, SetColor2>;

std::int64_t floor32(std::int64_t x) { return x - (((x % 32) + 32) % 32); }

std::shared_ptr<DLClip> makeClip(pmContext& memory, const PushClip& push) {
  const Box& b = push.box;
  auto clip = DLClip::makeRect(memory, b.x0, b.y0, b.x1 - b.x0 + 1, b.y1 - b.y0 + 1);
  if (push.bits.empty()) return clip;
  const auto words = static_cast<std::uint32_t>((b.x1 + 1 - floor32(b.x0) + 31) / 32);
  DLPlaneDesc& plane = clip->box.planes[0];
  plane = {.width = static_cast<std::uint32_t>(b.x1 - b.x0 + 1),
           .height = static_cast<std::uint32_t>(b.y1 - b.y0 + 1),
           .stride = words * 4,
           .size = words * 4 * std::uint32_t(b.y1 - b.y0 + 1),
           .secondSize = words * 4 * std::uint32_t(b.y1 - b.y0 + 1),
           .type = PlaneType::Coverage};
  EXPECT_TRUE(clip->bits.allocate(memory, plane.size));
  std::copy_n(push.bits.begin(), std::min<std::size_t>(push.bits.size(), plane.size), clip->bits.data());
  plane.data = clip->bits.data();
  clip->box.planeCount = 1;
  return clip;
}

// Sends one operation the way the graphics layer does, cached fields included; clips are made
// from `memory`.
DLResult send(pmContext& memory, DLRenderDevice& device, const Operation& operation) {
  DLResult result = DLResult::Ok;
  std::visit(
      [&](const auto& op) {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, SetColor>) result = device.DLSetColor(op.color);
        if constexpr (std::is_same_v<T, Erase>) result = device.DLFillBand();
        if constexpr (std::is_same_v<T, Rect>) result = device.DLFillRect(op.rect);
        if constexpr (std::is_same_v<T, Span>) result = device.DLFillSpan(op.span);
        if constexpr (std::is_same_v<T, Trapezoid>) {
          DLTrapezoid t{.y = op.y, .xl = op.xl, .xr = op.xr, .rows = op.rows, .dxl = op.dxl, .dxr = op.dxr};
          if (!op.left.empty()) t.left = DLCarryBits(op.left, op.y, op.rows);
          if (!op.right.empty()) t.right = DLCarryBits(op.right, op.y, op.rows);
          result = device.DLFillTrapezoid(t);
        }
        if constexpr (std::is_same_v<T, Mask>) result = device.DLMaskFill(op.mask, op.x, op.y);
        if constexpr (std::is_same_v<T, PushClip>) result = device.DLPushClip(makeClip(memory, op));
        if constexpr (std::is_same_v<T, PopClip>) result = device.DLPopClip();
        if constexpr (std::is_same_v<T, ObjectClass>) result = device.DLSetObjectClass(op.value, 0);
        if constexpr (std::is_same_v<T, Rop>) result = device.changeRop(op.value);
        if constexpr (std::is_same_v<T, Pattern>) {
          result = device.DLSetPatternOrigin(op.x, op.y);
          if (result == DLResult::Ok) result = device.DLSetPattern(op.cell);
        }
        if constexpr (std::is_same_v<T, Ramp>) result = device.DLSetColorRamp(op.ramp);
        if constexpr (std::is_same_v<T, SetColor2>) result = device.DLSetColor2(op.color);
      },
      operation);
  return result;
}

void apply(pmContext& memory, DLRenderDevice& device, const Operation& operation) {
  ASSERT_EQ(send(memory, device, operation), DLResult::Ok) << "operation " << operation.index();
}

// A mask of random bits.
std::shared_ptr<DLMask> randomMask(pmContext& memory, std::mt19937& random, int width, int height) {
  auto mask = std::make_shared<DLMask>();
  mask->width = std::uint16_t(width);
  mask->height = std::uint16_t(height);
  mask->stride = (mask->width + 31u) / 32u * 4u;
  EXPECT_TRUE(mask->bits.allocate(memory, std::size_t(mask->stride) * mask->height));
  for (std::size_t b = 0; b < mask->bits.size(); ++b) mask->bits.data()[b] = std::uint8_t(random());
  return mask;
}

// One erase first; clips that always leave something of the clip in force.
std::vector<Operation> randomScene(pmContext& memory, std::uint32_t seed, RasterFormatCode format, int count,
                                   bool laterErases, std::int32_t pageWidth = kWidth,
                                   std::int32_t pageHeight = kHeight) {
  const std::uint32_t colorBytes = format.bytesPerColor();
  std::mt19937 random(seed);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  const auto color = [&] {
    std::vector<std::uint8_t> bytes(colorBytes);
    for (auto& byte : bytes) byte = std::uint8_t(pick(0, 3) == 0 ? 0 : pick(0, 255));
    return Operation{SetColor{bytes}};
  };
  std::vector<Operation> scene{color(), Erase{}};
  std::vector<Box> clips{{0, 0, pageWidth - 1, pageHeight - 1}};
  for (int i = 0; i < count; ++i) {
    const int kind = pick(0, 21);
    const std::int32_t y = pick(-20, pageHeight + 10);
    const std::int32_t x = pick(-20, pageWidth + 10);
    if (kind < 3) {
      scene.push_back(color());
    } else if (kind < 6) {
      scene.push_back(Rect{{x, y, x + pick(0, 60), y + pick(0, 80)}});
    } else if (kind < 8) {
      scene.push_back(Span{{pick(-2, pageHeight + 1), x, x + pick(0, 70)}});
    } else if (kind < 11) {
      Trapezoid t{y, x, x + pick(0, 40), pick(1, 120), pick(-2, 2), pick(-2, 2), {}, {}};
      const std::size_t bytes = DLCarryBits::streamBytes(t.y, t.rows);
      if (pick(0, 1)) t.left.resize(bytes);
      if (pick(0, 1)) t.right.resize(bytes);
      for (auto& byte : t.left) byte = std::uint8_t(random());
      for (auto& byte : t.right) byte = std::uint8_t(random());
      scene.push_back(t);
    } else if (kind < 13) {
      const int width = pick(1, 70), height = pick(1, 50);
      scene.push_back(Mask{randomMask(memory, random, width, height), x, y});
    } else if (kind < 15 && clips.size() < 5) {
      const Box& in = clips.back();
      const std::int32_t x0 = pick(in.x0, in.x1), y0 = pick(in.y0, in.y1);
      const Box box{x0, y0, pick(x0, in.x1), pick(y0, in.y1)};
      PushClip push{box, {}};
      if (pick(0, 1)) {
        const auto words = static_cast<std::size_t>((box.x1 + 1 - floor32(box.x0) + 31) / 32);
        push.bits.resize(words * 4 * std::size_t(box.y1 - box.y0 + 1));
        // Mostly set, so that something shows through.
        for (auto& byte : push.bits) byte = std::uint8_t(random() | random());
      }
      clips.push_back(box);
      scene.push_back(push);
    } else if (kind < 17 && clips.size() > 1) {
      clips.pop_back();
      scene.push_back(PopClip{});
    } else if (kind < 19) {
      scene.push_back(ObjectClass{std::uint32_t(pick(0, 5))});
    } else if (kind < 21) {
      constexpr std::uint8_t kRops[] = {0xF0, 0xF0, 0xF0, 0x5A, 0x0F, 0xA0, 0x00, 0xFF, 0x66, 0xCC, 0xB8};
      scene.push_back(Rop{kRops[pick(0, 10)]});
    } else if (laterErases && clips.size() == 1) {
      scene.push_back(Erase{});
    }
    if (pick(0, 20) == 0) scene.push_back(SetColor2{std::get<SetColor>(color()).color});
    if (pick(0, 25) == 0) {
      // A ramp across the page from a random point, up or down in each component.
      Ramp ramp{{.x0 = pick(-20, pageWidth), .y0 = pick(-20, pageHeight), .count = colorBytes}};
      for (std::uint32_t c = 0; c < colorBytes; ++c) {
        ramp.ramp.base[c] = std::uint8_t(pick(0, 255));
        ramp.ramp.dx[c] = std::uint32_t(pick(-0x30000, 0x30000));
        ramp.ramp.dy[c] = std::uint32_t(pick(-0x20000, 0x20000));
      }
      scene.push_back(ramp);
    }
    if (pick(0, 30) == 0) {
      // A tile of two rectangles on its own colour.
      auto cell = std::make_shared<DLPatternCell>();
      cell->width = pick(3, 20);
      cell->height = pick(3, 12);
      cell->xShift = pick(0, 2);
      auto tile = DLBuild::DLBuildCreate(memory, format, DLBuild::kNoLimit, 0, cell->height);
      EXPECT_EQ(tile->DLSetColor(std::get<SetColor>(color()).color), DLResult::Ok);
      EXPECT_EQ(tile->DLFillRect({0, 0, cell->width - 1, cell->height - 1}), DLResult::Ok);
      EXPECT_EQ(tile->DLSetColor(std::get<SetColor>(color()).color), DLResult::Ok);
      EXPECT_EQ(tile->DLFillRect({1, 1, cell->width / 2, cell->height - 2}), DLResult::Ok);
      cell->tile = tile;
      scene.push_back(Pattern{cell, pick(-9, 9), pick(-9, 9)});
    }
  }
  return scene;
}

// A whole page of planes, or its tag plane, and a renderer over it.
struct PageBuffer {
  DLBandDesc band;
  std::vector<std::vector<std::uint8_t>> planes;

  PageBuffer(RasterFormatCode format, std::int32_t width, bool tags, std::int32_t height = kHeight) {
    band.width = width;
    band.height = height;
    band.format = tags ? format::kTag : format;
    const std::uint32_t bits = tags ? 2 : format.planeBits();
    const std::uint32_t stride = (bits * std::uint32_t(width) + 31) / 32 * 4;
    if (tags) {
      band.planeCount = 1;
      band.planes[0] = {
          .width = std::uint32_t(width), .height = std::uint32_t(height), .stride = stride, .type = PlaneType::Tag};
      band.planes[0].size = band.planes[0].secondSize = stride * std::uint32_t(height);
    } else {
      EXPECT_EQ(DLBandDescSetPlanes(band, std::uint32_t(width), std::uint32_t(height), stride), DLResult::Ok);
    }
    for (DLPlaneDesc& plane : band.activePlanes()) {
      planes.emplace_back(plane.size, 0);
      plane.data = planes.back().data();
    }
  }
};

std::int32_t bandWidth(RasterFormatCode format, std::int32_t pageWidth = kWidth) {
  if (format.interleaved()) return pageWidth;
  const std::int32_t perWord = 32 / std::int32_t(format.bitsPerComponent());
  return (pageWidth + perWord - 1) / perWord * perWord;
}

// Fetches `rows` rows from `top` of one plane the way the band loop does: blank and solid answers
// fill the buffer.
std::vector<std::uint8_t> fetch(DLPage& page, RasterFormatCode format, PlaneType type, std::int32_t top,
                                std::int32_t rows, std::int32_t width) {
  const bool tags = type == PlaneType::Tag;
  const std::uint32_t bits = tags ? 2 : format.planeBits();
  const std::uint32_t stride = (bits * std::uint32_t(width) + 31) / 32 * 4;
  std::vector<std::uint8_t> buffer(std::size_t(stride) * rows, 0xA5);
  DLBandDesc band;
  band.y = top;
  band.width = width;
  band.height = rows;
  band.format = tags ? format::kTag : format;
  band.planeCount = 1;
  band.planes[0] = {.width = std::uint32_t(width),
                    .height = std::uint32_t(rows),
                    .stride = stride,
                    .size = std::uint32_t(buffer.size()),
                    .secondSize = std::uint32_t(buffer.size()),
                    .type = type,
                    .data = buffer.data()};
  const DLResult result = page.DLGetBand(band);
  if (result == DLResult::AllZero) std::fill(buffer.begin(), buffer.end(), 0x00);
  if (result == DLResult::AllOnes) std::fill(buffer.begin(), buffer.end(), 0xFF);
  EXPECT_TRUE(result == DLResult::Ok || result == DLResult::AllZero || result == DLResult::AllOnes)
      << static_cast<int>(result);
  return buffer;
}

// All planes of `rows` rows from `top` in one request, as the band loop asks for them: into
// `kept`, when given, buffers kept from the band before whose contents `held` describes.
std::vector<std::vector<std::uint8_t>> fetchAll(DLPage& page, const DLBandDesc& layout, std::int32_t top,
                                                std::int32_t rows,
                                                std::vector<std::vector<std::uint8_t>>* kept = nullptr,
                                                DLHeldPlanes* held = nullptr) {
  std::vector<std::vector<std::uint8_t>> fresh;
  std::vector<std::vector<std::uint8_t>>& buffers = kept != nullptr ? *kept : fresh;
  DLBandDesc band;
  band.held = held;
  band.y = top;
  band.width = layout.width;
  band.height = rows;
  band.format = layout.format;
  band.planeCount = layout.planeCount;
  for (std::uint32_t i = 0; i < layout.planeCount; ++i) {
    const std::uint32_t stride = layout.planes[i].stride;
    if (buffers.size() <= i) buffers.emplace_back(std::size_t(stride) * rows, 0xA5);
    band.planes[i] = {.width = std::uint32_t(layout.width),
                      .height = std::uint32_t(rows),
                      .stride = stride,
                      .size = std::uint32_t(buffers[i].size()),
                      .secondSize = std::uint32_t(buffers[i].size()),
                      .type = layout.planes[i].type,
                      .data = buffers[i].data()};
  }
  const DLResult result = page.DLGetBand(band);
  EXPECT_TRUE(result == DLResult::Ok || result == DLResult::AllZero) << static_cast<int>(result);
  if (held != nullptr && (result != DLResult::Ok || !held->updated)) *held = {};
  if (held != nullptr) held->updated = false;
  if (result == DLResult::AllZero) {
    for (auto& buffer : buffers) std::fill(buffer.begin(), buffer.end(), 0x00);
  }
  return buffers;
}

void expectRows(const std::vector<std::uint8_t>& fetched, const DLPlaneDesc& whole, std::int32_t top, std::int32_t rows,
                const char* what) {
  for (std::int32_t r = 0; r < rows; ++r) {
    const std::uint8_t* expected = whole.row(std::uint32_t(top + r));
    if (std::memcmp(fetched.data() + std::size_t(r) * whole.stride, expected, whole.stride) != 0) {
      ADD_FAILURE() << what << " plane " << int(whole.type) << " differs at row " << top + r;
      return;
    }
  }
}

// Sends every operation of `scene` to each device in turn.
void drawEverywhere(pmContext& memory, const std::vector<Operation>& scene,
                    std::initializer_list<DLRenderDevice*> devices) {
  for (const Operation& operation : scene) {
    for (DLRenderDevice* device : devices) apply(memory, *device, operation);
  }
}

struct Case {
  RasterFormatCode format;
  std::int32_t bandHeight;
  std::int32_t requestRows;
};

class PageScene : public ::testing::TestWithParam<Case> {};

TEST_P(PageScene, BandedPageDrawsWhatOneRendererDraws) {
  const Case c = GetParam();
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    for (const bool early : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << (early ? " early" : ""));
      pmContext memory;
      const std::vector<Operation> scene = randomScene(memory, seed, c.format, 260, seed % 2 == 0);
      const std::int32_t width = bandWidth(c.format);
      PageBuffer whole(c.format, width, false);
      PageBuffer tags(c.format, (kWidth + 15) / 16 * 16, true);
      auto renderer = DLRenderCreate(memory, whole.band, 0);
      auto tagRenderer = DLRenderCreate(memory, tags.band, 0);
      ASSERT_NE(renderer, nullptr);
      ASSERT_NE(tagRenderer, nullptr);
      // A limit of one block's worth renders a band at its second block.
      const DLPage::Options options{.bandLimit = early ? 700u : 0u};
      auto page = DLPage::DLPageCreate(memory, c.format, nullptr, nullptr, kWidth, kHeight, c.bandHeight, options);
      ASSERT_NE(page, nullptr);
      drawEverywhere(memory, scene, {renderer.get(), tagRenderer.get(), page.get()});
      ASSERT_EQ(page->DLFinish(), DLResult::Ok);
      bool anyRendered = false;
      for (std::uint32_t i = 0; i < page->bandCount(); ++i) anyRendered = anyRendered || page->bandRenderedEarly(i);
      if (early) {
        EXPECT_TRUE(anyRendered);
      }

      // Top down, all planes in one request into buffers kept from band to band, which hold the
      // band before: only what differs is written.
      if (c.requestRows == c.bandHeight) {
        std::vector<std::vector<std::uint8_t>> kept;
        DLHeldPlanes held;
        for (std::int32_t top = 0; top < kHeight; top += c.requestRows) {
          const std::int32_t rows = std::min(c.requestRows, kHeight - top);
          const auto planes = fetchAll(*page, whole.band, top, rows, &kept, &held);
          for (std::uint32_t i = 0; i < whole.band.planeCount; ++i) {
            expectRows(planes[i], whole.band.planes[i], top, rows, "colour, kept planes");
          }
        }
      }

      // Twice, the second time bottom up, tags first and all planes in one request: fetching
      // changes nothing.
      for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::int32_t> tops;
        for (std::int32_t top = 0; top < kHeight; top += c.requestRows) tops.push_back(top);
        if (pass == 1) std::reverse(tops.begin(), tops.end());
        for (const std::int32_t top : tops) {
          const std::int32_t rows = std::min(c.requestRows, kHeight - top);
          const auto tagRows = fetch(*page, c.format, PlaneType::Tag, top, rows, tags.band.width);
          expectRows(tagRows, tags.band.planes[0], top, rows, "tag");
          if (pass == 1) {
            const auto planes = fetchAll(*page, whole.band, top, rows);
            for (std::uint32_t i = 0; i < whole.band.planeCount; ++i) {
              expectRows(planes[i], whole.band.planes[i], top, rows, "colour, all planes");
            }
            continue;
          }
          for (const DLPlaneDesc& plane : whole.band.activePlanes()) {
            expectRows(fetch(*page, c.format, plane.type, top, rows, width), plane, top, rows, "colour");
          }
        }
      }
    }
  }
}

// Band-high trapezoids with a slanting left edge, as a gradient drawn in strips makes them: each
// trims or deletes the one before in every band, and the page still draws what one renderer does.
TEST(PageRecording, BandHighTrapezoidsTrimTheirForerunners) {
  pmContext memory;
  std::mt19937 random(5);
  const std::vector<Operation> erase{SetColor{{0}}, Erase{}};
  std::vector<Operation> scene = erase;
  for (int i = 0; i < 150; ++i) {
    scene.push_back(SetColor{{std::uint8_t(random())}});
    // The right edge stands still beyond the page; the left one steps by its carries.
    Trapezoid t{0, std::int32_t(random() % 60), kWidth + 40, kHeight, 0, 0, {}, {}};
    t.left.resize(DLCarryBits::streamBytes(0, kHeight));
    for (auto& byte : t.left) byte = std::uint8_t(random() & random() & random());
    scene.push_back(t);
  }
  const std::int32_t width = bandWidth(format::kK8);
  PageBuffer whole(format::kK8, width, false);
  auto renderer = DLRenderCreate(memory, whole.band, 0);
  auto page = DLPage::DLPageCreate(memory, format::kK8, nullptr, nullptr, kWidth, kHeight, 64,
                                   {.bandLimit = DLBuild::kNoLimit});
  ASSERT_NE(page, nullptr);
  for (const Operation& operation : scene) {
    apply(memory, *renderer, operation);
    apply(memory, *page, operation);
  }
  ASSERT_EQ(page->DLFinish(), DLResult::Ok);
  for (std::int32_t top = 0; top < kHeight; top += 64) {
    const std::int32_t rows = std::min(64, kHeight - top);
    expectRows(fetch(*page, format::kK8, PlaneType::K, top, rows, width), whole.band.planes[0], top, rows, "colour");
  }
}

// Thousands of small objects on a page of a printer's width, as a page of text or chart marks
// sends them: bands that record are sent their objects by their recorders' own operations, bands
// rendered early through their renderers and tag renderers, and both draw what one renderer does.
TEST(PageRecording, ThousandsOfSmallObjectsAtPageWidthDrawWhatOneRendererDraws) {
  constexpr std::int32_t kPageWidth = 2550, kPageHeight = 300;
  for (const RasterFormatCode format : {format::kK8, format::kCmyk1}) {
    for (const bool early : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "format " << format.value() << (early ? " early" : ""));
      pmContext memory;
      const std::vector<Operation> scene = randomScene(memory, 17, format, 12000, false, kPageWidth, kPageHeight);
      const std::int32_t width = bandWidth(format, kPageWidth);
      PageBuffer whole(format, width, false, kPageHeight);
      PageBuffer tags(format, (kPageWidth + 15) / 16 * 16, true, kPageHeight);
      auto renderer = DLRenderCreate(memory, whole.band, 0);
      auto tagRenderer = DLRenderCreate(memory, tags.band, 0);
      ASSERT_NE(renderer, nullptr);
      ASSERT_NE(tagRenderer, nullptr);
      // A limit of a few blocks renders every band early part of the way through.
      auto page = DLPage::DLPageCreate(memory, format, nullptr, nullptr, kPageWidth, kPageHeight, 32,
                                       {.bandLimit = early ? 4000u : DLBuild::kNoLimit});
      ASSERT_NE(page, nullptr);
      drawEverywhere(memory, scene, {renderer.get(), tagRenderer.get(), page.get()});
      ASSERT_EQ(page->DLFinish(), DLResult::Ok);
      for (const auto kind :
           {DLPage::ObjectKind::Character, DLPage::ObjectKind::Trapezoid, DLPage::ObjectKind::Rectangle}) {
        std::uint32_t sent = 0;
        for (const auto paint : {DLPage::PaintKind::Solid, DLPage::PaintKind::Gradient, DLPage::PaintKind::Pattern,
                                 DLPage::PaintKind::Black})
          sent += page->statistic(kind, paint);
        EXPECT_GT(sent, 1000u) << int(kind);
      }
      std::uint32_t renderedEarly = 0;
      for (std::uint32_t i = 0; i < page->bandCount(); ++i) renderedEarly += page->bandRenderedEarly(i) ? 1 : 0;
      EXPECT_EQ(renderedEarly, early ? page->bandCount() : 0u);
      for (std::int32_t top = 0; top < kPageHeight; top += 32) {
        const std::int32_t rows = std::min(32, kPageHeight - top);
        expectRows(fetch(*page, format, PlaneType::Tag, top, rows, tags.band.width), tags.band.planes[0], top, rows,
                   "tag");
        const auto planes = fetchAll(*page, whole.band, top, rows);
        for (std::uint32_t i = 0; i < whole.band.planeCount; ++i) {
          expectRows(planes[i], whole.band.planes[i], top, rows, "colour");
        }
      }
    }
  }
}

// Thousands of glyph masks of distinct sizes (text under many scalings), images and masked
// clips, each drawn once and held by nothing but the page: what the page keeps of them counts
// toward its band limit, so its memory stays within a few page rasters however much is drawn, and
// a page rendered early that way draws what one renderer does.
TEST(PageMemory, SharedMasksRastersAndClipsStayWithinTheBandLimit) {
  constexpr std::int32_t kPageWidth = 600, kPageHeight = 600, kBandHeight = 32;
  struct Kind {
    const char* name;
    bool masks, rasters, clips;
  };
  for (const Kind kind : {Kind{"text", true, false, false}, Kind{"images", false, true, false},
                          Kind{"both", true, true, false}, Kind{"masked clips", false, false, true}}) {
    SCOPED_TRACE(kind.name);
    pmContext memory;
    std::mt19937 random(23);
    const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    PageBuffer whole(format::kK8, kPageWidth, false, kPageHeight);
    auto renderer = DLRenderCreate(memory, whole.band, 0);
    auto page = DLPage::DLPageCreate(memory, format::kK8, nullptr, nullptr, kPageWidth, kPageHeight, kBandHeight, {});
    ASSERT_NE(renderer, nullptr);
    ASSERT_NE(page, nullptr);
    drawEverywhere(memory, {SetColor{{0}}, Erase{}}, {renderer.get(), page.get()});
    const std::size_t before = memory.bytesInUse();
    std::size_t drawn = 0, peak = 0;
    for (int i = 0; i < 6000; ++i) {
      drawEverywhere(memory, {SetColor{{std::uint8_t(pick(1, 255))}}}, {renderer.get(), page.get()});
      const std::int32_t x = pick(-20, kPageWidth), y = pick(-20, kPageHeight);
      if (kind.clips) {
        // A rectangle through a mask of its own, as an opacity mask of only clear and opaque does.
        const std::int32_t cx = std::clamp(x, 0, kPageWidth - 1), cy = std::clamp(y, 0, kPageHeight - 1);
        PushClip push{{cx, cy, cx + pick(8, 160), cy + pick(8, 160)}, {}};
        push.bits.resize(std::size_t((push.box.x1 + 1 - floor32(cx) + 31) / 32) * 4 * (push.box.y1 - cy + 1));
        for (auto& byte : push.bits) byte = std::uint8_t(random());
        drawn += push.bits.size();
        drawEverywhere(memory, {push, Rect{{cx, cy, push.box.x1, push.box.y1}}, PopClip{}},
                       {renderer.get(), page.get()});
      } else if (kind.masks && (!kind.rasters || i % 2 == 0)) {
        const int width = pick(8, 160), height = pick(8, 160);
        const auto mask = randomMask(memory, random, width, height);
        drawn += mask->memoryCost();
        // The same glyph twice in a row, as a word repeats a letter, counts once.
        for (int copy = 0; copy < 2; ++copy)
          drawEverywhere(memory, {Mask{mask, x + 40 * copy, y}}, {renderer.get(), page.get()});
      } else {
        // An image, as the page's last holder.
        auto raster = grayRaster(memory, random, x, y, pick(8, 90), pick(8, 90));
        drawn += raster->memoryCost();
        ASSERT_EQ(renderer->DLDrawRaster(raster), DLResult::Ok);
        ASSERT_EQ(page->DLDrawRaster(std::move(raster)), DLResult::Ok);
      }
      peak = std::max(peak, memory.bytesInUse() - before);
    }
    ASSERT_EQ(page->DLFinish(), DLResult::Ok);
    // A band raster and a tag raster a band once rendered, a recording up to the limit before,
    // and the objects of each band's last record beyond it.
    const std::size_t pageRaster = std::size_t{kPageWidth} * kPageHeight;
    EXPECT_GT(drawn, 10 * pageRaster);
    EXPECT_LT(peak, 4 * pageRaster) << "of " << drawn << " bytes drawn";
    for (std::int32_t top = 0; top < kPageHeight; top += kBandHeight) {
      const std::int32_t rows = std::min(kBandHeight, kPageHeight - top);
      expectRows(fetch(*page, format::kK8, PlaneType::K, top, rows, kPageWidth), whole.band.planes[0], top, rows,
                 "colour");
    }
  }
}

// Every allocation of the page refused in turn: each shortage ends in a clean answer, and the page
// can still be finished, fetched and let go.
TEST(PageMemory, EveryShortageEndsInACleanAnswer) {
  pmContext sceneMemory;
  std::size_t failAt = 0;
  for (;; ++failAt) {
    FailingHeap heap(failAt, FailingHeap::Failure::Once);
    {
      pmContext memory(pmContext::kNoCap, heap);
      // The same scene each time, with cells of its own: the renderers keep what they make of a
      // cell in the page's memory, with the cell.
      const std::vector<Operation> scene = randomScene(sceneMemory, 11, format::kCmyk2, 60, true);
      auto page =
          DLPage::DLPageCreate(memory, format::kCmyk2, nullptr, nullptr, kWidth, kHeight, 32, {.bandLimit = 700});
      if (page == nullptr) continue;
      for (const Operation& operation : scene) {
        const DLResult result = send(sceneMemory, *page, operation);
        ASSERT_TRUE(result == DLResult::Ok || result == DLResult::OutOfMemory) << int(result);
        if (result != DLResult::Ok) break;
      }
      ASSERT_EQ(page->DLFinish(), DLResult::Ok);
      for (std::int32_t top = 0; top < kHeight; top += 32) {
        for (const PlaneType type : {PlaneType::Tag, PlaneType::Cyan, PlaneType::K}) {
          const bool tags = type == PlaneType::Tag;
          const std::int32_t width = tags ? (kWidth + 15) / 16 * 16 : bandWidth(format::kCmyk2);
          const std::uint32_t stride = (2 * std::uint32_t(width) + 31) / 32 * 4;
          std::vector<std::uint8_t> buffer(std::size_t(stride) * 32);
          DLBandDesc band{.y = top, .width = width, .height = std::min(32, kHeight - top)};
          band.format = tags ? format::kTag : format::kCmyk2;
          band.planeCount = 1;
          band.planes[0] = {.stride = stride,
                            .size = std::uint32_t(buffer.size()),
                            .secondSize = std::uint32_t(buffer.size()),
                            .type = type,
                            .data = buffer.data()};
          const DLResult result = page->DLGetBand(band);
          EXPECT_TRUE(result == DLResult::Ok || result == DLResult::OutOfMemory || result == DLResult::AllZero ||
                      result == DLResult::AllOnes)
              << int(result);
        }
      }
    }
    if (!heap.hasFailed()) break;
  }
  // The page made and drew everything on the last run, refusing none.
  EXPECT_GT(failAt, 100u);
}

INSTANTIATE_TEST_SUITE_P(Formats, PageScene,
                         ::testing::Values(Case{format::kK8, 128, 128}, Case{format::kK1, 37, 37},
                                           Case{format::kCmyk2, 16, 40}, Case{format::kRgb8, 24, 24},
                                           Case{format::kRgb8Word, 50, 30}, Case{format::kCmy4, 64, 200}));

}  // namespace
}  // namespace xpsrender
