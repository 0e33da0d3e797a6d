#include "graphics/fill/scan_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/memory.h"
#include "graphics/bit_plane_device.h"
#include "graphics/fill/monotone_fill.h"
#include "graphics/fill/span_coalescer.h"
#include "graphics/geometry/fixed_point.h"
#include "graphics/oracle.h"
#include "graphics/stroke/stroker.h"
#include "run_log.h"

namespace xpsrender {
using testing::RunLog;
}  // namespace xpsrender

namespace xpsrender {
namespace {

using testing::BitPlaneDevice;
using testing::Ring;

PDIClipNode pageClip(int width, int height) { return {{0, 0, float(width - 1), float(height - 1)}, nullptr, false}; }

GlueResult fill(BitPlaneDevice& device, const std::vector<Ring>& rings, std::uint32_t rule, PixelRule pixels,
                const PDIClipNode* clip = nullptr) {
  PDIGlueList list = testing::glueOf(rings);
  const PDIClipNode page = pageClip(device.width(), device.height());
  return PDIFillScanConvert(device, list, clip ? clip : &page, {rule, pixels, true});
}

// Random polygons of every sort against the exact pixel-centre winding of their float points.
TEST(ScanConverter, CentreRuleEqualsTheWindingOfEveryPixelCentre) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> near(-20, 100), far(-3000, 3000);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<Ring> rings(1 + trial % 3);
    for (Ring& ring : rings) {
      const int n = 3 + static_cast<int>(random() % 9);
      for (int i = 0; i < n; ++i) {
        const bool wild = trial % 5 == 0 && i == 0;
        ring.push_back({wild ? far(random) : near(random), wild ? far(random) : near(random)});
      }
    }
    for (const std::uint32_t rule : {0u, 1u})
      for (const bool trapezoids : {false, true}) {
        BitPlaneDevice device(80, 80, trapezoids);
        ASSERT_EQ(fill(device, rings, rule, PixelRule::Centre), GlueResult::Ok);
        ASSERT_FALSE(device.paintedTwice()) << trial;
        for (int y = 0; y < 80; ++y)
          for (int x = 0; x < 80; ++x) {
            const double cx = x + 0.5, cy = y + 0.5;
            if (testing::edgeDistance(rings, cx, cy) < 1.0 / 128) continue;
            const int w = testing::windingAt(rings, cx, cy);
            const bool inside = rule == 0 ? w != 0 : (w & 1) != 0;
            ASSERT_EQ(device.at(x, y), inside ? 1 : 0)
                << "trial " << trial << " rule " << rule << " at " << x << "," << y << "\n"
                << device.picture();
          }
        EXPECT_EQ(device.outside, 0);
      }
  }
}

// Upright edges take their crossing without a division. Random staircases and notched shapes of
// upright and level edges on the 24.8 grid, many sides exactly on a pixel centre's column or row
// (where the left side leaves the pixel out and the right side keeps it, and likewise the top and
// bottom), some just off the page: each pixel is what the winding says just above and left of its
// centre, which resolves those ties as the centre rule does.
TEST(ScanConverter, UprightEdgesResolveCentreTiesAsTheRuleSays) {
  std::mt19937 random(29);
  std::uniform_int_distribution<int> grid(-3 * 256, 40 * 256), step(1, 6 * 256), tie(0, 3);
  const auto coordinate = [&](int at) {
    if (tie(random) != 0) at = (at / 256) * 256 + 128 + (tie(random) - 2);  // on, or one step beside, a centre
    return static_cast<float>(at) / 256;
  };
  for (int trial = 0; trial < 400; ++trial) {
    std::vector<Ring> rings(1 + trial % 2);
    for (Ring& ring : rings) {
      // A staircase: right and down in turn, then back along the bottom and up the left side.
      float x = coordinate(grid(random)), y = coordinate(grid(random));
      const float left = x, top = y;
      ring.push_back({x, y});
      for (int k = 0; k < 1 + trial % 4; ++k) {
        x += static_cast<float>(step(random)) / 256, ring.push_back({x, y});
        y = coordinate(static_cast<int>(y * 256) + step(random)), ring.push_back({x, y});
      }
      ring.push_back({left, y});
      if (trial % 3 == 0)
        ring.push_back({left, (top + y) / 2}), ring.push_back({left + 0.5f, (top + y) / 2}),
            ring.push_back({left, (top + y) / 2});
      ring.push_back({left, top});
    }
    for (const std::uint32_t rule : {0u, 1u})
      for (const bool trapezoids : {false, true}) {
        BitPlaneDevice device(48, 48, trapezoids);
        // Thin rectangles are not widened here: the rule alone decides.
        PDIGlueList list = testing::glueOf(rings);
        const PDIClipNode page = pageClip(48, 48);
        ASSERT_EQ(PDIFillScanConvert(device, list, &page, {rule, PixelRule::Centre, false}), GlueResult::Ok);
        ASSERT_FALSE(device.paintedTwice()) << trial;
        for (int py = 0; py < 48; ++py)
          for (int px = 0; px < 48; ++px) {
            const int w = testing::windingAt(rings, px + 0.5 - 1e-3, py + 0.5 - 1e-3);
            const bool inside = rule == 0 ? w != 0 : (w & 1) != 0;
            ASSERT_EQ(device.at(px, py), inside ? 1 : 0)
                << "trial " << trial << " rule " << rule << " at " << px << "," << py << "\n"
                << device.picture();
          }
      }
  }
}

// Outlines of many pieces, as dashed and stroked lines are filled: tens of small triangles and
// quadrilaterals in shuffled order, along a band of rows (their first rows close together, many
// shared: edges counted into rows) or scattered down a tall page (sorted by keys), each pixel
// against the winding at its centre under both rules.
TEST(ScanConverter, OutlinesOfManyPiecesInAnyOrderPaintTheirWinding) {
  std::mt19937 random(31);
  std::uniform_real_distribution<float> size(0.3f, 6), unit(0, 1);
  for (int trial = 0; trial < 30; ++trial) {
    const bool band = trial % 2 == 0;
    const int width = band ? 64 : 20, height = band ? 40 : 1200;
    const float bandTop = 5 + static_cast<float>(trial % 30);
    std::vector<Ring> rings(static_cast<std::size_t>(5 + random() % (band ? 100 : 40)));
    for (Ring& ring : rings) {
      const float x = unit(random) * static_cast<float>(width + 4) - 4,
                  y = band ? bandTop + size(random) / 3 : unit(random) * static_cast<float>(height);
      const int corners = 3 + static_cast<int>(random() % 2);
      for (int i = 0; i < corners; ++i) ring.push_back({x + size(random), y + size(random)});
    }
    std::shuffle(rings.begin(), rings.end(), random);
    for (const std::uint32_t rule : {0u, 1u})
      for (const bool trapezoids : {false, true}) {
        BitPlaneDevice device(width, height, trapezoids);
        ASSERT_EQ(fill(device, rings, rule, PixelRule::Centre), GlueResult::Ok);
        ASSERT_FALSE(device.paintedTwice()) << trial;
        for (int py = 0; py < height; ++py)
          for (int px = 0; px < width; ++px) {
            const double cx = px + 0.5, cy = py + 0.5;
            if (testing::edgeDistance(rings, cx, cy) < 1.0 / 128) continue;
            const int w = testing::windingAt(rings, cx, cy);
            ASSERT_EQ(device.at(px, py), (rule == 0 ? w != 0 : (w & 1) != 0) ? 1 : 0)
                << "trial " << trial << " rule " << rule << " at " << px << "," << py;
          }
      }
  }
}

// Under the any-part rule every pixel that the centre rule paints is painted, and every pixel
// painted is touched: it lies within half a diagonal of the inside (less the rounding to 24.8).
TEST(ScanConverter, AnyPartRuleCoversTheCentreRuleAndOnlyTouchedPixels) {
  std::mt19937 random(11);
  // Shapes wholly inside the page are offered to the direct fills of triangles and quadrilaterals.
  std::uniform_real_distribution<float> coordinate(-10, 70), withinPage(2, 60);
  for (int trial = 0; trial < 400; ++trial) {
    Ring ring;
    const bool small = trial % 2 == 1;
    for (int i = 0; i < (small ? 3 + trial % 4 / 2 : 3 + trial % 6); ++i)
      ring.push_back(small ? PDIPoint{withinPage(random), withinPage(random)}
                           : PDIPoint{coordinate(random), coordinate(random)});
    if (small && ring.size() == 4) {
      // Convex: the four points in angular order about their centre.
      const float cx = (ring[0].x + ring[1].x + ring[2].x + ring[3].x) / 4,
                  cy = (ring[0].y + ring[1].y + ring[2].y + ring[3].y) / 4;
      std::sort(ring.begin(), ring.end(), [&](PDIPoint a, PDIPoint b) {
        return std::atan2(a.y - cy, a.x - cx) < std::atan2(b.y - cy, b.x - cx);
      });
    }
    for (const std::uint32_t rule : {0u, 1u}) {
      BitPlaneDevice centre(64, 64), any(64, 64);
      ASSERT_EQ(fill(centre, {ring}, rule, PixelRule::Centre), GlueResult::Ok);
      ASSERT_EQ(fill(any, {ring}, rule, PixelRule::AnyPart), GlueResult::Ok);
      ASSERT_FALSE(any.paintedTwice());
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
          if (centre.at(x, y)) {
            ASSERT_EQ(any.at(x, y), 1) << trial << " " << x << "," << y;
          }
          if (!any.at(x, y)) continue;
          // A painted pixel has an edge through it or is inside at its centre.
          const int w = testing::windingAt({ring}, x + 0.5, y + 0.5);
          const bool inside = rule == 0 ? w != 0 : (w & 1) != 0;
          ASSERT_TRUE(inside || testing::edgeDistance({ring}, x + 0.5, y + 0.5) <= 0.7072 + 1.0 / 128)
              << trial << " " << x << "," << y << "\n"
              << any.picture();
        }
    }
  }
}

TEST(ScanConverter, RectanglesAndDuplicateSquaresFollowTheirRules) {
  const Ring square{{10, 10}, {20, 10}, {20, 20}, {10, 20}};
  const Ring reversed{{10, 10}, {10, 20}, {20, 20}, {20, 10}};
  struct Case {
    std::vector<Ring> rings;
    std::uint32_t rule;
    PixelRule pixels;
    int painted;
  } cases[] = {
      {{square}, 0, PixelRule::AnyPart, 11 * 11},
      {{square}, 0, PixelRule::Centre, 10 * 10},
      {{square, square}, 0, PixelRule::Centre, 100},
      {{square, square}, 1, PixelRule::Centre, 0},
      {{square, reversed}, 0, PixelRule::Centre, 0},
      {{square, reversed}, 1, PixelRule::Centre, 0},
      {{square, square}, 1, PixelRule::AnyPart, 11 * 11 - 9 * 9},
      {{{{10.1f, 10}, {10.3f, 10}, {10.3f, 20}, {10.1f, 20}}}, 0, PixelRule::Centre, 10},
      // Columns 11 to 19: the centre of column 10 lies left of 10.7.
      {{{{10.7f, 10}, {20, 10}, {20, 20}, {10.7f, 20}}}, 0, PixelRule::Centre, 90},
  };
  for (const Case& c : cases) {
    BitPlaneDevice device(40, 40);
    ASSERT_EQ(fill(device, c.rings, c.rule, c.pixels), GlueResult::Ok);
    EXPECT_EQ(device.painted(), c.painted) << device.picture();
  }
}

// A rectangle thinner than the gap between two pixel centres is widened to one column or row,
// and that is a pixel it lies on: a hairline just left of a pixel's edge does not move right of it.
// A clip that is a rectangle holding the pixels around it, as a clipped canvas of table rules is,
// leaves it as it is; a clip whose edge passes through that pixel keeps it out.
TEST(ScanConverter, ThinRectanglesPaintAPixelTheyTouch) {
  struct Case {
    float x0, x1;
    int column;
  } cases[] = {
      {10.1f, 10.3f, 10},  {10.6f, 10.9f, 10}, {10.55f, 11.0f, 10}, {10.7f, 11.2f, 11},
      {10.9f, 11.45f, 11}, {11.0f, 11.4f, 11}, {0.55f, 0.9f, 0},    {0.0f, 0.3f, 0},
  };
  const auto rectangleClip = [](float x0, float y0, float x1, float y1) {
    auto polygon = std::make_shared<PDIClipPolygon>();
    polygon->list = testing::glueOf({{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}});
    polygon->rectangle = true;
    return PDIClipNode{{0, 0, 39, 39}, polygon, false};
  };
  const PDIClipNode page = pageClip(40, 40), canvas = rectangleClip(0, 0, 40, 40);
  for (const Case& c : cases)
    for (const bool upright : {false, true})
      for (const PDIClipNode* clip : {&page, &canvas}) {
        BitPlaneDevice device(40, 40);
        // Across the columns, or turned a quarter so that it lies across the rows.
        const Ring ring = upright ? Ring{{10, c.x0}, {20, c.x0}, {20, c.x1}, {10, c.x1}}
                                  : Ring{{c.x0, 10}, {c.x1, 10}, {c.x1, 20}, {c.x0, 20}};
        ASSERT_EQ(fill(device, {ring}, 0, PixelRule::Centre, clip), GlueResult::Ok);
        EXPECT_EQ(device.painted(), 10) << c.x0 << " " << upright << "\n" << device.picture();
        for (int k = 10; k < 20; ++k)
          EXPECT_EQ(upright ? device.at(k, c.column) : device.at(c.column, k), 1)
              << c.x0 << " " << upright << " " << k << "\n"
              << device.picture();
      }
  const PDIClipNode narrow = rectangleClip(10.6f, 5, 30, 30);
  BitPlaneDevice device(40, 40);
  ASSERT_EQ(fill(device, {{{10.7f, 10}, {10.9f, 10}, {10.9f, 20}, {10.7f, 20}}}, 0, PixelRule::Centre, &narrow),
            GlueResult::Ok);
  EXPECT_EQ(device.painted(), 0) << device.picture();
}

// A rule or grid line thinner than a pixel that runs out of its clip keeps, within the clip, the
// pixels that it lies on: under the page's box, a Canvas rectangle and a path clip alike.
TEST(ScanConverter, ThinRectanglesCrossingAClipKeepThePixelsTheClipHolds) {
  struct Case {
    float x0, x1;
    int column;
  } cases[] = {{10.1f, 10.3f, 10}, {10.6f, 10.9f, 10}, {10.7f, 11.2f, 11}, {0.0f, 0.3f, 0}, {38.6f, 38.9f, 38}};
  const auto polygonClip = [](const Ring& ring, bool rectangle) {
    auto polygon = std::make_shared<PDIClipPolygon>();
    polygon->list = testing::glueOf({ring});
    polygon->rectangle = rectangle;
    return PDIClipNode{{0, 0, 39, 39}, polygon, false};
  };
  const Ring canvas{{3.3f, 2.6f}, {30.4f, 2.6f}, {30.4f, 41.2f}, {3.3f, 41.2f}};
  const Ring diamond{{20, -2}, {42, 20}, {20, 42}, {-2, 20}};
  const Ring page{{0, 0}, {40, 0}, {40, 40}, {0, 40}};
  const struct {
    const char* name;
    PDIClipNode node;
    Ring region;
  } clips[] = {{"page", pageClip(40, 40), page},
               {"canvas", polygonClip(canvas, true), canvas},
               {"canvas as a path", polygonClip(canvas, false), canvas},
               {"diamond", polygonClip(diamond, false), diamond}};
  for (const Case& c : cases)
    for (const bool upright : {false, true})
      for (const auto& clip : clips) {
        BitPlaneDevice device(40, 40);
        const Ring ring = upright ? Ring{{-5, c.x0}, {45, c.x0}, {45, c.x1}, {-5, c.x1}}
                                  : Ring{{c.x0, -5}, {c.x1, -5}, {c.x1, 45}, {c.x0, 45}};
        ASSERT_EQ(fill(device, {ring}, 0, PixelRule::Centre, &clip.node), GlueResult::Ok);
        int held = 0;
        for (int k = 0; k < 40; ++k) {
          const int x = upright ? k : c.column, y = upright ? c.column : k;
          const bool inside = testing::windingAt({clip.region}, x + 0.5, y + 0.5) != 0;
          held += inside;
          EXPECT_EQ(device.at(x, y), inside ? 1 : 0) << clip.name << " " << c.x0 << " " << upright << " " << k << "\n"
                                                     << device.picture();
        }
        EXPECT_EQ(device.painted(), held) << clip.name << " " << c.x0 << " " << upright;
      }
  // A clip side across the rule's width keeps the row that both hold; a rule that only touches the
  // clip's side shares nothing with it.
  const struct {
    Ring rule, clip;
    int painted, row;
  } sides[] = {
      {{{0, 10.55f}, {30, 10.55f}, {30, 11.2f}, {0, 11.2f}}, {{5, 0}, {20, 0}, {20, 10.8f}, {5, 10.8f}}, 15, 10},
      {{{0, 10.1f}, {30, 10.1f}, {30, 10.3f}, {0, 10.3f}}, {{5, 10.2f}, {20, 10.2f}, {20, 30}, {5, 30}}, 15, 10},
      {{{0, 9}, {30, 9}, {30, 10.3f}, {0, 10.3f}}, {{5, 10.3f}, {20, 10.3f}, {20, 30}, {5, 30}}, 0, 0}};
  for (const auto& side : sides)
    for (const bool rectangle : {false, true}) {
      const PDIClipNode clip = polygonClip(side.clip, rectangle);
      BitPlaneDevice device(40, 40);
      ASSERT_EQ(fill(device, {side.rule}, 0, PixelRule::Centre, &clip), GlueResult::Ok);
      EXPECT_EQ(device.painted(), side.painted) << rectangle << "\n" << device.picture();
      for (int x = 5; x < 20 && side.painted; ++x) EXPECT_EQ(device.at(x, side.row), 1) << x;
    }
}

