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
// and, to be given unwritten tiles, which are otherwise zeroed first,
//   void clearOutside(std::int32_t row, std::int32_t k, std::int32_t m);  // 0 outside [k, m)
// and may have this, in place of `count` calls of put: pixels along one source row from position x
// by steps of dx
//   void putRow(const std::uint8_t* sourceRow, const std::uint8_t* alphaRow, IMGFixed x, IMGFixed dx,
//               std::int32_t count);
// and this, in place of the run's `count` calls of put where its source row moves: pixels from
// position (x, y) by steps (dx, dy), y counted from the window's first row
//   void putSlant(const std::uint8_t* const* rows, const std::uint8_t* const* alphaRows, IMGFixed x,
//                 IMGFixed y, IMGFixed dx, IMGFixed dy, std::int32_t count);
// and this, in place of the run when it samples the same source pixels as the run of the row
// above: false when it cannot take them from there
//   bool repeatAbove(std::int32_t row, std::int32_t k, std::int32_t m);
// and this, for a tile whose device rows each run down one source column: in place of the runs of
// the groups' rows, each group `rows` device rows from `row` on, all down source column `column`
// over the table's run
//   void putTurned(const IMGColumnRows& table, std::span<const IMGTurnedRows> groups);  // one or two groups
// with, to be given unwritten tiles of that kind, in place of clearOutside: 0 from pixel
// fromPixel of fromRow up to pixel toPixel of toRow, the ends of rows between included
//   void clearBetween(std::int32_t fromRow, std::int32_t fromPixel, std::int32_t toRow, std::int32_t toPixel);
// and, for `rows` consecutive rows from `row` on that all have the run [k, m), what clearBetween
// would clear between each one's pixel m and the next one's pixel k
//   void clearGaps(std::int32_t row, std::int32_t rows, std::int32_t k, std::int32_t m);
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <span>

#include "base/trace.h"
#include "render/image/span_renderer.h"

