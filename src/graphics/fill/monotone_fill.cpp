#include "graphics/fill/monotone_fill.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <utility>

#include "graphics/fill/span_coalescer.h"
#include "graphics/fill/trapezoid_sides.h"
#include "graphics/geometry/fixed_point.h"

namespace xpsrender {
namespace {

// Beyond these the sweep takes the path: its set-up is then small beside the path's own work.
constexpr std::size_t kMaxPoints = 16;
constexpr std::size_t kCarryRoom = 512;  // the carry bytes of every edge's rows, about 2,000 rows a side

constexpr std::int32_t kNone = -1;

// An edge as the sweep keeps it: y0 <= y1, active in the rows whose centre lies in (y0, y1].
struct Edge {
  Fixed x0, y0, x1, y1;
  std::int32_t first, last;
};

// An active edge, its crossing carried from row to row as the sweep carries it.
struct Side {
  std::int64_t row, column, rest, step, restStep, divisor;
  std::int64_t carryBase;  // the carry of the step from row y is bit y & 7 of byte carryBase + (y >> 3)
  std::int32_t lastRow;
  std::uint32_t edge;  // its place in the edges by first row
  std::int32_t trapezoid;
  bool carried;
};

// The sweep's row loop for a polygon that has two active edges in every row: the same arrivals,
// the same order of the two crossings (kept where they tie), the same stretches of stepped rows
// and the same trapezoids.
class TwoSideSweep {
 public:
  TwoSideSweep(PDIFillDevice& device, std::span<const Edge> edges) : device_(device), edges_(edges) {}

  GlueResult run(std::int32_t start, std::int32_t end, std::size_t carryBytes) {
    carryEnd_ = end;
    std::fill_n(carries_.begin(), carryBytes, 0);
    for (std::int64_t row = start; row <= end;) {
      RETURN_IF_FAILED(advanceTo(static_cast<std::int32_t>(row)));
      if (count_ == 0) {
        if (next_ == edges_.size()) break;
        row = std::max<std::int64_t>(row + 1, edges_[next_].first);
        continue;
      }
      if (const std::int32_t done = stretch(static_cast<std::int32_t>(row), end); done > 0) {
        row += done;
        continue;
      }
      RETURN_IF_FAILED(trapezoidRow(static_cast<std::int32_t>(row)));
      ++row;
    }
    for (std::size_t k = 0; k < count_; ++k)
      if (sides_[k].trapezoid != kNone) RETURN_IF_FAILED(emit(std::exchange(sides_[k].trapezoid, kNone)));
    return GlueResult::Ok;
  }

 private:
  GlueResult advanceTo(std::int32_t row) {
    if (activeEnd_ >= row && (next_ == edges_.size() || edges_[next_].first > row)) return GlueResult::Ok;
    if (activeEnd_ < row) {
      std::size_t kept = 0;
      for (std::size_t k = 0; k < count_; ++k)
        if (sides_[k].lastRow >= row) sides_[kept++] = sides_[k];
      count_ = kept;
      activeEnd_ = INT32_MAX;
      for (std::size_t k = 0; k < count_; ++k) activeEnd_ = std::min(activeEnd_, sides_[k].lastRow);
    }
    for (; next_ < edges_.size() && edges_[next_].first <= row; ++next_) {
      const Edge& e = edges_[next_];
      if (e.last < row) continue;
      // Two sides cover every row once each: a third active edge would be a fault in the caller's test.
      if (count_ == sides_.size()) return GlueResult::Inconsistent;
      activeEnd_ = std::min(activeEnd_, e.last);
      Side& a = sides_[count_++];
      a.divisor = kFixedOne * (std::int64_t{e.y1} - e.y0);
      a.step = 0, a.restStep = 0;
      if (e.last > row && e.x1 != e.x0) {
        const std::int64_t growth = kFixedOne * (std::int64_t{e.x1} - e.x0);
        a.step = PDIFloorDiv(growth, a.divisor);
        a.restStep = growth - a.step * a.divisor;
      }
      a.lastRow = e.last;
      a.edge = static_cast<std::uint32_t>(next_);
      PDIPlaceNear(a, e, row);
      a.row = row;
      a.trapezoid = kNone;
      a.carried = false;
      const std::int32_t low = row >> 3, high = std::min(e.last, carryEnd_) >> 3;
      a.carryBase = static_cast<std::int64_t>(carriesUsed_) - low;
      carriesUsed_ += static_cast<std::size_t>(high - low + 1);
    }
    return GlueResult::Ok;
  }

  void setCarry(const Side& a, std::int32_t row) {
    carries_[static_cast<std::size_t>(a.carryBase + (row >> 3))] |= static_cast<std::uint8_t>(1u << (row & 7));
  }

