// Clips: a rectangle and, optionally, the 1 bits of a mask inside it. Every device keeps a stack
// of them whose top is the clip in force; on a device that draws, a pushed clip is merged with the
// one below once, so that the top always holds the whole intersection.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/buffer.h"
#include "raster/band.h"
#include "raster/mask.h"
#include "raster/result.h"

namespace xpsrender {

struct IMGRaster;

// The box is box.x, box.y, box.width, box.height; with a mask, box.planes[0] describes it, in the
// 1-bit layout, its first row word standing for the pixel at box.x rounded down to a multiple of
// 32, row 0 at box.y. A pixel is inside when it lies in the box and, with a mask, its bit is 1.
struct DLClip {
  std::shared_ptr<DLClip> parent;     // the clip below this one, once pushed or merged
  std::shared_ptr<DLClip> maskOwner;  // the clip whose bits this one's point into, when it borrows them
  DLBandDesc box;
  pmBuffer<std::uint8_t> bits;  // the mask, when it is the clip's own
  DLHolders holders;

  // A rectangle clip without a mask, or null without memory.
  static std::shared_ptr<DLClip> makeRect(pmContext& memory, std::int32_t x, std::int32_t y, std::int32_t width,
                                          std::int32_t height);
  bool hasMask() const { return box.planeCount > 0 && box.planes[0].data != nullptr; }
  bool contains(std::int32_t x, std::int32_t y) const;
};

// Intersects a clip that is being pushed with the clip in force, once: nothing happens without a
// current clip or when the new clip already has a parent. The new clip's mask is cut to the
// intersection in place, or borrowed from the current clip when it has none; a mask that the
// clip itself borrows is copied first. OutOfMemory, the clip left unmerged, when that copy
// cannot be made.
[[nodiscard]] DLResult DLClipMerge(pmContext& memory, DLClip& clip, const std::shared_ptr<DLClip>& current);

// The one clip stack. A clip without a parent is linked over the top; a clip whose parent is the
// top becomes the top; any other clip is refused with ForeignClip.
class DLClipStack {
 public:
  const std::shared_ptr<DLClip>& top() const { return top_; }
  bool empty() const { return top_ == nullptr; }

  DLResult push(std::shared_ptr<DLClip> clip);
  // As push, but a clip with any parent replaces the top: a null group swallows a whole group.
  DLResult pushReplacing(std::shared_ptr<DLClip> clip);
  // ClipEmpty when there is nothing to pop.
  DLResult pop();
  void clear() { top_.reset(); }

 private:
  std::shared_ptr<DLClip> top_;
};

// Makes a clip whose mask is the coverage of `mask` (a raster ending in an alpha plane) within the
// box (x, y, width, height); its box starts on a multiple of 32 nearer to zero and is a whole
// number of words wide. ClipEmpty with no clip when the box does not meet the raster.
DLResult DLClipFromRaster(pmContext& memory, const IMGRaster& mask, std::int32_t x, std::int32_t y, std::int32_t width,
                          std::int32_t height, std::shared_ptr<DLClip>& clip);

}  // namespace xpsrender
