// A fill device that passes on only the pixels of a run of columns, as the sweep cuts each row's
// spans to the clip's columns, so that a fill may make its spans and trapezoids for the whole path
// and leave the cutting to this. A trapezoid goes on in stretches of rows in which each side lies
// within the columns or beyond one end of them throughout: within, a side keeps its steps and
// carries; beyond, it is the end column. Rows left empty by the cut are dropped.
#pragma once

#include <cstdint>

#include "graphics/fill/fill_device.h"

namespace xpsrender {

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

}  // namespace xpsrender
