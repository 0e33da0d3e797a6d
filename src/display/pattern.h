// Tiled brushes. A pattern cell is a recording of one tile's drawing; the pattern device folds
// every span it receives into the tile (modulo its width and height) before recording it, so that
// what spills over a tile edge reappears on the opposite edge, as it will when the tile repeats.
#pragma once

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
  // The object classes that the tile's objects were drawn under, one bit a class; kUnclassed
  // stands for objects drawn before any class was set here, and for classes past 30.
  static constexpr std::uint32_t kUnclassed = 1U << 31;
  std::uint32_t drawnClasses() const { return drawnClasses_; }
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
    drawnClasses_ |= objectClass_ < 31 ? 1U << objectClass_ : kUnclassed;
  }
  void adoptGroupDevice(const std::shared_ptr<DLRenderDevice>& answer);

  std::shared_ptr<DLPatternCell> cell_;
  const bool* transparency_;
  DLSoftMaskTable* softMasks_;
  bool noFormat_;
  bool transparencyUsed_ = false;
  bool drawn_ = false;
  std::uint32_t objectClass_ = 31;  // none set yet
  std::uint32_t drawnClasses_ = 0;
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
