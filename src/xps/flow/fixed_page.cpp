#include "xps/flow/fixed_page.h"

#include "base/ascii.h"
#include "graphics/state.h"
#include "xps/content/dictionary.h"
#include "xps/content/resources.h"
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
  return XPSResult::Ok;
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
