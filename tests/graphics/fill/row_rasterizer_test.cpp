#include "graphics/fill/row_rasterizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "graphics/bit_plane_device.h"
#include "graphics/fill/column_cut.h"
#include "graphics/fill/monotone_fill.h"
#include "graphics/geometry/fixed_point.h"
#include "graphics/oracle.h"
#include "plain_sweep.h"

namespace xpsrender {
namespace {

using testing::BitPlaneDevice;
using testing::Ring;

struct Window {
  std::int32_t x0, y0, width, height;
};

// The centre rule worked out pixel by pixel from the points in 24.8, with no sweep: an edge counts
// in the rows whose centre lies in (upper y, lower y], and adds its winding to every pixel whose
// centre lies right of its crossing there. `pixels` is width x height, row after row, 1 inside.
std::vector<std::uint8_t> exactCentreRule(const std::vector<Ring>& rings, FillRule rule, const Window& w) {
  struct FixedEdge {
    std::int64_t x0, y0, x1, y1;
    int winding;
  };
  std::vector<FixedEdge> edges;
  for (const Ring& ring : rings)
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const PDIPoint a = ring[i], b = ring[(i + 1) % ring.size()];
      FixedEdge e{PDIFloatToFixed(a.x), PDIFloatToFixed(a.y), PDIFloatToFixed(b.x), PDIFloatToFixed(b.y), 1};
      if (e.y0 == e.y1) continue;
      if (e.y0 > e.y1) std::swap(e.x0, e.x1), std::swap(e.y0, e.y1), e.winding = -1;
      edges.push_back(e);
    }
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w.width) * w.height);
  std::vector<int> starts(static_cast<std::size_t>(w.width) + 1);
  for (std::int32_t r = 0; r < w.height; ++r) {
    std::fill(starts.begin(), starts.end(), 0);
    const std::int64_t cy = (std::int64_t{w.y0} + r) * 256 + 128;
    for (const FixedEdge& e : edges) {
      if (!(e.y0 < cy && cy <= e.y1)) continue;
      // The crossing is x = n / dy; pixel p counts when (256 p + 128) dy > n.
      const std::int64_t dy = e.y1 - e.y0, n = e.x0 * dy + (cy - e.y0) * (e.x1 - e.x0);
      const std::int64_t a = n - 128 * dy, d = 256 * dy;
      const std::int64_t first = (a >= 0 ? a / d : -((-a + d - 1) / d)) + 1;
      starts[static_cast<std::size_t>(std::clamp<std::int64_t>(first - w.x0, 0, w.width))] += e.winding;
    }
    int winding = 0;
    for (std::int32_t c = 0; c < w.width; ++c) {
      winding += starts[static_cast<std::size_t>(c)];
      const bool inside = rule == FillRule::NonZero ? winding != 0 : (winding & 1) != 0;
      pixels[static_cast<std::size_t>(r) * w.width + c] = inside ? 1 : 0;
    }
  }
  return pixels;
}

// A window one pixel wider than the points on every side.
Window windowOf(const std::vector<Ring>& rings) {
  float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
  for (const Ring& ring : rings)
    for (const PDIPoint p : ring)
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  const auto left = static_cast<std::int32_t>(std::floor(x0)) - 1, top = static_cast<std::int32_t>(std::floor(y0)) - 1;
  return {left, top, static_cast<std::int32_t>(std::ceil(x1)) + 2 - left,
          static_cast<std::int32_t>(std::ceil(y1)) + 2 - top};
}

// Quarter-pixel and exact-centre positions as often as free ones, where ties between a crossing and
// a pixel centre are decided.
float snapped(std::mt19937& random, float v) {
  switch (random() % 4) {
    case 0: return std::floor(v) + 0.5f;
    case 1: return std::round(v * 4) / 4;
    default: return v;
  }
}

