#include "base/display_list_reclaim.h"

namespace xpsrender {

void DisplayListReclaim::registerWith(pmContext& memory) {
  registrations_[0].emplace(memory, ReclaimLevel::DisplayListFirst, [this](pmFlags flags) { return level3(flags); });
  registrations_[1].emplace(memory, ReclaimLevel::DisplayListSecond, [this](pmFlags flags) { return level5(flags); });
  registrations_[2].emplace(memory, ReclaimLevel::DisplayListThird, [this](pmFlags flags) { return level6(flags); });
}

// A first round whose first requests free something stops there; otherwise, and in every later
// round of the same reclaim, the later requests are sent too.
bool DisplayListReclaim::level3(pmFlags flags) {
  const int previous = phase_;
  phase_ = 1;
  bool freed = false;
  for (const std::uint32_t mask : kFirstRequests) freed = ask(mask, flags) || freed;
  if (freed && previous == 0) return true;
  static_cast<void>(ask(kFirstLaterRequests[0], flags));
  return ask(kFirstLaterRequests[1], flags) || freed;
}

bool DisplayListReclaim::level5(pmFlags flags) {
  phase_ = 2;
  bool freed = false;
  for (const std::uint32_t mask : kSecondRequests) freed = ask(mask, flags) || freed;
  return freed;
}

bool DisplayListReclaim::level6(pmFlags flags) {
  phase_ = 3;
  const bool freed = ask(kThirdRequest, flags);
  phase_ = 0;
  return freed;
}

}  // namespace xpsrender
