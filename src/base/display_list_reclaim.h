// The interpreter's three reclaim levels over the current page's display list. Each asks the page
// device to give memory back in a fixed order of requests; what a request mask means is the
// display list's own business.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/memory.h"

namespace xpsrender {

class DisplayListReclaim {
 public:
  // Asks the page device to reclaim by `mask`: true when it freed something, false when it did not
  // or there is no page device.
  using Request = std::function<bool(std::uint32_t mask, pmFlags flags)>;

  // The request words each level sends, in the order it sends them. What a word asks of the device
  // is the display list's own business; only the values and their order are fixed here.
  static constexpr std::uint32_t kFirstRequests[] = {2, 1, 32};
  static constexpr std::uint32_t kFirstLaterRequests[] = {1u << 16 | 8, 4};  // only the last one counts
  static constexpr std::uint32_t kSecondRequests[] = {2u << 16 | 8, 128, 32};
  static constexpr std::uint32_t kThirdRequest = 16;

  explicit DisplayListReclaim(Request request) : request_(std::move(request)) {}

  // Registers the three levels, and takes them away again when it is destroyed.
  void registerWith(pmContext& memory);

  bool level3(pmFlags flags);
  bool level5(pmFlags flags);
  bool level6(pmFlags flags);

  // 0 outside a reclaim, else the level under way (1 to 3).
  int phase() const { return phase_; }

 private:
  bool ask(std::uint32_t mask, pmFlags flags) { return request_(mask, flags); }

  Request request_;
  int phase_ = 0;
  std::optional<ReclaimRegistration> registrations_[3];
};

}  // namespace xpsrender
