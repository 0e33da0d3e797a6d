// Fills and masks in solid colours take loops of their own when nothing but the clip rectangle
// and a mask's own bits limit the painting; with a clip mask of all ones they go through the
// general row loop, which must give the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "base/memory.h"
#include "render/band/band_core.h"
#include "render/band/band_format.h"

namespace xpsrender::band {
namespace {

struct Planes {
  std::int64_t strideWords = 0;
  std::vector<std::vector<Word>> words;
};

// How a scene is painted: through the general row loop (a clip mask of all ones), or the solid
// loops; its masks with or without their bytes, and the bytes with or without their rows' spans; over planes that start
// cleared or that hold a known byte but in some cells, which the scene erases first; at 8 and 32 bits by
// masked stores where the processor has them, or by blends.
struct Way {
  bool plain = false;
  bool bytes = false;
  bool spans = false;  // with the bytes, each row's first and last set one
  bool erase = false;
  bool held = false;          // the core is told what the planes hold
  std::int32_t widest = 110;  // the widest mask
  bool maskedStores = true;
  bool runs = false;  // the state changes every fifth step only, so that fills and masks share it
};

// Planes that hold `value` but in a few random cells of rows `top` to `bottom`, which `cells` marks.
template <int Bits>
void dirtyCells(std::mt19937& random, Planes& planes, std::uint8_t value, std::int32_t width, std::int32_t top,
                std::int32_t bottom, std::vector<Word>& cells, std::int64_t cellWords) {
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  for (std::vector<Word>& words : planes.words) std::fill(words.begin(), words.end(), Word{value} * 0x01010101u);
  for (std::int32_t y = top; y <= bottom; ++y) {
    for (std::int32_t cell = 0; cell * 32 < width; ++cell) {
      if (pick(0, 2) != 0) continue;
      const auto rows = static_cast<std::int64_t>(cells.size()) / cellWords;  // a column of words a cell word
      cells[static_cast<std::size_t>(cell / 32 * rows + y)] |= Word{1} << (31 - cell % 32);
      // A marked cell may also hold the value; the pixels past the band's width stay.
      const std::int32_t last = std::min(width, cell * 32 + 32) - 1;
      for (std::vector<Word>& words : planes.words)
        for (std::int32_t x = cell * 32; x <= last; ++x) {
          Word& word = words[static_cast<std::size_t>(y * planes.strideWords + x * Bits / 32)];
          const int shift = Bits == 32 ? 0 : Bits == 8 ? 8 * (x % 4) : 32 - Bits * (x % (32 / Bits) + 1);
          const Word ones = Bits == 32 ? ~Word{0} : ((Word{1} << Bits) - 1) << shift;
          word = (word & ~ones) | (static_cast<Word>(random()) & ones);
        }
    }
  }
}

// Every pixel that the core's account of held planes says holds the value, does.
template <int Bits>
void expectHeld(const typename BandCore<Bits>::HeldPlanes& held, std::uint8_t value, const Planes& planes,
                std::int32_t width, std::int32_t height, const std::vector<Word>& cells, std::int64_t cellWords) {
  ASSERT_EQ(held.value, value);
  ASSERT_EQ(cells.size(), static_cast<std::size_t>(cellWords * height));
  const Word expected = Bits == 32 ? Word{value} * 0x01010101u : value == 0 ? 0 : (Word{1} << std::min(Bits, 31)) - 1;
  for (std::size_t p = 0; p < planes.words.size(); ++p)
    for (std::int32_t y = 0; y < height; ++y)
      for (std::int32_t x = 0; x < width; ++x) {
        // Below 8 bits the core fills whole rows and leaves the cells.
        const bool marked = Bits < 8 || (cells[static_cast<std::size_t>(x / 1024) * static_cast<std::size_t>(height) +
                                               static_cast<std::size_t>(y)] >>
                                             (31 - x / 32 % 32) &
                                         1) != 0;
        if (!held.clean[p] && y >= held.dirtyTop && y <= held.dirtyBottom && marked) continue;
        const Word word = planes.words[p][static_cast<std::size_t>(y * planes.strideWords + x * Bits / 32)];
        const int shift = Bits == 32 ? 0 : Bits == 8 ? 8 * (x % 4) : 32 - Bits * (x % (32 / Bits) + 1);
        const Word pixel = Bits == 32 ? word : (word >> shift) & ((Word{1} << std::min(Bits, 31)) - 1);
        ASSERT_EQ(pixel, expected) << "plane " << p << " row " << y << " column " << x;
      }
}

template <int Bits>
Planes paintMasks(const BandFormat& format, std::uint32_t seed, std::int32_t width, std::int32_t height, Way way) {
  std::mt19937 random(seed);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  constexpr std::int32_t kTop = 300;  // the band's first page row
  Planes planes;
  planes.strideWords = (std::int64_t{width} * Bits + 31) / 32 + pick(0, 2);
  std::vector<typename BandCore<Bits>::PlaneTarget> targets;
  for (const PlaneColor& color : format.planes) {
    std::vector<Word> words(static_cast<std::size_t>(planes.strideWords * height));
    for (Word& word : words) word = pick(0, 2) == 0 ? 0 : static_cast<Word>(random());
    planes.words.push_back(std::move(words));
    targets.push_back({planes.words.back().data(), planes.strideWords, color.type});
  }
  const std::uint8_t value = pick(0, 1) == 0 ? 0x00 : 0xFF;
  const std::int32_t dirtyTop = pick(0, height / 2), dirtyBottom = pick(dirtyTop, height - 1);
  const std::int64_t cellWords = ((width + 31) / 32 + 31) / 32;
  std::vector<Word> cells(static_cast<std::size_t>(cellWords * height));
  if (way.erase) dirtyCells<Bits>(random, planes, value, width, dirtyTop, dirtyBottom, cells, cellWords);
  pmContext memory;
  BandCore<Bits> core(memory, format);
  core.allowMaskedStores(way.maskedStores);
  EXPECT_TRUE(core.attach(0, kTop, width, height, targets, std::nullopt));
  if (way.held) core.holdPlanes(value, dirtyTop, dirtyBottom, {}, cells.data());
  if (way.erase) core.fillPlanes(value);
  const std::int64_t clipWords = (width + 31) / 32;
  const std::vector<Word> ones(static_cast<std::size_t>(clipWords * height), ~Word{0});
  const BitRows clipMask{ones.data(), clipWords, 0, kTop, static_cast<std::int32_t>(clipWords * 32), height};
  for (int step = 0; step < 60; ++step) {
    if (!way.runs || step % 5 == 0) {
      // Plain copies and codes that combine with what the planes hold, in both fill modes.
      const std::array<std::uint8_t, 6> codes{0xB8, 0xCC, 0xE2, 0x66, 0xEE, 0x88};
      core.setRop(pick(0, 3) == 0 ? static_cast<std::uint8_t>(pick(0, 255)) : codes[pick(0, 5)]);
      core.setMode(pick(0, 1) == 0 ? 0 : 1);
      std::array<std::uint8_t, 4> levels{};
      for (std::uint8_t& level : levels) level = pick(0, 3) == 0 ? 0 : pick(0, 3) == 0 ? 255 : pick(0, 255);
      // In runs, often the held byte's colour, which leaves clean planes out.
      if (way.runs && pick(0, 2) == 0) levels.fill(value == 0 ? 0 : 255);
      core.setColor(std::span(levels).first(format.components), false);
      const Box clip{pick(-5, width / 2), kTop + pick(-2, height / 2), pick(width / 2, width + 5),
                     kTop + pick(height / 2, height + 2)};
      core.setClip(clip, way.plain ? std::optional<BitRows>(clipMask) : std::nullopt);
    }
    if (step % 3 == 1) {
      // Rectangles and trapezoids, some partly off the band, some rows empty.
      // Many of them a single row, as the spans of small marks are.
      const std::int32_t rows = pick(0, 2) == 0 ? 1 : pick(1, height + 4), top = kTop + pick(-4, height);
      if (pick(0, 1) == 0) {
        const std::int32_t x0 = pick(-10, width + 5);
        core.fillRect({x0, top, x0 + pick(-1, width), top + rows - 1});
        continue;
      }
      const std::int32_t left = pick(-20, width), right = pick(-5, width + 20);
      const std::int32_t leftStep = pick(-7, 7), rightStep = pick(-7, 7);
      core.fillTrapezoid(top, rows,
                         [&](std::int32_t k) { return std::pair{left + k * leftStep, right + k * rightStep}; });
      continue;
    }
    // Glyph-sized masks at any bit offset, some partly off the band, with rows of spare words.
    const std::int32_t maskWidth = pick(1, way.widest), maskHeight = pick(1, height + 4);
    const std::int64_t maskWords = (maskWidth + 31) / 32 + pick(0, 1);
    std::vector<Word> bits(static_cast<std::size_t>(maskWords * maskHeight));
    for (Word& word : bits) word = pick(0, 3) == 0 ? ~Word{0} : static_cast<Word>(random());
    // Some rows empty, some with a single pixel.
    for (std::int32_t y = 0; y < maskHeight; ++y) {
      if (pick(0, 4) != 0) continue;
      const std::int32_t only = pick(-1, maskWidth - 1);
      for (std::int64_t w = 0; w < maskWords; ++w)
        bits[static_cast<std::size_t>(y * maskWords + w)] =
            only >= 0 && only / 32 == w ? Word{1} << (31 - only % 32) : 0;
    }
    std::vector<std::uint8_t> bytes, spans;
    for (std::int32_t y = 0; y < maskHeight; ++y) {
      std::int32_t first = -1, last = -1;
      for (std::int32_t x = 0; x < maskWidth; ++x) {
        const bool set = (bits[static_cast<std::size_t>(y * maskWords + x / 32)] >> (31 - x % 32) & 1) != 0;
        bytes.push_back(set ? 0xFF : 0);
        if (set && first < 0) first = x;
        if (set) last = x;
      }
      spans.push_back(static_cast<std::uint8_t>(first < 0 ? 1 : first));
      spans.push_back(static_cast<std::uint8_t>(first < 0 ? 0 : last));
    }
    const std::int32_t x = pick(-40, width + 5), y = kTop + pick(-4, height);
    core.maskFill({bits.data(), maskWords, x, y, maskWidth, maskHeight, way.bytes ? bytes.data() : nullptr,
                   way.spans ? spans.data() : nullptr});
  }
  if (way.held) expectHeld<Bits>(core.heldPlanes(), value, planes, width, height, cells, cellWords);
  return planes;
}

// Over planes kept from an earlier band the erase writes only the cells marked dirty, and the
// core's account of what they then hold must be true; bands wide enough for runs of dirty cells
// across words of the cell rows.
template <int Bits>
void compareFormat(const BandFormat& format, std::int32_t widest = 110) {
  // Glyphs at 600 dpi and more are up to 256 pixels wide, taller than many bands.
  const bool large = widest > 110;
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    const std::int32_t width =
        large ? std::array{300, 1100, 613}[seed % 3] : std::array{33, 200, 97, 64, 1100}[seed % 5];
    const std::int32_t height =
        large ? 40 + static_cast<std::int32_t>(seed) * 12 : 3 + static_cast<std::int32_t>(seed) * 3;
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << width << " wide");
    const Planes plain = paintMasks<Bits>(format, seed, width, height, {.plain = true, .widest = widest});
    const Planes erased =
        paintMasks<Bits>(format, seed, width, height, {.plain = true, .erase = true, .widest = widest});
    ASSERT_EQ(paintMasks<Bits>(format, seed, width, height, {.widest = widest}).words, plain.words);
    // The masks' bytes, with and without spans, and their bits alone, over planes cleared and erased.
    for (const bool maskedStores : {true, false}) {
      if (Bits != 8 && Bits != 32 && !maskedStores) continue;
      SCOPED_TRACE(maskedStores ? "masked stores" : "blends");
      for (const Way way : {Way{.erase = true, .held = true}, Way{.bytes = true}, Way{.bytes = true, .spans = true},
                            Way{.bytes = true, .erase = true, .held = true},
                            Way{.bytes = true, .spans = true, .erase = true, .held = true}}) {
        Way w = way;
        w.widest = widest;
        w.maskedStores = maskedStores;
        ASSERT_EQ(paintMasks<Bits>(format, seed, width, height, w).words, (w.erase ? erased : plain).words)
            << (w.spans   ? "spans"
                : w.bytes ? "bytes"
                          : "bits")
            << (w.erase ? ", erased" : "");
      }
    }
    // Runs of fills and masks in one state, over planes held clean but in some cells: the planes
    // that a state's fills and masks paint are kept from one to the next while those left out stay
    // clean, as a line of glyphs over the erase comes.
    const Planes runs =
        paintMasks<Bits>(format, seed, width, height, {.plain = true, .erase = true, .widest = widest, .runs = true});
    for (const Way way :
         {Way{.erase = true, .held = true}, Way{.bytes = true, .spans = true, .erase = true, .held = true},
          Way{.bytes = true, .spans = true, .erase = true, .held = true, .maskedStores = false}}) {
      Way w = way;
      w.widest = widest;
      w.runs = true;
      ASSERT_EQ(paintMasks<Bits>(format, seed, width, height, w).words, runs.words) << "runs";
    }
  }
}

