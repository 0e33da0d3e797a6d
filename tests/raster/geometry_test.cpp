#include "raster/geometry.h"

#include <gmock/gmock.h>

#include <random>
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

// A cursor from any step reads the bits that bit() gives, at any phase and in a slice, and 0 past
// the last step and for an edge without carries.
TEST(CarryBits, CursorsReadTheStepsInOrder) {
  const std::uint8_t stream[] = {0b0110'1101, 0b1111'0000, 0b1000'0011, 0b0101'0101};
  for (const std::int32_t y : {0, 5, -3}) {
    const DLCarryBits all(stream, y, 23);
    for (const DLCarryBits& carries : {all, all.slice(3, 9), DLCarryBits()}) {
      for (std::uint32_t from = 0; from <= carries.steps() + 2; ++from) {
        DLCarryBits::Cursor cursor(carries, from);
        for (std::uint32_t step = from; step < carries.steps() + 4; ++step)
          ASSERT_EQ(cursor.next(), carries.bit(step) ? 1 : 0) << "row " << y << " from " << from << " step " << step;
      }
    }
  }
}

// Cursors and counts read a word at a time; they give what the plain per-step formula gives for
// trapezoids of 1 to 100,000 rows from every phase, from every step near a word's or the stream's
// ends, and past the last step. Each stream is exactly its size, and its unused bits are noise.
TEST(CarryBits, CursorsAndCountsMatchThePlainFormulaAtEveryPhaseAndLength) {
  std::mt19937 random(11);
  for (const std::int32_t rows : {1, 2, 3, 7, 8, 9, 10, 57, 63, 64, 65, 66, 71, 72, 127, 128, 129, 130, 1000, 100000}) {
    for (std::int32_t y = -9; y < 9; ++y) {
      const std::size_t phase = static_cast<std::size_t>(((y % 8) + 8) % 8);
      std::vector<std::uint8_t> stream(DLCarryBits::streamBytes(y, rows));
      for (std::uint8_t& b : stream) b = static_cast<std::uint8_t>(random());
      if (rows == 129) std::fill(stream.begin(), stream.end(), std::uint8_t{0xFF});
      const auto steps = static_cast<std::uint32_t>(rows - 1);
      const auto plain = [&](std::uint32_t step) {
        const std::size_t index = phase + step;
        return step < steps ? (stream[index >> 3] >> (index & 7)) & 1 : 0;
      };
      const DLCarryBits carries(stream, y, rows);
      ASSERT_EQ(carries.steps(), steps);
      std::vector<std::uint32_t> froms;
      for (const std::uint32_t near : {0u, 56u, 63u, 64u, 126u, 127u, 128u, steps / 2})
        for (std::uint32_t d = 0; d < 3; ++d) froms.push_back(near + d);
      for (std::uint32_t d = 0; d < 3 && d <= steps; ++d) froms.push_back(steps - d);
      froms.push_back(steps + 1);
      std::uint32_t ones = 0;  // the plain count of the first `from` steps
      std::uint32_t counted = 0;
      std::sort(froms.begin(), froms.end());
      for (const std::uint32_t from : froms) {
        for (; counted < from; ++counted) ones += plain(counted);
        ASSERT_EQ(carries.ones(from), ones) << rows << " rows from " << y << ", first " << from;
        DLCarryBits::Cursor cursor(carries, from);
        // Large walks only from a few steps, to keep the test quick.
        const std::uint32_t last = steps > 1000 && from > 3 && from + 200 < steps ? from + 200 : steps + 140;
        for (std::uint32_t step = from; step < last; ++step)
          ASSERT_EQ(cursor.next(), plain(step))
              << rows << " rows from " << y << ", first " << from << ", step " << step;
        // Read up to 64 at a time (every other time 64, which may need a ninth byte), the same bits,
        // and none above them.
        for (std::uint32_t step = from, turn = 0; step < last; ++turn) {
          const std::uint32_t count =
              std::min(last - step, turn % 2 == 0 ? 64 : std::uniform_int_distribution<std::uint32_t>(1, 63)(random));
          const std::uint64_t word = carries.word(step, count);
          for (std::uint32_t i = 0; i < count; ++i)
            ASSERT_EQ((word >> i) & 1, plain(step + i)) << rows << " rows from " << y << ", step " << step + i;
          ASSERT_EQ(count == 64 ? 0 : word >> count, 0u) << rows << " rows from " << y << ", step " << step;
          step += count;
        }
        // A slice reads the same bits within the same bytes.
        const DLCarryBits part = carries.slice(from, 130);
        DLCarryBits::Cursor sliced(part, 0);
        for (std::uint32_t i = 0; i < part.steps() + 70; ++i)
          ASSERT_EQ(sliced.next(), i < part.steps() ? plain(from + i) : 0) << rows << " rows, slice at " << from;
        ASSERT_EQ(part.ones(), carries.ones(from + part.steps()) - ones);
      }
      EXPECT_EQ(carries.ones(), carries.ones(steps + 5));
    }
  }
}

// Written streams hold each step's bit at the row's phase and nothing else, whether the source
// stands at the same phase (copied by bytes) or not, into destinations long and short.
TEST(CarryBits, WrittenStreamsHoldExactlyTheSteps) {
  std::mt19937 random(3);
  std::vector<std::uint8_t> noise(40);
  for (int trial = 0; trial < 2000; ++trial) {
    for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>(random());
    const auto y = static_cast<std::int32_t>(random() % 64) - 32, rows = static_cast<std::int32_t>(random() % 200);
    const DLCarryBits whole(noise, y, rows + 1);
    const auto from = static_cast<std::uint32_t>(random() % (static_cast<std::uint32_t>(rows) + 1));
    const DLCarryBits part = whole.slice(from, static_cast<std::uint32_t>(random() % 100));
    const std::int32_t at = static_cast<std::int32_t>(from) + y + (trial % 3 == 0 ? 3 : 0);
    const std::size_t size = DLCarryBits::streamBytes(at, static_cast<std::int32_t>(part.steps()) + 1) -
                             (trial % 5 == 0 && part.steps() > 8 ? 1 : 0);
    std::vector<std::uint8_t> written(size, 0xA5), expected(size, 0);
    part.writeStream(written, at);
    const auto phase = static_cast<std::size_t>(((at % 8) + 8) % 8);
    for (std::uint32_t i = 0; i < part.steps(); ++i)
      if (part.bit(i) && (phase + i) / 8 < size)
        expected[(phase + i) / 8] |= static_cast<std::uint8_t>(1u << ((phase + i) % 8));
    ASSERT_EQ(written, expected) << "trial " << trial;
  }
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
