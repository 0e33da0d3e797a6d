// Blend modes: how an object's colour is mixed with the colour behind it before it is composited.
//
// Each mode is one function on additive values in 0..F (F the device's full sample). A device whose
// colour plane holds ink uses the complement of the additive function on complemented values,
// F - f(F - s, F - b); soft light, which is symmetric only up to rounding, is used as it is. Products
// are taken wide enough for 16-bit samples and every quotient truncates.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "render/composite/compositing_traits.h"

namespace xpsrender {

enum class BlendMode : std::uint8_t {
  Normal = 0,
  Multiply = 3,
  Screen = 4,
  Difference = 5,
  Darken = 6,
  Lighten = 7,
  ColorDodge = 8,
  ColorBurn = 9,
  Exclusion = 10,
  HardLight = 11,
  Overlay = 12,
  SoftLight = 13,
  Luminosity = 14,
  Hue = 15,
  Saturation = 16,
  Color = 17,
};

// Every other value is normal compositing.
constexpr bool isBlending(std::uint8_t mode) { return mode >= 3 && mode <= 17; }

// One separable mode on one additive value pair, s the source and b the backdrop.
template <std::int64_t F>
constexpr std::int64_t blendChannel(BlendMode mode, std::int64_t s, std::int64_t b) {
  constexpr std::int64_t half = F / 2;
  const auto multiply = [](std::int64_t x, std::int64_t y) { return x * y / F; };
  const auto screen = [&](std::int64_t x, std::int64_t y) { return F - multiply(F - x, F - y); };
  switch (mode) {
    case BlendMode::Multiply: return multiply(s, b);
    case BlendMode::Screen: return screen(s, b);
    case BlendMode::Difference: return std::abs(s - b);
    case BlendMode::Darken: return std::min(s, b);
    case BlendMode::Lighten: return std::max(s, b);
    case BlendMode::ColorDodge: {
      const std::int64_t room = F - s;
      return room <= b ? (b > 0 ? F : 0) : b * F / room;
    }
    case BlendMode::ColorBurn: {
      const std::int64_t room = F - b;
      return s <= room ? (room == 0 ? F : 0) : F - room * F / s;
    }
    case BlendMode::Exclusion: return s + b - 2 * s * b / F;
    case BlendMode::HardLight: return s <= half ? 2 * s * b / F : F - 2 * (F - s) * (F - b) / F;
    case BlendMode::Overlay: return b <= half ? 2 * s * b / F : F - 2 * (F - s) * (F - b) / F;
    case BlendMode::SoftLight:  // (1 - 2s)b² + 2sb, as b * screen + (1 - b) * multiply
      return screen(s, b) * b / F + multiply(s, b) * (F - b) / F;
    default: return s;
  }
}

// The luminosity and saturation steps of the non-separable modes on the first three components.
template <typename Traits>
struct NonSeparableSteps {
  static constexpr std::int64_t F = Traits::kFull;

  static std::int64_t lum(const std::int64_t* p) {
    const auto& w = Traits::kLum.weight;
    const std::int64_t sum = w[0] * p[0] + w[1] * p[1] + w[2] * p[2] + (std::int64_t{1} << (Traits::kLum.shift - 1));
    return std::clamp<std::int64_t>(sum >> Traits::kLum.shift, 0, F);
  }

