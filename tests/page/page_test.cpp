// The page's own answers: blank and solid bands without rendering, recordings renewed by an
// erase, clips that miss the page, groups, and the statistics at the end of the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/memory.h"
#include "display/pattern.h"
#include "display/recorder.h"
#include "page/page.h"
#include "raster/halftone/screen.h"
#include "render/render_factory.h"
#include "support/failing_heap.h"
#include "support/pattern_cells.h"

namespace xpsrender {
namespace {

struct Fetched {
  DLResult result;
  std::vector<std::uint8_t> bytes;
};

// One plane of rows `top` to `top + rows - 1`, the page's full width.
Fetched fetch(DLPage& page, PlaneType type, std::int32_t top, std::int32_t rows) {
  const bool tags = type == PlaneType::Tag;
  const RasterFormatCode format = tags ? format::kTag : page.format();
  const std::uint32_t bits = tags ? 2 : format.planeBits();
  const std::int32_t width = (page.width() + 31) / 32 * 32;
  const std::uint32_t stride = (bits * std::uint32_t(width) + 31) / 32 * 4;
  Fetched fetched{DLResult::Ok, std::vector<std::uint8_t>(std::size_t(stride) * rows, 0xA5)};
  DLBandDesc band;
  band.y = top;
  band.width = width;
  band.height = rows;
  band.format = format;
  band.planeCount = 1;
  band.planes[0] = {.width = std::uint32_t(width),
                    .height = std::uint32_t(rows),
                    .stride = stride,
                    .size = std::uint32_t(fetched.bytes.size()),
                    .secondSize = std::uint32_t(fetched.bytes.size()),
                    .type = type,
                    .data = fetched.bytes.data()};
  fetched.result = page.DLGetBand(band);
  return fetched;
}

bool allBytes(const std::vector<std::uint8_t>& bytes, std::uint8_t value) {
  return std::all_of(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return b == value; });
}

// An 8-bit band of the page's 64 columns over `bytes`, rows `top` to `top + height - 1`.
DLBandDesc k8Band(std::vector<std::uint8_t>& bytes, std::int32_t top, std::int32_t height) {
  DLBandDesc band{.y = top, .width = 64, .height = height, .format = format::kK8, .planeCount = 1};
  const auto size = static_cast<std::uint32_t>(64 * height);
  band.planes[0] = {.width = 64,
                    .height = std::uint32_t(height),
                    .stride = 64,
                    .size = size,
                    .secondSize = size,
                    .type = PlaneType::K,
                    .data = bytes.data()};
  return band;
}

std::shared_ptr<DLPage> makePage(pmContext& memory, RasterFormatCode format, std::int32_t bandHeight = 16) {
  auto page = DLPage::DLPageCreate(memory, format, nullptr, nullptr, 64, 48, bandHeight);
  EXPECT_NE(page, nullptr);
  return page;
}

TEST(PageFetch, UniformBandsAnswerWithoutRenderingButTagsAreDrawn) {
  pmContext memory;
  for (const std::uint8_t white : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
    auto page = makePage(memory, format::kK8);
    ASSERT_EQ(page->DLSetColor(std::array{white}), DLResult::Ok);
    ASSERT_EQ(page->DLFillBand(), DLResult::Ok);
    // The same colour again, as text: the band stays one colour, its tags do not.
    ASSERT_EQ(page->DLSetObjectClass(1, 0), DLResult::Ok);
    for (std::int32_t top = 0; top < 48; top += 16) ASSERT_EQ(page->DLFillRect({0, top, 9, top + 3}), DLResult::Ok);
    ASSERT_EQ(page->DLFinish(), DLResult::Ok);
    for (std::int32_t top = 0; top < 48; top += 16) {
      EXPECT_EQ(fetch(*page, PlaneType::K, top, 16).result, white ? DLResult::AllOnes : DLResult::AllZero);
      // A shortcut would have said zero.
      const Fetched tags = fetch(*page, PlaneType::Tag, top, 16);
      EXPECT_EQ(tags.result, DLResult::Ok);
      EXPECT_FALSE(allBytes(tags.bytes, 0x00));
      EXPECT_FALSE(allBytes(tags.bytes, 0xA5));
    }
  }
}

// An erase under an operation other than copying the paint does not leave the band its colour:
// here the cyan that the colour lacks is painted in full, and the plane is not answered blank.
TEST(PageFetch, AnEraseThatInvertsThePaintIsNotTakenForItsColour) {
  pmContext memory;
  auto page = makePage(memory, format::kCmyk8);
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->DLSetColor(std::array<std::uint8_t, 4>{0, 0x40, 0, 0}), DLResult::Ok);
  ASSERT_EQ(page->changeRop(0x0F), DLResult::Ok);  // NOT P
  ASSERT_EQ(page->DLFillBand(), DLResult::Ok);
  ASSERT_EQ(page->DLFinish(), DLResult::Ok);
  const Fetched cyan = fetch(*page, PlaneType::Cyan, 16, 16);
  ASSERT_EQ(cyan.result, DLResult::Ok);
  EXPECT_TRUE(allBytes(cyan.bytes, 0xFF));
}