  std::int32_t stretch(std::int32_t row, std::int32_t end) {
    if (count_ != 2) return 0;
    Side& l = sides_[0];
    Side& r = sides_[1];
    if (l.trapezoid == kNone || l.row + 1 != row || r.row + 1 != row) return 0;
    PDIOpenTrapezoid& t = trapezoids_[static_cast<std::size_t>(l.trapezoid)];
    if (t.rightEdge != r.edge) return 0;
    std::int64_t stop = std::min<std::int64_t>({std::int64_t{l.lastRow} - 1, std::int64_t{r.lastRow} - 1, end,
                                                std::int64_t{t.top} + PDISpanCoalescer::kMaxRunHeight - 1});
    if (next_ < edges_.size()) stop = std::min<std::int64_t>(stop, std::int64_t{edges_[next_].first} - 1);
    return PDIStretchPair(l, r, t, row, stop, [this](const Side& a, std::int32_t y) { setCarry(a, y); });
  }

  GlueResult trapezoidRow(std::int32_t row) {
    for (std::size_t k = 0; k < count_; ++k) {
      Side& a = sides_[k];
      PDICrossRow(a, row, [this](Side& at, std::int32_t y) { PDIPlaceNear(at, edges_[at.edge], y); });
      if (a.carried) setCarry(a, row - 1);
    }
    // Ordered by column, kept in place where they tie; the winding is +1 on one side and -1 on
    // the other, so the inside under either rule lies between them.
    const auto column = [](const Side& a) { return static_cast<std::int32_t>(a.column); };
    extended_ = 0;
    if (count_ == 2) {
      if (column(sides_[1]) < column(sides_[0])) std::swap(sides_[0], sides_[1]);
      if (column(sides_[0]) < column(sides_[1])) RETURN_IF_FAILED(spanOrExtend(sides_[0], sides_[1], row));
    }
    if (extended_ == open_ && activeEnd_ > row) return GlueResult::Ok;
    for (std::size_t k = 0; k < count_; ++k) {
      Side& a = sides_[k];
      if (a.trapezoid == kNone ||
          (trapezoids_[static_cast<std::size_t>(a.trapezoid)].lastRow == row && a.lastRow > row))
        continue;
      RETURN_IF_FAILED(emit(std::exchange(a.trapezoid, kNone)));
    }
    return GlueResult::Ok;
  }

  GlueResult spanOrExtend(Side& l, const Side& r, std::int32_t row) {
    if (l.trapezoid != kNone) {
      if (PDIExtendTrapezoid(trapezoids_[static_cast<std::size_t>(l.trapezoid)], l, r, row)) {
        ++extended_;
        return GlueResult::Ok;
      }
      RETURN_IF_FAILED(emit(std::exchange(l.trapezoid, kNone)));
    }
    if (!PDIStepFits(l.step) || !PDIStepFits(r.step))
      return device_.fillSpan(row, static_cast<std::int32_t>(l.column), static_cast<std::int32_t>(r.column - 1));
    const auto slot = static_cast<std::size_t>(std::find(inUse_.begin(), inUse_.end(), false) - inUse_.begin());
    inUse_[slot] = true;
    ++open_;
    trapezoids_[slot] = PDIFreshTrapezoid(l, r, row);
    l.trapezoid = static_cast<std::int32_t>(slot);
    ++extended_;
    return GlueResult::Ok;
  }

  GlueResult emit(std::int32_t index) {
    inUse_[static_cast<std::size_t>(index)] = false;
    --open_;
    return PDIEmitTrapezoid(device_, trapezoids_[static_cast<std::size_t>(index)], carries_);
  }