// How a run's rows are given: as one trapezoid, as a span a row, as rectangles of one to four rows,
// or as rectangles of five to twelve, whose rows share the stores of their length.
enum class Marks { Trapezoid, Spans, Rects, TallRects };
// Which loops paint them: the solid loops, the general row loop (under a clip mask of all ones), or
// the solid loops of a batch of rows, each span or rectangle given as a trapezoid of upright sides.
enum class Route { Solid, General, Batch };

// A run of `length` pixels starting at every pixel of a plane's word and so ending at every one: a
// trapezoid whose rows move one pixel right from above the band to below it, under a plain copy
// or a code that reads what the planes hold; or spans or rectangles that step further right, from
// past the band's left edge to past its right one. `held` tells the core what the planes hold
// first. The planes, the coverage plane and, held, the dirty cells and the dirty rows.
template <int Bits>
std::vector<std::vector<Word>> paintRun(const BandFormat& format, std::int32_t length, Route route, bool held,
                                        Marks marks) {
  const bool plain = route == Route::General;
  std::mt19937 random(static_cast<std::uint32_t>(length * 131 + Bits));
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  constexpr std::int32_t kTop = 300, kHeight = 40, kWidth = 190;
  const std::int64_t strideWords = (std::int64_t{kWidth} * Bits + 31) / 32 + 1, coverageWords = (kWidth + 31) / 32;
  std::vector<std::vector<Word>> planes(format.planes.size() + 1);
  std::vector<typename BandCore<Bits>::PlaneTarget> targets;
  for (std::size_t p = 0; p < format.planes.size(); ++p) {
    planes[p].resize(static_cast<std::size_t>(strideWords * kHeight));
    for (Word& word : planes[p]) word = static_cast<Word>(random());
    targets.push_back({planes[p].data(), strideWords, format.planes[p].type});
  }
  planes.back().resize(static_cast<std::size_t>(coverageWords * kHeight));
  pmContext memory;
  BandCore<Bits> core(memory, format);
  EXPECT_TRUE(core.attach(0, kTop, kWidth, kHeight, targets,
                          typename BandCore<Bits>::PlaneTarget{planes.back().data(), coverageWords, Plane::Coverage}));
  const std::int64_t cellWords = ((kWidth + 31) / 32 + 31) / 32;
  std::vector<Word> cells(static_cast<std::size_t>(cellWords * kHeight));
  if (held) core.holdPlanes(0x00, 0, kHeight - 1, {}, cells.data());
  const std::vector<Word> ones(static_cast<std::size_t>(coverageWords * (kHeight + 16)), ~Word{0});
  const BitRows clipMask{ones.data(), coverageWords, 0, kTop - 8, static_cast<std::int32_t>(coverageWords * 32),
                         kHeight + 16};
  core.setClip({0, kTop, kWidth - 1, kTop + kHeight - 1}, plain ? std::optional<BitRows>(clipMask) : std::nullopt);
  const std::array<std::uint8_t, 8> codes{0xF0, 0xF0, 0xCC, 0x66, 0x00, 0xFF, 0x5A, 0xB8};
  core.setRop(length % 5 == 0 ? static_cast<std::uint8_t>(pick(0, 255)) : codes[static_cast<std::size_t>(length) % 8]);
  std::array<std::uint8_t, 4> levels{};
  for (std::uint8_t& level : levels) level = pick(0, 2) == 0 ? 0 : pick(0, 2) == 0 ? 255 : pick(1, 254);
  core.setColor(std::span(levels).first(format.components), false);
  const std::int32_t left = pick(-3, kWidth - length - kHeight - 8);
  if (marks == Marks::Trapezoid)
    core.fillTrapezoid(kTop - 4, kHeight + 8,
                       [&](std::int32_t k) { return std::pair{left + k, left + k + length - 1}; });
  const std::int32_t step = (kWidth + length) / (kHeight + 8) + 1;
  for (std::int32_t k = 0, rows = 1; marks != Marks::Trapezoid && k < kHeight + 8; k += rows) {
    rows = marks == Marks::Spans ? 1 : marks == Marks::TallRects ? 5 + k % 8 : 1 + k % 4;
    const std::int32_t x0 = 2 - length + k * step, y = kTop - 4 + k;
    if (route == Route::Batch)
      core.fillTrapezoid(y, rows, [&](std::int32_t) { return std::pair{x0, x0 + length - 1}; });
    else if (marks == Marks::Spans)
      core.fillSpan(y, x0, x0 + length - 1);
    else
      core.fillRect({x0, y, x0 + length - 1, y + rows - 1});
  }
  if (held) {
    const auto account = core.heldPlanes();
    planes.push_back(cells);
    planes.push_back({static_cast<Word>(account.dirtyTop), static_cast<Word>(account.dirtyBottom)});
  }
  return planes;
}

