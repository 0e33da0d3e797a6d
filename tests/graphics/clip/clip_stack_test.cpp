#include "graphics/clip/clip_stack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "graphics/bit_plane_device.h"
#include "graphics/clip/polygon_intersect.h"
#include "graphics/fill/scan_converter.h"
#include "graphics/geometry/path.h"
#include "graphics/oracle.h"
#include "graphics/stroke/stroker.h"

namespace xpsrender {
namespace {

using testing::BitPlaneDevice;
using testing::Ring;

constexpr int kSize = 72;

struct Clip {
  std::vector<Ring> rings;
  FillRule rule;
};

std::vector<Ring> moved(std::vector<Ring> rings, float by) {
  for (Ring& r : rings)
    for (PDIPoint& p : r) p.x += by, p.y += by;
  return rings;
}

// Fills the page through the nested clips, and compares with the AND of each clip filled alone,
// except at pixels whose centre lies within 1/64 pixel of a clip's edge.
void expectNestedClipsAreTheirAnd(const std::vector<Clip>& clips, float offset, const std::string& what) {
  PDIClipStack stack;
  ASSERT_EQ(stack.PDIRinitclip(static_cast<std::int32_t>(offset), static_cast<std::int32_t>(offset), kSize, kSize),
            PDIResult::Ok);
  for (const Clip& clip : clips) {
    ASSERT_EQ(stack.PDIRclipsave(), PDIResult::Ok);
    ASSERT_EQ(stack.PDIClipFromPath(testing::glueOf(moved(clip.rings, offset)), clip.rule), GlueResult::Ok);
  }
  BitPlaneDevice clipped(kSize, kSize);
  clipped.originX = clipped.originY = static_cast<std::int32_t>(offset);
  PDIGlueList everything = testing::glueOf({{{offset - 5, offset - 5},
                                             {offset + 200, offset - 5},
                                             {offset + 200, offset + 200},
                                             {offset - 5, offset + 200}}});
  ASSERT_EQ(PDIFillScanConvert(clipped, everything, stack.top(), {0, PixelRule::Centre, true}), GlueResult::Ok);
  ASSERT_FALSE(clipped.paintedTwice());
  int inside = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      bool all = true, edge = false;
      for (const Clip& clip : clips) {
        const int w = testing::windingAt(clip.rings, x + 0.5, y + 0.5);
        all = all && (clip.rule == FillRule::NonZero ? w != 0 : (w & 1) != 0);
        edge = edge || testing::edgeDistance(clip.rings, x + 0.5, y + 0.5) < 1.0 / 64;
      }
      if (edge) continue;
      inside += all;
      ASSERT_EQ(clipped.at(x, y), all ? 1 : 0) << what << " at " << x << "," << y << "\n" << clipped.picture();
    }
  if (inside > 0) {
    EXPECT_FALSE(stack.top()->empty) << what;
  }
}

Ring randomRing(std::mt19937& random, int n, float lo, float hi) {
  std::uniform_real_distribution<float> coordinate(lo, hi);
  Ring ring;
  for (int i = 0; i < n; ++i) ring.push_back({coordinate(random), coordinate(random)});
  return ring;
}

TEST(ClipStack, NestedRandomClipsAreTheAndOfTheirMasks) {
  std::mt19937 random(3);
  for (int trial = 0; trial < 120; ++trial) {
    std::vector<Clip> clips;
    for (int k = 0; k < 1 + trial % 5; ++k)
      clips.push_back({{randomRing(random, 3 + static_cast<int>(random() % 8), -10, 82)},
                       random() % 2 ? FillRule::EvenOdd : FillRule::NonZero});
    expectNestedClipsAreTheirAnd(clips, trial % 4 == 0 ? 30000.0f : 0.0f, "trial " + std::to_string(trial));
  }
}

TEST(ClipStack, SharedEdgesIdenticalPathsAndManyActiveEdges) {
  const Ring square{{10, 10}, {50, 10}, {50, 50}, {10, 50}};
  const Ring besides{{50, 10}, {70, 10}, {70, 50}, {50, 50}};
  const Ring inner{{10, 10}, {30, 10}, {30, 30}, {10, 30}};
  Ring combA, combB;
  // Two combs of 150 teeth each: hundreds of edges active on every row.
  for (int i = 0; i < 150; ++i) {
    const float x = 1 + i * 0.45f;
    combA.insert(combA.end(), {{x, 2}, {x + 0.2f, 70}, {x + 0.3f, 70}, {x + 0.1f, 2}});
    combB.insert(combB.end(), {{2, x}, {70, x + 0.25f}, {70, x + 0.35f}, {2, x + 0.05f}});
  }
  const struct {
    std::vector<Clip> clips;
    const char* what;
  } cases[] = {
      {{{{square}, FillRule::NonZero}, {{square}, FillRule::NonZero}}, "identical"},
      {{{{square}, FillRule::EvenOdd}, {{square}, FillRule::NonZero}, {{square}, FillRule::EvenOdd}}, "identical x3"},
      {{{{square}, FillRule::NonZero}, {{besides}, FillRule::NonZero}}, "touching"},
      {{{{square}, FillRule::NonZero}, {{inner}, FillRule::NonZero}}, "shared corner"},
      {{{{square, inner}, FillRule::EvenOdd}, {{inner}, FillRule::NonZero}}, "hole against its fill"},
      {{{{combA}, FillRule::NonZero}, {{combB}, FillRule::EvenOdd}}, "combs"},
  };
  for (const auto& c : cases) {
    expectNestedClipsAreTheirAnd(c.clips, 0, c.what);
    expectNestedClipsAreTheirAnd(c.clips, 30000, c.what);
  }
}

// A region within a rectangle clip, clipped before or after it, clips as the region alone: a
// page-sized clip on a canvas, or on each element, leaves its children's slanted edges where they
// were, pixel for pixel under both pixel rules. The regions are random rings under either rule,
// some reaching the rectangle's sides, and a turned square.
TEST(ClipStack, ARegionWithinARectangleClipsAsTheRegionAlone) {
  const Ring frame{{2, 2}, {70, 2}, {70, 70}, {2, 70}};
  std::mt19937 random(11);
  std::vector<Clip> regions{{{{{36, 4.3f}, {68.7f, 36.1f}, {36.2f, 68.9f}, {3.1f, 36.05f}}}, FillRule::NonZero}};
  for (int trial = 0; trial < 60; ++trial)
    regions.push_back({{randomRing(random, 3 + trial % 9, trial % 3 ? 2.0f : 4.5f, trial % 3 ? 70.0f : 67.5f)},
                       trial % 2 ? FillRule::EvenOdd : FillRule::NonZero});
  const auto fill = [](const std::vector<const Clip*>& clips, PixelRule pixels) {
    PDIClipStack stack;
    EXPECT_EQ(stack.PDIRinitclip(0, 0, kSize, kSize), PDIResult::Ok);
    for (const Clip* clip : clips)
      EXPECT_EQ(stack.PDIClipFromPath(testing::glueOf(clip->rings), clip->rule), GlueResult::Ok);
    BitPlaneDevice device(kSize, kSize);
    PDIGlueList all = testing::glueOf({{{-5, -5}, {80, -5}, {80, 80}, {-5, 80}}});
    EXPECT_EQ(PDIFillScanConvert(device, all, stack.top(), {0, pixels, true}), GlueResult::Ok);
    return device.picture();
  };
  const Clip rectangle{{frame}, FillRule::NonZero};
  for (std::size_t i = 0; i < regions.size(); ++i)
    for (const PixelRule pixels : {PixelRule::Centre, PixelRule::AnyPart}) {
      const std::string alone = fill({&regions[i]}, pixels);
      EXPECT_EQ(fill({&rectangle, &regions[i]}, pixels), alone) << "region " << i << " within the rectangle";
      EXPECT_EQ(fill({&regions[i], &rectangle}, pixels), alone) << "the rectangle within region " << i;
    }
}

TEST(ClipStack, SavesFiftyLevelsAndRestoresTheBase) {
  PDIClipStack stack;
  EXPECT_EQ(stack.PDIRclipsave(), PDIResult::BadMatrix);
  ASSERT_EQ(stack.PDIRinitclip(0, 0, 100, 50), PDIResult::Ok);
  EXPECT_EQ(stack.top()->box, (PDIBox{0, 0, 99, 49}));
  for (int i = 0; i < 50; ++i) ASSERT_EQ(stack.PDIRclipsave(), PDIResult::Ok);
  EXPECT_EQ(stack.PDIRclipsave(), PDIResult::NoMemory);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(stack.PDIRcliprestore(), PDIResult::Ok);
  ASSERT_NE(stack.top(), nullptr);
  EXPECT_EQ(stack.depth(), 1u);
}

TEST(ClipStack, DisjointPathEmptiesTheClipAndTheCacheKnowsTheRule) {
  PDIClipStack stack;
  ASSERT_EQ(stack.PDIRinitclip(0, 0, 100, 100), PDIResult::Ok);
  // Two squares drawn the same way: inside under non-zero, a hole under even-odd.
  const PDIGlueList twice =
      testing::glueOf({{{10, 10}, {20, 10}, {20, 20}, {10, 20}}, {{10, 10}, {20, 10}, {20, 20}, {10, 20}}});
  ASSERT_EQ(stack.PDIRclipsave(), PDIResult::Ok);
  ASSERT_EQ(stack.PDIClipFromPath(twice, FillRule::NonZero), GlueResult::Ok);
  ASSERT_EQ(stack.PDIClipFromPath(testing::glueOf({{{0, 0}, {5, 0}, {5, 5}}}), FillRule::NonZero), GlueResult::Ok);
  EXPECT_TRUE(stack.top()->empty);
  ASSERT_EQ(stack.PDIRcliprestore(), PDIResult::Ok);
  for (const FillRule rule : {FillRule::NonZero, FillRule::EvenOdd}) {
    ASSERT_EQ(stack.PDIRclipsave(), PDIResult::Ok);
    ASSERT_EQ(stack.PDIClipFromPath(twice, rule), GlueResult::Ok);
    BitPlaneDevice device(40, 40);
    PDIGlueList all = testing::glueOf({{{0, 0}, {40, 0}, {40, 40}, {0, 40}}});
    ASSERT_EQ(PDIFillScanConvert(device, all, stack.top(), {0, PixelRule::Centre, true}), GlueResult::Ok);
    EXPECT_EQ(device.painted(), rule == FillRule::NonZero ? 100 : 0);
    ASSERT_EQ(stack.PDIRcliprestore(), PDIResult::Ok);
  }
}

// Clipping again with the same path from the same clip takes the last intersection as it is;
// another rule, another path or another clip below makes a new one.
TEST(ClipStack, ARepeatedIntersectionComesFromTheCache) {
  PDIClipStack stack;
  ASSERT_EQ(stack.PDIRinitclip(0, 0, 100, 100), PDIResult::Ok);
  ASSERT_EQ(stack.PDIClipFromPath(testing::glueOf({{{0, 0}, {90, 0}, {0, 90}}}), FillRule::NonZero), GlueResult::Ok);
  const PDIGlueList square = testing::glueOf({{{10, 10}, {60, 10}, {60, 60}, {10, 60}}});
  const auto intersect = [&](const PDIGlueList& path, FillRule rule) {
    EXPECT_EQ(stack.PDIRclipsave(), PDIResult::Ok);
    EXPECT_EQ(stack.PDIClipFromPath(path, rule), GlueResult::Ok);
    const std::shared_ptr<const PDIClipPolygon> made = stack.top()->polygon;
    EXPECT_EQ(stack.PDIRcliprestore(), PDIResult::Ok);
    return made;
  };
  const auto first = intersect(square, FillRule::NonZero);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(intersect(square, FillRule::NonZero), first);
  EXPECT_NE(intersect(square, FillRule::EvenOdd), first);
  const PDIGlueList moved = testing::glueOf({{{10, 10}, {60, 10}, {60, 61}, {10, 60}}});
  EXPECT_NE(intersect(moved, FillRule::NonZero), first);
  ASSERT_EQ(stack.PDIClipFromPath(testing::glueOf({{{0, 0}, {95, 0}, {0, 95}}}), FillRule::NonZero), GlueResult::Ok);
  EXPECT_NE(intersect(square, FillRule::NonZero), first);
}

// A region of many figures met with each tile of a turned brush, as a tiled stroke or fill clips
// every tile to its outline: each tile costs the figures near it, and its region is the one that a
// sweep of the whole outline gives, pixel for pixel under both pixel rules. The figures are the
// dashes of a square stroked 20 wide (2,160 of them, with the joins at its corners), or a grid of
// 3,600 small squares; both under either rule.
TEST(ClipStack, EachTileOfABrushCostsTheFiguresNearItAndKeepsItsPixels) {
  constexpr int kSide = 256;
  PDIPath square;
  const PDITransform identity;
  for (const PDIPoint p : {PDIPoint{20, 20}, PDIPoint{236, 20}, PDIPoint{236, 236}, PDIPoint{20, 236}})
    ASSERT_EQ(square.empty() ? square.PDIRmoveto(identity, p) : square.PDIRlineto(identity, p), PDIResult::Ok);
  ASSERT_EQ(square.PDIRclosepath(), PDIResult::Ok);
  const float dashes[] = {0.2f, 0.2f};
  PDIStrokeParams params;
  params.lineWidth = 20;
  params.dashes = dashes;
  ASSERT_EQ(PDIStrokeToPath(square, PDIMatrix{}, params), PDIResult::Ok);
  PDIGlueList dashed;
  PDIPathToGlue(square, 1, std::nullopt, dashed);
  std::vector<Ring> cells;
  for (int i = 0; i < 60; ++i)
    for (int j = 0; j < 60; ++j) {
      const float x = 8 + i * 4.0f, y = 8 + j * 4.0f;
      cells.push_back({{x, y}, {x + 3, y + 0.5f}, {x + 2.5f, y + 3}, {x - 0.5f, y + 2.5f}});
    }
  const struct {
    PDIGlueList figures;
    const char* what;
  } regions[] = {{dashed, "dashed square"}, {testing::glueOf(cells), "grid"}};

  for (const auto& region : regions) {
    std::size_t figures = 0;
    region.figures.forEachSubpath([&](auto) { ++figures; });
    ASSERT_GT(figures, 2000u) << region.what;
    for (const FillRule rule : {FillRule::NonZero, FillRule::EvenOdd}) {
      PDIClipStack stack;
      ASSERT_EQ(stack.PDIRinitclip(0, 0, kSide, kSide), PDIResult::Ok);
      ASSERT_EQ(stack.PDIClipFromPath(region.figures, rule), GlueResult::Ok);
      const PDIClipNode outline = *stack.top();
      // Tiles of 12 units turned by 37 degrees, over the whole page.
      const float c = std::cos(0.645772f) * 12, s = std::sin(0.645772f) * 12;
      std::size_t tiles = 0, swept = 0;
      for (int i = -12; i <= 26; ++i)
        for (int j = -14; j <= 26; ++j) {
          const PDIPoint o{i * c - j * s, i * s + j * c};
          const PDIGlueList tile =
              testing::glueOf({{o, {o.x + c, o.y + s}, {o.x + c - s, o.y + s + c}, {o.x - s, o.y + c}}});
          if (!tile.box().overlaps(outline.box)) continue;
          ++tiles;
          PDIClipStack each = stack;
          ASSERT_EQ(each.PDIClipFromPath(tile, FillRule::NonZero), GlueResult::Ok);
          swept += each.sweptEdges() - stack.sweptEdges();
          if ((i + j) % 5 != 0) continue;
          // The same meeting, sweeping every figure.
          PDIGlueList cut = tile;
          cut.PDIClipPathToRect(outline.bounds().widened(1.0f));
          cut.PDIGlueDropDegenerate();
          auto whole = std::make_shared<PDIClipPolygon>();
          PDIPolygonIntersect(outline.polygon->list, rule, cut, FillRule::NonZero, whole->list);
          const PDIClipNode reference{outline.box, whole->list.points().size() < 2 ? nullptr : whole,
                                      whole->list.points().size() < 2};
          ASSERT_EQ(each.top()->empty, reference.empty) << region.what << " tile " << i << "," << j;
          for (const PixelRule pixels : {PixelRule::Centre, PixelRule::AnyPart}) {
            BitPlaneDevice got(kSide, kSide), want(kSide, kSide);
            for (auto [device, node] : {std::pair{&got, each.top()}, std::pair{&want, &reference}}) {
              PDIGlueList all = testing::glueOf({{{-1, -1}, {kSide + 1, -1}, {kSide + 1, kSide + 1}, {-1, kSide + 1}}});
              ASSERT_EQ(PDIFillScanConvert(*device, all, node, {0, pixels, true}), GlueResult::Ok);
            }
            ASSERT_EQ(got.picture(), want.picture()) << region.what << " tile " << i << "," << j;
          }
        }
      // A tile sweeps its own four edges and those of the figures its box meets; each figure
      // (four edges or a few more) lies under the boxes of a few tiles.
      EXPECT_LT(swept, 4 * tiles + 40 * figures) << region.what;
    }
  }
}

// A path whose box holds a region of many figures meets every figure, and is swept without the
// region's index: its clip has the points that the index's meeting gives, figure for figure, as
// have paths that hold only some figures, or touch the region's edge.
TEST(ClipStack, APathHoldingARegionOfManyFiguresMeetsItAsItsIndexDoes) {
  std::vector<Ring> cells;
  for (int i = 0; i < 30; ++i)
    for (int j = 0; j < 30; ++j) {
      const float x = 10 + i * 6.0f, y = 10 + j * 6.5f;
      cells.push_back({{x, y}, {x + 4.5f, y + 0.5f}, {x + 4, y + 5}, {x - 0.5f, y + 4.25f}});
    }
  const PDIGlueList region = testing::glueOf(cells);
  const struct {
    Ring path;
    const char* what;
    bool holds;  // a rectangle that holds the whole region, which it meets in the region itself
  } paths[] = {
      {{{5, 5}, {200, 5}, {200, 220}, {5, 220}}, "holding all", true},
      {{{9.5f, 10}, {189.5f, 10}, {189.5f, 203.75f}, {9.5f, 203.75f}}, "on the region's box", true},
      {{{5, 5}, {200, 5}, {120, 220}, {5, 220}}, "holding all but a corner", false},
      {{{40, 40}, {90, 40}, {90, 90}, {40, 90}}, "within", false},
  };
  for (const FillRule rule : {FillRule::NonZero, FillRule::EvenOdd})
    for (const auto& p : paths) {
      PDIClipStack stack;
      ASSERT_EQ(stack.PDIRinitclip(0, 0, 256, 256), PDIResult::Ok);
      ASSERT_EQ(stack.PDIClipFromPath(region, rule), GlueResult::Ok);
      const PDIClipNode framed = *stack.top();
      const PDISubpathIndex index(framed.polygon->list, std::pmr::get_default_resource());
      PDIGlueList cut = testing::glueOf({p.path});
      ASSERT_EQ(stack.PDIClipFromPath(cut, FillRule::NonZero), GlueResult::Ok);
      if (p.holds) {
        EXPECT_EQ(stack.top()->polygon, framed.polygon) << p.what;
        continue;
      }
      cut.PDIClipPathToRect(framed.bounds().widened(1.0f));
      cut.PDIGlueDropDegenerate();
      PDIGlueList want;
      PDIPolygonIntersect(framed.polygon->list, rule, cut, FillRule::NonZero, want, std::pmr::get_default_resource(),
                          &index);
      ASSERT_NE(stack.top()->polygon, nullptr) << p.what;
      const auto got = stack.top()->polygon->list.points();
      ASSERT_EQ(got.size(), want.points().size()) << p.what;
      for (std::size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(got[i] == want.points()[i]) << p.what << " at " << i;
    }
}

}  // namespace
}  // namespace xpsrender

