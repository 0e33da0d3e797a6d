// Image span renderers: nearest-neighbour sampling of decoded image rows into the device-format
// planes of one image tile, while the page is interpreted.
//
// The image layer cuts an image's device footprint into tiles, gives each its 32.32 start position
// and steps, allocates its planes (zero-filled, or unwritten for the renderer to set whole) and,
// where the tile may reach past the image or the clip, its coverage mask (all ones, or the clip's
// coverage), and calls the renderer that IMGSelectRenderer chose once per tile. Every device pixel
// of the tile takes the samples of the one source pixel under its position, or, when that position
// lies outside the buffered source rows, is left as it was (0 in an unwritten tile) and its
// coverage bit cleared. No colour is converted and nothing is
// filtered. The image-mask renderers, which walk the source instead, are in image_mask.h.
//
// Positions are 32.32 fixed point in an int64_t: the value times 2^32, so that the integer part,
// `position >> 32`, is the floor and names the source pixel, also below zero. Steps are added
// exactly, with no rounding drift: pixel i of a row sits at start + i × step.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "raster/format.h"

namespace xpsrender {

using IMGFixed = std::int64_t;

inline constexpr IMGFixed kIMGFixedOne = IMGFixed{1} << 32;

// The source pixel of a position.
constexpr std::int32_t IMGFixedFloor(IMGFixed position) { return static_cast<std::int32_t>(position >> 32); }
// Addition that wraps as the two-word sum with carry does, instead of overflowing.
constexpr IMGFixed IMGFixedAdd(IMGFixed a, IMGFixed b) {
  return static_cast<IMGFixed>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
// A double as 32.32: its magnitude truncated, the sign put back, saturating far outside the range.
IMGFixed IMGFixedFromDouble(double value);

// The source rows in reach of a tile, as the image layer buffers them.
struct IMGSpanSource {
  std::int32_t width = 0;  // pixels
  std::int32_t height = 0;
  // Bytes of one source pixel: colour components and extra samples (1 for the 1-bit images, whose
  // rows are packed eight pixels a byte, most significant bit first).
  std::uint32_t samples = 1;
  // The buffered window: rows[k] holds source row first + k, for k below rowCount. Each row holds
  // width × samples bytes (width / 8 rounded up for 1-bit rows).
  std::int32_t first = 0;
  std::int32_t rowCount = 0;
  const std::uint8_t* const* rows = nullptr;
  // The alpha rows, indexed as rows, one byte a pixel (255 opaque); null without an alpha channel.
  const std::uint8_t* const* alphaRows = nullptr;
  // The tile plane that receives sample j, for the planar members.
  std::array<std::uint8_t, 8> planeMap{0, 1, 2, 3, 4, 5, 6, 7};
  // Clear when the image has no colour samples to draw: then no renderer writes anything.
  bool hasColor = true;
  // For the image-mask renderers: source to device (device x = a·sx + c·sy + tx, device y =
  // b·sx + d·sy + ty) and its inverse, as a, b, c, d, tx, ty; and whether a set source bit marks a
  // painted pixel (polarity 1) or a clear one.
  std::array<double, 6> matrix{1, 0, 0, 1, 0, 0};
  std::array<double, 6> inverse{1, 0, 0, 1, 0, 0};
  std::uint32_t maskPolarity = 1;
};

// A threshold array: width × height bytes, row by row, compared as stored (a sample at or above
// its threshold sets the bit). The image layer stores the thresholds of subtractive pages negated.
struct IMGScreen {
  const std::uint8_t* thresholds = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool present() const { return thresholds != nullptr && width != 0 && height != 0; }
};

// What the image layer keeps for drawing image tiles: the device origin that screens are anchored
// to, and one screen a plane for the screened members.
struct IMGSpanContext {
  std::int32_t originX = 0;
  std::int32_t originY = 0;
  std::array<IMGScreen, 8> screens{};
};

// The part of an image tile that a renderer reads and fills. The box is inclusive; its width is a
// multiple of 32, so a row of the coverage mask or of a 1-bit plane is whole 32-bit words.
struct IMGSpanTile {
  // The source rows and the first source column that the tile needs (read by the image-mask
  // renderers).
  std::int32_t srcRowFirst = 0;
  std::int32_t srcRowLast = -1;
  std::int32_t srcColFirst = 0;
  std::int32_t x0 = 0;
  std::int32_t y0 = 0;
  std::int32_t x1 = -1;
  std::int32_t y1 = -1;
  // The source position of the centre of device pixel (x0, y0), and its change per device pixel
  // along a row and per device row.
  IMGFixed startX = 0;
  IMGFixed startY = 0;
  IMGFixed stepXPerPixel = 0;
  IMGFixed stepYPerPixel = 0;
  IMGFixed stepXPerRow = 0;
  IMGFixed stepYPerRow = 0;
  // Planes of the tile format: 1-bit planes are rows of 32-bit words, the leftmost pixel in the
  // most significant bit; 8-bit planes one byte a pixel; an interleaved plane the pixel's bytes
  // (c bytes for the transparency member, one 32-bit word for the packed member).
  std::uint32_t planeStride = 0;
  std::uint32_t planeCount = 0;
  std::array<std::uint8_t*, 8> planes{};
  // Coverage: 1 bit a device pixel in 32-bit words, most significant bit first; null when every
  // pixel of the tile lies inside the source and the clip. Rows are (x1 - x0 + 1) / 8 bytes apart.
  std::uint32_t* mask = nullptr;
  // The alpha plane of the transparency member, one byte a pixel; null without an alpha channel.
  std::uint32_t alphaStride = 0;
  std::uint8_t* alpha = nullptr;
  // Set when the planes and the alpha plane hold no bytes yet: the renderer then sets every byte of
  // their rows (planeStride and alphaStride a row), 0 where it draws nothing, as a tile that starts
  // zeroed would have them.
  bool unwritten = false;
  // Set when nothing that takes the tile reads the colour of a pixel whose alpha is 0, nor its
  // coverage where the tile has an alpha plane: the transparency member may then give a device row
  // that would sample only alpha 0 as one outside the source, rather than sample it.
  bool clearColorUnread = false;

  std::int32_t width() const { return x1 - x0 + 1; }
  std::int32_t height() const { return y1 - y0 + 1; }
};

// One renderer: fills a tile from the buffered rows.
using IMGRenderer = void (*)(const IMGSpanContext& context, const IMGSpanSource& source, IMGSpanTile& tile);

// The renderers, one a source and tile layout.
void IMGRenderGray8(const IMGSpanContext&, const IMGSpanSource&, IMGSpanTile&);         // one byte a pixel, copied
void IMGRenderGray1(const IMGSpanContext&, const IMGSpanSource&, IMGSpanTile&);         // one byte, screened to a bit
void IMGRenderPlanar8(const IMGSpanContext&, const IMGSpanSource&, IMGSpanTile&);       // sample j to plane map[j]
void IMGRenderPlanar1(const IMGSpanContext&, const IMGSpanSource&, IMGSpanTile&);       // the same, screened
void IMGRenderPacked32(const IMGSpanContext&, const IMGSpanSource&, IMGSpanTile&);      // s0 << 16 | s1 << 8 | s2
void IMGRenderTransparency(const IMGSpanContext&, const IMGSpanSource&, IMGSpanTile&);  // c bytes and alpha
void IMGRenderBilevel(const IMGSpanContext&, const IMGSpanSource&, IMGSpanTile&);       // 1-bit source, inverted
// The alpha plane of the transparency member alone, for a device that takes no colour: the tile
// needs no colour planes, and its alpha plane and coverage come out as IMGRenderTransparency leaves
// them. Without an alpha plane or alpha rows it draws nothing.
void IMGRenderTransparencyAlpha(const IMGSpanContext&, const IMGSpanSource&, IMGSpanTile&);

// Image kinds of the image layer.
enum class IMGImageKind : std::uint32_t { Bilevel = 1, ImageMask = 2, Contone = 3, Transparency = 4 };

// The renderer for an image of `kind` with `channels` samples a pixel (colour and extra) on tiles
// of `format` (after deeper formats were brought to 8 bits a component), or null when none draws
// it. Kind 2 with one channel gets the image-mask dispatcher of image_mask.h.
IMGRenderer IMGSelectRenderer(IMGImageKind kind, RasterFormatCode format, std::uint32_t channels);

// Whether the renderer sets every byte of an unwritten tile's rows, so that its planes need not be
// zeroed first (the transparency member only where the tile has one interleaved plane). The
// others zero an unwritten tile before they draw.
bool IMGRendererSetsWholeTile(IMGRenderer render);

// Clears coverage bits first to last, inclusive, of one row: pixel i is bit 31 - (i mod 32) of
// word i / 32.
void IMGClearMaskBits(std::uint32_t* row, std::int32_t first, std::int32_t last);

// Zeroes every row of an unwritten tile's planes and alpha plane, and marks it written.
void IMGClearUnwrittenTile(IMGSpanTile& tile);

}  // namespace xpsrender
