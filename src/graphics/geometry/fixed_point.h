// 24.8 fixed point: device positions as 256 times the pixel coordinate in an int32_t. A right
// shift by 8 is a floor to the pixel. Every conversion from float saturates.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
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

#if defined(__SSE2__)
namespace fixed_detail {

// A point's floats x and y as the low half of a register.
template <typename Point>
__m128 pointFloats(const Point& p) {
  static_assert(offsetof(Point, y) == offsetof(Point, x) + sizeof(float));
  std::int64_t bits = 0;
  std::memcpy(&bits, reinterpret_cast<const unsigned char*>(&p) + offsetof(Point, x), sizeof bits);
  return _mm_castsi128_ps(_mm_cvtsi64_si128(bits));
}

// The lanes of `floats` that are not below 2^23 in magnitude, NaN among them, as mask bits.
inline int outOfRange(__m128 floats) {
  return _mm_movemask_ps(_mm_cmpnlt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), floats), _mm_set1_ps(8388608.0f)));
}

// The two low floats of `floats`, each as PDIFloatToFixed takes one in range: the same double steps.
inline __m128i lowPairToFixed(__m128 floats) {
  const __m128d scaled = _mm_mul_pd(_mm_cvtps_pd(floats), _mm_set1_pd(kFixedOne));
  const __m128d half = _mm_or_pd(_mm_and_pd(scaled, _mm_set1_pd(-0.0)), _mm_set1_pd(0.5));
  return _mm_cvttpd_epi32(_mm_add_pd(scaled, half));
}

// The floats of `floats` times 256, each rounded half away from zero as PDIFloatToFixed rounds it,
// where each is below 2^23 in magnitude. In floats: the product is exact, and so are its
// truncation and the fraction that the truncation leaves (a float of 2^24 or more is whole), from
// which the rounding follows: one more where the fraction is a half or more, one less where it is
// a half or more below zero.
inline __m128i inRangeToFixed(__m128 floats) {
  const __m128 scaled = _mm_mul_ps(floats, _mm_set1_ps(kFixedOne));
  const __m128i whole = _mm_cvttps_epi32(scaled);
  const __m128 fraction = _mm_sub_ps(scaled, _mm_cvtepi32_ps(whole));
  const __m128i up = _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f)));
  const __m128i down = _mm_castps_si128(_mm_cmple_ps(fraction, _mm_set1_ps(-0.5f)));
  return _mm_add_epi32(_mm_sub_epi32(whole, up), down);
}

}  // namespace fixed_detail
#endif

namespace fixed_detail {
// Two coordinates one at a time, for the points beyond the range of the registers' steps. Out of
// line: inlined into a loop over a path's points, whose points almost never take it, its own
// constants crowd out those of the steps, which are then loaded again for every point.
[[gnu::cold, gnu::noinline]] inline std::pair<Fixed, Fixed> oneAtATime(float x, float y) {
  return {PDIFloatToFixed(x), PDIFloatToFixed(y)};
}
}  // namespace fixed_detail

// A point's two coordinates (floats x and y, side by side), each as PDIFloatToFixed takes it, in
// one register where the machine has one: the same double steps, so the same bits. A point with a
// coordinate of 2^23 or more, or NaN, goes one coordinate at a time.
template <typename Point>
std::pair<Fixed, Fixed> PDIPointToFixed(const Point& p) {
#if defined(__SSE2__)
  const __m128 v = fixed_detail::pointFloats(p);
  if ((fixed_detail::outOfRange(v) & 3) != 0) [[unlikely]]
    return fixed_detail::oneAtATime(p.x, p.y);
  const __m128i fixed = fixed_detail::lowPairToFixed(v);
  return {_mm_cvtsi128_si32(fixed), _mm_cvtsi128_si32(_mm_shuffle_epi32(fixed, 1))};
#else
  return {PDIFloatToFixed(p.x), PDIFloatToFixed(p.y)};
#endif
}

// Two points' coordinates, x and y of a and then of b, each as PDIPointToFixed takes them: all
// four in two registers where the machine has them, a pair with a coordinate of 2^23 or more, or
// NaN, a coordinate at a time.
template <typename Point>
std::array<Fixed, 4> PDIPointPairToFixed(const Point& a, const Point& b) {
#if defined(__SSE2__)
  const __m128 v = _mm_movelh_ps(fixed_detail::pointFloats(a), fixed_detail::pointFloats(b));
  if (fixed_detail::outOfRange(v) == 0) {
    const __m128i low = fixed_detail::lowPairToFixed(v), high = fixed_detail::lowPairToFixed(_mm_movehl_ps(v, v));
    return {_mm_cvtsi128_si32(low), _mm_cvtsi128_si32(_mm_shuffle_epi32(low, 1)), _mm_cvtsi128_si32(high),
            _mm_cvtsi128_si32(_mm_shuffle_epi32(high, 1))};
  }
#endif
  const auto [ax, ay] = fixed_detail::oneAtATime(a.x, a.y);
  const auto [bx, by] = fixed_detail::oneAtATime(b.x, b.y);
  return {ax, ay, bx, by};
}

// Four points' coordinates, each as PDIFloatToFixed takes it, x into xs and y into ys: four at a
// time in registers where the machine has them, and where a coordinate of one of them is 2^23 or
// more, or NaN, a point at a time.
template <typename Point>
[[gnu::always_inline]] inline void PDIFourPointsToFixed(const Point* points, Fixed* xs, Fixed* ys) {
#if defined(__SSE2__)
  const __m128 low = _mm_movelh_ps(fixed_detail::pointFloats(points[0]), fixed_detail::pointFloats(points[1]));
  const __m128 high = _mm_movelh_ps(fixed_detail::pointFloats(points[2]), fixed_detail::pointFloats(points[3]));
  if ((fixed_detail::outOfRange(low) | fixed_detail::outOfRange(high)) == 0) {
    // x and y of two points a register; then the x of all four, and the y.
    const __m128 first = _mm_castsi128_ps(fixed_detail::inRangeToFixed(low));
    const __m128 second = _mm_castsi128_ps(fixed_detail::inRangeToFixed(high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(xs),
                     _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ys),
                     _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1))));
    return;
  }
#endif
  for (std::size_t k = 0; k < 4; ++k) std::tie(xs[k], ys[k]) = PDIPointToFixed(points[k]);
}

// a * b / 256, the magnitude rounded half up; an overflowing product saturates.
Fixed PDIFixedMul(Fixed a, Fixed b);

// a * 256 / b, rounded to nearest; b = 0 or an overflowing quotient saturates with the sign.
Fixed PDIFixedDiv(Fixed a, Fixed b);

}  // namespace xpsrender
