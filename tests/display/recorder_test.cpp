/*
 * Checks a display list that records drawing calls and sends them to another device on replay. The
 * tests drive a `DLBuild` as a device, and compare pixels, log lines, record counts or memory
 * totals. To replace covered objects, the caller offers the new object first, then sends a changed
 * colour, then fills, and the answer to the offer tells which of the later steps to leave out. The
 * replays here pass false, which keeps the list for further calls.
 */
#include "display/recorder.h"

#include <gmock/gmock.h>

#include <array>
#include <deque>
#include <random>
#include <vector>

#include "display/logging_device.h"
#include "display/null_device.h"
#include "display/pattern.h"

namespace xpsrender {
namespace {

using testing::ElementsAre;
using Log = LoggingDevice::Log;

constexpr std::int32_t kWidth = 64;
constexpr std::int32_t kRows = 16;

// Paints every span it is sent in its colour, over what was there.
class PaintDevice final : public DLNullBase {
 public:
  explicit PaintDevice(pmContext& memory) : DLNullBase(memory, DLDeviceType::Null, format::kK8) {}

  DLResult DLSetColor(DLColorValue color) override {
    color_ = color[0];
    return DLResult::Ok;
  }
  DLResult DLFillSpan(DLSpan span) override {
    // Rectangles start as high as row -3 and end as low as row 20, so rows outside 0 to 15 and
    // columns outside 0 to 63 are cut to keep the index inside `pixels`.
    if (span.y < 0 || span.y >= kRows) return DLResult::Ok;
    for (std::int32_t x = std::max(span.x0, 0); x <= std::min(span.x1, kWidth - 1); ++x)
      pixels[static_cast<std::size_t>(span.y * kWidth + x)] = color_;
    return DLResult::Ok;
  }
  DLResult DLFillRect(DLRect r) override {
    for (std::int32_t y = r.y0; y <= r.y1; ++y) (void)DLFillSpan({y, r.x0, r.x1});
    return DLResult::Ok;
  }
  DLResult DLFillTrapezoid(const DLTrapezoid& t) override {
    return DLTrapezoidWalk(t, [this](DLSpan s) { return DLFillSpan(s); });
  }

  std::array<std::uint8_t, kWidth * kRows> pixels{};

