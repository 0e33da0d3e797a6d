#include "graphics/brush/opacity_mask.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "base/checked.h"
#include "base/scope_exit.h"
#include "raster/raster.h"

namespace xpsrender {

bool PDIMaskShortCuts = true;

namespace {

constexpr std::uint8_t kOpaque = 255;

// An alpha-only device converts no colours.
class AlphaOnly final : public DLXOwner {
 public:
  DLResult convertPixels(const DLColorSpace&, const DLColorSpace&, DLColorConverter*, std::uint32_t,
                         const std::uint8_t*, std::uint8_t*, std::size_t) override {
    return DLResult::NotSupported;
  }
  DLResult convertRamp(const DLColorSpace&, const DLColorSpace&, DLColorConverter*, std::span<const std::int64_t>,
                       std::span<const std::int64_t>, std::size_t, std::uint8_t*) override {
    return DLResult::NotSupported;
  }
};

std::int32_t toPixel(double value) { return saturate<std::int32_t>(std::trunc(value)); }
// The pixel after the one that holds `value`, which saturates as toPixel does.
std::int32_t pastPixel(double value) { return saturate<std::int32_t>(std::trunc(value) + 1); }

// The box of the mask in device pixels, x1 and y1 exclusive; false when it holds no pixel.
bool maskBox(PDIState& state, PDIMaskKind kind, DLRect& out) {
  PDIBox box, clip;
  if (state.PDIRpathclipbboxds(box, kind == PDIMaskKind::Path) != PDIResult::Ok) return false;
  const PDIPoint unit = state.transform().ctm().transformDistance({1, 1});
  const double margin = 0.5 * state.lineWidth * std::hypot(unit.x, unit.y);
  std::int32_t x0 = std::max(0, toPixel(box.x0 - margin)), y0 = std::max(0, toPixel(box.y0 - margin));
  std::int32_t x1 = std::max(0, pastPixel(box.x1 + margin)), y1 = std::max(0, pastPixel(box.y1 + margin));
  // Growing never reaches past what the clip lets through.
  if (state.PDIRclipbboxds(clip) == PDIResult::Ok) {
    x0 = std::max(x0, toPixel(std::floor(clip.x0))), y0 = std::max(y0, toPixel(std::floor(clip.y0)));
    x1 = std::min(x1, pastPixel(std::floor(clip.x1))), y1 = std::min(y1, pastPixel(std::floor(clip.y1)));
  }
  out = {x0, y0, x1, y1};
  return x1 - x0 >= 1 && y1 - y0 >= 1;
}

// A band for a mask of width × height at (0, 0), not cleared: the buffer of the kept mask raster
// when nothing else holds that raster any more and the buffer is large enough, else a new one. A
// kept buffer too small for this mask is let go before the new one is taken.
pmUnique<DLXBand> maskBand(PDIState& state, std::uint32_t width, std::uint32_t height) {
  const std::shared_ptr<IMGRaster> kept = std::move(state.keptMaskRaster);
  if (!kept || kept.use_count() != 1)
    return DLAlphaBandCreate(state.memory(), width, static_cast<std::int32_t>(height));
  pmBuffer<std::uint8_t> buffer = kept->store.release(0);
  const std::size_t bytes = std::size_t{width} * height;
  if (buffer.size() < bytes) {
    buffer.reset();
    return DLAlphaBandCreate(state.memory(), width, static_cast<std::int32_t>(height));
  }
  auto result = state.memory().makeUnique<DLXBand>();
  if (result == nullptr) return nullptr;
  DLBandDesc& band = result->band;
  band = kept->band;
  band.x = band.y = 0;
  band.width = static_cast<std::int32_t>(width);
  band.height = static_cast<std::int32_t>(height);
  DLPlaneDesc& plane = band.planes[0];
  plane.width = plane.stride = width;
  plane.height = height;
  plane.size = plane.secondSize = static_cast<std::uint32_t>(bytes);
  result->store.adopt(band, 0, std::move(buffer));
  return result;
}

// Installs a list of one mask on the current device.
PDIResult install(PDIState& state, PDISoftMaskList& current, std::shared_ptr<const DLSoftMaskArray> masks) {
  const auto& device = state.currentDevice();
  if (!device) return PDIResult::Ok;
  const DLResult answer = device->DLSetSoftMask(masks, 0);
  if (answer == DLResult::Impossible) return PDIResult::NoTransparency;
  if (answer != DLResult::Ok) return PDIResult::NoMemory;
  current = {std::move(masks), 0, device, state.groupDepth()};
  return PDIResult::Ok;
}

// Installs an empty list of masks: the mask shows nothing.
PDIResult installNothing(PDIState& state, PDISoftMaskList& current) {
  auto none = state.memory().makeShared<DLSoftMaskArray>(&state.memory());
  if (!none) return PDIResult::NoMemory;
  return install(state, current, std::move(none));
}

// Paints the brush over the box (x1 and y1 exclusive) onto the mask device at full opacity, then
// puts the device, the path, the clip and the constant alpha back.
PDIResult paintMask(PDIState& state, const std::shared_ptr<DLXDevice>& maskDevice, const DLRect& box,
                    PDIBrushPainter& painter) {
  const PDIDeviceBlock block = state.PDIRsavedevice();
  const PDIPathSave saved = state.PDIRpathsave();
  const float alpha = state.PDIRcurrentCA();
  state.setDevice(maskDevice, block.originX, block.originY);
  PDIResult code = state.PDIRsetCA(1.0f);
  PDIPath& path = state.path();
  const auto x0 = static_cast<float>(box.x0), y0 = static_cast<float>(box.y0);
  const auto x1 = static_cast<float>(box.x1), y1 = static_cast<float>(box.y1);
  if (code == PDIResult::Ok &&
      (path.PDIRmovetods({x0, y0}) != PDIResult::Ok || path.PDIRlinetods({x1, y0}) != PDIResult::Ok ||
       path.PDIRlinetods({x1, y1}) != PDIResult::Ok || path.PDIRlinetods({x0, y1}) != PDIResult::Ok ||
       path.PDIRclosepath() != PDIResult::Ok))
    code = PDIResult::NoMemory;
  if (code == PDIResult::Ok) {
    const ScopedValue content(state.drawingMaskContent, true);
    const ScopedValue alphaOnly(state.alphaOnlyDevice, maskDevice.get());
    code = painter.PDIBrushPaint(state);
  }
  state.PDIRrestoredevice(block);
  state.PDIRpathrestore(saved);
  static_cast<void>(state.PDIRsetCA(alpha));
  return code == PDIResult::Empty ? PDIResult::Ok : code;
}

// Whether the brush can be painted as a few rows (or columns) of the box and copied to the rest:
// it repeats along one axis, no mask shows through, and the clip is a rectangle, which may cut
// only the box's first and last row or column (the box lies within the clip's box to the pixel).
// Each of the three paints lays out all the brush's strips again, which only a box of many rows
// (or columns) repays.
PDIBrushRepeat repeatOf(PDIState& state, PDIBrushPainter& painter, const DLRect& box, bool inherits) {
  if (inherits) return PDIBrushRepeat::None;
  const PDIClipNode* clip = state.clips().top();
  if (clip == nullptr || clip->empty || (clip->polygon && !clip->polygon->rectangle)) return PDIBrushRepeat::None;
  const PDIBrushRepeat repeat = painter.PDIBrushRepeats(state);
  constexpr std::int32_t kLeast = 64;
  if (repeat == PDIBrushRepeat::Rows && box.y1 - box.y0 >= kLeast) return repeat;
  if (repeat == PDIBrushRepeat::Columns && box.x1 - box.x0 >= kLeast) return repeat;
  return PDIBrushRepeat::None;
}

// Paints the first, second and last row (or column) of the box, and copies the second over the
// others: what painting the whole box gives, as every row the clip does not cut is alike.
PDIResult paintRepeated(PDIState& state, const std::shared_ptr<DLXDevice>& maskDevice, const DLRect& box,
                        PDIBrushPainter& painter, PDIBrushRepeat repeat, const DLPlaneDesc& plane) {
  const bool rows = repeat == PDIBrushRepeat::Rows;
  const std::int32_t first = rows ? box.y0 : box.x0, last = (rows ? box.y1 : box.x1) - 1;
  for (const std::int32_t at : {first, first + 1, last}) {
    const DLRect slice = rows ? DLRect{box.x0, at, box.x1, at + 1} : DLRect{at, box.y0, at + 1, box.y1};
    RETURN_IF_FAILED(paintMask(state, maskDevice, slice, painter));
  }
  const auto width = static_cast<std::size_t>(box.x1 - box.x0), height = static_cast<std::size_t>(box.y1 - box.y0);
  std::uint8_t* const data = plane.data;
  if (rows) {
    const std::uint8_t* const second = data + plane.stride;
    for (std::size_t y = 2; y + 1 < height; ++y) std::memcpy(data + y * plane.stride, second, width);
  } else {
    for (std::size_t y = 0; y < height; ++y) {
      std::uint8_t* const row = data + y * plane.stride;
      std::memset(row + 2, row[1], width - 3);
    }
  }
  return PDIResult::Ok;
}

// Whether the clip lets every pixel of the box through (x1 and y1 exclusive): a box clip that
// holds them, or a rectangle that holds the whole squares of them within its box.
bool clipHoldsBox(PDIState& state, const DLRect& box) {
  const PDIClipNode* clip = state.clips().top();
  if (clip == nullptr || clip->empty || (clip->polygon && !clip->polygon->rectangle)) return false;
  if (state.PDIClipRectInside(box.x0, box.y0, box.x1 - 1, box.y1 - 1) == 1) return true;
  if (!clip->polygon) return false;
  const PDIBox& pixels = clip->box;  // inclusive
  const PDIBox rectangle = clip->polygon->list.box();
  const auto x0 = static_cast<float>(box.x0), y0 = static_cast<float>(box.y0);
  const auto x1 = static_cast<float>(box.x1), y1 = static_cast<float>(box.y1);
  return pixels.x0 <= x0 && pixels.y0 <= y0 && x1 - 1 <= pixels.x1 && y1 - 1 <= pixels.y1 && rectangle.x0 <= x0 &&
         rectangle.y0 <= y0 && x1 <= rectangle.x1 && y1 <= rectangle.y1;
}

// The box's first row and, below it, its first column, as a path in device space.
bool edgesOf(const DLRect& box, PDIPath& path) {
  const auto x0 = static_cast<float>(box.x0), y0 = static_cast<float>(box.y0);
  const auto x1 = static_cast<float>(box.x1), y1 = static_cast<float>(box.y1);
  for (const PDIBox& part : {PDIBox{x0, y0, x1, y0 + 1}, PDIBox{x0, y0 + 1, x0 + 1, y1}}) {
    if (path.PDIRmovetods({part.x0, part.y0}) != PDIResult::Ok ||
        path.PDIRlinetods({part.x1, part.y0}) != PDIResult::Ok ||
        path.PDIRlinetods({part.x1, part.y1}) != PDIResult::Ok ||
        path.PDIRlinetods({part.x0, part.y1}) != PDIResult::Ok || path.PDIRclosepath() != PDIResult::Ok)
      return false;
  }
  return true;
}

// Whether the first row and column of the mask hold `alpha` alone.
bool edgesHold(const DLPlaneDesc& plane, std::size_t width, std::size_t height, std::uint8_t alpha) {
  const std::uint8_t* const first = plane.data;
  if (!std::all_of(first, first + width, [alpha](std::uint8_t value) { return value == alpha; })) return false;
  for (std::size_t y = 1; y < height; ++y)
    if (plane.data[y * plane.stride] != alpha) return false;
  return true;
}

// Paints the brush over the box. Tiles of one alpha v drawn one by one, exactly upright or turned
// by a quarter, are drawn through the box's first row and column alone once v is known; when those
// hold v throughout, so does the whole box, which is filled with v. Otherwise the box is cleared
// and painted whole. The tiles cover whole columns on whole rows, so a pixel
// lies under as many tiles as its column meets times as many as its row meets, and shows what
// that many layers of v compose to over the clear band (the clip lets the whole box through and
// no mask shows through). One layer gives v, none gives 0, and more give v again only when a
// layer over v leaves v (then every count from one on does): v on the first row and column means
// one layer (or, in that case, at least one) on every column and row, so on every pixel.
PDIResult paintThroughEdges(PDIState& state, const std::shared_ptr<DLXDevice>& maskDevice, const DLRect& box,
                            PDIBrushPainter& painter, bool inherits, const DLPlaneDesc& plane) {
  if (inherits || !PDIMaskShortCuts || box.x1 - box.x0 < 2 || box.y1 - box.y0 < 2 || !clipHoldsBox(state, box))
    return paintMask(state, maskDevice, box, painter);
  PDIMaskTileProbe probe{PDIPath(&state.memory())};
  if (!edgesOf(box, probe.standIn)) return PDIResult::NoMemory;
  {
    const ScopedValue asked(state.maskTileProbe, &probe);
    RETURN_IF_FAILED(paintMask(state, maskDevice, box, painter));
  }
  if (!probe.alpha) return PDIResult::Ok;  // painted whole
  const auto width = static_cast<std::size_t>(box.x1 - box.x0), height = static_cast<std::size_t>(box.y1 - box.y0);
  const std::uint8_t v = *probe.alpha;
  if (v != 0 && v != kOpaque && edgesHold(plane, width, height, v)) {
    for (std::size_t y = 0; y < height; ++y) std::memset(plane.data + y * plane.stride, v, width);
    return PDIResult::Ok;
  }
  // Clear again what the tiles drew (the first ones whole, until their alpha was known), and
  // paint the whole box.
  for (std::size_t y = 0; y < height; ++y) std::memset(plane.data + y * plane.stride, 0, width);
  return paintMask(state, maskDevice, box, painter);
}

// The w × h pixels of a mask raster from (x0, y0) within its box, as a band of their own placed
// where they lie on the page; null when they are more than half of `whole` pixels (keeping them
// all costs little more) or without memory.
pmUnique<DLXBand> partOf(PDIState& state, const IMGRaster& raster, std::size_t x0, std::size_t y0, std::size_t w,
                         std::size_t h, std::size_t whole) {
  const DLBandDesc& band = raster.band;
  if (w * h > whole / 2) return nullptr;
  pmUnique<DLXBand> part =
      DLAlphaBandCreate(state.memory(), static_cast<std::uint32_t>(w), static_cast<std::int32_t>(h));
  if (!part) return nullptr;
  const DLPlaneDesc& from = band.planes[0];
  const DLPlaneDesc& to = part->band.planes[0];
  for (std::size_t y = 0; y < h; ++y) std::memcpy(to.data + y * to.stride, from.data + (y0 + y) * from.stride + x0, w);
  part->band.x = static_cast<std::int32_t>(static_cast<std::size_t>(band.x) + x0);
  part->band.y = static_cast<std::int32_t>(static_cast<std::size_t>(band.y) + y0);
  part->band.format = band.format;
  return part;
}

// The pixels of a raster whose values are not 0, x1 and y1 exclusive, relative to its box; all 0
// when there are none.
DLRect nonZeroPart(const IMGRaster& raster) {
  const DLBandDesc& band = raster.band;
  const DLPlaneDesc& plane = band.planes[0];
  const auto width = static_cast<std::size_t>(band.width), height = static_cast<std::size_t>(band.height);
  std::size_t x0 = width, x1 = 0, y0 = height, y1 = 0;  // x1 and y1 exclusive
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* const row = plane.data + y * plane.stride;
    const std::size_t first = DLFirstNonZero(row, width);
    if (first == width) continue;
    x0 = std::min(x0, first);
    x1 = std::max(x1, DLPastLastNonZero(row, width));
    y0 = std::min(y0, y), y1 = y + 1;
  }
  if (y1 == 0) return {};
  return {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::int32_t>(x1),
          static_cast<std::int32_t>(y1)};
}

std::size_t areaOf(const DLRect& box) {
  return static_cast<std::size_t>(box.x1 - box.x0) * static_cast<std::size_t>(box.y1 - box.y0);
}

// The part of a painted mask that is not 0, as a raster of its own when that is at most half of
// it; null to keep the whole. Beyond its box a mask in force is 0, so the zeros around what the
// brush painted tell nothing, and a Canvas without a Clip has its mask painted over the whole
// page (a soft-edged picture or a shadow), which the page would keep until it is finished.
std::shared_ptr<IMGRaster> paintedPart(PDIState& state, const IMGRaster& raster) {
  const DLBandDesc& band = raster.band;
  DLRect painted = nonZeroPart(raster);
  if (painted.y1 == 0) painted = {0, 0, 1, 1};  // nothing painted: one clear pixel says as much
  pmUnique<DLXBand> part =
      partOf(state, raster, static_cast<std::size_t>(painted.x0), static_cast<std::size_t>(painted.y0),
             static_cast<std::size_t>(painted.x1 - painted.x0), static_cast<std::size_t>(painted.y1 - painted.y0),
             static_cast<std::size_t>(band.width) * static_cast<std::size_t>(band.height));
  if (!part) return nullptr;
  const DLBandDesc desc = part->band;
  return DLRasterFromBand(state.memory(), part->store.release(0), desc, desc.x, desc.y);
}

// Installs the part of a painted raster as a list of one soft mask, or the whole raster when
// there is no part. The whole raster, when its part goes in force alone, stays for the next mask
// to paint in.
PDIResult installPart(PDIState& state, PDISoftMaskList& current, std::shared_ptr<IMGRaster> part,
                      std::shared_ptr<IMGRaster> raster) {
  auto masks = state.memory().makeShared<DLSoftMaskArray>(&state.memory());
  if (!masks) return PDIResult::NoMemory;
  const bool listed = catchOutOfMemory(false, [&] {
    masks->masks.push_back(part ? part : raster);
    return true;
  });
  if (!listed) return PDIResult::NoMemory;
  state.keptMaskRaster = std::move(raster);
  return install(state, current, std::move(masks));
}

// The painted alpha as a clip pushed on the device when it is only clear and opaque (not for
// glyphs), else as a list of one soft mask.
PDIResult installRaster(PDIState& state, PDISoftMaskList& current, std::shared_ptr<IMGRaster> raster, const DLRect& box,
                        PDIMaskKind kind) {
  if (kind != PDIMaskKind::Glyphs &&
      DLRasterClassifyAlpha(state.memory(), raster->band.planes[0], true) == DLResult::Ok) {
    // Only 0 and 255, both: a clip does the same, cheaper.
    std::shared_ptr<DLClip> clip;
    const DLResult made =
        DLClipFromRaster(state.memory(), *raster, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0, clip);
    if (made == DLResult::Ok && clip) {
      const auto& device = state.currentDevice();
      const DLResult pushed = device ? device->DLPushClip(std::move(clip)) : DLResult::Ok;
      if (pushed == DLResult::ClipEmpty) return installNothing(state, current);
      if (pushed != DLResult::Ok) return PDIResult::Refused;
      return PDIResult::MaskIsClip;
    }
  }
  std::shared_ptr<IMGRaster> part = paintedPart(state, *raster);
  return installPart(state, current, std::move(part), std::move(raster));
}

// Paints the brush over the mask's box (x1 and y1 exclusive) into a raster of `part` of it alone,
// a raster placed where that part lies. Beyond what the mask device holds its pixels are dropped;
// within it they are those that painting the whole box gives.
PDIResult paintRaster(PDIState& state, const PDISoftMaskList& current, PDIBrushPainter& painter, const DLRect& box,
                      const DLRect& part, std::shared_ptr<IMGRaster>& raster) {
  const auto width = static_cast<std::uint32_t>(part.x1 - part.x0);
  const auto height = static_cast<std::uint32_t>(part.y1 - part.y0);
  if (!checkedMultiply(std::size_t{width}, std::size_t{height})) return PDIResult::NoMemory;
  pmUnique<DLXBand> band = maskBand(state, width, height);
  if (!band) return PDIResult::NoMemory;
  band->band.x = part.x0;
  band->band.y = part.y0;
  AlphaOnly owner;
  std::shared_ptr<DLXDevice> maskDevice = DLXRenderCreate(owner, state.memory(), band->band, nullptr);
  if (!maskDevice) return PDIResult::NoMemory;
  // The mask in force on this device shows through the new one.
  const auto& outer = state.currentDevice();
  const bool inherits =
      current.masks && outer && current.device.lock() == outer && current.groupDepth == state.groupDepth();
  if (inherits && maskDevice->DLSetSoftMask(current.masks, current.outside) != DLResult::Ok) return PDIResult::NoMemory;
  // The short cuts read and write the raster as the whole box; a raster of a part of it is painted plainly.
  const bool whole = part == box;
  const PDIBrushRepeat repeat = whole ? repeatOf(state, painter, box, inherits) : PDIBrushRepeat::None;
  const DLPlaneDesc& plane = band->band.planes[0];
  PDIResult painted = PDIResult::Ok;
  if (repeat != PDIBrushRepeat::None)
    painted = paintRepeated(state, maskDevice, box, painter, repeat, plane);
  else if (whole)
    painted = paintThroughEdges(state, maskDevice, box, painter, inherits, plane);
  else
    painted = paintMask(state, maskDevice, box, painter);
  maskDevice.reset();
  RETURN_IF_FAILED(painted);
  const DLBandDesc desc = band->band;
  raster = DLRasterFromBand(state.memory(), band->store.release(0), desc, part.x0, part.y0);
  return raster ? PDIResult::Ok : PDIResult::NoMemory;
}

// The part of the mask's box that the brush can paint, when the brush tells where its content
// reaches and that part is at most half of the box; beyond it the mask is 0. One pixel at the
// box's corner when the content reaches none of the box.
std::optional<DLRect> reachOf(PDIState& state, const PDIBrushPainter& painter, const DLRect& box) {
  if (!state.boundOpacityMasks) return std::nullopt;
  const std::optional<PDIBox> extent = painter.PDIBrushExtent(state);
  if (!extent) return std::nullopt;
  DLRect reach{std::max(box.x0, toPixel(extent->x0)), std::max(box.y0, toPixel(extent->y0)),
               std::min(box.x1, toPixel(extent->x1)), std::min(box.y1, toPixel(extent->y1))};
  if (reach.x1 <= reach.x0 || reach.y1 <= reach.y0) reach = {box.x0, box.y0, box.x0 + 1, box.y0 + 1};
  if (areaOf(reach) > areaOf(box) / 2) return std::nullopt;
  return reach;
}

// Installs a mask painted over the reach of its brush alone as a soft mask, the raster that the
// whole box painted would give: its part that is not 0, or one clear pixel at the box's corner.
PDIResult installReached(PDIState& state, PDISoftMaskList& current, std::shared_ptr<IMGRaster> raster,
                         const DLRect& box) {
  const DLBandDesc& band = raster->band;
  const DLRect painted = nonZeroPart(*raster);
  pmUnique<DLXBand> part;
  if (painted.y1 == 0) {
    part = DLAlphaBandCreate(state.memory(), 1, 1);
    if (part) {
      part->band.planes[0].data[0] = 0;
      part->band.x = box.x0, part->band.y = box.y0;
      part->band.format = band.format;
    }
  } else {
    // Within half of the box, as the reach is.
    part = partOf(state, *raster, static_cast<std::size_t>(painted.x0), static_cast<std::size_t>(painted.y0),
                  static_cast<std::size_t>(painted.x1 - painted.x0), static_cast<std::size_t>(painted.y1 - painted.y0),
                  areaOf(box));
  }
  std::shared_ptr<IMGRaster> kept;
  if (part) {
    const DLBandDesc desc = part->band;
    kept = DLRasterFromBand(state.memory(), part->store.release(0), desc, desc.x, desc.y);
  }
  return installPart(state, current, std::move(kept), std::move(raster));
}

// A glyph run sees a clip polygon in every pixel that the polygon touches, which a fill of the
// mask's brush through it would leave out where the pixel's centre lies outside: while the mask of
// a run, or of a Canvas whose content may hold runs, is painted, the clip is the box of those
// pixels, and the content's own drawing cuts the rest (other content by the pixels' centres).
class GlyphClipScope {
 public:
  GlyphClipScope(PDIState& state, PDIMaskKind kind) : state_(state) {
    const PDIClipNode* top = state.clips().top();
    if (kind == PDIMaskKind::Path || top == nullptr || top->empty || !top->polygon) return;
    kept_ = *top;
    const PDIBox b = top->bounds();
    state.clips().PDIRcliprestoreTop(
        PDIClipNode{{std::floor(b.x0), std::floor(b.y0), std::floor(b.x1), std::floor(b.y1)}, nullptr, false});
  }
  ~GlyphClipScope() {
    if (kept_) state_.clips().PDIRcliprestoreTop(*kept_);
  }
  GlyphClipScope(const GlyphClipScope&) = delete;
  GlyphClipScope& operator=(const GlyphClipScope&) = delete;

