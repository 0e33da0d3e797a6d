// The band renderer's drawing core, one template over the depth of a plane's pixel (1, 2, 4, 8,
// 32 bits); the format's table row gives everything else.
//
// Every primitive comes down to rows of D = (rop(D, S, P) AND M) OR (D AND NOT M). M, the write
// mask, is built once a row at one bit a pixel from the clip rectangle and mask, the pattern's
// coverage and the object's own bits; it is ORed into the coverage plane and then expanded once
// for all colour planes. S is the source: all ink for fills, the object's bits for masks, the
// raster's samples or coverage for rasters. P is the plane's paint: a solid word, a screened
// level, a ramp or a pattern, laid out by page position so that every band continues it.
//
// Which pixels M holds, and which code applies, follows from the ROP (after the colour's class has
// been folded into it) and the fill mode, once per state change (select()).
//
// All coordinates are page pixels, ends inclusive, unless a name says band.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/buffer.h"
#include "base/cpu.h"
#include "base/memory.h"
#include "raster/geometry.h"
#include "raster/halftone/rendering.h"
#include "render/band/band_format.h"
#include "render/band/column_walk.h"
#include "render/band/pixel_layout.h"
#include "render/band/rop.h"
#include "render/band/row_kernel.h"

namespace xpsrender::band {

// Rows of 1-bit pixels placed on the page: bit (X - x) of row (Y - y) is page pixel (X, Y).
struct BitRows {
  const Word* bits = nullptr;
  std::int64_t strideWords = 0;
  std::int32_t x = 0;  // the page column of bit 0
  std::int32_t y = 0;  // the page row of row 0
  std::int32_t width = 0;
  std::int32_t height = 0;
  // The same pixels a byte each, 0 or 0xFF, `width` bytes a row, when given; with them, when
  // given, each row's first and last column with a bit set, the first past the last in an empty row.
  const std::uint8_t* bytes = nullptr;
  const std::uint8_t* spans = nullptr;

  bool contains(std::int32_t row) const { return row >= y && row - y < height; }
  const Word* row(std::int32_t pageRow) const { return bits + (pageRow - y) * strideWords; }
};

struct Box {
  std::int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  bool empty() const { return x0 > x1 || y0 > y1; }
};

// The pattern of one level: rows of pixels at the renderer's depth that repeat every `width`
// pixels and `height` rows from page (0, 0), each repeat downwards `rowShift` pixels further right.
struct LevelTile {
  std::shared_ptr<const void> owner;  // keeps the bits
  const Word* bits = nullptr;
  std::int64_t strideWords = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t rowShift = 0;
};

// A plane's halftone screen at the renderer's depth.
class LevelScreen {
 public:
  static constexpr std::uint32_t kNeedsScreening = 0x40000000;

  virtual ~LevelScreen() = default;
  // The pixel value that the level gives everywhere, or kNeedsScreening.
  virtual std::uint32_t classify(std::uint8_t level) const = 0;
  // The pixel value that every level of the run gives everywhere, or kNeedsScreening when some
  // level needs screening or two give different values.
  virtual std::uint32_t classifyRun(std::span<const std::uint8_t> levels) const {
    std::uint32_t common = kNeedsScreening;
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const std::uint32_t value = classify(levels[i]);
      if (value == kNeedsScreening || (i > 0 && value != common)) return kNeedsScreening;
      common = value;
    }
    return common;
  }
  // Writes `count` pixels of page row y from page column x: levels[i] is the level of column x + i.
  // `destination` is the word that holds column x; the pixels before it in that word stay.
  virtual void screen(std::span<const std::uint8_t> levels, Word* destination, std::int32_t x,
                      std::int32_t y) const = 0;
  // The tile of a level that needs screening, when the screen has one to give; it must paint
  // exactly what screen() paints.
  virtual std::optional<LevelTile> tile(std::uint8_t /*level*/) const { return std::nullopt; }
  // What identifies the screen's thresholds, and after how many pixels and rows they repeat
  // (with no shift between repeats); a period of 0 when they repeat otherwise.
  virtual std::uint32_t id() const { return 0; }
  virtual std::pair<std::int32_t, std::int32_t> period() const { return {0, 0}; }
  // The rendering behind screen() where it sets one bit a pixel by comparing each level with a
  // threshold, so that four planes' rows may be screened at once; else null.
  virtual const DLScreenRendering* comparingRendering() const { return nullptr; }
};

// Pattern tiles made by the renderers of a page, shared through the pattern's cell: a plane's
// paint laid out from page (0, 0), for one format, plane type, screen and pattern origin; or, for
// a plane that its screen makes one solid word wherever the pattern lies, that word.
struct PatternTiles {
  struct Entry {
    std::uint32_t format = 0;
    Plane type = Plane::K;  // Coverage for the cell's coverage at the format's depth
    std::uint32_t screen = 0;
    std::int32_t originX = 0, originY = 0;
    LevelTile tile;
    std::optional<Word> solid;  // then there is no tile, and the origin does not count
  };
  explicit PatternTiles(std::pmr::memory_resource* memory) : entries(memory) {}
  std::pmr::vector<Entry> entries;
};

// A colour ramp: component c at page pixel (x, y) is base[c] << 16 + dx[c] (x - x0) + dy[c] (y - y0)
// in 16.16, 32-bit wrapping.
struct Ramp {
  std::int32_t x0 = 0;
  std::int32_t y0 = 0;
  std::array<std::int32_t, 4> dx{};
  std::array<std::int32_t, 4> dy{};
  std::array<std::uint8_t, 4> base{};
};

