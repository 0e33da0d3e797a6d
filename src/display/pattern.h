// Tiled brushes. A pattern cell is a recording of one tile's drawing; the pattern device folds
// every span it receives into the tile (modulo its width and height) before recording it, so that
// what spills over a tile edge reappears on the opposite edge, as it will when the tile repeats.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/memory.h"
#include "display/device.h"
#include "raster/band.h"

namespace xpsrender {

// The cell raster that the band renderers make on first use, with the planes it owns.
struct DLPatternRendering {
  DLBandDesc band;
  DLPlaneStore store;
};

struct DLPatternCell {
  // The tile's recorder; while a group is open inside the tile, the device the recorder answered.
  std::shared_ptr<DLRenderDevice> tile;
  std::optional<DLPatternRendering> rendered;
  // The renderers' tile caches of this cell, which only they look into.
  std::shared_ptr<void> tileCaches;
  std::int32_t xShift = 0;  // horizontal shift of each row of tiles against the row above
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The object classes that a tiled brush's content drew its objects under. Its cell or its mean
// colour is filled as one object: as the class of all of them when they share one (none is
// known when nothing was drawn, or only before any class was set).
class DLDrawnClasses {
 public:
  void setClass(std::uint32_t objectClass) { current_ = std::min<std::uint32_t>(objectClass, kUnset); }
  void drawn() { bits_ |= current_ < kUnset ? 1U << current_ : 1U << kUnset; }
  // Several classes, or a known one besides objects drawn before any.
  bool mixed() const { return (bits_ & (bits_ - 1)) != 0; }
  std::optional<std::uint32_t> single() const {
    if (bits_ == 0 || mixed() || bits_ == 1U << kUnset) return std::nullopt;
    return static_cast<std::uint32_t>(std::countr_zero(bits_));
  }

 private:
  static constexpr std::uint32_t kUnset = 31;  // also stands for classes past 30
  std::uint32_t current_ = kUnset;
  std::uint32_t bits_ = 0;
};

// Passes everything on to the device that a tiled brush's mean is painted on, noting the classes.
class DLClassTracker final : public DLForwardingDevice {
 public:
  DLClassTracker(pmContext& memory, std::shared_ptr<DLRenderDevice> next)
      : DLForwardingDevice(memory, next->deviceType(), next->format(), next) {}
  const DLDrawnClasses& classes() const { return classes_; }

  DLResult DLSetObjectClass(std::uint32_t objectClass, std::uint8_t flag) override {
    classes_.setClass(objectClass);
    return DLForwardingDevice::DLSetObjectClass(objectClass, flag);
  }
  DLResult DLMaskFill(const std::shared_ptr<DLMask>& mask, std::int32_t x, std::int32_t y) override {
    classes_.drawn();
    return DLForwardingDevice::DLMaskFill(mask, x, y);
  }
  DLResult DLFillRect(DLRect rect) override {
    classes_.drawn();
    return DLForwardingDevice::DLFillRect(rect);
  }
  DLResult DLFillTrapezoid(const DLTrapezoid& trapezoid) override {
    classes_.drawn();
    return DLForwardingDevice::DLFillTrapezoid(trapezoid);
  }
  DLResult DLFillSpan(DLSpan span) override {
    classes_.drawn();
    return DLForwardingDevice::DLFillSpan(span);
  }
  DLResult DLDrawRaster(std::shared_ptr<IMGRaster> raster) override {
    classes_.drawn();
    return DLForwardingDevice::DLDrawRaster(std::move(raster));
  }

 private:
  DLDrawnClasses classes_;
};

// Where the pattern device files soft masks set inside a tile: the page's soft-mask table.
class DLSoftMaskTable {
 public:
  virtual ~DLSoftMaskTable() = default;
  virtual DLResult add(const std::shared_ptr<const DLSoftMaskArray>& masks) = 0;
};

// Draws a tile into its cell. The graphics layer reads drawn() and transparencyUsed() afterwards.
class DLPattern final : public DLRenderDevice {
 public:
  DLPattern(pmContext& memory, RasterFormatCode format, std::shared_ptr<DLPatternCell> cell, const bool* transparency,
            DLSoftMaskTable* softMasks);

