/*
 * Converts single colours between formula spaces and ICC transforms, and samples such conversions
 * into lookup tables. RMConvDispatch picks the route from the pair of kinds; routes with a profile
 * or Lab on either side pass through a D50 connection space, as XYZ or Lab. RMSampleTransform
 * calls it once per lattice point and quantises the results. The functions share no mutable state,
 * and colours travel through small buffers of kMaxChannels floats.
 */
#include "color/color_math_dispatch.h"

#include <algorithm>
#include <cmath>

#include "base/checked.h"
#include "color/icc/curves.h"

namespace xpsrender {
namespace {

// The white of the formula conversions.
constexpr std::array<float, 3> kWhite = {0.9642F, 1.0F, 0.8249F};

// Undoes the sRGB transfer function: a straight line up to 0.03928, a power of 2.4 above it.
// RMLinearToSRGB is the way back, with its break at 0.00304, which is about 0.03928 / 12.92.
float decode(float c) {
  return c <= 0.03928F ? static_cast<float>(c / 12.92) : std::pow(static_cast<float>((c + 0.055) / 1.055), 2.4F);
}

// Works in place, and only for a destination whose PCS is not XYZ; such a PCS is taken to be Lab.
void toPCS(const CSTransform& destination, float* xyz) {
  if (!destination.pcsIsXYZ()) CSXYZToLab(xyz, xyz, kWhite);
}

}  // namespace

float RMLinearToSRGB(float linear) {
  // A negative value takes the straight branch, so pow never sees one, and the clamp then brings
  // it to 0.
  const double encoded = linear <= 0.00304F ? 12.92 * linear : 1.055 * std::pow(linear, 0.41666666F) - 0.055;
  return clamp01(static_cast<float>(encoded));
}

// Each row sums to the matching component of kWhite (0.4361 + 0.3851 + 0.143 = 0.9642), so linear
// 1, 1, 1 lands on the white and neutrals stay neutral. Change the matrix and the white together.
void RMLinearSRGBToXYZ(const float* linear, float* xyz) {
  const double r = linear[0], g = linear[1], b = linear[2];
  xyz[0] = static_cast<float>(0.4361 * r + 0.3851 * g + 0.143 * b);
  xyz[1] = static_cast<float>(0.2225 * r + 0.7169 * g + 0.0606 * b);
  xyz[2] = static_cast<float>(0.0139 * r + 0.0971 * g + 0.7139 * b);
}

void RMSRGBToXYZ(const float* srgb, float* xyz) {
  const float linear[3] = {decode(srgb[0]), decode(srgb[1]), decode(srgb[2])};
  RMLinearSRGBToXYZ(linear, xyz);
}

void RMXYZToSRGB(const float* xyz, float* linear) {
  // The inputs are copied before the first write, so xyz and linear may be the same array.
  const double x = xyz[0], y = xyz[1], z = xyz[2];
  const double r = 3.13362 * x - 1.61687 * y - 0.49044 * z;
  const double g = -0.97865 * x + 1.91608 * y + 0.03338 * z;
  const double b = 0.0721 * x - 0.2291 * y + 1.4058 * z;
  linear[0] = clamp01(static_cast<float>(r));
  linear[1] = clamp01(static_cast<float>(g));
  linear[2] = clamp01(static_cast<float>(b));
}

void RMXYZToSRGBEncoded(const float* xyz, float* srgb) {
  // The output array holds the linear values first and is then encoded in place.
  RMXYZToSRGB(xyz, srgb);
  for (int i = 0; i < 3; ++i) srgb[i] = RMLinearToSRGB(srgb[i]);
}

int RMConvICCToICC(const CSTransform& source, const CSTransform& destination, const float* in, float* out) {
  float pcs[kMaxChannels] = {};
  CSEvalPipeline(source, in, pcs);
  // Two profiles with the same kind of PCS pass their values straight on. Otherwise the source's
  // PCS decides the direction, and the source's white is used both ways. An unsupported PCS
  // returns before out is written.
  if (source.pcsIsXYZ() != destination.pcsIsXYZ()) {
    const Signature from = source.header.pcs;
    if (from == sig("XYZ "))
      CSXYZToLab(pcs, pcs, source.pcsWhite);
    else if (from == sig("Lab "))
      CSLabToXYZ(pcs, pcs, source.pcsWhite);
    else
      return 2;
  }
  CSEvalPipeline(destination, pcs, out);
  return 0;
}

int RMConvDispatch(std::uint32_t sourceKind, std::uint32_t destinationKind, const CSTransform* source,
                   const CSTransform* destination, const float* in, float* out) {
  float xyz[kMaxChannels] = {};
  // Leaves the source colour in xyz as XYZ, whatever the profile's PCS, so the cases that use it
  // need only one form.
  const auto sourcePCS = [&]() -> bool {
    if (source == nullptr) return false;
    CSEvalPipeline(*source, in, xyz);
    if (!source->pcsIsXYZ()) CSLabToXYZ(xyz, xyz, kWhite);
    return true;
  };
  // Source and destination kinds are bit flags, so their OR names the pair: sRGB (2) to ICC (128)
  // is 130. Pairs without a case give 2, among them sRGB to sRGB (34) and whatever has Lab as its
  // source.
  switch (sourceKind | destinationKind) {
    case 33: std::fill_n(out, 3, RMLinearToSRGB(in[0])); return 0;
    case 36:
      for (int i = 0; i < 3; ++i) out[i] = RMLinearToSRGB(in[i]);
      return 0;
    case 40:
      if (!sourcePCS()) return 2;
      RMXYZToSRGBEncoded(xyz, out);
      return 0;
    case 65: std::fill_n(out, 3, in[0]); return 0;
    case 66:
      for (int i = 0; i < 3; ++i) out[i] = decode(in[i]);
      return 0;
    case 72:
      if (!sourcePCS()) return 2;
      RMXYZToSRGB(xyz, out);
      return 0;
    case 129:
    case 130:
    case 132:
      if (destination == nullptr) return 2;
      if (sourceKind == 1) {
        // Gray scales the white point, which keeps the colour neutral at every level.
        xyz[0] = kWhite[0] * in[0], xyz[1] = in[0], xyz[2] = kWhite[2] * in[0];
      } else if (sourceKind == 2) {
        RMSRGBToXYZ(in, xyz);
      } else {
        RMLinearSRGBToXYZ(in, xyz);
      }
      toPCS(*destination, xyz);
      CSEvalPipeline(*destination, xyz, out);
      return 0;
    case 136:
      if (source == nullptr || destination == nullptr) return 2;
      return RMConvICCToICC(*source, *destination, in, out);
    // The Lab destinations only fill xyz here and leave the switch by break; the shared conversion
    // after it writes out.
    case 258: RMSRGBToXYZ(in, xyz); break;
    case 260: RMLinearSRGBToXYZ(in, xyz); break;
    case 264:
      if (!sourcePCS()) return 2;
      break;
    default: return 2;
  }
  CSXYZToLab(xyz, out, kWhite);
  return 0;
}

// The grid gets coarser as inputs grow, to bound the table: 17^3 is 4913 points, 9^4 is 6561 and
// 5^8 is 390625. A count outside the range gives 0.
std::uint16_t RMGridPoints(int inputs) {
  switch (inputs) {
    case 1: return 4097;
    case 3: return 17;
    case 4: return 9;
    default: return inputs >= 2 && inputs <= kMaxChannels ? 5 : 0;
  }
}

int RMSampleTransform(pmContext& memory, std::uint32_t sourceKind, std::uint32_t destinationKind,
                      const CSTransform* source, const CSTransform* destination, int inputs, int outputs, int precision,
                      CSSampledTable& table) {
  if (inputs < 1 || inputs > kMaxChannels || outputs < 1 || outputs > kMaxChannels) return 2;
  table.inputs = inputs;
  table.outputs = outputs;
  table.precision = precision;
  table.points = RMGridPoints(inputs);
  std::size_t lattice = 1;
  for (int d = 0; d < inputs; ++d) lattice *= table.points;  // at most 5^8
  const std::size_t samples = lattice * static_cast<std::size_t>(outputs);
  if (precision == 8 ? !table.samples8.allocate(memory, samples) : !table.samples16.allocate(memory, samples))
    return -1;
  // An sRGB source meets a profile or Lab through its linear values, which the lattice's few
  // levels give once each: the same conversion from linear sRGB then gives the same floats.
  std::uint32_t kind = sourceKind;
  std::array<float, 17> linear{};
  // The limit on points keeps the 17-element array in bounds; a one-input table with its 4097
  // points does not take this path.
  const bool decoded = sourceKind == static_cast<std::uint32_t>(CSSourceKind::SRGB) &&
                       (destinationKind == static_cast<std::uint32_t>(CSDestinationKind::ICC) ||
                        destinationKind == static_cast<std::uint32_t>(CSDestinationKind::Lab)) &&
                       table.points <= linear.size();
  if (decoded) {
    for (std::size_t i = 0; i < table.points; ++i)
      linear[i] = decode(static_cast<float>(i) / static_cast<float>(table.points - 1));
    kind = static_cast<std::uint32_t>(CSSourceKind::SCRGB);
  }
  std::array<int, kMaxChannels> index{};
  int result = 0;
  for (std::size_t point = 0; point < lattice; ++point) {
    // out starts at zero for each point, so a conversion that fails before writing stores zeros.
    float in[kMaxChannels], out[kMaxChannels] = {};
    for (int d = 0; d < inputs; ++d) {
      const auto level = static_cast<std::size_t>(index[static_cast<std::size_t>(d)]);
      in[d] = decoded ? linear[level] : static_cast<float>(level) / static_cast<float>(table.points - 1);
    }
    result = RMConvDispatch(kind, destinationKind, source, destination, in, out);
    for (int o = 0; o < outputs; ++o) {
      // The clamp keeps the casts below in range, and adding 0.5 rounds to the nearest step: 0.5
      // becomes 128 in 8 bits.
      const float v = clamp01(out[o]);
      const std::size_t at = point * static_cast<std::size_t>(outputs) + static_cast<std::size_t>(o);
      if (precision == 8)
        table.samples8[at] = static_cast<std::uint8_t>(static_cast<int>(v * 255.0 + 0.5));
      else
        table.samples16[at] = static_cast<std::uint16_t>(static_cast<int>(v * 65535.0 + 0.5));
    }
    // Counts like an odometer, in step with point: with 17 levels and three inputs, point 18 has
    // the indices 0, 1, 1.
    for (int d = inputs - 1; d >= 0; --d) {
      if (++index[static_cast<std::size_t>(d)] < table.points) break;
      index[static_cast<std::size_t>(d)] = 0;
    }
  }
  // Runs of byte pixels read each sample's place in the table from these, found once here.
  const std::size_t steps = std::size_t{256} * static_cast<std::size_t>(inputs);
  // The steps are optional. If they cannot be allocated or filled, the table stays usable without
  // them and the result does not change.
  if (inputs >= 4 && table.axisSteps.allocate(memory, steps, pmFlags::NoReclaim) &&
      !CSFillAxisSteps(table.view(), table.axisSteps.span()))
    table.axisSteps.reset();
  return result;
}

}  // namespace xpsrender