// A dashed line's outline: pieces along a polyline, each a quadrilateral a few pixels long, some
// with a round end of a dozen points, overlapping where the line turns, in shuffled order.
std::vector<Ring> dashedOutline(std::mt19937& random, float x, float y, int pieces, float width) {
  std::uniform_real_distribution<float> unit(0, 1);
  std::vector<Ring> rings;
  float angle = unit(random) * 6.2832f;
  for (int k = 0; k < pieces; ++k) {
    const float length = 1 + unit(random) * 14, gap = unit(random) * 6;
    const float dx = std::cos(angle), dy = std::sin(angle), nx = -dy * width / 2, ny = dx * width / 2;
    const float ex = x + dx * length, ey = y + dy * length;
    Ring piece{{snapped(random, x + nx), snapped(random, y + ny)},
               {snapped(random, ex + nx), snapped(random, ey + ny)},
               {snapped(random, ex - nx), snapped(random, ey - ny)},
               {snapped(random, x - nx), snapped(random, y - ny)}};
    if (k % 5 == 0) {
      Ring cap;
      for (int i = 0; i < 12; ++i) {
        const float a = static_cast<float>(i) * 0.5236f;
        cap.push_back({ex + std::cos(a) * width / 2, ey + std::sin(a) * width / 2});
      }
      rings.push_back(cap);
    }
    rings.push_back(piece);
    x = ex + dx * gap, y = ey + dy * gap;
    if (k % 3 == 2) angle += (unit(random) - 0.5f) * 2;
  }
  std::shuffle(rings.begin(), rings.end(), random);
  return rings;
}

// A glyph-like outline: an outer ring and a hole the other way round, or the same way round.
std::vector<Ring> glyphOutline(std::mt19937& random, float x, float y, float size) {
  std::uniform_real_distribution<float> unit(0, 1);
  Ring outer, inner;
  const int n = 6 + static_cast<int>(random() % 30);
  for (int i = 0; i < n; ++i) {
    const float a = static_cast<float>(i) * 6.2832f / static_cast<float>(n), r = size * (0.6f + 0.4f * unit(random));
    outer.push_back({snapped(random, x + r * std::cos(a)), snapped(random, y + r * std::sin(a))});
    inner.push_back({x + r * 0.4f * std::cos(-a), y + r * 0.4f * std::sin(-a)});
  }
  if (random() % 2 != 0) std::reverse(inner.begin(), inner.end());
  return {outer, inner};
}

// Large shapes: a star of hundreds of points, or a scribble of long crossing lines.
std::vector<Ring> largeShape(std::mt19937& random, float x, float y, float size) {
  std::uniform_real_distribution<float> unit(0, 1);
  Ring ring;
  const int n = 100 + static_cast<int>(random() % 300);
  const bool star = random() % 2 == 0;
  for (int i = 0; i < n; ++i) {
    if (star) {
      const float a = static_cast<float>(i) * 6.2832f / static_cast<float>(n),
                  r = size * (i % 2 ? 1.0f : 0.3f + 0.5f * unit(random));
      ring.push_back({snapped(random, x + r * std::cos(a)), snapped(random, y + r * std::sin(a))});
    } else if (i < 40) {
      ring.push_back({snapped(random, x + size * unit(random)), snapped(random, y + size * unit(random))});
    }
  }
  return {ring};
}

// Convex outlines as a stroker makes them: a line of any length and width with square ends or
// round ones of a few to a dozen points, alone or with others beside it in the same rows, apart
// or overlapping (a table's rules, a chart's marks), from under a pixel long to across the page.
std::vector<Ring> lineOutlines(std::mt19937& random, float x, float y, float length, float width) {
  std::uniform_real_distribution<float> unit(0, 1);
  std::vector<Ring> rings;
  const float angle = random() % 3 == 0 ? 1.5708f * static_cast<float>(random() % 4) : unit(random) * 6.2832f;
  const float dx = std::cos(angle), dy = std::sin(angle);
  const int lines = 1 + static_cast<int>(random() % 5);
  const float apart = width * (0.5f + unit(random) * 3);
  for (int k = 0; k < lines; ++k) {
    const float sx = x - dy * apart * static_cast<float>(k), sy = y + dx * apart * static_cast<float>(k);
    const float ex = sx + dx * length, ey = sy + dy * length;
    const int cap = random() % 3 == 0 ? 1 : 2 + static_cast<int>(random() % 11);
    Ring ring;
    // Each end's half turn, from one side of the line to the other.
    for (const auto& [cx, cy, from] : {std::tuple{ex, ey, angle - 1.5708f}, std::tuple{sx, sy, angle + 1.5708f}})
      for (int i = 0; i <= cap; ++i) {
        const float a = from + 3.1416f * static_cast<float>(i) / static_cast<float>(cap);
        ring.push_back({snapped(random, cx + std::cos(a) * width / 2), snapped(random, cy + std::sin(a) * width / 2)});
      }
    rings.push_back(ring);
  }
  return rings;
}

