// The VisualBrush element: a Path, Canvas or Glyphs run drawn as the content of a tile brush.
#pragma once

#include "xps/content/tile_brush.h"

namespace xpsrender {

class XPSVisualBrush final : public XPSTileBrush {
 public:
  // Visuals drawn inside visuals deeper than this fail the page: each level multiplies the tiles.
  static constexpr std::uint32_t kMaxDepth = 8;

  XPSVisualBrush(std::pmr::memory_resource* memory, XPSContentColors* contentColors)
      : XPSTileBrush(XPSBrushType::Visual, memory, contentColors) {}
  XPSResult XPSTileBrushDrawContent(XPSJob& job, PDIState& state) override;

  std::shared_ptr<XPSDrawable> visual;  // null: the brush paints nothing
};

void installVisualBrushHandlers(ElementHandlers& handlers);

}  // namespace xpsrender
