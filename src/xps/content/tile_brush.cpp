/*
 * Fills the current path with repeated copies of a brush's content, and reads the attributes that
 * give such a brush its boxes, tile mode, opacity and transform. The read also decides whether the
 * brush paints at all, which the fill checks first. The fill sets the alpha, composes overlapping
 * content in a group where needed, then hands PDIBrushFillTiles a painter that is called back for
 * tiles, average colours and object kinds. Those callbacks answer in PDI codes, so the painter
 * keeps the XPS result beside them for the fill to return. The brush holds the tile caches from
 * one fill to the next, under the page and visual depth they were made for.
 */
#include "xps/content/tile_brush.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "base/checked.h"
#include "base/number.h"

#include "color/color_math_dispatch.h"
#include "xps/content/device_colors.h"
#include "xps/content/scopes.h"
#include "xps/job.h"

namespace xpsrender {

namespace {

enum TileBrushAttribute : std::size_t {
  kOpacity = kTileBrushOpacity,
  kKey = 1,
  kTransform = 2,
  kViewbox = 3,
  kViewport = 4,
  kTileMode = 5,
  kViewboxUnits = 6,
  kViewportUnits = 7,
};

// "x,y,width,height", the numbers separated by commas and white space; false for any other text.
bool readBox(std::string_view text, PDIBox& box, bool& negative) {
  std::array<double, 4> v{};
  // A comma is skipped only ahead of the second and later numbers, so "0 0 10 10" reads as well as
  // "0,0,10,10", but ",0,0,10,10" fails.
  for (std::size_t i = 0; i < v.size(); ++i) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                             text.front() == '\n' || (i > 0 && text.front() == ',')))
      text.remove_prefix(1);
    // The number reader answers 0 where no digit stands; a box short of a number is not a box.
    if (!startsNumber(text)) return false;
    const std::optional<double> number = readNumber(text);
    if (!number) return false;
    v[i] = *number;
  }
  // Only white space may follow the fourth number: "0,0,10,10," is refused for its last comma.
  if (text.find_first_not_of(" \t\r\n") != std::string_view::npos) return false;
  // A negative size is still a readable box and is told apart, so that the caller can log it
  // differently. A size of zero is not negative.
  negative = v[2] < 0 || v[3] < 0;
  // The box holds corners, not sizes: "10,20,30,40" gives x0 10, y0 20, x1 40, y1 60. The sums are
  // made in double before they are narrowed.
  box = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[0] + v[2]),
         static_cast<float>(v[1] + v[3])};
  return true;
}