void expectExact(const std::vector<Ring>& rings, const char* kind, int trial) {
  const Window w = windowOf(rings);
  const PDIGlueList list = testing::glueOf(rings);
  for (const FillRule rule : {FillRule::NonZero, FillRule::EvenOdd}) {
    const std::vector<std::uint8_t> expected = exactCentreRule(rings, rule, w);
    // Row by row.
    std::vector<std::uint8_t> rows(expected.size());
    PDIRowRasterizer sweep(list, rule, PixelRule::Centre);
    bool inWindow = true;
    for (std::int32_t y = sweep.nextRow(sweep.firstRow()); y <= sweep.lastRow(); y = sweep.nextRow(y + 1))
      for (const PDISpan s : sweep.row(y))
        for (std::int32_t x = s.x0; x <= s.x1; ++x) {
          if (x < w.x0 || x >= w.x0 + w.width || y < w.y0 || y >= w.y0 + w.height) {
            inWindow = false;
            continue;
          }
          ++rows[static_cast<std::size_t>(y - w.y0) * w.width + (x - w.x0)];
        }
    ASSERT_TRUE(inWindow) << kind << " " << trial;
    ASSERT_TRUE(rows == expected) << kind << " " << trial << " rule " << static_cast<int>(rule) << " by rows";
    // As trapezoids.
    BitPlaneDevice device(w.width, w.height, true);
    device.originX = w.x0, device.originY = w.y0;
    PDIRowRasterizer trapezoids(list, rule, PixelRule::Centre);
    ASSERT_EQ(trapezoids.PDIFillTrapezoids(device, trapezoids.firstRow(), trapezoids.lastRow()), GlueResult::Ok);
    ASSERT_EQ(device.outside, 0) << kind << " " << trial;
    bool same = true;
    for (std::int32_t y = 0; y < w.height && same; ++y)
      for (std::int32_t x = 0; x < w.width && same; ++x)
        same = device.at(x, y) == expected[static_cast<std::size_t>(y) * w.width + x];
    ASSERT_TRUE(same) << kind << " " << trial << " rule " << static_cast<int>(rule) << " as trapezoids";
  }
}

// Thousands of paths of the sizes a 300 dpi page holds, anywhere on it, each pixel against the
// exact winding of its centre, ties and pixels on an edge included, both ways of sweeping.
TEST(RowRasterizer, PaintsTheExactCentreRuleOfRealSizedPaths) {
  std::mt19937 random(53);
  std::uniform_real_distribution<float> page(-200, 3300), unit(0, 1);
  for (int trial = 0; trial < 1500; ++trial)
    ASSERT_NO_FATAL_FAILURE(expectExact(
        dashedOutline(random, page(random), page(random), 1 + trial % 12, 0.3f + unit(random) * 5), "dash", trial));
  for (int trial = 0; trial < 1500; ++trial)
    ASSERT_NO_FATAL_FAILURE(
        expectExact(glyphOutline(random, page(random), page(random), 2 + unit(random) * 30), "glyph", trial));
  for (int trial = 0; trial < 24; ++trial)
    ASSERT_NO_FATAL_FAILURE(expectExact(dashedOutline(random, 1000 + page(random) / 4, 1000 + page(random) / 4,
                                                      300 + trial * 40, 0.5f + unit(random) * 3),
                                        "long dash", trial));
  for (int trial = 0; trial < 24; ++trial)
    ASSERT_NO_FATAL_FAILURE(
        expectExact(largeShape(random, page(random), page(random), 40 + unit(random) * 700), "large", trial));
}

