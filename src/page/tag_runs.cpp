#include "page/tag_runs.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "raster/alpha_runs.h"

namespace xpsrender {
namespace {

// Bits 2(31 - i) of the columns i of a chunk of 32 from `lo` to before `hi`.
std::uint64_t columnBits(std::int64_t lo, std::int64_t hi) {
  constexpr std::uint64_t kLowBits = 0x5555555555555555u;
  if (lo >= hi) return 0;
  const std::uint64_t fromLo = lo <= 0 ? ~std::uint64_t{0} : ~std::uint64_t{0} >> (2 * lo);
  const std::uint64_t belowHi = hi >= 32 ? ~std::uint64_t{0} : ~(~std::uint64_t{0} >> (2 * hi));
  return fromLo & belowHi & kLowBits;
}

}  // namespace

// A row of the tag plane holds sixteen tags a little-endian word, the leftmost in its two most
// significant bits: two words side by side make a chunk of 32 columns, and a column starts a run
// where its tag differs from that of the column before, which the chunk shifted by one column
// holds. So each chunk costs a few operations, and each run one more.
void DLTagRuns(const DLBandDesc* tags, std::int32_t x0, std::int32_t y, std::uint32_t width,
               std::pmr::vector<DLTagRun>& runs) {
  runs.clear();
  const DLPlaneDesc* plane = tags != nullptr && tags->planeCount > 0 ? &tags->planes[0] : nullptr;
  const std::int64_t row = std::int64_t{y} - (tags != nullptr ? tags->y : 0);
  if (plane == nullptr || plane->data == nullptr || row < 0 || row >= plane->height) {
    runs.push_back({0, width, 0});
    return;
  }
  if (width == 0) return;
  const std::uint8_t* bytes = plane->data + static_cast<std::size_t>(row) * plane->stride;
  const std::size_t words = plane->stride / 4;
  const auto wordAt = [&](std::int64_t index) -> std::uint32_t {
    if (index < 0 || static_cast<std::size_t>(index) >= words) return 0;
    const std::uint8_t* word = bytes + index * 4;
    return std::uint32_t{word[0]} | std::uint32_t{word[1]} << 8 | std::uint32_t{word[2]} << 16 |
           std::uint32_t{word[3]} << 24;
  };
  // Page columns outside the plane have tag 0.
  const std::int64_t first = std::int64_t{x0} - tags->x;
  const std::int64_t planeWidth = plane->width;
  const auto tagOf = [&](std::int64_t column) -> std::uint8_t {
    if (column < 0 || column >= planeWidth) return 0;
    return static_cast<std::uint8_t>(wordAt(column / 16) >> (30 - 2 * (column % 16)) & 3);
  };
  std::uint32_t start = 0;
  std::uint8_t tag = tagOf(first);
  const auto startRun = [&](std::int64_t column, std::uint8_t next) {
    const auto x = static_cast<std::uint32_t>(column - first);
    runs.push_back({start, x - start, tag});
    start = x;
    tag = next;
  };
  // The row's columns in the plane; the first pixel of the row starts a run of its own.
  const std::int64_t from = std::max<std::int64_t>(first, 0);
  const std::int64_t to = std::min<std::int64_t>(first + width, planeWidth);
  if (from < to) {
    // A chunk's two words, the left one high: one load where the row holds both.
    const auto chunkAt = [&](std::int64_t chunk) -> std::uint64_t {
      const auto index = static_cast<std::size_t>(chunk / 16);
      if (std::endian::native == std::endian::little && index + 2 <= words) {
        std::uint64_t both;
        std::memcpy(&both, bytes + index * 4, sizeof both);
        return std::rotl(both, 32);
      }
      return std::uint64_t{wordAt(chunk / 16)} << 32 | wordAt(chunk / 16 + 1);
    };
    std::int64_t chunk = from / 32 * 32;
    std::uint64_t before = tagOf(chunk - 1);  // the tag of the column before the chunk
    // The chunks whose columns all lie in the row's, but for the first pixel of the row, which
    // starts a run of its own.
    const std::int64_t inner = from == first ? from + 1 : from;
    constexpr std::uint64_t kLowBits = 0x5555555555555555u;
    const __m128i ones = _mm_set1_epi8(-1);
    for (; chunk < to; chunk += 32) {
      const std::uint64_t tags32 = chunkAt(chunk);
      const std::uint64_t differ = tags32 ^ (tags32 >> 2 | before << 62);
      const std::uint64_t columns = chunk >= inner && to - chunk >= 32
                                        ? kLowBits
                                        : columnBits(inner - chunk, std::min<std::int64_t>(to - chunk, 32));
      std::uint64_t starts = (differ | differ >> 1) & columns;
      if (starts == 0 && columns == kLowBits) {
        // A chunk of the tag of the column before it; four more like it start no run either:
        // their words are that tag repeated.
        const __m128i same = _mm_set1_epi8(static_cast<char>(before * 0x55));
        while (to - chunk >= 160) {
          const std::uint8_t* next = bytes + (chunk + 32) / 16 * 4;
          const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next));
          const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next + 16));
          const __m128i equal = _mm_and_si128(_mm_cmpeq_epi8(low, same), _mm_cmpeq_epi8(high, same));
          if (_mm_movemask_epi8(_mm_xor_si128(equal, ones)) != 0) break;
          chunk += 128;
        }
        continue;
      }
      before = tags32 & 3;
      while (starts != 0) {
        const int bit = 63 - std::countl_zero(starts);  // 2(31 - i) for column i
        startRun(chunk + 31 - bit / 2, static_cast<std::uint8_t>(tags32 >> bit & 3));
        starts &= ~(std::uint64_t{1} << bit);
      }
    }
    if (to < first + width && tag != 0) startRun(to, 0);
  }
  runs.push_back({start, width - start, tag});
}

