#include "render/band/band_renderer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "base/checked.h"
#include "base/result.h"
#include "color/space_table.h"
#include "display/format_query.h"
#include "display/recorder.h"
#include "raster/bit_row.h"
#include "render/render_factory.h"

namespace xpsrender {
namespace {

using band::BitRows;
using band::Box;
using band::Plane;
using band::SamplePlane;
using band::Word;

std::int32_t floor32(std::int32_t x) { return static_cast<std::int32_t>(floorDivide<std::int64_t>(x, 32) * 32); }

// The words a plane row needs for `width` pixels of `bits`.
std::int64_t rowBytes(std::int64_t width, int bits) { return (width * bits + 31) / 32 * 4; }

// Whether a plane's buffer holds `height` rows of `width` pixels of `bits`.
bool holds(const DLPlaneDesc& plane, std::int64_t width, std::int64_t height, int bits) {
  return plane.data != nullptr && plane.stride % 4 == 0 && plane.stride >= rowBytes(width, bits) &&
         std::int64_t{plane.size} >= std::int64_t{plane.stride} * height;
}

// A plane's screen at the renderer's depth: one of the screen's renderings.
class ScreenRows final : public band::LevelScreen {
 public:
  ScreenRows(std::shared_ptr<DLScreen> screen, DLScreenRendering& rendering)
      : screen_(std::move(screen)), rendering_(rendering) {}

  std::uint32_t classify(std::uint8_t level) const override {
    const std::uint32_t value = rendering_.classifyRun({&level, 1});
    return value >= DLScreenRendering::kNeedsScreening ? kNeedsScreening : value;
  }
  void screen(std::span<const std::uint8_t> levels, Word* destination, std::int32_t x, std::int32_t y) const override {
    rendering_.screenLevels(levels.data(), destination, x, y, static_cast<std::uint32_t>(levels.size()));
  }
  std::uint32_t id() const override { return rendering_.screenId(); }
  const DLScreenRendering* comparingRendering() const override {
    return rendering_.comparesBytes() ? &rendering_ : nullptr;
  }
  std::pair<std::int32_t, std::int32_t> period() const override {
    const DLScreenRendering::Geometry& geometry = rendering_.geometry();
    if (geometry.rowShift != 0) return {0, 0};
    return {static_cast<std::int32_t>(geometry.width), static_cast<std::int32_t>(geometry.height)};
  }
  std::optional<band::LevelTile> tile(std::uint8_t level) const override {
    std::shared_ptr<const DLScreenTile> cell = rendering_.getTile(level);
    if (cell == nullptr || cell->bits.empty()) return std::nullopt;
    const DLScreenRendering::Geometry& geometry = rendering_.geometry();
    const auto* bits = reinterpret_cast<const Word*>(cell->bits.data());
    return band::LevelTile{cell,
                           bits,
                           geometry.stride / 4,
                           static_cast<std::int32_t>(geometry.width),
                           static_cast<std::int32_t>(geometry.height),
                           static_cast<std::int32_t>(geometry.rowShift)};
  }

