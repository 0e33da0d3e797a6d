#include "render/composite/opacity_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace xpsrender {
namespace {

using Mode = OpacityState::Mode;
using Kind = ObjectCoverage::Kind;

struct Rows {
  std::vector<int> alpha, shape;
  bool constantAlpha = false, constantShape = false;
};

Rows run(const OpacityState& state, const ObjectCoverage& object, std::int32_t y, std::int32_t x0, std::size_t n) {
  std::vector<std::uint8_t> alpha(n), shape(n);
  std::uint8_t constants[2];
  const CoverageRow row = opacityRow(state, object, y, x0, n, {alpha, shape}, constants);
  Rows rows;
  rows.constantAlpha = row.alphaStep == 0;
  rows.constantShape = row.shape != nullptr && row.shapeStep == 0;
  for (std::size_t i = 0; i < n; ++i) {
    rows.alpha.push_back(row.alpha[i * row.alphaStep]);
    if (row.shape != nullptr) rows.shape.push_back(row.shape[i * row.shapeStep]);
  }
  return rows;
}

// A row through a soft mask's box: 2 pixels before it, 3 inside, 1 after; opacity 200 and an
// outside value of 128 make the constant alpha 100.
TEST(OpacityRows, SoftMaskBoxSplitsTheRow) {
  const std::uint8_t mask[6] = {255, 128, 0, 7, 7, 7};  // one row of three values, then another
  OpacityState state;
  state.opacity = 200;
  state.outside = 128;
  state.softMask = {mask, 12, 5, 3, 2};
  EXPECT_EQ(run(state, {}, 5, 10, 6).alpha, (std::vector<int>{100, 100, 200, 100, 0, 100}));
  const std::uint8_t samples[6] = {255, 255, 255, 255, 255, 51};
  ObjectCoverage sampled{Kind::Samples};
  sampled.alpha = samples;
  EXPECT_EQ(run(state, sampled, 5, 10, 6).alpha, (std::vector<int>{100, 100, 200, 100, 0, 20}));
  // Starting inside the box, and above, below and beside it.
  EXPECT_EQ(run(state, {}, 5, 13, 2).alpha, (std::vector<int>{100, 0}));
  EXPECT_EQ(run(state, {}, 6, 12, 1).alpha, (std::vector<int>{mul255(mul255(255, 200), 7)}));
  EXPECT_TRUE(run(state, {}, 4, 10, 6).constantAlpha);
  EXPECT_TRUE(run(state, {}, 7, 10, 6).constantAlpha);
  EXPECT_TRUE(run(state, {}, 5, 15, 6).constantAlpha);
  // The outside value of the mask plays no part inside: 0 outside still paints inside.
  state.outside = 0;
  state.mode = Mode::Knockout;
  EXPECT_EQ(run(state, sampled, 5, 10, 6).shape, (std::vector<int>{0, 0, 200, 100, 0, 0}));
}

TEST(OpacityRows, MasksClipsAndPatterns) {
  OpacityState state;
  state.mode = Mode::Shape;
  state.opacity = 128;
  // Stage of a 1-bit mask from bit 30: bits 30 and 31 of the first word, 0 and 1 of the second.
  const std::uint32_t words[2] = {0x00000001u, 0x80000000u};
  ObjectCoverage bits{Kind::Bits};
  bits.words = words;
  bits.firstBit = 30;
  Rows rows = run(state, bits, 0, 0, 4);
  EXPECT_EQ(rows.alpha, (std::vector<int>{0, 128, 128, 0}));
  EXPECT_EQ(rows.shape, (std::vector<int>{0, 255, 255, 0}));
  // A stepper that gives each bit two pixels.
  bits.alphaSteps = {2, 2, 1, 1};
  EXPECT_EQ(run(state, bits, 0, 0, 4).alpha, (std::vector<int>{0, 0, 128, 128}));

  // A clip box at column 40 whose words start at column 32; its row 0 is device row 3.
  const std::uint32_t clipRows[2] = {0x00F00000u, 0};
  const OpacityState::ClipMask clip{reinterpret_cast<const std::uint8_t*>(clipRows), 4, 40, 3};
  state.clips = {&clip, 1};
  rows = run(state, {}, 3, 40, 6);
  EXPECT_EQ(rows.alpha, (std::vector<int>{128, 128, 128, 128, 0, 0}));
  EXPECT_EQ(rows.shape, (std::vector<int>{255, 255, 255, 255, 0, 0}));
  state.clips = {};

  // A pattern tile 3 wide: the columns run 2, 0, 1, 2 from an origin one pixel to the right of
  // column 0; the shape ignores the tile alpha.
  const std::uint8_t tile[6] = {10, 20, 30, 40, 50, 60};
  state.pattern = {tile, 3, 2, 0};
  state.patternX = 1;
  rows = run(state, {}, 1, 0, 4);
  EXPECT_EQ(rows.alpha, (std::vector<int>{mul255(60, 128), mul255(40, 128), mul255(50, 128), mul255(60, 128)}));
  EXPECT_TRUE(rows.constantShape);
  // A raster's own alpha is not modulated by the pattern.
  const std::uint8_t samples[2] = {255, 255};
  ObjectCoverage sampled{Kind::Samples};
  sampled.alpha = samples;
  EXPECT_EQ(run(state, sampled, 0, 0, 2).alpha, (std::vector<int>{128, 128}));
  // Pattern origin (3, 0), width 8, column 0: tile column 5; with a shift of 2 and height 4, nine
  // rows down shift it by 4.
  std::vector<std::uint8_t> wide(32);
  for (int i = 0; i < 32; ++i) wide[i] = static_cast<std::uint8_t>(i * 8);
  state.opacity = 255;
  state.pattern = {wide.data(), 8, 4, 2};
  state.patternX = 3;
  EXPECT_EQ(run(state, {}, 9, 0, 1).alpha, (std::vector<int>{(8 + 1) * 8}));
}

// Clip masks of words all set, all clear and mixed, under runs that start and end anywhere in a
// word: each pixel keeps its alpha and full shape where its bit is set and takes 0 where it is
// clear.
TEST(OpacityRows, ClipMasksZeroThePixelsOfTheirClearBits) {
  std::mt19937 random(41);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    constexpr std::uint32_t kWords = 12;  // a row of the clip
    std::vector<std::uint32_t> rows(2 * kWords);
    for (auto& word : rows) {
      const std::uint32_t kind = random() % 4;
      word = kind == 0 ? 0u : kind == 1 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(random());
    }
    const std::int32_t clipX = static_cast<std::int32_t>(random() % 200) - 100;
    const OpacityState::ClipMask clip{reinterpret_cast<const std::uint8_t*>(rows.data()), 4 * kWords, clipX, 7};
    const std::int64_t base = (clipX >= 0 ? clipX / 32 : -((31 - clipX) / 32)) * 32;  // the first word's column
    const auto x0 = static_cast<std::int32_t>(clipX + random() % 64);
    const std::size_t n = 1 + random() % static_cast<std::size_t>(32 * kWords - (x0 - base));
    const std::int32_t y = 7 + static_cast<std::int32_t>(random() % 2);
    std::vector<std::uint8_t> samples(n);
    for (auto& sample : samples) sample = static_cast<std::uint8_t>(random());
    OpacityState state;
    state.mode = random() % 2 == 0 ? Mode::Shape : Mode::Knockout;
    state.clips = {&clip, 1};
    ObjectCoverage sampled{Kind::Samples};
    sampled.alpha = samples.data();
    const Rows rows0 = run(state, sampled, y, x0, n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t bit = x0 + static_cast<std::int64_t>(i) - base;
      const bool kept = (rows[std::size_t(y - 7) * kWords + std::size_t(bit / 32)] >> (31 - bit % 32) & 1) != 0;
      ASSERT_EQ(rows0.alpha[i], kept ? samples[i] : 0) << i;
      ASSERT_EQ(rows0.shape[i], kept ? 255 : 0) << i;  // a raster without a shape plane: its rectangle
    }
  }
}

