// The ICC reader: turns a profile into a table of transforms, four intents in each direction that
// the profile's class offers. Profiles come from parts, images, the device and the built-in set; the
// reader treats them all alike. Named-colour, device-link and abstract profiles are refused.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "base/buffer.h"
#include "base/memory.h"
#include "color/icc/profile_source.h"
#include "color/icc/transform.h"

namespace xpsrender {

// Opens, reads and closes the source. False, with an empty table, when the profile is unusable.
bool CSICCOpen(pmContext& memory, CSProfileSource& source, CSTransformTable& table);

// One tag of the tag table.
struct ICCTagEntry {
  Signature signature = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

// The reading of one profile, split so that each direction can be built when it is first needed.
// The source must stay open while the reader builds.
class ICCProfileReader {
 public:
  ICCProfileReader(pmContext& memory, CSProfileSource& source) : memory_(memory), source_(source) {}

  // Reads the header, the id and the tag table, and works out which directions serve which intents.
  // A caller that has worked the id out from the same bytes passes it, and it is not read again.
  ICCResult ICCReadProfile(const std::optional<ProfileId>& knownId = std::nullopt);

  const ICCHeader& header() const { return header_; }
  std::span<const ICCTagEntry> tags() const { return tags_.span(); }
  // The directions in the order the class prefers them.
  std::span<const ICCRequest> requests() const { return std::span(requests_).first(requestCount_); }

  // Fills the four slots of one direction, or leaves them empty where the profile lacks it.
  ICCResult ICCBuildDirection(ICCRequest request, CSTransformTable& table);

  // What the intent map says: 0, or 2s + 3 when the tag of intent s serves.
  std::uint8_t availability(CSDirection direction, int intent) const {
    return available_[static_cast<std::size_t>(direction)][static_cast<std::size_t>(intent)];
  }

 private:
  void computeIntentMap();

  pmContext& memory_;
  CSProfileSource& source_;
  ICCHeader header_;
  pmBuffer<ICCTagEntry> tags_;
  std::array<ICCRequest, 2> requests_{};
  std::size_t requestCount_ = 0;
  std::array<std::array<std::uint8_t, kIntents>, 2> available_{};
};

}  // namespace xpsrender
