// A screen prepared for one output depth and polarity: its tile geometry, the range of effective
// thresholds, and a cache of rendered tiles. A tile is the repeating pattern of one level,
// rendered when first asked for and shared by every user until the rendering goes.
//
// A threshold array with few distinct thresholds gets a compact rendering, in which the levels
// that give one pattern share one tile through a level map.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "base/buffer.h"
#include "base/memory.h"
#include "raster/result.h"

namespace xpsrender {

class DLScreen;

// The pattern of one level: height rows of `stride` bytes, the rendering's bits a pixel, leftmost
// pixel in the most significant bits of each 32-bit word.
struct DLScreenTile {
  pmBuffer<std::uint8_t> bits;
};

// Moves through the source of screenRow: after each pixel the accumulator drops by
// destinationStep, and when it falls below 1 it rises by sourceStep and the source moves on.
struct DLScreenDda {
  std::int32_t accumulator = 1;
  std::int32_t sourceStep = 1;
  std::int32_t destinationStep = 1;
};

class DLScreenRendering {
 public:
  // Answers of classifyRun besides a solid value.
  static constexpr std::uint32_t kNeedsScreening = 0x40000000;
  static constexpr std::uint32_t kMixedSolid = 0x80000000;

  struct Geometry {
    std::uint32_t width = 0;   // pixels
    std::uint32_t stride = 0;  // bytes
    std::uint32_t height = 0;
    std::uint32_t rowShift = 0;  // pixels that each repetition of the tile downwards moves right
  };

  DLScreenRendering(DLScreen& screen, std::uint8_t bits, std::uint8_t wordBits, bool invert, Geometry geometry);
  ~DLScreenRendering();
  DLScreenRendering(const DLScreenRendering&) = delete;
  DLScreenRendering& operator=(const DLScreenRendering&) = delete;

  std::uint8_t bits() const { return bits_; }
  std::uint8_t wordBits() const { return wordBits_; }
  bool invert() const { return invert_; }
  std::uint32_t maxValue() const { return (1u << bits_) - 1; }
  const Geometry& geometry() const { return geometry_; }
  std::uint32_t screenId() const { return screenId_; }
  std::uint8_t minThreshold() const { return min_; }
  std::uint8_t maxThreshold() const { return max_; }
  bool compact() const { return tileCount_ != 256; }
  std::uint32_t tileCount() const { return tileCount_; }
  // The tile index of a level in a compact rendering.
  std::uint8_t tileIndex(std::uint8_t level) const { return map_[level]; }

  // The tile of a level, rendered on first need. Null when its buffer is not to be had; it is
  // tried again next time. Users hold the tile while they paint with it.
  std::shared_ptr<const DLScreenTile> getTile(std::uint8_t level);

  // Whether a run of levels can be painted with one solid value: that value (0 to maxValue) when
  // every level gives it, kMixedSolid when all are solid but differ, kNeedsScreening otherwise.
  std::uint32_t classifyRun(std::span<const std::uint8_t> levels) const;

  // Writes `count` output values for device row y from pixel x into `destination`, whose first
  // word holds pixel x rounded down to a word: the pixels left of x keep their values, those after
  // the last in its word become 0. The source level moves on by `sourceStep` bytes as the DDA says.
  // Always Ok: a screen needs no memory to screen.
  DLResult screenRow(const std::uint8_t* source, std::uint32_t* destination, std::int32_t x, std::int32_t y,
                     std::int32_t sourceStep, DLScreenDda& dda, std::uint32_t count) const;
  // As screenRow with a step of one level a pixel, from `count` levels side by side: the form in
  // which band rows come, most of them short, whose set-up would cost more than their pixels.
  void screenLevels(const std::uint8_t* levels, std::uint32_t* destination, std::int32_t x, std::int32_t y,
                    std::uint32_t count) const;

  // As screenRow, with the level of pixel i from the 16.16 value start + i × step: 0 below 0x8000,
  // 255 from 0xFEFF01 on, else (v + 0x8000) >> 16.
  void screenRamp(std::uint32_t* destination, std::int32_t x, std::int32_t y, std::uint32_t count, std::int32_t start,
                  std::int32_t step) const;

  // The level of a 16.16 ramp value.
  static std::uint8_t rampLevel(std::int64_t value);

  // One bit a pixel from threshold arrays, straight from device pixels: as screenRow with a step of
  // one pixel, the level of pixel i being pixels[i * step + component] and its screen that of
  // renderings[sets[i]] (renderings[0] for every pixel when sets is null). Every rendering must
  // compare bytes. Pixel i of a set is screened as that rendering's own row would screen it.
  // The vectors are the widest the processor has, unless a form is asked for (the wide one only
  // where the processor has it, the masked one, of AVX-512, only where it has CPUHasMaskedStores();
  // one component at a time, the masked form is the wide one).
  enum class Vectors : std::uint8_t { Best, Narrow, Wide, Masked };
  static void screenPixelBits(std::span<const DLScreenRendering* const> renderings, const std::uint8_t* sets,
                              const std::uint8_t* pixels, std::uint32_t step, std::uint32_t component,
                              std::uint32_t* destination, std::int64_t x, std::int64_t y, std::uint32_t count,
                              Vectors vectors = Vectors::Best);