// One plane of a raster or pattern cell, as the renderer reads it.
struct SamplePlane {
  Plane type = Plane::Gray;
  int bits = 8;  // of a sample: 1, 2, 4, 8 or 32
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int64_t stride = 0;  // bytes
  const std::uint8_t* data = nullptr;
};

struct RasterView {
  std::int32_t x = 0, y = 0, width = 0, height = 0;  // the box
  int orientation = 0;
  std::uint32_t entries = 0;            // plane entries, the coverage plane included
  std::span<const SamplePlane> colors;  // the planes other than the coverage plane
  std::optional<SamplePlane> coverage;  // a coverage plane with data
  bool coverageEntry = false;           // a coverage plane, with data or without
};

// A pattern cell as rendered at the format's cell format, its origin at page (0, 0).
struct CellView {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t rowShift = 0;  // pixels each repeat of the cell downwards moves right
  std::span<const SamplePlane> colors;
  std::optional<SamplePlane> coverage;
};

template <int Bits>
class BandCore {
 public:
  using Layout = PixelLayout<Bits>;
  static constexpr int kPerWord = Layout::kPerWord;

  struct PlaneTarget {
    Word* data = nullptr;
    std::int64_t strideWords = 0;
    Plane type = Plane::K;
  };

  BandCore(pmContext& memory, const BandFormat& format);

  // The band: its rectangle, colour planes and optional coverage plane (1 bit, from column 0).
  // False without memory for the scratch rows.
  [[nodiscard]] bool attach(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                            std::span<const PlaneTarget> planes, std::optional<PlaneTarget> coverage);

  const BandFormat& format() const { return format_; }
  Box bandBox() const { return {x_, y_, x_ + width_ - 1, y_ + height_ - 1}; }
  std::size_t planeCount() const { return planes_.size(); }
  const PlaneTarget& plane(std::size_t index) const { return planes_[index].target; }

  // State. Each ends in select().
  void setRop(std::uint8_t rop3);
  void setMode(std::uint32_t fillMode);
  void setClip(Box rect, std::optional<BitRows> mask);
  // One level a component; `keepCoverage` keeps a pattern's coverage limiting the fills.
  void setColor(std::span<const std::uint8_t> levels, bool keepCoverage);
  void setRamp(const Ramp& ramp);
  // The cell stays alive while `owner` does; the core holds it as long as it paints with it.
  // Tiles of the cell below 30% of the band's area are replicated once and kept in `tiles`, when
  // given; larger ones, and those that find no memory, are read from the cell row by row.
  void setPattern(const CellView& cell, std::shared_ptr<const void> owner, PatternTiles* tiles = nullptr);
  void setPatternOrigin(std::int32_t x, std::int32_t y) {
    originX_ = x;
    originY_ = y;
  }
  // One screen a plane, in plane order; null entries leave a plane unscreened.
  void setScreens(std::span<const std::shared_ptr<const LevelScreen>> screens);
  // The tag that the tag plane paints.
  void setTag(std::uint8_t tag);
  // Whether glyphs at 8 and 32 bits may be painted by masked stores where the processor has them
  // (the default), or must take the blends that every processor with wide vectors runs.
  void allowMaskedStores(bool allow) { maskedStores_ = allow && CPUHasMaskedStores(); }

  // Planes that keep what was drawn before: every byte is `value` (when known) but in band rows
  // `dirtyTop` to `dirtyBottom`, and in every row of the planes that `clean` marks (by plane, the
  // planes past its end not). From now on the core counts the rows it draws and the planes it
  // changes: a fill of the planes with that byte writes only the rows that differ, in the planes
  // that do, and a solid mask leaves a plane that it would only give the byte it holds. With
  // `cells` (DLDirtyCells' bits for the band: marked in the dirty rows, clear elsewhere) at 8 and
  // 32 bits, those rows differ only in the cells marked, which the core keeps true for what it
  // draws, so that the fill writes only those cells; below 8 bits a row is a few cache lines,
  // cheaper to fill whole, and `cells` is left alone.
  void holdPlanes(std::optional<std::uint8_t> value, std::int32_t dirtyTop, std::int32_t dirtyBottom,
                  std::span<const bool> clean = {}, Word* cells = nullptr);
  struct HeldPlanes {
    std::optional<std::uint8_t> value;
    std::int32_t dirtyTop = 0, dirtyBottom = -1;
    std::vector<bool> clean;  // by plane
  };
  HeldPlanes heldPlanes() const;
  // Every byte of the colour planes set to `value`.
  void fillPlanes(std::uint8_t value);
  // From now on the caller calls finishFill() before it reads the planes: a fill of held planes'
  // dirty rows then waits until the core next draws into them, and a raster that copies over
  // whole cells (or words, below 8 bits) first leaves those unfilled; the tag plane's rows of one
  // tag wait to be written together (see joinTagRow).
  void letFillsWait();
  void finishFill() {
    finishHeldFill();
    if (tagsWaitTop_ <= tagsWaitBottom_) writeWaitingTags();
  }

  std::uint8_t rop() const { return rop3_; }
  bool drawsNothing() const { return leaveDestination_; }
  std::uint32_t colorClass() const { return colorClass_; }

