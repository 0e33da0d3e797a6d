#include "codec/palette_rows.h"

#include <cstring>

#include <immintrin.h>

#include "base/cpu.h"

namespace xpsrender {

namespace {

static_assert(sizeof(XPSPaletteTable) == 256 * 4, "the entries lie side by side, a 32-bit word each");

// Pixels from `x` on, one at a time. Without alpha each entry is stored whole, four bytes of which
// the next pixel's overwrites the last, and the last pixel's three bytes on their own.
[[gnu::always_inline]] inline void expandFrom(const std::uint8_t* __restrict indices, std::size_t width,
                                              const XPSPaletteTable& palette, std::uint8_t* __restrict colour,
                                              std::uint8_t* __restrict alpha, std::size_t x) {
  if (alpha != nullptr) {
    for (; x < width; ++x) {
      const auto& entry = palette[indices[x]];
      std::memcpy(colour + 3 * x, entry.data(), 3);
      alpha[x] = entry[3];
    }
    return;
  }
  if (x >= width) return;
  for (; x + 1 < width; ++x) std::memcpy(colour + 3 * x, palette[indices[x]].data(), 4);
  std::memcpy(colour + 3 * x, palette[indices[x]].data(), 3);
}

}  // namespace

void XPSExpandPalettePlain(const std::uint8_t* indices, std::size_t width, const XPSPaletteTable& palette,
                           std::uint8_t* colour, std::uint8_t* alpha) {
  expandFrom(indices, width, palette, colour, alpha, 0);
}

// Eight pixels a gather of their entries, which lays them out as pixels of three colours and
// alpha; then a 32-byte shuffle takes each half's four pixels' colour to its low twelve bytes and
// their alpha to its high four, and a move of its words puts the halves' colour side by side in
// the low 24 bytes and their alpha in the high eight. Each 32-byte store of colour runs eight
// bytes past its pixels, which the next store writes over, so the loop stops while the last one
// still lies inside the row.
[[gnu::target("avx2")]] void XPSExpandPaletteWide(const std::uint8_t* __restrict indices, std::size_t width,
                                                  const XPSPaletteTable& palette, std::uint8_t* __restrict colour,
                                                  std::uint8_t* __restrict alpha) {
  const __m256i byHalf = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15,  //
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15);
  const __m256i together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  const auto* entries = reinterpret_cast<const int*>(palette.data());
  // The store of eight pixels' colour ends at byte 32 of the 24 that they fill.
  constexpr std::size_t kColourPast = 8;
  constexpr int kEntryBytes = 4;
  std::size_t x = 0;
  for (; 3 * (x + 8) + kColourPast <= 3 * width; x += 8) {
    const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(indices + x));
    const __m256i pixels = _mm256_i32gather_epi32(entries, _mm256_cvtepu8_epi32(eight), kEntryBytes);
    const __m256i laidOut = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(pixels, byHalf), together);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(colour + 3 * x), laidOut);
    if (alpha != nullptr) {
      const auto levels = static_cast<std::uint64_t>(_mm256_extract_epi64(laidOut, 3));
      std::memcpy(alpha + x, &levels, sizeof levels);
    }
  }
  expandFrom(indices, width, palette, colour, alpha, x);
}

void XPSExpandPalette(const std::uint8_t* indices, std::size_t width, const XPSPaletteTable& palette,
                      std::uint8_t* colour, std::uint8_t* alpha) {
  if (CPUHasWideVectors())
    XPSExpandPaletteWide(indices, width, palette, colour, alpha);
  else
    XPSExpandPalettePlain(indices, width, palette, colour, alpha);
}

}  // namespace xpsrender