 private:
  std::shared_ptr<DLScreen> screen_;  // which owns the rendering
  DLScreenRendering& rendering_;
};

}  // namespace

template <int Bits>
std::uint8_t DLBandRenderer<Bits>::tagOfClass(std::uint32_t objectClass) {
  return DLTagOfClass(objectClass);
}

template <int Bits>
DLBandRenderer<Bits>::DLBandRenderer(pmContext& memory, const band::BandFormat& format, const DLBandDesc& band,
                                     std::uint32_t flag)
    : DLRenderDevice(memory, static_cast<DLDeviceType>(format.deviceType), band.format),
      format_(format),
      band_(band),
      flag_(flag & ~(kRenderUncleared | kRenderFinishes)),
      uncleared_((flag & kRenderUncleared) != 0),
      finishes_((flag & kRenderFinishes) != 0),
      core_(memory, format) {}

template <int Bits>
void DLBandRenderer<Bits>::settle(bool erase) {
  if (!uncleared_) return;
  uncleared_ = false;
  const bool erased = erase && core_.fillBandSetsAll();
  for (const DLPlaneDesc& plane : band_.activePlanes()) {
    if (plane.type == PlaneType::Coverage)
      std::memset(plane.data, 0, std::size_t{plane.stride} * static_cast<std::uint32_t>(band_.height));
  }
  if (!erased) core_.fillPlanes(0);
}

template <int Bits>
DLResult DLBandRenderer<Bits>::DLFinish() {
  settle();
  core_.finishFill();
  if (held_ != nullptr) {
    const auto held = core_.heldPlanes();
    *held_ = {held.value.has_value(),
              held.value.value_or(0),
              band_.height,
              held.dirtyTop,
              held.dirtyBottom,
              true,
              {},
              held.value ? std::move(cells_) : nullptr};
    for (std::size_t p = 0; p < held.clean.size() && p < held_->clean.size(); ++p) held_->clean[p] = held.clean[p];
    held_ = nullptr;
  }
  return DLResult::Ok;
}

template <int Bits>
bool DLBandRenderer<Bits>::attach() {
  using Target = typename band::BandCore<Bits>::PlaneTarget;
  if (band_.width < 0 || band_.height < 0 || band_.planeCount > DLBandDesc::kMaxPlanes) return false;
  std::vector<Target> planes;
  std::optional<Target> coverage;
  // A plane that only fetches keeps no pixels of the caller's: the renderer draws into its own
  // buffer, which the fetch reads when the band is delivered.
  for (std::size_t i = 0; i < band_.planeCount; ++i) {
    DLPlaneDesc& plane = band_.planes[i];
    if (plane.data != nullptr || plane.fetch == nullptr) continue;
    const std::int64_t bytes = std::int64_t{plane.stride} * band_.height;
    if (plane.size == 0 && bytes <= 0xFFFFFFFF) plane.size = static_cast<std::uint32_t>(bytes);
    if (plane.size == 0 || !ownPlanes_[i].allocateZeroed(memory(), plane.size)) return false;
    plane.data = ownPlanes_[i].data();
  }
  for (const DLPlaneDesc& plane : band_.activePlanes()) {
    const bool isCoverage = plane.type == PlaneType::Coverage;
    // A plane that cannot hold the band is refused rather than written past.
    if (!holds(plane, band_.width, band_.height, isCoverage ? 1 : Bits)) return false;
    const Target target{reinterpret_cast<Word*>(plane.data), plane.stride / 4, static_cast<Plane>(plane.type)};
    if (isCoverage)
      coverage = target;
    else
      planes.push_back(target);
  }
  if (!core_.attach(band_.x, band_.y, band_.width, band_.height, planes, coverage)) return false;
  if (format_.tag) core_.setTag(0);
  if (format_.tag && finishes_) core_.letFillsWait();
  // Planes that their owner keeps between bands: the core writes only what differs from what they
  // hold, and says at the end what that is.
  if (uncleared_ && band_.held != nullptr && !format_.tag && !coverage &&
      std::none_of(ownPlanes_.begin(), ownPlanes_.end(), [](const auto& own) { return own.size() > 0; })) {
    held_ = band_.held;
    held_->updated = false;
    const bool known = held_->known && held_->rows == band_.height;
    // Below 8 bits the core fills whole rows.
    if constexpr (Bits >= 8) keepCells(known);
    core_.holdPlanes(known ? std::optional<std::uint8_t>(held_->value) : std::nullopt, held_->dirtyTop,
                     held_->dirtyBottom, held_->clean, cells_ != nullptr ? cells_->bits.data() : nullptr);
    // The band is read only once it is finished, or asked for.
    core_.letFillsWait();
  }
  band_.held = nullptr;
  return catchOutOfMemory(false, [&] {
    screens_.resize(planes.size());
    return true;
  });
}

template <int Bits>
void DLBandRenderer<Bits>::keepCells(bool known) {
  cells_ = std::move(held_->cells);
  if (known && cells_ != nullptr && cells_->fits(band_.height, band_.width)) return;
  // Cells that nothing tells of: every cell of a dirty row may differ. Without memory for them the
  // dirty rows are filled whole.
  cells_ = memory().template makeShared<DLDirtyCells>();
  const std::int64_t words = DLDirtyCells::wordsFor(band_.width);
  if (cells_ == nullptr || !cells_->bits.allocateZeroed(memory(), static_cast<std::size_t>(words * band_.height))) {
    cells_.reset();
    return;
  }
  cells_->rows = band_.height;
  cells_->wordsPerRow = words;
  const std::int32_t top = std::max(held_->dirtyTop, 0), bottom = std::min(held_->dirtyBottom, band_.height - 1);
  if (top <= bottom)
    for (std::int64_t w = 0; w < words; ++w)
      std::fill_n(cells_->bits.data() + w * band_.height + top, bottom - top + 1, ~Word{0});
}

// --- Colours -------------------------------------------------------------------------------------

template <int Bits>
DLResult DLBandRenderer<Bits>::DLSetColor(DLColorValue color) {
  lastKind_ = ColorKind::Color;
  lastColor_.fill(0);
  std::copy_n(color.begin(), std::min<std::size_t>(color.size(), lastColor_.size()), lastColor_.begin());
  pattern_.reset();
  core_.setColor(std::span(lastColor_).first(format_.components), false);
  cellPlanes_.reset();
  return DLResult::Ok;
}

template <int Bits>
DLResult DLBandRenderer<Bits>::DLSetColor2(DLColorValue color) {
  // The pattern's coverage stays in force, and with it the cell it reads: the core holds them.
  lastKind_ = ColorKind::Color2;
  lastColor_.fill(0);
  std::copy_n(color.begin(), std::min<std::size_t>(color.size(), lastColor_.size()), lastColor_.begin());
  pattern_.reset();
  core_.setColor(std::span(lastColor_).first(format_.components), true);
  return DLResult::Ok;
}

template <int Bits>
DLResult DLBandRenderer<Bits>::DLSetColorRamp(const DLColorRamp& ramp) {
  band::Ramp value;
  value.x0 = ramp.x0;
  value.y0 = ramp.y0;
  for (std::size_t c = 0; c < value.base.size() && c < ramp.count; ++c) {
    value.dx[c] = static_cast<std::int32_t>(ramp.dx[c]);
    value.dy[c] = static_cast<std::int32_t>(ramp.dy[c]);
    value.base[c] = ramp.base[c];
  }
  lastKind_ = ColorKind::Ramp;
  lastRamp_ = value;
  pattern_.reset();
  core_.setRamp(value);
  cellPlanes_.reset();
  return DLResult::Ok;
}

template <int Bits>
void DLBandRenderer<Bits>::applyLast() {
  switch (lastKind_) {
    case ColorKind::Color: core_.setColor(std::span(lastColor_).first(format_.components), false); break;
    case ColorKind::Color2: core_.setColor(std::span(lastColor_).first(format_.components), true); break;
    case ColorKind::Ramp: core_.setRamp(lastRamp_); break;
  }
}

template <int Bits>
DLResult DLBandRenderer<Bits>::DLSetScreens(std::span<const std::shared_ptr<DLScreen>> screens) {
  if (!format_.halftoned) return DLResult::Ok;
  std::vector<std::shared_ptr<const band::LevelScreen>> rows;
  const DLResult result = catchOutOfMemory(DLResult::OutOfMemory, [&] {
    rows.resize(core_.planeCount());
    for (std::size_t i = 0; i < core_.planeCount(); ++i) {
      screens_[i].reset();
      if (screens.empty()) continue;
      const band::PlaneColor* color = format_.plane(core_.plane(i).type);
      if (color == nullptr) continue;
      const std::shared_ptr<DLScreen>& screen = screens[color->screen % screens.size()];
      if (screen == nullptr) continue;
      screens_[i] = screen;
      // A screen that gives no rendering leaves the plane with plain levels.
      if (DLScreenRendering* rendering = screen->getRendering(Bits, 32, true))
        rows[i] = memory().template makeShared<ScreenRows>(screen, *rendering);
    }
    return DLResult::Ok;
  });
  RETURN_IF_FAILED(result);
  core_.setScreens(rows);
  // The colour set last shows through the new screens at once, and replaces a pattern set since,
  // whose tiles the old screens made: a second colour keeps that pattern's coverage.
  pattern_.reset();
  if (lastKind_ != ColorKind::Color2) cellPlanes_.reset();
  applyLast();
  return DLResult::Ok;
}

// --- Patterns ------------------------------------------------------------------------------------

template <int Bits>
DLResult DLBandRenderer<Bits>::renderCell(DLPatternCell& cell) {
  if (cell.rendered) return DLResult::Ok;
  if (cell.tile == nullptr) return DLResult::Refused;
  const band::BandFormat* cellFormat = band::DLBandFormat(format_.cellFormat);
  if (cellFormat == nullptr) return DLResult::Refused;
  DLPatternRendering rendering;
  DLBandDesc& desc = rendering.band;
  desc.x = 0;
  desc.y = 0;
  desc.width = cell.width;
  desc.height = cell.height;
  desc.format = RasterFormatCode(cellFormat->code);
  // Colour planes at the cell format, then the coverage plane, all cleared: no ink, no coverage.
  std::size_t index = 0;
  const auto addPlane = [&](PlaneType type, int bits) {
    DLPlaneDesc& plane = desc.planes[index];
    plane.width = static_cast<std::uint32_t>(cell.width);
    plane.height = static_cast<std::uint32_t>(cell.height);
    plane.stride = static_cast<std::uint32_t>(rowBytes(cell.width, bits));
    plane.size = plane.secondSize = plane.stride * plane.height;
    plane.type = type;
    if (!rendering.store.allocate(memory(), desc, index, plane.size, true)) return false;
    ++index;
    desc.planeCount = static_cast<std::uint32_t>(index);
    return true;
  };
  for (const band::PlaneColor& color : cellFormat->planes)
    if (!addPlane(static_cast<PlaneType>(color.type), cellFormat->bits)) return DLResult::OutOfMemory;
  if (!addPlane(PlaneType::Coverage, 1)) return DLResult::OutOfMemory;
  // Light planes start white.
  if (cellFormat->polarity == band::Polarity::Light)
    for (std::size_t i = 0; i + 1 < index; ++i) std::memset(desc.planes[i].data, 0xFF, desc.planes[i].size);

  const std::shared_ptr<DLRenderDevice> renderer = DLRenderCreate(memory(), desc, flag_);
  if (renderer == nullptr) return DLResult::OutOfMemory;
  auto* recorder = dynamic_cast<DLBuild*>(cell.tile.get());
  if (recorder == nullptr) return DLResult::Refused;
  // A cell whose replay fails is not kept half drawn: the failure is reported and the next use
  // tries again.
  RETURN_IF_FAILED(recorder->DLBuildReplay(renderer.get(), false, DLReplayCheck));
  cell.rendered.emplace(std::move(rendering));
  return DLResult::Ok;
}

template <int Bits>
DLResult DLBandRenderer<Bits>::DLSetPattern(std::shared_ptr<DLPatternCell> pattern) {
  if (pattern == nullptr || format_.tag) return DLResult::Ok;
  if (pattern->width <= 0 || pattern->height <= 0) return DLResult::Refused;
  RETURN_IF_FAILED(renderCell(*pattern));
  const DLBandDesc& cellBand = pattern->rendered->band;
  auto planes = memory().template makeShared<std::vector<SamplePlane>>();
  if (planes == nullptr) return DLResult::OutOfMemory;
  band::CellView view{pattern->width, pattern->height, pattern->xShift, {}, std::nullopt};
  const DLResult result = catchOutOfMemory(DLResult::OutOfMemory, [&] {
    for (const DLPlaneDesc& plane : cellBand.activePlanes()) {
      const bool isCoverage = plane.type == PlaneType::Coverage;
      const int bits = isCoverage ? 1 : plane.type == PlaneType::InterleavedRgb ? 32 : 8;
      if (!holds(plane, pattern->width, pattern->height, bits)) continue;
      const SamplePlane sample{
          static_cast<Plane>(plane.type), bits, pattern->width, pattern->height, plane.stride, plane.data};
      if (isCoverage)
        view.coverage = sample;
      else
        planes->push_back(sample);
    }
    return DLResult::Ok;
  });
  RETURN_IF_FAILED(result);
  view.colors = *planes;
  // The core keeps the cell alive through this owner for as long as it paints with it or its
  // coverage, a second colour included.
  struct Owner {
    std::shared_ptr<DLPatternCell> cell;
    std::shared_ptr<std::vector<SamplePlane>> planes;
  };
  auto owner = memory().template makeShared<Owner>(Owner{pattern, planes});
  if (owner == nullptr) return DLResult::OutOfMemory;
  // The tiles laid out from the cell are kept with it, for every renderer of the page that paints
  // the same plane with the same screen and origin; without memory for the cache each renderer
  // makes its own.
  if (pattern->tileCaches == nullptr) pattern->tileCaches = memory().template makeShared<band::PatternTiles>(&memory());
  auto* tiles = static_cast<band::PatternTiles*>(pattern->tileCaches.get());
  pattern_ = std::move(pattern);
  cellPlanes_ = planes;
  core_.setPattern(view, owner, tiles);
  return DLResult::Ok;
}

template <int Bits>
DLResult DLBandRenderer<Bits>::DLSetPatternOrigin(std::int32_t x, std::int32_t y) {
  core_.setPatternOrigin(x, y);
  return DLResult::Ok;
}

// --- Clips, ROP, mode ----------------------------------------------------------------------------

// The clip in force: the top of the stack and, on the tag plane, the soft masks of the open group
// levels, so that no object leaves its tag where its masks hide it. Without memory for their
// intersection, the masks not yet met are left out.
template <int Bits>
void DLBandRenderer<Bits>::applyClip() {
  std::shared_ptr<DLClip> clip = clips_.top();
  if (format_.tag) {
    for (std::uint32_t level = 0; level <= groupLevel_; ++level) {
      const std::shared_ptr<DLClip>& mask = groupMasks_[level];
      if (mask == nullptr) continue;
      if (clip == nullptr) {
        clip = mask;
        continue;
      }
      auto both = memory().template makeShared<DLClip>();
      if (both == nullptr) break;
      both->box = mask->box;
      both->maskOwner = mask;
      if (DLClipMerge(memory(), *both, clip) != DLResult::Ok) break;
      clip = std::move(both);
    }
  }
  tagClip_ = clip;  // a merged clip's bits live while the core paints through them
  if (clip == nullptr) return core_.setClip(core_.bandBox(), std::nullopt);
  const DLBandDesc& box = clip->box;
  const Box rect{box.x, box.y, static_cast<std::int32_t>(std::int64_t{box.x} + box.width - 1),
                 static_cast<std::int32_t>(std::int64_t{box.y} + box.height - 1)};
  std::optional<BitRows> mask;
  if (clip->hasMask()) {
    const DLPlaneDesc& plane = box.planes[0];
    mask = BitRows{
        reinterpret_cast<const Word*>(plane.data), plane.stride / 4, floor32(box.x), box.y, box.width, box.height};
  }
  core_.setClip(rect, mask);
}

template <int Bits>
DLResult DLBandRenderer<Bits>::DLPushClip(std::shared_ptr<DLClip> clip) {
  if (clip == nullptr) return DLResult::BadArgument;
  RETURN_IF_FAILED(DLClipMerge(memory(), *clip, clips_.top()));
  RETURN_IF_FAILED(clips_.push(std::move(clip)));
  applyClip();
  return DLResult::Ok;
}

template <int Bits>
DLResult DLBandRenderer<Bits>::DLPopClip() {
  // An empty stack is not an error here.
  if (clips_.pop() != DLResult::Ok) return DLResult::Ok;
  applyClip();
  return DLResult::Ok;
}

template <int Bits>
DLResult DLBandRenderer<Bits>::DLSetRop(std::uint8_t) {
  core_.setRop(rop());
  return DLResult::Ok;
}

template <int Bits>
DLResult DLBandRenderer<Bits>::DLSetMode(std::uint32_t) {
  core_.setMode(fillMode());
  return DLResult::Ok;
}

// --- Primitives ----------------------------------------------------------------------------------

template <int Bits>
DLResult DLBandRenderer<Bits>::DLFillRect(DLRect rect) {
  settle();
  core_.fillRect({rect.x0, rect.y0, rect.x1, rect.y1});
  return DLResult::Ok;
}

template <int Bits>
DLResult DLBandRenderer<Bits>::DLFillSpan(DLSpan span) {
  settle();
  core_.fillSpan(span.y, span.x0, span.x1);
  return DLResult::Ok;
}

template <int Bits>
DLResult DLBandRenderer<Bits>::DLFillTrapezoid(const DLTrapezoid& trapezoid) {
  settle();
  core_.fillTrapezoid(trapezoid);
  return DLResult::Ok;
}

template <int Bits>
DLResult DLBandRenderer<Bits>::DLFillBand() {
  settle(true);
  core_.fillBand();
  return DLResult::Ok;
}

template <int Bits>
DLResult DLBandRenderer<Bits>::DLMaskFill(const std::shared_ptr<DLMask>& mask, std::int32_t x, std::int32_t y) {
  settle();
  band::BitRows rows;
  pmBuffer<std::uint8_t> fetched;
  const DLResult result = maskRows(mask, x, y, fetched, rows);
  if (result == DLResult::Ok && rows.bits != nullptr) core_.maskFill(rows);
  return result;
}

template <int Bits>
DLResult DLBandRenderer<Bits>::maskRows(const std::shared_ptr<DLMask>& mask, std::int32_t x, std::int32_t y,
                                        pmBuffer<std::uint8_t>& fetched, band::BitRows& rows) {
  if (mask == nullptr || mask->width == 0 || mask->height == 0) return DLResult::Ok;
  const std::int64_t strideWords = mask->stride / 4;
  const std::int64_t bytes = std::int64_t{mask->stride} * mask->height;
  // A mask whose rows cannot hold its width, or whose bits are short, is not read.
  if (mask->stride % 4 != 0 || strideWords * 32 < mask->width) return DLResult::BadArgument;
  const std::uint8_t* bits = mask->bits.data();
  if (!mask->resident()) {
    if (!fetched.allocate(memory(), static_cast<std::size_t>(bytes))) return DLResult::OutOfMemory;
    if (mask->fetch->fetch(*mask, fetched.span()) != DLResult::Ok) return DLResult::FetchFailed;
    bits = fetched.data();
  } else if (std::int64_t(mask->bits.size()) < bytes) {
    return DLResult::BadArgument;
  }
  const std::uint8_t* pixels = nullptr;
  if constexpr (Bits >= 8) pixels = maskBytes(*mask, mask.use_count(), y);
  const std::uint8_t* spans = pixels != nullptr ? pixels + std::size_t{mask->width} * mask->height : nullptr;
  rows = {reinterpret_cast<const Word*>(bits), strideWords, x, y, mask->width, mask->height, pixels, spans};
  return DLResult::Ok;
}

template <int Bits>
DLResult DLBandRenderer<Bits>::DLFillMasks(std::span<const DLMaskPlace> masks, std::size_t& played) {
  played = 0;
  if (masks.empty()) return DLResult::Ok;
  settle();
  typename band::BandCore<Bits>::MaskRun run;
  for (const DLMaskPlace& place : masks) {
    ++played;
    band::BitRows rows;
    pmBuffer<std::uint8_t> fetched;
    const DLResult result = maskRows(*place.mask, place.x, place.y, fetched, rows);
    if (result != DLResult::Ok) return result;
    if (rows.bits != nullptr) core_.maskFill(rows, run);
  }
  return DLResult::Ok;
}

template <int Bits>
const std::uint8_t* DLBandRenderer<Bits>::maskBytes(DLMask& mask, std::int64_t shares, std::int32_t y) {
  // Glyph-sized masks only: a large one is painted too rarely to be worth eight times its bits,
  // which are also new memory to fault in. Their row spans take a byte a column. A mask of more
  // than body-text size gets them only when many records share it, as a heading's glyphs rarely
  // are and a high resolution's text glyphs are.
  constexpr std::size_t kMaxPixels = 256 * 256, kMaxWidth = 256;
  constexpr std::size_t kSmallPixels = 128 * 128, kSmallWidth = 128;
  constexpr std::int64_t kManyShares = 7;
  // Besides the records, the glyph cache holds a mask (a replay hands over its list's own pointer).
  // One painted by a record or two, as most glyphs of a page are (a glyph cut by a band edge is one
  // record in each band), is made a band at a time, only its rows in this band, into the
  // renderer's own buffer: keeping the bytes of every such glyph would cost eight times their bits
  // for the life of the page.
  constexpr std::int64_t kKeptShares = 4;
  const std::size_t pixels = std::size_t{mask.width} * mask.height;
  if (!mask.resident() || pixels > kMaxPixels || mask.width > kMaxWidth) return nullptr;
  const std::size_t size = pixels + 2 * std::size_t{mask.height};
  if (mask.bytes.size() == size) return mask.bytes.data();
  if ((pixels > kSmallPixels || mask.width > kSmallWidth) && shares < kManyShares) return nullptr;
  const bool keep = shares >= kKeptShares;
  // The mask's rows that lie in the band; the core reads no others.
  std::int64_t first = 0, last = mask.height;
  pmBuffer<std::uint8_t>* target = &mask.bytes;
  if (!keep) {
    first = std::clamp<std::int64_t>(std::int64_t{band_.y} - y, 0, mask.height);
    last = std::clamp<std::int64_t>(std::int64_t{band_.y} + band_.height - y, first, mask.height);
    target = &maskRows_;
    if (maskRows_.size() < size && !maskRows_.allocate(memory(), size)) return nullptr;
  } else if (!mask.bytes.allocate(memory(), size)) {
    return nullptr;
  }
  std::uint8_t* bytes = target->data();
  std::uint8_t* spans = bytes + pixels;
  const std::size_t rowWords = (std::size_t{mask.width} + 31) / 32;
  for (auto row = static_cast<std::size_t>(first); row < static_cast<std::size_t>(last); ++row) {
    const auto* bits = reinterpret_cast<const Word*>(mask.bits.data() + row * mask.stride);
    const BitRowInk ink =
        MaskExpandBytes(std::span(bits, rowWords), std::span(bytes + row * mask.width, mask.width), mask.width);
    // A row without a bit set spans from 1 to 0.
    const bool inked = ink.first < mask.width;
    spans[2 * row] = static_cast<std::uint8_t>(inked ? ink.first : 1);
    spans[2 * row + 1] = static_cast<std::uint8_t>(inked ? ink.last : 0);
  }
  return bytes;
}

template <int Bits>
DLResult DLBandRenderer<Bits>::fetchPlane(const DLPlaneDesc& plane, pmBuffer<std::uint8_t>& buffer,
                                          const std::uint8_t*& data) {
  data = plane.data;
  if (plane.fetch == nullptr) return DLResult::Ok;
  // Read where it is made, before another raster's planes are fetched.
  if ((data = plane.fetch->held(plane)) != nullptr) return DLResult::Ok;
  if (!buffer.allocate(memory(), plane.size)) return DLResult::OutOfMemory;
  if (plane.fetch->fetch(plane, buffer.span()) != DLResult::Ok) return DLResult::FetchFailed;
  data = buffer.data();
  return DLResult::Ok;
}

template <int Bits>
DLResult DLBandRenderer<Bits>::drawRasterPlanes(const IMGRaster& raster) {
  const DLBandDesc& box = raster.band;
  band::RasterView view;
  view.x = box.x;
  view.y = box.y;
  view.width = box.width;
  view.height = box.height;
  view.orientation = raster.orientation();
  view.entries = std::min<std::uint32_t>(box.planeCount, DLBandDesc::kMaxPlanes);
  std::array<pmBuffer<std::uint8_t>, DLBandDesc::kMaxPlanes> buffers;
  std::array<SamplePlane, DLBandDesc::kMaxPlanes> colors;
  std::size_t colorCount = 0;
  const int sampleBits = static_cast<int>(box.format.bitsPerComponent());
  for (std::size_t i = 0; i < view.entries; ++i) {
    const DLPlaneDesc& plane = box.planes[i];
    if (isAlphaPlane(plane.type)) continue;
    const bool isCoverage = plane.type == PlaneType::Coverage;
    if (isCoverage) {
      if (view.coverageEntry) continue;
      view.coverageEntry = true;
    }
    if (plane.data == nullptr && plane.fetch == nullptr) continue;
    const int bits = isCoverage ? 1 : plane.type == PlaneType::InterleavedRgb ? 32 : sampleBits;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 32) continue;
    const std::uint8_t* data = nullptr;
    if (const DLResult result = fetchPlane(plane, buffers[i], data); result != DLResult::Ok)
      return isCoverage && result == DLResult::OutOfMemory ? DLResult::OutOfMemory : DLResult::FetchFailed;
    // A plane whose buffer cannot hold its own rows is not read.
    DLPlaneDesc checked = plane;
    checked.data = const_cast<std::uint8_t*>(data);
    if (buffers[i].data() != nullptr) checked.size = static_cast<std::uint32_t>(buffers[i].size());
    // An empty coverage plane covers nothing: the raster paints nothing.
    if (isCoverage && (plane.width == 0 || plane.height == 0)) return DLResult::Ok;
    if (plane.width == 0 || plane.height == 0 || !holds(checked, plane.width, plane.height, bits)) continue;
    const SamplePlane sample{
        static_cast<Plane>(plane.type),          bits,         static_cast<std::int32_t>(plane.width),
        static_cast<std::int32_t>(plane.height), plane.stride, data};
    if (isCoverage)
      view.coverage = sample;
    else
      colors[colorCount++] = sample;
  }
  view.colors = std::span(colors).first(colorCount);
  if (format_.tag)
    core_.drawTagRaster(view);
  else
    core_.drawRaster(view);
  return DLResult::Ok;
}