namespace xpsrender {
namespace {

// A comb of `teeth` teeth from x = `left`, each 1 wide and 10 high on a base 10 deep: cut at half
// the teeth's height it keeps the base and the lower half of each tooth, kCutCombArea a tooth.
constexpr double kCutCombArea = 13.75;
Ring comb(int teeth, float left) {
  Ring ring{{left + static_cast<float>(teeth), -10}, {left, -10}};
  ring.reserve(2 * static_cast<std::size_t>(teeth) + 3);
  for (int i = 0; i < teeth; ++i) {
    ring.push_back({left + static_cast<float>(i), 0});
    ring.push_back({left + static_cast<float>(i) + 0.5f, 10});
  }
  ring.push_back({left + static_cast<float>(teeth), 0});
  return ring;
}

// The area of each closed ring of the points, summed.
double ringArea(std::span<const PDIGluePoint> points) {
  double area = 0;
  std::size_t first = 0;
  for (std::size_t end = 1; end <= points.size(); ++end) {
    if (end < points.size() && points[end].op != GlueOp::MoveTo) continue;
    double twice = 0;
    for (std::size_t i = first; i < end; ++i) {
      const PDIGluePoint& p = points[i];
      const PDIGluePoint& q = points[i + 1 < end ? i + 1 : first];
      twice += static_cast<double>(p.x) * q.y - static_cast<double>(q.x) * p.y;
    }
    area += std::fabs(twice) / 2;
    first = end;
  }
  return area;
}

// The closing edge of a subpath is cut like any other: a square without its repeated first point
// keeps the corner that only that edge reaches.
// Two axis-parallel rectangles meet in what the sweep makes of them, point for point: the sweep
// is made to run by a rectangle with one more point, in the middle of a horizontal side. Corners
// on a grid of quarters make shared edges, touching sides and containment common; rings start at
// any corner, turn either way and may close on their first point.
TEST(PolygonIntersect, TwoRectanglesMeetAsTheSweepMeetsThem) {
  std::mt19937 random(25);
  const auto coordinate = [&] {
    std::uniform_int_distribution<int> quarters(-8, 40);
    std::uniform_int_distribution<int> odd(0, 3);
    const float v = static_cast<float>(quarters(random)) / 4;
    return odd(random) == 0 ? v + 1.0f / 3 : v;
  };
  // The ring of the box from corner `start`, turning clockwise or not, closed on its first point
  // or not, or with a point halfway along its first horizontal side.
  enum class Form { Open, Closed, Extra };
  const auto ring = [](float x0, float y0, float x1, float y1, int start, bool clockwise, Form form) {
    Ring corners = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    if (!clockwise) std::swap(corners[1], corners[3]);
    std::rotate(corners.begin(), corners.begin() + start, corners.end());
    if (form == Form::Closed) corners.push_back(corners[0]);
    if (form == Form::Extra) {
      const std::size_t i = corners[0].y == corners[1].y ? 0 : 1;
      corners.insert(corners.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                     {(corners[i].x + corners[i + 1].x) / 2, corners[i].y});
    }
    return testing::glueOf({corners});
  };
  std::size_t met = 0;
  for (int round = 0; round < 4000; ++round) {
    std::array<float, 8> v{};
    for (float& c : v) c = coordinate();
    for (std::size_t k : {0, 2, 4, 6})
      if (v[k] == v[k + 1]) v[k + 1] += 0.5f;  // each side of some length
    const int start = round % 4;
    const bool clockwise = (round / 4) % 2 == 0;
    const Form form = round % 3 == 0 ? Form::Closed : Form::Open;
    const PDIGlueList a = ring(std::min(v[0], v[1]), std::min(v[2], v[3]), std::max(v[0], v[1]), std::max(v[2], v[3]),
                               start, clockwise, form);
    const PDIGlueList b = ring(std::min(v[4], v[5]), std::min(v[6], v[7]), std::max(v[4], v[5]), std::max(v[6], v[7]),
                               (start + round / 8) % 4, !clockwise, Form::Open);
    const PDIGlueList swept = ring(std::min(v[4], v[5]), std::min(v[6], v[7]), std::max(v[4], v[5]),
                                   std::max(v[6], v[7]), (start + round / 8) % 4, !clockwise, Form::Extra);
    for (const FillRule rule : {FillRule::NonZero, FillRule::EvenOdd}) {
      PDIGlueList got, want;
      const std::size_t gotEdges = PDIPolygonIntersect(a, rule, b, FillRule::NonZero, got);
      const std::size_t wantEdges = PDIPolygonIntersect(a, rule, swept, FillRule::NonZero, want);
      ASSERT_EQ(gotEdges, wantEdges) << "round " << round;
      ASSERT_EQ(got.points().size(), want.points().size()) << "round " << round;
      for (std::size_t i = 0; i < got.points().size(); ++i) {
        ASSERT_EQ(got.points()[i].op, want.points()[i].op) << "round " << round;
        ASSERT_EQ(got.points()[i].x, want.points()[i].x) << "round " << round;
        ASSERT_EQ(got.points()[i].y, want.points()[i].y) << "round " << round;
      }
      met += got.points().empty() ? 0 : 1;
    }
  }
  // Both outcomes are common.
  EXPECT_GT(met, 2000u);
  EXPECT_LT(met, 7000u);
}

// Sorting by small keys leaves items of equal keys exactly where std::sort of the items leaves
// them, over the orders that clips give: runs already in order (the rings of a table's cells, each
// with two sides of one top), a few distinct tops, all equal, reversed and shuffled, at sizes
// around the sort's thresholds and up to a large clip's edges.
TEST(SortByKey, PermutesAsTheStandardSortDoes) {
  struct Item {
    double key;
    std::uint32_t id;
    double rest[3];
  };
  enum class Keys { Runs, FewValues, AllEqual, Reversed, Shuffled };
  std::mt19937 random(7);
  std::size_t checked = 0;
  for (const std::size_t n : {0u, 1u, 2u, 15u, 16u, 17u, 33u, 1000u, 4099u, 100000u}) {
    for (const Keys keys : {Keys::Runs, Keys::FewValues, Keys::AllEqual, Keys::Reversed, Keys::Shuffled}) {
      std::pmr::vector<Item> items;
      std::uniform_int_distribution<int> few(0, 7), many(0, 1 << 20), runLength(1, 300);
      int left = 0, value = 0, step = 0;
      items.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        float key = 0;
        switch (keys) {
          case Keys::Runs:  // pairs of equal tops, rising along a run that starts anywhere
            if (left-- == 0) left = runLength(random), value = many(random) % 4096, step = 0;
            key = static_cast<float>(value + (step++ >> 1)) / 4;
            break;
          case Keys::FewValues: key = static_cast<float>(few(random)) / 3; break;
          case Keys::AllEqual: key = 2.5f; break;
          case Keys::Reversed: key = static_cast<float>((n - i) >> 1); break;
          case Keys::Shuffled: key = static_cast<float>(many(random) % (n + 1)) / 8; break;
        }
        items.push_back({key, static_cast<std::uint32_t>(i), {key, -key, 0}});
      }
      std::pmr::vector<Item> want = items;
      std::sort(want.begin(), want.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
      std::pmr::vector<Item> byDouble = items, byFloat = items;
      PDISortByKey(byDouble, [](const Item& item) { return item.key; });
      PDISortByKey(byFloat, [](const Item& item) { return static_cast<float>(item.key); });
      for (const auto* got : {&byDouble, &byFloat}) {
        ASSERT_EQ(got->size(), n);
        for (std::size_t i = 0; i < n; ++i) {
          ASSERT_EQ((*got)[i].id, want[i].id) << "n " << n << " keys " << static_cast<int>(keys) << " at " << i;
          ASSERT_EQ((*got)[i].rest[1], want[i].rest[1]);
        }
      }
      checked += n;
    }
  }
  EXPECT_GT(checked, 500000u);
}

TEST(ClipPathToRect, CutsEveryEdgeOfARingAndKeepsWhatLiesInside) {
  for (const bool repeated : {false, true}) {
    Ring square{{-10, -10}, {10, -10}, {10, 10}, {-10, 10}};
    if (repeated) square.push_back({-10, -10});
    PDIGlueList list = testing::glueOf({square});
    list.PDIClipPathToRect({0, 0, 20, 20});
    list.PDIGlueDropDegenerate();
    EXPECT_EQ(list.box(), (PDIBox{0, 0, 10, 10}));
    BitPlaneDevice device(30, 30);
    const PDIClipNode page{{0, 0, 29, 29}, nullptr, false};
    ASSERT_EQ(PDIFillScanConvert(device, list, &page, {0, PixelRule::Centre, true}), GlueResult::Ok);
    EXPECT_EQ(device.painted(), 100) << device.picture();
  }
  // A list inside the rectangle is left as it is.
  PDIGlueList inside = testing::glueOf({{{1, 1}, {5, 1}, {3, 4}}});
  const PDIGlueList before = inside;
  inside.PDIClipPathToRect({0, 0, 20, 20});
  EXPECT_TRUE(PDIGlueEqual(inside, before));
  // A triangle reaching far out on the right gets two points on the side and keeps the others.
  PDIGlueList triangle = testing::glueOf({{{2, 2}, {1000, 10}, {2, 18}}});
  triangle.PDIClipPathToRect({0, 0, 20, 20});
  ASSERT_EQ(triangle.points().size(), 4u);
  EXPECT_EQ(triangle.points()[1].x, 20);
  EXPECT_EQ(triangle.points()[2].x, 20);
}

// A list of many subpaths, as a stroke's outline is, is cut subpath by subpath: each comes to what
// it would come to as a list of its own, whether it lies inside (on the edges too), across an
// edge, outside, or holds a NaN.
TEST(ClipPathToRect, CutsAListOfManySubpathsAsEachAlone) {
  const PDIBox rect{100, 50, 900, 650};
  std::mt19937 chance(11);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int round = 0; round < 40; ++round) {
    std::vector<Ring> rings;
    for (int k = 0; k < 300; ++k) {
      std::uniform_real_distribution<float> at(-100, 1100), size(0.5f, 40);
      const float x = at(chance), y = at(chance), w = size(chance), h = size(chance);
      Ring ring{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h * 0.5f}};
      switch (chance() % 6) {
        case 0: ring = {{rect.x0, rect.y0}, {rect.x0 + w, rect.y0}, {rect.x0, rect.y0 + h}}; break;  // on the edges
        case 1: ring = {{rect.x1, rect.y1 - h}, {rect.x1, rect.y1}, {rect.x1 - w, rect.y1}}; break;
        case 2:  // across the left edge, so that a list of it alone is cut too
          ring = {{rect.x0 - w, y}, {nan, y}, {rect.x0 + w, y + h}};
          break;
        case 3: ring.push_back(ring[0]); break;  // closed again on its first point
        default: break;
      }
      rings.push_back(ring);
    }
    PDIGlueList whole = testing::glueOf(rings);
    whole.PDIClipPathToRect(rect);
    std::vector<PDIGluePoint> want;
    for (const Ring& ring : rings) {
      // A ring inside is kept as it is, as a list inside is; any other is cut as a list of its own.
      const bool inside = std::ranges::all_of(
          ring, [&](PDIPoint p) { return p.x >= rect.x0 && p.x <= rect.x1 && p.y >= rect.y0 && p.y <= rect.y1; });
      PDIGlueList alone = testing::glueOf({ring});
      if (!inside) alone.PDIClipPathToRect(rect);
      want.insert(want.end(), alone.points().begin(), alone.points().end());
    }
    const auto got = whole.points();
    // Nothing comes out beyond the rectangle.
    for (const PDIGluePoint& p : got) {
      if (std::isnan(p.x) || std::isnan(p.y)) continue;
      ASSERT_TRUE(p.x >= rect.x0 && p.x <= rect.x1 && p.y >= rect.y0 && p.y <= rect.y1) << p.x << "," << p.y;
    }
    ASSERT_EQ(got.size(), want.size()) << round;
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i].x), std::bit_cast<std::uint32_t>(want[i].x)) << round << " " << i;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i].y), std::bit_cast<std::uint32_t>(want[i].y)) << round << " " << i;
      ASSERT_EQ(got[i].op, want[i].op) << round << " " << i;
    }
  }
}

