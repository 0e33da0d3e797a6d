#include "raster/halftone/rendering.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>

#include "base/checked.h"
#include "base/cpu.h"
#include "raster/halftone/screen.h"

namespace xpsrender {
namespace {

// term(L) = L M + (L M >> 8) = 256 whole + frac: a threshold-array level's whole value and the
// fraction that the effective threshold is compared with.
struct Term {
  std::uint32_t whole;
  std::uint32_t frac;
};

Term term(std::uint8_t level, std::uint32_t maxValue) {
  const std::uint32_t scaled = level * maxValue;
  const std::uint32_t value = (scaled + (scaled >> 8)) & 0xFFFF;
  return {value >> 8, value & 0xFF};
}

// Where a pixel's value goes in its word: the leftmost pixel in the most significant bits below 8
// bits a pixel; at 8 bits, pixel i of a word is its byte i, as in every plane.
std::uint32_t pixelShift(std::uint32_t bits, std::uint32_t pixelInWord) {
  return bits == 8 ? 8 * pixelInWord : 32 - bits * (pixelInWord + 1);
}

}  // namespace

DLScreenRendering::DLScreenRendering(DLScreen& screen, std::uint8_t bits, std::uint8_t wordBits, bool invert,
                                     Geometry geometry)
    : screen_(screen),
      bits_(bits),
      wordBits_(wordBits),
      invert_(invert),
      geometry_(geometry),
      screenId_(screen.id()),
      period_(std::lcm(std::uint64_t{screen.width()}, std::uint64_t{32u / bits})),
      perWord_(32u / bits),
      shortest_(std::max<std::uint64_t>(2 * period_ + 2 * perWord_, bits == 1 ? 512 : 64)) {
  for (std::uint32_t level = 0; level < 256; ++level) map_[level] = static_cast<std::uint8_t>(level);
}

DLScreenRendering::~DLScreenRendering() = default;

void DLScreenRendering::makeCompact(const std::array<bool, 256>& present) {
  const std::uint32_t n = static_cast<std::uint32_t>(std::ranges::count(present, true));
  const std::uint32_t m = maxValue();
  if (n == 0 || (n - 1) * m >= 254) return;
  std::array<std::int32_t, 256> index{};  // distinct effective thresholds <= v, less one
  std::int32_t seen = -1;
  for (std::uint32_t v = 0; v < 256; ++v) {
    if (present[v]) ++seen;
    index[v] = seen;
  }
  min_ = static_cast<std::uint8_t>(std::ranges::find(present, true) - present.begin());
  max_ = static_cast<std::uint8_t>(255 - (std::find(present.rbegin(), present.rend(), true) - present.rbegin()));
  tileCount_ = (n - 1) * m;
  for (std::uint32_t level = 0; level < 256; ++level) {
    const Term t = term(static_cast<std::uint8_t>(level), m);
    const bool screened = t.frac >= min_ && t.frac < max_;
    map_[level] =
        screened ? static_cast<std::uint8_t>(index[t.frac] + static_cast<std::int32_t>((n - 1) * t.whole)) : kSolid;
  }
}

void DLScreenRendering::makeCutoffs() {
  const std::span<const std::uint8_t> thresholds = screen_.thresholds();
  const std::uint32_t width = screen_.width();
  const std::uint32_t height = screen_.height();
  const auto bytes = checkedMultiply(checkedAdd(width, 31).value_or(SIZE_MAX), height);
  const auto both = checkedMultiply(bytes.value_or(SIZE_MAX), 2);
  if (thresholds.size() != std::size_t{width} * height || !both || !cutoffs_.allocate(screen_.memory_, *both)) return;
  cutoffStride_ = width + 31;
  cutoffStep_ = 32 % width;
  for (std::uint32_t r = 0; r < height; ++r) {
    const std::uint8_t* cells = thresholds.data() + std::size_t{r} * width;
    std::uint8_t* row = cutoffs_.data() + std::size_t{r} * cutoffStride_;
    for (std::uint32_t k = 0; k < width; ++k) row[k] = invert_ ? static_cast<std::uint8_t>(256 - cells[k]) : cells[k];
    for (std::uint32_t k = width; k < cutoffStride_; ++k) row[k] = row[k - width];
    std::reverse_copy(row, row + cutoffStride_, cutoffs_.data() + (std::size_t{height} + r) * cutoffStride_);
  }
  blankAtZero_ = std::find(cutoffs_.data(), cutoffs_.data() + *both, std::uint8_t{0}) == cutoffs_.data() + *both;
}

DLResult DLScreenRendering::renderTile(DLScreenTile& tile, std::uint8_t level) const {
  const std::array<std::uint8_t, 1> one{level};
  for (std::uint32_t r = 0; r < geometry_.height; ++r) {
    auto* words = reinterpret_cast<std::uint32_t*>(tile.bits.data() + std::size_t{r} * geometry_.stride);
    std::fill_n(words, geometry_.stride / 4, 0u);
    // Tile pixel (c, r) is page pixel (c, r): the tile starts at the page's origin.
    writePixels(words, 0, static_cast<std::int32_t>(r), geometry_.width, [&](std::size_t) { return one[0]; });
  }
  return DLResult::Ok;
}

std::shared_ptr<const DLScreenTile> DLScreenRendering::getTile(std::uint8_t level) {
  const std::uint8_t index = compact() ? map_[level] : level;
  const bool cached = !compact() || index < tileCount_;
  if (cached && tiles_[index] != nullptr) return tiles_[index];

  pmContext& memory = screen_.memory_;
  auto tile = memory.makeShared<DLScreenTile>();
  const auto bytes = checkedMultiply(geometry_.height, geometry_.stride);
  if (tile == nullptr || !bytes || !tile->bits.allocate(memory, *bytes)) return nullptr;
  if (renderTile(*tile, level) != DLResult::Ok) return nullptr;
  // A level that a compact rendering paints solid has no slot; its tile is made for the asker.
  if (cached) tiles_[index] = tile;
  return tile;
}

std::uint32_t DLScreenRendering::classifyRun(std::span<const std::uint8_t> levels) const {
  if (screen_.kind() != DLScreen::Kind::Threshold) {
    return std::ranges::all_of(levels, [](std::uint8_t level) { return level == 0; }) ? 0 : kNeedsScreening;
  }
  std::uint32_t common = 0;
  bool mixed = false;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const Term t = term(levels[i], maxValue());
    if (t.frac >= min_ && t.frac < max_) return kNeedsScreening;
    const std::uint32_t solid = t.frac >= min_ ? t.whole + 1 : t.whole;
    if (i == 0) common = solid;
    mixed = mixed || solid != common;
  }
  return mixed ? kMixedSolid : common;
}

namespace {

// One word of 32 / Bits values below 2^Bits, the first in the most significant bits.
template <std::uint32_t Bits>
std::uint32_t packWord(const std::uint8_t* values) {
  if constexpr (Bits == 1) {
    // Eight values of 0 or 1 at a time: the product moves value k, in bit 8k, to bit 63 - k, and no two of its terms
    // meet, so nothing carries into the top byte.
    std::uint32_t word = 0;
    for (std::uint32_t j = 0; j < 4; ++j) {
      std::uint64_t eight = 0;
      for (std::uint32_t k = 0; k < 8; ++k) eight |= std::uint64_t{values[8 * j + k]} << (8 * k);
      word |= static_cast<std::uint32_t>((eight * 0x8040201008040201ull) >> 56) << (24 - 8 * j);
    }
    return word;
  } else if constexpr (Bits == 2 || Bits == 4) {
    // Eight values at a time, byte k of a little-endian word: each step joins neighbouring fields
    // into one of twice the width, the first in its high bits, until eight values fill 2 or 4
    // bytes, the first value's byte lowest, which bswap turns into the word's order.
    const auto eight = [](const std::uint8_t* from) {
      std::uint64_t v = 0;
      std::memcpy(&v, from, sizeof v);
      v = ((v << Bits) | (v >> 8)) & 0x00FF00FF00FF00FFull;  // pairs, in 16-bit lanes
      if constexpr (Bits == 2) {
        v = ((v << 4) | (v >> 16)) & 0x000000FF000000FFull;  // fours, in 32-bit lanes
        return static_cast<std::uint32_t>((v << 8 | v >> 32) & 0xFFFF);
      } else {
        v = (v | (v >> 8)) & 0x0000FFFF0000FFFFull;  // two bytes in each 32-bit lane
        return __builtin_bswap32(static_cast<std::uint32_t>(v | (v >> 16)));
      }
    };
    if constexpr (Bits == 2) return eight(values) << 16 | eight(values + 8);
    return eight(values);
  } else {
    std::uint32_t word = 0;
    for (std::uint32_t j = 0; j < 32 / Bits; ++j) word |= std::uint32_t{values[j]} << (32 - Bits * (j + 1));
    return word;
  }
}

// The bits of a word turned end for end.
std::uint64_t reversed(std::uint64_t bits) {
  bits = ((bits >> 1) & 0x5555555555555555u) | ((bits & 0x5555555555555555u) << 1);
  bits = ((bits >> 2) & 0x3333333333333333u) | ((bits & 0x3333333333333333u) << 2);
  bits = ((bits >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((bits & 0x0F0F0F0F0F0F0F0Fu) << 4);
  return __builtin_bswap64(bits);
}

// packWord for the words of 32 values at a time at two or four bits, as many as whole 32s of
// `words` words hold: neighbouring values join by multiplying and adding, the first into the high
// bits, 4 v + w (2 bits) and then 16 a + b, or 16 v + w (4 bits), which no field overflows as no
// value reaches 2^Bits; the bytes that hold a word's fields are then put last first, as a
// little-endian word holds them. Answers how many words it wrote.
template <std::uint32_t Bits>
[[gnu::target("avx2")]] std::uint32_t packWordsWide(const std::uint8_t* values, std::uint32_t words,
                                                    std::uint32_t* out) {
  constexpr std::uint32_t kWordsABlock = Bits;  // 32 values make 32 Bits / 32 words
  std::uint32_t w = 0;
  for (; words - w >= kWordsABlock; w += kWordsABlock) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + std::size_t{w} * 32 / Bits));
    if constexpr (Bits == 2) {
      const __m256i pairs = _mm256_maddubs_epi16(v, _mm256_set1_epi16(0x0104));
      const __m256i fours = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010010));
      const __m256i backwards = _mm256_setr_epi8(12, 8, 4, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 12, 8, 4,
                                                 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
      const __m256i both =
          _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(fours, backwards), _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + w), _mm256_castsi256_si128(both));
    } else {
      const __m256i pairs = _mm256_maddubs_epi16(v, _mm256_set1_epi16(0x0110));
      const __m256i backwards = _mm256_setr_epi8(6, 4, 2, 0, 14, 12, 10, 8, -1, -1, -1, -1, -1, -1, -1, -1, 6, 4, 2, 0,
                                                 14, 12, 10, 8, -1, -1, -1, -1, -1, -1, -1, -1);
      const __m256i four = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(pairs, backwards), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + w), _mm256_castsi256_si128(four));
    }
  }
  return w;
}

