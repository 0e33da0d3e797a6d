// The colour space in which colours, ramps and rasters reach a device: a colour-layer space, the
// pixel format in which its values travel, and the role it plays on the page. The colour layer's
// own records stay opaque here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "raster/format.h"
#include "raster/result.h"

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

// Pixels of one space at another depth, 8 or fewer bits a sample (a byte each) and 16 (a word):
// 8 to 16 bits is v x 257, 16 to 8 bits (v - (v >> 8)) >> 8, so that a round trip keeps every
// value. ForeignClip when the two have different component counts or one other than 1, 3 or 4.
DLResult DLColorConvertDepth(const DLColorSpace& from, const DLColorSpace& to, const std::uint8_t* source,
                             std::uint8_t* destination, std::size_t count);

// Writes `count` pixels of an affine ramp in the space's own samples: component k starts at
// start[k] and grows by step[k] a pixel, both 16.16 in units of the space's samples, each sample
// rounded and held to the depth's range. ColorUnsupported for a depth other than 8 or fewer bits
// and 16; BadArgument when start or step have fewer values than the space has components.
DLResult DLColorRampPixels(const DLColorSpace& space, std::span<const std::int64_t> start,
                           std::span<const std::int64_t> step, std::size_t count, std::uint8_t* destination);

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
