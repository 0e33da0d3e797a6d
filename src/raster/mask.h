// The 1-bit masks that DLMaskFill paints through: glyph bitmaps and other bitmaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/buffer.h"
#include "raster/result.h"

namespace xpsrender {

struct DLMask;

// Produces a mask's bits on demand, for a mask that keeps none resident.
class DLMaskFetch {
 public:
  virtual ~DLMaskFetch() = default;
  // Fills `destination`, of stride × height bytes.
  virtual DLResult fetch(const DLMask& mask, std::span<std::uint8_t> destination) const = 0;
};

// The recordings that last counted a shared object's bytes as theirs: a display list counts a mask
// or a clip once however many of its records hold it. Two are kept, so that glyphs on a line that
// two bands share are counted once by each band.
struct DLHolders {
  std::uint64_t last = 0, before = 0;
  // True, and the recording noted, when `recording` has not counted the object since it last
  // began.
  bool take(std::uint64_t recording) {
    if (recording == last || recording == before) return false;
    before = last;
    last = recording;
    return true;
  }
};

// Rows of the 1-bit plane layout: the leftmost pixel in the most significant bit of a
// little-endian 32-bit word. Shared between the glyph cache and the display list.
struct DLMask {
  pmBuffer<std::uint8_t> bits;  // stride × height bytes, or empty when fetched
  std::uint16_t width = 0;      // pixels
  std::uint16_t height = 0;     // rows
  std::uint32_t stride = 0;     // bytes
  std::shared_ptr<const DLMaskFetch> fetch;
  // The resident bits a byte a pixel, 0 or 0xFF, `width` bytes a row, then each row's first and
  // last column with a bit set (the first past the last in a row without one), a byte each: made
  // by the renderers that paint masks by bytes the first time they paint this one, and kept with
  // it when many records share it. Only masks of at most 256 columns have them.
  pmBuffer<std::uint8_t> bytes;
  DLHolders holders;

  bool resident() const { return fetch == nullptr; }
  // What the mask holds in memory.
  std::size_t memoryCost() const { return sizeof(DLMask) + bits.size() + bytes.size(); }
  std::span<const std::uint8_t> row(std::uint32_t y) const {
    return bits.span().subspan(std::size_t{y} * stride, stride);
  }
};

}  // namespace xpsrender
