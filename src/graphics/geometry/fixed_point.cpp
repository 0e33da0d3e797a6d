/*
 * Multiplies and divides 24.8 values as 64-bit magnitudes, restoring the sign last so that
 * rounding is symmetric about zero.
 */
#include "graphics/geometry/fixed_point.h"

#include <cmath>
#include <limits>

#include "base/checked.h"

namespace xpsrender {
namespace {

constexpr Fixed kMax = std::numeric_limits<Fixed>::max();
constexpr Fixed kMin = std::numeric_limits<Fixed>::min();

}  // namespace

Fixed PDIFixedMul(Fixed a, Fixed b) {
  const std::int64_t product = static_cast<std::int64_t>(a) * b;
  const std::int64_t magnitude = (product < 0 ? -product : product) + kFixedHalf;
  const std::int64_t rounded = magnitude >> 8;
  return saturate<Fixed>(product < 0 ? -rounded : rounded);
}

Fixed PDIFixedDiv(Fixed a, Fixed b) {
  const bool negative = (a < 0) != (b < 0);
  // With b zero, `negative` is just the sign of a.
  if (b == 0) return a == 0 ? 0 : negative ? kMin : kMax;
  const std::int64_t numerator = std::abs(static_cast<std::int64_t>(a)) * kFixedOne;
  const std::int64_t divisor = std::abs(static_cast<std::int64_t>(b));
  std::int64_t quotient = numerator / divisor;
  // An exact half stays down, unlike in PDIFixedMul: 1 by 512 leaves 256, doubled 512, not above
  // 512, so 0.
  if ((numerator % divisor) * 2 > divisor) ++quotient;
  return saturate<Fixed>(negative ? -quotient : quotient);
}

}  // namespace xpsrender
