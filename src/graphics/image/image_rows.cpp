// Row windows: each window of buffered source rows fills every tile whose rows it holds, through
// the span renderer of the image's layout, and each filled tile becomes a raster.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <typeinfo>

#include "base/checked.h"
#include "base/trace.h"
#include "graphics/clip/clip_node.h"
#include "graphics/fill/fill_device.h"
#include "graphics/fill/row_rasterizer.h"
#include "graphics/fill/scan_converter.h"
#include "graphics/image/image_grid.h"
#include "graphics/image/image_layer.h"
#include "graphics/state.h"
#include "render/composite/opacity_rows.h"

namespace xpsrender {
namespace {

// One-bit coverage rows, whole 32-bit words `stride` bytes apart, the leftmost pixel in the most
// significant bit; row 0 and bit 0 are device pixel (x0, y0), and spans are cut to x0..x1, y0..y1.
struct CoverageRows {
  std::uint8_t* data = nullptr;
  std::uint32_t stride = 0;
  std::int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
};

// Sets the coverage bits of the spans that the clip lets through.
class MaskWriter final : public PDIFillDevice {
 public:
  MaskWriter(const CoverageRows& rows) : rows_(rows) {}

  GlueResult fillSpan(std::int32_t y, std::int32_t x0, std::int32_t x1) override { return fillRect(x0, y, x1, y); }
  // The rows are cut to the coverage once, and each takes the same words.
  GlueResult fillRect(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) override {
    x0 = std::max(x0, rows_.x0), x1 = std::min(x1, rows_.x1);
    y0 = std::max(y0, rows_.y0), y1 = std::min(y1, rows_.y1);
    if (x0 > x1 || y0 > y1) return GlueResult::Ok;
    // Bits first to last of the row, a word at a time; the rows are walked by pointer, and a
    // rectangle within one word takes one store a row.
    const std::int32_t first = x0 - rows_.x0, last = x1 - rows_.x0;
    const std::uint32_t head = 0xFFFFFFFFu >> (first % 32), tail = ~(0xFFFFFFFFu >> (last % 32) >> 1);
    const auto words = static_cast<std::size_t>(last / 32 - first / 32);  // after the first
    // The first row's first word; the pointer moves on only to a row that is set.
    std::uint8_t* row = rows_.data + std::size_t(y0 - rows_.y0) * rows_.stride + std::size_t(first / 32) * 4;
    const auto rowAt = [](std::uint8_t* at) { return reinterpret_cast<std::uint32_t*>(at); };
    if (words == 0) {
      const std::uint32_t bits = head & tail;
      for (std::int32_t y = y0;; ++y, row += rows_.stride) {
        *rowAt(row) |= bits;
        if (y == y1) break;
      }
      return GlueResult::Ok;
    }
    for (std::int32_t y = y0;; ++y, row += rows_.stride) {
      std::uint32_t* const word = rowAt(row);
      word[0] |= head;
      std::fill_n(word + 1, words - 1, 0xFFFFFFFFu);
      word[words] |= tail;
      if (y == y1) break;
    }
    return GlueResult::Ok;
  }
  GlueResult fillTrapezoid(const PDITrapezoid& trapezoid) override { return PDITrapezoidToSpans(trapezoid, *this); }
  bool takesTrapezoids() const override { return false; }

