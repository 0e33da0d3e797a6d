#include "display/pattern.h"

#include <gmock/gmock.h>

#include "display/logging_device.h"

namespace xpsrender {
namespace {

using testing::ElementsAre;
using Log = LoggingDevice::Log;

constexpr std::int32_t kW = 10;
constexpr std::int32_t kH = 4;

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
  EXPECT_EQ(tile.log->size(), 1u);
  tile.logger->answerDrawingWith(DLResult::OverLimit);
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
  ASSERT_EQ(tile.pattern->DLSetAlpha(255), DLResult::Ok);
  EXPECT_FALSE(tile.pattern->transparencyUsed());
  ASSERT_EQ(tile.pattern->DLSetAlpha(128), DLResult::Ok);
  EXPECT_TRUE(tile.pattern->transparencyUsed());
  // Transparency used: the pattern negotiates as a blend-space device.
  RasterFormatCode answer = format::kK8;
  EXPECT_EQ(tile.pattern->DLQuery(DLQueryKey::Format8Bit, &answer), DLResult::Ok);
  EXPECT_EQ(answer, format::kNone);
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
  tile.cell->tile = memory.makeShared<Grouping>(memory, tile.log, inner);
  tile.transparency = true;
  EXPECT_EQ(tile.pattern->DLBeginGroup({}), tile.pattern);
  EXPECT_EQ(tile.cell->tile, inner);
  EXPECT_TRUE(tile.pattern->transparencyUsed());
}

}  // namespace
}  // namespace xpsrender
