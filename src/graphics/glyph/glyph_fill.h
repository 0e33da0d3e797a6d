// Drawing one rendered glyph at a whole device pixel: with the current colour, or with a brush.
//
// Bitmaps go to the device as 1-bit masks. A glyph wholly inside the clip is painted as it is
// (for a cached glyph the device shares the glyph's own mask); one that the clip cuts is painted
// through a clip pushed on the device for the moment: a rectangle for a rectangular clip, else the
// clip's coverage of the glyph's box as a mask. Outline glyphs (very large ones) are filled as
// paths. Text darkening overstrikes bitmaps once or twice, a pixel apart at 600 dpi.
//
// Brush-filled glyphs are painted by the brush through the glyph: a bitmap becomes a mask clip
// over which the brush fills the glyph's box, an outline is filled by the brush as a path.
//
// A translucent run is painted once as a whole: the union of its glyphs becomes one mask clip
// through which the brush fills the run's box, so that where glyphs overlap the paint is laid
// once, not twice. A brush that paints in pieces fills a run set at an angle, which covers little
// of its box, as slabs of rows each only as wide as the ink in them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "graphics/geometry/glue_list.h"
#include "graphics/glyph/glyph.h"
#include "graphics/result.h"
#include "raster/clip.h"

namespace xpsrender {

class PDIState;

// How the graphics layer asks the page content to fill the current path with a brush. The path
// is emptied whatever the answer.
class PDIGlyphBrush {
 public:
  virtual PDIResult PDIBrushFill(PDIState& state, FillRule rule) = 0;
  // Whether the paint of each pixel is the same whatever shape is filled around it (a solid
  // colour), so that a fill may be laid as pieces side by side.
  virtual bool paintsInPieces() const { return false; }

 protected:
  ~PDIGlyphBrush() = default;
};

// Overstrike copies of text darkening: 0 none, 1 one, 2 two.
inline constexpr std::uint8_t kMaxDarkenText = 2;

// With the current colour; (x, y) is the glyph's origin in page pixels. Refused for a kind that
// cannot be drawn.
PDIResult PDIDrawGlyph(PDIState& state, std::int32_t x, std::int32_t y, const PDIGlyph& glyph, std::uint8_t darken = 0);

// A glyph and its origin in page pixels.
struct PDIPlacedGlyph {
  std::int32_t x = 0, y = 0;
  const PDIGlyph* glyph = nullptr;
};

// Draws the glyphs of a run with the current colour, each as PDIDrawGlyph draws it. What is the
// same for all of them is worked out once, when the painter is made: the overstrike, and whether
// the clip lets the whole run through, when a cached bitmap goes to the device as it is.
class PDIGlyphRunPainter {
 public:
  PDIGlyphRunPainter(PDIState& state, std::span<const PDIPlacedGlyph> run, std::uint8_t darken);
  PDIResult draw(const PDIPlacedGlyph& placed);

 private:
  PDIState& state_;
  std::uint8_t darken_ = 0;
  std::int64_t copies_ = 0, dx_ = 0, dy_ = 0;
  bool inside_ = false;  // every bitmap of the run lies wholly inside the clip
};

// With the brush, which paints where the glyph has ink.
PDIResult PDIBrushGlyphFill(PDIState& state, std::int32_t x, std::int32_t y, const PDIGlyph& glyph,
                            PDIGlyphBrush& brush);

// The page pixels that the run's glyphs may paint, darkened at `darken` (their overstrike copies
// too), edges outside (x1 and y1 past the last pixel); Empty when it has none.
PDIResult PDIGlyphRunBounds(const PDIState& state, std::span<const PDIPlacedGlyph> run, std::uint8_t darken,
                            PDIBox& bounds);

// Paints the run as one object with the brush, through the union of its glyphs, darkened at
// `darken` as each glyph drawn alone is.
PDIResult PDIBrushGlyphRunFill(PDIState& state, std::span<const PDIPlacedGlyph> run, PDIGlyphBrush& brush,
                               std::uint8_t darken = 0);

// A clip of the glyph's own bits in device pixels; null (and Ok) when it has none.
PDIResult PDIGlyphMaskBuild(PDIState& state, std::int32_t x, std::int32_t y, const PDIGlyph& glyph,
                            std::shared_ptr<DLClip>& clip);

// Replaces the current path by the outline, placed at the origin (x, y).
PDIResult PDIGlyphOutlineToPath(PDIState& state, const PDIGlyph& glyph, std::int32_t x, std::int32_t y);

// Empty rows above and below a bitmap's ink and, for bitmaps of one word a row, empty columns left
// and right of it.
struct PDIGlyphTrim {
  std::uint32_t left = 0, top = 0, right = 0, bottom = 0;
};
PDIGlyphTrim PDIGlyphTrimBitmap(const PDIGlyph& glyph);

// Paints a bitmap as spans through the clip, row by row.
PDIResult PDIfillmaskruns(PDIState& state, const PDIGlyph& glyph, std::int32_t x, std::int32_t y);

}  // namespace xpsrender
