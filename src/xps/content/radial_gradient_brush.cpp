#include "xps/content/radial_gradient_brush.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "graphics/state.h"
#include "xps/content/dictionary.h"
#include "xps/content/drawing_attributes.h"
#include "xps/job.h"

namespace xpsrender {

namespace {

constexpr ElementId kRadialGradientBrush = elementId(NamespaceId::Xps, "RadialGradientBrush");
enum RadialGradientAttribute : std::size_t { kCenter = 6, kGradientOrigin = 7, kRadiusX = 8, kRadiusY = 9 };
constexpr std::uint32_t kAllAttributes = (1U << 10) - 1;
constexpr float kTolerance = 0.8f;
constexpr std::int64_t kMaxSamples = 4096;  // points of the box's edge searched for the range

// Fills, for each run of colour, the ring between the ellipses of its two parameters.
//
// When the origin lies outside the ellipse (or on it), the ellipses fill a cone from the origin,
// and the points whose parameter lies between t0 and t1 are those between the two ellipses and
// their common tangents, more than the ring between the ellipses alone: beside the tangent the
// ring leaves out a sliver about s^2 / 8r deep, s being how far the tangent point moves and r the
// smaller radius, in device pixels. A run is then filled as rings short enough to keep that below
// half a pixel; the inner ones are painted over by the runs that follow, as with a single ring.
class Rings final : public XPSGradientBands {
 public:
  // `step` is the parameter of a device pixel of ring travel, `radius` the device length of the
  // smaller radius of E(1).
  Rings(XPSJob& job, PDIState& state, const XPSRadialGradientBrush& brush, PDIPoint pixel, bool cone, double step,
        double radius)
      : job_(job), state_(state), brush_(brush), pixel_(pixel), cone_(cone), step_(step), radius_(radius) {}

  XPSResult XPSGradientBand(double t0, double t1, const XPSGradientColor& color) override {
    if (!cone_) return ring(t0, t1, color);
    // How long a ring may be whose inner ellipse has the parameter `inner`: at least a step.
    const auto longest = [&](double inner) {
      return step_ * std::max(1.0, std::sqrt(4 * std::max(inner, 0.0) * radius_));
    };
    for (double outer = t1; outer > t0;) {
      // The inner end guessed a step in, then taken from the length found there.
      const double inner = std::max(t0, outer - longest(outer - longest(outer - step_)));
      RETURN_IF_FAILED(ring(inner, outer, color));
      outer = inner;
    }
    return XPSResult::Ok;
  }

 private:
  // The ellipse of parameter t, appended to the path.
  PDIResult ellipse(PDIPath& path, double t) const {
    const PDIPoint centre{static_cast<float>(brush_.origin.x + t * (brush_.center.x - brush_.origin.x)),
                          static_cast<float>(brush_.origin.y + t * (brush_.center.y - brush_.origin.y))};
    return path.PDIRellipse(state_.transform(), centre, static_cast<float>(t * brush_.radiusX),
                            static_cast<float>(t * brush_.radiusY));
  }

  // One ellipse as the fill flattens it, kept for the next ring, whose outer ellipse is this
  // ring's inner one: the same function of the same parameter gives the same points.
  struct Kept {
    PDIState::Flattened flat;
    double t = std::numeric_limits<double>::quiet_NaN();  // none kept
  };

  // Makes `kept` the flattened ellipse of parameter t, taking it from `spare` where that holds it.
  PDIResult flatten(Kept& kept, Kept& spare, double t) {
    if (spare.t == t) {
      std::swap(kept, spare);
      return PDIResult::Ok;
    }
    if (kept.t == t) return PDIResult::Ok;
    kept.t = std::numeric_limits<double>::quiet_NaN();
    scratch_.PDIRnewpath();
    RETURN_IF_FAILED(ellipse(scratch_, t));
    RETURN_IF_FAILED(state_.PDIFlattenForFill(scratch_, kept.flat));
    kept.t = t;
    return PDIResult::Ok;
  }

