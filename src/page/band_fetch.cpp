// Rendering a band of the page, early or on demand, and handing bands out.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "base/scope_exit.h"
#include "display/format_query.h"
#include "page/color_conversion.h"
#include "page/object_tag_filter.h"
#include "page/page.h"
#include "page/tag_runs.h"
#include "raster/alpha_runs.h"
#include "render/render_factory.h"

namespace xpsrender {
namespace {

std::uint32_t strideOf(std::uint32_t bits, std::int32_t width) {
  return static_cast<std::uint32_t>((std::uint64_t{bits} * std::uint32_t(width) + 31) / 32 * 4);
}

// The rows `first` to `first + rows - 1` of `band`, which must lie inside it, as a band of their own
// over the same buffers.
DLBandDesc rowsOf(const DLBandDesc& band, std::int32_t first, std::int32_t rows) {
  DLBandDesc part = band;
  part.y = first;
  part.height = rows;
  if (first != band.y || rows != band.height) part.held = nullptr;
  for (DLPlaneDesc& plane : part.activePlanes()) {
    plane.data += std::size_t(first - band.y) * plane.stride;
    plane.height = static_cast<std::uint32_t>(rows);
    plane.size = plane.secondSize = plane.stride * plane.height;
  }
  return part;
}

void clearPlanes(const DLBandDesc& band) {
  for (const DLPlaneDesc& plane : band.activePlanes()) std::memset(plane.data, 0, plane.size);
}

// Sets every byte of planes that their owner keeps to `value`, writing only the rows that hold
// something else.
void fillKept(const DLBandDesc& band, std::uint8_t value) {
  DLHeldPlanes& held = *band.held;
  const bool same = held.known && held.rows == band.height && held.value == value;
  const std::int32_t first = same ? std::max(held.dirtyTop, 0) : 0;
  const std::int32_t last = same ? std::min(held.dirtyBottom, band.height - 1) : band.height - 1;
  if (first <= last) {
    for (const DLPlaneDesc& plane : band.activePlanes())
      std::memset(plane.row(static_cast<std::uint32_t>(first)), value, std::size_t(last - first + 1) * plane.stride);
  }
  held = {true, value, band.height, 0, -1, true};
}

}  // namespace

DLBandDesc DLPage::bandDescriptor(std::uint32_t index, RasterFormatCode format, std::int32_t width) const {
  DLBandDesc band;
  band.x = 0;
  band.y = bandTop(index);
  band.width = width;
  band.height = bandRows(index);
  band.format = format;
  return band;
}

bool DLPage::bandRasterLayout(std::uint32_t index, DLBandDesc& raster) const {
  // Planar rows are whole words of pixels.
  std::int32_t width = width_;
  if (!format().interleaved()) {
    const std::int32_t perWord = 32 / static_cast<std::int32_t>(format().bitsPerComponent());
    width = (width + perWord - 1) / perWord * perWord;
  }
  raster = bandDescriptor(index, format(), width);
  return DLBandDescSetPlanes(raster, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(raster.height),
                             strideOf(format().planeBits(), width)) == DLResult::Ok;
}

void DLPage::tagRasterLayout(std::uint32_t index, DLBandDesc& raster) const {
  const std::int32_t width = (width_ + 15) / 16 * 16;
  raster = bandDescriptor(index, format::kTag, width);
  raster.planeCount = 1;
  DLPlaneDesc& plane = raster.planes[0];
  plane.width = static_cast<std::uint32_t>(width);
  plane.height = static_cast<std::uint32_t>(raster.height);
  plane.stride = strideOf(2, width);
  plane.size = plane.secondSize = plane.stride * plane.height;
  plane.type = PlaneType::Tag;
}

bool DLPage::allocateBandRaster(std::uint32_t index, DLBandDesc& raster, DLPlaneStore& store) const {
  if (!bandRasterLayout(index, raster)) return false;
  for (std::size_t i = 0; i < raster.planeCount; ++i) {
    if (!store.allocate(memory(), raster, i, raster.planes[i].size, true)) return false;
  }
  return true;
}

bool DLPage::allocateTagRaster(std::uint32_t index, DLBandDesc& raster, DLPlaneStore& store) const {
  tagRasterLayout(index, raster);
  if (store.allocate(memory(), raster, 0, raster.planes[0].size, true)) return true;
  raster = {};
  return false;
}

DLResult DLPage::DLPageRenderBand(std::uint32_t index) {
  if (index >= bandCount()) return DLResult::BadArgument;
  // A transparent page draws its bands as they are fetched.
  if (transparent()) return DLResult::OutOfMemory;
  Band& band = bands_[index];
  DLBuild* recorder = band.recorder();
  if (recorder == nullptr) return DLResult::Impossible;
  // A band is rendered once: one that has a tag renderer was given a fresh recording by an erase.
  if (recorder->DLBuildIsBusy() || band.busy || band.tagRenderer != nullptr) return DLResult::OutOfMemory;
  const ScopedValue busy(band.busy, true);

  DLBandDesc raster;
  DLPlaneStore store;
  if (!allocateBandRaster(index, raster, store)) return DLResult::OutOfMemory;
  const std::shared_ptr<DLRenderDevice> renderer = DLRenderCreate(memory(), raster, 0);
  if (renderer == nullptr) return DLResult::OutOfMemory;
  if (band.tagRaster.planeCount == 0 && !allocateTagRaster(index, band.tagRaster, band.tagStore)) {
    return DLResult::OutOfMemory;
  }
  clearPlanes(band.tagRaster);
  const std::shared_ptr<DLRenderDevice> tags = DLRenderCreate(memory(), band.tagRaster, 0);
  if (tags == nullptr) return DLResult::OutOfMemory;

  RETURN_IF_FAILED(recorder->DLBuildReplay(tags.get(), false, DLReplayCheckClip));
  RETURN_IF_FAILED(recorder->DLBuildReplay(renderer.get(), false, DLReplayCheckClip));
  band.device = renderer;
  band.tagRenderer = tags;
  band.raster = raster;
  band.rasterStore = std::move(store);
  band.rendered = true;
  band.solidCopy = false;
  return DLResult::Ok;
}

DLResult DLPage::copyBandRows(const DLBandDesc& source, DLBandDesc& target) const {
  for (DLPlaneDesc& wanted : target.activePlanes()) {
    const auto found = std::find_if(source.activePlanes().begin(), source.activePlanes().end(),
                                    [&](const DLPlaneDesc& plane) { return plane.type == wanted.type; });
    if (found == source.activePlanes().end()) return DLResult::Mismatch;
    const std::uint32_t bytes = std::min(wanted.stride, found->stride);
    for (std::int32_t r = 0; r < target.height; ++r) {
      std::uint8_t* row = wanted.row(static_cast<std::uint32_t>(r));
      std::memcpy(row, found->row(static_cast<std::uint32_t>(target.y - source.y + r)), bytes);
      std::memset(row + bytes, 0, wanted.stride - bytes);
    }
  }
  return DLResult::Ok;
}

std::uint32_t DLPage::componentMask(PlaneType type) const {
  const std::uint32_t components = format().components();
  if (format().additive() && components == 3) {
    switch (type) {
      case PlaneType::Red: return 0x000000FF;
      case PlaneType::Green: return 0x0000FF00;
      case PlaneType::Blue: return 0x00FF0000;
      case PlaneType::InterleavedRgb: return 0x00FFFFFF;
      default: return 0xFFFFFFFF;
    }
  }
  if (!format().additive() && components == 1) return 0x000000FF;
  if (!format().additive() && (components == 3 || components == 4)) {
    switch (type) {
      case PlaneType::Cyan: return 0x000000FF;
      case PlaneType::Magenta: return 0x0000FF00;
      case PlaneType::Yellow: return 0x00FF0000;
      case PlaneType::K: return 0xFF000000;
      default: return 0xFFFFFFFF;
    }
  }
  return 0xFFFFFFFF;
}

DLResult DLPage::DLPagePlaneUniform(PlaneType type, std::uint32_t first, std::uint32_t last) const {
  if (transparent()) return DLResult::Ok;
  const std::uint32_t mask = componentMask(type);
  bool ones = true;
  bool zeros = true;
  for (std::uint32_t i = first; i <= last && i < bandCount(); ++i) {
    ones = ones && (bands_[i].colorAnd & mask) == mask;
    zeros = zeros && (bands_[i].colorOr & mask) == 0;
  }
  if (ones) return DLResult::AllOnes;
  if (zeros) return DLResult::AllZero;
  return DLResult::Ok;
}

DLResult DLPage::DLGetBand(DLBandDesc& request) {
  if (request.planeCount == 0 || request.planeCount > DLBandDesc::kMaxPlanes) return DLResult::BadArgument;
  if (request.y < 0 || request.height < 1 || request.y >= height_ || request.width < 1) return DLResult::Mismatch;
  const std::uint32_t first = static_cast<std::uint32_t>(request.y / bandHeight_);
  const std::uint32_t last = static_cast<std::uint32_t>(
      std::min<std::int64_t>((std::int64_t{request.y} + request.height - 1) / bandHeight_, bandCount() - 1));
  const bool tags = request.format == format::kTag;

  // The colour summaries answer for colour planes; a tag plane is always drawn. Planes that their
  // owner keeps are given the answer's bytes, where they do not hold them already.
  if (request.held != nullptr) request.held->updated = false;
  // Kept planes of one value throughout, which a band of that value after this one need not write.
  const DLHeldPlanes* held = request.held;
  const bool heldOneValue =
      held == nullptr || (held->known && held->rows == request.height && held->dirtyTop > held->dirtyBottom);
  DLResult uniform = DLResult::Ok;
  if (!tags) {
    bool allZero = true;
    for (const DLPlaneDesc& plane : request.activePlanes()) {
      const DLResult answer = plane.type == PlaneType::Tag ? DLResult::Ok : DLPagePlaneUniform(plane.type, first, last);
      if (request.planeCount == 1) uniform = answer;
      allZero = allZero && answer == DLResult::AllZero;
    }
    if (allZero) uniform = DLResult::AllZero;
    if (transparent()) uniform = eraseOnlyAnswer(request, first, last);
    if (uniform != DLResult::Ok && request.held == nullptr) {
      if (transparent()) request.format = format();
      return uniform;
    }
    request.format = format();
  }

  const std::uint32_t bits = tags ? 2 : format().planeBits();
  const std::uint32_t stride = strideOf(bits, request.width);
  const std::uint64_t bytes = std::uint64_t{stride} * std::uint32_t(request.height);
  for (DLPlaneDesc& plane : request.activePlanes()) {
    if (plane.data == nullptr || bytes > plane.size) return DLResult::Mismatch;
    plane.width = static_cast<std::uint32_t>(request.width);
    plane.height = static_cast<std::uint32_t>(request.height);
    plane.stride = stride;
    plane.size = plane.secondSize = static_cast<std::uint32_t>(bytes);
  }
  if (uniform != DLResult::Ok) {
    fillKept(request, uniform == DLResult::AllZero ? 0x00 : 0xFF);
    return DLResult::Ok;
  }
  // Rows below the page stay clear; every other row is drawn or copied whole.
  if (const std::int32_t below = request.y + request.height - height_; below > 0) {
    clearPlanes(rowsOf(request, height_, below));
  }

  // Each page band draws its own rows: a renderer's erase clears its whole buffer. A request for
  // a whole band and all its planes is drawn straight into the caller's rows; any other is
  // copied from the fetch buffers, which draw all planes at once, so that the band's other
  // planes need no drawing of their own.
  for (std::uint32_t i = first; i <= last; ++i) {
    Band& band = bands_[i];
    const std::int32_t top = std::max(request.y, bandTop(i));
    const std::int32_t bottom = std::min(request.y + request.height, bandTop(i) + bandRows(i));
    if (bottom <= top) continue;
    DLBandDesc part = rowsOf(request, top, bottom - top);
    if (tags) {
      // The tags of a band rendered early were kept.
      if (band.tagRenderer != nullptr) {
        RETURN_IF_FAILED(copyBandRows(band.tagRaster, part));
      } else if (fetchedTagsBand_ != i && drawsStraight(i, part, true)) {
        clearPlanes(part);
        RETURN_IF_FAILED(renderTags(i, part));
      } else {
        RETURN_IF_FAILED(cacheTags(i));
        RETURN_IF_FAILED(copyBandRows(fetchedTags_, part));
      }
    } else if (band.rendered) {
      RETURN_IF_FAILED(copyBandRows(band.raster, part));
    } else if (fetchedBand_ != i && drawsStraight(i, part, false)) {
      RETURN_IF_FAILED(renderColor(i, part, true));
    } else {
      RETURN_IF_FAILED(cacheColor(i));
      RETURN_IF_FAILED(copyBandRows(fetched_, part));
    }
  }
  // Learnt only where it may pay: where the next band of the erase can be answered.
  if (!tags && first == last && heldOneValue) learnEraseVerdict(request, first);
  return DLResult::Ok;
}

namespace {

// Whether `request` has the layout of `known`: the same columns and planes, row for row.
bool sameLayout(const DLBandDesc& request, const DLBandDesc& known) {
  if (request.x != known.x || request.width != known.width || request.planeCount != known.planeCount) return false;
  for (std::uint32_t p = 0; p < request.planeCount; ++p) {
    if (request.planes[p].type != known.planes[p].type || request.planes[p].stride != known.planes[p].stride) {
      return false;
    }
  }
  return true;
}

}  // namespace

DLResult DLPage::eraseOnlyAnswer(const DLBandDesc& request, std::uint32_t first, std::uint32_t last) const {
  if (eraseVerdict_ != DLResult::AllZero && eraseVerdict_ != DLResult::AllOnes) return DLResult::Ok;
  if (request.y + request.height > height_ || !sameLayout(request, eraseLayout_)) {
    return DLResult::Ok;
  }
  for (std::uint32_t i = first; i <= last; ++i) {
    if (!bands_[i].eraseOnly || bands_[i].path != kConvert) return DLResult::Ok;
  }
  // Planes that their owner keeps are taken only when they hold the answer already: else the
  // renderer, which writes only the cells that differ, writes less than a fill of whole rows.
  if (const DLHeldPlanes* held = request.held; held != nullptr) {
    const std::uint8_t value = eraseVerdict_ == DLResult::AllZero ? 0x00 : 0xFF;
    if (!held->known || held->rows != request.height || held->value != value || held->dirtyTop <= held->dirtyBottom) {
      return DLResult::Ok;
    }
  }
  return eraseVerdict_;
}

void DLPage::learnEraseVerdict(const DLBandDesc& request, std::uint32_t index) {
  const Band& band = bands_[index];
  if (!transparent() || eraseVerdict_ != DLResult::NothingDone || !band.eraseOnly || band.path != kConvert) return;
  // A whole band of full height, all of it on the page.
  if (request.y != bandTop(index) || request.height != bandHeight_ || bandRows(index) != bandHeight_) return;
  // A screened pixel's value depends on its level and its screen cell alone, so one band's bytes
  // answer for another band of the same level only where they met every cell of every screen:
  // at least a tile wide and a tile tall, whatever their phase in the tile. Else a light level
  // may screen to no dots in one band and to some in the next.
  if (halftoned() &&
      (std::cmp_greater(screenTileWidth_, request.width) || std::cmp_greater(screenTileHeight_, request.height))) {
    eraseVerdict_ = DLResult::Ok;
    return;
  }
  // Kept planes that the renderer has just reported one value throughout, in every byte, need no
  // reading; else every plane's first row is the value throughout, and every row after it is the
  // row above.
  const DLHeldPlanes* held = request.held;
  const bool reported = held != nullptr && held->updated && held->known && held->rows == request.height &&
                        held->dirtyTop > held->dirtyBottom;
  const std::uint8_t value = reported ? held->value : request.planes[0].data[0];
  bool uniform = value == 0x00 || value == 0xFF;
  for (const DLPlaneDesc& plane : reported ? std::span<const DLPlaneDesc>() : request.activePlanes()) {
    const std::uint8_t* bytes = plane.data;
    const std::size_t size = std::size_t{plane.stride} * plane.height;
    uniform = uniform && bytes[0] == value && std::memcmp(bytes, bytes + 1, plane.stride - 1) == 0 &&
              std::memcmp(bytes, bytes + plane.stride, size - plane.stride) == 0;
  }
  eraseVerdict_ = !uniform ? DLResult::Ok : value == 0x00 ? DLResult::AllZero : DLResult::AllOnes;
  eraseLayout_ = request;
  eraseLayout_.held = nullptr;
}

bool DLPage::drawsStraight(std::uint32_t index, const DLBandDesc& part, bool tags) const {
  if (part.y != bandTop(index) || part.height != bandRows(index)) return false;
  DLBandDesc layout;
  if (tags) {
    tagRasterLayout(index, layout);
  } else if (!bandRasterLayout(index, layout)) {
    return false;
  }
  if (part.width != layout.width || part.planeCount != layout.planeCount) return false;
  for (std::uint32_t p = 0; p < part.planeCount; ++p) {
    if (part.planes[p].type != layout.planes[p].type || part.planes[p].stride != layout.planes[p].stride) return false;
  }
  return true;
}

void DLPage::forgetHeldFetches() {
  fetchedBand_ = fetchedTagsBand_ = fetchedGroupBand_ = kNoBand;
  fetchedGroup_.reset();
}

bool DLPage::prepareFetchBuffer(std::uint32_t index, DLBandDesc& band, DLPlaneStore& store, bool tags, bool clear) {
  if (band.planeCount == 0) {
    const bool made = tags ? allocateTagRaster(0, band, store) : allocateBandRaster(0, band, store);
    if (!made) {
      band = {};
      return false;
    }
  }
  band.y = bandTop(index);
  band.height = bandRows(index);
  for (DLPlaneDesc& plane : band.activePlanes()) {
    plane.height = static_cast<std::uint32_t>(band.height);
    plane.size = plane.secondSize = plane.stride * plane.height;
  }
  if (clear) clearPlanes(band);
  return true;
}

DLResult DLPage::cacheColor(std::uint32_t index) {
  if (fetchedBand_ == index) return DLResult::Ok;
  fetchedBand_ = kNoBand;
  if (!prepareFetchBuffer(index, fetched_, fetchedStore_, false, false)) return DLResult::OutOfMemory;
  RETURN_IF_FAILED(renderColor(index, fetched_, true));
  fetchedBand_ = index;
  return DLResult::Ok;
}

DLResult DLPage::renderColor(std::uint32_t index, DLBandDesc& target, bool uncleared) {
  if (fetchedGroupBand_ == index) fetchedGroupBand_ = kNoBand;
  Band& band = bands_[index];
  DLBuild* recorder = band.recorder();
  if (recorder == nullptr) return DLResult::Impossible;
  // A band's recording starts with the page's erase, which would only write again what a clear
  // wrote: over uncleared planes the renderer clears what the erase does not, at the latest when
  // it is finished.
  const std::shared_ptr<DLRenderDevice> renderer = DLRenderCreate(memory(), target, uncleared ? kRenderUncleared : 0);
  if (renderer == nullptr) return DLResult::OutOfMemory;
  if (!transparent() || band.path == kDirect) {
    RETURN_IF_FAILED(recorder->DLBuildReplay(renderer.get(), false, DLReplayCheckClip));
    return renderer->DLFinish();
  }
  if (band.path == kConvert) {
    const auto convert = DLColCvt::DLColCvtCreate(*owner_, renderer, deviceSpace_, blendSpace_);
    if (convert == nullptr) return DLResult::OutOfMemory;
    convert->DLSetLoneColors(&loneColors_);
    convert->DLSetKeptColors(&setColors_);
    RETURN_IF_FAILED(recorder->DLBuildReplay(convert.get(), false, DLReplayCheckClip));
    return renderer->DLFinish();
  }
  // Composited in the blend space, then converted into the device's format as one raster.
  // The group band of the band before serves again when it has this one's size (the compositor
  // clears it), so that its pages are not faulted in afresh for every band.
  const auto width = static_cast<std::uint32_t>(target.width), height = static_cast<std::uint32_t>(target.height);
  pmUnique<DLXBand> group = std::move(fetchedGroup_);
  fetchedGroupBand_ = kNoBand;
  if (group == nullptr || !DLGroupBandReuse(*group, *blendSpace_, target.x, target.y, width, height)) {
    group.reset();
    group = DLGroupBandCreate(memory(), *blendSpace_, target.x, target.y, width, height);
  }
  if (group == nullptr) return DLResult::OutOfMemory;
  // The band is finished over its background before its colours are read.
  const auto composite =
      DLXRenderCreate(*owner_, memory(), group->band, blendSpace_, nullptr, nullptr, false, {}, false);
  if (composite == nullptr) return DLResult::OutOfMemory;
  RETURN_IF_FAILED(recorder->DLBuildReplay(composite.get(), false, DLReplayCheckClip));
  // With converters by kind, each pixel converts with that of its tag.
  const DLTagConverters byTag = DLTagConvertersOf(kindConverters_);
  const bool tagged = kindConverters_[1] != nullptr || kindConverters_[2] != nullptr || kindConverters_[3] != nullptr;
  // Pixels that the device space takes as they are, through every converter they may meet, go
  // straight into the target's rows, and need no tags to choose between them.
  std::array<const DLColorConverter*, 4> converters{primaryConverter_.get()};
  std::size_t converterCount = 1;
  if (tagged) {
    for (std::size_t tag = 0; tag < converters.size(); ++tag) converters[tag] = byTag.byTag[tag].get();
    converterCount = converters.size();
  }
  if (DLComposedInterleaves(*owner_, *blendSpace_, *deviceSpace_, group->band, target,
                            {converters.data(), converterCount})) {
    DLInterleaveComposited(group->band, target, composite->finishedRows());
    fetchedGroup_ = std::move(group);
    fetchedGroupBand_ = index;
    return DLResult::Ok;
  }
  auto colors = memory().makeShared<IMGRaster>();
  const auto convert = DLColCvt::DLColCvtCreate(*owner_, renderer, deviceSpace_, nullptr);
  if (colors == nullptr || convert == nullptr) return DLResult::OutOfMemory;
  colors->band = group->band;
  colors->band.planeCount = 1;
  fetchedGroup_ = std::move(group);
  fetchedGroupBand_ = index;
  // The band's tags come first.
  if (tagged) {
    fetchedTagsBand_ = kNoBand;
    if (!prepareFetchBuffer(index, fetchedTags_, fetchedTagStore_, true)) return DLResult::OutOfMemory;
    RETURN_IF_FAILED(renderTags(index, fetchedTags_));
    fetchedTagsBand_ = index;
    convert->DLSetTagConversion(&fetchedTags_, &byTag, &flatColors_);
  } else if (primaryConverter_ != nullptr) {
    RETURN_IF_FAILED(convert->DLSetColorConverter(primaryConverter_));
  }
  RETURN_IF_FAILED(convert->DLSetColorSpace(blendSpace_));
  RETURN_IF_FAILED(convert->DLSetScreens(screens_));
  RETURN_IF_FAILED(convert->changeMode(kFillWholeBox | kFillIgnoreCoverage));
  RETURN_IF_FAILED(convert->changeRop(kRopCopySource));
  const DLResult drawn = convert->DLDrawRaster(std::move(colors));
  if (drawn != DLResult::Ok) {
    forgetFetched();
    return drawn;
  }
  return renderer->DLFinish();
}

DLResult DLPage::cacheTags(std::uint32_t index) {
  if (fetchedTagsBand_ == index) return DLResult::Ok;
  fetchedTagsBand_ = kNoBand;
  if (!prepareFetchBuffer(index, fetchedTags_, fetchedTagStore_, true)) return DLResult::OutOfMemory;
  RETURN_IF_FAILED(renderTags(index, fetchedTags_));
  fetchedTagsBand_ = index;
  return DLResult::Ok;
}

DLResult DLPage::renderTags(std::uint32_t index, DLBandDesc& target) {
  Band& band = bands_[index];
  // Translucent pixels are found in the composited band, which drawing the colours leaves.
  const bool translucent = transparent() && band.path == kComposite;
  if (translucent && fetchedGroupBand_ != index) {
    fetchedBand_ = kNoBand;
    if (!prepareFetchBuffer(index, fetched_, fetchedStore_, false)) return DLResult::OutOfMemory;
    RETURN_IF_FAILED(renderColor(index, fetched_));
    fetchedBand_ = index;
  }
  DLBuild* recorder = band.recorder();
  if (recorder == nullptr) return DLResult::Impossible;
  // The plane is read, and written below, only once the renderer is finished.
  const std::shared_ptr<DLRenderDevice> renderer = DLRenderCreate(memory(), target, kRenderFinishes);
  if (renderer == nullptr) return DLResult::OutOfMemory;
  std::shared_ptr<DLRenderDevice> filter = renderer;
  if (transparent()) {
    filter = DLOtFilter::DLOtFilterCreate(renderer, target.x, target.y, target.width, target.height);
    if (filter == nullptr) return DLResult::OutOfMemory;
  }
  // The renderer writes what it still holds when finished, also after a replay that failed.
  const DLResult played = recorder->DLBuildReplay(filter.get(), false, DLReplayCheckClip);
  RETURN_IF_FAILED(firstFailure(played, renderer->DLFinish()));
  if (!translucent || fetchedGroup_ == nullptr) return DLResult::Ok;
  // Pixels that the band's objects left neither clear nor opaque are tagged translucent. The
  // renderer has written the replay's tags into the plane, and a fill of a tag only writes it: so
  // each run of such pixels is written into the plane's words, rather than by a fill of its own,
  // where the plane is the 2-bit tag plane.
  const DLPlaneDesc& alpha = fetchedGroup_->band.lastPlane();
  if (target.planeCount > 0 && target.planes[0].type == PlaneType::Tag && target.planes[0].data != nullptr &&
      target.format.planeBits() == 2) {
    DLTagPartialAlpha(alpha, fetchedGroup_->band.x, fetchedGroup_->band.y, target,
                      DLTagOfClass(DLOtFilter::kTranslucentClass));
    return DLResult::Ok;
  }
  RETURN_IF_FAILED(renderer->DLSetObjectClass(DLOtFilter::kTranslucentClass, 0));
  for (std::uint32_t y = 0; y < alpha.height; ++y) {
    RETURN_IF_FAILED(DLForPartialAlphaRuns(alpha.row(y), alpha.width, [&](std::size_t start, std::size_t end) {
      const std::int32_t left = fetchedGroup_->band.x + static_cast<std::int32_t>(start);
      return renderer->DLFillSpan({fetchedGroup_->band.y + static_cast<std::int32_t>(y), left,
                                   left + static_cast<std::int32_t>(end - start) - 1});
    }));
  }
  return renderer->DLFinish();
}

DLResult DLPage::DLPageRenderGroupBands(const BandVisitor& visit) {
  if (!transparent()) return DLResult::Ok;
  if (!finished_) return DLResult::Impossible;
  for (Band& band : bands_) band.groupPassDone = false;
  std::uint32_t visited = 0;
  bool reclaimed = false;
  for (int pass = 0; pass < 4 && visited < bandCount(); ++pass) {
    std::uint32_t progress = 0;
    std::uint32_t lacking = 0;
    for (std::uint32_t i = 0; i < bandCount(); ++i) {
      Band& band = bands_[i];
      if (band.groupPassDone) continue;
      DLResult result;
      {
        const ScopedValue busy(band.busy, true);
        result = cacheColor(i);
      }
      if (result == DLResult::Ok) result = visit(i, fetched_);
      if (result == DLResult::OutOfMemory) {
        ++lacking;
        continue;
      }
      RETURN_IF_FAILED(result);
      band.groupPassDone = true;
      ++progress;
      ++visited;
    }
    if (lacking == 0 || progress == 0) break;
    if (!reclaimed) {
      // The bands the fetch buffers hold are forgotten with the rest.
      reclaimed = true;
      forgetFetched();
      for (Band& band : bands_) {
        (void)band.device->DLReclaim(1, 0);
        (void)band.device->DLReclaim(32, 0);
      }
    }
  }
  return visited < bandCount() ? DLResult::OutOfMemory : DLResult::Ok;
}

std::uint32_t DLPage::DLBandChecksum() {
  const auto bandSum = [&](const DLBandDesc& band, std::uint32_t& sum) {
    const std::shared_ptr<DLRenderDevice> renderer = DLRenderCreate(memory(), band, 1);
    if (renderer == nullptr) return DLResult::OutOfMemory;
    sum += renderer->DLBandChecksum();
    return DLResult::Ok;
  };
  if (transparent()) {
    std::uint32_t sum = 0;
    if (DLFinish() != DLResult::Ok) return 0xFFFFFFFF;
    const DLResult passed =
        DLPageRenderGroupBands([&](std::uint32_t, const DLBandDesc& band) { return bandSum(band, sum); });
    return passed == DLResult::Ok ? sum : 0xFFFFFFFF;
  }
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < bandCount(); ++i) {
    if (!bands_[i].rendered && cacheColor(i) != DLResult::Ok) return sum;
    if (bandSum(bands_[i].rendered ? bands_[i].raster : fetched_, sum) != DLResult::Ok) return sum;
  }
  return sum;
}