template <int Bits>
DLResult DLBandRenderer<Bits>::DLDrawRaster(std::shared_ptr<IMGRaster> raster) {
  settle();
  if (raster == nullptr || raster->band.planeCount == 0 || core_.drawsNothing()) return DLResult::Ok;
  if (format_.tag && (raster->flags & IMGRaster::kWholeTagPlane) == IMGRaster::kWholeTagPlane && raster->source) {
    // A whole tag plane is copied as it stands, as far as the band's plane reaches.
    const DLPlaneDesc& source = *raster->source;
    DLPlaneDesc& target = band_.planes[0];
    pmBuffer<std::uint8_t> buffer;
    const std::uint8_t* data = nullptr;
    if (fetchPlane(source, buffer, data) != DLResult::Ok) return DLResult::FetchFailed;
    core_.finishFill();  // nothing that waits is written over the copy
    std::size_t bytes = std::min<std::size_t>(source.secondSize, target.size);
    if (source.fetch != nullptr) bytes = std::min<std::size_t>(bytes, source.size);
    if (data != nullptr) std::memcpy(target.data, data, bytes);
    return DLResult::Ok;
  }
  return drawRasterPlanes(*raster);
}

template <int Bits>
DLResult DLBandRenderer<Bits>::DLSetColorConverter(std::shared_ptr<DLColorConverter> converter) {
  if (converter == nullptr) return DLResult::Ok;
  if (converter->screened()) {
    // A target below 8 bits is screened: without its screens the converter is refused, also by
    // the tag plane, which then keeps its class.
    const std::span<const std::shared_ptr<DLScreen>> screens = converter->componentScreens();
    if (screens.empty()) return DLResult::ScreensMissing;
    RETURN_IF_FAILED(DLSetScreens(screens));
  }
  if (format_.tag) return DLSetObjectClass(converter->objectKind, 0);
  return DLResult::Ok;
}

