// The built-in resource set: the system's own answer to a colour-resource request that the device
// leaves unanswered. Nine default source profiles chosen by usage and colour-space id, and 57
// rendering resources (halftone screens and output profiles) chosen by attribute key.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "color/attribute_key.h"
#include "color/builtin_data.h"

namespace xpsrender {

// The screens of colorants 0 to 3: 0 serves one component, 0 to 2 three, 0 to 3 CMYK.
using CSScreenSet = std::array<CSBuiltinScreen, 4>;

struct CSResourceEntry {
  ColorAttributeKey key{};
  const CSScreenSet* screens = nullptr;  // usage 9
  ByteSpan outputProfile;                // usage 4
};

struct CSDefaultProfile {
  std::uint32_t usage;
  std::uint32_t spaceId;
  ByteSpan profile;  // empty: the space's formulas serve
};

struct CSBuiltinResourceSet {
  const char* version;
  std::span<const CSDefaultProfile> defaults;
  std::span<const CSResourceEntry> entries;
  const std::array<std::uint8_t, 256>* levels2;  // distance to level of a 2-bit multi-level screen
  const std::array<std::uint8_t, 256>* levels4;
};

const CSBuiltinResourceSet& CSBuiltinResources();

// 1 and the first entry whose key holds every bit of the request's; 3 when none does; 6 without a
// key or entries.
int CSFindResourceEntry(const ColorAttributeKey* request, std::span<const CSResourceEntry> entries,
                        const CSResourceEntry** found);
// 1 and the first row of the usage (1 to 4) and id; 6 otherwise.
int CSFindDefaultProfile(std::uint32_t usage, std::uint32_t spaceId, std::span<const CSDefaultProfile> rows,
                         const CSDefaultProfile** found);

}  // namespace xpsrender
