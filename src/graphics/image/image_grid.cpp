// The scanline tile grid: device rectangles 32 columns wide or a multiple of it, aligned to bands,
// each with the source rows it needs and its 32.32 start position and steps.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "base/checked.h"
#include "base/trace.h"
#include "graphics/image/image_grid.h"
#include "graphics/image/image_layer.h"
#include "graphics/state.h"
#include "render/image/span_walk.h"

namespace xpsrender {
namespace {

__extension__ using Wide = __int128;

constexpr double kZero = 5e-6;
constexpr auto kRowBudget = static_cast<double>(kIMGRowBudgetBytes);

IMGFixed saturateWide(Wide value) {
  constexpr Wide high = std::numeric_limits<IMGFixed>::max();
  constexpr Wide low = std::numeric_limits<IMGFixed>::min();
  return static_cast<IMGFixed>(std::clamp(value, low, high));
}

std::int32_t floor32(std::int64_t value) {
  return static_cast<std::int32_t>(floorDivide<std::int64_t>(value, 32) * 32);
}

struct Point {
  double x, y;
};

Point inverseOf(const IMGImage& image, double x, double y) {
  const auto& m = image.inverse;
  return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}

// The orientation key of a matrix: each of a, b, c, d classed 0, 1 (positive) or 3 (negative).
std::int32_t orientationKey(double a, double b, double c, double d) {
  const auto code = [](double v) { return v > -kZero && v < kZero ? 0 : v < 0 ? 3 : 1; };
  return code(a) * 64 + code(b) * 16 + code(c) * 4 + code(d);
}

// The key of each orientation code of IMGClassifyMatrix, by code: the even codes keep the axes
// (upright, half turn, the two mirrors), the odd ones swap them (the quarter turns).
constexpr std::array<std::int32_t, 8> kOrientationKeys = {65, 52, 195, 28, 193, 20, 67, 60};

std::int32_t orientationOfKey(std::int32_t key) {
  const auto found = std::find(kOrientationKeys.begin(), kOrientationKeys.end(), key);
  return found == kOrientationKeys.end() ? -1 : static_cast<std::int32_t>(found - kOrientationKeys.begin());
}

bool isAxisKey(std::int32_t key) {
  const std::int32_t orientation = orientationOfKey(key);
  return orientation >= 0 && orientation % 2 == 0;
}
bool isQuarterKey(std::int32_t key) {
  const std::int32_t orientation = orientationOfKey(key);
  return orientation >= 0 && orientation % 2 == 1;
}

std::int32_t floorToInt(double v) { return saturate<std::int32_t>(std::floor(v)); }
std::int32_t ceilToInt(double v) { return saturate<std::int32_t>(std::ceil(v)); }

// The steps of one tile from the centres of its first and last pixels inside the footprint.
void tileSteps(const IMGImage& image, IMGTile& tile, std::int32_t x0) {
  const std::int32_t xe = std::min(tile.x1, image.deviceX + image.deviceWidth - 1);
  const std::int32_t ye = std::min(tile.y1, image.deviceY + image.deviceHeight - 1);
  Point first = inverseOf(image, x0 + 0.5, tile.y0 + 0.5);
  Point last = inverseOf(image, std::nextafter(xe + 0.5, double(xe)), std::nextafter(ye + 0.5, double(ye)));
  const std::int64_t nx = std::int64_t{xe} - x0;
  const std::int64_t ny = std::int64_t{ye} - tile.y0;
  const auto& m = image.inverse;
  const std::int32_t key = orientationKey(m[0], m[1], m[2], m[3]);
  if (!isAxisKey(key) && !isQuarterKey(key)) {
    tile.stepXPerPixel = IMGFixedFromDouble(m[0]);
    tile.stepYPerPixel = IMGFixedFromDouble(m[1]);
    tile.stepXPerRow = IMGFixedFromDouble(m[2]);
    tile.stepYPerRow = IMGFixedFromDouble(m[3]);
    tile.startX = IMGFixedFromDouble(first.x);
    tile.startY = IMGFixedFromDouble(first.y);
    return;
  }
  // Positions of an axis-parallel walk are kept inside the image, so that rounding never takes
  // the first or last pixel of the footprint outside it.
  const auto clampTo = [](double v, std::int32_t size) {
    return v < 0 ? 0.0 : v >= size ? std::nextafter(double(size), 0.0) : v;
  };
  first = {clampTo(first.x, image.width), clampTo(first.y, image.height)};
  last = {clampTo(last.x, image.width), clampTo(last.y, image.height)};
  IMGFixed fx = IMGFixedFromDouble(first.x), fy = IMGFixedFromDouble(first.y);
  const IMGFixed lx = IMGFixedFromDouble(last.x), ly = IMGFixedFromDouble(last.y);
  const auto step = [](IMGFixed& from, IMGFixed to, std::int64_t n, double single) {
    return n > 0 ? IMGFixedStep(from, to, static_cast<std::uint32_t>(std::min<std::int64_t>(n, UINT32_MAX)))
                 : IMGFixedFromDouble(single);
  };
  tile.stepXPerPixel = tile.stepYPerPixel = tile.stepXPerRow = tile.stepYPerRow = 0;
  if (isAxisKey(key)) {
    tile.stepXPerPixel = step(fx, lx, nx, m[0]);
    tile.stepYPerRow = step(fy, ly, ny, m[3]);
  } else {
    tile.stepYPerPixel = step(fy, ly, nx, m[1]);
    tile.stepXPerRow = step(fx, lx, ny, m[2]);
  }
  tile.startX = fx;
  tile.startY = fy;
}

// Each tile gets steps of its own: one tile's steps, carried to the next, would drift away from
// the rows that the next tile buffers. A tile that starts left of the footprint is set up from
// the footprint's first column and moved back.
void setTileSteps(const IMGImage& image, IMGTile& tile) {
  if (tile.x0 >= image.deviceX) {
    tileSteps(image, tile, tile.x0);
    return;
  }
  tileSteps(image, tile, image.deviceX);
  const std::int64_t k = std::int64_t{image.deviceX} - tile.x0;
  tile.startX = IMGFixedMultiplyAdd(tile.startX, tile.stepXPerPixel, -k);
  tile.startY = IMGFixedMultiplyAdd(tile.startY, tile.stepYPerPixel, -k);
}

// A translucent tile is cut to the columns whose pixels may sample the image, rounded out to whole
// words of coverage within its cell of the grid. Where a position's part along one axis does not
// change from row to row, a column whose position lies outside the image on that axis samples
// nothing in any row, and the renderer leaves such a pixel clear (no colour, no alpha, no
// coverage), as the whole cell would hold it. The steps stay the cell's and the start moves on to
// the first column kept by whole steps, so that every kept pixel takes the position it had in the
// cell: a strip a few pixels wide turned a quarter across two words of the grid holds one word of
// columns, not two. The cell stays the tile's place against the clip.
void cutToSource(const IMGImage& image, IMGTile& tile) {
  constexpr std::int64_t kWord = 32;
  const std::int64_t width = std::int64_t{tile.x1} - tile.x0 + 1;
  if (width <= kWord || width > INT32_MAX) return;
  image::Run run{0, static_cast<std::int32_t>(width)};
  const auto cut = [&](IMGFixed start, IMGFixed step, IMGFixed perRow, std::int32_t size) {
    if (perRow != 0) return;
    const image::Run inside = image::IMGAxisRun(start, step, 0, size, static_cast<std::int32_t>(width));
    run = {std::max(run.begin, inside.begin), std::min(run.end, inside.end)};
  };
  cut(tile.startX, tile.stepXPerPixel, tile.stepXPerRow, image.width);
  cut(tile.startY, tile.stepYPerPixel, tile.stepYPerRow, image.height);
  if (run.begin >= run.end) return;  // no column samples the image: the tile goes as it stands
  const std::int64_t kept = ceilDivide<std::int64_t>(std::int64_t{run.end} - run.begin, kWord) * kWord;
  if (kept >= width) return;
  const auto first = static_cast<std::int32_t>(std::min<std::int64_t>(run.begin, width - kept));
  // Only a start that the 64 bits hold exactly: the walk's runs are found from it without wrapping.
  const Wide startX = Wide{tile.startX} + Wide{tile.stepXPerPixel} * first;
  const Wide startY = Wide{tile.startY} + Wide{tile.stepYPerPixel} * first;
  if (saturateWide(startX) != startX || saturateWide(startY) != startY) return;
  tile.startX = static_cast<IMGFixed>(startX);
  tile.startY = static_cast<IMGFixed>(startY);
  tile.x0 += first;
  tile.x1 = static_cast<std::int32_t>(std::int64_t{tile.x0} + kept - 1);
}

// A tile's source rows cut to those its walk reads. The box of its corners, widened by a pixel
// and a row, holds twice the rows of a device row and more: an image shrunk a thousandfold down
// the page would have every tile wait for thousands of rows that it never samples, all buffered at
// once. The image-mask walk goes down the rows from the first one and keeps its box.
void keepReadRows(IMGTile& tile) {
  const auto [low, high] =
      IMGTileReadRange(tile, tile.startY, tile.stepYPerPixel, tile.stepYPerRow, tile.srcRowFirst, tile.srcRowLast);
  if (low > high) return;
  tile.srcRowFirst = static_cast<std::int32_t>(low), tile.srcRowLast = static_cast<std::int32_t>(high);
}

struct GridSize {
  std::int64_t tileWidth, tileHeight, columns, rows, firstX, firstY;
};

// Columns and rows of the grid for the tile size; false when the box is empty.
void gridOf(const IMGImage& image, GridSize& grid) {
  const std::int64_t px = image.gridPhaseX, py = image.gridPhaseY, band = std::max(image.bandHeight, 1);
  grid.firstX = floor32(std::int64_t{image.deviceX} + px) - px;
  const std::int64_t right = std::int64_t{image.deviceX} + image.deviceWidth;
  grid.columns = ceilDivide<std::int64_t>(std::max<std::int64_t>(right - grid.firstX, 0), grid.tileWidth);
  if (grid.columns == 1) grid.tileWidth = floor32(right + px + 31) - floor32(std::int64_t{image.deviceX} + px);
  const std::int64_t b0 = floorDivide<std::int64_t>(std::int64_t{image.deviceY} + py, band);
  const std::int64_t b1 = floorDivide<std::int64_t>(std::int64_t{image.deviceY} + image.deviceHeight + py - 1, band);
  grid.firstY = b0 * band - py;
  grid.rows = image.deviceHeight > 0 ? ceilDivide<std::int64_t>(band * (b1 - b0 + 1), grid.tileHeight) : 0;
}

// Makes the tiles of the grid; false when a tile needs more rows than the limit.
bool makeTiles(IMGImage& image, const GridSize& grid, std::uint32_t limit) {
  const std::int64_t px = image.gridPhaseX;
  const std::int64_t right = std::int64_t{image.deviceX} + image.deviceWidth;
  const std::int64_t bottom = std::int64_t{image.deviceY} + image.deviceHeight - 1;
  const bool color = (image.flags & IMGImage::kHasColor) != 0;
  const bool maskAll = !color || (image.flags & IMGImage::kMaskEverywhere) != 0;
  const bool cuts = color && image.kind == IMGImageKind::Transparency && (image.flags & IMGImage::kWholeCells) == 0;
  std::int64_t top = grid.firstY;
  for (std::int64_t r = 0; r < grid.rows; ++r) {
    std::int64_t rowBottom = top + grid.tileHeight - 1;
    // Tiles lower than a band start at its top: the first rows of the footprint's first band
    // may lie above it.
    if (rowBottom < image.deviceY) {
      top = rowBottom + 1;
      continue;
    }
    const std::int64_t y0 = std::max<std::int64_t>(top, image.deviceY);
    const std::int64_t y1 = std::min(rowBottom, bottom);
    if (y1 < y0) break;
    for (std::int64_t c = 0; c < grid.columns; ++c) {
      // Made where it goes: a tile is a large record.
      IMGTile& tile = image.tiles.emplace_back();
      std::int64_t x1 = grid.firstX + (c + 1) * grid.tileWidth - 1;
      const std::int64_t x0 = x1 + 1 - grid.tileWidth;
      if (x1 >= right) x1 = floor32(right + px + 31) - px - 1;
      tile.x0 = tile.cellX0 = saturate<std::int32_t>(x0), tile.x1 = tile.cellX1 = saturate<std::int32_t>(x1);
      tile.y0 = saturate<std::int32_t>(y0), tile.y1 = saturate<std::int32_t>(y1);
      const Point corners[] = {inverseOf(image, x0 - 0.5, y0 - 0.5), inverseOf(image, x1 + 1.5, y0 - 0.5),
                               inverseOf(image, x1 + 1.5, y1 + 1.5), inverseOf(image, x0 - 0.5, y1 + 1.5)};
      double minX = corners[0].x, maxX = minX, minY = corners[0].y, maxY = minY;
      for (const Point& p : corners) {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
      }
      bool needsMask = maskAll;
      tile.srcRowFirst = floorToInt(minY - 1.0);
      if (tile.srcRowFirst < 0) tile.srcRowFirst = 0, needsMask = true;
      tile.srcRowLast = ceilToInt(maxY + 1.0);
      if (tile.srcRowLast > image.height - 1) tile.srcRowLast = image.height - 1, needsMask = true;
      tile.srcColFirst = floorToInt(minX);
      if (tile.srcColFirst < 0) needsMask = true;
      tile.srcColLast = ceilToInt(maxX);
      if (tile.srcColLast > image.width - 1) needsMask = true;
      tile.flags = static_cast<std::uint16_t>((color ? IMGTile::kHasColor : 0) | (needsMask ? IMGTile::kNeedsMask : 0));
      setTileSteps(image, tile);
      if (cuts) cutToSource(image, tile);
      if (image.kind != IMGImageKind::ImageMask) keepReadRows(tile);
      const std::int64_t rows = std::int64_t{tile.srcRowLast} - tile.srcRowFirst + 1;
      if (limit != 0 && rows > limit) {
        image.tiles.pop_back();
        return false;
      }
      image.rowWindow = saturate<std::int32_t>(std::max<std::int64_t>(image.rowWindow, rows));
    }
    top = rowBottom + 1;
  }
  return true;
}

// Puts the tiles in order of their first source row, those of one row in the order they have, as
// a stable sort by that row leaves them. A tile is a large record: the order is found on pairs of
// row and place, which no two tiles share, and each tile is then moved once along the cycles of the
// order, rather than many times through the sort. Where the pairs cannot be had, the stable sort
// does it; the pairs come from where that sort takes its buffer, never from the job's memory.
void sortTilesByRow(std::pmr::vector<IMGTile>& tiles) {
  const auto before = [](const IMGTile& a, const IMGTile& b) { return a.srcRowFirst < b.srcRowFirst; };
  if (std::is_sorted(tiles.begin(), tiles.end(), before)) return;
  std::vector<std::pair<std::int32_t, std::size_t>> order;
  try {
    order.reserve(tiles.size());
  } catch (const std::bad_alloc&) {
    std::stable_sort(tiles.begin(), tiles.end(), before);
    return;
  }
  for (std::size_t i = 0; i < tiles.size(); ++i) order.emplace_back(tiles[i].srcRowFirst, i);
  std::sort(order.begin(), order.end());
  // Place i takes the tile from place order[i].second; a place once filled points at itself.
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start].second == start) continue;
    IMGTile held = std::move(tiles[start]);
    std::size_t place = start;
    for (;;) {
      const std::size_t from = std::exchange(order[place].second, place);
      if (from == start) break;
      tiles[place] = std::move(tiles[from]);
      place = from;
    }
    tiles[place] = std::move(held);
  }
}

}  // namespace

