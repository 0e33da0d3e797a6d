#include "graphics/fill/scan_converter.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "base/checked.h"
#include "base/memory.h"
#include "graphics/fill/column_cut.h"
#include "graphics/fill/monotone_fill.h"
#include "graphics/fill/ring_rows.h"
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

// The pixels of an axis-parallel rectangle, painted or held as a clip. Under the centre rule they
// are those whose centres lie in [x0, x1) x [y0, y1), as the sweep paints them: starting at the
// truncated corner would paint a column and a row twice where two rectangles meet. `widened` tells
// whether a side with no centre inside kept one pixel that it lies on.
ColumnRange pixelRectPixels(const PDIBox& rect, const PDIFillOptions& options, bool* widened = nullptr) {
  const Fixed x0 = PDIFloatToFixed(rect.x0), y0 = PDIFloatToFixed(rect.y0);
  const Fixed x1 = PDIFloatToFixed(rect.x1), y1 = PDIFloatToFixed(rect.y1);
  if (options.pixels == PixelRule::AnyPart) return {x0 >> 8, x1 >> 8, y0 >> 8, y1 >> 8};
  const auto centre = [](Fixed v) {
    return static_cast<std::int32_t>((static_cast<std::int64_t>(v) + kFixedHalf) >> 8);
  };
  ColumnRange pixels{centre(x0), centre(x1) - 1, centre(y0), centre(y1) - 1};
  if (options.widenThinRectangles) {
    // The pixel whose centre follows the side's start, or the one before when the side ends
    // short of that pixel.
    const auto widen = [&](std::int32_t& first, std::int32_t& last, Fixed end) {
      if (last >= first) return;
      if (std::int64_t{end} <= std::int64_t{first} * 256)
        first = last;
      else
        last = first;
      if (widened) *widened = true;
    };
    widen(pixels.x0, pixels.x1, x1), widen(pixels.y0, pixels.y1, y1);
  }
  return pixels;
}

// The rows and columns of the clip box, narrowed under the centre rule to those whose centres the
// clip's polygon, a rectangle, holds.
ColumnRange clipPixels(const PDIClipNode& clip, const PDIFillOptions& options) {
  // The clip box is inclusive: its last row and column are painted.
  if (!clip.polygon || options.pixels != PixelRule::Centre) return clipRange(clip.box);
  // Found once for a box of the polygon, which never changes: boxes that compare equal, even
  // with zeros of either sign, give the same rows and columns; one holding a NaN is found again.
  using Kept = PDIClipPolygon::CentrePixels;
  if (const std::optional<Kept>& kept = clip.polygon->centrePixels; kept && kept->box == clip.box)
    return {kept->x0, kept->x1, kept->y0, kept->y1};
  const ColumnRange box = clipRange(clip.box);
  const ColumnRange own = pixelRectPixels(clip.polygon->list.box(), {options.rule, options.pixels, false});
  const ColumnRange range{std::max(box.x0, own.x0), std::min(box.x1, own.x1), std::max(box.y0, own.y0),
                          std::min(box.y1, own.y1)};
  clip.polygon->centrePixels = Kept{clip.box, range.x0, range.x1, range.y0, range.y1};
  return range;
}