// Rectangles that meet at a fraction of a pixel share no pixel, as translucent cells of a table
// must not darken where they meet.
TEST(ScanConverter, RectanglesMeetingOffThePixelGridPaintNoPixelTwice) {
  for (const float edge : {10.2f, 10.5f, 10.7f}) {
    BitPlaneDevice device(40, 40);
    ASSERT_EQ(fill(device, {{{0.3f, edge}, {edge, edge}, {edge, 30.6f}, {0.3f, 30.6f}}}, 0, PixelRule::Centre),
              GlueResult::Ok);
    ASSERT_EQ(fill(device, {{{edge, 0.4f}, {25.1f, 0.4f}, {25.1f, edge}, {edge, edge}}}, 0, PixelRule::Centre),
              GlueResult::Ok);
    ASSERT_EQ(fill(device, {{{edge, edge}, {25.1f, edge}, {25.1f, 30.6f}, {edge, 30.6f}}}, 0, PixelRule::Centre),
              GlueResult::Ok);
    EXPECT_FALSE(device.paintedTwice()) << edge << "\n" << device.picture();
    // Together they paint every centre of [0.3, 25.1) x [0.4, 30.6), 25 columns by 31 rows, but for
    // the corner left above `edge` (a centre on an edge goes to the rectangle before it).
    int corner = 0;
    while (corner + 0.5f <= edge) ++corner;
    EXPECT_EQ(device.painted(), 25 * 31 - corner * corner) << edge;
  }
}

TEST(ScanConverter, PaintsThePageClipsLastRowAndColumn) {
  BitPlaneDevice device(30, 20);
  ASSERT_EQ(fill(device, {{{-5, -5}, {50, -5}, {50, 50}, {-5, 50}}}, 0, PixelRule::Centre), GlueResult::Ok);
  EXPECT_EQ(device.painted(), 30 * 20);
  EXPECT_EQ(device.outside, 0);
}

// A mark that lies within the page's last column or row, a frame drawn at the page's edge, paints
// there: the clip box numbers whole pixels, so its last ones reach on to the far side of the page.
TEST(ScanConverter, MarksWithinThePageClipsLastRowOrColumnArePainted) {
  const struct {
    float x0, x1;
    int painted;  // columns (or rows) painted, the last of the page
  } cases[] = {{29.2f, 29.9f, 1}, {29.3f, 29.45f, 1}, {29.6f, 30.0f, 1}, {29.2f, 30.3f, 1}, {30.0f, 30.5f, 0}};
  for (const auto& c : cases)
    for (const bool upright : {false, true})
      for (const bool polygon : {false, true}) {
        // Under the page box alone, or under a path clip that reaches past the page.
        auto clipPolygon = std::make_shared<PDIClipPolygon>();
        clipPolygon->list = testing::glueOf({{{-2, -2}, {40, -5}, {36, 40}, {-3, 36}}});
        const PDIClipNode clip{{0, 0, 29, 29}, polygon ? clipPolygon : nullptr, false};
        BitPlaneDevice device(30, 30);
        const Ring ring = upright ? Ring{{5, c.x0}, {20, c.x0}, {20, c.x1}, {5, c.x1}}
                                  : Ring{{c.x0, 5}, {c.x1, 5}, {c.x1, 20}, {c.x0, 20}};
        ASSERT_EQ(fill(device, {ring}, 0, PixelRule::Centre, &clip), GlueResult::Ok);
        EXPECT_EQ(device.painted(), 15 * c.painted) << c.x0 << " " << upright << " " << polygon << "\n"
                                                    << device.picture();
        for (int k = 5; k < 20 && c.painted; ++k) EXPECT_EQ(upright ? device.at(k, 29) : device.at(29, k), 1) << k;
        EXPECT_EQ(device.outside, 0);
      }
}

// A large path's points are given back before its edges are sorted: under a job's cap that holds
// the points and the edges, or the edges and their sorted copy, but not all three at once (as a
// fill's scratch memory would once have kept them), a random walk of many points still fills, and
// paints what the fill without a cap paints.
TEST(ScanConverter, LargePathsFillWithinACapOfTheirEdgesAndTheirSort) {
  constexpr std::size_t kPoints = 200000;
  constexpr int kSize = 1000;
  std::mt19937 random(11);
  std::uniform_real_distribution<float> step(-3, 3);
  Ring walk;
  float x = 500, y = 500;
  for (std::size_t i = 0; i < kPoints; ++i) {
    x = std::clamp(x + step(random), 10.0f, 990.0f), y = std::clamp(y + step(random), 10.0f, 990.0f);
    walk.push_back({x, y});
  }
  const PDIClipNode page = pageClip(kSize, kSize);
  const auto fillUnder = [&](std::size_t cap, BitPlaneDevice& device) {
    pmContext memory(cap);
    alignas(std::max_align_t) std::array<std::byte, 4096> buffer;
    pmScratch scratch(buffer.data(), buffer.size(), &memory);
    return catchOutOfMemory(GlueResult::NoMemory, [&] {
      PDIGlueList list(&scratch);
      list.reserve(walk.size());
      list.moveTo(walk[0]);
      for (std::size_t i = 1; i < walk.size(); ++i) (void)list.lineTo(walk[i]);
      return PDIFillScanConvert(device, list, &page, {0, PixelRule::Centre, true}, &scratch);
    });
  };
  BitPlaneDevice plain(kSize, kSize, true), capped(kSize, kSize, true);
  ASSERT_EQ(fillUnder(std::numeric_limits<std::size_t>::max(), plain), GlueResult::Ok);
  // 12 bytes a point and 20 an edge: the edges and their sorted copy take 40 bytes a point, the
  // points beside them 52.
  ASSERT_EQ(fillUnder(46 * kPoints, capped), GlueResult::Ok);
  EXPECT_EQ(capped.outside, 0);
  bool same = true;
  for (int py = 0; py < kSize && same; ++py)
    for (int px = 0; px < kSize && same; ++px) same = capped.at(px, py) == plain.at(px, py);
  EXPECT_TRUE(same);
}

TEST(ScanConverter, RefusesBadRulesAndPassesTheDevicesFirstFailure) {
  BitPlaneDevice device(40, 40);
  EXPECT_EQ(fill(device, {{{1, 1}, {30, 3}, {9, 30}}}, 2, PixelRule::Centre), GlueResult::BadFillRule);
  EXPECT_EQ(device.painted(), 0);
  device.failWith = GlueResult::NoMemory;
  EXPECT_EQ(fill(device, {{{1, 1}, {30, 3}, {9, 30}}}, 0, PixelRule::Centre), GlueResult::NoMemory);
  device.failWith = GlueResult::DeviceRefused;
  EXPECT_EQ(fill(device, {{{1, 1}, {30, 1}, {30, 30}, {1, 30}}}, 0, PixelRule::Centre), GlueResult::DeviceRefused);
}

TEST(ScanConverter, TrapezoidsMatchSpansAndStayFew) {
  // A triangle whose left side moves by 0 and 1 columns a row, and a disc.
  BitPlaneDevice spans(200, 200), trapezoids(200, 200, true);
  Ring disc;
  for (int i = 0; i < 64; ++i) disc.push_back({100 + 60 * std::cos(i * 0.0982f), 100 + 60 * std::sin(i * 0.0982f)});
  for (const auto& rings : {std::vector<Ring>{{{10, 10}, {60, 110}, {10, 110}}}, std::vector<Ring>{disc}}) {
    spans.clear(), trapezoids.clear();
    ASSERT_EQ(fill(spans, rings, 0, PixelRule::Centre), GlueResult::Ok);
    ASSERT_EQ(fill(trapezoids, rings, 0, PixelRule::Centre), GlueResult::Ok);
    EXPECT_EQ(spans.picture(), trapezoids.picture());
  }
  EXPECT_LT(trapezoids.trapezoids + trapezoids.rects + trapezoids.spans, 60);
}

// Thin bands that slant either way, as a gradient's one-pixel strips or a hairline cut by a clip
// reach the coalescer: each goes out as trapezoids of at most 505 rows with the pixels of its
// spans, not as a record a row.
TEST(ScanConverter, CoalescedBandsSlantingEitherWayStayTrapezoids) {
  struct Case {
    const char* name;
    int width, step, every;  // columns a row; the band moves by step columns every so many rows
  };
  for (const Case c : {Case{"one pixel, left", 1, -1, 1}, Case{"one pixel, right", 1, 1, 1},
                       Case{"two pixels, left", 2, -2, 1}, Case{"three pixels, left", 3, -3, 1},
                       Case{"one pixel, steep left", 1, -1, 2}, Case{"five pixels, left", 5, -1, 1}}) {
    constexpr int kRows = 1200;
    BitPlaneDevice spans(4000, kRows), trapezoids(4000, kRows, true);
    for (BitPlaneDevice* device : {&spans, &trapezoids}) {
      PDISpanCoalescer coalescer(*device);
      for (int y = 0; y < kRows; ++y) {
        const int x0 = (c.step < 0 ? 3800 : 10) + c.step * (y / c.every);
        ASSERT_EQ(coalescer.PDIFillEmitRuns(x0, y, x0 + c.width - 1), GlueResult::Ok) << c.name;
      }
      ASSERT_EQ(coalescer.flush(), GlueResult::Ok) << c.name;
    }
    EXPECT_EQ(spans.picture(), trapezoids.picture()) << c.name;
    EXPECT_EQ(trapezoids.spans, 0) << c.name;
    EXPECT_LE(trapezoids.trapezoids, (kRows + PDISpanCoalescer::kMaxRunHeight - 1) / PDISpanCoalescer::kMaxRunHeight)
        << c.name;
  }
}

// A hairline polyline's stroked segments, a union of thin slanting pieces, go out in as few
// records slanting left as their mirror image slanting right, with the same pixels as row by row.
TEST(ScanConverter, ThinUnionsSlantingEitherWayMergeAlike) {
  int records[2] = {0, 0};
  for (const int slant : {-1, 1}) {
    const PDIMatrix ctm{1, 0, 0, 1, 0, 0, 0};
    PDITransform transform;
    ASSERT_EQ(transform.set(ctm), PDIResult::Ok);
    PDIPath path;
    ASSERT_EQ(path.PDIRmoveto(transform, {1000, 100}), PDIResult::Ok);
    for (int k = 1; k < 100; ++k)
      ASSERT_EQ(path.PDIRlineto(transform, {1000.0f + static_cast<float>(slant * 5 * k), 100.0f + 5.0f * k}),
                PDIResult::Ok);
    PDIStrokeParams params;
    params.lineWidth = 0.7f;
    params.centreRule = params.filledOnce = true;
    BitPlaneDevice spans(1600, 700), trapezoids(1600, 700, true);
    for (BitPlaneDevice* device : {&spans, &trapezoids}) {
      PDIGlueList list;
      PDIGluePolygons outline(list, 64);
      ASSERT_EQ(PDIStrokePath(path, ctm, params, outline), PDIResult::Ok);
      const PDIClipNode page = pageClip(device->width(), device->height());
      ASSERT_EQ(PDIFillScanConvert(*device, list, &page, {0, PixelRule::Centre, true}), GlueResult::Ok);
    }
    EXPECT_EQ(spans.picture(), trapezoids.picture()) << slant;
    EXPECT_FALSE(trapezoids.paintedTwice()) << slant;
    EXPECT_GT(trapezoids.painted(), 400) << slant;
    records[slant > 0] = trapezoids.spans + trapezoids.rects + trapezoids.trapezoids;
  }
  EXPECT_EQ(records[0], records[1]);
  EXPECT_LE(records[0], 200);
}

}  // namespace
}  // namespace xpsrender

namespace xpsrender {
namespace {

// A clip that is an exact rectangle narrows the rows and columns instead of being swept as a
// polygon: the pixels are the same either way, for rectangles on and between pixel centres.
TEST(ScanConverter, RectangleClipsCutAsTheirPolygonWould) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> coordinate(-10, 90);
  std::uniform_int_distribution<int> quarter(-40, 360);
  for (int trial = 0; trial < 200; ++trial) {
    const auto q = [&] { return static_cast<float>(quarter(random)) / 4; };  // exact in 24.8
    float x0 = q(), y0 = q(), x1 = q(), y1 = q();
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    std::vector<testing::Ring> rings(1 + trial % 2);
    for (testing::Ring& ring : rings)
      for (int i = 0, n = 3 + trial % 6; i < n; ++i) ring.push_back({coordinate(random), coordinate(random)});
    std::vector<int> painted[2];
    for (const bool rectangle : {false, true}) {
      auto polygon = std::make_shared<PDIClipPolygon>();
      polygon->list = testing::glueOf({{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}});
      polygon->rectangle = rectangle;
      const PDIClipNode clip{{x0, y0, x1, y1}, polygon, false};
      BitPlaneDevice device(100, 100, trial % 2 == 0);
      PDIGlueList list = testing::glueOf(rings);
      ASSERT_EQ(PDIFillScanConvert(device, list, &clip, {0, PixelRule::Centre, true}), GlueResult::Ok);
      for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) painted[rectangle].push_back(device.at(x, y));
    }
    ASSERT_EQ(painted[0], painted[1]) << "trial " << trial;
  }
}

// A rectangle polygon that nodes of several boxes share, as a canvas clip met with other clips is,
// keeps the pixels it found for one box only for that box: each fill through the shared polygon
// paints what it paints through a polygon of its own, whatever boxes the shared one served before.
TEST(ScanConverter, SharedRectangleClipsCutAsTheirOwnForEveryBox) {
  const testing::Ring frame{{10.25f, 5.5f}, {70.75f, 5.5f}, {70.75f, 60.5f}, {10.25f, 60.5f}};
  const auto polygonOf = [&] {
    auto polygon = std::make_shared<PDIClipPolygon>();
    polygon->list = testing::glueOf({frame});
    polygon->rectangle = true;
    return polygon;
  };
  const auto shared = polygonOf();
  // Boxes wider than the polygon, cutting it on each side, a box of a negative zero, and the
  // first box again after the others.
  const PDIBox boxes[] = {{0, 0, 79, 79},     {20.5f, 0, 79, 79},     {0, 12.5f, 79, 79}, {0, 0, 40.5f, 79},
                          {0, 0, 79, 30.25f}, {-0.0f, -0.0f, 79, 79}, {30, 20, 35, 25},   {0, 0, 79, 79}};
  std::mt19937 random(11);
  std::uniform_real_distribution<float> coordinate(-10, 90);
  for (std::size_t at = 0; at < std::size(boxes); ++at) {
    for (int trial = 0; trial < 24; ++trial) {
      // Polygons, and thin and wide rectangles, which go straight to the clip's pixels.
      std::vector<testing::Ring> rings(1);
      if (trial % 3 == 0) {
        for (int i = 0; i < 3 + trial % 5; ++i) rings[0].push_back({coordinate(random), coordinate(random)});
      } else {
        const float x0 = coordinate(random), y0 = coordinate(random);
        const float w = trial % 3 == 1 ? 0.3f : 25.0f, h = trial % 2 == 0 ? 0.4f : 30.0f;
        rings[0] = {{x0, y0}, {x0 + w, y0}, {x0 + w, y0 + h}, {x0, y0 + h}};
      }
      std::vector<int> painted[2];
      for (const bool own : {false, true}) {
        const PDIClipNode clip{boxes[at], own ? polygonOf() : shared, false};
        BitPlaneDevice device(80, 80, trial % 2 == 0);
        PDIGlueList list = testing::glueOf(rings);
        ASSERT_EQ(PDIFillScanConvert(device, list, &clip, {0, PixelRule::Centre, true}), GlueResult::Ok);
        for (int y = 0; y < 80; ++y)
          for (int x = 0; x < 80; ++x) painted[own].push_back(device.at(x, y));
      }
      ASSERT_EQ(painted[0], painted[1]) << "box " << at << " trial " << trial;
    }
  }
}

}  // namespace
}  // namespace xpsrender

