#include "graphics/fill/monotone_fill.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "graphics/fill/column_cut.h"
#include "graphics/fill/span_coalescer.h"
#include "graphics/fill/trapezoid_sides.h"
#include "graphics/geometry/fixed_point.h"

namespace xpsrender {
namespace {

// Beyond these the sweep takes the path: its set-up is then small beside the path's own work.
constexpr std::size_t kMaxPoints = 16;
constexpr std::size_t kCarryRoom = 2048;  // the carry bytes of every edge's rows, about 8,000 rows a side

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

// Calls add(x0, y0, x1, y1) in 24.8 for each edge of the subpath that begins the points, closed
// back to its first point, each point taken to fixed point once, two at a time; flattened, so
// that the conversion and `add` go inline. The subpath ends before the next MoveTo where
// kToMoveTo, else with the points. Returns its number of points.
template <bool kToMoveTo, typename Add>
[[gnu::flatten]] std::size_t forEachClosedEdge(std::span<const PDIGluePoint> points, const Add& add) {
  const auto open = [&](std::size_t k) { return !kToMoveTo || points[k].op != GlueOp::MoveTo; };
  const auto [firstX, firstY] = PDIPointToFixed(points[0]);
  Fixed px = firstX, py = firstY;
  std::size_t i = 1;
  for (; i + 1 < points.size() && open(i) && open(i + 1); i += 2) {
    const auto [ax, ay, bx, by] = PDIPointPairToFixed(points[i], points[i + 1]);
    add(px, py, ax, ay);
    add(ax, ay, bx, by);
    px = bx, py = by;
  }
  if (i < points.size() && open(i)) {
    const auto [x, y] = PDIPointToFixed(points[i]);
    add(px, py, x, y);
    px = x, py = y;
    ++i;
  }
  add(px, py, firstX, firstY);
  return i;
}

// Whether the subpath is a polygon of two sides, near enough for 64-bit crossings, whose carries fit.
// `cut` tells whether it reaches columns beyond the window's.
bool makePiece(std::span<const PDIGluePoint> points, const PDIFillWindow& window, Piece& piece, bool& cut) {
  if (points.size() > kMaxPoints) return false;
  std::array<bool, kMaxPoints> falls;
  piece.count = 0;
  piece.left = INT32_MAX, piece.right = INT32_MIN;
  const auto add = [&](Fixed x0, Fixed y0, Fixed x1, Fixed y1) {
    PDICentreEdge e;
    if (!PDICentreEdgeOf(x0, y0, x1, y1, e)) return;
    falls[piece.count] = e.rises;
    piece.edges[piece.count++] = {e.x0, e.y0, e.x1, e.y1, e.first, e.last};
    piece.left = std::min(piece.left, std::min(x0, x1)), piece.right = std::max(piece.right, std::max(x0, x1));
  };
  forEachClosedEdge<false>(points, add);
  cut = false;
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
  cut = firstColumn < window.x0 || lastColumn > window.x1;
  return near && carryBytes(piece, window) <= kCarryRoom;
}

GlueResult fillPiece(PDIFillDevice& device, const Piece& piece, const PDIFillWindow& window) {
  const std::int32_t start = std::max(piece.top, window.y0), end = std::min(piece.bottom, window.y1);
  if (piece.count == 0 || start > end) return GlueResult::Ok;
  TwoSideSweep sweep(device, std::span<const Edge>(piece.edges).first(piece.count));
  return sweep.run(start, end, carryBytes(piece, window));
}

}  // namespace

namespace {

// The list as one such polygon, when it is one.
bool listPiece(const PDIGlueList& list, const PDIFillWindow& window, Piece& piece, bool& cut) {
  const std::span<const PDIGluePoint> points = list.points();
  if (points.size() < 2 || points.size() > kMaxPoints) return false;
  for (std::size_t i = 1; i < points.size(); ++i)
    if (points[i].op == GlueOp::MoveTo) return false;
  return makePiece(points, window, piece, cut);
}

}  // namespace

bool PDIMonotoneTakes(const PDIGlueList& list, const PDIFillWindow& window) {
  Piece piece;
  bool cut = false;
  return listPiece(list, window, piece, cut);
}

std::optional<GlueResult> PDIFillMonotone(PDIFillDevice& device, const PDIGlueList& list, const PDIFillWindow& window) {
  Piece piece;
  bool cut = false;
  if (!listPiece(list, window, piece, cut)) return std::nullopt;
  if (!cut) return fillPiece(device, piece, window);
  PDIColumnCut columns(device, window.x0, window.x1);
  return fillPiece(columns, piece, window);
}

namespace {
// The union's limits: beyond them the sweep's set-up is small beside the path's own work, or
// the union's rows would take more room than the path's edges.
constexpr std::size_t kUnionMaxPoints = 64;  // a subpath's
constexpr std::size_t kUnionMaxPathPoints = 1u << 16;
constexpr std::int64_t kUnionMaxRows = 4096;      // of the path's box in the window
constexpr std::size_t kUnionMaxWords = 1u << 14;  // of the union's bit rows
// Polygons of many rows each are the sweep's: it steps both sides of each through the rows
// where nothing begins or ends without looking at them again, and its set-up is then small
// beside the rows. The union walks every row of every polygon.
constexpr std::size_t kUnionMaxRowsPerEdge = 8;
// Below this many polygons' rows a row of the box on the whole, rows that one polygon alone
// reaches are likely many.
constexpr std::size_t kUnionSparseReach = 2;
// The runs a row that the merger's lists make room for at once.
constexpr std::size_t kUnionRunRoom = 64;

// A subpath's edge as the sweep makes it, on its side: a falling edge (one whose path runs down)
// winds +1, a rising one -1. (x0, y0) is its upper end; rows first .. last are those whose
// centres lie in it.
struct SideEdge {
  Fixed x0, y0, x1, y1;
  std::int32_t first, last;
  bool rises;
};

// The path's points in 24.8, and the row of each: that of floor(y + 1/2).
struct UnionPoints {
  const Fixed* xs;
  const Fixed* ys;
  const std::int32_t* rows;
};

// An edge that gatherPolygons keeps: from point a of the path to point b, whose rows differ.
struct EdgeEnds {
  std::uint32_t a, b;
};

// The edge from point a to point b, whose rows differ.
[[gnu::always_inline]] inline SideEdge sideEdge(const UnionPoints& at, EdgeEnds ends) {
  const std::int32_t ra = at.rows[ends.a], rb = at.rows[ends.b];
  const bool rises = ra > rb;
  const std::uint32_t upper = rises ? ends.b : ends.a, lower = rises ? ends.a : ends.b;
  return {at.xs[upper], at.ys[upper], at.xs[lower], at.ys[lower], std::min(ra, rb), std::max(ra, rb) - 1, rises};
}

// A polygon of the union: its kept edges begin .. end - 1 in the path's list of them, and its rows
// in the window, top to bottom (none where from > to).
struct UnionPolygon {
  std::uint32_t begin, end;
  std::int32_t from, to;
};

// What the union's polygons reach so far: the columns of their edges' ends, their rows, and
// those of their rows in the window, in all and of the tallest (a polygon's rows lie in the
// box's, so these are its rows in the box's rows in the window).
struct UnionExtent {
  Fixed left = INT32_MAX, right = INT32_MIN;
  std::int32_t top = INT32_MAX, bottom = INT32_MIN;
  std::size_t rows = 0, tallest = 0;
};

// A row's run of the union: columns x0 .. x1.
struct Run {
  std::int32_t x0, x1;
};

// The run of a row that no other polygon's rows reach, columns x0 .. x1; none where x0 > x1.
struct LoneRun {
  std::int32_t x0, x1;
  static constexpr LoneRun empty() { return {1, 0}; }
};

// A crossing carried down one edge, by the sweep's arithmetic.
struct Crossing {
  std::int64_t column, rest, divisor;
};

// The columns where the edge crosses the rows first .. last, two or more, into out[row - base]:
// placed in the first row as the sweep places it, then stepped a row at a time as the sweep steps
// it.
[[gnu::always_inline]] inline void crossEdge(const SideEdge& e, std::int32_t first, std::int32_t last,
                                             std::int32_t base, std::int32_t* out) {
  Crossing a{};
  a.divisor = kFixedOne * (std::int64_t{e.y1} - e.y0);
  PDIPlaceNear(a, e, first);
  std::int32_t* const to = out + (first - base);
  const auto rows = static_cast<std::size_t>(last - first) + 1;
  if (e.x1 == e.x0) {
    // An upright edge: the column of the first row throughout.
    std::fill_n(to, rows, static_cast<std::int32_t>(a.column));
    return;
  }
  const std::int64_t growth = kFixedOne * (std::int64_t{e.x1} - e.x0);
  const std::int64_t step = PDIFloorDiv(growth, a.divisor), restStep = growth - step * a.divisor;
  std::int64_t column = a.column, rest = a.rest;
  to[0] = static_cast<std::int32_t>(column);
  for (std::size_t i = 1; i < rows; ++i) {
    column += step;
    rest += restStep;
    if (rest >= a.divisor) rest -= a.divisor, ++column;
    to[i] = static_cast<std::int32_t>(column);
  }
}

// Takes each point of the path to 24.8, four at a time, and finds its row, that of floor(y + 1/2):
// floor((y + 128) / 256) without the sum, which may not fit, as y >> 8 and one more where the
// fraction, the low eight bits, is a half or more.
template <typename Point>
void pointsToFixed(std::span<const Point> points, Fixed* xs, Fixed* ys, std::int32_t* rows) {
  constexpr int kFractionBits = std::countr_zero(static_cast<std::uint32_t>(kFixedOne));
  constexpr int kHalfBit = kFractionBits - 1;
  constexpr std::size_t kGroup = 4;  // the points PDIFourPointsToFixed takes at once
  const auto rowOf = [](Fixed y) { return (y >> kFractionBits) + ((y >> kHalfBit) & 1); };
  std::size_t i = 0;
  for (; i + kGroup <= points.size(); i += kGroup) {
    PDIFourPointsToFixed(&points[i], xs + i, ys + i);
#if defined(__SSE2__)
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ys + i));
    const __m128i half = _mm_and_si128(_mm_srai_epi32(y, kHalfBit), _mm_set1_epi32(1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows + i), _mm_add_epi32(_mm_srai_epi32(y, kFractionBits), half));
#else
    for (std::size_t k = i; k < i + kGroup; ++k) rows[k] = rowOf(ys[k]);
#endif
  }
  for (; i < points.size(); ++i) {
    std::tie(xs[i], ys[i]) = PDIPointToFixed(points[i]);
    rows[i] = rowOf(ys[i]);
  }
}

