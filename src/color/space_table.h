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
#include "raster/halftone/screen.h"

namespace xpsrender {

class RMSpaceRef {
 public:
  std::uint32_t usage = 0;
  std::uint32_t spaceId = 0;  // the id the space was asked for
  CSConversionSide side;      // a profile, or a formula space by id
  std::array<std::uint8_t, 16> resourceId{};
  bool fromDevice = false;
  std::array<std::shared_ptr<DLScreen>, 4> screens;  // usage 9, by colorant
};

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

// The job's means of realising: its memory, profile and table caches, screen ids, and the tables
// realised so far, which records of an equal key share.
struct RMRealizeContext {
  pmContext& memory;
  CSProfileCache& profiles;
  CSTransformCache& tables;
  DLScreenIds& screenIds;
  RMResourceSource* device = nullptr;
  std::pmr::vector<std::shared_ptr<RMSpaceTable>> realised{&memory};
  // Why the last answers were refused, for the caller's log.
  std::uint32_t refusedAnswers = 0;
};

// Realises the record: its table, shared with an earlier record of the same key or built from the
// record's registered spaces, then by asking the device, then from the built-in resources. 2 without handlers or
// format, 12 when a usage has no resource at all, -1 without memory, or the device's failure.
int RMInfoRealize(RMRealizeContext& context, RMInfo& info, std::shared_ptr<RMSpaceTable>& table);

// The answer's profile as a space reference of the usage when it suits the format: as many
// colorants, and for three RGB or CMY as the format is additive or not; null otherwise.
std::shared_ptr<RMSpaceRef> CSProfileRef(RMRealizeContext& context, std::uint32_t usage,
                                         std::span<const std::uint8_t> bytes, RasterFormatCode format);

}  // namespace xpsrender
