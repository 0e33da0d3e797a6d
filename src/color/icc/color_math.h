// The numerical core of the colour layer: XYZ and CIELAB, 3x3 matrices, tone curves, the evaluation
// of a profile transform for one pixel, and the interpolation of sampled tables over pixel runs.
//
// Colour values are floats in 0..1. Lab travels encoded as L*/100, (a*+128)/255, (b*+128)/255.
#pragma once

#include <cstdint>
#include <span>

#include "color/icc/transform.h"

namespace xpsrender {

// May work in place. L* is clamped to 0..100, a* and b* to -128..127.
void CSXYZToLab(const float* xyz, float* lab, std::span<const float, 3> white);
// May work in place. No clamping.
void CSLabToXYZ(const float* lab, float* xyz, std::span<const float, 3> white);
void CSMatrixMultiply3x3(float* out, const float* matrix, const float* in);

// Channel by channel; a curve that cannot be evaluated leaves it and the channels after it alone.
void CSEvalCurves(const float* in, float* out, std::span<const CSCurve> curves);
// In and out may be the same buffer.
void CSEvalLUT(const float* in, float* out, const CSTableView& table);
// One pixel of `transform.inputs` values to `transform.outputs` values.
void CSEvalPipeline(const CSTransform& transform, const float* in, float* out);

// A run of packed pixels. Bits 0-5 of the format are the bits of a sample minus 1: up to 8 bits
// travel as one byte, 16 bits as a 16-bit word, 32 bits as a float.
struct CSPixelRun {
  std::uint32_t count = 0;
  std::uint32_t format = 0;
  void* data = nullptr;

  int bits() const { return static_cast<int>(format & 0x3F) + 1; }
};

// The steps of a byte sample along each input of a table of four inputs or more, as its runs of
// byte pixels find them: inputs × 256 of them. False, with nothing written, for a table whose
// entries do not fit 32 bits, an axis of fewer than two points, or too few steps.
bool CSFillAxisSteps(const CSTableView& table, std::span<CSAxisStep> steps);

// Converts every pixel of the source run through the table. False for a combination of sample sizes
// that it does not handle: a float source needs a float destination.
bool CSInterpolateND(const CSPixelRun& source, const CSPixelRun& destination, const CSTableView& table);

}  // namespace xpsrender
