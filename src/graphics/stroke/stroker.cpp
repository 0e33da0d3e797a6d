#include "graphics/stroke/stroker.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory_resource>
#include <new>
#include <numbers>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/memory.h"
#include "graphics/fill/scan_converter.h"
#include "graphics/geometry/bezier.h"
#include "graphics/geometry/fixed_point.h"

namespace xpsrender {
namespace {

struct Vec {
  double x = 0, y = 0;
  Vec operator+(Vec o) const { return {x + o.x, y + o.y}; }
  Vec operator-(Vec o) const { return {x - o.x, y - o.y}; }
  Vec operator*(double k) const { return {x * k, y * k}; }
  double dot(Vec o) const { return x * o.x + y * o.y; }
  double cross(Vec o) const { return x * o.y - y * o.x; }
  double length() const { return std::hypot(x, y); }
  // The same of a step from one vertex to the next. hypot(x, +-0) is |x| and hypot(+-0, y) is |y|,
  // exactly, as the C library defines it: the upright and level steps that drawings are full of
  // need no call. (Sums of pen offsets, as the joins take, are seldom upright.)
  double stepLength() const { return y == 0 ? std::fabs(x) : x == 0 ? std::fabs(y) : std::hypot(x, y); }
  Vec unit() const { return unit(length()); }
  // The same, given the length.
  Vec unit(double l) const { return l > 0 ? Vec{x / l, y / l} : Vec{1, 0}; }
  Vec normal() const { return {-y, x}; }
};

// The builders called for every cap and join (cap, heldCap, capPoints, join, and arc with the
// look for its offsets) take their vectors by reference: handed over by value, each vector comes
// in two registers and is put together in memory, whose reading back whole waits for both halves
// to be written.

struct Vertex {
  Vec p;
  bool smooth = false;  // inside a flattened curve: joined round
};

constexpr double kTinyStep = 0.001;       // shorter segments are dropped
constexpr int kMaxArcPieces = 1024;       // pieces of one round join or cap
constexpr double kMinArcStep = 1e-3;      // radians, the finest step of those pieces
constexpr double kQuarterSlack = 1e-9;    // of a quarter turn: a half turn's sweep may come out a little over
constexpr double kDashPeriodLimit = 1e5;  // periods walked on one segment inside the clip
// The relative margin, and the range of squared miter limits, within which a miter's reach is
// told from its square.
constexpr double kReachMargin = 1e-9;
constexpr double kReachSquareLow = 1e-200, kReachSquareHigh = 1e200;
// Dash boundaries this close to a vertex or to the end of the subpath are taken there.
constexpr double kDashTolerance = 0.001;
// How near the dash offset must be to the last entry for a subpath that starts in a gap to take a
// dash cap at its start, in the units the lengths are given in.
constexpr double kDashOffsetMatch = 1e-6;
// A pattern whose period is below this many device pixels is sampled at the pixel centres.
constexpr double kFinePeriod = 0.25;
// How far beyond a line its dashes' caps reach, in half widths: a square cap's corner lies half
// the width along and across the line.
constexpr double kCapReach = 2;
// The room that a stroke's vectors start with: the points of a polygon, those of a lone segment's
// outline and the vertices of a subpath, which only grow beyond it.
constexpr std::size_t kPolygonPoints = 16;
constexpr std::size_t kLonePoints = 32;
constexpr std::size_t kSubpathVertices = 16;
// The most points an outline of abutting dashes is held back for, so that it can go out as fewer
// polygons; a larger one goes out as it is made.
constexpr std::size_t kHeldPointLimit = 1 << 18;
// Points farther from the origin are not compared in fixed point: their products would overflow.
constexpr float kHeldCoordinateLimit = 4194304.0f;  // 2^22 pixels

// The most rows of a polygon that is looked at for the centres it adds to another.
constexpr std::int32_t kCoveredRows = 8;

// The columns of `row` whose centres the polygon holds under the non-zero rule, as the filler
// finds them from its points in 24.8: an edge counts in the rows whose centre lies in (upper y,
// lower y], and its crossing is the first column whose centre lies right of it. Up to four runs
// go to `runs`; false when there are more, which the caller takes as unknown. The points lie
// below kHeldCoordinateLimit, 2^30 in 24.8, and the row among theirs: with dy and |b.x - a.x|
// below 2^31 and yc - a.y at most dy, the numerator stays below 2^61 + 2^62 + 2^38, so 64 bits
// hold every step exactly.
bool centreRuns(std::span<const PDIFixedPoint> f, std::int32_t row, std::array<std::int64_t, 8>& runs,
                std::size_t& count) {
  std::array<std::pair<std::int64_t, int>, 16> crossings;
  std::size_t n = 0;
  const std::int64_t yc = std::int64_t{row} * kFixedOne + kFixedHalf;
  for (std::size_t i = 0; i < f.size(); ++i) {
    PDIFixedPoint a = f[i], b = f[i + 1 == f.size() ? 0 : i + 1];
    int winding = 1;
    if (a.y > b.y) std::swap(a, b), winding = -1;
    if (!(a.y < yc && yc <= b.y)) continue;
    if (n == crossings.size()) return false;
    const std::int64_t dy = b.y - a.y, numerator = a.x * dy + (yc - a.y) * (b.x - a.x) + kFixedHalf * dy;
    const std::int64_t divisor = kFixedOne * dy;
    std::int64_t column = numerator / divisor;
    if (numerator % divisor != 0 && numerator < 0) --column;
    crossings[n++] = {column, winding};
  }
  std::sort(crossings.begin(), crossings.begin() + static_cast<std::ptrdiff_t>(n));
  count = 0;
  int winding = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    winding += crossings[i].second;
    if (winding == 0 || crossings[i].first >= crossings[i + 1].first) continue;
    if (count == runs.size()) return false;
    runs[count++] = crossings[i].first;
    runs[count++] = crossings[i + 1].first - 1;
  }
  return true;
}

// Whether every pixel centre that `inner` holds under the centre rule `outer` holds too, worked
// out row by row from both in 24.8. False when `inner` spans many rows or a point lies beyond
// what fixed point holds.
bool centresWithin(std::span<const PDIPoint> inner, std::span<const PDIPoint> outer) {
  std::array<PDIFixedPoint, 16> a, b;
  if (inner.size() > a.size() || outer.size() > b.size()) return false;
  const auto fixed = [](std::span<const PDIPoint> from, std::array<PDIFixedPoint, 16>& to) {
    for (std::size_t i = 0; i < from.size(); ++i) {
      if (!(std::fabs(from[i].x) < kHeldCoordinateLimit && std::fabs(from[i].y) < kHeldCoordinateLimit)) return false;
      to[i] = {PDIFloatToFixed(from[i].x), PDIFloatToFixed(from[i].y)};
    }
    return true;
  };
  if (!fixed(inner, a) || !fixed(outer, b)) return false;
  const std::span<const PDIFixedPoint> in(a.data(), inner.size()), out(b.data(), outer.size());
  std::int64_t top = INT64_MAX, bottom = INT64_MIN;
  for (const PDIFixedPoint& p : in) top = std::min(top, p.y), bottom = std::max(bottom, p.y);
  const std::int64_t first = (top + kFixedHalf) >> 8, last = ((bottom + kFixedHalf) >> 8) - 1;
  if (last - first >= kCoveredRows) return false;
  for (std::int64_t row = first; row <= last; ++row) {
    std::array<std::int64_t, 8> own, other;
    std::size_t owns = 0, others = 0;
    if (!centreRuns(in, static_cast<std::int32_t>(row), own, owns) ||
        !centreRuns(out, static_cast<std::int32_t>(row), other, others))
      return false;
    for (std::size_t i = 0; i < owns; i += 2) {
      bool held = false;
      for (std::size_t j = 0; j < others && !held; j += 2) held = other[j] <= own[i] && own[i + 1] <= other[j + 1];
      if (!held) return false;
    }
  }
  return true;
}

// The bounds within which a round cap along an upright line may be held back unbuilt: the largest
// coordinate, half width and the finest flatness, and the shortest reach of its base back along
// the line.
constexpr double kUnbuiltCoordinateLimit = 16384;
constexpr double kUnbuiltHalf = 8;
constexpr double kUnbuiltFlatness = 0.25;
constexpr double kUnbuiltBack = 0.25;
// The most points of such a cap: its base's two, and the arc's, of at most seven pieces at the
// step of the finest flatness at the widest half width.
constexpr std::size_t kUnbuiltCapPoints = 10;
// The shortest held body, in pixels, that is known to be convex in fixed point without a look.
constexpr double kConvexBodyLength = 1.0 / 16;
// The cosine of the sharpest and of the slightest bend of a held round join known to be convex
// in fixed point without a look.
constexpr double kConvexJoinCosine = 0.96;

// Twice the polygon's signed area, which gives the side it turns to: below 0 exactly where
// PDIPolygonTurnsBack holds, as it sums the same products in the same order.
double twiceArea(std::span<const PDIPoint> p) {
  double area = 0;
  for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
    area += static_cast<double>(p[j].x) * p[i].y - static_cast<double>(p[i].x) * p[j].y;
  return area;
}

// PDIConvexInFixed, telling where it sums the polygon's area whether PDIPolygonTurnsBack holds.
bool convexInFixed(std::span<const PDIPoint> polygon, std::pmr::vector<PDIFixedPoint>& scratch, bool general,
                   std::optional<bool>& turnsBack);

// PDIWithinReach. Each of x^2 + y^2 and limit^2 comes within a few units of 2^-53 of its value,
// and hypot within one unit of sqrt(x^2 + y^2), so a margin of 10^-9 between the squares leaves
// the root's answer the same. Next to the limit, or where the squares would leave the normal
// doubles (a square of x and y that overflows lies beyond any limit inside the range), the root
// decides; so it does for a limit below 0, and for NaN, which no comparison passes. Inline: the
// call would cost more than the squares.
[[gnu::always_inline]] inline bool withinReach(Vec r, double limit) {
  const double squared = r.dot(r), bound = limit * limit;
  if (limit > 0 && bound > kReachSquareLow && bound < kReachSquareHigh) {
    if (squared < bound * (1 - kReachMargin)) return true;
    if (squared > bound * (1 + kReachMargin)) return false;
  }
  return r.length() <= limit;
}

// The unit vector at angle `a`: its cosine and sine from the one call that the compiler makes of
// std::cos and std::sin of one angle. The call writes them one by one, so each is read back by
// itself: a vector read whole from where the two were written would wait for both writes.
Vec direction(double a) {
  double sine, cosine;
  ::sincos(a, &sine, &cosine);
  return {cosine, sine};
}

// The reasoning behind PDIArcMiddleAway. The middle is `from` turned by t = sweep / 2, |t| <= pi / 2.
// Its dot product with `through`, times |from|, is cos(t) k + |sin(t)| c with k = from . through and
// c = from x through signed as the turn. As cos(t) and |sin(t)| are not negative and their sum is
// at least 1, it lies beyond the nearer of k and c to 0 when both have one sign; and with
// f = pi / 2 - |t|, cos(t) = sin(f) <= f and |sin(t)| = cos(f) >= 1 - f^2 / 2, which settles the
// caps, where k is next to nothing. The margin, a billionth of |from| |through|, is far above the
// errors of the angle (a few units in the last place) and of these products.
std::optional<bool> middleAway(Vec from, double sweep, Vec through) {
  const double k = from.dot(through), c = sweep < 0 ? -from.cross(through) : from.cross(through);
  const double margin =
      1e-9 * ((std::fabs(from.x) + std::fabs(from.y)) * (std::fabs(through.x) + std::fabs(through.y)));
  if (!(margin > 1e-200 && margin < 1e200)) return std::nullopt;  // NaN too
  const double f = std::fabs(std::numbers::pi / 2 - std::fabs(sweep) / 2) + 1e-15, along = 1 - f * f / 2;
  if ((k > margin && c > margin) || (c > 0 && along * c - f * std::fabs(k) > margin)) return false;
  if ((k < -margin && c < -margin) || (c < 0 && along * c + f * std::fabs(k) < -margin)) return true;
  return std::nullopt;
}

// Appends `value`, growing the vector out of line: the stroke's builders append a point or a
// record for every piece of every dash, and with the growth inline each of them would be larger
// and slower for the rare time that it grows.
template <typename T>
[[gnu::noinline]] void appendGrowing(std::pmr::vector<T>& to, T value) {
  to.push_back(value);
}
template <typename T>
[[gnu::always_inline]] inline void append(std::pmr::vector<T>& to, T value) {
  if (to.size() != to.capacity())
    to.push_back(value);
  else
    appendGrowing(to, value);
}

// Makes room for `count` more, out of line as appendGrowing grows.
template <typename T>
[[gnu::noinline]] void makeRoom(std::pmr::vector<T>& to, std::size_t count) {
  to.reserve(std::max(to.size() + count, 2 * to.capacity()));
}

// Appends a record made in its place from `values`, growing the vector out of line as append
// grows it. A record made aside and copied in is written field by field and read back whole,
// which waits for the fields' writes to land.
template <typename T, typename... Values>
[[gnu::always_inline]] inline T& appendMade(std::pmr::vector<T>& to, Values... values) {
  if (to.size() == to.capacity()) makeRoom(to, 1);
  if (to.size() == to.capacity()) __builtin_unreachable();
  return to.emplace_back(values...);
}

// Appends the values of a piece at once, the room for all of them made first: told that the vector
// never grows while they go in, the compiler keeps its end in a register from one to the next.
template <typename T, typename Values, typename Convert>
[[gnu::always_inline]] inline void appendAll(std::pmr::vector<T>& to, const Values& values, Convert convert) {
  if (to.capacity() - to.size() < std::size(values)) makeRoom(to, std::size(values));
  for (const auto& value : values) {
    if (to.size() == to.capacity()) __builtin_unreachable();
    to.push_back(convert(value));
  }
}

// What is known of a polygon as it is made: nothing, or that it is convex in fixed point and turns
// forwards or back, as PDIPolygonTurnsBack tells.
enum class Known : std::uint8_t { Nothing, Forwards, Backwards };

class Stroker {
 public:
  // The polygons go to `emit`, or where it is null straight into `outline`.
  Stroker(const PDIMatrix& ctm, const PDIStrokeParams& params, const PDIStrokeEmit* emit, PDIGluePolygons* outline,
          std::pmr::memory_resource* memory)
      : ctm_(ctm),
        params_(params),
        emit_(emit),
        outline_(outline),
        polygon_(memory),
        ownPieces_(memory),
        pieces_(params.roundPieces != nullptr ? *params.roundPieces : ownPieces_.emplace_back(memory)),
        vertices_(memory),
        piece_(memory),
        pattern_(memory),
        starts_(memory),
        centres_(memory),
        along_(memory),
        lengths_(memory),
        held_(memory),
        heldPolygons_(memory),
        runs_(memory),
        unbuilt_(memory),
        fixed_(memory),
        cancel_(memory) {
    setUpPen();
    unbuiltPen_ = params.capsOnDemand && half_ <= kUnbuiltHalf && flatness_ >= kUnbuiltFlatness;
    bodyReach_ = params.capsOnDemand && half_ >= 0.5 ? kUnbuiltCoordinateLimit - half_ : 0;
    setUpPattern();
    holding_ = params.centreRule && params.filledOnce && !anisotropic_ && !fine_ && !pattern_.empty();
    for (std::size_t i = 1; i < pattern_.size() && holding_; i += 2) holding_ = pattern_[i] == 0;
    lone_ = params.centreRule && params.filledOnce && !anisotropic_ && pattern_.empty() && params.clipBox;
    mergeRuns_ = params.centreRule && params.filledOnce && !anisotropic_ && pattern_.empty();
  }