// The cutoff row of a threshold array at one bit, with the column of a block's first pixel, which
// moves on by `step` (32 mod the width) from block to block.
struct CutoffRow {
  const std::uint8_t* row;
  std::uint32_t column, width, step;
  const std::uint8_t* at() const { return row + column; }
  void advance() { column = column + step >= width ? column + step - width : column + step; }
};

// The cutoff row of pixel (x, y) of `screen` from its rendering's cutoffs, `stride` bytes a row:
// or, `reversed`, the copy of the row end for end that the screens' rows are followed by, its
// column counted from the row's end.
CutoffRow cutoffRowOf(const std::uint8_t* cutoffs, std::size_t stride, std::uint32_t step, const DLScreen& screen,
                      std::int64_t x, std::int64_t y, bool reversed) {
  const std::uint32_t column = screen.column(x, y);
  const std::size_t row = (reversed ? screen.height() : 0) + screen.row(y);
  return {cutoffs + row * stride, reversed ? screen.width() - 1 - column : column, screen.width(), step};
}

// Where a block of 32 pixels finds its levels: `step` bytes apart from `offset` on.
struct LevelBlock {
  const std::uint8_t* from;
  std::uint32_t step, offset;
};

__m128i load16(const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// The bytes of one component of sixteen pixels of four bytes: each pixel's word shifted down to the
// component and cut to its low byte, then packed down to bytes. No word exceeds 255, so neither
// pack saturates.
__m128i componentOfSixteen(const std::uint8_t* pixels, __m128i shift) {
  const __m128i low = _mm_set1_epi32(0xFF);
  const auto pixelWords = [&](std::size_t k) {
    return _mm_and_si128(_mm_srl_epi32(load16(pixels + 16 * k), shift), low);
  };
  return _mm_packus_epi16(_mm_packs_epi32(pixelWords(0), pixelWords(1)), _mm_packs_epi32(pixelWords(2), pixelWords(3)));
}

// Where `which` is set (bytes of all ones), b; elsewhere a.
__m128i select(__m128i which, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_andnot_si128(which, a), _mm_and_si128(which, b));
}

// The comparison of reachedNarrow, from the block's levels in two vectors.
// `at(s)` is where set s's cutoffs for the block start, `only` that of the one set of all its
// pixels (null where they differ).
template <std::size_t Sets, typename At>
std::uint32_t reachedNarrowOf(__m128i low, __m128i high, const At& at, const std::uint8_t* only,
                              const std::uint8_t* setBytes) {
  const std::uint8_t* first = only != nullptr ? only : at(0);
  __m128i cutLow = load16(first);
  __m128i cutHigh = load16(first + 16);
  if (only == nullptr) {
    const __m128i setLow = load16(setBytes);
    const __m128i setHigh = load16(setBytes + 16);
    for (std::size_t s = 1; s < Sets; ++s) {
      const __m128i which = _mm_set1_epi8(static_cast<char>(s));
      cutLow = select(_mm_cmpeq_epi8(setLow, which), cutLow, load16(at(s)));
      cutHigh = select(_mm_cmpeq_epi8(setHigh, which), cutHigh, load16(at(s) + 16));
    }
  }
  // The comparison as max(l, c) == l, the bits taken from the bytes' tops.
  const auto reached = [](__m128i l, __m128i c) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(l, c), l)));
  };
  return reached(low, cutLow) | reached(high, cutHigh) << 16;
}

// Bit i set where pixel i of a block reaches its cutoff: that of set setBytes[i] (of `only` when
// given), sixteen pixels a vector. Step is the pixels' bytes, or 0 for any other count.
template <std::size_t Sets, std::uint32_t Step>
std::uint32_t reachedNarrow(const LevelBlock& levels, __m128i shift, const std::array<CutoffRow, 4>& cutoffs,
                            const CutoffRow* only, const std::uint8_t* setBytes) {
  __m128i low;
  __m128i high;
  if constexpr (Step == 4) {
    low = componentOfSixteen(levels.from, shift);
    high = componentOfSixteen(levels.from + 64, shift);
  } else if constexpr (Step == 1) {
    low = load16(levels.from + levels.offset);
    high = load16(levels.from + levels.offset + 16);
  } else {
    std::array<std::uint8_t, 32> gathered;
    for (std::size_t k = 0; k < gathered.size(); ++k) gathered[k] = levels.from[k * levels.step + levels.offset];
    low = load16(gathered.data());
    high = load16(gathered.data() + 16);
  }
  return reachedNarrowOf<Sets>(
      low, high, [&](std::size_t s) { return cutoffs[s].at(); }, only != nullptr ? only->at() : nullptr, setBytes);
}

[[gnu::target("avx2")]] __m256i load32(const std::uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// As componentOfSixteen for 32 pixels. Packing works within the halves of the vector: the groups
// of four pixels come out as 0 2 4 6 | 1 3 5 7 and are put in order after.
[[gnu::target("avx2")]] __m256i componentOfThirtyTwo(const std::uint8_t* pixels, __m128i shift) {
  const __m256i low = _mm256_set1_epi32(0xFF);
  const __m256i a = _mm256_and_si256(_mm256_srl_epi32(load32(pixels), shift), low);
  const __m256i b = _mm256_and_si256(_mm256_srl_epi32(load32(pixels + 32), shift), low);
  const __m256i c = _mm256_and_si256(_mm256_srl_epi32(load32(pixels + 64), shift), low);
  const __m256i d = _mm256_and_si256(_mm256_srl_epi32(load32(pixels + 96), shift), low);
  const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
  return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// The comparison of reachedWide, from the block's levels in one vector.
template <std::size_t Sets, typename At>
[[gnu::target("avx2")]] std::uint32_t reachedWideOf(__m256i level, const At& at, const std::uint8_t* only,
                                                    const std::uint8_t* setBytes) {
  __m256i cut = load32(only != nullptr ? only : at(0));
  if (only == nullptr) {
    const __m256i set = load32(setBytes);
    for (std::size_t s = 1; s < Sets; ++s)
      cut = _mm256_blendv_epi8(cut, load32(at(s)), _mm256_cmpeq_epi8(set, _mm256_set1_epi8(static_cast<char>(s))));
  }
  const __m256i reached = _mm256_cmpeq_epi8(_mm256_max_epu8(level, cut), level);
  const __m256i backwards = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11,
                                             10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m256i turned = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(reached, backwards), 0x4E);
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(turned));
}

// As reachedNarrow, the 32 pixels in one vector, but bit 31 - i for pixel i: the comparison's
// bytes turned end for end before their bits are taken.
template <std::size_t Sets, std::uint32_t Step>
[[gnu::target("avx2")]] std::uint32_t reachedWide(const LevelBlock& levels, __m128i shift,
                                                  const std::array<CutoffRow, 4>& cutoffs, const CutoffRow* only,
                                                  const std::uint8_t* setBytes) {
  __m256i level;
  if constexpr (Step == 4) {
    level = componentOfThirtyTwo(levels.from, shift);
  } else if constexpr (Step == 1) {
    level = load32(levels.from + levels.offset);
  } else {
    std::array<std::uint8_t, 32> gathered;
    for (std::size_t k = 0; k < gathered.size(); ++k) gathered[k] = levels.from[k * levels.step + levels.offset];
    level = load32(gathered.data());
  }
  return reachedWideOf<Sets>(
      level, [&](std::size_t s) { return cutoffs[s].at(); }, only != nullptr ? only->at() : nullptr, setBytes);
}

