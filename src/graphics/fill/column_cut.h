// Fill devices that pass on only the pixels that a clip holds, as the sweep cuts each row's spans,
// so that a fill may make its spans and trapezoids for the whole path and leave the cutting to
// these. A trapezoid goes on, where it can, in stretches of rows that the clip leaves whole or
// cuts alike, with the steps and carries it came with.
#pragma once

#include <cstdint>

#include "graphics/fill/fill_device.h"
#include "graphics/fill/row_rasterizer.h"
#include "graphics/fill/span_coalescer.h"

namespace xpsrender {

// Rows from .. from + count - 1 of `t`, whose sides are at left and right on the first of them:
// a span for one row, a rectangle where neither side moves, else a trapezoid whose carries are
// those of t from that row on.
GlueResult PDIFillTrapezoidRows(PDIFillDevice& device, const PDITrapezoid& t, std::int32_t from, std::int32_t count,
                                std::int32_t left, std::int32_t right, bool leftMoves, bool rightMoves);

// Cuts to a run of columns. A side that lies beyond one end through a stretch of rows is the end
// column there; rows left empty are dropped.

class PDIColumnCut final : public PDIFillDevice {
 public:
  // Columns x0 .. x1, inclusive, of `device`.
  PDIColumnCut(PDIFillDevice& device, std::int32_t x0, std::int32_t x1) : device_(device), x0_(x0), x1_(x1) {}

  GlueResult fillSpan(std::int32_t y, std::int32_t x0, std::int32_t x1) override;
  GlueResult fillRect(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) override;
  GlueResult fillTrapezoid(const PDITrapezoid& trapezoid) override;
  bool takesTrapezoids() const override { return device_.takesTrapezoids(); }

 private:
  // Rows from .. from + count - 1 of `t`, whose sides start at left and right there and are cut
  // (or not) alike in each of them.
  GlueResult stretch(const PDITrapezoid& t, std::int32_t from, std::int32_t count, std::int64_t left,
                     std::int64_t right, bool cutLeft, bool cutRight);

  PDIFillDevice& device_;
  std::int32_t x0_, x1_;
};

// Cuts to the kept rows of a clip polygon. Stretches of rows that lie each within one span of
// the clip go on whole; the pieces of the rows that the clip cuts go to `coalescer` (made for the
// same device), which the caller flushes when the fill is done.
class PDIClipRowsCut final : public PDIFillDevice {
 public:
  PDIClipRowsCut(PDIFillDevice& device, const PDIClipRows& rows, PDISpanCoalescer& coalescer)
      : device_(device), rows_(rows), coalescer_(coalescer) {}

  GlueResult fillSpan(std::int32_t y, std::int32_t x0, std::int32_t x1) override;
  GlueResult fillRect(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) override;
  GlueResult fillTrapezoid(const PDITrapezoid& trapezoid) override;
  bool takesTrapezoids() const override { return true; }

 private:
  PDIFillDevice& device_;
  const PDIClipRows& rows_;
  PDISpanCoalescer& coalescer_;
};

}  // namespace xpsrender