TEST(PageFetch, BlackTextLeavesTheColourPlanesBlank) {
  pmContext memory;
  auto page = makePage(memory, format::kCmyk8);
  ASSERT_EQ(page->DLSetColor(std::array<std::uint8_t, 4>{0, 0, 0, 0}), DLResult::Ok);
  ASSERT_EQ(page->DLFillBand(), DLResult::Ok);
  ASSERT_EQ(page->DLSetColor(std::array<std::uint8_t, 4>{0, 0, 0, 255}), DLResult::Ok);
  ASSERT_EQ(page->DLFillRect({3, 20, 40, 22}), DLResult::Ok);
  ASSERT_EQ(page->DLFinish(), DLResult::Ok);
  EXPECT_EQ(page->statistic(DLPage::ObjectKind::Rectangle, DLPage::PaintKind::Black), 1u);
  std::uint32_t noColorInk = 0;
  ASSERT_EQ(page->DLQuery(DLQueryKey::NoColorInk, &noColorInk), DLResult::Ok);
  EXPECT_EQ(noColorInk, 1u);
  for (const PlaneType type : {PlaneType::Cyan, PlaneType::Magenta, PlaneType::Yellow}) {
    EXPECT_EQ(fetch(*page, type, 16, 16).result, DLResult::AllZero);
  }
  const Fetched black = fetch(*page, PlaneType::K, 16, 16);
  ASSERT_EQ(black.result, DLResult::Ok);
  EXPECT_EQ(black.bytes[4 * 64 + 3], 0xFF);  // row 20, pixel 3
  EXPECT_EQ(black.bytes[4 * 64 + 2], 0x00);
  EXPECT_EQ(fetch(*page, PlaneType::K, 0, 16).result, DLResult::AllZero);
  // A request over two bands is blank only when both are.
  EXPECT_EQ(fetch(*page, PlaneType::K, 0, 32).result, DLResult::Ok);
  EXPECT_EQ(fetch(*page, PlaneType::Cyan, 0, 32).result, DLResult::AllZero);
}

