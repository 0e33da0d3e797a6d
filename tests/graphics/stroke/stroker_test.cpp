#include "graphics/stroke/stroker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "graphics/bit_plane_device.h"
#include "graphics/fill/scan_converter.h"
#include "graphics/oracle.h"

namespace xpsrender {
namespace {

using testing::BitPlaneDevice;
using testing::Ring;

constexpr int kSize = 96;

// Strokes a polyline given in user space through `ctm` to a path, and fills that path once.
BitPlaneDevice strokeAndFill(const Ring& user, const PDIMatrix& ctm, const PDIStrokeParams& params, bool close = false,
                             int size = kSize) {
  PDITransform transform;
  (void)transform.set(ctm);
  PDIPath path;
  for (std::size_t i = 0; i < user.size(); ++i) {
    EXPECT_EQ(i == 0 ? path.PDIRmoveto(transform, user[i]) : path.PDIRlineto(transform, user[i]), PDIResult::Ok);
  }
  if (close) {
    EXPECT_EQ(path.PDIRclosepath(), PDIResult::Ok);
  }
  EXPECT_EQ(PDIStrokeToPath(path, ctm, params), PDIResult::Ok);
  PDIGlueList list;
  PDIPathToGlue(path, 1, std::nullopt, list);
  BitPlaneDevice device(size, size);
  const auto last = static_cast<float>(size - 1);
  const PDIClipNode page{{0, 0, last, last}, nullptr, false};
  EXPECT_EQ(PDIFillScanConvert(device, list, &page, {0, PixelRule::Centre, true}), GlueResult::Ok);
  EXPECT_FALSE(device.paintedTwice());
  return device;
}

double polylineDistance(const Ring& r, double x, double y) {
  double d = 1e300;
  for (std::size_t i = 0; i + 1 < r.size(); ++i) d = std::fmin(d, testing::segmentDistance(r[i], r[i + 1], x, y));
  return d;
}

// A round stroke is every point within half the width of the polyline: the pixels whose centres
// are clearly nearer or farther than that must be painted or not.
TEST(Stroker, RoundStrokesAreTheDistanceToThePolyline) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> coordinate(10, 86);
  const PDIMatrix matrices[] = {PDIMatrix{}, PDIMatrix::scaling(2, 1), PDIMatrix{1.2f, 0.5f, -0.3f, 0.8f, 5, 3, 0}};
  for (int trial = 0; trial < 60; ++trial) {
    const PDIMatrix& ctm = matrices[trial % 3];
    PDIMatrix inverse;
    ASSERT_EQ(PDIRinvertmatrix(ctm, inverse), PDIResult::Ok);
    Ring user;
    for (int i = 0; i < 2 + trial % 7; ++i) {
      const PDIPoint d = inverse.transform({coordinate(random), coordinate(random)});
      user.push_back(d);
    }
    PDIStrokeParams params;
    params.lineWidth = 2 + static_cast<float>(trial % 5) * 3;
    params.join = kJoinRound;
    params.startCap = params.endCap = PDICap::Round;
    const BitPlaneDevice device = strokeAndFill(user, ctm, params);
    // The flatness of one device pixel, in user units of the matrix's smallest stretch.
    const double shortest = trial % 3 == 0 ? 1.0 : trial % 3 == 1 ? 1.0 : 0.55;
    const double tolerance = (1.0 + 1.0 / 128) / shortest;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        const PDIPoint u = inverse.transform({x + 0.5f, y + 0.5f});
        const double d = polylineDistance(user, u.x, u.y) - params.lineWidth / 2;
        if (std::fabs(d) > tolerance) {
          ASSERT_EQ(device.at(x, y), d < 0 ? 1 : 0) << trial << " at " << x << "," << y << "\n" << device.picture();
        }
      }
  }
}

TEST(Stroker, JoinsAndCapsMakeTheirCorners) {
  // A right angle at (50, 20) of a line 10 wide: the outer corner (55, 15) needs a miter.
  const Ring corner{{20, 20}, {50, 20}, {50, 60}};
  struct Case {
    std::uint32_t join;
    PDICap cap;
    float miterLimit;
    int x, y;
    bool painted;
  } cases[] = {
      {kJoinMiterOrBevel, PDICap::Flat, 10, 54, 15, true},  // the miter's tip region
      {kJoinMiterOrBevel, PDICap::Flat, 1, 54, 15, false},  // beyond the limit: a bevel
      {kJoinBevel, PDICap::Flat, 10, 54, 15, false},
      {kJoinRound, PDICap::Flat, 10, 54, 15, false},
      {kJoinRound, PDICap::Flat, 10, 53, 17, true},
      {kJoinMiterClipped, PDICap::Flat, 1.2f, 54, 15, false},  // clipped at 1.2 half widths
      {kJoinMiterClipped, PDICap::Flat, 1.2f, 53, 17, true},
      {kJoinMiterOrBevel, PDICap::Flat, 10, 17, 20, false},
      {kJoinMiterOrBevel, PDICap::Square, 10, 17, 20, true},
      {kJoinMiterOrBevel, PDICap::Square, 10, 16, 16, true},
      {kJoinMiterOrBevel, PDICap::Triangle, 10, 17, 20, true},
      {kJoinMiterOrBevel, PDICap::Triangle, 10, 16, 16, false},
      {kJoinMiterOrBevel, PDICap::Round, 10, 16, 16, false},
      {kJoinMiterOrBevel, PDICap::Round, 10, 16, 20, true},
  };
  for (const Case& c : cases) {
    PDIStrokeParams params;
    params.lineWidth = 10;
    params.join = c.join;
    params.miterLimit = c.miterLimit;
    params.startCap = params.endCap = c.cap;
    const BitPlaneDevice device = strokeAndFill(corner, PDIMatrix{}, params);
    EXPECT_EQ(device.at(c.x, c.y) == 1, c.painted)
        << "join " << c.join << " cap " << int(c.cap) << " at " << c.x << "," << c.y << "\n"
        << device.picture();
  }
}

TEST(Stroker, ThinLinesAreOnePixelWideAndClosedPathsHaveNoCaps) {
  PDIStrokeParams thin;
  thin.lineWidth = 0.2f;
  const BitPlaneDevice line = strokeAndFill({{10, 10.5f}, {60, 10.5f}}, PDIMatrix{}, thin);
  EXPECT_EQ(line.painted(), 50);
  PDIStrokeParams square;
  square.lineWidth = 4;
  square.startCap = square.endCap = PDICap::Square;
  square.join = kJoinMiterOrBevel;
  const BitPlaneDevice box = strokeAndFill({{20, 20}, {60, 20}, {60, 60}, {20, 60}}, PDIMatrix{}, square, true);
  EXPECT_EQ(box.painted(), 44 * 44 - 36 * 36) << box.picture();
}

// Under a matrix that squeezes one direction, the pen is still a pixel across in that direction,
// without growing in the other: a thin line that crosses it stays unbroken, a stub keeps its own
// width, and dashes along it keep their user lengths.
TEST(Stroker, ThinPensUnderAnisotropicMatricesStayAPixelAcross) {
  const float pi6 = std::numbers::pi_v<float> / 6;
  const PDIMatrix squeezedY{1, 0, 0, 0.05f, 0, 0, 0}, squeezedX{1e-3f, 0, 0, 1, 0, 0, 0};
  const PDIMatrix turned{std::cos(pi6), std::sin(pi6), -0.05f * std::sin(pi6), 0.05f * std::cos(pi6), 0, 0, 0};
  struct Case {
    PDIMatrix ctm;
    float width;
    PDIPoint from, to;  // device space
    double reach;       // no pixel centre farther from the device segment is painted
  } cases[] = {
      {squeezedY, 1, {10, 10}, {85, 80}, 1.5},  // slanted across the squeezed direction
      {squeezedY, 0, {20, 12}, {70, 85}, 1.5},     {turned, 1, {10, 30}, {85, 70}, 1.5},
      {squeezedX, 8, {10, 10}, {80, 40}, 5.5},  // half the width (4) along y
      {squeezedX, 8, {30, 20}, {30.01f, 70}, 5.5},
  };
  for (const Case& c : cases) {
    PDIMatrix inverse;
    ASSERT_EQ(PDIRinvertmatrix(c.ctm, inverse), PDIResult::Ok);
    PDIStrokeParams params;
    params.lineWidth = c.width;
    const BitPlaneDevice device = strokeAndFill({inverse.transform(c.from), inverse.transform(c.to)}, c.ctm, params);
    const bool tall = std::fabs(c.to.y - c.from.y) > std::fabs(c.to.x - c.from.x);
    const auto first = static_cast<int>(std::ceil(tall ? c.from.y : c.from.x));
    const auto last = static_cast<int>(std::floor(tall ? c.to.y : c.to.x));
    for (int t = first; t < last; ++t) {
      int across = 0;
      for (int s = 0; s < kSize; ++s) across += tall ? device.at(s, t) : device.at(t, s);
      EXPECT_GT(across, 0) << "broken at " << t << "\n" << device.picture();
    }
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        if (device.at(x, y)) {
          ASSERT_LE(testing::segmentDistance(c.from, c.to, x + 0.5, y + 0.5), c.reach) << x << "," << y << "\n"
                                                                                       << device.picture();
        }
  }
  // A dash of 100 user units down a line squeezed 20 times is 5 pixels long.
  const float dashes[] = {100, 100};
  PDIStrokeParams dashed;
  dashed.dashes = dashes;
  const BitPlaneDevice device = strokeAndFill({{50.5f, 200}, {50.5f, 1800}}, squeezedY, dashed);
  for (int y = 0; y < kSize; ++y)
    EXPECT_EQ(device.at(50, y), y >= 10 && y < 90 && (y - 10) % 10 < 5 ? 1 : 0) << y << "\n" << device.picture();
}

// Under a matrix that is not a similarity, segments of a few pixels are kept however small their
// user units: a zigzag and a closing side of a thousandth of a unit, drawn large.
TEST(Stroker, SegmentsTinyInUserUnitsButLongOnTheDeviceAreKept) {
  Ring zigzag;
  for (int i = 0; i < 20; ++i)
    zigzag.push_back({0.002f + 0.0005f * static_cast<float>(i), i % 2 == 0 ? 0.001f : 0.0019f});
  const Ring triangle{{0.0002f, 0.0002f}, {0.001f, 0.0004f}, {0.0003f, 0.0011f}};
  struct Case {
    PDIMatrix ctm;
    const Ring& user;
    bool closed;
    float width;  // at least four pixels across
  } cases[] = {
      {{8000, 0, 0, 40000, 0, 0, 0}, zigzag, false, 0.0005f},
      {{-8000, 0, 0, 40000, 96, 0, 0}, zigzag, false, 0.0005f},  // mirrored
      {{80000, 0, 0, 40000, 0, 0, 0}, triangle, true, 0.0001f},
      {{80000, 0, 20000, 40000, 0, 0, 0}, triangle, true, 0.0001f},  // sheared
  };
  for (const Case& c : cases) {
    PDIStrokeParams params;
    params.lineWidth = c.width;
    const BitPlaneDevice device = strokeAndFill(c.user, c.ctm, params, c.closed);
    Ring sides = c.user;
    if (c.closed) sides.push_back(c.user.front());
    for (std::size_t i = 0; i + 1 < sides.size(); ++i) {
      for (const double t : {0.25, 0.5, 0.75}) {
        const PDIPoint a = c.ctm.transform(sides[i]), b = c.ctm.transform(sides[i + 1]);
        const auto x = static_cast<int>(std::floor(a.x + t * (b.x - a.x)));
        const auto y = static_cast<int>(std::floor(a.y + t * (b.y - a.y)));
        EXPECT_TRUE(device.at(x, y)) << "side " << i << " at " << x << "," << y << "\n" << device.picture();
      }
    }
  }
}

// The ends of a long polyline do not depend on how many points lie between them.
TEST(Stroker, PointCountDoesNotChangeTheEnds) {
  PDIStrokeParams params;
  params.lineWidth = 6;
  params.startCap = PDICap::Round;
  params.endCap = PDICap::Triangle;
  std::string pictures[2];
  for (const int n : {349, 351}) {
    Ring ring;
    for (int i = 0; i < n; ++i) ring.push_back({10 + 70.0f * i / (n - 1), 40 + 30.0f * i / (n - 1)});
    pictures[n == 351] = strokeAndFill(ring, PDIMatrix{}, params).picture();
  }
  EXPECT_EQ(pictures[0], pictures[1]);
}

TEST(Stroker, DashesFallAtTheirArcLengthsAndCrossingDashesLeaveNoHoles) {
  const float dashes[] = {3, 1};
  PDIStrokeParams params;
  params.lineWidth = 2;
  params.dashes = dashes;
  params.dashOffset = 3.5f;
  // Device scale 4: dashes of 12 and gaps of 4 from 2 along the line.
  const BitPlaneDevice device = strokeAndFill({{1, 5}, {21, 5}}, PDIMatrix::scaling(4, 4), params);
  std::string row;
  for (int x = 0; x < kSize; ++x) row += device.at(x, 20) ? '#' : '.';
  EXPECT_EQ(row.substr(0, 86),
            "......############....############....############....############....############....");

  // An X of two dashed lines: where dashes cross every pixel is painted.
  const float cross[] = {8, 3};
  params.dashes = cross;
  params.dashOffset = 0;
  params.lineWidth = 5;
  params.join = kJoinRound;
  const Ring x{{10, 10}, {80, 80}, {80, 10}, {10, 80}};
  const BitPlaneDevice both = strokeAndFill(x, PDIMatrix{}, params);
  PDIStrokeParams solid = params;
  solid.dashes = {};
  for (int y = 40; y < 50; ++y)
    for (int xx = 40; xx < 50; ++xx) {
      // A pixel within both lines' dashes is painted; count holes against the solid stroke.
      const double along = (xx + 0.5 - 10 + y + 0.5 - 10) / std::sqrt(2.0);
      const double phase = std::fmod(along, 11.0);
      if (both.at(xx, y) == 0 && phase > 0.5 && phase < 7.5 && std::fabs((xx + 0.5) - (y + 0.5)) < 2)
        ADD_FAILURE() << "hole at " << xx << "," << y << "\n" << both.picture();
    }
}

