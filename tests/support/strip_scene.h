// Lists of the kind a gradient makes, for the tests of the devices that take runs of strips at
// once, and a filter that makes a replay send them one by one.
#pragma once

#include <cstdint>
#include <memory>
#include <random>

#include "display/device.h"
#include "display/recorder.h"

namespace xpsrender {

// Hides DLFillStrips from the device behind it, so that a replay sends strips one by one.
class OneByOne final : public DLForwardingDevice {
 public:
  OneByOne(pmContext& memory, const std::shared_ptr<DLRenderDevice>& next)
      : DLForwardingDevice(memory, DLDeviceType::OtFilter, next->format(), next) {}
};

// Random paint over the band, then runs of strips of one colour and opacity each, side by side
// over the same rows (now and then with a gap, an overlap, a strip without its own colour or
// opacity, or right to left), with other drawing between the runs, and last a span that paints
// with what the runs left in force.
class StripScene {
 public:
  StripScene(std::uint32_t seed, std::uint32_t colorBytes, DLRect band)
      : random_(seed), bytes_(colorBytes), band_(band) {}

  void record(DLBuild& list);

 private:
  int below(int n) { return static_cast<int>(random_() % static_cast<std::uint32_t>(n)); }
  std::int32_t between(std::int32_t low, std::int32_t high) { return low + below(high - low + 1); }
  void color(DLBuild& list, bool present);
  void alpha(DLBuild& list, bool present);

  std::mt19937 random_;
  std::uint32_t bytes_;
  DLRect band_;
};

}  // namespace xpsrender
