#include "xps/flow/fixed_page.h"

#include "base/ascii.h"
#include "graphics/state.h"
#include "xps/flow/page_setup.h"

namespace xpsrender {
namespace {

constexpr ElementId kFixedPage = elementId(NamespaceId::Xps, "FixedPage");

// The FixedPage's attributes, in the schema's order.
enum Attribute : std::size_t { Width, Height, ContentBox, BleedBox, Lang, Name, Opaque };

XPSJob& jobOf(XPSParser& parser) { return *static_cast<XPSJob*>(parser.userContext()); }

XPSResult fixedPageStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
  if (const XPSResult result = parser.XPSParseAttributes(record, attributes, ~0u); result != XPSResult::Ok) {
    return XPSFail(parser.log(), result, "Error from XPSParseAttributes");
  }
  record.work[0] = 1;  // attributes parsed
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
  if (const XPSResult setup = XPSPrintTicketSetupPage(job, &page); setup != XPSResult::Ok) {
    return XPSFail(parser.log(), setup, "Error from XPSPrintTicketSetupPage");
  }
  return XPSResult::Ok;
}

// Drawing waits for the page's drawables; until an element hands one up, a child is none.
XPSResult fixedPageChild(XPSParser& parser, ElementRecord& /*parent*/, ResourcePointer resource) {
  if (!resource || resource->kind() != ResourceKind::Drawable) {
    return XPSFail(parser.log(), XPSResult::InvalidValue, "Error Draw callback must be specified");
  }
  return XPSFail(parser.log(), XPSResult::InvalidValue, "Error Draw callback must be specified");
}

XPSResult fixedPageEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  XPSJob& job = jobOf(parser);
  XPSResult result = code;
  if (code == XPSResult::Ok) {
    result = job.pages->XPSPrintPage(job, false);
    if (result != XPSResult::Ok) XPSLog(parser.log(), result, "Error from XPSPrintPage");
  } else if (record.work[0] != 0) {
    // A failed page is dropped with whatever was drawn of it.
    if (job.pdi != nullptr) job.pdi->PDIRsetdevice(nullptr);
    if (job.settings.sheetPageCount > 0) --job.settings.sheetPageCount;
  }
  static_cast<void>(parser.XPSParserFreeAttributes(record));
  return result;
}

}  // namespace

void installFixedPageHandlers(ElementHandlers& handlers) {
  handlers.set(kFixedPage, {fixedPageStart, fixedPageChild, fixedPageEnd});
}

}  // namespace xpsrender