// A list of record indices that never holds more than the room it is made with.
class IndexList {
 public:
  explicit IndexList(std::pmr::memory_resource* memory) : items_(memory) {}
  // Empty, with room for `room` indices.
  void reset(std::size_t room) {
    if (items_.size() < room) items_.resize(room);
    size_ = 0;
  }
  std::size_t bytes() const { return items_.capacity() * sizeof(std::uint32_t); }
  void push(std::uint32_t index) { items_[size_++] = index; }
  std::uint32_t pop() { return items_[--size_]; }
  std::uint32_t operator[](std::size_t i) const { return items_[i]; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  const std::uint32_t* begin() const { return items_.data(); }
  const std::uint32_t* end() const { return items_.data() + size_; }
  void swap(IndexList& other) noexcept {
    items_.swap(other.items_);
    std::swap(size_, other.size_);
  }

 private:
  std::pmr::vector<std::uint32_t> items_;
  std::size_t size_ = 0;
};

// Merges the union's runs into trapezoids, as PDISpanCoalescer does, with every open run in one
// record of its own: runs arrive row by row, left to right in a row; a run of rows goes on, from
// a run that it overlaps or meets at a corner on either side, while each side moves by one of
// two steps one apart (each within a signed byte), up to the coalescer's height. A side's bit k,
// from the bit of the top row's low three bits on, is set where its step into row top + k + 1 is
// not its first step.
class RunMerger {
 public:
  explicit RunMerger(std::pmr::memory_resource* memory) : pool_(memory), free_(memory), open_(memory), next_(memory) {}

  // A union begins, onto the device, for rows of `mostRuns` runs at most, with records made for
  // `likelyRuns` a row, as many as the union's rows are likely to have.
  void begin(PDIFillDevice& device, std::size_t mostRuns, std::size_t likelyRuns) {
    device_ = &device;
    free_.reset(2 * mostRuns), open_.reset(mostRuns), next_.reset(mostRuns);
    // The records of unions before are written afresh as they are taken again.
    made_ = 0;
    // A row's runs and those of the row before are open at once.
    pool_.reserve(2 * likelyRuns);
    cursor_ = 0;
    row_ = INT32_MIN;
  }

  std::size_t bytes() const { return pool_.capacity() * sizeof(Open) + free_.bytes() + open_.bytes() + next_.bytes(); }

