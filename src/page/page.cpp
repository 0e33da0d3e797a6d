#include "page/page.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>

#include "base/checked.h"
#include "base/scope_exit.h"
#include "color/space_table.h"
#include "display/pattern.h"
#include "page/color_conversion.h"
#include "page/page_console.h"
#include "raster/halftone/rendering.h"
#include "raster/halftone/screen.h"

namespace xpsrender {

struct DLPage::Private {};

namespace {

// The bytes of one band raster of `rows` rows: one plane a component, or one for an interleaved
// format. None when it does not fit 32 bits.
std::optional<std::uint32_t> bandRasterBytes(RasterFormatCode format, std::int64_t width, std::int32_t rows) {
  const std::uint64_t stride = (std::uint64_t{format.planeBits()} * std::uint64_t(width) + 31) / 32 * 4;
  const auto bytes = checkedMultiply(stride, std::uint32_t(rows), format.planeCount());
  if (!bytes || *bytes > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*bytes);
}

// Whether a list of soft masks sent to a band holds one: no mask is a list without one, or, for a
// band outside a list of band masks, a list of none.
bool holdsMask(const DLSoftMaskArray* masks) {
  return masks != nullptr && !masks->masks.empty() && masks->masks.front() != nullptr;
}

}  // namespace

DLPage::DLPage(Private, pmContext& memory, RasterFormatCode format, std::int32_t width, std::int32_t height,
               std::int32_t bandHeight)
    : DLRenderDevice(memory, DLDeviceType::Page, format),
      width_(width),
      height_(height),
      bandHeight_(bandHeight),
      bandShift_(bandHeight > 0 && std::has_single_bit(static_cast<std::uint32_t>(bandHeight))
                     ? std::countr_zero(static_cast<std::uint32_t>(bandHeight))
                     : -1),
      screens_(&memory),
      bands_(&memory),
      softMaskTable_(&memory) {}

DLPage::~DLPage() = default;

std::shared_ptr<DLPage> DLPage::DLPageCreate(pmContext& memory, RasterFormatCode format,
                                             std::shared_ptr<DLColorSpace> deviceSpace,
                                             std::shared_ptr<DLColorSpace> sourceSpace, std::int32_t width,
                                             std::int32_t height, std::int32_t bandHeight, Options options) {
  // A band raster's rows are rounded up to whole words of pixels.
  if (width < 1 || width > std::numeric_limits<std::int32_t>::max() - 32 || height < 1 || !format.valid() ||
      DLFormatPlaneTypes(format).empty()) {
    return nullptr;
  }
  if (options.blendSpace != nullptr && (options.owner == nullptr || deviceSpace == nullptr)) return nullptr;
  bandHeight = std::max(bandHeight, 1);
  const auto limit = bandRasterBytes(format, width, bandHeight);
  // The planar band raster is widened to whole words; its rows must still be countable.
  if (!limit || !bandRasterBytes(format, std::int64_t{width} + 32, bandHeight)) return nullptr;
  auto page = memory.makeShared<DLPage>(Private{}, memory, format, width, height, bandHeight);
  if (page == nullptr) return nullptr;
  page->deviceSpace_ = std::move(deviceSpace);
  page->sourceSpace_ = std::move(sourceSpace);
  page->blendSpace_ = std::move(options.blendSpace);
  page->owner_ = options.owner;
  page->holdBandState_ = options.holdBandState;
  page->compositeWhereDrawn_ = options.compositeWhereDrawn;
  // A transparent page renders nothing early.
  page->bandLimit_ = page->transparent() ? DLBuild::kNoLimit : options.bandLimit != 0 ? options.bandLimit : *limit;
  page->colorBytes_ = format.components() * (format.bitsPerComponent() > 8 ? 2 : 1);
  const auto count = static_cast<std::uint32_t>((std::int64_t{height} + bandHeight - 1) / bandHeight);
  if (count > 0xFFFF) return nullptr;
  const bool made = catchOutOfMemory(false, [&] {
    page->bands_.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      Band& band = page->bands_[i];
      band.device = page->newRecorder(i);
      if (band.device == nullptr) return false;
      if (page->sourceSpace_ != nullptr) {
        band.space = page->sourceSpace_;
        band.dirty = kSpace;
      }
      if (page->transparent()) {
        band.dirty |= kColor | kAlpha;
        band.path = kConvert;
      }
    }
    return true;
  });
  if (!made) return nullptr;
  page->clipRange_ = {0, count - 1};
  page->groups_[0] = page->clipRange_;
  return page;
}

std::shared_ptr<DLBuild> DLPage::newRecorder(std::uint32_t index) {
  return DLBuild::DLBuildCreate(memory(), format(), bandLimit_, bandTop(index), bandHeight_);
}

std::int32_t DLPage::bandRows(std::uint32_t index) const { return std::min(bandHeight_, height_ - bandTop(index)); }

std::uint32_t DLPage::bandOfRow(std::int64_t row) const {
  const std::int64_t below = std::max<std::int64_t>(row, 0);
  // Asked twice for every object: bands of a power of two rows, as a rule, are found by a shift.
  const std::int64_t quotient = bandShift_ >= 0 ? below >> bandShift_ : below / bandHeight_;
  const auto band = static_cast<std::uint32_t>(std::min<std::int64_t>(quotient, std::int64_t{bandCount()} - 1));
  return std::clamp(band, clipRange_.first, clipRange_.last);
}

DLPage::Range DLPage::rangeOfRows(std::int64_t top, std::int64_t bottom) const {
  return {bandOfRow(top), bandOfRow(bottom)};
}

void DLPage::updateClipRange() {
  std::int64_t top = 0;
  std::int64_t bottom = height_ - 1;
  for (const DLClip* link = clip().get(); link != nullptr; link = link->parent.get()) {
    top = std::max<std::int64_t>(top, link->box.y);
    bottom = std::min<std::int64_t>(bottom, std::int64_t{link->box.y} + link->box.height);
  }
  const std::int64_t last = std::int64_t{bandCount()} - 1;
  clipRange_.first = static_cast<std::uint32_t>(std::clamp<std::int64_t>(top / bandHeight_, 0, last));
  clipRange_.last = static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(std::max<std::int64_t>(bottom, 0) / bandHeight_, clipRange_.first, last));
}

// Sends an operation to a band's device and, when it has one, its tag renderer. A tag renderer
// that early rendering makes on the way has seen the operation in the replay already.
template <typename Operation>
static DLResult toBandDevices(DLRenderDevice& device, const std::shared_ptr<DLRenderDevice>& tags,
                              Operation&& operation) {
  const DLResult result = operation(device);
  if (tags == nullptr || (result != DLResult::Ok && result != DLResult::OverLimit)) return result;
  RETURN_IF_FAILED(operation(*tags));
  return result;
}

DLResult DLPage::afterDevice(std::uint32_t index, DLResult result) {
  if (result != DLResult::OverLimit) return result;
  if (transparent()) return DLResult::Ok;
  const DLResult rendered = DLPageRenderBand(index);
  return rendered == DLResult::OutOfMemory || rendered == DLResult::NothingDone ? DLResult::Ok : rendered;
}

