// What a fill paints on: the operations of the current device that fills, strokes and clips
// reach, in device pixels after the device origin is taken off. Ends are inclusive.
#pragma once

#include <cstdint>
#include <span>

#include "graphics/result.h"

namespace xpsrender {

// Rows top .. top + height - 1. Each side starts at its first-row x and moves by its base step
// per row, or by the base step + 1 where its carry bit for that row step is set (bit k of the
// stream, least significant bit first, is the step from row top + k to top + k + 1; bits start at
// the low three bits of the top row, as the display list stores them).
struct PDITrapezoid {
  std::int32_t top = 0;
  std::int32_t height = 0;
  std::int32_t left = 0;
  std::int32_t right = 0;
  std::int8_t leftStep = 0;
  std::int8_t rightStep = 0;
  std::span<const std::uint8_t> leftCarry;  // empty: every step is the base step
  std::span<const std::uint8_t> rightCarry;
  std::uint32_t bitOffset = 0;  // index of the first row step's bit
};

class PDIFillDevice {
 public:
  virtual ~PDIFillDevice() = default;
  virtual GlueResult fillSpan(std::int32_t y, std::int32_t x0, std::int32_t x1) = 0;
  virtual GlueResult fillRect(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) = 0;
  virtual GlueResult fillTrapezoid(const PDITrapezoid& trapezoid) = 0;
  // Whether spans are to be coalesced into trapezoids for this device.
  virtual bool takesTrapezoids() const = 0;
};

// Paints the rows of a trapezoid as spans, as a device that has no trapezoid operation does.
GlueResult PDITrapezoidToSpans(const PDITrapezoid& trapezoid, PDIFillDevice& device);

}  // namespace xpsrender
