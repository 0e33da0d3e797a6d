// The graphics state of a job and the painting operators over it: the line parameters, the dash
// pattern, the pixel rule, the transformation, the current path, the clip stack and the device
// that everything drawn goes to.
//
// The operators never log; they answer the layer's codes. Fill and stroke empty the path when
// they succeed and keep it when they fail.
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <vector>

#include "base/memory.h"
#include "display/device.h"
#include "graphics/clip/clip_stack.h"
#include "graphics/fill/fast_filler.h"
#include "graphics/geometry/fixed_point.h"
#include "graphics/geometry/matrix.h"
#include "graphics/geometry/path.h"
#include "graphics/result.h"
#include "graphics/stroke/stroker.h"

namespace xpsrender {

// A saved path and clip stack, to go back to after drawing something nested.
struct PDIPathSave {
  PDIPath path;
  PDIClipStack clips;
};

class PDIState;

// How this layer calls up into the job: the page-start hook runs whenever a device becomes
// current, and may refuse it.
class PDIJobCallbacks {
 public:
  virtual ~PDIJobCallbacks() = default;
  // Non-zero refuses the device. `pageStart` is set when the device is a new page.
  virtual std::uint32_t pageStart(PDIState& state, DLRenderDevice& device, bool pageStart) = 0;
};

enum class PDIDeviceState : std::uint32_t { None = 0, Private = 1, Page = 2 };

// What is saved and restored as one unit around private devices.
struct PDIDeviceBlock {
  PDIDeviceState deviceState = PDIDeviceState::None;
  PDIMatrix defaultMatrix;
  std::uint32_t pageWidth = 0, pageHeight = 0;
  RasterFormatCode pageFormat, drawFormat;
  std::shared_ptr<DLRenderDevice> currentDevice;
  float resolutionX = 0, resolutionY = 0;
  float minStepX = 0, minStepY = 0;
  std::int32_t originX = 0, originY = 0;
};

struct PDIDashEntry {
  std::uint32_t word = 0;
  float length = 0;
};

class PDIState {
 public:
  explicit PDIState(pmContext& memory);

  pmContext& memory() const { return memory_; }
  PDITransform& transform() { return transform_; }
  PDIPath& path() { return path_; }
  PDIClipStack& clips() { return clips_; }

  // Line parameters, written directly before a stroke.
  float lineWidth = 1;
  float miterLimit = 10;
  float flatness = 1;  // device pixels
  std::uint32_t lineJoin = kJoinMiterOrBevel;
  std::uint32_t startCap = 0, endCap = 0, dashCap = 0;  // the stroker takes the low two bits
  // Page set-up answers a rectangle that rounds to no pixel with one pixel.
  bool widenThinRectangles = true;

  // Resets line parameters, dash, pixel rule, matrix and path to their defaults.
  void PDIGStateReset();

  // The pattern: its total (doubled for an odd count) and its offset reduced into one period.
  // NoMemory keeps the old pattern.
  PDIResult PDIRsetdash(float offset, std::span<const PDIDashEntry> entries, std::uint32_t units);
  float dashOffset() const { return dashOffset_; }
  float dashTotal() const { return dashTotal_; }
  std::span<const PDIDashEntry> dashes() const { return dashes_; }
  std::size_t dashCapacity() const { return dashes_.capacity(); }

  void PDIRsetpixelrule(PixelRule rule) { pixelRule_ = rule; }
  PixelRule PDIRcurrentpixelrule() const { return pixelRule_; }

  // The device that fills go to, and the page's origin on it. Null paints nothing.
  void setDevice(std::shared_ptr<DLRenderDevice> device, std::int32_t originX = 0, std::int32_t originY = 0);
  const std::shared_ptr<DLRenderDevice>& currentDevice() const { return block_.currentDevice; }
  const PDIDeviceBlock& deviceBlock() const { return block_; }
  void setCallbacks(PDIJobCallbacks* callbacks) { callbacks_ = callbacks; }