  // The pen's half width, flatness and piece of a round join or cap, in the work space. A pen under
  // a similarity is taken from the last two where the bits of the matrix's linear part, the line
  // width and the flatness, from which alone it is worked out, are theirs.
  void setUpPen() {
    const PDIMatrix& ctm = ctm_;
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    const PDIRoundPieces::PenKey key{
        bits(ctm.a), bits(ctm.b), bits(ctm.c), bits(ctm.d), bits(params_.lineWidth), bits(params_.flatness)};
    pen_ = ctm;
    std::array<PDIRoundPieces::Pen, 2>& pens = pieces_.pens;
    for (const PDIRoundPieces::Pen& known : pens) {
      if (known.known && known.key == key) {
        scale_ = known.scale, half_ = known.half, flatness_ = known.flatness, arcStep_ = known.angle;
        return;
      }
    }
    const bool similarity = !ctm.isAnisotropic();
    anisotropic_ = !similarity && PDIRinvertmatrix(ctm, inverse_) == PDIResult::Ok;
    scale_ = std::hypot(ctm.a, ctm.b);
    if (!(scale_ > 0) || !std::isfinite(scale_)) scale_ = 1;
    const double width = std::isfinite(params_.lineWidth) ? std::fabs(params_.lineWidth) : 1.0;
    if (anisotropic_) {
      half_ = width * 0.5;
      if (!(half_ > 0)) half_ = 0.5 / scale_;
      widenPen();
      const double largest = std::max(std::hypot(pen_.a, pen_.b), std::hypot(pen_.c, pen_.d));
      penReach_ = largest;
      flatness_ = std::max(static_cast<double>(params_.flatness), static_cast<double>(kMinFlatness)) / largest;
    } else {
      half_ = std::max(width * scale_ * 0.5, 0.5);
      flatness_ = std::max(static_cast<double>(params_.flatness), static_cast<double>(kMinFlatness));
    }
    if (!std::isfinite(flatness_) || !(flatness_ > 0)) flatness_ = 1;
    // The angle of one piece of a round join or cap: its chord lies within the flatness.
    PDIRoundPieces::Step& step = pieces_.step;
    const std::uint64_t flatnessBits = std::bit_cast<std::uint64_t>(flatness_),
                        halfBits = std::bit_cast<std::uint64_t>(half_);
    if (!step.known || step.flatness != flatnessBits || step.half != halfBits)
      step = {flatnessBits, halfBits, 2 * std::acos(std::max(-1.0, 1 - flatness_ / half_)), true};
    arcStep_ = step.angle;
    if (similarity) pens = {PDIRoundPieces::Pen{key, scale_, half_, flatness_, arcStep_, true}, pens[0]};
  }

  PDIResult stroke(const PDIPath& path) {
    // Only upright rectangles are merged: a path without an upright line has none.
    if (holding_) holding_ = hasUprightLine(path);
    if (lone_) lone_ = oneSegment(path);
    // Room for a small path's outline at once, not grown by doubling from nothing: most strokes
    // are a few segments, whose vectors would otherwise be made again at every doubling.
    if (holding_) {
      held_.reserve(512);
      heldPolygons_.reserve(128);
      unbuilt_.reserve(32);
    } else if (lone_) {
      held_.reserve(kLonePoints);
      heldPolygons_.reserve(3);  // the segment and its caps
    }
    // A held outline's points are built where they are held.
    building_ = holding_ || lone_ ? &held_ : &polygon_;
    building_->reserve(kPolygonPoints);
    vertices_.reserve(std::min(path.points().size() + 1, kSubpathVertices));
    PDIPathCursor cursor(path);
    std::uint8_t op = 0;
    std::span<const PDIPoint> points;
    bool closed = false;
    Vec current;
    joinLimit_ = false;
    vertices_.clear();
    while (cursor.next(op, points)) {
      cancel_();
      if (op & kOpJoinLimit) joinLimit_ = true;
      const std::uint8_t kind = op & kOpKindMask;
      if (kind == kOpMoveTo || (op & kOpUnstroked)) {
        RETURN_IF_FAILED(subpath(closed));
        closed = false;
        current = toWork(points.back());
        vertices_.push_back({current, false});
        continue;
      }
      if (vertices_.empty()) vertices_.push_back({current, false});
      segmentOps_ = true;
      if (kind == kOpLineTo) {
        current = toWork(points[0]);
        lineTo(current, false);
      } else if (kind == kOpCurveTo) {
        const Vec c1 = toWork(points[0]), c2 = toWork(points[1]), end = toWork(points[2]);
        const auto f = [](Vec v) { return PDIPoint{static_cast<float>(v.x), static_cast<float>(v.y)}; };
        const std::int32_t n = PDIBezierPieceCount(f(current), f(c1), f(c2), f(end), static_cast<float>(flatness_));
        const Vec p0 = current;
        for (std::int32_t i = 1; i <= n; ++i) {
          const double t = static_cast<double>(i) / n, u = 1 - t;
          const Vec at =
              i == n ? end : p0 * (u * u * u) + c1 * (3 * u * u * t) + c2 * (3 * u * t * t) + end * (t * t * t);
          lineTo(at, i < n);
        }
        current = end;
      }
      if (op & kOpClose) {
        RETURN_IF_FAILED(subpath(true));
        closed = false;
      }
    }
    RETURN_IF_FAILED(subpath(closed));
    return releaseHeld();
  }

 private:
  // A move-to and one stroked line, a segment and its caps, where a cap may be left out: an
  // upright segment's caps only merge with it, which helps only when the rectangle they make
  // can go out alone. A round cap never merges with the segment, and the look at its centres row
  // by row costs more than the fill of the cap that it may leave out (on a page of thin rules, some
  // four times what the fill saves), so a segment with one goes out as it is built.
  bool oneSegment(const PDIPath& path) const {
    const auto ops = path.ops();
    if (ops.size() != 2 || ops[0] != kOpMoveTo || ops[1] != kOpLineTo) return false;
    if (params_.startCap == PDICap::Flat && params_.endCap == PDICap::Flat) return false;
    if (params_.startCap == PDICap::Round || params_.endCap == PDICap::Round) return false;
    const PDIPoint a = path.points()[0], b = path.points()[1];
    return params_.clipRectangular || (a.x != b.x && a.y != b.y);
  }
  static bool hasUprightLine(const PDIPath& path) {
    PDIPathCursor cursor(path);
    std::uint8_t op = 0;
    std::span<const PDIPoint> points;
    PDIPoint last{};
    while (cursor.next(op, points)) {
      const PDIPoint p = points.back();
      if ((op & kOpKindMask) == kOpLineTo && (p.x == last.x) != (p.y == last.y)) return true;
      last = p;
    }
    return false;
  }

  // Under an anisotropic matrix M = U S V^T the pen, a circle of radius h in user space, draws
  // the ellipse of half axes h s1 and h s2 on the device. Where one of them is below half a pixel,
  // lines across it would thin out of the pixel centres, vanish or break up, so it is raised to
  // half a pixel and the other is kept: the stroke is built in the space of P = U S' V^T = M G,
  // where S' holds max(s, 0.5 / h) and G = V S^-1 S' V^T takes its vectors back to user space,
  // in which dashes are measured. A pen that needs no widening keeps M itself.
  void widenPen() {
    const double a = ctm_.a, b = ctm_.b, c = ctm_.c, d = ctm_.d;
    // The eigenvalues of M^T M = [p r; r q] are the squares of s1 >= s2.
    const double p = a * a + b * b, q = c * c + d * d, r = a * c + b * d;
    const double mean = (p + q) / 2, spread = std::hypot((p - q) / 2, r);
    const double s1 = std::sqrt(mean + spread), s2 = std::sqrt(std::max(mean - spread, 0.0));
    const double least = 0.5 / half_;
    if (!(s2 < least) || !(s2 > 0) || !std::isfinite(s1)) return;
    const double g1 = std::max(least / s1, 1.0), g2 = least / s2;
    // The unit eigenvector of s1, from whichever row of M^T M - s1^2 I gives it more exactly.
    const Vec v = (p >= q ? Vec{mean + spread - q, r} : Vec{r, mean + spread - p}).unit();
    metric_ = {g2 + (g1 - g2) * v.x * v.x, (g1 - g2) * v.x * v.y, g2 + (g1 - g2) * v.y * v.y};
    PDIMatrix pen = ctm_;
    pen.a = static_cast<float>(a * metric_[0] + c * metric_[1]);
    pen.b = static_cast<float>(b * metric_[0] + d * metric_[1]);
    pen.c = static_cast<float>(a * metric_[1] + c * metric_[2]);
    pen.d = static_cast<float>(b * metric_[1] + d * metric_[2]);
    PDIMatrix inverse;
    if (PDIRinvertmatrix(pen, inverse) != PDIResult::Ok) return;
    pen_ = pen, inverse_ = inverse, widened_ = true;
  }

  // The length in user space of a vector of the work space.
  double userLength(Vec w) const {
    if (!widened_) return w.stepLength();
    return std::hypot(metric_[0] * w.x + metric_[1] * w.y, metric_[1] * w.x + metric_[2] * w.y);
  }

  Vec toWork(PDIPoint p) const {
    if (!anisotropic_) return {p.x, p.y};
    const PDIPoint u = inverse_.transform(p);
    return {u.x, u.y};
  }

  // Whether the step between two points of the work space is too short to keep, measured on the
  // device: under a matrix that is not a similarity the work space is the user's, whose units may
  // be far smaller than a pixel.
  bool tinyStep(Vec from, Vec to) const {
    Vec d = to - from;
    if (anisotropic_) d = {pen_.a * d.x + pen_.c * d.y, pen_.b * d.x + pen_.d * d.y};
    return std::fabs(d.x) <= kTinyStep && std::fabs(d.y) <= kTinyStep;
  }

  void lineTo(Vec p, bool smooth) {
    const Vec last = vertices_.back().p;
    if (tinyStep(last, p)) {
      // The way the subpath sets out, should all of it be too short to keep.
      if (vertices_.size() == 1 && !tinyDirection_ && (p.x != last.x || p.y != last.y)) tinyDirection_ = p - last;
      return;
    }
    vertices_.push_back({p, smooth});
  }

  // ---- Emission -----------------------------------------------------------------------------

  static PDIPoint toFloat(Vec v) { return {static_cast<float>(v.x), static_cast<float>(v.y)}; }

  // Every piece of a dashed line ends here, so the held polygon's bookkeeping is kept small and
  // what seldom happens is out of line.
  PDIResult flushPolygon() {
    if (!holding_ && !lone_) return sendPolygon();
    return holdPolygon(Known::Nothing);
  }

