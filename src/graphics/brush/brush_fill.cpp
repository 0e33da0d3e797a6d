#include "graphics/brush/brush_fill.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "base/checked.h"
#include "base/scope_exit.h"
#include "display/pattern.h"
#include "display/recorder.h"
#include "graphics/geometry/fixed_point.h"
#include "raster/band.h"
#include "render/render_factory.h"

namespace xpsrender {

namespace {

constexpr float kAxisTolerance = 0.001f;
constexpr double kCellTolerance = 0.002;  // a cell is within 0.2 % of whole repeats
constexpr double kCloseCell = 1024.0;     // pixels of a side held closer than that for a far fill
constexpr double kLargeTile = 65536.0;    // device pixels of a tile drawn on its own
constexpr std::int32_t kAverageSide = 64;
// The pattern device asks whether groups inside a tile may blend; pages draw without transparency.
constexpr bool kNoTransparency = false;

PDIResult painted(PDIResult code) {
  if (code == PDIResult::Ok || code == PDIResult::Empty) return PDIResult::Ok;
  return code == PDIResult::NoTransparency ? code : PDIResult::BrushFailed;
}

// Puts back the path (emptied), the clip, the CTM and the constant alpha as the fill found them.
class FillFrame {
 public:
  explicit FillFrame(PDIState& state)
      : state_(state), saved_(state.PDIRpathsave()), ctm_(state.transform()), alpha_(state.PDIRcurrentCA()) {
    state.path() = saved_.path;
  }
  FillFrame(const FillFrame&) = delete;
  FillFrame& operator=(const FillFrame&) = delete;
  ~FillFrame() {
    state_.PDIRpathrestore(saved_);
    state_.path().PDIRnewpath();
    static_cast<void>(state_.transform().set(ctm_.ctm(), &ctm_.inverse()));
    if (state_.PDIRcurrentCA() != alpha_) static_cast<void>(state_.PDIRsetCA(alpha_));
  }
  const PDIPath& path() const { return saved_.path; }

 private:
  PDIState& state_;
  PDIPathSave saved_;
  PDITransform ctm_;
  float alpha_;
};

// Meets the clip with the current path by the rule and empties the path; Empty when nothing shows.
PDIResult clipToPath(PDIState& state, FillRule rule, PDIBox& box) {
  const PDIResult clipped = rule == FillRule::EvenOdd ? state.PDIReoclip() : state.PDIRclip();
  state.path().PDIRnewpath();
  if (clipped != PDIResult::Ok) return clipped;
  return state.PDIRclipbboxds(box);
}

// Draws on a private device with its own clip of width by height pixels from the origin, and
// puts the device, the clip and the CTM back at the end. The clips are moved aside and back, both
// in the state's memory, so that putting them back cannot fail.
class PrivateDevice {
 public:
  PrivateDevice(PDIState& state, std::shared_ptr<DLRenderDevice> device, std::uint32_t width, std::uint32_t height)
      : state_(state), block_(state.PDIRsavedevice()), clips_(std::move(state.clips())), ctm_(state.transform()) {
    state.setDevice(std::move(device), 0, 0);
    state.clips() = PDIClipStack(&state.memory());
    status_ = state.PDIRinitclip(width, height);
    if (status_ == PDIResult::Ok) status_ = state.PDIRsetCA(1.0f);
  }
  PrivateDevice(const PrivateDevice&) = delete;
  PrivateDevice& operator=(const PrivateDevice&) = delete;
  ~PrivateDevice() {
    state_.PDIRrestoredevice(block_);
    state_.clips() = std::move(clips_);
    state_.path().PDIRnewpath();
    static_cast<void>(state_.transform().set(ctm_.ctm(), &ctm_.inverse()));
  }
  PDIResult status() const { return status_; }

