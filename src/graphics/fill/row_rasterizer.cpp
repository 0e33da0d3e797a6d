#include "graphics/fill/row_rasterizer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <utility>

#include "graphics/fill/span_coalescer.h"
#include "graphics/geometry/fixed_point.h"

namespace xpsrender {
namespace {

__extension__ typedef __int128 Wide;  // NOLINT(modernize-use-using): __extension__ takes no alias

std::int32_t clampColumn(Wide v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(v);
}

constexpr std::int64_t kNarrow = kPDINarrowFixed;

// Edge lists up to this length are sorted by insertion: the library's sort does so below 17.
constexpr std::size_t kShortSort = 16;
// Edges are counted into their rows when the rows they begin in number at most this many an edge.
constexpr std::uint64_t kCountingRowsPerEdge = 4;
// Above this many edges the list is sorted where it stands: a second list beside it would double
// what a path of millions of segments holds.
constexpr std::size_t kSortInPlace = std::size_t{1} << 20;

// Up to this many active edges a row's keys are sorted by insertion in one pass, arrivals and all.
constexpr std::size_t kFewKeys = 16;

// The active records made room for at once.
constexpr std::size_t kActiveRoom = 256;

}  // namespace

PDIRowRasterizer::PDIRowRasterizer(const PDIGlueList& list, FillRule rule, PixelRule pixels,
                                   std::pmr::memory_resource* memory)
    : PDIRowRasterizer(rule, pixels, memory) {
  makeEdges(list.points());
  prepare();
}

PDIRowRasterizer::PDIRowRasterizer(ReleaseList /*tag*/, PDIGlueList& list, FillRule rule, PixelRule pixels,
                                   std::pmr::memory_resource* memory)
    : PDIRowRasterizer(rule, pixels, memory) {
  makeEdges(list.points());
  // The sort's copy of the edges need not stand beside the points.
  list.release();
  prepare();
}

PDIRowRasterizer::PDIRowRasterizer(FillRule rule, PixelRule pixels, std::pmr::memory_resource* memory)
    : rule_(rule),
      pixels_(pixels),
      edges_(memory),
      active_(memory),
      order_(memory),
      scratch_(memory),
      crossings_(memory),
      covers_(memory),
      spans_(memory),
      trapezoids_(memory),
      freeTrapezoids_(memory),
      carries_(memory),
      cancel_(memory) {}

void PDIRowRasterizer::makeEdges(std::span<const PDIGluePoint> points) {
  // A subpath of k points has at most k edges, so the list never grows past the points; the
  // edges are written in place and the count cut at the end. The last row, the rows' carry
  // bytes and the extent are gathered in locals as the edges are made, in the same pass: the
  // members would be stored again with each edge, as the edges' stores may alias them.
  edges_.resize(points.size());
  Edge* const out = edges_.data();
  std::size_t count = 0, carryBytes = 0;
  std::int32_t bottom = INT32_MIN;
  Fixed left = INT32_MAX, right = INT32_MIN;
  const bool centre = pixels_ == PixelRule::Centre;
  // `dot`: the edge closes a subpath of one point, which the any-part rule paints.
  const auto add = [&](Fixed x0, Fixed y0, Fixed x1, Fixed y1, bool dot) {
    std::int32_t winding = 1;
    if (y0 > y1) {
      std::swap(x0, x1), std::swap(y0, y1);
      winding = -1;
    }
    if (y0 == y1) {
      if (centre || (x0 == x1 && !dot)) return;
      winding = 0;
    }
    const std::int32_t first = topRow(y0, centre), last = bottomRow(y1, centre);
    if (last < first) return;
    // Stored field by field: an edge built aside and copied in whole goes through a vector
    // register, which costs more than the stores.
    Edge& e = out[count++];
    e.x0 = x0, e.y0 = y0, e.x1 = x1, e.y1 = y1, e.winding = winding;
    bottom = std::max(bottom, last);
    carryBytes += static_cast<std::size_t>((last >> 3) - (first >> 3) + 1);
    left = std::min({left, x0, x1}), right = std::max({right, x0, x1});
  };
  // One pass over the points, each taken to 24.8 once, as the end of one edge and the start of the
  // next; a move-to first closes the subpath before it, back to that subpath's first point.
  std::size_t start = 0;
  Fixed firstX = 0, firstY = 0, px = 0, py = 0;
  const auto close = [&](std::size_t end) {
    add(px, py, firstX, firstY, end - start == 1);
    cancel_(1 + static_cast<std::int64_t>((end - start) / 8));
  };
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto [x, y] = PDIPointToFixed(points[i]);
    if (i > 0 && points[i].op == GlueOp::MoveTo) close(i), start = i;
    if (i == start)
      firstX = x, firstY = y;
    else
      add(px, py, x, y, false);
    px = x, py = y;
  }
  if (!points.empty()) close(points.size());
  edges_.resize(count);
  lastRow_ = bottom;
  carryBytes_ = carryBytes;
  left_ = left, right_ = right;
}

