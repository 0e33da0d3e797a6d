// The band renderer: the display-list device that paints one band's records into the planes of a
// band descriptor, in any of the fifteen formats. It keeps the device's state (clip stack, screens,
// pattern, the last colour, the tag plane's classes and soft masks) and hands every primitive to
// its drawing core.
//
// The planes belong to whoever made the descriptor. A plane of type 20 is the band's coverage
// plane: it records where anything was painted, exactly where painting was allowed, and an erase
// clears it. A plane that has a fetch callback and no buffer is drawn into a buffer of the
// renderer's own; DLGetBand hands the callback that plane and the caller's buffer to fill, and a
// buffer it allocates for a caller that gave none belongs to the caller (to be freed with pmFree).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/buffer.h"
#include "display/device.h"
#include "display/pattern.h"
#include "raster/halftone/rendering.h"
#include "raster/halftone/screen.h"
#include "render/band/band_core.h"
#include "render/band/band_format.h"

namespace xpsrender {

template <int Bits>
class DLBandRenderer final : public DLRenderDevice {
 public:
  // The tag plane's tag of an object class.
  static std::uint8_t tagOfClass(std::uint32_t objectClass);

  DLBandRenderer(pmContext& memory, const band::BandFormat& format, const DLBandDesc& band, std::uint32_t flag);

  // False when the descriptor's planes cannot hold the band, or without memory.
  [[nodiscard]] bool attach();

  DLResult DLFinish() override;
  DLResult DLSetColor(DLColorValue color) override;
  DLResult DLSetColorRamp(const DLColorRamp& ramp) override;
  DLResult DLSetPattern(std::shared_ptr<DLPatternCell> pattern) override;
  DLResult DLSetPatternOrigin(std::int32_t x, std::int32_t y) override;
  DLResult DLSetColor2(DLColorValue color) override;
  DLResult DLSetScreens(std::span<const std::shared_ptr<DLScreen>> screens) override;
  DLResult DLPushClip(std::shared_ptr<DLClip> clip) override;
  DLResult DLPopClip() override;
  DLResult DLSetRop(std::uint8_t rop) override;
  DLResult DLSetMode(std::uint32_t mode) override;
  DLResult DLMaskFill(const std::shared_ptr<DLMask>& mask, std::int32_t x, std::int32_t y) override;
  DLResult DLFillMasks(std::span<const DLMaskPlace> masks, std::size_t& played) override;
  DLResult DLFillRect(DLRect rect) override;
  DLResult DLFillTrapezoid(const DLTrapezoid& trapezoid) override;
  DLResult DLFillSpan(DLSpan span) override;
  DLResult DLDrawRaster(std::shared_ptr<IMGRaster> raster) override;
  DLResult DLSetObjectClass(std::uint32_t objectClass, std::uint8_t flag) override;
  DLResult DLReclaim(std::uint32_t, std::uint16_t) override { return DLResult::NothingDone; }
  DLResult DLFillBand() override;
  DLResult DLGetBand(DLBandDesc& band) override;
  std::uint32_t DLBandChecksum() override;
  DLResult DLQuery(DLQueryKey key, DLQueryData data) override;
  std::uint64_t DLQueryMemory(DLMemoryKey key) override;
  DLResult DLSetColorSpace(std::shared_ptr<DLColorSpace>) override { return DLResult::Ok; }
  // Below 8 bits the converter's halftone screens become the renderer's, and a converter without
  // them is refused; the tag plane takes its object kind as the object class.
  DLResult DLSetColorConverter(std::shared_ptr<DLColorConverter> converter) override;
  DLResult DLSetAlpha(std::uint8_t) override { return DLResult::Ok; }
  DLResult DLSetSoftMask(std::shared_ptr<const DLSoftMaskArray> masks, std::uint8_t flag) override;
  DLResult DLSetKnockout(std::uint32_t) override { return DLResult::Ok; }
  DLResult DLSetBlendMode(std::uint8_t) override { return DLResult::Ok; }
  std::shared_ptr<DLRenderDevice> DLBeginGroup(const DLGroupInfo& info) override;
  std::shared_ptr<DLRenderDevice> DLEndGroup() override;
  DLResult DLReserved() override { return DLResult::Ok; }
  DLResult DLSetParams(const Params&) override { return DLResult::Ok; }

 private:
  // The last colour, applied again through new screens.
  enum class ColorKind : std::uint8_t { Color, Color2, Ramp };
  // A soft mask of a group level of the tag plane, held as a clip.
  static constexpr std::size_t kGroupLevels = 32;

  void applyClip();
  // The dirty cells that the held planes come with, when they fit the band and `known`; else new
  // ones that mark every cell of the dirty rows.
  void keepCells(bool known);
  // Clears the planes of an uncleared target before their first drawing; `erase` when that
  // drawing is an erase, which leaves the colour planes to it where it sets every byte.
  void settle(bool erase = false);
  DLResult renderCell(DLPatternCell& cell);
  void applyLast();
  // The bytes of the mask placed at page row `y`, made on first use and kept with it, or for a mask
  // that few records paint only its rows in this band, in maskRows_ until the next mask; none for a
  // mask too large or without memory. `shares` is how many hold the mask, its records among them.
  const std::uint8_t* maskBytes(DLMask& mask, std::int64_t shares, std::int32_t y);
  // The rows that DLMaskFill paints of a mask placed at (x, y), fetched into `fetched` when the
  // mask's bits are not at hand; none (no bits) for a mask that paints nothing.
  DLResult maskRows(const std::shared_ptr<DLMask>& mask, std::int32_t x, std::int32_t y,
                    pmBuffer<std::uint8_t>& fetched, band::BitRows& rows);
  DLResult fetchPlane(const DLPlaneDesc& plane, pmBuffer<std::uint8_t>& buffer, const std::uint8_t*& data);
  DLResult drawRasterPlanes(const IMGRaster& raster);

  const band::BandFormat& format_;
  DLBandDesc band_;
  // The pixels of planes that only fetch.
  std::array<pmBuffer<std::uint8_t>, DLBandDesc::kMaxPlanes> ownPlanes_;
  std::uint32_t flag_;
  bool uncleared_;
  bool finishes_;                        // the planes are read only once finished, or asked for
  DLHeldPlanes* held_ = nullptr;         // told what the planes hold when finished
  std::shared_ptr<DLDirtyCells> cells_;  // which cells of the held planes' dirty rows differ
  band::BandCore<Bits> core_;
  pmBuffer<std::uint8_t> maskRows_;  // the band's rows of the mask being painted, a byte a pixel
  std::vector<std::shared_ptr<DLScreen>> screens_;

  ColorKind lastKind_ = ColorKind::Color;
  std::array<std::uint8_t, 4> lastColor_{};
  band::Ramp lastRamp_;

  // The pattern and its cell's planes, kept while the core paints with them or its coverage.
  std::shared_ptr<DLPatternCell> pattern_;
  std::shared_ptr<std::vector<band::SamplePlane>> cellPlanes_;

  // The tag plane.
  std::uint32_t objectClass_ = 0;
  std::uint32_t groupLevel_ = 0;
  std::array<std::shared_ptr<DLClip>, kGroupLevels> groupMasks_;
  std::shared_ptr<DLClip> tagClip_;  // the clip in force, when it is the masks met with the stack's top
};

}  // namespace xpsrender
