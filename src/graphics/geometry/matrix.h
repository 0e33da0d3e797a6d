// The transformation matrix: a point maps to (a x + c y + tx, b x + d y + ty).
//
// Products leave out every term with a zero factor, so that an infinite factor beside a zero
// never makes a NaN. Serials name matrix values: each product takes a fresh negative serial from
// its counter; elementary matrices carry 0.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "graphics/result.h"

namespace xpsrender {

struct PDIPoint {
  float x = 0;
  float y = 0;
  friend bool operator==(const PDIPoint&, const PDIPoint&) = default;
};

struct PDIMatrix {
  float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  std::int32_t serial = 0;

  static PDIMatrix translation(float x, float y) { return {1, 0, 0, 1, x, y, 0}; }
  static PDIMatrix scaling(float sx, float sy) { return {sx, 0, 0, sy, 0, 0, 0}; }
  static PDIMatrix rotation(float degrees);

  // (term(a, x) + term(c, y) + tx, term(b, x) + term(d, y) + ty). Inline, as paths take every
  // point through it.
  PDIPoint transform(PDIPoint p) const {
    const PDIPoint linear = linearPart(p);
    return {linear.x + tx, linear.y + ty};
  }
  PDIPoint transformDistance(PDIPoint p) const;
  float determinant() const { return a * d - b * c; }
  // Every one of the six values is finite.
  bool isFinite() const;
  // The matrix is not a similarity (its axes differ in length or are not perpendicular).
  bool isAnisotropic() const;

  // A product with a zero factor is zero, also beside an infinite one.
  static float term(float x, float y) { return x != 0 && y != 0 ? x * y : 0.0f; }

 private:
  // (term(a, x) + term(c, y), term(b, x) + term(d, y)). Where the machine has them, the four
  // terms are worked out side by side: a product masked to +0 where a factor compares equal to 0
  // is what term() gives, and the sums are the same additions in the same order, so the bits are
  // the same.
  PDIPoint linearPart(PDIPoint p) const {
#if defined(__SSE2__)
    const __m128 factors = _mm_setr_ps(a, b, c, d), coordinates = _mm_setr_ps(p.x, p.x, p.y, p.y);
    const __m128 zero = _mm_setzero_ps();
    const __m128 nonzero = _mm_and_ps(_mm_cmpneq_ps(factors, zero), _mm_cmpneq_ps(coordinates, zero));
    const __m128 terms = _mm_and_ps(nonzero, _mm_mul_ps(factors, coordinates));
    const __m128 sums = _mm_add_ps(terms, _mm_movehl_ps(terms, terms));
    return {_mm_cvtss_f32(sums), _mm_cvtss_f32(_mm_shuffle_ps(sums, sums, 1))};
#else
    return {term(a, p.x) + term(c, p.y), term(b, p.x) + term(d, p.y)};
#endif
  }
};

// m1 after m2 (m2 applied first); the serial comes from `serialCounter`, decremented first.
PDIMatrix PDIRconcatmatrix(const PDIMatrix& m1, const PDIMatrix& m2, std::int32_t& serialCounter);

// The inverse, or BadMatrix when the determinant is 0 (out untouched). The serial is not written.
PDIResult PDIRinvertmatrix(const PDIMatrix& m, PDIMatrix& out);

// Whether m is usable for tiling: BadMatrix when degenerate or too strongly sheared.
PDIResult PDIMatrixDecompose(const PDIMatrix& m);

// The current transformation with its inverse, kept together.
class PDITransform {
 public:
  const PDIMatrix& ctm() const { return ctm_; }
  const PDIMatrix& inverse() const { return inverse_; }
  // Ok when the inverse is valid, BadMatrix when the matrix is singular.
  PDIResult inverseStatus() const { return inverseStatus_; }

  PDIResult set(const PDIMatrix& m, const PDIMatrix* inverse = nullptr);
  PDIResult concat(const PDIMatrix& m);
  PDIResult translate(float tx, float ty) { return concat(PDIMatrix::translation(tx, ty)); }
  PDIResult scale(float sx, float sy) { return concat(PDIMatrix::scaling(sx, sy)); }
  PDIResult rotate(float degrees) { return concat(PDIMatrix::rotation(degrees)); }
  PDIResult inverseTransform(PDIPoint& p) const;
  // BadMatrix when any of the six values is infinite or NaN.
  PDIResult PDICheckCTM() const { return ctm_.isFinite() ? PDIResult::Ok : PDIResult::BadMatrix; }
  std::int32_t& serialCounter() { return serialCounter_; }

 private:
  PDIMatrix ctm_;
  PDIMatrix inverse_;
  PDIResult inverseStatus_ = PDIResult::Ok;
  std::int32_t serialCounter_ = 0;
};

}  // namespace xpsrender
