#include "graphics/fill/scan_converter.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

#include "base/checked.h"
#include "base/memory.h"
#include "graphics/fill/monotone_fill.h"
#include "graphics/fill/row_rasterizer.h"
#include "graphics/fill/shape_fills.h"
#include "graphics/fill/span_coalescer.h"
#include "graphics/geometry/fixed_point.h"

namespace xpsrender {
namespace {

struct ColumnRange {
  std::int32_t x0, x1, y0, y1;
};

// The rows and columns of the clip box: a row or column counts when it lies within the float box.
ColumnRange clipRange(const PDIBox& box) {
  return {saturate<std::int32_t>(std::ceil(box.x0)), saturate<std::int32_t>(std::floor(box.x1)),
          saturate<std::int32_t>(std::ceil(box.y0)), saturate<std::int32_t>(std::floor(box.y1))};
}

GlueResult fillPixelRect(PDIFillDevice& device, const PDIBox& rect, ClipClass where, const PDIFillOptions& options,
                         const ColumnRange& clip) {
  const Fixed x0 = PDIFloatToFixed(rect.x0), y0 = PDIFloatToFixed(rect.y0);
  const Fixed x1 = PDIFloatToFixed(rect.x1), y1 = PDIFloatToFixed(rect.y1);
  std::int32_t c0 = x0 >> 8, r0 = y0 >> 8, c1, r1;
  if (options.pixels == PixelRule::AnyPart) {
    c1 = x1 >> 8, r1 = y1 >> 8;
  } else {
    // The pixels whose centres lie in [x0, x1) x [y0, y1), as the sweep paints them: starting at
    // the truncated corner would paint a column and a row twice where two rectangles meet.
    const auto centre = [](Fixed v) {
      return static_cast<std::int32_t>((static_cast<std::int64_t>(v) + kFixedHalf) >> 8);
    };
    c0 = centre(x0), r0 = centre(y0);
    c1 = centre(x1) - 1, r1 = centre(y1) - 1;
    if (where == ClipClass::Inside && options.widenThinRectangles) {
      // A side with no centre inside keeps one pixel that it lies on: the one whose centre
      // follows its start, or the one before when the side ends short of that pixel.
      const auto widen = [](std::int32_t& first, std::int32_t& last, Fixed end) {
        if (last >= first) return;
        if (std::int64_t{end} <= std::int64_t{first} * 256)
          first = last;
        else
          last = first;
      };
      widen(c0, c1, x1), widen(r0, r1, y1);
    }
  }
  // The clip box is inclusive: its last row and column are painted.
  c0 = std::max(c0, clip.x0), r0 = std::max(r0, clip.y0);
  c1 = std::min(c1, clip.x1), r1 = std::min(r1, clip.y1);
  if (c0 > c1 || r0 > r1) return GlueResult::Ok;
  return r0 == r1 ? device.fillSpan(r0, c0, c1) : device.fillRect(c0, r0, c1, r1);
}

// Whether the node's polygon, a rectangle, and its box hold every pixel that `box` reaches into,
// so that nothing painted for the box, a thin box's one pixel among it, lies outside the clip.
bool holdsPixels(const PDIClipNode& clip, const PDIBox& box) {
  if (!clip.polygon->rectangle) return false;
  const auto last = [](float v) { return static_cast<float>(std::floor(double{v} + 1.0) - 0.001); };
  const PDIBox pixels{std::floor(box.x0), std::floor(box.y0), last(box.x1), last(box.y1)};
  return clip.box.contains(pixels) && clip.polygon->list.box().contains(pixels);
}

// Under the centre rule a rectangle exact in 24.8 covers the pixels whose centres lie in
// [x0, x1) x [y0, y1): columns floor(x0 + 1/2) to floor(x1 + 1/2) - 1, and rows likewise.
ColumnRange exactRectPixels(const PDIGlueList& list) {
  Fixed x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
  for (const PDIGluePoint& p : list.points()) {
    const Fixed x = PDIFloatToFixed(p.x), y = PDIFloatToFixed(p.y);
    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  }
  const auto first = [](Fixed v) { return static_cast<std::int32_t>((std::int64_t{v} + kFixedHalf) >> 8); };
  return {first(x0), first(x1) - 1, first(y0), first(y1) - 1};
}

// A clip polygon keeps its rows once fills through it have swept as many rows as it has, so that
// making them costs at most what those fills did; a polygon of more rows or spans than this is
// swept by each fill.
constexpr std::size_t kKeptRows = std::size_t{1} << 20;
constexpr std::size_t kKeptSpans = std::size_t{1} << 20;

// The polygon's kept rows for this rule of pixels, made when they are due; null when the fill
// is to sweep the polygon itself. `rows`: the rows the fill may ask the polygon for.
const PDIClipRows* keptRows(const PDIClipPolygon& polygon, PixelRule pixels, std::int64_t rows,
                            std::pmr::memory_resource* working) {
  if (polygon.rows) return polygon.rows->pixels == pixels ? polygon.rows.get() : nullptr;
  if (polygon.rowsTooLarge) return nullptr;
  const PDIBox& box = polygon.list.box();
  const double own = std::floor(double{box.y1}) - std::floor(double{box.y0}) + 2;
  polygon.sweptRows += rows;
  if (static_cast<double>(polygon.sweptRows) < own) return nullptr;
  polygon.rows =
      PDIClipRowsOf(polygon.list, polygon.rule, pixels, polygon.list.memory(), working, kKeptRows, kKeptSpans);
  polygon.rowsTooLarge = polygon.rows == nullptr;
  return polygon.rows.get();
}

GlueResult sweep(PDIFillDevice& device, PDIGlueList& list, const PDIClipNode& clip, FillRule rule,
                 const PDIFillOptions& options, std::pmr::memory_resource* memory, PDIUnionScratch* kept) {
  ColumnRange range = clipRange(clip.box);
  const bool rectangleClip = clip.polygon && clip.polygon->rectangle && options.pixels == PixelRule::Centre;
  if (rectangleClip) {
    // A rectangle's own rows are one run each: the clip range narrows instead of a second sweep.
    const ColumnRange own = exactRectPixels(clip.polygon->list);
    range = {std::max(range.x0, own.x0), std::min(range.x1, own.x1), std::max(range.y0, own.y0),
             std::min(range.y1, own.y1)};
  }
  if ((!clip.polygon || rectangleClip) && options.pixels == PixelRule::Centre && device.takesTrapezoids()) {
    // A small polygon of two sides needs none of the sweep's set-up.
    const PDIFillWindow window{range.x0, range.y0, range.x1, range.y1};
    if (const std::optional<GlueResult> done = PDIFillMonotone(device, list, window)) return *done;
    // Nor does a path of many, when they add up under the non-zero rule.
    if (rule == FillRule::NonZero) {
      PDIUnionScratch own(memory);
      if (const std::optional<GlueResult> done = PDIFillTwoSidedUnion(device, list, window, kept ? *kept : own))
        return *done;
    }
  }
  PDIRowRasterizer path(list, rule, options.pixels, memory);
  // The edges hold all that the sweep needs: a large path's points need not stay beside them.
  list.release();
  if (path.empty()) return GlueResult::Ok;
  // The clip polygon's rows: kept ones, or a sweep of its own.
  const PDIClipRows* held = nullptr;
  std::optional<PDIRowRasterizer> polygon;
  if (clip.polygon && !rectangleClip) {
    held = keptRows(*clip.polygon, options.pixels, std::int64_t{path.lastRow()} - path.firstRow() + 1, memory);
    if (held == nullptr) {
      polygon.emplace(clip.polygon->list, clip.polygon->rule, options.pixels, memory);
      if (polygon->empty()) return GlueResult::Ok;
    } else if (held->empty()) {
      return GlueResult::Ok;
    }
  }
  if (!polygon && held == nullptr && options.pixels == PixelRule::Centre && device.takesTrapezoids() &&
      range.x0 <= path.firstColumn() && path.lastColumn() <= range.x1) {
    // Nothing to cut but rows: the polygon goes out as trapezoids of its edges.
    return path.PDIFillTrapezoids(device, std::max(path.firstRow(), range.y0), std::min(path.lastRow(), range.y1));
  }
  PDISpanCoalescer coalescer(device, memory);
  std::pmr::vector<PDISpan> cut(memory), clipped(memory);
  GlueResult result = GlueResult::Ok;
  std::int32_t row = std::max(
      {path.firstRow(), range.y0, polygon ? polygon->firstRow() : INT32_MIN, held ? held->firstRow : INT32_MIN});
  const std::int32_t last =
      std::min({path.lastRow(), range.y1, polygon ? polygon->lastRow() : INT32_MAX, held ? held->lastRow : INT32_MAX});
  // Under the centre rule a path within the clip box's columns has nothing to cut from its spans.
  const bool within =
      options.pixels == PixelRule::Centre && range.x0 <= path.firstColumn() && path.lastColumn() <= range.x1;
  while (row <= last && result == GlueResult::Ok) {
    row = path.nextRow(row);
    if (polygon) row = std::max(row, polygon->nextRow(row));
    if (held) row = std::max(row, held->nextRow(row));
    if (row > last) break;
    const std::pmr::vector<PDISpan>& spans = path.row(row);
    const std::pmr::vector<PDISpan>* out = &spans;
    if (!within) {
      cut.clear();
      for (const PDISpan& s : spans) {
        const PDISpan c{std::max(s.x0, range.x0), std::min(s.x1, range.x1)};
        if (c.x0 <= c.x1) cut.push_back(c);
      }
      out = &cut;
    }
    if ((polygon || held) && !out->empty()) {
      PDISpanIntersect(*out, polygon ? std::span<const PDISpan>(polygon->row(row)) : held->row(row), clipped);
      out = &clipped;
    }
    for (const PDISpan& s : *out) {
      result = coalescer.PDIFillEmitRuns(s.x0, row, s.x1);
      if (result != GlueResult::Ok) break;
    }
    if (row == INT32_MAX) break;
    ++row;
  }
  return firstFailure(result, coalescer.flush());
}

}  // namespace

bool PDIGlueIsPixelRect(const PDIGlueList& list) {
  const auto points = list.points();
  if (points.size() != 4 && points.size() != 5) return false;
  if (points[0].op != GlueOp::MoveTo) return false;
  for (std::size_t i = 1; i < points.size(); ++i)
    if (points[i].op != GlueOp::LineTo) return false;
  const auto pixel = [](float v) { return PDIFloatToFixed(v) >> 8; };
  if (points.size() == 5 && (pixel(points[4].x) != pixel(points[0].x) || pixel(points[4].y) != pixel(points[0].y)))
    return false;
  const auto sameColumn = [&](std::size_t i, std::size_t j) { return pixel(points[i].x) == pixel(points[j].x); };
  const auto sameRow = [&](std::size_t i, std::size_t j) { return pixel(points[i].y) == pixel(points[j].y); };
  return (sameColumn(0, 1) && sameRow(1, 2) && sameColumn(2, 3) && sameRow(3, 0)) ||
         (sameRow(0, 1) && sameColumn(1, 2) && sameRow(2, 3) && sameColumn(3, 0));
}

GlueResult PDIFillScanConvert(PDIFillDevice& device, PDIGlueList& list, const PDIClipNode* clip,
                              const PDIFillOptions& options, std::pmr::memory_resource* memory, PDIUnionScratch* kept) {
  if (options.rule > 1) return GlueResult::BadFillRule;
  if (clip == nullptr || clip->empty || list.points().size() < 2) return GlueResult::Ok;
  const ClipClass where = PDIClipRectClassify(list.box(), clip);
  if (where == ClipClass::Outside) return GlueResult::Ok;
  return catchOutOfMemory(GlueResult::NoMemory, [&] {
    list.PDIGlueDropDegenerate();
    if (list.points().size() < 2) return GlueResult::Ok;
    // A pixel rectangle inside the clip, or within a clip that is a rectangle itself, is painted as
    // the rectangle where both meet.
    if (PDIGlueIsPixelRect(list) && (where == ClipClass::Inside || !clip->polygon || clip->polygon->rectangle)) {
      PDIBox rect = list.box();
      if (where != ClipClass::Inside && clip->polygon) {
        const PDIBox& c = clip->polygon->list.box();
        rect = {std::max(rect.x0, c.x0), std::max(rect.y0, c.y0), std::min(rect.x1, c.x1), std::min(rect.y1, c.y1)};
      }
      // A rectangle clip that holds the whole pixels of the rectangle holds it as a box would.
      const bool held = where == ClipClass::Inside || (clip->polygon && holdsPixels(*clip, list.box()));
      return fillPixelRect(device, rect, held ? ClipClass::Inside : where, options, clipRange(clip->box));
    }
    list.PDIClipPathToRect(clip->bounds().widened(1.0f));
    if (list.points().size() < 2) return GlueResult::Ok;
    if (options.pixels == PixelRule::AnyPart && where == ClipClass::Inside) {
      if (PDIGlueIsConvexQuad(list)) {
        const GlueResult quad = PDIFillConvexQuad(device, list);
        if (quad != GlueResult::Inconsistent) return quad;
      } else if (PDIGlueIsEdge(list)) {
        return PDIFillEdge(device, list);
      } else if (PDIGlueIsTriangle(list)) {
        return PDIFillTriangle(device, list);
      }
    }
    return sweep(device, list, *clip, static_cast<FillRule>(options.rule), options, memory, kept);
  });
}

}  // namespace xpsrender