 private:
  PDIState& state_;
  std::optional<PDIClipNode> kept_;
};

}  // namespace

PDIResult PDIBrushSetOpacityMask(PDIState& state, PDISoftMaskList& current, PDIBrushPainter& painter,
                                 PDIMaskKind kind) {
  DLRect box;
  if (!maskBox(state, kind, box)) return PDIResult::Ok;
  const GlyphClipScope clip(state, kind);
  std::shared_ptr<IMGRaster> raster;
  if (const std::optional<DLRect> reach = reachOf(state, painter, box)) {
    RETURN_IF_FAILED(paintRaster(state, current, painter, box, *reach, raster));
    // A mask of only 0 and 255 that holds 255 is a clip over the whole box, where it is 0 beyond
    // the reach: that clip is made from the whole box painted, as it is for any other brush.
    const DLResult alpha = DLRasterClassifyAlpha(state.memory(), raster->band.planes[0], true);
    if (kind == PDIMaskKind::Glyphs || alpha == DLResult::Mismatch || alpha == DLResult::AllZero)
      return installReached(state, current, std::move(raster), box);
    state.keptMaskRaster = std::move(raster);
  }
  RETURN_IF_FAILED(paintRaster(state, current, painter, box, box, raster));
  return installRaster(state, current, std::move(raster), box, kind);
}