  // Primitives.
  void fillSpan(std::int32_t y, std::int32_t x0, std::int32_t x1) { fillRect({x0, y, x1, y}); }
  void fillRect(Box rect);
  // Row y + k spans xl(k) to xr(k), which the caller steps; `edges` gives both for a row.
  template <typename Edges>
  void fillTrapezoid(std::int32_t y, std::int32_t rows, Edges&& edges);
  // The same with the edges that the trapezoid's steps and carries give, stepped a batch at a time.
  void fillTrapezoid(const DLTrapezoid& trapezoid);
  void fillBand();
  // Whether fillBand() would now set every byte of the colour planes, whatever they hold.
  bool fillBandSetsAll() const;
  void maskFill(const BitRows& mask);
  // A plane's code under a source of full ink and its solid paint, as D' = first XOR (D AND keep).
  struct SolidOp {
    bool paints = false;
    Word first = 0;
    Word keep = 0;
  };
  // What a run of masks in one state takes: worked out from the state at the run's first mask.
  struct MaskRun {
    bool known = false;
    bool solid = false;  // maskFill paints each one's box through the planes' solid operations
    std::array<SolidOp, 4> ops{};
  };
  // Paints masks one after another, as maskFill paints each, with nothing but them sent in
  // between; `run` starts default-made.
  void maskFill(const BitRows& mask, MaskRun& run);
  void drawRaster(const RasterView& raster);
  // The tag plane's raster: only where its coverage says, with the tag as source.
  void drawTagRaster(const RasterView& raster);

 private:
  struct Paint {
    enum class Kind : std::uint8_t { Solid, Level, Tile, Ramp, Pattern } kind = Kind::Solid;
    Word solid = 0;          // Solid
    std::uint8_t level = 0;  // Level: a level that the plane's screen must screen
    LevelTile tile;          // Tile: its halftone cell
  };
  // Where a plane's tile rows last stood: page row y is tile row `row`, with tile word `phase` at
  // band word 0, for tiles of this width, height and shift (width 0 for none). The tiles of one
  // screen share them, so that a new colour goes on from the rows of the last.
  struct TileWalk {
    std::int32_t width = 0, height = 0, rowShift = 0;
    std::int64_t words = 0, shiftWords = 0;  // the width and the shift in words
    std::int32_t y = 0;
    std::int32_t row = 0;
    std::int64_t phase = 0;
    // The phase plus a multiple of the width, chosen so that the words of the rows last painted
    // reach the tile without a division: the next shape mostly lies near the last.
    std::int64_t offset = 0;
    bool walks(const LevelTile& tile) const {
      return width == tile.width && height == tile.height && rowShift == tile.rowShift;
    }
  };
  // Samples at the renderer's own depth below 8 bits whose rows hold band columns x0 to x1 on the
  // page's word grid: each row's words from the run's first to its last move whole, as shifted
  // copies of the sample row's (see copyBitsAt). The same for every row of a raster's plane, so
  // that drawRaster works it out once; `samples` is null where the samples are not so.
  struct GridSamples {
    const SamplePlane* samples = nullptr;
    std::int64_t bit = 0;    // the bit of a sample row that the run's first word starts at
    std::int64_t words = 0;  // the words of a sample row
    std::int32_t w0 = 0;     // the run's first word of the band row
    std::int32_t count = 0;  // and its number of words
    bool inside = false;     // whether every word read lies inside the sample row
  };
  struct PlaneState {
    PlaneTarget target;
    std::uint8_t component = 0;
    std::shared_ptr<const LevelScreen> screen;
    Paint paint;
    TileWalk walk;
    const SamplePlane* cellPlane = nullptr;    // Pattern: the cell's plane for this one, or none
    const SamplePlane* rasterPlane = nullptr;  // drawRaster: the raster's plane for this one, or none
    GridSamples rasterGrid;                    // and where its samples lie on the word grid
    bool clean = false;                        // while holding: the held byte in every row
  };
  // One row of a primitive: band columns x0 to x1 of page row y, and whether the write mask is in
  // mask1_ (else it is the whole run).
  struct Row {
    std::int32_t y = 0;
    std::int32_t x0 = 0, x1 = 0;
    bool masked = false;
  };
  // What a plane takes as its source and which code it applies, for one row.
  struct PlaneOp {
    Operand source;
    std::uint8_t code = rop::kLeaveDestination;
  };

  enum class FetchRow : std::uint8_t { None, Clip, Pattern, PatternClip };
  enum class MergeRow : std::uint8_t { None, Clip, Pattern, PatternClip, PatternMode1, PatternClipMode1 };

  void select();
  std::uint32_t flags() const;
  bool masksFills() const;
  Word solidWord(std::span<const std::uint8_t> levels, const PlaneState& plane) const;
  void setFlat(PlaneState& plane, std::span<const std::uint8_t> levels);
  void updateColorClass();

  // Write-mask rows at 1 bit a band column, in mask1_ (own1_ holds an object's own bits).
  void setOnes(std::int32_t x0, std::int32_t x1);
  void andClip(std::int32_t y, std::int32_t x0, std::int32_t x1);
  void andPattern(std::int32_t y, std::int32_t x0, std::int32_t x1);
  void loadOwn(const Word* bits, std::int64_t words, std::int64_t bitOfColumnX0, std::int32_t x0, std::int32_t x1);
  // The write mask of a row: with the object's own bits, the merge of the current state (or, without
  // one, its fetch row alone, or else the own bits alone); without, the fetch row. False when the
  // row is the whole run.
  bool buildMask(std::int32_t y, std::int32_t x0, std::int32_t x1, bool withOwn);
  void trimMask(std::int32_t x0, std::int32_t x1);
  // Whether the trimmed mask row sets every bit of band columns x0 to x1.
  bool maskIsWholeRun(std::int32_t x0, std::int32_t x1) const;
  // The band columns of the mask row's first and last set bits among x0 to x1; the first is x0
  // and the last x0 - 1 where none is set.
  std::pair<std::int32_t, std::int32_t> maskExtent(std::int32_t x0, std::int32_t x1) const;
  // The columns of a masked row among x0 to x1 whose samples are made: up to the mask's last set
  // bit, and from its first where that passes over many. A screen takes its rows on from the row
  // above only where a row starts at the same column.
  std::pair<std::int32_t, std::int32_t> sampledColumns(std::int32_t x0, std::int32_t x1) const;

