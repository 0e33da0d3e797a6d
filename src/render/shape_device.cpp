/*
 * Sends drawn geometry two ways: its extent into a box, the geometry itself into a recorder.
 * Building a clip takes the place and size of a 1-bit mask from the box alone, then replays the
 * recording into that mask through a band renderer. Queries hand out the box, or a clip built anew
 * for each request.
 */
#include "render/shape_device.h"

#include <utility>

#include "base/checked.h"
#include "base/result.h"
#include "render/render_factory.h"

namespace xpsrender {

DLShape::DLShape(pmContext& memory, RasterFormatCode format, std::shared_ptr<DLBuild> recorder)
    : DLNullBase(memory, DLDeviceType::Shape, format), recorder_(std::move(recorder)) {}

std::shared_ptr<DLShape> DLShapeCreate(pmContext& memory, RasterFormatCode format, std::int32_t rowCount) {
  auto recorder = DLBuild::DLBuildCreate(memory, format, DLBuild::kNoLimit, 0, rowCount);
  if (recorder == nullptr) return nullptr;
  return memory.makeShared<DLShape>(memory, format, std::move(recorder));
}

DLResult DLShape::DLMaskFill(const std::shared_ptr<DLMask>& mask, std::int32_t x, std::int32_t y) {
  // Must come before the box grows: a width of 0 would give a right edge of x - 1.
  if (mask == nullptr || mask->width == 0 || mask->height == 0) return DLResult::Ok;
  box_.add(x, y, x + mask->width - 1, y + mask->height - 1);
  return recorder_->DLMaskFill(mask, x, y);
}

DLResult DLShape::DLFillRect(DLRect rect) {
  box_.add(rect.x0, rect.y0, rect.x1, rect.y1);
  return recorder_->DLFillRect(rect);
}

// The walk only grows the box by what each row covers; the recorder gets the trapezoid whole, not
// as spans.
DLResult DLShape::DLFillTrapezoid(const DLTrapezoid& trapezoid) {
  (void)DLTrapezoidWalk(trapezoid, [&](DLSpan row) {
    box_.add(row.x0, row.y, row.x1, row.y);
    return DLResult::Ok;
  });
  return recorder_->DLFillTrapezoid(trapezoid);
}

DLResult DLShape::DLFillSpan(DLSpan span) {
  box_.add(span.x0, span.y, span.x1, span.y);
  return recorder_->DLFillSpan(span);
}

// Leaves the box alone, so a shape that got nothing but this still yields no clip.
DLResult DLShape::DLFillBand() { return recorder_->DLFillBand(); }

DLResult DLShape::DLShapeBuildClip(std::shared_ptr<DLClip>& clip) {
  clip.reset();
  if (box_.empty()) return DLResult::Ok;
  // The mask's rows start at the box's x rounded down to a word and reach at least two pixels
  // past its right end; one row more than the box.
  const std::int64_t x = floorDivide<std::int64_t>(box_.x0, 32) * 32;
  // A box from 40 to 61 starts at 32 and gets 63 / 32 = 1 word, 32 pixels; a right end of 62 gives
  // 64 / 32 = 2 words, 64 pixels.
  const std::int64_t width = (std::int64_t{box_.x1} - x + 34) / 32 * 32;
  const std::int64_t height = std::int64_t{box_.y1} - box_.y0 + 2;
  const auto stride = checkedMultiply(width / 8, 1);
  const auto size = checkedMultiply(width / 8, height);
  if (!stride || !size || *size == 0) return DLResult::ClipEmpty;
  // The plane holds its size in 32 unsigned bits and the band its sides in 32 signed ones, so the
  // casts below rely on these limits.
  if (*size > 0xFFFFFFFFu || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return DLResult::OutOfMemory;
  auto made = memory().makeShared<DLClip>();
  if (made == nullptr || !made->bits.allocateZeroed(memory(), *size)) return DLResult::OutOfMemory;
  // A reference into the clip itself: what is filled in here is the descriptor that the clip
  // carries away.
  DLBandDesc& band = made->box;
  band.x = static_cast<std::int32_t>(x);
  band.y = box_.y0;
  band.width = static_cast<std::int32_t>(width);
  band.height = static_cast<std::int32_t>(height);
  band.format = format::kK1;
  band.planeCount = 1;
  DLPlaneDesc& plane = band.planes[0];
  plane.width = static_cast<std::uint32_t>(width);
  plane.height = static_cast<std::uint32_t>(height);
  plane.stride = static_cast<std::uint32_t>(*stride);
  plane.size = plane.secondSize = static_cast<std::uint32_t>(*size);
  plane.type = PlaneType::K;
  plane.data = made->bits.data();

  const auto renderer = DLRenderCreate(memory(), band, 0);
  if (renderer == nullptr) return DLResult::OutOfMemory;
  RETURN_IF_FAILED(renderer->DLFillBand());
  RETURN_IF_FAILED(renderer->changeRop(0x80));  // sets every pixel that anything covers
  const std::uint8_t ink[] = {0xFF, 0xFF, 0xFF, 0xFF};
  RETURN_IF_FAILED(renderer->DLSetColor(ink));
  // A replay that fails would leave the glyph without its shape: the failure is the answer.
  RETURN_IF_FAILED(recorder_->DLBuildReplay(renderer.get(), false, DLReplayCheck));
  // The plane is K while the renderer draws and turns to Coverage only after the replay.
  plane.type = PlaneType::Coverage;
  plane.width = static_cast<std::uint32_t>(width);
  plane.height = static_cast<std::uint32_t>(height);
  clip = std::move(made);
  return DLResult::Ok;
}

DLResult DLShape::DLQuery(DLQueryKey key, DLQueryData data) {
  if (key == DLQueryKey::ShapeBox) {
    auto* answer = std::get_if<DLBox*>(&data);
    if (answer == nullptr || *answer == nullptr) return DLResult::BadArgument;
    // Turns the inclusive end into an exclusive one, 70 into 71; the unsigned addition avoids
    // signed overflow at the largest value.
    const auto after = [](std::int32_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) + 1); };
    **answer = {box_.x0, box_.y0, after(box_.x1), after(box_.y1)};
    return DLResult::Ok;
  }
  if (key == DLQueryKey::ShapeClip) {
    auto* answer = std::get_if<std::shared_ptr<DLClip>*>(&data);
    if (answer == nullptr || *answer == nullptr) return DLResult::BadArgument;
    // Built into a local, so a failure leaves the caller's pointer untouched, while an empty shape
    // stores null and answers Ok.
    std::shared_ptr<DLClip> clip;
    RETURN_IF_FAILED(DLShapeBuildClip(clip));
    **answer = std::move(clip);
    return DLResult::Ok;
  }
  return DLResult::BadArgument;
}

}  // namespace xpsrender
