#include "graphics/geometry/glue_list.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <memory_resource>
#include <span>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "base/memory.h"
#include "graphics/geometry/bezier.h"
#include "graphics/geometry/path.h"

namespace xpsrender {

void PDIGlueList::recomputeBox() {
  if (points_.empty()) {
    box_ = {};
    return;
  }
  box_ = {points_[0].x, points_[0].y, points_[0].x, points_[0].y};
  for (const PDIGluePoint& p : points_)
    box_ = {std::min(box_.x0, p.x), std::min(box_.y0, p.y), std::max(box_.x1, p.x), std::max(box_.y1, p.y)};
}

void PDIGlueList::moveTo(PDIPoint p) {
  reduced_ = false;
  if (!points_.empty() && points_.back().op == GlueOp::MoveTo) {
    points_.back() = {p.x, p.y, GlueOp::MoveTo};
    recomputeBox();
    return;
  }
  points_.push_back({p.x, p.y, GlueOp::MoveTo});
  widen(p);
}

namespace {

// The rings that cutting a list of at most kStackRingPoints points to a rectangle makes take
// kRingBytes on the stack (a PDIPoint is 8 bytes): room for both rings of its longest subpath, each
// with room for kRingSlack points more, as each side's cut of a ring adds a point for each edge
// that crosses it. A longer list takes its rings from its own memory, which gets back what they
// outgrow.
constexpr std::size_t kStackRingPoints = 48;
constexpr std::size_t kRingBytes = 1024;
constexpr std::size_t kRingSlack = 8;

// Looks at `p` after the `n` points kept so far as PDIGlueDropDegenerate does: true when it is
// kept after them; false when it is dropped or has taken the place of the last of them.
[[gnu::always_inline]] inline bool keepAfter(PDIGluePoint* kept, std::size_t n, const PDIGluePoint& p) {
  if (n == 0) return true;
  PDIGluePoint& a = kept[n - 1];
  if (p.op == GlueOp::MoveTo && a.op == GlueOp::MoveTo) {
    a = p;
    return false;
  }
  if (p.op == GlueOp::LineTo && p.x == a.x && p.y == a.y) return false;
  if (p.op == GlueOp::LineTo && n > 1 && a.op == GlueOp::LineTo) {
    const PDIGluePoint& z = kept[n - 2];
    const bool vertical = z.x == a.x && a.x == p.x && ((z.y < a.y && a.y < p.y) || (z.y > a.y && a.y > p.y));
    const bool horizontal = z.y == a.y && a.y == p.y && ((z.x < a.x && a.x < p.x) || (z.x > a.x && a.x > p.x));
    if (vertical || horizontal) {
      a = p;
      return false;
    }
  }
  return true;
}

}  // namespace

void PDIGlueList::PDIGlueDropDegenerate() {
  if (reduced_) return;
  std::size_t out = 0;
  // The points kept are written over those already read, never ahead of them.
  for (const PDIGluePoint& p : points_)
    if (keepAfter(points_.data(), out, p)) points_[out++] = p;
  points_.resize(out);
  if (!points_.empty() && points_.back().op == GlueOp::MoveTo) points_.pop_back();
  reduced_ = true;
}

namespace {

// Whether `p` lies on the inner side of side `Side` of the rectangle: left, right, top, bottom.
template <int Side>
bool insideSide(const PDIBox& rect, PDIPoint p) {
  if constexpr (Side == 0) return p.x >= rect.x0;
  if constexpr (Side == 1) return p.x <= rect.x1;
  if constexpr (Side == 2) return p.y >= rect.y0;
  return p.y <= rect.y1;
}

// Where the edge from `p` to `q`, one end on each side of it, crosses side `Side`. The crossing is
// reckoned from the end nearer the side: reckoned from an end far out (a point at 1e20, a curve's
// control point at 1e30), the sum would lose all that the near end's coordinate holds.
template <int Side>
PDIPoint crossSide(const PDIBox& rect, PDIPoint p, PDIPoint q) {
  if constexpr (Side < 2) {
    const double k = Side == 0 ? rect.x0 : rect.x1;
    if (std::fabs(k - q.x) < std::fabs(k - p.x)) std::swap(p, q);
    const double px = p.x, py = p.y, qx = q.x, qy = q.y;
    return PDIPoint{static_cast<float>(k), static_cast<float>(py + (k - px) / (qx - px) * (qy - py))};
  }
  const double k = Side == 2 ? rect.y0 : rect.y1;
  if (std::fabs(k - q.y) < std::fabs(k - p.y)) std::swap(p, q);
  const double px = p.x, py = p.y, qx = q.x, qy = q.y;
  return PDIPoint{static_cast<float>(px + (k - py) / (qy - py) * (qx - px)), static_cast<float>(k)};
}

// Cuts the closed ring to one side, through `next`. A ring with every point inside comes through
// whole and in order, so it is left as it is.
template <int Side>
void clipRingSide(const PDIBox& rect, std::pmr::vector<PDIPoint>& ring, std::pmr::vector<PDIPoint>& next) {
  const auto inside = [&](PDIPoint p) { return insideSide<Side>(rect, p); };
  if (std::ranges::all_of(ring, inside)) return;
  next.clear();
  const std::size_t n = ring.size();
  bool pin = inside(ring[0]);
  for (std::size_t i = 0; i < n; ++i) {
    const PDIPoint p = ring[i], q = ring[i + 1 == n ? 0 : i + 1];
    const bool qin = inside(q);
    if (pin) next.push_back(p);
    if (pin != qin) next.push_back(crossSide<Side>(rect, p, q));
    pin = qin;
  }
  ring.swap(next);
}

}  // namespace

// Sutherland-Hodgman against the four sides in turn, on each subpath as a closed ring. What lies
// outside becomes runs along the border, so the region inside is kept exactly.
void PDIGlueList::PDIClipPathToRect(const PDIBox& rect) {
  if (points_.empty() || rect.contains(box_)) return;
  std::pmr::vector<PDIGluePoint> result(points_.get_allocator());
  // A small list (a tile's rectangle, a shape's outline) would spend much of its work on the heap.
  alignas(std::max_align_t) std::array<std::byte, kRingBytes> ringBytes;
  std::pmr::monotonic_buffer_resource stack(ringBytes.data(), ringBytes.size(), points_.get_allocator().resource());
  std::pmr::memory_resource* rings = points_.size() <= kStackRingPoints ? &stack : points_.get_allocator().resource();
  std::pmr::vector<PDIPoint> ring(rings), next(rings);
  result.reserve(points_.size() + 8);
  const CancelPoll cancel(points_.get_allocator().resource());
  forEachSubpath([&](std::span<const PDIGluePoint> subpath) {
    cancel(1 + static_cast<std::int64_t>(subpath.size() / 8));
    // A subpath with every point inside comes through each side whole and in order, and the
    // clamps keep its points as they are: it goes over as it is (NaN is never inside).
    const bool within = std::ranges::all_of(subpath, [&](const PDIGluePoint& p) {
      return p.x >= rect.x0 && p.x <= rect.x1 && p.y >= rect.y0 && p.y <= rect.y1;
    });
    if (within) {
      // Its points after the first are line-tos, as a move-to starts the next subpath.
      const std::size_t start = result.size();
      result.insert(result.end(), subpath.begin(), subpath.end());
      result[start].op = GlueOp::MoveTo;
      return;
    }
    ring.clear();
    ring.reserve(subpath.size() + kRingSlack);
    next.reserve(subpath.size() + kRingSlack);
    for (const PDIGluePoint& p : subpath) ring.push_back({p.x, p.y});
    clipRingSide<0>(rect, ring, next);
    if (!ring.empty()) clipRingSide<1>(rect, ring, next);
    if (!ring.empty()) clipRingSide<2>(rect, ring, next);
    if (!ring.empty()) clipRingSide<3>(rect, ring, next);
    for (std::size_t i = 0; i < ring.size(); ++i)
      result.push_back({std::clamp(ring[i].x, rect.x0, rect.x1), std::clamp(ring[i].y, rect.y0, rect.y1),
                        i == 0 ? GlueOp::MoveTo : GlueOp::LineTo});
  });
  points_.swap(result);
  recomputeBox();
  reduced_ = false;
}

void PDIGlueList::PDIClipPathToRect(const PDIBox& rect, std::span<const PDIGlueList* const> cut) {
  if (!holdsCut_) {
    if (points_.empty() || rect.contains(box_)) return;
    std::pmr::vector<PDIGluePoint> result(points_.get_allocator());
    for (const PDIGlueList* part : cut) result.insert(result.end(), part->points_.begin(), part->points_.end());
    points_.swap(result);
  }
  holdsCut_ = false;
  bool first = true;
  for (const PDIGlueList* part : cut) {
    if (part->empty()) continue;
    box_ = first ? part->box_ : box_.joined(part->box_);
    first = false;
  }
  if (first) box_ = {};
  reduced_ = false;
}

void PDIGlueList::PDIHoldCut(std::span<const PDIGlueList* const> cut, const PDIBox& whole) {
  clear();
  for (const PDIGlueList* part : cut) points_.insert(points_.end(), part->points_.begin(), part->points_.end());
  box_ = whole;
  reduced_ = true;
  holdsCut_ = true;
}

namespace {

// Calls `take` with each point of the glue list of the path, as PDIPathToGlue describes it; a
// curve's flattening stops at its first failure, as a list's stops where it has no current point.
template <typename Take>
void forEachGluePoint(const PDIPath& path, float flatness, const std::optional<PDIBox>& clipBox, Take&& take) {
  PDIPathCursor cursor(path);
  std::uint8_t op = 0;
  std::span<const PDIPoint> points;
  PDIPoint current{};
  while (cursor.next(op, points)) {
    switch (op & kOpKindMask) {
      case kOpMoveTo: (void)take(points[0], GlueOp::MoveTo); break;
      case kOpLineTo: (void)take(points[0], GlueOp::LineTo); break;
      case kOpCurveTo: {
        const PDIBox box{std::min({current.x, points[0].x, points[1].x, points[2].x}),
                         std::min({current.y, points[0].y, points[1].y, points[2].y}),
                         std::max({current.x, points[0].x, points[1].x, points[2].x}),
                         std::max({current.y, points[0].y, points[1].y, points[2].y})};
        if (clipBox && !clipBox->overlaps(box)) {
          (void)take(points[2], GlueOp::LineTo);
          break;
        }
        (void)PDIFlattenBezier(current, points[0], points[1], points[2], flatness,
                               [&](PDIPoint p, PDIPoint) { return take(p, GlueOp::LineTo); });
        break;
      }
      default: break;
    }
    current = points.back();
  }
}

}  // namespace

void PDIPathToGlue(const PDIPath& path, float flatness, const std::optional<PDIBox>& clipBox, PDIGlueList& out,
                   PDIGlueForm form) {
  out.clear();
  out.reserve(path.points().size());
  const auto plain = [&] {
    forEachGluePoint(path, flatness, clipBox, [&](PDIPoint p, GlueOp op) {
      if (op == GlueOp::LineTo) return out.lineTo(p);
      out.moveTo(p);
      return GlueResult::Ok;
    });
  };
  if (form == PDIGlueForm::Plain) {
    plain();
    return;
  }
  // The plain list's points are counted and its box kept as they come, while each point is
  // looked at against the points kept so far as PDIGlueDropDegenerate would look at it. A move
  // that replaces a move of the plain list makes it work out its box again from points that are
  // no longer here: the plain list is made then, and reduced after.
  std::pmr::vector<PDIGluePoint>& kept = out.points_;
  PDIBox& box = out.box_;
  std::size_t count = 0;  // of the plain list
  bool moved = false;     // the plain list ends in a move-to
  bool replaced = false;
  // Whether the point is one of the plain list, counted and in its box; not when the list has no
  // current point for it, or when it replaces the list's move.
  const auto counted = [&](PDIPoint at, GlueOp op) {
    if (op == GlueOp::LineTo && count == 0) return false;
    if (replaced || (op == GlueOp::MoveTo && moved)) {
      replaced = true;
      return false;
    }
    ++count;
    moved = op == GlueOp::MoveTo;
    box = count == 1
              ? PDIBox{at.x, at.y, at.x, at.y}
              : PDIBox{std::min(box.x0, at.x), std::min(box.y0, at.y), std::max(box.x1, at.x), std::max(box.y1, at.y)};
    return true;
  };
  const std::span<const std::uint8_t> ops = path.ops();
  const std::span<const PDIPoint> points = path.points();
  if (ops.size() == points.size() &&
      std::none_of(ops.begin(), ops.end(), [](std::uint8_t op) { return (op & kOpKindMask) == kOpCurveTo; })) {
    // Lines only, a point an op: the points kept, at most the path's, are written in place.
    kept.resize(points.size());
    PDIGluePoint* const base = kept.data();
    std::size_t n = 0;
    for (std::size_t i = 0; i < points.size() && !replaced; ++i) {
      const std::uint8_t kind = ops[i] & kOpKindMask;
      if (kind != kOpMoveTo && kind != kOpLineTo) continue;
      const GlueOp op = kind == kOpMoveTo ? GlueOp::MoveTo : GlueOp::LineTo;
      if (!counted(points[i], op)) continue;
      const PDIGluePoint p{points[i].x, points[i].y, op};
      if (keepAfter(base, n, p)) base[n++] = p;
    }
    kept.resize(n);
  } else {
    forEachGluePoint(path, flatness, clipBox, [&](PDIPoint at, GlueOp op) {
      if (op == GlueOp::LineTo && count == 0) return GlueResult::NoCurrentPoint;
      if (!counted(at, op)) return GlueResult::Ok;
      const PDIGluePoint p{at.x, at.y, op};
      if (keepAfter(kept.data(), kept.size(), p)) kept.push_back(p);
      return GlueResult::Ok;
    });
  }
  if (replaced) {
    out.clear();
    plain();
    out.PDIGlueDropDegenerate();
    return;
  }
  if (!kept.empty() && kept.back().op == GlueOp::MoveTo) kept.pop_back();
  out.reduced_ = true;
}

PDIGluePolygons::PDIGluePolygons(PDIGlueList& list, std::size_t points) : list_(&list) {
  list.clear();
  list.reserve(points);
  list.reduced_ = true;
}

PDIGluePolygons::PDIGluePolygons(PDIHeldPolygons& held, std::size_t points) : held_(&held) {
  held.clear();
  held.points_.reserve(points);
}

// The path's subpath is its points from the first (the last first when it is turned round) and
// the first again, which closes it; each is counted in the box (the closing one changes nothing)
// and looked at against the points kept as PDIPathToGlue looks at it. The move-to always stays:
// the point kept before it is a line-to. So only the subpath's own points are looked at, and they
// are appended to the list as they are kept. A polygon that comes down to its move-to leaves it out: the reduced list
// drops it at the end or where the next polygon's move-to takes its place, and nothing else
// looks at it.
void PDIGluePolygons::add(std::span<const PDIPoint> polygon) {
  if (polygon.empty()) return;
  add(polygon, PDIPolygonTurnsBack(polygon));
}

namespace {

// A point as the two lanes that the polygons' intake compares and bounds it in.
#if defined(__SSE2__)
using Lanes = __m128;
inline Lanes lanes(const PDIPoint& p) {
  static_assert(sizeof(PDIPoint) == 2 * sizeof(float));
  return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&p));
}
// Bit 0 where the x are equal, bit 1 where the y are, as == finds them (NaN never, zeros of
// either sign always).
inline int equalMask(Lanes a, Lanes b) { return _mm_movemask_ps(_mm_cmpeq_ps(a, b)) & 3; }
// q where it is below `low` and `low` elsewhere, as std::min(low, q) is, NaN and zeros alike; and
// so the maximum.
inline Lanes lower(Lanes q, Lanes low) { return _mm_min_ps(q, low); }
inline Lanes higher(Lanes q, Lanes high) { return _mm_max_ps(q, high); }
// A corner of a box, its x and y side by side, as lanes, and back.
inline Lanes lanesAt(const float* xy) { return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(xy)); }
inline void storeAt(float* xy, Lanes v) { _mm_storel_pi(reinterpret_cast<__m64*>(xy), v); }
#else
using Lanes = PDIPoint;
inline Lanes lanes(const PDIPoint& p) { return p; }
inline int equalMask(Lanes a, Lanes b) { return (a.x == b.x ? 1 : 0) | (a.y == b.y ? 2 : 0); }
inline Lanes lower(Lanes q, Lanes low) { return {std::min(low.x, q.x), std::min(low.y, q.y)}; }
inline Lanes higher(Lanes q, Lanes high) { return {std::max(high.x, q.x), std::max(high.y, q.y)}; }
inline Lanes lanesAt(const float* xy) { return {xy[0], xy[1]}; }
inline void storeAt(float* xy, Lanes v) { xy[0] = v.x, xy[1] = v.y; }
#endif
static_assert(offsetof(PDIBox, y0) == offsetof(PDIBox, x0) + sizeof(float) &&
              offsetof(PDIBox, y1) == offsetof(PDIBox, x1) + sizeof(float));

