#include "xps/content/path.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <vector>

#include "graphics/state.h"
#include "xps/content/device_colors.h"
#include "xps/content/dictionary.h"
#include "xps/content/matrix_transform.h"
#include "xps/content/opacity_mask.h"
#include "xps/content/scopes.h"
#include "xps/content/solid_color_brush.h"
#include "xps/job.h"

namespace xpsrender {

namespace {

constexpr ElementId kPath = elementId(NamespaceId::Xps, "Path");

enum PathAttribute : std::size_t {
  kData = 0,
  kFill = 1,
  kRenderTransform = 2,
  kClip = 3,
  kOpacity = 4,
  kOpacityMask = 5,
  kStroke = 6,
  kDashArray = 7,
  kDashCap = 8,
  kDashOffset = 9,
  kEndLineCap = 10,
  kStartLineCap = 11,
  kLineJoin = 12,
  kMiterLimit = 13,
  kThickness = 14,
  kKey = 18,
  kSnaps = 21,
};

constexpr std::uint32_t kAllAttributes = (1U << 22) - 1;
constexpr std::uint32_t kCapBase = 100;

constexpr std::array<XPSObjectAttribute, 6> kObjectAttributes = {{{kData, XPSAttributeObject::Geometry},
                                                                  {kClip, XPSAttributeObject::Geometry},
                                                                  {kFill, XPSAttributeObject::Brush},
                                                                  {kStroke, XPSAttributeObject::Brush},
                                                                  {kRenderTransform, XPSAttributeObject::Transform},
                                                                  {kOpacityMask, XPSAttributeObject::BrushReference}}};

XPSResult pathStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
  RETURN_IF_FAILED(
      parser.XPSParseAttributes(record, attributes, kAllAttributes, XPSObjectAttributeBits(kObjectAttributes)));
  RETURN_IF_FAILED(XPSRMKeyCheck(parser, record, kKey));
  return XPSParseObjectAttributes(parser, record, kObjectAttributes);
}

XPSResult buildDrawable(XPSParser& parser, ElementRecord& record, std::shared_ptr<XPSPathDrawable>& path) {
  if (record.has(kDashArray) && record[kDashArray].text.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return XPSResult::InvalidValue;
  path = XPSFreshResource(parser, &XPSContentContext::sparePath);
  if (!path) return XPSResult::OutOfMemory;
  // The record is freed once the drawable is built: the drawable takes its references.
  RETURN_IF_FAILED(XPSTakeAttributeAs(parser, record, kData, path->data));
  RETURN_IF_FAILED(XPSTakeAttributeAs(parser, record, kFill, path->fill));
  RETURN_IF_FAILED(XPSReadDrawingAttributes(parser, record, {kRenderTransform, kClip, kOpacity, kOpacityMask}, *path));
  RETURN_IF_FAILED(XPSTakeAttributeAs(parser, record, kStroke, path->stroke));
  const auto integer = [&](std::size_t attribute, std::uint32_t fallback) {
    return record.has(attribute) ? static_cast<std::uint32_t>(record[attribute].integer) : fallback;
  };
  const auto number = [&](std::size_t attribute, double fallback) {
    return record.has(attribute) ? record[attribute].number : fallback;
  };
  path->dashCap = integer(kDashCap, 0);
  path->dashOffset = number(kDashOffset, 0);
  path->endLineCap = integer(kEndLineCap, 0);
  path->startLineCap = integer(kStartLineCap, 0);
  path->lineJoin = integer(kLineJoin, 0);
  path->miterLimit = number(kMiterLimit, 10.0);
  path->thickness = number(kThickness, 1.0);
  path->snapsToDevicePixels = integer(kSnaps, 0) != 0;
  path->present = record.present;
  RETURN_IF_FAILED(catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    if (record.has(kDashArray)) path->dashArray = record[kDashArray].text;
    return XPSResult::Ok;
  }));
  return XPSMoveKey(record, kKey, *path);
}

XPSResult pathEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  if (code == XPSResult::Ok) code = XPSTransparencyRule(parser, record, kOpacity, kOpacityMask);
  if (code == XPSResult::Ok) {
    std::shared_ptr<XPSPathDrawable> path;
    code = buildDrawable(parser, record, path);
    if (code != XPSResult::Ok) {
      XPSLog(parser.log(), code, "XPS error processing XPSPathEnd()");
    } else {
      record.resource = std::move(path);
    }
  }
  return firstFailure(code, parser.XPSParserFreeAttributes(record));
}

