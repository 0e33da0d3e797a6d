#include "render/image/span_renderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/checked.h"
#include "render/image/image_mask.h"
#include "render/image/span_walk.h"

namespace xpsrender {

IMGFixed IMGFixedFromDouble(double value) {
  const double magnitude = std::fabs(value);
  IMGFixed fixed = 0;
  if (magnitude < 2147483648.0) {
    const double whole = std::trunc(magnitude);
    const auto fraction = static_cast<std::uint32_t>((magnitude - whole) * 4294967296.0);
    fixed = (static_cast<IMGFixed>(whole) << 32) | fraction;
  } else if (!std::isnan(value)) {
    fixed = std::numeric_limits<IMGFixed>::max();
  }
  return value < 0 ? -fixed : fixed;
}

void IMGClearMaskBits(std::uint32_t* row, std::int32_t first, std::int32_t last) {
  if (first > last || first < 0) return;
  const auto bitsFrom = [](std::int32_t bit) { return 0xFFFFFFFFu >> (bit % 32); };  // this bit and those after it
  std::uint32_t* word = row + first / 32;
  std::uint32_t* lastWord = row + last / 32;
  const std::uint32_t head = bitsFrom(first);
  const std::uint32_t tail = ~(bitsFrom(last) >> 1);  // up to and including `last`
  if (word == lastWord) {
    *word &= ~(head & tail);
    return;
  }
  *word++ &= ~head;
  while (word < lastWord) *word++ = 0;
  *word &= ~tail;
}

void IMGClearUnwrittenTile(IMGSpanTile& tile) {
  if (!tile.unwritten) return;
  tile.unwritten = false;
  const auto rows = static_cast<std::size_t>(std::max(tile.height(), 0));
  for (std::uint32_t p = 0; p < tile.planeCount && p < tile.planes.size(); ++p)
    if (tile.planes[p] != nullptr) std::memset(tile.planes[p], 0, std::size_t{tile.planeStride} * rows);
  if (tile.alpha != nullptr) std::memset(tile.alpha, 0, std::size_t{tile.alphaStride} * rows);
}

namespace image {
namespace {

// The bit of the leftmost pixel of a 32-bit word of a 1-bit row.
constexpr std::uint32_t kLeftmostBit = 0x80000000u;

// Whether pixel i of a coverage row, whose word is given, is covered.
bool covered(std::uint32_t word, std::int32_t i) { return (word & (kLeftmostBit >> (i % 32))) != 0; }

// Eight coverage bits, the first the most significant, as eight bytes in memory order: 0xFF for a
// bit that is set, else 0.
constexpr std::array<std::uint64_t, 256> kCoverageBytes = [] {
  std::array<std::uint64_t, 256> table{};
  for (std::uint32_t bits = 0; bits < 256; ++bits)
    for (std::uint32_t j = 0; j < 8; ++j)
      if ((bits >> (7 - j) & 1) != 0) table[bits] |= std::uint64_t{0xFF} << (8 * j);
  return table;
}();

std::uint8_t* planeRow(const IMGSpanTile& tile, std::uint32_t plane, std::int32_t row) {
  return tile.planes[plane] + std::size_t{tile.planeStride} * static_cast<std::uint32_t>(row);
}

bool planesPresent(const IMGSpanTile& tile, std::uint32_t planes) {
  if (planes == 0 || planes > tile.planeCount || tile.planeCount > tile.planes.size()) return false;
  for (std::uint32_t p = 0; p < planes; ++p)
    if (tile.planes[p] == nullptr) return false;
  return true;
}

// Bits of a 1-bit plane row, gathered a word at a time and stored whole: the words from the first
// to the last pixel of a run are replaced, the bits of pixels outside it 0.
class BitPacker {
 public:
  void begin(std::uint8_t* row, std::int32_t k) {
    word_ = reinterpret_cast<std::uint32_t*>(row) + k / 32;
    bit_ = kLeftmostBit >> (k % 32);
    bits_ = 0;
  }
  void push(bool set) {
    if (set) bits_ |= bit_;
    bit_ >>= 1;
    if (bit_ == 0) {
      *word_++ = bits_;
      bits_ = 0;
      bit_ = kLeftmostBit;
    }
  }
  void end() {
    if (bit_ != kLeftmostBit) *word_ = bits_;
  }

 private:
  std::uint32_t* word_ = nullptr;
  std::uint32_t bit_ = kLeftmostBit;
  std::uint32_t bits_ = 0;
};

// The thresholds along one device row of a screen: the cell of device pixel (X, Y) is row
// (Y - origin y) mod height and column (X - origin x) mod width, both floor moduli, so that the
// screen repeats from the origin in every direction and neighbouring tiles meet without a seam.
class ScreenCursor {
 public:
  void begin(const IMGScreen& screen, std::int64_t deviceColumn, std::int64_t deviceRow) {
    const IMGScreen& used = screen.present() ? screen : kNoScreen;
    row_ = used.thresholds + std::size_t{used.width} * floorModulo<std::int64_t>(deviceRow, used.height);
    width_ = used.width;
    column_ = static_cast<std::uint32_t>(floorModulo<std::int64_t>(deviceColumn, used.width));
  }
  std::uint8_t next() {
    const std::uint8_t threshold = row_[column_];
    if (++column_ == width_) column_ = 0;
    return threshold;
  }

 private:
  // A plane without a screen is cut at half level.
  static constexpr std::uint8_t kHalf = 128;
  static constexpr IMGScreen kNoScreen{&kHalf, 1, 1};

  const std::uint8_t* row_ = nullptr;
  std::uint32_t width_ = 1;
  std::uint32_t column_ = 0;
};

class WriterBase {
 public:
  WriterBase(const IMGSpanContext& context, const IMGSpanSource& source, const IMGSpanTile& tile)
      : context_(context), tile_(tile), samples_(source.samples), planeMap_(source.planeMap) {}

 protected:
  bool mappedPlanesPresent() const {
    if (samples_ < 1 || samples_ > planeMap_.size()) return false;
    for (std::uint32_t j = 0; j < samples_; ++j)
      if (!planesPresent(tile_, planeMap_[j] + 1u) || tile_.planes[planeMap_[j]] == nullptr) return false;
    return true;
  }
  // Row `row` of every plane zeroed but for the bytes of the run's pixels [k, m), `bytes` a pixel,
  // in the planes that `written(p)` says the writer fills there; the other planes' rows, and the
  // alpha plane's, which these writers never fill, zeroed whole. What the writer leaves of an
  // unwritten tile is then what a zeroed one holds.
  template <typename Written>
  void clearPlanesOutside(std::int32_t row, std::int32_t k, std::int32_t m, std::size_t bytes, Written written) const {
    const std::size_t stride = tile_.planeStride;
    const std::size_t from = m > k ? std::min(bytes * static_cast<std::uint32_t>(k), stride) : stride;
    const std::size_t to = m > k ? std::min(bytes * static_cast<std::uint32_t>(m), stride) : stride;
    for (std::uint32_t p = 0; p < tile_.planeCount && p < tile_.planes.size(); ++p) {
      if (tile_.planes[p] == nullptr) continue;
      std::uint8_t* out = planeRow(tile_, p, row);
      if (!written(p)) {
        std::memset(out, 0, stride);
        continue;
      }
      if (from != 0) std::memset(out, 0, from);
      if (to != stride) std::memset(out + to, 0, stride - to);
    }
    if (tile_.alpha != nullptr)
      std::memset(tile_.alpha + std::size_t{tile_.alphaStride} * static_cast<std::uint32_t>(row), 0, tile_.alphaStride);
  }
  std::int64_t deviceColumn(std::int32_t k) const { return std::int64_t{tile_.x0} - context_.originX + k; }
  std::int64_t deviceRow(std::int32_t row) const { return std::int64_t{tile_.y0} + row - context_.originY; }