// Paints one tile: the viewbox mapped onto the viewport, then the content.
class TilePainter final : public PDITilePainter {
 public:
  TilePainter(XPSJob& job, XPSTileBrush& brush) : job_(job), brush_(brush) {}
  PDIResult PDIBrushPaint(PDIState& state) override {
    const PDIBox& from = brush_.viewbox;
    XPSTransformScope content(state);
    // A viewbox without area would divide by zero in the mapping, so its content is drawn under
    // the CTM as it stands. Only an image brush comes here with one, as other brushes then have
    // `paints` false.
    if (from.x1 > from.x0 && from.y1 > from.y0 &&
        content.concat(XPSViewboxToViewport(from.x0, from.y0, static_cast<double>(from.x1) - from.x0,
                                            static_cast<double>(from.y1) - from.y0, brush_.viewport)) != PDIResult::Ok)
      return PDIResult::Empty;
    result = brush_.XPSTileBrushDrawContent(job_, state);
    if (XPSDrawSucceeded(result)) return PDIResult::Ok;
    return result == XPSResult::NonOpaque ? PDIResult::NoTransparency : PDIResult::BrushFailed;
  }
  // The colour manager both keeps the blend space and converts into it. Means are written back
  // as sRGB colours, so only an 8-bit sRGB blend space averages there.
  DLXOwner* PDIBrushBlendSpace(std::shared_ptr<DLColorSpace>& space) override {
    // The cast of a null pointer gives null, so a brush without colour manager leaves here before
    // `colors` is used.
    auto* owner = dynamic_cast<DLXOwner*>(brush_.colors);
    if (owner == nullptr || brush_.colors->XPSGetBlendSpace(job_, space) != XPSResult::Ok || !space) return nullptr;
    if (space->spaceId != kSRGBId || space->format.components() != 3 || space->format.bitsPerComponent() != 8)
      return nullptr;
    return owner;
  }
  PDIResult PDIBrushSetAverage(PDIState& state, const PDIAverageColor& color) override {
    // Components already in the device's space go straight to the device as bytes, past the colour
    // manager: 0.5 becomes 128. At most four are sent.
    if (color.device) {
      std::array<std::uint8_t, 4> bytes{};
      for (std::uint32_t i = 0; i < color.count && i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(std::lround(std::clamp(color.components[i], 0.0f, 1.0f) * 255));
      const auto& device = state.currentDevice();
      if (device && device->DLSetColor(std::span(bytes).first(std::min<std::size_t>(color.count, 4))) != DLResult::Ok)
        return PDIResult::BrushFailed;
      return PDIResult::Ok;
    }
    if (color.count != 3 && color.count != 1) return PDIResult::BrushFailed;
    // The blend space's sRGB values, as linear scRGB.
    std::array<float, 4> values{color.alpha};
    // Alpha stands first and the three colours after it. A single component is a grey and is
    // repeated for all three.
    for (std::size_t i = 0; i < 3; ++i) values[i + 1] = XPSSRGBDecoded(color.components[color.count == 3 ? i : 0]);
    result = brush_.colors->XPSSetComputedColor(job_, state, values);
    if (result == XPSResult::OutOfMemory) return PDIResult::BrushNoMemory;
    return result == XPSResult::Ok ? PDIResult::Ok : PDIResult::BrushFailed;
  }
  PDIResult PDIBrushBeginContentFill(PDIState& state, std::optional<std::uint32_t> objectClass) override {
    // Pages send each kind of object as the class of the same number.
    const std::optional<XPSObjectKind> drawn =
        objectClass ? std::optional(static_cast<XPSObjectKind>(*objectClass)) : brush_.contentKind;
    if (!drawn) return PDIResult::Ok;
    // emplace ends an earlier scope first, which puts its kind back, so the new scope saves the
    // kind that held before either.
    result = kind_.emplace(job_, state).set(*drawn);
    return result == XPSResult::Ok ? PDIResult::Ok : PDIResult::BrushFailed;
  }
  void PDIBrushEndContentFill(PDIState&) override { kind_.reset(); }
  // Under an Opacity of the brush the samples are scaled as they are drawn.
  PDIContentAlpha PDIBrushContentAlpha() override {
    if (brush_.opacity != 1) return {PDIContentAlpha::Kind::Mixed};
    return brush_.XPSTileBrushContentAlpha();
  }
  // The outcome of the last callback that set it. XPSBrushFill reads it when the tiling fails, to
  // return the content's own code.
  XPSResult result = XPSResult::Ok;

 private:
  XPSJob& job_;
  XPSTileBrush& brush_;
  std::optional<XPSObjectKindScope> kind_;
};

}  // namespace

// Scales the box at x, y to the viewport's size, then shifts its corner onto the viewport's. With
// x 10, y 20, width 100, height 50 and a viewport from 0,0 to 200,200, the scales are 2 and 4 and
// the shifts -20 and -80, so 10,20 lands on 0,0 and 110,70 on 200,200. Width and height must not
// be zero.
PDIMatrix XPSViewboxToViewport(double x, double y, double width, double height, const PDIBox& viewport) {
  const double sx = (static_cast<double>(viewport.x1) - viewport.x0) / width;
  const double sy = (static_cast<double>(viewport.y1) - viewport.y0) / height;
  return {static_cast<float>(sx),
          0,
          0,
          static_cast<float>(sy),
          static_cast<float>(viewport.x0 - sx * x),
          static_cast<float>(viewport.y0 - sy * y),
          0};
}