  XPSResult ring(double t0, double t1, const XPSGradientColor& color) {
    // An inner ellipse below a pixel is left out: the ring becomes the whole outer ellipse.
    const bool inner = t0 * brush_.radiusX > pixel_.x && t0 * brush_.radiusY > pixel_.y;
    const auto build = [&](PDIPath& path) {
      PDIResult code = ellipse(path, t1);
      if (code == PDIResult::Ok && inner) code = ellipse(path, t0);
      return code;
    };
    // The path is built as it stands, and filled from the ellipses' kept lists where they were
    // made (a failure to make them leaves the fill to flatten the path itself).
    const auto fill = [&] {
      const bool made =
          flatten(outer_, inner_, t1) == PDIResult::Ok && (!inner || flatten(inner_, outer_, t0) == PDIResult::Ok);
      if (!made) {
        outer_.t = inner_.t = std::numeric_limits<double>::quiet_NaN();
        return state_.PDIReofill();
      }
      const std::array<const PDIState::Flattened*, 2> parts{&outer_.flat, &inner_.flat};
      return state_.PDIReofillFlattened(std::span(parts).first(inner ? 2 : 1));
    };
    return XPSGradientFill(job_, state_, brush_, color, build, fill);
  }

  XPSJob& job_;
  PDIState& state_;
  const XPSRadialGradientBrush& brush_;
  PDIPoint pixel_;  // a device pixel in brush space
  bool cone_;       // the origin lies outside the ellipse or on it
  double step_;
  double radius_;
  PDIPath scratch_{&state_.memory()};
  Kept outer_, inner_;
};

// The stretches of the parameter range [lo, hi] and the step of each: `base` up to
// t = reach x base, beyond it t / reach, the step held over a stretch at its value at the stretch's
// start (a quarter of the way further). With `periodic` the rest of the range is one stretch once
// a step reaches a whole period.
class RingSteps {
 public:
  struct Stretch {
    double lo, hi, step;
  };

  RingSteps(double lo, double hi, double base, double reach, bool periodic) {
    constexpr double kGrowth = 1.25;
    for (double t = lo; t < hi;) {
      const double step = std::max(base, t / reach);
      double end = hi;
      const bool mean = periodic && step >= 1;
      if (!mean) end = std::min(hi, t / reach < base ? reach * base : t * kGrowth);
      if (!(end > t) || size_ == kMostStretches - 1) end = hi;
      stretches_[size_++] = {t, end, step};
      count_ += mean ? 1 : (end - t) / step;
      t = end;
    }
  }
  std::size_t size() const { return size_; }
  const Stretch& operator[](std::size_t i) const { return stretches_[i]; }
  // How many rings the stretches take (one for a stretch of whole periods).
  double count() const { return count_; }

 private:
  static constexpr std::size_t kMostStretches = 256;
  std::array<Stretch, kMostStretches> stretches_{};
  std::size_t size_ = 0;
  double count_ = 0;
};

XPSResult radialStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
  XPSContentContext* context = XPSContentContextOf(parser);
  return XPSGradientBrushBegin(
      parser, record, attributes, kAllAttributes,
      parser.memory().makeShared<XPSRadialGradientBrush>(&parser.memory(), context ? context->colors : nullptr));
}

XPSResult radialEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  auto brush = std::dynamic_pointer_cast<XPSRadialGradientBrush>(record.resource);
  if (code == XPSResult::Ok && brush) code = XPSTransparencyRule(parser, record, kGradientOpacity);
  if (code == XPSResult::Ok && brush) {
    if (!XPSGradientPoint(record, kCenter, brush->center) || !XPSGradientPoint(record, kGradientOrigin, brush->origin))
      code = XPSFail(parser.log(), XPSResult::InvalidAttribute,
                     "RadialGradientBrush missing or incorrect Center or GradientOrigin attribute.");
    brush->radiusX = record.has(kRadiusX) ? record[kRadiusX].number : 0;
    brush->radiusY = record.has(kRadiusY) ? record[kRadiusY].number : 0;
    if (code == XPSResult::Ok) code = XPSGradientBrushFinish(parser, record, *brush);
  }
  if (code != XPSResult::Ok) record.resource.reset();
  return firstFailure(code, parser.XPSParserFreeAttributes(record));
}

}  // namespace