// Every call a fill device receives, its carry bytes included, as text.
class CallLog final : public PDIFillDevice {
 public:
  std::vector<std::string> calls;
  GlueResult fillSpan(std::int32_t y, std::int32_t x0, std::int32_t x1) override {
    return log("span " + std::to_string(y) + " " + std::to_string(x0) + " " + std::to_string(x1));
  }
  GlueResult fillRect(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) override {
    return log("rect " + std::to_string(x0) + " " + std::to_string(y0) + " " + std::to_string(x1) + " " +
               std::to_string(y1));
  }
  GlueResult fillTrapezoid(const PDITrapezoid& t) override {
    std::string s = "trapezoid " + std::to_string(t.top) + " " + std::to_string(t.height) + " " +
                    std::to_string(t.left) + " " + std::to_string(t.right) + " " + std::to_string(t.leftStep) + " " +
                    std::to_string(t.rightStep) + " " + std::to_string(t.bitOffset) + " |";
    for (const std::uint8_t b : t.leftCarry) s += " " + std::to_string(b);
    s += " |";
    for (const std::uint8_t b : t.rightCarry) s += " " + std::to_string(b);
    return log(s);
  }
  bool takesTrapezoids() const override { return true; }

 private:
  GlueResult log(std::string call) {
    calls.push_back(std::move(call));
    return GlueResult::Ok;
  }
};

// Outlines with what the generators above leave out: rows of horizontal and nearly horizontal
// edges, steep edges whose steps do not fit a trapezoid, lines that cross many times, and the
// same at coordinates far off the page, up to where 24.8 saturates.
std::vector<Ring> awkwardShape(std::mt19937& random, float x, float y, float size, float tall) {
  std::uniform_real_distribution<float> unit(0, 1);
  std::vector<Ring> rings;
  const int n = 1 + static_cast<int>(random() % 6);
  for (int k = 0; k < n; ++k) {
    Ring ring;
    const int points = 3 + static_cast<int>(random() % 12);
    for (int i = 0; i < points; ++i) {
      float px = x + size * unit(random), py = y + tall * unit(random);
      switch (random() % 5) {
        case 0: py = ring.empty() ? py : ring.back().y; break;                                      // horizontal
        case 1: py = ring.empty() ? py : ring.back().y + unit(random) * 0.02f; break;               // nearly so
        case 2: px = ring.empty() ? px : ring.back().x + (unit(random) - 0.5f) * size * 40; break;  // flat
        default: break;
      }
      ring.push_back({snapped(random, px), snapped(random, py)});
    }
    rings.push_back(ring);
  }
  return rings;
}