  PDIFillDevice& device_;
  std::span<const Edge> edges_;
  std::array<Side, 2> sides_{};
  std::size_t count_ = 0;
  // Each open trapezoid is held by the active edge that is its left side.
  std::array<PDIOpenTrapezoid, 2> trapezoids_{};
  std::array<bool, 2> inUse_{};
  std::size_t open_ = 0, extended_ = 0;
  std::size_t next_ = 0;
  std::int32_t activeEnd_ = INT32_MAX;
  std::int32_t carryEnd_ = 0;
  std::size_t carriesUsed_ = 0;
  std::array<std::uint8_t, kCarryRoom> carries_;
};

// One subpath's edges as the sweep makes them, in the path's order, with horizontal ones and those
// that cross no row centre left out; and its extent.
struct Piece {
  std::array<Edge, kMaxPoints> edges;
  std::size_t count = 0;
  Fixed left = INT32_MAX, right = INT32_MIN;  // of the edges' ends
  std::int32_t top = 0, bottom = -1;          // the rows of its edges
};

// The bytes of the carries of the piece's rows in the window.
std::size_t carryBytes(const Piece& piece, const PDIFillWindow& window) {
  std::size_t bytes = 0;
  for (std::size_t k = 0; k < piece.count; ++k) {
    const std::int32_t low = std::max(piece.edges[k].first, window.y0), high = std::min(piece.edges[k].last, window.y1);
    if (low <= high) bytes += static_cast<std::size_t>((high >> 3) - (low >> 3) + 1);
  }
  return bytes;
}

// Whether the subpath is a polygon of two sides, near enough for 64-bit crossings, whose carries fit.
bool makePiece(std::span<const PDIGluePoint> points, const PDIFillWindow& window, Piece& piece) {
  if (points.size() > kMaxPoints) return false;
  std::array<bool, kMaxPoints> falls;
  piece.count = 0;
  piece.left = INT32_MAX, piece.right = INT32_MIN;
  const auto add = [&](Fixed x0, Fixed y0, Fixed x1, Fixed y1) {
    const bool up = y0 > y1;
    if (up) std::swap(x0, x1), std::swap(y0, y1);
    if (y0 == y1) return;
    const auto first = static_cast<std::int32_t>((std::int64_t{y0} + kFixedHalf) >> 8);
    const auto last = static_cast<std::int32_t>(((std::int64_t{y1} + kFixedHalf) >> 8) - 1);
    if (last < first) return;
    falls[piece.count] = up;
    piece.edges[piece.count++] = {x0, y0, x1, y1, first, last};
    piece.left = std::min({piece.left, x0, x1}), piece.right = std::max({piece.right, x0, x1});
  };
  const auto [firstX, firstY] = PDIPointToFixed(points[0]);
  Fixed px = firstX, py = firstY;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const auto [x, y] = PDIPointToFixed(points[i]);
    add(px, py, x, y);
    px = x, py = y;
  }
  add(px, py, firstX, firstY);
  if (piece.count == 0) return true;
  // One run of edges down and one up, around the path: every row between the top and the bottom
  // then lies in one edge of each run, as the edges of a run meet end to end between row centres.
  std::size_t turns = 0;
  for (std::size_t k = 0; k < piece.count; ++k) turns += falls[k] != falls[(k + 1) % piece.count] ? 1 : 0;
  if (turns != 2) return false;
  // By first row, those of one row in the path's order, as the sweep sorts them.
  Edge* const edges = piece.edges.data();
  for (std::size_t i = 1; i < piece.count; ++i)
    for (std::size_t j = i; j > 0 && edges[j].first < edges[j - 1].first; --j) std::swap(edges[j], edges[j - 1]);
  piece.top = edges[0].first, piece.bottom = INT32_MIN;
  for (std::size_t k = 0; k < piece.count; ++k) piece.bottom = std::max(piece.bottom, edges[k].last);
  const bool near = piece.left > -kPDINarrowFixed && piece.right < kPDINarrowFixed &&
                    std::int64_t{piece.top} * kFixedOne - kFixedHalf > -kPDINarrowFixed &&
                    (std::int64_t{piece.bottom} + 2) * kFixedOne - kFixedHalf <= kPDINarrowFixed;
  // A crossing's column is floor(x + 1/2), and a span ends a column short of its right crossing.
  const auto firstColumn = static_cast<std::int32_t>((std::int64_t{piece.left} + kFixedHalf) >> 8);
  const auto lastColumn = static_cast<std::int32_t>(((std::int64_t{piece.right} + kFixedHalf) >> 8) - 1);
  return near && firstColumn >= window.x0 && lastColumn <= window.x1 && carryBytes(piece, window) <= kCarryRoom;
}

GlueResult fillPiece(PDIFillDevice& device, const Piece& piece, const PDIFillWindow& window) {
  const std::int32_t start = std::max(piece.top, window.y0), end = std::min(piece.bottom, window.y1);
  if (piece.count == 0 || start > end) return GlueResult::Ok;
  TwoSideSweep sweep(device, std::span<const Edge>(piece.edges).first(piece.count));
  return sweep.run(start, end, carryBytes(piece, window));
}

}  // namespace

std::optional<GlueResult> PDIFillMonotone(PDIFillDevice& device, const PDIGlueList& list, const PDIFillWindow& window) {
  const std::span<const PDIGluePoint> points = list.points();
  if (points.size() < 2 || points.size() > kMaxPoints) return std::nullopt;
  for (std::size_t i = 1; i < points.size(); ++i)
    if (points[i].op == GlueOp::MoveTo) return std::nullopt;
  Piece piece;
  if (!makePiece(points, window, piece)) return std::nullopt;
  return fillPiece(device, piece, window);
}

}  // namespace xpsrender