std::pair<std::int64_t, std::int64_t> IMGTileReadRange(const IMGTile& tile, IMGFixed start, IMGFixed perPixel,
                                                       IMGFixed perRow, std::int64_t low, std::int64_t high) {
  const Wide lastRow = Wide{tile.y1} - tile.y0;
  const Wide lastPixel = Wide{tile.x1} - tile.x0;
  const Wide top = Wide{start};
  const Wide bottom = top + lastRow * perRow;
  const auto fits = [](Wide v) {
    return v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max();
  };
  if (fits(bottom)) {
    const Wide along = lastPixel * perPixel;
    const Wide corners[] = {top, top + along, bottom, bottom + along};
    const Wide least = std::min({corners[0], corners[1], corners[2], corners[3]});
    const Wide most = std::max({corners[0], corners[1], corners[2], corners[3]});
    const auto cell = [](Wide v) { return v >> 32; };  // the floor, as IMGFixedFloor takes it
    low = static_cast<std::int64_t>(std::max<Wide>(low, cell(least)));
    high = static_cast<std::int64_t>(std::min<Wide>(high, cell(most)));
  }
  return {low, high};
}

std::int32_t IMGClassifyMatrix(double a, double b, double c, double d) {
  return orientationOfKey(orientationKey(a, b, c, d));
}