namespace xpsrender {
namespace {

// Polygons inside the page go out as trapezoids of their edges: the same pixels as row by row,
// none twice, for crossing, steep, flat and tall edges and both rules, in far fewer records.
TEST(ScanConverter, EdgeTrapezoidsPaintTheRowsPixels) {
  std::mt19937 random(23);
  std::uniform_real_distribution<float> x(1, 299), y(1, 1199), flat(-0.6f, 0.6f);
  for (int trial = 0; trial < 240; ++trial) {
    std::vector<Ring> rings(1 + trial % 3);
    for (Ring& ring : rings) {
      const int n = 3 + static_cast<int>(random() % (trial % 4 == 0 ? 40 : 8));
      for (int i = 0; i < n; ++i) {
        // Some edges nearly horizontal, with steps past what a trapezoid side holds.
        const bool level = trial % 3 == 1 && i > 0;
        ring.push_back({x(random), level ? std::clamp(ring.back().y + flat(random), 1.0f, 1199.0f) : y(random)});
      }
    }
    for (const std::uint32_t rule : {0u, 1u}) {
      BitPlaneDevice rows(300, 1200), trapezoids(300, 1200, true);
      ASSERT_EQ(fill(rows, rings, rule, PixelRule::Centre), GlueResult::Ok);
      ASSERT_EQ(fill(trapezoids, rings, rule, PixelRule::Centre), GlueResult::Ok);
      ASSERT_FALSE(trapezoids.paintedTwice()) << "trial " << trial;
      ASSERT_EQ(trapezoids.empty, 0) << "trial " << trial;
      ASSERT_EQ(rows.picture(), trapezoids.picture()) << "trial " << trial << " rule " << rule;
    }
  }
  // A tall star: a few trapezoids a stretch of rows between vertices, each at most 505 rows.
  Ring star;
  for (int i = 0; i < 10; ++i) {
    const float r = i % 2 ? 140.0f : 60.0f, a = static_cast<float>(i) * 0.6283f;
    star.push_back({150 + r * std::sin(a), 600 + 4 * r * std::cos(a)});
  }
  BitPlaneDevice device(300, 1200, true);
  ASSERT_EQ(fill(device, {star}, 0, PixelRule::Centre), GlueResult::Ok);
  EXPECT_LT(device.trapezoids + device.rects + device.spans, 40);
  EXPECT_GT(device.painted(), 30000);
  // A thick line drawn as overlapping pieces, as strokes are: the crossings where pieces overlap
  // bound no trapezoid, so the line costs about as many as one quadrilateral.
  std::vector<Ring> pieces;
  for (int k = 0; k < 24; ++k) {
    const float x0 = 20 + 10.0f * k - 1, x1 = x0 + 12, y0 = 30 + 40.0f * k - 4, y1 = y0 + 48;
    pieces.push_back({{x0, y0}, {x0 + 4, y0 - 1}, {x1 + 4, y1}, {x1, y1 + 1}});
  }
  BitPlaneDevice line(300, 1200, true), rows(300, 1200);
  ASSERT_EQ(fill(line, pieces, 0, PixelRule::Centre), GlueResult::Ok);
  ASSERT_EQ(fill(rows, pieces, 0, PixelRule::Centre), GlueResult::Ok);
  EXPECT_EQ(line.picture(), rows.picture());
  EXPECT_FALSE(line.paintedTwice());
  EXPECT_LT(line.trapezoids + line.rects + line.spans, 60);
}

}  // namespace
}  // namespace xpsrender

namespace xpsrender {
namespace {

// Long random lines that cross one another by the thousand on every row, so that each row's order
// of crossings is far from the last one's and hundreds of edges arrive in one row, on squares and
// on a wide strip (a range of columns that takes more than one digit to sort). Each pixel against
// the winding at its centre, under both rules, row by row and as trapezoids.
TEST(ScanConverter, ScribblesOfCrossingLinesPaintTheirWinding) {
  struct Case {
    int width, height, rings, points;
  };
  std::mt19937 random(43);
  for (const Case c : {Case{96, 96, 1, 400}, Case{96, 96, 1, 2500}, Case{96, 96, 3, 800}, Case{2600, 12, 1, 800},
                       Case{2600, 12, 2, 300}}) {
    std::uniform_real_distribution<float> x(-4, static_cast<float>(c.width + 4)),
        y(-4, static_cast<float>(c.height + 4));
    std::vector<Ring> rings(static_cast<std::size_t>(c.rings));
    for (Ring& ring : rings)
      for (int i = 0; i < c.points; ++i) ring.push_back({x(random), y(random)});
    const auto at = [&](int px, int py) { return static_cast<std::size_t>(py) * c.width + px; };
    std::vector<int> winding(at(0, c.height));
    std::vector<bool> nearEdge(winding.size());
    for (int py = 0; py < c.height; ++py)
      for (int px = 0; px < c.width; ++px) {
        winding[at(px, py)] = testing::windingAt(rings, px + 0.5, py + 0.5);
        nearEdge[at(px, py)] = testing::edgeDistance(rings, px + 0.5, py + 0.5) < 1.0 / 128;
      }
    for (const std::uint32_t rule : {0u, 1u})
      for (const bool trapezoids : {false, true}) {
        BitPlaneDevice device(c.width, c.height, trapezoids);
        ASSERT_EQ(fill(device, rings, rule, PixelRule::Centre), GlueResult::Ok);
        ASSERT_FALSE(device.paintedTwice()) << c.width << "x" << c.height << " " << c.points;
        for (int py = 0; py < c.height; ++py)
          for (int px = 0; px < c.width; ++px) {
            if (nearEdge[at(px, py)]) continue;
            const int w = winding[at(px, py)];
            ASSERT_EQ(device.at(px, py), (rule == 0 ? w != 0 : (w & 1) != 0) ? 1 : 0)
                << c.width << "x" << c.height << " " << c.points << " rule " << rule << " trapezoids " << trapezoids
                << " at " << px << "," << py;
          }
      }
  }
}

}  // namespace
}  // namespace xpsrender

namespace xpsrender {
namespace {

// A radial gradient's rings (two flattened ellipses, even-odd: nested, crossing or apart, down
// to a pixel across) that reach past the clip's columns or cross a clip polygon's sides paint the
// pixels that row by row gives, once each, through a device that takes trapezoids (their rows
// walked down the ellipses' chains): through a clip box, a rectangle and an ellipse or triangle
// polygon of either rule.
TEST(ScanConverter, RingsThroughTheClipPaintAsRowByRow) {
  std::mt19937 random(2031);
  const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
  const auto ellipse = [](double cx, double cy, double rx, double ry, int sides) {
    Ring ring;
    for (int i = 0; i < sides; ++i) {
      const double a = 2 * std::numbers::pi * i / sides;
      ring.push_back({static_cast<float>(cx + rx * std::cos(a)), static_cast<float>(cy + ry * std::sin(a))});
    }
    return ring;
  };
  std::int64_t pixels = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    const double cx0 = uniform(-50, 2000), cy0 = uniform(-50, 3000), cw = uniform(5, 1500), ch = uniform(5, 1500);
    const PDIBox box{static_cast<float>(cx0), static_cast<float>(cy0), static_cast<float>(cx0 + cw),
                     static_cast<float>(cy0 + ch)};
    PDIClipNode clip{box, nullptr, false};
    if (trial % 3 != 0) {
      auto polygon = std::make_shared<PDIClipPolygon>();
      if (trial % 3 == 1) {
        polygon->list = testing::glueOf({{{box.x0, box.y0}, {box.x1, box.y0}, {box.x1, box.y1}, {box.x0, box.y1}}});
        polygon->rectangle = true;
      } else {
        polygon->list = testing::glueOf(
            {ellipse((box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2, cw / 2, ch / 2, trial % 5 == 0 ? 3 : 60)});
        polygon->rule = trial % 4 == 0 ? FillRule::EvenOdd : FillRule::NonZero;
      }
      clip = {{-100, -100, 4000, 4000}, polygon, false};
    }
    // The ring about a point near the clip, often larger than it.
    const double x = cx0 + uniform(-0.5, 1.5) * cw, y = cy0 + uniform(-0.5, 1.5) * ch;
    const double rx = uniform(0.5, 1500), ry = rx * uniform(0.3, 1.5), t = uniform(0.3, 0.999);
    std::vector<Ring> rings{ellipse(x, y, rx, ry, 8 + static_cast<int>(uniform(0, 300)))};
    if (trial % 4 == 3)
      rings.push_back(ellipse(x + uniform(-rx, rx), y + uniform(-ry, ry), rx * t, ry * t, 40));
    else
      rings.push_back(ellipse(x + uniform(-1, 1), y, rx * t, ry * t, 8 + static_cast<int>(uniform(0, 300))));
    if (trial % 5 == 2) {
      // Points on pixel centres and edges, where the crossings' remainders carry exactly.
      for (Ring& ring : rings)
        for (PDIPoint& p : ring) p = {std::round(p.x * 2) / 2, std::round(p.y * 2) / 2};
    }
    std::vector<std::array<std::int32_t, 3>> painted[2];
    for (const bool trapezoids : {true, false}) {
      PDIGlueList list = testing::glueOf(rings);
      RunLog device(trapezoids);
      ASSERT_EQ(PDIFillScanConvert(device, list, &clip, {1, PixelRule::Centre, true}), GlueResult::Ok);
      std::int64_t twice = 0;
      painted[trapezoids] = device.runs(twice);
      ASSERT_EQ(twice, 0) << "trial " << trial << " trapezoids " << trapezoids;
      ASSERT_EQ(device.unfit(), 0) << "trial " << trial;
    }
    ASSERT_EQ(painted[1], painted[0]) << "trial " << trial;
    for (const auto& run : painted[0]) pixels += run[2] - run[1] + 1;
  }
  EXPECT_GT(pixels, 50000000);
}

// The outlines of stroked segments, as the stroker sends them to the fill, paint the same pixels
// through a device that takes trapezoids (where a small polygon of two sides is walked down its
// sides) as row by row: on pages 2,550 and 4,961 pixels wide, in every direction, from under a
// pixel long to across the page, 0.5 to 3 pixels wide, with every cap, on and beside pixel
// centres, under turned and stretched matrices, through clip boxes and rectangle and polygon
// clips that cut them or not.
TEST(ScanConverter, StrokedSegmentsPaintAsRowByRow) {
  std::mt19937 random(41);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  const PDICap caps[] = {PDICap::Round, PDICap::Flat, PDICap::Square, PDICap::Triangle};
  std::size_t walked = 0, pixels = 0;
  for (int trial = 0; trial < 40000; ++trial) {
    const float width = trial % 2 == 0 ? 2550 : 4961, height = trial % 2 == 0 ? 3300 : 7016;
    // Device pixels a unit at 600 dpi, now and then turned or stretched.
    const float scale = 6.25f;
    const double turn = trial % 3 == 1 ? uniform(0, 6.3f) : 0;
    const float stretch = trial % 7 == 3 ? uniform(0.3f, 3) : 1;
    const PDIMatrix ctm{scale * static_cast<float>(std::cos(turn)) * stretch,
                        scale * static_cast<float>(std::sin(turn)) * stretch,
                        -scale * static_cast<float>(std::sin(turn)),
                        scale * static_cast<float>(std::cos(turn)),
                        0,
                        0,
                        0};
    PDITransform transform;
    ASSERT_EQ(transform.set(ctm), PDIResult::Ok);
    // The segment in device space, then back to user space; ends snapped to pixel centres or
    // to a 256th beside them now and then.
    const auto place = [&](float v) {
      if (trial % 4 == 0) return std::floor(v) + 0.5f + static_cast<float>(static_cast<int>(random() % 3) - 1) / 256;
      return v;
    };
    const PDIPoint a{place(uniform(-20, width + 20)), place(uniform(-20, height + 20))};
    const float lengths[] = {0.3f, 2, 20, 200, 6000};
    const float length = lengths[trial % 5] * uniform(0.5f, 1.5f);
    const double angle = trial % 8 == 5 ? (random() % 8) * std::numbers::pi / 4 : uniform(0, 6.3f);
    const PDIPoint b{place(a.x + length * static_cast<float>(std::cos(angle))),
                     place(a.y + length * static_cast<float>(std::sin(angle)))};
    PDIMatrix inverse;
    ASSERT_EQ(PDIRinvertmatrix(ctm, inverse), PDIResult::Ok);
    PDIPath path;
    ASSERT_EQ(path.PDIRmoveto(transform, inverse.transform(a)), PDIResult::Ok);
    ASSERT_EQ(path.PDIRlineto(transform, inverse.transform(b)), PDIResult::Ok);
    PDIStrokeParams params;
    params.lineWidth = uniform(0.5f, 3) / scale;
    params.startCap = caps[random() % 4];
    params.endCap = trial % 3 == 0 ? params.startCap : caps[random() % 4];
    params.flatness = trial % 4 == 3 ? 0.25f : 1;
    params.centreRule = params.filledOnce = true;
    // The page, a box that cuts the segment, an upright rectangle or a slanted polygon.
    const PDIPoint mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
    const float r = uniform(0.5f, 30);
    const PDIBox cut{mid.x - r, mid.y - r * 2, mid.x + r * 2, mid.y + r};
    std::shared_ptr<PDIClipPolygon> polygon;
    PDIClipNode clip{{0, 0, width - 1, height - 1}, nullptr, false};
    switch (trial % 5) {
      case 1: clip.box = cut; break;
      case 2:
        polygon = std::make_shared<PDIClipPolygon>();
        polygon->list = testing::glueOf({{{cut.x0, cut.y0}, {cut.x1, cut.y0}, {cut.x1, cut.y1}, {cut.x0, cut.y1}}});
        polygon->rectangle = true;
        break;
      case 3:
        polygon = std::make_shared<PDIClipPolygon>();
        polygon->list = testing::glueOf({{{cut.x0, cut.y0}, {cut.x1, cut.y0 + r}, {cut.x1, cut.y1}}});
        break;
      default: break;
    }
    // Quarter-pixel rectangles are exact in 24.8, as a rectangle clip's corners are.
    if (polygon && polygon->rectangle) {
      PDIGlueList& list = polygon->list;
      list = testing::glueOf({{{std::round(cut.x0 * 4) / 4, std::round(cut.y0 * 4) / 4},
                               {std::round(cut.x1 * 4) / 4, std::round(cut.y0 * 4) / 4},
                               {std::round(cut.x1 * 4) / 4, std::round(cut.y1 * 4) / 4},
                               {std::round(cut.x0 * 4) / 4, std::round(cut.y1 * 4) / 4}}});
    }
    clip.polygon = polygon;
    params.clipBox = clip.bounds();
    params.clipRectangular = !polygon || polygon->rectangle;
    std::vector<std::array<std::int32_t, 3>> painted[2];
    for (const bool trapezoids : {false, true}) {
      PDIGlueList list;
      PDIGluePolygons outline(list, 64);
      ASSERT_EQ(PDIStrokePath(path, ctm, params, outline), PDIResult::Ok);
      if (trapezoids) {
        const auto points = list.points();
        walked += points.size() > 1 && points.size() <= 16 &&
                  std::none_of(points.begin() + 1, points.end(),
                               [](const PDIGluePoint& p) { return p.op == GlueOp::MoveTo; });
      }
      RunLog device(trapezoids);
      ASSERT_EQ(PDIFillScanConvert(device, list, &clip, {0, PixelRule::Centre, true}), GlueResult::Ok);
      std::int64_t twice = 0;
      painted[trapezoids] = device.runs(twice);
      ASSERT_EQ(twice, 0) << "trial " << trial << " trapezoids " << trapezoids;
    }
    ASSERT_EQ(painted[1], painted[0]) << "trial " << trial;
    for (const auto& run : painted[0]) pixels += static_cast<std::size_t>(run[2] - run[1] + 1);
  }
  // Many outlines are one small polygon, and the strokes paint: the comparison is not of empty fills.
  EXPECT_GT(walked, 7000u);
  EXPECT_GT(pixels, 1000000u);
}

// Strips of a box between two slanting parallel lines, as a gradient fills them, a pixel or a few
// wide and up to thousands of rows high, that reach past the clip's columns on one side or both,
// or cross the sides of an ellipse or triangle clip: through a device that takes trapezoids
// (walked down their sides and cut to the columns or the clip's rows, or swept)
// they paint the pixels that row by row gives, once each, in trapezoids that the display list
// holds. Also paths of several pieces and crossing rings, under both rules.
TEST(ScanConverter, ShapesPastTheClipsColumnsPaintAsRowByRow) {
  std::mt19937 random(2027);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  std::int64_t pixels = 0, cutRecords = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const float width = 2550, height = trial % 3 == 0 ? 7016 : 3300;
    // The clip: a box or a rectangle, somewhere on the page.
    const float cx0 = uniform(-50, width - 100), cy0 = uniform(-50, height - 100);
    const float cw = uniform(20, 2000), ch = uniform(20, trial % 3 == 0 ? 6000 : 3000);
    const PDIBox box{cx0, cy0, cx0 + cw, cy0 + ch};
    std::shared_ptr<PDIClipPolygon> polygon;
    PDIClipNode clip{box, nullptr, false};
    if (trial % 4 == 2) {
      // A polygon of many sides about the box, which fills through it cut to its rows: an
      // ellipse, or a triangle, under either rule.
      Ring ring;
      const int sides = trial % 8 == 2 ? 3 : 40;
      for (int i = 0; i < sides; ++i) {
        const double a = 2 * std::numbers::pi * i / sides;
        ring.push_back({(box.x0 + box.x1) / 2 + cw / 2 * static_cast<float>(std::cos(a)),
                        (box.y0 + box.y1) / 2 + ch / 2 * static_cast<float>(std::sin(a))});
      }
      polygon = std::make_shared<PDIClipPolygon>();
      polygon->list = testing::glueOf({ring});
      polygon->rule = trial % 16 == 10 ? FillRule::EvenOdd : FillRule::NonZero;
      clip = {{0, 0, width - 1, height - 1}, polygon, false};
    } else if (trial % 2 == 1) {
      const auto quarter = [](float v) { return std::round(v * 4) / 4; };
      polygon = std::make_shared<PDIClipPolygon>();
      polygon->list = testing::glueOf({{{quarter(box.x0), quarter(box.y0)},
                                        {quarter(box.x1), quarter(box.y0)},
                                        {quarter(box.x1), quarter(box.y1)},
                                        {quarter(box.x0), quarter(box.y1)}}});
      polygon->rectangle = true;
      clip = {{0, 0, width - 1, height - 1}, polygon, false};
    }
    // The strip's box a little larger than the clip, as a gradient makes it; its lines at angle a.
    const float x0 = std::floor(box.x0) - 1, y0 = std::floor(box.y0) - 1;
    const float x1 = std::ceil(box.x1) + 2, y1 = std::ceil(box.y1) + 2;
    std::vector<Ring> rings;
    std::uint32_t rule = 0;
    if (trial % 5 != 4) {
      const double a = uniform(0.05f, 3.09f);
      const double nx = std::cos(a), ny = std::sin(a);
      const std::array<PDIPoint, 4> corners{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
      double lo = 1e30, hi = -1e30;
      for (const PDIPoint& p : corners) lo = std::min(lo, nx * p.x + ny * p.y), hi = std::max(hi, nx * p.x + ny * p.y);
      const double t0 = lo + (hi - lo) * uniform(-0.05f, 1.0f), t1 = t0 + uniform(0.3f, 6);
      Ring strip;
      for (std::size_t i = 0; i < 4; ++i) {
        const PDIPoint p = corners[i], q = corners[(i + 1) % 4];
        const double tp = nx * p.x + ny * p.y, tq = nx * q.x + ny * q.y;
        if (tp >= t0 && tp <= t1) strip.push_back(p);
        for (const double level : tp <= tq ? std::array<double, 2>{t0, t1} : std::array<double, 2>{t1, t0}) {
          if (!(std::min(tp, tq) < level && level < std::max(tp, tq))) continue;
          const double f = (level - tp) / (tq - tp);
          strip.push_back({static_cast<float>(p.x + (q.x - p.x) * f), static_cast<float>(p.y + (q.y - p.y) * f)});
        }
      }
      if (strip.size() < 3) continue;
      rings.push_back(strip);
    } else {
      // Crossing rings that spill over the clip's sides.
      rule = static_cast<std::uint32_t>(trial % 2);
      for (int k = 0; k < 3; ++k) {
        Ring ring;
        for (int i = 0; i < 5; ++i) ring.push_back({uniform(x0 - 30, x1 + 30), uniform(y0 - 30, y1 + 30)});
        rings.push_back(ring);
      }
    }
    // Through a polygon, twice: once sweeping it, once (when it keeps them) through its rows.
    for (int again = 0; again < (trial % 4 == 2 ? 2 : 1); ++again) {
      std::vector<std::array<std::int32_t, 3>> painted[2];
      for (const bool trapezoids : {true, false}) {
        PDIGlueList list = testing::glueOf(rings);
        RunLog device(trapezoids);
        ASSERT_EQ(PDIFillScanConvert(device, list, &clip, {rule, PixelRule::Centre, true}), GlueResult::Ok);
        std::int64_t twice = 0;
        painted[trapezoids] = device.runs(twice);
        ASSERT_EQ(twice, 0) << "trial " << trial << " trapezoids " << trapezoids;
        ASSERT_EQ(device.unfit(), 0) << "trial " << trial;
        if (trapezoids) cutRecords += device.records();
      }
      ASSERT_EQ(painted[1], painted[0]) << "trial " << trial << " again " << again;
      for (const auto& run : painted[0]) pixels += run[2] - run[1] + 1;
    }
  }
  EXPECT_GT(pixels, 5000000);
  EXPECT_GT(cutRecords, 3000);
}

}  // namespace
}  // namespace xpsrender