// Planes kept from band to band, with what they hold: only the rows that differ are written, and
// the planes end as fresh ones would.
TEST(PageFetch, KeptPlanesTakeOnlyTheRowsThatDiffer) {
  pmContext memory;
  auto page = makePage(memory, format::kK8);
  ASSERT_EQ(page->DLSetColor(std::array{std::uint8_t{0}}), DLResult::Ok);
  ASSERT_EQ(page->DLFillBand(), DLResult::Ok);
  ASSERT_EQ(page->DLSetColor(std::array{std::uint8_t{255}}), DLResult::Ok);
  ASSERT_EQ(page->DLFillRect({3, 20, 40, 22}), DLResult::Ok);
  ASSERT_EQ(page->DLFinish(), DLResult::Ok);

  constexpr std::uint32_t kStride = 64;
  std::vector<std::uint8_t> kept(kStride * 16, 0xFF);
  DLHeldPlanes held{.known = true, .value = 0xFF, .rows = 16};
  const auto fetchKept = [&](std::int32_t top) {
    DLBandDesc band;
    band.y = top;
    band.width = 64;
    band.height = 16;
    band.format = format::kK8;
    band.planeCount = 1;
    band.planes[0] = {.width = 64,
                      .height = 16,
                      .stride = kStride,
                      .size = std::uint32_t(kept.size()),
                      .secondSize = std::uint32_t(kept.size()),
                      .type = PlaneType::K,
                      .data = kept.data()};
    band.held = &held;
    EXPECT_EQ(page->DLGetBand(band), DLResult::Ok);
    EXPECT_TRUE(held.updated);
    EXPECT_TRUE(held.known);
    EXPECT_EQ(held.value, 0x00);
  };
  // A blank band over planes of another byte writes them all.
  fetchKept(0);
  EXPECT_TRUE(allBytes(kept, 0x00));
  EXPECT_GT(held.dirtyTop, held.dirtyBottom);
  // The erase finds its byte everywhere and writes nothing: a mark it would have cleared stays.
  kept[0] = 0x5A;
  fetchKept(16);
  EXPECT_EQ(kept[0], 0x5A);
  kept[0] = 0x00;
  EXPECT_EQ(held.dirtyTop, 4);
  EXPECT_EQ(held.dirtyBottom, 6);
  const Fetched fresh = fetch(*page, PlaneType::K, 16, 16);
  EXPECT_EQ(kept, fresh.bytes);
  // The next blank band clears the rows that were drawn.
  fetchKept(32);
  EXPECT_TRUE(allBytes(kept, 0x00));
}

// A band's planes, or its tags, drawn for one fetch are kept for the next, until the page is drawn
// on again.
TEST(PageFetch, ABandDrawnOnAfterAFetchIsDrawnAgain) {
  for (const PlaneType type : {PlaneType::Cyan, PlaneType::Tag}) {
    pmContext memory;
    auto page = makePage(memory, format::kCmyk8);
    ASSERT_EQ(page->DLSetColor(std::array<std::uint8_t, 4>{}), DLResult::Ok);
    ASSERT_EQ(page->DLFillBand(), DLResult::Ok);
    ASSERT_EQ(page->DLSetColor(std::array<std::uint8_t, 4>{255, 0, 0, 0}), DLResult::Ok);
    ASSERT_EQ(page->DLSetObjectClass(1, 0), DLResult::Ok);
    ASSERT_EQ(page->DLFillRect({0, 0, 9, 15}), DLResult::Ok);
    // Half a band, which is drawn whole and kept.
    const Fetched before = fetch(*page, type, 0, 8);
    ASSERT_EQ(page->DLSetObjectClass(3, 0), DLResult::Ok);
    ASSERT_EQ(page->DLFillRect({20, 0, 29, 15}), DLResult::Ok);
    const Fetched after = fetch(*page, type, 0, 8);
    ASSERT_EQ(before.result, DLResult::Ok);
    ASSERT_EQ(after.result, DLResult::Ok);
    // Column 25: a byte of cyan, or the second 2-bit tag of the seventh byte.
    const std::size_t at = type == PlaneType::Tag ? 6 : 25;
    EXPECT_NE(after.bytes[at], before.bytes[at]) << int(type);
  }
}

// An opaque page's checksum is the sum of its bands' checksums, each band drawn as a renderer of
// its own draws it; a band rendered early gives its own raster's.
TEST(PageFetch, TheChecksumSumsTheBandsAsTheyAreDrawn) {
  pmContext memory;
  const auto draw = [](DLRenderDevice& device) {
    const std::uint8_t gray[] = {0x60}, dark[] = {0xE0};
    EXPECT_EQ(device.DLSetColor(gray), DLResult::Ok);
    EXPECT_EQ(device.DLFillRect({3, 5, 40, 30}), DLResult::Ok);
    EXPECT_EQ(device.DLSetColor(dark), DLResult::Ok);
    EXPECT_EQ(device.DLFillSpan({44, 10, 60}), DLResult::Ok);
  };
  for (const bool early : {false, true}) {
    SCOPED_TRACE(early);
    auto page = makePage(memory, format::kK8);
    ASSERT_NE(page, nullptr);
    draw(*page);
    if (early) {
      ASSERT_EQ(page->DLPageRenderBand(1), DLResult::Ok);
    }
    ASSERT_EQ(page->DLFinish(), DLResult::Ok);
    std::uint32_t expected = 0;
    for (std::int32_t top = 0; top < 48; top += 16) {
      std::vector<std::uint8_t> bytes(64 * 16, 0);
      DLBandDesc band = k8Band(bytes, top, 16);
      const auto renderer = DLRenderCreate(memory, band, 1);
      ASSERT_NE(renderer, nullptr);
      draw(*renderer);
      expected += renderer->DLBandChecksum();
    }
    EXPECT_NE(expected, 0u);
    EXPECT_EQ(page->DLBandChecksum(), expected);
  }
}

