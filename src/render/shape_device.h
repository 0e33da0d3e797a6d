// The shape device: it sits under a glyph while the glyph is drawn, records its geometry at 1 bit,
// keeps the box of everything drawn, and on request turns the recording into a clip whose mask is
// the glyph's shape. Everything but geometry (colours, ROPs, clips, rasters, groups) it takes and
// drops as the null device does.
#pragma once

#include <cstdint>
#include <memory>

#include "base/memory.h"
#include "display/null_device.h"
#include "display/recorder.h"
#include "raster/geometry.h"

namespace xpsrender {

class DLShape final : public DLNullBase {
 public:
  DLShape(pmContext& memory, RasterFormatCode format, std::shared_ptr<DLBuild> recorder);

  const DLBox& box() const { return box_; }
  // The clip of the shape: none (and Ok) when nothing was drawn; a failed replay is reported.
  DLResult DLShapeBuildClip(std::shared_ptr<DLClip>& clip);

  DLResult DLMaskFill(const std::shared_ptr<DLMask>& mask, std::int32_t x, std::int32_t y) override;
  DLResult DLFillRect(DLRect rect) override;
  DLResult DLFillTrapezoid(const DLTrapezoid& trapezoid) override;
  DLResult DLFillSpan(DLSpan span) override;
  DLResult DLFillBand() override;
  // ShapeBox writes the box as (x0, y0, x1 + 1, y1 + 1); ShapeClip writes the clip.
  DLResult DLQuery(DLQueryKey key, DLQueryData data) override;

 private:
  std::shared_ptr<DLBuild> recorder_;
  DLBox box_;
};

// A shape over rows 0 to rowCount - 1, its recorder in `format`. Null without memory.
std::shared_ptr<DLShape> DLShapeCreate(pmContext& memory, RasterFormatCode format, std::int32_t rowCount);

}  // namespace xpsrender