void PDIRowRasterizer::prepare() {
  const Fixed left = left_, right = right_;
  const bool centre = pixels_ == PixelRule::Centre;
  sortEdges();
  // The active set of a small path fits from the start, instead of growing by doubling through
  // its first rows; a large one grows beyond this.
  const std::size_t room = std::min(edges_.size(), kActiveRoom);
  active_.reserve(room);
  order_.reserve(room);
  if (edges_.empty()) {
    lastRow_ = -1;
  } else {
    firstRow_ = firstRow(edges_.front());
    // A crossing's column is floor(x + 1/2), and a span ends a column short of its right crossing.
    firstColumn_ = static_cast<std::int32_t>((std::int64_t{left} + kFixedHalf) >> 8);
    lastColumn_ = static_cast<std::int32_t>(((std::int64_t{right} + kFixedHalf) >> 8) - 1);
    // An edge's ends lie less than a row from the centres of its first and last rows, and the rows
    // it is placed in lie between: when the whole path lies near enough, no arrival needs to look
    // at its edge's ends.
    near_ = centre && left > -kNarrow && right < kNarrow &&
            std::int64_t{firstRow_} * kFixedOne - kFixedHalf > -kNarrow &&
            (std::int64_t{lastRow_} + 2) * kFixedOne - kFixedHalf <= kNarrow;
  }
}

// The edges in order of their first rows, those of one row in the order they came (the order
// among them does not matter, but one order for every way of sorting keeps the output the same).
// A short list goes by insertion, a list already in order stays, rows that lie close together (a
// dashed line's pieces, a curve's) are counted out, and others go by 64-bit keys of row and place
// rather than by moving whole edges. A list of over a million edges is sorted where it stands, in
// an order among the edges of one row of the library's choosing.
void PDIRowRasterizer::sortEdges() {
  const auto byFirstRow = [this](const Edge& a, const Edge& b) { return firstRow(a) < firstRow(b); };
  const std::size_t n = edges_.size();
  if (std::is_sorted(edges_.begin(), edges_.end(), byFirstRow)) return;
  if (n <= kShortSort || n > kSortInPlace) {
    // The library sorts up to 16 elements by insertion, which keeps the order of equal ones.
    std::sort(edges_.begin(), edges_.end(), byFirstRow);
    return;
  }
  std::int32_t low = INT32_MAX, high = INT32_MIN;
  for (const Edge& e : edges_) low = std::min(low, firstRow(e)), high = std::max(high, firstRow(e));
  const auto span = static_cast<std::uint64_t>(std::int64_t{high} - low);
  std::pmr::vector<Edge> sorted(n, edges_.get_allocator());
  if (span < kCountingRowsPerEdge * n) {
    std::pmr::vector<std::uint32_t> starts(static_cast<std::size_t>(span) + 2, 0, edges_.get_allocator());
    for (const Edge& e : edges_) ++starts[static_cast<std::size_t>(firstRow(e) - low) + 1];
    for (std::size_t r = 1; r < starts.size(); ++r) starts[r] += starts[r - 1];
    for (const Edge& e : edges_) sorted[starts[static_cast<std::size_t>(firstRow(e) - low)]++] = e;
  } else {
    std::pmr::vector<std::uint64_t> keys(n, edges_.get_allocator());
    for (std::size_t i = 0; i < n; ++i)
      keys[i] = static_cast<std::uint64_t>(std::int64_t{firstRow(edges_[i])} - low) << 32 | i;
    std::sort(keys.begin(), keys.end());
    for (std::size_t i = 0; i < n; ++i) sorted[i] = edges_[keys[i] & 0xFFFFFFFFu];
  }
  edges_.swap(sorted);
}

std::int32_t PDIRowRasterizer::nextRow(std::int32_t row) const {
  for (const Active& a : active_)
    if (a.lastRow >= row) return row;
  if (nextEdge_ < edges_.size()) return std::max(row, firstRow(edges_[nextEdge_]));
  return lastRow_ == INT32_MAX ? INT32_MAX : std::max(row, lastRow_ + 1);
}

[[gnu::always_inline]] inline bool PDIRowRasterizer::placeNarrow(Active& a, const Edge& e, std::int32_t row) {
  const auto narrow = [](std::int64_t v) { return v > -kNarrow && v < kNarrow; };
  if (!(narrow(e.x0) && narrow(e.x1) && narrow(e.y0) && narrow(e.y1) && narrow(row))) return false;
  placeNear(a, e, row);
  return true;
}

