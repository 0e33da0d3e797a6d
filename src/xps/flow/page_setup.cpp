/*
 * Turns a FixedPage's size and boxes into a device ready to be drawn on, and hands the finished
 * page over. A box is parsed, then checked against the page, whose own rectangle replaces it when
 * a check fails. Setting up a page settles its settings, counts it, completes a duplex sheet with
 * a blank page where the media changes, then works out scaling and raster format before the device
 * is made. Printing finishes the display list and passes it to the device's callback. The job's
 * backSide, lastMedia and last page settings carry over from one page to the next.
 */
#include "xps/flow/page_setup.h"

#include <cmath>
#include <utility>

#include "base/ascii.h"
#include "base/number.h"
#include "graphics/state.h"

namespace xpsrender {
namespace {

constexpr double kMaxAspect = 500;  // a page longer than this in either direction is refused

// A number after white space, then its separator.
std::optional<double> boxNumber(std::string_view& text, bool separator) {
  std::string_view rest = text;
  skipSpace(rest);
  if (rest.empty() || !(isDigit(rest.front()) || rest.front() == '-' || rest.front() == '+' || rest.front() == '.')) {
    return std::nullopt;
  }
  const auto value = readNumber(rest);
  if (!value) return std::nullopt;
  if (separator) {
    // A separator is asked for only when another number must follow, so text that ends here is
    // already too short.
    if (rest.empty()) return std::nullopt;
    skipNumberSeparator(rest);
  }
  // The caller's text moves on only after success; a failed read leaves it where it was.
  text = rest;
  return value;
}

// Logs each failed test of a box as a warning; the box stands only if none failed.
class BoxChecks {
 public:
  explicit BoxChecks(MessageLog& log) : log_(log) {}
  void check(bool bad, const char* message) {
    if (!bad) return;
    XPSLog(log_, XPSResult::Ok, message);
    valid_ = false;
  }
  bool valid() const { return valid_; }

