// The display-list device: every drawing target of the system. The page display list, the
// recorder, the band renderers, the compositing devices, the filters and the auxiliary devices all
// implement these 33 operations, and one can always stand in for another: a recording can be
// replayed into any device, and a filter forwards to the next.
//
// Objects handed to an operation are shared: a device keeps what it needs. Cached fields (the ROP,
// the fill mode and the three parameters) live in the device; a caller that wants to change one
// goes through changeRop, changeMode or changeParams, which store the value and call the operation
// only when it differs, so the operations read the new value and never compare.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <variant>
#include <vector>

#include "base/memory.h"
#include "display/color_space.h"
#include "raster/band.h"
#include "raster/clip.h"
#include "raster/format.h"
#include "raster/geometry.h"
#include "raster/mask.h"
#include "raster/raster.h"
#include "raster/result.h"

namespace xpsrender {

class DLScreen;
struct DLPatternCell;

enum class DLDeviceType : std::uint32_t {
  Page = 0,
  Build = 2,
  Null = 3,
  Pattern = 5,
  ColCvt = 8,
  OtFilter = 12,
  RenderTag = 13,
  RenderK1 = 14,
  RenderK2 = 15,
  RenderK4 = 16,
  RenderK8 = 17,
  RenderRgb8 = 21,
  RenderRgb8Word = 22,
  RenderCmy1 = 23,
  RenderCmy2 = 24,
  RenderCmy4 = 25,
  RenderCmy8 = 26,
  RenderCmyk1 = 28,
  RenderCmyk2 = 29,
  RenderCmyk4 = 30,
  RenderCmyk8 = 31,
  CompositeAlpha = 36,
  Composite1c8 = 37,
  Composite3c8 = 38,
  Composite4c8 = 39,
  Composite3c16 = 40,
  Shape = 41,
  NullGroup = 42,
};

// A colour value: one byte a component of the source colour space, two when it has 16 bits a
// component, in the space's order.
using DLColorValue = std::span<const std::uint8_t>;

// A colour ramp: component c at pixel (x, y) is base[c] << 16 + dx[c] (x - x0) + dy[c] (y - y0),
// rounded by adding 32768 and shifting right by 16, and clamped to the component's range.
struct DLColorRamp {
  static constexpr std::size_t kMaxBytes = 16;

  std::int32_t x0 = 0;
  std::int32_t y0 = 0;
  std::uint32_t count = 0;  // bytes per colour
  std::array<std::uint32_t, kMaxBytes> dx{};
  std::array<std::uint32_t, kMaxBytes> dy{};
  std::array<std::uint8_t, kMaxBytes> base{};

