// One colour as it travels between the page content, the graphics layer and the colour layer: its
// values, the space they are in and the usage of the settings it belongs to, and the conversion of
// one such colour into another space.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "color/space_table.h"

namespace xpsrender {

struct RMColorSpec {
  float alpha = 1;
  std::array<float, 8> components{};  // 0..1 for device spaces
  std::uint32_t componentCount = 0;
  std::uint32_t colorSpaceId = 0;        // 45 while only a profile is known
  std::shared_ptr<RMSpaceRef> spaceRef;  // the bound reference of a registered space, else null
  std::uint32_t colorFormat = 0;         // 2, 4, 8 or 16: usage 1, 2, 3 or 4 of the settings
};

// The reference bound to the usage of a colour format, realising the record when it has none yet;
// a registered id is looked up in the chain. Null for another format or when nothing can be bound.
std::shared_ptr<RMSpaceRef> RMColorSpaceRetrieve(RMRealizeContext& context, RMInfo& info, std::uint32_t colorFormat);

// Gives the colour a space: a registered id takes the reference bound to the format's usage and
// the channels of its profile, another id its own component count (0 for 45 and unknown ids). 2
// for a format other than 2, 4, 8 or 16 or the id 0, 7 when a registered id is not bound.
int RMColorSpecSetColorSpace(RMRealizeContext& context, RMColorSpec& spec, std::uint32_t id, RMInfo& info,
                             std::uint32_t colorFormat);

// Converts the input colour into the output's space, each side through the space bound to its
// format's usage (Lab and linear gray, and a colour that carries its own reference, as they are),
// at the record's intent of that usage. Two sides of one space and intent copy the values. 2 for a
// pair the colour mathematics has no way for, 3 when copied values do not fit, 7 for a side
// without a space, 14 for an intent out of range.
int RMConvColor(RMRealizeContext& context, const RMColorSpec& in, RMColorSpec& out, RMInfo& info);

}  // namespace xpsrender
