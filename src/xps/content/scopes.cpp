#include "xps/content/scopes.h"

#include <cmath>

namespace xpsrender {

namespace {

constexpr float kNegligible = 0.0001f;

bool negligible(PDIPoint from, PDIPoint to) {
  return std::fabs(to.x - from.x) < kNegligible && std::fabs(to.y - from.y) < kNegligible;
}

}  // namespace

XPSResult XPSGeometryReplay(PDIState& state, const XPSGeometry& geometry, bool filledOnly, bool snap) {
  PDIPath& path = state.path();
  XPSPathWriter writer{path, state.transform(), snap};
  const std::uint8_t savedFlags = path.segmentFlags();
  PDIResult code = PDIResult::Ok;
  for (const XPSFigure& figure : geometry.figures) {
    if (filledOnly && !figure.filled) continue;
    PDIPathCursor cursor(figure.path);
    std::uint8_t op = 0;
    std::span<const PDIPoint> points;
    PDIPoint current;
    while (code == PDIResult::Ok && cursor.next(op, points)) {
      path.setSegmentFlags(static_cast<std::uint8_t>(op & kOpUnstroked));
      if ((op & kOpClose) != 0) {
        code = path.PDIRclosepath();
        current = points.back();
      } else if ((op & kOpKindMask) == kOpMoveTo) {
        code = writer.moveTo(points[0]);
        current = points[0];
      } else if (!negligible(current, points.back())) {
        code = (op & kOpKindMask) == kOpCurveTo ? writer.curveTo(points[0], points[1], points[2])
                                                : writer.lineTo(points[0]);
        current = points.back();
      }
    }
  }
  path.setSegmentFlags(savedFlags);
  return code == PDIResult::Ok ? XPSResult::Ok : XPSResult::PDIError;
}

XPSResult XPSPathFigureDraw(PDIState& state, MessageLog& log, const XPSGeometry& geometry) {
  state.path().PDIRnewpath();
  XPSResult code = XPSResult::Ok;
  {
    XPSTransformScope transform(state);
    if (geometry.transform && transform.concat(geometry.transform->matrix) != PDIResult::Ok) code = XPSResult::PDIError;
    if (code == XPSResult::Ok && state.transform().inverseStatus() == PDIResult::Ok)
      code = XPSGeometryReplay(state, geometry, false);
  }
  if (code != XPSResult::Ok) return XPSFail(log, code, "XPS error in XPSPathFigureDraw()");
  const PDIResult clipped = geometry.fillRule == FillRule::NonZero ? state.PDIRclip() : state.PDIReoclip();
  state.path().PDIRnewpath();
  if (clipped != PDIResult::Ok) return XPSFail(log, XPSResult::PDIError, "XPS error in XPSPathFigureDraw()");
  return XPSResult::Ok;
}

}  // namespace xpsrender
