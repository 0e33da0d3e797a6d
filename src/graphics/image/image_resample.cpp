// The resampled grid: for magnified images that are upright or turned by quarter turns, tiles hold
// the source pixels themselves and the device scales them as it draws each raster. Tile edges lie
// on the device pixels where the sampled source pixel changes, so that each tile maps whole source
// pixels onto its box, and no tile crosses a band edge, so that each raster lies in one band row.
#include <algorithm>
#include <cmath>

#include "base/checked.h"
#include "graphics/image/image_grid.h"
#include "graphics/state.h"

namespace xpsrender {
namespace {

constexpr std::int64_t kPixelBudgetBits = 0x100000;  // source samples of one tile: a megabit
constexpr std::int64_t kMinimumPieceBytes = 1024;
constexpr std::int64_t kRestSlackPercent = 15;  // how much longer than a piece a last piece may be

// The source pixels along one device axis: device pixel D samples source pixel
// floor(inverse × (D + 0.5) + offset) of count.
struct Axis {
  double inverse = 1;
  double offset = 0;
  std::int32_t count = 0;
  std::int32_t deviceFirst = 0, deviceLast = -1;
  std::int64_t piece = 1;  // source pixels a piece
  std::int32_t band = 0;   // pieces end at band edges; 0 for none
  std::int32_t phase = 0;

