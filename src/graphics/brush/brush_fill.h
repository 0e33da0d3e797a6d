// Filling an area with a brush that is more than a colour: gradients, which paint the area's
// clip box themselves, and tiled content (visuals and images), which this layer repeats over the
// area tile by tile, through a pattern cell that the device repeats, or, for tiles smaller than a
// device pixel, as the content's average colour.
//
// The area is the current path under the current clip. Each fill puts back everything it changes
// in the state (CTM, path, clip, device, constant alpha) and leaves the path empty.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "display/pattern.h"
#include "graphics/state.h"
#include "render/composite/compositor.h"

namespace xpsrender {

// How tiled content repeats: the values of the XPS TileMode.
enum class PDITileMode : std::uint32_t { None = 0, Tile = 1, FlipX = 2, FlipY = 3, FlipXY = 4 };

// Whether a brush's content is the same along one device axis under the current CTM: Rows when
// its colour depends on x alone (over a rectangle every row is alike), Columns when on y alone.
enum class PDIBrushRepeat : std::uint32_t { None = 0, Rows = 1, Columns = 2 };

// A painter of brush content: draws its content through the current clip under the current CTM.
// Answers Ok or Empty (nothing to draw) for success, NoTransparency to refuse partial alpha on a
// page without transparency, anything else for a failure.
class PDIBrushPainter {
 public:
  virtual PDIResult PDIBrushPaint(PDIState& state) = 0;
  // How the content repeats under the state's CTM: only where painting a rectangle of pixels
  // gives exactly the same pixels in every row (or column) that the clip does not cut.
  virtual PDIBrushRepeat PDIBrushRepeats(const PDIState&) const { return PDIBrushRepeat::None; }
  // A device box beyond which the content paints nothing under the state's CTM, whatever the
  // path and clip; none when the content may reach anywhere.
  virtual std::optional<PDIBox> PDIBrushExtent(const PDIState&) const { return std::nullopt; }

 protected:
  ~PDIBrushPainter() = default;
};

// The mean of tiled content: in the blend space's components (0 to 1) with its coverage as alpha,
// or, on a page without a blend space, in the device's colorants over paper.
struct PDIAverageColor {
  std::array<float, 4> components{};
  std::uint32_t count = 0;
  float alpha = 1;
  bool device = false;
};

// What a tile's content is known to show as alpha: every sample one alpha, or more than one.
struct PDIContentAlpha {
  enum class Kind : std::uint8_t { Unknown, Mixed, One };
  Kind kind = Kind::Unknown;
  std::uint8_t alpha = 0;  // of One
};

// A painter of tiled content, which can also stand for its content by one colour.
class PDITilePainter : public PDIBrushPainter {
 public:
  // The space in which content is averaged, and the conversions it needs; null when the page has
  // no blend space (the content is then averaged in device colours over paper).
  virtual DLXOwner* PDIBrushBlendSpace(std::shared_ptr<DLColorSpace>& space) = 0;
  // Makes the mean colour current, the constant alpha multiplied by its alpha.
  virtual PDIResult PDIBrushSetAverage(PDIState& state, const PDIAverageColor& color) = 0;
  // A fill that stands for the painted content (its pattern cell, or its mean colour) lies between
  // these two: where the content is all of one kind of object (an image), that kind is current for
  // it, so that it converts, screens and tags as the content drawn tile by tile would. A pattern
  // cell gives the object class that all of its content was drawn under, when it knows one.
  virtual PDIResult PDIBrushBeginContentFill(PDIState&, std::optional<std::uint32_t> /*objectClass*/) {
    return PDIResult::Ok;
  }
  virtual void PDIBrushEndContentFill(PDIState&) {}
  // Whether every sample of the content, as it has been drawn so far, has one alpha.
  virtual PDIContentAlpha PDIBrushContentAlpha() { return {}; }

 protected:
  ~PDITilePainter() = default;
};

// A tiled brush's last pattern cell, used again while the brush fills under the same
// brush-to-device matrix (up to whole device pixels of translation) on devices of one format,
// for the same kind of drawing: content drawn into an opacity mask composes otherwise than on
// the page, so a cell drawn for one never serves the other.
struct PDITileCellCache {
  std::shared_ptr<DLPatternCell> cell;
  RasterFormatCode format;
  std::array<float, 6> placement{};          // a, b, c, d and the offset of the content within the cell
  std::optional<std::uint32_t> objectClass;  // that all of the cell was drawn under, when one
  bool maskContent = false;                  // drawn as the content of an opacity mask
};

// A tiled brush's mean colour, from the first fill that averaged its tiles, for the fills after it
// while the content paints alike. The content is painted for its mean onto a raster that the
// viewport alone maps, whatever the fill, so the mean depends only on the raster's kind: its blend
// space, or without one its format. The owner keeps the cache to one page and one depth of nested
// content; a mask's content, which opens its groups otherwise, neither reads it nor fills it.
struct PDITileAverageCache {
  std::optional<PDIAverageColor> mean;
  DLDrawnClasses classes;               // that the content was drawn under
  std::shared_ptr<DLColorSpace> space;  // the blend space, or none
  RasterFormatCode format;              // without one
};

// A tiled brush: one tile of content in brush space, and how it maps and repeats onto the page.
struct PDITileBrush {
  PDIBox viewport;   // the tile in brush space: x0, y0, x1, y1
  PDIMatrix matrix;  // brush space to the user space current at the fill
  PDITileMode mode = PDITileMode::None;
  PDITileCellCache* cache = nullptr;            // the brush's own, or none
  PDITileAverageCache* averageCache = nullptr;  // the same
};

// Tiles past this many are not drawn one by one: without a pattern cell, the brush is averaged.
inline constexpr std::int64_t kPDIMaxTiles = 1 << 16;

// Fills the current path by the rule with a gradient: the clip is met with the path and the
// painter covers the clip (the path replaced by the clip's device box). Ok also when the clip
// leaves nothing; NoTransparency passed on; BrushFailed for a painter's failure.
PDIResult PDIBrushFillGradient(PDIState& state, PDIBrushPainter& painter, FillRule rule);

// Fills the current path by the rule with tiled content; the painter draws one tile, its CTM set
// to the tile's place and its clip to the tile. `tileByTile` forbids the pattern cell. Ok also
// when nothing shows (empty clip, singular matrix); NoTransparency passed on; BrushFailed for a
// painter's failure.
PDIResult PDIBrushFillTiles(PDIState& state, const PDITileBrush& brush, PDITilePainter& painter, FillRule rule,
                            bool tileByTile = false);

// The device box of `area`, a rectangle in brush space, under the brush matrix and the state's
// CTM, widened by two pixels on each side for the hair that tiles are widened by, for a sliver
// widened to a pixel, for a curve flattened to a pixel and for rounding. None where a term on the
// way is so large (over 2^17) that the drawing's float rounding could move the content by more.
std::optional<PDIBox> PDIBrushSpaceExtent(const PDIState& state, const PDIMatrix& brush, const PDIBox& area);
// That box of the one tile of a brush that does not repeat (TileMode None), beyond which the
// tiles' fill paints nothing; none for a brush that repeats.
std::optional<PDIBox> PDITileBrushExtent(const PDIState& state, const PDITileBrush& brush);

// Intersects the clip with the viewport rectangle, widened by a hair so that tiles meet.
PDIResult PDIBrushViewportClip(PDIState& state, const PDIBox& viewport);

}  // namespace xpsrender
