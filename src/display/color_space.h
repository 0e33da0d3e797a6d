// The colour space in which colours, ramps and rasters reach a device: a colour-layer space, the
// pixel format in which its values travel, and the role it plays on the page. The colour layer's
// own records stay opaque here.
#pragma once

#include <cstdint>
#include <memory>

#include "raster/format.h"

namespace xpsrender {

class RMSpaceRef;    // the colour layer's node of a space
class RMSpaceTable;  // the colour layer's realised conversion and halftone set-up of a device

enum class DLSpaceType : std::uint32_t { Source = 1, Gray = 2, Rgb = 4, Blend = 8, Device = 32 };

struct DLColorSpace {
  std::uint32_t spaceId = 0;  // colour-layer id: 0, a built-in id, 255, or a registered id up to 65534
  RasterFormatCode format;    // components, bits per component and additive bit of the values
  DLSpaceType type = DLSpaceType::Source;
  std::shared_ptr<RMSpaceRef> space;

  // Components, + 8 when subtractive: gray 1, black 9, RGB 3, CMY 11, CMYK 12.
  std::uint32_t colorClass() const { return format.components() + (format.additive() ? 0 : 8); }
  std::uint32_t bytesPerComponent() const { return (format.bitsPerComponent() + 7) / 8; }
  // Bytes of one colour value in this space.
  std::uint32_t bytesPerColor() const { return format.components() * bytesPerComponent(); }
};

// The colour converter of DLSetColorConverter.
using DLColorConverter = RMSpaceTable;

// The record of the colour-space negotiation between the graphics layer and a device (DLQuery keys
// 7 and 8). The device touches only these fields.
struct DLColorSpaceQuery {
  static constexpr std::uint32_t kDrawingSpaceBit = 2;

  std::shared_ptr<DLColorSpace> first;
  std::shared_ptr<DLColorSpace> drawing;
  std::shared_ptr<DLColorSpace> second;
  std::uint32_t flag = 0;
  std::uint32_t firstFlags = 0;
  std::uint32_t closingFlags = 0;
};

}  // namespace xpsrender