template <typename Send, typename Offer>
DLResult DLPage::sendObject(ObjectKind kind, Range range, Mode mode, Send&& send, Offer&& offer) {
  ++statistics_[static_cast<int>(kind)][static_cast<int>(paint_)];
  forgetFetched();
  const bool raster = kind == ObjectKind::Raster;
  DLResult answer = DLResult::Ok;
  for (std::uint32_t i = range.first; i <= range.last; ++i) {
    Band& band = bands_[i];
    band.eraseOnly = false;
    const ScopeExit summary([&] {
      if (raster) band.clearSummary();
    });
    const Replacement replacement = offer(i);
    if (replacement == Replacement::Skip) continue;
    DLResult result;
    {
      const ScopedValue busy(band.busy, true);
      result = prepareBand(i, mode);
      if (result != DLResult::Ok) {
        // A raster goes on to the next band, and its first failure is the answer.
        if (!raster) return result;
        if (answer == DLResult::Ok) answer = result;
        continue;
      }
      // Early rendering below replays this object into a new tag renderer.
      const std::shared_ptr<DLRenderDevice> tags = band.tagRenderer;
      if (replacement == Replacement::Send) {
        // A band that records, without tags, is sent the object by its recorder's own operation.
        result = tags == nullptr && band.device->deviceType() == DLDeviceType::Build
                     ? send(static_cast<DLBuild&>(*band.device), i)
                     : toBandDevices(*band.device, tags, [&](DLRenderDevice& device) { return send(device, i); });
      }
    }
    result = afterDevice(i, result);
    if (result != DLResult::Ok && !raster) return result;
    if (answer == DLResult::Ok) answer = result;
  }
  return answer;
}

// --- state ---------------------------------------------------------------------------------

void DLPage::setPending(Pending pending) {
  if (pendingAllValid_ && pendingAll_ == pending) {
    for (std::uint32_t i = changedFirst_; i <= changedLast_; ++i) bands_[i].pending = pending;
  } else {
    for (Band& band : bands_) band.pending = pending;
  }
  pendingAllValid_ = true;
  pendingAll_ = pending;
  changedFirst_ = 1;
  changedLast_ = 0;
}

void DLPage::setBandPending(std::uint32_t index, Pending pending) {
  Band& band = bands_[index];
  if (band.pending == pending) return;
  band.pending = pending;
  noteBandChanged(index);
}

DLScreenRendering* DLPage::screenRendering(const std::shared_ptr<DLScreen>& screen) const {
  if (screen == nullptr) return nullptr;
  return screen->getRendering(static_cast<std::uint8_t>(format().bitsPerComponent()), 32, !format().additive());
}

DLResult DLPage::commonColor(DLColorValue color, PaintKind kind) {
  paint_ = kind;
  if (kind == PaintKind::Solid) {
    pattern_.reset();
    emptyPattern_ = false;
  }
  // Each component's screen must serve the page's depth; the tile of a level that needs one is
  // made here, once, rather than by every band. A transparent page screens after conversion.
  if (halftoned() && !screens_.empty() && !transparent()) {
    for (std::uint32_t k = format().components(); k-- > 0;) {
      DLScreenRendering* rendering = screenRendering(screens_[k % screens_.size()]);
      if (rendering == nullptr) return DLResult::OutOfMemory;
      const std::uint8_t level = k < color.size() ? color[k] : 0;
      const std::uint32_t run = rendering->classifyRun({&level, 1});
      if ((run & (DLScreenRendering::kNeedsScreening | DLScreenRendering::kMixedSolid)) != 0) {
        (void)rendering->getTile(level);
      }
    }
  }
  color_.fill(0);
  std::copy_n(color.begin(), std::min<std::size_t>(color.size(), colorValueBytes()), color_.begin());
  if (!transparent()) {
    setPending(kind == PaintKind::Solid ? Pending::Color : Pending::Color2);
  } else {
    const Range range = stateRange();
    // A solid colour after a solid colour of the same bands leaves those that nothing changed
    // since as they are: they wait to send the page's solid colour, which becomes the new one.
    const bool again =
        kind == PaintKind::Solid && solidValid_ && solidRange_.first == range.first && solidRange_.last == range.last;
    if (!again) {
      // The bands that wait to send the page's solid colour keep it as their own.
      for (std::uint32_t i = solidRange_.first; i <= solidRange_.last && i < bandCount(); ++i) {
        Band& band = bands_[i];
        if (!band.pageColor) continue;
        band.color = solidColor_;
        band.pageColor = false;
      }
    }
    const std::uint32_t first = again ? std::max(range.first, changedFirst_) : range.first;
    const std::uint32_t last = again ? std::min(range.last, changedLast_) : range.last;
    for (std::uint32_t i = first; i <= last; ++i) {
      Band& band = bands_[i];
      band.pending = Pending::None;
      band.allNeutral = false;
      if (kind == PaintKind::Solid) {
        band.pageColor = true;
        band.dirty = static_cast<std::uint16_t>((band.dirty & ~(kRamp | kPattern)) | kColor);
      } else {
        band.color2 = color_;
        band.dirty |= kColor2;
      }
    }
    solidValid_ = kind == PaintKind::Solid;
    solidColor_ = color_;
    solidRange_ = range;
    changedFirst_ = 1;
    changedLast_ = 0;
  }
  const RasterFormatCode drawing = transparent() && sourceSpace_ != nullptr ? sourceSpace_->format : format();
  if (kind == PaintKind::Solid && DLColorIsBlack(drawing, {color_.data(), colorValueBytes()})) {
    paint_ = PaintKind::Black;
  }
  return DLResult::Ok;
}

DLResult DLPage::DLSetColor(DLColorValue color) {
  secondColor_ = false;
  return commonColor(color, PaintKind::Solid);
}

DLResult DLPage::DLSetColor2(DLColorValue color) {
  secondColor_ = false;
  if (pattern_ == nullptr) RETURN_IF_FAILED(commonColor(color, PaintKind::Solid));
  RETURN_IF_FAILED(commonColor(color, PaintKind::Pattern));
  secondColor_ = true;
  return DLResult::Ok;
}

DLResult DLPage::DLSetColorRamp(const DLColorRamp& ramp) {
  solidValid_ = false;
  paint_ = PaintKind::Gradient;
  secondColor_ = false;
  pattern_.reset();
  emptyPattern_ = false;
  ramp_ = ramp;
  if (!transparent()) {
    setPending(Pending::Ramp);
    return DLResult::Ok;
  }
  const Range range = stateRange();
  for (std::uint32_t i = range.first; i <= range.last; ++i) {
    Band& band = bands_[i];
    band.ramp = ramp_;
    band.dirty = static_cast<std::uint16_t>((band.dirty & ~(kColor | kPattern)) | kRamp);
    setBandPending(i, Pending::None);
    band.allNeutral = false;
  }
  return DLResult::Ok;
}

