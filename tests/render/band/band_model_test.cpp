// The band core against a plain model: every pixel computed on its own from the ROP3 truth table,
// on seeded random scenes in every colour format, with guard words around every plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "base/checked.h"
#include "base/memory.h"
#include "render/band/band_core.h"
#include "render/band/band_format.h"

namespace xpsrender::band {
namespace {

// Sends the same drawing operations through BandCore into real plane memory and through slow
// per-pixel code, then compares the two. In the random scenes ModelScene holds both sides: a step
// picks an operation, hands it to the core and repeats it on the model, and the planes, the
// coverage and the guards are checked before the next step. Paint, operation, mode and clip carry
// over from step to step on both sides, so a setting that reached one side alone shows up in a
// later drawing. Two further tests draw chosen rasters and work out the expected pixels
// themselves, and a small one checks how PixelLayout repeats a value over a word.
constexpr Word kGuard = 0xDEADBEEF;

// A plane with guard words before it, after it and after every row.
struct GuardedPlane {
  // Counts the pixel words of a row plus one guard word: 33 pixels of 1 bit take (33 + 31) / 32 =
  // 2 words, so the stride is 3. It must stay declared before `words`, whose initializer reads it.
  std::int64_t strideWords = 0;
  std::vector<Word> words;

  // Everything is first filled with the guard and then the pixel words are cleared, so a new plane
  // has zero pixels and matches a zeroed model. The 4 extra words are two before the first row and
  // two after the last.
  GuardedPlane(std::int32_t width, std::int32_t height, int bits)
      : strideWords((std::int64_t{width} * bits + 31) / 32 + 1), words(strideWords * height + 4, kGuard) {
    for (std::int32_t y = 0; y < height; ++y) std::fill_n(row(y), strideWords - 1, Word{0});
  }
  // Steps over the two leading guard words. row(0) is also the address handed to the core,
  // together with a stride that counts the guard word, so the core has to step over that word
  // between rows.
  Word* row(std::int32_t y) { return words.data() + 2 + y * strideWords; }
  // The words past each row's pixels hold `padding`: the guard, until an erase fills whole rows.
  bool guardsIntact(std::int32_t height, Word padding = kGuard) {
    // The words outside the rows are compared with kGuard whatever `padding` is: an erase may fill
    // rows to their full stride, but it has no business before the first row or after the last.
    bool intact = words[0] == kGuard && words[1] == kGuard && words[words.size() - 1] == kGuard &&
                  words[words.size() - 2] == kGuard;
    for (std::int32_t y = 0; y < height; ++y) intact = intact && row(y)[strideWords - 1] == padding;
    return intact;
  }
};

// Takes the pixel order inside a word from PixelLayout, so the model itself can keep one plain
// value per pixel at every depth. x has to be zero or more, as it is split by plain division and
// remainder.
template <int Bits>
Word readPixel(const Word* row, std::int32_t x) {
  return PixelLayout<Bits>::pixel(row[x / PixelLayout<Bits>::kPerWord], x % PixelLayout<Bits>::kPerWord);
}

// A ROP3 code applied to one pixel bit by bit on light values.
Word applyRop3(std::uint8_t rop3, Word d, Word s, Word p, Word ones, bool ink) {
  // Truth tables are written for light values, where ones mean white. Ink planes hold the
  // complement, so the operands are turned to light here and the result is turned back below.
  if (ink) d = ~d, s = ~s, p = ~p;
  Word result = 0;
  for (int bit = 0; bit < 32; ++bit) {
    // The operand bits form the index 4P + 2S + D into the code. For 0xB8 the bits 3, 4, 5 and 7
    // are set: with S = 1 the result follows D (indexes 3 and 7), with S = 0 it follows P (indexes
    // 4 and 5).
    const int index = 4 * ((p >> bit) & 1) + 2 * ((s >> bit) & 1) + ((d >> bit) & 1);
    result |= Word((rop3 >> index) & 1) << bit;
  }
  if (ink) result = ~result;
  // The complements set bits above a narrow pixel, so the mask has to come last.
  return result & ones;
}

// A 1-bit mask placed on the page, used for clips and mask fills. Bit 31 of a word is its leftmost
// pixel.
struct BitPlane {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  std::int64_t strideWords = 0;
  std::vector<Word> words;
  // Outside the rows and the stored words the mask reads as clear. The right limit is the stride
  // and not `width`, so a caller that cares about the width must stop there itself. Example: 33
  // pixels right of x is word 1, shifted by 30.
  bool get(std::int32_t px, std::int32_t py) const {
    if (px < x || py < y || py >= y + height) return false;
    const std::int64_t bit = px - x;
    if (bit >= strideWords * 32) return false;
    return ((words[(py - y) * strideWords + bit / 32] >> (31 - bit % 32)) & 1) != 0;
  }
  // The result points into `words`, so this object must stay alive and its words unchanged while
  // the view is in use.
  BitRows rows() const { return {words.data(), strideWords, x, y, width, height}; }
};

// The paint cell of a pattern with its storage. `samples` holds pointers into `planes`, so the two
// have to be rebuilt together, as makeCell does.
struct ByteCell {
  std::int32_t width = 0, height = 0;
  std::vector<std::vector<std::uint8_t>> planes;  // 8-bit, stride = width rounded to 4
  std::vector<Word> coverage;
  // Counted in bytes as SamplePlane wants it; code that indexes the words of `coverage` divides it
  // by 4.
  std::int64_t coverageStride = 0;  // bytes
  std::vector<SamplePlane> samples;
};

// The scene generator and the model, for one format of `Bits` per plane pixel.
template <int Bits>
class ModelScene {
 public:
  using Layout = PixelLayout<Bits>;
  static constexpr std::int32_t kX = 0;

  // The planes, types and components are filled first, because the target list and the closing
  // setColor read them. The model starts at zero like the planes, and y places the band on the
  // page, so page row y is plane row 0.
  ModelScene(const BandFormat& format, std::uint32_t seed, std::int32_t width, std::int32_t height, std::int32_t y)
      : format_(format), random_(seed), width_(width), height_(height), y_(y), core_(memory_, format) {
    std::vector<typename BandCore<Bits>::PlaneTarget> targets;
    for (const PlaneColor& color : format.planes) {
      planes_.emplace_back(width, height, Bits);
      model_.emplace_back(std::size_t(width) * height, 0);
      types_.push_back(color.type);
      components_.push_back(color.component);
    }
    for (std::size_t i = 0; i < planes_.size(); ++i)
      targets.push_back({planes_[i].row(0), planes_[i].strideWords, types_[i]});
    coverage_.emplace(width, height, 1);
    coverageModel_.assign(std::size_t(width) * height, false);
    EXPECT_TRUE(
        core_.attach(kX, y, width, height, targets,
                     typename BandCore<Bits>::PlaneTarget{coverage_->row(0), coverage_->strideWords, Plane::Coverage}));
    // Gives both sides a known paint before the first step. The levels are all 0, which is no ink
    // in an ink format but full ink in a light one.
    setColor(std::array<std::uint8_t, 4>{}, false);
  }

  // The ASSERT macros leave just the function they stand in, so failure has to be asked for after
  // both calls. Stopping at the first one keeps the reported operation the one that went wrong,
  // not a later one that inherited its pixels.
  void run(int operations) {
    for (int i = 0; i < operations; ++i) {
      step();
      if (::testing::Test::HasFailure()) return;
      compare(i);
      if (::testing::Test::HasFailure()) return;
    }
  }

 private:
  // Both ends are included, and low must not exceed high. The engine's numbers are fixed by the
  // standard but the distribution's are not, so a seed replays the same scene with the same
  // standard library only.
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool chance(int percent) { return pick(0, 99) < percent; }
  Word ones() const { return Layout::kPixelOnes; }
  bool ink() const { return format_.polarity == Polarity::Ink; }
  std::int32_t x1() const { return kX + width_ - 1; }
  std::int32_t y1() const { return y_ + height_ - 1; }

