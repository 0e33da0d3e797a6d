#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "graphics/geometry/bezier.h"
#include "graphics/geometry/fixed_point.h"
#include "graphics/geometry/glue_list.h"
#include "graphics/geometry/matrix.h"
#include "graphics/geometry/path.h"
#include "graphics/stroke/stroker.h"

namespace xpsrender {
namespace {

TEST(FixedPoint, RoundsHalfAwayFromZeroAndSaturates) {
  const struct {
    float in;
    Fixed out;
  } cases[] = {{1.5f / 256, 2},
               {-1.5f / 256, -2},
               {10.0f, 2560},
               {8388608.0f, INT32_MAX},
               {-1e30f, INT32_MIN},
               {std::nanf(""), 0},
               {-8388607.0f, -8388607 * 256}};
  for (const auto& c : cases) EXPECT_EQ(PDIFloatToFixed(c.in), c.out) << c.in;
  // Random floats of every magnitude, and halves, against rounding by floor in double.
  std::mt19937 random(17);
  for (int i = 0; i < 200000; ++i) {
    const int exponent = static_cast<int>(random() % 34) - 10;
    float v = std::ldexp(static_cast<float>(random() % (1 << 24)) / (1 << 24), exponent);
    if (i % 4 == 1) v = (std::floor(v * 256) + 0.5f) / 256;  // exactly half way
    if (i % 2 == 0) v = -v;
    const double scaled = static_cast<double>(v) * 256;
    const auto plain = static_cast<Fixed>(scaled < 0 ? -std::floor(-scaled + 0.5) : std::floor(scaled + 0.5));
    ASSERT_EQ(PDIFloatToFixed(v), std::fabs(v) >= 8388608.0f ? (v < 0 ? INT32_MIN : INT32_MAX) : plain) << v;
  }
  EXPECT_EQ(PDIFixedMul(3 * 256, -2 * 256), -6 * 256);
  EXPECT_EQ(PDIFixedMul(INT32_MAX, INT32_MAX), INT32_MAX);
  EXPECT_EQ(PDIFixedDiv(256, 3 * 256), 85);
  EXPECT_EQ(PDIFixedDiv(-512, 3 * 256), -171);
  EXPECT_EQ(PDIFixedDiv(5, 0), INT32_MAX);
}

// Both coordinates of a point at once give what each gives alone: every pairing of values at the
// limits (saturating, NaN, the largest that fit, halves, signed zeros, the tiniest) with each other
// and with ordinary ones, and random points of every magnitude. Two and four points at once, too.
TEST(FixedPoint, ConvertsAPointAsItsCoordinatesOneByOne) {
  const float limits[] = {0.0f,
                          -0.0f,
                          0.5f / 256,
                          -0.5f / 256,
                          1.5f / 256,
                          -2.5f / 256,
                          std::numeric_limits<float>::denorm_min(),
                          -std::numeric_limits<float>::min(),
                          8388607.5f,
                          -8388607.5f,
                          std::nextafter(8388608.0f, 0.0f),
                          8388608.0f,
                          -8388608.0f,
                          1e30f,
                          -1e30f,
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          std::nanf(""),
                          -std::nanf(""),
                          1234.56f,
                          -3.0f};
  const auto expectSame = [](float x, float y) {
    const PDIGluePoint p{x, y, GlueOp::LineTo};
    const auto [fx, fy] = PDIPointToFixed(p);
    EXPECT_EQ(fx, PDIFloatToFixed(x)) << x << " " << y;
    EXPECT_EQ(fy, PDIFloatToFixed(y)) << x << " " << y;
  };
  for (const float x : limits)
    for (const float y : limits) expectSame(x, y);
  // Two points at once, each of every pairing above: one of them within range and the other not
  // goes through the path that takes coordinates one at a time, with the same values.
  std::vector<PDIGluePoint> points;
  for (const float x : limits)
    for (const float y : limits) points.push_back({x, y, GlueOp::LineTo});
  std::size_t differing = 0;
  for (const PDIGluePoint& a : points)
    for (const PDIGluePoint& b : points) {
      const std::array<Fixed, 4> pair = PDIPointPairToFixed(a, b);
      const std::array<Fixed, 4> alone = {PDIFloatToFixed(a.x), PDIFloatToFixed(a.y), PDIFloatToFixed(b.x),
                                          PDIFloatToFixed(b.y)};
      if (pair != alone && differing++ == 0) ADD_FAILURE() << a.x << " " << a.y << " and " << b.x << " " << b.y;
    }
  EXPECT_EQ(differing, 0u);
  // Four points at once, from every place in the list of pairings: runs of points all within
  // range, and runs with one or more beyond it, which go a point at a time.
  for (std::size_t i = 0; i + 4 <= points.size(); ++i) {
    std::array<Fixed, 4> xs{}, ys{};
    PDIFourPointsToFixed(&points[i], xs.data(), ys.data());
    for (std::size_t k = 0; k < 4; ++k)
      if ((xs[k] != PDIFloatToFixed(points[i + k].x) || ys[k] != PDIFloatToFixed(points[i + k].y)) && differing++ == 0)
        ADD_FAILURE() << points[i + k].x << " " << points[i + k].y << " at " << k;
  }
  EXPECT_EQ(differing, 0u);
  std::mt19937 random(29);
  for (int i = 0; i < 100000; ++i) {
    float v[2];
    for (float& c : v) {
      c = std::ldexp(static_cast<float>(random() % (1 << 24)) / (1 << 24), static_cast<int>(random() % 40) - 12);
      if (random() % 4 == 0) c = (std::floor(c * 256) + 0.5f) / 256;  // exactly half way
      if (random() % 2 == 0) c = -c;
    }
    const PDIGluePoint p{v[0], v[1], GlueOp::MoveTo};
    const auto [fx, fy] = PDIPointToFixed(p);
    ASSERT_EQ(fx, PDIFloatToFixed(v[0])) << v[0] << " " << v[1];
    ASSERT_EQ(fy, PDIFloatToFixed(v[1])) << v[0] << " " << v[1];
    const PDIGluePoint q{v[1], -v[0], GlueOp::LineTo};
    const std::array<Fixed, 4> both = {PDIFloatToFixed(v[0]), PDIFloatToFixed(v[1]), PDIFloatToFixed(v[1]),
                                       PDIFloatToFixed(-v[0])};
    ASSERT_EQ(PDIPointPairToFixed(p, q), both) << v[0] << " " << v[1];
    // Four of them, the last two a 256th either side of the first's coordinates.
    const std::array<PDIGluePoint, 4> four = {p, q, PDIGluePoint{v[0] + 1.0f / 256, v[1] - 1.0f / 256},
                                              PDIGluePoint{-v[1] - 1.0f / 256, v[0] + 1.0f / 256}};
    std::array<Fixed, 4> xs{}, ys{};
    PDIFourPointsToFixed(four.data(), xs.data(), ys.data());
    for (std::size_t k = 0; k < 4; ++k) {
      ASSERT_EQ(xs[k], PDIFloatToFixed(four[k].x)) << four[k].x << " " << four[k].y;
      ASSERT_EQ(ys[k], PDIFloatToFixed(four[k].y)) << four[k].x << " " << four[k].y;
    }
  }
}

TEST(Matrix, ProductsInversesSerialsAndDecomposition) {
  PDITransform t;
  ASSERT_EQ(t.scale(2, 3), PDIResult::Ok);
  EXPECT_FLOAT_EQ(t.inverse().a, 0.5f);
  EXPECT_FLOAT_EQ(t.inverse().d, 0.33333334f);
  const std::int32_t first = t.ctm().serial;
  ASSERT_EQ(t.translate(1, 1), PDIResult::Ok);
  EXPECT_LT(t.ctm().serial, 0);
  EXPECT_NE(t.ctm().serial, first);
  EXPECT_EQ(t.scale(0, 1), PDIResult::BadMatrix);
  PDIPoint p{1, 1};
  EXPECT_EQ(t.inverseTransform(p), PDIResult::BadMatrix);
  EXPECT_EQ(t.ctm().transform({1, 1}).y, 6);  // forward transformations keep working

  std::int32_t serials = 0;
  const float inf = std::numeric_limits<float>::infinity();
  const PDIMatrix product = PDIRconcatmatrix({inf, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 1, 5, 0, 0}, serials);
  EXPECT_EQ(product.a, 0);  // the infinite-by-zero term is left out
  EXPECT_EQ(product.tx, inf);
  EXPECT_EQ(product.serial, -1);

  const struct {
    PDIMatrix m;
    PDIResult result;
  } cases[] = {
      {{1, 0, 0, 1, 0, 0, 0}, PDIResult::Ok},
      {{0, 1, -1, 0, 0, 0, 0}, PDIResult::Ok},
      {{1, 1, 1, 1.0001f, 0, 0, 0}, PDIResult::BadMatrix},
      {{1, 0, 1000, 1, 0, 0, 0}, PDIResult::Ok},
      {{1, 0, 0, -1, 0, 0, 0}, PDIResult::Ok},
  };
  for (const auto& c : cases) EXPECT_EQ(PDIMatrixDecompose(c.m), c.result);
}

// A point maps to (term(a, x) + term(c, y) + tx, term(b, x) + term(d, y) + ty), added left to
// right, bit for bit: signed zeros, infinities, subnormals, overflows and NaNs in every place of
// the matrix and the point.
TEST(Matrix, TransformsBitForBitAsTheTermsAddUp) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  const float values[] = {0.0f,
                          -0.0f,
                          1.0f,
                          -1.0f,
                          0.5f,
                          3e38f,
                          -3e38f,
                          std::numeric_limits<float>::denorm_min(),
                          -std::numeric_limits<float>::min(),
                          inf,
                          -inf,
                          nan,
                          -nan,
                          1234.567f,
                          -7.25e-3f};
  // A NaN's sign and payload are the compiler's to choose, which may swap a product's factors: any
  // NaN stands for another.
  const auto bits = [](float v) { return std::isnan(v) ? 0x7FC00000u : std::bit_cast<std::uint32_t>(v); };
  const auto expectSame = [&](const PDIMatrix& m, PDIPoint p) {
    const float x = PDIMatrix::term(m.a, p.x) + PDIMatrix::term(m.c, p.y) + m.tx;
    const float y = PDIMatrix::term(m.b, p.x) + PDIMatrix::term(m.d, p.y) + m.ty;
    const float dx = PDIMatrix::term(m.a, p.x) + PDIMatrix::term(m.c, p.y);
    const float dy = PDIMatrix::term(m.b, p.x) + PDIMatrix::term(m.d, p.y);
    const PDIPoint got = m.transform(p), distance = m.transformDistance(p);
    ASSERT_EQ(bits(got.x), bits(x)) << m.a << " " << m.b << " " << m.c << " " << m.d << " " << m.tx << " " << p.x << " "
                                    << p.y;
    ASSERT_EQ(bits(got.y), bits(y)) << m.a << " " << m.b << " " << m.c << " " << m.d << " " << m.ty << " " << p.x << " "
                                    << p.y;
    ASSERT_EQ(bits(distance.x), bits(dx));
    ASSERT_EQ(bits(distance.y), bits(dy));
  };
  // Each value in each of the eight places, beside a plain matrix and point; every three of them
  // together, as factors, coordinates and translations; and random matrices and points.
  for (const float v : values)
    for (int place = 0; place < 8; ++place) {
      float f[8] = {2, -0.25f, 0.75f, 3, 10, -20, 1.5f, -4};
      f[place] = v;
      expectSame({f[0], f[1], f[2], f[3], f[4], f[5], 0}, {f[6], f[7]});
    }
  for (const float u : values)
    for (const float v : values)
      for (const float w : values) {
        expectSame({u, v, w, u, w, v, 0}, {v, w});
        expectSame({0, u, -0.0f, v, -0.0f, -0.0f, 0}, {w, -0.0f});
      }
  std::mt19937 random(41);
  const auto any = [&] {
    const std::uint32_t pick = static_cast<std::uint32_t>(random());
    return pick % 5 == 0 ? values[pick / 5 % std::size(values)]
                         : std::ldexp(static_cast<float>(static_cast<std::int32_t>(random() % 4001) - 2000) / 1000,
                                      static_cast<int>(random() % 60) - 30);
  };
  for (int i = 0; i < 100000; ++i) expectSame({any(), any(), any(), any(), any(), any(), 0}, {any(), any()});
}

TEST(Path, BuildsOpsAndRefusesWhatCannotBeDrawn) {
  PDITransform t;
  PDIPath path;
  EXPECT_EQ(path.PDIRlinetods({1, 1}), PDIResult::NoCurrentPoint);
  EXPECT_EQ(path.PDIRclosepath(), PDIResult::Ok);
  ASSERT_EQ(path.PDIRmovetods({1, 1}), PDIResult::Ok);
  ASSERT_EQ(path.PDIRmovetods({2, 2}), PDIResult::Ok);
  ASSERT_EQ(path.PDIRlinetods({5, 2}), PDIResult::Ok);
  ASSERT_EQ(path.PDIRclosepath(), PDIResult::Ok);
  ASSERT_EQ(path.PDIRclosepath(), PDIResult::Ok);
  ASSERT_EQ(path.ops().size(), 3u);
  EXPECT_EQ(path.ops()[0], kOpMoveTo);
  EXPECT_EQ(path.ops()[2], kOpClosePath);
  EXPECT_EQ(path.points()[2], (PDIPoint{2, 2}));
  const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
  for (const float bad : {nan, inf, -inf, 3.4028235e38f}) {
    EXPECT_EQ(path.PDIRlineto(t, {bad, 0}), PDIResult::HugeCoordinate);
    EXPECT_EQ(path.PDIRcurveto(t, {0, 0}, {bad, 0}, {1, 1}), PDIResult::HugeCoordinate);
    EXPECT_EQ(path.PDIRarc(t, {0, 0}, bad, 0, 90), PDIResult::HugeCoordinate);
  }
  EXPECT_EQ(path.points().size(), 3u);
  // The segment flag 16 turns a first line into a move.
  PDIPath unstroked;
  unstroked.setSegmentFlags(kOpUnstroked);
  EXPECT_EQ(unstroked.PDIRlinetods({3, 3}), PDIResult::Ok);
  EXPECT_EQ(unstroked.ops()[0], kOpMoveTo);
}

// Lines added in one call are the lines added one at a time, in user and in device space: onto an
// empty path, with and without the unstroked flag, onto a path that must grow, and up to a huge
// coordinate, which stops the user-space ones.
TEST(Path, ALineRunAddsWhatItsLinesAddOneByOne) {
  PDITransform t;
  ASSERT_EQ(t.set({0.5f, 0.25f, -1.5f, 2, 10, -20, 0}), PDIResult::Ok);
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<PDIPoint> many;
  for (int i = 0; i < 5000; ++i) many.push_back({float(i % 91) * 0.75f, float(i / 3) - 7.5f});
  const std::vector<PDIPoint> runs[] = {
      {{1, 2}}, {{1, 2}, {3, 4}, {5, 6}}, {{1, 2}, {inf, 4}, {5, 6}}, {{1, 2}, {3, std::nanf("")}}, many,
  };
  for (const bool start : {false, true})
    for (const std::uint8_t flags : {std::uint8_t{0}, std::uint8_t{kOpUnstroked}})
      for (const auto& run : runs) {
        PDIPath one, all, oneDs, allDs;
        for (PDIPath* path : {&one, &all, &oneDs, &allDs}) {
          if (start) {
            ASSERT_EQ(path->PDIRmovetods({-1, -1}), PDIResult::Ok);
          }
          path->setSegmentFlags(flags);
        }
        PDIResult expected = PDIResult::Ok, expectedDs = PDIResult::Ok;
        for (const PDIPoint p : run)
          if ((expected = one.PDIRlineto(t, p)) != PDIResult::Ok) break;
        for (const PDIPoint p : run)
          if ((expectedDs = oneDs.PDIRlinetods(p)) != PDIResult::Ok) break;
        EXPECT_EQ(all.PDIRlinesto(t, run), expected);
        EXPECT_EQ(allDs.PDIRlinestods(run), expectedDs);
        for (const auto& [a, b] : {std::pair{&one, &all}, std::pair{&oneDs, &allDs}}) {
          EXPECT_TRUE(std::ranges::equal(a->ops(), b->ops())) << start << int(flags) << run.size();
          ASSERT_EQ(a->points().size(), b->points().size());
          for (std::size_t i = 0; i < a->points().size(); ++i) {
            ASSERT_EQ(std::memcmp(&a->points()[i], &b->points()[i], sizeof(PDIPoint)), 0) << i;
          }
          // Where the next subpath starts: a close goes back to it.
          ASSERT_EQ(a->PDIRclosepath(), b->PDIRclosepath());
          const PDIPoint ca = a->currentPoint(), cb = b->currentPoint();
          EXPECT_EQ(std::memcmp(&ca, &cb, sizeof(PDIPoint)), 0);
        }
      }
}

// A run of lines that grows the path leaves room for the close that most often follows it: the
// close then writes its point into the room, without moving the points, in device and user space.
TEST(Path, ARunThatGrowsThePathLeavesRoomForItsClose) {
  PDITransform t;
  ASSERT_EQ(t.set({2, 0, 0, 2, 1, 1, 0}), PDIResult::Ok);
  for (const bool user : {false, true})
    for (const std::size_t held : {0u, 6u, 7u})
      for (const std::size_t count : {1u, 2u, 6u, 7u, 8u, 9u, 15u, 16u, 63u, 64u, 65u, 5000u}) {
        std::vector<PDIPoint> run(count);
        for (std::size_t i = 0; i < count; ++i) run[i] = {float(i % 7), float(i) * 0.5f};
        PDIPath path;
        // A path that has points already, in room it had to make as they came.
        ASSERT_EQ(path.PDIRmovetods({-3, -3}), PDIResult::Ok);
        for (std::size_t i = 0; i < held; ++i) ASSERT_EQ(path.PDIRlinetods({float(i), -2}), PDIResult::Ok);
        const bool grows = path.capacity() - path.points().size() < count;
        ASSERT_EQ(user ? path.PDIRlinesto(t, run) : path.PDIRlinestods(run), PDIResult::Ok);
        ASSERT_EQ(path.points().size(), 1 + held + count);
        const PDIPoint* before = path.points().data();
        ASSERT_EQ(path.PDIRclosepath(), PDIResult::Ok);
        EXPECT_EQ(path.points().back(), (PDIPoint{-3, -3}));
        if (grows) {
          EXPECT_EQ(path.points().data(), before) << user << ' ' << held << ' ' << count;
        }
      }
}

TEST(Path, ArcsAndEllipsesGoInQuarterPieces) {
  PDITransform t;
  PDIPath quarter;
  ASSERT_EQ(quarter.PDIRarc(t, {0, 0}, 10, 0, 90), PDIResult::Ok);
  ASSERT_EQ(quarter.points().size(), 4u);
  EXPECT_NEAR(quarter.points()[0].x, 10, 1e-5);
  EXPECT_NEAR(quarter.points()[1].y, 5.5228, 1e-3);
  EXPECT_NEAR(quarter.points()[2].x, 5.5228, 1e-3);
  EXPECT_NEAR(quarter.points()[3].y, 10, 1e-5);

  // A tiny piece is left out by its angle, unless the radius makes it long: an arc of a huge
  // radius across a quarter's end keeps the piece beyond it.
  const struct {
    bool decreasing;
    float a1, a2;
    std::size_t curves;
    float endAngle;
    float radius = 1;
  } cases[] = {{false, 350, 10, 2, 370},
               {true, 0, 90, 3, 90},
               {false, 10, 10.0001f, 0, 10},
               {false, 10, 10.0001f, 1, 10.0001f, 1e6f},
               {false, -90.0115f, -89.9885f, 2, -89.9885f, 1e6f},
               {true, 0.0115f, -0.0115f, 2, -0.0115f, 1e6f}};
  for (const auto& c : cases) {
    PDIPath path;
    ASSERT_EQ(
        c.decreasing ? path.PDIRarcn(t, {0, 0}, c.radius, c.a1, c.a2) : path.PDIRarc(t, {0, 0}, c.radius, c.a1, c.a2),
        PDIResult::Ok);
    EXPECT_EQ(path.ops().size(), 1 + c.curves) << c.a1 << " " << c.a2;
    EXPECT_EQ(path.ops()[0], kOpMoveTo);
    const PDIPoint end = path.points().back();
    if (c.curves > 0) {
      EXPECT_NEAR(end.x, c.radius * std::cos(c.endAngle * 0.017453292f), 1e-5 * c.radius) << c.a1 << " " << c.a2;
      EXPECT_NEAR(end.y, c.radius * std::sin(c.endAngle * 0.017453292f), 1e-5 * c.radius) << c.a1 << " " << c.a2;
    }
  }
  // A sweep of a huge angle ends after at most two turns.
  PDIPath huge;
  ASSERT_EQ(huge.PDIRarc(t, {0, 0}, 1, 0, 1e30f), PDIResult::Ok);
  EXPECT_LE(huge.ops().size(), 10u);
  PDIPath ellipse;
  ASSERT_EQ(ellipse.PDIRellipse(t, {0, 0}, 2, 1), PDIResult::Ok);
  ASSERT_EQ(ellipse.points().size(), 13u);
  EXPECT_EQ(ellipse.points()[0], (PDIPoint{-2, 0}));
  EXPECT_EQ(ellipse.points()[3], (PDIPoint{0, -1}));
  EXPECT_EQ(ellipse.points()[6], (PDIPoint{2, 0}));
  EXPECT_EQ(ellipse.points()[12], (PDIPoint{-2, 0}));
}

// A polygon goes in as a closed subpath turned to one orientation: the ops and points that the
// path's own operators give for it, after whatever the path held, a trailing move-to replaced.
TEST(Path, PolygonsGoInAsTheOperatorsWouldPutThem) {
  std::mt19937 random(44);
  std::uniform_real_distribution<float> coordinate(-500, 500);
  for (int trial = 0; trial < 400; ++trial) {
    std::vector<PDIPoint> polygon(1 + random() % 9);
    for (PDIPoint& p : polygon) p = {coordinate(random), coordinate(random)};
    if (trial % 5 == 0) polygon.assign(polygon.size(), polygon[0]);  // no area
    PDIPath added, built;
    for (PDIPath* path : {&added, &built}) {
      if (trial % 3 == 1) {
        ASSERT_EQ(path->PDIRmovetods({1, 2}), PDIResult::Ok);
        ASSERT_EQ(path->PDIRlinetods({3, 4}), PDIResult::Ok);
      }
      if (trial % 4 == 2) {
        ASSERT_EQ(path->PDIRmovetods({7, 8}), PDIResult::Ok);
      }
      path->setSegmentFlags(kOpUnstroked * (trial % 2));
    }
    ASSERT_EQ(added.PDIPathAddPolygon(polygon), PDIResult::Ok);
    double area = 0;
    for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++)
      area += static_cast<double>(polygon[j].x) * polygon[i].y - static_cast<double>(polygon[i].x) * polygon[j].y;
    if (area < 0) std::reverse(polygon.begin(), polygon.end());
    built.setSegmentFlags(0);
    ASSERT_EQ(built.PDIRmovetods(polygon[0]), PDIResult::Ok);
    for (std::size_t i = 1; i < polygon.size(); ++i) ASSERT_EQ(built.PDIRlinetods(polygon[i]), PDIResult::Ok);
    ASSERT_EQ(built.PDIRclosepath(), PDIResult::Ok);
    EXPECT_TRUE(std::ranges::equal(added.ops(), built.ops())) << trial;
    EXPECT_TRUE(std::ranges::equal(added.points(), built.points())) << trial;
    // A line after it starts a subpath at the polygon's closing point, as after a closepath.
    for (PDIPath* path : {&added, &built}) {
      path->setSegmentFlags(0);
      ASSERT_EQ(path->PDIRlinetods({9, 9}), PDIResult::Ok);
      ASSERT_EQ(path->PDIRclosepath(), PDIResult::Ok);
    }
    EXPECT_TRUE(std::ranges::equal(added.points(), built.points())) << trial;
  }
}