  // The runs of row y, left to right. Most rows of most unions are one run that goes on from the
  // one of the row before: that is taken in line.
  [[gnu::always_inline]] GlueResult addRow(std::int32_t y, std::span<const Run> runs) {
    if (runs.size() == 1 && goesOn(y, runs[0].x0, runs[0].x1)) return GlueResult::Ok;
    return addRows(y, runs);
  }

  // A row of the one run x0 .. x1, as addRow takes it.
  [[gnu::always_inline]] GlueResult addRun(std::int32_t y, std::int32_t x0, std::int32_t x1) {
    if (goesOn(y, x0, x1)) return GlueResult::Ok;
    const Run run{x0, x1};
    return addRows(y, std::span<const Run>(&run, 1));
  }

  GlueResult finish() {
    GlueResult result = GlueResult::Ok;
    for (std::size_t i = cursor_; i < open_.size(); ++i) result = firstFailure(result, emit(open_[i]));
    for (const std::uint32_t i : next_) result = firstFailure(result, emit(i));
    return result;
  }

 private:
  // Whether the run x0 .. x1 of row y is the one run of the row and goes on from the one run of
  // the row before; if so it is taken into it.
  [[gnu::always_inline]] bool goesOn(std::int32_t y, std::int32_t x0, std::int32_t x1) {
    if (cursor_ == open_.size() && next_.size() == 1 && row_ == y - 1) {
      Open& run = pool_[next_[0]];
      if (run.left.at <= std::int64_t{x1} + 1 && std::int64_t{run.right.at} + 1 >= x0 && run.extend(x0, x1, y)) {
        row_ = y;
        return true;
      }
    }
    return false;
  }

  // A row of as many runs as the row before, which it follows: each run that goes on from the
  // run at its place in the row before is taken into it, as addRows takes it, until one does not;
  // the count of them. Where all go on, the open runs need no swap: the row leaves the list of
  // the row before passed, as addRows leaves it. Else the open runs of the row before are those
  // of this row's start, as after addRows's start of the row, with those taken passed.
  [[gnu::always_inline]] std::size_t goOn(std::int32_t y, std::span<const Run> runs) {
    std::size_t taken = 0;
    for (; taken < runs.size(); ++taken) {
      const Run& r = runs[taken];
      Open& run = pool_[next_[taken]];
      if (!(run.left.at <= std::int64_t{r.x1} + 1 && std::int64_t{run.right.at} + 1 >= r.x0 &&
            run.extend(r.x0, r.x1, y)))
        break;
    }
    if (taken == runs.size()) {
      row_ = y;
    } else if (taken > 0) {
      open_.swap(next_);
      next_.clear();
      for (std::size_t k = 0; k < taken; ++k) next_.push(open_[k]);
      cursor_ = taken;
      row_ = y;
    }
    return taken;
  }

  // The rows that goesOn does not take, run by run; out of line, as they are fewer and longer.
  [[gnu::noinline]] GlueResult addRows(std::int32_t y, std::span<const Run> runs) {
    if (runs.empty()) return GlueResult::Ok;
    if (runs.size() > 1 && row_ == y - 1 && cursor_ == open_.size() && next_.size() == runs.size()) {
      runs = runs.subspan(goOn(y, runs));
      if (runs.empty()) return GlueResult::Ok;
    }
    GlueResult result = y != row_ ? startRow(y) : GlueResult::Ok;
    // The runs open in the row before, and how far through them this row has come.
    const std::uint32_t* const open = open_.begin();
    const std::size_t opened = open_.size();
    std::size_t cursor = cursor_;
    for (const Run& run : runs) {
      // Runs wholly left of this one touch no later run of the row.
      while (cursor < opened && std::int64_t{pool_[open[cursor]].right.at} + 1 < run.x0)
        result = firstFailure(result, emit(open[cursor++]));
      bool taken = false;
      if (cursor < opened && pool_[open[cursor]].left.at <= std::int64_t{run.x1} + 1) {
        const std::uint32_t index = open[cursor++];
        taken = pool_[index].extend(run.x0, run.x1, y);
        if (taken)
          next_.push(index);
        else
          result = firstFailure(result, emit(index));
      }
      if (!taken) next_.push(fresh(run.x0, run.x1, y));
      if (result != GlueResult::Ok) break;
    }
    cursor_ = cursor;
    return result;
  }

  // Row y begins: the runs of the row before that this one has not reached go out, and those
  // continued or begun in it become the open ones; all of them go out when y does not follow it.
  GlueResult startRow(std::int32_t y) {
    GlueResult result = GlueResult::Ok;
    for (std::size_t i = cursor_; i < open_.size(); ++i) result = firstFailure(result, emit(open_[i]));
    open_.swap(next_);
    next_.clear();
    cursor_ = 0;
    if (!open_.empty() && pool_[open_[0]].last != y - 1) {
      for (const std::uint32_t i : open_) result = firstFailure(result, emit(i));
      open_.clear();
    }
    row_ = y;
    return result;
  }

  // A run of columns x0 .. x1 begun in row y: its record.
  std::uint32_t fresh(std::int32_t x0, std::int32_t x1, std::int32_t y) {
    std::uint32_t index;
    if (free_.empty()) {
      if (made_ == pool_.size()) pool_.emplace_back();
      index = static_cast<std::uint32_t>(made_++);
    } else {
      index = free_.pop();
    }
    Open& run = pool_[index];
    run.left.start(x0), run.right.start(x1);
    run.top = run.last = y;
    return index;
  }

  // Bits for the steps of the highest run, from a top row's low three bits on.
  static constexpr std::size_t kBitBytes = (7 + PDISpanCoalescer::kMaxRunHeight + 7) / 8;

  struct Side {
    std::int32_t first, at;
    // The steps taken, `count` of them; before the first, steps[0] is one that no step equals.
    std::int32_t steps[2];
    std::uint32_t count;
    // The steps that may come next: low .. low + spread. Within a signed byte; and with one step
    // taken, it and those one beside it; with two, those two.
    std::int32_t low;
    std::uint32_t spread;
    std::array<std::uint8_t, kBitBytes> bits;