DLResult DLPage::DLSetPattern(std::shared_ptr<DLPatternCell> pattern) {
  solidValid_ = false;
  paint_ = PaintKind::Pattern;
  secondColor_ = false;
  pattern_.reset();
  if (pattern == nullptr || (pattern->tile == nullptr && !pattern->rendered)) {
    emptyPattern_ = true;
    return DLResult::Ok;
  }
  emptyPattern_ = false;
  if (pattern->rendered) pattern->tile.reset();
  pattern_ = std::move(pattern);
  if (!transparent()) {
    setPending(Pending::Pattern);
    return DLResult::Ok;
  }
  const Range range = stateRange();
  for (std::uint32_t i = range.first; i <= range.last; ++i) {
    Band& band = bands_[i];
    band.pattern = pattern_;
    band.dirty = static_cast<std::uint16_t>((band.dirty & ~(kColor | kRamp)) | kPattern);
    band.allNeutral = false;
  }
  return DLResult::Ok;
}

DLResult DLPage::DLSetPatternOrigin(std::int32_t x, std::int32_t y) {
  patternX_ = x;
  patternY_ = y;
  if (!transparent()) return DLResult::Ok;
  const Range range = stateRange();
  for (std::uint32_t i = range.first; i <= range.last; ++i) {
    bands_[i].patternX = x;
    bands_[i].patternY = y;
    bands_[i].dirty |= kOrigin;
  }
  return DLResult::Ok;
}

DLResult DLPage::DLSetScreens(std::span<const std::shared_ptr<DLScreen>> screens) {
  const auto same = [](const std::shared_ptr<DLScreen>& a, const std::shared_ptr<DLScreen>& b) {
    return a == b || (a != nullptr && b != nullptr && a->equals(*b));
  };
  if (std::equal(screens.begin(), screens.end(), screens_.begin(), screens_.end(), same)) return DLResult::Ok;
  // Below 8 bits a component every screen must serve the page's depth; else nothing changes.
  if (halftoned()) {
    for (auto screen = screens.rbegin(); screen != screens.rend(); ++screen) {
      if (screenRendering(*screen) == nullptr) return DLResult::OutOfMemory;
    }
  }
  const bool kept = catchOutOfMemory(false, [&] {
    screens_.assign(screens.begin(), screens.end());
    return true;
  });
  if (!kept) return DLResult::OutOfMemory;
  noteScreens(screens_);
  for (std::uint32_t i = 0; i < bandCount(); ++i) {
    // A converter sent again would set its own screens once more.
    bands_[i].holds &= static_cast<std::uint16_t>(~kConverter);
    const DLResult result = toBandDevices(*bands_[i].device, bands_[i].tagRenderer,
                                          [&](DLRenderDevice& device) { return device.DLSetScreens(screens_); });
    // A band that cannot take the screens keeps its earlier ones, as do the bands after it; the
    // caller hears of it.
    RETURN_IF_FAILED(afterDevice(i, result));
  }
  return DLResult::Ok;
}

DLResult DLPage::DLSetObjectClass(std::uint32_t objectClass, std::uint8_t flag) {
  const std::uint32_t lastClass = objectClass_;
  const std::uint8_t lastFlag = classFlag_;
  // Classes 6 and 7 have no tag of their own outside transparency.
  objectClass_ = objectClass < 6 ? objectClass : 0;
  classFlag_ = flag;
  if (transparent() && holdBandState_) {
    // The bands take it when they are next looked at (syncBand), as each set would have left them.
    if (objectClass_ != lastClass || flag != lastFlag) ++classChanges_;
    ++classSets_;
    return DLResult::Ok;
  }
  if (transparent()) {
    for (Band& band : bands_) {
      if ((band.applied & kClass) != 0 && band.objectClass == objectClass_ && band.classFlag == flag) continue;
      band.objectClass = objectClass_;
      band.classFlag = flag;
      band.dirty |= kClass;
    }
    return DLResult::Ok;
  }
  for (std::uint32_t i = 0; i < bandCount(); ++i) {
    RETURN_IF_FAILED(afterDevice(i, toBandDevices(*bands_[i].device, bands_[i].tagRenderer, [&](DLRenderDevice& d) {
                                   return d.DLSetObjectClass(objectClass_, classFlag_);
                                 })));
  }
  return DLResult::Ok;
}

DLResult DLPage::DLSetColorSpace(std::shared_ptr<DLColorSpace> space) {
  // A band waits to send a space only with the page's own: that one again changes no band.
  if (space == sourceSpace_) return DLResult::Ok;
  solidValid_ = false;
  for (Band& band : bands_) {
    if ((band.dirty & kSpace) != 0 ? band.space == space : sourceSpace_ == space) continue;
    band.space = space;
    band.dirty = static_cast<std::uint16_t>((band.dirty & ~(kColor | kRamp | kPattern)) | kSpace);
  }
  sourceSpace_ = std::move(space);
  return DLResult::Ok;
}

void DLPage::noteScreens(std::span<const std::shared_ptr<DLScreen>> screens) {
  for (const std::shared_ptr<DLScreen>& screen : screens) {
    if (screen == nullptr) continue;
    screenTileWidth_ = std::max(screenTileWidth_, screen->width());
    screenTileHeight_ = std::max(screenTileHeight_, screen->height());
  }
}

DLResult DLPage::DLSetColorConverter(std::shared_ptr<DLColorConverter> converter) {
  if (converter != nullptr) {
    // A band renderer screens with a converter's own screens, where it has them.
    if (const std::shared_ptr<RMSpaceRef>& own = converter->slot(RMSpaceTable::kScreenUsage); own != nullptr) {
      noteScreens(own->screens);
    }
    // Images outrank graphics, which outrank text; kind 6 always takes the place.
    const std::uint32_t kind = converter->objectKind;
    const std::uint32_t primary = primaryConverter_ != nullptr ? primaryConverter_->objectKind : 0;
    const bool absent = primaryConverter_ == nullptr;
    if (kind == 6 || (kind == 3 && (absent || primary == 1 || primary == 2)) ||
        (kind == 2 && (absent || primary == 1)) || (kind == 1 && absent))
      primaryConverter_ = converter;
    if (kind < kindConverters_.size() && kindConverters_[kind] != converter) kindConverters_[kind] = converter;
  }
  lastConverter_ = std::move(converter);
  // Every band takes each converter, so the one that a band waits to send is always the last; a
  // page that holds its bands' state marks them when they are next looked at. An element that sets
  // its kind and puts the page's back would otherwise walk every band twice.
  if (transparent() && holdBandState_) {
    ++converterSets_;
  } else {
    for (Band& band : bands_) band.dirty |= kConverter;
  }
  return DLResult::Ok;
}

template <typename Same, typename Store>
void DLPage::recordState(std::uint16_t bit, Same&& same, Store&& store) {
  const Range range = stateRange();
  for (std::uint32_t i = range.first; i <= range.last; ++i) {
    Band& band = bands_[i];
    if ((band.applied & bit) != 0 && same(band)) continue;
    store(band);
    band.dirty |= bit;
  }
}