  std::int64_t raw(std::int64_t d) const {
    return static_cast<std::int64_t>(std::floor(inverse * (static_cast<double>(d) + 0.5) + offset));
  }
  std::int32_t source(std::int64_t d) const {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(raw(d), 0, count - 1));
  }
};

// The last device pixel from `from` on whose source pixel lies before the boundary `edge` in the
// axis's direction (below it for a rising axis, above it for a falling one).
std::int64_t lastBefore(const Axis& axis, std::int64_t from, std::int64_t edge) {
  const bool rising = axis.inverse > 0;
  const auto before = [&](std::int64_t d) { return rising ? axis.raw(d) < edge : axis.raw(d) > edge; };
  const double target = rising ? static_cast<double>(edge) : static_cast<double>(edge) + 1;
  auto d = saturate<std::int64_t>(std::floor((target - axis.offset) / axis.inverse - 0.5));
  d = std::clamp<std::int64_t>(d, from, axis.deviceLast);
  while (d > from && !before(d)) --d;
  while (d < axis.deviceLast && before(d + 1)) ++d;
  return d;
}

// Cuts the axis into pieces of about `piece` source pixels; a rest of up to 15 % more is taken in
// one piece. Each piece is at least one device pixel, so the walk always ends. The device spreads
// a piece's source pixels evenly over its device pixels, so a piece of several source pixels holds
// each of them whole: where a band edge or the box cuts a source pixel, the part of it on either
// side is a piece of its own.
bool cutAxis(const Axis& axis, std::pmr::vector<IMGPiece>& pieces) {
  const bool rising = axis.inverse > 0;
  const std::int64_t piece = std::max<std::int64_t>(axis.piece, 1);
  const std::int64_t slack = piece * kRestSlackPercent / 100;
  for (std::int64_t d = axis.deviceFirst; d <= axis.deviceLast;) {
    const std::int32_t s = axis.source(d);
    std::int64_t last = axis.deviceLast;
    if (axis.raw(d - 1) == axis.raw(d)) {
      last = lastBefore(axis, d, axis.raw(d) + (rising ? 1 : -1));  // the rest of a cut source pixel
    } else if (rising) {
      const std::int64_t edge = s + piece;
      if (edge + slack < axis.count) last = lastBefore(axis, d, edge);
    } else {
      const std::int64_t edge = s - piece;
      if (edge - slack >= 0) last = lastBefore(axis, d, edge);
    }
    if (axis.band > 0) {
      const std::int64_t within = floorModulo<std::int64_t>(d + axis.phase, axis.band);
      last = std::min(last, d - within + axis.band - 1);
    }
    last = std::clamp(last, d, std::int64_t{axis.deviceLast});
    // Ending inside a source pixel that is not its first, it ends before that pixel.
    if (axis.raw(last) == axis.raw(last + 1) && axis.raw(last) != axis.raw(d))
      last = std::clamp(lastBefore(axis, d, axis.raw(last)), d, last);
    const std::int32_t t = axis.source(last);
    pieces.push_back({static_cast<std::int32_t>(d), static_cast<std::int32_t>(last), std::min(s, t), std::max(s, t)});
    d = last + 1;
  }
  return true;
}

// The two axes of the image on the device: x first, y second.
struct Axes {
  Axis x, y;
  bool turned = false;  // device x runs along source rows
};

bool axesOf(const IMGImage& image, Axes& axes) {
  const std::int32_t o = IMGClassifyMatrix(image.matrix[0], image.matrix[1], image.matrix[2], image.matrix[3]);
  if (o < 0) return false;
  const auto& m = image.inverse;
  axes.turned = (o & 1) != 0;
  // Upright and mirrored: x' = a'X + tx', y' = d'Y + ty'. Turned: y' = b'X + ty', x' = c'Y + tx'.
  axes.x = axes.turned ? Axis{m[1], m[5], image.height} : Axis{m[0], m[4], image.width};
  axes.y = axes.turned ? Axis{m[2], m[4], image.width} : Axis{m[3], m[5], image.height};
  axes.x.deviceFirst = image.deviceX, axes.x.deviceLast = image.deviceX + image.deviceWidth - 1;
  axes.y.deviceFirst = image.deviceY, axes.y.deviceLast = image.deviceY + image.deviceHeight - 1;
  if (axes.x.inverse == 0 || axes.y.inverse == 0) return false;

  // Piece sizes: a tile holds about a megabit of samples and one band of rows, and the rows
  // buffered stay within the row budget.
  const std::int64_t bits = std::max<std::int64_t>(image.colorComponents, 1) * image.bitsPerComponent;
  const std::int64_t budget = std::max<std::int64_t>(kPixelBudgetBits / bits, 1);
  const std::int64_t band = std::max(image.bandHeight, 1);
  const std::int64_t rowBytes = (std::max<std::int64_t>(image.width, 1) * bits + 7) / 8 / 4 * 4 + 4;
  const std::int64_t rowLimit = std::min<std::int64_t>(kIMGRowBudgetBytes / rowBytes + 1, image.height);
  const std::int64_t pixelBytes = std::max<std::int64_t>((bits + 7) / 8, 1);
  const auto visible = [](const Axis& axis) {
    return std::min<std::int64_t>(
        static_cast<std::int64_t>(std::ceil((axis.deviceLast - axis.deviceFirst + 1) * std::fabs(axis.inverse))) + 1,
        axis.count);
  };
  // Along source rows, and along source columns, whichever device axes they lie on.
  Axis& rows = axes.turned ? axes.x : axes.y;
  Axis& columns = axes.turned ? axes.y : axes.x;
  const std::int64_t cols = visible(columns), lines = visible(rows);
  const std::int64_t perBand = std::max<std::int64_t>(1, static_cast<std::int64_t>(band * std::fabs(axes.y.inverse)));
  std::int64_t tileRows = 0, tileColumns = 0;
  if (!axes.turned) {
    if (budget >= cols) {
      tileRows = std::min({budget / cols + 1, perBand, rowLimit});
      tileColumns = cols;
    } else {
      tileRows = std::min({perBand, rowLimit, lines});
      tileColumns = std::min(budget / tileRows + 1, cols);
    }
  } else {
    tileColumns = std::min(perBand, cols);
    tileRows = std::min({lines, budget / tileColumns + 1, rowLimit});
  }
  tileColumns = ceilDivide(cols, ceilDivide(cols, std::max<std::int64_t>(tileColumns, 1)));
  // Pieces of at least a kilobyte of samples, so that no sliver of a raster reaches the page.
  columns.piece = std::max(tileColumns, std::max<std::int64_t>(1, kMinimumPieceBytes / (lines * pixelBytes)));
  rows.piece = std::max(tileRows, std::max<std::int64_t>(1, kMinimumPieceBytes / (cols * pixelBytes)));
  axes.y.band = static_cast<std::int32_t>(band);
  axes.y.phase = image.gridPhaseY;
  axes.x.phase = image.gridPhaseX;
  return true;
}

// The raster orientation and whether rows go in reversed, by the matrix's orientation code.
void orientationOf(std::int32_t code, std::uint8_t& orientation, bool& reversed) {
  constexpr std::uint8_t kOrientation[] = {0, 1, 2, 3, 2, 3, 0, 1};
  orientation = kOrientation[code & 7];
  reversed = code == 4 || code == 5 || code == 6 || code == 7;
}

}  // namespace