 private:
  PDIState& state_;
  PDIDeviceBlock block_;
  PDIClipStack clips_;
  PDITransform ctm_;
  PDIResult status_ = PDIResult::Ok;
};

PDIMatrix flipped(PDIMatrix m, const PDIBox& viewport, bool flipX, bool flipY) {
  const float w = viewport.x1 - viewport.x0, h = viewport.y1 - viewport.y0;
  // x -> 2 x0 + w - x mirrors the tile inside its own box; the same for y.
  if (flipX) m = {-m.a, -m.b, m.c, m.d, m.a * (2 * viewport.x0 + w) + m.tx, m.b * (2 * viewport.x0 + w) + m.ty, 0};
  if (flipY) m = {m.a, m.b, -m.c, -m.d, m.c * (2 * viewport.y0 + h) + m.tx, m.d * (2 * viewport.y0 + h) + m.ty, 0};
  return m;
}

bool flipsX(PDITileMode mode) { return mode == PDITileMode::FlipX || mode == PDITileMode::FlipXY; }
bool flipsY(PDITileMode mode) { return mode == PDITileMode::FlipY || mode == PDITileMode::FlipXY; }
bool odd(std::int64_t i) { return (i & 1) != 0; }

// Sets the tile's CTM, clips to the tile and paints it; the clip is put back afterwards.
PDIResult paintTile(PDIState& state, PDIBrushPainter& painter, const PDITileBrush& brush, const PDIMatrix& place,
                    bool flipX, bool flipY) {
  const PDIClipStack clips = state.clips();
  PDIResult code = state.transform().set(place);
  if (code == PDIResult::Ok) code = PDIBrushViewportClip(state, brush.viewport);
  if (code == PDIResult::Ok) {
    PDIBox box;
    if (state.PDIRclipbboxds(box) == PDIResult::Ok) {
      code = state.transform().set(flipped(place, brush.viewport, flipX, flipY));
      if (code == PDIResult::Ok) code = painted(painter.PDIBrushPaint(state));
    }
  } else {
    code = code == PDIResult::Empty ? PDIResult::Ok : code;
  }
  state.clips() = clips;
  state.path().PDIRnewpath();
  return code;
}

// The smallest whole number of repeats of `period` device pixels that lies within `tolerance` (a
// fraction) of a whole number of pixels, as that number of pixels (at least 1); 0 when that number
// would pass `limit`.
std::int32_t cellSide(double period, double tolerance, double limit) {
  // Repeats of a period this short cannot come within 0.2 % of a whole number of pixels before
  // they come within it of one pixel (below half a pixel they miss by all of it, and up to one
  // pixel they step through the 0.4 % around it): the search would take a repeat count for every
  // step of the period, billions of them for a tile a hair wide, or never end for none at all.
  constexpr double kShortPeriod = 0.001;
  if (!(period >= kShortPeriod)) return 1;
  double v = period;
  if (std::fabs(v - std::trunc(v)) / v <= tolerance)
    return std::max<std::int32_t>(1, saturate<std::int32_t>(std::trunc(v)));
  for (double n = 2;; ++n) {
    v = n * period;
    if (v > limit) return 0;
    const double whole = std::floor(v + 0.5);
    if (std::fabs(v - whole) / v <= tolerance) return std::max<std::int32_t>(1, saturate<std::int32_t>(whole));
  }
}

struct TileRange {
  std::int64_t ix0 = 0, jy0 = 0, ix1 = 0, jy1 = 0;
  double count() const { return (static_cast<double>(ix1) - ix0 + 1) * (static_cast<double>(jy1) - jy0 + 1); }
  double spread() const { return (static_cast<double>(ix1) - ix0) * (static_cast<double>(jy1) - jy0); }
};

std::int64_t tileIndex(double value) {
  constexpr double kLimit = static_cast<double>(std::int64_t{1} << 52);
  return static_cast<std::int64_t>(std::clamp(std::floor(value), -kLimit, kLimit));
}

// The tiles that the device box reaches, through the inverse of the brush-to-device matrix.
TileRange tileRange(const PDIMatrix& inverse, const PDIBox& device, const PDIBox& viewport) {
  double minX = std::numeric_limits<double>::max(), minY = minX, maxX = -minX, maxY = -minX;
  for (const PDIPoint corner :
       {PDIPoint{device.x0, device.y0}, PDIPoint{device.x1, device.y0}, PDIPoint{device.x1 + 1, device.y1 + 1},
        PDIPoint{device.x0, device.y1 + 1}, PDIPoint{device.x1 + 1, device.y0}, PDIPoint{device.x0, device.y1}}) {
    const PDIPoint p = inverse.transform(corner);
    minX = std::min<double>(minX, p.x), maxX = std::max<double>(maxX, p.x);
    minY = std::min<double>(minY, p.y), maxY = std::max<double>(maxY, p.y);
  }
  const double w = viewport.x1 - viewport.x0, h = viewport.y1 - viewport.y0;
  return {tileIndex((minX - viewport.x0) / w), tileIndex((minY - viewport.y0) / h), tileIndex((maxX - viewport.x0) / w),
          tileIndex((maxY - viewport.y0) / h)};
}

// Whether the tiles are drawn straight onto an opacity mask that asks, as its only fill, exactly
// upright or turned by a quarter (so that each tile covers whole columns on whole rows, which its
// place along one axis alone decides).
bool maskAsks(const PDIState& state, const PDIMatrix& m1) {
  const PDIMaskTileProbe* probe = state.maskTileProbe;
  return probe != nullptr && probe->tileFills == 1 && state.currentDevice().get() == state.alphaOnlyDevice &&
         ((m1.b == 0 && m1.c == 0) || (m1.a == 0 && m1.d == 0));
}

// Once the content is known to be of one alpha, the tiles still to be drawn are drawn through the
// mask's stand-in alone: Ok once the clip is met with it.
PDIResult meetStandIn(PDIState& state, std::uint8_t alpha) {
  PDIMaskTileProbe& probe = *state.maskTileProbe;
  const PDITransform ctm = state.transform();
  static_cast<void>(state.transform().set(PDIMatrix{}));
  state.path() = probe.standIn;
  const PDIResult clipped = state.PDIRclip();
  state.path().PDIRnewpath();
  static_cast<void>(state.transform().set(ctm.ctm(), &ctm.inverse()));
  if (clipped == PDIResult::Ok) probe.alpha = alpha;
  return clipped;
}

PDIResult tileByTile(PDIState& state, const PDITileBrush& brush, PDITilePainter& painter, const PDIMatrix& m1,
                     const TileRange& range) {
  bool asking = maskAsks(state, m1);
  std::optional<PDIClipStack> outer;  // the clip before the stand-in was met, put back at the end
  const ScopeExit restore([&] {
    if (outer) state.clips() = std::move(*outer);
  });
  // Tiles drawn one by one into a mask compose as ordinary content.
  const ScopedValue content(state.drawingMaskContent, false);
  const float w = brush.viewport.x1 - brush.viewport.x0, h = brush.viewport.y1 - brush.viewport.y0;
  for (std::int64_t i = range.ix0; i <= range.ix1; ++i) {
    for (std::int64_t j = range.jy0; j <= range.jy1; ++j) {
      state.memory().pollCancel(pmContext::kCancelStride);  // a tile is a drawing of its own
      const float ox = static_cast<float>(static_cast<double>(i) * w),
                  oy = static_cast<float>(static_cast<double>(j) * h);
      const PDIMatrix place{m1.a, m1.b, m1.c, m1.d, m1.a * ox + m1.c * oy + m1.tx, m1.b * ox + m1.d * oy + m1.ty, 0};
      RETURN_IF_FAILED(
          paintTile(state, painter, brush, place, flipsX(brush.mode) && odd(i), flipsY(brush.mode) && odd(j)));
      if (!asking) continue;
      // The content's samples are known once it has been drawn.
      const PDIContentAlpha alpha = painter.PDIBrushContentAlpha();
      if (alpha.kind == PDIContentAlpha::Kind::Unknown) continue;
      asking = false;
      if (alpha.kind != PDIContentAlpha::Kind::One) continue;
      outer.emplace(state.clips());
      RETURN_IF_FAILED(meetStandIn(state, alpha.alpha));
    }
  }
  return PDIResult::Ok;
}

RasterFormatCode cellFormat(const PDIState& state) {
  RasterFormatCode format;
  if (const auto& device = state.currentDevice();
      device && device->DLQuery(DLQueryKey::Format8Bit, &format) == DLResult::Ok && format.valid())
    return format;
  return DLFormat8BitVariant(state.deviceBlock().pageFormat);
}

// The painter's content fill, from its beginning to the end of the scope.
class ContentFill {
 public:
  ContentFill(PDIState& state, PDITilePainter& painter, std::optional<std::uint32_t> objectClass = std::nullopt)
      : state_(state), painter_(painter), status_(painter.PDIBrushBeginContentFill(state, objectClass)) {}
  ContentFill(const ContentFill&) = delete;
  ContentFill& operator=(const ContentFill&) = delete;
  ~ContentFill() { painter_.PDIBrushEndContentFill(state_); }
  PDIResult status() const { return status_; }