float cross(PDIPoint a, PDIPoint b) { return a.x * b.y - a.y * b.x; }
PDIPoint minus(PDIPoint a, PDIPoint b) { return {a.x - b.x, a.y - b.y}; }

// Whether the brush paints every pixel it covers fully: a solid colour without alpha, at full
// opacity, under a constant alpha of one.
bool paintsOpaque(const PDIState& state, const XPSBrush& brush) {
  if (state.PDIRcurrentCA() < 1 || brush.opacity < 1 || brush.brushType != XPSBrushType::Solid) return false;
  const std::optional<float> alpha = static_cast<const XPSSolidColorBrush&>(brush).colorAlpha;
  return alpha && *alpha >= 1;
}

// Strokes the current path with the brush under the CTM it is given.
XPSResult strokeWithBrush(XPSJob& job, PDIState& state, XPSBrush& brush) {
  // A solid colour fills the outline, which goes straight to the fill; other brushes clip to it.
  const bool solid = brush.brushType == XPSBrushType::Solid;
  bool painted = false;
  if ((solid ? state.PDIRstrokeoutline(painted) : state.PDIRstrokepath()) != PDIResult::Ok) {
    state.path().PDIRnewpath();
    return XPSFail(job.log, XPSResult::PDIError, "XPS error stroking path");
  }
  if (!solid) return brush.XPSBrushFill(job, state, FillRule::NonZero);
  const XPSResult code = static_cast<XPSSolidColorBrush&>(brush).XPSBrushFillOutline(job, state, painted);
  state.PDIRdropoutline();  // when the brush could not fill it
  return code;
}

// A figure with segments whose every point is its move point: stroking draws nothing of it.
std::optional<PDIPoint> coincidingPoint(const XPSFigure& figure) {
  const auto points = figure.path.points();
  if (points.size() < 2 || !std::any_of(figure.path.ops().begin(), figure.path.ops().end(), [](std::uint8_t op) {
        const std::uint8_t kind = op & kOpKindMask;
        return kind == kOpLineTo || kind == kOpCurveTo;
      }))
    return std::nullopt;
  for (const PDIPoint& p : points)
    if (!(p == points.front())) return std::nullopt;
  return points.front();
}

bool endsClosed(const XPSFigure& figure) {
  return !figure.path.ops().empty() && (figure.path.ops().back() & kOpClose) != 0;
}

// Zero-length figures show as the pen would draw them: a closed one as a round dot of the pen's
// width, an open one, with caps that are not flat, as the caps of a tiny line.
XPSResult drawZeroLengthFigures(XPSJob& job, PDIState& state, const XPSPathDrawable& path) {
  const auto place = [&](PDIPoint p) { return path.data->transform ? path.data->transform->matrix.transform(p) : p; };
  const PDITransform& t = state.transform();
  const float thickness = static_cast<float>(path.thickness);
  state.path().PDIRnewpath();
  bool dots = false;
  // Each figure's points are looked at once: the closed ones here, the open ones below.
  for (const XPSFigure& figure : path.data->figures) {
    if (!endsClosed(figure)) continue;
    const std::optional<PDIPoint> point = coincidingPoint(figure);
    if (!point) continue;
    const PDIPoint centre = place(*point);
    if (state.path().PDIRmoveto(t, centre) != PDIResult::Ok ||
        state.path().PDIRarc(t, centre, thickness * 0.5f, 0, 360) != PDIResult::Ok)
      return XPSFail(job.log, XPSResult::PDIError, "XPS error in XPSPathFigureDraw()");
    dots = true;
  }
  if (dots) RETURN_IF_FAILED(path.stroke->XPSBrushFill(job, state, FillRule::EvenOdd));
  state.path().PDIRnewpath();
  if (path.startLineCap == 0 && path.endLineCap == 0) return XPSResult::Ok;
  for (const XPSFigure& figure : path.data->figures) {
    if (endsClosed(figure)) continue;
    const std::optional<PDIPoint> point = coincidingPoint(figure);
    if (!point) continue;
    const PDIPoint from = place(*point);
    if (state.path().PDIRmoveto(t, from) != PDIResult::Ok ||
        state.path().PDIRlineto(t, {from.x + thickness / 10000, from.y}) != PDIResult::Ok)
      return XPSFail(job.log, XPSResult::PDIError, "XPS error in XPSPathFigureDraw()");
    RETURN_IF_FAILED(strokeWithBrush(job, state, *path.stroke));
  }
  return XPSResult::Ok;
}