namespace xpsrender {
namespace {

// The pixels of the list through the sweep, row by row, within the window.
std::vector<std::array<std::int32_t, 3>> sweptRuns(const PDIGlueList& source, const PDIFillWindow& window) {
  PDIGlueList list = source;
  const PDIClipNode clip{{float(window.x0), float(window.y0), float(window.x1), float(window.y1)}, nullptr, false};
  RunLog rows(false);
  EXPECT_EQ(PDIFillScanConvert(rows, list, &clip, {0, PixelRule::Centre, true}), GlueResult::Ok);
  std::int64_t twice = 0;
  return rows.runs(twice);
}

// Turns the ring clockwise on the page, by the sign of its area in 24.8 as the fill takes the points.
void turnClockwise(Ring& ring) {
  std::int64_t area = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const PDIPoint& p = ring[i];
    const PDIPoint& q = ring[(i + 1) % ring.size()];
    area += std::int64_t{PDIFloatToFixed(p.x)} * PDIFloatToFixed(q.y) -
            std::int64_t{PDIFloatToFixed(q.x)} * PDIFloatToFixed(p.y);
  }
  if (area < 0) std::reverse(ring.begin(), ring.end());
}

// Whether the union route takes the list, and if so that it paints what the sweep paints, once
// each pixel; and that the fill as a whole does so too.
bool unionMatchesSweep(const PDIGlueList& list, const PDIFillWindow& window, const std::string& what) {
  const auto expected = sweptRuns(list, window);
  // The points as the fill hands them on: cut to beside the window.
  PDIGlueList cut = list;
  cut.PDIGlueDropDegenerate();
  cut.PDIClipPathToRect(PDIBox{float(window.x0), float(window.y0), float(window.x1), float(window.y1)}.widened(1.0f));
  RunLog pieces(true);
  PDIUnionScratch scratch(std::pmr::get_default_resource());
  const std::optional<GlueResult> done = PDIFillTwoSidedUnion(pieces, cut, window, scratch);
  std::int64_t twice = 0;
  if (done) {
    EXPECT_EQ(*done, GlueResult::Ok) << what;
    EXPECT_EQ(pieces.runs(twice), expected) << what;
    EXPECT_EQ(twice, 0) << what;
    EXPECT_EQ(pieces.unfit(), 0) << what;
  }
  PDIGlueList copy = list;
  const PDIClipNode clip{{float(window.x0), float(window.y0), float(window.x1), float(window.y1)}, nullptr, false};
  RunLog whole(true);
  EXPECT_EQ(PDIFillScanConvert(whole, copy, &clip, {0, PixelRule::Centre, true}), GlueResult::Ok);
  EXPECT_EQ(whole.runs(twice), expected) << what;
  EXPECT_EQ(twice, 0) << what;
  return done.has_value();
}

// Many small polygons of two sides, each row crossing each twice, painted as their union: stroked
// polylines (bodies, joins, caps and dashes as the stroker makes them) and sets of triangles and
// quads that overlap, abut on shared edges, sit on pixel centres and halves, or are slivers under
// a pixel, thousands to a fill, on pages 2,550 and 4,961 pixels wide and through windows that cut
// them; against the sweep, pixel for pixel.
TEST(ScanConverter, UnionsOfTwoSidedPolygonsPaintAsTheSweep) {
  std::mt19937 random(25);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  // Now and then on a pixel centre, a half or a 256th beside them.
  const auto snap = [&](float v) {
    switch (random() % 4) {
      case 0: return std::floor(v) + 0.5f;
      case 1: return std::floor(v);
      case 2: return std::floor(v) + 0.5f + static_cast<float>(static_cast<int>(random() % 3) - 1) / 256;
      default: return v;
    }
  };
  std::size_t taken = 0, trials = 0;
  const PDICap caps[] = {PDICap::Round, PDICap::Flat, PDICap::Square, PDICap::Triangle};
  const std::uint32_t joins[] = {kJoinRound, kJoinMiterOrBevel, kJoinBevel, kJoinMiterClipped};
  for (int trial = 0; trial < 600; ++trial) {
    const std::int32_t width = trial % 2 == 0 ? 2550 : 4961, height = trial % 2 == 0 ? 3300 : 7016;
    PDIFillWindow window{0, 0, width - 1, height - 1};
    if (trial % 5 == 4) {
      const std::int32_t x = static_cast<std::int32_t>(random() % 200), y = static_cast<std::int32_t>(random() % 200);
      window = {x, y, x + 40 + static_cast<std::int32_t>(random() % 60),
                y + 40 + static_cast<std::int32_t>(random() % 60)};
    }
    // Centred in the window, which cuts what reaches beyond it.
    const float cx = uniform(float(window.x0), float(window.x1)), cy = uniform(float(window.y0), float(window.y1));
    PDIGlueList list;
    std::string what = "trial " + std::to_string(trial);
    if (trial % 3 == 0) {
      // A glyph-like polyline of short segments under a turn, stroked at 600 dpi.
      const float scale = 6.25f;
      PDITransform transform;
      const PDIMatrix ctm{scale, 0, 0, scale, 0, 0, 0};
      ASSERT_EQ(transform.set(ctm), PDIResult::Ok);
      PDIPath path;
      float x = cx / scale, y = cy / scale, heading = uniform(0, 6.3f);
      ASSERT_EQ(path.PDIRmoveto(transform, {x, y}), PDIResult::Ok);
      const int segments = 2 + static_cast<int>(random() % 60);
      const float step = trial % 2 == 0 ? uniform(0.16f, 0.32f) : uniform(0.05f, 3);
      for (int s = 0; s < segments; ++s) {
        heading += uniform(-0.6f, 0.6f);
        x += step * std::cos(heading), y += step * std::sin(heading);
        ASSERT_EQ(path.PDIRlineto(transform, {x, y}), PDIResult::Ok);
      }
      PDIStrokeParams params;
      params.lineWidth = uniform(0.05f, 2.5f);
      params.join = joins[random() % 4];
      params.startCap = caps[random() % 4], params.endCap = caps[random() % 4], params.dashCap = caps[random() % 4];
      static constexpr float kSolid[] = {1, 0}, kDashed[] = {1.5f, 1};
      if (trial % 4 != 3) params.dashes = trial % 4 == 1 ? std::span<const float>(kDashed) : std::span(kSolid);
      params.centreRule = params.filledOnce = true;
      PDIGluePolygons outline(list, 64);
      ASSERT_EQ(PDIStrokePath(path, ctm, params, outline), PDIResult::Ok);
      what += " stroke";
    } else {
      // Triangles and quads all turning one way: a strip of triangles sharing edges, or a cloud.
      std::vector<Ring> rings;
      const int count = trial % 7 == 0 ? 3000 : 2 + static_cast<int>(random() % 80);
      const float spread = trial % 7 == 0 ? 400 : uniform(2, 120);
      const bool strip = trial % 3 == 2;
      PDIPoint a{snap(cx), snap(cy)}, b{snap(cx + uniform(-3, 3)), snap(cy + uniform(2, 6))};
      for (int k = 0; k < count; ++k) {
        const float size = trial % 11 == 5 ? uniform(0.05f, 0.9f) : uniform(0.3f, 12);
        Ring ring;
        if (strip) {
          const PDIPoint c{snap(a.x + uniform(0.2f, 4)), snap(a.y + uniform(-2, 2))};
          ring = {a, b, c};
          a = b, b = c;
        } else {
          const PDIPoint o{snap(cx + uniform(-spread, spread)), snap(cy + uniform(-spread, spread))};
          // A triangle, or a parallelogram exact in 24.8 and so convex where the fill sees it.
          const auto fine = [](float v) { return std::round(v * 256) / 256; };
          const PDIPoint u{fine(size * uniform(-1, 1)), fine(size * uniform(-1, 1))};
          const PDIPoint v{fine(size * uniform(-1, 1)), fine(size * uniform(-1, 1))};
          if (random() % 2 == 0)
            ring = {o, {o.x + u.x, o.y + u.y}, {o.x + u.x + v.x, o.y + u.y + v.y}, {o.x + v.x, o.y + v.y}};
          else
            ring = {o, {snap(o.x + u.x), snap(o.y + u.y)}, {snap(o.x + v.x), snap(o.y + v.y)}};
        }
        turnClockwise(ring);
        rings.push_back(ring);
      }
      list = testing::glueOf(rings);
      what += strip ? " strip" : " cloud";
    }
    ++trials;
    taken += unionMatchesSweep(list, window, what) ? 1 : 0;
  }
  // Most of them go the union's way: the comparison is not of declined fills.
  EXPECT_GT(taken, trials * 3 / 4);
}

// Unions whose runs a trapezoid cannot hold whole: a column of abutting squares taller than a
// trapezoid may be, rows that jump further than a step's byte, sides whose steps alternate or
// change, and runs that meet and part again; each goes out in pieces that paint the sweep's pixels.
TEST(ScanConverter, UnionRunsGoOutInPiecesATrapezoidCanHold) {
  const auto square = [](float x, float y, float w, float h) {
    return Ring{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
  };
  std::vector<std::pair<std::string, std::vector<Ring>>> cases;
  std::vector<Ring> ladder, stairs, slopes, crossing;
  for (int k = 0; k < 400; ++k) ladder.push_back(square(100.25f, 10.5f + 2 * k, 6.5f, 2));
  cases.emplace_back("ladder", ladder);
  for (int k = 0; k < 40; ++k) stairs.push_back(square(10 + 150.0f * (k % 9), 10.0f + 3 * k, 20, 3));
  cases.emplace_back("stairs", stairs);
  // Thin slanted bars of slopes between whole steps, both ways, each cut into short pieces.
  for (int k = 0; k < 60; ++k) {
    const float y = 20.0f + 3 * k, slope = k < 30 ? 1.37f : -2.61f, x = 900 + slope * (y - 20);
    slopes.push_back({{x, y}, {x + 5, y}, {x + 5 + 3 * slope, y + 3}, {x + 3 * slope, y + 3}});
    slopes.push_back({{x + 40, y}, {x + 43, y}, {x + 43 - 3 * slope / 2, y + 3}, {x + 40 - 3 * slope / 2, y + 3}});
  }
  cases.emplace_back("slopes", slopes);
  // A slanted column of abutting pieces, far higher than a trapezoid.
  std::vector<Ring> column;
  for (int k = 0; k < 300; ++k) {
    const float y = 5.25f + 3 * k, x = 1500 + 0.43f * (y - 5);
    column.push_back({{x, y}, {x + 7, y}, {x + 7 + 1.29f, y + 3}, {x + 1.29f, y + 3}});
  }
  cases.emplace_back("column", column);
  // Bars across most of the page, many words of a bit row each, shifted row by row.
  std::vector<Ring> bars(30);
  for (int k = 0; k < 30; ++k) bars[k] = square(3.5f + 37 * k, 2000.0f + 2 * k, 2400.25f - 70 * k, 2.5f);
  cases.emplace_back("bars", bars);
  // Two bars that meet, run as one and part: an X of short pieces.
  for (int k = 0; k < 80; ++k) {
    const float y = 300.0f + 2 * k;
    crossing.push_back({{400.0f + 2 * k, y}, {410.0f + 2 * k, y}, {412.0f + 2 * k, y + 2}, {402.0f + 2 * k, y + 2}});
    crossing.push_back({{560.0f - 2 * k, y}, {570.0f - 2 * k, y}, {568.0f - 2 * k, y + 2}, {558.0f - 2 * k, y + 2}});
  }
  cases.emplace_back("crossing", crossing);
  // Sides whose steps reach a signed byte's ends: a whole 127 a row, or 128; halves between,
  // whose steps alternate across 126 .. 128 and so fit in part; the same leftwards. Each bar is
  // ten rows of 150 columns, so that a row meets the one above, a row's centre on a whole y + 1/2;
  // alone in its rows, or over a twin 6 columns to its right, so that the rows go out of bit rows.
  std::vector<Ring> steep, twins;
  const float rowSteps[] = {127, 128, 126.5f, 127.5f, 127.25f, -127, -128, -126.5f, -127.5f, -127.75f};
  for (std::size_t k = 0; k < std::size(rowSteps); ++k) {
    const float y = 20.0f + 12 * static_cast<float>(k), x = rowSteps[k] > 0 ? 100.25f : 2300.25f;
    for (const float shift : {0.0f, 6.0f}) {
      const float at = x + shift;
      const Ring bar{{at, y}, {at + 150, y}, {at + 150 + 10 * rowSteps[k], y + 10}, {at + 10 * rowSteps[k], y + 10}};
      if (shift == 0) steep.push_back(bar);
      twins.push_back(bar);
    }
  }
  cases.emplace_back("steep", steep);
  cases.emplace_back("steep twins", twins);
  // Thin spikes whose sides cross the first row's centre in one column: that row of each is empty.
  std::vector<Ring> spikes;
  for (int k = 0; k < 40; ++k) {
    const float x = 300.3f + 7 * static_cast<float>(k), y = 600.2f + static_cast<float>(k % 3);
    spikes.push_back({{x, y}, {x + 3, y + 9.8f}, {x - 3, y + 9.8f}});
  }
  cases.emplace_back("spikes", spikes);
  for (const auto& [name, rings] : cases) {
    const std::vector<Ring>& plain = rings;
    std::vector<Ring> turned = rings;
    // The stroker's polygons may turn either way, as long as all turn alike.
    for (Ring& ring : turned) std::reverse(ring.begin(), ring.end());
    for (const std::vector<Ring>* set : {&plain, static_cast<const std::vector<Ring>*>(&turned)})
      EXPECT_TRUE(unionMatchesSweep(testing::glueOf(*set), {0, 0, 2549, 3299}, name)) << name;
  }
}

// Rows that one polygon's rows alone reach, beside rows that several reach: a polygon alone, a
// slanted bar taller than a trapezoid between pieces that share some of its rows, bodies whose
// joins overlap their ends, ranges that meet in one row or abut (touching across the rows or
// apart), a polygon pinched to nothing in one row, and a chain of thousands of abutting pieces;
// through the whole page and through a window that cuts them, against the sweep.
TEST(ScanConverter, UnionRowsOfOnePolygonAlonePaintAsTheSweep) {
  const auto square = [](float x, float y, float w, float h) {
    return Ring{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
  };
  // Columns x .. x + w at the top, moving by slope a row, rows y .. y + h.
  const auto bar = [](float x, float y, float w, float h, float slope) {
    return Ring{{x, y}, {x + w, y}, {x + w + slope * h, y + h}, {x + slope * h, y + h}};
  };
  std::vector<std::pair<std::string, std::vector<Ring>>> cases;
  cases.emplace_back("alone", std::vector<Ring>{bar(200.3f, 40.7f, 9.2f, 15.5f, 0.61f)});
  std::vector<Ring> tall{bar(300.2f, 20.4f, 6.7f, 700, 0.43f)};
  for (int k = 0; k < 50; ++k) tall.push_back(square(900.5f, 750.0f + 2 * k, 4, 2));
  for (int k = 0; k < 50; ++k) tall.push_back(square(100.25f + (k % 3) * 40, 30.5f + 13 * k, 5, 2.5f));
  cases.emplace_back("tall", tall);
  std::vector<Ring> polyline;
  for (int k = 0; k < 150; ++k) {
    const float y = 10.3f + 20 * k, x = 500 + (k % 2 == 0 ? 0.0f : 30.0f), slope = k % 2 == 0 ? 1.5f : -1.5f;
    polyline.push_back(bar(x, y, 2.6f, 20, slope));
    polyline.push_back(square(x + 20 * slope - 1.2f, y + 18.6f, 5, 2.9f));
  }
  cases.emplace_back("polyline", polyline);
  for (const float gap : {0.0f, 7.0f}) {
    cases.emplace_back("one row " + std::to_string(gap),
                       std::vector<Ring>{square(100, 10, 10, 10.6f), square(110 + gap, 20.4f, 10, 9.6f)});
    cases.emplace_back(
        "abutting " + std::to_string(gap),
        std::vector<Ring>{bar(100, 10, 10, 10, 0.7f), bar(117 + gap, 20, 10, 10, -0.3f), square(130 + gap, 30, 5, 5)});
  }
  cases.emplace_back("pinched",
                     std::vector<Ring>{{{100, 10}, {120, 10}, {110, 20.5f}, {120, 31}, {100, 31}, {110, 20.5f}},
                                       square(300, 40, 5, 5)});
  std::vector<Ring> chain;
  for (int k = 0; k < 1300; ++k) {
    const float y = 3.25f + 3 * k, x = 150 + (k % 2 == 0 ? 0.0f : 1.11f) + (k % 7) * 0.5f;
    chain.push_back(bar(x, y, 3.5f + (k % 3), k % 5 == 4 ? 4.5f : 3, k % 2 == 0 ? 0.37f : -0.9f));
  }
  cases.emplace_back("chain", chain);
  for (const auto& [name, rings] : cases) {
    std::vector<Ring> turned = rings;
    for (Ring& ring : turned) std::reverse(ring.begin(), ring.end());
    for (const std::vector<Ring>* set : {&rings, static_cast<const std::vector<Ring>*>(&turned)})
      for (const PDIFillWindow& window : {PDIFillWindow{0, 0, 4960, 7015}, PDIFillWindow{105, 15, 600, 1500}})
        EXPECT_TRUE(unionMatchesSweep(testing::glueOf(*set), window, name)) << name << " " << window.x0;
  }
}

// A stroked segment's body and caps are one union whose rows of one polygon alone (a cap's tip, a
// body's middle) lie between rows that two share, and a run goes on across both kinds: a segment
// upright or level, or slanting either way, drawn from either end (its polygons then come with
// rows falling), of round, square and triangle caps, from under a pixel wide to three, on and beside pixel centres,
// whole and through windows that cut it; against the sweep, pixel for pixel. A line one column
// wide, upright, has one run in each of its rows, all in that column: it goes out as one piece;
// and a segment takes as many pieces drawn one way as the other.
TEST(ScanConverter, StrokedSegmentsRunOnAcrossTheirCapsAndBody) {
  std::mt19937 random(1610);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  // A flat-capped segment is one polygon, which the fill paints by a road of its own.
  const PDICap caps[] = {PDICap::Round, PDICap::Square, PDICap::Triangle};
  std::size_t taken = 0, trials = 0, upright = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const PDICap cap = caps[trial % 3];
    const int kind = (trial / 3) % 4;  // upright, level, slanting, steep
    const float length = trial % 3 == 0 ? uniform(0.2f, 3) : uniform(3, 80);
    const float angle = kind == 0   ? std::numbers::pi_v<float> / 2
                        : kind == 1 ? 0
                        : kind == 2 ? uniform(0.05f, 1.5f)
                                    : uniform(1.6f, 3.1f);
    const float lineWidth = trial % 5 == 0 ? uniform(0.05f, 1) : uniform(1, 3);
    float x = uniform(100, 2400), y = uniform(100, 3100);
    if (trial % 7 == 0) x = std::floor(x) + 0.5f, y = std::floor(y) + (trial % 2 == 0 ? 0.5f : 0.0f);
    const PDIPoint a{x, y}, b{x + length * std::cos(angle), y + length * std::sin(angle)};
    PDIFillWindow window{0, 0, 2549, 3299};
    if (trial % 6 == 5) {
      const auto cx = static_cast<std::int32_t>((a.x + b.x) / 2), cy = static_cast<std::int32_t>((a.y + b.y) / 2);
      window = {cx - static_cast<std::int32_t>(random() % 4), cy - static_cast<std::int32_t>(random() % 30), cx + 3,
                cy + static_cast<std::int32_t>(random() % 30)};
    }
    std::int64_t records[2] = {0, 0};
    for (const bool backwards : {false, true}) {
      const std::string what = "trial " + std::to_string(trial) + (backwards ? " backwards" : "");
      const PDIMatrix ctm{1, 0, 0, 1, 0, 0, 0};
      PDITransform transform;
      ASSERT_EQ(transform.set(ctm), PDIResult::Ok);
      PDIPath path;
      ASSERT_EQ(path.PDIRmoveto(transform, backwards ? b : a), PDIResult::Ok);
      ASSERT_EQ(path.PDIRlineto(transform, backwards ? a : b), PDIResult::Ok);
      PDIStrokeParams params;
      params.lineWidth = lineWidth;
      params.startCap = params.endCap = cap;
      params.centreRule = params.filledOnce = true;
      PDIGlueList list;
      PDIGluePolygons outline(list, 64);
      ASSERT_EQ(PDIStrokePath(path, ctm, params, outline), PDIResult::Ok);
      const auto expected = sweptRuns(list, window);
      PDIGlueList cut = list;
      cut.PDIGlueDropDegenerate();
      cut.PDIClipPathToRect(
          PDIBox{float(window.x0), float(window.y0), float(window.x1), float(window.y1)}.widened(1.0f));
      RunLog pieces(true);
      PDIUnionScratch scratch(std::pmr::get_default_resource());
      ++trials;
      const std::optional<GlueResult> done = PDIFillTwoSidedUnion(pieces, cut, window, scratch);
      if (!done) continue;
      ++taken;
      std::int64_t twice = 0;
      ASSERT_EQ(*done, GlueResult::Ok) << what;
      ASSERT_EQ(pieces.runs(twice), expected) << what;
      EXPECT_EQ(twice, 0) << what;
      records[backwards] = pieces.records();
      // Upright and a pixel wide or less, within the page: its rows' runs are each its one column.
      const bool oneColumn = std::all_of(expected.begin(), expected.end(),
                                         [&](const auto& r) { return r[1] == r[2] && r[1] == expected.front()[1]; });
      if (kind == 0 && window.y0 == 0 && !expected.empty() && oneColumn &&
          expected.back()[0] - expected.front()[0] + 1 == static_cast<std::int32_t>(expected.size()) &&
          expected.size() <= static_cast<std::size_t>(PDISpanCoalescer::kMaxRunHeight)) {
        ++upright;
        EXPECT_EQ(pieces.records(), 1) << what;
      }
    }
    EXPECT_EQ(records[0], records[1]) << "trial " << trial;
  }
  // Most go the union's way, and some upright lines are one column wide.
  EXPECT_GT(taken, trials * 3 / 4);
  EXPECT_GT(upright, 50u);
}

// Unions at the edges of their bit rows and run lists, thousands of polygons each: a column
// of small pieces 20, 63, 64 and 65 columns wide (one word of bit row, or just two), combs of
// one-pixel teeth a column apart (a row with as many runs as its words can hold, one word or
// two), pieces across the word boundaries of a union as wide as pages of 2,550 and 4,961
// pixels, a chain whose pieces share a row with the next now and then (rows of one polygon
// alone between shared ones), tall slivers among tiny pieces, subpaths of one to nine points,
// the first now and then repeated last, and pieces that cross one row centre each, their corners
// on and beside whole pixels and centres; whole and through a window that cuts them, turned both
// ways, against the sweep.
TEST(ScanConverter, UnionsAtTheEdgesOfTheirRowsPaintAsTheSweep) {
  std::mt19937 random(4961);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  const auto square = [](float x, float y, float w, float h) {
    return Ring{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
  };
  std::vector<std::pair<std::string, std::vector<Ring>>> cases;
  for (const float width : {20.0f, 63.0f, 64.0f, 65.0f}) {
    // Pieces at both sides of the column, so that the union is `width` columns.
    std::vector<Ring> column{square(500, 100, 1, 1), square(500 + width - 1, 100, 1, 1)};
    for (int k = 0; k < 3000; ++k) {
      const float x = uniform(500, 500 + width - 4), y = uniform(100, 3090), w = uniform(0.3f, 4), h = uniform(0.3f, 4);
      column.push_back(k % 2 == 0 ? square(x, y, w, h) : Ring{{x, y}, {x + w, y + h / 2}, {x, y + h}});
    }
    cases.emplace_back("column " + std::to_string(static_cast<int>(width)), column);
  }
  for (const int teeth : {32, 64}) {
    // Blocks of rows, each a row of teeth one column wide and one apart, shifted block by block.
    std::vector<Ring> comb;
    for (int block = 0; block < 100; ++block)
      for (int k = 0; k < teeth; ++k)
        comb.push_back(square(300.0f + 2 * static_cast<float>(k) + static_cast<float>(block % 2), 50.0f + 3 * block, 1,
                              2 + static_cast<float>(block % 3) * 0.5f));
    cases.emplace_back("comb " + std::to_string(teeth), comb);
  }
  for (const float page : {2550.0f, 4961.0f}) {
    // Pieces whose sides lie a column or two either side of a word boundary from the union's left.
    std::vector<Ring> words{square(0.5f, 40, 1, 1), square(page - 1.5f, 40, 1, 1)};
    for (int k = 0; k < 2000; ++k) {
      const float boundary = 0.5f + 64 * static_cast<float>(1 + random() % static_cast<unsigned>(page / 64 - 1));
      const float x = boundary + static_cast<float>(static_cast<int>(random() % 5) - 2), y = uniform(40, 140);
      words.push_back(k % 3 == 0 ? square(x, y, uniform(0.5f, 130), uniform(0.3f, 3))
                                 : Ring{{x, y}, {x + uniform(1, 3), y + uniform(0.5f, 3)}, {x - uniform(0, 2), y + 3}});
    }
    cases.emplace_back("words " + std::to_string(static_cast<int>(page)), words);
  }
  std::vector<Ring> chain, slivers, subpaths;
  for (int k = 0; k < 900; ++k) {
    // Bars of 4 rows, or 5 that share their last row with the first of the next.
    const float y = 20.5f + 4 * static_cast<float>(k), x = uniform(397, 403), h = 4 + 0.3f * static_cast<float>(k % 3);
    chain.push_back({{x, y}, {x + 4, y}, {x + 4 + 0.3f * h, y + h}, {x + 0.3f * h, y + h}});
  }
  cases.emplace_back("chain", chain);
  for (int k = 0; k < 3000; ++k) {
    const float x = uniform(100, 1100), y = uniform(100, 700);
    if (k % 100 == 0)
      slivers.push_back({{x, y}, {x + 0.8f, y}, {x + 30, y + 200}, {x + 29.5f, y + 200}});
    else
      slivers.push_back(square(x, y, uniform(0.2f, 2), uniform(0.2f, 2)));
  }
  cases.emplace_back("slivers", slivers);
  for (int k = 0; k < 3000; ++k) {
    // Convex rings of 1 to 9 points around an ellipse.
    const std::size_t n = 1 + static_cast<std::size_t>(k % 9);
    const float ox = uniform(50, 2500), oy = uniform(50, 350), rx = uniform(0.3f, 6), ry = uniform(0.3f, 6);
    Ring ring;
    for (std::size_t i = 0; i < n; ++i) {
      const float a = -6.2831853f * static_cast<float>(i) / static_cast<float>(n);
      ring.push_back({ox + rx * std::cos(a), oy + ry * std::sin(a)});
    }
    if (k % 4 == 1) ring.push_back(ring.front());
    subpaths.push_back(ring);
  }
  cases.emplace_back("subpaths", subpaths);
  std::vector<Ring> centres;
  for (int k = 0; k < 3000; ++k) {
    // Pieces that cross one row centre each, upright or slanted, their corners on whole pixels,
    // pixel centres or a 256th beside them: each side's column is that of one crossing alone.
    const float centre = 100.5f + static_cast<float>(k % 400), top = centre - uniform(0.01f, 0.49f);
    const float bottom = centre + uniform(0.01f, 0.49f);
    const float fractions[] = {0, 0.5f, 0.5f - 1.0f / 256, 0.5f + 1.0f / 256, 1.0f / 256};
    const auto place = [&](float v) { return std::floor(v) + fractions[random() % std::size(fractions)]; };
    const float x = place(uniform(300, 700)), w = place(uniform(1, 6)), lean = k % 2 == 0 ? 0 : uniform(-3, 3);
    centres.push_back({{x, top}, {x + w, top}, {x + w + lean, bottom}, {x + lean, bottom}});
  }
  cases.emplace_back("centres", centres);
  std::size_t taken = 0, tried = 0;
  for (const auto& [name, rings] : cases) {
    std::vector<Ring> turned = rings;
    for (Ring& ring : turned) std::reverse(ring.begin(), ring.end());
    for (const std::vector<Ring>* set : {&rings, static_cast<const std::vector<Ring>*>(&turned)})
      for (const PDIFillWindow& window : {PDIFillWindow{0, 0, 4960, 7015}, PDIFillWindow{310, 60, 2000, 2000}}) {
        taken += unionMatchesSweep(testing::glueOf(*set), window, name) ? 1 : 0;
        ++tried;
      }
  }
  // The union takes them all: the comparison is not of declined fills.
  EXPECT_EQ(taken, tried);
}

// Where the insides differ in sign the winding is no longer the union: a polygon turned the other
// way over another cancels it, and a quad whose sides cross flips sign between rows. Such a path,
// one with a polygon not of two sides, and one with a polygon of more points than the union takes
// (64), is left to the sweep; the fill still paints its winding.
TEST(ScanConverter, UnionLeavesOpposedAndManySidedPolygonsToTheSweep) {
  const Ring square{{10, 10}, {30, 10}, {30, 30}, {10, 30}};
  const Ring inner{{15, 15}, {15, 25}, {25, 25}, {25, 15}};  // turned the other way
  const Ring apart{{50, 10}, {50, 30}, {70, 30}, {70, 10}};  // the same, away from the square
  const Ring below{{10, 40}, {10, 60}, {30, 60}, {30, 40}};  // the same, in rows of its own
  const Ring bowtie{{10, 10}, {30, 30}, {30, 10}, {10, 30}};
  const Ring zigzag{{10, 10}, {30, 20}, {10, 30}, {30, 40}, {10, 50}, {40, 50}, {40, 10}};
  const Ring triangle{{12.5f, 40.5f}, {20, 35}, {28, 44}};
  // Round rings of as many points as a polygon of the union may have, and one more.
  const auto round = [](std::size_t n) {
    Ring ring;
    for (std::size_t i = 0; i < n; ++i) {
      const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
      ring.push_back({60.3f + 30 * std::cos(a), 60.6f + 30 * std::sin(a)});
    }
    return ring;
  };
  const PDIFillWindow window{0, 0, 99, 99};
  for (const auto& [rings, taken] : std::vector<std::pair<std::vector<Ring>, bool>>{
           {{round(64)}, true},
           {{round(65)}, false},
           {{triangle, round(64), square}, true},
           {{triangle, round(65), square}, false},
           {{square, triangle}, true},
           {{square, inner}, false},
           {{square, apart}, false},
           {{square, below}, false},
           {{bowtie}, false},
           {{zigzag, triangle}, false},
           {{triangle, triangle, square}, true},
       }) {
    EXPECT_EQ(unionMatchesSweep(testing::glueOf(rings), window, "rings " + std::to_string(rings.size())), taken);
  }
  // What the sweep paints for the square with the hole turned against it.
  const auto holed = sweptRuns(testing::glueOf({square, inner}), window);
  const auto row15 = std::find_if(holed.begin(), holed.end(), [](const auto& run) { return run[0] == 15; });
  ASSERT_LT(row15 + 1, holed.end());
  EXPECT_EQ(row15[0], (std::array<std::int32_t, 3>{15, 10, 14}));
  EXPECT_EQ(row15[1], (std::array<std::int32_t, 3>{15, 25, 29}));
}

// A union's polygons begun at each of their points, turned either way: the turns of a polygon and
// the rows it spans are found around it from wherever its points start, its top and bottom in a
// level run, in a slanting side or where the sides meet; level spurs within a row reach past its
// sides, to where the window's columns cut or not; a piece between two row centres stands beside
// them; a W of six turns is left to the sweep from every start. Against the sweep.
TEST(ScanConverter, UnionPolygonsPaintAsTheSweepFromEveryFirstPoint) {
  const Ring flatTop{{10.5f, 10.5f}, {30.5f, 10.5f}, {34, 20.2f}, {20, 29.7f}, {8, 20}};
  const Ring pointed{{20.3f, 8.6f}, {31, 18.5f}, {24, 30.1f}, {12.2f, 30.1f}, {9.5f, 17}};
  // Spurs along rows 12 and 27 to columns 60 and 2, crossing no row centre.
  const Ring spurred{{14, 12.3f}, {60.2f, 12.4f}, {26, 12.4f}, {28, 27.2f}, {2.4f, 27.3f}, {12, 27.2f}};
  const Ring diamond{{20, 35.5f}, {26.5f, 42}, {20, 48.5f}, {13.5f, 42}};
  const Ring w{{10, 10}, {20, 30}, {30, 10}, {40, 30}, {50, 10}, {50, 40}, {10, 40}};
  const Ring between{{40.2f, 50.6f}, {47.7f, 50.7f}, {44, 51.4f}};  // between the centres of rows 50 and 51
  const auto starts = [](Ring ring, std::size_t first, bool turned) {
    std::rotate(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(first), ring.end());
    if (turned) std::reverse(ring.begin(), ring.end());
    return ring;
  };
  const std::vector<PDIFillWindow> windows{{0, 0, 99, 99}, {5, 11, 40, 45}, {20, 0, 99, 99}};
  for (const auto& [ring, taken] :
       std::vector<std::pair<Ring, bool>>{{flatTop, true}, {pointed, true}, {spurred, true}, {w, false}})
    for (std::size_t first = 0; first < ring.size(); ++first)
      for (const bool turned : {false, true})
        for (const PDIFillWindow& window : windows) {
          const std::string what = "points " + std::to_string(ring.size()) + " from " + std::to_string(first) +
                                   (turned ? " turned" : "") + " window " + std::to_string(window.x0);
          // With a companion turned as it is, before and after it, and the piece between centres.
          const Ring polygon = starts(ring, first, turned), companion = starts(diamond, first % 4, turned);
          const Ring piece = starts(between, first % 3, turned);
          EXPECT_EQ(unionMatchesSweep(testing::glueOf({polygon, companion}), window, what), taken) << what;
          EXPECT_EQ(unionMatchesSweep(testing::glueOf({piece, companion, polygon}), window, what + " behind"), taken)
              << what;
        }
}

// A union takes polygons of up to eight rows an edge on the whole, counting the edges that cross
// a row centre: a triangle of three such edges over 24 rows and not 25; a quad with a level top,
// three such edges of four, over 24 and not over 25, nor over 33 where its four edges would not
// allow it either; a path's polygons are counted together, in either order, and a level spike
// that crosses no row centre counts nothing. Against the sweep.
TEST(ScanConverter, UnionTakesPolygonsOfEightRowsAnEdgeOnTheWhole) {
  // Rows are those of floor(y + 1/2): the rows of a polygon from y = 10.2 to y = 10.2 + n are n.
  const auto triangle = [](float x, float y, float rows) {
    return Ring{{x, y}, {x + 15, y + rows}, {x - 5, y + 10.5f}};
  };
  const auto levelTop = [](float x, float y, float rows) {
    return Ring{{x, y}, {x + 20, y}, {x + 15, y + rows}, {x + 5, y + 10.5f}};
  };
  // A tooth of two rows, two edges crossing centres and one level.
  const Ring tooth{{70, 80.2f}, {80, 80.2f}, {75, 82.2f}};
  // A level spike within row 10 out to column 90 and back, in a quad over 24 rows.
  const Ring spiked{{10, 10.2f}, {90, 10.3f}, {30, 10.1f}, {25, 34.2f}, {15, 20.7f}};
  const PDIFillWindow window{0, 0, 99, 99};
  for (const auto& [what, rings, taken] : std::vector<std::tuple<std::string, std::vector<Ring>, bool>>{
           {"triangle of 24 rows", {triangle(10, 10.2f, 24)}, true},
           {"triangle of 25 rows", {triangle(10, 10.2f, 25)}, false},
           {"level top of 24 rows", {levelTop(10, 10.2f, 24)}, true},
           {"level top of 25 rows", {levelTop(10, 10.2f, 25)}, false},
           {"level top of 33 rows", {levelTop(10, 10.2f, 33)}, false},
           // 30 + 2 rows of 3 + 2 edges; 30 + 40 + 2 of 3 + 3 + 2; 30 + 2 + 24 of 3 + 2 + 3.
           {"tall triangle, tooth", {triangle(10, 10.2f, 30), tooth}, true},
           {"tooth, tall triangle", {tooth, triangle(10, 10.2f, 30)}, true},
           {"tall triangles, tooth", {triangle(10, 10.2f, 30), triangle(40, 10.2f, 40), tooth}, false},
           {"tall, tooth, triangle", {triangle(10, 10.2f, 30), tooth, triangle(40, 50.2f, 24)}, true},
           {"spiked level top", {spiked}, true},
           {"spiked, triangle", {spiked, triangle(50, 50.2f, 25)}, false},
       }) {
    EXPECT_EQ(unionMatchesSweep(testing::glueOf(rings), window, what), taken) << what;
  }
}

// An edge that crosses one or two row centres in the window has its columns worked out row by row,
// one of three or more is stepped: slanted bars of up to four rows at slopes either way and
// upright, their ends on row centres, a 256th either side of them and between, and tall bars that
// windows cut to one, two or three of their rows, at the top, at the bottom and at both; against
// the sweep, with the union taking every one.
TEST(ScanConverter, UnionEdgesOfOneTwoOrMoreRowsInTheWindowPaintAsTheSweep) {
  // Columns x .. x + w at the top, moving by slope a row, rows y .. y + h.
  const auto bar = [](float x, float y, float w, float h, float slope) {
    return Ring{{x, y}, {x + w, y}, {x + w + slope * h, y + h}, {x + slope * h, y + h}};
  };
  std::vector<Ring> small;
  float x = 20.3f;
  for (const float slope : {-3.7f, -1.0f, -0.31f, 0.0f, 0.013f, 0.5f, 2.25f})
    for (const float top : {0.5f, 0.5f - 1.0f / 256, 0.5f + 1.0f / 256, 0.25f, 0.0f})
      for (const float height : {0.6f, 1.0f, 1.5f, 2.0f, 2.0f + 1.0f / 256, 2.7f, 3.0f, 4.0f}) {
        small.push_back(bar(x, 30 + top, 2.4f, height, slope));
        x += 6.7f + std::abs(slope) * height;
      }
  std::vector<Ring> tall;
  for (const float slope : {-1.3f, -0.2f, 0.0f, 0.45f, 3.1f})
    tall.push_back(bar(40 + 60 * tall.size() + 0.37f, 10.4f, 3.3f, 40, slope));
  // Small pieces beside the tall bars, so that the union takes their rows.
  for (int k = 0; k < 120; ++k) tall.push_back(bar(360 + 7.5f * (k % 12), 12.2f + 3.6f * (k / 12), 2.1f, 1.4f, 0.8f));
  std::size_t trials = 0, taken = 0;
  for (const PDIFillWindow& window : {PDIFillWindow{0, 0, 2549, 3299}, PDIFillWindow{0, 31, 2549, 32},
                                      PDIFillWindow{0, 0, 2549, 30}, PDIFillWindow{0, 32, 2549, 3299}}) {
    ++trials;
    taken += unionMatchesSweep(testing::glueOf(small), window, "small " + std::to_string(window.y0)) ? 1 : 0;
  }
  for (const std::int32_t first : {11, 20, 49})
    for (const std::int32_t rows : {1, 2, 3}) {
      // The window's rows from `first`, and the same rows as the bars' last ones.
      for (const PDIFillWindow& window :
           {PDIFillWindow{0, first, 2549, first + rows - 1}, PDIFillWindow{0, 0, 2549, first + rows - 1},
            PDIFillWindow{0, first, 2549, 3299}}) {
        const std::string what = "tall " + std::to_string(window.y0) + " " + std::to_string(window.y1);
        ++trials;
        taken += unionMatchesSweep(testing::glueOf(tall), window, what) ? 1 : 0;
      }
    }
  EXPECT_EQ(taken, trials);
}

// Every call a fill makes, in order, with the carry bit of each row step of a trapezoid.
class CallLog final : public PDIFillDevice {
 public:
  GlueResult fillSpan(std::int32_t y, std::int32_t x0, std::int32_t x1) override {
    calls.insert(calls.end(), {1, y, x0, x1});
    return GlueResult::Ok;
  }
  GlueResult fillRect(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) override {
    calls.insert(calls.end(), {2, x0, y0, x1, y1});
    return GlueResult::Ok;
  }
  GlueResult fillTrapezoid(const PDITrapezoid& t) override {
    calls.insert(calls.end(), {3, t.top, t.height, t.left, t.right, t.leftStep, t.rightStep});
    for (std::int32_t k = 0; k + 1 < t.height; ++k) {
      const std::uint32_t bit = t.bitOffset + static_cast<std::uint32_t>(k);
      const auto carry = [&](std::span<const std::uint8_t> c) {
        return c.empty() ? 0 : (c[bit >> 3] >> (bit & 7)) & 1;
      };
      calls.push_back(carry(t.leftCarry) * 2 + carry(t.rightCarry));
    }
    return GlueResult::Ok;
  }
  bool takesTrapezoids() const override { return trapezoids; }
  std::vector<std::int64_t> calls;
  bool trapezoids = true;
};

// The walks of two-sided polygons take each point to 24.8 as the plain conversion does, two at a
// time: a polygon whose coordinates lie half a unit from the grid either way, at -0, NaN, 2^23
// and just under it, at any place in a subpath of 3 to 9 points, gives the same calls as the one
// whose points are the plain conversion's, exact in a float, both through the single polygon's
// walk and through the union's (or neither takes it), on a page 2,550 pixels wide. A point that
// the plain conversion takes to column 0 (NaN) or saturates must not go the paired way.
TEST(ScanConverter, TwoSidedWalksTakeEachPointAsThePlainConversion) {
  std::mt19937 random(2550);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  const float specials[] = {-0.0f,      std::numeric_limits<float>::quiet_NaN(), 8388608.0f, -8388608.0f, 8388607.5f,
                            -8388607.5f};
  const PDIFillWindow window{0, 0, 2549, 3299};
  std::size_t taken = 0, checked = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<Ring> rings(1 + static_cast<std::size_t>(trial % 5));
    const float cx = uniform(-20, 2570), cy = uniform(-20, 3320);
    for (Ring& ring : rings) {
      // Convex, so two-sided: points around an ellipse in order.
      const int n = 3 + static_cast<int>(random() % 7);
      const float ox = cx + uniform(-30, 30), oy = cy + uniform(-30, 30), rx = uniform(0.3f, 9), ry = uniform(0.3f, 9);
      const float turn = uniform(0, 6.28f);
      for (int i = 0; i < n; ++i) {
        const float a = turn + 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
        PDIPoint p{ox + rx * std::cos(a), oy + ry * std::sin(a)};
        // Half a unit of 24.8 off the grid, which the conversion rounds away from zero.
        const auto tie = [](float v) { return (std::floor(v * 256) + 0.5f) / 256; };
        if (random() % 2 == 0) p.x = tie(p.x);
        if (random() % 2 == 0) p.y = tie(p.y);
        ring.push_back(p);
      }
    }
    // Now and then one coordinate of one point, most often an x, where a spike to column 0 (NaN)
    // or beyond the page leaves the polygon two-sided.
    if (trial % 4 == 0) {
      Ring& ring = rings[random() % rings.size()];
      PDIPoint& q = ring[random() % ring.size()];
      (random() % 4 != 0 ? q.x : q.y) = specials[static_cast<std::size_t>(trial / 4) % 6];
    }
    std::vector<Ring> plain = rings;
    for (Ring& ring : plain)
      for (PDIPoint& p : ring)
        p = {static_cast<float>(PDIFloatToFixed(p.x)) / 256, static_cast<float>(PDIFloatToFixed(p.y)) / 256};
    const PDIGlueList list = testing::glueOf(rings), exact = testing::glueOf(plain);
    for (const bool single : {true, false}) {
      if (single && rings.size() != 1) continue;
      CallLog got, expected;
      PDIUnionScratch scratch(std::pmr::get_default_resource());
      const auto fill = [&](CallLog& log, const PDIGlueList& l) {
        return single ? PDIFillMonotone(log, l, window) : PDIFillTwoSidedUnion(log, l, window, scratch);
      };
      const std::optional<GlueResult> a = fill(got, list), b = fill(expected, exact);
      ASSERT_EQ(a, b) << "trial " << trial << (single ? " single" : " union");
      ASSERT_EQ(got.calls, expected.calls) << "trial " << trial << (single ? " single" : " union");
      ++checked;
      taken += a ? 1 : 0;
    }
  }
  // Most are taken: the comparison is not of declined fills.
  EXPECT_GT(taken, checked * 3 / 4);
}

// Held polygons fill as their glue list does, call for call, carries and all, and the list that
// they make is the one that the polygons give PDIGluePolygons, its box bit for bit. The sets are
// of small convex polygons that the union takes, with inner points of upright and level sides and
// repeated points (which the list leaves out), one of 62 to 66 points, slivers of many rows for
// their edges, polygons of one point beside a single other, a coordinate at NaN or -0, and one
// polygon that turns both ways; through the page, clip boxes and rectangles that cut them or lie
// outside, a triangle clip, under both pixel rules, onto devices that take trapezoids or not.
TEST(ScanConverter, HeldOutlinesFillAsTheirGlueList) {
  std::mt19937 random(3131);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  const auto ellipse = [&](float cx, float cy, float rx, float ry, int n) {
    Ring ring;
    const float turn = uniform(0, 6.28f);
    for (int i = 0; i < n; ++i) {
      const float a = turn + 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
      ring.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
    }
    if (random() % 2 == 0) std::reverse(ring.begin(), ring.end());
    return ring;
  };
  const auto bits = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  std::size_t direct = 0, listed = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    const int kind = trial % 7;
    const float cx = uniform(20, 580), cy = uniform(20, 780);
    std::vector<Ring> rings;
    const int count = 2 + static_cast<int>(random() % 40);
    for (int k = 0; k < count; ++k) {
      const float x = cx + uniform(-20, 20), y = cy + uniform(-20, 20);
      if (kind == 1) {
        // An upright rectangle with points along its sides and one of them repeated.
        const float w = uniform(0.2f, 6), h = uniform(0.2f, 9);
        Ring ring{{x, y}, {x, y + h / 3}, {x, y + h}, {x + w / 2, y + h}, {x + w, y + h}, {x + w, y}, {x + w, y}};
        if (random() % 2 == 0) std::reverse(ring.begin(), ring.end());
        rings.push_back(ring);
      } else if (kind == 2 && k == 0) {
        rings.push_back(ellipse(x, y, uniform(3, 12), uniform(3, 12), 62 + static_cast<int>(random() % 5)));
      } else if (kind == 3) {
        // Leaning slivers side by side, their upright sides in pieces.
        const float h = uniform(4, 40), w = uniform(0.3f, 2), lean = uniform(-3, 3), at = cx + uniform(-4, 4);
        rings.push_back(k % 3 == 0 ? ellipse(x, y, w, h, 5)
                                   : Ring{{at, y}, {at + w, y}, {at + w + lean, y + h}, {at + lean, y + h}});
        if (k % 3 == 1) rings.push_back({{at, y}, {at + w, y}, {at + w, y + h / 2}, {at + w, y + h}, {at, y + h}});
      } else if (kind == 4) {
        rings.push_back(k == 0 ? ellipse(x, y, 3, 2, 6) : Ring{{x, y}, {x, y}, {x, y}});
      } else {
        rings.push_back(ellipse(x, y, uniform(0.3f, 5), uniform(0.3f, 5), 3 + static_cast<int>(random() % 8)));
      }
    }
    if (kind == 5) {
      PDIPoint& q = rings[random() % rings.size()][0];
      (random() % 2 == 0 ? q.x : q.y) = random() % 2 == 0 ? -0.0f : std::numeric_limits<float>::quiet_NaN();
    }
    if (kind == 6) rings[random() % rings.size()] = {{cx, cy}, {cx + 6, cy + 6}, {cx + 6, cy}, {cx, cy + 6}};
    PDIClipNode clip = pageClip(600, 800);
    switch (trial / 7 % 6) {
      case 1: clip.box = {cx - uniform(0, 25), cy - uniform(0, 25), cx + uniform(0, 25), cy + uniform(0, 25)}; break;
      case 2: {
        const float q0 = std::round((cx - uniform(0, 30)) * 4) / 4, q1 = std::round((cy - uniform(0, 30)) * 4) / 4;
        auto polygon = std::make_shared<PDIClipPolygon>();
        polygon->list = testing::glueOf({{{q0, q1}, {q0 + 40, q1}, {q0 + 40, q1 + 45}, {q0, q1 + 45}}});
        polygon->rectangle = true;
        clip.polygon = polygon;
        break;
      }
      case 3: {
        auto polygon = std::make_shared<PDIClipPolygon>();
        polygon->list = testing::glueOf({{{cx - 30, cy - 30}, {cx + 30, cy - 10}, {cx, cy + 30}}});
        clip.polygon = polygon;
        break;
      }
      case 4: clip.box = {cx + 100, cy + 100, cx + 140, cy + 140}; break;
      default: break;
    }
    const PDIFillOptions options{0, trial / 42 % 5 == 4 ? PixelRule::AnyPart : PixelRule::Centre, true};
    PDIHeldPolygons held;
    PDIGlueList list;
    {
      PDIGluePolygons keep(held, 0), glue(list, 0);
      for (const Ring& ring : rings) keep.add(ring, PDIPolygonTurnsBack(ring)), glue.add(ring);
      ASSERT_EQ(keep.polygons(), glue.polygons()) << "trial " << trial;
    }
    ASSERT_TRUE(bits(held.box(), list.box())) << "trial " << trial;
    PDIGlueList made;
    held.toGlue(made);
    const auto a = made.points(), b = list.points();
    ASSERT_TRUE(a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                                   [&](const auto& p, const auto& q) {
                                                     return bits(p.x, q.x) && bits(p.y, q.y) && p.op == q.op;
                                                   }))
        << "trial " << trial;
    CallLog got, expected;
    got.trapezoids = expected.trapezoids = trial % 11 != 10;
    PDIUnionScratch keptGot(std::pmr::get_default_resource()), keptExpected(std::pmr::get_default_resource());
    PDIGlueList fallback;
    const GlueResult r =
        PDIFillHeldOutline(got, held, fallback, &clip, options, std::pmr::get_default_resource(), &keptGot);
    ASSERT_EQ(r, PDIFillScanConvert(expected, list, &clip, options, std::pmr::get_default_resource(), &keptExpected))
        << "trial " << trial;
    ASSERT_EQ(got.calls, expected.calls) << "trial " << trial;
    if (!got.calls.empty()) ++(fallback.empty() ? direct : listed);
  }
  // Both ways are taken, and paint: the comparison is not of one way alone, nor of empty fills.
  EXPECT_GT(direct, 300u);
  EXPECT_GT(listed, 200u);
}