 private:
  CoverageRows rows_;
};

// Sets in `rows` the pixels of columns x0..x1 and rows y0..y1, within the clip box, whose centres
// the clip's polygon holds: what scanning the pixel rectangle under the clip gives, without a
// sweep of the rectangle's own rows to meet with the polygon's.
bool scanClipPolygon(PDIState& state, const PDIClipNode& clip, const CoverageRows& rows, std::int32_t x0,
                     std::int32_t x1, std::int32_t y0, std::int32_t y1) {
  return catchOutOfMemory(false, [&] {
    PDIRowRasterizer polygon(clip.polygon->list, clip.polygon->rule, PixelRule::Centre, &state.memory());
    if (polygon.empty()) return true;
    // The clip box is inclusive: a row or column counts when it lies within it.
    const std::int32_t left = std::max(x0, saturate<std::int32_t>(std::ceil(clip.box.x0)));
    const std::int32_t right = std::min(x1, saturate<std::int32_t>(std::floor(clip.box.x1)));
    const std::int32_t last = std::min({y1, saturate<std::int32_t>(std::floor(clip.box.y1)), polygon.lastRow()});
    MaskWriter writer(rows);
    for (std::int32_t row = std::max({y0, saturate<std::int32_t>(std::ceil(clip.box.y0)), polygon.firstRow()});
         row <= last; ++row) {
      row = polygon.nextRow(row);
      if (row > last) break;
      for (const PDISpan& span : polygon.row(row))
        if (const std::int32_t a = std::max(span.x0, left), b = std::min(span.x1, right); a <= b)
          static_cast<void>(writer.fillSpan(row, a, b));
      if (row == INT32_MAX) break;
    }
    return true;
  });
}

// The pixels of columns x0..x1 and rows y0..y1 that the current clip lets through, set in `rows`.
bool scanClip(PDIState& state, const CoverageRows& rows, std::int32_t x0, std::int32_t x1, std::int32_t y0,
              std::int32_t y1) {
  if (const PDIClipNode* clip = state.clips().top();
      clip != nullptr && !clip->empty && clip->polygon && !clip->polygon->rectangle)
    return scanClipPolygon(state, *clip, rows, x0, x1, y0, y1);
  const auto left = static_cast<float>(x0), right = static_cast<float>(x1) + 1;
  const auto top = static_cast<float>(y0), bottom = static_cast<float>(y1) + 1;
  return catchOutOfMemory(false, [&] {
    PDIGlueList glue(&state.memory());
    glue.moveTo({left, top});
    for (const PDIPoint p :
         {PDIPoint{right, top}, PDIPoint{right, bottom}, PDIPoint{left, bottom}, PDIPoint{left, top}})
      if (glue.lineTo(p) != GlueResult::Ok) return false;
    MaskWriter writer(rows);
    return PDIFillScanConvert(writer, glue, state.clips().top(), {0, PixelRule::Centre, false}, &state.memory()) ==
           GlueResult::Ok;
  });
}

// The largest coverage of the clip that an image keeps for its tiles.
constexpr std::size_t kSharedClipBytes = std::size_t{4} << 20;

// The clip's coverage of the footprint's columns over the rows of all the tiles, scanned once for
// every tile that the clip cuts: each pixel's bit depends only on the pixel, so a tile's part of it
// is what scanning the tile alone would give. False when there is no such coverage (one tile, or
// too large) or it cannot be had.
bool sharedClipCoverage(PDIState& state, IMGImage& image) {
  IMGImage::ClipCoverage& shared = image.clipCoverage;
  if (shared.state != IMGImage::ClipCoverage::State::Untried)
    return shared.state == IMGImage::ClipCoverage::State::Made;
  shared.state = IMGImage::ClipCoverage::State::None;
  if (image.tiles.size() < 2) return false;
  std::int64_t x0 = INT32_MAX, x1 = INT32_MIN, y0 = INT32_MAX, y1 = INT32_MIN;
  for (const IMGTile& tile : image.tiles) {
    x0 = std::min<std::int64_t>(x0, tile.x0), x1 = std::max<std::int64_t>(x1, tile.x1);
    y0 = std::min<std::int64_t>(y0, tile.y0), y1 = std::max<std::int64_t>(y1, tile.y1);
  }
  // The rows span every tile, so that each tile's words lie within them; only the footprint's
  // columns are scanned, and the bits beside them stay clear, as a tile's own scan leaves them.
  const std::int64_t scanX0 = std::max<std::int64_t>(x0, image.deviceX);
  const std::int64_t scanX1 = std::min<std::int64_t>(x1, std::int64_t{image.deviceX} + image.deviceWidth - 1);
  if (scanX0 > scanX1 || y0 > y1) return false;
  // A word more than the columns need, so that a tile's words can be read two at a time.
  const std::uint64_t stride = (static_cast<std::uint64_t>(x1 - x0 + 1) + 31) / 32 * 4 + 4;
  const std::uint64_t bytes = stride * static_cast<std::uint64_t>(y1 - y0 + 1);
  if (bytes > kSharedClipBytes) return false;
  if (!shared.bits.allocateZeroed(image.memory, static_cast<std::size_t>(bytes))) return false;
  shared.rows = {shared.bits.data(),
                 static_cast<std::uint32_t>(stride),
                 static_cast<std::int32_t>(x0),
                 static_cast<std::int32_t>(y0),
                 static_cast<std::int32_t>(x1),
                 static_cast<std::int32_t>(y1)};
  if (!scanClip(
          state,
          {shared.bits.data(), shared.rows.stride, shared.rows.x0, shared.rows.y0, shared.rows.x1, shared.rows.y1},
          static_cast<std::int32_t>(scanX0), static_cast<std::int32_t>(scanX1), shared.rows.y0, shared.rows.y1)) {
    shared.bits.reset();
    return false;
  }
  shared.state = IMGImage::ClipCoverage::State::Made;
  return true;
}

// The tile's part of the shared coverage into its mask, a word at a time. Every row reads the
// same words at the same shift: the first at the floor of the tile's first column over 32. The
// mask's rows are its words end to end (the caller sees to that), so its rows and the shared ones
// are walked by pointer: many small tiles make this a cost per row of each.
void copyClipCoverage(const IMGImage& image, IMGTile& tile) {
  const IMGImage::ClipCoverage::Rows& shared = image.clipCoverage.rows;
  const auto width = static_cast<std::uint32_t>(tile.x1 - tile.x0 + 1);
  const std::size_t words = (width + 31) / 32;
  const std::uint32_t last =
      width % 32 == 0 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> (width % 32));  // the tile's bits of its last word
  const std::int64_t offset = std::int64_t{tile.x0} - shared.x0;       // bit of the tile's first column
  const std::int64_t rowWords = shared.stride / 4;
  const std::int64_t firstWord = offset >= 0 ? offset / 32 : -((-offset + 31) / 32);
  const auto shift = static_cast<std::uint32_t>(offset - 32 * firstWord);
  // Whether every word that the tile's bits come from lies in the row, the one after them included
  // when they are shifted.
  const bool within = firstWord >= 0 && firstWord + static_cast<std::int64_t>(words) + (shift != 0) <= rowWords;
  // The tile's rows before the shared ones, and the end of those it shares: the others are clear.
  const std::int64_t rows = std::int64_t{tile.y1} - tile.y0 + 1;
  const std::int64_t before = std::clamp<std::int64_t>(std::int64_t{shared.y0} - tile.y0, 0, rows);
  const std::int64_t end = std::clamp<std::int64_t>(std::int64_t{shared.y1} - tile.y0 + 1, before, rows);
  auto* const mask = reinterpret_cast<std::uint32_t*>(tile.mask.data());
  // Every tile's rows lie within the coverage's, which span them all: the clears are for safety.
  if (before != 0) std::fill_n(mask, static_cast<std::size_t>(before) * words, 0u);
  if (end != rows)
    std::fill_n(mask + static_cast<std::size_t>(end) * words, static_cast<std::size_t>(rows - end) * words, 0u);
  if (before == end) return;
  const auto* in =
      reinterpret_cast<const std::uint32_t*>(shared.data) + (std::int64_t{tile.y0} + before - shared.y0) * rowWords;
  std::uint32_t* out = mask + static_cast<std::size_t>(before) * words;
  for (std::int64_t r = before; r < end; ++r, in += rowWords, out += words) {
    if (within && shift == 0) {
      const std::uint32_t* from = in + firstWord;
      for (std::size_t w = 0; w < words; ++w) out[w] = from[w];
    } else if (within) {
      const std::uint32_t* from = in + firstWord;
      for (std::size_t w = 0; w < words; ++w) out[w] = from[w] << shift | from[w + 1] >> (32 - shift);
    } else {
      // Words outside the row are clear.
      const auto at = [&](std::int64_t word) { return word >= 0 && word < rowWords ? in[word] : 0u; };
      for (std::size_t w = 0; w < words; ++w) {
        const std::int64_t word = firstWord + static_cast<std::int64_t>(w);
        out[w] = shift == 0 ? at(word) : at(word) << shift | at(word + 1) >> (32 - shift);
      }
    }
    out[words - 1] &= last;
  }
}

// The tile's mask with the bits of columns c0 to c1 of rows r0 to r1 set, counted from the tile's
// first, and the others clear: the first of those rows is made and copied down, a word a row by a
// store of its own (most tiles that a rectangle cuts are one word wide).
void fillRectangle(IMGTile& tile, std::int32_t c0, std::int32_t c1, std::int32_t r0, std::int32_t r1) {
  const std::size_t words = tile.maskStride / 4;
  const auto rows = static_cast<std::int32_t>(tile.mask.size() / tile.maskStride);
  auto* const mask = reinterpret_cast<std::uint32_t*>(tile.mask.data());
  const auto row = [&](std::int32_t r) { return mask + words * static_cast<std::uint32_t>(r); };
  r0 = std::max(r0, 0), r1 = std::min(r1, rows - 1);
  if (c0 > c1 || r0 > r1) {
    std::fill_n(mask, words * static_cast<std::uint32_t>(rows), 0u);
    return;
  }
  std::fill_n(mask, words * static_cast<std::uint32_t>(r0), 0u);
  std::fill_n(row(r1 + 1), words * static_cast<std::uint32_t>(rows - 1 - r1), 0u);
  std::uint32_t* const first = row(r0);
  std::fill_n(first, words, 0u);
  for (std::int32_t w = c0 / 32; w <= c1 / 32; ++w) {
    std::uint32_t bits = 0xFFFFFFFFu;
    if (w == c0 / 32) bits &= 0xFFFFFFFFu >> (c0 % 32);
    if (w == c1 / 32) bits &= ~(0xFFFFFFFFu >> (c1 % 32) >> 1);
    first[w] = bits;
  }
  for (std::int32_t r = r0 + 1; r <= r1; ++r)
    if (words == 1)
      *row(r) = *first;
    else
      std::copy_n(first, words, row(r));
}

// The tile's coverage: the columns of the footprint within the tile, cut by the current clip. Sets
// every byte of the mask, which comes unwritten: the shared coverage gives each of its words.
bool fillClipMask(PDIState& state, IMGImage& image, IMGTile& tile) {
  const std::int32_t x0 = std::max(image.deviceX, tile.x0);
  const auto x1 =
      static_cast<std::int32_t>(std::min<std::int64_t>(tile.x1, std::int64_t{image.deviceX} + image.deviceWidth - 1));
  // A clip of one rectangle lets through a rectangle of pixels, which a scan over the tile would
  // find: its part of the footprint's columns and the tile's rows is set without one.
  if (const PDIClipNode* clip = state.clips().top();
      clip != nullptr && !clip->empty && (!clip->polygon || clip->polygon->rectangle)) {
    const PDIPixelBox held = PDIRectangleClipPixels(*clip);
    fillRectangle(tile, std::max(x0, held.x0) - tile.x0, std::min(x1, held.x1) - tile.x0,
                  std::max(tile.y0, held.y0) - tile.y0, std::min(tile.y1, held.y1) - tile.y0);
    return true;
  }
  if (x0 <= x1 && sharedClipCoverage(state, image) &&
      tile.maskStride == (static_cast<std::uint32_t>(tile.x1 - tile.x0) + 32) / 32 * 4) {
    copyClipCoverage(image, tile);
    return true;
  }
  std::fill_n(tile.mask.data(), tile.mask.size(), std::uint8_t{0});
  if (x0 > x1) return true;
  return scanClip(state, {tile.mask.data(), tile.maskStride, tile.x0, tile.y0, tile.x1, tile.y1}, x0, x1, tile.y0,
                  tile.y1);
}

RasterFormatCode eightBit(RasterFormatCode format) {
  const std::uint32_t components = format.components();
  return RasterFormatCode::make(components, 8, format.interleaved() ? 8 * components : 8, format.additive(),
                                format.interleaved());
}

// How a resampled tile's rows take their source pixels: the planes that a row's pixels fill, the
// bytes of each of their rows, and whether anything of a row is left over for copySourceRows to
// clear (bytes past the pixels, planes or alpha bytes that the source does not fill).
struct SourceRowLayout {
  bool words = false;  // 32-bit RGB words
  bool split = false;  // one plane a component
  std::uint32_t filled = 1;
  std::size_t rowBytes = 0;
  bool leftOver = false;
};

SourceRowLayout sourceRowLayout(const IMGImage& image, const IMGTile& tile) {
  const RasterFormatCode format = image.format;
  const std::uint32_t samples = image.channels();
  const auto columns = static_cast<std::size_t>(std::int64_t{tile.srcColLast} - tile.srcColFirst + 1);
  SourceRowLayout layout;
  layout.words = format.interleaved() && format.bitsPerPixel() == 32 && samples == 3;
  layout.split = !format.interleaved() && tile.planeCount > 1;
  layout.filled = layout.split ? std::min(tile.planeCount, samples) : 1;
  layout.rowBytes = layout.split ? columns : layout.words ? 4 * columns : columns * samples;
  layout.leftOver = layout.rowBytes < tile.planeStride || layout.filled < tile.planeCount ||
                    (tile.alphaStride != 0 && columns < tile.alphaStride);
  return layout;
}

// One source row's pixels (from column c0) into plane rows `out` (one a plane), as the drawing
// format lays them out: one plane a component, interleaved bytes, or 32-bit RGB words.
void copySourcePixels(const SourceRowLayout& layout, std::uint32_t samples, std::size_t columns,
                      const std::uint8_t* source, std::span<std::uint8_t* const> out) {
  if (layout.split) {
    for (std::uint32_t k = 0; k < layout.filled; ++k)
      for (std::size_t x = 0; x < columns; ++x) out[k][x] = source[x * samples + k];
  } else if (layout.words) {
    std::uint8_t* to = out[0];
    for (std::size_t x = 0; x < columns; ++x, to += 4, source += 3) {
      to[0] = source[2], to[1] = source[1], to[2] = source[0], to[3] = 0;
    }
  } else {
    std::memcpy(out[0], source, layout.rowBytes);
  }
}

// The tile's source pixels into its planes. Row 0 takes the last source row when the image is
// mirrored. Rows outside the window are never read. In an unwritten tile every byte is set: 0 in
// the rows outside the window, past a row's pixels, and in the planes and alpha rows that the
// source does not give. The rows are walked by pointers held here: a store through a byte pointer
// could be taken to change the tile, whose buffers would then be looked up again for every row.
void copySourceRows(const IMGImage& image, IMGTile& tile, std::int32_t first, std::span<const std::uint8_t* const> rows,
                    std::span<const std::uint8_t* const> alphaRows, bool unwritten) {
  const std::uint32_t samples = image.channels();
  const auto c0 = static_cast<std::size_t>(std::max(tile.srcColFirst, 0));
  const auto columns = static_cast<std::size_t>(std::int64_t{tile.srcColLast} - tile.srcColFirst + 1);
  const SourceRowLayout layout = sourceRowLayout(image, tile);
  const std::size_t stride = tile.planeStride, alphaStride = tile.alphaStride;
  const std::uint32_t planes = tile.planeCount, planeRows = tile.planeRows;
  const bool padded = unwritten && layout.leftOver;
  const auto clearFrom = [](std::uint8_t* row, std::size_t from, std::size_t end) {
    if (from < end) std::memset(row + from, 0, end - from);
  };
  std::array<std::uint8_t*, IMGTile::kMaxPlanes> out{};
  for (std::uint32_t k = 0; k < planes; ++k) out[k] = tile.planes[k].data();
  std::uint8_t* alpha = tile.alpha.data();
  const std::span<std::uint8_t* const> rowsOut = std::span(out).first(planes);
  // The window's index of plane row j's source row, which moves by a row a plane row.
  const std::int64_t step = tile.reversedRows ? -1 : 1;
  std::int64_t index = (tile.reversedRows ? std::int64_t{tile.srcRowLast} : std::int64_t{tile.srcRowFirst}) - first;
  const auto buffered = static_cast<std::int64_t>(rows.size()),
             alphaBuffered = static_cast<std::int64_t>(alphaRows.size());
  for (std::uint32_t j = 0; j < planeRows; ++j, index += step) {
    if (j != 0) {
      for (std::uint32_t k = 0; k < planes; ++k) out[k] += stride;
      if (alpha != nullptr) alpha += alphaStride;
    }
    if (index < 0 || index >= buffered) {
      if (!unwritten) continue;
      for (std::uint32_t k = 0; k < planes; ++k) clearFrom(out[k], 0, stride);
      if (alpha != nullptr) clearFrom(alpha, 0, alphaStride);
      continue;
    }
    copySourcePixels(layout, samples, columns, rows[static_cast<std::size_t>(index)] + c0 * samples, rowsOut);
    if (padded)
      for (std::uint32_t k = 0; k < planes; ++k) clearFrom(out[k], k < layout.filled ? layout.rowBytes : 0, stride);
    if (alpha == nullptr) continue;
    if (index < alphaBuffered) {
      std::memcpy(alpha, alphaRows[static_cast<std::size_t>(index)] + c0, columns);
      if (padded) clearFrom(alpha, columns, alphaStride);
    } else if (unwritten) {
      clearFrom(alpha, 0, alphaStride);
    }
  }
}

// The held source of the image that holds the tile's columns in the tile's layout: one that
// lives from before, or a new one, zeroed, in a free place. Null when every place holds a live
// source of another layout, or memory is short.
std::shared_ptr<IMGHeldSource> heldSourceFor(IMGImage& image, const IMGTile& tile) {
  std::weak_ptr<IMGHeldSource>* free = nullptr;
  for (std::weak_ptr<IMGHeldSource>& place : *image.heldSources) {
    std::shared_ptr<IMGHeldSource> source = place.lock();
    if (!source) {
      if (free == nullptr) free = &place;
      continue;
    }
    if (source->format == image.format && source->channels == image.channels() && source->width == image.width &&
        source->height == image.height && source->firstColumn == tile.srcColFirst &&
        source->lastColumn == tile.srcColLast && source->planes == tile.planeCount &&
        source->stride == tile.planeStride && source->alphaStride == tile.alphaStride)
      return source;
  }
  if (free == nullptr) return nullptr;
  // Zeroed, as the padding of every row, and the planes that the source does not fill, stay.
  auto made = image.memory.makeShared<IMGHeldSource>(image.memory);
  const auto rows = static_cast<std::size_t>(image.height);
  if (!made || !made->pixels.allocateZeroed(image.memory, std::size_t{tile.planeStride} * rows * tile.planeCount) ||
      (tile.alphaStride != 0 && !made->alpha.allocateZeroed(image.memory, std::size_t{tile.alphaStride} * rows)) ||
      !catchOutOfMemory(false, [&] {
        made->written.assign(rows, 0);
        return true;
      }))
    return nullptr;
  made->format = image.format;
  made->channels = image.channels();
  made->width = image.width, made->height = image.height;
  made->firstColumn = tile.srcColFirst, made->lastColumn = tile.srcColLast;
  made->planes = tile.planeCount, made->stride = tile.planeStride, made->alphaStride = tile.alphaStride;
  *free = made;
  return made;
}

// Points a resampled tile at its rows of the image's held source, writing those that it holds
// not yet from the window: the tile's planes would be a copy of them. Only a tile whose rows go in
// order, with its columns and rows within the image and every row in the window, can; false when
// it cannot or the source cannot be had, and the tile then takes a copy of its own.
bool shareHeldRows(IMGImage& image, IMGTile& tile, std::int32_t first, std::span<const std::uint8_t* const> rows,
                   std::span<const std::uint8_t* const> alphaRows) {
  if (image.heldSources == nullptr || tile.reversedRows || tile.planeCount == 0 || tile.srcColFirst < 0 ||
      tile.srcColLast >= image.width || tile.srcColLast < tile.srcColFirst || tile.srcRowFirst < first ||
      tile.srcRowLast >= image.height ||
      std::int64_t{tile.srcRowLast} - first >= static_cast<std::int64_t>(rows.size()) ||
      (tile.alphaStride != 0 && std::int64_t{tile.srcRowLast} - first >= static_cast<std::int64_t>(alphaRows.size())))
    return false;
  const std::shared_ptr<IMGHeldSource> source = heldSourceFor(image, tile);
  if (source == nullptr) return false;
  const SourceRowLayout layout = sourceRowLayout(image, tile);
  const std::size_t planeBytes = std::size_t{source->stride} * static_cast<std::size_t>(image.height);
  const auto c0 = static_cast<std::size_t>(tile.srcColFirst);
  const auto columns = static_cast<std::size_t>(std::int64_t{tile.srcColLast} - tile.srcColFirst + 1);
  std::array<std::uint8_t*, IMGTile::kMaxPlanes> out{};
  for (std::int32_t r = tile.srcRowFirst; r <= tile.srcRowLast; ++r) {
    if (source->written[static_cast<std::size_t>(r)] != 0) continue;
    for (std::uint32_t k = 0; k < tile.planeCount; ++k)
      out[k] = source->pixels.data() + k * planeBytes + std::size_t(r) * source->stride;
    const auto index = static_cast<std::size_t>(r - first);
    copySourcePixels(layout, image.channels(), columns, rows[index] + c0 * image.channels(),
                     std::span(out).first(tile.planeCount));
    if (source->alphaStride != 0)
      std::memcpy(source->alpha.data() + std::size_t(r) * source->alphaStride, alphaRows[index] + c0, columns);
    source->written[static_cast<std::size_t>(r)] = 1;
  }
  tile.heldPlane = source->pixels.data() + std::size_t(tile.srcRowFirst) * source->stride;
  tile.heldPlaneBytes = planeBytes;
  tile.heldAlpha =
      source->alphaStride != 0 ? source->alpha.data() + std::size_t(tile.srcRowFirst) * source->alphaStride : nullptr;
  tile.held = source;
  return true;
}

// The tile's plane sizes and the image's format for them: resampled planes hold the tile's source
// pixels, the others its box. Sets `width` (pixels a plane row) and `alphaSize`; false when the
// format has no planes this tile can hold.
bool layOutTile(IMGImage& image, IMGTile& tile, bool hasAlphaRows, std::uint32_t& width, std::size_t& alphaSize) {
  const bool resampled = (tile.flags & IMGTile::kResampled) != 0;
  width = resampled ? static_cast<std::uint32_t>(tile.srcColLast - tile.srcColFirst + 1)
                    : static_cast<std::uint32_t>(tile.x1 - tile.x0 + 1);
  tile.planeRows = resampled ? static_cast<std::uint32_t>(tile.srcRowLast - tile.srcRowFirst + 1)
                             : static_cast<std::uint32_t>(tile.y1 - tile.y0 + 1);
  if (!resampled && image.format.bitsPerPixel() == 24) image.format = DLFormat8BitVariant(image.format);
  alphaSize = 0;
  if ((tile.flags & IMGTile::kHasColor) == 0) return true;
  if (image.kind == IMGImageKind::Transparency) {
    const std::uint32_t c = std::max(image.colorComponents, 1u);
    image.format = RasterFormatCode::make(c, 8, 8 * c, image.format.additive(), image.format.components() >= 2);
    if (hasAlphaRows) {
      tile.alphaStride = (width + 3) / 4 * 4;
      alphaSize = std::size_t{tile.alphaStride} * tile.planeRows;
    }
  }
  tile.planeCount = image.format.interleaved() ? image.extraComponents + 1 : image.channels();
  if (tile.planeCount == 0 || tile.planeCount > tile.planes.size()) {
    tile.planeCount = 0;
    return false;
  }
  tile.planeStride = static_cast<std::uint32_t>((std::uint64_t{image.format.bitsPerPixel()} * width + 31) / 8 / 4 * 4);
  return true;
}

// Whether the tile's planes can be handed over unwritten, their renderer or copy setting every
// byte, so that fresh memory is written once rather than cleared and written again. Translucent
// tiles always are. Elsewhere a row's bytes outside what its pixels fill are cleared one stretch
// at a time, which costs more than zeroing the tile when rows are narrow.
bool writtenWhole(const IMGImage& image, const IMGTile& tile) {
  constexpr std::size_t kClearedRowBytes = 256;
  if ((tile.flags & IMGTile::kResampled) != 0)
    return !sourceRowLayout(image, tile).leftOver || tile.planeStride >= kClearedRowBytes;
  if (image.kind == IMGImageKind::Transparency) return tile.planeCount == 1;
  return tile.planeStride >= kClearedRowBytes &&
         IMGRendererSetsWholeTile(IMGSelectRenderer(image.kind, image.format, image.channels()));
}

// Whether the tile is drawn onto a device that keeps only alpha, and has alpha to draw: then it
// needs only its alpha plane, which the device takes as it would take it beside the colours.
bool alphaAlone(const PDIState& state, const IMGImage& image, const IMGTile& tile, std::size_t alphaSize,
                std::span<const std::uint8_t* const> alphaRows) {
  const DLRenderDevice* device = state.currentDevice().get();
  return device != nullptr && device == state.alphaOnlyDevice && image.kind == IMGImageKind::Transparency &&
         (tile.flags & (IMGTile::kResampled | IMGTile::kHasColor)) == IMGTile::kHasColor && alphaSize != 0 &&
         !alphaRows.empty();
}

// The tile's coverage mask (when the clip cuts it, or it asks for one), colour planes (none when
// `alphaOnly`) and alpha, zeroed unless `whole`; false without memory, with what was had released.
bool allocateTile(pmContext& memory, IMGTile& tile, std::int32_t inside, std::size_t alphaSize, bool whole,
                  bool alphaOnly) {
  const auto boxWidth = static_cast<std::uint32_t>(tile.x1 - tile.x0 + 1);
  const auto boxRows = static_cast<std::uint32_t>(tile.y1 - tile.y0 + 1);
  const auto failed = [&] {
    tile.releaseBuffers();
    return false;
  };
  if (inside == 0 || (tile.flags & IMGTile::kNeedsMask) != 0) {
    tile.flags |= IMGTile::kNeedsMask;
    tile.maskStride = (boxWidth + 31) / 32 * 4;
    // Unwritten: every byte is set once the mask is filled, all ones or from the clip.
    if (!tile.mask.allocate(memory, std::size_t{tile.maskStride} * boxRows)) return failed();
  }
  if ((tile.flags & IMGTile::kHasColor) != 0) {
    const std::size_t planeSize = std::size_t{tile.planeStride} * tile.planeRows;
    const auto allocate = [&](pmBuffer<std::uint8_t>& buffer, std::size_t size) {
      return whole ? buffer.allocate(memory, size) : buffer.allocateZeroed(memory, size);
    };
    if (alphaOnly) tile.planeCount = 0;
    for (std::uint32_t p = 0; p < tile.planeCount; ++p)
      if (!allocate(tile.planes[p], planeSize)) return failed();
    if (alphaSize != 0 && !allocate(tile.alpha, alphaSize)) return failed();
  }
  return true;
}

// What sampling a tile takes: its renderer and that renderer's three inputs.
struct TileSampling {
  IMGRenderer render = nullptr;
  IMGSpanContext context;
  IMGSpanSource source;
  IMGSpanTile span;
};

// How the tile's box is sampled from the buffered rows with the span renderer of the image's
// layout, into the tile's buffers. Inlined where the tiles sampled at once take it.
[[gnu::always_inline]] inline TileSampling tileSampling(const PDIState& state, const IMGImage& image, IMGTile& tile,
                                                        std::int32_t first, std::span<const std::uint8_t* const> rows,
                                                        std::span<const std::uint8_t* const> alphaRows, bool unwritten,
                                                        bool alphaOnly) {
  TileSampling sampling;
  IMGSpanTile& span = sampling.span;
  span.x0 = tile.x0, span.y0 = tile.y0, span.x1 = tile.x1, span.y1 = tile.y1;
  span.planeStride = tile.planeStride;
  span.planeCount = tile.planeCount;
  for (std::uint32_t p = 0; p < tile.planeCount; ++p) span.planes[p] = tile.planes[p].data();
  span.mask = reinterpret_cast<std::uint32_t*>(tile.mask.data());
  span.alphaStride = tile.alphaStride;
  span.alpha = tile.alpha.data();
  span.unwritten = unwritten;
  // The page reads no colour of a raster's pixel of alpha 0: it drops a raster that is clear
  // throughout, draws one of alpha 0 and 255 alone through the coverage that its alpha gives, and
  // composites the others, where paint of alpha 0 leaves colour and alpha as they were whatever
  // its colour. The mask of a tile with alpha goes (dropCoverageOfAlphaTile).
  const DLRenderDevice* device = state.currentDevice().get();
  span.clearColorUnread = device != nullptr && device->deviceType() == DLDeviceType::Page;
  sampling.render =
      alphaOnly ? IMGRenderTransparencyAlpha : IMGSelectRenderer(image.kind, image.format, image.channels());
  const PDIDeviceBlock& block = state.deviceBlock();
  sampling.context = IMGSpanContext{block.originX, block.originY, state.imageScreens()};
  IMGSpanSource& source = sampling.source;
  source.width = image.width;
  source.height = image.height;
  source.samples = image.channels();
  source.first = first;
  source.rowCount = static_cast<std::int32_t>(rows.size());
  source.rows = rows.data();
  source.alphaRows = alphaRows.empty() ? nullptr : alphaRows.data();
  source.hasColor = (tile.flags & IMGTile::kHasColor) != 0;
  source.matrix = image.matrix;
  source.inverse = image.inverse;
  source.maskPolarity = image.maskPolarity;
  span.srcRowFirst = tile.srcRowFirst, span.srcRowLast = tile.srcRowLast, span.srcColFirst = tile.srcColFirst;
  span.startX = tile.startX, span.startY = tile.startY;
  span.stepXPerPixel = tile.stepXPerPixel, span.stepYPerPixel = tile.stepYPerPixel;
  span.stepXPerRow = tile.stepXPerRow, span.stepYPerRow = tile.stepYPerRow;
  return sampling;
}

// Fills the sampling's tile.
void sample(TileSampling& sampling) {
  if (sampling.render == nullptr) {
    EmptyTraceHook();  // no renderer for this layout: the tile stays blank
    IMGClearUnwrittenTile(sampling.span);
    return;
  }
  sampling.render(sampling.context, sampling.source, sampling.span);
  IMGClearUnwrittenTile(sampling.span);  // a renderer that returned early
}

// Samples the tile's box from the buffered rows into its buffers. Inlined where the tiles
// sampled at once take it.
[[gnu::always_inline]] inline void renderTileSpans(const PDIState& state, const IMGImage& image, IMGTile& tile,
                                                   std::int32_t first, std::span<const std::uint8_t* const> rows,
                                                   std::span<const std::uint8_t* const> alphaRows, bool unwritten,
                                                   bool alphaOnly) {
  TileSampling sampling = tileSampling(state, image, tile, first, rows, alphaRows, unwritten, alphaOnly);
  sample(sampling);
}

// The alpha values that a tile's walk may read: the buffered rows and the image's columns under
// its positions (both found as IMGTileReadRange finds them, and both exact where no position wraps),
// each found once for the tile, when first asked for, whatever the questions asked of them.
class AlphaReach {
 public:
  using Range = std::pair<std::int64_t, std::int64_t>;

