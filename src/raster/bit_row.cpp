/*
 * Moves rows of 1-bit pixels onto another word grid, either as plain bits or with each bit widened
 * to a pixel. Apart from MaskExpandBytes, the public functions only pick a template, copyRow or
 * expandRow, whose parameters fix bit order, pixel width and combining mode at compile time. For
 * each 32 destination pixels the template asks an align function for the shifted source bits,
 * clears those past count and stores the result, going through constant lookup tables for widths
 * of 2, 4 and 8. MaskExpandBytes takes no shift and finds the extent of the set pixels in the same
 * pass.
 */
#include "raster/bit_row.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

namespace xpsrender {
namespace {

// The 64-bit parameter keeps the + 31 and a caller's count × Bits from wrapping. 33 bits need 2
// words, 0 bits need none.
constexpr std::uint32_t ceilWords(std::uint64_t bits) { return static_cast<std::uint32_t>((bits + 31) / 32); }

// Reads as zero off either end, so the align functions can ask for words k - 1 and k + 1 without
// tests. At k = 0 with a positive shift, that zero supplies the blank pixels at the start of the
// row.
std::uint32_t at(std::span<const std::uint32_t> row, std::int64_t index) {
  return index >= 0 && static_cast<std::size_t>(index) < row.size() ? row[static_cast<std::size_t>(index)] : 0;
}

// The source bits of destination word k, most significant bit first.
std::uint32_t alignedMsb(std::span<const std::uint32_t> source, int shift, std::int64_t k) {
  // Shift 0 needs its own path, because the neighbour would be shifted by 32, which is undefined
  // for a 32-bit word. With shift 3, word 1 is source word 1 moved right by 3, with the low 3 bits
  // of source word 0 on top.
  if (shift == 0) return at(source, k);
  if (shift > 0) return at(source, k) >> shift | at(source, k - 1) << (32 - shift);
  const int t = -shift;
  return at(source, k) << t | at(source, k + 1) >> (32 - t);
}

// The leftmost pixel is bit 0 here, so moving pixels to the right is a left shift: the shift
// directions are swapped against alignedMsb, the neighbour words are the same.
std::uint32_t alignedLsb(std::span<const std::uint32_t> source, int shift, std::int64_t k) {
  if (shift == 0) return at(source, k);
  if (shift > 0) return at(source, k) << shift | at(source, k - 1) >> (32 - shift);
  const int t = -shift;
  return at(source, k) >> t | at(source, k + 1) << (32 - t);
}

// The first `count` pixels of a word, most significant first, and of a word least significant first.
constexpr std::uint32_t keepMsb(std::uint32_t count) { return count >= 32 ? ~0u : ~(~0u >> count); }
// A count of 32 is caught first, since a shift by 32 is undefined. keepMsb(5) is 0xF8000000,
// keepLsb(5) is 0x1F.
constexpr std::uint32_t keepLsb(std::uint32_t count) { return count >= 32 ? ~0u : (1u << count) - 1; }

// Align and Keep must have the same bit order, or the tail mask would clear the wrong end of the
// last word.
template <std::uint32_t (*Align)(std::span<const std::uint32_t>, int, std::int64_t),
          std::uint32_t (*Keep)(std::uint32_t)>
void copyRow(std::span<const std::uint32_t> source, std::span<std::uint32_t> destination, int shift,
             std::uint32_t count) {
  std::uint32_t words = ceilWords(count);
  if (shift > 0 && words == 0) words = 1;
  for (std::uint32_t k = 0; k < words && k < destination.size(); ++k) {
    std::uint32_t word = Align(source, shift, k);
    const std::uint64_t end = std::uint64_t{k + 1} * 32;
    // With shift 0 and count 10 only 10 pixels of word 0 survive; with shift 4 the same word is
    // stored unmasked.
    if (end > count && !(shift > 0 && k == 0)) word &= Keep(count - k * 32);
    destination[k] = word;
  }
}

// Each source bit as `Bits` equal bits: the table maps one group of source pixels (most
// significant first) to the destination word that holds them.
template <int Bits>
constexpr std::uint32_t expandGroup(std::uint32_t group) {
  constexpr int pixels = 32 / Bits;
  std::uint32_t word = 0;
  for (int p = 0; p < pixels; ++p) {
    if (((group >> (pixels - 1 - p)) & 1) == 0) continue;
    const std::uint32_t ones = Bits == 32 ? ~0u : (1u << Bits) - 1;
    if constexpr (Bits == 8) {
      word |= ones << (8 * p);  // pixel p of a word is its byte p
    } else {
      // Pixel 0 goes to the top bits: at 4 bits a pixel, group 0x81 becomes 0xF000000F.
      word |= ones << (32 - Bits * (p + 1));
    }
  }
  return word;
}

// Byte → 16 bits in the upper half, byte → 32 bits, nibble → four bytes.
constexpr auto kExpand2 = [] {
  std::array<std::uint32_t, 256> table{};
  // The byte stands for the first 8 of 16 pixels, so its result fills the upper half and
  // expandWord can shift it down for the second byte. 0x80 gives 0xC0000000.
  for (std::uint32_t b = 0; b < 256; ++b) table[b] = expandGroup<2>(b << 8) & 0xFFFF0000u;
  return table;
}();
constexpr auto kExpand4 = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t b = 0; b < 256; ++b) table[b] = expandGroup<4>(b);
  return table;
}();
constexpr auto kExpand8 = [] {
  std::array<std::uint32_t, 16> table{};
  for (std::uint32_t n = 0; n < 16; ++n) table[n] = expandGroup<8>(n);
  return table;
}();