  const IMGSpanContext& context_;
  const IMGSpanTile& tile_;
  std::uint32_t samples_;  // a writer with a constant count uses that instead
  std::array<std::uint8_t, 8> planeMap_;
};

// One byte a pixel into the first plane.
class Gray8Writer : WriterBase {
 public:
  using WriterBase::WriterBase;
  bool valid() const { return samples_ >= 1 && planesPresent(tile_, 1); }
  void begin(std::int32_t row, const std::uint32_t*, std::int32_t k) { out_ = planeRow(tile_, 0, row) + k; }
  void put(const std::uint8_t* sourceRow, const std::uint8_t*, std::int32_t x) {
    *out_++ = sourceRow[std::size_t{samples_} * static_cast<std::uint32_t>(x)];
  }
  void end() {}
  void clearOutside(std::int32_t row, std::int32_t k, std::int32_t m) {
    clearPlanesOutside(row, k, m, 1, [](std::uint32_t p) { return p == 0; });
  }

 private:
  std::uint8_t* out_ = nullptr;
};

// One byte a pixel, screened into a bit of the first plane.
class Gray1Writer : WriterBase {
 public:
  using WriterBase::WriterBase;
  bool valid() const { return samples_ >= 1 && planesPresent(tile_, 1); }
  void begin(std::int32_t row, const std::uint32_t*, std::int32_t k) {
    bits_.begin(planeRow(tile_, 0, row), k);
    screen_.begin(context_.screens[0], deviceColumn(k), deviceRow(row));
  }
  void put(const std::uint8_t* sourceRow, const std::uint8_t*, std::int32_t x) {
    bits_.push(sourceRow[std::size_t{samples_} * static_cast<std::uint32_t>(x)] >= screen_.next());
  }
  void end() { bits_.end(); }

 private:
  BitPacker bits_;
  ScreenCursor screen_;
};

// Sample j of a pixel into a byte of plane map[j]. The writers that loop over samples take their
// count as a constant where they can (`Samples`), or 0 for the count of the source.
template <std::uint32_t Samples>
class Planar8Writer : WriterBase {
 public:
  using WriterBase::WriterBase;
  std::uint32_t samples() const { return Samples != 0 ? Samples : samples_; }
  bool valid() const { return mappedPlanesPresent(); }
  void begin(std::int32_t row, const std::uint32_t*, std::int32_t k) {
    for (std::uint32_t j = 0; j < samples(); ++j) out_[j] = planeRow(tile_, planeMap_[j], row) + k;
  }
  void put(const std::uint8_t* sourceRow, const std::uint8_t*, std::int32_t x) {
    const std::uint8_t* pixel = sourceRow + std::size_t{samples()} * static_cast<std::uint32_t>(x);
    for (std::uint32_t j = 0; j < samples(); ++j) *out_[j]++ = pixel[j];
  }
  void end() {}
  void clearOutside(std::int32_t row, std::int32_t k, std::int32_t m) {
    clearPlanesOutside(row, k, m, 1, [&](std::uint32_t p) {
      for (std::uint32_t j = 0; j < samples(); ++j)
        if (planeMap_[j] == p) return true;
      return false;
    });
  }

 private:
  std::array<std::uint8_t*, 8> out_{};
};

// Sample j of a pixel screened by the screen of plane map[j] into a bit of that plane.
template <std::uint32_t Samples>
class Planar1Writer : WriterBase {
 public:
  using WriterBase::WriterBase;
  std::uint32_t samples() const { return Samples != 0 ? Samples : samples_; }
  bool valid() const { return mappedPlanesPresent(); }
  void begin(std::int32_t row, const std::uint32_t*, std::int32_t k) {
    for (std::uint32_t j = 0; j < samples(); ++j) {
      bits_[j].begin(planeRow(tile_, planeMap_[j], row), k);
      screens_[j].begin(context_.screens[planeMap_[j]], deviceColumn(k), deviceRow(row));
    }
  }
  void put(const std::uint8_t* sourceRow, const std::uint8_t*, std::int32_t x) {
    const std::uint8_t* pixel = sourceRow + std::size_t{samples()} * static_cast<std::uint32_t>(x);
    for (std::uint32_t j = 0; j < samples(); ++j) bits_[j].push(pixel[j] >= screens_[j].next());
  }
  void end() {
    for (std::uint32_t j = 0; j < samples(); ++j) bits_[j].end();
  }

 private:
  std::array<BitPacker, 8> bits_{};
  std::array<ScreenCursor, 8> screens_{};
};

// The first three samples of a pixel in one 32-bit word: s0 << 16 | s1 << 8 | s2, the top byte 0.
class Packed32Writer : WriterBase {
 public:
  using WriterBase::WriterBase;
  bool valid() const { return samples_ >= 3 && planesPresent(tile_, 1); }
  void begin(std::int32_t row, const std::uint32_t*, std::int32_t k) {
    out_ = reinterpret_cast<std::uint32_t*>(planeRow(tile_, 0, row)) + k;
  }
  void put(const std::uint8_t* sourceRow, const std::uint8_t*, std::int32_t x) {
    const std::uint8_t* pixel = sourceRow + std::size_t{samples_} * static_cast<std::uint32_t>(x);
    *out_++ = std::uint32_t{pixel[0]} << 16 | std::uint32_t{pixel[1]} << 8 | pixel[2];
  }
  void end() {}
  void clearOutside(std::int32_t row, std::int32_t k, std::int32_t m) {
    clearPlanesOutside(row, k, m, 4, [](std::uint32_t p) { return p == 0; });
  }

