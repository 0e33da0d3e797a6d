// The 16-byte id by which every profile is known: its own, or the ICC profile ID computed from it.
#pragma once

#include "color/icc/profile_source.h"

namespace xpsrender {

// The id in the header when it is set, else the MD5 of the profile's `size` bytes with the flags,
// the rendering intent and the id zeroed. False when the profile cannot be read.
bool CSICCProfileID(CSProfileSource& source, bool alreadyOpen, ProfileId& id);

bool CSIsZeroId(const ProfileId& id);

}  // namespace xpsrender