// A raster's samples walked by random steppers, one-to-one ones among them, give the bytes that
// the stepper's own walk reads.
TEST(OpacityRows, SampledRowsFollowTheirStepper) {
  std::mt19937 random(3);
  std::vector<std::uint8_t> source(8192);
  for (auto& v : source) v = static_cast<std::uint8_t>(random());
  OpacityState state;
  for (int trial = 0; trial < 300; ++trial) {
    RowStepper steps;
    steps.modulus = random() % 7 + 1;
    steps.count = trial % 2 == 0 ? steps.modulus : random() % 9 + 1;
    steps.error = static_cast<std::int64_t>(random() % (steps.modulus + 2));
    steps.step = trial % 3 == 0 ? 1 : random() % 4 + 1;
    const std::size_t n = random() % 200 + 1;
    std::vector<int> expected;
    std::int64_t error = steps.error, position = 0;
    for (std::size_t i = 0; i < n; ++i) {
      expected.push_back(source[static_cast<std::size_t>(position)]);
      steps.advance(error, position);
    }
    ObjectCoverage sampled{Kind::Samples};
    sampled.alpha = source.data();
    sampled.alphaSteps = steps;
    EXPECT_EQ(run(state, sampled, 0, 0, n).alpha, expected) << "trial " << trial;
  }
}

