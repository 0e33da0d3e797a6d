#include "xps/content/canvas.h"

#include <array>

#include "display/device.h"
#include "xps/content/dictionary.h"
#include "xps/content/matrix_transform.h"
#include "xps/content/path.h"
#include "xps/job.h"
#include "xps/markup/parser_entry.h"

namespace xpsrender {

namespace {

constexpr ElementId kCanvas = elementId(NamespaceId::Xps, "Canvas");
constexpr ElementId kFixedPage = elementId(NamespaceId::Xps, "FixedPage");
constexpr ElementId kCanvasRenderTransform = elementId(NamespaceId::Xps, "Canvas.RenderTransform");
constexpr ElementId kCanvasClip = elementId(NamespaceId::Xps, "Canvas.Clip");
constexpr ElementId kCanvasOpacityMask = elementId(NamespaceId::Xps, "Canvas.OpacityMask");

enum CanvasAttribute : std::size_t { kRenderTransform = 0, kClip = 1, kOpacity = 2, kOpacityMask = 3, kKey = 8 };
constexpr std::uint32_t kAllAttributes = (1U << 11) - 1;
// record.work[0]: how far the start got.
enum StartProgress : std::uint32_t { kNotBegun = 0, kAttributesRead = 1, kLevelOpen = 2 };

// The Canvas of the record, which holds it.
XPSCanvasDrawable* canvasOf(const ElementRecord& record) {
  return XPSObjectAs<XPSCanvasDrawable>(record.resource.get());
}

XPSResult readAttributes(XPSParser& parser, ElementRecord& record, XPSDrawingAttributes& attributes) {
  return XPSReadDrawingAttributes(parser, record, {kRenderTransform, kClip, kOpacity, kOpacityMask}, attributes);
}

XPSResult beginDrawing(XPSParser& parser, ElementRecord& record) {
  XPSCanvasDrawable* const canvas = canvasOf(record);
  if (!canvas || canvas->state != XPSCanvasDrawable::State::Pending) return XPSResult::Ok;
  if (ElementRecord* parent = XPSEnclosingRecord(parser, record); parent != nullptr && parent->entry->id == kCanvas)
    RETURN_IF_FAILED(beginDrawing(parser, *parent));
  XPSContentContext* context = XPSContentContextOf(parser);
  if (context == nullptr || context->state == nullptr)
    return XPSFail(parser.log(), XPSResult::InternalError, "Invalid State.");
  RETURN_IF_FAILED(readAttributes(parser, record, canvas->attributes));
  canvas->frame.emplace(context->job, *context->state);
  const XPSResult code =
      XPSCanvasInitializeDrawing(*context->state, context->job, canvas->colors, canvas->attributes, *canvas->frame);
  if (code == XPSResult::Special) {
    canvas->state = XPSCanvasDrawable::State::Invisible;
  } else if (code == XPSResult::Ok) {
    canvas->state = XPSCanvasDrawable::State::Drawing;
  } else {
    return XPSFail(parser.log(), code, "Error from XPSCanvasInitializeDrawing");
  }
  return XPSResult::Ok;
}

XPSResult canvasStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
  record.work[0] = kAttributesRead;
  static constexpr std::array<XPSObjectAttribute, 3> kObjectAttributes = {
      {{kRenderTransform, XPSAttributeObject::Transform},
       {kClip, XPSAttributeObject::Geometry},
       {kOpacityMask, XPSAttributeObject::BrushReference}}};
  if (const XPSResult code =
          parser.XPSParseAttributes(record, attributes, kAllAttributes, XPSObjectAttributeBits(kObjectAttributes));
      code != XPSResult::Ok)
    return XPSFail(parser.log(), code, "Error from XPSParseAttributes");
  RETURN_IF_FAILED(XPSRMKeyCheck(parser, record, kKey));
  RETURN_IF_FAILED(XPSParseObjectAttributes(parser, record, kObjectAttributes));
  if (const XPSResult code = XPSRMIncrementDictionaryStack(parser); code != XPSResult::Ok)
    return XPSFail(parser.log(), code, "Error from XPSRMIncrementDictionaryStack");
  record.work[0] = kLevelOpen;