// Bit 0 where the x of `before`, `last` and `q` run strictly one way, bit 1 where their y do, as
// < and > find them (never through a NaN, nor from one zero to the other).
#if defined(__SSE2__)
inline int strictlyOnMask(Lanes before, Lanes last, Lanes q) {
  const __m128 up = _mm_and_ps(_mm_cmplt_ps(before, last), _mm_cmplt_ps(last, q));
  const __m128 down = _mm_and_ps(_mm_cmpgt_ps(before, last), _mm_cmpgt_ps(last, q));
  return _mm_movemask_ps(_mm_or_ps(up, down)) & 3;
}
#else
inline int strictlyOnMask(Lanes before, Lanes last, Lanes q) {
  const auto on = [](float a, float b, float c) { return (a < b && b < c) || (a > b && b > c); };
  return (on(before.x, last.x, q.x) ? 1 : 0) | (on(before.y, last.y, q.y) ? 2 : 0);
}
#endif

// push_back where the caller has made the room. Told that the list never grows here, the
// compiler leaves out the call that would grow it, and with it the load of the list's end after
// each point that the call forced: the end stays in a register from one point to the next.
inline void appendInRoom(std::pmr::vector<PDIGluePoint>& kept, const PDIGluePoint& p) {
  if (kept.size() == kept.capacity()) __builtin_unreachable();
  kept.push_back(p);
}