// A 1-bit coverage row walked by random steppers from every bit of a word: the one-to-one walks
// widen whole words, and every walk gives the bits its stepper reads, 0 or 255, with the words
// ending right after the last bit read.
TEST(OpacityRows, MaskBitsFollowTheirStepper) {
  std::mt19937 random(11);
  OpacityState state;
  for (int trial = 0; trial < 600; ++trial) {
    RowStepper steps;
    steps.modulus = random() % 5 + 1;
    steps.count = trial % 4 != 3 ? steps.modulus : random() % 7 + 1;
    steps.error = trial % 4 == 0 ? steps.modulus : static_cast<std::int64_t>(random() % (steps.modulus + 2));
    steps.step = trial % 4 == 2 ? 2 : 1;
    const auto firstBit = static_cast<std::uint32_t>(trial % 70);
    const std::size_t n = trial % 5 == 0 ? random() % 8 + 1 : random() % 300 + 1;
    // Words alternating between clear, set and random ones, so that whole words of each kind occur.
    std::vector<int> expected;
    std::vector<std::int64_t> bits;
    std::int64_t error = steps.error, bit = firstBit;
    for (std::size_t i = 0; i < n; ++i) {
      bits.push_back(bit);
      steps.advance(error, bit);
    }
    std::vector<std::uint32_t> words(static_cast<std::size_t>(bits.back() / 32 + 1));
    for (std::size_t w = 0; w < words.size(); ++w)
      words[w] = w % 3 == 0 ? 0 : w % 3 == 1 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(random());
    for (const std::int64_t b : bits) expected.push_back((words[b / 32] >> (31 - b % 32)) & 1 ? 255 : 0);
    ObjectCoverage masked{Kind::Bits};
    masked.words = words.data();
    masked.firstBit = firstBit;
    masked.alphaSteps = steps;
    EXPECT_EQ(run(state, masked, 0, 0, n).alpha, expected) << "trial " << trial;
  }
}

