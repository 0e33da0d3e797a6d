// Devices that draw nothing. DLNull accepts every operation and keeps a real clip stack, so that
// pushes and pops stay balanced; DLNullGroup stands for a transparency group that can paint
// nothing and hands back the device below at its end. DLNullBase is the table both build on, and
// so may other devices that only care for a few operations.
#pragma once

#include <cstdint>
#include <memory>

#include "display/device.h"

namespace xpsrender {

class DLNullBase : public DLRenderDevice {
 public:
  DLResult DLFinish() override { return DLResult::Ok; }
  DLResult DLSetColor(DLColorValue) override { return DLResult::Ok; }
  DLResult DLSetColorRamp(const DLColorRamp&) override { return DLResult::Ok; }
  DLResult DLSetPattern(std::shared_ptr<DLPatternCell>) override { return DLResult::Ok; }
  DLResult DLSetPatternOrigin(std::int32_t, std::int32_t) override { return DLResult::Ok; }
  DLResult DLSetColor2(DLColorValue) override { return DLResult::Ok; }
  DLResult DLSetScreens(std::span<const std::shared_ptr<DLScreen>>) override { return DLResult::Ok; }
  DLResult DLPushClip(std::shared_ptr<DLClip> clip) override { return clips_.push(std::move(clip)); }
  DLResult DLPopClip() override { return clips_.pop(); }
  DLResult DLSetRop(std::uint8_t) override { return DLResult::Ok; }
  DLResult DLSetMode(std::uint32_t) override { return DLResult::Ok; }
  DLResult DLMaskFill(const std::shared_ptr<DLMask>&, std::int32_t, std::int32_t) override { return DLResult::Ok; }
  DLResult DLFillRect(DLRect) override { return DLResult::Ok; }
  DLResult DLFillTrapezoid(const DLTrapezoid&) override { return DLResult::Ok; }
  DLResult DLFillSpan(DLSpan) override { return DLResult::Ok; }
  DLResult DLDrawRaster(std::shared_ptr<IMGRaster>) override { return DLResult::Ok; }
  DLResult DLSetObjectClass(std::uint32_t, std::uint8_t) override { return DLResult::Ok; }
  DLResult DLReclaim(std::uint32_t, std::uint16_t) override { return DLResult::NothingDone; }
  DLResult DLFillBand() override { return DLResult::Ok; }
  DLResult DLGetBand(DLBandDesc&) override { return DLResult::Ok; }
  std::uint32_t DLBandChecksum() override { return 0; }
  DLResult DLQuery(DLQueryKey key, DLQueryData data) override;
  std::uint64_t DLQueryMemory(DLMemoryKey) override { return 0; }
  DLResult DLSetColorSpace(std::shared_ptr<DLColorSpace>) override { return DLResult::Ok; }
  DLResult DLSetColorConverter(std::shared_ptr<DLColorConverter>) override { return DLResult::Ok; }
  DLResult DLSetAlpha(std::uint8_t) override { return DLResult::Ok; }
  DLResult DLSetSoftMask(std::shared_ptr<const DLSoftMaskArray>, std::uint8_t) override { return DLResult::Ok; }
  DLResult DLSetKnockout(std::uint32_t) override { return DLResult::Ok; }
  DLResult DLSetBlendMode(std::uint8_t) override { return DLResult::Ok; }
  std::shared_ptr<DLRenderDevice> DLBeginGroup(const DLGroupInfo&) override { return self(); }
  std::shared_ptr<DLRenderDevice> DLEndGroup() override { return self(); }
  DLResult DLReserved() override { return DLResult::Ok; }
  DLResult DLSetParams(const Params&) override { return DLResult::Ok; }

 protected:
  using DLRenderDevice::DLRenderDevice;
};

class DLNull final : public DLNullBase {
 public:
  DLNull(pmContext& memory, RasterFormatCode format) : DLNullBase(memory, DLDeviceType::Null, format) {}
};

// Null without memory.
std::shared_ptr<DLNull> DLNullCreate(pmContext& memory, RasterFormatCode format);

// Swallows everything up to the matching group end, then answers the device below.
class DLNullGroup final : public DLNullBase {
 public:
  DLNullGroup(std::shared_ptr<DLRenderDevice> below, RasterFormatCode format);

  DLResult DLPushClip(std::shared_ptr<DLClip> clip) override { return clips_.pushReplacing(std::move(clip)); }
  std::shared_ptr<DLRenderDevice> DLBeginGroup(const DLGroupInfo& info) override;
  std::shared_ptr<DLRenderDevice> DLEndGroup() override;

 private:
  std::shared_ptr<DLRenderDevice> below_;
  std::uint32_t nesting_ = 0;
};

// A null group over `below`, from its memory. Null without memory.
std::shared_ptr<DLNullGroup> DLNullGroupCreate(const std::shared_ptr<DLRenderDevice>& below, RasterFormatCode format);

}  // namespace xpsrender
