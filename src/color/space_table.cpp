#include "color/space_table.h"

#include <algorithm>

#include "color/builtin_resources.h"
#include "color/color_math_dispatch.h"
#include "color/icc/profile_source.h"
#include "color/space_ids.h"

namespace xpsrender {
namespace {

bool sourceUsage(std::uint32_t usage) { return usage >= 1 && usage <= 4; }

// Binds the spaces that the client registered, found in the chain by their ids.
int bindRegistered(RMRealizeContext& context, RMInfo& info, RMSpaceTable& table, const RMUsageEntry& entry) {
  const std::uint32_t usage = entry.usage;
  if (!sourceUsage(usage) || !RMIsDynamicColorSpace(info.spaceIds[usage - 1]) ||
      entry.handler->RMFetch(info, &table, usage))
    return 0;
  RMBindRecord record;
  record.usage = usage;
  record.spaceId = info.spaceIds[usage - 1];
  RETURN_IF_FAILED(context.chain.RMBindSpaceRefs(record));
  if (!record.found) return 6;
  return entry.handler->RMInstall(info, &table, usage, std::move(record.found));
}

// An answer that cannot serve is forgotten; the device gets it back with the others.
void forget(RMResourceRequest& request) {
  request.state = RMAnswerState::None;
  request.data = {};
  request.screenCount = 0;
  request.resourceId = {};
}

// Asks the device, then answers each usage: the device's answer when it serves, else the built-in
// one, bound to the chain's reference of the same resource or to a new one.
int buildChain(RMRealizeContext& context, RMInfo& info, RMSpaceTable& table, std::span<RMResourceRequest> requests) {
  const std::span<const RMUsageEntry> entries = info.handlers();
  std::array<bool, 10> asks{};
  std::array<bool, 10> skipped{};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RMUsageEntry& entry = entries[i];
    // Screens have no objects at 8 bits a component.
    skipped[i] = entry.usage == 9 && info.format.bitsPerComponent() >= 8;
    if (skipped[i]) continue;
    RETURN_IF_FAILED(bindRegistered(context, info, table, entry));
    RETURN_IF_FAILED(entry.handler->RMFillRequest(info, entry.usage, requests[i]));
    asks[i] = entry.handler->RMNeedsRequest(info, entry.usage);
    // A usage bound already is not the device's to answer.
    if (!asks[i]) requests[i].state = RMAnswerState::ColorLayer;
  }
  const auto active = [&](std::size_t i) { return (entries[i].flags & RMUsageEntry::kActive) != 0; };
  if (context.device != nullptr) {
    // The registered usages in one batch, the other active ones each on their own.
    const std::size_t registered = info.registeredCount;
    if (std::any_of(asks.begin(), asks.begin() + registered, [](bool a) { return a; }))
      RETURN_IF_FAILED(context.device->RMRequestResources(requests.first(registered)));
    for (std::size_t i = registered; i < entries.size(); ++i)
      if (active(i) && asks[i]) RETURN_IF_FAILED(context.device->RMRequestResources(requests.subspan(i, 1)));
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (skipped[i] || !asks[i]) continue;
    const std::uint32_t usage = entries[i].usage;
    const RMUsageHandler& handler = *entries[i].handler;
    RMResourceRequest& request = requests[i];
    std::shared_ptr<RMSpaceRef> node;
    if (request.state == RMAnswerState::Device) {
      bool accepted = false;
      if (handler.RMCheckAnswer(info, request, accepted) == 0 && accepted) {
        // The device may answer with another intent, which the usage then takes.
        if (sourceUsage(usage) && request.intent != info.RMInfoIntentCode(usage)) {
          if (usage == 4)
            info.intentOut = request.intent;
          else
            info.intents[usage - 1] = request.intent;
        }
        const int resolved = RMResolveUsage(context, info, &table, handler, request, node);
        if (resolved == -1) return resolved;
      }
      if (!node) {
        ++context.refusedAnswers;
        forget(request);
      }
    }
    if (node) continue;
    if (handler.RMBuiltinAnswer(info, request) != 0) return 12;
    bool accepted = false;
    if (handler.RMCheckAnswer(info, request, accepted) != 0 || !accepted) return 8;
    RETURN_IF_FAILED(RMResolveUsage(context, info, &table, handler, request, node));
  }
  return 0;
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
  info.table = made;
  info.realised = false;
  std::array<RMResourceRequest, 10> requests;
  const std::span<RMResourceRequest> asked = std::span(requests).first(info.entryCount);
  int result = buildChain(context, info, *made, asked);
  // The device's answers go back to it whatever became of them.
  if (context.device != nullptr) {
    const int released = context.device->RMReleaseResources(asked);
    if (result == 0) result = released;
  }
  if (result == 0 && !catchOutOfMemory(false, [&] {
        context.realised.push_back(made);
        return true;
      }))
    result = -1;
  if (result != 0) {
    info.table.reset();
    return result;
  }
  // The key stays the one the table was realised for, which records of the same settings share.
  info.key = made->key;
  table = std::move(made);
  info.realised = true;
  return 0;
}

int RMRegisterColorSpace(RMRealizeContext& context, RMInfo& info, std::uint32_t usage,
                         std::span<const std::uint8_t> profile) {
  if (usage < 1 || usage > 9) return 2;
  const RMUsageEntry* entry = info.RMFindHandler(usage);
  if (entry == nullptr || entry->handler == nullptr) return 20;
  if (!sourceUsage(usage)) return 2;
  // Whatever was realised for the usage's former space no longer holds.
  info.key = {};
  info.realised = false;
  info.table.reset();
  if (profile.empty()) {
    info.key = CSKeyBuild(info);
    return 0;
  }
  CSMemoryProfileSource source(profile);
  ICCHeader header;
  if (CSICCReadHeader(source, false, header) != ICCResult::Ok) return 2;
  // On a refusal the usage keeps the space it had.
  const RMInfo before = info;
  if (RMIsDynamicColorSpace(info.spaceIds[usage - 1])) info.spaceIds[usage - 1] = 0;
  if (usage <= 2) info.holders[usage - 1].reset();
  // The usage renders with the profile's own intent.
  if (const RMIntent intent = RMIntentFromICC(header.intent); intent != RMIntent::None) {
    if (usage == 4)
      info.intentOut = static_cast<std::uint32_t>(intent);
    else
      info.intents[usage - 1] = static_cast<std::uint32_t>(intent);
  }
  RMResourceRequest request;
  int result = entry->handler->RMFillRequest(info, usage, request);
  if (usage != 4) {
    // A source profile is a space of its own, in its own colorants.
    request.spaceId = kUnregisteredProfileId;
    request.format = RMFormatFromICCSpace(header.colorSpace, 8);
  }
  request.data = profile;
  request.state = RMAnswerState::ColorLayer;
  bool accepted = false;
  if (result == 0) result = entry->handler->RMCheckAnswer(info, request, accepted);
  if (result == 0 && !accepted) result = 21;
  std::shared_ptr<RMSpaceRef> node;
  if (result == 0) result = RMResolveUsage(context, info, nullptr, *entry->handler, request, node);
  if (result != 0) info = before;
  info.key = CSKeyBuild(info);
  return result;
}

}  // namespace xpsrender
