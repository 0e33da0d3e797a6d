/*
 * Turns a VisualBrush element into a brush and draws its visual as the content of the tiles. The
 * element's start resolves Transform and Visual to resources on the record; its end reads those
 * and the shared tile attributes into a new brush, which becomes the record's resource. When that
 * brush fills a path, the tile brush base calls back here for the content.
 */
#include "xps/content/visual_brush.h"

#include "xps/content/dictionary.h"
#include "xps/content/drawing_attributes.h"
#include "xps/content/matrix_transform.h"
#include "xps/job.h"

namespace xpsrender {

namespace {

constexpr ElementId kVisualBrush = elementId(NamespaceId::Xps, "VisualBrush");
enum VisualBrushAttribute : std::size_t { kKey = 1, kTransform = 2, kVisual = 8 };
// Nine bits, 0x1FF: 0 to 7 for the shared tile attributes and 8 for Visual.
constexpr std::uint32_t kAllAttributes = (1U << 9) - 1;

XPSResult visualBrushStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
  RETURN_IF_FAILED(parser.XPSParseAttributes(record, attributes, kAllAttributes));
  RETURN_IF_FAILED(XPSRMKeyCheck(parser, record, kKey));
  ResourcePointer value;
  if (record.has(kTransform)) {
    RETURN_IF_FAILED(XPSST_TransformParse(parser, record[kTransform].text, value));
    XPSSetAttributeResource(record, kTransform, std::move(value));
  }
  if (record.has(kVisual)) {
    RETURN_IF_FAILED(XPSResolveReferenceOnly<XPSDrawable>(parser, record[kVisual].text, "visual", value));
    XPSSetAttributeResource(record, kVisual, std::move(value));
  }
  return XPSResult::Ok;
}

XPSResult buildBrush(XPSParser& parser, ElementRecord& record) {
  XPSContentContext* context = XPSContentContextOf(parser);
  auto brush = parser.memory().makeShared<XPSVisualBrush>(&parser.memory(), context ? context->colors : nullptr);
  if (!brush) return XPSFail(parser.log(), XPSResult::OutOfMemory, "Cannot allocate VisualBrush");
  RETURN_IF_FAILED(XPSTileBrushReadAttributes(parser, record, *brush));
  RETURN_IF_FAILED(XPSAttributeAs(parser, record, kVisual, brush->visual));
  if (!brush->visual) brush->paints = false;
  // Handed over last, so that a failed read above leaves no half-filled brush on the record.
  record.resource = std::move(brush);
  return XPSResult::Ok;
}

XPSResult visualBrushEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  if (code != XPSResult::Ok) {
    XPSLog(parser.log(), code, "Warning: XPSVisualBrushEnd function received error, no cleanup possible\n");
  } else {
    code = XPSTransparencyRule(parser, record, kTileBrushOpacity);
  }
  if (code == XPSResult::Ok) code = buildBrush(parser, record);
  // The attributes are freed whether or not a brush was built.
  return firstFailure(code, parser.XPSParserFreeAttributes(record));
}

}  // namespace

XPSResult XPSVisualBrush::XPSTileBrushDrawContent(XPSJob& job, PDIState& state) {
  if (!visual) return XPSResult::Special;
  // The depth counts the visuals now being drawn. At 7 one more is drawn and raises it to 8; a
  // visual nested in that one fails here. The count is lowered before the result is looked at, so
  // a failed draw leaves it balanced.
  if (job.visualDepth >= kMaxDepth)
    return XPSFail(job.log, XPSResult::LimitExceeded, "VisualBrushes drawn inside one another more than %u deep",
                   kMaxDepth);
  ++job.visualDepth;
  const XPSResult drawn = XPSDraw(visual, job, state);
  --job.visualDepth;
  if (XPSDrawSucceeded(drawn) || drawn == XPSResult::NonOpaque) return drawn;
  return XPSFail(job.log, drawn, "Error from VisualDraw callback");
}

void installVisualBrushHandlers(ElementHandlers& handlers) {
  handlers.set(kVisualBrush, {visualBrushStart, XPSNoChild, visualBrushEnd});
}

}  // namespace xpsrender
