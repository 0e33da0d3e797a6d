// The current path: device-space points and one op byte per op. A moveto takes one point, a
// lineto one, a curveto three (two control points and the end); a closepath repeats the subpath's
// start. Lines, curves and closepaths carry the segment flags; a moveto is always exactly 1.
//
// The user-space operators map through the transformation and refuse NaN, infinite and huge
// values (HugeCoordinate) before they do; the device-space ones take what the user-space ones
// computed, so that a path under a non-finite matrix is still built, and discarded by the fill.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <vector>

#include "graphics/geometry/matrix.h"
#include "graphics/result.h"

namespace xpsrender {

enum PathOp : std::uint8_t {
  kOpMoveTo = 1,
  kOpLineTo = 2,
  kOpCurveTo = 3,
  kOpKindMask = 15,
  kOpUnstroked = 16,
  kOpClose = 32,
  kOpJoinLimit = 64,
  kOpArcLeadIn = 128,
  kOpClosePath = kOpClose | kOpLineTo,
};

enum PathHint : std::uint32_t {
  kHintNotStrokable = 1,
  kHintPixelCentre = 2,
  kHintFastFill = 4,
};

class PDIPath {
 public:
  explicit PDIPath(std::pmr::memory_resource* memory = std::pmr::get_default_resource())
      : points_(memory), ops_(memory) {}

  std::span<const PDIPoint> points() const { return points_; }
  std::span<const std::uint8_t> ops() const { return ops_; }
  bool empty() const { return points_.empty(); }
  std::uint32_t hints() const { return hints_; }
  void setHints(std::uint32_t hints) { hints_ |= hints; }
  std::uint8_t segmentFlags() const { return segmentFlags_; }
  void setSegmentFlags(std::uint8_t flags) { segmentFlags_ = flags; }
  // The last point, (0, 0) for an empty path.
  PDIPoint currentPoint() const { return points_.empty() ? PDIPoint{} : points_.back(); }

  void PDIRnewpath();
  // Room for this many points (and as many op bytes) before the path grows.
  void reserve(std::size_t points) {
    points_.reserve(points);
    ops_.reserve(points);
  }
  std::size_t capacity() const { return points_.capacity(); }
  // Gives back the room beyond the points held.
  void shrinkToFit() {
    points_.shrink_to_fit();
    ops_.shrink_to_fit();
  }

  // Device space. Growth failures answer NoMemory and keep the points written so far.
  PDIResult PDIRmovetods(PDIPoint p);
  PDIResult PDIRlinetods(PDIPoint p);
  // Lines to each of `ends` in turn, as PDIRlinetods one at a time would add them.
  PDIResult PDIRlinestods(std::span<const PDIPoint> ends);
  PDIResult PDIRrlinetods(PDIPoint d);
  PDIResult PDIRcurvetods(PDIPoint c1, PDIPoint c2, PDIPoint end);
  PDIResult PDIRquadtods(PDIPoint q, PDIPoint end);
  PDIResult PDIRclosepath();

  // User space, through `t`.
  PDIResult PDIRmoveto(const PDITransform& t, PDIPoint p);
  PDIResult PDIRlineto(const PDITransform& t, PDIPoint p);
  // Lines to each of `ends` in turn, as PDIRlineto one at a time would add them, stopping at the
  // first refusal.
  PDIResult PDIRlinesto(const PDITransform& t, std::span<const PDIPoint> ends);
  PDIResult PDIRcurveto(const PDITransform& t, PDIPoint c1, PDIPoint c2, PDIPoint end);
  PDIResult PDIRellipse(const PDITransform& t, PDIPoint centre, float rx, float ry);
  // A circular arc from a1 to a2 degrees, by increasing angle (PDIRarc) or decreasing (PDIRarcn).
  // A failure half-way leaves the path as it was.
  PDIResult PDIRarc(const PDITransform& t, PDIPoint centre, float r, float a1, float a2);
  PDIResult PDIRarcn(const PDITransform& t, PDIPoint centre, float r, float a1, float a2);

  // Each polygon becomes a closed subpath, all of one orientation in device space.
  PDIResult PDIPathAddPolygon(std::span<const PDIPoint> polygon);

 private:
  template <typename Work>
  PDIResult guarded(Work&& work);
  // Room for `count` more lines without growing, where there is a current point; false where
  // there is none or the room cannot be had, and the lines must go one at a time.
  bool roomForLines(std::size_t count) {
    if (!points_.empty() && points_.capacity() - points_.size() >= count && ops_.capacity() - ops_.size() >= count)
      return true;
    return growForLines(count);
  }
  bool growForLines(std::size_t count);
  PDIResult arc(const PDITransform& t, PDIPoint centre, float r, float a1, float a2, bool decreasing);
  bool lastIsMoveTo() const { return !ops_.empty() && ops_.back() == kOpMoveTo; }

  std::pmr::vector<PDIPoint> points_;
  std::pmr::vector<std::uint8_t> ops_;
  std::size_t subpathStart_ = 0;
  std::uint32_t hints_ = 0;
  std::uint8_t segmentFlags_ = 0;
};

// Whether PDIPathAddPolygon turns the polygon round: its area, summed in double from its points,
// is negative.
bool PDIPolygonTurnsBack(std::span<const PDIPoint> polygon);

// Whether a user-space value is refused: NaN, infinite, or 3.4028235e38 and beyond.
inline bool PDIIsHugeCoordinate(float value) { return !(std::fabs(value) < 3.4028235e38f); }

// Walks a path op by op: each op with its one or three points.
class PDIPathCursor {
 public:
  explicit PDIPathCursor(const PDIPath& path) : points_(path.points()), ops_(path.ops()) {}
  // False at the end. Inline, as every op of every fill passes here.
  bool next(std::uint8_t& op, std::span<const PDIPoint>& points) {
    if (op_ >= ops_.size()) return false;
    op = ops_[op_++];
    const std::size_t count = (op & kOpKindMask) == kOpCurveTo ? 3 : 1;
    if (point_ + count > points_.size()) return false;
    points = points_.subspan(point_, count);
    point_ += count;
    return true;
  }

 private:
  std::span<const PDIPoint> points_;
  std::span<const std::uint8_t> ops_;
  std::size_t point_ = 0;
  std::size_t op_ = 0;
};

}  // namespace xpsrender