// Strokes the current path under the pen's CTM, then returns to the figures' CTM.
XPSResult strokeUnderPen(XPSJob& job, PDIState& state, XPSBrush& brush, const PDITransform& pen) {
  const PDITransform figures = state.transform();
  static_cast<void>(state.transform().set(pen.ctm(), &pen.inverse()));
  const XPSResult code = strokeWithBrush(job, state, brush);
  static_cast<void>(state.transform().set(figures.ctm(), &figures.inverse()));
  return code;
}

struct StrokeFlags {
  bool unstroked = false;
  bool wrap = false;  // a closed figure whose first stroked segment starts at its first point
};

StrokeFlags scanStrokeFlags(const XPSFigure& figure) {
  StrokeFlags flags;
  // Most figures are stroked whole, which their ops alone show; only then is the walk of their
  // points for `wrap` needed.
  const auto ops = figure.path.ops();
  if (std::none_of(ops.begin(), ops.end(), [](std::uint8_t op) { return (op & kOpUnstroked) != 0; })) return flags;
  PDIPathCursor cursor(figure.path);
  std::uint8_t op = 0;
  std::span<const PDIPoint> points;
  PDIPoint current;
  const PDIPoint first = figure.path.points().empty() ? PDIPoint{} : figure.path.points().front();
  bool startsAtFirst = false;
  while (cursor.next(op, points)) {
    const std::uint8_t kind = op & kOpKindMask;
    if ((op & kOpUnstroked) != 0) flags.unstroked = true;
    if (kind != kOpMoveTo && (op & kOpClose) == 0 && (op & kOpUnstroked) == 0 && current == first &&
        !(points.back() == current))
      startsAtFirst = true;
    current = points.back();
  }
  flags.wrap = endsClosed(figure) && startsAtFirst;
  return flags;
}

// Strokes a figure with unstroked segments run by run, each run ending at a gap; a closed figure
// that wraps round strokes its first segment again at the end, so that its start is a join.
XPSResult strokePiecewise(XPSJob& job, PDIState& state, XPSBrush& brush, const PDITransform& pen,
                          const XPSFigure& figure, bool wrap, bool snap) {
  PDIPath& path = state.path();
  XPSPathWriter writer{path, state.transform(), snap};
  const auto stored = figure.path.points();
  const PDIPoint first = stored.empty() ? PDIPoint{} : stored.front();
  path.PDIRnewpath();
  PDIPoint current;
  bool pending = false, degenerate = false;
  // The figure's first stroked segment, when it starts at the first point: its op and points.
  std::uint8_t firstOp = 0;
  std::array<PDIPoint, 3> firstPoints{};
  const auto emit = [&](std::uint8_t op, std::span<const PDIPoint> points) {
    const std::uint8_t saved = path.segmentFlags();
    path.setSegmentFlags(degenerate ? kOpJoinLimit : 0);
    const PDIResult code =
        (op & kOpKindMask) == kOpCurveTo ? writer.curveTo(points[0], points[1], points[2]) : writer.lineTo(points[0]);
    path.setSegmentFlags(saved);
    return code;
  };
  PDIPathCursor cursor(figure.path);
  std::uint8_t op = 0;
  std::span<const PDIPoint> points;
  while (cursor.next(op, points)) {
    const std::uint8_t kind = op & kOpKindMask;
    if ((op & kOpClose) != 0) {
      if ((op & kOpUnstroked) == 0) {
        if (writer.lineTo(first) != PDIResult::Ok) return XPSResult::PDIError;
        pending = true;
        if (wrap && firstOp != 0 &&
            emit(firstOp, std::span(firstPoints).first(firstOp == kOpCurveTo ? 3 : 1)) != PDIResult::Ok)
          return XPSResult::PDIError;
      }
      current = first;
      continue;
    }
    if (kind == kOpMoveTo) {
      if (writer.moveTo(points[0]) != PDIResult::Ok) return XPSResult::PDIError;
      current = points[0];
      continue;
    }
    if ((op & kOpUnstroked) != 0) {
      if (pending) RETURN_IF_FAILED(strokeUnderPen(job, state, brush, pen));
      path.PDIRnewpath();
      if (writer.moveTo(points.back()) != PDIResult::Ok) return XPSResult::PDIError;
      current = points.back();
      pending = false;
      continue;
    }
    const PDIMatrix& ctm = writer.transform.ctm();
    if (XPSNegligibleStep(ctm, current, points.back()) &&
        (kind != kOpCurveTo ||
         (XPSNegligibleStep(ctm, current, points[0]) && XPSNegligibleStep(ctm, current, points[1])))) {
      current = points.back();
      continue;
    }
    if ((op & kOpArcLeadIn) == 0 && (points.back() == current || (kind == kOpCurveTo && points[0] == current)))
      degenerate = true;
    const bool isFirst = wrap && firstOp == 0 && current == first;
    if (isFirst) {
      firstOp = kind;
      std::copy(points.begin(), points.end(), firstPoints.begin());
    }
    if (emit(op, points) != PDIResult::Ok) return XPSResult::PDIError;
    if (!isFirst) pending = true;
    current = points.back();
  }
  if (pending) RETURN_IF_FAILED(strokeUnderPen(job, state, brush, pen));
  path.PDIRnewpath();
  return XPSResult::Ok;
}

