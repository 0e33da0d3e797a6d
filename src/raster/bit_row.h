// Bringing a 1-bit mask row onto a destination's word grid and expanding each bit to a pixel.
//
// Rows are 32-bit words, the leftmost pixel in the most significant bits, except for
// BitRowCopyLsb, whose rows hold it in the least significant bit. Destination pixel j takes source
// pixel j - shift (shift from -31 to 31): a positive shift fills the first pixels with zeros, a
// negative one skips source pixels. `count` destination pixels are written; the pixels after them
// in the last written word are 0 and no later word is written, so an expander writes
// ceil(count × bits / 32) words. BitRowCopy and BitRowCopyLsb with a positive shift always write
// their first word whole.
//
// The source must hold every word that the window reads: ceil((count - shift) / 32) words, or one
// more when the shift is negative.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace xpsrender {

void BitRowCopy(std::span<const std::uint32_t> source, std::span<std::uint32_t> destination, int shift,
                std::uint32_t count);
void BitRowCopyLsb(std::span<const std::uint32_t> source, std::span<std::uint32_t> destination, int shift,
                   std::uint32_t count);
// Each bit to 2, 4, 8 or 32 equal bits.
void MaskExpand2(std::span<const std::uint32_t> source, std::span<std::uint32_t> destination, int shift,
                 std::uint32_t count);
// As MaskExpand2, ANDed into the destination.
void MaskExpand2And(std::span<const std::uint32_t> source, std::span<std::uint32_t> destination, int shift,
                    std::uint32_t count);
void MaskExpand4(std::span<const std::uint32_t> source, std::span<std::uint32_t> destination, int shift,
                 std::uint32_t count);
void MaskExpand8(std::span<const std::uint32_t> source, std::span<std::uint32_t> destination, int shift,
                 std::uint32_t count);
void MaskExpand32(std::span<const std::uint32_t> source, std::span<std::uint32_t> destination, int shift,
                  std::uint32_t count);

// The first `count` pixels of a row, a byte each (0 or 0xFF), into `destination`, and the first and
// last pixel set: {count, 0} when none is. The row must hold ceil(count / 32) words.
struct BitRowInk {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};
BitRowInk MaskExpandBytes(std::span<const std::uint32_t> source, std::span<std::uint8_t> destination,
                          std::uint32_t count);

// The pixels of a row of `count` bits from bit `first` of `words` (most significant first), from
// its first set bit to its last, [begin, end); begin = end when none is set. Only the words that
// hold those bits are read: the first and last under their masks, the words between them whole.
inline std::pair<std::size_t, std::size_t> BitRowExtent(const std::uint32_t* words, std::int64_t first,
                                                        std::size_t count) {
  if (count == 0) return {0, 0};
  const auto bit = static_cast<std::uint64_t>(first);  // a bit of the row's words, never below 0
  words += bit / 32;
  const auto from = static_cast<std::uint32_t>(bit % 32);
  const std::size_t bits = from + count;  // bits of the row's words from words[0]'s first
  const std::size_t lastWord = (bits - 1) / 32;
  const std::uint32_t head = 0xFFFFFFFFu >> from;
  const std::uint32_t tail = ~(0xFFFFFFFFu >> ((bits - 1) % 32) >> 1);
  const auto start = [from](std::size_t w, std::uint32_t word) {
    return 32 * w + static_cast<std::size_t>(std::countl_zero(word)) - from;
  };
  const auto stop = [from](std::size_t w, std::uint32_t word) {
    return 32 * w + 32 - static_cast<std::size_t>(std::countr_zero(word)) - from;
  };
  if (lastWord == 0) {
    const std::uint32_t word = words[0] & head & tail;
    if (word == 0) return {0, 0};
    return {start(0, word), stop(0, word)};
  }
  const std::uint32_t firstBits = words[0] & head, lastBits = words[lastWord] & tail;
  std::size_t begin = 0;
  if (firstBits != 0) {
    begin = start(0, firstBits);
  } else {
    std::size_t w = 1;
    // Four words a test through long clear stretches, as a clipped image's rows have.
    while (w + 3 < lastWord && (words[w] | words[w + 1] | words[w + 2] | words[w + 3]) == 0) w += 4;
    while (w < lastWord && words[w] == 0) ++w;
    if (w == lastWord) {
      if (lastBits == 0) return {0, 0};
      return {start(lastWord, lastBits), stop(lastWord, lastBits)};
    }
    begin = start(w, words[w]);
  }
  if (lastBits != 0) return {begin, stop(lastWord, lastBits)};
  // A bit is set before the last word, so the walk back ends at a word with one.
  std::size_t v = lastWord - 1;
  while (v > 3 && (words[v] | words[v - 1] | words[v - 2] | words[v - 3]) == 0) v -= 4;
  while (v > 0 && words[v] == 0) --v;
  return {begin, stop(v, v == 0 ? firstBits : words[v])};
}

}  // namespace xpsrender
