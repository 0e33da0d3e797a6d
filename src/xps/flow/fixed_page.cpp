#include "xps/flow/fixed_page.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/ascii.h"
#include "graphics/state.h"
#include "xps/content/dictionary.h"
#include "xps/content/geometry.h"
#include "xps/content/resources.h"
#include "xps/content/scopes.h"
#include "xps/flow/page_setup.h"

namespace xpsrender {
namespace {

constexpr ElementId kFixedPage = elementId(NamespaceId::Xps, "FixedPage");

// The FixedPage's attributes, in the schema's order.
enum Attribute : std::size_t { Width, Height, ContentBox, BleedBox, Lang, Name, Opaque };

// The element's own words: how far its start came, and whether the page holds a place on the sheet.
constexpr std::size_t kStage = 0;
constexpr std::size_t kSheetPlace = 1;
enum Stage : std::uint32_t { AttributesParsed = 1, DictionaryPushed = 2 };

// The parser's user context of a page part is the page content's.
XPSJob& jobOf(XPSParser& parser) { return XPSContentContextOf(parser)->job; }

// What a page draws beyond its bleed box is trimmed away with the paper. Where the page's placement
// leaves part of the imageable area outside that box (a page fitted to media of another shape, or
// smaller than its media), the page's content is clipped to the box; elsewhere the raster's own
// edges trim it, and nothing is added.
XPSResult clipToBleedBox(XPSParser& parser, XPSJob& job, const PageBox& box) {
  const XPSPageSettings& page = job.settings.page;
  const PageMatrix& m = page.matrix;
  const std::array<std::array<double, 2>, 4> corners{{{box.x, box.y},
                                                      {box.x + box.width, box.y},
                                                      {box.x + box.width, box.y + box.height},
                                                      {box.x, box.y + box.height}}};
  double left = std::numeric_limits<double>::infinity();
  double top = left;
  double right = -left;
  double bottom = -left;
  for (const auto& [x, y] : corners) {
    const double dx = double{m.a} * x + double{m.c} * y + double{m.e};
    const double dy = double{m.b} * x + double{m.d} * y + double{m.f};
    left = std::min(left, dx), right = std::max(right, dx);
    top = std::min(top, dy), bottom = std::max(bottom, dy);
  }
  if (!std::isfinite(left) || !std::isfinite(right) || !std::isfinite(top) || !std::isfinite(bottom)) {
    return XPSResult::Ok;
  }
  // The imageable area in pixels, without the padding that rounds the raster's rows to words. A
  // pixel is inside the box when its centre is.
  const double width = page.media.imageableWidth / 25400.0 * page.resolutionX;
  const double height = page.media.imageableHeight / 25400.0 * page.resolutionY;
  if (left <= 0.5 && top <= 0.5 && right >= width - 0.5 && bottom >= height - 0.5) return XPSResult::Ok;

  const std::shared_ptr<XPSGeometry> geometry = XPSNewResource<XPSGeometry>(parser.memory());
  if (!geometry) return XPSFail(parser.log(), XPSResult::OutOfMemory, "XPS Memory error in XPSFixedPageStart()");
  const XPSResult built = catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    XPSFigure& figure = geometry->figures.emplace_back(geometry->inlineMemory());
    const auto point = [&](std::size_t corner) {
      return PDIPoint{static_cast<float>(corners[corner][0]), static_cast<float>(corners[corner][1])};
    };
    figure.start = point(0);
    figure.closed = true;
    PDIResult code = figure.path.PDIRmovetods(point(0));
    for (std::size_t corner = 1; corner < corners.size() && code == PDIResult::Ok; ++corner) {
      code = figure.path.PDIRlinetods(point(corner));
    }
    if (code == PDIResult::Ok) code = figure.path.PDIRclosepath();
    return code == PDIResult::Ok ? XPSResult::Ok : XPSResult::OutOfMemory;
  });
  if (built != XPSResult::Ok) return XPSFail(parser.log(), built, "XPS Memory error in XPSFixedPageStart()");
  geometry->fillRule = FillRule::NonZero;
  return XPSPathFigureDraw(*job.pdi, parser.log(), geometry, "FixedPage");
}

