/*
 * Carries an element's object-valued attributes from text to typed resources, with the
 * ElementRecord as the state shared between the steps. Parsing stores each resource in its
 * attribute's slot, and reading later takes it out as the type expected there, so parsing has to
 * come first. The transparency check looks only at the record and the parser's content context,
 * not at the attributes read.
 */
#include "xps/content/drawing_attributes.h"

#include "graphics/state.h"
#include "xps/content/dictionary.h"
#include "xps/content/matrix_transform.h"
#include "xps/content/solid_color_brush.h"

namespace xpsrender {

XPSResult XPSParseObjectAttributes(XPSParser& parser, ElementRecord& record,
                                   std::span<const XPSObjectAttribute> attributes) {
  for (const XPSObjectAttribute& attribute : attributes) {
    if (!record.has(attribute.index)) continue;
    const std::string_view text = record[attribute.index].text;
    ResourcePointer value;
    switch (attribute.object) {
      case XPSAttributeObject::Geometry: RETURN_IF_FAILED(XPSST_RscRefAbbrGeomFParse(parser, text, value)); break;
      case XPSAttributeObject::Brush: RETURN_IF_FAILED(XPSST_BrushParse(parser, text, value)); break;
      case XPSAttributeObject::Transform: RETURN_IF_FAILED(XPSST_TransformParse(parser, text, value)); break;
      case XPSAttributeObject::BrushReference:
        RETURN_IF_FAILED(XPSResolveReferenceOnly<XPSBrush>(parser, text, "brush", value));
        break;
    }
    // Reached only when the parse succeeded: a failing attribute keeps its slot as it was, while
    // those listed before it already hold their resources.
    XPSSetAttributeResource(record, attribute.index, std::move(value));
  }
  return XPSResult::Ok;
}

XPSResult XPSReadDrawingAttributes(XPSParser& parser, const ElementRecord& record,
                                   const XPSDrawingAttributeIndexes& indexes, XPSDrawingAttributes& attributes) {
  RETURN_IF_FAILED(XPSAttributeAs(parser, record, indexes.renderTransform, attributes.renderTransform));
  RETURN_IF_FAILED(XPSAttributeAs(parser, record, indexes.clip, attributes.clip));
  RETURN_IF_FAILED(XPSAttributeAs(parser, record, indexes.opacityMask, attributes.opacityMask));
  // No range check here: an Opacity of 1.5 is passed on as 1.5.
  attributes.opacity = record.has(indexes.opacity) ? record[indexes.opacity].number : 1.0;
  return XPSResult::Ok;
}

XPSResult XPSTransparencyRule(XPSParser& parser, const ElementRecord& record, std::size_t opacity,
                              std::size_t opacityMask) {
  const XPSContentContext* context = XPSContentContextOf(parser);
  if (context == nullptr || context->state == nullptr || context->state->PDIRcurrentTransparency())
    return XPSResult::Ok;
  const bool partial = record.has(opacity) && !(record[opacity].number == 1.0);
  // The sentinel is the largest size_t, no real table index, so it is tested before the record is
  // asked. A mask counts by its presence, even if its brush is opaque.
  const bool masked = opacityMask != kNoOpacityMask && record.has(opacityMask);
  if (!partial && !masked) return XPSResult::Ok;
  return XPSFail(parser.log(), XPSResult::NonOpaque,
                 "Warning: non-opaque transparency operation detected while parsing XPS");
}

}  // namespace xpsrender
