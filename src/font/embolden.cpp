#include "font/embolden.h"

#include FT_BITMAP_H
#include FT_OUTLINE_H
#include FT_SFNT_NAMES_H
#include FT_SYNTHESIS_H
#include FT_TRIGONOMETRY_H

#include <algorithm>
#include <array>
#include <memory_resource>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace xpsrender {
namespace {

constexpr FT_Angle kQuarterTurn = FT_ANGLE_PI2;
constexpr std::array<std::string_view, 5> kFamiliesToFix = {"Batang", "SimSun", "Dotum", "Gungsuh", "Gulim"};

// Blocks from a FreeType memory record, for the records of one call.
class FreeTypeResource final : public std::pmr::memory_resource {
 public:
  explicit FreeTypeResource(FT_Memory memory) : memory_(memory) {}

 private:
  void* do_allocate(std::size_t size, std::size_t /*alignment*/) override {
    void* block = memory_->alloc(memory_, static_cast<long>(size));
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
  void do_deallocate(void* block, std::size_t /*size*/, std::size_t /*alignment*/) override {
    memory_->free(memory_, block);
  }
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }

  FT_Memory memory_;
};

bool onCurve(const FT_Outline& outline, int point) { return outline.tags[point] != 0; }

struct Contour {
  FT_Pos xMin, xMax, yMin, yMax;
  int first, last;
  int xMinPoint, xMaxPoint, yMinPoint, yMaxPoint;
  int onCurveCount = 0;
  int depth = 0;
  bool clockwise = true;
  bool extremesOnCurve = false;
};

// Takes `candidate` for an extreme when it goes further, or equally far but on the curve where
// the extreme so far is not.
void widen(const FT_Outline& outline, int candidate, FT_Pos value, FT_Pos& extreme, int& extremePoint, bool below) {
  const bool further = below ? value < extreme : value > extreme;
  if (further || (value == extreme && !onCurve(outline, extremePoint) && onCurve(outline, candidate))) {
    extreme = value;
    extremePoint = candidate;
  }
}

Contour measure(const FT_Outline& outline, int first, int last) {
  const FT_Vector& start = outline.points[first];
  Contour contour{start.x, start.x, start.y, start.y, first, last, first, first, first, first};
  for (int p = first; p <= last; ++p) {
    const FT_Vector& point = outline.points[p];
    widen(outline, p, point.x, contour.xMin, contour.xMinPoint, true);
    widen(outline, p, point.x, contour.xMax, contour.xMaxPoint, false);
    widen(outline, p, point.y, contour.yMin, contour.yMinPoint, true);
    widen(outline, p, point.y, contour.yMax, contour.yMaxPoint, false);
    if (onCurve(outline, p)) ++contour.onCurveCount;
  }
  contour.extremesOnCurve = onCurve(outline, contour.xMinPoint) && onCurve(outline, contour.xMaxPoint) &&
                            onCurve(outline, contour.yMinPoint) && onCurve(outline, contour.yMaxPoint);
  return contour;
}

// The shoelace sum with y up: not negative for a clockwise contour.
bool clockwiseByArea(const FT_Outline& outline, const Contour& contour) {
  double sum = 0;
  for (int p = contour.first; p <= contour.last; ++p) {
    const FT_Vector& here = outline.points[p];
    const FT_Vector& next = outline.points[p < contour.last ? p + 1 : contour.first];
    sum += (static_cast<double>(next.x) - here.x) * (static_cast<double>(next.y) + here.y);
  }
  return sum >= 0;
}

// Walking on from the leftmost point, a clockwise contour (y up) reaches its top before its
// bottom. Points that are two extremes at once make the order ambiguous; the area decides then.
bool isClockwise(const FT_Outline& outline, const Contour& contour) {
  const int length = contour.last - contour.first + 1;
  bool pastRightmost = false;
  for (int step = 1; step < length; ++step) {
    const int p = contour.first + (contour.xMinPoint - contour.first + step) % length;
    if (p == contour.yMinPoint) {
      if (pastRightmost) return true;
      if (contour.xMinPoint == contour.yMaxPoint && contour.yMinPoint == contour.xMaxPoint) break;
      return false;
    }
    if (p == contour.yMaxPoint) {
      if (pastRightmost) return false;
      if (contour.xMinPoint == contour.yMinPoint && contour.yMaxPoint == contour.xMaxPoint) break;
      return true;
    }
    if (p == contour.xMaxPoint) pastRightmost = true;
  }
  return clockwiseByArea(outline, contour);
}

// Even-odd test of a point against a contour's polygon of points.
bool inside(const FT_Outline& outline, const Contour& polygon, const FT_Vector& point) {
  int crossings = 0;
  int previous = polygon.last;
  for (int current = polygon.first; current <= polygon.last; previous = current++) {
    const FT_Vector& a = outline.points[previous];
    const FT_Vector& b = outline.points[current];
    if ((a.y > point.y) == (b.y > point.y)) continue;
    const double x = (static_cast<double>(b.x) * (static_cast<double>(a.y) - point.y) -
                      (static_cast<double>(b.y) - point.y) * static_cast<double>(a.x)) /
                     (static_cast<double>(a.y) - b.y);
    if (point.x < x) ++crossings;
  }
  return crossings % 2 == 1;
}

bool liesWithin(const Contour& inner, const Contour& outer, const FT_Outline& outline) {
  if (!(outer.xMin < inner.xMin && outer.yMin < inner.yMin && inner.xMax < outer.xMax && inner.yMax < outer.yMax)) {
    return false;
  }
  int in = 0;
  int out = 0;
  const auto test = [&](int p) { ++(inside(outline, outer, outline.points[p]) ? in : out); };
  if (inner.onCurveCount < 3) {
    for (int p = inner.first; p <= inner.last; ++p) test(p);
  } else if (inner.extremesOnCurve) {
    for (int p : {inner.xMinPoint, inner.xMaxPoint, inner.yMinPoint, inner.yMaxPoint}) test(p);
  } else {
    for (int p = inner.first; p <= inner.last; ++p) {
      if (onCurve(outline, p)) test(p);
    }
  }
  return in > out;
}

// Runs the contour the other way round from the same first point: a contour of cubic curves must
// start on the curve, and reversed whole it would start on a control point, which FreeType refuses.
void reverse(FT_Outline& outline, const Contour& contour) {
  std::reverse(outline.points + contour.first + 1, outline.points + contour.last + 1);
  std::reverse(outline.tags + contour.first + 1, outline.tags + contour.last + 1);
}

// Finds each contour's depth, level by level: at each level, every contour still at that level
// in turn puts the contours still at the level that lie within it one level deeper. Those that
// lie within it have their left edges strictly inside its box, so the contours still at the level
// are kept in order of their left edges and those that go deeper are skipped for good: a glyph
// of thousands of nested contours then takes a moment, not the cube of their number in box tests.
// The contours that a contour puts deeper do not depend on the order in which they are looked at.
class Depths {
 public:
  explicit Depths(std::pmr::memory_resource* resource) : level_(resource), byLeft_(resource), next_(resource) {}