// The cut as the textbook gives it: every ring through all four sides in turn, every point of it
// looked at on each, then clamped to the rectangle. A crossing is reckoned from the end of its
// edge nearer the side, where the far end's size cannot swallow it.
std::vector<PDIGluePoint> plainCut(const std::vector<Ring>& rings, const PDIBox& r) {
  std::vector<PDIGluePoint> out;
  for (Ring ring : rings) {
    for (int side = 0; side < 4 && !ring.empty(); ++side) {
      const auto in = [&](PDIPoint p) {
        const std::array<bool, 4> sides{p.x >= r.x0, p.x <= r.x1, p.y >= r.y0, p.y <= r.y1};
        return sides[static_cast<std::size_t>(side)];
      };
      Ring next;
      for (std::size_t i = 0; i < ring.size(); ++i) {
        const PDIPoint p = ring[i], q = ring[(i + 1) % ring.size()];
        if (in(p)) next.push_back(p);
        if (in(p) == in(q)) continue;
        if (side < 2) {
          const double k = side == 0 ? r.x0 : r.x1;
          const auto [near, far] = std::fabs(k - q.x) < std::fabs(k - p.x) ? std::pair(q, p) : std::pair(p, q);
          const double px = near.x, py = near.y, qx = far.x, qy = far.y;
          next.push_back({static_cast<float>(k), static_cast<float>(py + (k - px) / (qx - px) * (qy - py))});
        } else {
          const double k = side == 2 ? r.y0 : r.y1;
          const auto [near, far] = std::fabs(k - q.y) < std::fabs(k - p.y) ? std::pair(q, p) : std::pair(p, q);
          const double px = near.x, py = near.y, qx = far.x, qy = far.y;
          next.push_back({static_cast<float>(px + (k - py) / (qy - py) * (qx - px)), static_cast<float>(k)});
        }
      }
      ring = next;
    }
    for (std::size_t i = 0; i < ring.size(); ++i)
      out.push_back({std::clamp(ring[i].x, r.x0, r.x1), std::clamp(ring[i].y, r.y0, r.y1),
                     i == 0 ? GlueOp::MoveTo : GlueOp::LineTo});
  }
  return out;
}

