// The filter in front of a band renderer when a band of a transparent page has no transparency of
// its own: the band's objects arrive in the page's source colour space, and the renderer wants
// device colours and device rasters. Every colour and raster is converted from the current source
// space (through the blend space when there is one) into the device space, rasters for devices
// below 8 bits a component are screened with the band's screens, and all else passes through.
//
// The conversion itself is the job's: the owner that the compositing devices also use.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "display/device.h"
#include "render/composite/compositor.h"

namespace xpsrender {

class DLColCvt final : public DLForwardingDevice {
 public:
  // A filter over `next`, converting into `deviceSpace`, through `blendSpace` when given. Null
  // without a next device or a device space, or without memory.
  static std::shared_ptr<DLColCvt> DLColCvtCreate(DLXOwner& owner, std::shared_ptr<DLRenderDevice> next,
                                                  std::shared_ptr<DLColorSpace> deviceSpace,
                                                  std::shared_ptr<DLColorSpace> blendSpace);

  DLColCvt(DLXOwner& owner, pmContext& memory, std::shared_ptr<DLRenderDevice> next,
           std::shared_ptr<DLColorSpace> deviceSpace, std::shared_ptr<DLColorSpace> blendSpace);

  DLResult DLSetColor(DLColorValue color) override;
  DLResult DLSetColorRamp(const DLColorRamp& ramp) override;
  DLResult DLSetPattern(std::shared_ptr<DLPatternCell> pattern) override;
  DLResult DLSetColor2(DLColorValue color) override;
  DLResult DLSetScreens(std::span<const std::shared_ptr<DLScreen>> screens) override;
  DLResult DLPushClip(std::shared_ptr<DLClip> clip) override;
  DLResult DLPopClip() override;
  DLResult DLDrawRaster(std::shared_ptr<IMGRaster> raster) override;
  DLResult DLSetObjectClass(std::uint32_t objectClass, std::uint8_t flag) override;
  std::uint64_t DLQueryMemory(DLMemoryKey) override { return 0; }
  DLResult DLSetColorSpace(std::shared_ptr<DLColorSpace> space) override;
  DLResult DLSetColorConverter(std::shared_ptr<DLColorConverter> converter) override;
  DLResult DLSetAlpha(std::uint8_t) override { return DLResult::Ok; }
  DLResult DLSetSoftMask(std::shared_ptr<const DLSoftMaskArray>, std::uint8_t) override { return DLResult::Ok; }
  DLResult DLSetKnockout(std::uint32_t) override { return DLResult::Ok; }
  DLResult DLSetBlendMode(std::uint8_t) override { return DLResult::Ok; }
  std::shared_ptr<DLRenderDevice> DLBeginGroup(const DLGroupInfo&) override { return self(); }
  std::shared_ptr<DLRenderDevice> DLEndGroup() override { return self(); }

 private:
  // Converts one colour value, through the blend space when `blend` is set.
  DLResult convertColor(DLColorValue color, bool blend, std::array<std::uint8_t, 16>& converted);
  // Converts `count` pixels from the source space into the device space.
  DLResult convertRow(const std::uint8_t* source, std::uint8_t* destination, std::size_t count);

  DLXOwner& owner_;
  std::shared_ptr<DLColorSpace> deviceSpace_;
  std::shared_ptr<DLColorSpace> blendSpace_;
  std::shared_ptr<DLColorConverter> converter_;
  std::uint32_t objectClass_ = 0;
  std::pmr::vector<std::shared_ptr<DLScreen>> screens_;
  std::shared_ptr<DLPatternCell> pattern_;
};

}  // namespace xpsrender