TEST(Path, GlueListsFlattenOnlyTheCurvesThatCanShow) {
  PDIPath path;
  ASSERT_EQ(path.PDIRrlinetods({1, 1}), PDIResult::NoCurrentPoint);
  ASSERT_EQ(path.PDIRmovetods({10, 10}), PDIResult::Ok);
  ASSERT_EQ(path.PDIRrlinetods({20, 0}), PDIResult::Ok);
  EXPECT_EQ(path.currentPoint(), (PDIPoint{30, 10}));
  // Inside the clip box a curve is flattened; wholly outside it is a line to its end.
  ASSERT_EQ(path.PDIRcurvetods({40, 30}, {20, 40}, {10, 30}), PDIResult::Ok);
  ASSERT_EQ(path.PDIRlinetods({-10, 30}), PDIResult::Ok);
  ASSERT_EQ(path.PDIRcurvetods({-50, 100}, {-80, 100}, {-90, 30}), PDIResult::Ok);
  // A move that follows a move replaces it.
  ASSERT_EQ(path.PDIRmovetods({60, 60}), PDIResult::Ok);
  ASSERT_EQ(path.PDIRmovetods({70, 70}), PDIResult::Ok);
  ASSERT_EQ(path.PDIRlinetods({80, 70}), PDIResult::Ok);
  PDIGlueList glue;
  PDIPathToGlue(path, 0.25f, PDIBox{0, 0, 100, 100}, glue);
  const auto points = glue.points();
  ASSERT_GT(points.size(), 7u);
  EXPECT_EQ(points[0], (PDIGluePoint{10, 10, GlueOp::MoveTo}));
  EXPECT_EQ(points[1], (PDIGluePoint{30, 10, GlueOp::LineTo}));
  const std::size_t curveEnd = points.size() - 5;
  EXPECT_GT(curveEnd, 3u);  // flattened into several pieces
  EXPECT_EQ(points[curveEnd], (PDIGluePoint{10, 30, GlueOp::LineTo}));
  EXPECT_EQ(points[curveEnd + 1], (PDIGluePoint{-10, 30, GlueOp::LineTo}));
  EXPECT_EQ(points[curveEnd + 2], (PDIGluePoint{-90, 30, GlueOp::LineTo}));
  EXPECT_EQ(points[curveEnd + 3], (PDIGluePoint{70, 70, GlueOp::MoveTo}));
  EXPECT_EQ(points[curveEnd + 4], (PDIGluePoint{80, 70, GlueOp::LineTo}));
  EXPECT_EQ(glue.box(), (PDIBox{-90, 10, 80, 70}));
  // Without a clip box the outer curve is flattened too.
  PDIGlueList unclipped;
  PDIPathToGlue(path, 0.25f, std::nullopt, unclipped);
  EXPECT_GT(unclipped.points().size(), points.size() + 2);
}

