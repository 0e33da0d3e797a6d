#include "xps/content/scopes.h"

#include <cmath>

#include "page/page.h"
#include "xps/job.h"

namespace xpsrender {

bool XPSGroupScope::pageIsFull() const {
  // The page's first level is the page itself.
  return state_.currentDevice() == state_.PDIGetPageDevice() && state_.groupDepth() + 1 >= DLPage::kMaxGroupDepth;
}

bool XPSNegligibleStep(const PDIMatrix& ctm, PDIPoint from, PDIPoint to) {
  constexpr float kNegligible = 0.0001f;
  constexpr double kNegligibleOnDevice = 0.01;
  const float dx = to.x - from.x, dy = to.y - from.y;
  if (!(std::fabs(dx) < kNegligible && std::fabs(dy) < kNegligible)) return false;
  return std::fabs(static_cast<double>(ctm.a) * dx + static_cast<double>(ctm.c) * dy) < kNegligibleOnDevice &&
         std::fabs(static_cast<double>(ctm.b) * dx + static_cast<double>(ctm.d) * dy) < kNegligibleOnDevice;
}

bool XPSTransformIsFinite(MessageLog& log, const PDITransform& current, const PDIMatrix& matrix,
                          std::string_view element, std::string_view holder) {
  if (!matrix.isFinite()) {
    XPSLog(log, XPSResult::Ok, "%s not drawn: its %s is not finite", element, holder);
    return false;
  }
  std::int32_t serials = 0;
  if (!PDIRconcatmatrix(current.ctm(), matrix, serials).isFinite()) {
    XPSLog(log, XPSResult::Ok, "%s not drawn: its %s times the current transform is not finite", element, holder);
    return false;
  }
  return true;
}

XPSObjectKindScope::XPSObjectKindScope(XPSJob& job, PDIState& state) : job_(job), state_(state) {}

XPSObjectKindScope::~XPSObjectKindScope() {
  if (saved_) static_cast<void>(job_.colors->XPSSetObjectKind(job_, state_, *saved_));
}

XPSResult XPSObjectKindScope::set(XPSObjectKind kind) {
  if (job_.colors == nullptr) return XPSResult::Ok;
  if (!saved_) saved_ = job_.colors->XPSCurrentObjectKind();
  return job_.colors->XPSSetObjectKind(job_, state_, kind);
}

namespace {

// The outline alone: the segments go in without the unstroked flag, which would make the next
// close return to the end of an unstroked side instead of to the figure's start. The strokes of
// figures with unstroked sides read the flags from the figure itself.
PDIResult replayFigure(PDIPath& path, XPSPathWriter& writer, const XPSFigure& figure) {
  path.setSegmentFlags(0);
  const PDIMatrix& ctm = writer.transform.ctm();
  const auto negligible = [&](PDIPoint from, PDIPoint to) { return XPSNegligibleStep(ctm, from, to); };
  const std::span<const PDIPoint> all = figure.path.points();
  const std::span<const std::uint8_t> ops = figure.path.ops();
  PDIResult code = PDIResult::Ok;
  PDIPoint current;
  std::size_t at = 0;  // the first point of op `i`
  for (std::size_t i = 0; code == PDIResult::Ok && i < ops.size(); ++i) {
    const std::uint8_t op = ops[i];
    const std::size_t count = (op & kOpKindMask) == kOpCurveTo ? 3 : 1;
    if (at + count > all.size()) break;
    const std::span<const PDIPoint> points = all.subspan(at, count);
    at += count;
    if ((op & kOpClose) != 0) {
      code = path.PDIRclosepath();
      current = points.back();
    } else if ((op & kOpKindMask) == kOpMoveTo) {
      code = writer.moveTo(points[0]);
      current = points[0];
    } else if (negligible(current, points.back()) &&
               ((op & kOpKindMask) != kOpCurveTo ||
                (negligible(current, points[0]) && negligible(current, points[1])))) {
      // A curve that comes back to where it started still draws its loop: only one whose control
      // points lie there too is dropped.
      continue;
    } else if ((op & kOpKindMask) == kOpCurveTo) {
      code = writer.curveTo(points[0], points[1], points[2]);
      current = points.back();
    } else if (writer.snap) {
      code = writer.lineTo(points[0]);
      current = points[0];
    } else {
      // The lines of the same op that follow, up to one that is dropped, go in one call.
      const std::size_t first = at - 1;
      current = points[0];
      while (i + 1 < ops.size() && ops[i + 1] == op && at < all.size() && !negligible(current, all[at])) {
        current = all[at++];
        ++i;
      }
      code = path.PDIRlinesto(writer.transform, all.subspan(first, at - first));
    }
  }
  return code;
}

}  // namespace

XPSResult XPSGeometryReplay(PDIState& state, const XPSGeometry& geometry, bool filledOnly, bool snap) {
  PDIPath& path = state.path();
  XPSPathWriter writer{path, state.transform(), snap};
  const std::uint8_t savedFlags = path.segmentFlags();
  PDIResult code = PDIResult::Ok;
  for (const XPSFigure& figure : geometry.figures) {
    if (filledOnly && !figure.filled) continue;
    code = replayFigure(path, writer, figure);
    if (code != PDIResult::Ok) break;
  }
  path.setSegmentFlags(savedFlags);
  return code == PDIResult::Ok ? XPSResult::Ok : XPSResult::PDIError;
}

XPSResult XPSFigureReplay(PDIState& state, const XPSFigure& figure, bool snap) {
  PDIPath& path = state.path();
  XPSPathWriter writer{path, state.transform(), snap};
  const std::uint8_t savedFlags = path.segmentFlags();
  const PDIResult code = replayFigure(path, writer, figure);
  path.setSegmentFlags(savedFlags);
  return code == PDIResult::Ok ? XPSResult::Ok : XPSResult::PDIError;
}

XPSResult XPSPathFigureDraw(PDIState& state, MessageLog& log, const std::shared_ptr<const XPSGeometry>& geometry,
                            std::string_view element) {
  state.path().PDIRnewpath();
  XPSResult code = XPSResult::Ok;
  PDIClipStack::PDIClipSource source;
  {
    XPSTransformScope transform(state);
    if (geometry->transform)
      RETURN_IF_FAILED(transform.concatElement(log, geometry->transform->matrix, element, "Clip's Transform"));
    // A geometry does not change while it is held, so the same one under the same transform makes
    // the same path: the elements of a page that share one clip take the node that the first made.
    source = {geometry, state.transform().ctm(), state.flatness, state.widenThinRectangles, geometry->fillRule};
    if (state.clips().PDIClipFromSource(source)) return XPSResult::Ok;
    // A figure that is not filled bounds no area, so it keeps nothing of what the clip holds.
    if (state.transform().inverseStatus() == PDIResult::Ok) code = XPSGeometryReplay(state, *geometry, true);
  }
  if (code != XPSResult::Ok) return XPSFail(log, code, "XPS error in XPSPathFigureDraw()");
  const PDIClipNode* const top = state.clips().top();
  const std::optional<PDIClipNode> parent = top ? std::optional<PDIClipNode>(*top) : std::nullopt;
  const PDIResult clipped = geometry->fillRule == FillRule::NonZero ? state.PDIRclip() : state.PDIReoclip();
  state.path().PDIRnewpath();
  if (clipped != PDIResult::Ok) return XPSFail(log, XPSResult::PDIError, "XPS error in XPSPathFigureDraw()");
  if (parent) state.clips().PDIClipKeepSource(std::move(source), *parent);
  return XPSResult::Ok;
}

}  // namespace xpsrender
