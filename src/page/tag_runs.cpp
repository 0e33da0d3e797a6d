#include "page/tag_runs.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "raster/alpha_runs.h"

namespace xpsrender {
// A row of the tag plane holds sixteen tags a little-endian word, the leftmost in its two most
// significant bits. A run of tag t ends at the first pixel after its start whose tag is not t: the
// first bit pair that the XOR of its words with t in every place leaves set. So a run costs a few
// operations, and a long run's pixels a fraction of one each.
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
  const auto words = static_cast<std::int64_t>(plane->stride / 4);
  const auto wordAt = [&](std::int64_t index) -> std::uint32_t {
    if (index < 0 || index >= words) return 0;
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
    // A chunk of 32 columns from a multiple of 32, the left word high: one load where the row
    // holds both words.
    const auto chunkAt = [&](std::int64_t column) -> std::uint64_t {
      const std::int64_t index = column >> 4;
      if (std::endian::native == std::endian::little && index + 2 <= words) {
        std::uint64_t both;
        std::memcpy(&both, bytes + index * 4, sizeof both);
        return std::rotl(both, 32);
      }
      return std::uint64_t{wordAt(index)} << 32 | wordAt(index + 1);
    };
    // Eight words from `column`, a multiple of 32, all of the pattern `same` of one tag.
    const auto allSame = [&](std::int64_t column, __m128i same) {
      const std::uint8_t* at = bytes + (column >> 4) * 4;
      const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
      return _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(low, same), _mm_cmpeq_epi8(high, same))) == 0xFFFF;
    };
    // Each run's end: the first column from `column` on whose tag is not the run's. A chunk holds
    // its column k in bits 2(31 - k) + 1 and 2(31 - k); the runs that start in one chunk read it
    // once; after a chunk of the run's tag, four more chunks of it go at one compare.
    constexpr std::int64_t kChunkColumns = 32;
    constexpr std::int64_t kComparedColumns = 4 * kChunkColumns;  // the eight words that allSame reads
    constexpr std::int64_t kComparedWords = kComparedColumns / 16;
    std::int64_t chunk = -1;
    std::uint64_t tags32 = 0;
    for (std::int64_t column = from == first ? from + 1 : from; column < to;) {
      const std::uint64_t same = tag * 0x5555555555555555u;
      if (const std::int64_t at = column & ~(kChunkColumns - 1); at != chunk) {
        chunk = at;
        tags32 = chunkAt(chunk);
      }
      std::uint64_t differ = (tags32 ^ same) & (~std::uint64_t{0} >> (2 * (column - chunk)));
      while (differ == 0 && chunk + kChunkColumns < to) {
        chunk += kChunkColumns;
        tags32 = chunkAt(chunk);
        differ = tags32 ^ same;
        if (differ != 0) break;
        const __m128i eight = _mm_set1_epi8(static_cast<char>(tag * 0x55));
        // The chunks after this one, while a whole compare of them lies in the row and the plane.
        const auto comparesWhole = [&] {
          const std::int64_t next = chunk + kChunkColumns;
          return next + kComparedColumns <= to && (next >> 4) + kComparedWords <= words;
        };
        while (comparesWhole() && allSame(chunk + kChunkColumns, eight)) chunk += kComparedColumns;
      }
      if (differ == 0) break;
      const int k = std::countl_zero(differ) / 2;
      const std::int64_t next = chunk + k;
      if (next >= to) break;
      startRun(next, static_cast<std::uint8_t>(tags32 >> (62 - 2 * k) & 3));
      column = next + 1;
    }
    if (to < first + width && tag != 0) startRun(to, 0);
  }
  runs.push_back({start, width - start, tag});
}

void DLWriteRunValues(std::span<const DLTagRun> runs, std::span<const DLTagRun> held,
                      const std::array<std::uint8_t, 4>& valueOf, std::uint8_t* values) {
  // Runs that the two lists share at their starts and at their ends hold their values already:
  // the runs between them are written.
  std::size_t first = 0, last = runs.size();
  if (!held.empty()) {
    const std::size_t shared = std::min(runs.size(), held.size());
    while (first < shared && runs[first] == held[first]) ++first;
    for (std::size_t k = held.size(); last > first && k > first && runs[last - 1] == held[k - 1]; --k) --last;
  }
  for (const DLTagRun& run : runs.subspan(first, last - first))
    std::memset(values + run.start, valueOf[run.tag], run.count);
}