 private:
  MessageLog& log_;
  bool valid_ = true;
};

// Pages run with every device hook left at its default.
bool XPSDescribeDevice(PDIState&, PDIDeviceDesc& description) {
  description = {};
  return true;
}

}  // namespace

PageBox XPSAttrBoxParse(std::string_view text) {
  PageBox box;
  double* fields[] = {&box.x, &box.y, &box.width, &box.height};
  for (int i = 0; i < 4; ++i) {
    const auto value = boxNumber(text, i < 3);
    // A negative size marks text that does not hold four numbers. For a page of positive size both
    // box checks turn it down and use the whole page: a bleed box, for one, would reach only 0 +
    // -1 = -1. Text after the fourth number is not looked at.
    if (!value) return {0, 0, -1, -1};
    *fields[i] = *value;
  }
  return box;
}

PageBox checkedContentBox(MessageLog& log, const std::optional<PageBox>& given, double width, double height) {
  const PageBox page{0, 0, width, height};
  if (!given) return page;
  const PageBox& box = *given;
  BoxChecks checks(log);
  checks.check(box.x < 0 || box.y < 0, "Ignoring Invalid ContentBox: origin must be greater than or equal to 0");
  // Written as a negation so that a NaN size fails as well.
  checks.check(!(box.width > 0), "Ignoring Invalid ContentBox: Width must be greater than 0");
  checks.check(!(box.height > 0), "Ignoring Invalid ContentBox: Height must be greater than 0");
  checks.check(
      box.x + box.width > width,
      "Ignoring Invalid ContentBox: Width must be less than or equal to the FixedPage Width minus the ContentBox "
      "origin");
  checks.check(
      box.y + box.height > height,
      "Ignoring Invalid ContentBox: Height must be less than or equal to the FixedPage Height minus the ContentBox "
      "origin");
  return checks.valid() ? box : page;
}

PageBox checkedBleedBox(MessageLog& log, const std::optional<PageBox>& given, double width, double height) {
  const PageBox page{0, 0, width, height};
  if (!given) return page;
  const PageBox& box = *given;
  BoxChecks checks(log);
  // A bleed box has to enclose the page. For a page 800 wide, x = -10 with width 820 reaches 810
  // and passes, while width 805 reaches only 795 and the page's rectangle is used instead.
  checks.check(box.x > 0 || box.y > 0, "Ignoring Invalid BleedBox: origin must be less than or equal to 0");
  checks.check(
      width > box.x + box.width,
      "Ignoring Invalid BleedBox: Width must be greater than or equal to the FixedPage Width minus the BleedBox "
      "origin");
  checks.check(
      height > box.y + box.height,
      "Ignoring Invalid BleedBox: Height must be greater than or equal to the FixedPage Height minus the BleedBox "
      "origin");
  return checks.valid() ? box : page;
}

XPSResult XPSSetupDevice(XPSJob& job, const XPSPageSettings& page) {
  if (job.pdi == nullptr) return XPSResult::InternalError;
  PDIState& pdi = *job.pdi;
  pdi.PDIRsetpixelrule(PixelRule::Centre);
  const PageMatrix& m = page.matrix;
  const PDIMatrix matrix{m.a, m.b, m.c, m.d, m.e, m.f, 0};
  pdi.PDIRsetresolution(page.resolutionX, page.resolutionY);
  if (pdi.PDIframedevice(XPSDescribeDevice) != PDIResult::Ok) {
    XPSLog(job.log, XPSResult::PDIError, "PDIframedevice failed");
    return XPSResult::AbandonPage;
  }
  if (pdi.PDIdimensions(page.media.rasterWidth, page.media.rasterHeight, job.pageFormat, matrix) != PDIResult::Ok) {
    XPSLog(job.log, XPSResult::PDIError, "PDIdimensions failed");
    return XPSResult::AbandonPage;
  }
  pdi.bandHeightAsked = static_cast<std::int32_t>(job.pageBandRows);
  // The page callbacks leave their first failure in pageStartResult while the device is realized.
  // It is cleared before and taken out after, so that a recorded failure is returned ahead of the
  // general OutOfMemory, and none is left over for the next page.
  job.pageStartResult = XPSResult::Ok;
  const bool realized = pdi.PDIRealizeDevice();
  RETURN_IF_FAILED(std::exchange(job.pageStartResult, XPSResult::Ok));
  if (!realized) return XPSResult::OutOfMemory;
  if (pdi.PDIRsetCA(1) != PDIResult::Ok) return XPSResult::PDIError;
  return XPSResult::Ok;
}

XPSResult XPSPrintTicketSetupPage(XPSJob& job, const FixedPageInfo* fixedPage) {
  XPSSettings& settings = job.settings;
  XPSPageSettings& page = settings.page;
  if (fixedPage != nullptr) {
    const double w = fixedPage->width;
    const double h = fixedPage->height;
    // The negated tests refuse NaN along with zero and negative sizes. A page of 1000 by 1 has an
    // aspect of 1000 and is refused, while 500 by 1 still passes.
    if (!(w > 0) || !(h > 0) || w / h > kMaxAspect || h / w > kMaxAspect) {
      return XPSFail(job.log, XPSResult::LimitExceeded,
                     "Error from XPSPrintTicketSetupPage - Invalid FixedPage dimensions");
    }
  }
  if (page.scaling == OptionId::Unset) page.scaling = OptionId::None;
  // Without a FixedPage this sets up the blank page that completes a sheet. It takes the settings
  // of the page before it and leaves the page counts alone.
  if (fixedPage == nullptr) {
    if (page.media.size == OptionId::Unset) return XPSResult::Special;
    return XPSSetupDevice(job, settings.lastPage);
  }
  if (page.orientation == OptionId::Unset) {
    page.orientation = fixedPage->width <= fixedPage->height ? OptionId::Portrait : OptionId::Landscape;
  }
  // The fitting below may bring the media to within a few pixels of the FixedPage's size.
  const XPSSheetMedia media{page.media.size, page.media.width, page.media.height};
  settings.fixedPageWidth = static_cast<float>(fixedPage->width);
  settings.fixedPageHeight = static_cast<float>(fixedPage->height);
  // A failure of the device's adjustment is logged, and the page goes on.
  if (const XPSResult adjusted = job.device.XPSQueryAdjustPrintTicketForFixedPage(job); adjusted != XPSResult::Ok) {
    XPSLog(job.log, adjusted, "Error from XPSQueryAdjustPrintTicketForFixedPage");
  }
  // Counted before the steps that can fail. The FixedPage handlers compare sheetPageCount around
  // this call to learn whether a failed page has a place to give back.
  ++settings.job.pageCount;
  ++settings.document.pageCount;
  ++settings.sheetPageCount;
  page.opaque = fixedPage->opaque ? 1 : 0;

  // The back of a sheet with another media than its front starts a new sheet: another option, or
  // another size of the same one.
  if (job.backSide != 0 && media != job.lastMedia) {
    XPSResult padded = XPSPrintTicketSetupPage(job, nullptr);
    if (padded == XPSResult::Ok) padded = XPSPrintPage(job, true);
    if (padded != XPSResult::Ok) return XPSFail(job.log, padded, "Error from XPSPrintTicketSetupPage");
  }
  XPSResult result = XPSSetupPageScaling(job.log, page, *fixedPage);
  // The order matters: this step sets job.pageFormat and rounds the raster width up, and the
  // device set-up after it reads both.
  if (result == XPSResult::Ok && job.colorSetup != nullptr) result = job.colorSetup->XPSSetPageRenderInfo(job, page);
  if (result == XPSResult::Ok) result = XPSSetupDevice(job, page);
  // Kept even when the set-up failed. The media remembered is the one from before the device's
  // adjustment, so that the next page is compared on equal terms.
  settings.lastPage = page;
  job.lastMedia = media;
  return result;
}

XPSResult PageRenderFormat::XPSSetPageRenderInfo(XPSJob& job, XPSPageSettings& page) {
  std::uint32_t kind = kColorPage;
  switch (page.outputColor) {
    // A page whose colour option is unset is treated as a colour page.
    case OptionId::Unset:
    case OptionId::Color: break;
    case OptionId::Grayscale: kind = kGrayscalePage; break;
    case OptionId::Monochrome: kind = kMonochromePage; break;
    default:
      // The ticket named an option of another Feature, which says nothing of the colour.
      XPSLog(job.log, XPSResult::InternalError, "Missing case for OutputColor.kind %d",
             static_cast<int>(page.outputColor));
      return XPSResult::Abort;
  }
  std::uint32_t format = 0;
  if (const XPSResult result = job.device.XPSQueryColorFormat(kind, format); result != XPSResult::Ok) {
    return XPSFail(job.log, result, "Error in XPSSetPageRenderInfo\n");
  }
  // Pages are drawn at 1, 2, 4 or 8 bits a component.
  const std::uint32_t bits = RasterFormatCode(format).bitsPerComponent();
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8) {
    XPSLog(job.log, XPSResult::InternalError, "Unsupported bit depth: %d", static_cast<int>(bits));
    return XPSFail(job.log, XPSResult::Abort, "Error in XPSSetPageRenderInfo\n");
  }
  job.pageFormat = RasterFormatCode(format);
  // Has to come before the device is realized, since the page-start callbacks choose between blend
  // space and device colours by it.
  if (job.pdi != nullptr) job.pdi->PDIRsetTransparency(page.opaque == 0);
  // Rounds up to a multiple of 32 pixels: 2550 becomes (2550 + 31) / 32 * 32 = 2560.
  page.media.rasterWidth = (page.media.rasterWidth + 31) / 32 * 32;
  return XPSResult::Ok;
}

