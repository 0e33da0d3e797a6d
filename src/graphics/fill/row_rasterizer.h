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
// empty stretches of rows are skipped. The active records stay where they arrived, and an ended
// edge's place goes to a later arrival: their order by crossing is a list of eight-byte keys, which
// each row makes as it crosses the edges and sorts again from the order of the row before. Under the centre
// rule an active edge carries its crossing as an exact quotient and remainder from row to row, with its own step and
// remainder beside them, so that a row costs additions, not divisions or look-ups.
//
// Under the centre rule the rows can also go out as trapezoids: between the crossings that enter
// and leave the inside the span keeps its pair of edges from row to row, and each side moves by its edge's
// whole step or one more, which is the edge's carry. So a polygon becomes one trapezoid for each
// stretch of rows in which a pair of edges bounds the inside, not one span a row. Between events
// (an edge arriving or ending, two crossings meeting) the rows of a few edges only step them and
// grow each open trapezoid, and are done so, without sorting or looking for the spans again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <vector>

#include "base/memory.h"
#include "graphics/fill/fill_device.h"
#include "graphics/fill/trapezoid_sides.h"
#include "graphics/geometry/fixed_point.h"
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
  // The same, giving the list's storage back once the edges are made, for a caller done with it.
  struct ReleaseList {};
  PDIRowRasterizer(ReleaseList, PDIGlueList& list, FillRule rule, PixelRule pixels,
                   std::pmr::memory_resource* memory = std::pmr::get_default_resource());

  bool empty() const { return edges_.empty(); }
  std::int32_t firstRow() const { return firstRow_; }
  std::int32_t lastRow() const { return lastRow_; }
  // Under the centre rule no pixel lies left of firstColumn() or right of lastColumn().
  std::int32_t firstColumn() const { return firstColumn_; }
  std::int32_t lastColumn() const { return lastColumn_; }
  // The first row at or after `row` that may have pixels; past lastRow() when none does.
  std::int32_t nextRow(std::int32_t row) const;
  // The spans of `row`, left to right, disjoint and not touching. Rows must be asked for in
  // increasing order. Throws std::bad_alloc.
  const std::pmr::vector<PDISpan>& row(std::int32_t row);
  // Paints rows first to last (centre rule) onto the device as trapezoids, rectangles and spans,
  // none overlapping another: the pixels that row() gives. Used once, instead of row(); the
  // device's first failure ends it. Throws std::bad_alloc.
  GlueResult PDIFillTrapezoids(PDIFillDevice& device, std::int32_t first, std::int32_t last);

 private:
  // Twenty bytes an edge, as a path may have millions: its rows are worked out from its ends where
  // they are needed.
  struct Edge {
    // Left unset: a list of edges is made to be written over, as a sort's output is.
    Edge() {}  // NOLINT(cppcoreguidelines-pro-type-member-init,modernize-use-equals-default)
    Edge(std::int32_t ax0, std::int32_t ay0, std::int32_t ax1, std::int32_t ay1, std::int32_t w)
        : x0(ax0), y0(ay0), x1(ax1), y1(ay1), winding(w) {}
    std::int32_t x0, y0, x1, y1;  // 24.8, y0 <= y1
    std::int32_t winding;         // +1 or -1; 0 for a horizontal edge
  };
  // The rows an edge is active in, from its ends. A loop that stores integers passes the rule in:
  // the compiler cannot tell those stores from the rule member, and would read it again each time.
  static std::int32_t firstRow(const Edge& e, bool centre) { return topRow(e.y0, centre); }
  static std::int32_t lastRow(const Edge& e, bool centre) { return bottomRow(e.y1, centre); }
  // The same from the upper end's y and the lower end's.
  static std::int32_t topRow(Fixed y0, bool centre) {
    return centre ? static_cast<std::int32_t>((std::int64_t{y0} + kFixedHalf) >> 8) : y0 >> 8;
  }
  static std::int32_t bottomRow(Fixed y1, bool centre) {
    return centre ? static_cast<std::int32_t>(((std::int64_t{y1} + kFixedHalf) >> 8) - 1) : y1 >> 8;
  }
  std::int32_t firstRow(const Edge& e) const { return firstRow(e, pixels_ == PixelRule::Centre); }
  std::int32_t lastRow(const Edge& e) const { return lastRow(e, pixels_ == PixelRule::Centre); }
  static constexpr std::uint32_t kNoTrapezoid = 0xFFFFFFFF;
  struct Active {
    // Left unset: an arrival writes every field where the record stays.
    Active() {}        // NOLINT(cppcoreguidelines-pro-type-member-init,modernize-use-equals-default)
    std::int64_t row;  // the row `column` and `rest` are for; none yet when below every row
    std::int64_t column, rest;
    // The crossing moves by step + restStep / divisor columns a row (centre rule).
    std::int64_t step, restStep, divisor;
    std::int32_t lastRow;
    std::uint32_t edge;
    std::uint32_t trapezoid;  // the open trapezoid whose left side this edge is, or kNoTrapezoid
    bool carried;             // whether the last step took the extra column
    // Trapezoid output: the carry of the step from row y is bit y & 7 of carries_[carryBase + (y >> 3)].
    std::int64_t carryBase;
  };
  using OpenTrapezoid = PDIOpenTrapezoid;
  struct Crossing {
    std::int32_t column;
    std::int32_t winding;
  };

  void sortEdges();
  bool inside(std::int32_t winding) const { return rule_ == FillRule::NonZero ? winding != 0 : (winding & 1) != 0; }
  // Drops the edges that ended above the row and takes in those that begin by it. Inline for the
  // rows that do neither, which are most rows.
  void advanceTo(std::int32_t row) {
    if (activeEnd_ >= row && (nextEdge_ == edges_.size() || firstRow(edges_[nextEdge_]) > row)) {
      // A row's work grows with the edges that cross it.
      cancel_(1 + static_cast<std::int64_t>(order_.size() / 8));
      currentRow_ = row;
      return;
    }
    admit(row);
  }
  void admit(std::int32_t row);
  void dropEnded(std::int32_t row);
  // Brings the crossing to the row: a step from the row before, else a division.
  void cross(Active& a, std::int32_t row) const;
  // Works the crossing out afresh; in 128 bits where the edge lies far off.
  static void place(Active& a, const Edge& e, std::int32_t row);
  // In 64 bits where the edge lies near enough; false, with nothing done, where it does not.
  static bool placeNarrow(Active& a, const Edge& e, std::int32_t row);
  static void placeNear(Active& a, const Edge& e, std::int32_t row);
  static void placeWide(Active& a, const Edge& e, std::int32_t row);
  // The active record at place `k` of the order by crossing.
  Active& ordered(std::size_t k) { return active_[order_[k] & kSlot]; }
  // Brings every active crossing to the row (noting the carries of trapezoid sides when asked)
  // and sorts the order by crossing.
  void sortActive(std::int32_t row, bool carries);
  // Keys in order of their columns.
  static bool before(std::uint64_t a, std::uint64_t b) { return a >> 32 < b >> 32; }
  static std::int32_t columnOf(std::uint64_t key) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32) ^ 0x80000000u);
  }
  static std::int32_t windingOf(std::uint64_t key) { return (key & kFalls) != 0 ? -1 : 1; }
  // Sorts keys stably by column: by insertion while they are nearly in order, else by digits.
  void sortKeys(std::span<std::uint64_t> keys);
  static bool insertionSort(std::span<std::uint64_t> keys, std::size_t budget);
  void radixSort(std::span<std::uint64_t> keys);
  // Room for `n` keys. It grows only as the order's own room does: the fill's memory may be one
  // that gives nothing back until the page ends, where growing by a few keys a row would take
  // the whole list again each time.
  std::span<std::uint64_t> scratch(std::size_t n) {
    if (scratch_.size() < n) scratch_.resize(std::max(n, order_.capacity()));
    return std::span(scratch_).first(n);
  }
  void centreRow(std::int32_t row);
  GlueResult trapezoidRow(PDIFillDevice& device, std::int32_t row);
  std::int32_t stretch(std::int32_t row, std::int32_t end);
  std::int32_t quietRows(std::int32_t row, std::int32_t end);
  GlueResult spanOrExtend(PDIFillDevice& device, Active& l, const Active& r, std::int32_t row);
  GlueResult emit(PDIFillDevice& device, std::uint32_t index);
  void setCarry(const Active& a, std::int32_t row) {
    carries_[static_cast<std::size_t>(a.carryBase + (row >> 3))] |= static_cast<std::uint8_t>(1u << (row & 7));
  }
  PDIRowRasterizer(FillRule rule, PixelRule pixels, std::pmr::memory_resource* memory);
  // The edges of the points, unsorted, with the last row, the carry bytes and the extent.
  void makeEdges(std::span<const PDIGluePoint> points);
  // Sorts the edges and sets up the sweep.
  void prepare();
  void anyPartRow(std::int32_t row);
  void addSpan(std::int32_t x0, std::int32_t x1);

  FillRule rule_;
  PixelRule pixels_;
  std::pmr::vector<Edge> edges_;
  // The active records; an ended edge's record stays, marked free, until an arrival takes its place.
  // The free ones form a list, the last freed first: a free record's `edge` is the place of the one
  // freed before it.
  std::pmr::vector<Active> active_;
  static constexpr std::int32_t kFreeSlot = INT32_MIN;  // the last row of a free record: below every row
  std::uint32_t freeSlot_ = 0;                          // the last freed record, when freeSlots_ > 0
  std::size_t freeSlots_ = 0;
  // The active records by crossing, left to right: the column (biased to unsigned) in the upper
  // half of each key, then a bit set for a winding of -1, then the record's place in active_
  // (fewer than 2^31 edges fit in any memory a page may take). So the rows find their runs of the
  // inside from the keys alone. The first ordered_ keys are in the order of the last sort; those
  // after them arrived since.
  static constexpr std::uint64_t kFalls = std::uint64_t{1} << 31, kSlot = kFalls - 1;
  std::pmr::vector<std::uint64_t> order_;
  std::pmr::vector<std::uint64_t> scratch_;
  std::size_t ordered_ = 0;
  std::pmr::vector<Crossing> crossings_;
  std::pmr::vector<PDISpan> covers_;
  std::pmr::vector<PDISpan> spans_;
  // Trapezoid output: each edge's carries, one bit a row step at the bit of its upper row, in
  // bytes of its own from the byte of its first row swept to that of its last (carryEnd_ is the
  // last row swept), laid out in carries_ in the order the edges arrive; carriesUsed_ of them so far.
  std::pmr::vector<OpenTrapezoid> trapezoids_;
  std::pmr::vector<std::uint32_t> freeTrapezoids_;
  std::pmr::vector<std::uint8_t> carries_;
  std::size_t carriesUsed_ = 0;
  std::size_t carryBytes_ = 0;  // the bytes of every edge's rows
  bool carrying_ = false;
  bool near_ = false;  // centre rule, and every edge lies near enough for placeNarrow's 64 bits
  std::int32_t carryEnd_ = 0;
  std::size_t nextEdge_ = 0;
  std::int32_t firstRow_ = 0, lastRow_ = -1;
  std::int32_t firstColumn_ = 0, lastColumn_ = -1;
  Fixed left_ = 0, right_ = 0;  // the edges' extent in x, until prepare() takes it
  std::int32_t currentRow_ = INT32_MIN;
  std::int32_t activeEnd_ = INT32_MAX;  // no active edge ends before this row
  std::size_t extended_ = 0;            // the open trapezoids that the current row continued or began
  CancelPoll cancel_;
};

