// The band renderers' fast row loops give the bytes of their plain word-by-word forms, on seeded
// random rows of every length, edge, operand kind and code.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "render/band/pixel_layout.h"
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
  for (int trial = 0; trial < 200; ++trial) {
    const std::int64_t bitWords = 1 + static_cast<std::int64_t>(random() % 6);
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
}

TEST(RowLoop, ExpandingBitsMatchesThePlainLoopAtEveryDepth) {
  std::mt19937 random(61);
  expandMatchesPlain<1>(random);
  expandMatchesPlain<2>(random);
  expandMatchesPlain<4>(random);
  expandMatchesPlain<8>(random);
  expandMatchesPlain<32>(random);
}

}  // namespace
}  // namespace xpsrender::band
