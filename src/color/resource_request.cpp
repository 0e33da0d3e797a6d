/*
 * Checks whether the answer to a resource request can be used, and makes the halftone screens of a
 * screen set. The check changes nothing and gives 0 or 8. The builder makes one DLScreen per
 * colour component and hands over all of them or none.
 */
#include "color/resource_request.h"

#include <algorithm>

namespace xpsrender {

int RMResourceRequestCheck(const RMResourceRequest& request) {
  constexpr int kUnusable = 8;
  const auto usage = static_cast<std::uint32_t>(request.usage);
  if (usage < 1 || (usage > 4 && usage != 9)) return kUnusable;
  if (request.objectKind < 1 || request.objectKind > 7 || !request.format.valid()) return kUnusable;
  if (request.state == RMAnswerState::None) return kUnusable;
  const bool named =
      std::any_of(request.resourceId.begin(), request.resourceId.end(), [](std::uint8_t b) { return b != 0; });
  // Sixteen zero bytes count as no id.
  if (request.state == RMAnswerState::Device && !named) return kUnusable;
  // Screens are judged by their count or their set alone, so this returns before the test of data
  // that the other usages must pass.
  if (request.usage == RMUsage::Screens) return request.screenCount > 0 || request.screenSet != nullptr ? 0 : kUnusable;
  // Without data only a formula space's own id serves, and only as the colour layer's answer.
  return !request.data.empty() || (request.state == RMAnswerState::ColorLayer && named) ? 0 : kUnusable;
}

int CSBuildScreenSet(pmContext& memory, DLScreenIds& ids, const CSScreenSet& screens, RasterFormatCode format,
                     std::array<std::shared_ptr<DLScreen>, 4>& out) {
  // Cleared first, so that a set refused with 12 leaves null screens too.
  out = {};
  if (!CSScreenSetServes(screens, format)) return 12;
  const std::uint32_t bits = format.bitsPerComponent();
  const CSBuiltinResourceSet& resources = CSBuiltinResources();
  for (std::size_t c = 0; c < format.components(); ++c) {
    const CSBuiltinScreen& screen = screens[c];
    std::shared_ptr<DLScreen> made;
    if (bits == 1) {
      made = DLScreenCreateThreshold(memory, ids, screen.width, screen.height, 0, screen.thresholds);
    } else if (screen.levels == 2 || screen.levels == 4) {
      // The last argument is the highest value of a component: 3 at 2 bits, 15 at 4.
      made = DLScreenCreateMultiThreshold(memory, ids, 0, screen.thresholds, screen.width, screen.height,
                                          static_cast<std::uint8_t>(bits == 2 ? 3 : 15));
    } else {
      made = DLScreenCreateMultiLevel(memory, ids, 0, bits == 2 ? *resources.levels2 : *resources.levels4,
                                      screen.thresholds, screen.width, screen.height, bits);
    }
    if (!made) {
      // Drops the screens already made for earlier components.
      out = {};
      return -1;
    }
    out[c] = std::move(made);
  }
  return 0;
}

}  // namespace xpsrender