DLResult DLPage::negotiateFormat(DLQueryKey key, DLQueryData data) {
  if (!transparent()) return DLQueryFormat(format(), key, data);
  // A transparent page draws in its blend space, as a compositor does; the query's empty spaces
  // are the page's own.
  if (auto* query = std::get_if<DLColorSpaceQuery*>(&data); key == DLQueryKey::ColorSpace && query && *query) {
    if ((*query)->first == nullptr) (*query)->first = blendSpace_;
    if ((*query)->second == nullptr) (*query)->second = deviceSpace_;
  }
  return DLXQueryFormat(format(), key, data);
}

DLResult DLPage::DLQuery(DLQueryKey key, DLQueryData data) {
  auto* answer = std::get_if<std::uint32_t*>(&data);
  const auto write = [&](std::uint32_t value) {
    if (answer == nullptr || *answer == nullptr) return DLResult::BadArgument;
    **answer = value;
    return DLResult::Ok;
  };
  switch (key) {
    case DLQueryKey::Capability1:
    case DLQueryKey::Capability3: return write(1);
    case DLQueryKey::ColorSpace:
    case DLQueryKey::DrawingSpace:
    case DLQueryKey::ProposeFormat:
    case DLQueryKey::Format8Bit: return negotiateFormat(key, data);
    case DLQueryKey::LastConverter: {
      auto* converter = std::get_if<std::shared_ptr<DLColorConverter>*>(&data);
      if (converter == nullptr || *converter == nullptr) return DLResult::BadArgument;
      **converter = lastConverter_;
      return DLResult::Ok;
    }
    case DLQueryKey::BandPlaneBytes:
      return write(static_cast<std::uint32_t>(std::uint64_t{format().bitsPerComponent()} * std::uint32_t(bandHeight_) *
                                              std::uint32_t(width_) / 8));
    case DLQueryKey::EndedGroupBox: {
      auto* box = std::get_if<DLBox*>(&data);
      if (box == nullptr || *box == nullptr) return DLResult::BadArgument;
      if (!endedGroupKnown_) return DLResult::NotSupported;
      **box = endedGroupBox_;
      return DLResult::Ok;
    }
    case DLQueryKey::NeutralPage:
      return write(std::all_of(bands_.begin(), bands_.end(), [](const Band& band) { return band.allNeutral; }) ? 1 : 0);
    case DLQueryKey::NoColorInk: {
      // A transparent page's bands are not known before they are composited.
      bool blank = !transparent();
      for (std::uint32_t i = 0; i < bandCount() && blank; ++i) {
        for (const PlaneType type : {PlaneType::Cyan, PlaneType::Magenta, PlaneType::Yellow}) {
          blank = blank && DLPagePlaneUniform(type, i, i) == DLResult::AllZero;
        }
      }
      return write(blank ? 1 : 0);
    }
    default: return DLResult::BadArgument;
  }
}

std::uint64_t DLPage::DLQueryMemory(DLMemoryKey key) {
  switch (key) {
    case DLMemoryKey::Unused16: return 0;
    case DLMemoryKey::BandHeightRounded: return (std::uint64_t(bandHeight_) + 31) / 32 * 32;
    case DLMemoryKey::FormatCode: return format().value();
    default: {
      std::uint64_t sum = 0;
      for (const Band& band : bands_) sum += band.device->DLQueryMemory(key);
      return sum;
    }
  }
}

}  // namespace xpsrender
