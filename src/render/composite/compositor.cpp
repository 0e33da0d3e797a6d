#include "render/composite/compositor.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <utility>

#include "base/checked.h"
#include "base/result.h"
#include "base/trace.h"
#include "display/format_query.h"
#include "display/null_device.h"
#include "display/recorder.h"
#include "raster/alpha_runs.h"
#include "raster/bit_row.h"

namespace xpsrender {
namespace {

// A route that finds its way again for every run.
class ForwardedRoute final : public DLXPixelRoute {
 public:
  ForwardedRoute(DLXOwner& owner, const DLColorSpace& from, const DLColorSpace& to, DLColorConverter* converter,
                 std::uint32_t objectClass)
      : owner_(owner), from_(from), to_(to), converter_(converter), objectClass_(objectClass) {}
  DLResult convert(const std::uint8_t* source, std::uint8_t* destination, std::size_t count) override {
    return owner_.convertPixels(from_, to_, converter_, objectClass_, source, destination, count);
  }
  bool sameAs(const DLXPixelRoute& other) const override {
    const auto* same = dynamic_cast<const ForwardedRoute*>(&other);
    return same != nullptr && &same->owner_ == &owner_ && &same->from_ == &from_ && &same->to_ == &to_ &&
           same->converter_ == converter_ && same->objectClass_ == objectClass_;
  }

