#include "graphics/clip/polygon_intersect.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory_resource>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/memory.h"

namespace xpsrender {
namespace {

// A meeting of at most kStackSweepPoints points in all keeps its tables in kStackSweepBytes on the
// stack, room for those of some sixty points (a point gives an edge of 40 bytes, two ys, its place
// in the order and its open trapezoids); past that room they take a few growing blocks of the
// heap, kept until the meeting ends. Larger meetings take their tables from the job's memory,
// which gets back what each table outgrows.
constexpr std::size_t kStackSweepPoints = 256;
constexpr std::size_t kStackSweepBytes = 16384;

// A sweep over the rows that both regions reach leaves out at least this share of the edges, one
// in four: leaving out fewer would save less than its own sweep costs.
constexpr std::size_t kLeftOutShare = 4;

struct Edge {
  double xTop, yTop, yBottom, slope;
  std::int32_t winding;  // +1 or -1
  std::uint32_t region;  // 0 or 1
  double at(double y) const { return xTop + (y - yTop) * slope; }
};

struct OpenTrapezoid {
  double top;
  double bottom;  // the band it reached last
};

// Whether the rectangle `frame` holds what lies from `left` to `right` and from `top` to `bottom`
// with the room that a sweep within it needs (see Sweep::runFramed): both sides beyond by far more
// than the rounding of any place found on an edge there (under 2^-49 of the largest size of its
// ends), its top at or above and its bottom below, neither at a zero.
bool framing(const PDIBox& frame, double left, double right, double top, double bottom) {
  const double room = std::ldexp(std::max(std::fabs(left), std::fabs(right)) + 1, -30);
  return frame.x0 < left - room && frame.x1 > right + room && frame.y0 <= top && frame.y1 > bottom && frame.y0 != 0 &&
         frame.y1 != 0;
}

class Sweep {
 public:
  // The sweep's own tables take `scratch`, but the open trapezoids `trapezoids`; cancelling goes
  // by the job of `memory`.
  Sweep(FillRule ruleA, FillRule ruleB, PDIGlueList& out, std::pmr::memory_resource* scratch,
        std::pmr::memory_resource* trapezoids, std::pmr::memory_resource* memory)
      : Sweep(ruleA, ruleB, out, scratch, trapezoids, CancelPoll(memory)) {}

  // Room for the edges of `points` points.
  void reserve(std::size_t points) { edges_.reserve(points); }

  void add(const PDIGlueList& list, std::uint32_t region) {
    list.forEachSubpath([&](std::span<const PDIGluePoint> ring) { addRing(ring, region); });
  }

  void addRing(std::span<const PDIGluePoint> ring, std::uint32_t region) {
    for (std::size_t i = 0, n = ring.size(); i < n; ++i) {
      const PDIGluePoint& p = ring[i];
      const PDIGluePoint& q = ring[i + 1 < n ? i + 1 : 0];
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(q.x) || !std::isfinite(q.y)) {
        unclosed_[region] = true;
        continue;
      }
      if (p.y == q.y) continue;
      const bool down = p.y < q.y;
      const PDIGluePoint& top = down ? p : q;
      const PDIGluePoint& bottom = down ? q : p;
      const double slope = (static_cast<double>(bottom.x) - top.x) / (static_cast<double>(bottom.y) - top.y);
      edges_.push_back({top.x, top.y, bottom.y, slope, down ? 1 : -1, region});
      Rows& reach = reach_[region];
      reach = {std::min(reach.top, double{top.y}), std::max(reach.bottom, double{bottom.y})};
      Columns& across = across_[region];
      across = {std::min({across.left, double{p.x}, double{q.x}}), std::max({across.right, double{p.x}, double{q.x}})};
    }
  }

  // The edges swept, with those of a frame (see runFramed).
  std::size_t edges() const { return edges_.size() + (framed_ < 2 ? kFrameEdges : 0); }