  friend bool operator==(const DLColorRamp&, const DLColorRamp&) = default;
};

// One piece of a run of strips (DLFillStrips): the columns x0 to x1, in its colour (none: the
// colour in force) at its opacity (negative: the opacity in force).
struct DLStrip {
  std::int32_t x0 = 0;
  std::int32_t x1 = 0;
  const std::uint8_t* color = nullptr;  // the run's bytes per colour
  std::int32_t alpha = -1;
};

// Fills of the rows y0 to y1 that follow one another, each as DLSetColor (when it has a colour),
// DLSetAlpha (when it has an opacity) and DLFillRect would make it. The strips lie in the order of
// their columns, left to right or right to left, and none overlaps another; none is empty.
struct DLStripRun {
  std::int32_t y0 = 0;
  std::int32_t y1 = 0;
  std::uint32_t colorBytes = 0;
  std::span<const DLStrip> strips;
};

// One mask of a run of DLMaskFill calls: the mask, lent for the call as DLMaskFill lends it, and
// its top-left pixel.
struct DLMaskPlace {
  const std::shared_ptr<DLMask>* mask = nullptr;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// The soft masks of DLSetSoftMask: band-sized rasters that end in an alpha plane. The list belongs
// to the page's soft-mask table; devices share it.
struct DLSoftMaskArray {
  explicit DLSoftMaskArray(std::pmr::memory_resource* memory) : masks(memory) {}
  std::pmr::vector<std::shared_ptr<IMGRaster>> masks;
};

// What DLBeginGroup is given; the colour space is the group's blend space.
struct DLGroupInfo {
  std::shared_ptr<DLColorSpace> space;
  std::uint32_t knockout = 0;
  std::uint32_t isolated = 0;
  DLRect box;  // inclusive
};

enum class DLQueryKey : std::uint32_t {
  Capability1 = 1,      // writes 1
  Capability3 = 3,      // writes 1
  ColorSpace = 7,       // DLColorSpaceQuery
  DrawingSpace = 8,     // DLColorSpaceQuery
  ProposeFormat = 9,    // RasterFormatCode
  Format8Bit = 10,      // RasterFormatCode
  LastConverter = 12,   // std::shared_ptr<DLColorConverter>
  BandPlaneBytes = 13,  // std::uint32_t: the bytes of one plane of a band
  ShapeBox = 14,        // DLBox: x0, y0, x1 + 1, y1 + 1
  ShapeClip = 15,       // std::shared_ptr<DLClip>
  NeutralPage = 17,     // std::uint32_t: 1 when everything the page received was neutral
  NoColorInk = 18,      // std::uint32_t: 1 when no band of the page has cyan, magenta or yellow
  ObjectClass = 19,     // std::uint32_t
  EndedGroupBox = 20,   // DLBox: what the group that ended last drew, inclusive; empty when unknown
};

using DLQueryData = std::variant<std::monostate, std::uint32_t*, RasterFormatCode*, DLColorSpaceQuery*, DLBox*,
                                 std::shared_ptr<DLClip>*, std::shared_ptr<DLColorConverter>*>;

// The counters of DLQueryMemory.
enum class DLMemoryKey : std::uint32_t {
  BlockBytes = 1,
  ResidentPlaneBytes = 2,
  FetchedPlaneBytes = 4,
  MemoryUsed = 7,
  RasterCount = 8,
  Unused16 = 16,           // the page answers 0
  BandHeightRounded = 32,  // the page's band height rounded up to a multiple of 32
  FormatCode = 64,         // the page's raster format code
};

// The flag words of DLReclaim.
enum class DLReclaimFlag : std::uint32_t { One = 1, Two = 2, Four = 4, WithValue = 8, Recorder = 32 };

// Fill-mode bits: kFillWholeBox paints an object's whole box, where its own bits are 0 as well;
// kFillIgnoreCoverage paints through a pattern's coverage.
inline constexpr std::uint32_t kFillWholeBox = 1;
inline constexpr std::uint32_t kFillIgnoreCoverage = 2;
// ROP3 codes over destination D, source S and paint P that the display list sets itself.
inline constexpr std::uint8_t kRopCopySource = 0xCC;    // S
inline constexpr std::uint8_t kRopCopyPaint = 0xF0;     // P
inline constexpr std::uint8_t kRopPaintAndDest = 0xA0;  // P AND D
// The operation with the source taken as 0 throughout: what it does where an object does not reach.
constexpr std::uint8_t DLRopSourceZero(std::uint8_t rop) {
  return static_cast<std::uint8_t>((rop & 0x33) | ((rop & 0x33) << 2));
}

class DLRenderDevice : public std::enable_shared_from_this<DLRenderDevice> {
 public:
  static constexpr std::uint8_t kDefaultRop = 184;  // 0xB8
  using Params = std::array<std::uint32_t, 3>;

  virtual ~DLRenderDevice();
  DLRenderDevice(const DLRenderDevice&) = delete;
  DLRenderDevice& operator=(const DLRenderDevice&) = delete;

  pmContext& memory() const { return memory_; }
  DLDeviceType deviceType() const { return type_; }
  RasterFormatCode format() const { return format_; }
  std::uint8_t rop() const { return rop_; }
  std::uint32_t fillMode() const { return fillMode_; }
  const Params& params() const { return params_; }
  const DLClipStack& clips() const { return clips_; }
  const std::shared_ptr<DLClip>& clip() const { return clips_.top(); }
  const std::shared_ptr<DLColorSpace>& sourceSpace() const { return sourceSpace_; }

