// Bold simulation: widens a glyph by one fiftieth of the em, and lengthens its metrics to match.
//
// The outline is pushed out along the bisector of each corner. Faces of some East Asian families,
// and faces whose names are stored as UTF-16, have contours that do not follow the orientation
// rule; their contours are put right first (outer ones clockwise, holes counter-clockwise).
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRIGONOMETRY_H

namespace xpsrender {

// Outline and bitmap slots only; errors leave the glyph emboldened as far as it got.
void emboldenGlyphSlot(FT_GlyphSlot slot);

// Moves every point by `strength` / 2 (26.6) outwards.
FT_Error emboldenOutline(FT_Outline* outline, FT_Pos strength, FT_Face face);

bool faceNeedsEmboldenFix(FT_Face face);

// Where a point of the outline goes that the contour enters in direction `in` and leaves in
// direction `out`: by `shift` away from the origin on each axis, and by `shift` along the bisector
// of its corner turned by `rotation`.
FT_Vector emboldenedPoint(FT_Vector point, FT_Angle in, FT_Angle out, FT_Pos shift, FT_Angle rotation);

// Reverses the contours that run the wrong way for their nesting depth. Its records come from
// `memory`; without them the outline is left as it is.
void orientContours(FT_Outline& outline, FT_Memory memory);

}  // namespace xpsrender