// A held polygon of more points than the union takes, with its closing one, may come to fewer in
// the glue list, which leaves out the inner points of its upright sides: the held route then
// declines and leaves the union to the list, which takes it. Polygons of 60 to 68 points (most of
// them along one upright side, or all around an ellipse, where the list keeps them all), first,
// among or last of small ones, after or before a polygon that turns both ways, in a box of rows
// the union takes or one too tall: each fills as its list does, call for call, and where the held
// route says the list declines, the list's union declines too.
TEST(ScanConverter, HeldPolygonsOfManyPointsLeaveTheUnionToTheirList) {
  std::size_t listTakes = 0;
  for (int points = 60; points <= 68; ++points)
    for (int shape = 0; shape < 2; ++shape)
      for (int place = 0; place < 3; ++place)
        for (int other = 0; other < 4; ++other) {
          const std::string what = "points " + std::to_string(points) + " shape " + std::to_string(shape) + " place " +
                                   std::to_string(place) + " other " + std::to_string(other);
          Ring many;
          if (shape == 0) {
            // Down the left side in steps of a quarter row, then across the foot and up the right.
            for (int k = 0; k < points - 2; ++k) many.push_back({40.3f, 20.2f + 0.25f * static_cast<float>(k)});
            const float foot = 20.2f + 0.25f * static_cast<float>(points - 3);
            many.push_back({46.7f, foot});
            many.push_back({46.7f, 20.2f});
          } else {
            for (int k = 0; k < points; ++k) {
              const float a = 6.2831853f * static_cast<float>(k) / static_cast<float>(points);
              many.push_back({44 + 5.5f * std::cos(a), 30 + 7.5f * std::sin(a)});
            }
          }
          std::vector<Ring> rings;
          for (int k = 0; k < 6; ++k) {
            const float x = 30 + 3.1f * static_cast<float>(k), y = 24 + 1.7f * static_cast<float>(k);
            rings.push_back({{x, y}, {x + 2.6f, y + 3.3f}, {x - 1.4f, y + 4.1f}});
          }
          rings.insert(rings.begin() + (place == 0 ? 0 : place == 1 ? 3 : 6), many);
          // A polygon that turns both ways, before or after the others; or a sliver whose rows
          // make the box taller than the union takes.
          const Ring bowTie{{50, 50}, {56, 56}, {56, 50}, {50, 56}};
          if (other == 1) rings.insert(rings.begin(), bowTie);
          if (other == 2) rings.push_back(bowTie);
          if (other == 3) rings.push_back({{70, 10}, {70.5f, 10}, {70.5f, 4200}, {70, 4200}});
          PDIHeldPolygons held;
          PDIGlueList list;
          {
            PDIGluePolygons keep(held, 0), glue(list, 0);
            for (const Ring& ring : rings) keep.add(ring, PDIPolygonTurnsBack(ring)), glue.add(ring);
          }
          const PDIClipNode clip = pageClip(200, 4400);
          const PDIFillOptions options{0, PixelRule::Centre, true};
          CallLog got, expected;
          PDIGlueList fallback;
          const GlueResult r =
              PDIFillHeldOutline(got, held, fallback, &clip, options, std::pmr::get_default_resource(), nullptr);
          ASSERT_EQ(r, PDIFillScanConvert(expected, list, &clip, options, std::pmr::get_default_resource(), nullptr))
              << what;
          ASSERT_EQ(got.calls, expected.calls) << what;
          ASSERT_FALSE(got.calls.empty()) << what;
          // What the held route says of the list, against the list's union itself.
          CallLog heldLog, listLog;
          PDIUnionScratch heldScratch(std::pmr::get_default_resource()), listScratch(std::pmr::get_default_resource());
          bool listDeclines = false;
          const PDIFillWindow window{0, 0, 199, 4399};
          const std::optional<GlueResult> byHeld =
              PDIFillTwoSidedUnion(heldLog, held, window, heldScratch, listDeclines);
          const std::optional<GlueResult> byList = PDIFillTwoSidedUnion(listLog, list, window, listScratch);
          if (byHeld) {
            ASSERT_TRUE(byList.has_value()) << what;
            ASSERT_EQ(heldLog.calls, listLog.calls) << what;
          } else if (listDeclines) {
            ASSERT_FALSE(byList.has_value()) << what;
          }
          // With its closing point a polygon of 64 points or more is too many for the held route.
          if (points >= 64) {
            ASSERT_FALSE(byHeld.has_value()) << what;
          }
          if (!byHeld && byList) ++listTakes;
        }
  // The list takes the union that the held route left to it where the upright side in pieces has
  // 64 points or more and no polygon beside it is refused: five sizes in three places.
  EXPECT_EQ(listTakes, 15u);
}