// Bit 31 - i set where pixel i of `count` from x of a row reaches its cutoff, pixel i's level at
// pixels[i * step + component] and its cutoffs those of sets[i] (of the first set when Sets is 1),
// written as a row from x: the pixels before x in its word keep theirs, those after the last in its
// word are 0. Word w of the row holds the last `lead` bits of the 32 before it and the first
// 32 - lead of its own, lead being x's place in its word. A block whose 32 pixels all take one set
// reads that set's cutoffs alone; the others choose each pixel's byte by byte.
template <bool Wide, std::size_t Sets, std::uint32_t Step>
void screenBitsBySet(std::array<CutoffRow, 4>& cutoffs, const std::uint8_t* sets, const std::uint8_t* pixels,
                     std::uint32_t step, std::uint32_t component, std::uint32_t* destination, std::int64_t x,
                     std::uint32_t count) {
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(8 * component));
  // The bits of the block of 32 pixels, the first in bit 0 (in bit 31 from the wide blocks); the
  // columns move on past it.
  const auto block = [&]<std::uint32_t BlockStep>(const LevelBlock& levels, const std::uint8_t* setBytes) {
    const CutoffRow* only = &cutoffs[0];
    if constexpr (Sets > 1) {
      const __m128i first = _mm_set1_epi8(static_cast<char>(setBytes[0]));
      const int same = _mm_movemask_epi8(
          _mm_and_si128(_mm_cmpeq_epi8(load16(setBytes), first), _mm_cmpeq_epi8(load16(setBytes + 16), first)));
      only = same != 0xFFFF ? nullptr : &cutoffs[setBytes[0] < Sets ? setBytes[0] : 0];
    }
    std::uint32_t bits;
    if constexpr (Wide) {
      bits = reachedWide<Sets, BlockStep>(levels, shift, cutoffs, only, setBytes);
    } else {
      bits = reachedNarrow<Sets, BlockStep>(levels, shift, cutoffs, only, setBytes);
    }
    for (std::size_t s = 0; s < Sets; ++s) cutoffs[s].advance();
    return std::uint64_t{bits};
  };
  const auto whole = [&](std::uint32_t done) {
    return block.template operator()<Step>({pixels + std::size_t{done} * step, step, component},
                                           Sets > 1 ? sets + done : nullptr);
  };

  const auto lead = static_cast<std::uint32_t>(floorModulo<std::int64_t>(x, 32));
  const std::uint32_t words = (lead + count + 31) / 32;
  std::uint32_t* out = destination;
  std::uint64_t previous = 0;
  const auto put = [&](std::uint32_t bits) {
    *out++ = static_cast<std::uint32_t>(((previous << 32) | bits) >> lead);
    previous = bits;
  };
  // The first word keeps the pixels before x.
  const std::uint32_t keep = *out & ~(0xFFFFFFFFu >> lead);
  std::uint32_t done = 0;
  // The first pixel in the most significant bit: the wide blocks give their bits so, the others
  // are turned two blocks at a time.
  for (; !Wide && count - done >= 64; done += 64) {
    const std::uint64_t first = whole(done);
    const std::uint64_t bits = reversed(first | whole(done + 32) << 32);
    put(static_cast<std::uint32_t>(bits >> 32));
    put(static_cast<std::uint32_t>(bits));
  }
  const auto inOrder = [](std::uint64_t bits) {
    return static_cast<std::uint32_t>(Wide ? bits : reversed(bits) >> 32);
  };
  for (; count - done >= 32; done += 32) put(inOrder(whole(done)));
  if constexpr (Step == 1 && Sets == 1) {
    if (done < count && count >= 32 && cutoffs[0].width >= 32) {
      // The last 32 levels, the first `back` of them again: their column is `back` before the
      // next block's, and no level past them is read. Their bits move up past those again.
      const std::uint32_t back = 32 - (count - done);
      CutoffRow& row = cutoffs[0];
      row.column = row.column >= back ? row.column - back : row.column + row.width - back;
      put(inOrder(whole(count - 32)) << back);
      done = count;
    }
  }
  if (done < count) {
    // The last levels and sets from copies, so that nothing past them is read; the bits after
    // them are 0.
    const std::uint32_t rest = count - done;
    std::array<std::uint8_t, 32> levels{};
    std::array<std::uint8_t, 32> lastSets{};
    if constexpr (Step == 1) {
      std::memcpy(levels.data(), pixels + done, rest);
    } else {
      for (std::uint32_t i = 0; i < rest; ++i) levels[i] = pixels[std::size_t{done + i} * step + component];
    }
    if (Sets > 1) std::memcpy(lastSets.data(), sets + done, rest);
    const std::uint64_t bits = block.template operator()<1>({levels.data(), 1, 0}, lastSets.data());
    put(inOrder(bits) & ~(0xFFFFFFFFu >> rest));
  }
  if (static_cast<std::uint32_t>(out - destination) < words) put(0);
  *destination |= keep;
}

template <bool Wide, std::size_t Sets>
void screenBitsBySet(std::array<CutoffRow, 4>& cutoffs, const std::uint8_t* sets, const std::uint8_t* pixels,
                     std::uint32_t step, std::uint32_t component, std::uint32_t* destination, std::int64_t x,
                     std::uint32_t count) {
  switch (step) {
    case 1: return screenBitsBySet<Wide, Sets, 1>(cutoffs, sets, pixels, step, component, destination, x, count);
    case 4: return screenBitsBySet<Wide, Sets, 4>(cutoffs, sets, pixels, step, component, destination, x, count);
    default: return screenBitsBySet<Wide, Sets, 0>(cutoffs, sets, pixels, step, component, destination, x, count);
  }
}

template <bool Wide>
void screenBitsBySet(std::size_t setCount, std::array<CutoffRow, 4>& cutoffs, const std::uint8_t* sets,
                     const std::uint8_t* pixels, std::uint32_t step, std::uint32_t component,
                     std::uint32_t* destination, std::int64_t x, std::uint32_t count) {
  switch (setCount) {
    case 1: return screenBitsBySet<Wide, 1>(cutoffs, sets, pixels, step, component, destination, x, count);
    case 2: return screenBitsBySet<Wide, 2>(cutoffs, sets, pixels, step, component, destination, x, count);
    case 3: return screenBitsBySet<Wide, 3>(cutoffs, sets, pixels, step, component, destination, x, count);
    default: return screenBitsBySet<Wide, 4>(cutoffs, sets, pixels, step, component, destination, x, count);
  }
}

// The kernels with the wider vectors, the blocks inlined into them.
[[gnu::target("avx2"), gnu::flatten]] void screenBitsWide(std::size_t setCount, std::array<CutoffRow, 4>& cutoffs,
                                                          const std::uint8_t* sets, const std::uint8_t* pixels,
                                                          std::uint32_t step, std::uint32_t component,
                                                          std::uint32_t* destination, std::int64_t x,
                                                          std::uint32_t count) {
  screenBitsBySet<true>(setCount, cutoffs, sets, pixels, step, component, destination, x, count);
}

// One set and levels side by side, as a rendering's own rows come: the kernel with the wider
// vectors, without the choice of sets and steps.
[[gnu::target("avx2"), gnu::flatten]] void screenLevelsWide(std::array<CutoffRow, 4>& cutoffs,
                                                            const std::uint8_t* levels, std::uint32_t* destination,
                                                            std::int64_t x, std::uint32_t count) {
  screenBitsBySet<true, 1, 1>(cutoffs, nullptr, levels, 1, 0, destination, x, count);
}

// The four components of 32 pixels of four bytes, each as 32 bytes from the last pixel to the
// first: each half of a vector of eight pixels gathers its pixels' bytes by component, last pixel
// first, four words a half, and the words of the four vectors are then put side by side, a
// component to a vector. The halves leave the groups of four pixels as 0 2 4 6 | 1 3 5 7, put
// last first after.
struct FourComponents {
  __m256i of[4];  // NOLINT(*-avoid-c-arrays): a std::array drops the vector type's attributes
};
[[gnu::target("avx2")]] FourComponents componentsOfThirtyTwo(const std::uint8_t* pixels) {
  const __m256i byComponent = _mm256_setr_epi8(12, 8, 4, 0, 13, 9, 5, 1, 14, 10, 6, 2, 15, 11, 7, 3, 12, 8, 4, 0, 13, 9,
                                               5, 1, 14, 10, 6, 2, 15, 11, 7, 3);
  const __m256i a = _mm256_shuffle_epi8(load32(pixels), byComponent);
  const __m256i b = _mm256_shuffle_epi8(load32(pixels + 32), byComponent);
  const __m256i c = _mm256_shuffle_epi8(load32(pixels + 64), byComponent);
  const __m256i d = _mm256_shuffle_epi8(load32(pixels + 96), byComponent);
  const __m256i abLow = _mm256_unpacklo_epi32(a, b), abHigh = _mm256_unpackhi_epi32(a, b);
  const __m256i cdLow = _mm256_unpacklo_epi32(c, d), cdHigh = _mm256_unpackhi_epi32(c, d);
  const __m256i order = _mm256_setr_epi32(7, 3, 6, 2, 5, 1, 4, 0);
  return {{_mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(abLow, cdLow), order),
           _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi64(abLow, cdLow), order),
           _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(abHigh, cdHigh), order),
           _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi64(abHigh, cdHigh), order)}};
}

// The cutoff rows of four planes, by set and in each by component, as CutoffRow has them (end for
// end for the wide kernels, from width - 1 - column): the columns of a set's four planes side by
// side, so that they move on together.
struct PlaneCutoffs {
  std::array<std::array<const std::uint8_t*, 4>, 4> rows{};
  alignas(32) std::array<std::array<std::uint32_t, 4>, 4> columns{};
  alignas(32) std::array<std::array<std::uint32_t, 4>, 4> widths{};
  alignas(32) std::array<std::array<std::uint32_t, 4>, 4> steps{};

  const std::uint8_t* at(std::size_t set, std::size_t component) const {
    return rows[set][component] + columns[set][component];
  }
  // Each column on by its step, less the width where it reaches it (no column reaches twice the
  // width, nor 2^31).
  void advance(std::size_t set) {
    const auto load = [](const std::array<std::uint32_t, 4>& four) {
      return _mm_load_si128(reinterpret_cast<const __m128i*>(four.data()));
    };
    const __m128i width = load(widths[set]);
    const __m128i moved = _mm_add_epi32(load(columns[set]), load(steps[set]));
    const __m128i over = _mm_cmpgt_epi32(width, moved);
    _mm_store_si128(reinterpret_cast<__m128i*>(columns[set].data()),
                    _mm_sub_epi32(moved, _mm_andnot_si128(over, width)));
  }
  // The columns of sets 0 and 1, and of 2 and 3, as the wide kernel holds them in registers from
  // block to block: each block's columns then depend on the last block's alone, and not on
  // `columns`, the copy through which each block reads its cutoffs, which nothing after waits for.
  struct Held {
    __m256i of[2];  // NOLINT(*-avoid-c-arrays): a std::array drops the vector type's attributes
  };
  template <std::size_t Sets>
  [[gnu::target("avx2")]] void hold(Held& held) const {
    for (std::size_t set = 0; set < Sets; set += 2)
      held.of[set / 2] = _mm256_load_si256(reinterpret_cast<const __m256i*>(columns[set].data()));
  }
  // On reversed rows, the held columns of the first Sets sets back by their steps, plus the width
  // where they fall below 0, and copied to `columns`; two sets a vector (the sets unused have no
  // step).
  template <std::size_t Sets>
  [[gnu::target("avx2")]] void advanceReversed(Held& held) {
    for (std::size_t set = 0; set < Sets; set += 2) {
      const __m256i column = held.of[set / 2];
      const __m256i step = _mm256_load_si256(reinterpret_cast<const __m256i*>(steps[set].data()));
      const __m256i width = _mm256_load_si256(reinterpret_cast<const __m256i*>(widths[set].data()));
      const __m256i back = _mm256_and_si256(_mm256_cmpgt_epi32(step, column), width);
      held.of[set / 2] = _mm256_add_epi32(_mm256_sub_epi32(column, step), back);
      _mm256_store_si256(reinterpret_cast<__m256i*>(columns[set].data()), held.of[set / 2]);
    }
  }
};