  // The row also marks the coverage plane, unless `mark` is false; `noted`, where the caller has
  // noted the row drawn already.
  template <typename PlaneSource>
  void paintRow(const Row& row, PlaneSource&& source, bool mark = true, bool noted = false);
  // The row of a tag raster: paintRow with a copy of `value`, at 2 to 8 bits; the coverage plane
  // is marked unless the caller has marked it (`mark` false).
  void paintTagRow(const Row& row, Word value, bool mark = true);
  // The value in the pixels that the trimmed mask row sets, in its words g0 to g1 of plane row `d`.
  [[gnu::always_inline]] void paintTagWords(Word* d, std::int32_t g0, std::int32_t g1, Word value) const;
  // The value in words w0 to wEnd of plane row `d`, the first under `left` and the last under
  // `right`.
  [[gnu::always_inline]] static void copyTagWords(Word* d, std::int32_t w0, std::int32_t wEnd, Word left, Word right,
                                                  Word value);
  // The same for mask word g alone, given as `bits`.
  [[gnu::always_inline]] void paintTagWord(Word* d, std::int32_t g, Word bits, Word value) const {
    if (bits == 0) return;
    Word* out = d + std::int64_t{g} * Bits;
    if (bits == ~Word{0}) {
      std::fill_n(out, Bits, value);
      return;
    }
    for (int k = 0; k < Bits; ++k) {
      const Word own = (bits << (k * kPerWord)) >> (32 - kPerWord);
      if (own == 0) continue;
      const Word m = Layout::expand(own);
      out[k] = (out[k] & ~m) | (value & m);
    }
  }
  // Rows y0 to y1 of a tag raster whose coverage plane is at least its size and whose mask is that
  // coverage alone, or that cut by the clip mask where `clipped`: each row's mask is read and
  // painted in one pass, with no call a row.
  void paintTagCoverage(const RasterView& raster, std::int32_t y0, std::int32_t y1, std::int32_t x0, std::int32_t x1,
                        Word value, bool clipped);
  // The same for rows whose mask is their own 1-bit row (cut by the clip mask where Clipped):
  // rowOf(y) is page row y's words, of which `words` may be read, and band column x0 - (x0 mod 32)
  // is its bit `first`.
  template <bool Clipped, typename RowOf>
  void paintTagBits(std::int32_t y0, std::int32_t y1, std::int32_t x0, std::int32_t x1, std::int64_t words,
                    std::int64_t first, Word value, RowOf&& rowOf);
  // Whether a mask paints the tag plane's one plane by copying its solid tag; maskFill's rows
  // then, at 2 to 8 bits, for the mask's part in `visible`.
  bool copiesTag() const;
  void maskFillTag(const BitRows& mask, Box visible);
  // The words of a row's pixels, from the first, with the edge masks of the first and the last;
  // the row is noted drawn where held planes keep count, unless it is `noted` already.
  struct RowWords {
    std::int32_t bandRow = 0, first = 0;
    std::int64_t count = 0;
    Word left = 0, right = 0;
  };
  RowWords startRow(const Row& row, bool noted = false);
  // A masked row's write mask at the planes' depth from word w0 (for n words), or none.
  const Word* rowMask(const Row& row, std::int32_t w0, std::int64_t n);
  // With `ownBits`, only where the object's own bits in own1_ are set as well.
  void markCoverage(const Row& row, bool ownBits = false);
  // Whether every plane paints a solid word through the fill code; each one's operation if so.
  bool solidOps(std::span<SolidOp> ops) const;
  // Whether a mask's bits paint each plane by one solid operation (set in `ops` if so): a code
  // that reads them and keeps the destination where they are clear, at 1 bit or 8 bits and more.
  bool solidMaskOps(std::array<SolidOp, 4>& ops) const;
  bool workOutSolidOps(std::span<SolidOp> ops) const;
  // The row through those operations under the write mask in mask1_, band columns x0 to x1, 32
  // pixels of the mask at a time: the same bytes as paintRow, without its per-row set-up.
  void paintSolidRow(std::int32_t y, std::int32_t x0, std::int32_t x1, std::span<const SolidOp> ops);
  // A mask whose bits are the whole write mask, through those operations, over its visible box,
  // with the coverage plane marked over the box's rows: the same bytes as painting it row by row
  // with paintSolidRow. paintSolid leaves the coverage plane.
  void paintSolidMask(const BitRows& mask, Box visible, std::span<const SolidOp> ops);
  void paintSolid(const BitRows& mask, Box visible, std::span<const SolidOp> ops);
  // At 1 bit, a mask whose bits are the whole write mask under a code that keeps the destination
  // where they are clear, on planes whose paints are solid words or halftone tiles (screened
  // text): each word of its bits paints the plane's word under it from the tile's word, with the
  // coverage plane and the planes' marks as painting it row by row would leave them. False, and
  // nothing done, for any other paint.
  bool paintTiledMask(const BitRows& mask, Box visible);
  // The planes that solid operations paint: a plane that they would only give the byte it holds
  // everywhere is left out. Worked out at the first fill or mask after the operations, the held
  // planes or the band change, and kept for those that follow while the planes it leaves out stay
  // clean: a colour's shapes come a few rows at a time, and its glyphs one by one.
  struct FillPlanes {
    std::size_t count = 0;
    std::array<Word*, 4> data{};  // band row 0
    std::array<std::int64_t, 4> strides{};
    std::array<SolidOp, 4> ops{};
    std::uint32_t skipped = 0;  // by plane, those left out as clean planes given their held byte
    bool changes = false;       // some plane takes a byte other than the one held
    bool bytes = false;         // at 8 bits: more than one plane, each only setting its bytes
    bool sharedStride = false;  // every plane has the first one's stride
  };
  void keepFillPlanes(std::span<const SolidOp> ops);
  // The rows of one primitive inside the clip rectangle: row i is page row y + i, band columns x0[i]
  // to x1[i], none where x0[i] > x1[i] (then x0[i] is kNone). A band is rarely higher than a batch.
  static constexpr std::int32_t kBatchRows = 128;
  struct RowBatch {
    std::int32_t y = 0;
    std::int32_t count = 0;
    // The x0 of an empty row.
    static constexpr std::int32_t kNone = std::numeric_limits<std::int32_t>::max();
    // At 8 and 32 bits, the first column and the last of the rows painted (left > right when none).
    std::int32_t left = kNone, right = -1;
    // Every row has row 0's ends (the rows of a rectangle).
    bool uniform = false;
    std::array<std::int32_t, kBatchRows> x0, x1;
  };
  // The rows as fillRun paints them: where every plane paints a solid operation, or a solid or
  // tile paint, without a write mask, a plane at a time through all the rows, each plane's
  // operation worked out once.
  void fillBatch(const RowBatch& rows);
  // Whether fills now paint every plane by a solid operation, worked out at the first fill after
  // select(); every fill asks it first.
  [[gnu::always_inline]] bool fillsSolid();
  // The planes that solid fills and masks paint in band rows `top` to `bottom`, which now count as drawn
  // where a plane takes a byte other than the one held (their columns are the caller's to note).
  [[gnu::always_inline]] const FillPlanes& solidFillPlanes(std::span<const SolidOp> ops, std::int32_t top,
                                                           std::int32_t bottom);
  void fillSolidBatch(const RowBatch& rows, std::span<const SolidOp> ops);
  // A trapezoid's steps and the clip's columns, in band columns.
  struct TrapezoidSteps {
    std::int64_t dxl, dxr, clip0, clip1;
  };
  // Where a solid colour of whole bytes paints one plane of 8 or 32 bits with nothing kept, paints
  // the trapezoid's `count` rows from band row `top`, whose edges are xl and xr, as fillSolidBatch
  // would paint and mark them, and true, with xl, xr and `step` (the carry after the next row)
  // moved past them; else false, the walk as it was. Clips: the rows may leave the clip's columns.
  template <bool Clips>
  [[gnu::always_inline]] bool paintSolidWalk(const DLTrapezoid& trapezoid, const TrapezoidSteps& steps,
                                             std::int32_t top, std::int32_t count, std::int64_t& xl, std::int64_t& xr,
                                             std::uint32_t& step);
  // fillSolidBatch for band rows `top` to `bottom` of band columns x0 to x1 (inside the band and
  // the clip, x0 <= x1), once fillsSolid(): the same bytes and marks.
  void fillSolidRect(std::int32_t top, std::int32_t bottom, std::int32_t x0, std::int32_t x1);
  void fillTileBatch(const RowBatch& rows);
  // Whether fillRun copies the tag into each row without a write mask, through paintTagRow (below
  // 8 bits); if so fillTagBatch paints the batch's rows, with the same bytes, marks and dirty rows.
  [[gnu::always_inline]] bool fillsTagRows() const;
  void fillTagBatch(const RowBatch& rows);
  // The tag `value` in band row `row`, columns x0 to x1, as paintTagRow copies it: the coverage
  // plane marked, the plane's words written.
  [[gnu::always_inline]] void copyTagRow(std::int32_t row, std::int32_t x0, std::int32_t x1, Word value);
  // While fills wait, the columns x0 to x1 of the band row whose runs are `runs` (in tagRuns_)
  // take the waiting tag. Copies of one tag without a write mask leave the plane and the coverage
  // plane as the union of their rows does, in whatever order, so a row keeps two runs of columns
  // not written yet: a row that touches or overlaps one of them widens it, and any other is kept
  // in place of the older, which is written. The rings of a radial fill so give each row a run on
  // either side that grows outwards, written once for the many trapezoids that reach it.
  [[gnu::always_inline]] void joinTagRow(std::int32_t* runs, std::int32_t x0, std::int32_t x1);
  // Writes the runs that wait, and leaves none.
  void writeWaitingTags();
  // finishFill() for the fills of rows, whose rows may join the tags that wait: fillBatch writes
  // those first where it takes another road.
  void finishHeldFill() {
    if (fillWaits_ != 0) writeWaitingFill();
  }
  // Marks the coverage plane under the rows; the box of those painted, in band columns and rows
  // of the batch. Only the dirty cells need its columns: without them they are the band's.
  [[gnu::always_inline]] Box markBatch(const RowBatch& rows);
  // Whether fills now paint every plane by a solid operation without a write mask; each plane's
  // operation if so.
  bool solidFills(std::span<SolidOp, 4> ops) const;
  void clearCoverage(Box box);
  // While holding: band rows `top` to `bottom` change in band columns x0 to x1.
  void noteDrawn(std::int32_t top, std::int32_t bottom, std::int32_t x0, std::int32_t x1) {
    dirtyTop_ = std::min(dirtyTop_, top);
    dirtyBottom_ = std::max(dirtyBottom_, bottom);
    if constexpr (Bits >= 8)
      if (cells_ != nullptr) markCells(top, bottom, x0, x1);
  }
  void markCells(std::int32_t top, std::int32_t bottom, std::int32_t x0, std::int32_t x1);
  // Sets the plane's bytes in the cells that `cells` marks (laid out as cells_) in band rows
  // `first` to `last`.
  void fillCells(const PlaneState& plane, std::int32_t first, std::int32_t last, std::uint8_t value,
                 const Word* cells) const;
  void writeWaitingFill();
  // Makes band row `row` ready for drawing in band columns x0 to x1 and nowhere else, which when
  // `copied` is a copy into every waiting plane that sets every pixel there. With cells, the
  // waiting fill goes into the cells that the columns reach, but those that the copy covers
  // whole, and the cells outside them wait on; without cells (where the row must be copied),
  // into the whole row but the words wholly inside the columns.
  void finishFillRow(std::int32_t row, std::int32_t x0, std::int32_t x1, bool copied) {
    if (fillWaits_ != 0 && row >= waitingTop_ && row <= waitingBottom_ && waiting_[row] != 0)
      writeWaitingRow(row, x0, x1, copied);
  }
  void writeWaitingRow(std::int32_t row, std::int32_t x0, std::int32_t x1, bool copied);
  // The plane's paint for band columns x0 to x1 of page row y, at depth, from band word x0 on.
  Operand paintOperand(PlaneState& plane, std::int32_t y, std::int32_t x0, std::int32_t x1);
  // Levels of band columns x0 on, as pixels of the plane (screened when it has a screen).
  void quantize(const PlaneState& plane, std::span<const std::uint8_t> levels, std::int32_t y, std::int32_t x0,
                Word* row) const;
  // At one bit a pixel, the renderings of four planes whose raster samples are bytes or words and
  // whose screens compare levels with thresholds, with the scratch rows to screen them together;
  // false where the raster's planes are otherwise.
  bool screensFour(std::array<const DLScreenRendering*, 4>& renderings);
  // drawRaster's samples for each plane of band columns x0 to x1, and where they lie on the word grid.
  void findRasterPlanes(const RasterView& raster, bool bySource, std::int32_t x0, std::int32_t x1);
  // The four planes' levels of band columns x0 to x1 of page row y, screened at once as quantize
  // would screen each alone: into the planes where the row copies them (`direct`), as
  // copyRasterRow would, else into each plane's row of fourBits_, there, for a row drawn through
  // the mask row (`masked`), at least every pixel that the mask lets through.
  void screenFourRow(const RasterView& raster, std::int32_t y, std::int32_t x0, std::int32_t x1, bool direct,
                     bool masked, const std::array<const DLScreenRendering*, 4>& renderings,
                     DLScreenRendering::FourRows& rows);
  void placePixel(Word* row, std::int32_t x, Word value) const;
  Operand expandOwn(std::int32_t x0, std::int32_t x1, bool invert, Word* into);
  // The raster's samples of band columns x0 to x1 of page row y as pixels of the plane, in `row`
  // (the source row when null), which at 8 and 32 bits takes exactly those columns.
  Operand rasterSamples(PlaneState& plane, const RasterView& raster, const SamplePlane& samples, std::int32_t y,
                        std::int32_t x0, std::int32_t x1, Word* row = nullptr);
  [[gnu::always_inline]] GridSamples gridSamples(const RasterView& raster, const SamplePlane& samples, std::int32_t x0,
                                                 std::int32_t x1) const;
  // Page row y's words of grid samples, into row + grid.w0 on.
  void copyGridRow(const GridSamples& grid, const RasterView& raster, std::int32_t y, Word* row) const;
  // Any raster's samples of band columns x0 to x1 of page row y, one by one: into `row` where the
  // sample is already a pixel of the plane, else into `levels`.
  void rasterSamplesPlain(const RasterView& raster, const SamplePlane& samples, std::int32_t y, std::int32_t x0,
                          std::int32_t x1, Word* row, std::uint8_t* levels) const;
  void loadCoverage(const RasterView& raster, std::int32_t y, std::int32_t x0, std::int32_t x1);
  // Whether the coverage row that loadCoverage would load sets every pixel from x0 to x1.
  bool coverageCoversRun(const RasterView& raster, std::int32_t y, std::int32_t x0, std::int32_t x1) const;
  // A plane's row of a raster's samples copied straight into it, which must be the row loop's
  // result (a copy at 8 or 32 bits, unmasked), band columns x0 to x1 of page row y. `above` keeps
  // by plane the row last copied so: a row of the same source row just below it copies it.
  struct CopiedRow {
    const SamplePlane* samples = nullptr;
    std::int64_t source = -1;  // its source line, a row or a column of the plane
    std::int32_t y = 0;
  };
  [[gnu::always_inline]] void copyRasterRow(PlaneState& plane, const RasterView& raster, const SamplePlane& samples,
                                            std::int32_t y, std::int32_t x0, std::int32_t x1,
                                            std::span<CopiedRow> above);
  // Below 8 bits: `write` puts a row's samples into plane row `into` in whole words from the
  // run's first to its last, whose pixels outside band columns x0 to x1 then take back their own.
  template <typename Write>
  void copyIntoRow(Word* into, std::int32_t x0, std::int32_t x1, Write&& write);
  // The levels of columns x0 to x1 of row y into the plane's kept levels, unscreened while
  // levelsOnly_ is set.
  void keepLevels(PlaneState& plane, const RasterView& raster, std::int32_t y, std::int32_t x0, std::int32_t x1);
  // Below 8 bits, points `levels` at the plane's kept levels where the samples are bytes or words;
  // true, and the row placed from them, when they are already the levels of this row.
  bool levelsAgain(const PlaneState& plane, const RasterView& raster, const SamplePlane& samples, std::int32_t y,
                   std::int32_t x0, std::int32_t x1, Word* row, std::uint8_t*& levels);
  // rasterSamples for a row that a mask or another operation takes from the source row. At 32 bits
  // words of samples are sampled into a row kept for the plane, and a row of the same source line
  // just below it takes that row again: an enlarged raster's rows repeat their line's.
  // Below 8 bits a masked row samples only columns `sampled` of its run, whose others its mask
  // leaves.
  Operand maskedRasterSamples(PlaneState& plane, const RasterView& raster, const SamplePlane& samples, std::int32_t y,
                              std::int32_t x0, std::int32_t x1, std::pair<std::int32_t, std::int32_t> sampled);