  // With `radix`, a large sweep is tried with its edges numbered by the radix sort first.
  void run(PDISweepRows rows, bool radix) {
    // Only the rows that both regions reach can hold a trapezoid.
    const Rows both{std::max(reach_[0].top, reach_[1].top), std::min(reach_[0].bottom, reach_[1].bottom)};
    if (rows == PDISweepRows::Shared && (!(both.top < both.bottom) || runWithin(both))) return;
    if (rows == PDISweepRows::Shared && radix && edges_.size() >= kRadixEdges) {
      // Numbered by a cheaper sort, the sweep's output is that of std::sort's numbering wherever
      // the numbering cannot show (see runWithin); elsewhere it starts again from the edges as
      // they came, which std::sort's numbering depends on.
      std::pmr::vector<Edge> given(edges_, edges_.get_allocator());
      if (bands(nullptr, Numbering::Any)) return;
      edges_.swap(given);
      restart();
    }
    (void)bands(nullptr, Numbering::Standard);
  }

  // Sweeps the edges of one region alone, the other, `framed`, being the rectangle `frame`;
  // answers whether the output is that of sweeping both regions plainly, and false, the output
  // cleared, where it could differ. The rectangle must hold every place that the sweep finds on
  // the edges with room to spare, and reach from their top row or above to below their bottom
  // row (see framing).
  // With the frame's two sides, every band that the sweep of both makes from the frame's top to
  // its bottom holds them as its first and last edges: the others never cross them, nor lie
  // alike, and their order is the same. Between them the frame winds once and is inside; between
  // the first side and the first other edge the other region winds nowhere, and from the last
  // other edge on again nowhere, as its rings are closed (all their points finite). So they bound
  // no trapezoid, and the frame's only mark on the output is that no band is ever without edges:
  // where the other region's edges all end, the band that follows closes the trapezoids left open
  // from left to right, as emit does, and so does the band under the last of them. The frame's
  // ends add bands that hold none of the other region's edges, and a top or bottom at a zero
  // might choose between zeros of both signs, which `framing` rules out. Its edges take numbers,
  // so the others are numbered as with no frame, checked as Numbering::Any is.
  bool runFramed(std::uint32_t framed, const PDIBox& frame) {
    const std::uint32_t inner = 1 - framed;
    if (unclosed_[inner] ||
        !framing(frame, across_[inner].left, across_[inner].right, reach_[inner].top, reach_[inner].bottom))
      return false;
    framed_ = framed;
    if (!(reach_[inner].top < reach_[inner].bottom)) return true;
    if (bands(nullptr, Numbering::Any)) return true;
    out_.clear();
    return false;
  }

 private:
  // How the edges are numbered: Standard as std::sort orders them by their tops; Any as the
  // cheapest sort by their tops does (a stable sort of their bits for many), where the sweep then
  // gives up wherever the numbering could show in its output.
  enum class Numbering : std::uint8_t { Standard, Any };

  // From this many edges the radix sort costs less than std::sort.
  static constexpr std::size_t kRadixEdges = 256;
  // The tries at splitting one band before alike edges stop splitting it (see band), and how
  // close alike places are, in bits below their size.
  static constexpr std::size_t kTriesPerBand = 16;
  static constexpr int kAlikeBits = 20;

  // A span of rows, from top to bottom.
  struct Rows {
    double top = std::numeric_limits<double>::infinity();
    double bottom = -std::numeric_limits<double>::infinity();
  };

  Sweep(FillRule ruleA, FillRule ruleB, PDIGlueList& out, std::pmr::memory_resource* scratch,
        std::pmr::memory_resource* trapezoids, CancelPoll cancel)
      : rules_{ruleA, ruleB},
        out_(out),
        edges_(scratch),
        ys_(scratch),
        order_(scratch),
        x_(scratch),
        open_(trapezoids),
        live_(scratch),
        lastLive_(scratch),
        cancel_(cancel) {}

