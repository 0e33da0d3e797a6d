// Colour-space ids and what the built-in ones stand for, and the small mappings between ids, raster
// formats, ICC colour-space signatures, colour models, rendering intents and resolutions.
#pragma once

#include <cstdint>

#include "color/icc/icc_types.h"
#include "raster/format.h"

namespace xpsrender {

// Ids: 0 none; 1..15 device spaces; 1..44 built-in; 45 a profile URI not registered yet; 254 the
// device's own space; 257..65534 registered ICC spaces.
inline constexpr std::uint32_t kUnregisteredProfileId = 45;
inline constexpr std::uint32_t kDeviceSpaceId = 254;
inline constexpr std::uint32_t kFirstDynamicId = 257;
inline constexpr std::uint32_t kLastDynamicId = 65534;

constexpr bool RMIsDeviceColorSpace(std::uint32_t id) { return id >= 1 && id <= 15; }
constexpr bool RMIsDynamicColorSpace(std::uint32_t id) { return id >= kFirstDynamicId && id <= kLastDynamicId; }
constexpr bool RMIsProfileOnlySpace(std::uint32_t id) { return id == 39 || id == 43 || id == 44; }
constexpr bool RMIsLabOrLinearGray(std::uint32_t id) { return id == 18 || id == 40; }
constexpr bool RMIsLabOrStandardRGB(std::uint32_t id) { return id == 18 || id == 41 || id == 42; }
constexpr bool RMIsSpecialColorSpace(std::uint32_t id) { return id == 18 || (id >= 39 && id <= 44); }
constexpr bool RMIsProfileBackedId(std::uint32_t id, bool strict) {
  return id == kUnregisteredProfileId || (!strict && (id == 39 || (id >= 41 && id <= 44)));
}

// The ICC colour space of a built-in id; 0 for none.
Signature RMICCSpaceFromId(std::uint32_t id);
std::uint32_t RMComponentCount(std::uint32_t id);
// The display list's count, which differs for ids 29, 34, 35 and 36.
std::uint32_t RMDLComponentCount(std::uint32_t id);

// The format of a built-in id at 1, 2, 4, 8, 16 or 32 bits; an unknown id gives the code 0 (one
// subtractive component of one bit).
RasterFormatCode RMFormatFromBuiltinId(std::uint32_t id, std::uint32_t bits);
// The format of an ICC colour space at 1, 2, 4, 8 or 16 bits; the invalid code otherwise.
RasterFormatCode RMFormatFromICCSpace(Signature space, std::uint32_t bits);

// Components, plus 8 when subtractive: 1 gray, 3 RGB, 4 additive four, 9 black, 11 CMY, 12 CMYK.
std::uint32_t RMColorClass(RasterFormatCode format);
// The built-in device id of a format's class; 255 for none.
std::uint32_t RMBuiltinIdFromFormatClass(RasterFormatCode format);
// 1 gray, 2 black, 3 RGB, 4 CMY, 5 additive four, 6 CMYK; 0 for another class.
std::uint32_t RMColorModelCode(std::uint32_t colorClass);
// The ICC colour space of a format; 0xFFFFFFFF for none.
Signature RMICCSpaceFromFormat(RasterFormatCode format);

// The usage of a colour format: 2, 4, 8 and 16 are usages 1 to 4, 64 the screens (9); 0 for
// another format.
std::uint32_t RMUsageFromColorFormat(std::uint32_t colorFormat);
// The usage an attribute flag of the settings belongs to: ids and intents of usages 1 to 4, the
// object kind and classA the tables of usage 7, the table class usage 8, classB, the resolutions
// and the bits per component the screens; 0 for another flag.
std::uint32_t RMUsageFromAttributeFlag(std::uint32_t flag);

// ICC intent numbers, by which transform tables are indexed, and the colour layer's intent codes.
int RMIntentIndex(RMIntent intent);
RMIntent RMIntentFromICC(std::uint32_t iccIntent);

// The index 0..11 of the first of 0, 75, 150, 196, 200, 203, 300, 600, 1200, 1600, 1800 and 2400 dpi
// within half a dot of the resolution; 0 for none.
std::uint32_t RMResolutionCode(float dpi);

}  // namespace xpsrender
