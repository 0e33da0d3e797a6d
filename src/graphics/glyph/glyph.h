// A rendered glyph: what a font technology draws and the graphics layer fills.
//
// A font technology writes a bitmap's rows into `words`. The copy that a cache keeps holds them
// as a DLMask instead, the layout the display list paints through, so that drawing a cached glyph
// hands the device a reference and copies nothing (a bitmap too wide or tall for a mask keeps its
// words).
//
// A bitmap holds `rows` rows of rowBytes() bytes, as 32-bit words whose most significant bit is the
// leftmost pixel; a set bit is ink, and the bits right of `width` are clear. An outline holds the
// outline stream: words that are floats or (for the fixed kinds) 16.16 integers, in device pixels
// relative to the glyph's top-left corner, x to the right and y downwards:
//
//   size header   6, then four counts as integers: moves, lines, curves, closes
//   operations    1 move (x y), 3 line (x y), 2 curve (x1 y1 x2 y2 x y), 4 close
//   end           4 5
//
// A close stands before every move after the first and once at the end; the closes counted are
// those before the moves.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/buffer.h"
#include "raster/mask.h"

namespace xpsrender {

enum class GlyphKind : std::uint8_t {
  Empty = 1,
  Bitmap = 2,
  FixedOutline = 3,  // filled by the non-zero rule
  FloatOutline = 4,
  FixedOutlineEvenOdd = 7,
  FloatOutlineEvenOdd = 8,
};

enum class OutlineOp : std::uint32_t {
  None = 0,
  MoveTo = 1,
  CurveTo = 2,
  LineTo = 3,
  Close = 4,
  End = 5,
  SizeHeader = 6,
};

// How far the pen moves after a glyph, in device pixels.
struct GlyphAdvance {
  float x = 0;
  float y = 0;
};

struct PDIGlyph {
  // Bytes of one bitmap row, which the graphics layer also takes as the outline box's width.
  std::uint32_t rowBytes() const { return (width + 31) / 32 * 4; }
  // What the glyph holds in memory, for the caches that count it.
  std::size_t sizeInBytes() const {
    return sizeof(PDIGlyph) + words.size() * sizeof(std::uint32_t) + (mask ? mask->memoryCost() : 0);
  }

  // Into `copy`, with its own words, or its own mask for a bitmap that fits one. False, and
  // `copy` unchanged, when memory is short.
  [[nodiscard]] bool copyTo(pmContext& memory, PDIGlyph& copy) const;

  // Word `index` of bitmap row `row`, from the words or the mask; 0 outside.
  std::uint32_t bitmapWord(std::uint32_t row, std::uint32_t index) const;

  GlyphKind kind = GlyphKind::Empty;
  std::int32_t xOffset = 0;           // device x of the left edge relative to the glyph's origin
  std::int32_t yOffset = 0;           // device y, downwards, of the top edge
  std::uint32_t width = 0;            // pixels; for an outline its box's width, truncated
  std::uint32_t rows = 0;             // likewise its height
  std::uint32_t sourceCodePoint = 0;  // left to whoever keeps the glyph
  pmBuffer<std::uint32_t> words;
  std::shared_ptr<DLMask> mask;  // a cached bitmap, in place of the words
};

inline float outlineValue(std::uint32_t word) { return std::bit_cast<float>(word); }
inline std::uint32_t outlineWord(float value) { return std::bit_cast<std::uint32_t>(value); }

}  // namespace xpsrender
