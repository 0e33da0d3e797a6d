// The five members of the compositing devices: one template over the traits of their colour.
#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/buffer.h"
#include "base/checked.h"
#include "base/cpu.h"
#include "base/result.h"
#include "base/trace.h"
#include "display/null_device.h"
#include "render/composite/compositor.h"
#include "render/composite/row_kernel.h"

namespace xpsrender {
namespace {

// A ramp's 16.16 values: above the top a sample is full, and rounding adds a half.
constexpr std::int32_t kRampTop = 0xFF0000;
constexpr std::int32_t kRampHalf = 0x8000;

std::uint32_t readSample(const std::uint8_t* bytes, std::uint32_t bitsPerComponent, std::size_t index) {
  if (bitsPerComponent == 16) return bytes[2 * index] | (std::uint32_t{bytes[2 * index + 1]} << 8);
  return bytes[index];
}

template <typename Traits>
class DLXCompositor final : public DLXDevice {
  static constexpr int N = Traits::kComponents;
  using Sample = typename Traits::Sample;
  static constexpr std::uint32_t kPixelBytes = N * sizeof(Sample);
  static constexpr std::uint32_t kSampleBits = 8 * sizeof(Sample);
  using RowFunction = void (*)(const RowTarget<Traits>&, const CoverageRow&, const PaintRow<Traits>&,
                               BlendFunction<Traits>, std::size_t);

 public:
  DLXCompositor(DLXOwner& owner, pmContext& memory, const DLBandDesc& band, std::shared_ptr<DLColorSpace> space)
      : DLXDevice(owner, memory, static_cast<DLDeviceType>(Traits::kTypeId), band), space_(std::move(space)) {}
  ~DLXCompositor() override {
    warnOfClips(Traits::kName);
    // Planes that the device owns and shares with nobody are read no more.
    if (group_ == nullptr || group_.use_count() > 1 || !group_->store.owns(alphaPlane_)) clearUnheldAlpha();
  }

  bool create(const DLBandDesc& band, std::shared_ptr<DLXDevice> backdrop, const DLBandDesc* backdropBand,
              bool knockout, DLPlaneStore planes, bool clearColor);

  DLResult DLFinish() override;
  DLResult DLSetColor(DLColorValue color) override;
  DLResult DLSetColorRamp(const DLColorRamp& ramp) override;
  DLResult DLSetPattern(std::shared_ptr<DLPatternCell> cell) override;
  DLResult DLSetColor2(DLColorValue color) override;
  DLResult DLFillBand() override;
  DLResult DLSetColorSpace(std::shared_ptr<DLColorSpace> space) override;
  DLResult DLSetColorConverter(std::shared_ptr<DLColorConverter> converter) override;
  DLResult DLSetBlendMode(std::uint8_t mode) override;
  DLResult DLQuery(DLQueryKey key, DLQueryData data) override;
  std::shared_ptr<DLRenderDevice> DLBeginGroup(const DLGroupInfo& info) override;
  std::shared_ptr<DLRenderDevice> DLEndGroup() override;
  DLResult DLFillStrips(const DLStripRun& run) override;
  DLResult DLGetBand(DLBandDesc& band) override;
  DLXFinishedRows finishedRows() const override;

 private:
  enum class Paint : std::uint8_t { Solid, Ramp, Pattern };
  // Strips that abut in a row, composited as one run; uniform when their coverage is one constant.
  struct Stretch {
    std::int32_t x0;
    std::int32_t x1;
    bool uniform;
    std::uint8_t alpha;
    std::uint8_t shape;
  };
  // A run of strips being drawn: its rows of coverage, each strip's colour and opacity, the
  // stretches of the row last made, and the transparency state of the strips.
  struct StripWork {
    std::span<const DLStrip> strips;
    std::uint8_t* alphaRow = nullptr;
    std::uint8_t* shapeRow = nullptr;
    Sample* colors = nullptr;
    Stretch* stretches = nullptr;
    std::uint8_t* opacities = nullptr;
    std::size_t stretchCount = 0;
    OpacityState state;
  };

  DLResult compositeRun(std::int32_t y, std::int32_t x0, std::size_t count, const CoverageRow& coverage,
                        const std::uint8_t* rasterColor) override;
  DLResult compositeTrapezoid(const DLTrapezoid& trapezoid, const CoverageRow& coverage) override;
  // compositeRun's work, inlined in the loops that would call it a row at a time.
  [[gnu::always_inline]] inline DLResult compositeAt(std::int32_t y, std::int32_t x0, std::size_t count,
                                                     const CoverageRow& coverage, const std::uint8_t* rasterColor);
  const std::uint8_t* rasterRow(const RasterColor& color, std::size_t count, DLResult& result,
                                std::size_t at = 0) override;
  std::shared_ptr<DLColorSpace> rasterConversion() override;
  bool copiesFrom(const DLColorSpace& from) const override {
    return N > 0 && space_ != nullptr && owner_.copiesPixels(from, *space_, converter_.get());
  }
  std::uint32_t pixelBytes() const override { return kPixelBytes; }
  bool paintsByPixel() const override { return N == 0 || paint_ != Paint::Ramp || !converting(); }

  static bool fitsBackdrop(const DLBandDesc& band, const DLBandDesc& backdrop);
  bool startColor(const DLPlaneDesc& color, const DLBandDesc* backdropBand, bool clearColor);
  bool converting() const { return sourceSpace_ != nullptr && !sameSpace_; }
  void selectRows();
  // The paint of a run: the solid colour, or a row of colours in the paint row; inlined, as a call a
  // run costs short runs more than their paint.
  [[gnu::always_inline]] inline PaintRow<Traits> paintRow(std::int32_t y, std::int32_t x0, std::size_t count,
                                                          DLResult& result);
  void patternRow(std::int32_t y, std::int32_t x0, std::size_t count);
  DLResult convertedRampRow(std::int32_t y, std::int32_t x0, std::size_t count);
  void rampRow(std::int32_t y, std::int32_t x0, std::size_t count);
  DLResult forwardPaint(DLRenderDevice& to);
  DLResult deviceColor(const std::uint8_t* color, Sample* out);
  bool stripPaints(StripWork& work, const DLStrip*& lastColor, std::uint8_t& opacity);
  void stripRow(StripWork& work, std::int32_t y);
  // Drops the pattern and the tile made for it: what painted with it paints the colour again.
  void releasePattern();
  DLResult installPatternTile(std::shared_ptr<DLPatternCell> cell);
  Sample* colorAt(std::size_t pixel) const { return colorPlane_ + pixel * N; }
  // Pixels [x, x + count) of row `row`, not all held, about to be composited with `coverage`.
  // The row's held pixels grow to one stretch that takes them and the run, out to whole steps of
  // kHeldStep pixels, and the pixels that it adds are cleared, but for those that a run which
  // overwrites what it covers (opaque, without a blend) sets itself.
  void holdAlpha(std::size_t row, std::size_t x, std::size_t count, const CoverageRow& coverage);
  // Row `row` holds its alpha in every pixel: once all do, the plane is read as it is.
  void rowHeld(std::uint32_t* held);
  // Clears every pixel that is not held, so that the whole alpha plane may be read.
  void clearUnheldAlpha();
  void clearOutsideHeld();
  // The group raster as a parent that keeps no shape draws it, where its alpha is held row by row:
  // the rows and columns that hold it, their pixels outside what each row holds cleared. Outside
  // them every pixel has alpha 0, which composites nothing there. Null without memory.
  std::shared_ptr<IMGRaster> heldRaster();