[[gnu::always_inline]] inline void PDIRowRasterizer::placeNear(Active& a, const Edge& e, std::int32_t row) {
  PDIPlaceNear(a, e, row);
}

// One pass over the order drops the keys of the edges that ended before the row and finds the next
// end among the rest. The records stay where they are: an ended one's place is free for an arrival.
void PDIRowRasterizer::dropEnded(std::int32_t row) {
  // Kept in locals: the stores into the records and the order could otherwise alias them.
  std::uint32_t freeSlot = freeSlot_;
  std::size_t freeSlots = freeSlots_;
  std::int32_t end = INT32_MAX;
  std::uint64_t* const order = order_.data();
  Active* const active = active_.data();
  const std::size_t n = order_.size(), old = ordered_;
  std::size_t keys = 0, ordered = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint64_t key = order[k];
    Active& a = active[key & kSlot];
    if (a.lastRow < row) {
      a.lastRow = kFreeSlot;
      a.edge = freeSlot;
      freeSlot = static_cast<std::uint32_t>(key & kSlot);
      ++freeSlots;
      continue;
    }
    end = std::min(end, a.lastRow);
    order[keys++] = key;
    if (k < old) ++ordered;
  }
  order_.resize(keys);
  ordered_ = ordered;
  freeSlot_ = freeSlot;
  freeSlots_ = freeSlots;
  activeEnd_ = end;
}

void PDIRowRasterizer::admit(std::int32_t row) {
  cancel_(1 + static_cast<std::int64_t>(order_.size() / 8));
  if (activeEnd_ < row) dropEnded(row);
  // Kept in locals: the stores into the records and the order could otherwise alias them.
  std::uint32_t freeSlot = freeSlot_;
  std::size_t freeSlots = freeSlots_;
  std::int32_t end = activeEnd_;
  const bool centre = pixels_ == PixelRule::Centre;
  const bool carrying = carrying_, near = near_;
  const std::int32_t carryEnd = carryEnd_;
  std::size_t carriesUsed = carriesUsed_;
  std::size_t next = nextEdge_;
  for (const std::size_t count = edges_.size(); next < count && firstRow(edges_[next], centre) <= row; ++next) {
    const Edge& e = edges_[next];
    const std::int32_t last = lastRow(e, centre);
    if (last < row) continue;
    end = std::min(end, last);
    // From one row centre to the next the numerator of the crossing grows by 256 dx: the
    // step, worked out only for an edge that has a next row.
    const std::int64_t divisor = kFixedOne * (std::int64_t{e.y1} - e.y0);
    std::int64_t step = 0, restStep = 0;
    if (centre && last > row && e.x1 != e.x0) {  // an upright edge keeps 0
      const std::int64_t growth = kFixedOne * (std::int64_t{e.x1} - e.x0);
      step = PDIFloorDiv(growth, divisor);
      restStep = growth - step * divisor;
    }
    std::uint64_t slot = active_.size();
    if (freeSlots == 0) {
      active_.emplace_back();
    } else {
      slot = freeSlot;
      freeSlot = active_[slot].edge;
      --freeSlots;
    }
    // Written field by field where it stays: a record built aside and copied in whole is read
    // back wider than it was written, which stalls every arrival.
    Active& a = active_[slot];
    a.step = step, a.restStep = restStep, a.divisor = divisor;
    a.lastRow = last;
    a.edge = static_cast<std::uint32_t>(next);
    // Under the centre rule the crossing of the row it arrives in is worked out here, where
    // the edge is at hand; the any-part rule keeps no crossings.
    if (near) {
      placeNear(a, e, row);
      a.row = row;
    } else if (centre) {
      if (!placeNarrow(a, e, row)) placeWide(a, e, row);
      a.row = row;
    } else {
      a.row = std::int64_t{INT32_MIN} - 2;
      a.column = 0, a.rest = 0;
    }
    a.trapezoid = kNoTrapezoid;
    a.carried = false;
    a.carryBase = 0;
    if (carrying) {
      // The edge's carries take the bytes of its rows from here to its last swept one.
      const std::int32_t low = row >> 3, high = std::min(last, carryEnd) >> 3;
      a.carryBase = static_cast<std::int64_t>(carriesUsed) - low;
      carriesUsed += static_cast<std::size_t>(high - low + 1);
    }
    order_.push_back(slot | (e.winding < 0 ? kFalls : 0));
  }
  if (carrying) {
    carriesUsed_ = carriesUsed;
    // Room was made for exactly these; this only keeps a miscount from writing past it.
    if (carriesUsed > carries_.size()) carries_.resize(carriesUsed);
  }
  freeSlot_ = freeSlot;
  freeSlots_ = freeSlots;
  nextEdge_ = next;
  activeEnd_ = end;
  currentRow_ = row;
}

