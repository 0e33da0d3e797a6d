#include "graphics/fill/ring_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <memory_resource>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

#include "graphics/fill/row_rasterizer.h"
#include "graphics/fill/span_coalescer.h"
#include "graphics/oracle.h"
#include "run_log.h"

namespace xpsrender {
namespace {

using testing::Ring;
using testing::RunLog;

// A flattened ellipse: `sides` points about (cx, cy), turning either way.
Ring ellipse(double cx, double cy, double rx, double ry, int sides, bool clockwise, double turn = 0) {
  Ring ring;
  for (int i = 0; i < sides; ++i) {
    const double a = turn + (clockwise ? -1 : 1) * 2 * std::numbers::pi * i / sides;
    ring.push_back({static_cast<float>(cx + rx * std::cos(a)), static_cast<float>(cy + ry * std::sin(a))});
  }
  return ring;
}

// A clip of a few random spans a row, or many.
class RandomClip final : public PDIClipRowSource {
 public:
  RandomClip(std::mt19937& random, std::int32_t first, std::int32_t last, std::int32_t x0, std::int32_t x1, int most)
      : first_(first) {
    for (std::int32_t y = first; y <= last; ++y) {
      std::vector<PDISpan> spans;
      std::int32_t x = x0 + static_cast<std::int32_t>(random() % 40);
      for (int k = static_cast<int>(random() % static_cast<unsigned>(most + 1)); k > 0 && x <= x1; --k) {
        const std::int32_t end = x + static_cast<std::int32_t>(random() % 300);
        spans.push_back({x, end});
        x = end + 2 + static_cast<std::int32_t>(random() % 60);
      }
      rows_.push_back(spans);
    }
  }
  std::span<const PDISpan> rowOf(std::int32_t y) override {
    EXPECT_GT(y, asked_);
    asked_ = y;
    return at(y);
  }
  std::span<const PDISpan> at(std::int32_t y) const { return rows_[static_cast<std::size_t>(y - first_)]; }

