// Colour formulas in double precision for the generator.
#pragma once

#include <array>
#include <cmath>

namespace colordata {

using Vec3 = std::array<double, 3>;

// The D50 white scaled to Y = 1, the default white of both Lab conversions. The ICC writer's
// finish() puts the same three numbers in the header, so the two places must agree.
inline constexpr Vec3 kD50 = {0.9642, 1.0, 0.8249};

inline Vec3 xyzToLab(const Vec3& xyz, const Vec3& white = kD50) {
  const auto f = [](double t) {
    // The two branches meet at the threshold: at t = 216/24389 the cube root is 6/29, and the line
    // gives (8 + 16) / 116, the same value.
    constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
    return t > e ? std::cbrt(t) : (k * t + 16.0) / 116.0;
  };
  const double fx = f(xyz[0] / white[0]), fy = f(xyz[1] / white[1]), fz = f(xyz[2] / white[2]);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

inline Vec3 labToXYZ(const Vec3& lab, const Vec3& white = kD50) {
  const double fy = (lab[0] + 16.0) / 116.0, fx = fy + lab[1] / 500.0, fz = fy - lab[2] / 200.0;
  const auto g = [](double t) {
    // 6/29 is the value of f at 216/24389, so both directions change branch at the same colour.
    constexpr double d = 6.0 / 29.0;
    return t > d ? t * t * t : 3.0 * d * d * (t - 4.0 / 29.0);
  };
  return {g(fx) * white[0], g(fy) * white[1], g(fz) * white[2]};
}

inline double deltaE(const Vec3& a, const Vec3& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// The sRGB transfer function and the D50 matrices that the colour layer's formulas use.
inline double srgbDecode(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
inline double srgbEncode(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }

inline Vec3 linearSRGBToXYZ(const Vec3& c) {
  // Each row sums to the matching component of kD50, so linear (1, 1, 1) lands on the white.
  return {0.4361 * c[0] + 0.3851 * c[1] + 0.143 * c[2], 0.2225 * c[0] + 0.7169 * c[1] + 0.0606 * c[2],
          0.0139 * c[0] + 0.0971 * c[1] + 0.7139 * c[2]};
}

inline Vec3 xyzToLinearSRGB(const Vec3& v) {
  return {3.13362 * v[0] - 1.61687 * v[1] - 0.49044 * v[2], -0.97865 * v[0] + 1.91608 * v[1] + 0.03338 * v[2],
          0.0721 * v[0] - 0.2291 * v[1] + 1.4058 * v[2]};
}

}  // namespace colordata
