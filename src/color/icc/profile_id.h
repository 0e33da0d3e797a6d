// The 16-byte id by which every profile is known: its own, or the ICC profile ID computed from it.
#pragma once

#include "color/icc/profile_source.h"

namespace xpsrender {

// The id in the header when it is set, else the MD5 of the profile's `size` bytes with the flags,
// the rendering intent and the id zeroed. False when the profile cannot be read.
bool CSICCProfileID(CSProfileSource& source, bool alreadyOpen, ProfileId& id);

// The id of a profile in memory, as CSICCProfileID gives it. The built-in profiles never change, so
// the id of each, known by the address and length of its block, is worked out once in the process
// and shared by every job and thread. Any other bytes are read each time: a job's own are not fixed.
bool CSProfileIdOf(ByteSpan bytes, ProfileId& id);

bool CSIsZeroId(const ProfileId& id);

}  // namespace xpsrender
