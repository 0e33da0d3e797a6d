#include "raster/bit_row.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <random>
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

}  // namespace
}  // namespace xpsrender