namespace xpsrender::image {

__extension__ using Wide = __int128;

struct Run {
  std::int32_t begin = 0;
  std::int32_t end = 0;
};

// The pixels i of [0, count) with from <= start + i × step < to, worked in T, which holds every sum
// of three of them.
template <typename T>
[[gnu::always_inline]] inline Run IMGAxisRunIn(T from, T to, T p, T step, std::int32_t count) {
  const auto clamp = [count](T i) { return static_cast<std::int32_t>(std::min<T>(std::max<T>(i, 0), count)); };
  if (step == 0) return p >= from && p < to ? Run{0, count} : Run{};
  if (step > 0) {
    const T d = step;
    const T begin = p >= from ? 0 : (from - p + d - 1) / d;
    const T end = p >= to ? 0 : (to - p + d - 1) / d;
    return {clamp(begin), clamp(end)};
  }
  const T d = -step;
  const T begin = p < to ? 0 : (p - to) / d + 1;  // the first position below `to`
  const T end = p < from ? 0 : (p - from) / d + 1;
  return {clamp(begin), clamp(end)};
}

// The pixels i of [0, count) with low <= floor(start + i × step) < high. Inlined always: it runs
// for every row of a tile, and is little more than its divisions, which are worked in 64 bits
// where positions, steps and bounds are far enough inside the range (all of any real image).
[[gnu::always_inline]] inline Run IMGAxisRun(IMGFixed start, IMGFixed step, std::int64_t low, std::int64_t high,
                                             std::int32_t count) {
  if (low >= high || count <= 0) return {};
  if (step == 0) {  // the source pixel of the position is inside or not
    const std::int64_t cell = start >> 32;
    return cell >= low && cell < high ? Run{0, count} : Run{};
  }
  constexpr IMGFixed kNarrow = IMGFixed{1} << 60;  // |each| below it: a sum of three is below 2^62
  constexpr std::int64_t kNarrowPixels = std::int64_t{1} << 28;
  if (start > -kNarrow && start < kNarrow && step > -kNarrow && step < kNarrow && low > -kNarrowPixels &&
      high < kNarrowPixels)
    return IMGAxisRunIn<std::int64_t>(low * kIMGFixedOne, high * kIMGFixedOne, start, step, count);
  return IMGAxisRunIn<Wide>(Wide{low} << 32, Wide{high} << 32, start, step, count);
}

// The position of pixel i, exact; the caller only asks for pixels whose position is in range.
inline IMGFixed IMGFixedAt(IMGFixed start, IMGFixed step, std::int32_t i) {
  return static_cast<IMGFixed>(Wide{start} + Wide{step} * i);
}

// How many pixels from position y on, stepping by dy, lie on the source row of y: at least 1, and
// the largest count when dy is 0.
inline std::int64_t IMGPixelsOnRow(IMGFixed y, IMGFixed dy) {
  if (dy == 0) return std::numeric_limits<std::int64_t>::max();
  const Wide row = Wide{IMGFixedFloor(y)} << 32;
  if (dy > 0) return static_cast<std::int64_t>((row + kIMGFixedOne - y + dy - 1) / dy);  // reaches the next row
  return static_cast<std::int64_t>((Wide{y} - row) / -Wide{dy} + 1);                     // drops below this one
}

// The steps along a device row under which the source row stays for 16 pixels or more, and the
// widest tile whose source rows a quarter-turned walk tabulates. A writer that takes runs is
// handed such stretches whole, and a quarter-turned tile's source rows from a table made once.
inline constexpr IMGFixed kIMGLongStretchStep = kIMGFixedOne / 16;
inline constexpr std::int32_t kIMGColumnTable = 512;

// A writer that takes runs: stretches of one source row.
template <typename Writer>
concept IMGRunWriter = requires(Writer& writer, const std::uint8_t* row, IMGFixed step, std::int32_t n) {
  writer.putRow(row, row, step, step, n);
};

// A writer that takes runs across source rows: pixel i of `n` from source row floor(y + i × dy)
// of the window (y counted from its first row, so that the row is an index into its tables) and
// column floor(x + i × dx).
template <typename Writer>
concept IMGSlantWriter = requires(Writer& writer, const std::uint8_t* const* rows, IMGFixed step, std::int32_t n) {
  writer.putSlant(rows, rows, step, step, step, step, n);
};

// A writer that can repeat the row above.
template <typename Writer>
concept IMGRepeatingWriter = requires(Writer& writer, std::int32_t n) {
  { writer.repeatAbove(n, n, n) } -> std::same_as<bool>;
};

// A writer that sets the bytes of an unwritten tile that its runs leave.
template <typename Writer>
concept IMGClearingWriter = requires(Writer& writer, std::int32_t n) { writer.clearOutside(n, n, n); };

// The source rows of the pixels of a device row that runs down one source column, the same for
// every device row of the tile. Only the entries of the run inside the source are set and read.
// The run is cut into stretches of pixels on one source row: stretch s is pixels starts[s] to
// starts[s + 1] - 1.
struct IMGColumnRows {
  std::array<const std::uint8_t*, kIMGColumnTable> rows;
  std::array<const std::uint8_t*, kIMGColumnTable> alphaRows;
  Run run;
  std::int32_t stretches = 0;
  std::int32_t longest = 0;  // pixels in the longest stretch
  std::array<std::int32_t, kIMGColumnTable + 1> starts;
};

// Consecutive device rows of a quarter-turned tile that run down one source column; covered when
// the tile has no coverage or every one of these rows has its coverage set over the whole run.
struct IMGTurnedRows {
  std::int32_t column = 0;
  std::int32_t row = 0;
  std::int32_t rows = 0;
  bool covered = true;
};

// The source columns whose quarter-turned device rows are taken as rows that lie outside the
// source: those of [low, low + count) whose `shown` byte is 0.
struct IMGClearColumns {
  std::int32_t low = 0;
  std::uint32_t count = 0;
  const std::uint8_t* shown = nullptr;
  bool holds(std::int32_t column) const {
    const auto at = static_cast<std::uint32_t>(column) - static_cast<std::uint32_t>(low);
    return at < count && shown[at] == 0;
  }
};

// A writer that may have a quarter-turned tile's rows down some source columns taken as rows that
// lie outside the source: cleared, and left out of the groups. Asked once, before the first row.
template <typename Writer>
concept IMGClearColumnWriter = requires(Writer& writer, const IMGColumnRows& table) {
  { writer.findClearColumns(table) } -> std::same_as<IMGClearColumns>;
};

// A writer that takes a quarter-turned tile's rows a source column at a time.
template <typename Writer>
concept IMGTurnedWriter = requires(Writer& writer, const IMGColumnRows& table, std::span<const IMGTurnedRows> groups) {
  writer.putTurned(table, groups);
};

// Whether the tile's device rows each run down one source column over the same source rows; if so
// fills the table.
inline bool IMGTabulateColumn(const IMGSpanSource& source, const IMGSpanTile& tile, std::int64_t rowLow,
                              std::int64_t rowHigh, IMGColumnRows& table) {
  const IMGFixed dy = tile.stepYPerPixel;
  if (tile.stepXPerPixel != 0 || dy == 0 || tile.stepYPerRow != 0 || tile.width() > kIMGColumnTable) return false;
  const Run ys = IMGAxisRun(tile.startY, dy, rowLow, rowHigh, tile.width());
  table.run = ys;
  table.stretches = 0;
  std::int32_t previous = 0;
  for (std::int32_t i = ys.begin; i < ys.end; ++i) {
    const std::int32_t index = IMGFixedFloor(IMGFixedAt(tile.startY, dy, i)) - source.first;
    table.rows[static_cast<std::size_t>(i)] = source.rows[index];
    table.alphaRows[static_cast<std::size_t>(i)] = source.alphaRows == nullptr ? nullptr : source.alphaRows[index];
    if (i == ys.begin || index != previous) table.starts[static_cast<std::size_t>(table.stretches++)] = i;
    previous = index;
  }
  table.starts[static_cast<std::size_t>(table.stretches)] = ys.end;
  table.longest = 0;
  for (std::int32_t s = 0; s < table.stretches; ++s)
    table.longest = std::max(table.longest,
                             table.starts[static_cast<std::size_t>(s) + 1] - table.starts[static_cast<std::size_t>(s)]);
  return true;
}

// Pixels k to m - 1 of a device row, the first at source position (x, y): in stretches of one
// source row where the rows change slowly, else pixel by pixel, with the source row fixed or
// moving (handed whole to a writer that takes runs across source rows, which steps the positions
// in its own locals).
template <typename Writer>
void IMGWalkRun(Writer& writer, const IMGSpanSource& source, IMGFixed x, IMGFixed y, IMGFixed dx, IMGFixed dy,
                std::int32_t k, std::int32_t m) {
  const auto alphaRowOf = [&](std::int32_t index) {
    return source.alphaRows == nullptr ? nullptr : source.alphaRows[index];
  };
  if constexpr (IMGRunWriter<Writer>) {
    if (dy >= -kIMGLongStretchStep && dy <= kIMGLongStretchStep) {
      for (std::int32_t i = k; i < m;) {
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(m - i, IMGPixelsOnRow(y, dy)));
        const std::int32_t index = IMGFixedFloor(y) - source.first;
        writer.putRow(source.rows[index], alphaRowOf(index), x, dx, n);
        x = IMGFixedAt(x, dx, n);
        y = IMGFixedAt(y, dy, n);
        i += n;
      }
      return;
    }
  }
  if (dy == 0) {
    const std::int32_t index = IMGFixedFloor(y) - source.first;
    const std::uint8_t* sourceRow = source.rows[index];
    const std::uint8_t* alphaRow = alphaRowOf(index);
    for (std::int32_t i = k; i < m; ++i) {
      writer.put(sourceRow, alphaRow, IMGFixedFloor(x));
      x = IMGFixedAdd(x, dx);
    }
    return;
  }
  if constexpr (IMGSlantWriter<Writer>) {
    writer.putSlant(source.rows, source.alphaRows, x, IMGFixedAdd(y, -IMGFixed{source.first} * kIMGFixedOne), dx, dy,
                    m - k);
    return;
  }
  for (std::int32_t i = k; i < m; ++i) {
    const std::int32_t index = IMGFixedFloor(y) - source.first;
    writer.put(source.rows[index], alphaRowOf(index), IMGFixedFloor(x));
    x = IMGFixedAdd(x, dx);
    y = IMGFixedAdd(y, dy);
  }
}

