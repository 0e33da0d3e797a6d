// A transparent page: bands without transparency are drawn through the colour conversion, bands
// with it composited; a translucent object changes only its own pixels, and every band can be
// fetched again in any order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory.h"
#include "color/space_table.h"
#include "page/page.h"
#include "raster/halftone/screen.h"
#include "render/render_factory.h"
#include "support/failing_heap.h"

namespace xpsrender {
namespace {

constexpr std::int32_t kWidth = 80;
constexpr std::int32_t kHeight = 64;
constexpr std::int32_t kBandHeight = 16;

// Same-sized spaces convert by copying.
class CopyingOwner final : public DLXOwner {
 public:
  DLResult convertPixels(const DLColorSpace& from, const DLColorSpace& to, DLColorConverter*, std::uint32_t,
                         const std::uint8_t* source, std::uint8_t* destination, std::size_t count) override {
    ++calls;
    if (from.bytesPerColor() != to.bytesPerColor()) return DLResult::ColorUnsupported;
    std::memcpy(destination, source, count * to.bytesPerColor());
    return DLResult::Ok;
  }
  DLResult convertRamp(const DLColorSpace&, const DLColorSpace&, DLColorConverter*, std::span<const std::int64_t>,
                       std::span<const std::int64_t>, std::size_t, std::uint8_t*) override {
    return DLResult::NotSupported;
  }

  int calls = 0;
};

// The same, saying so: a compositor may then take the pixels as they are.
class SayingCopyingOwner final : public DLXOwner {
 public:
  bool copiesPixels(const DLColorSpace& from, const DLColorSpace& to, const DLColorConverter*) const override {
    return from.bytesPerColor() == to.bytesPerColor();
  }
  DLResult convertPixels(const DLColorSpace& from, const DLColorSpace& to, DLColorConverter* converter,
                         std::uint32_t objectClass, const std::uint8_t* source, std::uint8_t* destination,
                         std::size_t count) override {
    return plain_.convertPixels(from, to, converter, objectClass, source, destination, count);
  }
  DLResult convertRamp(const DLColorSpace&, const DLColorSpace&, DLColorConverter*, std::span<const std::int64_t>,
                       std::span<const std::int64_t>, std::size_t, std::uint8_t*) override {
    return DLResult::NotSupported;
  }
  int calls() const { return plain_.calls; }

 private:
  CopyingOwner plain_;
};

std::shared_ptr<DLColorSpace> rgb(DLSpaceType type) {
  return std::make_shared<DLColorSpace>(DLColorSpace{.spaceId = 5, .format = format::kRgb8, .type = type});
}

std::shared_ptr<DLPage> makePage(pmContext& memory, DLXOwner& owner) {
  return DLPage::DLPageCreate(memory, format::kRgb8Word, rgb(DLSpaceType::Device), rgb(DLSpaceType::Source), kWidth,
                              kHeight, kBandHeight, {.blendSpace = rgb(DLSpaceType::Blend), .owner = &owner});
}

// An opaque scene: a white erase, then rectangles, spans and trapezoids in random colours.
void drawScene(DLPage& page, std::uint32_t seed) {
  std::mt19937 random(seed);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  ASSERT_EQ(page.DLSetColor(std::array<std::uint8_t, 3>{255, 255, 255}), DLResult::Ok);
  ASSERT_EQ(page.DLFillBand(), DLResult::Ok);
  for (int i = 0; i < 60; ++i) {
    const std::array<std::uint8_t, 3> color{std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random())};
    ASSERT_EQ(page.DLSetObjectClass(std::uint32_t(pick(0, 5)), 0), DLResult::Ok);
    ASSERT_EQ(page.DLSetColor(color), DLResult::Ok);
    const std::int32_t x = pick(-5, kWidth), y = pick(-5, kHeight);
    switch (pick(0, 2)) {
      case 0: ASSERT_EQ(page.DLFillRect({x, y, x + pick(0, 30), y + pick(0, 30)}), DLResult::Ok); break;
      case 1: ASSERT_EQ(page.DLFillSpan({y, x, x + pick(0, 40)}), DLResult::Ok); break;
      default:
        ASSERT_EQ(page.DLFillTrapezoid({.y = y, .xl = x, .xr = x + 10, .rows = pick(1, 40), .dxl = 1, .dxr = -1}),
                  DLResult::Ok);
    }
  }
}

struct Fetched {
  std::vector<std::uint8_t> colors;  // one word a pixel
  std::vector<std::uint8_t> tags;    // two bits a pixel
};

// A request for `rows` rows from `top` of one plane of `width` pixels, over `bytes`.
DLBandDesc bandRequest(std::int32_t top, std::int32_t width, std::int32_t rows, RasterFormatCode code, PlaneType type,
                       std::uint32_t stride, std::vector<std::uint8_t>& bytes) {
  DLBandDesc band;
  band.y = top;
  band.width = width;
  band.height = rows;
  band.format = code;
  band.planeCount = 1;
  band.planes[0] = {.width = std::uint32_t(width),
                    .height = std::uint32_t(rows),
                    .stride = stride,
                    .size = std::uint32_t(bytes.size()),
                    .secondSize = std::uint32_t(bytes.size()),
                    .type = type,
                    .data = bytes.data()};
  return band;
}

std::vector<std::uint8_t> fetchBand(DLPage& page, std::int32_t top, bool tags) {
  const std::uint32_t stride = tags ? kWidth / 4 : kWidth * 4;
  std::vector<std::uint8_t> bytes(std::size_t(stride) * kBandHeight, 0xA5);
  DLBandDesc band = bandRequest(top, kWidth, kBandHeight, tags ? format::kTag : format::kRgb8Word,
                                tags ? PlaneType::Tag : PlaneType::InterleavedRgb, stride, bytes);
  // A band of one value may be answered by that value, as the band loop takes it.
  const DLResult answer = page.DLGetBand(band);
  if (answer == DLResult::AllOnes || answer == DLResult::AllZero) {
    std::fill(bytes.begin(), bytes.end(), answer == DLResult::AllOnes ? 0xFF : 0x00);
  } else {
    EXPECT_EQ(answer, DLResult::Ok);
  }
  return bytes;
}

// The whole page, bands in the given order, tags before or after the colours.
Fetched fetchPage(DLPage& page, bool reverse, bool tagsFirst) {
  Fetched page_{std::vector<std::uint8_t>(std::size_t(kWidth) * 4 * kHeight),
                std::vector<std::uint8_t>(std::size_t(kWidth) / 4 * kHeight)};
  for (std::int32_t b = 0; b < kHeight / kBandHeight; ++b) {
    const std::int32_t top = (reverse ? kHeight / kBandHeight - 1 - b : b) * kBandHeight;
    for (const bool tags : {tagsFirst, !tagsFirst}) {
      const auto bytes = fetchBand(page, top, tags);
      auto& whole = tags ? page_.tags : page_.colors;
      std::copy(bytes.begin(), bytes.end(), whole.begin() + std::ptrdiff_t(bytes.size()) * (top / kBandHeight));
    }
  }
  return page_;
}

// A white erase, the steps, which count the groups they leave open, and then those groups ended
// and the alpha made opaque.
void playScript(DLPage& page, const std::function<void(DLPage&, int&)>& steps) {
  EXPECT_EQ(page.DLSetColor(std::array<std::uint8_t, 3>{255, 255, 255}), DLResult::Ok);
  EXPECT_EQ(page.DLFillBand(), DLResult::Ok);
  int groups = 0;
  steps(page, groups);
  for (; groups > 0; --groups) EXPECT_NE(page.DLEndGroup(), nullptr);
  EXPECT_EQ(page.DLSetAlpha(255), DLResult::Ok);
}

TEST(TransparentPage, ATranslucentObjectChangesOnlyItsOwnPixels) {
  pmContext memory;
  CopyingOwner owner;
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    auto opaque = makePage(memory, owner);
    auto mixed = makePage(memory, owner);
    ASSERT_NE(opaque, nullptr);
    ASSERT_NE(mixed, nullptr);
    drawScene(*opaque, seed);
    drawScene(*mixed, seed);
    // Translucent squares in the second and the last band.
    const DLRect squares[] = {{30, 20, 35, 25}, {50, 50, 60, 55}};
    ASSERT_EQ(mixed->DLSetAlpha(128), DLResult::Ok);
    ASSERT_EQ(mixed->DLSetColor(std::array<std::uint8_t, 3>{0, 0, 255}), DLResult::Ok);
    for (const DLRect& square : squares) ASSERT_EQ(mixed->DLFillRect(square), DLResult::Ok);
    ASSERT_EQ(mixed->DLSetAlpha(255), DLResult::Ok);
    ASSERT_EQ(opaque->DLFinish(), DLResult::Ok);
    ASSERT_EQ(mixed->DLFinish(), DLResult::Ok);

    const Fetched before = fetchPage(*opaque, false, false);
    const Fetched after = fetchPage(*mixed, false, false);
    EXPECT_EQ(mixed->renderPath(1), 1u);
    EXPECT_EQ(mixed->renderPath(3), 1u);
    EXPECT_EQ(mixed->renderPath(0), 2u);
    bool changed = false;
    for (std::int32_t y = 0; y < kHeight; ++y) {
      for (std::int32_t x = 0; x < kWidth; ++x) {
        const std::size_t at = (std::size_t(y) * kWidth + x) * 4;
        const bool inside = std::any_of(std::begin(squares), std::end(squares), [&](const DLRect& square) {
          return x >= square.x0 && x <= square.x1 && y >= square.y0 && y <= square.y1;
        });
        // The fourth byte is padding, which the two paths fill differently.
        const bool same = std::equal(&before.colors[at], &before.colors[at] + 3, &after.colors[at]);
        // Two bits a pixel, the leftmost in the top bits of a little-endian word.
        const auto tag = [&](const Fetched& f) {
          return (f.tags[std::size_t(y) * (kWidth / 4) + ((x / 4) ^ 3)] >> ((3 - x % 4) * 2)) & 3;
        };
        if (inside) {
          changed = changed || !same;
          EXPECT_EQ(tag(after), 1) << x << ',' << y;  // translucent
        } else {
          ASSERT_TRUE(same) << x << ',' << y;
          ASSERT_EQ(tag(after), tag(before)) << x << ',' << y;
        }
      }
    }
    EXPECT_TRUE(changed);
    // The scene shows: white and the colours drawn over it.
    std::vector<std::uint32_t> words(before.colors.size() / 4);
    std::memcpy(words.data(), before.colors.data(), before.colors.size());
    std::sort(words.begin(), words.end());
    EXPECT_GT(std::unique(words.begin(), words.end()) - words.begin(), 10);
    // Again, bottom up and tags first, so that the last band's tags come before its composited
    // colours: the same bytes.
    const Fetched again = fetchPage(*mixed, true, true);
    EXPECT_EQ(again.colors, after.colors);
    EXPECT_EQ(again.tags, after.tags);
  }
}