    void start(std::int32_t x) {
      first = at = x;
      steps[0] = INT32_MIN;
      count = 0;
      low = -PDISpanCoalescer::kMaxStep, spread = 2 * PDISpanCoalescer::kMaxStep;
    }
    bool fits(std::int32_t step) const { return static_cast<std::uint32_t>(step - low) <= spread; }
    void take(std::int32_t step, std::uint32_t bit) {
      at += step;
      if (step == steps[0]) return;
      if (count == 0) {
        steps[0] = step, count = 1;
        low = std::max(step - 1, -PDISpanCoalescer::kMaxStep);
        spread = static_cast<std::uint32_t>(std::min(step + 1, PDISpanCoalescer::kMaxStep) - low);
        return;
      }
      if (count == 1) {
        steps[1] = step, count = 2, low = std::min(steps[0], step), spread = 1;
        // The bits are read only once there are two steps, and none is set before the second.
        bits.fill(0);
      }
      bits[bit >> 3] |= static_cast<std::uint8_t>(1u << (bit & 7));
    }
    // The side's base step; its bits made carries of it: set where the step is the base + 1.
    std::int32_t carries(std::size_t bytes) {
      if (count == 2 && steps[1] < steps[0]) {
        for (std::size_t b = 0; b < bytes; ++b) bits[b] = static_cast<std::uint8_t>(~bits[b]);
        return steps[1];
      }
      return steps[0];
    }
  };
  struct Open {
    Side left, right;
    std::int32_t top, last;

    // Takes columns x0 .. x1 of row y, the row below the last, into the run when it may grow a
    // row and each side's step fits; else false, the run as it was.
    [[gnu::always_inline]] bool extend(std::int32_t x0, std::int32_t x1, std::int32_t y) {
      const std::int32_t dl = x0 - left.at, dr = x1 - right.at;
      if (last - top + 1 >= PDISpanCoalescer::kMaxRunHeight) return false;
      // Most rows move both sides by their first steps, which fit and set no bit.
      if (dl == left.steps[0] && dr == right.steps[0]) {
        left.at = x0, right.at = x1;
        last = y;
        return true;
      }
      if (!left.fits(dl) || !right.fits(dr)) return false;
      const auto bit = static_cast<std::uint32_t>((top & 7) + (last - top));
      left.take(dl, bit), right.take(dr, bit);
      last = y;
      return true;
    }
  };

  GlueResult emit(std::uint32_t index) {
    free_.push(index);
    return emitOpen(pool_[index]);
  }

  GlueResult emitOpen(Open& run) {
    const std::int32_t height = run.last - run.top + 1;
    if (height == 1) return device_->fillSpan(run.top, run.left.first, run.right.first);
    if (run.left.count == 1 && run.right.count == 1 && run.left.steps[0] == 0 && run.right.steps[0] == 0)
      return device_->fillRect(run.left.first, run.top, run.right.first, run.last);
    PDITrapezoid t;
    t.top = run.top;
    t.height = height;
    t.left = run.left.first;
    t.right = run.right.first;
    t.bitOffset = static_cast<std::uint32_t>(run.top & 7);
    const auto bytes = static_cast<std::size_t>((t.bitOffset + static_cast<std::uint32_t>(height) + 6) >> 3);
    t.leftStep = static_cast<std::int8_t>(run.left.carries(bytes));
    t.rightStep = static_cast<std::int8_t>(run.right.carries(bytes));
    if (run.left.count == 2) t.leftCarry = std::span<const std::uint8_t>(run.left.bits).first(bytes);
    if (run.right.count == 2) t.rightCarry = std::span<const std::uint8_t>(run.right.bits).first(bytes);
    return device_->takesTrapezoids() ? device_->fillTrapezoid(t) : PDITrapezoidToSpans(t, *device_);
  }

  PDIFillDevice* device_ = nullptr;
  // The records, the first made_ of them taken in this union; fresh() sets every field that is read.
  std::pmr::vector<Open> pool_;
  std::size_t made_ = 0;
  // A row's runs and those of the row before are open at once: 2 * mostRuns records at most.
  IndexList free_;
  IndexList open_;  // the runs open in the last row, left to right
  IndexList next_;  // those continued or begun in this row
  std::size_t cursor_ = 0;
  std::int32_t row_ = INT32_MIN;
};

// Past this many bytes the lists of a fill go back at its end: most fills need far fewer.
constexpr std::size_t kUnionKeptBytes = 256 * 1024;

}  // namespace

struct PDIUnionScratch::Lists {
  explicit Lists(std::pmr::memory_resource* memory)
      : polygons(memory),
        edgeEnds(memory),
        shared(memory),
        bits(memory),
        lone(memory),
        falling(memory),
        rising(memory),
        row(memory),
        pointX(memory),
        pointY(memory),
        pointRow(memory),
        merger(memory) {}

  // What the lists hold as the trim after a fill weighs it: each point's room counts too as the
  // edge (a SideEdge) that the fill may make of it, which kUnionKeptBytes was set against, and
  // which holds the ends of the edge kept for it. Weighed lighter, the lists stay after fills of
  // many points and pin room that the job's later large buffers would take: a job of long dashed
  // strokes across a page peaked 18 MB higher.
  static_assert(sizeof(EdgeEnds) <= sizeof(SideEdge));
  std::size_t bytes() const {
    const auto of = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
    return of(polygons) + of(shared) + of(bits) + of(lone) + of(falling) + of(rising) + of(row) + of(pointX) +
           of(pointY) + of(pointRow) + pointX.capacity() * sizeof(SideEdge) + merger.bytes();
  }

  // The path's polygons, the first polygonCount of them, and the ends of their kept edges.
  std::pmr::vector<UnionPolygon> polygons;
  std::size_t polygonCount = 0;
  std::pmr::vector<EdgeEnds> edgeEnds;
  std::pmr::vector<std::int32_t> shared;
  std::pmr::vector<std::uint64_t> bits;
  std::pmr::vector<LoneRun> lone;
  std::pmr::vector<std::int32_t> falling, rising;
  std::pmr::vector<Run> row;
  // The path's points in 24.8, and the row whose centre lies at or below each.
  std::pmr::vector<Fixed> pointX, pointY;
  std::pmr::vector<std::int32_t> pointRow;
  RunMerger merger;
};

PDIUnionScratch::Lists& PDIUnionScratch::lists() {
  if (lists_ == nullptr) lists_ = std::pmr::polymorphic_allocator<>(memory_).new_object<Lists>(memory_);
  return *lists_;
}

void PDIUnionScratch::release() noexcept {
  if (lists_ != nullptr) std::pmr::polymorphic_allocator<>(memory_).delete_object(std::exchange(lists_, nullptr));
}

