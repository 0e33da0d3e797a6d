// A finished page on its way to the device, and the rendering of one band of one plane of it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "display/device.h"
#include "xps/job.h"

namespace xpsrender {

struct XPSPageRecord {
  XPSJob* job = nullptr;
  std::shared_ptr<DLRenderDevice> page;  // the finished page display list
  std::uint32_t pageNumber = 0;          // the job's page count
  std::uint32_t width = 0;               // device pixels
  std::uint32_t height = 0;
  std::uint32_t maxBandRows = 0;  // the most rows that one render call gives
  RasterFormatCode format;
  std::uint32_t backSide = 0;
  std::uint32_t pad = 0;  // a blank page that completes a duplex sheet
};

// Renders the rows of one plane from `firstRow` into `buffer`: as many rows as the band height
// allows, rows of the page width rounded up to whole 32-bit words. The page may change `format`.
// PDIError when the page cannot give the band.
XPSResult XPSRenderBandPlane(const XPSPageRecord& record, std::uint32_t firstRow, RasterFormatCode& format,
                             PlaneType plane, std::span<std::uint8_t> buffer);
// The same for several planes at once, plane i into buffers[i]: the page draws a band once for all
// of them. A page answers all zero (or all ones) only when every plane is. `held`, for buffers that
// the caller keeps from one band to the next and lets nobody else write, says what they hold: a
// band then writes only the rows that differ. It says the same of them afterwards.
XPSResult XPSRenderBandPlanes(const XPSPageRecord& record, std::uint32_t firstRow, RasterFormatCode& format,
                              std::span<const PlaneType> planes, std::span<const std::span<std::uint8_t>> buffers,
                              DLHeldPlanes* held = nullptr);

}  // namespace xpsrender