// Where a dash meets a vertex, the start or the end of its subpath, within a thousandth of a unit.
TEST(Stroker, DashesAtVerticesAndEndsFollowTheirRules) {
  const Ring corners{{10, 60}, {50, 60}, {50, 100}, {90, 100}};
  const Ring line{{20, 20}, {100, 20}}, down{{20, 20}, {20, 90}};
  const Ring bend{{10, 50}, {50, 50}, {50, 90.0005f}}, longer{{10, 50}, {50, 50}, {50, 90.01f}};
  const Ring square{{20, 20}, {70, 20}, {70, 70}, {20, 70}};
  const Ring end{{10, 50}, {60, 50}};
  struct Case {
    const char* what;
    const Ring& ring;
    bool closed;
    std::vector<float> dashes;
    float offset, width;
    PDICap start, end, dash;
    int x, y;
    bool painted;
  } cases[] = {
      // Dashes of 60 and gaps of 20 from 40: the dash from the first corner takes in the second
      // corner. Starting at a vertex, it has no joins; starting a little before it, it has.
      {"dash from a corner", corners, false, {60, 20}, 40, 8, PDICap::Flat, PDICap::Flat, PDICap::Flat, 47, 101, false},
      {"dash from a corner", corners, false, {60, 20}, 40, 8, PDICap::Flat, PDICap::Flat, PDICap::Flat, 52, 98, true},
      {"within the tolerance",
       corners,
       false,
       {60, 20},
       39.9995f,
       8,
       PDICap::Flat,
       PDICap::Flat,
       PDICap::Flat,
       47,
       101,
       false},
      {"beyond the tolerance",
       corners,
       false,
       {60, 20},
       39.99f,
       8,
       PDICap::Flat,
       PDICap::Flat,
       PDICap::Flat,
       47,
       101,
       true},
      {"from before a corner",
       corners,
       false,
       {60, 20},
       39.5f,
       8,
       PDICap::Flat,
       PDICap::Flat,
       PDICap::Flat,
       47,
       101,
       true},
      // An offset of the last entry's length starts the line where a dash ends: its dash cap.
      {"start at a dash end", line, false, {10, 10}, 10, 10, PDICap::Round, PDICap::Round, PDICap::Round, 22, 20, true},
      {"start at a dash end",
       line,
       false,
       {10, 10},
       10,
       10,
       PDICap::Round,
       PDICap::Round,
       PDICap::Round,
       18,
       20,
       false},
      {"flat start cap", line, false, {10, 10}, 10, 10, PDICap::Flat, PDICap::Round, PDICap::Round, 22, 20, false},
      {"flat dash cap", line, false, {10, 10}, 10, 10, PDICap::Round, PDICap::Round, PDICap::Flat, 22, 20, false},
      {"inside a gap", line, false, {10, 10}, 10.5f, 10, PDICap::Round, PDICap::Round, PDICap::Round, 22, 20, false},
      {"along the line", down, false, {10, 10}, 10, 10, PDICap::Round, PDICap::Round, PDICap::Round, 20, 22, true},
      {"along the line", down, false, {10, 10}, 10, 10, PDICap::Round, PDICap::Round, PDICap::Round, 22, 17, false},
      // A last dash shorter than the tolerance is dropped; a longer one is drawn.
      {"last dash dropped", bend, false, {10, 10}, 0, 10, PDICap::Flat, PDICap::Round, PDICap::Round, 50, 93, false},
      {"last dash drawn", longer, false, {10, 10}, 0, 10, PDICap::Flat, PDICap::Round, PDICap::Round, 50, 93, true},
      // ... and with it the closing join of a closed subpath whose first dash starts at its start.
      {"closing join dropped",
       square,
       true,
       {150, 49.9995f},
       0,
       8,
       PDICap::Flat,
       PDICap::Flat,
       PDICap::Flat,
       17,
       17,
       false},
      {"closing join kept", square, true, {150, 49.99f}, 0, 8, PDICap::Flat, PDICap::Flat, PDICap::Flat, 17, 17, true},
      // A dash that ends at the end of an open line is its last piece: the end cap.
      {"dash to the end", end, false, {50, 10}, 0, 8, PDICap::Flat, PDICap::Round, PDICap::Flat, 62, 50, true},
  };
  for (const Case& c : cases) {
    PDIStrokeParams params;
    params.lineWidth = c.width;
    params.join = kJoinMiterClipped;
    params.startCap = c.start;
    params.endCap = c.end;
    params.dashCap = c.dash;
    params.dashes = c.dashes;
    params.dashOffset = c.offset;
    const BitPlaneDevice device = strokeAndFill(c.ring, PDIMatrix{}, params, c.closed, 128);
    EXPECT_EQ(device.at(c.x, c.y) == 1, c.painted) << c.what << " at " << c.x << "," << c.y << "\n" << device.picture();
  }
}

// Whether the centre of pixel (x, y) lies within `near` pixels, along one of the polyline's
// segments, of a boundary of the pattern, or across it of the stroke's side: where rounding the
// outline's points to the rasteriser's grid decides. `phase` is the pattern's offset.
bool nearAnEdge(const Ring& ring, std::span<const float> dashes, double phase, double half, int x, int y, double near) {
  std::vector<double> pattern(dashes.begin(), dashes.end());
  if (pattern.size() % 2 == 1) pattern.insert(pattern.end(), dashes.begin(), dashes.end());
  double total = 0;
  for (const double d : pattern) total += d;
  double along = 0;
  for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
    const double dx = ring[i + 1].x - ring[i].x, dy = ring[i + 1].y - ring[i].y, length = std::hypot(dx, dy);
    const double cx = x + 0.5 - ring[i].x, cy = y + 0.5 - ring[i].y;
    const double t = (cx * dx + cy * dy) / length, u = (cx * -dy + cy * dx) / length;
    if (t > -half - 1 && t < length + half + 1 && std::fabs(u) < half + 1) {
      if (std::fabs(std::fabs(u) - half) < near) return true;
      double at = std::fmod(phase + along + t, total), start = 0;
      if (at < 0) at += total;
      for (const double d : pattern) {
        if (std::fabs(at - start) < near || std::fabs(at - start - total) < near) return true;
        start += d;
      }
    }
    along += length;
  }
  return false;
}

// A pattern far finer than a pixel is drawn as the pixel centres see it: the pixels of walking
// every dash, but for centres that lie on a dash's edge within the rasteriser's grid, where the
// walk's pixels depend on how each tiny polygon is rounded.
TEST(Stroker, FinePatternsGiveThePixelsOfTheirDashes) {
  const Ring square{{20.25f, 20.25f}, {80.25f, 20.25f}, {80.25f, 80.25f}, {20.25f, 80.25f}, {20.25f, 20.25f}};
  const Ring zigzag{{8, 10}, {30, 85}, {52, 12}, {60, 60}, {88, 40}};
  const Ring straight{{5, 47.3f}, {40, 47.3f}, {90, 47.3f}};
  std::mt19937 random(27);
  std::uniform_real_distribution<float> dash(0.05f, 0.12f), offset(0, 0.2f);
  const std::uint32_t joins[] = {kJoinMiterClipped, kJoinRound, kJoinBevel};
  const PDICap caps[] = {PDICap::Flat, PDICap::Round, PDICap::Square, PDICap::Triangle};
  for (int trial = 0; trial < 24; ++trial) {
    const Ring& ring = trial % 3 == 0 ? square : trial % 3 == 1 ? zigzag : straight;
    const std::vector<float> dashes = trial % 4 == 3 ? std::vector<float>{dash(random), dash(random), dash(random)}
                                                     : std::vector<float>{dash(random), dash(random)};
    PDIStrokeParams params;
    params.lineWidth = 3 + static_cast<float>(trial % 5) * 2.5f;
    params.join = joins[trial % 3];
    params.startCap = caps[trial % 4];
    params.endCap = caps[(trial + 1) % 4];
    params.dashes = dashes;
    params.dashOffset = offset(random);
    const bool closed = trial % 3 == 0;
    const Ring open(ring.begin(), ring.end() - (closed ? 1 : 0));
    const BitPlaneDevice walked = strokeAndFill(open, PDIMatrix{}, params, closed);
    params.centreRule = true;
    const BitPlaneDevice sampled = strokeAndFill(open, PDIMatrix{}, params, closed);
    int differ = 0;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        if (sampled.at(x, y) == walked.at(x, y)) continue;
        ++differ;
        EXPECT_TRUE(nearAnEdge(ring, dashes, params.dashOffset, params.lineWidth / 2, x, y, 1.0 / 256))
            << "trial " << trial << " at " << x << "," << y << "\n"
            << sampled.picture() << "\n"
            << walked.picture();
      }
    EXPECT_LE(differ * 8, walked.painted()) << "trial " << trial;
    EXPECT_GT(sampled.painted(), 0);
  }
  // The dashed square of a page at 600 dpi: 20 units wide, dashes and gaps of 0.002 units, which
  // are 0.0125 pixels. Some 1,250 columns a side, against 50,000 dashes a side.
  const float fine[] = {0.002f, 0.002f};
  PDIStrokeParams params;
  params.lineWidth = 20;
  params.dashes = fine;
  params.centreRule = true;
  PDIPath path;
  const PDIMatrix ctm = PDIMatrix::scaling(6.25f, 6.25f);
  PDITransform transform;
  ASSERT_EQ(transform.set(ctm), PDIResult::Ok);
  // A quarter of a period off the pixel grid, so that no centre lies on a dash's end.
  ASSERT_EQ(path.PDIRmoveto(transform, {99.999f, 99.999f}), PDIResult::Ok);
  for (const PDIPoint p : {PDIPoint{299.999f, 99.999f}, PDIPoint{299.999f, 299.999f}, PDIPoint{99.999f, 299.999f}})
    ASSERT_EQ(path.PDIRlineto(transform, p), PDIResult::Ok);
  ASSERT_EQ(path.PDIRclosepath(), PDIResult::Ok);
  std::size_t polygons = 0;
  ASSERT_EQ(PDIStrokePath(path, ctm, params,
                          [&](std::span<const PDIPoint>) {
                            ++polygons;
                            return PDIResult::Ok;
                          }),
            PDIResult::Ok);
  EXPECT_GT(polygons, 0u);
  EXPECT_LE(polygons, 4u * 1300u);
}

// Fills the outline of `path` under the centre rule through a clip box, and counts its polygons.
BitPlaneDevice fillOutline(const PDIPath& path, const PDIStrokeParams& params, const PDIBox& clip,
                           std::size_t& polygons) {
  PDIPath outline;
  polygons = 0;
  EXPECT_EQ(PDIStrokePath(path, PDIMatrix{}, params,
                          [&](std::span<const PDIPoint> polygon) {
                            ++polygons;
                            return outline.PDIPathAddPolygon(polygon);
                          }),
            PDIResult::Ok);
  PDIGlueList list;
  PDIPathToGlue(outline, 1, std::nullopt, list);
  BitPlaneDevice device(kSize, kSize, polygons % 2 == 0);
  const PDIClipNode node{clip, nullptr, false};
  EXPECT_EQ(PDIFillScanConvert(device, list, &node, {0, PixelRule::Centre, true}), GlueResult::Ok);
  return device;
}

// A pattern without gaps, whose outline is filled under the centre rule, goes out as fewer
// polygons with the pixels of all its dashes: against the same outline made for another rule.
TEST(Stroker, AbuttingDashesKeepTheirPixels) {
  std::mt19937 random(25);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  // Corners on the pixel grid, on the centres, on the 24.8 grid and anywhere.
  const auto place = [&](float v) {
    switch (random() % 4) {
      case 0: return std::round(v);
      case 1: return std::floor(v) + 0.5f;
      case 2: return std::round(v * 256) / 256;
      default: return v;
    }
  };
  const std::uint32_t joins[] = {kJoinMiterClipped, kJoinRound, kJoinBevel, kJoinMiterOrBevel};
  const PDICap caps[] = {PDICap::Round, PDICap::Flat, PDICap::Square, PDICap::Triangle};
  std::size_t merged = 0, plain = 0;
  for (int trial = 0; trial < 600; ++trial) {
    // Upright rectangles and polylines, some with a slanted or a very short side.
    PDIPath path;
    const float x0 = place(uniform(4, 60)), y0 = place(uniform(4, 60));
    const float w = place(uniform(0.5f, 30)), h = place(uniform(0.5f, 30));
    std::vector<PDIPoint> points{{x0, y0}, {x0, y0 + h}, {x0 + w, y0 + h}, {x0 + w, y0}};
    if (trial % 5 == 1) points[2].x += uniform(-3, 3);
    if (trial % 7 == 2) points.insert(points.begin() + 2, {x0 + 0.002f, y0 + h});
    if (trial % 4 == 3) points.push_back({x0 + w, place(uniform(0, 90))});
    ASSERT_EQ(path.PDIRmovetods(points[0]), PDIResult::Ok);
    for (std::size_t i = 1; i < points.size(); ++i) ASSERT_EQ(path.PDIRlinetods(points[i]), PDIResult::Ok);
    if (trial % 3 != 0) {
      ASSERT_EQ(path.PDIRclosepath(), PDIResult::Ok);
    }
    if (trial % 6 == 5) {
      ASSERT_EQ(path.PDIRmovetods({place(uniform(0, 90)), place(uniform(0, 90))}), PDIResult::Ok);
      ASSERT_EQ(path.PDIRlinetods({place(uniform(0, 90)), place(uniform(0, 90))}), PDIResult::Ok);
    }
    const float unit = uniform(0.5f, 6);
    std::vector<float> dashes{unit * uniform(0.2f, 3), 0};
    if (trial % 8 == 7) dashes.insert(dashes.end(), {unit * uniform(0.05f, 2), 0});
    PDIStrokeParams params;
    params.lineWidth = unit;
    params.join = joins[trial % 4];
    params.startCap = caps[random() % 4];
    params.endCap = caps[random() % 4];
    params.dashCap = trial % 2 == 0 ? PDICap::Round : caps[random() % 4];
    params.flatness = trial % 3 == 0 ? 0.25f : 1;
    params.dashes = dashes;
    params.dashOffset = trial % 5 == 0 ? dashes[0] : uniform(-10, 10);
    // Clipped across the stroke now and then.
    const PDIBox clip = trial % 4 == 0 ? PDIBox{uniform(0, 40), uniform(0, 40), uniform(50, 95), uniform(50, 95)}
                                       : PDIBox{0, 0, kSize - 1, kSize - 1};
    std::size_t many = 0, few = 0;
    const BitPlaneDevice reference = fillOutline(path, params, clip, many);
    params.centreRule = true;
    params.filledOnce = true;
    const BitPlaneDevice fewer = fillOutline(path, params, clip, few);
    plain += many, merged += few;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        ASSERT_EQ(fewer.at(x, y), reference.at(x, y)) << "trial " << trial << " at " << x << "," << y << "\n"
                                                      << fewer.picture() << "\n"
                                                      << reference.picture();
  }
  EXPECT_LT(merged * 3, plain);
}