// Rings that pass some sides whole and cross others come out of the cut bit for bit as the
// textbook cut makes them, alone and together in one list: inside, on each side, beyond each
// side, across each side and each corner, across two opposite sides, cut by one side at a point
// beyond the next, with NaN and infinite points, and of a few points only.
TEST(ClipPathToRect, CutsEachRingAsTheTextbookCutDoes) {
  const PDIBox rect{0, 0, 20, 20};
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const std::vector<Ring> cases{
      {{2, 2}, {18, 2}, {10, 18}},                   // inside
      {{0, 5}, {10, 0}, {20, 5}, {10, 20}},          // on every side
      {{0, 0}, {20, 0}, {20, 20}, {0, 20}},          // the rectangle itself
      {{-0.0f, 3}, {5, -0.0f}, {5, 5}},              // on two sides at negative zeros
      {{-9, 2}, {-1, 2}, {-5, 9}},                   // beyond the left side
      {{21, 2}, {29, 2}, {25, 9}},                   // beyond the right side
      {{2, -9}, {9, -9}, {5, -1}},                   // above the top
      {{2, 21}, {9, 21}, {5, 29}},                   // below the bottom
      {{-5, 5}, {5, 4}, {5, 9}},                     // across the left side
      {{15, 5}, {27, 4}, {15, 9}},                   // across the right side
      {{5, -3}, {9, 6}, {2, 6}},                     // across the top
      {{5, 14}, {9, 26.5f}, {2, 16}},                // across the bottom
      {{-3, -4}, {6, 1}, {1, 6}},                    // across the top left corner
      {{17, 17}, {23, 25}, {14, 19}},                // across the bottom right corner
      {{-5, 8}, {25, 9}, {25, 12}, {-5, 13}},        // across the left and right sides
      {{8, -5}, {9, 25}, {12, 25}, {13, -5}},        // across the top and bottom
      {{-10, -15}, {10, 5}, {4, 8}},                 // cut on the left at a point above the top
      {{-10, 35}, {10, 15}, {4, 12}},                // cut on the left at a point below the bottom
      {{30, -10}, {10, 10}, {12, 14}},               // cut on the right at a point above the top
      {{-50, -50}, {70, -50}, {70, 70}, {-50, 70}},  // around the whole rectangle
      {{5, 5}, {nan, 6}, {8, 9}},                    // a NaN x inside
      {{5, 5}, {6, nan}, {8, 9}},                    // a NaN y inside
      {{-5, 5}, {nan, nan}, {25, 9}},                // NaN on a ring across
      {{5, 5}, {inf, 6}, {8, 9}},                    // an infinite x
      {{5, -inf}, {6, 6}, {8, 9}},                   // an infinite y
      {{-1e30f, 3}, {1e30f, 4}, {1e-30f, 1e30f}},    // far beyond, every way
      {{-3, 4}, {5, 4}},                             // two points, across
      {{3, 4}, {5, 25}},                             // two points, across the bottom
      {{-3, 4}, {-3, 4}, {5, 6}, {5, 6}},            // repeated points
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    for (const bool together : {false, true}) {
      // Together, each case follows a ring inside, and one across a side follows it.
      const std::vector<Ring> rings =
          together ? std::vector<Ring>{cases[0], cases[k], cases[8]} : std::vector<Ring>{cases[k]};
      PDIGlueList list = testing::glueOf(rings);
      const PDIGlueList before = list;
      list.PDIClipPathToRect(rect);
      // A list whose box lies inside is left as it is.
      const std::vector<PDIGluePoint> want =
          rect.contains(before.box()) ? std::vector<PDIGluePoint>(before.points().begin(), before.points().end())
                                      : plainCut(rings, rect);
      const auto got = list.points();
      ASSERT_EQ(got.size(), want.size()) << "case " << k << " together " << together;
      for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got[i].x), std::bit_cast<std::uint32_t>(want[i].x)) << k << " " << i;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got[i].y), std::bit_cast<std::uint32_t>(want[i].y)) << k << " " << i;
        EXPECT_EQ(got[i].op, want[i].op) << k << " " << i;
      }
    }
  }
}

