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

GlueResult PDIDeviceOutput::fillRect(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
  return PDIDeviceResult(device_.DLFillRect({x0 - originX_, y0 - originY_, x1 - originX_, y1 - originY_}));
}

}  // namespace xpsrender
