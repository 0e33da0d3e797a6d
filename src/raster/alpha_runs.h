// Runs of an 8-bit alpha row: those of clear or opaque samples (0 or 255) and those of partial ones
// between them, found sixty-four samples at a time; and the stretch of a row that is not clear.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "raster/result.h"

namespace xpsrender {

// Bytes of all ones where the sixteen samples from `at` are 0 or 255: with 127 added, those two
// are the only bytes above 125 as signed numbers.
inline __m128i DLAlphaExtremes(const std::uint8_t* at) {
  const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  return _mm_cmpgt_epi8(_mm_add_epi8(samples, _mm_set1_epi8(127)), _mm_set1_epi8(125));
}

// The samples of a row from its first above 0 to its last, [begin, end); {count, count} when all
// are 0. Sixteen samples are passed over at one test, and the first and last that are not 0 are
// found from the bits of the vector compare, so no sample outside the row is read.
inline std::pair<std::size_t, std::size_t> DLAlphaExtent(const std::uint8_t* alpha, std::size_t count) {
  const auto zeroBits = [alpha](std::size_t at) {
    const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + at));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(samples, _mm_setzero_si128())));
  };
  std::size_t begin = 0, end = count;
  for (;;) {
    if (end - begin < 16) {
      while (begin < end && alpha[begin] == 0) ++begin;
      break;
    }
    if (const std::uint32_t set = ~zeroBits(begin) & 0xFFFFu; set != 0) {
      begin += static_cast<std::size_t>(std::countr_zero(set));
      break;
    }
    begin += 16;
  }
  // When begin < end, alpha[begin] is above 0, so the walk back stops at begin + 1 at the latest.
  for (;;) {
    if (end - begin < 16) {
      while (end > begin && alpha[end - 1] == 0) --end;
      break;
    }
    if (const std::uint32_t set = ~zeroBits(end - 16) & 0xFFFFu; set != 0) {
      end -= static_cast<std::size_t>(std::countl_zero(set << 16));
      break;
    }
    end -= 16;
  }
  return {begin, end};
}

// Bit i set where sample i of the 64 from `at` is partial.
inline std::uint64_t DLPartialAlphaBits(const std::uint8_t* at) {
  std::uint64_t extremes = 0;
  for (int k = 0; k < 4; ++k)
    extremes |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(DLAlphaExtremes(at + 16 * k)))} << (16 * k);
  return ~extremes;
}

// The first x + 64k, from x (at most count) on, whose 64 samples hold a partial one, or from which
// fewer than 64 samples are left: whole blocks of clear and opaque samples are passed over, as
// many at one test as the processor's vectors hold. The two ways it chooses between give the same
// answer, the second only where CPUHasWideVectors().
std::size_t DLSkipExtremeAlpha(const std::uint8_t* row, std::size_t x, std::size_t count);
std::size_t DLSkipExtremeAlphaPlain(const std::uint8_t* row, std::size_t x, std::size_t count);
std::size_t DLSkipExtremeAlphaWide(const std::uint8_t* row, std::size_t x, std::size_t count);

// Calls take(start, end) for each run [start, end) of partial samples among the `count` of the
// row, in order, and stops at the first answer other than Ok, which it gives back. A sample starts
// or ends a run where it differs in kind from the sample before: the bits of 64 samples, shifted
// by one, show every such change at once.
template <typename Take>
DLResult DLForPartialAlphaRuns(const std::uint8_t* row, std::size_t count, Take&& take) {
  std::uint64_t before = 0;  // whether the sample before the block is partial, in bit 0
  std::size_t start = 0;
  for (std::size_t x = 0; x < count; x += 64) {
    std::uint64_t partial;
    // Outside runs, 64 clear or opaque samples are passed over at one test, and so are the whole
    // blocks of them that follow, which change nothing either.
    if (before == 0 && count - x >= 64) {
      const __m128i all = _mm_and_si128(_mm_and_si128(DLAlphaExtremes(row + x), DLAlphaExtremes(row + x + 16)),
                                        _mm_and_si128(DLAlphaExtremes(row + x + 32), DLAlphaExtremes(row + x + 48)));
      if (_mm_movemask_epi8(all) == 0xFFFF) {
        x = DLSkipExtremeAlpha(row, x + 64, count);
        if (x == count) break;
      }
    }
    if (count - x >= 64) {
      partial = DLPartialAlphaBits(row + x);
    } else {
      // The last samples from a copy, so that nothing past them is read; 0 is not partial.
      std::uint8_t last[64] = {};  // NOLINT(*-avoid-c-arrays): a plain buffer of one vector load
      std::memcpy(last, row + x, count - x);
      partial = DLPartialAlphaBits(last);
    }
    for (std::uint64_t changes = partial ^ (partial << 1 | before); changes != 0; changes &= changes - 1) {
      const std::size_t at = x + static_cast<std::size_t>(std::countr_zero(changes));
      if (partial >> (at - x) & 1) {
        start = at;
      } else if (const DLResult result = take(start, at); result != DLResult::Ok) {
        return result;
      }
    }
    before = partial >> 63;
  }
  if (before != 0) return take(start, count);
  return DLResult::Ok;
}

}  // namespace xpsrender