// In units of the radii, E(t) is the circle of radius t about t (a, b), (a, b) = (K - O) / r;
// a point (u, v) from O lies on it when (a^2 + b^2 - 1) t^2 - 2 (u a + v b) t + u^2 + v^2 = 0.
bool XPSRadialGradientBrush::XPSRadialGradientSolve(PDIPoint point, double& t) const {
  const double u = (point.x - origin.x) / radiusX, v = (point.y - origin.y) / radiusY;
  const double a = (center.x - origin.x) / radiusX, b = (center.y - origin.y) / radiusY;
  const double qa = a * a + b * b - 1, qb = u * a + v * b, qc = u * u + v * v;
  if (std::fabs(qa) < 1e-12) {
    if (!(qb > 0)) return qc == 0 ? (t = 0, true) : false;
    t = qc / (2 * qb);
    return true;
  }
  const double discriminant = qb * qb - qa * qc;
  if (discriminant < 0) return false;
  const double r = std::sqrt(discriminant);
  const double t1 = (qb - r) / qa, t2 = (qb + r) / qa;
  const double small = std::min(t1, t2), large = std::max(t1, t2);
  if (small >= 0) {
    t = small;
    return true;
  }
  if (large >= 0) {
    t = large;
    return true;
  }
  return false;
}