  // The page's size, format and default matrix; the matrix and the clip start from them.
  // SizeOrCallback for a size beyond 0x7FFFFFFF, with nothing changed.
  PDIResult PDIdimensions(std::uint32_t width, std::uint32_t height, RasterFormatCode format, const PDIMatrix& matrix);
  void PDIRsetresolution(float x, float y);
  // Makes `device` current and asks the job whether it may be; a refused device is dropped.
  void PDIRsetdevice(std::shared_ptr<DLRenderDevice> device);
  // The block as it is, to be put back by PDIRrestoredevice.
  PDIDeviceBlock PDIRsavedevice() const { return block_; }
  void PDIRrestoredevice(PDIDeviceBlock saved) { block_ = std::move(saved); }
  // Constant alpha: the device gets alpha x 255, truncated. Refused when the device refuses.
  PDIResult PDIRsetCA(float alpha);
  float PDIRcurrentCA() const { return constantAlpha_; }
  // NoMemory when the device makes no group device; Refused without a colour space.
  PDIResult PDIRbeginGroup(const DLRect& box, std::shared_ptr<DLColorSpace> space, bool isolated, bool knockout);
  void PDIRendGroup();
  PDIResult PDIRerasepage();
  // A mask of bits at (x, y) in page pixels.
  PDIResult PDIDevMaskFill(std::shared_ptr<DLMask> mask, std::int32_t x, std::int32_t y);
  // Finishes the current device and hands it over with its format; DeviceFailure without one or
  // when finishing fails.
  PDIResult PDIFinishPage(std::shared_ptr<DLRenderDevice>& page, RasterFormatCode& format);

  // A path hinted both kPixelCentre and kFastFill is offered to the fast filler first, which paints
  // it unclipped within the page; what it declines goes the general way.
  PDIResult PDIRfill() { return fill(FillRule::NonZero); }
  PDIResult PDIReofill() { return fill(FillRule::EvenOdd); }
  PDIResult PDIRclip() { return clip(FillRule::NonZero); }
  PDIResult PDIReoclip() { return clip(FillRule::EvenOdd); }
  PDIResult PDIRstrokeex(std::uint32_t option);
  // Replaces the path by the outline of its stroke.
  PDIResult PDIRstrokepath();
  PDIResult PDIRclipsave() { return clips_.PDIRclipsave(); }
  PDIResult PDIRcliprestore() { return clips_.PDIRcliprestore(); }
  PDIResult PDIRinitclip(std::uint32_t pageWidth, std::uint32_t pageHeight) {
    return clips_.PDIRinitclip(block_.originX, block_.originY, pageWidth, pageHeight);
  }

  // The path and the clip stack as they are now; the nested drawing starts from an empty path.
  PDIPathSave PDIRpathsave();
  void PDIRpathrestore(const PDIPathSave& saved);

  // The clip box in device space; Empty without a usable clip (none, empty, or thinner than
  // 0.001).
  PDIResult PDIRclipbboxds(PDIBox& box) const;
  // The path's device box met with the clip box. Where they do not meet: the path's box when
  // `preferPath`, else the clip box. Empty when there is neither.
  PDIResult PDIRpathclipbboxds(PDIBox& box, bool preferPath) const;
  // A device box (inclusive) against the current clip: 1 inside, 0 partly, -1 outside.
  std::int32_t PDIClipRectInside(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) const;
  // A rectangle in 24.8 fixed point, inclusive: within the clip as a rectangle, cut by a
  // rectangular clip, or through any other clip as a polygon.
  PDIResult PDIFillRectFixed(Fixed y0, Fixed y1, Fixed x0, Fixed x1);
  // The span cut by the clip: whole for a rectangle clip, else the clip's own runs on the row.
  PDIResult PDIClipSpanFill(std::int32_t x0, std::int32_t y, std::int32_t x1);

  // Fills one polygon of device points through the clip under the non-zero rule.
  PDIResult PDIGlueFillClipped(std::span<const PDIPoint> points);

 private:
  PDIResult fill(FillRule rule);
  PDIResult clip(FillRule rule);
  PDIStrokeParams strokeParams();
  bool strokeAsRectangle(const PDIStrokeParams& params);

  pmContext& memory_;
  PDIFastFiller fastFiller_;
  PDITransform transform_;
  PDIPath path_;
  PDIClipStack clips_;
  std::pmr::vector<PDIDashEntry> dashes_;
  std::pmr::vector<float> dashLengths_;
  float dashOffset_ = 0, dashTotal_ = 0;
  std::uint32_t dashUnits_ = 0;
  PixelRule pixelRule_ = PixelRule::Centre;
  PDIDeviceBlock block_;
  PDIJobCallbacks* callbacks_ = nullptr;
  float constantAlpha_ = 1;
  PDIResult strokeRectResult_ = PDIResult::Ok;
};

}  // namespace xpsrender
