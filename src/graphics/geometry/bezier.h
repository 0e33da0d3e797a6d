// Flattening of cubic Bezier curves into line pieces that stay within a flatness of the curve.
//
// The number of pieces comes from the curve's second differences (for a cubic, uniform steps of
// parameter keep every piece within 3/4 * max|p0 - 2 p1 + p2|, |p1 - 2 p2 + p3| / n^2 of its chord),
// so the work is known before it starts, in double, and cannot overflow for any flatness.
#pragma once

#include <cstdint>
#include <functional>

#include "graphics/geometry/matrix.h"

namespace xpsrender {

// Flatness below this is taken as this.
constexpr float kMinFlatness = 0.2f;
// No curve is cut into more pieces than this, however large it is.
constexpr std::int32_t kMaxCurvePieces = 4096;

// The pieces of the curve for the flatness: at least 1.
std::int32_t PDIBezierPieceCount(PDIPoint p0, PDIPoint p1, PDIPoint p2, PDIPoint p3, float flatness);

// Calls `point` with the end of every piece in order, the last being p3 (p0 is not repeated); a
// non-zero answer stops and is returned. `tangent` receives the curve's direction at that point.
template <typename Visit>
auto PDIFlattenBezier(PDIPoint p0, PDIPoint p1, PDIPoint p2, PDIPoint p3, float flatness, Visit&& point) {
  const std::int32_t n = PDIBezierPieceCount(p0, p1, p2, p3, flatness);
  using Result = decltype(point(PDIPoint{}, PDIPoint{}));
  const double x0 = p0.x, y0 = p0.y, x1 = p1.x, y1 = p1.y, x2 = p2.x, y2 = p2.y, x3 = p3.x, y3 = p3.y;
  for (std::int32_t i = 1; i <= n; ++i) {
    const double t = static_cast<double>(i) / n, u = 1 - t;
    const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
    const PDIPoint at = i == n ? p3
                               : PDIPoint{static_cast<float>(b0 * x0 + b1 * x1 + b2 * x2 + b3 * x3),
                                          static_cast<float>(b0 * y0 + b1 * y1 + b2 * y2 + b3 * y3)};
    const double d0 = u * u, d1 = 2 * u * t, d2 = t * t;
    const PDIPoint tangent{static_cast<float>(d0 * (x1 - x0) + d1 * (x2 - x1) + d2 * (x3 - x2)),
                           static_cast<float>(d0 * (y1 - y0) + d1 * (y2 - y1) + d2 * (y3 - y2))};
    if (const Result r = point(at, tangent); r != Result{}) return r;
  }
  return Result{};
}

}  // namespace xpsrender