XPSResult fixedPageStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
  if (const XPSResult result = parser.XPSParseAttributes(record, attributes, ~0u); result != XPSResult::Ok) {
    return XPSFail(parser.log(), result, "Error from XPSParseAttributes");
  }
  record.work[kStage] = AttributesParsed;
  if (const XPSResult pushed = XPSRMIncrementDictionaryStack(parser); pushed != XPSResult::Ok) {
    return XPSFail(parser.log(), pushed, "Error from XPSRMIncrementDictionaryStack");
  }
  record.work[kStage] = DictionaryPushed;
  XPSJob& job = jobOf(parser);
  XPSResult result = XPSResult::Ok;
  if (!record.has(Width)) result = XPSFail(parser.log(), XPSResult::InvalidAttribute, "Need FixedPage width attribute");
  if (!record.has(Height)) {
    result = XPSFail(parser.log(), XPSResult::InvalidAttribute, "Need FixedPage height attribute");
  }
  if (result != XPSResult::Ok) return result;
  FixedPageInfo page;
  page.width = record[Width].number;
  page.height = record[Height].number;
  const auto box = [&](Attribute attribute) {
    return record.has(attribute) ? std::optional(XPSAttrBoxParse(record[attribute].text)) : std::nullopt;
  };
  page.contentBox = checkedContentBox(parser.log(), box(ContentBox), page.width, page.height);
  page.bleedBox = checkedBleedBox(parser.log(), box(BleedBox), page.width, page.height);
  page.opaque = record.has(Opaque) && equalsIgnoringCase(record[Opaque].text, "true");
  // The set-up counts the page on the sheet early, and may fail after that.
  const std::uint32_t sheetPages = job.settings.sheetPageCount;
  const XPSResult setup = XPSPrintTicketSetupPage(job, &page);
  record.work[kSheetPlace] = job.settings.sheetPageCount > sheetPages ? 1 : 0;
  if (setup != XPSResult::Ok) return XPSFail(parser.log(), setup, "Error from XPSPrintTicketSetupPage");
  return clipToBleedBox(parser, job, page.bleedBox);
}

// Each drawable child is drawn onto the page as it arrives.
XPSResult fixedPageChild(XPSParser& parser, ElementRecord& /*parent*/, ResourcePointer resource) {
  // The drawing takes the last reference.
  auto drawable = XPSResourceAs<XPSDrawable>(std::move(resource));
  if (!drawable) return XPSFail(parser.log(), XPSResult::InvalidValue, "Error Draw callback must be specified");
  XPSJob& job = jobOf(parser);
  const XPSResult drawn = XPSDraw(std::move(drawable), job, *job.pdi);
  XPSReleaseSpares(parser);
  if (XPSDrawSucceeded(drawn)) return XPSResult::Ok;
  return XPSFail(parser.log(), drawn, "Error from Draw callback");
}

XPSResult fixedPageEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  XPSJob& job = jobOf(parser);
  XPSResult result = code;
  if (code == XPSResult::Ok) {
    result = job.pages->XPSPrintPage(job, false);
    if (result != XPSResult::Ok) XPSLog(parser.log(), result, "Error from XPSPrintPage");
  } else if (record.work[kSheetPlace] != 0) {
    // A failed page is dropped with whatever was drawn of it, and gives its place on the sheet
    // back, so that nothing is delivered in its stead.
    if (job.pdi != nullptr && job.pdi->currentDevice()) job.pdi->PDIRsetdevice(nullptr);
    --job.settings.sheetPageCount;
  }
  if (record.work[kStage] == DictionaryPushed) {
    if (const XPSResult popped = XPSRMDecrementDictionaryStack(parser); popped != XPSResult::Ok) {
      result = XPSFail(parser.log(), popped, "Error from XPSRMDecrementDictionaryStack");
    }
  }
  static_cast<void>(parser.XPSParserFreeAttributes(record));
  // The last clip intersection of this page serves no other; its polygons are let go.
  if (job.pdi != nullptr) job.pdi->clips().PDIClipCacheReset();
  return result;
}

}  // namespace

void installFixedPageHandlers(ElementHandlers& handlers) {
  handlers.set(kFixedPage, {fixedPageStart, fixedPageChild, fixedPageEnd});
}

}  // namespace xpsrender