// A staircase of upright steps of `step` pixels, across and down in turn.
PDIPath staircase(int steps, float step) {
  PDIPath path;
  EXPECT_EQ(path.PDIRmovetods({10, 10}), PDIResult::Ok);
  for (int i = 1; i <= steps; ++i) {
    const int across = (i + 1) / 2, down = i / 2;
    EXPECT_EQ(path.PDIRlinetods({10 + step * static_cast<float>(across), 10 + step * static_cast<float>(down)}),
              PDIResult::Ok);
  }
  return path;
}

// Round dashes, caps and joins of a pen `width` pixels wide, for an outline filled under the centre rule.
PDIStrokeParams roundAbuttingDashes(std::span<const float> dashes, float width) {
  PDIStrokeParams params;
  params.lineWidth = width;
  params.join = kJoinRound;
  params.startCap = params.endCap = params.dashCap = PDICap::Round;
  params.dashes = dashes;
  params.centreRule = true;
  return params;
}

// The outline with round caps built on demand is that of every cap built in its place, polygon for
// polygon and bit for bit.
void sameOutlineWithCapsOnDemand(const PDIPath& path, const PDIMatrix& ctm, PDIStrokeParams params,
                                 const std::string& name) {
  std::vector<PDIPoint> points[2];
  std::vector<std::size_t> sizes[2];
  for (const bool onDemand : {false, true}) {
    params.capsOnDemand = onDemand;
    ASSERT_EQ(PDIStrokePath(path, ctm, params,
                            [&](std::span<const PDIPoint> polygon) {
                              points[onDemand].insert(points[onDemand].end(), polygon.begin(), polygon.end());
                              sizes[onDemand].push_back(polygon.size());
                              return PDIResult::Ok;
                            }),
              PDIResult::Ok);
  }
  ASSERT_EQ(sizes[1], sizes[0]) << name;
  ASSERT_EQ(points[1].size(), points[0].size()) << name;
  for (std::size_t i = 0; i < points[0].size(); ++i)
    ASSERT_TRUE(std::memcmp(&points[1][i], &points[0][i], sizeof(PDIPoint)) == 0) << name << ", point " << i;
}