void PDIRowRasterizer::addSpan(std::int32_t x0, std::int32_t x1) {
  if (x0 > x1) return;
  if (!spans_.empty() && static_cast<std::int64_t>(spans_.back().x1) + 1 >= x0) {
    spans_.back().x1 = std::max(spans_.back().x1, x1);
    return;
  }
  spans_.push_back({x0, x1});
}

const std::pmr::vector<PDISpan>& PDIRowRasterizer::row(std::int32_t row) {
  spans_.clear();
  if (row < currentRow_) return spans_;
  advanceTo(row);
  if (order_.empty()) return spans_;
  if (pixels_ == PixelRule::Centre)
    centreRow(row);
  else
    anyPartRow(row);
  return spans_;
}

// The crossing's column is the first pixel whose centre lies right of it: floor(x + 1/2), that is
// floor((x0 dy + (yc - y0) dx + 128 dy) / (256 dy)) at the row centre yc. On the row after the
// last one it was worked out for, quotient and remainder step exactly.
void PDIRowRasterizer::cross(Active& a, std::int32_t row) const {
  PDICrossRow(a, row, [this](Active& at, std::int32_t y) { place(at, edges_[at.edge], y); });
}

void PDIRowRasterizer::place(Active& a, const Edge& e, std::int32_t row) {
  if (!placeNarrow(a, e, row)) placeWide(a, e, row);
}

void PDIRowRasterizer::placeWide(Active& a, const Edge& e, std::int32_t row) {
  const Wide yc = static_cast<Wide>(row) * kFixedOne + kFixedHalf;
  const Wide dy = static_cast<Wide>(e.y1) - e.y0, dx = static_cast<Wide>(e.x1) - e.x0;
  const Wide numerator = static_cast<Wide>(e.x0) * dy + (yc - e.y0) * dx + kFixedHalf * dy;
  const Wide column = PDIFloorDiv<Wide>(numerator, a.divisor);
  a.column = static_cast<std::int64_t>(std::clamp<Wide>(column, INT64_MIN / 2, INT64_MAX / 2));
  a.rest = static_cast<std::int64_t>(numerator - column * a.divisor);
}

// The keys of the order by crossing are sorted stably by column, from the order of the row
// before, with the edges that arrived since after them in the order they came: so the result does
// not depend on how it is sorted. The edges change places only where they cross, so the old keys
// come nearly sorted: insertion costs what edges crossed, and beyond a budget of a quarter move a
// key (edges that cross each other by the thousand, a scribble of long random lines) the keys are
// radix sorted, which costs a few passes over them.
// The arrivals are sorted alone and merged in.
void PDIRowRasterizer::sortActive(std::int32_t row, bool carries) {
  for (std::uint64_t& key : order_) {
    Active& a = active_[key & kSlot];
    cross(a, row);
    if (carries && a.carried) setCarry(a, row - 1);
    // A column fits in 32 bits: it lies within its edge's extent, which is 24.8.
    const auto column = static_cast<std::uint32_t>(static_cast<std::int32_t>(a.column)) ^ 0x80000000u;
    key = std::uint64_t{column} << 32 | (key & 0xFFFFFFFFu);
  }
  const std::span<std::uint64_t> all(order_), old = all.first(ordered_), arrived = all.subspan(ordered_);
  if (all.size() <= kFewKeys) {
    // A stable sort of old keys and arrivals together orders them as the merge below does: by
    // column, and in the order they stand where columns are equal. For a few keys it is cheaper.
    for (std::size_t i = 1; i < all.size(); ++i) {
      const std::uint64_t key = all[i];
      std::size_t j = i;
      for (; j > 0 && before(key, all[j - 1]); --j) all[j] = all[j - 1];
      all[j] = key;
    }
    ordered_ = all.size();
    return;
  }
  sortKeys(old);
  if (!arrived.empty()) {
    sortKeys(arrived);
    if (!old.empty() && before(arrived.front(), old.back())) {
      const std::span<std::uint64_t> merged = scratch(all.size());
      std::merge(old.begin(), old.end(), arrived.begin(), arrived.end(), merged.begin(), before);
      std::copy(merged.begin(), merged.end(), all.begin());
    }
  }
  ordered_ = all.size();
}

void PDIRowRasterizer::sortKeys(std::span<std::uint64_t> keys) {
  if (!insertionSort(keys, keys.size() / 4 + 32)) radixSort(keys);
}

// Sorts keys stably by column by insertion, unless that takes more than `budget` moves.
bool PDIRowRasterizer::insertionSort(std::span<std::uint64_t> keys, std::size_t budget) {
  std::size_t moves = 0;
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (!before(keys[i], keys[i - 1])) continue;
    const std::uint64_t key = keys[i];
    std::size_t j = i;
    for (; j > 0 && before(key, keys[j - 1]); --j) keys[j] = keys[j - 1];
    keys[j] = key;
    if ((moves += i - j) > budget) return false;
  }
  return true;
}

