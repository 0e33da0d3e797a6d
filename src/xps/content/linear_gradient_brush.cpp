#include "xps/content/linear_gradient_brush.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "graphics/state.h"
#include "xps/content/dictionary.h"
#include "xps/content/drawing_attributes.h"
#include "xps/job.h"

namespace xpsrender {

namespace {

constexpr ElementId kLinearGradientBrush = elementId(NamespaceId::Xps, "LinearGradientBrush");
enum LinearGradientAttribute : std::size_t { kStartPoint = 6, kEndPoint = 7 };
constexpr std::uint32_t kAllAttributes = (1U << 8) - 1;
constexpr float kTolerance = 0.4f;

// The part of the box between the parameter lines t0 and t1 (t0 < t1), `levels` holding the
// parameter of each corner. A point where a line crosses a side is found from that side's two
// corners alone, so the strips on either side of a line share exactly the same edge: otherwise a
// pixel centre close to it could fall in both strips (a translucent strip painted twice) or in
// neither.
std::size_t stripPolygon(const std::array<PDIPoint, 4>& box, const std::array<double, 4>& levels, double t0, double t1,
                         std::array<PDIPoint, 12>& out) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < box.size(); ++i) {
    const std::size_t j = (i + 1) % box.size();
    const PDIPoint &p = box[i], &q = box[j];
    const double tp = levels[i], tq = levels[j];
    if (tp >= t0 && tp <= t1) out[n++] = p;
    const auto cross = [&](double level) {
      if (!(std::min(tp, tq) < level && level < std::max(tp, tq))) return;
      const double f = (level - tp) / (tq - tp);
      out[n++] = {static_cast<float>(p.x + (q.x - p.x) * f), static_cast<float>(p.y + (q.y - p.y) * f)};
    };
    // The crossings in their order from p to q.
    if (tp <= tq) {
      cross(t0), cross(t1);
    } else {
      cross(t1), cross(t0);
    }
  }
  return n;
}

// Fills, for each run of colour, the strip of the box between the run's two parameter lines.
class Strips final : public XPSGradientBands {
 public:
  Strips(XPSJob& job, PDIState& state, const XPSLinearGradientBrush& brush, const std::array<PDIPoint, 4>& box,
         double alpha, double beta, double gamma)
      : job_(job), state_(state), brush_(brush), box_(box), alpha_(alpha), beta_(beta), gamma_(gamma) {
    for (std::size_t i = 0; i < box.size(); ++i) levels_[i] = alpha * box[i].x + beta * box[i].y + gamma;
  }

  XPSResult XPSGradientBand(double t0, double t1, const XPSGradientColor& color) override {
    // Strips meet the stepping axis on whole pixels, so that each pixel falls in one strip.
    t0 = snapped(t0), t1 = snapped(t1);
    if (!(t1 > t0)) return XPSResult::Ok;
    std::array<PDIPoint, 12> strip{};
    const std::size_t n = stripPolygon(box_, levels_, t0, t1, strip);
    if (n < 3) return XPSResult::Ok;
    return XPSGradientFill(job_, state_, brush_, color, [&](PDIPath& path) {
      PDIResult code = path.PDIRmovetods(strip[0]);
      for (std::size_t i = 1; i < n && code == PDIResult::Ok; ++i) code = path.PDIRlinetods(strip[i]);
      return code == PDIResult::Ok ? path.PDIRclosepath() : code;
    });
  }

 private:
  // The parameter whose line crosses the box's middle, along the stepping axis, on the nearest
  // pixel edge.
  double snapped(double t) const {
    const PDIPoint& a = box_[0];
    const PDIPoint& c = box_[2];
    if (std::fabs(alpha_) >= std::fabs(beta_)) {
      const double y = (a.y + c.y) / 2;
      return alpha_ * std::round((t - beta_ * y - gamma_) / alpha_) + beta_ * y + gamma_;
    }
    const double x = (a.x + c.x) / 2;
    return beta_ * std::round((t - alpha_ * x - gamma_) / beta_) + alpha_ * x + gamma_;
  }

  XPSJob& job_;
  PDIState& state_;
  const XPSLinearGradientBrush& brush_;
  const std::array<PDIPoint, 4>& box_;
  double alpha_, beta_, gamma_;
  std::array<double, 4> levels_{};  // the parameter at each corner of the box
};

XPSResult linearStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
  XPSContentContext* context = XPSContentContextOf(parser);
  return XPSGradientBrushBegin(
      parser, record, attributes, kAllAttributes,
      parser.memory().makeShared<XPSLinearGradientBrush>(&parser.memory(), context ? context->colors : nullptr));
}

