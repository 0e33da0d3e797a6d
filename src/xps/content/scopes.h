// Save and restore of the graphics state around an element's drawing: each scope undoes, when it
// ends, exactly what it did, so an element's frame unwinds in reverse order on every path.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "graphics/state.h"
#include "xps/content/geometry.h"
#include "xps/content/resources.h"

namespace xpsrender {

// Whether an element's transform, and its product with the CTM, are finite. When not, a warning
// names the element and what holds the transform: the element draws nothing, and the page goes on.
bool XPSTransformIsFinite(MessageLog& log, const PDITransform& current, const PDIMatrix& matrix,
                          std::string_view element, std::string_view holder);

// Concatenates a transform onto the CTM, and puts the CTM and its inverse back.
class XPSTransformScope {
 public:
  explicit XPSTransformScope(PDIState& state) : state_(state) {}
  XPSTransformScope(const XPSTransformScope&) = delete;
  XPSTransformScope& operator=(const XPSTransformScope&) = delete;
  ~XPSTransformScope() {
    if (saved_) static_cast<void>(state_.transform().set(saved_->ctm(), &saved_->inverse()));
  }
  PDIResult concat(const PDIMatrix& matrix) {
    if (!saved_) saved_ = state_.transform();
    return state_.transform().concat(matrix);
  }
  PDIResult set(const PDIMatrix& matrix) {
    if (!saved_) saved_ = state_.transform();
    return state_.transform().set(matrix);
  }
  // An element's transform: Ok, or Special when it is not finite (XPSTransformIsFinite) and the
  // element draws nothing. A singular product is no failure; the element's figures then draw
  // nothing, as the CTM is not invertible.
  XPSResult concatElement(MessageLog& log, const PDIMatrix& matrix, std::string_view element, std::string_view holder) {
    if (!XPSTransformIsFinite(log, state_.transform(), matrix, element, holder)) return XPSResult::Special;
    static_cast<void>(concat(matrix));
    return XPSResult::Ok;
  }

 private:
  PDIState& state_;
  std::optional<PDITransform> saved_;
};

// Saves a clip level, and restores it. Pages nest clipped elements deeper than the stack holds
// levels; past that the scope keeps the clip it found itself and puts it back at its end, as the
// elements inside it change only the top and undo their own levels before it ends.
class XPSClipScope {
 public:
  explicit XPSClipScope(PDIState& state) : state_(state) {}
  XPSClipScope(const XPSClipScope&) = delete;
  XPSClipScope& operator=(const XPSClipScope&) = delete;
  ~XPSClipScope() {
    if (kept_)
      state_.clips().PDIRcliprestoreTop(*kept_);
    else if (saved_)
      static_cast<void>(state_.PDIRcliprestore());
  }
  PDIResult save() {
    if (const PDIClipNode* top = state_.clips().top(); top != nullptr && state_.clips().full()) {
      kept_ = *top;
      saved_ = true;
      return PDIResult::Ok;
    }
    const PDIResult code = state_.PDIRclipsave();
    saved_ = code == PDIResult::Ok;
    return code;
  }
  bool saved() const { return saved_; }

 private:
  PDIState& state_;
  bool saved_ = false;
  std::optional<PDIClipNode> kept_;
};

// Sets the constant alpha, and puts back the alpha it found.
class XPSAlphaScope {
 public:
  explicit XPSAlphaScope(PDIState& state) : state_(state) {}
  XPSAlphaScope(const XPSAlphaScope&) = delete;
  XPSAlphaScope& operator=(const XPSAlphaScope&) = delete;
  ~XPSAlphaScope() { static_cast<void>(restore()); }
  PDIResult set(float alpha) {
    if (!saved_) saved_ = state_.PDIRcurrentCA();
    return state_.PDIRsetCA(alpha);
  }
  // Puts the alpha back before the scope ends.
  PDIResult restore() {
    if (!saved_) return PDIResult::Ok;
    const float alpha = *saved_;
    saved_.reset();
    return state_.PDIRsetCA(alpha);
  }
  std::optional<float> saved() const { return saved_; }