// Both sweeps of one list under both rules and both pixel rules: the same bounds, the same spans
// row by row, and (centre rule) the same device calls, carry bytes and all, for the whole path and
// for a band of its rows.
void expectAsPlain(const std::vector<Ring>& rings, const char* kind, int trial, std::mt19937& random) {
  const PDIGlueList list = testing::glueOf(rings);
  for (const PixelRule pixels : {PixelRule::Centre, PixelRule::AnyPart})
    for (const FillRule rule : {FillRule::NonZero, FillRule::EvenOdd}) {
      const testing::PlainSweep plain(list, rule, pixels);
      PDIRowRasterizer sweep(list, rule, pixels);
      ASSERT_EQ(sweep.empty(), plain.empty()) << kind << " " << trial;
      if (plain.empty()) continue;
      ASSERT_EQ(sweep.firstRow(), plain.firstRow()) << kind << " " << trial;
      ASSERT_EQ(sweep.lastRow(), plain.lastRow()) << kind << " " << trial;
      if (pixels == PixelRule::Centre) {
        ASSERT_EQ(sweep.firstColumn(), plain.firstColumn()) << kind << " " << trial;
        ASSERT_EQ(sweep.lastColumn(), plain.lastColumn()) << kind << " " << trial;
      }
      // Rows from somewhere in the path, skipping as the scan converter does.
      const std::int32_t height = sweep.lastRow() - sweep.firstRow() + 1;
      std::int32_t y = sweep.firstRow() + (trial % 3 == 0 ? static_cast<std::int32_t>(random() % height) : 0);
      for (std::int32_t at = y; at <= sweep.lastRow();) {
        const std::int32_t next = sweep.nextRow(at);
        for (; at < next && at <= sweep.lastRow(); ++at)
          ASSERT_TRUE(plain.row(at).empty()) << kind << " " << trial << " skipped row " << at;
        if (at > sweep.lastRow()) break;
        const std::vector<PDISpan> expected = plain.row(at);
        const std::pmr::vector<PDISpan>& got = sweep.row(at);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), expected.begin(), expected.end()))
            << kind << " " << trial << " pixels " << static_cast<int>(pixels) << " rule " << static_cast<int>(rule)
            << " row " << at;
        ++at;
      }
      if (pixels != PixelRule::Centre) continue;
      std::int32_t first = sweep.firstRow(), last = sweep.lastRow();
      if (trial % 2 == 1) {  // a band's rows, as a clip would cut them
        first += static_cast<std::int32_t>(random() % height);
        last = first + static_cast<std::int32_t>(random() % height);
      }
      testing::PlainSweep plainTrapezoids(list, rule, pixels);
      PDIRowRasterizer trapezoids(list, rule, pixels);
      CallLog want, got;
      ASSERT_EQ(plainTrapezoids.fillTrapezoids(want, first, last), GlueResult::Ok);
      ASSERT_EQ(trapezoids.PDIFillTrapezoids(got, first, last), GlueResult::Ok);
      ASSERT_EQ(got.calls.size(), want.calls.size()) << kind << " " << trial << " rule " << static_cast<int>(rule);
      for (std::size_t k = 0; k < want.calls.size(); ++k)
        ASSERT_EQ(got.calls[k], want.calls[k])
            << kind << " " << trial << " rule " << static_cast<int>(rule) << " call " << k;
    }
}

// The sweep against the plain one, call for call, over paths of the sizes and kinds that pages hold.
TEST(RowRasterizer, MakesThePlainSweepsCallsAndSpans) {
  std::mt19937 random(71);
  std::uniform_real_distribution<float> page(-200, 3300), unit(0, 1), far(-9e6f, 9e6f);
  for (int trial = 0; trial < 1200; ++trial)
    ASSERT_NO_FATAL_FAILURE(
        expectAsPlain(dashedOutline(random, page(random), page(random), 1 + trial % 40, 0.3f + unit(random) * 5),
                      "dash", trial, random));
  for (int trial = 0; trial < 800; ++trial)
    ASSERT_NO_FATAL_FAILURE(
        expectAsPlain(glyphOutline(random, page(random), page(random), 2 + unit(random) * 60), "glyph", trial, random));
  for (int trial = 0; trial < 1500; ++trial)
    ASSERT_NO_FATAL_FAILURE(
        expectAsPlain(awkwardShape(random, page(random), page(random), 2 + unit(random) * 80, 2 + unit(random) * 80),
                      "awkward", trial, random));
  // Far off the page, and as wide as 24.8 holds, in few rows.
  for (int trial = 0; trial < 200; ++trial) {
    const float size = trial % 2 == 0 ? 3 + unit(random) * 50 : 2e5f + unit(random) * 4e6f;
    ASSERT_NO_FATAL_FAILURE(expectAsPlain(awkwardShape(random, far(random), far(random), size, 1 + unit(random) * 40),
                                          "far", trial, random));
  }
  // Columns and bars taller than a trapezoid may be, side by side or overlapping, nearly upright.
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<Ring> bars;
    const float x = page(random), y = page(random), tall = 300 + unit(random) * 1500;
    for (int k = 0, n = 2 + trial % 3; k < n; ++k) {
      const float left = x + static_cast<float>(k) * (trial % 2 == 0 ? 6 : 2.5f) + unit(random),
                  lean = (unit(random) - 0.5f) * 20, width = 3 + unit(random) * 4;
      bars.push_back(Ring{{left, y},
                          {left + width, y + unit(random)},
                          {left + width + lean, y + tall},
                          {left + lean, y + tall - unit(random)}});
    }
    ASSERT_NO_FATAL_FAILURE(expectAsPlain(bars, "bars", trial, random));
  }
  for (int trial = 0; trial < 1500; ++trial) {
    const float length = trial % 4 == 0 ? unit(random) : std::pow(2.0f, unit(random) * 11),
                width = 0.3f + std::pow(2.0f, unit(random) * 5) * unit(random);
    ASSERT_NO_FATAL_FAILURE(
        expectAsPlain(lineOutlines(random, page(random), page(random), length, width), "line", trial, random));
  }
  for (int trial = 0; trial < 30; ++trial)
    ASSERT_NO_FATAL_FAILURE(
        expectAsPlain(largeShape(random, page(random), page(random), 40 + unit(random) * 700), "large", trial, random));
  for (int trial = 0; trial < 12; ++trial)
    ASSERT_NO_FATAL_FAILURE(expectAsPlain(dashedOutline(random, 1000 + page(random) / 4, 1000 + page(random) / 4,
                                                        300 + trial * 60, 0.5f + unit(random) * 3),
                                          "long dash", trial, random));
}

