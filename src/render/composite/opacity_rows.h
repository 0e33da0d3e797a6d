// The opacity rows: the alpha (and shape) with which one row of an object is composited, made from
// the object's own coverage and the transparency state in force on the device.
//
// For the pixel at column x, with the object's coverage v (255 for a filled span, 0 or 255 from a
// 1-bit mask, a sample of a raster's alpha plane), the constant opacity O, the soft mask's value
// M inside its box and its outside value elsewhere, A = O * outside / 255 and the tile alpha P of a
// pattern paint:
//
//   alpha = v*A/255 outside the soft mask's box, (v*O/255)*M/255 inside it,
//           then *P/255 for spans and masks painted with a pattern, then 0 where a clip's bit is 0.
//
// The shape is the object's coverage alone (only the clip reduces it), or in a knockout group the
// alpha itself, for a raster its shape plane put through the alpha rule. One stateless function
// runs these as passes over the row; the rows come back constant wherever they can.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "render/composite/row_kernel.h"

namespace xpsrender {

// Nearest-neighbour walk of a source along a row: after each pixel the error drops by `count`, and
// while it is below 1 it gains `modulus` and the source moves on by `step`. With the error starting at
// modulus - (skip * count mod modulus), pixel i takes source pixel floor((skip + i) * count / modulus)
// counted from the first.
struct RowStepper {
  std::int64_t error = 1;
  std::int64_t modulus = 1;
  std::int64_t count = 1;
  std::int64_t step = 1;  // bytes, or bits for a 1-bit row

  // Moves a walk on by one destination pixel; `walkError` is the walk's own copy of the error.
  void advance(std::int64_t& walkError, std::int64_t& position) const {
    walkError -= count;
    while (walkError < 1) {
      walkError += modulus;
      position += step;
    }
  }
};

// The transparency state that a device's drawing objects are composited with.
struct OpacityState {
  enum class Mode : std::uint8_t { AlphaOnly, Shape, Knockout };

  struct SoftMask {
    const std::uint8_t* values = nullptr;  // rows of `width` bytes; none without a soft mask
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
  };
  struct ClipMask {
    const std::uint8_t* bits = nullptr;  // none without a clip mask
    std::uint32_t stride = 0;
    std::int32_t x = 0;  // the box; row words start at x rounded down to a multiple of 32
    std::int32_t y = 0;
  };
  struct PatternAlpha {
    const std::uint8_t* values = nullptr;  // width × height bytes; none without a pattern
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t rowShift = 0;
  };

  Mode mode = Mode::AlphaOnly;
  std::uint8_t opacity = 255;
  std::uint8_t outside = 255;  // the soft mask's value outside its box, 255 without one
  SoftMask softMask;
  std::span<const ClipMask> clips;  // every clip in force that has a mask
  PatternAlpha pattern;
  std::int32_t patternX = 0;  // the tile's origin
  std::int32_t patternY = 0;

  std::uint8_t constantAlpha() const { return static_cast<std::uint8_t>(mul255(opacity, outside)); }
};

// The object's own coverage of a row.
struct ObjectCoverage {
  enum class Kind : std::uint8_t { Full, Bits, Samples };
  Kind kind = Kind::Full;
  // Bits: the mask row's words, the first pixel's bit counted from the most significant.
  const std::uint32_t* words = nullptr;
  std::uint32_t firstBit = 0;
  // Samples: the alpha source and, optionally, the shape source.
  const std::uint8_t* alpha = nullptr;
  const std::uint8_t* shape = nullptr;
  RowStepper alphaSteps;
  RowStepper shapeSteps;
};

// Scratch for the rows that cannot be constant: two rows of at least the run's length.
struct OpacityBuffers {
  std::span<std::uint8_t> alpha;
  std::span<std::uint8_t> shape;
};

// The coverage of `count` pixels of row y from column x0. The rows point into the buffers or into
// the state's own constants (`constants` holds the constant alpha and 255).
CoverageRow opacityRow(const OpacityState& state, const ObjectCoverage& object, std::int32_t y, std::int32_t x0,
                       std::size_t count, const OpacityBuffers& buffers, std::uint8_t (&constants)[2]);

}  // namespace xpsrender
