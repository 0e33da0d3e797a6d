// The space references of one family of colour settings (a device's record and its copies for
// each kind of object), and the searches that find one to reuse. A reference binds one resolved
// colour space or resource to one usage: a profile or formula space for usages 1 to 4, the screens
// of the colorants for usage 9. Every reference that realisation or registration makes joins the
// family's chain, so that an equal answer later binds the reference already made instead of a new
// one, and so that a registered space can be found again by its id.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <vector>

#include "base/memory.h"
#include "color/attribute_key.h"
#include "color/pixel_conversion.h"
#include "raster/halftone/screen.h"

namespace xpsrender {

class RMSpaceRef {
 public:
  std::uint32_t usage = 0;
  std::uint32_t spaceId = 0;      // the id this reference stands for: built-in, or registered 257..65534
  std::uint32_t requestedId = 0;  // usages 1 to 4: the id the settings held when it was made
  std::uint32_t intent = 0;       // the intent code of the usage when it was made
  std::uint32_t objectKind = 0;
  std::uint32_t classCode = 0;
  ColorAttributeKey key{};
  std::array<std::uint8_t, 16> resourceId{};
  bool fromDevice = false;
  CSConversionSide side;                             // usages 1 to 4: a profile, or a formula space
  std::array<std::shared_ptr<DLScreen>, 4> screens;  // usage 9, by colorant
};

// 0 for a reference that may serve the usage (0: any usage); 8 for a usage outside 1 to 9, 7 for
// an intent outside 1 to 7 or a usage it does not fit (1 to 4 fit one another), 2 for none.
int RMSpaceRefValidate(const RMSpaceRef* node, std::uint32_t usage);

// What a search looks for, and what it found.
struct RMBindRecord {
  // Criteria, combined into the mode.
  static constexpr std::uint32_t kKey = 1, kResource = 2, kSpaceId = 4, kUsage = 8, kObjectKind = 16, kIntent = 32;
  std::uint32_t mode = 0;
  std::uint32_t usage = 0;
  std::uint32_t objectKind = 0;
  std::uint32_t intent = 0;
  std::uint32_t spaceId = 0;
  std::uint32_t requestedId = 0;
  ColorAttributeKey key{};
  bool exactKey = true;  // keys equal as a whole, else the first a subset of the second with equal ids
  std::array<std::uint8_t, 16> resourceId{};

  std::shared_ptr<RMSpaceRef> found;
  std::uint32_t bound = 0;    // exact matches
  std::uint32_t partial = 0;  // a reference of the same resource made for another kind, usage or intent
};

class RMSpaceChain {
 public:
  explicit RMSpaceChain(pmContext& memory) : nodes_(&memory) {}

  // -1 when memory is short.
  int RMSpaceRefInsert(std::shared_ptr<RMSpaceRef> node);
  // The next registered id: one past the largest id of the chain's usage 1 to 4 references, and
  // at least 258 when the chain holds any; 257 for an empty chain. 0 when the ids are used up.
  std::uint32_t RMNextDynamicId() const;
  // Binds the reference of the record's id and usage (usages 1 to 4 fit one another). 2 for a
  // usage outside 1 to 9; 7 when more than one reference has the id.
  int RMBindSpaceRefs(RMBindRecord& record) const;
  // The general search. Modes 1 (key, and the resource when the record names one), 2, 18, 26, 58 and 62 (the same
  // resource, then object kind, usage, intent and requested id: the first that differs makes a partial match) and 8,
  // 12, 28 and 60 (usage, id, object kind, intent: any difference rejects). An exact match later in the chain replaces
  // a partial one. Finding nothing, or only a partial match, is an answer, not a failure: the caller then makes the
  // reference, or takes over the partial match's conversions. 2 for another mode, a key mode without a key or an id
  // mode without an id, or a record that holds a result already; 7 for two exact matches.
  int RMMatchSpaceRefs(RMBindRecord& record) const;

  std::span<const std::shared_ptr<RMSpaceRef>> nodes() const { return nodes_; }
  void clear() { nodes_.clear(); }

 private:
  std::pmr::vector<std::shared_ptr<RMSpaceRef>> nodes_;
};

}  // namespace xpsrender