  auto canvas = XPSNewResource<XPSCanvasDrawable>(parser.memory());
  if (!canvas) return XPSResult::OutOfMemory;
  XPSContentContext* context = XPSContentContextOf(parser);
  canvas->colors = context != nullptr ? context->colors : nullptr;
  record.resource = canvas;
  // Drawing at once under the page or a drawing Canvas; collecting anywhere else.
  XPSParser::Entry* below = parser.entryBelow(parser.topEntry());
  ElementRecord* parent = below != nullptr ? &below->record : nullptr;
  if (parent != nullptr && parent->entry != nullptr && parent->entry->id == kCanvas) {
    auto outer = canvasOf(*parent);
    if (outer && outer->state == XPSCanvasDrawable::State::Pending) RETURN_IF_FAILED(beginDrawing(parser, *parent));
    // Inside a Canvas that shows nothing, nothing shows, whatever transform or clip it has.
    if (outer && outer->state != XPSCanvasDrawable::State::Collecting)
      canvas->state = outer->state == XPSCanvasDrawable::State::Invisible ? XPSCanvasDrawable::State::Invisible
                                                                          : XPSCanvasDrawable::State::Pending;
  } else if (parent != nullptr && parent->entry != nullptr && parent->entry->id == kFixedPage) {
    canvas->state = XPSCanvasDrawable::State::Pending;
  }
  return XPSResult::Ok;
}

XPSResult canvasChild(XPSParser& parser, ElementRecord& record, ResourcePointer resource) {
  // A drawing Canvas passes the child's last reference on to its drawing.
  auto child = XPSResourceAs<XPSDrawable>(std::move(resource));
  XPSCanvasDrawable* const canvas = canvasOf(record);
  if (!child || !canvas) return XPSFail(parser.log(), XPSResult::InvalidValue, "Canvas child is not a drawable");
  if (canvas->state == XPSCanvasDrawable::State::Collecting) {
    if (auto nested = std::dynamic_pointer_cast<XPSCanvasDrawable>(child)) {
      canvas->depth = std::max(canvas->depth, nested->depth + 1);
      if (canvas->depth > XPSCanvasDrawable::kMaxDepth)
        return XPSFail(parser.log(), XPSResult::LimitExceeded, "Canvases nested more than %u deep",
                       XPSCanvasDrawable::kMaxDepth);
    }
    return catchOutOfMemory(XPSResult::OutOfMemory, [&] {
      canvas->children.push_back(std::move(child));
      return XPSResult::Ok;
    });
  }
  RETURN_IF_FAILED(beginDrawing(parser, record));
  if (canvas->state == XPSCanvasDrawable::State::Invisible) return XPSResult::Ok;  // released unseen
  XPSContentContext* context = XPSContentContextOf(parser);
  const XPSResult drawn = XPSDraw(std::move(child), context->job, *context->state);
  XPSReleaseSpares(parser);
  if (!XPSDrawSucceeded(drawn)) return XPSFail(parser.log(), drawn, "Error from Draw callback");
  return XPSResult::Ok;
}

// A Canvas that draws at once has drawn its earlier children by the time a property element that
// follows them arrives: they cannot take its transform, clip or mask any more, so the element is
// refused rather than dropped. A collecting Canvas takes it as if it had come first.
XPSResult canvasPropertyChild(XPSParser& parser, ElementRecord& property, ResourcePointer resource) {
  if (ElementRecord* owner = XPSEnclosingRecord(parser, property); owner != nullptr && owner->entry->id == kCanvas)
    if (auto canvas = canvasOf(*owner); canvas && canvas->frame)
      return XPSFail(parser.log(), XPSResult::InvalidAttribute, "%s element after content the Canvas has drawn",
                     property.entry->name);
  return XPSPropertyElementChild(parser, property, std::move(resource));
}

XPSResult canvasEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  if (code == XPSResult::Ok) code = XPSTransparencyRule(parser, record, kOpacity, kOpacityMask);
  // Held here until the end, past the record's own reference.
  const auto canvas = XPSResourceAs<XPSCanvasDrawable>(record.resource);
  if (canvas && canvas->state == XPSCanvasDrawable::State::Collecting) {
    if (code == XPSResult::Ok) code = readAttributes(parser, record, canvas->attributes);
    if (code == XPSResult::Ok) code = XPSMoveKey(record, kKey, *canvas);
    if (code != XPSResult::Ok) record.resource.reset();
  } else {
    if (canvas && canvas->frame) {
      code = firstFailure(code, XPSCanvasFinishDrawing(XPSContentContextOf(parser)->job, *canvas->frame));
      canvas->frame.reset();  // undoes the rest of the set-up
    }
    record.resource.reset();
  }
  if (record.work[0] == kLevelOpen) {
    if (const XPSResult closed = XPSRMDecrementDictionaryStack(parser); closed != XPSResult::Ok) {
      XPSLog(parser.log(), closed, "Error from XPSRMDecrementDictionaryStack");
      code = firstFailure(code, closed);
    }
  }
  return firstFailure(code, parser.XPSParserFreeAttributes(record));
}

}  // namespace

