// A plain sweep to hold the row rasteriser to: the same edges and the same rules, with every
// crossing divided out afresh each row, the active edges kept in one list sorted stably each row,
// and each edge's carries in a list of its own. It makes the same device calls, in the same order
// and with the same carry bytes, as the rasteriser's trapezoids should, and the same spans a row.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "graphics/fill/fill_device.h"
#include "graphics/fill/row_rasterizer.h"
#include "graphics/fill/span_coalescer.h"
#include "graphics/geometry/fixed_point.h"
#include "graphics/geometry/glue_list.h"

namespace xpsrender::testing {

// Turns a list of closed subpaths into painted rows, either one row's spans at a time or a run of
// rows as device calls. The constructor converts the points to fixed-point edges that run
// downwards and sorts them by first row. The span query then scans that list without changing it.
// The trapezoid fill walks down it, keeping the edges that cross the current row, pairing them by
// winding, and opening, extending or emitting one trapezoid per pair. The trapezoid fill rebuilds
// its carry bytes at the start, and the device is handed views into them rather than copies.
class PlainSweep {
 public:
  PlainSweep(const PDIGlueList& list, FillRule rule, PixelRule pixels) : rule_(rule), pixels_(pixels) {
    const auto points = list.points();
    std::size_t start = 0;
    Fixed firstX = 0, firstY = 0, px = 0, py = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const Fixed x = PDIFloatToFixed(points[i].x), y = PDIFloatToFixed(points[i].y);
      // A MoveTo closes the subpath before it with an edge back to its first point. A subpath of
      // one point gives an edge of no length, flagged as a dot so that the any-part rule can still
      // cover its pixel.
      if (i > 0 && points[i].op == GlueOp::MoveTo) add(px, py, firstX, firstY, i - start == 1), start = i;
      if (i == start)
        firstX = x, firstY = y;
      else
        add(px, py, x, y, false);
      px = x, py = y;
    }
    // The last subpath has no MoveTo after it, so it is closed here; an empty list has nothing to
    // close.
    if (!points.empty()) add(px, py, firstX, firstY, points.size() - start == 1);
    std::stable_sort(edges_.begin(), edges_.end(),
                     [this](const Edge& a, const Edge& b) { return firstRow(a) < firstRow(b); });
  }

  bool empty() const { return edges_.empty(); }
  std::int32_t firstRow() const { return edges_.empty() ? 0 : firstRow(edges_.front()); }
  // Edges are sorted by their first row, not their last, so all of them are scanned. Without edges
  // the result is INT32_MIN, below the 0 that firstRow() gives, which makes the row range empty.
  std::int32_t lastRow() const {
    std::int32_t last = INT32_MIN;
    for (const Edge& e : edges_) last = std::max(last, lastRow(e));
    return last;
  }
  std::int32_t firstColumn() const {
    std::int64_t x = INT32_MAX;
    for (const Edge& e : edges_) x = std::min<std::int64_t>({x, e.x0, e.x1});
    return static_cast<std::int32_t>((x + kFixedHalf) >> 8);
  }
  std::int32_t lastColumn() const {
    std::int64_t x = INT32_MIN;
    for (const Edge& e : edges_) x = std::max<std::int64_t>({x, e.x0, e.x1});
    // A crossing names the first pixel to its right, so the last pixel painted is one less. An
    // edge at x = 10.0 is 2560: (2560 + 128) >> 8 is 10, less 1 is 9.
    return static_cast<std::int32_t>(((x + kFixedHalf) >> 8) - 1);
  }

