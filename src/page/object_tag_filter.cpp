#include "page/object_tag_filter.h"

#include <algorithm>
#include <utility>

namespace xpsrender {
namespace {

// A raster that borrows the planes of another and keeps it alive while it is in use.
struct BorrowingRaster {
  IMGRaster raster;
  std::shared_ptr<IMGRaster> lender;
};

// Whether drawing at the two opacities tags alike: not at all (0), as translucent, or by the class.
bool tagsAlike(std::uint8_t a, std::uint8_t b) {
  const auto kind = [](std::uint8_t alpha) { return alpha == 0 ? 0 : alpha == 255 ? 2 : 1; };
  return kind(a) == kind(b);
}

}  // namespace

std::shared_ptr<DLOtFilter> DLOtFilter::DLOtFilterCreate(std::shared_ptr<DLRenderDevice> next, std::int32_t x,
                                                         std::int32_t y, std::int32_t width, std::int32_t height) {
  if (next == nullptr) return nullptr;
  pmContext& memory = next->memory();
  const RasterFormatCode format = next->format();
  return memory.makeShared<DLOtFilter>(memory, format, std::move(next), x, y, width, height);
}

DLOtFilter::DLOtFilter(pmContext& memory, RasterFormatCode format, std::shared_ptr<DLRenderDevice> next, std::int32_t x,
                       std::int32_t y, std::int32_t width, std::int32_t height)
    : DLForwardingDevice(memory, DLDeviceType::OtFilter, format, std::move(next)),
      x_(x),
      y_(y),
      width_(width),
      height_(height) {}

template <typename Draw>
DLResult DLOtFilter::wrapClass(Draw&& draw) {
  if (hidden()) return DLResult::Ok;
  if (alpha_ == 255) return draw();
  std::uint32_t saved = 0;
  if (next_->DLQuery(DLQueryKey::ObjectClass, &saved) != DLResult::Ok) saved = 0;
  RETURN_IF_FAILED(DLSetObjectClass(kTranslucentClass, 1));
  const DLResult result = draw();
  RETURN_IF_FAILED(DLSetObjectClass(saved, 3));
  return result;
}

DLResult DLOtFilter::DLMaskFill(const std::shared_ptr<DLMask>& mask, std::int32_t x, std::int32_t y) {
  return wrapClass([&] { return next_->DLMaskFill(mask, x, y); });
}

DLResult DLOtFilter::DLFillRect(DLRect rect) {
  return wrapClass([&] { return next_->DLFillRect(rect); });
}

DLResult DLOtFilter::DLFillTrapezoid(const DLTrapezoid& trapezoid) {
  return wrapClass([&] { return next_->DLFillTrapezoid(trapezoid); });
}

DLResult DLOtFilter::DLFillSpan(DLSpan span) {
  return wrapClass([&] { return next_->DLFillSpan(span); });
}

// The tag plane takes no colour: strips that abut and share their opacity's class are one
// rectangle. A colour ends the pattern coverage in force, so the strips before the first one are
// not joined to those after it.
DLResult DLOtFilter::DLFillStrips(const DLStripRun& run) {
  const std::span<const DLStrip> strips = run.strips;
  if (strips.empty()) return DLResult::Ok;
  DLResult first = DLResult::Ok;
  const DLStrip* lastColor = nullptr;
  DLRect joined{};
  bool open = false;
  std::uint8_t joinedAlpha = alpha_;
  const auto flush = [&] {
    if (!open) return;
    open = false;
    alpha_ = joinedAlpha;
    first = firstFailure(first, wrapClass([&] { return next_->DLFillRect(joined); }));
  };
  for (const DLStrip& strip : strips) {
    const std::uint8_t alpha = strip.alpha >= 0 ? static_cast<std::uint8_t>(strip.alpha) : joinedAlpha;
    if (strip.color != nullptr && lastColor == nullptr) {
      flush();
      RETURN_IF_FAILED(next_->DLSetColor({strip.color, run.colorBytes}));
    }
    if (strip.color != nullptr) lastColor = &strip;
    const bool joins =
        open && tagsAlike(alpha, joinedAlpha) && (strip.x0 == joined.x1 + 1 || strip.x1 + 1 == joined.x0);
    if (!joins) {
      flush();
      joined = {strip.x0, run.y0, strip.x1, run.y1};
      open = true;
    } else {
      joined.x0 = std::min(joined.x0, strip.x0);
      joined.x1 = std::max(joined.x1, strip.x1);
    }
    joinedAlpha = alpha;
  }
  flush();
  if (lastColor != nullptr) first = firstFailure(first, next_->DLSetColor({lastColor->color, run.colorBytes}));
  return firstFailure(first, DLSetAlpha(joinedAlpha));
}

DLResult DLOtFilter::DLSetAlpha(std::uint8_t alpha) {
  alpha_ = alpha;
  return next_->DLSetAlpha(alpha);
}

DLResult DLOtFilter::DLDrawRaster(std::shared_ptr<IMGRaster> raster) {
  // Partly transparent rasters leave no tag.
  if (alpha_ != 255 || hidden()) return DLResult::Ok;
  if (raster == nullptr) return DLResult::OutOfMemory;
  const DLBandDesc& band = raster->band;
  std::uint32_t alpha = band.planeCount;
  for (std::uint32_t i = 0; i < band.planeCount; ++i) {
    if (band.planes[i].type == PlaneType::Alpha) {
      alpha = i;
      break;
    }
  }
  if (alpha == band.planeCount) return next_->DLDrawRaster(std::move(raster));
  // A raster of zeros covers no pixel, and so leaves no tag where only the covered pixels are
  // painted (clear image tiles in bands composited already, which the page does not drop).
  if ((raster->flags & IMGRaster::kZeros) != 0 && (fillMode() & kFillWholeBox) == 0) return DLResult::Ok;

  // The same raster, with its alpha plane and coverage planes given way to the alpha's coverage.
  auto borrowing = memory().makeShared<BorrowingRaster>();
  if (borrowing == nullptr) return DLResult::OutOfMemory;
  IMGRaster& tags = borrowing->raster;
  tags.flags = static_cast<std::uint8_t>(raster->flags & ~IMGRaster::kZeros);  // its coverage is the alpha's
  tags.band = band;
  tags.band.planeCount = 0;
  for (std::uint32_t i = 0; i < alpha; ++i) {
    if (band.planes[i].type != PlaneType::Coverage) tags.band.planes[tags.band.planeCount++] = band.planes[i];
  }
  DLBandDesc coverage = DLCoverageBandOver(band);
  const std::uint32_t index = tags.band.planeCount;
  if (!tags.store.allocate(memory(), coverage, 0, coverage.planes[0].size, true)) return DLResult::OutOfMemory;
  // A coverage that cannot be had is not guessed at: the raster is dropped with the failure.
  RETURN_IF_FAILED(DLRasterCoverage(memory(), *raster, coverage));
  tags.band.planes[index] = coverage.planes[0];
  tags.store.adopt(tags.band, index, tags.store.release(0));
  ++tags.band.planeCount;
  borrowing->lender = std::move(raster);
  return next_->DLDrawRaster(std::shared_ptr<IMGRaster>(borrowing, &tags));
}

std::shared_ptr<DLRenderDevice> DLOtFilter::DLBeginGroup(const DLGroupInfo& info) {
  std::shared_ptr<DLRenderDevice> answer = DLForwardingDevice::DLBeginGroup(info);
  if (answer == nullptr) return nullptr;
  if (groupDepth_ < kKeptGroups) groupAlphas_[groupDepth_] = alpha_;
  ++groupDepth_;
  if (hiddenFrom_ == 0 && alpha_ == 0) hiddenFrom_ = groupDepth_;
  alpha_ = 255;
  return answer;
}

std::shared_ptr<DLRenderDevice> DLOtFilter::DLEndGroup() {
  std::shared_ptr<DLRenderDevice> answer = DLForwardingDevice::DLEndGroup();
  if (answer == nullptr || groupDepth_ == 0) return answer;
  if (hiddenFrom_ == groupDepth_) hiddenFrom_ = 0;
  --groupDepth_;
  if (groupDepth_ < kKeptGroups) alpha_ = groupAlphas_[groupDepth_];
  return answer;
}

DLResult DLOtFilter::DLSetSoftMask(std::shared_ptr<const DLSoftMaskArray> masks, std::uint8_t flag) {
  auto handed = memory().makeShared<DLSoftMaskArray>(&memory());
  if (handed == nullptr) return DLResult::OutOfMemory;
  std::shared_ptr<IMGRaster> mask;
  if (masks != nullptr && !masks->masks.empty() && masks->masks[0] != nullptr) {
    std::shared_ptr<DLClip> clip;
    const DLResult cut = DLClipFromRaster(memory(), *masks->masks[0], x_, y_, width_, height_, clip);
    if (cut != DLResult::ClipEmpty) RETURN_IF_FAILED(cut);
    mask = memory().makeShared<IMGRaster>();
    if (mask == nullptr) return DLResult::OutOfMemory;
    if (clip != nullptr) {
      mask->band = clip->box;
      mask->store.adopt(mask->band, 0, std::move(clip->bits));
    } else {
      // A mask that misses the band is clear all over it, as a mask is beyond its box: one clear
      // word at the band's corner lets nothing through.
      DLBandDesc& band = mask->band;
      band.x = x_ - x_ % 32, band.y = y_, band.width = 32, band.height = 1;
      band.format = format::kK1;
      band.planeCount = 1;
      band.planes[0] =
          DLPlaneDesc{.width = 32, .height = 1, .stride = 4, .size = 4, .secondSize = 4, .type = PlaneType::Coverage};
      if (!mask->store.allocate(memory(), band, 0, 4, true)) return DLResult::OutOfMemory;
    }
  }
  // Clearing the soft mask hands on one empty entry, not an empty list.
  if (!catchOutOfMemory(false, [&] { return handed->masks.push_back(std::move(mask)), true; })) {
    return DLResult::OutOfMemory;
  }
  return next_->DLSetSoftMask(std::move(handed), flag);
}

}  // namespace xpsrender