// Sets the dash, save where the state holds none and none is asked for: with no entries the
// offset and the length fall to zero, so the state is then already what the set would leave.
PDIResult setDash(PDIState& state, float offset, std::span<const PDIDashEntry> entries) {
  if (entries.empty() && state.dashes().empty() && state.dashOffset() == 0 && state.dashTotal() == 0)
    return PDIResult::Ok;
  return state.PDIRsetdash(offset, entries, 0);
}

}  // namespace

XPSStrokeSettings XPSStrokeSettings::of(const PDIState& state) {
  XPSStrokeSettings saved;
  saved.lineWidth = state.lineWidth;
  saved.miterLimit = state.miterLimit;
  saved.flatness = state.flatness;
  saved.lineJoin = state.lineJoin;
  saved.startCap = state.startCap;
  saved.endCap = state.endCap;
  saved.dashOffset = state.dashOffset();
  saved.dashes.assign(state.dashes().begin(), state.dashes().end());
  return saved;
}

void XPSStrokeSettings::restore(PDIState& state) const {
  state.lineWidth = lineWidth;
  state.miterLimit = miterLimit;
  state.flatness = flatness;
  state.lineJoin = lineJoin;
  state.startCap = startCap;
  state.endCap = endCap;
  static_cast<void>(setDash(state, dashOffset, dashes));
}

XPSResult XPSPathSetStrokeAttributes(PDIState& state, const XPSPathDrawable& path) {
  return catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    state.flatness = 1.0f;
    const float thickness = static_cast<float>(path.thickness);
    state.lineWidth = thickness;
    state.miterLimit = static_cast<float>(path.miterLimit);
    // A dash array of a few entries, as most are, is held here; a longer one moves to the heap.
    std::array<PDIDashEntry, 16> held{};
    std::vector<PDIDashEntry> spilled;
    std::span<PDIDashEntry> dashes;
    if ((path.present >> kDashArray & 1U) != 0) {
      std::string_view text = path.dashArray;
      float length = 0;
      std::size_t count = 0;
      for (; XPSParseFloat(0, text, length); ++count) {
        const PDIDashEntry entry{0, length * thickness};
        if (count < held.size()) {
          held[count] = entry;
          continue;
        }
        if (spilled.empty()) spilled.assign(held.begin(), held.end());
        spilled.push_back(entry);
      }
      dashes = count <= held.size() ? std::span(held).first(count) : std::span(spilled);
      if (!dashes.empty()) dashes.front().word = path.dashCap;
    }
    if (setDash(state, static_cast<float>(thickness * path.dashOffset), dashes) != PDIResult::Ok)
      return XPSResult::OutOfMemory;
    state.startCap = kCapBase + path.startLineCap;
    state.endCap = kCapBase + path.endLineCap;
    state.dashCap = kCapBase + path.dashCap;
    static constexpr std::uint32_t kJoins[] = {kJoinMiterClipped, kJoinBevel, kJoinRound};
    state.lineJoin = kJoins[path.lineJoin < 3 ? path.lineJoin : 0];
    return XPSResult::Ok;
  });
}