// A tile whose device rows each run down one source column over the table's run: each row's
// coverage outside the run cleared (and its bytes, when unwritten), and the rows that lie over the
// source handed to the writer, consecutive rows of one source column together. A row lies over
// the source when its column does; then its run is the table's, else it is empty. The bytes that
// an unwritten tile's runs leave, from the end of one run to the start of the next, are one
// stretch of each plane, cleared at once. Kept out of line, so that the walk of other tiles stays
// small enough for its helpers to be inlined.
template <typename Writer>
[[gnu::noinline]] void IMGWalkTurnedTile(Writer& writer, const IMGSpanSource& source, IMGSpanTile& tile,
                                         const IMGColumnRows& table) {
  const std::int32_t count = tile.width();
  const std::int32_t maskWords = count / 32;
  const std::int32_t k = table.run.begin, m = std::max(k, table.run.end);
  // The coverage bits of the run, kept in the rows over the source.
  std::array<std::uint32_t, kIMGColumnTable / 32> runBits{};
  if (k < m) {
    std::fill(runBits.begin(), runBits.begin() + maskWords, 0xFFFFFFFFu);
    IMGClearMaskBits(runBits.data(), 0, k - 1);
    IMGClearMaskBits(runBits.data(), m, count - 1);
  }
  // The groups not yet handed over: two at a time, so that the writer can sample them together.
  std::array<IMGTurnedRows, 2> groups{};
  std::size_t held = 0;
  const auto flush = [&] {
    if (held != 0) writer.putTurned(table, std::span<const IMGTurnedRows>(groups.data(), held));
    held = 0;
  };
  std::int32_t gapRow = 0, gapPixel = 0;  // where the bytes not yet cleared start
  // Consecutive rows over the source from firstOver on, whose gaps (from the end of one's run to
  // the start of the next's) are all as long, cleared together once the rows end.
  std::int32_t firstOver = 0, overRows = 0;
  const auto clearGaps = [&] {
    if constexpr (IMGClearingWriter<Writer>) {
      if (overRows > 1) writer.clearGaps(firstOver, overRows, k, m);
    }
    overRows = 0;
  };
  IMGClearColumns clear;
  if constexpr (IMGClearColumnWriter<Writer>) {
    if (k < m) clear = writer.findClearColumns(table);
  }
  // What the rows read of the tile and the source, held in locals: the stores to the coverage could
  // otherwise be taken to change it, and it would be loaded again for every row. A row lies over the
  // source where its column is one of the source's, none when the run is empty (a column below 0
  // compares, unsigned, as one past them all).
  const auto columns = static_cast<std::uint32_t>(k < m ? std::max(source.width, 0) : 0);
  const std::int32_t rows = tile.height();
  const IMGFixed stepPerRow = tile.stepXPerRow;
  std::uint32_t* const mask = tile.mask;
  [[maybe_unused]] const bool unwritten = tile.unwritten;
  IMGFixed rowX = tile.startX;
  for (std::int32_t row = 0; row < rows; ++row) {
    const std::int32_t column = IMGFixedFloor(rowX);
    const bool over = static_cast<std::uint32_t>(column) < columns && !clear.holds(column);
    bool covered = true;  // the row's coverage is set over the whole run
    if (mask != nullptr) {
      std::uint32_t* maskRow = mask + static_cast<std::size_t>(row) * maskWords;
      for (std::int32_t w = 0; w < maskWords; ++w) {
        const std::uint32_t bits = over ? runBits[static_cast<std::size_t>(w)] : 0;
        maskRow[w] &= bits;
        covered = covered && maskRow[w] == bits;
      }
    }
    if (!over) {
      flush();
    } else {
      if constexpr (IMGClearingWriter<Writer>) {
        if (unwritten) {
          if (overRows != 0 && row == firstOver + overRows) {
            ++overRows;
          } else {
            clearGaps();
            writer.clearBetween(gapRow, gapPixel, row, k);
            firstOver = row, overRows = 1;
          }
        }
      }
      gapRow = row, gapPixel = m;
      if (held != 0 && column == groups[held - 1].column) {
        ++groups[held - 1].rows;
        groups[held - 1].covered = groups[held - 1].covered && covered;
      } else {
        if (held == groups.size()) flush();
        groups[held++] = {column, row, 1, covered};
      }
    }
    rowX = IMGFixedAdd(rowX, stepPerRow);
  }
  flush();
  clearGaps();
  if constexpr (IMGClearingWriter<Writer>) {
    if (unwritten) writer.clearBetween(gapRow, gapPixel, rows, 0);
  }
}