// The spans that lie in both lists, into `out`.
void PDISpanIntersect(std::span<const PDISpan> a, std::span<const PDISpan> b, std::pmr::vector<PDISpan>& out);

// A polygon's spans, every row of it, kept for a clip that fill after fill meets: the rows that
// PDIRowRasterizer gives, read back for any row in any order.
struct PDIClipRows {
  explicit PDIClipRows(std::pmr::memory_resource* memory) : starts(memory), spans(memory) {}
  PixelRule pixels = PixelRule::Centre;
  std::int32_t firstRow = 0, lastRow = -1;
  // Row y's spans run from spans[starts[y - firstRow]] to the next row's start.
  std::pmr::vector<std::uint32_t> starts;
  std::pmr::vector<PDISpan> spans;

  bool empty() const { return spans.empty(); }
  std::span<const PDISpan> row(std::int32_t y) const {
    if (y < firstRow || y > lastRow) return {};
    const auto k = static_cast<std::size_t>(std::int64_t{y} - firstRow);
    return std::span(spans).subspan(starts[k], starts[k + 1] - starts[k]);
  }
  // The first row at or after `y` that has spans; past lastRow when none does.
  std::int32_t nextRow(std::int32_t y) const;
};

// Sweeps the whole polygon into rows kept in `memory`, with `working` for the sweep itself. Null
// when the polygon has more than `maxRows` rows or `maxSpans` spans. Throws std::bad_alloc.
std::shared_ptr<const PDIClipRows> PDIClipRowsOf(const PDIGlueList& list, FillRule rule, PixelRule pixels,
                                                 std::pmr::memory_resource* memory, std::pmr::memory_resource* working,
                                                 std::size_t maxRows, std::size_t maxSpans);

}  // namespace xpsrender