  // Outside the rows that both regions reach, one region winds nowhere: no band there emits a
  // trapezoid, nor, but the first band at or past their bottom, closes one. An edge that lies
  // wholly above them or starts below them is never active in a band that does, and leaves out
  // nothing within them from the bands' ys. So, where such edges are many, the rest are swept
  // alone over those rows, in a sweep of their own; what that sweep numbers differently cannot
  // change its output but in two ways, and it gives up (false, its output cleared) where either
  // could happen, so that all are swept:
  // - edges of one top are appended in the order of their numbers, and then keep the order they
  //   had at sorting only where two lie exactly alike, same place and slope, at the sort's middle;
  //   where no two do, the sort leaves the one order that the whole sweep leaves too;
  // - the trapezoids left open when all edges end are closed in the order of their table, which
  //   follows their numbers: it is the same only for one of them.
  bool runWithin(const Rows& rows) {
    const auto meets = [&](const Edge& e) { return e.yBottom > rows.top && e.yTop <= rows.bottom; };
    const auto kept = static_cast<std::size_t>(std::count_if(edges_.begin(), edges_.end(), meets));
    if ((edges_.size() - kept) * kLeftOutShare < edges_.size()) return false;
    Sweep within(rules_[0], rules_[1], out_, edges_.get_allocator().resource(), open_.get_allocator().resource(),
                 cancel_);
    within.edges_.reserve(kept);
    for (const Edge& e : edges_)
      if (meets(e)) within.edges_.push_back(e);
    if (!within.bands(&rows, Numbering::Any)) {
      out_.clear();
      return false;
    }
    edges_.swap(within.edges_);
    return true;
  }

  // Sweeps every band; with `rows`, only those from their top to the first at or past their
  // bottom, and false, giving up, where the order of two edges or of the trapezoids that close
  // when all edges end could depend on how the edges are numbered (see runWithin).
  bool bands(const Rows* rows, Numbering numbering) {
    const bool listed = listRowEnds();
    if (listed && framed_ < 2) return false;
    // Edges of equal tops are common (the two sides of every rectangle), and their order numbers
    // them and so decides the order of the output: they keep the order that std::sort gives, but
    // where the sweep gives up on any order that the numbering could decide.
    // The tops are floats of the input, so their floats compare as they do.
    const bool checked = rows != nullptr || numbering == Numbering::Any;
    if (numbering == Numbering::Any && edges_.size() >= kRadixEdges)
      sortByTopBits();
    else
      PDISortByKey(edges_, [](const Edge& e) { return static_cast<float>(e.yTop); });
    if (listed ? ys_.empty() : edges_.empty()) return closeRest(checked);
    constexpr double kNone = std::numeric_limits<double>::infinity();
    std::size_t next = 0, k = 0;
    double y0 = listed ? double{ys_[0]} : edges_[0].yTop;
    for (;;) {
      const double lowest = advanceTo(y0, next);
      double y1 = 0;
      if (listed) {
        if (++k >= ys_.size()) break;
        y1 = ys_[k];
      } else {
        if (order_.empty() && next == edges_.size()) break;
        y1 = std::min(lowest, next < edges_.size() ? edges_[next].yTop : kNone);
      }
      if (order_.empty()) {
        if (!closeRest(checked)) return false;
      } else if (rows == nullptr || y0 >= rows->top) {
        const bool distinct = rows != nullptr ? y0 < rows->bottom : numbering == Numbering::Any;
        if (!band(y0, y1, distinct)) return false;
        if (rows != nullptr && y0 >= rows->bottom) break;
      }
      y0 = y1;
    }
    return closeRest(checked);
  }

  // Closes the trapezoids left open once every edge has ended; `checked`, false where they are
  // several, as their order follows their numbers.
  bool closeRest(bool checked) {
    if (framed_ < 2) {
      // The trapezoids open are those of the last band (see emit).
      for (OpenEntry* entry : lastLive_) close(entry->first, entry->second);
      open_.clear();
      lastLive_.clear();
      return true;
    }
    if (checked && open_.size() > 1) return false;
    closeAll();
    return true;
  }