// Coverage bits read a bit a pixel, all set over the run or with one clear bit at its start, its
// end or inside it, from any bit of a word and over one to four words, under each mode and at a
// constant opacity or none, alone or with a soft mask, a clip or a pattern: each pixel's alpha and
// shape as the bit gives them, and a run of bits all set with nothing else over it given as the
// full coverage, as a fill's is.
TEST(OpacityRows, CoverageBitsAllSetAreTheFullCoverage) {
  const std::uint8_t maskValues[4] = {255, 255, 255, 255};
  const std::uint32_t clipWords[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  const OpacityState::ClipMask clip{reinterpret_cast<const std::uint8_t*>(clipWords), 16, 0, 0};
  const std::uint8_t tile[1] = {255};
  enum class Over { Nothing, SoftMask, Clip, Pattern };
  for (const Mode mode : {Mode::AlphaOnly, Mode::Shape, Mode::Knockout})
    for (const std::uint32_t opacity : {255u, 128u})
      for (const Over over : {Over::Nothing, Over::SoftMask, Over::Clip, Over::Pattern})
        for (const std::uint32_t firstBit : {0u, 5u, 31u, 32u})
          for (const std::size_t count :
               {std::size_t{1}, std::size_t{27}, std::size_t{32}, std::size_t{33}, std::size_t{96}})
            for (const int hole : {-1, 0, 1, 2}) {  // none, at the start, at the end, inside
              OpacityState state;
              state.mode = mode;
              state.opacity = opacity;
              if (over == Over::SoftMask) state.softMask = {maskValues, 0, 0, 4, 1};
              if (over == Over::Clip) state.clips = {&clip, 1};
              if (over == Over::Pattern) state.pattern = {tile, 1, 1, 0};
              std::vector<std::uint32_t> words(5, 0xFFFFFFFFu);
              const std::size_t clear = hole == 0 ? 0 : hole == 1 ? count - 1 : count / 2;
              const auto clearBit = [&](std::size_t pixel) {
                const std::size_t bit = firstBit + pixel;
                words[bit / 32] &= ~(0x80000000u >> (bit % 32));
              };
              if (hole >= 0) clearBit(clear);
              // The bits just outside the run are clear, and must not count.
              if (firstBit > 0) words[(firstBit - 1) / 32] &= ~(0x80000000u >> ((firstBit - 1) % 32));
              words[(firstBit + count) / 32] &= ~(0x80000000u >> ((firstBit + count) % 32));
              ObjectCoverage bits{Kind::Bits};
              bits.words = words.data();
              bits.firstBit = firstBit;
              SCOPED_TRACE(testing::Message()
                           << "mode " << int(mode) << ", opacity " << opacity << ", over " << int(over) << ", from bit "
                           << firstBit << ", " << count << " pixels, hole " << hole);
              const Rows rows = run(state, bits, 0, 0, count);
              for (std::size_t i = 0; i < count; ++i) {
                const bool set = hole < 0 || i != clear;
                ASSERT_EQ(rows.alpha[i], set ? int(opacity) : 0) << "alpha at " << i;
                if (mode == Mode::AlphaOnly) continue;
                ASSERT_EQ(rows.shape[i], !set ? 0 : mode == Mode::Shape ? 255 : int(opacity)) << "shape at " << i;
              }
              EXPECT_EQ(rows.constantAlpha, over == Over::Nothing && hole < 0);
            }
}

// Whether a run of bits is all set, over rows of up to twenty words taken eight words a step and
// one by one after them: all set, or with one clear bit at each place of the run in turn, from
// either end of a word, the bits just outside the run clear.
TEST(OpacityRows, BitsAllSetFindsEveryClearBit) {
  for (const std::uint32_t firstBit : {0u, 1u, 31u, 32u, 45u})
    for (const std::size_t count : {std::size_t{1}, std::size_t{64}, std::size_t{256}, std::size_t{257},
                                    std::size_t{288}, std::size_t{289}, std::size_t{300}, std::size_t{543}})
      for (std::size_t hole = 0; hole <= count; ++hole) {  // the last, none
        std::vector<std::uint32_t> words(22, 0xFFFFFFFFu);
        const auto clearBit = [&](std::size_t bit) { words[bit / 32] &= ~(0x80000000u >> (bit % 32)); };
        if (hole < count) clearBit(firstBit + hole);
        if (firstBit > 0) clearBit(firstBit - 1);
        clearBit(firstBit + count);
        ASSERT_EQ(bitsAllSet(words.data(), firstBit, count), hole == count)
            << "from bit " << firstBit << ", " << count << " bits, clear at " << hole;
      }
}

// Full coverage (a fill's, or coverage bits all set) through a soft mask at page widths: the row
// is the one that the same coverage given as raster samples of 255 makes, which goes through the
// whole formula, whether the run lies inside the mask's box or reaches past either end, at full
// opacity or not, under each mode. Full coverage wholly inside the box at full opacity reads the
// mask's own row.
TEST(OpacityRows, FullCoverageThroughASoftMaskIsTheMaskRow) {
  std::mt19937 random(25);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const std::size_t width : {std::size_t{7}, std::size_t{133}, std::size_t{2550}, std::size_t{4961}}) {
    // Three mask rows of width + 64 pixels from column 100, row 40.
    const auto maskWidth = static_cast<std::int32_t>(width) + 64;
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(maskWidth) * 3);
    for (auto& value : mask) value = static_cast<std::uint8_t>(byte(random));
    const std::vector<std::uint8_t> opaque(width, 255);
    std::vector<std::uint32_t> words(width / 32 + 3, 0xFFFFFFFFu);
    for (const Mode mode : {Mode::AlphaOnly, Mode::Shape, Mode::Knockout})
      for (const std::uint32_t opacity : {255u, 254u, 100u})
        for (const std::int32_t x0 : {100, 100 + 64, 101, 99, 100 - static_cast<std::int32_t>(width)})
          for (const std::uint32_t firstBit : {0u, 13u}) {
            OpacityState state;
            state.mode = mode;
            state.opacity = static_cast<std::uint8_t>(opacity);
            state.outside = 77;
            state.softMask = {mask.data(), 100, 40, maskWidth, 3};
            ObjectCoverage samples{Kind::Samples};
            samples.alpha = opaque.data();
            ObjectCoverage bits{Kind::Bits};
            bits.words = words.data();
            bits.firstBit = firstBit;
            const std::size_t count = std::min<std::size_t>(width, std::size_t(maskWidth + 100 - x0));
            SCOPED_TRACE(testing::Message() << "width " << width << ", mode " << int(mode) << ", opacity " << opacity
                                            << ", from " << x0 << ", bit " << firstBit);
            const Rows expected = run(state, samples, 41, x0, count);
            const ObjectCoverage full{};
            for (const ObjectCoverage& object : {full, bits}) {
              const Rows rows = run(state, object, 41, x0, count);
              ASSERT_EQ(rows.alpha, expected.alpha);
              if (mode != Mode::AlphaOnly) {
                ASSERT_EQ(rows.shape, expected.shape);
              }
              std::vector<std::uint8_t> alpha(count), shape(count);
              std::uint8_t constants[2];
              const CoverageRow row = opacityRow(state, object, 41, x0, count, {alpha, shape}, constants);
              const bool inside = object.kind == Kind::Full && x0 >= 100 && opacity == 255;
              const std::uint8_t* maskRow = mask.data() + static_cast<std::size_t>(maskWidth) + (x0 - 100);
              EXPECT_EQ(row.alpha == maskRow, inside);
            }
          }
  }
}

