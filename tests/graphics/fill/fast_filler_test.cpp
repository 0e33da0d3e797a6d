#include "graphics/fill/fast_filler.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <vector>

#include "graphics/bit_plane_device.h"
#include "graphics/fill/scan_converter.h"
#include "graphics/oracle.h"

namespace xpsrender {
namespace {

using testing::BitPlaneDevice;
using testing::Ring;

// Keeps every span in the order it arrived.
class SpanList final : public PDIFillDevice {
 public:
  GlueResult fillSpan(std::int32_t y, std::int32_t x0, std::int32_t x1) override {
    spans.emplace_back(y, x0, x1);
    return GlueResult::Ok;
  }
  GlueResult fillRect(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override { return GlueResult::Ok; }
  GlueResult fillTrapezoid(const PDITrapezoid&) override { return GlueResult::Ok; }
  bool takesTrapezoids() const override { return false; }
  // (row, first, last) of every span.
  std::vector<std::tuple<int, int, int>> spans;
};

PDIPath pathOf(const std::vector<Ring>& rings, std::uint8_t lineOp = kOpLineTo) {
  PDIPath path;
  for (const Ring& ring : rings) {
    EXPECT_EQ(path.PDIRmovetods(ring[0]), PDIResult::Ok);
    for (std::size_t i = 1; i < ring.size(); ++i) {
      path.setSegmentFlags(lineOp == kOpLineTo ? 0 : static_cast<std::uint8_t>(lineOp & ~kOpKindMask));
      EXPECT_EQ(path.PDIRlinetods(ring[i]), PDIResult::Ok);
    }
  }
  return path;
}

// Pixels of each painted row, whatever the order and overlap of the spans.
std::vector<std::vector<int>> rowsOf(const SpanList& list, int height) {
  std::vector<std::vector<int>> rows(height);
  for (const auto& [y, x0, x1] : list.spans)
    for (int x = std::min(x0, x1); x <= std::max(x0, x1); ++x)
      if (std::find(rows[y].begin(), rows[y].end(), x) == rows[y].end()) rows[y].push_back(x);
  for (auto& r : rows) std::sort(r.begin(), r.end());
  return rows;
}

std::vector<int> range(int a, int b) {
  std::vector<int> r;
  for (int x = a; x <= b; ++x) r.push_back(x);
  return r;
}

using Rows = std::vector<std::pair<int, std::vector<int>>>;

// Rows first to last, each with pixels 0 to 9.
Rows tenWide(int first, int last) {
  Rows rows;
  for (int y = first; y <= last; ++y) rows.emplace_back(y, range(0, 9));
  return rows;
}

TEST(FastFiller, SmallShapesFollowThePixelCentresAndStayVisible) {
  struct Case {
    const char* name;
    std::vector<Ring> rings;
    Rows rows;  // every row that is painted, with its pixels
  };
  const std::vector<Case> cases = {
      {"square", {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}, tenWide(0, 9)},
      {"half a pixel down: a top on a centre is out, a bottom on one is in",
       {{{0, 0.5f}, {10, 0.5f}, {10, 10.5f}, {0, 10.5f}}},
       tenWide(1, 10)},
      {"a sliver paints the pixel under its middle",
       {{{3.1f, 0}, {3.3f, 0}, {3.3f, 3}, {3.1f, 3}}},
       {{0, {3}}, {1, {3}}, {2, {3}}}},
      {"out and back along a line", {{{0.2f, 0}, {0.2f, 3}}}, {{0, {0}}, {1, {0}}, {2, {0}}}},
      {"a moving run is joined to the one above",
       {{{2.0f, 0}, {2.4f, 0}, {8.4f, 2}, {8.0f, 2}}},
       {{0, {3, 4}}, {1, {5, 6}}}},
      {"between two centres nothing", {{{3.1f, 1.2f}, {3.0f, 1.4f}, {3.3f, 1.4f}}}, {}},
      {"a horizontal line encloses nothing", {{{0, 5}, {10, 5}}}, {}},
  };
  for (const Case& c : cases) {
    SpanList list;
    GlueResult failure;
    PDIFastFiller filler;
    ASSERT_EQ(filler.PDIFillFast(pathOf(c.rings), 1, 100, 100, list, failure), PDIFastFillResult::Painted) << c.name;
    const auto rows = rowsOf(list, 100);
    Rows got;
    for (int y = 0; y < 100; ++y)
      if (!rows[y].empty()) got.emplace_back(y, rows[y]);
    EXPECT_EQ(got, c.rows) << c.name;
  }
}

TEST(FastFiller, SubpathsWindingRowsBelowThePageAndWhatItDeclines) {
  PDIFastFiller filler;
  GlueResult failure;
  {  // the subpath starts in the middle of an edge: the first and the last chain are one
    SpanList list;
    ASSERT_EQ(filler.PDIFillFast(pathOf({{{0, 5}, {0, 0}, {10, 10}, {0, 10}}}), 1, 100, 100, list, failure),
              PDIFastFillResult::Painted);
    const auto rows = rowsOf(list, 100);
    for (int y = 0; y < 10; ++y) EXPECT_EQ(rows[y], range(0, y)) << y;
    EXPECT_TRUE(rows[10].empty());
  }
  {  // the same orientation paints the union; the opposite one leaves a hole
    const Ring outer{{0, 0}, {20, 0}, {20, 20}, {0, 20}}, inner{{5, 5}, {15, 5}, {15, 15}, {5, 15}};
    const Ring reversed{{5, 5}, {5, 15}, {15, 15}, {15, 5}};
    SpanList same, opposite;
    ASSERT_EQ(filler.PDIFillFast(pathOf({outer, inner}), 1, 100, 100, same, failure), PDIFastFillResult::Painted);
    ASSERT_EQ(filler.PDIFillFast(pathOf({outer, reversed}), 1, 100, 100, opposite, failure),
              PDIFastFillResult::Painted);
    EXPECT_EQ(rowsOf(same, 100)[10], range(0, 19));
    std::vector<int> holed = range(0, 4);
    for (int x = 15; x <= 19; ++x) holed.push_back(x);
    EXPECT_EQ(rowsOf(opposite, 100)[10], holed);
  }
  {  // rows below a page of 20 x 5 land on its last row
    SpanList list;
    ASSERT_EQ(filler.PDIFillFast(pathOf({{{1, 3}, {4, 3}, {4, 7}, {1, 7}}}), 1, 20, 5, list, failure),
              PDIFastFillResult::Painted);
    const std::vector<std::tuple<int, int, int>> expected{{3, 1, 3}, {4, 1, 3}, {4, 1, 3}, {4, 1, 3}};
    EXPECT_EQ(list.spans, expected);
  }
  {  // segment flags, huge and non-finite coordinates are left to the general filler
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const PDIPath& path : {pathOf({{{0, 0}, {10, 0}, {10, 10}}}, kOpLineTo | kOpUnstroked),
                                pathOf({{{0, 0}, {1e6f, 0}, {10, 10}}}), pathOf({{{0, 0}, {nan, 0}, {10, 10}}})}) {
      SpanList list;
      EXPECT_EQ(filler.PDIFillFast(path, 1, 100, 100, list, failure), PDIFastFillResult::Declined);
      EXPECT_TRUE(list.spans.empty());
    }
  }
  {  // the tables grow for 300 chains and are trimmed back after the fill
    std::vector<Ring> rings;
    for (int i = 0; i < 150; ++i)
      rings.push_back({{float(i % 30) * 3, float(i / 30) * 3},
                       {float(i % 30) * 3 + 2, float(i / 30) * 3 + 2},
                       {float(i % 30) * 3, float(i / 30) * 3 + 2}});
    SpanList list;
    ASSERT_EQ(filler.PDIFillFast(pathOf(rings), 1, 100, 100, list, failure), PDIFastFillResult::Painted);
    EXPECT_EQ(filler.chainCapacity(), PDIFastFiller::kKeptChains);
  }
}

// The fast filler paints what the exact scan converter paints under the non-zero rule and the
// pixel-centre rule: every pixel whose centre is covered (but for centres within 1/32 pixel of an
// edge, where 18.14 stepping may round either way), and besides them only the pixels that its
// thin-shape rules add, each within a pixel and a half of the outline.
TEST(FastFiller, PaintsWhatTheGeneralScanConverterPaintsButForThinShapes) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> coordinate(-4, 124);
  int extras = 0, compared = 0;
  for (int trial = 0; trial < 400; ++trial) {
    std::vector<Ring> rings(1 + trial % 3);
    for (Ring& ring : rings) {
      const int n = 2 + static_cast<int>(random() % 10);
      for (int i = 0; i < n; ++i) ring.push_back({coordinate(random), coordinate(random)});
    }
    const int size = 128;
    BitPlaneDevice fast(size, size), general(size, size);
    GlueResult failure;
    PDIFastFiller filler;
    ASSERT_EQ(filler.PDIFillFast(pathOf(rings), 1, size, size, fast, failure), PDIFastFillResult::Painted);
    PDIGlueList list = testing::glueOf(rings);
    const PDIClipNode page{{0, 0, float(size - 1), float(size - 1)}, nullptr, false};
    ASSERT_EQ(PDIFillScanConvert(general, list, &page, {0, PixelRule::Centre, true}), GlueResult::Ok);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const double d = testing::edgeDistance(rings, x + 0.5, y + 0.5);
        ++compared;
        if (general.at(x, y) != 0) {
          if (d >= 1.0 / 32) {
            ASSERT_NE(fast.at(x, y), 0) << "trial " << trial << " misses " << x << "," << y;
          }
        } else if (fast.at(x, y) != 0) {
          ++extras;
          // Rows and columns off the page are clamped onto its border.
          const bool border = x == 0 || y == 0 || x == size - 1 || y == size - 1;
          if (!border) {
            ASSERT_LT(d, 1.5) << "trial " << trial << " paints " << x << "," << y;
          }
        }
      }
  }
  EXPECT_LT(extras, compared / 100);  // the thin-shape rules stay at the outline
}