// The bits of the bytes where a level reaches its cutoff, as max(l, c) == l.
[[gnu::target("avx2")]] std::uint32_t reached(__m256i level, __m256i cut) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(level, cut), level)));
}

// Where the four components' levels of a row lie: four-byte pixels, a component to a byte, or
// four rows of levels side by side, a component to a row.
struct FourLevels {
  const std::uint8_t* pixels = nullptr;
  std::array<const std::uint8_t*, 4> rows{};
};

// The 32 bytes from `at` last first.
[[gnu::target("avx2")]] __m256i load32Reversed(const std::uint8_t* at) {
  const __m256i backwards = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11,
                                             10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(load32(at), backwards), 0x4E);
}

// Whether pixel `at` has no ink in any component, which a block without ink must have: the
// block is looked at whole only then.
template <bool Planar>
bool noInkAt(const FourLevels& source, std::size_t at) {
  if constexpr (Planar) return (source.rows[0][at] | source.rows[1][at] | source.rows[2][at] | source.rows[3][at]) == 0;
  std::uint32_t pixel = 0;
  std::memcpy(&pixel, source.pixels + at * 4, sizeof pixel);
  return pixel == 0;
}

// The block of 32 pixels from pixel `at`: its four components, each last pixel first, and
// whether it has no ink in any component, asked only with `blankAtZero` (else false).
template <bool Planar>
[[gnu::target("avx2")]] bool fourComponentsWide(const FourLevels& source, std::size_t at, bool blankAtZero,
                                                FourComponents& levels) {
  if constexpr (Planar) {
    const std::array<const std::uint8_t*, 4>& rows = source.rows;
    if (blankAtZero && noInkAt<true>(source, at)) {
      const __m256i any = _mm256_or_si256(_mm256_or_si256(load32(rows[0] + at), load32(rows[1] + at)),
                                          _mm256_or_si256(load32(rows[2] + at), load32(rows[3] + at)));
      if (_mm256_testz_si256(any, any) != 0) return true;
    }
    for (std::size_t c = 0; c < 4; ++c) levels.of[c] = load32Reversed(rows[c] + at);
    return false;
  } else {
    const std::uint8_t* from = source.pixels + at * 4;
    if (blankAtZero && noInkAt<false>(source, at)) {
      const __m256i any = _mm256_or_si256(_mm256_or_si256(load32(from), load32(from + 32)),
                                          _mm256_or_si256(load32(from + 64), load32(from + 96)));
      if (_mm256_testz_si256(any, any) != 0) return true;
    }
    levels = componentsOfThirtyTwo(from);
    return false;
  }
}

// The bits of the four components of a block of 32 four-byte pixels, bit 31 - i where pixel i
// reaches its cutoff, that of set setBytes[i] (of set `one` when it is below Sets, the set of all
// the block's pixels). Levels, sets and cutoffs all come last pixel first, so that the bytes'
// tops give the bits in order. The vectors stay inside functions compiled for them.
// With `blankAtZero`, where no cutoff is 0, a block without ink in any component sets no bit:
// such blocks, which the paper between objects gives, are told by their bytes alone, looked at
// whole only where the first pixel has no ink, so that a block of ink pays one comparison.
template <std::size_t Sets, bool Planar>
[[gnu::target("avx2")]] std::array<std::uint32_t, 4> fourReachedWide(const FourLevels& source, std::size_t at,
                                                                     const PlaneCutoffs& cutoffs, std::size_t one,
                                                                     const std::uint8_t* setBytes, bool blankAtZero) {
  FourComponents levels;
  if (fourComponentsWide<Planar>(source, at, blankAtZero, levels)) return {};
  std::array<std::uint32_t, 4> bits{};
  if (one < Sets) {
    for (std::size_t c = 0; c < 4; ++c) bits[c] = reached(levels.of[c], load32(cutoffs.at(one, c)));
    return bits;
  }
  const __m256i set = load32Reversed(setBytes);
  for (std::size_t c = 0; c < 4; ++c) {
    __m256i cut = load32(cutoffs.at(0, c));
    for (std::size_t s = 1; s < Sets; ++s)
      cut = _mm256_blendv_epi8(cut, load32(cutoffs.at(s, c)),
                               _mm256_cmpeq_epi8(set, _mm256_set1_epi8(static_cast<char>(s))));
    bits[c] = reached(levels.of[c], cut);
  }
  return bits;
}

// The rows that the kernels of `Rows` components write from pixel x, as screenBitsBySet writes
// one: word w of a row holds the last `lead` bits of the 32 before it and the first 32 - lead of
// its own, lead being x's place in its word; the first word keeps the pixels before x.
template <std::size_t Rows>
struct RowWriter {
  std::array<std::uint32_t*, Rows> out;
  const std::uint32_t lead;
  std::array<std::uint64_t, Rows> previous{};
  std::array<std::uint32_t, Rows> keep{};

  RowWriter(const std::array<std::uint32_t*, Rows>& destinations, std::int64_t x)
      : out(destinations), lead(static_cast<std::uint32_t>(floorModulo<std::int64_t>(x, 32))) {
    for (std::size_t c = 0; c < Rows; ++c) keep[c] = *destinations[c] & ~(0xFFFFFFFFu >> lead);
  }
  // The next 32 bits of component c, the first in bit 31; Aligned where lead is 0.
  template <bool Aligned = false>
  void put(std::size_t c, std::uint32_t bits) {
    if constexpr (Aligned) {
      *out[c]++ = bits;
    } else {
      *out[c]++ = static_cast<std::uint32_t>(((previous[c] << 32) | bits) >> lead);
      previous[c] = bits;
    }
  }
  template <bool Aligned = false>
  void put(const std::array<std::uint32_t, Rows>& bits) {
    for (std::size_t c = 0; c < Rows; ++c) put<Aligned>(c, bits[c]);
  }
  // Calls `blocks` with Aligned as the row is: rows from a word boundary, as bands give them,
  // store each block's bits as they come.
  template <typename Blocks>
  void withAlignment(const Blocks& blocks) const {
    if (lead == 0) {
      blocks.template operator()<true>();
    } else {
      blocks.template operator()<false>();
    }
  }
  // After the bits of a row of `count` pixels: the word that they reach into past the last
  // block's, and the pixels before x again.
  void finish(const std::array<std::uint32_t*, Rows>& destinations, std::uint32_t count) {
    const std::uint32_t words = (lead + count + 31) / 32;
    if (static_cast<std::uint32_t>(out[0] - destinations[0]) < words) put({});
    for (std::size_t c = 0; c < Rows; ++c) *destinations[c] |= keep[c];
  }
};
using FourRowWriter = RowWriter<4>;

// screenBitsBySet for the four components of four-byte pixels at once, component c into
// destinations[c] by cutoffs[c]: each block's pixels are read once for all four, and whether its
// pixels take one set is asked once.
template <bool Wide, std::size_t Sets, bool Planar>
void screenFourBySet(PlaneCutoffs& cutoffs, const std::uint8_t* sets, const FourLevels& levels,
                     const std::array<std::uint32_t*, 4>& destinations, std::int64_t x, std::uint32_t count,
                     bool blankAtZero) {
  PlaneCutoffs::Held held;
  if constexpr (Wide) cutoffs.hold<Sets>(held);
  // The bits of each component's block of 32 pixels from pixel `at` of `source`, the first in
  // bit 31; the columns move on past it.
  const auto block = [&](const FourLevels& source, std::size_t at, const std::uint8_t* setBytes) {
    std::size_t one = 0;  // the set of every pixel of the block, or Sets where they differ
    if constexpr (Sets > 1) {
      const __m128i first = _mm_set1_epi8(static_cast<char>(setBytes[0]));
      const int same = _mm_movemask_epi8(
          _mm_and_si128(_mm_cmpeq_epi8(load16(setBytes), first), _mm_cmpeq_epi8(load16(setBytes + 16), first)));
      one = same != 0xFFFF ? Sets : setBytes[0] < Sets ? setBytes[0] : 0;
    }
    std::array<std::uint32_t, 4> bits{};
    if constexpr (Wide) {
      bits = fourReachedWide<Sets, Planar>(source, at, cutoffs, one, setBytes, blankAtZero);
    } else {
      for (std::size_t c = 0; c < 4; ++c) {
        __m128i low, high;
        if constexpr (Planar) {
          low = load16(source.rows[c] + at), high = load16(source.rows[c] + at + 16);
        } else {
          const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(8 * c));
          low = componentOfSixteen(source.pixels + at * 4, shift);
          high = componentOfSixteen(source.pixels + at * 4 + 64, shift);
        }
        const std::uint32_t reached = reachedNarrowOf<Sets>(
            low, high, [&](std::size_t s) { return cutoffs.at(s, c); }, one < Sets ? cutoffs.at(one, c) : nullptr,
            setBytes);
        bits[c] = static_cast<std::uint32_t>(reversed(reached) >> 32);
      }
    }
    if constexpr (Wide) {
      cutoffs.advanceReversed<Sets>(held);
    } else {
      for (std::size_t s = 0; s < Sets; ++s) cutoffs.advance(s);
    }
    return bits;
  };

  FourRowWriter row(destinations, x);
  std::uint32_t done = 0;
  const auto wholeBlocks = [&]<bool Aligned>() {
    for (; count - done >= 32; done += 32) row.put<Aligned>(block(levels, done, Sets > 1 ? sets + done : nullptr));
  };
  row.withAlignment(wholeBlocks);
  if (done < count) {
    // The last pixels and sets from copies, so that nothing past them is read; the bits after
    // them are 0.
    const std::uint32_t rest = count - done;
    std::array<std::uint8_t, 128> lastPixels{};
    std::array<std::uint8_t, 32> lastSets{};
    FourLevels last;
    if constexpr (Planar) {
      for (std::size_t c = 0; c < 4; ++c) {
        std::memcpy(lastPixels.data() + 32 * c, levels.rows[c] + done, rest);
        last.rows[c] = lastPixels.data() + 32 * c;
      }
    } else {
      std::memcpy(lastPixels.data(), levels.pixels + std::size_t{done} * 4, std::size_t{rest} * 4);
      last.pixels = lastPixels.data();
    }
    if (Sets > 1) std::memcpy(lastSets.data(), sets + done, rest);
    std::array<std::uint32_t, 4> bits = block(last, 0, lastSets.data());
    for (std::uint32_t& b : bits) b &= ~(0xFFFFFFFFu >> rest);
    row.put(bits);
  }
  row.finish(destinations, count);
}