TEST(OpacityRows, ConstantRowsByMode) {
  OpacityState state;
  state.opacity = 128;
  Rows rows = run(state, {}, 0, 0, 3);
  EXPECT_TRUE(rows.constantAlpha);
  EXPECT_TRUE(rows.shape.empty());
  state.mode = Mode::Shape;
  rows = run(state, {}, 0, 0, 3);
  EXPECT_EQ(rows.shape, (std::vector<int>{255, 255, 255}));
  state.mode = Mode::Knockout;
  EXPECT_EQ(run(state, {}, 0, 0, 3).shape, (std::vector<int>{128, 128, 128}));
  // A raster without a shape plane in a knockout group has the constant alpha as its shape, even
  // where its samples are 0; in shape mode the shape is full.
  const std::uint8_t samples[3] = {0, 100, 255};
  ObjectCoverage sampled{Kind::Samples};
  sampled.alpha = samples;
  rows = run(state, sampled, 0, 0, 3);
  EXPECT_EQ(rows.alpha, (std::vector<int>{0, 50, 128}));
  EXPECT_EQ(rows.shape, (std::vector<int>{128, 128, 128}));
  state.mode = Mode::Shape;
  rows = run(state, sampled, 0, 0, 3);
  EXPECT_TRUE(rows.constantShape);
  EXPECT_EQ(rows.shape[0], 255);
  // A raster's alpha or a soft mask's row read as it lies, full in every pixel of the run, comes as
  // the one value 255 in every mode; a row with one pixel below that stays a row.
  for (const std::size_t count : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{45}, std::size_t{300}})
    for (const std::size_t lower : {count, std::size_t{0}, count / 2, count - 1})
      for (const Mode mode : {Mode::AlphaOnly, Mode::Shape, Mode::Knockout})
        for (const bool masked : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << "count " << count << ", lower " << lower << ", mode " << int(mode) << ", masked " << masked);
          std::vector<std::uint8_t> values(count, 255), shapes(count, 255), alpha(count), shape(count);
          if (lower < count) values[lower] = 254;
          OpacityState full;
          full.mode = mode;
          ObjectCoverage object{Kind::Samples};
          object.alpha = values.data();
          object.shape = shapes.data();
          if (masked) {
            full.softMask = {values.data(), 0, 0, static_cast<std::int32_t>(count), 1};
            object = {};
          }
          std::uint8_t constants[2];
          const CoverageRow row = opacityRow(full, object, 0, 0, count, {alpha, shape}, constants);
          EXPECT_EQ(row.alpha, values.data());
          EXPECT_EQ(row.alphaStep, lower < count ? 1u : 0u);
        }
}