XPSResult XPSRadialGradientBrush::XPSGradientPaint(XPSJob& job, PDIState& state) {
  PDIBox clip;
  if (state.PDIRclipbboxds(clip) != PDIResult::Ok) return XPSResult::Special;
  const float x0 = std::floor(clip.x0) - 1, y0 = std::floor(clip.y0) - 1;
  const float x1 = std::ceil(clip.x1) + 2, y1 = std::ceil(clip.y1) + 2;
  const auto box = [&](PDIPath& path) {
    PDIResult code = path.PDIRmovetods({x0, y0});
    if (code == PDIResult::Ok) code = path.PDIRlinetods({x1, y0});
    if (code == PDIResult::Ok) code = path.PDIRlinetods({x1, y1});
    if (code == PDIResult::Ok) code = path.PDIRlinetods({x0, y1});
    if (code == PDIResult::Ok) code = path.PDIRclosepath();
    return code;
  };
  // What lies beyond every ellipse that is drawn: the last stop for Pad and Repeat, the first for
  // Reflect. Without radii that is the whole box.
  const XPSGradientColor outside = spread == XPSSpreadMethod::Reflect ? stops.front().color : stops.back().color;
  RETURN_IF_FAILED(XPSGradientFill(job, state, *this, outside, box));
  if (!(radiusX > 0) || !(radiusY > 0)) return XPSResult::Ok;

  // The range of parameters that the box meets: searched along its edge, and 0 when the origin
  // lies in it.
  const PDIMatrix& inverse = state.transform().inverse();
  double lo = std::numeric_limits<double>::max(), hi = -lo;
  const double width = x1 - x0, height = y1 - y0;
  const double perimeter = 2 * (width + height);
  const auto samples = static_cast<std::int64_t>(std::clamp(perimeter, 4.0, static_cast<double>(kMaxSamples)));
  for (std::int64_t i = 0; i < samples; ++i) {
    double s = perimeter * static_cast<double>(i) / static_cast<double>(samples);
    PDIPoint p;
    if (s < width) {
      p = {static_cast<float>(x0 + s), y0};
    } else if ((s -= width) < height) {
      p = {x1, static_cast<float>(y0 + s)};
    } else if ((s -= height) < width) {
      p = {static_cast<float>(x1 - s), y1};
    } else {
      p = {x0, static_cast<float>(y1 - (s - width))};
    }
    double t = 0;
    if (!XPSRadialGradientSolve(inverse.transform(p), t)) continue;
    lo = std::min(lo, t), hi = std::max(hi, t);
  }
  const PDIPoint focus = state.transform().ctm().transform(origin);
  if (focus.x >= x0 && focus.x <= x1 && focus.y >= y0 && focus.y <= y1) lo = 0;
  if (lo > hi) return XPSResult::Ok;  // no ellipse meets the box
  // Device pixels that a ring travels per unit of t.
  const PDIPoint speed =
      state.transform().ctm().transformDistance({static_cast<float>(std::fabs(center.x - origin.x) + radiusX),
                                                 static_cast<float>(std::fabs(center.y - origin.y) + radiusY)});
  const double pixels = std::hypot(speed.x, speed.y);
  if (!(pixels > 0) || !std::isfinite(pixels)) return XPSResult::Ok;
  double step = 1 / pixels;
  hi += 2 * step;
  if (spread == XPSSpreadMethod::Pad) lo = std::max(lo, 0.0), hi = std::min(hi, 1.0);
  if (!(hi > lo)) return XPSResult::Ok;
  const PDIPoint pixel = inverse.transformDistance({1, 1});
  const double ux = (origin.x - center.x) / radiusX, uy = (origin.y - center.y) / radiusY;
  const PDIPoint across = state.transform().ctm().transformDistance({static_cast<float>(radiusX), 0});
  const PDIPoint down = state.transform().ctm().transformDistance({0, static_cast<float>(radiusY)});
  const double radius = std::min(std::hypot(across.x, across.y), std::hypot(down.x, down.y));
  const bool cone = !(ux * ux + uy * uy < 1);
  // No more rings than the box's diagonal could show, and a few.
  const double most = 4 * std::hypot(width, height) + 64;
  if ((hi - lo) / step <= most) {
    Rings rings(job, state, *this, {std::fabs(pixel.x), std::fabs(pixel.y)}, cone, step, radius);
    return XPSGradientRuns(job, lo, hi, step, kTolerance, true, rings);
  }
  // More steps than that: a point p of E(t) moves by (p - O) / t per unit of t, so within the box
  // by at most reach / t device pixels, `reach` being the distance from the focus to the farthest
  // corner, and the step may grow with t. With the origin on or outside the ellipse the box meets
  // ellipses of any size (t grows without bound along the tangents through the origin); beyond
  // reach / pixels the steps grow in proportion to t, up to a whole period, which shows as its
  // mean. Steps made coarser alike keep the rings within the diagonal's count.
  double reach = 0;
  const std::array<PDIPoint, 4> corners{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
  for (const PDIPoint& corner : corners)
    reach =
        std::max(reach, std::hypot(static_cast<double>(corner.x) - focus.x, static_cast<double>(corner.y) - focus.y));
  const RingSteps steps(lo, hi, step, reach, spread != XPSSpreadMethod::Pad);
  const double coarser = std::max(1.0, steps.count() / most);
  Rings rings(job, state, *this, {std::fabs(pixel.x), std::fabs(pixel.y)}, cone, step * coarser, radius);
  for (std::size_t i = steps.size(); i-- > 0;) {  // from the outside in
    const RingSteps::Stretch& stretch = steps[i];
    RETURN_IF_FAILED(XPSGradientRuns(job, stretch.lo, stretch.hi, stretch.step * coarser, kTolerance, true, rings));
  }
  return XPSResult::Ok;
}

void installRadialGradientBrushHandlers(ElementHandlers& handlers) {
  handlers.set(kRadialGradientBrush, {radialStart, XPSNoChild, radialEnd});
}

}  // namespace xpsrender