template <int Bits>
void compareRuns(const BandFormat& format) {
  for (const Marks marks : {Marks::Trapezoid, Marks::Spans, Marks::Rects, Marks::TallRects}) {
    for (std::int32_t length = 1; length <= 70; ++length) {
      for (const bool held : {false, true}) {
        SCOPED_TRACE(testing::Message() << length << " pixels" << (held ? ", held" : "") << ", marks "
                                        << static_cast<int>(marks));
        std::vector<std::vector<Word>> solid = paintRun<Bits>(format, length, Route::Solid, held, marks);
        std::vector<std::vector<Word>> general = paintRun<Bits>(format, length, Route::General, held, marks);
        // The solid loops mark the cells of a batch's box, and only for planes given a byte other
        // than the one held: spans and rectangles mark those of the same rows as a batch.
        if (held && marks != Marks::Trapezoid) {
          ASSERT_EQ(solid, paintRun<Bits>(format, length, Route::Batch, held, marks));
        }
        if (held) solid.erase(solid.end() - 2), general.erase(general.end() - 2);
        ASSERT_EQ(solid, general);
      }
    }
  }
}

// Calls compare.template operator()<Bits>(format) for every format without tags, at its depth,
// until one fails. Without screens the formats that screen paint solid words too.
template <typename Compare>
void forEachColorFormat(Compare&& compare) {
  for (const BandFormat& format : DLBandFormats()) {
    if (format.tag) continue;
    SCOPED_TRACE(testing::Message() << "format " << format.code);
    switch (format.bits) {
      case 1: compare.template operator()<1>(format); break;
      case 2: compare.template operator()<2>(format); break;
      case 4: compare.template operator()<4>(format); break;
      case 8: compare.template operator()<8>(format); break;
      default: compare.template operator()<32>(format); break;
    }
    if (testing::Test::HasFailure()) return;
  }
}

// Runs on 8-bit planes of a page's width, short and long, at every offset, some empty or reaching
// past the band, under the codes that read only the paint and one that reads the planes, over
// planes of noise or over planes held at 0, where a plane painted 0 is left out: each byte against
// the code worked out here, D' = P, NOT P, black, white or P XOR D, with ink complemented.
void compareWideRows(const BandFormat& format) {
  constexpr std::int32_t kTop = 256, kHeight = 128;
  const bool ink = format.polarity == Polarity::Ink;
  const auto code = [&](std::uint8_t rop3, std::uint8_t p, std::uint8_t d) -> std::uint8_t {
    if (ink) p = static_cast<std::uint8_t>(~p), d = static_cast<std::uint8_t>(~d);
    std::uint8_t out = 0;
    switch (rop3) {
      case 0xF0: out = p; break;
      case 0x0F: out = static_cast<std::uint8_t>(~p); break;
      case 0x00: out = 0; break;
      case 0xFF: out = 0xFF; break;
      default: out = static_cast<std::uint8_t>(p ^ d); break;  // 0x5A
    }
    return ink ? static_cast<std::uint8_t>(~out) : out;
  };
  for (const std::int32_t width : {2550, 4961}) {
    for (const std::uint8_t rop3 : {0xF0, 0x0F, 0x00, 0xFF, 0x5A}) {
      for (const bool held : {false, true}) {
        SCOPED_TRACE(testing::Message() << width << " wide, code " << int{rop3} << (held ? ", held" : ""));
        std::mt19937 random(static_cast<std::uint32_t>(width + rop3 * 7 + (held ? 1 : 0)));
        const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        // Under one of the codes the planes' rows have different strides, which the planes' shared
        // walk must not assume.
        std::vector<std::int64_t> strides;
        for (std::size_t p = 0; p < format.planes.size(); ++p)
          strides.push_back((std::int64_t{width} + 3) / 4 + 1 + (rop3 == 0x0F ? static_cast<std::int64_t>(p) : 0));
        std::vector<std::vector<Word>> planes(format.planes.size());
        std::vector<BandCore<8>::PlaneTarget> targets;
        for (std::size_t p = 0; p < planes.size(); ++p) {
          const std::int64_t strideWords = strides[p];
          planes[p].resize(static_cast<std::size_t>(strideWords * kHeight));
          for (Word& word : planes[p]) word = held ? 0 : static_cast<Word>(random());
          targets.push_back({planes[p].data(), strideWords, format.planes[p].type});
        }
        std::vector<std::vector<Word>> expected = planes;
        pmContext memory;
        BandCore<8> core(memory, format);
        ASSERT_TRUE(core.attach(0, kTop, width, kHeight, targets, std::nullopt));
        const std::int64_t cellWords = ((width + 31) / 32 + 31) / 32;
        std::vector<Word> cells(static_cast<std::size_t>(cellWords * kHeight), 0);
        if (held) core.holdPlanes(0x00, kHeight, -1, {}, cells.data());
        core.setClip({0, kTop, width - 1, kTop + kHeight - 1}, std::nullopt);
        core.setRop(rop3);
        for (int shape = 0; shape < 60; ++shape) {
          std::array<std::uint8_t, 4> levels{};
          for (std::uint8_t& level : levels)
            level = static_cast<std::uint8_t>(pick(0, 2) == 0 ? 0 : pick(0, 2) == 0 ? 255 : pick(1, 254));
          core.setColor(std::span(levels).first(format.components), false);
          const std::int32_t y = kTop + pick(-40, kHeight - 1), rows = pick(1, 200);
          std::vector<std::pair<std::int32_t, std::int32_t>> runs(static_cast<std::size_t>(rows));
          for (auto& [x0, x1] : runs) {
            const int kind = pick(0, 9);
            x0 = pick(-20, width + 3);
            const std::int32_t length = kind == 0 ? -pick(0, 3) : kind < 8 ? pick(1, 24) : pick(25, width + 40);
            x1 = x0 + length - 1;
          }
          core.fillTrapezoid(y, rows, [&](std::int32_t k) { return runs[static_cast<std::size_t>(k)]; });
          // A colour without ink draws nothing, but under the code that gives full ink whatever it is.
          const auto components = std::span(levels).first(format.components);
          if (rop3 != 0x00 && std::all_of(components.begin(), components.end(),
                                          [&](std::uint8_t level) { return level == (ink ? 0 : 255); }))
            continue;
          for (std::int32_t k = 0; k < rows; ++k) {
            const std::int32_t row = y + k - kTop;
            if (row < 0 || row >= kHeight) continue;
            const auto [x0, x1] = runs[static_cast<std::size_t>(k)];
            for (std::size_t p = 0; p < planes.size(); ++p) {
              const std::uint8_t level = levels[format.planes[p].component];
              auto* bytes = reinterpret_cast<std::uint8_t*>(expected[p].data() + row * strides[p]);
              for (std::int32_t x = std::max(x0, 0); x <= std::min(x1, width - 1); ++x)
                bytes[x] = code(rop3, level, bytes[x]);
            }
          }
        }
        for (std::size_t p = 0; p < planes.size(); ++p) ASSERT_EQ(planes[p], expected[p]) << "plane " << p;
      }
    }
  }
}

// The planes of a band `height` rows high, each row a word longer than its pixels, that hold a byte
// (0 or 0xFF, picked) but in a few random cells of every row, which `cells` marks; and their targets.
template <int Bits>
struct DirtyBand {
  Planes planes;
  std::uint8_t value = 0;
  std::vector<Word> cells;
  std::int64_t cellWords = 0;
  std::vector<typename BandCore<Bits>::PlaneTarget> targets;
};

template <int Bits>
DirtyBand<Bits> dirtyBand(const BandFormat& format, std::int32_t width, std::int32_t height, std::mt19937& random) {
  DirtyBand<Bits> band;
  band.planes.strideWords = (std::int64_t{width} * Bits + 31) / 32 + 1;
  for (const PlaneColor& color : format.planes) {
    band.planes.words.emplace_back(static_cast<std::size_t>(band.planes.strideWords * height));
    band.targets.push_back({band.planes.words.back().data(), band.planes.strideWords, color.type});
  }
  band.value = std::uniform_int_distribution<int>(0, 1)(random) == 0 ? 0x00 : 0xFF;
  band.cellWords = ((width + 31) / 32 + 31) / 32;
  band.cells.resize(static_cast<std::size_t>(band.cellWords * height));
  dirtyCells<Bits>(random, band.planes, band.value, width, 0, height - 1, band.cells, band.cellWords);
  return band;
}