// Round caps of abutting dashes along upright lines are built only where the outline needs them,
// and those within the same bounds along other lines are not looked at for their convexity: it is
// the outline of every cap built in its place and looked at, polygon for polygon, for outlines
// drawn on a grid and off it, at page coordinates up to and beyond those where caps are held
// back, upright, turned by quarter turns and slanted, with half widths, flatnesses and bases about
// the bounds of holding them back, and with the held limit reached; and those that fit the test's
// raster paint, through windows of a few rows as bands cut them, the pixels of the outline never
// held.
TEST(Stroker, CapsBuiltOnDemandGiveTheOutlineOfEveryCap) {
  std::mt19937 random(349);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  const float dpi = 300.0f / 96;
  struct Pen {
    const char* name;
    PDIMatrix ctm;
  } const pens[] = {
      {"300 dpi", PDIMatrix{dpi, 0, 0, dpi, 0, 0, 0}},
      {"600 dpi, far out", PDIMatrix{2 * dpi, 0, 0, 2 * dpi, 15000, 14000, 0}},
      {"a quarter turn", PDIMatrix{0, dpi, -dpi, 0, 5000, 0, 0}},
      {"a half turn, flipped", PDIMatrix{-dpi, 0, 0, dpi, 6000, 200, 0}},
      {"beyond the coordinate bound", PDIMatrix{dpi, 0, 0, dpi, 16370, -16380, 0}},
      {"slanted", PDIMatrix{dpi * 0.8f, dpi * 0.6f, -dpi * 0.6f, dpi * 0.8f, 300, 0, 0}},
      {"slanted the other way, far out",
       PDIMatrix{dpi * 0.28f, -dpi * 0.96f, dpi * 0.96f, dpi * 0.28f, 9000, 12000, 0}},
      {"pixels", PDIMatrix{}},
  };
  const std::vector<float> patterns[] = {{1, 0}, {0.3f, 0}, {2, 0, 0.5f, 0}, {1, 0, 0, 0}};
  const float widths[] = {0.5f, 0.16f, 0.32f, 1.6f, 5, 5.4f};
  const float flatnesses[] = {1, 0.25f, 0.2f, 4};
  const PDICap caps[] = {PDICap::Round, PDICap::Flat, PDICap::Square, PDICap::Triangle};
  std::size_t compared = 0;
  for (int trial = 0; trial < 1400; ++trial) {
    const Pen& pen = pens[trial % std::size(pens)];
    PDITransform transform;
    (void)transform.set(pen.ctm);
    PDIPath path;
    // Rectangles and walks on a grid of 0.16, now and then a slanted or a very short step, and
    // a staircase long enough to reach the held limit.
    const float grid = trial % 5 == 4 ? 0.01f : 0.16f;
    PDIPoint at{std::round(uniform(1, 20) / grid) * grid, std::round(uniform(1, 20) / grid) * grid};
    ASSERT_EQ(path.PDIRmoveto(transform, at), PDIResult::Ok);
    // A lone line with flat ends merges into one run: the outline then goes out unmerged.
    const bool lone = trial % 10 == 9;
    const int steps = trial == 7 ? 40000 : lone ? 1 : trial % 3 == 0 ? 3 : 2 + static_cast<int>(random() % 14);
    for (int i = 0; i < steps; ++i) {
      const float d = grid * static_cast<float>(1 + random() % (trial % 4 == 0 ? 40 : 8));
      const int way = trial % 3 == 0 ? i : static_cast<int>(random() % 9);
      if (way % 4 == 0 || way == 8)
        at.y += way == 8 ? -d : d;
      else if (way % 4 == 1)
        at.x += d;
      else if (way % 4 == 2)
        at.y -= d;
      else
        at.x -= d;
      if (way == 7) at.y += grid * static_cast<float>(random() % 3);
      ASSERT_EQ(path.PDIRlineto(transform, at), PDIResult::Ok);
    }
    if (trial % 4 != 1 && !lone) {
      ASSERT_EQ(path.PDIRclosepath(), PDIResult::Ok);
    }
    std::vector<float> dashes = patterns[(trial / 7) % std::size(patterns)];
    PDIStrokeParams params;
    params.lineWidth = widths[(trial / 3) % std::size(widths)];
    for (float& length : dashes) length *= params.lineWidth;
    params.dashes = dashes;
    params.dashOffset = trial % 2 == 0 ? -2 * params.lineWidth : uniform(-5, 5);
    params.join = trial % 6 == 5 ? kJoinMiterOrBevel : kJoinRound;
    params.dashCap = trial % 9 == 8 ? caps[random() % 4] : PDICap::Round;
    params.startCap = trial % 5 == 3 ? caps[random() % 4] : PDICap::Round;
    params.endCap = trial % 5 == 3 ? caps[random() % 4] : PDICap::Round;
    if (lone) {
      // A whole number of dashes along it, so that every cap lies in the run.
      params.startCap = params.endCap = PDICap::Flat;
      params.dashOffset = 0;
      const PDIPoint start = path.points()[0];
      path = PDIPath();
      ASSERT_EQ(path.PDIRmovetods(start), PDIResult::Ok);
      const float length = dashes[0] * static_cast<float>(2 + random() % 4);
      const PDIPoint along = pen.ctm.transform({length, 0}), origin = pen.ctm.transform({0, 0});
      ASSERT_EQ(path.PDIRlinetods({start.x + along.x - origin.x, start.y + along.y - origin.y}), PDIResult::Ok);
    }
    params.flatness = flatnesses[(trial / 2) % std::size(flatnesses)];
    params.centreRule = params.filledOnce = true;
    if (trial % 8 == 6) {
      const PDIPoint corner = pen.ctm.transform({0, 0});
      params.clipBox = PDIBox{corner.x - 40, corner.y - 40, corner.x + 40, corner.y + 40};
      params.clipRectangular = true;
    }
    sameOutlineWithCapsOnDemand(path, pen.ctm, params, std::string(pen.name) + ", trial " + std::to_string(trial));
    if (::testing::Test::HasFatalFailure()) return;
    if (&pen != &pens[std::size(pens) - 1] || steps > 100) continue;
    // In pixels: against the outline that is never held, in bands of a few rows.
    for (int top = 0; top < kSize; top += 5 + trial % 11) {
      const PDIBox band{0, static_cast<float>(top), kSize - 1, static_cast<float>(top + 4 + trial % 11)};
      std::size_t many = 0, few = 0;
      params.filledOnce = false;
      const BitPlaneDevice reference = fillOutline(path, params, band, many);
      params.filledOnce = true;
      const BitPlaneDevice onDemand = fillOutline(path, params, band, few);
      for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
          ASSERT_EQ(onDemand.at(x, y), reference.at(x, y)) << "trial " << trial << " at " << x << "," << y;
      ++compared;
    }
  }
  EXPECT_GT(compared, 100u);
  // Staircases whose outline, built in full, reaches the held limit or stays a little below it:
  // counting only the caps built, some would stay below it.
  const std::vector<float> dashes{1.5f, 0};
  PDIStrokeParams params = roundAbuttingDashes(dashes, 1.5f);
  params.filledOnce = true;
  for (int steps = 3000; steps <= 4500; steps += 250) {
    sameOutlineWithCapsOnDemand(staircase(steps, 7), PDIMatrix{}, params, "staircase of " + std::to_string(steps));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// The polygons of the path's stroke in pixels, in the order they go out.
std::vector<std::vector<PDIPoint>> strokedPolygons(const PDIPath& path, const PDIStrokeParams& params) {
  std::vector<std::vector<PDIPoint>> polygons;
  EXPECT_EQ(PDIStrokePath(path, PDIMatrix{}, params,
                          [&](std::span<const PDIPoint> polygon) {
                            polygons.emplace_back(polygon.begin(), polygon.end());
                            return PDIResult::Ok;
                          }),
            PDIResult::Ok);
  return polygons;
}

// Abutting dashes along an upright line merge into one rectangle, the line's box across its width,
// and every cap between them lies in it: the outline is that rectangle and the caps at the line's
// two ends, whichever way the line runs, whether the caps between are built or held back, and
// however the pattern cuts the line into dashes no shorter than the half width.
TEST(Stroker, AbuttingDashesAlongAnUprightLineGoOutAsOneRectangle) {
  const std::vector<float> patterns[] = {{2, 0}, {1.25f, 0, 2.5f, 0}, {2.5f, 0}};
  const PDIPoint ends[][2] = {{{20, 10}, {20, 50}}, {{20, 50}, {20, 10}}, {{10, 30}, {60, 30}}, {{60, 30}, {10, 30}}};
  for (const std::vector<float>& dashes : patterns)
    for (const auto& [from, to] : ends)
      for (const bool onDemand : {true, false}) {
        PDIPath path;
        ASSERT_EQ(path.PDIRmovetods(from), PDIResult::Ok);
        ASSERT_EQ(path.PDIRlinetods(to), PDIResult::Ok);
        PDIStrokeParams params = roundAbuttingDashes(dashes, 2);
        params.filledOnce = true;
        params.capsOnDemand = onDemand;
        const std::vector<std::vector<PDIPoint>> polygons = strokedPolygons(path, params);
        const std::string name = "from " + std::to_string(from.x) + "," + std::to_string(from.y) + ", " +
                                 std::to_string(dashes.size()) + " entries" + (onDemand ? ", caps on demand" : "");
        ASSERT_EQ(polygons.size(), 3u) << name;
        const float x0 = std::min(from.x, to.x), x1 = std::max(from.x, to.x);
        const float y0 = std::min(from.y, to.y), y1 = std::max(from.y, to.y);
        const PDIBox box = from.x == to.x ? PDIBox{x0 - 1, y0, x1 + 1, y1} : PDIBox{x0, y0 - 1, x1, y1 + 1};
        const std::vector<PDIPoint> rectangle{{box.x0, box.y0}, {box.x1, box.y0}, {box.x1, box.y1}, {box.x0, box.y1}};
        ASSERT_EQ(polygons[0].size(), 4u) << name;
        for (std::size_t i = 0; i < 4; ++i)
          EXPECT_TRUE(polygons[0][i].x == rectangle[i].x && polygons[0][i].y == rectangle[i].y)
              << name << ", corner " << i;
        // The caps reach a half width beyond the line's ends, one each.
        for (const PDIPoint end : {from, to})
          EXPECT_EQ(std::count_if(polygons.begin() + 1, polygons.end(),
                                  [&](const std::vector<PDIPoint>& cap) {
                                    return std::any_of(cap.begin(), cap.end(), [&](PDIPoint p) {
                                      return std::hypot(p.x - end.x, p.y - end.y) > 0.99f &&
                                             std::hypot(p.x - end.x, p.y - end.y) < 1.01f &&
                                             !(p.x >= box.x0 && p.x <= box.x1 && p.y >= box.y0 && p.y <= box.y1);
                                    });
                                  }),
                    1)
              << name;
      }
}

// An outline of abutting dashes too large to hold back goes out as it is made: from the start
// and after the point where it stops being held, its polygons are those of the outline that is
// never held, point for point and in the same order.
TEST(Stroker, AbuttingDashesBeyondTheHeldLimitGoOutAsMade) {
  const PDIPath path = staircase(3000, 4);
  const std::vector<float> dashes{0.3f, 0};
  PDIStrokeParams params = roundAbuttingDashes(dashes, 2);
  std::vector<PDIPoint> points[2];
  std::vector<std::size_t> sizes[2];
  for (const bool once : {false, true}) {
    params.filledOnce = once;
    ASSERT_EQ(PDIStrokePath(path, PDIMatrix{}, params,
                            [&](std::span<const PDIPoint> polygon) {
                              points[once].insert(points[once].end(), polygon.begin(), polygon.end());
                              sizes[once].push_back(polygon.size());
                              return PDIResult::Ok;
                            }),
              PDIResult::Ok);
  }
  // Half as many points again as are held back at most, so that many go out after the release.
  EXPECT_GT(points[0].size(), std::size_t{3} << 17);
  ASSERT_EQ(sizes[1], sizes[0]);
  ASSERT_EQ(points[1].size(), points[0].size());
  for (std::size_t i = 0; i < points[0].size(); ++i)
    ASSERT_TRUE(points[1][i].x == points[0][i].x && points[1][i].y == points[0][i].y) << "point " << i;
}

// A dot is the caps at its point, set the way its path goes: an open subpath whose every step is
// too short to keep (a line or curve of a ten-thousandth of a pixel), and the dots of no length of
// a pattern, however thin the pen. Pixel centres clearly inside the caps' shape are painted, and
// none clearly outside it.
// Dashed paths with their vertices inside the reach of the clip box, on its bounds, just beyond
// them, far beyond or NaN, under upright, skewed and mirrored pens: walked whole where every vertex
// lies inside, they give the outline of measuring every segment against the box, bit for bit.
TEST(Stroker, DashesWithinReachOfTheClipGiveTheOutlineOfMeasuringEachSegment) {
  const PDIBox clip{100, 100, 200, 200};
  struct Pen {
    const char* name;
    PDIMatrix ctm;
  } const pens[] = {
      {"pixels", PDIMatrix{}},
      {"300 dpi", PDIMatrix{3.125f, 0, 0, 3.125f, 0, 0, 0}},
      {"skewed", PDIMatrix{1, 0.4f, 0.1f, 0.6f, 20, 0, 0}},
      {"mirrored", PDIMatrix{-1, 0, 0, 1, 300, 0, 0}},
      {"thin across", PDIMatrix{1, 0, 0, 0.01f, 0, 150, 0}},
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Device points: margin is the reach of a dash's caps, two half widths and two pixels, for the
  // pixel pen and a width of 2.
  const float margin = 2 * 1 + 2, lo = clip.x0 - margin, hi = clip.x1 + margin;
  const float beyond = std::nextafter(hi, 1e9f), before = std::nextafter(lo, -1e9f);
  const std::vector<std::vector<PDIPoint>> walks{
      {{120, 120}, {180, 130}, {150, 190}},              // inside the box
      {{lo, 150}, {hi, 150}, {hi, lo}, {lo, hi}},        // on the bounds
      {{lo, 150}, {beyond, 150}, {150, 150}},            // just beyond them on the right
      {{before, 150}, {150, 150}, {150, before}},        // just beyond them on the left and top
      {{150, 150}, {900, 150}, {900, 900}, {150, 180}},  // far beyond and back
      {{-500, -500}, {-400, -500}, {-400, -300}},        // wholly beyond
      {{150, 150}, {nan, 160}, {170, 170}},              // a NaN vertex
      {{150, 150}, {150.0005f, 150.0002f}, {190, 150}},  // a step too short to keep
  };
  const std::vector<float> patterns[] = {{3, 2}, {1, 0}, {0.5f, 4, 2, 1}};
  std::size_t compared = 0;
  for (const Pen& pen : pens)
    for (const auto& walk : walks)
      for (const auto& pattern : patterns)
        for (const PDICap cap : {PDICap::Flat, PDICap::Round, PDICap::Square})
          for (const bool closed : {false, true}) {
            PDIPath path;
            PDITransform transform;
            PDIMatrix inverse;
            ASSERT_EQ(PDIRinvertmatrix(pen.ctm, inverse), PDIResult::Ok);
            (void)transform.set(pen.ctm);
            // The walk's points are the device's: the path takes them back through the pen.
            for (std::size_t i = 0; i < walk.size(); ++i) {
              const PDIPoint p = inverse.transform(walk[i]);
              (void)(i == 0 ? path.PDIRmoveto(transform, p) : path.PDIRlineto(transform, p));
            }
            if (closed) (void)path.PDIRclosepath();
            PDIStrokeParams params;
            params.lineWidth = 2;
            params.startCap = params.endCap = params.dashCap = cap;
            params.join = kJoinRound;
            params.dashes = pattern;
            params.clipBox = clip;
            std::vector<std::vector<PDIPoint>> whole, measured;
            const auto into = [](std::vector<std::vector<PDIPoint>>& out) {
              return [&out](std::span<const PDIPoint> polygon) {
                out.emplace_back(polygon.begin(), polygon.end());
                return PDIResult::Ok;
              };
            };
            ASSERT_EQ(PDIStrokePath(path, pen.ctm, params, into(whole)), PDIResult::Ok);
            params.wholeWhenVisible = false;
            ASSERT_EQ(PDIStrokePath(path, pen.ctm, params, into(measured)), PDIResult::Ok);
            ASSERT_EQ(whole.size(), measured.size()) << pen.name;
            for (std::size_t i = 0; i < whole.size(); ++i) {
              ASSERT_EQ(whole[i].size(), measured[i].size()) << pen.name << " polygon " << i;
              ASSERT_EQ(std::memcmp(whole[i].data(), measured[i].data(), whole[i].size() * sizeof(PDIPoint)), 0)
                  << pen.name << " polygon " << i;
            }
            compared += whole.size();
          }
  EXPECT_GT(compared, 10000u);
}

TEST(Stroker, DotsKeepTheirCaps) {
  const float dots[] = {0, 8};
  struct Case {
    const char* name;
    PDIPoint at, step;  // the dot's first point; the vanishing step (none for a dash)
    bool curve;
    float width;
    PDICap cap;
    std::span<const float> dashes;
  } cases[] = {
      {"round line", {40.5f, 40.5f}, {1e-4f, 0}, false, 12, PDICap::Round, {}},
      {"square line, slanted", {40.5f, 40.5f}, {7e-5f, 7e-5f}, false, 12, PDICap::Square, {}},
      {"triangle line, upright", {40.5f, 40.5f}, {0, 1e-4f}, false, 12, PDICap::Triangle, {}},
      {"square curve", {40.5f, 40.5f}, {1e-4f, 0}, true, 12, PDICap::Square, {}},
      {"flat line", {40.5f, 40.5f}, {1e-4f, 0}, false, 12, PDICap::Flat, {}},
      {"round dashes of a thin pen", {10.5f, 40.5f}, {}, false, 2, PDICap::Round, dots},
      {"round dashes of a hairline", {10.5f, 40.5f}, {}, false, 0.5f, PDICap::Round, dots},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PDIStrokeParams params;
    params.lineWidth = c.width;
    params.startCap = params.endCap = params.dashCap = c.cap;
    params.dashes = c.dashes;
    PDIPath path;
    ASSERT_EQ(path.PDIRmovetods(c.at), PDIResult::Ok);
    std::vector<PDIPoint> centres;
    PDIPoint along{1, 0};
    if (c.dashes.empty()) {
      const PDIPoint to{c.at.x + c.step.x, c.at.y + c.step.y};
      ASSERT_EQ(c.curve ? path.PDIRcurvetods(c.at, to, to) : path.PDIRlinetods(to), PDIResult::Ok);
      centres.push_back(c.at);
      const double l = std::hypot(c.step.x, c.step.y);
      along = {static_cast<float>(c.step.x / l), static_cast<float>(c.step.y / l)};
    } else {
      ASSERT_EQ(path.PDIRlinetods({c.at.x + 72, c.at.y}), PDIResult::Ok);
      for (int i = 0; i <= 9; ++i) centres.push_back({c.at.x + 8.0f * static_cast<float>(i), c.at.y});
    }
    ASSERT_EQ(PDIStrokeToPath(path, PDIMatrix{}, params), PDIResult::Ok);
    PDIGlueList list;
    PDIPathToGlue(path, 1, std::nullopt, list);
    BitPlaneDevice device(kSize, kSize);
    const PDIClipNode page{{0, 0, kSize - 1, kSize - 1}, nullptr, false};
    ASSERT_EQ(PDIFillScanConvert(device, list, &page, {0, PixelRule::Centre, true}), GlueResult::Ok);
    const double h = std::max(c.width / 2.0, 0.5);
    // How far out of the shape a point lies, in pixels (below 0 inside).
    const auto beyond = [&](double u, double v) {
      u = std::fabs(u), v = std::fabs(v);
      switch (c.cap) {
        case PDICap::Flat: return 1e9;
        case PDICap::Round: return std::hypot(u, v) - h;
        case PDICap::Square: return std::max(u, v) - h;
        case PDICap::Triangle: return (u + v - h) / std::numbers::sqrt2;
      }
      return 0.0;
    };
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        double out = 1e9;
        for (const PDIPoint p : centres) {
          const double dx = x + 0.5 - p.x, dy = y + 0.5 - p.y;
          out = std::min(out, beyond(dx * along.x + dy * along.y, dy * along.x - dx * along.y));
        }
        if (out < -0.75) {
          EXPECT_TRUE(device.at(x, y)) << x << "," << y << "\n" << device.picture();
        }
        if (out > 0.75) {
          EXPECT_FALSE(device.at(x, y)) << x << "," << y << "\n" << device.picture();
        }
      }
    if (c.cap == PDICap::Flat) {
      EXPECT_EQ(device.painted(), 0);
      continue;
    }
    // The centre of every dot is painted.
    for (const PDIPoint p : centres) EXPECT_TRUE(device.at(static_cast<int>(p.x), static_cast<int>(p.y))) << p.x;
  }
}

TEST(Stroker, DegeneratePatternsAndDotsEnd) {
  const float zero[] = {0, 0};
  const float dots[] = {0, 4};
  const float tiny[] = {1e-30f, 1e-30f};
  PDIStrokeParams params;
  params.lineWidth = 4;
  params.dashCap = PDICap::Round;
  const Ring line{{10, 10}, {90, 10}};
  params.dashes = zero;
  const int solid = strokeAndFill(line, PDIMatrix{}, params).painted();
  EXPECT_GT(solid, 300);
  params.dashes = tiny;
  EXPECT_EQ(strokeAndFill(line, PDIMatrix{}, params).painted(), solid);
  // Dots of no length every 4 pixels, each a round cap of width 4.
  params.dashes = dots;
  const BitPlaneDevice dotted = strokeAndFill(line, PDIMatrix{}, params);
  EXPECT_EQ(dotted.at(10, 10), 1);
  EXPECT_EQ(dotted.at(14, 10), 1);
  EXPECT_EQ(dotted.at(12, 8), 0);
  EXPECT_GT(dotted.painted(), 150);
  // A segment of a billion periods inside a small clip ends, dashed near its start.
  const float small[] = {1e-3f, 1e-3f};
  params.dashes = small;
  params.clipBox = PDIBox{0, 0, kSize - 1, kSize - 1};
  EXPECT_GT(strokeAndFill({{-1e6f, 50}, {1e6f, 50}}, PDIMatrix{}, params).painted(), 200);
  // Inside the clip, a segment of more periods than are walked goes on solid: the rest of it is
  // one piece, and the dashes before it are bounded in number.
  const float fine[] = {1e-6f, 1e-6f};
  params.dashes = fine;
  PDIPath straight;
  ASSERT_EQ(straight.PDIRmovetods({10, 10}), PDIResult::Ok);
  ASSERT_EQ(straight.PDIRlinetods({90, 10}), PDIResult::Ok);
  std::size_t polygons = 0;
  float longest = 0;
  ASSERT_EQ(PDIStrokePath(straight, PDIMatrix{}, params,
                          [&](std::span<const PDIPoint> polygon) {
                            ++polygons;
                            const auto [low, high] = std::minmax_element(
                                polygon.begin(), polygon.end(), [](PDIPoint a, PDIPoint b) { return a.x < b.x; });
                            longest = std::max(longest, high->x - low->x);
                            return PDIResult::Ok;
                          }),
            PDIResult::Ok);
  EXPECT_LT(polygons, 1000000u);
  EXPECT_GT(longest, 75.0f);
}

// The strokes of a page of many small paths at print scale: outlines and dashes of rectangles,
// polylines and curves under upright, turned, mirrored and stretched pens, with every cap, join
// and kind of pattern. Reusing the round pieces of a pen must give every polygon bit for bit as
// working each one out does.
struct StrokeCase {
  PDIPath path;
  PDIMatrix ctm;
  std::vector<float> dashes;
  PDIStrokeParams params;
};

std::vector<StrokeCase> pageOfStrokes() {
  std::mt19937 random(349);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  const float dpi = 300.0f / 96;
  const PDIMatrix pens[] = {PDIMatrix::scaling(dpi, dpi),
                            PDIMatrix{0, dpi, -dpi, 0, 40, 8, 0},
                            PDIMatrix{dpi * 0.8f, dpi * 0.6f, -dpi * 0.6f, dpi * 0.8f, 3, 7, 0},
                            PDIMatrix{dpi, 0, 0, -dpi, 0, 3000, 0},
                            PDIMatrix::scaling(dpi * 2, dpi * 0.5f),
                            PDIMatrix{dpi, 0.3f, -0.7f, dpi * 1.5f, 11, 5, 0}};
  const std::vector<float> patterns[] = {{}, {1, 0}, {2, 0, 0.5f, 0}, {3, 2}, {0, 2}, {1, 1, 4, 1}, {0.05f, 0.05f}};
  const PDICap caps[] = {PDICap::Flat, PDICap::Round, PDICap::Square, PDICap::Triangle};
  const std::uint32_t joins[] = {kJoinMiterOrBevel, kJoinRound, kJoinBevel, kJoinMiterClipped};
  const float widths[] = {0.16f, 0.5f, 0.48f, 1.6f, 4, 12};
  std::vector<StrokeCase> cases;
  for (int trial = 0; trial < 1200; ++trial) {
    StrokeCase c;
    c.ctm = pens[trial % 6];
    PDITransform transform;
    (void)transform.set(c.ctm);
    // Rectangles on a grid of a hundredth, open polylines, and figures with curves.
    const float x = std::round(uniform(0, 700) * 100) / 100, y = std::round(uniform(0, 900) * 100) / 100;
    const float w = std::round(uniform(0.3f, 60) * 100) / 100, h = std::round(uniform(0.3f, 40) * 100) / 100;
    (void)c.path.PDIRmoveto(transform, {x, y});
    switch (trial % 4) {
      case 0:
      case 1:
        (void)c.path.PDIRlineto(transform, {x, y + h});
        (void)c.path.PDIRlineto(transform, {x + w, y + h});
        (void)c.path.PDIRlineto(transform, {x + w, y});
        (void)c.path.PDIRclosepath();
        break;
      case 2:
        for (int i = 0, n = 1 + static_cast<int>(random() % 12); i < n; ++i)
          (void)c.path.PDIRlineto(transform, {x + uniform(-20, 20), y + uniform(-20, 20)});
        break;
      default:
        (void)c.path.PDIRcurveto(transform, {x + w, y}, {x + w, y + h}, {x, y + h});
        (void)c.path.PDIRlineto(transform, {x - w / 3, y + h / 2});
        if (trial % 8 == 3) (void)c.path.PDIRclosepath();
        break;
    }
    c.dashes = patterns[(trial / 4) % 7];
    for (float& d : c.dashes) d *= widths[trial % 5 + 1];
    c.params.lineWidth = widths[(trial / 3) % 6];
    c.params.startCap = caps[random() % 4];
    c.params.endCap = caps[random() % 4];
    c.params.dashCap = trial % 3 == 0 ? PDICap::Round : caps[random() % 4];
    c.params.join = joins[(trial / 2) % 4];
    c.params.miterLimit = trial % 5 == 0 ? 1.5f : 10;
    c.params.flatness = trial % 7 == 0 ? 0.25f : 1;
    c.params.dashOffset = trial % 2 == 0 ? -2 : uniform(-5, 5);
    c.params.centreRule = trial % 3 != 2;
    c.params.filledOnce = trial % 5 != 4;
    if (trial % 9 == 0) c.params.clipBox = PDIBox{0, 0, 1200, 1600};
    cases.push_back(std::move(c));
  }
  return cases;
}

// Shared within each stroke, and across the whole page through one keeper of shapes and of the
// last pens set up, as a job's strokes share them, against strokes that keep nothing from one to
// the next: strokes of other widths, steps and pens come between strokes whose caps turn the
// same ways, and rules of two widths and flatnesses whose caps have the same step; and outlines
// drawn on a grid, dashed and solid with round joins, whose corners turn the same ways again and
// again, at two flatnesses, among slanted edges that fill the keeper over and over.
TEST(Stroker, SharedRoundPiecesGiveTheSamePolygons) {
  std::vector<StrokeCase> cases = pageOfStrokes();
  std::mt19937 random(25);
  for (int k = 0; k < 900; ++k) {
    StrokeCase c;
    const float dpi = k % 4 == 3 ? 600.0f / 96 : 300.0f / 96;
    c.ctm = PDIMatrix{dpi, 0, 0, dpi, static_cast<float>(k % 30) * 25, static_cast<float>(k / 30) * 25, 0};
    PDITransform transform;
    (void)transform.set(c.ctm);
    // A walk of steps of a grid of 0.16, mostly along an axis, now and then slanted.
    PDIPoint at{0, 0};
    (void)c.path.PDIRmoveto(transform, at);
    for (int i = 0, n = 4 + static_cast<int>(random() % 30); i < n; ++i) {
      const int step = 1 + static_cast<int>(random() % 6), turn = static_cast<int>(random() % 9);
      const float d = 0.16f * static_cast<float>(step);
      if (turn < 2)
        at.x += d;
      else if (turn < 4)
        at.x -= d;
      else if (turn < 6)
        at.y += d;
      else if (turn < 8)
        at.y -= d;
      else
        at.x += d, at.y -= 0.16f * static_cast<float>(random() % 4);
      (void)c.path.PDIRlineto(transform, at);
    }
    if (k % 3 != 0) (void)c.path.PDIRclosepath();
    static const std::vector<float> patterns[] = {{1, 0}, {}, {2, 1}, {1, 0, 0.5f, 0}};
    const float widths[] = {0.5f, 0.16f, 1.6f, 4};
    c.params.lineWidth = widths[(k / 4) % 4];
    c.dashes = patterns[(k / 16) % 4];
    for (float& length : c.dashes) length *= c.params.lineWidth;
    c.params.dashOffset = -2 * c.params.lineWidth;
    c.params.join = k % 7 == 6 ? kJoinMiterOrBevel : kJoinRound;
    c.params.startCap = c.params.endCap = c.params.dashCap = PDICap::Round;
    // Flatnesses that give wide pens other steps at the same half width.
    c.params.flatness = k % 8 < 4 ? 1 : 0.25f;
    c.params.centreRule = true;
    c.params.filledOnce = k % 5 != 4;
    cases.push_back(std::move(c));
  }
  for (int k = 0; k < 600; ++k) {
    // Upright and slanted rules at one pen and width, and the same directions at other scales.
    StrokeCase c;
    const float scale = k % 3 == 0 ? 3.125f : k % 3 == 1 ? 6.25f : 1.0416666f;
    c.ctm = PDIMatrix::scaling(scale, scale);
    PDITransform transform;
    (void)transform.set(c.ctm);
    const float x = static_cast<float>(k % 40) * 17, y = static_cast<float>(k / 40) * 23;
    (void)c.path.PDIRmoveto(transform, {x, y});
    (void)c.path.PDIRlineto(transform, k % 2 == 0 ? PDIPoint{x, y + 40} : PDIPoint{x + 12, y + 12});
    // Half widths of 0.5 and 1 pixel at 300 dpi, at flatnesses that give both the same step.
    c.params.lineWidth = k % 4 < 2 ? 0.16f : 0.64f;
    c.params.startCap = c.params.endCap = c.params.dashCap = PDICap::Round;
    c.params.flatness = k % 5 == 0 ? 0.5f : 1;
    cases.push_back(std::move(c));
  }
  // Polylines that turn by every angle, all one way or either way: straight on, next to nothing,
  // close to a reversal and reversed, with thin and thick pens at 600 dpi, upright, turned and
  // stretched; and circles, whose joins all turn one way. An arc that takes up where the last one
  // ended, and a turn of an arc told without trigonometry, must give the points that working them
  // out gives.
  std::mt19937 turning(600);
  const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(turning); };
  const double turns[] = {0,
                          1e-12,
                          1e-9,
                          1e-6,
                          1e-3,
                          0.3,
                          1.2,
                          std::numbers::pi / 2,
                          2.5,
                          std::numbers::pi - 1e-3,
                          std::numbers::pi - 1e-6,
                          std::numbers::pi - 1e-9,
                          std::numbers::pi};
  const std::uint32_t joins[] = {kJoinMiterOrBevel, kJoinBevel, kJoinMiterClipped, kJoinRound};
  const PDICap caps[] = {PDICap::Flat, PDICap::Square, PDICap::Triangle, PDICap::Round};
  for (int k = 0; k < 1200; ++k) {
    StrokeCase c;
    const float dpi = 600.0f / 96;
    const PDIMatrix pens[] = {PDIMatrix::scaling(dpi, dpi),
                              PDIMatrix{dpi * 0.6f, dpi * 0.8f, -dpi * 0.8f, dpi * 0.6f, 9, 4, 0},
                              PDIMatrix{dpi, 0, 0, -dpi, 0, 6000, 0}, PDIMatrix::scaling(dpi * 1.5f, dpi * 0.5f)};
    c.ctm = pens[k % 4];
    PDITransform transform;
    (void)transform.set(c.ctm);
    const PDIPoint start{static_cast<float>(uniform(10, 800)), static_cast<float>(uniform(10, 1000))};
    (void)c.path.PDIRmoveto(transform, start);
    if (k % 6 == 5) {
      // A circle of four curves.
      const float r = static_cast<float>(uniform(0.5, 30)), q = r * 0.5523f, x = start.x, y = start.y + r;
      (void)c.path.PDIRcurveto(transform, {x + q, y - r}, {x + r, y - q}, {x + r, y});
      (void)c.path.PDIRcurveto(transform, {x + r, y + q}, {x + q, y + r}, {x, y + r});
      (void)c.path.PDIRcurveto(transform, {x - q, y + r}, {x - r, y + q}, {x - r, y});
      (void)c.path.PDIRcurveto(transform, {x - r, y - q}, {x - q, y - r}, {x, y - r});
    } else {
      double heading = uniform(0, 2 * std::numbers::pi);
      double x = start.x, y = start.y;
      for (int i = 0, n = 2 + static_cast<int>(turning() % 20); i < n; ++i) {
        const double turn = k % 3 == 0 ? turns[turning() % std::size(turns)] : uniform(0, std::numbers::pi);
        heading += (k % 2 == 0 || turning() % 2 == 0) ? turn : -turn;
        const double step = uniform(0.3, 12);
        x += step * std::cos(heading), y += step * std::sin(heading);
        (void)c.path.PDIRlineto(transform, {static_cast<float>(x), static_cast<float>(y)});
      }
    }
    if (k % 7 == 0) (void)c.path.PDIRclosepath();
    const float widths[] = {0.25f, 0.5f, 1, 3, 0.1f};
    c.params.lineWidth = widths[(k / 4) % 5];
    c.params.join = k % 8 == 7 ? joins[(k / 8) % 4] : kJoinRound;
    c.params.startCap = c.params.endCap = c.params.dashCap = k % 10 == 9 ? caps[(k / 10) % 4] : PDICap::Round;
    if (k % 4 == 1) c.dashes = {5 * c.params.lineWidth, 3 * c.params.lineWidth};
    if (k % 9 == 2) c.dashes = {c.params.lineWidth, 0};
    c.params.flatness = k % 5 == 0 ? 0.25f : 1;
    c.params.centreRule = k % 3 != 1;
    c.params.filledOnce = k % 3 != 2;
    cases.push_back(std::move(c));
  }
  // Pens that differ from the one before in one thing alone, their width, their flatness or their
  // matrix (turned, flipped, scaled, skewed by a hair or with a zero of the other sign), set up
  // from those kept.
  const float dpi = 300.0f / 96;
  const PDIMatrix matrices[] = {PDIMatrix::scaling(dpi, dpi),
                                PDIMatrix{dpi, -0.0f, 0, dpi, 0, 0, 0},
                                PDIMatrix{dpi, dpi * 1e-5f, 0, dpi, 0, 0, 0},
                                PDIMatrix{dpi * 0.6f, dpi * 0.8f, -dpi * 0.8f, dpi * 0.6f, 0, 0, 0},
                                PDIMatrix::scaling(dpi, -dpi),
                                PDIMatrix::scaling(2 * dpi, 2 * dpi)};
  for (int k = 0; k < 120; ++k) {
    StrokeCase c;
    c.ctm = matrices[(k / 6) % std::size(matrices)];
    PDITransform transform;
    (void)transform.set(c.ctm);
    (void)c.path.PDIRmoveto(transform, {10, 10});
    (void)c.path.PDIRlineto(transform, {20, 13});
    (void)c.path.PDIRlineto(transform, {25, 30});
    const float widths[] = {2, 0.5f, 5};
    c.params.lineWidth = widths[(k / 2) % 3];
    c.params.flatness = k % 2 == 0 ? 1 : 0.25f;
    c.params.join = kJoinRound;
    c.params.startCap = c.params.endCap = PDICap::Round;
    cases.push_back(std::move(c));
  }
  // Thin round-capped rules at a new angle each, as a drawing of a few thousand lines has them: each
  // cap a shape of its own, which fill the keeper again and again.
  std::mt19937 angles(2048);
  for (int k = 0; k < 90000; ++k) {
    StrokeCase c;
    c.ctm = PDIMatrix::scaling(300.0f / 96, 300.0f / 96);
    PDITransform transform;
    (void)transform.set(c.ctm);
    const double heading = std::uniform_real_distribution<double>(0, 2 * std::numbers::pi)(angles);
    const PDIPoint from{static_cast<float>(k % 300) * 2.5f, static_cast<float>(k / 300) * 2.5f};
    (void)c.path.PDIRmoveto(transform, from);
    (void)c.path.PDIRlineto(transform, {from.x + static_cast<float>(3 * std::cos(heading)),
                                        from.y + static_cast<float>(3 * std::sin(heading))});
    c.params.lineWidth = k % 2 == 0 ? 0.16f : 0.48f;
    c.params.startCap = c.params.endCap = PDICap::Round;
    c.params.centreRule = true;
    c.params.filledOnce = true;
    cases.push_back(std::move(c));
  }
  PDIRoundPieces page;
  std::size_t points = 0, round = 0, dropped = 0;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    StrokeCase& c = cases[k];
    c.params.dashes = c.dashes;
    std::vector<std::vector<PDIPoint>> shared, kept, plain;
    const auto into = [](std::vector<std::vector<PDIPoint>>& out) {
      return [&out](std::span<const PDIPoint> polygon) {
        out.emplace_back(polygon.begin(), polygon.end());
        return PDIResult::Ok;
      };
    };
    ASSERT_EQ(PDIStrokePath(c.path, c.ctm, c.params, into(shared)), PDIResult::Ok);
    c.params.roundPieces = &page;
    const std::size_t before = page.count;
    ASSERT_EQ(PDIStrokePath(c.path, c.ctm, c.params, into(kept)), PDIResult::Ok);
    dropped += page.count < before;
    c.params.shareRoundPieces = false;
    ASSERT_EQ(PDIStrokePath(c.path, c.ctm, c.params, into(plain)), PDIResult::Ok);
    for (const auto* other : {&shared, &kept}) {
      ASSERT_EQ(other->size(), plain.size()) << "case " << k;
      for (std::size_t i = 0; i < plain.size(); ++i) {
        ASSERT_EQ((*other)[i].size(), plain[i].size()) << "case " << k << " polygon " << i;
        // Compared as bits: a zero of either sign or a NaN is a difference too.
        ASSERT_EQ(std::memcmp((*other)[i].data(), plain[i].data(), plain[i].size() * sizeof(PDIPoint)), 0)
            << "case " << k << " polygon " << i;
      }
    }
    for (const auto& polygon : plain) points += polygon.size(), round += polygon.size() > 6;
  }
  // Millions of points, many of them on round pieces, and a keeper that fills up and starts again
  // many times over.
  EXPECT_GT(points, 2000000u);
  EXPECT_GT(round, 40000u);
  EXPECT_GT(dropped, 100u);
}

