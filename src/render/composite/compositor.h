// The compositing devices: display-list devices that draw into a contone group raster (an
// interleaved colour plane in a blend colour space, an 8-bit alpha plane and, when asked for, an
// 8-bit shape plane) instead of a device band. They make constant opacity, soft masks, knockout
// and transparency groups work: a page band in transparency, each group (a child over its parent),
// a pattern tile given as a display list and an opacity mask are each drawn by one.
//
// DLXDevice holds what all five share: the group raster, the clip stack and box, the opacity state
// and the path from objects to rows. DLXCompositor<Traits> adds the colour: paint, blend mode,
// colour spaces and groups. Every drawing operation comes down to runs of one row composited by
// the row kernel.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <vector>

#include "base/buffer.h"
#include "display/device.h"
#include "display/pattern.h"
#include "render/composite/opacity_rows.h"

namespace xpsrender {

// Runs of pixels from one colour space into another through one converter, converted as the
// owner's convertPixels converts them, with the way between the spaces found once.
class DLXPixelRoute {
 public:
  virtual ~DLXPixelRoute() = default;
  virtual DLResult convert(const std::uint8_t* source, std::uint8_t* destination, std::size_t count) = 0;
  // Whether `other` gives every run the bytes that this one gives it.
  virtual bool sameAs(const DLXPixelRoute& other) const = 0;
};

// What the creator of a compositing device lends it: the job's colour conversion between display
// colour spaces, through the opaque converter that DLSetColorConverter hands over. Every device
// made from a device (a group, a tile) gets the same owner, which must outlive them all.
class DLXOwner {
 public:
  virtual ~DLXOwner() = default;

  // Whether convertPixels from `from` into `to` through `converter` copies the bytes as they are,
  // so that a caller may move them itself.
  virtual bool copiesPixels(const DLColorSpace& /*from*/, const DLColorSpace& /*to*/,
                            const DLColorConverter* /*converter*/) const {
    return false;
  }
  // Converts `count` pixels from one space's format into the other's.
  virtual DLResult convertPixels(const DLColorSpace& from, const DLColorSpace& to, DLColorConverter* converter,
                                 std::uint32_t objectClass, const std::uint8_t* source, std::uint8_t* destination,
                                 std::size_t count) = 0;
  // The way from `from` into `to` through `converter`, for many runs: it holds while both spaces,
  // the converter and the owner's settings stay as they are. Null when memory is short. Unless an
  // owner knows better, each run goes to convertPixels.
  virtual pmUnique<DLXPixelRoute> pixelRoute(pmContext& memory, const DLColorSpace& from, const DLColorSpace& to,
                                             DLColorConverter* converter, std::uint32_t objectClass);
  // Writes `count` pixels of an affine ramp into `to`'s format: component k starts at start[k] and
  // grows by step[k] a pixel, both 16.16 in units of `from`'s samples. SameSpace counts as done.
  virtual DLResult convertRamp(const DLColorSpace& from, const DLColorSpace& to, DLColorConverter* converter,
                               std::span<const std::int64_t> start, std::span<const std::int64_t> step,
                               std::size_t count, std::uint8_t* destination) = 0;
};

// A band whose planes it owns, as DLGroupBandCreate and DLAlphaBandCreate make them.
struct DLXBand {
  DLBandDesc band;
  DLPlaneStore store;
};

// A group band: plane 0 the colour plane in the space's format, interleaved, stride = bytes per
// pixel × width, its type from the space's components and polarity; plane 1 the alpha plane,
// stride = width; with `shape`, plane 2 a shape plane. The buffers are not cleared. Null without
// memory or for a space of another component count.
pmUnique<DLXBand> DLGroupBandCreate(pmContext& memory, const DLColorSpace& space, std::int32_t x, std::int32_t y,
                                    std::uint32_t width, std::uint32_t height, bool shape = false);
// Moves a group band that DLGroupBandCreate made to (x, y) when it has the given space, size and
// shape plane, so that its buffers serve again; false, and the band untouched, when it does not.
bool DLGroupBandReuse(DLXBand& band, const DLColorSpace& space, std::int32_t x, std::int32_t y, std::uint32_t width,
                      std::uint32_t height, bool shape = false);
// A one-plane band at (0, 0): an alpha plane, stride = width, not cleared (a compositing device
// made over it clears it). Null for a height below 1 or without memory.
pmUnique<DLXBand> DLAlphaBandCreate(pmContext& memory, std::uint32_t width, std::int32_t height);

class DLXDevice;

// What a finished band tells of its rows: for row y the columns [columns[2y], columns[2y + 1])
// (from the first, before the last), outside which every pixel of the row holds the background,
// `background` in the band's pixel format. Empty when the band does not know them.
struct DLXFinishedRows {
  std::span<const std::uint32_t> columns;
  std::span<const std::uint8_t> background;
};

// The member for the space's format: alpha only without a space, 1, 3 or 4 components at 8 bits
// or 3 at 16; null for any other format. The device draws into `band`'s planes, and owns them
// when `planes` holds them. A group child has its parent as `backdrop`, and a non-isolated one the
// parent's group band as `backdropBand`, which must have the band's format and contain it.
// Without a backdrop band the colour plane is cleared, unless `clearColor` is false: the colour
// of a pixel of alpha 0 enters no pixel that is composited over it, and finishing the band over
// its background replaces it, so a band that is finished, or an isolated group, needs no clearing
// of its colours. Such a band without a backdrop, shape or knockout has its alpha cleared only
// where it is drawn, the rest once the band is finished, given up (unless it owns its planes and
// shares them with nobody), read as a backdrop or by DLGetBand; a group drawn back into a parent
// that keeps no shape clears only within the rows and columns that it drew.
std::shared_ptr<DLXDevice> DLXRenderCreate(DLXOwner& owner, pmContext& memory, const DLBandDesc& band,
                                           std::shared_ptr<DLColorSpace> space,
                                           std::shared_ptr<DLXDevice> backdrop = nullptr,
                                           const DLBandDesc* backdropBand = nullptr, bool knockout = false,
                                           DLPlaneStore planes = {}, bool clearColor = true);

class DLXDevice : public DLRenderDevice {
 public:
  ~DLXDevice() override;

