#include "graphics/clip/clip_node.h"

#include <algorithm>

#include "graphics/geometry/fixed_point.h"

namespace xpsrender {

bool PDIGlueIsExactRect(const PDIGlueList& list) {
  const auto p = list.points();
  if (p.size() != 4 && p.size() != 5) return false;
  if (p[0].op != GlueOp::MoveTo || p[1].op != GlueOp::LineTo || p[2].op != GlueOp::LineTo || p[3].op != GlueOp::LineTo)
    return false;
  if (p.size() == 5 && (p[4].op != GlueOp::LineTo || p[4].x != p[0].x || p[4].y != p[0].y)) return false;
  const auto x = [&](std::size_t i) { return PDIFloatToFixed(p[i].x); };
  const auto y = [&](std::size_t i) { return PDIFloatToFixed(p[i].y); };
  return (x(0) == x(1) && y(1) == y(2) && x(2) == x(3) && y(3) == y(0)) ||
         (y(0) == y(1) && x(1) == x(2) && y(2) == y(3) && x(3) == x(0));
}

PDIBox PDIClipNode::bounds() const {
  if (!polygon || polygon->list.empty()) return box;
  const PDIBox& p = polygon->list.box();
  return {std::max(box.x0, p.x0), std::max(box.y0, p.y0), std::min(box.x1, p.x1), std::min(box.y1, p.y1)};
}

ClipClass PDIClipRectClassify(const PDIBox& box, const PDIClipNode* node) {
  if (node == nullptr) return ClipClass::Partly;
  if (node->empty) return ClipClass::Outside;
  // The node's box numbers whole pixels, so that its last column and row reach on to x1 + 1 and
  // y1 + 1: a box that starts within them may hold their centres, and one that starts at that far
  // side holds nothing of them.
  const PDIBox& b = node->box;
  const auto beyond = [&](const PDIBox& o) {
    return o.x0 >= b.x1 + 1 || o.y0 >= b.y1 + 1 || o.x1 < b.x0 || o.y1 < b.y0;
  };
  if (b.x0 > b.x1 || b.y0 > b.y1 || beyond(box)) return ClipClass::Outside;
  if (node->polygon && !node->polygon->list.empty() &&
      (beyond(node->polygon->list.box()) || !node->polygon->list.box().overlaps(box)))
    return ClipClass::Outside;
  if (!node->polygon && node->box.contains(box)) return ClipClass::Inside;
  return ClipClass::Partly;
}

}  // namespace xpsrender
