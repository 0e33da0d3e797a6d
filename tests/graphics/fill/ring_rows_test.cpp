#include "graphics/fill/ring_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "graphics/fill/row_rasterizer.h"
#include "graphics/oracle.h"

namespace xpsrender {
namespace {

using testing::Ring;

// A flattened ellipse: `sides` points about (cx, cy), turning either way.
Ring ellipse(double cx, double cy, double rx, double ry, int sides, bool clockwise, double turn = 0) {
  Ring ring;
  for (int i = 0; i < sides; ++i) {
    const double a = turn + (clockwise ? -1 : 1) * 2 * std::numbers::pi * i / sides;
    ring.push_back({static_cast<float>(cx + rx * std::cos(a)), static_cast<float>(cy + ry * std::sin(a))});
  }
  return ring;
}

// Rings of every kind that a radial gradient makes, and others of the same shape: nested
// ellipses (a band), ellipses that cross or lie apart (a cone's), a lone ellipse, ellipses a
// pixel or less across or on pixel centres, thin ones, and all of them cut to a box as the fill
// cuts a path to its clip. Each row that the ring walk gives is the sweep's row, with rows asked
// for one after another or with gaps; rows the walk skips are empty in the sweep.
TEST(RingRows, GivesTheSweepsRows) {
  std::mt19937 random(2030);
  const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
  std::int64_t spans = 0, taken = 0;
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
      const float x0 = static_cast<float>(uniform(-50, 800)), y0 = static_cast<float>(uniform(-50, 800));
      list.PDIClipPathToRect(
          {x0, y0, x0 + static_cast<float>(uniform(2, 900)), y0 + static_cast<float>(uniform(2, 900))});
    }
    PDIRingRows ring(list);
    PDIRowRasterizer sweep(list, FillRule::EvenOdd, PixelRule::Centre);
    ASSERT_TRUE(ring.taken()) << "trial " << trial;
    ++taken;
    ASSERT_EQ(ring.empty(), sweep.empty()) << "trial " << trial;
    if (ring.empty()) continue;
    ASSERT_EQ(ring.firstRow(), sweep.firstRow()) << "trial " << trial;
    ASSERT_EQ(ring.lastRow(), sweep.lastRow()) << "trial " << trial;
    ASSERT_EQ(ring.firstColumn(), sweep.firstColumn()) << "trial " << trial;
    ASSERT_EQ(ring.lastColumn(), sweep.lastColumn()) << "trial " << trial;
    const bool gaps = trial % 5 == 1;
    for (std::int32_t y = ring.firstRow() - 2; y <= ring.lastRow() + 2; ++y) {
      if (gaps && uniform(0, 1) < 0.3) continue;
      const std::int32_t next = ring.nextRow(y);
      ASSERT_GE(next, y);
      for (; y < next && y <= ring.lastRow() + 2; ++y)
        ASSERT_TRUE(sweep.row(y).empty()) << "trial " << trial << " row " << y;
      if (y > ring.lastRow() + 2) break;
      const std::span<const PDISpan> got = ring.row(y);
      const std::vector<PDISpan> own(got.begin(), got.end());
      const std::pmr::vector<PDISpan>& want = sweep.row(y);
      ASSERT_EQ(own, std::vector<PDISpan>(want.begin(), want.end())) << "trial " << trial << " row " << y;
      spans += static_cast<std::int64_t>(own.size());
    }
  }
  EXPECT_EQ(taken, 6000);
  EXPECT_GT(spans, 1500000);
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
