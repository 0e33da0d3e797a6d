// The stretches in which two rows of pixels differ: what a composited band's row must convert
// again of the row above it; and the pixels of a row that repeat the one before them.
#pragma once

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <vector>

namespace xpsrender {

// Pixels [start, end) of a row that differ from the row before.
struct DLRowChange {
  std::uint32_t start, end;
};

// Appends to `out`, in order, the stretches of pixels of `unit` bytes among `count` in which a and
// b differ; differences fewer than `gap` bytes apart go in one stretch. Answers how many bytes
// differ.
std::size_t DLDifferingStretches(const std::uint8_t* a, const std::uint8_t* b, std::size_t count, std::size_t unit,
                                 std::size_t gap, std::pmr::vector<DLRowChange>& out);

// How many of the `count` pixels of `unit` bytes from `pixels` on, after the first, hold its bytes
// before the first that does not: a flat colour's pixels mostly repeat the one before. Pixel
// k + 1 repeats pixel k where each of its bytes equals the one `unit` before, so the bytes are
// compared with those `unit` after them sixteen at a time, the last sixteen (or eight) overlapping
// those compared before, and the first that differs ends the repeats at its pixel.
[[gnu::always_inline]] inline std::size_t DLLeadingRepeats(const std::uint8_t* pixels, std::size_t count,
                                                           std::size_t unit) {
  if (count < 2) return 0;
  const std::size_t bytes = (count - 1) * unit;  // the bytes compared, each with the one `unit` after
  const auto firstDiffering = [&](std::size_t at) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + at));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + at + unit));
    const auto differ = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, after))) ^ 0xFFFFu;
    return differ == 0 ? bytes : at + static_cast<std::size_t>(std::countr_zero(differ));
  };
  std::size_t at = 0;
  if (bytes >= 16) {
    for (; bytes - at >= 16; at += 16)
      if (const std::size_t differing = firstDiffering(at); differing < bytes) return differing / unit;
    return at == bytes ? count - 1 : firstDiffering(bytes - 16) / unit;
  }
  if (bytes >= 8) {
    const auto firstDifferingEight = [&](std::size_t from) {
      std::uint64_t here, after;
      std::memcpy(&here, pixels + from, 8);
      std::memcpy(&after, pixels + from + unit, 8);
      const std::uint64_t differ = here ^ after;
      if (differ == 0) return bytes;
      return from + static_cast<std::size_t>(std::endian::native == std::endian::little ? std::countr_zero(differ)
                                                                                        : std::countl_zero(differ)) /
                        8;
    };
    if (const std::size_t differing = firstDifferingEight(0); differing < bytes) return differing / unit;
    return firstDifferingEight(bytes - 8) / unit;
  }
  for (; at < bytes; ++at)
    if (pixels[at] != pixels[at + unit]) return at / unit;
  return count - 1;
}

// Copies the pixel of `unit` bytes at `pixel` into `count` pixels from `to`, which it lies outside.
inline void DLRepeatPixel(std::uint8_t* to, const std::uint8_t* pixel, std::size_t count, std::size_t unit) {
  if (count == 0) return;  // nothing is read either
  if (unit == 4 && count >= 2) {
    // Sixteen bytes (or eight) a store, the last ending at the last pixel.
    std::uint32_t value;
    std::memcpy(&value, pixel, 4);
    if (count < 4) {
      const std::uint64_t two = std::uint64_t{value} * 0x100000001u;
      std::memcpy(to, &two, 8);
      std::memcpy(to + count * 4 - 8, &two, 8);
      return;
    }
    const __m128i four = _mm_set1_epi32(static_cast<int>(value));
    for (std::size_t at = 0; at + 4 < count; at += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at * 4), four);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + count * 4 - 16), four);
    return;
  }
  if (unit == 1) {
    std::memset(to, *pixel, count);
    return;
  }
  for (; count > 0; --count, to += unit) std::memcpy(to, pixel, unit);
}

}  // namespace xpsrender
