// The colour mathematics of conversions: four spaces defined by formulas (linear gray, sRGB, scRGB
// and CIE Lab) and ICC transforms, joined through the D50 profile connection space, for one colour
// and for the sampled tables through which runs of pixels are converted.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "base/memory.h"
#include "color/icc/color_math.h"
#include "color/icc/transform.h"

namespace xpsrender {

// What a space is on each side of a conversion.
enum class CSSourceKind : std::uint32_t { LinearGray = 1, SRGB = 2, SCRGB = 4, ICC = 8, Lab = 16 };
enum class CSDestinationKind : std::uint32_t { LinearGray = 16, SRGB = 32, SCRGB = 64, ICC = 128, Lab = 256 };

// The formula spaces' ids.
inline constexpr std::uint32_t kLabId = 18, kLinearGrayId = 40, kSRGBId = 41, kSCRGBId = 42;

float RMLinearToSRGB(float linear);
void RMSRGBToXYZ(const float* srgb, float* xyz);
void RMLinearSRGBToXYZ(const float* linear, float* xyz);
// Clamped to 0..1; the encoded form also applies the sRGB transfer function.
void RMXYZToSRGB(const float* xyz, float* linear);
void RMXYZToSRGBEncoded(const float* xyz, float* srgb);

// Converts one colour. 2 for a pair of kinds that has no formula, or a missing transform.
int RMConvDispatch(std::uint32_t sourceKind, std::uint32_t destinationKind, const CSTransform* source,
                   const CSTransform* destination, const float* in, float* out);
// Device values through both profiles, meeting in the PCS. 2 for a PCS that is neither XYZ nor Lab.
int RMConvICCToICC(const CSTransform& source, const CSTransform& destination, const float* in, float* out);

// A conversion sampled on a lattice: 4097 points for one input, 17 a side for three, 9 for four
// and 5 otherwise, 8- or 16-bit samples; for four inputs or more, the steps of byte samples too.
struct CSSampledTable {
  int inputs = 0;
  int outputs = 0;
  int precision = 8;
  std::uint16_t points = 0;
  pmBuffer<std::uint8_t> samples8;
  pmBuffer<std::uint16_t> samples16;
  pmBuffer<CSAxisStep> axisSteps;  // empty where memory was short: the runs find them themselves

  CSTableView view() const {
    CSTableView table{inputs, outputs, precision, {}, samples8.data(), samples16.data()};
    for (int d = 0; d < inputs; ++d) table.grid[static_cast<std::size_t>(d)] = points;
    if (!axisSteps.empty()) table.axisSteps = axisSteps.data();
    return table;
  }
};

std::uint16_t RMGridPoints(int inputs);

// Fills the table by converting every lattice point, the last input fastest. The result is the last
// conversion's; -1 when memory is short, 2 for a channel count outside 1 to 8.
int RMSampleTransform(pmContext& memory, std::uint32_t sourceKind, std::uint32_t destinationKind,
                      const CSTransform* source, const CSTransform* destination, int inputs, int outputs, int precision,
                      CSSampledTable& table);

}  // namespace xpsrender