template <bool Wide>
void screenFourBySet(std::size_t setCount, PlaneCutoffs& cutoffs, const std::uint8_t* sets, const FourLevels& levels,
                     const std::array<std::uint32_t*, 4>& destinations, std::int64_t x, std::uint32_t count,
                     bool blankAtZero = false) {
  // Rows of levels come without sets, as a band's planes give them.
  if (levels.pixels == nullptr)
    return screenFourBySet<Wide, 1, true>(cutoffs, nullptr, levels, destinations, x, count, blankAtZero);
  switch (setCount) {
    case 1: return screenFourBySet<Wide, 1, false>(cutoffs, sets, levels, destinations, x, count, blankAtZero);
    case 2: return screenFourBySet<Wide, 2, false>(cutoffs, sets, levels, destinations, x, count, blankAtZero);
    case 3: return screenFourBySet<Wide, 3, false>(cutoffs, sets, levels, destinations, x, count, blankAtZero);
    default: return screenFourBySet<Wide, 4, false>(cutoffs, sets, levels, destinations, x, count, blankAtZero);
  }
}

[[gnu::target("avx2"), gnu::flatten]] void screenFourWide(std::size_t setCount, PlaneCutoffs& cutoffs,
                                                          const std::uint8_t* sets, const FourLevels& levels,
                                                          const std::array<std::uint32_t*, 4>& destinations,
                                                          std::int64_t x, std::uint32_t count, bool blankAtZero) {
  screenFourBySet<true>(setCount, cutoffs, sets, levels, destinations, x, count, blankAtZero);
}

// The four components' kernel with AVX-512: blocks of 64 pixels, compared into mask registers. As
// in the wide kernel, levels, sets and cutoffs come last pixel first, so that the mask's bit 63 is
// the block's first pixel; a block's cutoffs are those of its two halves of 32, each from its own
// column. The last block loads its pixels and sets under a mask, so that nothing past them is
// read, and its bits after them are cleared.
#include "base/masked_vectors_begin.inc"

// The mask of the first n of 64 bytes.
__mmask64 firstBytes(std::int64_t n) {
  return n <= 0 ? __mmask64{0} : n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
}

// The 64 bytes from `at`; in the last block, those outside `live` are not read and come as 0.
template <bool Last>
__m512i load64(const std::uint8_t* at, __mmask64 live) {
  if constexpr (Last) return _mm512_maskz_loadu_epi8(live, at);
  return _mm512_loadu_si512(at);
}

// The bytes of a vector last first.
__m512i turned64(__m512i bytes) {
  const __m512i backwards = _mm512_broadcast_i32x4(_mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
  const __m512i inLanes = _mm512_shuffle_epi8(bytes, backwards);
  return _mm512_shuffle_i64x2(inLanes, inLanes, 0x1B);
}

struct FourComponents64 {
  __m512i of[4];  // NOLINT(*-avoid-c-arrays): a std::array drops the vector type's attributes
};

// The four components of 64 pixels of four bytes, from their bytes in four vectors, each as 64
// bytes from the last pixel to the first. Each 128-bit lane gathers its four pixels' bytes by
// component, last pixel first, a word a component; word 4p + c of the pairs of vectors (a, b) and
// (c, d) is then component c of group p of four pixels, from which the first step takes
// components 0 and 1 (2 and 3) of the eight groups, last group first, a component to a half, and
// the second puts the halves of the two pairs side by side, the later pair first.
FourComponents64 componentsOfSixtyFour(const FourComponents64& bytes) {
  const __m512i byComponent =
      _mm512_broadcast_i32x4(_mm_setr_epi8(12, 8, 4, 0, 13, 9, 5, 1, 14, 10, 6, 2, 15, 11, 7, 3));
  const __m512i a = _mm512_shuffle_epi8(bytes.of[0], byComponent), b = _mm512_shuffle_epi8(bytes.of[1], byComponent);
  const __m512i c = _mm512_shuffle_epi8(bytes.of[2], byComponent), d = _mm512_shuffle_epi8(bytes.of[3], byComponent);
  const __m512i firstTwo = _mm512_setr_epi32(28, 24, 20, 16, 12, 8, 4, 0, 29, 25, 21, 17, 13, 9, 5, 1);
  const __m512i lastTwo = _mm512_setr_epi32(30, 26, 22, 18, 14, 10, 6, 2, 31, 27, 23, 19, 15, 11, 7, 3);
  const __m512i abFirst = _mm512_permutex2var_epi32(a, firstTwo, b), abLast = _mm512_permutex2var_epi32(a, lastTwo, b);
  const __m512i cdFirst = _mm512_permutex2var_epi32(c, firstTwo, d), cdLast = _mm512_permutex2var_epi32(c, lastTwo, d);
  return {{_mm512_shuffle_i64x2(cdFirst, abFirst, 0x44), _mm512_shuffle_i64x2(cdFirst, abFirst, 0xEE),
           _mm512_shuffle_i64x2(cdLast, abLast, 0x44), _mm512_shuffle_i64x2(cdLast, abLast, 0xEE)}};
}

// The block of 64 pixels from pixel `at`, of which the first `live` are read: its four
// components, each last pixel first, and whether it has no ink in any component, asked only with
// `blankAtZero` (else false), as fourComponentsWide tells it.
template <bool Planar, bool Last>
bool fourComponentsMasked(const FourLevels& source, std::size_t at, std::uint32_t live, bool blankAtZero,
                          FourComponents64& levels) {
  // A component's row a vector, or a quarter of the pixels' bytes.
  FourComponents64 loaded;
  for (std::size_t k = 0; k < 4; ++k) {
    if constexpr (Planar) {
      loaded.of[k] = load64<Last>(source.rows[k] + at, firstBytes(live));
    } else {
      const auto quarter = static_cast<std::int64_t>(64 * k);
      loaded.of[k] = load64<Last>(source.pixels + at * 4 + quarter, firstBytes(std::int64_t{live} * 4 - quarter));
    }
  }
  if (blankAtZero && noInkAt<Planar>(source, at)) {
    const __m512i any =
        _mm512_or_si512(_mm512_or_si512(loaded.of[0], loaded.of[1]), _mm512_or_si512(loaded.of[2], loaded.of[3]));
    if (_mm512_test_epi8_mask(any, any) == 0) return true;
  }
  if constexpr (Planar) {
    for (std::size_t c = 0; c < 4; ++c) levels.of[c] = turned64(loaded.of[c]);
  } else {
    levels = componentsOfSixtyFour(loaded);
  }
  return false;
}

// The cutoffs of a block of 64 last pixel first: those of its second half of 32 from `second`,
// then those of its first from `first`.
__m512i cutoffsOfSixtyFour(const std::uint8_t* first, const std::uint8_t* second) {
  return _mm512_inserti64x4(_mm512_castsi256_si512(load32(second)), load32(first), 1);
}

// The set of every pixel of the block of 64 from pixel `at`, of which `live` are in the row, or
// Sets where they differ, and then in `set` each pixel's set, last pixel first.
template <std::size_t Sets, bool Last>
std::size_t oneSetOfSixtyFour(const std::uint8_t* sets, std::size_t at, std::uint32_t live, __m512i& set) {
  set = _mm512_setzero_si512();
  if constexpr (Sets == 1) return 0;
  const __m512i bytes = load64<Last>(sets + at, firstBytes(live));
  const __mmask64 differ =
      _mm512_mask_cmpneq_epi8_mask(firstBytes(live), bytes, _mm512_set1_epi8(static_cast<char>(sets[at])));
  if (differ == 0) return sets[at] < Sets ? sets[at] : 0;
  set = turned64(bytes);
  return Sets;
}

// The cutoffs of a block of 64, `cutoffsOf(s)` giving set s's: those of set `one`, or, where it is
// Sets, each pixel's of its set in `set` (of set 0 for a set past the last).
template <std::size_t Sets, typename Of>
__m512i cutoffsBySet(std::size_t one, __m512i set, const Of& cutoffsOf) {
  if (one < Sets) return cutoffsOf(one);
  __m512i cut = cutoffsOf(0);
  for (std::size_t s = 1; s < Sets; ++s)
    cut =
        _mm512_mask_blend_epi8(_mm512_cmpeq_epi8_mask(set, _mm512_set1_epi8(static_cast<char>(s))), cut, cutoffsOf(s));
  return cut;
}

// Columns of reversed rows back by their steps, plus their widths where they fall below 0.
__m512i columnsBack(__m512i columns, __m512i steps, __m512i widths) {
  const __m512i moved = _mm512_sub_epi32(columns, steps);
  return _mm512_mask_add_epi32(moved, _mm512_cmplt_epu32_mask(columns, steps), moved, widths);
}

// screenFourBySet with blocks of 64: the bits of each component's block, the first pixel in bit
// 63, go out as two words, the first pixel's first.
template <std::size_t Sets, bool Planar>
void screenFourBySetMasked(PlaneCutoffs& cutoffs, const std::uint8_t* sets, const FourLevels& levels,
                           const std::array<std::uint32_t*, 4>& destinations, std::int64_t x, std::uint32_t count,
                           bool blankAtZero) {
  // The columns of all sets and components, set s's component c in word 4 s + c, stay in a
  // register from block to block, each moved back by its step, plus its width where it falls
  // below 0, twice a block: the columns of the next block depend on those of this one alone, and
  // the cutoffs are read through copies that nothing after waits for.
  __m512i columns = _mm512_loadu_si512(cutoffs.columns.data());
  const __m512i widths = _mm512_loadu_si512(cutoffs.widths.data());
  const __m512i steps = _mm512_loadu_si512(cutoffs.steps.data());
  // The bits of each component's block of 64 pixels from pixel `at`, of which `live` are in the
  // row; the columns move on past it.
  const auto block = [&]<bool Last>(std::size_t at, std::uint32_t live) {
    alignas(64) std::array<std::uint32_t, 16> firstColumns, secondColumns;
    _mm512_store_si512(firstColumns.data(), columns);
    columns = columnsBack(columns, steps, widths);
    _mm512_store_si512(secondColumns.data(), columns);
    columns = columnsBack(columns, steps, widths);
    const auto cutoffsOf = [&](std::size_t s, std::size_t c) {
      return cutoffsOfSixtyFour(cutoffs.rows[s][c] + firstColumns[4 * s + c],
                                cutoffs.rows[s][c] + secondColumns[4 * s + c]);
    };
    std::array<std::uint64_t, 4> bits{};
    FourComponents64 components;
    if (!fourComponentsMasked<Planar, Last>(levels, at, live, blankAtZero, components)) {
      __m512i set;
      const std::size_t one = oneSetOfSixtyFour<Sets, Last>(sets, at, live, set);
      for (std::size_t c = 0; c < 4; ++c) {
        const __m512i cut = cutoffsBySet<Sets>(one, set, [&](std::size_t s) { return cutoffsOf(s, c); });
        bits[c] = _mm512_cmpge_epu8_mask(components.of[c], cut);
      }
    }
    return bits;
  };

  FourRowWriter row(destinations, x);
  std::uint32_t done = 0;
  const auto wholeBlocks = [&]<bool Aligned>() {
    for (; count - done >= 64; done += 64) {
      const std::array<std::uint64_t, 4> bits = block.template operator()<false>(done, 64);
      for (std::size_t c = 0; c < 4; ++c) {
        row.put<Aligned>(c, static_cast<std::uint32_t>(bits[c] >> 32));
        row.put<Aligned>(c, static_cast<std::uint32_t>(bits[c]));
      }
    }
  };
  row.withAlignment(wholeBlocks);
  if (done < count) {
    const std::uint32_t rest = count - done;
    const std::array<std::uint64_t, 4> bits = block.template operator()<true>(done, rest);
    for (std::size_t c = 0; c < 4; ++c) {
      const std::uint64_t kept = bits[c] & ~(~std::uint64_t{0} >> rest);
      row.put(c, static_cast<std::uint32_t>(kept >> 32));
      if (rest > 32) row.put(c, static_cast<std::uint32_t>(kept));
    }
  }
  row.finish(destinations, count);
  _mm512_storeu_si512(cutoffs.columns.data(), columns);
}

[[gnu::flatten]] void screenFourMasked(std::size_t setCount, PlaneCutoffs& cutoffs, const std::uint8_t* sets,
                                       const FourLevels& levels, const std::array<std::uint32_t*, 4>& destinations,
                                       std::int64_t x, std::uint32_t count, bool blankAtZero) {
  // Rows of levels come without sets, as a band's planes give them.
  if (levels.pixels == nullptr)
    return screenFourBySetMasked<1, true>(cutoffs, nullptr, levels, destinations, x, count, blankAtZero);
  switch (setCount) {
    case 1: return screenFourBySetMasked<1, false>(cutoffs, sets, levels, destinations, x, count, blankAtZero);
    case 2: return screenFourBySetMasked<2, false>(cutoffs, sets, levels, destinations, x, count, blankAtZero);
    case 3: return screenFourBySetMasked<3, false>(cutoffs, sets, levels, destinations, x, count, blankAtZero);
    default: return screenFourBySetMasked<4, false>(cutoffs, sets, levels, destinations, x, count, blankAtZero);
  }
}

// The levels of 64 pixels of one component, `step` bytes apart from `component` on, of which the
// first `live` are read (the others come as 0): pixels of four bytes shifted down to the
// component and cut to their low bytes, sixteen a vector.
template <std::uint32_t Step, bool Last>
__m512i levelsOfSixtyFour(const std::uint8_t* from, std::uint32_t step, std::uint32_t component, std::uint32_t live) {
  if constexpr (Step == 1) {
    return load64<Last>(from, firstBytes(live));
  } else if constexpr (Step == 4) {
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(8 * component));
    const auto quarter = [&](std::int64_t k) {
      const __m512i pixels = load64<Last>(from + 64 * k, firstBytes(std::int64_t{live} * 4 - 64 * k));
      return _mm512_cvtepi32_epi8(_mm512_srl_epi32(pixels, shift));
    };
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_set_m128i(quarter(1), quarter(0))),
                              _mm256_set_m128i(quarter(3), quarter(2)), 1);
  } else {
    alignas(64) std::array<std::uint8_t, 64> gathered{};
    for (std::uint32_t k = 0; k < (Last ? live : 64); ++k) gathered[k] = from[std::size_t{k} * step + component];
    return _mm512_load_si512(gathered.data());
  }
}