  // Whether painting words by `code` from constant source and paint words leaves a plane that
  // holds the held byte in every word holding it: each word painted becomes code(D, S, P) under
  // its mask and keeps D elsewhere, so a clean plane stays clean. A solid fill of white over the
  // erase, or the ink-free planes of a colour, so keeps the planes that later fills may leave.
  bool keepsHeld(const Rop& code, Word source, Word paint) const {
    if (!holding_ || !heldValue_) return false;
    const Word held = Word{*heldValue_} * 0x01010101u;
    return code(held, source, paint) == held;
  }
  void fillRun(std::int32_t y, std::int32_t x0, std::int32_t x1);
  // fillRun where every plane is solid or a halftone tile: the tile words are read in place.
  void fillTileRun(const Row& row);
  // The tile row of page row y, stepped from where the plane's tile rows last stood when that is
  // within a repeat of the tile, and the walk moved there.
  [[gnu::always_inline]] const Word* tileLine(PlaneState& plane, std::int32_t y) const;
  // Rows `first` to `last` of page spans that `span` gives, inside the clip rectangle; `uniform`
  // where it gives every row the same span.
  template <typename Spans>
  void fillRows(std::int64_t first, std::int64_t last, Spans&& span, bool uniform = false);
  // The replicated tile of a plane's pattern, or of the cell's coverage at this depth.
  std::optional<LevelTile> patternTile(const PlaneState* plane, PatternTiles* tiles);
  // The solid word of a plane that shows the pattern as one: the cell has no plane for it, or the
  // plane's screen gives every row of the cell's plane the same solid value.
  std::optional<Word> patternSolid(const PlaneState& plane, PatternTiles* tiles);