 private:
  std::uint32_t* out_ = nullptr;
};

// A 32.32 position stepped as its two words: the source pixel, widened, and the fraction, whose
// carry moves the pixel on. The pixels are those of the wrapping sum wherever it lies in the
// source, as floor(a + b) is floor(a) + floor(b) plus the carry of the fractions; but each is in
// a register of its own, with no shift to find it, and a carry's add in place of the copy that
// the shift would need.
struct SplitPosition {
  SplitPosition(IMGFixed start, IMGFixed by)
      : pixel(static_cast<std::uint64_t>(start >> 32)),
        pixelStep(static_cast<std::uint64_t>(by >> 32)),
        fraction(static_cast<std::uint32_t>(start)),
        fractionStep(static_cast<std::uint32_t>(by)) {}
  void step() {
    fraction += fractionStep;
    pixel += pixelStep + (fraction < fractionStep ? 1 : 0);
  }
  std::uint64_t pixel;
  std::uint64_t pixelStep;
  std::uint32_t fraction;
  std::uint32_t fractionStep;
};

// The sample count of the transparency writer that writes the alpha plane alone: its pixels have
// no colour bytes, so that every colour store and read is of no bytes.
constexpr std::uint32_t kAlphaAlone = 0xFFFFFFFFu;

// The c bytes of a pixel into one interleaved plane, and its alpha, where the pixel is covered,
// into the alpha plane: the alpha plane then carries the coverage. Alpha goes in as it is, and
// the end of the run clears it where the coverage is clear, a word of the mask at a time.
template <std::uint32_t Samples>
class TransparencyWriter : WriterBase {
 public:
  TransparencyWriter(const IMGSpanContext& context, const IMGSpanSource& source, const IMGSpanTile& tile)
      : WriterBase(context, source, tile),
        alphaSource_(source.alphaRows != nullptr),
        sourceWidth_(source.width),
        stretchRows_(tile.stepYPerPixel == 0 && tile.stepXPerRow == 0 && tile.stepXPerPixel != 0 &&
                     tile.stepXPerPixel > -kIMGFixedOne && tile.stepXPerPixel < kIMGFixedOne &&
                     tile.width() <= kIMGColumnTable) {}
  std::uint32_t samples() const { return Samples == kAlphaAlone ? 0 : Samples != 0 ? Samples : samples_; }
  bool valid() const {
    return samples_ >= 1 && samples_ <= 8 && planesPresent(tile_, 1) &&
           (Samples != kAlphaAlone || (tile_.alpha != nullptr && alphaSource_));
  }
  void begin(std::int32_t row, const std::uint32_t* maskRow, std::int32_t k) {
    out_ = planeRow(tile_, 0, row) + std::size_t{samples()} * static_cast<std::uint32_t>(k);
    alpha_ = tile_.alpha == nullptr || !alphaSource_
                 ? nullptr
                 : tile_.alpha + std::size_t{tile_.alphaStride} * static_cast<std::uint32_t>(row);
    mask_ = maskRow;
    pixel_ = runStart_ = k;
  }
  void put(const std::uint8_t* sourceRow, const std::uint8_t* alphaRow, std::int32_t x) {
    std::memcpy(out_, sourceRow + std::size_t{samples()} * static_cast<std::uint32_t>(x), samples());
    out_ += samples();
    if (alpha_ != nullptr) alpha_[pixel_] = alphaRow[x];
    ++pixel_;
  }
  // The loops write through a local pointer: a byte stored through the member could be taken to
  // change the member itself, which would then be stored and loaded again for every pixel.
  void putRow(const std::uint8_t* sourceRow, const std::uint8_t* alphaRow, IMGFixed x, IMGFixed dx,
              std::int32_t count) {
    // Enlarged, on a tile whose rows all sample the same columns, the run's stretches of one source
    // column are found once for all its rows, and each source pixel is read once for its stretch.
    if (stretchRows_) {
      tabulateStretches(x, dx, count);
      if (alpha_ == nullptr)
        spread<false>(sourceRow, alphaRow, count);
      else
        spread<true>(sourceRow, alphaRow, count);
      pixel_ += count;
      return;
    }
    const std::size_t bytes = samples();
    std::uint8_t* out = out_;
    if (alpha_ == nullptr) {
      for (std::int32_t i = 0; i < count; ++i, x = IMGFixedAdd(x, dx), out += bytes)
        std::memcpy(out, sourceRow + bytes * static_cast<std::uint32_t>(IMGFixedFloor(x)), bytes);
    } else {
      std::uint8_t* alpha = alpha_ + pixel_;
      for (std::int32_t i = 0; i < count; ++i, x = IMGFixedAdd(x, dx), out += bytes) {
        const auto column = static_cast<std::uint32_t>(IMGFixedFloor(x));
        std::memcpy(out, sourceRow + bytes * column, bytes);
        alpha[i] = alphaRow[column];
      }
    }
    out_ = out;
    pixel_ += count;
  }
  // The same across source rows, each pixel's row read from the window's tables.
  void putSlant(const std::uint8_t* const* rows, const std::uint8_t* const* alphaRows, IMGFixed x, IMGFixed y,
                IMGFixed dx, IMGFixed dy, std::int32_t count) {
    if (alpha_ == nullptr)
      slant<false>(rows, alphaRows, x, y, dx, dy, count);
    else
      slant<true>(rows, alphaRows, x, y, dx, dy, count);
    pixel_ += count;
  }
  // Bytes of the row outside the run's pixels [k, m), 0.
  void clearOutside(std::int32_t row, std::int32_t k, std::int32_t m) {
    const std::size_t bytes = samples();
    std::uint8_t* colour = planeRow(tile_, 0, row);
    const std::size_t stride = tile_.planeStride;
    const std::size_t from = m > k ? std::min<std::size_t>(bytes * static_cast<std::uint32_t>(k), stride) : stride;
    const std::size_t to = m > k ? std::min<std::size_t>(bytes * static_cast<std::uint32_t>(m), stride) : stride;
    if (from != 0) std::memset(colour, 0, from);
    if (to != stride) std::memset(colour + to, 0, stride - to);
    if (tile_.alpha == nullptr) return;
    std::uint8_t* alpha = tile_.alpha + std::size_t{tile_.alphaStride} * static_cast<std::uint32_t>(row);
    // Without alpha rows the writer writes no alpha at all.
    const std::size_t alphaStride = tile_.alphaStride;
    const bool drawn = m > k && alphaSource_;
    const std::size_t alphaFrom =
        drawn ? std::min<std::size_t>(static_cast<std::uint32_t>(k), alphaStride) : alphaStride;
    const std::size_t alphaTo = drawn ? std::min<std::size_t>(static_cast<std::uint32_t>(m), alphaStride) : alphaStride;
    if (alphaFrom != 0) std::memset(alpha, 0, alphaFrom);
    if (alphaTo != alphaStride) std::memset(alpha + alphaTo, 0, alphaStride - alphaTo);
  }
  // The run of the row above, which sampled the same source pixels, copied, with its alpha as it
  // was before its coverage cleared some; not when that alpha was not kept, or the run was another.
  bool repeatAbove(std::int32_t row, std::int32_t k, std::int32_t m) {
    if (row == 0 || k != aboveRun_.begin || m != aboveRun_.end || (aboveCleared_ && !rawKept_)) return false;
    const std::size_t bytes = samples();
    const auto first = static_cast<std::uint32_t>(k), count = static_cast<std::uint32_t>(m - k);
    std::memcpy(out_, planeRow(tile_, 0, row - 1) + bytes * first, bytes * count);
    out_ += bytes * count;
    if (alpha_ != nullptr)
      std::memcpy(alpha_ + first, (aboveCleared_ ? raw_.data() : alpha_ - tile_.alphaStride) + first, count);
    pixel_ = m;
    return true;
  }
  // 0 where the coverage is clear: the image layer drops the mask of a tile with alpha.
  void end() {
    aboveRun_ = {runStart_, pixel_};
    aboveCleared_ = alpha_ != nullptr && mask_ != nullptr && !coveredWhole(mask_, runStart_, pixel_);
    if (!aboveCleared_) return;
    rawKept_ = pixel_ <= kIMGColumnTable;
    if (rawKept_)
      std::memcpy(raw_.data() + runStart_, alpha_ + runStart_, static_cast<std::uint32_t>(pixel_ - runStart_));
    clearUncovered(mask_, alpha_, runStart_, pixel_);
  }
  // The rows of an unwritten quarter-turned tile are laid end to end, so the bytes between two runs
  // are one stretch of each plane: from pixel p of row r is r × stride + bytes × p, the end of a
  // row its stride. Without alpha rows the alpha plane is all 0, here and in the runs.
  void clearBetween(std::int32_t fromRow, std::int32_t fromPixel, std::int32_t toRow, std::int32_t toPixel) {
    const auto at = [&](std::int32_t row, std::int32_t pixel, std::size_t bytes, std::size_t stride) {
      return stride * static_cast<std::uint32_t>(row) + std::min(bytes * static_cast<std::uint32_t>(pixel), stride);
    };
    const auto clear = [&](std::uint8_t* plane, std::size_t bytes, std::size_t stride) {
      const std::size_t from = at(fromRow, fromPixel, bytes, stride), to = at(toRow, toPixel, bytes, stride);
      if (to > from) std::memset(plane + from, 0, to - from);
    };
    clear(tile_.planes[0], samples(), tile_.planeStride);
    if (tile_.alpha != nullptr) clear(tile_.alpha, 1, tile_.alphaStride);
  }
  // The gaps between the runs [k, m) of `rows` consecutive rows from `row` on: one stretch of each
  // plane a row, all as long, cleared by stores chosen once for their length.
  void clearGaps(std::int32_t row, std::int32_t rows, std::int32_t k, std::int32_t m) {
    const auto clear = [&](std::uint8_t* plane, std::size_t bytes, std::size_t stride) {
      const std::size_t end = std::min(bytes * static_cast<std::uint32_t>(m), stride);
      const std::size_t start = std::min(bytes * static_cast<std::uint32_t>(k), stride);
      clearStretches(plane + stride * static_cast<std::uint32_t>(row) + end, stride - end + start, stride, rows - 1);
    };
    clear(tile_.planes[0], samples(), tile_.planeStride);
    if (tile_.alpha != nullptr) clear(tile_.alpha, 1, tile_.alphaStride);
  }
  // The first row of each group sampled a stretch of one source row at a time, each stretch's
  // pixel read once (two groups side by side where stretches are short); the other rows of a
  // group, which sample the same column, copied from its first before any coverage clears its
  // alpha; then each row's alpha cleared where its coverage is.
  void putTurned(const IMGColumnRows& table, std::span<const IMGTurnedRows> groups) {
    const std::size_t bytes = samples();
    const bool withAlpha = tile_.alpha != nullptr && alphaSource_;
    const auto column = [&](const IMGTurnedRows& group) {
      return Column{
          bytes * static_cast<std::uint32_t>(group.column), static_cast<std::uint32_t>(group.column),
          planeRow(tile_, 0, group.row),
          withAlpha ? tile_.alpha + std::size_t{tile_.alphaStride} * static_cast<std::uint32_t>(group.row) : nullptr,
          group.column < sourceWidth_ - 1};
    };
    if (groups.size() == 2 && table.longest <= 2 && table.stretches != table.run.end - table.run.begin) {
      const Column first = column(groups[0]), second = column(groups[1]);
      if (withAlpha) {
        const std::int32_t left = samplePairs<true>(table, first, &second);
        sampleStretches<true>(table, left, first);
        sampleStretches<true>(table, left, second);
      } else {
        const std::int32_t left = samplePairs<false>(table, first, &second);
        sampleStretches<false>(table, left, first);
        sampleStretches<false>(table, left, second);
      }
    } else {
      for (const IMGTurnedRows& group : groups)
        if (withAlpha)
          sampleColumn<true>(table, column(group));
        else
          sampleColumn<false>(table, column(group));
    }
    for (const IMGTurnedRows& group : groups) finishGroup(table, group, withAlpha);
  }
  // The widest range of source columns whose alpha over a turned tile's run is looked at: beyond it
  // none counts as clear.
  static constexpr std::int32_t kClearColumns = kIMGColumnTable;
  // The source columns down which the device rows of a quarter-turned tile come out as rows outside
  // the source do, alpha 0 and colour 0 and their coverage clear: where the tile's clear colours go
  // unread and the column's alpha is 0 in every source row of the table's run, all that sampling
  // them would change is their colour (and coverage that their alpha carries). Found from which
  // source columns the tile's device rows run down have alpha above 0 in a source row of the run:
  // those rows' alpha over the columns ORed, sixteen columns at a time (the last sixteen again where
  // the columns end between, which ORs nothing new). Only where the tile's clear colours go unread,
  // and its columns are no more than kClearColumns and twice its rows; the answer holds the
  // writer's bytes.
  IMGClearColumns findClearColumns(const IMGColumnRows& table)
    requires(Samples != kAlphaAlone)
  {
    if (tile_.alpha == nullptr || !alphaSource_ || !tile_.clearColorUnread) return {};
    const std::int64_t rows = tile_.height();
    const Wide firstAt = Wide{tile_.startX}, lastAt = firstAt + Wide{tile_.stepXPerRow} * (rows - 1);
    const Wide low = std::max<Wide>(std::min(firstAt, lastAt) >> 32, 0);
    const Wide high = std::min<Wide>(std::max(firstAt, lastAt) >> 32, Wide{sourceWidth_} - 1);
    if (low > high || high - low + 1 > std::min<Wide>(kClearColumns, 2 * rows)) return {};
    const IMGClearColumns clear{static_cast<std::int32_t>(low), static_cast<std::uint32_t>(high - low + 1),
                                shown_.data()};
    const std::size_t columns = clear.count;
    std::uint8_t* const any = shown_.data();
    std::fill_n(any, columns, std::uint8_t{0});
    constexpr std::size_t kChunk = 16;
    for (std::int32_t s = 0; s < table.stretches; ++s) {
      const std::uint8_t* alpha =
          table.alphaRows[static_cast<std::size_t>(table.starts[static_cast<std::size_t>(s)])] + clear.low;
      if (columns < kChunk) {
        for (std::size_t c = 0; c < columns; ++c) any[c] |= alpha[c];
        continue;
      }
      for (std::size_t c = 0;; c += kChunk) {
        const std::size_t at = std::min(c, columns - kChunk);
        std::uint64_t in[2], out[2];
        std::memcpy(in, alpha + at, kChunk);
        std::memcpy(out, any + at, kChunk);
        out[0] |= in[0], out[1] |= in[1];
        std::memcpy(any + at, out, kChunk);
        if (at + kChunk == columns) break;
      }
    }
    return clear;
  }