// --- The tag plane ---------------------------------------------------------------------------------

template <int Bits>
DLResult DLBandRenderer<Bits>::DLSetObjectClass(std::uint32_t objectClass, std::uint8_t) {
  if (!format_.tag) return DLResult::Ok;
  objectClass_ = objectClass;
  core_.setTag(tagOfClass(objectClass));
  return DLResult::Ok;
}

template <int Bits>
DLResult DLBandRenderer<Bits>::DLSetSoftMask(std::shared_ptr<const DLSoftMaskArray> masks, std::uint8_t) {
  if (!format_.tag) return DLResult::Ok;
  std::shared_ptr<DLClip>& record = groupMasks_[groupLevel_];
  if (masks == nullptr || masks->masks.empty() || masks->masks[0] == nullptr) {
    record.reset();
    applyClip();
    return DLResult::Ok;
  }
  if (masks->masks.size() != 1) return DLResult::ForeignClip;
  const IMGRaster& raster = *masks->masks[0];
  const DLBandDesc& source = raster.band;
  if (source.format != format::kK1 || source.planeCount == 0 || source.width <= 0 || source.height <= 0 ||
      !holds(source.planes[0], source.width, source.height, 1))
    return DLResult::ForeignClip;
  // The mask's rows, placed with bit 0 at its x rounded down to a multiple of 32.
  auto clip = memory().template makeShared<DLClip>();
  if (clip == nullptr) return DLResult::OutOfMemory;
  clip->box = source;
  clip->box.planeCount = 1;
  const std::int32_t first = floor32(source.x);
  const std::int64_t words = (std::int64_t{source.x} - first + source.width + 31) / 32;
  if (!clip->bits.allocate(memory(), static_cast<std::size_t>(words * 4 * source.height))) return DLResult::OutOfMemory;
  const DLPlaneDesc& plane = source.planes[0];
  for (std::int32_t y = 0; y < source.height; ++y) {
    const auto* row = reinterpret_cast<const Word*>(plane.data + std::size_t(y) * plane.stride);
    auto* out = reinterpret_cast<Word*>(clip->bits.data()) + y * words;
    for (std::int64_t w = 0; w < words; ++w) out[w] = band::bitsAt(row, plane.stride / 4, w * 32 - (source.x - first));
  }
  clip->box.planes[0].stride = static_cast<std::uint32_t>(words * 4);
  clip->box.planes[0].data = clip->bits.data();
  clip->box.planes[0].type = PlaneType::Coverage;
  record = std::move(clip);
  applyClip();
  return DLResult::Ok;
}

