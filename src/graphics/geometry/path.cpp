#include "graphics/geometry/path.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

namespace xpsrender {
namespace {

constexpr float kArcKappa = 0.55228f;
constexpr float kDegrees = 0.017453292f;
// The shortest end piece of an arc that is drawn whatever its angle, in the units of the space
// that the arc's transform maps into (device pixels, or a geometry's own units).
constexpr double kArcShortestPiece = 0.01;
constexpr double kEllipseKappa = 0.55228474983079;  // a quarter ellipse's control arm, in radii
// The points that a path first makes room for when polygons are added to it.
constexpr std::size_t kFirstPolygonRoom = 64;

}  // namespace

template <typename Work>
PDIResult PDIPath::guarded(Work&& work) {
  const std::size_t points = points_.size(), ops = ops_.size();
  const auto rollBack = [&] {
    points_.resize(points);
    ops_.resize(ops);
    return PDIResult::NoMemory;
  };
  try {
    work();
    return PDIResult::Ok;
  } catch (const std::bad_alloc&) {
    return rollBack();
  } catch (const std::length_error&) {
    return rollBack();
  }
}

void PDIPath::PDIRnewpath() {
  points_.clear();
  ops_.clear();
  subpathStart_ = 0;
  hints_ = 0;
}

PDIResult PDIPath::PDIRmovetods(PDIPoint p) {
  if (lastIsMoveTo()) {
    points_.back() = p;
    subpathStart_ = points_.size() - 1;
    return PDIResult::Ok;
  }
  return guarded([&] {
    points_.push_back(p);
    ops_.push_back(kOpMoveTo);
    subpathStart_ = points_.size() - 1;
  });
}

PDIResult PDIPath::PDIRlinetods(PDIPoint p) {
  if (points_.empty()) return segmentFlags_ & kOpUnstroked ? PDIRmovetods(p) : PDIResult::NoCurrentPoint;
  return guarded([&] {
    points_.push_back(p);
    ops_.push_back(static_cast<std::uint8_t>(segmentFlags_ | kOpLineTo));
    if (segmentFlags_ & kOpUnstroked) subpathStart_ = points_.size() - 1;
  });
}

PDIResult PDIPath::PDIRrlinetods(PDIPoint d) {
  if (points_.empty()) return PDIResult::NoCurrentPoint;
  const PDIPoint last = points_.back();
  return PDIRlinetods({last.x + d.x, last.y + d.y});
}

PDIResult PDIPath::PDIRcurvetods(PDIPoint c1, PDIPoint c2, PDIPoint end) {
  for (const float v : {c1.x, c1.y, c2.x, c2.y, end.x, end.y})
    if (v >= 3.4028235e38f) return PDIResult::HugeCoordinate;
  if (points_.empty()) return PDIResult::NoCurrentPoint;
  return guarded([&] {
    points_.insert(points_.end(), {c1, c2, end});
    ops_.push_back(static_cast<std::uint8_t>(segmentFlags_ | kOpCurveTo));
  });
}

PDIResult PDIPath::PDIRquadtods(PDIPoint q, PDIPoint end) {
  for (const float v : {q.x, q.y, end.x, end.y})
    if (v >= 3.4028235e38f) return PDIResult::HugeCoordinate;
  const PDIPoint p0 = currentPoint();
  const double c1x = p0.x + 2.0 / 3.0 * (static_cast<double>(q.x) - p0.x);
  const double c1y = p0.y + 2.0 / 3.0 * (static_cast<double>(q.y) - p0.y);
  const double c2x = c1x + (static_cast<double>(end.x) - p0.x) / 3.0;
  const double c2y = c1y + (static_cast<double>(end.y) - p0.y) / 3.0;
  return PDIRcurvetods({static_cast<float>(c1x), static_cast<float>(c1y)},
                       {static_cast<float>(c2x), static_cast<float>(c2y)}, end);
}

PDIResult PDIPath::PDIRclosepath() {
  if (points_.empty() || (ops_.back() & ~kOpUnstroked) == kOpClosePath) return PDIResult::Ok;
  return guarded([&] {
    const PDIPoint start = points_[subpathStart_];
    points_.push_back(start);
    ops_.push_back(static_cast<std::uint8_t>(segmentFlags_ | kOpClosePath));
    subpathStart_ = points_.size() - 1;
  });
}

PDIResult PDIPath::PDIRmoveto(const PDITransform& t, PDIPoint p) {
  if (PDIIsHugeCoordinate(p.x) || PDIIsHugeCoordinate(p.y)) return PDIResult::HugeCoordinate;
  const PDIPoint device = t.ctm().transform(p);
  return segmentFlags_ & kOpUnstroked ? PDIRlinetods(device) : PDIRmovetods(device);
}

PDIResult PDIPath::PDIRlineto(const PDITransform& t, PDIPoint p) {
  if (PDIIsHugeCoordinate(p.x) || PDIIsHugeCoordinate(p.y)) return PDIResult::HugeCoordinate;
  return PDIRlinetods(t.ctm().transform(p));
}

bool PDIPath::growForLines(std::size_t count) {
  // Grown as push_back grows them, with room for one point more: a run of lines most often ends a
  // figure, whose close would otherwise grow the path again for its one point. A line cannot
  // start the path.
  const auto room = [&](auto& vector) {
    if (vector.capacity() - vector.size() < count)
      vector.reserve(std::max(vector.size() + count + 1, 2 * vector.capacity()));
  };
  if (points_.empty()) return false;
  try {
    room(points_);
    room(ops_);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

PDIResult PDIPath::PDIRlinestods(std::span<const PDIPoint> ends) {
  if (!roomForLines(ends.size())) {
    for (const PDIPoint p : ends) RETURN_IF_FAILED(PDIRlinetods(p));
    return PDIResult::Ok;
  }
  // The room is there: the points go in, then their op bytes in one fill. Byte stores interleaved
  // with the points would make the compiler read the vectors' ends again after every one.
  points_.insert(points_.end(), ends.begin(), ends.end());
  ops_.insert(ops_.end(), ends.size(), static_cast<std::uint8_t>(segmentFlags_ | kOpLineTo));
  if ((segmentFlags_ & kOpUnstroked) != 0 && !ends.empty()) subpathStart_ = points_.size() - 1;
  return PDIResult::Ok;
}

PDIResult PDIPath::PDIRlinesto(const PDITransform& t, std::span<const PDIPoint> ends) {
  if (!roomForLines(ends.size())) {
    for (const PDIPoint p : ends) RETURN_IF_FAILED(PDIRlineto(t, p));
    return PDIResult::Ok;
  }
  const PDIMatrix& m = t.ctm();
  const std::size_t before = points_.size();
  PDIResult result = PDIResult::Ok;
  // The room is there, so no point moves the vector; the op bytes follow in one fill, as in
  // PDIRlinestods.
  for (const PDIPoint p : ends) {
    if (PDIIsHugeCoordinate(p.x) || PDIIsHugeCoordinate(p.y)) {
      result = PDIResult::HugeCoordinate;
      break;
    }
    if (points_.size() == points_.capacity()) __builtin_unreachable();
    points_.push_back(m.transform(p));
  }
  ops_.insert(ops_.end(), points_.size() - before, static_cast<std::uint8_t>(segmentFlags_ | kOpLineTo));
  // An unstroked line starts the subpath over at its end: that of the last one that went in.
  if ((segmentFlags_ & kOpUnstroked) != 0 && points_.size() != before) subpathStart_ = points_.size() - 1;
  return result;
}

PDIResult PDIPath::PDIRcurveto(const PDITransform& t, PDIPoint c1, PDIPoint c2, PDIPoint end) {
  for (const float v : {c1.x, c1.y, c2.x, c2.y, end.x, end.y})
    if (PDIIsHugeCoordinate(v)) return PDIResult::HugeCoordinate;
  if (points_.empty()) return PDIResult::NoCurrentPoint;
  const PDIMatrix& m = t.ctm();
  const PDIPoint d1 = m.transform(c1), d2 = m.transform(c2), d3 = m.transform(end);
  return guarded([&] {
    points_.insert(points_.end(), {d1, d2, d3});
    ops_.push_back(static_cast<std::uint8_t>(segmentFlags_ | kOpCurveTo));
  });
}

PDIResult PDIPath::PDIRellipse(const PDITransform& t, PDIPoint c, float rx, float ry) {
  for (const float v : {c.x, c.y, rx, ry})
    if (PDIIsHugeCoordinate(v)) return PDIResult::HugeCoordinate;
  const float kx = static_cast<float>(rx * kEllipseKappa), ky = static_cast<float>(ry * kEllipseKappa);
  RETURN_IF_FAILED(PDIRmoveto(t, {c.x - rx, c.y}));
  RETURN_IF_FAILED(PDIRcurveto(t, {c.x - rx, c.y - ky}, {c.x - kx, c.y - ry}, {c.x, c.y - ry}));
  RETURN_IF_FAILED(PDIRcurveto(t, {c.x + kx, c.y - ry}, {c.x + rx, c.y - ky}, {c.x + rx, c.y}));
  RETURN_IF_FAILED(PDIRcurveto(t, {c.x + rx, c.y + ky}, {c.x + kx, c.y + ry}, {c.x, c.y + ry}));
  return PDIRcurveto(t, {c.x - kx, c.y + ry}, {c.x - rx, c.y + ky}, {c.x - rx, c.y});
}

PDIResult PDIPath::PDIRarc(const PDITransform& t, PDIPoint centre, float r, float a1, float a2) {
  return arc(t, centre, r, a1, a2, false);
}

PDIResult PDIPath::PDIRarcn(const PDITransform& t, PDIPoint centre, float r, float a1, float a2) {
  return arc(t, centre, r, a1, a2, true);
}

namespace {

// Puts the end angle on the arc's side of the start. A sweep of more than two turns draws the
// same circle as its remainder after one turn, and stepping huge angles by 360 would not move
// them: both are cut short here.
void normaliseArcAngles(float& a1, float& a2, bool decreasing) {
  double from = a1, to = a2;
  if (!decreasing) {
    if (from > to) to += std::ceil((from - to) / 360.0) * 360.0;
    if (to - from > 720) to = from + 360 + std::fmod(to - from, 360.0);
    if (from > to) to = from;
  } else {
    if (to > from) from += std::ceil((to - from) / 360.0) * 360.0;
    if (from - to > 720) to = from - 360 - std::fmod(from - to, 360.0);
    if (to > from) to = from;
  }
  a1 = static_cast<float>(from);
  a2 = static_cast<float>(to);
}

}  // namespace

// The arc goes in quarter pieces from one multiple of 90 degrees to the next, with partial pieces
// at its ends; each piece is one cubic about the centre.
PDIResult PDIPath::arc(const PDITransform& t, PDIPoint centre, float r, float a1, float a2, bool decreasing) {
  for (const float v : {centre.x, centre.y, r, a1, a2})
    if (PDIIsHugeCoordinate(v)) return PDIResult::HugeCoordinate;
  const std::size_t markPoints = points_.size(), markOps = ops_.size(), markStart = subpathStart_;
  normaliseArcAngles(a1, a2, decreasing);
  PDIPoint offset{r * std::cos(a1 * kDegrees), r * std::sin(a1 * kDegrees)};
  const PDIPoint start{centre.x + offset.x, centre.y + offset.y};
  const std::uint8_t savedFlags = segmentFlags_;
  segmentFlags_ = kOpArcLeadIn;
  PDIResult result = points_.empty() ? PDIRmoveto(t, start) : PDIRlineto(t, start);
  segmentFlags_ = savedFlags;
  if (result != PDIResult::Ok) return result;

  PDIPoint previous = start;
  const auto rollback = [&](PDIResult failure) {
    points_.resize(markPoints);
    ops_.resize(markOps);
    subpathStart_ = markStart;
    return failure;
  };
  const auto emit = [&](PDIPoint c1, PDIPoint c2, PDIPoint end) {
    const PDIPoint p1{centre.x + c1.x, centre.y + c1.y}, p2{centre.x + c2.x, centre.y + c2.y};
    const PDIPoint p3{centre.x + end.x, centre.y + end.y};
    if (previous == p1 && p2 == p3 && std::hypot(p1.x - p3.x, p1.y - p3.y) < 0.01f) return PDIResult::Ok;
    previous = p3;
    return PDIRcurveto(t, p1, p2, p3);
  };
  const auto quarter = [&]() {
    const float x = offset.x, y = offset.y;
    if (!decreasing) {
      offset = {-y, x};
      return emit({x - kArcKappa * y, y + kArcKappa * x}, {-y + kArcKappa * x, x + kArcKappa * y}, {-y, x});
    }
    offset = {y, -x};
    return emit({x + kArcKappa * y, y - kArcKappa * x}, {y + kArcKappa * x, -x + kArcKappa * y}, {y, -x});
  };
  const auto partial = [&](float pieceFrom, float pieceTo) {
    const float h = (pieceTo * kDegrees - pieceFrom * kDegrees) / 2;
    const float s = std::sin(h);
    const float k = std::fabs(s) <= 0.00001f ? 0.0f : (1 - std::cos(h)) * 1.3333334f / s;
    const float x = offset.x, y = offset.y;
    const PDIPoint end{r * std::cos(pieceTo * kDegrees), r * std::sin(pieceTo * kDegrees)};
    return emit({x - k * y, y + k * x}, {end.x + k * end.y, end.y - k * end.x}, end);
  };

  std::int64_t q = static_cast<std::int64_t>(a1 / 90);
  double b = 90.0 * static_cast<double>(q);
  if (!decreasing && a1 > b) b += 90, ++q;
  if (decreasing && b > a1) b -= 90, --q;
  double current = a1;
  if (static_cast<double>(a1) != b) {
    const bool wholeBefore = decreasing ? a2 > b : b > a2;
    if (wholeBefore) {
      result = partial(a1, a2);
      return result == PDIResult::Ok ? result : rollback(result);
    }
    result = partial(a1, static_cast<float>(b));
    if (result != PDIResult::Ok) return rollback(result);
    static constexpr PDIPoint kAxis[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    const PDIPoint axis = kAxis[((q % 4) + 4) % 4];
    offset = {axis.x * r, axis.y * r};
    current = b;
  }
  // A remainder of less than 0.05 degrees is left out, but not where the radius makes it long: on
  // an arc of a huge radius, as an almost straight arc segment has, it would leave a gap. It is
  // kept when it is longer than kArcShortestPiece where the transform puts it.
  const PDIMatrix& m = t.ctm();
  const double stretch = std::max(std::hypot(double(m.a), double(m.b)), std::hypot(double(m.c), double(m.d)));
  const double reach = std::fabs(double(r)) * stretch * (std::numbers::pi / 180);
  const double shortest = reach > 0 ? std::min(0.05, kArcShortestPiece / reach) : 0.05;
  // Each pass moves by 90 degrees; a sweep of more than a few turns is one full circle's worth of
  // pieces per turn, so this ends for every finite input.
  while ((decreasing ? current - a2 : a2 - current) > shortest) {
    const double nextAngle = decreasing ? current - 90 : current + 90;
    const bool whole = decreasing ? nextAngle >= a2 : a2 >= nextAngle;
    result = whole ? quarter() : partial(static_cast<float>(current), a2);
    if (result != PDIResult::Ok) return rollback(result);
    current = nextAngle;
  }
  return PDIResult::Ok;
}

bool PDIPolygonTurnsBack(std::span<const PDIPoint> polygon) {
  double area = 0;
  for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++)
    area += static_cast<double>(polygon[j].x) * polygon[i].y - static_cast<double>(polygon[i].x) * polygon[j].y;
  return area < 0;
}

PDIResult PDIPath::PDIPathAddPolygon(std::span<const PDIPoint> polygon) {
  if (polygon.empty()) return PDIResult::Ok;
  const bool reverse = PDIPolygonTurnsBack(polygon);
  // Room for the points and the closing one at once, growing by doubling as push_back would,
  // from room for a small stroke's pieces together rather than from each one's.
  const auto room = [&](auto& v) {
    if (const std::size_t need = v.size() + polygon.size() + 1; need > v.capacity())
      v.reserve(std::max({need, 2 * v.capacity(), kFirstPolygonRoom}));
  };
  if (guarded([&] { room(points_), room(ops_); }) != PDIResult::Ok) return PDIResult::SizeOrCallback;
  // What moving, drawing lines and closing give, written straight into the room made: a move-to
  // that ends the path is replaced by the polygon's.
  if (lastIsMoveTo()) points_.pop_back(), ops_.pop_back();
  const auto start = static_cast<std::ptrdiff_t>(points_.size());
  points_.insert(points_.end(), polygon.begin(), polygon.end());
  if (reverse) std::reverse(points_.begin() + start, points_.end());
  points_.push_back(points_[static_cast<std::size_t>(start)]);
  ops_.push_back(kOpMoveTo);
  ops_.insert(ops_.end(), polygon.size() - 1, kOpLineTo);
  ops_.push_back(kOpClosePath);
  subpathStart_ = points_.size() - 1;
  return PDIResult::Ok;
}

}  // namespace xpsrender
