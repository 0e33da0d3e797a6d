// Direct fills of simple shapes under the any-part pixel rule: a single edge (a hairline), a
// triangle and a convex quadrilateral, each cut into at most three trapezoids whose touched
// pixels are stepped row by row in 24.8 fixed point. The scan converter offers them the fills
// that lie wholly inside the clip; any other shape goes to its general sweep.
#pragma once

#include "graphics/fill/fill_device.h"
#include "graphics/fill/span_coalescer.h"
#include "graphics/geometry/fixed_point.h"
#include "graphics/geometry/glue_list.h"
#include "graphics/result.h"

namespace xpsrender {

// Corners in 24.8: top-left and top-right x at the top y, bottom-right and bottom-left at the
// bottom y.
struct PDIFixedTrapezoid {
  Fixed xlt = 0, xrt = 0, yt = 0, xrb = 0, xlb = 0, yb = 0;
};

// A move and a line (perhaps closed back) that is not an exact diagonal in whole pixels.
bool PDIGlueIsEdge(const PDIGlueList& list);
// A move and two lines (perhaps closed back) with no two neighbouring points equal.
bool PDIGlueIsTriangle(const PDIGlueList& list);
// A move and three lines (perhaps closed back) whose sides turn through the four quadrants in
// order. Tidies the list first.
bool PDIGlueIsConvexQuad(PDIGlueList& list);

// x on the edge at y, in 64 bits, truncated.
Fixed PDIEdgeXAtY(Fixed x0, Fixed y0, Fixed x1, Fixed y1, Fixed y);

// The rows of a shape's trapezoids on their way to the coalescer: neighbouring trapezoids share a
// row, whose two spans are joined so that no pixel is painted twice.
class PDIShapeRows {
 public:
  explicit PDIShapeRows(PDISpanCoalescer& runs) : runs_(runs) {}
  GlueResult add(std::int32_t x0, std::int32_t y, std::int32_t x1);
  GlueResult flush();

 private:
  PDISpanCoalescer& runs_;
  bool pending_ = false;
  std::int32_t y_ = 0, x0_ = 0, x1_ = 0;
};

// Adds the pixels the trapezoid touches, one span a row.
GlueResult PDITrapezoidToRuns(const PDIFixedTrapezoid& trapezoid, PDIShapeRows& runs);

// Inconsistent when the shape declines (its vertices are not in the order it needs).
GlueResult PDIFillEdge(PDIFillDevice& device, const PDIGlueList& list);
GlueResult PDIFillTriangle(PDIFillDevice& device, const PDIGlueList& list);
GlueResult PDIFillConvexQuad(PDIFillDevice& device, const PDIGlueList& list);

}  // namespace xpsrender
