/*
 * Recognises a glue list that is an edge, a triangle or a convex quadrilateral, and paints it
 * without a general sweep. A fill converts the points to 24.8, orders them by y and cuts the shape
 * at its middle vertices into trapezoids. Each trapezoid is stepped with integer error terms into
 * one span a row; PDIShapeRows joins the rows that neighbours share, and the coalescer hands the
 * result to the device. The fills read a fixed number of points without checking, so the matching
 * test has to come first.
 */
#include "graphics/fill/shape_fills.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace xpsrender {
namespace {

struct Vertex {
  Fixed x, y;
};

// The ring of a shape of n points, closed back to the first point or not.
bool ringOf(const PDIGlueList& list, std::size_t n) {
  const auto p = list.points();
  // The size is settled first, so that the reads of p[0] and p[n] stay in bounds.
  if (p.size() != n && p.size() != n + 1) return false;
  if (p[0].op != GlueOp::MoveTo) return false;
  for (std::size_t i = 1; i < n; ++i)
    if (p[i].op != GlueOp::LineTo) return false;
  return p.size() == n || (p[n].op == GlueOp::LineTo && p[n].x == p[0].x && p[n].y == p[0].y);
}

std::int32_t pixelOf(float v) { return saturatingFloor(v); }

// The trapezoid's stepping: the first row's ends, and per row the whole step with its error.
struct Stepper {
  // r0 is the first pixel row and n the number of rows after it; the c values are pixel columns of
  // corners. xL and xR are the running ends, q the smaller step, and the sign of e picks the step:
  // below zero takes q + 1 and adds d1, otherwise q and adds d0.
  std::int32_t qL = 0, qR = 0, xL = 0, xR = 0, r0 = 0, cLt = 0, cRt = 0, cLb = 0, n = 0, cRb = 0;
  std::int32_t eL = 0, eR = 0, dL0 = 0, dR0 = 0, dL1 = 0, dR1 = 0;
};

// For dx = 2560 and dy = 1024 (10 pixels over 4 rows) q is 2, d0 is -512 and d1 is 512, so steps
// of 2 and 3 balance out at 2.5 a row.
void slopeSteps(Fixed dx, Fixed dy, std::int32_t& q, std::int32_t& d0, std::int32_t& d1) {
  q = PDIFixedDiv(dx, dy) >> 8;
  std::int64_t e = static_cast<std::int64_t>(q) * dy - dx;
  // A positive e means the quotient came out above the true slope; one less brings q back to its
  // floor.
  if (e > 0) e -= dy, --q;
  d0 = static_cast<std::int32_t>(e);
  d1 = static_cast<std::int32_t>(dy + e);
}

Stepper PDITrapezoidStepper(const PDIFixedTrapezoid& t) {
  Stepper s;
  const Fixed dy = t.yb - t.yt, dxL = t.xlb - t.xlt, dxR = t.xrb - t.xrt;
  const std::int32_t r1 = t.yb >> 8;
  s.r0 = t.yt >> 8;
  s.cLt = t.xlt >> 8, s.cRt = t.xrt >> 8, s.cLb = t.xlb >> 8;
  s.n = r1 - s.r0;
  s.cRb = std::max(t.xrb >> 8, s.cLb);
  const Fixed top = s.r0 * kFixedOne, next = (s.r0 + 1) * kFixedOne;
  // dy may be zero when both ends lie in one pixel row, so this case must come before the
  // divisions.
  if (s.n == 0) {
    s.xL = s.cLt, s.xR = s.cRt;
  } else if (s.n == 1) {
    const Fixed f = PDIFixedDiv(r1 * kFixedOne - t.yt, dy);
    s.xL = (t.xlt + PDIFixedMul(f, dxL)) >> 8;
    // For a side moving right, the 1 taken off keeps a crossing exactly on a pixel boundary from
    // touching the next column: 512 gives column 1, not 2.
    s.xR = (t.xrt + PDIFixedMul(f, dxR) - (dxR > 0 ? 1 : 0)) >> 8;
  } else {
    if (dxL == 0) {
      s.xL = s.cLt;
    } else {
      const Fixed sL = PDIFixedDiv(dxL, dy);
      slopeSteps(dxL, dy, s.qL, s.dL0, s.dL1);
      Fixed k;
      // The leftmost point of a row is at its bottom when the side moves left and at its top when
      // it moves right, so x is sampled at `next` or at `top` accordingly.
      if (dxL < 0) {
        s.xL = (PDIFixedMul(next - t.yt, sL) + t.xlt) >> 8;
        k = t.yt - top - 2 * kFixedOne;
      } else {
        s.xL = (PDIFixedMul(top - t.yt, sL) + t.xlt) >> 8;
        k = t.yt - top - kFixedOne;
      }
      // The error is dy times the distance from the edge's next sample to the start of column xL +
      // qL + 1. Below zero, the edge has passed that start and the larger step is due.
      s.eL = PDIFixedMul(dxL, k) + PDIFixedMul(dy, (s.qL + s.xL + 1) * kFixedOne - t.xlt);
    }
    if (dxR == 0) {
      s.xR = s.cRt;
    } else {
      const Fixed sR = PDIFixedDiv(dxR, dy);
      slopeSteps(dxR, dy, s.qR, s.dR0, s.dR1);
      // Mirrors the left side: the rightmost point of a row is at its top when the side moves left
      // and at its bottom when it moves right.
      if (dxR < 0) {
        s.xR = (t.xrt + PDIFixedMul(top - t.yt, sR)) >> 8;
        s.eR = PDIFixedMul(dxR, t.yt - top - kFixedOne) + PDIFixedMul(dy, (s.qR + s.xR + 1) * kFixedOne - t.xrt);
      } else {
        s.xR = (PDIFixedMul(next - t.yt, sR) + t.xrt - 1) >> 8;
        s.eR =
            PDIFixedMul(dxR, t.yt - top - 2 * kFixedOne) + PDIFixedMul(dy, (s.qR + s.xR + 1) * kFixedOne - t.xrt) + 1;
      }
    }
  }
  return s;
}

// The ring in path order and the order of its vertices by y (equal y keep path order).
template <std::size_t N>
struct Shape {
  std::array<Vertex, N> ring;
  std::array<std::size_t, N> byY;
  explicit Shape(const PDIGlueList& list) {
    for (std::size_t i = 0; i < N; ++i) {
      // Sorting follows the conversion, so vertices whose y differs only below 1/256 pixel can tie
      // and then keep path order.
      ring[i] = {PDIFloatToFixed(list.points()[i].x), PDIFloatToFixed(list.points()[i].y)};
      byY[i] = i;
    }
    std::stable_sort(byY.begin(), byY.end(), [&](std::size_t a, std::size_t b) { return ring[a].y < ring[b].y; });
  }
  bool neighbours(std::size_t a, std::size_t b) const { return (a + 1) % N == b || (b + 1) % N == a; }
  // The neighbour of a other than b.
  std::size_t other(std::size_t a, std::size_t b) const { return (a + 1) % N == b ? (a + N - 1) % N : (a + 1) % N; }
  Vertex at(std::size_t k) const { return ring[byY[k]]; }
};

// The pair of x at y: the vertex's own x and the x on the edge from `from` to `to`, left first.
std::pair<Fixed, Fixed> pairAt(Vertex vertex, Vertex from, Vertex to) {
  const Fixed x = PDIEdgeXAtY(from.x, from.y, to.x, to.y, vertex.y);
  return x <= vertex.x ? std::pair{x, vertex.x} : std::pair{vertex.x, x};
}

// A failure does not stop the remaining trapezoids; the first one is reported. `rows` must be
// flushed before `runs`, since it still holds the last span.
GlueResult fillShape(PDIFillDevice& device, std::span<const PDIFixedTrapezoid> trapezoids) {
  PDISpanCoalescer runs(device);
  PDIShapeRows rows(runs);
  GlueResult result = GlueResult::Ok;
  for (const PDIFixedTrapezoid& t : trapezoids) result = firstFailure(result, PDITrapezoidToRuns(t, rows));
  result = firstFailure(result, rows.flush());
  return firstFailure(result, runs.flush());
}

}  // namespace