// An edge from a point on the page out to one far off (a line drawn to 1e24, the flattening of a
// curve whose control points lie at 1e30) is cut where it truly meets the side, on each side of
// the rectangle and at every distance: reckoned from the far end, the crossing lost the near
// end's coordinate (at 1e20 it lay 14 units off, at 1e24 on the corner).
TEST(Path, GlueListsCutEdgesFromFarPointsWhereTheyMeetTheSide) {
  const PDIBox rect{-1, -1, 851, 1101};
  const PDIPoint near{520.8f, 104.1f}, beside{520.8f, 105.1f};
  const struct {
    float fx, fy;  // the far point, as multiples of the distance
    int side;      // 0 left, 1 right, 2 top, 3 bottom
  } directions[] = {{-1, 1, 0}, {1, 0.5f, 1}, {0.25f, -1, 2}, {-0.3f, 1, 3}};
  for (const float distance : {1e6f, 1e12f, 1e20f, 1e24f, 1e30f}) {
    for (const auto& d : directions) {
      const PDIPoint far{d.fx * distance, d.fy * distance};
      PDIGlueList list;
      list.moveTo(near);
      ASSERT_EQ(list.lineTo(far), GlueResult::Ok);
      ASSERT_EQ(list.lineTo(beside), GlueResult::Ok);
      list.PDIClipPathToRect(rect);
      const bool upright = d.side < 2;
      const double k = d.side == 0 ? rect.x0 : d.side == 1 ? rect.x1 : d.side == 2 ? rect.y0 : rect.y1;
      // Where each of the two edges meets the side, from its end on the page in long double.
      const auto meets = [&](PDIPoint from) {
        const long double fu = upright ? from.x : from.y, fv = upright ? from.y : from.x;
        const long double tu = upright ? far.x : far.y, tv = upright ? far.y : far.x;
        return static_cast<double>(fv + (k - fu) / (tu - fu) * (tv - fv));
      };
      const double expected[] = {meets(near), meets(beside)};
      int found = 0;
      for (const PDIGluePoint& p : list.points()) {
        const double u = upright ? p.x : p.y, v = upright ? p.y : p.x;
        const double lowest = upright ? rect.y0 : rect.x0, highest = upright ? rect.y1 : rect.x1;
        if (u != k || v == lowest || v == highest) continue;  // not on the side, or a corner
        ++found;
        EXPECT_LT(std::min(std::fabs(v - expected[0]), std::fabs(v - expected[1])), 1.0 / 512)
            << "distance " << distance << " side " << d.side << " at " << v << ", expected " << expected[0];
      }
      EXPECT_EQ(found, 2) << "distance " << distance << " side " << d.side;
    }
  }
}