// Appends the polygon's points from its first (from its last where `Back`) as PDIGluePolygons::add
// describes, the room for all of them made (its size and one: the move-to, the others and the
// first again); widens the box by each. The last point kept and the one before it are held as
// lanes, with which of their coordinates are the same: a point goes on after one compare unless
// it repeats the last or may run on along an axis from it, which it does where it shares a
// coordinate with both and the other runs strictly on.
template <bool Back>
void appendPolygon(std::pmr::vector<PDIGluePoint>& kept, std::span<const PDIPoint> polygon, PDIBox& box) {
  const std::size_t n = polygon.size(), start = kept.size();
  const auto at = [&](std::size_t i) -> const PDIPoint& { return Back ? polygon[n - 1 - i] : polygon[i]; };
  const PDIPoint& first = at(0);
  const Lanes firstLanes = lanes(first);
  Lanes low = lower(firstLanes, lanesAt(&box.x0)), high = higher(firstLanes, lanesAt(&box.x1));
  appendInRoom(kept, {first.x, first.y, GlueOp::MoveTo});
  Lanes last = firstLanes, before = firstLanes;
  int lastSame = 0;  // which coordinates the last point kept shares with the one before it
  const auto look = [&](const PDIPoint& q, Lanes v) {
    const int same = equalMask(v, last);
    if (same == 3) return;
    if (const int shared = same & lastSame; shared != 0) {
      // x the same and y strictly on is a vertical run, y the same and x strictly on a horizontal one.
      const int on = strictlyOnMask(before, last, v);
      if ((shared & 1 & (on >> 1)) != 0 || (shared & 2 & (on << 1)) != 0) {
        // The point before keeps its place, and the new last point shares with it the
        // coordinate that the old one did: the other runs strictly on, so `lastSame` stays.
        kept.back() = {q.x, q.y, GlueOp::LineTo};
        last = v;
        return;
      }
    }
    appendInRoom(kept, {q.x, q.y, GlueOp::LineTo});
    before = last, last = v, lastSame = same;
  };
  for (std::size_t i = 1; i < n; ++i) {
    const PDIPoint& q = at(i);
    const Lanes v = lanes(q);
    low = lower(v, low), high = higher(v, high);
    look(q, v);
  }
  look(first, firstLanes);
  if (kept.size() == start + 1) kept.pop_back();  // the move-to alone
  storeAt(&box.x0, low), storeAt(&box.x1, high);
}

}  // namespace