 private:
  std::int32_t first_, asked_ = INT32_MIN;
  std::vector<std::vector<PDISpan>> rows_;
};

// Rings of every kind that a radial gradient makes, and others of the same shape: nested
// ellipses (a band), ellipses that cross or lie apart (a cone's), a lone ellipse, ellipses a
// pixel or less across or on pixel centres, thin ones, and all of them cut to a box as the fill
// cuts a path to its clip. Painted in rows and columns that cut them or not, and through clips of
// a few spans a row or many, they paint each pixel of the sweep's rows, cut and met alike, once,
// in trapezoids that the display list holds.
TEST(RingRows, PaintsTheSweepsRows) {
  std::mt19937 random(2030);
  const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
  std::int64_t pixels = 0;
  for (int trial = 0; trial < 6000; ++trial) {
    const int kind = trial % 6;
    const double cx = uniform(-40, 900), cy = uniform(-40, 900);
    const double rx = kind == 4 ? uniform(0.2, 3) : uniform(1, 500), ry = kind == 5 ? uniform(0.3, 2) : uniform(1, 500);
    const int sides = 3 + static_cast<int>(uniform(0, 300));
    const bool clockwise = trial % 2 == 0;
    std::vector<Ring> rings{ellipse(cx, cy, rx, ry, sides, clockwise)};
    if (kind == 0 || kind == 4 || kind == 5) {
      // A band: the inner ellipse a little smaller, its centre moved a little.
      const double t = uniform(0.5, 0.999);
      rings.push_back(ellipse(cx + uniform(-2, 2), cy + uniform(-2, 2), rx * t, ry * t,
                              3 + static_cast<int>(uniform(0, 300)), trial % 4 < 2));
    } else if (kind == 1 || kind == 2) {
      // Crossing, touching or apart.
      rings.push_back(ellipse(cx + uniform(-rx * 2, rx * 2), cy + uniform(-ry * 2, ry * 2), uniform(1, 400),
                              uniform(1, 400), 3 + static_cast<int>(uniform(0, 100)), trial % 4 < 2, uniform(0, 3)));
    }
    if (trial % 7 == 3) {
      // On pixel centres and pixel edges.
      for (Ring& ring : rings)
        for (PDIPoint& p : ring) p = {std::round(p.x * 2) / 2, std::round(p.y * 2) / 2};
    }
    PDIGlueList list = testing::glueOf(rings);
    if (trial % 3 != 0) {
      const auto x0 = static_cast<float>(uniform(-50, 800)), y0 = static_cast<float>(uniform(-50, 800));
      list.PDIClipPathToRect(
          {x0, y0, x0 + static_cast<float>(uniform(2, 900)), y0 + static_cast<float>(uniform(2, 900))});
    }
    PDIRingRows ring(list);
    PDIRowRasterizer sweep(list, FillRule::EvenOdd, PixelRule::Centre);
    ASSERT_TRUE(ring.taken()) << "trial " << trial;
    ASSERT_EQ(ring.empty(), sweep.empty()) << "trial " << trial;
    if (ring.empty()) continue;
    ASSERT_EQ(ring.firstRow(), sweep.firstRow()) << "trial " << trial;
    ASSERT_EQ(ring.lastRow(), sweep.lastRow()) << "trial " << trial;
    ASSERT_EQ(ring.firstColumn(), sweep.firstColumn()) << "trial " << trial;
    ASSERT_EQ(ring.lastColumn(), sweep.lastColumn()) << "trial " << trial;
    // Rows and columns that hold the ring or cut it.
    const bool cuts = trial % 4 == 1;
    const std::int32_t first = ring.firstRow() + (cuts ? static_cast<std::int32_t>(uniform(-5, 50)) : 0);
    const std::int32_t last = ring.lastRow() - (cuts ? static_cast<std::int32_t>(uniform(-5, 50)) : 0);
    const std::int32_t x0 = ring.firstColumn() + (cuts ? static_cast<std::int32_t>(uniform(-5, 200)) : -1);
    const std::int32_t x1 = ring.lastColumn() - (cuts ? static_cast<std::int32_t>(uniform(-5, 200)) : -1);
    std::optional<RandomClip> clip;
    if (trial % 5 == 2) clip.emplace(random, first, last, x0 - 50, x1 + 50, trial % 10 == 2 ? 9 : 2);
    RunLog device(true);
    ASSERT_EQ(ring.PDIFillRows(device, first, last, x0, x1, clip ? &*clip : nullptr), GlueResult::Ok);
    std::int64_t twice = 0;
    const std::vector<std::array<std::int32_t, 3>> got = device.runs(twice);
    ASSERT_EQ(twice, 0) << "trial " << trial;
    ASSERT_EQ(device.unfit(), 0) << "trial " << trial;
    std::vector<std::array<std::int32_t, 3>> want;
    const RandomClip* const rows = clip ? &*clip : nullptr;
    std::pmr::vector<PDISpan> met;
    for (std::int32_t y = std::max(first, sweep.firstRow()); y <= last; ++y) {
      std::vector<PDISpan> cut;
      for (const PDISpan& s : sweep.row(y))
        if (std::max(s.x0, x0) <= std::min(s.x1, x1)) cut.push_back({std::max(s.x0, x0), std::min(s.x1, x1)});
      if (rows != nullptr) {
        PDISpanIntersect(cut, rows->at(y), met);
        cut.assign(met.begin(), met.end());
      }
      for (const PDISpan& s : cut) {
        want.push_back({y, s.x0, s.x1});
        pixels += s.x1 - s.x0 + 1;
      }
    }
    ASSERT_EQ(got, want) << "trial " << trial;
  }
  EXPECT_GT(pixels, 50000000);
}

// Every call that a fill makes, as it makes it.
class CallLog final : public PDIFillDevice {
 public:
  GlueResult fillSpan(std::int32_t y, std::int32_t x0, std::int32_t x1) override {
    calls_.push_back({0, y, x0, x1});
    return GlueResult::Ok;
  }
  GlueResult fillRect(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) override {
    calls_.push_back({1, x0, y0, x1, y1});
    return GlueResult::Ok;
  }
  GlueResult fillTrapezoid(const PDITrapezoid& t) override {
    std::vector<std::int64_t> call{2, t.top, t.height, t.left, t.right, t.leftStep, t.rightStep, t.bitOffset, -1};
    call.insert(call.end(), t.leftCarry.begin(), t.leftCarry.end());
    call.push_back(-1);
    call.insert(call.end(), t.rightCarry.begin(), t.rightCarry.end());
    calls_.push_back(call);
    return GlueResult::Ok;
  }
  bool takesTrapezoids() const override { return true; }
  const std::vector<std::vector<std::int64_t>>& calls() const { return calls_; }