  // Sorts the edges stably by their tops, as the ordered bits of their floats (the two zeros
  // apart, which only keeps the tops in order): in passes over each byte that the tops do not
  // all share, their keys and numbers first, then the edges once into place.
  void sortByTopBits() {
    struct Entry {
      std::uint32_t key, index;
    };
    std::pmr::memory_resource* memory = edges_.get_allocator().resource();
    std::pmr::vector<Entry> entries(memory), spare(memory);
    entries.reserve(edges_.size());
    for (std::size_t i = 0; i < edges_.size(); ++i) {
      const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(edges_[i].yTop));
      entries.push_back({(bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u, static_cast<std::uint32_t>(i)});
    }
    std::array<std::array<std::uint32_t, 256>, 4> counts{};
    for (const Entry& e : entries)
      for (std::size_t pass = 0; pass < 4; ++pass) ++counts[pass][(e.key >> (8 * pass)) & 0xFFu];
    spare.resize(entries.size());
    for (std::size_t pass = 0; pass < 4; ++pass) {
      std::array<std::uint32_t, 256>& count = counts[pass];
      if (count[(entries.front().key >> (8 * pass)) & 0xFFu] == entries.size()) continue;
      std::uint32_t start = 0;
      for (std::uint32_t& c : count) start += std::exchange(c, start);
      for (const Entry& e : entries) spare[count[(e.key >> (8 * pass)) & 0xFFu]++] = e;
      entries.swap(spare);
    }
    std::pmr::vector<Edge> sorted(memory);
    sorted.reserve(edges_.size());
    for (const Entry& e : entries) sorted.push_back(edges_[e.index]);
    edges_.swap(sorted);
  }

  // Forgets a sweep that gave up, as though it had not started: the open trapezoids' table is
  // made afresh, as the order it walks them in follows its history.
  void restart() {
    out_.clear();
    order_.clear();
    live_.clear();
    lastLive_.clear();
    decltype(open_) fresh(open_.get_allocator());
    open_.swap(fresh);
  }

  // The active edges become those that `y0` meets, their order kept and the new ones after it
  // in the order of their numbers; answers the lowest bottom among them.
  double advanceTo(double y0, std::size_t& next) {
    double lowest = std::numeric_limits<double>::infinity();
    std::size_t kept = 0;
    for (const std::uint32_t i : order_) {
      if (edges_[i].yBottom <= y0) continue;
      lowest = std::min(lowest, edges_[i].yBottom);
      order_[kept++] = i;
    }
    order_.resize(kept);
    for (; next < edges_.size() && edges_[next].yTop <= y0; ++next) {
      if (edges_[next].yBottom <= y0) continue;
      lowest = std::min(lowest, edges_[next].yBottom);
      order_.push_back(static_cast<std::uint32_t>(next));
    }
    return lowest;
  }

  // The bands' ends are every edge's top and bottom, each value once, in order. A band ends where
  // the next edge starts or an active one ends, whichever comes first: with the edges sorted by
  // their tops, that is the next value of them all. They are floats of the input, which compare
  // as their doubles do, and equal floats are the same float but for the zeros of two signs: where
  // both come, which one a band starts at depends on the order that a sort of all ends leaves
  // them in, so they are then listed in the edges' order and sorted first (true).
  bool listRowEnds() {
    bool positiveZero = false, negativeZero = false;
    for (const Edge& e : edges_)
      for (const double y : {e.yTop, e.yBottom})
        if (y == 0) (std::signbit(y) ? negativeZero : positiveZero) = true;
    if (!positiveZero || !negativeZero) return false;
    ys_.clear();
    ys_.reserve(2 * edges_.size());
    for (const Edge& e : edges_)
      for (const double end : {e.yTop, e.yBottom}) ys_.push_back(static_cast<float>(end));
    std::sort(ys_.begin(), ys_.end());
    ys_.erase(std::unique(ys_.begin(), ys_.end()), ys_.end());
    return true;
  }

  bool inside(std::uint32_t region, std::int32_t winding) const {
    if (region == framed_) return true;
    return rules_[region] == FillRule::NonZero ? winding != 0 : (winding & 1) != 0;
  }

  // Splits [y0, y1] at crossings until no two edges cross inside a piece, and emits each piece.
  // With `distinct`, false where a sorting finds two edges alike.
  // Edges that lie along one line, but for the rounding of their ends, cross wherever their last
  // bits say: many of them over one another (a line drawn back and forth, turned) cross each other
  // about as often as they are pairs, and each crossing costs a sorting of all. Past
  // kTriesPerBand tries in one band, the crossings of two that keep within a hair of one another
  // over the whole piece are passed over, which moves no side of a trapezoid by more than that
  // hair.
  bool band(double y0, double y1, bool distinct) {
    double from = y0;
    std::size_t tries = 0;
    while (from < y1) {
      double to = y1;
      for (;;) {
        // Each piece costs the edges that cross it.
        cancel_(1 + static_cast<std::int64_t>((order_.size() + (framed_ < 2 ? kFrameEdges : 0)) / 8));
        if (!sortAt((from + to) / 2, distinct)) return false;
        const double split = firstCrossing(from, to, ++tries > kTriesPerBand);
        if (split >= to) break;
        to = split;
      }
      emit(from, to);
      from = to;
    }
    return true;
  }