XPSResult linearEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  auto brush = std::dynamic_pointer_cast<XPSLinearGradientBrush>(record.resource);
  if (code == XPSResult::Ok && brush) code = XPSTransparencyRule(parser, record, kGradientOpacity);
  if (code == XPSResult::Ok && brush) {
    if (!XPSGradientPoint(record, kEndPoint, brush->end) || !XPSGradientPoint(record, kStartPoint, brush->start))
      code = XPSFail(parser.log(), XPSResult::InvalidAttribute,
                     "LinearGradientBrush missing or incorrect StartPoint or EndPoint attribute.");
    if (code == XPSResult::Ok) code = XPSGradientBrushFinish(parser, record, *brush);
  }
  if (code != XPSResult::Ok) record.resource.reset();
  return firstFailure(code, parser.XPSParserFreeAttributes(record));
}

// The parameter of a device point is affine: t = alpha x + beta y + gamma, with t = 0 on the line
// through StartPoint and 1 on the line through EndPoint, both across the gradient. False when the
// gradient has no direction or the parameter is not finite.
struct LinearParameter {
  double alpha = 0, beta = 0, gamma = 0;
  double step() const { return std::max(std::fabs(alpha), std::fabs(beta)); }
};

bool linearParameter(const PDITransform& transform, PDIPoint start, PDIPoint end, LinearParameter& out) {
  const double gx = static_cast<double>(end.x) - start.x, gy = static_cast<double>(end.y) - start.y;
  const double g2 = gx * gx + gy * gy;
  if (!(g2 > 0)) return false;
  const PDIMatrix& inverse = transform.inverse();
  const PDIPoint origin = inverse.transform({0, 0});
  const PDIPoint ux = inverse.transformDistance({1, 0});
  const PDIPoint uy = inverse.transformDistance({0, 1});
  out.alpha = (ux.x * gx + ux.y * gy) / g2;
  out.beta = (uy.x * gx + uy.y * gy) / g2;
  out.gamma = ((origin.x - start.x) * gx + (origin.y - start.y) * gy) / g2;
  return std::isfinite(out.alpha) && std::isfinite(out.beta) && std::isfinite(out.gamma) && out.step() > 0;
}

}  // namespace

// Strips snap to whole pixels along the axis on which the parameter changes; when it changes
// along one axis alone, each strip's pixels are the same in every row (or column).
PDIBrushRepeat XPSLinearGradientBrush::XPSGradientRepeats(const PDIState& state) const {
  PDITransform device = state.transform();
  if (!transform.isFinite() || device.concat(transform) != PDIResult::Ok || !device.ctm().isFinite() ||
      device.inverseStatus() != PDIResult::Ok)
    return PDIBrushRepeat::None;
  LinearParameter p;
  if (!linearParameter(device, start, end, p)) return PDIBrushRepeat::None;
  if (p.beta == 0) return PDIBrushRepeat::Rows;
  if (p.alpha == 0) return PDIBrushRepeat::Columns;
  return PDIBrushRepeat::None;
}

XPSResult XPSLinearGradientBrush::XPSGradientPaint(XPSJob& job, PDIState& state) {
  PDIBox clip;
  if (state.PDIRclipbboxds(clip) != PDIResult::Ok) return XPSResult::Special;
  LinearParameter line;
  if (!linearParameter(state.transform(), start, end, line)) return XPSResult::Special;
  const double alpha = line.alpha, beta = line.beta, gamma = line.gamma, step = line.step();
  // The box a little larger than the clip, which cuts every strip.
  const float x0 = std::floor(clip.x0) - 1, y0 = std::floor(clip.y0) - 1;
  const float x1 = std::ceil(clip.x1) + 2, y1 = std::ceil(clip.y1) + 2;
  const std::array<PDIPoint, 4> box{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
  double lo = std::numeric_limits<double>::max(), hi = -lo;
  for (const PDIPoint& p : box) {
    const double t = alpha * p.x + beta * p.y + gamma;
    lo = std::min(lo, t), hi = std::max(hi, t);
  }
  // A gradient so long that a device pixel moves its parameter by less than the parameter can
  // resolve there (ends some 1e13 pixels apart or more) cannot be cut into strips: the box then
  // lies within one colour of it.
  const double reach = std::max(std::fabs(lo), std::fabs(hi));
  if (step < std::nextafter(reach, std::numeric_limits<double>::infinity()) - reach) {
    return XPSGradientFill(job, state, *this, XPSGradientColorAtParameter((lo + hi) / 2), [&](PDIPath& path) {
      PDIResult code = path.PDIRmovetods(box[0]);
      for (std::size_t i = 1; i < box.size() && code == PDIResult::Ok; ++i) code = path.PDIRlinetods(box[i]);
      return code == PDIResult::Ok ? path.PDIRclosepath() : code;
    });
  }
  Strips strips(job, state, *this, box, alpha, beta, gamma);
  return XPSGradientRuns(job, lo - step, hi + step, step, kTolerance, false, strips);
}

void installLinearGradientBrushHandlers(ElementHandlers& handlers) {
  handlers.set(kLinearGradientBrush, {linearStart, XPSNoChild, linearEnd});
}

}  // namespace xpsrender
