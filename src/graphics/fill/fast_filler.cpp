/*
 * Turns a path into chains that are monotone in y and paints it by sweeping them from top to
 * bottom. PDIFillFast reads the ops, flattens curves, feeds the points to addPoint and closes each
 * subpath; nothing reaches the device until that is done, so a fill can still be declined up to
 * there. Then sweep alternates three steps: take in chains that start, drop chains that end, and
 * emit a row once neither comes before its centre. Chains that start or end between rows leave
 * pending spans, which emitRow settles with the row's runs. The chain table outlives a fill, and
 * trim cuts it back afterwards.
 */
#include "graphics/fill/fast_filler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numeric>

#include "base/memory.h"

namespace xpsrender {
namespace {

constexpr std::int32_t kOne = 16384;  // one pixel in 18.14
constexpr std::int32_t kHalf = kOne / 2;
constexpr std::int32_t kEighth = kOne / 8;  // the unit of the flatness tolerance in 18.14
constexpr float kFixedRange = 4095.0f;      // curves with every coordinate in [0, this] go in 18.14
constexpr float kScale = 16384.0f;
// Coordinates stay below 2^30 units, so that sums of two of them and a pixel cannot overflow.
constexpr float kLimit = 1073741824.0f;
// Lies above every chain's y, as coordinates stay below 2^30. As nextTop it means that no chain is
// left to start, as nextBottom that none is active.
constexpr std::int32_t kNoBottom = 0x7FFFFFFF;

// kAscending tells how the points are stored now, and sweep sets it when it reverses them.
// kDownward tells which way the path ran and survives the reversal, because the winding is read
// from it. Without kDirectionKnown the chain has not yet left its first y.
constexpr std::uint16_t kAscending = 1, kDirectionKnown = 2, kDownward = 32;
// kPreviousValid: prevLeft and prevRight hold the run of an emitted row. kPaired: startSpans has
// already dealt with this chain as half of a pair.
constexpr std::uint32_t kPreviousValid = 1, kPaired = 2;

// False for a magnitude of 65536 pixels or more; the negated comparison also turns away NaN. The
// cast drops what lies below 1/16384 pixel, so 1.5 becomes 24576.
bool toFixed(float v, std::int32_t& out) {
  const float s = v * kScale;  // exact: a power of two
  if (!(std::fabs(s) < kLimit)) return false;
  out = static_cast<std::int32_t>(s);
  return true;
}

std::int32_t clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The pixels whose centres lie in [xl, xr]; when there is none, the pixel under the midpoint.
void pixelsOf(std::int32_t xl, std::int32_t xr, std::int32_t& first, std::int32_t& last) {
  // Pixel n has its centre at n * 16384 + 8192, so first rounds up to the next centre and last
  // rounds down. For xl = 9000 and xr = 20000, first is 1 and last is 0: no centre is covered. The
  // midpoint 14500 then picks pixel 0. The sums are 64-bit because x may have been clamped to the
  // ends of the 32-bit range.
  first = static_cast<std::int32_t>((static_cast<std::int64_t>(xl) + kHalf - 1) >> 14);
  last = static_cast<std::int32_t>((static_cast<std::int64_t>(xr) - kHalf) >> 14);
  if (first > last) first = last = static_cast<std::int32_t>((static_cast<std::int64_t>(xl) + xr) >> 15);
}

std::int32_t halfway(std::int32_t a, std::int32_t b) { return clamp32((static_cast<std::int64_t>(a) + b) / 2); }

// One piece of a curve on the flattener's stack: floats until every coordinate lies within
// [0, 4095] pixels, 18.14 from then on.
struct CurveRecord {
  // Selects the array that counts: i when set, else f. The other one is stale.
  bool fixed = false;
  float f[8]{};
  std::int64_t i[8]{};
};

// Written as a negated test so that a NaN coordinate fails it.
bool inFixedRange(const CurveRecord& r) {
  for (const float v : r.f)
    if (!(v >= 0.0f && v <= kFixedRange)) return false;
  return true;
}

// One way only: f is not kept up afterwards. Halves of a fixed record stay within its range, so
// there is no need to go back to floats.
void makeFixed(CurveRecord& r) {
  for (int k = 0; k < 8; ++k) r.i[k] = static_cast<std::int64_t>(r.f[k] * kScale);
  r.fixed = true;
}

// The control points lie within the tolerance of the chord, and do not run back beyond its ends.
// Fixed records work in eighths of a pixel (t); float records in pixels.
template <typename V>
bool isFlat(const V (&p)[8], V hull, V t, V t2, V shortChord, V unit) {
  const V dx = p[6] - p[0], dy = p[7] - p[1];
  // Each control point has to lie between the chord's ends on this axis, give or take hull; the
  // order of the two control points between themselves is not tested.
  const auto monotone = [&](V d, V v0, V v1, V v2, V v3) {
    const V a = v1 - v0, b = v3 - v1, c = v3 - v2, e = v2 - v0;
    return d >= 0 ? a >= -hull && b >= -hull && c >= -hull && e >= -hull
                  : a <= hull && b <= hull && c <= hull && e <= hull;
  };
  if (!monotone(dx, p[0], p[2], p[4], p[6]) || !monotone(dy, p[1], p[3], p[5], p[7])) return false;
  // For fixed records the division brings 18.14 differences down to whole eighths of a pixel,
  // which keeps the products below small; for floats unit is 1 and changes nothing.
  const V a = (p[2] - p[0]) / unit, b = (p[3] - p[1]) / unit, c = (p[4] - p[0]) / unit, d = (p[5] - p[1]) / unit;
  const V DX = dx / unit, DY = dy / unit;
  const auto magnitude = [](V v) { return v < 0 ? -v : v; };
  // With a chord of almost no length the cross products below say nothing: with DX and DY both 0
  // they would pass as 0 <= 0. The control points' distance from the start is measured instead.
  if (magnitude(DX) < shortChord && magnitude(DY) < shortChord) return a * a + b * b <= t2 && c * c + d * d <= t2;
  // A cross product is the distance from the chord times the chord's length. Taking the longer
  // axis for the length avoids a square root and is never looser than t. With t = 2 and a level
  // chord of 10 pixels, DX is 80 and m is 160: a control point 2 eighths off gives 160 and passes,
  // 3 eighths gives 240 and the curve is split.
  const V m = std::max(magnitude(DX), magnitude(DY)) * t;
  return magnitude(DX * b - DY * a) <= m && magnitude(DX * d - DY * c) <= m;
}

// Half of a sum below twice the smallest normal float would be subnormal; such a sum becomes a
// zero of the same sign.
float halfSum(float u, float v) {
  const float s = u + v;
  if (s == 0) return s;
  if (std::fabs(s) < 2 * std::numeric_limits<float>::min()) return std::copysign(0.0f, s);
  return s * 0.5f;
}

// Splits `r` at t = 1/2: `r` becomes the second half, `first` the first.
void split(CurveRecord& r, CurveRecord& first) {
  // Stack slots are reused, so the flag must be set anew, or the wrong array of `first` might be
  // read.
  first.fixed = r.fixed;
  for (int axis = 0; axis < 2; ++axis) {
    if (r.fixed) {
      std::int64_t* p = r.i;
      const auto mid = [](std::int64_t u, std::int64_t v) { return (u + v) >> 1; };
      const std::int64_t m01 = mid(p[axis], p[2 + axis]), m12 = mid(p[2 + axis], p[4 + axis]),
                         m23 = mid(p[4 + axis], p[6 + axis]);
      // De Casteljau's construction: c is the point of the curve at t = 1/2. Both halves store the
      // same c, so the outline has no gap there.
      const std::int64_t a = mid(m01, m12), b = mid(m12, m23), c = mid(a, b);
      first.i[axis] = p[axis], first.i[2 + axis] = m01, first.i[4 + axis] = a, first.i[6 + axis] = c;
      p[axis] = c, p[2 + axis] = b, p[4 + axis] = m23;
    } else {
      float* p = r.f;
      const float m01 = halfSum(p[axis], p[2 + axis]), m12 = halfSum(p[2 + axis], p[4 + axis]),
                  m23 = halfSum(p[4 + axis], p[6 + axis]);
      const float a = halfSum(m01, m12), b = halfSum(m12, m23), c = halfSum(a, b);
      first.f[axis] = p[axis], first.f[2 + axis] = m01, first.f[4 + axis] = a, first.f[6 + axis] = c;
      p[axis] = c, p[2 + axis] = b, p[4 + axis] = m23;
    }
  }
}

}  // namespace

// Reserves one point more than the segments, as n segments have n + 1 points. The loop counts the
// chains already there, so a repeated call adds only those still lacking.
PDIResult PDIFastFiller::PDIFillInit() {
  return catchOutOfMemory(PDIResult::NoMemory, [&] {
    while (chains_.size() < kKeptChains) {
      chains_.emplace_back(memory_);
      chains_.back().points.reserve(kKeptSegments + 1);
    }
    return PDIResult::Ok;
  });
}

void PDIFastFiller::PDIFillTerm() {
  // Assigning fresh vectors gives the storage back, where clear() would keep the capacity. The
  // filler stays usable, as startChain grows the table again.
  chains_ = decltype(chains_)(memory_);
  order_ = decltype(order_)(memory_);
  chainCount_ = 0;
}

// Opens the next chain with p as its only point. Slots past chainCount_ are left over from earlier
// fills and lend their point storage. The result is true; a failed allocation comes as bad_alloc,
// which PDIFillFast turns into Declined.
bool PDIFastFiller::startChain(Point p) {
  if (chainCount_ == chains_.size()) {
    // The tables grow by 32 chains at a time.
    chains_.reserve(chains_.size() + 32);
    while (chains_.size() < chains_.capacity()) chains_.emplace_back(memory_);
  }
  // Taken only after the growth above, which may move the chains.
  Chain& chain = chains_[chainCount_++];
  chain.points.clear();
  chain.points.push_back(p);
  chain.topY = chain.bottomY = p.y;
  chain.flags = 0;
  return true;
}

// A chain is broken only where y turns back; horizontal segments stay in the chain that is
// current.
bool PDIFastFiller::addPoint(Point p) {
  Chain* chain = &chains_[chainCount_ - 1];
  const Point last = chain->points.back();
  // Dropping repeats keeps zero-length segments out, and makes it harmless to close a subpath that
  // already ends at its start.
  if (p == last) return true;
  if (chain->flags & kDirectionKnown) {
    const bool ascending = chain->flags & kAscending;
    // The turning point goes into both chains: y values 0, 5, 3 give one chain from 0 to 5 and
    // another from 5 to 3.
    if ((!ascending && p.y > last.y) || (ascending && p.y < last.y)) {
      startChain(last);
      // startChain may have moved the table, so the pointer is fetched again.
      chain = &chains_[chainCount_ - 1];
    }
  }
  chain->points.push_back(p);
  // The first change of y fixes the direction; level segments before it stay in the chain. This
  // must come before topY and bottomY take in p, since afterwards they would differ and the
  // direction would never be set.
  if (!(chain->flags & kDirectionKnown) && chain->topY == chain->bottomY) {
    const std::int32_t y0 = chain->points.front().y;
    if (p.y > y0) chain->flags = kAscending | kDirectionKnown | kDownward;
    if (p.y < y0) chain->flags = kDirectionKnown;
  }
  chain->bottomY = std::max(chain->bottomY, p.y);
  chain->topY = std::min(chain->topY, p.y);
  return true;
}

// The chains of a closed subpath alternate in direction. With an odd number of them, the last
// ends where the first begins and both run the same way: they are one chain.
void PDIFastFiller::closeSubpath() {
  if (!subpathOpen_) return;
  const std::size_t last = chainCount_ - 1;
  // A subpath that starts halfway down an edge gives, say, down, up, down: three chains, of which
  // the third runs on into the first.
  if (last != subpathFirstChain_ && (chainCount_ - subpathFirstChain_) % 2 == 1) {
    Chain& a = chains_[last];
    Chain& b = chains_[subpathFirstChain_];
    if ((a.flags & kDirectionKnown) && (b.flags & kDirectionKnown) && (a.flags & kDownward) == (b.flags & kDownward) &&
        a.points.back() == b.points.front()) {
      // Skips the first point of b, which a already ends with.
      a.points.insert(a.points.end(), b.points.begin() + 1, b.points.end());
      a.topY = std::min(a.topY, b.topY);
      a.bottomY = std::max(a.bottomY, b.bottomY);
      // The joined chain moves to the first slot, so that the slot given up is the last one and
      // the chains in use stay contiguous.
      std::swap(a, b);
      --chainCount_;
    }
  }
  subpathOpen_ = false;
  subpathFirstChain_ = chainCount_;
}

// Subdivision at t = 1/2 on a stack of 15 records, without allocation: a piece is emitted as its
// chord once flat; a piece that would overflow the stack is taken as flat with the one below it,
// and the stack is lowered by one for the rest of the curve.
bool PDIFastFiller::flatten(const PDIPoint (&curve)[4], float flatness, CurvePoints& out, std::size_t& count) {
  constexpr int kSlots = 15;
  CurveRecord stack[kSlots];
  for (int k = 0; k < 4; ++k) stack[0].f[2 * k] = curve[k].x, stack[0].f[2 * k + 1] = curve[k].y;
  if (inFixedRange(stack[0])) makeFixed(stack[0]);
  // Anything finer than 0.2 pixel, and NaN, is taken as 0.2.
  const float tol = flatness < 0.2f || !(flatness == flatness) ? 0.2f : flatness;
  // Rounds to whole eighths of a pixel: 0.2 gives 1.6 + 0.5 = 2.1, so t is 2.
  const double eighths = std::min(static_cast<double>(tol) * 8 + 0.5, 1e12);
  const std::int64_t t = static_cast<std::int64_t>(eighths);
  count = 0;
  // Fails when the buffer is full or a float coordinate does not fit 18.14; either one makes the
  // caller decline the path.
  const auto append = [&](const CurveRecord& r, int at) {
    if (count == out.size()) return false;
    Point p;
    if (r.fixed) {
      p = {static_cast<std::int32_t>(r.i[at]), static_cast<std::int32_t>(r.i[at + 1])};
    } else if (!toFixed(r.f[at], p.x) || !toFixed(r.f[at + 1], p.y)) {
      return false;
    }
    out[count++] = p;
    return true;
  };
  if (!append(stack[0], 0)) return false;
  int top = 0, limit = kSlots;
  while (top >= 0) {
    CurveRecord& r = stack[top];
    // The record sits in the last slot allowed, so there is no room to split it. It comes before
    // the one beneath it along the curve, hence its end point goes out first.
    if (top + 1 >= limit) {
      if (!append(r, 6)) return false;
      if (top >= 1 && !append(stack[top - 1], 6)) return false;
      top -= 2;
      --limit;
      continue;
    }
    // The hull check works on raw coordinates and so gets t in 18.14 units, while the distance
    // checks get it in eighths.
    const bool flat = r.fixed ? isFlat<std::int64_t>(r.i, t * kEighth, t, t * t, 1, kEighth)
                              : isFlat<float>(r.f, tol, tol, tol * tol, 0.05f, 1.0f);
    if (flat) {
      if (!append(r, 6)) return false;
      --top;
      continue;
    }
    // Tested for each piece, since a part may lie in range when the whole curve does not.
    // Converting before the split lets both halves inherit it.
    if (!r.fixed && inFixedRange(r)) makeFixed(r);
    // The first half lands on top and is handled next, so points come out in path order.
    split(r, stack[top + 1]);
    ++top;
  }
  return true;
}

PDIFastFillResult PDIFastFiller::PDIFillFast(const PDIPath& path, float flatness, std::int32_t pageWidth,
                                             std::int32_t pageHeight, PDIFillDevice& device, GlueResult& failure) {
  failure = GlueResult::Ok;
  // The last column and row of the page, inclusive, as send clamps to them.
  limitX_ = pageWidth - 1;
  limitY_ = pageHeight - 1;
  device_ = &device;
  failure_ = GlueResult::Ok;
  if (path.points().empty()) return PDIFastFillResult::Painted;
  chainCount_ = 0;
  subpathOpen_ = false;
  subpathFirstChain_ = 0;
  bool declined = false;
  try {
    const auto fixedOf = [&](PDIPoint p, Point& q) { return toFixed(p.x, q.x) && toFixed(p.y, q.y); };
    PDIPathCursor cursor(path);
    std::uint8_t op = 0;
    std::span<const PDIPoint> points;
    PDIPoint start{}, previous{};
    Point startFixed{}, q{};
    bool first = true;
    CurvePoints curvePoints;
    while (!declined && cursor.next(op, points)) {
      if (first) {  // the first op starts the first chain, whatever it is
        start = previous = points.back();
        declined = !fixedOf(start, startFixed) || !startChain(startFixed);
        subpathOpen_ = true;
        first = false;
        continue;
      }
      switch (op) {
        case kOpCurveTo: {
          const PDIPoint curve[4] = {previous, points[0], points[1], points[2]};
          std::size_t n = 0;
          declined = !flatten(curve, flatness, curvePoints, n);
          // Begins at 1 because point 0 is the curve's start, which the chain already ends with.
          for (std::size_t k = 1; k < n && !declined; ++k) declined = !addPoint(curvePoints[k]);
          break;
        }
        case kOpMoveTo:
          // An open subpath is closed by a line back to its start. Without it the windings of a
          // row would not cancel and emitRow would lose the run.
          if (subpathOpen_ && (start.x != previous.x || start.y != previous.y)) declined = !addPoint(startFixed);
          closeSubpath();
          start = points[0];
          declined = declined || !fixedOf(start, startFixed) || !startChain(startFixed);
          subpathOpen_ = true;
          break;
        case kOpLineTo: declined = !fixedOf(points[0], q) || !addPoint(q); break;
        case kOpClosePath: declined = !addPoint(startFixed); break;
        default: declined = true;  // segment flags, which only the general filler reads
      }
      previous = points.back();
    }
    if (!declined) {
      if (subpathOpen_ && (start.x != previous.x || start.y != previous.y)) declined = !addPoint(startFixed);
      closeSubpath();
    }
    if (!declined && chainCount_ > 0) {
      // The sweep runs outside this try block, so its tables get their room here. A chain is
      // active at most once and a row has fewer runs than chains, so active_ and rowSpans_ do not
      // grow later; pending_ may, which addPending handles.
      active_.reserve(chainCount_);
      pending_.reserve(chainCount_);
      rowSpans_.reserve(chainCount_);
      order_.resize(chainCount_);
    }
  } catch (const std::bad_alloc&) {
    declined = true;
  }
  // From here on spans reach the device and the fill can no longer be declined.
  if (!declined && chainCount_ > 0) sweep();
  trim();
  if (declined) return PDIFastFillResult::Declined;
  failure = failure_;
  return failure_ == GlueResult::Ok ? PDIFastFillResult::Painted : PDIFastFillResult::DeviceFailed;
}

// Back to at most the kept chains, each with room for the kept segments.
void PDIFastFiller::trim() {
  if (chains_.size() > kKeptChains) {
    chains_.erase(chains_.begin() + kKeptChains, chains_.end());
    chains_.shrink_to_fit();
  }
  chainCount_ = std::min(chainCount_, chains_.size());
  for (Chain& chain : chains_)
    if (chain.points.capacity() > kKeptSegments + 1) {
      // A long point list is swapped for one of the kept size, and the old storage goes with
      // `kept`. If the small one cannot be allocated the chain simply keeps its large one.
      try {
        std::pmr::vector<Point> kept(memory_);
        kept.reserve(kKeptSegments + 1);
        chain.points.swap(kept);
      } catch (const std::bad_alloc&) {
      }
    }
  // The active entries point into chains that may just have been erased or moved, so they must not
  // outlive this call.
  active_.clear();
  pending_.clear();
  rowSpans_.clear();
}

// nextTop is the y of the next chain to start, nextBottom the smallest y at which an active chain
// ends, scanY the centre of the next row. Whichever comes first decides the step. When a start and
// an end share a y the start goes first, so that chains meeting there are active together for a
// moment.
void PDIFastFiller::sweep() {
  for (std::size_t k = 0; k < chainCount_; ++k) {
    Chain& chain = chains_[k];
    // With y growing along every chain, xAtY can walk its cursor forward only.
    if (!(chain.flags & kAscending)) {
      std::reverse(chain.points.begin(), chain.points.end());
      chain.flags |= kAscending;
    }
  }
  std::iota(order_.begin(), order_.end(), 0u);
  std::sort(order_.begin(), order_.end(),
            [&](std::uint32_t a, std::uint32_t b) { return chains_[a].topY < chains_[b].topY; });
  active_.clear();
  pending_.clear();
  rowSpans_.clear();
  std::size_t taken = 0;
  const auto chainAt = [&](std::size_t k) -> const Chain& { return chains_[order_[k]]; };
  // nextBottom is not above nextTop here, so the first pass takes in chains.
  std::int32_t nextTop = chainAt(0).topY, nextBottom = chainAt(0).bottomY;
  // The first pixel centre below the topmost y.
  std::int32_t scanY = ((nextTop + kHalf) & ~(kOne - 1)) + kHalf;
  for (;;) {
    if (nextTop > scanY && nextBottom >= scanY) {
      cancel_(1 + static_cast<std::int64_t>(active_.size() / 8));
      emitRow(scanY);
      scanY += kOne;
      advance(scanY);
      // Leaving only after a row has been emitted makes sure that spans left pending by the last
      // chains have been settled.
      if (active_.empty() && taken == chainCount_) break;
    } else if (nextTop > nextBottom) {
      nextBottom = dropEnded(nextBottom);
      endSpans(scanY);
    } else {
      while (taken < chainCount_ && chainAt(taken).topY <= nextTop) {
        const Chain& chain = chainAt(taken++);
        if (chain.bottomY <= chain.topY) continue;  // flat
        insert(chain, scanY);
        nextBottom = std::min(nextBottom, chain.bottomY);
      }
      nextTop = taken < chainCount_ ? chainAt(taken).topY : kNoBottom;
      startSpans(scanY);
    }
  }
}

void PDIFastFiller::insert(const Chain& chain, std::int32_t scanY) {
  Active entry{&chain, 0, 0, 0, 0, 0, 0};
  // The chain ends before the next centre and so has no x there. The middle of its ends places it
  // among its neighbours and serves for its pending span.
  if (chain.bottomY < scanY) {
    entry.x = halfway(chain.points.front().x, chain.points.back().x);
  } else {
    xAtY(entry, scanY);
  }
  const auto at = std::find_if(active_.begin(), active_.end(), [&](const Active& a) { return a.x >= entry.x; });
  active_.insert(at, entry);
}

// From the cursor to the segment that holds y; x there, and the step per row along it.
void PDIFastFiller::xAtY(Active& entry, std::int32_t y) {
  const auto& p = entry.chain->points;
  std::size_t c = entry.cursor;
  while (c + 1 < p.size() && (p[c + 1].y < y || p[c + 1].y == p[c].y)) ++c;
  // The chain has no segment reaching y: x rests on its last point.
  if (c + 1 >= p.size()) {
    entry.cursor = c;
    entry.x = p[c].x;
    entry.step = 0;
    return;
  }
  const Point a = p[c], b = p[c + 1];
  // The cursor names the segment's end. Once advance finds that point above the scan line, the
  // walk resumes from it as the start of the next segment.
  entry.cursor = c + 1;
  if (a.x == b.x) {
    entry.x = b.x;
    entry.step = 0;
    return;
  }
  // The loop above has skipped level segments, so the divisor is not zero. From (0, 0) to 2 pixels
  // right and 4 down, s is 0.5 and step 8192, half a pixel a row. For nearly level segments the
  // results can be huge, and the clamps keep the casts within range.
  const float s = static_cast<float>(b.x - a.x) / static_cast<float>(b.y - a.y);
  const double step = static_cast<double>(s) * kScale;
  entry.step = clamp32(static_cast<std::int64_t>(std::clamp(step, -2.0e9, 2.0e9)));
  const double along = static_cast<double>(static_cast<float>(y - a.y) * s);
  entry.x = clamp32(static_cast<std::int64_t>(a.x) + static_cast<std::int64_t>(std::clamp(along, -4.0e9, 4.0e9)));
}

// Moves the active chains to the row at scanY. Within a segment the step is added; past its end x
// is worked out afresh on the next one. A chain that does not go below scanY keeps its old x.
void PDIFastFiller::advance(std::int32_t scanY) {
  bool disordered = false;
  for (std::size_t k = 0; k < active_.size(); ++k) {
    Active& e = active_[k];
    if (e.chain->points[e.cursor].y >= scanY) {
      e.x = clamp32(static_cast<std::int64_t>(e.x) + e.step);
    } else if (e.chain->bottomY > scanY) {
      xAtY(e, scanY);
    }
    disordered = disordered || (k > 0 && e.x < active_[k - 1].x);
  }
  // Neighbours are swapped until x order is back. Chains change places only where they cross, so
  // few passes are usual, and equal x keeps its order.
  while (disordered) {
    disordered = false;
    for (std::size_t k = 1; k < active_.size(); ++k)
      if (active_[k].x < active_[k - 1].x) {
        std::swap(active_[k], active_[k - 1]);
        disordered = true;
      }
  }
}

// Removes the chains that end at or above y and returns the next smallest bottom, or kNoBottom
// when none is left.
std::int32_t PDIFastFiller::dropEnded(std::int32_t y) {
  std::int32_t smallest = kNoBottom;
  std::erase_if(active_, [&](const Active& e) { return e.chain->bottomY <= y; });
  for (const Active& e : active_) smallest = std::min(smallest, e.chain->bottomY);
  return smallest;
}

void PDIFastFiller::send(std::int32_t first, std::int32_t last, std::int32_t row) {
  const std::int32_t y = row > limitY_ ? limitY_ : std::max(row, 0);
  const GlueResult r = device_->fillSpan(y, std::max(first, 0), std::min(last, limitX_));
  // Keeps the first refusal only; the sweep carries on with the remaining spans.
  if (failure_ == GlueResult::Ok) failure_ = r;
}

void PDIFastFiller::emitRow(std::int32_t scanY) {
  const std::int32_t row = scanY >> 14;
  rowSpans_.clear();
  const auto winding = [](const Active& e) { return e.chain->flags & kDownward ? 1 : -1; };
  for (std::size_t l = 0; l < active_.size();) {
    // A run lasts until the windings sum to zero. With 1, 1, -1, -1 it reaches from the first
    // chain to the fourth, and the inner two open no run of their own.
    int sum = winding(active_[l]);
    std::size_t r = l + 1;
    while (r < active_.size() && (sum += winding(active_[r])) != 0) ++r;
    if (r >= active_.size()) break;  // the contributions of a row always sum to zero
    std::int32_t xl = active_[l].x, xr = active_[r].x;
    // lo falls below xl only where the run above ended left of this one, and hi exceeds xr only
    // where it began to the right.
    std::int32_t lo = xl, hi = xr;
    for (const Active* e : {&active_[l], &active_[r]})
      if (e->flags & kPreviousValid) lo = std::min(lo, e->prevRight), hi = std::max(hi, e->prevLeft);
    std::int32_t first, last;
    // The gap is shared between the two rows. If the run above ended at 1.0 pixel and this one
    // starts at 5.0, mid is 3.0: the row above gains pixels 1 and 2, and this row starts at pixel
    // 3.
    if (xl > lo) {  // moved right past the run above: join them on the row above
      const std::int32_t mid = halfway(lo, xl);
      first = static_cast<std::int32_t>((static_cast<std::int64_t>(lo) + kHalf - 1) >> 14);
      last = static_cast<std::int32_t>((static_cast<std::int64_t>(mid) - kHalf) >> 14);
      if (first <= last) send(first, last, row - 1);
      xl = mid;
    }
    if (xr < hi) {  // moved left past the run above
      const std::int32_t mid = halfway(hi, xr);
      first = static_cast<std::int32_t>((static_cast<std::int64_t>(mid) + kHalf - 1) >> 14);
      last = static_cast<std::int32_t>((static_cast<std::int64_t>(hi) - kHalf) >> 14);
      if (first <= last) send(first, last, row - 1);
      xr = mid;
    }
    pixelsOf(xl, xr, first, last);
    send(first, last, row);
    rowSpans_.push_back({first, last, row});
    // A pending span that lies wholly within this run's columns is dropped. startSpans files spans
    // on this row and endSpans on the one above, hence both are accepted.
    for (Pending& p : pending_)
      if (p.live && p.first >= first && p.last <= last && (p.row == row - 1 || p.row == row)) p.live = false;
    // Inner chains get the run's outer ends too, so that one which bounds a run on the next row is
    // compared with the whole run above it.
    for (std::size_t k = l; k <= r; ++k) {
      active_[k].prevLeft = xl;
      active_[k].prevRight = xr;
      active_[k].flags |= kPreviousValid;
    }
    l = r + 1;
  }
  for (std::size_t k = pending_.size(); k-- > 0;)
    if (pending_[k].live) send(pending_[k].first, pending_[k].last, pending_[k].row);
  pending_.clear();
}

void PDIFastFiller::addPending(std::int32_t first, std::int32_t last, std::int32_t row) {
  try {
    pending_.push_back({first, last, row, true});
  } catch (const std::bad_alloc&) {
    // This runs during the sweep, where nothing may throw. There is a last element to replace,
    // because PDIFillFast reserved room for at least one.
    pending_.back() = {first, last, row, true};  // in place of the newest waiting span
  }
}

// Pairs of chains that start between two rows leave the pixels between them pending.
void PDIFastFiller::startSpans(std::int32_t scanY) {
  const std::int32_t row = scanY >> 14;
  // Pairs go by position in x order, 0 with 1 and 2 with 3, not by winding.
  for (std::size_t k = 0; k + 1 < active_.size(); k += 2) {
    Active &a = active_[k], &b = active_[k + 1];
    if ((a.flags & kPaired) && (b.flags & kPaired)) continue;
    if (a.chain->bottomY < scanY && b.chain->bottomY < scanY) continue;
    std::int32_t first, last;
    pixelsOf(a.x, b.x, first, last);
    // A span of the last emitted row over the same columns already keeps the shape visible.
    const bool covered = std::any_of(rowSpans_.begin(), rowSpans_.end(), [&](const RowSpan& s) {
      return s.row == row - 1 && s.first <= first && s.last >= last;
    });
    if (!covered) addPending(first, last, row);
    // Marked even when covered, so that the pair is not looked at again on later rows.
    a.flags |= kPaired;
    b.flags |= kPaired;
  }
}

// Pairs of which a chain ends between two rows leave the pixels between them pending on the row
// above.
void PDIFastFiller::endSpans(std::int32_t scanY) {
  const std::int32_t previous = (scanY - kOne) >> 14;
  for (std::size_t k = 0; k + 1 < active_.size(); k += 2) {
    const Active &a = active_[k], &b = active_[k + 1];
    // dropEnded has already run, so what is met here are chains that outlast the one just dropped
    // and yet end before the next centre.
    if (!(a.chain->bottomY < scanY || b.chain->bottomY < scanY)) continue;
    // For two runs side by side this is the gap between them. Within one run the ends come out
    // swapped: a run from 2.0 to 6.0 pixels gives xl = 6.0 and xr = 2.0, no centre fits, and
    // pixelsOf returns the middle pixel, 4.
    const std::int32_t xl = a.flags & kPreviousValid ? a.prevRight : a.x;
    const std::int32_t xr = b.flags & kPreviousValid ? b.prevLeft : b.x;
    std::int32_t first, last;
    pixelsOf(xl, xr, first, last);
    addPending(first, last, previous);
  }
}

}  // namespace xpsrender