// A reduced glue list is the plain one after dropping its degenerate points, point for point and
// with the plain list's box: over paths with repeated points, moves onto repeated points, runs
// along an axis that go on, turn back or stop, curves, trailing moves and stroke outlines at print
// scale, and once more after a drop, which leaves a reduced list as it is.
TEST(Path, ReducedGlueListsAreThePlainOnesDropped) {
  std::vector<PDIPath> paths;
  const auto polyline = [&](std::initializer_list<PDIPoint> points, bool close) {
    PDIPath& path = paths.emplace_back();
    for (const PDIPoint p : points) (void)(path.empty() ? path.PDIRmovetods(p) : path.PDIRlinetods(p));
    if (close) (void)path.PDIRclosepath();
  };
  polyline({{1, 1}}, false);
  polyline({{1, 1}, {1, 1}}, false);
  polyline({{1, 1}, {1, 1}, {1, 1}}, true);
  polyline({{0, 0}, {0, 5}, {0, 9}, {0, 12}, {4, 12}, {8, 12}, {8, 12}, {2, 12}, {2, 0}}, true);
  polyline({{0, 0}, {0, 5}, {0, 2}, {0, 9}, {5, 9}, {5, 9}, {5, 0}}, false);
  polyline({{3, 3}, {3, 3}, {9, 3}, {3, 3}}, false);
  {
    // A move onto the list's last kept move, after a line of no length, and a move that ends it.
    PDIPath& path = paths.emplace_back();
    (void)path.PDIRmovetods({5, 5}), (void)path.PDIRlinetods({5, 5});
    (void)path.PDIRmovetods({-7, 2}), (void)path.PDIRlinetods({4, 2}), (void)path.PDIRlinetods({4, 9});
    (void)path.PDIRcurvetods({4, 9}, {4, 9}, {4, 9});
    (void)path.PDIRcurvetods({6, 9}, {9, 12}, {9, 20});
    (void)path.PDIRmovetods({100, -100});
  }
  std::mt19937 random(2253);
  const auto grid = [&](int n) { return static_cast<float>(static_cast<int>(random() % n)) * 0.5f; };
  for (int trial = 0; trial < 3000; ++trial) {
    // Glyph-like outlines on a coarse grid, so that points repeat and runs line up, and holes.
    PDIPath& path = paths.emplace_back();
    for (int figure = 0, figures = 1 + trial % 3; figure < figures; ++figure) {
      (void)path.PDIRmovetods({grid(40), grid(40)});
      for (int k = 0, n = static_cast<int>(random() % 14); k < n; ++k) {
        const PDIPoint last = path.currentPoint();
        switch (random() % 5) {
          case 0: (void)path.PDIRlinetods({last.x, grid(40)}); break;
          case 1: (void)path.PDIRlinetods({grid(40), last.y}); break;
          case 2: (void)path.PDIRlinetods(last); break;
          case 3: (void)path.PDIRcurvetods({grid(40), grid(40)}, {grid(40), grid(40)}, {grid(40), grid(40)}); break;
          default: (void)path.PDIRlinetods({grid(40), grid(40)}); break;
        }
      }
      if (random() % 2 == 0) (void)path.PDIRclosepath();
    }
    if (trial % 7 == 0) (void)path.PDIRmovetods({grid(40), grid(40)});
  }
  const PDIStrokeParams pens[] = {{.lineWidth = 0.16f, .startCap = PDICap::Round, .endCap = PDICap::Round},
                                  {.lineWidth = 0.5f,
                                   .join = kJoinRound,
                                   .startCap = PDICap::Round,
                                   .endCap = PDICap::Round,
                                   .dashCap = PDICap::Round},
                                  {.lineWidth = 1.6f, .startCap = PDICap::Square, .endCap = PDICap::Square}};
  const std::vector<float> dash = {0.5f, 0}, gaps = {1.5f, 1};
  for (int trial = 0; trial < 2000; ++trial) {
    // Strokes of rules, boxes and polylines, dashed or not, on a page at 300 dpi.
    PDIPath line;
    const float x = grid(1400), y = grid(1400);
    (void)line.PDIRmovetods({x, y});
    for (int k = 0, n = 1 + trial % 5; k < n; ++k)
      (void)line.PDIRlinetods(trial % 2 == 0 ? PDIPoint{x + grid(60), y} : PDIPoint{x + grid(60), y + grid(60)});
    if (trial % 3 == 0) (void)line.PDIRclosepath();
    PDIStrokeParams params = pens[trial % 3];
    if (trial % 4 == 1) params.dashes = dash;
    if (trial % 4 == 3) params.dashes = gaps;
    params.centreRule = true;
    params.filledOnce = true;
    ASSERT_EQ(PDIStrokeToPath(line, PDIMatrix::scaling(3.125f, 3.125f), params), PDIResult::Ok);
    paths.push_back(std::move(line));
  }
  std::size_t points = 0, dropped = 0;
  for (std::size_t k = 0; k < paths.size(); ++k) {
    for (const std::optional<PDIBox>& clip : {std::optional<PDIBox>(), std::optional<PDIBox>(PDIBox{0, 0, 10, 10})}) {
      PDIGlueList plain, reduced;
      PDIPathToGlue(paths[k], 0.5f, clip, plain);
      const PDIBox box = plain.box();
      const std::size_t before = plain.points().size();
      plain.PDIGlueDropDegenerate();
      EXPECT_EQ(plain.box(), box) << k;
      PDIPathToGlue(paths[k], 0.5f, clip, reduced, PDIGlueForm::Reduced);
      ASSERT_TRUE(PDIGlueEqual(plain, reduced)) << "path " << k;
      reduced.PDIGlueDropDegenerate();
      ASSERT_TRUE(PDIGlueEqual(plain, reduced)) << "path " << k;
      points += before, dropped += before - plain.points().size();
      // A list that grows after is looked at again: a repeated last point goes.
      if (!reduced.empty()) {
        const PDIGluePoint last = reduced.points().back();
        (void)reduced.lineTo({last.x, last.y});
        reduced.PDIGlueDropDegenerate();
        ASSERT_TRUE(PDIGlueEqual(plain, reduced)) << "path " << k;
      }
    }
  }
  EXPECT_GT(points, 500000u);
  EXPECT_GT(dropped, 20000u);
}