XPSResult XPSTileBrush::XPSBrushFill(XPSJob& job, PDIState& state, FillRule rule) {
  // Having nothing to paint is no failure: the path is emptied and the page goes on.
  if (!paints || state.path().empty() ||
      !XPSTransformIsFinite(job.log, state.transform(), transform, XPSBrushElementName(brushType), "Transform")) {
    state.path().PDIRnewpath();
    return XPSResult::Ok;
  }
  XPSAlphaScope alpha(state);
  if (opacity < 1 && alpha.set(static_cast<float>(state.PDIRcurrentCA() * opacity)) != PDIResult::Ok) {
    state.path().PDIRnewpath();
    return XPSFail(job.log, XPSResult::NonOpaque,
                   "Warning: non-opaque transparency operation detected while parsing XPS");
  }
  // A visual's elements may overlap. Under an alpha below 1, or a soft mask in force here, they
  // are composed first, in a group that the alpha and the mask then apply to, so that none shows
  // through another.
  const PDISoftMaskList& masks = job.softMasks;
  // The masks count only for the device and group depth they were recorded with; a device that is
  // gone locks to null.
  const bool masked = masks.masks && !masks.masks->masks.empty() && masks.device.lock() == state.currentDevice() &&
                      masks.groupDepth == state.groupDepth();
  // The order of these scopes matters. They end in reverse: `inside` puts the outer alpha back,
  // the group ends under it, and only then does `alpha` undo the brush's opacity.
  XPSGroupScope group(state);
  XPSAlphaScope inside(state);
  PDIBox box;
  std::shared_ptr<DLColorSpace> space;
  if (brushType == XPSBrushType::Visual && (state.PDIRcurrentCA() < 1 || masked) && colors != nullptr &&
      state.PDIRpathclipbboxds(box, false) == PDIResult::Ok && colors->XPSGetBlendSpace(job, space) == XPSResult::Ok &&
      space) {
    // Rounds down on both sides of zero: 10.7 gives 10 and -0.5 gives -1, where a plain cast would
    // give 0.
    const auto pixel = [](float v) { return saturate<std::int32_t>(std::floor(v)); };
    // Inside the group the alpha is 1, or it would apply to each element and again to the group.
    // If no group begins, the elements are drawn directly under the reduced alpha.
    if (group.begin({pixel(box.x0), pixel(box.y0), pixel(box.x1), pixel(box.y1)}, std::move(space), true, false) ==
        PDIResult::Ok)
      static_cast<void>(inside.set(1.0f));
  }
  TilePainter painter(job, *this);
  // A new page drops both caches; a change of visual depth alone drops only the averages.
  if (cellCachePage != job.pageCount || averageCacheDepth != job.visualDepth) {
    if (cellCachePage != job.pageCount) cellCache = {};
    averageCache = {};
    cellCachePage = job.pageCount;
    averageCacheDepth = job.visualDepth;
  }
  const PDIResult code =
      PDIBrushFillTiles(state, {viewport, transform, tileMode, &cellCache, &averageCache}, painter, rule);
  if (code == PDIResult::Ok) return XPSResult::Ok;
  if (code == PDIResult::NoTransparency) return XPSResult::NonOpaque;
  // A failure of the content goes back under its own code. Past this line the content succeeded
  // and the tiling itself failed.
  if (!XPSDrawSucceeded(painter.result)) return painter.result;
  return XPSFail(job.log, XPSResult::PDIError, "Tile brush fill failed with PDI error %u", static_cast<unsigned>(code));
}

// Goes on after a bad attribute so that each one is logged, and answers the code of the last: a
// negative Viewbox with no Viewport answers StructureError. The boxes are read straight into the
// brush, so after a failure it may be partly filled.
XPSResult XPSTileBrushReadAttributes(XPSParser& parser, ElementRecord& record, XPSTileBrush& brush,
                                     std::string_view image) {
  const std::string_view name = record.entry != nullptr ? record.entry->name : std::string_view("TileBrush");
  XPSResult last = XPSResult::Ok;
  const auto fail = [&](XPSResult code, const char* format) {
    XPSLog(parser.log(), code, format, name);
    last = code;
  };
  bool negative = false;
  if (!record.has(kViewbox)) {
    fail(XPSResult::StructureError, "Missing %s Viewbox");
  } else if (!readBox(record[kViewbox].text, brush.viewbox, negative)) {
    fail(XPSResult::InvalidAttribute, "Unreadable %s Viewbox");
  } else if (negative && !image.empty()) {
    XPSLog(parser.log(), XPSResult::InvalidValue, "Invalid viewbox dimensions for image \"%s\"", image);
    last = XPSResult::InvalidValue;
  } else if (negative) {
    fail(XPSResult::InvalidValue, "Invalid %s Viewbox dimensions");
  }
  bool negativePort = false;
  if (!record.has(kViewport)) {
    fail(XPSResult::StructureError, "Missing %s Viewport");
  } else if (!readBox(record[kViewport].text, brush.viewport, negativePort)) {
    fail(XPSResult::InvalidAttribute, "Unreadable %s Viewport");
  } else if (negativePort) {
    fail(XPSResult::InvalidValue, "Invalid %s Viewport dimensions");
  }
  if (!record.has(kViewboxUnits)) fail(XPSResult::StructureError, "Missing %s ViewboxUnits");
  if (!record.has(kViewportUnits)) fail(XPSResult::StructureError, "Missing %s ViewportUnits");
  if (last != XPSResult::Ok) return last;

  brush.opacity = record.has(kOpacity) ? record[kOpacity].number : 1.0;
  brush.tileMode = record.has(kTileMode) ? static_cast<PDITileMode>(record[kTileMode].integer) : PDITileMode::None;
  std::shared_ptr<XPSMtrix> transform;
  RETURN_IF_FAILED(XPSAttributeAs(parser, record, kTransform, transform));
  brush.transform = transform ? transform->matrix : PDIMatrix{};
  // Compares the narrowed corners, so a width lost in rounding counts as none: x 16777216 with
  // width 1 has both edges at 16777216.
  const auto positive = [](const PDIBox& b) { return b.x1 > b.x0 && b.y1 > b.y0; };
  // An image's viewbox without width or height still shows the image: see XPSImageBrush.
  brush.paints = positive(brush.viewport) && (brush.brushType == XPSBrushType::Image || positive(brush.viewbox));
  return XPSMoveKey(record, kKey, brush);
}

}  // namespace xpsrender
