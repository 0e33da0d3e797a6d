#include "color/space_chain.h"

#include <algorithm>

#include "color/space_ids.h"

namespace xpsrender {
namespace {

bool sourceFamily(std::uint32_t usage) { return usage >= 1 && usage <= 4; }

// Whether a reference of one usage may serve another: usages 1 to 4 serve one another.
bool fits(std::uint32_t nodeUsage, std::uint32_t usage) {
  return nodeUsage == usage || (sourceFamily(nodeUsage) && sourceFamily(usage));
}

bool validMode(std::uint32_t mode) {
  constexpr std::uint32_t kModes[] = {1, 2, 8, 12, 18, 26, 28, 58, 60, 62};
  return std::find(std::begin(kModes), std::end(kModes), mode) != std::end(kModes);
}

enum class Match : std::uint8_t { None, Partial, Exact };

// The same resource, then the other criteria of the mode, in a fixed order.
Match matchResource(const RMBindRecord& record, const RMSpaceRef& node) {
  if (node.resourceId != record.resourceId) return Match::None;
  if ((record.mode & RMBindRecord::kObjectKind) != 0 && node.objectKind != record.objectKind) return Match::Partial;
  if ((record.mode & RMBindRecord::kUsage) != 0 && node.usage != record.usage) return Match::Partial;
  if ((record.mode & RMBindRecord::kIntent) != 0 && node.intent != record.intent) return Match::Partial;
  if ((record.mode & RMBindRecord::kSpaceId) != 0 && node.requestedId != record.requestedId) return Match::Partial;
  return Match::Exact;
}

// The same usage and, as far as the mode goes, the same id, object kind and intent.
Match matchSpace(const RMBindRecord& record, const RMSpaceRef& node) {
  if (node.usage != record.usage) return Match::None;
  if ((record.mode & RMBindRecord::kSpaceId) != 0) {
    if (node.spaceId != record.spaceId) return Match::None;
    if (sourceFamily(record.usage) && RMIsSpecialColorSpace(record.spaceId) && node.requestedId != record.spaceId)
      return Match::None;
  }
  if ((record.mode & RMBindRecord::kObjectKind) != 0 && node.objectKind != record.objectKind) return Match::None;
  if ((record.mode & RMBindRecord::kIntent) != 0 && node.intent != record.intent) return Match::None;
  return Match::Exact;
}

}  // namespace

int RMSpaceRefValidate(const RMSpaceRef* node, std::uint32_t usage) {
  if (node == nullptr || usage > 9) return 2;
  if (node->usage < 1 || node->usage > 9) return 8;
  if (usage != 0 && !fits(node->usage, usage)) return 7;
  return node->intent >= 1 && node->intent <= 7 ? 0 : 7;
}

int RMSpaceChain::RMSpaceRefInsert(std::shared_ptr<RMSpaceRef> node) {
  if (!node) return 2;
  return catchOutOfMemory(-1, [&] {
    nodes_.push_back(std::move(node));
    return 0;
  });
}

std::uint32_t RMSpaceChain::RMNextDynamicId() const {
  if (nodes_.empty()) return kFirstDynamicId;
  std::uint32_t largest = kFirstDynamicId;
  for (const std::shared_ptr<RMSpaceRef>& node : nodes_)
    if (sourceFamily(node->usage) && RMIsDynamicColorSpace(node->spaceId)) largest = std::max(largest, node->spaceId);
  return largest < kLastDynamicId ? largest + 1 : 0;
}

int RMSpaceChain::RMBindSpaceRefs(RMBindRecord& record) const {
  if (record.usage < 1 || record.usage > 9) return 2;
  record.found.reset();
  record.bound = record.partial = 0;
  for (const std::shared_ptr<RMSpaceRef>& node : nodes_) {
    if (!fits(node->usage, record.usage) || node->spaceId != record.spaceId) continue;
    if (record.found) {
      record.found.reset();
      return 7;
    }
    record.found = node;
  }
  record.bound = record.found ? 1 : 0;
  return 0;
}

int RMSpaceChain::RMMatchSpaceRefs(RMBindRecord& record) const {
  if (!validMode(record.mode) || record.found) return 2;
  if (record.mode == RMBindRecord::kKey && RMKeyIsEmpty(record.key)) return 2;
  const bool byResource = (record.mode & RMBindRecord::kResource) != 0;
  if ((record.mode & RMBindRecord::kSpaceId) != 0 && (byResource ? record.requestedId : record.spaceId) == 0) return 2;
  record.bound = record.partial = 0;
  const bool named = std::any_of(record.resourceId.begin(), record.resourceId.end(), [](auto b) { return b != 0; });
  for (const std::shared_ptr<RMSpaceRef>& node : nodes_) {
    if (!fits(node->usage, record.usage)) continue;
    Match match = Match::None;
    if (record.mode == RMBindRecord::kKey) {
      const int mode = static_cast<int>(record.exactKey ? KeyCompare::Equal : KeyCompare::SubsetSameIds);
      // Screens of an equal key but other thresholds are not the same screens.
      if (node->usage == record.usage && CSKeyCompare(&record.key, &node->key, mode) == 1 &&
          (!named || node->resourceId == record.resourceId))
        match = Match::Exact;
    } else {
      match = byResource ? matchResource(record, *node) : matchSpace(record, *node);
    }
    if (match == Match::None) continue;
    if (match == Match::Exact) {
      if (record.bound > 0) {
        record.found.reset();
        record.bound = record.partial = 0;
        return 7;
      }
      record.bound = 1;
      record.partial = 0;
      record.found = node;
    } else if (record.bound == 0) {
      record.partial = 1;
      record.found = node;
    }
  }
  return 0;
}

}  // namespace xpsrender
