// The RadialGradientBrush element: colours on a family of ellipses E(t), centred at
// O + t (K - O) with radii t RadiusX and t RadiusY (O the GradientOrigin, K the Center), a stop at
// offset f colouring E(f). It is painted as rings between two ellipses, from the outside in, each
// ring about a device pixel wide, neighbouring rings of equivalent colour merged into one. A point
// takes the colour of the smallest t whose ellipse passes through it.
#pragma once

#include "xps/content/gradient_brush.h"

namespace xpsrender {

class XPSRadialGradientBrush final : public XPSGradientBrush {
 public:
  XPSRadialGradientBrush(std::pmr::memory_resource* memory, XPSContentColors* contentColors)
      : XPSGradientBrush(XPSBrushType::RadialGradient, memory, contentColors) {}
  XPSResult XPSGradientPaint(XPSJob& job, PDIState& state) override;
  bool XPSGradientOverlaps() const override { return true; }

  // The smallest t >= 0 whose ellipse passes through the brush-space point; false for none.
  bool XPSRadialGradientSolve(PDIPoint point, double& t) const;

  PDIPoint center, origin;
  double radiusX = 0, radiusY = 0;
};

void installRadialGradientBrushHandlers(ElementHandlers& handlers);

}  // namespace xpsrender