 private:
  DLXOwner& owner_;
  const DLColorSpace& from_;
  const DLColorSpace& to_;
  DLColorConverter* converter_;
  std::uint32_t objectClass_;
};

// A plane whose rows of `rowBytes` fit inside its size.
bool planeHolds(const DLPlaneDesc& plane, const std::uint8_t* data, std::uint64_t rowBytes) {
  if (data == nullptr || plane.width == 0 || plane.height == 0 || rowBytes > plane.stride) return false;
  return std::uint64_t{plane.stride} * (plane.height - 1) + rowBytes <= plane.size;
}

constexpr std::uint8_t kCovered = 255;  // the full coverage, one value for a whole run

// The first of `count` bits from bit `first` of `words` (most significant first), from bit `at`
// on, that is set (or, with `set` false, clear); `count` when there is none. Only the words that
// hold the row's bits are read.
std::size_t nextBit(const std::uint32_t* words, std::uint32_t first, std::size_t at, std::size_t count, bool set) {
  while (at < count) {
    const std::uint64_t bit = std::uint64_t{first} + at;
    const auto shift = static_cast<std::uint32_t>(bit % 32);
    // The word's bits from `at` on, at its top.
    const std::uint32_t word = (set ? words[bit / 32] : ~words[bit / 32]) << shift;
    if (word != 0) return std::min(count, at + static_cast<std::size_t>(std::countl_zero(word)));
    at += 32 - shift;
  }
  return count;
}

}  // namespace

pmUnique<DLXPixelRoute> DLXOwner::pixelRoute(pmContext& memory, const DLColorSpace& from, const DLColorSpace& to,
                                             DLColorConverter* converter, std::uint32_t objectClass) {
  return memory.makeUnique<ForwardedRoute>(*this, from, to, converter, objectClass);
}

DLXDevice::DLXDevice(DLXOwner& owner, pmContext& memory, DLDeviceType type, const DLBandDesc& band)
    : DLRenderDevice(memory, type, band.format),
      owner_(owner),
      clipStack_(&memory),
      clipMasks_(&memory),
      clipBox_{band.x, band.y, band.x + band.width - 1, band.y + band.height - 1} {}

DLXDevice::~DLXDevice() = default;

bool DLXDevice::initialise(std::shared_ptr<DLXDevice> backdrop, const DLBandDesc* backdropBand, bool knockout,
                           bool shapePlane, std::size_t paintBytes) {
  const auto width = static_cast<std::size_t>(group_->band.width);
  backdrop_ = std::move(backdrop);
  backdropBand_ = backdropBand;
  knockout_ = knockout;
  opacity_.mode = knockout || shapePlane ? OpacityState::Mode::Shape : OpacityState::Mode::AlphaOnly;
  if (backdropBand != nullptr) {
    backdropStride_ = static_cast<std::size_t>(backdropBand->width);
    backdropOffset_ = std::size_t(std::int64_t{group_->band.y} - backdropBand->y) * backdropStride_ +
                      std::size_t(std::int64_t{group_->band.x} - backdropBand->x);
    for (const auto& plane : backdropBand->activePlanes())
      if (plane.type == PlaneType::Alpha) backdropAlpha_ = plane.data + backdropOffset_;
  }
  shapeModeBase_ = opacity_.mode;
  const auto bytes = checkedMultiply(width, paintBytes + 2);
  if (!bytes || !rows_.allocate(memory(), *bytes)) return false;
  paintRow_ = rows_.data();
  return true;
}

void DLXDevice::warnOfClips(const char* name) {
  if (clipStack_.empty()) return;
  std::printf("WARNING: %sDestroy called with %d entries on the clip stack\n", name,
              static_cast<int>(clipStack_.size()));
  while (!clipStack_.empty()) static_cast<void>(DLPopClip());
}

// Clips.

void DLXDevice::clipsChanged() {
  const auto& band = group_->band;
  clipBox_ = {band.x, band.y, band.x + band.width - 1, band.y + band.height - 1};
  clipMasks_.clear();
  for (const auto& clip : clipStack_) {
    const auto& box = clip->box;
    clipBox_.x0 = std::max(clipBox_.x0, box.x);
    clipBox_.y0 = std::max(clipBox_.y0, box.y);
    clipBox_.x1 = static_cast<std::int32_t>(std::min<std::int64_t>(clipBox_.x1, std::int64_t{box.x} + box.width - 1));
    clipBox_.y1 = static_cast<std::int32_t>(std::min<std::int64_t>(clipBox_.y1, std::int64_t{box.y} + box.height - 1));
    if (clip->hasMask()) clipMasks_.push_back({box.planes[0].data, box.planes[0].stride, box.x, box.y});
  }
  opacity_.clips = {clipMasks_.data(), clipMasks_.size()};
}

DLResult DLXDevice::DLPushClip(std::shared_ptr<DLClip> clip) {
  if (clip == nullptr) return DLResult::BadArgument;
  return catchOutOfMemory(DLResult::OutOfMemory, [&] {
    clipStack_.push_back(std::move(clip));
    try {
      clipsChanged();
    } catch (...) {
      clipStack_.pop_back();
      clipsChanged();
      throw;
    }
    return DLResult::Ok;
  });
}

DLResult DLXDevice::DLPopClip() {
  if (clipStack_.empty()) return DLResult::BadArgument;
  clipStack_.pop_back();
  clipsChanged();  // the masks only shrink, so there is room
  return DLResult::Ok;
}

// The transparency state.

DLResult DLXDevice::DLSetAlpha(std::uint8_t alpha) {
  opacity_.opacity = alpha;
  return DLResult::Ok;
}

// In shape mode the knockout rule makes an object's shape follow its alpha.
DLResult DLXDevice::DLSetKnockout(std::uint32_t knockout) {
  if (shapeModeBase_ != OpacityState::Mode::AlphaOnly)
    opacity_.mode = knockout == 1 ? OpacityState::Mode::Knockout : OpacityState::Mode::Shape;
  return DLResult::Ok;
}

DLResult DLXDevice::DLSetPatternOrigin(std::int32_t x, std::int32_t y) {
  opacity_.patternX = x;
  opacity_.patternY = y;
  return DLResult::Ok;
}

DLResult DLXDevice::DLSetObjectClass(std::uint32_t objectClass, std::uint8_t) {
  objectClass_ = objectClass;
  return DLResult::Ok;
}

// The first mask of the list, its values fetched when they are not resident; the flag is the
// mask's value outside its box. A mask that cannot be had is dropped and its failure answered.
DLResult DLXDevice::DLSetSoftMask(std::shared_ptr<const DLSoftMaskArray> masks, std::uint8_t outside) {
  std::shared_ptr<IMGRaster> mask;
  if (masks != nullptr && !masks->masks.empty()) mask = masks->masks.front();
  softMask_.reset();
  opacity_.softMask = {};
  opacity_.outside = 255;
  if (mask == nullptr) return DLResult::Ok;
  const auto& box = mask->band;
  if (box.planeCount < 1 || box.width < 1 || box.height < 1) return DLResult::BadArgument;
  const DLPlaneDesc& plane = box.planes[0];
  const std::uint8_t* values = plane.data;
  if (plane.fetch != nullptr) {
    if (!softMaskValues_.allocate(memory(), plane.size)) return DLResult::OutOfMemory;
    RETURN_IF_FAILED(plane.fetch->fetch(plane, softMaskValues_.span()));
    values = softMaskValues_.data();
  }
  // Rows of the box's width, one byte a pixel.
  const auto width = static_cast<std::uint32_t>(box.width);
  DLPlaneDesc rows = plane;
  rows.stride = width;
  if (!planeHolds(rows, values, width) || plane.height < static_cast<std::uint32_t>(box.height)) {
    EmptyTraceHook();
    return DLResult::BadArgument;
  }
  softMask_ = std::move(mask);
  opacity_.softMask = {values, box.x, box.y, box.width, box.height};
  opacity_.outside = outside;
  return DLResult::Ok;
}

// Drawing.

CoverageRow DLXDevice::coverageRow(const ObjectCoverage& object, std::int32_t y, std::int32_t x0, std::size_t count,
                                   std::uint8_t (&constants)[2]) {
  const auto width = static_cast<std::size_t>(group_->band.width);
  const OpacityBuffers buffers{{rows_.data() + rows_.size() - 2 * width, width},
                               {rows_.data() + rows_.size() - width, width}};
  return opacityRow(opacity_, object, y, x0, count, buffers, constants);
}

DLResult DLXDevice::drawRun(std::int32_t y, std::int32_t x0, std::int32_t x1, const ObjectCoverage& object,
                            const std::uint8_t* rasterColor) {
  const auto count = static_cast<std::size_t>(std::int64_t{x1} - x0 + 1);
  std::uint8_t constants[2];
  return compositeRun(y, x0, count, coverageRow(object, y, x0, count, constants), rasterColor);
}

DLResult DLXDevice::DLFillSpan(DLSpan span) {
  std::int32_t x0 = 0, x1 = 0;
  return clipSpan(span, x0, x1) ? drawRun(span.y, x0, x1, {}) : DLResult::Ok;
}

// Without a soft mask, a pattern's alpha or a clip mask every row of a rectangle takes the same
// coverage, which is worked out once: an opacity mask's gradient comes as strips of the mask's
// whole height.
DLResult DLXDevice::DLFillRect(DLRect rect) {
  DLResult first = DLResult::Ok;
  const std::int32_t y0 = std::max(rect.y0, clipBox_.y0);
  const std::int32_t y1 = std::min(rect.y1, clipBox_.y1);
  if (!uniformCoverage()) {
    for (std::int32_t y = y0; y <= y1; ++y) first = firstFailure(first, DLFillSpan({y, rect.x0, rect.x1}));
    return first;
  }
  const std::int32_t x0 = std::max(rect.x0, clipBox_.x0);
  const std::int32_t x1 = std::min(rect.x1, clipBox_.x1);
  if (y0 > y1 || x0 > x1) return DLResult::Ok;
  const auto count = static_cast<std::size_t>(std::int64_t{x1} - x0 + 1);
  std::uint8_t constants[2];
  const CoverageRow coverage = coverageRow({}, y0, x0, count, constants);
  for (std::int32_t y = y0; y <= y1; ++y) first = firstFailure(first, compositeRun(y, x0, count, coverage, nullptr));
  return first;
}

// So too a trapezoid's rows, which are clipped to the box as spans are.
DLResult DLXDevice::DLFillTrapezoid(const DLTrapezoid& trapezoid) {
  if (uniformCoverage()) {
    std::uint8_t constants[2];
    return compositeTrapezoid(trapezoid, coverageRow({}, trapezoid.y, clipBox_.x0, 1, constants));
  }
  DLResult first = DLResult::Ok;
  static_cast<void>(DLTrapezoidWalk(trapezoid, [&](DLSpan span) {
    std::int32_t x0 = 0, x1 = 0;
    if (clipSpan(span, x0, x1)) first = firstFailure(first, drawRun(span.y, x0, x1, {}));
    return DLResult::Ok;
  }));
  return first;
}

DLResult DLXDevice::DLMaskFill(const std::shared_ptr<DLMask>& mask, std::int32_t x, std::int32_t y) {
  if (mask == nullptr) return DLResult::BadArgument;
  const std::int64_t right = std::int64_t{x} + mask->width - 1;
  const std::int64_t bottom = std::int64_t{y} + mask->height - 1;
  if (mask->width == 0 || mask->height == 0 || x > clipBox_.x1 || right < clipBox_.x0 || y > clipBox_.y1 ||
      bottom < clipBox_.y0)
    return DLResult::Ok;
  const std::size_t bytes = std::size_t{mask->stride} * mask->height;
  pmBuffer<std::uint8_t> fetched;
  const std::uint8_t* bits = mask->bits.data();
  if (!mask->resident()) {
    if (!fetched.allocate(memory(), bytes)) return DLResult::OutOfMemory;
    if (mask->fetch->fetch(*mask, fetched.span()) != DLResult::Ok) return DLResult::FetchFailed;
    bits = fetched.data();
  } else if (mask->bits.size() < bytes) {
    EmptyTraceHook();
    return DLResult::BadArgument;
  }
  if (std::uint64_t{mask->stride} * 8 < mask->width || mask->stride % 4 != 0) {
    EmptyTraceHook();
    return DLResult::BadArgument;
  }
  const std::int32_t x0 = std::max(x, clipBox_.x0);
  const auto x1 = static_cast<std::int32_t>(std::min<std::int64_t>(right, clipBox_.x1));
  // At full opacity with nothing to mask or clip it, in neither shape mode nor knockout, a set bit
  // is the full coverage and a clear one composites nothing, as a raster's coverage bits are (see
  // drawCoveredPieces); where the paint gives each pixel the colour of its place, whatever run it
  // lies in, each stretch of set bits of a row is composited by itself as the full coverage.
  const bool byStretches =
      !shapeMode() && !knockout_ && uniformCoverage() && opacity_.constantAlpha() == 255 && paintsByPixel();
  const auto count = static_cast<std::size_t>(std::int64_t{x1} - x0 + 1);
  const auto skip = static_cast<std::uint32_t>(x0 - x);
  DLResult first = DLResult::Ok;
  for (std::int32_t row = std::max(y, clipBox_.y0); row <= std::min<std::int64_t>(bottom, clipBox_.y1); ++row) {
    const auto* words = reinterpret_cast<const std::uint32_t*>(bits + std::size_t(row - y) * mask->stride);
    if (byStretches) {
      for (std::size_t at = nextBit(words, skip, 0, count, true); at < count;) {
        const std::size_t end = nextBit(words, skip, at, count, false);
        first = firstFailure(first, compositeRun(row, static_cast<std::int32_t>(x0 + static_cast<std::int64_t>(at)),
                                                 end - at, CoverageRow{&kCovered}, nullptr));
        at = nextBit(words, skip, end, count, true);
      }
      continue;
    }
    ObjectCoverage object{ObjectCoverage::Kind::Bits};
    object.words = words + skip / 32;
    object.firstBit = skip % 32;
    first = firstFailure(first, drawRun(row, x0, x1, object));
  }
  return first;
}

namespace {

// What each plane of a raster is drawn as.
enum RasterRole { kColor, kCoverage, kAlpha, kShape, kRoles };

// The planes of a raster that drawing reads, one of each role, with their bytes.
struct RasterPlanes {
  const DLPlaneDesc* plane[kRoles] = {};
  const std::uint8_t* data[kRoles] = {};
  pmBuffer<std::uint8_t> fetched[kRoles];
};

// Finds the plane of each role, the earliest of each counting, fetching those that are not
// resident; a plane whose rows do not fit it is passed over. `colorBytes` is the size of a pixel
// of the colour plane, 0 when the raster's format has none.
DLResult findRasterPlanes(pmContext& memory, const DLBandDesc& band, std::uint32_t colorBytes, RasterPlanes& found) {
  for (std::size_t i = band.planeCount; i-- > 0;) {
    const DLPlaneDesc& plane = band.planes[i];
    RasterRole role = kColor;
    std::uint64_t rowBytes = std::uint64_t{plane.width};
    switch (plane.type) {
      case PlaneType::Coverage:
        role = kCoverage;
        rowBytes = (std::uint64_t{plane.width} + 31) / 32 * 4;
        break;
      case PlaneType::Alpha: role = kAlpha; break;
      case PlaneType::Shape: role = kShape; break;
      case PlaneType::Transparency: EmptyTraceHook(); continue;
      default: rowBytes *= colorBytes; break;
    }
    const std::uint8_t* bytes = plane.data;
    // A fetched plane is read where it is made, if it can be, before another raster's are fetched.
    if (plane.fetch != nullptr && (bytes = plane.fetch->held(plane)) == nullptr) {
      if (!found.fetched[role].allocate(memory, plane.size)) return DLResult::OutOfMemory;
      if (plane.fetch->fetch(plane, found.fetched[role].span()) != DLResult::Ok) return DLResult::FetchFailed;
      bytes = found.fetched[role].data();
    }
    if (!planeHolds(plane, bytes, rowBytes) || (role == kColor && colorBytes == 0)) {
      EmptyTraceHook();
      continue;
    }
    found.plane[role] = &plane;
    found.data[role] = bytes;
  }
  return DLResult::Ok;
}

// The planes found that a device draws: none of colour on the alpha-only device (`drawsColor`
// clear), the shape plane as the alpha where there is none and as the shape only in shape mode,
// and no coverage plane beside an alpha plane.
void keepDrawnPlanes(RasterPlanes& found, bool drawsColor, bool shapeMode) {
  if (!drawsColor) found.plane[kColor] = nullptr;
  if (found.plane[kAlpha] == nullptr && found.plane[kShape] != nullptr) {
    found.plane[kAlpha] = found.plane[kShape];
    found.data[kAlpha] = found.data[kShape];
  }
  if (!shapeMode) found.plane[kShape] = nullptr;
  if (found.plane[kAlpha] != nullptr) found.plane[kCoverage] = nullptr;
}

// The nearest-neighbour walk of one plane of a raster, from the first drawn pixel.
struct PlaneWalk {
  RowStepper x;
  RowStepper y;
  std::int64_t offset = 0;  // bytes, or bits for the 1-bit plane
  bool straight = false;    // a source row a device row: the error stays as it is

