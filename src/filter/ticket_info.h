// Gathering the PrintTicket XML of every level, which page starts and several queries carry.
#pragma once

#include "platform/hresult.h"
#include "xps/ticket/settings.h"

namespace xpsrender::filter {

class RenderCore;

// Fills the core's TicketInfo from the four ticket parts of the settings: job, document, page and
// the page level's kept copy. The job's ticket is read once, a document's once per document.
platform::HRESULT FillTicketInfo(RenderCore& core, const XPSSettings& settings);

}  // namespace xpsrender::filter