// A band of `height` rows from page row `top` whose planes hold a random byte, 0 or 0xFF, but in
// random cells of every row, which the core is told and then erases; with a clip mask of all ones
// over the band, for the general row loop.
template <int Bits>
struct ErasedBand {
  ErasedBand(const BandFormat& format, std::mt19937& random, std::int32_t width, std::int32_t top, std::int32_t height,
             std::int64_t strideWords)
      : value(std::uniform_int_distribution<int>(0, 1)(random) == 0 ? 0x00 : 0xFF),
        cellWords(((width + 31) / 32 + 31) / 32),
        cells(static_cast<std::size_t>(cellWords * height)),
        core(memory, format),
        ones(static_cast<std::size_t>((width + 31) / 32 * height), ~Word{0}),
        clipMask{ones.data(), (width + 31) / 32, 0, top, static_cast<std::int32_t>((width + 31) / 32 * 32), height} {
    planes.strideWords = strideWords;
    std::vector<typename BandCore<Bits>::PlaneTarget> targets;
    for (const PlaneColor& color : format.planes) {
      planes.words.emplace_back(static_cast<std::size_t>(planes.strideWords * height));
      targets.push_back({planes.words.back().data(), planes.strideWords, color.type});
    }
    dirtyCells<Bits>(random, planes, value, width, 0, height - 1, cells, cellWords);
    EXPECT_TRUE(core.attach(0, top, width, height, targets, std::nullopt));
    core.holdPlanes(value, 0, height - 1, {}, cells.data());
    core.fillPlanes(value);
  }
  // The planes, after the core's account of what they hold is checked.
  Planes finish(std::int32_t width, std::int32_t height) {
    expectHeld<Bits>(core.heldPlanes(), value, planes, width, height, cells, cellWords);
    return std::move(planes);
  }

  Planes planes;
  std::uint8_t value;
  std::int64_t cellWords;
  std::vector<Word> cells;
  pmContext memory;
  BandCore<Bits> core;
  std::vector<Word> ones;
  BitRows clipMask;
};

// How a scene of one colour's shapes is painted: the colour set once for them, set anew before each
// shape, or set once under a clip mask of all ones (the general row loop).
enum class ColorWay { Once, EachShape, Plain };

// A band of a page's width over planes erased to a held byte, in groups of shapes of one colour and
// ROP (its components often the held byte, so that the fills leave their planes as they are); among
// the shapes, erases, and rasters that change some of those planes, which the shapes after them must
// paint. The planes, after the core's account of what they hold is checked.
template <int Bits>
Planes paintColorRuns(const BandFormat& format, std::int32_t width, std::uint32_t seed, ColorWay way) {
  std::mt19937 random(seed);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  constexpr std::int32_t kTop = 1024, kHeight = 128;
  ErasedBand<Bits> band(format, random, width, kTop, kHeight, (std::int64_t{width} * Bits + 31) / 32 + 1);
  BandCore<Bits>& core = band.core;
  const std::uint8_t value = band.value;
  core.setClip({0, kTop, width - 1, kTop + kHeight - 1},
               way == ColorWay::Plain ? std::optional<BitRows>(band.clipMask) : std::nullopt);
  std::vector<std::vector<std::uint8_t>> samples;
  for (int group = 0; group < 16; ++group) {
    // A copy of the source changes what the raster covers, and fills under it give full ink.
    core.setRop(std::array<std::uint8_t, 4>{0xF0, 0xB8, 0xCC, 0xCC}[static_cast<std::size_t>(pick(0, 3))]);
    std::array<std::uint8_t, 4> levels{};
    for (std::uint8_t& level : levels)
      level = static_cast<std::uint8_t>(pick(0, 2) != 0 ? value : pick(0, 1) == 0 ? 255 - value : pick(1, 254));
    const auto components = std::span(levels).first(format.components);
    core.setColor(components, false);
    for (int shape = 0; shape < 12; ++shape) {
      if (way == ColorWay::EachShape) core.setColor(components, false);
      if (pick(0, 9) == 0) {
        // An erase in the middle of the colour's shapes: the planes are clean again.
        core.fillPlanes(value);
        continue;
      }
      if (pick(0, 3) != 0) {
        const std::int32_t top = kTop + pick(-20, kHeight - 1), rows = pick(1, 160);
        const std::int32_t left = pick(-30, width), length = pick(-2, pick(0, 1) == 0 ? 40 : width);
        const std::int32_t leftStep = pick(-3, 3), rightStep = pick(-3, 3);
        core.fillTrapezoid(
            top, rows, [&](std::int32_t k) { return std::pair{left + k * leftStep, left + length + k * rightStep}; });
        continue;
      }
      // A raster of bytes (words at 32 bits) for some of the planes.
      RasterView view;
      view.width = pick(1, 1500);
      view.height = pick(1, 60);
      view.x = pick(-40, width);
      view.y = kTop + pick(-10, kHeight);
      std::vector<SamplePlane> rasterPlanes;
      for (const PlaneColor& color : format.planes) {
        if (pick(0, 2) == 0) continue;
        const int bits = color.type == Plane::Rgb32 ? 32 : 8;
        const std::int64_t stride = std::int64_t{view.width} * bits / 8;
        samples.emplace_back(static_cast<std::size_t>(stride * view.height));
        for (std::uint8_t& sample : samples.back()) sample = static_cast<std::uint8_t>(random());
        rasterPlanes.push_back({color.type, bits, view.width, view.height, stride, samples.back().data()});
      }
      view.colors = rasterPlanes;
      view.entries = static_cast<std::uint32_t>(rasterPlanes.size());
      core.drawRaster(view);
      // Often a shape over part of it follows.
      if (pick(0, 1) == 0) {
        const std::int32_t left = view.x + pick(-20, view.width), right = left + pick(0, view.width);
        core.fillTrapezoid(view.y + pick(-5, view.height), pick(1, view.height),
                           [&](std::int32_t k) { return std::pair{left + k, right - k}; });
      }
    }
  }
  return band.finish(width, kHeight);
}

// Glyph-like masks with their bytes and spans: rows of one span or of two stems, some rows empty.
struct TestGlyph {
  std::int32_t width = 0, height = 0;
  std::int64_t strideWords = 0;
  std::vector<Word> bits;
  std::vector<std::uint8_t> bytes, spans;
};

TestGlyph makeGlyph(std::mt19937& random, std::int32_t width, std::int32_t height) {
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  TestGlyph glyph{width, height, (width + 31) / 32, {}, {}, {}};
  glyph.bits.assign(static_cast<std::size_t>(glyph.strideWords * height), 0);
  const std::int32_t stem = std::max(1, std::min(width, pick(2, 10)));
  for (std::int32_t y = 0; y < height; ++y) {
    const int kind = pick(0, 5);
    std::int32_t first = width, last = -1;
    const auto set = [&](std::int32_t from, std::int32_t to) {
      for (std::int32_t x = std::max(from, 0); x <= std::min(to, width - 1); ++x) {
        glyph.bits[static_cast<std::size_t>(y * glyph.strideWords + x / 32)] |= Word{1} << (31 - x % 32);
        first = std::min(first, x);
        last = std::max(last, x);
      }
    };
    if (kind == 1) {
      set(0, width - 1);
    } else if (kind < 4) {
      set(0, stem - 1);
      set(width - stem, width - 1);
    } else if (kind == 4) {
      const std::int32_t at = pick(0, width - 1);
      set(at, at + pick(0, stem));
    }
    for (std::int32_t x = 0; x < width; ++x)
      glyph.bytes.push_back(
          x >= first && x <= last &&
                  (glyph.bits[static_cast<std::size_t>(y * glyph.strideWords + x / 32)] >> (31 - x % 32) & 1) != 0
              ? 0xFF
              : 0);
    glyph.spans.push_back(static_cast<std::uint8_t>(last < 0 ? 1 : first));
    glyph.spans.push_back(static_cast<std::uint8_t>(last < 0 ? 0 : last));
  }
  return glyph;
}

