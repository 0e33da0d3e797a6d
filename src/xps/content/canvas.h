// The Canvas element: page content under a common render transform, clip, opacity and its own
// dictionary level, always composed as one transparency group.
//
// Under the FixedPage or a drawing Canvas it draws its children as they arrive, setting up just
// before the first one (so that its property elements, which come first, are in place) and
// undoing the set-up at its end. Anywhere else it collects its children, and its drawable draws
// them later, each time with the same set-up.
#pragma once

#include <memory>
#include <optional>

#include "xps/content/drawing_attributes.h"
#include "xps/content/geometry.h"
#include "xps/content/opacity_mask.h"
#include "xps/content/resources.h"
#include "xps/content/scopes.h"

namespace xpsrender {

// The set-up of a Canvas; its end, in reverse order, undoes exactly what was done.
struct XPSCanvasFrame {
  XPSCanvasFrame(XPSJob& job, PDIState& state)
      : kind(job, state), transform(state), clip(state), mask(state), alpha(state), group(state), inside(state) {}
  XPSObjectKindScope kind;
  XPSTransformScope transform;
  XPSClipScope clip;
  XPSOpacityMaskScope mask;
  XPSAlphaScope alpha;
  XPSGroupScope group;
  XPSAlphaScope inside;
};

// Ok when set up, Special when nothing is visible, or a failure.
XPSResult XPSCanvasInitializeDrawing(PDIState& state, XPSJob& job, XPSContentColors* colors,
                                     const XPSDrawingAttributes& attributes, XPSCanvasFrame& frame);
// Undoes the group, the alpha and the opacity mask of the set-up, logging what cannot be undone;
// the clip and the transform go back when the frame ends.
XPSResult XPSCanvasFinishDrawing(XPSJob& job, XPSCanvasFrame& frame);

class XPSCanvasDrawable final : public XPSDrawable {
 public:
  enum class State : std::uint8_t { Collecting, Pending, Drawing, Invisible };
  // Collected Canvases nested deeper than this, also through resources, fail the page.
  static constexpr std::uint32_t kMaxDepth = 64;

  explicit XPSCanvasDrawable(std::pmr::memory_resource* memory) : XPSDrawable(memory), children(memory) {}
  XPSResult draw(XPSJob& job, PDIState& graphics) override;

  State state = State::Collecting;
  XPSDrawingAttributes attributes;
  XPSContentColors* colors = nullptr;
  std::pmr::vector<std::shared_ptr<XPSDrawable>> children;
  std::uint32_t depth = 1;              // of collected Canvases, this one included
  std::optional<XPSCanvasFrame> frame;  // while drawing at once
};

void installCanvasHandlers(ElementHandlers& handlers);

}  // namespace xpsrender