  // The group raster: the band and its planes, colour (but on the alpha-only device), alpha, shape.
  const std::shared_ptr<IMGRaster>& groupRaster() const { return group_; }
  const DLBandDesc& groupBand() const { return group_->band; }
  bool shapeMode() const { return opacity_.mode != OpacityState::Mode::AlphaOnly; }
  DLRect clipBox() const { return clipBox_; }

  DLResult DLPushClip(std::shared_ptr<DLClip> clip) override;
  DLResult DLPopClip() override;
  DLResult DLSetRop(std::uint8_t) override { return DLResult::Ok; }
  DLResult DLSetMode(std::uint32_t) override { return DLResult::Ok; }
  DLResult DLSetScreens(std::span<const std::shared_ptr<DLScreen>>) override { return DLResult::Ok; }
  DLResult DLMaskFill(const std::shared_ptr<DLMask>& mask, std::int32_t x, std::int32_t y) override;
  DLResult DLFillRect(DLRect rect) override;
  DLResult DLFillTrapezoid(const DLTrapezoid& trapezoid) override;
  DLResult DLFillSpan(DLSpan span) override;
  DLResult DLDrawRaster(std::shared_ptr<IMGRaster> raster) override;
  DLResult DLSetObjectClass(std::uint32_t objectClass, std::uint8_t) override;
  DLResult DLReclaim(std::uint32_t, std::uint16_t) override { return DLResult::NothingDone; }
  DLResult DLGetBand(DLBandDesc& band) override;
  std::uint32_t DLBandChecksum() override { return 0; }
  // The rows of the band as DLFinish left them, until it is drawn on again.
  virtual DLXFinishedRows finishedRows() const { return {}; }
  DLResult DLQuery(DLQueryKey key, DLQueryData data) override;
  std::uint64_t DLQueryMemory(DLMemoryKey) override { return 0; }
  DLResult DLSetAlpha(std::uint8_t alpha) override;
  DLResult DLSetSoftMask(std::shared_ptr<const DLSoftMaskArray> masks, std::uint8_t outside) override;
  DLResult DLSetKnockout(std::uint32_t knockout) override;
  DLResult DLSetPatternOrigin(std::int32_t x, std::int32_t y) override;
  DLResult DLReserved() override { return DLResult::NotSupported; }
  DLResult DLSetParams(const Params&) override { return DLResult::NotSupported; }

