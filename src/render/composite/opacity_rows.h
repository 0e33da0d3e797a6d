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

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Nearest neighbour along a raster row: the pixel of `bytes` bytes that each of `count` device
// pixels falls on, side by side, as the walk from `steps` gives them. A pixel size known here
// (Bytes, else 0) copies without a call. Where the walk moves on by one step at most after each
// pixel (an enlarged or same-size row), each source pixel is read once and stored over its whole
// stretch, whose length long stretches take from the error at once; three-byte pixels then go as
// words (in long stretches two pixels and a part as one 8-byte word), each store's spill
// overwritten by the pixels after it, and the last pixel exactly.
template <std::size_t Bytes>
void gatherPixels(std::uint8_t* out, const std::uint8_t* source, const RowStepper& steps, std::size_t count,
                  std::size_t bytes) {
  const std::size_t size = Bytes != 0 ? Bytes : bytes;
  std::int64_t position = 0;
  std::int64_t error = steps.error;
  const std::int64_t drop = steps.count, modulus = steps.modulus, step = steps.step;
  constexpr std::int64_t kLargest = std::int64_t{1} << 32;  // keeps every product below the range
  if (drop >= 1 && drop <= modulus && modulus <= kLargest && error >= 1 && error <= modulus && count != 0) {
    const std::size_t last = Bytes == 3 ? count - 1 : count;
    if (modulus < 8 * drop) {
      // Stretches of a few pixels: each stored while the error stays at 1 or above.
      for (std::size_t i = 0; i < last;) {
        const std::uint8_t* in = source + position;
        if constexpr (Bytes == 3) {
          const std::uint8_t four[4] = {in[0], in[1], in[2], 0};
          std::uint32_t word;
          std::memcpy(&word, four, 4);
          do {
            std::memcpy(out + 3 * i, &word, 4);
            error -= drop;
          } while (++i < last && error >= 1);
        } else {
          do {
            std::memcpy(out + i * size, in, Bytes != 0 ? Bytes : bytes);
            error -= drop;
          } while (++i < last && error >= 1);
        }
        if (error < 1) {
          error += modulus;
          position += step;
        }
      }
    } else {
      // A stretch runs while the error stays at 1 or above: from error e, (e - 1) / drop + 1 pixels.
      // Each one after the first starts with the error above modulus - drop, at modulus or below,
      // and so is `shorter` pixels long, or one more from an error of `longerFrom` on.
      const std::int64_t shorter = (modulus - drop) / drop + 1;
      const std::int64_t longerFrom = shorter * drop + 1;
      auto length = static_cast<std::size_t>((error - 1) / drop + 1);
      for (std::size_t i = 0; i < last;) {
        const std::size_t n = std::min(length, last - i);
        const std::uint8_t* in = source + position;
        if constexpr (Bytes == 3) {
          // The pixel three times over, as the bytes of an 8-byte word.
          std::uint64_t pair;
          if constexpr (std::endian::native == std::endian::little) {
            const std::uint64_t one = in[0] | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16;
            pair = one | one << 24 | one << 48;
          } else {
            const std::uint8_t eight[8] = {in[0], in[1], in[2], in[0], in[1], in[2], in[0], in[1]};
            std::memcpy(&pair, eight, 8);
          }
          std::uint32_t word;
          std::memcpy(&word, &pair, 4);
          // Each store spills into the pixel after its own, which the row's last pixel stays behind.
          std::size_t at = 3 * i;
          const std::size_t end = at + 3 * n;
          for (; at + 6 <= end; at += 6) std::memcpy(out + at, &pair, 8);
          for (; at < end; at += 3) std::memcpy(out + at, &word, 4);
        } else if constexpr (Bytes == 1) {
          const std::uint8_t value = in[0];
          for (std::size_t j = i; j < i + n; ++j) out[j] = value;
        } else {
          for (std::size_t j = i; j < i + n; ++j) std::memcpy(out + j * size, in, Bytes != 0 ? Bytes : bytes);
        }
        i += n;
        error -= static_cast<std::int64_t>(n) * drop;
        if (error < 1) {
          error += modulus;
          position += step;
        }
        length = static_cast<std::size_t>(shorter + (error >= longerFrom ? 1 : 0));
      }
    }
    if constexpr (Bytes == 3) std::memcpy(out + 3 * last, source + position, 3);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(out + i * size, source + position, Bytes != 0 ? Bytes : bytes);
    steps.advance(error, position);
  }
}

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

// Whether the bits [first, first + count) of a row of words, most significant first, are all set.
bool bitsAllSet(const std::uint32_t* words, std::uint32_t first, std::size_t count);

// The coverage of `count` pixels of row y from column x0. The rows point into the buffers or into
// the state's own constants (`constants` holds the constant alpha and 255).
CoverageRow opacityRow(const OpacityState& state, const ObjectCoverage& object, std::int32_t y, std::int32_t x0,
                       std::size_t count, const OpacityBuffers& buffers, std::uint8_t (&constants)[2]);

}  // namespace xpsrender