// Lines of glyphs, left to right as text is painted, over a band of a page's width erased to a held
// byte: some glyphs overlap the one before, as italic and kerned ones do, some are cut by the band's
// edges, its right end or the clip, some are narrower than a vector; the colour changes now and
// then, and among the glyphs come fills, rasters and erases. With `plain`, through the general row
// loop (a clip mask of all ones). The planes, after the core's account of what they hold is checked.
template <int Bits>
Planes paintTextLines(const BandFormat& format, std::int32_t width, std::uint32_t seed, bool plain) {
  std::mt19937 random(seed);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  constexpr std::int32_t kTop = 2048, kHeight = 128;
  const std::int64_t strideWords = (std::int64_t{width} * Bits + 31) / 32 + pick(0, 1);
  ErasedBand<Bits> band(format, random, width, kTop, kHeight, strideWords);
  BandCore<Bits>& core = band.core;
  const std::uint8_t value = band.value;
  core.allowMaskedStores(false);
  const auto clipTo = [&](Box box, bool masked) {
    core.setClip(box, plain || masked ? std::optional<BitRows>(band.clipMask) : std::nullopt);
  };
  const auto color = [&](bool ink) {
    std::array<std::uint8_t, 4> levels{};
    // Full ink, as most text is; else often the held byte, which leaves a plane as it is.
    const std::uint8_t full = format.polarity == Polarity::Ink ? 255 : 0;
    for (std::uint8_t& level : levels)
      level = static_cast<std::uint8_t>(ink ? full : pick(0, 1) == 0 ? value : pick(0, 255));
    core.setColor(std::span(levels).first(format.components), false);
  };
  core.setRop(0xB8);  // the renderers' code for glyphs
  color(true);
  std::vector<TestGlyph> glyphs;
  for (int i = 0; i < 24; ++i) glyphs.push_back(makeGlyph(random, pick(1, 70), pick(1, 90)));
  std::vector<std::uint8_t> samples;
  for (int line = 0; line < 6; ++line) {
    // Lines start above the band, inside it and near its foot; the clip cuts some of them, and
    // some go through the row loop under a clip mask.
    const std::int32_t baseline = kTop + pick(-60, kHeight + 40);
    const bool cut = pick(0, 2) == 0;
    clipTo(cut ? Box{pick(0, width / 3), kTop + pick(-5, kHeight / 2), pick(width / 2, width + 10),
                     kTop + pick(kHeight / 2, kHeight + 5)}
               : Box{0, kTop, width - 1, kTop + kHeight - 1},
           pick(0, 3) == 0);
    for (std::int32_t x = pick(-30, 60); x < width + 20;) {
      const TestGlyph& glyph = glyphs[static_cast<std::size_t>(pick(0, static_cast<int>(glyphs.size()) - 1))];
      // Now and then something else, where the next glyphs go.
      const int event = pick(0, 99);
      if (event == 0) {
        core.fillPlanes(value);
      } else if (event == 1) {
        const std::int32_t left = x + pick(-10, 40), right = left + pick(0, 60);
        core.fillTrapezoid(baseline - 70, pick(1, 90), [&](std::int32_t) { return std::pair{left, right}; });
      } else if (event == 2) {
        RasterView view;
        view.width = pick(1, 200);
        view.height = pick(1, 60);
        view.x = x + pick(-10, 40);
        view.y = baseline - view.height;
        const int bits = format.planes[0].type == Plane::Rgb32 ? 32 : 8;
        const std::int64_t stride = std::int64_t{view.width} * bits / 8;
        samples.assign(static_cast<std::size_t>(stride * view.height), 0);
        for (std::uint8_t& sample : samples) sample = static_cast<std::uint8_t>(random());
        const std::array<SamplePlane, 1> rasterPlanes{
            SamplePlane{format.planes[0].type, bits, view.width, view.height, stride, samples.data()}};
        view.colors = rasterPlanes;
        view.entries = 1;
        core.setRop(0xCC);  // a copy of the samples
        core.drawRaster(view);
        core.setRop(0xB8);
      } else if (event < 15) {
        color(pick(0, 1) == 0);
      }
      core.maskFill({glyph.bits.data(), glyph.strideWords, x, baseline - glyph.height + pick(0, 20), glyph.width,
                     glyph.height, glyph.bytes.data(), glyph.spans.data()});
      // Most glyphs start past the one before; some overlap it, often by its last column.
      const int overlap = pick(0, 9);
      x += glyph.width + (overlap < 2 ? -1 : overlap < 4 ? -pick(2, 12) : pick(0, 12));
    }
  }
  return band.finish(width, kHeight);
}

TEST(BandSolid, LinesOfGlyphsOverAnErasedBandPaintTheBytesOfTheGeneralRowLoop) {
  forEachColorFormat([]<int Bits>(const BandFormat& format) {
    if (Bits != 8 && Bits != 32) return;
    for (const std::int32_t width : {2550, 4961}) {
      for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(testing::Message() << width << " wide, seed " << seed);
        const std::uint32_t scene = seed * 7919 + static_cast<std::uint32_t>(width);
        ASSERT_EQ(paintTextLines<Bits>(format, width, scene, false).words,
                  paintTextLines<Bits>(format, width, scene, true).words);
      }
    }
  });
}

// Bands of text one after another in the same planes, as the band loop draws them: `kept`, each
// band is told what the one before left (the core's account and dirty cells), erases that and
// paints its glyphs; else each band paints over planes filled whole. The lines are dense or sparse,
// their glyphs up to 250 pixels wide and taller than a band, across band and cell edges, in black
// or a colour, by masked stores or blends. The planes after each band.
template <int Bits>
std::vector<std::vector<std::vector<Word>>> paintTextBands(const BandFormat& format, std::int32_t width,
                                                           std::uint32_t seed, bool kept, bool maskedStores) {
  std::mt19937 random(seed);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  constexpr std::int32_t kHeight = 128;
  const std::int64_t strideWords = (std::int64_t{width} * Bits + 31) / 32 + pick(0, 1);
  const std::int64_t cellWords = ((width + 31) / 32 + 31) / 32;
  const std::uint8_t value = pick(0, 1) == 0 ? 0x00 : 0xFF;
  std::vector<std::vector<Word>> planes(format.planes.size(),
                                        std::vector<Word>(static_cast<std::size_t>(strideWords * kHeight)));
  for (std::vector<Word>& words : planes)
    for (Word& word : words) word = static_cast<Word>(random());
  std::vector<TestGlyph> glyphs;
  for (int i = 0; i < 30; ++i) glyphs.push_back(makeGlyph(random, pick(1, i < 4 ? 250 : 70), pick(1, 160)));
  std::vector<Word> cells(static_cast<std::size_t>(cellWords * kHeight));
  typename BandCore<Bits>::HeldPlanes held;
  std::vector<std::vector<std::vector<Word>>> bands;
  for (std::int32_t top = 0; top < 6 * kHeight; top += kHeight) {
    pmContext memory;
    BandCore<Bits> core(memory, format);
    core.allowMaskedStores(maskedStores);
    std::vector<typename BandCore<Bits>::PlaneTarget> targets;
    for (std::size_t p = 0; p < planes.size(); ++p)
      targets.push_back({planes[p].data(), strideWords, format.planes[p].type});
    EXPECT_TRUE(core.attach(0, top, width, kHeight, targets, std::nullopt));
    if (kept) {
      std::array<bool, 4> clean{};
      std::copy(held.clean.begin(), held.clean.end(), clean.begin());
      core.holdPlanes(top == 0 ? std::nullopt : held.value, held.dirtyTop, held.dirtyBottom,
                      std::span(clean).first(held.clean.size()), cells.data());
      core.letFillsWait();
    }
    core.fillPlanes(value);
    core.setRop(0xB8);  // the renderers' code for glyphs
    const bool dense = pick(0, 1) == 0;
    for (std::int32_t baseline = top - 80 + pick(0, 60); baseline < top + kHeight + 160;
         baseline += dense ? pick(40, 110) : pick(100, 300)) {
      std::array<std::uint8_t, 4> levels{};
      const bool black = pick(0, 2) != 0;
      for (std::uint8_t& level : levels)
        level = static_cast<std::uint8_t>(black ? (format.polarity == Polarity::Ink ? 255 : 0) : pick(0, 255));
      core.setColor(std::span(levels).first(format.components), false);
      for (std::int32_t x = pick(-40, 400); x < width + 20;) {
        const TestGlyph& glyph = glyphs[static_cast<std::size_t>(pick(0, static_cast<int>(glyphs.size()) - 1))];
        core.maskFill({glyph.bits.data(), glyph.strideWords, x, baseline - glyph.height + pick(0, 30), glyph.width,
                       glyph.height, glyph.bytes.data(), glyph.spans.data()});
        x += glyph.width + (pick(0, 9) == 0 ? pick(20, 400) : pick(-3, 12));
      }
    }
    core.finishFill();
    held = core.heldPlanes();
    bands.push_back(planes);
  }
  return bands;
}

TEST(BandSolid, BandsOfTextOverTheBandBeforeGiveTheBytesOfBandsOverPlanesFilledWhole) {
  forEachColorFormat([]<int Bits>(const BandFormat& format) {
    for (const std::int32_t width : {2550, 4961, 700})
      for (const bool maskedStores : {true, false})
        for (std::uint32_t seed = 1; seed <= 2; ++seed) {
          SCOPED_TRACE(testing::Message() << width << " wide, seed " << seed << (maskedStores ? "" : ", blends"));
          const std::uint32_t scene = seed * 104729 + static_cast<std::uint32_t>(width);
          ASSERT_EQ(paintTextBands<Bits>(format, width, scene, true, maskedStores),
                    paintTextBands<Bits>(format, width, scene, false, maskedStores));
        }
  });
}

