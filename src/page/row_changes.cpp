#include "page/row_changes.h"

#include <immintrin.h>

#include <bit>

#include "base/cpu.h"

namespace xpsrender {

namespace {

// The stretches of pixels of `unit` bytes among `count` in which a and b differ, each that
// `take` is given as the first and last bytes that differ, in order: a vector of bytes at a
// time, the first and last that differ in it found from the bits of the comparison.
template <typename Take>
[[gnu::always_inline]] inline void differingBytesNarrow(const std::uint8_t* a, const std::uint8_t* b, std::size_t bytes,
                                                        std::size_t& at, Take& take) {
  for (; bytes - at >= 16; at += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
    const auto differ = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) ^ 0xFFFFu;
    if (differ != 0)
      take(at + static_cast<std::size_t>(std::countr_zero(differ)),
           at + 31 - static_cast<std::size_t>(std::countl_zero(differ)), std::popcount(differ));
  }
}
// Where two vectors of bytes differ, to `take`, as differingBytesNarrow has it.
template <typename Take>
[[gnu::target("avx2"), gnu::always_inline]] inline void takeDiffering(std::size_t from, __m256i same, Take& take) {
  const auto differ = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(same));
  if (differ != 0)
    take(from + static_cast<std::size_t>(std::countr_zero(differ)),
         from + 31 - static_cast<std::size_t>(std::countl_zero(differ)), std::popcount(differ));
}
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i sameBytes(const std::uint8_t* a, const std::uint8_t* b) {
  return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
}
// Rows mostly repeat the row above, so four vectors, then two, are compared a step and looked
// into only where they differ. The place and the taker are copies, which no store through a pointer can
// reach, so that they stay in registers from step to step.
template <typename Take>
[[gnu::target("avx2")]] void differingBytesWide(const std::uint8_t* a, const std::uint8_t* b, std::size_t bytes,
                                                std::size_t& place, Take& taker) {
  std::size_t at = place;
  Take take = taker;
  for (; bytes - at >= 128; at += 128) {
    const __m256i v0 = sameBytes(a + at, b + at), v1 = sameBytes(a + at + 32, b + at + 32);
    const __m256i v2 = sameBytes(a + at + 64, b + at + 64), v3 = sameBytes(a + at + 96, b + at + 96);
    if (_mm256_movemask_epi8(_mm256_and_si256(_mm256_and_si256(v0, v1), _mm256_and_si256(v2, v3))) == -1) continue;
    takeDiffering(at, v0, take);
    takeDiffering(at + 32, v1, take);
    takeDiffering(at + 64, v2, take);
    takeDiffering(at + 96, v3, take);
  }
  for (; bytes - at >= 64; at += 64) {
    const __m256i low = sameBytes(a + at, b + at), high = sameBytes(a + at + 32, b + at + 32);
    if (_mm256_movemask_epi8(_mm256_and_si256(low, high)) == -1) continue;
    takeDiffering(at, low, take);
    takeDiffering(at + 32, high, take);
  }
  for (; bytes - at >= 32; at += 32) takeDiffering(at, sameBytes(a + at, b + at), take);
  place = at;
  taker = take;
}

// Joins the bytes that differ into stretches of pixels, differences fewer than `gap` bytes apart
// in one, appended to `out` as each closes; and counts the bytes that differ, `count` of them
// from `from` to `to`.
struct StretchTaker {
  std::size_t unit, gap;
  std::pmr::vector<DLRowChange>* out;
  bool open = false;
  std::size_t first = 0, last = 0;  // of the open stretch, in bytes
  std::size_t differing = 0;

  void operator()(std::size_t from, std::size_t to, int count) {
    differing += static_cast<std::size_t>(count);
    if (open && from - last > gap) {
      close();
      open = false;
    }
    if (!open) first = from;
    open = true;
    last = to;
  }
  void close() const {
    out->push_back({static_cast<std::uint32_t>(first / unit), static_cast<std::uint32_t>(last / unit + 1)});
  }
};

}  // namespace

// Appends to `out` the stretches of pixels of `unit` bytes among `count` in which a and b differ.
// Differences fewer than `gap` bytes apart go in one stretch.
std::size_t DLDifferingStretches(const std::uint8_t* a, const std::uint8_t* b, std::size_t count, std::size_t unit,
                                 std::size_t gap, std::pmr::vector<DLRowChange>& out) {
  const std::size_t bytes = count * unit;
  StretchTaker take{unit, gap, &out};
  std::size_t at = 0;
  if (CPUHasWideVectors()) differingBytesWide(a, b, bytes, at, take);
  differingBytesNarrow(a, b, bytes, at, take);
  for (; at < bytes; ++at)
    if (a[at] != b[at]) take(at, at, 1);
  if (take.open) take.close();
  return take.differing;
}

}  // namespace xpsrender
