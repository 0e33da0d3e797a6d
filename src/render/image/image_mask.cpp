#include "render/image/image_mask.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/checked.h"
#include "base/trace.h"

namespace xpsrender {
namespace {

std::int32_t truncated(double value) { return saturate<std::int32_t>(value); }
std::int32_t nearest(double value) { return saturate<std::int32_t>(value >= 0 ? value + 0.5 : value - 0.5); }
// n steps, wrapping as the sums do.
IMGFixed times(IMGFixed step, std::int64_t n) {
  return static_cast<IMGFixed>(static_cast<std::uint64_t>(step) * static_cast<std::uint64_t>(n));
}

enum class Layout { Axis, QuarterTurn };

class MaskTile {
 public:
  MaskTile(const IMGSpanSource& source, IMGSpanTile& tile)
      : source_(source), tile_(tile), width_(tile.width()), height_(tile.height()) {}

  bool valid() const {
    return width_ > 0 && height_ > 0 && width_ % 32 == 0 && tile_.planeCount >= 1 && tile_.planes[0] != nullptr &&
           tile_.planeStride >= static_cast<std::uint32_t>(width_ / 8) && source_.rows != nullptr;
  }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }

  // Clears the coverage of rows outside [low, high) whole, and inside them of the columns outside
  // [first, last].
  void clearCoverage(std::int32_t first, std::int32_t last, std::int64_t low, std::int64_t high) {
    if (tile_.mask == nullptr) return;
    const std::int64_t rowsLow = std::clamp<std::int64_t>(low, 0, height_);
    const std::int64_t rowsHigh = std::clamp<std::int64_t>(high, rowsLow, height_);
    for (std::int32_t j = 0; j < width_; j += 8) {
      const std::uint8_t columns = columnMask(j, first, last);
      for (std::int64_t r = 0; r < height_; ++r) {
        const bool inside = r >= rowsLow && r < rowsHigh;
        if (inside && columns == 0xFF) continue;
        std::uint32_t* row = tile_.mask + std::size_t(r) * (width_ / 32);
        storeByte(row, j, inside ? static_cast<std::uint8_t>(loadByte(row, j) & columns) : 0);
      }
    }
  }

  // The device rows that a source row or column covers, from its top boundary moved by one step.
  struct Rows {
    std::int64_t low;
    std::int64_t high;
  };
  Rows stepBoundary(IMGFixed& boundary, IMGFixed step) const {
    const std::int64_t p = IMGFixedFloor(boundary);
    boundary = IMGFixedAdd(boundary, step);
    const std::int64_t q = IMGFixedFloor(boundary);
    const std::int64_t low = step >= 0 ? p : q;
    const std::int64_t high = step >= 0 ? q : p;
    return {std::max<std::int64_t>(low, 0), std::min<std::int64_t>(high, height_)};
  }

  void storeRows(Rows rows, std::int32_t j, std::uint8_t byte) {
    for (std::int64_t r = rows.low; r < rows.high; ++r)
      storeByte(reinterpret_cast<std::uint32_t*>(tile_.planes[0] + std::size_t(r) * tile_.planeStride), j, byte);
  }

  // Whether a source row is in the buffered window, and a bit of one that is.
  bool inWindow(std::int64_t row) const {
    return row >= std::max(source_.first, 0) &&
           row < std::min<std::int64_t>(source_.height, std::int64_t{source_.first} + source_.rowCount);
  }
  bool bit(std::int64_t row, std::int64_t column) const {
    const std::uint8_t* bytes = source_.rows[row - source_.first];
    return ((bytes[column / 8] >> (7 - column % 8)) & 1) != 0;
  }