DLResult DLPage::DLSetAlpha(std::uint8_t alpha) {
  // An opaque page cannot show partial opacity.
  if (!transparent() && alpha != 0 && alpha != 255) return DLResult::Impossible;
  if (settledAlpha_ == alpha) return DLResult::Ok;
  recordState(kAlpha, [&](const Band& band) { return band.alpha == alpha; }, [&](Band& band) { band.alpha = alpha; });
  const Range range = stateRange();
  settledAlpha_ = range.first == 0 && range.last + 1 == bandCount() ? alpha : -1;
  return DLResult::Ok;
}

DLResult DLPage::DLSetSoftMask(std::shared_ptr<const DLSoftMaskArray> masks, std::uint8_t flag) {
  if (!transparent() && masks != nullptr) return masks->masks.empty() ? DLResult::Ok : DLResult::Impossible;
  if (masks != nullptr && std::find(softMaskTable_.begin(), softMaskTable_.end(), masks) == softMaskTable_.end()) {
    const bool kept = catchOutOfMemory(false, [&] {
      softMaskTable_.push_back(masks);
      return true;
    });
    if (!kept) return DLResult::OutOfMemory;
  }
  recordState(
      kSoftMask, [&](const Band& band) { return band.softMasks == masks; },
      [&](Band& band) {
        band.softMasks = masks;
        band.softMaskFlag = flag;
      });
  return DLResult::Ok;
}

DLResult DLPage::DLSetKnockout(std::uint32_t knockout) {
  recordState(
      kKnockout, [&](const Band& band) { return band.knockout == knockout; },
      [&](Band& band) { band.knockout = knockout; });
  return DLResult::Ok;
}

DLResult DLPage::DLSetBlendMode(std::uint8_t mode) {
  recordState(
      kBlend, [&](const Band& band) { return band.blendMode == mode; }, [&](Band& band) { band.blendMode = mode; });
  return DLResult::Ok;
}

bool DLPage::colorIsNeutral() const {
  switch (format().components()) {
    case 3: return color_[0] == color_[1] && color_[1] == color_[2];
    case 4:
      return (color_[0] == color_[1] && color_[1] == color_[2] && color_[2] == color_[3]) ||
             (color_[0] == 0 && color_[1] == 0 && color_[2] == 0);
    default: return true;
  }
}

void DLPage::trackColor(Band& band, Mode mode) const {
  std::uint32_t word = 0;
  for (int i = 0; i < 4; ++i) word |= std::uint32_t{color_[i]} << (8 * i);
  // An erase that copies the paint leaves the band one colour. Under another operation it is an
  // object like the rest: the renderers combine a screened colour with the band.
  if (mode == Mode::Erase && effectiveRop(mode) == kRopCopyPaint) {
    band.colorAnd = band.colorOr = word;
  } else {
    band.colorAnd &= word;
    band.colorOr |= word;
  }
  if (!colorIsNeutral()) band.allNeutral = false;
}

DLResult DLPage::runPending(std::uint32_t index, Mode mode) {
  Band& band = bands_[index];
  const Pending pending = band.pending;
  setBandPending(index, Pending::None);
  const auto send = [&](auto&& operation) {
    return afterDevice(index, toBandDevices(*band.device, band.tagRenderer, operation));
  };
  const auto sendPattern = [&] {
    band.clearSummary();
    band.allNeutral = false;
    return send([&](DLRenderDevice& device) { return device.DLSetPattern(pattern_); });
  };
  switch (pending) {
    case Pending::None: return DLResult::Ok;
    case Pending::Color:
      RETURN_IF_FAILED(
          send([&](DLRenderDevice& device) { return device.DLSetColor({color_.data(), colorValueBytes()}); }));
      trackColor(band, mode);
      return DLResult::Ok;
    case Pending::Color2:
      // Without a pattern the second colour also stood for the colour, which ends whatever
      // pattern the band device still holds.
      if (pattern_ != nullptr) {
        RETURN_IF_FAILED(sendPattern());
      } else {
        RETURN_IF_FAILED(
            send([&](DLRenderDevice& device) { return device.DLSetColor({color_.data(), colorValueBytes()}); }));
      }
      RETURN_IF_FAILED(
          send([&](DLRenderDevice& device) { return device.DLSetColor2({color_.data(), colorValueBytes()}); }));
      trackColor(band, mode);
      return DLResult::Ok;
    case Pending::Ramp:
      band.clearSummary();
      band.allNeutral = false;
      return send([&](DLRenderDevice& device) { return device.DLSetColorRamp(ramp_); });
    case Pending::Pattern: return sendPattern();
  }
  return DLResult::Ok;
}

DLResult DLPage::bandsOwnMasks(std::uint32_t index, std::shared_ptr<const DLSoftMaskArray>& masks) {
  // A list of band-sized masks: this band's alone.
  if (masks == nullptr || masks->masks.size() <= 1) return DLResult::Ok;
  const auto* mine =
      DLSoftMaskForBand(masks->masks, static_cast<std::uint16_t>(index), static_cast<std::uint32_t>(bandHeight_));
  auto one = memory().makeShared<DLSoftMaskArray>(&memory());
  if (one == nullptr || !catchOutOfMemory(false, [&] { return one->masks.push_back(mine ? *mine : nullptr), true; }))
    return DLResult::OutOfMemory;
  masks = std::move(one);
  return DLResult::Ok;
}

void DLPage::takeClass(Band& band) const {
  // Each set marked the band unless the band had sent a class and every set gave the class it
  // held then: the one it holds, while the page's class has not changed since the band looked.
  if ((band.applied & kClass) == 0 || band.classChanges != classChanges_) band.dirty |= kClass;
  band.objectClass = objectClass_;
  band.classFlag = classFlag_;
  band.classSets = classSets_;
  band.classChanges = classChanges_;
}

bool DLPage::holdsConverter(const Band& band) const {
  return (band.holds & kConverter) != 0 && band.heldConverter == lastConverter_;
}

bool DLPage::holdsClass(const Band& band) {
  return (band.holds & kClass) != 0 && band.heldClass == band.objectClass && band.heldClassFlag == band.classFlag;
}

void DLPage::keepConverter(Band& band) const {
  // An opaque page sends classes to its bands outside the flush: it holds nothing back.
  if (!transparent() || !holdBandState_) return;
  band.heldConverter = lastConverter_;
  band.holds |= kConverter;
  if (band.heldClass != band.heldConverter->objectKind) band.holds &= static_cast<std::uint16_t>(~kClass);
}

void DLPage::keepClass(Band& band) const {
  if (!transparent() || !holdBandState_) return;
  band.heldClass = band.objectClass;
  band.heldClassFlag = band.classFlag;
  band.holds |= kClass;
  if (band.heldConverter == nullptr || band.heldConverter->objectKind != band.heldClass)
    band.holds &= static_cast<std::uint16_t>(~kConverter);
}