 private:
  // The bits of coverage word w that hold pixels of [from, to).
  static std::uint32_t bitsOf(std::int32_t w, std::int32_t from, std::int32_t to) {
    std::uint32_t bits = 0xFFFFFFFFu;
    if (w == from / 32) bits &= 0xFFFFFFFFu >> (from % 32);
    if (w == (to - 1) / 32) bits &= ~(0xFFFFFFFFu >> ((to - 1) % 32) >> 1);
    return bits;
  }
  // Where one device row of a quarter-turned tile is written, down source column `at` (`offset`
  // its first byte in a source row): pixel i at colour + bytes × i and alpha + i. A column left of
  // the source's last has a byte of the next pixel after each of its pixels.
  struct Column {
    std::size_t offset;
    std::uint32_t at;
    std::uint8_t* colour;
    std::uint8_t* alpha;
    bool readsOn;
  };
  // Three bytes a pixel moved as a word, its fourth byte from the next source pixel: a store of it
  // spills into the next device pixel, which must be written after.
  static constexpr bool kWordPixels = Samples == 3;
  static std::uint32_t loadWord(const std::uint8_t* in) {
    std::uint32_t word;
    std::memcpy(&word, in, 4);
    return word;
  }
  static void storeWord(std::uint8_t* out, std::uint32_t word) { std::memcpy(out, &word, 4); }
  // A pixel's bytes held in locals: whole words for the common counts, so that they stay in
  // registers.
  struct Pixel {
    std::uint32_t word = 0;
    std::uint16_t pair = 0;
    std::uint8_t last = 0;
    std::array<std::uint8_t, 8> bytes{};
  };
  Pixel load(const std::uint8_t* in) const {
    Pixel pixel;
    if constexpr (Samples == kAlphaAlone) {
      static_cast<void>(in);
    } else if constexpr (Samples == 1) {
      pixel.last = in[0];
    } else if constexpr (Samples == 3) {
      std::memcpy(&pixel.pair, in, 2);
      pixel.last = in[2];
    } else if constexpr (Samples == 4) {
      std::memcpy(&pixel.word, in, 4);
    } else {
      std::memcpy(pixel.bytes.data(), in, samples());
    }
    return pixel;
  }
  void store(std::uint8_t* out, const Pixel& pixel) const {
    if constexpr (Samples == kAlphaAlone) {
      static_cast<void>(out), static_cast<void>(pixel);
    } else if constexpr (Samples == 1) {
      out[0] = pixel.last;
    } else if constexpr (Samples == 3) {
      std::memcpy(out, &pixel.pair, 2);
      out[2] = pixel.last;
    } else if constexpr (Samples == 4) {
      std::memcpy(out, &pixel.word, 4);
    } else {
      std::memcpy(out, pixel.bytes.data(), samples());
    }
  }
  // The stretches of pixels of one source column along a run of `count` pixels from position x by
  // steps of dx, unless the table holds them already; and how many of them, from the first, can be
  // written `longest` pixels long, and a byte further, inside the run.
  void tabulateStretches(IMGFixed x, IMGFixed dx, std::int32_t count) {
    if (x == tableX_ && dx == tableStep_ && count == tableCount_) return;
    tableX_ = x, tableStep_ = dx, tableCount_ = count;
    stretchCount_ = 0;
    std::uint32_t previous = 0;
    for (std::int32_t i = 0; i < count; ++i, x = IMGFixedAdd(x, dx)) {
      const auto column = static_cast<std::uint32_t>(IMGFixedFloor(x));
      if (i != 0 && column == previous) continue;
      columns_[static_cast<std::size_t>(stretchCount_)] = column;
      starts_[static_cast<std::size_t>(stretchCount_++)] = static_cast<std::uint32_t>(i);
      previous = column;
    }
    starts_[static_cast<std::size_t>(stretchCount_)] = static_cast<std::uint32_t>(count);
    longest_ = 0;
    for (std::int32_t s = 0; s < stretchCount_; ++s)
      longest_ = std::max(longest_, starts_[static_cast<std::size_t>(s) + 1] - starts_[static_cast<std::size_t>(s)]);
    wideStretches_ = 0;
    while (wideStretches_ < stretchCount_ - 1 &&
           starts_[static_cast<std::size_t>(wideStretches_)] + longest_ < static_cast<std::uint32_t>(count))
      ++wideStretches_;
  }
  // A run from the table of its stretches. The stretches that may be written long are, each from
  // its start, `longest` pixels long (three bytes a pixel as a word, its fourth byte spilling into
  // the next pixel): what they write past their own pixels the stretches after them write again.
  // The others exactly.
  template <bool WithAlpha>
  void spread(const std::uint8_t* sourceRow, const std::uint8_t* alphaRow, std::int32_t count) {
    std::int32_t s = 0;
    switch (longest_) {
      case 2: s = spreadLong<WithAlpha, 2>(sourceRow, alphaRow); break;
      case 3: s = spreadLong<WithAlpha, 3>(sourceRow, alphaRow); break;
      case 4: s = spreadLong<WithAlpha, 4>(sourceRow, alphaRow); break;
      case 5: s = spreadLong<WithAlpha, 5>(sourceRow, alphaRow); break;
      case 6: s = spreadLong<WithAlpha, 6>(sourceRow, alphaRow); break;
      case 7: s = spreadLong<WithAlpha, 7>(sourceRow, alphaRow); break;
      default: s = spreadLong<WithAlpha, 0>(sourceRow, alphaRow); break;
    }
    const std::size_t bytes = samples();
    [[maybe_unused]] std::uint8_t* const alpha = WithAlpha ? alpha_ + pixel_ : nullptr;
    for (; s < stretchCount_; ++s) {
      const std::uint32_t column = columns_[static_cast<std::size_t>(s)];
      const Pixel pixel = load(sourceRow + bytes * column);
      [[maybe_unused]] const std::uint8_t level = WithAlpha ? alphaRow[column] : 0;
      for (std::uint32_t i = starts_[static_cast<std::size_t>(s)]; i < starts_[static_cast<std::size_t>(s) + 1]; ++i) {
        store(out_ + bytes * i, pixel);
        if constexpr (WithAlpha) alpha[i] = level;
      }
    }
    out_ += bytes * static_cast<std::uint32_t>(count);
  }
  // The stretches written long, `Long` pixels each (0: the table's longest); returns their count.
  template <bool WithAlpha, std::uint32_t Long>
  std::int32_t spreadLong(const std::uint8_t* sourceRow, const std::uint8_t* alphaRow) {
    const std::size_t bytes = samples();
    const std::uint32_t length = Long != 0 ? Long : longest_;
    std::uint8_t* const out = out_;
    [[maybe_unused]] std::uint8_t* const alpha = WithAlpha ? alpha_ + pixel_ : nullptr;
    const std::int32_t wide = wideStretches_;
    for (std::int32_t s = 0; s < wide; ++s) {
      const std::uint32_t column = columns_[static_cast<std::size_t>(s)];
      const std::uint32_t start = starts_[static_cast<std::size_t>(s)];
      const std::uint8_t* in = sourceRow + bytes * column;
      std::uint8_t* to = out + bytes * start;
      if constexpr (Samples == 3) {
        const std::uint8_t four[4] = {in[0], in[1], in[2], 0};
        std::uint32_t word;
        std::memcpy(&word, four, 4);
        for (std::uint32_t j = 0; j < length; ++j) std::memcpy(to + 3 * j, &word, 4);
      } else {
        const Pixel pixel = load(in);
        for (std::uint32_t j = 0; j < length; ++j) store(to + bytes * j, pixel);
      }
      if constexpr (WithAlpha) {
        const std::uint8_t level = alphaRow[column];
        for (std::uint32_t j = 0; j < length; ++j) alpha[start + j] = level;
      }
    }
    return wide;
  }
  // Pixel i of a run across source rows from row floor(y + i × dy) of the window's tables and column
  // floor(x + i × dx). Kept out of line: inside the walk its positions and steps would not all stay
  // in registers.
  template <bool WithAlpha>
  [[gnu::noinline]] void slant(const std::uint8_t* const* rows, const std::uint8_t* const* alphaRows, IMGFixed x,
                               IMGFixed y, IMGFixed dx, IMGFixed dy, std::int32_t count) {
    const std::size_t bytes = samples();
    std::uint8_t* out = out_;
    [[maybe_unused]] std::uint8_t* alpha = WithAlpha ? alpha_ + pixel_ : nullptr;
    std::int32_t i = 0;
    SplitPosition column(x, dx), row(y, dy);
    if constexpr (kWordPixels) {
      // Each pixel but the last as a word, spilling into the next, where none of them lies in the
      // source's last column (the columns move one way along the run, so its ends bound them).
      const auto columnOf = [&](std::int32_t pixel) { return IMGFixedFloor(IMGFixedAt(x, dx, pixel)); };
      if (count > 1 && std::max(columnOf(0), columnOf(count - 2)) < sourceWidth_ - 1) {
#pragma GCC unroll 4
        for (; i < count - 1; ++i, column.step(), row.step(), out += 3) {
          storeWord(out, loadWord(rows[row.pixel] + 3 * column.pixel));
          if constexpr (WithAlpha) alpha[i] = alphaRows[row.pixel][column.pixel];
        }
        // The last pixel in its own bytes, with no loop to enter.
        store(out, load(rows[row.pixel] + 3 * column.pixel));
        if constexpr (WithAlpha) alpha[i] = alphaRows[row.pixel][column.pixel];
        out_ = out + 3;
        return;
      }
    }
// Four pixels a turn, which shares the loop's own counting and stepping among them.
#pragma GCC unroll 4
    for (; i < count; ++i, column.step(), row.step(), out += bytes) {
      store(out, load(rows[row.pixel] + bytes * column.pixel));
      if constexpr (WithAlpha) alpha[i] = alphaRows[row.pixel][column.pixel];
    }
    out_ = out;
  }
  // The table's run down one column: pixel by pixel where no two pixels share a source row; else
  // a stretch of pixels that do at a time, its pixel read once.
  template <bool WithAlpha>
  void sampleColumn(const IMGColumnRows& table, const Column& column) const {
    const std::int32_t k = table.run.begin, m = table.run.end;
    if (table.stretches == m - k) {
      const std::size_t bytes = samples();
      std::int32_t i = k;
      if constexpr (kWordPixels) {
        // Each pixel but the last as a word, spilling into the next.
        if (column.readsOn)
          for (; i < m - 1; ++i) {
            storeWord(column.colour + 3 * static_cast<std::uint32_t>(i),
                      loadWord(table.rows[static_cast<std::size_t>(i)] + column.offset));
            if constexpr (WithAlpha) column.alpha[i] = table.alphaRows[static_cast<std::size_t>(i)][column.at];
          }
      }
      for (; i < m; ++i) {
        store(column.colour + bytes * static_cast<std::uint32_t>(i),
              load(table.rows[static_cast<std::size_t>(i)] + column.offset));
        if constexpr (WithAlpha) column.alpha[i] = table.alphaRows[static_cast<std::size_t>(i)][column.at];
      }
    } else if (table.longest <= 2) {
      sampleStretches<WithAlpha>(table, samplePairs<WithAlpha>(table, column, nullptr), column);
    } else {
      sampleStretches<WithAlpha, true>(table, 0, column);
    }
  }
  // The stretches [starts, end) of samplePairs down two columns, pixels moved as words. Kept out of
  // line: inside the writer's other paths its values would not all stay in registers.
  template <bool WithAlpha>
  [[gnu::noinline]] static void pairWords(const IMGColumnRows& table, const std::int32_t* starts,
                                          const std::int32_t* end, const Column& column, const Column& other) {
    std::uint8_t* const colour = column.colour;
    std::uint8_t* const otherColour = other.colour;
    [[maybe_unused]] std::uint8_t* const alpha = column.alpha;
    [[maybe_unused]] std::uint8_t* const otherAlpha = other.alpha;
    const std::size_t offset = column.offset, otherOffset = other.offset;
    [[maybe_unused]] const std::size_t at = column.at, otherAt = other.at;
    // Stretch starts widened to a pointer's width: a pixel's neighbour is then addressed without a
    // sum of its own.
    for (const std::int32_t* s = starts; s < end; ++s) {
      const auto from = static_cast<std::size_t>(static_cast<std::uint32_t>(*s));
      const std::uint8_t* in = table.rows[from];
      const std::uint32_t word = loadWord(in + offset), otherWord = loadWord(in + otherOffset);
      storeWord(colour + 3 * from, word);
      storeWord(colour + 3 * from + 3, word);
      storeWord(otherColour + 3 * from, otherWord);
      storeWord(otherColour + 3 * from + 3, otherWord);
      if constexpr (WithAlpha) {
        // Each level twice, as one store of a level times 0x0101.
        const std::uint8_t* alphaIn = table.alphaRows[from];
        const auto level = static_cast<std::uint16_t>(alphaIn[at] * 0x0101u);
        const auto otherLevel = static_cast<std::uint16_t>(alphaIn[otherAt] * 0x0101u);
        std::memcpy(alpha + from, &level, 2);
        std::memcpy(otherAlpha + from, &otherLevel, 2);
      }
    }
  }
  // Every stretch but the last, where none is longer than two, down one column or two: each is
  // written as two, and the next stretch writes over the second of a stretch of one.
  // Returns the first stretch that it left, for sampleStretches: the last. Where pixels move as
  // words, each stretch's second store spills a byte into the pixel two on from its start, which a
  // later stretch writes again; but where the last two stretches are of one pixel each, the spill
  // of the one before the last would lie past the run, and the last two are left.
  template <bool WithAlpha>
  std::int32_t samplePairs(const IMGColumnRows& table, const Column& column, const Column* other) const {
    const std::size_t bytes = samples();
    const std::int32_t* starts = table.starts.data();
    if constexpr (kWordPixels) {
      if (column.readsOn && (other == nullptr || other->readsOn)) {
        const std::int32_t n = table.stretches;
        const bool lastTwoSingle = n >= 2 && starts[n] - starts[n - 2] == 2;
        const std::int32_t left = std::max(n - (lastTwoSingle ? 2 : 1), 0);
        const std::int32_t* const end = starts + left;
        // Both columns' pointers held in locals, so that the stores are not taken to move them.
        std::uint8_t* const colour = column.colour;
        [[maybe_unused]] std::uint8_t* const alpha = column.alpha;
        const std::size_t offset = column.offset;
        const std::uint32_t at = column.at;
        if (other == nullptr) {
          for (const std::int32_t* s = starts; s < end; ++s) {
            const auto from = static_cast<std::uint32_t>(*s);
            const std::uint32_t word = loadWord(table.rows[from] + offset);
            storeWord(colour + 3 * from, word);
            storeWord(colour + 3 * from + 3, word);
            if constexpr (WithAlpha) alpha[from] = alpha[from + 1] = table.alphaRows[from][at];
          }
          return left;
        }
        pairWords<WithAlpha>(table, starts, end, column, *other);
        return left;
      }
    }
    const std::int32_t* const last = starts + table.stretches - 1;
    if (other == nullptr) {
      for (const std::int32_t* s = starts; s < last; ++s) {
        const auto from = static_cast<std::uint32_t>(*s);
        const Pixel pixel = load(table.rows[from] + column.offset);
        std::uint8_t* out = column.colour + bytes * from;
        store(out, pixel);
        store(out + bytes, pixel);
        if constexpr (WithAlpha) column.alpha[from] = column.alpha[from + 1] = table.alphaRows[from][column.at];
      }
      return table.stretches - 1;
    }
    for (const std::int32_t* s = starts; s < last; ++s) {
      const auto from = static_cast<std::uint32_t>(*s);
      const std::uint8_t* in = table.rows[from];
      const Pixel pixel = load(in + column.offset), otherPixel = load(in + other->offset);
      std::uint8_t* out = column.colour + bytes * from;
      std::uint8_t* otherOut = other->colour + bytes * from;
      store(out, pixel);
      store(out + bytes, pixel);
      store(otherOut, otherPixel);
      store(otherOut + bytes, otherPixel);
      if constexpr (WithAlpha) {
        const std::uint8_t* alphaIn = table.alphaRows[from];
        column.alpha[from] = column.alpha[from + 1] = alphaIn[column.at];
        other->alpha[from] = other->alpha[from + 1] = alphaIn[other->at];
      }
    }
    return table.stretches - 1;
  }
  // Stretches `first` on down one column, each written as long as it is (where pixels move as
  // words, each stretch but the last spilling a byte into the next stretch's first pixel, and for
  // long stretches their levels four at a time).
  template <bool WithAlpha, bool Long = false>
  void sampleStretches(const IMGColumnRows& table, std::int32_t first, const Column& column) const {
    const std::size_t bytes = samples();
    if constexpr (kWordPixels) {
      if (column.readsOn) {
        std::uint8_t* const colour = column.colour;
        [[maybe_unused]] std::uint8_t* const alpha = column.alpha;
        [[maybe_unused]] const auto end = static_cast<std::uint32_t>(table.run.end);
        for (; first < table.stretches - 1; ++first) {
          const auto from = static_cast<std::uint32_t>(table.starts[static_cast<std::size_t>(first)]),
                     to = static_cast<std::uint32_t>(table.starts[static_cast<std::size_t>(first) + 1]);
          const std::uint32_t word = loadWord(table.rows[from] + column.offset);
          for (std::uint32_t i = from; i < to; ++i) storeWord(colour + 3 * i, word);
          if constexpr (WithAlpha) {
            const std::uint8_t level = table.alphaRows[from][column.at];
            if (Long && to + 3 <= end) {
              // Four levels a store, spilling no further than the run's later stretches.
              const std::uint32_t levels = level * 0x01010101u;
              for (std::uint32_t i = from; i < to; i += 4) storeWord(alpha + i, levels);
            } else if (to - from <= 2) {
              // Two stores, not a call: a stretch of one spills into the next stretch's first pixel.
              alpha[from] = level;
              alpha[from + 1] = level;
            } else {
              for (std::uint32_t i = from; i < to; ++i) alpha[i] = level;
            }
          }
        }
      }
    }
    for (std::int32_t s = first; s < table.stretches; ++s) {
      const std::int32_t from = table.starts[static_cast<std::size_t>(s)],
                         to = table.starts[static_cast<std::size_t>(s) + 1];
      const Pixel pixel = load(table.rows[static_cast<std::size_t>(from)] + column.offset);
      [[maybe_unused]] const std::uint8_t level =
          WithAlpha ? table.alphaRows[static_cast<std::size_t>(from)][column.at] : 0;
      for (std::int32_t i = from; i < to; ++i) {
        store(column.colour + bytes * static_cast<std::uint32_t>(i), pixel);
        if constexpr (WithAlpha) column.alpha[i] = level;
      }
    }
  }
  // The other rows of a group copied from its first; without alpha rows an unwritten tile's alpha
  // left 0 in the run; each row's alpha cleared where its coverage is.
  void finishGroup(const IMGColumnRows& table, const IMGTurnedRows& group, bool withAlpha) {
    const std::size_t bytes = samples();
    const std::int32_t k = table.run.begin, m = table.run.end;
    const auto count = static_cast<std::uint32_t>(m - k);
    const std::size_t alphaStride = tile_.alphaStride;
    const auto alphaRow = [&](std::int32_t g) {
      return tile_.alpha + alphaStride * static_cast<std::uint32_t>(group.row + g);
    };
    const std::uint8_t* colour = planeRow(tile_, 0, group.row) + bytes * static_cast<std::uint32_t>(k);
    for (std::int32_t g = 1; g < group.rows; ++g) {
      std::memcpy(planeRow(tile_, 0, group.row + g) + bytes * static_cast<std::uint32_t>(k), colour, bytes * count);
      if (withAlpha) std::memcpy(alphaRow(g) + k, alphaRow(0) + k, count);
    }
    if (!withAlpha) {
      if (tile_.alpha != nullptr && tile_.unwritten)
        for (std::int32_t g = 0; g < group.rows; ++g) std::memset(alphaRow(g) + k, 0, count);
      return;
    }
    if (tile_.mask == nullptr || group.covered) return;
    const auto maskWords = static_cast<std::size_t>(tile_.width() / 32);
    for (std::int32_t g = 0; g < group.rows; ++g) {
      const std::uint32_t* mask = tile_.mask + maskWords * static_cast<std::uint32_t>(group.row + g);
      if (!coveredWhole(mask, k, m)) clearUncovered(mask, alphaRow(g), k, m);
    }
  }
  // Zeroes `count` stretches of `length` bytes, `stride` apart, from `at`: by two to four stores
  // of a vector or word that overlap within each stretch where it is short, else by a call each.
  static void clearStretches(std::uint8_t* at, std::size_t length, std::size_t stride, std::int32_t count) {
    if (length == 0 || count <= 0) return;
    static constexpr std::array<std::uint8_t, 16> kZero{};
    const auto each = [&](auto&& clear) {
      for (std::int32_t i = 0; i < count; ++i, at += stride) clear(at);
    };
    const auto put = [](std::uint8_t* to, std::size_t n) { std::memcpy(to, kZero.data(), n); };
    if (length > 64) {
      each([&](std::uint8_t* p) { std::memset(p, 0, length); });
    } else if (length > 32) {
      each([&](std::uint8_t* p) { put(p, 16), put(p + 16, 16), put(p + length - 32, 16), put(p + length - 16, 16); });
    } else if (length >= 16) {
      each([&](std::uint8_t* p) { put(p, 16), put(p + length - 16, 16); });
    } else if (length >= 8) {
      each([&](std::uint8_t* p) { put(p, 8), put(p + length - 8, 8); });
    } else if (length >= 4) {
      each([&](std::uint8_t* p) { put(p, 4), put(p + length - 4, 4); });
    } else {
      each([&](std::uint8_t* p) {
        for (std::size_t i = 0; i < length; ++i) p[i] = 0;
      });
    }
  }
  // Whether the coverage bits of pixels [from, to) of a mask row are all set.
  static bool coveredWhole(const std::uint32_t* mask, std::int32_t from, std::int32_t to) {
    for (std::int32_t w = from / 32; w <= (to - 1) / 32; ++w)
      if (const std::uint32_t bits = bitsOf(w, from, to); (mask[w] & bits) != bits) return false;
    return true;
  }
  // Alpha 0 at the pixels of [from, to) of a row whose coverage bit is clear; a word whose pixels
  // there are all covered, or none is, at once.
  static void clearUncovered(const std::uint32_t* mask, std::uint8_t* alpha, std::int32_t from, std::int32_t to) {
    for (std::int32_t i = from; i < to;) {
      const std::int32_t w = i / 32;
      const std::uint32_t bits = bitsOf(w, from, to);
      const std::uint32_t word = mask[w] & bits;
      const std::int32_t wordEnd = std::min(to, (w + 1) * 32);
      if (word == bits || word == 0) {
        if (word == 0) std::fill(alpha + i, alpha + wordEnd, std::uint8_t{0});
        i = wordEnd;
        continue;
      }
      // Pixel by pixel to a byte of the word, then eight at a time, then the rest.
      for (; i < wordEnd && i % 8 != 0; ++i)
        if (!covered(word, i)) alpha[i] = 0;
      for (; i + 8 <= wordEnd; i += 8) {
        std::uint64_t levels;
        std::memcpy(&levels, alpha + i, 8);
        levels &= kCoverageBytes[word >> (24 - i % 32) & 0xFF];
        std::memcpy(alpha + i, &levels, 8);
      }
      for (; i < wordEnd; ++i)
        if (!covered(word, i)) alpha[i] = 0;
    }
  }

