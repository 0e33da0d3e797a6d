// Halftone screens: 8-bit levels of one colour component become device pixels of 1, 2 or 4 bits
// (8 for a threshold array) by comparison with thresholds that repeat over the page.
//
// Device pixel (x, y) uses the cell in row y mod height and column (x + (y div height) × brick
// shift) mod width, both true moduli. Tiles, rows and ramps all place thresholds by this rule, so
// they give the same dots at the same page position.
//
// A screen is used through its renderings (rendering.h): one per output depth and polarity, each
// with its cache of rendered tiles.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "base/buffer.h"
#include "base/checked.h"
#include "base/memory.h"
#include "raster/result.h"

namespace xpsrender {

class DLScreenRendering;

// Numbers the screens of a job, from 1. Renderings carry their screen's number.
class DLScreenIds {
 public:
  std::uint32_t next() { return ++last_; }

 private:
  std::uint32_t last_ = 0;
};

class DLScreen {
 public:
  enum class Kind : std::uint8_t { Threshold, MultiThreshold, MultiLevel };

  virtual ~DLScreen();
  DLScreen(const DLScreen&) = delete;
  DLScreen& operator=(const DLScreen&) = delete;

  Kind kind() const { return kind_; }
  std::uint32_t id() const { return id_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t brickShift() const { return brickShift_; }

  // The rendering for `bits` per pixel and a polarity, made on first need; it belongs to the
  // screen. Null without memory or when its tile would overflow. Invert is set for subtractive
  // formats, which every format below 8 bits a component is.
  DLScreenRendering* getRendering(std::uint8_t bits, std::uint8_t wordBits, bool invert);

  // The output values (0 to 2^bits - 1) of a run of device pixels: pixel x + i of row y at
  // levels[i], into values[i].
  virtual void values(const DLScreenRendering& rendering, std::span<const std::uint8_t> levels, std::int64_t x,
                      std::int64_t y, std::uint8_t* values) const = 0;
  // The output value of device pixel (x, y) at `level`.
  std::uint32_t value(const DLScreenRendering& rendering, std::uint8_t level, std::int64_t x, std::int64_t y) const {
    std::uint8_t out = 0;
    values(rendering, {&level, 1}, x, y, &out);
    return out;
  }
  // Equal kind, geometry and thresholds.
  virtual bool equals(const DLScreen& other) const = 0;
  // One threshold a cell, row by row, for the screens that have them; empty for the others.
  virtual std::span<const std::uint8_t> thresholds() const { return {}; }

  // The column of the threshold cell of device pixel (x, y) within row y mod height. Inline, as
  // each screened stretch of a row asks for them.
  std::uint32_t column(std::int64_t x, std::int64_t y) const {
    const std::int64_t shifted = x + floorDivide(y, std::int64_t{height_}) * brickShift_;
    return static_cast<std::uint32_t>(floorModulo(shifted, std::int64_t{width_}));
  }
  std::uint32_t row(std::int64_t y) const { return static_cast<std::uint32_t>(floorModulo(y, std::int64_t{height_})); }

 protected:
  DLScreen(pmContext& memory, DLScreenIds& ids, Kind kind, std::uint32_t width, std::uint32_t height,
           std::uint32_t brickShift);
  // Marks the effective thresholds of a threshold array (t, or 256 - t with invert set), for a
  // compact rendering; false for the other kinds, which never get one.
  virtual bool effectiveThresholds(bool /*invert*/, std::array<bool, 256>& /*present*/) const { return false; }

  pmContext& memory_;

 private:
  friend class DLScreenRendering;

  Kind kind_;
  std::uint32_t id_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::uint32_t brickShift_;
  pmUnique<DLScreenRendering> renderings_;  // newest first, linked through their next
};

// One threshold byte a cell. The thresholds are copied; a threshold of 0 acts as 1.
std::shared_ptr<DLScreen> DLScreenCreateThreshold(pmContext& memory, DLScreenIds& ids, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t brickShift,
                                                  std::span<const std::uint8_t> thresholds);
// The creates answer null without memory or for data that does not fill the cells.
// `n` sorted thresholds a cell (3 for 2-bit, 15 for 4-bit output).
std::shared_ptr<DLScreen> DLScreenCreateMultiThreshold(pmContext& memory, DLScreenIds& ids, std::uint32_t brickShift,
                                                       std::span<const std::uint8_t> cells, std::uint32_t width,
                                                       std::uint32_t height, std::uint8_t n);
// One threshold byte a cell, and a table that turns the distance between level and threshold into
// an output value.
std::shared_ptr<DLScreen> DLScreenCreateMultiLevel(pmContext& memory, DLScreenIds& ids, std::uint32_t brickShift,
                                                   std::span<const std::uint8_t, 256> levels,
                                                   std::span<const std::uint8_t> thresholds, std::uint32_t width,
                                                   std::uint32_t height, std::uint32_t bits);

// The level tables of the multi-level screens.
const std::array<std::uint8_t, 256>& DLScreenLevelTable2();
const std::array<std::uint8_t, 256>& DLScreenLevelTable4();

}  // namespace xpsrender