template <int Bits>
std::shared_ptr<DLRenderDevice> DLBandRenderer<Bits>::DLBeginGroup(const DLGroupInfo&) {
  if (format_.tag && groupLevel_ + 1 < kGroupLevels) ++groupLevel_;
  return self();
}

template <int Bits>
std::shared_ptr<DLRenderDevice> DLBandRenderer<Bits>::DLEndGroup() {
  if (format_.tag && groupLevel_ > 0) {
    groupMasks_[groupLevel_].reset();
    --groupLevel_;
    applyClip();
  }
  return self();
}

// --- The band ------------------------------------------------------------------------------------

template <int Bits>
DLResult DLBandRenderer<Bits>::DLGetBand(DLBandDesc& band) {
  settle();
  core_.finishFill();
  if (band.x != band_.x || band.y != band_.y || band.width != band_.width || band.height != band_.height)
    return DLResult::Mismatch;
  for (DLPlaneDesc& wanted : band.activePlanes()) {
    const DLPlaneDesc* found = nullptr;
    for (const DLPlaneDesc& plane : band_.activePlanes()) {
      if (plane.type != PlaneType::Coverage && plane.stride == wanted.stride && plane.secondSize == wanted.secondSize &&
          plane.type == wanted.type) {
        found = &plane;
        break;
      }
    }
    if (found == nullptr) return DLResult::Mismatch;
    if (found->fetch != nullptr) {
      // The caller receives what the fetch makes of the drawn plane, in a buffer of its own.
      if (wanted.data == nullptr) {
        const std::uint32_t bytes = wanted.size != 0 ? wanted.size : found->size;
        wanted.data = static_cast<std::uint8_t*>(memory().PMAllocReclaim(bytes));
        if (wanted.data == nullptr) return DLResult::OutOfMemory;
        wanted.size = bytes;
      }
      if (found->fetch->fetch(*found, {wanted.data, wanted.size}) != DLResult::Ok) return DLResult::FetchFailed;
    } else if (wanted.data == nullptr) {
      wanted.data = found->data;
    } else {
      std::memcpy(wanted.data, found->data, std::min(wanted.size, found->size));
    }
  }
  return DLResult::Ok;
}