TEST(PageRecording, AnEraseRenewsALongRecordingAndKeepsTheColour) {
  pmContext memory;
  auto page = DLPage::DLPageCreate(memory, format::kK8, nullptr, nullptr, 64, 48, 16, {.bandLimit = DLBuild::kNoLimit});
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->DLSetColor(std::array{std::uint8_t{0x40}}), DLResult::Ok);
  for (std::int32_t i = 0; i < 900; ++i) ASSERT_EQ(page->DLFillSpan({i % 48, i % 50, i % 50 + 3}), DLResult::Ok);
  const std::uint64_t before = page->DLQueryMemory(DLMemoryKey::MemoryUsed);
  EXPECT_GE(before, 3 * DLPage::kRenewBytes);
  // No colour is set again: the fresh recordings must be given the one in force.
  ASSERT_EQ(page->DLFillBand(), DLResult::Ok);
  EXPECT_LT(page->DLQueryMemory(DLMemoryKey::MemoryUsed), before / 2);
  ASSERT_EQ(page->DLFinish(), DLResult::Ok);
  const Fetched fetched = fetch(*page, PlaneType::K, 16, 16);
  ASSERT_EQ(fetched.result, DLResult::Ok);
  EXPECT_TRUE(allBytes(fetched.bytes, 0x40));
}

// A second colour set over a pattern is what the renewed recordings are given again, not the
// pattern alone: the band draws what one renderer over it draws.
TEST(PageRecording, AnEraseRenewsALongRecordingAndKeepsASecondColour) {
  pmContext memory;
  const auto cell = DotCell(memory, 200);
  ASSERT_NE(cell, nullptr);
  const auto draw = [&](DLRenderDevice& device) {
    ASSERT_EQ(device.DLSetColor(std::array{std::uint8_t{0x20}}), DLResult::Ok);
    for (std::int32_t i = 0; i < 900; ++i) ASSERT_EQ(device.DLFillSpan({i % 48, i % 50, i % 50 + 3}), DLResult::Ok);
    ASSERT_EQ(device.DLSetPattern(cell), DLResult::Ok);
    ASSERT_EQ(device.DLSetColor2(std::array{std::uint8_t{0x40}}), DLResult::Ok);
    ASSERT_EQ(device.DLFillBand(), DLResult::Ok);
  };
  auto page = DLPage::DLPageCreate(memory, format::kK8, nullptr, nullptr, 64, 48, 16, {.bandLimit = DLBuild::kNoLimit});
  ASSERT_NE(page, nullptr);
  draw(*page);
  ASSERT_EQ(page->DLFinish(), DLResult::Ok);
  std::vector<std::uint8_t> whole(64 * 48, 0);
  DLBandDesc band = k8Band(whole, 0, 48);
  const auto renderer = DLRenderCreate(memory, band, 0);
  ASSERT_NE(renderer, nullptr);
  draw(*renderer);
  const Fetched fetched = fetch(*page, PlaneType::K, 16, 16);
  ASSERT_EQ(fetched.result, DLResult::Ok);
  EXPECT_TRUE(std::equal(fetched.bytes.begin(), fetched.bytes.end(), whole.begin() + 16 * 64));
}