bool PDIGlueIsEdge(const PDIGlueList& list) {
  if (!ringOf(list, 2)) return false;
  const auto p = list.points();
  // The subtraction is done in 64 bits because saturated pixel values could overflow 32. A line
  // within one pixel has dx = dy = 0 and is declined along with the diagonals.
  const std::int64_t dx = static_cast<std::int64_t>(pixelOf(p[1].x)) - pixelOf(p[0].x);
  const std::int64_t dy = static_cast<std::int64_t>(pixelOf(p[1].y)) - pixelOf(p[0].y);
  return dx != dy && dx != -dy;
}

bool PDIGlueIsTriangle(const PDIGlueList& list) {
  if (!ringOf(list, 3)) return false;
  const auto p = list.points();
  for (std::size_t i = 0; i < 3; ++i) {
    const PDIGluePoint& a = p[i];
    const PDIGluePoint& b = p[(i + 1) % 3];
    if (a.x == b.x && a.y == b.y) return false;
  }
  return true;
}

bool PDIGlueIsConvexQuad(PDIGlueList& list) {
  // The points are fetched only after this call, which may rewrite the list.
  list.PDIGlueDropDegenerate();
  if (!ringOf(list, 4)) return false;
  const auto p = list.points();
  // Direction codes of the sides p3-p0, p0-p1, p1-p2, p2-p3 by the signs of dx and dy; the two
  // rules settle sides along an axis either way.
  const auto cyclic = [&](bool ruleB) {
    std::array<int, 4> code{};
    // With y downwards, codes 0 to 3 stand for right-down, left-down, left-up and right-up. The
    // square (0,0), (1,0), (1,1), (0,1) gives 2, 3, 0, 1 under the first rule, which counts
    // forward cyclically and passes.
    for (std::size_t i = 0; i < 4; ++i) {
      const PDIGluePoint& a = p[(i + 3) % 4];
      const PDIGluePoint& b = p[i];
      const float dx = b.x - a.x, dy = b.y - a.y;
      if (dx > 0)
        code[i] = (ruleB ? dy >= 0 : dy > 0) ? 0 : 3;
      else if (dx < 0)
        code[i] = (ruleB ? dy > 0 : dy >= 0) ? 1 : 2;
      else
        code[i] = ruleB ? (dy >= 0 ? 1 : 3) : (dy >= 0 ? 0 : 2);
    }
    bool forward = true, backward = true;
    for (std::size_t i = 0; i < 4; ++i) {
      forward = forward && code[(i + 1) % 4] == (code[i] + 1) % 4;
      backward = backward && code[(i + 1) % 4] == (code[i] + 3) % 4;
    }
    return forward || backward;
  };
  return cyclic(false) || cyclic(true);
}