// One set of union lists serves fill after fill: clouds and chains of 1 to 12,000 polygons (the
// largest grow the lists past what is kept, so that they go back), rows shared by many polygons or
// most of them one polygon's, wide and narrow boxes, through windows that cut them, in rising and
// falling sizes, with paths that the union declines between them. Each makes the calls, carries
// and all, of the same fill with lists of its own, and declines alike.
TEST(ScanConverter, UnionListsKeptFromFillToFillPaintEachFillAsAlone) {
  std::mt19937 random(2026);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  // A cloud, or down a chain whose pieces overlap a little: most of its rows one piece's.
  const auto cloud = [&](int count, float across, float down, float size, float cx, float cy, bool chain) {
    std::vector<Ring> rings;
    for (int k = 0; k < count; ++k) {
      const float x = cx + uniform(-across, across);
      const float y = chain ? cy + 0.8f * size * static_cast<float>(k) : cy + uniform(-down, down);
      const float w = uniform(0.3f, size), h = chain ? size : uniform(0.3f, size), lean = uniform(-size, size);
      // Clockwise on the page, as every other: a parallelogram or a triangle.
      if (k % 2 == 0)
        rings.push_back({{x, y}, {x + w, y}, {x + w + lean, y + h}, {x + lean, y + h}});
      else
        rings.push_back({{x, y}, {x + w, y + h / 2}, {x - std::abs(lean) / 2, y + h}});
    }
    return rings;
  };
  const int counts[] = {2, 40, 12000, 3, 700, 1, 5000, 12, 250, 12000, 6};
  const PDIFillWindow page{0, 0, 2549, 3299};
  PDIUnionScratch shared(std::pmr::get_default_resource());
  std::size_t taken = 0, declined = 0;
  for (int round = 0; round < 4; ++round) {
    for (std::size_t at = 0; at < std::size(counts); ++at) {
      const int count = round % 2 == 0 ? counts[at] : counts[std::size(counts) - 1 - at];
      const float spread = uniform(4, count > 1000 ? 500 : 300), size = uniform(1, 8);
      // Wide and low, rows that many polygons share; or tall and narrow, most rows one polygon's.
      const bool tall = (at + static_cast<std::size_t>(round)) % 2 == 0;
      std::vector<Ring> rings = cloud(count, tall ? spread / 8 : spread, tall ? spread : spread / 4, size,
                                      uniform(100, 2450), uniform(100, 3200), tall && at % 3 != 2);
      PDIFillWindow window = page;
      if (at % 3 == 1) {
        const auto x = static_cast<std::int32_t>(random() % 2000), y = static_cast<std::int32_t>(random() % 3000);
        window = {x, y, x + 30 + static_cast<std::int32_t>(random() % 500),
                  y + 30 + static_cast<std::int32_t>(random() % 300)};
      }
      // Now and then one polygon turned the other way, which the union leaves to the sweep.
      if (at % 4 == 3) std::reverse(rings[0].begin(), rings[0].end()), rings.push_back(rings[0]);
      const PDIGlueList list = testing::glueOf(rings);
      const std::string what = "round " + std::to_string(round) + " fill " + std::to_string(at);
      CallLog kept, alone;
      PDIUnionScratch own(std::pmr::get_default_resource());
      const std::optional<GlueResult> a = PDIFillTwoSidedUnion(kept, list, window, shared);
      const std::optional<GlueResult> b = PDIFillTwoSidedUnion(alone, list, window, own);
      ASSERT_EQ(a, b) << what;
      ASSERT_EQ(kept.calls, alone.calls) << what;
      (a ? taken : declined) += 1;
    }
  }
  // Both kinds came, and most fills painted: the comparison is not of declined fills.
  EXPECT_GT(taken, 30u);
  EXPECT_GT(declined, 0u);
}

