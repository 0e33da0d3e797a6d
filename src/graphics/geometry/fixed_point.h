// 24.8 fixed point: device positions as 256 times the pixel coordinate in an int32_t. A right
// shift by 8 is a floor to the pixel. Every conversion from float saturates.
#pragma once

#include <cmath>
#include <cstdint>

namespace xpsrender {

using Fixed = std::int32_t;
constexpr Fixed kFixedOne = 256;
constexpr Fixed kFixedHalf = 128;

// Times 256, rounded half away from zero; NaN gives 0, magnitudes of 2^23 or more saturate.
// Inline, as every point of every fill passes here: below 2^23 the product is exact in a double,
// and so is the product moved half a unit away from zero, whose truncation fits.
inline Fixed PDIFloatToFixed(float value) {
  constexpr float kLargest = 8388608.0f;  // 2^23 pixels: from here on 24.8 cannot hold a position
  if (!(value > -kLargest)) return value <= -kLargest ? INT32_MIN : 0;  // NaN compares false
  if (value >= kLargest) return INT32_MAX;
  const double scaled = static_cast<double>(value) * kFixedOne;
  // Without branches: the sign is as good as random across a path's points.
  return static_cast<Fixed>(static_cast<std::int64_t>(scaled + std::copysign(0.5, scaled)));
}

// a * b / 256, the magnitude rounded half up; an overflowing product saturates.
Fixed PDIFixedMul(Fixed a, Fixed b);

// a * 256 / b, rounded to nearest; b = 0 or an overflowing quotient saturates with the sign.
Fixed PDIFixedDiv(Fixed a, Fixed b);

}  // namespace xpsrender