// An alpha that every band already holds is not recorded again; groups, which make the bands forget
// what they were sent, end that. Each scene is drawn twice, once as it is and once with another
// alpha set before every alpha, which makes each one go to the bands again: the same bytes.
TEST(TransparentPage, AnAlphaSetAgainReachesTheBandsThatGroupsMadeForgetIt) {
  pmContext memory;
  CopyingOwner owner;
  constexpr std::uint8_t kAlphas[] = {255, 128, 200};
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    auto settled = makePage(memory, owner);
    auto plain = makePage(memory, owner);
    ASSERT_NE(settled, nullptr);
    ASSERT_NE(plain, nullptr);
    for (const bool forced : {false, true}) {
      DLPage& page = forced ? *plain : *settled;
      drawScene(page, seed);
      std::mt19937 random(seed);
      const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
      const auto setAlpha = [&](std::uint8_t alpha) {
        if (forced) {
          ASSERT_EQ(page.DLSetAlpha(alpha == 255 ? 254 : 255), DLResult::Ok);
        }
        ASSERT_EQ(page.DLSetAlpha(alpha), DLResult::Ok);
      };
      const auto fill = [&] {
        const std::array<std::uint8_t, 3> color{std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random())};
        ASSERT_EQ(page.DLSetColor(color), DLResult::Ok);
        const std::int32_t x = pick(-5, kWidth), y = pick(-5, kHeight);
        ASSERT_EQ(page.DLFillRect({x, y, x + pick(0, 40), y + pick(0, 40)}), DLResult::Ok);
      };
      const DLGroupInfo wholePage{.space = rgb(DLSpaceType::Blend), .box = {0, 0, kWidth - 1, kHeight - 1}};
      // An alpha set in a group over the whole page, and set again after it.
      setAlpha(128);
      fill();
      ASSERT_NE(page.DLBeginGroup(wholePage), nullptr);
      setAlpha(200);
      fill();
      ASSERT_NE(page.DLEndGroup(), nullptr);
      setAlpha(200);
      fill();
      int open = 0;
      for (int i = 0; i < 30; ++i) {
        switch (pick(0, 5)) {
          case 0:
          case 1: setAlpha(kAlphas[pick(0, 2)]); break;
          case 2:
            if (open < 3) {
              // Over the whole page, or some of its bands.
              const std::int32_t top = pick(0, 1) != 0 ? 0 : pick(0, kHeight - 1);
              const std::int32_t bottom = top == 0 && pick(0, 1) != 0 ? kHeight - 1 : pick(top, kHeight - 1);
              ASSERT_NE(page.DLBeginGroup({.space = rgb(DLSpaceType::Blend), .box = {0, top, kWidth - 1, bottom}}),
                        nullptr);
              ++open;
            }
            break;
          case 3:
            if (open > 0) {
              ASSERT_NE(page.DLEndGroup(), nullptr);
              --open;
            }
            break;
          default: fill();
        }
      }
      for (; open > 0; --open) ASSERT_NE(page.DLEndGroup(), nullptr);
      ASSERT_EQ(page.DLFinish(), DLResult::Ok);
    }
    const Fetched a = fetchPage(*settled, false, false), b = fetchPage(*plain, false, false);
    ASSERT_EQ(a.colors, b.colors);
    ASSERT_EQ(a.tags, b.tags);
  }
}

// A solid colour after a solid colour is written only to the bands that have taken anything
// since, the others waiting to send the page's; a second colour, a ramp, an alpha and groups come
// between. Each scene is drawn three times: as it is, with another colour set before every colour,
// and with a ramp set before every colour, which makes each one go to every band again: the same
// bytes.
TEST(TransparentPage, AColourSetAgainReachesTheBandsThatDrewSinceItWasSet) {
  pmContext memory;
  CopyingOwner owner;
  const std::array<std::uint8_t, 3> palette[] = {{0, 0, 0}, {200, 10, 10}, {255, 255, 255}};
  DLColorRamp between{};
  between.count = 3;
  between.base = {1, 2, 3};
  between.dx[1] = 0x01000000;
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::shared_ptr<DLPage> pages[3];
    for (const int forced : {0, 1, 2}) {
      pages[forced] = makePage(memory, owner);
      ASSERT_NE(pages[forced], nullptr);
      DLPage& page = *pages[forced];
      drawScene(page, seed);
      std::mt19937 random(seed);
      const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
      const auto setColor = [&](const std::array<std::uint8_t, 3>& color) {
        if (forced == 1) {
          ASSERT_EQ(page.DLSetColor(std::array<std::uint8_t, 3>{std::uint8_t(color[0] ^ 1), 7, 7}), DLResult::Ok);
        }
        if (forced == 2) {
          ASSERT_EQ(page.DLSetColorRamp(between), DLResult::Ok);
        }
        ASSERT_EQ(page.DLSetColor(color), DLResult::Ok);
      };
      int open = 0;
      for (int i = 0; i < 200; ++i) {
        const std::int32_t x = pick(-5, kWidth), y = pick(-5, kHeight);
        switch (pick(0, 10)) {
          case 0: setColor(palette[pick(0, 2)]); break;
          case 1: ASSERT_EQ(page.DLSetAlpha(pick(0, 1) != 0 ? 255 : 160), DLResult::Ok); break;
          case 2:
            if (pick(0, 3) == 0) {
              ASSERT_EQ(page.DLSetColor2(std::array<std::uint8_t, 3>{9, 99, 199}), DLResult::Ok);
            } else if (open < 2) {
              const std::int32_t top = pick(0, kHeight - 1);
              ASSERT_NE(page.DLBeginGroup(
                            {.space = rgb(DLSpaceType::Blend), .box = {0, top, kWidth - 1, pick(top, kHeight - 1)}}),
                        nullptr);
              ++open;
            } else {
              ASSERT_NE(page.DLEndGroup(), nullptr);
              --open;
            }
            break;
          case 3: ASSERT_EQ(page.DLFillSpan({y, x, x + pick(0, 40)}), DLResult::Ok); break;
          case 4: {
            DLColorRamp ramp{};
            ramp.count = 3;
            ramp.base = {10, 20, 30};
            ramp.dx[0] = ramp.dy[2] = 0x01000000;
            ASSERT_EQ(page.DLSetColorRamp(ramp), DLResult::Ok);
            break;
          }
          default:
            // Mostly small objects in one band, as the strokes of a drawing are.
            ASSERT_EQ(page.DLFillRect({x, y, x + pick(0, 6), y + pick(0, 6)}), DLResult::Ok);
        }
      }
      for (; open > 0; --open) ASSERT_NE(page.DLEndGroup(), nullptr);
      ASSERT_EQ(page.DLFinish(), DLResult::Ok);
    }
    const Fetched a = fetchPage(*pages[0], false, false);
    for (const int forced : {1, 2}) {
      const Fetched b = fetchPage(*pages[forced], false, false);
      ASSERT_EQ(a.colors, b.colors) << "forced " << forced;
      ASSERT_EQ(a.tags, b.tags) << "forced " << forced;
    }
  }
}

// A colour set inside a group reaches only the group's bands: a band outside them draws after the
// group in the colour it was waiting to send, and the colour set again after the group reaches
// every band, both when the colour before the group was set twice and after another.
TEST(TransparentPage, ABandOutsideAGroupDrawsInTheColourItWaitedForWhenTheGroupSetsAnother) {
  pmContext memory;
  CopyingOwner owner;
  const std::array<std::uint8_t, 3> outside{200, 10, 10}, inside{10, 200, 10};
  for (const bool repeated : {false, true}) {
    SCOPED_TRACE(::testing::Message() << (repeated ? "repeated" : "changed"));
    const auto page = makePage(memory, owner);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->DLSetColor(std::array<std::uint8_t, 3>{255, 255, 255}), DLResult::Ok);
    ASSERT_EQ(page->DLFillBand(), DLResult::Ok);
    // The last colour for every band: the same one again, or one after another.
    const std::array<std::uint8_t, 3> before = repeated ? outside : std::array<std::uint8_t, 3>{1, 2, 3};
    ASSERT_EQ(page->DLSetColor(before), DLResult::Ok);
    ASSERT_EQ(page->DLSetColor(outside), DLResult::Ok);
    ASSERT_EQ(page->DLFillRect({0, 0, 9, 3}), DLResult::Ok);
    ASSERT_NE(page->DLBeginGroup(
                  {.space = rgb(DLSpaceType::Blend), .box = {0, kBandHeight, kWidth - 1, 2 * kBandHeight - 1}}),
              nullptr);
    ASSERT_EQ(page->DLSetColor(inside), DLResult::Ok);
    ASSERT_EQ(page->DLFillRect({0, kBandHeight, 9, kBandHeight + 3}), DLResult::Ok);
    ASSERT_NE(page->DLEndGroup(), nullptr);
    ASSERT_EQ(page->DLFillRect({0, 2 * kBandHeight, 9, 2 * kBandHeight + 3}), DLResult::Ok);
    ASSERT_EQ(page->DLSetColor(outside), DLResult::Ok);
    ASSERT_EQ(page->DLFillRect({0, 3 * kBandHeight, 9, 3 * kBandHeight + 3}), DLResult::Ok);
    ASSERT_EQ(page->DLFinish(), DLResult::Ok);
    const Fetched fetched = fetchPage(*page, false, false);
    const auto pixel = [&](std::int32_t band) {
      const std::size_t at = std::size_t(band) * kBandHeight * kWidth * 4;
      return std::vector<std::uint8_t>(fetched.colors.begin() + std::ptrdiff_t(at),
                                       fetched.colors.begin() + std::ptrdiff_t(at) + 4);
    };
    EXPECT_NE(pixel(1), pixel(0));
    EXPECT_EQ(pixel(2), pixel(0));
    EXPECT_EQ(pixel(3), pixel(0));
  }
}

TEST(TransparentPage, AMagnifiedCutOutKeepsItsShape) {
  pmContext memory;
  CopyingOwner owner;
  auto page = makePage(memory, owner);
  ASSERT_EQ(page->DLSetColor(std::array<std::uint8_t, 3>{255, 255, 255}), DLResult::Ok);
  ASSERT_EQ(page->DLFillBand(), DLResult::Ok);
  ASSERT_EQ(page->changeMode(3), DLResult::Ok);
  ASSERT_EQ(page->changeRop(0xCC), DLResult::Ok);
  // Black samples, 4 × 2, drawn twice their size at (10, 3); the left half is cut away.
  auto raster = std::make_shared<IMGRaster>();
  raster->band = {.x = 10, .y = 3, .width = 8, .height = 4, .format = format::kRgb8, .planeCount = 2};
  raster->band.planes[0] = {
      .width = 4, .height = 2, .stride = 12, .size = 24, .secondSize = 24, .type = PlaneType::InterleavedRgb};
  raster->band.planes[1] = {.width = 4, .height = 2, .stride = 4, .size = 8, .secondSize = 8, .type = PlaneType::Alpha};
  ASSERT_TRUE(raster->store.allocate(memory, raster->band, 0, 24, true));
  ASSERT_TRUE(raster->store.allocate(memory, raster->band, 1, 8, true));
  for (std::uint32_t y = 0; y < 2; ++y) raster->band.planes[1].row(y)[2] = raster->band.planes[1].row(y)[3] = 255;
  ASSERT_EQ(page->DLDrawRaster(raster), DLResult::Ok);
  ASSERT_EQ(page->DLFinish(), DLResult::Ok);
  EXPECT_EQ(page->renderPath(0), 2u);
  const auto bytes = fetchBand(*page, 0, false);
  for (std::int32_t y = 0; y < kBandHeight; ++y) {
    for (std::int32_t x = 0; x < kWidth; ++x) {
      const bool black = y >= 3 && y <= 6 && x >= 14 && x <= 17;
      EXPECT_EQ(bytes[(std::size_t(y) * kWidth + x) * 4], black ? 0 : 255) << x << ',' << y;
    }
  }
}