void PDISoftMaskCutToGroup(PDIState& state, const PDISoftMaskList& current) {
  const auto& device = state.currentDevice();
  if (!current.masks || current.masks->masks.size() != 1 || !current.masks->masks.front() || !device ||
      device != state.PDIGetPageDevice() || current.device.lock() != device || current.groupDepth != state.groupDepth())
    return;
  DLBox drawn;
  if (device->DLQuery(DLQueryKey::EndedGroupBox, &drawn) != DLResult::Ok) return;
  IMGRaster& raster = *current.masks->masks.front();
  const DLBandDesc& band = raster.band;
  const std::int64_t right = std::int64_t{band.x} + band.width, bottom = std::int64_t{band.y} + band.height;
  std::int64_t x0 = std::max<std::int64_t>(band.x, drawn.x0), y0 = std::max<std::int64_t>(band.y, drawn.y0);
  std::int64_t x1 = std::min<std::int64_t>(right, std::int64_t{drawn.x1} + 1);
  std::int64_t y1 = std::min<std::int64_t>(bottom, std::int64_t{drawn.y1} + 1);
  const bool none = drawn.empty() || x0 >= x1 || y0 >= y1;
  if (none) x0 = band.x, y0 = band.y, x1 = x0 + 1, y1 = y0 + 1;
  pmUnique<DLXBand> part =
      partOf(state, raster, static_cast<std::size_t>(x0 - band.x), static_cast<std::size_t>(y0 - band.y),
             static_cast<std::size_t>(x1 - x0), static_cast<std::size_t>(y1 - y0),
             static_cast<std::size_t>(band.width) * static_cast<std::size_t>(band.height));
  if (!part) return;                           // the whole mask stays, as good
  if (none) part->band.planes[0].data[0] = 0;  // the group drew nothing: the mask shows nothing
  raster.band = part->band;
  raster.store.adopt(raster.band, 0, part->store.release(0));
}

PDIResult PDISoftMaskListRestore(PDIState& state, PDISoftMaskList& current, const PDISoftMaskList& saved) {
  const auto& device = state.currentDevice();
  current = saved;
  if (!device) return PDIResult::Ok;
  // No mask is an empty list: a recording drops a missing one. A mask installed on this device
  // outside the group now open is not in force inside it.
  std::shared_ptr<const DLSoftMaskArray> masks = saved.masks;
  if (masks && saved.device.lock() == device && saved.groupDepth != state.groupDepth()) masks.reset();
  if (!masks) masks = state.memory().makeShared<DLSoftMaskArray>(&state.memory());
  if (!masks) return PDIResult::NoMemory;
  const DLResult answer = device->DLSetSoftMask(std::move(masks), saved.outside);
  return answer == DLResult::Ok ? PDIResult::Ok : PDIResult::Refused;
}

}  // namespace xpsrender
