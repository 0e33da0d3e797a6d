// One clip region: an inclusive box, and maybe a polygon within it under its own fill rule.
// Polygons are shared between the nodes of the stack and the cache, never copied.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "graphics/geometry/glue_list.h"
#include "graphics/result.h"

namespace xpsrender {

class PDISubpathIndex;
struct PDIClipRows;

struct PDIClipPolygon {
  PDIGlueList list;
  FillRule rule = FillRule::NonZero;
  bool rectangle = false;  // the list is one axis-parallel rectangle, exactly in 24.8
  // The list's subpaths by their boxes, made when a large region is first met with another; it
  // only describes the list and so leaves the polygon unchanged.
  mutable std::shared_ptr<const PDISubpathIndex> index;
  // The box of the list's points (see PDIGlueReach), made when the list is first met with another
  // and kept for later meetings: one whose box holds it sweeps every subpath, without the index.
  mutable std::optional<PDIBox> reach;
  // The list's spans row by row, made once fills through the polygon have swept as many rows as
  // it has (the strips of a gradient each meet the same clip), so that later fills read them
  // instead of sweeping the polygon again. Like the index it only describes the list.
  mutable std::shared_ptr<const PDIClipRows> rows;
  mutable std::int64_t sweptRows = 0;  // the rows of the polygon that fills have swept so far
  mutable bool rowsTooLarge = false;   // its spans would take more room than they may keep
  // The pixels that fills under the centre rule may paint through a clip of this polygon, and the
  // clip box they were found for: the clip of a canvas serves each of its many children alike.
  struct CentrePixels {
    PDIBox box;
    std::int32_t x0, x1, y0, y1;
  };
  mutable std::optional<CentrePixels> centrePixels;
  // The pixels that a clip of this rectangle passes whole to glyphs (inclusive, in 64 bits), and the
  // clip box they were found for: each glyph run of a clipped canvas asks it.
  struct WholePixels {
    PDIBox box;
    std::int64_t x0, y0, x1, y1;
  };
  mutable std::optional<WholePixels> wholePixels;
};

// Whether the list is a move-to and three line-tos (perhaps a fourth back to the start) whose
// corners form an axis-parallel rectangle exactly in 24.8.
bool PDIGlueIsExactRect(const PDIGlueList& list);

struct PDIClipNode {
  PDIBox box;                                     // x1 and y1 inclusive
  std::shared_ptr<const PDIClipPolygon> polygon;  // null: the box alone
  bool empty = false;

  // The box, met with the polygon's box when there is one.
  PDIBox bounds() const;
};

enum class ClipClass : std::uint32_t { Inside = 1, Outside = 2, Partly = 3 };

// How a box lies against the node: inside only when the node is its box alone.
ClipClass PDIClipRectClassify(const PDIBox& box, const PDIClipNode* node);

}  // namespace xpsrender