// An alpha plane that is clear everywhere drops the raster, one that is opaque everywhere is
// dropped from it, and one of partial values has the band composited.
TEST(TransparentPage, AlphaPlanesAreDroppedWhereTheyChangeNothing) {
  pmContext memory;
  CopyingOwner owner;
  for (const std::uint8_t alpha : {0, 255, 128}) {
    SCOPED_TRACE(int(alpha));
    auto page = makePage(memory, owner);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->DLSetColor(std::array<std::uint8_t, 3>{255, 255, 255}), DLResult::Ok);
    ASSERT_EQ(page->DLFillBand(), DLResult::Ok);
    ASSERT_EQ(page->changeMode(3), DLResult::Ok);
    ASSERT_EQ(page->changeRop(0xCC), DLResult::Ok);
    // Samples of 40, 4 × 2 at their own size at (10, 3).
    auto raster = std::make_shared<IMGRaster>();
    raster->band = {.x = 10, .y = 3, .width = 4, .height = 2, .format = format::kRgb8, .planeCount = 2};
    raster->band.planes[0] = {
        .width = 4, .height = 2, .stride = 12, .size = 24, .secondSize = 24, .type = PlaneType::InterleavedRgb};
    raster->band.planes[1] = {
        .width = 4, .height = 2, .stride = 4, .size = 8, .secondSize = 8, .type = PlaneType::Alpha};
    ASSERT_TRUE(raster->store.allocate(memory, raster->band, 0, 24, true));
    ASSERT_TRUE(raster->store.allocate(memory, raster->band, 1, 8, true));
    std::fill_n(raster->band.planes[0].data, 24, std::uint8_t{40});
    std::fill_n(raster->band.planes[1].data, 8, alpha);
    ASSERT_EQ(page->DLDrawRaster(raster), DLResult::Ok);
    EXPECT_EQ(raster->band.planeCount, alpha == 255 ? 1u : 2u);
    ASSERT_EQ(page->DLFinish(), DLResult::Ok);
    EXPECT_EQ(page->renderPath(0), alpha == 128 ? 1u : 2u);
    const auto bytes = fetchBand(*page, 0, false);
    const int inside = bytes[(std::size_t(3) * kWidth + 11) * 4];
    EXPECT_EQ(inside, alpha == 0 ? 255 : alpha == 255 ? 40 : (40 * 128 + 255 * 127 + 127) / 255);
    EXPECT_EQ(bytes[(std::size_t(3) * kWidth + 14) * 4], 255);
  }
}

// A raster of w × h RGB samples and an alpha plane at (x, y), its planes zeroed in `memory`, or
// without buffers when there is none.
std::shared_ptr<IMGRaster> rgbAlphaRaster(pmContext* memory, std::int32_t x, std::int32_t y, std::uint32_t w,
                                          std::uint32_t h) {
  auto raster = std::make_shared<IMGRaster>();
  raster->band = {.x = x, .y = y, .width = std::int32_t(w), .height = std::int32_t(h), .format = format::kRgb8};
  raster->band.planeCount = 2;
  const std::uint32_t stride = (w + 3) / 4 * 4;
  raster->band.planes[0] = {.width = w,
                            .height = h,
                            .stride = 3 * w,
                            .size = 3 * w * h,
                            .secondSize = 3 * w * h,
                            .type = PlaneType::InterleavedRgb};
  raster->band.planes[1] = {.width = w,
                            .height = h,
                            .stride = stride,
                            .size = stride * h,
                            .secondSize = stride * h,
                            .type = PlaneType::Alpha};
  if (memory != nullptr) {
    EXPECT_TRUE(raster->store.allocate(*memory, raster->band, 0, 3 * w * h, true));
    EXPECT_TRUE(raster->store.allocate(*memory, raster->band, 1, stride * h, true));
  }
  return raster;
}

// Clear rasters drawn in composited bands share their zeros; a larger one that needs a new block
// leaves the earlier ones theirs, and the page prints as it does from rasters of their own zeros.
TEST(TransparentPage, ClearRastersKeepTheZerosTheyShareWhenLargerOnesFollow) {
  pmContext memory;
  CopyingOwner owner;
  const auto draw = [&](bool told) {
    auto page = makePage(memory, owner);
    EXPECT_NE(page, nullptr);
    if (page == nullptr) return Fetched{};
    drawScene(*page, 7);
    // A translucent rectangle over every band has them all composited.
    EXPECT_EQ(page->DLSetAlpha(150), DLResult::Ok);
    EXPECT_EQ(page->DLFillRect({0, 0, kWidth - 1, kHeight - 1}), DLResult::Ok);
    EXPECT_EQ(page->DLSetAlpha(255), DLResult::Ok);
    EXPECT_EQ(page->changeRop(0xCC), DLResult::Ok);
    // Small, then larger than any block made so far (300 × 100 pixels of three bytes), then small.
    std::vector<const std::uint8_t*> zeros;
    for (const auto& [w, h] : {std::pair{6u, 5u}, std::pair{300u, 100u}, std::pair{9u, 3u}}) {
      auto raster = rgbAlphaRaster(told ? nullptr : &memory, 3, 2, w, h);
      if (told) raster->flags = IMGRaster::kClear;
      EXPECT_EQ(page->DLDrawRaster(raster), DLResult::Ok);
      if (told) {
        EXPECT_EQ(raster->band.planes[0].data, raster->band.planes[1].data);
        zeros.push_back(raster->band.planes[1].data);
      }
    }
    // The last shares the zeros of the larger one before it.
    if (told && zeros.size() == 3) {
      EXPECT_EQ(zeros[2], zeros[1]);
    }
    EXPECT_EQ(page->DLFinish(), DLResult::Ok);
    // Memory given back since is filled, so that zeros read after their block went show.
    std::vector<std::vector<std::uint8_t>> litter;
    litter.reserve(8);
    for (int i = 0; i < 8; ++i) litter.emplace_back(std::size_t{80} << 10, std::uint8_t{0x5A});
    return fetchPage(*page, true, false);
  };
  const Fetched own = draw(false);
  const Fetched told = draw(true);
  ASSERT_FALSE(own.colors.empty());
  EXPECT_EQ(told.colors, own.colors);
  EXPECT_EQ(told.tags, own.tags);
}

// The scene under the tiles of the tests below: an opaque scene, raster copies from then on,
// inside none to two groups, knockout or not, isolated or not, and sometimes a translucent strip
// first, which has its bands composited. Answers the groups left open.
template <typename Pick>
int openTileScene(DLPage& page, std::uint32_t seed, Pick& pick) {
  drawScene(page, seed);
  EXPECT_EQ(page.changeMode(3), DLResult::Ok);
  EXPECT_EQ(page.changeRop(0xCC), DLResult::Ok);
  const int groups = pick(0, 2);
  for (int g = 0; g < groups; ++g) {
    const std::int32_t top = pick(0, kHeight / 2);
    EXPECT_NE(page.DLBeginGroup({.space = rgb(DLSpaceType::Blend),
                                 .knockout = std::uint32_t(pick(0, 1)),
                                 .isolated = std::uint32_t(pick(0, 1)),
                                 .box = {0, top, kWidth - 1, top + pick(8, kHeight)}}),
              nullptr);
  }
  if (pick(0, 1) == 1) {
    EXPECT_EQ(page.DLSetAlpha(150), DLResult::Ok);
    const std::int32_t y = pick(0, kHeight - 8);
    EXPECT_EQ(page.DLFillRect({pick(0, 60), y, pick(60, kWidth), y + 6}), DLResult::Ok);
    EXPECT_EQ(page.DLSetAlpha(255), DLResult::Ok);
  }
  return groups;
}

// Image tiles of every kind of alpha (clear, opaque, 0 and 255 mixed, opaque with holes, one
// opaque pixel, partial values, one partial pixel), cut by bands, over bands kept opaque or made
// composited, inside knockout and plain groups, isolated or not: the page told that a plane holds
// only 0 and 255, and a compositor told that conversion copies, give the bytes of the page that
// searches every plane and converts every row. A clear raster told so comes without its buffers,
// as the image layer sends it, and prints as its zeros do.
TEST(TransparentPage, TilesOfEveryAlphaKindPrintAlikeWhenTheirKindIsKnown) {
  enum Kind { kClear, kOpaque, kMixed, kHoles, kOnePixel, kPartial, kOnePartial, kKinds };
  pmContext memory;
  int searchedCalls = 0, toldCalls = 0;
  int clearDropped = 0, clearDrawn = 0;  // clear rasters that the page dropped, and that it drew
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    const auto draw = [&](DLXOwner& owner, bool told) {
      std::mt19937 random(seed);
      const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
      // Rasters come in a source space of their own, which the compositor converts from.
      auto page =
          DLPage::DLPageCreate(memory, format::kRgb8Word, rgb(DLSpaceType::Device),
                               std::make_shared<DLColorSpace>(DLColorSpace{.spaceId = 6, .format = format::kRgb8}),
                               kWidth, kHeight, kBandHeight, {.blendSpace = rgb(DLSpaceType::Blend), .owner = &owner});
      EXPECT_NE(page, nullptr);
      if (page == nullptr) return Fetched{};
      const int groups = openTileScene(*page, seed, pick);
      for (int t = 0; t < 6; ++t) {
        const auto kind = static_cast<Kind>(pick(0, kKinds - 1));
        const std::uint32_t w = std::uint32_t(pick(1, 40)), h = std::uint32_t(pick(1, 30));
        const std::int32_t left = pick(-10, kWidth - 5);
        const std::int32_t top = pick(-10, kHeight - 5);
        auto raster = rgbAlphaRaster(&memory, left, top, w, h);
        // A clear tile holds zeros in every plane, as the image layer gives it.
        for (std::uint32_t i = 0; i < w * 3 * h; ++i) {
          const auto value = std::uint8_t(random());
          raster->band.planes[0].data[i] = kind == kClear ? 0 : value;
        }
        const std::uint32_t one = std::uint32_t(pick(0, int(w * h) - 1));
        for (std::uint32_t y = 0; y < h; ++y) {
          std::uint8_t* row = raster->band.planes[1].row(y);
          for (std::uint32_t x = 0; x < w; ++x) {
            const bool here = y * w + x == one;
            const std::uint8_t values[kKinds] = {0,
                                                 255,
                                                 std::uint8_t(pick(0, 1) * 255),
                                                 std::uint8_t(pick(0, 5) == 0 ? 0 : 255),
                                                 std::uint8_t(here ? 255 : 0),
                                                 std::uint8_t(pick(0, 255)),
                                                 std::uint8_t(here ? pick(1, 254) : 255)};
            row[x] = values[kind];
          }
        }
        if (told && kind < kPartial) raster->flags |= IMGRaster::kBilevelAlpha;
        // Told clear, it comes without its buffers, which the page makes only where it draws it.
        if (told && kind == kClear) {
          for (std::uint32_t p = 0; p < 2; ++p) {
            (void)raster->store.release(p);
            raster->band.planes[p].data = nullptr;
          }
          raster->flags |= IMGRaster::kClear;
        }
        EXPECT_EQ(page->DLDrawRaster(raster), DLResult::Ok);
        if (told && kind == kClear) ++(raster->band.planes[1].data == nullptr ? clearDropped : clearDrawn);
      }
      for (int g = 0; g < groups; ++g) EXPECT_NE(page->DLEndGroup(), nullptr);
      EXPECT_EQ(page->DLFinish(), DLResult::Ok);
      return fetchPage(*page, false, false);
    };
    CopyingOwner plain;
    SayingCopyingOwner saying;
    const Fetched searched = draw(plain, false);
    const Fetched told = draw(saying, true);
    ASSERT_FALSE(searched.colors.empty());
    ASSERT_EQ(told.colors, searched.colors);
    ASSERT_EQ(told.tags, searched.tags);
    searchedCalls += plain.calls;
    toldCalls += saying.calls();
  }
  // Composited rasters take the pixels as they are once the owner says that it copies them.
  EXPECT_LT(toldCalls, searchedCalls);
  // Clear rasters went both ways: dropped without buffers, and drawn in composited bands.
  EXPECT_GT(clearDropped, 0);
  EXPECT_GT(clearDrawn, 0);
}