// screenBitsBySet with blocks of 64, read as the four components' masked kernel reads them: each
// cutoff row end for end, its column counted from the row's end and moving back by its step, and
// the levels and sets last pixel first, so that the mask's bit 63 is the block's first pixel. The
// columns stay in registers from block to block.
template <std::size_t Sets, std::uint32_t Step>
void screenBitsBySetMasked(const std::array<CutoffRow, 4>& cutoffs, const std::uint8_t* sets,
                           const std::uint8_t* pixels, std::uint32_t step, std::uint32_t component,
                           std::uint32_t* destination, std::int64_t x, std::uint32_t count) {
  std::array<std::uint32_t, Sets> columns{};
  for (std::size_t s = 0; s < Sets; ++s) columns[s] = cutoffs[s].column;
  // The cutoffs of set s for the next 32 pixels; its column moves back past them.
  const auto next = [&](std::size_t s) {
    const CutoffRow& row = cutoffs[s];
    const std::uint8_t* at = row.row + columns[s];
    columns[s] = columns[s] >= row.step ? columns[s] - row.step : columns[s] + row.width - row.step;
    return at;
  };
  // The bits of the block of 64 pixels from pixel `at`, of which `live` are in the row.
  const auto block = [&]<bool Last>(std::uint32_t at, std::uint32_t live) {
    std::array<const std::uint8_t*, Sets> first{};
    std::array<const std::uint8_t*, Sets> second{};
    for (std::size_t s = 0; s < Sets; ++s) first[s] = next(s), second[s] = next(s);
    const __m512i levels =
        turned64(levelsOfSixtyFour<Step, Last>(pixels + std::size_t{at} * step, step, component, live));
    __m512i set;
    const std::size_t one = oneSetOfSixtyFour<Sets, Last>(sets, at, live, set);
    const __m512i cut =
        cutoffsBySet<Sets>(one, set, [&](std::size_t s) { return cutoffsOfSixtyFour(first[s], second[s]); });
    return std::uint64_t{_mm512_cmpge_epu8_mask(levels, cut)};
  };

  RowWriter<1> row({destination}, x);
  std::uint32_t done = 0;
  const auto wholeBlocks = [&]<bool Aligned>() {
    for (; count - done >= 64; done += 64) {
      const std::uint64_t bits = block.template operator()<false>(done, 64);
      row.put<Aligned>(0, static_cast<std::uint32_t>(bits >> 32));
      row.put<Aligned>(0, static_cast<std::uint32_t>(bits));
    }
  };
  row.withAlignment(wholeBlocks);
  if (done < count) {
    const std::uint32_t rest = count - done;
    const std::uint64_t bits = block.template operator()<true>(done, rest) & ~(~std::uint64_t{0} >> rest);
    row.put(0, static_cast<std::uint32_t>(bits >> 32));
    if (rest > 32) row.put(0, static_cast<std::uint32_t>(bits));
  }
  row.finish({destination}, count);
}

template <std::size_t Sets>
void screenBitsBySetMasked(const std::array<CutoffRow, 4>& cutoffs, const std::uint8_t* sets,
                           const std::uint8_t* pixels, std::uint32_t step, std::uint32_t component,
                           std::uint32_t* destination, std::int64_t x, std::uint32_t count) {
  switch (step) {
    case 1: return screenBitsBySetMasked<Sets, 1>(cutoffs, sets, pixels, step, component, destination, x, count);
    case 4: return screenBitsBySetMasked<Sets, 4>(cutoffs, sets, pixels, step, component, destination, x, count);
    default: return screenBitsBySetMasked<Sets, 0>(cutoffs, sets, pixels, step, component, destination, x, count);
  }
}

[[gnu::flatten]] void screenBitsMasked(std::size_t setCount, const std::array<CutoffRow, 4>& cutoffs,
                                       const std::uint8_t* sets, const std::uint8_t* pixels, std::uint32_t step,
                                       std::uint32_t component, std::uint32_t* destination, std::int64_t x,
                                       std::uint32_t count) {
  switch (setCount) {
    case 1: return screenBitsBySetMasked<1>(cutoffs, sets, pixels, step, component, destination, x, count);
    case 2: return screenBitsBySetMasked<2>(cutoffs, sets, pixels, step, component, destination, x, count);
    case 3: return screenBitsBySetMasked<3>(cutoffs, sets, pixels, step, component, destination, x, count);
    default: return screenBitsBySetMasked<4>(cutoffs, sets, pixels, step, component, destination, x, count);
  }
}

