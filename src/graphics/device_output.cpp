#include "graphics/device_output.h"

#include <algorithm>

namespace xpsrender {

GlueResult PDIDeviceResult(DLResult result) {
  switch (result) {
    case DLResult::Ok:
    case DLResult::OverLimit: return GlueResult::Ok;
    case DLResult::OutOfMemory: return GlueResult::NoMemory;
    default: return GlueResult::DeviceRefused;
  }
}

GlueResult PDIDeviceOutput::fillSpan(std::int32_t y, std::int32_t x0, std::int32_t x1) {
  return PDIDeviceResult(device_.DLFillSpan({y - originY_, std::min(x0, x1) - originX_, std::max(x0, x1) - originX_}));
}

// The device reads a stream from bit (y mod 8) of its first byte, y being the trapezoid's first
// row on the device; the coalescer wrote it for the page row, so it is moved when they differ.
GlueResult PDIDeviceOutput::fillTrapezoid(const PDITrapezoid& t) {
  if (t.height < 1) return GlueResult::Ok;
  const std::int32_t y = t.top - originY_;
  const auto first = static_cast<std::uint32_t>(y & 7);
  const std::size_t bytes = DLCarryBits::streamBytes(y, t.height);
  // Placed as the device reads them already (the origin moves by whole bytes of rows).
  const bool inPlace = first == t.bitOffset;
  if (!inPlace) carry_.assign(2 * bytes, 0);
  const auto place = [&](std::span<const std::uint8_t> source, std::size_t at) -> std::span<const std::uint8_t> {
    if (source.empty()) return {};
    if (inPlace) return source.first(std::min(bytes, source.size()));
    for (std::uint32_t k = 0; k + 1 < static_cast<std::uint32_t>(t.height); ++k) {
      const std::uint32_t from = t.bitOffset + k, to = first + k;
      if ((source[from >> 3] >> (from & 7)) & 1) carry_[at + (to >> 3)] |= static_cast<std::uint8_t>(1u << (to & 7));
    }
    return std::span<const std::uint8_t>(carry_).subspan(at, bytes);
  };
  DLTrapezoid trapezoid;
  trapezoid.y = y;
  trapezoid.xl = t.left - originX_;
  trapezoid.xr = t.right - originX_;
  trapezoid.rows = t.height;
  trapezoid.dxl = std::int32_t{t.leftStep};  // signed steps
  trapezoid.dxr = std::int32_t{t.rightStep};
  trapezoid.left = DLCarryBits(place(t.leftCarry, 0), y, t.height);
  trapezoid.right = DLCarryBits(place(t.rightCarry, bytes), y, t.height);
  return PDIDeviceResult(device_.DLFillTrapezoid(trapezoid));
}

GlueResult PDIDeviceOutput::fillRect(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
  return PDIDeviceResult(device_.DLFillRect({x0 - originX_, y0 - originY_, x1 - originX_, y1 - originY_}));
}

}  // namespace xpsrender
