// The factories of the band renderers: one for a band in any of the fifteen formats, one for the
// 1-bit masks that the graphics layer draws glyphs and clip shapes into.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/memory.h"
#include "display/device.h"
#include "raster/band.h"

namespace xpsrender {

// A band renderer for the descriptor's format over its planes, which stay the caller's. Null for a
// format that no renderer serves, for planes that cannot hold the band, and without memory.
// `flag` has kRenderDelivers when the page delivers the band, which changes nothing in what is
// drawn. With kRenderUncleared the planes may hold anything: the renderer clears them before it
// first draws, unless that drawing is an erase that sets every byte of them anyway, and at the
// latest on DLFinish, which a band that nothing drew on must be given. With kRenderFinishes the
// caller reads the planes only after DLFinish or DLGetBand, until which the renderer may leave
// some of its drawing.
constexpr std::uint32_t kRenderDelivers = 1;
constexpr std::uint32_t kRenderUncleared = 2;
constexpr std::uint32_t kRenderFinishes = 4;
std::shared_ptr<DLRenderDevice> DLRenderCreate(pmContext& memory, const DLBandDesc& band, std::uint32_t flag);

// The tag that the tag plane carries for an object class (or a converter's object kind): 2 for
// text, 3 for graphics, 1 for images and translucent pixels, 0 for the rest.
std::uint8_t DLTagOfClass(std::uint32_t objectClass);

// A 1-bit renderer over the caller's `bits` (rows of ((width + 31) >> 3) rounded down to a multiple
// of 4 bytes), erased, whose drawing sets bits to 1 whatever the colour. Null when the bits are
// too short for the rows, and without memory.
std::shared_ptr<DLRenderDevice> DLMaskRenderCreate(pmContext& memory, std::int32_t x, std::int32_t y,
                                                   std::uint32_t width, std::uint32_t height,
                                                   std::span<std::uint8_t> bits);

}  // namespace xpsrender