  // --- Colours ---
  Word levelPixel(std::uint8_t level) const {
    if constexpr (Bits >= 8)
      return level;
    else
      return Word{level} >> (8 - Bits);
  }
  // The top byte stays zero, unlike that of a solid colour's word.
  Word gray32(std::uint8_t b) const { return Word{b} << 16 | Word{b} << 8 | b; }
  // At 32 bits the first level is repeated in the top byte, so three levels of 255 give a word of
  // all ones and three of 0 give zero, the two words that updateClass looks for. At other depths
  // the plane picks its own component.
  Word solidPixel(std::size_t plane, std::span<const std::uint8_t> levels) const {
    if constexpr (Bits == 32)
      return Word{levels[0]} << 24 | Word{levels[0]} << 16 | Word{levels[1]} << 8 | levels[2];
    else
      return levelPixel(levels[components_[plane]]);
  }
  // The paint of a plane at a page pixel.
  Word paintAt(std::size_t plane, std::int32_t x, std::int32_t y) const {
    switch (paintKind_) {
      case 0: return solid_[plane];
      case 1: {
        // Works in 16.16 fixed point, unsigned so that overflow wraps instead of being undefined.
        // Base 100 with a step of 0x8000 is 101.5 three pixels on and rounds to 102; base 10 with
        // a step of -0x20000 is -2 six pixels on and clamps to 0.
        const auto level = [&](int c) {
          const std::uint32_t v = (std::uint32_t{ramp_.base[c]} << 16) +
                                  std::uint32_t(ramp_.dx[c]) * std::uint32_t(x - ramp_.x0) +
                                  std::uint32_t(ramp_.dy[c]) * std::uint32_t(y - ramp_.y0);
          const auto sv = std::int32_t(v);
          // The rounding half is added in 64 bits, because adding it to a value near the top of
          // the 32-bit range would overflow.
          return sv < 0 ? 0 : std::min<std::int64_t>(255, (std::int64_t{sv} + 32768) >> 16);
        };
        if constexpr (Bits == 32) {
          bool flat = true;
          for (int c = 0; c < 3; ++c) flat = flat && ramp_.dx[c] == 0 && ramp_.dy[c] == 0;
          // A ramp without slopes is the solid word, whose top byte repeats the first level; a
          // sloped one leaves that byte zero. Sending flat ramps through the sloped branch would
          // give another word for the same colour.
          if (flat) return solid_[plane];
          return Word(level(0)) << 16 | Word(level(1)) << 8 | Word(level(2));
        } else {
          const int c = components_[plane];
          // One plane can be flat while its neighbours slope, so flatness is judged by this
          // plane's own component.
          if (ramp_.dx[c] == 0 && ramp_.dy[c] == 0) return solid_[plane];
          return levelPixel(std::uint8_t(level(c)));
        }
      }
      default: {
        const std::int64_t dy = std::int64_t{y} - cellOriginY_;
        // The remainder indexes the cell and therefore must not be negative left of or above the
        // origin: one row above the origin is the last row of the cell. The quotient numbers the
        // rows of cells, each moved by cellShift_ from the one above.
        const auto cy = floorModulo<std::int64_t>(dy, cell_.height);
        const auto cx = floorModulo<std::int64_t>(
            x - cellOriginX_ - floorDivide<std::int64_t>(dy, cell_.height) * cellShift_, cell_.width);
        const int source = cellPlaneFor(plane);
        // A plane the cell has no colour for shows blank paper: ones in a light format, zero in an
        // ink format.
        if (source < 0) return Bits == 32 ? ~Word{0} : format_.polarity == Polarity::Light ? levelPixel(255) : 0;
        const SamplePlane& sample = cell_.samples[source];
        if (sample.bits == 32) return reinterpret_cast<const Word*>(sample.data + cy * sample.stride)[cx];
        const std::uint8_t b = sample.data[cy * sample.stride + cx];
        return Bits == 32 ? gray32(b) : levelPixel(b);
      }
    }
  }
  // The first fitting cell plane wins. One of the format's gray source type fits whatever the
  // target plane is, so a gray cell can feed a whole set of colour planes. Returns -1 when nothing
  // fits.
  int cellPlaneFor(std::size_t plane) const {
    for (std::size_t i = 0; i < cell_.samples.size(); ++i)
      if (cell_.samples[i].type == types_[plane] ||
          (format_.graySource && cell_.samples[i].type == *format_.graySource))
        return int(i);
    return -1;
  }
  // Finds the cell pixel exactly as paintAt does; if the two differed, the paint would slide under
  // its own coverage. It needs a cell, so callers ask for it only while the pattern's coverage is
  // active.
  bool cellCovers(std::int32_t x, std::int32_t y) const {
    const std::int64_t dy = std::int64_t{y} - cellOriginY_;
    const auto cy = floorModulo<std::int64_t>(dy, cell_.height);
    const auto cx = floorModulo<std::int64_t>(
        x - cellOriginX_ - floorDivide<std::int64_t>(dy, cell_.height) * cellShift_, cell_.width);
    return ((cell_.coverage[cy * (cell_.coverageStride / 4) + cx / 32] >> (31 - cx % 32)) & 1) != 0;
  }

  // Sets the colour on both sides. paintKind_ has to be 0 before updateClass, which gives class 0
  // to other paints.
  void setColor(std::span<const std::uint8_t> levels, bool second) {
    core_.setColor(levels.first(format_.components), second);
    // A second colour leaves the last pattern's coverage in force, so a solid paint can still be
    // masked by cellCovers. That is why cell_ is kept after the pattern has stopped being the
    // paint.
    if (!second) coverageActive_ = false;
    paintKind_ = 0;
    hasInk_ = false;
    // Ink is present when a component differs from blank, which is 0 in an ink format and 255 in a
    // light one.
    for (int c = 0; c < format_.components; ++c) hasInk_ = hasInk_ || (ink() ? levels[c] != 0 : levels[c] != 255);
    solid_.clear();
    for (std::size_t p = 0; p < planes_.size(); ++p) solid_.push_back(solidPixel(p, levels));
    updateClass();
  }
  // Class 1 means zero in every plane, class 2 all ones in every plane, and 0 anything else.
  // Planes that disagree, say one zero and one full, give 0, since no single constant can stand
  // for P.
  void updateClass() {
    colorClass_ = 0;
    if (paintKind_ != 0) return;
    bool zeros = true, full = true;
    for (Word w : solid_) zeros = zeros && w == 0, full = full && w == ones();
    colorClass_ = zeros ? 1 : full ? 2 : 0;
  }

  // --- Decisions, as the renderer takes them ---
  std::uint8_t planeCode() const {
    std::uint8_t c = ink() ? rop::complementOperands(rop3_) : rop3_;
    if (colorClass_ == 1) c = rop::patternZero(c);
    if (colorClass_ == 2) c = rop::patternOne(c);
    return c;
  }
  // The same operation for a source that holds ones where there is ink, as masks do. In a light
  // format such a source is the complement of the plane's own values.
  std::uint8_t inkCode() const { return ink() ? planeCode() : rop::sourceInverted(planeCode()); }
  // An operation that changes nothing also leaves the coverage alone, so the drawing routines of
  // the model test this before they write.
  bool leave() const { return planeCode() == rop::kLeaveDestination; }
  // A blank paint draws nothing in modes 0 and 1. Operation 0 is the exception, because its result
  // ignores the paint and still has to be written.
  bool noInk() const { return (mode_ == 0 || mode_ == 1) && !coverageActive_ && !hasInk_ && rop3_ != 0; }
  // Bit 2 says that no pattern coverage takes part. It is set when there is none to use, or by the
  // mode itself: mode 3 ignores a pattern's coverage even when there is one.
  std::uint32_t flags() const { return mode_ | (coverageActive_ ? 0 : 2); }
  bool masksFills() const { return clip_.has_value() || (flags() & 2) == 0; }
  bool inClip(std::int32_t x, std::int32_t y) const {
    if (x < clipRect_.x0 || x > clipRect_.x1 || y < clipRect_.y0 || y > clipRect_.y1) return false;
    return !clip_ || clip_->get(x, y);
  }
  // The write mask of an object without a shape of its own: the clip mask and, unless bit 2 is
  // set, the pattern's coverage. The clip rectangle is left to the caller.
  bool fetchAt(std::int32_t x, std::int32_t y) const {
    const bool pattern = (flags() & 2) == 0;
    return (!clip_ || clip_->get(x, y)) && (!pattern || cellCovers(x, y));
  }
  // The write mask of an object with its own bit `own` at a pixel.
  bool mergeAt(std::int32_t x, std::int32_t y, bool own) const {
    const std::uint32_t f = flags() & 3;
    const bool clip = !clip_ || clip_->get(x, y);
    if (f == 0) return own && cellCovers(x, y) && clip;
    if (f == 1) return clip && (cellCovers(x, y) || !own);
    if (f == 2) return clip_ ? own && clip : own;
    return clip_ ? clip : own;
  }

  // --- Applying ---
  Word& modelAt(std::size_t plane, std::int32_t x, std::int32_t y) {
    return model_[plane][std::size_t(y - y_) * width_ + (x - kX)];
  }
  // Applies the operation to one pixel in every plane and marks it covered, even if the value does
  // not change. Callers with another rule for the coverage put it right afterwards.
  void write(std::int32_t x, std::int32_t y, std::uint8_t rop3OnPlanes, const std::vector<Word>& sources,
             bool sourceInk) {
    coverageModel_[std::size_t(y - y_) * width_ + (x - kX)] = true;
    for (std::size_t p = 0; p < planes_.size(); ++p) {
      // Ink-valued sources are turned to the plane's polarity.
      Word s = sources[p];
      if (sourceInk && !ink()) s = ~s & ones();
      Word& d = modelAt(p, x, y);
      d = applyRop3(rop3OnPlanes, d, s, paintAt(p, x, y), ones(), ink());
    }
  }
  // A fill takes full ink as its source. In a light format that becomes S = 0, for which 0xB8
  // gives the paint.
  std::vector<Word> inkSources(bool on) const { return std::vector<Word>(planes_.size(), on ? ones() : 0); }

  // One row of a fill, cut to the clip rectangle. Spans may be empty or lie outside the band; the
  // limits then leave nothing to loop over.
  void modelFill(std::int32_t y, std::int32_t x0, std::int32_t x1) {
    if (noInk() || leave()) return;
    for (std::int32_t x = std::max(x0, clipRect_.x0); x <= std::min(x1, clipRect_.x1); ++x)
      if (y >= clipRect_.y0 && y <= clipRect_.y1 && (!masksFills() || fetchAt(x, y)))
        write(x, y, rop3_, inkSources(true), true);
  }

