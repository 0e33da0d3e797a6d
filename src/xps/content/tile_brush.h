// The base of the brushes that paint content tile by tile: VisualBrush and ImageBrush.
//
// A tile brush maps its Viewbox (a rectangle of its content) onto its Viewport (a rectangle in
// brush space), places the Viewport through its Transform, and repeats it by its TileMode. A
// kind of tile brush only says how its content is drawn: XPSTileBrushDrawContent draws it in
// content space, clipped to the viewbox's tile, under the CTM that the fill has set.
//
// The element's attributes 0 to 7 are shared: Opacity, x:Key, Transform, Viewbox, Viewport,
// TileMode, ViewboxUnits, ViewportUnits. XPSTileBrushReadAttributes checks and reads them.
#pragma once

#include <optional>

#include "graphics/brush/brush_fill.h"
#include "xps/content/resources.h"

namespace xpsrender {

class XPSTileBrush : public XPSBrush {
 public:
  XPSTileBrush(XPSBrushType type, std::pmr::memory_resource* memory, XPSContentColors* contentColors)
      : XPSBrush(type, memory, contentColors) {}

  // Fills the current path with the tiles, under the constant alpha times the brush's Opacity.
  XPSResult XPSBrushFill(XPSJob& job, PDIState& state, FillRule rule) final;

  // Draws the content once, in content space (the viewbox's coordinates). Ok or Special when it
  // drew or had nothing to draw; NonOpaque when it needs transparency that the page lacks. An
  // image's viewbox may have no width or height, which only its image can give a size: the image
  // brush is then called in brush space, and maps its viewbox onto the viewport itself.
  virtual XPSResult XPSTileBrushDrawContent(XPSJob& job, PDIState& state) = 0;
  // What the samples of the content, as the brush has drawn it so far, show as alpha.
  virtual PDIContentAlpha XPSTileBrushContentAlpha() const { return {PDIContentAlpha::Kind::Mixed}; }

  PDIBox viewbox;       // x0, y0, x1, y1 in content space
  PDIBox viewport;      // x0, y0, x1, y1 in brush space
  PDIMatrix transform;  // brush space to the user space of the fill
  PDITileMode tileMode = PDITileMode::None;
  // False when the viewport has no area, or a visual's viewbox none: the brush draws nothing.
  bool paints = false;
  // The pattern cell of the last fill, for the next ones on the same page: a brush of a dictionary
  // part lives on from page to page, and a cell holds the colours, text and screens of its page.
  PDITileCellCache cellCache;
  std::uint32_t cellCachePage = 0;  // the job's page count when the cell was made
  // Its mean colour, kept likewise, and only for fills as deep in visuals: deeper ones may find
  // the content's own visuals past the limit of nesting.
  PDITileAverageCache averageCache;
  std::uint32_t averageCacheDepth = 0;
  // The kind of object that the content was last drawn as, where it is all of one kind (an image).
  std::optional<XPSObjectKind> contentKind;
};

inline constexpr std::size_t kTileBrushOpacity = 0;

// The viewbox's origin and size mapped onto the viewport, as a content-to-brush matrix.
PDIMatrix XPSViewboxToViewport(double x, double y, double width, double height, const PDIBox& viewport);

// The shared attributes of a tile brush element: Viewbox, Viewport and both units are required
// (StructureError), and sizes must not be negative (InvalidValue). Every check is made and logged;
// the last failure is answered. An image brush names its image part in its messages. The key
// moves into the brush.
XPSResult XPSTileBrushReadAttributes(XPSParser& parser, ElementRecord& record, XPSTileBrush& brush,
                                     std::string_view image = {});

}  // namespace xpsrender