  void down() {
    if (straight)
      offset += y.step;
    else
      y.advance(y.error, offset);
  }
};

// The walks of the planes of a raster that are drawn, the only ones moved down from row to row.
struct DrawnWalks {
  PlaneWalk* walks[kRoles] = {};
  std::size_t count = 0;

  void down() {
    for (std::size_t w = 0; w < count; ++w) walks[w]->down();
  }
};

// The walk of each drawn plane of a raster (its colour pixels read as `walked`), from the first
// drawn pixel.
DrawnWalks setUpWalks(const IMGRaster& raster, RasterFormatCode walked, const DLPlaneDesc* const* planes,
                      std::uint32_t skipX, std::uint32_t skipY, PlaneWalk (&walks)[kRoles]) {
  DrawnWalks drawn;
  for (int role = 0; role < kRoles; ++role) {
    if (planes[role] == nullptr) continue;
    drawn.walks[drawn.count++] = &walks[role];
    DLRasterSteps steps;
    walks[role].offset = DLRasterStepSetup(raster.band.width, raster.band.height, raster.orientation(), walked,
                                           *planes[role], skipX, skipY, steps);
    walks[role].x = {steps.xError, steps.xModulus, steps.xCount, steps.xStep};
    walks[role].y = {steps.yError, steps.yModulus, steps.yCount, steps.yStep};
    walks[role].straight = steps.yCount == steps.yModulus && steps.yError >= 1 && steps.yError <= steps.yModulus;
  }
  return drawn;
}

// The coverage of the row of a 1-bit plane that its walk stands on.
ObjectCoverage bitCoverage(const std::uint8_t* plane, const PlaneWalk& walk) {
  ObjectCoverage object;
  object.kind = ObjectCoverage::Kind::Bits;
  object.words = reinterpret_cast<const std::uint32_t*>(plane) + walk.offset / 32;
  object.firstBit = static_cast<std::uint32_t>(walk.offset % 32);
  object.alphaSteps = walk.x;
  return object;
}

// The raster's own coverage of the row that its walks stand on: its alpha plane (with its shape
// plane), else its 1-bit plane, else full.
ObjectCoverage rasterCoverage(const RasterPlanes& found, const PlaneWalk (&walks)[kRoles]) {
  ObjectCoverage object;
  if (found.plane[kAlpha] != nullptr) {
    object.kind = ObjectCoverage::Kind::Samples;
    object.alpha = found.data[kAlpha] + walks[kAlpha].offset;
    object.alphaSteps = walks[kAlpha].x;
    if (found.plane[kShape] != nullptr) {
      object.shape = found.data[kShape] + walks[kShape].offset;
      object.shapeSteps = walks[kShape].x;
    }
  } else if (found.plane[kCoverage] != nullptr) {
    object = bitCoverage(found.data[kCoverage], walks[kCoverage]);
  }
  return object;
}

// The bytes of a raster's colour pixel as it is read: its plane's pixel when interleaved.
std::uint32_t rasterColorBytes(RasterFormatCode format) {
  if (!format.valid()) return 0;
  return format.interleaved() ? format.planeBits() / 8 : format.bytesPerColor();
}

// Whether a stepper moves on by one byte or bit a pixel from its first.
bool bytePerPixel(const RowStepper& steps) {
  return steps.step == 1 && steps.count == steps.modulus && steps.error >= 1 && steps.error <= steps.modulus;
}

// A raster's colours of a row from pixel `begin` on, `row` the walk's place at pixel 0: the walk
// stepped on as far, its wraps counted at once.
template <typename Color>
Color colorsFrom(Color color, const std::uint8_t* row, std::size_t begin) {
  std::int64_t position = std::int64_t{color.steps.step} * static_cast<std::int64_t>(begin);
  if (!color.oneToOne && begin != 0) {
    const RowStepper& steps = color.steps;
    const std::int64_t error = steps.error - steps.count * static_cast<std::int64_t>(begin);
    const std::int64_t wraps = error >= 1 ? 0 : (steps.modulus - error) / steps.modulus;
    color.steps.error = error + wraps * steps.modulus;
    position = wraps * steps.step;
  }
  color.row = row + position;
  return color;
}

// A raster's coverage of a row from pixel `begin` on.
ObjectCoverage coverageFrom(ObjectCoverage object, std::size_t begin) {
  if (object.kind == ObjectCoverage::Kind::Samples) object.alpha += begin;
  if (object.kind == ObjectCoverage::Kind::Bits) {
    const std::int64_t bit = std::int64_t{object.firstBit} + static_cast<std::int64_t>(begin);
    object.words += bit / 32;
    object.firstBit = static_cast<std::uint32_t>(bit % 32);
  }
  return object;
}

// Whether `count` coverage bits of row y from column x, one a pixel, lie inside the soft mask's
// box and are all set.
bool setInsideMask(const OpacityState::SoftMask& mask, const ObjectCoverage& object, std::int32_t y, std::int64_t x,
                   std::size_t count) {
  return y >= mask.y && std::int64_t{y} < std::int64_t{mask.y} + mask.height && x >= mask.x &&
         x + static_cast<std::int64_t>(count) <= std::int64_t{mask.x} + mask.width &&
         bitsAllSet(object.words, object.firstBit, count);
}

// The bytes and walks of the planes that a raster's rows of its own coverage read: the alpha
// plane or the 1-bit coverage plane, and the colour plane (none: null).
struct OwnRowPlanes {
  const std::uint8_t* coverage = nullptr;
  PlaneWalk coverageWalk;
  const std::uint8_t* color = nullptr;
  PlaneWalk colorWalk;
};

// A row's coverage bits that are not all set, cut into pieces at each clear gap of kClearGap bits
// or more, where a run of its own costs less than compositing the gap: `take(from, to, whole)`
// for each piece [from, to) of the `count` bits from bit `first` of `words`, each from a set bit
// to a set bit, `whole` where all of its bits are set. The row's first and last bits are set.
template <typename Take>
DLResult forEachCoveredPiece(const std::uint32_t* words, std::uint32_t first, std::size_t count, Take&& take) {
  constexpr std::size_t kClearGap = 64;
  DLResult result = DLResult::Ok;
  std::size_t from = 0;
  bool whole = true;
  for (std::size_t at = 0;;) {
    const std::size_t clear = nextBit(words, first, at, count, false);
    if (clear == count) break;
    // The last bit is set, so a set bit follows every clear one.
    const std::size_t set = nextBit(words, first, clear, count, true);
    if (set - clear >= kClearGap) {
      result = firstFailure(result, take(from, clear, whole));
      from = set;
      whole = true;
    } else {
      whole = false;
    }
    at = set;
  }
  return firstFailure(result, take(from, count, whole));
}

}  // namespace

const std::uint8_t* DLXDevice::heldRasterRow(const RasterColor& color, const std::uint8_t* plane, std::int64_t offset,
                                             std::size_t begin, std::size_t end, HeldColors& held, DLResult& result) {
  if (offset != held.offset) held = {offset, begin, begin};
  // The colours before those held, then those after them (with any pixels between).
  const std::pair<std::size_t, std::size_t> missing[2] = {{begin, std::max(begin, held.begin)},
                                                          {held.end, std::max(end, held.end)}};
  for (const auto& [low, high] : missing) {
    if (low == high) continue;
    DLResult made = DLResult::Ok;
    if (rasterRow(colorsFrom(color, plane + offset, low), high - low, made, low) == nullptr) {
      held.offset = -1;
      result = firstFailure(result, made);
      return nullptr;
    }
    result = firstFailure(result, made);
  }
  held.begin = std::min(held.begin, begin);
  held.end = std::max(held.end, end);
  return paintRow_ + begin * pixelBytes();
}

// Read in place, the device's own pixels need no call of the member that makes colours.
[[gnu::always_inline]] inline const std::uint8_t* DLXDevice::rowColors(const RasterColor& color, bool inPlace,
                                                                       const std::uint8_t* plane, std::int64_t offset,
                                                                       std::size_t begin, std::size_t end,
                                                                       HeldColors* held, DLResult& result) {
  if (held != nullptr && !inPlace) return heldRasterRow(color, plane, offset, begin, end, *held, result);
  if (inPlace) return colorsFrom(color, plane + offset, begin).row;
  return rasterRow(colorsFrom(color, plane + offset, begin), end - begin, result);
}

// Each piece of the row takes the raster's colours from its own first pixel on, or has none to take
// (the alpha-only device); without the raster's colours the device's own paint is not made for a
// part of the row, and the row goes whole.
DLResult DLXDevice::drawCoveredPieces(std::int32_t y, std::int32_t x0, std::int32_t x1, const ObjectCoverage& bits,
                                      const std::uint8_t* colors) {
  const std::uint32_t paintBytes = pixelBytes();
  if (colors == nullptr && paintBytes != 0) return drawRun(y, x0, x1, bits, colors);
  const auto piece = [&](std::size_t low, std::size_t high, bool whole) {
    const std::uint8_t* paint = colors != nullptr ? colors + low * paintBytes : nullptr;
    const auto at = static_cast<std::int32_t>(x0 + static_cast<std::int64_t>(low));
    if (whole) return compositeRun(y, at, high - low, CoverageRow{&kCovered}, paint);
    return drawRun(y, at, static_cast<std::int32_t>(x0 + static_cast<std::int64_t>(high) - 1), coverageFrom(bits, low),
                   paint);
  };
  return forEachCoveredPiece(bits.words, bits.firstBit, static_cast<std::size_t>(std::int64_t{x1} - x0 + 1), piece);
}

// Rows y0..y1 of a raster from column x0, `count` pixels each, where nothing scales, masks or clips
// the coverage, so that it is the raster's own as the opacity row would find it. Each row goes
// from its first covered pixel to its last: through the alpha read a byte a pixel as it stands
// (constant where it is all opaque), or (Bits) through the coverage bits read a bit a pixel, the
// full coverage where all are set, else its covered pieces. Rows of the same source row keep the
// colours made for the rows above (Bits). What the general row loop decides for each row is
// decided once here, and the walks are the loop's own.
template <bool Bits, typename Planes>
DLResult DLXDevice::drawOwnRows(Planes planes, const RasterColor& color, bool inPlace, std::int32_t y0, std::int32_t y1,
                                std::int32_t x0, std::size_t count) {
  DLResult first = DLResult::Ok;
  HeldColors held;
  const std::uint8_t* paint = nullptr;
  for (std::int32_t y = y0; y <= y1; ++y) {
    const std::uint8_t* const row = planes.coverage + planes.coverageWalk.offset;
    const auto [begin, end] =
        Bits ? BitRowExtent(reinterpret_cast<const std::uint32_t*>(planes.coverage), planes.coverageWalk.offset, count)
             : DLAlphaExtent(row, count);
    if (begin != end) {
      if (planes.color != nullptr) {
        DLResult result = DLResult::Ok;
        // The device's own pixels one to one lie from the row's first drawn pixel on, as colorsFrom
        // finds them.
        paint = inPlace ? planes.color + planes.colorWalk.offset + color.steps.step * static_cast<std::int64_t>(begin)
                        : rowColors(color, false, planes.color, planes.colorWalk.offset, begin, end,
                                    Bits ? &held : nullptr, result);
        if (paint == nullptr) return firstFailure(first, result);
        first = firstFailure(first, result);
      }
      const auto start = static_cast<std::int32_t>(x0 + static_cast<std::int64_t>(begin));
      const std::size_t run = end - begin;
      if constexpr (Bits) {
        // The walk's offset is a bit of the plane, never below 0.
        const auto bit = static_cast<std::uint64_t>(planes.coverageWalk.offset) + begin;
        const std::uint32_t* const words = reinterpret_cast<const std::uint32_t*>(planes.coverage) + bit / 32;
        const auto shift = static_cast<std::uint32_t>(bit % 32);
        first = firstFailure(
            first,
            bitsAllSet(words, shift, run)
                ? compositeRun(y, start, run, CoverageRow{&kCovered}, paint)
                : drawCoveredPieces(y, start, static_cast<std::int32_t>(start + std::int64_t(run) - 1),
                                    coverageFrom(bitCoverage(planes.coverage, planes.coverageWalk), begin), paint));
      } else {
        first = firstFailure(
            first, compositeRun(y, start, run,
                                CoverageRow{row + begin, row_kernel::allOpaque(row + begin, run) ? 0u : 1u}, paint));
      }
    }
    planes.coverageWalk.down();
    if (planes.color != nullptr) planes.colorWalk.down();
  }
  return first;
}

// Rows y0..y1 of a raster from column x0, `count` pixels each, with neither alpha nor coverage, where
// nothing that differs from row to row (a soft mask, a pattern, a clip) masks it: every row takes
// the coverage of its whole box, worked out once as a rectangle's is, and the rows of one source row
// keep its colours, as the general row loop gives them.
template <typename Planes>
DLResult DLXDevice::drawFullRows(Planes planes, const RasterColor& color, bool inPlace, std::int32_t y0,
                                 std::int32_t y1, std::int32_t x0, std::size_t count) {
  std::uint8_t constants[2];
  const CoverageRow coverage = coverageRow({}, y0, x0, count, constants);
  DLResult first = DLResult::Ok;
  std::int64_t colorOffset = -1;
  const std::uint8_t* paint = nullptr;
  for (std::int32_t y = y0; y <= y1; ++y) {
    if (planes.color != nullptr && planes.colorWalk.offset != colorOffset) {
      colorOffset = planes.colorWalk.offset;
      DLResult result = DLResult::Ok;
      paint = rowColors(color, inPlace, planes.color, colorOffset, 0, count, nullptr, result);
      if (paint == nullptr) return firstFailure(first, result);
      first = firstFailure(first, result);
    }
    first = firstFailure(first, compositeRun(y, x0, count, coverage, paint));
    if (planes.color != nullptr) planes.colorWalk.down();
  }
  return first;
}

// A raster at its own rectangle: its colours (converted when they are in another space) through
// its alpha plane, else its shape plane, else its 1-bit plane, else in full; without colours the
// current paint through them. The earliest plane of each kind counts.
DLResult DLXDevice::DLDrawRaster(std::shared_ptr<IMGRaster> raster) {
  const std::shared_ptr<DLColorSpace> from = rasterConversion();
  if (raster == nullptr) return DLResult::BadArgument;
  const DLBandDesc& band = raster->band;
  if (band.width < 1 || band.height < 1) return DLResult::Ok;
  const std::int32_t x0 = std::max(band.x, clipBox_.x0);
  const std::int32_t y0 = std::max(band.y, clipBox_.y0);
  const auto x1 = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{band.x} + band.width - 1, clipBox_.x1));
  const auto y1 =
      static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{band.y} + band.height - 1, clipBox_.y1));
  if (x0 > x1 || y0 > y1) return DLResult::Ok;

  const std::uint32_t colorBytes = rasterColorBytes(band.format);
  RasterPlanes found;
  RETURN_IF_FAILED(findRasterPlanes(memory(), band, colorBytes, found));
  keepDrawnPlanes(found, pixelBytes() != 0, shapeMode());
  const DLPlaneDesc** planes = found.plane;
  const std::uint8_t* const* data = found.data;
  // The walk of each plane by the raster's orientation, its colour pixels of the size read here.
  const auto skipX = static_cast<std::uint32_t>(x0 - band.x);
  const auto skipY = static_cast<std::uint32_t>(y0 - band.y);
  const RasterFormatCode walked = colorBytes != 0
                                      ? RasterFormatCode::make(band.format.components(), band.format.bitsPerComponent(),
                                                               colorBytes * 8, band.format.additive(), true)
                                      : band.format;
  PlaneWalk walks[kRoles];
  DrawnWalks drawn = setUpWalks(*raster, walked, planes, skipX, skipY, walks);
  RasterColor color;
  if (planes[kColor] != nullptr) {
    color.pixelBytes = colorBytes;
    // Colours whose conversion would copy them as they are are read as the device's own.
    color.from = from != nullptr && colorBytes == pixelBytes() && copiesFrom(*from) ? nullptr : from.get();
    color.steps = walks[kColor].x;
    color.oneToOne = color.steps.step == colorBytes && color.steps.count == color.steps.modulus;
    if (from == nullptr && colorBytes != pixelBytes()) {
      EmptyTraceHook();  // not in the device's pixels, and nothing to convert from
      return DLResult::Mismatch;
    }
  }
  // Without a shape to keep, a pixel of alpha 0 composites nothing: where the alpha plane is read
  // a byte a pixel, and the colours (if any) a pixel a pixel, each row is drawn from its first
  // pixel of alpha above 0 to its last, and only those colours are converted.
  const bool trims = !shapeMode() && !knockout_ && planes[kAlpha] != nullptr && planes[kShape] == nullptr &&
                     bytePerPixel(walks[kAlpha].x) && (planes[kColor] == nullptr || color.oneToOne);
  // So too where the coverage plane is read a bit a pixel, with colours stepped or not: rows of the
  // same source row keep the colours made for the rows above and make only those beyond them.
  const bool trimsBits = !shapeMode() && !knockout_ && planes[kAlpha] == nullptr && planes[kCoverage] != nullptr &&
                         bytePerPixel(walks[kCoverage].x);
  // A raster of zeros then has no row to draw (clear image tiles in bands composited already).
  if ((trims || trimsBits) && (raster->flags & IMGRaster::kZeros) != 0) return DLResult::Ok;
  const bool inPlace = color.from == nullptr && color.oneToOne;
  const auto count = static_cast<std::size_t>(std::int64_t{x1} - x0 + 1);
  const bool full = planes[kAlpha] == nullptr && planes[kCoverage] == nullptr;
  // Where nothing scales, masks or clips the coverage, a row's coverage is its own as the opacity
  // row would find it (drawOwnRows), or its whole box's (drawFullRows).
  if (uniformCoverage() && (full || ((trims || trimsBits) && opacity_.constantAlpha() == 255))) {
    const RasterRole covers = trims ? kAlpha : kCoverage;
    const OwnRowPlanes rows{data[covers], walks[covers], planes[kColor] != nullptr ? data[kColor] : nullptr,
                            walks[kColor]};
    if (full) return drawFullRows(rows, color, inPlace, y0, y1, x0, count);
    return trims ? drawOwnRows<false>(rows, color, inPlace, y0, y1, x0, count)
                 : drawOwnRows<true>(rows, color, inPlace, y0, y1, x0, count);
  }
  // Under a soft mask at full opacity, neither patterned nor clipped, a row whose coverage bits
  // are all set inside the mask's box is the full coverage, whose opacity row is the mask's own.
  const bool readsMask = trimsBits && opacity_.softMask.values != nullptr && opacity_.opacity == 255 &&
                         opacity_.clips.empty() && opacity_.pattern.values == nullptr;
  HeldColors held;
  DLResult first = DLResult::Ok;
  std::int64_t colorOffset = -1;
  const std::uint8_t* paint = nullptr;
  for (std::int32_t y = y0; y <= y1; ++y) {
    std::size_t begin = 0, end = count;
    if (trims || trimsBits) {
      std::tie(begin, end) =
          trims ? DLAlphaExtent(data[kAlpha] + walks[kAlpha].offset, count)
                : BitRowExtent(reinterpret_cast<const std::uint32_t*>(data[kCoverage]), walks[kCoverage].offset, count);
      if (begin == end) {
        drawn.down();
        continue;
      }
    }
    if (planes[kColor] != nullptr && (trims || trimsBits || walks[kColor].offset != colorOffset)) {
      // A new source row; rows that fall on the same one keep its colours.
      colorOffset = trims || trimsBits ? -1 : walks[kColor].offset;
      DLResult result = DLResult::Ok;
      paint = rowColors(color, inPlace, data[kColor], walks[kColor].offset, begin, end, trimsBits ? &held : nullptr,
                        result);
      if (paint == nullptr) return firstFailure(first, result);
      first = firstFailure(first, result);
    }
    const auto start = static_cast<std::int32_t>(x0 + static_cast<std::int64_t>(begin));
    ObjectCoverage object = coverageFrom(rasterCoverage(found, walks), begin);
    if (readsMask && setInsideMask(opacity_.softMask, object, y, start, end - begin)) object = {};
    const auto last = static_cast<std::int32_t>(x0 + static_cast<std::int64_t>(end) - 1);
    first = firstFailure(first, drawRun(y, start, last, object, paint));
    drawn.down();
  }
  return first;
}

