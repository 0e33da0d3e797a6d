#include "codec/alpha_split.h"

#include <cstring>

#include <immintrin.h>

#include "base/cpu.h"

namespace xpsrender {

namespace {

// Pixels from `x` on, one at a time, with the pixel's size a constant for the usual one and three
// colours.
[[gnu::always_inline]] inline void splitFrom(const std::uint8_t* __restrict pixels, std::size_t width,
                                             std::size_t components, std::uint8_t* __restrict colour,
                                             std::uint8_t* __restrict alpha, std::size_t x) {
  const auto split = [&](const std::size_t c) {
    for (; x < width; ++x) {
      std::memcpy(colour + x * c, pixels + x * (c + 1), c);
      alpha[x] = pixels[x * (c + 1) + c];
    }
  };
  if (components == 3)
    split(3);
  else if (components == 1)
    split(1);
  else
    split(components);
}

// The selectors of two moves of a vector's parts: the high halves of two vectors, and quarters
// 0, 2, 1, 3 of one, two bits a quarter.
constexpr int kHighHalvesOfBoth = 0x31;
constexpr int kEvenQuartersFirst = 0 | 2 << 2 | 1 << 4 | 3 << 6;

}  // namespace

void XPSSplitAlphaPlain(const std::uint8_t* pixels, std::size_t width, std::size_t components, std::uint8_t* colour,
                        std::uint8_t* alpha) {
  splitFrom(pixels, width, components, colour, alpha, 0);
}

// Eight pixels of three colours a 32-byte shuffle and a move of its words: the shuffle takes each
// half's four pixels' colour to its low twelve bytes and their alpha to its high four, and the
// move puts the two halves' colour side by side in the low 24 bytes and their alpha in the high
// eight. Each 32-byte store of colour runs eight bytes past its pixels, which the next store
// writes over, so that loop stops while the last one still lies inside the row; the alpha of 32
// pixels is gathered from four such vectors and stored at once. Then four pixels of three colours
// a 16-byte shuffle, colour to the low twelve bytes and alpha to the high four, each store of
// colour running four bytes past its pixels. Sixteen pixels of one colour a 32-byte shuffle, colour
// to the low half of each half and alpha to the high, the halves' quarters then put in order.
[[gnu::target("avx2")]] void XPSSplitAlphaWide(const std::uint8_t* __restrict pixels, std::size_t width,
                                               std::size_t components, std::uint8_t* __restrict colour,
                                               std::uint8_t* __restrict alpha) {
  std::size_t x = 0;
  if (components == 3) {
    const __m256i byHalf = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15,  //
                                            0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15);
    const __m256i together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    // The last store of colour ends at byte 104 of the 96 that the 32 pixels fill.
    constexpr std::size_t kColourPast = 8;
    for (; 3 * (x + 32) + kColourPast <= 3 * width; x += 32) {
      const std::uint8_t* in = pixels + x * 4;
      std::uint8_t* out = colour + x * 3;
      __m256i eight[4];
      for (std::size_t q = 0; q < 4; ++q) {
        const __m256i loaded = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32 * q));
        eight[q] = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(loaded, byHalf), together);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 24 * q), eight[q]);
      }
      // The high eight bytes of each vector are its alpha: the high halves of two vectors' high
      // quarters, side by side, and then those of the four in order.
      const __m256i first = _mm256_unpackhi_epi64(eight[0], eight[1]);
      const __m256i second = _mm256_unpackhi_epi64(eight[2], eight[3]);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(alpha + x),
                          _mm256_permute2x128_si256(first, second, kHighHalvesOfBoth));
    }
    const __m128i order = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15);
    for (; x + 18 <= width; x += 16) {
      const std::uint8_t* in = pixels + x * 4;
      std::uint8_t* out = colour + x * 3;
      for (std::size_t q = 0; q < 4; ++q) {
        const __m128i four = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * q)), order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12 * q), four);
        const auto levels = static_cast<std::uint32_t>(_mm_extract_epi32(four, 3));
        std::memcpy(alpha + x + 4 * q, &levels, 4);
      }
    }
  } else if (components == 1) {
    const __m256i byHalf = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,  //
                                            0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    for (; x + 16 <= width; x += 16) {
      const __m256i halves =
          _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + x * 2)), byHalf);
      // Quarters 0 and 2 are colour, 1 and 3 alpha.
      const __m256i ordered = _mm256_permute4x64_epi64(halves, kEvenQuartersFirst);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(colour + x), _mm256_castsi256_si128(ordered));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(alpha + x), _mm256_extracti128_si256(ordered, 1));
    }
  }
  splitFrom(pixels, width, components, colour, alpha, x);
}

void XPSSplitAlpha(const std::uint8_t* pixels, std::size_t width, std::size_t components, std::uint8_t* colour,
                   std::uint8_t* alpha) {
  if (CPUHasWideVectors())
    XPSSplitAlphaWide(pixels, width, components, colour, alpha);
  else
    XPSSplitAlphaPlain(pixels, width, components, colour, alpha);
}

}  // namespace xpsrender
