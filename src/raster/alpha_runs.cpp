#include "raster/alpha_runs.h"

#include <emmintrin.h>

#include <bit>
#include <cstdint>

namespace xpsrender {
namespace {

bool extreme(std::uint8_t sample) { return sample == 0 || sample == 255; }

// Bytes of all ones where the sixteen samples from `at` are 0 or 255.
__m128i extremes(const std::uint8_t* at) {
  const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  return _mm_or_si128(_mm_cmpeq_epi8(samples, _mm_setzero_si128()), _mm_cmpeq_epi8(samples, _mm_set1_epi8(-1)));
}

}  // namespace

std::size_t DLAlphaRunEnd(const std::uint8_t* row, std::size_t start, std::size_t count, bool partial) {
  std::size_t x = start;
  // The extremes' bits of sixteen samples while the run goes on.
  const std::uint32_t within = partial ? 0 : 0xFFFF;
  // Sixty-four samples a test over the run's body: all of them extreme, or none.
  for (; x + 64 <= count; x += 64) {
    const __m128i a = extremes(row + x), b = extremes(row + x + 16), c = extremes(row + x + 32),
                  d = extremes(row + x + 48);
    const __m128i joined = partial ? _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))
                                   : _mm_and_si128(_mm_and_si128(a, b), _mm_and_si128(c, d));
    if (static_cast<std::uint32_t>(_mm_movemask_epi8(joined)) != within) break;
  }
  // Then sixteen, the first sample of the other kind found from their bits.
  for (; x + 16 <= count; x += 16) {
    const auto other = static_cast<std::uint32_t>(_mm_movemask_epi8(extremes(row + x))) ^ within;
    if (other != 0) return x + static_cast<std::uint32_t>(std::countr_zero(other));
  }
  while (x < count && extreme(row[x]) != partial) ++x;
  return x;
}

}  // namespace xpsrender