 private:
  PDIState& state_;
  PDITilePainter& painter_;
  PDIResult status_;
};

// Hands the cell to the device and fills the area with it.
PDIResult usePattern(PDIState& state, PDITilePainter& painter, std::shared_ptr<DLPatternCell> cell,
                     std::optional<std::uint32_t> objectClass, float originX, float originY, const FillFrame& frame,
                     FillRule rule) {
  const auto& device = state.currentDevice();
  if (!device) return PDIResult::Ok;
  const ContentFill content(state, painter, objectClass);
  RETURN_IF_FAILED(content.status());
  // Renderers read the origin when the pattern arrives.
  if (device->DLSetPatternOrigin(static_cast<std::int32_t>(originX), static_cast<std::int32_t>(originY)) !=
          DLResult::Ok ||
      device->DLSetPattern(std::move(cell)) != DLResult::Ok)
    return PDIResult::Refused;
  static_cast<void>(state.transform().set(PDIMatrix{}));
  state.path() = frame.path();
  const PDIResult filled = rule == FillRule::EvenOdd ? state.PDIReofill() : state.PDIRfill();
  return filled == PDIResult::Empty ? PDIResult::Ok : filled;
}

// Draws the tiles of one cell into a pattern and hands it to the device. Refused when the cell
// would not save work or cannot be made: the caller then draws tile by tile.
PDIResult patternCell(PDIState& state, const PDITileBrush& brush, PDITilePainter& painter, const PDIMatrix& m1,
                      const TileRange& range, PDIPoint tile, const PDIBox& box, const FillFrame& frame, FillRule rule) {
  const float w = brush.viewport.x1 - brush.viewport.x0, h = brush.viewport.y1 - brush.viewport.y0;
  const bool rot = std::fabs(m1.b) > kAxisTolerance;
  const PDIPoint repeat = m1.transformDistance({flipsX(brush.mode) ? 2 * w : w, flipsY(brush.mode) ? 2 * h : h});

  // The viewport's top-left corner on the device is the pattern's origin.
  float minX = std::numeric_limits<float>::max(), minY = minX;
  for (const PDIPoint corner :
       {PDIPoint{brush.viewport.x0, brush.viewport.y0}, PDIPoint{brush.viewport.x1, brush.viewport.y0},
        PDIPoint{brush.viewport.x0, brush.viewport.y1}, PDIPoint{brush.viewport.x1, brush.viewport.y1}}) {
    const PDIPoint p = m1.transform(corner);
    minX = std::min(minX, p.x), minY = std::min(minY, p.y);
  }
  // The cell repeats from the origin, and each repeat adds the cell's difference from whole tiles:
  // held to half a pixel over the fill's farthest pixel from the origin, so that the fill keeps
  // the tiles' places as a fill of the same brush drawn tile by tile does, and the two line up
  // where they meet. Where that would take a cell past the fill or past kCloseCell pixels, the
  // tiles are drawn one by one, unless there are too many of them to draw: then the cell is within
  // kCellTolerance only.
  const auto side = [](double period, double from, double near, double far) -> std::int32_t {
    const double reach = std::max(std::fabs(near - from), std::fabs(far + 1 - from));
    const double close = 0.5 / reach;
    if (!(close < kCellTolerance)) return cellSide(period, kCellTolerance, std::numeric_limits<double>::infinity());
    return cellSide(period, close, std::min(far + 1 - near + period, kCloseCell));
  };
  std::int32_t width = side(std::fabs(repeat.x), minX, box.x0, box.x1),
               height = side(std::fabs(repeat.y), minY, box.y0, box.y1);
  if (width == 0 || height == 0) {
    if (range.count() <= kPDIMaxTiles) return PDIResult::Refused;
    const auto loose = [](double period) {
      return cellSide(period, kCellTolerance, std::numeric_limits<double>::infinity());
    };
    if (width == 0) width = loose(std::fabs(repeat.x));
    if (height == 0) height = loose(std::fabs(repeat.y));
  }
  const double across = std::ceil(width / static_cast<double>(tile.x)),
               down = std::ceil(height / static_cast<double>(tile.y));
  if (across * down >= range.spread() || across * down > kPDIMaxTiles) return PDIResult::Refused;

  // The cell's first column (row) is the first pixel whose centre lies beyond that corner, as
  // fills count pixels, so that its first tile holds the centre of every column of the cell. With
  // the corner rounded to the nearest pixel, a corner on the first column's centre would leave
  // that column to the tile before, which the cell does not hold, and a seam would show.
  const auto firstPixel = [](float v) {
    return static_cast<float>((std::int64_t{PDIFloatToFixed(v)} + kFixedHalf) >> 8);
  };
  const float originX = firstPixel(minX), originY = firstPixel(minY);
  const RasterFormatCode format = cellFormat(state);
  const std::array<float, 6> placement{m1.a, m1.b, m1.c, m1.d, m1.tx - originX, m1.ty - originY};
  PDITileCellCache* cache = brush.cache;
  if (cache != nullptr && cache->cell && cache->format == format && cache->placement == placement &&
      cache->maskContent == state.drawingMaskContent && cache->cell->width == width && cache->cell->height == height)
    return usePattern(state, painter, cache->cell, cache->objectClass, originX, originY, frame, rule);

  auto cell = state.memory().makeShared<DLPatternCell>();
  if (!cell) return PDIResult::Refused;
  cell->width = width;
  cell->height = height;
  cell->tile = DLBuild::DLBuildCreate(state.memory(), format, DLBuild::kNoLimit, 0, height);
  if (!cell->tile) return PDIResult::Refused;
  auto pattern = DLPatternCreate(state.memory(), format, cell, &kNoTransparency, nullptr);
  if (!pattern) return PDIResult::Refused;
  {
    PrivateDevice inside(state, pattern, static_cast<std::uint32_t>(width) + 1, static_cast<std::uint32_t>(height) + 1);
    if (inside.status() != PDIResult::Ok) return PDIResult::Refused;
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(across); ++i) {
      for (std::int64_t j = 0; j < static_cast<std::int64_t>(down); ++j) {
        state.memory().pollCancel(pmContext::kCancelStride);
        const PDIMatrix place{m1.a,
                              m1.b,
                              m1.c,
                              m1.d,
                              placement[4] + static_cast<float>(i) * tile.x,
                              placement[5] + static_cast<float>(j) * tile.y,
                              0};
        const bool flipX = flipsX(brush.mode) && odd(rot ? j : i), flipY = flipsY(brush.mode) && odd(rot ? i : j);
        const PDIResult code = paintTile(state, painter, brush, place, flipX, flipY);
        if (code == PDIResult::NoTransparency) return code;
        if (code != PDIResult::Ok) return PDIResult::Refused;
      }
    }
  }
  // The cell is filled as one object of one class. Content drawn under several classes (an image
  // beside graphics or text) would take one class's colour conversion, screens and tag for all of
  // it: such content is drawn tile by tile, each object as its own class. A mask's content gives
  // only its alpha, which no class changes.
  if (!state.drawingMaskContent && pattern->drawnClasses().mixed()) return PDIResult::Refused;
  const std::optional<std::uint32_t> objectClass = pattern->drawnClasses().single();
  if (cache != nullptr) *cache = {cell, format, placement, objectClass, state.drawingMaskContent};
  return usePattern(state, painter, std::move(cell), objectClass, originX, originY, frame, rule);
}

// The format in which content is averaged on a page without a blend space: the page's colorants
// at 8 bits, one plane each, laid on paper.
RasterFormatCode averageFormat(RasterFormatCode page) {
  return RasterFormatCode::make(page.components(), 8, 8, page.additive(), false);
}

// The raster of at most 64 by 64 pixels that the content is painted into once to be averaged.
struct AverageRaster {
  std::int32_t columns = 4, rows = 4;
  pmUnique<DLXBand> blend;  // in the blend space, with alpha
  DLBandDesc band;          // in device colours, without
  DLPlaneStore store;
  std::shared_ptr<DLRenderDevice> device;
};

PDIResult makeAverageRaster(PDIState& state, DLXOwner* owner, const std::shared_ptr<DLColorSpace>& space,
                            RasterFormatCode format, float w, float h, AverageRaster& raster) {
  if (h / w >= 1.0f)
    raster.rows = std::clamp(saturate<std::int32_t>(std::trunc(4.0 * h / w)), 1, kAverageSide);
  else
    raster.columns = std::clamp(saturate<std::int32_t>(std::trunc(4.0 * w / h)), 1, kAverageSide);
  const auto columns = static_cast<std::uint32_t>(raster.columns), rows = static_cast<std::uint32_t>(raster.rows);
  if (owner != nullptr && space) {
    raster.blend = DLGroupBandCreate(state.memory(), *space, 0, 0, columns, rows);
    if (!raster.blend) return PDIResult::NoMemory;
    for (std::size_t i = 0; i < raster.blend->band.planeCount; ++i)
      std::memset(raster.blend->band.planes[i].data, 0, raster.blend->band.planes[i].size);
    raster.device = DLXRenderCreate(*owner, state.memory(), raster.blend->band, space);
    return raster.device ? PDIResult::Ok : PDIResult::NoMemory;
  }
  DLBandDesc& band = raster.band;
  band.width = raster.columns;
  band.height = raster.rows;
  band.format = format;
  if (DLBandDescSetPlanes(band, columns, rows, columns) != DLResult::Ok) return PDIResult::BrushFailed;
  const std::uint8_t paper = band.format.additive() ? 0xFF : 0;
  for (std::size_t i = 0; i < band.planeCount; ++i) {
    if (!raster.store.allocate(state.memory(), band, i, band.planes[i].size)) return PDIResult::NoMemory;
    std::memset(band.planes[i].data, paper, band.planes[i].size);
  }
  raster.device = DLRenderCreate(state.memory(), band, 0);
  return raster.device ? PDIResult::Ok : PDIResult::NoMemory;
}

// The mean: in the blend space weighted by alpha, with the mean alpha; in device colours, of
// every pixel, opaque. The blend raster keeps its colours unweighted and a clear pixel's colour
// means nothing, so each colour counts by its alpha: the one colour at the mean alpha that shows
// over any backdrop what the content shows there on average.
PDIAverageColor meanColor(const AverageRaster& raster) {
  PDIAverageColor mean;
  const auto pixels = static_cast<std::size_t>(raster.rows) * static_cast<std::size_t>(raster.columns);
  if (raster.blend) {
    const DLBandDesc& band = raster.blend->band;
    const DLPlaneDesc& colour = band.planes[0];
    const DLPlaneDesc& alpha = band.planes[1];
    mean.count = std::min<std::uint32_t>(
        static_cast<std::uint32_t>(colour.stride / static_cast<std::uint32_t>(raster.columns)), 4);
    std::array<double, 4> sums{};
    double coverage = 0;
    for (std::int32_t y = 0; y < raster.rows; ++y) {
      for (std::int32_t x = 0; x < raster.columns; ++x) {
        const double a = alpha.data[static_cast<std::size_t>(y) * alpha.stride + static_cast<std::size_t>(x)] / 255.0;
        const std::uint8_t* c =
            colour.data + static_cast<std::size_t>(y) * colour.stride + static_cast<std::size_t>(x) * mean.count;
        for (std::uint32_t k = 0; k < mean.count; ++k) sums[k] += a * c[k] / 255.0;
        coverage += a;
      }
    }
    for (std::uint32_t k = 0; k < mean.count; ++k)
      mean.components[k] = coverage > 0 ? static_cast<float>(sums[k] / coverage) : 0.0f;
    mean.alpha = static_cast<float>(coverage / static_cast<double>(pixels));
    return mean;
  }
  const DLBandDesc& band = raster.band;
  mean.device = true;
  mean.count = band.planeCount;
  for (std::size_t i = 0; i < band.planeCount && i < mean.components.size(); ++i) {
    std::uint64_t sum = 0;
    for (std::size_t p = 0; p < pixels; ++p) sum += band.planes[i].data[p];
    mean.components[i] = static_cast<float>(static_cast<double>(sum) / static_cast<double>(pixels) / 255.0);
  }
  return mean;
}

// Paints the content once into a small raster of the given kind, for its mean colour and the
// classes it was drawn under.
PDIResult paintForMean(PDIState& state, const PDITileBrush& brush, PDITilePainter& painter, DLXOwner* owner,
                       const std::shared_ptr<DLColorSpace>& space, RasterFormatCode format, PDIAverageColor& mean,
                       DLDrawnClasses& classes) {
  const float w = brush.viewport.x1 - brush.viewport.x0, h = brush.viewport.y1 - brush.viewport.y0;
  AverageRaster raster;
  RETURN_IF_FAILED(makeAverageRaster(state, owner, space, format, w, h, raster));
  {
    const auto tracker = state.memory().makeShared<DLClassTracker>(state.memory(), std::move(raster.device));
    if (!tracker) return PDIResult::NoMemory;
    PrivateDevice inside(state, tracker, static_cast<std::uint32_t>(raster.columns),
                         static_cast<std::uint32_t>(raster.rows));
    RETURN_IF_FAILED(inside.status());
    const float sx = static_cast<float>(raster.columns) / w, sy = static_cast<float>(raster.rows) / h;
    RETURN_IF_FAILED(
        state.transform().set(PDIMatrix{sx, 0, 0, sy, -brush.viewport.x0 * sx, -brush.viewport.y0 * sy, 0}));
    RETURN_IF_FAILED(painted(painter.PDIBrushPaint(state)));
    classes = tracker->classes();
  }
  mean = meanColor(raster);
  return PDIResult::Ok;
}

// Fills the area with the mean colour of the content, painted for it once a kind of raster.
PDIResult averaged(PDIState& state, const PDITileBrush& brush, PDITilePainter& painter, const FillFrame& frame,
                   FillRule rule) {
  std::shared_ptr<DLColorSpace> space;
  DLXOwner* owner = painter.PDIBrushBlendSpace(space);
  if (owner == nullptr) space.reset();
  const RasterFormatCode format = space ? RasterFormatCode{} : averageFormat(cellFormat(state));
  PDITileAverageCache* cache =
      state.maskTileProbe == nullptr && !state.drawingMaskContent ? brush.averageCache : nullptr;
  PDIAverageColor mean;
  DLDrawnClasses classes;
  if (cache != nullptr && cache->mean && cache->space == space && (space || cache->format == format)) {
    mean = *cache->mean;
    classes = cache->classes;
  } else {
    RETURN_IF_FAILED(paintForMean(state, brush, painter, owner, space, format, mean, classes));
    if (cache != nullptr) *cache = {mean, classes, space, format};
  }
  if (mean.alpha <= 0) return PDIResult::Ok;
  // Content of several classes has no one class to stand for it: its mean takes the brush's own
  // kind, or the Path's.
  const ContentFill content(state, painter, classes.single());
  RETURN_IF_FAILED(content.status());
  const PDIResult set = painter.PDIBrushSetAverage(state, mean);
  if (set == PDIResult::Empty) return PDIResult::Ok;
  if (set != PDIResult::Ok) return set == PDIResult::BrushNoMemory ? set : PDIResult::BrushFailed;
  static_cast<void>(state.transform().set(PDIMatrix{}));
  state.path() = frame.path();
  const PDIResult filled = rule == FillRule::EvenOdd ? state.PDIReofill() : state.PDIRfill();
  return filled == PDIResult::Empty ? PDIResult::Ok : filled;
}

}  // namespace

