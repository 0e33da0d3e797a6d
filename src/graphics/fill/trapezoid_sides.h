// The arithmetic of a crossing carried down an edge, and of the trapezoids between two such
// edges, that the row sweep and the walk of two-sided polygons share: one definition, so that
// both make the same columns, carries and device calls.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "graphics/fill/fill_device.h"
#include "graphics/fill/span_coalescer.h"
#include "graphics/geometry/fixed_point.h"
#include "graphics/result.h"

namespace xpsrender {

// floor(n / d) for d > 0.
template <typename Integer>
Integer PDIFloorDiv(Integer n, Integer d) {
  const Integer q = n / d;
  return (n % d != 0 && n < 0) ? q - 1 : q;
}

// The rows an edge from (x0, y0) to (x1, y1) crosses under the centre rule, as the sweep keeps it:
// turned to run down, y0 < y1, `rises` telling that it ran up; active in rows first .. last,
// those whose centres lie in (y0, y1]. False for an edge that crosses no row centre.
struct PDICentreEdge {
  Fixed x0, y0, x1, y1;
  std::int32_t first, last;
  bool rises;
};
[[gnu::always_inline]] inline bool PDICentreEdgeOf(Fixed x0, Fixed y0, Fixed x1, Fixed y1, PDICentreEdge& e) {
  e.rises = y0 > y1;
  if (e.rises) std::swap(x0, x1), std::swap(y0, y1);
  if (y0 == y1) return false;
  e.first = static_cast<std::int32_t>((std::int64_t{y0} + kFixedHalf) >> 8);
  e.last = static_cast<std::int32_t>(((std::int64_t{y1} + kFixedHalf) >> 8) - 1);
  e.x0 = x0, e.y0 = y0, e.x1 = x1, e.y1 = y1;
  return e.last >= e.first;
}

// Below this magnitude in 24.8 a crossing's numerator fits in 64 bits.
constexpr std::int64_t kPDINarrowFixed = std::int64_t{1} << 26;

// A row step that a trapezoid side can take as its base step, and one more with a carry.
inline bool PDIStepFits(std::int64_t step) {
  return step >= -PDISpanCoalescer::kMaxStep && step + 1 <= PDISpanCoalescer::kMaxStep;
}

// The crossing of an edge (x0, y0)-(x1, y1), y0 < y1, with the centre yc of `row`: its column,
// the first pixel whose centre lies right of it, is floor(x + 1/2), that is
// floor((x0 dy + (yc - y0) dx + 128 dy) / (256 dy)), kept as quotient and remainder of the
// side's divisor 256 dy. In 64 bits: every coordinate lies within kPDINarrowFixed.
template <typename Side, typename Edge>
[[gnu::always_inline]] inline void PDIPlaceNear(Side& a, const Edge& e, std::int32_t row) {
  const std::int64_t dy = std::int64_t{e.y1} - e.y0, dx = std::int64_t{e.x1} - e.x0;
  if (dx == 0) {
    // An upright edge crosses every row at x0: floor((x0 + 1/2) dy / (256 dy)) needs no division.
    a.column = (std::int64_t{e.x0} + kFixedHalf) >> 8;
    a.rest = ((std::int64_t{e.x0} + kFixedHalf) & (kFixedOne - 1)) * dy;
    return;
  }
  const std::int64_t numerator = e.x0 * dy + (std::int64_t{row} * kFixedOne + kFixedHalf - e.y0) * dx + kFixedHalf * dy;
  a.column = PDIFloorDiv(numerator, a.divisor);
  a.rest = numerator - a.column * a.divisor;
}

// Brings the crossing to the row: one row down it steps, with a column more where the remainder
// carries; else place(a, row) works it out afresh.
template <typename Side, typename Place>
[[gnu::always_inline]] inline void PDICrossRow(Side& a, std::int32_t row, const Place& place) {
  a.carried = false;
  if (a.row + 1 == row) {
    a.column += a.step;
    a.rest += a.restStep;
    if (a.rest >= a.divisor) a.rest -= a.divisor, ++a.column, a.carried = true;
  } else if (a.row != row) {
    place(a, row);
  }
  a.row = row;
}

// A trapezoid being built: its sides follow the crossings of two edges, the right one less one.
struct PDIOpenTrapezoid {
  std::int32_t top, lastRow;
  std::int32_t left, right;  // on the top row
  std::uint32_t leftEdge, rightEdge;
  std::int64_t leftBase, rightBase;  // where each side's carries lie: see PDIEmitTrapezoid
  std::int32_t leftStep, rightStep;
  std::uint32_t leftCarries, rightCarries;
};

// The row's span continues `t` when its sides are t's edges and the trapezoid may grow a row.
template <typename Side>
bool PDIExtendTrapezoid(PDIOpenTrapezoid& t, const Side& l, const Side& r, std::int32_t row) {
  if (t.rightEdge != r.edge || t.lastRow + 1 != row || row - t.top + 1 > PDISpanCoalescer::kMaxRunHeight) return false;
  t.lastRow = row;
  t.leftCarries += l.carried ? 1 : 0;
  t.rightCarries += r.carried ? 1 : 0;
  return true;
}

// A trapezoid of the row's span between sides l and r, their crossings placed in the row.
template <typename Side>
PDIOpenTrapezoid PDIFreshTrapezoid(const Side& l, const Side& r, std::int32_t row) {
  return {row,
          row,
          static_cast<std::int32_t>(l.column),
          static_cast<std::int32_t>(r.column - 1),
          l.edge,
          r.edge,
          l.carryBase,
          r.carryBase,
          static_cast<std::int32_t>(l.step),
          static_cast<std::int32_t>(r.step),
          0,
          0};
}

// Paints a finished trapezoid: a span when it has one row, a rectangle when neither side moves,
// else a trapezoid whose sides' carries are bit y & 7 of carries[base + (y >> 3)] for the step
// from row y.
inline GlueResult PDIEmitTrapezoid(PDIFillDevice& device, const PDIOpenTrapezoid& t,
                                   std::span<const std::uint8_t> carries) {
  const std::int32_t height = t.lastRow - t.top + 1;
  if (height == 1) return device.fillSpan(t.top, t.left, t.right);
  if (t.leftStep == 0 && t.rightStep == 0 && t.leftCarries == 0 && t.rightCarries == 0)
    return device.fillRect(t.left, t.top, t.right, t.lastRow);
  PDITrapezoid out;
  out.top = t.top;
  out.height = height;
  out.left = t.left;
  out.right = t.right;
  out.leftStep = static_cast<std::int8_t>(t.leftStep);
  out.rightStep = static_cast<std::int8_t>(t.rightStep);
  out.bitOffset = static_cast<std::uint32_t>(t.top & 7);
  // The bits of the row steps top .. lastRow - 1.
  const auto bytes = static_cast<std::size_t>((out.bitOffset + static_cast<std::uint32_t>(height) + 6) >> 3);
  const auto stream = [&](std::int64_t base) {
    return carries.subspan(static_cast<std::size_t>(base + (t.top >> 3)), bytes);
  };
  if (t.leftCarries != 0) out.leftCarry = stream(t.leftBase);
  if (t.rightCarries != 0) out.rightCarry = stream(t.rightBase);
  return device.takesTrapezoids() ? device.fillTrapezoid(out) : PDITrapezoidToSpans(out, device);
}

// Grows the open trapezoid `t` between sides l and r, both last placed in the row before `row`,
// through the rows up to `stop` while the span stays non-empty; setCarry(side, y) notes a carry
// of the step from row y. Returns the rows done.
template <typename Side, typename SetCarry>
[[gnu::always_inline]] inline std::int32_t PDIStretchPair(Side& l, Side& r, PDIOpenTrapezoid& t, std::int32_t row,
                                                          std::int64_t stop, const SetCarry& setCarry) {
  std::int32_t done = 0;
  for (std::int64_t y = row; y <= stop; ++y, ++done) {
    std::int64_t lc = l.column + l.step, lr = l.rest + l.restStep, rc = r.column + r.step, rr = r.rest + r.restStep;
    const bool lCarry = lr >= l.divisor, rCarry = rr >= r.divisor;
    if (lCarry) lr -= l.divisor, ++lc;
    if (rCarry) rr -= r.divisor, ++rc;
    if (lc >= rc) break;  // the span would be empty: the general row takes it
    const auto above = static_cast<std::int32_t>(y - 1);
    l.column = lc, l.rest = lr, l.row = y, l.carried = lCarry;
    r.column = rc, r.rest = rr, r.row = y, r.carried = rCarry;
    if (lCarry) setCarry(l, above), ++t.leftCarries;
    if (rCarry) setCarry(r, above), ++t.rightCarries;
  }
  t.lastRow += done;
  return done;
}

}  // namespace xpsrender