  AlphaReach(const IMGImage& image, const IMGTile& tile, std::int32_t first,
             std::span<const std::uint8_t* const> alphaRows)
      : image_(image), tile_(tile), first_(first), rowCount_(static_cast<std::int64_t>(alphaRows.size())) {}

  // The rows, [low, high] of the image, within the buffered ones.
  Range rows() {
    if (!rows_) {
      const std::int64_t buffered = std::max(first_, 0);
      const std::int64_t last = std::min<std::int64_t>(image_.height, first_ + rowCount_) - 1;
      rows_ = IMGTileReadRange(tile_, tile_.startY, tile_.stepYPerPixel, tile_.stepYPerRow, buffered, last);
    }
    return *rows_;
  }
  // The columns, [left, right] of the image.
  Range columns() {
    if (!columns_)
      columns_ = IMGTileReadRange(tile_, tile_.startX, tile_.stepXPerPixel, tile_.stepXPerRow, 0, image_.width - 1);
    return *columns_;
  }

 private:
  const IMGImage& image_;
  const IMGTile& tile_;
  std::int32_t first_;
  std::int64_t rowCount_;
  std::optional<Range> rows_, columns_;
};

// Whether the alpha rows that a tile's walk may read hold only 0 and 255: the rows under its
// positions, within the buffered rows.
bool readsBilevelAlpha(IMGImage& image, AlphaReach& reach, std::int32_t first,
                       std::span<const std::uint8_t* const> alphaRows) {
  constexpr std::uint8_t kBilevel = 1, kPartial = 2;
  const auto [low, high] = reach.rows();
  if (low > high) return true;
  try {
    if (image.alphaRowKinds.size() != static_cast<std::size_t>(image.height))
      image.alphaRowKinds.assign(static_cast<std::size_t>(image.height), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const auto width = static_cast<std::size_t>(image.width);
  for (std::int64_t r = low; r <= high; ++r) {
    std::uint8_t& kind = image.alphaRowKinds[static_cast<std::size_t>(r)];
    if (kind == 0) {
      // Without branches, which the compiler vectorises: a value between 0 and 255 is one that the
      // increment leaves above 1.
      const std::uint8_t* alpha = alphaRows[static_cast<std::size_t>(r - first)];
      std::uint8_t partial = 0;
      for (std::size_t x = 0; x < width; ++x)
        partial |= static_cast<std::uint8_t>(static_cast<std::uint8_t>(alpha[x] + 1) > 1);
      kind = partial != 0 ? kPartial : kBilevel;
    }
    if (kind == kPartial) return false;
  }
  return true;
}

// Whether every alpha value that a tile's walk may read is `level` (0 or 255).
template <std::uint8_t Level>
bool readsOnlyAlpha(AlphaReach& reach, std::int32_t first, std::span<const std::uint8_t* const> alphaRows) {
  static_assert(Level == 0 || Level == 255);
  const auto [low, high] = reach.rows();
  const auto [left, right] = reach.columns();
  if (left > right) return true;
  const auto columns = static_cast<std::size_t>(right - left + 1);
  for (std::int64_t r = low; r <= high; ++r) {
    // Without branches, which the compiler vectorises: every value's difference from the level.
    const std::uint8_t* alpha = alphaRows[static_cast<std::size_t>(r - first)] + left;
    std::uint8_t any = 0;
    for (std::size_t x = 0; x < columns; ++x) any |= static_cast<std::uint8_t>(alpha[x] ^ Level);
    if (any != 0) return false;
  }
  return true;
}

// Such a tile's alpha plane comes out all 0, whatever its clip.
bool readsOnlyClearAlpha(AlphaReach& reach, std::int32_t first, std::span<const std::uint8_t* const> alphaRows) {
  return readsOnlyAlpha<0>(reach, first, alphaRows);
}

// Whether the sampled tile, drawn on the page, needs no alpha plane: its walk reads only opaque
// alpha. Its alpha would then be 255 wherever its coverage is set and 0 elsewhere, which the page
// turns into that coverage (or drops, where it is set everywhere) before drawing, and which a
// composited band takes as covered or not: so the tile carries its coverage in its mask as an
// opaque tile does, and its colours are sampled as before.
bool opaqueOnPage(const PDIState& state, const IMGImage& image, const IMGTile& tile, AlphaReach& reach,
                  std::int32_t first, std::span<const std::uint8_t* const> alphaRows) {
  const DLRenderDevice* device = state.currentDevice().get();
  return image.kind == IMGImageKind::Transparency && !alphaRows.empty() && device != nullptr &&
         device != state.alphaOnlyDevice && device->deviceType() == DLDeviceType::Page &&
         (tile.flags & (IMGTile::kResampled | IMGTile::kHasColor)) == IMGTile::kHasColor &&
         readsOnlyAlpha<255>(reach, first, alphaRows);
}

// Whether the tile comes out as zeros in every plane without being sampled: it is sampled (not
// resampled), written whole, has an alpha plane, and its walk reads only clear alpha.
bool givenZeros(const IMGTile& tile, AlphaReach& reach, std::int32_t first,
                std::span<const std::uint8_t* const> alphaRows, bool whole, std::size_t alphaSize) {
  return whole && alphaSize != 0 && !alphaRows.empty() &&
         (tile.flags & (IMGTile::kResampled | IMGTile::kHasColor)) == IMGTile::kHasColor &&
         readsOnlyClearAlpha(reach, first, alphaRows);
}

// A tile with an alpha plane carries its coverage there, and the mask goes. The plane starts
// clear, and the transparency writer leaves 0 wherever the coverage is clear, so nothing is left
// to fold. On the resampled grid such images are given only unclipped tiles.
void dropCoverageOfAlphaTile(IMGTile& tile) {
  if (tile.alphaData() == nullptr) return;
  tile.mask.reset();
  tile.maskStride = 0;
}

// A colour tile's coverage mask that came out set over the whole box goes: a raster without one
// covers its box, as the mask would, and is drawn with no mask to read. Tiles are given masks
// before they are sampled wherever their walk may leave the image or the clip may cut their cell,
// and many of those cover their box after all. A tile with no colour plane keeps its mask, which is
// then all that it draws.
void dropFullMask(IMGTile& tile) {
  if (tile.mask.data() == nullptr || tile.planeCount == 0) return;
  const auto boxWidth = static_cast<std::size_t>(std::int64_t{tile.x1} - tile.x0 + 1);
  const auto boxRows = static_cast<std::size_t>(std::int64_t{tile.y1} - tile.y0 + 1);
  const std::size_t rowWords = tile.maskStride / 4;
  const auto* words = reinterpret_cast<const std::uint32_t*>(tile.mask.data());
  for (std::size_t y = 0; y < boxRows; ++y)
    if (!bitsAllSet(words + y * rowWords, 0, boxWidth)) return;
  tile.mask.reset();
  tile.maskStride = 0;
}

// The rows of a sampled translucent tile, at its top and at its bottom, whose alpha came out 0
// throughout, and which the tile then leaves to clear pieces of its own (see cutClearRows).
struct ClearRows {
  std::int32_t top = 0, bottom = 0;
  std::uint32_t planeCount = 0;  // the tile's, which making its raster takes
};

// Whether alpha row `row` of the tile is 0 in each of its `width` pixels: eight at a time, the
// last eight read again where the width is not a multiple (translucent strips' rows are short).
bool clearAlphaRow(const IMGTile& tile, std::uint32_t row, std::size_t width) {
  const std::uint8_t* alpha = tile.alpha.data() + std::size_t{row} * tile.alphaStride;
  const auto eight = [&](std::size_t x) {
    std::uint64_t word;
    std::memcpy(&word, alpha + x, sizeof word);
    return word;
  };
  if (width < sizeof(std::uint64_t)) {
    std::uint8_t any = 0;
    for (std::size_t x = 0; x < width; ++x) any |= alpha[x];
    return any == 0;
  }
  std::uint64_t any = eight(width - sizeof(std::uint64_t));
  for (std::size_t x = 0; x + sizeof(std::uint64_t) <= width; x += sizeof(std::uint64_t)) any |= eight(x);
  return any == 0;
}

// A sampled tile whose alpha came out 0 throughout gives its buffers back and goes as a clear tile.
void goClear(IMGTile& tile) {
  for (auto& plane : tile.planes) plane.reset();
  tile.alpha.reset();
  tile.flags |= IMGTile::kClear;
}

// Whether the alpha of a sampled translucent tile came out 0 in every row.
bool clearThroughout(const IMGTile& tile) {
  const auto width = static_cast<std::size_t>(std::int64_t{tile.x1} - tile.x0 + 1);
  const auto rows = static_cast<std::uint32_t>(std::int64_t{tile.y1} - tile.y0 + 1);
  for (std::uint32_t row = 0; row < rows; ++row)
    if (!clearAlphaRow(tile, row, width)) return false;
  return true;
}

// A sampled translucent tile on the page whose top or bottom rows came out with alpha 0 throughout
// keeps only the rows between, in buffers of their size, and gives the others back as rows to be
// drawn clear: most tiles of a translucent strip or of an image with clear margins hold such rows,
// and the page keeps every raster to its end. The page takes a clear raster as it takes a raster
// of zeros, so the kept raster and the clear pieces beside it, which the caller draws after it,
// draw what the whole tile would: the page reads no colour of a pixel of alpha 0, and each piece
// classifies as the tile would where it lies. The kept raster goes first, so that a band that it
// makes composited draws the pieces as the tile's clear rows would be drawn there, and only a
// tile within one band is cut, so that its rasters reach the bands that the tile would. A tile
// that came out clear throughout goes as a clear tile. Inlined where the tiles sampled at once
// take it.
[[gnu::always_inline]] inline ClearRows cutClearRows(const IMGImage& image, IMGTile& tile, std::int32_t originY) {
  const std::int64_t band = std::max(image.bandHeight, 1);
  if (floorDivide<std::int64_t>(std::int64_t{tile.y0} - originY, band) !=
      floorDivide<std::int64_t>(std::int64_t{tile.y1} - originY, band))
    return {};
  const auto width = static_cast<std::size_t>(std::int64_t{tile.x1} - tile.x0 + 1);
  const auto rows = static_cast<std::uint32_t>(std::int64_t{tile.y1} - tile.y0 + 1);
  std::uint32_t top = 0, bottom = 0;
  while (top < rows && clearAlphaRow(tile, top, width)) ++top;
  if (top == rows) {
    goClear(tile);
    return {};
  }
  while (clearAlphaRow(tile, rows - 1 - bottom, width)) ++bottom;
  if (top == 0 && bottom == 0) return {};
  const std::uint32_t kept = rows - top - bottom;
  // The rows kept move to the front of each block, which then shrinks where it lies, so that a
  // block of the next tile's size is not left free; one that cannot shrink stays as it is.
  const auto keep = [&](pmBuffer<std::uint8_t>& buffer, std::uint32_t stride) {
    if (buffer.data() == nullptr) return;
    const std::size_t bytes = std::size_t{stride} * kept;
    if (top != 0) std::memmove(buffer.data(), buffer.data() + std::size_t{stride} * top, bytes);
    static_cast<void>(buffer.resize(image.memory, bytes, pmFlags::NoReclaim));
  };
  for (std::uint32_t p = 0; p < tile.planeCount; ++p) keep(tile.planes[p], tile.planeStride);
  keep(tile.alpha, tile.alphaStride);
  tile.y0 += static_cast<std::int32_t>(top);
  tile.y1 -= static_cast<std::int32_t>(bottom);
  tile.planeRows = kept;
  return {static_cast<std::int32_t>(top), static_cast<std::int32_t>(bottom), tile.planeCount};
}

// The clear piece of rows y0..y1 cut from a tile: its columns, layout and flags, and no buffers.
void makeClearPiece(const IMGTile& tile, const ClearRows& cut, std::int32_t y0, std::int32_t y1, IMGTile& piece) {
  piece.x0 = tile.x0, piece.x1 = tile.x1, piece.cellX0 = tile.cellX0, piece.cellX1 = tile.cellX1;
  piece.y0 = y0, piece.y1 = y1;
  piece.flags =
      static_cast<std::uint16_t>((tile.flags & (IMGTile::kHasColor | IMGTile::kBilevelAlpha)) | IMGTile::kClear);
  piece.planeCount = cut.planeCount;
  piece.planeStride = tile.planeStride;
  piece.planeRows = static_cast<std::uint32_t>(y1 - y0 + 1);
  piece.alphaStride = tile.alphaStride;
}

// Hands the sink the clear pieces cut from a tile that it has taken: those above it, then those
// below. False when it refused one.
bool drawClearRows(PDIState& state, IMGImage& image, const IMGTile& tile, const ClearRows& cut, IMGTileSink& sink) {
  const std::pair<std::int32_t, std::int32_t> pieces[] = {{tile.y0 - cut.top, tile.y0 - 1},
                                                          {tile.y1 + 1, tile.y1 + cut.bottom}};
  for (const auto& [y0, y1] : pieces) {
    if (y0 > y1) continue;
    IMGTile piece;
    makeClearPiece(tile, cut, y0, y1, piece);
    if (!sink.IMGTileDone(state, image, piece)) return false;
  }
  return true;
}

}  // namespace

namespace {
struct SampledWindow;
}  // namespace

// The colour planes that a tile sampled on read made, which it keeps while the page draws the
// band that the tile lies in: the band's colours and its tags are drawn apart, and each reads
// every plane.
struct IMGKeptPlanes {
  static constexpr std::size_t kNone = SIZE_MAX;
  std::uint8_t* bytes = nullptr;  // in the slot's blocks
  std::size_t at = kNone;         // its place among the slot's
};

// The job's tiles sampled on read that keep their planes, all of one band: those of another go
// when a tile of a new band is sampled. Each tile removes itself when it goes. The planes lie end
// to end in blocks that a band's tiles fill in turn; a new band starts again in the first, and the
// others go, as they all do once no tile keeps planes.
struct IMGSampledTileSlot {
  static constexpr std::size_t kBlockBytes = kIMGSampledBlockBytes;
  static constexpr std::size_t kAlignment = 64;

  explicit IMGSampledTileSlot(pmContext& context) : memory(context), kept(&context), blocks(&context) {}

  void release() {
    for (IMGKeptPlanes* planes : kept) planes->bytes = nullptr, planes->at = IMGKeptPlanes::kNone;
    kept.clear();
    if (blocks.size() > 1) blocks.erase(blocks.begin() + 1, blocks.end());
    block = used = 0;
  }
  void forget(IMGKeptPlanes& planes) {
    kept[planes.at] = kept.back();
    kept[planes.at]->at = planes.at;
    kept.pop_back();
    planes.at = IMGKeptPlanes::kNone;
    planes.bytes = nullptr;
    if (kept.empty()) blocks.clear(), block = used = 0;
  }
  // Room for `bytes` that one sampling writes and nothing reads after it (a translucent tile's
  // alpha and the coverage that sampling cuts), until the next asks; null without memory.
  std::uint8_t* scratch(std::size_t bytes) {
    if (scratchBytes.size() < bytes && !scratchBytes.allocate(memory, bytes)) return nullptr;
    return scratchBytes.data();
  }
  // Room for `bytes` of a tile's planes, until the slot lets go of them; null without memory.
  std::uint8_t* take(std::size_t bytes) {
    bytes = (bytes + kAlignment - 1) / kAlignment * kAlignment;
    for (; block < blocks.size(); ++block, used = 0)
      if (blocks[block].size() - used >= bytes) {
        std::uint8_t* const at = blocks[block].data() + used;
        used += bytes;
        return at;
      }
    return catchOutOfMemory(static_cast<std::uint8_t*>(nullptr), [&]() -> std::uint8_t* {
      pmBuffer<std::uint8_t> made;
      if (!made.allocate(memory, std::max(bytes, kBlockBytes))) return nullptr;
      blocks.push_back(std::move(made));
      block = blocks.size() - 1, used = bytes;
      return blocks.back().data();
    });
  }

  pmContext& memory;
  std::int64_t band = 0;
  std::pmr::vector<IMGKeptPlanes*> kept;
  std::pmr::vector<pmBuffer<std::uint8_t>> blocks;
  std::size_t block = 0, used = 0;  // the block being filled, and its bytes taken
  pmBuffer<std::uint8_t> scratchBytes;
  // The pointers of an image's rows 0 to count - 1 where row 0 is at `rowZero` and each row
  // `spacing` bytes after the one before, as the tiles of the last few such images were sampled
  // from them (a band's tiles come from a few images in turn, each from windows of its rows); null
  // without memory. Only the pointers of a window that holds such rows are read. The table `keep`
  // (one that the caller still reads) is not made over.
  const std::uint8_t* const* rowsOf(std::uintptr_t rowZero, std::ptrdiff_t spacing, std::size_t count,
                                    const std::uint8_t* const* keep = nullptr) {
    for (const Rows& held : rows)
      if (held.rowZero == rowZero && held.spacing == spacing && held.count >= count) return held.table.data();
    if (keep != nullptr && rows[nextRows].table.data() == keep) nextRows = (nextRows + 1) % rows.size();
    Rows& made = rows[nextRows];
    nextRows = (nextRows + 1) % rows.size();
    made.count = 0;
    if (made.table.size() < count && !made.table.allocate(memory, count)) return nullptr;
    for (std::size_t k = 0; k < count; ++k)
      made.table[k] = reinterpret_cast<const std::uint8_t*>(rowZero + k * static_cast<std::uintptr_t>(spacing));
    made.rowZero = rowZero, made.spacing = spacing, made.count = count;
    return made.table.data();
  }

  struct Rows {
    pmBuffer<const std::uint8_t*> table;
    std::uintptr_t rowZero = 0;
    std::ptrdiff_t spacing = 0;
    std::size_t count = 0;
  };
  std::array<Rows, 4> rows;
  std::size_t nextRows = 0;  // the entry made next
  // What the tiles of the last window sampled on read share, which the next window's may too.
  std::weak_ptr<SampledWindow> lastWindow;
};

namespace {

// The row pointers of a window, which tiles sampled on read keep beyond it.
struct WindowRows {
  pmBuffer<const std::uint8_t*> rows;
};

// A window's row pointers as such tiles keep them: rows evenly spaced (as rows held whole lie) as
// where image row 0 would lie at that spacing, and the spacing, which give every pointer again;
// others, and the windows of rows before the image's first, copied.
struct KeptRows {
  std::uintptr_t rowZero = 0;
  std::ptrdiff_t spacing = 0;
  std::shared_ptr<const WindowRows> copy;

  bool operator==(const KeptRows&) const = default;
};

// What the tiles sampled on read from one window of an image's rows share, and the windows of the
// same rows that other paints of the image sample from: the job's slot, the rows' owners and the
// windows' row pointers, and the renderer, its origin and the source as it reads them, but for
// the rows, which each sampling is given again. A page holds a recipe for every such tile until
// it ends, and a tile brush paints an image for each of its tiles.
struct SampledWindow {
  std::shared_ptr<IMGSampledTileSlot> slot;
  std::shared_ptr<const void> owner, alphaOwner;
  KeptRows rows;
  std::optional<KeptRows> alpha;  // found for the first translucent tile
  IMGRenderer render = nullptr;
  std::int32_t originX = 0, originY = 0;
  IMGSpanSource source;
};

// A turned tile's colour planes and coverage, made when a renderer reads one of them by sampling
// the tile as it would have been sampled when it was filled: the same renderer and inputs, the
// same clip coverage to start from, the same rows (which its owners keep alive and unchanged),
// and buffers zeroed or not as the tile's were. Every plane comes from one sampling, kept while
// the page draws the tile's band (IMGSampledTileSlot). A translucent tile's alpha plane is
// sampled alone for the page to record, and offers no coverage: its colours are sampled with
// alpha from a copy of the clip's coverage as it was before any sampling (which each sampling
// cuts, in scratch); that alpha is kept with the colours, and serves the alpha plane once the
// raster lets go of its own (IMGRasterRecorded).
class SampledOnRead final : public DLPlaneFetch {
 public:
  // What a translucent tile alone keeps, apart, so that the many opaque tiles of a page do not
  // carry it: the clip's coverage before sampling (each sampling starts from a copy), and the
  // bytes of the alpha that sampling writes.
  struct Translucent {
    pmBuffer<std::uint8_t> coverage;
    std::size_t alphaBytes = 0;
  };

  // The recipe of the tile that `sampling` fills, of the window's rows.
  SampledOnRead(std::shared_ptr<const SampledWindow> window, const TileSampling& sampling, const IMGTile& tile,
                RasterFormatCode format, std::int64_t band)
      : window_(std::move(window)),
        band_(band),
        span_(sampling.span),
        planeBytes_(std::size_t{tile.planeStride} * static_cast<std::uint32_t>(std::max(sampling.span.height(), 0))) {
    const std::span<const PlaneType> types = DLFormatPlaneTypes(format);
    for (std::size_t p = 0; p < types.size() && p < types_.size(); ++p) types_[p] = types[p];
    // Nothing outside the recipe is pointed at: the renderer is given the slot's buffers again.
    span_.planes = {};
    span_.mask = nullptr;
    span_.alpha = nullptr;
  }
  ~SampledOnRead() override {
    if (planes_.at != IMGKeptPlanes::kNone) window_->slot->forget(planes_);
  }
  SampledOnRead(const SampledOnRead&) = delete;
  SampledOnRead& operator=(const SampledOnRead&) = delete;

  // Takes the tile's clip coverage before sampling, which the sampling then cuts and the tile
  // offers as its own.
  void takeMask(pmBuffer<std::uint8_t> mask) { mask_ = std::move(mask); }
  // Makes the recipe a translucent tile's, which offers no coverage of its own. `translucent`
  // without the size, which this works out. False without memory.
  bool takeTranslucent(pmContext& memory, Translucent translucent, const IMGTile& tile, const TileSampling& sampling) {
    translucent.alphaBytes =
        sampling.span.alpha != nullptr
            ? std::size_t{tile.alphaStride} * static_cast<std::uint32_t>(std::max(sampling.span.height(), 0))
            : 0;
    translucent_ = memory.makeShared<Translucent>(std::move(translucent));
    return translucent_ != nullptr;
  }
  bool hasMask() const { return mask_.data() != nullptr; }
  // Whether its sampling gives the alpha plane of its raster.
  bool givesAlpha() const { return translucent_ != nullptr && translucent_->alphaBytes != 0; }

  DLResult fetch(const DLPlaneDesc& plane, std::span<std::uint8_t> destination) const override {
    std::span<const std::uint8_t> from;
    RETURN_IF_FAILED(find(plane, from));
    const std::size_t copied = std::min(from.size(), destination.size());
    std::memcpy(destination.data(), from.data(), copied);
    std::fill(destination.begin() + static_cast<std::ptrdiff_t>(copied), destination.end(), std::uint8_t{0});
    return DLResult::Ok;
  }
  const std::uint8_t* held(const DLPlaneDesc& plane) const override {
    std::span<const std::uint8_t> from;
    return find(plane, from) == DLResult::Ok && from.size() >= plane.size ? from.data() : nullptr;
  }

 private:
  // Where the plane lies in the tile's kept planes, made if need be.
  DLResult find(const DLPlaneDesc& plane, std::span<const std::uint8_t>& from) const {
    if (planes_.bytes == nullptr) RETURN_IF_FAILED(produce());
    const std::uint8_t* at = planes_.bytes;
    if (plane.type == PlaneType::Coverage) {
      if (!hasMask()) return DLResult::BadArgument;
      from = {mask_.data(), mask_.size()};
      return DLResult::Ok;
    }
    if (plane.type == PlaneType::Alpha) {
      if (!givesAlpha()) return DLResult::BadArgument;
      from = {at + planeBytes_ * span_.planeCount, translucent_->alphaBytes};
      return DLResult::Ok;
    }
    const auto found = std::find(types_.begin(), types_.begin() + span_.planeCount, plane.type);
    if (found == types_.begin() + span_.planeCount) return DLResult::BadArgument;
    from = {at + planeBytes_ * static_cast<std::size_t>(found - types_.begin()), planeBytes_};
    return DLResult::Ok;
  }

  // A window's row pointers from its first row on; null without memory. `table` goes in as the
  // slot's table of the window read before, which this one leaves as it is, and comes out as
  // this one's (null for a copy).
  const std::uint8_t* const* windowRows(const KeptRows& window, const std::uint8_t* const*& table) const {
    if (window.copy != nullptr) return window.copy->rows.data();
    const IMGSpanSource& source = window_->source;
    const auto first = static_cast<std::size_t>(source.first);
    table = window_->slot->rowsOf(window.rowZero, window.spacing,
                                  first + static_cast<std::size_t>(std::max(source.rowCount, 1)), table);
    return table == nullptr ? nullptr : table + first;
  }

  // The coverage that a translucent tile's sampling cuts, copied into the slot's scratch, which
  // it leaves once it is done. False without memory.
  bool scratchCoverage(TileSampling& sampling) const {
    if (translucent_ == nullptr || translucent_->coverage.data() == nullptr) return true;
    const pmBuffer<std::uint8_t>& coverage = translucent_->coverage;
    std::uint8_t* const scratch = window_->slot->scratch(coverage.size());
    if (scratch == nullptr) return false;
    std::memcpy(scratch, coverage.data(), coverage.size());
    sampling.span.mask = reinterpret_cast<std::uint32_t*>(scratch);
    return true;
  }

  DLResult produce() const {
    const SampledWindow& window = *window_;
    IMGSampledTileSlot& slot = *window.slot;
    const std::size_t colours = planeBytes_ * span_.planeCount;
    const std::size_t planes = colours + (givesAlpha() ? translucent_->alphaBytes : 0);
    if (slot.band != band_) slot.release(), slot.band = band_;
    // The 8-bit members that sample on read use no screen.
    TileSampling sampling{window.render, IMGSpanContext{window.originX, window.originY, {}}, window.source, span_};
    const std::uint8_t* const* table = nullptr;
    sampling.source.rows = windowRows(window.rows, table);
    if (sampling.source.rows == nullptr) return DLResult::OutOfMemory;
    if (translucent_ != nullptr) {
      if (!window.alpha) return DLResult::FetchFailed;
      sampling.source.alphaRows = windowRows(*window.alpha, table);
      if (sampling.source.alphaRows == nullptr) return DLResult::OutOfMemory;
    }
    if (!scratchCoverage(sampling)) return DLResult::OutOfMemory;
    const bool placed = catchOutOfMemory(false, [&] {
      slot.kept.push_back(&planes_);
      return true;
    });
    if (!placed) return DLResult::OutOfMemory;
    planes_.at = slot.kept.size() - 1;
    std::uint8_t* const at = slot.take(planes);
    if (at == nullptr) {
      slot.forget(planes_);
      return DLResult::OutOfMemory;
    }
    planes_.bytes = at;
    for (std::uint32_t p = 0; p < span_.planeCount; ++p) sampling.span.planes[p] = at + p * planeBytes_;
    if (givesAlpha()) sampling.span.alpha = at + colours;
    if (!span_.unwritten) std::memset(at, 0, planes);
    // Sampling clears the bits outside each row's run, the same bits each time, and colours the
    // same whatever the mask holds (these members draw no alpha): an opaque tile's mask is cut in
    // place.
    if (hasMask()) sampling.span.mask = reinterpret_cast<std::uint32_t*>(mask_.data());
    sample(sampling);
    return DLResult::Ok;
  }

  std::shared_ptr<const SampledWindow> window_;
  std::int64_t band_;
  IMGSpanTile span_;        // the tile's walk and layout, without buffers
  std::size_t planeBytes_;  // a plane of the sampled box
  std::array<PlaneType, IMGTile::kMaxPlanes> types_{};
  mutable pmBuffer<std::uint8_t> mask_;
  std::shared_ptr<const Translucent> translucent_;
  mutable IMGKeptPlanes planes_;
};

// The page's band that device row y lies in.
std::int64_t bandOf(const PDIState& state, const IMGImage& image, std::int32_t y) {
  const std::int64_t at = std::int64_t{y} - state.deviceBlock().originY, rows = image.bandHeight;
  return at >= 0 ? at / rows : -((-at + rows - 1) / rows);
}

// Whether the tile lies within one of the page's bands, which reads its raster once for its
// colours and once for its tags, one after the other.
bool withinOneBand(const PDIState& state, const IMGImage& image, const IMGTile& tile) {
  return image.bandHeight > 0 && bandOf(state, image, tile.y0) == bandOf(state, image, tile.y1);
}

// Whether the image's tiles may be sampled when their rasters are read rather than now, from rows
// that stay as they are (`decodedForTiles`: a decode made for them alone): colour drawn on the
// page by one of the unscreened 8-bit members, at a turn that no quarter turn gives (the tiles
// whose boxes hold most that they do not cover) unless the rows were decoded for the tiles.
bool imageSampledWhenRead(const PDIState& state, const IMGImage& image, bool decodedForTiles) {
  const DLRenderDevice* device = state.currentDevice().get();
  if (device == nullptr || device == state.alphaOnlyDevice || device->deviceType() != DLDeviceType::Page ||
      (image.kind != IMGImageKind::Contone && image.kind != IMGImageKind::Transparency) ||
      image.format.bitsPerComponent() != 8 ||
      (!decodedForTiles && IMGClassifyMatrix(image.matrix[0], image.matrix[1], image.matrix[2], image.matrix[3]) >= 0))
    return false;
  const IMGRenderer render = IMGSelectRenderer(image.kind, image.format, image.channels());
  return render == IMGRenderGray8 || render == IMGRenderPlanar8 || render == IMGRenderPacked32 ||
         render == IMGRenderTransparency;
}

bool imageSampledWhenRead(const PDIState& state, const IMGImage& image) {
  return image.rowsOwner != nullptr && imageSampledWhenRead(state, image, image.rowsDecodedForTiles);
}

// Whether a tile of such an image (which keeps the owner of its rows only then) may be: a sampled
// colour tile within one band, so that it is sampled once, without alpha or with an alpha plane
// of its own (`alphaSize` its bytes) to sample alone.
bool sampledWhenRead(const PDIState& state, const IMGImage& image, const IMGTile& tile,
                     std::span<const std::uint8_t* const> alphaRows, std::size_t alphaSize) {
  return image.rowsOwner != nullptr && (alphaRows.empty() || alphaSize != 0) && tile.planeCount != 0 &&
         (tile.flags & (IMGTile::kResampled | IMGTile::kHasColor)) == IMGTile::kHasColor &&
         withinOneBand(state, image, tile);
}

// Whether every position of the tile's walk lies in the image's columns and the buffered rows,
// so that sampling it clears no bit of its mask. The positions are linear in the pixel and the
// row, so they do where the corners' do and no position down the rows wraps.
bool walkStaysInside(const IMGImage& image, const IMGTile& tile, std::int32_t first, std::size_t rowCount) {
  __extension__ using Wide = __int128;
  const Wide lastPixel = Wide{tile.x1} - tile.x0, lastRow = Wide{tile.y1} - tile.y0;
  const auto inside = [&](IMGFixed start, IMGFixed perPixel, IMGFixed perRow, std::int64_t low, std::int64_t high) {
    const Wide bottom = Wide{start} + lastRow * perRow;
    if (bottom < std::numeric_limits<std::int64_t>::min() || bottom > std::numeric_limits<std::int64_t>::max())
      return false;
    for (const Wide row : {Wide{start}, bottom})
      for (const Wide at : {row, row + lastPixel * perPixel})
        if ((at >> 32) < low || (at >> 32) >= high) return false;
    return true;
  };
  const std::int64_t low = std::max(first, 0);
  const std::int64_t high = std::min<std::int64_t>(image.height, std::int64_t{first} + std::int64_t(rowCount));
  return inside(tile.startX, tile.stepXPerPixel, tile.stepXPerRow, 0, image.width) &&
         inside(tile.startY, tile.stepYPerPixel, tile.stepYPerRow, low, high);
}

// The row pointers of the windows that tiles sampled on read keep: the rows', and the alpha rows'
// beside them, each found for the first such tile of the window that needs it; and what those
// tiles share.
struct KeptWindows {
  std::optional<KeptRows> rows, alpha;
  std::shared_ptr<SampledWindow> shared;
};

// Whether the tiles that `sampling` fills from the window of `rows` (and of `alpha`, where they
// read alpha rows) may share `window`: the same rows, owners, renderer and origin, and the same
// source but for the image's matrices, which none of the members that sample on read looks at
// (only the image-mask renderers do).
bool sharesWindow(const SampledWindow& window, const IMGImage& image, const TileSampling& sampling,
                  const KeptRows& rows, const std::optional<KeptRows>& alpha) {
  const IMGSpanSource &mine = sampling.source, &theirs = window.source;
  return window.owner == image.rowsOwner && window.rows == rows && window.render == sampling.render &&
         window.originX == sampling.context.originX && window.originY == sampling.context.originY &&
         theirs.width == mine.width && theirs.height == mine.height && theirs.samples == mine.samples &&
         theirs.first == mine.first && theirs.rowCount == mine.rowCount && theirs.hasColor == mine.hasColor &&
         theirs.planeMap == mine.planeMap &&
         (!alpha || !window.alpha || (window.alpha == alpha && window.alphaOwner == image.alphaRowsOwner));
}

// A window's row pointers as tiles sampled on read keep them, found once a window. False without
// memory.
bool keepWindow(IMGImage& image, std::int32_t first, std::span<const std::uint8_t* const> rows,
                std::optional<KeptRows>& window) {
  if (window) return true;
  KeptRows kept;
  // Compared as addresses: rows apart need not lie in one block.
  const auto address = [](const std::uint8_t* row) { return reinterpret_cast<std::uintptr_t>(row); };
  const std::uintptr_t firstRow = rows.empty() ? 0 : address(rows[0]);
  kept.spacing = rows.size() < 2 ? 0 : static_cast<std::ptrdiff_t>(address(rows[1]) - firstRow);
  const auto step = static_cast<std::uintptr_t>(kept.spacing);
  kept.rowZero = firstRow - static_cast<std::uintptr_t>(std::max(first, 0)) * step;
  for (std::size_t k = 0; k < rows.size() && kept.copy == nullptr; ++k) {
    if (first >= 0 && address(rows[k]) == firstRow + k * step) continue;
    auto made = image.memory.makeShared<WindowRows>();
    if (made == nullptr || !made->rows.allocate(image.memory, rows.size())) return false;
    std::copy(rows.begin(), rows.end(), made->rows.data());
    kept.copy = std::move(made);
  }
  window = std::move(kept);
  return true;
}

// The job's slot of sampled planes, made for the first tile sampled on read. False without memory.
bool haveSlot(PDIState& state, IMGImage& image) {
  if (state.sampledTileSlot == nullptr)
    state.sampledTileSlot = image.memory.makeShared<IMGSampledTileSlot>(image.memory);
  return state.sampledTileSlot != nullptr;
}

// What the tiles sampled on read from the window share, for a tile that `sampling` fills and
// that reads `alphaRows` (none when empty): made for the first such tile, and given the alpha
// rows' window for the first that reads them. The renderer, its origin and the source but for its
// rows are the image's and the window's, alike for all its tiles. Null without memory.
std::shared_ptr<const SampledWindow> sampledWindow(PDIState& state, IMGImage& image, std::int32_t first,
                                                   std::span<const std::uint8_t* const> rows,
                                                   std::span<const std::uint8_t* const> alphaRows,
                                                   const TileSampling& sampling, KeptWindows& windows) {
  if (!haveSlot(state, image) || !keepWindow(image, first, rows, windows.rows) ||
      (!alphaRows.empty() && !keepWindow(image, first, alphaRows, windows.alpha)))
    return nullptr;
  const std::optional<KeptRows> noAlpha;
  const std::optional<KeptRows>& alpha = alphaRows.empty() ? noAlpha : windows.alpha;
  std::shared_ptr<SampledWindow>& shared = windows.shared;
  IMGSampledTileSlot& slot = *state.sampledTileSlot;
  if (shared == nullptr || !sharesWindow(*shared, image, sampling, *windows.rows, alpha)) {
    shared = slot.lastWindow.lock();
    if (shared == nullptr || !sharesWindow(*shared, image, sampling, *windows.rows, alpha)) {
      shared = image.memory.makeShared<SampledWindow>();
      if (shared == nullptr) return nullptr;
      shared->slot = state.sampledTileSlot;
      shared->owner = image.rowsOwner;
      shared->rows = *windows.rows;
      shared->render = sampling.render;
      shared->originX = sampling.context.originX, shared->originY = sampling.context.originY;
      shared->source = sampling.source;
      shared->source.rows = shared->source.alphaRows = nullptr;
      slot.lastWindow = shared;
    }
  }
  // The first tile that reads alpha rows gives them: the tiles before it read none.
  if (alpha && !shared->alpha) shared->alpha = alpha, shared->alphaOwner = image.alphaRowsOwner;
  return shared;
}

// Gives an opaque tile its recipe in place of planes: the sampling that would fill it now, with
// the clip coverage already in its mask, which goes first where sampling would leave it whole.
// False without memory.
bool recordOpaqueSampling(PDIState& state, IMGImage& image, IMGTile& tile, std::int32_t first,
                          std::span<const std::uint8_t* const> rows, bool whole, KeptWindows& windows) {
  if (walkStaysInside(image, tile, first, rows.size())) dropFullMask(tile);
  const TileSampling sampling = tileSampling(state, image, tile, first, rows, {}, whole, false);
  std::shared_ptr<const SampledWindow> window = sampledWindow(state, image, first, rows, {}, sampling, windows);
  if (window == nullptr) return false;
  auto recipe = image.memory.makeShared<SampledOnRead>(std::move(window), sampling, tile, image.format,
                                                       bandOf(state, image, tile.y0));
  if (recipe == nullptr) return false;
  recipe->takeMask(std::move(tile.mask));
  tile.sampledOnRead = std::move(recipe);
  return true;
}

// A translucent tile's alpha sampled alone, which the tile keeps and the page classifies as it
// would the alpha that the full sampling gives (the same bytes), and its colours left to be
// sampled when read, with its alpha, by the full sampling of its box from the clip's coverage as
// it is now. Its clear rows are not cut off: its alpha goes once the page has recorded it, and
// each clear piece would keep a raster of its own to the page's end; the page draws the whole
// tile as it draws the rows between and the clear pieces beside them. A tile clear throughout
// goes as a clear tile. False without memory.
bool recordTranslucentSampling(PDIState& state, IMGImage& image, IMGTile& tile, std::int32_t first,
                               std::span<const std::uint8_t* const> rows,
                               std::span<const std::uint8_t* const> alphaRows, bool bilevel, bool whole,
                               KeptWindows& windows) {
  const TileSampling sampling = tileSampling(state, image, tile, first, rows, alphaRows, whole, false);
  std::shared_ptr<const SampledWindow> window = sampledWindow(state, image, first, rows, alphaRows, sampling, windows);
  if (window == nullptr) return false;
  pmBuffer<std::uint8_t> coverage;
  if (tile.mask.data() != nullptr) {
    if (!coverage.allocate(image.memory, tile.mask.size())) return false;
    std::memcpy(coverage.data(), tile.mask.data(), tile.mask.size());
  }
  renderTileSpans(state, image, tile, first, rows, alphaRows, whole, true);
  if (bilevel) tile.flags |= IMGTile::kBilevelAlpha;
  dropCoverageOfAlphaTile(tile);
  if (clearThroughout(tile)) {
    goClear(tile);  // no colour is read
    return true;
  }
  auto recipe = image.memory.makeShared<SampledOnRead>(std::move(window), sampling, tile, image.format,
                                                       bandOf(state, image, tile.y0));
  if (recipe == nullptr ||
      !recipe->takeTranslucent(image.memory, SampledOnRead::Translucent{std::move(coverage)}, tile, sampling))
    return false;
  tile.sampledOnRead = std::move(recipe);
  return true;
}

// Gives a tile sampled on read its recipe, as the two above. Kept out of line: few tiles take it,
// and the others' filling is inlined.
[[gnu::noinline]] bool recordSampling(PDIState& state, IMGImage& image, IMGTile& tile, std::int32_t first,
                                      std::span<const std::uint8_t* const> rows,
                                      std::span<const std::uint8_t* const> alphaRows, AlphaReach& reach, bool whole,
                                      KeptWindows& windows) {
  if (alphaRows.empty()) return recordOpaqueSampling(state, image, tile, first, rows, whole, windows);
  return recordTranslucentSampling(state, image, tile, first, rows, alphaRows,
                                   readsBilevelAlpha(image, reach, first, alphaRows), whole, windows);
}

// Allocates the tile's buffers and fills them (none for a clear tile on the page); false without
// memory or when the clip's coverage cannot be rendered. `cut` gives the clear rows that the tile
// left to pieces of their own. Kept out of the loop over the tiles, where its own loops compile
// to more instructions.
[[gnu::noinline]] bool fillTile(PDIState& state, IMGImage& image, IMGTile& tile, std::int32_t first,
                                std::span<const std::uint8_t* const> rows,
                                std::span<const std::uint8_t* const> alphaRows, std::int32_t inside, ClearRows& cut,
                                KeptWindows& windows) {
  std::uint32_t width = 0;
  std::size_t alphaSize = 0;
  // Asked only while the alpha rows are those it was made for: every question after they go
  // needs them.
  AlphaReach reach(image, tile, first, alphaRows);
  if (opaqueOnPage(state, image, tile, reach, first, alphaRows)) alphaRows = {};
  if (!layOutTile(image, tile, !alphaRows.empty(), width, alphaSize)) return false;
  const bool whole = writtenWhole(image, tile);
  const bool alphaOnly = alphaAlone(state, image, tile, alphaSize, alphaRows);
  const bool zeros = givenZeros(tile, reach, first, alphaRows, whole, alphaSize);
  // A tile of zeros drawn on the page is given no buffers at all: the page drops it where it would
  // drop it classified, and gives it its zeros where it draws it.
  const DLRenderDevice* device = state.currentDevice().get();
  if (zeros && !alphaOnly && device != nullptr && device->deviceType() == DLDeviceType::Page) {
    tile.maskStride = 0;
    tile.flags |= IMGTile::kClear;
    if (image.kind == IMGImageKind::Transparency && readsBilevelAlpha(image, reach, first, alphaRows))
      tile.flags |= IMGTile::kBilevelAlpha;
    return true;
  }
  const bool shared =
      (tile.flags & (IMGTile::kResampled | IMGTile::kHasColor)) == (IMGTile::kResampled | IMGTile::kHasColor) &&
      shareHeldRows(image, tile, first, rows, alphaRows);
  const bool onRead = !shared && !alphaOnly && sampledWhenRead(state, image, tile, alphaRows, alphaSize);
  const std::uint32_t sharedPlanes = tile.planeCount;
  if (!allocateTile(image.memory, tile, inside, shared ? 0 : alphaSize, whole, alphaOnly || shared || onRead))
    return false;
  if (shared || onRead) tile.planeCount = sharedPlanes;
  if ((tile.flags & IMGTile::kNeedsMask) != 0) {
    if (inside == 1)
      std::memset(tile.mask.data(), 0xFF, tile.mask.size());
    else if (!fillClipMask(state, image, tile))
      return false;
  }
  // Its coverage is known only once it is sampled, and stays whole when it covers the box.
  if (onRead) return recordSampling(state, image, tile, first, rows, alphaRows, reach, whole, windows);
  if ((tile.flags & IMGTile::kResampled) != 0) {
    if ((tile.flags & IMGTile::kHasColor) != 0 && !shared) copySourceRows(image, tile, first, rows, alphaRows, whole);
  } else {
    // A tile whose walk would read only clear alpha comes out transparent everywhere: the page
    // drops it, and a compositor takes nothing from it, so its colours are never read. It is
    // given zeros rather than sampled, as translucent images leave many such tiles.
    if (zeros) {
      for (std::uint32_t p = 0; p < tile.planeCount; ++p) std::memset(tile.planes[p].data(), 0, tile.planes[p].size());
      std::memset(tile.alpha.data(), 0, tile.alpha.size());
    } else {
      renderTileSpans(state, image, tile, first, rows, alphaRows, whole, alphaOnly);
    }
    // The page need not look through an alpha plane for values between 0 and 255 that the
    // source rows do not have.
    if (image.kind == IMGImageKind::Transparency && tile.alpha.data() != nullptr && !alphaRows.empty() &&
        readsBilevelAlpha(image, reach, first, alphaRows))
      tile.flags |= IMGTile::kBilevelAlpha;
  }
  dropCoverageOfAlphaTile(tile);
  dropFullMask(tile);
  const bool onPage = device != nullptr && device->deviceType() == DLDeviceType::Page && !alphaOnly;
  if (onPage && (tile.flags & (IMGTile::kResampled | IMGTile::kHasColor)) == IMGTile::kHasColor &&
      tile.alpha.data() != nullptr && tile.mask.data() == nullptr)
    cut = cutClearRows(image, tile, state.deviceBlock().originY);
  return true;
}

// Whether the colour samples of the image's sampled tiles would take at least the bytes of the
// rows that sampling them when read keeps alive: then doing so never holds more. A tile whose
// rows all lie among the alpha rows buffered from `first` and whose walk reads only clear alpha
// there holds no colour either way (a translucent strip leaves many), and is not counted.
bool rowsWorthKeeping(const IMGImage& image, std::size_t rowBytes, std::int32_t first = 0,
                      std::span<const std::uint8_t* const> alphaRows = {}) {
  const std::int64_t last = std::int64_t{first} + static_cast<std::int64_t>(alphaRows.size()) - 1;
  const auto clear = [&](const IMGTile& tile) {
    if (alphaRows.empty() || tile.srcRowFirst < first || tile.srcRowLast > last) return false;
    AlphaReach reach(image, tile, first, alphaRows);
    return readsOnlyClearAlpha(reach, first, alphaRows);
  };
  std::uint64_t samples = 0;
  for (const IMGTile& tile : image.tiles)
    if ((tile.flags & (IMGTile::kResampled | IMGTile::kHasColor)) == IMGTile::kHasColor && !clear(tile))
      samples +=
          (std::uint64_t(std::int64_t{tile.x1} - tile.x0 + 1) * std::uint64_t(std::int64_t{tile.y1} - tile.y0 + 1)) *
          image.channels();
  return samples >= rowBytes;
}

}  // namespace

bool IMGSampledWhenReadFrom(const PDIState& state, const IMGImage& image, std::size_t rowBytes) {
  return imageSampledWhenRead(state, image, true) && rowsWorthKeeping(image, rowBytes);
}

void IMGTile::releaseBuffers() {
  flags &= static_cast<std::uint16_t>(~kClear);
  for (auto& plane : planes) plane.reset();
  planeCount = 0;
  mask.reset();
  alpha.reset();
  held.reset();
  heldPlane = heldAlpha = nullptr;
  heldPlaneBytes = 0;
  sampledOnRead.reset();
}

IMGResult IMGDrawRows(PDIState& state, IMGImage& image, std::int32_t first, std::span<const std::uint8_t* const> rows,
                      std::span<const std::uint8_t* const> alphaRows, IMGTileSink& sink, std::int32_t& advance) {
  advance = image.rowWindow;
  const std::int64_t count = static_cast<std::int64_t>(rows.size());
  if (image.kind != IMGImageKind::Bilevel) {
    const std::uint32_t bits = image.format.bitsPerComponent();
    if (bits == 2 || bits == 4) image.format = eightBit(image.format);
  }
  if (image.tiles.empty()) {
    if (first + count >= image.height) advance = 0;
    return IMGResult::Ok;
  }
  const std::int64_t last = first + count - 1;
  if (image.rowsOwner != nullptr && !image.rowsWeighed &&
      (!imageSampledWhenRead(state, image) || !rowsWorthKeeping(image, image.ownedRowBytes, first, alphaRows))) {
    image.rowsOwner.reset();
    image.alphaRowsOwner.reset();
  }
  image.rowsWeighed = true;
  KeptWindows windows;  // found for the first tile sampled on read
  const auto done = [first](const IMGTile& tile) {
    return tile.filled() || tile.srcRowLast < first || (tile.flags & IMGTile::kMade) != 0;
  };
  // Each window would otherwise walk again over every tile finished before it: a grid of many
  // small tiles, given a few rows at a time, would cost the tiles times the windows.
  std::size_t& pending = image.firstPendingTile;
  while (pending < image.tiles.size() && done(image.tiles[pending])) ++pending;
  for (IMGTile& tile : std::span(image.tiles).subspan(pending)) {
    if (done(tile)) continue;
    state.memory().pollCancel(1 + static_cast<std::int64_t>(tile.planeRows));
    if (tile.srcRowFirst > last || tile.srcRowLast > last) {
      // The tile needs rows not yet read; the window may move up to its first row.
      advance = tile.srcRowFirst >= image.height ? 0
                : tile.srcRowFirst > last        ? image.rowWindow
                                                 : tile.srcRowFirst - first;
      return IMGResult::Ok;
    }
    std::int32_t inside = state.PDIClipRectInside(tile.cellX0, tile.y0, tile.cellX1, tile.y1);
    if (inside == -1) continue;
    if (image.softMaskWidth == 0 && (image.flags & IMGImage::kDeviceClips) != 0) inside = 1;
    ClearRows cut;
    if (!fillTile(state, image, tile, first, rows, alphaRows, inside, cut, windows)) {
      tile.releaseBuffers();
      return IMGResult::NoMemory;
    }
    if (!sink.IMGTileDone(state, image, tile) || !drawClearRows(state, image, tile, cut, sink))
      return IMGResult::Stopped;
  }
  advance = 0;
  return IMGResult::Ok;
}

std::int32_t IMGFirstRowWanted(const IMGImage& image) {
  // In order of their first rows: the first tile pending needs the earliest.
  return image.firstPendingTile < image.tiles.size() ? image.tiles[image.firstPendingTile].srcRowFirst : image.height;
}

void IMGRasterRecorded(IMGRaster& raster) {
  DLBandDesc& band = raster.band;
  if (band.planeCount < 2 || band.planes[0].fetch == nullptr) return;
  DLPlaneDesc& alpha = band.lastPlane();
  if (alpha.type != PlaneType::Alpha || alpha.fetch != nullptr || !raster.store.owns(alpha.data)) return;
  const DLPlaneFetch& fetch = *band.planes[0].fetch;
  if (typeid(fetch) != typeid(SampledOnRead) || !static_cast<const SampledOnRead&>(fetch).givesAlpha()) return;
  const std::size_t index = band.planeCount - 1;
  pmBuffer<std::uint8_t> own = raster.store.release(index);
  if (own.data() != alpha.data) {  // not the buffer of its place, which no raster made here has
    std::uint8_t* const data = alpha.data;
    raster.store.adopt(band, index, std::move(own));
    alpha.data = data;
    return;
  }
  alpha.data = nullptr;
  alpha.fetch = band.planes[0].fetch;
}

std::shared_ptr<IMGRaster> IMGCreateRaster(PDIState& state, const IMGImage& image, IMGTile& tile) {
  auto raster = image.memory.makeShared<IMGRaster>();
  if (raster == nullptr) return nullptr;
  const PDIDeviceBlock& block = state.deviceBlock();
  const RasterFormatCode format = image.format;
  DLBandDesc& band = raster->band;
  band.x = saturate<std::int32_t>(std::int64_t{tile.x0} - block.originX);
  band.y = saturate<std::int32_t>(std::int64_t{tile.y0} - block.originY);
  band.width = tile.x1 - tile.x0 + 1;
  band.height = tile.y1 - tile.y0 + 1;
  band.format = format;
  band.planeCount = 0;
  const bool resampled = (tile.flags & IMGTile::kResampled) != 0;
  raster->flags = static_cast<std::uint8_t>((format.components() == 1 ? IMGRaster::kMonochrome : 0) |
                                            (resampled ? tile.orientation & IMGRaster::kOrientationMask : 0));
  const auto boxWidth = static_cast<std::uint32_t>(band.width), boxRows = static_cast<std::uint32_t>(band.height);
  // Resampled planes: the source size, each side no longer than the side of the box it maps onto.
  std::uint32_t width = boxWidth, rows = boxRows;
  if (resampled) {
    const bool turned = (tile.orientation & 1) != 0;
    width = std::min<std::uint32_t>(static_cast<std::uint32_t>(tile.srcColLast - tile.srcColFirst + 1),
                                    turned ? boxRows : boxWidth);
    rows = std::min(tile.planeRows, turned ? boxWidth : boxRows);
  }
  raster->widerRows = std::int64_t{image.width} > std::int64_t{width};
  if (tile.planeCount != 0) {
    std::array<std::uint8_t*, DLBandDesc::kMaxPlanes> buffers{};
    for (std::uint32_t p = 0; p < tile.planeCount; ++p) buffers[p] = const_cast<std::uint8_t*>(tile.planeData(p));
    if (DLBandDescSetPlanes(band, width, rows, tile.planeStride, std::span(buffers).first(tile.planeCount)) !=
            DLResult::Ok ||
        band.planeCount != tile.planeCount)
      return nullptr;
    if (tile.sampledOnRead != nullptr)
      for (std::uint32_t p = 0; p < tile.planeCount; ++p) band.planes[p].fetch = tile.sampledOnRead;
  }
  const auto addPlane = [&](const std::uint8_t* buffer, std::uint32_t planeWidth, std::uint32_t planeRows,
                            std::uint32_t stride, PlaneType type) {
    DLPlaneDesc& plane = band.planes[band.planeCount++];
    const auto size = static_cast<std::uint32_t>(std::size_t{stride} * planeRows);
    plane = DLPlaneDesc{planeWidth, planeRows, stride, size, size, type, const_cast<std::uint8_t*>(buffer), nullptr};
  };
  if (tile.mask.data() != nullptr) {
    addPlane(tile.mask.data(), boxWidth, boxRows, tile.maskStride, PlaneType::Coverage);
  } else if (tile.sampledOnRead != nullptr && static_cast<const SampledOnRead&>(*tile.sampledOnRead).hasMask()) {
    addPlane(nullptr, boxWidth, boxRows, tile.maskStride, PlaneType::Coverage);
    band.lastPlane().fetch = tile.sampledOnRead;
  }
  const bool clear = (tile.flags & IMGTile::kClear) != 0;
  if (clear) raster->flags |= IMGRaster::kClear;
  if (tile.alphaData() != nullptr || (clear && tile.alphaStride != 0)) {
    addPlane(tile.alphaData(), width, rows, tile.alphaStride, PlaneType::Alpha);
    if ((tile.flags & IMGTile::kBilevelAlpha) != 0) raster->flags |= IMGRaster::kBilevelAlpha;
  }
  if (band.planeCount == 0) return nullptr;
  // The raster now owns the buffers, or shares the held source's rows, which it keeps.
  std::size_t index = 0;
  if (tile.sampledOnRead == nullptr) {
    for (std::uint32_t p = 0; p < tile.planeCount; ++p, ++index)
      if (!tile.held) raster->store.adopt(band, index, std::move(tile.planes[p]));
  } else {
    index = tile.planeCount;
    tile.sampledOnRead.reset();
  }
  if (tile.mask.data() != nullptr) raster->store.adopt(band, index++, std::move(tile.mask));
  if (tile.alpha.data() != nullptr) raster->store.adopt(band, index++, std::move(tile.alpha));
  raster->shared = std::move(tile.held);
  tile.heldPlane = tile.heldAlpha = nullptr;
  tile.planeCount = 0;
  tile.flags = static_cast<std::uint16_t>((tile.flags & ~IMGTile::kClear) | IMGTile::kMade);
  return raster;
}

}  // namespace xpsrender