  // Changes or draws one thing on both sides. Of the 16 kinds the last four are rasters, the case
  // with the most branches, and two are mask fills.
  void step() {
    const int kind = pick(0, 15);
    lastKind_ = kind;
    switch (kind) {
      case 0:
      case 1: {  // colour
        std::array<std::uint8_t, 4> levels{};
        const int style = pick(0, 3);
        // Pure 0 and pure 255 are drawn often on purpose, because they give the constant colour
        // classes and the paints without ink. Random levels would hardly ever reach them.
        for (auto& l : levels) l = style == 0 ? 0 : style == 1 ? 255 : std::uint8_t(pick(0, 255));
        if (style == 3)
          for (auto& l : levels) l = levels[0];
        const bool second = chance(20);
        setColor(levels, second);
        break;
      }
      case 2: {  // ramp
        Ramp ramp;
        ramp.x0 = pick(-50, 50);
        ramp.y0 = pick(0, 80);
        for (int c = 0; c < 4; ++c) {
          // Slopes reach 4 levels per pixel either way in 16.16, enough to run into both clamps
          // within a band. Zero slopes are mixed in so that flat components turn up beside sloped
          // ones.
          ramp.dx[c] = chance(30) ? 0 : pick(-0x40000, 0x40000);
          ramp.dy[c] = chance(50) ? 0 : pick(-0x40000, 0x40000);
          ramp.base[c] = std::uint8_t(pick(0, 255));
        }
        core_.setRamp(ramp);
        ramp_ = ramp;
        coverageActive_ = false;
        paintKind_ = 0;
        std::vector<Word> flat;
        for (std::size_t p = 0; p < planes_.size(); ++p) flat.push_back(solidPixel(p, ramp.base));
        solid_ = flat;
        paintKind_ = 1;
        // A ramp counts as having ink whatever its levels are, so noInk does not skip even a flat
        // blank one.
        hasInk_ = true;
        colorClass_ = 0;
        // A ramp flat in every plane keeps its solid class.
        bool allFlat = true;
        // Only components that a plane shows are looked at: the first three for words of RGB,
        // otherwise the plane's own. A slope in an unshown component leaves the paint flat.
        for (std::size_t p = 0; p < planes_.size(); ++p) {
          const int c = Bits == 32 ? 0 : components_[p];
          for (int cc = (Bits == 32 ? 0 : c); cc <= (Bits == 32 ? 2 : c); ++cc)
            allFlat = allFlat && ramp.dx[cc] == 0 && ramp.dy[cc] == 0;
        }
        if (allFlat) {
          // updateClass answers 0 for anything but a solid paint, so the ramp poses as one during
          // the call.
          paintKind_ = 0;
          updateClass();
          paintKind_ = 1;
        }
        break;
      }
      case 3: {  // pattern
        // The new cell replaces the old one before the core hears of it, so setPattern has to
        // follow before anything is drawn. cell_ is a member because later steps keep painting
        // from it.
        makeCell();
        cellOriginX_ = pick(-20, 20);
        cellOriginY_ = pick(-20, 60);
        core_.setPatternOrigin(cellOriginX_, cellOriginY_);
        CellView view{cell_.width, cell_.height, cellShift_, cell_.samples, std::nullopt};
        if (chance(80))
          view.coverage =
              SamplePlane{Plane::Coverage,      1,
                          cell_.width,          cell_.height,
                          cell_.coverageStride, reinterpret_cast<const std::uint8_t*>(cell_.coverage.data())};
        core_.setPattern(view, nullptr);
        paintKind_ = 2;
        hasInk_ = true;
        // A plane that the cell has no colour for shows it as one solid word, which counts for the
        // class; the model has no screens, so any other plane shows the cell's levels.
        colorClass_ = 0;
        {
          // The first plane sets the class and any plane that differs drops it to 0: classes 2, 2,
          // 2 stay 2, while 2, 2, 0 end as 0. paintAt needs paintKind_ to be 2 by now; for a plane
          // without a cell colour its answer is the same at every pixel, so 0, 0 will do.
          std::uint32_t shared = 0;
          for (std::size_t p = 0; p < planes_.size(); ++p) {
            const Word blank = paintAt(p, 0, 0);
            const std::uint32_t cls = cellPlaneFor(p) >= 0 ? 0 : blank == 0 ? 1 : blank == ones() ? 2 : 0;
            shared = p == 0 ? cls : shared == cls ? shared : 0;
          }
          colorClass_ = format_.tag ? 0 : shared;
        }
        // Without coverage the cell paints all its pixels, and flags then reports bit 2.
        coverageActive_ = view.coverage.has_value();
        break;
      }
      case 4: {  // ROP, mode
        const int choice = pick(0, 5);
        // Half of the operations come from three fixed codes, the rest from the whole range, so
        // leaving the destination and ignoring the source occur too.
        rop3_ = choice == 0 ? 0xB8 : choice == 1 ? 0xCC : choice == 2 ? 0xFC : std::uint8_t(pick(0, 255));
        core_.setRop(rop3_);
        if (chance(50)) {
          const std::array<std::uint32_t, 4> modes{0, 1, 3, 4};
          mode_ = modes[pick(0, 3)];
          core_.setMode(mode_);
        }
        break;
      }
      case 5: {  // clip
        if (chance(25)) {
          clip_.reset();
          clipRect_ = {kX, y_, x1(), y1()};
          core_.setClip(clipRect_, std::nullopt);
          break;
        }
        // The rectangle may stick out of the band or be empty (x1 or y1 below x0 or y0). The core
        // gets it uncut and has to intersect it with the band, as the model does for itself in
        // clipRect_.
        Box rect{pick(-10, width_ + 5), pick(y_ - 3, y1() + 2), 0, 0};
        rect.x1 = rect.x0 + pick(-2, width_);
        rect.y1 = rect.y0 + pick(-1, height_ + 2);
        clipRect_ = {std::max(kX, rect.x0), std::max(y_, rect.y0), std::min(x1(), rect.x1), std::min(y1(), rect.y1)};
        clip_.reset();
        std::optional<BitRows> mask;
        if (chance(70) && rect.x1 >= rect.x0 && rect.y1 >= rect.y0) {
          BitPlane bits;
          // The mask starts on a multiple of 32 at or left of the rectangle. With x0 = -10 and x1
          // = 40 it starts at -32 and has 72 / 32 + 1 = 3 words, so it reaches pixel 63 and covers
          // the whole rectangle.
          bits.x = floorDivide(rect.x0, 32) * 32;
          bits.y = rect.y0;
          bits.height = rect.y1 - rect.y0 + 1;
          bits.strideWords = (rect.x1 - bits.x) / 32 + 1;
          bits.width = int(bits.strideWords * 32);
          for (std::int64_t i = 0; i < bits.strideWords * bits.height; ++i) bits.words.push_back(Word(random_()));
          clip_ = std::move(bits);
          // The view is taken from clip_, not from `bits`, whose words have just been moved away.
          // clip_ keeps them alive for the drawings that follow.
          mask = clip_->rows();
        }
        core_.setClip(rect, mask);
        break;
      }
      case 6:
      case 7: {  // span, rect
        Box rect{pick(-8, width_ + 8), pick(y_ - 2, y1() + 2), 0, 0};
        rect.x1 = rect.x0 + pick(-2, 40);
        // Kind 6 is a single row; kind 7 has up to 6 rows, or none when -1 is picked.
        rect.y1 = kind == 6 ? rect.y0 : rect.y0 + pick(-1, 5);
        core_.fillRect(rect);
        for (std::int32_t y = rect.y0; y <= rect.y1; ++y)
          if (rect.x0 <= rect.x1) modelFill(y, rect.x0, rect.x1);
        break;
      }
      case 8: {  // trapezoid
        const std::int32_t y = pick(y_ - 6, y1()), rows = pick(0, 10);
        const std::int32_t xl = pick(-10, width_), xr = xl + pick(-3, 30), dxl = pick(-3, 3), dxr = pick(-3, 3);
        // The carries are drawn in advance so that `edges` gives the same answer to the core and
        // to the model, however often and in whatever order it is asked.
        std::vector<int> carriesL, carriesR;
        for (int i = 0; i < rows; ++i) carriesL.push_back(pick(0, 1)), carriesR.push_back(pick(0, 1));
        // Edge k is the start plus k whole steps plus the first k carries: from 5 with step -2 and
        // carries 1, 0, 1 the third edge is 5 - 6 + 2 = 1. k must lie in 0..rows.
        const auto edges = [&](std::int32_t k) {
          std::int64_t l = xl + std::int64_t{k} * dxl, r = xr + std::int64_t{k} * dxr;
          for (int i = 0; i < k; ++i) l += carriesL[i], r += carriesR[i];
          return std::pair<std::int64_t, std::int64_t>{l, r};
        };
        core_.fillTrapezoid(y, rows, edges);
        for (int k = 0; k < rows; ++k) {
          const auto [l, r] = edges(k);
          // Where the edges have crossed, the row is empty and is not drawn with its ends swapped.
          if (l <= r) modelFill(y + k, std::int32_t(l), std::int32_t(r));
        }
        break;
      }
      case 9: {  // erase
        // The class decides whether the erase fills whole rows or just the clip rectangle, so a
        // disagreement is reported here by itself before it appears as wrong pixels.
        EXPECT_EQ(core_.colorClass(), colorClass_) << "paint " << paintKind_;
        core_.fillBand();
        modelBand();
        break;
      }
      case 10:
      case 11: maskFill(); break;
      default: raster(); break;
    }
  }