// A stable least-significant-digit sort of keys by their columns, in as few passes of up to eleven
// bits as the columns' range needs.
void PDIRowRasterizer::radixSort(std::span<std::uint64_t> keys) {
  std::uint64_t low = UINT64_MAX, high = 0;
  for (const std::uint64_t key : keys) low = std::min(low, key >> 32), high = std::max(high, key >> 32);
  const int bits = std::bit_width(high - low);
  if (bits == 0) return;
  constexpr int kMaxDigit = 11;
  const int passes = (bits + kMaxDigit - 1) / kMaxDigit, digit = (bits + passes - 1) / passes;
  std::span<std::uint64_t> from = keys, to = scratch(keys.size());
  // Each pass clears the counts it uses: the whole table is not cleared first.
  std::array<std::uint32_t, std::size_t{1} << kMaxDigit> counts;
  const std::span<std::uint32_t> starts = std::span(counts).first(std::size_t{1} << digit);
  const std::uint64_t mask = starts.size() - 1;
  for (int pass = 0, shift = 0; pass < passes; ++pass, shift += digit) {
    const auto bucket = [&](std::uint64_t key) {
      return static_cast<std::size_t>(((key >> 32) - low) >> shift & mask);
    };
    std::fill(starts.begin(), starts.end(), 0);
    for (const std::uint64_t key : from) ++starts[bucket(key)];
    std::uint32_t sum = 0;
    for (std::uint32_t& start : starts) sum += std::exchange(start, sum);
    for (const std::uint64_t key : from) to[starts[bucket(key)]++] = key;
    std::swap(from, to);
  }
  if (from.data() != keys.data()) std::copy(from.begin(), from.end(), keys.begin());
}

// The crossings are read from the sorted keys themselves, a run of equal columns at a time. A row
// of two crossings, the most common, is sorted and read as one pair.
void PDIRowRasterizer::centreRow(std::int32_t row) {
  if (order_.size() == 2) {
    std::uint64_t keys[2];
    for (std::size_t k = 0; k < 2; ++k) {
      Active& a = active_[order_[k] & kSlot];
      cross(a, row);
      keys[k] = std::uint64_t{static_cast<std::uint32_t>(static_cast<std::int32_t>(a.column)) ^ 0x80000000u} << 32 |
                (order_[k] & 0xFFFFFFFFu);
    }
    if (before(keys[1], keys[0])) std::swap(keys[0], keys[1]);
    order_[0] = keys[0], order_[1] = keys[1];
    ordered_ = 2;
    if (before(keys[0], keys[1]) && inside(windingOf(keys[0])))
      spans_.push_back({columnOf(keys[0]), columnOf(keys[1]) - 1});
    return;
  }
  sortActive(row, false);
  const std::uint64_t* const keys = order_.data();
  const std::size_t n = order_.size();
  std::int32_t winding = 0;
  for (std::size_t i = 0; i < n;) {
    const std::int32_t column = columnOf(keys[i]);
    while (i < n && columnOf(keys[i]) == column) winding += windingOf(keys[i++]);
    if (inside(winding) && i < n) addSpan(column, columnOf(keys[i]) - 1);
  }
}

GlueResult PDIRowRasterizer::emit(PDIFillDevice& device, std::uint32_t index) {
  const OpenTrapezoid t = trapezoids_[index];
  freeTrapezoids_.push_back(index);
  return PDIEmitTrapezoid(device, t, carries_);
}

// The span between crossings i and j of the row: the row of an open trapezoid of the same two
// edges, or the first of a new one.
GlueResult PDIRowRasterizer::spanOrExtend(PDIFillDevice& device, Active& l, const Active& r, std::int32_t row) {
  if (l.trapezoid != kNoTrapezoid) {
    if (PDIExtendTrapezoid(trapezoids_[l.trapezoid], l, r, row)) {
      ++extended_;
      return GlueResult::Ok;
    }
    const std::uint32_t ended = std::exchange(l.trapezoid, kNoTrapezoid);
    RETURN_IF_FAILED(emit(device, ended));
  }
  if (!PDIStepFits(l.step) || !PDIStepFits(r.step))
    return device.fillSpan(row, static_cast<std::int32_t>(l.column), static_cast<std::int32_t>(r.column - 1));
  const OpenTrapezoid fresh = PDIFreshTrapezoid(l, r, row);
  if (freeTrapezoids_.empty()) {
    l.trapezoid = static_cast<std::uint32_t>(trapezoids_.size());
    trapezoids_.push_back(fresh);
  } else {
    l.trapezoid = freeTrapezoids_.back();
    freeTrapezoids_.pop_back();
    trapezoids_[l.trapezoid] = fresh;
  }
  ++extended_;
  return GlueResult::Ok;
}