// Queries and the band.

DLResult DLXDevice::DLGetBand(DLBandDesc& band) {
  if (backdrop_ != nullptr || band.planeCount > group_->band.planeCount) return DLResult::Mismatch;
  const std::uint32_t count = band.planeCount;
  band = group_->band;
  band.planeCount = count;
  return DLResult::Ok;
}

DLResult DLXDevice::DLQuery(DLQueryKey key, DLQueryData data) {
  switch (key) {
    case DLQueryKey::Capability1:
    case DLQueryKey::Capability3: {
      auto* const* out = std::get_if<std::uint32_t*>(&data);
      if (out == nullptr || *out == nullptr) return DLResult::BadArgument;
      **out = 1;
      return DLResult::Ok;
    }
    case DLQueryKey::ColorSpace:
    case DLQueryKey::DrawingSpace:
    case DLQueryKey::ProposeFormat:
    case DLQueryKey::Format8Bit: return DLXQueryFormat(format(), key, data);
    default: return DLResult::BadArgument;
  }
}

// Patterns.

void DLXDevice::dropPattern() {
  opacity_.pattern = {};
  pattern_.reset();
  ownTile_.reset();
}

void DLXDevice::installPattern(std::shared_ptr<DLPatternCell> cell, const DLBandDesc* tile) {
  pattern_ = std::move(cell);
  opacity_.pattern = {};
  if (tile == nullptr) return;
  for (const auto& plane : tile->activePlanes())
    if (plane.type == PlaneType::Alpha && planeHolds(plane, plane.data, static_cast<std::uint32_t>(pattern_->width)) &&
        plane.width >= static_cast<std::uint32_t>(pattern_->width) &&
        plane.height >= static_cast<std::uint32_t>(pattern_->height) &&
        plane.stride == static_cast<std::uint32_t>(pattern_->width))
      opacity_.pattern = {plane.data, pattern_->width, pattern_->height, pattern_->xShift};
}

