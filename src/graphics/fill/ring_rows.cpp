#include "graphics/fill/ring_rows.h"

#include <algorithm>
#include <bit>
#include <new>
#include <utility>

#include "graphics/fill/span_coalescer.h"
#include "graphics/fill/trapezoid_sides.h"

namespace xpsrender {
namespace {

// Where a chain's crossing is to be placed afresh: below every row.
constexpr std::int64_t kUnplaced = -(std::int64_t{1} << 40);

// Two pairs of crossings, each in order, into one order.
[[gnu::always_inline]] inline void sortPairs(std::array<std::int32_t, 4>& c) {
  if (c[2] < c[0]) std::swap(c[0], c[2]), std::swap(c[1], c[3]);
  if (c[2] < c[1]) std::swap(c[1], c[2]);
  if (c[3] < c[2]) std::swap(c[2], c[3]);
}

// A pixel is inside where an odd number of the row's sorted crossings lie at or left of it:
// between the first and the second and between the third and the fourth, the two runs merged
// where they touch, as the sweep merges them. Returns the spans made.
[[gnu::always_inline]] inline std::size_t spansOf(std::span<const std::int32_t> c, std::array<PDISpan, 2>& out) {
  std::size_t spans = 0;
  for (std::size_t k = 0; k < c.size(); k += 2) {
    if (c[k] >= c[k + 1]) continue;
    if (spans > 0 && out[spans - 1].x1 + 1 >= c[k])
      out[spans - 1].x1 = c[k + 1] - 1;
    else
      out[spans++] = {c[k], c[k + 1] - 1};
  }
  return spans;
}

// Joins a fill's rows of a few spans each into trapezoids. A row's spans continue the runs of the
// row before one for one where there are as many of them, each meets its run's last span
// (overlapping it or touching it at a corner, as the span coalescer joins spans) and both its
// sides' steps fit, as a trapezoid holds them: of two values one apart, within a signed byte, and
// no more than the coalescer's rows. A run that is not continued is painted: a span of one row, a
// rectangle where neither side moves, else a trapezoid. Each span is painted once, in one run.
class RowRuns {
 public:
  static constexpr std::size_t kRuns = 4;

  explicit RowRuns(PDIFillDevice& device) : device_(device) {}

  // The row's spans, at most kRuns, disjoint and left to right; rows come in increasing order.
  // The device's first failure is returned.
  [[gnu::always_inline]] GlueResult row(std::int32_t y, std::span<const PDISpan> spans);
  // Paints the open runs.
  GlueResult finish();

 private:
  // A run's side: its column on the first and the last row, and the steps between. The step into
  // each row after the first has a bit, set where it is not the first step taken.
  struct Side {
    static constexpr std::size_t kBytes = (PDISpanCoalescer::kMaxRunHeight + 7 + 7) / 8;
    std::int32_t first = 0, last = 0;
    std::int32_t step = 0;
    std::int32_t other = 0;  // the other step less the first: 0 while there is none, else 1 or -1
    std::array<std::uint8_t, kBytes> bits;

    void start(std::int32_t x) { first = last = x, step = 0, other = 0, bits[0] = 0; }
    // Whether the side may step by `d` into its row `steps` + 1 (rows of the run so far: `steps`).
    [[gnu::always_inline]] bool fits(std::int32_t d, std::int32_t steps) const {
      if (d == step) return true;
      if (steps == 1) return d >= -PDISpanCoalescer::kMaxStep && d <= PDISpanCoalescer::kMaxStep;
      return other == 0 ? d - step == 1 || d - step == -1 : d - step == other;
    }
    // Steps by `d`, the step whose bit is `bit` of the run's bits.
    [[gnu::always_inline]] void take(std::int32_t d, std::uint32_t bit, std::int32_t steps) {
      if ((bit & 7) == 0) bits[bit >> 3] = 0;
      if (d != step) {
        if (steps == 1) {
          step = d;
        } else {
          other = d - step;
          bits[bit >> 3] |= static_cast<std::uint8_t>(1u << (bit & 7));
        }
      }
      last += d;
    }
    // The base step, and in `out` the carries of the `count` steps from bit `from` where the side
    // takes two steps.
    std::int32_t carries(std::uint32_t from, std::uint32_t count, std::span<std::uint8_t> out) const;
  };
  struct Run {
    std::int32_t top = 0, lastRow = 0;
    Side left, right;
  };