std::optional<XPSFigure> XPSPathConvertClosedLine(const XPSFigure& figure, std::pmr::memory_resource* memory) {
  if (!figure.closed) return std::nullopt;
  PDIPathCursor cursor(figure.path);
  std::uint8_t op = 0;
  std::span<const PDIPoint> points;
  // A move and at most three lines.
  std::array<PDIPoint, 4> stored{};
  std::size_t count = 0, lines = 0;
  while (cursor.next(op, points)) {
    if ((op & kOpUnstroked) != 0) return std::nullopt;  // its gaps must stay
    const std::uint8_t kind = op & kOpKindMask;
    if ((op & kOpClose) != 0) continue;
    if (kind == kOpMoveTo) {
      if (count != 0) return std::nullopt;
    } else if (kind != kOpLineTo || ++lines > 3) {
      return std::nullopt;
    }
    stored[count++] = points[0];
  }
  if (lines == 0) return std::nullopt;
  const std::span<const PDIPoint> vertices(stored.data(), count);
  // Every vertex on the line through the first two distinct ones, and the extreme ones along it.
  const PDIPoint origin = vertices.front();
  PDIPoint direction{};
  for (const PDIPoint& p : vertices)
    if (!(p == origin)) {
      direction = minus(p, origin);
      break;
    }
  if (direction == PDIPoint{}) return std::nullopt;  // no length: a dot, not a line
  PDIPoint low = origin, high = origin;
  float lowest = 0, highest = 0;
  for (const PDIPoint& p : vertices) {
    const PDIPoint offset = minus(p, origin);
    if (cross(offset, direction) != 0) return std::nullopt;
    const float along = offset.x * direction.x + offset.y * direction.y;
    if (along < lowest) lowest = along, low = p;
    if (along > highest) highest = along, high = p;
  }
  std::optional<XPSFigure> line;
  line.emplace(memory);
  line->closed = true;
  line->filled = figure.filled;
  line->start = low;
  PDIPath& path = line->path;
  if (path.PDIRmovetods(low) != PDIResult::Ok || path.PDIRlinetods(high) != PDIResult::Ok ||
      path.PDIRlinetods(low) != PDIResult::Ok || path.PDIRlinetods(high) != PDIResult::Ok ||
      path.PDIRclosepath() != PDIResult::Ok)
    return std::nullopt;
  return line;
}

// The figures as the current path, moved by the geometry's Transform; `filledOnly` takes only the
// filled ones.
XPSResult XPSPathDrawable::replayFigures(PDIState& state, bool filledOnly) {
  state.path().PDIRnewpath();
  XPSTransformScope geometry(state);
  if (data->transform) static_cast<void>(geometry.concat(data->transform->matrix));  // finite: see draw()
  if (state.transform().inverseStatus() != PDIResult::Ok) return XPSResult::Ok;
  return XPSGeometryReplay(state, *data, filledOnly, snapsToDevicePixels);
}

