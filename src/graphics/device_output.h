// Where the fills of the graphics layer meet the current display-list device: spans, rectangles
// and trapezoids in page pixels, with the device origin taken off.
//
// A device that records past its memory limit has still recorded, so that answer is success; a
// device out of memory answers NoMemory, and any other refusal DeviceRefused.
#pragma once

#include <cstdint>

#include "display/device.h"
#include "graphics/fill/fill_device.h"

namespace xpsrender {

GlueResult PDIDeviceResult(DLResult result);

class PDIDeviceOutput final : public PDIFillDevice {
 public:
  PDIDeviceOutput(DLRenderDevice& device, std::int32_t originX, std::int32_t originY)
      : device_(device), originX_(originX), originY_(originY) {}

  GlueResult fillSpan(std::int32_t y, std::int32_t x0, std::int32_t x1) override;
  GlueResult fillRect(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) override;
  // Sent row by row as spans until the device's carry streams can be built here.
  GlueResult fillTrapezoid(const PDITrapezoid& trapezoid) override { return PDITrapezoidToSpans(trapezoid, *this); }
  bool takesTrapezoids() const override { return false; }

 private:
  DLRenderDevice& device_;
  std::int32_t originX_, originY_;
};

}  // namespace xpsrender