// A sweep that gives its list back once the edges are made sweeps as one that keeps it: the same
// rows under the any-part rule and the same device calls under the centre rule, for a long dashed
// line's pieces and caps in shuffled order and for one wandering polygon of a measured trace.
TEST(RowRasterizer, ReleasingTheListSweepsAsKeepingIt) {
  std::mt19937 random(43);
  std::uniform_real_distribution<float> unit(0, 1), step(-3, 3);
  Ring walk;
  float x = 400, y = 500;
  for (int i = 0; i < 70000; ++i) {
    x = std::clamp(x + step(random), 10.0f, 800.0f), y = std::clamp(y + step(random), 10.0f, 1040.0f);
    walk.push_back({snapped(random, x), snapped(random, y)});
  }
  for (const std::vector<Ring>& rings : {dashedOutline(random, 2000, 2000, 15000, 0.4f + unit(random)), {walk}})
    for (const FillRule rule : {FillRule::NonZero, FillRule::EvenOdd}) {
      const PDIGlueList list = testing::glueOf(rings);
      PDIGlueList given = list;
      PDIRowRasterizer kept(list, rule, PixelRule::Centre);
      PDIRowRasterizer released(PDIRowRasterizer::ReleaseList{}, given, rule, PixelRule::Centre);
      EXPECT_TRUE(given.empty());
      EXPECT_EQ(given.capacity(), 0U);
      CallLog want, got;
      ASSERT_EQ(kept.PDIFillTrapezoids(want, kept.firstRow(), kept.lastRow()), GlueResult::Ok);
      ASSERT_EQ(released.PDIFillTrapezoids(got, released.firstRow(), released.lastRow()), GlueResult::Ok);
      EXPECT_FALSE(want.calls.empty());
      EXPECT_TRUE(got.calls == want.calls) << "rule " << static_cast<int>(rule);

      given = list;
      PDIRowRasterizer keptRows(list, rule, PixelRule::AnyPart);
      PDIRowRasterizer releasedRows(PDIRowRasterizer::ReleaseList{}, given, rule, PixelRule::AnyPart);
      ASSERT_EQ(releasedRows.firstRow(), keptRows.firstRow());
      ASSERT_EQ(releasedRows.lastRow(), keptRows.lastRow());
      for (std::int32_t row = keptRows.firstRow(); row <= keptRows.lastRow(); ++row) {
        const std::pmr::vector<PDISpan>& expected = keptRows.row(row);
        const std::pmr::vector<PDISpan>& spans = releasedRows.row(row);
        ASSERT_TRUE(std::equal(spans.begin(), spans.end(), expected.begin(), expected.end()))
            << "rule " << static_cast<int>(rule) << " row " << row;
      }
    }
}