XPSResult XPSPrintPage(XPSJob& job, bool pad) {
  if (job.pdi == nullptr) return XPSResult::InternalError;
  XPSSettings& settings = job.settings;
  XPSPageRecord record;
  record.job = &job;
  record.pageNumber = settings.job.pageCount;
  const PDIDeviceBlock& block = job.pdi->deviceBlock();
  record.width = block.pageWidth;
  record.height = block.pageHeight;
  record.backSide = job.backSide;
  record.pad = pad ? 1 : 0;
  // The record already holds this page's side, so the flip is for the next page. It happens even
  // if finishing the page fails below.
  if (settings.duplex != 0) job.backSide ^= 1;
  if (job.pdi->PDIFinishPage(record.page, record.format) != PDIResult::Ok) {
    return XPSFail(job.log, XPSResult::PDIError, "PDIFinishPage returned error");
  }
  record.maxBandRows = job.pageBandRows;
  const XPSResult result = job.device.PageCallback(record);
  if (result != XPSResult::Ok) XPSLog(job.log, result, "PageCallback returned error");
  record.page.reset();
  // The count starts again whether or not the callback succeeded; a page that could not be
  // finished has returned earlier and leaves it as it was.
  settings.sheetPageCount = 0;
  return result;
}

}  // namespace xpsrender