// A raster's alpha and shape rows, read a byte a pixel or stretched, under every mode, with and
// without a constant opacity, a soft mask and a clip: each pixel against the formula, and the
// rows that nothing changes handed over where they lie instead of copied.
TEST(OpacityRows, RasterSamplesTakeTheFormulaWhetherCopiedOrNot) {
  std::mt19937 random(25);
  constexpr std::size_t kCount = 70;
  std::vector<std::uint8_t> alpha(kCount), shape(kCount), mask(kCount);
  const std::uint32_t clipWords[3] = {0xFFFF0000u, 0x0F0F0F0Fu, 0xFFFFFFFFu};
  const OpacityState::ClipMask clip{reinterpret_cast<const std::uint8_t*>(clipWords), 12, 0, 0};
  int direct = 0;
  for (int round = 0; round < 600; ++round) {
    for (std::size_t i = 0; i < kCount; ++i) {
      const std::uint32_t kind = random() % 4;
      alpha[i] = kind == 0 ? 0 : kind == 1 ? 255 : std::uint8_t(random());
      shape[i] = std::uint8_t(random() % 3 == 0 ? 255 : random());
      mask[i] = std::uint8_t(random());
    }
    OpacityState state;
    state.mode = static_cast<Mode>(random() % 3);
    const bool translucent = random() % 3 == 0, masked = random() % 4 == 0, clipped = random() % 4 == 0;
    const bool withShape = random() % 2 == 0, stretched = random() % 4 == 0, shapeStretched = random() % 4 == 0;
    if (translucent) state.opacity = 128;
    if (masked) state.softMask = {mask.data(), 10, 0, 30, 1};
    if (clipped) state.clips = {&clip, 1};
    ObjectCoverage object{Kind::Samples};
    object.alpha = alpha.data();
    if (stretched) object.alphaSteps = {2, 2, 1, 1};  // each sample two pixels
    if (withShape) {
      object.shape = shape.data();
      if (shapeStretched) object.shapeSteps = {2, 2, 1, 1};
    }
    SCOPED_TRACE(testing::Message() << "round " << round << " mode " << int(state.mode) << " translucent "
                                    << translucent << " masked " << masked << " clipped " << clipped << " shape "
                                    << withShape << " stretched " << stretched << shapeStretched);
    const std::size_t n = 1 + random() % kCount / 2;  // the stretched rows read half as many samples
    std::vector<std::uint8_t> alphaRow(n), shapeRow(n);
    std::uint8_t constants[2];
    const CoverageRow row = opacityRow(state, object, 0, 0, n, {alphaRow, shapeRow}, constants);
    if (row.alpha == alpha.data()) ++direct;
    // The opacity of a pixel: v*A/255 outside the soft mask's box, (v*O/255)*M/255 inside it,
    // 0 where the clip's bit is clear.
    const auto scaled = [&](std::uint32_t v, std::size_t i) -> int {
      const bool inBox = masked && i >= 10 && i < 40;
      const std::uint32_t a = inBox ? mul255(mul255(v, state.opacity), mask[i - 10]) : mul255(v, state.constantAlpha());
      const bool kept = !clipped || ((clipWords[i / 32] >> (31 - i % 32)) & 1) != 0;
      return kept ? int(a) : 0;
    };
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t v = alpha[stretched ? i / 2 : i];
      ASSERT_EQ(row.alpha[i * row.alphaStep], scaled(v, i)) << "alpha at " << i;
      if (state.mode == Mode::AlphaOnly) continue;
      ASSERT_NE(row.shape, nullptr);
      const std::uint8_t s = withShape ? shape[shapeStretched ? i / 2 : i] : 255;
      const bool kept = !clipped || ((clipWords[i / 32] >> (31 - i % 32)) & 1) != 0;
      const int expected = state.mode == Mode::Knockout ? scaled(s, i) : kept ? s : 0;
      ASSERT_EQ(row.shape[i * row.shapeStep], expected) << "shape at " << i;
    }
    const bool plain = !translucent && !(masked && n > 10) && !clipped && !stretched;  // the run may end before the box
    const bool plainShape = !withShape ? state.mode != Mode::Knockout : !shapeStretched;
    EXPECT_EQ(row.alpha == alpha.data(), plain && (state.mode == Mode::AlphaOnly || plainShape));
  }
  EXPECT_GT(direct, 20);
}