// A tile whose top and bottom rows are clear, drawn whole or as the image layer sends it once it
// has cut those rows off: the rows between in a raster of their own, then a clear raster without
// buffers for the rows above and one for those below. Over bands kept opaque or made composited,
// inside knockout and plain groups, isolated or not, with alpha of every kind between the clear
// rows (told bi-level where it is), the page prints the same colours and tags either way.
TEST(TransparentPage, TilesCutToTheRowsBetweenTheirClearRowsPrintAsTheWholeTile) {
  enum Kind { kOpaque, kMixed, kOnePixel, kPartial, kOnePartial, kKinds };
  pmContext memory;
  CopyingOwner owner;
  int piecesDropped = 0, piecesDrawn = 0;  // clear pieces that the page dropped, and that it drew
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    const auto draw = [&](bool cut) {
      std::mt19937 random(seed);
      const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
      auto page = makePage(memory, owner);
      EXPECT_NE(page, nullptr);
      if (page == nullptr) return Fetched{};
      const int groups = openTileScene(*page, seed, pick);
      for (int t = 0; t < 6; ++t) {
        const auto kind = static_cast<Kind>(pick(0, kKinds - 1));
        // Within one band, as tiles are; some clear rows above, below or both, at least one row between.
        const std::int32_t band = pick(0, kHeight / kBandHeight - 1) * kBandHeight;
        const std::int32_t top = band + pick(0, kBandHeight - 2);
        const auto h = std::uint32_t(pick(2, band + kBandHeight - top));
        const auto above = std::uint32_t(pick(0, int(h) - 1));
        const auto below = std::uint32_t(pick(above == 0 ? 1 : 0, int(h - above) - 1));
        const std::uint32_t kept = h - above - below;
        const std::uint32_t w = std::uint32_t(pick(1, 40));
        const std::int32_t left = pick(-10, kWidth - 5);
        auto whole = rgbAlphaRaster(&memory, left, top, w, h);
        for (std::uint32_t i = 0; i < w * 3 * h; ++i) whole->band.planes[0].data[i] = std::uint8_t(random());
        const std::uint32_t one = std::uint32_t(pick(0, int(w * kept) - 1));
        for (std::uint32_t y = 0; y < h; ++y) {
          std::uint8_t* row = whole->band.planes[1].row(y);
          for (std::uint32_t x = 0; x < w; ++x) {
            const bool between = y >= above && y < above + kept;
            const bool here = between && (y - above) * w + x == one;
            const std::uint8_t values[kKinds] = {255, std::uint8_t(pick(0, 1) * 255), std::uint8_t(here ? 255 : 0),
                                                 std::uint8_t(pick(0, 255)), std::uint8_t(here ? pick(1, 254) : 255)};
            row[x] = between ? values[kind] : 0;
          }
        }
        const std::uint8_t told = kind <= kOnePixel ? IMGRaster::kBilevelAlpha : 0;
        whole->flags = told;
        if (!cut) {
          EXPECT_EQ(page->DLDrawRaster(whole), DLResult::Ok);
          continue;
        }
        auto middle = rgbAlphaRaster(&memory, left, top + std::int32_t(above), w, kept);
        for (std::uint32_t p = 0; p < 2; ++p)
          std::memcpy(middle->band.planes[p].data, whole->band.planes[p].row(above), middle->band.planes[p].size);
        middle->flags = told;
        EXPECT_EQ(page->DLDrawRaster(middle), DLResult::Ok);
        for (const auto& [y, rows] : {std::pair{top, above}, std::pair{top + std::int32_t(above + kept), below}}) {
          if (rows == 0) continue;
          auto piece = rgbAlphaRaster(nullptr, left, y, w, rows);
          piece->flags = told | IMGRaster::kClear;
          EXPECT_EQ(page->DLDrawRaster(piece), DLResult::Ok);
          ++(piece->band.planes[1].data == nullptr ? piecesDropped : piecesDrawn);
        }
      }
      for (int g = 0; g < groups; ++g) EXPECT_NE(page->DLEndGroup(), nullptr);
      EXPECT_EQ(page->DLFinish(), DLResult::Ok);
      return fetchPage(*page, false, false);
    };
    const Fetched whole = draw(false);
    const Fetched cut = draw(true);
    ASSERT_FALSE(whole.colors.empty());
    ASSERT_EQ(cut.colors, whole.colors);
    ASSERT_EQ(cut.tags, whole.tags);
  }
  // The pieces went both ways: dropped in bands drawn plainly, and drawn in composited ones.
  EXPECT_GT(piecesDropped, 0);
  EXPECT_GT(piecesDrawn, 0);
}

// The checksum of a transparent page runs the group pass: every band composited or converted
// once, each summed as fetching delivers it. A shortage anywhere in the pass is retried, so a
// single one leaves the sum as it was.
TEST(TransparentPage, TheGroupPassSumsEveryBandAndRetriesThoseShortOfMemory) {
  FailingHeap heap;
  pmContext memory(pmContext::kNoCap, heap);
  CopyingOwner owner;
  auto page = makePage(memory, owner);
  ASSERT_NE(page, nullptr);
  drawScene(*page, 7);
  ASSERT_EQ(page->DLSetAlpha(100), DLResult::Ok);
  ASSERT_EQ(page->DLFillRect({5, 40, 60, 50}), DLResult::Ok);
  ASSERT_EQ(page->DLSetAlpha(255), DLResult::Ok);
  EXPECT_EQ(page->DLPageRenderGroupBands([](std::uint32_t, const DLBandDesc&) { return DLResult::Ok; }),
            DLResult::Impossible);  // not finished yet
  ASSERT_EQ(page->DLFinish(), DLResult::Ok);
  ASSERT_EQ(page->renderPath(2), 1u);

  std::uint32_t expected = 0;
  for (std::int32_t top = 0; top < kHeight; top += kBandHeight) {
    std::vector<std::uint8_t> bytes = fetchBand(*page, top, false);
    DLBandDesc band{.y = top, .width = kWidth, .height = kBandHeight, .format = format::kRgb8Word, .planeCount = 1};
    band.planes[0] = {.width = kWidth,
                      .height = kBandHeight,
                      .stride = kWidth * 4,
                      .size = std::uint32_t(bytes.size()),
                      .secondSize = std::uint32_t(bytes.size()),
                      .type = PlaneType::InterleavedRgb,
                      .data = bytes.data()};
    expected += DLRenderCreate(memory, band, 1)->DLBandChecksum();
  }
  ASSERT_EQ(page->DLBandChecksum(), expected);
  std::vector<std::uint32_t> visits;
  ASSERT_EQ(page->DLPageRenderGroupBands([&](std::uint32_t index, const DLBandDesc&) {
    visits.push_back(index);
    return DLResult::Ok;
  }),
            DLResult::Ok);
  EXPECT_EQ(visits, (std::vector<std::uint32_t>{0, 1, 2, 3}));

  int shortages = 0;
  for (std::size_t k = 0;; ++k) {
    const std::size_t start = heap.allocations();
    heap.failAt(start + k, FailingHeap::Failure::Once);
    EXPECT_EQ(page->DLBandChecksum(), expected) << "allocation " << k;
    if (heap.allocations() <= start + k) break;
    ++shortages;
  }
  EXPECT_GT(shortages, 4);
  // Short of memory for good, the pass gives up.
  heap.failAt(heap.allocations(), FailingHeap::Failure::FromThenOn);
  EXPECT_EQ(page->DLBandChecksum(), 0xFFFFFFFFu);
  heap.failAt(std::numeric_limits<std::size_t>::max(), FailingHeap::Failure::Once);
}

// Into the device space, the last sample tells which kind's converter was used: 40 a kind, 255
// for none.
class MarkingOwner final : public DLXOwner {
 public:
  DLResult convertPixels(const DLColorSpace& from, const DLColorSpace& to, DLColorConverter* converter, std::uint32_t,
                         const std::uint8_t* source, std::uint8_t* destination, std::size_t count) override {
    if (from.bytesPerColor() != 3 || to.bytesPerColor() != 3) return DLResult::ColorUnsupported;
    std::memcpy(destination, source, count * 3);
    if (to.type != DLSpaceType::Device) return DLResult::Ok;
    for (std::size_t i = 0; i < count; ++i)
      destination[i * 3 + 2] = converter != nullptr ? static_cast<std::uint8_t>(converter->objectKind * 40) : 255;
    return DLResult::Ok;
  }
  DLResult convertRamp(const DLColorSpace&, const DLColorSpace&, DLColorConverter*, std::span<const std::int64_t>,
                       std::span<const std::int64_t>, std::size_t, std::uint8_t*) override {
    return DLResult::NotSupported;
  }
};

// A composited band converts each pixel with the converter of its tag: text, graphics and images
// with their own, translucent pixels with that of images and untouched paper with that of
// graphics. Bands without transparency convert with the converter in force. The page answers
// the last converter it was given.
TEST(TransparentPage, CompositedBandsConvertEachPixelByItsTag) {
  pmContext memory;
  MarkingOwner owner;
  auto page = makePage(memory, owner);
  ASSERT_NE(page, nullptr);
  std::array<std::shared_ptr<DLColorConverter>, 4> converters;
  for (std::uint32_t kind = 1; kind <= 3; ++kind) {
    converters[kind] = std::make_shared<RMSpaceTable>();
    converters[kind]->objectKind = kind;
  }
  ASSERT_EQ(page->DLSetColor(std::array<std::uint8_t, 3>{255, 255, 255}), DLResult::Ok);
  ASSERT_EQ(page->DLFillBand(), DLResult::Ok);
  const auto draw = [&](std::uint32_t kind, std::int32_t x, std::int32_t y) {
    ASSERT_EQ(page->DLSetColorConverter(converters[kind]), DLResult::Ok);
    ASSERT_EQ(page->DLSetObjectClass(kind, 0), DLResult::Ok);
    ASSERT_EQ(page->DLSetColor(std::array<std::uint8_t, 3>{10, 20, 30}), DLResult::Ok);
    ASSERT_EQ(page->DLFillRect({x, y, x + 9, y + 9}), DLResult::Ok);
  };
  // The first band composited, the second not.
  for (const std::int32_t top : {0, 20}) {
    draw(1, 0, top);
    draw(2, 20, top);
    draw(3, 40, top);
  }
  std::shared_ptr<DLColorConverter> last;
  ASSERT_EQ(page->DLQuery(DLQueryKey::LastConverter, &last), DLResult::Ok);
  EXPECT_EQ(last, converters[3]);
  ASSERT_EQ(page->DLSetColorConverter(converters[2]), DLResult::Ok);
  ASSERT_EQ(page->DLSetObjectClass(2, 0), DLResult::Ok);
  ASSERT_EQ(page->DLSetAlpha(128), DLResult::Ok);
  ASSERT_EQ(page->DLFillRect({60, 0, 69, 9}), DLResult::Ok);
  ASSERT_EQ(page->DLSetAlpha(255), DLResult::Ok);
  ASSERT_EQ(page->DLFinish(), DLResult::Ok);

  const Fetched fetched = fetchPage(*page, false, false);
  EXPECT_EQ(page->renderPath(0), 1u);
  EXPECT_EQ(page->renderPath(1), 2u);
  const auto marker = [&](std::int32_t x, std::int32_t y) {
    return int(fetched.colors[(std::size_t(y) * kWidth + std::size_t(x)) * 4]);  // the word's byte 0 holds c2
  };
  for (const std::int32_t top : {0, 20}) {
    SCOPED_TRACE(top);
    EXPECT_EQ(marker(5, top + 5), 40);
    EXPECT_EQ(marker(25, top + 5), 80);
    EXPECT_EQ(marker(45, top + 5), 120);
  }
  EXPECT_EQ(marker(65, 5), 120);  // translucent
  EXPECT_EQ(marker(75, 5), 80);   // paper
}