  // The row's spans from every edge that crosses it, in no order kept from the row before.
  std::vector<PDISpan> row(std::int32_t row) const {
    std::vector<PDISpan> spans;
    // Expects spans in ascending order: one that overlaps or touches the last is joined to it, so
    // 3 to 6 followed by 7 to 9 becomes 3 to 9. The sum is taken in 64 bits so that a span ending
    // at INT32_MAX does not overflow.
    const auto addSpan = [&](std::int32_t x0, std::int32_t x1) {
      if (x0 > x1) return;
      if (!spans.empty() && std::int64_t{spans.back().x1} + 1 >= x0)
        spans.back().x1 = std::max(spans.back().x1, x1);
      else
        spans.push_back({x0, x1});
    };
    std::vector<const Edge*> active;
    for (const Edge& e : edges_)
      if (firstRow(e) <= row && row <= lastRow(e)) active.push_back(&e);
    if (pixels_ == PixelRule::Centre) {
      std::vector<std::pair<std::int64_t, int>> crossings;
      for (const Edge* e : active) crossings.emplace_back(column(*e, row), e->winding);
      std::sort(crossings.begin(), crossings.end());
      int winding = 0;
      for (std::size_t i = 0; i < crossings.size();) {
        // Crossings in the same column are all counted before the winding is tested, so edges that
        // meet there leave no empty span between them. Crossings at 3 and 7 with windings 1 and -1
        // give the span 3 to 6.
        const std::int64_t at = crossings[i].first;
        while (i < crossings.size() && crossings[i].first == at) winding += crossings[i++].second;
        if (inside(winding) && i < crossings.size())
          addSpan(static_cast<std::int32_t>(at), static_cast<std::int32_t>(crossings[i].first - 1));
      }
      return spans;
    }
    // Any part: each edge covers the columns it passes in the row; the columns between covers take
    // the winding at the row's middle.
    const Wide top = Wide{row} * kFixedOne, bottom = top + kFixedOne, middle = top + kFixedHalf;
    std::vector<std::pair<std::int64_t, std::int64_t>> covers;
    std::vector<std::pair<std::int64_t, int>> crossings;
    for (const Edge* e : active) {
      const Wide dy = Wide{e->y1} - e->y0, dx = Wide{e->x1} - e->x0;
      // A vertical or horizontal edge covers the same columns in each row it touches, and taking
      // it here keeps a zero dy out of the divisions below.
      if (dy == 0 || dx == 0) {
        covers.emplace_back(std::min(e->x0, e->x1) >> 8, std::max(e->x0, e->x1) >> 8);
      } else {
        // The edge is cut to the row, and its columns at both cut ends are found.
        const Wide ya = std::max<Wide>(e->y0, top), yb = std::min<Wide>(e->y1, bottom);
        const Wide ca = floorDiv(Wide{e->x0} * dy + (ya - e->y0) * dx, kFixedOne * dy);
        const Wide nb = Wide{e->x0} * dy + (yb - e->y0) * dx;
        // An edge moving right that leaves through the row's bottom exactly on a pixel boundary
        // does not enter the next column in this row. From (0, 0) to (256, 256), row 0 has nb =
        // 65536; less 1, divided by 65536, gives column 0 rather than 1.
        Wide cb = floorDiv(yb == bottom && dx > 0 ? nb - 1 : nb, kFixedOne * dy);
        if (dx > 0) cb = std::max(cb, ca);
        covers.emplace_back(clamp(std::min(ca, cb)), clamp(std::max(ca, cb)));
      }
      // The half-open test counts a vertex on the row's middle once, for the edge that starts
      // there and not for the one that ends there.
      if (e->winding != 0 && e->y0 <= middle && middle < e->y1)
        crossings.emplace_back(clamp(floorDiv(Wide{e->x0} * dy + (middle - e->y0) * dx, kFixedOne * dy)), e->winding);
    }
    std::sort(covers.begin(), covers.end());
    std::sort(crossings.begin(), crossings.end());
    std::vector<std::pair<std::int64_t, std::int64_t>> merged;
    for (const auto& c : covers)
      if (!merged.empty() && merged.back().second + 1 >= c.first)
        merged.back().second = std::max(merged.back().second, c.second);
      else
        merged.push_back(c);
    int winding = 0;
    std::size_t next = 0;
    for (std::size_t i = 0; i < merged.size(); ++i) {
      addSpan(static_cast<std::int32_t>(merged[i].first), static_cast<std::int32_t>(merged[i].second));
      while (next < crossings.size() && crossings[next].first <= merged[i].second) winding += crossings[next++].second;
      // A crossing at the middle lies within its own edge's cover, so none falls in a gap, and one
      // winding holds for the whole gap.
      if (i + 1 < merged.size() && inside(winding))
        addSpan(static_cast<std::int32_t>(merged[i].second + 1), static_cast<std::int32_t>(merged[i + 1].first - 1));
    }
    return spans;
  }

