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

#include <cstdint>
#include <span>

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

}  // namespace xpsrender