  // The held polygon built goes in. `known`: it is known to be convex in fixed point and to turn
  // as it says, as the bodies, caps and joins within the bounds below are.
  [[gnu::always_inline]] PDIResult holdPolygon(Known known) {
    // Held outlines are never anisotropic: the polygon stays where it was built, after those
    // held before it.
    const std::size_t count = held_.size() - heldStart_;
    if (count < 3) {
      held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(heldStart_), held_.end());
      return PDIResult::Ok;
    }
    HeldPolygon& h =
        appendMade(heldPolygons_, static_cast<std::uint32_t>(heldStart_), static_cast<std::uint32_t>(count));
    if (known != Known::Nothing) h.convex = true, h.turnsBack = known == Known::Backwards;
    heldStart_ = held_.size();
    // The caps not built count as the most points they could have, until they may reach the limit.
    if (held_.size() + unbuilt_.size() * kUnbuiltCapPoints <= kHeldPointLimit) return PDIResult::Ok;
    return heldOverLimit();
  }

  [[gnu::noinline]] PDIResult heldOverLimit() {
    if (!unbuilt_.empty()) buildAll();
    if (held_.size() <= kHeldPointLimit) return PDIResult::Ok;
    return releaseHeld(false);
  }

  // The polygon built, sent as it is made.
  [[gnu::noinline]] PDIResult sendPolygon() {
    if (polygon_.size() < 3) {
      polygon_.clear();
      return PDIResult::Ok;
    }
    if (anisotropic_) {
      for (PDIPoint& p : polygon_) {
        p = pen_.transform(p);
        for (float* c : {&p.x, &p.y})
          if (const float r = std::floor(*c + 0.5f); std::fabs(*c - r) < 0.01f) *c = r;
      }
    }
    const PDIResult result = send(polygon_);
    polygon_.clear();
    return result;
  }

  // A point of the polygon being built, taken to float as it comes.
  void push(Vec v) { append(*building_, toFloat(v)); }
  void push(std::initializer_list<Vec> points) { appendAll(*building_, points, toFloat); }

  // `turnsBack`, where known, is what PDIPolygonTurnsBack says of the polygon.
  PDIResult send(std::span<const PDIPoint> polygon, std::optional<bool> turnsBack = std::nullopt) const {
    if (emit_ == nullptr) {
      outline_->add(polygon, turnsBack ? *turnsBack : twiceArea(polygon) < 0);
      return PDIResult::Ok;
    }
    return (*emit_)(polygon) == PDIResult::Ok ? PDIResult::Ok : PDIResult::NoMemory;
  }

  // ---- Abutting dashes ----------------------------------------------------------------------
  //
  // A pattern without gaps covers the whole line with dashes, whose caps lie over the dashes
  // beside them. When the outline is filled once under the centre rule (not made a clip, which
  // other rules and polygon cuts turn into pixels) it can go out as fewer polygons with the same
  // pixels. The filler takes every point to 24.8 fixed point, works out its crossings
  // exactly and paints a centre where the non-zero winding of all polygons is not 0; each polygon
  // is turned to one orientation first. So when every polygon is convex in fixed point, each adds
  // 0 or 1 to the winding of any centre, and a centre is painted exactly when some polygon holds
  // it. Then:
  // - upright rectangles with the same two sides across the line, that meet or overlap along it,
  //   hold the centres that the rectangle of their union holds, as their crossings of a row are
  //   the same two and their rows together are its rows;
  // - a polygon whose points all lie in the closed box of such a rectangle holds no other centre,
  //   as its crossings of a row lie between the rectangle's and its rows among the rectangle's.
  // So the rectangles of each straight run are merged and the caps and joins that lie in one of
  // them are left out. The whole outline is held back for this and goes out unchanged when one of
  // its polygons is not convex in fixed point, when it grows too large, or when it would come down
  // to a single polygon, which the filler paints by a road of its own.

  struct HeldPolygon {
    std::uint32_t first = 0, count = 0;
    std::uint32_t run = 0;           // the run of rectangles that was open when it came
    bool covered = false;            // in a run, or inside one
    bool convex = false;             // known to be convex in fixed point, as the caps within the bounds below are
    std::uint32_t unbuilt = kBuilt;  // its place among the caps not built yet, or kBuilt
    std::optional<bool> turnsBack;   // its orientation, where the look at its convexity found it
  };

  static constexpr std::uint32_t kBuilt = UINT32_MAX;
  // A round cap held back unbuilt, as capPoints(p, d, Round, back) builds it.
  struct UnbuiltCap {
    Vec p, d;
    double back;
  };

  struct RectRun {
    float x0, y0, x1, y1;
    // Whether every point lies in the closed box: two points at a time where the machine has the
    // registers, each coordinate compared as >= and <= compare it (never for NaN).
    bool contains(std::span<const PDIPoint> polygon) const {
#if defined(__SSE2__)
      static_assert(sizeof(PDIPoint) == 2 * sizeof(float) && sizeof(RectRun) == 4 * sizeof(float));
      const __m128 box = _mm_loadu_ps(&x0);
      const __m128 low = _mm_shuffle_ps(box, box, _MM_SHUFFLE(1, 0, 1, 0));
      const __m128 high = _mm_shuffle_ps(box, box, _MM_SHUFFLE(3, 2, 3, 2));
      const auto inside = [&](__m128 points) {
        return _mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(points, low), _mm_cmple_ps(points, high)));
      };
      std::size_t i = 0;
      for (; i + 2 <= polygon.size(); i += 2)
        if (inside(_mm_loadu_ps(&polygon[i].x)) != 0xF) return false;
      if (i == polygon.size()) return true;
      const __m128 last = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&polygon[i]));
      return (inside(last) & 3) == 3;
#else
      return std::all_of(polygon.begin(), polygon.end(),
                         [&](PDIPoint p) { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; });