  // Takes room for `count` contours; false when there is none.
  bool reserve(std::size_t count) {
    try {
      level_.reserve(count);
      byLeft_.reserve(count);
      next_.reserve(count + 1);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  void find(std::pmr::vector<Contour>& contours, const FT_Outline& outline) {
    level_.clear();
    for (int c = 0; c < static_cast<int>(contours.size()); ++c) level_.push_back(c);  // all at depth 0
    byLeft_.assign(level_.begin(), level_.end());
    std::sort(byLeft_.begin(), byLeft_.end(), [&](int a, int b) {
      return contours[a].xMin < contours[b].xMin || (contours[a].xMin == contours[b].xMin && a < b);
    });
    for (int depth = 0; !level_.empty(); ++depth) {
      next_.resize(byLeft_.size() + 1);
      for (std::size_t i = 0; i < next_.size(); ++i) next_[i] = i;
      for (const int o : level_) {
        const Contour& outer = contours[o];
        if (outer.depth != depth) continue;
        const auto past = std::upper_bound(byLeft_.begin(), byLeft_.end(), outer.xMin,
                                           [&](FT_Pos x, int c) { return x < contours[c].xMin; });
        for (std::size_t i = nextAtLevel(static_cast<std::size_t>(past - byLeft_.begin()));
             i < byLeft_.size() && contours[byLeft_[i]].xMin < outer.xMax; i = nextAtLevel(i + 1)) {
          Contour& inner = contours[byLeft_[i]];
          if (liesWithin(inner, outer, outline)) {
            inner.depth = depth + 1;
            next_[i] = i + 1;
          }
        }
      }
      // The next level holds those put deeper, in both orders.
      const auto shallow = [&](int c) { return contours[c].depth == depth; };
      level_.erase(std::remove_if(level_.begin(), level_.end(), shallow), level_.end());
      byLeft_.erase(std::remove_if(byLeft_.begin(), byLeft_.end(), shallow), byLeft_.end());
    }
  }

 private:
  // The first place from `i` on whose contour is still at the level, the end when there is none.
  std::size_t nextAtLevel(std::size_t i) {
    std::size_t found = i;
    while (next_[found] != found) found = next_[found];
    while (next_[i] != i) i = std::exchange(next_[i], found);
    return found;
  }

  std::pmr::vector<int> level_;         // the contours at the level, in their order
  std::pmr::vector<int> byLeft_;        // the same, in order of their left edges
  std::pmr::vector<std::size_t> next_;  // per place of byLeft_: itself, or a later place to look
};

}  // namespace

void orientContours(FT_Outline& outline, FT_Memory memory) {
  if (outline.n_contours <= 0) return;
  FreeTypeResource resource(memory);
  std::pmr::vector<Contour> contours(&resource);
  Depths depths(&resource);
  try {
    contours.reserve(static_cast<std::size_t>(outline.n_contours));
  } catch (const std::bad_alloc&) {
    return;
  }
  if (!depths.reserve(static_cast<std::size_t>(outline.n_contours))) return;
  int first = 0;
  for (int c = 0; c < outline.n_contours; ++c) {
    const int last = outline.contours[c];
    if (last < first || last >= outline.n_points) return;  // a broken outline is left alone
    contours.push_back(measure(outline, first, last));
    contours.back().clockwise = isClockwise(outline, contours.back());
    first = last + 1;
  }

  depths.find(contours, outline);
  for (const Contour& contour : contours) {
    if (contour.clockwise == (contour.depth % 2 == 1)) reverse(outline, contour);
  }
}

bool faceNeedsEmboldenFix(FT_Face face) {
  FT_SfntName name;
  if (FT_Get_Sfnt_Name(face, 1, &name) != FT_Err_Ok) return false;
  const std::string_view text(reinterpret_cast<const char*>(name.string), name.string_len);
  if (!text.empty() && text.front() == '\0') return true;
  return std::any_of(kFamiliesToFix.begin(), kFamiliesToFix.end(),
                     [&](std::string_view family) { return text.starts_with(family); });
}

FT_Error emboldenOutline(FT_Outline* outline, FT_Pos strength, FT_Face face) {
  if (outline == nullptr) return FT_Err_Invalid_Argument;
  const FT_Pos shift = strength / 2;
  if (shift == 0) return FT_Err_Ok;
  const FT_Orientation orientation = FT_Outline_Get_Orientation(outline);
  if (orientation == FT_ORIENTATION_NONE) return outline->n_contours > 0 ? FT_Err_Invalid_Argument : FT_Err_Ok;

  FT_Angle rotation = orientation == FT_ORIENTATION_TRUETYPE ? -kQuarterTurn : kQuarterTurn;
  if (face != nullptr && faceNeedsEmboldenFix(face)) {
    orientContours(*outline, face->memory);
    rotation = -kQuarterTurn;
  }

  // Each point moves by what the points around it were before this pass. The direction out of a
  // point is the direction into the next one, and is worked out once for both.
  int first = 0;
  for (int c = 0; c < outline->n_contours; ++c) {
    const int last = outline->contours[c];
    if (last < first || last >= outline->n_points) return FT_Err_Invalid_Outline;
    const FT_Vector start = outline->points[first];
    const FT_Vector end = outline->points[last];
    FT_Angle in = FT_Atan2(start.x - end.x, start.y - end.y);
    for (int p = first; p <= last; ++p) {
      const FT_Vector current = outline->points[p];
      const FT_Vector next = p < last ? outline->points[p + 1] : start;
      const FT_Angle out = FT_Atan2(next.x - current.x, next.y - current.y);
      outline->points[p] = emboldenedPoint(current, in, out, shift, rotation);
      in = out;
    }
    first = last + 1;
  }
  return FT_Err_Ok;
}

FT_Vector emboldenedPoint(FT_Vector point, FT_Angle in, FT_Angle out, FT_Pos shift, FT_Angle rotation) {
  FT_Angle turn = (out - in) % FT_ANGLE_2PI;
  if (turn < 0) turn += FT_ANGLE_2PI;
  if (turn > FT_ANGLE_PI) turn -= FT_ANGLE_2PI;
  const FT_Fixed cosine = FT_Cos(turn / 2);

  FT_Vector corner{0, 0};
  if (cosine <= -0x4000 || cosine >= 0x4000) {
    FT_Vector_From_Polar(&corner, FT_DivFix(shift, cosine), in + turn / 2 - rotation);
  }
  return {point.x + corner.x + (point.x >= 0 ? shift : -shift), point.y + corner.y + (point.y >= 0 ? shift : -shift)};
}

void emboldenGlyphSlot(FT_GlyphSlot slot) {
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE && slot->format != FT_GLYPH_FORMAT_BITMAP) return;
  const FT_Face face = slot->face;
  const FT_Pos strength = FT_MulFix(face->units_per_EM, face->size->metrics.y_scale) / 50;
  FT_Pos xs = 0;
  FT_Pos ys = 0;
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    static_cast<void>(emboldenOutline(&slot->outline, strength, face));
    xs = ys = 2 * strength;
  } else {
    ys = strength & ~63;
    xs = ys != 0 ? ys : 64;
    if (FT_GlyphSlot_Own_Bitmap(slot) != FT_Err_Ok) return;
    if (FT_Bitmap_Embolden(slot->library, &slot->bitmap, xs, ys) != FT_Err_Ok) return;
  }
  FT_Glyph_Metrics& metrics = slot->metrics;
  if (slot->advance.x != 0) slot->advance.x += xs;
  if (slot->advance.y != 0) slot->advance.y += ys;
  metrics.width += xs;
  metrics.height += ys;
  metrics.horiBearingY += ys;
  metrics.horiAdvance += xs;
  metrics.vertBearingX -= xs / 2;
  metrics.vertBearingY += ys;
  metrics.vertAdvance += ys;
  if (slot->format == FT_GLYPH_FORMAT_BITMAP) slot->bitmap_top += static_cast<FT_Int>(ys >> 6);
}

}  // namespace xpsrender