  // The active edges stay in their last order, which is nearly right for the next band: an
  // insertion sort costs their number plus the crossings passed. With `distinct`, false where
  // two neighbours lie alike, so that only that last order put them as they are.
  bool sortAt(double y, bool distinct) {
    x_.resize(edges_.size());
    for (const std::uint32_t i : order_) x_[i] = edges_[i].at(y);
    const auto before = [&](std::uint32_t a, std::uint32_t b) {
      return x_[a] != x_[b] ? x_[a] < x_[b] : edges_[a].slope < edges_[b].slope;
    };
    for (std::size_t k = 1; k < order_.size(); ++k) {
      const std::uint32_t e = order_[k];
      std::size_t j = k;
      for (; j > 0 && before(e, order_[j - 1]); --j) order_[j] = order_[j - 1];
      order_[j] = e;
    }
    if (distinct)
      for (std::size_t k = 1; k < order_.size(); ++k)
        if (!before(order_[k - 1], order_[k])) return false;
    return true;
  }

  // The lowest y in (from, to) where two edges that are neighbours at the middle cross; `to` when
  // none does. Crossings within a hair of `from` are taken as lying on it; with `passAlike`, those
  // of two edges that keep within a hair of each other from `from` to `to` are not counted.
  double firstCrossing(double from, double to, bool passAlike) const {
    const double hair = 1e-9 * (1 + std::fabs(from));
    double lowest = to;
    if (order_.size() < 2) return lowest;
    // Each edge is a neighbour twice: its places at both ends are found once.
    const Edge* e = &edges_[order_[0]];
    double eFrom = e->at(from), eTo = e->at(to);
    for (std::size_t k = 1; k < order_.size(); ++k) {
      const Edge& f = edges_[order_[k]];
      const double fFrom = f.at(from), fTo = f.at(to);
      if ((eFrom > fFrom || eTo > fTo) && !(passAlike && alike(eFrom, fFrom) && alike(eTo, fTo))) {
        const double ds = e->slope - f.slope;
        if (ds != 0) {
          const double y = ((f.xTop - f.yTop * f.slope) - (e->xTop - e->yTop * e->slope)) / ds;
          if (y > from + hair && y < lowest) lowest = y;
        }
      }
      e = &f, eFrom = fFrom, eTo = fTo;
    }
    return lowest;
  }

  // Whether two places on a row lie within a hair of each other: a millionth of their size, some
  // sixteen steps of a float there, and far below a pixel.
  static bool alike(double a, double b) {
    return std::fabs(a - b) <= std::ldexp(1 + std::max(std::fabs(a), std::fabs(b)), -kAlikeBits);
  }

  // One band without crossings: every interval inside both regions continues or opens a
  // trapezoid between its two edges.
  void emit(double y0, double y1) {
    if (!(y1 > y0)) return;
    std::int32_t winding[2] = {0, 0};
    live_.clear();
    for (std::size_t k = 0; k + 1 < order_.size(); ++k) {
      const Edge& e = edges_[order_[k]];
      winding[e.region] += e.winding;
      if (!inside(0, winding[0]) || !inside(1, winding[1])) continue;
      const std::uint64_t key = (static_cast<std::uint64_t>(order_[k]) << 32) | order_[k + 1];
      auto [it, fresh] = open_.try_emplace(key, OpenTrapezoid{y0, y1});
      if (!fresh && it->second.bottom != y0) {
        close(key, it->second);
        it->second = {y0, y1};
      } else {
        it->second.bottom = y1;
      }
      live_.push_back(&*it);
    }
    // Trapezoids of the last band that this one did not continue are finished. Each is still open:
    // only this loop and closeAll, which forgets the last band's, take them out.
    for (OpenEntry* entry : lastLive_) {
      if (entry->second.bottom != y1) {
        close(entry->first, entry->second);
        open_.erase(entry->first);
      }
    }
    lastLive_.swap(live_);
  }