#endif
    }
  };

  std::span<const PDIPoint> heldPoints(const HeldPolygon& h) const {
    return std::span<const PDIPoint>(held_).subspan(h.first, h.count);
  }

  // Every held point lies inside the clip box that the fill cuts its path to.
  bool heldInsideClip() const {
    if (held_.empty()) return false;
    PDIBox box{held_[0].x, held_[0].y, held_[0].x, held_[0].y};
    for (const PDIPoint p : held_)
      box = {std::min(box.x0, p.x), std::min(box.y0, p.y), std::max(box.x1, p.x), std::max(box.y1, p.y)};
    return params_.clipBox->widened(1.0f).contains(box);
  }

  // Whether another held polygon, not left out itself, holds every centre that `h` holds. With
  // every polygon convex in fixed point each adds 0 or 1 to the winding of a centre, so `h` is
  // then left out with no change of pixels.
  bool centresInAnother(const HeldPolygon& h) const {
    for (const HeldPolygon& g : heldPolygons_)
      if (&g != &h && !g.covered && centresWithin(heldPoints(h), heldPoints(g))) return true;
    return false;
  }

  // Whether the one polygon left, a run or a held one, is painted as the sweep paints it: the fill
  // takes a path that looks like a rectangle at the pixel for one, and paints the pixels of its
  // box. Those are the sweep's for an upright rectangle through a clip of a box or an upright rectangle, unless the
  // box holds no centre across or along, where the fill paints a pixel all the same.
  bool aloneAsSwept() const {
    if (runs_.empty()) {
      // The held polygon as the fill's list of points: reduced, it is the list that the fill makes
      // of the path.
      for (const HeldPolygon& h : heldPolygons_) {
        if (h.covered) continue;
        const std::span<const PDIPoint> points = heldPoints(h);
        PDIGlueList list(held_.get_allocator().resource());
        list.reserve(points.size() + 1);
        list.moveTo(points[0]);
        for (std::size_t i = 1; i <= points.size(); ++i) (void)list.lineTo(points[i % points.size()]);
        list.PDIGlueDropDegenerate();
        return !PDIGlueIsPixelRect(list);
      }
      return false;
    }
    // An upright rectangle is a rectangle of pixels to the fill.
    if (runs_.size() != 1 || !params_.clipRectangular) return false;
    const auto centre = [](float v) {
      return static_cast<std::int32_t>((static_cast<std::int64_t>(PDIFloatToFixed(v)) + kFixedHalf) >> 8);
    };
    const RectRun& r = runs_[0];
    return centre(r.x0) < centre(r.x1) && centre(r.y0) < centre(r.y1);
  }

  // The polygon's box when it is an upright rectangle of some width and height, its corners in turn.
  static std::optional<RectRun> uprightRectangle(std::span<const PDIPoint> p) {
    if (p.size() != 4) return std::nullopt;
#if defined(__SSE2__)
    // Each corner against the next, four coordinates at a time as == compares them: bits 2k and
    // 2k + 1 tell whether side k keeps its x and its y.
    const __m128 first = _mm_loadu_ps(&p[0].x), second = _mm_loadu_ps(&p[2].x);
    const __m128 next = _mm_shuffle_ps(first, second, _MM_SHUFFLE(1, 0, 3, 2));
    const __m128 after = _mm_shuffle_ps(second, first, _MM_SHUFFLE(1, 0, 3, 2));
    const int same = _mm_movemask_ps(_mm_cmpeq_ps(first, next)) | (_mm_movemask_ps(_mm_cmpeq_ps(second, after)) << 4);
    if (((same ^ (same >> 1)) & 0x55) != 0x55) return std::nullopt;  // neither or both the same: no side
#else
    for (std::size_t i = 0; i < 4; ++i) {
      const PDIPoint a = p[i], b = p[(i + 1) % 4];
      if ((a.x == b.x) == (a.y == b.y)) return std::nullopt;  // neither or both the same: no side
    }
#endif
    const RectRun r{std::min(p[0].x, p[2].x), std::min(p[0].y, p[2].y), std::max(p[0].x, p[2].x),
                    std::max(p[0].y, p[2].y)};
    if (!(r.x0 < r.x1 && r.y0 < r.y1)) return std::nullopt;
    return r;
  }

  // Whether the held polygon is left out of a merged outline: an upright rectangle in a run, or a
  // polygon or cap that lies in the box of a run near it, or, for a lone segment's caps, whose
  // centres another polygon holds. A cap not built is built when it is not left out.
  [[gnu::always_inline]] bool settleCovered(HeldPolygon& h, bool lone) {
    if (h.covered) return true;
    const std::size_t firstRun = h.run > 0 ? h.run - 1 : 0, endRun = std::min<std::size_t>(runs_.size(), h.run + 2);
    if (h.unbuilt != kBuilt) {
      // A cap whose bounds lie in a run's box is left out unbuilt; another is built to be looked at.
      const RectRun bounds = unbuiltBounds(unbuilt_[h.unbuilt]);
      h.covered =
          std::any_of(runs_.begin() + static_cast<std::ptrdiff_t>(firstRun),
                      runs_.begin() + static_cast<std::ptrdiff_t>(endRun), [&](const RectRun& run) {
                        return run.x0 <= bounds.x0 && bounds.x1 <= run.x1 && run.y0 <= bounds.y0 && bounds.y1 <= run.y1;
                      });
      if (h.covered) return true;
      build(h);
    }
    const std::span<const PDIPoint> points = heldPoints(h);
    for (std::size_t k = firstRun; k < endRun; ++k)
      if (runs_[k].contains(points)) return h.covered = true;
    if (lone) h.covered = centresInAnother(h);
    return h.covered;
  }

  // The merged runs, which go out before the polygons left in.
  PDIResult sendRuns() const {
    for (const RectRun& r : runs_) {
      const PDIPoint corners[4] = {{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}};
      RETURN_IF_FAILED(send(corners));
    }
    return PDIResult::Ok;
  }

  // Sends the held outline, merged where `merge` and the rules above allow, and stops holding.
  PDIResult releaseHeld(bool merge = true) {
    if (!holding_ && !lone_) return PDIResult::Ok;
    holding_ = false;
    // A lone segment's caps are left out where they hold no centre beyond the segment's: cut to
    // the clip they might, so only when the fill will not cut them.
    const bool lone = std::exchange(lone_, false) && merge && heldInsideClip();
    std::size_t dots = 0;  // polygons of a single point, left in
    // Upright rectangles stay upright rectangles in fixed point. The runs are made as the
    // polygons are looked at, each polygon's rectangle worked out once.
    runs_.clear();
    std::size_t others = 0;
    // The passes over the held polygons, at most two of each, are polled for at once: each of them
    // costs a few comparisons, less than a poll.
    cancel_(2 * static_cast<std::int64_t>(heldPolygons_.size()));
    if (merge) {
      std::optional<RectRun> open;
      for (HeldPolygon& h : heldPolygons_) {
        // A cap not built is no upright rectangle, and convex in fixed point.
        const std::optional<RectRun> r =
            h.unbuilt == kBuilt ? uprightRectangle(heldPoints(h)) : std::optional<RectRun>();
        if (!r) {
          if (h.unbuilt == kBuilt && !h.convex && !convexInFixed(heldPoints(h), fixed_, false, h.turnsBack)) {
            merge = false;
            break;
          }
          h.run = static_cast<std::uint32_t>(runs_.size());
          continue;
        }
        h.covered = true;
        if (open && open->x0 == r->x0 && open->x1 == r->x1 && r->y0 <= open->y1 && open->y0 <= r->y1) {
          open->y0 = std::min(open->y0, r->y0), open->y1 = std::max(open->y1, r->y1);
        } else if (open && open->y0 == r->y0 && open->y1 == r->y1 && r->x0 <= open->x1 && open->x0 <= r->x1) {
          open->x0 = std::min(open->x0, r->x0), open->x1 = std::max(open->x1, r->x1);
        } else {
          if (open) runs_.push_back(*open);
          open = r;
        }
      }
      if (open) runs_.push_back(*open);
    }
    PDIResult result = PDIResult::Ok;
    if (merge && runs_.size() > 1) {
      // With two runs the outline goes out merged, whatever its other polygons: each of those is
      // settled as it goes out, in one pass.
      result = sendRuns();
      for (HeldPolygon& h : heldPolygons_) {
        if (result != PDIResult::Ok) break;
        if (!settleCovered(h, lone)) result = send(heldPoints(h), h.turnsBack);
      }
    } else {
      if (merge) {
        for (HeldPolygon& h : heldPolygons_) {
          if (settleCovered(h, lone)) continue;
          // Once two go out the outline is merged, whatever the rest: they need not be counted.
          if (runs_.size() + others > 1) continue;
          // One of no area but of two points or more stays a subpath of the fill.
          const std::span<const PDIPoint> points = heldPoints(h);
          if (std::any_of(points.begin(), points.end(),
                          [&](PDIPoint q) { return q.x != points[0].x || q.y != points[0].y; }))
            ++others;
          else
            ++dots;
        }
        // A fill of a single polygon may be painted as a rectangle of pixels, not swept: a lone
        // segment's goes out alone only where that paints the pixels of the sweep.
        merge = runs_.size() + others > 1 || (lone && runs_.size() + others == 1 && dots == 0 && aloneAsSwept());
      }
      if (merge) result = sendRuns();
      for (HeldPolygon& h : heldPolygons_) {
        if (result != PDIResult::Ok || (merge && h.covered)) continue;
        if (h.unbuilt != kBuilt) build(h);
        result = send(heldPoints(h), h.turnsBack);
      }
    }
    held_.clear();
    heldStart_ = 0;
    building_ = &polygon_;
    heldPolygons_.clear();
    runs_.clear();
    unbuilt_.clear();
    return result;
  }

  // ---- Caps along upright runs --------------------------------------------------------------
  //
  // Most caps of abutting dashes along an upright line lie in the box of the run of rectangles
  // that the line's dashes merge into, and are left out. They are held back unbuilt, and built
  // only when the outline goes out unmerged or when their bounds do not settle it, so that each
  // comes out as it would have been built in its place:
  // - its points are p + o for offsets o within h across the line and from -back to h along it
  //   (n is h across, b is `back` along, and the arc's points are h times a cosine and a sine,
  //   of the half turn ahead, whose ends stray behind by a rounding of the sine of a half turn,
  //   far less than `back`), and rounding is monotone: each coordinate rounds, to double and then
  //   to float, between those of the ends of that range. Those bounds inside a run's box are the
  //   test of its points, passed;
  // - the test of convexity in fixed point, which gives up merging where a polygon fails it,
  //   passes for such a cap: its points lie far below the coordinate limit, where rounding moves
  //   them by a few thousandths of a pixel, its base reaches back at least kUnbuiltBack, and its
  //   half turn goes in pieces of at most a quarter turn and at least the step of kUnbuiltFlatness
  //   at a half width of up to kUnbuiltHalf. Every turn of such a polygon, as the cross product
  //   of its edges, is then many times what that rounding can change it by;
  // - so is its area, which it holds to the side that turns back: its base goes from p + n - b to
  //   p + n, with n the direction d turned a quarter turn forwards, and its arc goes from n through
  //   d to -n, backwards. Twice that area is at least 2h^2 + 4h back, and twiceArea, whose products
  //   of floats are exact, finds its sign.

  // Whether the cap is held back unbuilt: a round one of an outline held to be merged, along an
  // upright line, within the bounds above.
  bool mayLeaveUnbuilt(Vec p, Vec d, PDICap kind, double back) const {
    return !allBuilt_ && held_.size() + (unbuilt_.size() + 1) * kUnbuiltCapPoints <= kHeldPointLimit &&
           (d.x == 0) != (d.y == 0) && convexByBounds(p, kind, back);
  }

  // Whether the cap is a round one within the bounds above, which make it convex in fixed point
  // whichever way it faces: nothing in that reasoning asks the line to be upright.
  bool convexByBounds(Vec p, PDICap kind, double back) const {
    return holding_ && unbuiltPen_ && kind == PDICap::Round && back >= kUnbuiltBack &&
           std::fabs(p.x) < kUnbuiltCoordinateLimit && std::fabs(p.y) < kUnbuiltCoordinateLimit;
  }

  // The bounds of every point of the cap, as floats: h to either side of the line, and from its
  // base, `back` behind p, to h ahead of it.
  RectRun unbuiltBounds(const UnbuiltCap& c) const {
    const auto bounds = [&](double at, double along) {
      if (along == 0) return std::pair{static_cast<float>(at - half_), static_cast<float>(at + half_)};
      const auto behind = static_cast<float>(at - along * c.back), ahead = static_cast<float>(at + along * half_);
      return std::pair{std::min(behind, ahead), std::max(behind, ahead)};
    };
    const auto [x0, x1] = bounds(c.p.x, c.d.x);
    const auto [y0, y1] = bounds(c.p.y, c.d.y);
    return {x0, y0, x1, y1};
  }

  // Builds every cap not built yet, and holds back no more: the held points are then those of the
  // outline built in full, to be measured against the limit.
  void buildAll() {
    for (HeldPolygon& h : heldPolygons_)
      if (h.unbuilt != kBuilt) build(h);
    unbuilt_.clear();
    heldStart_ = held_.size();
    allBuilt_ = true;
  }

  // Builds the cap of `h`, after the held points.
  void build(HeldPolygon& h) {
    const UnbuiltCap& c = unbuilt_[h.unbuilt];
    h.first = static_cast<std::uint32_t>(held_.size());
    capPoints(c.p, c.d, PDICap::Round, c.back);
    h.count = static_cast<std::uint32_t>(held_.size() - h.first);
    h.unbuilt = kBuilt;
    h.turnsBack = true;
  }

  // The arc about `centre` from `from` to `to` (offsets of the half width), passing `through`.
  // `shared` takes the shape of an earlier arc of the same three vectors.
  void arc(const Vec& centre, const Vec& from, const Vec& to, const Vec& through, bool shared) {
    shared = shared && params_.shareRoundPieces;
    const std::size_t kept = pieces_.offsets.size();
    for (const PDIRoundPieces::Offset& offset : arcOffsets(from, to, through, shared))
      push(centre + Vec{offset.x, offset.y});
    if (!shared) pieces_.offsets.resize(kept);
  }

  // The points of that arc as offsets from its centre. The caps of segments that run the same
  // way are alike, as a dashed rectangle's are, and so are the round joins of corners that turn
  // the same way, as those of outlines drawn on a grid are: the last few shapes are kept (for the
  // stroke, or from stroke to stroke where the parameters say) and taken again for the same three
  // vectors, half width and step, bit for bit. (The joins inside a curve seldom repeat, and are
  // not looked for.) Out of line, and the shapes not kept yet out of line again: the look for a
  // kept shape, which most arcs take, then saves few registers, and the joins and caps that call
  // it none for it.
  [[gnu::noinline]] std::span<const PDIRoundPieces::Offset> arcOffsets(const Vec& from, const Vec& to,
                                                                       const Vec& through, bool shared) {
    if (!shared) return newArcOffsets(from, to, through, nullptr, 0, 0);
    const PDIRoundPieces::Key key{std::bit_cast<std::uint64_t>(from.x),    std::bit_cast<std::uint64_t>(from.y),
                                  std::bit_cast<std::uint64_t>(to.x),      std::bit_cast<std::uint64_t>(to.y),
                                  std::bit_cast<std::uint64_t>(through.x), std::bit_cast<std::uint64_t>(through.y),
                                  std::bit_cast<std::uint64_t>(half_),     std::bit_cast<std::uint64_t>(arcStep_)};
    std::uint64_t hash = 0;
    for (const std::uint64_t word : key) hash = (hash ^ word) * 0x9E3779B97F4A7C15u;
    std::size_t slot = static_cast<std::size_t>(hash >> (64 - PDIRoundPieces::kSlotBits));
    for (; pieces_.slots[slot] != 0; slot = (slot + 1) & kSlotMask) {
      const PDIRoundPieces::Shape& shape = pieces_.shapes[pieces_.slots[slot] - 1];
      if (shape.key == key)
        return std::span<const PDIRoundPieces::Offset>(pieces_.offsets).subspan(shape.first, shape.count);
    }
    return newArcOffsets(from, to, through, &key, hash, slot);
  }

  static constexpr std::size_t kSlotMask = (std::size_t{1} << PDIRoundPieces::kSlotBits) - 1;

  // The arc's offsets worked out, and kept under `key` where it is given, in the empty slot where
  // its look ended.
  [[gnu::noinline]] std::span<const PDIRoundPieces::Offset> newArcOffsets(const Vec& from, const Vec& to,
                                                                          const Vec& through,
                                                                          const PDIRoundPieces::Key* key,
                                                                          std::uint64_t hash, std::size_t slot) {
    std::pmr::vector<PDIRoundPieces::Offset>& offsets = pieces_.offsets;
    if (key != nullptr && pieces_.count == pieces_.shapes.size()) {
      pieces_.count = 0;
      pieces_.slots.fill(0);
      offsets.clear();
      ++pieces_.releases;
      slot = static_cast<std::size_t>(hash >> (64 - PDIRoundPieces::kSlotBits));
    }
    const std::size_t first = offsets.size();
    // An arc that starts where the last one ended, as the joins of a polyline that turn the same way
    // do, takes that one's last angle and last point again: the same bits in give the same bits out.
    const bool plain = !params_.shareRoundPieces;
    const bool again = !plain && lastArc_ && lastArc_->to[0] == std::bit_cast<std::uint64_t>(from.x) &&
                       lastArc_->to[1] == std::bit_cast<std::uint64_t>(from.y);
    const double a0 = again ? lastArc_->angle : std::atan2(from.y, from.x);
    // An arc that ends where the last one started, as the end cap of a dash does after its start
    // cap, takes that one's first angle.
    const bool back = !plain && lastArc_ && lastArc_->from[0] == std::bit_cast<std::uint64_t>(to.x) &&
                      lastArc_->from[1] == std::bit_cast<std::uint64_t>(to.y);
    const double a1 = back ? lastArc_->startAngle : std::atan2(to.y, to.x);
    double sweep = a1 - a0;
    while (sweep <= -std::numbers::pi) sweep += 2 * std::numbers::pi;
    while (sweep > std::numbers::pi) sweep -= 2 * std::numbers::pi;
    std::optional<bool> away = plain ? std::nullopt : middleAway(from, sweep, through);
    if (!away) away = direction(a0 + sweep / 2).dot(through) < 0;
    if (*away) sweep -= std::copysign(2 * std::numbers::pi, sweep == 0 ? 1 : sweep);
    // At least a piece for every quarter turn, however coarse the flatness against the half width:
    // a half turn in one piece would be its diameter, and a round cap or dot of a thin pen nothing.
    const double quarters = std::ceil(std::fabs(sweep) / (std::numbers::pi / 2) - kQuarterSlack);
    const int n =
        std::clamp(static_cast<int>(std::max(std::ceil(std::fabs(sweep) / std::max(arcStep_, kMinArcStep)), quarters)),
                   1, kMaxArcPieces);
    std::uint64_t angle = 0;
    Vec unit;
    for (int i = 0; i <= n; ++i) {
      const double a = a0 + sweep * i / n;
      angle = std::bit_cast<std::uint64_t>(a);
      unit = i == 0 && again && angle == lastArc_->endAngle ? lastArc_->end : direction(a);
      const Vec offset = unit * half_;
      append(offsets, {offset.x, offset.y});
    }
    if (!plain)
      lastArc_ = LastArc{{std::bit_cast<std::uint64_t>(to.x), std::bit_cast<std::uint64_t>(to.y)},     a1, angle, unit,
                         {std::bit_cast<std::uint64_t>(from.x), std::bit_cast<std::uint64_t>(from.y)}, a0};
    if (key != nullptr) {
      pieces_.shapes[pieces_.count] = {*key, first, offsets.size() - first};
      pieces_.slots[slot] = static_cast<std::uint16_t>(++pieces_.count);
    }
    return std::span<const PDIRoundPieces::Offset>(offsets).subspan(first);
  }

  // The outline of the cap at `p` for a piece leaving in direction `d`, from p + n round to
  // p - n. Its base reaches `back` into the segment, so that cap and segment overlap instead of
  // meeting on a line, where rounding to the pixel grid could leave a sliver between them.
  void capPoints(const Vec& p, const Vec& d, PDICap kind, double back) {
    const Vec n = d.normal() * half_, t = d * half_, b = d * back;
    push(p + n - b);
    switch (kind) {
      case PDICap::Flat: break;
      case PDICap::Square: push({p + n + t, p - n + t}); break;
      case PDICap::Triangle: push({p + n, p + t, p - n}); break;
      case PDICap::Round: arc(p, n, n * -1, d, true); break;
    }
    push(p - n - b);
  }

  PDIResult cap(const Vec& p, const Vec& d, PDICap kind, double segmentLength) {
    if (kind == PDICap::Flat) return PDIResult::Ok;
    if (holding_) return heldCap(p, d, kind, std::min(half_ / 2, segmentLength));
    capPoints(p, d, kind, std::min(half_ / 2, segmentLength));
    return flushPolygon();
  }

  // A cap of an outline held to be merged: built, or held back unbuilt where it may be. Out of
  // line, so that cap() stays as small as it was for the strokes that hold nothing back.
  [[gnu::noinline]] PDIResult heldCap(const Vec& p, const Vec& d, PDICap kind, double back) {
    if (!mayLeaveUnbuilt(p, d, kind, back)) {
      // One within the bounds is not looked at again for its convexity, nor for its turn.
      capPoints(p, d, kind, back);
      return holdPolygon(convexByBounds(p, kind, back) ? Known::Backwards : Known::Nothing);
    }
    HeldPolygon& h = appendMade(heldPolygons_);
    h.first = static_cast<std::uint32_t>(held_.size());
    h.unbuilt = static_cast<std::uint32_t>(unbuilt_.size());
    appendMade(unbuilt_, p, d, back);
    return PDIResult::Ok;
  }

  // A piece of no length: both caps about the point, as one polygon.
  PDIResult dot(Vec p, Vec d, PDICap start, PDICap end) {
    capPoints(p, d, end, 0);
    capPoints(p, d * -1, start, 0);
    return flushPolygon();
  }

  // The segment's quadrilateral; `back` lengthens it into a nearly straight predecessor, which it
  // would otherwise meet on a line. Inline, its corners too (as push() takes them): a call for
  // either costs about as much as the four points.
  [[gnu::always_inline]] PDIResult segment(Vec a, Vec b, Vec d, double back) {
    pushBody(a, b, d, back);
    return flushPolygon();
  }

  // The same of a segment of abutting dashes, which goes in held, known to be convex where it is:
  // apart, so that the strokes that hold nothing back pay nothing for the look.
  [[gnu::noinline]] PDIResult heldSegment(Vec a, Vec b, Vec d, double back) {
    pushBody(a, b, d, back);
    return holdPolygon(bodyConvexByBounds(a, b, d) ? Known::Backwards : Known::Nothing);
  }

  // The body's corners, from `a` taken `back` along d to b, as push() takes them. `a` becomes its
  // start.
  [[gnu::always_inline]] void pushBody(Vec& a, const Vec& b, const Vec& d, double back) {
    const Vec n = d.normal() * half_;
    a = a - d * back;
    const Vec corners[] = {a + n, b + n, b - n, a - n};
    appendAll(*building_, corners, toFloat);
  }

  // Whether a held body from a to b along the unit vector d, as heldSegment() builds it, is convex in
  // fixed point and turns back, known without a look. Its exact corners a +- n, b +- n make a
  // rectangle of sides L = (b - a) . d and 2h, every turn of it the cross product 2hL to one side,
  // and its area -2hL as twiceArea sums it: the normal n is d turned a quarter turn forwards, so
  // the corners go round backwards. Below kUnbuiltCoordinateLimit each coordinate moves by at most
  // 2^-11 to float and 2^-9 more to 24.8, each edge by less than 0.0075, which changes a turn by
  // less than 0.0075 (L + 2h) + 0.0001 and the area by less than its perimeter times 0.0015. With
  // h >= 0.5 and L >= kConvexBodyLength both stay far from 0, so every turn in fixed point keeps to
  // the side of the exact one (four turns to one side go round once, each edge going down and up
  // once), and twiceArea, whose products of floats are exact and whose sums err by far less than
  // that, keeps its sign.
  bool bodyConvexByBounds(const Vec& a, const Vec& b, const Vec& d) const {
    const double reach = bodyReach_;
    return (b - a).dot(d) >= kConvexBodyLength && std::fabs(a.x) < reach && std::fabs(a.y) < reach &&
           std::fabs(b.x) < reach && std::fabs(b.y) < reach;
  }

  // How far from its vertex the tip of a miter may reach.
  double miterReach(std::uint32_t code) const {
    return half_ *
           (joinLimit_ && code == kJoinMiterClipped ? 1.0 : std::max(static_cast<double>(params_.miterLimit), 1.0));
  }

  // The tip of the miter at v whose pen offsets sum to `sum`: it lies on the bisector at
  // h / cos(half the bend); no scaling loop is needed.
  Vec miterTip(const Vec& v, const Vec& sum) const { return v + sum * (2 * half_ * half_ / sum.dot(sum)); }

  // Whether the join at v, from direction d1 into d2, one of them upright and the other level, is
  // the pen's square at the outer corner: a miter whose tip join() draws. Inline, as the look along
  // a solid line's runs that asks it is.
  [[gnu::always_inline]] bool squareCorner(const Vec& v, const Vec& d1, const Vec& d2, bool smooth) const {
    const std::uint32_t code = params_.join;
    if (smooth || (code != kJoinMiterOrBevel && code != kJoinMiterClipped)) return false;
    if (!((d1.x == 0 && d2.y == 0) || (d1.y == 0 && d2.x == 0))) return false;
    const double side = d1.cross(d2) > 0 ? -1 : 1;
    const Vec sum = d1.normal() * (half_ * side) + d2.normal() * (half_ * side);
    return withinReach(miterTip(v, sum) - v, miterReach(code));
  }

  // The wedge on the outer side of the bend at v, from direction d1 into direction d2.
  PDIResult join(const Vec& v, const Vec& d1, const Vec& d2, bool smooth) {
    const double cross = d1.cross(d2), dot = d1.dot(d2);
    if (std::fabs(cross) < 1e-9 && dot > 0) return PDIResult::Ok;  // straight on
    const double side = cross > 0 ? -1 : 1;
    const Vec o1 = d1.normal() * (half_ * side), o2 = d2.normal() * (half_ * side);
    const Vec sum = o1 + o2;
    const double sumLength = sum.length();
    const bool reversal = sumLength < 1e-6 * half_;
    const std::uint32_t code = smooth ? static_cast<std::uint32_t>(kJoinRound) : params_.join;
    // The wedge's apex lies inside the bend, so that it overlaps both segments.
    push(v - (reversal ? d1 : sum.unit(sumLength)) * (half_ / 2));
    if (code == kJoinRound) {
      arc(v, o1, o2, reversal ? d1 : sum, !smooth);
      return holding_ ? flushRoundJoin(v, d1, d2) : flushPolygon();
    }
    push(v + o1);
    const double limit = miterReach(code);
    if (code == kJoinMiterOrBevel || code == kJoinMiterClipped) {
      if (reversal) {
        if (code == kJoinMiterClipped) push({v + o1 + d1 * limit, v + o2 + d1 * limit});
      } else {
        const Vec tip = miterTip(v, sum);
        if (withinReach(tip - v, limit)) {
          push(tip);
        } else if (code == kJoinMiterClipped) {
          const Vec b = sum.unit(sumLength);
          const double along1 = d1.dot(b), along2 = -d2.dot(b);
          if (along1 > 1e-12 && along2 > 1e-12) {
            push(v + o1 + d1 * ((limit - o1.dot(b)) / along1));
            push(v + o2 - d2 * ((limit - o2.dot(b)) / along2));
          }
        }
      }
    }
    push(v + o2);
    return flushPolygon();
  }

  // A held round join goes in, known to be convex where it is, out of line as flushBody.
  //
  // With the pen's bounds of the caps above (h from 0.5 to kUnbuiltHalf, flatness at least
  // kUnbuiltFlatness, so a step of at least 0.5 radians), a bend of t from 0.28 to 2.86 radians
  // (|d1 . d2| <= kConvexJoinCosine) and every point within h of v below kUnbuiltCoordinateLimit,
  // the join is the apex v - u h/2 on the bisector u = sum / |sum|, then the arc's points from v + o1
  // to v + o2 round u, in pieces of at least 0.25 radians (a bend below the step goes in one piece,
  // one above it in pieces of at least half the step, or of a quarter turn). Exactly, each of its
  // turns is to one side: at the apex twice the triangle v + o2, apex, v + o1, at least 2h sin(t/2)
  // times h/2, over 0.03; at the arc's ends the chord's length, at least 2h sin(0.125), times the
  // apex's distance from the chord's line, over h cos(pi/4); between pieces a chord's square times
  // the sine of a piece, over 0.1 h^2. Each is several times what the moves of at most 0.0025 of
  // each coordinate, to float and to 24.8, can change it by (0.0075 times the lengths of its two
  // edges, of at most 1.5h), and so is the area, at least that of the triangle. The arc goes round
  // forwards where the line bends forwards (d1 x d2 > 0), and the join with it.
  [[gnu::noinline]] PDIResult flushRoundJoin(const Vec& v, const Vec& d1, const Vec& d2) {
    const double cross = d1.cross(d2), dot = d1.dot(d2);
    const double reach = kUnbuiltCoordinateLimit - half_;
    const bool known = unbuiltPen_ && half_ >= 0.5 && std::fabs(dot) <= kConvexJoinCosine && std::fabs(v.x) < reach &&
                       std::fabs(v.y) < reach;
    return holdPolygon(!known ? Known::Nothing : cross > 0 ? Known::Forwards : Known::Backwards);
  }

  // A piece without joins: every segment by itself, with the dash cap at both of its ends.
  PDIResult unjoinedPiece(std::span<const Vertex> v, Vec dotDirection) {
    if (v.size() == 1) return dot(v[0].p, dotDirection, params_.dashCap, params_.dashCap);
    for (std::size_t i = 0; i + 1 < v.size(); ++i) {
      const Vec along = v[i + 1].p - v[i].p;
      const double length = along.stepLength();
      const Vec direction = along.unit(length);
      RETURN_IF_FAILED(holding_ ? heldSegment(v[i].p, v[i + 1].p, direction, 0)
                                : segment(v[i].p, v[i + 1].p, direction, 0));
      RETURN_IF_FAILED(cap(v[i].p, direction * -1, params_.dashCap, length));
      RETURN_IF_FAILED(cap(v[i + 1].p, direction, params_.dashCap, length));
    }
    return PDIResult::Ok;
  }

  // ---- Straight runs and square corners -----------------------------------------------------
  // Under the centre rule the filler paints a centre where some polygon of the outline holds it,
  // each polygon's walk bounded by its edges in 24.8 fixed point. The bodies of an upright or level
  // run of segments have the same two sides across the line, at the same fixed-point columns or
  // rows, and meet or overlap along it: together they hold the centres of the one body from the
  // run's start to its end. At a corner between an upright and a level segment, a miter whose tip
  // is drawn holds the pen's square at the outer corner, and the rest of it lies within half the
  // pen of the corner, inside the two bodies where each is at least half the pen long; so, with
  // its edges walked exactly, its centres are those of the square and of the bodies. The body
  // after the corner, reaching half the pen back, covers the square and beside it a square of the
  // body before: its corners are the miter's own points bit for bit, as the tip v + s (2h^2 / s.s)
  // of offsets s = (+-h, +-h) is v + s exactly.

  // The vertex where the upright or level run of segments that leaves vertex from - 1 along
  // `along` ends, and the length of its last segment.
  static std::size_t straightRunEnd(std::span<const Vertex> v, std::size_t from, const Vec& along, double& lastLength) {
    std::size_t end = from;
    for (; end + 1 < v.size(); ++end) {
      const Vec next = v[end + 1].p - v[end].p;
      const bool same = along.x == 0 ? next.x == 0 && (next.y > 0) == (along.y > 0) && next.y != 0
                                     : next.y == 0 && (next.x > 0) == (along.x > 0) && next.x != 0;
      if (!same) break;
      lastLength = next.stepLength();
    }
    return end;
  }

  // One piece of a subpath: vertices with the caps at its ends (none where it is joined).
  PDIResult piece(std::span<const Vertex> v, std::optional<PDICap> startCap, std::optional<PDICap> endCap,
                  Vec dotDirection, bool closedJoin, bool joined = true) {
    if (v.empty()) return PDIResult::Ok;
    if (!joined) return unjoinedPiece(v, dotDirection);
    if (v.size() == 1) return dot(v[0].p, dotDirection, startCap.value_or(PDICap::Flat), endCap.value_or(PDICap::Flat));
    // Each segment's direction and length are worked out once, for its own outline, the joins
    // at its ends and the caps. The start cap takes the first segment's length, which does not
    // change when its ends swap, but its own difference: a zero is not negated by the swap.
    Vec before, firstDirection;
    double beforeLength = 0, firstLength = 0;
    // Where straight upright and level runs go out whole, the loop is made for them apart, so that
    // the pieces of other strokes (a dash's, most often) pay nothing for the look along the run.
    bool closingCorner = false;  // the join that closes the subpath is the square that the first body takes
    const auto segments = [&]<bool kRuns, bool kHeld>() __attribute__((always_inline)) {
      for (std::size_t i = 0; i + 1 < v.size(); ++i) {
        cancel_();
        const Vec along = v[i + 1].p - v[i].p;
        const double length = along.stepLength();
        const Vec direction = along.unit(length);
        double back = 0;
        if (i > 0 && before.dot(direction) > 0.999) back = std::min(half_ / 2, beforeLength);
        std::size_t end = i + 1;
        double lastLength = length;
        bool cornered = false;  // the join at v[i] is the square that `back` adds to this body
        if constexpr (kRuns) {
          if (along.x == 0 || along.y == 0) {
            end = straightRunEnd(v, end, along, lastLength);
            cornered = i == 0 ? closingCorner
                              : length >= half_ && beforeLength >= half_ &&
                                    squareCorner(v[i].p, before, direction, v[i].smooth);
            if (cornered) back = half_;
          }
        }
        if constexpr (kHeld)
          RETURN_IF_FAILED(heldSegment(v[i].p, v[end].p, direction, back));
        else
          RETURN_IF_FAILED(segment(v[i].p, v[end].p, direction, back));
        if (i > 0 && !cornered) RETURN_IF_FAILED(join(v[i].p, before, direction, v[i].smooth));
        if (i == 0) firstDirection = direction, firstLength = length;
        before = direction, beforeLength = lastLength;
        i = end - 1;
      }
      return PDIResult::Ok;
    };
    const bool runs =
        mergeRuns_ && (closedJoin || (startCap && endCap && *startCap != PDICap::Flat && *endCap != PDICap::Flat));
    if (runs && closedJoin && v.size() > 2) {
      const Vec last = v[0].p - v[v.size() - 2].p, first = v[1].p - v[0].p;
      const double firstStep = first.stepLength();
      closingCorner = last.stepLength() >= half_ && firstStep >= half_ &&
                      squareCorner(v[0].p, last.unit(), first.unit(firstStep), false);
    }
    // Held dashes' bodies (never in such runs, which are a solid line's) take a loop of their own.
    RETURN_IF_FAILED(runs       ? segments.template operator()<true, false>()
                     : holding_ ? segments.template operator()<false, true>()
                                : segments.template operator()<false, false>());
    if (closedJoin && v.size() > 2 && !closingCorner)
      RETURN_IF_FAILED(join(v[0].p, (v[0].p - v[v.size() - 2].p).unit(), firstDirection, false));
    if (startCap) RETURN_IF_FAILED(cap(v[0].p, (v[0].p - v[1].p).unit(firstLength), *startCap, firstLength));
    if (endCap) RETURN_IF_FAILED(cap(v.back().p, before, *endCap, beforeLength));
    return PDIResult::Ok;
  }

  // ---- Subpaths and dashes ------------------------------------------------------------------

  void setUpPattern() {
    pattern_.clear();
    for (const float length : params_.dashes)
      pattern_.push_back(std::max(0.0, static_cast<double>(length)) * (anisotropic_ ? 1 : scale_));
    if (pattern_.size() % 2 == 1) pattern_.insert(pattern_.end(), pattern_.begin(), pattern_.end());
    total_ = 0;
    for (const double length : pattern_) total_ += length;
    offset_ = static_cast<double>(params_.dashOffset) * (anisotropic_ ? 1 : scale_);
    // A pattern that cannot advance is a solid line.
    if (!(total_ > 0) || !std::isfinite(total_) || !std::isfinite(offset_)) pattern_.clear();
    starts_.clear();
    double start = 0;
    for (const double length : pattern_) starts_.push_back(start), start += length;
    fine_ = !pattern_.empty() && params_.centreRule && !anisotropic_ && params_.dashCap == PDICap::Flat &&
            total_ < kFinePeriod;
  }

  PDIResult subpath(bool closed) {
    const std::optional<Vec> tinyDirection = std::exchange(tinyDirection_, std::nullopt);
    if (vertices_.empty()) return PDIResult::Ok;
    if (!segmentOps_) {
      vertices_.clear();  // a lone move-to draws nothing
      return PDIResult::Ok;
    }
    segmentOps_ = false;
    if (closed && vertices_.size() > 1) {
      if (!tinyStep(vertices_.back().p, vertices_.front().p))
        vertices_.push_back(vertices_.front());
      else if (vertices_.size() > 2)
        vertices_.back() = vertices_.front();
    }
    PDIResult result = PDIResult::Ok;
    const bool hasSegment = vertices_.size() > 1;
    // The length matters only to a dash pattern; each segment's is worked out once, for the sum and
    // for the walk along it.
    double length = 0;
    lengths_.clear();
    if (!pattern_.empty()) {
      lengths_.reserve(vertices_.size());
      lengths_.push_back(0);
      for (std::size_t i = 1; i < vertices_.size(); ++i)
        length += lengths_.emplace_back(userLength(vertices_[i].p - vertices_[i - 1].p));
    }
    if (pattern_.empty() || (hasSegment && total_ < length * 1e-12)) {
      if (!hasSegment) {
        // An open subpath of segments too short to keep is drawn as the caps at its ends, set the
        // way it goes; a lone point of no length at all only as the round dot of a dash cap.
        if (tinyDirection && !closed)
          result = piece(vertices_, params_.startCap, params_.endCap, tinyDirection->unit(), false);
        else if (params_.dashCap == PDICap::Round)
          result = piece(vertices_, params_.startCap, params_.endCap, {1, 0}, false);
      } else if (closed) {
        result = piece(vertices_, std::nullopt, std::nullopt, {1, 0}, true);
      } else {
        result = piece(vertices_, params_.startCap, params_.endCap, {1, 0}, false);
      }
    } else {
      result = fine_ ? sampledDash(closed) : dash(closed);
    }
    vertices_.clear();
    return result;
  }

  // Where a walk along the dash pattern stands.
  struct DashWalk {
    std::size_t entry = 0;  // the pattern entry that the walk is in
    double remaining = 0;   // left of that entry
    bool inDash = false;
    bool atStart = true;  // no dash has begun or ended since the subpath's start
    bool closed = false;
    bool joined = true;              // the dash being collected keeps its joins
    double dashLength = 0;           // of the dash being collected, from its start to where the walk is
    double carry = 0;                // of the next segment, walked already by a boundary just past its start
    bool visible = false;            // every vertex inside the bounds that a dash's caps can reach the clip from
    std::optional<PDICap> firstCap;  // the cap of the piece being collected, at its start
    PDIResult result = PDIResult::Ok;
  };

  // Walks the subpath along the pattern, cutting out the pieces that lie in dashes.
  PDIResult dash(bool closed) {
    DashWalk walk = dashWalkAtOffset(closed);
    walk.visible = verticesVisible(kCapReach);
    piece_.clear();
    piece_.reserve(kSubpathVertices);
    if (vertices_.size() == 1)
      return walk.inDash ? piece(vertices_, params_.startCap, params_.endCap, {1, 0}, false) : PDIResult::Ok;
    const bool startedAtStart = walk.inDash;
    if (walk.inDash) {
      piece_.push_back(vertices_[0]);
      walk.firstCap = dashStartCap(walk);
    } else if (params_.startCap != PDICap::Flat && !params_.dashes.empty() &&
               std::fabs(static_cast<double>(params_.dashOffset) - params_.dashes.back()) < kDashOffsetMatch) {
      // An offset of the last entry's length puts the end of a dash at the start point: its dash
      // cap is drawn there, reaching forward as any dash's end does.
      walk.result = cap(vertices_[0].p, (vertices_[1].p - vertices_[0].p).unit(), params_.dashCap, 0);
    }
    for (std::size_t i = 1; i < vertices_.size(); ++i) dashSegment(walk, i);
    if (walk.inDash && !piece_.empty()) endLastDash(walk, startedAtStart);
    piece_.clear();
    return walk.result;
  }

  // The pattern's state at the dash offset, where every subpath starts it.
  DashWalk dashWalkAtOffset(bool closed) const {
    DashWalk walk;
    walk.closed = closed;
    double phase = std::fmod(offset_, total_);
    if (phase < 0) phase += total_;
    while (phase > 0 && phase >= pattern_[walk.entry])
      phase -= pattern_[walk.entry], walk.entry = (walk.entry + 1) % pattern_.size();
    walk.remaining = pattern_[walk.entry] - phase;
    walk.inDash = walk.entry % 2 == 0;
    return walk;
  }

  PDICap dashStartCap(const DashWalk& walk) const {
    if (!walk.atStart) return params_.dashCap;
    if (walk.closed) return params_.dashCap;
    return offset_ == 0 || params_.dashes.size() >= 2 ? params_.startCap : params_.dashCap;
  }

  void nextDashEntry(DashWalk& walk) const {
    walk.entry = (walk.entry + 1) % pattern_.size();
    walk.remaining = pattern_[walk.entry];
    walk.inDash = !walk.inDash;
  }

  // The pattern's state a distance further on, without walking it.
  void jumpDashes(DashWalk& walk, double distance) const {
    double left = std::fmod(distance, total_);
    while (left > 0) {
      if (left < walk.remaining) {
        walk.remaining -= left;
        break;
      }
      left -= walk.remaining;
      nextDashEntry(walk);
    }
  }

  // Outlines the collected piece as a dash.
  void endDash(DashWalk& walk, Vec direction) {
    // A dash of no length is a dot, capped across the direction of its segment.
    if (std::all_of(piece_.begin(), piece_.end(),
                    [&](const Vertex& v) { return v.p.x == piece_[0].p.x && v.p.y == piece_[0].p.y; }))
      piece_.resize(std::min<std::size_t>(piece_.size(), 1));
    walk.result =
        firstFailure(walk.result, piece(piece_, walk.firstCap, params_.dashCap, direction, false, walk.joined));
    piece_.clear();
  }

  // A dash ends or begins at `at`, `position` along the segment being walked.
  void dashBoundary(DashWalk& walk, Vertex at, bool endsDash, Vec direction, double position, bool joined = true) {
    append(piece_, at);
    if (endsDash) {
      endDash(walk, direction);
    } else {
      walk.firstCap = params_.dashCap;
      walk.joined = joined;
      walk.dashLength = -position;
    }
    walk.atStart = false;
  }

  // Walks the segment that ends at vertex `i` along the pattern.
  void dashSegment(DashWalk& walk, std::size_t i) {
    const Vec a = vertices_[i - 1].p;
    const Vertex& to = vertices_[i];
    const Vec b = to.p;
    const double length = lengths_[i];
    // The length is the user space's: in a widened pen's space it does not measure b - a.
    const Vec direction = widened_ ? (b - a).unit() : (b - a).unit(length);
    const Vec step = widened_ ? (length > 0 ? (b - a) * (1 / length) : Vec{}) : direction;
    const bool lastSegment = i + 1 == vertices_.size();
    double walked = std::exchange(walk.carry, 0.0);
    // On a segment of very many periods only the part inside the clip is walked, and that for
    // at most a bounded number of periods; the rest of it is drawn solid.
    double visibleFrom = 0, visibleTo = length;
    if (length > kDashPeriodLimit * total_) {
      visibleRange(a, b, length, visibleFrom, visibleTo);
    } else {
      // A segment that no cap of a dash on it can bring into the clip is jumped over whole, so
      // that a dashed curve far off the page costs its segments, not its dashes.
      // Inside them, the range starts at 0 times its length, which is at the length just where 0 is.
      double from = 0, upTo = length;
      if (!walk.visible) visibleRange(a, b, length, from, upTo, kCapReach);
      if (from >= length) visibleFrom = visibleTo = length;
    }
    double boundariesLeft = kDashPeriodLimit * static_cast<double>(pattern_.size());
    const auto at = [&](double t) { return t >= length ? to : Vertex{a + step * t, false}; };
    while (walked < length) {
      cancel_();
      if (walked < visibleFrom || walked >= visibleTo) {
        // Outside the clip: jump to the next edge of the visible part, or the segment's end.
        const double target = walked < visibleFrom ? visibleFrom : length;
        const bool wasInDash = walk.inDash;
        jumpDashes(walk, target - walked);
        walked = target;
        if (wasInDash != walk.inDash) dashBoundary(walk, at(walked), wasInDash, direction, walked);
        continue;
      }
      const double end = std::min(length, visibleTo);
      if (boundariesLeft <= 0) {
        // Solid from here to the end of the visible part.
        if (!walk.inDash) {
          dashBoundary(walk, at(walked), false, direction, walked);
          walk.inDash = true;
          walk.entry = (walk.entry + pattern_.size() - 1) % pattern_.size();
        }
        walked = end;
        if (walked < length) {
          append(piece_, at(walked));
          endDash(walk, direction);
          walk.inDash = false;
          walk.remaining = 0;
        }
        continue;
      }
      // A boundary just past the segment's vertex is taken at the vertex, so that where a dash
      // meets a vertex does not hang on rounding; but the dash that reaches the end of an open
      // subpath there is its last piece, ended by the end cap.
      const bool toVertex = end == length;
      const double boundary = walked + walk.remaining;
      if (boundary >= (toVertex ? length + kDashTolerance : end) ||
          (toVertex && lastSegment && walk.inDash && !walk.closed && boundary >= length)) {
        walk.remaining -= end - walked;
        walked = end;
        continue;
      }
      walked = boundary;
      boundariesLeft -= 1;
      // A dash that starts at a vertex is drawn without joins: each of its segments by itself.
      const bool joined =
          vertices_.size() < 3 || (length - walked > kDashTolerance && (i > 1 || walked >= kDashTolerance));
      dashBoundary(walk, at(walked), walk.inDash, direction, walked, joined);
      nextDashEntry(walk);
      // A gap of no length ends where it begins: the next dash begins here, as the next pass of the
      // loop would begin it, whose every test this position has passed already.
      if (!walk.inDash && walk.remaining == 0 && walked < end && boundariesLeft > 0) {
        cancel_();
        boundariesLeft -= 1;
        dashBoundary(walk, at(walked), false, direction, walked, joined);
        nextDashEntry(walk);
      }
    }
    if (walked > length) walk.carry = walked - length;
    if (walk.inDash) {
      walk.dashLength += length;
      if (piece_.empty() || piece_.back().p.x != b.x || piece_.back().p.y != b.y) append(piece_, to);
    }
  }

  // The piece that reaches the end of the subpath: its end cap, or flat at the closing point of a
  // closed subpath, which is then joined to the first piece when that began there. A last dash of
  // less than the tolerance (of less than nothing on a single segment) is dropped with that join.
  void endLastDash(DashWalk& walk, bool startedAtStart) {
    const bool reachesFromStart = startedAtStart && walk.atStart;
    if (walk.dashLength < (vertices_.size() < 3 ? 0.0 : kDashTolerance)) return;
    const std::optional<PDICap> first =
        reachesFromStart && !walk.closed ? std::optional<PDICap>(params_.dashCap) : walk.firstCap;
    const std::optional<PDICap> last =
        walk.closed ? std::optional<PDICap>(PDICap::Flat) : std::optional<PDICap>(params_.endCap);
    const std::size_t n = vertices_.size();
    walk.result = firstFailure(
        walk.result, piece(piece_, first, last, (vertices_.back().p - vertices_[n - 2].p).unit(), false, walk.joined));
    if (walk.closed && startedAtStart && n > 2) {
      walk.result = firstFailure(walk.result, join(vertices_[0].p, (vertices_[0].p - vertices_[n - 2].p).unit(),
                                                   (vertices_[1].p - vertices_[0].p).unit(), false));
    }
  }

  // ---- Patterns finer than a pixel ----------------------------------------------------------
  //
  // Under the centre rule a pixel is painted when its centre lies in one of the outline's
  // polygons. With flat dash caps, the pieces of a dashed segment paint the centres within half the
  // width of the segment whose distance along it falls in a dash, and nothing else; joins and the
  // end caps of the subpath paint what they paint whatever the pieces beside them. So the centres
  // near each segment are sorted by their distance along it, and each run of consecutive centres in
  // dashes becomes one quadrilateral, from the start of the first one's dash to the end of the last
  // one's: it holds no other centre. The joins and caps of the dashes that reach the vertices and
  // ends are drawn as they would be. Work and polygons grow with the pixels the stroke covers, not
  // with its dashes.

  struct Phase {
    bool inDash = false;
    double into = 0, left = 0;  // how far into its entry a position lies, and how much of it is left
  };

  Phase phaseAt(double position) const {
    double x = std::fmod(std::fmod(offset_, total_) + position, total_);
    if (x < 0) x += total_;
    const auto entry =
        static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), x) - starts_.begin()) - 1;
    return {entry % 2 == 0, x - starts_[entry], starts_[entry] + pattern_[entry] - x};
  }

  // Whether the dash at `position` (known to be in one) began within the tolerance of a vertex:
  // of the one at `vertexAt` (along the subpath) or of the one at `previousAt`.
  bool dashUnjoined(double position, double vertexAt, double previousAt) const {
    if (vertices_.size() < 3) return false;
    const double start = position - phaseAt(position).into;
    if (start <= 0) return false;  // the subpath starts in it
    return std::fabs(start - vertexAt) <= kDashTolerance || std::fabs(start - previousAt) <= kDashTolerance;
  }

  PDIResult sampledDash(bool closed) {
    const std::size_t n = vertices_.size();
    if (n == 1) {
      return phaseAt(0).inDash ? piece(vertices_, params_.startCap, params_.endCap, {1, 0}, false) : PDIResult::Ok;
    }
    std::pmr::vector<double>& along = along_;  // of each vertex
    along.clear();
    along.push_back(0);
    for (std::size_t i = 1; i < n; ++i) along.push_back(along.back() + (vertices_[i].p - vertices_[i - 1].p).length());
    const Phase start = phaseAt(0), end = phaseAt(along.back());
    const bool startsInDash = start.inDash;
    // The last dash when it is not dropped for its length.
    const bool endsInDash = end.inDash && end.into >= (n < 3 ? 0.0 : kDashTolerance);
    const Vec first = (vertices_[1].p - vertices_[0].p).unit(), last = (vertices_[n - 1].p - vertices_[n - 2].p).unit();
    if (!closed) {
      DashWalk walk;
      if (startsInDash) {
        RETURN_IF_FAILED(cap(vertices_[0].p, first * -1, dashStartCap(walk), std::min(start.left, along[1])));
      } else if (params_.startCap != PDICap::Flat && !params_.dashes.empty() &&
                 std::fabs(static_cast<double>(params_.dashOffset) - params_.dashes.back()) < kDashOffsetMatch) {
        RETURN_IF_FAILED(cap(vertices_[0].p, first, params_.dashCap, 0));
      }
      if (endsInDash || (!end.inDash && end.into == 0))
        RETURN_IF_FAILED(
            cap(vertices_[n - 1].p, last, params_.endCap, std::min(end.into, along[n - 1] - along[n - 2])));
    }
    for (std::size_t i = 1; i < n; ++i) RETURN_IF_FAILED(sampledSegment(i, along[i - 1]));
    // Joins inside the dashes that run through a vertex.
    for (std::size_t i = 1; i + 1 < n; ++i) {
      const Phase at = phaseAt(along[i]);
      if (!at.inDash || at.left < kDashTolerance || dashUnjoined(along[i], along[i], along[i - 1])) continue;
      const Vec before = (vertices_[i].p - vertices_[i - 1].p).unit(),
                after = (vertices_[i + 1].p - vertices_[i].p).unit();
      if (before.dot(after) > 0.999)
        RETURN_IF_FAILED(segment(vertices_[i].p, vertices_[i].p, after, std::min(half_ / 2, at.into)));
      RETURN_IF_FAILED(join(vertices_[i].p, before, after, vertices_[i].smooth));
    }
    if (closed && startsInDash && endsInDash && end.left >= kDashTolerance && n > 2 &&
        !dashUnjoined(along[n - 1], along[n - 1], along[n - 2]))
      RETURN_IF_FAILED(join(vertices_[0].p, last, first, false));
    return PDIResult::Ok;
  }

  // The runs of centres in dashes beside the segment that ends at vertex `i`, `from` along the
  // subpath at its start.
  PDIResult sampledSegment(std::size_t i, double from) {
    const Vec a = vertices_[i - 1].p, b = vertices_[i].p;
    const double length = (b - a).length();
    const Vec d = (b - a).unit(length), n = d.normal();
    // Centres a pixel beyond the quadrilateral too: more centres only cut runs more finely.
    const double reach = half_ + 1;
    const Vec corners[4] = {a - d + n * reach, b + d + n * reach, b + d - n * reach, a - d - n * reach};
    double y0 = corners[0].y, y1 = y0;
    for (const Vec& c : corners) y0 = std::min(y0, c.y), y1 = std::max(y1, c.y);
    double x0 = -1e300, x1 = 1e300;
    if (params_.clipBox) {
      const PDIBox& box = *params_.clipBox;
      y0 = std::max(y0, box.y0 - 2.0), y1 = std::min(y1, box.y1 + 2.0);
      x0 = box.x0 - 2.0, x1 = box.x1 + 2.0;
    }
    centres_.clear();
    for (double y = std::floor(y0) + 0.5; y <= y1; ++y) {
      cancel_();
      // Where the row's line crosses the quadrilateral.
      double lo = 1e300, hi = -1e300;
      for (int k = 0; k < 4; ++k) {
        const Vec p = corners[k], q = corners[(k + 1) % 4];
        if ((p.y - y) * (q.y - y) > 0 || p.y == q.y) {
          if (p.y == y) lo = std::min(lo, p.x), hi = std::max(hi, p.x);
          continue;
        }
        const double x = p.x + (q.x - p.x) * (y - p.y) / (q.y - p.y);
        lo = std::min(lo, x), hi = std::max(hi, x);
      }
      lo = std::max(lo, x0), hi = std::min(hi, x1);
      for (double x = std::floor(lo) + 0.5; x <= hi; ++x) {
        const double t = (Vec{x, y} - a).dot(d);
        if (t >= -1 && t <= length + 1) centres_.push_back(t);
      }
    }
    std::sort(centres_.begin(), centres_.end());
    for (std::size_t k = 0; k < centres_.size();) {
      cancel_();
      if (!phaseAt(from + centres_[k]).inDash) {
        ++k;
        continue;
      }
      const double runStart = centres_[k] - phaseAt(from + centres_[k]).into;
      while (k + 1 < centres_.size() && phaseAt(from + centres_[k + 1]).inDash) ++k;
      const double runEnd = centres_[k] + phaseAt(from + centres_[k]).left;
      ++k;
      // Centres beyond the segment's ends only part runs: the pieces stay on the segment.
      const double t0 = std::max(0.0, runStart), t1 = std::min(length, runEnd);
      if (t0 < t1) RETURN_IF_FAILED(segment(a + d * t0, a + d * t1, d, 0));
    }
    return PDIResult::Ok;
  }

  // The part of the segment a..b (work space) that can show inside the clip box, widened by the
  // half width, along a segment of `length`; the whole segment when there is no box.
  // `reach` is the width beyond the line that counts, in half widths.
  void visibleRange(Vec a, Vec b, double length, double& from, double& to, double reach = 1) const {
    if (!params_.clipBox) return;
    const Vec da = visibleDevice(a), db = visibleDevice(b);
    double t0 = 0, t1 = 1;
    double lo[2], hi[2];
    visibleBounds(reach, lo, hi);
    const double p0[2] = {da.x, da.y}, d[2] = {db.x - da.x, db.y - da.y};
    for (int k = 0; k < 2; ++k) {
      if (d[k] == 0) {
        if (p0[k] < lo[k] || p0[k] > hi[k]) t0 = 1, t1 = 0;
        continue;
      }
      double ta = (lo[k] - p0[k]) / d[k], tb = (hi[k] - p0[k]) / d[k];
      if (ta > tb) std::swap(ta, tb);
      t0 = std::max(t0, ta), t1 = std::min(t1, tb);
    }
    if (t0 >= t1) {
      from = to = length;
      return;
    }
    from = t0 * length, to = t1 * length;
  }

  // A point of the work space on the device, as visibleRange measures it.
  Vec visibleDevice(Vec v) const {
    if (!anisotropic_) return v;
    const PDIPoint p = pen_.transform({static_cast<float>(v.x), static_cast<float>(v.y)});
    return Vec{p.x, p.y};
  }

  // The clip box widened by `reach` half widths and two pixels, as visibleRange bounds a segment.
  void visibleBounds(double reach, double (&lo)[2], double (&hi)[2]) const {
    const double margin = reach * half_ * penReach_ + 2;
    const PDIBox& box = *params_.clipBox;
    lo[0] = box.x0 - margin, lo[1] = box.y0 - margin, hi[0] = box.x1 + margin, hi[1] = box.y1 + margin;
  }

  // Whether every vertex lies inside those bounds. Then for each segment, as each difference and
  // quotient rounds the same way as its exact value, the fractions of it outside each bound are at
  // most 0 before and at least 1 after, and visibleRange keeps the whole segment: from 0 times
  // its length to 1 times it. NaN is never inside.
  bool verticesVisible(double reach) const {
    if (!params_.clipBox || !params_.wholeWhenVisible) return false;
    double lo[2], hi[2];
    visibleBounds(reach, lo, hi);
    return std::all_of(vertices_.begin(), vertices_.end(), [&](const Vertex& v) {
      const Vec p = visibleDevice(v.p);
      return p.x >= lo[0] && p.x <= hi[0] && p.y >= lo[1] && p.y <= hi[1];
    });
  }

  const PDIMatrix& ctm_;
  const PDIStrokeParams& params_;
  const PDIStrokeEmit* emit_;
  PDIGluePolygons* outline_;
  PDIMatrix inverse_;  // of pen_
  // The matrix from the work space to the device: the CTM, or under a widened pen P, whose
  // G = M^-1 P is kept as its three distinct entries G00, G01 = G10, G11.
  PDIMatrix pen_;
  std::array<double, 3> metric_{1, 0, 1};
  bool widened_ = false;
  bool anisotropic_ = false;
  bool joinLimit_ = false;
  bool segmentOps_ = false;           // the subpath has a line or curve, perhaps of no length
  std::optional<Vec> tinyDirection_;  // of the subpath's first step, while every step is too short to keep
  double scale_ = 1, half_ = 0.5, flatness_ = 1, arcStep_ = 1;
  double penReach_ = 1;  // the longest axis of the pen on the device, in work units: 1 but under an anisotropic pen
  std::pmr::vector<PDIPoint> polygon_;                // in float, as every point goes out
  std::pmr::vector<PDIPoint>* building_ = &polygon_;  // where the polygon being built goes: here or held
  // The round pieces' shapes kept for this stroke alone, where none are kept beyond it: made only
  // then, and not on the stack, as a keeper's table is not small.
  std::pmr::vector<PDIRoundPieces> ownPieces_;
  PDIRoundPieces& pieces_;  // those kept, here or beyond the stroke
  std::pmr::vector<Vertex> vertices_;
  std::pmr::vector<Vertex> piece_;
  std::pmr::vector<double> pattern_;
  std::pmr::vector<double> starts_;   // of each entry of the pattern, from the start of a period
  std::pmr::vector<double> centres_;  // along the segment being sampled
  std::pmr::vector<double> along_;    // of each vertex of the subpath being sampled
  std::pmr::vector<double> lengths_;  // of each segment of a dashed subpath, by the vertex it ends at
  bool fine_ = false;                 // the pattern is sampled at the pixel centres
  bool holding_ = false;              // the outline is of abutting dashes, held back to be merged
  bool lone_ = false;                 // the outline is of one solid segment, held back likewise
  bool mergeRuns_ = false;            // straight upright and level runs of a solid line go out whole
  std::pmr::vector<PDIPoint> held_;
  std::size_t heldStart_ = 0;  // of the polygon being built, when it is held
  std::pmr::vector<HeldPolygon> heldPolygons_;
  std::pmr::vector<RectRun> runs_;
  std::pmr::vector<UnbuiltCap> unbuilt_;   // the held caps not built yet
  bool allBuilt_ = false;                  // no more caps are held back unbuilt in this stroke
  bool unbuiltPen_ = false;                // the pen's caps are within the bounds of those held back unbuilt
  double bodyReach_ = 0;                   // the bound on the ends of held bodies known to be convex
  std::pmr::vector<PDIFixedPoint> fixed_;  // of the polygon being looked at
  double total_ = 0, offset_ = 0;
  // The ends of the last arc worked out: its `to` vector, atan2 of it, and its last angle and point;
  // and its start.
  struct LastArc {
    std::array<std::uint64_t, 2> to;
    double angle;
    std::uint64_t endAngle;
    Vec end;
    std::array<std::uint64_t, 2> from;  // its `from` vector, and atan2 of it
    double startAngle;
  };
  std::optional<LastArc> lastArc_;
  CancelPoll cancel_;
};

}  // namespace