// Outlines millions of pixels wide and tall, out to where 24.8 saturates: the crossings of such
// edges outgrow 64 bits, so rows sampled from anywhere in them, and a band of them as trapezoids,
// must still be those of the plain sweep.
TEST(RowRasterizer, PlacesHugeEdgesExactly) {
  std::mt19937 random(37);
  std::uniform_real_distribution<float> huge(-9e6f, 9e6f), unit(0, 1);
  for (int trial = 0; trial < 60; ++trial) {
    std::vector<Ring> rings(1 + trial % 3);
    for (Ring& ring : rings)
      for (int i = 0, n = 3 + static_cast<int>(random() % 4); i < n; ++i) {
        // Corners near the limit, or past it, half the time.
        const auto at = [&] {
          return random() % 2 == 0 ? huge(random) : (random() % 2 == 0 ? -1.0f : 1.0f) * (8e6f + unit(random) * 2e6f);
        };
        ring.push_back({at(), at()});
      }
    const PDIGlueList list = testing::glueOf(rings);
    for (const FillRule rule : {FillRule::NonZero, FillRule::EvenOdd}) {
      const testing::PlainSweep plain(list, rule, PixelRule::Centre);
      PDIRowRasterizer sweep(list, rule, PixelRule::Centre);
      ASSERT_EQ(sweep.empty(), plain.empty()) << trial;
      if (plain.empty()) continue;
      const std::int64_t height = std::int64_t{sweep.lastRow()} - sweep.firstRow() + 1;
      std::int32_t y = sweep.firstRow();
      for (int k = 0; k < 12 && y <= sweep.lastRow(); ++k) {
        const std::vector<PDISpan> expected = plain.row(y);
        const std::pmr::vector<PDISpan>& got = sweep.row(y);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), expected.begin(), expected.end()))
            << trial << " rule " << static_cast<int>(rule) << " row " << y;
        y = static_cast<std::int32_t>(std::min<std::int64_t>(
            INT32_MAX, y + 1 + static_cast<std::int64_t>(unit(random) * static_cast<float>(height / 6))));
      }
      const auto first = static_cast<std::int32_t>(
          sweep.firstRow() + static_cast<std::int64_t>(unit(random) * static_cast<float>(height / 2)));
      testing::PlainSweep plainTrapezoids(list, rule, PixelRule::Centre);
      PDIRowRasterizer trapezoids(list, rule, PixelRule::Centre);
      CallLog want, got;
      ASSERT_EQ(plainTrapezoids.fillTrapezoids(want, first, first + 20), GlueResult::Ok);
      ASSERT_EQ(trapezoids.PDIFillTrapezoids(got, first, first + 20), GlueResult::Ok);
      ASSERT_EQ(got.calls, want.calls) << trial << " rule " << static_cast<int>(rule);
    }
  }
}

// Polygons that every row crosses twice, the kinds a page holds: a stroked line with square or
// round ends, a convex shape, two chains that wander and may cross, a sliver of nearly horizontal
// edges; from under a pixel to a few thousand, on the page or out where 64-bit crossings end.
Ring twoSidedPolygon(std::mt19937& random, int kind, float x, float y, float size) {
  std::uniform_real_distribution<float> unit(0, 1);
  Ring ring;
  const auto at = [&](float px, float py) { ring.push_back({snapped(random, px), snapped(random, py)}); };
  switch (kind) {
    case 0: {
      const std::vector<Ring> line = lineOutlines(random, x, y, size * unit(random), 0.3f + 4 * unit(random));
      return line.front();
    }
    case 1: {  // convex, corners round an ellipse
      const int n = 3 + static_cast<int>(random() % 12);
      std::vector<float> angles(static_cast<std::size_t>(n));
      for (float& a : angles) a = unit(random) * 6.2832f;
      std::sort(angles.begin(), angles.end());
      const float rx = size * unit(random), ry = size * unit(random);
      for (const float a : angles) at(x + rx * std::cos(a), y + ry * std::sin(a));
      break;
    }
    case 2: {  // a chain down one side and another up the other, free to cross
      const int down = 1 + static_cast<int>(random() % 7), up = 1 + static_cast<int>(random() % 7);
      at(x, y);
      float py = y;
      for (int i = 0; i < down; ++i) at(x + (unit(random) - 0.5f) * size, py += unit(random) * size / 4);
      const float bottom = py + unit(random) * 3;
      at(x + (unit(random) - 0.5f) * size, bottom);
      py = bottom;
      for (int i = 0; i < up && py > y; ++i) at(x + (unit(random) - 0.5f) * size, py -= unit(random) * size / 4);
      break;
    }
    default: {  // a sliver: long, nearly horizontal edges
      const float length = size * 4 * unit(random), drop = unit(random) * 1.5f;
      at(x, y), at(x + length, y + drop), at(x + length * unit(random), y + drop + unit(random) * 0.1f);
      break;
    }
  }
  return ring;
}