  GlueResult emit(const Run& run);

  PDIFillDevice& device_;
  std::array<Run, kRuns> runs_;
  std::size_t open_ = 0;
};

}  // namespace

// A row's spans continue the runs of the row before one for one.
[[gnu::always_inline]] inline GlueResult RowRuns::row(std::int32_t y, std::span<const PDISpan> spans) {
  const std::size_t n = spans.size();
  if (open_ != n || (open_ > 0 && runs_[0].lastRow + 1 != y)) RETURN_IF_FAILED(finish());
  for (std::size_t k = 0; k < n; ++k) {
    Run& run = runs_[k];
    if (k < open_) {
      const std::int32_t steps = y - run.top, dl = spans[k].x0 - run.left.last, dr = spans[k].x1 - run.right.last;
      const bool meets =
          run.left.last <= std::int64_t{spans[k].x1} + 1 && std::int64_t{run.right.last} + 1 >= spans[k].x0;
      if (meets && steps < PDISpanCoalescer::kMaxRunHeight && run.left.fits(dl, steps) && run.right.fits(dr, steps)) {
        const auto bit = static_cast<std::uint32_t>((run.top & 7) + steps - 1);
        run.left.take(dl, bit, steps);
        run.right.take(dr, bit, steps);
        run.lastRow = y;
        continue;
      }
      RETURN_IF_FAILED(emit(run));
    }
    run.top = run.lastRow = y;
    run.left.start(spans[k].x0);
    run.right.start(spans[k].x1);
  }
  open_ = n;
  return GlueResult::Ok;
}

// The ring's rows cut to columns x0 .. x1, and met with the clip's rows where there is a clip, go
// to the runs; a row of more spans than they take goes through a coalescer.
class PDIRingRows::RunWriter {
 public:
  RunWriter(PDIFillDevice& device, std::int32_t x0, std::int32_t x1, PDIClipRowSource* clip,
            std::pmr::memory_resource* memory)
      : runs_(device), coalescer_(device, memory), clipped_(memory), x0_(x0), x1_(x1), clip_(clip) {}

  bool clipped() const { return clip_ != nullptr; }

  // The row's sorted crossings; `Clipped` as clipped() is.
  template <bool Clipped>
  [[gnu::always_inline]] GlueResult row(std::int32_t y, std::span<const std::int32_t> crossings) {
    std::array<PDISpan, 2> cut;
    const std::size_t n = crossings.size();
    std::size_t kept = 0;
    if (crossings[0] >= x0_ && crossings[n - 1] - 1 <= x1_ && crossings[0] < crossings[1] &&
        (n == 2 || (crossings[1] < crossings[2] && crossings[2] < crossings[3]))) {
      // Apart and within the columns, as most rows are: a span between each pair.
      cut[0] = {crossings[0], crossings[1] - 1};
      if (n == 4) cut[1] = {crossings[2], crossings[3] - 1};
      kept = n / 2;
    } else {
      const std::size_t made = spansOf(crossings, cut);
      for (std::size_t k = 0; k < made; ++k) {
        const PDISpan c{std::max(cut[k].x0, x0_), std::min(cut[k].x1, x1_)};
        if (c.x0 <= c.x1) cut[kept++] = c;
      }
    }
    const std::span<const PDISpan> spans = std::span<const PDISpan>(cut).first(kept);
    if constexpr (Clipped)
      return through(y, spans);
    else
      return runs_.row(y, spans);
  }

  GlueResult finish() { return firstFailure(runs_.finish(), coalescer_.flush()); }

 private:
  GlueResult through(std::int32_t y, std::span<const PDISpan> spans) {
    const std::span<const PDISpan> clip = clip_->rowOf(y);
    if (spans.empty() || clip.empty()) return runs_.row(y, {});
    PDISpanIntersect(spans, clip, clipped_);
    if (clipped_.size() <= RowRuns::kRuns) return runs_.row(y, clipped_);
    GlueResult result = runs_.finish();
    for (const PDISpan& s : clipped_) {
      if (result != GlueResult::Ok) break;
      result = coalescer_.PDIFillEmitRuns(s.x0, y, s.x1);
    }
    return result;
  }

