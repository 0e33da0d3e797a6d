#include "color/space_table.h"

#include <algorithm>

#include "color/builtin_resources.h"
#include "color/color_math_dispatch.h"
#include "color/icc/profile_source.h"
#include "color/space_ids.h"

namespace xpsrender {
namespace {

constexpr int kUsable = 0;

std::shared_ptr<RMSpaceRef> formulaRef(RMRealizeContext& context, std::uint32_t usage, std::uint32_t id) {
  auto node = context.memory.makeShared<RMSpaceRef>();
  if (!node) return nullptr;
  node->usage = usage;
  node->spaceId = id;
  node->side.formulaId = id;
  node->resourceId[0] = 0xFF;
  node->resourceId[1] = static_cast<std::uint8_t>(id);
  node->resourceId[2] = 4;
  return node;
}

bool sameBytes(std::span<const std::uint8_t> a, ByteSpan b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The format a source space's colours travel in: its own components at 8 bits.
RasterFormatCode sourceFormat(std::uint32_t id) { return RMFormatFromBuiltinId(id, 8); }

// The request of one usage, as the record sees it.
void fillRequest(const RMInfo& info, std::uint32_t usage, RMResourceRequest& request) {
  request = {};
  request.usage = static_cast<RMUsage>(usage);
  request.objectKind = info.objectKind;
  request.intent = info.RMInfoIntentCode(usage);
  request.format = info.format;
  request.key = info.key;
  if (usage >= 1 && usage <= 3) {
    request.spaceId = info.spaceIds[usage - 1] != 0 ? info.spaceIds[usage - 1] : kSRGBId;
  } else {
    request.spaceId = RMBuiltinIdFromFormatClass(info.format);
  }
}

// Takes a checked answer over into a space reference; null when it cannot serve.
std::shared_ptr<RMSpaceRef> takeAnswer(RMRealizeContext& context, const RMInfo& info,
                                       const RMResourceRequest& request) {
  if (RMResourceRequestCheck(request) != kUsable) return nullptr;
  const auto usage = static_cast<std::uint32_t>(request.usage);
  std::shared_ptr<RMSpaceRef> node;
  if (request.usage == RMUsage::Screens) {
    CSScreenCopy copy;
    std::array<std::shared_ptr<DLScreen>, 4> screens;
    if (CSScreenArrayFromDevice(context.memory, std::span(request.screens).first(request.screenCount), info.format,
                                copy) != 0 ||
        CSBuildScreenSet(context.memory, context.screenIds, copy.screens, info.format, screens) != 0)
      return nullptr;
    node = context.memory.makeShared<RMSpaceRef>();
    if (!node) return nullptr;
    node->usage = usage;
    node->screens = screens;
  } else {
    const RasterFormatCode format = usage == 4 ? info.format : sourceFormat(request.spaceId);
    node = CSProfileRef(context, usage, request.data, format);
    if (!node) return nullptr;
    node->spaceId = request.spaceId;
  }
  node->resourceId = request.resourceId;
  node->fromDevice = true;
  return node;
}

// The built-in answer of a usage: default source profiles by id, output profiles and screens by key.
std::shared_ptr<RMSpaceRef> builtinAnswer(RMRealizeContext& context, const RMInfo& info,
                                          const RMResourceRequest& request) {
  const auto usage = static_cast<std::uint32_t>(request.usage);
  const CSBuiltinResourceSet& resources = CSBuiltinResources();
  if (usage >= 1 && usage <= 3) {
    // The formula spaces serve themselves; the others by their default profile.
    if (request.spaceId == kSRGBId || request.spaceId == kSCRGBId || request.spaceId == kLabId ||
        request.spaceId == kLinearGrayId)
      return formulaRef(context, usage, request.spaceId);
    const CSDefaultProfile* row = nullptr;
    if (CSFindDefaultProfile(usage, request.spaceId, resources.defaults, &row) != 1 || row->profile.empty())
      return nullptr;
    auto node = CSProfileRef(context, usage, {row->profile.data(), row->profile.size()}, sourceFormat(request.spaceId));
    if (node) node->spaceId = request.spaceId;
    return node;
  }
  const CSResourceEntry* entry = nullptr;
  if (CSFindResourceEntry(&info.key, resources.entries, &entry) != 1) return nullptr;
  if (request.usage == RMUsage::Output) {
    // The built-in RGB output profile is sRGB itself: its formulas convert exactly.
    const ByteSpan srgb = CSBuiltinProfileBytes(CSBuiltinProfile::SRGBOutput);
    if (sameBytes({entry->outputProfile.data(), entry->outputProfile.size()}, srgb))
      return formulaRef(context, usage, kSRGBId);
    auto node = CSProfileRef(context, usage, {entry->outputProfile.data(), entry->outputProfile.size()}, info.format);
    if (node) node->spaceId = kDeviceSpaceId;
    return node;
  }
  if (request.usage == RMUsage::Screens) {
    if (entry->screens == nullptr) return nullptr;
    auto node = context.memory.makeShared<RMSpaceRef>();
    if (!node) return nullptr;
    node->usage = usage;
    if (CSBuildScreenSet(context.memory, context.screenIds, *entry->screens, info.format, node->screens) != 0)
      return nullptr;
    return node;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<RMSpaceRef> CSProfileRef(RMRealizeContext& context, std::uint32_t usage,
                                         std::span<const std::uint8_t> bytes, RasterFormatCode format) {
  if (bytes.empty() || !format.valid()) return nullptr;
  std::shared_ptr<CSProfile> profile = context.profiles.CSProfileCacheOpen(ByteSpan(bytes.data(), bytes.size()));
  if (!profile) return nullptr;
  const RasterFormatCode spoken = RMFormatFromICCSpace(profile->header().colorSpace, 8);
  if (!spoken.valid() || spoken.components() != format.components() ||
      (format.components() == 3 && spoken.additive() != format.additive()))
    return nullptr;
  // An output profile must take colours: one that can be read in no direction towards the device
  // cannot.
  if (usage == 4) {
    std::array<std::uint8_t, 3> white{0xFF, 0xFF, 0xFF};
    std::array<std::uint8_t, 16> device{};
    constexpr std::uint32_t kEightBits = 7;
    if (RMConvPixels(context.tables, {nullptr, kSRGBId}, {profile}, {1, kEightBits, white.data()},
                     {1, kEightBits, device.data()}) != 0)
      return nullptr;
  }
  auto node = context.memory.makeShared<RMSpaceRef>();
  if (!node) return nullptr;
  node->usage = usage;
  node->side.profile = std::move(profile);
  return node;
}

int RMInfoRealize(RMRealizeContext& context, RMInfo& info, std::shared_ptr<RMSpaceTable>& table) {
  table.reset();
  if (info.realised && info.table) {
    table = info.table;
    return 0;
  }
  if (info.entryCount == 0 || !info.format.valid()) return 2;
  info.key = CSKeyBuild(info);
  for (const std::shared_ptr<RMSpaceTable>& shared : context.realised) {
    if (shared->key == info.key && shared->format == info.format && shared->objectKind == info.objectKind) {
      info.table = table = shared;
      info.realised = true;
      return 0;
    }
  }
  auto made = context.memory.makeShared<RMSpaceTable>();
  if (!made) return -1;
  made->key = info.key;
  made->format = info.format;
  made->objectKind = info.objectKind;

  // The requests, in the order of the handler table: registered usages first.
  std::array<RMResourceRequest, 10> requests;
  const std::span<const RMUsageEntry> entries = info.handlers();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    fillRequest(info, entries[i].usage, requests[i]);
    // A registered space is answered already: the device is not asked for it.
    if (entries[i].usage < info.registered.size() && info.registered[entries[i].usage])
      requests[i].state = RMAnswerState::ColorLayer;
  }
  const auto active = [&](std::size_t i) { return (entries[i].flags & RMUsageEntry::kActive) != 0; };
  int result = 0;
  if (context.device != nullptr) {
    // The registered usages in one batch, the other active ones each on their own.
    const std::size_t registered = info.registeredCount;
    if (registered > 0) result = context.device->RMRequestResources(std::span(requests).first(registered));
    for (std::size_t i = registered; result == 0 && i < entries.size(); ++i) {
      if (active(i)) result = context.device->RMRequestResources(std::span(requests).subspan(i, 1));
    }
  }
  std::shared_ptr<RMSpaceRef> screens;
  for (std::size_t i = 0; result == 0 && i < entries.size(); ++i) {
    const std::uint32_t usage = entries[i].usage;
    if (usage == 9 && info.format.bitsPerComponent() >= 8) continue;
    std::shared_ptr<RMSpaceRef> node;
    if (usage < info.registered.size() && info.registered[usage]) node = info.registered[usage];
    if (!node && requests[i].state == RMAnswerState::Device) {
      node = takeAnswer(context, info, requests[i]);
      if (!node) ++context.refusedAnswers;
    }
    if (!node) node = builtinAnswer(context, info, requests[i]);
    if (!node) {
      result = 12;
      break;
    }
    node->spaceId = node->spaceId != 0 ? node->spaceId : requests[i].spaceId;
    made->slots[usage] = std::move(node);
  }
  // The device's answers go back to it whatever became of them.
  if (context.device != nullptr) {
    const int released = context.device->RMReleaseResources(std::span(requests).first(entries.size()));
    if (result == 0) result = released;
  }
  if (result != 0) return result;
  const bool kept = catchOutOfMemory(false, [&] {
    context.realised.push_back(made);
    return true;
  });
  if (!kept) return -1;
  info.table = table = std::move(made);
  info.realised = true;
  return 0;
}

}  // namespace xpsrender