void PDIGluePolygons::addToList(std::span<const PDIPoint> polygon, bool turnsBack) {
  if (polygon.empty()) return;
  PDIGlueList& list = *list_;
  std::pmr::vector<PDIGluePoint>& kept = list.points_;
  const std::size_t n = polygon.size(), start = kept.size();
  if (start + n + 1 > kept.capacity()) kept.reserve(std::max(start + n + 1, 2 * kept.capacity()));
  // With the room made for all of them, the points kept are appended as they come: nothing is
  // written ahead of them to be cut back after.
  if (polygons_ == 0) {
    const PDIPoint& first = turnsBack ? polygon.back() : polygon.front();
    list.box_ = {first.x, first.y, first.x, first.y};
  }
  if (turnsBack)
    appendPolygon<true>(kept, polygon, list.box_);
  else
    appendPolygon<false>(kept, polygon, list.box_);
  ++polygons_;
}

namespace {

// Writes the polygon's points to `out` in the order that appendPolygon takes them, and widens the
// box by each in that order and by the same operations, so that NaN and zeros of either sign
// leave it as they leave the list's. Where `look`, tells whether a point differs from the first
// as equalMask finds it: a polygon comes down to its move-to in the list exactly when none does.
template <bool Back>
bool holdPolygon(PDIPoint* out, std::span<const PDIPoint> polygon, PDIBox& box, bool look) {
  const std::size_t n = polygon.size();
  const auto at = [&](std::size_t i) -> const PDIPoint& { return Back ? polygon[n - 1 - i] : polygon[i]; };
  const Lanes first = lanes(at(0));
  Lanes low = lanesAt(&box.x0), high = lanesAt(&box.x1);
  int differs = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Lanes v = lanes(at(i));
    storeAt(&out[i].x, v);
    low = lower(v, low), high = higher(v, high);
    if (look) differs |= equalMask(v, first) ^ 3;
  }
  storeAt(&box.x0, low), storeAt(&box.x1, high);
  return differs != 0;
}

}  // namespace

