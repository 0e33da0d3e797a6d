#include "graphics/clip/clip_stack.h"

#include <gtest/gtest.h>

#include <random>

#include "graphics/bit_plane_device.h"
#include "graphics/fill/scan_converter.h"
#include "graphics/oracle.h"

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

}  // namespace
}  // namespace xpsrender

namespace xpsrender {
namespace {

// The closing edge of a subpath is cut like any other: a square without its repeated first point
// keeps the corner that only that edge reaches.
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

}  // namespace
}  // namespace xpsrender