bool IMGResamplePieces(const IMGImage& image, std::pmr::vector<IMGPiece>& xs, std::pmr::vector<IMGPiece>& ys) {
  Axes axes;
  if (!axesOf(image, axes)) return false;
  xs.clear(), ys.clear();
  return cutAxis(axes.x, xs) && cutAxis(axes.y, ys);
}

bool IMGResampleScaleOk(std::span<const IMGPiece> pieces, std::int32_t scale) {
  if (pieces.empty()) return false;
  return std::all_of(pieces.begin(), pieces.end(), [&](const IMGPiece& p) {
    return std::int64_t{p.deviceLast} - p.deviceFirst + 1 >=
           std::int64_t{scale} * (std::int64_t{p.sourceLast} - p.sourceFirst + 1);
  });
}

IMGResult IMGPrepareResampled(IMGImage& image) {
  image.tiles.clear();
  image.rowWindow = 1;
  if (image.width <= 0 || image.height <= 0 || image.deviceWidth <= 0 || image.deviceHeight <= 0) return IMGResult::Ok;
  const std::int32_t code = IMGClassifyMatrix(image.matrix[0], image.matrix[1], image.matrix[2], image.matrix[3]);
  if (code < 0) return IMGResult::NoGrid;
  return catchOutOfMemory(IMGResult::NoMemory, [&] {
    std::pmr::vector<IMGPiece> xs(&image.memory), ys(&image.memory);
    if (!IMGResamplePieces(image, xs, ys)) return IMGResult::NoGrid;
    const auto count = checkedMultiply(xs.size(), ys.size());
    if (!count || *count > (std::size_t{1} << 24)) return IMGResult::NoGrid;
    image.tiles.reserve(*count);
    std::uint8_t orientation = 0;
    bool reversed = false;
    orientationOf(code, orientation, reversed);
    const bool turned = (code & 1) != 0;
    const bool color = (image.flags & IMGImage::kHasColor) != 0;
    // The tiles go in source row order, those of one source row in the grid's order: the pieces'
    // places are sorted so, and each tile made once where it goes.
    struct Place {
      std::int32_t sourceRow;
      std::uint32_t y, x;  // the pieces' indices
    };
    std::pmr::vector<Place> places(&image.memory);
    places.reserve(*count);
    for (std::size_t y = 0; y < ys.size(); ++y)
      for (std::size_t x = 0; x < xs.size(); ++x)
        places.push_back(
            {(turned ? xs[x] : ys[y]).sourceFirst, static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(x)});
    std::stable_sort(places.begin(), places.end(),
                     [](const Place& a, const Place& b) { return a.sourceRow < b.sourceRow; });
    for (const Place& place : places) {
      const IMGPiece& x = xs[place.x];
      const IMGPiece& y = ys[place.y];
      const IMGPiece& columns = turned ? y : x;
      const IMGPiece& rows = turned ? x : y;
      IMGTile& tile = image.tiles.emplace_back();
      tile.x0 = tile.cellX0 = x.deviceFirst, tile.x1 = tile.cellX1 = x.deviceLast;
      tile.y0 = y.deviceFirst, tile.y1 = y.deviceLast;
      tile.srcColFirst = columns.sourceFirst, tile.srcColLast = columns.sourceLast;
      tile.srcRowFirst = rows.sourceFirst, tile.srcRowLast = rows.sourceLast;
      tile.flags = static_cast<std::uint16_t>(IMGTile::kResampled | (color ? IMGTile::kHasColor : IMGTile::kNeedsMask));
      tile.orientation = orientation;
      tile.reversedRows = reversed;
      tile.planeRows = static_cast<std::uint32_t>(tile.srcRowLast - tile.srcRowFirst + 1);
      image.rowWindow = std::max(image.rowWindow, static_cast<std::int32_t>(tile.planeRows));
    }
    return IMGResult::Ok;
  });
}

}  // namespace xpsrender