 private:
  PDIState& state_;
  std::optional<float> saved_;
};

// A transparency group, ended with the scope.
class XPSGroupScope {
 public:
  explicit XPSGroupScope(PDIState& state) : state_(state) {}
  XPSGroupScope(const XPSGroupScope&) = delete;
  XPSGroupScope& operator=(const XPSGroupScope&) = delete;
  ~XPSGroupScope() { end(); }
  // Ends the group before the scope ends; true when there was one.
  bool end() {
    const bool begun = begun_;
    if (begun) state_.PDIRendGroup();
    begun_ = false;
    return begun;
  }
  PDIResult begin(const DLRect& box, std::shared_ptr<DLColorSpace> space, bool isolated, bool knockout) {
    const PDIResult code = state_.PDIRbeginGroup(box, std::move(space), isolated, knockout);
    begun_ = code == PDIResult::Ok;
    return code;
  }
  // True when the page already nests as many groups as it can hold, so that it refuses one more.
  // Visual trees nest deeper than that; their elements then draw without a group of their own.
  bool pageIsFull() const;

 private:
  PDIState& state_;
  bool begun_ = false;
};

// Makes a kind of object the one in force (see XPSContentColors), and puts back the kind it found.
// Without a colour manager it does nothing.
class XPSObjectKindScope {
 public:
  XPSObjectKindScope(XPSJob& job, PDIState& state);
  XPSObjectKindScope(const XPSObjectKindScope&) = delete;
  XPSObjectKindScope& operator=(const XPSObjectKindScope&) = delete;
  ~XPSObjectKindScope();
  XPSResult set(XPSObjectKind kind);

 private:
  XPSJob& job_;
  PDIState& state_;
  std::optional<XPSObjectKind> saved_;
};

// Adds segments given in user space to a path through the CTM. With `snap` (a Path's
// SnapsToDevicePixels) every device coordinate moves half a pixel away from zero.
struct XPSPathWriter {
  PDIPath& path;
  const PDITransform& transform;
  bool snap = false;

  PDIResult moveTo(PDIPoint p) { return snap ? path.PDIRmovetods(device(p)) : path.PDIRmoveto(transform, p); }
  PDIResult lineTo(PDIPoint p) { return snap ? path.PDIRlinetods(device(p)) : path.PDIRlineto(transform, p); }
  PDIResult curveTo(PDIPoint c1, PDIPoint c2, PDIPoint end) {
    return snap ? path.PDIRcurvetods(device(c1), device(c2), device(end)) : path.PDIRcurveto(transform, c1, c2, end);
  }
  PDIPoint device(PDIPoint p) const {
    const PDIPoint d = transform.ctm().transform(p);
    return {d.x < 0 ? d.x - 0.5f : d.x + 0.5f, d.y < 0 ? d.y - 0.5f : d.y + 0.5f};
  }
};

// Whether a step from `from` to `to` in the geometry's own units is too short to draw: within
// 0.0001 of it on both axes, and, under `ctm`, within a hundredth of a device pixel on both axes.
// A geometry written small under a transform that enlarges it (coordinates in degrees or metres
// scaled up by its RenderTransform) keeps its steps, which would otherwise be dropped whole.
bool XPSNegligibleStep(const PDIMatrix& ctm, PDIPoint from, PDIPoint to);

// Replays the figures into the current path through the CTM; a fill takes only the filled ones.
// Lines and curves whose every point is a negligible step from the current point are dropped.
XPSResult XPSGeometryReplay(PDIState& state, const XPSGeometry& geometry, bool filledOnly, bool snap = false);
// One figure so, as a geometry of that figure alone replays it.
XPSResult XPSFigureReplay(PDIState& state, const XPSFigure& figure, bool snap);

// Intersects the clip with the geometry's filled figures, under its own Transform. Special, with
// the clip as it was, when that Transform is not finite: `element`, whose Clip it is, then draws
// nothing.
XPSResult XPSPathFigureDraw(PDIState& state, MessageLog& log, const std::shared_ptr<const XPSGeometry>& geometry,
                            std::string_view element);

}  // namespace xpsrender