  bool alphaSource_;
  std::int32_t sourceWidth_;
  // For each source column that findClearColumns looked at, whether it has alpha above 0 in a
  // source row of the run.
  std::array<std::uint8_t, kClearColumns> shown_;
  // Every row of the tile samples the same source columns, enlarged, and no more than a table's
  // width of them.
  bool stretchRows_;
  std::uint8_t* out_ = nullptr;
  std::uint8_t* alpha_ = nullptr;
  const std::uint32_t* mask_ = nullptr;
  std::int32_t runStart_ = 0;
  // The run of the last row drawn; whether its coverage may have cleared alpha in it, and if so,
  // whether its alpha as sampled was kept (for tiles up to the column table's width).
  Run aboveRun_;
  bool aboveCleared_ = false;
  bool rawKept_ = false;
  std::array<std::uint8_t, kIMGColumnTable> raw_;
  std::int32_t pixel_ = 0;
  // The stretches of the run that putRow tabulated last, from its start, step and count: stretch s
  // is pixels starts_[s] to starts_[s + 1] - 1 of the run, all of source column columns_[s].
  IMGFixed tableX_ = 0;
  IMGFixed tableStep_ = 0;
  std::int32_t tableCount_ = -1;
  std::int32_t stretchCount_ = 0;
  std::int32_t wideStretches_ = 0;
  std::uint32_t longest_ = 0;
  std::array<std::uint32_t, kIMGColumnTable> columns_;
  std::array<std::uint32_t, kIMGColumnTable + 1> starts_;
};

// A 1-bit source, most significant bit first, each device bit the inverse of its source bit.
class BilevelWriter : WriterBase {
 public:
  using WriterBase::WriterBase;
  bool valid() const { return planesPresent(tile_, 1); }
  void begin(std::int32_t row, const std::uint32_t*, std::int32_t k) { bits_.begin(planeRow(tile_, 0, row), k); }
  void put(const std::uint8_t* sourceRow, const std::uint8_t*, std::int32_t x) {
    const auto column = static_cast<std::uint32_t>(x);
    bits_.push(((sourceRow[column / 8] >> (7 - column % 8)) & 1) == 0);
  }
  void end() { bits_.end(); }

