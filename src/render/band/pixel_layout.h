// Where the pixels of a plane lie in its 32-bit words, at each depth of the band renderers.
//
// At 1, 2 and 4 bits the leftmost pixel is in the most significant bits; at 8 bits pixel k is byte
// k of the little-endian word; a 32-bit pixel is the whole word. 1-bit rows (masks, coverage,
// clip masks) always have the 1-bit layout, and Expand turns their bits into whole pixels.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "render/band/rop.h"

namespace xpsrender::band {

template <int Bits>
struct PixelLayout {
  static_assert(Bits == 1 || Bits == 2 || Bits == 4 || Bits == 8 || Bits == 32);
  static constexpr int kBits = Bits;
  static constexpr int kPerWord = 32 / Bits;
  static constexpr int kShift = Bits == 1 ? 5 : Bits == 2 ? 4 : Bits == 4 ? 3 : Bits == 8 ? 2 : 0;
  static constexpr Word kPixelOnes = Bits == 32 ? ~Word{0} : (Word{1} << Bits) - 1;

  // The lowest bit of pixel k of a word.
  static constexpr int position(int k) { return Bits == 8 ? 8 * k : Bits == 32 ? 0 : 32 - Bits * (k + 1); }
  static constexpr Word pixel(Word word, int k) { return (word >> position(k)) & kPixelOnes; }
  static constexpr Word place(Word value, int k) { return (value & kPixelOnes) << position(k); }
  // Pixels k to the end of the word, and pixels 0 to k.
  static constexpr Word leftMask(int k) {
    if constexpr (Bits == 32)
      return ~Word{0};
    else if constexpr (Bits == 8)
      return ~Word{0} << (8 * k);
    else
      return ~Word{0} >> (Bits * k);
  }
  static constexpr Word rightMask(int k) {
    if constexpr (Bits == 32)
      return ~Word{0};
    else if constexpr (Bits == 8)
      return ~Word{0} >> (24 - 8 * k);
    else
      return ~Word{0} << (32 - Bits * (k + 1));
  }
  // A pixel value in every pixel of a word. The pixels tile the word, so one product places it in
  // all of them at once: a colour set on a halftoned band does this for every plane.
  static constexpr Word replicate(Word value) { return (value & kPixelOnes) * (~Word{0} / kPixelOnes); }

  // The word made of kPerWord 1-bit pixels, given most significant first in the low kPerWord bits
  // of `bits`: every 1 becomes a pixel of all ones.
  static Word expand(Word bits) {
    if constexpr (Bits == 1) {
      return bits;
    } else if constexpr (Bits == 32) {
      return (bits & 1) != 0 ? ~Word{0} : 0;
    } else {
      static constexpr auto table = makeTable();
      if constexpr (Bits == 2)
        return (Word{table[(bits >> 8) & 0xFF]} << 16) | table[bits & 0xFF];
      else
        return table[bits & (Bits == 4 ? 0xFF : 0x0F)];
    }
  }

 private:
  static constexpr auto makeTable() {
    constexpr int inputs = Bits == 2 ? 8 : Bits == 4 ? 8 : 4;  // bits looked up at once
    std::array<Word, 1 << inputs> table{};
    for (int value = 0; value < (1 << inputs); ++value) {
      Word word = 0;
      for (int k = 0; k < inputs; ++k) {
        if (((value >> (inputs - 1 - k)) & 1) == 0) continue;
        // At 2 bits a byte of bits fills half a word: its pixels are placed in the low half.
        const int shift = Bits == 2 ? 16 - 2 * (k + 1) : position(k);
        word |= kPixelOnes << shift;
      }
      table[value] = word;
    }
    return table;
  }
};

// 32 bits of a 1-bit row from bit `index` on (most significant first), reading only words 0 to
// `words` - 1; bits outside the row are 0.
inline Word bitsAt(const Word* row, std::int64_t words, std::int64_t index) {
  const std::int64_t word = index >> 5;
  const int offset = static_cast<int>(index & 31);
  const auto at = [&](std::int64_t i) -> Word { return i >= 0 && i < words ? row[i] : 0; };
  if (offset == 0) return at(word);
  return (at(word) << offset) | (at(word + 1) >> (32 - offset));
}

// into[k] = (from[k] << offset) | (from[k + 1] >> (32 - offset)) for k below `count`, offset 1 to
// 31: the bits of a row from bit `offset` on, four words a vector. `into` is not inside `from`'s row.
inline void shiftWords(const Word* from, int offset, Word* into, std::int64_t count) {
  std::int64_t k = 0;
#if defined(__SSE2__)
  const __m128i up = _mm_cvtsi32_si128(offset), down = _mm_cvtsi32_si128(32 - offset);
  for (; k + 4 <= count; k += 4) {
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k));
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k + 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(into + k),
                     _mm_or_si128(_mm_sll_epi32(high, up), _mm_srl_epi32(low, down)));
  }
