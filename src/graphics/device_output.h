// Where the fills of the graphics layer meet the current display-list device: spans, rectangles
// and trapezoids in page pixels, with the device origin taken off.
//
// A device that records past its memory limit has still recorded, so that answer is success; a
// device out of memory answers NoMemory, and any other refusal DeviceRefused.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <vector>

#include "display/device.h"
#include "graphics/fill/fill_device.h"

namespace xpsrender {

GlueResult PDIDeviceResult(DLResult result);

class PDIDeviceOutput final : public PDIFillDevice {
 public:
  PDIDeviceOutput(DLRenderDevice& device, std::int32_t originX, std::int32_t originY,
                  std::pmr::memory_resource* memory = std::pmr::get_default_resource())
      : device_(device), originX_(originX), originY_(originY), carry_(memory) {}

  GlueResult fillSpan(std::int32_t y, std::int32_t x0, std::int32_t x1) override;
  GlueResult fillRect(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) override;
  GlueResult fillTrapezoid(const PDITrapezoid& trapezoid) override;
  bool takesTrapezoids() const override { return true; }

 private:
  DLRenderDevice& device_;
  std::int32_t originX_, originY_;
  std::pmr::vector<std::uint8_t> carry_;  // both streams, placed for the device's first row
};

}  // namespace xpsrender