// A glyph of full rows, then an 8-pixel glyph whose rows hold one pixel, starting on the first's
// last columns or just past them: a row shorter than a vector is painted as one inside its box,
// which then begins on pixels that the first glyph painted. In black on white, as the general row
// loop paints them.
TEST(BandSolid, AGlyphStartingOnTheColumnsOfTheOneBeforeKeepsTheirPixels) {
  const auto formats = DLBandFormats();
  const auto format = std::find_if(formats.begin(), formats.end(), [](const BandFormat& f) { return f.bits == 32; });
  ASSERT_NE(format, formats.end());
  constexpr std::int32_t kTop = 640, kWidth = 2550, kHeight = 16;
  const auto paint = [&](std::int32_t gap, std::int32_t only, bool plain) {
    std::vector<Word> words(static_cast<std::size_t>(kWidth * kHeight));
    const std::array<BandCore<32>::PlaneTarget, 1> targets{{{words.data(), kWidth, format->planes[0].type}}};
    pmContext memory;
    BandCore<32> core(memory, *format);
    EXPECT_TRUE(core.attach(0, kTop, kWidth, kHeight, targets, std::nullopt));
    core.fillPlanes(0xFF);
    const std::vector<Word> ones(static_cast<std::size_t>((kWidth + 31) / 32 * kHeight), ~Word{0});
    core.setClip({0, kTop, kWidth - 1, kTop + kHeight - 1},
                 plain ? std::optional<BitRows>(BitRows{ones.data(), (kWidth + 31) / 32, 0, kTop, kWidth, kHeight})
                       : std::nullopt);
    const std::array<std::uint8_t, 4> black{};
    core.setColor(std::span(black).first(format->components), false);
    const std::vector<Word> full(kHeight, 0xFFFFF000);  // 20 columns
    const std::vector<std::uint8_t> fullBytes(20 * kHeight, 0xFF);
    std::vector<std::uint8_t> fullSpans, oneBytes(8 * kHeight, 0), oneSpans;
    for (std::int32_t y = 0; y < kHeight; ++y) {
      fullSpans.insert(fullSpans.end(), {0, 19});
      oneBytes[static_cast<std::size_t>(y * 8 + only)] = 0xFF;
      oneSpans.insert(oneSpans.end(), {static_cast<std::uint8_t>(only), static_cast<std::uint8_t>(only)});
    }
    const std::vector<Word> one(kHeight, Word{1} << (31 - only));
    core.maskFill({full.data(), 1, 100, kTop, 20, kHeight, fullBytes.data(), fullSpans.data()});
    core.maskFill({one.data(), 1, 100 + 20 + gap, kTop, 8, kHeight, oneBytes.data(), oneSpans.data()});
    return words;
  };
  for (const std::int32_t gap : {-8, -7, -2, -1, 0, 1})
    for (const std::int32_t only : {0, 7}) {
      SCOPED_TRACE(testing::Message() << "gap " << gap << ", pixel " << only);
      ASSERT_EQ(paint(gap, only, false), paint(gap, only, true));
    }
}

// A glyph mask at column x and band row y, over planes of noise whose rows end at the band's
// width and run on into guard words past the last row, under a clip rectangle that may cut its
// columns, in a colour and code of the case; painted by masked stores where the processor has
// them or by blends, from the mask's bytes or its bits alone, or through the general row loop
// (`plain`). The planes with their guard words.
template <int Bits>
std::vector<std::vector<Word>> paintMaskEdge(const BandFormat& format, const TestGlyph& glyph, std::int32_t x,
                                             std::int32_t y, Box clip, std::uint8_t rop, std::uint8_t level, bool plain,
                                             bool maskedStores, bool bytes) {
  constexpr std::int32_t kTop = 512, kWidth = 200, kHeight = 6;
  constexpr std::int64_t kStride = (std::int64_t{kWidth} * Bits + 31) / 32, kGuardWords = 40;
  std::mt19937 random(static_cast<std::uint32_t>(glyph.width * 977 + x));
  std::vector<std::vector<Word>> planes(format.planes.size(),
                                        std::vector<Word>(static_cast<std::size_t>(kStride * kHeight + kGuardWords)));
  std::vector<typename BandCore<Bits>::PlaneTarget> targets;
  for (std::size_t p = 0; p < planes.size(); ++p) {
    for (Word& word : planes[p]) word = static_cast<Word>(random());
    targets.push_back({planes[p].data(), kStride, format.planes[p].type});
  }
  pmContext memory;
  BandCore<Bits> core(memory, format);
  core.allowMaskedStores(maskedStores);
  EXPECT_TRUE(core.attach(0, kTop, kWidth, kHeight, targets, std::nullopt));
  const std::vector<Word> ones(static_cast<std::size_t>((kWidth + 31) / 32 * kHeight), ~Word{0});
  const BitRows clipMask{ones.data(), (kWidth + 31) / 32, 0, kTop, (kWidth + 31) / 32 * 32, kHeight};
  core.setClip({clip.x0, kTop + clip.y0, clip.x1, kTop + clip.y1},
               plain ? std::optional<BitRows>(clipMask) : std::nullopt);
  core.setRop(rop);
  const std::array<std::uint8_t, 4> levels{level, level, static_cast<std::uint8_t>(255 - level), level};
  core.setColor(std::span(levels).first(format.components), false);
  core.maskFill({glyph.bits.data(), glyph.strideWords, x, kTop + y, glyph.width, glyph.height,
                 bytes ? glyph.bytes.data() : nullptr, bytes ? glyph.spans.data() : nullptr});
  return planes;
}

// Glyph masks of every width about a group of 32 pixels, from every column of a group at the
// band's left and ending on every column about its right edge, cut by the band's rows and by clips
// that end inside them, or with their first and last rows inside the band: from their bytes (at
// 32 bits by masked stores and by blends) and from their bits, each pixel as the general row loop
// paints it and no word past the planes, in colours and codes that only set the pixels and in one
// that reads them.
TEST(BandSolid, GlyphMasksAtTheEdgesOfTheirGroupsAndOfTheBandPaintTheBytesOfTheGeneralRowLoop) {
  forEachColorFormat([]<int Bits>(const BandFormat& format) {
    if (Bits != 1 && Bits != 8 && Bits != 32) return;
    constexpr std::int32_t kWidth = 200;
    struct Case {
      std::uint8_t rop, level;
    };
    constexpr std::array<Case, 4> kCases{{{0xB8, 0}, {0xCC, 255}, {0xF0, 77}, {0x66, 200}}};
    std::mt19937 random(Bits);
    for (const std::int32_t width : {1, 7, 8, 31, 32, 33, 63, 64, 65, 97, 200}) {
      // One taller than the band from the row above it, one of four rows inside it.
      const TestGlyph tall = makeGlyph(random, width, 9), short4 = makeGlyph(random, width, 4);
      std::vector<std::int32_t> starts;
      for (std::int32_t x = -33; x <= 33; ++x) starts.push_back(x);
      for (std::int32_t x = kWidth - width - 33; x <= kWidth - width + 2; ++x) starts.push_back(x);
      for (const std::int32_t x : starts) {
        const bool inside = (x & 1) != 0;
        const TestGlyph& glyph = inside ? short4 : tall;
        const std::int32_t y = inside ? 1 : -1;
        for (const Box clip : {Box{0, 0, kWidth - 1, 5}, Box{x + 3, 1, x + width - 4, 4}}) {
          for (const Case& c : kCases) {
            SCOPED_TRACE(testing::Message() << width << " wide at " << x << ", clip " << clip.x0 << " to " << clip.x1
                                            << ", code " << int{c.rop});
            const auto plain = paintMaskEdge<Bits>(format, glyph, x, y, clip, c.rop, c.level, true, false, true);
            for (const bool maskedStores : {true, false}) {
              if (Bits != 8 && Bits != 32 && !maskedStores) continue;
              for (const bool bytes : {true, false})
                ASSERT_EQ(paintMaskEdge<Bits>(format, glyph, x, y, clip, c.rop, c.level, false, maskedStores, bytes),
                          plain)
                    << (maskedStores ? "masked stores" : "blends") << (bytes ? ", bytes" : ", bits");
            }
          }
        }
      }
    }
  });
}

// What a band holds after a scene of trapezoids with carry bits: its planes, its coverage plane,
// its dirty cells and the core's account of them.
struct TrapezoidBand {
  Planes planes;
  std::vector<Word> coverage;
  std::vector<Word> cells;
  std::int32_t dirtyTop = 0, dirtyBottom = 0;
  std::vector<bool> clean;
};