// A clip polygon that fill after fill meets keeps its rows: each fill makes the calls, in order,
// that it makes through a polygon of its own, which it sweeps itself. Strips across the clip as a
// gradient paints them, scribbles of crossing lines and rings of many edges, under both rules,
// through rounded frames, stars and scribbles of either rule, cut by node boxes that end on any
// row, onto devices that take trapezoids and that do not, under both pixel rules and the two
// taking turns.
TEST(ScanConverter, ClipRowsKeptFromFillToFillPaintEachFillAsAlone) {
  std::mt19937 random(3576);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  const auto rounded = [](float x0, float y0, float x1, float y1, float r, int steps) {
    Ring ring;
    const float cx[] = {x1 - r, x1 - r, x0 + r, x0 + r}, cy[] = {y0 + r, y1 - r, y1 - r, y0 + r};
    for (int corner = 0; corner < 4; ++corner)
      for (int i = 0; i <= steps; ++i) {
        const double a = (corner - 1 + static_cast<double>(i) / steps) * std::numbers::pi / 2;
        ring.push_back(
            {cx[corner] + r * static_cast<float>(std::cos(a)), cy[corner] + r * static_cast<float>(std::sin(a))});
      }
    return ring;
  };
  const auto scribble = [&](int n, float x0, float y0, float x1, float y1) {
    Ring ring;
    for (int i = 0; i < n; ++i) ring.push_back({uniform(x0, x1), uniform(y0, y1)});
    return ring;
  };
  enum class Clip { Frame, Star, Scribble };
  enum class Paths { Strips, Scribbles, Rings };
  struct Case {
    Clip clip;
    FillRule clipRule;
    Paths paths;
    std::uint32_t rule;
    bool trapezoids;
    int pixels;  // 0 centre, 1 any part, 2 the two in turn
    bool cutBox;
  };
  const Case cases[] = {
      {Clip::Frame, FillRule::NonZero, Paths::Strips, 0, true, 0, false},
      {Clip::Frame, FillRule::EvenOdd, Paths::Strips, 0, false, 0, true},
      {Clip::Frame, FillRule::NonZero, Paths::Strips, 1, true, 1, false},
      {Clip::Star, FillRule::EvenOdd, Paths::Scribbles, 1, true, 0, true},
      {Clip::Star, FillRule::NonZero, Paths::Scribbles, 0, false, 2, false},
      {Clip::Scribble, FillRule::EvenOdd, Paths::Rings, 0, true, 0, false},
      {Clip::Scribble, FillRule::NonZero, Paths::Strips, 1, true, 2, true},
      {Clip::Scribble, FillRule::EvenOdd, Paths::Scribbles, 0, false, 1, true},
      {Clip::Frame, FillRule::EvenOdd, Paths::Rings, 1, true, 2, true},
  };
  for (std::size_t at = 0; at < std::size(cases); ++at) {
    const Case& c = cases[at];
    const float x0 = uniform(0, 300), y0 = uniform(0, 300), w = uniform(120, 700), h = uniform(60, 500);
    std::vector<Ring> rings;
    switch (c.clip) {
      case Clip::Frame:
        rings = {rounded(x0, y0, x0 + w, y0 + h, 40, 24), rounded(x0 + 6, y0 + 6, x0 + w - 6, y0 + h - 6, 34, 24)};
        break;
      case Clip::Star:
        for (int i = 0; i < 2; ++i) {
          Ring star;
          for (int k = 0; k < 11; ++k) {
            const double a = 2 * std::numbers::pi * (5 * k % 11) / 11 + i;
            star.push_back({x0 + w / 2 + w / 2 * static_cast<float>(std::cos(a)),
                            y0 + h / 2 + h / 2 * static_cast<float>(std::sin(a))});
          }
          rings.push_back(star);
        }
        break;
      case Clip::Scribble: rings = {scribble(300, x0, y0, x0 + w, y0 + h)}; break;
    }
    PDIClipPolygon polygon;
    polygon.list = testing::glueOf(rings);
    polygon.rule = c.clipRule;
    auto shared = std::make_shared<PDIClipPolygon>(polygon);
    // The node's box may end rows and columns inside the polygon.
    PDIBox box{0, 0, 1279, 1279};
    if (c.cutBox) box = {x0 + w / 5, y0 + h / 3 + 0.5f, x0 + w * 4 / 5, y0 + h * 2 / 3 + 0.25f};
    const PDIClipNode kept{box, shared, false};
    const int fills = 48;
    for (int k = 0; k < fills; ++k) {
      std::vector<Ring> path;
      switch (c.paths) {
        case Paths::Strips: {
          // Parallel strips across the clip at a slant, each a little past the last.
          const float step = (w + h) / fills, sx = x0 - h + step * static_cast<float>(k);
          path = {{{sx, y0 - 5}, {sx + step * 1.5f, y0 - 5}, {sx + step * 1.5f + h, y0 + h + 5}, {sx + h, y0 + h + 5}}};
          break;
        }
        case Paths::Scribbles: path = {scribble(40 + k * 4, x0 - 20, y0 - 20, x0 + w + 20, y0 + h + 20)}; break;
        case Paths::Rings:
          for (int r = 0; r < 1 + k % 4; ++r) {
            const float cx = uniform(x0, x0 + w), cy = uniform(y0, y0 + h), rr = uniform(5, 80);
            path.push_back(rounded(cx - rr, cy - rr, cx + rr, cy + rr, rr * 0.9f, 12));
          }
          break;
      }
      const PixelRule pixels = (c.pixels == 2 ? k % 2 : c.pixels) == 0 ? PixelRule::Centre : PixelRule::AnyPart;
      const PDIClipNode alone{box, std::make_shared<PDIClipPolygon>(polygon), false};
      CallLog got, expected;
      got.trapezoids = expected.trapezoids = c.trapezoids;
      PDIGlueList a = testing::glueOf(path), b = testing::glueOf(path);
      ASSERT_EQ(PDIFillScanConvert(got, a, &kept, {c.rule, pixels, true}), GlueResult::Ok);
      ASSERT_EQ(PDIFillScanConvert(expected, b, &alone, {c.rule, pixels, true}), GlueResult::Ok);
      ASSERT_EQ(got.calls, expected.calls) << "case " << at << " fill " << k;
    }
    // The later fills read the kept rows: the comparison is of the two routes.
    EXPECT_NE(shared->rows, nullptr) << "case " << at;
  }
}

