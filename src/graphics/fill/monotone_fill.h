// The trapezoids of a small polygon that every row crosses twice, without the row sweep's set-up.
//
// A path of one subpath whose edges run down on one side and up on the other (a stroked
// segment, a dash, a triangle, a convex shape) has two active edges in every row, one of each
// side. The sweep of such a path needs no edge list, active set or sort: this walks the two sides
// and makes the device calls that PDIRowRasterizer::PDIFillTrapezoids makes for it, in its order,
// carry bytes and all, by the same arithmetic. With winding +1 on one side and -1 on the other,
// the inside between them is the same under both fill rules.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <optional>

#include "graphics/fill/fill_device.h"
#include "graphics/geometry/glue_list.h"
#include "graphics/result.h"

namespace xpsrender {

// The pixels a fill may paint: rows and columns, ends inclusive.
struct PDIFillWindow {
  std::int32_t x0, y0, x1, y1;
};

// Paints the path under the centre rule onto a device that takes trapezoids, when it is such a
// polygon of at most a few points and rows, near enough for 64-bit crossings: its pixels in the
// window's rows and columns are those painted, cut to the columns as the sweep cuts its spans.
// Otherwise nothing is painted and the result is empty, for the sweep to take the path.
std::optional<GlueResult> PDIFillMonotone(PDIFillDevice& device, const PDIGlueList& list, const PDIFillWindow& window);
// Whether PDIFillMonotone takes the path.
bool PDIMonotoneTakes(const PDIGlueList& list, const PDIFillWindow& window);

// The union fill's edges, rows and run records, kept from one fill to the next so that a fill no
// larger than one before it takes no memory. They come from the memory it is made with, on the
// first fill; a fill that grows them past a few hundred kilobytes gives them back at its end. One
// fill at a time may use it.
class PDIUnionScratch {
 public:
  explicit PDIUnionScratch(std::pmr::memory_resource* memory) : memory_(memory) {}
  PDIUnionScratch(const PDIUnionScratch&) = delete;
  PDIUnionScratch& operator=(const PDIUnionScratch&) = delete;
  ~PDIUnionScratch() { release(); }

  // Gives back all that it holds.
  void release() noexcept;
  bool holding() const { return lists_ != nullptr; }

  struct Lists;
  // The lists, made on first use.
  Lists& lists();

 private:
  std::pmr::memory_resource* memory_;
  Lists* lists_ = nullptr;
};

// Paints a path of many such polygons under the non-zero rule and the centre rule: a stroke's
// outline of bodies, caps and joins, or a chart's marks. A pixel's winding is the sum of each
// polygon's own, which is 0 or the sign of the side that lies left in the row; so where every
// polygon's inside has one sign in every row, the sweep paints exactly the pixels that some
// polygon holds. Each polygon is walked down its two sides into a bit row of the path's box, and
// the union's runs go out once, as trapezoids, rectangles and spans, clipped to the window; a
// row that one polygon's rows alone reach needs no bit row, and its run joins the others in row
// order. A path with a polygon that is not two-sided, with too many points or rows, polygons many
// rows high for their edges, far from the origin, or insides of both signs, is left for the sweep:
// nothing is painted and the result is empty.
// Its lists are those of `scratch`.
std::optional<GlueResult> PDIFillTwoSidedUnion(PDIFillDevice& device, const PDIGlueList& list,
                                               const PDIFillWindow& window, PDIUnionScratch& scratch);
// The same of held polygons, of two subpaths or more, without their glue list: what it paints is
// what the fill of their list paints, and it leaves for the list the polygons that that fill
// might leave for the sweep. `listDeclines` tells, where nothing is painted, that the fill of the
// list leaves them to the sweep too.
std::optional<GlueResult> PDIFillTwoSidedUnion(PDIFillDevice& device, const PDIHeldPolygons& held,
                                               const PDIFillWindow& window, PDIUnionScratch& scratch,
                                               bool& listDeclines);

}  // namespace xpsrender
