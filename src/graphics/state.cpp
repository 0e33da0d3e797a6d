#include "graphics/state.h"

#include <cmath>

#include "graphics/device_output.h"
#include "graphics/fill/scan_converter.h"
#include "graphics/geometry/glue_list.h"

namespace xpsrender {

namespace {
constexpr std::size_t kDashGrowth = 50;
}  // namespace

PDIState::PDIState(pmContext& memory)
    : memory_(memory), path_(&memory), clips_(&memory), dashes_(&memory), dashLengths_(&memory) {
  dashes_.reserve(kDashGrowth);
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
    if (entries.size() > dashes_.capacity()) {
      // Capacity grows in steps of 50 entries.
      dashes_.reserve((entries.size() + kDashGrowth - 1) / kDashGrowth * kDashGrowth);
    }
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
  device_ = std::move(device);
  originX_ = originX;
  originY_ = originY;
}

PDIResult PDIState::fill(FillRule rule) {
  if (transform_.PDICheckCTM() != PDIResult::Ok || path_.points().size() < 2 || !device_) {
    path_.PDIRnewpath();
    return PDIResult::Ok;
  }
  const PDIClipNode* top = clips_.top();
  const PixelRule pixels = path_.hints() & kHintPixelCentre ? PixelRule::Centre : pixelRule_;
  const PDIResult result = catchOutOfMemory(PDIResult::NoMemory, [&] {
    PDIGlueList glue(&memory_);
    PDIPathToGlue(path_, flatness, top ? std::optional<PDIBox>(top->bounds()) : std::nullopt, glue);
    PDIDeviceOutput output(*device_, originX_, originY_);
    return PDIGlueResult(PDIFillScanConvert(output, glue, top,
                                            {static_cast<std::uint32_t>(rule), pixels, widenThinRectangles}, &memory_));
  });
  if (result == PDIResult::Ok) path_.PDIRnewpath();
  return result;
}

PDIResult PDIState::clip(FillRule rule) {
  return catchOutOfMemory(PDIResult::NoMemory, [&] {
    const PDIClipNode* top = clips_.top();
    PDIGlueList glue(&memory_);
    PDIPathToGlue(path_, flatness, top ? std::optional<PDIBox>(top->bounds()) : std::nullopt, glue);
    return PDIGlueResult(clips_.PDIClipFromPath(glue, rule));
  });
}

PDIResult PDIState::PDIGlueFillClipped(std::span<const PDIPoint> points) {
  if (!device_) return PDIResult::Ok;
  return catchOutOfMemory(PDIResult::NoMemory, [&] {
    PDIGlueList glue(&memory_);
    for (std::size_t i = 0; i < points.size(); ++i) i == 0 ? glue.moveTo(points[i]) : (void)glue.lineTo(points[i]);
    PDIDeviceOutput output(*device_, originX_, originY_);
    return PDIGlueResult(PDIFillScanConvert(output, glue, clips_.top(), {0, pixelRule_, widenThinRectangles}, &memory_));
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
  if (const PDIClipNode* top = clips_.top()) params.clipBox = top->bounds();
  return params;
}

PDIResult PDIState::PDIRstrokeex(std::uint32_t option) {
  (void)option;  // every stroke is drawn as separate pieces
  if (transform_.PDICheckCTM() != PDIResult::Ok) {
    path_.PDIRnewpath();
    return PDIResult::Ok;
  }
  if (path_.empty()) return PDIResult::Ok;
  if (!device_) {
    path_.PDIRnewpath();
    return PDIResult::Ok;
  }
  const PDIResult result = PDIStrokePath(path_, transform_.ctm(), strokeParams(), [&](std::span<const PDIPoint> polygon) {
    return PDIGlueFillClipped(polygon) == PDIResult::Ok ? PDIResult::Ok : PDIResult::SizeOrCallback;
  }, &memory_);
  if (result == PDIResult::Ok) path_.PDIRnewpath();
  return result;
}

PDIResult PDIState::PDIRstrokepath() { return PDIStrokeToPath(path_, transform_.ctm(), strokeParams(), &memory_); }

}  // namespace xpsrender
