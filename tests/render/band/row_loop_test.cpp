// The band renderers' fast row loops give the bytes of their plain word-by-word forms, on seeded
// random rows of every length, edge, operand kind and code.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "render/band/pixel_layout.h"
#include "render/band/rop.h"
#include "render/band/row_kernel.h"

namespace xpsrender::band {
namespace {

std::vector<Word> randomRow(std::mt19937& random, std::size_t words) {
  std::vector<Word> row(words);
  for (Word& word : row) {
    // Runs of all zeros and all ones, as masks and glyph bits have, among random words.
    switch (random() % 4) {
      case 0: word = 0; break;
      case 1: word = ~Word{0}; break;
      default: word = static_cast<Word>(random()); break;
    }
  }
  return row;
}

TEST(RowLoop, EveryCodeAndOperandKindMatchesThePlainLoop) {
  std::mt19937 random(16);
  // The codes with loops of their own, and others through the generic one.
  const std::vector<std::uint8_t> codes{0x00, 0xFF, 0xF0, 0xCC, 0xEE, 0x22, 0xE2, 0xB8, 0x5A, 0x66, 0x8E, 0xAA};
  for (int trial = 0; trial < 400; ++trial) {
    const std::int64_t n = static_cast<std::int64_t>(random() % 40);
    const std::size_t words = static_cast<std::size_t>(n) + 1;
    const std::vector<Word> start = randomRow(random, words), source = randomRow(random, words),
                            paint = randomRow(random, words), mask = randomRow(random, words);
    const Word left = ~Word{0} >> (random() % 32), right = ~Word{0} << (random() % 32);
    const int shape = trial % 8;
    const Operand s = (shape & 4) != 0 ? Operand{source.data(), 0} : Operand{nullptr, static_cast<Word>(random())};
    const Operand p = (shape & 2) != 0 ? Operand{paint.data(), 0} : Operand{nullptr, static_cast<Word>(random())};
    const Word* m = (shape & 1) != 0 ? mask.data() : nullptr;
    for (const std::uint8_t code : codes) {
      std::vector<Word> fast = start, plain = start;
      applyRow(Rop(code), fast.data(), n, left, right, s, p, m);
      applyRowPlain(Rop(code), plain.data(), n, left, right, s, p, m);
      ASSERT_EQ(fast, plain) << "code " << int{code} << ", " << n << " words, shape " << shape;
    }
  }
}

template <int Bits>
void expandMatchesPlain(std::mt19937& random) {
  using Layout = PixelLayout<Bits>;
  for (int trial = 0; trial < 240; ++trial) {
    // Rows of a few words, then of a page's width at 2,550 and 4,961 columns.
    const std::int64_t bitWords = trial < 200 ? 1 + static_cast<std::int64_t>(random() % 6) : trial % 2 == 0 ? 80 : 156;
    const std::vector<Word> bits = randomRow(random, static_cast<std::size_t>(bitWords));
    // Any run of words at the depth that lies within the bits.
    const std::int64_t depthWords = bitWords * 32 / Layout::kPerWord;
    const std::int64_t w0 = static_cast<std::int64_t>(random() % static_cast<std::uint32_t>(depthWords));
    const std::int64_t w1 = w0 + static_cast<std::int64_t>(random() % static_cast<std::uint32_t>(depthWords - w0));
    const Word flip = trial % 2 == 0 ? 0 : ~Word{0};
    std::vector<Word> fast(static_cast<std::size_t>(depthWords), 0x5A5A5A5A), plain = fast;
    expandRow<Bits>(bits.data(), w0, w1, flip, fast.data());
    expandRowPlain<Bits>(bits.data(), bitWords, w0, w1, flip, plain.data());
    ASSERT_EQ(fast, plain) << Bits << " bits, words " << w0 << " to " << w1;
  }
  // A run of no words writes nothing.
  const std::vector<Word> bits = randomRow(random, 2);
  std::vector<Word> untouched(64 / Layout::kPerWord, 0x5A5A5A5A), into = untouched;
  expandRow<Bits>(bits.data(), 0, -1, 0, into.data());
  EXPECT_EQ(into, untouched) << Bits << " bits";
}

TEST(RowLoop, ExpandingBitsMatchesThePlainLoopAtEveryDepth) {
  std::mt19937 random(61);
  expandMatchesPlain<1>(random);
  expandMatchesPlain<2>(random);
  expandMatchesPlain<4>(random);
  expandMatchesPlain<8>(random);
  expandMatchesPlain<32>(random);
}

// Runs of words from a 1-bit row, on and off its word grid, starting before it, ending past it or
// lying inside it, in rows of one word and of page widths (2,550 and 4,961 bits).
TEST(RowLoop, CopyingBitsMatchesBitsAtEveryWord) {
  std::mt19937 random(25);
  for (const std::int64_t bitsWide : {std::int64_t{17}, std::int64_t{2550}, std::int64_t{4961}}) {
    const std::int64_t words = (bitsWide + 31) / 32;
    // Exactly the row's words, so that a read past either end shows under the sanitizers.
    const std::vector<Word> row = randomRow(random, static_cast<std::size_t>(words));
    const auto check = [&](std::int64_t index, std::int64_t count) {
      std::vector<Word> fast(static_cast<std::size_t>(count)), plain(fast.size());
      copyBitsAt(row.data(), words, index, fast.data(), count);
      for (std::int64_t k = 0; k < count; ++k)
        plain[static_cast<std::size_t>(k)] = bitsAt(row.data(), words, index + 32 * k);
      EXPECT_EQ(fast, plain) << bitsWide << " bits, from bit " << index << ", " << count << " words";
    };
    const std::int64_t last = words * 32;
    for (const auto& [index, count] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, words},
                                                                                         {32, words - 1},
                                                                                         {5, words},
                                                                                         {-64, words + 4},
                                                                                         {-37, words + 3},
                                                                                         {last - 32, 1},
                                                                                         {last - 31, 3},
                                                                                         {last - 1, 1},
                                                                                         {last + 7, 2},
                                                                                         {-100, 2},
                                                                                         {31, 0},
                                                                                         {33, words / 2}})
      check(index, count);
    for (int trial = 0; trial < 200; ++trial)
      check(static_cast<std::int64_t>(random() % static_cast<std::uint32_t>(last + 96)) - 64,
            static_cast<std::int64_t>(random() % static_cast<std::uint32_t>(words + 4)));
  }
}