// A colour and then a second colour, set where a band still holds a pattern, end the pattern
// there as they do in one renderer, though the band receives only the second.
TEST(PageRecording, ASecondColourAfterAColourEndsThePatternOfEveryBand) {
  pmContext memory;
  const auto cell = DotCell(memory, 200);
  ASSERT_NE(cell, nullptr);
  const auto draw = [&](DLRenderDevice& device) {
    ASSERT_EQ(device.changeMode(4), DLResult::Ok);
    ASSERT_EQ(device.DLSetPattern(cell), DLResult::Ok);
    ASSERT_EQ(device.DLFillRect({0, 0, 63, 47}), DLResult::Ok);
    ASSERT_EQ(device.DLSetColor(std::array{std::uint8_t{0x20}}), DLResult::Ok);
    ASSERT_EQ(device.DLSetColor2(std::array{std::uint8_t{0x40}}), DLResult::Ok);
    ASSERT_EQ(device.DLFillRect({0, 20, 63, 25}), DLResult::Ok);
  };
  auto page = makePage(memory, format::kK8);
  ASSERT_NE(page, nullptr);
  draw(*page);
  ASSERT_EQ(page->DLFinish(), DLResult::Ok);
  std::vector<std::uint8_t> whole(64 * 48, 0);
  DLBandDesc band = k8Band(whole, 0, 48);
  const auto renderer = DLRenderCreate(memory, band, 0);
  ASSERT_NE(renderer, nullptr);
  draw(*renderer);
  EXPECT_EQ(whole[20 * 64 + 1], 0x40);
  const Fetched fetched = fetch(*page, PlaneType::K, 16, 16);
  ASSERT_EQ(fetched.result, DLResult::Ok);
  EXPECT_TRUE(std::equal(fetched.bytes.begin(), fetched.bytes.end(), whole.begin() + 16 * 64));
}

TEST(PageRecording, RepeatedBandHighRectanglesReplaceTheirForerunners) {
  pmContext memory;
  auto page = DLPage::DLPageCreate(memory, format::kK8, nullptr, nullptr, 64, 48, 16, {.bandLimit = DLBuild::kNoLimit});
  ASSERT_NE(page, nullptr);
  std::vector<std::uint8_t> expected(64 * 48, 0);
  for (int i = 0; i < 400; ++i) {
    const std::uint8_t color = std::uint8_t(i * 37 + 11);
    const DLRect rect = i / 100 % 2 == 0 ? DLRect{10, -5, 40, 60} : DLRect{0, 0, 63, 47};
    // Now and then the same rectangle again, with no new colour.
    if (i % 5 != 4) {
      ASSERT_EQ(page->DLSetColor(std::array{color}), DLResult::Ok);
    }
    ASSERT_EQ(page->DLFillRect(rect), DLResult::Ok);
    const std::uint8_t painted = i % 5 != 4 ? color : std::uint8_t((i - 1) * 37 + 11);
    for (std::int32_t y = 0; y < 48; ++y)
      for (std::int32_t x = std::max(rect.x0, 0); x <= std::min(rect.x1, 63); ++x) expected[y * 64 + x] = painted;
  }
  // Three bands of one block each.
  EXPECT_LE(page->DLQueryMemory(DLMemoryKey::MemoryUsed), 3u * DLBuild::kBlockBytes);
  ASSERT_EQ(page->DLFinish(), DLResult::Ok);
  for (std::int32_t top = 0; top < 48; top += 16) {
    const Fetched fetched = fetch(*page, PlaneType::K, top, 16);
    if (fetched.result != DLResult::Ok) {
      ADD_FAILURE() << "band at " << top << " answered " << int(fetched.result);
      continue;
    }
    EXPECT_TRUE(std::equal(expected.begin() + top * 64, expected.begin() + (top + 16) * 64, fetched.bytes.begin()))
        << top;
  }
}