// The frame: transform, clip, visibility and opacity mask; then paint(). Each scope undoes exactly
// what it did, in reverse order.
XPSResult XPSPathDrawable::draw(XPSJob& job, PDIState& state) {
  if (!data) return XPSResult::InvalidAttribute;
  if (!fill && !stroke) return XPSResult::Ok;

  XPSTransformScope transform(state);
  if (renderTransform)
    RETURN_IF_FAILED(transform.concatElement(job.log, renderTransform->matrix, "Path", "RenderTransform"));
  if (data->transform &&
      !XPSTransformIsFinite(job.log, state.transform(), data->transform->matrix, "Path", "Data's Transform"))
    return XPSResult::Special;
  XPSClipScope clipLevel(state);
  if (clip) {
    // Drawing unclipped would show what the clip hides.
    if (clipLevel.save() != PDIResult::Ok) return XPSFail(job.log, XPSResult::PDIError, "Error from PDIRclipsave");
    const XPSResult clipped = XPSPathFigureDraw(state, job.log, clip, "Path");
    if (clipped == XPSResult::Special) return clipped;
    if (clipped != XPSResult::Ok) return XPSFail(job.log, XPSResult::PDIError, "XPS error processing clip path");
  }
  PDIBox box;
  const PDIResult visible = state.PDIRclipbboxds(box);
  if (visible == PDIResult::Empty) return XPSResult::Special;
  if (visible != PDIResult::Ok) return XPSFail(job.log, XPSResult::PDIError, "Error from PDIRclipbboxds");

  const DLRect bounds{static_cast<std::int32_t>(box.x0), static_cast<std::int32_t>(box.y0),
                      static_cast<std::int32_t>(box.x1), static_cast<std::int32_t>(box.y1)};
  XPSObjectKindScope kind(job, state);
  RETURN_IF_FAILED(kind.set(XPSObjectKind::Graphics));
  // The mask covers what the Path draws: its figures, and around them its stroke.
  XPSOpacityMaskScope masked(state);
  if (opacityMask) {
    RETURN_IF_FAILED(replayFigures(state, false));
    const float lineWidth = state.lineWidth;
    state.lineWidth = stroke ? static_cast<float>(thickness * std::max(1.0, miterLimit)) : 0.0f;
    const XPSResult code = masked.apply(job, *opacityMask, PDIMaskKind::Path);
    state.lineWidth = lineWidth;
    state.path().PDIRnewpath();
    if (code == XPSResult::PDIError)
      return XPSFail(job.log, code,
                     masked.failure() == PDIResult::NoMemory ? "XPS error setting opacity mask - not enough memory"
                                                             : "XPS error setting opacity mask");
    if (code != XPSResult::Ok) return code;
  }
  const XPSResult painted = paint(job, state, bounds);
  if (masked.finish() != XPSResult::Ok)
    return XPSFail(job.log, XPSResult::DLError, "XPSPathDraw unable to clear opacity bit mask");
  return painted;
}

// Alpha, a group when both fill and stroke draw, then the fill and the stroke.
XPSResult XPSPathDrawable::paint(XPSJob& job, PDIState& state, const DLRect& bounds) {
  XPSAlphaScope alpha(state);
  if (alpha.set(static_cast<float>(state.PDIRcurrentCA() * opacity)) != PDIResult::Ok)
    return XPSFail(job.log, XPSResult::PDIError, "XPS error processing setting alpha");
  // Fill and stroke compose as one object at the Path's alpha and under its mask; opaque and
  // unmasked, they need no group.
  XPSGroupScope group(state);
  XPSAlphaScope inside(state);
  if (fill && stroke && (state.PDIRcurrentCA() < 1 || (opacityMask && opacityMask->brushType != XPSBrushType::Solid))) {
    std::shared_ptr<DLColorSpace> space;
    XPSContentColors* colors = fill->colors != nullptr ? fill->colors : stroke->colors;
    if (colors == nullptr || colors->XPSGetBlendSpace(job, space) != XPSResult::Ok || !space)
      return XPSFail(job.log, XPSResult::InvalidParameter, "XPSPath error from XPSGetDLColorSpaces - blendSpace");
    // Nested deeper than the page holds groups, fill and stroke draw at the alpha one by one.
    if (group.begin(bounds, std::move(space), false, false) == PDIResult::Ok) {
      if (inside.set(1.0f) != PDIResult::Ok)
        return XPSFail(job.log, XPSResult::PDIError, "XPS error processing setting alpha");
    } else if (!group.pageIsFull()) {
      return XPSFail(job.log, XPSResult::LimitExceeded, "XPSPath error from PDIRbeginGroup");
    }
  }

  if (fill) RETURN_IF_FAILED(fillFigures(job, state));
  if (stroke) RETURN_IF_FAILED(strokeFigures(job, state, bounds));
  state.path().PDIRnewpath();
  return XPSResult::Ok;
}

// The figures filled with the fill brush, under the geometry's Transform.
XPSResult XPSPathDrawable::fillFigures(XPSJob& job, PDIState& state) {
  RETURN_IF_FAILED(replayFigures(state, true));
  if (const XPSResult code = fill->XPSBrushFill(job, state, data->fillRule); code != XPSResult::Ok)
    return XPSFail(job.log, code, "XPS error in XPSPathFill()");
  return XPSResult::Ok;
}

