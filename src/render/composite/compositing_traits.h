// What sets the five compositing devices apart, as traits of one template; and the 8-bit weight
// arithmetic that all of them share.
//
// Alpha, shape and every weight are 8-bit (255 opaque) whatever the colour sample width. Division
// by 255 truncates and no rounding term is added anywhere; the union of two coverages is
// U(x, y) = x + y - x*y/255.
#pragma once

#include <array>
#include <cstdint>

namespace xpsrender {

constexpr std::uint32_t mul255(std::uint32_t x, std::uint32_t y) { return x * y / 255u; }
constexpr std::uint32_t unite(std::uint32_t x, std::uint32_t y) { return x + y - mul255(x, y); }

// Exact division of numerators below 2^24 by a divisor below 2^16 through one multiplication:
// with m = ceil(2^40 / d), floor(n / d) = (n * m) >> 40.
constexpr std::uint64_t reciprocal40(std::uint32_t divisor) {
  return ((std::uint64_t{1} << 40) + divisor - 1) / divisor;
}
constexpr std::uint32_t divideBy(std::uint32_t numerator, std::uint64_t reciprocal) {
  return static_cast<std::uint32_t>((std::uint64_t{numerator} * reciprocal) >> 40);
}

// How a device treats the non-separable blend modes (luminosity, hue, saturation, colour).
enum class NonSeparable : std::uint8_t {
  None,         // no colour: blend modes are ignored
  OneChannel,   // luminosity gives the source, the other three the backdrop
  Rgb,          // the three components as one colour
  RgbPlusBlack  // the first three as one colour; the fourth from the backdrop (from the source for luminosity)
};

// A plane type that a member takes as its colour plane, and whether it holds ink.
struct ColorPlaneType {
  std::uint32_t type;
  bool ink;
};

// Luminosity weights with their fraction bits; they sum to 255 at 8 bits, so white has 254.
struct LumWeights {
  std::array<std::int32_t, 3> weight;
  int shift;
};

template <int Components, typename SampleType>
struct CompositeTraits;

template <>
struct CompositeTraits<0, std::uint8_t> {
  static constexpr int kComponents = 0;
  using Sample = std::uint8_t;
  using Wide = std::uint32_t;
  static constexpr std::uint32_t kFull = 255;
  static constexpr std::uint32_t kTypeId = 36;
  static constexpr NonSeparable kNonSeparable = NonSeparable::None;
  static constexpr LumWeights kLum{{0, 0, 0}, 0};
  static constexpr std::array<ColorPlaneType, 0> kColorPlanes{};
  static constexpr const char* kName = "DLXRenderAlpha";
};

template <>
struct CompositeTraits<1, std::uint8_t> {
  static constexpr int kComponents = 1;
  using Sample = std::uint8_t;
  using Wide = std::uint32_t;
  static constexpr std::uint32_t kFull = 255;
  static constexpr std::uint32_t kTypeId = 37;
  static constexpr NonSeparable kNonSeparable = NonSeparable::OneChannel;
  static constexpr LumWeights kLum{{0, 0, 0}, 0};
  static constexpr std::array<ColorPlaneType, 4> kColorPlanes{{{0, false}, {22, false}, {26, false}, {1, true}}};
  static constexpr const char* kName = "DLXRender1c8";
};

template <>
struct CompositeTraits<3, std::uint8_t> {
  static constexpr int kComponents = 3;
  using Sample = std::uint8_t;
  using Wide = std::uint32_t;
  static constexpr std::uint32_t kFull = 255;
  static constexpr std::uint32_t kTypeId = 38;
  static constexpr NonSeparable kNonSeparable = NonSeparable::Rgb;
  static constexpr LumWeights kLum{{77, 150, 28}, 8};
  static constexpr std::array<ColorPlaneType, 6> kColorPlanes{
      {{9, false}, {23, false}, {27, false}, {28, false}, {11, true}, {24, true}}};
  static constexpr const char* kName = "DLXRender3c8";
};

template <>
struct CompositeTraits<4, std::uint8_t> {
  static constexpr int kComponents = 4;
  using Sample = std::uint8_t;
  using Wide = std::uint32_t;
  static constexpr std::uint32_t kFull = 255;
  static constexpr std::uint32_t kTypeId = 39;
  static constexpr NonSeparable kNonSeparable = NonSeparable::RgbPlusBlack;
  static constexpr LumWeights kLum{{77, 150, 28}, 8};
  static constexpr std::array<ColorPlaneType, 3> kColorPlanes{{{12, false}, {13, true}, {25, true}}};
  static constexpr const char* kName = "DLXRender4c8";
};

// Samples run over the whole 16-bit range, an 8-bit value v standing for v * 257.
template <>
struct CompositeTraits<3, std::uint16_t> {
  static constexpr int kComponents = 3;
  using Sample = std::uint16_t;
  using Wide = std::uint64_t;
  static constexpr std::uint32_t kFull = 65535;
  static constexpr std::uint32_t kTypeId = 40;
  static constexpr NonSeparable kNonSeparable = NonSeparable::Rgb;
  static constexpr LumWeights kLum{{1229, 2416, 451}, 12};
  static constexpr std::array<ColorPlaneType, 6> kColorPlanes{
      {{9, false}, {23, false}, {27, false}, {28, false}, {11, true}, {24, true}}};
  static constexpr const char* kName = "DLXRender3c16";
};

using AlphaTraits = CompositeTraits<0, std::uint8_t>;
using Gray8Traits = CompositeTraits<1, std::uint8_t>;
using Rgb8Traits = CompositeTraits<3, std::uint8_t>;
using Cmyk8Traits = CompositeTraits<4, std::uint8_t>;
using Rgb16Traits = CompositeTraits<3, std::uint16_t>;

}  // namespace xpsrender