// Which way round an arc of a round join or cap goes, told without the cosine and sine of its
// middle, against them. Random arcs and vectors of every size, and vectors within a hair of the
// middle's perpendicular, about arcs of no turn and of half turns, where only the cosine and sine can
// tell: where it answers, it answers as they do. And it answers for every arc of a cap (a half turn
// about a direction across it) and of a join (about the sum of its two offsets).
TEST(Stroker, ArcMiddlesAwayAsTheirCosinesAndSinesSay) {
  std::mt19937 random(90);
  const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
  const double pi = std::numbers::pi;
  const auto turned = [](double x, double y, double a) {
    return std::pair{x * std::cos(a) - y * std::sin(a), x * std::sin(a) + y * std::cos(a)};
  };
  const auto plain = [](double fx, double fy, double sweep, double tx, double ty) {
    const double mid = std::atan2(fy, fx) + sweep / 2;
    return std::cos(mid) * tx + std::sin(mid) * ty < 0;
  };
  const double sweeps[] = {0, -0.0, pi, std::nextafter(-pi, 0.0), pi - 1e-9, 1e-9 - pi, 1e-300, -1e-300};
  std::size_t answers = 0, cases = 0;
  for (int k = 0; k < 400000; ++k) {
    const double size = std::pow(10.0, uniform(-5, 5)), heading = uniform(-pi, pi);
    double fx = size * std::cos(heading), fy = size * std::sin(heading);
    if (k % 7 == 0) fx = k % 2 == 0 ? 0.0 : fx, fy = k % 2 == 0 ? fy : 0.0;  // along an axis
    const double sweep = k % 2 == 0 ? uniform(-pi, pi) : sweeps[(k / 2) % std::size(sweeps)];
    // Through at any angle from the middle, or a hair from its perpendicular.
    const double off = k % 3 == 0 ? uniform(-pi, pi) : (k % 4 < 2 ? pi / 2 : -pi / 2) * (1 + uniform(-1e-12, 1e-12));
    auto [tx, ty] = turned(fx, fy, sweep / 2 + off);
    const double reach = std::pow(10.0, uniform(-5, 5)) / size;
    tx *= reach, ty *= reach;
    const std::optional<bool> answer = PDIArcMiddleAway(fx, fy, sweep, tx, ty);
    cases += k % 3 == 0;
    if (!answer) continue;
    answers += k % 3 == 0;
    ASSERT_EQ(*answer, plain(fx, fy, sweep, tx, ty)) << fx << " " << fy << " " << sweep << " " << tx << " " << ty;
  }
  // Most of those at any angle are told.
  EXPECT_GT(answers, cases / 2);
  // Caps and joins as the stroker makes them: every one is told.
  for (int k = 0; k < 100000; ++k) {
    const double half = std::pow(10.0, uniform(-3, 3)), heading = uniform(-pi, pi);
    const double dx = std::cos(heading), dy = std::sin(heading);
    if (k % 2 == 0) {
      // A cap from n to -n about the direction d, which the two arctangents put half a turn apart,
      // a hair less or a hair more, either way.
      const double nx = -dy * half, ny = dx * half;
      double sweep = std::atan2(-ny, -nx) - std::atan2(ny, nx);
      while (sweep <= -pi) sweep += 2 * pi;
      while (sweep > pi) sweep -= 2 * pi;
      for (const double through : {1.0, -1.0}) {
        const std::optional<bool> answer = PDIArcMiddleAway(nx, ny, sweep, dx * through, dy * through);
        ASSERT_TRUE(answer.has_value()) << nx << " " << ny << " " << sweep;
        ASSERT_EQ(*answer, plain(nx, ny, sweep, dx * through, dy * through));
      }
    } else {
      // A join turning by up to a hair short of a reversal, about the sum of its offsets.
      const double bend =
          (k % 4 == 1 ? 1 : -1) * (k % 3 == 0 ? pi * (1 - std::pow(10.0, uniform(-6, -1))) : uniform(1e-6, pi - 1e-6));
      const double ax = -dy * half, ay = dx * half;
      const auto [bx, by] = turned(ax, ay, bend);
      double sweep = std::atan2(by, bx) - std::atan2(ay, ax);
      while (sweep <= -pi) sweep += 2 * pi;
      while (sweep > pi) sweep -= 2 * pi;
      const std::optional<bool> answer = PDIArcMiddleAway(ax, ay, sweep, ax + bx, ay + by);
      ASSERT_TRUE(answer.has_value()) << ax << " " << ay << " " << sweep << " " << bend;
      ASSERT_EQ(*answer, plain(ax, ay, sweep, ax + bx, ay + by));
    }
  }
}