  // Unlike a fill, an erase does not ask noInk: blank paint has to clear the band. A constant
  // colour fills all rows to their full stride, past any clip, whereas another paint goes through
  // the operation inside the clip rectangle but ignores the clip mask.
  void modelBand() {
    if (leave()) return;
    if (colorClass_ == 0) {
      for (std::int32_t y = clipRect_.y0; y <= clipRect_.y1; ++y)
        for (std::int32_t x = clipRect_.x0; x <= clipRect_.x1; ++x) {
          write(x, y, rop3_, inkSources(true), true);
          // write has just marked the pixel as covered; an erased pixel counts as uncovered.
          coverageModel_[std::size_t(y - y_) * width_ + x - kX] = false;
        }
      return;
    }
    for (auto& plane : model_) std::fill(plane.begin(), plane.end(), colorClass_ == 1 ? 0 : ones());
    // From here on the word after each row holds the fill instead of the guard, and compare has to
    // expect that until another constant erase changes it.
    padding_ = colorClass_ == 1 ? 0 : ~Word{0};
    std::fill(coverageModel_.begin(), coverageModel_.end(), false);
  }

  void maskFill() {
    BitPlane mask;
    mask.width = pick(0, 45);
    mask.height = pick(0, 6);
    mask.x = pick(-40, width_ + 5);
    mask.y = pick(y_ - 4, y1() + 1);
    // A spare word in some strides tells a core that steps by the stride from one that works it
    // out from the width.
    mask.strideWords = (mask.width + 31) / 32 + pick(0, 1);
    for (std::int64_t i = 0; i < mask.strideWords * mask.height; ++i) mask.words.push_back(Word(random_()));
    core_.maskFill(mask.rows());
    // With bit 1 of the mode set, paint without ink is not dropped at this point, as it is for a
    // raster. modelFill repeats the noInk test for the case that goes there.
    if (leave() || (noInk() && (mode_ & 1) == 0) || mask.width == 0 || mask.height == 0) return;
    const bool readsS = rop::readsSource(inkCode());
    const bool whole = (mode_ & 1) != 0;
    // The mask's bits do not matter when the operation ignores the source and either the mode
    // paints the whole box unmasked or the flags are 3. The box is then filled row by row like a
    // rectangle.
    const bool boxFill = !readsS && (!(masksFills() || !whole) || (flags() & 3) == 3);
    // An operation that already keeps D where the source has no ink needs no mask: writing a clear
    // bit leaves the pixel as it was. 0xB8 is such a code, 0xCC is not, and it would paint the
    // clear bits too.
    const bool masked = readsS ? masksFills() || (!whole && !rop::keepsWhereSourceZero(inkCode())) : true;
    for (std::int32_t y = mask.y; y < mask.y + mask.height; ++y) {
      if (boxFill) {
        modelFill(y, mask.x, mask.x + mask.width - 1);
        continue;
      }
      for (std::int32_t x = mask.x; x < mask.x + mask.width; ++x) {
        if (x < clipRect_.x0 || x > clipRect_.x1 || y < clipRect_.y0 || y > clipRect_.y1) continue;
        const bool own = mask.get(x, y);
        if (masked && !mergeAt(x, y, own)) continue;
        // The coverage takes the mask's set bits, also where the code paints the clear ones.
        const auto covered = coverageModel_.begin() + std::ptrdiff_t(std::size_t(y - y_) * width_ + (x - kX));
        // Has to be a plain bool: `auto` would give a vector<bool> reference, which would read
        // true after the write.
        const bool before = *covered;
        write(x, y, rop3_, inkSources(own), true);
        *covered = before || own;
      }
    }
  }

  // A source at least as large as the box is taken one to one and its rest is cut off. A smaller
  // one is stretched: 3 samples over 10 pixels give sample 0 for pixels 0 to 3, 1 for 4 to 6 and 2
  // for 7 to 9.
  std::int64_t sampleIndex(std::int64_t i, std::int64_t extent, std::int64_t box) const {
    return extent >= box ? i : i * extent / box;
  }

  // Builds a random raster, draws it with the core and then works out every pixel of its box. The
  // sample buffers are locals, so the raster has to be fully drawn when drawRaster returns.
  void raster() {
    RasterView view;
    view.width = pick(0, 40);
    view.height = pick(0, 7);
    view.x = pick(-30, width_);
    view.y = pick(y_ - 4, y1());
    view.orientation = pick(0, 3);
    // Colour planes: 8-bit, at most the box's size along their axes.
    const bool swap = view.orientation == 1 || view.orientation == 3;
    std::vector<SamplePlane> colors;
    std::vector<std::vector<std::uint8_t>> store;
    // At most three planes are stored, so the buffers stay where the SamplePlane entries point.
    store.reserve(6);
    const int planeCount = pick(0, 3);
    for (int i = 0; i < planeCount; ++i) {
      SamplePlane plane;
      const std::array<Plane, 8> types{Plane::K,   Plane::Cyan, Plane::Magenta, Plane::Yellow,
                                       Plane::Red, Plane::Gray, Plane::Rgb32,   Plane::Blue};
      // Types may repeat or match no plane of the band. That brings in the first-match rule and
      // the planes that get no samples.
      plane.type = types[pick(0, 7)];
      // 1-bit planes at the renderer's own depth are placed by their own rule (tested apart).
      plane.bits = plane.type == Plane::Rgb32 ? 32 : (Bits != 1 && chance(15) ? 1 : 8);
      // An empty box still gets a source of at least one sample, because pick needs a range that
      // is not reversed.
      const std::int32_t along = std::max(1, swap ? view.height : view.width);
      const std::int32_t across = std::max(1, swap ? view.width : view.height);
      plane.width = pick(1, along);
      plane.height = pick(1, across);
      plane.stride = ((std::int64_t{plane.width} * plane.bits + 31) / 32) * 4;
      store.emplace_back(plane.stride * plane.height);
      for (auto& b : store.back()) b = std::uint8_t(random_());
      plane.data = store.back().data();
      colors.push_back(plane);
    }
    std::vector<Word> coverageBits;
    const bool hasCoverage = chance(75);
    SamplePlane coverage{Plane::Coverage,
                         1,
                         std::max(1, pick(1, std::max(1, view.width))),
                         std::max(1, pick(1, std::max(1, view.height))),
                         0,
                         nullptr};
    // Half of the coverages have exactly the box's size; the others may be smaller and are then
    // stretched.
    if (chance(50)) coverage.width = std::max(1, view.width), coverage.height = std::max(1, view.height);
    coverage.stride = (coverage.width + 31) / 32 * 4;
    coverageBits.resize(std::size_t(coverage.stride / 4) * coverage.height);
    for (Word& w : coverageBits) w = chance(20) ? ~Word{0} : Word(random_());
    coverage.data = reinterpret_cast<const std::uint8_t*>(coverageBits.data());
    view.colors = colors;
    if (hasCoverage) view.coverage = coverage;
    // The raster states separately that it has a coverage and how many entries it has. A coverage
    // on its own makes one entry, and the model treats it differently from a coverage beside
    // colours.
    view.coverageEntry = hasCoverage;
    view.entries = std::uint32_t(colors.size()) + (hasCoverage ? 1 : 0);
    core_.drawRaster(view);

    // The model.
    if (view.entries == 0 || leave() || noInk() || view.width <= 0 || view.height <= 0) return;
    const bool bySource = rop::readsSource(planeCode());
    // If neither samples nor coverage can change the outcome, the raster is a plain fill of its
    // box.
    if (!bySource && !hasCoverage) {
      for (std::int32_t y = view.y; y < view.y + view.height; ++y) modelFill(y, view.x, view.x + view.width - 1);
      return;
    }
    const bool masked = masksFills() || (mode_ & 1) == 0;
    const bool wholeBox = !masked && mode_ == 1 && hasInk_;
    // An unmasked raster in mode 1 gets this far without ink only for operation 0, since noInk has
    // returned for the others. It then writes the pixels outside the coverage.
    const bool inverted = !masked && mode_ == 1 && !hasInk_ && !bySource;
    for (std::int32_t y = std::max(view.y, clipRect_.y0); y <= std::min(view.y + view.height - 1, clipRect_.y1); ++y) {
      const std::int64_t j = y - view.y;
      for (std::int32_t x = std::max(view.x, clipRect_.x0); x <= std::min(view.x + view.width - 1, clipRect_.x1); ++x) {
        const std::int64_t i = x - view.x;
        bool covered = false;
        if (hasCoverage) {
          // Stretching coverage rounds differently from stretching samples. With 3 rows over 7,
          // row j = 2 gives ceil((9 - 1) / 7) - 1 = 1, where sampleIndex would still give 0.
          const std::int64_t row =
              coverage.height >= view.height
                  ? j
                  : ceilDivide<std::int64_t>((j + 1) * coverage.height - coverage.height / 2, view.height) - 1;
          // Columns round down, again with half the width added. A single column makes the first
          // pixel's numerator -1 and its quotient -1, hence the lower limit of 0.
          const std::int64_t column =
              coverage.width >= view.width
                  ? i
                  : std::max<std::int64_t>(
                        0, floorDivide<std::int64_t>(i * coverage.width + coverage.width / 2 - 1, view.width));
          covered = ((coverageBits[row * (coverage.stride / 4) + column / 32] >> (31 - column % 32)) & 1) != 0;
        }
        bool paint;
        // Coverage goes through the merge rules as the object's own bit. A raster without coverage
        // has no shape besides its box, so the clip mask and the pattern decide alone.
        if (masked) {
          paint = hasCoverage ? mergeAt(x, y, covered) : fetchAt(x, y);
        } else {
          paint = wholeBox || !hasCoverage ? true : inverted ? !covered : covered;
        }
        if (!paint) continue;
        if (!bySource) {
          write(x, y, rop3_, inkSources(true), true);
          continue;
        }
        std::vector<Word> sources(planes_.size());
        std::vector<bool> inkValued(planes_.size());
        for (std::size_t p = 0; p < planes_.size(); ++p) {
          const SamplePlane* source = nullptr;
          for (const SamplePlane& candidate : colors)
            if (candidate.type == types_[p] || (format_.graySource && candidate.type == *format_.graySource)) {
              source = &candidate;
              break;
            }
          if (source == nullptr) {
            // A plane without samples still needs a source. Beside colours it has no ink under the
            // coverage and ink outside it; if the coverage is the sole entry, its set bits are the
            // ink; without coverage there is none.
            const bool s = hasCoverage && (view.entries > 1 ? !covered : covered);
            sources[p] = s ? ones() : 0;
            inkValued[p] = true;
            continue;
          }
          std::int64_t sx, sy;
          const std::int64_t pw = source->width, ph = source->height;
          // The box's top left pixel takes the source's top left sample for 0, top right for 1,
          // bottom right for 2 and bottom left for 3. In the odd turns a step along the row moves
          // down or up the source's rows.
          switch (view.orientation) {
            case 0: sx = sampleIndex(i, pw, view.width), sy = sampleIndex(j, ph, view.height); break;
            case 1: sy = sampleIndex(i, ph, view.width), sx = pw - 1 - sampleIndex(j, pw, view.height); break;
            case 2: sx = pw - 1 - sampleIndex(i, pw, view.width), sy = ph - 1 - sampleIndex(j, ph, view.height); break;
            default: sy = ph - 1 - sampleIndex(i, ph, view.width), sx = sampleIndex(j, pw, view.height); break;
          }
          const std::uint8_t* line = source->data + sy * source->stride;
          Word value;
          if (source->bits == 1) {
            const bool bit = ((reinterpret_cast<const Word*>(line)[sx / 32] >> (31 - sx % 32)) & 1) != 0;
            value = bit ? ones() : 0;
          } else if (source->bits == 32) {
            value = Bits == 32 ? reinterpret_cast<const Word*>(line)[sx] : levelPixel(line[sx * 4]);
          } else {
            value = Bits == 32 ? gray32(line[sx]) : levelPixel(line[sx]);
          }
          sources[p] = value;
          inkValued[p] = false;
        }
        // This does not go through write because one raster can mix planes with real samples and
        // planes with an ink-valued stand-by source, and only the latter are complemented in a
        // light format.
        coverageModel_[std::size_t(y - y_) * width_ + (x - kX)] = true;
        for (std::size_t p = 0; p < planes_.size(); ++p) {
          Word s = sources[p];
          if (inkValued[p] && !ink()) s = ~s & ones();
          Word& d = modelAt(p, x, y);
          d = applyRop3(rop3_, d, s, paintAt(p, x, y), ones(), ink());
        }
      }
    }
  }