// The tile of a pattern in `space` (none: alpha only): the cell's rendering when it is in that
// space, else the recorded tile drawn once by a device of this kind and kept on the cell.
DLResult DLXDevice::patternTile(const std::shared_ptr<DLPatternCell>& cell, const std::shared_ptr<DLColorSpace>& space,
                                const DLBandDesc*& tile) {
  tile = nullptr;
  if (cell->rendered.has_value()) {
    tile = &cell->rendered->band;
    return DLResult::Ok;
  }
  if (cell->tile == nullptr) return DLResult::BadArgument;
  if (cell->width < 1 || cell->height < 1) return DLResult::BadArgument;
  DLBandDesc probe;
  const DLResult answer = cell->tile->DLGetBand(probe);
  if (answer != DLResult::MustReplay) return answer == DLResult::Ok ? DLResult::BadArgument : answer;
  pmUnique<DLXBand> band = space != nullptr
                               ? DLGroupBandCreate(memory(), *space, 0, 0, static_cast<std::uint32_t>(cell->width),
                                                   static_cast<std::uint32_t>(cell->height))
                               : DLAlphaBandCreate(memory(), static_cast<std::uint32_t>(cell->width), cell->height);
  if (band == nullptr) return DLResult::OutOfMemory;
  auto device = DLXRenderCreate(owner_, memory(), band->band, space, nullptr, nullptr, false);
  if (device == nullptr) return DLResult::OutOfMemory;
  // The replay finishes the tile only when its list says so: the tile keeps its own alpha, which
  // the coverage applies.
  auto* list = dynamic_cast<DLBuild*>(cell->tile.get());
  if (list == nullptr) return DLResult::BadArgument;
  RETURN_IF_FAILED(list->DLBuildReplay(device.get(), false, DLReplayCheck));
  device.reset();
  if (space == nullptr) {
    ownTile_ = std::move(band);
    tile = &ownTile_->band;
    return DLResult::Ok;
  }
  cell->rendered.emplace();
  cell->rendered->band = band->band;
  for (std::size_t i = 0; i < band->band.planeCount; ++i)
    cell->rendered->store.adopt(cell->rendered->band, i, band->store.release(i));
  tile = &cell->rendered->band;
  return DLResult::Ok;
}