  // Where screenFourPixelBits starts each set's cells for a row: for each set and component, the
  // row of cutoffs, the column in it, the screen's width and how far a block of 32 moves the column
  // on; with the rows of the screen's cells below that row, and what they were worked out for.
  struct FourRows {
    std::array<std::array<const std::uint8_t*, 4>, 4> rows{};
    alignas(32) std::array<std::array<std::uint32_t, 4>, 4> columns{};
    alignas(32) std::array<std::array<std::uint32_t, 4>, 4> widths{};
    alignas(32) std::array<std::array<std::uint32_t, 4>, 4> steps{};
    std::array<std::array<std::uint32_t, 4>, 4> below{};
    const std::array<const DLScreenRendering*, 4>* renderings = nullptr;
    std::size_t setCount = 0;
    std::int64_t x = 0, y = 0;
    bool wide = false;
    bool blankAtZero = false;
  };

  // As screenPixelBits for the four components of four-byte pixels at once: component c of pixel i
  // into destinations[c] by renderings[sets[i]][c] (renderings[0][c] when sets is null), each
  // pixel read once for all four. A caller that screens rows one below the other from the same x,
  // by renderings that it leaves as they are meanwhile, may keep `rows` from one to the next, which
  // then takes each on from the row above where no screen's cells start again.
  static void screenFourPixelBits(std::span<const std::array<const DLScreenRendering*, 4>> renderings,
                                  const std::uint8_t* sets, const std::uint8_t* pixels,
                                  const std::array<std::uint32_t*, 4>& destinations, std::int64_t x, std::int64_t y,
                                  std::uint32_t count, Vectors vectors = Vectors::Best, FourRows* rows = nullptr);

  // As screenFourPixelBits with one set, from four rows of levels side by side: component c of
  // pixel i is levels[c][i].
  static void screenFourLevelBits(const std::array<const DLScreenRendering*, 4>& renderings,
                                  const std::array<const std::uint8_t*, 4>& levels,
                                  const std::array<std::uint32_t*, 4>& destinations, std::int64_t x, std::int64_t y,
                                  std::uint32_t count, Vectors vectors = Vectors::Best, FourRows* rows = nullptr);

  // Whether a pixel costs about a byte comparison (a threshold array at one bit), so that a caller
  // with many short stretches may rather screen one long stretch and keep the parts it needs.
  bool comparesBytes() const { return !cutoffs_.empty(); }

 private:
  friend class DLScreen;

  static constexpr std::uint8_t kSolid = 255;  // a compact map entry for a level that needs no tile

  void makeCompact(const std::array<bool, 256>& present);
  // screenFourPixelBits from `pixels`, or screenFourLevelBits from `levels` where that is not null.
  static void screenFour(std::span<const std::array<const DLScreenRendering*, 4>> renderings, const std::uint8_t* sets,
                         const std::uint8_t* pixels, const std::array<const std::uint8_t*, 4>* levels,
                         const std::array<std::uint32_t*, 4>& destinations, std::int64_t x, std::int64_t y,
                         std::uint32_t count, Vectors vectors, FourRows* rows);
  void makeCutoffs();
  // `contiguous` holds the levels side by side where the caller has them so, else null.
  template <typename Level>
  void writePixels(std::uint32_t* destination, std::int32_t x, std::int32_t y, std::uint32_t count, Level&& level,
                   const std::uint8_t* contiguous = nullptr) const;
  void screenBits(const std::uint8_t* levels, std::uint32_t* destination, std::int64_t x, std::int64_t y,
                  std::uint32_t count) const;
  template <std::int32_t Step, typename Gather>
  void screenRuns(const std::uint8_t* source, std::int32_t sourceStep, std::uint32_t* destination, std::int32_t x,
                  std::int32_t y, std::uint32_t count, Gather&& gather) const;
  DLResult renderTile(DLScreenTile& tile, std::uint8_t level) const;

  DLScreen& screen_;
  pmUnique<DLScreenRendering> next_;
  std::uint8_t bits_;
  std::uint8_t wordBits_;
  bool invert_;
  Geometry geometry_;
  std::uint32_t screenId_;
  std::uint64_t period_;   // pixels after which a row's values repeat, from a word boundary
  std::uint32_t perWord_;  // pixels a word
  // The shortest run of one level that screenRuns copies or fills. At one bit, where screening
  // costs less than a byte comparison a pixel, only a run that repays the split of its row.
  std::uint64_t shortest_;
  std::uint8_t min_ = 1;
  std::uint8_t max_ = 255;
  std::uint32_t tileCount_ = 256;
  std::array<std::uint8_t, 256> map_{};
  std::array<std::shared_ptr<DLScreenTile>, 256> tiles_;
  // A threshold array at one bit: each row of cells as the levels from which its pixels are set
  // (t, or 256 - t with invert set), then the row's first 31 again, so that the 32 cells from any
  // column lie side by side; after the rows, each again end for end, where the 32 cells from
  // column c, the last first, start at width - 1 - c. Empty for the other renderings, or when there
  // was no memory for it.
  pmBuffer<std::uint8_t> cutoffs_;
  std::uint32_t cutoffStride_ = 0;
  std::uint32_t cutoffStep_ = 0;  // 32 mod the width: how far a block's column moves on
  bool blankAtZero_ = false;      // no cutoff is 0, so that level 0 sets no pixel
};

}  // namespace xpsrender