  void makeCell() {
    cell_ = ByteCell{};
    cell_.width = pick(1, 9);
    cell_.height = pick(1, 7);
    cellShift_ = 0;
    // Rounds the row up to 4 bytes, so a width of 5 gives 8. For planes of words the value counts
    // pixels and is multiplied by 4 below.
    const std::int64_t stride = (cell_.width + 3) & ~3;
    const BandFormat* cellFormat = DLBandFormat(format_.cellFormat);
    std::vector<Plane> types;
    for (const PlaneColor& c : cellFormat->planes) types.push_back(c.type);
    // Dropping the last plane now and then leaves a band plane without a cell colour, which is the
    // blank case of paintAt and of the pattern's class.
    if (chance(20) && !types.empty()) types.pop_back();
    cell_.planes.reserve(types.size());
    for (Plane type : types) {
      const int bits = type == Plane::Rgb32 ? 32 : 8;
      cell_.planes.emplace_back(stride * cell_.height * (bits / 8));
      for (auto& b : cell_.planes.back()) b = chance(30) ? 0 : std::uint8_t(random_());
      cell_.samples.push_back({type, bits, cell_.width, cell_.height, stride * (bits / 8), cell_.planes.back().data()});
    }
    cell_.coverageStride = (cell_.width + 31) / 32 * 4;
    cell_.coverage.resize(std::size_t(cell_.coverageStride / 4) * cell_.height);
    for (Word& w : cell_.coverage) w = Word(random_());
  }

  // Checks the guards first, as a write outside the rows says more about the cause than the pixels
  // do. Plane rows and model rows both count from 0 here, so y_ plays no part.
  void compare(int operation) {
    for (std::size_t p = 0; p < planes_.size(); ++p) {
      ASSERT_TRUE(planes_[p].guardsIntact(height_, padding_)) << "plane " << p << " after operation " << operation;
      for (std::int32_t y = 0; y < height_; ++y)
        for (std::int32_t x = 0; x < width_; ++x)
          ASSERT_EQ(readPixel<Bits>(planes_[p].row(y), x), model_[p][std::size_t(y) * width_ + x])
              << "format " << std::hex << format_.code << std::dec << " plane " << p << " pixel " << x << "," << y
              << " after operation " << operation << " of kind " << lastKind_;
    }
    // Called without padding_: an erase that fills the colour planes to the full stride must still
    // leave the coverage plane's row guards as they were.
    ASSERT_TRUE(coverage_->guardsIntact(height_));
    for (std::int32_t y = 0; y < height_; ++y)
      for (std::int32_t x = 0; x < width_; ++x)
        ASSERT_EQ(readPixel<1>(coverage_->row(y), x) != 0, coverageModel_[std::size_t(y) * width_ + x])
            << "coverage " << x << "," << y << " after operation " << operation;
  }

  // Declared before core_, which is constructed with it, so it exists before the core and is
  // destroyed after it.
  pmContext memory_;
  // A reference, so the format must outlive the scene.
  const BandFormat& format_;
  std::mt19937 random_;
  std::int32_t width_, height_, y_;
  BandCore<Bits> core_;
  std::vector<GuardedPlane> planes_;
  std::optional<GuardedPlane> coverage_;
  std::vector<std::vector<Word>> model_;
  std::vector<bool> coverageModel_;
  std::vector<Plane> types_;
  std::vector<std::uint8_t> components_;