std::optional<PDIBox> PDIBrushSpaceExtent(const PDIState& state, const PDIMatrix& brush, const PDIBox& area) {
  const PDIMatrix& ctm = state.transform().ctm();
  const PDIMatrix& m = brush;
  const PDIBox& v = area;
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  // The largest term on the way from brush space to the device. The drawing works the same terms
  // out in floats, which carry some 2^-24 of each: far from the origin (a tile tens of millions of
  // units out that the brush brings back onto the page) that is pixels, more than the widening.
  double largest = 0;
  const auto terms = [&largest](std::initializer_list<double> values) {
    for (const double value : values) largest = std::max(largest, std::fabs(value));
  };
  for (const auto& [ux, uy] :
       {std::pair{v.x0, v.y0}, std::pair{v.x1, v.y0}, std::pair{v.x1, v.y1}, std::pair{v.x0, v.y1}}) {
    const double ax = double{m.a} * ux, cy = double{m.c} * uy, mtx = m.tx;
    const double bx0 = double{m.b} * ux, dy0 = double{m.d} * uy, mty = m.ty;
    const double bx = ax + cy + mtx, by = bx0 + dy0 + mty;
    const double dx = double{ctm.a} * bx + double{ctm.c} * by + ctm.tx,
                 dy = double{ctm.b} * bx + double{ctm.d} * by + ctm.ty;
    const double scale = std::max(
        {std::fabs(double{ctm.a}), std::fabs(double{ctm.b}), std::fabs(double{ctm.c}), std::fabs(double{ctm.d})});
    const double brushTerm =
        std::max({std::fabs(ax), std::fabs(cy), std::fabs(mtx), std::fabs(bx0), std::fabs(dy0), std::fabs(mty)});
    terms({double{ux}, double{uy}, brushTerm, bx, by, double{ctm.tx}, double{ctm.ty}, dx, dy, scale * brushTerm});
    x0 = std::min(x0, dx), y0 = std::min(y0, dy), x1 = std::max(x1, dx), y1 = std::max(y1, dy);
  }
  // Terms of at most 2^17 keep the floats' rounding within some tenths of a pixel.
  constexpr double kLargestTerm = 131072;
  if (!(largest <= kLargestTerm)) return std::nullopt;
  constexpr double kWidening = 2;
  return PDIBox{static_cast<float>(std::floor(x0) - kWidening), static_cast<float>(std::floor(y0) - kWidening),
                static_cast<float>(std::ceil(x1) + kWidening), static_cast<float>(std::ceil(y1) + kWidening)};
}