  bool drawn() const { return drawn_; }
  bool transparencyUsed() const { return transparencyUsed_; }
  const DLDrawnClasses& drawnClasses() const { return drawnClasses_; }
  const std::shared_ptr<DLPatternCell>& cell() const { return cell_; }

  DLResult DLFinish() override;
  DLResult DLSetColor(DLColorValue color) override;
  DLResult DLSetColorRamp(const DLColorRamp& ramp) override;
  DLResult DLSetPattern(std::shared_ptr<DLPatternCell> pattern) override;
  DLResult DLSetPatternOrigin(std::int32_t x, std::int32_t y) override;
  DLResult DLSetColor2(DLColorValue) override { return DLResult::Refused; }
  DLResult DLSetScreens(std::span<const std::shared_ptr<DLScreen>> screens) override;
  DLResult DLPushClip(std::shared_ptr<DLClip> clip) override;
  DLResult DLPopClip() override;
  DLResult DLSetRop(std::uint8_t rop) override;
  DLResult DLSetMode(std::uint32_t mode) override;
  DLResult DLMaskFill(const std::shared_ptr<DLMask>& mask, std::int32_t x, std::int32_t y) override;
  DLResult DLFillRect(DLRect rect) override;
  DLResult DLFillTrapezoid(const DLTrapezoid& trapezoid) override;
  DLResult DLFillSpan(DLSpan span) override;
  DLResult DLDrawRaster(std::shared_ptr<IMGRaster> raster) override;
  DLResult DLSetObjectClass(std::uint32_t objectClass, std::uint8_t flag) override;
  DLResult DLReclaim(std::uint32_t, std::uint16_t) override { return DLResult::NothingDone; }
  DLResult DLFillBand() override;
  DLResult DLGetBand(DLBandDesc& band) override;
  std::uint32_t DLBandChecksum() override { return 0; }
  DLResult DLQuery(DLQueryKey key, DLQueryData data) override;
  std::uint64_t DLQueryMemory(DLMemoryKey) override { return 0; }
  DLResult DLSetColorSpace(std::shared_ptr<DLColorSpace> space) override;
  DLResult DLSetColorConverter(std::shared_ptr<DLColorConverter> converter) override;
  DLResult DLSetAlpha(std::uint8_t alpha) override;
  DLResult DLSetSoftMask(std::shared_ptr<const DLSoftMaskArray> masks, std::uint8_t flag) override;
  DLResult DLSetKnockout(std::uint32_t knockout) override;
  DLResult DLSetBlendMode(std::uint8_t mode) override;
  std::shared_ptr<DLRenderDevice> DLBeginGroup(const DLGroupInfo& info) override;
  std::shared_ptr<DLRenderDevice> DLEndGroup() override;
  DLResult DLReserved() override { return DLResult::NotSupported; }
  DLResult DLSetParams(const Params&) override { return DLResult::NotSupported; }

 private:
  DLRenderDevice& tile() const { return *cell_->tile; }
  DLResult wrapSpan(DLSpan span);
  void markDrawn() {
    drawn_ = true;
    drawnClasses_.drawn();
  }
  void adoptGroupDevice(const std::shared_ptr<DLRenderDevice>& answer);

  std::shared_ptr<DLPatternCell> cell_;
  const bool* transparency_;
  DLSoftMaskTable* softMasks_;
  bool noFormat_;
  bool transparencyUsed_ = false;
  bool drawn_ = false;
  DLDrawnClasses drawnClasses_;
  const DLPatternCell* lastPattern_ = nullptr;
  std::int32_t originX_ = 0;
  std::int32_t originY_ = 0;
  bool rampActive_ = false;
  DLColorRamp ramp_;
};

// A pattern device drawing into `cell`. The format is kNone when transparency is on, else the
// tile recorder's. `transparency` is the graphics layer's transparency switch at the time groups
// are opened; `softMasks` may be null. Null without memory.
std::shared_ptr<DLPattern> DLPatternCreate(pmContext& memory, RasterFormatCode format,
                                           std::shared_ptr<DLPatternCell> cell, const bool* transparency,
                                           DLSoftMaskTable* softMasks);

}  // namespace xpsrender