  void close(std::uint64_t key, const OpenTrapezoid& t) {
    const Edge& left = edges_[key >> 32];
    const Edge& right = edges_[key & 0xFFFFFFFFu];
    const float top = static_cast<float>(t.top), bottom = static_cast<float>(t.bottom);
    const float lt = static_cast<float>(left.at(t.top)), rt = static_cast<float>(right.at(t.top));
    const float lb = static_cast<float>(left.at(t.bottom)), rb = static_cast<float>(right.at(t.bottom));
    if ((rt <= lt && rb <= lb) || !(bottom > top)) return;
    out_.moveTo({lt, top});
    (void)out_.lineTo({rt, top});
    (void)out_.lineTo({rb, bottom});
    (void)out_.lineTo({lb, bottom});
  }

  void closeAll() {
    for (const auto& [key, t] : open_) close(key, t);
    open_.clear();
    lastLive_.clear();
  }

  FillRule rules_[2];
  PDIGlueList& out_;
  std::pmr::vector<Edge> edges_;
  std::pmr::vector<float> ys_;             // the bands' ends, where listed
  std::pmr::vector<std::uint32_t> order_;  // the active edges, left to right
  std::pmr::vector<double> x_;
  // The trapezoids open, by their two edges' numbers; their entries stay where they are as the
  // table grows, so that the bands' lists can point at them.
  using OpenEntry = std::pair<const std::uint64_t, OpenTrapezoid>;
  std::pmr::unordered_map<std::uint64_t, OpenTrapezoid> open_;
  std::pmr::vector<OpenEntry*> live_, lastLive_;  // the trapezoids of this band and the last
  CancelPoll cancel_;
  Rows reach_[2];  // the rows that each region's edges reach
  // The columns that each region's edges reach.
  struct Columns {
    double left = std::numeric_limits<double>::infinity();
    double right = -std::numeric_limits<double>::infinity();
  };
  Columns across_[2];
  bool unclosed_[2] = {false, false};  // a region has a ring that a point not finite leaves open
  // The region that is a frame round the other and is left out of the sweep, or 2 for none.
  std::uint32_t framed_ = 2;
  static constexpr std::size_t kFrameEdges = 2;  // its sides
};

// The box of a list that is one axis-parallel rectangle of some width and height, exactly in its
// floats: a move-to and three line-tos, perhaps a fourth back to the start.
std::optional<PDIBox> exactRectangle(const PDIGlueList& list) {
  const auto p = list.points();
  if (p.size() != 4 && p.size() != 5) return std::nullopt;
  if (p[0].op != GlueOp::MoveTo || p[1].op != GlueOp::LineTo || p[2].op != GlueOp::LineTo || p[3].op != GlueOp::LineTo)
    return std::nullopt;
  if (p.size() == 5 && (p[4].op != GlueOp::LineTo || p[4].x != p[0].x || p[4].y != p[0].y)) return std::nullopt;
  for (std::size_t i = 0; i < 4; ++i)
    if (!std::isfinite(p[i].x) || !std::isfinite(p[i].y)) return std::nullopt;
  if (!(p[0].x == p[1].x && p[1].y == p[2].y && p[2].x == p[3].x && p[3].y == p[0].y) &&
      !(p[0].y == p[1].y && p[1].x == p[2].x && p[2].y == p[3].y && p[3].x == p[0].x))
    return std::nullopt;
  const PDIBox box{std::min(p[0].x, p[2].x), std::min(p[0].y, p[2].y), std::max(p[0].x, p[2].x),
                   std::max(p[0].y, p[2].y)};
  if (!(box.x0 < box.x1) || !(box.y0 < box.y1)) return std::nullopt;
  return box;
}

}  // namespace