std::optional<PDIBox> PDITileBrushExtent(const PDIState& state, const PDITileBrush& brush) {
  if (brush.mode != PDITileMode::None) return std::nullopt;
  return PDIBrushSpaceExtent(state, brush.matrix, brush.viewport);
}

PDIResult PDIBrushViewportClip(PDIState& state, const PDIBox& viewport) {
  // A hair of a device pixel in user space, so that neighbouring tiles leave no seam.
  constexpr float kHairsToAPixel = 10000;
  PDIPoint pixel{1, 1};
  float e = 1.0f / kHairsToAPixel;
  if (state.transform().inverseStatus() == PDIResult::Ok) {
    pixel = state.transform().inverse().transformDistance(pixel);
    e = (std::fabs(pixel.x) + std::fabs(pixel.y)) / kHairsToAPixel;
  }
  const PDITransform& t = state.transform();
  PDIPath& path = state.path();
  path.PDIRnewpath();
  if (path.PDIRmoveto(t, {viewport.x0 - e, viewport.y0 - e}) != PDIResult::Ok ||
      path.PDIRlineto(t, {viewport.x1 + e, viewport.y0 - e}) != PDIResult::Ok ||
      path.PDIRlineto(t, {viewport.x1 + e, viewport.y1 + e}) != PDIResult::Ok ||
      path.PDIRlineto(t, {viewport.x0 - e, viewport.y1 + e}) != PDIResult::Ok ||
      path.PDIRclosepath() != PDIResult::Ok) {
    path.PDIRnewpath();
    return PDIResult::HugeCoordinate;
  }
  const PDIResult code = state.PDIRclip();
  path.PDIRnewpath();
  return code;
}

