#include "color/settings.h"

#include <algorithm>

#include "color/space_ids.h"
#include "color/space_table.h"
#include "color/usage_handlers.h"

namespace xpsrender {
namespace {

// The attributes the key depends on.
constexpr std::uint32_t kKeyMask = 0x7871;

bool validUsage(std::uint32_t usage) { return usage >= 1 && usage <= 9; }

// The usage an attribute flag stands for: ids and intents of usages 1 to 4; 0 for others.
std::uint32_t usageOfFlag(std::uint32_t flag) {
  switch (flag) {
    case 2:
    case 128: return 1;
    case 4:
    case 256: return 2;
    case 8:
    case 512: return 3;
    case 16:
    case 1024: return 4;
    default: return 0;
  }
}

}  // namespace

bool RMUsageLists::List::has(std::uint32_t usage) const {
  const std::uint32_t n = std::min<std::uint32_t>(count, usages.size());
  return std::find(usages.begin(), usages.begin() + n, usage) != usages.begin() + n;
}

const RMUsageEntry* RMInfo::RMFindHandler(std::uint32_t usage) const {
  for (const RMUsageEntry& entry : handlers())
    if (entry.usage == usage) return &entry;
  return nullptr;
}

bool RMInfo::RMUsageIsRegistered(std::uint32_t usage) const {
  const RMUsageEntry* entry = RMFindHandler(usage);
  return entry != nullptr && (entry->flags & RMUsageEntry::kRegistered) != 0;
}

std::uint32_t RMInfo::RMInfoIntentCode(std::uint32_t usage) const {
  if (usage >= 1 && usage <= 3) return intents[usage - 1];
  return usage >= 4 && usage <= 9 ? intentOut : 0;
}

int RMInfoSetAttribute(RMInfo& info, std::uint32_t flag, std::uint32_t value, bool* changed) {
  std::uint32_t* field = nullptr;
  switch (flag) {
    case 1: field = &info.objectKind; break;
    case 2: field = &info.spaceIds[0]; break;
    case 4: field = &info.spaceIds[1]; break;
    case 8: field = &info.spaceIds[2]; break;
    case 16: field = &info.spaceIds[3]; break;
    case 32: field = &info.classA; break;
    case 64: field = &info.classB; break;
    case 128: field = &info.intents[0]; break;
    case 256: field = &info.intents[1]; break;
    case 512: field = &info.intents[2]; break;
    case 1024: field = &info.intentOut; break;
    case 2048: field = &info.resolutionX; break;
    case 4096: field = &info.tableClass; break;
    case 8192: field = &info.bitsPerComponent; break;
    case 16384: field = &info.classCode; break;
    default: return 9;
  }
  const bool differs = *field != value || (flag == 2048 && info.resolutionY != value);
  if (changed != nullptr) *changed = differs;
  if (!differs) return 0;
  *field = value;
  if (flag == 2048) info.resolutionY = value;
  const std::uint32_t usage = usageOfFlag(flag);
  if ((flag & kKeyMask) != 0 || (usage != 0 && info.RMUsageIsRegistered(usage))) info.key = {};
  // The space bound for the old id of a source usage is not the new id's.
  if (flag == 2 || flag == 4) info.holders[flag / 4].reset();
  // Whatever was realised for the old value no longer holds.
  info.realised = false;
  info.table.reset();
  return 0;
}

int RMInfoInstallHandlers(const RMUsageLists& lists, RMInfo& info) {
  info.entryCount = info.registeredCount = 0;
  info.realised = false;
  const auto& listed = lists.listed;
  const auto& active = lists.active;
  const auto& registered = lists.registered;
  if (listed.count < 1 || listed.count > 10 || active.count > listed.count || registered.count > active.count) return 8;
  for (std::uint32_t i = 0; i < listed.count; ++i)
    if (!validUsage(listed.usages[i])) return 8;
  for (std::uint32_t i = 0; i < active.count; ++i)
    if (!listed.has(active.usages[i])) return 8;
  for (std::uint32_t i = 0; i < registered.count; ++i)
    if (!active.has(registered.usages[i])) return 8;
  std::array<RMUsageEntry, 10> entries{};
  std::uint32_t count = 0;
  const auto add = [&](std::uint32_t usage) {
    for (std::uint32_t i = 0; i < count; ++i)
      if (entries[i].usage == usage) return;
    std::uint32_t flags = active.has(usage) ? RMUsageEntry::kActive : 0;
    if (registered.has(usage)) flags |= RMUsageEntry::kRegistered;
    entries[count++] = {usage, flags, CSSpacesGetHandler(usage)};
  };
  for (std::uint32_t i = 0; i < registered.count; ++i) add(registered.usages[i]);
  const std::uint32_t registeredCount = count;
  for (std::uint32_t i = 0; i < listed.count; ++i) add(listed.usages[i]);
  for (std::uint32_t i = 0; i < count; ++i)
    if (entries[i].handler == nullptr) return 10;
  info.entries = entries;
  info.entryCount = count;
  info.registeredCount = registeredCount;
  return 0;
}

int RMInfoSetup(RMInfo& info, const RMInfo* from, std::uint32_t objectKind, const RMUsageLists& lists,
                RasterFormatCode format) {
  if (!format.valid()) return 2;
  info = from != nullptr ? *from : RMInfo{};
  info.table.reset();
  info.realised = false;
  info.key = {};
  info.format = format;
  info.bitsPerComponent = format.bitsPerComponent();
  info.objectKind = objectKind;
  // A refused list leaves the record without handlers, and the caller hears of it.
  return RMInfoInstallHandlers(lists, info);
}

RMInfo RMInfoClone(const RMInfo& device, std::uint32_t objectKind) {
  RMInfo clone = device;
  clone.table.reset();
  clone.realised = false;
  clone.key = {};
  clone.objectKind = objectKind;
  clone.classA = objectKind == 3 ? 2 : 1;
  clone.classB = objectKind == 1 ? 1 : objectKind == 3 ? 3 : 2;
  return clone;
}

ColorAttributeKey CSKeyBuild(const RMInfo& info) {
  ColorAttributeKey key{};
  CSKeySetObjectKind(info.objectKind, key);
  (void)CSKeySetAttribute(1, info.classB, key);
  (void)CSKeySetAttribute(2, info.classA, key);
  (void)CSKeySetAttribute(3, info.tableClass, key);
  (void)CSKeySetAttribute(4, info.resolutionX, key);
  (void)CSKeySetAttribute(5, info.resolutionY, key);
  CSKeySetBitsPerComponent(info.bitsPerComponent, key);
  (void)CSKeySetAttribute(7, info.classCode, key);
  if (info.format.valid()) (void)CSKeySetAttribute(8, RMColorModelCode(RMColorClass(info.format)), key);
  for (int usage = 1; usage <= 3; ++usage)
    CSKeySetIdAttribute(usage, info.spaceIds[static_cast<std::size_t>(usage - 1)], key);
  return key;
}

}  // namespace xpsrender
