#include "color/space_ids.h"

#include <array>
#include <cmath>

namespace xpsrender {
namespace {

struct BuiltinSpace {
  Signature space;
  std::uint8_t components;
  bool additive;
};

// Ids 1 to 44.
constexpr std::array<BuiltinSpace, 45> kBuiltinSpaces = [] {
  std::array<BuiltinSpace, 45> t{};
  const auto set = [&](std::uint32_t id, Signature s, int n, bool additive) { t[id] = {s, std::uint8_t(n), additive}; };
  set(1, sig("GRAY"), 1, true);
  set(2, sig("RGB "), 3, true);
  set(3, sig("CMY "), 3, false);
  set(4, sig("CMYK"), 4, true);
  set(5, sig("CMYK"), 4, false);
  set(6, sig("HSV "), 3, true);
  set(7, sig("GRAY"), 1, false);
  for (std::uint32_t id = 8; id <= 14; ++id) set(id, 0, 1, false);
  for (std::uint32_t id : {15u, 37u, 38u}) set(id, 0, 0, false);
  for (std::uint32_t id : {16u, 17u, 20u, 28u, 31u, 32u}) set(id, sig("RGB "), 3, true);
  set(18, sig("Lab "), 3, true);
  for (std::uint32_t id : {19u, 23u, 27u, 35u}) set(id, 0, 3, true);
  for (std::uint32_t id : {21u, 22u, 34u}) set(id, 0, 1, true);
  set(24, sig("XYZ "), 3, true);
  set(25, 0, 3, false);
  for (std::uint32_t id : {26u, 36u}) set(id, 0, 4, false);
  set(29, sig("GRAY"), 1, true);
  set(30, sig("YCbr"), 3, true);
  set(33, sig("Lab "), 3, true);
  for (std::uint32_t id : {39u, 40u}) set(id, sig("GRAY"), 1, true);
  for (std::uint32_t id : {41u, 42u, 43u}) set(id, sig("RGB "), 3, true);
  set(44, sig("CMYK"), 4, false);
  return t;
}();

bool known(std::uint32_t id) { return id >= 1 && id < kBuiltinSpaces.size() && id != 15 && id != 37 && id != 38; }

}  // namespace

Signature RMICCSpaceFromId(std::uint32_t id) { return id < kBuiltinSpaces.size() ? kBuiltinSpaces[id].space : 0; }

std::uint32_t RMComponentCount(std::uint32_t id) {
  return id < kBuiltinSpaces.size() ? kBuiltinSpaces[id].components : 0;
}

std::uint32_t RMDLComponentCount(std::uint32_t id) {
  if (id == 29) return 3;
  if (id == 34 || id == 35 || id == 36) return 0;
  return RMComponentCount(id);
}

RasterFormatCode RMFormatFromBuiltinId(std::uint32_t id, std::uint32_t bits) {
  const bool depth = bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 32;
  if (!depth || !known(id)) return RasterFormatCode(0);
  const BuiltinSpace& space = kBuiltinSpaces[id];
  const std::uint32_t n = space.components;
  const bool interleaved = bits >= 8 && n >= 3;
  return RasterFormatCode::make(n, bits, interleaved ? bits * n : bits, space.additive, interleaved);
}

RasterFormatCode RMFormatFromICCSpace(Signature space, std::uint32_t bits) {
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return format::kNone;
  const bool wide = bits >= 8;
  const auto interleaved = [&](std::uint32_t n, bool additive) {
    return RasterFormatCode::make(n, bits, wide ? bits * n : bits, additive, wide);
  };
  switch (space) {
    case sig("GRAY"): return RasterFormatCode::make(1, bits, bits, false, false);
    case sig("RGB "):
    case sig("HSV "):
    case sig("HLS "):
    case sig("Lab "):
    case sig("XYZ "):
    case sig("YCbr"):
    case sig("Yxy "):
    case sig("Luv "):
    case sig("3CLR"): return interleaved(3, true);
    case sig("CMY "): return interleaved(3, false);
    case sig("CMYK"): return interleaved(4, false);
    case sig("4CLR"): return interleaved(4, true);
    case sig("2CLR"): return RasterFormatCode::make(2, bits, bits == 8 ? 16 : 32, true, true);
    case sig("5CLR"): return interleaved(5, true);
    case sig("6CLR"): return interleaved(6, true);
    case sig("7CLR"): return interleaved(7, true);
    case sig("8CLR"): return interleaved(8, true);
    default: return format::kNone;
  }
}

std::uint32_t RMColorClass(RasterFormatCode format) { return format.components() + (format.additive() ? 0 : 8); }

std::uint32_t RMBuiltinIdFromFormatClass(RasterFormatCode format) {
  if (format == format::kNone) return 255;
  switch (RMColorClass(format)) {
    case 1: return 1;
    case 3: return 2;
    case 4: return 4;
    case 9: return 7;
    case 11: return 3;
    case 12: return 5;
    default: return 255;
  }
}

std::uint32_t RMColorModelCode(std::uint32_t colorClass) {
  switch (colorClass) {
    case 1: return 1;
    case 9: return 2;
    case 3: return 3;
    case 11: return 4;
    case 4: return 5;
    case 12: return 6;
    default: return 0;
  }
}

Signature RMICCSpaceFromFormat(RasterFormatCode format) {
  if (format == format::kNone) return 0xFFFFFFFF;
  switch (RMColorClass(format)) {
    case 1:
    case 9: return sig("GRAY");
    case 3: return sig("RGB ");
    case 4:
    case 12: return sig("CMYK");
    case 11: return sig("CMY ");
    default: return 0xFFFFFFFF;
  }
}

std::uint32_t RMUsageFromColorFormat(std::uint32_t colorFormat) {
  switch (colorFormat) {
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    case 64: return 9;
    default: return 0;
  }
}

std::uint32_t RMUsageFromAttributeFlag(std::uint32_t flag) {
  switch (flag) {
    case 2:
    case 128: return 1;
    case 4:
    case 256: return 2;
    case 8:
    case 512: return 3;
    case 16:
    case 1024: return 4;
    case 1:
    case 32: return 7;
    case 4096: return 8;
    case 64:
    case 2048:
    case 8192: return 9;
    default: return 0;
  }
}

int RMIntentIndex(RMIntent intent) {
  switch (intent) {
    case RMIntent::Perceptual: return 0;
    case RMIntent::Saturation: return 2;
    case RMIntent::Absolute: return 3;
    default: return 1;
  }
}

RMIntent RMIntentFromICC(std::uint32_t iccIntent) {
  constexpr RMIntent kByICC[] = {RMIntent::Perceptual, RMIntent::Relative, RMIntent::Saturation, RMIntent::Absolute};
  return iccIntent < 4 ? kByICC[iccIntent] : RMIntent::None;
}

std::uint32_t RMResolutionCode(float dpi) {
  constexpr float kResolutions[] = {0, 75, 150, 196, 200, 203, 300, 600, 1200, 1600, 1800, 2400};
  for (std::uint32_t i = 0; i < std::size(kResolutions); ++i)
    if (std::abs(dpi - kResolutions[i]) <= 0.5F) return i;
  return 0;
}

}  // namespace xpsrender