// Polygons put straight into a glue list give the reduced list of the path that adding them to a
// path makes, point for point and with its box, and that list is the plain one dropped: over the
// outlines of strokes at 300 and 600 dpi (joins, caps, abutting and gapped dashes, lone segments,
// turned and stretched pens) and over polygons on a coarse grid that repeat points, run on along
// an axis across their closing point, turn back, have no area, one or two points, or turn either
// way, one after another as an outline's pieces come.
TEST(Path, PolygonsGoStraightIntoTheGlueListAsThroughAPath) {
  std::vector<std::vector<std::vector<PDIPoint>>> outlines;
  std::mt19937 random(3312);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  const std::vector<float> patterns[] = {{}, {1, 0}, {3, 2}, {0, 2}};
  for (int trial = 0; trial < 3000; ++trial) {
    const float dpi = (trial % 2 == 0 ? 300.0f : 600.0f) / 96;
    const double turn = trial % 3 == 0 ? 0 : trial % 3 == 1 ? std::numbers::pi / 2 : uniform(0, 6.3f);
    const float c = static_cast<float>(std::cos(turn)) * dpi, s = static_cast<float>(std::sin(turn)) * dpi;
    const PDIMatrix ctm = trial % 10 == 9 ? PDIMatrix::scaling(dpi * 1.5f, dpi) : PDIMatrix{c, s, -s, c, 0, 0, 0};
    PDITransform t;
    ASSERT_EQ(t.set(ctm), PDIResult::Ok);
    PDIPath path;
    const float x = uniform(0, 200), y = uniform(0, 200);
    (void)path.PDIRmoveto(t, {x, y});
    for (int k = 0, n = 1 + trial % 4; k < n; ++k)
      (void)path.PDIRlineto(
          t, trial % 2 == 0 ? PDIPoint{x + uniform(-40, 40), y} : PDIPoint{x + uniform(-40, 40), y + uniform(-40, 40)});
    if (trial % 3 == 0) (void)path.PDIRclosepath();
    std::vector<float> pattern = patterns[trial % 4];
    PDIStrokeParams params{.lineWidth = trial % 5 == 0 ? 0.16f : uniform(0.2f, 6)};
    params.join = static_cast<std::uint32_t>(trial % 3);
    params.startCap = params.endCap = params.dashCap = static_cast<PDICap>(trial / 4 % 4);
    params.dashes = pattern;
    params.centreRule = params.filledOnce = trial % 7 != 0;
    params.clipBox = PDIBox{0, 0, 2000, 2000};
    std::vector<std::vector<PDIPoint>>& polygons = outlines.emplace_back();
    ASSERT_EQ(PDIStrokePath(path, ctm, params,
                            [&](std::span<const PDIPoint> p) {
                              polygons.emplace_back(p.begin(), p.end());
                              return PDIResult::Ok;
                            }),
              PDIResult::Ok);
  }
  const auto grid = [&] { return static_cast<float>(static_cast<int>(random() % 8)) * 0.5f - 1; };
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<std::vector<PDIPoint>>& polygons = outlines.emplace_back();
    for (int k = 0, n = 1 + trial % 6; k < n; ++k) {
      std::vector<PDIPoint>& polygon = polygons.emplace_back();
      const std::size_t size = random() % 4 == 0 ? 1 + random() % 2 : 3 + random() % 6;
      for (std::size_t i = 0; i < size; ++i) {
        const PDIPoint last = polygon.empty() ? PDIPoint{grid(), grid()} : polygon.back();
        switch (random() % 4) {
          case 0: polygon.push_back(last); break;
          case 1: polygon.push_back({last.x, grid()}); break;
          case 2: polygon.push_back({grid(), last.y}); break;
          default: polygon.push_back({grid(), grid()}); break;
        }
      }
      if (random() % 3 == 0) std::reverse(polygon.begin(), polygon.end());
    }
  }
  std::size_t points = 0, dropped = 0;
  for (std::size_t k = 0; k < outlines.size(); ++k) {
    PDIPath path;
    PDIGlueList straight;
    PDIGluePolygons into(straight, k % 2 == 0 ? 0 : 40);
    std::size_t closes = 0;
    for (const std::vector<PDIPoint>& polygon : outlines[k]) {
      ASSERT_EQ(path.PDIPathAddPolygon(polygon), PDIResult::Ok);
      into.add(polygon);
    }
    for (const std::uint8_t op : path.ops()) closes += (op & kOpClose) != 0;
    EXPECT_EQ(into.polygons(), closes) << "outline " << k;
    PDIGlueList plain, reduced;
    PDIPathToGlue(path, 1, std::nullopt, plain);
    PDIPathToGlue(path, 1, std::nullopt, reduced, PDIGlueForm::Reduced);
    const std::size_t before = plain.points().size();
    plain.PDIGlueDropDegenerate();
    ASSERT_TRUE(PDIGlueEqual(straight, reduced)) << "outline " << k;
    ASSERT_TRUE(PDIGlueEqual(straight, plain)) << "outline " << k;
    points += before, dropped += before - plain.points().size();
  }
  EXPECT_GT(points, 300000u);
  EXPECT_GT(dropped, 20000u);
}

