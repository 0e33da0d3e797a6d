#include "graphics/fill/column_cut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "graphics/fill/span_coalescer.h"

namespace xpsrender {
namespace {

// The rows that reach it, in order, each trapezoid row by row; and whether every trapezoid could
// be stored: no higher than a run, with the carry bits of each of its row steps.
class RowLog final : public PDIFillDevice {
 public:
  GlueResult fillSpan(std::int32_t y, std::int32_t x0, std::int32_t x1) override {
    if (x0 > x1) ++crossed;
    rows.push_back({y, x0, x1});
    return GlueResult::Ok;
  }
  GlueResult fillRect(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) override {
    for (std::int32_t y = y0; y <= y1; ++y) static_cast<void>(fillSpan(y, x0, x1));
    return GlueResult::Ok;
  }
  GlueResult fillTrapezoid(const PDITrapezoid& t) override {
    ++trapezoids;
    const auto bits = std::size_t{t.bitOffset} + static_cast<std::size_t>(t.height) - 1;
    const auto lacking = [&](std::span<const std::uint8_t> carry) { return !carry.empty() && carry.size() * 8 < bits; };
    if (t.height > PDISpanCoalescer::kMaxRunHeight || t.bitOffset > 7 || lacking(t.leftCarry) || lacking(t.rightCarry))
      ++unfit;
    return PDITrapezoidToSpans(t, *this);
  }
  bool takesTrapezoids() const override { return true; }

  std::vector<std::array<std::int32_t, 3>> rows;
  int trapezoids = 0, unfit = 0, crossed = 0;
};

// Trapezoids of every slant, with and without carries, tall and short, cut by columns that miss
// them, hold them, or cross either side or both anywhere along them: what passes is each row cut
// to the columns, empty rows left out, in stretches the display list can store, the rows in order.
TEST(ColumnCut, TrapezoidsPaintTheirRowsCutToTheColumns) {
  std::mt19937 random(1031);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  int cutSome = 0, passed = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    const int height = trial % 9 == 0 ? 1 : pick(2, PDISpanCoalescer::kMaxRunHeight);
    const int top = pick(-40, 4000);
    const int steps[] = {0, -1, 1, -3, 2, pick(-127, 126)};
    const auto leftStep = static_cast<std::int8_t>(steps[trial % 6]);
    const auto rightStep = static_cast<std::int8_t>(trial % 4 == 0 ? leftStep : steps[pick(0, 5)]);
    PDITrapezoid t;
    t.top = top, t.height = height, t.bitOffset = static_cast<std::uint32_t>(top & 7);
    t.leftStep = leftStep, t.rightStep = rightStep;
    // Carries in a buffer with room to spare, as fills hand on a tail of their streams.
    const auto bytes = static_cast<std::size_t>((t.bitOffset + height + 6) / 8 + pick(0, 2));
    std::vector<std::uint8_t> leftBits(bytes), rightBits(bytes);
    const int density = pick(0, 4);
    for (std::size_t k = 0; k < bytes; ++k) {
      for (int b = 0; b < 8; ++b) {
        if (pick(0, 3) < density) leftBits[k] |= static_cast<std::uint8_t>(1u << b);
        if (pick(0, 3) < density) rightBits[k] |= static_cast<std::uint8_t>(1u << b);
      }
    }
    if (trial % 3 != 0) t.leftCarry = leftBits;
    if (trial % 5 != 0) t.rightCarry = rightBits;
    // Sides that do not cross: the right one starts far enough over to stay right of the left.
    t.left = pick(-3000, 3000);
    const std::int64_t gap = std::int64_t{height} * (std::max(0, leftStep + 1 - rightStep)) + pick(0, 50);
    t.right = static_cast<std::int32_t>(t.left + gap);
    // The rows as painted, to choose columns that cut them somewhere.
    RowLog plain;
    ASSERT_EQ(PDITrapezoidToSpans(t, plain), GlueResult::Ok);
    std::int32_t least = INT32_MAX, most = INT32_MIN;
    for (const auto& r : plain.rows) least = std::min(least, r[1]), most = std::max(most, r[2]);
    const auto within = [&] {
      return least + static_cast<std::int32_t>((std::int64_t{most} - least) * pick(0, 100) / 100);
    };
    std::int32_t x0 = within(), x1 = within();
    if (x0 > x1) std::swap(x0, x1);
    switch (trial % 7) {
      case 0: x0 = least - pick(0, 5); break;                // only the right cut
      case 1: x1 = most + pick(0, 5); break;                 // only the left cut
      case 2: x0 = least, x1 = most; break;                  // nothing cut
      case 3: x0 = most + 1, x1 = most + pick(1, 9); break;  // all cut away
      case 4: x1 = x0 + pick(0, 2); break;                   // a narrow run of columns
      case 5: x1 = x0 - pick(1, 3); break;                   // no columns at all
      default: break;
    }
    RowLog got;
    PDIColumnCut cut(got, x0, x1);
    ASSERT_EQ(cut.fillTrapezoid(t), GlueResult::Ok);
    std::vector<std::array<std::int32_t, 3>> want;
    for (const auto& r : plain.rows) {
      const std::int32_t a = std::max(r[1], x0), b = std::min(r[2], x1);
      if (a <= b) want.push_back({r[0], a, b});
    }
    ASSERT_EQ(got.rows, want) << "trial " << trial << " columns " << x0 << " " << x1;
    ASSERT_EQ(got.unfit, 0) << "trial " << trial;
    ASSERT_EQ(got.crossed, 0) << "trial " << trial;
    // A side's steps keep one sign, so a cut makes at most a few stretches of it.
    ASSERT_LE(got.trapezoids, 3) << "trial " << trial;
    cutSome += want.size() != plain.rows.size() || want != plain.rows ? 1 : 0;
    passed += !want.empty() ? 1 : 0;
  }
  EXPECT_GT(cutSome, 10000);
  EXPECT_GT(passed, 12000);
}

// Spans and rectangles lose the columns outside; those wholly outside go nowhere.
TEST(ColumnCut, SpansAndRectanglesKeepTheirColumnsWithin) {
  struct Case {
    std::int32_t x0, x1;        // of the span or rectangle
    std::int32_t want0, want1;  // what reaches the device; want0 > want1 for nothing
  };
  for (const Case c : {Case{0, 9, 10, 9}, Case{5, 15, 10, 15}, Case{12, 18, 12, 18}, Case{15, 30, 15, 20},
                       Case{21, 30, 21, 20}, Case{-5, 40, 10, 20}, Case{10, 10, 10, 10}, Case{20, 20, 20, 20}}) {
    RowLog spans, rects;
    PDIColumnCut a(spans, 10, 20), b(rects, 10, 20);
    ASSERT_EQ(a.fillSpan(7, c.x0, c.x1), GlueResult::Ok);
    ASSERT_EQ(b.fillRect(c.x0, 3, c.x1, 4), GlueResult::Ok);
    if (c.want0 > c.want1) {
      EXPECT_TRUE(spans.rows.empty()) << c.x0 << " " << c.x1;
      EXPECT_TRUE(rects.rows.empty()) << c.x0 << " " << c.x1;
      continue;
    }
    EXPECT_EQ(spans.rows, (std::vector<std::array<std::int32_t, 3>>{{7, c.want0, c.want1}})) << c.x0 << " " << c.x1;
    EXPECT_EQ(rects.rows, (std::vector<std::array<std::int32_t, 3>>{{3, c.want0, c.want1}, {4, c.want0, c.want1}}))
        << c.x0 << " " << c.x1;
  }
}

}  // namespace
}  // namespace xpsrender
