/*
 * Turns the larger of a cubic's two second differences and the flatness into the piece count that
 * PDIFlattenBezier loops over.
 */
#include "graphics/geometry/bezier.h"

#include <algorithm>
#include <cmath>

namespace xpsrender {

std::int32_t PDIBezierPieceCount(PDIPoint p0, PDIPoint p1, PDIPoint p2, PDIPoint p3, float flatness) {
  const double f =
      std::isnan(flatness) ? 1.0 : std::max(static_cast<double>(flatness), static_cast<double>(kMinFlatness));
  const double ax = static_cast<double>(p0.x) - 2.0 * p1.x + p2.x, ay = static_cast<double>(p0.y) - 2.0 * p1.y + p2.y;
  const double bx = static_cast<double>(p1.x) - 2.0 * p2.x + p3.x, by = static_cast<double>(p1.y) - 2.0 * p2.y + p3.y;
  const double m = std::sqrt(std::max(ax * ax + ay * ay, bx * bx + by * by));
  const double n = std::ceil(std::sqrt(0.75 * m / f));
  // Negated so that a NaN count also gives 1, as does 0 from a straight, evenly spaced curve.
  if (!(n >= 1)) return 1;
  return n >= kMaxCurvePieces ? kMaxCurvePieces : static_cast<std::int32_t>(n);
}

}  // namespace xpsrender