PDIBox PDIGlueReach(const PDIGlueList& list) {
  constexpr float kInfinite = std::numeric_limits<float>::infinity();
  PDIBox box{kInfinite, kInfinite, -kInfinite, -kInfinite};
  for (const PDIGluePoint& p : list.points()) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return {-kInfinite, -kInfinite, kInfinite, kInfinite};
    box = {std::min(box.x0, p.x), std::min(box.y0, p.y), std::max(box.x1, p.x), std::max(box.y1, p.y)};
  }
  return box;
}

PDISubpathIndex::PDISubpathIndex(const PDIGlueList& list, std::pmr::memory_resource* memory)
    : leaves_(memory), levels_(memory) {
  constexpr float kInfinite = std::numeric_limits<float>::infinity();
  const std::span<const PDIGluePoint> points = list.points();
  list.forEachSubpath([&](std::span<const PDIGluePoint> ring) {
    Subpath s{{kInfinite, kInfinite, -kInfinite, -kInfinite},
              static_cast<std::uint32_t>(ring.data() - points.data()),
              static_cast<std::uint32_t>(ring.size())};
    for (const PDIGluePoint& p : ring) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
        // The sweep skips the edges at such a point, and what is left of the ring is not closed.
        s.box = {-kInfinite, -kInfinite, kInfinite, kInfinite};
        break;
      }
      s.box = {std::min(s.box.x0, p.x), std::min(s.box.y0, p.y), std::max(s.box.x1, p.x), std::max(s.box.y1, p.y)};
    }
    if (!ring.empty()) leaves_.push_back(s);
  });
  // Slices across x of about sqrt(nodes) nodes each, sorted along y within a slice.
  const auto centreX = [](const Subpath& s) { return static_cast<double>(s.box.x0) + s.box.x1; };
  const auto centreY = [](const Subpath& s) { return static_cast<double>(s.box.y0) + s.box.y1; };
  std::sort(leaves_.begin(), leaves_.end(),
            [&](const Subpath& p, const Subpath& q) { return centreX(p) < centreX(q); });
  const std::size_t nodes = (leaves_.size() + kFan - 1) / kFan;
  std::size_t across = 1;
  while (across * across < nodes) ++across;
  const std::size_t slice = kFan * across;
  for (std::size_t from = 0; from < leaves_.size(); from += slice) {
    const auto to = leaves_.begin() + static_cast<std::ptrdiff_t>(std::min(leaves_.size(), from + slice));
    std::sort(leaves_.begin() + static_cast<std::ptrdiff_t>(from), to,
              [&](const Subpath& p, const Subpath& q) { return centreY(p) < centreY(q); });
  }
  const auto unite = [](const PDIBox& p, const PDIBox& q) {
    return PDIBox{std::min(p.x0, q.x0), std::min(p.y0, q.y0), std::max(p.x1, q.x1), std::max(p.y1, q.y1)};
  };
  std::size_t below = leaves_.size();
  while (below > kFan) {
    std::pmr::vector<PDIBox> level(memory);
    level.reserve((below + kFan - 1) / kFan);
    for (std::size_t i = 0; i < below; ++i) {
      const PDIBox& child = levels_.empty() ? leaves_[i].box : levels_.back()[i];
      if (i % kFan == 0)
        level.push_back(child);
      else
        level.back() = unite(level.back(), child);
    }
    below = level.size();
    levels_.push_back(std::move(level));
  }
}

void PDISubpathIndex::meeting(const PDIBox& box, std::pmr::vector<Subpath>& out) const {
  const std::size_t first = out.size();
  // Depth-first from the top: (level, index), where level 0 stands for the leaves.
  std::pmr::vector<std::pair<std::size_t, std::size_t>> pending(out.get_allocator().resource());
  const std::size_t top = levels_.size();
  const std::size_t roots = top == 0 ? leaves_.size() : levels_.back().size();
  for (std::size_t i = 0; i < roots; ++i) pending.emplace_back(top, i);
  while (!pending.empty()) {
    const auto [level, i] = pending.back();
    pending.pop_back();
    if (level == 0) {
      if (leaves_[i].box.overlaps(box)) out.push_back(leaves_[i]);
      continue;
    }
    if (!levels_[level - 1][i].overlaps(box)) continue;
    const std::size_t children = level == 1 ? leaves_.size() : levels_[level - 2].size();
    for (std::size_t c = i * kFan; c < std::min(children, (i + 1) * kFan); ++c) pending.emplace_back(level - 1, c);
  }
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
            [](const Subpath& p, const Subpath& q) { return p.first < q.first; });
}