// A band of a page's width, held at 0 or 0xFF in all but some cells, painted with thin strokes'
// pieces (a few pixels wide, a few to a few dozen rows) and large trapezoids (hundreds of rows
// across the band, past the 64 carries of a word and the rows of a batch), starting above the band
// and in it, under clips that cut them, in solid colours under ROPs that read the planes or not.
// Each trapezoid is painted either from its steps and carries, or (with `plain`) from edges worked
// out row by row from the carries one at a time. A clip mask of all ones in some groups sends the
// rows through the general row loop. With `covered` the band has a coverage plane, which the
// solid colours of one plane paint through the batch of rows; without, they paint as they walk.
template <int Bits>
TrapezoidBand paintSteppedTrapezoids(const BandFormat& format, std::int32_t width, std::mt19937 random, bool plain,
                                     bool covered = true) {
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  constexpr std::int32_t kTop = 2048, kHeight = 128;
  DirtyBand<Bits> dirty = dirtyBand<Bits>(format, width, kHeight, random);
  const std::int64_t coverageWords = (width + 31) / 32;
  std::vector<Word> coverage(static_cast<std::size_t>(coverageWords * kHeight));
  pmContext memory;
  BandCore<Bits> core(memory, format);
  std::optional<typename BandCore<Bits>::PlaneTarget> coveragePlane;
  if (covered) coveragePlane = typename BandCore<Bits>::PlaneTarget{coverage.data(), coverageWords, Plane::Coverage};
  EXPECT_TRUE(core.attach(0, kTop, width, kHeight, dirty.targets, coveragePlane));
  const std::uint8_t value = dirty.value;
  core.holdPlanes(value, 0, kHeight - 1, {}, dirty.cells.data());
  core.fillPlanes(value);
  const std::vector<Word> ones(static_cast<std::size_t>(coverageWords * kHeight), ~Word{0});
  const BitRows clipMask{ones.data(), coverageWords, 0, kTop, static_cast<std::int32_t>(coverageWords * 32), kHeight};
  std::vector<std::uint8_t> leftStream, rightStream;
  const auto paint = [&](const DLTrapezoid& trapezoid) {
    if (!plain) return core.fillTrapezoid(trapezoid);
    core.fillTrapezoid(
        trapezoid.y, trapezoid.rows,
        [&, xl = std::int64_t{trapezoid.xl}, xr = std::int64_t{trapezoid.xr}, at = 0](std::int32_t k) mutable {
          for (; at < k; ++at) {
            xl += trapezoid.dxl + (trapezoid.left.bit(static_cast<std::uint32_t>(at)) ? 1 : 0);
            xr += trapezoid.dxr + (trapezoid.right.bit(static_cast<std::uint32_t>(at)) ? 1 : 0);
          }
          return std::pair{xl, xr};
        });
  };
  for (int group = 0; group < 12; ++group) {
    const Box clip{pick(-5, width / 3), kTop + pick(-3, kHeight / 3), pick(width / 2, width + 5),
                   kTop + pick(kHeight / 2, kHeight + 3)};
    core.setClip(clip, pick(0, 3) == 0 ? std::optional<BitRows>(clipMask) : std::nullopt);
    core.setRop(std::array<std::uint8_t, 4>{0xF0, 0xF0, 0xB8, 0x5A}[static_cast<std::size_t>(pick(0, 3))]);
    std::array<std::uint8_t, 4> levels{};
    for (std::uint8_t& level : levels)
      level = static_cast<std::uint8_t>(pick(0, 2) != 0 ? value : pick(0, 1) == 0 ? 255 - value : pick(1, 254));
    core.setColor(std::span(levels).first(format.components), false);
    for (int shape = 0; shape < 40; ++shape) {
      const bool large = pick(0, 5) == 0;
      DLTrapezoid trapezoid;
      trapezoid.y = kTop + (large ? pick(-300, kHeight - 1) : pick(-40, kHeight + 2));
      trapezoid.rows = large ? pick(65, 700) : pick(1, 40);
      trapezoid.xl = pick(-30, width + 10);
      trapezoid.xr = trapezoid.xl + (large ? pick(-10, width) : pick(-2, 6));
      const std::int32_t reach = large ? 9 : 3;
      trapezoid.dxl = pick(-reach, reach);
      trapezoid.dxr = pick(-reach, reach);
      // Carries on each edge, on one only or on neither, in streams of exactly their size.
      const std::size_t bytes = DLCarryBits::streamBytes(trapezoid.y, trapezoid.rows);
      leftStream.assign(bytes, 0);
      rightStream.assign(bytes, 0);
      for (std::uint8_t& b : leftStream) b = static_cast<std::uint8_t>(random());
      for (std::uint8_t& b : rightStream) b = static_cast<std::uint8_t>(random());
      const int carried = pick(0, 3);
      if (carried != 1) trapezoid.left = DLCarryBits(leftStream, trapezoid.y, trapezoid.rows);
      if (carried != 2) trapezoid.right = DLCarryBits(rightStream, trapezoid.y, trapezoid.rows);
      paint(trapezoid);
    }
  }
  // Edges that reach a side of the clip exactly where their steps could take them at most, one
  // pixel short of it or one past it: the right edge carried on every row to the last, the left
  // edge stepping left without carries to the last, and each other edge at the first; thin and
  // wide, from the clip's top and from rows above it.
  const Box clip{width / 4 + 3, kTop, 3 * width / 4 - 5, kTop + kHeight - 1};
  core.setClip(clip, std::nullopt);
  core.setRop(0xF0);
  std::array<std::uint8_t, 4> ink{};
  ink.fill(static_cast<std::uint8_t>(255 - value));
  core.setColor(std::span(ink).first(format.components), false);
  const std::vector<std::uint8_t> carries(DLCarryBits::streamBytes(kTop - 300, 600), 0xFF);
  for (const auto& [above, rows] : {std::pair{0, 128}, std::pair{72, 200}, std::pair{0, 9}, std::pair{5, 40}})
    for (const std::int32_t step : {-3, -1, 0, 2})
      for (const std::int32_t off : {-1, 0, 1})
        for (const bool thin : {false, true}) {
          DLTrapezoid trapezoid;
          trapezoid.y = kTop - above;
          trapezoid.rows = rows;
          trapezoid.dxl = trapezoid.dxr = step;
          const std::int32_t reach = above + std::min(rows - above, kHeight) - 1;  // steps to the last row
          if (step >= 0) {
            trapezoid.xr = clip.x1 + off - reach * (step + 1);
            trapezoid.xl = thin ? trapezoid.xr - 2 : clip.x0 + off - above * step;
            trapezoid.right = DLCarryBits(carries, trapezoid.y, trapezoid.rows);
            if (thin) trapezoid.left = trapezoid.right;
          } else {
            trapezoid.xl = clip.x0 + off - reach * step;
            trapezoid.xr = thin ? trapezoid.xl + 2 : clip.x1 + off - above * step;
          }
          paint(trapezoid);
        }
  const auto account = core.heldPlanes();
  return {std::move(dirty.planes), std::move(coverage), std::move(dirty.cells),
          account.dirtyTop,        account.dirtyBottom, account.clean};
}

// Calls scene.template operator()<Bits>(format, width, seed) for every format without tags, in
// bands of a page's width at 300 and 600 dpi, with `seeds` seeds each, until one fails.
template <typename Scene>
void forEachPageWidthScene(std::uint32_t seeds, std::uint32_t salt, Scene&& scene) {
  forEachColorFormat([&]<int Bits>(const BandFormat& format) {
    for (const std::int32_t width : {2550, 4961}) {
      for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE(testing::Message() << width << " wide, seed " << seed);
        scene.template operator()<Bits>(format, width, seed * salt + static_cast<std::uint32_t>(width));
        if (testing::Test::HasFailure()) return;
      }
    }
  });
}

TEST(BandSolid, TrapezoidsSteppedByTheirCarriesPaintTheRowsOfTheirEdges) {
  forEachPageWidthScene(3, 7919, []<int Bits>(const BandFormat& format, std::int32_t width, std::uint32_t scene) {
    for (const bool covered : {true, false}) {
      SCOPED_TRACE(covered ? "with a coverage plane" : "without a coverage plane");
      const TrapezoidBand plain = paintSteppedTrapezoids<Bits>(format, width, std::mt19937(scene), true, covered);
      const TrapezoidBand stepped = paintSteppedTrapezoids<Bits>(format, width, std::mt19937(scene), false, covered);
      for (std::size_t p = 0; p < plain.planes.words.size(); ++p)
        ASSERT_EQ(stepped.planes.words[p], plain.planes.words[p]) << "plane " << p;
      ASSERT_EQ(stepped.coverage, plain.coverage);
      ASSERT_EQ(stepped.cells, plain.cells);
      ASSERT_EQ(stepped.dirtyTop, plain.dirtyTop);
      ASSERT_EQ(stepped.dirtyBottom, plain.dirtyBottom);
      ASSERT_EQ(stepped.clean, plain.clean);
    }
  });
}