void DLPage::noteTranslucency(Band& band, bool& sent, bool inForce, bool reaches) const {
  sent = inForce;
  band.reachedTranslucent = band.reachedTranslucent || reaches;
  if (reaches && !compositeWhereDrawn_) band.path = kComposite;
}

DLResult DLPage::flushBand(std::uint32_t index) {
  Band& band = bands_[index];
  syncBand(band);
  if (band.dirty == 0) return DLResult::Ok;
  const auto send = [&](auto&& operation) {
    return afterDevice(index, toBandDevices(*band.device, band.tagRenderer, operation));
  };
  const auto sent = [&](std::uint16_t bit) {
    band.dirty &= static_cast<std::uint16_t>(~bit);
    band.applied |= bit;
  };
  if ((band.dirty & kGroup) != 0) {
    const std::shared_ptr<DLRenderDevice> tags = band.tagRenderer;
    std::shared_ptr<DLRenderDevice> opened = band.device->DLBeginGroup(band.group);
    if (opened != nullptr && tags != nullptr) opened = tags->DLBeginGroup(band.group);
    if (opened == nullptr) {
      DLPageConsole("DLPageNMflush fatal error, DLBeginGroup returned NULL\n");
      return DLResult::Impossible;
    }
    band.group.space.reset();
    if (band.translucentSent || band.masksSent) band.path = kComposite;
    ++band.openGroups;
    band.eraseOnly = false;
    band.holds = 0;
    sent(kGroup);
  }
  if ((band.dirty & kSpace) != 0) {
    if (band.space != nullptr) {
      RETURN_IF_FAILED(send([&](DLRenderDevice& device) { return device.DLSetColorSpace(band.space); }));
    }
    band.space.reset();
    sent(kSpace);
  }
  if ((band.dirty & kConverter) != 0) {
    if (lastConverter_ != nullptr && !holdsConverter(band)) {
      RETURN_IF_FAILED(send([&](DLRenderDevice& device) { return device.DLSetColorConverter(lastConverter_); }));
      keepConverter(band);
    }
    sent(kConverter);
  }
  if ((band.dirty & kColor) != 0) {
    RETURN_IF_FAILED(
        send([&](DLRenderDevice& device) { return device.DLSetColor({colorOf(band).data(), colorValueBytes()}); }));
    sent(kColor);
  }
  if ((band.dirty & kAlpha) != 0) {
    noteTranslucency(band, band.translucentSent, band.alpha < 255, band.alpha < 255);
    RETURN_IF_FAILED(send([&](DLRenderDevice& device) { return device.DLSetAlpha(band.alpha); }));
    sent(kAlpha);
  }
  if ((band.dirty & kKnockout) != 0) {
    RETURN_IF_FAILED(send([&](DLRenderDevice& device) { return device.DLSetKnockout(band.knockout); }));
    sent(kKnockout);
  }
  if ((band.dirty & kSoftMask) != 0) {
    std::shared_ptr<const DLSoftMaskArray> masks = band.softMasks;
    RETURN_IF_FAILED(bandsOwnMasks(index, masks));
    RETURN_IF_FAILED(send([&](DLRenderDevice& device) { return device.DLSetSoftMask(masks, band.softMaskFlag); }));
    noteTranslucency(band, band.masksSent, holdsMask(masks.get()), masks != nullptr);
    sent(kSoftMask);
  }
  if ((band.dirty & kClass) != 0) {
    if (!holdsClass(band)) {
      RETURN_IF_FAILED(
          send([&](DLRenderDevice& device) { return device.DLSetObjectClass(band.objectClass, band.classFlag); }));
      keepClass(band);
    }
    sent(kClass);
  }
  if ((band.dirty & kBlend) != 0) {
    if (band.blendMode != 0) band.path = kComposite;
    RETURN_IF_FAILED(send([&](DLRenderDevice& device) { return device.DLSetBlendMode(band.blendMode); }));
    sent(kBlend);
  }
  if ((band.dirty & kRamp) != 0) {
    band.path = kComposite;
    RETURN_IF_FAILED(send([&](DLRenderDevice& device) { return device.DLSetColorRamp(band.ramp); }));
    sent(kRamp);
  }
  if ((band.dirty & kPattern) != 0) {
    band.path = kComposite;
    RETURN_IF_FAILED(send([&](DLRenderDevice& device) { return device.DLSetPattern(band.pattern); }));
    sent(kPattern);
  }
  if ((band.dirty & kOrigin) != 0) {
    RETURN_IF_FAILED(
        send([&](DLRenderDevice& device) { return device.DLSetPatternOrigin(band.patternX, band.patternY); }));
    sent(kOrigin);
  }
  if ((band.dirty & kColor2) != 0) {
    setBandPending(index, Pending::Color2);
    RETURN_IF_FAILED(
        send([&](DLRenderDevice& device) { return device.DLSetColor2({band.color2.data(), colorValueBytes()}); }));
    sent(kColor2);
  }
  return DLResult::Ok;
}

// The raster operation as the paint sees it: geometry has no source operand.
DLPage::Range DLPage::stateRange() const {
  return transparent() ? groups_[groupDepth_ - 1] : Range{0, bandCount() - 1};
}

std::uint32_t DLPage::colorValueBytes() const {
  if (transparent() && sourceSpace_ != nullptr) return std::min<std::uint32_t>(sourceSpace_->bytesPerColor(), 16);
  return std::min<std::uint32_t>(colorBytes_, 16);
}

std::uint8_t DLPage::effectiveRop(Mode mode) const {
  const bool sourceUsed = mode == Mode::Raster || (mode == Mode::Mask && (fillMode() & kFillWholeBox) != 0);
  return sourceUsed ? rop() : DLRopSourceZero(rop());
}

DLResult DLPage::prepareBand(std::uint32_t index, Mode mode) {
  Band& band = bands_[index];
  // Most bands record and have no tag renderer: their recorder is called as itself. A busy band
  // keeps its devices until it is prepared and sent its object.
  if (band.tagRenderer == nullptr && band.device->deviceType() == DLDeviceType::Build) {
    DLBuild& recorder = static_cast<DLBuild&>(*band.device);
    return prepareWith(index, mode, [&](auto&& operation) { return afterDevice(index, operation(recorder)); });
  }
  return prepareWith(index, mode, [&](auto&& operation) {
    return afterDevice(index, toBandDevices(*band.device, band.tagRenderer, operation));
  });
}