template <int Bits>
std::uint32_t DLBandRenderer<Bits>::DLBandChecksum() {
  settle();
  core_.finishFill();
  constexpr int perWord = 32 / Bits;
  std::uint32_t sum = 0;
  if (band_.width <= 0) return 0;
  const std::int64_t words = (band_.width - 1) / perWord + 1;
  const Word last = band::PixelLayout<Bits>::rightMask(static_cast<int>((band_.width - 1) % perWord));
  for (const DLPlaneDesc& plane : band_.activePlanes()) {
    if (plane.type == PlaneType::Coverage) continue;
    const auto* data = reinterpret_cast<const Word*>(plane.data);
    for (std::int32_t r = 0; r < band_.height; ++r) {
      const Word* row = data + std::int64_t{r} * (plane.stride / 4);
      for (std::int64_t j = 0; j < words; ++j) {
        const Word v = j == words - 1 ? row[j] & last : row[j];
        if (v != 0) sum += v ^ static_cast<Word>(4 * j) ^ static_cast<Word>(band_.y + r);
      }
    }
  }
  return sum;
}

template <int Bits>
DLResult DLBandRenderer<Bits>::DLQuery(DLQueryKey key, DLQueryData data) {
  switch (key) {
    case DLQueryKey::Capability1:
    case DLQueryKey::Capability3:
      if (auto* answer = std::get_if<std::uint32_t*>(&data); answer != nullptr && *answer != nullptr) {
        **answer = 1;
        return DLResult::Ok;
      }
      return DLResult::BadArgument;
    case DLQueryKey::ColorSpace:
    case DLQueryKey::DrawingSpace:
    case DLQueryKey::ProposeFormat:
    case DLQueryKey::Format8Bit: return DLQueryFormat(format(), key, data);
    case DLQueryKey::ObjectClass:
      if (auto* answer = std::get_if<std::uint32_t*>(&data); format_.tag && answer != nullptr && *answer != nullptr) {
        **answer = objectClass_;
        return DLResult::Ok;
      }
      return DLResult::BadArgument;
    default: return DLResult::BadArgument;
  }
}

template <int Bits>
std::uint64_t DLBandRenderer<Bits>::DLQueryMemory(DLMemoryKey key) {
  if (key != DLMemoryKey::MemoryUsed) return 0;
  std::uint32_t sum = 0;
  for (const DLPlaneDesc& plane : band_.activePlanes()) sum += plane.secondSize;
  return sum;
}

template class DLBandRenderer<1>;
template class DLBandRenderer<2>;
template class DLBandRenderer<4>;
template class DLBandRenderer<8>;
template class DLBandRenderer<32>;

}  // namespace xpsrender
