#include "graphics/glyph/clip_coverage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/memory.h"
#include "graphics/oracle.h"

namespace xpsrender {
namespace {

using testing::Ring;
using Rows = std::vector<std::pair<std::int64_t, PDISpan>>;

std::shared_ptr<const PDIClipPolygon> polygonOf(const std::vector<Ring>& rings, FillRule rule) {
  auto polygon = std::make_shared<PDIClipPolygon>();
  polygon->list = testing::glueOf(rings);
  polygon->rule = rule;
  return polygon;
}

// The rows as a rasteriser made for them alone gives them, as glyphs were painted before rows
// were kept.
Rows alone(const PDIClipPolygon& polygon, std::int64_t first, std::int64_t last) {
  Rows rows;
  PDIRowRasterizer coverage(polygon.list, polygon.rule, PixelRule::AnyPart);
  const auto from = static_cast<std::int32_t>(std::clamp<std::int64_t>(first, INT32_MIN, INT32_MAX));
  for (std::int64_t y = std::max<std::int64_t>(first, coverage.nextRow(from)); y <= last; ++y) {
    if (y > coverage.lastRow()) break;
    for (const PDISpan& s : coverage.row(static_cast<std::int32_t>(y))) rows.emplace_back(y, s);
  }
  return rows;
}

Rows kept(PDIClipCoverage& coverage, const std::shared_ptr<const PDIClipPolygon>& polygon, std::int64_t first,
          std::int64_t last) {
  Rows rows;
  coverage.spans(polygon, first, last, [&](std::int64_t y, const PDISpan& s) { rows.emplace_back(y, s); });
  return rows;
}

// A star of many points with a square hole, and a comb whose teeth are a pixel apart: edges that
// start and end on every few rows, and rows of many spans.
std::vector<Ring> star(double cx, double cy, double outer, double inner, int points) {
  Ring ring;
  for (int k = 0; k < 2 * points; ++k) {
    const double r = k % 2 == 0 ? outer : inner, a = 3.14159265358979 * k / points;
    ring.push_back({static_cast<float>(cx + r * std::cos(a)), static_cast<float>(cy + r * std::sin(a))});
  }
  const auto x0 = static_cast<float>(cx - 10), y0 = static_cast<float>(cy - 10);
  const Ring hole = {{x0, y0}, {x0 + 20.5f, y0}, {x0 + 20.5f, y0 + 20.25f}, {x0, y0 + 20.25f}};
  return {ring, hole};
}

std::vector<Ring> comb(int teeth, float height) {
  Ring ring = {{0.25f, 0}};
  for (int t = 0; t < teeth; ++t) {
    const auto x = static_cast<float>(2 * t) + 0.25f;
    ring.push_back({x + 1.0f, 0.3f * static_cast<float>(t % 7)});
    ring.push_back({x + 1.0f, height});
    ring.push_back({x + 2.0f, height});
    ring.push_back({x + 2.0f, 0});
  }
  ring.push_back({static_cast<float>(2 * teeth) + 0.25f, height + 3});
  ring.push_back({0.25f, height + 3});
  return {ring};
}

// Every call's rows, in the orders that glyphs ask for them (along a line with tops and bottoms
// that differ, back up above the kept rows, down past them, across the polygon's own first and
// last rows, wholly outside it), are those of a rasteriser made for that call alone.
TEST(ClipCoverage, KeptRowsAreThoseOfARasteriserMadeForEachCall) {
  const auto starEvenOdd = polygonOf(star(300.3, 260.7, 240, 90, 37), FillRule::EvenOdd);
  const auto starNonZero = polygonOf(star(300.3, 260.7, 240, 90, 37), FillRule::NonZero);
  const auto teeth = polygonOf(comb(1500, 400), FillRule::NonZero);
  struct Case {
    const char* name;
    std::shared_ptr<const PDIClipPolygon> polygon;
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  };
  const std::vector<Case> cases = {
      {"a line of glyphs", starEvenOdd, {{100, 130}, {104, 130}, {96, 133}, {100, 130}, {92, 128}, {101, 129}}},
      {"lines down the page", starEvenOdd, {{20, 50}, {25, 50}, {60, 90}, {58, 88}, {140, 170}, {139, 171}}},
      {"back up the page", starNonZero, {{400, 430}, {300, 330}, {310, 420}, {0, 600}, {250, 260}}},
      {"over both ends", starNonZero, {{-50, 40}, {480, 560}, {-1000, 1000}, {600, 700}, {-90, -10}}},
      {"one row at a time", starEvenOdd, {{200, 200}, {201, 201}, {199, 199}, {203, 203}, {202, 202}}},
      {"rows of many spans", teeth, {{0, 60}, {40, 120}, {10, 380}, {300, 410}, {5, 30}, {390, 402}}},
  };
  pmContext memory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PDIClipCoverage coverage(&memory);
    for (const auto& [first, last] : c.calls) {
      SCOPED_TRACE(std::to_string(first) + ".." + std::to_string(last));
      const Rows expected = alone(*c.polygon, first, last);
      EXPECT_EQ(kept(coverage, c.polygon, first, last), expected);
    }
  }
}

// Seeded glyph boxes jumping between two polygons and up and down a page: every answer is the
// plain one, and a polygon made later in the place of one let go is never taken for it.
TEST(ClipCoverage, RandomCallsAndPolygonsGiveThePlainRows) {
  pmContext memory;
  PDIClipCoverage coverage(&memory);
  std::mt19937 random(25);
  std::vector<std::shared_ptr<const PDIClipPolygon>> polygons = {
      polygonOf(star(300, 300, 280, 60, 11), FillRule::NonZero),
      polygonOf(star(250.5, 330.25, 200, 150, 53), FillRule::EvenOdd),
  };
  for (int call = 0; call < 600; ++call) {
    const std::size_t which = random() % polygons.size();
    if (random() % 50 == 0) {
      // A new polygon in place of the old.
      polygons[which].reset();
      polygons[which] = polygonOf(star(200 + random() % 200, 300, 150 + random() % 100, 40, 5 + random() % 40),
                                  random() % 2 == 0 ? FillRule::NonZero : FillRule::EvenOdd);
    }
    const std::int64_t top = static_cast<std::int64_t>(random() % 700) - 50;
    const std::int64_t last = top + static_cast<std::int64_t>(random() % 40);
    SCOPED_TRACE(std::to_string(call));
    ASSERT_EQ(kept(coverage, polygons[which], top, last), alone(*polygons[which], top, last));
  }
}

}  // namespace
}  // namespace xpsrender
