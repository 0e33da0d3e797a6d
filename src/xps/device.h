// What the interpreter asks of the device it prints for: the page's raster format, the per-page
// question, the device's part in the PrintTicket settings, and the delivery of finished pages.
// The filter implements it; the interpreter owns the interface.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/result.h"
#include "color/resource_request.h"

namespace xpsrender {

struct XPSJob;
struct XPSPageRecord;

// Which colour-resource usages the device supplies: those asked, those it supplies of them, and
// those it flags.
struct XPSScreenKinds {
  struct List {
    std::uint32_t count = 0;
    std::array<std::uint32_t, 10> kinds{};
    void add(std::uint32_t kind) {
      if (count < kinds.size()) kinds[count++] = kind;
    }
    bool has(std::uint32_t kind) const {
      for (std::uint32_t i = 0; i < count; ++i)
        if (kinds[i] == kind) return true;
      return false;
    }
  };
  List asked, supplied, flagged;
};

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
  // The colour resources: which usages the device supplies (at the first page and at each renewal
  // of the colour set-up), the answers to a batch of requests, and their return once the colour
  // layer has taken them over. A device of no resources of its own supplies none.
  virtual XPSResult XPSQueryScreens(XPSJob&, XPSScreenKinds& kinds) {
    kinds.supplied = kinds.flagged = {};
    return XPSResult::Ok;
  }
  virtual XPSResult XPSQueryColorResources(XPSJob&, std::span<RMResourceRequest>) { return XPSResult::Ok; }
  virtual XPSResult XPSReleaseColorResources(std::span<RMResourceRequest> requests) {
    for (RMResourceRequest& request : requests) request.RMReleaseFiles();
    return XPSResult::Ok;
  }

 protected:
  ~XPSDevice() = default;
};

}  // namespace xpsrender