// The gather of a stepped raster row gives, pixel for pixel, the source pixel that the walk stands
// on, stepping one pixel at a time: enlarged, same-size and reduced rows, walks that start part way
// into a stretch, rows that run backwards (a turned raster), pixels of every size, at page widths,
// each in a buffer of exactly its bytes.
TEST(OpacityRows, GatheredPixelsAreThoseTheWalkStandsOn) {
  struct Case {
    const char* name;
    std::int64_t modulus, count;
    std::size_t pixels;
  };
  const Case cases[] = {
      {"enlarged 9.6 times across a page", 2251, 235, 2251},
      {"enlarged 1.5 times", 3, 2, 4961},
      {"enlarged by an integer", 4, 1, 2550},
      {"enlarged eight times", 8, 1, 2550},
      {"enlarged 12.5 times", 25, 2, 4961},
      {"enlarged by a hair", 4961, 4960, 4961},
      {"same size", 77, 77, 2550},
      {"reduced", 235, 2251, 700},
      {"one pixel", 5, 2, 1},
      {"two pixels", 5, 2, 2},
      {"three pixels", 5, 2, 3},
  };
  std::mt19937 random(4961);
  for (const Case& c : cases)
    for (const std::size_t bytes : {1u, 3u, 4u, 5u})
      for (const bool backwards : {false, true})
        for (int start = 0; start < 3; ++start) {
          SCOPED_TRACE(testing::Message()
                       << c.name << ", " << bytes << " bytes, start " << start << (backwards ? ", backwards" : ""));
          RowStepper steps;
          steps.modulus = c.modulus;
          steps.count = c.count;
          // The first pixel at the start of a stretch, at its end, or part way in.
          steps.error = start == 0 ? c.modulus : start == 1 ? 1 : 1 + std::int64_t(random() % std::uint64_t(c.modulus));
          // Source pixels the walk reaches, a row of them apart (the rows of a turned raster).
          const std::size_t sourcePixels =
              std::size_t(c.pixels * std::uint64_t(c.count) / std::uint64_t(c.modulus)) + 2;
          const std::int64_t pitch = std::int64_t(bytes) * 2;
          steps.step = backwards ? -pitch : pitch;
          std::vector<std::uint8_t> source(sourcePixels * std::size_t(pitch));
          for (auto& v : source) v = static_cast<std::uint8_t>(random());
          const std::uint8_t* first = backwards ? source.data() + source.size() - std::size_t(pitch) : source.data();
          std::vector<std::uint8_t> expected(c.pixels * bytes), gathered(c.pixels * bytes);
          std::int64_t position = 0, error = steps.error;
          for (std::size_t i = 0; i < c.pixels; ++i) {
            std::copy_n(first + position, bytes, expected.begin() + std::ptrdiff_t(i * bytes));
            steps.advance(error, position);
          }
          switch (bytes) {
            case 1: gatherPixels<1>(gathered.data(), first, steps, c.pixels, 1); break;
            case 3: gatherPixels<3>(gathered.data(), first, steps, c.pixels, 3); break;
            case 4: gatherPixels<4>(gathered.data(), first, steps, c.pixels, 4); break;
            default: gatherPixels<0>(gathered.data(), first, steps, c.pixels, bytes); break;
          }
          ASSERT_EQ(gathered, expected);
        }
}

}  // namespace
}  // namespace xpsrender