// Destination word i of the expansion of one aligned source word.
template <int Bits>
std::uint32_t expandWord(std::uint32_t source, std::uint32_t i) {
  if constexpr (Bits == 2) {
    const std::uint32_t half = source >> (16 - 16 * i) & 0xFFFF;
    return kExpand2[half >> 8] | kExpand2[half & 0xFF] >> 16;
  } else if constexpr (Bits == 4) {
    return kExpand4[source >> (24 - 8 * i) & 0xFF];
  } else if constexpr (Bits == 8) {
    // For source 0x80000000 and i = 0 the nibble is 8 and the entry 0x000000FF, so pixel 0 is byte
    // 0.
    return kExpand8[source >> (28 - 4 * i) & 0xF];
  } else {
    return (source >> (31 - i) & 1) != 0 ? ~0u : 0u;
  }
}

template <int Bits, bool And>
void expandRow(std::span<const std::uint32_t> source, std::span<std::uint32_t> destination, int shift,
               std::uint32_t count) {
  constexpr std::uint32_t perSource = Bits;  // destination words for 32 source pixels
  const std::uint32_t total = ceilWords(std::uint64_t{count} * Bits);
  for (std::uint32_t k = 0; k * perSource < total; ++k) {
    std::uint32_t bits = alignedMsb(source, shift, k);
    // Cleared bits expand to zero pixels, so under And the destination's pixels past count in the
    // last word are cleared too, not kept.
    if (std::uint64_t{k + 1} * 32 > count) bits &= keepMsb(count - k * 32);
    // 20 pixels at 8 bits need 5 words, so i stops at 5 although a full source word would give 8.
    for (std::uint32_t i = 0; i < perSource && k * perSource + i < total; ++i) {
      const std::size_t index = std::size_t{k} * perSource + i;
      if (index >= destination.size()) return;
      const std::uint32_t word = expandWord<Bits>(bits, i);
      destination[index] = And ? destination[index] & word : word;
    }
  }
}