// Whether a miter's tip lies within its limit, told from the squares, against the root: vectors a
// few units in the last place, a hair or just beyond the margin of the squares to either side of
// the limit, along the axes and at any angle, at limits of every size (where their squares leave
// the normal doubles too), and zeros, infinities and NaNs.
TEST(Stroker, ReachesAsTheirRootsSay) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const double limits[] = {1,     0.5,    3.75,  10,     1e-90, 1e90, 1e-99, 1e99, 1e-101,
                           1e101, 1e-160, 1e160, 5e-324, 0,     -1,   inf,   nan};
  const double factors[] = {1,
                            std::nextafter(1.0, 0.0),
                            std::nextafter(1.0, 2.0),
                            1 - 4e-16,
                            1 + 4e-16,
                            1 - 1e-10,
                            1 + 1e-10,
                            1 - 5e-10,
                            1 + 5e-10,
                            1 - 1e-9,
                            1 + 1e-9,
                            1 - 2e-9,
                            1 + 2e-9,
                            1 - 1e-6,
                            1 + 1e-6,
                            0.5,
                            2,
                            0,
                            1e-200,
                            1e200,
                            inf,
                            nan};
  const double headings[] = {0, std::numbers::pi / 2, std::numbers::pi, 0.3, 1.1, 2.9, -0.7, std::numbers::pi / 4};
  const auto check = [](double x, double y, double limit) {
    ASSERT_EQ(PDIWithinReach(x, y, limit), std::hypot(x, y) <= limit) << x << " " << y << " " << limit;
  };
  for (const double limit : limits)
    for (const double factor : factors)
      for (const double heading : headings) {
        const double length = limit * factor;
        const double x = length * std::cos(heading), y = length * std::sin(heading);
        check(x, y, limit);
        check(std::nextafter(x, 0.0), y, limit);
        check(x, std::nextafter(y, inf), limit);
        check(-x, -y, limit);
      }
  for (const double odd : {inf, -inf, nan})
    for (const double limit : limits) check(odd, 1, limit), check(1, odd, limit), check(odd, odd, limit);
  // Random tips a hair from limits of every size, where the margin is met and where it is not.
  std::mt19937 random(77);
  const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
  for (int k = 0; k < 200000; ++k) {
    const double limit = std::pow(10.0, uniform(-110, 110)), heading = uniform(-std::numbers::pi, std::numbers::pi);
    const double spread = k % 2 == 0 ? 1e-8 : 1e-14, length = limit * (1 + uniform(-spread, spread));
    check(length * std::cos(heading), length * std::sin(heading), limit);
  }
}

// The stroker takes the length of an upright or level step as the size of its one nonzero
// coordinate, without the root: the library's root must give exactly that, at every size and for
// zeros of either sign, or the outline of such a step would move.
TEST(Stroker, UprightStepsHaveTheLengthsOfTheirRoots) {
  const double inf = std::numeric_limits<double>::infinity();
  const double sizes[] = {0,
                          1,
                          0.5,
                          0.78125,
                          3.125,
                          1e-3,
                          std::nextafter(1.0, 2.0),
                          std::numeric_limits<double>::min(),
                          std::numeric_limits<double>::denorm_min(),
                          std::numeric_limits<double>::min() / 3,
                          std::numeric_limits<double>::max(),
                          1e-300,
                          1e300,
                          6.5e7,
                          inf};
  for (const double size : sizes)
    for (const double along : {size, -size})
      for (const double zero : {0.0, -0.0}) {
        EXPECT_EQ(std::hypot(along, zero), std::fabs(along)) << along;
        EXPECT_EQ(std::hypot(zero, along), std::fabs(along)) << along;
      }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(std::hypot(nan, 0.0)) && std::isnan(std::hypot(-0.0, nan)));
  std::mt19937 random(5);
  for (int k = 0; k < 100000; ++k) {
    const double along = std::ldexp(std::uniform_real_distribution<double>(-1, 1)(random),
                                    std::uniform_int_distribution<int>(-1070, 1023)(random));
    ASSERT_EQ(std::hypot(along, 0.0), std::fabs(along)) << along;
    ASSERT_EQ(std::hypot(-0.0, along), std::fabs(along)) << along;
  }
}

// The convexity that decides whether abutting dashes are merged: polygons of three to five points
// take a shorter way than others, to fixed point too, which must give the same verdict. Against the
// general way, which takes points to fixed point as the filler does, over the polygons of the page
// of strokes and small polygons on and about the fixed-point grid on both sides of the origin:
// tiny, of repeated or collinear points, folded, touching themselves, stars, and near the
// coordinate limit; and the rectangles of stroked segments, whose parallelograms take a shorter
// way still.
TEST(Stroker, SmallPolygonsConvexInFixedAsEveryPolygon) {
  std::vector<std::vector<PDIPoint>> polygons;
  for (StrokeCase& c : pageOfStrokes()) {
    c.params.dashes = c.dashes;
    c.params.centreRule = c.params.filledOnce = false;
    ASSERT_EQ(PDIStrokePath(c.path, c.ctm, c.params,
                            [&](std::span<const PDIPoint> polygon) {
                              polygons.emplace_back(polygon.begin(), polygon.end());
                              return PDIResult::Ok;
                            }),
              PDIResult::Ok);
  }
  std::mt19937 random(22);
  const float units[] = {1.0f / 256, 1.0f / 512, 0.01f, 1, 30};
  for (int k = 0; k < 300000; ++k) {
    // Corners a few units apart about a point anywhere, some halfway between fixed points.
    const float unit = units[k % 5];
    const float far = k % 50 == 0 ? 4194303.5f : k % 50 == 1 ? 4194304.0f : 0;
    // Some left of or above the origin, where rounding half away from zero goes the other way.
    const float sx = k % 4 == 3 ? -1.0f : 1.0f, sy = k % 8 >= 6 ? -1.0f : 1.0f;
    const PDIPoint at{sx * (far + static_cast<float>(random() % 2000) / 7),
                      sy * static_cast<float>(random() % 2000) / 3};
    const std::size_t size = 3 + k % 3;
    std::vector<PDIPoint> small;
    for (std::size_t i = 0; i < size; ++i) {
      const auto step = [&] { return (static_cast<float>(random() % 7) - 3 + (random() % 3 == 0 ? 0.5f : 0)) * unit; };
      small.push_back({at.x + step(), at.y + step()});
    }
    if (k % 7 == 0) small[2] = {(small[1].x + small[0].x) / 2, (small[1].y + small[0].y) / 2};  // on a side
    if (k % 11 == 0) small[size - 1] = small[k % 3];                                            // repeated
    if (k % 13 == 0) std::swap(small[1], small[2]);                                             // folded
    if (k % 17 == 0) {
      // Points taken twice round a circle, some moved a little: of five, a star that turns twice.
      for (std::size_t i = 0; i < size; ++i) {
        const double angle = 4 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(size);
        small[i] = {at.x + static_cast<float>(std::cos(angle) * 3 * unit) + (random() % 4 == 0 ? unit / 4 : 0),
                    at.y + static_cast<float>(std::sin(angle) * 3 * unit)};
      }
    }
    polygons.push_back(std::move(small));
  }
  // Rectangles of stroked segments, turned any way, across a page of 4,961 pixels and out to the
  // coordinate limit: most are parallelograms in fixed point, some only nearly. Among them those of
  // no width or no length, folded ones (a corner moved to the other side of the opposite one) and
  // ones crossing themselves (two corners swapped), in both orientations.
  for (int k = 0; k < 200000; ++k) {
    const double angle = std::uniform_real_distribution<double>(0, 2 * std::numbers::pi)(random);
    const double length = k % 9 == 0 ? 0 : std::uniform_real_distribution<double>(0.01, 300)(random);
    const double half = k % 10 == 0 ? 0 : std::uniform_real_distribution<double>(0.002, 4)(random);
    const double limit = k % 40 == 0 ? 4194303.0 : k % 40 == 1 ? 4194304.0 : 4961;
    const double x = std::uniform_real_distribution<double>(-limit, limit)(random);
    const double y = std::uniform_real_distribution<double>(-limit, limit)(random);
    const double dx = std::cos(angle), dy = std::sin(angle);
    const auto at = [&](double along, double across) {
      return PDIPoint{static_cast<float>(x + along * dx - across * dy),
                      static_cast<float>(y + along * dy + across * dx)};
    };
    std::vector<PDIPoint> rectangle{at(0, half), at(length, half), at(length, -half), at(0, -half)};
    if (k % 5 == 1) std::reverse(rectangle.begin(), rectangle.end());
    if (k % 23 == 0) std::swap(rectangle[1], rectangle[2]);
    if (k % 29 == 0) rectangle[2] = at(-length, half + 1);
    polygons.push_back(std::move(rectangle));
  }
  // Parallelograms exactly on the fixed-point grid, of every sign of turn.
  for (const float unit : {1.0f / 256, 1.0f, 1000.0f}) {
    for (int ax = -2; ax <= 2; ++ax)
      for (int ay = -2; ay <= 2; ++ay)
        for (int bx = -2; bx <= 2; ++bx)
          for (int by = -2; by <= 2; ++by) {
            const PDIPoint o{-3.5f, 7.25f}, a{ax * unit, ay * unit}, b{bx * unit, by * unit};
            polygons.push_back({o, {o.x + a.x, o.y + a.y}, {o.x + a.x + b.x, o.y + a.y + b.y}, {o.x + b.x, o.y + b.y}});
          }
  }
  // Quads and pentagons with one corner half a fixed unit off the line of its neighbours, either
  // way, in every quadrant and with the axes swapped: rounding half away from zero decides whether
  // the corner is a dent, a bulge or on the line.
  for (const float sx : {1.0f, -1.0f})
    for (const float sy : {1.0f, -1.0f})
      for (const float off : {10.5f, 9.5f, 10.25f})
        for (const bool swapped : {false, true})
          for (const bool reversed : {false, true})
            for (const float far : {0.0f, 3000.0f}) {
              const auto at = [&](float a, float b) {
                const float x = swapped ? b : a, y = swapped ? a : b;
                return PDIPoint{sx * (far + x / 256), sy * (far + y / 256)};
              };
              std::vector<PDIPoint> quad{at(10, 0), at(off, 5), at(10, 10), at(20, 5)};
              std::vector<PDIPoint> five{at(10, 0), at(off, 5), at(10, 10), at(20, 10), at(20, 0)};
              for (auto* ring : {&quad, &five}) {
                if (reversed) std::reverse(ring->begin(), ring->end());
                polygons.push_back(*ring);
              }
            }
  // Convex polygons of both orientations with one coordinate, any one, at the limit, beyond it or
  // NaN: each is false, whichever point and coordinate it is.
  const float beyond[] = {4194304.0f, -4194304.0f, std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()};
  for (std::size_t size = 3; size <= 5; ++size)
    for (const float turn : {1.0f, -1.0f})
      for (std::size_t i = 0; i < size; ++i)
        for (const float bad : beyond)
          for (int coordinate = 0; coordinate < 2; ++coordinate) {
            std::vector<PDIPoint> ring;
            for (std::size_t j = 0; j < size; ++j) {
              const double angle = turn * 2 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(size);
              ring.push_back(
                  {static_cast<float>(10 + 5 * std::cos(angle)), static_cast<float>(10 + 5 * std::sin(angle))});
            }
            (coordinate == 0 ? ring[i].x : ring[i].y) = bad;
            polygons.push_back(std::move(ring));
          }
  // Triangles, quads and pentagons of both orientations with one point the same as the next in
  // fixed point, each in turn and the last as the first: the same in float, or apart by less than
  // half a fixed unit.
  for (std::size_t size = 3; size <= 5; ++size)
    for (const float turn : {1.0f, -1.0f})
      for (std::size_t i = 0; i < size; ++i)
        for (const float apart : {0.0f, 1.0f / 1024}) {
          std::vector<PDIPoint> ring;
          for (std::size_t j = 0; j < size; ++j) {
            const double angle = turn * 2 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(size);
            ring.push_back(
                {static_cast<float>(10 + 5 * std::cos(angle)), static_cast<float>(10 + 5 * std::sin(angle))});
          }
          ring[(i + 1) % size] = {ring[i].x + apart, ring[i].y};
          polygons.push_back(std::move(ring));
        }
  std::pmr::vector<PDIFixedPoint> scratch;
  std::size_t few = 0, convex = 0;
  for (std::size_t i = 0; i < polygons.size(); ++i) {
    const bool general = PDIConvexInFixed(polygons[i], scratch, true);
    ASSERT_EQ(PDIConvexInFixed(polygons[i], scratch), general) << "polygon " << i;
    few += polygons[i].size() >= 3 && polygons[i].size() <= 5, convex += general;
  }
  // Both verdicts, often, and most polygons small.
  EXPECT_GT(few, polygons.size() / 2);
  EXPECT_GT(convex, polygons.size() / 4);
  EXPECT_LT(convex, polygons.size() * 9 / 10);
}