namespace {

// The two bits of each of eight pixels that a byte of flags marks, pixel k by bit k: the first
// pixel in the top two of sixteen bits, as in a tag word.
constexpr std::array<std::uint16_t, 256> kFlaggedPairs = [] {
  std::array<std::uint16_t, 256> pairs{};
  for (unsigned flags = 0; flags < pairs.size(); ++flags) {
    for (unsigned k = 0; k < 8; ++k)
      if ((flags >> k & 1) != 0) pairs[flags] = static_cast<std::uint16_t>(pairs[flags] | 3u << (14 - 2 * k));
  }
  return pairs;
}();

}  // namespace

void DLTagPartialAlpha(const DLPlaneDesc& alpha, std::int32_t x, std::int32_t y, const DLBandDesc& tags,
                       std::uint8_t tag) {
  const DLPlaneDesc& plane = tags.planes[0];
  const std::uint32_t same = (tag & 3u) * 0x55555555u;
  // The band's columns, in the alpha's, and the alpha's first column in the band's.
  const std::int64_t shift = std::int64_t{x} - tags.x;
  const std::int64_t first = std::max<std::int64_t>(0, -shift);
  const std::int64_t last = std::min<std::int64_t>(alpha.width, std::int64_t{tags.width} - shift);
  if (first >= last) return;
  // Sixteen tags a little-endian word, the leftmost in its two most significant bits: each word
  // of the band's columns [begin, end) takes the tag in the columns whose samples are partial, by
  // one compare of its sixteen samples, whatever the runs; whole blocks of clear and opaque
  // samples are passed over. A word that the columns cover only in part reads its samples from a
  // copy, in which the columns outside are clear.
  const auto word = [](std::uint8_t* at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return std::endian::native == std::endian::little ? value : __builtin_bswap32(value);
  };
  const auto put = [](std::uint8_t* at, std::uint32_t value) {
    if constexpr (std::endian::native != std::endian::little) value = __builtin_bswap32(value);
    std::memcpy(at, &value, sizeof value);
  };
  const auto partialOf = [](const std::uint8_t* samples) {
    return ~static_cast<std::uint32_t>(_mm_movemask_epi8(DLAlphaExtremes(samples))) & 0xFFFFu;
  };
  // Band columns are at least 0, so that shifts divide them.
  const std::int64_t begin = first + shift, end = last + shift;
  const std::int64_t tail = (end - 1) >> 4;
  for (std::uint32_t r = 0; r < alpha.height; ++r) {
    const std::int64_t row = std::int64_t{y} + r - tags.y;
    if (row < 0 || row >= tags.height) continue;
    std::uint8_t* bytes = plane.row(static_cast<std::uint32_t>(row));
    const std::uint8_t* samples = alpha.row(r);
    const auto mark = [&](std::int64_t index, std::uint32_t partial) {
      if (partial == 0) return;
      std::uint8_t* at = bytes + index * 4;
      if (partial == 0xFFFFu) return put(at, same);
      const std::uint32_t columns = std::uint32_t{kFlaggedPairs[partial & 0xFF]} << 16 | kFlaggedPairs[partial >> 8];
      put(at, (word(at) & ~columns) | (same & columns));
    };
    for (std::int64_t w = begin >> 4; w <= tail;) {
      const std::int64_t column = 16 * w;
      if (column >= begin && column + 64 <= end) {
        // Four whole words.
        const std::uint64_t partial = DLPartialAlphaBits(samples + (column - shift));
        if (partial == 0) {
          const std::size_t next = DLSkipExtremeAlpha(samples, static_cast<std::size_t>(column - shift + 64),
                                                      static_cast<std::size_t>(last));
          w = (static_cast<std::int64_t>(next) + shift) >> 4;
          continue;
        }
        if (partial == ~std::uint64_t{0}) {
          for (std::int64_t k = 0; k < 4; ++k) put(bytes + (w + k) * 4, same);
        } else {
          for (std::int64_t k = 0; k < 4; ++k) mark(w + k, static_cast<std::uint32_t>(partial >> (16 * k)) & 0xFFFFu);
        }
        w += 4;
        continue;
      }
      if (column >= begin && column + 16 <= end) {
        mark(w, partialOf(samples + (column - shift)));
      } else {
        std::array<std::uint8_t, 16> copy{};
        const std::int64_t from = std::max(column, begin), to = std::min(column + 16, end);
        std::memcpy(copy.data() + (from - column), samples + (from - shift), static_cast<std::size_t>(to - from));
        mark(w, partialOf(copy.data()));
      }
      ++w;
    }
  }
}

}  // namespace xpsrender
