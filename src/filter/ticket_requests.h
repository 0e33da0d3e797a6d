// The device's part in the settings: its defaults at the start of the job, its adjustment of each
// ticket level, and its adjustment of a page to the FixedPage's own size. The device contributes
// the per-user PrintTicket, the sink's media list and margins, and a fixed table of media sizes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "base/bytes.h"
#include "base/result.h"
#include "platform/hresult.h"
#include "xps/ticket/settings.h"
#include "xpsrender/payloads.h"

namespace xpsrender::filter {

using platform::HRESULT;

// What the requests need of the render core.
struct TicketDevice {
  std::span<const std::uint8_t> userTicket;  // empty when the pipeline gave none
  bool reparseUserTicket = false;
  bool assumeStreamOrder = false;
  const MediaListProperty* mediaList = nullptr;
  MarginsProperty* margins = nullptr;
  // Reads a ticket held in memory into the settings at their current level.
  std::function<XPSResult(ByteSpan ticket)> parseTicket;
  // Lets the sink renew the margins property for the level's tickets, then reads it into `margins`.
  std::function<HRESULT()> refreshMargins;
};

// 0 when the sink feeds media of this size with width and height exchanged, 1 when it lists it
// fed as it is, E_FAIL when it does not list it.
HRESULT LookupMediaSwap(const MediaListProperty* mediaList, std::uint32_t width, std::uint32_t height);

XPSResult XPSQueryDefaultPrintTicket(const TicketDevice& device, XPSSettings& settings);
XPSResult XPSQueryAdjustPrintTicket(const TicketDevice& device, XPSSettings& settings);
XPSResult XPSQueryAdjustPrintTicketForFixedPage(XPSSettings& settings);

// Gives a level that names a media its orientation on the device and its printable area; a level
// that names none takes its parent's.
HRESULT QueryMediaAndMargins(const TicketDevice& device, XPSPageSettings& level, const XPSPageSettings* parent);

}  // namespace xpsrender::filter
