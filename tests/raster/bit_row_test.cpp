#include "raster/bit_row.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace xpsrender {
namespace {

using testing::ElementsAre;
using Words = std::vector<std::uint32_t>;
using RowFunction = void (*)(std::span<const std::uint32_t>, std::span<std::uint32_t>, int, std::uint32_t);

constexpr std::uint32_t kGuard = 0xA5A5A5A5;

TEST(BitRows, ExpandAndCopyTheDocumentedWords) {
  struct Case {
    RowFunction function;
    Words source;
    int shift;
    std::uint32_t count;
    Words written;  // then guard words
  };
  const std::vector<Case> cases = {
      {MaskExpand8, {0x80000000}, 0, 8, {0x000000FF, 0}},
      {MaskExpand4, {0x80000000}, 0, 32, {0xF0000000, 0, 0, 0}},
      {BitRowCopy, {0xFFFFFFFF, 0xFFFFFFFF}, 4, 32, {0x0FFFFFFF}},
      {BitRowCopy, {0xFFFFFFFF, 0xFFFFFFFF}, 4, 36, {0x0FFFFFFF, 0xF0000000}},
      {BitRowCopy, {0xFFFFFFFF, 0xFFFFFFFF}, 4, 8, {0x0FFFFFFF}},  // a positive shift writes its first word whole
      {BitRowCopy, {0xFFFFFFFF, 0xFFFFFFFF}, 4, 0, {0x0FFFFFFF}},
      {BitRowCopy, {0xFFFFFFFF}, 0, 0, {}},
      {MaskExpand2, {0xFFFFFFFF}, 0, 17, {0xFFFFFFFF, 0xC0000000}},
      {MaskExpand2, {0xFFFFFFFF}, 0, 16, {0xFFFFFFFF}},
      {MaskExpand2, {0xFFFFFFFF}, 0, 0, {}},
      {MaskExpand32, {0xA0000000}, 0, 3, {0xFFFFFFFF, 0, 0xFFFFFFFF}},
      {BitRowCopyLsb, {0x00000001, 0}, 1, 33, {0x00000002, 0}},
      {BitRowCopyLsb, {0xFFFFFFFF, 0xFFFFFFFF}, -4, 8, {0x000000FF}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Words destination(c.written.size() + 2, kGuard);
    c.function(c.source, destination, c.shift, c.count);
    Words expected = c.written;
    expected.push_back(kGuard);
    expected.push_back(kGuard);
    EXPECT_EQ(destination, expected) << "case " << i;
  }
}

// The value of pixel j of a row of `bits` bits a pixel, in the plane layout.
std::uint32_t pixel(const Words& row, std::uint32_t bits, std::uint32_t j) {
  const std::uint32_t perWord = 32 / bits;
  const std::uint32_t word = row[j / perWord];
  const std::uint32_t index = j % perWord;
  const std::uint32_t shift = bits == 8 ? 8 * index : 32 - bits * (index + 1);
  return bits == 32 ? word : (word >> shift) & ((1u << bits) - 1);
}

TEST(BitRows, EveryExpanderAgreesWithPixelByPixelExpansion) {
  struct Expander {
    RowFunction function;
    std::uint32_t bits;
  };
  const Expander expanders[] = {
      {BitRowCopy, 1}, {MaskExpand2, 2}, {MaskExpand4, 4}, {MaskExpand8, 8}, {MaskExpand32, 32}};
  std::mt19937 random(7);
  for (int round = 0; round < 400; ++round) {
    Words source(4);
    for (auto& word : source) word = random();
    const int shift = static_cast<int>(random() % 63) - 31;
    const std::uint32_t count = random() % 90 + 1;
    for (const Expander& e : expanders) {
      const std::uint32_t words = (count * e.bits + 31) / 32;
      Words destination(words + 1, kGuard);
      e.function(source, destination, shift, count);
      EXPECT_EQ(destination.back(), kGuard) << "wrote past its last word";
      const std::uint32_t ones = e.bits == 32 ? ~0u : (1u << e.bits) - 1;
      const std::uint32_t perWord = 32 / e.bits;
      for (std::uint32_t j = 0; j < words * perWord; ++j) {
        const std::int64_t from = std::int64_t{j} - shift;
        const bool set = j < count && from >= 0 && ((source[from / 32] >> (31 - from % 32)) & 1) != 0;
        // A positive shift makes BitRowCopy write its first word whole, from the source.
        if (e.bits == 1 && shift > 0 && j < 32 && j >= count) continue;
        ASSERT_EQ(pixel(destination, e.bits, j), set ? ones : 0u)
            << "bits " << e.bits << " shift " << shift << " count " << count << " pixel " << j;
      }
    }
  }
}

TEST(BitRows, ExpandAndAndsIntoTheDestination) {
  Words destination = {0x0F0F0F0F, kGuard};
  MaskExpand2And(Words{0xFF000000}, destination, 0, 16);
  EXPECT_THAT(destination, ElementsAre(0x0F0F0000, kGuard));
}

// Bytes of a glyph mask: every width up to two words and glyph widths past them, rows clear, full,
// sparse and random, with stray bits set past the width, which neither paint nor count as ink.
TEST(BitRows, ByteExpansionGivesEachPixelAndTheRowsInkedEnds) {
  std::mt19937 random(25);
  std::vector<std::uint32_t> counts;
  for (std::uint32_t count = 0; count <= 65; ++count) counts.push_back(count);
  for (const std::uint32_t count : {95u, 96u, 97u, 127u, 200u, 255u, 256u}) counts.push_back(count);
  for (const std::uint32_t count : counts) {
    for (int kind = 0; kind < 6; ++kind) {
      const std::uint32_t words = (count + 31) / 32 + 1;
      Words row(words);
      for (auto& word : row) {
        const std::uint32_t value = static_cast<std::uint32_t>(random());
        word = kind == 0 ? 0 : kind == 1 ? ~0u : kind == 2 ? 1u << (value & 31) : kind == 3 ? value & random() : value;
      }
      // The pixel just past the width set, and in the last kind nothing but it.
      if (count % 32 != 0) row[count / 32] |= 1u << (31 - count % 32);
      if (kind == 5) {
        std::fill(row.begin(), row.end(), 0);
        row[count / 32] = count % 32 != 0 ? 1u << (31 - count % 32) : 0;
      }
      std::vector<std::uint8_t> expected(count + 16, 0x5A), got(count + 16, 0x5A);
      std::uint32_t first = count, last = 0;
      for (std::uint32_t x = 0; x < count; ++x) {
        const bool set = (row[x / 32] >> (31 - x % 32) & 1) != 0;
        expected[x] = set ? 0xFF : 0;
        if (set && first == count) first = x;
        if (set) last = x;
      }
      const BitRowInk ink = MaskExpandBytes(row, std::span(got).first(count), count);
      ASSERT_EQ(got, expected) << "width " << count << ", kind " << kind;
      EXPECT_EQ(ink.first, first) << "width " << count << ", kind " << kind;
      EXPECT_EQ(ink.last, last) << "width " << count << ", kind " << kind;
    }
  }
}

// The stretch from a row's first set bit to its last, as a bit at a time finds it: every start
// within a word and one some words in, rows of real widths and of every width about a word or two,
// the bits on both sides of the row set (they must not count), with only the words that hold the
// row (a sanitizer build sees any read past them).
TEST(BitRows, ExtentIsThatOfBitByBit) {
  std::mt19937 random(25);
  std::vector<std::size_t> widths{2550, 4961};
  for (std::size_t width = 0; width <= 70; ++width) widths.push_back(width);
  std::vector<std::int64_t> starts{32 * 5 + 7, 32 * 9};
  for (std::int64_t start = 0; start < 32; ++start) starts.push_back(start);
  for (const std::size_t width : widths)
    for (const std::int64_t start : starts)
      for (int trial = 0; trial < (width > 100 ? 12 : 6); ++trial) {
        Words row((static_cast<std::size_t>(start) + width + 31) / 32, 0);
        const auto setBit = [&](std::size_t bit) { row[bit / 32] |= 0x80000000u >> (bit % 32); };
        for (std::size_t bit = 0; bit < static_cast<std::size_t>(start); ++bit) setBit(bit);
        for (std::size_t bit = static_cast<std::size_t>(start) + width; bit < 32 * row.size(); ++bit) setBit(bit);
        if (trial > 0 && width > 0) {
          // Clear ends of random length (one often empty) around sparse or dense bits, or one bit.
          const std::size_t lead = trial % 3 == 1 ? 0 : random() % (width + 1);
          const std::size_t trail = trial % 3 == 2 ? 0 : random() % (width + 1);
          const unsigned density = trial % 2 == 0 ? 40 : 2;
          for (std::size_t x = lead; x + trail < width; ++x)
            if (random() % density == 0) setBit(static_cast<std::size_t>(start) + x);
          if (trial % 4 == 3) setBit(static_cast<std::size_t>(start) + random() % width);
        }
        std::pair<std::size_t, std::size_t> expected{0, 0};
        bool any = false;
        for (std::size_t x = 0; x < width; ++x) {
          const std::size_t bit = static_cast<std::size_t>(start) + x;
          if ((row[bit / 32] << (bit % 32) & 0x80000000u) == 0) continue;
          if (!any) expected.first = x;
          expected.second = x + 1;
          any = true;
        }
        ASSERT_EQ(BitRowExtent(row.data(), start, width), expected)
            << "width " << width << ", start " << start << ", trial " << trial;
      }
}

}  // namespace
}  // namespace xpsrender