// Paints a pixel rectangle, already met with the box of a rectangle clip, within the clip's own
// pixels: a thin one keeps the pixel it lies on wherever the clip holds that pixel.
GlueResult fillPixelRect(PDIFillDevice& device, const PDIBox& rect, const PDIClipNode& clip,
                         const PDIFillOptions& options) {
  const ColumnRange pixels = pixelRectPixels(rect, options);
  const ColumnRange range = clipPixels(clip, options);
  const std::int32_t c0 = std::max(pixels.x0, range.x0), r0 = std::max(pixels.y0, range.y0);
  const std::int32_t c1 = std::min(pixels.x1, range.x1), r1 = std::min(pixels.y1, range.y1);
  if (c0 > c1 || r0 > r1) return GlueResult::Ok;
  return r0 == r1 ? device.fillSpan(r0, c0, c1) : device.fillRect(c0, r0, c1, r1);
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

// The first and last rows of the list's box, those whose centres it holds: the rows its edges may cross.
std::pair<std::int64_t, std::int64_t> listRows(const PDIGlueList& list) {
  const PDIBox& box = list.box();
  return {(std::int64_t{PDIFloatToFixed(box.y0)} + kFixedHalf) >> 8,
          ((std::int64_t{PDIFloatToFixed(box.y1)} + kFixedHalf) >> 8) - 1};
}

// Walks a polygon of two sides, which PDIFillMonotone takes, through a clip polygon under the
// centre rule: its rows cut to the polygon's kept rows, or to the rows of a sweep of the polygon
// over the window's rows that the list's box reaches, the same spans either way. A polygon too
// large to keep its rows, or with more spans in those rows than a kept polygon may have, is left
// to the sweep, which holds no more than a row of it: empty, with nothing painted.
std::optional<GlueResult> walkThroughRows(PDIFillDevice& device, const PDIGlueList& list, const PDIClipPolygon& clip,
                                          const PDIFillWindow& window, std::pmr::memory_resource* memory) {
  const auto [top, bottom] = listRows(list);
  const PDIClipRows* held = keptRows(clip, PixelRule::Centre, std::max<std::int64_t>(0, bottom - top + 1), memory);
  if (held == nullptr && clip.rowsTooLarge) return std::nullopt;
  PDIClipRows own(memory);
  if (held == nullptr) {
    PDIRowRasterizer polygon(clip.list, clip.rule, PixelRule::Centre, memory);
    if (polygon.empty()) return GlueResult::Ok;
    own.firstRow = static_cast<std::int32_t>(std::max<std::int64_t>({window.y0, polygon.firstRow(), top}));
    own.lastRow = static_cast<std::int32_t>(std::min<std::int64_t>({window.y1, polygon.lastRow(), bottom}));
    if (own.firstRow > own.lastRow) return GlueResult::Ok;
    own.starts.assign(static_cast<std::size_t>(std::int64_t{own.lastRow} - own.firstRow + 2), 0);
    const std::int64_t first = own.firstRow, last = own.lastRow;
    for (std::int64_t y = first; y <= last;) {
      // Rows without spans start where the next row does.
      const std::int64_t next = std::min<std::int64_t>(polygon.nextRow(static_cast<std::int32_t>(y)), last + 1);
      for (; y < next; ++y)
        own.starts[static_cast<std::size_t>(y - first) + 1] = static_cast<std::uint32_t>(own.spans.size());
      if (y > last) break;
      const std::pmr::vector<PDISpan>& spans = polygon.row(static_cast<std::int32_t>(y));
      own.spans.insert(own.spans.end(), spans.begin(), spans.end());
      if (own.spans.size() > kKeptSpans) return std::nullopt;
      own.starts[static_cast<std::size_t>(++y - first)] = static_cast<std::uint32_t>(own.spans.size());
    }
    held = &own;
  }
  if (held->empty()) return GlueResult::Ok;
  PDISpanCoalescer coalescer(device, memory);
  PDIClipRowsCut cut(device, *held, coalescer);
  const std::optional<GlueResult> done = PDIFillMonotone(cut, list, window);
  return firstFailure(done.value_or(GlueResult::Inconsistent), coalescer.flush());
}

// Paints the sweep's rows, cut to the clip's columns unless they lie `within` them and met with a
// clip polygon's rows (its sweep, or its kept rows), through a span coalescer.
GlueResult sweepRows(PDIFillDevice& device, PDIRowRasterizer& path, PDIRowRasterizer* polygon, const PDIClipRows* held,
                     const ColumnRange& range, bool within, std::pmr::memory_resource* memory) {
  PDISpanCoalescer coalescer(device, memory);
  std::pmr::vector<PDISpan> cut(memory), clipped(memory);
  GlueResult result = GlueResult::Ok;
  std::int32_t row = std::max(
      {path.firstRow(), range.y0, polygon ? polygon->firstRow() : INT32_MIN, held ? held->firstRow : INT32_MIN});
  const std::int32_t last =
      std::min({path.lastRow(), range.y1, polygon ? polygon->lastRow() : INT32_MAX, held ? held->lastRow : INT32_MAX});
  while (row <= last && result == GlueResult::Ok) {
    row = path.nextRow(row);
    if (polygon) row = std::max(row, polygon->nextRow(row));
    if (held) row = std::max(row, held->nextRow(row));
    if (row > last) break;
    std::span<const PDISpan> out = path.row(row);
    if (!within) {
      cut.clear();
      for (const PDISpan& s : out) {
        const PDISpan c{std::max(s.x0, range.x0), std::min(s.x1, range.x1)};
        if (c.x0 <= c.x1) cut.push_back(c);
      }
      out = cut;
    }
    if ((polygon || held) && !out.empty()) {
      PDISpanIntersect(out, polygon ? std::span<const PDISpan>(polygon->row(row)) : held->row(row), clipped);
      out = clipped;
    }
    for (const PDISpan& s : out) {
      result = coalescer.PDIFillEmitRuns(s.x0, row, s.x1);
      if (result != GlueResult::Ok) break;
    }
    if (row == INT32_MAX) break;
    ++row;
  }
  return firstFailure(result, coalescer.flush());
}

// A clip polygon's rows for a ring's walk: its kept rows, or those of its sweep.
class KeptClipRows final : public PDIClipRowSource {
 public:
  explicit KeptClipRows(const PDIClipRows& rows) : rows_(rows) {}
  std::span<const PDISpan> rowOf(std::int32_t y) override { return rows_.row(y); }

 private:
  const PDIClipRows& rows_;
};
class ClipSweepRows final : public PDIClipRowSource {
 public:
  explicit ClipSweepRows(PDIRowRasterizer& sweep) : sweep_(sweep) {}
  std::span<const PDISpan> rowOf(std::int32_t y) override { return sweep_.row(y); }

 private:
  PDIRowRasterizer& sweep_;
};

// Paints the rows of `path`, a PDIRowRasterizer or the rows of a ring, cut to the clip's columns
// and met with a clip polygon's rows. A ring's go straight into trapezoids; the sweep's go through
// a span coalescer, or where nothing cuts them but rows, out as its own trapezoids.
template <typename Rows>
GlueResult paintRows(PDIFillDevice& device, Rows& path, const PDIClipNode& clip, bool rectangleClip,
                     const ColumnRange& range, const PDIFillOptions& options, std::pmr::memory_resource* memory) {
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
  const std::int32_t top = std::max(path.firstRow(), range.y0), bottom = std::min(path.lastRow(), range.y1);
  if constexpr (std::is_same_v<Rows, PDIRingRows>) {
    if (polygon) {
      ClipSweepRows rows(*polygon);
      return path.PDIFillRows(device, std::max(top, polygon->firstRow()), std::min(bottom, polygon->lastRow()),
                              range.x0, range.x1, &rows);
    }
    if (held) {
      KeptClipRows rows(*held);
      return path.PDIFillRows(device, std::max(top, held->firstRow), std::min(bottom, held->lastRow), range.x0,
                              range.x1, &rows);
    }
    return path.PDIFillRows(device, top, bottom, range.x0, range.x1);
  } else {
    // Under the centre rule a path within the clip box's columns has nothing to cut from its spans.
    const bool within =
        options.pixels == PixelRule::Centre && range.x0 <= path.firstColumn() && path.lastColumn() <= range.x1;
    // Nothing to cut but rows: the polygon goes out as trapezoids of its edges.
    if (!polygon && held == nullptr && within && device.takesTrapezoids())
      return path.PDIFillTrapezoids(device, top, bottom);
    return sweepRows(device, path, polygon ? &*polygon : nullptr, held, range, within, memory);
  }
}

// `unionDeclines`: the union is known to leave the list to the sweep.
GlueResult sweep(PDIFillDevice& device, PDIGlueList& list, const PDIClipNode& clip, FillRule rule,
                 const PDIFillOptions& options, std::pmr::memory_resource* memory, PDIUnionScratch* kept,
                 bool unionDeclines, PDIRingRows::Kept* rings) {
  const bool rectangleClip = clip.polygon && clip.polygon->rectangle && options.pixels == PixelRule::Centre;
  // A rectangle's own rows are one run each: the clip range narrows instead of a second sweep.
  const ColumnRange range = rectangleClip ? clipPixels(clip, options) : clipRange(clip.box);
  const bool trapezoids = options.pixels == PixelRule::Centre && device.takesTrapezoids();
  if ((!clip.polygon || rectangleClip) && trapezoids) {
    // A small polygon of two sides needs none of the sweep's set-up.
    const PDIFillWindow window{range.x0, range.y0, range.x1, range.y1};
    if (const std::optional<GlueResult> done = PDIFillMonotone(device, list, window)) return *done;
    // Nor does a path of many, when they add up under the non-zero rule.
    if (rule == FillRule::NonZero && !unionDeclines) {
      PDIUnionScratch own(memory);
      if (const std::optional<GlueResult> done = PDIFillTwoSidedUnion(device, list, window, kept ? *kept : own))
        return *done;
    }
  } else if (clip.polygon && trapezoids) {
    // Through a clip polygon, a small polygon of two sides (a gradient's strip) is walked too,
    // and cut to the polygon's rows as the sweep cuts its spans.
    const PDIFillWindow window{range.x0, range.y0, range.x1, range.y1};
    if (PDIMonotoneTakes(list, window)) {
      if (const std::optional<GlueResult> done = walkThroughRows(device, list, *clip.polygon, window, memory))
        return *done;
    }
  }
  if (rule == FillRule::EvenOdd && trapezoids) {
    // A ring (a radial gradient's band) needs no sort: its rows are walked down its polygons' chains.
    PDIRingRows ring(list, memory, rings);
    if (ring.taken()) {
      list.release();
      return paintRows(device, ring, clip, rectangleClip, range, options, memory);
    }
  }
  // The edges hold all that the sweep needs: a large path's points need not stay beside them.
  PDIRowRasterizer path(PDIRowRasterizer::ReleaseList{}, list, rule, options.pixels, memory);
  return paintRows(device, path, clip, rectangleClip, range, options, memory);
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

bool PDIGlueWidenThinRect(PDIGlueList& list, const PDIBox& rect) {
  bool widened = false;
  const ColumnRange pixels = pixelRectPixels(rect, {0, PixelRule::Centre, true}, &widened);
  if (!widened) return false;
  // The far sides end a 24.8 unit short of the next pixel, so that under either pixel rule the
  // rectangle reaches no pixel beyond those it keeps.
  const auto near = [](std::int32_t v) { return static_cast<float>(v); };
  const auto far = [](std::int32_t v) { return static_cast<float>(v + 1) - 1.0f / 256; };
  list.clear();
  list.moveTo({near(pixels.x0), near(pixels.y0)});
  for (const PDIPoint p : {PDIPoint{far(pixels.x1), near(pixels.y0)}, PDIPoint{far(pixels.x1), far(pixels.y1)},
                           PDIPoint{near(pixels.x0), far(pixels.y1)}})
    static_cast<void>(list.lineTo(p));
  return true;
}

PDIPixelBox PDIRectangleClipPixels(const PDIClipNode& clip) {
  const ColumnRange range = clipPixels(clip, {0, PixelRule::Centre, false});
  return {range.x0, range.x1, range.y0, range.y1};
}

namespace {

// `cut`: where not empty, the list's parts, each cut to the clip box widened by a pixel.
GlueResult scanConvert(PDIFillDevice& device, PDIGlueList& list, const PDIClipNode* clip, const PDIFillOptions& options,
                       std::pmr::memory_resource* memory, PDIUnionScratch* kept, bool unionDeclines,
                       std::span<const PDIGlueList* const> cut = {}, PDIRingRows::Kept* rings = nullptr) {
  if (options.rule > 1) return GlueResult::BadFillRule;
  if (clip == nullptr || clip->empty || list.points().size() < 2) return GlueResult::Ok;
  const ClipClass where = PDIClipRectClassify(list.box(), clip);
  if (where == ClipClass::Outside) return GlueResult::Ok;
  return catchOutOfMemory(GlueResult::NoMemory, [&] {
    list.PDIGlueDropDegenerate();
    if (list.points().size() < 2) return GlueResult::Ok;
    // A pixel rectangle is painted as the rectangle where it meets a clip that is a rectangle
    // itself; under a polygon clip, a thin one is swept as the pixels that it keeps.
    // A list that holds its cut stands for one of two subpaths or more, which is no rectangle.
    if (!list.holdsCut() && PDIGlueIsPixelRect(list)) {
      cut = {};  // the list may be widened
      const PDIBox& box = list.box();
      PDIBox rect = box;
      if (clip->polygon) {
        const PDIBox& c = clip->polygon->list.box();
        rect = {std::max(rect.x0, c.x0), std::max(rect.y0, c.y0), std::min(rect.x1, c.x1), std::min(rect.y1, c.y1)};
        // A rectangle that only touches the clip's edge shares no area with it.
        if (options.pixels == PixelRule::Centre &&
            ((rect.x0 >= rect.x1 && box.x0 < box.x1) || (rect.y0 >= rect.y1 && box.y0 < box.y1)))
          return GlueResult::Ok;
      }
      if (!clip->polygon || clip->polygon->rectangle) return fillPixelRect(device, rect, *clip, options);
      if (options.pixels == PixelRule::Centre && options.widenThinRectangles) PDIGlueWidenThinRect(list, rect);
    }
    if (cut.empty())
      list.PDIClipPathToRect(clip->bounds().widened(1.0f));
    else
      list.PDIClipPathToRect(clip->bounds().widened(1.0f), cut);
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
    return sweep(device, list, *clip, static_cast<FillRule>(options.rule), options, memory, kept, unionDeclines, rings);
  });
}

}  // namespace

GlueResult PDIFillScanConvert(PDIFillDevice& device, PDIGlueList& list, const PDIClipNode* clip,
                              const PDIFillOptions& options, std::pmr::memory_resource* memory, PDIUnionScratch* kept) {
  return scanConvert(device, list, clip, options, memory, kept, false);
}

GlueResult PDIFillScanConvertParts(PDIFillDevice& device, PDIGlueList& list, const PDIClipNode* clip,
                                   const PDIFillOptions& options, std::pmr::memory_resource* memory,
                                   std::span<const PDIGlueList* const> cut, PDIRingRows::Kept* rings) {
  return scanConvert(device, list, clip, options, memory, nullptr, false, cut, rings);
}

GlueResult PDIFillHeldOutline(PDIFillDevice& device, PDIHeldPolygons& held, PDIGlueList& list, const PDIClipNode* clip,
                              const PDIFillOptions& options, std::pmr::memory_resource* memory, PDIUnionScratch* kept) {
  // The list of two subpaths or more is its own reduced form and no pixel rectangle; where the
  // clip bounds hold its box, nothing cuts it, and under the centre rule, with no polygon to sweep
  // beside it, it goes to the union as the held polygons would (a single polygon's fill declines
  // a path of more subpaths than one).
  bool unionDeclines = false;
  if (options.rule == 0 && options.pixels == PixelRule::Centre && clip != nullptr && !clip->empty &&
      held.subpaths() >= 2 && device.takesTrapezoids()) {
    if (PDIClipRectClassify(held.box(), clip) == ClipClass::Outside) return GlueResult::Ok;
    const bool rectangleClip = clip->polygon && clip->polygon->rectangle;
    if ((!clip->polygon || rectangleClip) && clip->bounds().widened(1.0f).contains(held.box())) {
      const std::optional<GlueResult> done = catchOutOfMemory(std::optional<GlueResult>(GlueResult::NoMemory), [&] {
        const ColumnRange range = rectangleClip ? clipPixels(*clip, options) : clipRange(clip->box);
        PDIUnionScratch own(memory);
        return PDIFillTwoSidedUnion(device, held, {range.x0, range.y0, range.x1, range.y1}, kept ? *kept : own,
                                    unionDeclines);
      });
      if (done) return *done;
    }
  }
  // The list's edges need not stand beside the polygons too.
  const GlueResult made = catchOutOfMemory(GlueResult::NoMemory, [&] {
    held.toGlue(list);
    held.release();
    return GlueResult::Ok;
  });
  if (made != GlueResult::Ok) return made;
  return scanConvert(device, list, clip, options, memory, kept, unionDeclines);
}

}  // namespace xpsrender