 private:
  std::uint8_t color_ = 0;
};

// Band-covering objects in a paint that does not read the destination, fed as the page feeds them:
// each is first offered for replacement, and its colour is sent only when it changed.
TEST(Recorder, ReplacingCoveredObjectsNeverChangesThePixels) {
  std::mt19937 random(11);
  // Both ends are included: between(15, 20) adds a remainder from 0 to 5 to 15. `high` must not be
  // below `low`, or the divisor could be 0.
  const auto between = [&](int low, int high) { return low + static_cast<int>(random() % (high - low + 1)); };
  for (int scene = 0; scene < 400; ++scene) {
    pmContext memory;
    auto build = DLBuild::DLBuildCreate(memory, format::kK8, DLBuild::kNoLimit, 0, kRows);
    auto direct = memory.makeShared<PaintDevice>(memory);
    // Holds the carry bytes until the scene ends; a deque also keeps references to its elements
    // valid as it grows.
    std::deque<std::vector<std::uint8_t>> streams;
    int sent = -1;
    int replaced = 0;
    for (int object = 0; object < 12; ++object) {
      const auto color = static_cast<std::uint8_t>(between(1, 3));
      const std::uint8_t value[] = {color};
      (void)direct->DLSetColor(value);
      const bool pending = color != sent;
      const auto sendColor = [&] {
        if (pending) {
          ASSERT_EQ(build->DLSetColor(value), DLResult::Ok);
        }
        sent = color;
      };
      if (between(0, 2) == 0) {
        // Left edges are 2 or 10, right edges 40 or 50, and the rows run from 0 or above to 15 or
        // below. Each rectangle thus covers the band's full height, and the few possible widths
        // make repeats likely.
        const DLRect rect{between(0, 1) * 8 + 2, between(-3, 0), between(0, 1) * 10 + 40, between(15, 20)};
        (void)direct->DLFillRect(rect);
        const DLResult answer = build->DLBuildReplaceRect(rect, pending);
        replaced += answer != DLResult::NotReplaced;
        // Nothing is recorded for an identical rectangle, and `sent` keeps the colour that the
        // recorder was last given.
        if (answer == DLResult::Identical) continue;
        sendColor();
        if (answer != DLResult::ColorOverwrite) {
          ASSERT_EQ(build->DLFillRect(rect), DLResult::Ok);
        }
        continue;
      }
      DLTrapezoid t{.y = 0, .rows = kRows};
      const int kind = between(0, 3);  // left slants, right slants, both, neither
      auto& stream = streams.emplace_back(DLCarryBits::streamBytes(0, kRows));
      for (auto& b : stream) b = static_cast<std::uint8_t>(random());
      if (kind == 0 || kind == 2) {
        t.xl = between(5, 35);
        t.dxl = between(-1, 1);
        t.left = DLCarryBits(stream, 0, kRows);
      } else {
        t.xl = between(0, 1) * 8 + 2;
      }
      if (kind == 1 || kind == 2) {
        t.xr = between(25, 55);
        t.dxr = between(-1, 1);
        t.right = DLCarryBits(stream, 0, kRows);
      } else {
        t.xr = between(0, 1) * 10 + 40;
      }
      (void)direct->DLFillTrapezoid(t);
      // Offered before the colour goes out, as the offer may remove or trim what is recorded.
      // Whatever the answer, a trapezoid is then filled, unlike a rectangle; the count serves only
      // the failure message.
      replaced += build->DLBuildReplaceTrapezoid(t) != DLResult::NotReplaced;
      sendColor();
      ASSERT_EQ(build->DLFillTrapezoid(t), DLResult::Ok);
    }
    auto replayed = memory.makeShared<PaintDevice>(memory);
    ASSERT_EQ(build->DLBuildReplay(replayed.get(), false, DLReplayCheck), DLResult::Ok);
    ASSERT_EQ(replayed->pixels, direct->pixels) << "scene " << scene << ", " << replaced << " replaced";
  }
}

TEST(Recorder, ReplacesAPartlyCoveredTrapezoidOfOppositeSlopeOnlyInPart) {
  pmContext memory;
  auto build = DLBuild::DLBuildCreate(memory, format::kK8, DLBuild::kNoLimit, 0, kRows);
  // All carry bits are 0, so an edge moves by exactly its step on each row: 30, 29 and so on, down
  // to 15 on row 15.
  const std::vector<std::uint8_t> none(DLCarryBits::streamBytes(0, kRows), 0);
  // The old left edge runs from 30 down to 15, the new one from 10 up to 25: they cross, and the
  // new trapezoid leaves the old one's lower left part uncovered.
  DLTrapezoid old{.y = 0, .xl = 30, .xr = 50, .rows = kRows, .dxl = -1};
  old.left = DLCarryBits(none, 0, kRows);
  // The new left edge is 10 + row and the old one 30 - row. They meet at column 20 on row 10; from
  // row 11 on the old one lies further left, as on row 15 with 15 against 25.
  DLTrapezoid crossing{.y = 0, .xl = 10, .xr = 50, .rows = kRows, .dxl = 1};
  crossing.left = DLCarryBits(none, 0, kRows);
  const std::uint8_t one[] = {1}, two[] = {2};
  ASSERT_EQ(build->DLSetColor(one), DLResult::Ok);
  ASSERT_EQ(build->DLFillTrapezoid(old), DLResult::Ok);
  EXPECT_EQ(build->DLBuildReplaceTrapezoid(crossing), DLResult::ReplacedPrevious);
  ASSERT_EQ(build->DLSetColor(two), DLResult::Ok);
  ASSERT_EQ(build->DLFillTrapezoid(crossing), DLResult::Ok);

  auto log = std::make_shared<Log>();
  auto target = memory.makeShared<LoggingDevice>(memory, log);
  ASSERT_EQ(build->DLBuildReplay(target.get(), false, DLReplayCheck), DLResult::Ok);
  ASSERT_EQ(log->size(), 4u);
  // Trimmed to end where the new edge reaches furthest, on its last row.
  EXPECT_EQ((*log)[1].substr(0, 30), "FillTrapezoid 0:30-25 1:29-25 ");
  // Row 15 keeps columns 15 to 25 of the old trapezoid. On rows 0 to 4 its left edge is now past
  // 25, so nothing is left there, and the new trapezoid, played later, covers those places.
  EXPECT_THAT((*log)[1], testing::HasSubstr(" 15:15-25 "));

  // A new trapezoid that covers every row of the old one deletes it.
  DLTrapezoid wider{.y = 0, .xl = 10, .xr = 50, .rows = kRows, .dxl = 0};
  wider.left = DLCarryBits(none, 0, kRows);
  EXPECT_EQ(build->DLBuildReplaceTrapezoid(wider), DLResult::ReplacedPrevious);
  auto after = memory.makeShared<LoggingDevice>(memory, std::make_shared<Log>());
  ASSERT_EQ(build->DLBuildReplay(after.get(), false, DLReplayCheck), DLResult::Ok);
  EXPECT_EQ(after->log().size(), 3u);
}

TEST(Recorder, RectangleReplacementFollowsTheColourThatIsPending) {
  pmContext memory;
  auto build = DLBuild::DLBuildCreate(memory, format::kK8, DLBuild::kNoLimit, 0, kRows);
  const std::uint8_t one[] = {1}, two[] = {2};
  const DLRect band{0, 0, 20, kRows - 1};
  EXPECT_EQ(build->DLBuildReplaceRect(band, true), DLResult::NotReplaced);
  ASSERT_EQ(build->DLSetColor(one), DLResult::Ok);
  ASSERT_EQ(build->DLFillRect(band), DLResult::Ok);
  EXPECT_EQ(build->DLBuildReplaceRect(band, false), DLResult::Identical);
  EXPECT_EQ(build->DLBuildReplaceRect({0, 0, 21, kRows - 1}, true), DLResult::NotReplaced);
  EXPECT_EQ(build->DLBuildReplaceRect({0, 1, 20, kRows - 1}, true), DLResult::NotReplaced);
  const std::uint32_t records = build->recordCount();
  // This answer prepares the recorder for one colour: the next DLSetColor writes over the old
  // colour record, so the count stays, and the one after it appends again. A caller given this
  // answer must send its colour and not fill the rectangle again.
  EXPECT_EQ(build->DLBuildReplaceRect(band, true), DLResult::ColorOverwrite);
  ASSERT_EQ(build->DLSetColor(two), DLResult::Ok);  // overwrites the colour before the rectangle
  EXPECT_EQ(build->recordCount(), records);
  ASSERT_EQ(build->DLSetColor(one), DLResult::Ok);  // appends
  EXPECT_EQ(build->recordCount(), records + 1);
  ASSERT_EQ(build->DLFillRect(band), DLResult::Ok);
  // The span and the rectangle before it stand between the last rectangle and its colour, so
  // overwriting that colour would recolour them too. The last rectangle is removed instead, and is
  // missing from the log below.
  ASSERT_EQ(build->DLFillSpan({3, 0, 1}), DLResult::Ok);
  ASSERT_EQ(build->DLFillRect(band), DLResult::Ok);
  EXPECT_EQ(build->DLBuildReplaceRect(band, true), DLResult::ReplacedPrevious);  // the colour is not just before it

  auto log = std::make_shared<Log>();
  auto target = memory.makeShared<LoggingDevice>(memory, log);
  ASSERT_EQ(build->DLBuildReplay(target.get(), false, DLReplayCheck), DLResult::Ok);
  const std::string rect = "FillRect 0 0 20 15 | rop 184 mode 0 params 0,0,0 space 0";
  EXPECT_THAT(*log, ElementsAre("SetColor 2", rect, "SetColor 1", rect,
                                "FillSpan 3 0 1 | rop 184 mode 0 params 0,0,0 space 0"));
}

TEST(Recorder, ContinuesInANewBlockAndAnswersOverLimitPastItsLimit) {
  pmContext memory;
  auto build = DLBuild::DLBuildCreate(memory, format::kK8, 1000, 0, kRows);
  // One block takes 624 bytes, and 76 records of 8 bytes fill 608 of them. The next record opens a
  // second block, 2 x 624 = 1248, which passes the limit of 1000. It is kept all the same: 77
  // colours and the marker make 78 records.
  const std::uint8_t color[] = {7};
  // 76 colour records of 8 bytes fit in the first block; the 77th goes to the next.
  for (int i = 0; i < 76; ++i) ASSERT_EQ(build->DLSetColor2(color), DLResult::Ok) << i;
  EXPECT_EQ(build->recordCount(), 76u);
  EXPECT_EQ(build->DLQueryMemory(DLMemoryKey::BlockBytes), 624u);
  EXPECT_EQ(build->DLSetColor2(color), DLResult::OverLimit);
  EXPECT_EQ(build->recordCount(), 78u);  // the continuation marker counts
  EXPECT_EQ(build->DLQueryMemory(DLMemoryKey::MemoryUsed), 1248u);
  // The operations without a memory test do not answer it.
  EXPECT_EQ(build->DLSetAlpha(3), DLResult::Ok);

  auto log = std::make_shared<Log>();
  auto target = memory.makeShared<LoggingDevice>(memory, log);
  ASSERT_EQ(build->DLBuildReplay(target.get(), false, DLReplayCheck), DLResult::Ok);
  EXPECT_EQ(log->size(), 78u);
  EXPECT_EQ(log->back(), "SetAlpha 3");
}

class NeverFetched final : public DLPlaneFetch {
 public:
  DLResult fetch(const DLPlaneDesc&, std::span<std::uint8_t>) const override { return DLResult::FetchFailed; }
};

TEST(Recorder, ChargesRastersForTheirObjectAndTheirPlanes) {
  pmContext memory;
  auto build = DLBuild::DLBuildCreate(memory, format::kK8, DLBuild::kNoLimit, 0, kRows);
  auto raster = memory.makeShared<IMGRaster>();
  raster->band.planeCount = 3;
  raster->band.planes[0] = {.size = 40, .secondSize = 100};
  raster->band.planes[1] = {.size = 20, .secondSize = 50, .fetch = std::make_shared<NeverFetched>()};
  raster->band.planes[2] = {.size = 10, .secondSize = 10};
  ASSERT_EQ(build->DLDrawRaster(raster), DLResult::Ok);
  // One block of 624, 120 for the object, 48 for each of three planes, and the second sizes 100 +
  // 50 + 10 = 160 make 1048.
  EXPECT_EQ(build->DLQueryMemory(DLMemoryKey::MemoryUsed), 624u + 120u + 3u * 48u + 160u);
  EXPECT_EQ(build->DLQueryMemory(DLMemoryKey::RasterCount), 1u);
  // Only plane 0 counts here, with its 40. Plane 2 has no fetch either, yet its two sizes are
  // equal, and its 10 joins the 20 of plane 1 in the fetched total.
  EXPECT_EQ(build->DLQueryMemory(DLMemoryKey::ResidentPlaneBytes), 40u);
  EXPECT_EQ(build->DLQueryMemory(DLMemoryKey::FetchedPlaneBytes), 30u);
}

// A glyph's mask is shared by every record that draws it: the list holds it once, and a mask
// that passes the limit is answered as any record that does.
TEST(Recorder, ChargesEachMaskOnceHoweverManyRecordsDrawIt) {
  pmContext memory;
  const auto mask = [&](std::size_t bits, std::size_t bytes) {
    auto made = memory.makeShared<DLMask>();
    made->width = 8;
    made->height = 8;
    made->stride = 4;
    EXPECT_TRUE(made->bits.allocate(memory, bits));
    if (bytes > 0) {
      EXPECT_TRUE(made->bytes.allocate(memory, bytes));
    }
    return made;
  };
  const auto a = mask(1000, 0), b = mask(200, 500);
  // The limit is one block plus the whole of `a`, so three draws of `a` reach it without passing
  // it. Mask `b` then adds its object and 200 + 500 bytes, and the next draw of `a` answers over
  // the limit although it adds nothing.
  auto build = DLBuild::DLBuildCreate(memory, format::kK8, 624 + sizeof(DLMask) + 1000, 0, kRows);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(build->DLMaskFill(a, 10 * i, 0), DLResult::Ok) << i;
  EXPECT_EQ(build->DLQueryMemory(DLMemoryKey::MemoryUsed), 624u + sizeof(DLMask) + 1000u);
  EXPECT_EQ(build->DLMaskFill(b, 0, 10), DLResult::OverLimit);
  EXPECT_EQ(build->DLMaskFill(a, 0, 20), DLResult::OverLimit);
  EXPECT_EQ(build->DLQueryMemory(DLMemoryKey::MemoryUsed), 624u + 2 * sizeof(DLMask) + 1700u);
  // A line of text across a band edge draws each glyph into both bands in turn: each counts it once.
  auto upper = DLBuild::DLBuildCreate(memory, format::kK8, DLBuild::kNoLimit, 0, kRows);
  auto lower = DLBuild::DLBuildCreate(memory, format::kK8, DLBuild::kNoLimit, kRows, kRows);
  // The mask is 8 rows high and starts at row 12, so it reaches row 19, across the edge at 16. The
  // draws alternate between the lists, so a charge must be remembered for each list, not just for
  // the last one that drew the mask.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(upper->DLMaskFill(a, 10 * i, kRows - 4), DLResult::Ok) << i;
    ASSERT_EQ(lower->DLMaskFill(a, 10 * i, kRows - 4), DLResult::Ok) << i;
  }
  EXPECT_EQ(upper->DLQueryMemory(DLMemoryKey::MemoryUsed), 624u + sizeof(DLMask) + 1000u);
  EXPECT_EQ(lower->DLQueryMemory(DLMemoryKey::MemoryUsed), 624u + sizeof(DLMask) + 1000u);
}

TEST(Recorder, AnswersItsFixedOperationsAndKeepsItsClipStack) {
  pmContext memory;
  auto build = DLBuild::DLBuildCreate(memory, format::kCmyk1, DLBuild::kNoLimit, 0, kRows);
  EXPECT_EQ(build->bytesPerColor(), 4u);
  EXPECT_EQ(build->DLReclaim(32, 3), DLResult::NothingDone);
  EXPECT_EQ(build->DLReserved(), DLResult::NotSupported);
  DLBandDesc band;
  // The list holds records and no pixels, so it has no band to give, and the caller has to replay
  // it.
  EXPECT_EQ(build->DLGetBand(band), DLResult::MustReplay);
  EXPECT_EQ(build->DLPopClip(), DLResult::ClipEmpty);
  auto first = DLClip::makeRect(memory, 0, 0, 5, 5);
  auto foreign = DLClip::makeRect(memory, 0, 0, 5, 5);
  foreign->parent = DLClip::makeRect(memory, 0, 0, 1, 1);
  ASSERT_EQ(build->DLPushClip(first), DLResult::Ok);
  EXPECT_EQ(build->DLPushClip(foreign), DLResult::ForeignClip);
  EXPECT_EQ(build->clip(), first);
  EXPECT_EQ(build->DLPopClip(), DLResult::Ok);
  EXPECT_EQ(build->clip(), nullptr);
}

}  // namespace
}  // namespace xpsrender