 private:
  BitPacker bits_;
};

// The walk with the writer for the tile's sample count when it is one of `Counts`, else with the
// writer that reads the count.
template <template <std::uint32_t> class Writer, std::uint32_t... Counts>
void renderBySamples(const IMGSpanContext& context, const IMGSpanSource& source, IMGSpanTile& tile) {
  const bool done =
      ((source.samples == Counts ? (IMGRenderTile<Writer<Counts>>(context, source, tile), true) : false) || ...);
  if (!done) IMGRenderTile<Writer<0>>(context, source, tile);
}

}  // namespace
}  // namespace image

void IMGRenderGray8(const IMGSpanContext& c, const IMGSpanSource& s, IMGSpanTile& t) {
  image::IMGRenderTile<image::Gray8Writer>(c, s, t);
}
void IMGRenderGray1(const IMGSpanContext& c, const IMGSpanSource& s, IMGSpanTile& t) {
  image::IMGRenderTile<image::Gray1Writer>(c, s, t);
}
void IMGRenderPlanar8(const IMGSpanContext& c, const IMGSpanSource& s, IMGSpanTile& t) {
  image::renderBySamples<image::Planar8Writer, 3, 4>(c, s, t);
}
void IMGRenderPlanar1(const IMGSpanContext& c, const IMGSpanSource& s, IMGSpanTile& t) {
  image::renderBySamples<image::Planar1Writer, 3, 4>(c, s, t);
}
void IMGRenderPacked32(const IMGSpanContext& c, const IMGSpanSource& s, IMGSpanTile& t) {
  image::IMGRenderTile<image::Packed32Writer>(c, s, t);
}
void IMGRenderTransparency(const IMGSpanContext& c, const IMGSpanSource& s, IMGSpanTile& t) {
  image::renderBySamples<image::TransparencyWriter, 1, 3, 4>(c, s, t);
}
void IMGRenderTransparencyAlpha(const IMGSpanContext& c, const IMGSpanSource& s, IMGSpanTile& t) {
  if (t.alpha == nullptr || s.alphaRows == nullptr) {
    EmptyTraceHook();  // no alpha to draw
    IMGClearUnwrittenTile(t);
    return;
  }
  // The writer's colour plane is the alpha plane itself, with rows of no bytes: it stores nothing
  // there.
  IMGSpanTile alone = t;
  alone.planeCount = 1;
  alone.planes = {t.alpha};
  alone.planeStride = 0;
  image::IMGRenderTile<image::TransparencyWriter<image::kAlphaAlone>>(c, s, alone);
  t.unwritten = alone.unwritten;
}
void IMGRenderBilevel(const IMGSpanContext& c, const IMGSpanSource& s, IMGSpanTile& t) {
  image::IMGRenderTile<image::BilevelWriter>(c, s, t);
}

namespace {

// The format classes (components, + 8 when subtractive, + 16 when interleaved) that images of
// several channels are drawn on.
enum FormatClass : std::uint32_t {
  kPlanarRgb = 3,
  kPlanarCmy = 11,
  kPlanarCmyk = 12,
  kInterleavedRgb = 19,
  kInterleavedCmyk = 28,
};

}  // namespace

bool IMGRendererSetsWholeTile(IMGRenderer render) {
  return render == IMGRenderGray8 || render == IMGRenderPlanar8 || render == IMGRenderPacked32 ||
         render == IMGRenderTransparency;
}

IMGRenderer IMGSelectRenderer(IMGImageKind kind, RasterFormatCode format, std::uint32_t channels) {
  if (kind == IMGImageKind::Transparency) return IMGRenderTransparency;
  const bool oneBit = format.bitsPerComponent() == 1;
  if (channels == 1) {
    switch (kind) {
      case IMGImageKind::Bilevel: return IMGRenderBilevel;
      case IMGImageKind::ImageMask: return IMGMaskDispatch;
      case IMGImageKind::Contone: return oneBit ? IMGRenderGray1 : IMGRenderGray8;
      default: return IMGRenderGray8;
    }
  }
  switch (format.formatClass()) {
    case kPlanarRgb:
    case kPlanarCmy:
    case kPlanarCmyk:
      if (kind == IMGImageKind::Bilevel) return IMGRenderBilevel;
      if (kind == IMGImageKind::Contone) return oneBit ? IMGRenderPlanar1 : IMGRenderPlanar8;
      return nullptr;
    case kInterleavedRgb:
    case kInterleavedCmyk: return IMGRenderPacked32;
    default: return nullptr;
  }
}

}  // namespace xpsrender
