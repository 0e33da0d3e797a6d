// A glue list: a flattened path in float device coordinates, one subpath after another, each
// closed implicitly from its last point back to its move-to. Its box covers its points.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <span>
#include <vector>

#include "graphics/geometry/matrix.h"
#include "graphics/result.h"

namespace xpsrender {

struct PDIBox {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const PDIBox&, const PDIBox&) = default;
  bool contains(const PDIBox& o) const { return o.x0 >= x0 && o.y0 >= y0 && o.x1 <= x1 && o.y1 <= y1; }
  bool overlaps(const PDIBox& o) const { return o.x0 <= x1 && o.x1 >= x0 && o.y0 <= y1 && o.y1 >= y0; }
  PDIBox widened(float by) const { return {x0 - by, y0 - by, x1 + by, y1 + by}; }
  // The box of both, as a list's box grows by the other's points: the first of the least
  // coordinates and of the greatest, whichever way the points are grouped, where neither holds a NaN.
  PDIBox joined(const PDIBox& o) const {
    return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
  }
};

enum class GlueOp : std::uint8_t { MoveTo = 1, LineTo = 2 };

struct PDIGluePoint {
  float x = 0, y = 0;
  GlueOp op = GlueOp::LineTo;
  friend bool operator==(const PDIGluePoint&, const PDIGluePoint&) = default;
};

class PDIPath;
class PDIGluePolygons;
class PDIHeldPolygons;

// Plain: the points as the path gives them. Reduced: without the points that
// PDIGlueDropDegenerate removes, left out as they come (the box is the plain list's).
enum class PDIGlueForm : std::uint8_t { Plain, Reduced };

class PDIGlueList {
 public:
  explicit PDIGlueList(std::pmr::memory_resource* memory = std::pmr::get_default_resource()) : points_(memory) {}

  std::span<const PDIGluePoint> points() const { return points_; }
  bool empty() const { return points_.empty(); }
  const PDIBox& box() const { return box_; }
  std::pmr::memory_resource* memory() const { return points_.get_allocator().resource(); }

  // These throw std::bad_alloc when the list cannot grow.
  void moveTo(PDIPoint p);  // a trailing move-to is replaced
  // Inline, as every point of every fill passes here.
  GlueResult lineTo(PDIPoint p) {
    if (points_.empty()) return GlueResult::NoCurrentPoint;
    points_.push_back({p.x, p.y, GlueOp::LineTo});
    widen(p);
    reduced_ = false;
    return GlueResult::Ok;
  }
  void clear() { points_.clear(), box_ = {}, reduced_ = false, holdsCut_ = false; }
  void reserve(std::size_t n) { points_.reserve(n); }
  std::size_t capacity() const { return points_.capacity(); }
  // Gives back the room beyond the points held.
  void shrinkToFit() { points_.shrink_to_fit(); }
  // Empties the list and hands its storage back.
  void release() {
    std::pmr::vector<PDIGluePoint>(points_.get_allocator()).swap(points_);
    box_ = {};
    reduced_ = false;
  }

  // Removes repeated points, move-tos followed by move-tos and the inner points of straight
  // vertical or horizontal runs. A trailing move-to is dropped too. A list that was built without
  // them (PDIGlueForm::Reduced) is not looked at again.
  void PDIGlueDropDegenerate();
  // Cuts every subpath to the rectangle, its closing edge included, and narrows the box. A list
  // whose box lies inside the rectangle is left as it is.
  void PDIClipPathToRect(const PDIBox& rect);
  // The same, for a list made of parts by appendReduced, each of one subpath, given each part as
  // PDIClipPathToRect cuts it: the subpaths are cut one by one, and the box made again is the first
  // of the least coordinates, whichever way they are grouped. Neither the parts nor the rectangle
  // may hold a NaN. Throws std::bad_alloc.
  void PDIClipPathToRect(const PDIBox& rect, std::span<const PDIGlueList* const> cut);

  // Appends the subpaths of another reduced list of at least one point, this one reduced and not
  // empty: the list that PDIPathToGlue makes, reduced, of the two paths one after the other. Each
  // subpath is reduced on its own, and a box's minimum is the first of its least coordinates,
  // whichever way the points are grouped; so neither box may hold a NaN. Throws std::bad_alloc.
  void appendReduced(const PDIGlueList& other) {
    points_.insert(points_.end(), other.points_.begin(), other.points_.end());
    box_ = box_.joined(other.box_);
  }
  // Holds, in place of such a list of parts, the parts as PDIClipPathToRect(rect, cut) cuts them,
  // where `rect` does not hold `whole`, the box of the uncut parts. Until that cut, the list keeps
  // the uncut list's box and counts as reduced, as the uncut list does; its points are not theirs.
  // Throws std::bad_alloc.
  void PDIHoldCut(std::span<const PDIGlueList* const> cut, const PDIBox& whole);
  bool holdsCut() const { return holdsCut_; }
  bool isReduced() const { return reduced_; }