// Each element sets its kind's converter and class and puts the page's class back, so a band is
// asked again and again for what its devices hold: left unrecorded, those settings draw the colours
// and tags that recording each of them again draws, also where a converter's kind is not the class
// in force (a renderer of tags takes the one sent last), without a converter, in groups and where
// bands composite; and the recordings are smaller. Scripts aimed at those edges come first, then
// seeded scenes: c<n> sets converter n (4 is of kind 1, 5 is none), k<n> class n, d draws a column
// of every band, a and o make the alpha translucent and opaque, g and e begin and end a group, p and
// q push a clip of the middle bands and pop it, f fills every band. A converter reaches a band when
// the band is next looked at, by an object, a clip or a fill, as if every band had been marked. A
// long run of elements takes the plain way's recordings past the size at which a fill on an opaque
// page renews them, and not the held way's: a fill that composites must still find what they hold.
TEST(TransparentPage, AConverterOrClassSetAgainDrawsWhatRecordingItAgainDraws) {
  pmContext memory;
  MarkingOwner owner;
  std::array<std::shared_ptr<DLColorConverter>, 6> converters;
  for (std::uint32_t i = 0; i + 1 < converters.size(); ++i) {
    converters[i] = std::make_shared<RMSpaceTable>();
    converters[i]->objectKind = i < 4 ? i : 1;
  }
  std::string converterRun;
  for (int i = 0; i < 45; ++i) converterRun += "c2d";
  const std::string kScripts[] = {
      "c2k2dk0c2k2dk0c3k3dk0c2k2d",  // elements of the page, kinds coming back
      "c2k2dk0c4k2d",                // a converter of another kind between a class and the same class
      "c2k2dk3dc2k2d",               // a class of another kind between a converter and the same one
      "c4k2dk0c4k2dk0c4k1d",         // a converter whose kind is not the class, sent again
      "c2k2dc5k0c2k2d",              // no converter between the same two
      "c2k2dgk0c2k2dek0c2k2d",       // a group between, and its end
      "c2k2dak0c2k2dok0c2k2d",       // translucent drawings between
      "c1k1dk0c1k1dgc1k1dk0c1k1de",  // the same again inside a group
      "c2k2dk0c3pk3dqk0c2k2d",       // a converter set before a clip, which the clip's bands take
      "c2k2dc3k3pc2qdc3k3d",         // converters changed while a clip is pushed, none drawn
      "c2k2dc3fk3dc2fk2d",           // fills between converters
      "c2k2dgc3pk3qedc2k2d",         // a clip inside a group
      converterRun + "af",           // a translucent fill after such a run
  };
  const auto print = [&](bool hold, const std::function<void(DLPage&, int&)>& steps) {
    auto page = DLPage::DLPageCreate(memory, format::kRgb8Word, rgb(DLSpaceType::Device), rgb(DLSpaceType::Source),
                                     kWidth, kHeight, kBandHeight,
                                     {.blendSpace = rgb(DLSpaceType::Blend), .owner = &owner, .holdBandState = hold});
    EXPECT_NE(page, nullptr);
    if (page == nullptr) return std::pair{Fetched{}, std::uint64_t{0}};
    playScript(*page, steps);
    const std::uint64_t bytes = page->DLQueryMemory(DLMemoryKey::MemoryUsed);
    EXPECT_EQ(page->DLFinish(), DLResult::Ok);
    return std::pair{fetchPage(*page, false, false), bytes};
  };
  const auto compare = [&](const std::function<void(DLPage&, int&)>& steps) {
    const auto [held, heldBytes] = print(true, steps);
    const auto [plain, plainBytes] = print(false, steps);
    EXPECT_EQ(held.colors, plain.colors);
    EXPECT_EQ(held.tags, plain.tags);
    EXPECT_LE(heldBytes, plainBytes);
    return plainBytes - heldBytes;
  };
  const auto group = [&](DLPage& page, int& groups, std::int32_t top, std::int32_t bottom) {
    ASSERT_NE(page.DLBeginGroup({.space = rgb(DLSpaceType::Blend), .box = {0, top, kWidth - 1, bottom}}), nullptr);
    ++groups;
  };
  std::uint64_t saved = 0;
  for (const std::string_view script : kScripts) {
    SCOPED_TRACE(script);
    saved += compare([&](DLPage& page, int& groups) {
      std::int32_t x = 0;
      for (std::size_t i = 0; i < script.size(); ++i) {
        const char step = script[i];
        const auto n = [&] { return std::uint32_t(script[++i] - '0'); };
        if (step == 'c') {
          ASSERT_EQ(page.DLSetColorConverter(converters[n()]), DLResult::Ok);
        } else if (step == 'k') {
          ASSERT_EQ(page.DLSetObjectClass(n(), 0), DLResult::Ok);
        } else if (step == 'a' || step == 'o') {
          ASSERT_EQ(page.DLSetAlpha(step == 'a' ? 128 : 255), DLResult::Ok);
        } else if (step == 'g') {
          group(page, groups, 0, kHeight - 1);
        } else if (step == 'e') {
          ASSERT_NE(page.DLEndGroup(), nullptr);
          --groups;
        } else if (step == 'p') {
          ASSERT_EQ(page.DLPushClip(DLClip::makeRect(memory, 0, kBandHeight + 3, kWidth, kBandHeight)), DLResult::Ok);
        } else if (step == 'q') {
          ASSERT_EQ(page.DLPopClip(), DLResult::Ok);
        } else if (step == 'f') {
          ASSERT_EQ(page.DLFillBand(), DLResult::Ok);
        } else {
          ASSERT_EQ(page.DLSetColor(std::array<std::uint8_t, 3>{std::uint8_t(x), 100, 0}), DLResult::Ok);
          ASSERT_EQ(page.DLFillRect({x, 0, x + 3, kHeight - 1}), DLResult::Ok);
          x += 4;
        }
      }
    });
  }
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    saved += compare([&](DLPage& page, int& groups) {
      std::mt19937 random(seed);
      const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
      const auto draw = [&] {
        const std::array<std::uint8_t, 3> color{std::uint8_t(random()), std::uint8_t(random()), 0};
        ASSERT_EQ(page.DLSetColor(color), DLResult::Ok);
        const std::int32_t x = pick(-5, kWidth), y = pick(-5, kHeight);
        ASSERT_EQ(page.DLFillRect({x, y, x + pick(0, 30), y + pick(0, 40)}), DLResult::Ok);
      };
      for (int step = 0; step < 150; ++step) {
        switch (pick(0, 11)) {
          case 0:
          case 1:
          case 2:
          case 3: {  // an element of the page
            const int kind = pick(1, 4);
            ASSERT_EQ(page.DLSetColorConverter(converters[std::size_t(kind)]), DLResult::Ok);
            ASSERT_EQ(page.DLSetObjectClass(std::uint32_t(kind < 4 ? kind : pick(0, 5)), 0), DLResult::Ok);
            draw();
            ASSERT_EQ(page.DLSetObjectClass(0, 0), DLResult::Ok);
            break;
          }
          case 4: ASSERT_EQ(page.DLSetColorConverter(converters[std::size_t(pick(0, 5))]), DLResult::Ok); break;
          case 5:
            ASSERT_EQ(page.DLSetObjectClass(std::uint32_t(pick(0, 7)), std::uint8_t(pick(0, 1))), DLResult::Ok);
            break;
          case 6: ASSERT_EQ(page.DLSetAlpha(pick(0, 2) == 0 ? 128 : 255), DLResult::Ok); break;
          case 7:
            if (groups < 3) {
              const std::int32_t top = pick(0, kHeight - 1);
              group(page, groups, top, std::min(kHeight - 1, top + pick(0, 40)));
              break;
            }
            [[fallthrough]];
          case 8:
            if (groups > 0) {
              ASSERT_NE(page.DLEndGroup(), nullptr);
              --groups;
            }
            break;
          case 9: {  // an element under a clip of a few rows, its converter set before the clip
            const int kind = pick(1, 4);
            const std::int32_t left = pick(0, 20), top = pick(0, kHeight - 8), rows = pick(1, 30);
            ASSERT_EQ(page.DLSetColorConverter(converters[std::size_t(kind)]), DLResult::Ok);
            ASSERT_EQ(page.DLPushClip(DLClip::makeRect(memory, left, top, kWidth, rows)), DLResult::Ok);
            ASSERT_EQ(page.DLSetObjectClass(std::uint32_t(kind < 4 ? kind : 2), 0), DLResult::Ok);
            if (pick(0, 1) == 0) draw();
            ASSERT_EQ(page.DLPopClip(), DLResult::Ok);
            ASSERT_EQ(page.DLSetObjectClass(0, 0), DLResult::Ok);
            break;
          }
          case 10: {  // a fill of every band, in the bands' own state
            const std::array<std::uint8_t, 3> color{std::uint8_t(random()), 50, 200};
            ASSERT_EQ(page.DLSetColor(color), DLResult::Ok);
            ASSERT_EQ(page.DLFillBand(), DLResult::Ok);
            break;
          }
          default: draw();
        }
      }
    });
  }
  EXPECT_GT(saved, 0u);
}

// A fill is drawn in each band's own state: under a translucent alpha the band composites, and
// there a fill is the paper under what the band holds; a band outside the group in which the
// fill's colour was set fills with its own colour. A band whose recording is long fills as one
// whose recording is short: the same rectangle drawn 300 times in band 0 against once.
TEST(TransparentPage, AFillOverALongRecordingDrawsWhatItDrawsOverAShortOne) {
  pmContext memory;
  CopyingOwner owner;
  constexpr std::array<std::uint8_t, 3> kOwn{10, 20, 30};
  constexpr std::array<std::uint8_t, 3> kFill{200, 150, 100};
  const auto print = [&](int times, bool translucent) {
    auto page = makePage(memory, owner);
    EXPECT_NE(page, nullptr);
    if (page == nullptr) return Fetched{};
    playScript(*page, [&](DLPage& drawn, int& groups) {
      ASSERT_EQ(drawn.DLSetColor(kOwn), DLResult::Ok);
      for (int i = 0; i < times; ++i) ASSERT_EQ(drawn.DLFillRect({5, 2, 20, 9}), DLResult::Ok);
      if (translucent) {
        ASSERT_EQ(drawn.DLSetAlpha(128), DLResult::Ok);
      } else {
        // A group over band 2 alone, where the fill's colour is set.
        ASSERT_NE(drawn.DLBeginGroup({.space = rgb(DLSpaceType::Blend), .box = {0, 32, kWidth - 1, 47}}), nullptr);
        ++groups;
      }
      ASSERT_EQ(drawn.DLSetColor(kFill), DLResult::Ok);
      ASSERT_EQ(drawn.DLFillBand(), DLResult::Ok);
    });
    EXPECT_EQ(page->DLFinish(), DLResult::Ok);
    return fetchPage(*page, false, false);
  };
  const auto pixel = [](const Fetched& page, std::int32_t x, std::int32_t y) {
    // A word holds blue, green and red from its first byte.
    const std::uint8_t* word = &page.colors[(std::size_t(y) * kWidth + std::size_t(x)) * 4];
    return std::array<std::uint8_t, 3>{word[2], word[1], word[0]};
  };
  for (const bool translucent : {true, false}) {
    SCOPED_TRACE(translucent ? "translucent fill" : "fill in a group");
    const Fetched long_ = print(300, translucent);
    const Fetched short_ = print(1, translucent);
    EXPECT_EQ(long_.colors, short_.colors);
    EXPECT_EQ(long_.tags, short_.tags);
    EXPECT_EQ(pixel(long_, 10, 5), kOwn);
    EXPECT_EQ(pixel(long_, 40, 5), translucent ? kFill : kOwn);
    EXPECT_EQ(pixel(long_, 40, 40), kFill);
  }
}