// Eight pixels of a byte, the most significant first, as eight bytes of 0 or 0xFF in memory order.
constexpr std::array<std::uint64_t, 256> kByteWidths = [] {
  std::array<std::uint64_t, 256> table{};
  for (std::uint32_t value = 0; value < 256; ++value) {
    std::array<std::uint8_t, 8> bytes{};
    for (std::uint32_t i = 0; i < 8; ++i) bytes[i] = (value >> (7 - i) & 1) != 0 ? 0xFF : 0;
    // bit_cast keeps the array's byte order, so copying the entry with memcpy puts the first pixel
    // at the lowest address whatever the machine's endianness.
    table[value] = std::bit_cast<std::uint64_t>(bytes);
  }
  return table;
}();

}  // namespace

BitRowInk MaskExpandBytes(std::span<const std::uint32_t> source, std::span<std::uint8_t> destination,
                          std::uint32_t count) {
  // first == count means no set pixel yet. Words are masked to count before the test, so a real
  // position cannot equal it.
  BitRowInk ink{count, 0};
  const std::uint32_t words = ceilWords(count);
  std::uint8_t* out = destination.data();
  for (std::uint32_t k = 0; k < words; ++k) {
    const std::uint32_t pixels = k + 1 < words ? 32 : count - 32 * k;
    const std::uint32_t word = source[k] & keepMsb(pixels);
    if (word != 0) {
      if (ink.first == count) ink.first = 32 * k + static_cast<std::uint32_t>(std::countl_zero(word));
      // Every word with ink moves last on, while first is set once. Word 0x00F00000 at k = 1 gives
      // first 32 + 8 = 40 and last 32 + 31 - 20 = 43.
      ink.last = 32 * k + 31 - static_cast<std::uint32_t>(std::countr_zero(word));
    }
    if (pixels == 32) {
      // A whole word: one clear, or four stores of a fixed size.
      if (word == 0) std::memset(out, 0, 32);
      for (int b = 24; word != 0 && b >= 0; b -= 8) std::memcpy(out + (24 - b), &kByteWidths[word >> b & 0xFF], 8);
      out += 32;
      continue;
    }
    for (std::uint32_t b = 0; b < pixels; b += 8, out += 8) {
      const std::uint64_t wide = kByteWidths[word >> (24 - b) & 0xFF];
      // Cuts the final copy so that no byte past count is written: 13 remaining pixels are stored
      // as 8 and then 5.
      std::memcpy(out, &wide, std::min<std::uint32_t>(8, pixels - b));
    }
  }
  return ink;
}

void BitRowCopy(std::span<const std::uint32_t> source, std::span<std::uint32_t> destination, int shift,
                std::uint32_t count) {
  copyRow<alignedMsb, keepMsb>(source, destination, shift, count);
}

void BitRowCopyLsb(std::span<const std::uint32_t> source, std::span<std::uint32_t> destination, int shift,
                   std::uint32_t count) {
  copyRow<alignedLsb, keepLsb>(source, destination, shift, count);
}

void MaskExpand2(std::span<const std::uint32_t> source, std::span<std::uint32_t> destination, int shift,
                 std::uint32_t count) {
  expandRow<2, false>(source, destination, shift, count);
}

void MaskExpand2And(std::span<const std::uint32_t> source, std::span<std::uint32_t> destination, int shift,
                    std::uint32_t count) {
  expandRow<2, true>(source, destination, shift, count);
}

void MaskExpand4(std::span<const std::uint32_t> source, std::span<std::uint32_t> destination, int shift,
                 std::uint32_t count) {
  expandRow<4, false>(source, destination, shift, count);
}

void MaskExpand8(std::span<const std::uint32_t> source, std::span<std::uint32_t> destination, int shift,
                 std::uint32_t count) {
  expandRow<8, false>(source, destination, shift, count);
}

void MaskExpand32(std::span<const std::uint32_t> source, std::span<std::uint32_t> destination, int shift,
                  std::uint32_t count) {
  expandRow<32, false>(source, destination, shift, count);
}

}  // namespace xpsrender