  pmContext& memory_;
  const BandFormat& format_;
  std::int32_t x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  std::vector<PlaneState> planes_;
  std::optional<PlaneTarget> coverage_;

  // Scratch rows over the band's words: 1-bit rows, and rows at the plane depth.
  std::int64_t words1_ = 0;
  std::int64_t wordsD_ = 0;
  pmBuffer<Word> mask1_, own1_, maskD_, sourceD_, paintD_;
  pmBuffer<std::uint8_t> levels_;
  ColumnWalk walk_;                    // the stretch of the last enlarged raster's rows
  pmBuffer<std::uint8_t> turnedLine_;  // an enlarged turned raster's source line, side by side
  pmBuffer<Word> turnedWords_;         // the same of a raster of words
  // Below 8 bits, by plane, the levels of the raster row last sampled, each at its band column,
  // whose they are and the columns sampled: a row of the same source line just below it takes them
  // again where it lies inside those columns, and only the screen places them anew.
  static constexpr std::size_t kKeptLevelPlanes = 4;
  pmBuffer<std::uint8_t> keptLevels_;
  std::array<CopiedRow, kKeptLevelPlanes> levelsAbove_{};
  std::array<std::pair<std::int32_t, std::int32_t>, kKeptLevelPlanes> levelsColumns_{};
  std::uint8_t* keptLevels(std::size_t plane) {
    return keptLevels_.data() + plane * (static_cast<std::size_t>(width_) + 4);
  }
  // While set, quantize leaves the levels unscreened: screenFourRow gathers the four planes' first,
  // and a masked row its kept levels.
  bool levelsOnly_ = false;
  pmBuffer<Word> fourBits_;  // the four planes' screened rows, wordsD_ words a plane
  // At 32 bits, the row of words that maskedRasterSamples last sampled, of plane keptPlane_.
  pmBuffer<Word> keptRow_;
  CopiedRow keptAbove_{};
  std::size_t keptPlane_ = 0;