IMGFixed IMGFixedMultiplyAdd(IMGFixed first, IMGFixed step, std::int64_t k) {
  return saturateWide(Wide{first} + Wide{step} * k);
}

IMGFixed IMGFixedStep(IMGFixed& first, IMGFixed last, std::uint32_t n) {
  if (n == 0) return 0;
  const Wide d = Wide{last} - first;
  const Wide s = d / n;  // truncated toward zero
  const Wide r = d - s * n;
  const auto whole = [](Wide v) { return v >> 32; };
  if (r == 0) return saturateWide(s);
  const Wide e = r >= 0 ? Wide{last} + (Wide{n} - r) : Wide{last} + (-Wide{n} - r);
  if (whole(e) == whole(last)) return saturateWide(s);
  const Wide magnitude = r < 0 ? -r : r;
  if (2 * magnitude > n) {
    const Wide fraction = e & 0xFFFFFFFF;
    const Wide g = e >= 0 ? fraction + 1 : fraction - (Wide{1} << 32) - 1;
    const Wide moved = Wide{first} - g;
    if (whole(moved) == whole(first)) {
      first = saturateWide(moved);
      return saturateWide(s + (s < 0 || (s == 0 && d < 0) ? -1 : 1));
    }
  }
  const Wide centred = Wide{first} + r / 2;
  if (whole(centred) == whole(first)) first = saturateWide(centred);
  return saturateWide(s);
}