namespace {

// The point in fixed point, as the filler takes it; false beyond the limit.
bool toFixed(PDIPoint p, PDIFixedPoint& f) {
  if (!(std::fabs(p.x) < kHeldCoordinateLimit && std::fabs(p.y) < kHeldCoordinateLimit)) return false;
  f = {PDIFloatToFixed(p.x), PDIFloatToFixed(p.y)};
  return true;
}

// The turn from edge `a` into edge `b` is to `side`, or straight on.
bool turnKeeps(PDIFixedPoint a, PDIFixedPoint b, std::int64_t side) {
  const std::int64_t cross = a.x * b.y - a.y * b.x;
  if (cross != 0) return cross * side > 0;
  return a.x * b.x + a.y * b.y > 0;  // on the same line: straight on, not back
}

bool onOneLine(std::span<const PDIFixedPoint> f) {
  for (std::size_t i = 2; i < f.size(); ++i)
    if ((f[1].x - f[0].x) * (f[i].y - f[0].y) != (f[1].y - f[0].y) * (f[i].x - f[0].x)) return false;
  return true;
}

// The verdict on `f`, no point the same as the next nor the last as the first, turned to `side`.
// N, where not 0, is its size, for the compiler to unroll the loop without a way out. With three
// or four points each turn is less than a half turn, so that turning all to one side they go
// round once and their edges go down and up once each: `count` may be false.
template <std::size_t N>
bool convexRing(std::span<const PDIFixedPoint> f, std::int64_t side, bool count) {
  const std::size_t n = N != 0 ? N : f.size();
  const auto edge = [&](std::size_t i) {
    const PDIFixedPoint a = f[i], b = f[i + 1 == n ? 0 : i + 1];
    return PDIFixedPoint{b.x - a.x, b.y - a.y};
  };
  std::size_t changes = 0;
  std::int64_t firstDy = 0, lastDy = 0;
  PDIFixedPoint last = edge(n - 1);
  bool convex = true;
  for (std::size_t i = 0; i < n; ++i) {
    const PDIFixedPoint e = edge(i);
    convex = turnKeeps(last, e, side) && convex;
    if (N == 0 && !convex) break;
    if (count && e.y != 0) {
      if (lastDy != 0 && (lastDy > 0) != (e.y > 0)) ++changes;
      if (firstDy == 0) firstDy = e.y;
      lastDy = e.y;
    }
    last = e;
  }
  if (convex && (lastDy > 0) != (firstDy > 0)) ++changes;
  return (convex && changes <= 2) || onOneLine(f.first(n));
}

// The points in fixed point, as toFixed takes them, and whether all of them lie within
// the limit: two points at a time where the machine has the registers, the same double steps as
// PDIFloatToFixed so the same bits. A coordinate beyond the limit or NaN leaves `f` unspecified.
template <std::size_t N>
bool smallToFixed(std::span<const PDIPoint> p, std::array<PDIFixedPoint, N>& f) {
#if defined(__SSE2__)
  static_assert(sizeof(PDIPoint) == 2 * sizeof(float));
  const __m128 limit = _mm_set1_ps(kHeldCoordinateLimit), sign = _mm_set1_ps(-0.0f);
  const __m128d scale = _mm_set1_pd(kFixedOne), half = _mm_set1_pd(0.5), negative = _mm_set1_pd(-0.0);
  __m128 outside = _mm_setzero_ps();  // not below the limit: true for NaN too
  const auto rounded = [&](__m128 xy) {
    const __m128d scaled = _mm_mul_pd(_mm_cvtps_pd(xy), scale);
    return _mm_cvttpd_epi32(_mm_add_pd(scaled, _mm_or_pd(_mm_and_pd(scaled, negative), half)));
  };
  const auto put = [&](__m128i xy, std::size_t i) {
    f[i] = {_mm_cvtsi128_si32(xy), _mm_cvtsi128_si32(_mm_shuffle_epi32(xy, 1))};
  };
  std::size_t i = 0;
  for (; i + 2 <= N; i += 2) {
    const __m128 two = _mm_loadu_ps(&p[i].x);
    outside = _mm_or_ps(outside, _mm_cmpnlt_ps(_mm_andnot_ps(sign, two), limit));
    put(rounded(two), i);
    put(rounded(_mm_movehl_ps(two, two)), i + 1);
  }
  if constexpr (N % 2 != 0) {
    std::int64_t bits = 0;  // the last point alone; the upper lanes are zeros, within the limit
    std::memcpy(&bits, &p[i], sizeof bits);
    const __m128 one = _mm_castsi128_ps(_mm_cvtsi64_si128(bits));
    outside = _mm_or_ps(outside, _mm_cmpnlt_ps(_mm_andnot_ps(sign, one), limit));
    put(rounded(one), i);
  }
  return _mm_movemask_ps(outside) == 0;
#else
  for (std::size_t i = 0; i < N; ++i)
    if (!toFixed(p[i], f[i])) return false;
  return true;
#endif
}

// The polygons of three to five points that have none the same as the next in fixed point: most
// pieces of a dashed line and their caps and joins.
template <std::size_t N>
std::optional<bool> smallConvex(std::span<const PDIPoint> p, std::optional<bool>& turnsBack) {
  std::array<PDIFixedPoint, N> f;
  if (!smallToFixed<N>(p, f)) return false;
  for (std::size_t i = 0; i < N; ++i)
    if (f[i].x == f[(i + 1) % N].x && f[i].y == f[(i + 1) % N].y) return std::nullopt;
  turnsBack = twiceArea(p) < 0;
  if constexpr (N == 3) {
    // A triangle's three turns all have the cross product c of its first two edges, as its edges
    // sum to nothing: every turn keeps to the polygon's side when c does, and with c = 0 its points
    // are on one line. So convexRing finds.
    const std::int64_t cross = (f[1].x - f[0].x) * (f[2].y - f[1].y) - (f[1].y - f[0].y) * (f[2].x - f[1].x);
    return cross == 0 || (*turnsBack ? cross < 0 : cross > 0);
  }
  if constexpr (N == 4) {
    // A parallelogram, as most rectangles of stroked segments are in fixed point: its opposite
    // edges are e and -e, so all four turns have the cross product c of the first two. With c to
    // the polygon's side every turn keeps to it; with c the other way none does and the points are
    // off one line; with c = 0 the points are on one line.
    if (f[0].x + f[2].x == f[1].x + f[3].x && f[0].y + f[2].y == f[1].y + f[3].y) {
      const std::int64_t cross = (f[1].x - f[0].x) * (f[2].y - f[1].y) - (f[1].y - f[0].y) * (f[2].x - f[1].x);
      return *turnsBack ? cross <= 0 : cross >= 0;
    }
  }
  return convexRing<N>(f, *turnsBack ? -1 : 1, N > 4);
}

bool convexInFixed(std::span<const PDIPoint> p, std::pmr::vector<PDIFixedPoint>& scratch, bool general,
                   std::optional<bool>& turnsBack) {
  if (p.empty()) return true;
  if (!general) {
    std::optional<bool> small;
    switch (p.size()) {
      case 3: small = smallConvex<3>(p, turnsBack); break;
      case 4: small = smallConvex<4>(p, turnsBack); break;
      case 5: small = smallConvex<5>(p, turnsBack); break;
      default: break;
    }
    if (small) return *small;
  }
  // Most polygons are a few points: those are looked at on the stack.
  PDIFixedPoint few[32];
  std::span<PDIFixedPoint> fixed(few);
  if (p.size() > std::size(few)) {
    scratch.resize(p.size());
    fixed = scratch;
  }
  std::size_t n = 0;
  for (const PDIPoint q : p) {
    PDIFixedPoint f;
    if (!toFixed(q, f)) return false;
    if (n == 0 || f.x != fixed[n - 1].x || f.y != fixed[n - 1].y) fixed[n++] = f;
  }
  while (n > 1 && fixed[n - 1].x == fixed[0].x && fixed[n - 1].y == fixed[0].y) --n;
  if (n < 3) return true;  // a point or a line
  turnsBack = twiceArea(p) < 0;
  return convexRing<0>(fixed.first(n), *turnsBack ? -1 : 1, true);
}

}  // namespace