namespace {

// Sets columns a .. b of a bit row; of its one word where kOneWord.
template <bool kOneWord>
[[gnu::always_inline]] inline void setColumns(std::uint64_t* row, std::int32_t a, std::int32_t b) {
  if constexpr (kOneWord) {
    *row |= (~std::uint64_t{0} << a) & (~std::uint64_t{0} >> (63 - b));
    return;
  }
  const auto wa = static_cast<std::size_t>(a >> 6), wb = static_cast<std::size_t>(b >> 6);
  const std::uint64_t from = ~std::uint64_t{0} << (a & 63), to = ~std::uint64_t{0} >> (63 - (b & 63));
  if (wa == wb) {
    row[wa] |= from & to;
    return;
  }
  row[wa] |= from;
  for (std::size_t w = wa + 1; w < wb; ++w) row[w] = ~std::uint64_t{0};
  row[wb] |= to;
}

// Each run of set bits of the row, as add(first column, last column).
template <typename Add>
[[gnu::always_inline]] inline void forEachRun(const std::uint64_t* row, std::size_t words, const Add& add) {
  std::int64_t start = -1;
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t v = row[w];
    const auto base = static_cast<std::int64_t>(w * 64);
    for (;;) {
      if (start >= 0) {
        if (v == ~std::uint64_t{0}) break;
        const int end = std::countr_one(v);
        add(start, base + end - 1);
        start = -1;
        v &= ~std::uint64_t{0} << end;
      } else {
        if (v == 0) break;
        const int begin = std::countr_zero(v);
        start = base + begin;
        v |= (std::uint64_t{1} << begin) - 1;
      }
    }
  }
  if (start >= 0) add(start, static_cast<std::int64_t>(words * 64) - 1);
}

// Where the polygons reach each row twice or more on the whole, as a stroke's caps and joins
// over short bodies do, or where under a quarter of the rows of the box first .. last are
// reached by one polygon alone, false: every row keeps its bit row. Else true: shared[r] of the
// rows above row r keep one, `bitRows` in all, the rest being reached by one polygon or none.
// `shared` is to be empty when called.
[[gnu::always_inline]] inline bool shareRows(std::span<const UnionPolygon> polygons, std::int32_t first,
                                             std::int32_t last, std::size_t polygonRows,
                                             std::pmr::vector<std::int32_t>& shared, std::size_t& bitRows) {
  const auto rows = static_cast<std::size_t>(std::int64_t{last} - first + 1);
  if (polygonRows >= kUnionSparseReach * rows) return false;
  shared.resize(rows + 1);
  for (const UnionPolygon& p : polygons) {
    const std::int32_t from = p.from, to = p.to;
    if (from > to) continue;
    ++shared[static_cast<std::size_t>(from - first)];
    --shared[static_cast<std::size_t>(to - first) + 1];
  }
  std::int32_t reach = 0, above = 0;
  std::size_t one = 0;
  for (std::size_t r = 0; r <= rows; ++r) {
    reach += std::exchange(shared[r], above);
    above += reach > 1 ? 1 : 0;
    one += reach == 1 ? 1 : 0;
  }
  if (one * 4 < rows) return false;
  bitRows = static_cast<std::size_t>(above);
  return true;
}

// The crossings of the side to lie left of the other, or meet it, in every row, and of the other:
// the first inside's sign holds for all. `sign`, where not yet set, is that of the first row whose
// crossings differ.
[[gnu::always_inline]] inline std::pair<const std::int32_t*, const std::int32_t*> leftAndRight(
    const std::int32_t* falling, const std::int32_t* rising, std::size_t height, int& sign) {
  for (std::size_t i = 0; sign == 0 && i < height; ++i)
    if (falling[i] != rising[i]) sign = falling[i] < rising[i] ? 1 : -1;
  return sign < 0 ? std::pair{rising, falling} : std::pair{falling, rising};
}

// The runs of the rows into the merger, row by row from the top: bit row k is that of row k, or,
// where the rows are sparse, of the row where shared[] counts it, and each row that keeps none
// has its slot among the lone runs, empty where no polygon has a run in it. Taken in one walk, a
// run goes on from rows of one kind into rows of the other, as it would through rows all kept: a
// stroke's body and its caps go out as one piece where they can, not one for each stretch of rows.
[[gnu::always_inline]] inline GlueResult mergeRows(RunMerger& merger, const std::uint64_t* bits, bool sparse,
                                                   const std::int32_t* shared, const LoneRun* lone, std::int32_t first,
                                                   std::size_t rows, std::size_t words, std::int32_t x0,
                                                   std::size_t mostRuns, std::pmr::vector<Run>& row) {
  if (row.size() < mostRuns) row.resize(mostRuns);
  Run* const runs = row.data();
  const auto bitRow = [&](std::size_t at, std::int32_t y) {
    std::size_t count = 0;
    const auto add = [&](std::int64_t a, std::int64_t b) {
      runs[count++] = {static_cast<std::int32_t>(x0 + a), static_cast<std::int32_t>(x0 + b)};
    };
    // Most unions are narrower than a word.
    if (words == 1)
      forEachRun(bits + at, 1, add);
    else
      forEachRun(bits + at * words, words, add);
    return count != 0 ? merger.addRow(y, std::span<const Run>(runs, count)) : GlueResult::Ok;
  };
  for (std::size_t r = 0; r < rows; ++r) {
    const auto y = static_cast<std::int32_t>(first + static_cast<std::int64_t>(r));
    if (!sparse) {
      RETURN_IF_FAILED(bitRow(r, y));
    } else if (shared[r + 1] != shared[r]) {
      RETURN_IF_FAILED(bitRow(static_cast<std::size_t>(shared[r]), y));
    } else if (const LoneRun& run = lone[r - static_cast<std::size_t>(shared[r])]; run.x0 <= run.x1) {
      RETURN_IF_FAILED(merger.addRun(y, run.x0, run.x1));
    }
  }
  return GlueResult::Ok;
}

// Lists grown far past most fills' go back when the fill is done.
struct TrimAfterFill {
  PDIUnionScratch& scratch;
  const PDIUnionScratch::Lists& lists;
  TrimAfterFill(PDIUnionScratch& kept, const PDIUnionScratch::Lists& held) : scratch(kept), lists(held) {}
  TrimAfterFill(const TrimAfterFill&) = delete;
  TrimAfterFill& operator=(const TrimAfterFill&) = delete;
  ~TrimAfterFill() {
    if (lists.bytes() > kUnionKeptBytes) scratch.release();
  }
};

