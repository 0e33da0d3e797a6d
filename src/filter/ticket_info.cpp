/*
 * Collects the PrintTicket bytes of four levels in the core's ticket cache and points its
 * TicketInfo slots there. The slots own nothing and hold good only until their buffer is refilled.
 * Job and document bytes can be reused by later calls; the two page levels are read anew.
 */
#include "filter/ticket_info.h"

#include <new>

#include "filter/render_core.h"

namespace xpsrender::filter {
namespace {

// The part's bytes into `cache`, which keeps its capacity.
bool readPart(XPSPart& part, std::vector<std::uint8_t>& cache) {
  pmUnique<XPSInputStream> stream;
  if (part.XPSPartOpenStream(stream) != XPSResult::Ok || !stream) return false;
  cache.clear();
  return XPSInputStreamDrain(*stream, [&](ByteSpan bytes) {
           cache.insert(cache.end(), bytes.begin(), bytes.end());
           return XPSResult::Ok;
         }) == XPSResult::Ok;
}

}  // namespace

platform::HRESULT FillTicketInfo(RenderCore& core, const XPSSettings& settings) {
  TicketInfo& info = core.ticketInfo();
  auto& cache = core.ticketCache();
  const TicketSlot empty{nullptr, 0};
  // Cleared first, so that a level without a ticket, or one after a failed read, does not keep
  // showing an earlier call's bytes.
  info.job = info.document = info.page = info.pageCopy = empty;
  XPSPart* parts[] = {settings.job.ticket.get(), settings.document.ticket.get(), settings.page.ticket.get(),
                      settings.lastPage.ticket.get()};
  TicketSlot* slots[] = {&info.job, &info.document, &info.page, &info.pageCopy};
  const bool documentCached = core.documentInfo().documentNumber == settings.job.documentCount + 1;
  try {
    for (std::size_t i = 0; i < 4; ++i) {
      if (parts[i] == nullptr) continue;
      // The address alone does not prove a match, as a later part may reuse it; the document
      // number must agree too.
      const bool cached = (i == 0 && !cache[0].empty()) ||
                          (i == 1 && documentCached && !cache[1].empty() && core.cachedDocumentTicket() == parts[i]);
      if (!cached) {
        if (!readPart(*parts[i], cache[i])) return platform::E_FAIL;
        if (i == 1) core.cachedDocumentTicket() = parts[i];
      }
      *slots[i] = {cache[i].data(), cache[i].size()};
    }
  } catch (const std::bad_alloc&) {
    return platform::E_FAIL;
  }
  return platform::S_OK;
}

}  // namespace xpsrender::filter