// One set and levels side by side, as a rendering's own rows come, without the choice of sets
// and steps.
[[gnu::flatten]] void screenLevelsMasked(const std::array<CutoffRow, 4>& cutoffs, const std::uint8_t* levels,
                                         std::uint32_t* destination, std::int64_t x, std::uint32_t count) {
  screenBitsBySetMasked<1, 1>(cutoffs, nullptr, levels, 1, 0, destination, x, count);
}

#include "base/masked_vectors_end.inc"

}  // namespace

// One bit a pixel from this threshold array, from levels side by side.
void DLScreenRendering::screenBits(const std::uint8_t* levels, std::uint32_t* destination, std::int64_t x,
                                   std::int64_t y, std::uint32_t count) const {
  if (count == 0) return;
  // screenPixelBits for one set and a step of one byte, straight to its kernel: rows come in
  // many short stretches, whose set-up would otherwise cost more than their pixels.
  const bool masked = CPUHasMaskedStores();
  std::array<CutoffRow, 4> cutoffs{cutoffRowOf(cutoffs_.data(), cutoffStride_, cutoffStep_, screen_, x, y, masked)};
  if (masked) return screenLevelsMasked(cutoffs, levels, destination, x, count);
  if (CPUHasWideVectors()) return screenLevelsWide(cutoffs, levels, destination, x, count);
  screenBitsBySet<false, 1, 1>(cutoffs, nullptr, levels, 1, 0, destination, x, count);
}

void DLScreenRendering::screenPixelBits(std::span<const DLScreenRendering* const> renderings, const std::uint8_t* sets,
                                        const std::uint8_t* pixels, std::uint32_t step, std::uint32_t component,
                                        std::uint32_t* destination, std::int64_t x, std::int64_t y, std::uint32_t count,
                                        Vectors vectors) {
  if (count == 0 || renderings.empty()) return;
  std::array<CutoffRow, 4> cutoffs{};
  const std::size_t setCount = sets == nullptr ? 1 : std::min(renderings.size(), cutoffs.size());
  const bool masked = vectors == Vectors::Masked || (vectors == Vectors::Best && CPUHasMaskedStores());
  for (std::size_t s = 0; s < setCount; ++s) {
    const DLScreenRendering& rendering = *renderings[s];
    cutoffs[s] = cutoffRowOf(rendering.cutoffs_.data(), rendering.cutoffStride_, rendering.cutoffStep_,
                             rendering.screen_, x, y, masked);
  }
  if (masked) return screenBitsMasked(setCount, cutoffs, sets, pixels, step, component, destination, x, count);
  const bool wide = vectors == Vectors::Wide || (vectors == Vectors::Best && CPUHasWideVectors());
  if (wide) return screenBitsWide(setCount, cutoffs, sets, pixels, step, component, destination, x, count);
  screenBitsBySet<false>(setCount, cutoffs, sets, pixels, step, component, destination, x, count);
}

void DLScreenRendering::screenFourPixelBits(std::span<const std::array<const DLScreenRendering*, 4>> renderings,
                                            const std::uint8_t* sets, const std::uint8_t* pixels,
                                            const std::array<std::uint32_t*, 4>& destinations, std::int64_t x,
                                            std::int64_t y, std::uint32_t count, Vectors vectors, FourRows* rows) {
  screenFour(renderings, sets, pixels, nullptr, destinations, x, y, count, vectors, rows);
}

void DLScreenRendering::screenFourLevelBits(const std::array<const DLScreenRendering*, 4>& renderings,
                                            const std::array<const std::uint8_t*, 4>& levels,
                                            const std::array<std::uint32_t*, 4>& destinations, std::int64_t x,
                                            std::int64_t y, std::uint32_t count, Vectors vectors, FourRows* rows) {
  screenFour({&renderings, 1}, nullptr, nullptr, &levels, destinations, x, y, count, vectors, rows);
}

void DLScreenRendering::screenFour(std::span<const std::array<const DLScreenRendering*, 4>> renderings,
                                   const std::uint8_t* sets, const std::uint8_t* pixels,
                                   const std::array<const std::uint8_t*, 4>* levels,
                                   const std::array<std::uint32_t*, 4>& destinations, std::int64_t x, std::int64_t y,
                                   std::uint32_t count, Vectors vectors, FourRows* rows) {
  if (count == 0 || renderings.empty()) return;
  // A caller that keeps no rows has them made for this row alone, which starts them afresh.
  if (rows == nullptr) {
    FourRows own;
    return screenFour(renderings, sets, pixels, levels, destinations, x, y, count, vectors, &own);
  }
  const std::size_t setCount = sets == nullptr ? 1 : std::min<std::size_t>(renderings.size(), 4);
  const bool masked = vectors == Vectors::Masked || (vectors == Vectors::Best && CPUHasMaskedStores());
  const bool wide = masked || vectors == Vectors::Wide || (vectors == Vectors::Best && CPUHasWideVectors());
  FourRows& start = *rows;
  // The row below the one worked out last keeps each screen's columns while it lies in the same
  // repetition of the screen's cells, and takes the next row of its cutoffs: the columns change
  // only where the cells start again, each repetition moving them by the screen's shift, and only
  // those screens' are worked out again.
  const bool below = start.renderings == renderings.data() && start.setCount == setCount && start.x == x &&
                     start.y + 1 == y && start.wide == wide;
  if (!below) {
    start = FourRows{};
    start.renderings = renderings.data();
    start.setCount = setCount;
    start.x = x;
    start.wide = wide;
    start.blankAtZero = true;
    for (std::size_t c = 0; c < 4; ++c)
      for (std::size_t s = 0; s < setCount; ++s)
        start.blankAtZero = start.blankAtZero && renderings[s][c]->blankAtZero_;
  }
  for (std::size_t c = 0; c < 4; ++c) {
    for (std::size_t s = 0; s < setCount; ++s) {
      const DLScreenRendering& rendering = *renderings[s][c];
      if (below && start.below[s][c] > 0) {
        start.rows[s][c] += rendering.cutoffStride_;
        --start.below[s][c];
        continue;
      }
      const DLScreen& screen = rendering.screen_;
      const std::uint32_t column = screen.column(x, y);
      // The wide and masked kernels read the rows end for end, kept after the others.
      const std::uint32_t row = screen.row(y);
      start.rows[s][c] =
          rendering.cutoffs_.data() + std::size_t{(wide ? screen.height() : 0) + row} * rendering.cutoffStride_;
      start.columns[s][c] = wide ? screen.width() - 1 - column : column;
      start.widths[s][c] = screen.width();
      start.steps[s][c] = rendering.cutoffStep_;
      start.below[s][c] = screen.height() - 1 - row;
    }
  }
  start.y = y;
  PlaneCutoffs cutoffs{start.rows, start.columns, start.widths, start.steps};
  const FourLevels source = levels != nullptr ? FourLevels{nullptr, *levels} : FourLevels{pixels, {}};
  if (masked) return screenFourMasked(setCount, cutoffs, sets, source, destinations, x, count, start.blankAtZero);
  if (wide) return screenFourWide(setCount, cutoffs, sets, source, destinations, x, count, start.blankAtZero);
  screenFourBySet<false>(setCount, cutoffs, sets, source, destinations, x, count);
}

// Packs `count` values from pixel x of row y; the word of pixel x keeps the pixels before it. The
// screen works out the values a chunk at a time.
template <typename Level>
void DLScreenRendering::writePixels(std::uint32_t* destination, std::int32_t x, std::int32_t y, std::uint32_t count,
                                    Level&& level, const std::uint8_t* contiguous) const {
  if (count == 0) return;
  if (!cutoffs_.empty()) {
    if (contiguous != nullptr) return screenBits(contiguous, destination, x, y, count);
    // A chunk of levels at a time, the first ending on a word boundary.
    constexpr std::uint32_t kChunk = 256;
    std::array<std::uint8_t, kChunk> levels;
    const auto lead = static_cast<std::uint32_t>(floorModulo(x, 32));
    for (std::uint32_t done = 0; done < count;) {
      const std::uint32_t n = std::min(kChunk - (done == 0 ? lead : 0), count - done);
      for (std::uint32_t i = 0; i < n; ++i) levels[i] = level(std::size_t{done} + i);
      screenBits(levels.data(), destination + (lead + done) / 32, std::int64_t{x} + done, y, n);
      done += n;
    }
    return;
  }
  const std::uint32_t perWord = 32 / bits_;
  std::uint32_t pixel = static_cast<std::uint32_t>(floorModulo(x, static_cast<std::int32_t>(perWord)));
  std::uint32_t* out = destination;
  constexpr std::uint32_t kChunk = 256;
  if (bits_ == 1 || bits_ == 2 || bits_ == 4) {
    // Each chunk's values sit in whole words of the buffer, the first chunk's behind the places of
    // the pixels before x, with zeros before and after them: every word packs at once, and the
    // first then takes back the pixels before x. A chunk of 256 ends on a word boundary.
    const std::uint32_t kept = pixel == 0 ? 0 : *out & 0xFFFFFFFFu << (32 - bits_ * pixel);
    const bool wide = CPUHasWideVectors();
    const auto pack = [&]<std::uint32_t Bits>() {
      // The zeros go a word of the widest kind at a time, past the chunk's end into the margin.
      constexpr std::size_t kMargin = 32;
      std::array<std::uint8_t, kChunk> levels;
      std::array<std::uint8_t, kChunk + kMargin> values;
      for (std::uint32_t done = 0; done < count; pixel = 0) {
        const std::uint32_t n = std::min(kChunk - pixel, count - done);
        const std::uint8_t* chunk = contiguous != nullptr ? contiguous + done : levels.data();
        if (contiguous == nullptr)
          for (std::size_t i = 0; i < n; ++i) levels[i] = level(std::size_t{done} + i);
        std::memset(values.data(), 0, kMargin);
        screen_.values(*this, {chunk, n}, std::int64_t{x} + done, y, values.data() + pixel);
        std::memset(values.data() + pixel + n, 0, kMargin);
        const std::uint32_t words = (pixel + n + perWord - 1) / perWord;
        std::uint32_t w = 0;
        if constexpr (Bits != 1)
          if (wide) w = packWordsWide<Bits>(values.data(), words, out);
        for (; w < words; ++w) out[w] = packWord<Bits>(values.data() + w * perWord);
        out += words;
        done += n;
      }
    };
    if (bits_ == 1)
      pack.template operator()<1>();
    else if (bits_ == 2)
      pack.template operator()<2>();
    else
      pack.template operator()<4>();
    *destination |= kept;
    return;
  }
  std::uint32_t keep = 0;
  for (std::uint32_t p = 0; p < pixel; ++p) keep |= ((1u << bits_) - 1) << pixelShift(bits_, p);
  std::uint32_t word = *out & keep;

  std::array<std::uint8_t, kChunk> levels;
  std::array<std::uint8_t, kChunk> values;
  for (std::uint32_t done = 0; done < count;) {
    // The first chunk ends on a word boundary, so that the later ones pack whole words only.
    const std::uint32_t n = std::min(kChunk - pixel, count - done);
    // Levels side by side are screened where they are.
    const std::uint8_t* chunk = contiguous != nullptr ? contiguous + done : levels.data();
    if (contiguous == nullptr)
      for (std::size_t i = 0; i < n; ++i) levels[i] = level(std::size_t{done} + i);
    screen_.values(*this, {chunk, n}, std::int64_t{x} + done, y, values.data());
    if (bits_ == 8) {
      for (std::uint32_t i = 0; i < n; ++i) {
        word |= std::uint32_t{values[i]} << (8 * pixel);
        if (++pixel == perWord) {
          *out++ = word;
          word = 0;
          pixel = 0;
        }
      }
    } else {
      // Most significant pixel first: the shift falls by the depth from pixel to pixel.
      std::uint32_t shift = 32 - bits_ * (pixel + 1);
      for (std::uint32_t i = 0; i < n; ++i) {
        word |= std::uint32_t{values[i]} << shift;
        if (++pixel == perWord) {
          *out++ = word;
          word = 0;
          pixel = 0;
          shift = 32 - bits_;
        } else {
          shift -= bits_;
        }
      }
    }
    done += n;
  }
  if (pixel != 0) *out = word;
}

