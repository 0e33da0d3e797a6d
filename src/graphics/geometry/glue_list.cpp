#include "graphics/geometry/glue_list.h"

#include <algorithm>
#include <cmath>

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
  if (!points_.empty() && points_.back().op == GlueOp::MoveTo) {
    points_.back() = {p.x, p.y, GlueOp::MoveTo};
    recomputeBox();
    return;
  }
  points_.push_back({p.x, p.y, GlueOp::MoveTo});
  widen(p);
}

void PDIGlueList::PDIGlueDropDegenerate() {
  std::size_t out = 0;
  // The points kept are written over those already read, never ahead of them.
  for (const PDIGluePoint& p : points_) {
    if (out > 0) {
      PDIGluePoint& a = points_[out - 1];
      if (p.op == GlueOp::MoveTo && a.op == GlueOp::MoveTo) {
        a = p;
        continue;
      }
      if (p.op == GlueOp::LineTo && p.x == a.x && p.y == a.y) continue;
      if (p.op == GlueOp::LineTo && out > 1 && a.op == GlueOp::LineTo) {
        const PDIGluePoint& z = points_[out - 2];
        const bool vertical = z.x == a.x && a.x == p.x && ((z.y < a.y && a.y < p.y) || (z.y > a.y && a.y > p.y));
        const bool horizontal = z.y == a.y && a.y == p.y && ((z.x < a.x && a.x < p.x) || (z.x > a.x && a.x > p.x));
        if (vertical || horizontal) {
          a = p;
          continue;
        }
      }
    }
    points_[out++] = p;
  }
  points_.resize(out);
  if (!points_.empty() && points_.back().op == GlueOp::MoveTo) points_.pop_back();
}

// Sutherland-Hodgman against the four sides in turn, on each subpath as a closed ring. What lies
// outside becomes runs along the border, so the region inside is kept exactly.
void PDIGlueList::PDIClipPathToRect(const PDIBox& rect) {
  if (points_.empty() || rect.contains(box_)) return;
  std::pmr::vector<PDIGluePoint> result(points_.get_allocator());
  std::pmr::vector<PDIPoint> ring(points_.get_allocator()), next(points_.get_allocator());
  result.reserve(points_.size() + 8);
  const auto clipSide = [&](int side) {
    next.clear();
    const auto inside = [&](PDIPoint p) {
      switch (side) {
        case 0: return p.x >= rect.x0;
        case 1: return p.x <= rect.x1;
        case 2: return p.y >= rect.y0;
        default: return p.y <= rect.y1;
      }
    };
    const auto cross = [&](PDIPoint p, PDIPoint q) {
      const double px = p.x, py = p.y, qx = q.x, qy = q.y;
      if (side < 2) {
        const double k = side == 0 ? rect.x0 : rect.x1;
        return PDIPoint{static_cast<float>(k), static_cast<float>(py + (k - px) / (qx - px) * (qy - py))};
      }
      const double k = side == 2 ? rect.y0 : rect.y1;
      return PDIPoint{static_cast<float>(px + (k - py) / (qy - py) * (qx - px)), static_cast<float>(k)};
    };
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const PDIPoint p = ring[i], q = ring[(i + 1) % ring.size()];
      const bool pin = inside(p), qin = inside(q);
      if (pin) next.push_back(p);
      if (pin != qin) next.push_back(cross(p, q));
    }
    ring.swap(next);
  };
  const CancelPoll cancel(points_.get_allocator().resource());
  forEachSubpath([&](std::span<const PDIGluePoint> subpath) {
    cancel(1 + static_cast<std::int64_t>(subpath.size() / 8));
    ring.clear();
    for (const PDIGluePoint& p : subpath) ring.push_back({p.x, p.y});
    for (int side = 0; side < 4 && !ring.empty(); ++side) clipSide(side);
    for (std::size_t i = 0; i < ring.size(); ++i)
      result.push_back({std::clamp(ring[i].x, rect.x0, rect.x1), std::clamp(ring[i].y, rect.y0, rect.y1),
                        i == 0 ? GlueOp::MoveTo : GlueOp::LineTo});
  });
  points_.swap(result);
  recomputeBox();
}

void PDIPathToGlue(const PDIPath& path, float flatness, const std::optional<PDIBox>& clipBox, PDIGlueList& out) {
  out.clear();
  out.reserve(path.points().size());
  PDIPathCursor cursor(path);
  std::uint8_t op = 0;
  std::span<const PDIPoint> points;
  PDIPoint current{};
  while (cursor.next(op, points)) {
    switch (op & kOpKindMask) {
      case kOpMoveTo: out.moveTo(points[0]); break;
      case kOpLineTo: (void)out.lineTo(points[0]); break;
      case kOpCurveTo: {
        const PDIBox box{std::min({current.x, points[0].x, points[1].x, points[2].x}),
                         std::min({current.y, points[0].y, points[1].y, points[2].y}),
                         std::max({current.x, points[0].x, points[1].x, points[2].x}),
                         std::max({current.y, points[0].y, points[1].y, points[2].y})};
        if (clipBox && !clipBox->overlaps(box)) {
          (void)out.lineTo(points[2]);
          break;
        }
        (void)PDIFlattenBezier(current, points[0], points[1], points[2], flatness,
                               [&](PDIPoint p, PDIPoint) { return out.lineTo(p); });
        break;
      }
      default: break;
    }
    current = points.back();
  }
}

}  // namespace xpsrender