  // What the planes hold, while holdPlanes() keeps count.
  bool holding_ = false;
  std::optional<std::uint8_t> heldValue_;
  std::int32_t dirtyTop_ = 0, dirtyBottom_ = -1;
  Word* cells_ = nullptr;  // the dirty cells: cellWords_ columns of a word a band row
  std::int64_t cellWords_ = 0;
  // A fill of the held planes not written yet: the planes that fillWaits_ marks are to take
  // fillValue_ in the band rows from waitingTop_ to waitingBottom_ whose words of waiting_ are set,
  // in the cells that the marks after them (laid out as cells_) copy from cells_.
  bool fillsWait_ = false;
  bool waitsInCells_ = false;  // else in whole rows
  bool waitsWhole_ = false;    // every byte of the waiting rows, as nothing has been drawn on them
  std::uint32_t fillWaits_ = 0;
  std::uint8_t fillValue_ = 0;
  std::int32_t waitingTop_ = 0, waitingBottom_ = -1;
  pmBuffer<Word> waiting_;
  // The tag plane's runs that wait, where fills wait: by band row, two runs' first and last
  // columns (RowBatch::kNone and kNoRun where there is none), of the plane word tagsWaitValue_,
  // in band rows tagsWaitTop_ to tagsWaitBottom_ (none when top > bottom). tagsWait_ once the
  // runs have their memory.
  static constexpr std::int32_t kNoRun = -2;  // touches no column
  bool tagsWait_ = false;
  Word tagsWaitValue_ = 0;
  std::int32_t tagsWaitTop_ = std::numeric_limits<std::int32_t>::max(), tagsWaitBottom_ = -1;
  pmBuffer<std::int32_t> tagRuns_;
  Word* waitingCells() { return waiting_.data() + height_; }
  // At 32 bits, where glyphs go by blends rather than masked stores, once fillPlanes() has set
  // every byte and until a primitive other than a solid glyph draws: by band row, the column right
  // of which every pixel of every plane is `clear_`. Glyphs in a line are painted from left to
  // right, each mostly right of those before it, and there they need not read the band, whose rows
  // are seldom in the cache.
  pmBuffer<std::int32_t> frontier_;
  bool frontierKnown_ = false;
  Word clear_ = 0;

