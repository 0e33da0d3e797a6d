/*
 * Tests and in-place operations on 3x3 float matrices, with which the builders of ICC transforms
 * turn colorants into matrix stages and leave out stages that would change nothing.
 */
#include "color/icc/transform.h"

#include <utility>

namespace xpsrender {

// A null matrix counts as identity. The comparison is exact, so 0.99999 on the diagonal (indices
// 0, 4 and 8) already gives false.
bool CSIsIdentityMatrix(const float* m) {
  if (m == nullptr) return true;
  for (int i = 0; i < 9; ++i)
    if (m[i] != (i % 4 == 0 ? 1.0F : 0.0F)) return false;
  return true;
}

void CSMatrixTranspose3x3(std::span<float, 9> m) {
  std::swap(m[1], m[3]);
  std::swap(m[2], m[6]);
  std::swap(m[5], m[7]);
}

void CSMatrixInvert3x3(std::span<float, 9> m) {
  const float c00 = m[4] * m[8] - m[5] * m[7];
  const float c01 = m[5] * m[6] - m[3] * m[8];
  const float c02 = m[3] * m[7] - m[4] * m[6];
  float determinant = m[0] * c00 + m[1] * c01 + m[2] * c02;
  if (determinant > -1e-5F && determinant < 1e-5F) determinant = 1e-5F;
  // Completed before m is overwritten, as its entries need the old values. For a diagonal of 2, 4
  // and 5, c00 is 20 and the determinant 40, so the first entry is 0.5.
  const std::array<float, 9> inverse = {
      c00 / determinant, (m[2] * m[7] - m[1] * m[8]) / determinant, (m[1] * m[5] - m[2] * m[4]) / determinant,
      c01 / determinant, (m[0] * m[8] - m[2] * m[6]) / determinant, (m[2] * m[3] - m[0] * m[5]) / determinant,
      c02 / determinant, (m[1] * m[6] - m[0] * m[7]) / determinant, (m[0] * m[4] - m[1] * m[3]) / determinant,
  };
  std::copy(inverse.begin(), inverse.end(), m.begin());
}

bool CSIsNonZeroVector(std::span<const float> values) {
  for (float v : values)
    if (v - 0.01F > 0.0F || v + 0.01F < 0.0F) return true;
  return false;
}

}  // namespace xpsrender
