#include "graphics/clip/clip_node.h"

#include <algorithm>

namespace xpsrender {

PDIBox PDIClipNode::bounds() const {
  if (!polygon || polygon->list.empty()) return box;
  const PDIBox& p = polygon->list.box();
  return {std::max(box.x0, p.x0), std::max(box.y0, p.y0), std::min(box.x1, p.x1), std::min(box.y1, p.y1)};
}

ClipClass PDIClipRectClassify(const PDIBox& box, const PDIClipNode* node) {
  if (node == nullptr) return ClipClass::Partly;
  if (node->empty) return ClipClass::Outside;
  const PDIBox bounds = node->bounds();
  if (!bounds.overlaps(box) || bounds.x0 > bounds.x1 || bounds.y0 > bounds.y1) return ClipClass::Outside;
  if (!node->polygon && node->box.contains(box)) return ClipClass::Inside;
  return ClipClass::Partly;
}

}  // namespace xpsrender