  RowRuns runs_;
  PDISpanCoalescer coalescer_;
  std::pmr::vector<PDISpan> clipped_;
  std::int32_t x0_, x1_;
  PDIClipRowSource* clip_;
};

PDIRingRows::PDIRingRows(const PDIGlueList& list, std::pmr::memory_resource* memory, Kept* kept)
    : edges_(memory), falls_(memory), cancel_(memory), kept_(kept) {
  // A path of more polygons than two is the sweep's, found without making its edges.
  const std::span<const PDIGluePoint> all = list.points();
  std::size_t moves = 0;
  for (std::size_t i = 1; i < all.size() && moves < polygons_.size(); ++i) moves += all[i].op == GlueOp::MoveTo ? 1 : 0;
  if (moves >= polygons_.size()) return;
  edges_.reserve(all.size());
  bool fits = true;
  list.forEachSubpath([&](std::span<const PDIGluePoint> points) { fits = fits && addPolygon(points); });
  if (!fits) return;
  if (count_ == 0) {
    taken_ = true;
    return;
  }
  firstRow_ = std::min(polygons_[0].top, polygons_[count_ - 1].top);
  lastRow_ = std::max(polygons_[0].bottom, polygons_[count_ - 1].bottom);
  // As the sweep finds its extent and whether its crossings fit in 64 bits.
  firstColumn_ = static_cast<std::int32_t>((std::int64_t{left_} + kFixedHalf) >> 8);
  lastColumn_ = static_cast<std::int32_t>(((std::int64_t{right_} + kFixedHalf) >> 8) - 1);
  taken_ = left_ > -kPDINarrowFixed && right_ < kPDINarrowFixed &&
           std::int64_t{firstRow_} * kFixedOne - kFixedHalf > -kPDINarrowFixed &&
           (std::int64_t{lastRow_} + 2) * kFixedOne - kFixedHalf <= kPDINarrowFixed;
}

// The subpath's edges are made as the sweep makes them: each point taken to 24.8 once, the last
// closed back to the first, horizontal edges and those that cross no row centre left out.
bool PDIRingRows::addPolygon(std::span<const PDIGluePoint> points) {
  if (kept_ != nullptr) {
    if (const Kept::Slot* slot = kept_->find(points)) {
      kept_->used(*slot);
      cancel_(1 + static_cast<std::int64_t>(points.size() / 8));
      return addKept(slot->polygon, slot->edges, slot->left, slot->right);
    }
  }
  const std::size_t base = edges_.size();
  falls_.clear();
  // The polygon is given up once its edges turn from down to up or back a third time: a row then
  // crosses it four times or more.
  std::size_t changes = 0;
  const auto add = [&](Fixed x0, Fixed y0, Fixed x1, Fixed y1) {
    PDICentreEdge e;
    if (!PDICentreEdgeOf(x0, y0, x1, y1, e)) return;
    if (!falls_.empty() && falls_.back() == e.rises) ++changes;
    edges_.push_back({e.x0, e.y0, e.x1, e.y1, e.first, e.last});
    falls_.push_back(!e.rises);
    left_ = std::min({left_, x0, x1}), right_ = std::max({right_, x0, x1});
  };
  const auto [firstX, firstY] = PDIPointToFixed(points[0]);
  Fixed px = firstX, py = firstY;
  for (std::size_t i = 1; i < points.size() && changes <= 2; ++i) {
    const auto [x, y] = PDIPointToFixed(points[i]);
    add(px, py, x, y);
    px = x, py = y;
  }
  if (changes > 2) return false;
  add(px, py, firstX, firstY);
  const std::size_t n = edges_.size() - base;
  cancel_(1 + static_cast<std::int64_t>(points.size() / 8));
  if (n == 0) return true;
  if (count_ == polygons_.size()) return false;
  // One run of edges down and one up, around the path: the run down is its chain by row as it
  // stands, the run up reversed.
  std::size_t starts[2] = {0, 0}, turns = 0;
  for (std::size_t k = 0; k < n && turns <= 2; ++k)
    if (falls_[k] != falls_[(k + n - 1) % n]) {
      if (turns < 2) starts[turns] = k;
      ++turns;
    }
  if (turns != 2) return false;
  std::pmr::vector<Edge> polygon(edges_.begin() + static_cast<std::ptrdiff_t>(base), edges_.end(),
                                 edges_.get_allocator());
  edges_.resize(base);
  Polygon& p = polygons_[count_];
  for (std::size_t c = 0; c < 2; ++c) {
    const std::size_t from = starts[c], length = (starts[1 - c] + n - from) % n;
    const bool down = falls_[from];
    Chain& chain = p.chains[c];
    chain.begin = edges_.size();
    for (std::size_t k = 0; k < length; ++k) edges_.push_back(polygon[(from + (down ? k : length - 1 - k)) % n]);
    chain.end = edges_.size();
    // Each row of the polygon lies in one edge of each chain, as the edges of a run meet end to
    // end between row centres; a chain that did not would be a fault, left to the sweep.
    for (std::size_t k = chain.begin + 1; k < chain.end; ++k)
      if (edges_[k].first != edges_[k - 1].last + 1) return false;
    chain.at = chain.begin;
    chain.row = kUnplaced;
    arrive(chain);
  }
  const Chain& a = p.chains[0];
  const Chain& b = p.chains[1];
  if (edges_[a.begin].first != edges_[b.begin].first || edges_[a.end - 1].last != edges_[b.end - 1].last) return false;
  p.top = edges_[a.begin].first, p.bottom = edges_[a.end - 1].last;
  ++count_;
  if (kept_ != nullptr) {
    // Its own extent: that of the edges before it is folded in after, whichever it came from.
    Fixed left = INT32_MAX, right = INT32_MIN;
    for (std::size_t k = base; k < edges_.size(); ++k) {
      const Edge& e = edges_[k];
      left = std::min({left, e.x0, e.x1}), right = std::max({right, e.x0, e.x1});
    }
    Kept::Slot& slot = kept_->spare();
    slot.held = false;
    // Keeping it is only a saving: a fill that has the memory for its own edges does not fail for want of it.
    try {
      slot.points.assign(points.begin(), points.end());
      slot.edges.assign(edges_.begin() + static_cast<std::ptrdiff_t>(base), edges_.end());
    } catch (const std::bad_alloc&) {
      return true;
    }
    slot.polygon = p;
    for (Chain& chain : slot.polygon.chains) chain.begin -= base, chain.end -= base, chain.at -= base;
    slot.left = left, slot.right = right;
    slot.held = true;
    kept_->used(slot);
  }
  return true;
}

bool PDIRingRows::addKept(const Polygon& polygon, std::span<const Edge> edges, Fixed left, Fixed right) {
  if (count_ == polygons_.size()) return false;
  const std::size_t base = edges_.size();
  edges_.insert(edges_.end(), edges.begin(), edges.end());
  Polygon& p = polygons_[count_++];
  p = polygon;
  for (Chain& chain : p.chains) chain.begin += base, chain.end += base, chain.at += base;
  left_ = std::min(left_, left), right_ = std::max(right_, right);
  return true;
}

const PDIRingRows::Kept::Slot* PDIRingRows::Kept::find(std::span<const PDIGluePoint> points) const {
  const auto same = [&](const Slot& slot) {
    return slot.held && slot.points.size() == points.size() &&
           std::equal(points.begin(), points.end(), slot.points.begin(),
                      [](const PDIGluePoint& a, const PDIGluePoint& b) {
                        return std::bit_cast<std::uint32_t>(a.x) == std::bit_cast<std::uint32_t>(b.x) &&
                               std::bit_cast<std::uint32_t>(a.y) == std::bit_cast<std::uint32_t>(b.y) && a.op == b.op;
                      });
  };
  for (const Slot& slot : slots_)
    if (same(slot)) return &slot;
  return nullptr;
}

// The edge's step and remainder a row, as the sweep works them out.
void PDIRingRows::arrive(Chain& chain) {
  const Edge& e = edges_[chain.at];
  chain.last = e.last;
  chain.divisor = kFixedOne * (std::int64_t{e.y1} - e.y0);
  chain.step = 0, chain.restStep = 0;
  if (e.x1 != e.x0) {
    const std::int64_t growth = kFixedOne * (std::int64_t{e.x1} - e.x0);
    chain.step = PDIFloorDiv(growth, chain.divisor);
    chain.restStep = growth - chain.step * chain.divisor;
  }
}

// Down the edge a row at a time the crossing steps as the sweep steps it; past the edge's last
// row, or after rows not asked for, it is placed afresh.
[[gnu::always_inline]] inline std::int32_t PDIRingRows::column(Chain& chain, std::int32_t row) {
  if (chain.row + 1 == row && row <= chain.last) [[likely]] {
    chain.column += chain.step;
    chain.rest += chain.restStep;
    if (chain.rest >= chain.divisor) chain.rest -= chain.divisor, ++chain.column;
  } else {
    place(chain, row);
  }
  chain.row = row;
  return static_cast<std::int32_t>(chain.column);
}

void PDIRingRows::place(Chain& chain, std::int32_t row) {
  if (row > chain.last) {
    do ++chain.at;
    while (edges_[chain.at].last < row);
    arrive(chain);
  }
  PDIPlaceNear(chain, edges_[chain.at], row);
}

std::int32_t PDIRingRows::nextRowAfterGap(std::int32_t row) const {
  std::int32_t next = std::max(row, lastRow_ + 1);
  for (std::size_t k = 0; k < count_; ++k)
    if (row <= polygons_[k].bottom) next = std::min(next, std::max(row, polygons_[k].top));
  return next;
}

GlueResult PDIRingRows::PDIFillRows(PDIFillDevice& device, std::int32_t first, std::int32_t last, std::int32_t x0,
                                    std::int32_t x1, PDIClipRowSource* clip) {
  RunWriter runs(device, x0, x1, clip, edges_.get_allocator().resource());
  for (std::int64_t y = first; y <= last;) {
    y = nextRow(static_cast<std::int32_t>(y));
    if (y > last) break;
    // The chains of the polygons in the row, brought to it, and the last row before any of them
    // takes up another edge or another polygon begins.
    const auto row32 = static_cast<std::int32_t>(y);
    std::array<Chain*, 4> chains{};
    std::size_t n = 0;
    std::int64_t stop = last;
    for (std::size_t k = 0; k < count_; ++k) {
      Polygon& p = polygons_[k];
      if (row32 < p.top) stop = std::min<std::int64_t>(stop, p.top - 1);
      if (row32 < p.top || row32 > p.bottom) continue;
      for (Chain& chain : p.chains) {
        column(chain, row32);
        stop = std::min<std::int64_t>(stop, chain.last);
        chains[n++] = &chain;
      }
    }
    if (n == 0) break;  // past every polygon
    const auto end = static_cast<std::int32_t>(stop);
    cancel_(1 + (stop - y) / 8);
    if (hidden(chains, n, x0, x1)) {
      // As where the clip lies within the ring's inner ellipse, or beside the ring.
      RETURN_IF_FAILED(runs.finish());
      y = stop + 1;
      continue;
    }
    if (runs.clipped())
      RETURN_IF_FAILED(n == 4 ? walk<4, true>(runs, chains, row32, end) : walk<2, true>(runs, chains, row32, end));
    else
      RETURN_IF_FAILED(n == 4 ? walk<4, false>(runs, chains, row32, end) : walk<2, false>(runs, chains, row32, end));
    y = stop + 1;
  }
  return runs.finish();
}

// Whether no pixel of the rows in which the chains keep their edges lies in columns x0 .. x1.
// A crossing's column is floor(x + 1/2) of a point of its edge, so it lies between those of the
// edge's ends; a span between crossings a and b, cut to the columns, is the one between a and b
// each held to x0 .. x1 + 1, and the row's pixels in the columns are the exclusive union of the
// polygons' spans so cut. Where every edge's held columns are one, the rows are all alike: none
// where the first is empty. No columns at all hide every row.
bool PDIRingRows::hidden(const std::array<Chain*, 4>& chains, std::size_t n, std::int32_t x0, std::int32_t x1) const {
  if (x1 < x0) return true;
  const auto held = [&](std::int64_t c) { return std::clamp<std::int64_t>(c, x0, std::int64_t{x1} + 1); };
  std::array<std::int64_t, 4> c{};
  for (std::size_t k = 0; k < n; ++k) {
    const Edge& e = edges_[chains[k]->at];
    const std::int64_t low = held((std::int64_t{std::min(e.x0, e.x1)} + kFixedHalf) >> 8);
    if (low != held((std::int64_t{std::max(e.x0, e.x1)} + kFixedHalf) >> 8)) return false;
    c[k] = low;
  }
  // Each polygon's span, and the exclusive union of two: empty where their ends agree.
  if (n == 2) return c[0] == c[1];
  const auto [a0, a1] = std::minmax(c[0], c[1]);
  const auto [b0, b1] = std::minmax(c[2], c[3]);
  return (a0 == a1 && b0 == b1) || (a0 == b0 && a1 == b1);
}

// Rows `row` .. `stop`, in which every chain keeps its edge: the crossings stepped in locals, the
// row's spans found as the sweep finds them.
template <std::size_t N, bool Clipped>
GlueResult PDIRingRows::walk(RunWriter& runs, const std::array<Chain*, 4>& chains, std::int32_t row,
                             std::int32_t stop) {
  std::array<std::int64_t, N> column, rest, step, restStep, divisor;
  for (std::size_t k = 0; k < N; ++k) {
    const Chain& c = *chains[k];
    column[k] = c.column, rest[k] = c.rest, step[k] = c.step, restStep[k] = c.restStep, divisor[k] = c.divisor;
  }
  GlueResult result = GlueResult::Ok;
  for (std::int32_t y = row;; ++y) {
    if (y > row) {
      for (std::size_t k = 0; k < N; ++k) {
        column[k] += step[k], rest[k] += restStep[k];
        if (rest[k] >= divisor[k]) rest[k] -= divisor[k], ++column[k];
      }
    }
    std::array<std::int32_t, 4> c{};
    for (std::size_t k = 0; k < N; k += 2) {
      const auto a = static_cast<std::int32_t>(column[k]), b = static_cast<std::int32_t>(column[k + 1]);
      c[k] = std::min(a, b), c[k + 1] = std::max(a, b);
    }
    if constexpr (N == 4) sortPairs(c);
    result = runs.template row<Clipped>(y, std::span<const std::int32_t>(c).first(N));
    if (result != GlueResult::Ok || y == stop) break;
  }
  for (std::size_t k = 0; k < N; ++k) {
    Chain& c = *chains[k];
    c.column = column[k], c.rest = rest[k], c.row = stop;
  }
  return result;
}

// A run is a span of one row, a rectangle when neither side moves, else a trapezoid.
GlueResult RowRuns::emit(const Run& run) {
  const std::int32_t height = run.lastRow - run.top + 1;
  if (height == 1) return device_.fillSpan(run.top, run.left.first, run.right.first);
  if (run.left.other == 0 && run.right.other == 0 && run.left.step == 0 && run.right.step == 0)
    return device_.fillRect(run.left.first, run.top, run.right.first, run.lastRow);
  const auto from = static_cast<std::uint32_t>(run.top & 7), count = static_cast<std::uint32_t>(height - 1);
  const std::size_t bytes = (from + count + 7) >> 3;
  std::array<std::uint8_t, Side::kBytes> left, right;
  PDITrapezoid t;
  t.top = run.top;
  t.height = height;
  t.left = run.left.first;
  t.right = run.right.first;
  t.bitOffset = from;
  t.leftStep = static_cast<std::int8_t>(run.left.carries(from, count, std::span(left).first(bytes)));
  t.rightStep = static_cast<std::int8_t>(run.right.carries(from, count, std::span(right).first(bytes)));
  if (run.left.other != 0) t.leftCarry = std::span<const std::uint8_t>(left).first(bytes);
  if (run.right.other != 0) t.rightCarry = std::span<const std::uint8_t>(right).first(bytes);
  return device_.fillTrapezoid(t);
}

// The bits as taken are the carries when the first step is the smaller, else their complement.
std::int32_t RowRuns::Side::carries(std::uint32_t from, std::uint32_t count, std::span<std::uint8_t> out) const {
  if (other == 0) return step;
  const std::uint8_t flip = other < 0 ? 0xFF : 0;
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = bits[k] ^ flip;
  if (flip != 0) {
    // Only the bits of the run's steps are its carries.
    out.front() &= static_cast<std::uint8_t>(0xFFu << from);
    const std::uint32_t end = from + count;
    if ((end & 7) != 0) out.back() &= static_cast<std::uint8_t>(0xFFu >> (8 - (end & 7)));
  }
  return other < 0 ? step - 1 : step;
}

GlueResult RowRuns::finish() {
  GlueResult result = GlueResult::Ok;
  for (std::size_t k = 0; k < open_; ++k) result = firstFailure(result, emit(runs_[k]));
  open_ = 0;
  return result;
}

}  // namespace xpsrender