#endif
  for (; k < count; ++k) into[k] = (from[k] << offset) | (from[k + 1] >> (32 - offset));
}

// `count` words of bitsAt(row, words, index + 32k) into into[k]: the words that read inside the
// row are shifted with no test a word, or copied when the bits lie on its word grid.
inline void copyBitsAt(const Word* row, std::int64_t words, std::int64_t index, Word* into, std::int64_t count) {
  const std::int64_t base = index >> 5;
  const int offset = static_cast<int>(index & 31);
  // Words k0 to k1 - 1 read words base + k (and the next, off the grid) all inside the row.
  const std::int64_t k0 = std::clamp<std::int64_t>(-base, 0, count);
  const std::int64_t k1 = std::clamp<std::int64_t>(words - base - (offset == 0 ? 0 : 1), k0, count);
  for (std::int64_t k = 0; k < k0; ++k) into[k] = bitsAt(row, words, index + 32 * k);
  if (offset == 0) {
    if (k1 > k0) std::memcpy(into + k0, row + base + k0, static_cast<std::size_t>(k1 - k0) * sizeof(Word));
  } else {
    if (k1 > k0) shiftWords(row + base + k0, offset, into + k0, k1 - k0);
  }
  for (std::int64_t k = k1; k < count; ++k) into[k] = bitsAt(row, words, index + 32 * k);
}

// Words w0 to w1 of a row at the depth, from the 1-bit row `bits` (pixel k of word w is bit
// w * kPerWord + k): each 1, after XOR with `flip`, becomes a pixel of all ones. A depth's word
// never straddles two words of bits, and the loop has no branch, so the compiler vectorises it.
template <int Bits>
inline void expandRow(const Word* bits, std::int64_t w0, std::int64_t w1, Word flip, Word* into) {
  using Layout = PixelLayout<Bits>;
  if constexpr (Bits == 1) {
    for (std::int64_t w = w0; w <= w1; ++w) into[w] = bits[w] ^ flip;
  } else if constexpr (Bits == 32) {
    // Word by word of bits, each bit tested against its own constant: no shift by a variable.
    static constexpr auto single = [] {
      std::array<Word, 32> table{};
      for (int k = 0; k < 32; ++k) table[k] = Word{1} << (31 - k);
      return table;
    }();
    for (std::int64_t g = w0 >> 5; g <= w1 >> 5; ++g) {
      const Word word = bits[g] ^ flip;
      const std::int64_t first = std::max(w0, g * 32), last = std::min(w1, g * 32 + 31);
      Word* out = into + g * 32;
      for (std::int64_t k = first - g * 32; k <= last - g * 32; ++k) out[k] = (word & single[k]) != 0 ? ~Word{0} : 0;
    }
  } else {
    // Words are counted from 0: unsigned, a word's word of bits and its place there are a shift and
    // a mask.
    if (w0 > w1) return;
    for (auto w = static_cast<std::uint64_t>(w0); w <= static_cast<std::uint64_t>(w1); ++w) {
      const Word word = bits[w / Bits] << ((w % Bits) * Layout::kPerWord);
      into[w] = Layout::expand((word >> (32 - Layout::kPerWord)) ^ flip);
    }
  }
}

// The 32 / kPerWord words at the depth that one word of 1-bit pixels makes, without a branch.
template <int Bits>
inline void expandWord(Word bits, Word* into) {
  using Layout = PixelLayout<Bits>;
  constexpr int kWords = 32 / Layout::kPerWord;
  if constexpr (Bits == 32) {
    static constexpr auto single = [] {
      std::array<Word, 32> table{};
      for (int k = 0; k < 32; ++k) table[k] = Word{1} << (31 - k);
      return table;
    }();
    for (int k = 0; k < 32; ++k) into[k] = (bits & single[k]) != 0 ? ~Word{0} : 0;
  } else {
    for (int k = 0; k < kWords; ++k) into[k] = Layout::expand(bits >> (32 - Layout::kPerWord * (k + 1)));
  }
}

// The same, word by word through bitsAt: the reference for expandRow.
template <int Bits>
inline void expandRowPlain(const Word* bits, std::int64_t words, std::int64_t w0, std::int64_t w1, Word flip,
                           Word* into) {
  using Layout = PixelLayout<Bits>;
  for (std::int64_t w = w0; w <= w1; ++w) {
    if constexpr (Bits == 1)
      into[w] = bits[w] ^ flip;
    else
      into[w] = Layout::expand((bitsAt(bits, words, w * Layout::kPerWord) >> (32 - Layout::kPerWord)) ^ flip);
  }
}

}  // namespace xpsrender::band