 private:
  static std::uint8_t columnMask(std::int32_t j, std::int32_t first, std::int32_t last) {
    if (j < first / 8 * 8 || j > last) return 0;
    std::uint8_t mask = 0;
    for (std::int32_t k = 0; k < 8; ++k)
      if (j + k >= first && j + k <= last) mask |= static_cast<std::uint8_t>(0x80u >> k);
    return mask;
  }
  // The byte of a row that holds pixels j to j + 7, j a multiple of 8: pixel j its top bit.
  static std::uint8_t loadByte(const std::uint32_t* row, std::int32_t j) {
    return static_cast<std::uint8_t>(row[j / 32] >> (24 - j % 32));
  }
  static void storeByte(std::uint32_t* row, std::int32_t j, std::uint8_t byte) {
    const int shift = 24 - j % 32;
    row[j / 32] = (row[j / 32] & ~(0xFFu << shift)) | (std::uint32_t{byte} << shift);
  }

  const IMGSpanSource& source_;
  IMGSpanTile& tile_;
  std::int32_t width_;
  std::int32_t height_;
};

// The walk of one tile. Along device y it steps through source rows (axis) or source columns
// (quarter turn); along device x it samples the other source axis.
struct MaskWalk {
  std::int32_t walkFirst = 0;    // the first source row (column) walked
  IMGFixed rowStep = 0;          // device rows per walk step
  IMGFixed boundary = 0;         // where the next walked row (column) starts, in tile rows, + 0.5
  IMGFixed sampleStep = 0;       // samples per device column
  IMGFixed start = 0;            // the sample of the first covered column
  std::int64_t sampleLimit = 0;  // samples lie below it
  std::int32_t first = 0;        // the tile columns that the image covers
  std::int32_t last = -1;
  std::int64_t low = 0;  // the tile rows that the walked rows cover, [low, high)
  std::int64_t high = 0;
};

template <Layout layout>
MaskWalk IMGMaskSetUp(const IMGSpanSource& source, const IMGSpanTile& tile, std::int32_t tileWidth) {
  const auto& m = source.matrix;
  const auto& v = source.inverse;
  const std::int32_t W = source.width;
  constexpr bool axis = layout == Layout::Axis;
  MaskWalk walk;
  walk.walkFirst = std::max(axis ? tile.srcRowFirst : tile.srcColFirst, 0);
  const double deviceStep = axis ? m[3] : m[1];
  const double sampleStep = axis ? v[0] : v[1];
  const double sampleOffset = axis ? v[4] : v[5];
  const double forwardFactor = axis ? m[0] : m[2];  // device x per sample
  const double forwardOffset = m[4];
  walk.sampleLimit = axis ? W : std::int64_t{tile.srcRowLast} + 1;

  const double top = walk.walkFirst * deviceStep + m[5] - tile.y0 + 0.5;
  walk.rowStep = IMGFixedFromDouble(deviceStep);
  walk.boundary = IMGFixedFromDouble(top);
  walk.sampleStep = IMGFixedFromDouble(sampleStep);
  walk.start = IMGFixedFromDouble((tile.x0 + 0.5) * sampleStep + sampleOffset);
  const IMGFixed end = IMGFixedFromDouble(tile.x1 * sampleStep + sampleOffset);
  const IMGFixed limit = IMGFixedFromDouble(static_cast<double>(walk.sampleLimit));
  const IMGFixed A = walk.sampleStep;

  // Columns of the tile that the image covers.
  walk.first = 0;
  walk.last = tileWidth - 1;
  const double farEdge = static_cast<double>(walk.sampleLimit) * forwardFactor + forwardOffset - tile.x0;
  if (axis ? m[0] >= 0 : sampleStep >= 0) {
    if (IMGFixedFloor(walk.start) < 0) {
      walk.first = truncated(forwardOffset - tile.x0 + 0.5);
      walk.start = IMGFixedAdd(walk.start, times(A, walk.first));
    }
    if (end > limit) walk.last = nearest(farEdge) - 1;
  } else {
    if (walk.start > limit) {
      walk.first = nearest(farEdge);
      walk.start = IMGFixedAdd(walk.start, times(A, walk.first));
    }
    if (IMGFixedFloor(end) < 0) walk.last = nearest(forwardOffset - tile.x0) - 1;
  }
  // Never outside the tile, whatever the matrices say.
  if (walk.first < 0) {
    walk.start = IMGFixedAdd(walk.start, times(A, -walk.first));
    walk.first = 0;
  }
  walk.last = std::min(walk.last, tileWidth - 1);

  // Device rows of the walked rows (columns).
  const IMGFixed D = walk.rowStep;
  if (axis) {
    const std::int64_t walkRows = std::int64_t{tile.srcRowLast} - walk.walkFirst + 1;
    const IMGFixed walkEnd = IMGFixedAdd(times(D, walkRows), walk.boundary);
    walk.low = IMGFixedFloor(D >= 0 ? walk.boundary : walkEnd);
    walk.high = IMGFixedFloor(D >= 0 ? walkEnd : walk.boundary);
  } else {
    const double bottom = (W - walk.walkFirst) * deviceStep + top;
    walk.low = truncated(D >= 0 ? top : bottom);
    walk.high = truncated(D >= 0 ? bottom : top);
  }
  return walk;
}

template <Layout layout, bool inverted>
void IMGMaskRender(const IMGSpanSource& source, IMGSpanTile& tile) {
  MaskTile target(source, tile);
  if (!target.valid()) {
    EmptyTraceHook();
    return;
  }
  constexpr bool axis = layout == Layout::Axis;
  MaskWalk walk = IMGMaskSetUp<layout>(source, tile, target.width());
  const std::int32_t first = walk.first;
  const std::int32_t last = walk.last;
  target.clearCoverage(first, last, std::max<std::int64_t>(walk.low, 0),
                       std::min<std::int64_t>(walk.high, target.height()));

  // Each source row (column) writes its samples into the device rows it covers.
  const std::int64_t walkEnd =
      axis ? std::min<std::int64_t>(std::int64_t{tile.srcRowLast} + 1, std::int64_t{source.first} + source.rowCount)
           : std::int64_t{source.width};
  for (std::int64_t s = walk.walkFirst; s < walkEnd; ++s) {
    const auto rows = target.stepBoundary(walk.boundary, walk.rowStep);
    if (rows.low >= rows.high) continue;
    if (axis && !target.inWindow(s)) continue;
    IMGFixed position = walk.start;
    for (std::int32_t j = first / 8 * 8; j <= last; j += 8) {
      std::uint32_t byte = 0;
      for (std::int32_t k = 0; k < 8; ++k) {
        byte <<= 1;
        if (j + k < first || j + k > last) continue;
        const std::int64_t sample = IMGFixedFloor(position);
        position = IMGFixedAdd(position, walk.sampleStep);
        const bool inside = axis ? sample >= 0 && sample < source.width
                                 : sample >= 0 && sample < walk.sampleLimit && target.inWindow(sample);
        if (!inside) continue;
        const bool set = axis ? target.bit(s, sample) : target.bit(sample, s);
        if (set != inverted) byte |= 1;
      }
      if (byte != 0) target.storeRows(rows, j, static_cast<std::uint8_t>(byte));
    }
  }
}

}  // namespace

// How far from 0 the matrix's b may be for the source rows to run along device rows.
constexpr double kAxisTolerance = 1e-10;

void IMGMaskDispatch(const IMGSpanContext&, const IMGSpanSource& source, IMGSpanTile& tile) {
  const double b = source.matrix[1];
  const bool axis = b >= -kAxisTolerance && b <= kAxisTolerance;  // false for NaN
  const bool plain = source.maskPolarity == 1;
  if (axis)
    plain ? IMGMaskRender<Layout::Axis, false>(source, tile) : IMGMaskRender<Layout::Axis, true>(source, tile);
  else
    plain ? IMGMaskRender<Layout::QuarterTurn, false>(source, tile)
          : IMGMaskRender<Layout::QuarterTurn, true>(source, tile);
}

}  // namespace xpsrender