// Once two polygons are subpaths of the list, nothing asks how many more are. The points' vector
// is kept larger than the points held, growing twice at a time, so that a polygon's points are
// written in place, with no growth or zeroing a polygon.
void PDIHeldPolygons::add(std::span<const PDIPoint> polygon, bool turnsBack) {
  const std::size_t n = polygon.size(), start = count_;
  if (start + n > points_.size()) points_.resize(std::max(start + n, 2 * points_.size()));
  if (starts_.empty()) {
    const PDIPoint& first = turnsBack ? polygon.back() : polygon.front();
    box_ = {first.x, first.y, first.x, first.y};
  }
  starts_.push_back(start);
  count_ = start + n;
  PDIPoint* const out = points_.data() + start;
  const bool look = subpaths_ < 2;
  if (turnsBack ? holdPolygon<true>(out, polygon, box_, look) : holdPolygon<false>(out, polygon, box_, look))
    ++subpaths_;
}

void PDIHeldPolygons::release() {
  std::pmr::vector<PDIPoint>(points_.get_allocator()).swap(points_);
  std::pmr::vector<std::size_t>(starts_.get_allocator()).swap(starts_);
  count_ = 0, subpaths_ = 0;
  box_ = {};
}

void PDIHeldPolygons::toGlue(PDIGlueList& list) const {
  PDIGluePolygons glue(list, count_ + starts_.size());
  for (std::size_t k = 0; k < starts_.size(); ++k) glue.add(points().subspan(start(k), start(k + 1) - start(k)), false);
}

}  // namespace xpsrender
