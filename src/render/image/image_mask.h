// The renderers of 1-bit image masks: where a mask image marks its pixels, not what colour they
// have. Unlike the span renderers they walk the source: each buffered source row (or, for a
// quarter turn, each source column) covers a run of device rows, and eight device pixels at a time
// are gathered in a byte and stored into every one of those rows of the tile's first plane, a
// 1-bit plane. Before that the tile's coverage is cleared outside the image's device rows and
// columns.
//
// Device positions are taken from the image matrix and source positions from its inverse, both
// brought to 32.32 by truncating the value times 2^32. Only rows inside the buffered window are
// ever read; a position outside it samples nothing.
#pragma once

#include "render/image/span_renderer.h"

namespace xpsrender {

// Chooses by the matrix and the polarity: the axis renderer when the matrix's b (device y per
// source column) is within 1e-10 of 0, else the quarter-turn renderer; polarity 1 copies the
// source bits, any other inverts them (a pixel that samples nothing stays 0 either way).
void IMGMaskDispatch(const IMGSpanContext& context, const IMGSpanSource& source, IMGSpanTile& tile);

}  // namespace xpsrender
