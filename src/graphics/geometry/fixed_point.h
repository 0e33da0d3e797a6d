// 24.8 fixed point: device positions as 256 times the pixel coordinate in an int32_t. A right
// shift by 8 is a floor to the pixel. Every conversion from float saturates.
#pragma once

#include <cstdint>

namespace xpsrender {

using Fixed = std::int32_t;
constexpr Fixed kFixedOne = 256;
constexpr Fixed kFixedHalf = 128;

// Times 256, rounded half away from zero; NaN gives 0, magnitudes of 2^23 or more saturate.
Fixed PDIFloatToFixed(float value);

// a * b / 256, the magnitude rounded half up; an overflowing product saturates.
Fixed PDIFixedMul(Fixed a, Fixed b);

// a * 256 / b, rounded to nearest; b = 0 or an overflowing quotient saturates with the sign.
Fixed PDIFixedDiv(Fixed a, Fixed b);

}  // namespace xpsrender