// A group's opacity or mask reaches every band of the group's box, drawn on there or not: a band is
// composited only once it is drawn on while a partial alpha or a soft mask is in force in it, and
// prints as it does composited from the moment the state reached it. Scripts aimed at the edges
// come first, then seeded scenes: a and o make the alpha translucent and opaque, m and n set and
// clear a soft mask over the second band, g<n> begins a group over bands n and after (g4 over the
// last rows of band 3), e ends one, c and p push and pop a clip of the whole page (which opens the
// groups waiting in every band) and C does both at once, d<n> draws a rectangle in band n,
// D one over every band, r<n> a raster with an alpha plane of 0 and 255 in band n, t<n> one of
// partial alpha, and x a rectangle one column wide at the page's right edge over bands 1 and 2.
TEST(TransparentPage, ABandIsCompositedOnlyOnceDrawnOnTranslucently) {
  pmContext memory;
  SayingCopyingOwner copying;
  CopyingOwner converting;  // converts by copying, without saying so
  struct Case {
    std::string_view script;
    std::uint32_t composited;  // bands composited, where drawing decides it
  };
  constexpr Case kCases[] = {
      {"ag0d0eoD", 1},       // a Canvas's opacity over the page, its content in the first band
      {"ag0d3eoD", 1},       // its content in the last band
      {"ag0eoD", 0},         // a group that draws nothing
      {"ag0cd1peoD", 4},     // a clip opens the group in every band, which takes the opacity there
      {"ag2d2eoD", 1},       // a group over the lower bands
      {"ag4eoD", 0},         // a group of the page's last rows
      {"r0r1r2r3at2oD", 1},  // images of alpha 0 and 255 in every band, then a translucent one
      {"acor1t1pD", 1},      // an image drawn opaque where the opacity reached, then a translucent one
      {"ag0eor1D", 1},       // an image where the opacity reached: composited, which draws it for less
      {"mg0d0enD", 1},       // a mask over the second band, the group drawing in the first
      {"mg0d1enD", 1},       // and in the second
      {"mnD", 0},            // a mask set and cleared with nothing drawn under it
      {"mcnD", 0},           // a mask that reached every band, cleared before anything is drawn
      {"ag0og1d1eeoD", 3},   // nested groups: the inner opens the outer in its bands
      {"ag0xeoD", 2},        // one column at the page's edge, across a band edge
      {"ag0aD", 4},          // drawing everywhere while translucent
  };
  std::vector<std::uint8_t> maskValues(std::size_t{kWidth} * kBandHeight);
  for (std::size_t i = 0; i < maskValues.size(); ++i) maskValues[i] = std::uint8_t(i * 7);
  auto mask = std::make_shared<IMGRaster>();
  mask->band = {.x = 0, .y = kBandHeight, .width = kWidth, .height = kBandHeight, .planeCount = 1};
  mask->band.planes[0] = {std::uint32_t(kWidth),
                          std::uint32_t(kBandHeight),
                          std::uint32_t(kWidth),
                          std::uint32_t(maskValues.size()),
                          std::uint32_t(maskValues.size()),
                          PlaneType::Alpha,
                          maskValues.data(),
                          nullptr};
  auto masks = std::make_shared<DLSoftMaskArray>(&memory);
  masks->masks.push_back(mask);
  // As the graphics layer clears a mask: a recording drops a missing list.
  const auto noMask = std::make_shared<DLSoftMaskArray>(&memory);
  const auto raster = [&](std::int32_t band, bool partial, std::uint32_t seed) {
    auto image = rgbAlphaRaster(&memory, 3 + std::int32_t(seed % 50), band * kBandHeight + 2, 20, 9);
    for (std::uint32_t i = 0; i < image->band.planes[0].size; ++i) image->band.planes[0].data[i] = std::uint8_t(i * 5);
    for (std::uint32_t y = 0; y < 9; ++y) {
      for (std::uint32_t x = 0; x < 20; ++x) {
        image->band.planes[1].row(y)[x] = partial ? std::uint8_t(x * 13) : x % 3 == 0 ? 0 : 255;
      }
    }
    return image;
  };
  // The page, and the number of its bands composited.
  const auto print = [&](bool whereDrawn, DLXOwner& owner, const std::function<void(DLPage&, int&)>& steps) {
    auto page = DLPage::DLPageCreate(
        memory, format::kRgb8Word, rgb(DLSpaceType::Device), rgb(DLSpaceType::Source), kWidth, kHeight, kBandHeight,
        {.blendSpace = rgb(DLSpaceType::Blend), .owner = &owner, .compositeWhereDrawn = whereDrawn});
    EXPECT_NE(page, nullptr);
    if (page == nullptr) return std::pair{Fetched{}, 0u};
    playScript(*page, steps);
    EXPECT_EQ(page->DLFinish(), DLResult::Ok);
    std::uint32_t composited = 0;
    for (std::uint32_t b = 0; b < kHeight / kBandHeight; ++b) composited += page->renderPath(b) == 1u ? 1u : 0u;
    return std::pair{fetchPage(*page, false, false), composited};
  };
  // The fourth byte of each word is padding, which the two paths fill differently.
  const auto colors = [](std::vector<std::uint8_t> words) {
    for (std::size_t i = 3; i < words.size(); i += 4) words[i] = 0;
    return words;
  };
  // Where composited pixels are converted, every band that a translucent state reached is
  // composited, as the plain way does.
  const auto compare = [&](const std::function<void(DLPage&, int&)>& steps) {
    const auto [drawn, drawnCount] = print(true, copying, steps);
    const auto [plain, plainCount] = print(false, copying, steps);
    EXPECT_EQ(colors(drawn.colors), colors(plain.colors));
    EXPECT_EQ(drawn.tags, plain.tags);
    EXPECT_LE(drawnCount, plainCount);
    const auto [converted, convertedCount] = print(true, converting, steps);
    EXPECT_EQ(converted.colors, print(false, converting, steps).first.colors);
    EXPECT_EQ(convertedCount, plainCount);
    return std::pair{drawnCount, plainCount};
  };
  std::uint32_t seed = 0;
  const auto step = [&](DLPage& page, int& groups, char what, std::int32_t n) {
    const std::array<std::uint8_t, 3> color{std::uint8_t(40 * n + 7 * seed), 100, std::uint8_t(seed)};
    ASSERT_EQ(page.DLSetColor(color), DLResult::Ok);
    const std::int32_t left = std::int32_t(seed * 11 % 60);
    switch (what) {
      case 'a': ASSERT_EQ(page.DLSetAlpha(128), DLResult::Ok); break;
      case 'o': ASSERT_EQ(page.DLSetAlpha(255), DLResult::Ok); break;
      case 'm': ASSERT_EQ(page.DLSetSoftMask(masks, 0), DLResult::Ok); break;
      case 'n': ASSERT_EQ(page.DLSetSoftMask(noMask, 0), DLResult::Ok); break;
      case 'g': {
        const std::int32_t top = n < 4 ? n * kBandHeight : kHeight - 3;
        ASSERT_NE(page.DLBeginGroup({.space = rgb(DLSpaceType::Blend), .box = {0, top, kWidth - 1, kHeight - 1}}),
                  nullptr);
        ++groups;
        break;
      }
      case 'e':
        ASSERT_NE(page.DLEndGroup(), nullptr);
        --groups;
        break;
      case 'c': ASSERT_EQ(page.DLPushClip(DLClip::makeRect(memory, 0, 0, kWidth, kHeight)), DLResult::Ok); break;
      case 'p': ASSERT_EQ(page.DLPopClip(), DLResult::Ok); break;
      case 'C':  // a clip pushed and popped at once, which opens the waiting groups
        ASSERT_EQ(page.DLPushClip(DLClip::makeRect(memory, 0, 0, kWidth, kHeight)), DLResult::Ok);
        ASSERT_EQ(page.DLPopClip(), DLResult::Ok);
        break;
      case 'd':
        ASSERT_EQ(page.DLFillRect({left, n * kBandHeight + 3, left + 9, n * kBandHeight + 12}), DLResult::Ok);
        break;
      case 'D': ASSERT_EQ(page.DLFillRect({left, 0, left + 4, kHeight - 1}), DLResult::Ok); break;
      case 'x':
        ASSERT_EQ(page.DLFillRect({kWidth - 1, kBandHeight + 5, kWidth - 1, 2 * kBandHeight + 4}), DLResult::Ok);
        break;
      default:
        ASSERT_EQ(page.changeMode(3), DLResult::Ok);
        ASSERT_EQ(page.changeRop(kRopCopySource), DLResult::Ok);
        ASSERT_EQ(page.DLDrawRaster(raster(n, what == 't', seed)), DLResult::Ok);
        ASSERT_EQ(page.changeMode(0), DLResult::Ok);
        ASSERT_EQ(page.changeRop(kRopCopyPaint), DLResult::Ok);
    }
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.script);
    const auto [drawn, plain] = compare([&](DLPage& page, int& groups) {
      for (std::size_t i = 0; i < c.script.size(); ++i) {
        const char what = c.script[i];
        const bool counted = std::string_view("gdrt").find(what) != std::string_view::npos;
        step(page, groups, what, counted ? c.script[++i] - '0' : 0);
      }
    });
    EXPECT_EQ(drawn, c.composited);
  }
  std::uint32_t fewer = 0;
  for (seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    const auto [drawn, plain] = compare([&](DLPage& page, int& groups) {
      std::mt19937 random(seed);
      constexpr std::string_view kSteps = "aomngeCdDxrt";
      for (int i = 0; i < 24; ++i) {
        const char what = kSteps[random() % kSteps.size()];
        if ((what == 'e' && groups == 0) || (what == 'g' && groups >= 3)) continue;
        step(page, groups, what, std::int32_t(random() % 5) % 4 + (what == 'g' && random() % 5 == 0 ? 1 : 0));
      }
    });
    fewer += drawn < plain ? 1u : 0u;
  }
  EXPECT_GT(fewer, 0u);
}