// Rings of every length are cut alike, those of a few points and those of hundreds, alone or one
// after another in a list: each comb cut at half its teeth's height keeps its area below the cut.
TEST(ClipPathToRect, CutsRingsOfAnyLengthToTheirArea) {
  const PDIBox rect{-1, -20, 4000, 5};
  // By list, the teeth of each of its combs: lists short and long, rings growing and shrinking,
  // a comb of 22 teeth is 47 points and one of 23 is 49.
  const std::vector<std::vector<int>> lists{
      {1, 3, 22, 23, 29, 30, 31, 60, 64, 120, 500, 2, 1000, 7}, {1, 2, 3, 4}, {4, 3, 2, 1}, {22}, {23}, {2, 21}};
  for (const std::vector<int>& lengths : lists) {
    std::vector<Ring> rings;
    float left = 0;
    for (const int teeth : lengths) {
      rings.push_back(comb(teeth, left));
      left += static_cast<float>(teeth) + 1;
    }
    PDIGlueList whole = testing::glueOf(rings);
    whole.PDIClipPathToRect(rect);
    std::vector<PDIGluePoint> alone;
    for (std::size_t k = 0; k < rings.size(); ++k) {
      PDIGlueList one = testing::glueOf({rings[k]});
      one.PDIClipPathToRect(rect);
      EXPECT_EQ(ringArea(one.points()), kCutCombArea * lengths[k]) << lengths[k] << " teeth";
      alone.insert(alone.end(), one.points().begin(), one.points().end());
    }
    const auto got = whole.points();
    ASSERT_EQ(got.size(), alone.size()) << lengths.size() << " combs";
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].x, alone[i].x) << i;
      ASSERT_EQ(got[i].y, alone[i].y) << i;
      ASSERT_EQ(got[i].op, alone[i].op) << i;
    }
  }
}

