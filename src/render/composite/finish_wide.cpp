#include <immintrin.h>

#include <cstring>

#include "render/composite/row_kernel.h"

namespace xpsrender {

namespace {

// Eight samples of sixteen bits: (w x + (255 - w) y) / 255 by divide255.
[[gnu::target("avx2")]] inline __m128i mix(__m128i w, __m128i x, __m128i y) {
  const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(w, x), _mm_mullo_epi16(_mm_sub_epi16(_mm_set1_epi16(255), w), y));
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(sum, _mm_set1_epi16(1)), _mm_srli_epi16(sum, 8)), 8);
}

// The first and the last eight of sixteen bytes, widened to sixteen bits.
[[gnu::target("avx2")]] inline __m128i lower(__m128i bytes) { return _mm_cvtepu8_epi16(bytes); }
[[gnu::target("avx2")]] inline __m128i upper(__m128i bytes) { return _mm_cvtepu8_epi16(_mm_srli_si128(bytes, 8)); }

// Eight pixels of three samples: out = (a x + (255 - a) y) / 255 for each sample, a its pixel's
// alpha, as mix255 gives it. The alphas are spread over their samples by two shuffles and the 24
// sums go eight to a vector in sixteen-bit lanes. `out` may be `x` or `y`.
[[gnu::target("avx2")]] inline void mixEight(const std::uint8_t* alpha, const std::uint8_t* x, const std::uint8_t* y,
                                             std::uint8_t* out) {
  const __m128i spreadLow = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
  const __m128i spreadHigh = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i alphas = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(alpha));
  const __m128i weightsLow = _mm_shuffle_epi8(alphas, spreadLow);
  const __m128i weightsHigh = _mm_shuffle_epi8(alphas, spreadHigh);
  const __m128i xLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
  const __m128i xHigh = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + 16));
  const __m128i yLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  const __m128i yHigh = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + 16));
  const __m128i first = mix(lower(weightsLow), lower(xLow), lower(yLow));
  const __m128i second = mix(upper(weightsLow), upper(xLow), upper(yLow));
  const __m128i third = mix(lower(weightsHigh), lower(xHigh), lower(yHigh));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(first, second));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm_packus_epi16(third, third));
}

// Sixteen samples of sixteen bits: mix over whole 256-bit vectors.
[[gnu::target("avx2")]] inline __m256i mix(__m256i w, __m256i x, __m256i y) {
  const __m256i sum =
      _mm256_add_epi16(_mm256_mullo_epi16(w, x), _mm256_mullo_epi16(_mm256_sub_epi16(_mm256_set1_epi16(255), w), y));
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(1)), _mm256_srli_epi16(sum, 8)), 8);
}

// Sixteen pixels as mixEight takes eight: their 48 samples in three vectors of sixteen, each
// sample's weight its pixel's alpha, spread by one shuffle a vector.
[[gnu::target("avx2")]] inline void mixSixteen(const std::uint8_t* alpha, const std::uint8_t* x, const std::uint8_t* y,
                                               std::uint8_t* out) {
  const __m128i spreads[3] = {_mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5),
                              _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10),
                              _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15)};
  const __m128i alphas = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha));
  // Each part reads and writes its own sixteen bytes alone, so `out` may be x or y.
  for (int part = 0; part < 3; ++part) {
    const __m256i weights = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(alphas, spreads[part]));
    const __m256i xs = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 16 * part)));
    const __m256i ys = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 16 * part)));
    const __m256i mixed = mix(weights, xs, ys);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * part),
                     _mm_packus_epi16(_mm256_castsi256_si128(mixed), _mm256_extracti128_si256(mixed, 1)));
  }
}

}  // namespace

[[gnu::target("avx2")]] void mixRgb8Wide(const std::uint8_t* alpha, const std::uint8_t* x, const std::uint8_t* y,
                                         std::uint8_t* out, std::size_t count) {
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) mixSixteen(alpha + i, x + i * 3, y + i * 3, out + i * 3);
  for (; i < count; i += 8) mixEight(alpha + i, x + i * 3, y + i * 3, out + i * 3);
}

// Eight pixels a step, as finishOverBackground takes them.
[[gnu::target("avx2")]] void finishRgb8OverBackgroundWide(std::uint8_t* color, const std::uint8_t* alpha,
                                                          const std::uint8_t* background, std::size_t count) {
  constexpr std::size_t kEight = 8;
  std::size_t i = 0;
  // Fewer pixels than a step go by finishOverBackground alone.
  if (count < kEight) return finishOverBackground<Rgb8Traits>(color, alpha, background, count);
  std::uint8_t eightBackgrounds[kEight * 3] = {};
  for (std::size_t p = 0; p < kEight; ++p) std::memcpy(eightBackgrounds + p * 3, background, 3);
  for (std::uint64_t eight = 0; count - i >= kEight; i += kEight) {
    std::memcpy(&eight, alpha + i, sizeof eight);
    if (eight == ~std::uint64_t{0}) continue;
    std::uint8_t* const pixels = color + i * 3;
    if (eight == 0)
      std::memcpy(pixels, eightBackgrounds, kEight * 3);
    else
      mixEight(alpha + i, pixels, eightBackgrounds, pixels);
  }
  finishOverBackground<Rgb8Traits>(color + i * 3, alpha + i, background, count - i);
}

}  // namespace xpsrender