 protected:
  // A raster's colour plane as one row of it is read: the row's first source pixel, its pixel
  // size, the walk along it and the space to convert from (none: the device's own pixels).
  struct RasterColor {
    const std::uint8_t* row = nullptr;
    std::uint32_t pixelBytes = 0;
    RowStepper steps;
    bool oneToOne = false;
    const DLColorSpace* from = nullptr;
  };

  // The colours made for the rows of one source row: pixels [begin, end) of the paint row, for
  // the source row at `offset` (none: -1).
  struct HeldColors {
    std::int64_t offset = -1;
    std::size_t begin = 0;
    std::size_t end = 0;
  };

  DLXDevice(DLXOwner& owner, pmContext& memory, DLDeviceType type, const DLBandDesc& band);

  // Sets up what every member shares once the group raster's planes are known; false without
  // memory.
  bool initialise(std::shared_ptr<DLXDevice> backdrop, const DLBandDesc* backdropBand, bool knockout, bool shapePlane,
                  std::size_t paintBytes);

  // Composites `count` pixels of row y from column x0 with the given coverage, painted with the
  // raster's colours when given, else with the device's paint.
  virtual DLResult compositeRun(std::int32_t y, std::int32_t x0, std::size_t count, const CoverageRow& coverage,
                                const std::uint8_t* rasterColor) = 0;
  // The rows of a trapezoid, each cut to the clip box, composited as compositeRun composites them
  // under the one coverage with the device's paint, without a call a row; the first failure.
  virtual DLResult compositeTrapezoid(const DLTrapezoid& trapezoid, const CoverageRow& coverage) = 0;
  // The raster's colours for `count` pixels of one row, in the device's pixel format, from pixel
  // `at` of the paint row on (unless they are the device's own pixels, read in place); null with
  // the failure in `result` when they cannot be had.
  virtual const std::uint8_t* rasterRow(const RasterColor& color, std::size_t count, DLResult& result,
                                        std::size_t at = 0) = 0;
  // The raster's colours for pixels [begin, end) of a row whose source row, at `offset` in the
  // colour plane `plane`, is held in `held`: only those not held yet are made, into the paint row.
  const std::uint8_t* heldRasterRow(const RasterColor& color, const std::uint8_t* plane, std::int64_t offset,
                                    std::size_t begin, std::size_t end, HeldColors& held, DLResult& result);
  // The raster's colours for pixels [begin, end) of a row whose source row is at `offset` in the
  // colour plane `plane`: where they lie when they are the device's own pixels one to one
  // (`inPlace`), else made by heldRasterRow into `held` where given, else by rasterRow.
  const std::uint8_t* rowColors(const RasterColor& color, bool inPlace, const std::uint8_t* plane, std::int64_t offset,
                                std::size_t begin, std::size_t end, HeldColors* held, DLResult& result);
  // The device's pixel size in bytes; 0 on the alpha-only device.
  virtual std::uint32_t pixelBytes() const = 0;
  // Whether a raster's colours need converting, and from what; consumes the group space.
  virtual std::shared_ptr<DLColorSpace> rasterConversion() = 0;
  // Whether converting from `from` into the device's pixels keeps every byte as it is.
  virtual bool copiesFrom(const DLColorSpace& from) const = 0;
  // Whether the device's paint gives each pixel the colour of its place, whatever the run it lies
  // in: a ramp in another space is converted a run at a time.
  virtual bool paintsByPixel() const = 0;

  // A pattern's tile in the device space with an alpha plane. A recorded tile is drawn once and
  // kept on the cell for every colour device; an alpha-only device keeps its own.
  DLResult patternTile(const std::shared_ptr<DLPatternCell>& cell, const std::shared_ptr<DLColorSpace>& space,
                       const DLBandDesc*& tile);
  void installPattern(std::shared_ptr<DLPatternCell> cell, const DLBandDesc* tile);
  void dropPattern();