// A colour set between small objects is written only to the bands that took anything since the
// last; a second colour over a pattern, a ramp and an erase that renews recordings come between.
// Every band draws what one renderer over the whole page draws of the same scene.
TEST(PageRecording, AColourSetBetweenSmallObjectsReachesEveryBandThatDrawsNext) {
  pmContext memory;
  const auto cell = DotCell(memory, 200);
  ASSERT_NE(cell, nullptr);
  constexpr std::int32_t kBand = 4, kHeight = 48;
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    const auto draw = [&](DLRenderDevice& device) {
      std::mt19937 random(seed);
      const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
      ASSERT_EQ(device.DLSetColor(std::array{std::uint8_t{0}}), DLResult::Ok);
      ASSERT_EQ(device.DLFillBand(), DLResult::Ok);
      for (int i = 0; i < 1500; ++i) {
        const std::int32_t x = pick(-3, 63), y = pick(-3, kHeight);
        switch (pick(0, 19)) {
          case 0:
          case 1:
          case 2: ASSERT_EQ(device.DLSetColor(std::array{std::uint8_t(pick(0, 2) * 0x60)}), DLResult::Ok); break;
          case 3:
            ASSERT_EQ(device.DLSetPattern(cell), DLResult::Ok);
            ASSERT_EQ(device.DLSetColor2(std::array{std::uint8_t{0x33}}), DLResult::Ok);
            break;
          case 4: {
            DLColorRamp ramp{};
            ramp.count = 1;
            ramp.base[0] = 0x10;
            ramp.dx[0] = 0x01000000;
            ASSERT_EQ(device.DLSetColorRamp(ramp), DLResult::Ok);
            break;
          }
          case 5:
            if (pick(0, 30) == 0) {
              ASSERT_EQ(device.DLFillBand(), DLResult::Ok);
            }
            break;
          default: ASSERT_EQ(device.DLFillRect({x, y, x + pick(0, 5), y + pick(0, 3)}), DLResult::Ok);
        }
      }
    };
    auto page = DLPage::DLPageCreate(memory, format::kK8, nullptr, nullptr, 64, kHeight, kBand,
                                     {.bandLimit = seed % 2 ? DLBuild::kNoLimit : 0});
    ASSERT_NE(page, nullptr);
    draw(*page);
    ASSERT_EQ(page->DLFinish(), DLResult::Ok);
    std::vector<std::uint8_t> whole(64 * kHeight, 0);
    DLBandDesc band = k8Band(whole, 0, kHeight);
    const auto renderer = DLRenderCreate(memory, band, 0);
    ASSERT_NE(renderer, nullptr);
    draw(*renderer);
    for (std::int32_t top = 0; top < kHeight; top += kBand) {
      const Fetched fetched = fetch(*page, PlaneType::K, top, kBand);
      ASSERT_TRUE(fetched.result == DLResult::Ok || fetched.result == DLResult::AllZero ||
                  fetched.result == DLResult::AllOnes)
          << top;
      std::vector<std::uint8_t> bytes = fetched.bytes;
      if (fetched.result != DLResult::Ok)
        std::fill(bytes.begin(), bytes.end(), fetched.result == DLResult::AllOnes ? 0xFF : 0);
      ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), whole.begin() + top * 64)) << top;
    }
  }
}

TEST(PageCreate, BandsWhoseSizeDoesNotFit32BitsAreRefused) {
  pmContext memory;
  // 2^30 pixels of 8 bits by 128 rows is 2^37 bytes a band.
  EXPECT_EQ(DLPage::DLPageCreate(memory, format::kCmyk8, nullptr, nullptr, 1 << 30, 100, 128), nullptr);
  EXPECT_EQ(DLPage::DLPageCreate(memory, format::kK1, nullptr, nullptr, 0x7FFFFFF0, 1, 64), nullptr);
  EXPECT_EQ(DLPage::DLPageCreate(memory, format::kK1, nullptr, nullptr, 0x7FFFFFF0, 1, 1), nullptr);
  EXPECT_EQ(DLPage::DLPageCreate(memory, format::kK8, nullptr, nullptr, 64, 0, 16), nullptr);
  EXPECT_EQ(DLPage::DLPageCreate(memory, format::kTag, nullptr, nullptr, 64, 48, 16), nullptr);
  auto page = DLPage::DLPageCreate(memory, format::kK1, nullptr, nullptr, 4960, 300, 128);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->bandCount(), 3u);
  std::uint32_t planeBytes = 0;
  ASSERT_EQ(page->DLQuery(DLQueryKey::BandPlaneBytes, &planeBytes), DLResult::Ok);
  EXPECT_EQ(planeBytes, 79360u);
  EXPECT_EQ(page->DLQueryMemory(DLMemoryKey::BandHeightRounded), 128u);
}

