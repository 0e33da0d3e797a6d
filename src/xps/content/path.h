// The Path element: a geometry filled with one brush and stroked with another, under an optional
// render transform, clip and opacity.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "graphics/state.h"

#include "xps/content/drawing_attributes.h"
#include "xps/content/geometry.h"
#include "xps/content/resources.h"

namespace xpsrender {

// The stroke settings of the graphics state, kept to be put back.
struct XPSStrokeSettings {
  float lineWidth = 1, miterLimit = 10, flatness = 1;
  std::uint32_t lineJoin = 0, startCap = 0, endCap = 0;
  float dashOffset = 0;
  std::vector<PDIDashEntry> dashes;

  static XPSStrokeSettings of(const PDIState& state);
  void restore(PDIState& state) const;
};

class XPSPathDrawable final : public XPSDrawable, public XPSDrawingAttributes {
 public:
  explicit XPSPathDrawable(std::pmr::memory_resource* memory) : XPSDrawable(memory), dashArray(memory) {}
  XPSResult draw(XPSJob& job, PDIState& state) override;

  std::shared_ptr<XPSGeometry> data;
  std::shared_ptr<XPSBrush> fill;
  std::shared_ptr<XPSBrush> stroke;
  std::pmr::string dashArray;
  std::uint32_t dashCap = 0;
  double dashOffset = 0;
  std::uint32_t endLineCap = 0, startLineCap = 0, lineJoin = 0;
  double miterLimit = 10.0;
  double thickness = 1.0;
  bool snapsToDevicePixels = false;
  std::uint32_t present = 0;  // which attributes the element gave

 private:
  XPSResult paint(XPSJob& job, PDIState& state, const DLRect& bounds);
  XPSResult replayFigures(PDIState& state, bool filledOnly);
  XPSResult fillFigures(XPSJob& job, PDIState& state);
  XPSResult strokeFigures(XPSJob& job, PDIState& state, const DLRect& bounds);
};

// Line width, miter limit, dashes, caps and join from the Path's stroke attributes.
XPSResult XPSPathSetStrokeAttributes(PDIState& state, const XPSPathDrawable& path);

// A closed figure that is one straight line traced out and back: the line over its whole extent,
// traced out, back and out again and closed, so that both ends show joins. Only figures whose
// segments are all stroked lines and whose points all lie on one line qualify; the figure itself
// is left unchanged. For undashed strokes only: a dash pattern walks the figure as it is.
std::optional<XPSFigure> XPSPathConvertClosedLine(const XPSFigure& figure, std::pmr::memory_resource* memory);

void installPathHandlers(ElementHandlers& handlers);

}  // namespace xpsrender