// The same with zeros of both signs, NaNs and infinities among the points, compared bit for bit
// (== takes -0 for 0 and never takes a NaN for itself): the box keeps the first of equal
// coordinates and passes over a NaN as the path's list does, and points repeat or run on along an
// axis as that list finds them, at page coordinates of a 4,961-pixel width and near the origin.
TEST(Path, PolygonsWithSignedZerosAndNaNsGoIntoTheGlueListBitForBit) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float values[] = {0.0f, -0.0f, 1, -1, 4960.5f, nan, inf, -inf};
  std::mt19937 random(9127);
  const auto same = [](float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); };
  std::size_t points = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    // Mostly zeros of either sign and ordinary values; now and then a NaN or an infinity.
    const auto value = [&] { return values[random() % 16 < 13 ? random() % 5 : 5 + random() % 3]; };
    PDIPath path;
    PDIGlueList straight;
    PDIGluePolygons into(straight, trial % 2 == 0 ? 0 : 24);
    for (int k = 0, n = 1 + trial % 5; k < n; ++k) {
      std::vector<PDIPoint> polygon;
      const std::size_t size = 1 + random() % 9;
      for (std::size_t i = 0; i < size; ++i) {
        const PDIPoint last = polygon.empty() ? PDIPoint{value(), value()} : polygon.back();
        switch (random() % 4) {
          case 0: polygon.push_back({last.x, value()}); break;
          case 1: polygon.push_back({value(), last.y}); break;
          default: polygon.push_back({value(), value()}); break;
        }
      }
      ASSERT_EQ(path.PDIPathAddPolygon(polygon), PDIResult::Ok);
      into.add(polygon);
    }
    PDIGlueList reduced;
    PDIPathToGlue(path, 1, std::nullopt, reduced, PDIGlueForm::Reduced);
    const PDIBox &a = straight.box(), &b = reduced.box();
    ASSERT_TRUE(same(a.x0, b.x0) && same(a.y0, b.y0) && same(a.x1, b.x1) && same(a.y1, b.y1)) << "trial " << trial;
    ASSERT_EQ(straight.points().size(), reduced.points().size()) << "trial " << trial;
    for (std::size_t i = 0; i < reduced.points().size(); ++i) {
      const PDIGluePoint &p = straight.points()[i], &q = reduced.points()[i];
      ASSERT_TRUE(same(p.x, q.x) && same(p.y, q.y) && p.op == q.op) << "trial " << trial << " point " << i;
    }
    points += reduced.points().size();
  }
  EXPECT_GT(points, 50000u);
}

