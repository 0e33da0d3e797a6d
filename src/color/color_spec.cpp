/*
 * Resolves the colour space behind a colour and converts single colours. A colour format selects a
 * usage, and the usage selects a handler and a space id in the RMInfo; RMColorSpaceRetrieve turns
 * these into a space reference, binding or realising it when needed. RMColorSpecSetColorSpace
 * stores the reference in a colour, and RMConvColor resolves both colours to conversion sides
 * before it converts. The out colour is also an input there: its space and format must be set
 * before the call.
 */
#include "color/color_spec.h"

#include <algorithm>

#include "color/icc/profile_source.h"
#include "color/space_ids.h"

namespace xpsrender {
namespace {

// Usages 1 to 4 by colour format; 0 for another format.
std::uint32_t usageOfFormat(std::uint32_t colorFormat) {
  switch (colorFormat) {
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    default: return 0;
  }
}

std::uint32_t channelsOf(const CSConversionSide& side) {
  return side.profile ? static_cast<std::uint32_t>(CSChannelCount(side.profile->header().colorSpace))
                      : RMComponentCount(side.formulaId);
}

// The conversion side of one colour.
int sideOf(RMRealizeContext& context, RMInfo& info, const RMColorSpec& spec, CSConversionSide& side) {
  const std::uint32_t usage = usageOfFormat(spec.colorFormat);
  if (usage == 0) return 2;
  if (spec.spaceRef) {
    // The side is copied, so the intent set below does not change the shared reference.
    side = spec.spaceRef->side;
  } else if (spec.colorSpaceId == kLabId || spec.colorSpaceId == kLinearGrayId) {
    side = {};
    side.formulaId = spec.colorSpaceId;
  } else {
    const std::shared_ptr<RMSpaceRef> node = RMColorSpaceRetrieve(context, info, spec.colorFormat);
    if (!node) return 7;
    side = node->side;
  }
  // The intent comes from info by usage, also for a colour that carries its own reference. Codes
  // outside 1 to 7 give 14.
  const std::uint32_t intent = info.RMInfoIntentCode(usage);
  if (intent < 1 || intent > 7) return 14;
  side.intent = static_cast<RMIntent>(intent);
  return side.profile || side.formulaId != 0 ? 0 : 7;
}

}  // namespace

std::shared_ptr<RMSpaceRef> RMColorSpaceRetrieve(RMRealizeContext& context, RMInfo& info, std::uint32_t colorFormat) {
  const std::uint32_t usage = usageOfFormat(colorFormat);
  const RMUsageEntry* entry = usage != 0 ? info.RMFindHandler(usage) : nullptr;
  if (entry == nullptr || entry->handler == nullptr) return nullptr;
  // The second round is for the time after realisation, so the id and the table are read from info
  // again in each round.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::uint32_t id = info.spaceIds[usage - 1];
    std::shared_ptr<RMSpaceRef> node = entry->handler->RMFetch(info, info.table.get(), usage);
    // With id 0 there is nothing to compare, and whatever the handler holds is accepted.
    if (node && (node->spaceId == id || id == 0)) return node;
    if (RMIsDynamicColorSpace(id)) {
      RMBindRecord record;
      record.usage = usage;
      record.spaceId = id;
      // A reference the handler already holds must be the very one the chain finds; a different
      // one ends the search with null.
      if (context.chain.RMBindSpaceRefs(record) != 0 || (node && record.found != node)) return nullptr;
      if (record.found) {
        // The found reference is installed in the handler before it is returned; if that fails,
        // the caller gets null and not a reference the handler does not know.
        if (entry->handler->RMInstall(info, info.table.get(), usage, record.found) != 0) return nullptr;
        return record.found;
      }
    }
    if (info.realised) return nullptr;
    std::shared_ptr<RMSpaceTable> table;
    if (RMInfoRealize(context, info, table) != 0) return nullptr;
  }
  return nullptr;
}

int RMColorSpecSetColorSpace(RMRealizeContext& context, RMColorSpec& spec, std::uint32_t id, RMInfo& info,
                             std::uint32_t colorFormat) {
  if (usageOfFormat(colorFormat) == 0 || id == 0) return 2;
  std::shared_ptr<RMSpaceRef> node;
  std::uint32_t count = RMComponentCount(id);
  // A dynamic space must already be the one info holds for this format, and must have a profile,
  // which supplies the component count. Other ids take their count from RMComponentCount.
  if (RMIsDynamicColorSpace(id)) {
    node = RMColorSpaceRetrieve(context, info, colorFormat);
    if (!node || node->spaceId != id || !node->side.profile) return 7;
    count = channelsOf(node->side);
  }
  // The colour is written only after all checks have passed, so a failed call leaves it as it was.
  // For an id that is not dynamic, node is null and an earlier reference is dropped.
  spec.colorSpaceId = id;
  spec.colorFormat = colorFormat;
  spec.spaceRef = std::move(node);
  spec.componentCount = count;
  return 0;
}

int RMConvColor(RMRealizeContext& context, const RMColorSpec& in, RMColorSpec& out, RMInfo& info) {
  out.alpha = in.alpha;
  CSConversionSide from;
  CSConversionSide to;
  RETURN_IF_FAILED(sideOf(context, info, in, from));
  RETURN_IF_FAILED(sideOf(context, info, out, to));
  const std::uint32_t channels = channelsOf(to);
  // Equal sides need the same intent and the same profile, or no profile and the same formula id.
  // The components are then copied unchanged; RMConvDispatch has no case for a pair such as sRGB
  // to sRGB.
  const bool same = from.intent == to.intent &&
                    (from.profile ? from.profile == to.profile : !to.profile && from.formulaId == to.formulaId);
  if (same) {
    if (in.componentCount != channels) return 3;
    out.components = in.components;
    out.componentCount = channels;
    return 0;
  }
  constexpr std::uint32_t kFloatRun = 31;  // a run's format word: 32-bit float samples
  std::array<float, 8> source = in.components;
  std::array<float, 16> converted{};
  RETURN_IF_FAILED(
      RMConvPixels(context.tables, from, to, {1, kFloatRun, source.data()}, {1, kFloatRun, converted.data()}));
  // All eight components are copied, not just the channels in use; converted starts as zeros, so
  // no old values of out remain.
  std::copy_n(converted.begin(), out.components.size(), out.components.begin());
  out.componentCount = channels;
  return 0;
}

}  // namespace xpsrender