// The columns of the union's runs within the window. Every crossing lies between the columns of the
// edges' ends: where the window holds those, `cut` is false and a run's columns need no cutting.
struct UnionColumns {
  std::int32_t x0, x1;
  bool cut;
};
UnionColumns unionColumns(Fixed left, Fixed right, const PDIFillWindow& window) {
  const auto leftColumn = static_cast<std::int32_t>((std::int64_t{left} + kFixedHalf) >> 8);
  const auto rightColumn = static_cast<std::int32_t>(((std::int64_t{right} + kFixedHalf) >> 8) - 1);
  const std::int32_t x0 = std::max(leftColumn, window.x0), x1 = std::min(rightColumn, window.x1);
  return {x0, x1, x0 != leftColumn || x1 != rightColumn};
}

// The column where the edge crosses the centre yc of `row`, as the sweep places it:
// floor((x0 dy + (yc - y0) dx + 128 dy) / (256 dy)), the quotient that the sweep carries from row
// to row exactly. For an upright edge it is floor((x0 + 1/2) dy / (256 dy)), the column that the
// sweep takes without dividing, and so it is taken here.
[[gnu::always_inline]] inline std::int32_t crossingColumn(const SideEdge& e, std::int32_t row) {
  const std::int64_t dy = std::int64_t{e.y1} - e.y0, dx = std::int64_t{e.x1} - e.x0;
  if (dx == 0) return static_cast<std::int32_t>((std::int64_t{e.x0} + kFixedHalf) >> 8);
  const std::int64_t numerator = e.x0 * dy + (std::int64_t{row} * kFixedOne + kFixedHalf - e.y0) * dx + kFixedHalf * dy;
  return static_cast<std::int32_t>(PDIFloorDiv(numerator, kFixedOne * dy));
}

// The crossings of the polygon's rows by each side's edges, into `falling` and `rising`: those of
// the edges that gatherPolygons kept, a few a polygon, where a walk of its points again would look
// at every point. Most edges of a small polygon cross one or two row centres: each column is then
// worked out alone, with no more divisions than placing and stepping would take. A slanting edge
// of more rows is stepped from row to row.
[[gnu::always_inline]] inline void crossPolygon(const UnionPolygon& p, const UnionPoints& at, const EdgeEnds* kept,
                                                std::int32_t* falling, std::int32_t* rising) {
  for (std::uint32_t k = p.begin; k < p.end; ++k) {
    const SideEdge e = sideEdge(at, kept[k]);
    const std::int32_t a = std::max(e.first, p.from), b = std::min(e.last, p.to);
    std::int32_t* const side = e.rises ? rising : falling;
    // Rows a .. b of the window, none where a > b.
    const std::int32_t i = a - p.from;
    if (a == b) {
      side[i] = crossingColumn(e, a);
    } else if (a + 1 == b && e.x1 != e.x0) {
      side[i] = crossingColumn(e, a), side[i + 1] = crossingColumn(e, b);
    } else if (a < b) {
      crossEdge(e, a, b, a, side + i);
    }
  }
}