// The walk of a two-sided polygon makes the sweep's device calls, carry bytes and all, under
// both fill rules, for the whole polygon and for a band of rows a clip cuts, and takes nothing
// whose columns the window cuts or that is not two-sided.
TEST(RowRasterizer, WalksTwoSidedPolygonsAsTheSweep) {
  std::mt19937 random(29);
  std::uniform_real_distribution<float> page(-200, 5200), unit(0, 1), far(-300000, 300000);
  int taken = 0, trials = 0, cuts = 0;
  for (int trial = 0; trial < 20000; ++trial, ++trials) {
    const float size = trial % 7 == 0 ? unit(random) * 2 : std::pow(2.0f, unit(random) * 11);
    const bool off = trial % 11 == 0;
    const Ring ring =
        twoSidedPolygon(random, trial % 4, off ? far(random) : page(random), off ? far(random) : page(random), size);
    const PDIGlueList list = testing::glueOf({ring});
    PDIRowRasterizer probe(list, FillRule::NonZero, PixelRule::Centre);
    PDIFillWindow window{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    if (!probe.empty() && trial % 3 != 0) {
      const std::int32_t height = probe.lastRow() - probe.firstRow() + 1;
      window.y0 = probe.firstRow() + static_cast<std::int32_t>(random() % height) - 1;
      window.y1 = window.y0 + static_cast<std::int32_t>(random() % height);
      // Now and then columns of the polygon lie outside on one side or both: the walk cuts its
      // trapezoids as the sweep's are cut.
      if (trial % 5 == 0) window.x0 = probe.firstColumn() + 1;
      if (trial % 10 == 5) window.x1 = probe.lastColumn() - static_cast<std::int32_t>(random() % 3);
    }
    CallLog walked;
    const std::optional<GlueResult> done = PDIFillMonotone(walked, list, window);
    if (!done) {
      ASSERT_TRUE(walked.calls.empty()) << trial;
      continue;
    }
    ASSERT_EQ(*done, GlueResult::Ok) << trial;
    const bool cut = !probe.empty() && (probe.firstColumn() < window.x0 || window.x1 < probe.lastColumn());
    cuts += cut ? 1 : 0;
    ++taken;
    for (const FillRule rule : {FillRule::NonZero, FillRule::EvenOdd}) {
      PDIRowRasterizer sweep(list, rule, PixelRule::Centre);
      CallLog swept;
      PDIColumnCut columns(swept, window.x0, window.x1);
      PDIFillDevice& target = cut ? static_cast<PDIFillDevice&>(columns) : swept;
      if (!sweep.empty()) {
        ASSERT_EQ(sweep.PDIFillTrapezoids(target, std::max(sweep.firstRow(), window.y0),
                                          std::min(sweep.lastRow(), window.y1)),
                  GlueResult::Ok);
      }
      ASSERT_EQ(walked.calls, swept.calls) << "trial " << trial << " rule " << static_cast<int>(rule);
    }
  }
  // Most of them are walked, some cut: the comparison above is not of declined paths.
  EXPECT_GT(taken, trials / 2);
  EXPECT_GT(cuts, trials / 20);
  // Not two-sided, or not one subpath: declined, nothing painted.
  for (const std::vector<Ring>& rings : {std::vector<Ring>{{{0, 0}, {4, 9}, {8, 1}, {12, 9}, {16, 0}, {8, 20}}},
                                         std::vector<Ring>{{{0, 0}, {4, 0}, {4, 4}}, {{10, 0}, {14, 0}, {14, 4}}}}) {
    CallLog log;
    EXPECT_FALSE(PDIFillMonotone(log, testing::glueOf(rings), {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}));
    EXPECT_TRUE(log.calls.empty());
  }
}

}  // namespace
}  // namespace xpsrender