XPSResult XPSCanvasInitializeDrawing(PDIState& state, XPSJob& job, XPSContentColors* colors,
                                     const XPSDrawingAttributes& attributes, XPSCanvasFrame& frame) {
  // What the Canvas paints itself, its mask and its group, is graphics; its children set their own.
  RETURN_IF_FAILED(frame.kind.set(XPSObjectKind::Graphics));
  if (attributes.renderTransform)
    RETURN_IF_FAILED(
        frame.transform.concatElement(job.log, attributes.renderTransform->matrix, "Canvas", "RenderTransform"));
  PDIBox box;
  PDIResult visible = state.PDIRclipbboxds(box);
  if (visible == PDIResult::Empty && attributes.clip) return XPSResult::Special;
  if (visible != PDIResult::Ok && visible != PDIResult::Empty)
    return XPSFail(job.log, XPSResult::PDIError, "Error from PDIRclipbboxds");
  if (attributes.clip) {
    if (frame.clip.save() != PDIResult::Ok) return XPSFail(job.log, XPSResult::PDIError, "Error from PDIRclipsave");
    RETURN_IF_FAILED(XPSPathFigureDraw(state, job.log, attributes.clip, "Canvas"));
    visible = state.PDIRclipbboxds(box);
    if (visible == PDIResult::Empty) return XPSResult::Special;
    if (visible != PDIResult::Ok) return XPSFail(job.log, XPSResult::PDIError, "Error from PDIRclipbboxds");
  }
  const float outer = state.PDIRcurrentCA();
  if (attributes.opacityMask) {
    state.path().PDIRnewpath();
    const XPSResult code = frame.mask.apply(job, *attributes.opacityMask, PDIMaskKind::Canvas);
    if (code == XPSResult::PDIError)
      return XPSFail(job.log, code, "XPSCanvasInitializeDrawing error setting brush opacity mask");
    if (code != XPSResult::Ok) return code;
  }
  // Inside the content of an opacity mask, off the page, each child replaces what the earlier ones
  // left where it paints. Otherwise an opaque Canvas whose mask (if any) only cuts composes its
  // children exactly as they are drawn: it needs no group. A mask that scales alpha must apply to
  // the children as composed, not to each one, or overlaps would show through.
  const bool knockout = state.drawingMaskContent && state.currentDevice() != state.PDIGetPageDevice();
  const bool masked = frame.mask.scalesAlpha();
  if (attributes.opacity >= 1 && !knockout && !masked) return XPSResult::Ok;
  if (!state.PDIRcurrentTransparency() && attributes.opacity > 0)
    return XPSFail(job.log, XPSResult::NonOpaque,
                   "Warning: non-opaque transparency operation detected while parsing XPS");
  std::shared_ptr<DLColorSpace> space;
  if (colors == nullptr || colors->XPSGetBlendSpace(job, space) != XPSResult::Ok || !space)
    return XPSFail(job.log, XPSResult::InvalidParameter,
                   "XPSCanvasInitializeDrawing error obtaining RMInfo or BlendSpace.");
  // A solid mask's alpha joins the Opacity, applied as the group is composed.
  if (frame.alpha.set(static_cast<float>(attributes.opacity * frame.mask.solidFactor())) != PDIResult::Ok)
    return XPSFail(job.log, XPSResult::PDIError, "XPSCanvasInitializeDrawing unable to set canvas opacity");
  const DLRect bounds{static_cast<std::int32_t>(box.x0), static_cast<std::int32_t>(box.y0),
                      static_cast<std::int32_t>(box.x1), static_cast<std::int32_t>(box.y1)};
  if (frame.group.begin(bounds, std::move(space), true, knockout) != PDIResult::Ok) {
    if (!frame.group.pageIsFull())
      return XPSFail(job.log, XPSResult::LimitExceeded, "XPSPath error from PDIRbeginGroup");
    // Nested deeper than the page holds groups: the children take the whole alpha, each on its own.
    if (frame.inside.set(outer * state.PDIRcurrentCA()) != PDIResult::Ok)
      return XPSFail(job.log, XPSResult::PDIError, "XPSCanvasInitializeDrawing unable to init drawing opacity");
    return XPSResult::Ok;
  }
  // On the null device nothing of the children can show: the group ends at once.
  if (const auto& device = state.currentDevice(); device && device->deviceType() == DLDeviceType::Null) {
    frame.group.end();
    return XPSResult::Special;
  }
  // Inside, the content draws at the outer alpha; the Opacity applies when the group is composed.
  if (frame.inside.set(outer) != PDIResult::Ok)
    return XPSFail(job.log, XPSResult::PDIError, "XPSCanvasInitializeDrawing unable to init drawing opacity");
  return XPSResult::Ok;
}