template <typename Send>
DLResult DLPage::prepareWith(std::uint32_t index, Mode mode, Send&& send) {
  Band& band = bands_[index];
  if (!transparent()) {
    RETURN_IF_FAILED(send([&](auto& device) { return device.DLSetObjectClass(objectClass_, classFlag_); }));
  }
  const std::uint8_t rop = this->rop();
  const std::uint8_t effective = effectiveRop(mode);
  if (mode == Mode::Erase && !screens_.empty()) {
    band.holds &= static_cast<std::uint16_t>(~kConverter);
    RETURN_IF_FAILED(send([&](auto& device) { return device.DLSetScreens(screens_); }));
  }
  if (effective != kRopCopyPaint && effective != kRopPaintAndDest) {
    band.clearSummary();
    band.solidCopy = false;
  }
  RETURN_IF_FAILED(send([&](auto& device) { return device.changeRop(rop); }));
  RETURN_IF_FAILED(send([&](auto& device) { return device.changeMode(fillMode()); }));
  RETURN_IF_FAILED(send([&](auto& device) { return device.changeParams(params()); }));
  if (!transparent() && pattern_ != nullptr &&
      (!band.originSent || band.originX != patternX_ || band.originY != patternY_)) {
    band.originSent = true;
    band.originX = patternX_;
    band.originY = patternY_;
    RETURN_IF_FAILED(send([&](auto& device) { return device.DLSetPatternOrigin(patternX_, patternY_); }));
  }
  // What the band is sent now changes what a solid colour set again finds it holding.
  syncBand(band);
  if (band.dirty != 0) {
    noteBandChanged(index);
    RETURN_IF_FAILED(flushBand(index));
  }
  if (compositeWhereDrawn_ && (band.translucentSent || band.masksSent)) band.path = kComposite;
  if (band.pending == Pending::None) return DLResult::Ok;
  if (!band.rendered) band.solidCopy = band.pending == Pending::Color && effective == kRopCopyPaint;
  return runPending(index, mode);
}

// --- clips ---------------------------------------------------------------------------------

DLResult DLPage::DLPushClip(std::shared_ptr<DLClip> clip) {
  if (clip == nullptr) return DLResult::BadArgument;
  RETURN_IF_FAILED(DLClipMerge(memory(), *clip, this->clip()));
  const DLBandDesc& box = clip->box;
  if (box.width < 1 || box.height < 1 || box.y >= height_ || std::int64_t{box.y} + box.height <= 0 || box.x >= width_ ||
      std::int64_t{box.x} + box.width <= 0) {
    return DLResult::ClipEmpty;
  }
  if (clip->parent != this->clip()) return DLResult::ForeignClip;
  const Range before = clipRange_;
  RETURN_IF_FAILED(clips_.push(clip));
  updateClipRange();
  for (std::uint32_t i = clipRange_.first; i <= clipRange_.last; ++i) {
    const DLResult result = pushBandClip(i, clip);
    if (result == DLResult::Ok) continue;
    // Undone in the bands that took it.
    for (std::uint32_t j = clipRange_.first; j < i; ++j) {
      (void)toBandDevices(*bands_[j].device, bands_[j].tagRenderer, [](DLRenderDevice& d) { return d.DLPopClip(); });
    }
    (void)clips_.pop();
    clipRange_ = before;
    return result;
  }
  return DLResult::Ok;
}

DLResult DLPage::pushBandClip(std::uint32_t index, const std::shared_ptr<DLClip>& clip) {
  Band& band = bands_[index];
  // A group waiting to be opened in the band opens first, so that the clip is drawn inside it.
  if (transparent()) {
    syncBand(band);
    if (band.dirty != 0) noteBandChanged(index);
    const DLResult flushed = flushBand(index);
    if (flushed != DLResult::Ok && flushed != DLResult::OverLimit) return flushed;
  }
  std::shared_ptr<DLClip> mine = clip;
  if (clip->hasMask()) {
    // The band's own rows of the mask, over the clip in force in the band.
    mine = DLClip::makeRect(memory(), 0, bandTop(index), width_, bandRows(index));
    if (mine == nullptr) return DLResult::OutOfMemory;
    RETURN_IF_FAILED(DLClipMerge(memory(), *mine, clip));
    mine->parent = band.device->clip();
  }
  return afterDevice(index, toBandDevices(*band.device, band.tagRenderer,
                                          [&](DLRenderDevice& device) { return device.DLPushClip(mine); }));
}

DLResult DLPage::DLPopClip() {
  if (clips_.empty()) return DLResult::ClipEmpty;
  const Range popped = clipRange_;
  RETURN_IF_FAILED(clips_.pop());
  updateClipRange();
  DLResult answer = DLResult::ClipEmpty;
  for (std::uint32_t i = popped.first; i <= popped.last; ++i) {
    Band& band = bands_[i];
    if (band.device->clip() == nullptr) continue;
    answer =
        afterDevice(i, toBandDevices(*band.device, band.tagRenderer, [](DLRenderDevice& d) { return d.DLPopClip(); }));
    RETURN_IF_FAILED(answer);
  }
  return answer;
}

// --- objects -------------------------------------------------------------------------------

DLResult DLPage::DLMaskFill(const std::shared_ptr<DLMask>& mask, std::int32_t x, std::int32_t y) {
  if (emptyPattern_ || mask == nullptr) return DLResult::Ok;
  const Range range = rangeOfRows(y, std::int64_t{y} + mask->height - 1);
  return sendObject(ObjectKind::Character, range, Mode::Mask,
                    [&](auto& device, std::uint32_t) { return device.DLMaskFill(mask, x, y); });
}

DLResult DLPage::DLFillRect(DLRect rect) {
  if (emptyPattern_) return DLResult::Ok;
  Range range = rangeOfRows(rect.y0, rect.y1);
  if (transparent()) {
    const Range group = groups_[groupDepth_ - 1];
    range.first = std::clamp(range.first, group.first, group.last);
    range.last = std::clamp(range.last, range.first, group.last);
  }
  // A band-high rectangle in the x range of the band's previous one, painted by copying a plain
  // colour, takes that one's place in the recording.
  const auto offer = [&](std::uint32_t index) {
    DLBuild* recorder = replaceableRecorder(index);
    if (recorder == nullptr) return Replacement::Send;
    switch (recorder->DLBuildReplaceRect(rect, bands_[index].pending == Pending::Color)) {
      case DLResult::Identical: return Replacement::Skip;
      case DLResult::ColorOverwrite: return Replacement::PrepareOnly;
      default: return Replacement::Send;
    }
  };
  return sendObject(
      ObjectKind::Rectangle, range, Mode::Geometry,
      [&](auto& device, std::uint32_t) { return device.DLFillRect(rect); }, offer);
}

DLResult DLPage::DLFillTrapezoid(const DLTrapezoid& trapezoid) {
  if (emptyPattern_ || trapezoid.rows < 1) return DLResult::Ok;
  const std::int64_t bottom = std::int64_t{trapezoid.y} + trapezoid.rows - 1;
  // Each band gets its own rows, with the edges and carries advanced past the rows above it.
  const auto part = [&](std::uint32_t index) -> std::optional<DLTrapezoid> {
    const std::int64_t top = std::max<std::int64_t>(trapezoid.y, bandTop(index));
    const std::int64_t end = std::min<std::int64_t>(bottom, bandTop(index) + bandHeight_ - 1);
    if (end < top) return std::nullopt;
    // All of it, when its carries hold no steps past its rows: what slicing would give.
    const auto steps = static_cast<std::uint32_t>(trapezoid.rows - 1);
    if (top == trapezoid.y && end == bottom && trapezoid.left.steps() <= steps && trapezoid.right.steps() <= steps)
      return trapezoid;
    return trapezoid.slice(static_cast<std::int32_t>(top - trapezoid.y), static_cast<std::int32_t>(end - top + 1));
  };
  // A band-high trapezoid may trim or delete the band's previous one, which it covers.
  const auto offer = [&](std::uint32_t index) {
    if (DLBuild* recorder = replaceableRecorder(index)) {
      if (const auto rows = part(index)) (void)recorder->DLBuildReplaceTrapezoid(*rows);
    }
    return Replacement::Send;
  };
  return sendObject(
      ObjectKind::Trapezoid, rangeOfRows(trapezoid.y, bottom), Mode::Geometry,
      [&](auto& device, std::uint32_t index) {
        const auto rows = part(index);
        return rows ? device.DLFillTrapezoid(*rows) : DLResult::Ok;
      },
      offer);
}