// Each code's words in the shared table are its truth table, bit 4P + 2S + D, on every pixel, and
// a row drawn with them is a row drawn with the code's words made on the spot.
TEST(RowLoop, TableOfCodesEvaluatesEveryCodesTruthTable) {
  // Every pattern, source and destination bit side by side in the low eight bits of a word.
  constexpr Word d = 0xAA, s = 0xCC, p = 0xF0;
  std::mt19937 random(31);
  const std::vector<Word> start = randomRow(random, 9), source = randomRow(random, 9), paint = randomRow(random, 9);
  for (int code = 0; code < 256; ++code) {
    const Rop& table = kRops[static_cast<std::size_t>(code)];
    EXPECT_EQ(table.code(), code);
    EXPECT_EQ(table(d, s, p) & 0xFF, static_cast<Word>(code)) << "code " << code;
    std::vector<Word> fromTable = start, made = start;
    applyRow(table, fromTable.data(), 8, ~Word{0} >> 3, ~Word{0} << 5, {source.data(), 0}, {paint.data(), 0}, nullptr);
    applyRow(Rop(static_cast<std::uint8_t>(code)), made.data(), 8, ~Word{0} >> 3, ~Word{0} << 5, {source.data(), 0},
             {paint.data(), 0}, nullptr);
    EXPECT_EQ(fromTable, made) << "code " << code;
  }
}

}  // namespace
}  // namespace xpsrender::band
