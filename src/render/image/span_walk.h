// The walk that every span renderer shares, over a writer policy that gives the tile layout.
//
// For each device row the walk finds the run of pixels [k, m) whose positions lie inside the
// buffered source: 0 <= floor(x) < width and max(first, 0) <= floor(y) < min(height, first +
// rowCount). Each coordinate moves monotonically along a row, so the inside pixels of each axis,
// and of both, form one run, found by division rather than by stepping. The coverage bits of the
// pixels before and after the run are cleared; the run is walked by one of two loops, with the
// source row fixed (no vertical step) or moving, and no bound test inside either.
//
// A writer policy has:
//   explicit Writer(const IMGSpanContext&, const IMGSpanSource&, const IMGSpanTile&);
//   bool valid() const;                          // the tile has what the writer needs
//   void begin(std::int32_t row, const std::uint32_t* maskRow, std::int32_t k);  // a run starts
//   void put(const std::uint8_t* sourceRow, const std::uint8_t* alphaRow, std::int32_t x);  // next pixel
//   void end();                                  // the run is over
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/trace.h"
#include "render/image/span_renderer.h"

namespace xpsrender::image {

__extension__ using Wide = __int128;

struct Run {
  std::int32_t begin = 0;
  std::int32_t end = 0;
};

// The pixels i of [0, count) with low <= floor(start + i × step) < high.
inline Run IMGAxisRun(IMGFixed start, IMGFixed step, std::int64_t low, std::int64_t high, std::int32_t count) {
  if (low >= high || count <= 0) return {};
  const Wide from = Wide{low} << 32;  // inside: from <= position < to
  const Wide to = Wide{high} << 32;
  const Wide p = start;
  const auto clamp = [count](Wide i) { return static_cast<std::int32_t>(std::min<Wide>(std::max<Wide>(i, 0), count)); };
  if (step == 0) return p >= from && p < to ? Run{0, count} : Run{};
  if (step > 0) {
    const Wide d = step;
    const Wide begin = p >= from ? 0 : (from - p + d - 1) / d;
    const Wide end = p >= to ? 0 : (to - p + d - 1) / d;
    return {clamp(begin), clamp(end)};
  }
  const Wide d = -Wide{step};
  const Wide begin = p < to ? 0 : (p - to) / d + 1;  // the first position below `to`
  const Wide end = p < from ? 0 : (p - from) / d + 1;
  return {clamp(begin), clamp(end)};
}

// The position of pixel i, exact; the caller only asks for pixels whose position is in range.
inline IMGFixed IMGFixedAt(IMGFixed start, IMGFixed step, std::int32_t i) {
  return static_cast<IMGFixed>(Wide{start} + Wide{step} * i);
}

template <typename Writer>
void IMGRenderTile(const IMGSpanContext& context, const IMGSpanSource& source, IMGSpanTile& tile) {
  if (!source.hasColor) {
    EmptyTraceHook();  // nothing to sample: the image layer gives such tiles no renderer
    return;
  }
  const std::int32_t count = tile.width();
  if (count <= 0 || tile.height() <= 0) return;
  if (count % 32 != 0 || source.rows == nullptr || source.width <= 0) {
    EmptyTraceHook();
    return;
  }
  Writer writer(context, source, tile);
  if (!writer.valid()) {
    EmptyTraceHook();
    return;
  }
  const std::int32_t maskWords = count / 32;
  const std::int64_t rowLow = std::max(source.first, 0);
  const std::int64_t rowHigh = std::min<std::int64_t>(source.height, std::int64_t{source.first} + source.rowCount);
  const IMGFixed dx = tile.stepXPerPixel;
  const IMGFixed dy = tile.stepYPerPixel;
  IMGFixed rowX = tile.startX;
  IMGFixed rowY = tile.startY;
  for (std::int32_t row = 0; row < tile.height(); ++row) {
    const Run xs = IMGAxisRun(rowX, dx, 0, source.width, count);
    const Run ys = IMGAxisRun(rowY, dy, rowLow, rowHigh, count);
    const std::int32_t k = std::max(xs.begin, ys.begin);
    const std::int32_t m = std::max(k, std::min(xs.end, ys.end));
    std::uint32_t* maskRow = tile.mask == nullptr ? nullptr : tile.mask + static_cast<std::size_t>(row) * maskWords;
    if (maskRow != nullptr) {
      if (k > 0) IMGClearMaskBits(maskRow, 0, k - 1);
      if (m < count) IMGClearMaskBits(maskRow, m, count - 1);
    }
    if (k < m) {
      writer.begin(row, maskRow, k);
      IMGFixed x = IMGFixedAt(rowX, dx, k);
      IMGFixed y = IMGFixedAt(rowY, dy, k);
      if (dy == 0) {
        const std::int32_t index = IMGFixedFloor(y) - source.first;
        const std::uint8_t* sourceRow = source.rows[index];
        const std::uint8_t* alphaRow = source.alphaRows == nullptr ? nullptr : source.alphaRows[index];
        for (std::int32_t i = k; i < m; ++i) {
          writer.put(sourceRow, alphaRow, IMGFixedFloor(x));
          x = IMGFixedAdd(x, dx);
        }
      } else {
        for (std::int32_t i = k; i < m; ++i) {
          const std::int32_t index = IMGFixedFloor(y) - source.first;
          writer.put(source.rows[index], source.alphaRows == nullptr ? nullptr : source.alphaRows[index],
                     IMGFixedFloor(x));
          x = IMGFixedAdd(x, dx);
          y = IMGFixedAdd(y, dy);
        }
      }
      writer.end();
    }
    rowX = IMGFixedAdd(rowX, tile.stepXPerRow);
    rowY = IMGFixedAdd(rowY, tile.stepYPerRow);
  }
}

}  // namespace xpsrender::image