// The path's polygons, into the lists, and the number of their edges; false where one of them is
// not two-sided. Each subpath is taken as a polygon whose rows each cross one falling and one
// rising edge: its kept edges, those whose ends lie in different rows, make one run of each
// around the path, the falling run's rows follow on from edge to edge from the top down and the
// rising run's from the bottom up. The kept edges go into the list of them, as the ends of each,
// in the path's order. Out of line, so that its loops keep what they walk in registers.
// Held polygons (`starts` given) are the subpaths from each start to the next, none closed again
// by its first point; each is held to the limit on points with its closing point, which the
// subpath of their glue list adds.
template <typename Point>
[[gnu::noinline]] bool gatherPolygons(std::span<const Point> points, const PDIHeldPolygons* starts,
                                      PDIUnionScratch::Lists& lists, const PDIFillWindow& window, std::uint32_t& count,
                                      UnionExtent& extent) {
  constexpr std::size_t kClosing = std::is_same_v<Point, PDIGluePoint> ? 0 : 1;
  const std::size_t size = points.size();
  if (lists.pointX.size() < size)
    lists.pointX.resize(size), lists.pointY.resize(size), lists.pointRow.resize(size), lists.edgeEnds.resize(size);
  // A polygon has two edges at least, and a subpath of k points k edges at most. The room is
  // made as reserve makes it, so that the lists weigh what they did when the records were appended.
  if (lists.polygons.size() < size / 2 + 1) lists.polygons.reserve(size / 2 + 1), lists.polygons.resize(size / 2 + 1);
  const Fixed* const xs = lists.pointX.data();
  const std::int32_t* const rows = lists.pointRow.data();
  pointsToFixed(points, lists.pointX.data(), lists.pointY.data(), lists.pointRow.data());
  EdgeEnds* const ends = lists.edgeEnds.data();
  UnionPolygon* const polygons = lists.polygons.data();
  std::uint32_t edges = 0, polygonCount = 0;
  std::size_t polygon = 0;                  // of the held polygons, the next
  Fixed low = INT32_MAX, high = INT32_MIN;  // of the ends of the edges kept
  for (std::size_t start = 0; start < size;) {
    // Each kept edge against the one kept before it, around the path. An edge left out lies
    // between two row centres, so two kept edges one after the other meet end to end between
    // the same two centres: the falling run's rows follow on from edge to edge from the top down,
    // the rising run's from the bottom up, and where the runs turn the edges share their last row
    // at the bottom and their first at the top. So two turns make the polygon, and give its rows:
    // where a rising edge follows a falling one, the row of its first end is one past the falling
    // edge's last, the bottom; where a falling edge follows a rising one, it is the falling edge's
    // first, the top.
    std::uint32_t kept = 0, turns = 0;
    bool firstRises = false, lastRises = false;
    std::int32_t firstRow = 0, top = 0, bottom = 0;
    const auto turn = [&](bool rises, std::int32_t row) __attribute__((always_inline)) {
      ++turns;
      if (rises)
        bottom = row - 1;
      else
        top = row;
    };
    const auto add = [&](std::size_t a, std::size_t b, std::int32_t ra, std::int32_t rb)
                         __attribute__((always_inline)) {
                           const bool rises = ra > rb;
                           const Fixed xa = xs[a], xb = xs[b];
                           const Fixed left = xa < xb ? xa : xb, right = xa < xb ? xb : xa;
                           low = left < low ? left : low, high = right > high ? right : high;
                           if (kept == 0)
                             firstRises = rises, firstRow = ra;
                           else if (rises != lastRises)
                             turn(rises, ra);
                           lastRises = rises;
                           ends[edges + kept++] = {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
                         };
    // The subpath's points up to the next move-to, each against the one before.
    std::int32_t row = rows[start];
    std::size_t stop = start + 1;
    std::size_t heldEnd = 0;  // where a held polygon's points end
    if constexpr (!std::is_same_v<Point, PDIGluePoint>) heldEnd = starts->start(++polygon);
    const auto inSubpath = [&](std::size_t at) __attribute__((always_inline)) {
      if constexpr (std::is_same_v<Point, PDIGluePoint>)
        return at < size && points[at].op != GlueOp::MoveTo;
      else
        return at < heldEnd;
    };
    for (; inSubpath(stop); ++stop) {
      const std::int32_t next = rows[stop];
      if (next != row) add(stop - 1, stop, row, next);
      row = next;
    }
    if (stop - start + kClosing > kUnionMaxPoints) return false;
    if (row != rows[start]) add(stop - 1, start, row, rows[start]);
    start = stop;
    if (kept == 0) continue;  // no row centre: nothing to paint
    if (firstRises != lastRises) turn(firstRises, firstRow);
    if (turns != 2) return false;
    const std::int32_t from = std::max(top, window.y0), to = std::min(bottom, window.y1);
    polygons[polygonCount++] = {edges, edges + kept, from, to};
    edges += kept;
    extent.top = std::min(extent.top, top), extent.bottom = std::max(extent.bottom, bottom);
    const auto height = static_cast<std::size_t>(std::max(0, to - from + 1));
    extent.rows += height, extent.tallest = std::max(extent.tallest, height);
  }
  count = edges;
  lists.polygonCount = polygonCount;
  extent.left = low, extent.right = high;
  return true;
}

// Where the union's rows go: the bit rows, `words` each, and where the rows are sparse (`shared`
// given) the lone runs' slots; the rows from `first` and the columns x0 .. x1 of the window.
struct UnionRows {
  std::uint64_t* bits;
  std::size_t words;
  const std::int32_t* shared;
  LoneRun* lone;
  std::int32_t first, x0, x1;
};

// Each polygon's crossings of its rows, side by side, and its runs into the union's rows: false
// where an inside's sign differs from the others'. A polygon's run of each row goes into the
// row's bit row or, where its rows alone reach the row, among the lone runs. Where the window
// cuts none of the union's columns (not kCut), none of a run's; where kOneWord, a bit row is a
// word. Made for each of the four, so that the loop over the polygons asks neither.
template <bool kOneWord, bool kCut>
[[gnu::always_inline]] inline bool paintPolygons(std::span<const UnionPolygon> polygons, const UnionPoints& at,
                                                 const EdgeEnds* edgeEnds, std::int32_t* falling, std::int32_t* rising,
                                                 const UnionRows& into) {
  const auto [bits, words, shared, lone, first, x0, x1] = into;
  const bool sparse = shared != nullptr;
  int sign = 0;  // of every inside so far: +1 where the falling side lies left
  for (const UnionPolygon& p : polygons) {
    const std::int32_t from = p.from, to = p.to;
    if (from > to) continue;
    const auto height = static_cast<std::size_t>(std::int64_t{to} - from + 1);
    crossPolygon(p, at, edgeEnds, falling, rising);
    const std::int32_t* const below = sparse ? shared + (from - first) : nullptr;
    const auto [lefts, rights] = leftAndRight(falling, rising, height, sign);
    const auto paint = [&]<bool kBitRows>(std::uint64_t* base) __attribute__((always_inline)) {
      for (std::size_t i = 0; i < height; ++i) {
        const std::int32_t l = lefts[i], r = rights[i];
        if (l >= r) {
          if (l > r) return false;
          continue;
        }
        const std::int32_t a = kCut ? std::max(l, x0) : l, b = kCut ? std::min(r - 1, x1) : r - 1;
        if (kCut && a > b) continue;
        if constexpr (kBitRows) {
          setColumns<kOneWord>(base + i * (kOneWord ? 1 : words), a - x0, b - x0);
        } else if (below[i + 1] != below[i]) {
          setColumns<kOneWord>(bits + static_cast<std::size_t>(below[i]) * (kOneWord ? 1 : words), a - x0, b - x0);
        } else {
          LoneRun& run = lone[static_cast<std::size_t>(from - first) + i - static_cast<std::size_t>(below[i])];
          run.x0 = a, run.x1 = b;
        }
      }
      return true;
    };
    // Where every row of the polygon has a bit row, they follow one another.
    const bool painted = !sparse
                             ? paint.template operator()<true>(bits + static_cast<std::size_t>(from - first) * words)
                         : static_cast<std::size_t>(below[height] - below[0]) == height
                             ? paint.template operator()<true>(bits + static_cast<std::size_t>(below[0]) * words)
                             : paint.template operator()<false>(nullptr);
    if (!painted) return false;
  }
  return true;
}

// The union of the polygons gathered into the lists, `count` edges in all, or nothing painted
// where it is left for the sweep.
std::optional<GlueResult> paintUnion(PDIFillDevice& device, PDIUnionScratch::Lists& lists, const PDIFillWindow& window,
                                     std::uint32_t count, const UnionExtent& extent) {
  const UnionPoints at{lists.pointX.data(), lists.pointY.data(), lists.pointRow.data()};
  const std::span<const UnionPolygon> polygons(lists.polygons.data(), lists.polygonCount);
  const EdgeEnds* const edgeEnds = lists.edgeEnds.data();
  if (polygons.empty()) return GlueResult::Ok;
  const auto [left, right, top, bottom, polygonRows, tallest] = extent;
  // Within these bounds every crossing's numerator fits in 64 bits, as the sweep's does.
  if (!(left > -kPDINarrowFixed && right < kPDINarrowFixed &&
        std::int64_t{top} * kFixedOne - kFixedHalf > -kPDINarrowFixed &&
        (std::int64_t{bottom} + 2) * kFixedOne - kFixedHalf <= kPDINarrowFixed))
    return std::nullopt;
  // A crossing's column is floor(x + 1/2), and a run ends a column short of its right crossing.
  const std::int32_t first = std::max(top, window.y0), last = std::min(bottom, window.y1);
  const auto [x0, x1, cut] = unionColumns(left, right, window);
  if (first > last || x0 > x1) return GlueResult::Ok;
  const auto rows = static_cast<std::size_t>(std::int64_t{last} - first + 1);
  const auto words = static_cast<std::size_t>((x1 - x0) >> 6) + 1;
  if (rows > static_cast<std::size_t>(kUnionMaxRows) || rows * words > kUnionMaxWords) return std::nullopt;
  if (polygonRows > kUnionMaxRowsPerEdge * count) return std::nullopt;
  // A row that one polygon's rows alone reach holds that polygon's run alone: it goes out from
  // the polygon's crossings, with no bit row.
  lists.shared.clear();
  std::size_t bitRows = rows;
  const bool sparse = shareRows(polygons, first, last, polygonRows, lists.shared, bitRows);
  const std::int32_t* const shared = lists.shared.data();
  // The union, a bit a pixel of the rows that keep one; each polygon's crossings of its rows, side by side.
  lists.bits.assign(bitRows * words, 0);
  std::uint64_t* const bits = lists.bits.data();
  // Each row that keeps no bit row has a slot for its run, empty until a polygon writes it.
  const std::size_t loneRows = sparse ? rows - bitRows : 0;
  if (lists.lone.size() < loneRows) lists.lone.resize(loneRows);
  LoneRun* const lone = lists.lone.data();
  std::fill_n(lone, loneRows, LoneRun::empty());
  // Room for the tallest polygon's crossings, which every polygon's write over: each of its rows
  // lies in an edge of each side.
  if (lists.falling.size() < tallest) lists.falling.resize(tallest), lists.rising.resize(tallest);
  std::int32_t *const falling = lists.falling.data(), *const rising = lists.rising.data();
  const UnionRows into{bits, words, sparse ? shared : nullptr, lone, first, x0, x1};
  const bool painted = words == 1 ? (cut ? paintPolygons<true, true>(polygons, at, edgeEnds, falling, rising, into)
                                         : paintPolygons<true, false>(polygons, at, edgeEnds, falling, rising, into))
                                  : (cut ? paintPolygons<false, true>(polygons, at, edgeEnds, falling, rising, into)
                                         : paintPolygons<false, false>(polygons, at, edgeEnds, falling, rising, into));
  if (!painted) return std::nullopt;
  // A row has a run of each polygon at most, and one of every two columns; records for a few made
  // at once save growing the pool a run at a time.
  const std::size_t mostRuns = std::min(polygons.size(), 32 * words);
  const std::size_t likelyRuns = std::min(mostRuns, kUnionRunRoom);
  RunMerger& merger = lists.merger;
  merger.begin(device, mostRuns, likelyRuns);
  RETURN_IF_FAILED(mergeRows(merger, bits, sparse, shared, lone, first, rows, words, x0, mostRuns, lists.row));
  return merger.finish();
}

}  // namespace

