// The built-in profiles and halftone screens, compiled into the program from data/color.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"

namespace xpsrender {

enum class CSBuiltinProfile : std::uint8_t {
  GrayInput,         // gray to XYZ through the sRGB transfer function
  GrayOutput,        // one black ink: the inverted L*
  SRGBOutput,        // RGB devices
  SCMYOutput,        // CMY devices: inverted sRGB
  SwopInput,         // CMYK sources
  SwopPureBlack,     // CMYK devices, neutrals in black alone
  SwopProcessBlack,  // CMYK devices, neutrals in all four inks
};
constexpr std::size_t kBuiltinProfileCount = static_cast<std::size_t>(CSBuiltinProfile::SwopProcessBlack) + 1;

ByteSpan CSBuiltinProfileBytes(CSBuiltinProfile profile);
// The MD5 of the profile's bytes as they stand, worked out when they were compiled in.
std::array<std::uint8_t, 16> CSBuiltinProfileMD5(CSBuiltinProfile profile);

// The screens of one family of object kinds, colorant by colorant.
enum class CSScreenFamily : std::uint8_t { Text, Graphics, Image };

struct CSBuiltinScreen {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t levels = 0;                  // 1: one threshold byte a cell, 1..255; a cell inks from level 256 - t on
  std::span<const std::uint8_t> thresholds;  // width x height, row by row
};

std::array<CSBuiltinScreen, 4> CSBuiltinScreens(CSScreenFamily family);

}  // namespace xpsrender
