#include "raster/alpha_runs.h"

#include <immintrin.h>

#include "base/cpu.h"

namespace xpsrender {
namespace {

// A sample is 0 or 255 exactly when one more makes it 0 or 1 (modulo 256): a block is all clear or
// opaque when the largest of its samples plus one, less one with saturation, is 0 in every byte.
constexpr std::size_t kBlock = 64;

bool extremeBlock(const std::uint8_t* at) {
  const __m128i one = _mm_set1_epi8(1);
  const auto up = [&](std::size_t k) {
    return _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * k)), one);
  };
  const __m128i top = _mm_max_epu8(_mm_max_epu8(up(0), up(1)), _mm_max_epu8(up(2), up(3)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(top, one), _mm_setzero_si128())) == 0xFFFF;
}

// The largest sample plus one of the block from `at`, folded into 32 bytes.
[[gnu::target("avx2")]] inline __m256i topWide(const std::uint8_t* at) {
  const __m256i one = _mm256_set1_epi8(1);
  const __m256i low = _mm256_add_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), one);
  const __m256i high = _mm256_add_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32)), one);
  return _mm256_max_epu8(low, high);
}

[[gnu::target("avx2")]] inline bool extremeWide(__m256i top) {
  const __m256i over = _mm256_subs_epu8(top, _mm256_set1_epi8(1));
  return _mm256_testz_si256(over, over) != 0;
}

}  // namespace

std::size_t DLSkipExtremeAlphaPlain(const std::uint8_t* row, std::size_t x, std::size_t count) {
  while (count - x >= kBlock && extremeBlock(row + x)) x += kBlock;
  return x;
}

// Two blocks at a test, then the first of the two alone where the pair holds a partial sample.
[[gnu::target("avx2")]] std::size_t DLSkipExtremeAlphaWide(const std::uint8_t* row, std::size_t x, std::size_t count) {
  while (count - x >= 2 * kBlock && extremeWide(_mm256_max_epu8(topWide(row + x), topWide(row + x + kBlock))))
    x += 2 * kBlock;
  if (count - x >= kBlock && extremeWide(topWide(row + x))) x += kBlock;
  return x;
}

std::size_t DLSkipExtremeAlpha(const std::uint8_t* row, std::size_t x, std::size_t count) {
  return CPUHasWideVectors() ? DLSkipExtremeAlphaWide(row, x, count) : DLSkipExtremeAlphaPlain(row, x, count);
}

}  // namespace xpsrender
