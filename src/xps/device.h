// What the interpreter asks of the device it prints for: the page's raster format, the per-page
// question, the device's part in the PrintTicket settings, and the delivery of finished pages.
// The filter implements it; the interpreter owns the interface.
#pragma once

#include <cstdint>

#include "base/result.h"

namespace xpsrender {

struct XPSJob;
struct XPSPageRecord;

// The kinds of page that the colour set-up asks a raster format for; any other value is colour.
inline constexpr std::uint32_t kMonochromePage = 0;
inline constexpr std::uint32_t kGrayscalePage = 455;
inline constexpr std::uint32_t kColorPage = 0x267C7;

class XPSDevice {
 public:
  // The raster format code for a page of this kind.
  virtual XPSResult XPSQueryColorFormat(std::uint32_t kind, std::uint32_t& format) = 0;
  // Whether the colour set-up must be renewed for the page whose tickets the job holds.
  virtual XPSResult XPSQueryPageInfo(XPSJob& job, std::uint32_t& renew) = 0;
  // The device's defaults, at the start of the job; the adjustment of each ticket level; the
  // adjustment of the page to its FixedPage.
  virtual XPSResult XPSQueryDefaultPrintTicket(XPSJob& job) = 0;
  virtual XPSResult XPSQueryAdjustPrintTicket(XPSJob& job) = 0;
  virtual XPSResult XPSQueryAdjustPrintTicketForFixedPage(XPSJob& job) = 0;
  // A finished page, whose bands the device asks for with XPSRenderBandPlane during the call.
  virtual XPSResult PageCallback(XPSPageRecord& record) = 0;

 protected:
  ~XPSDevice() = default;
};

}  // namespace xpsrender
