/*
 * Checks a device that draws into a pattern's tile: it folds spans, rectangles and trapezoids into
 * a 10 by 4 cell and passes state and objects on. The tests draw through `pattern`, which forwards
 * to the device in `cell->tile`, and mostly read the result from a shared log. Order counts there,
 * since a wrapped span gives its pieces from left to right and a refused call must leave no line.
 * Group calls may put another device into the cell.
 */
#include "display/pattern.h"

#include <gmock/gmock.h>

#include <functional>

#include "display/logging_device.h"

namespace xpsrender {
namespace {

using testing::ElementsAre;
using Log = LoggingDevice::Log;

constexpr std::int32_t kW = 10;
constexpr std::int32_t kH = 4;

// Builds a pattern over a logging tile. The pattern gets the address of this object's
// `transparency`, so a Tile must stay in place, neither copied nor moved, while its pattern is in
// use. The log is shared with the device and stays readable after a test puts another device into
// the cell.
struct Tile {
  explicit Tile(pmContext& memory) : log(std::make_shared<Log>()) {
    cell = memory.makeShared<DLPatternCell>();
    logger = memory.makeShared<LoggingDevice>(memory, log);
    cell->tile = logger;
    cell->width = kW;
    cell->height = kH;
    pattern = DLPatternCreate(memory, format::kK8, cell, &transparency, nullptr);
  }
  // The spans that reached the tile, without their state.
  std::vector<std::string> spans() const {
    std::vector<std::string> lines;
    // A line without state, such as PopClip, has no bar: find then answers npos, and substr keeps
    // the whole line.
    for (const std::string& line : *log) lines.push_back(line.substr(0, line.find(" |")));
    return lines;
  }