  // The cached fields, stored first and sent only on a change. Asked for by every object a page
  // sends and every drawing a replay plays, so the comparison is made at the caller.
  DLResult changeRop(std::uint8_t rop) {
    if (rop == rop_) return DLResult::Ok;
    rop_ = rop;
    return DLSetRop(rop);
  }
  DLResult changeMode(std::uint32_t mode) {
    if (mode == fillMode_) return DLResult::Ok;
    fillMode_ = mode;
    return DLSetMode(mode);
  }
  DLResult changeParams(const Params& params) {
    // Compared field by field: a memcmp call otherwise.
    if (params[0] == params_[0] && params[1] == params_[1] && params[2] == params_[2]) return DLResult::Ok;
    params_ = params;
    return DLSetParams(params);
  }

  // The operations, in their fixed order.
  virtual DLResult DLFinish() = 0;
  virtual DLResult DLSetColor(DLColorValue color) = 0;
  virtual DLResult DLSetColorRamp(const DLColorRamp& ramp) = 0;
  virtual DLResult DLSetPattern(std::shared_ptr<DLPatternCell> pattern) = 0;
  virtual DLResult DLSetPatternOrigin(std::int32_t x, std::int32_t y) = 0;
  virtual DLResult DLSetColor2(DLColorValue color) = 0;
  // One screen a component.
  virtual DLResult DLSetScreens(std::span<const std::shared_ptr<DLScreen>> screens) = 0;
  // ForeignClip when the clip has a parent other than the current top; ClipEmpty when the device
  // does not keep the clip.
  virtual DLResult DLPushClip(std::shared_ptr<DLClip> clip) = 0;
  // ClipEmpty when the stack is empty.
  virtual DLResult DLPopClip() = 0;
  virtual DLResult DLSetRop(std::uint8_t rop) = 0;
  virtual DLResult DLSetMode(std::uint32_t mode) = 0;
  // Paints the current paint where the mask's bits are 1; (x, y) is its top-left pixel.
  // The mask is lent for the call (a glyph cache's own, as a rule): a device that keeps it copies it.
  virtual DLResult DLMaskFill(const std::shared_ptr<DLMask>& mask, std::int32_t x, std::int32_t y) = 0;
  virtual DLResult DLFillRect(DLRect rect) = 0;
  virtual DLResult DLFillTrapezoid(const DLTrapezoid& trapezoid) = 0;
  virtual DLResult DLFillSpan(DLSpan span) = 0;
  // Draws a raster at its own rectangle.
  virtual DLResult DLDrawRaster(std::shared_ptr<IMGRaster> raster) = 0;
  // Classifies the following objects for the tag plane.
  virtual DLResult DLSetObjectClass(std::uint32_t objectClass, std::uint8_t flag) = 0;
  // Ok when memory was released, NothingDone when nothing was.
  virtual DLResult DLReclaim(std::uint32_t flags, std::uint16_t level) = 0;
  // Fills the whole band with the current paint.
  virtual DLResult DLFillBand() = 0;
  // Renders or copies the device's band into the caller's.
  virtual DLResult DLGetBand(DLBandDesc& band) = 0;
  virtual std::uint32_t DLBandChecksum() = 0;
  virtual DLResult DLQuery(DLQueryKey key, DLQueryData data) = 0;
  virtual std::uint64_t DLQueryMemory(DLMemoryKey key) = 0;
  virtual DLResult DLSetColorSpace(std::shared_ptr<DLColorSpace> space) = 0;
  virtual DLResult DLSetColorConverter(std::shared_ptr<DLColorConverter> converter) = 0;
  // Constant opacity, 255 opaque.
  virtual DLResult DLSetAlpha(std::uint8_t alpha) = 0;
  virtual DLResult DLSetSoftMask(std::shared_ptr<const DLSoftMaskArray> masks, std::uint8_t flag) = 0;
  virtual DLResult DLSetKnockout(std::uint32_t knockout) = 0;
  virtual DLResult DLSetBlendMode(std::uint8_t mode) = 0;
  // The device to draw the group into, or null on failure.
  virtual std::shared_ptr<DLRenderDevice> DLBeginGroup(const DLGroupInfo& info) = 0;
  // The device to draw into after the innermost group, or null on failure.
  virtual std::shared_ptr<DLRenderDevice> DLEndGroup() = 0;
  virtual DLResult DLReserved() = 0;
  virtual DLResult DLSetParams(const Params& params) = 0;