std::optional<GlueResult> PDIFillTwoSidedUnion(PDIFillDevice& device, const PDIGlueList& list,
                                               const PDIFillWindow& window, PDIUnionScratch& scratch) {
  const std::span<const PDIGluePoint> points = list.points();
  if (points.size() < 2 || points.size() > kUnionMaxPathPoints || points[0].op != GlueOp::MoveTo ||
      !(list.box().y1 - list.box().y0 <= static_cast<float>(kUnionMaxRows)))
    return std::nullopt;
  PDIUnionScratch::Lists& lists = scratch.lists();
  const TrimAfterFill trim{scratch, lists};
  std::uint32_t count = 0;
  UnionExtent extent;
  if (!gatherPolygons(points, nullptr, lists, window, count, extent)) return std::nullopt;
  return paintUnion(device, lists, window, count, extent);
}

// The glue list of the polygons has the same points but those it leaves out: repeats of the point
// before, which make no edge that crosses a row centre, and the inner points of straight upright
// and level runs. A level run crosses no centre; an upright one crosses the centres that its
// pieces cross, in the column (x + 1/2 floored) that each of them crosses them in, on the same
// side. So every polygon has the same rows, turns and crossings in both, and the same edge ends
// at either side: only the numbers of points and edges may be smaller in the list. The limits on
// points are met here by the counts that the list's cannot exceed, a subpath's points and its
// closing one; that on rows for each edge by the edges that the list cannot have fewer of. So a
// union painted here is the union that the list would paint; one that would be left for the
// sweep, or might be, is left here too. The other limits, and the tests of two sides and of the
// sign of the insides, are met alike: where one of them leaves the polygons to the sweep, it
// leaves the list too.
std::optional<GlueResult> PDIFillTwoSidedUnion(PDIFillDevice& device, const PDIHeldPolygons& held,
                                               const PDIFillWindow& window, PDIUnionScratch& scratch,
                                               bool& listDeclines) {
  listDeclines = false;
  const std::span<const PDIPoint> points = held.points();
  if (held.subpaths() < 2 || points.size() + held.polygons() > kUnionMaxPathPoints) return std::nullopt;
  // A polygon of more points than the union takes, with its closing one, may have fewer in the
  // list; the list declines alike where none has. The gathering holds every polygon to that limit
  // on its way, so the polygons are counted here only where the union declines.
  const auto declined = [&] {
    listDeclines = true;
    for (std::size_t k = 0; k < held.polygons(); ++k)
      if (held.start(k + 1) - held.start(k) + 1 > kUnionMaxPoints) listDeclines = false;
    return std::nullopt;
  };
  if (!(held.box().y1 - held.box().y0 <= static_cast<float>(kUnionMaxRows))) return declined();
  PDIUnionScratch::Lists& lists = scratch.lists();
  const TrimAfterFill trim{scratch, lists};
  std::uint32_t count = 0;
  UnionExtent extent;
  if (!gatherPolygons(points, &held, lists, window, count, extent)) return declined();
  listDeclines = true;
  // The list's edges are these but where it joins upright ones that follow one another in a
  // polygon, in one column and one way; and each polygon keeps two at least.
  if (extent.rows > kUnionMaxRowsPerEdge * 2 * lists.polygonCount && extent.rows <= kUnionMaxRowsPerEdge * count) {
    const Fixed* const xs = lists.pointX.data();
    const std::int32_t* const rows = lists.pointRow.data();
    const EdgeEnds* const ends = lists.edgeEnds.data();
    std::size_t joined = 0;
    for (const UnionPolygon& p : std::span<const UnionPolygon>(lists.polygons.data(), lists.polygonCount))
      for (std::uint32_t k = p.begin; k < p.end; ++k) {
        const EdgeEnds a = ends[k == p.begin ? p.end - 1 : k - 1], b = ends[k];
        joined += xs[a.a] == xs[a.b] && xs[b.a] == xs[b.b] && xs[a.a] == xs[b.a] &&
                  (rows[a.a] > rows[a.b]) == (rows[b.a] > rows[b.b]);
      }
    if (extent.rows > kUnionMaxRowsPerEdge * (count - joined)) {
      listDeclines = false;
      return std::nullopt;
    }
  }
  return paintUnion(device, lists, window, count, extent);
}

}  // namespace xpsrender
