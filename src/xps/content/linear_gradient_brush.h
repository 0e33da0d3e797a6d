// The LinearGradientBrush element: colours that change along the line from StartPoint to
// EndPoint and stay constant across it, painted as strips of one colour each about a device pixel
// wide, neighbouring pixels of equivalent colour merged into one strip.
#pragma once

#include "xps/content/gradient_brush.h"

namespace xpsrender {

class XPSLinearGradientBrush final : public XPSGradientBrush {
 public:
  XPSLinearGradientBrush(std::pmr::memory_resource* memory, XPSContentColors* contentColors)
      : XPSGradientBrush(XPSBrushType::LinearGradient, memory, contentColors) {}
  XPSResult XPSGradientPaint(XPSJob& job, PDIState& state) override;

  PDIPoint start, end;  // in brush space
};

void installLinearGradientBrushHandlers(ElementHandlers& handlers);

}  // namespace xpsrender
