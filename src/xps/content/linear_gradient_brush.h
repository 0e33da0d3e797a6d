// The LinearGradientBrush element: colours that change along the line from StartPoint to
// EndPoint and stay constant across it, painted as strips of one colour each about a device pixel
// wide, neighbouring pixels of equivalent colour merged into one strip.
#pragma once

#include "graphics/brush/brush_fill.h"
#include "xps/content/gradient_brush.h"

namespace xpsrender {

class XPSLinearGradientBrush final : public XPSGradientBrush {
 public:
  XPSLinearGradientBrush(std::pmr::memory_resource* memory, XPSContentColors* contentColors)
      : XPSGradientBrush(XPSBrushType::LinearGradient, memory, contentColors) {}
  XPSResult XPSGradientPaint(XPSJob& job, PDIState& state) override;
  // Rows when the gradient's parameter, under the state's CTM times the brush transform, depends on
  // device x alone, Columns when on y alone: the strips are then columns or rows of whole pixels.
  PDIBrushRepeat XPSGradientRepeats(const PDIState& state) const;

  PDIPoint start, end;  // in brush space
};

void installLinearGradientBrushHandlers(ElementHandlers& handlers);

}  // namespace xpsrender
