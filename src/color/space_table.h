// Realised colour settings. A space reference binds one resolved colour space or resource to one
// usage: the conversion side of a profile or of a formula space, or the halftone screens of the
// colorants. A realised table holds the references of one kind of object; it is what the display
// list carries as its colour converter.
//
// Realising a record asks the device first, through the record's resource source: the usages the
// device flags in one batch, the other usages it supplies one by one. What it leaves unanswered,
// or answers in a form that cannot serve the page, comes from the built-in resources chosen by the
// record's attribute key.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <vector>

#include "base/memory.h"
#include "color/pixel_conversion.h"
#include "color/resource_request.h"
#include "color/settings.h"
#include "color/space_chain.h"
#include "color/usage_handlers.h"
#include "raster/halftone/screen.h"

namespace xpsrender {

class RMSpaceTable {
 public:
  ColorAttributeKey key{};
  RasterFormatCode format = format::kNone;
  std::uint32_t objectKind = 0;
  // The usages that the page reads back from a realised table; 1 and 2 are the source spaces of
  // colours.
  static constexpr std::uint32_t kBlendUsage = 3;
  static constexpr std::uint32_t kOutputUsage = 4;  // the device's output profile
  static constexpr std::uint32_t kScreenUsage = 9;
  // By usage.
  std::array<std::shared_ptr<RMSpaceRef>, 10> slots;

  const std::shared_ptr<RMSpaceRef>& slot(std::uint32_t usage) const { return slots[usage < 10 ? usage : 0]; }
  // Whether the format is screened: below 8 bits a component.
  bool screened() const { return format.valid() && format.bitsPerComponent() < 8; }
  // The screens of the format's components, at most four, in their order; empty when any is
  // missing.
  std::span<const std::shared_ptr<DLScreen>> componentScreens() const {
    const std::shared_ptr<RMSpaceRef>& own = slot(kScreenUsage);
    if (own == nullptr) return {};
    const auto screens = std::span(own->screens).first(std::min<std::size_t>(format.components(), own->screens.size()));
    return std::any_of(screens.begin(), screens.end(), [](const auto& screen) { return screen == nullptr; })
               ? std::span<const std::shared_ptr<DLScreen>>{}
               : screens;
  }
};

// What realisation asks the device through: answers to a batch (command 2), and the return of the
// answers once they are taken over (command 3). An RM result code.
class RMResourceSource {
 public:
  virtual int RMRequestResources(std::span<RMResourceRequest> batch) = 0;
  virtual int RMReleaseResources(std::span<RMResourceRequest> batch) = 0;

 protected:
  ~RMResourceSource() = default;
};

// The job's means of realising: its memory, profile and table caches, screen ids, the chain of
// the family's space references, and the tables realised so far, which records of an equal key
// share.
struct RMRealizeContext {
  pmContext& memory;
  CSProfileCache& profiles;
  CSTransformCache& tables;
  DLScreenIds& screenIds;
  RMResourceSource* device = nullptr;
  RMSpaceChain chain{memory};
  std::pmr::vector<std::shared_ptr<RMSpaceTable>> realised{&memory};
  // Why the last answers were refused, for the caller's log.
  std::uint32_t refusedAnswers = 0;
};

// Realises the record: its table, shared with an earlier record of the same key, or built through
// the usage handlers: spaces the client registered are bound as they are; the device is asked for
// the others (the registered usages in one batch, the other active ones one by one); what it
// leaves unanswered, or answers unusably, comes from the built-in resources. Each answer binds the
// chain's reference of the same resource, or a new one. 1 when the device would be asked but there
// is none to ask, 2 without handlers or format, 6 when a registered space is not in the chain, 12
// when a usage has no resource at all, -1 without memory, or the device's failure. A record that
// fails stays unrealised, so that its next use tries again.
int RMInfoRealize(RMRealizeContext& context, RMInfo& info, std::shared_ptr<RMSpaceTable>& table);

// Registers a client's profile for a usage of 1 to 4: the chain's reference of the same profile,
// kind, usage and intent is bound when there is one, else a new reference with a registered id,
// which becomes the usage's id; realisation then binds it instead of asking anyone. Without a
// profile, only the record's key is renewed. The usage's intent follows the profile's header. 2
// for another usage or an unreadable profile, 20 for a usage without a handler, 21 for a profile
// that cannot serve the usage (another colour space, or no way towards the device).
int RMRegisterColorSpace(RMRealizeContext& context, RMInfo& info, std::uint32_t usage,
                         std::span<const std::uint8_t> profile);

// The answer's profile as a space reference of the usage when it suits the format: as many
// colorants, and for three RGB or CMY as the format is additive or not; null otherwise.
std::shared_ptr<RMSpaceRef> CSProfileRef(RMRealizeContext& context, std::uint32_t usage,
                                         std::span<const std::uint8_t> bytes, RasterFormatCode format);

}  // namespace xpsrender
