/*
 * Draws a tile's content into the device held by its pattern cell, cutting spans at the tile
 * edges. Rectangles and trapezoids are broken down into spans that go through wrapSpan, while
 * masks and rasters are handed to the tile as they are. Along the way the device notes whether
 * anything was drawn, under which object classes, and whether transparency came into use, which
 * decides how it answers format queries. When a group begins or ends, the cell takes over the
 * device that the tile answered, so later calls reach the right one.
 */
#include "display/pattern.h"

#include <algorithm>
#include <utility>

#include "base/checked.h"
#include "display/format_query.h"

namespace xpsrender {

std::shared_ptr<DLPattern> DLPatternCreate(pmContext& memory, RasterFormatCode format,
                                           std::shared_ptr<DLPatternCell> cell, const bool* transparency,
                                           DLSoftMaskTable* softMasks) {
  // Zero or negative sizes are refused here because wrapSpan divides by both dimensions.
  if (cell == nullptr || cell->tile == nullptr || cell->width <= 0 || cell->height <= 0) return nullptr;
  return memory.makeShared<DLPattern>(memory, format, std::move(cell), transparency, softMasks);
}

DLPattern::DLPattern(pmContext& memory, RasterFormatCode format, std::shared_ptr<DLPatternCell> cell,
                     const bool* transparency, DLSoftMaskTable* softMasks)
    : DLRenderDevice(memory, DLDeviceType::Pattern, format),
      cell_(std::move(cell)),
      transparency_(transparency),
      softMasks_(softMasks),
      noFormat_(!format.valid()) {}

DLResult DLPattern::DLFinish() { return tile().DLFinish(); }

DLResult DLPattern::DLSetColor(DLColorValue color) {
  // A plain colour ends the ramp, so wrapSpan no longer moves one for each piece.
  rampActive_ = false;
  return tile().DLSetColor(color);
}

DLResult DLPattern::DLSetColorRamp(const DLColorRamp& ramp) {
  ramp_ = ramp;
  rampActive_ = true;
  return tile().DLSetColorRamp(ramp);
}

DLResult DLPattern::DLSetPattern(std::shared_ptr<DLPatternCell> pattern) {
  lastPattern_ = pattern.get();
  rampActive_ = false;
  return tile().DLSetPattern(std::move(pattern));
}

DLResult DLPattern::DLSetPatternOrigin(std::int32_t x, std::int32_t y) {
  originX_ = x;
  originY_ = y;
  return tile().DLSetPatternOrigin(x, y);
}

DLResult DLPattern::DLSetScreens(std::span<const std::shared_ptr<DLScreen>> screens) {
  rampActive_ = false;
  return tile().DLSetScreens(screens);
}

DLResult DLPattern::DLPushClip(std::shared_ptr<DLClip> clip) {
  if (clip == nullptr) return DLResult::BadArgument;
  RETURN_IF_FAILED(clips_.push(clip));
  return tile().DLPushClip(std::move(clip));
}

DLResult DLPattern::DLPopClip() {
  RETURN_IF_FAILED(clips_.pop());
  return tile().DLPopClip();
}

DLResult DLPattern::DLSetRop(std::uint8_t rop) { return tile().changeRop(rop); }
DLResult DLPattern::DLSetMode(std::uint32_t mode) { return tile().changeMode(mode); }

DLResult DLPattern::DLMaskFill(const std::shared_ptr<DLMask>& mask, std::int32_t x, std::int32_t y) {
  markDrawn();
  return tile().DLMaskFill(mask, x, y);
}

DLResult DLPattern::DLFillRect(DLRect rect) {
  markDrawn();
  // Counted in 64 bits, as the difference of two 32-bit rows can overflow. An inverted rectangle
  // has no rows and passes nothing on.
  const std::int64_t rows = std::int64_t{rect.y1} - rect.y0 + 1;
  if (rows < 1) return DLResult::Ok;
  return DLFillTrapezoid(DLTrapezoid{.y = rect.y0, .xl = rect.x0, .xr = rect.x1, .rows = saturate<std::int32_t>(rows)});
}

DLResult DLPattern::DLFillTrapezoid(const DLTrapezoid& trapezoid) {
  markDrawn();
  return DLTrapezoidWalk(trapezoid, [this](DLSpan span) { return wrapSpan(span); });
}

DLResult DLPattern::DLFillSpan(DLSpan span) {
  markDrawn();
  return wrapSpan(span);
}

// Folds a span into the tile: each piece lands at the tile column and row that repeat onto it.
DLResult DLPattern::wrapSpan(DLSpan span) {
  // With a width of 10 and no shift, a span from 7 to 24 becomes three pieces in the tile: 7 to 9,
  // 0 to 9 and 0 to 4.
  const std::int64_t w = cell_->width;
  const std::int64_t h = cell_->height;
  const std::int64_t shift = cell_->xShift;
  const std::int64_t y = span.y;
  const std::int64_t ty = floorModulo(y, h);
  std::int64_t n = std::int64_t{span.x1} - span.x0 + 1;
  std::int64_t x = span.x0;
  std::int64_t offsetX = 0;
  std::int64_t offsetY = 0;
  DLResult answer = DLResult::Ok;
  while (n > 0) {
    const std::int64_t tx = shift != 0 ? floorModulo(x + (y / h) * shift, w) : floorModulo(x, w);
    const std::int64_t run = std::min(w - tx, n);
    // A piece at page column 23 that lands on tile column 3 has an offset of 20, so a ramp
    // starting at 5 is moved to -15: the distance to its start stays 18. A piece with the offset
    // of the one before needs no new ramp.
    if (rampActive_ && (x - tx != offsetX || y - ty != offsetY)) {
      // The ramp moves with the piece, so its colours stay on the page pixels.
      offsetX = x - tx;
      offsetY = y - ty;
      DLColorRamp moved = ramp_;
      moved.x0 = saturate<std::int32_t>(ramp_.x0 - offsetX);
      moved.y0 = saturate<std::int32_t>(ramp_.y0 - offsetY);
      answer = tile().DLSetColorRamp(moved);
      // OverLimit does not stop the folding, since the recorder answers it after the record is
      // already written; other failures do.
      if (answer != DLResult::Ok && answer != DLResult::OverLimit) break;
    }
    answer = tile().DLFillSpan(
        {static_cast<std::int32_t>(ty), static_cast<std::int32_t>(tx), static_cast<std::int32_t>(tx + run - 1)});
    if (answer != DLResult::Ok && answer != DLResult::OverLimit) break;
    n -= run;
    x += run;
  }
  // The tile still holds the last moved ramp. The original goes back even after a failure, as the
  // next span starts from offset zero, and its result counts only if the fill went well.
  if (rampActive_ && (offsetX != 0 || offsetY != 0)) {
    const DLResult restored = tile().DLSetColorRamp(ramp_);
    if (answer == DLResult::Ok) answer = restored;
  }
  return answer;
}

DLResult DLPattern::DLDrawRaster(std::shared_ptr<IMGRaster> raster) {
  markDrawn();
  if (raster != nullptr) {
    for (const DLPlaneDesc& plane : raster->band.activePlanes())
      transparencyUsed_ = transparencyUsed_ || isAlphaPlane(plane.type);
  }
  return tile().DLDrawRaster(std::move(raster));
}

// Only notes the class; markDrawn counts it once something is drawn under it, so a class that is
// set but never drawn with leaves no trace.
DLResult DLPattern::DLSetObjectClass(std::uint32_t objectClass, std::uint8_t flag) {
  drawnClasses_.setClass(objectClass);
  return tile().DLSetObjectClass(objectClass, flag);
}

DLResult DLPattern::DLFillBand() { return tile().DLFillBand(); }
DLResult DLPattern::DLGetBand(DLBandDesc& band) { return tile().DLGetBand(band); }

DLResult DLPattern::DLQuery(DLQueryKey key, DLQueryData data) {
  const auto value = static_cast<std::uint32_t>(key);
  // Other keys are refused here rather than passed on to the tile.
  if (value < 7 || value > 10) return DLResult::BadArgument;
  return noFormat_ || transparencyUsed_ ? DLXQueryFormat(format(), key, data) : DLQueryFormat(format(), key, data);
}

DLResult DLPattern::DLSetColorSpace(std::shared_ptr<DLColorSpace> space) {
  const DLResult result = tile().DLSetColorSpace(space);
  sourceSpace_ = std::move(space);
  return result;
}

DLResult DLPattern::DLSetColorConverter(std::shared_ptr<DLColorConverter> converter) {
  return tile().DLSetColorConverter(std::move(converter));
}

DLResult DLPattern::DLSetAlpha(std::uint8_t alpha) {
  // The flag sticks: an alpha of 128 followed by 255 leaves it set, until the next group begins.
  transparencyUsed_ = transparencyUsed_ || alpha < 255;
  return tile().DLSetAlpha(alpha);
}

DLResult DLPattern::DLSetSoftMask(std::shared_ptr<const DLSoftMaskArray> masks, std::uint8_t flag) {
  transparencyUsed_ = true;
  // The masks are filed before the tile sees them, so a failure here keeps them out of the
  // recording.
  if (softMasks_ != nullptr && masks != nullptr) RETURN_IF_FAILED(softMasks_->add(masks));
  return tile().DLSetSoftMask(std::move(masks), flag);
}

DLResult DLPattern::DLSetKnockout(std::uint32_t knockout) {
  transparencyUsed_ = true;
  return tile().DLSetKnockout(knockout);
}

DLResult DLPattern::DLSetBlendMode(std::uint8_t mode) {
  transparencyUsed_ = true;
  return tile().DLSetBlendMode(mode);
}

// tile() reads the cell on each call, so this one assignment redirects the drawing that follows.
void DLPattern::adoptGroupDevice(const std::shared_ptr<DLRenderDevice>& answer) {
  if (answer.get() != cell_->tile.get()) cell_->tile = answer;
}

std::shared_ptr<DLRenderDevice> DLPattern::DLBeginGroup(const DLGroupInfo& info) {
  // Forgets what was noted so far and starts from the switch as it stands at this moment;
  // DLEndGroup sets the flag again.
  transparencyUsed_ = transparency_ != nullptr && *transparency_;
  auto answer = tile().DLBeginGroup(info);
  if (answer == nullptr) return nullptr;  // a group that could not be opened is not reported as open
  adoptGroupDevice(answer);
  return self();
}

std::shared_ptr<DLRenderDevice> DLPattern::DLEndGroup() {
  transparencyUsed_ = true;
  auto answer = tile().DLEndGroup();
  if (answer == nullptr) return nullptr;
  adoptGroupDevice(answer);
  return self();
}

}  // namespace xpsrender