DLBuild* DLPage::replaceableRecorder(std::uint32_t index) {
  const Band& band = bands_[index];
  const bool plainCopy = band.solidCopy && DLRopSourceZero(rop()) == kRopCopyPaint &&
                         (band.pending == Pending::None || band.pending == Pending::Color);
  return plainCopy ? band.recorder() : nullptr;
}

DLResult DLPage::DLFillSpan(DLSpan span) {
  if (emptyPattern_) return DLResult::Ok;
  return sendObject(ObjectKind::Span, rangeOfRows(span.y, span.y), Mode::Geometry,
                    [&](auto& device, std::uint32_t) { return device.DLFillSpan(span); });
}

DLResult DLPage::DLDrawRaster(std::shared_ptr<IMGRaster> raster) {
  if (raster == nullptr || raster->band.planeCount == 0) return DLResult::Ok;
  const Range range = rangeOfRows(raster->band.y, std::int64_t{raster->band.y} + raster->band.height - 1);
  const bool monochrome = (raster->flags & IMGRaster::kMonochrome) != 0;
  bool dropped = false;
  const DLResult result = sendObject(ObjectKind::Raster, range, Mode::Raster, [&](auto& device, std::uint32_t index) {
    if (dropped) return DLResult::Ok;
    if (!monochrome) bands_[index].allNeutral = false;
    if (transparent() && bands_[index].path != kComposite) {
      // A raster that came clear, without its planes, is what classifying would find all 0.
      const DLResult alpha =
          (raster->flags & IMGRaster::kClear) != 0 ? DLResult::AllZero : classifyAlpha(*raster, bands_[index]);
      if (alpha == DLResult::AllZero) {
        dropped = true;
        return DLResult::Ok;
      }
      RETURN_IF_FAILED(alpha);
    }
    // Where it is drawn after all, it is given its zeros first, which clear rasters share.
    if ((raster->flags & IMGRaster::kClear) != 0) {
      RETURN_IF_FAILED(DLRasterMaterialise(memory(), *raster, clearZeros_));
      raster->flags |= IMGRaster::kZeros;
    }
    bands_[index].drewRaster = true;
    return device.DLDrawRaster(raster);
  });
  return result;
}

// An alpha plane that is opaque everywhere goes; one of only 0 and 255 becomes a coverage plane
// over the raster's own box, which the renderer scales and turns with the raster; partial values
// make the band composited. AllZero when the raster is transparent everywhere. A plane that its
// writer found to hold only 0 and 255 is not searched for values between.
DLResult DLPage::classifyAlpha(IMGRaster& raster, Band& band) {
  DLBandDesc& planes = raster.band;
  for (std::uint32_t i = 0; i < planes.planeCount;) {
    DLPlaneDesc& plane = planes.planes[i];
    if (!isAlphaPlane(plane.type)) {
      ++i;
      continue;
    }
    // A raster that crosses several bands is classified once: a plane found partial stays so.
    const bool last = i + 1 == planes.planeCount;
    const DLResult kind = !last ? DLRasterClassifyAlpha(memory(), plane, true)
                          : (raster.flags & IMGRaster::kPartialAlpha) != 0 ? DLResult::Mismatch
                          : (raster.flags & IMGRaster::kBilevelAlpha) != 0
                              ? DLRasterClassifyBilevel(memory(), plane)
                              : DLRasterClassifyAlpha(memory(), plane, true);
    if (kind == DLResult::AllZero) return kind;
    if (kind == DLResult::Mismatch) {
      if (last) raster.flags |= IMGRaster::kPartialAlpha;
      band.path = kComposite;
      ++i;
      continue;
    }
    if (kind == DLResult::AllOnes) {
      const pmBuffer<std::uint8_t> gone = raster.store.release(i);
      for (std::uint32_t j = i; j + 1 < planes.planeCount; ++j) {
        planes.planes[j] = planes.planes[j + 1];
        if (pmBuffer<std::uint8_t> buffer = raster.store.release(j + 1); !buffer.empty()) {
          raster.store.adopt(planes, j, std::move(buffer));
        }
      }
      --planes.planeCount;
      continue;
    }
    RETURN_IF_FAILED(kind);
    DLBandDesc coverage = DLCoverageBandOver(planes);
    DLPlaneStore store;
    if (!store.allocate(memory(), coverage, 0, coverage.planes[0].size, true)) return DLResult::OutOfMemory;
    // The coverage is drawn from the alpha plane while it is still the raster's last.
    const std::uint32_t count = planes.planeCount;
    planes.planeCount = i + 1;
    const DLResult drawn = DLRasterCoverage(memory(), raster, coverage);
    planes.planeCount = count;
    RETURN_IF_FAILED(drawn);
    plane = coverage.planes[0];
    raster.store.adopt(planes, i, store.release(0));
    ++i;
  }
  return DLResult::Ok;
}

DLResult DLPage::DLFillBand() {
  ++statistics_[static_cast<int>(ObjectKind::Erase)][static_cast<int>(paint_)];
  forgetFetched();
  // Bit pairs of a ROP3 code that differ in the destination operand.
  const std::uint8_t rop = effectiveRop(Mode::Erase);
  const bool readsDestination = ((rop >> 1) ^ rop) & 0x55;
  // A plain copy of one colour over every band, in the state that all bands share while no group
  // has been begun, leaves them alike.
  const bool plainErase = transparent() && rop == kRopCopyPaint && clips_.empty() && groupDepth_ == 1 && !groupBegun_ &&
                          (paint_ == PaintKind::Solid || paint_ == PaintKind::Black);
  eraseVerdict_ = DLResult::NothingDone;
  for (std::uint32_t i = 0; i < bandCount(); ++i) {
    Band& band = bands_[i];
    band.eraseOnly = false;
    // The fill covers the band, so a long recording can go; not while a clip or a group is in
    // force, which a fresh recorder would not know, nor when the fill combines with what is there.
    // Nor on a transparent page, whose recordings nothing limits: a fill there is drawn in the
    // band's own state, which need not be the page's (a band outside the innermost group keeps its
    // colour), and in a band that composites it is the paper under what the band holds, which stays.
    if (!transparent() && !readsDestination && clips_.empty() && band.openGroups == 0 && !band.busy &&
        band.device->DLQueryMemory(DLMemoryKey::MemoryUsed) >= kRenewBytes) {
      auto fresh = newRecorder(i);
      if (fresh == nullptr) return DLResult::OutOfMemory;
      band.device = std::move(fresh);
      band.rendered = false;
      band.raster = {};
      band.rasterStore.reset();
      // Everything in force, all of it the page's, must reach the fresh recording again.
      band.originSent = false;
      band.applied = 0;
      band.space = sourceSpace_;
      band.dirty |= kSpace | kConverter | kAlpha | kKnockout | kSoftMask | kBlend | kClass;
      setBandPending(i, paint_ == PaintKind::Gradient ? Pending::Ramp
                        : paint_ == PaintKind::Pattern
                            ? (pattern_ != nullptr && !secondColor_ ? Pending::Pattern : Pending::Color2)
                            : Pending::Color);
    }
    DLResult result;
    {
      const ScopedValue busy(band.busy, true);
      RETURN_IF_FAILED(prepareBand(i, Mode::Erase));
      result =
          toBandDevices(*band.device, band.tagRenderer, [](DLRenderDevice& device) { return device.DLFillBand(); });
    }
    RETURN_IF_FAILED(afterDevice(i, result));
    band.eraseOnly = plainErase && band.openGroups == 0;
  }
  return DLResult::Ok;
}

