/*
 * Chooses the renderer template instance by the bit count of a band's format and hands the
 * renderer out only once it has attached. The mask factory describes the caller's bytes as a band
 * with one 1-bit plane, goes through that same choice, then fills the band and sets the ROP, so
 * the mask comes back ready to draw into.
 */
#include "render/render_factory.h"

#include "render/band/band_format.h"
#include "render/band/band_renderer.h"

namespace xpsrender {
namespace {

template <int Bits>
std::shared_ptr<DLRenderDevice> make(pmContext& memory, const band::BandFormat& format, const DLBandDesc& band,
                                     std::uint32_t flag) {
  auto renderer = memory.makeShared<DLBandRenderer<Bits>>(memory, format, band, flag);
  // A failed attach gives the same null as a failed allocation, so callers cannot tell them apart.
  if (renderer == nullptr || !renderer->attach()) return nullptr;
  return renderer;
}

}  // namespace

std::uint8_t DLTagOfClass(std::uint32_t objectClass) {
  switch (objectClass) {
    case 1: return 2;
    case 2:
    case 4:
    case 5: return 3;
    case 3:
    case 6: return 1;
    default: return 0;
  }
}

std::shared_ptr<DLRenderDevice> DLRenderCreate(pmContext& memory, const DLBandDesc& band, std::uint32_t flag) {
  const band::BandFormat* format = band::DLBandFormat(band.format.value());
  if (format == nullptr) return nullptr;
  switch (format->bits) {
    case 1: return make<1>(memory, *format, band, flag);
    case 2: return make<2>(memory, *format, band, flag);
    case 4: return make<4>(memory, *format, band, flag);
    case 8: return make<8>(memory, *format, band, flag);
    // Every bit count not listed above lands here, so a new depth needs its own case.
    default: return make<32>(memory, *format, band, flag);
  }
}

std::shared_ptr<DLRenderDevice> DLMaskRenderCreate(pmContext& memory, std::int32_t x, std::int32_t y,
                                                   std::uint32_t width, std::uint32_t height,
                                                   std::span<std::uint8_t> bits) {
  DLBandDesc band;
  band.x = x;
  band.y = y;
  band.width = static_cast<std::int32_t>(width);
  band.height = static_cast<std::int32_t>(height);
  band.format = format::kK1;
  band.planeCount = 1;
  DLPlaneDesc& plane = band.planes[0];
  plane.width = width;
  plane.height = height;
  // Rounds each row up to whole 4-byte words: width 32 gives 63 >> 3 = 7, cut to 4, and width 33
  // gives 8.
  plane.stride = ((width + 31) >> 3) & ~3u;
  plane.size = plane.secondSize = plane.stride * height;
  plane.type = PlaneType::K;
  // The plane borrows these bytes, so they must outlive the renderer.
  plane.data = bits.data();
  if (bits.size() < plane.size) return nullptr;
  auto renderer = DLRenderCreate(memory, band, 0);
  if (renderer == nullptr) return nullptr;
  (void)renderer->DLFillBand();
  // ROP3 0: full ink whatever the operands, so everything drawn sets bits.
  (void)renderer->changeRop(0);
  return renderer;
}

}  // namespace xpsrender