  bool transparency = false;
  std::shared_ptr<Log> log;
  std::shared_ptr<DLPatternCell> cell;
  std::shared_ptr<LoggingDevice> logger;
  std::shared_ptr<DLPattern> pattern;
};

TEST(Patterns, FoldSpansIntoTheTile) {
  pmContext memory;
  Tile tile(memory);
  ASSERT_NE(tile.pattern, nullptr);
  // This span runs from 7 to 16 on row 0, so it splits at column 10 into 7 to 9 and, 10 columns
  // back, 0 to 6. Row -1 folds to 3. The last span starts at -5, which is column 5 of the tile,
  // and its 26 pixels come out as 5 + 10 + 10 + 1 on row 5 - 4 = 1.
  ASSERT_EQ(tile.pattern->DLFillSpan({0, kW - 3, kW + 6}), DLResult::Ok);  // 10 pixels over the edge
  ASSERT_EQ(tile.pattern->DLFillSpan({-1, 2, 3}), DLResult::Ok);           // lands on the last row
  ASSERT_EQ(tile.pattern->DLFillSpan({5, -5, 20}), DLResult::Ok);          // longer than the tile
  EXPECT_THAT(tile.spans(), ElementsAre("FillSpan 0 7 9", "FillSpan 0 0 6", "FillSpan 3 2 3", "FillSpan 1 5 9",
                                        "FillSpan 1 0 9", "FillSpan 1 0 9", "FillSpan 1 0 0"));
  EXPECT_TRUE(tile.pattern->drawn());
}

TEST(Patterns, MoveTheRampWithEachPieceAndPutItBack) {
  pmContext memory;
  Tile tile(memory);
  const DLColorRamp ramp{.x0 = 3, .y0 = 1, .count = 1};
  ASSERT_EQ(tile.pattern->DLSetColorRamp(ramp), DLResult::Ok);
  ASSERT_EQ(tile.pattern->DLFillSpan({1, 2, 5}), DLResult::Ok);  // needs no wrap: the ramp stays
  // Row 5 folds to row 1, so the ramp's y0 moves by the same 4, from 1 to -3. The piece from 8 to
  // 9 stays in its columns and keeps x0 at 3; the piece from 10 to 12 lands 10 columns to the
  // left, so x0 becomes -7. Without the last ramp call, later drawing would be shaded from the
  // moved origin.
  ASSERT_EQ(tile.pattern->DLFillSpan({5, 8, 12}), DLResult::Ok);
  EXPECT_THAT(tile.spans(),
              ElementsAre("SetColorRamp 3 1 0:0:0", "FillSpan 1 2 5", "SetColorRamp 3 -3 0:0:0", "FillSpan 1 8 9",
                          "SetColorRamp -7 -3 0:0:0", "FillSpan 1 0 2", "SetColorRamp 3 1 0:0:0"));
}

TEST(Patterns, AnswerTheFirstFailureOfATrapezoidsRows) {
  pmContext memory;
  Tile tile(memory);
  tile.logger->answerDrawingWith(DLResult::OutOfMemory);
  EXPECT_EQ(tile.pattern->DLFillTrapezoid({.y = 0, .xl = 0, .xr = 3, .rows = 3}), DLResult::OutOfMemory);
  // The logger notes a call even when it answers a failure, so one line means that the first of
  // the three rows ended the trapezoid.
  EXPECT_EQ(tile.log->size(), 1u);
  tile.logger->answerDrawingWith(DLResult::OverLimit);
  // Rows 0 to 2 add three lines to the one already there: all are drawn, and the answer still
  // tells of the limit.
  EXPECT_EQ(tile.pattern->DLFillRect({0, 0, 3, 2}), DLResult::OverLimit);
  EXPECT_EQ(tile.log->size(), 4u);  // over the limit is no reason to stop
}

TEST(Patterns, RefuseASecondColourAndNoteTransparency) {
  pmContext memory;
  Tile tile(memory);
  const std::uint8_t color[] = {1};
  EXPECT_EQ(tile.pattern->DLSetColor2(color), DLResult::Refused);
  EXPECT_EQ(tile.pattern->DLReserved(), DLResult::NotSupported);
  EXPECT_EQ(tile.pattern->DLQuery(DLQueryKey::ShapeBox, {}), DLResult::BadArgument);
  EXPECT_FALSE(tile.pattern->transparencyUsed());
  // 255 is full opacity and leaves the mark clear; 128 lets something show through and sets it.
  ASSERT_EQ(tile.pattern->DLSetAlpha(255), DLResult::Ok);
  EXPECT_FALSE(tile.pattern->transparencyUsed());
  ASSERT_EQ(tile.pattern->DLSetAlpha(128), DLResult::Ok);
  EXPECT_TRUE(tile.pattern->transparencyUsed());
  // Transparency used: the pattern negotiates as a blend-space device.
  RasterFormatCode answer = format::kK8;
  EXPECT_EQ(tile.pattern->DLQuery(DLQueryKey::Format8Bit, &answer), DLResult::Ok);
  EXPECT_EQ(answer, format::kNone);
}

// Everything but the spans, rectangles and trapezoids, which become folded spans, reaches the tile
// as it would reach a device drawn on directly; a span inside the tile is not changed by the fold.
TEST(Patterns, PassStateAndObjectsInsideTheTileOnUnchanged) {
  pmContext memory;
  Tile tile(memory);
  auto direct = memory.makeShared<LoggingDevice>(memory, std::make_shared<Log>());
  // One set of objects serves both runs: the log names a mask by its address, so separate objects
  // would make the two logs differ.
  auto mask = memory.makeShared<DLMask>();
  auto raster = memory.makeShared<IMGRaster>();
  auto clip = DLClip::makeRect(memory, 0, 0, kW, kH);
  auto cell = memory.makeShared<DLPatternCell>();
  auto masks = memory.makeShared<DLSoftMaskArray>(&memory);
  const std::uint8_t color[] = {7};
  const auto draw = [&](const std::shared_ptr<DLRenderDevice>& device, bool pattern) {
    DLRenderDevice& d = *device;
    // Rop and mode go through the header of the device that receives them, sent only when changed.
    const auto rop = [&](std::uint8_t value) { return pattern ? d.DLSetRop(value) : d.changeRop(value); };
    const auto mode = [&](std::uint32_t value) { return pattern ? d.DLSetMode(value) : d.changeMode(value); };
    // A braced list evaluates its calls from left to right, and the comparison of the logs depends
    // on that order. The rop is set twice to the same value, and the pattern must drop the repeat
    // just as changeRop does. The mask at 25, -6 starts outside the tile and must still arrive
    // with that place, as masks are not folded.
    const DLResult answers[] = {d.DLSetColor(color),
                                d.DLSetPattern(cell),
                                d.DLSetPatternOrigin(2, 3),
                                d.DLSetScreens({}),
                                d.DLPushClip(clip),
                                rop(0x88),
                                rop(0x88),
                                mode(1),
                                d.DLMaskFill(mask, 25, -6),
                                d.DLFillSpan({1, 2, 5}),
                                d.DLDrawRaster(raster),
                                d.DLSetObjectClass(2, 1),
                                d.DLSetColorConverter(nullptr),
                                d.DLPopClip(),
                                d.DLSetSoftMask(masks, 1),
                                d.DLSetKnockout(1),
                                d.DLSetBlendMode(3),
                                d.DLFillBand(),
                                d.DLFinish()};
    for (const DLResult answer : answers) EXPECT_EQ(answer, DLResult::Ok);
    EXPECT_EQ(d.DLBeginGroup({.knockout = 1}), device);
    EXPECT_EQ(d.DLEndGroup(), device);
  };
  draw(tile.pattern, true);
  draw(direct, false);
  EXPECT_EQ(*tile.log, direct->log());
  EXPECT_TRUE(tile.pattern->drawn());
  EXPECT_TRUE(tile.pattern->transparencyUsed());
  EXPECT_TRUE(tile.pattern->clips().empty());
}

// Drawing alone marks the tile drawn; transparency is marked by what needs compositing.
TEST(Patterns, NoteDrawingAndTransparencyByWhatTheTileReceives) {
  pmContext memory;
  // The first plane is gray in each raster, so the type of the second alone decides whether
  // transparency is noted.
  const auto rasterWith = [&](PlaneType type) {
    auto raster = memory.makeShared<IMGRaster>();
    raster->band.planeCount = 2;
    raster->band.planes[0].type = PlaneType::Gray;
    raster->band.planes[1].type = type;
    return raster;
  };
  const struct {
    const char* what;
    std::function<DLResult(DLPattern&)> operation;
    bool drawn, transparency;
  } cases[] = {
      {"mask", [&](DLPattern& p) { return p.DLMaskFill(memory.makeShared<DLMask>(), 0, 0); }, true, false},
      {"opaque raster", [&](DLPattern& p) { return p.DLDrawRaster(rasterWith(PlaneType::Gray)); }, true, false},
      {"raster with alpha", [&](DLPattern& p) { return p.DLDrawRaster(rasterWith(PlaneType::Alpha)); }, true, true},
      {"raster with shape", [&](DLPattern& p) { return p.DLDrawRaster(rasterWith(PlaneType::Shape)); }, true, true},
      {"knockout", [](DLPattern& p) { return p.DLSetKnockout(1); }, false, true},
      {"blend mode", [](DLPattern& p) { return p.DLSetBlendMode(2); }, false, true},
      {"colour", [](DLPattern& p) { return p.DLSetColor({}); }, false, false},
  };
  for (const auto& c : cases) {
    // A new tile starts with both marks clear, so what one case sets cannot hide a failure in the
    // next.
    Tile tile(memory);
    ASSERT_EQ(c.operation(*tile.pattern), DLResult::Ok) << c.what;
    EXPECT_EQ(tile.pattern->drawn(), c.drawn) << c.what;
    EXPECT_EQ(tile.pattern->transparencyUsed(), c.transparency) << c.what;
  }
}

TEST(Patterns, KeepTheirOwnClipStackAndFileSoftMasksWithThePage) {
  // Keeps each array it is given and answers what the test has set, so that both acceptance and
  // refusal can be played.
  class Table final : public DLSoftMaskTable {
   public:
    DLResult add(const std::shared_ptr<const DLSoftMaskArray>& masks) override {
      added.push_back(masks);
      return answer;
    }
    std::vector<std::shared_ptr<const DLSoftMaskArray>> added;
    DLResult answer = DLResult::Ok;
  };
  pmContext memory;
  Tile tile(memory);
  Table table;
  tile.pattern = DLPatternCreate(memory, format::kK8, tile.cell, &tile.transparency, &table);
  // Nothing to pop is refused before the tile hears of it; so is no clip at all.
  EXPECT_EQ(tile.pattern->DLPopClip(), DLResult::ClipEmpty);
  EXPECT_EQ(tile.pattern->DLPushClip(nullptr), DLResult::BadArgument);
  auto clip = DLClip::makeRect(memory, 0, 0, 4, 4);
  ASSERT_EQ(tile.pattern->DLPushClip(clip), DLResult::Ok);
  EXPECT_EQ(tile.pattern->clip(), clip);
  // A clip of another stack is refused.
  auto foreign = DLClip::makeRect(memory, 0, 0, 2, 2);
  foreign->parent = DLClip::makeRect(memory, 0, 0, 3, 3);
  EXPECT_EQ(tile.pattern->DLPushClip(foreign), DLResult::ForeignClip);
  ASSERT_EQ(tile.pattern->DLPopClip(), DLResult::Ok);
  EXPECT_THAT(tile.spans(), ElementsAre(testing::StartsWith("PushClip "), "PopClip"));

  auto masks = memory.makeShared<DLSoftMaskArray>(&memory);
  ASSERT_EQ(tile.pattern->DLSetSoftMask(masks, 1), DLResult::Ok);
  ASSERT_EQ(table.added.size(), 1u);
  EXPECT_EQ(table.added[0], masks);
  table.answer = DLResult::OutOfMemory;
  // The table's failure becomes the pattern's answer, and the tile is not told. The three lines in
  // the log are the push, the pop and the first soft mask.
  EXPECT_EQ(tile.pattern->DLSetSoftMask(masks, 1), DLResult::OutOfMemory);
  EXPECT_EQ(tile.log->size(), 3u);  // the refused one never reached the tile
}

TEST(Patterns, DrawAGroupIntoTheDeviceThatTheTileAnswers) {
  class Grouping final : public LoggingDevice {
   public:
    Grouping(pmContext& memory, std::shared_ptr<Log> log, std::shared_ptr<DLRenderDevice> inner)
        : LoggingDevice(memory, std::move(log)), inner_(std::move(inner)) {}
    std::shared_ptr<DLRenderDevice> DLBeginGroup(const DLGroupInfo&) override { return inner_; }

   private:
    std::shared_ptr<DLRenderDevice> inner_;
  };
  pmContext memory;
  Tile tile(memory);
  auto inner = memory.makeShared<LoggingDevice>(memory, std::make_shared<Log>());
  // The cell gets its new device after the pattern was made, which works because the pattern finds
  // the tile through the cell when a call arrives.
  tile.cell->tile = memory.makeShared<Grouping>(memory, tile.log, inner);
  tile.transparency = true;
  // The pattern answers itself, so the caller keeps drawing through it, while the cell now holds
  // the device that the group opened.
  EXPECT_EQ(tile.pattern->DLBeginGroup({}), tile.pattern);
  EXPECT_EQ(tile.cell->tile, inner);
  EXPECT_TRUE(tile.pattern->transparencyUsed());
}

// When the group closes, the device it answers takes the tile back.
TEST(Patterns, TakeTheTileBackWhenAGroupCloses) {
  class Inner final : public LoggingDevice {
   public:
    Inner(pmContext& memory, std::shared_ptr<Log> log, std::shared_ptr<DLRenderDevice> outer)
        : LoggingDevice(memory, std::move(log)), outer_(std::move(outer)) {}
    std::shared_ptr<DLRenderDevice> DLEndGroup() override { return outer_; }

   private:
    std::shared_ptr<DLRenderDevice> outer_;
  };
  pmContext memory;
  Tile tile(memory);
  const std::shared_ptr<DLRenderDevice> recorder = tile.cell->tile;
  tile.cell->tile = memory.makeShared<Inner>(memory, tile.log, recorder);
  // `transparency` is still false here, so the mark checked below comes from closing the group.
  EXPECT_EQ(tile.pattern->DLEndGroup(), tile.pattern);
  EXPECT_EQ(tile.cell->tile, recorder);
  EXPECT_TRUE(tile.pattern->transparencyUsed());
}

}  // namespace
}  // namespace xpsrender