// Strokes the path into a path of its polygons and fills that through the clip onto `device`;
// answers the number of polygons.
std::size_t fillLoneOutline(const PDIPath& path, const PDIMatrix& ctm, const PDIStrokeParams& params,
                            const PDIClipNode& node, PDIFillDevice& device) {
  PDIPath outline;
  std::size_t polygons = 0;
  EXPECT_EQ(PDIStrokePath(path, ctm, params,
                          [&](std::span<const PDIPoint> piece) {
                            ++polygons;
                            return outline.PDIPathAddPolygon(piece);
                          }),
            PDIResult::Ok);
  PDIGlueList list;
  PDIPathToGlue(outline, 1, node.bounds(), list, PDIGlueForm::Reduced);
  EXPECT_EQ(PDIFillScanConvert(device, list, &node, {0, PixelRule::Centre, true}), GlueResult::Ok);
  return polygons;
}

// The outline filled as for any fill and as for a fill once, [0] and [1]: the pixels of a page
// `size` pixels square, row by row, and the polygons.
void fillOutlineEachWay(const PDIPath& path, const PDIMatrix& ctm, PDIStrokeParams params, const PDIClipNode& node,
                        int size, bool trapezoids, std::vector<int> (&painted)[2], std::size_t (&polygons)[2]) {
  for (const bool once : {false, true}) {
    params.filledOnce = once;
    BitPlaneDevice device(size, size, trapezoids);
    polygons[once] = fillLoneOutline(path, ctm, params, node, device);
    ASSERT_FALSE(device.paintedTwice());
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) painted[once].push_back(device.at(x, y));
  }
}

// Passes a fill far from the origin on to a page, moved by (-x, -y); trapezoids as their spans.
class MovedDevice final : public PDIFillDevice {
 public:
  MovedDevice(BitPlaneDevice& page, std::int32_t x, std::int32_t y) : page_(page), x_(x), y_(y) {}
  GlueResult fillSpan(std::int32_t y, std::int32_t x0, std::int32_t x1) override {
    return page_.fillSpan(y - y_, x0 - x_, x1 - x_);
  }
  GlueResult fillRect(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) override {
    return page_.fillRect(x0 - x_, y0 - y_, x1 - x_, y1 - y_);
  }
  GlueResult fillTrapezoid(const PDITrapezoid& t) override { return PDITrapezoidToSpans(t, *this); }
  bool takesTrapezoids() const override { return true; }

 private:
  BitPlaneDevice& page_;
  std::int32_t x_, y_;
};

// A lone segment filled once leaves out the caps that add no pixel centre to it, and goes out as
// one rectangle where the fill paints that as it sweeps it: against the same stroke with every
// polygon, at print scales, through a clip box and through an upright rectangle.
TEST(Stroker, LoneSegmentsKeepTheirPixels) {
  std::mt19937 random(31);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  constexpr int kPage = 128;
  const PDICap caps[] = {PDICap::Round, PDICap::Flat, PDICap::Square, PDICap::Triangle};
  const float widths[] = {0.16f, 0.25f, 0.48f, 0.5f, 1.6f};
  std::size_t fewer = 0, alone = 0;
  // Enough trials that those without a round cap, which alone may leave a cap out, are many.
  for (int trial = 0; trial < 6000; ++trial) {
    // 300 and 600 dpi, now and then turned; widths that the pen widens to a pixel and wider ones.
    const float scale = trial % 2 == 0 ? 3.125f : 6.25f;
    const double turn = trial % 5 == 4 ? uniform(0, 6.3f) : 0;
    const PDIMatrix ctm{scale * static_cast<float>(std::cos(turn)),
                        scale * static_cast<float>(std::sin(turn)),
                        -scale * static_cast<float>(std::sin(turn)),
                        scale * static_cast<float>(std::cos(turn)),
                        uniform(-2, 2),
                        uniform(-2, 2),
                        0};
    PDITransform transform;
    ASSERT_EQ(transform.set(ctm), PDIResult::Ok);
    // Most inside the page, some across its edges.
    const float extent = kPage / scale, margin = trial % 8 == 7 ? -1.0f : 2.0f;
    const PDIPoint a{uniform(margin, extent - margin), uniform(margin, extent - margin)};
    PDIPoint b{uniform(margin, extent - margin), uniform(margin, extent - margin)};
    // Upright, nearly upright, short and of no length.
    switch (trial % 6) {
      case 0: b.x = a.x; break;
      case 1: b.y = a.y; break;
      case 2: b.x = a.x + uniform(-0.02f, 0.02f); break;
      case 3: b = {a.x + uniform(-1, 1), a.y + uniform(-1, 1)}; break;
      case 4: b = trial % 12 == 4 ? a : b; break;
      default: break;
    }
    PDIPath path;
    ASSERT_EQ(path.PDIRmoveto(transform, a), PDIResult::Ok);
    ASSERT_EQ(path.PDIRlineto(transform, b), PDIResult::Ok);
    PDIStrokeParams params;
    params.lineWidth = trial % 7 == 6 ? uniform(0.05f, 3) : widths[random() % 5];
    params.startCap = caps[random() % 4];
    params.endCap = trial % 3 == 0 ? params.startCap : caps[random() % 4];
    params.flatness = trial % 4 == 3 ? 0.25f : 1;
    params.centreRule = true;
    // Clipped by a box or an upright rectangle, across the line now and then.
    const bool across = trial % 5 == 2;
    const float x0 = across ? uniform(0, 60) : 0, y0 = across ? uniform(0, 60) : 0;
    const float x1 = across ? uniform(70, kPage - 1) : kPage - 1, y1 = across ? uniform(70, kPage - 1) : kPage - 1;
    std::shared_ptr<PDIClipPolygon> polygon;
    if (trial % 4 == 1) {
      polygon = std::make_shared<PDIClipPolygon>();
      const float q0 = std::round(x0 * 256) / 256, q1 = std::round(x1 * 256) / 256;
      polygon->list = testing::glueOf({{{q0, y0}, {q1, y0}, {q1, y1}, {q0, y1}}});
      polygon->rectangle = std::round(y0 * 256) / 256 == y0 && std::round(y1 * 256) / 256 == y1;
    }
    const PDIClipNode node = polygon ? PDIClipNode{{0, 0, kPage - 1, kPage - 1}, polygon, false}
                                     : PDIClipNode{{x0, y0, x1, y1}, nullptr, false};
    params.clipBox = node.bounds();
    params.clipRectangular = !polygon || polygon->rectangle;
    std::vector<int> painted[2];
    std::size_t polygons[2] = {0, 0};
    ASSERT_NO_FATAL_FAILURE(fillOutlineEachWay(path, ctm, params, node, kPage, trial % 2 == 1, painted, polygons));
    ASSERT_EQ(painted[1], painted[0]) << "trial " << trial;
    fewer += polygons[1] < polygons[0];
    alone += polygons[1] == 1 && polygons[0] > 1;
  }
  // Caps left out often, and strokes sent as one polygon often, but not always.
  EXPECT_GT(fewer, 600u);
  EXPECT_GT(alone, 300u);
  EXPECT_LT(fewer, 3000u);
}

// A solid line filled once under the centre rule sends each straight upright or level run as one
// body, and the miter at a corner between an upright and a level segment as the square that the
// body after it takes back: against the outline of every segment and join. Outlines on the device
// grid and off it, at 300 and 600 dpi, upright, turned by quarter turns and by any angle (where
// nothing merges), closed and open with every cap and join, miter limits either side of the
// square's reach, steps shorter than half the pen and longer, now and then going back on
// themselves or slanted, through a box or a polygon.
TEST(Stroker, StraightRunsAndSquareCornersKeepTheirPixels) {
  std::mt19937 random(600);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  constexpr int kPage = 128;
  const PDICap caps[] = {PDICap::Round, PDICap::Flat, PDICap::Square, PDICap::Triangle};
  const std::uint32_t joins[] = {kJoinMiterClipped, kJoinMiterOrBevel, kJoinRound, kJoinBevel};
  const float limits[] = {1, 1.41f, 1.4143f, 1.5f, 10};
  const float widths[] = {0.16f, 0.25f, 0.5f, 1.6f, 3.2f};
  const PDIPoint axes[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  std::size_t fewer = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const float s = trial % 2 == 0 ? 3.125f : 6.25f;
    const float ox = trial % 3 == 0 ? 0 : uniform(-2, 2), oy = trial % 3 == 0 ? 0 : uniform(-2, 2);
    const PDIMatrix turns[] = {{s, 0, 0, s, ox, oy, 0},
                               {0, s, -s, 0, kPage + ox, oy, 0},
                               {-s, 0, 0, -s, kPage + ox, kPage + oy, 0},
                               {0, -s, s, 0, ox, kPage + oy, 0},
                               {s * 0.8f, s * 0.6f, -s * 0.6f, s * 0.8f, kPage / 3.0f, oy, 0}};
    const PDIMatrix ctm = turns[trial % 9 == 8 ? 4 : trial % 4];
    PDITransform transform;
    ASSERT_EQ(transform.set(ctm), PDIResult::Ok);
    // Steps of a device pixel at 600 dpi (the grid of many drawings), or of any length.
    const float unit = trial % 5 < 3 ? 0.16f : uniform(0.02f, 1.5f);
    const float extent = kPage / s;
    PDIPoint at{std::round(uniform(4, extent - 4) / 0.16f) * 0.16f, std::round(uniform(4, extent - 4) / 0.16f) * 0.16f};
    if (trial % 7 == 6) at = {uniform(4, extent - 4), uniform(4, extent - 4)};
    PDIPath path;
    ASSERT_EQ(path.PDIRmoveto(transform, at), PDIResult::Ok);
    std::size_t axis = random() % 4;
    const int points = 2 + static_cast<int>(random() % 24);
    for (int i = 0; i < points; ++i) {
      // Mostly on the same way or a quarter turn from it, now and then back or slanted.
      const unsigned way = random() % 16;
      axis = way < 7 ? axis : way < 14 ? (axis + 1 + 2 * (way % 2)) % 4 : way == 14 ? (axis + 2) % 4 : axis;
      const float length = unit * static_cast<float>(1 + random() % 4);
      PDIPoint step{axes[axis].x * length, axes[axis].y * length};
      if (way == 15) step.x += unit;
      at = {std::clamp(at.x + step.x, 1.0f, extent - 1), std::clamp(at.y + step.y, 1.0f, extent - 1)};
      ASSERT_EQ(path.PDIRlineto(transform, at), PDIResult::Ok);
    }
    if (trial % 3 != 0) {
      ASSERT_EQ(path.PDIRclosepath(), PDIResult::Ok);
    }
    PDIStrokeParams params;
    params.lineWidth = trial % 11 == 10 ? uniform(0.05f, 2) : widths[random() % 5];
    params.join = joins[trial % 8 < 5 ? trial % 2 : random() % 4];
    params.miterLimit = limits[random() % 5];
    params.startCap = caps[random() % 4];
    params.endCap = trial % 3 == 1 ? params.startCap : caps[random() % 4];
    params.centreRule = true;
    std::shared_ptr<PDIClipPolygon> polygon;
    if (trial % 4 == 1) {
      polygon = std::make_shared<PDIClipPolygon>();
      polygon->list = testing::glueOf({{{3.5f, 2}, {120, 9.25f}, {125, 125}, {2, 110.5f}}});
    }
    const PDIClipNode node = polygon
                                 ? PDIClipNode{{0, 0, kPage - 1, kPage - 1}, polygon, false}
                                 : PDIClipNode{{uniform(0, 30), uniform(0, 30), kPage - 1, kPage - 1}, nullptr, false};
    params.clipBox = node.bounds();
    std::vector<int> painted[2];
    std::size_t polygons[2] = {0, 0};
    ASSERT_NO_FATAL_FAILURE(fillOutlineEachWay(path, ctm, params, node, kPage, trial % 2 == 1, painted, polygons));
    ASSERT_EQ(painted[1], painted[0]) << "trial " << trial;
    ASSERT_LE(polygons[1], polygons[0]) << "trial " << trial;
    fewer += polygons[1] < polygons[0];
  }
  EXPECT_GT(fewer, 1000u);
}

// The caps that a lone segment leaves out are found in 24.8 from the points of its polygons: out
// to the largest coordinates it compares there, just under 2^22 pixels, they add no pixel either.
// Upright, nearly upright and slanted segments of every cap, a pixel or a few wide, near the origin
// and far from it, against the same stroke with every polygon.
TEST(Stroker, LoneSegmentsFarOutKeepTheirPixels) {
  std::mt19937 random(47);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  constexpr int kPage = 64;
  const std::int32_t origins[] = {0, 3000, 1000000, 4194304 - 2 * kPage};
  const PDICap caps[] = {PDICap::Round, PDICap::Flat, PDICap::Square, PDICap::Triangle};
  std::size_t fewer = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const std::int32_t origin = origins[trial % 4];
    const auto far = static_cast<float>(origin);
    const PDIPoint a{far + uniform(8, kPage - 8), far + uniform(8, kPage - 8)};
    const float length = uniform(0.5f, 20);
    PDIPoint b = a;
    switch (trial / 4 % 3) {
      case 0: b.y += length; break;
      case 1: b.x += length, b.y += uniform(-0.3f, 0.3f); break;
      default: b.x += length, b.y += uniform(-length, length); break;
    }
    PDIPath path;
    ASSERT_EQ(path.PDIRmovetods(a), PDIResult::Ok);
    ASSERT_EQ(path.PDIRlinetods(b), PDIResult::Ok);
    PDIStrokeParams params;
    params.lineWidth = uniform(0.5f, 4);
    params.startCap = caps[random() % 4];
    params.endCap = caps[random() % 4];
    params.flatness = trial % 2 == 0 ? 0.25f : 1;
    params.centreRule = true;
    const PDIClipNode node{{far, far, far + kPage - 1, far + kPage - 1}, nullptr, false};
    params.clipBox = node.bounds();
    params.clipRectangular = true;
    std::vector<int> painted[2];
    std::size_t polygons[2] = {0, 0};
    for (const bool once : {false, true}) {
      params.filledOnce = once;
      BitPlaneDevice page(kPage, kPage);
      MovedDevice device(page, origin, origin);
      polygons[once] = fillLoneOutline(path, PDIMatrix{}, params, node, device);
      ASSERT_EQ(page.outside, 0) << "trial " << trial;
      for (int y = 0; y < kPage; ++y)
        for (int x = 0; x < kPage; ++x) painted[once].push_back(page.at(x, y) != 0);
    }
    ASSERT_EQ(painted[1], painted[0]) << "trial " << trial;
    fewer += polygons[1] < polygons[0];
  }
  EXPECT_GT(fewer, 400u);
}