  // The coverage of `count` pixels of row y from column x0 under the transparency state, in the
  // device's row buffers or in `constants`.
  CoverageRow coverageRow(const ObjectCoverage& object, std::int32_t y, std::int32_t x0, std::size_t count,
                          std::uint8_t (&constants)[2]);
  // Whether every run takes the same coverage, wherever it lies: there is no soft mask, pattern
  // alpha or clip mask in force.
  bool uniformCoverage() const {
    return opacity_.softMask.values == nullptr && opacity_.pattern.values == nullptr && opacity_.clips.empty();
  }
  // The part of a span inside the clip box, from x0 to x1; false when it has none.
  bool clipSpan(DLSpan span, std::int32_t& x0, std::int32_t& x1) const {
    if (span.x0 > span.x1 || span.y < clipBox_.y0 || span.y > clipBox_.y1 || span.x0 > clipBox_.x1 ||
        span.x1 < clipBox_.x0)
      return false;
    x0 = std::max(span.x0, clipBox_.x0);
    x1 = std::min(span.x1, clipBox_.x1);
    return true;
  }
  // The row path: clips the run, makes its coverage and composites it.
  DLResult drawRun(std::int32_t y, std::int32_t x0, std::int32_t x1, const ObjectCoverage& object,
                   const std::uint8_t* rasterColor = nullptr);
  // A raster's row from x0 to x1 whose coverage bits, read a bit a pixel from a set one to a set
  // one, are not all set, at full opacity with nothing to scale, mask or clip them, in neither shape
  // mode nor knockout: a set bit is the full coverage and a clear one composites nothing, and a
  // pixel's result depends on its own inputs alone, so each piece of the row between wide clear
  // gaps is composited by itself, as the full coverage where it is all set.
  DLResult drawCoveredPieces(std::int32_t y, std::int32_t x0, std::int32_t x1, const ObjectCoverage& bits,
                             const std::uint8_t* colors);
  // A raster's rows y0..y1 from column x0 whose coverage is its own, nothing scaling, masking or
  // clipping it at full opacity: through its alpha plane, or (Bits) its coverage bits, as `planes`
  // give them with its colour plane.
  template <bool Bits, typename Planes>
  DLResult drawOwnRows(Planes planes, const RasterColor& color, bool inPlace, std::int32_t y0, std::int32_t y1,
                       std::int32_t x0, std::size_t count);
  // Its rows where it has neither alpha nor coverage and nothing masks it row by row: each takes the
  // coverage of the whole box, which is found once.
  template <typename Planes>
  DLResult drawFullRows(Planes planes, const RasterColor& color, bool inPlace, std::int32_t y0, std::int32_t y1,
                        std::int32_t x0, std::size_t count);

  std::size_t pixelIndex(std::int32_t y, std::int32_t x) const {
    return std::size_t(std::int64_t{y} - group_->band.y) * std::size_t(group_->band.width) +
           std::size_t(std::int64_t{x} - group_->band.x);
  }
  // The same pixel from the backdrop's pointers, which stand at this device's origin.
  std::size_t backdropIndex(std::int32_t y, std::int32_t x) const {
    return std::size_t(std::int64_t{y} - group_->band.y) * backdropStride_ +
           std::size_t(std::int64_t{x} - group_->band.x);
  }
  void warnOfClips(const char* name);

  DLXOwner& owner_;
  std::shared_ptr<IMGRaster> group_;
  bool knockout_ = false;
  std::shared_ptr<DLXDevice> backdrop_;  // the parent of a group child
  const DLBandDesc* backdropBand_ = nullptr;
  std::size_t backdropStride_ = 0;
  std::size_t backdropOffset_ = 0;  // of this device's origin in the backdrop's planes
  const std::uint8_t* backdropAlpha_ = nullptr;
  std::uint8_t* alphaPlane_ = nullptr;
  std::uint8_t* shapePlane_ = nullptr;
  std::uint32_t objectClass_ = 0;
  pmBuffer<std::uint8_t> rows_;  // the paint row, then the alpha and shape rows
  std::uint8_t* paintRow_ = nullptr;

  // The transparency state.
  OpacityState opacity_;
  OpacityState::Mode shapeModeBase_ = OpacityState::Mode::AlphaOnly;
  std::shared_ptr<IMGRaster> softMask_;
  pmBuffer<std::uint8_t> softMaskValues_;  // a fetched soft mask
  std::shared_ptr<DLPatternCell> pattern_;
  pmUnique<DLXBand> ownTile_;  // an alpha-only rendering of a recorded tile, which is not kept on the cell

 private:
  void clipsChanged();

  std::pmr::vector<std::shared_ptr<DLClip>> clipStack_;
  std::pmr::vector<OpacityState::ClipMask> clipMasks_;
  DLRect clipBox_;
};

}  // namespace xpsrender