bool PDIWithinReach(double x, double y, double limit) { return withinReach({x, y}, limit); }

std::optional<bool> PDIArcMiddleAway(double fromX, double fromY, double sweep, double throughX, double throughY) {
  if (!(std::fabs(sweep) <= std::numbers::pi)) return std::nullopt;
  return middleAway({fromX, fromY}, sweep, {throughX, throughY});
}

bool PDIConvexInFixed(std::span<const PDIPoint> p, std::pmr::vector<PDIFixedPoint>& scratch, bool general) {
  std::optional<bool> turnsBack;
  return convexInFixed(p, scratch, general, turnsBack);
}

namespace {
constexpr std::size_t kStrokeBufferBytes = 12 * 1024;
}  // namespace

namespace {

PDIResult strokeTo(const PDIPath& path, const PDIMatrix& ctm, const PDIStrokeParams& params, const PDIStrokeEmit* emit,
                   PDIGluePolygons* outline, std::pmr::memory_resource* memory) {
  if (path.hints() & kHintNotStrokable) return PDIResult::SizeOrCallback;
  if (path.empty()) return PDIResult::Ok;
  return catchOutOfMemory(PDIResult::NoMemory, [&] {
    // The stroker's working vectors start in a buffer on the stack, so that a small path's stroke
    // does not ask the job's memory for each of them as they grow.
    alignas(std::max_align_t) std::byte local[kStrokeBufferBytes];
    std::pmr::monotonic_buffer_resource scratch(local, sizeof local, memory);
    Stroker stroker(ctm, params, emit, outline, &scratch);
    return stroker.stroke(path);
  });
}

}  // namespace