// Bands.

bool DLGroupBandReuse(DLXBand& band, const DLColorSpace& space, std::int32_t x, std::int32_t y, std::uint32_t width,
                      std::uint32_t height, bool shape) {
  DLBandDesc& desc = band.band;
  if (desc.format != space.format || std::int64_t{desc.width} != width || std::int64_t{desc.height} != height ||
      desc.planeCount != (shape ? 3u : 2u) || desc.planes[0].stride != std::uint64_t{space.bytesPerColor()} * width)
    return false;
  desc.x = x;
  desc.y = y;
  return true;
}

pmUnique<DLXBand> DLGroupBandCreate(pmContext& memory, const DLColorSpace& space, std::int32_t x, std::int32_t y,
                                    std::uint32_t width, std::uint32_t height, bool shape) {
  const RasterFormatCode format = space.format;
  const bool ink = !format.additive();
  PlaneType type;
  switch (format.components()) {
    case 1: type = ink ? PlaneType::K : PlaneType::Gray; break;
    case 3:
      type = ink                               ? PlaneType::InterleavedCmy
             : format.bitsPerComponent() == 16 ? PlaneType::InterleavedRgb16
                                               : PlaneType::InterleavedRgb;
      break;
    case 4: type = ink ? PlaneType::InterleavedCmyk : PlaneType::Interleaved4; break;
    default: return nullptr;
  }
  if (width < 1 || height < 1 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return nullptr;
  const auto stride = checkedMultiply(space.bytesPerColor(), width);
  const auto colorBytes = stride ? checkedMultiply(*stride, height) : std::nullopt;
  const auto alphaBytes = checkedMultiply(width, height);
  if (!colorBytes || !alphaBytes || *colorBytes > 0xFFFFFFFF || *alphaBytes > 0xFFFFFFFF) return nullptr;
  auto result = memory.makeUnique<DLXBand>();
  if (result == nullptr) return nullptr;
  DLBandDesc& band = result->band;
  band.x = x;
  band.y = y;
  band.width = static_cast<std::int32_t>(width);
  band.height = static_cast<std::int32_t>(height);
  band.format = format;
  band.planeCount = shape ? 3 : 2;
  const PlaneType types[3] = {type, PlaneType::Alpha, PlaneType::Shape};
  const std::size_t sizes[3] = {*colorBytes, *alphaBytes, *alphaBytes};
  for (std::size_t i = 0; i < band.planeCount; ++i) {
    DLPlaneDesc& plane = band.planes[i];
    plane.width = width;
    plane.height = height;
    plane.stride = static_cast<std::uint32_t>(i == 0 ? *stride : width);
    plane.size = plane.secondSize = static_cast<std::uint32_t>(sizes[i]);
    plane.type = types[i];
    if (!result->store.allocate(memory, band, i, sizes[i])) return nullptr;
  }
  return result;
}

pmUnique<DLXBand> DLAlphaBandCreate(pmContext& memory, std::uint32_t width, std::int32_t height) {
  if (height < 1 || width < 1 || width > 0x7FFFFFFF) return nullptr;
  const auto bytes = checkedMultiply(width, height);
  if (!bytes || *bytes > 0xFFFFFFFF) return nullptr;
  auto result = memory.makeUnique<DLXBand>();
  if (result == nullptr) return nullptr;
  DLBandDesc& band = result->band;
  band.width = static_cast<std::int32_t>(width);
  band.height = height;
  band.format = format::kGray8;
  band.planeCount = 1;
  DLPlaneDesc& plane = band.planes[0];
  plane.width = width;
  plane.height = static_cast<std::uint32_t>(height);
  plane.stride = width;
  plane.size = plane.secondSize = static_cast<std::uint32_t>(*bytes);
  plane.type = PlaneType::Alpha;
  if (!result->store.allocate(memory, band, 0, *bytes)) return nullptr;
  return result;
}

}  // namespace xpsrender
