#include "raster/geometry.h"

#include <gmock/gmock.h>

#include <vector>

namespace xpsrender {
namespace {

using testing::ElementsAre;

TEST(CarryBits, StartAtTheRowsPhaseAndIgnoreTheBitsBeforeIt) {
  // Row 13 starts at bit 5; the low bits are noise that no reader may see.
  const std::uint8_t stream[] = {0b1011'1111, 0b0000'0001};
  const DLCarryBits carries(stream, 13, 5);  // 4 steps: bits 5, 6, 7, 8
  EXPECT_EQ(carries.steps(), 4u);
  EXPECT_TRUE(carries.bit(0));
  EXPECT_FALSE(carries.bit(1));
  EXPECT_TRUE(carries.bit(2));
  EXPECT_TRUE(carries.bit(3));
  EXPECT_EQ(carries.ones(), 3u);
  EXPECT_EQ(carries.ones(2), 1u);

  std::uint8_t written[2] = {0xFF, 0xFF};
  carries.writeStream(written, 13);
  EXPECT_THAT(written, ElementsAre(0b1010'0000, 0b0000'0001));
  EXPECT_EQ(DLCarryBits::streamBytes(13, 5), 2u);
  EXPECT_EQ(DLCarryBits::streamBytes(-3, 5), 2u);  // -3 mod 8 is 5
  EXPECT_EQ(DLCarryBits::streamBytes(8, 1), 0u);
}

TEST(CarryBits, SlicesKeepTheirSteps) {
  const std::uint8_t stream[] = {0b0110'1100, 0b1111'0000, 0b0000'0011};
  const DLCarryBits all(stream, 0, 21);
  for (std::uint32_t from = 0; from < 20; ++from) {
    const DLCarryBits part = all.slice(from, 5);
    for (std::uint32_t i = 0; i < part.steps(); ++i) ASSERT_EQ(part.bit(i), all.bit(from + i)) << from;
  }
  EXPECT_EQ(all.ones(), 10u);
}

std::vector<DLSpan> walk(const DLTrapezoid& trapezoid) {
  std::vector<DLSpan> spans;
  (void)DLTrapezoidWalk(trapezoid, [&](DLSpan span) {
    spans.push_back(span);
    return DLResult::Ok;
  });
  return spans;
}

TEST(Trapezoids, StepEachEdgeByItsSlopeAndCarry) {
  const std::uint8_t left[] = {0b0000'0010};   // from row 0: steps 0.. -> only step 1 carries
  const std::uint8_t right[] = {0b0000'0101};  // steps 0 and 2 carry
  DLTrapezoid trapezoid{.y = 0, .xl = 10, .xr = 20, .rows = 4, .dxl = -1, .dxr = 2};
  trapezoid.left = DLCarryBits(left, 0, 4);
  trapezoid.right = DLCarryBits(right, 0, 4);
  EXPECT_THAT(walk(trapezoid), ElementsAre(DLSpan{0, 10, 20}, DLSpan{1, 9, 23}, DLSpan{2, 9, 25}, DLSpan{3, 8, 28}));
  EXPECT_EQ(trapezoid.lastLeft(), 8);
  EXPECT_EQ(trapezoid.lastRight(), 28);

  const std::vector<DLSpan> whole = walk(trapezoid);
  const std::vector<DLSpan> tail = walk(trapezoid.slice(2, 2));
  EXPECT_THAT(tail, ElementsAre(whole[2], whole[3]));
}

TEST(Trapezoids, AnswerTheFirstFailureOfTheirRows) {
  const DLTrapezoid trapezoid{.y = 0, .xl = 0, .xr = 5, .rows = 5};
  int rows = 0;
  const DLResult result = DLTrapezoidWalk(trapezoid, [&](DLSpan span) {
    ++rows;
    return span.y == 1 ? DLResult::OverLimit : span.y == 3 ? DLResult::OutOfMemory : DLResult::Ok;
  });
  EXPECT_EQ(result, DLResult::OverLimit);  // the first; the walk goes on after it
  EXPECT_EQ(rows, 4);                      // and stops at a real failure
}

}  // namespace
}  // namespace xpsrender