TEST(PageClips, AClipThatMissesThePageIsRefusedAndTheCurrentOneStays) {
  pmContext memory;
  auto page = makePage(memory, format::kK8);
  auto inside = DLClip::makeRect(memory, 0, 16, 64, 16);
  ASSERT_EQ(page->DLPushClip(inside), DLResult::Ok);
  EXPECT_EQ(page->DLPushClip(DLClip::makeRect(memory, 70, 0, 5, 5)), DLResult::ClipEmpty);
  EXPECT_EQ(page->DLPushClip(DLClip::makeRect(memory, 0, 40, 64, 5)), DLResult::ClipEmpty);
  EXPECT_EQ(page->clip(), inside);
  // Objects outside the clip's bands go to its nearest band, where the clip cuts them away.
  ASSERT_EQ(page->DLSetColor(std::array{std::uint8_t{0xFF}}), DLResult::Ok);
  ASSERT_EQ(page->DLFillRect({0, 0, 63, 47}), DLResult::Ok);
  ASSERT_EQ(page->DLPopClip(), DLResult::Ok);
  EXPECT_EQ(page->DLPopClip(), DLResult::ClipEmpty);
  ASSERT_EQ(page->DLFinish(), DLResult::Ok);
  for (const auto& [top, value] : {std::pair{0, 0x00}, std::pair{16, 0xFF}, std::pair{32, 0x00}}) {
    const Fetched fetched = fetch(*page, PlaneType::K, top, 16);
    ASSERT_EQ(fetched.result, DLResult::Ok) << top;
    EXPECT_TRUE(allBytes(fetched.bytes, std::uint8_t(value))) << top;
  }
}

TEST(PageGroups, DepthIsBoundedAndAnOpenGroupKeepsThePageUnfinished) {
  pmContext memory;
  auto page = makePage(memory, format::kK8);
  const DLGroupInfo group{.box = {0, 0, 63, 47}};
  for (std::uint32_t depth = 1; depth < DLPage::kMaxGroupDepth; ++depth) ASSERT_EQ(page->DLBeginGroup(group), page);
  EXPECT_EQ(page->DLBeginGroup(group), nullptr);
  ASSERT_EQ(page->DLSetColor(std::array{std::uint8_t{0x80}}), DLResult::Ok);
  ASSERT_EQ(page->DLFillRect({0, 0, 3, 3}), DLResult::Ok);
  EXPECT_EQ(page->DLFinish(), DLResult::Malformed);
  EXPECT_FALSE(page->finished());
  for (std::uint32_t depth = 1; depth < DLPage::kMaxGroupDepth; ++depth) ASSERT_EQ(page->DLEndGroup(), page);
  EXPECT_EQ(page->DLFinish(), DLResult::Ok);
  const Fetched fetched = fetch(*page, PlaneType::K, 0, 16);
  ASSERT_EQ(fetched.result, DLResult::Ok);
  EXPECT_EQ(fetched.bytes[0], 0x80);
}

TEST(PageFinish, TheStatisticsArePrintedOnce) {
  pmContext memory;
  auto page = makePage(memory, format::kK8);
  ASSERT_EQ(page->DLSetColor(std::array{std::uint8_t{0x80}}), DLResult::Ok);
  ASSERT_EQ(page->DLFillRect({0, 0, 3, 3}), DLResult::Ok);
  ASSERT_EQ(page->DLFillSpan({40, 0, 3}), DLResult::Ok);
  ASSERT_EQ(page->DLFillSpan({41, 0, 3}), DLResult::Ok);
  testing::internal::CaptureStdout();
  ASSERT_EQ(page->DLFinish(), DLResult::Ok);
  ASSERT_EQ(page->DLFinish(), DLResult::Ok);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.find("\nPage "), 0u);
  EXPECT_EQ(printed.find("\nPage ", 1), std::string::npos);
  EXPECT_NE(printed.find("Type      Solid     Gradient  Pattern   Black     Total     \n"), std::string::npos);
  EXPECT_NE(printed.find("XLine     2         0         0         0         2         \n"), std::string::npos);
  EXPECT_NE(printed.find("Total     3         0         0         0         3         \n"), std::string::npos);
}