  // Rows first to last as trapezoids: between the crossings that enter and leave the inside, a
  // pair of edges bounds a trapezoid for as long as it does so row after row (up to the height
  // limit) and the span is not empty; a side whose step does not fit makes spans.
  GlueResult fillTrapezoids(PDIFillDevice& device, std::int32_t first, std::int32_t last) {
    if (pixels_ != PixelRule::Centre || edges_.empty()) return GlueResult::Ok;
    const std::int32_t start = std::max(first, firstRow()), end = std::min(last, lastRow());
    carries_.assign(edges_.size(), {});
    carryRow_.assign(edges_.size(), 0);
    std::vector<Active> order;
    std::size_t next = 0;
    // Counted in 64 bits so that stepping past a last row of INT32_MAX does not overflow.
    for (std::int64_t row = start; row <= end; ++row) {
      const auto y = static_cast<std::int32_t>(row);
      std::erase_if(order, [&](const Active& a) { return lastRow(edges_[a.edge]) < y; });
      for (; next < edges_.size() && firstRow(edges_[next]) <= y; ++next) {
        const Edge& e = edges_[next];
        // An edge that ended above the first row asked for is passed over for good, since next
        // only moves forward.
        if (lastRow(e) < y) continue;
        Active a{static_cast<std::uint32_t>(next)};
        // The step is the slope in whole columns per row, rounded down, so a row moves by the step
        // or by one more. An edge 2.5 pixels right over 4 rows has step 0; one 2.5 pixels left has
        // step -1. An edge with just one row left keeps step 0.
        if (lastRow(e) > y && e.x1 != e.x0)
          a.step = floorDiv(kFixedOne * (std::int64_t{e.x1} - e.x0), kFixedOne * (std::int64_t{e.y1} - e.y0));
        carryRow_[next] = y >> 3;
        // Bits are placed by absolute row, eight to a byte, so the list starts at the byte of the
        // edge's first swept row. Rows 13 to 30 take bytes 1 to 3, three in all.
        carries_[next].assign(static_cast<std::size_t>((std::min(lastRow(e), end) >> 3) - (y >> 3) + 1), 0);
        order.push_back(a);
      }
      if (order.empty()) {
        if (next == edges_.size()) break;
        // No edge is active, so the sweep jumps to the next edge's first row; the 1 taken off
        // makes up for the loop's increment.
        row = std::max<std::int64_t>(row + 1, firstRow(edges_[next])) - 1;
        continue;
      }
      for (Active& a : order) {
        const std::int64_t c = column(edges_[a.edge], y);
        // The bit of row y - 1 tells of the move from that row into y. An edge just entered has no
        // row before it, so it carries nothing.
        a.carried = a.crossed == y - 1 && c == a.column + a.step + 1;
        if (a.carried)
          carries_[a.edge][static_cast<std::size_t>(((y - 1) >> 3) - carryRow_[a.edge])] |= 1 << ((y - 1) & 7);
        a.column = c, a.crossed = y;
      }
      // Edges in the same column keep their order from the row before, which decides which edges
      // are paired and so whether a trapezoid goes on.
      std::stable_sort(order.begin(), order.end(),
                       [](const Active& a, const Active& b) { return a.column < b.column; });
      int winding = 0;
      for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        winding += edges_[order[i].edge].winding;
        if (!inside(winding)) continue;
        // Moves j to the edge that leaves the inside, passing edges that keep it inside. Under the
        // non-zero rule, windings 1, 1, -1, -1 pair the first edge with the fourth.
        std::size_t j = i + 1;
        for (; j + 1 < order.size() && inside(winding + edges_[order[j].edge].winding); ++j)
          winding += edges_[order[j].edge].winding;
        if (order[i].column < order[j].column) RETURN_IF_FAILED(spanOrExtend(device, order[i], order[j], y));
        winding += edges_[order[j].edge].winding;
        i = j;
      }
      // A trapezoid is held by its left edge. It goes out now if this row did not extend it, or if
      // that edge ends here, because the edge is dropped before the next row and the trapezoid
      // would be lost with it.
      for (Active& a : order)
        if (a.trapezoid >= 0 && (open_[a.trapezoid].lastRow != y || lastRow(edges_[a.edge]) <= y))
          RETURN_IF_FAILED(emit(device, std::exchange(a.trapezoid, -1)));
    }
    // Trapezoids still open when the row limit cuts off their edges.
    for (Active& a : order)
      if (a.trapezoid >= 0) RETURN_IF_FAILED(emit(device, std::exchange(a.trapezoid, -1)));
    return GlueResult::Ok;
  }

 private:
  __extension__ typedef __int128 Wide;  // NOLINT(modernize-use-using)
  struct Edge {
    Fixed x0, y0, x1, y1;
    int winding;
  };
  struct Active {
    std::uint32_t edge;
    std::int64_t step = 0, column = 0, crossed = INT64_MIN;
    bool carried = false;
    int trapezoid = -1;
  };
  // The columns left and right are those of the top row; the steps and carries give the rows
  // below.
  struct Open {
    std::int32_t top, lastRow, left, right;
    std::uint32_t leftEdge, rightEdge;
    std::int64_t leftStep, rightStep;
    bool leftCarries, rightCarries;
    bool done;
  };

  template <typename Integer>
  static Integer floorDiv(Integer n, Integer d) {
    const Integer q = n / d;
    return (n % d != 0 && n < 0) ? q - 1 : q;
  }
  static std::int32_t clamp(Wide v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(v);
  }
  bool inside(int winding) const { return rule_ == FillRule::NonZero ? winding != 0 : (winding & 1) != 0; }
  std::int32_t firstRow(const Edge& e) const {
    return static_cast<std::int32_t>(pixels_ == PixelRule::Centre ? (std::int64_t{e.y0} + kFixedHalf) >> 8 : e.y0 >> 8);
  }
  std::int32_t lastRow(const Edge& e) const {
    return static_cast<std::int32_t>(pixels_ == PixelRule::Centre ? ((std::int64_t{e.y1} + kFixedHalf) >> 8) - 1
                                                                  : e.y1 >> 8);
  }
  // The first column whose centre lies right of the edge at the row's centre: floor(x + 1/2).
  static std::int64_t column(const Edge& e, std::int32_t row) {
    // The products can exceed 64 bits, hence the wide type. From (0, 0) to (1024, 1024), row 2 has
    // yc = 640, and (640 + 128) * 1024 / (256 * 1024) is 3: the centre of pixel 2 lies on the
    // edge, not right of it.
    const Wide dy = Wide{e.y1} - e.y0, dx = Wide{e.x1} - e.x0, yc = Wide{row} * kFixedOne + kFixedHalf;
    return static_cast<std::int64_t>(floorDiv(Wide{e.x0} * dy + (yc - e.y0) * dx + kFixedHalf * dy, kFixedOne * dy));
  }

  void add(Fixed x0, Fixed y0, Fixed x1, Fixed y1, bool dot) {
    Edge e{x0, y0, x1, y1, 1};
    if (e.y0 > e.y1) std::swap(e.x0, e.x1), std::swap(e.y0, e.y1), e.winding = -1;
    if (e.y0 == e.y1) {
      if (pixels_ == PixelRule::Centre || (e.x0 == e.x1 && !dot)) return;
      // A horizontal edge covers pixels under the any-part rule but must not change the winding.
      e.winding = 0;
    }
    // Drops an edge that passes no row centre: from y = 130 to 300 the first row is 1 and the last
    // 0.
    if (lastRow(e) >= firstRow(e)) edges_.push_back(e);
  }

  static bool fits(std::int64_t step) {
    // A carry adds one column to the step, so both the step and the step plus one must be within
    // the limit.
    return step >= -PDISpanCoalescer::kMaxStep && step + 1 <= PDISpanCoalescer::kMaxStep;
  }

  GlueResult spanOrExtend(PDIFillDevice& device, Active& l, const Active& r, std::int32_t row) {
    if (l.trapezoid >= 0) {
      Open& t = open_[l.trapezoid];
      if (t.rightEdge == r.edge && t.lastRow + 1 == row && row - t.top + 1 <= PDISpanCoalescer::kMaxRunHeight) {
        t.lastRow = row;
        t.leftCarries |= l.carried, t.rightCarries |= r.carried;
        return GlueResult::Ok;
      }
      RETURN_IF_FAILED(emit(device, std::exchange(l.trapezoid, -1)));
    }
    const auto x0 = static_cast<std::int32_t>(l.column), x1 = static_cast<std::int32_t>(r.column - 1);
    if (!fits(l.step) || !fits(r.step)) return device.fillSpan(row, x0, x1);
    l.trapezoid = static_cast<int>(open_.size());
    // The carry flags start false even if an edge carried into this row, since that move came
    // before the trapezoid's top.
    open_.push_back({row, row, x0, x1, l.edge, r.edge, l.step, r.step, false, false, false});
    return GlueResult::Ok;
  }

  GlueResult emit(PDIFillDevice& device, int index) {
    Open& t = open_[static_cast<std::size_t>(index)];
    t.done = true;
    const std::int32_t height = t.lastRow - t.top + 1;
    if (height == 1) return device.fillSpan(t.top, t.left, t.right);
    if (t.leftStep == 0 && t.rightStep == 0 && !t.leftCarries && !t.rightCarries)
      return device.fillRect(t.left, t.top, t.right, t.lastRow);
    PDITrapezoid out;
    out.top = t.top, out.height = height, out.left = t.left, out.right = t.right;
    out.leftStep = static_cast<std::int8_t>(t.leftStep), out.rightStep = static_cast<std::int8_t>(t.rightStep);
    out.bitOffset = static_cast<std::uint32_t>(t.top & 7);
    // A trapezoid has height - 1 moves between rows, rounded up here to whole bytes. With top 13
    // and height 12 the offset is 5, and (5 + 12 + 6) >> 3 is 2 bytes for 16 bits.
    const auto bytes = static_cast<std::size_t>((out.bitOffset + static_cast<std::uint32_t>(height) + 6) >> 3);
    // The view begins at the byte holding the top row's bit. Its first and last bytes may also
    // hold bits of the edge's rows outside this trapezoid.
    const auto stream = [&](std::uint32_t edge) {
      return std::span<const std::uint8_t>(carries_[edge])
          .subspan(static_cast<std::size_t>((t.top >> 3) - carryRow_[edge]), bytes);
    };
    if (t.leftCarries) out.leftCarry = stream(t.leftEdge);
    if (t.rightCarries) out.rightCarry = stream(t.rightEdge);
    return device.fillTrapezoid(out);
  }

  FillRule rule_;
  PixelRule pixels_;
  std::vector<Edge> edges_;
  // Grows as trapezoids open and is not cut back, so the indices that active edges hold stay
  // valid.
  std::vector<Open> open_;
  std::vector<std::vector<std::uint8_t>> carries_;
  std::vector<std::int32_t> carryRow_;
};

}  // namespace xpsrender::testing