  // Both boxes equal and the same points in the same order.
  friend bool PDIGlueEqual(const PDIGlueList& a, const PDIGlueList& b) {
    return a.box_ == b.box_ && std::equal(a.points_.begin(), a.points_.end(), b.points_.begin(), b.points_.end());
  }

  // Each subpath in order, as a span of its points (the first a move-to).
  template <typename Visit>
  void forEachSubpath(Visit&& visit) const {
    std::size_t start = 0;
    for (std::size_t i = 1; i <= points_.size(); ++i)
      if (i == points_.size() || points_[i].op == GlueOp::MoveTo) {
        visit(std::span<const PDIGluePoint>(points_).subspan(start, i - start));
        start = i;
      }
  }

 private:
  void widen(PDIPoint p) {
    if (points_.size() == 1) {
      box_ = {p.x, p.y, p.x, p.y};
      return;
    }
    box_ = {std::min(box_.x0, p.x), std::min(box_.y0, p.y), std::max(box_.x1, p.x), std::max(box_.y1, p.y)};
  }
  void recomputeBox();
  friend void PDIPathToGlue(const PDIPath&, float, const std::optional<PDIBox>&, PDIGlueList&, PDIGlueForm);
  friend class PDIGluePolygons;

  std::pmr::vector<PDIGluePoint> points_;
  PDIBox box_;
  bool reduced_ = false;   // holds nothing that PDIGlueDropDegenerate would remove
  bool holdsCut_ = false;  // PDIHoldCut's points, not yet cut
};

// The path as a glue list: curves flattened at `flatness` device pixels, or replaced by a line to
// their end when their control box lies wholly outside `clipBox`. Reduced, it is the plain list
// after PDIGlueDropDegenerate, point for point and with the same box, made in one pass. Throws
// std::bad_alloc.
void PDIPathToGlue(const PDIPath& path, float flatness, const std::optional<PDIBox>& clipBox, PDIGlueList& out,
                   PDIGlueForm form = PDIGlueForm::Plain);

// Builds a glue list from polygons, as a stroke's outline goes to the fill: the list is the
// reduced one that PDIPathToGlue makes of the path that PDIPathAddPolygon builds from the same
// polygons (each closed, turned to one orientation), point for point and with the same box,
// without that path being made.
class PDIGluePolygons {
 public:
  // Empties the list and makes room for `points` at once.
  PDIGluePolygons(PDIGlueList& list, std::size_t points);
  // Holds the polygons in `held` instead, as they come, for a fill to take them from there.
  PDIGluePolygons(PDIHeldPolygons& held, std::size_t points);
  // Throws std::bad_alloc; the polygons added before stay.
  void add(std::span<const PDIPoint> polygon);
  // The same, given what PDIPolygonTurnsBack says of the polygon, where the caller knows it.
  void add(std::span<const PDIPoint> polygon, bool turnsBack);
  // The polygons added that have a point: the closed subpaths of that path.
  std::size_t polygons() const { return polygons_; }

 private:
  void addToList(std::span<const PDIPoint> polygon, bool turnsBack);

  PDIGlueList* list_ = nullptr;
  PDIHeldPolygons* held_ = nullptr;
  std::size_t polygons_ = 0;
};

// A stroke's outline held for its fill: the polygons that PDIGluePolygons would take into a glue
// list, each as its points in the order that the list takes them (the last first where it turns
// back), nothing left out. The box is the list's, worked out as the list works it out.
class PDIHeldPolygons {
 public:
  explicit PDIHeldPolygons(std::pmr::memory_resource* memory = std::pmr::get_default_resource())
      : points_(memory), starts_(memory) {}

  std::span<const PDIPoint> points() const { return {points_.data(), count_}; }
  // Polygon k is points()[start(k) .. start(k + 1) - 1].
  std::size_t polygons() const { return starts_.size(); }
  std::size_t start(std::size_t k) const { return k < starts_.size() ? starts_[k] : count_; }
  // The polygons with a point other than their first, each a subpath of the glue list: the
  // number of them up to two, and two where there are more.
  std::size_t subpaths() const { return subpaths_; }
  const PDIBox& box() const { return box_; }
  std::size_t capacity() const { return points_.capacity(); }
  void clear() { count_ = 0, starts_.clear(), subpaths_ = 0, box_ = {}; }
  void release();
  void shrinkToFit() { points_.resize(count_), points_.shrink_to_fit(), starts_.shrink_to_fit(); }
  // The glue list that PDIGluePolygons makes of the polygons. Throws std::bad_alloc.
  void toGlue(PDIGlueList& list) const;

 private:
  friend class PDIGluePolygons;
  void add(std::span<const PDIPoint> polygon, bool turnsBack);

  std::pmr::vector<PDIPoint> points_;  // the first count_ held, the rest room
  std::pmr::vector<std::size_t> starts_;
  std::size_t count_ = 0, subpaths_ = 0;
  PDIBox box_;
};

inline void PDIGluePolygons::add(std::span<const PDIPoint> polygon, bool turnsBack) {
  if (held_ == nullptr) return addToList(polygon, turnsBack);
  if (polygon.empty()) return;
  held_->add(polygon, turnsBack);
  ++polygons_;
}

}  // namespace xpsrender