template <typename Writer>
void IMGRenderTile(const IMGSpanContext& context, const IMGSpanSource& source, IMGSpanTile& tile) {
  if constexpr (!IMGClearingWriter<Writer>) IMGClearUnwrittenTile(tile);
  if (!source.hasColor) {
    EmptyTraceHook();  // nothing to sample: the image layer gives such tiles no renderer
    IMGClearUnwrittenTile(tile);
    return;
  }
  const std::int32_t count = tile.width();
  if (count <= 0 || tile.height() <= 0) return;
  if (count % 32 != 0 || source.rows == nullptr || source.width <= 0) {
    EmptyTraceHook();
    IMGClearUnwrittenTile(tile);
    return;
  }
  Writer writer(context, source, tile);
  if (!writer.valid()) {
    EmptyTraceHook();
    IMGClearUnwrittenTile(tile);
    return;
  }
  const std::int32_t maskWords = count / 32;
  const std::int64_t rowLow = std::max(source.first, 0);
  const std::int64_t rowHigh = std::min<std::int64_t>(source.height, std::int64_t{source.first} + source.rowCount);
  const IMGFixed dx = tile.stepXPerPixel;
  const IMGFixed dy = tile.stepYPerPixel;
  if constexpr (IMGTurnedWriter<Writer>) {
    IMGColumnRows table;  // only the entries of the run are set and read
    if (IMGTabulateColumn(source, tile, rowLow, rowHigh, table)) {
      IMGWalkTurnedTile(writer, source, tile, table);
      tile.unwritten = false;
      return;
    }
  }
  IMGFixed rowX = tile.startX;
  IMGFixed rowY = tile.startY;
  // An axis whose position does not move from row to row has the same run on every row.
  Run xs = IMGAxisRun(rowX, dx, 0, source.width, count);
  Run ys = IMGAxisRun(rowY, dy, rowLow, rowHigh, count);
  // When the positions along a row stay on one axis and the rows move only along the other, a
  // row whose position lies in the same source row or column as the row above samples the same
  // pixels over the same run.
  const bool byColumn = dx == 0 && tile.stepYPerRow == 0;
  const bool rowsRepeat = byColumn || (dy == 0 && tile.stepXPerRow == 0);
  std::int32_t drawnRow = -2;  // the last row with a run, and its source row or column
  std::int32_t drawnAt = 0;
  for (std::int32_t row = 0; row < tile.height(); ++row) {
    if (row != 0 && tile.stepXPerRow != 0) xs = IMGAxisRun(rowX, dx, 0, source.width, count);
    if (row != 0 && tile.stepYPerRow != 0) ys = IMGAxisRun(rowY, dy, rowLow, rowHigh, count);
    const std::int32_t k = std::max(xs.begin, ys.begin);
    const std::int32_t m = std::max(k, std::min(xs.end, ys.end));
    std::uint32_t* maskRow = tile.mask == nullptr ? nullptr : tile.mask + static_cast<std::size_t>(row) * maskWords;
    if (maskRow != nullptr) {
      if (k > 0) IMGClearMaskBits(maskRow, 0, k - 1);
      if (m < count) IMGClearMaskBits(maskRow, m, count - 1);
    }
    if constexpr (IMGClearingWriter<Writer>) {
      if (tile.unwritten) writer.clearOutside(row, k, m);
    }
    if (k < m) {
      writer.begin(row, maskRow, k);
      const std::int32_t at = IMGFixedFloor(byColumn ? rowX : rowY);
      bool repeated = false;
      if constexpr (IMGRepeatingWriter<Writer>) {
        repeated = rowsRepeat && drawnRow == row - 1 && drawnAt == at && writer.repeatAbove(row, k, m);
      }
      if (!repeated) IMGWalkRun(writer, source, IMGFixedAt(rowX, dx, k), IMGFixedAt(rowY, dy, k), dx, dy, k, m);
      writer.end();
      drawnRow = row;
      drawnAt = at;
    }
    rowX = IMGFixedAdd(rowX, tile.stepXPerRow);
    rowY = IMGFixedAdd(rowY, tile.stepYPerRow);
  }
  tile.unwritten = false;
}

}  // namespace xpsrender::image
