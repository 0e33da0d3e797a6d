// The filter in front of a band's tag renderer while a band with transparency is drawn: it adapts
// the drawing to what a tag plane can show. Objects drawn at a partial constant opacity are tagged
// as translucent rather than by their own class; objects that cannot show, drawn at opacity 0 or
// inside a group composed at opacity 0, leave no tag; rasters leave tags only where they are drawn
// opaque, and then by their coverage; soft masks reach the tag renderer as 1-bit masks cut to the
// band. Everything else passes through.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "display/device.h"

namespace xpsrender {

class DLOtFilter final : public DLForwardingDevice {
 public:
  // The object class of translucent objects.
  static constexpr std::uint32_t kTranslucentClass = 6;

  // A filter over the tag renderer `next` for the band (x, y, width, height). Null without a next
  // device or without memory.
  static std::shared_ptr<DLOtFilter> DLOtFilterCreate(std::shared_ptr<DLRenderDevice> next, std::int32_t x,
                                                      std::int32_t y, std::int32_t width, std::int32_t height);

  DLOtFilter(pmContext& memory, RasterFormatCode format, std::shared_ptr<DLRenderDevice> next, std::int32_t x,
             std::int32_t y, std::int32_t width, std::int32_t height);

  DLResult DLMaskFill(const std::shared_ptr<DLMask>& mask, std::int32_t x, std::int32_t y) override;
  DLResult DLFillRect(DLRect rect) override;
  DLResult DLFillTrapezoid(const DLTrapezoid& trapezoid) override;
  DLResult DLFillSpan(DLSpan span) override;
  DLResult DLDrawRaster(std::shared_ptr<IMGRaster> raster) override;
  DLResult DLSetAlpha(std::uint8_t alpha) override;
  DLResult DLSetSoftMask(std::shared_ptr<const DLSoftMaskArray> masks, std::uint8_t flag) override;
  DLResult DLFillStrips(const DLStripRun& run) override;
  // A group's content starts at full opacity, as in a compositing device, and the opacity that
  // the group is composed at comes back at its end.
  std::shared_ptr<DLRenderDevice> DLBeginGroup(const DLGroupInfo& info) override;
  std::shared_ptr<DLRenderDevice> DLEndGroup() override;

 private:
  // Groups whose opacity is kept for their end: as many as a page may nest.
  static constexpr std::uint32_t kKeptGroups = 32;

  // Whether what is drawn now cannot show: at opacity 0, or inside a group composed at 0.
  bool hidden() const { return alpha_ == 0 || hiddenFrom_ != 0; }
  // Draws under the translucent class while the opacity is partial, and restores the class after.
  template <typename Draw>
  DLResult wrapClass(Draw&& draw);

  std::uint8_t alpha_ = 255;
  // The open groups: their count, the opacity of the device each was begun on, and the count at
  // the first group composed at opacity 0 (0 while there is none).
  std::uint32_t groupDepth_ = 0;
  std::array<std::uint8_t, kKeptGroups> groupAlphas_{};
  std::uint32_t hiddenFrom_ = 0;
  std::int32_t x_;
  std::int32_t y_;
  std::int32_t width_;
  std::int32_t height_;
};

}  // namespace xpsrender