// The figures stroked with the stroke brush: the geometry's Transform moves them, the Path's own
// shapes the pen. Figures with unstroked sides are stroked run by run.
XPSResult XPSPathDrawable::strokeFigures(XPSJob& job, PDIState& state, const DLRect& bounds) {
  const XPSStrokeSettings saved = XPSStrokeSettings::of(state);
  struct Restore {
    const XPSStrokeSettings& settings;
    PDIState& state;
    ~Restore() { settings.restore(state); }
  } restore{saved, state};
  RETURN_IF_FAILED(XPSPathSetStrokeAttributes(state, *this));
  if (state.lineWidth > 0) {
    state.path().PDIRnewpath();
    // The figures move with the geometry's Transform; the pen keeps the Path's own.
    const PDITransform pen = state.transform();
    {
      XPSTransformScope geometry(state);
      if (data->transform) static_cast<void>(geometry.concat(data->transform->matrix));  // finite: see draw()
      if (state.transform().inverseStatus() != PDIResult::Ok) return XPSResult::Ok;
      // A closed line traced out and back twice shows joins at both ends; a dash pattern must walk
      // it once, or the second pass paints over the first one's gaps.
      const bool dashed = state.dashTotal() > 0 && std::isfinite(state.dashTotal());
      for (const XPSFigure& figure : data->figures) {
        const std::optional<XPSFigure> line = dashed ? std::nullopt : XPSPathConvertClosedLine(figure, &job.memory);
        const StrokeFlags flags = scanStrokeFlags(figure);
        if (!flags.unstroked) {
          RETURN_IF_FAILED(XPSFigureReplay(state, line ? *line : figure, snapsToDevicePixels));
          continue;
        }
        // Runs of one figure overlap at their joins: a knockout group keeps them from adding up,
        // and its content draws at alpha 1, since the group itself applies the alpha. Opaque
        // paint covers the same pixels however often it is laid, so it needs no group.
        XPSGroupScope knockout(state);
        XPSAlphaScope opaque(state);
        if (!paintsOpaque(state, *stroke)) {
          std::shared_ptr<DLColorSpace> space;
          if (stroke->colors == nullptr || stroke->colors->XPSGetBlendSpace(job, space) != XPSResult::Ok || !space)
            return XPSFail(job.log, XPSResult::InvalidParameter, "XPSPath error from XPSGetDLColorSpaces - blendSpace");
          // Nested deeper than the page holds groups, the runs draw at the alpha one by one.
          if (knockout.begin(bounds, std::move(space), false, true) == PDIResult::Ok) {
            if (opaque.set(1.0f) != PDIResult::Ok)
              return XPSFail(job.log, XPSResult::PDIError, "XPS error processing setting alpha");
          } else if (!knockout.pageIsFull()) {
            return XPSFail(job.log, XPSResult::PDIError, "XPSPath error from PDIRbeginGroup");
          }
        }
        if (!state.path().empty()) {
          if (const XPSResult code = strokeUnderPen(job, state, *stroke, pen); code != XPSResult::Ok)
            return XPSFail(job.log, code, "XPS error stroking path");
        }
        if (const XPSResult code = strokePiecewise(job, state, *stroke, pen, figure, flags.wrap, snapsToDevicePixels);
            code != XPSResult::Ok)
          return XPSFail(job.log, code, "XPS error from XPSPathFigureDrawStrokedElements()");
        state.path().PDIRnewpath();
      }
    }
    static_cast<void>(state.transform().set(pen.ctm(), &pen.inverse()));
    if (const XPSResult code = strokeWithBrush(job, state, *stroke); code != XPSResult::Ok)
      return XPSFail(job.log, code, "XPS error stroking path");
    if (const XPSResult code = drawZeroLengthFigures(job, state, *this); code != XPSResult::Ok)
      return XPSFail(job.log, code, "XPS error stroking path");
  }
  return XPSResult::Ok;
}

void installPathHandlers(ElementHandlers& handlers) { handlers.set(kPath, {pathStart, XPSNoChild, pathEnd}); }

}  // namespace xpsrender