  static constexpr RowFunction kRows[2][2][2] = {
      {{&compositeRow<Traits, false, false, false>, &compositeRow<Traits, false, false, true>},
       {&compositeRow<Traits, false, true, false>, &compositeRow<Traits, false, true, true>}},
      {{&compositeRow<Traits, true, false, false>, &compositeRow<Traits, true, false, true>},
       {&compositeRow<Traits, true, true, false>, &compositeRow<Traits, true, true, true>}},
  };

  std::shared_ptr<DLColorSpace> space_;       // the blend space of the group raster
  std::shared_ptr<DLColorSpace> groupSpace_;  // of the group last begun, for its drawing back
  std::shared_ptr<DLColorConverter> converter_;
  RasterFormatCode sourceFormat_;
  bool sameSpace_ = true;
  bool ink_ = false;
  Sample* colorPlane_ = nullptr;
  const Sample* backdropColor_ = nullptr;
  BlendFunction<Traits> blend_ = nullptr;
  RowFunction rows_ = nullptr;

  Paint paint_ = Paint::Solid;
  Sample color_[N > 0 ? N : 1] = {};
  Sample background_[N > 0 ? N : 1] = {};
  std::uint8_t sourceColor_[DLColorRamp::kMaxBytes] = {};
  DLColorRamp ramp_;
  const std::uint8_t* tileColor_ = nullptr;  // the pattern tile's colour plane, width × height pixels
  pmUnique<DLXBand> convertedTile_;
  pmBuffer<std::uint8_t> gather_;
  pmBuffer<std::uint8_t> stripScratch_;
  // Without a backdrop, a shape or knockout and over colours that need no clearing, the alpha
  // plane is cleared only where it is drawn, as a band that is finished or an isolated group's is: row y holds its
  // alpha in pixels [2y] to [2y + 1] (from the first, before the last), every pixel outside them has alpha 0 whatever
  // its byte, and nothing was drawn there. Empty while the whole plane holds its alpha.
  pmBuffer<std::uint32_t> heldAlpha_;
  static constexpr std::size_t kHeldStep = 128;
  std::size_t rowsNotHeld_ = 0;  // rows in which some pixels do not hold their alpha
  // The held pixels of each row when the band was finished, as heldAlpha_ held them; empty when
  // the whole plane held its alpha, or once the band is drawn on again.
  pmBuffer<std::uint32_t> finishedRows_;
  Sample finishedBackground_[N > 0 ? N : 1] = {};
};

template <typename Traits>
bool DLXCompositor<Traits>::create(const DLBandDesc& band, std::shared_ptr<DLXDevice> backdrop,
                                   const DLBandDesc* backdropBand, bool knockout, DLPlaneStore planes,
                                   bool clearColor) {
  if (band.width < 1 || band.height < 1) return false;
  if constexpr (N > 0) {
    if (band.format.components() != static_cast<std::uint32_t>(N) || band.format.bitsPerComponent() != kSampleBits)
      return false;
  }
  if (backdropBand != nullptr && (backdrop == nullptr || !fitsBackdrop(band, *backdropBand))) return false;
  const std::uint64_t pixels = std::uint64_t(band.width) * std::uint64_t(band.height);
  group_ = memory().template makeShared<IMGRaster>();
  if (group_ == nullptr) return false;
  DLBandDesc& raster = group_->band;
  raster = band;
  raster.planeCount = 0;
  const DLPlaneDesc* color = nullptr;
  const DLPlaneDesc* alpha = nullptr;
  const DLPlaneDesc* shape = nullptr;
  for (const DLPlaneDesc& plane : band.activePlanes()) {
    if (plane.type == PlaneType::Alpha) alpha = &plane;
    if (plane.type == PlaneType::Shape) shape = &plane;
    for (const auto& accepted : Traits::kColorPlanes)
      if (static_cast<std::uint32_t>(plane.type) == accepted.type) {
        color = &plane;
        ink_ = accepted.ink;
      }
  }
  // The planes are addressed as rows of band width pixels laid end to end.
  const auto holds = [&](const DLPlaneDesc* plane, std::uint64_t bytes) {
    return plane != nullptr && plane->data != nullptr && plane->size >= bytes;
  };
  if ((N > 0 && !holds(color, pixels * kPixelBytes)) || !holds(alpha, pixels) ||
      (shape != nullptr && !holds(shape, pixels)))
    return false;
  if constexpr (N > 0) raster.planes[raster.planeCount++] = *color;
  raster.planes[raster.planeCount++] = *alpha;
  if (shape != nullptr) raster.planes[raster.planeCount++] = *shape;
  group_->store = std::move(planes);
  alphaPlane_ = alpha->data;
  // A band whose colours need no clearing is finished, or drawn into its parent as a group, before
  // anything else reads it: its alpha is cleared row by row only where it is drawn, and where a run
  // does not overwrite it.
  const bool holdsAlpha = N > 0 && !clearColor && backdropBand == nullptr && shape == nullptr && !knockout &&
                          heldAlpha_.allocateZeroed(memory(), 2 * std::size_t(band.height));
  if (!holdsAlpha) std::fill_n(alphaPlane_, alpha->size, 0);
  rowsNotHeld_ = holdsAlpha ? std::size_t(band.height) : 0;
  if (shape != nullptr) {
    shapePlane_ = shape->data;
    std::fill_n(shapePlane_, shape->size, 0);
  }
  if (!initialise(std::move(backdrop), backdropBand, knockout, shape != nullptr, kPixelBytes)) return false;

  if (backdropBand != nullptr && backdropAlpha_ == nullptr) return false;
  if constexpr (N > 0) {
    if (!startColor(*color, backdropBand, clearColor)) return false;
    sourceFormat_ = space_->format;
  }
  selectRows();
  return true;
}

// Whether a band lies inside its backdrop's, in the same format.
template <typename Traits>
bool DLXCompositor<Traits>::fitsBackdrop(const DLBandDesc& band, const DLBandDesc& backdrop) {
  return backdrop.format == band.format && band.x >= backdrop.x && band.y >= backdrop.y &&
         std::int64_t{band.x} + band.width <= std::int64_t{backdrop.x} + backdrop.width &&
         std::int64_t{band.y} + band.height <= std::int64_t{backdrop.y} + backdrop.height;
}

// The colour a group starts with: the backdrop's under it for a non-isolated group, else 0, or
// what the plane holds when it is not to be cleared.
template <typename Traits>
bool DLXCompositor<Traits>::startColor(const DLPlaneDesc& color, const DLBandDesc* backdropBand, bool clearColor) {
  colorPlane_ = reinterpret_cast<Sample*>(color.data);
  if (backdropBand != nullptr) {
    for (const auto& plane : backdropBand->activePlanes())
      for (const auto& accepted : Traits::kColorPlanes)
        if (static_cast<std::uint32_t>(plane.type) == accepted.type)
          backdropColor_ = reinterpret_cast<const Sample*>(plane.data) + backdropOffset_ * N;
    if (backdropColor_ == nullptr) return false;
  } else if (!clearColor) {
    return true;
  }
  const DLBandDesc& band = group_->band;
  const std::size_t row = std::size_t(band.width) * N;
  for (std::int32_t y = 0; y < band.height; ++y) {
    Sample* to = colorPlane_ + std::size_t(y) * row;
    if (backdropColor_ != nullptr)
      std::copy_n(backdropColor_ + std::size_t(y) * backdropStride_ * N, row, to);
    else
      std::fill_n(to, row, Sample{0});
  }
  return true;
}

template <typename Traits>
void DLXCompositor<Traits>::selectRows() {
  rows_ = kRows[knockout_][backdropBand_ != nullptr][blend_ != nullptr];
}

// Rows.

template <typename Traits>
PaintRow<Traits> DLXCompositor<Traits>::paintRow(std::int32_t y, std::int32_t x0, std::size_t count, DLResult& result) {
  switch (paint_) {
    case Paint::Solid: return {color_, 0};
    case Paint::Pattern: patternRow(y, x0, count); break;
    case Paint::Ramp:
      if (converting())
        result = firstFailure(result, convertedRampRow(y, x0, count));
      else
        rampRow(y, x0, count);
      break;
  }
  return {reinterpret_cast<const Sample*>(paintRow_), N};
}

// The tile's colours along the row, repeated from the tile column under x0.
template <typename Traits>
void DLXCompositor<Traits>::patternRow(std::int32_t y, std::int32_t x0, std::size_t count) {
  auto* row = reinterpret_cast<Sample*>(paintRow_);
  const std::int64_t width = pattern_->width;
  const std::int64_t height = pattern_->height;
  const std::int64_t dy = std::int64_t{y} - opacity_.patternY;
  std::int64_t dx = std::int64_t{x0} - opacity_.patternX;
  if (pattern_->xShift != 0) dx += dy / height * pattern_->xShift;
  const auto* tileRow = reinterpret_cast<const Sample*>(tileColor_) + floorModulo(dy, height) * width * N;
  std::int64_t column = floorModulo(dx, width);
  for (std::size_t done = 0; done < count;) {
    const auto run = static_cast<std::size_t>(std::min<std::int64_t>(width - column, count - done));
    std::copy_n(tileRow + column * N, run * N, row + done * N);
    done += run;
    column = 0;
  }
}

// A ramp in another space: its 16.16 start at x0 and its steps, converted by the owner. A
// conversion that finds the spaces the same has done its work.
template <typename Traits>
DLResult DLXCompositor<Traits>::convertedRampRow(std::int32_t y, std::int32_t x0, std::size_t count) {
  const std::uint32_t bits = sourceFormat_.bitsPerComponent();
  const std::size_t components = sourceFormat_.components();
  const std::int64_t fromX = std::int64_t{x0} - ramp_.x0;
  const std::int64_t fromY = std::int64_t{y} - ramp_.y0;
  std::int64_t start[4];
  std::int64_t step[4];
  for (std::size_t k = 0; k < components; ++k) {
    step[k] = static_cast<std::int32_t>(ramp_.dx[k]);
    start[k] = (std::int64_t{readSample(ramp_.base.data(), bits, k)} << 16) + step[k] * fromX +
               std::int64_t{static_cast<std::int32_t>(ramp_.dy[k])} * fromY;
  }
  const DLResult converted = owner_.convertRamp(*sourceSpace_, *space_, converter_.get(), {start, components},
                                                {step, components}, count, paintRow_);
  return converted == DLResult::SameSpace ? DLResult::Ok : converted;
}

// A ramp in the device space: each sample its 16.16 value rounded and held to the sample range.
template <typename Traits>
void DLXCompositor<Traits>::rampRow(std::int32_t y, std::int32_t x0, std::size_t count) {
  auto* row = reinterpret_cast<Sample*>(paintRow_);
  const std::uint32_t bits = sourceFormat_.bitsPerComponent();
  const std::int64_t fromX = std::int64_t{x0} - ramp_.x0;
  const std::int64_t fromY = std::int64_t{y} - ramp_.y0;
  for (int k = 0; k < N; ++k) {
    if constexpr (Traits::kFull == 255) {
      // 16.16 in wrapping 32-bit arithmetic, rounded and held to 0..255.
      std::uint32_t v = (std::uint32_t{readSample(ramp_.base.data(), 8, k)} << 16) +
                        ramp_.dx[k] * static_cast<std::uint32_t>(fromX) +
                        ramp_.dy[k] * static_cast<std::uint32_t>(fromY);
      for (std::size_t i = 0; i < count; ++i, v += ramp_.dx[k]) {
        const auto value = static_cast<std::int32_t>(v);
        row[i * N + k] = value > kRampTop ? 255 : value < 0 ? 0 : static_cast<Sample>((value + kRampHalf) >> 16);
      }
    } else {
      // Wide accumulators over the whole 16-bit range; an 8-bit ramp is scaled by 257.
      const std::int64_t scale = bits == 8 ? 257 : 1;
      const std::int64_t dx = scale * static_cast<std::int32_t>(ramp_.dx[k]);
      std::int64_t v = scale * ((std::int64_t{readSample(ramp_.base.data(), bits, k)} << 16) +
                                std::int64_t{static_cast<std::int32_t>(ramp_.dx[k])} * fromX +
                                std::int64_t{static_cast<std::int32_t>(ramp_.dy[k])} * fromY);
      for (std::size_t i = 0; i < count; ++i, v += dx)
        row[i * N + k] = static_cast<Sample>(std::clamp<std::int64_t>((v + kRampHalf) >> 16, 0, 65535));
    }
  }
}

template <typename Traits>
DLResult DLXCompositor<Traits>::compositeRun(std::int32_t y, std::int32_t x0, std::size_t count,
                                             const CoverageRow& coverage, const std::uint8_t* rasterColor) {
  return compositeAt(y, x0, count, coverage, rasterColor);
}

template <typename Traits>
DLResult DLXCompositor<Traits>::compositeTrapezoid(const DLTrapezoid& trapezoid, const CoverageRow& coverage) {
  DLResult first = DLResult::Ok;
  static_cast<void>(DLTrapezoidWalk(trapezoid, [&](DLSpan span) {
    std::int32_t x0 = 0, x1 = 0;
    if (clipSpan(span, x0, x1))
      first = firstFailure(
          first, compositeAt(span.y, x0, static_cast<std::size_t>(std::int64_t{x1} - x0 + 1), coverage, nullptr));
    return DLResult::Ok;
  }));
  return first;
}

template <typename Traits>
DLResult DLXCompositor<Traits>::compositeAt(std::int32_t y, std::int32_t x0, std::size_t count,
                                            const CoverageRow& coverage, const std::uint8_t* rasterColor) {
  DLResult result = DLResult::Ok;
  PaintRow<Traits> paint;
  if constexpr (N > 0) {
    paint = rasterColor != nullptr ? PaintRow<Traits>{reinterpret_cast<const Sample*>(rasterColor), N}
                                   : paintRow(y, x0, count, result);
  }
  const std::size_t pixel = pixelIndex(y, x0);
  if (!finishedRows_.empty()) finishedRows_.reset();
  if (!heldAlpha_.empty()) {
    const auto row = std::size_t(std::int64_t{y} - group_->band.y), x = std::size_t(std::int64_t{x0} - group_->band.x);
    // Most runs land where their row holds its alpha already.
    if (heldAlpha_[2 * row] > x || heldAlpha_[2 * row + 1] < x + count) holdAlpha(row, x, count, coverage);
  }
  RowTarget<Traits> target;
  target.color = N > 0 ? colorAt(pixel) : nullptr;
  target.alpha = alphaPlane_ + pixel;
  target.shape = shapePlane_ != nullptr ? shapePlane_ + pixel : nullptr;
  if (backdropBand_ != nullptr) {
    const std::size_t behind = backdropIndex(y, x0);
    target.backdropAlpha = backdropAlpha_ + behind;
    if constexpr (N > 0) target.backdropColor = backdropColor_ + behind * N;
  }
  rows_(target, coverage, paint, blend_, count);
  return result;
}

template <typename Traits>
void DLXCompositor<Traits>::holdAlpha(std::size_t row, std::size_t x, std::size_t count, const CoverageRow& coverage) {
  std::uint32_t* const held = heldAlpha_.data() + 2 * row;
  const auto width = std::size_t(group_->band.width);
  const std::size_t end = x + count;
  const std::size_t first = held[0], last = held[1];
  std::uint8_t* const alpha = alphaPlane_ + row * width;
  // An opaque run without a blend gives every pixel the paint and alpha 255, as over anything.
  const bool overwrites =
      blend_ == nullptr && coverage.shape == nullptr && coverage.alphaStep == 0 && coverage.alpha[0] == 255;
  // The row grows by whole steps, so that runs side by side along it seldom come here.
  const std::size_t from = std::min(first == last ? x : first, x / kHeldStep * kHeldStep);
  const std::size_t to =
      std::max(first == last ? end : last, std::min(width, (end + kHeldStep - 1) / kHeldStep * kHeldStep));
  const auto clear = [&](std::size_t a, std::size_t b) {
    if (a >= b) return;
    if (!overwrites || end <= a || x >= b) {
      std::memset(alpha + a, 0, b - a);
      return;
    }
    if (a < x) std::memset(alpha + a, 0, x - a);
    if (end < b) std::memset(alpha + end, 0, b - end);
  };
  if (first == last) {
    clear(from, to);
  } else {
    clear(from, first);
    clear(last, to);
  }
  held[0] = static_cast<std::uint32_t>(from);
  held[1] = static_cast<std::uint32_t>(to);
  if (from == 0 && to == width) rowHeld(held);
}

template <typename Traits>
void DLXCompositor<Traits>::rowHeld(std::uint32_t* held) {
  held[0] = 0;
  held[1] = static_cast<std::uint32_t>(group_->band.width);
  if (--rowsNotHeld_ == 0) heldAlpha_.reset();
}

template <typename Traits>
void DLXCompositor<Traits>::clearUnheldAlpha() {
  if (heldAlpha_.empty()) return;
  clearOutsideHeld();
  heldAlpha_.reset();
}

template <typename Traits>
void DLXCompositor<Traits>::clearOutsideHeld() {
  const auto width = std::size_t(group_->band.width);
  for (std::size_t row = 0; row < std::size_t(group_->band.height); ++row) {
    std::uint8_t* const alpha = alphaPlane_ + row * width;
    const std::size_t first = heldAlpha_[2 * row], last = heldAlpha_[2 * row + 1];
    if (first == last) {
      std::memset(alpha, 0, width);
      continue;
    }
    std::memset(alpha, 0, first);
    std::memset(alpha + last, 0, width - last);
  }
}

template <typename Traits>
std::shared_ptr<IMGRaster> DLXCompositor<Traits>::heldRaster() {
  auto raster = memory().template makeShared<IMGRaster>();
  if (raster == nullptr) return nullptr;
  const auto width = std::size_t(group_->band.width);
  std::size_t top = 0, bottom = 0, left = width, right = 0;
  for (std::size_t row = 0; row < std::size_t(group_->band.height); ++row) {
    if (heldAlpha_[2 * row] == heldAlpha_[2 * row + 1]) continue;
    if (bottom == 0) top = row;
    bottom = row + 1;
    left = std::min<std::size_t>(left, heldAlpha_[2 * row]);
    right = std::max<std::size_t>(right, heldAlpha_[2 * row + 1]);
  }
  raster->band = group_->band;
  raster->shared = group_;
  DLBandDesc& band = raster->band;
  if (bottom == 0) {
    band.width = band.height = 0;  // nothing drawn, nothing to draw
    return raster;
  }
  // Pixels cleared outside what a row holds keep it as it was: they hold alpha 0 either way.
  for (std::size_t row = top; row < bottom; ++row) {
    std::uint8_t* const alpha = alphaPlane_ + row * width;
    const std::size_t first = heldAlpha_[2 * row], last = heldAlpha_[2 * row + 1];
    if (first == last) {
      std::memset(alpha + left, 0, right - left);
      continue;
    }
    std::memset(alpha + left, 0, first - left);
    std::memset(alpha + last, 0, right - last);
  }
  band.x = static_cast<std::int32_t>(band.x + static_cast<std::int64_t>(left));
  band.y = static_cast<std::int32_t>(band.y + static_cast<std::int64_t>(top));
  band.width = static_cast<std::int32_t>(right - left);
  band.height = static_cast<std::int32_t>(bottom - top);
  for (DLPlaneDesc& plane : band.activePlanes()) {
    const std::size_t pixelBytes = plane.stride / width;
    plane.data += top * plane.stride + left * pixelBytes;
    plane.width = static_cast<std::uint32_t>(band.width);
    plane.height = static_cast<std::uint32_t>(band.height);
    plane.size = plane.secondSize =
        static_cast<std::uint32_t>((bottom - top - 1) * plane.stride + (right - left) * pixelBytes);
  }
  return raster;
}

template <typename Traits>
DLResult DLXCompositor<Traits>::DLGetBand(DLBandDesc& band) {
  clearUnheldAlpha();
  return DLXDevice::DLGetBand(band);
}

template <typename Traits>
std::shared_ptr<DLColorSpace> DLXCompositor<Traits>::rasterConversion() {
  std::shared_ptr<DLColorSpace> from = std::exchange(groupSpace_, nullptr);
  if (from == nullptr && converting()) from = sourceSpace_;
  if (from != nullptr && space_ != nullptr && DLColorSpaceSame(*from, *space_)) from = nullptr;
  return from;
}

template <typename Traits>
const std::uint8_t* DLXCompositor<Traits>::rasterRow(const RasterColor& color, std::size_t count, DLResult& result,
                                                     std::size_t at) {
  if constexpr (N == 0) {
    return nullptr;
  } else {
    if (color.from == nullptr && color.oneToOne) return color.row;  // the device's own pixels, in place
    std::uint8_t* const out = paintRow_ + at * kPixelBytes;
    if (color.oneToOne) {
      // Source pixels one to one, converted from where they are.
      result = owner_.convertPixels(*color.from, *space_, converter_.get(), objectClass_, color.row, out, count);
      return out;
    }
    // Nearest neighbour into a row of source pixels, then converted when they need it.
    std::uint8_t* row = out;
    if (color.from != nullptr) {
      if (!gather_.resize(memory(), count * color.pixelBytes)) {
        result = DLResult::OutOfMemory;
        return nullptr;
      }
      row = gather_.data();
    }
    switch (color.pixelBytes) {
      case 1: gatherPixels<1>(row, color.row, color.steps, count, 1); break;
      case 3: gatherPixels<3>(row, color.row, color.steps, count, 3); break;
      case 4: gatherPixels<4>(row, color.row, color.steps, count, 4); break;
      default: gatherPixels<0>(row, color.row, color.steps, count, color.pixelBytes); break;
    }
    if (color.from != nullptr)
      result = firstFailure(
          result, owner_.convertPixels(*color.from, *space_, converter_.get(), objectClass_, row, out, count));
    return out;
  }
}

// Paint.

template <typename Traits>
DLResult DLXCompositor<Traits>::DLSetColor2(DLColorValue color) {
  if constexpr (N == 0) {
    return DLResult::Ok;
  } else {
    const std::uint32_t bytes = sourceFormat_.bytesPerColor();
    if (color.size() < bytes || bytes > sizeof sourceColor_) return DLResult::BadArgument;
    std::copy_n(color.data(), bytes, sourceColor_);
    paint_ = Paint::Solid;
    return deviceColor(color.data(), color_);
  }
}

// A colour of the source space in the device's samples, written over `out`.
template <typename Traits>
DLResult DLXCompositor<Traits>::deviceColor(const std::uint8_t* color, Sample* out) {
  if (converting())
    return owner_.convertPixels(*sourceSpace_, *space_, converter_.get(), objectClass_, color,
                                reinterpret_cast<std::uint8_t*>(out), 1);
  // Already in the device space, perhaps at another depth: 8-bit values v stand for v * 257. The
  // samples of components that the source lacks stay as they are.
  const std::uint32_t bits = sourceFormat_.bitsPerComponent();
  for (int k = 0; k < N && static_cast<std::uint32_t>(k) < sourceFormat_.components(); ++k) {
    const std::uint32_t v = readSample(color, bits, static_cast<std::size_t>(k));
    if constexpr (Traits::kFull == 255)
      out[k] = static_cast<Sample>(bits == 16 ? (v - (v >> 8)) >> 8 : v);
    else
      out[k] = static_cast<Sample>(bits == 8 ? v * 257 : v);
  }
  return DLResult::Ok;
}

// The strips' colours and opacities as the operations one by one would leave them, then each
// row: every stretch of strips that abut is composited as one run, its coverage and paint made
// strip by strip. The formula works pixel by pixel, so that one run gives what the strips would.
// Without a soft mask or a clip mask the coverage is the same in every row and is made once.
template <typename Traits>
DLResult DLXCompositor<Traits>::DLFillStrips(const DLStripRun& run) {
  const std::span<const DLStrip> strips = run.strips;
  if (strips.empty()) return DLResult::Ok;
  if (run.y0 > run.y1) return DLResult::NotSupported;
  // A first strip without a colour of its own takes the paint in force, which must be a colour.
  if (strips.front().color == nullptr && (paint_ != Paint::Solid || pattern_ != nullptr)) return DLResult::NotSupported;
  if (N > 0 && (run.colorBytes < sourceFormat_.bytesPerColor() || sourceFormat_.bytesPerColor() > sizeof sourceColor_))
    return DLResult::NotSupported;
  const auto width = static_cast<std::size_t>(group_->band.width);
  // The rows of coverage, then a colour, a stretch and an opacity a strip.
  const auto aligned = [](std::size_t bytes) { return (bytes + 7) & ~std::size_t{7}; };
  const std::size_t rowBytes = aligned(2 * width);
  const std::size_t colorBytes = aligned(strips.size() * kPixelBytes);
  const std::size_t stretchBytes = aligned(strips.size() * sizeof(Stretch));
  if (!stripScratch_.resize(memory(), rowBytes + colorBytes + stretchBytes + strips.size()))
    return DLResult::NotSupported;
  StripWork work;
  work.strips = strips;
  work.alphaRow = stripScratch_.data();
  work.shapeRow = work.alphaRow + width;
  work.colors = reinterpret_cast<Sample*>(work.alphaRow + rowBytes);
  work.stretches = reinterpret_cast<Stretch*>(work.alphaRow + rowBytes + colorBytes);
  work.opacities = work.alphaRow + rowBytes + colorBytes + stretchBytes;
  const DLStrip* lastColor = nullptr;
  std::uint8_t opacity = opacity_.opacity;
  if (!stripPaints(work, lastColor, opacity)) return DLResult::NotSupported;

  // No pattern is in force while the strips are drawn: a colour drops it.
  work.state = opacity_;
  work.state.pattern = {};
  const bool sameRows = work.state.softMask.values == nullptr && work.state.clips.empty();
  const bool shaped = shapeMode();
  const std::int32_t y1 = std::min(run.y1, clipBox().y1);
  for (std::int32_t y = std::max(run.y0, clipBox().y0), first = y; y <= y1; ++y) {
    if (y == first || !sameRows) stripRow(work, y);
    for (std::size_t s = 0; s < work.stretchCount; ++s) {
      const Stretch& stretch = work.stretches[s];
      const auto at = static_cast<std::size_t>(std::int64_t{stretch.x0} - group_->band.x);
      CoverageRow coverage = {work.alphaRow + at, 1, shaped ? work.shapeRow + at : nullptr, 1};
      if (stretch.uniform) coverage = {&stretch.alpha, 0, shaped ? &stretch.shape : nullptr, 0};
      static_cast<void>(compositeRun(y, stretch.x0, static_cast<std::size_t>(std::int64_t{stretch.x1} - stretch.x0 + 1),
                                     coverage, paintRow_ + at * kPixelBytes));
    }
  }

  // The state the last strips leave.
  if (lastColor != nullptr) RETURN_IF_FAILED(DLSetColor({lastColor->color, run.colorBytes}));
  return DLSetAlpha(opacity);
}

// Each strip's device colour and opacity; false when a colour does not convert.
template <typename Traits>
bool DLXCompositor<Traits>::stripPaints(StripWork& work, const DLStrip*& lastColor, std::uint8_t& opacity) {
  const Sample* current = color_;
  for (std::size_t i = 0; i < work.strips.size(); ++i) {
    const DLStrip& strip = work.strips[i];
    Sample* const color = work.colors + i * N;
    std::copy_n(current, N, color);
    if (strip.color != nullptr) {
      if (N > 0 && deviceColor(strip.color, color) != DLResult::Ok) return false;
      lastColor = &strip;
    }
    if (strip.alpha >= 0) opacity = static_cast<std::uint8_t>(strip.alpha);
    current = color;
    work.opacities[i] = opacity;
  }
  return true;
}

// The coverage and paint of row y, strip by strip from the left, and its stretches.
template <typename Traits>
void DLXCompositor<Traits>::stripRow(StripWork& work, std::int32_t y) {
  const std::span<const DLStrip> strips = work.strips;
  const auto width = static_cast<std::size_t>(group_->band.width);
  const OpacityBuffers buffers{{DLXDevice::rows_.data() + DLXDevice::rows_.size() - 2 * width, width},
                               {DLXDevice::rows_.data() + DLXDevice::rows_.size() - width, width}};
  const DLRect clip = clipBox();
  const bool shaped = shapeMode();
  const bool reversed = strips.size() > 1 && strips[1].x0 < strips[0].x0;
  work.stretchCount = 0;
  Stretch* open = nullptr;
  for (std::size_t n = 0; n < strips.size(); ++n) {
    const std::size_t i = reversed ? strips.size() - 1 - n : n;
    const std::int32_t x0 = std::max(strips[i].x0, clip.x0);
    const std::int32_t x1 = std::min(strips[i].x1, clip.x1);
    if (x0 > x1) {
      open = nullptr;
      continue;
    }
    const auto count = static_cast<std::size_t>(std::int64_t{x1} - x0 + 1);
    work.state.opacity = work.opacities[i];
    std::uint8_t constants[2];
    const CoverageRow coverage = opacityRow(work.state, {}, y, x0, count, buffers, constants);
    const auto at = static_cast<std::size_t>(std::int64_t{x0} - group_->band.x);
    const auto spread = [&](const std::uint8_t* from, std::size_t step, std::uint8_t* to) {
      if (step == 0)
        std::fill_n(to + at, count, from[0]);
      else
        std::copy_n(from, count, to + at);
    };
    spread(coverage.alpha, coverage.alphaStep, work.alphaRow);
    if (shaped) spread(coverage.shape, coverage.shapeStep, work.shapeRow);
    if constexpr (N > 0) {
      auto* paint = reinterpret_cast<Sample*>(paintRow_) + at * N;
      for (std::size_t p = 0; p < count; ++p) std::copy_n(work.colors + i * N, N, paint + p * N);
    }
    const bool constant = coverage.alphaStep == 0 && (!shaped || coverage.shapeStep == 0);
    if (open != nullptr && open->x1 + 1 == x0) {
      open->x1 = x1;
      open->uniform = open->uniform && constant && coverage.alpha[0] == open->alpha &&
                      (!shaped || coverage.shape[0] == open->shape);
    } else {
      open = &work.stretches[work.stretchCount++];
      *open = {x0, x1, constant, coverage.alpha[0], shaped ? coverage.shape[0] : std::uint8_t{0}};
    }
  }
}

template <typename Traits>
DLResult DLXCompositor<Traits>::DLSetColor(DLColorValue color) {
  releasePattern();
  return DLSetColor2(color);
}

template <typename Traits>
DLResult DLXCompositor<Traits>::DLSetColorRamp(const DLColorRamp& ramp) {
  releasePattern();
  if constexpr (N == 0) {
    return DLResult::Ok;
  } else {
    const std::uint32_t components = sourceFormat_.components();
    const std::uint32_t bits = sourceFormat_.bitsPerComponent();
    const bool known = (bits == 8 || bits == 16) && (components == 1 || components == 3 || components == 4);
    if (!known || (!converting() && components != static_cast<std::uint32_t>(N))) {
      // A ramp that cannot be followed paints its start colour.
      return DLSetColor2({ramp.base.data(), ramp.base.size()});
    }
    ramp_ = ramp;
    std::copy_n(ramp.base.data(), sourceFormat_.bytesPerColor(), sourceColor_);
    paint_ = Paint::Ramp;
    return DLResult::Ok;
  }
}

template <typename Traits>
void DLXCompositor<Traits>::releasePattern() {
  dropPattern();
  tileColor_ = nullptr;
  convertedTile_.reset();
  if (paint_ == Paint::Pattern) paint_ = Paint::Solid;
}

// A pattern that cannot be set leaves none: the device paints its colour until the next paint.
template <typename Traits>
DLResult DLXCompositor<Traits>::DLSetPattern(std::shared_ptr<DLPatternCell> cell) {
  releasePattern();
  const DLResult result = installPatternTile(std::move(cell));
  if (result != DLResult::Ok) releasePattern();
  return result;
}

template <typename Traits>
DLResult DLXCompositor<Traits>::installPatternTile(std::shared_ptr<DLPatternCell> cell) {
  if (cell == nullptr || (!cell->rendered.has_value() && cell->tile == nullptr)) return DLResult::BadArgument;
  if (cell->width < 1 || cell->height < 1) return DLResult::BadArgument;
  const DLBandDesc* tile = nullptr;
  RETURN_IF_FAILED(patternTile(cell, N > 0 ? space_ : nullptr, tile));
  if constexpr (N > 0) {
    const auto pixels = std::uint64_t(cell->width) * std::uint64_t(cell->height);
    paint_ = Paint::Solid;  // an alpha-only tile paints the colour through its alpha
    if (tile->planeCount > 0 && tile->planes[0].type != PlaneType::Alpha) {
      const DLPlaneDesc& plane = tile->planes[0];
      if (tile->format != space_->format) {
        // A rendering in the source space: converted once into a tile of the device's own.
        if (!converting() || plane.data == nullptr || plane.size < pixels * sourceFormat_.bytesPerColor())
          return DLResult::BadArgument;
        convertedTile_ = DLGroupBandCreate(memory(), *space_, 0, 0, static_cast<std::uint32_t>(cell->width),
                                           static_cast<std::uint32_t>(cell->height));
        if (convertedTile_ == nullptr) return DLResult::OutOfMemory;
        RETURN_IF_FAILED(owner_.convertPixels(*sourceSpace_, *space_, converter_.get(), objectClass_, plane.data,
                                              convertedTile_->band.planes[0].data, pixels));
        DLPlaneDesc& alpha = convertedTile_->band.planes[1];
        const DLPlaneDesc* given =
            tile->planeCount > 1 && tile->planes[1].type == PlaneType::Alpha ? &tile->planes[1] : nullptr;
        if (given != nullptr && given->data != nullptr && given->size >= pixels)
          std::copy_n(given->data, pixels, alpha.data);
        else
          std::fill_n(alpha.data, alpha.size, 255);  // a tile without alpha is opaque
        tile = &convertedTile_->band;
      } else if (plane.data == nullptr || plane.size < pixels * kPixelBytes) {
        return DLResult::BadArgument;
      }
      tileColor_ = tile->planes[0].data;
      paint_ = Paint::Pattern;
    }
  }
  installPattern(std::move(cell), tile);
  return DLResult::Ok;
}

template <typename Traits>
DLResult DLXCompositor<Traits>::DLFillBand() {
  std::copy_n(color_, N, background_);
  return DLResult::Ok;
}

// A band whose alpha was held row by row keeps what each row held: every pixel outside it takes
// the background without being read.
template <typename Traits>
DLResult DLXCompositor<Traits>::DLFinish() {
  finishedRows_.reset();
  if (!heldAlpha_.empty()) {
    clearOutsideHeld();
    finishedRows_ = std::move(heldAlpha_);
    rowsNotHeld_ = 0;
    std::copy_n(background_, N > 0 ? N : 1, finishedBackground_);
  }
  if constexpr (N > 0) {
    const auto width = std::size_t(group_->band.width), height = std::size_t(group_->band.height);
    auto finish = &finishOverBackground<Traits>;
    if constexpr (std::is_same_v<Traits, Rgb8Traits>)
      if (CPUHasWideVectors()) finish = &finishRgb8OverBackgroundWide;
    // Row by row where the marks of two rows can be had, else as one run.
    pmBuffer<std::uint8_t> marks;
    if (height > 1 && marks.allocate(memory(), (width + 31) / 32 * 2)) {
      finishRowsOverBackground<Traits>(colorPlane_, alphaPlane_, background_, width, height, marks.data(), finish,
                                       finishedRows_.empty() ? nullptr : finishedRows_.data());
    } else {
      finish(colorPlane_, alphaPlane_, background_, width * height);
    }
  }
  return DLResult::Ok;
}

template <typename Traits>
DLXFinishedRows DLXCompositor<Traits>::finishedRows() const {
  if constexpr (N == 0) {
    return {};
  } else {
    return {finishedRows_.span(), {reinterpret_cast<const std::uint8_t*>(finishedBackground_), kPixelBytes}};
  }
}

template <typename Traits>
DLResult DLXCompositor<Traits>::DLSetColorSpace(std::shared_ptr<DLColorSpace> space) {
  if constexpr (N == 0) return DLResult::Ok;
  if (space == nullptr) {
    sourceSpace_.reset();
    sourceFormat_ = space_->format;
    return DLResult::Ok;
  }
  sameSpace_ = DLColorSpaceSame(*space, *space_);
  sourceFormat_ = space->format;
  sourceSpace_ = std::move(space);
  return DLResult::Ok;
}

template <typename Traits>
DLResult DLXCompositor<Traits>::DLSetColorConverter(std::shared_ptr<DLColorConverter> converter) {
  if constexpr (N > 0) converter_ = std::move(converter);
  return DLResult::Ok;
}

template <typename Traits>
DLResult DLXCompositor<Traits>::DLSetBlendMode(std::uint8_t mode) {
  blend_ = blendFunction<Traits>(mode, ink_);
  selectRows();
  return DLResult::Ok;
}

// The converter last set answers key 12 (none on the alpha-only device); the rest are shared.
template <typename Traits>
DLResult DLXCompositor<Traits>::DLQuery(DLQueryKey key, DLQueryData data) {
  if (key != DLQueryKey::LastConverter) return DLXDevice::DLQuery(key, data);
  auto* const* out = std::get_if<std::shared_ptr<DLColorConverter>*>(&data);
  if (out == nullptr || *out == nullptr) return DLResult::BadArgument;
  **out = converter_;
  return DLResult::Ok;
}

// Groups.

template <typename Traits>
DLResult DLXCompositor<Traits>::forwardPaint(DLRenderDevice& to) {
  const DLColorValue source{sourceColor_, sizeof sourceColor_};
  if (pattern_ != nullptr) {
    RETURN_IF_FAILED(to.DLSetPattern(pattern_));
    return paint_ == Paint::Solid ? to.DLSetColor2(source) : DLResult::Ok;
  }
  if (paint_ == Paint::Ramp) return to.DLSetColorRamp(ramp_);
  return to.DLSetColor(source);
}

template <typename Traits>
std::shared_ptr<DLRenderDevice> DLXCompositor<Traits>::DLBeginGroup(const DLGroupInfo& info) {
  const DLRect clip = clipBox();
  const std::int32_t x0 = std::max(info.box.x0, clip.x0);
  const std::int32_t y0 = std::max(info.box.y0, clip.y0);
  const std::int64_t width = std::int64_t{std::min(info.box.x1, clip.x1)} - x0 + 1;
  const std::int64_t height = std::int64_t{std::min(info.box.y1, clip.y1)} - y0 + 1;
  if (width < 1 || height < 1) return DLNullGroupCreate(self(), format());
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  std::shared_ptr<DLColorSpace> space;
  pmUnique<DLXBand> band;
  if constexpr (N > 0) {
    space = info.space != nullptr ? info.space : space_;
    band = DLGroupBandCreate(memory(), *space, x0, y0, w, h, shapeMode());
  } else {
    band = DLAlphaBandCreate(memory(), w, static_cast<std::int32_t>(h));
    if (band != nullptr) {
      band->band.x = x0;
      band->band.y = y0;
      band->band.format = format();
      if (shapeMode()) {
        DLPlaneDesc& plane = band->band.planes[band->band.planeCount] = band->band.planes[0];
        plane.type = PlaneType::Shape;
        if (!band->store.allocate(memory(), band->band, band->band.planeCount, plane.size))
          band.reset();
        else
          ++band->band.planeCount;
      }
    }
  }
  if (band == nullptr) return nullptr;
  // A group that is not isolated composites over this band's alpha.
  if (info.isolated == 0) clearUnheldAlpha();
  auto self = std::static_pointer_cast<DLXDevice>(shared_from_this());
  // An isolated group starts clear, and the colour of a pixel of alpha 0 enters nothing (its weight
  // is that alpha in every formula that reads it), so its colours need no clearing.
  auto child = DLXRenderCreate(owner_, memory(), band->band, space, self, info.isolated != 0 ? nullptr : &group_->band,
                               info.knockout != 0, std::move(band->store), info.isolated == 0);
  if (child == nullptr) return nullptr;
  if constexpr (N > 0) {
    if (child->DLSetColorSpace(sourceSpace_ != nullptr ? sourceSpace_ : space_) != DLResult::Ok) return nullptr;
    if (converter_ != nullptr) static_cast<void>(child->DLSetColorConverter(converter_));
    static_cast<void>(child->DLSetObjectClass(objectClass_, 0));
    if (forwardPaint(*child) != DLResult::Ok) return nullptr;
    groupSpace_ = space;  // for the group's drawing back
  }
  return child;
}

template <typename Traits>
std::shared_ptr<DLRenderDevice> DLXCompositor<Traits>::DLEndGroup() {
  if (backdrop_ == nullptr) return self();
  if constexpr (N > 0) {
    if (backdropBand_ != nullptr) {
      const auto width = static_cast<std::size_t>(group_->band.width);
      for (std::int32_t row = 0; row < group_->band.height; ++row)
        removeBackdrop<Traits>(colorAt(row * width), alphaPlane_ + row * width,
                               backdropColor_ + std::size_t(row) * backdropStride_ * N,
                               backdropAlpha_ + std::size_t(row) * backdropStride_, width);
    }
  }
  std::shared_ptr<DLXDevice> parent = backdrop_;
  std::shared_ptr<IMGRaster> raster = group_;
  if (!heldAlpha_.empty()) {
    if (parent->shapeMode()) {
      clearOutsideHeld();  // a parent that keeps a shape takes the group's whole box
    } else {
      raster = heldRaster();
      if (raster == nullptr) return nullptr;
    }
  }
  DLResult result = parent->DLDrawRaster(std::move(raster));
  if constexpr (N > 0) {
    if (sourceSpace_ != nullptr) result = firstFailure(result, parent->DLSetColorSpace(sourceSpace_));
    result = firstFailure(result, forwardPaint(*parent));
  }
  return result == DLResult::Ok ? parent : nullptr;
}

template <typename Traits>
std::shared_ptr<DLXDevice> create(DLXOwner& owner, pmContext& memory, const DLBandDesc& band,
                                  std::shared_ptr<DLColorSpace> space, std::shared_ptr<DLXDevice> backdrop,
                                  const DLBandDesc* backdropBand, bool knockout, DLPlaneStore planes, bool clearColor) {
  auto device = memory.makeShared<DLXCompositor<Traits>>(owner, memory, band, std::move(space));
  if (device == nullptr) return nullptr;
  const bool made = catchOutOfMemory(false, [&] {
    return device->create(band, std::move(backdrop), backdropBand, knockout, std::move(planes), clearColor);
  });
  return made ? device : nullptr;
}

}  // namespace

std::shared_ptr<DLXDevice> DLXRenderCreate(DLXOwner& owner, pmContext& memory, const DLBandDesc& band,
                                           std::shared_ptr<DLColorSpace> space, std::shared_ptr<DLXDevice> backdrop,
                                           const DLBandDesc* backdropBand, bool knockout, DLPlaneStore planes,
                                           bool clearColor) {
  if (space == nullptr)
    return create<AlphaTraits>(owner, memory, band, nullptr, std::move(backdrop), backdropBand, knockout,
                               std::move(planes), clearColor);
  const RasterFormatCode format = space->format;
  const auto make = [&]<typename Traits>() {
    return create<Traits>(owner, memory, band, std::move(space), std::move(backdrop), backdropBand, knockout,
                          std::move(planes), clearColor);
  };
  if (format.bitsPerComponent() == 8) {
    switch (format.components()) {
      case 1: return make.template operator()<Gray8Traits>();
      case 3: return make.template operator()<Rgb8Traits>();
      case 4: return make.template operator()<Cmyk8Traits>();
      default: return nullptr;
    }
  }
  if (format.bitsPerComponent() == 16 && format.components() == 3) return make.template operator()<Rgb16Traits>();
  return nullptr;
}

}  // namespace xpsrender