// Crossings are taken one at a time rather than grouped by column: between two equal columns the
// span is empty, so the pixels are those of row(). Spans that only touch stay apart.
GlueResult PDIRowRasterizer::trapezoidRow(PDIFillDevice& device, std::int32_t row) {
  sortActive(row, true);
  std::int32_t winding = 0;
  extended_ = 0;
  const std::size_t n = order_.size();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    winding += windingOf(order_[i]);
    if (!inside(winding)) continue;
    // The run of the inside reaches to the crossing that leaves it (or the last one): crossings
    // within it, where pieces overlap, bound no span.
    std::size_t j = i + 1;
    for (; j + 1 < n && inside(winding + windingOf(order_[j])); ++j) winding += windingOf(order_[j]);
    if (before(order_[i], order_[j])) RETURN_IF_FAILED(spanOrExtend(device, ordered(i), ordered(j), row));
    winding += windingOf(order_[j]);
    i = j;
  }
  // A trapezoid that the row did not continue, or whose left edge ends here, is finished; when
  // the row continued every one and no edge ends, there is none.
  if (extended_ == trapezoids_.size() - freeTrapezoids_.size() && activeEnd_ > row) return GlueResult::Ok;
  for (std::size_t k = 0; k < n; ++k) {
    Active& a = ordered(k);
    if (a.trapezoid == kNoTrapezoid || (trapezoids_[a.trapezoid].lastRow == row && a.lastRow > row)) continue;
    RETURN_IF_FAILED(emit(device, std::exchange(a.trapezoid, kNoTrapezoid)));
  }
  return GlueResult::Ok;
}

// With two active edges bounding one open trapezoid, the rows up to the next event (an edge
// arriving or ending, the height limit, the last row) only step both edges and grow the
// trapezoid, until the edges would meet. Returns the rows done.
std::int32_t PDIRowRasterizer::stretch(std::int32_t row, std::int32_t end) {
  if (const std::size_t n = order_.size(); n != 2) {
    // Not where an edge ends in this row or arrived since the last sort.
    return n <= kFewKeys && activeEnd_ > row && ordered_ == n ? quietRows(row, end) : 0;
  }
  Active& l = ordered(0);
  Active& r = ordered(1);
  if (l.trapezoid == kNoTrapezoid || l.row + 1 != row || r.row + 1 != row) return 0;
  OpenTrapezoid& t = trapezoids_[l.trapezoid];
  if (t.rightEdge != r.edge) return 0;
  std::int64_t stop = std::min<std::int64_t>({std::int64_t{l.lastRow} - 1, std::int64_t{r.lastRow} - 1, end,
                                              std::int64_t{t.top} + PDISpanCoalescer::kMaxRunHeight - 1});
  if (nextEdge_ < edges_.size()) stop = std::min<std::int64_t>(stop, std::int64_t{firstRow(edges_[nextEdge_])} - 1);
  return PDIStretchPair(l, r, t, row, stop, [this](const Active& a, std::int32_t y) { setCarry(a, y); });
}