// A table of unions painted into a page through the union's route and through the plain row sweep,
// compared pixel for pixel and painted once each: one-pixel strokes of polylines cut into bodies
// and joins, pieces that cross one row centre or none, slivers, upright bars of many rows beside
// small pieces, bars whose sides take two steps by turns and grow taller than a trapezoid, pieces
// across many words of a bit row, fans and stairs, on pixel centres and a 256th beside them;
// through the page, bands of 64 rows that cut them, and windows that cut their columns. One set
// of lists serves every fill, so that each fill meets the records of those before it.
TEST(ScanConverter, UnionTableMatchesThePlainSweepPixelForPixel) {
  std::mt19937 random(1955);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  const auto snap = [&](float v) {
    switch (random() % 4) {
      case 0: return std::floor(v) + 0.5f;
      case 1: return std::floor(v) + 0.5f + static_cast<float>(static_cast<int>(random() % 3) - 1) / 256;
      default: return v;
    }
  };
  const auto square = [](float x, float y, float w, float h) {
    return Ring{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
  };
  constexpr std::int32_t kWidth = 1200, kHeight = 1400;
  std::vector<std::pair<std::string, std::vector<Ring>>> cases;
  {
    // One-pixel strokes of a polyline, its bodies and joins as the stroker makes them at 300 dpi.
    for (const std::uint32_t join : {kJoinMiterOrBevel, kJoinRound, kJoinBevel}) {
      PDITransform transform;
      const PDIMatrix ctm{3.125f, 0, 0, 3.125f, 0, 0, 0};
      ASSERT_EQ(transform.set(ctm), PDIResult::Ok);
      PDIPath path;
      float x = 60, y = 60, heading = 0.3f;
      ASSERT_EQ(path.PDIRmoveto(transform, {x, y}), PDIResult::Ok);
      for (int k = 0; k < 400; ++k) {
        heading += k % 25 == 0 ? 1.57f : uniform(-0.4f, 0.4f);
        x = std::clamp(x + uniform(0.3f, 2.5f) * std::cos(heading), 5.0f, 370.0f);
        y = std::clamp(y + uniform(0.3f, 2.5f) * std::sin(heading), 5.0f, 440.0f);
        ASSERT_EQ(path.PDIRlineto(transform, {snap(x * 4) / 4, snap(y * 4) / 4}), PDIResult::Ok);
      }
      PDIStrokeParams params;
      params.lineWidth = 0.32f;
      params.join = join;
      params.startCap = params.endCap = PDICap::Square;
      params.centreRule = params.filledOnce = true;
      PDIGlueList list;
      PDIGluePolygons outline(list, 64);
      ASSERT_EQ(PDIStrokePath(path, ctm, params, outline), PDIResult::Ok);
      std::vector<Ring> rings;
      list.forEachSubpath([&](std::span<const PDIGluePoint> subpath) {
        Ring ring;
        for (const PDIGluePoint& p : subpath) ring.push_back({p.x, p.y});
        rings.push_back(ring);
      });
      cases.emplace_back("stroke " + std::to_string(join), rings);
    }
  }
  std::vector<Ring> oneRow, slivers, uprights, steps, wide, fans, stairs;
  for (int k = 0; k < 2000; ++k) {
    // Pieces under a pixel high about a row centre, or between two centres, in a cloud.
    const float x = uniform(100, 700), y = std::floor(uniform(100, 400)) + uniform(0.1f, 0.9f);
    const float h = uniform(0.05f, 0.95f), w = uniform(0.2f, 6);
    oneRow.push_back(k % 2 == 0 ? square(x, y, w, h) : Ring{{x, y}, {x + w, y + h / 2}, {x + w / 3, y + h}});
    slivers.push_back(k % 2 == 0 ? square(x, y, uniform(0.01f, 0.6f), uniform(0.5f, 9))
                                 : square(x, y, uniform(0.5f, 9), uniform(0.01f, 0.6f)));
  }
  for (int k = 0; k < 400; ++k) {
    // Upright bars of hundreds of rows among small squares, overlapping and abutting.
    if (k % 40 == 0) uprights.push_back(square(snap(uniform(50, 1100)), snap(uniform(20, 1000)), 1, uniform(100, 300)));
    uprights.push_back(square(snap(uniform(50, 1100)), snap(uniform(20, 1300)), uniform(0.5f, 4), uniform(0.5f, 4)));
  }
  for (int k = 0; k < 60; ++k) {
    // Bars whose sides step by a whole and a half column a row by turns, taller than a trapezoid, and
    // short ones of other slopes under them; each among a few squares, so that the union takes them.
    const float x = 80.0f + 17 * static_cast<float>(k), slope = k % 3 == 0 ? 0.5f : (k % 3 == 1 ? -0.25f : 1.5f);
    const float h = k % 4 == 0 ? 1200 : uniform(3, 40), top = k % 4 == 0 ? 30.5f : uniform(30, 1300);
    steps.push_back({{x, top}, {x + 6, top}, {x + 6 + slope * h, top + h}, {x + slope * h, top + h}});
    for (int j = 0; j < 300; ++j) steps.push_back(square(x + uniform(0, 4), top + uniform(0, h), 1, 1));
  }
  for (int k = 0; k < 300; ++k) {
    // Pieces many words wide, their ends about word boundaries from the union's left.
    const float left = 10.5f + 64 * static_cast<float>(random() % 8) + static_cast<float>(random() % 5) - 2;
    wide.push_back(square(left, uniform(500, 560), uniform(60, 1100 - left), uniform(0.3f, 3)));
  }
  for (int k = 0; k < 300; ++k) {
    // Triangles about one vertex, all turned one way.
    const PDIPoint o{600.5f, 700.25f};
    const float a = 6.2831853f * static_cast<float>(k) / 300, b = a + uniform(0.01f, 0.3f), r = uniform(3, 25);
    fans.push_back({o, {o.x + r * std::cos(a), o.y + r * std::sin(a)}, {o.x + r * std::cos(b), o.y + r * std::sin(b)}});
  }
  for (int k = 0; k < 600; ++k) {
    // Stairs whose runs go on, part and meet again.
    const float y = 20.0f + 2 * static_cast<float>(k), x = 300 + 40 * std::sin(static_cast<float>(k) / 30);
    stairs.push_back(square(x, y, 30 + static_cast<float>(k % 7), 2.5f));
    stairs.push_back(square(x + 45 + static_cast<float>(k % 11), y + 0.5f, 8, 2));
  }
  for (auto* set : {&oneRow, &slivers, &uprights, &steps, &wide, &fans, &stairs})
    for (Ring& ring : *set) turnClockwise(ring);
  cases.emplace_back("one row", oneRow);
  cases.emplace_back("slivers", slivers);
  cases.emplace_back("uprights", uprights);
  cases.emplace_back("steps", steps);
  cases.emplace_back("wide", wide);
  cases.emplace_back("fans", fans);
  cases.emplace_back("stairs", stairs);
  std::vector<PDIFillWindow> windows{{0, 0, kWidth - 1, kHeight - 1}, {130, 0, 611, kHeight - 1}};
  for (std::int32_t band = 0; band < kHeight; band += 64 * 5) windows.push_back({0, band, kWidth - 1, band + 63});
  PDIUnionScratch shared(std::pmr::get_default_resource());
  std::size_t taken = 0, tried = 0;
  for (const auto& [name, rings] : cases) {
    std::vector<Ring> turned = rings;
    for (Ring& ring : turned) std::reverse(ring.begin(), ring.end());
    for (const std::vector<Ring>* set : {&rings, static_cast<const std::vector<Ring>*>(&turned)})
      for (const PDIFillWindow& window : windows) {
        const std::string what = name + " window " + std::to_string(window.x0) + "," + std::to_string(window.y0);
        const PDIClipNode clip{
            {float(window.x0), float(window.y0), float(window.x1), float(window.y1)}, nullptr, false};
        PDIGlueList plainList = testing::glueOf(*set);
        BitPlaneDevice plain(kWidth, kHeight, false);
        ASSERT_EQ(PDIFillScanConvert(plain, plainList, &clip, {0, PixelRule::Centre, true}), GlueResult::Ok) << what;
        // The points as the fill hands them on: cut to beside the window.
        PDIGlueList cut = testing::glueOf(*set);
        cut.PDIClipPathToRect(clip.bounds().widened(1.0f));
        BitPlaneDevice united(kWidth, kHeight, true);
        const std::optional<GlueResult> done = PDIFillTwoSidedUnion(united, cut, window, shared);
        if (cut.points().size() < 2) {
          // Nothing of the union reaches the window.
          EXPECT_EQ(plain.painted(), 0) << what;
          continue;
        }
        ++tried;
        if (!done) continue;
        ++taken;
        ASSERT_EQ(*done, GlueResult::Ok) << what;
        EXPECT_FALSE(united.paintedTwice()) << what;
        EXPECT_EQ(united.outside, 0) << what;
        bool same = true;
        for (std::int32_t y = window.y0; same && y <= window.y1; ++y)
          for (std::int32_t x = 0; same && x < kWidth; ++x) same = united.at(x, y) == plain.at(x, y);
        EXPECT_TRUE(same) << what;
        EXPECT_EQ(united.painted(), plain.painted()) << what;
      }
  }
  // The union takes most of them (a full page of long strokes or of wide pieces is too many words
  // of bit rows): the comparison is not of declined fills.
  EXPECT_GT(taken, tried * 3 / 4);
}

// The union's runs go out as the coalescer merges the same pixels fed to it row by row, left to
// right: the same trapezoids, rectangles and spans in the same order, carries and all. Rows of
// many runs that go on from the row before, all or some of them, where a side's step changes, a
// piece grows taller than a trapezoid or parts and meets another: stroked outlines of closed
// shapes at 600 dpi turned every way, bars of two slopes side by side, stairs, and dashed
// glyph-like strokes; through the page, a band and a window that cuts columns.
TEST(ScanConverter, UnionRunsMergeAsTheCoalescerMergesThem) {
  std::mt19937 random(4960);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  constexpr std::int32_t kWidth = 4961, kHeight = 7016;
  const auto stroked = [&](const std::vector<PDIPoint>& points, bool closed, float width, std::uint32_t join,
                           std::span<const float> dashes) {
    const PDIMatrix ctm{6.25f, 0, 0, 6.25f, 0, 0, 0};
    PDITransform transform;
    EXPECT_EQ(transform.set(ctm), PDIResult::Ok);
    PDIPath path;
    EXPECT_EQ(path.PDIRmoveto(transform, points[0]), PDIResult::Ok);
    for (std::size_t k = 1; k < points.size(); ++k) EXPECT_EQ(path.PDIRlineto(transform, points[k]), PDIResult::Ok);
    if (closed) {
      EXPECT_EQ(path.PDIRclosepath(), PDIResult::Ok);
    }
    PDIStrokeParams params;
    params.lineWidth = width;
    params.join = join;
    params.startCap = params.endCap = params.dashCap = PDICap::Round;
    params.dashes = dashes;
    params.centreRule = params.filledOnce = true;
    PDIGlueList list;
    PDIGluePolygons outline(list, 64);
    EXPECT_EQ(PDIStrokePath(path, ctm, params, outline), PDIResult::Ok);
    return list;
  };
  std::vector<std::pair<std::string, PDIGlueList>> cases;
  static constexpr float kSolid[] = {1, 0};
  for (int k = 0; k < 40; ++k) {
    // A closed outline of 4 to 14 corners, as map buildings are drawn.
    const float cx = uniform(20, 770), cy = uniform(20, 1100), r = uniform(1.5f, 6), turn = uniform(0, 6.3f);
    const int n = 4 + static_cast<int>(random() % 11);
    std::vector<PDIPoint> ring;
    for (int i = 0; i < n; ++i) {
      const float a = turn + 6.2831853f * static_cast<float>(i) / static_cast<float>(n), q = r * uniform(0.6f, 1);
      ring.push_back({cx + q * std::cos(a), cy + q * std::sin(a)});
    }
    const std::uint32_t join = k % 3 == 0 ? kJoinRound : (k % 3 == 1 ? kJoinMiterOrBevel : kJoinBevel);
    cases.emplace_back("outline " + std::to_string(k), stroked(ring, true, uniform(0.2f, 1.5f), join, {}));
  }
  for (int k = 0; k < 20; ++k) {
    // A glyph-like polyline of short segments, dashed with no gap, as charts' text is drawn.
    float x = uniform(20, 770), y = uniform(20, 1100), heading = uniform(0, 6.3f);
    std::vector<PDIPoint> line{{x, y}};
    for (int s = 0; s < 40; ++s) {
      heading += uniform(-0.8f, 0.8f);
      x += uniform(0.1f, 0.4f) * std::cos(heading), y += uniform(0.1f, 0.4f) * std::sin(heading);
      line.push_back({x, y});
    }
    cases.emplace_back("dashed " + std::to_string(k), stroked(line, false, 0.5f, kJoinRound, kSolid));
  }
  const auto square = [](float x, float y, float w, float h) {
    return Ring{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
  };
  std::vector<Ring> bars, stairs;
  for (int k = 0; k < 12; ++k) {
    // Bars side by side in the same rows, one of them a piece of another slope below, and all
    // crossed by small squares, so that the rows keep bit rows of several runs.
    const float top = 100.5f + 3 * static_cast<float>(k), x = 400.0f + 12 * static_cast<float>(k);
    const float slope = k % 4 == 0 ? 0 : (k % 4 == 1 ? 0.37f : (k % 4 == 2 ? -0.6f : 1.1f));
    const float h = k % 3 == 0 ? 520 : 150;
    bars.push_back({{x, top}, {x + 9, top}, {x + 9 + slope * h, top + h}, {x + slope * h, top + h}});
    const float bend = top + h;
    bars.push_back({{x + slope * h, bend}, {x + 9 + slope * h, bend}, {x + 9, bend + 200}, {x, bend + 200}});
  }
  for (int k = 0; k < 1500; ++k) bars.push_back(square(uniform(150, 700), uniform(90, 850), 1.5f, 1.5f));
  for (int k = 0; k < 600; ++k) {
    const float y = 20.0f + 2 * static_cast<float>(k), x = 300 + 40 * std::sin(static_cast<float>(k) / 30);
    stairs.push_back(square(x, y, 30 + static_cast<float>(k % 7), 2.5f));
    stairs.push_back(square(x + 45 + static_cast<float>(k % 11), y + 0.5f, 8, 2));
  }
  for (auto* set : {&bars, &stairs})
    for (Ring& ring : *set) turnClockwise(ring);
  cases.emplace_back("bars", testing::glueOf(bars));
  cases.emplace_back("stairs", testing::glueOf(stairs));
  const PDIFillWindow windows[] = {
      {0, 0, kWidth - 1, kHeight - 1}, {0, 640, kWidth - 1, 767}, {1300, 0, 3100, kHeight - 1}};
  PDIUnionScratch shared(std::pmr::get_default_resource());
  std::size_t taken = 0, tried = 0;
  for (const auto& [name, list] : cases)
    for (const PDIFillWindow& window : windows) {
      const std::string what = name + " window " + std::to_string(window.x0) + "," + std::to_string(window.y0);
      PDIGlueList cut = list;
      cut.PDIGlueDropDegenerate();
      cut.PDIClipPathToRect(PDIBox{float(window.x0), float(window.y0), float(window.x1), float(window.y1)}.widened(1));
      if (cut.points().size() < 2) continue;
      ++tried;
      CallLog united, expected;
      const std::optional<GlueResult> done = PDIFillTwoSidedUnion(united, cut, window, shared);
      if (!done) continue;
      ++taken;
      ASSERT_EQ(*done, GlueResult::Ok) << what;
      PDISpanCoalescer coalescer(expected);
      for (const auto& [y, x0, x1] : sweptRuns(list, window))
        ASSERT_EQ(coalescer.PDIFillEmitRuns(x0, y, x1), GlueResult::Ok) << what;
      ASSERT_EQ(coalescer.flush(), GlueResult::Ok) << what;
      ASSERT_EQ(united.calls, expected.calls) << what;
    }
  // The union takes them all: the comparison is not of declined fills.
  EXPECT_EQ(taken, tried);
}
}  // namespace
}  // namespace xpsrender