void IMGQueryDevice(PDIState& state, IMGImage& image) {
  image.flags &= ~(IMGImage::kDeviceClips | IMGImage::kResampled | IMGImage::kReversedRows);
  const std::shared_ptr<DLRenderDevice>& device = state.currentDevice();
  if (!device || image.deviceWidth <= 0 || image.deviceHeight <= 0) return;
  const auto ask = [&](DLQueryKey key) {
    std::uint32_t answer = 0;
    return device->DLQuery(key, &answer) == DLResult::Ok ? answer : 0;
  };
  // Contone images whole, in any orientation the device takes; bi-level ones never here.
  if (image.format.bitsPerComponent() <= 1 || ask(DLQueryKey::Capability3) == 0) return;
  const std::uint32_t channels = image.channels();
  if ((channels != 1 && channels != 3 && channels != 4) || (image.flags & IMGImage::kMaskEverywhere) != 0) return;
  const auto& m = image.matrix;
  const std::int32_t code = IMGClassifyMatrix(m[0], m[1], m[2], m[3]);
  if (code < 0 || ((code != 0 && code != 6) && ask(DLQueryKey::Capability1) == 0)) return;
  // Only magnified images: the device's scaling must give each source pixel a device pixel.
  const double sx = std::fabs(static_cast<float>(m[0] + m[1])), sy = std::fabs(static_cast<float>(m[2] + m[3]));
  constexpr double kScale = 1.0;
  if (kScale > sx || kScale > sy) {
    if (kScale > 1.1 * sx || kScale > 1.1 * sy) return;
    const bool fits = catchOutOfMemory(false, [&] {
      std::pmr::vector<IMGPiece> xs(&image.memory), ys(&image.memory);
      return IMGResamplePieces(image, xs, ys) && IMGResampleScaleOk(xs, 1) && IMGResampleScaleOk(ys, 1);
    });
    if (!fits) return;
  }
  // Alpha travels at the source's size: a clip that cuts the image would need coverage at the
  // device's.
  if (image.softMaskWidth != 0 && image.softMaskHeight != 0 &&
      state.PDIClipRectInside(image.deviceX, image.deviceY, image.deviceX + image.deviceWidth - 1,
                              image.deviceY + image.deviceHeight - 1) != 1)
    return;
  image.flags |= IMGImage::kResampled;
  if (code == 4 || code == 5 || code == 6 || code == 7) image.flags |= IMGImage::kReversedRows;
}