// A raster goes on through its bands when one of them fails, but the failure is the answer:
// a shortage in any band is never reported as success.
TEST(PageRecording, ARasterReportsAShortageInAnyOfItsBands) {
  FailingHeap heap;
  pmContext memory(pmContext::kNoCap, heap);
  int shortages = 0;
  for (std::size_t k = 0;; ++k) {
    auto page =
        DLPage::DLPageCreate(memory, format::kK8, nullptr, nullptr, 64, 48, 16, {.bandLimit = DLBuild::kNoLimit});
    ASSERT_NE(page, nullptr);
    auto raster = std::make_shared<IMGRaster>();
    raster->band = {.x = 0, .y = 0, .width = 8, .height = 48, .format = format::kK8, .planeCount = 1};
    raster->band.planes[0] = {
        .width = 8, .height = 48, .stride = 8, .size = 384, .secondSize = 384, .type = PlaneType::K};
    ASSERT_TRUE(raster->store.allocate(memory, raster->band, 0, 384, true));
    const std::size_t start = heap.allocations();
    heap.failAt(start + k, FailingHeap::Failure::Once);
    const DLResult result = page->DLDrawRaster(raster);
    const bool failed = heap.allocations() > start + k;
    heap.failAt(std::numeric_limits<std::size_t>::max(), FailingHeap::Failure::Once);
    if (!failed) {
      EXPECT_EQ(result, DLResult::Ok);
      break;
    }
    ++shortages;
    EXPECT_EQ(result, DLResult::OutOfMemory) << "allocation " << k;
  }
  // A shortage in a band before the last one was among them.
  EXPECT_GE(shortages, 2);
}

// Below 8 bits a component the page takes only screens that serve its depth: refused ones, and
// ones equal to those in force, change nothing, and the page screens as one renderer does.
TEST(PageScreens, ScreensThatCannotServeThePageAreRefused) {
  pmContext memory;
  DLScreenIds ids;
  const std::array<std::uint8_t, 16> cells{16, 144, 48, 176, 208, 80, 240, 112, 64, 192, 32, 160, 255, 128, 224, 96};
  const std::array screens{DLScreenCreateThreshold(memory, ids, 4, 4, 0, cells)};
  const std::array equal{DLScreenCreateThreshold(memory, ids, 4, 4, 0, cells)};
  const std::array<std::shared_ptr<DLScreen>, 1> missing{};
  auto page = makePage(memory, format::kK1);
  const std::int32_t width = 64;
  DLBandDesc whole{.width = width, .height = 48, .format = format::kK1};
  ASSERT_EQ(DLBandDescSetPlanes(whole, width, 48, 8), DLResult::Ok);
  std::vector<std::uint8_t> bytes(whole.planes[0].size);
  whole.planes[0].data = bytes.data();
  auto renderer = DLRenderCreate(memory, whole, 0);
  ASSERT_NE(renderer, nullptr);

  ASSERT_EQ(page->DLSetScreens(screens), DLResult::Ok);
  ASSERT_EQ(renderer->DLSetScreens(screens), DLResult::Ok);
  EXPECT_EQ(page->DLSetScreens(missing), DLResult::OutOfMemory);
  EXPECT_EQ(page->DLSetScreens(equal), DLResult::Ok);
  for (DLRenderDevice* device : {static_cast<DLRenderDevice*>(page.get()), renderer.get()}) {
    ASSERT_EQ(device->DLSetColor(std::array{std::uint8_t{0}}), DLResult::Ok);
    ASSERT_EQ(device->DLFillBand(), DLResult::Ok);
    ASSERT_EQ(device->DLSetColor(std::array{std::uint8_t{100}}), DLResult::Ok);
    ASSERT_EQ(device->DLFillRect({3, 5, 60, 40}), DLResult::Ok);
  }
  ASSERT_EQ(page->DLFinish(), DLResult::Ok);
  bool screened = false;
  for (std::int32_t top = 0; top < 48; top += 16) {
    const Fetched fetched = fetch(*page, PlaneType::K, top, 16);
    ASSERT_EQ(fetched.result, DLResult::Ok);
    EXPECT_TRUE(std::equal(fetched.bytes.begin(), fetched.bytes.end(), bytes.begin() + top * 8)) << top;
    screened = screened || !(allBytes(fetched.bytes, 0x00) || allBytes(fetched.bytes, 0xFF));
  }
  EXPECT_TRUE(screened);
}

}  // namespace
}  // namespace xpsrender
