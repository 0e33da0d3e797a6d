// The colour settings of one kind of object: which space each usage uses, the rendering intents,
// the resolutions and bits per component of the device, and the class attributes that select the
// built-in resources. The device's record (object kind 7) is set up once for each page format and
// copied for each kind of object the page meets (1 text, 2 graphics, 3 images).
//
// A change of an attribute that the attribute key depends on clears the key and the realised state,
// so that the next use realises the record again.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "color/attribute_key.h"
#include "raster/format.h"

namespace xpsrender {

class RMSpaceRef;
class RMSpaceTable;
class RMUsageHandler;

// Further attribute flags of the record, beside those of the key.
inline constexpr std::uint32_t kIntentFlags[4] = {128, 256, 512, 1024};  // usages 1, 2, 3, and 4 to 9

// The usages of a record: listed, active (the device supplies them) and registered (asked of the
// device in one batch), each a count and up to ten usages.
struct RMUsageLists {
  struct List {
    std::uint32_t count = 0;
    std::array<std::uint32_t, 10> usages{};
    bool has(std::uint32_t usage) const;
  };
  List listed, active, registered;
};

// One entry of the record's handler table.
struct RMUsageEntry {
  static constexpr std::uint32_t kActive = 0x1;
  static constexpr std::uint32_t kRegistered = 0x2;
  std::uint32_t usage = 0;
  std::uint32_t flags = 0;
  const RMUsageHandler* handler = nullptr;
};

struct RMInfo {
  std::array<std::uint32_t, 4> spaceIds{};  // usages 1 to 4
  std::uint32_t classCode = 4;
  std::uint32_t objectKind = 2;
  std::uint32_t classA = 2;
  std::uint32_t classB = 2;
  std::array<std::uint32_t, 3> intents{6, 6, 6};  // usages 1 to 3
  std::uint32_t intentOut = 6;                    // usage 4, shared by 5 to 9
  std::uint32_t resolutionX = 7, resolutionY = 7;
  std::uint32_t tableClass = 1;
  std::uint32_t bitsPerComponent = 8;
  RasterFormatCode format = format::kNone;  // the page's
  ColorAttributeKey key{};
  // The handler table, registered usages first; empty until set up.
  std::array<RMUsageEntry, 10> entries{};
  std::uint32_t entryCount = 0;
  std::uint32_t registeredCount = 0;
  // The references bound to usages 1 and 2 when they are not registered: a space the client
  // registered, or the one realisation found. Cleared when the usage's id changes.
  std::array<std::shared_ptr<RMSpaceRef>, 2> holders;
  std::shared_ptr<RMSpaceTable> table;
  bool realised = false;

  std::span<const RMUsageEntry> handlers() const { return {entries.data(), entryCount}; }
  const RMUsageEntry* RMFindHandler(std::uint32_t usage) const;
  bool RMUsageIsRegistered(std::uint32_t usage) const;
  // The intent code of usage 1 to 9; 0 for another.
  std::uint32_t RMInfoIntentCode(std::uint32_t usage) const;
};

// Writes one attribute. 9 for an unknown flag; `changed` tells whether the value changed. A change
// that the key depends on, or of a registered usage, clears the key and the realised state.
int RMInfoSetAttribute(RMInfo& info, std::uint32_t flag, std::uint32_t value, bool* changed = nullptr);

// Builds the handler table from the lists: every listed usage must be 1 to 9, at most ten, the
// active a subset of the listed and the registered of the active (else 8), and have a handler
// (else 10); registered usages come first. On a refusal the record keeps no handler table.
int RMInfoInstallHandlers(const RMUsageLists& lists, RMInfo& info);

// Sets up a record for a page format: from the template when given, else the defaults; bits per
// component and object kind from the arguments; then the handler table, whose refusal is returned.
int RMInfoSetup(RMInfo& info, const RMInfo* from, std::uint32_t objectKind, const RMUsageLists& lists,
                RasterFormatCode format);

// A copy for another kind of object, with the class attributes of the kind: 1 and 1 for text, 2
// and 3 for images, 1 and 2 for others. The copy shares nothing realised.
RMInfo RMInfoClone(const RMInfo& device, std::uint32_t objectKind);

// The key of the record's attributes.
ColorAttributeKey CSKeyBuild(const RMInfo& info);

}  // namespace xpsrender