PDIResult PDIStrokePath(const PDIPath& path, const PDIMatrix& ctm, const PDIStrokeParams& params,
                        const PDIStrokeEmit& emit, std::pmr::memory_resource* memory) {
  return strokeTo(path, ctm, params, &emit, nullptr, memory);
}

PDIResult PDIStrokePath(const PDIPath& path, const PDIMatrix& ctm, const PDIStrokeParams& params,
                        PDIGluePolygons& outline, std::pmr::memory_resource* memory) {
  return strokeTo(path, ctm, params, nullptr, &outline, memory);
}

namespace {
// Below this much spare room an outline keeps it, as the next path may well use it.
constexpr std::size_t kOutlineSlackPoints = 1 << 16;
}  // namespace

PDIResult PDIStrokeToPath(PDIPath& path, const PDIMatrix& ctm, const PDIStrokeParams& params,
                          std::pmr::memory_resource* memory) {
  if (path.empty()) return PDIResult::Ok;
  return catchOutOfMemory(PDIResult::NoMemory, [&] {
    // The source's storage moves out of the path, and the outline that takes its place keeps no
    // room beyond its points: the fill holds them beside its own points and edges.
    const std::uint32_t hints = path.hints();
    const std::uint8_t flags = path.segmentFlags();
    PDIPath source(std::move(path));
    path = PDIPath(memory);
    path.setSegmentFlags(flags);
    const PDIResult result = PDIStrokePath(
        source, ctm, params, [&](std::span<const PDIPoint> polygon) { return path.PDIPathAddPolygon(polygon); },
        memory);
    path.setHints(hints);
    if (path.capacity() - path.points().size() > kOutlineSlackPoints) path.shrinkToFit();
    return result;
  });
}

}  // namespace xpsrender