// Solid rectangles over held planes mark, in the dirty cells, every cell of 32 pixels of their
// rows and columns and no other: heights of one row to past eight, from column 0, cell edges and
// the edges of a word of cells (1,024 pixels), a pixel to most of a page wide, some cut by the band.
TEST(BandSolid, SolidRectanglesMarkTheCellsOfTheirRowsAndColumns) {
  forEachColorFormat([]<int Bits>(const BandFormat& format) {
    if constexpr (Bits >= 8) {
      constexpr std::int32_t kWidth = 4961, kHeight = 40;
      Planes planes;
      planes.strideWords = (std::int64_t{kWidth} * Bits + 31) / 32 + 1;
      std::vector<typename BandCore<Bits>::PlaneTarget> targets;
      for (const PlaneColor& color : format.planes) {
        planes.words.emplace_back(static_cast<std::size_t>(planes.strideWords * kHeight));
        targets.push_back({planes.words.back().data(), planes.strideWords, color.type});
      }
      const std::int64_t cellWords = ((kWidth + 31) / 32 + 31) / 32;
      std::vector<Word> cells(static_cast<std::size_t>(cellWords * kHeight));
      pmContext memory;
      BandCore<Bits> core(memory, format);
      ASSERT_TRUE(core.attach(0, 0, kWidth, kHeight, targets, std::nullopt));
      core.setClip({0, 0, kWidth - 1, kHeight - 1}, std::nullopt);
      core.setRop(0xF0);
      std::array<std::uint8_t, 4> ink{};
      ink.fill(0x80);
      core.setColor(std::span(ink).first(format.components), false);
      for (const std::int32_t rows : {1, 2, 3, 7, 8, 9, 20})
        for (const std::int32_t x0 : {0, 31, 32, 1000, 1023, 1024, 2047, 4900})
          for (const std::int32_t length : {1, 2, 33, 1025, 3000}) {
            const std::int32_t top = 5 + rows % 4;
            std::fill(cells.begin(), cells.end(), Word{0});
            core.holdPlanes(0x00, 0, -1, {}, cells.data());
            core.fillRect({x0, top, x0 + length - 1, top + rows - 1});
            const std::int32_t c0 = x0 / 32, c1 = std::min(x0 + length - 1, kWidth - 1) / 32;
            for (std::int32_t y = 0; y < kHeight; ++y)
              for (std::int32_t c = 0; c * 32 < kWidth; ++c) {
                const bool marked = (cells[static_cast<std::size_t>(c / 32 * kHeight + y)] >> (31 - c % 32) & 1) != 0;
                const bool painted = y >= top && y < top + rows && c >= c0 && c <= c1;
                ASSERT_EQ(marked, painted)
                    << rows << " rows from column " << x0 << ", " << length << " long: cell " << c << " of row " << y;
              }
          }
    }
  });
}

TEST(BandSolid, ShapesOfOneColorAroundRastersPaintTheBytesOfTheGeneralRowLoop) {
  forEachPageWidthScene(4, 977, []<int Bits>(const BandFormat& format, std::int32_t width, std::uint32_t scene) {
    const Planes plain = paintColorRuns<Bits>(format, width, scene, ColorWay::Plain);
    ASSERT_EQ(paintColorRuns<Bits>(format, width, scene, ColorWay::EachShape).words, plain.words) << "each shape";
    ASSERT_EQ(paintColorRuns<Bits>(format, width, scene, ColorWay::Once).words, plain.words) << "once";
  });
}

TEST(BandSolid, RowsOfAPageWidthSetTheBytesOfTheirCode) {
  for (const BandFormat& format : DLBandFormats()) {
    if (format.tag || format.bits != 8) continue;
    SCOPED_TRACE(testing::Message() << "format " << format.code);
    compareWideRows(format);
    if (testing::Test::HasFailure()) return;
  }
}

// Below 8 bits, a band whose planes share a stride (or, with `ownStrides`, do not) painted with
// runs aimed at the words of a row: in one word, filling it, across a word's end into the next,
// over three words, over more than a short row's words, from every pixel of a word, and empty
// rows; in colours that paint two, three or four planes where planes held at 0 and painted 0 are
// left out. With `plain`, through the general row loop (a clip mask of all ones).
template <int Bits>
std::vector<std::vector<Word>> paintPlaneRuns(const BandFormat& format, bool ownStrides, bool held, bool plain) {
  std::mt19937 random(static_cast<std::uint32_t>(Bits * 7 + (ownStrides ? 1 : 0) + (held ? 2 : 0)));
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  constexpr std::int32_t kTop = 64, kHeight = 48, kWidth = 700;
  constexpr std::int32_t kPerWord = 32 / Bits;
  std::vector<std::vector<Word>> planes(format.planes.size());
  std::vector<typename BandCore<Bits>::PlaneTarget> targets;
  for (std::size_t p = 0; p < planes.size(); ++p) {
    const std::int64_t strideWords =
        (kWidth + kPerWord - 1) / kPerWord + 1 + (ownStrides ? static_cast<std::int64_t>(p) : 0);
    planes[p].resize(static_cast<std::size_t>(strideWords * kHeight));
    for (Word& word : planes[p]) word = held ? 0 : static_cast<Word>(random());
    targets.push_back({planes[p].data(), strideWords, format.planes[p].type});
  }
  pmContext memory;
  BandCore<Bits> core(memory, format);
  EXPECT_TRUE(core.attach(0, kTop, kWidth, kHeight, targets, std::nullopt));
  const std::int64_t coverageWords = (kWidth + 31) / 32;
  const std::vector<Word> ones(static_cast<std::size_t>(coverageWords * (kHeight + 16)), ~Word{0});
  const BitRows clipMask{ones.data(), coverageWords, 0, kTop - 8, static_cast<std::int32_t>(coverageWords * 32),
                         kHeight + 16};
  const std::int64_t cellWords = ((kWidth + 31) / 32 + 31) / 32;
  std::vector<Word> cells(static_cast<std::size_t>(cellWords * kHeight), 0);
  if (held) core.holdPlanes(0x00, kHeight, -1, {}, cells.data());
  core.setClip({0, kTop, kWidth - 1, kTop + kHeight - 1}, plain ? std::optional<BitRows>(clipMask) : std::nullopt);
  // Lengths, in pixels of so many each: within a word, a whole one, across two, three, and words
  // past a short row's.
  struct Lengths {
    int low, high, unit;
  };
  const std::array<Lengths, 5> lengths{{{1, kPerWord - 1, 1},
                                        {kPerWord, kPerWord, 1},
                                        {2, 2 * kPerWord, 1},
                                        {2 * kPerWord + 1, 3 * kPerWord, 1},
                                        {9, 14, kPerWord}}};
  const std::array<std::uint8_t, 4> codes{0xF0, 0x0F, 0xCC, 0x5A};
  for (int shape = 0; shape < 400; ++shape) {
    core.setRop(codes[static_cast<std::size_t>(shape) % codes.size()]);
    std::array<std::uint8_t, 4> levels{};
    for (std::uint8_t& level : levels) level = pick(0, 2) == 0 ? 0 : pick(0, 1) == 0 ? 255 : pick(1, 254);
    core.setColor(std::span(levels).first(format.components), false);
    const std::int32_t y = kTop + pick(-8, kHeight - 1), rows = pick(1, 40);
    std::vector<std::pair<std::int32_t, std::int32_t>> runs(static_cast<std::size_t>(rows));
    for (auto& [x0, x1] : runs) {
      const auto [low, high, unit] = lengths[static_cast<std::size_t>(pick(0, 4))];
      // A few rows are empty, a few reach past the band's ends.
      const std::int32_t length = pick(0, 15) == 0 ? -pick(0, 2) : pick(low, high) * unit;
      x0 =
          pick(0, 12) == 0 ? pick(-40, kWidth + 3) : pick(0, kWidth / kPerWord - 16) * kPerWord + pick(0, kPerWord - 1);
      x1 = x0 + length - 1;
    }
    core.fillTrapezoid(y, rows, [&](std::int32_t k) { return runs[static_cast<std::size_t>(k)]; });
  }
  return planes;
}

TEST(BandSolid, RunsOfManyPlanesBelowEightBitsPaintTheBytesOfTheGeneralRowLoop) {
  forEachColorFormat([]<int Bits>(const BandFormat& format) {
    if (Bits >= 8 || format.planes.size() < 2) return;
    for (const bool ownStrides : {false, true})
      for (const bool held : {false, true})
        ASSERT_EQ(paintPlaneRuns<Bits>(format, ownStrides, held, false),
                  paintPlaneRuns<Bits>(format, ownStrides, held, true))
            << (ownStrides ? "strides of their own" : "a shared stride") << (held ? ", held" : "");
  });
}

TEST(BandSolid, RunsSpansAndRectanglesOfEveryLengthAndStartPaintTheBytesOfTheGeneralRowLoop) {
  forEachColorFormat([]<int Bits>(const BandFormat& format) { compareRuns<Bits>(format); });
}

TEST(BandSolid, SolidFillsAndMasksPaintTheBytesOfTheGeneralRowLoop) {
  forEachColorFormat([]<int Bits>(const BandFormat& format) { compareFormat<Bits>(format); });
}

TEST(BandSolid, GlyphMasksAtHighResolutionPaintTheBytesOfTheGeneralRowLoop) {
  forEachColorFormat([]<int Bits>(const BandFormat& format) { compareFormat<Bits>(format, 256); });
}

}  // namespace
}  // namespace xpsrender::band