// Curves go through the fast filler's own flattener: a disc of four cubics within the flatness of
// the circle.
TEST(FastFiller, FlattensCurvesWithinTheFlatness) {
  for (const float r : {3.0f, 40.0f, 3000.0f}) {
    const float k = 0.5522847f * r, c = r + 2;
    PDIPath path;
    ASSERT_EQ(path.PDIRmovetods({c + r, c}), PDIResult::Ok);
    ASSERT_EQ(path.PDIRcurvetods({c + r, c + k}, {c + k, c + r}, {c, c + r}), PDIResult::Ok);
    ASSERT_EQ(path.PDIRcurvetods({c - k, c + r}, {c - r, c + k}, {c - r, c}), PDIResult::Ok);
    ASSERT_EQ(path.PDIRcurvetods({c - r, c - k}, {c - k, c - r}, {c, c - r}), PDIResult::Ok);
    ASSERT_EQ(path.PDIRcurvetods({c + k, c - r}, {c + r, c - k}, {c + r, c}), PDIResult::Ok);
    const int size = static_cast<int>(std::min(2 * c + 2, 200.0f));
    BitPlaneDevice device(size, size);
    GlueResult failure;
    PDIFastFiller filler;
    ASSERT_EQ(filler.PDIFillFast(path, 0.25f, size, size, device, failure), PDIFastFillResult::Painted);
    for (int y = 1; y + 1 < size; ++y)
      for (int x = 1; x + 1 < size; ++x) {
        const double d = std::hypot(x + 0.5 - c, y + 0.5 - c) - r;
        if (d < -0.3) {
          ASSERT_NE(device.at(x, y), 0) << r << " at " << x << "," << y;
        }
        if (d > 1.3) {
          ASSERT_EQ(device.at(x, y), 0) << r << " at " << x << "," << y;
        }
      }
  }
}

}  // namespace
}  // namespace xpsrender