// The output of a screen repeats along a row every `period` pixels, the least common multiple of
// its width and a word's pixels: so a run of one level longer than two periods is screened for
// its first period from a word boundary, and its later whole words are copies of the words one
// period before; a level that a threshold array gives solid fills its words at once. Stretches
// between such runs are screened as they come.
template <std::int32_t Step, typename Gather>
void DLScreenRendering::screenRuns(const std::uint8_t* source, std::int32_t sourceStep, std::uint32_t* destination,
                                   std::int32_t x, std::int32_t y, std::uint32_t count, Gather&& gather) const {
  // A constant step lets the compiler compare the levels a vector at a time.
  const std::int32_t step = Step != 0 ? Step : sourceStep;
  const std::uint32_t perWord = perWord_;
  const std::uint64_t period = period_;
  const std::uint64_t shortest = shortest_;
  // A threshold array at one bit takes levels side by side straight to its kernel.
  const bool direct = step == 1 && !cutoffs_.empty();
  if (count < shortest) {
    if (direct) return screenBits(source, destination, x, y, count);
    writePixels(destination, x, y, count, gather(source), step == 1 ? source : nullptr);
    return;
  }
  const auto lead = static_cast<std::uint32_t>(floorModulo(x, static_cast<std::int32_t>(perWord)));
  const auto at = [&](std::uint32_t i) { return source[std::int64_t{i} * step]; };
  // Screens pixels [from, to) as they come.
  const auto plain = [&](std::uint32_t from, std::uint32_t to) {
    if (to <= from) return;
    if (direct)
      screenBits(source + from, destination + (lead + from) / perWord, std::int64_t{x} + from, y, to - from);
    else
      writePixels(destination + (lead + from) / perWord, x + static_cast<std::int32_t>(from), y, to - from,
                  gather(source + std::int64_t{from} * step), step == 1 ? source + from : nullptr);
  };
  // A run of `shortest` pixels or more holds two probes half that apart, and only there is a run
  // looked for, so that rows without long runs cost a comparison every `half` pixels.
  const auto half = static_cast<std::uint32_t>(shortest / 2);
  std::uint32_t pending = 0;  // the first pixel not yet written
  for (std::uint32_t probe = 0; probe < count && count - probe > half; probe += half) {
    const std::uint8_t level = at(probe);
    if (at(probe + half) != level) continue;
    // The run's ends: sixteen pixels a test, then one at a time. Side by side, a vector of levels
    // at a time, the first that differs found from its bits.
    const __m128i same = _mm_set1_epi8(static_cast<char>(level));
    const auto differing = [&](std::uint32_t from) {
      const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + from));
      return ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(sixteen, same))) & 0xFFFFu;
    };
    std::uint32_t end = probe + 1;
    if constexpr (Step == 1) {
      // Sixty-four at a test over the run's body.
      for (; count - end >= 64; end += 64) {
        const auto equal = [&](std::uint32_t k) {
          return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + end + k)), same);
        };
        const __m128i all = _mm_and_si128(_mm_and_si128(equal(0), equal(16)), _mm_and_si128(equal(32), equal(48)));
        if (_mm_movemask_epi8(all) != 0xFFFF) break;
      }
    }
    for (; count - end >= 16; end += 16) {
      if constexpr (Step == 1) {
        if (const std::uint32_t differ = differing(end); differ != 0) {
          end += static_cast<std::uint32_t>(std::countr_zero(differ));
          break;
        }
      } else {
        std::uint32_t differ = 0;
        for (std::int32_t k = 0; k < 16; ++k) differ |= source[(std::int64_t{end} + k) * step] ^ level;
        if (differ != 0) break;
      }
    }
    while (end < count && at(end) == level) ++end;
    if (end <= probe + half) continue;
    std::uint32_t start = probe;
    if constexpr (Step == 1) {
      for (; start - pending >= 16; start -= 16) {
        if (const std::uint32_t differ = differing(start - 16); differ != 0) {
          start -= static_cast<std::uint32_t>(std::countl_zero(differ << 16));
          break;
        }
      }
    }
    while (start > pending && at(start - 1) == level) --start;
    // The next probe is the first at or after the run's end.
    const std::uint32_t next = (end - 1) / half * half;
    if (end - start < shortest) {
      probe = next;
      continue;
    }
    // The run's whole words: from its first word boundary to its last.
    const std::uint32_t first = start + (perWord - (lead + start) % perWord) % perWord;
    const std::uint32_t last = end - (lead + end) % perWord;
    const std::uint32_t solid = classifyRun({&level, 1});
    std::uint32_t* words = destination + (lead + first) / perWord;
    const std::uint32_t wordCount = (last - first) / perWord;
    if (solid < kNeedsScreening) {
      plain(pending, first);
      const std::uint32_t pixelMask = (1u << bits_) - 1;
      std::fill_n(words, wordCount, solid * (0xFFFFFFFFu / pixelMask));
    } else {
      const auto periodWords = static_cast<std::uint32_t>(period / perWord);
      plain(pending, first + static_cast<std::uint32_t>(period));
      for (std::uint32_t w = periodWords; w < wordCount; ++w) words[w] = words[w - periodWords];
    }
    pending = last;
    probe = next;
  }
  plain(pending, count);
}

DLResult DLScreenRendering::screenRow(const std::uint8_t* source, std::uint32_t* destination, std::int32_t x,
                                      std::int32_t y, std::int32_t sourceStep, DLScreenDda& dda,
                                      std::uint32_t count) const {
  if (dda.sourceStep == dda.destinationStep && dda.accumulator >= 1 && dda.accumulator <= dda.sourceStep) {
    // Every pixel moves the source on; a step of a gray or a CMYK pixel is a constant that lets
    // the compiler gather the levels a vector at a time.
    const auto gather = [&]<std::int32_t Step>() {
      screenRuns<Step>(source, sourceStep, destination, x, y, count, [&](const std::uint8_t* from) {
        return [from, sourceStep](std::size_t i) {
          return from[static_cast<std::ptrdiff_t>(i) * (Step != 0 ? Step : sourceStep)];
        };
      });
    };
    if (sourceStep == 1)
      gather.template operator()<1>();
    else if (sourceStep == 4)
      gather.template operator()<4>();
    else
      gather.template operator()<0>();
    return DLResult::Ok;
  }
  std::int64_t accumulator = dda.accumulator;
  const std::uint8_t* at = source;
  writePixels(destination, x, y, count, [&](std::size_t) {
    const std::uint8_t level = *at;
    accumulator -= dda.destinationStep;
    while (accumulator < 1 && dda.sourceStep > 0) {
      accumulator += dda.sourceStep;
      at += sourceStep;
    }
    return level;
  });
  return DLResult::Ok;
}

void DLScreenRendering::screenLevels(const std::uint8_t* levels, std::uint32_t* destination, std::int32_t x,
                                     std::int32_t y, std::uint32_t count) const {
  // A threshold array at one bit takes a row shorter than any run it would look for straight to its
  // kernel, as screenRuns does.
  if (!cutoffs_.empty() && count < shortest_) return screenBits(levels, destination, x, y, count);
  screenRuns<1>(levels, 1, destination, x, y, count,
                [](const std::uint8_t* from) { return [from](std::size_t i) { return from[i]; }; });
}

void DLScreenRendering::screenRamp(std::uint32_t* destination, std::int32_t x, std::int32_t y, std::uint32_t count,
                                   std::int32_t start, std::int32_t step) const {
  writePixels(destination, x, y, count,
              [&](std::size_t i) { return rampLevel(std::int64_t{start} + static_cast<std::int64_t>(i) * step); });
}

std::uint8_t DLScreenRendering::rampLevel(std::int64_t value) {
  if (value < 0x8000) return 0;
  if (value >= 0xFEFF01) return 255;
  return static_cast<std::uint8_t>((value + 0x8000) >> 16);
}

}  // namespace xpsrender