// --- groups and the end of the page --------------------------------------------------------

std::shared_ptr<DLRenderDevice> DLPage::DLBeginGroup(const DLGroupInfo& info) {
  solidValid_ = false;
  if (groupDepth_ >= kMaxGroupDepth) return nullptr;
  Range range = rangeOfRows(info.box.y0, info.box.y1);
  const Range outer = groups_[groupDepth_ - 1];
  range.first = std::clamp(range.first, outer.first, outer.last);
  range.last = std::clamp(range.last, range.first, outer.last);
  groups_[groupDepth_++] = range;
  settledAlpha_ = -1;
  groupBegun_ = true;
  for (std::uint32_t i = range.first; i <= range.last; ++i) {
    Band& band = bands_[i];
    const DLResult result = flushBand(i);
    if (result != DLResult::Ok && result != DLResult::OverLimit) {
      DLPageConsole("FATAL: DLPageNMflush failed!\n");
      return nullptr;
    }
    band.applied = 0;
    band.holds = 0;
    band.group = info;
    band.dirty |= kGroup;
  }
  return self();
}

std::shared_ptr<DLRenderDevice> DLPage::DLEndGroup() {
  solidValid_ = false;
  if (groupDepth_ <= 1) return nullptr;
  const Range range = groups_[--groupDepth_];
  settledAlpha_ = -1;
  endedGroupBox_ = DLBox{};
  endedGroupKnown_ = true;
  for (std::uint32_t i = range.first; i <= range.last; ++i) {
    Band& band = bands_[i];
    syncBand(band);
    if ((band.dirty & kGroup) != 0) {
      band.group.space.reset();
      band.dirty &= kSpace | kConverter;
    } else if (band.openGroups > 0) {
      if (band.device->DLEndGroup() == nullptr) return nullptr;
      if (band.tagRenderer != nullptr && band.tagRenderer->DLEndGroup() == nullptr) return nullptr;
      // A band rendered early has drawn the group at once: what it drew is not known.
      const auto* recording = dynamic_cast<const DLBuild*>(band.device.get());
      endedGroupKnown_ = endedGroupKnown_ && recording != nullptr;
      if (recording != nullptr && !recording->endedGroupBox().empty()) {
        const DLBox& box = recording->endedGroupBox();
        endedGroupBox_.add(box.x0, box.y0, box.x1, box.y1);
      }
      --band.openGroups;
      band.dirty &= kSpace | kConverter;
    } else {
      DLPageConsole("DLPageEndGroup with no matching begin group %s line %d\n", __FILE__, __LINE__);
    }
    band.applied = 0;
    band.holds = 0;
  }
  return self();
}

DLResult DLPage::DLFinish() {
  if (groupDepth_ > 1) return DLResult::Malformed;
  if (finished_) return DLResult::Ok;
  printStatistics(DLPageNextNumber());
  DLResult answer = DLResult::Ok;
  // A band that a translucent state reached without drawing on is composited after all where a
  // composited band would not give the device its colours as they are (converted or screened,
  // its pixels need not be those that drawing them plainly gives), and where it holds a raster,
  // which a compositor draws for a fraction of what the band renderer's raster rows cost.
  const bool keepPlain = transparent() && compositedCopies();
  for (Band& band : bands_) {
    if (band.reachedTranslucent && (!keepPlain || band.drewRaster)) band.path = kComposite;
    answer = band.device->DLFinish();
    if (answer != DLResult::Ok) break;
  }
  finished_ = true;
  return answer;
}

bool DLPage::compositedCopies() const {
  if (owner_ == nullptr || blendSpace_ == nullptr || deviceSpace_ == nullptr) return false;
  if (deviceSpace_->bytesPerColor() != 3 || format().planeBits() != 32) return false;
  // The converters of a composited band's pixels, as its conversion takes them.
  const DLTagConverters byTag = DLTagConvertersOf(kindConverters_);
  const bool tagged = kindConverters_[1] != nullptr || kindConverters_[2] != nullptr || kindConverters_[3] != nullptr;
  const auto copies = [&](const std::shared_ptr<DLColorConverter>& converter) {
    return owner_->copiesPixels(*blendSpace_, *deviceSpace_, converter.get());
  };
  return tagged ? std::all_of(byTag.byTag.begin(), byTag.byTag.end(), copies) : copies(primaryConverter_);
}

void DLPage::printStatistics(std::uint32_t pageNumber) const {
  static constexpr std::array<const char*, 4> kColumns{"Solid", "Gradient", "Pattern", "Black"};
  static constexpr std::array<const char*, 6> kRows{"XLine", "Rectangle", "Trapezon", "Character", "Patch", "Erase"};
  DLPageConsole("\nPage %d:\n", static_cast<int>(pageNumber));
  DLPageConsole("%-10s", "Type");
  for (const char* column : kColumns) DLPageConsole("%-10s", column);
  DLPageConsole("%-10s\n", "Total");
  std::array<std::uint32_t, 4> columns{};
  for (std::size_t row = 0; row < kRows.size(); ++row) {
    DLPageConsole("%-10s", kRows[row]);
    std::uint32_t total = 0;
    for (std::size_t column = 0; column < kColumns.size(); ++column) {
      DLPageConsole("%-10d", static_cast<int>(statistics_[row][column]));
      total += statistics_[row][column];
      columns[column] += statistics_[row][column];
    }
    DLPageConsole("%-10d\n", static_cast<int>(total));
  }
  DLPageConsole("%-10s", "Total");
  std::uint32_t grand = 0;
  for (const std::uint32_t column : columns) {
    DLPageConsole("%-10d", static_cast<int>(column));
    grand += column;
  }
  DLPageConsole("%-10d\n", static_cast<int>(grand));
}

}  // namespace xpsrender