// The graphics layer negotiates the drawing space with the page as it does with a compositor: a
// transparent page draws in its blend space at 8 bits a component, and the colour-ink question has
// no answer before its bands are composited.
TEST(TransparentPage, NegotiatesItsBlendSpaceAndAnswersNoColorInkAsUnknown) {
  pmContext memory;
  CopyingOwner owner;
  const auto page = makePage(memory, owner);
  ASSERT_NE(page, nullptr);

  DLColorSpaceQuery query;
  ASSERT_EQ(page->DLQuery(DLQueryKey::ColorSpace, &query), DLResult::Ok);
  ASSERT_NE(query.first, nullptr);
  EXPECT_EQ(query.first->type, DLSpaceType::Blend);
  ASSERT_NE(query.second, nullptr);
  EXPECT_EQ(query.second->type, DLSpaceType::Device);
  EXPECT_EQ(query.drawing, query.first);
  EXPECT_EQ(query.flag, 1u);

  RasterFormatCode proposal = format::kCmyk1;
  ASSERT_EQ(page->DLQuery(DLQueryKey::ProposeFormat, &proposal), DLResult::Ok);
  EXPECT_EQ(proposal.components(), 4u);
  EXPECT_EQ(proposal.bitsPerComponent(), 8u);
  RasterFormatCode variant = format::kRgb8;
  ASSERT_EQ(page->DLQuery(DLQueryKey::Format8Bit, &variant), DLResult::Ok);
  EXPECT_EQ(variant, format::kNone);

  std::uint32_t noColorInk = 7;
  ASSERT_EQ(page->DLFinish(), DLResult::Ok);
  ASSERT_EQ(page->DLQuery(DLQueryKey::NoColorInk, &noColorInk), DLResult::Ok);
  EXPECT_EQ(noColorInk, 0u);
}

// An opaque page of the same format is a device of a fixed format.
TEST(TransparentPage, AnOpaquePageNegotiatesItsOwnFormat) {
  pmContext memory;
  const auto page = DLPage::DLPageCreate(memory, format::kRgb8Word, rgb(DLSpaceType::Device), rgb(DLSpaceType::Source),
                                         kWidth, kHeight, kBandHeight);
  ASSERT_NE(page, nullptr);
  DLColorSpaceQuery query;
  query.first = rgb(DLSpaceType::Source);
  query.drawing = query.first;
  query.flag = 1;
  ASSERT_EQ(page->DLQuery(DLQueryKey::ColorSpace, &query), DLResult::Ok);
  EXPECT_EQ(query.drawing, nullptr);
  EXPECT_EQ(query.flag, 0u);
  RasterFormatCode proposal = format::kCmyk1;
  ASSERT_EQ(page->DLQuery(DLQueryKey::ProposeFormat, &proposal), DLResult::Ok);
  EXPECT_EQ(proposal, format::kRgb8Word);
}

// Converts by copying, but for white, which becomes a near white.
class OffWhiteOwner final : public DLXOwner {
 public:
  DLResult convertPixels(const DLColorSpace&, const DLColorSpace& to, DLColorConverter*, std::uint32_t,
                         const std::uint8_t* source, std::uint8_t* destination, std::size_t count) override {
    for (std::size_t i = 0; i < count * to.bytesPerColor(); ++i) destination[i] = source[i] == 255 ? 254 : source[i];
    return DLResult::Ok;
  }
  DLResult convertRamp(const DLColorSpace&, const DLColorSpace&, DLColorConverter*, std::span<const std::int64_t>,
                       std::span<const std::int64_t>, std::size_t, std::uint8_t*) override {
    return DLResult::NotSupported;
  }
};

// Bands that hold only the erase are answered from the first one drawn, when it is one value
// throughout; every band, so answered or drawn, has the bytes that drawing it gives. The plain
// page differs only by a rectangle off the page's right edge that reaches every band.
TEST(TransparentPage, BandsOfOnlyTheEraseGiveTheBytesThatDrawingThemGives) {
  struct Case {
    std::int32_t width;
    std::uint8_t erase;
    bool offWhite;
    DLResult answer;  // a blank band's, fetched without kept planes
  };
  const Case cases[] = {{2550, 255, false, DLResult::AllOnes},
                        {4961, 0, false, DLResult::AllZero},
                        {2550, 128, false, DLResult::Ok},
                        {2550, 255, true, DLResult::Ok}};
  constexpr std::int32_t kRows = 128;
  constexpr std::int32_t kPageHeight = kRows * 6 + 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "width " << c.width << " erase " << int(c.erase) << " off-white "
                                      << c.offWhite);
    pmContext memory;
    CopyingOwner copying;
    OffWhiteOwner offWhite;
    DLXOwner& owner = c.offWhite ? static_cast<DLXOwner&>(offWhite) : copying;
    const auto make = [&](bool plain) {
      auto page =
          DLPage::DLPageCreate(memory, format::kRgb8Word, rgb(DLSpaceType::Device), rgb(DLSpaceType::Source), c.width,
                               kPageHeight, kRows, {.blendSpace = rgb(DLSpaceType::Blend), .owner = &owner});
      EXPECT_NE(page, nullptr);
      EXPECT_EQ(page->DLSetColor(std::array<std::uint8_t, 3>{c.erase, c.erase, c.erase}), DLResult::Ok);
      EXPECT_EQ(page->DLFillBand(), DLResult::Ok);
      EXPECT_EQ(page->DLSetColor(std::array<std::uint8_t, 3>{10, 200, 30}), DLResult::Ok);
      EXPECT_EQ(page->DLFillRect({5, kRows + 3, c.width - 7, kRows + 60}), DLResult::Ok);
      EXPECT_EQ(page->DLFillSpan({kRows * 3 + 127, 0, c.width - 1}), DLResult::Ok);
      if (plain) {
        EXPECT_EQ(page->DLFillRect({c.width + 10, 0, c.width + 20, kPageHeight - 1}), DLResult::Ok);
      }
      EXPECT_EQ(page->DLFinish(), DLResult::Ok);
      return page;
    };
    const auto fast = make(false), plain = make(true);
    ASSERT_TRUE(fast != nullptr && plain != nullptr);

    // One buffer for all bands, its contents kept between them as the band loop keeps them, or
    // a fresh one for each band filled from the answer.
    const std::uint32_t stride = std::uint32_t(c.width) * 4;
    const auto fetchAll = [&](DLPage& page, bool keep, std::vector<DLResult>& answers) {
      std::vector<std::uint8_t> whole, buffer(std::size_t(stride) * kRows, 0x5A);
      DLHeldPlanes held;
      for (std::int32_t top = 0; top < kPageHeight; top += kRows) {
        // A fresh buffer is asked for whole, past the page's end.
        const std::int32_t rows = keep ? std::min(kRows, kPageHeight - top) : kRows;
        if (!keep) std::fill(buffer.begin(), buffer.end(), 0x5A);
        DLBandDesc band = bandRequest(top, c.width, rows, format::kRgb8Word, PlaneType::InterleavedRgb, stride, buffer);
        DLHeldPlanes before = held;
        if (keep) band.held = &before;
        const DLResult answer = page.DLGetBand(band);
        answers.push_back(answer);
        if (answer == DLResult::AllOnes || answer == DLResult::AllZero) {
          std::fill(buffer.begin(), buffer.end(), answer == DLResult::AllOnes ? 0xFF : 0x00);
        } else {
          EXPECT_EQ(answer, DLResult::Ok);
        }
        if (keep && answer == DLResult::Ok && before.updated) {
          held = before;
          held.updated = false;
        }
        whole.insert(whole.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(stride) * rows);
      }
      return whole;
    };
    for (const bool keep : {true, false}) {
      SCOPED_TRACE(keep ? "kept planes" : "fresh planes");
      std::vector<DLResult> fastAnswers, plainAnswers;
      const auto expected = fetchAll(*plain, keep, plainAnswers);
      EXPECT_TRUE(fetchAll(*fast, keep, fastAnswers) == expected);
      // Twice over: the answer learnt serves again.
      EXPECT_TRUE(fetchAll(*fast, keep, fastAnswers) == expected);
      EXPECT_TRUE(std::all_of(plainAnswers.begin(), plainAnswers.end(), [](DLResult r) { return r == DLResult::Ok; }));
      // Bands 1 and 3 hold objects, and the request for the last reaches past the page; once the
      // first band is drawn, the others are answered.
      if (!keep) {
        for (std::size_t i = 0; i < fastAnswers.size(); ++i) {
          const bool drawn = i % 7 == 1 || i % 7 == 3 || i % 7 == 6;
          EXPECT_EQ(fastAnswers[i], drawn ? DLResult::Ok : c.answer) << "band " << i % 7;
        }
      }
    }
    // Tags are drawn as ever.
    for (std::int32_t top = 0; top < kPageHeight; top += kRows) {
      const std::int32_t rows = std::min(kRows, kPageHeight - top);
      std::array<std::vector<std::uint8_t>, 2> tags;
      for (int p = 0; p < 2; ++p) {
        DLPage& page = p == 0 ? *fast : *plain;
        const std::uint32_t tagStride = (std::uint32_t(c.width) * 2 + 31) / 32 * 4;
        tags[p].assign(std::size_t(tagStride) * rows, 0xA5);
        DLBandDesc band = bandRequest(top, c.width, rows, format::kTag, PlaneType::Tag, tagStride, tags[p]);
        EXPECT_EQ(page.DLGetBand(band), DLResult::Ok);
      }
      EXPECT_TRUE(tags[0] == tags[1]) << "band at " << top;
    }
  }
}

