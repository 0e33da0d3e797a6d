// What the two tile grids share inside the image layer.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <span>
#include <utility>
#include <vector>

#include "graphics/image/image_layer.h"

namespace xpsrender {

// Bytes of source rows that one tile may need buffered at once, on either grid.
constexpr std::int64_t kIMGRowBudgetBytes = 4 * 1024 * 1024;
// The same for a tile turned by an angle that no quarter turn gives. Its rows are drawn through a
// coverage mask, and tiles cut that small cost the band renderers more than their rows save: at
// high resolutions a band-high tile already fits this, and only a large image shrunk much is cut.
constexpr std::int64_t kIMGTurnedRowBudgetBytes = 8 * kIMGRowBudgetBytes;

// One piece of a resampled grid along a device axis: device pixels first to last, inclusive, and
// the source pixels (columns or rows) that they sample, lowest first.
struct IMGPiece {
  std::int32_t deviceFirst, deviceLast;
  std::int32_t sourceFirst, sourceLast;
};

// The source rows or columns that a tile's walk may read along one axis, [low, high] cut to the
// bounds given: its positions are linear in the pixel and the row, so they lie between those of
// its corners. Where the positions down the rows could wrap, the bounds stand.
std::pair<std::int64_t, std::int64_t> IMGTileReadRange(const IMGTile& tile, IMGFixed start, IMGFixed perPixel,
                                                       IMGFixed perRow, std::int64_t low, std::int64_t high);

// The pieces of an upright or quarter-turned image along device x and device y; false for any
// other matrix.
bool IMGResamplePieces(const IMGImage& image, std::pmr::vector<IMGPiece>& xs, std::pmr::vector<IMGPiece>& ys);

// Whether every piece spans at least `scale` device pixels a source pixel; false without pieces.
bool IMGResampleScaleOk(std::span<const IMGPiece> pieces, std::int32_t scale);

// The resampled grid: tiles of source pixels in the order in which their rows arrive.
IMGResult IMGPrepareResampled(IMGImage& image);

}  // namespace xpsrender
