// A fill device for the fill tests that logs the runs of pixels painted.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "graphics/fill/fill_device.h"
#include "graphics/fill/span_coalescer.h"

namespace xpsrender::testing {

// The runs of pixels a fill paints, row by row, from spans, rectangles and trapezoids alike; a
// pixel painted twice is counted.
class RunLog final : public PDIFillDevice {
 public:
  explicit RunLog(bool trapezoids) : trapezoids_(trapezoids) {}
  GlueResult fillSpan(std::int32_t y, std::int32_t x0, std::int32_t x1) override {
    ++records_;
    runs_.push_back({y, x0, x1});
    return GlueResult::Ok;
  }
  GlueResult fillRect(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) override {
    ++records_;
    for (std::int32_t y = y0; y <= y1; ++y) runs_.push_back({y, x0, x1});
    return GlueResult::Ok;
  }
  GlueResult fillTrapezoid(const PDITrapezoid& t) override {
    ++records_;
    // A trapezoid no higher than the display list holds, with the carry bits of every row step,
    // and sides whose steps, a carry's included, lie within the coalescer's reach.
    const auto bits = static_cast<std::size_t>(t.bitOffset) + static_cast<std::size_t>(t.height) - 1;
    const auto lacking = [&](std::span<const std::uint8_t> carry) { return !carry.empty() && carry.size() * 8 < bits; };
    const auto far = [](std::int32_t step, std::span<const std::uint8_t> carry) {
      return step < -PDISpanCoalescer::kMaxStep || step + (carry.empty() ? 0 : 1) > PDISpanCoalescer::kMaxStep;
    };
    if (t.height > PDISpanCoalescer::kMaxRunHeight || lacking(t.leftCarry) || lacking(t.rightCarry) ||
        far(t.leftStep, t.leftCarry) || far(t.rightStep, t.rightCarry))
      ++unfit_;
    const std::int64_t records = records_;
    const GlueResult result = PDITrapezoidToSpans(t, *this);
    records_ = records;
    return result;
  }
  bool takesTrapezoids() const override { return trapezoids_; }
  std::int64_t unfit() const { return unfit_; }
  // The calls made: spans, rectangles and trapezoids.
  std::int64_t records() const { return records_; }

  // The runs in order, those that abut joined; `twice` counts the pixels painted more than once.
  std::vector<std::array<std::int32_t, 3>> runs(std::int64_t& twice) const {
    std::vector<std::array<std::int32_t, 3>> sorted = runs_, joined;
    std::sort(sorted.begin(), sorted.end());
    for (const auto& r : sorted) {
      if (!joined.empty() && joined.back()[0] == r[0] && r[1] <= joined.back()[2] + 1) {
        twice += std::max(0, std::min(r[2], joined.back()[2]) - r[1] + 1);
        joined.back()[2] = std::max(joined.back()[2], r[2]);
      } else {
        joined.push_back(r);
      }
    }
    return joined;
  }

 private:
  bool trapezoids_;
  std::int64_t unfit_ = 0, records_ = 0;
  std::vector<std::array<std::int32_t, 3>> runs_;
};

}  // namespace xpsrender::testing
