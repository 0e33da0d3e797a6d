// 24.8 fixed point: device positions as 256 times the pixel coordinate in an int32_t. A right
// shift by 8 is a floor to the pixel. Every conversion from float saturates.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A point's two coordinates (floats x and y, side by side), each as PDIFloatToFixed takes it, in
// one register where the machine has one: the same double steps, so the same bits. A point with a
// coordinate of 2^23 or more, or NaN, goes one coordinate at a time.
template <typename Point>
std::pair<Fixed, Fixed> PDIPointToFixed(const Point& p) {
  static_assert(offsetof(Point, y) == offsetof(Point, x) + sizeof(float));
#if defined(__SSE2__)
  std::int64_t bits = 0;
  std::memcpy(&bits, reinterpret_cast<const unsigned char*>(&p) + offsetof(Point, x), sizeof bits);
  const __m128 v = _mm_castsi128_ps(_mm_cvtsi64_si128(bits));
  const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), v);
  // Not below 2^23: true for NaN too.
  if ((_mm_movemask_ps(_mm_cmpnlt_ps(magnitude, _mm_set1_ps(8388608.0f))) & 3) != 0)
    return {PDIFloatToFixed(p.x), PDIFloatToFixed(p.y)};
  const __m128d scaled = _mm_mul_pd(_mm_cvtps_pd(v), _mm_set1_pd(kFixedOne));
  const __m128d half = _mm_or_pd(_mm_and_pd(scaled, _mm_set1_pd(-0.0)), _mm_set1_pd(0.5));
  const __m128i fixed = _mm_cvttpd_epi32(_mm_add_pd(scaled, half));
  return {_mm_cvtsi128_si32(fixed), _mm_cvtsi128_si32(_mm_shuffle_epi32(fixed, 1))};
#else
  return {PDIFloatToFixed(p.x), PDIFloatToFixed(p.y)};
#endif
}

// a * b / 256, the magnitude rounded half up; an overflowing product saturates.
Fixed PDIFixedMul(Fixed a, Fixed b);

// a * 256 / b, rounded to nearest; b = 0 or an overflowing quotient saturates with the sign.
Fixed PDIFixedDiv(Fixed a, Fixed b);

}  // namespace xpsrender