XPSResult XPSCanvasFinishDrawing(XPSJob& job, XPSCanvasFrame& frame) {
  XPSResult code = XPSResult::Ok;
  if (frame.inside.restore() != PDIResult::Ok)
    code = XPSFail(job.log, XPSResult::PDIError, "XPSCanvasFinishDrawing unable to restore previous opacity");
  // The mask applied only as the group was composed: what is left of it need not stay.
  if (frame.group.end()) frame.mask.cutToGroup();
  if (frame.alpha.restore() != PDIResult::Ok)
    code = XPSFail(job.log, XPSResult::PDIError, "XPSCanvasFinishDrawing unable to restore previous opacity");
  if (frame.mask.finish() != XPSResult::Ok)
    code = XPSFail(job.log, XPSResult::DLError, "XPSCanvasFinishDrawing unable to clear opacity bit mask");
  return code;
}

XPSResult XPSCanvasDrawable::draw(XPSJob& job, PDIState& graphics) {
  XPSCanvasFrame drawing(job, graphics);
  XPSResult code = XPSCanvasInitializeDrawing(graphics, job, colors, attributes, drawing);
  for (std::size_t i = 0; code == XPSResult::Ok && i < children.size(); ++i) {
    const XPSResult drawn = XPSDraw(children[i], job, graphics);
    if (!XPSDrawSucceeded(drawn)) code = drawn;
  }
  const XPSResult finished = XPSCanvasFinishDrawing(job, drawing);
  return code == XPSResult::Special ? code : firstFailure(code, finished);
}

void installCanvasHandlers(ElementHandlers& handlers) {
  handlers.set(kCanvas, {canvasStart, canvasChild, canvasEnd});
  for (const ElementId property : {kCanvasRenderTransform, kCanvasClip, kCanvasOpacityMask})
    handlers.set(property, {XPSGeneratedStart, canvasPropertyChild, XPSGeneratedEnd});
}

}  // namespace xpsrender
