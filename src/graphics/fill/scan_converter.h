// Fills a glue list through a clip node onto a device: the back end of every filled area.
#pragma once

#include <cstdint>
#include <memory_resource>

#include "graphics/clip/clip_node.h"
#include "graphics/fill/fill_device.h"
#include "graphics/fill/monotone_fill.h"
#include "graphics/fill/ring_rows.h"
#include "graphics/geometry/glue_list.h"
#include "graphics/result.h"

namespace xpsrender {

struct PDIFillOptions {
  std::uint32_t rule = 0;  // 0 non-zero, 1 even-odd; any other is BadFillRule
  PixelRule pixels = PixelRule::Centre;
  // A rectangle that rounds to no pixel still paints the one it lies on where the clip holds it.
  bool widenThinRectangles = true;
};

// Paints the list's region within the node. The list may be rewritten (tidied, cut to the clip
// box) and is emptied once its edges are taken. Nothing to paint (no node, an empty node, fewer than two points, a box
// outside the clip) is success; the first failure of the device is returned. A path of many small
// polygons takes its working lists from `kept`, where given, and else makes them in `memory`.
GlueResult PDIFillScanConvert(PDIFillDevice& device, PDIGlueList& list, const PDIClipNode* clip,
                              const PDIFillOptions& options,
                              std::pmr::memory_resource* memory = std::pmr::get_default_resource(),
                              PDIUnionScratch* kept = nullptr);
// The same, for a list of parts one after the other (PDIGlueList::appendReduced), each of one
// subpath, given in `cut` as PDIClipPathToRect cuts each to the clip's bounds widened by a pixel.
// A ring's polygons are kept in `rings`, where given, for the next ring's.
GlueResult PDIFillScanConvertParts(PDIFillDevice& device, PDIGlueList& list, const PDIClipNode* clip,
                                   const PDIFillOptions& options, std::pmr::memory_resource* memory,
                                   std::span<const PDIGlueList* const> cut, PDIRingRows::Kept* rings = nullptr);

// Paints the held polygons as PDIFillScanConvert paints their glue list (PDIHeldPolygons::toGlue),
// making the list in `list` only where the fill has to look at it; the polygons are released once
// their list is made.
GlueResult PDIFillHeldOutline(PDIFillDevice& device, PDIHeldPolygons& held, PDIGlueList& list, const PDIClipNode* clip,
                              const PDIFillOptions& options,
                              std::pmr::memory_resource* memory = std::pmr::get_default_resource(),
                              PDIUnionScratch* kept = nullptr);

// The pixels, inclusive, that a clip of one rectangle (its box alone, or a polygon that is one
// rectangle) lets through under the centre rule: a pixel rectangle filled through it paints just
// the part of it that lies within these (none where x0 > x1 or y0 > y1).
struct PDIPixelBox {
  std::int32_t x0, x1, y0, y1;
};
PDIPixelBox PDIRectangleClipPixels(const PDIClipNode& clip);

// Whether the list is a move-to and three line-tos (perhaps a fourth back to the start) making an
// axis-parallel rectangle whose corners agree to the pixel; the box in 24.8 when it is.
bool PDIGlueIsPixelRect(const PDIGlueList& list);

// When `rect`, a pixel rectangle or the part of one that counts, holds no pixel centre across a
// side, rewrites `list` as the rectangle of the pixels that it keeps under the centre rule, a thin
// side keeping the pixel it lies on (as a fill of it paints them), and answers true.
bool PDIGlueWidenThinRect(PDIGlueList& list, const PDIBox& rect);

}  // namespace xpsrender
