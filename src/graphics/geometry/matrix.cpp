/*
 * Works out matrix products, inverses and shape tests, and keeps a transform in step with its
 * inverse. Setting or concatenating stores the new matrix first, then derives the inverse and its
 * status, so a singular matrix is still stored and is reported by the status. The earlier inverse
 * then stays in place, which is why mapping back looks at the status first.
 */
#include "graphics/geometry/matrix.h"

#include <cmath>

namespace xpsrender {
PDIPoint PDIMatrix::transformDistance(PDIPoint p) const { return linearPart(p); }

PDIMatrix PDIMatrix::rotation(float degrees) {
  const float t = degrees * 0.017453292f;
  const float cs = std::cos(t), sn = std::sin(t);
  return {cs, sn, -sn, cs, 0, 0, 0};
}

bool PDIMatrix::isFinite() const {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(tx) &&
         std::isfinite(ty);
}

bool PDIMatrix::isAnisotropic() const {
  const float t =
      std::fmax(std::fmax(std::fabs(a), std::fabs(b)), std::fmax(std::fabs(c), std::fabs(d))) * 1.5258789e-5f;
  // The columns' dot product, then the difference of their squared lengths: scaling by (2, 1)
  // gives 0 and 4 - 1 = 3.
  return std::fabs(a * c + b * d) > t || std::fabs(a * a + b * b - c * c - d * d) > t;
}

PDIMatrix PDIRconcatmatrix(const PDIMatrix& m1, const PDIMatrix& m2, std::int32_t& serialCounter) {
  PDIMatrix out;
  out.a = PDIMatrix::term(m1.a, m2.a) + PDIMatrix::term(m1.c, m2.b);
  out.b = PDIMatrix::term(m1.b, m2.a) + PDIMatrix::term(m1.d, m2.b);
  out.c = PDIMatrix::term(m1.a, m2.c) + PDIMatrix::term(m1.c, m2.d);
  out.d = PDIMatrix::term(m1.b, m2.c) + PDIMatrix::term(m1.d, m2.d);
  // m2's offset passes through m1's linear part before m1's own is added: scaling by 2 after
  // moving by 3 gives 6.
  out.tx = PDIMatrix::term(m1.a, m2.tx) + PDIMatrix::term(m1.c, m2.ty) + m1.tx;
  out.ty = PDIMatrix::term(m1.b, m2.tx) + PDIMatrix::term(m1.d, m2.ty) + m1.ty;
  out.serial = --serialCounter;
  return out;
}

PDIResult PDIRinvertmatrix(const PDIMatrix& m, PDIMatrix& out) {
  const float det = m.a * m.d - m.b * m.c;
  if (det == 0) return PDIResult::BadMatrix;
  // Saved because the assignment below replaces the whole struct.
  const std::int32_t serial = out.serial;
  out = {m.d / det, -m.b / det, -m.c / det, m.a / det, (m.c * m.ty - m.d * m.tx) / det, (m.b * m.tx - m.a * m.ty) / det,
         serial};
  return PDIResult::Ok;
}

PDIResult PDIMatrixDecompose(const PDIMatrix& m) {
  const double a = m.a, b = m.b, c = m.c, d = m.d;
  constexpr double kTiny = 0.00001;
  if (std::fabs(b) < kTiny && std::fabs(c) < kTiny) {
    if (std::fabs(a) < kTiny || std::fabs(d) < kTiny) return PDIResult::BadMatrix;
    if ((a > 0) == (d > 0)) return PDIResult::Ok;
  }
  if (std::fabs(a * d - b * c) < kTiny) return PDIResult::BadMatrix;
  // Not zero: a and b both 0 would have failed the determinant test.
  const double s = std::sqrt(a * a + b * b);
  const double sn = b / s, cs = a / s;
  if (std::fabs(sn) < kTiny || std::fabs(cs) < kTiny) return PDIResult::Ok;
  const double p = cs * c + sn * d;
  // p and q are the second column's parts along and across the first; dividing by sn needs the
  // early return above. For a = b = d = 1, c = 0 both are 0.707, so the angle is 45.
  const double q = (p * cs - c) / sn;
  if (std::fabs(q) < 0.01) return PDIResult::BadMatrix;
  const double angle = std::atan(p / q) * 180 / 3.141592653589793;
  return std::fabs(angle) > 89.9 ? PDIResult::BadMatrix : PDIResult::Ok;
}

PDIResult PDITransform::set(const PDIMatrix& m, const PDIMatrix* inverse) {
  ctm_ = m;
  if (inverse == nullptr) return inverseStatus_ = PDIRinvertmatrix(m, inverse_);
  // A given inverse is taken unchecked, so it must belong to m.
  inverse_ = *inverse;
  return inverseStatus_ = PDIResult::Ok;
}

PDIResult PDITransform::concat(const PDIMatrix& m) {
  ctm_ = PDIRconcatmatrix(ctm_, m, serialCounter_);
  ctm_.serial = --serialCounter_;
  return inverseStatus_ = PDIRinvertmatrix(ctm_, inverse_);
}

PDIResult PDITransform::inverseTransform(PDIPoint& p) const {
  if (inverseStatus_ != PDIResult::Ok) return inverseStatus_;
  p = inverse_.transform(p);
  return PDIResult::Ok;
}

}  // namespace xpsrender