void DLTagPartialAlpha(const DLPlaneDesc& alpha, std::int32_t x, std::int32_t y, const DLBandDesc& tags,
                       std::uint8_t tag) {
  const DLPlaneDesc& plane = tags.planes[0];
  const std::uint32_t same = (tag & 3u) * 0x55555555u;
  // The band's columns, in the alpha's, and the alpha's first column in the band's.
  const std::int64_t shift = std::int64_t{x} - tags.x;
  const std::int64_t first = std::max<std::int64_t>(0, -shift);
  const std::int64_t last = std::min<std::int64_t>(alpha.width, std::int64_t{tags.width} - shift);
  if (first >= last) return;
  // Sixteen tags a little-endian word, the leftmost in its two most significant bits: a run's
  // first and last words keep their other columns, the words between take the tag whole.
  const auto word = [](std::uint8_t* at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return std::endian::native == std::endian::little ? value : __builtin_bswap32(value);
  };
  const auto put = [](std::uint8_t* at, std::uint32_t value) {
    if constexpr (std::endian::native != std::endian::little) value = __builtin_bswap32(value);
    std::memcpy(at, &value, sizeof value);
  };
  const auto from = [](std::int64_t column) { return ~std::uint32_t{0} >> (2 * (column % 16)); };
  const auto before = [](std::int64_t count) {
    return count >= 16 ? ~std::uint32_t{0} : ~(~std::uint32_t{0} >> (2 * count));
  };
  for (std::uint32_t r = 0; r < alpha.height; ++r) {
    const std::int64_t row = std::int64_t{y} + r - tags.y;
    if (row < 0 || row >= tags.height) continue;
    std::uint8_t* bytes = plane.row(static_cast<std::uint32_t>(row));
    const auto blend = [&](std::int64_t index, std::uint32_t columns) {
      std::uint8_t* at = bytes + index * 4;
      put(at, (word(at) & ~columns) | (same & columns));
    };
    (void)DLForPartialAlphaRuns(alpha.row(r), alpha.width, [&](std::size_t runStart, std::size_t runEnd) {
      const std::int64_t start = std::max<std::int64_t>(static_cast<std::int64_t>(runStart), first) + shift;
      const std::int64_t end = std::min<std::int64_t>(static_cast<std::int64_t>(runEnd), last) + shift;
      if (start >= end) return DLResult::Ok;
      const std::int64_t head = start / 16, tail = (end - 1) / 16;
      if (head == tail) {
        blend(head, from(start) & before(end - 16 * tail));
        return DLResult::Ok;
      }
      blend(head, from(start));
      for (std::int64_t w = head + 1; w < tail; ++w) put(bytes + w * 4, same);
      blend(tail, before(end - 16 * tail));
      return DLResult::Ok;
    });
  }
}

}  // namespace xpsrender