// A lone segment with a round cap goes out as it is built, filled once or not: the same polygons,
// bit for bit and in the same order. A page of thin rules at print scale: upright, nearly upright
// and slanted, short and long, of no length, across the clip's edges, at 300 and 600 dpi, upright,
// turned and mirrored, with a round cap at either end or both and the other of every kind.
TEST(Stroker, LoneSegmentsWithRoundCapsGoOutAsBuilt) {
  std::mt19937 random(62);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  const PDICap caps[] = {PDICap::Round, PDICap::Flat, PDICap::Square, PDICap::Triangle};
  const float widths[] = {0.16f, 0.25f, 0.48f, 0.64f, 1.6f};
  const PDIMatrix pens[] = {PDIMatrix::scaling(3.125f, 3.125f), PDIMatrix::scaling(6.25f, 6.25f),
                            PDIMatrix{2.5f, 1.875f, -1.875f, 2.5f, 40, -20, 0},
                            PDIMatrix{3.125f, 0, 0, -3.125f, 0, 3500, 0}};
  std::size_t points = 0;
  for (int trial = 0; trial < 8000; ++trial) {
    const PDIMatrix& ctm = pens[trial % 4];
    PDITransform transform;
    ASSERT_EQ(transform.set(ctm), PDIResult::Ok);
    const PDIPoint a{uniform(-5, 800), uniform(-5, 1100)};
    PDIPoint b{a.x + uniform(-40, 40), a.y + uniform(-40, 40)};
    switch (trial % 6) {
      case 0: b.x = a.x; break;
      case 1: b.y = a.y; break;
      case 2: b.x = a.x + uniform(-0.01f, 0.01f); break;
      case 3: b = trial % 12 == 3 ? a : PDIPoint{a.x + uniform(-1, 1), a.y + uniform(-1, 1)}; break;
      default: break;
    }
    PDIPath path;
    ASSERT_EQ(path.PDIRmoveto(transform, a), PDIResult::Ok);
    ASSERT_EQ(path.PDIRlineto(transform, b), PDIResult::Ok);
    PDIStrokeParams params;
    params.lineWidth = trial % 7 == 6 ? uniform(0.05f, 3) : widths[trial / 7 % 5];
    params.startCap = trial % 3 == 1 ? caps[random() % 4] : PDICap::Round;
    params.endCap = trial % 3 == 2 ? caps[random() % 4] : PDICap::Round;
    params.flatness = trial % 4 == 3 ? 0.25f : 1;
    params.centreRule = true;
    params.clipBox = PDIBox{0, 0, 2549, 3299};
    params.clipRectangular = trial % 5 != 4;
    std::vector<std::vector<PDIPoint>> out[2];
    for (const bool once : {false, true}) {
      params.filledOnce = once;
      ASSERT_EQ(PDIStrokePath(path, ctm, params,
                              [&](std::span<const PDIPoint> polygon) {
                                out[once].emplace_back(polygon.begin(), polygon.end());
                                return PDIResult::Ok;
                              }),
                PDIResult::Ok);
    }
    ASSERT_EQ(out[1].size(), out[0].size()) << "trial " << trial;
    for (std::size_t i = 0; i < out[0].size(); ++i) {
      ASSERT_EQ(out[1][i].size(), out[0][i].size()) << "trial " << trial << " polygon " << i;
      ASSERT_EQ(std::memcmp(out[1][i].data(), out[0][i].data(), out[0][i].size() * sizeof(PDIPoint)), 0)
          << "trial " << trial << " polygon " << i;
      points += out[0][i].size();
    }
  }
  EXPECT_GT(points, 80000u);  // some three polygons a rule
}

// The outline that goes straight into the fill's points is the list that the fill makes of the
// path built from the same stroke's polygons, point for point and with the same box: over the
// page of strokes at 300 and 600 dpi, held back and merged (filled once under the centre rule)
// and not, and lone rules of every cap inside a clip box.
TEST(Stroker, OutlineIntoTheFillAsThroughAPath) {
  std::vector<StrokeCase> cases = pageOfStrokes();
  std::mt19937 random(52);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  const PDICap caps[] = {PDICap::Flat, PDICap::Round, PDICap::Square, PDICap::Triangle};
  for (int k = 0; k < 2000; ++k) {
    StrokeCase c;
    const float scale = k % 2 == 0 ? 3.125f : 6.25f;
    c.ctm = PDIMatrix::scaling(scale, scale);
    PDITransform transform;
    (void)transform.set(c.ctm);
    const PDIPoint a{uniform(1, 300), uniform(1, 300)};
    const PDIPoint b =
        k % 3 == 0 ? PDIPoint{a.x, a.y + uniform(0.1f, 40)} : PDIPoint{a.x + uniform(-9, 9), a.y + uniform(-9, 9)};
    (void)c.path.PDIRmoveto(transform, a);
    (void)c.path.PDIRlineto(transform, b);
    c.params.lineWidth = uniform(0.16f, 12);
    c.params.startCap = caps[random() % 4];
    c.params.endCap = caps[random() % 4];
    c.params.flatness = k % 4 == 0 ? 0.25f : 1;
    c.params.centreRule = c.params.filledOnce = true;
    c.params.clipRectangular = k % 5 != 0;
    cases.push_back(std::move(c));
  }
  std::size_t polygons = 0;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    StrokeCase& c = cases[k];
    c.params.dashes = c.dashes;
    for (const float twice : {1.0f, 2.0f}) {
      if (twice != 1 && k >= 1200) break;  // the rules are at both scales already
      const PDIMatrix ctm{
          c.ctm.a * twice, c.ctm.b * twice, c.ctm.c * twice, c.ctm.d * twice, c.ctm.tx * twice, c.ctm.ty * twice, 0};
      for (const bool clipped : {false, true}) {
        PDIStrokeParams params = c.params;
        if (clipped) params.clipBox = PDIBox{0, 0, 2400 * twice, 3200 * twice};
        PDIPath path;
        ASSERT_EQ(PDIStrokePath(c.path, ctm, params,
                                [&](std::span<const PDIPoint> polygon) { return path.PDIPathAddPolygon(polygon); }),
                  PDIResult::Ok);
        PDIGlueList through, straight;
        PDIPathToGlue(path, 1, std::nullopt, through, PDIGlueForm::Reduced);
        PDIGluePolygons outline(straight, k % 2 == 0 ? 0 : 64);
        ASSERT_EQ(PDIStrokePath(c.path, ctm, params, outline), PDIResult::Ok);
        ASSERT_TRUE(PDIGlueEqual(straight, through)) << "case " << k << " scale " << twice << " clipped " << clipped;
        polygons += outline.polygons();
      }
    }
  }
  EXPECT_GT(polygons, 500000u);
}

// Glyph-like closed outlines of segments a pixel or two long at every angle, at 600 dpi and far
// out on the page, dashed without gaps with round caps and joins, as a converter draws text as
// paths: the held bodies, caps and joins taken as convex and turned as they are made give the
// polygons of every one looked at, point for point and in the same order, and the outline into
// the fill is the list through a path of them, each turned as its area says. Pens on both sides of
// the bounds, bends from next to nothing to sharp, and bodies down to a hundredth of a pixel.
TEST(Stroker, GlyphOutlinesTakenAsMadeGiveTheOutlineOfEveryOneLookedAt) {
  std::mt19937 random(2253);
  const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
  const float dpi = 600.0f / 96;
  const float widths[] = {0.5f, 0.16f, 0.08f, 1.6f, 3};
  const float flatnesses[] = {1, 0.25f, 0.2f};
  const std::vector<float> patterns[] = {{1, 0}, {0.3f, 0}, {1, 0, 2, 0}};
  std::size_t polygons = 0;
  for (int k = 0; k < 300; ++k) {
    // Far enough out, now and then, for points beyond the bound of those taken as made.
    const float tx = k % 10 == 9 ? 16370 : static_cast<float>(uniform(0, 4000));
    const float ty = k % 10 == 8 ? -16375 : static_cast<float>(uniform(0, 6000));
    const PDIMatrix ctm{dpi, 0, 0, dpi, tx, ty, 0};
    PDITransform transform;
    (void)transform.set(ctm);
    PDIPath path;
    for (int contour = 0; contour < 3; ++contour) {
      // A wavy loop, or a polygon of straight runs at a few angles, cut into steps of 0.1 to 0.4 units.
      const double radius = uniform(1, 6), wave = uniform(0, 0.4), phase = uniform(0, 6.3);
      const int lobes = static_cast<int>(random() % 6);
      const bool wavy = (k + contour) % 2 == 0;
      const double cx = uniform(0, 20), cy = uniform(0, 20);
      std::vector<PDIPoint> points;
      if (wavy) {
        for (double t = 0; t < 2 * std::numbers::pi; t += uniform(0.1, 0.4) / radius) {
          const double r = radius * (1 + wave * std::sin(lobes * t + phase));
          points.push_back({static_cast<float>(cx + r * std::cos(t)), static_cast<float>(cy + r * std::sin(t))});
        }
      } else {
        double x = cx, y = cy, angle = 0;
        for (int side = 0; side < 7; ++side) {
          angle += std::numbers::pi / 12 * static_cast<double>(1 + random() % 8);
          const double run = uniform(0.3, 3);
          for (double along = 0; along < run;) {
            // Now and then a step of next to nothing.
            const double step = random() % 13 == 0 ? uniform(0.0015, 0.01) : uniform(0.1, 0.4);
            along += step, x += step * std::cos(angle), y += step * std::sin(angle);
            points.push_back({static_cast<float>(x), static_cast<float>(y)});
          }
        }
      }
      ASSERT_EQ(path.PDIRmoveto(transform, points[0]), PDIResult::Ok);
      for (std::size_t i = 1; i < points.size(); ++i) ASSERT_EQ(path.PDIRlineto(transform, points[i]), PDIResult::Ok);
      ASSERT_EQ(path.PDIRclosepath(), PDIResult::Ok);
    }
    // An upright line, so that the outline is held to be merged.
    ASSERT_EQ(path.PDIRmoveto(transform, {0, 0}), PDIResult::Ok);
    ASSERT_EQ(path.PDIRlineto(transform, {0, 3}), PDIResult::Ok);
    std::vector<float> dashes = patterns[k % std::size(patterns)];
    PDIStrokeParams params;
    params.lineWidth = widths[(k / 3) % std::size(widths)];
    for (float& length : dashes) length *= params.lineWidth;
    params.dashes = dashes;
    params.dashOffset = k % 4 == 0 ? static_cast<float>(uniform(-3, 3)) : -2 * params.lineWidth;
    params.join = kJoinRound;
    params.startCap = params.endCap = params.dashCap = PDICap::Round;
    params.flatness = flatnesses[(k / 2) % std::size(flatnesses)];
    params.centreRule = params.filledOnce = true;
    const std::string name = "outline " + std::to_string(k);
    sameOutlineWithCapsOnDemand(path, ctm, params, name);
    if (::testing::Test::HasFatalFailure()) return;
    PDIPath through;
    ASSERT_EQ(PDIStrokePath(path, ctm, params,
                            [&](std::span<const PDIPoint> polygon) { return through.PDIPathAddPolygon(polygon); }),
              PDIResult::Ok);
    PDIGlueList expected, straight;
    PDIPathToGlue(through, 1, std::nullopt, expected, PDIGlueForm::Reduced);
    PDIGluePolygons outline(straight, 64);
    ASSERT_EQ(PDIStrokePath(path, ctm, params, outline), PDIResult::Ok);
    ASSERT_TRUE(PDIGlueEqual(straight, expected)) << name;
    polygons += outline.polygons();
  }
  EXPECT_GT(polygons, 200000u);
}

TEST(Stroker, RefusesUnstrokablePathsAndPassesEmitFailures) {
  PDIPath path;
  ASSERT_EQ(path.PDIRmovetods({1, 1}), PDIResult::Ok);
  ASSERT_EQ(path.PDIRlinetods({20, 30}), PDIResult::Ok);
  const auto failing = [](std::span<const PDIPoint>) { return PDIResult::SizeOrCallback; };
  EXPECT_EQ(PDIStrokePath(path, PDIMatrix{}, {}, failing), PDIResult::NoMemory);
  path.setHints(kHintNotStrokable);
  EXPECT_EQ(PDIStrokePath(path, PDIMatrix{}, {}, failing), PDIResult::SizeOrCallback);
  EXPECT_EQ(PDIStrokePath(PDIPath{}, PDIMatrix{}, {}, failing), PDIResult::Ok);
  // A merged outline of abutting dashes, its runs and the polygons left in, stops at the polygon
  // whose emit fails: those before it went out as they go out when none fails, and none after.
  const std::vector<float> dashes{1.5f, 0};
  PDIStrokeParams params = roundAbuttingDashes(dashes, 1.5f);
  params.filledOnce = true;
  const PDIPath steps = staircase(12, 7);
  const std::vector<std::vector<PDIPoint>> all = strokedPolygons(steps, params);
  ASSERT_GT(all.size(), 20u);
  for (const std::size_t stop : {std::size_t{0}, std::size_t{1}, std::size_t{5}, all.size() / 2, all.size() - 1}) {
    // Only the one emit fails: a polygon sent after it would be taken.
    std::vector<std::vector<PDIPoint>> some;
    std::size_t calls = 0;
    EXPECT_EQ(PDIStrokePath(steps, PDIMatrix{}, params,
                            [&](std::span<const PDIPoint> polygon) {
                              if (calls++ == stop) return PDIResult::SizeOrCallback;
                              some.emplace_back(polygon.begin(), polygon.end());
                              return PDIResult::Ok;
                            }),
              PDIResult::NoMemory)
        << "failing at " << stop;
    ASSERT_EQ(some.size(), stop);
    for (std::size_t i = 0; i < stop; ++i) EXPECT_TRUE(some[i] == all[i]) << "failing at " << stop << ", polygon " << i;
  }
}

}  // namespace
}  // namespace xpsrender
