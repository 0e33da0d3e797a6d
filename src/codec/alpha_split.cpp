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

}  // namespace

void XPSSplitAlphaPlain(const std::uint8_t* pixels, std::size_t width, std::size_t components, std::uint8_t* colour,
                        std::uint8_t* alpha) {
  splitFrom(pixels, width, components, colour, alpha, 0);
}

// Four pixels of three colours a shuffle, their colour to the low twelve bytes and their alpha to
// the high four; each sixteen-byte store of colour runs four bytes past its pixels, which the next
// store writes over, so the loop stops while the last one still lies inside the row. Eight pixels
// of one colour a shuffle, colour to the low half and alpha to the high.
[[gnu::target("avx2")]] void XPSSplitAlphaWide(const std::uint8_t* __restrict pixels, std::size_t width,
                                               std::size_t components, std::uint8_t* __restrict colour,
                                               std::uint8_t* __restrict alpha) {
  std::size_t x = 0;
  if (components == 3) {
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
    const __m128i order = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    for (; x + 8 <= width; x += 8) {
      const __m128i eight = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + x * 2)), order);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(colour + x), eight);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(alpha + x), _mm_unpackhi_epi64(eight, eight));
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
