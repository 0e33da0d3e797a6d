/*
 * Passes each of the 33 operations on to the device in next_ and hands back its answer, so a
 * filter built on this base changes just the operations it overrides. The ROP, the fill mode and
 * the parameters go through the next device's change functions, and the two group operations may
 * replace next_ itself. next_ must not be null, since it is dereferenced without a test. Runs of
 * strips and masks are not forwarded: the inherited NotSupported makes the caller send them one by
 * one, through the filter.
 */
#include "display/device.h"

#include <utility>

namespace xpsrender {

DLRenderDevice::~DLRenderDevice() = default;

DLResult DLForwardingDevice::DLFinish() { return next_->DLFinish(); }
DLResult DLForwardingDevice::DLSetColor(DLColorValue color) { return next_->DLSetColor(color); }
DLResult DLForwardingDevice::DLSetColorRamp(const DLColorRamp& ramp) { return next_->DLSetColorRamp(ramp); }
DLResult DLForwardingDevice::DLSetPattern(std::shared_ptr<DLPatternCell> pattern) {
  return next_->DLSetPattern(std::move(pattern));
}
DLResult DLForwardingDevice::DLSetPatternOrigin(std::int32_t x, std::int32_t y) {
  return next_->DLSetPatternOrigin(x, y);
}
DLResult DLForwardingDevice::DLSetColor2(DLColorValue color) { return next_->DLSetColor2(color); }
DLResult DLForwardingDevice::DLSetScreens(std::span<const std::shared_ptr<DLScreen>> screens) {
  return next_->DLSetScreens(screens);
}
// The filter's own clips_ is not touched here, so its clip() does not follow the next device's
// stack.
DLResult DLForwardingDevice::DLPushClip(std::shared_ptr<DLClip> clip) { return next_->DLPushClip(std::move(clip)); }
DLResult DLForwardingDevice::DLPopClip() { return next_->DLPopClip(); }
// Calling DLSetRop on the next device directly would leave its stored rop_ stale, and operations
// read that value. Through changeRop it is stored first, and a device that already holds the code
// is not called at all.
DLResult DLForwardingDevice::DLSetRop(std::uint8_t rop) { return next_->changeRop(rop); }
DLResult DLForwardingDevice::DLSetMode(std::uint32_t mode) { return next_->changeMode(mode); }
DLResult DLForwardingDevice::DLMaskFill(const std::shared_ptr<DLMask>& mask, std::int32_t x, std::int32_t y) {
  return next_->DLMaskFill(mask, x, y);
}
DLResult DLForwardingDevice::DLFillRect(DLRect rect) { return next_->DLFillRect(rect); }
DLResult DLForwardingDevice::DLFillTrapezoid(const DLTrapezoid& trapezoid) { return next_->DLFillTrapezoid(trapezoid); }
DLResult DLForwardingDevice::DLFillSpan(DLSpan span) { return next_->DLFillSpan(span); }
DLResult DLForwardingDevice::DLDrawRaster(std::shared_ptr<IMGRaster> raster) {
  return next_->DLDrawRaster(std::move(raster));
}
DLResult DLForwardingDevice::DLSetObjectClass(std::uint32_t objectClass, std::uint8_t flag) {
  return next_->DLSetObjectClass(objectClass, flag);
}
DLResult DLForwardingDevice::DLReclaim(std::uint32_t flags, std::uint16_t level) {
  return next_->DLReclaim(flags, level);
}
DLResult DLForwardingDevice::DLFillBand() { return next_->DLFillBand(); }
DLResult DLForwardingDevice::DLGetBand(DLBandDesc& band) { return next_->DLGetBand(band); }
std::uint32_t DLForwardingDevice::DLBandChecksum() { return next_->DLBandChecksum(); }
// Answered by the next device, whereas deviceType() and format() still give the filter's own
// values.
DLResult DLForwardingDevice::DLQuery(DLQueryKey key, DLQueryData data) { return next_->DLQuery(key, data); }
std::uint64_t DLForwardingDevice::DLQueryMemory(DLMemoryKey key) { return next_->DLQueryMemory(key); }
// As with clips, sourceSpace() of the filter stays as it was.
DLResult DLForwardingDevice::DLSetColorSpace(std::shared_ptr<DLColorSpace> space) {
  return next_->DLSetColorSpace(std::move(space));
}
DLResult DLForwardingDevice::DLSetColorConverter(std::shared_ptr<DLColorConverter> converter) {
  return next_->DLSetColorConverter(std::move(converter));
}
DLResult DLForwardingDevice::DLSetAlpha(std::uint8_t alpha) { return next_->DLSetAlpha(alpha); }
DLResult DLForwardingDevice::DLSetSoftMask(std::shared_ptr<const DLSoftMaskArray> masks, std::uint8_t flag) {
  return next_->DLSetSoftMask(std::move(masks), flag);
}
DLResult DLForwardingDevice::DLSetKnockout(std::uint32_t knockout) { return next_->DLSetKnockout(knockout); }
DLResult DLForwardingDevice::DLSetBlendMode(std::uint8_t mode) { return next_->DLSetBlendMode(mode); }

// Puts the group's device behind the filter and answers the filter itself, so the caller's drawing
// into the group still passes through it. On null next_ is kept, and the filter can go on with the
// old device. self() needs the filter to be owned by a shared_ptr.
std::shared_ptr<DLRenderDevice> DLForwardingDevice::DLBeginGroup(const DLGroupInfo& info) {
  auto answer = next_->DLBeginGroup(info);
  if (answer == nullptr) return nullptr;
  next_ = std::move(answer);
  return self();
}

// Goes to the group's device, which next_ has held since DLBeginGroup. No stack of outer devices
// is kept here, so the answer alone decides where drawing continues.
std::shared_ptr<DLRenderDevice> DLForwardingDevice::DLEndGroup() {
  auto answer = next_->DLEndGroup();
  if (answer == nullptr) return nullptr;
  next_ = std::move(answer);
  return self();
}

DLResult DLForwardingDevice::DLReserved() { return next_->DLReserved(); }
// Unchanged parameters stop at the next device: three zeros sent to a new one match its initial
// values and cause no call.
DLResult DLForwardingDevice::DLSetParams(const Params& params) { return next_->changeParams(params); }

}  // namespace xpsrender
