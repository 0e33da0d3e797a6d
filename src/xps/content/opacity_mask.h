// An element's OpacityMask, in force from apply() to the end of the scope: a SolidColorBrush
// scales the constant alpha by its alpha and Opacity; any other brush is painted once into a
// mask (a soft mask, or a clip when its alpha is only 0 and 255) that the job's soft-mask list
// carries until the scope ends.
#pragma once

#include <memory>

#include "graphics/brush/opacity_mask.h"
#include "xps/content/resources.h"
#include "xps/content/scopes.h"

namespace xpsrender {

class XPSOpacityMaskScope {
 public:
  explicit XPSOpacityMaskScope(PDIState& state) : state_(state), alpha_(state) {}
  XPSOpacityMaskScope(const XPSOpacityMaskScope&) = delete;
  XPSOpacityMaskScope& operator=(const XPSOpacityMaskScope&) = delete;
  ~XPSOpacityMaskScope();

  // The mask of the current path (and the clip) for a Path, or of the clip for a Canvas. Ok
  // once it is in force. NonOpaque, logged, when the page has no transparency, and the mask
  // brush's own failure, which it logged. Any other failure of the graphics layer is PDIError,
  // which the element logs in its own words, naming failure().
  XPSResult apply(XPSJob& job, XPSBrush& mask, PDIMaskKind kind);
  PDIResult failure() const { return failure_; }
  // Whether the mask, once applied, scales alpha (a soft mask, or a solid brush whose alpha is
  // below 1) rather than cutting like a clip; and the factor of a solid brush (1 otherwise).
  bool scalesAlpha() const { return job_ != nullptr || factor_ < 1; }
  double solidFactor() const { return factor_; }

  // Takes the mask off before the scope ends: pops the clip it went on as, and puts the soft
  // masks back. DLError, for the element to log, when the clip cannot be popped and so would stay
  // on the page. The scope's end does the same for a mask still on.
  XPSResult finish();
  // Cuts a soft mask in force to what the group that just ended drew, which is all that it applies to.
  void cutToGroup() const;

 private:
  PDIState& state_;
  XPSAlphaScope alpha_;
  XPSJob* job_ = nullptr;  // set once a list was installed, to be put back
  PDISoftMaskList saved_;
  std::shared_ptr<DLRenderDevice> clipDevice_;  // where the mask went as a clip
  PDIResult failure_ = PDIResult::Ok;
  double factor_ = 1;
};

}  // namespace xpsrender
