#include "xps/flow/job_entry.h"

#include <optional>

#include "base/display_list_reclaim.h"
#include "font/font_start.h"
#include "graphics/state.h"
#include "page/page.h"
#include "xps/content/content_handlers.h"
#include "xps/content/device_colors.h"
#include "xps/content/font_cache.h"
#include "xps/content/image_store.h"
#include "xps/flow/document_flow.h"
#include "xps/flow/fixed_page.h"
#include "xps/flow/page_setup.h"
#include "xps/job.h"
#include "xps/package/package.h"
#include "xps/ticket/ticket_reader.h"

namespace xpsrender {

namespace {

// Points of the first path buffer.
constexpr std::uint32_t kPathBufferPoints = 100;

// The job's side of the graphics layer. A page made while transparency is on composites the
// bands that meet transparency in the blend space and converts the others, both through the
// colour manager, which sets the page up when it answers the page's spaces; a page marked Opaque
// is drawn directly in device colours and is set up as it starts. Every new page starts white.
class XPSPageCallbacks final : public PDIJobCallbacks {
 public:
  XPSPageCallbacks(XPSJob& job, XPSDeviceColors& colors) : job_(job), colors_(colors) {}

  std::uint32_t pageSpaces(PDIState& state, PDIPageSpaces& spaces) override {
    if (!refuse(colors_.XPSBeginPage(job_, state.deviceBlock().pageFormat, true))) {
      spaces.device = colors_.deviceSpace();
      spaces.source = colors_.sourceSpace();
      spaces.blend = colors_.blendSpace();
      spaces.owner = &colors_;
    }
    return job_.pageStartResult == XPSResult::Ok ? 0 : 1;
  }

  // Page content paints in its own fill mode on every device, in which white is drawn too rather
  // than skipped as paper. A new page is set up and erased as well.
  std::uint32_t pageStart(PDIState& state, DLRenderDevice& device, bool pageStart) override {
    constexpr std::uint32_t kPageContentMode = 4;
    if (device.fillMode() != kPageContentMode && device.changeMode(kPageContentMode) != DLResult::Ok)
      return refuse(XPSResult::DLError) ? 1 : 0;
    if (!pageStart) return 0;
    const PDIDeviceBlock& block = state.deviceBlock();
    const bool transparent = block.deviceTransparency;
    if (!transparent && refuse(colors_.XPSBeginPage(job_, block.pageFormat, false))) return 1;
    if (const XPSResult erased = XPSErasePage(state, device, transparent); erased != XPSResult::Ok) {
      XPSLog(job_.log, erased, "XPSInitContext - Erase Page (XPSErasePage) failed.");
      refuse(erased);
      return 1;
    }
    return 0;
  }

 private:
  // Keeps the first failure for the page set-up to report; true when there is one.
  bool refuse(XPSResult result) {
    if (job_.pageStartResult == XPSResult::Ok) job_.pageStartResult = result;
    return result != XPSResult::Ok;
  }

  // Paper is white, at full opacity: the blend space's white on a transparent page, else the
  // device's, through the page's halftone screens.
  XPSResult XPSErasePage(PDIState& state, DLRenderDevice& page, bool transparent) {
    std::array<std::uint8_t, 16> white{};
    std::size_t bytes = 0;
    if (transparent) {
      const DLColorSpace& blend = *colors_.blendSpace();
      white = colors_.XPSBlendWhite();
      bytes = blend.bytesPerColor();
      if (page.DLSetColorSpace(colors_.blendSpace()) != DLResult::Ok) return XPSResult::DLError;
    } else {
      const RasterFormatCode format = state.deviceBlock().pageFormat;
      white.fill(format.additive() ? 0xFF : 0x00);
      bytes = format.bytesPerColor();
    }
    if (page.DLSetColor(std::span(white).first(std::min(bytes, white.size()))) != DLResult::Ok)
      return XPSResult::DLError;
    if (state.PDIRsetCA(1) != PDIResult::Ok) return XPSResult::PDIError;
    std::span<const std::shared_ptr<DLScreen>> screens;
    RETURN_IF_FAILED(colors_.XPSPageScreens(job_, state.deviceBlock().pageFormat, screens));
    if (!screens.empty() && page.DLSetScreens(screens) != DLResult::Ok)
      return XPSFail(job_.log, XPSResult::DLError, "The page's halftone screens could not be set");
    if (state.PDIRerasepage() != PDIResult::Ok) return XPSResult::PDIError;
    return XPSResult::Ok;
  }

  XPSJob& job_;
  XPSDeviceColors& colors_;
};

// Starts and ends the graphics layer around the job.
class PDIPrologScope {
 public:
  explicit PDIPrologScope(PDIState& state) : state_(state) {}
  ~PDIPrologScope() { state_.PDIRepilog(); }
  PDIPrologScope(const PDIPrologScope&) = delete;
  PDIPrologScope& operator=(const PDIPrologScope&) = delete;

 private:
  PDIState& state_;
};

XPSResult interpretJob(pmContext& memory, XPSDevice& device, MessageLog& log, const DispositionTable& dispositions,
                       PartDirectory& directory) {
  const auto interpreted = catchOutOfMemory(std::optional<XPSResult>(), [&]() -> std::optional<XPSResult> {
    auto pdi = memory.makeUnique<PDIState>(memory);
    if (!pdi) return XPSFail(log, XPSResult::OutOfMemory, "The job's graphics state could not be made");
    pdi->mode = PDIMode::Xps;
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

    XPSImageStore images(memory);

    XPSJob job(memory, log, dispositions, device);
    job.fonts = &fontCache;
    job.images = &images;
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
    XPSPageCallbacks callbacks(job, colors);
    if (const PDIResult started = pdi->PDIRprolog(kPathBufferPoints, &callbacks); started != PDIResult::Ok) {
      XPSLog(log, XPSResult::Ok, "PDIRprolog failed - result: %d", started);
      return XPSResult::PDIError;
    }
    const PDIPrologScope graphics(*pdi);
    pdi->PDIRsetTransparency(true);
    return XPSInterpretPackage(job);
  });
  return interpreted ? *interpreted : XPSFail(log, XPSResult::OutOfMemory, "The job ran out of memory");
}

}  // namespace

XPSResult XPSInterpretJob(pmContext& memory, XPSDevice& device, MessageLog& log, const DispositionTable& dispositions,
                          PartDirectory& directory) {
  log.XPSLogSetErrorTextHook(XPSErrorText);
  // A cancel that nothing below caught ends the job as its cancelled read would.
  try {
    return interpretJob(memory, device, log, dispositions, directory);
  } catch (const JobCancelled&) {
    return XPSFail(log, XPSResult::IOError, "The job was cancelled");
  }
}

}  // namespace xpsrender