// Meetings small and large (their tables on the stack, past its room, or on the heap) cut alike:
// a comb met with a rectangle across its teeth at half their height keeps the area below.
TEST(PolygonIntersect, CombsOfAnySizeMeetARectangleInTheirArea) {
  const PDIGlueList cut = testing::glueOf({{{-1, -20}, {4000, -20}, {4000, 5}, {-1, 5}}});
  for (const int teeth : {1, 20, 28, 29, 60, 124, 125, 126, 300, 1500}) {
    PDIGlueList out;
    PDIPolygonIntersect(testing::glueOf({comb(teeth, 0)}), FillRule::NonZero, cut, FillRule::NonZero, out);
    EXPECT_NEAR(ringArea(out.points()), kCutCombArea * teeth, 1e-9 * teeth) << teeth << " teeth";
    // Either way round, as the clip or as the path.
    PDIGlueList turned;
    PDIPolygonIntersect(cut, FillRule::NonZero, testing::glueOf({comb(teeth, 0)}), FillRule::EvenOdd, turned);
    EXPECT_NEAR(ringArea(turned.points()), kCutCombArea * teeth, 1e-9 * teeth) << teeth << " teeth";
  }
}

// Rows of rectangles, one ring each, as an earlier meeting leaves a staircase clip: each row's
// top is the bottom of the row above, so nearly every row end repeats. Met with a frame round
// them, every row comes out as its own trapezoid, rows top to bottom, each row's left to right.
// Where the first row's tops are zeros of both signs, equal as the sweep compares them but not in
// their bits, the rows still split where they did.
TEST(PolygonIntersect, RowsOfRectanglesMeetAFrameRowByRow) {
  const auto width = [](int row, int column) { return static_cast<float>(3 + (row * 7 + column * 5) % 11); };
  for (const int rows : {1, 2, 7, 300}) {
    for (const int columns : {1, 2}) {
      for (const bool bothZeros : {false, true}) {
        std::vector<Ring> rings;
        for (int row = 0; row < rows; ++row) {
          for (int column = 0; column < columns; ++column) {
            const float left = 40.0f * static_cast<float>(column), right = left + width(row, column);
            const float top = row == 0 && bothZeros && column == 0 ? -0.0f : static_cast<float>(row);
            rings.push_back(
                {{left, top}, {right, top}, {right, static_cast<float>(row + 1)}, {left, static_cast<float>(row + 1)}});
          }
        }
        const PDIGlueList frame = testing::glueOf(
            {{{-1, -1}, {100, -1}, {100, static_cast<float>(rows + 1)}, {-1, static_cast<float>(rows + 1)}}});
        const std::string what =
            std::to_string(rows) + " rows of " + std::to_string(columns) + (bothZeros ? ", zeros of both signs" : "");
        for (const bool turned : {false, true}) {
          PDIGlueList out;
          const PDIGlueList staircase = testing::glueOf(rings);
          if (turned)
            PDIPolygonIntersect(frame, FillRule::NonZero, staircase, FillRule::NonZero, out);
          else
            PDIPolygonIntersect(staircase, FillRule::NonZero, frame, FillRule::EvenOdd, out);
          const auto got = out.points();
          ASSERT_EQ(got.size(), std::size_t(4 * rows * columns)) << what;
          for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
              const float left = 40.0f * static_cast<float>(column), right = left + width(row, column);
              const auto top = static_cast<float>(row), bottom = static_cast<float>(row + 1);
              const std::array<PDIPoint, 4> want = {{{left, top}, {right, top}, {right, bottom}, {left, bottom}}};
              const std::size_t at = std::size_t(4 * (row * columns + column));
              for (std::size_t i = 0; i < 4; ++i) {
                EXPECT_EQ(got[at + i].op, i == 0 ? GlueOp::MoveTo : GlueOp::LineTo) << what;
                EXPECT_TRUE(got[at + i].x == want[i].x && got[at + i].y == want[i].y)
                    << what << ", row " << row << " column " << column << " point " << i << ": " << got[at + i].x
                    << ", " << got[at + i].y;
              }
            }
          }
        }
      }
    }
  }
}

// Sweeps `a` and `b` both ways, over the rows they share and over all, and expects the same
// points in the same order; answers whether the shared rows swept fewer edges.
bool sweepsTheSharedRowsAsAll(const PDIGlueList& a, FillRule ruleA, const PDIGlueList& b, FillRule ruleB,
                              const std::string& what) {
  bool fewer = false;
  for (const bool turned : {false, true}) {
    const PDIGlueList& first = turned ? b : a;
    const PDIGlueList& second = turned ? a : b;
    const FillRule firstRule = turned ? ruleB : ruleA, secondRule = turned ? ruleA : ruleB;
    PDIGlueList shared, all;
    const std::size_t sharedEdges = PDIPolygonIntersect(
        first, firstRule, second, secondRule, shared, std::pmr::get_default_resource(), nullptr, PDISweepRows::Shared);
    const std::size_t allEdges = PDIPolygonIntersect(first, firstRule, second, secondRule, all,
                                                     std::pmr::get_default_resource(), nullptr, PDISweepRows::All);
    fewer = fewer || sharedEdges < allEdges;
    EXPECT_EQ(shared.points().size(), all.points().size()) << what;
    if (shared.points().size() != all.points().size()) return fewer;
    // Bit for bit, so that a zero keeps its sign.
    const auto same = [](const PDIGluePoint& g, const PDIGluePoint& w) {
      return g.op == w.op && std::bit_cast<std::uint32_t>(g.x) == std::bit_cast<std::uint32_t>(w.x) &&
             std::bit_cast<std::uint32_t>(g.y) == std::bit_cast<std::uint32_t>(w.y);
    };
    for (std::size_t i = 0; i < all.points().size(); ++i) {
      const PDIGluePoint &g = shared.points()[i], &w = all.points()[i];
      EXPECT_TRUE(same(g, w)) << what << " turned " << turned << " at " << i;
      if (!same(g, w)) return fewer;
    }
    EXPECT_EQ(shared.box(), all.box()) << what;
  }
  return fewer;
}

