#include "graphics/state.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "base/checked.h"
#include "graphics/device_output.h"
#include "graphics/fill/row_rasterizer.h"
#include "graphics/fill/scan_converter.h"
#include "graphics/geometry/fixed_point.h"
#include "graphics/geometry/glue_list.h"
#include "render/render_factory.h"

namespace xpsrender {

namespace {
constexpr std::size_t kDashGrowth = 50;
// The smallest device-space step worth telling apart before a resolution is set, and per 300 dpi
// of it once one is.
constexpr float kStepTolerance = 0.00026f;
constexpr float kStepTolerancePer300Dpi = 0.00013f;
}  // namespace

PDIState::PDIState(pmContext& memory)
    : memory_(memory),
      fastFiller_(&memory),
      path_(&memory),
      outline_(&memory),
      clips_(&memory),
      clipCoverage_(&memory),
      roundPieces_(&memory),
      dashes_(&memory),
      dashLengths_(&memory),
      idlePaths_(&memory),
      scratch_(scratchBuffer_.data(), scratchBuffer_.size(), &memory),
      unionScratch_(&memory),
      ringPolygons_(&memory),
      outlineFills_(&memory),
      outlineSource_(&memory) {}

PDIState::~PDIState() { PDIRepilog(); }

namespace {
// Path buffers kept idle for nested paths; more are released when they come back.
constexpr std::size_t kIdlePathBuffers = 8;
// A filled path of more points than this gives back its buffer rather than keeping it for the next.
constexpr std::size_t kKeptFilledPathPoints = std::size_t{1} << 16;
}  // namespace

PDIResult PDIState::PDIRprolog(std::uint32_t pathBufferPoints, PDIJobCallbacks* callbacks) {
  callbacks_ = callbacks;
  clips_.PDIClipCacheReset();
  PDIResetDevice();
  const PDIResult made = catchOutOfMemory(PDIResult::NoMemory, [&] {
    // Reserved once, so that returning a buffer never allocates inside a reclaim.
    idlePaths_.reserve(kIdlePathBuffers);
    path_.reserve(pathBufferPoints);
    return PDIResult::Ok;
  });
  if (made != PDIResult::Ok) {
    PDIRepilog();
    return made;
  }
  block_.minStepX = block_.minStepY = kStepTolerance;
  if (!pathReclaim_)
    pathReclaim_.emplace(memory_, ReclaimLevel::PathBuffers, [this](pmFlags) { return shrinkIdleBuffers(); });
  if (mode == PDIMode::Default && fastFiller_.PDIFillInit() != PDIResult::Ok) {
    PDIRepilog();
    return PDIResult::NoMemory;
  }
  pageDevice_.reset();
  return PDIResult::Ok;
}

void PDIState::PDIRepilog() {
  pathReclaim_.reset();
  clips_.PDIClipCacheReset();
  clipCoverage_.clear();
  pageDevice_.reset();
  keptMaskRaster.reset();
  clips_ = PDIClipStack(&memory_);
  idlePaths_ = decltype(idlePaths_)(&memory_);
  path_ = PDIPath(&memory_);
  outline_.release();
  outlineHeld_ = false;
  outlineFill_ = nullptr;
  recordOutlineFill_ = false;
  outlineClip_ = {};
  static_cast<void>(outlineFills_.release());
  outlineSource_ = PDIPath(&memory_);
  unionScratch_.release();
  ringPolygons_.release();
  fastFiller_.PDIFillTerm();
  IMGSetScreens({});
  PDIResetDevice(1);
}

// Runs `work` with the scratch memory marked in use, answering NoMemory for what it cannot have.
template <typename Work>
PDIResult PDIState::withScratch(Work&& work) {
  ++scratchBusy_;
  const PDIResult result = catchOutOfMemory(PDIResult::NoMemory, work);
  if (--scratchBusy_ == 0) scratch_.release();
  return result;
}

PDIPath PDIState::takePathBuffer() {
  PDIPath saved = std::move(path_);
  if (idlePaths_.empty()) {
    path_ = PDIPath(&memory_);
  } else {
    path_ = std::move(idlePaths_.back());
    idlePaths_.pop_back();
  }
  return saved;
}

void PDIState::returnPathBuffer(PDIPath&& saved) {
  path_.PDIRnewpath();
  if (idlePaths_.size() < idlePaths_.capacity()) idlePaths_.push_back(std::move(path_));
  path_ = std::move(saved);
}

// The reclaim runs inside allocations, perhaps while the current path grows: only the idle
// buffers, which nothing is reading or growing, are given back.
bool PDIState::shrinkIdleBuffers() {
  bool freed =
      std::any_of(idlePaths_.begin(), idlePaths_.end(), [](const PDIPath& idle) { return idle.capacity() > 0; });
  idlePaths_.clear();
  // A kept mask raster that no page draws through any more is only waiting for the next mask.
  if (keptMaskRaster && keptMaskRaster.use_count() == 1) {
    keptMaskRaster.reset();
    freed = true;
  }
  // The union lists are free to go between fills.
  if (scratchBusy_ == 0 && unionScratch_.holding()) {
    unionScratch_.release();
    freed = true;
  }
  if (scratchBusy_ == 0 && ringPolygons_.holding()) {
    ringPolygons_.release();
    freed = true;
  }
  // The kept fills of outlines, but for one about to be made again or being kept.
  if (outlineFill_ == nullptr && outlineFills_.release()) freed = true;
  return freed;
}

void PDIState::PDIGStateReset() {
  (void)transform_.set(PDIMatrix{});
  path_.PDIRnewpath();
  lineWidth = 1;
  miterLimit = 10;
  flatness = 1;
  lineJoin = kJoinMiterOrBevel;
  dashCap = 0;
  (void)PDIRsetdash(0, {}, 0);
  pixelRule_ = PixelRule::Centre;
}

PDIResult PDIState::PDIRsetdash(float offset, std::span<const PDIDashEntry> entries, std::uint32_t units) {
  return catchOutOfMemory(PDIResult::NoMemory, [&] {
    // Capacity grows in steps of 50 entries, from 50.
    if (entries.size() > dashes_.capacity() || dashes_.capacity() < kDashGrowth)
      dashes_.reserve(std::max<std::size_t>(1, (entries.size() + kDashGrowth - 1) / kDashGrowth) * kDashGrowth);
    dashLengths_.reserve(entries.size());
    dashes_.assign(entries.begin(), entries.end());
    dashLengths_.clear();
    float total = 0;
    for (std::size_t i = entries.size(); i-- > 0;) total += entries[i].length;
    for (const PDIDashEntry& e : entries) dashLengths_.push_back(e.length);
    if (entries.size() % 2 == 1) total *= 2;
    dashTotal_ = total;
    dashUnits_ = units;
    dashOffset_ = 0;
    if (total != 0 && !entries.empty() && std::isfinite(total) && std::isfinite(offset)) {
      const float periods = std::trunc(offset / total);
      float o = offset - periods * total;
      if (o < 0) o += total;
      dashOffset_ = std::isfinite(o) ? o : 0;
    }
    return PDIResult::Ok;
  });
}

void PDIState::setDevice(std::shared_ptr<DLRenderDevice> device, std::int32_t originX, std::int32_t originY) {
  block_.currentDevice = std::move(device);
  block_.originX = originX;
  block_.originY = originY;
}

namespace {

// Step tolerances: the smallest device-space step worth telling apart, from the resolution.
float stepTolerance(float dpi) { return dpi > 0 ? dpi / 300 * kStepTolerancePer300Dpi : kStepTolerance; }

// Above the tolerance, and at least 2.1 units in the last place of the page size.
float minimumStep(std::uint32_t size, float tolerance) {
  const float w = static_cast<float>(size);
  const double ulp = static_cast<double>(w) - std::nextafter(w, 0.0f);
  return tolerance > 2.1 * ulp ? tolerance : static_cast<float>(2.1 * ulp);
}

}  // namespace

PDIResult PDIState::PDIdimensions(std::uint32_t width, std::uint32_t height, RasterFormatCode format,
                                  const PDIMatrix& matrix, std::span<std::uint8_t> bits) {
  if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return PDIResult::SizeOrCallback;
  block_.pageWidth = width;
  block_.pageHeight = height;
  block_.defaultMatrix = matrix;
  block_.minStepX = minimumStep(width, stepTolerance(block_.resolutionX));
  block_.minStepY = minimumStep(height, stepTolerance(block_.resolutionY));
  block_.originX = block_.originY = 0;
  block_.currentDevice.reset();
  PDIResult made = PDIResult::Ok;
  if (block_.deviceState == PDIDeviceState::Private) {
    block_.currentDevice = DLMaskRenderCreate(memory_, 0, 0, width, height, bits);
    if (block_.currentDevice) {
      block_.pageFormat = block_.drawFormat = format;
      if (callbacks_ != nullptr && callbacks_->pageStart(*this, *block_.currentDevice, false) != 0)
        block_.currentDevice.reset();
    }
    if (!block_.currentDevice) made = PDIResult::DeviceFailure;
  } else {
    block_.pageFormat = format;
  }
  if (const auto& hook = block_.deviceDesc.dimensionsHook) {
    const auto dpi = [](float v) { return saturate<std::int32_t>(v); };
    const PDIPageDimensions dimensions{width,
                                       height,
                                       format.bitsPerComponent(),
                                       format.interleaved() ? 1u : format.components(),
                                       bits,
                                       dpi(block_.resolutionX),
                                       dpi(block_.resolutionY)};
    if (hook(dimensions) != 0) return PDIResult::DeviceFailure;
  }
  (void)transform_.set(matrix);
  const PDIResult clipped = PDIRinitclip(width, height);
  return made != PDIResult::Ok ? made : clipped;
}

void PDIState::PDIRsetresolution(float x, float y) {
  block_.resolutionX = x;
  block_.resolutionY = y;
}

void PDIState::PDIRsetdevice(std::shared_ptr<DLRenderDevice> device) {
  block_.currentDevice = std::move(device);
  if (!block_.currentDevice) return;
  block_.drawFormat = block_.currentDevice->format();
  if (callbacks_ != nullptr && callbacks_->pageStart(*this, *block_.currentDevice, false) != 0)
    block_.currentDevice.reset();
}

PDIResult PDIState::PDIRsetCA(float alpha) {
  constantAlpha_ = alpha;
  if (!block_.currentDevice) return PDIResult::Ok;
  const double level = std::isnan(alpha) ? 255.0 : std::clamp(static_cast<double>(alpha), 0.0, 1.0) * 255;
  const DLResult answer = block_.currentDevice->DLSetAlpha(static_cast<std::uint8_t>(level));
  return answer == DLResult::Ok ? PDIResult::Ok : PDIResult::Refused;
}

PDIResult PDIState::PDIRbeginGroup(const DLRect& box, std::shared_ptr<DLColorSpace> space, bool isolated,
                                   bool knockout) {
  if (!space) return PDIResult::Refused;
  if (!block_.currentDevice) return PDIResult::NoMemory;
  std::shared_ptr<DLRenderDevice> group =
      block_.currentDevice->DLBeginGroup({std::move(space), knockout ? 1u : 0u, isolated ? 1u : 0u, box});
  if (!group) return PDIResult::NoMemory;
  block_.currentDevice = std::move(group);
  ++groupDepth_;
  return PDIResult::Ok;
}

void PDIState::PDIRendGroup() {
  if (!block_.currentDevice) return;
  if (std::shared_ptr<DLRenderDevice> outer = block_.currentDevice->DLEndGroup())
    block_.currentDevice = std::move(outer);
  if (groupDepth_ > 0) --groupDepth_;
}

PDIResult PDIState::PDIRerasepage() {
  if (!block_.currentDevice) return PDIResult::Ok;
  return PDIGlueResult(PDIDeviceResult(block_.currentDevice->DLFillBand()));
}

PDIResult PDIState::PDIDevMaskFill(const std::shared_ptr<DLMask>& mask, std::int32_t x, std::int32_t y) {
  if (!block_.currentDevice || !mask) return PDIResult::Ok;
  return PDIGlueResult(PDIDeviceResult(block_.currentDevice->DLMaskFill(mask, x - block_.originX, y - block_.originY)));
}

PDIResult PDIState::PDIFinishPage(std::shared_ptr<DLRenderDevice>& page, RasterFormatCode& format) {
  page.reset();
  if (!block_.currentDevice) return PDIResult::DeviceFailure;
  page = std::move(block_.currentDevice);
  block_.currentDevice.reset();
  pageDevice_.reset();
  if (page->DLFinish() != DLResult::Ok) return PDIResult::DeviceFailure;
  format = RasterFormatCode(static_cast<std::uint32_t>(page->DLQueryMemory(DLMemoryKey::FormatCode)));
  return PDIResult::Ok;
}

std::optional<PDIBox> PDIState::flattenBox() const {
  const PDIClipNode* top = clips_.top();
  return top ? std::optional<PDIBox>(top->bounds()) : std::nullopt;
}

PDIResult PDIState::PDIFlattenForFill(const PDIPath& path, Flattened& out) const {
  out.flatness = flatness;
  out.clip = flattenBox();
  out.usable = false;
  return catchOutOfMemory(PDIResult::NoMemory, [&] {
    PDIPathToGlue(path, out.flatness, out.clip, out.glue, PDIGlueForm::Reduced);
    const auto finite = [](float x0, float y0, float x1, float y1) {
      return !std::isnan(x0) && !std::isnan(y0) && !std::isnan(x1) && !std::isnan(y1);
    };
    const auto points = out.glue.points();
    if (!out.clip || !finite(out.clip->x0, out.clip->y0, out.clip->x1, out.clip->y1) || out.glue.empty() ||
        !out.glue.isReduced() ||
        !std::ranges::all_of(points, [](const PDIGluePoint& p) { return !std::isnan(p.x) && !std::isnan(p.y); }))
      return PDIResult::Ok;
    out.cut = out.glue;
    out.cut.PDIClipPathToRect(out.clip->widened(1.0f));
    out.usable = true;
    return PDIResult::Ok;
  });
}

namespace {
constexpr std::size_t kMaxFlattenedParts = 2;  // a ring's two ellipses
}  // namespace

PDIResult PDIState::PDIReofillFlattened(std::span<const Flattened* const> parts) {
  const std::optional<PDIBox> box = flattenBox();
  const auto usable = [&](const Flattened* part) {
    return part->usable && part->flatness == flatness && part->clip == box;
  };
  if (parts.size() > kMaxFlattenedParts || !std::ranges::all_of(parts, usable)) parts = {};
  return fill(FillRule::EvenOdd, parts);
}

PDIResult PDIState::fill(FillRule rule, std::span<const Flattened* const> parts) {
  if (transform_.PDICheckCTM() != PDIResult::Ok || path_.points().size() < 2 || !block_.currentDevice) {
    path_.PDIRnewpath();
    return PDIResult::Ok;
  }
  constexpr std::uint32_t kFast = kHintPixelCentre | kHintFastFill;
  if (rule == FillRule::NonZero && (path_.hints() & kFast) == kFast) {
    PDIDeviceOutput output(*block_.currentDevice, block_.originX, block_.originY);
    GlueResult failure = GlueResult::Ok;
    const auto page = [](std::uint32_t size) {
      return static_cast<std::int32_t>(std::min<std::uint32_t>(size, 0x7FFFFFFF));
    };
    switch (
        fastFiller_.PDIFillFast(path_, flatness, page(block_.pageWidth), page(block_.pageHeight), output, failure)) {
      case PDIFastFillResult::Painted: path_.PDIRnewpath(); return PDIResult::Ok;
      case PDIFastFillResult::DeviceFailed: return PDIGlueResult(failure);
      case PDIFastFillResult::Declined: break;
    }
  }
  const PDIClipNode* top = clips_.top();
  const PixelRule pixels = path_.hints() & kHintPixelCentre ? PixelRule::Centre : pixelRule_;
  const PDIResult result = withScratch([&] {
    // In the job's memory, which takes back the points once the sweep has its edges.
    PDIGlueList glue(&memory_);
    std::array<const PDIGlueList*, kMaxFlattenedParts> cut{};
    // Reduced as it is made: the fill drops the same points first thing.
    if (parts.empty()) {
      PDIPathToGlue(path_, flatness, top ? std::optional<PDIBox>(top->bounds()) : std::nullopt, glue,
                    PDIGlueForm::Reduced);
    } else {
      PDIBox whole = parts.front()->glue.box();
      for (std::size_t i = 0; i < parts.size(); ++i) {
        cut[i] = &parts[i]->cut;
        if (i > 0) whole = whole.joined(parts[i]->glue.box());
      }
      // A list of subpaths that the clip's box cuts is looked at only for its box before it is
      // cut, so it holds its parts' cuts at once; else it is the path's own list, as its subpaths
      // reduce one by one (PDIGlueList::appendReduced).
      if (parts.size() >= 2 && top != nullptr && !top->bounds().widened(1.0f).contains(whole)) {
        glue.PDIHoldCut(std::span(cut).first(parts.size()), whole);
      } else {
        glue = parts.front()->glue;
        for (const Flattened* part : parts.subspan(1)) glue.appendReduced(part->glue);
      }
    }
    // A filled path is done with, whether the fill succeeds or not: a large one gives its points
    // back before its edges are built, so that it does not stand beside them.
    if (path_.points().size() > kKeptFilledPathPoints) {
      const std::uint8_t flags = path_.segmentFlags();
      path_ = PDIPath(&memory_);
      path_.setSegmentFlags(flags);
    }
    PDIDeviceOutput output(*block_.currentDevice, block_.originX, block_.originY, &scratch_);
    const PDIFillOptions options{static_cast<std::uint32_t>(rule), pixels, widenThinRectangles};
    if (!parts.empty()) {
      return PDIGlueResult(PDIFillScanConvertParts(output, glue, top, options, &scratch_,
                                                   std::span(cut).first(parts.size()),
                                                   scratchBusy_ == 1 ? &ringPolygons_ : nullptr));
    }
    return PDIGlueResult(PDIFillScanConvert(output, glue, top, options, &scratch_, keptUnion()));
  });
  if (result == PDIResult::Ok) path_.PDIRnewpath();
  return result;
}

PDIResult PDIState::clip(FillRule rule) {
  return catchOutOfMemory(PDIResult::NoMemory, [&] {
    const PDIClipNode* top = clips_.top();
    PDIGlueList glue(&memory_);
    PDIPathToGlue(path_, flatness, top ? std::optional<PDIBox>(top->bounds()) : std::nullopt, glue);
    // A clip thinner than a pixel, the outline of a line drawn with a brush, holds the pixel that
    // it lies on, as a fill of it paints that pixel. What is thin only where clips meet is not.
    if (widenThinRectangles && PDIGlueIsPixelRect(glue)) PDIGlueWidenThinRect(glue, glue.box());
    return PDIGlueResult(clips_.PDIClipFromPath(glue, rule));
  });
}

PDIResult PDIState::PDIGlueFillClipped(std::span<const PDIPoint> points) {
  if (!block_.currentDevice) return PDIResult::Ok;
  return withScratch([&] {
    PDIGlueList glue(&scratch_);
    for (std::size_t i = 0; i < points.size(); ++i) i == 0 ? glue.moveTo(points[i]) : (void)glue.lineTo(points[i]);
    PDIDeviceOutput output(*block_.currentDevice, block_.originX, block_.originY, &scratch_);
    return PDIGlueResult(
        PDIFillScanConvert(output, glue, clips_.top(), {0, pixelRule_, widenThinRectangles}, &scratch_, keptUnion()));
  });
}

PDIPathSave PDIState::PDIRpathsave() {
  PDIPathSave saved{PDIPath(&memory_), PDIClipStack(&memory_)};
  saved.path = path_;
  saved.clips = clips_;
  path_.PDIRnewpath();
  return saved;
}

void PDIState::PDIRpathrestore(const PDIPathSave& saved) {
  path_ = saved.path;
  clips_ = saved.clips;
}

namespace {

// Whether a clip holds some area on the device. Its box numbers whole pixels, so that the last
// column and row reach on to x1 + 1 and y1 + 1, while its polygon's box is in device units: a clip
// one pixel wide or high (a box alone, or a polygon that starts on the edge of the box's last
// column or row) has bounds whose sides meet, and is not empty for that.
bool holdsArea(const PDIClipNode& node) {
  const PDIBox& b = node.box;
  const bool polygon = node.polygon && !node.polygon->list.empty();
  const PDIBox p = polygon ? node.polygon->list.box() : PDIBox{b.x0, b.y0, b.x1 + 1, b.y1 + 1};
  const float x0 = std::max(b.x0, p.x0), y0 = std::max(b.y0, p.y0);
  const float x1 = std::min(b.x1 + 1, p.x1), y1 = std::min(b.y1 + 1, p.y1);
  return x1 - x0 >= 0.001f && y1 - y0 >= 0.001f;
}

}  // namespace

PDIResult PDIState::PDIRclipbboxds(PDIBox& box) const {
  const PDIClipNode* top = clips_.top();
  if (top == nullptr || top->empty) return PDIResult::Empty;
  const PDIBox b = top->bounds();
  const bool thin = !(std::fabs(b.x1 - b.x0) >= 0.001f) || !(std::fabs(b.y1 - b.y0) >= 0.001f);
  if (thin && !holdsArea(*top)) return PDIResult::Empty;
  box = b;
  return PDIResult::Ok;
}

PDIResult PDIState::PDIRpathclipbboxds(PDIBox& box, bool preferPath) const {
  PDIBox clip;
  const bool hasClip = PDIRclipbboxds(clip) == PDIResult::Ok;
  PDIBox p;
  if (outlineHeld_ && path_.empty()) {
    // The path stands for the outline, whose list has the box of the outline path's points.
    p = outlineFill_ != nullptr ? outlineFill_->box : outline_.box();
  } else {
    const auto points = path_.points();
    // A move-to that ends the path adds nothing to its box.
    const std::size_t count = !points.empty() && path_.ops().back() == kOpMoveTo ? points.size() - 1 : points.size();
    if (count == 0) {
      if (!hasClip) return PDIResult::Empty;
      box = clip;
      return PDIResult::Ok;
    }
    p = {points[0].x, points[0].y, points[0].x, points[0].y};
    for (std::size_t i = 1; i < count; ++i)
      p = {std::min(p.x0, points[i].x), std::min(p.y0, points[i].y), std::max(p.x1, points[i].x),
           std::max(p.y1, points[i].y)};
  }
  if (!hasClip) {
    box = p;
    return PDIResult::Ok;
  }
  const float x1 = std::min(p.x1, clip.x1), y1 = std::min(p.y1, clip.y1);
  const PDIBox met{std::min(x1, std::max(p.x0, clip.x0)), std::min(y1, std::max(p.y0, clip.y0)), x1, y1};
  box = met.x0 != met.x1 && met.y0 != met.y1 ? met : preferPath ? p : clip;
  return PDIResult::Ok;
}

std::int32_t PDIState::PDIClipRectInside(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) const {
  // A box clip holds whole pixels, numbered as the box is. A polygon's points are in device units,
  // in which pixel (x, y) is the square from (x, y) up to (x + 1, y + 1), its centre inside: a box
  // whose last column or row the polygon reaches only past that column's or row's left or top edge
  // may still hold pixels it lets through. Such a box reaches to just short of x1 + 1 and y1 + 1.
  const PDIClipNode* top = clips_.top();
  const bool squares = top != nullptr && top->polygon != nullptr;
  const auto far = [&](std::int32_t v) {
    return squares ? std::nextafter(static_cast<float>(std::int64_t{v} + 1), -HUGE_VALF) : static_cast<float>(v);
  };
  const PDIBox box{static_cast<float>(x0), static_cast<float>(y0), far(x1), far(y1)};
  switch (PDIClipRectClassify(box, top)) {
    case ClipClass::Inside: return 1;
    case ClipClass::Outside: return -1;
    default: return 0;
  }
}

PDIResult PDIState::PDIFillRectFixed(Fixed y0, Fixed y1, Fixed x0, Fixed x1) {
  const PDIClipNode* top = clips_.top();
  if (!block_.currentDevice || top == nullptr) return PDIResult::Ok;
  const auto f = [](Fixed v) { return static_cast<float>(v) / 256; };
  const PDIBox box{f(x0), f(y0), f(x1), f(y1)};
  const ClipClass where = PDIClipRectClassify(box, top);
  if (where == ClipClass::Outside) return PDIResult::Ok;
  const bool rectangular = !top->polygon || top->polygon->rectangle;
  if (where == ClipClass::Partly && rectangular) {
    const PDIBox b = top->bounds();
    x0 = std::max(x0, PDIFloatToFixed(b.x0)), y0 = std::max(y0, PDIFloatToFixed(b.y0));
    x1 = std::min(x1, PDIFloatToFixed(b.x1)), y1 = std::min(y1, PDIFloatToFixed(b.y1));
  } else if (where == ClipClass::Partly) {
    const PDIPoint corners[] = {{f(x0), f(y0)}, {f(x0), f(y1)}, {f(x1), f(y1)}, {f(x1), f(y0)}};
    return PDIGlueFillClipped(corners);
  }
  // The pixel adjust values are 0 in every state.
  const std::int32_t c0 = x0 >> 8, r0 = y0 >> 8, c1 = x1 >> 8, r1 = y1 >> 8;
  PDIDeviceOutput output(*block_.currentDevice, block_.originX, block_.originY);
  if (r0 == r1) return c0 == c1 ? PDIResult::Ok : PDIGlueResult(output.fillSpan(r0, c0, c1));
  if (c0 > c1 || r0 > r1) return PDIResult::Ok;
  return PDIGlueResult(output.fillRect(c0, r0, c1, r1));
}

PDIResult PDIState::PDIClipSpanFill(std::int32_t x0, std::int32_t y, std::int32_t x1) {
  const PDIClipNode* top = clips_.top();
  if (top == nullptr) return PDIResult::BadMatrix;
  if (top->empty || !block_.currentDevice) return PDIResult::Ok;
  if (x0 > x1) std::swap(x0, x1);
  PDIDeviceOutput output(*block_.currentDevice, block_.originX, block_.originY);
  const PDIBox b = top->box;
  if (static_cast<float>(y) < b.y0 || static_cast<float>(y) > b.y1) return PDIResult::Ok;
  x0 = std::max(x0, saturate<std::int32_t>(std::ceil(b.x0)));
  x1 = std::min(x1, saturate<std::int32_t>(std::floor(b.x1)));
  if (x0 > x1) return PDIResult::Ok;
  if (!top->polygon) return PDIGlueResult(output.fillSpan(y, x0, x1));
  return catchOutOfMemory(PDIResult::NoMemory, [&] {
    // The clip's own pixels on the row: every pixel that its inside or its edges touch.
    PDIRowRasterizer clip(top->polygon->list, top->polygon->rule, PixelRule::AnyPart, &memory_);
    GlueResult result = GlueResult::Ok;
    for (const PDISpan& s : clip.row(y)) {
      const std::int32_t a = std::max(s.x0, x0), b2 = std::min(s.x1, x1);
      if (a <= b2) result = firstFailure(result, output.fillSpan(y, a, b2));
    }
    return PDIGlueResult(result);
  });
}

PDIStrokeParams PDIState::strokeParams() {
  PDIStrokeParams params;
  params.lineWidth = lineWidth;
  params.miterLimit = miterLimit;
  params.flatness = flatness;
  params.join = lineJoin;
  params.startCap = static_cast<PDICap>(startCap & 3);
  params.endCap = static_cast<PDICap>(endCap & 3);
  params.dashCap = static_cast<PDICap>(dashCap & 3);
  params.dashes = dashLengths_;
  params.dashOffset = dashOffset_;
  if (const PDIClipNode* top = clips_.top()) {
    params.clipBox = top->bounds();
    params.clipRectangular = !top->polygon || top->polygon->rectangle;
  }
  params.centreRule = pixelRule_ == PixelRule::Centre;
  params.roundPieces = &roundPieces_;
  return params;
}

// A single vertical or horizontal segment of a solid, isotropic stroke whose dash cap is flat or
// square (or that is at most a pixel wide) is filled as one fixed-point rectangle.
bool PDIState::strokeAsRectangle(const PDIStrokeParams& params) {
  const auto ops = path_.ops();
  if (ops.size() != 2 || ops[0] != kOpMoveTo || (ops[1] & kOpKindMask) != kOpLineTo || (ops[1] & kOpUnstroked))
    return false;
  const PDIMatrix& m = transform_.ctm();
  if (!params.dashes.empty() || m.isAnisotropic()) return false;
  const double half = std::max(static_cast<double>(lineWidth) * std::hypot(m.a, m.b) * 0.5, 0.5);
  if (params.dashCap != PDICap::Flat && params.dashCap != PDICap::Square && half > 0.5) return false;
  const PDIPoint a = path_.points()[0], b = path_.points()[1];
  const float h = static_cast<float>(half), extend = params.dashCap == PDICap::Flat ? 0.0f : h;
  PDIBox box;
  if (a.x == b.x && a.y != b.y)
    box = {a.x - h, std::min(a.y, b.y) - extend, a.x + h, std::max(a.y, b.y) + extend};
  else if (a.y == b.y && a.x != b.x)
    box = {std::min(a.x, b.x) - extend, a.y - h, std::max(a.x, b.x) + extend, a.y + h};
  else
    return false;
  strokeRectResult_ = PDIFillRectFixed(PDIFloatToFixed(box.y0), PDIFloatToFixed(box.y1), PDIFloatToFixed(box.x0),
                                       PDIFloatToFixed(box.x1));
  return true;
}

// The pieces of the outline are gathered and filled once, so that where they overlap nothing is
// painted twice.
PDIResult PDIState::PDIRstrokeex(std::uint32_t option) {
  (void)option;  // every stroke is drawn as overlapping pieces
  if (transform_.PDICheckCTM() != PDIResult::Ok) {
    path_.PDIRnewpath();
    return PDIResult::Ok;
  }
  if (path_.empty()) return PDIResult::Ok;
  if (!block_.currentDevice) {
    path_.PDIRnewpath();
    return PDIResult::Ok;
  }
  const PDIStrokeParams params = strokeParams();
  if (strokeAsRectangle(params)) {
    if (strokeRectResult_ == PDIResult::Ok) path_.PDIRnewpath();
    return strokeRectResult_;
  }
  const PDIResult result = withScratch([&] {
    PDIGlueList glue(&scratch_);
    PDIGluePolygons outline(glue, 0);
    RETURN_IF_FAILED(PDIStrokePath(path_, transform_.ctm(), params, outline, &scratch_));
    const PDIClipNode* top = clips_.top();
    PDIDeviceOutput output(*block_.currentDevice, block_.originX, block_.originY, &scratch_);
    return PDIGlueResult(
        PDIFillScanConvert(output, glue, top, {0, pixelRule_, widenThinRectangles}, &scratch_, keptUnion()));
  });
  if (result == PDIResult::Ok) path_.PDIRnewpath();
  return result;
}

PDIResult PDIState::PDIRstrokepath(bool filled) {
  PDIStrokeParams params = strokeParams();
  params.filledOnce = filled;
  return PDIStrokeToPath(path_, transform_.ctm(), params, &memory_);
}

namespace {
// The points that an outline first makes room for, for each point of its path, and at most.
constexpr std::size_t kOutlineRoomPerPoint = 16;
constexpr std::size_t kOutlineFirstRoom = 4096;
// Beyond this much spare room an outline gives it back before it is filled, as the fill's edges
// come to stand beside it.
constexpr std::size_t kOutlineSlackPoints = std::size_t{1} << 16;
}  // namespace

// The room that an outline of many paths' strokes keeps from one to the next: most are of a few
// points, and would otherwise each take and give back their own.
void PDIState::emptyOutline() {
  if (outline_.capacity() <= kOutlineFirstRoom)
    outline_.clear();
  else
    outline_.release();
}

PDIResult PDIState::strokeOutline(const PDIStrokeParams& params, bool& painted) {
  std::size_t polygons = 0;
  const PDIResult result = catchOutOfMemory(PDIResult::NoMemory, [&] {
    PDIGluePolygons outline(
        outline_, std::min(path_.points().size() * kOutlineRoomPerPoint + kOutlineRoomPerPoint, kOutlineFirstRoom));
    const PDIResult stroked = PDIStrokePath(path_, transform_.ctm(), params, outline, &memory_);
    polygons = outline.polygons();
    return stroked;
  });
  outlineHints_ = path_.hints();
  path_.PDIRnewpath();
  painted = result == PDIResult::Ok && polygons > 0;
  if (!painted) {
    emptyOutline();
    return result;
  }
  outlineHeld_ = true;
  if (outline_.capacity() - outline_.points().size() > kOutlineSlackPoints) {
    (void)catchOutOfMemory(PDIResult::NoMemory, [&] {
      outline_.shrinkToFit();
      return PDIResult::Ok;
    });
  }
  return result;
}

PDIResult PDIState::PDIRstrokeoutline(bool& painted) {
  emptyOutline();
  outlineHeld_ = false;
  outlineFill_ = nullptr;
  recordOutlineFill_ = false;
  constexpr std::uint32_t kFast = kHintPixelCentre | kHintFastFill;
  if ((path_.hints() & kFast) == kFast) {
    // The fast filler takes paths: the outline is made one.
    const PDIResult result = PDIRstrokepath(true);
    const auto ops = path_.ops();
    painted = std::any_of(ops.begin(), ops.end(), [](std::uint8_t op) { return (op & kOpKindMask) != kOpMoveTo; });
    return result;
  }
  PDIStrokeParams params = strokeParams();
  params.filledOnce = true;
  // A stroke made before, through the same clip, takes the calls of its fill again.
  const bool keyed = reuseOutlineFills && PDIOutlineFills::mayKeep(path_) &&
                     outlineFills_.makeKey(path_, transform_.ctm(), params, clips_.top(),
                                           path_.hints() & kHintPixelCentre ? PixelRule::Centre : pixelRule_,
                                           widenThinRectangles, roundPieces_.releases);
  if (keyed) {
    if (const PDIOutlineFills::Entry* kept = outlineFills_.find(); kept != nullptr && keepOutlineSource()) {
      outlineHints_ = path_.hints();
      path_.PDIRnewpath();
      outlineFill_ = kept;
      outlineClip_ = *clips_.top();
      outlineParams_ = params;
      outlineHeld_ = true;
      painted = true;
      return PDIResult::Ok;
    }
  }
  const std::uint64_t releases = roundPieces_.releases;
  const PDIResult result = strokeOutline(params, painted);
  recordOutlineFill_ = keyed && painted && releases == roundPieces_.releases;
  if (recordOutlineFill_) outlineClip_ = *clips_.top();
  return result;
}

// Saves the path of a stroke whose fill is made again, for the clip that might change before it.
bool PDIState::keepOutlineSource() {
  return catchOutOfMemory(false, [&] {
    outlineSource_ = path_;
    return true;
  });
}

void PDIState::PDIRdropoutline() {
  emptyOutline();
  outlineHeld_ = false;
  if (outlineFill_ != nullptr || recordOutlineFill_) outlineClip_ = {};
  outlineFill_ = nullptr;
  recordOutlineFill_ = false;
}

PDIResult PDIState::PDIRfilloutline() {
  if (!std::exchange(outlineHeld_, false)) return fill(FillRule::NonZero);
  // The kept fill stays named until it is made again, so that a shortage does not let it go.
  const PDIOutlineFills::Entry* kept = outlineFill_;
  bool record = std::exchange(recordOutlineFill_, false);
  if (kept != nullptr || record) {
    // A fill is made again, or kept, only through the clip that its stroke was made under.
    const PDIClipNode* top = clips_.top();
    const PDIClipNode strokedUnder = std::exchange(outlineClip_, {});
    const bool sameClip = top != nullptr && top->box == strokedUnder.box && top->polygon == strokedUnder.polygon &&
                          top->empty == strokedUnder.empty;
    record = record && sameClip;
    if (kept != nullptr && !sameClip) {
      // The clip changed after the stroke: the outline is made after all, as the stroke made it,
      // to be filled through this clip.
      kept = outlineFill_ = nullptr;
      std::swap(path_, outlineSource_);
      bool painted = false;
      const PDIResult stroked = strokeOutline(outlineParams_, painted);
      if (!painted) return stroked;
      outlineHeld_ = false;
    }
  }
  if (transform_.PDICheckCTM() != PDIResult::Ok || !block_.currentDevice) {
    outlineFill_ = nullptr;
    emptyOutline();
    return PDIResult::Ok;
  }
  const PixelRule pixels = outlineHints_ & kHintPixelCentre ? PixelRule::Centre : pixelRule_;
  const PDIResult result = withScratch([&] {
    PDIDeviceOutput output(*block_.currentDevice, block_.originX, block_.originY, &scratch_);
    if (kept != nullptr) return PDIGlueResult(outlineFills_.replay(*kept, output));
    PDIGlueList glue(&scratch_);
    const PDIFillOptions options{0, pixels, widenThinRectangles};
    if (!record)
      return PDIGlueResult(PDIFillHeldOutline(output, outline_, glue, clips_.top(), options, &scratch_, keptUnion()));
    PDIOutlineFills::Recorder recorder(outlineFills_, output, outline_.box());
    const GlueResult filled =
        PDIFillHeldOutline(recorder, outline_, glue, clips_.top(), options, &scratch_, keptUnion());
    recorder.keep(filled);
    return PDIGlueResult(filled);
  });
  outlineFill_ = nullptr;
  emptyOutline();
  return result;
}

}  // namespace xpsrender
