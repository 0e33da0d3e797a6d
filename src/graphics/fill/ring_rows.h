// The rows of a ring: a path of one or two polygons, each crossed twice by every row it reaches,
// filled by the even-odd rule (a radial gradient's band between two ellipses), without the row
// sweep's edge list, active set and sort.
//
// Under the centre rule and the even-odd rule a pixel is inside when an odd number of the row's
// crossings lie at or left of its column, so the row of the whole path is the exclusive union of
// each polygon's own row, the columns between its two crossings. Each polygon is split once into
// its two chains of edges, the run going down and the run coming up; a chain has one edge in each
// of the polygon's rows, and its crossing is carried down it by the sweep's own arithmetic. So a
// row's spans are those that PDIRowRasterizer::row() gives, merged alike, at the cost of four
// crossings a row, stepped together through the rows in which no chain takes up another edge.
#pragma once

#include <array>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <vector>

#include "graphics/fill/fill_device.h"
#include "graphics/fill/row_rasterizer.h"
#include "graphics/geometry/fixed_point.h"
#include "graphics/geometry/glue_list.h"
#include "graphics/result.h"

namespace xpsrender {

// The spans of a clip's rows, asked for in increasing order.
class PDIClipRowSource {
 public:
  virtual std::span<const PDISpan> rowOf(std::int32_t y) = 0;

 protected:
  ~PDIClipRowSource() = default;
};

class PDIRingRows {
 public:
  class Kept;

  // Takes the list when it is such a path, near enough for 64-bit crossings: its polygons' points
  // taken to 24.8 as the sweep takes them. A polygon whose points are those of one that `kept`
  // holds takes its chains from there; each one made is kept there. Throws std::bad_alloc.
  PDIRingRows(const PDIGlueList& list, std::pmr::memory_resource* memory = std::pmr::get_default_resource(),
              Kept* kept = nullptr);

  // Whether the list is such a path; the rest may be asked only when it is.
  bool taken() const { return taken_; }
  // As PDIRowRasterizer's of the same list.
  bool empty() const { return count_ == 0; }
  std::int32_t firstRow() const { return firstRow_; }
  std::int32_t lastRow() const { return lastRow_; }
  std::int32_t firstColumn() const { return firstColumn_; }
  std::int32_t lastColumn() const { return lastColumn_; }
  std::int32_t nextRow(std::int32_t row) const {
    // Most rows lie in the first polygon, whose rows hold the second's where it has an inner one.
    if (count_ > 0 && row >= polygons_[0].top && row <= polygons_[0].bottom) return row;
    return nextRowAfterGap(row);
  }
  // Paints rows first .. last, cut to columns x0 .. x1 and met with the clip's rows where there is
  // a clip, onto a device that takes trapezoids: the pixels of PDIRowRasterizer::row() there, cut
  // and met alike, each once. A row's spans (up to four) continue the trapezoids of the row before
  // one for one, where they meet them and their sides' steps allow, as a span coalescer joins
  // spans; a row of more goes through a coalescer. Used once; the device's first failure ends it.
  // Throws std::bad_alloc.
  GlueResult PDIFillRows(PDIFillDevice& device, std::int32_t first, std::int32_t last, std::int32_t x0, std::int32_t x1,
                         PDIClipRowSource* clip = nullptr);

 private:
  // An edge as the sweep keeps it: y0 < y1, active in rows first .. last.
  struct Edge {
    Fixed x0, y0, x1, y1;
    std::int32_t first, last;
  };
  // A chain's edges, by row, and its crossing, carried from the row it was last placed in.
  struct Chain {
    std::size_t begin = 0, end = 0, at = 0;
    std::int32_t last = 0;  // of edge `at`
    std::int64_t row = 0, column = 0, rest = 0, step = 0, restStep = 0, divisor = 1;
  };
  struct Polygon {
    std::array<Chain, 2> chains;
    std::int32_t top = 0, bottom = -1;
  };

  class RunWriter;
  bool addPolygon(std::span<const PDIGluePoint> points);
  // Adds the polygon as it was made from the same points; false where two are held already.
  bool addKept(const Polygon& polygon, std::span<const Edge> edges, Fixed left, Fixed right);
  template <std::size_t N, bool Clipped>
  GlueResult walk(RunWriter& runs, const std::array<Chain*, 4>& chains, std::int32_t row, std::int32_t stop);
  bool hidden(const std::array<Chain*, 4>& chains, std::size_t n, std::int32_t x0, std::int32_t x1) const;
  // The chain's column in `row`, one of its rows after the last asked for.
  std::int32_t column(Chain& chain, std::int32_t row);
  // Takes up the chain's edge `at`: its step a row.
  void arrive(Chain& chain);
  // Places the chain's crossing in `row` afresh, on the edge that holds the row.
  void place(Chain& chain, std::int32_t row);
  std::int32_t nextRowAfterGap(std::int32_t row) const;

  std::pmr::vector<Edge> edges_;
  std::pmr::vector<bool> falls_;  // of each edge as the polygon being added runs
  std::array<Polygon, 2> polygons_;
  std::size_t count_ = 0;
  bool taken_ = false;
  std::int32_t firstRow_ = 0, lastRow_ = -1;
  std::int32_t firstColumn_ = 0, lastColumn_ = -1;
  Fixed left_ = INT32_MAX, right_ = INT32_MIN;
  CancelPoll cancel_;
  Kept* kept_ = nullptr;

 public:
  // The polygons that the last rings made, for the next ring, which shares an ellipse with the
  // last (a radial gradient's bands): a polygon's chains are a function of its points alone, so
  // the same points, bit for bit, give the same chains.
  class Kept {
   public:
    explicit Kept(std::pmr::memory_resource* memory = std::pmr::get_default_resource())
        : slots_{Slot(memory), Slot(memory)} {}

    bool holding() const { return slots_[0].points.capacity() + slots_[1].points.capacity() > 0; }
    // Gives the memory back; the next polygons are made afresh.
    void release() noexcept {
      for (Slot& slot : slots_) {
        slot.held = false;
        decltype(slot.points)(slot.points.get_allocator()).swap(slot.points);
        decltype(slot.edges)(slot.edges.get_allocator()).swap(slot.edges);
      }
    }

   private:
    friend class PDIRingRows;
    struct Slot {
      explicit Slot(std::pmr::memory_resource* memory) : points(memory), edges(memory) {}
      std::pmr::vector<PDIGluePoint> points;
      std::pmr::vector<Edge> edges;  // the polygon's, from its first chain's first
      Polygon polygon;               // as made, its chains' edges counted from the first
      Fixed left = 0, right = 0;     // of its edges' ends
      bool held = false;
    };
    const Slot* find(std::span<const PDIGluePoint> points) const;
    // The slot that the next polygon made goes to: the one not found or filled last.
    Slot& spare() { return slots_[next_]; }
    void used(const Slot& slot) { next_ = &slot == &slots_[0] ? 1 : 0; }

    std::array<Slot, 2> slots_;
    std::size_t next_ = 0;
  };
};

}  // namespace xpsrender
