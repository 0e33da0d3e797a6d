#include "xps/flow/job_entry.h"

#include "base/display_list_reclaim.h"
#include "font/font_start.h"
#include "graphics/state.h"
#include "xps/flow/document_flow.h"
#include "xps/flow/fixed_page.h"
#include "xps/flow/page_setup.h"
#include "xps/job.h"
#include "xps/package/package.h"
#include "xps/ticket/ticket_reader.h"

namespace xpsrender {

XPSResult XPSInterpretJob(pmContext& memory, XPSDevice& device, MessageLog& log, const DispositionTable& dispositions,
                          PartDirectory& directory) {
  log.XPSLogSetErrorTextHook(XPSErrorText);
  return catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    auto pdi = memory.makeUnique<PDIState>(memory);
    if (!pdi) return XPSResult::OutOfMemory;
    pdi->PDIRsetpixelrule(PixelRule::Centre);

    // The page being built gives memory back when the job runs short.
    DisplayListReclaim reclaim([&pdi](std::uint32_t mask, pmFlags) {
      const std::shared_ptr<DLRenderDevice> page = pdi->currentDevice();
      return page && page->DLReclaim(mask, 0) == DLResult::Ok;
    });
    reclaim.registerWith(memory);

    FRSSwitch fonts;
    if (const XPSResult started = XPSStartUpFonts(fonts, memory, log); started != XPSResult::Ok) {
      XPSLog(log, XPSResult::Ok, "XPSStartUpFonts failed - result: %d", started);
      return started;
    }

    XPSJob job(memory, log, dispositions, device);
    ElementHandlers handlers;
    Package package(directory, handlers);
    installPrintTicketHandlers(handlers);
    installDocumentFlowHandlers(handlers);
    installFixedPageHandlers(handlers);
    DevicePageOutput pages;
    PageRenderFormat format;
    job.handlers = &handlers;
    job.package = &package;
    job.pdi = pdi.get();
    job.pages = &pages;
    job.colorSetup = &format;
    return XPSInterpretPackage(job);
  });
}

}  // namespace xpsrender