IMGResult IMGPrepare(PDIState& state, IMGImage& image) {
  static_cast<void>(state);
  image.clipCoverage = IMGImage::ClipCoverage{};
  image.tiles.clear();
  image.firstPendingTile = 0;
  image.rowWindow = 1;
  if (image.format.bitsPerComponent() > 8) image.format = DLFormat8BitVariant(image.format);
  if ((image.flags & IMGImage::kResampled) != 0) {
    if (image.format.bitsPerComponent() < 8) image.format = DLFormat8BitVariant(image.format);
    return IMGPrepareResampled(image);
  }
  if (image.width <= 0 || image.height <= 0 || image.deviceWidth <= 0 || image.deviceHeight <= 0) return IMGResult::Ok;
  const RasterFormatCode format = image.format;
  const auto rowBits = checkedMultiply(std::size_t{format.bitsPerPixel()}, static_cast<std::size_t>(image.width));
  if (!rowBits) return IMGResult::NoGrid;
  const std::size_t wholeWords = ((*rowBits + 7) / 8 + 3) / 4 * 4;  // bytes of a source row
  const auto rowBytes = static_cast<double>(wholeWords);
  const double v = std::fabs(image.inverse[1] + image.inverse[3]);
  GridSize grid{std::max<std::int64_t>(image.tileWidth, 1), std::max<std::int64_t>(image.tileHeight, 1), 0, 0, 0, 0};
  const std::int32_t key = orientationKey(image.inverse[0], image.inverse[1], image.inverse[2], image.inverse[3]);
  // The source rows that a tile needs stay within the budget for axis-parallel images.
  if (isAxisKey(key) && rowBytes * static_cast<double>(grid.tileHeight) * v > kRowBudget)
    grid.tileHeight = static_cast<std::int64_t>(kRowBudget / (rowBytes * v)) + 1;
  if (isQuarterKey(key) && rowBytes * static_cast<double>(grid.tileWidth) * v > kRowBudget)
    grid.tileWidth = static_cast<std::int64_t>(kRowBudget / (rowBytes * v)) + 1;
  // At any other angle a tile's rows run across the source along both of its sides: both shrink
  // in step until the rows fit their budget, the width in whole words and no further than one;
  // the height then takes what the width leaves of it, or its own share if that is more.
  if (!isAxisKey(key) && !isQuarterKey(key)) {
    const double across = std::fabs(image.inverse[1]), down = std::fabs(image.inverse[3]);
    const double rows = static_cast<double>(kIMGTurnedRowBudgetBytes) / rowBytes;
    const double width = static_cast<double>(grid.tileWidth), height = static_cast<double>(grid.tileHeight);
    const double spanned = across * width + down * height;
    if (spanned > rows) {
      const double f = rows / spanned;
      grid.tileWidth = std::max<std::int64_t>(32, saturate<std::int64_t>(width * f) / 32 * 32);
      const double left = down > 0 ? (rows - across * static_cast<double>(grid.tileWidth)) / down : 0;
      grid.tileHeight =
          std::clamp<std::int64_t>(saturate<std::int64_t>(std::max(height * f, left)), 1, grid.tileHeight);
    }
  }
  grid.tileWidth = ceilDivide<std::int64_t>(grid.tileWidth, 32) * 32;
  gridOf(image, grid);
  const std::int64_t phaseY = image.gridPhaseY;
  if (std::int64_t{image.deviceY} + image.deviceHeight < phaseY || grid.columns * grid.rows == 0) return IMGResult::Ok;
  bool halveHeight = true;
  return catchOutOfMemory(IMGResult::NoMemory, [&] {
    for (;;) {
      image.tiles.clear();
      image.rowWindow = 1;
      const auto count = checkedMultiply(static_cast<std::size_t>(grid.columns), static_cast<std::size_t>(grid.rows));
      if (!count || *count > (std::size_t{1} << 24)) return IMGResult::NoGrid;
      image.tiles.reserve(*count);
      if (makeTiles(image, grid, image.rowLimit)) break;
      // Too many rows for one tile: halve a side and try again, until the grid stops changing.
      const GridSize before = grid;
      const bool height = image.matrix[1] == 0 || (image.matrix[0] != 0 && halveHeight);
      halveHeight = !halveHeight;
      (height ? grid.tileHeight : grid.tileWidth) /= 2;
      const std::int64_t px = image.gridPhaseX;
      grid.tileWidth = floor32(grid.tileWidth + px + 31) - px;
      if (grid.tileWidth <= 0 || grid.tileHeight <= 0) return IMGResult::NoGrid;
      gridOf(image, grid);
      if (grid.columns == before.columns && grid.rows == before.rows) return IMGResult::NoGrid;
    }
    sortTilesByRow(image.tiles);
    return IMGResult::Ok;
  });
}

}  // namespace xpsrender