PDIResult PDIBrushFillGradient(PDIState& state, PDIBrushPainter& painter, FillRule rule) {
  FillFrame frame(state);
  PDIBox box;
  const PDIResult visible = clipToPath(state, rule, box);
  if (visible == PDIResult::Empty) return PDIResult::Ok;
  RETURN_IF_FAILED(visible);
  return painted(painter.PDIBrushPaint(state));
}

PDIResult PDIBrushFillTiles(PDIState& state, const PDITileBrush& brush, PDITilePainter& painter, FillRule rule,
                            bool tileByTileOnly) {
  if (state.maskTileProbe != nullptr) ++state.maskTileProbe->tileFills;
  FillFrame frame(state);
  PDIBox box;
  const PDIResult visible = clipToPath(state, rule, box);
  if (visible == PDIResult::Empty) return PDIResult::Ok;
  RETURN_IF_FAILED(visible);
  const float w = brush.viewport.x1 - brush.viewport.x0, h = brush.viewport.y1 - brush.viewport.y0;
  if (!(w > 0) || !(h > 0)) return PDIResult::Ok;
  if (state.transform().concat(brush.matrix) != PDIResult::Ok) return PDIResult::Ok;
  const PDIMatrix m1 = state.transform().ctm();
  if (brush.mode == PDITileMode::None) return paintTile(state, painter, brush, m1, false, false);

  PDIMatrix inverse;
  if (PDIRinvertmatrix(m1, inverse) != PDIResult::Ok || PDIMatrixDecompose(m1) != PDIResult::Ok) return PDIResult::Ok;
  const TileRange range = tileRange(inverse, box, brush.viewport);
  const bool rectilinear = (std::fabs(m1.a) <= kAxisTolerance && std::fabs(m1.d) <= kAxisTolerance) ||
                           (std::fabs(m1.b) <= kAxisTolerance && std::fabs(m1.c) <= kAxisTolerance);
  const PDIPoint extent = m1.transformDistance({w, h});
  const PDIPoint tile{std::fabs(extent.x), std::fabs(extent.y)};
  bool average = false;
  if (tile.x < 1 && tile.y < 1) {
    const PDIPoint other = m1.transformDistance({-w, h});
    average = rectilinear || (std::fabs(other.x) < 1 && std::fabs(other.y) < 1);
  }
  if (average) return averaged(state, brush, painter, frame, rule);
  if (!tileByTileOnly && rectilinear && static_cast<double>(tile.x) * tile.y < kLargeTile && range.spread() > 4) {
    const PDIResult code = patternCell(state, brush, painter, m1, range, tile, box, frame, rule);
    if (code != PDIResult::Refused) return code;
  }
  // More tiles than are worth drawing one by one (slivers, say): the eye sees their mean.
  if (range.count() > kPDIMaxTiles) return averaged(state, brush, painter, frame, rule);
  return tileByTile(state, brush, painter, m1, range);
}

}  // namespace xpsrender