  // Draws a run of strips at once and leaves the device as its operations one by one would. A
  // device that cannot answers NotSupported and does nothing: its caller sends them one by one.
  // An empty run draws nothing, and a device that takes runs answers it with Ok.
  virtual DLResult DLFillStrips(const DLStripRun&) { return DLResult::NotSupported; }

  // Paints a run of masks in the paint in force, in their order, as DLMaskFill would one by one,
  // and stops after the first whose answer is not Ok: `played` is the number of masks played, that
  // one included, and the answer is its own (Ok when every mask's was). A device that cannot
  // answers NotSupported having played none: its caller sends them one by one. An empty run plays
  // nothing, and a device that takes runs answers it with Ok.
  virtual DLResult DLFillMasks(std::span<const DLMaskPlace>, std::size_t& played) {
    played = 0;
    return DLResult::NotSupported;
  }

 protected:
  DLRenderDevice(pmContext& memory, DLDeviceType type, RasterFormatCode format)
      : memory_(memory), type_(type), format_(format) {}

  std::shared_ptr<DLRenderDevice> self() { return shared_from_this(); }
  // Puts back cached fields without sending them.
  void restoreCachedFields(std::uint8_t rop, std::uint32_t mode, const Params& params) {
    rop_ = rop;
    fillMode_ = mode;
    params_ = params;
  }

  DLClipStack clips_;
  std::shared_ptr<DLColorSpace> sourceSpace_;

 private:
  pmContext& memory_;
  DLDeviceType type_;
  RasterFormatCode format_;
  std::uint8_t rop_ = kDefaultRop;
  std::uint32_t fillMode_ = 0;
  Params params_{};
};

// A filter's base: every operation goes to the next device. The cached fields go through the next
// device's own protocol, and a group's device, when the next device answers another, becomes the
// next device.
class DLForwardingDevice : public DLRenderDevice {
 public:
  const std::shared_ptr<DLRenderDevice>& next() const { return next_; }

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
  DLResult DLFillRect(DLRect rect) override;
  DLResult DLFillTrapezoid(const DLTrapezoid& trapezoid) override;
  DLResult DLFillSpan(DLSpan span) override;
  DLResult DLDrawRaster(std::shared_ptr<IMGRaster> raster) override;
  DLResult DLSetObjectClass(std::uint32_t objectClass, std::uint8_t flag) override;
  DLResult DLReclaim(std::uint32_t flags, std::uint16_t level) override;
  DLResult DLFillBand() override;
  DLResult DLGetBand(DLBandDesc& band) override;
  std::uint32_t DLBandChecksum() override;
  DLResult DLQuery(DLQueryKey key, DLQueryData data) override;
  std::uint64_t DLQueryMemory(DLMemoryKey key) override;
  DLResult DLSetColorSpace(std::shared_ptr<DLColorSpace> space) override;
  DLResult DLSetColorConverter(std::shared_ptr<DLColorConverter> converter) override;
  DLResult DLSetAlpha(std::uint8_t alpha) override;
  DLResult DLSetSoftMask(std::shared_ptr<const DLSoftMaskArray> masks, std::uint8_t flag) override;
  DLResult DLSetKnockout(std::uint32_t knockout) override;
  DLResult DLSetBlendMode(std::uint8_t mode) override;
  std::shared_ptr<DLRenderDevice> DLBeginGroup(const DLGroupInfo& info) override;
  std::shared_ptr<DLRenderDevice> DLEndGroup() override;
  DLResult DLReserved() override;
  DLResult DLSetParams(const Params& params) override;

 protected:
  DLForwardingDevice(pmContext& memory, DLDeviceType type, RasterFormatCode format,
                     std::shared_ptr<DLRenderDevice> next)
      : DLRenderDevice(memory, type, format), next_(std::move(next)) {}

  std::shared_ptr<DLRenderDevice> next_;
};

}  // namespace xpsrender