// Below 8 bits a component a band of only the erase is answered from another only where that one
// met every cell of the page's screens. A light level of ink finds thresholds above it in some
// cells and below it in others; a tile taller than a band, or one whose brick shift moves it
// across a band wider than the page, then gives bands of no dots and bands of all dots by turns.
// A tile that fits in a band, at a phase that changes from band to band, gives every band alike,
// and is answered only where the band is one value throughout, not just in its first row or bytes.
TEST(TransparentPage, ScreenedBandsOfOnlyTheEraseAreAnsweredOnlyFromABandThatMetTheWholeTile) {
  constexpr std::int32_t kRows = 128;
  constexpr std::int32_t kPageWidth = 2550;
  constexpr std::int32_t kPageHeight = kRows * 4 + 40;
  constexpr std::uint8_t kLevel = 20, kBelow = 5, kAbove = 250;
  struct Case {
    const char* name;
    std::uint32_t width, height, shift;
    // The threshold of cell (column, row).
    std::uint8_t (*threshold)(std::uint32_t column, std::uint32_t row);
    // What the first two bands are drawn as: one value and the same, one value each but not the
    // same, or more than one value.
    enum class Bands { Alike, ByTurns, Mixed } bands;
    bool converters = false;  // the screen is a colour converter's own, the page having none
  };
  const Case cases[] = {
      {"taller than a band", 8, 2 * kRows, 0,
       [](std::uint32_t, std::uint32_t row) { return row < kRows ? kAbove : kBelow; }, Case::Bands::ByTurns},
      {"shifted across a band", 8192, kRows, 4096,
       [](std::uint32_t column, std::uint32_t) { return column < 4096 ? kAbove : kBelow; }, Case::Bands::ByTurns},
      {"within a band", 96, 80, 0,
       [](std::uint32_t column, std::uint32_t row) { return std::uint8_t(30 + (column * 7 + row * 13) % 196); },
       Case::Bands::Alike},
      {"a converter's, taller than a band", 8, 2 * kRows, 0,
       [](std::uint32_t, std::uint32_t row) { return row < kRows ? kAbove : kBelow; }, Case::Bands::ByTurns, true},
      {"dots below the first row", 8, 8, 0, [](std::uint32_t, std::uint32_t row) { return row == 0 ? kAbove : kBelow; },
       Case::Bands::Mixed},
      {"dots after the first bytes", 64, 1, 0,
       [](std::uint32_t column, std::uint32_t) { return column < 16 ? kAbove : kBelow; }, Case::Bands::Mixed},
  };
  const auto gray = [](DLSpaceType type) {
    return std::make_shared<DLColorSpace>(DLColorSpace{.spaceId = 7, .format = format::kK8, .type = type});
  };
  const std::uint32_t stride = (std::uint32_t(kPageWidth) + 31) / 32 * 4;
  const std::uint32_t tagStride = (std::uint32_t(kPageWidth) * 2 + 31) / 32 * 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pmContext memory;
    DLScreenIds ids;
    std::vector<std::uint8_t> cells(std::size_t{c.width} * c.height);
    for (std::uint32_t row = 0; row < c.height; ++row) {
      for (std::uint32_t column = 0; column < c.width; ++column)
        cells[row * c.width + column] = c.threshold(column, row);
    }
    const std::array screens{DLScreenCreateThreshold(memory, ids, c.width, c.height, c.shift, cells)};
    ASSERT_NE(screens[0], nullptr);
    auto converter = std::make_shared<DLColorConverter>();
    converter->format = format::kK1;
    converter->slots[RMSpaceTable::kScreenUsage] = std::make_shared<RMSpaceRef>();
    converter->slots[RMSpaceTable::kScreenUsage]->screens[0] = screens[0];
    CopyingOwner owner;
    // The plain page differs only by a rectangle off the page's right edge that reaches every band.
    const auto make = [&](bool plain) {
      auto page =
          DLPage::DLPageCreate(memory, format::kK1, gray(DLSpaceType::Device), gray(DLSpaceType::Source), kPageWidth,
                               kPageHeight, kRows, {.blendSpace = gray(DLSpaceType::Blend), .owner = &owner});
      EXPECT_NE(page, nullptr);
      EXPECT_EQ(c.converters ? page->DLSetColorConverter(converter) : page->DLSetScreens(screens), DLResult::Ok);
      EXPECT_EQ(page->DLSetColor(std::array{kLevel}), DLResult::Ok);
      EXPECT_EQ(page->DLFillBand(), DLResult::Ok);
      EXPECT_EQ(page->DLSetColor(std::array{std::uint8_t{200}}), DLResult::Ok);
      EXPECT_EQ(page->DLFillRect({5, kRows * 2 + 3, 900, kRows * 2 + 60}), DLResult::Ok);
      if (plain) {
        EXPECT_EQ(page->DLFillRect({kPageWidth + 10, 0, kPageWidth + 20, kPageHeight - 1}), DLResult::Ok);
      }
      EXPECT_EQ(page->DLFinish(), DLResult::Ok);
      return page;
    };
    const auto fast = make(false), plain = make(true);
    ASSERT_TRUE(fast != nullptr && plain != nullptr);
    // Each band's tags, then its colours into a fresh buffer, filled from the answer where one is
    // given.
    const auto fetch = [&](DLPage& page, std::int32_t top, bool tags, DLResult& answer) {
      const std::int32_t rows = std::min(kRows, kPageHeight - top);
      const std::uint32_t bytesPerRow = tags ? tagStride : stride;
      std::vector<std::uint8_t> bytes(std::size_t{bytesPerRow} * rows, 0x5A);
      DLBandDesc band = bandRequest(top, kPageWidth, rows, tags ? format::kTag : format::kK1,
                                    tags ? PlaneType::Tag : PlaneType::K, bytesPerRow, bytes);
      answer = page.DLGetBand(band);
      if (answer == DLResult::AllOnes || answer == DLResult::AllZero) {
        std::fill(bytes.begin(), bytes.end(), answer == DLResult::AllOnes ? 0xFF : 0x00);
      }
      return bytes;
    };
    std::vector<std::vector<std::uint8_t>> expected;
    for (std::int32_t top = 0; top < kPageHeight; top += kRows) {
      DLResult answer = DLResult::Ok;
      expected.push_back(fetch(*plain, top, false, answer));
      EXPECT_EQ(answer, DLResult::Ok);
    }
    // The fixture holds the fault: bands that differ, or a band of more than one value that starts
    // as one.
    const auto oneValue = [](const std::vector<std::uint8_t>& bytes) {
      return std::all_of(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return b == bytes[0]; });
    };
    const bool answered = c.bands == Case::Bands::Alike;
    ASSERT_EQ(oneValue(expected[0]) && oneValue(expected[1]), c.bands != Case::Bands::Mixed);
    EXPECT_EQ(expected[0] == expected[1], c.bands != Case::Bands::ByTurns);
    EXPECT_TRUE((expected[0][0] == 0x00 || expected[0][0] == 0xFF) && expected[0][1] == expected[0][0]);
    for (int pass = 0; pass < 2; ++pass) {
      for (std::int32_t top = 0; top < kPageHeight; top += kRows) {
        const auto band = std::size_t(top / kRows);
        DLResult answer = DLResult::Ok;
        if (pass == 1) {
          EXPECT_TRUE(fetch(*fast, top, true, answer) == fetch(*plain, top, true, answer)) << "tags of band " << band;
        }
        EXPECT_TRUE(fetch(*fast, top, false, answer) == expected[band]) << "band " << band << " pass " << pass;
        // The first blank band is drawn, and the band with the rectangle.
        const bool drawn = (pass == 0 && band == 0) || band == 2;
        EXPECT_EQ(answer == DLResult::Ok, drawn || !answered) << "band " << band << " pass " << pass;
      }
    }
  }
}

// What a group drew, over all the bands it reached, is told as it ends: the union of its objects,
// those of the groups inside it with them, and nothing for a group that drew nothing.
TEST(TransparentPage, TellsWhatTheGroupThatEndedDrew) {
  pmContext memory;
  CopyingOwner owner;
  const auto page = makePage(memory, owner);
  ASSERT_NE(page, nullptr);
  const auto group = [&] {
    return page->DLBeginGroup({.space = rgb(DLSpaceType::Blend), .box = {0, 0, kWidth - 1, kHeight - 1}});
  };
  const auto drawn = [&] {
    DLBox box;
    EXPECT_EQ(page->DLQuery(DLQueryKey::EndedGroupBox, &box), DLResult::Ok);
    return box;
  };
  ASSERT_EQ(page->DLSetColor(std::array<std::uint8_t, 3>{10, 20, 30}), DLResult::Ok);
  const struct {
    const char* what;
    std::vector<DLRect> rects;
    DLBox box;
  } kCases[] = {
      {"one band", {{10, 2, 20, 5}}, {10, 2, 20, 5}},
      {"three bands", {{5, 10, 30, 40}, {60, 50, 70, 60}}, {5, 10, 70, 60}},
      {"nothing", {}, {}},
  };
  for (const auto& c : kCases) {
    ASSERT_NE(group(), nullptr);
    for (const DLRect& rect : c.rects) ASSERT_EQ(page->DLFillRect(rect), DLResult::Ok);
    ASSERT_NE(page->DLEndGroup(), nullptr);
    EXPECT_EQ(drawn(), c.box) << c.what;
  }
  ASSERT_NE(group(), nullptr);
  ASSERT_EQ(page->DLFillRect({40, 40, 45, 45}), DLResult::Ok);
  ASSERT_NE(group(), nullptr);
  ASSERT_EQ(page->DLFillRect({2, 3, 4, 20}), DLResult::Ok);
  ASSERT_NE(page->DLEndGroup(), nullptr);
  EXPECT_EQ(drawn(), (DLBox{2, 3, 4, 20}));
  ASSERT_NE(page->DLEndGroup(), nullptr);
  EXPECT_EQ(drawn(), (DLBox{2, 3, 45, 45}));
}

// Tiles of 8 × 8 pixels, each in one band, as many layers of them as a page of pictures holds.
constexpr std::uint32_t kTileSide = 8;
constexpr std::uint32_t kTileLayers = 16;

// A tile of translucent RGB samples at (x, y), its object and planes from the job's memory, as the
// image layer makes them; `pixels` counts the bytes of its planes.
std::shared_ptr<IMGRaster> translucentTile(pmContext& memory, std::int32_t x, std::int32_t y, std::size_t& pixels) {
  auto raster = memory.makeShared<IMGRaster>();
  if (raster == nullptr) return nullptr;
  raster->band = {
      .x = x, .y = y, .width = std::int32_t{kTileSide}, .height = std::int32_t{kTileSide}, .format = format::kRgb8};
  raster->band.planeCount = 2;
  constexpr std::uint32_t kColorBytes = 3 * kTileSide * kTileSide, kAlphaBytes = kTileSide * kTileSide;
  raster->band.planes[0] = {.width = kTileSide,
                            .height = kTileSide,
                            .stride = 3 * kTileSide,
                            .size = kColorBytes,
                            .secondSize = kColorBytes,
                            .type = PlaneType::InterleavedRgb};
  raster->band.planes[1] = {.width = kTileSide,
                            .height = kTileSide,
                            .stride = kTileSide,
                            .size = kAlphaBytes,
                            .secondSize = kAlphaBytes,
                            .type = PlaneType::Alpha};
  if (!raster->store.allocate(memory, raster->band, 0, kColorBytes) ||
      !raster->store.allocate(memory, raster->band, 1, kAlphaBytes))
    return nullptr;
  const DLPlaneDesc& alpha = raster->band.planes[1];
  std::memset(raster->band.planes[0].data, 0x5A, kColorBytes);
  for (std::uint32_t i = 0; i < kAlphaBytes; ++i) alpha.data[i] = static_cast<std::uint8_t>(1 + i);
  pixels += kColorBytes + kAlphaBytes;
  return raster;
}

// Beyond its pixels, a page keeps for each tile's raster its object and the records that draw it
// in its band: less than two descriptions of a band's planes. A raster that carried a second band
// description, for the one plane of image data that only a whole tag plane brings, cost more.
TEST(TransparentPage, KeepsLittleMoreThanTheirPixelsForTheTilesOfItsImages) {
  pmContext memory;
  CopyingOwner owner;
  auto page = makePage(memory, owner);
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->DLSetColor(std::array<std::uint8_t, 3>{255, 255, 255}), DLResult::Ok);
  ASSERT_EQ(page->DLFillBand(), DLResult::Ok);
  // A first tile in every band gives each band its state and its first blocks of records.
  std::size_t pixels = 0;
  for (std::int32_t y = 0; y < kHeight; y += kTileSide)
    ASSERT_EQ(page->DLDrawRaster(translucentTile(memory, 0, y, pixels)), DLResult::Ok);
  const std::size_t before = memory.bytesInUse();
  pixels = 0;
  std::size_t tiles = 0;
  for (std::uint32_t layer = 0; layer < kTileLayers; ++layer)
    for (std::int32_t y = 0; y < kHeight; y += kTileSide)
      for (std::int32_t x = 0; x < kWidth; x += kTileSide, ++tiles) {
        auto tile = translucentTile(memory, x, y, pixels);
        ASSERT_NE(tile, nullptr);
        ASSERT_EQ(page->DLDrawRaster(std::move(tile)), DLResult::Ok);
      }
  const std::size_t held = memory.bytesInUse() - before;
  ASSERT_GE(held, pixels);
  EXPECT_LT((held - pixels) / tiles, 2 * sizeof(DLBandDesc)) << held << " bytes for " << tiles << " tiles";
  // The tiles' alpha between 0 and 255 has their bands composited: the page holds every one.
  ASSERT_EQ(page->DLFinish(), DLResult::Ok);
  EXPECT_EQ(page->renderPath(0), 1u);
}

}  // namespace
}  // namespace xpsrender