std::size_t PDIPolygonIntersect(const PDIGlueList& a, FillRule ruleA, const PDIGlueList& b, FillRule ruleB,
                                PDIGlueList& out, std::pmr::memory_resource* memory, const PDISubpathIndex* indexA,
                                PDISweepRows rows) {
  out.clear();
  if (a.empty() || b.empty() || !a.box().overlaps(b.box())) return 0;
  // Two rectangles (a tile met with a rectangular clip, say) meet in the one trapezoid that the
  // sweep gives for their two vertical edges each, or in nothing.
  const auto ra = exactRectangle(a), rb = exactRectangle(b);
  if (ra && rb) {
    const float left = std::max(ra->x0, rb->x0), right = std::min(ra->x1, rb->x1);
    const float top = std::max(ra->y0, rb->y0), bottom = std::min(ra->y1, rb->y1);
    if (right > left && bottom > top) {
      out.reserve(4);
      out.moveTo({left, top});
      (void)out.lineTo({right, top});
      (void)out.lineTo({right, bottom});
      (void)out.lineTo({left, bottom});
    }
    return 4;
  }
  // A small meeting (a tile's rectangle and a shape's outline) would spend much of its work on
  // the heap.
  alignas(std::max_align_t) std::array<std::byte, kStackSweepBytes> bytes;
  std::pmr::monotonic_buffer_resource stack(bytes.data(), bytes.size(), memory);
  const bool small = a.points().size() + b.points().size() <= kStackSweepPoints;
  std::pmr::memory_resource* scratch = small ? &stack : memory;
  // A trapezoid's entry lives from the band that opens it to the one that closes it, and each
  // would cost a call of the job's memory to make and another to free: a larger meeting keeps
  // them in blocks of its own until it ends, no more than its output takes.
  std::pmr::monotonic_buffer_resource trapezoids(memory);
  // A region within a rectangle clip's frame (a shape met with the rectangle that a clip was cut
  // to) is swept without the frame's sides, which every band would carry.
  // The other's box tells most that it does not frame apart; the sweep tells the rest by the
  // edges themselves.
  const auto framesBox = [](const PDIBox& frame, const PDIBox& box) {
    return framing(frame, box.x0, box.x1, box.y0, box.y1);
  };
  // Where both regions reach one column on the same side (both cut to one rectangle, say), their
  // upright edges there lie alike, and a sweep numbered by the radix sort would give up; so it
  // would after a framed sweep that gave up, for edges alike within one region.
  bool tryRadix = a.box().x0 != b.box().x0 && a.box().x1 != b.box().x1;
  if (rows == PDISweepRows::Shared &&
      ((rb && indexA == nullptr && framesBox(*rb, a.box())) || (ra && framesBox(*ra, b.box())))) {
    const std::uint32_t framed = rb ? 1 : 0;
    Sweep sweep(ruleA, ruleB, out, scratch, small ? scratch : &trapezoids, memory);
    sweep.reserve((framed == 1 ? a : b).points().size());
    sweep.add(framed == 1 ? a : b, 1 - framed);
    if (sweep.runFramed(framed, framed == 1 ? *rb : *ra)) return sweep.edges();
    tryRadix = false;
  }
  Sweep sweep(ruleA, ruleB, out, scratch, small ? scratch : &trapezoids, memory);
  if (indexA != nullptr) {
    std::pmr::vector<PDISubpathIndex::Subpath> near(scratch);
    indexA->meeting(b.box(), near);
    std::size_t points = b.points().size();
    for (const PDISubpathIndex::Subpath& s : near) points += s.count;
    sweep.reserve(points);
    for (const PDISubpathIndex::Subpath& s : near) sweep.addRing(a.points().subspan(s.first, s.count), 0);
  } else {
    sweep.reserve(a.points().size() + b.points().size());
    sweep.add(a, 0);
  }
  sweep.add(b, 1);
  sweep.run(rows, tryRadix);
  return sweep.edges();
}

}  // namespace xpsrender
