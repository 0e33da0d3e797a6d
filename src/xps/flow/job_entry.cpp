#include "xps/flow/job_entry.h"

#include <optional>

#include "base/display_list_reclaim.h"
#include "font/font_start.h"
#include "graphics/state.h"
#include "page/page.h"
#include "xps/content/content_handlers.h"
#include "xps/content/device_colors.h"
#include "xps/content/font_cache.h"
#include "xps/flow/document_flow.h"
#include "xps/flow/fixed_page.h"
#include "xps/flow/page_setup.h"
#include "xps/job.h"
#include "xps/package/package.h"
#include "xps/ticket/ticket_reader.h"

namespace xpsrender {

namespace {

// Makes the page's display list current, screened and white. An ordinary page is transparent: it
// composites the bands that meet transparency in the blend space and converts the others, both
// through the colour manager. A page marked Opaque is drawn directly in device colours.
XPSResult realizePage(XPSJob& job, XPSDeviceColors& colors) {
  PDIState& pdi = *job.pdi;
  const PDIDeviceBlock& block = pdi.deviceBlock();
  const bool transparent = job.settings.page.opaque == 0;
  RETURN_IF_FAILED(colors.XPSBeginPage(job, job.pageFormat, transparent));
  DLPage::Options options;
  if (transparent) {
    options.blendSpace = colors.blendSpace();
    options.owner = &colors;
  }
  auto page = DLPage::DLPageCreate(
      job.memory, job.pageFormat, transparent ? colors.deviceSpace() : nullptr,
      transparent ? colors.sourceSpace() : nullptr, static_cast<std::int32_t>(block.pageWidth),
      static_cast<std::int32_t>(block.pageHeight), static_cast<std::int32_t>(job.pageBandRows), std::move(options));
  if (!page) return XPSFail(job.log, XPSResult::OutOfMemory, "The page's display list could not be made");
  // Paper is white: the blend space's white on a transparent page, else the device's.
  std::array<std::uint8_t, 16> white{};
  std::size_t bytes = 0;
  if (transparent) {
    const DLColorSpace& blend = *colors.blendSpace();
    white = XPSDeviceColors::XPSWhiteOf(blend);
    bytes = blend.bytesPerColor();
    if (page->DLSetColorSpace(colors.blendSpace()) != DLResult::Ok) return XPSResult::DLError;
  } else {
    white.fill(job.pageFormat.additive() ? 0xFF : 0x00);
    bytes = job.pageFormat.bytesPerColor();
  }
  if (page->DLSetColor(std::span(white).first(std::min(bytes, white.size()))) != DLResult::Ok)
    return XPSResult::DLError;
  pdi.PDIRsetdevice(page);
  // Page content paints in its own fill mode: white is drawn too, not skipped as paper.
  constexpr std::uint32_t kPageContentMode = 4;
  if (page->fillMode() != kPageContentMode && page->changeMode(kPageContentMode) != DLResult::Ok)
    return XPSResult::DLError;
  std::span<const std::shared_ptr<DLScreen>> screens;
  RETURN_IF_FAILED(colors.XPSPageScreens(job, job.pageFormat, screens));
  if (!screens.empty() && page->DLSetScreens(screens) != DLResult::Ok)
    return XPSFail(job.log, XPSResult::DLError, "The page's halftone screens could not be set");
  if (pdi.PDIRerasepage() != PDIResult::Ok) return XPSResult::PDIError;
  return XPSResult::Ok;
}

}  // namespace

XPSResult XPSInterpretJob(pmContext& memory, XPSDevice& device, MessageLog& log, const DispositionTable& dispositions,
                          PartDirectory& directory) {
  log.XPSLogSetErrorTextHook(XPSErrorText);
  const auto interpreted = catchOutOfMemory(std::optional<XPSResult>(), [&]() -> std::optional<XPSResult> {
    auto pdi = memory.makeUnique<PDIState>(memory);
    if (!pdi) return XPSFail(log, XPSResult::OutOfMemory, "The job's graphics state could not be made");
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

    // The cache lets go of its fonts before the switch terminates them; under a shortage it gives
    // back the glyphs that nothing draws with.
    XPSFontCache fontCache(memory, fonts, log);
    const ReclaimRegistration fontReclaim(memory, ReclaimLevel::FontCache,
                                          [&fontCache](pmFlags) { return fontCache.XPSFontCacheMemoryReclaim(); });

    XPSJob job(memory, log, dispositions, device);
    job.fonts = &fontCache;
    job.setDarkenText = [&fontCache](std::uint8_t level) { fontCache.darkenText = level; };
    ElementHandlers handlers;
    Package package(directory, handlers);
    installPrintTicketHandlers(handlers);
    installDocumentFlowHandlers(handlers);
    installContentHandlers(handlers);
    installFixedPageHandlers(handlers);
    DevicePageOutput pages;
    PageRenderFormat format;
    job.handlers = &handlers;
    job.package = &package;
    job.pdi = pdi.get();
    job.pages = &pages;
    job.colorSetup = &format;
    XPSDeviceColors colors(memory);
    job.colors = &colors;
    job.realizeDevice = [&colors](XPSJob& current) { return realizePage(current, colors); };
    return XPSInterpretPackage(job);
  });
  return interpreted ? *interpreted : XPSFail(log, XPSResult::OutOfMemory, "The job ran out of memory");
}

}  // namespace xpsrender
