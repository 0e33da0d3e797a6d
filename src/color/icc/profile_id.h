// The 16-byte id by which every profile is known: its own, or the ICC profile ID computed from it.
#pragma once

#include "color/icc/profile_source.h"

namespace xpsrender {

// The id in the header when it is set, else the MD5 of the profile's `size` bytes with the flags,
// the rendering intent and the id zeroed. False when the profile cannot be read.
bool CSICCProfileID(CSProfileSource& source, bool alreadyOpen, ProfileId& id);

// The id of a profile in memory, as CSICCProfileID gives it. A built-in profile, known by the address
// and length of its block, has no flags, intent or id set, so its id is the MD5 of its bytes, which
// the build works out as it compiles them in. Any other bytes are digested: a job's own are not fixed.
bool CSProfileIdOf(ByteSpan bytes, ProfileId& id);

bool CSIsZeroId(const ProfileId& id);

}  // namespace xpsrender