// The end cases return exact corners and avoid dividing by zero. Truncation leans towards x0, so
// the order of the ends matters: between (0,0) and (256,768) at y = 256 the result is 85 from the
// first end and 86 from the second.
Fixed PDIEdgeXAtY(Fixed x0, Fixed y0, Fixed x1, Fixed y1, Fixed y) {
  if (y == y0 || y0 == y1) return x0;
  if (y == y1) return x1;
  const std::int64_t product = (static_cast<std::int64_t>(x1) - x0) * (static_cast<std::int64_t>(y) - y0);
  const std::int64_t x = x0 + product / (static_cast<std::int64_t>(y1) - y0);
  return static_cast<Fixed>(std::clamp<std::int64_t>(x, INT32_MIN, INT32_MAX));
}

GlueResult PDIShapeRows::add(std::int32_t x0, std::int32_t y, std::int32_t x1) {
  if (x0 > x1) return GlueResult::Ok;
  // Overlapping or adjacent spans of one row merge: 2..6 and 5..9 become 2..9. The 64-bit sums
  // keep the + 1 from overflowing.
  if (pending_ && y == y_ && x0 <= static_cast<std::int64_t>(x1_) + 1 && static_cast<std::int64_t>(x1) + 1 >= x0_) {
    x0_ = std::min(x0_, x0), x1_ = std::max(x1_, x1);
    return GlueResult::Ok;
  }
  const GlueResult result = flush();
  pending_ = true, y_ = y, x0_ = x0, x1_ = x1;
  return result;
}

GlueResult PDIShapeRows::flush() {
  if (!pending_) return GlueResult::Ok;
  // Cleared before sending, so a span that fails is not sent again by a later flush.
  pending_ = false;
  return runs_.PDIFillEmitRuns(x0_, y_, x1_);
}

// For an edge from (0,0) to (10,4) in pixels, used as both sides, the rows come out as 0..2, 2..4,
// 4..7, 7..9 and 9..10.
GlueResult PDITrapezoidToRuns(const PDIFixedTrapezoid& t, PDIShapeRows& runs) {
  const Stepper s = PDITrapezoidStepper(t);
  if (s.n == 0) {
    const std::int32_t left = std::min(t.xlt >> 8, t.xlb >> 8);
    return runs.add(left, s.r0, std::max({t.xrb >> 8, t.xrt >> 8, left}));
  }
  std::int32_t xL = s.xL, xR = s.xR, eL = s.eL, eR = s.eR;
  // A side that moves inwards from its top corner is widest at that corner, so the corner's column
  // replaces the sampled one, which was taken at the row's top, perhaps above the shape.
  RETURN_IF_FAILED(runs.add(s.cLb > s.cLt ? s.cLt : xL, s.r0, s.cRb < s.cRt ? s.cRt : xR));
  const auto stepLeft = [&] { return eL < 0 ? s.qL + 1 : s.qL; };
  const auto stepRight = [&] { return eR < 0 ? s.qR + 1 : s.qR; };
  for (std::int32_t row = 1; row < s.n; ++row) {
    if (eL < 0)
      xL += s.qL + 1, eL += s.dL1;
    else
      xL += s.qL, eL += s.dL0;
    if (eR < 0)
      xR += s.qR + 1, eR += s.dR1;
    else
      xR += s.qR, eR += s.dR0;
    RETURN_IF_FAILED(runs.add(xL, s.r0 + row, xR));
  }
  // The last row ends at the bottom corners: a side that moved outwards takes its corner's column,
  // one that moved inwards takes one more step. With n = 1 the steps are zero and xL and xR are
  // already the crossings into this row.
  const std::int32_t left = s.cLb > s.cLt ? xL + stepLeft() : s.cLb;
  const std::int32_t right = s.cRb < s.cRt ? xR + stepRight() : s.cRb;
  return runs.add(left, s.r0 + s.n, right);
}