// With a few active edges, the rows up to the next event in which every edge only steps, no two
// crossings meet or pass, and every span of the inside continues its open trapezoid: what
// trapezoidRow would do there, without sorting or looking for spans again. Every open trapezoid
// must be one of those spans, so that none is left to finish. Returns the rows done.
std::int32_t PDIRowRasterizer::quietRows(std::int32_t row, std::int32_t end) {
  const std::size_t n = order_.size();
  std::int64_t stop = std::min<std::int64_t>(std::int64_t{activeEnd_} - 1, end);
  if (nextEdge_ < edges_.size()) stop = std::min<std::int64_t>(stop, std::int64_t{firstRow(edges_[nextEdge_])} - 1);
  if (stop < row) return 0;
  std::array<Active*, kFewKeys> at;
  for (std::size_t k = 0; k < n; ++k) {
    at[k] = &ordered(k);
    if (at[k]->row + 1 != row) return 0;
  }
  // The spans of the inside, found from the windings as trapezoidRow finds them: the order does
  // not change in these rows, so neither do they.
  std::array<std::pair<std::uint32_t, std::uint32_t>, kFewKeys> spans;
  std::size_t count = 0;
  std::int32_t winding = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    winding += windingOf(order_[i]);
    if (!inside(winding)) continue;
    std::size_t j = i + 1;
    for (; j + 1 < n && inside(winding + windingOf(order_[j])); ++j) winding += windingOf(order_[j]);
    const Active& l = *at[i];
    if (l.trapezoid == kNoTrapezoid) return 0;
    const OpenTrapezoid& t = trapezoids_[l.trapezoid];
    if (t.rightEdge != at[j]->edge || t.lastRow + 1 != row) return 0;
    stop = std::min<std::int64_t>(stop, std::int64_t{t.top} + PDISpanCoalescer::kMaxRunHeight - 1);
    spans[count++] = {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)};
    winding += windingOf(order_[j]);
    i = j;
  }
  if (count != trapezoids_.size() - freeTrapezoids_.size()) return 0;
  std::array<std::int64_t, kFewKeys> column, rest;
  std::array<bool, kFewKeys> carried;
  std::int32_t done = 0;
  for (std::int64_t y = row; y <= stop; ++y, ++done) {
    for (std::size_t k = 0; k < n; ++k) {
      const Active& a = *at[k];
      column[k] = a.column + a.step, rest[k] = a.rest + a.restStep;
      carried[k] = rest[k] >= a.divisor;
      if (carried[k]) rest[k] -= a.divisor, ++column[k];
    }
    // The crossings must stay strictly in order, as the keys compare them; else the general
    // row takes this one.
    bool inOrder = true;
    for (std::size_t k = 1; k < n; ++k)
      inOrder &= static_cast<std::int32_t>(column[k - 1]) < static_cast<std::int32_t>(column[k]);
    if (!inOrder) break;
    const auto above = static_cast<std::int32_t>(y - 1);
    for (std::size_t k = 0; k < n; ++k) {
      Active& a = *at[k];
      a.column = column[k], a.rest = rest[k], a.row = y, a.carried = carried[k];
      if (carried[k]) setCarry(a, above);
    }
    for (std::size_t s = 0; s < count; ++s) {
      OpenTrapezoid& t = trapezoids_[at[spans[s].first]->trapezoid];
      t.lastRow = static_cast<std::int32_t>(y);
      t.leftCarries += carried[spans[s].first] ? 1 : 0;
      t.rightCarries += carried[spans[s].second] ? 1 : 0;
    }
  }
  return done;
}

GlueResult PDIRowRasterizer::PDIFillTrapezoids(PDIFillDevice& device, std::int32_t first, std::int32_t last) {
  if (pixels_ != PixelRule::Centre || edges_.empty()) return GlueResult::Ok;
  const std::int32_t start = std::max(first, firstRow_), end = std::min(last, lastRow_);
  if (start > end) return GlueResult::Ok;
  // The carries' room: the bytes of every edge's rows that are swept, counted as the edges were
  // made when every row is, and laid out as the edges arrive.
  carrying_ = true;
  carryEnd_ = end;
  carriesUsed_ = 0;
  std::size_t bytes = carryBytes_;
  if (start != firstRow_ || end != lastRow_) {
    bytes = 0;
    for (const Edge& e : edges_) {
      const std::int32_t low = std::max(firstRow(e), start), high = std::min(lastRow(e), end);
      if (low <= high) bytes += static_cast<std::size_t>((high >> 3) - (low >> 3) + 1);
    }
  }
  carries_.assign(bytes, 0);
  for (std::int64_t row = start; row <= end;) {
    advanceTo(static_cast<std::int32_t>(row));
    if (order_.empty()) {
      if (nextEdge_ == edges_.size()) break;
      row = std::max<std::int64_t>(row + 1, firstRow(edges_[nextEdge_]));
      continue;
    }
    if (const std::int32_t done = stretch(static_cast<std::int32_t>(row), end); done > 0) {
      row += done;
      continue;
    }
    RETURN_IF_FAILED(trapezoidRow(device, static_cast<std::int32_t>(row)));
    ++row;
  }
  for (std::size_t k = 0; k < order_.size(); ++k)
    if (Active& a = ordered(k); a.trapezoid != kNoTrapezoid)
      RETURN_IF_FAILED(emit(device, std::exchange(a.trapezoid, kNoTrapezoid)));
  return GlueResult::Ok;
}

