#include "graphics/geometry/fixed_point.h"

#include <cmath>
#include <limits>

namespace xpsrender {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();

Fixed clampToFixed(std::int64_t value) { return static_cast<Fixed>(value > kMax ? kMax : value < kMin ? kMin : value); }

}  // namespace

std::int32_t saturatingTruncate(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return static_cast<std::int32_t>(kMax);
  if (value <= -2147483648.0) return static_cast<std::int32_t>(kMin);
  return static_cast<std::int32_t>(value);
}

std::int32_t saturatingFloor(double value) { return saturatingTruncate(std::floor(value)); }

Fixed PDIFloatToFixed(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 8388608.0f) return static_cast<Fixed>(kMax);
  if (value <= -8388608.0f) return static_cast<Fixed>(kMin);
  const double scaled = static_cast<double>(value) * 256.0;
  return static_cast<Fixed>(scaled < 0 ? -std::floor(-scaled + 0.5) : std::floor(scaled + 0.5));
}

Fixed PDIFixedMul(Fixed a, Fixed b) {
  const std::int64_t product = static_cast<std::int64_t>(a) * b;
  const std::int64_t magnitude = (product < 0 ? -product : product) + 128;
  const std::int64_t rounded = magnitude >> 8;
  return clampToFixed(product < 0 ? -rounded : rounded);
}

Fixed PDIFixedDiv(Fixed a, Fixed b) {
  const bool negative = (a < 0) != (b < 0);
  if (b == 0) return static_cast<Fixed>(a == 0 ? 0 : negative ? kMin : kMax);
  const std::int64_t numerator = std::abs(static_cast<std::int64_t>(a)) * 256;
  const std::int64_t divisor = std::abs(static_cast<std::int64_t>(b));
  std::int64_t quotient = numerator / divisor;
  if ((numerator % divisor) * 2 > divisor) ++quotient;
  return clampToFixed(negative ? -quotient : quotient);
}

}  // namespace xpsrender