  // State.
  std::uint8_t rop3_ = 0xB8;
  std::uint32_t fillMode_ = 0;
  Box clipRect_;
  std::optional<BitRows> clipMask_;
  bool hasInk_ = false;
  std::uint32_t colorClass_ = 0;  // 1 every plane word 0, 2 every plane word all ones
  std::uint8_t tag_ = 0;

  // The pattern, kept alive through its owner, and the coverage that limits painting until the
  // next colour (a second colour keeps it).
  std::optional<CellView> cell_;
  std::shared_ptr<const void> cellOwner_;
  std::optional<CellView> coverageCell_;
  std::shared_ptr<const void> coverageOwner_;
  std::optional<LevelTile> coverageTile_;  // the coverage replicated at the plane depth
  std::int32_t originX_ = 0, originY_ = 0;
  std::int32_t cellOriginX_ = 0, cellOriginY_ = 0;
  Ramp ramp_;

  // Chosen by select().
  bool leaveDestination_ = false;
  // solidOps() for all the planes, once asked after select().
  mutable bool solidOpsKnown_ = false;
  mutable bool solidOpsHold_ = false;
  mutable std::array<SolidOp, 4> solidOpsCache_{};
  bool skipObjects_ = false;  // fills and rasters draw nothing
  bool skipMasks_ = false;
  bool maskedStores_ = CPUHasMaskedStores();
  std::uint8_t planeCode_ = 0;  // folded, on the planes' polarity
  std::uint8_t maskCode_ = 0;   // the same with an ink source
  std::uint8_t fillCode_ = 0;   // with a source of full ink
  Rop fillRop_;
  bool tileRuns_ = false;  // fillRun may take fillTileRun
  // Whether fills paint every plane by a solid operation (solidFills()), and the operations,
  // worked out at the first fill after select().
  bool solidKnown_ = false;
  bool solidFills_ = false;
  std::array<SolidOp, 4> solidOps_{};
  bool fillPlanesKnown_ = false;
  FillPlanes fillPlanes_;
  FetchRow fetch_ = FetchRow::None;
  MergeRow merge_ = MergeRow::None;
};

template <int Bits>
template <typename Edges>
void BandCore<Bits>::fillTrapezoid(std::int32_t y, std::int32_t rows, Edges&& edges) {
  finishHeldFill();
  if (skipObjects_ || leaveDestination_ || clipRect_.empty() || rows <= 0) return;
  const std::int64_t first = std::max<std::int64_t>(y, clipRect_.y0);
  const std::int64_t last = std::min<std::int64_t>(std::int64_t{y} + rows - 1, clipRect_.y1);
  fillRows(first, last, [edges = std::forward<Edges>(edges), y](std::int64_t row) mutable {
    return edges(static_cast<std::int32_t>(row - y));
  });
}

template <int Bits>
template <typename Spans>
void BandCore<Bits>::fillRows(std::int64_t first, std::int64_t last, Spans&& spans, bool uniform) {
  // The spans, the clip and the batch's count are locals, which the compiler keeps in registers
  // from row to row: a store into the batch could otherwise reach any of them.
  std::remove_cvref_t<Spans> span(std::forward<Spans>(spans));
  const std::int64_t clip0 = clipRect_.x0, clip1 = clipRect_.x1, origin = x_;
  RowBatch rows;
  rows.uniform = uniform;
  for (std::int64_t row = first; row <= last;) {
    const std::int64_t end = std::min<std::int64_t>(last, row + kBatchRows - 1);
    rows.y = static_cast<std::int32_t>(row);
    std::int32_t count = 0;
    // The columns of the rows painted, which only the dirty cells of 8 and 32 bits need: an empty
    // row's ends lie beyond every band column, so that they take no part.
    std::int32_t left = RowBatch::kNone, right = -1;
    for (; row <= end; ++row, ++count) {
      const auto [xl, xr] = span(row);
      const std::int64_t x0 = std::max<std::int64_t>(xl, clip0);
      const std::int64_t x1 = std::min<std::int64_t>(xr, clip1);
      const bool empty = x0 > x1;
      const std::int32_t b0 = empty ? RowBatch::kNone : static_cast<std::int32_t>(x0 - origin);
      const std::int32_t b1 = empty ? -1 : static_cast<std::int32_t>(x1 - origin);
      rows.x0[count] = b0;
      rows.x1[count] = b1;
      if constexpr (Bits >= 8) {
        left = std::min(left, b0);
        right = std::max(right, b1);
      }
    }
    rows.count = count;
    rows.left = left;
    rows.right = right;
    fillBatch(rows);
  }
}

extern template class BandCore<1>;
extern template class BandCore<2>;
extern template class BandCore<4>;
extern template class BandCore<8>;
extern template class BandCore<32>;

}  // namespace xpsrender::band
