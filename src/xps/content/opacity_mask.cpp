/*
 * Puts an opacity mask into force on a graphics state and takes it off again. A solid brush
 * becomes a factor on the constant alpha; for other brushes apply() hands a MaskPainter to the
 * graphics layer, which calls back to paint the brush and to ask for its repeats and extent. The
 * outcome decides what finish() must undo: job_ is set for a soft mask, clipDevice_ for a clip,
 * and neither for a solid brush.
 */
#include "xps/content/opacity_mask.h"

#include <algorithm>
#include <cmath>

#include "xps/content/device_colors.h"
#include "xps/content/linear_gradient_brush.h"
#include "xps/content/radial_gradient_brush.h"
#include "xps/content/solid_color_brush.h"
#include "xps/content/tile_brush.h"
#include "xps/job.h"

namespace xpsrender {

namespace {

// Fills the mask's box with the mask brush.
class MaskPainter final : public PDIBrushPainter {
 public:
  MaskPainter(XPSJob& job, XPSBrush& brush) : job_(job), brush_(brush) {}
  PDIResult PDIBrushPaint(PDIState& state) override {
    // The graphics layer's codes are coarser than the brush's, so the brush's own code stays in
    // result for apply() to return.
    result = brush_.XPSBrushFill(job_, state, FillRule::NonZero);
    if (result == XPSResult::Ok) return PDIResult::Ok;
    return result == XPSResult::NonOpaque ? PDIResult::NoTransparency : PDIResult::BrushFailed;
  }
  PDIBrushRepeat PDIBrushRepeats(const PDIState& state) const override {
    if (brush_.brushType != XPSBrushType::LinearGradient) return PDIBrushRepeat::None;
    return static_cast<const XPSLinearGradientBrush&>(brush_).XPSGradientRepeats(state);
  }
  std::optional<PDIBox> PDIBrushExtent(const PDIState& state) const override {
    if (brush_.brushType == XPSBrushType::RadialGradient) return radialExtent(state);
    // No value means that no bound is known for what the brush paints.
    if (brush_.brushType != XPSBrushType::Image && brush_.brushType != XPSBrushType::Visual) return std::nullopt;
    const auto& tiles = static_cast<const XPSTileBrush&>(brush_);
    return PDITileBrushExtent(state, {tiles.viewport, tiles.transform, tiles.tileMode, nullptr});
  }
  XPSResult result = XPSResult::Ok;

 private:
  // A radial gradient that pads with a clear colour paints its rings within the ellipse of
  // parameter 1 and the cone from its origin to it, and beyond them that clear colour alone.
  std::optional<PDIBox> radialExtent(const PDIState& state) const {
    const auto& radial = static_cast<const XPSRadialGradientBrush&>(brush_);
    if (radial.spread != XPSSpreadMethod::Pad || radial.stops.empty() || radial.stops.back().color.channels[0] != 0)
      return std::nullopt;
    // The box holds the ellipse and the origin, and so the cone between them. With centre (50,
    // 50), radii 20 and 10 and origin (80, 50), it runs from (30, 40) to (80, 60): the origin
    // moves the right edge out from 70.
    const double x0 = std::min<double>(radial.center.x - radial.radiusX, radial.origin.x);
    const double y0 = std::min<double>(radial.center.y - radial.radiusY, radial.origin.y);
    const double x1 = std::max<double>(radial.center.x + radial.radiusX, radial.origin.x);
    const double y1 = std::max<double>(radial.center.y + radial.radiusY, radial.origin.y);
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return std::nullopt;
    return PDIBrushSpaceExtent(
        state, radial.transform,
        {static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1), static_cast<float>(y1)});
  }

  XPSJob& job_;
  XPSBrush& brush_;
};

}  // namespace

// A destructor cannot report a failed pop; a caller that must log it calls finish() first.
XPSOpacityMaskScope::~XPSOpacityMaskScope() { static_cast<void>(finish()); }

XPSResult XPSOpacityMaskScope::finish() {
  XPSResult code = XPSResult::Ok;
  // A failed pop is remembered, not returned at once, so that the soft masks are still put back.
  // Clearing clipDevice_ and job_ makes a second call, such as the destructor's, do nothing.
  if (clipDevice_ && clipDevice_->DLPopClip() != DLResult::Ok) code = XPSResult::DLError;
  clipDevice_.reset();
  if (job_ != nullptr) static_cast<void>(PDISoftMaskListRestore(state_, job_->softMasks, saved_));
  job_ = nullptr;
  return code;
}

void XPSOpacityMaskScope::cutToGroup() const {
  if (job_ != nullptr) PDISoftMaskCutToGroup(state_, job_->softMasks);
}

XPSResult XPSOpacityMaskScope::apply(XPSJob& job, XPSBrush& mask, PDIMaskKind kind) {
  if (mask.brushType == XPSBrushType::Solid) {
    XPSParsedColor color;
    const XPSResult parsed = XPSParseColor(static_cast<const XPSSolidColorBrush&>(mask).color, color);
    if (parsed != XPSResult::Ok) return XPSFail(job.log, parsed, "Bad opacity mask colour");
    // With colour alpha 0.5, Opacity 0.5 and a current alpha of 0.8, factor_ becomes 0.25 and the
    // constant alpha 0.2. finish() does not touch this alpha, which belongs to alpha_.
    factor_ = color.alpha * mask.opacity;
    if (alpha_.set(static_cast<float>(state_.PDIRcurrentCA() * color.alpha * mask.opacity)) != PDIResult::Ok)
      return XPSFail(job.log, XPSResult::NonOpaque,
                     "Warning: non-opaque transparency operation detected while parsing XPS");
    return XPSResult::Ok;
  }
  // Copied before the call below, which may change the job's list; finish() restores this copy.
  saved_ = job.softMasks;
  MaskPainter painter(job, mask);
  const PDIResult code = PDIBrushSetOpacityMask(state_, job.softMasks, painter, kind);
  if (code == PDIResult::Ok) {
    job_ = &job;
    return XPSResult::Ok;
  }
  if (code == PDIResult::MaskIsClip) {
    // The device is held so that finish() pops the clip from the one it went onto, even if the
    // state's current device has changed by then.
    clipDevice_ = state_.currentDevice();
    return XPSResult::Ok;
  }
  // Tested before painter.result, because a brush that returned NonOpaque also arrives here, as
  // the painter translates it to this code.
  if (code == PDIResult::NoTransparency)
    return XPSFail(job.log, XPSResult::NonOpaque,
                   "Warning: non-opaque transparency operation detected while parsing XPS");
  // A failure of the brush goes back under its own code; what remains is the graphics layer's,
  // kept for failure().
  if (!XPSDrawSucceeded(painter.result)) return painter.result;
  failure_ = code;
  return XPSResult::PDIError;
}

}  // namespace xpsrender