  // This and mode_ are not sent to the core at the start. They have to equal the state a new core
  // begins with, or the first drawings would differ.
  std::uint8_t rop3_ = 0xB8;
  std::uint32_t mode_ = 0;
  Word padding_ = kGuard;
  int lastKind_ = 0;
  // Initialized from y_, width_ and height_, so it has to stay declared after them. It holds the
  // clip already cut to the band, and is empty when x0 > x1 or y0 > y1.
  Box clipRect_{kX, y_, kX + width_ - 1, y_ + height_ - 1};
  std::optional<BitPlane> clip_;
  int paintKind_ = 0;  // 0 solid, 1 ramp, 2 pattern
  std::vector<Word> solid_;
  bool hasInk_ = false;
  std::uint32_t colorClass_ = 0;
  bool coverageActive_ = false;
  Ramp ramp_;
  ByteCell cell_;
  std::int32_t cellOriginX_ = 0, cellOriginY_ = 0, cellShift_ = 0;
};

template <int Bits>
void runScenes(const BandFormat& format) {
  // Runs 12 scenes of 150 operations for a format. The format's code goes into the seed, so
  // formats see different scenes.
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    // Widths of 33 and 97 end one bit into a word at 1 bit per pixel, 64 ends on a word edge and 1
    // is the smallest band. Seed 1 gives a width of 70, 2 rows and a top of 41.
    const std::int32_t width = std::array{33, 70, 97, 1, 64}[seed % 5];
    ModelScene<Bits> scene(format, seed * 7919 + format.code, width, 1 + seed % 6, 40 + std::int32_t(seed));
    scene.run(150);
    if (::testing::Test::HasFailure()) return;
  }
}

// A value replicated over a word holds that value in every pixel, as the word placed pixel by
// pixel does, at every depth: every value a pixel can hold, and values with bits beyond the
// pixel's, which are dropped.
template <int Bits>
void expectReplicatedInEveryPixel() {
  using Layout = PixelLayout<Bits>;
  std::vector<Word> values = {0x12345678, 0xFFFFFFFF, 0x80000001};
  // Goes one past the largest pixel value: at 2 bits the values run from 0 to 4, and 4 has to read
  // back as 0. At 32 bits the loop is skipped, since no bit can lie outside the pixel.
  for (Word v = 0; Bits < 32 && v <= Layout::kPixelOnes + 1; ++v) values.push_back(v);
  for (const Word value : values) {
    const Word word = Layout::replicate(value);
    Word placed = 0;
    for (int k = 0; k < Layout::kPerWord; ++k) {
      EXPECT_EQ(Layout::pixel(word, k), value & Layout::kPixelOnes)
          << Bits << " bits, value " << value << ", pixel " << k;
      // Builds the same word through `place`, which must drop the surplus bits by itself, or they
      // would spill into the neighbouring pixel and the words would differ.
      placed |= Layout::place(value, k);
    }
    EXPECT_EQ(word, placed) << Bits << " bits, value " << value;
  }
}

TEST(BandModel, AReplicatedValueFillsEveryPixelOfTheWord) {
  expectReplicatedInEveryPixel<1>();
  expectReplicatedInEveryPixel<2>();
  expectReplicatedInEveryPixel<4>();
  expectReplicatedInEveryPixel<8>();
  expectReplicatedInEveryPixel<32>();
}

TEST(BandModel, EveryColourFormatMatchesThePixelModel) {
  for (const BandFormat& format : DLBandFormats()) {
    if (format.tag) continue;
    SCOPED_TRACE(format.code);
    // The depth is a template argument of the core, so the run-time value has to be turned into
    // one of the five instances here.
    switch (format.bits) {
      case 1: runScenes<1>(format); break;
      case 2: runScenes<2>(format); break;
      case 4: runScenes<4>(format); break;
      case 8: runScenes<8>(format); break;
      default: runScenes<32>(format); break;
    }
    if (HasFailure()) return;
  }
}

// Rasters drawn at printing widths into 32-bit bands under a clip mask, or by an operation that
// reads the destination, sample their rows one by one, and rows of the same source line below
// each other take the first one's samples again. Each must give the bytes of the same raster
// made out at its box's own size and drawn a row at a time, so that no row follows another.
TEST(BandModel, MaskedRowsOfStretchedRastersAtPrintingWidthsMatchTheirMadeOutPixels) {
  struct Case {
    std::int32_t width;  // of the band
    int orientation;
    std::int32_t along, across;  // source samples along and across the rows
    std::uint8_t rop3;
    bool clipMask;
  };
  const std::array cases{
      Case{2550, 0, 601, 7, 0xCC, true},  Case{2550, 1, 640, 5, 0xCC, true},  Case{2550, 2, 999, 9, 0x66, false},
      Case{2550, 3, 2550, 3, 0x66, true}, Case{4961, 0, 4961, 4, 0xCC, true}, Case{4961, 1, 1201, 11, 0x66, true},
      Case{4961, 2, 333, 2, 0xCC, true},  Case{4961, 3, 1654, 6, 0xCC, true}, Case{4961, 0, 1000, 60, 0x66, false},
  };
  constexpr std::int32_t kTop = 100, kHeight = 40;
  std::mt19937 random(2550);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " wide, turned " << c.orientation << ", rop " << int(c.rop3));
    // Two rasters, one just below the other, drawn from one plane entry whose samples change:
    // the second's first row is not the first's last.
    const std::int32_t x = 3, width = c.width - 7;
    // The rasters cover the page rows 87 to 120 and 121 to 150, the band 100 to 139. The first
    // thus loses its top 13 rows and the second its bottom 11, and sampling has to begin in the
    // middle of the first source.
    const std::array<std::int32_t, 2> tops{kTop - 13, kTop + 21}, heights{34, 30};
    const bool swap = c.orientation == 1 || c.orientation == 3;
    std::array<std::vector<Word>, 2> sources, madeOut;
    std::array<std::int32_t, 2> pw{}, ph{};
    for (std::size_t r = 0; r < 2; ++r) {
      // Along and across are given as seen in the band. For the quarter turns a band row runs down
      // the source's columns, so width and height change places.
      pw[r] = swap ? c.across : c.along;
      ph[r] = swap ? c.along : c.across;
      sources[r].resize(std::size_t(pw[r]) * ph[r]);
      for (Word& w : sources[r]) w = Word(random());
      const auto index = [](std::int64_t i, std::int64_t extent, std::int64_t box) {
        return extent >= box ? i : i * extent / box;
      };
      madeOut[r].resize(std::size_t(width) * heights[r]);
      for (std::int64_t j = 0; j < heights[r]; ++j)
        for (std::int64_t i = 0; i < width; ++i) {
          std::int64_t sx = 0, sy = 0;
          switch (c.orientation) {
            case 0: sx = index(i, pw[r], width), sy = index(j, ph[r], heights[r]); break;
            case 1: sy = index(i, ph[r], width), sx = pw[r] - 1 - index(j, pw[r], heights[r]); break;
            case 2: sx = pw[r] - 1 - index(i, pw[r], width), sy = ph[r] - 1 - index(j, ph[r], heights[r]); break;
            default: sy = ph[r] - 1 - index(i, ph[r], width), sx = index(j, pw[r], heights[r]); break;
          }
          madeOut[r][std::size_t(j) * width + i] = sources[r][std::size_t(sy) * pw[r] + sx];
        }
    }
    // Every third row of the clip mask lets the whole run through; the others hold stretches of
    // words clear, full and partly set, of up to five words each.
    const std::int64_t clipWords = (c.width + 31) / 32;
    std::vector<Word> clipBits(std::size_t(clipWords) * kHeight, ~Word{0});
    for (std::int32_t y = 0; y < kHeight; ++y)
      for (std::int64_t w = 0; y % 3 != 0 && w < clipWords;) {
        const auto kind = random() % 3;
        for (auto n = 1 + random() % 5; n > 0 && w < clipWords; --n, ++w)
          clipBits[y * clipWords + w] = kind == 0 ? 0 : kind == 1 ? ~Word{0} : Word(random());
      }
    const std::optional<BitRows> mask =
        c.clipMask ? std::optional{BitRows{clipBits.data(), clipWords, 0, kTop, c.width, kHeight}} : std::nullopt;

    std::array<std::vector<Word>, 2> bands;
    // Pass 0 draws the rasters as they are, pass 1 row by row from the made-out pixels. Each pass
    // has a new plane and a new core, so nothing kept by one can reach the other.
    for (int made = 0; made < 2; ++made) {
      GuardedPlane plane(c.width, kHeight, 32);
      // The old content depends on the position, so a pixel written one place off, or an exclusive
      // or with the wrong pixel, does not cancel out.
      for (std::int32_t y = 0; y < kHeight; ++y)
        for (std::int32_t i = 0; i < c.width; ++i) plane.row(y)[i] = Word(0x01020304u * std::uint32_t(i + y));
      pmContext memory;
      const std::array targets{BandCore<32>::PlaneTarget{plane.row(0), plane.strideWords, Plane::Rgb32}};
      BandCore<32> core(memory, *DLBandFormat(0x267C7));
      ASSERT_TRUE(core.attach(0, kTop, c.width, kHeight, targets, std::nullopt));
      core.setClip({0, kTop, c.width - 1, kTop + kHeight - 1}, mask);
      // No colour is set, as neither 0xCC nor 0x66 reads the paint.
      core.setRop(c.rop3);
      // Lives outside the lambda so that successive views point at the same entry, with other
      // samples behind it.
      SamplePlane samples;
      const auto draw = [&](const SamplePlane& source, std::int32_t y, std::int32_t height, int orientation) {
        samples = source;
        RasterView view;
        view.x = x, view.y = y, view.width = width, view.height = height, view.orientation = orientation;
        view.colors = {&samples, 1};
        view.entries = 1;
        core.drawRaster(view);
      };
      for (std::size_t r = 0; r < 2; ++r) {
        if (made == 0) {
          draw({Plane::Rgb32, 32, pw[r], ph[r], std::int64_t{pw[r]} * 4,
                reinterpret_cast<const std::uint8_t*>(sources[r].data())},
               tops[r], heights[r], c.orientation);
          continue;
        }
        // The plain route: each row a raster of its own, its samples the row's own.
        for (std::int32_t j = 0; j < heights[r]; ++j)
          draw({Plane::Rgb32, 32, width, 1, std::int64_t{width} * 4,
                reinterpret_cast<const std::uint8_t*>(madeOut[r].data() + std::size_t(j) * width)},
               tops[r] + j, 1, 0);
      }
      ASSERT_TRUE(plane.guardsIntact(kHeight));
      bands[made] = plane.words;
    }
    // Both routes could be wrong in the same way, so agreement alone is not enough; the result is
    // also compared with pixels worked out without the core.
    ASSERT_TRUE(bands[0] == bands[1]);
    // Through the clip mask, where its bits are set, the made-out samples copied or taken in by
    // exclusive or; elsewhere the band as it was.
    GuardedPlane expected(c.width, kHeight, 32);
    for (std::int32_t y = 0; y < kHeight; ++y)
      for (std::int32_t i = 0; i < c.width; ++i) {
        Word& pixel = expected.row(y)[i];
        pixel = Word(0x01020304u * std::uint32_t(i + y));
        const bool set = !c.clipMask || ((clipBits[y * clipWords + i / 32] >> (31 - i % 32)) & 1) != 0;
        // The rasters do not overlap, so a pixel is changed at most once and the order of the two
        // does not matter.
        for (std::size_t r = 0; r < 2; ++r)
          if (set && i >= x && i < x + width && kTop + y >= tops[r] && kTop + y < tops[r] + heights[r]) {
            const Word sample = madeOut[r][std::size_t(kTop + y - tops[r]) * width + (i - x)];
            pixel = c.rop3 == 0xCC ? sample : pixel ^ sample;
          }
      }
    ASSERT_TRUE(bands[0] == expected.words);
  }
}