void PDIRowRasterizer::anyPartRow(std::int32_t row) {
  crossings_.clear();
  covers_.clear();
  const Wide top = static_cast<Wide>(row) * kFixedOne, bottom = top + kFixedOne, middle = top + kFixedHalf;
  for (const std::uint64_t key : order_) {
    const Edge& e = edges_[active_[key & kSlot].edge];
    if (e.y0 == e.y1 || e.x0 == e.x1) {
      covers_.push_back({std::min(e.x0, e.x1) >> 8, std::max(e.x0, e.x1) >> 8});
    } else {
      const Wide dy = static_cast<Wide>(e.y1) - e.y0, dx = static_cast<Wide>(e.x1) - e.x0;
      const Wide ya = std::max<Wide>(e.y0, top), yb = std::min<Wide>(e.y1, bottom);
      const Wide na = static_cast<Wide>(e.x0) * dy + (ya - e.y0) * dx;
      const Wide nb = static_cast<Wide>(e.x0) * dy + (yb - e.y0) * dx;
      const Wide ca = PDIFloorDiv(na, kFixedOne * dy);
      // The point where the edge leaves through the row's bottom belongs to the next row.
      Wide cb = PDIFloorDiv(yb == bottom && dx > 0 ? nb - 1 : nb, kFixedOne * dy);
      if (dx > 0) cb = std::max(cb, ca);
      covers_.push_back({clampColumn(std::min(ca, cb)), clampColumn(std::max(ca, cb))});
    }
    if (e.winding != 0 && e.y0 <= middle && middle < e.y1) {
      const Wide dy = static_cast<Wide>(e.y1) - e.y0, dx = static_cast<Wide>(e.x1) - e.x0;
      crossings_.push_back(
          {clampColumn(PDIFloorDiv(static_cast<Wide>(e.x0) * dy + (middle - e.y0) * dx, kFixedOne * dy)), e.winding});
    }
  }
  std::sort(covers_.begin(), covers_.end(), [](const PDISpan& a, const PDISpan& b) { return a.x0 < b.x0; });
  std::sort(crossings_.begin(), crossings_.end(),
            [](const Crossing& a, const Crossing& b) { return a.column < b.column; });
  // Merge the covers; a column between two covers is inside or outside along its whole height,
  // since no edge passes it in this row.
  std::size_t merged = 0;
  for (const PDISpan& c : covers_) {
    if (merged > 0 && static_cast<std::int64_t>(covers_[merged - 1].x1) + 1 >= c.x0)
      covers_[merged - 1].x1 = std::max(covers_[merged - 1].x1, c.x1);
    else
      covers_[merged++] = c;
  }
  covers_.resize(merged);
  std::int32_t winding = 0;
  std::size_t next = 0;
  for (std::size_t i = 0; i < covers_.size(); ++i) {
    addSpan(covers_[i].x0, covers_[i].x1);
    while (next < crossings_.size() && crossings_[next].column <= covers_[i].x1) winding += crossings_[next++].winding;
    if (i + 1 < covers_.size() && inside(winding)) addSpan(covers_[i].x1 + 1, covers_[i + 1].x0 - 1);
  }
}

void PDISpanIntersect(std::span<const PDISpan> a, std::span<const PDISpan> b, std::pmr::vector<PDISpan>& out) {
  out.clear();
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    const std::int32_t x0 = std::max(a[i].x0, b[j].x0), x1 = std::min(a[i].x1, b[j].x1);
    if (x0 <= x1) out.push_back({x0, x1});
    if (a[i].x1 < b[j].x1)
      ++i;
    else
      ++j;
  }
}

std::int32_t PDIClipRows::nextRow(std::int32_t y) const {
  if (y > lastRow) return y;
  std::size_t k = static_cast<std::size_t>(std::max<std::int64_t>(std::int64_t{y} - firstRow, 0));
  while (k + 1 < starts.size() && starts[k] == starts[k + 1]) ++k;
  return static_cast<std::int32_t>(std::int64_t{firstRow} + static_cast<std::int64_t>(k));
}

std::shared_ptr<const PDIClipRows> PDIClipRowsOf(const PDIGlueList& list, FillRule rule, PixelRule pixels,
                                                 std::pmr::memory_resource* memory, std::pmr::memory_resource* working,
                                                 std::size_t maxRows, std::size_t maxSpans) {
  PDIRowRasterizer sweep(list, rule, pixels, working);
  auto rows = std::allocate_shared<PDIClipRows>(std::pmr::polymorphic_allocator<>(memory), memory);
  rows->pixels = pixels;
  if (sweep.empty()) return rows;
  const std::int64_t first = sweep.firstRow(), last = sweep.lastRow();
  if (static_cast<std::uint64_t>(last - first) >= maxRows) return nullptr;
  rows->firstRow = sweep.firstRow(), rows->lastRow = sweep.lastRow();
  rows->starts.reserve(static_cast<std::size_t>(last - first) + 2);
  for (std::int64_t y = first; y <= last;) {
    const std::int64_t next = std::min<std::int64_t>(sweep.nextRow(static_cast<std::int32_t>(y)), last + 1);
    for (; y < next; ++y) rows->starts.push_back(static_cast<std::uint32_t>(rows->spans.size()));
    if (y > last) break;
    const std::pmr::vector<PDISpan>& spans = sweep.row(static_cast<std::int32_t>(y));
    if (rows->spans.size() + spans.size() > maxSpans) return nullptr;
    rows->starts.push_back(static_cast<std::uint32_t>(rows->spans.size()));
    rows->spans.insert(rows->spans.end(), spans.begin(), spans.end());
    ++y;
  }
  rows->starts.push_back(static_cast<std::uint32_t>(rows->spans.size()));
  return rows;
}

}  // namespace xpsrender