// A tall frame of many points, as a curved outline written as a polyline, met with small shapes
// at its edges: only the edges that reach a shape's rows are swept, and the output is still that
// of sweeping every edge. The cases aim where the numbering of the edges could show: a shape
// whose side lies on a straight side of the frame (two edges alike), one that ends with the
// frame, or with one of its two lobes, or spans the gap between two figures (trapezoids left
// open when all edges end), one that starts or ends on a row of the frame's points.
TEST(PolygonIntersect, ASweepOverTheSharedRowsGivesThePointsOfTheWholeSweep) {
  constexpr double kPi = 3.14159265358979323846;
  constexpr int kFramePoints = 2000;
  // A rounded frame: straight sides from y = 200 to 800 at x = 100 and 900, round ends.
  Ring frame{{900, 200}, {900, 800}};
  for (int i = 1; i < kFramePoints / 2; ++i) {
    const double t = 2 * kPi * i / kFramePoints;
    frame.push_back({static_cast<float>(500 + 400 * std::cos(t)), static_cast<float>(800 + 300 * std::sin(t))});
  }
  frame.insert(frame.end(), {{100, 800}, {100, 200}});
  for (int i = 1; i < kFramePoints / 2; ++i) {
    const double t = kPi + 2 * kPi * i / kFramePoints;
    frame.push_back({static_cast<float>(500 + 400 * std::cos(t)), static_cast<float>(200 + 300 * std::sin(t))});
  }
  // Two lobes that end on one row under a jagged top, and two figures with a gap between them.
  Ring lobes;
  for (int i = 0; i <= 400; ++i) lobes.push_back({100 + 2.0f * static_cast<float>(i), i % 2 ? 150.0f : 100.0f});
  lobes.insert(lobes.end(), {{900, 900}, {700, 900}, {500, 400}, {300, 900}, {100, 900}});
  Ring upper = lobes;
  upper.resize(401);
  upper.insert(upper.end(), {{800, 400}, {200, 400}});
  const Ring lower{{100, 500}, {900, 500}, {850, 700}, {600, 900}, {500, 700}, {400, 900}, {150, 700}};
  // Ten teeth down from a jagged top, their tips on one row.
  Ring teeth(lobes.begin(), lobes.begin() + 401);
  for (int i = 0; i < 10; ++i)
    teeth.insert(teeth.end(), {{900 - 80.0f * static_cast<float>(i), 500}, {860 - 80.0f * static_cast<float>(i), 900}});
  teeth.push_back({100, 500});
  const auto box = [](float x0, float y0, float x1, float y1) { return Ring{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; };
  const struct {
    std::vector<Ring> region;
    Ring shape;
    const char* what;
  } cases[] = {
      {{frame}, box(400, 450, 460, 500), "inside"},
      {{frame}, box(300, -10, 360, 30), "over the top"},
      {{frame}, box(300, 800, 360, 1100), "past the bottom"},
      {{frame}, box(480, 0, 520, 1100), "across every row"},
      {{frame}, box(100, 300, 160, 340), "on the left side"},
      {{frame}, box(850, 300, 900, 340), "on the right side"},
      {{frame}, box(300, 400, 360, 400.25f), "a sliver"},
      {{frame}, {{500, 300}, {540, 380}, {460, 380}}, "a triangle"},
      {{frame}, box(80, 200, 140, 260), "from the row where a side starts"},
      {{lobes}, box(150, 600, 850, 900), "ending with both lobes"},
      {{lobes}, box(150, 600, 450, 900), "ending with one lobe"},
      {{lobes}, box(50, 50, 950, 950), "holding the lobes"},
      {{teeth}, box(150, 600, 850, 900), "ending with ten teeth"},
      {{teeth}, box(150, 600, 850, 950), "past ten teeth"},
      {{upper, lower}, box(300, 300, 700, 600), "across the gap"},
      {{upper, lower}, box(300, 300, 700, 400), "ending on the gap"},
      {{upper, lower}, box(150, 650, 850, 900), "ending with the lower figure"},
  };
  int fewer = 0;
  for (const auto& c : cases)
    for (const FillRule rule : {FillRule::NonZero, FillRule::EvenOdd})
      fewer += sweepsTheSharedRowsAsAll(testing::glueOf(c.region), rule, testing::glueOf({c.shape}), FillRule::NonZero,
                                        c.what);
  // Most cases leave edges out; those over every row or holding all have none to leave out, and
  // those beside a side (edges alike) or ending with several teeth or lobes sweep all.
  EXPECT_GE(fewer, 16);
}

// Random outlines of many points on a grid of quarters, met with random small shapes on the same
// grid, so that shared rows, shared points and edges alike are common: the sweep over the shared
// rows gives the points of the whole sweep.
TEST(PolygonIntersect, RandomShapesInTallOutlinesSweepTheSharedRowsAsAll) {
  std::mt19937 random(41);
  std::uniform_int_distribution<int> quarter(0, 400), offset(-24, 24), sides(3, 7), points(260, 600);
  const auto at = [](int q) { return static_cast<float>(q) / 4; };
  int fewer = 0;
  for (int round = 0; round < 300; ++round) {
    Ring outline;
    const int n = points(random);
    for (int i = 0; i < n; ++i) {
      // A wavy outline down one side and up the other, crossing itself now and then.
      const int y = i < n / 2 ? 8 * i : 8 * (n - i);
      outline.push_back({at(i < n / 2 ? quarter(random) / 4 : 300 + quarter(random) / 4), at(y + offset(random))});
    }
    Ring shape;
    const int cx = quarter(random), cy = quarter(random) * n / 50, k = sides(random);
    for (int i = 0; i < k; ++i) shape.push_back({at(cx + offset(random) * 2), at(cy + offset(random))});
    if (round % 3 == 0)
      shape = {{at(cx), at(cy)}, {at(cx + 40), at(cy)}, {at(cx + 40), at(cy + 30)}, {at(cx), at(cy + 30)}};
    const FillRule rule = round % 2 ? FillRule::EvenOdd : FillRule::NonZero;
    fewer += sweepsTheSharedRowsAsAll(testing::glueOf({outline}), rule, testing::glueOf({shape}),
                                      round % 4 < 2 ? FillRule::NonZero : FillRule::EvenOdd,
                                      "round " + std::to_string(round));
  }
  EXPECT_GT(fewer, 100);
}

// Slivers whose long sides lie on one slanted line, each from a point of it exactly in floats, in
// a tall region: such sides are alike where the line crosses a row, but the place that each works
// out from its own top differs from the others' in the last bit at some rows, so that the order
// that the sweep gives them depends on the rows it sorted them at. Met with a rectangle across the
// line, the sweep over the shared rows gives the points of the whole sweep.
TEST(PolygonIntersect, SidesAlongOneLineSweepTheSharedRowsAsAll) {
  std::mt19937 random(43);
  std::uniform_int_distribution<int> numerator(1, 9), denominator(3, 13), start(0, 40), length(60, 120);
  int fewer = 0;
  for (int round = 0; round < 400; ++round) {
    const int p = numerator(random), q = denominator(random);
    // Points of x = 1000 + p m / 7 + (p / q) y at y = q m, exactly in floats.
    const auto on = [&](int m, float dx) {
      return PDIPoint{1000 + static_cast<float>(p * m) + dx, static_cast<float>(q * m)};
    };
    std::vector<Ring> region;
    Ring tall;  // a jagged side far to the left, from the top of the page to its bottom
    for (int i = 0; i <= 400; ++i) tall.push_back({i % 2 ? 10.0f : 30.0f, static_cast<float>(i * 5 * q)});
    tall.insert(tall.end(), {{40, static_cast<float>(2000 * q)}, {40, 0}});
    region.push_back(tall);
    for (int k = 0; k < 4; ++k) {
      const int m0 = start(random), m1 = m0 + length(random);
      const float width = static_cast<float>(1 + k);
      region.push_back(k % 2 ? Ring{on(m0, 0), on(m0, width), on(m1, width), on(m1, 0)}
                             : Ring{on(m0, 0), on(m1, 0), on(m1, -width), on(m0, -width)});
    }
    const float y0 = static_cast<float>(q * 90) + 0.5f, y1 = y0 + static_cast<float>(q * 5);
    const Ring across{
        {900, y0}, {static_cast<float>(1200 + 200 * p), y0}, {static_cast<float>(1200 + 200 * p), y1}, {900, y1}};
    for (const FillRule rule : {FillRule::NonZero, FillRule::EvenOdd})
      fewer += sweepsTheSharedRowsAsAll(testing::glueOf(region), rule, testing::glueOf({across}), FillRule::NonZero,
                                        "round " + std::to_string(round));
  }
  // Where no two sides are alike in the rectangle's rows, it sweeps fewer edges.
  EXPECT_GT(fewer, 0);
}

// A rectangle round a region (the box that a clip was cut to, met with the clip's trapezoids) is
// left out of the sweep where it frames the region with room to spare, and the output is still the
// plain sweep's, point for point. The regions aim where the frame's sides could show: columns of
// slanted rows that end on one row and start again below a gap, with tops that differ (trapezoids
// closed when all the region's edges end), a star whose points reach each side of its box, two
// squares that overlap (sides alike under the non-zero rule), and the trapezoids that a sweep
// made of the star; and where the frame must not be left out: a fan of thin triangles from far off
// to a point near zero on the left (their places there round past the point by more than a float's
// step), rows with tops at zeros of both signs, a star with a point that is not a number. The frames
// lie far off, a pixel off, a float's step off and exactly on each side, with their top or bottom
// on the region's or at a zero of either sign.
TEST(PolygonIntersect, ARegionWithinARectangleSweepsAsThePlainSweep) {
  constexpr double kPi = 3.14159265358979323846;
  std::vector<Ring> columns;
  for (const float top : {0.0f, 40.0f}) {
    const float rows[][2] = {{top, top + 4}, {top + 4, top + 9}, {top + 9, top + 10}};
    for (const auto& row : rows) columns.push_back({{1, row[0]}, {9, row[0]}, {10, row[1]}, {2, row[1]}});
    const float right[][2] = {{top + 2, top + 6}, {top + 6, top + 10}};
    for (const auto& row : right) columns.push_back({{20, row[0]}, {28, row[0]}, {27.5f, row[1]}, {21, row[1]}});
  }
  Ring star;
  for (int i = 0; i < 14; ++i) {
    const double r = i % 2 ? 15 : 40, t = kPi * i / 7;
    star.push_back({static_cast<float>(50 + r * std::sin(t)), static_cast<float>(50 - r * std::cos(t))});
  }
  const std::vector<Ring> squares = {{{0, 0}, {30, 0}, {30, 30}, {0, 30}}, {{10, 10}, {40, 10}, {40, 40}, {10, 40}}};
  std::vector<Ring> fan;
  for (int i = 0; i < 40; ++i) {
    const auto y = static_cast<float>(7 * i);
    fan.push_back({{1e-5f, y + 0.37f}, {1e5f, y + 0.1f * static_cast<float>(i % 7)}, {1e5f, y + 6.3f}});
  }
  std::vector<Ring> zeros = columns;
  zeros.push_back({{40, -0.0f}, {45, -0.0f}, {45, 3}, {40, 3}});
  Ring broken = star;
  broken[5].x = std::numeric_limits<float>::quiet_NaN();
  PDIGlueList swept;
  PDIPolygonIntersect(testing::glueOf({star}), FillRule::EvenOdd,
                      testing::glueOf({{{0, 0}, {100, 0}, {100, 100}, {0, 100}}}), FillRule::NonZero, swept);
  const struct {
    PDIGlueList region;
    const char* what;
  } regions[] = {
      {testing::glueOf(columns), "columns"},
      {testing::glueOf({star}), "a star"},
      {testing::glueOf(squares), "two squares"},
      {swept, "a star's trapezoids"},
      {testing::glueOf(fan), "a fan"},
      {testing::glueOf(zeros), "rows with tops at zeros of both signs"},
      {testing::glueOf({broken}), "a star with a point not a number"},
  };
  const auto step = [](float v, float to) { return std::nextafter(v, to); };
  constexpr float kFar = std::numeric_limits<float>::infinity();
  for (const auto& r : regions) {
    const PDIBox b = r.region.box();
    const PDIBox frames[] = {
        {b.x0 - 50, b.y0 - 50, b.x1 + 50, b.y1 + 50},
        b.widened(1),
        {step(b.x0, -kFar), step(b.y0, -kFar), step(b.x1, kFar), step(b.y1, kFar)},
        {b.x0, b.y0 - 1, b.x1 + 1, b.y1 + 1},
        {b.x0 - 1, b.y0 - 1, b.x1, b.y1 + 1},
        {b.x0 - 1, b.y0, b.x1 + 1, b.y1 + 1},
        {b.x0 - 1, b.y0 - 1, b.x1 + 1, b.y1},
        {b.x0 - 1, b.y0 - 1, b.x1 + 1, step(b.y1, kFar)},
        {b.x0 - 1, 0.0f, b.x1 + 1, b.y1 + 1},
        {b.x0 - 1, -0.0f, b.x1 + 1, b.y1 + 1},
    };
    for (std::size_t f = 0; f < std::size(frames); ++f) {
      const PDIBox& o = frames[f];
      const PDIGlueList frame = testing::glueOf({{{o.x0, o.y0}, {o.x1, o.y0}, {o.x1, o.y1}, {o.x0, o.y1}}});
      for (const FillRule rule : {FillRule::NonZero, FillRule::EvenOdd})
        (void)sweepsTheSharedRowsAsAll(r.region, rule, frame, FillRule::NonZero,
                                       std::string(r.what) + " in frame " + std::to_string(f));
    }
  }
}

// A line drawn back and forth along one row, its ends a little apart each time, then turned: its
// edges lie along one line but for the rounding of their floats, and cross one another wherever
// those bits say. Met with a turned rectangle round it, the region keeps its area (a triangle, as
// the line's own strokes enclose nothing), in a number of trapezoids that grows with its edges,
// not with the crossings of every pair of them.
TEST(PolygonIntersect, ALineDrawnBackAndForthMeetsARectangleInItsArea) {
  const double c = 0.5, s = 0.8660254037844386;  // turned by sixty degrees
  const auto turned = [&](double x, double y) {
    return PDIPoint{static_cast<float>(600 + c * x - s * y), static_cast<float>(s * x + c * y)};
  };
  for (const int strokes : {10, 200, 1000}) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> within(0, 1);
    testing::Ring line{turned(-10, -10), turned(-10, 410)};
    double last = 0;
    for (int i = 0; i < strokes; ++i) {
      last = (i % 2 == 0 ? 930 : 136) + std::round(within(random) * 100) / 100;
      line.push_back(turned(last, 410));
    }
    const PDIGlueList frame =
        testing::glueOf({{turned(-100, -100), turned(1100, -100), turned(1100, 600), turned(-100, 600)}});
    PDIGlueList out;
    PDIPolygonIntersect(frame, FillRule::NonZero, testing::glueOf({line}), FillRule::NonZero, out);
    const double area = 420 * (last + 10) / 2;
    EXPECT_NEAR(ringArea(out.points()), area, 1e-4 * area) << strokes << " strokes";
    EXPECT_LT(out.points().size(), 2 * line.size() + 32) << strokes << " strokes";
  }
}
}  // namespace
}  // namespace xpsrender