// Rasters copied straight into 8- and 32-bit bands (and taken in by exclusive or), upright and
// turned, pixel-exact, enlarged and reduced, cut by the clip and the band's edges, under coverage
// that covers every row, some rows, none, or is stretched, against each pixel made out on its own:
// a row whose coverage lets its whole run through paints as an unmasked one, and an enlarged
// turned run of words takes the samples that a walk of one pixel at a time takes.
TEST(BandModel, CopiedRasterRowsGiveEachPixelItsOwnSampleWhateverTheirCoverage) {
  // Runs: stretches of ones and of holes of every length from 1 to 40, across word and vector
  // edges; Singles: lone covered pixels; Alternate: every other pixel, or pairs; Mixed: words of
  // ones, of zeros, of a few stretches and of many beside each other.
  enum class Cover { None, Full, Holes, Short, Narrow, Runs, Singles, Alternate, Mixed };
  struct Case {
    int bits;  // of the band: 32 (words of RGB) or 8 (three planes of bytes)
    int orientation;
    std::int32_t left, top, width, height;  // the box, its top from the band's
    std::int32_t along, across;             // source samples along and across the rows
    Cover cover;
    std::uint32_t mode;
    std::uint8_t rop3;
    bool clipped;           // a clip rectangle cuts the box on every side
    bool gray;              // 8-bit gray samples into the 32-bit band
    bool clipMask = false;  // a clip mask with stretches of holes of its own
  };
  constexpr std::int32_t kWidth = 300, kHeight = 24, kTop = 64;
  const std::array cases{
      Case{32, 1, 5, 2, 32, 20, 7, 7, Cover::Full, 4, 0xCC, false, false},
      Case{32, 1, 5, 2, 147, 20, 32, 1, Cover::Full, 4, 0xCC, false, false},
      Case{32, 3, 3, -6, 250, 40, 61, 9, Cover::Holes, 4, 0xCC, false, false},
      Case{32, 2, 0, 0, 9, 24, 4, 3, Cover::Full, 1, 0xCC, false, false},
      Case{32, 1, 40, 1, 8, 9, 8, 9, Cover::Holes, 4, 0x66, false, false},
      Case{32, 3, -10, 3, 17, 17, 5, 16, Cover::Short, 4, 0xCC, false, false},
      Case{32, 1, 290, -3, 33, 30, 2, 2, Cover::Full, 0, 0xCC, false, false},
      Case{32, 0, 1, 0, 1, 1, 1, 1, Cover::Full, 4, 0xCC, false, false},
      Case{32, 1, 1, 0, 1, 1, 1, 1, Cover::Holes, 4, 0xCC, false, false},
      Case{32, 0, 7, 4, 15, 12, 3, 2, Cover::Full, 4, 0xCC, true, false},
      Case{32, 2, 7, 4, 16, 12, 16, 12, Cover::Full, 4, 0x66, true, false},
      Case{32, 3, 31, -2, 64, 26, 100, 40, Cover::Holes, 1, 0xCC, true, false},
      Case{32, 1, 31, 0, 31, 13, 30, 6, Cover::Narrow, 4, 0xCC, false, false},
      Case{32, 0, 2, 1, 211, 22, 50, 5, Cover::None, 4, 0xCC, true, false},
      Case{32, 1, 2, 1, 211, 22, 50, 5, Cover::Full, 4, 0xCC, true, true},
      Case{32, 0, 2, 1, 211, 22, 50, 5, Cover::Holes, 1, 0xCC, false, true},
      Case{8, 1, 5, 2, 147, 20, 32, 3, Cover::Full, 4, 0xCC, false, false},
      Case{8, 3, 3, -6, 250, 40, 61, 9, Cover::Holes, 1, 0x66, true, false},
      Case{8, 0, 0, 0, 33, 24, 1, 24, Cover::Short, 4, 0xCC, false, false},
      Case{8, 2, 280, 0, 40, 24, 39, 1, Cover::Full, 4, 0xCC, true, false},
      Case{32, 0, 3, 0, 290, 24, 290, 24, Cover::Runs, 4, 0xCC, false, false},
      Case{32, 1, 0, -1, 256, 26, 40, 13, Cover::Runs, 4, 0x66, false, false},
      Case{32, 2, 31, 0, 225, 24, 225, 24, Cover::Runs, 4, 0xE2, true, false},
      Case{32, 3, 5, 2, 200, 20, 66, 10, Cover::Runs, 4, 0x88, false, false, true},
      Case{32, 0, 1, 0, 296, 24, 296, 24, Cover::Singles, 4, 0xCC, false, false},
      Case{32, 1, 8, 0, 120, 24, 120, 24, Cover::Singles, 4, 0x66, true, false},
      Case{32, 2, 0, 0, 300, 24, 300, 24, Cover::Alternate, 4, 0xCC, false, false},
      Case{32, 3, 7, 0, 263, 24, 90, 12, Cover::Alternate, 4, 0xE2, false, false, true},
      Case{32, 0, 2, 1, 280, 22, 280, 22, Cover::Mixed, 4, 0xCC, false, false},
      Case{32, 1, 33, 0, 230, 24, 230, 24, Cover::Mixed, 4, 0x66, false, false, true},
      Case{32, 2, 4, 0, 250, 24, 125, 8, Cover::Mixed, 4, 0xCC, true, true},
      Case{32, 3, 0, 0, 300, 24, 300, 24, Cover::Mixed, 4, 0x33, false, false},
      Case{32, 0, 9, 0, 270, 24, 270, 24, Cover::Mixed, 4, 0xCC, false, false, true},
      Case{8, 0, 3, 0, 290, 24, 290, 24, Cover::Mixed, 4, 0x66, false, false, true},
  };
  std::mt19937 random(147);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, turned " << c.orientation << ", box " << c.width << "x"
                                    << c.height << " from " << c.along << "x" << c.across << ", cover " << int(c.cover)
                                    << ", mode " << c.mode << ", rop " << int(c.rop3));
    const bool swap = c.orientation == 1 || c.orientation == 3;
    const std::int32_t pw = swap ? c.across : c.along, ph = swap ? c.along : c.across;
    // The sources: words of RGB, or a gray byte, or a byte for each of the three planes.
    const std::size_t planeCount = c.bits == 32 ? 1 : 3;
    const int sampleBits = c.bits == 32 && !c.gray ? 32 : 8;
    const std::int64_t stride = (std::int64_t{pw} * sampleBits / 8 + 3) / 4 * 4;
    std::vector<std::vector<std::uint8_t>> stores(planeCount, std::vector<std::uint8_t>(stride * ph));
    std::vector<SamplePlane> colors;
    const std::array<Plane, 3> rgb{Plane::Red, Plane::Green, Plane::Blue};
    for (std::size_t p = 0; p < planeCount; ++p) {
      for (auto& b : stores[p]) b = std::uint8_t(random());
      const Plane type = c.bits == 8 ? rgb[p] : c.gray ? Plane::Gray : Plane::Rgb32;
      colors.push_back({type, sampleBits, pw, ph, stride, stores[p].data()});
    }
    // The coverage: whole rows of ones, and rows with one clear pixel at either end of the box or
    // of the clip's run, or inside them, or random holes, all with random bits past the box; fewer
    // rows than the box, or fewer columns.
    const std::int32_t cw = c.cover == Cover::Narrow ? std::max(1, c.width / 3) : c.width;
    const std::int32_t ch = c.cover == Cover::Short ? std::max(1, c.height / 4) : c.height;
    // One word more than the pixels need, filled with random bits like the rest of the row, so
    // reading past the last column does not go unnoticed.
    const std::int64_t coverWords = (cw + 31) / 32 + 1;
    std::vector<Word> coverBits(std::size_t(coverWords) * ch);
    for (std::int32_t r = 0; r < ch; ++r) {
      Word* row = coverBits.data() + r * coverWords;
      for (std::int64_t w = 0; w < coverWords; ++w) row[w] = Word(random());
      const auto set = [&](std::int32_t i, bool on) {
        const Word bit = Word{1} << (31 - i % 32);
        row[i / 32] = on ? row[i / 32] | bit : row[i / 32] & ~bit;
      };
      // For Holes, rows of kind 0 are full, kinds 1 to 5 have one clear pixel and kind 6 has about
      // a third of its pixels clear.
      const int kind = c.cover == Cover::Holes ? r % 7 : 0;
      // Starts from full rows. The later patterns clear bits or rely on the ones left here, as the
      // full words of Mixed do.
      for (std::int32_t i = 0; i < cw; ++i) set(i, kind == 6 ? (random() % 3) != 0 : true);
      // Holes of 1 + (11 k + 3 r) mod 40 pixels, each followed by ones of 1 + (7 k + r) mod 40.
      for (std::int32_t i = 0, k = 0; c.cover == Cover::Runs && i < cw; ++k) {
        // Row 0 has no hole before its first run of ones; its second hole is 1 + 11 = 12 pixels
        // long and the ones after it 1 + 7 = 8.
        const std::int32_t off = k == 0 ? r % 4 : 1 + (11 * k + 3 * r) % 40, on = 1 + (7 * k + r) % 40;
        for (std::int32_t n = 0; n < off && i < cw; ++n) set(i++, false);
        for (std::int32_t n = 0; n < on && i < cw; ++n) set(i++, true);
      }
      std::int32_t mixedKind = 0;
      for (std::int32_t i = 0; i < cw; ++i) {
        switch (c.cover) {
          // Row 3 starts at pixel 3 and steps by 5, so it covers 3, 8, 13 and so on.
          case Cover::Singles: set(i, i >= r % 5 && (i - r % 5) % (2 + r % 9) == 0); break;
          // Rows take turns: even pixels, odd pixels, then pairs such as 0, 1, 4, 5.
          case Cover::Alternate: set(i, r % 3 == 2 ? (i / 2) % 2 == 0 : i % 2 == r % 3); break;
          case Cover::Mixed:
            if (i % 32 == 0) mixedKind = int(random() % 5);
            switch (mixedKind) {
              case 0: set(i, false); break;
              case 1: break;
              case 2: set(i, (random() & 1) != 0); break;
              // The hole starts at pixel 9 of the word and is 4 to 10 pixels long, depending on
              // the row.
              case 3: set(i, i % 32 < 9 || i % 32 > 12 + r % 7); break;
              default: set(i, i % 2 == 0); break;
            }
            break;
          default: break;
        }
      }
      // The third and fourth entries are the first and last columns that a clipped case lets
      // through, as its clip cuts two columns off either side.
      const std::array<std::int32_t, 5> clear{0, cw - 1, 2, cw - 3, std::int32_t(random() % std::uint32_t(cw))};
      // In a very narrow box the chosen column can fall outside the row, for example cw - 3 = -2
      // for a width of 1, so it is brought back to a valid one.
      if (kind >= 1 && kind <= 5) set(std::clamp(clear[std::size_t(kind - 1)], 0, cw - 1), false);
    }
    // With bit 1 of the mode set, the raster paints its whole box whatever the coverage says; the
    // paint used here has ink and no pattern is set. Otherwise the stretched row and column follow
    // the same rounding as in ModelScene.
    const auto coveredAt = [&](std::int64_t i, std::int64_t j) {
      if (c.cover == Cover::None || (c.mode & 1) != 0) return true;
      const std::int64_t row = ch >= c.height ? j : ceilDivide<std::int64_t>((j + 1) * ch - ch / 2, c.height) - 1;
      const std::int64_t column =
          cw >= c.width ? i : std::max<std::int64_t>(0, floorDivide<std::int64_t>(i * cw + cw / 2 - 1, c.width));
      return ((coverBits[row * coverWords + column / 32] >> (31 - column % 32)) & 1) != 0;
    };
    const auto index = [](std::int64_t i, std::int64_t extent, std::int64_t box) {
      return extent >= box ? i : i * extent / box;
    };
    const auto sampleAt = [&](std::size_t p, std::int64_t i, std::int64_t j) -> Word {
      std::int64_t sx = 0, sy = 0;
      switch (c.orientation) {
        case 0: sx = index(i, pw, c.width), sy = index(j, ph, c.height); break;
        case 1: sy = index(i, ph, c.width), sx = pw - 1 - index(j, pw, c.height); break;
        case 2: sx = pw - 1 - index(i, pw, c.width), sy = ph - 1 - index(j, ph, c.height); break;
        default: sy = ph - 1 - index(i, ph, c.width), sx = index(j, pw, c.height); break;
      }
      const std::uint8_t* line = stores[p].data() + sy * stride;
      if (sampleBits == 32) return reinterpret_cast<const Word*>(line)[sx];
      const Word b = line[sx];
      // A gray byte fills the three colour bytes and leaves the top one zero: 0x50 becomes
      // 0x00505050.
      return c.bits == 32 ? b << 16 | b << 8 | b : b;
    };

    std::vector<GuardedPlane> planes;
    std::vector<BandCore<32>::PlaneTarget> targets32;
    std::vector<BandCore<8>::PlaneTarget> targets8;
    for (std::size_t p = 0; p < planeCount; ++p) {
      planes.emplace_back(kWidth, kHeight, c.bits);
      for (std::int32_t y = 0; y < kHeight; ++y)
        for (std::int64_t w = 0; w < planes[p].strideWords - 1; ++w)
          planes[p].row(y)[w] = Word(0x01020304u * std::uint32_t(w + y + p));
    }
    // Copied after the start pattern is in and before the core draws, so the expected planes begin
    // with the same pixels and guards.
    std::vector<GuardedPlane> expected = planes;
    GuardedPlane coverage(kWidth, kHeight, 1), expectedCoverage(kWidth, kHeight, 1);
    // Cuts two columns from either side and one row from top and bottom. For boxes that stick out
    // of the band the clip does so too, so the expected pixels are limited by the band as well.
    const Box clip = c.clipped ? Box{c.left + 2, kTop + c.top + 1, c.left + c.width - 3, kTop + c.top + c.height - 2}
                               : Box{0, kTop, kWidth - 1, kTop + kHeight - 1};
    // The clip mask: stretches of up to five words clear, full, of random bits and of every other
    // pixel, and every fourth row whole.
    const std::int64_t clipWords = (kWidth + 31) / 32;
    std::vector<Word> clipBits(std::size_t(clipWords) * kHeight, ~Word{0});
    for (std::int32_t y = 0; y < kHeight; ++y)
      for (std::int64_t w = 0; y % 4 != 0 && w < clipWords;) {
        const auto kind = random() % 4;
        for (auto n = 1 + random() % 5; n > 0 && w < clipWords; --n, ++w)
          clipBits[y * clipWords + w] = kind == 0 ? 0 : kind == 1 ? ~Word{0} : kind == 2 ? Word(random()) : 0x5555AAAAu;
      }
    const auto clipLets = [&](std::int32_t x, std::int32_t y) {
      return !c.clipMask || ((clipBits[(y - kTop) * clipWords + x / 32] >> (31 - x % 32)) & 1) != 0;
    };
    // A solid paint for the operations that read it, and each operation's own truth table.
    const std::array<std::uint8_t, 4> levels{40, 150, 220, 0};
    // Adds up the truth table's terms on whole words, with k = 4P + 2S + D. 0xE2 has bits 1, 5, 6
    // and 7 set, so it gives P where S is set and keeps D elsewhere.
    const auto operate = [&](Word d, Word s, Word p) {
      Word result = 0;
      for (int k = 0; k < 8; ++k)
        if (((c.rop3 >> k) & 1) != 0)
          result |= ((k & 4) != 0 ? p : ~p) & ((k & 2) != 0 ? s : ~s) & ((k & 1) != 0 ? d : ~d);
      return result;
    };
    RasterView view;
    view.x = c.left, view.y = kTop + c.top, view.width = c.width, view.height = c.height;
    view.orientation = c.orientation;
    view.colors = colors;
    if (c.cover != Cover::None)
      view.coverage = SamplePlane{
          Plane::Coverage, 1, cw, ch, coverWords * 4, reinterpret_cast<const std::uint8_t*>(coverBits.data())};
    view.coverageEntry = c.cover != Cover::None;
    view.entries = std::uint32_t(colors.size()) + (view.coverageEntry ? 1 : 0);
    pmContext memory;
    // Attaches first, as the later calls work on the attached band, then sets the state and draws.
    // The core is the caller's, so one body serves both depths.
    const auto draw = [&]<int Bits>(BandCore<Bits>& core, auto& targets) {
      for (std::size_t p = 0; p < planeCount; ++p)
        targets.push_back({planes[p].row(0), planes[p].strideWords, c.bits == 32 ? Plane::Rgb32 : rgb[p]});
      ASSERT_TRUE(
          core.attach(0, kTop, kWidth, kHeight, targets,
                      typename BandCore<Bits>::PlaneTarget{coverage.row(0), coverage.strideWords, Plane::Coverage}));
      core.setClip(clip, c.clipMask ? std::optional{BitRows{clipBits.data(), clipWords, 0, kTop, kWidth, kHeight}}
                                    : std::nullopt);
      core.setMode(c.mode);
      core.setRop(c.rop3);
      core.setColor(std::span(levels).first(3), false);
      core.drawRaster(view);
    };
    if (c.bits == 32) {
      BandCore<32> core(memory, *DLBandFormat(0x267C7));
      draw(core, targets32);
    } else {
      BandCore<8> core(memory, *DLBandFormat(0x221C7));
      draw(core, targets8);
    }
    // An ASSERT inside the lambda leaves only the lambda, so a failed attach has to be caught here
    // before the planes are compared.
    ASSERT_FALSE(HasFailure());

    for (std::int32_t y = std::max({clip.y0, view.y, kTop});
         y <= std::min({clip.y1, view.y + c.height - 1, kTop + kHeight - 1}); ++y)
      for (std::int32_t x = std::max({clip.x0, view.x, 0}); x <= std::min({clip.x1, view.x + c.width - 1, kWidth - 1});
           ++x) {
        const std::int64_t i = x - view.x, j = y - view.y;
        // A pixel that the coverage or the clip mask holds back keeps its old value and stays
        // unmarked in the coverage plane.
        if (!coveredAt(i, j) || !clipLets(x, y)) continue;
        expectedCoverage.row(y - kTop)[x / 32] |= Word{1} << (31 - x % 32);
        for (std::size_t p = 0; p < planeCount; ++p) {
          const Word sample = sampleAt(p, i, j);
          if (c.bits == 32) {
            Word& pixel = expected[p].row(y - kTop)[x];
            // The paint word repeats the first level in the top byte: levels 40, 150 and 220 make
            // 0x282896DC.
            pixel = operate(pixel, sample,
                            Word{levels[0]} << 24 | Word{levels[0]} << 16 | Word{levels[1]} << 8 | levels[2]);
            continue;
          }
          Word& word = expected[p].row(y - kTop)[x / 4];
          // Byte pixels start at the low end of the word, so x = 5 is in word 1 at shift 8. The
          // 1-bit planes run the other way, from the top bit down.
          const int shift = 8 * (x % 4);
          const Word old = (word >> shift) & 0xFF;
          // The complements in `operate` set the bits above the byte, and without the mask they
          // would run into the next pixels.
          const Word value = operate(old, sample, levels[p]) & 0xFF;
          word = (word & ~(Word{0xFF} << shift)) | (value << shift);
        }
      }
    for (std::size_t p = 0; p < planeCount; ++p) {
      ASSERT_TRUE(planes[p].guardsIntact(kHeight)) << "plane " << p;
      for (std::int32_t y = 0; y < kHeight; ++y)
        for (std::int64_t w = 0; w < planes[p].strideWords - 1; ++w)
          ASSERT_EQ(planes[p].row(y)[w], expected[p].row(y)[w]) << "plane " << p << " row " << y << " word " << w;
    }
    // Takes in the guard words too, so no separate guard check is needed for the coverage plane.
    ASSERT_TRUE(coverage.words == expectedCoverage.words);
  }
}

}  // namespace
}  // namespace xpsrender::band