// Points that run on along an axis, at the edges of that test: a run each way along each axis, one
// that turns back, one through zeros of both signs, one through a NaN, a repeat, a coordinate shared
// with the point before but not the other, and a run on into the closing point. Each polygon goes in
// after another, whose box it widens, and its points and box are those of the path's reduced list
// bit for bit; the count is that of the move-to, the points kept and the closing point.
TEST(Path, PointsRunningOnAlongAnAxisGoIntoTheGlueListAsThroughAPath) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    std::vector<PDIPoint> polygon;
    std::size_t kept;
  } cases[] = {
      {{{0, 0}, {0, 1}, {0, 2}, {1, 2}}, 4},      // turned round: down from (0, 2) to (0, 0) in one
      {{{0, 0}, {1, 0}, {2, 0}, {2, 1}}, 4},      // right from (0, 0) to (2, 0) in one
      {{{0, 0}, {0, 2}, {0, 1}, {1, 1}}, 5},      // back along the axis: no run
      {{{0, 0}, {-0.0f, 1}, {0, 2}, {1, 2}}, 4},  // -0 and 0 are one x
      {{{0, 0}, {0, nan}, {0, 2}, {1, 2}}, 5},    // a NaN runs on from nothing
      {{{0, 0}, {0, 0}, {1, 0}, {1, 1}}, 4},      // the repeat goes
      {{{0, 0}, {0, 1}, {1, 1}, {1, 2}}, 5},      // x shared, then y: no run
      {{{0, 1}, {-1, 1}, {0, -1}, {0, 0}}, 4},    // up from (0, -1) into the closing (0, 1)
  };
  const auto same = [](float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); };
  const std::vector<PDIPoint> before{{-5, -5}, {-4, -5}, {-4, -4}};
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    PDIPath path;
    PDIGlueList straight;
    PDIGluePolygons into(straight, 0);
    for (const std::vector<PDIPoint>* polygon : {&before, &cases[k].polygon}) {
      ASSERT_EQ(path.PDIPathAddPolygon(*polygon), PDIResult::Ok);
      into.add(*polygon);
    }
    PDIGlueList reduced;
    PDIPathToGlue(path, 1, std::nullopt, reduced, PDIGlueForm::Reduced);
    const PDIBox &a = straight.box(), &b = reduced.box();
    EXPECT_TRUE(same(a.x0, b.x0) && same(a.y0, b.y0) && same(a.x1, b.x1) && same(a.y1, b.y1)) << "case " << k;
    EXPECT_EQ(straight.points().size(), before.size() + 1 + cases[k].kept) << "case " << k;
    ASSERT_EQ(straight.points().size(), reduced.points().size()) << "case " << k;
    for (std::size_t i = 0; i < reduced.points().size(); ++i) {
      const PDIGluePoint &p = straight.points()[i], &q = reduced.points()[i];
      EXPECT_TRUE(same(p.x, q.x) && same(p.y, q.y) && p.op == q.op) << "case " << k << " point " << i;
    }
  }
}