 private:
  std::vector<std::vector<std::int64_t>> calls_;
};

// A run of rings, each ellipse shared with the next as a radial gradient's bands share them, filled
// with the polygons kept from ring to ring, is filled call for call as each ring made afresh:
// nested and offset ellipses, ellipses cut to a box as the fill cuts each, polygons that the rows
// leave out or that a row crosses four times between them, rings filled twice over, and kept
// polygons of other runs.
TEST(RingRows, KeptPolygonsFillAsTheirPoints) {
  std::mt19937 random(2077);
  const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
  PDIRingRows::Kept kept;
  std::int64_t calls = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const double cx = uniform(-40, 600), cy = uniform(-40, 600), r = uniform(2, 400);
    std::vector<Ring> ellipses;
    const int count = 1 + static_cast<int>(uniform(0, 5));
    for (int k = 0; k < count; ++k) {
      const double t = 1 - 0.8 * k / count;
      if (trial % 11 == 5 && k == 2) {
        ellipses.push_back({{0, 0}, {5, 5}, {10, 0}, {10, 10}, {0, 10}});  // crossed four times
      } else if (trial % 13 == 6 && k == 1) {
        ellipses.push_back({{10.6f, 10.6f}, {20, 10.6f}, {20, 10.7f}});  // crosses no row centre
      } else {
        ellipses.push_back(ellipse(cx + uniform(-3, 3), cy + uniform(-3, 3), r * t, r * t * uniform(0.5, 1.5),
                                   3 + static_cast<int>(uniform(0, 200)), trial % 2 == 0, uniform(0, 3)));
      }
    }
    const bool box = trial % 3 != 0;
    const auto x0 = static_cast<float>(uniform(-50, 500)), y0 = static_cast<float>(uniform(-50, 500));
    const PDIBox rect{x0, y0, x0 + static_cast<float>(uniform(2, 700)), y0 + static_cast<float>(uniform(2, 700))};
    for (std::size_t k = 0; k < ellipses.size(); ++k) {
      // Each ellipse cut on its own, as the fill cuts a ring's parts.
      PDIGlueList list;
      for (std::size_t e = k; e < std::min(k + 2, ellipses.size()); ++e) {
        PDIGlueList part = testing::glueOf({ellipses[e]});
        if (box) part.PDIClipPathToRect(rect);
        if (list.empty())
          list = part;
        else if (!part.empty())
          list.appendReduced(part);
      }
      // Some rings twice over, so that a ring's second polygon is a kept one too.
      const bool twice = trial % 4 == 1 && k % 2 == 0 && ellipses.size() > k + 1;
      if (twice) static_cast<void>(PDIRingRows(list, std::pmr::get_default_resource(), &kept));
      PDIRingRows plain(list);
      PDIRingRows reused(list, std::pmr::get_default_resource(), &kept);
      ASSERT_EQ(reused.taken(), plain.taken()) << "trial " << trial;
      if (!plain.taken()) continue;
      ASSERT_EQ(reused.empty(), plain.empty()) << "trial " << trial;
      if (plain.empty()) continue;
      ASSERT_EQ(
          (std::array<std::int32_t, 4>{reused.firstRow(), reused.lastRow(), reused.firstColumn(), reused.lastColumn()}),
          (std::array<std::int32_t, 4>{plain.firstRow(), plain.lastRow(), plain.firstColumn(), plain.lastColumn()}))
          << "trial " << trial;
      const std::int32_t first = plain.firstRow() - 2 + static_cast<std::int32_t>(uniform(0, 20));
      const std::int32_t x = plain.firstColumn() - 2 + static_cast<std::int32_t>(uniform(0, 20));
      CallLog want, got;
      ASSERT_EQ(plain.PDIFillRows(want, first, plain.lastRow(), x, plain.lastColumn()), GlueResult::Ok);
      ASSERT_EQ(reused.PDIFillRows(got, first, plain.lastRow(), x, plain.lastColumn()), GlueResult::Ok);
      ASSERT_EQ(got.calls(), want.calls()) << "trial " << trial << " ring " << k;
      calls += static_cast<std::int64_t>(want.calls().size());
    }
  }
  EXPECT_GT(calls, 10000);
}

// Paths that are not rings are left to the sweep: three polygons, a polygon that a row crosses
// four times, one too far out for 64-bit crossings.
TEST(RingRows, LeavesOtherPathsToTheSweep) {
  const Ring square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const Ring notch{{0, 0}, {5, 5}, {10, 0}, {10, 10}, {0, 10}};
  const Ring far{{0, 0}, {3e5f, 0}, {3e5f, 10}};
  const struct {
    std::vector<Ring> rings;
    bool taken;
  } cases[] = {
      {{square}, true}, {{square, square}, true}, {{square, square, square}, false},
      {{notch}, false}, {{square, notch}, false}, {{far}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(PDIRingRows(testing::glueOf(c.rings)).taken(), c.taken) << c.rings.size();
}

}  // namespace
}  // namespace xpsrender
