// Setting a page up on the device and delivering it: the FixedPage's size and boxes, the device's
// adjustment, the placement on the media, the colour set-up and the framing of the graphics
// layer's device; then the finished page handed to the device, or a blank pad page in its place.
#pragma once

#include <optional>
#include <string_view>

#include "xps/flow/page_record.h"
#include "xps/job.h"
#include "xps/ticket/page_scaling.h"

namespace xpsrender {

// A box attribute: four numbers, each of the first three followed by one separator of any kind.
// What does not read is (0, 0, -1, -1), which no box check accepts.
PageBox XPSAttrBoxParse(std::string_view text);

// The boxes that the FixedPage's checks keep, each defaulting to the page (with warnings).
PageBox checkedContentBox(MessageLog& log, const std::optional<PageBox>& given, double width, double height);
PageBox checkedBleedBox(MessageLog& log, const std::optional<PageBox>& given, double width, double height);

// Frames the graphics layer's page for the FixedPage, or for a blank pad page like the last one
// when there is none. A pad page before any page named a media answers Special, framing nothing.
XPSResult XPSPrintTicketSetupPage(XPSJob& job, const FixedPageInfo* page);

// Frames the graphics layer's device with the page settings' raster and transform.
XPSResult XPSSetupDevice(XPSJob& job, const XPSPageSettings& page);

// Finishes the page that is being built and hands it to the device.
XPSResult XPSPrintPage(XPSJob& job, bool pad);

// The page's raster format, as the device chooses it for the page's output colour, and the raster
// width in whole words.
class PageRenderFormat final : public XPSColorSetup {
 public:
  XPSResult XPSSetPageRenderInfo(XPSJob& job, XPSPageSettings& page) override;
};

// The page output of a real job: through the graphics layer and the device.
class DevicePageOutput final : public XPSPageOutput {
 public:
  XPSResult XPSSetupPadPage(XPSJob& job) override { return XPSPrintTicketSetupPage(job, nullptr); }
  XPSResult XPSPrintPage(XPSJob& job, bool pad) override { return xpsrender::XPSPrintPage(job, pad); }
};

}  // namespace xpsrender