// Held polygons keep each polygon's points in the order that the glue list takes them, and the
// box and the count of subpaths (up to two) of the list that the same polygons make, bit for bit:
// polygons that come down to their move-to before, between and after the others, a NaN or zeros
// of either sign in the first point and after two subpaths are known, and many polygons that grow
// the room, the first of them turned back or not; held from no room, from room made for all, and
// again after clear() with the room kept.
TEST(Path, HeldPolygonsKeepTheBoxAndSubpathsOfTheirGlueList) {
  using Polygons = std::vector<std::vector<PDIPoint>>;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<PDIPoint> dot{{3, 3}, {3, 3}, {3, 3}}, one{{-2, 7}}, a{{0, 0}, {4, 0}, {4, 5}},
      b{{10, 1}, {12, 6}, {9, 4}, {10, 1}};
  Polygons many;
  std::mt19937 random(4417);
  for (int k = 0; k < 400; ++k) {
    std::vector<PDIPoint>& polygon = many.emplace_back();
    for (std::size_t i = 0, n = 1 + random() % 70; i < n; ++i)
      polygon.push_back({static_cast<float>(random() % 4000) / 8 - 200, static_cast<float>(random() % 4000) / 8});
  }
  const struct {
    const char* what;
    Polygons polygons;
    std::size_t subpaths;
  } cases[] = {
      {"none kept", {dot, one, dot}, 0},
      {"one kept among dots", {dot, a, one, dot}, 1},
      {"two after dots", {dot, one, a, b}, 2},
      {"dots after two", {a, b, dot, one, dot}, 2},
      {"a NaN first", {{{nan, 2}, {1, 2}, {1, 3}}, a, b}, 2},
      {"a NaN alone", {{{nan, nan}}, dot}, 1},
      {"zeros of both signs", {{{-0.0f, 1}, {0, 1}, {0, -0.0f}}, {{0, 0}, {-0.0f, 5}, {1, -0.0f}}, {{0, -0.0f}}}, 2},
      {"a NaN after two", {a, b, {{5, 5}, {nan, 6}, {7, nan}}, {{-0.0f, 9}, {0, 9}}, dot}, 2},
      {"many", many, 2},
  };
  const auto same = [](float x, float y) { return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y); };
  PDIHeldPolygons reused;
  {
    PDIGluePolygons fill(reused, 0);
    for (const auto& polygon : many) fill.add(polygon, false);
  }
  for (const auto& c : cases)
    for (int way = 0; way < 6; ++way) {
      // Every third polygon turns back, from the first or the second on; with room as above.
      const int room = way / 2;
      const auto turnsBack = [&](std::size_t k) { return (k + static_cast<std::size_t>(way % 2)) % 3 == 1; };
      const std::string what = std::string(c.what) + " way " + std::to_string(way);
      PDIHeldPolygons fresh;
      PDIHeldPolygons& held = room == 2 ? reused : fresh;
      PDIGlueList list;
      {
        PDIGluePolygons keep(held, room == 1 ? 30000 : 0), glue(list, 0);
        for (std::size_t k = 0; k < c.polygons.size(); ++k) {
          keep.add(c.polygons[k], turnsBack(k)), glue.add(c.polygons[k], turnsBack(k));
        }
      }
      std::vector<PDIPoint> expected;
      for (std::size_t k = 0; k < c.polygons.size(); ++k) {
        ASSERT_EQ(held.start(k), expected.size()) << what;
        if (turnsBack(k))
          expected.insert(expected.end(), c.polygons[k].rbegin(), c.polygons[k].rend());
        else
          expected.insert(expected.end(), c.polygons[k].begin(), c.polygons[k].end());
      }
      ASSERT_EQ(held.polygons(), c.polygons.size()) << what;
      ASSERT_EQ(held.points().size(), expected.size()) << what;
      for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_TRUE(same(held.points()[i].x, expected[i].x) && same(held.points()[i].y, expected[i].y)) << what;
      const PDIBox &x = held.box(), &y = list.box();
      EXPECT_TRUE(same(x.x0, y.x0) && same(x.y0, y.y0) && same(x.x1, y.x1) && same(x.y1, y.y1)) << what;
      const auto moves = std::count_if(list.points().begin(), list.points().end(),
                                       [](const PDIGluePoint& p) { return p.op == GlueOp::MoveTo; });
      EXPECT_EQ(std::min<std::size_t>(2, static_cast<std::size_t>(moves)), c.subpaths) << what;
      EXPECT_EQ(held.subpaths(), c.subpaths) << what;
      PDIGlueList made;
      held.toGlue(made);
      ASSERT_EQ(made.points().size(), list.points().size()) << what;
      for (std::size_t i = 0; i < made.points().size(); ++i) {
        const PDIGluePoint &p = made.points()[i], &q = list.points()[i];
        ASSERT_TRUE(same(p.x, q.x) && same(p.y, q.y) && p.op == q.op) << what << " point " << i;
      }
    }
}

TEST(Bezier, PiecesStayWithinTheFlatness) {
  const PDIPoint p0{0, 0}, p1{0, 300}, p2{400, 300}, p3{400, 0};
  for (const float flatness : {0.05f, 0.5f, 2.0f, 1e30f}) {
    std::vector<PDIPoint> points{p0};
    (void)PDIFlattenBezier(p0, p1, p2, p3, flatness, [&](PDIPoint p, PDIPoint) {
      points.push_back(p);
      return 0;
    });
    EXPECT_EQ(points.back(), p3);
    // Sample the curve densely: every point lies within the flatness of the polyline.
    const double f = std::fmax(flatness, kMinFlatness);
    for (int i = 0; i <= 1000; ++i) {
      const double t = i / 1000.0, u = 1 - t;
      const double x = 3 * u * t * t * 400 + t * t * t * 400, y = 3 * u * u * t * 300 + 3 * u * t * t * 300;
      double best = 1e300;
      for (std::size_t k = 0; k + 1 < points.size(); ++k) {
        const double dx = points[k + 1].x - points[k].x, dy = points[k + 1].y - points[k].y;
        const double s = std::clamp(((x - points[k].x) * dx + (y - points[k].y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        best = std::fmin(best, std::hypot(x - points[k].x - s * dx, y - points[k].y - s * dy));
      }
      ASSERT_LE(best, f + 1e-3) << flatness;
    }
  }
}

}  // namespace
}  // namespace xpsrender