  static std::int64_t sat(const std::int64_t* p) { return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}); }

  // The largest component becomes s, the smallest 0, the middle one in proportion; equal
  // components give equal results, and a grey gives black.
  static void setSat(std::int64_t* p, std::int64_t s) {
    const std::int64_t high = std::max({p[0], p[1], p[2]});
    const std::int64_t low = std::min({p[0], p[1], p[2]});
    for (int k = 0; k < 3; ++k) {
      if (high == low || p[k] == low)
        p[k] = 0;
      else if (p[k] == high)
        p[k] = s;
      else
        p[k] = (p[k] - low) * s / (high - low);
    }
  }

  // Moves the colour to luminosity l and pulls components outside 0..F back towards it.
  static void setLum(std::int64_t* p, std::int64_t l) {
    const std::int64_t d = l - lum(p);
    for (int k = 0; k < 3; ++k) p[k] += d;
    const std::int64_t L = lum(p);
    const std::int64_t low = std::min({p[0], p[1], p[2]});
    const std::int64_t high = std::max({p[0], p[1], p[2]});
    if (low < 0)
      for (int k = 0; k < 3; ++k) p[k] = L - low > 0 ? L + (p[k] - L) * L / (L - low) : 0;
    if (high > F)
      for (int k = 0; k < 3; ++k) p[k] = high - L > 0 ? L + (p[k] - L) * (F - L) / (high - L) : 0;
    for (int k = 0; k < 3; ++k) p[k] = std::clamp<std::int64_t>(p[k], 0, F);
  }

  // cs and cb hold the additive source and backdrop; out the blended first three components.
  static void apply(BlendMode mode, const std::int64_t* cs, const std::int64_t* cb, std::int64_t* out) {
    std::int64_t p[3];
    switch (mode) {
      case BlendMode::Hue:
        std::copy_n(cs, 3, p);
        setSat(p, sat(cb));
        setLum(p, lum(cb));
        break;
      case BlendMode::Saturation:
        std::copy_n(cb, 3, p);
        setSat(p, sat(cs));
        setLum(p, lum(cb));
        break;
      case BlendMode::Color:
        std::copy_n(cs, 3, p);
        setLum(p, lum(cb));
        break;
      default:  // luminosity
        std::copy_n(cb, 3, p);
        setLum(p, lum(cs));
        break;
    }
    std::copy_n(p, 3, out);
  }
};

template <typename Traits>
using BlendFunction = void (*)(const typename Traits::Sample* source, const typename Traits::Sample* backdrop,
                               typename Traits::Sample* out);

namespace blend_detail {

template <typename Traits, BlendMode Mode, bool Ink>
void blendPixel(const typename Traits::Sample* source, const typename Traits::Sample* backdrop,
                typename Traits::Sample* out) {
  constexpr int N = Traits::kComponents;
  constexpr std::int64_t F = Traits::kFull;
  // Soft light is not complemented: ink devices use the additive form as it is.
  constexpr bool complement = Ink && Mode != BlendMode::SoftLight;
  std::int64_t cs[N];
  std::int64_t cb[N];
  std::int64_t result[N];
  for (int k = 0; k < N; ++k) {
    cs[k] = complement ? F - source[k] : source[k];
    cb[k] = complement ? F - backdrop[k] : backdrop[k];
  }
  if constexpr (Mode >= BlendMode::Luminosity) {
    if constexpr (Traits::kNonSeparable == NonSeparable::OneChannel) {
      result[0] = Mode == BlendMode::Luminosity ? cs[0] : cb[0];
    } else {
      NonSeparableSteps<Traits>::apply(Mode, cs, cb, result);
      if constexpr (N == 4) result[3] = Mode == BlendMode::Luminosity ? cs[3] : cb[3];
    }
  } else {
    for (int k = 0; k < N; ++k) result[k] = blendChannel<F>(Mode, cs[k], cb[k]);
  }
  for (int k = 0; k < N; ++k) {
    const std::int64_t v = std::clamp<std::int64_t>(result[k], 0, F);
    out[k] = static_cast<typename Traits::Sample>(complement ? F - v : v);
  }
}

template <typename Traits, bool Ink, std::size_t... Index>
constexpr std::array<BlendFunction<Traits>, 15> table(std::index_sequence<Index...>) {
  return {&blendPixel<Traits, static_cast<BlendMode>(Index + 3), Ink>...};
}

}  // namespace blend_detail

// The blend function of a mode for a device's polarity; null for normal compositing and on the
// alpha-only device.
template <typename Traits>
BlendFunction<Traits> blendFunction(std::uint8_t mode, bool ink) {
  if constexpr (Traits::kComponents == 0) {
    return nullptr;
  } else {
    static constexpr auto additive = blend_detail::table<Traits, false>(std::make_index_sequence<15>());
    static constexpr auto subtractive = blend_detail::table<Traits, true>(std::make_index_sequence<15>());
    if (!isBlending(mode)) return nullptr;
    return (ink ? subtractive : additive)[mode - 3];
  }
}

}  // namespace xpsrender
