// One polygon's pixels, row by row from the top: the sweep behind fills and clips.
//
// Positions are exact: points are taken to 24.8 fixed point once, and every crossing of an edge
// with a row is computed from them in integers, so the answer never depends on rounding order.
// Under the centre rule a pixel is painted when its centre lies in a half-open interval (left x,
// right x] of the winding rule's inside, and an edge is active in the rows whose centre lies in
// (upper y, lower y]. Under the any-part rule a pixel is painted when an edge or the inside
// touches it: each edge covers the columns it passes in the row, and the columns between covers
// take the winding at the row's middle.
//
// Edges are sorted once by their first row and merged into the active set as rows reach them;
// empty stretches of rows are skipped. Under the centre rule an active edge carries its crossing
// as an exact quotient and remainder from row to row, so that a row costs additions, not
// divisions.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <vector>

#include "graphics/geometry/glue_list.h"
#include "graphics/result.h"

namespace xpsrender {

struct PDISpan {
  std::int32_t x0 = 0, x1 = 0;
  friend bool operator==(const PDISpan&, const PDISpan&) = default;
};

class PDIRowRasterizer {
 public:
  // Throws std::bad_alloc.
  PDIRowRasterizer(const PDIGlueList& list, FillRule rule, PixelRule pixels,
                   std::pmr::memory_resource* memory = std::pmr::get_default_resource());

  bool empty() const { return edges_.empty(); }
  std::int32_t firstRow() const { return firstRow_; }
  std::int32_t lastRow() const { return lastRow_; }
  // The first row at or after `row` that may have pixels; past lastRow() when none does.
  std::int32_t nextRow(std::int32_t row) const;
  // The spans of `row`, left to right, disjoint and not touching. Rows must be asked for in
  // increasing order. Throws std::bad_alloc.
  const std::pmr::vector<PDISpan>& row(std::int32_t row);

 private:
  struct Edge {
    std::int32_t x0, y0, x1, y1;  // 24.8, y0 <= y1
    std::int32_t winding;         // +1 or -1; 0 for a horizontal edge
    std::int32_t firstRow, lastRow;
    // The crossing moves by step + rest / divisor columns a row (centre rule).
    std::int64_t step = 0, rest = 0, divisor = 1;
  };
  struct Active {
    std::uint32_t edge;
    std::int64_t row;  // the row `column` and `rest` are for; none yet when below every row
    std::int64_t column, rest;
  };
  struct Crossing {
    std::int32_t column;
    std::int32_t winding;
  };

  bool inside(std::int32_t winding) const { return rule_ == FillRule::NonZero ? winding != 0 : (winding & 1) != 0; }
  void advanceTo(std::int32_t row);
  void centreRow(std::int32_t row);
  void anyPartRow(std::int32_t row);
  void addSpan(std::int32_t x0, std::int32_t x1);

  FillRule rule_;
  PixelRule pixels_;
  std::pmr::vector<Edge> edges_;
  std::pmr::vector<Active> active_;
  std::pmr::vector<Crossing> crossings_;
  std::pmr::vector<PDISpan> covers_;
  std::pmr::vector<PDISpan> spans_;
  std::size_t nextEdge_ = 0;
  std::int32_t firstRow_ = 0, lastRow_ = -1;
  std::int32_t currentRow_ = INT32_MIN;
};

// The spans that lie in both lists, into `out`.
void PDISpanIntersect(const std::pmr::vector<PDISpan>& a, const std::pmr::vector<PDISpan>& b,
                      std::pmr::vector<PDISpan>& out);

}  // namespace xpsrender