GlueResult PDIFillEdge(PDIFillDevice& device, const PDIGlueList& list) {
  const auto p = list.points();
  const bool down = p[0].y <= p[1].y;
  const PDIGluePoint& upper = down ? p[0] : p[1];
  const PDIGluePoint& lower = down ? p[1] : p[0];
  if (pixelOf(upper.y) == pixelOf(lower.y))
    return device.fillSpan(pixelOf(upper.y), pixelOf(std::min(upper.x, lower.x)), pixelOf(std::max(upper.x, lower.x)));
  const Fixed ux = PDIFloatToFixed(upper.x), uy = PDIFloatToFixed(upper.y);
  const Fixed lx = PDIFloatToFixed(lower.x), ly = PDIFloatToFixed(lower.y);
  // Both sides are the same line, so the trapezoid has no width; the pixels come from the any-part
  // rule.
  const PDIFixedTrapezoid t{ux, ux, uy, lx, lx, ly};
  return fillShape(device, {&t, 1});
}

GlueResult PDIFillTriangle(PDIFillDevice& device, const PDIGlueList& list) {
  const Shape<3> shape(list);
  const Vertex top = shape.at(0), middle = shape.at(1), bottom = shape.at(2);
  std::pair<Fixed, Fixed> pair;
  std::array<PDIFixedTrapezoid, 2> t;
  std::size_t count = 0;
  if (middle.y == top.y) {
    pair = {std::min(top.x, middle.x), std::max(top.x, middle.x)};
  } else {
    pair = pairAt(middle, top, bottom);
    // The bottom corners are listed right before left, hence pair.second first.
    t[count++] = {top.x, top.x, top.y, pair.second, pair.first, middle.y};
  }
  // With a flat bottom this piece lies in a single row, which PDIShapeRows joins to the piece
  // above.
  t[count++] = {pair.first, pair.second, middle.y, bottom.x, bottom.x, bottom.y};
  return fillShape(device, std::span(t).first(count));
}

GlueResult PDIFillConvexQuad(PDIFillDevice& device, const PDIGlueList& list) {
  const Shape<4> shape(list);
  const std::size_t i1 = shape.byY[0], i2 = shape.byY[1], i3 = shape.byY[2], i4 = shape.byY[3];
  // The cuts below need the top vertex beside the second and the bottom vertex beside the third;
  // any other order is declined before anything is painted.
  if (!shape.neighbours(i1, i2) || !shape.neighbours(i3, i4)) return GlueResult::Inconsistent;
  const Vertex v1 = shape.ring[i1], v2 = shape.ring[i2], v3 = shape.ring[i3], v4 = shape.ring[i4];
  std::array<PDIFixedTrapezoid, 3> t;
  std::size_t count = 0;
  std::pair<Fixed, Fixed> upper;
  if (v2.y == v1.y) {
    upper = {std::min(v1.x, v2.x), std::max(v1.x, v2.x)};
  } else {
    // The opposite side at v2's height is the top vertex's other edge.
    upper = pairAt(v2, v1, shape.ring[shape.other(i1, i2)]);
    t[count++] = {v1.x, v1.x, v1.y, upper.second, upper.first, v2.y};
  }
  const std::pair<Fixed, Fixed> lower = pairAt(v3, v4, shape.ring[shape.other(i4, i3)]);
  t[count++] = {upper.first, upper.second, v2.y, lower.second, lower.first, v3.y};
  // When v3 and v4 are level, `lower` already spans the flat bottom and no third piece is needed.
  if (v4.y > v3.y) t[count++] = {lower.first, lower.second, v3.y, v4.x, v4.x, v4.y};
  return fillShape(device, std::span(t).first(count));
}

}  // namespace xpsrender
