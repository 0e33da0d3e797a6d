#include "render/band/band_core.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <numeric>
#include <type_traits>
#include <utility>

#include <immintrin.h>

#include "base/checked.h"
#include "base/cpu.h"
#include "raster/bit_row.h"

namespace xpsrender::band {
namespace {

// The fill modes' bits: 1 paints where the object's own bits are 0 as well, 2 ignores the
// pattern's coverage.
constexpr std::uint32_t kWholeBox = 1;
constexpr std::uint32_t kIgnoreCoverage = 2;

constexpr Word leftMask1(int k) { return ~Word{0} >> k; }
constexpr Word rightMask1(int k) { return ~Word{0} << (31 - k); }

// The 8-bit level of a 16.16 ramp value: the nearest level, halves up, clamped.
std::uint8_t rampLevel(std::int64_t value) {
  if (value < 0) return 0;
  return static_cast<std::uint8_t>(std::min<std::int64_t>(255, (value + 32768) >> 16));
}

// Stretching a coverage row or column of `extent` samples over `box` pixels: the sample of pixel i.
std::int64_t coverageIndex(std::int64_t i, std::int64_t extent, std::int64_t box) {
  if (extent >= box) return i;
  return std::max<std::int64_t>(0, floorDivide<std::int64_t>(i * extent + extent / 2 - 1, box));
}
std::int64_t coverageRowIndex(std::int64_t j, std::int64_t extent, std::int64_t box) {
  if (extent >= box) return j;
  return ceilDivide<std::int64_t>((j + 1) * extent - extent / 2, box) - 1;
}
// Sampling a colour plane: pixel i of the box takes the sample floor(i × extent / box), counted
// from the plane's top-left corner; a plane at least as large is walked one sample a pixel.
std::int64_t sampleIndex(std::int64_t i, std::int64_t extent, std::int64_t box) {
  if (extent >= box) return i;
  return i * extent / box;
}

// Where an enlarged turned raster is stretched: the walk of its runs, the same for every row and
// plane of the raster, and a row of bytes or of words that holds the samples of one source line
// side by side.
struct TurnedStretch {
  pmContext& memory;
  ColumnWalk& walk;
  pmBuffer<std::uint8_t>& line;
  pmBuffer<Word>& words;
};

// The samples of a run of a turned raster (orientation 1 to 3) of bytes or of words, pixels first
// to first + count - 1 of row j of its box. Along a band row one source coordinate stays and the
// other steps by floor(i × extent / box), kept as a quotient and a remainder. An enlarged run with
// a stretch gathers the samples it shows into the stretch's row once and lets the walk spread
// them, which takes the same sample for each pixel; a run of bytes shorter than two chunks, as a
// masked row's edges are, steps faster than a walk is worked out for it. False, and nothing done, for a run that leaves
// the box, whose pixels the plain walk clamps.
template <typename Sample>
bool turnedSamples(const RasterView& raster, const SamplePlane& samples, std::int64_t j, std::int64_t first,
                   std::size_t count, Sample* out, const TurnedStretch* stretch = nullptr) {
  constexpr std::int64_t kBytes = sizeof(Sample);
  const std::int64_t pw = samples.width, ph = samples.height, box = raster.width, stride = samples.stride / kBytes;
  if (samples.bits != 8 * kBytes || samples.stride % kBytes != 0 || pw <= 0 || ph <= 0 || first < 0 ||
      first + static_cast<std::int64_t>(count) > box)
    return false;
  const auto held = [](std::int64_t v, std::int64_t extent) { return std::clamp<std::int64_t>(v, 0, extent - 1); };
  // The sample of along-index q is at base + q × step.
  std::int64_t extent = 0, base = 0, step = 0;
  switch (raster.orientation) {
    case 1:  // sy = q, sx fixed
      extent = ph, base = held(pw - 1 - sampleIndex(j, pw, raster.height), pw), step = stride;
      break;
    case 2:  // sx = pw - 1 - q, sy fixed
      extent = pw, base = held(ph - 1 - sampleIndex(j, ph, raster.height), ph) * stride + pw - 1, step = -1;
      break;
    case 3:  // sy = ph - 1 - q, sx fixed
      extent = ph, base = (ph - 1) * stride + held(sampleIndex(j, pw, raster.height), pw), step = -stride;
      break;
    default: return false;
  }
  const Sample* origin = reinterpret_cast<const Sample*>(samples.data) + base;
  if (extent >= box) {
    for (std::size_t k = 0; k < count; ++k) out[k] = origin[(first + static_cast<std::int64_t>(k)) * step];
    return true;
  }
  std::int64_t q = first * extent / box, remainder = first * extent % box;
  if constexpr (std::is_same_v<Sample, std::uint8_t>) {
    if (stretch != nullptr && count >= 2 * ColumnWalk::kChunk &&
        stretch->walk.prepare(stretch->memory, extent, box, first, count, sizeof(std::uint8_t)) &&
        (stretch->line.size() >= static_cast<std::size_t>(extent + ColumnWalk::kChunk) ||
         stretch->line.allocateZeroed(stretch->memory, static_cast<std::size_t>(extent + ColumnWalk::kChunk)))) {
      // The row reaches a chunk past the line, so that the last chunks are shuffled too.
      const std::int64_t last = (first + static_cast<std::int64_t>(count) - 1) * extent / box;
      std::uint8_t* line = stretch->line.data();
      for (std::int64_t at = q; at <= last; ++at) line[at] = origin[at * step];
      stretch->walk.bytes(line, out, static_cast<std::int64_t>(stretch->line.size()));
      return true;
    }
  } else {
    if (stretch != nullptr && count > 0 &&
        stretch->walk.prepare(stretch->memory, extent, box, first, count, sizeof(Word)) &&
        (stretch->words.size() >= static_cast<std::size_t>(extent) ||
         stretch->words.allocateZeroed(stretch->memory, static_cast<std::size_t>(extent)))) {
      // The walk reads a chunk of words only where all of it lies inside the line.
      const std::int64_t last = (first + static_cast<std::int64_t>(count) - 1) * extent / box;
      Word* line = stretch->words.data();
      for (std::int64_t at = q; at <= last; ++at) line[at] = origin[at * step];
      stretch->walk.words(line, out);
      return true;
    }
  }
  for (std::size_t k = 0; k < count; ++k) {
    out[k] = origin[q * step];
    if ((remainder += extent) >= box) {
      remainder -= box;
      ++q;
    }
  }
  return true;
}

// The source line whose samples row j of a raster's box shows: a row of the plane when the raster
// is upright or half turned, a column when it is turned a quarter. Rows of one line are alike.
std::int64_t sourceLine(const RasterView& raster, const SamplePlane& samples, std::int64_t j) {
  const bool quarter = raster.orientation == 1 || raster.orientation == 3;
  return sampleIndex(j, quarter ? samples.width : samples.height, raster.height);
}

bool bitAt(const std::uint8_t* row, std::int64_t index) {
  const auto* words = reinterpret_cast<const Word*>(row);
  return ((words[index >> 5] >> (31 - (index & 31))) & 1) != 0;
}

// Calls f(c0, c1) for each run of set bits c0 to c1 of a row of `words` words, `stride` words
// apart, most significant bit first.
template <typename Function>
void forEachRun(const Word* row, std::int64_t words, std::int64_t stride, Function&& f) {
  std::int64_t start = -1;
  for (std::int64_t w = 0; w < words; ++w) {
    const Word bits = row[w * stride];
    if (start < 0 && bits == 0) continue;
    int at = 0;  // the bits before `at` are seen
    while (at < 32) {
      const Word rest = bits << at;
      if (start < 0) {
        if (rest == 0) break;
        at += std::countl_zero(rest);
        start = w * 32 + at;
        continue;
      }
      // The ones shifted in from the right end a run at the word's end at the latest.
      const int ones = std::countl_zero(static_cast<Word>(~rest));
      at += ones;
      if (at == 32 && ones > 0 && (bits & 1) != 0) break;  // the run goes on into the next word
      f(start, w * 32 + at - 1);
      start = -1;
    }
  }
  if (start >= 0) f(start, words * 32 - 1);
}

// A plane's solid operation D' = first XOR (D AND keep).
struct SolidWordOp {
  Word first = 0;
  Word keep = 0;
};

// Solid operations on `count` planes under a mask whose bits are the whole write mask, rows
// `firstRow` on of `mask`: row r of plane p starts at rows[p] + r × strides[p], and the mask word
// of band columns 32g on is the mask row's 32 bits from bit `bitOfX0` + 32g - x0, cut to band
// columns x0 to x1. Whoever makes one sets all four slots of its planes: zeroing the whole
// record first, as value initialisation would, costs more than painting a small glyph.
struct SolidJob {
  std::array<Word*, 4> rows;
  std::array<std::int64_t, 4> strides;
  std::array<SolidWordOp, 4> ops;
  std::size_t count = 0;
  BitRows mask;
  std::int32_t firstRow = 0, rowCount = 0;
  std::int64_t bitOfX0 = 0;
  std::int32_t x0 = 0, x1 = 0;
  // With the mask's pixels as bytes: the byte of row `firstRow`, band column x0, and the bytes
  // from one row to the next. At 8 bits the operations' four bytes must be alike.
  const std::uint8_t* bytes = nullptr;
  std::int64_t byteStride = 0;
  // With them, when known, row `firstRow`'s first and last column with a bit set, two bytes a
  // row; the mask's column 0 is band column `spanOrigin`.
  const std::uint8_t* spans = nullptr;
  std::int32_t spanOrigin = 0;
  bool maskedStores = false;  // pixels of 8 and 32 bits may be stored under a mask register
  // At 32 bits, when known, by band row from row `firstRow`: the column right of which every
  // pixel of the row holds `clear` (BandCore::frontier_). A row that starts right of it is stored
  // without reading the planes, and moves it.
  std::int32_t* frontier = nullptr;
  Word clear = 0;
};

// A job's planes as the painting loops keep them: locals, which the stores through the planes
// cannot alias, stepped a row at a time.
struct JobPlanes {
  JobPlanes(const SolidJob& job, std::size_t count) {
    for (std::size_t p = 0; p < count; ++p) {
      rows[p] = job.rows[p];
      strides[p] = job.strides[p];
      ops[p] = job.ops[p];
    }
  }
  void step(std::size_t count) {
    for (std::size_t p = 0; p < count; ++p) rows[p] += strides[p];
  }
  Word* rows[4] = {};
  std::int64_t strides[4] = {};
  SolidWordOp ops[4] = {};
};

// The words of 32 pixels under a solid operation, where the bits of `word` (most significant
// first) say: D' = first XOR (D AND keep) where a pixel's bit is set, D elsewhere. Each pixel's
// mask comes from its bit by shifts alone, so the loop runs without a branch or a table and the
// compiler vectorises it. `words` below a group's count touches only the first ones.
template <int Bits, bool Whole>
[[gnu::always_inline]] inline void blendGroup(Word* d, Word word, SolidWordOp op, int words) {
  using Layout = PixelLayout<Bits>;
  constexpr int kWords = 32 / Layout::kPerWord;
  const int count = Whole ? kWords : words;
  for (int k = 0; k < count; ++k) {
    Word m = 0;
    if constexpr (Bits == 1) {
      m = word;  // a pixel a bit, in the mask's own order
    } else if constexpr (Bits == 32) {
      m = static_cast<Word>(static_cast<std::int32_t>(word << k) >> 31);
    } else {
      // Pixel j of word k is byte j, and bit 31 - (4k + j) of `word`.
      const Word top = word << (4 * k);
      m = ((top >> 31) & 1) | ((top >> 22) & 0x100) | ((top >> 13) & 0x10000) | ((top >> 4) & 0x1000000);
      m = (m << 8) - m;
    }
    d[k] = ((op.first ^ (d[k] & op.keep)) & m) | (d[k] & ~m);
  }
}

// Where a job's groups find their mask bits: group g (band columns 32g to 32g + 31) reads the
// 32 bits of its mask row from bit bitOfX0 + 32g - x0 = first + 32(g - g0), word base + g - g0
// at `offset`, and keeps those of the job's columns x0 to x1 alone.
struct MaskGroups {
  explicit MaskGroups(const SolidJob& job)
      : x0(job.x0),
        g0(job.x0 >> 5),
        g1(job.x1 >> 5),
        left(leftMask1(job.x0 & 31)),
        right(rightMask1(job.x1 & 31)),
        strideWords(job.mask.strideWords),
        bitOfX0(job.bitOfX0),
        first(job.bitOfX0 - (job.x0 & 31)),
        base(first >> 5),
        offset(static_cast<int>(first & 31)) {}
  // The group's bits of the row at `bits`, the words before and past the row read as 0, as
  // bitsAt() reads them.
  [[gnu::always_inline]] Word word(const Word* bits, std::int32_t g) const {
    Word word = bitsAt(bits, strideWords, bitOfX0 + (std::int64_t{g} * 32 - x0));
    if (g == g0) word &= left;
    if (g == g1) word &= right;
    return word;
  }
  std::int32_t x0, g0, g1;
  Word left, right;
  std::int64_t strideWords, bitOfX0, first, base;
  int offset;
};

// One row of paintSolidRows.
template <int Bits>
[[gnu::always_inline]] inline void paintSolidRow(const MaskGroups& groups, const Word* bits, const JobPlanes& planes,
                                                 std::size_t count, int lastWords) {
  constexpr int kWords = 32 / PixelLayout<Bits>::kPerWord;
  for (std::int32_t g = groups.g0; g <= groups.g1; ++g) {
    const Word word = groups.word(bits, g);
    if (word == 0) continue;
    const std::int64_t at = std::int64_t{g} * kWords;
    const bool whole = g != groups.g1 || lastWords == kWords;
    for (std::size_t p = 0; p < count; ++p) {
      Word* d = planes.rows[p] + at;
      if (whole)
        blendGroup<Bits, true>(d, word, planes.ops[p], kWords);
      else
        blendGroup<Bits, false>(d, word, planes.ops[p], lastWords);
    }
  }
}

// The job is read once, into locals: the stores go through words, which may alias its fields,
// and would have every group read them again. Each row's pointers step from the row before.
template <int Bits, std::size_t Planes>
[[gnu::always_inline]] inline void paintSolidRows(const SolidJob& job) {
  using Layout = PixelLayout<Bits>;
  constexpr int kWords = 32 / Layout::kPerWord;
  const MaskGroups groups(job);
  const std::int32_t rowCount = job.rowCount;
  // The last group of a row may end short of its 32 pixels.
  const int lastWords = std::min(kWords, ((job.x1 - groups.g1 * 32) >> Layout::kShift) + 1);
  const Word* bits = job.mask.row(job.firstRow);
  const std::size_t count = Planes == 0 ? job.count : Planes;
  JobPlanes planes(job, count);
  for (std::int32_t r = 0; r < rowCount; ++r, bits += groups.strideWords) {
    paintSolidRow<Bits>(groups, bits, planes, count, lastWords);
    planes.step(count);
  }
}

// paintSolidRows at 1 bit, where a group is one plane word and its mask word's checks cost as
// much as painting it. The first and the last row of the mask, which alone may reach past its
// memory, go through paintSolidRow; the rows with rows of the mask above and below them go by a
// loop of their own, with the job's columns and shift in registers and the first and the last
// group cut by their edges outside it. Such a row reads its words unchecked, each group's from
// the two mask words under it in 64 bits: a word before the row or past it is one of the rows
// before and after it, which gives only bits of columns before x0 (those before the mask's first
// column, in group g0) or past x1 (past its last column, in group g1), which the cut clears.
template <std::size_t Planes>
[[gnu::always_inline]] inline void paintBitRows(const SolidJob& job) {
  const MaskGroups groups(job);
  const std::int32_t rowCount = job.rowCount, g0 = groups.g0, g1 = groups.g1;
  const Word left = groups.left, right = groups.right;
  const int offset = groups.offset;
  const std::int64_t inside0 = std::int64_t{job.mask.y} + 1 - job.firstRow,
                     inside1 = std::int64_t{job.mask.y} + job.mask.height - 2 - job.firstRow;
  const Word* bits = job.mask.row(job.firstRow) + groups.base;
  const std::size_t count = Planes == 0 ? job.count : Planes;
  JobPlanes planes(job, count);
  const auto paint = [&](std::int32_t g, Word m) {
    for (std::size_t p = 0; p < count; ++p) {
      Word& d = planes.rows[p][g];
      d = ((planes.ops[p].first ^ (d & planes.ops[p].keep)) & m) | (d & ~m);
    }
  };
  // Mask words i and i + 1, shifted left by the offset, the top 32 bits.
  const auto word = [&](const Word* at) {
    return static_cast<Word>(((std::uint64_t{at[0]} << 32 | at[1]) << offset) >> 32);
  };
  for (std::int32_t r = 0; r < rowCount; ++r, bits += groups.strideWords) {
    if (r < inside0 || r > inside1) {
      paintSolidRow<1>(groups, bits - groups.base, planes, count, 1);
    } else if (g0 == g1) {
      paint(g0, word(bits) & left & right);
    } else {
      paint(g0, word(bits) & left);
      for (std::int32_t g = g0 + 1; g < g1; ++g) paint(g, word(bits + (g - g0)));
      paint(g1, word(bits + (g1 - g0)) & right);
    }
    planes.step(count);
  }
}

template <int Bits>
[[gnu::always_inline]] inline void paintSolidBody(const SolidJob& job) {
  if constexpr (Bits == 1) {
    if (job.count == 1)
      paintBitRows<1>(job);
    else
      paintBitRows<0>(job);
  } else {
    if (job.count == 1)
      paintSolidRows<Bits, 1>(job);
    else
      paintSolidRows<Bits, 0>(job);
  }
}

// The same job from the mask's bytes. A row runs from its first set byte to its last where they
// are known, else over the box. Each row is one plain loop over its pixels, which the compiler
// vectorises, each byte widened to its pixel's mask. Like the word loop, it reads the job once,
// into locals, and steps the row pointers.
template <int Bits>
[[gnu::always_inline]] inline void paintBytesBody(const SolidJob& job) {
  const std::int32_t boxX0 = job.x0, boxX1 = job.x1, rowCount = job.rowCount;
  const std::uint8_t* spans = job.spans;
  const std::int32_t spanOrigin = job.spanOrigin;
  const std::uint8_t* bytes = job.bytes;
  const std::int64_t byteStride = job.byteStride;
  const std::size_t count = job.count;
  JobPlanes planes(job, count);
  for (std::int32_t r = 0; r < rowCount; ++r, bytes += byteStride) {
    std::int32_t x0 = boxX0, x1 = boxX1;
    if (spans != nullptr) {
      x0 = std::max(x0, spanOrigin + spans[2 * r]);
      x1 = std::min(x1, spanOrigin + spans[2 * r + 1]);
    }
    const std::uint8_t* m = bytes + (x0 - boxX0);
    const std::int64_t n = std::int64_t{x1} - x0 + 1;
    for (std::size_t p = 0; p < count && n > 0; ++p) {
      const SolidWordOp op = planes.ops[p];
      if constexpr (Bits == 32) {
        Word* d = planes.rows[p] + x0;
        for (std::int64_t i = 0; i < n; ++i) {
          const auto mw = static_cast<Word>(static_cast<std::int32_t>(static_cast<std::int8_t>(m[i])));
          d[i] = ((op.first ^ (d[i] & op.keep)) & mw) | (d[i] & ~mw);
        }
      } else {
        std::uint8_t* d = reinterpret_cast<std::uint8_t*>(planes.rows[p]) + x0;
        const auto first = static_cast<std::uint8_t>(op.first), keep = static_cast<std::uint8_t>(op.keep);
        for (std::int64_t i = 0; i < n; ++i)
          d[i] = static_cast<std::uint8_t>(((first ^ (d[i] & keep)) & m[i]) | (d[i] & ~m[i]));
      }
    }
    planes.step(count);
  }
}

// Pixels a wide vector: 8 words or 32 bytes.
template <int Bits>
constexpr std::int32_t kChunk = Bits == 32 ? 8 : 32;

// Whether the job may go by whole wide vectors: every operation sets its pixels (keep 0), so
// that a pixel may be set twice, and the box holds a vector.
template <int Bits>
bool chunkable(const SolidJob& job) {
  return job.x1 - job.x0 + 1 >= kChunk<Bits> &&
         std::all_of(job.ops.begin(), job.ops.begin() + static_cast<std::ptrdiff_t>(job.count),
                     [](SolidWordOp op) { return op.keep == 0; });
}

// One vector of pixels at `at` set to `first` where the mask byte is set, through one blend.
template <int Bits>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i blendChunk(const void* at, const std::uint8_t* bytes,
                                                                      __m256i first) {
  __m256i mask;
  if constexpr (Bits == 32) {
    std::int64_t eight = 0;
    std::memcpy(&eight, bytes, sizeof eight);
    mask = _mm256_cvtepi8_epi32(_mm_cvtsi64_si128(eight));
  } else {
    mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
  }
  return _mm256_blendv_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), first, mask);
}

// The chunks of row r of a chunkable job: they start at x0, x0 + chunk, ... and the last at `last`,
// which may overlap the one before. The row's columns are those of its span inside the box, a row
// shorter than a chunk widened to one inside the box; false for a row without any.
[[gnu::always_inline]] inline bool chunkRowColumns(std::int32_t boxX0, std::int32_t boxX1, std::int32_t chunk,
                                                   const std::uint8_t* spans, std::int32_t spanOrigin, std::int32_t r,
                                                   std::int32_t& x0, std::int32_t& last) {
  x0 = boxX0;
  std::int32_t x1 = boxX1;
  if (spans != nullptr) {
    x0 = std::max(x0, spanOrigin + spans[2 * r]);
    x1 = std::min(x1, spanOrigin + spans[2 * r + 1]);
  }
  if (x0 > x1) return false;
  if (x1 - x0 + 1 < chunk) {
    x0 = std::max(boxX0, std::min(x0, boxX1 - chunk + 1));
    x1 = x0 + chunk - 1;
  }
  last = x1 - chunk + 1;
  return true;
}

// The rows of a chunkable job on `Planes` planes (0 for any number up to four).
template <int Bits, std::size_t Planes>
[[gnu::target("avx2"), gnu::always_inline]] inline void paintChunkRows(const SolidJob& job) {
  constexpr std::int32_t chunk = kChunk<Bits>;
  constexpr std::int32_t kBytes = Bits / 8;
  // The job is read once, into locals: the stores go through byte pointers, which may alias it,
  // and would have every row read it again. Each row's pointers step from the row before.
  const std::int32_t boxX0 = job.x0, boxX1 = job.x1, rowCount = job.rowCount;
  const std::uint8_t* spans = job.spans;
  const std::int32_t spanOrigin = job.spanOrigin;
  const std::uint8_t* m = job.bytes - boxX0;  // by band column
  const std::int64_t byteStride = job.byteStride;
  const std::size_t count = Planes == 0 ? job.count : Planes;
  std::uint8_t* rows[4] = {};
  std::int64_t strides[4] = {};
  __m256i firsts[4];
  for (std::size_t p = 0; p < count; ++p) {
    rows[p] = reinterpret_cast<std::uint8_t*>(job.rows[p]);
    strides[p] = job.strides[p] * 4;
    firsts[p] = _mm256_set1_epi32(static_cast<std::int32_t>(job.ops[p].first));
  }
  std::int32_t* frontier = job.frontier;
  const __m256i clear = _mm256_set1_epi32(static_cast<std::int32_t>(job.clear));
  for (std::int32_t r = 0; r < rowCount; ++r, m += byteStride) {
    std::int32_t x0 = 0, last = 0;
    if (chunkRowColumns(boxX0, boxX1, chunk, spans, spanOrigin, r, x0, last)) {
      if (Bits == 32 && frontier != nullptr) {
        // Right of the frontier a blend would read `clear`: the vectors are worked out from the
        // mask alone, and overlapping ones store the same pixels.
        const std::int32_t edge = frontier[r];
        frontier[r] = std::max(edge, last + chunk - 1);
        if (x0 > edge) {
          for (std::size_t p = 0; p < count; ++p) {
            std::uint8_t* row = rows[p];
            for (std::int32_t x = x0; x < last; x += chunk)
              _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x * kBytes),
                                  blendChunk<Bits>(&clear, m + x, firsts[p]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + last * kBytes),
                                blendChunk<Bits>(&clear, m + last, firsts[p]));
            rows[p] += strides[p];
          }
          continue;
        }
      }
      for (std::size_t p = 0; p < count; ++p) {
        std::uint8_t* row = rows[p];
        const __m256i tail = blendChunk<Bits>(row + last * kBytes, m + last, firsts[p]);
        for (std::int32_t x = x0; x < last; x += chunk)
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x * kBytes),
                              blendChunk<Bits>(row + x * kBytes, m + x, firsts[p]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + last * kBytes), tail);
      }
    }
    for (std::size_t p = 0; p < count; ++p) rows[p] += strides[p];
  }
}

// A vector of pixels at `at` set to `first` where the mask bytes from `bytes` have their top bit
// set, by one masked store: eight words, or 32 bytes.
template <int Bits>
[[gnu::target("avx2,avx512f,avx512bw,avx512vl"), gnu::always_inline]] inline void storeChunk(void* at,
                                                                                             const std::uint8_t* bytes,
                                                                                             __m256i first) {
  if constexpr (Bits == 32) {
    const auto lanes =
        static_cast<__mmask8>(_mm_movepi8_mask(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes))));
    _mm256_mask_storeu_epi32(at, lanes, first);
  } else {
    _mm256_mask_storeu_epi8(at, _mm256_movepi8_mask(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes))),
                            first);
  }
}

// A chunkable job at 8 or 32 bits by masked stores, which write the pixels whose mask bytes are
// set and do not read the planes: the rows take the same columns as paintChunkRows, whose blends
// write back what they read where the bytes are clear, so the pixels are the same. A band's rows
// are far apart, and a glyph's rows seldom in the cache: a store need not wait for its line as a
// blend waits for its load.
template <int Bits, std::size_t Planes>
[[gnu::target("avx2,avx512f,avx512bw,avx512vl"), gnu::always_inline]] inline void paintMaskedRows(const SolidJob& job) {
  using Pixel = std::conditional_t<Bits == 32, Word, std::uint8_t>;
  constexpr std::int32_t chunk = kChunk<Bits>;
  const std::int32_t boxX0 = job.x0, boxX1 = job.x1, rowCount = job.rowCount;
  const std::uint8_t* spans = job.spans;
  const std::int32_t spanOrigin = job.spanOrigin;
  const std::uint8_t* m = job.bytes - boxX0;  // by band column
  const std::int64_t byteStride = job.byteStride;
  const std::size_t count = Planes == 0 ? job.count : Planes;
  Pixel* rows[4] = {};
  std::int64_t strides[4] = {};  // pixels
  __m256i firsts[4];
  for (std::size_t p = 0; p < count; ++p) {
    rows[p] = reinterpret_cast<Pixel*>(job.rows[p]);
    strides[p] = job.strides[p] * (32 / Bits);
    firsts[p] = _mm256_set1_epi32(static_cast<std::int32_t>(job.ops[p].first));
  }
  for (std::int32_t r = 0; r < rowCount; ++r, m += byteStride) {
    std::int32_t x0 = 0, last = 0;
    if (chunkRowColumns(boxX0, boxX1, chunk, spans, spanOrigin, r, x0, last)) {
      for (std::size_t p = 0; p < count; ++p) {
        Pixel* row = rows[p];
        for (std::int32_t x = x0; x < last; x += chunk) storeChunk<Bits>(row + x, m + x, firsts[p]);
        storeChunk<Bits>(row + last, m + last, firsts[p]);
      }
    }
    for (std::size_t p = 0; p < count; ++p) rows[p] += strides[p];
  }
}

template <int Bits>
[[gnu::target("avx2,avx512f,avx512bw,avx512vl")]] void paintMaskedChunks(const SolidJob& job) {
  if (job.count == 1)
    paintMaskedRows<Bits, 1>(job);
  else
    paintMaskedRows<Bits, 0>(job);
}

// A chunkable job by wide vectors: a row goes by whole vectors, the last one ending at the row's
// end, and one shorter than a vector is widened to one inside the box. The bytes outside a row's
// set ones are clear and leave their pixels. The last vector may overlap the one before: it is
// worked out before the others are stored, so its pixels take the same values, and no load waits
// for a store that it partly overlaps. One plane, as text in black or on a single plane paints,
// has a loop of its own.
template <int Bits>
[[gnu::target("avx2")]] void paintChunks(const SolidJob& job) {
  if (job.count == 1)
    paintChunkRows<Bits, 1>(job);
  else
    paintChunkRows<Bits, 0>(job);
}

// D' = first XOR (D AND keep) over n words: a plain colour (keep 0) need not read the plane.
[[gnu::always_inline]] inline void fillSolidBody(Word* d, std::int64_t n, Word first, Word keep) {
  if (keep == 0) {
    std::fill_n(d, n, first);
    return;
  }
  for (std::int64_t w = 0; w < n; ++w) d[w] = first ^ (d[w] & keep);
}
[[gnu::target("avx2")]] void fillSolidWide(Word* d, std::int64_t n, Word first, Word keep) {
  fillSolidBody(d, n, first, keep);
}
void fillSolidPlain(Word* d, std::int64_t n, Word first, Word keep) { fillSolidBody(d, n, first, keep); }
void fillSolidWords(Word* d, std::int64_t n, Word first, Word keep) {
  if (CPUHasWideVectors())
    fillSolidWide(d, n, first, keep);
  else
    fillSolidPlain(d, n, first, keep);
}

// Each returns whether it kept the job's frontier, when it has one.
template <int Bits>
[[gnu::target("avx2")]] bool paintSolidWide(const SolidJob& job) {
  if constexpr (Bits == 8 || Bits == 32) {
    if (job.maskedStores && job.bytes != nullptr && chunkable<Bits>(job)) {
      paintMaskedChunks<Bits>(job);
      return false;
    }
  }
  if (job.bytes != nullptr && chunkable<Bits>(job)) {
    paintChunks<Bits>(job);
    return true;
  }
  if (job.bytes != nullptr)
    paintBytesBody<Bits>(job);
  else
    paintSolidBody<Bits>(job);
  return false;
}
template <int Bits>
bool paintSolidPlain(const SolidJob& job) {
  if (job.bytes != nullptr)
    paintBytesBody<Bits>(job);
  else
    paintSolidBody<Bits>(job);
  return false;
}
template <int Bits>
bool paintSolidJob(const SolidJob& job) {
  if (CPUHasWideVectors()) return paintSolidWide<Bits>(job);
  return paintSolidPlain<Bits>(job);
}

// Runs of up to this many middle words are filled in place; longer ones by the wide loop.
constexpr std::int64_t kShortWords = 8;

// n words set to `value`: up to eight by stores of two words each, which may overlap, and no loop,
// whose set-up would cost more than a short run's stores.
inline void setWords(Word* d, std::int64_t n, Word value) {
  if (n > kShortWords) return fillSolidWords(d, n, value, 0);
  const std::uint64_t pair = std::uint64_t{value} * 0x0000000100000001ull;
  const auto put = [&](std::int64_t at) { std::memcpy(d + at, &pair, sizeof pair); };
  if (n >= 5) {
    put(0), put(2), put(n - 4), put(n - 2);
  } else if (n >= 3) {
    put(0), put(n - 2);
  } else if (n == 2) {
    put(0);
  } else if (n == 1) {
    d[0] = value;
  }
}

// n bytes set to `value`: a short run by two stores that may overlap.
inline void setBytes(std::uint8_t* d, std::int64_t n, std::uint8_t value) {
  const auto put = [&](std::int64_t at, auto word) { std::memcpy(d + at, &word, sizeof word); };
  if (n > 16) {
    std::memset(d, value, static_cast<std::size_t>(n));
  } else if (n >= 8) {
    const std::uint64_t word = value * 0x0101010101010101ull;
    put(0, word);
    put(n - 8, word);
  } else if (n >= 4) {
    const std::uint32_t word = value * 0x01010101u;
    put(0, word);
    put(n - 4, word);
  } else if (n >= 2) {
    const auto word = static_cast<std::uint16_t>(value * 0x0101u);
    put(0, word);
    put(n - 2, word);
  } else if (n == 1) {
    d[0] = value;
  }
}

// setWords on `rows` rows `stride` words apart, all n words long: a rectangle's rows share their
// length, so its stores are chosen once for all of them. A run of two to eight words takes four
// stores of two words each at offsets that overlap as its length asks, the same words that
// setWords sets; a run of two stores one pair four times.
inline void setWordRows(Word* d, std::int64_t stride, std::int64_t rows, std::int64_t n, Word value) {
  static_assert(kShortWords <= 8, "four stores of two words cover a short run");
  if (n == 1) {
    for (; rows > 0; --rows, d += stride) d[0] = value;
  } else if (n > kShortWords) {
    for (; rows > 0; --rows, d += stride) fillSolidWords(d, n, value, 0);
  } else if (n >= 2) {
    const std::uint64_t pair = std::uint64_t{value} * 0x0000000100000001ull;
    const std::int64_t second = std::min<std::int64_t>(2, n - 2), third = std::max<std::int64_t>(0, n - 4);
    const std::int64_t last = n - 2;
    for (; rows > 0; --rows, d += stride) {
      std::memcpy(d, &pair, sizeof pair);
      std::memcpy(d + second, &pair, sizeof pair);
      std::memcpy(d + third, &pair, sizeof pair);
      std::memcpy(d + last, &pair, sizeof pair);
    }
  }
}

// Byte rows of N planes at once, row i of plane p from rows[p] + i × strideBytes, bytes x0[i] to
// x1[i] set to values[p] (none where x0[i] > x1[i]): setBytes on every plane's row, with the
// stores for the length chosen once a row for all of them. The planes share the stride, so that
// one offset walks them all. The rows of a small shape are a few bytes long: they take a walk
// that calls nothing, which keeps more of its numbers in registers, and the few longer than two
// vectors are set after it by memset.
template <std::size_t N>
[[gnu::always_inline]] inline void setBytesOfPlanes(const std::array<std::uint8_t*, 4>& rows, std::int64_t strideBytes,
                                                    const std::array<std::uint8_t, 4>& values, const std::int32_t* x0s,
                                                    const std::int32_t* x1s, std::int32_t count) {
  constexpr std::int64_t kLong = 32;
  // Each plane's bytes lie a fixed distance from the first plane's: a row's stores take its one
  // address and the distances.
  const auto first = reinterpret_cast<std::uintptr_t>(rows[0]);
  std::array<std::uintptr_t, N> apart;
  std::array<std::uint64_t, N> words;
  for (std::size_t p = 0; p < N; ++p) {
    apart[p] = reinterpret_cast<std::uintptr_t>(rows[p]) - first;
    words[p] = values[p] * 0x0101010101010101ull;
  }
  const auto put = [&](std::uintptr_t at, std::size_t p, auto word) {
    std::memcpy(reinterpret_cast<std::uint8_t*>(at + apart[p]), &word, sizeof word);
  };
  bool longRows = false;
  std::uintptr_t row = first;
  for (std::int32_t i = 0; i < count; ++i, row += static_cast<std::uintptr_t>(strideBytes)) {
    const std::int32_t x0 = x0s[i], x1 = x1s[i];
    if (x0 > x1) continue;
    const std::int64_t n = std::int64_t{x1} - x0 + 1;
    const std::uintptr_t start = row + static_cast<std::uintptr_t>(x0);
    const std::uintptr_t end = start + static_cast<std::uintptr_t>(n);
    if (n < 8) {
      if (n >= 4) {
        for (std::size_t p = 0; p < N; ++p)
          put(start, p, static_cast<std::uint32_t>(words[p])), put(end - 4, p, static_cast<std::uint32_t>(words[p]));
      } else if (n >= 2) {
        for (std::size_t p = 0; p < N; ++p)
          put(start, p, static_cast<std::uint16_t>(words[p])), put(end - 2, p, static_cast<std::uint16_t>(words[p]));
      } else {
        for (std::size_t p = 0; p < N; ++p) put(start, p, static_cast<std::uint8_t>(words[p]));
      }
    } else if (n <= 16) {
      for (std::size_t p = 0; p < N; ++p) put(start, p, words[p]), put(end - 8, p, words[p]);
    } else if (n <= kLong) {
      // Two runs of 16 bytes that may overlap.
      for (std::size_t p = 0; p < N; ++p)
        put(start, p, words[p]), put(start + 8, p, words[p]), put(end - 16, p, words[p]), put(end - 8, p, words[p]);
    } else {
      longRows = true;
    }
  }
  if (!longRows) return;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int64_t n = std::int64_t{x1s[i]} - x0s[i] + 1;
    if (n > kLong)
      for (std::size_t p = 0; p < N; ++p)
        std::memset(rows[p] + i * strideBytes + x0s[i], values[p], static_cast<std::size_t>(n));
  }
}

// A code under a source of full ink, as a function of the destination where the paint word is 0
// and where it is 1: D' = first XOR (D AND keep) for each.
struct TileOp {
  Word zeroFirst = 0, zeroKeep = 0;
  Word oneFirst = 0, oneKeep = 0;
};

// The most middle words of a tile row painted one by one.
constexpr std::int64_t kShortTileRow = 16;

// n words of a row from the paint words `line`, which repeat every `words`, from word k of them:
// each word through the code, the first under `left` and the last under `right`. With `Copies`
// the code is the paint's copy. The middle words of a long row go in stretches of the paint
// without a wrap, each a loop that the compiler vectorises; a paint of one word is one such loop.
// A short row's few middle words go one by one, the paint word stepping round: the stretches'
// set-up would cost more than the words.
template <bool Copies>
[[gnu::always_inline]] inline void paintTileRow(Word* d, const Word* line, std::int64_t words, std::int64_t k,
                                                std::int64_t n, Word left, Word right, const TileOp& op) {
  const auto code = [&](Word dw, Word p) {
    if constexpr (Copies)
      return p;
    else
      return ((op.zeroFirst ^ (dw & op.zeroKeep)) & ~p) | ((op.oneFirst ^ (dw & op.oneKeep)) & p);
  };
  const auto edge = [&](std::int64_t i, Word p, Word m) { d[i] = (code(d[i], p) & m) | (d[i] & ~m); };
  if (n == 1) return edge(0, line[k], left & right);
  edge(0, line[k], left);
  if (words == 1) {
    const Word p = line[0];
    for (std::int64_t i = 1; i < n - 1; ++i) d[i] = code(d[i], p);
    return edge(n - 1, p, right);
  }
  if (++k == words) k = 0;
  if (n - 2 <= kShortTileRow) {
    for (std::int64_t i = 1; i < n - 1; ++i) {
      d[i] = code(d[i], line[k]);
      if (++k == words) k = 0;
    }
    return edge(n - 1, line[k], right);
  }
  for (std::int64_t i = 1; i < n - 1;) {
    const std::int64_t stretch = std::min(words - k, n - 1 - i);
    const Word* p = line + k;
    Word* out = d + i;
    for (std::int64_t j = 0; j < stretch; ++j) out[j] = code(out[j], p[j]);
    i += stretch;
    k += stretch;
    if (k == words) k = 0;
  }
  edge(n - 1, line[k], right);
}

// paintTileRow out of line, for the rows of three words or more.
template <bool Copies>
[[gnu::noinline]] void paintTileRowApart(Word* d, const Word* line, std::int64_t words, std::int64_t k, std::int64_t n,
                                         Word left, Word right, const TileOp& op) {
  paintTileRow<Copies>(d, line, words, k, n, left, right, op);
}

// Steps a trapezoid's edges to its next row: each by its step and the row's carry, the low bit of
// its carries, which move on to the next.
[[gnu::always_inline]] inline void stepEdges(std::int64_t& xl, std::int64_t& xr, std::int64_t dxl, std::int64_t dxr,
                                             std::uint64_t& carriesL, std::uint64_t& carriesR) {
  xl += dxl + static_cast<std::int64_t>(carriesL & 1);
  xr += dxr + static_cast<std::int64_t>(carriesR & 1);
  carriesL >>= 1;
  carriesR >>= 1;
}

// The words of a row's band columns x0 .. x1, x0 <= x1, and the masks of its first and last word.
template <int Bits>
struct SolidRowWords {
  using Layout = PixelLayout<Bits>;
  SolidRowWords(std::int32_t x0, std::int32_t x1)
      : w0(x0 >> Layout::kShift),
        w1(x1 >> Layout::kShift),
        left(Layout::leftMask(x0 & (Layout::kPerWord - 1))),
        right(Layout::rightMask(x1 & (Layout::kPerWord - 1))) {}
  std::int64_t w0, w1;
  Word left, right;
};

// A row's words under a solid operation D' = first XOR (D AND keep).
template <int Bits>
[[gnu::always_inline]] inline void solidRow(Word* d, const SolidRowWords<Bits>& row, Word first, Word keep) {
  const auto [w0, w1, left, right] = row;
  const auto edge = [&](std::int64_t w, Word m) { d[w] = ((first ^ (d[w] & keep)) & m) | (d[w] & ~m); };
  if (w0 == w1) return edge(w0, left & right);
  edge(w0, left);
  if (w1 - w0 - 1 <= kShortWords) {
    for (std::int64_t w = w0 + 1; w < w1; ++w) d[w] = first ^ (d[w] & keep);
  } else {
    fillSolidWords(d + w0 + 1, w1 - w0 - 1, first, keep);
  }
  edge(w1, right);
}

// solidRow out of line, for the rows of three words or more.
template <int Bits>
[[gnu::noinline]] void solidRowApart(Word* d, const SolidRowWords<Bits>& row, Word first, Word keep) {
  solidRow(d, row, first, keep);
}

// solidRow on `rows` rows `stride` words apart, all of the same columns. A run within one word or
// two is painted here, and works out once, for each of its words, the bits that the operation
// keeps and those it sets: (D AND kept) XOR set is first XOR (D AND keep) under the word's mask,
// and D outside it. The longer runs go out of line, so that a short one takes none of the middle
// words' set-up.
template <int Bits>
inline void solidRowsOfFew(Word* d, std::int64_t stride, std::int64_t rows, const SolidRowWords<Bits>& row, Word first,
                           Word keep) {
  const auto kept = [&](Word m) { return (keep & m) | ~m; };
  Word* at = d + row.w0;
  if (row.w0 == row.w1) {
    const Word m = row.left & row.right, k = kept(m), set = first & m;
    for (; rows > 0; --rows, at += stride) *at = (*at & k) ^ set;
  } else if (row.w0 + 1 == row.w1) {
    const Word k0 = kept(row.left), set0 = first & row.left, k1 = kept(row.right), set1 = first & row.right;
    for (; rows > 0; --rows, at += stride) {
      at[0] = (at[0] & k0) ^ set0;
      at[1] = (at[1] & k1) ^ set1;
    }
  } else {
    for (; rows > 0; --rows, d += stride) solidRowApart<Bits>(d, row, first, keep);
  }
}

// Rows of one plane under a solid operation D' = first XOR (D AND keep): row i from `d` + i ×
// `stride`, band columns x0[i] to x1[i], none where x0[i] > x1[i]. A plain colour of whole bytes
// sets the bytes of each run and reads nothing.
template <int Bits>
void solidPlaneRows(Word* d, std::int64_t stride, const std::int32_t* x0s, const std::int32_t* x1s, std::int32_t count,
                    Word first, Word keep) {
  if constexpr (Bits >= 8) {
    if (keep == 0 && (Bits == 32 || first == (first & 0xFF) * 0x01010101u)) {
      for (std::int32_t i = 0; i < count; ++i, d += stride) {
        const std::int32_t x0 = x0s[i], x1 = x1s[i];
        if (x0 > x1) continue;
        if constexpr (Bits == 32)
          setWords(d + x0, x1 - x0 + 1, first);
        else
          setBytes(reinterpret_cast<std::uint8_t*>(d) + x0, x1 - x0 + 1, static_cast<std::uint8_t>(first));
      }
      return;
    }
  }
  for (std::int32_t i = 0; i < count; ++i, d += stride) {
    const std::int32_t x0 = x0s[i], x1 = x1s[i];
    if (x0 > x1) continue;
    solidRow(d, SolidRowWords<Bits>(x0, x1), first, keep);
  }
}

// Rows of N planes that share a stride, each under its solid operation, as solidPlaneRows takes
// each plane: row i of plane p from d[p] + i × `stride`. A row's words and masks are found once
// for all the planes, as most rows are a word or two long.
template <int Bits, std::size_t N>
[[gnu::always_inline]] inline void solidRowsOfPlanes(const std::array<Word*, 4>& d, std::int64_t stride,
                                                     const std::int32_t* x0s, const std::int32_t* x1s,
                                                     std::int32_t count, const std::array<Word, 4>& first,
                                                     const std::array<Word, 4>& keep) {
  // Copies that no store into a row can reach, so that they stay in registers.
  std::array<Word*, N> rows{};
  std::array<Word, N> firsts{}, keeps{};
  for (std::size_t p = 0; p < N; ++p) rows[p] = d[p], firsts[p] = first[p], keeps[p] = keep[p];
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t x0 = x0s[i], x1 = x1s[i];
    if (x0 > x1) continue;
    const SolidRowWords<Bits> words(x0, x1);
    const std::int64_t at = std::int64_t{i} * stride;
    const auto edge = [&](std::size_t p, std::int64_t w, Word m) {
      Word& to = rows[p][at + w];
      to = ((firsts[p] ^ (to & keeps[p])) & m) | (to & ~m);
    };
    // Most runs lie in one word or two: those go inline.
    if (words.w0 == words.w1) {
      for (std::size_t p = 0; p < N; ++p) edge(p, words.w0, words.left & words.right);
    } else if (words.w0 + 1 == words.w1) {
      for (std::size_t p = 0; p < N; ++p) edge(p, words.w0, words.left), edge(p, words.w1, words.right);
    } else {
      for (std::size_t p = 0; p < N; ++p) solidRowApart<Bits>(rows[p] + at, words, firsts[p], keeps[p]);
    }
  }
}

// Pixels c0 to c1 of a 32-bit row copied from `source` where their bit of `bits` is set, d and
// source starting at pixel c0: the bits are tested eight pixels at a time, each lane against its own
// bit, and the lanes outside the mask keep their destination word.
[[gnu::target("avx2")]] void copyThroughBitsWide(Word* d, const Word* source, const Word* bits, std::int64_t c0,
                                                 std::int64_t c1) {
  const auto copyOne = [&](std::int64_t x) {
    if (((bits[x >> 5] >> (31 - (x & 31))) & 1) != 0) d[x - c0] = source[x - c0];
  };
  // A vector holds kLanes words, and lane k tests bit 31 - k of a group moved to the word's top.
  constexpr std::int64_t kLanes = sizeof(__m256i) / sizeof(Word);
  constexpr int kGroupShift = 32 - static_cast<int>(kLanes);
  std::int64_t x = c0;
  for (; x <= c1 && (x & (kLanes - 1)) != 0; ++x) copyOne(x);
  const __m256i lanes = _mm256_sllv_epi32(_mm256_set1_epi32(1), _mm256_setr_epi32(31, 30, 29, 28, 27, 26, 25, 24));
  for (; x + kLanes - 1 <= c1; x += kLanes) {
    // The group's kLanes bits, moved to the top of the word.
    const Word group = bits[x >> 5] << (x & 31);
    if (group >> kGroupShift == 0) continue;
    const __m256i set = _mm256_and_si256(_mm256_set1_epi32(std::int32_t(group)), lanes);
    const __m256i clear = _mm256_cmpeq_epi32(set, _mm256_setzero_si256());
    auto* to = reinterpret_cast<__m256i*>(d + (x - c0));
    const __m256i from = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + (x - c0)));
    _mm256_storeu_si256(to, _mm256_blendv_epi8(from, _mm256_loadu_si256(to), clear));
  }
  for (; x <= c1; ++x) copyOne(x);
}

}  // namespace

template <int Bits>
BandCore<Bits>::BandCore(pmContext& memory, const BandFormat& format) : memory_(memory), format_(format), planes_() {}

template <int Bits>
bool BandCore<Bits>::attach(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                            std::span<const PlaneTarget> planes, std::optional<PlaneTarget> coverage) {
  fillWaits_ = 0;  // the planes of before are left as they are
  tagsWaitTop_ = std::numeric_limits<std::int32_t>::max();
  tagsWaitBottom_ = -1;
  x_ = x;
  y_ = y;
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  coverage_ = coverage;
  words1_ = (std::int64_t{width_} + 31) / 32 + 2;
  wordsD_ = (std::int64_t{width_} * Bits + 31) / 32 + 2;
  // The scratch rows are not cleared: a row takes only the words that it writes, masked to its
  // columns, as every row after the first already finds what the rows before it left there.
  const bool scratch =
      mask1_.allocate(memory_, words1_) && own1_.allocate(memory_, words1_) && maskD_.allocate(memory_, wordsD_) &&
      sourceD_.allocate(memory_, wordsD_) && paintD_.allocate(memory_, wordsD_) &&
      levels_.allocate(memory_, static_cast<std::size_t>(width_) + 4) &&
      (Bits >= 8 || keptLevels_.allocate(
                        memory_, std::min(planes.size(), kKeptLevelPlanes) * (static_cast<std::size_t>(width_) + 4)));
  if (!scratch) return false;
  fillPlanesKnown_ = false;
  // Without memory for the frontier it stays empty, and glyphs read the planes.
  frontierKnown_ = false;
  if constexpr (Bits == 32) static_cast<void>(frontier_.allocate(memory_, static_cast<std::size_t>(height_)));
  try {
    planes_.reserve(planes.size());
    for (const PlaneTarget& target : planes) {
      PlaneState state;
      state.target = target;
      const PlaneColor* color = format_.plane(target.type);
      state.component = color != nullptr ? color->component : 0;
      planes_.push_back(state);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  clipRect_ = bandBox();
  // No ink; on additive planes that is black.
  const std::array<std::uint8_t, 4> zero{};
  setColor(std::span(zero).first(format_.components), false);
  return true;
}

// --- State ---------------------------------------------------------------------------------------

template <int Bits>
void BandCore<Bits>::setRop(std::uint8_t rop3) {
  rop3_ = rop3;
  select();
}

template <int Bits>
void BandCore<Bits>::setMode(std::uint32_t fillMode) {
  fillMode_ = fillMode;
  select();
}

template <int Bits>
void BandCore<Bits>::setClip(Box rect, std::optional<BitRows> mask) {
  const Box band = bandBox();
  clipRect_ = {std::max(band.x0, rect.x0), std::max(band.y0, rect.y0), std::min(band.x1, rect.x1),
               std::min(band.y1, rect.y1)};
  clipMask_ = mask;
  select();
}

template <int Bits>
Word BandCore<Bits>::solidWord(std::span<const std::uint8_t> levels, const PlaneState& plane) const {
  const auto level = [&](std::size_t c) -> Word { return c < levels.size() ? levels[c] : 0; };
  if constexpr (Bits == 32) {
    // The top byte repeats the first component.
    return level(0) << 24 | level(0) << 16 | level(1) << 8 | level(2);
  } else {
    return Layout::replicate(level(plane.component) >> (8 - std::min(Bits, 8)));
  }
}

template <int Bits>
void BandCore<Bits>::setFlat(PlaneState& plane, std::span<const std::uint8_t> levels) {
  plane.cellPlane = nullptr;
  plane.paint = Paint{};
  const std::uint8_t level = plane.component < levels.size() ? levels[plane.component] : 0;
  if (format_.halftoned && plane.screen != nullptr && level != 0) {
    const std::uint32_t value = plane.screen->classify(level);
    if (value == LevelScreen::kNeedsScreening) {
      plane.paint.kind = Paint::Kind::Level;
      plane.paint.level = level;
      // A tile whose repeats move by whole words is laid word by word; others are screened a row
      // at a time.
      if (std::optional<LevelTile> tile = plane.screen->tile(level); tile && tile->width > 0 && tile->height > 0 &&
                                                                     tile->width % kPerWord == 0 &&
                                                                     tile->rowShift % kPerWord == 0) {
        plane.paint.kind = Paint::Kind::Tile;
        plane.paint.tile = std::move(*tile);
      }
    } else {
      plane.paint.solid = Layout::replicate(value);
    }
    return;
  }
  plane.paint.solid = solidWord(levels, plane);
}

template <int Bits>
void BandCore<Bits>::updateColorClass() {
  std::uint32_t shared = 0;
  for (std::size_t i = 0; i < planes_.size(); ++i) {
    const Paint& paint = planes_[i].paint;
    std::uint32_t cls = 0;
    if (paint.kind == Paint::Kind::Solid) cls = paint.solid == 0 ? 1 : paint.solid == ~Word{0} ? 2 : 0;
    shared = i == 0 ? cls : (shared == cls ? shared : 0);
  }
  colorClass_ = format_.tag ? 0 : shared;
}

template <int Bits>
void BandCore<Bits>::setColor(std::span<const std::uint8_t> levels, bool keepCoverage) {
  if (!keepCoverage) {
    coverageCell_.reset();
    coverageOwner_.reset();
  }
  cell_.reset();
  cellOwner_.reset();
  if (format_.tag) return select();
  bool ink = false;
  for (std::size_t c = 0; c < levels.size() && c < format_.components; ++c)
    ink = ink || (format_.polarity == Polarity::Ink ? levels[c] != 0 : levels[c] != 255);
  hasInk_ = ink;
  for (PlaneState& plane : planes_) setFlat(plane, levels);
  updateColorClass();
  select();
}

template <int Bits>
void BandCore<Bits>::setRamp(const Ramp& ramp) {
  coverageCell_.reset();
  coverageOwner_.reset();
  cell_.reset();
  cellOwner_.reset();
  if (format_.tag) return select();
  hasInk_ = true;
  ramp_ = ramp;
  bool flat = true;
  for (std::size_t c = 0; c < format_.components; ++c) flat = flat && ramp.dx[c] == 0 && ramp.dy[c] == 0;
  for (PlaneState& plane : planes_) {
    const bool planeFlat = Bits == 32 ? flat : ramp.dx[plane.component] == 0 && ramp.dy[plane.component] == 0;
    if (planeFlat) {
      setFlat(plane, std::span(ramp.base).first(format_.components));
      continue;
    }
    plane.cellPlane = nullptr;
    plane.paint = Paint{};
    plane.paint.kind = Paint::Kind::Ramp;
  }
  updateColorClass();
  select();
}

template <int Bits>
void BandCore<Bits>::setPattern(const CellView& cell, std::shared_ptr<const void> owner, PatternTiles* tiles) {
  coverageCell_.reset();
  coverageOwner_.reset();
  coverageTile_.reset();
  if (format_.tag || cell.width <= 0 || cell.height <= 0) return select();
  cell_ = cell;
  cellOwner_ = owner;
  cellOriginX_ = originX_;
  cellOriginY_ = originY_;
  hasInk_ = true;
  for (PlaneState& plane : planes_) {
    plane.paint = Paint{};
    plane.paint.kind = Paint::Kind::Pattern;
    plane.cellPlane = nullptr;
    for (const SamplePlane& candidate : cell_->colors) {
      if (candidate.type == plane.target.type || (format_.graySource && candidate.type == *format_.graySource)) {
        plane.cellPlane = &candidate;
        break;
      }
    }
    if (const std::optional<Word> solid = patternSolid(plane, tiles)) {
      plane.paint.kind = Paint::Kind::Solid;
      plane.paint.solid = *solid;
    } else if (std::optional<LevelTile> tile = patternTile(&plane, tiles)) {
      plane.paint.kind = Paint::Kind::Tile;
      plane.paint.tile = std::move(*tile);
    }
  }
  if (cell.coverage) {
    coverageCell_ = cell;
    coverageOwner_ = std::move(owner);
    coverageTile_ = patternTile(nullptr, tiles);
  }
  updateColorClass();
  select();
}

template <int Bits>
std::optional<Word> BandCore<Bits>::patternSolid(const PlaneState& plane, PatternTiles* tiles) {
  const SamplePlane* source = plane.cellPlane;
  if (source == nullptr) {
    // No colour: no ink, or white.
    if constexpr (Bits == 32) return ~Word{0};
    const std::uint8_t blank = format_.polarity == Polarity::Light ? 255 : 0;
    return Layout::replicate(Word{blank} >> (8 - std::min(Bits, 8)));
  }
  // Only a screen makes levels solid: at 8 bits and above, and without one, the levels show.
  const LevelScreen* screen = Bits < 8 && format_.halftoned ? plane.screen.get() : nullptr;
  if (screen == nullptr || source->bits != 8) return std::nullopt;
  const std::uint32_t screenId = screen->id();
  if (tiles != nullptr) {
    for (const PatternTiles::Entry& entry : tiles->entries)
      if (entry.solid && entry.format == format_.code && entry.type == plane.target.type && entry.screen == screenId)
        return entry.solid;
  }
  const CellView& cell = *cell_;
  std::uint32_t value = LevelScreen::kNeedsScreening;
  for (std::int32_t y = 0; y < cell.height; ++y) {
    const std::uint32_t row =
        screen->classifyRun({source->data + std::int64_t{y} * source->stride, static_cast<std::size_t>(cell.width)});
    if (row == LevelScreen::kNeedsScreening || (y > 0 && row != value)) return std::nullopt;
    value = row;
  }
  const Word solid = Layout::replicate(value);
  // Without memory for the entry the next renderer classifies the cell again.
  if (tiles != nullptr && screenId != 0) {
    (void)catchOutOfMemory(false, [&] {
      tiles->entries.push_back({format_.code, plane.target.type, screenId, 0, 0, {}, solid});
      return true;
    });
  }
  return solid;
}

template <int Bits>
std::optional<LevelTile> BandCore<Bits>::patternTile(const PlaneState* plane, PatternTiles* tiles) {
  const CellView& cell = *cell_;
  if (cell.rowShift != 0) return std::nullopt;
  const Plane type = plane != nullptr ? plane->target.type : Plane::Coverage;
  const LevelScreen* screen = plane != nullptr && format_.halftoned ? plane->screen.get() : nullptr;
  const std::uint32_t screenId = screen != nullptr ? screen->id() : 0;
  if (tiles != nullptr) {
    for (const PatternTiles::Entry& entry : tiles->entries)
      if (!entry.solid && entry.format == format_.code && entry.type == type && entry.screen == screenId &&
          entry.originX == cellOriginX_ && entry.originY == cellOriginY_)
        return entry.tile;
  }
  // The tile repeats with the cell, the word and the screen.
  std::int64_t width = std::lcm<std::int64_t>(cell.width, kPerWord);
  std::int64_t height = cell.height;
  if (screen != nullptr) {
    const auto [screenWidth, screenHeight] = screen->period();
    if (screenWidth <= 0 || screenHeight <= 0) return std::nullopt;
    width = std::lcm<std::int64_t>(width, screenWidth);
    height = std::lcm<std::int64_t>(height, screenHeight);
  }
  const std::int64_t limit = std::int64_t{width_} * height_ * 30 / 100;
  if (width > (std::int64_t{1} << 24) || height > (std::int64_t{1} << 24) || width * height >= limit)
    return std::nullopt;
  const std::int64_t strideWords = width / kPerWord;
  auto bits = std::allocate_shared<pmBuffer<Word>>(std::pmr::polymorphic_allocator<>(&memory_));
  if (!bits->allocateZeroed(memory_, static_cast<std::size_t>(strideWords * height), pmFlags::NoReclaim))
    return std::nullopt;
  std::vector<std::uint8_t> levels(static_cast<std::size_t>(width));
  for (std::int64_t y = 0; y < height; ++y) {
    Word* row = bits->data() + y * strideWords;
    const std::int64_t dy = y - cellOriginY_;
    const std::int64_t cy = floorModulo<std::int64_t>(dy, cell.height);
    std::int64_t cx = floorModulo<std::int64_t>(-std::int64_t{cellOriginX_}, cell.width);
    for (std::int64_t x = 0; x < width; ++x) {
      const auto column = static_cast<std::int32_t>(x);
      if (plane == nullptr) {
        const SamplePlane& coverage = *cell.coverage;
        if (bitAt(coverage.data + cy * coverage.stride, cx)) placePixel(row, column, Layout::kPixelOnes);
      } else if constexpr (Bits == 32) {
        const SamplePlane* source = plane->cellPlane;
        Word value = ~Word{0};
        if (source != nullptr && source->bits == 32)
          value = reinterpret_cast<const Word*>(source->data + cy * source->stride)[cx];
        else if (source != nullptr)
          value = Word{source->data[cy * source->stride + cx]} * 0x010101u;
        row[x] = value;
      } else {
        const SamplePlane* source = plane->cellPlane;
        const std::uint8_t blank = format_.polarity == Polarity::Light ? 255 : 0;
        levels[static_cast<std::size_t>(x)] = source != nullptr ? source->data[cy * source->stride + cx] : blank;
      }
      if (++cx == cell.width) cx = 0;
    }
    if constexpr (Bits != 32) {
      if (plane != nullptr) {
        if (screen != nullptr)
          screen->screen(levels, row, 0, static_cast<std::int32_t>(y));
        else
          for (std::int64_t x = 0; x < width; ++x)
            placePixel(row, static_cast<std::int32_t>(x),
                       Word{levels[static_cast<std::size_t>(x)]} >> (8 - std::min(Bits, 8)));
      }
    }
  }
  LevelTile tile{bits, bits->data(), strideWords, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                 0};
  if (tiles != nullptr) {
    // Without memory for the entry the tile stays this renderer's own.
    (void)catchOutOfMemory(false, [&] {
      tiles->entries.push_back({format_.code, type, screenId, cellOriginX_, cellOriginY_, tile, std::nullopt});
      return true;
    });
  }
  return tile;
}

template <int Bits>
void BandCore<Bits>::setScreens(std::span<const std::shared_ptr<const LevelScreen>> screens) {
  for (std::size_t i = 0; i < planes_.size(); ++i)
    planes_[i].screen = format_.halftoned && i < screens.size() ? screens[i] : nullptr;
}

template <int Bits>
void BandCore<Bits>::setTag(std::uint8_t tag) {
  tag_ = tag & 3;
  solidOpsKnown_ = false;
  for (PlaneState& plane : planes_) {
    plane.paint = Paint{};
    plane.paint.solid = Layout::replicate(tag_);
  }
}

template <int Bits>
std::uint32_t BandCore<Bits>::flags() const {
  return fillMode_ | (coverageCell_ ? 0 : kIgnoreCoverage);
}

template <int Bits>
bool BandCore<Bits>::masksFills() const {
  return clipMask_.has_value() || (flags() & kIgnoreCoverage) == 0;
}

template <int Bits>
void BandCore<Bits>::select() {
  solidOpsKnown_ = false;
  fillPlanesKnown_ = false;
  const bool light = format_.polarity == Polarity::Light;
  if (format_.tag) {
    // Tags are written, never combined; only a ROP that leaves the destination stops them.
    leaveDestination_ = rop::complementOperands(rop3_) == rop::kLeaveDestination;
    planeCode_ = rop::kCopyPattern;
    skipObjects_ = skipMasks_ = false;
  } else {
    std::uint8_t code = light ? rop3_ : rop::complementOperands(rop3_);
    if (colorClass_ == 1) code = rop::patternZero(code);
    if (colorClass_ == 2) code = rop::patternOne(code);
    planeCode_ = code;
    leaveDestination_ = code == rop::kLeaveDestination;
    // A colour without ink draws nothing in fill modes 0 and 1, unless the ROP gives full ink
    // whatever its operands (ROP3 0x00 in every format).
    const bool noInk = (fillMode_ == 0 || fillMode_ == 1) && !coverageCell_ && !hasInk_ && rop3_ != 0x00;
    skipObjects_ = noInk;
    skipMasks_ = noInk && (fillMode_ & kWholeBox) == 0;
  }
  maskCode_ = light ? rop::sourceInverted(planeCode_) : planeCode_;
  fillCode_ = rop::sourceOne(maskCode_);
  fillRop_ = kRops[fillCode_];
  solidKnown_ = false;
  tileRuns_ = false;
  if (Bits < 8 && !format_.tag && fillCode_ != rop::kLeaveDestination && rop::readsPattern(fillCode_)) {
    bool tiles = false, others = false;
    for (const PlaneState& plane : planes_) {
      tiles = tiles || plane.paint.kind == Paint::Kind::Tile;
      others = others || (plane.paint.kind != Paint::Kind::Tile && plane.paint.kind != Paint::Kind::Solid);
    }
    tileRuns_ = tiles && !others;
  }
  const bool clip = clipMask_.has_value();
  switch (flags() & 3) {
    case 0:
      fetch_ = clip ? FetchRow::PatternClip : FetchRow::Pattern;
      merge_ = clip ? MergeRow::PatternClip : MergeRow::Pattern;
      break;
    case 1:
      fetch_ = clip ? FetchRow::PatternClip : FetchRow::Pattern;
      merge_ = clip ? MergeRow::PatternClipMode1 : MergeRow::PatternMode1;
      break;
    case 2:
      fetch_ = clip ? FetchRow::Clip : FetchRow::None;
      merge_ = clip ? MergeRow::Clip : MergeRow::None;
      break;
    default:
      fetch_ = clip ? FetchRow::Clip : FetchRow::None;
      merge_ = MergeRow::None;
      break;
  }
}

// --- Mask rows -----------------------------------------------------------------------------------

template <int Bits>
void BandCore<Bits>::setOnes(std::int32_t x0, std::int32_t x1) {
  std::fill(mask1_.begin() + (x0 >> 5), mask1_.begin() + (x1 >> 5) + 1, ~Word{0});
}

template <int Bits>
void BandCore<Bits>::trimMask(std::int32_t x0, std::int32_t x1) {
  mask1_[x0 >> 5] &= leftMask1(x0 & 31);
  mask1_[x1 >> 5] &= rightMask1(x1 & 31);
}

template <int Bits>
std::pair<std::int32_t, std::int32_t> BandCore<Bits>::maskExtent(std::int32_t x0, std::int32_t x1) const {
  const auto [begin, end] = BitRowExtent(mask1_.data(), x0, static_cast<std::size_t>(std::int64_t{x1} - x0 + 1));
  return {x0 + static_cast<std::int32_t>(begin), x0 + static_cast<std::int32_t>(end) - 1};
}

template <int Bits>
std::pair<std::int32_t, std::int32_t> BandCore<Bits>::sampledColumns(std::int32_t x0, std::int32_t x1) const {
  constexpr std::int32_t kPassedOver = 64;
  const auto [firstSet, lastSet] = maskExtent(x0, x1);
  return {firstSet - x0 >= kPassedOver ? firstSet : x0, lastSet};
}

template <int Bits>
bool BandCore<Bits>::maskIsWholeRun(std::int32_t x0, std::int32_t x1) const {
  const std::int32_t w0 = x0 >> 5, w1 = x1 >> 5;
  if (w0 == w1) return mask1_[w0] == (leftMask1(x0 & 31) & rightMask1(x1 & 31));
  if (mask1_[w0] != leftMask1(x0 & 31) || mask1_[w1] != rightMask1(x1 & 31)) return false;
  return std::all_of(mask1_.begin() + w0 + 1, mask1_.begin() + w1, [](Word w) { return w == ~Word{0}; });
}

template <int Bits>
void BandCore<Bits>::loadOwn(const Word* bits, std::int64_t words, std::int64_t bitOfColumnX0, std::int32_t x0,
                             std::int32_t x1) {
  // Word w takes the bits from bitOfColumnX0 + 32 w - x0 on. A glyph's row of a word or two reads
  // them word by word; a longer row shifts the words that lie inside the bits without a test each.
  const std::int32_t w0 = x0 >> 5, w1 = x1 >> 5;
  const std::int64_t first = bitOfColumnX0 - (x0 & 31);
  if (w1 - w0 < 2) {
    for (std::int32_t w = w0; w <= w1; ++w) own1_[w] = bitsAt(bits, words, first + std::int64_t{w - w0} * 32);
    return;
  }
  copyBitsAt(bits, words, first, own1_.data() + w0, w1 - w0 + 1);
}

template <int Bits>
void BandCore<Bits>::andClip(std::int32_t y, std::int32_t x0, std::int32_t x1) {
  const BitRows& clip = *clipMask_;
  if (!clip.contains(y)) {
    std::fill(mask1_.begin() + (x0 >> 5), mask1_.begin() + (x1 >> 5) + 1, Word{0});
    return;
  }
  const Word* row = clip.row(y);
  const std::int64_t first = std::int64_t{x_} + x0 - clip.x;
  for (std::int32_t w = x0 >> 5; w <= x1 >> 5; ++w)
    mask1_[w] &= bitsAt(row, clip.strideWords, first + (std::int64_t{w} * 32 - x0));
}

template <int Bits>
void BandCore<Bits>::andPattern(std::int32_t y, std::int32_t x0, std::int32_t x1) {
  if (coverageTile_) {
    // The replicated coverage, at the plane depth: one bit of each pixel says.
    const LevelTile& tile = *coverageTile_;
    const Word* line = tile.bits + floorModulo<std::int64_t>(y, tile.height) * tile.strideWords;
    std::int64_t column = floorModulo<std::int64_t>(std::int64_t{x_} + x0, tile.width);
    for (std::int32_t x = x0; x <= x1; ++x) {
      const Word word = line[column >> Layout::kShift];
      if (Layout::pixel(word, static_cast<int>(column & (kPerWord - 1))) == 0)
        mask1_[x >> 5] &= ~(Word{1} << (31 - (x & 31)));
      if (++column == tile.width) column = 0;
    }
    return;
  }
  const CellView& cell = *coverageCell_;
  const SamplePlane& coverage = *cell.coverage;
  const std::int64_t dy = std::int64_t{y} - cellOriginY_;
  const std::int64_t repeat = floorDivide<std::int64_t>(dy, cell.height);
  const std::uint8_t* row = coverage.data + floorModulo<std::int64_t>(dy, cell.height) * coverage.stride;
  std::int64_t column =
      floorModulo<std::int64_t>(std::int64_t{x_} + x0 - cellOriginX_ - repeat * cell.rowShift, cell.width);
  for (std::int32_t x = x0; x <= x1; ++x) {
    if (!bitAt(row, column)) mask1_[x >> 5] &= ~(Word{1} << (31 - (x & 31)));
    if (++column == cell.width) column = 0;
  }
}

template <int Bits>
bool BandCore<Bits>::buildMask(std::int32_t y, std::int32_t x0, std::int32_t x1, bool withOwn) {
  const auto copyOwn = [&] {
    std::copy(own1_.begin() + (x0 >> 5), own1_.begin() + (x1 >> 5) + 1, mask1_.begin() + (x0 >> 5));
  };
  if (withOwn && merge_ != MergeRow::None) {
    if (merge_ == MergeRow::PatternMode1 || merge_ == MergeRow::PatternClipMode1) {
      // The own zeros are painted wherever the clip allows, the own ones only where the pattern
      // covers them as well.
      setOnes(x0, x1);
      andPattern(y, x0, x1);
      for (std::int32_t w = x0 >> 5; w <= x1 >> 5; ++w) mask1_[w] |= ~own1_[w];
      if (merge_ == MergeRow::PatternClipMode1) andClip(y, x0, x1);
    } else {
      copyOwn();
      if (merge_ != MergeRow::Clip) andPattern(y, x0, x1);
      if (merge_ != MergeRow::Pattern) andClip(y, x0, x1);
    }
  } else if (fetch_ != FetchRow::None) {
    setOnes(x0, x1);
    if (fetch_ != FetchRow::Clip) andPattern(y, x0, x1);
    if (fetch_ != FetchRow::Pattern) andClip(y, x0, x1);
  } else if (withOwn) {
    copyOwn();
  } else {
    return false;
  }
  trimMask(x0, x1);
  return true;
}

// --- Painting ------------------------------------------------------------------------------------

template <int Bits>
void BandCore<Bits>::placePixel(Word* row, std::int32_t x, Word value) const {
  const int k = x & (kPerWord - 1);
  Word& word = row[x >> Layout::kShift];
  word = (word & ~Layout::place(Layout::kPixelOnes, k)) | Layout::place(value, k);
}

template <int Bits>
void BandCore<Bits>::quantize(const PlaneState& plane, std::span<const std::uint8_t> levels, std::int32_t y,
                              std::int32_t x0, Word* row) const {
  if constexpr (Bits < 8) {
    if (levelsOnly_) return;
    if (plane.screen != nullptr) {
      plane.screen->screen(levels, row + (x0 >> Layout::kShift), x_ + x0, y);
      return;
    }
  }
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const auto x = x0 + static_cast<std::int32_t>(i);
    if constexpr (Bits == 32) {
      const Word b = levels[i];
      row[x] = b << 16 | b << 8 | b;
    } else {
      placePixel(row, x, Word{levels[i]} >> (8 - Bits));
    }
  }
}

template <int Bits>
Operand BandCore<Bits>::paintOperand(PlaneState& plane, std::int32_t y, std::int32_t x0, std::int32_t x1) {
  const Paint& paint = plane.paint;
  if (paint.kind == Paint::Kind::Solid) return {nullptr, paint.solid};
  const auto count = static_cast<std::size_t>(std::int64_t{x1} - x0 + 1);
  std::uint8_t* levels = levels_.data();
  Word* row = paintD_.data();
  switch (paint.kind) {
    case Paint::Kind::Level:
      std::fill_n(levels, count, paint.level);
      quantize(plane, {levels, count}, y, x0, row);
      break;
    case Paint::Kind::Tile: {
      const LevelTile& tile = paint.tile;
      const std::int64_t repeat = floorDivide<std::int64_t>(y, tile.height);
      const Word* line = tile.bits + floorModulo<std::int64_t>(y, tile.height) * tile.strideWords;
      const std::int64_t words = tile.width / kPerWord;
      const std::int64_t first = (std::int64_t{x_} >> Layout::kShift) - repeat * (tile.rowShift / kPerWord);
      for (std::int32_t w = x0 >> Layout::kShift; w <= x1 >> Layout::kShift; ++w)
        row[w] = line[floorModulo<std::int64_t>(first + w, words)];
      break;
    }
    case Paint::Kind::Ramp: {
      const std::int64_t px = std::int64_t{x_} + x0 - ramp_.x0;
      const std::int64_t py = std::int64_t{y} - ramp_.y0;
      const auto value = [&](std::size_t c, std::size_t i) {
        const std::uint32_t v = (std::uint32_t{ramp_.base[c]} << 16) +
                                static_cast<std::uint32_t>(ramp_.dx[c]) * static_cast<std::uint32_t>(px + i) +
                                static_cast<std::uint32_t>(ramp_.dy[c]) * static_cast<std::uint32_t>(py);
        return rampLevel(static_cast<std::int32_t>(v));
      };
      if constexpr (Bits == 32) {
        for (std::size_t i = 0; i < count; ++i)
          row[x0 + i] = Word{value(0, i)} << 16 | Word{value(1, i)} << 8 | value(2, i);
      } else {
        for (std::size_t i = 0; i < count; ++i) levels[i] = value(plane.component, i);
        quantize(plane, {levels, count}, y, x0, row);
      }
      break;
    }
    case Paint::Kind::Pattern: {
      const CellView& cell = *cell_;
      const std::int64_t dy = std::int64_t{y} - cellOriginY_;
      const std::int64_t cy = floorModulo<std::int64_t>(dy, cell.height);
      std::int64_t cx = floorModulo<std::int64_t>(
          std::int64_t{x_} + x0 - cellOriginX_ - floorDivide<std::int64_t>(dy, cell.height) * cell.rowShift,
          cell.width);
      const SamplePlane* source = plane.cellPlane;
      for (std::size_t i = 0; i < count; ++i) {
        if constexpr (Bits == 32) {
          if (source == nullptr)
            row[x0 + i] = ~Word{0};
          else if (source->bits == 32)
            row[x0 + i] = reinterpret_cast<const Word*>(source->data + cy * source->stride)[cx];
          else {
            const Word b = source->data[cy * source->stride + cx];
            row[x0 + i] = b << 16 | b << 8 | b;
          }
        } else {
          // A cell without this plane shows no colour: no ink, or white.
          const std::uint8_t blank = format_.polarity == Polarity::Light ? 255 : 0;
          levels[i] = source != nullptr ? source->data[cy * source->stride + cx] : blank;
        }
        if (++cx == cell.width) cx = 0;
      }
      if constexpr (Bits != 32) quantize(plane, {levels, count}, y, x0, row);
      break;
    }
    case Paint::Kind::Solid: break;
  }
  return {row + (x0 >> Layout::kShift), 0};
}

template <int Bits>
void BandCore<Bits>::markCoverage(const Row& row, bool ownBits) {
  if (!coverage_) return;
  Word* cov = coverage_->data + std::int64_t{row.y - y_} * coverage_->strideWords;
  const std::int32_t w0 = row.x0 >> 5, w1 = row.x1 >> 5;
  for (std::int32_t w = w0; w <= w1; ++w) {
    Word bits = row.masked ? mask1_[w] : ~Word{0};
    if (ownBits) bits &= own1_[w];
    if (w == w0) bits &= leftMask1(row.x0 & 31);
    if (w == w1) bits &= rightMask1(row.x1 & 31);
    cov[w] |= bits;
  }
}

template <int Bits>
void BandCore<Bits>::clearCoverage(Box box) {
  if (!coverage_ || box.empty()) return;
  const std::int32_t x0 = box.x0 - x_, x1 = box.x1 - x_;
  for (std::int32_t y = box.y0; y <= box.y1; ++y) {
    Word* cov = coverage_->data + std::int64_t{y - y_} * coverage_->strideWords;
    for (std::int32_t w = x0 >> 5; w <= x1 >> 5; ++w) {
      Word bits = ~Word{0};
      if (w == x0 >> 5) bits &= leftMask1(x0 & 31);
      if (w == x1 >> 5) bits &= rightMask1(x1 & 31);
      cov[w] &= ~bits;
    }
  }
}

template <int Bits>
Operand BandCore<Bits>::expandOwn(std::int32_t x0, std::int32_t x1, bool invert, Word* into) {
  expandRow<Bits>(own1_.data(), x0 >> Layout::kShift, x1 >> Layout::kShift, invert ? ~Word{0} : 0, into);
  return {into + (x0 >> Layout::kShift), 0};
}

template <int Bits>
typename BandCore<Bits>::RowWords BandCore<Bits>::startRow(const Row& row, bool noted) {
  const std::int32_t bandRow = row.y - y_;
  if (holding_ && !noted) noteDrawn(bandRow, bandRow, row.x0, row.x1);
  const std::int32_t w0 = row.x0 >> Layout::kShift;
  return {bandRow, w0, (row.x1 >> Layout::kShift) - w0 + 1, Layout::leftMask(row.x0 & (kPerWord - 1)),
          Layout::rightMask(row.x1 & (kPerWord - 1))};
}

template <int Bits>
const Word* BandCore<Bits>::rowMask(const Row& row, std::int32_t w0, std::int64_t n) {
  if (!row.masked) return nullptr;
  if constexpr (Bits == 1) {
    return mask1_.data() + w0;
  } else if constexpr (Bits < 32) {
    expandRow<Bits>(mask1_.data(), w0, w0 + n - 1, 0, maskD_.data());
    return maskD_.data() + w0;
  } else {
    return nullptr;  // at 32 bits a masked row goes by the words of its mask
  }
}

template <int Bits>
template <typename PlaneSource>
void BandCore<Bits>::paintRow(const Row& row, PlaneSource&& planeSource, bool mark, bool noted) {
  frontierKnown_ = false;
  const RowWords span = startRow(row, noted);
  const std::int32_t bandRow = span.bandRow, w0 = span.first;
  const std::int64_t n = span.count;
  const Word left = span.left, right = span.right;
  if (mark) markCoverage(row);
  // At 32 bits a masked row goes by the words of its mask: a word of zeros leaves its
  // pixels, one of ones paints them without a mask, and only the others expand.
  constexpr bool byMaskWord = Bits == 32;
  const Word* m = nullptr;
  if constexpr (!byMaskWord) m = rowMask(row, w0, n);
  const std::int64_t wEnd = w0 + n - 1;
  const auto chunk = [&](std::int32_t g) {
    return std::pair{std::max<std::int64_t>(std::int64_t{g} * Bits, w0),
                     std::min<std::int64_t>(std::int64_t{g} * Bits + Bits - 1, wEnd)};
  };
  // A copy of a row of samples goes through the mask's bits without expanding them, where the
  // processor has the vectors for it; any other row expands its mixed words once.
  const bool wide = byMaskWord && row.masked && CPUHasWideVectors();
  bool expanded = false;
  const auto expand = [&] {
    for (std::int32_t g = row.x0 >> 5; g <= row.x1 >> 5; ++g) {
      if (mask1_[g] == 0 || mask1_[g] == ~Word{0}) continue;
      const auto [c0, c1] = chunk(g);
      expandRow<Bits>(mask1_.data(), c0, c1, 0, maskD_.data());
    }
    expanded = true;
  };
  for (PlaneState& plane : planes_) {
    const PlaneOp op = planeSource(plane);
    if (op.code == rop::kLeaveDestination) continue;
    const Operand paint = rop::readsPattern(op.code) ? paintOperand(plane, row.y, row.x0, row.x1) : Operand{};
    Word* d = plane.target.data + std::int64_t{bandRow} * plane.target.strideWords + w0;
    const Rop& code = kRops[op.code];
    if (plane.clean &&
        (op.source.row != nullptr || paint.row != nullptr || !keepsHeld(code, op.source.word, paint.word)))
      plane.clean = false;
    if (!byMaskWord || !row.masked) {
      applyRow(code, d, n, left, right, op.source, paint, m);
      continue;
    }
    const auto at = [](const Operand& operand, std::int64_t offset) {
      return operand.row != nullptr ? Operand{operand.row + offset, 0} : operand;
    };
    const bool copies = wide && op.code == rop::kCopySource && op.source.row != nullptr;
    // Neighbouring mask words of ones go as one stretch without a mask, and neighbouring words of
    // both kinds as one through the expanded mask: each pixel's result is its own.
    const std::int32_t gEnd = row.x1 >> 5;
    for (std::int32_t g = row.x0 >> 5; g <= gEnd;) {
      const Word bits = mask1_[g];
      if (bits == 0) {
        ++g;
        continue;
      }
      const bool whole = bits == ~Word{0};
      std::int32_t h = g;
      while (h < gEnd && mask1_[h + 1] != 0 && (mask1_[h + 1] == ~Word{0}) == whole) ++h;
      const std::int64_t c0 = chunk(g).first, c1 = chunk(h).second;
      if (!whole && copies) {
        copyThroughBitsWide(d + (c0 - w0), op.source.row + (c0 - w0), mask1_.data(), c0, c1);
      } else {
        if (!whole && !expanded) expand();
        applyRow(code, d + (c0 - w0), c1 - c0 + 1, c0 == w0 ? left : ~Word{0}, c1 == wEnd ? right : ~Word{0},
                 at(op.source, c0 - w0), at(paint, c0 - w0), whole ? nullptr : maskD_.data() + c0);
      }
      g = h + 1;
    }
  }
}

// --- Primitives ----------------------------------------------------------------------------------

template <int Bits>
void BandCore<Bits>::fillRun(std::int32_t y, std::int32_t x0, std::int32_t x1) {
  Row row{y, x0 - x_, x1 - x_, false};
  if (masksFills()) row.masked = buildMask(y, row.x0, row.x1, false);
  if (tileRuns_) return fillTileRun(row);
  // A tag plane's fill copies its solid paint, the tag, into the row's pixels.
  if constexpr (Bits > 1 && Bits < 32) {
    if (format_.tag && planes_.size() == 1 && planes_[0].paint.kind == Paint::Kind::Solid &&
        fillCode_ == rop::kCopyPattern)
      return paintTagRow(row, planes_[0].paint.solid);
  }
  paintRow(row, [&](const PlaneState&) { return PlaneOp{{nullptr, ~Word{0}}, fillCode_}; });
}

// `value` in [0, words): a step of less than `words` either way is mended without a division.
inline std::int64_t wrapTileWord(std::int64_t value, std::int64_t words) {
  if (value >= words)
    value -= words;
  else if (value < 0)
    value += words;
  return value >= 0 && value < words ? value : floorModulo<std::int64_t>(value, words);
}

template <int Bits>
inline const Word* BandCore<Bits>::tileLine(PlaneState& plane, std::int32_t y) const {
  const LevelTile& tile = plane.paint.tile;
  TileWalk& walk = plane.walk;
  if (!walk.walks(tile)) {
    // A walk from page row 0: its tile row 0, where the band's first word is the tile's word at
    // the band's column.
    const std::int64_t words = tile.width / kPerWord;
    walk = TileWalk{tile.width,
                    tile.height,
                    tile.rowShift,
                    words,
                    tile.rowShift / kPerWord,
                    0,
                    0,
                    floorModulo<std::int64_t>(std::int64_t{x_} >> Layout::kShift, words)};
    walk.offset = walk.phase;
  }
  if (y != walk.y) {
    const std::int64_t words = walk.words, shift = walk.shiftWords;
    // A repeat downwards moves the tile right.
    const std::int64_t row = std::int64_t{walk.row} + (std::int64_t{y} - walk.y);
    if (row >= 0 && row < tile.height) {
      walk.row = static_cast<std::int32_t>(row);
    } else if (row >= tile.height && row < 2 * std::int64_t{tile.height}) {
      walk.row = static_cast<std::int32_t>(row - tile.height);
      walk.phase = wrapTileWord(walk.phase - shift, words);
      walk.offset -= shift;
    } else if (row < 0 && row >= -std::int64_t{tile.height}) {
      walk.row = static_cast<std::int32_t>(row + tile.height);
      walk.phase = wrapTileWord(walk.phase + shift, words);
      walk.offset += shift;
    } else {
      const std::int64_t repeat = floorDivide<std::int64_t>(y, tile.height);
      walk.row = static_cast<std::int32_t>(floorModulo<std::int64_t>(y, tile.height));
      walk.phase = floorModulo<std::int64_t>((std::int64_t{x_} >> Layout::kShift) - repeat * shift, words);
      walk.offset = walk.phase;
    }
    walk.y = y;
  }
  return tile.bits + std::int64_t{walk.row} * tile.strideWords;
}

template <int Bits>
void BandCore<Bits>::fillTileRun(const Row& row) {
  const RowWords span = startRow(row);
  const std::int32_t bandRow = span.bandRow, w0 = span.first;
  const std::int64_t n = span.count;
  const Word left = span.left, right = span.right;
  markCoverage(row);
  const Word* m = rowMask(row, w0, n);
  const Operand source{nullptr, ~Word{0}};
  for (PlaneState& plane : planes_) {
    Word* d = plane.target.data + std::int64_t{bandRow} * plane.target.strideWords + w0;
    Paint& paint = plane.paint;
    if (paint.kind != Paint::Kind::Tile) {
      if (plane.clean && !keepsHeld(fillRop_, source.word, paint.solid)) plane.clean = false;
      applyRow(fillRop_, d, n, left, right, source, {nullptr, paint.solid}, m);
      continue;
    }
    plane.clean = false;
    const Word* line = tileLine(plane, row.y);
    const std::int64_t words = paint.tile.width / kPerWord;
    std::int64_t k = plane.walk.phase + w0;
    if (k >= words) k %= words;
    // The run's words straight from the tile row when they lie in one repeat of it, else laid
    // out by stepping through it.
    Operand paintOperand{line + k, 0};
    if (words == 1) {
      paintOperand = {nullptr, line[0]};
    } else if (n > words - k) {
      Word* laid = paintD_.data();
      for (std::int64_t i = 0; i < n; ++i) {
        laid[i] = line[k];
        if (++k == words) k = 0;
      }
      paintOperand = {laid, 0};
    }
    applyRow(fillRop_, d, n, left, right, source, paintOperand, m);
  }
}

template <int Bits>
void BandCore<Bits>::fillRect(Box rect) {
  finishHeldFill();
  if (skipObjects_ || leaveDestination_) return;
  const Box box{std::max(rect.x0, clipRect_.x0), std::max(rect.y0, clipRect_.y0), std::min(rect.x1, clipRect_.x1),
                std::min(rect.y1, clipRect_.y1)};
  if (box.empty() || rect.x0 > rect.x1 || rect.y0 > rect.y1) return;
  // Most rectangles of a page of small marks are a row or a few: in solid colours they go straight
  // to the planes, without a batch of rows that all say the same.
  if (fillsSolid()) return fillSolidRect(box.y0 - y_, box.y1 - y_, box.x0 - x_, box.x1 - x_);
  fillRows(box.y0, box.y1, [&](std::int64_t) { return std::pair{box.x0, box.x1}; }, true);
}

template <int Bits>
template <bool Clips>
inline bool BandCore<Bits>::paintSolidWalk(const DLTrapezoid& trapezoid, const TrapezoidSteps& steps, std::int32_t top,
                                           std::int32_t count, std::int64_t& xl, std::int64_t& xr,
                                           std::uint32_t& step) {
  // Each row's bytes are set as the walk finds its columns, with the marks that fillSolidBatch makes
  // of the same batch: most trapezoids are a few rows, for which writing the batch and reading it
  // again cost more than the painting.
  const FillPlanes& planes = solidFillPlanes(std::span(solidOps_).first(planes_.size()), top, top + count - 1);
  const Word value = planes.ops[0].first;
  if (planes.count != 1 || planes.ops[0].keep != 0 || (Bits != 32 && value != (value & 0xFF) * 0x01010101u))
    return false;
  const bool dirties = holding_ && planes.changes && cells_ != nullptr;
  // The walk's numbers are copies that no store into the plane can reach.
  const std::int64_t stride = planes.strides[0], c0 = steps.clip0, c1 = steps.clip1, sl = steps.dxl, sr = steps.dxr;
  Word* d = planes.data[0] + std::int64_t{top} * stride;
  std::int64_t l = xl, r = xr;
  std::uint32_t next = step;
  std::int32_t left = RowBatch::kNone, right = -1;
  for (std::int32_t i = 0; i < count;) {
    const std::int32_t end = std::min(count, i + 64);
    const auto chunk = static_cast<unsigned>(end - i);
    std::uint64_t carriesL = trapezoid.left.word(next, chunk), carriesR = trapezoid.right.word(next, chunk);
    next += chunk;
    for (; i < end; ++i, d += stride) {
      const std::int64_t x0 = Clips ? std::max(l, c0) : l, x1 = Clips ? std::min(r, c1) : r;
      if (x0 <= x1) {
        const auto b0 = static_cast<std::int32_t>(x0), b1 = static_cast<std::int32_t>(x1);
        if constexpr (Bits == 32)
          setWords(d + b0, b1 - b0 + 1, value);
        else
          setBytes(reinterpret_cast<std::uint8_t*>(d) + b0, b1 - b0 + 1, static_cast<std::uint8_t>(value));
        left = std::min(left, b0);
        right = std::max(right, b1);
      }
      stepEdges(l, r, sl, sr, carriesL, carriesR);
    }
  }
  xl = l, xr = r, step = next;
  if (dirties && left <= right) noteDrawn(top, top + count - 1, left, right);
  return true;
}

template <int Bits>
void BandCore<Bits>::fillTrapezoid(const DLTrapezoid& trapezoid) {
  finishHeldFill();
  if (skipObjects_ || leaveDestination_ || clipRect_.empty() || trapezoid.rows <= 0) return;
  const std::int64_t first = std::max<std::int64_t>(trapezoid.y, clipRect_.y0);
  const std::int64_t last = std::min<std::int64_t>(std::int64_t{trapezoid.y} + trapezoid.rows - 1, clipRect_.y1);
  if (first > last) return;
  // The edges of the first visible row, in band columns; each row then steps them by the step and
  // the next carry, read 64 at a time. The walk's numbers are locals, which stay in registers: a
  // store into the batch could otherwise reach them.
  const auto skipped = static_cast<std::uint32_t>(first - trapezoid.y);
  const std::int64_t dxl = trapezoid.dxl, dxr = trapezoid.dxr;
  std::int64_t xl = trapezoid.xl + std::int64_t{skipped} * dxl + trapezoid.left.ones(skipped) - x_;
  std::int64_t xr = trapezoid.xr + std::int64_t{skipped} * dxr + trapezoid.right.ones(skipped) - x_;
  std::uint32_t step = skipped;  // the carry after the next row
  const std::int64_t clip0 = std::int64_t{clipRect_.x0} - x_, clip1 = std::int64_t{clipRect_.x1} - x_;
  // Where tag rows wait, each row joins them as fillTagBatch would take it, without a batch.
  const bool joins = tagsWait_ && !holding_ && fillsTagRows();
  bool joined = false;
  if (joins) {
    frontierKnown_ = false;
    if (planes_[0].paint.solid != tagsWaitValue_) writeWaitingTags();
    tagsWaitValue_ = planes_[0].paint.solid;
    tagsWaitTop_ = std::min(tagsWaitTop_, static_cast<std::int32_t>(first - y_));
    tagsWaitBottom_ = std::max(tagsWaitBottom_, static_cast<std::int32_t>(last - y_));
  }
  // A solid colour of whole bytes that paints one plane of 8 or 32 bits, the most common fill, is
  // painted as it is walked (paintSolidWalk); other fills, and planes with a coverage plane, take the batch.
  const bool solid = Bits >= 8 && !joins && !coverage_ && fillsSolid();
  const TrapezoidSteps steps{dxl, dxr, clip0, clip1};
  RowBatch rows;
  for (std::int64_t row = first; row <= last;) {
    const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(last - row + 1, kBatchRows));
    std::int32_t left = RowBatch::kNone, right = -1;  // as in fillRows
    // Each edge moves one way, by its step or one more, so that the batch's rows lie between its
    // first row's edges and where the steps take them: a batch that the clip holds takes its rows
    // as they stand.
    const std::int64_t m = count - 1;
    const bool inside =
        xl + std::min<std::int64_t>(0, m * dxl) >= clip0 && xr + std::max<std::int64_t>(0, m * (dxr + 1)) <= clip1;
    const auto walk = [&]<bool Clips, bool Joins>(std::bool_constant<Clips>, std::bool_constant<Joins>) {
      std::int32_t* runs = Joins ? tagRuns_.data() + (row - y_) * 4 : nullptr;
      bool any = false;
      for (std::int32_t i = 0; i < count;) {
        const std::int32_t end = std::min(count, i + 64);
        const auto chunk = static_cast<unsigned>(end - i);
        std::uint64_t carriesL = trapezoid.left.word(step, chunk), carriesR = trapezoid.right.word(step, chunk);
        step += chunk;
        for (; i < end; ++i) {
          const std::int64_t x0 = Clips ? std::max(xl, clip0) : xl, x1 = Clips ? std::min(xr, clip1) : xr;
          const bool empty = x0 > x1;
          if constexpr (Joins) {
            if (!empty) joinTagRow(runs, static_cast<std::int32_t>(x0), static_cast<std::int32_t>(x1));
            any = any || !empty;
            runs += 4;
          } else {
            const std::int32_t b0 = empty ? RowBatch::kNone : static_cast<std::int32_t>(x0);
            const std::int32_t b1 = empty ? -1 : static_cast<std::int32_t>(x1);
            rows.x0[static_cast<std::size_t>(i)] = b0;
            rows.x1[static_cast<std::size_t>(i)] = b1;
            if constexpr (Bits >= 8) {
              left = std::min(left, b0);
              right = std::max(right, b1);
            }
          }
          stepEdges(xl, xr, dxl, dxr, carriesL, carriesR);
        }
      }
      return any;
    };
    if (joins) {
      joined =
          (inside ? walk(std::false_type{}, std::true_type{}) : walk(std::true_type{}, std::true_type{})) || joined;
      row += count;
      continue;
    }
    if (solid &&
        (inside ? paintSolidWalk<false>(trapezoid, steps, static_cast<std::int32_t>(row - y_), count, xl, xr, step)
                : paintSolidWalk<true>(trapezoid, steps, static_cast<std::int32_t>(row - y_), count, xl, xr, step))) {
      row += count;
      continue;
    }
    if (inside)
      walk(std::false_type{}, std::false_type{});
    else
      walk(std::true_type{}, std::false_type{});
    rows.y = static_cast<std::int32_t>(row);
    rows.count = count;
    rows.left = left;
    rows.right = right;
    fillBatch(rows);
    row += count;
  }
  if (joined) planes_[0].clean = false;  // as fillTagBatch leaves it
}

template <int Bits>
void BandCore<Bits>::fillBand() {
  finishFill();
  if (leaveDestination_) return;
  if (format_.tag || colorClass_ == 0) {
    // Through the unmasked fill, inside the clip rectangle; tags are erased to 0.
    if (clipRect_.empty()) return;
    const std::uint8_t tag = tag_;
    if (format_.tag) setTag(0);
    for (std::int32_t y = clipRect_.y0; y <= clipRect_.y1; ++y) {
      const Row row{y, clipRect_.x0 - x_, clipRect_.x1 - x_, false};
      paintRow(row, [&](const PlaneState&) { return PlaneOp{{nullptr, ~Word{0}}, fillCode_}; });
    }
    if (format_.tag) setTag(tag);
    clearCoverage(clipRect_);
    return;
  }
  // A uniform colour fills the whole planes, whatever the clip and the ROP.
  fillPlanes(colorClass_ == 1 ? 0x00 : 0xFF);
  clearCoverage(bandBox());
}

template <int Bits>
void BandCore<Bits>::holdPlanes(std::optional<std::uint8_t> value, std::int32_t dirtyTop, std::int32_t dirtyBottom,
                                std::span<const bool> clean, Word* cells) {
  finishFill();
  frontierKnown_ = false;
  holding_ = true;
  heldValue_ = value;
  cells_ = Bits >= 8 ? cells : nullptr;
  cellWords_ = ((std::int64_t{width_} + 31) / 32 + 31) / 32;
  dirtyTop_ = dirtyTop <= dirtyBottom ? dirtyTop : std::numeric_limits<std::int32_t>::max();
  dirtyBottom_ = dirtyTop <= dirtyBottom ? dirtyBottom : -1;
  for (std::size_t p = 0; p < planes_.size(); ++p) planes_[p].clean = value && p < clean.size() && clean[p];
  fillPlanesKnown_ = false;
}

template <int Bits>
typename BandCore<Bits>::HeldPlanes BandCore<Bits>::heldPlanes() const {
  HeldPlanes held{heldValue_, dirtyTop_, dirtyBottom_, {}};
  for (const PlaneState& plane : planes_) held.clean.push_back(heldValue_ && plane.clean);
  return held;
}

template <int Bits>
void BandCore<Bits>::fillPlanes(std::uint8_t value) {
  finishFill();
  std::int32_t first = 0, last = height_ - 1;
  const bool same = holding_ && heldValue_ == value;
  if (same) {
    first = std::max(dirtyTop_, 0);
    last = std::min(dirtyBottom_, height_ - 1);
  }
  // The dirty rows wait to be drawn, with a copy of the marks of their dirty cells where there are
  // cells; without them the rows are filled whole. Planes that hold other bytes, or bytes that
  // nothing tells of, wait so in every cell of every row where there are cells.
  const auto cellCount = static_cast<std::size_t>(std::int64_t{height_} * cellWords_);
  const auto rows = static_cast<std::size_t>(height_);
  const bool waits = fillsWait_ && (same || cells_ != nullptr) && planes_.size() <= 32 && first <= last &&
                     (waiting_.size() >= rows + cellCount || waiting_.allocate(memory_, rows + cellCount));
  if (waits) {
    waitsInCells_ = cells_ != nullptr;
    if (waitsInCells_ && same) std::copy_n(cells_, cellCount, waitingCells());
    waitsWhole_ = !same;
    if (waitsInCells_ && !same) {
      std::fill_n(waitingCells(), cellCount, ~Word{0});
      // The bytes of a row past its last cell, which no cell's fill reaches, are filled now.
      const std::int64_t reach = cellWords_ * 32 * 4 * Bits;
      for (const PlaneState& plane : planes_) {
        const std::int64_t rowBytes = plane.target.strideWords * 4;
        auto* bytes = reinterpret_cast<std::uint8_t*>(plane.target.data);
        for (std::int32_t y = 0; y < height_ && reach < rowBytes; ++y)
          std::memset(bytes + y * rowBytes + reach, value, static_cast<std::size_t>(rowBytes - reach));
      }
    }
    std::fill(waiting_.data() + first, waiting_.data() + last + 1, Word{1});
    fillValue_ = value;
    waitingTop_ = first;
    waitingBottom_ = last;
  }
  if (first <= last) {
    for (std::size_t p = 0; p < planes_.size(); ++p) {
      PlaneState& plane = planes_[p];
      if (same && plane.clean) continue;
      if (waits) {
        fillWaits_ |= std::uint32_t{1} << p;
        continue;
      }
      if (same && cells_ != nullptr) {
        fillCells(plane, first, last, value, cells_);
        continue;
      }
      const auto rowBytes = static_cast<std::size_t>(plane.target.strideWords) * 4;
      std::memset(plane.target.data + std::int64_t{first} * plane.target.strideWords, value,
                  rowBytes * static_cast<std::size_t>(last - first + 1));
    }
  }
  if (cells_ != nullptr) std::fill_n(cells_, std::int64_t{height_} * cellWords_, Word{0});
  if (Bits == 32 && !maskedStores_ && frontier_.size() == static_cast<std::size_t>(height_)) {
    std::fill_n(frontier_.data(), height_, -1);
    frontierKnown_ = true;
    clear_ = Word{value} * 0x01010101u;
  }
  heldValue_ = value;
  dirtyTop_ = std::numeric_limits<std::int32_t>::max();
  dirtyBottom_ = -1;
  for (PlaneState& plane : planes_) plane.clean = true;
  fillPlanesKnown_ = false;
}

template <int Bits>
void BandCore<Bits>::markCells(std::int32_t top, std::int32_t bottom, std::int32_t x0, std::int32_t x1) {
  const std::int32_t c0 = x0 >> 5, c1 = x1 >> 5;
  // Most fills lie in one word of cells and a few rows: those take no loop and its set-up.
  if (c0 >> 5 == c1 >> 5 && bottom - top < 8) {
    const Word bits = leftMask1(c0 & 31) & rightMask1(c1 & 31);
    Word* at = cells_ + std::int64_t{c0 >> 5} * height_ + top;
    switch (bottom - top) {
      case 7: at[7] |= bits; [[fallthrough]];
      case 6: at[6] |= bits; [[fallthrough]];
      case 5: at[5] |= bits; [[fallthrough]];
      case 4: at[4] |= bits; [[fallthrough]];
      case 3: at[3] |= bits; [[fallthrough]];
      case 2: at[2] |= bits; [[fallthrough]];
      case 1: at[1] |= bits; [[fallthrough]];
      case 0: at[0] |= bits; break;
      default: break;
    }
    return;
  }
  for (std::int32_t w = c0 >> 5; w <= c1 >> 5; ++w) {
    Word bits = ~Word{0};
    if (w == c0 >> 5) bits &= leftMask1(c0 & 31);
    if (w == c1 >> 5) bits &= rightMask1(c1 & 31);
    Word* column = cells_ + std::int64_t{w} * height_;
    for (std::int32_t y = top; y <= bottom; ++y) column[y] |= bits;
  }
}

template <int Bits>
void BandCore<Bits>::fillCells(const PlaneState& plane, std::int32_t first, std::int32_t last, std::uint8_t value,
                               const Word* cells) const {
  // A cell is 32 pixels: 4 × Bits bytes of the plane's row. The rows go from the last up, as
  // writeWaitingFill() tells.
  const std::int64_t rowBytes = plane.target.strideWords * 4;
  for (std::int32_t y = last; y >= first; --y) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(plane.target.data + std::int64_t{y} * plane.target.strideWords);
    forEachRun(cells + y, cellWords_, height_, [&](std::int64_t c0, std::int64_t c1) {
      const std::int64_t begin = c0 * 4 * Bits, end = std::min(rowBytes, (c1 + 1) * 4 * Bits);
      if (begin < end) std::memset(bytes + begin, value, static_cast<std::size_t>(end - begin));
    });
  }
}

template <int Bits>
void BandCore<Bits>::writeWaitingFill() {
  const auto waits = [&](std::size_t p) { return (fillWaits_ >> p & 1) != 0; };
  // Rows that wait whole, as every row does on planes that held other bytes where no raster row
  // has been drawn since, go as one stretch of each plane.
  const auto fillRows = [&](std::int32_t first, std::int32_t last) {
    for (std::size_t p = 0; p < planes_.size(); ++p)
      if (waits(p))
        std::memset(
            planes_[p].target.data + std::int64_t{first} * planes_[p].target.strideWords, fillValue_,
            static_cast<std::size_t>(planes_[p].target.strideWords) * 4 * static_cast<std::size_t>(last - first + 1));
  };
  if (waitsWhole_) {
    fillRows(waitingTop_, waitingBottom_);
  } else if (waitsInCells_) {
    // The rows written already have no cells marked; the stretches of rows of which every cell
    // waits go whole too, the others through their cells. They go from the band's foot up, so that
    // the lines written last, the likeliest to be still in the cache, are those of its top rows,
    // where the drawing that follows mostly starts.
    const Word* const marks = waitingCells();
    const auto whole = [&](std::int32_t y) {
      for (std::int64_t w = 0; w < cellWords_; ++w)
        if (marks[w * height_ + y] != ~Word{0}) return false;
      return true;
    };
    for (std::int32_t y = waitingBottom_; y >= waitingTop_;) {
      const bool rows = whole(y);
      std::int32_t start = y - 1;
      while (start >= waitingTop_ && whole(start) == rows) --start;
      if (rows) {
        fillRows(start + 1, y);
      } else {
        for (std::size_t p = 0; p < planes_.size(); ++p)
          if (waits(p)) fillCells(planes_[p], start + 1, y, fillValue_, marks);
      }
      y = start;
    }
  } else {
    for (std::int32_t y = waitingTop_; y <= waitingBottom_; ++y)
      if (waiting_[static_cast<std::size_t>(y)] != 0) fillRows(y, y);
  }
  fillWaits_ = 0;
}

template <int Bits>
void BandCore<Bits>::writeWaitingRow(std::int32_t row, std::int32_t x0, std::int32_t x1, bool copied) {
  waiting_[static_cast<std::size_t>(row)] = 0;
  if (!waitsInCells_) {
    // The row's bytes but those of the words wholly inside the columns.
    const std::int64_t w0 = (std::int64_t{x0} + kPerWord - 1) / kPerWord, w1 = (std::int64_t{x1} + 1) / kPerWord - 1;
    for (std::size_t p = 0; p < planes_.size(); ++p) {
      if ((fillWaits_ >> p & 1) == 0) continue;
      const PlaneTarget& target = planes_[p].target;
      Word* const words = target.data + std::int64_t{row} * target.strideWords;
      if (w0 > w1) {
        std::memset(words, fillValue_, static_cast<std::size_t>(target.strideWords) * 4);
        continue;
      }
      std::memset(words, fillValue_, static_cast<std::size_t>(w0) * 4);
      std::memset(words + w1 + 1, fillValue_, static_cast<std::size_t>(target.strideWords - w1 - 1) * 4);
    }
    return;
  }
  waitsWhole_ = false;
  // The cells that the columns reach are filled now, but those that a copy covers whole; the
  // other cells of the row wait on, as a raster beside this one (the next tile of an image) may
  // yet copy over them.
  Word* const marks = waitingCells() + row;
  const std::int64_t first = std::int64_t{x0} / 32, last = std::int64_t{x1} / 32;
  const std::int64_t inner0 = copied ? (std::int64_t{x0} + 31) / 32 : last + 1;
  const std::int64_t inner1 = copied ? (std::int64_t{x1} + 1) / 32 - 1 : last;
  // The bits of word w for cells `from` to `to`, none where they miss it.
  const auto cellsOf = [](std::int64_t w, std::int64_t from, std::int64_t to) {
    from = std::max(from, w * 32), to = std::min(to, w * 32 + 31);
    return from > to ? Word{0} : leftMask1(static_cast<int>(from % 32)) & rightMask1(static_cast<int>(to % 32));
  };
  for (std::int64_t w = first / 32; w <= last / 32; ++w) {
    Word& word = marks[w * height_];
    const Word reached = cellsOf(w, first, last);
    for (Word fill = word & reached & ~cellsOf(w, inner0, inner1); fill != 0;) {
      // A run of cells to fill: from the first set bit through the ones after it.
      const int at = std::countl_zero(fill), ones = std::countl_zero(static_cast<Word>(~(fill << at)));
      const std::int64_t c0 = w * 32 + at, c1 = c0 + ones - 1;
      for (std::size_t p = 0; p < planes_.size(); ++p) {
        if ((fillWaits_ >> p & 1) == 0) continue;
        const PlaneTarget& target = planes_[p].target;
        auto* bytes = reinterpret_cast<std::uint8_t*>(target.data + std::int64_t{row} * target.strideWords);
        const std::int64_t begin = c0 * 4 * Bits, end = std::min(target.strideWords * 4, (c1 + 1) * 4 * Bits);
        if (begin < end) std::memset(bytes + begin, fillValue_, static_cast<std::size_t>(end - begin));
      }
      fill &= ~cellsOf(w, c0, c1);
    }
    word &= ~reached;
  }
  for (std::int64_t w = 0; w < cellWords_; ++w)
    if (marks[w * height_] != 0) {
      waiting_[static_cast<std::size_t>(row)] = 1;
      return;
    }
}

template <int Bits>
bool BandCore<Bits>::fillBandSetsAll() const {
  if (leaveDestination_ || format_.tag) return false;
  if (colorClass_ != 0) return true;
  // The clip rectangle's rows through the fill code, which must not read the destination, over
  // whole words that make up the rows.
  const bool readsDestination = ((fillCode_ >> 1) ^ fillCode_) & 0x55;
  const Box band = bandBox();
  if (readsDestination || clipRect_.x0 != band.x0 || clipRect_.x1 != band.x1 || clipRect_.y0 != band.y0 ||
      clipRect_.y1 != band.y1 || width_ % kPerWord != 0) {
    return false;
  }
  return std::all_of(planes_.begin(), planes_.end(),
                     [&](const PlaneState& plane) { return plane.target.strideWords * kPerWord == width_; });
}

template <int Bits>
void BandCore<Bits>::maskFill(const BitRows& mask) {
  finishFill();
  if (leaveDestination_ || skipMasks_ || mask.width <= 0 || mask.height <= 0) return;
  const Box box{mask.x, mask.y, mask.x + mask.width - 1, mask.y + mask.height - 1};
  const Box visible{std::max(box.x0, clipRect_.x0), std::max(box.y0, clipRect_.y0), std::min(box.x1, clipRect_.x1),
                    std::min(box.y1, clipRect_.y1)};
  if (visible.empty()) return;
  const bool wholeBox = (fillMode_ & kWholeBox) != 0;
  bool masked;
  if (!rop::readsSource(maskCode_)) {
    // The bits only say where to paint; painting the whole box needs neither them nor a mask.
    if (!(masksFills() || !wholeBox) || (flags() & 3) == 3) return fillRect(box);
    masked = true;
  } else {
    masked = masksFills() || (!wholeBox && !rop::keepsWhereSourceZero(maskCode_));
  }
  const std::int32_t x0 = visible.x0 - x_, x1 = visible.x1 - x_;
  if constexpr (Bits > 1 && Bits < 32) {
    // The tag copies into the pixels of the write mask (the code reads no source, so the mask
    // always applies): its words take the tag through the trimmed mask word by word, and the
    // source that the plain row expands is never read.
    if (copiesTag()) return maskFillTag(mask, visible);
  }
  // Where the code keeps the destination under a source of 0, the bits join the write mask and
  // the source is full ink: the pixels are the same, and the rows skip what the bits leave. At 2
  // and 4 bits the bits are as cheap to expand as a source, and the plain way is faster.
  const bool keeps = rop::readsSource(maskCode_) && rop::keepsWhereSourceZero(maskCode_);
  const bool bitsAsMask = Bits >= 8 && keeps;
  // Glyphs in solid colours, the most common masks by far, paint each plane by one operation
  // worked out once for the whole mask; so do they at 1 bit, where a mask word is a plane word.
  std::array<SolidOp, 4> ops{};
  const bool solid = solidMaskOps(ops);
  if (solid && !masked) return paintSolidMask(mask, visible, std::span(ops).first(planes_.size()));
  if (Bits == 1 && keeps && !masked && paintTiledMask(mask, visible)) return;
  for (std::int32_t y = visible.y0; y <= visible.y1; ++y) {
    loadOwn(mask.row(y), mask.strideWords, std::int64_t{visible.x0} - mask.x, x0, x1);
    Row row{y, x0, x1, false};
    // The coverage plane takes the mask's set bits where the write mask lets them through, also
    // where the code paints the clear ones.
    if (bitsAsMask) {
      row.masked = masked && buildMask(y, x0, x1, true);
      markCoverage(row, true);
      if (!row.masked) setOnes(x0, x1);
      for (std::int32_t w = x0 >> 5; w <= x1 >> 5; ++w) mask1_[w] &= own1_[w];
      trimMask(x0, x1);
      row.masked = true;
      if (solid) {
        paintSolidRow(y, x0, x1, std::span(ops).first(planes_.size()));
        continue;
      }
      paintRow(row, [&](const PlaneState&) { return PlaneOp{{nullptr, ~Word{0}}, fillCode_}; }, false);
      continue;
    }
    if (masked) row.masked = buildMask(y, x0, x1, true);
    markCoverage(row, true);
    const Operand source = expandOwn(x0, x1, false, sourceD_.data());
    paintRow(row, [&](const PlaneState&) { return PlaneOp{source, maskCode_}; }, false);
  }
}

template <int Bits>
void BandCore<Bits>::maskFill(const BitRows& mask, MaskRun& run) {
  if (!run.known) {
    // maskFill's road to paintSolidMask, which the state alone decides: no write mask and no tag
    // to copy, and solid operations for the bits.
    run.known = true;
    bool solid = !leaveDestination_ && !skipMasks_ && !masksFills();
    if constexpr (Bits > 1 && Bits < 32) solid = solid && !copiesTag();
    run.solid = solid && solidMaskOps(run.ops);
  }
  if (!run.solid) return maskFill(mask);
  finishFill();
  if (mask.width <= 0 || mask.height <= 0) return;
  const Box visible{std::max(mask.x, clipRect_.x0), std::max(mask.y, clipRect_.y0),
                    std::min(mask.x + mask.width - 1, clipRect_.x1), std::min(mask.y + mask.height - 1, clipRect_.y1)};
  if (visible.empty()) return;
  paintSolidMask(mask, visible, std::span(run.ops).first(planes_.size()));
}

template <int Bits>
bool BandCore<Bits>::solidMaskOps(std::array<SolidOp, 4>& ops) const {
  return (Bits >= 8 || Bits == 1) && rop::readsSource(maskCode_) && rop::keepsWhereSourceZero(maskCode_) &&
         planes_.size() <= ops.size() && solidOps(std::span(ops).first(planes_.size()));
}

template <int Bits>
bool BandCore<Bits>::copiesTag() const {
  return format_.tag && planes_.size() == 1 && planes_[0].paint.kind == Paint::Kind::Solid &&
         maskCode_ == rop::kCopyPattern && fillCode_ == rop::kCopyPattern;
}

template <int Bits>
void BandCore<Bits>::maskFillTag(const BitRows& mask, Box visible) {
  const std::int32_t x0 = visible.x0 - x_, x1 = visible.x1 - x_;
  const Word value = planes_[0].paint.solid;
  const std::int64_t bitOfX0 = std::int64_t{visible.x0} - mask.x;
  // A mask with no pattern to merge is its own write mask, or that cut by the clip mask, and the
  // coverage plane takes the write mask's bits.
  const auto rowOf = [rows = mask](std::int32_t y) { return rows.row(y); };
  if (merge_ == MergeRow::None && fetch_ == FetchRow::None)
    return paintTagBits<false>(visible.y0, visible.y1, x0, x1, mask.strideWords, bitOfX0 - (x0 & 31), value, rowOf);
  if (merge_ == MergeRow::Clip)
    return paintTagBits<true>(visible.y0, visible.y1, x0, x1, mask.strideWords, bitOfX0 - (x0 & 31), value, rowOf);
  for (std::int32_t y = visible.y0; y <= visible.y1; ++y) {
    loadOwn(mask.row(y), mask.strideWords, bitOfX0, x0, x1);
    const Row row{y, x0, x1, buildMask(y, x0, x1, true)};
    markCoverage(row, true);
    paintTagRow(row, value, false);
  }
}

template <int Bits>
bool BandCore<Bits>::solidOps(std::span<SolidOp> ops) const {
  // The answer holds until the state changes, and glyphs ask for it one by one.
  if (ops.size() == planes_.size() && ops.size() <= solidOpsCache_.size()) {
    if (!solidOpsKnown_) {
      solidOpsHold_ = workOutSolidOps(std::span(solidOpsCache_).first(ops.size()));
      solidOpsKnown_ = true;
    }
    std::copy_n(solidOpsCache_.begin(), ops.size(), ops.begin());
    return solidOpsHold_;
  }
  return workOutSolidOps(ops);
}

template <int Bits>
bool BandCore<Bits>::workOutSolidOps(std::span<SolidOp> ops) const {
  const Rop& code = fillRop_;
  const bool readsPattern = rop::readsPattern(fillCode_);
  for (std::size_t i = 0; i < planes_.size(); ++i) {
    const Paint& paint = planes_[i].paint;
    if (readsPattern && paint.kind != Paint::Kind::Solid) return false;
    // A bitwise function of the destination alone: its value at 0, and where it follows D.
    const Word p = readsPattern ? paint.solid : 0;
    const Word atZero = code(0, ~Word{0}, p), atOnes = code(~Word{0}, ~Word{0}, p);
    ops[i] = {fillCode_ != rop::kLeaveDestination, atZero, atZero ^ atOnes};
  }
  return true;
}

template <int Bits>
void BandCore<Bits>::paintSolidRow(std::int32_t y, std::int32_t x0, std::int32_t x1, std::span<const SolidOp> ops) {
  // The write mask in mask1_ is a one-row mask on the band's columns.
  paintSolid({mask1_.data(), words1_, x_, y, width_, 1}, {x_ + x0, y, x_ + x1, y}, ops);
}

template <int Bits>
void BandCore<Bits>::paintSolidMask(const BitRows& mask, Box visible, std::span<const SolidOp> ops) {
  if (coverage_) {
    const std::int32_t x0 = visible.x0 - x_, x1 = visible.x1 - x_;
    for (std::int32_t y = visible.y0; y <= visible.y1; ++y) {
      loadOwn(mask.row(y), mask.strideWords, std::int64_t{visible.x0} - mask.x, x0, x1);
      markCoverage(Row{y, x0, x1, false}, true);
    }
  }
  paintSolid(mask, visible, ops);
}

namespace {

// Where a plane's halftone tile lies under a 1-bit mask's rows, as paintOperand finds it: under
// band row y and band word g, tile word (first + g) mod words of tile row y mod height, where
// `first` moves by the tile's row shift from one repeat of its rows down to the next. From the
// mask's first row the walk steps a row at a time, and works out the word under its first group
// again only where the tile's rows start again.
struct MaskTileWalk {
  const Word* line = nullptr;  // the tile row under the band row; null for no tile
  std::int64_t words = 0, at = 0;
  const LevelTile* tile = nullptr;
  std::int64_t row = 0, repeat = 0, column = 0;

  // At page row y, band word `column` (the mask's first group, from the page's first word).
  void start(const LevelTile& of, std::int64_t y, std::int64_t firstColumn) {
    tile = &of;
    words = of.width / PixelLayout<1>::kPerWord;
    column = firstColumn;
    row = floorModulo<std::int64_t>(y, of.height);
    repeat = floorDivide<std::int64_t>(y, of.height);
    line = of.bits + row * of.strideWords;
    at = firstWord();
  }
  void step() {
    if (++row == tile->height) {
      row = 0;
      ++repeat;
      at = firstWord();
    }
    line = tile->bits + row * tile->strideWords;
  }

 private:
  std::int64_t firstWord() const {
    return floorModulo<std::int64_t>(column - repeat * (tile->rowShift / PixelLayout<1>::kPerWord), words);
  }
};

// The planes that a 1-bit mask's tiled paint walks at most.
constexpr std::size_t kMaxTiledPlanes = 4;

// Whether the code, with a source of ones, gives the pattern whatever the destination.
bool copiesPattern(const Rop& code) {
  return code(0, ~Word{0}, 0) == 0 && code(~Word{0}, ~Word{0}, 0) == 0 && code(0, ~Word{0}, ~Word{0}) == ~Word{0} &&
         code(~Word{0}, ~Word{0}, ~Word{0}) == ~Word{0};
}

}  // namespace

template <int Bits>
bool BandCore<Bits>::paintTiledMask(const BitRows& mask, Box visible) {
  if constexpr (Bits != 1) {
    return false;
  } else {
    const bool readsPattern = rop::readsPattern(maskCode_);
    const auto paintsByWord = [&](const PlaneState& plane) {
      return !readsPattern || plane.paint.kind == Paint::Kind::Solid || plane.paint.kind == Paint::Kind::Tile;
    };
    if (planes_.size() > kMaxTiledPlanes || !std::all_of(planes_.begin(), planes_.end(), paintsByWord)) return false;
    const std::int32_t x0 = visible.x0 - x_, x1 = visible.x1 - x_, g0 = x0 >> 5, g1 = x1 >> 5;
    frontierKnown_ = false;
    if (holding_) noteDrawn(visible.y0 - y_, visible.y1 - y_, x0, x1);
    const Rop& code = kRops[maskCode_];
    // A clean plane that the mask's code would only give the byte it holds is left as it is.
    std::uint32_t leftOut = 0;
    for (std::size_t p = 0; p < planes_.size(); ++p) {
      PlaneState& plane = planes_[p];
      const bool constant = !readsPattern || plane.paint.kind == Paint::Kind::Solid;
      if (plane.clean && constant && keepsHeld(code, ~Word{0}, readsPattern ? plane.paint.solid : 0))
        leftOut |= std::uint32_t{1} << p;
      else
        plane.clean = false;
    }
    const Word left = leftMask1(x0 & 31), right = rightMask1(x1 & 31);
    const std::int64_t bitOfG0 = std::int64_t{visible.x0} - mask.x - (x0 & 31);
    // Where the code gives the pattern wherever it paints, as text's codes do, a pixel takes it.
    const bool copies = copiesPattern(code);
    std::array<MaskTileWalk, kMaxTiledPlanes> walks{};
    for (std::size_t i = 0; i < planes_.size(); ++i)
      if (readsPattern && planes_[i].paint.kind == Paint::Kind::Tile)
        walks[i].start(planes_[i].paint.tile, visible.y0, (std::int64_t{x_} >> Layout::kShift) + g0);
    for (std::int32_t y = visible.y0; y <= visible.y1; ++y) {
      const std::int32_t bandRow = y - y_;
      Word* cov = coverage_ ? coverage_->data + std::int64_t{bandRow} * coverage_->strideWords : nullptr;
      copyBitsAt(mask.row(y), mask.strideWords, bitOfG0, own1_.data() + g0, g1 - g0 + 1);
      own1_[g0] &= left;
      own1_[g1] &= right;
      if (cov != nullptr)
        for (std::int32_t g = g0; g <= g1; ++g) cov[g] |= own1_[g];
      for (std::size_t i = 0; i < planes_.size(); ++i) {
        if ((leftOut >> i & 1) != 0) continue;
        const PlaneState& plane = planes_[i];
        Word* d = plane.target.data + std::int64_t{bandRow} * plane.target.strideWords;
        MaskTileWalk& walk = walks[i];
        const auto paint = [&](std::int32_t g, Word p) {
          const Word m = own1_[g];
          if (m != 0) d[g] = ((copies ? p : code(d[g], ~Word{0}, p)) & m) | (d[g] & ~m);
        };
        if (walk.line == nullptr) {
          const Word solid = readsPattern ? plane.paint.solid : 0;
          for (std::int32_t g = g0; g <= g1; ++g) paint(g, solid);
          continue;
        }
        for (std::int64_t g = g0, at = walk.at; g <= g1; ++g) {
          paint(static_cast<std::int32_t>(g), walk.line[at]);
          if (++at == walk.words) at = 0;
        }
        walk.step();
      }
    }
    return true;
  }
}

template <int Bits>
void BandCore<Bits>::paintSolid(const BitRows& mask, Box visible, std::span<const SolidOp> ops) {
  // At 2 and 4 bits a mask word spans several words of the plane, and maskFill never comes here.
  if constexpr (Bits == 2 || Bits == 4) return;
  // The masks of a state paint the planes that its fills do, kept from one to the next.
  const std::int32_t top = visible.y0 - y_;
  const FillPlanes& planes = solidFillPlanes(ops, top, visible.y1 - y_);
  if (planes.count == 0) return;
  if (holding_ && planes.changes && cells_ != nullptr)
    noteDrawn(top, visible.y1 - y_, visible.x0 - x_, visible.x1 - x_);
  SolidJob job;
  for (std::size_t p = 0; p < job.rows.size(); ++p) {
    const bool used = p < planes.count;
    job.rows[p] = used ? planes.data[p] + std::int64_t{top} * planes.strides[p] : nullptr;
    job.strides[p] = planes.strides[p];
    job.ops[p] = {planes.ops[p].first, planes.ops[p].keep};
  }
  job.count = planes.count;
  job.mask = mask;
  job.firstRow = visible.y0;
  job.rowCount = visible.y1 - visible.y0 + 1;
  job.bitOfX0 = std::int64_t{visible.x0} - mask.x;
  job.x0 = visible.x0 - x_;
  job.x1 = visible.x1 - x_;
  const auto byteWise = [](Word word) { return word == (word & 0xFF) * 0x01010101u; };
  if (Bits >= 8 && mask.bytes != nullptr &&
      (Bits == 32 || std::all_of(job.ops.begin(), job.ops.begin() + static_cast<std::ptrdiff_t>(job.count),
                                 [&](SolidWordOp op) { return byteWise(op.first) && byteWise(op.keep); }))) {
    job.byteStride = mask.width;
    job.bytes = mask.bytes + std::int64_t{visible.y0 - mask.y} * mask.width + (visible.x0 - mask.x);
    if (mask.spans != nullptr) {
      job.spans = mask.spans + 2 * std::int64_t{visible.y0 - mask.y};
      job.spanOrigin = mask.x - x_;
    }
    job.maskedStores = maskedStores_;
  }
  if constexpr (Bits == 32) {
    if (frontierKnown_) {
      job.frontier = frontier_.data() + (visible.y0 - y_);
      job.clear = clear_;
    }
    if (paintSolidJob<Bits>(job) || job.frontier == nullptr) return;
    // Any other loop may change every pixel of the box.
    for (std::int32_t r = 0; r < job.rowCount; ++r) job.frontier[r] = std::max(job.frontier[r], job.x1);
  } else if constexpr (Bits == 1 || Bits == 8) {
    static_cast<void>(paintSolidJob<Bits>(job));
  }
}

template <int Bits>
bool BandCore<Bits>::solidFills(std::span<SolidOp, 4> ops) const {
  if (format_.tag || masksFills() || planes_.size() > ops.size()) return false;
  return solidOps(ops.first(planes_.size()));
}

template <int Bits>
inline bool BandCore<Bits>::fillsSolid() {
  frontierKnown_ = false;
  if (!solidKnown_) {
    solidFills_ = solidFills(solidOps_);
    solidKnown_ = true;
    fillPlanesKnown_ = false;
  }
  return solidFills_;
}

template <int Bits>
void BandCore<Bits>::fillBatch(const RowBatch& rows) {
  // Only the tag rows' own road joins the tags that wait (the tag plane fills no other way solid).
  if (tagsWaitTop_ <= tagsWaitBottom_ && !fillsTagRows()) writeWaitingTags();
  if (fillsSolid()) return fillSolidBatch(rows, std::span(solidOps_).first(planes_.size()));
  if (Bits < 8 && tileRuns_ && !masksFills() && planes_.size() <= 4) return fillTileBatch(rows);
  if (fillsTagRows()) return fillTagBatch(rows);
  for (std::int32_t i = 0; i < rows.count; ++i)
    if (rows.x0[i] <= rows.x1[i]) fillRun(rows.y + i, rows.x0[i] + x_, rows.x1[i] + x_);
}

template <int Bits>
inline bool BandCore<Bits>::fillsTagRows() const {
  // fillRun's way to paintTagRow, with no write mask (masksFills() false) and no tile runs.
  return Bits > 1 && Bits < 8 && format_.tag && !tileRuns_ && planes_.size() == 1 &&
         planes_[0].paint.kind == Paint::Kind::Solid && fillCode_ == rop::kCopyPattern && !masksFills();
}

template <int Bits>
void BandCore<Bits>::fillTagBatch(const RowBatch& rows) {
  // paintTagRow for each row that has pixels: below 8 bits a row's note of the drawn rows only
  // widens the dirty rows, so the first and the last row note them once; the coverage marks and
  // the plane's words are the row's alone, and wait where fills wait.
  std::int32_t first = 0, last = rows.count - 1;
  while (first <= last && rows.x0[first] > rows.x1[first]) ++first;
  if (first > last) return;
  while (rows.x0[last] > rows.x1[last]) --last;
  frontierKnown_ = false;
  const std::int32_t top = rows.y - y_;
  if constexpr (Bits < 8)
    if (holding_) noteDrawn(top + first, top + last, 0, width_ - 1);
  PlaneState& plane = planes_[0];
  plane.clean = false;
  const Word value = plane.paint.solid;
  if (tagsWait_) {
    if (value != tagsWaitValue_) writeWaitingTags();
    tagsWaitValue_ = value;
    tagsWaitTop_ = std::min(tagsWaitTop_, top + first);
    tagsWaitBottom_ = std::max(tagsWaitBottom_, top + last);
    for (std::int32_t i = first; i <= last; ++i)
      if (rows.x0[i] <= rows.x1[i]) joinTagRow(tagRuns_.data() + std::int64_t{top + i} * 4, rows.x0[i], rows.x1[i]);
    return;
  }
  for (std::int32_t i = first; i <= last; ++i)
    if (rows.x0[i] <= rows.x1[i]) copyTagRow(top + i, rows.x0[i], rows.x1[i], value);
}

template <int Bits>
inline void BandCore<Bits>::copyTagRow(std::int32_t row, std::int32_t x0, std::int32_t x1, Word value) {
  markCoverage(Row{y_ + row, x0, x1, false});
  copyTagWords(planes_[0].target.data + std::int64_t{row} * planes_[0].target.strideWords, x0 >> Layout::kShift,
               x1 >> Layout::kShift, Layout::leftMask(x0 & (kPerWord - 1)), Layout::rightMask(x1 & (kPerWord - 1)),
               value);
}

template <int Bits>
inline void BandCore<Bits>::joinTagRow(std::int32_t* runs, std::int32_t x0, std::int32_t x1) {
  const auto joins = [&](std::int32_t* run) {
    if (x0 > run[1] + 1 || x1 + 1 < run[0]) return false;
    run[0] = std::min(run[0], x0);
    run[1] = std::max(run[1], x1);
    return true;
  };
  if (joins(runs + 2) || joins(runs)) return;
  if (runs[0] <= runs[1])
    copyTagRow(static_cast<std::int32_t>((runs - tagRuns_.data()) / 4), runs[0], runs[1], tagsWaitValue_);
  runs[0] = runs[2];
  runs[1] = runs[3];
  runs[2] = x0;
  runs[3] = x1;
}

template <int Bits>
void BandCore<Bits>::writeWaitingTags() {
  for (std::int32_t row = tagsWaitTop_; row <= tagsWaitBottom_; ++row) {
    std::int32_t* runs = tagRuns_.data() + std::int64_t{row} * 4;
    for (std::int32_t* run = runs; run != runs + 4; run += 2) {
      if (run[0] <= run[1]) copyTagRow(row, run[0], run[1], tagsWaitValue_);
      run[0] = RowBatch::kNone;
      run[1] = kNoRun;
    }
  }
  tagsWaitTop_ = std::numeric_limits<std::int32_t>::max();
  tagsWaitBottom_ = -1;
}

template <int Bits>
void BandCore<Bits>::letFillsWait() {
  fillsWait_ = true;
  // Without memory for the runs, tag rows are written as they come.
  if (Bits > 1 && Bits < 8 && format_.tag && !tagsWait_ && height_ > 0 &&
      tagRuns_.allocate(memory_, static_cast<std::size_t>(height_) * 4)) {
    for (std::size_t i = 0; i < tagRuns_.size(); i += 2) {
      tagRuns_.data()[i] = RowBatch::kNone;
      tagRuns_.data()[i + 1] = kNoRun;
    }
    tagsWait_ = true;
  }
}

template <int Bits>
inline Box BandCore<Bits>::markBatch(const RowBatch& rows) {
  // The first and the last row painted, found from the ends: most batches start and end with one.
  std::int32_t first = 0, last = rows.count - 1;
  while (first <= last && rows.x0[first] > rows.x1[first]) ++first;
  if (first > last) return Box{};
  while (rows.x0[last] > rows.x1[last]) --last;
  std::int32_t left = 0, right = width_ - 1;
  if (Bits >= 8 && cells_ != nullptr) {
    left = rows.left;
    right = rows.right;
  }
  if (coverage_)
    for (std::int32_t i = first; i <= last; ++i)
      if (rows.x0[i] <= rows.x1[i]) markCoverage(Row{rows.y + i, rows.x0[i], rows.x1[i], false});
  return Box{left, first, right, last};
}

template <int Bits>
void BandCore<Bits>::keepFillPlanes(std::span<const SolidOp> ops) {
  // Where the planes hold a known byte, a plane that the operation would only set to it keeps
  // holding it everywhere: a clean plane is left as it is, and no plane's rows turn dirty for it.
  const std::optional<Word> held =
      holding_ && heldValue_ ? std::optional<Word>(Word{*heldValue_} * 0x01010101u) : std::nullopt;
  FillPlanes planes;
  for (std::size_t p = 0; p < planes_.size(); ++p) {
    if (!ops[p].paints) continue;
    const bool setsHeld = held && ops[p].keep == 0 && ops[p].first == *held;
    if (setsHeld && planes_[p].clean) {
      planes.skipped |= std::uint32_t{1} << p;
      continue;
    }
    if (!setsHeld) {
      planes_[p].clean = false;
      planes.changes = true;
    }
    planes.data[planes.count] = planes_[p].target.data;
    planes.strides[planes.count] = planes_[p].target.strideWords;
    planes.ops[planes.count++] = ops[p];
  }
  const auto setsBytes = [](const SolidOp& op) { return op.keep == 0 && op.first == (op.first & 0xFF) * 0x01010101u; };
  planes.bytes =
      Bits == 8 && planes.count > 1 &&
      std::all_of(planes.ops.begin(), planes.ops.begin() + static_cast<std::ptrdiff_t>(planes.count), setsBytes);
  planes.sharedStride =
      std::all_of(planes.strides.begin(), planes.strides.begin() + static_cast<std::ptrdiff_t>(planes.count),
                  [&](std::int64_t stride) { return stride == planes.strides[0]; });
  fillPlanes_ = planes;
  fillPlanesKnown_ = true;
}

template <int Bits>
inline const typename BandCore<Bits>::FillPlanes& BandCore<Bits>::solidFillPlanes(std::span<const SolidOp> ops,
                                                                                  std::int32_t top,
                                                                                  std::int32_t bottom) {
  // The planes kept from the last batch hold while those they leave out are still clean; the
  // planes they paint were marked changed when they were chosen, and only fillPlanes() and
  // holdPlanes() mark a plane clean again, which then chooses anew.
  bool kept = fillPlanesKnown_;
  for (std::uint32_t skipped = fillPlanes_.skipped; kept && skipped != 0; skipped &= skipped - 1)
    kept = planes_[static_cast<std::size_t>(std::countr_zero(skipped))].clean;
  if (!kept) keepFillPlanes(ops);
  if (holding_ && fillPlanes_.changes) {
    // The columns are noted as the rows are painted.
    dirtyTop_ = std::min(dirtyTop_, top);
    dirtyBottom_ = std::max(dirtyBottom_, bottom);
  }
  return fillPlanes_;
}

template <int Bits>
void BandCore<Bits>::fillSolidRect(std::int32_t top, std::int32_t bottom, std::int32_t x0, std::int32_t x1) {
  const FillPlanes& planes = solidFillPlanes(std::span(solidOps_).first(planes_.size()), top, bottom);
  if (coverage_)
    for (std::int32_t row = top; row <= bottom; ++row) markCoverage(Row{row + y_, x0, x1, false});
  const bool cells = Bits >= 8 && holding_ && planes.changes && cells_ != nullptr;
  // Each plane's rows one after the other, the words and masks of a row serving every row; a
  // single row, the most common, takes none of the loops' set-up.
  const auto paint = [&](const std::int64_t count) {
    for (std::size_t p = 0; p < planes.count; ++p) {
      const std::int64_t stride = planes.strides[p];
      Word* d = planes.data[p] + std::int64_t{top} * stride;
      const Word first = planes.ops[p].first, keep = planes.ops[p].keep;
      if constexpr (Bits >= 8) {
        // solidPlaneRows' stores of a plain colour of whole bytes.
        if (keep == 0 && (Bits == 32 || first == (first & 0xFF) * 0x01010101u)) {
          if constexpr (Bits == 32)
            setWordRows(d + x0, stride, count, x1 - x0 + 1, first);
          else
            for (std::int64_t i = 0; i < count; ++i, d += stride)
              setBytes(reinterpret_cast<std::uint8_t*>(d) + x0, x1 - x0 + 1, static_cast<std::uint8_t>(first));
          continue;
        }
      }
      solidRowsOfFew<Bits>(d, stride, count, SolidRowWords<Bits>(x0, x1), first, keep);
    }
  };
  if (top != bottom) {
    paint(std::int64_t{bottom} - top + 1);
    if (cells) markCells(top, bottom, x0, x1);
    return;
  }
  paint(1);
  if (!cells) return;
  // markCells for the one row.
  const std::int32_t c0 = x0 >> 5, c1 = x1 >> 5;
  for (std::int32_t w = c0 >> 5; w <= c1 >> 5; ++w) {
    Word bits = ~Word{0};
    if (w == c0 >> 5) bits &= leftMask1(c0 & 31);
    if (w == c1 >> 5) bits &= rightMask1(c1 & 31);
    cells_[std::int64_t{w} * height_ + top] |= bits;
  }
}

template <int Bits>
void BandCore<Bits>::fillSolidBatch(const RowBatch& rows, std::span<const SolidOp> ops) {
  const std::int32_t top = rows.y - y_;
  const FillPlanes& planes = solidFillPlanes(ops, top, top + rows.count - 1);
  const bool dirties = holding_ && planes.changes && cells_ != nullptr;
  const Box painted = markBatch(rows);
  if (planes.bytes) {
    // At 8 bits, where every plane only sets bytes, the rows are walked once for all the planes.
    std::array<std::uint8_t*, 4> at{};
    std::array<std::int64_t, 4> strideBytes{};
    std::array<std::uint8_t, 4> values{};
    for (std::size_t p = 0; p < planes.count; ++p) {
      at[p] = reinterpret_cast<std::uint8_t*>(planes.data[p] + std::int64_t{top} * planes.strides[p]);
      strideBytes[p] = planes.strides[p] * std::int64_t{sizeof(Word)};
      values[p] = static_cast<std::uint8_t>(planes.ops[p].first);
    }
    const auto paint = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
      setBytesOfPlanes<N>(at, strideBytes[0], values, rows.x0.data(), rows.x1.data(), rows.count);
    };
    if (!planes.sharedStride) {
      for (std::size_t p = 0; p < planes.count; ++p)
        setBytesOfPlanes<1>({at[p]}, strideBytes[p], {values[p]}, rows.x0.data(), rows.x1.data(), rows.count);
    } else if (planes.count == 4)
      paint(std::integral_constant<std::size_t, 4>{});
    else if (planes.count == 3)
      paint(std::integral_constant<std::size_t, 3>{});
    else
      paint(std::integral_constant<std::size_t, 2>{});
  } else if (Bits < 8 && planes.sharedStride && planes.count > 1) {
    // Below 8 bits too the rows are walked once for all the planes.
    std::array<Word*, 4> at{};
    std::array<Word, 4> first{}, keep{};
    for (std::size_t p = 0; p < planes.count; ++p) {
      at[p] = planes.data[p] + std::int64_t{top} * planes.strides[p];
      first[p] = planes.ops[p].first, keep[p] = planes.ops[p].keep;
    }
    const auto paint = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
      solidRowsOfPlanes<Bits, N>(at, planes.strides[0], rows.x0.data(), rows.x1.data(), rows.count, first, keep);
    };
    if (planes.count == 4)
      paint(std::integral_constant<std::size_t, 4>{});
    else if (planes.count == 3)
      paint(std::integral_constant<std::size_t, 3>{});
    else
      paint(std::integral_constant<std::size_t, 2>{});
  } else {
    for (std::size_t p = 0; p < planes.count; ++p)
      solidPlaneRows<Bits>(planes.data[p] + std::int64_t{top} * planes.strides[p], planes.strides[p], rows.x0.data(),
                           rows.x1.data(), rows.count, planes.ops[p].first, planes.ops[p].keep);
  }
  // The dirty cells take the box of the rows painted, once.
  if (dirties && !painted.empty()) noteDrawn(top, top + rows.count - 1, painted.x0, painted.x1);
}

namespace {

// One plane's rows in a batch of tile fills: where they start in the plane and, for a tile paint,
// the tile row and its number of rows left to the tile's next repeat, with the phase and offset
// of tileLine(); a solid paint is its one word.
struct TilePlaneRows {
  Word* d;
  std::int64_t stride;
  const Word* line;  // the tile row, or the solid word
  const Word* bits;
  std::int64_t words, shift, tileStride;
  std::int64_t phase, offset;
  std::int32_t height, untilRepeat;
  bool tile;
};

// One row of a batch in one plane: words w0 to w0 + n - 1 of the row, the first under `left` and
// the last under `right`. A row's first word in the tile is its first band word plus `offset`,
// reduced into the tile; a reduction moves the offset, so that the next rows of nearby words need
// none, and one unsigned comparison tells whether a row does.
template <bool Copies>
[[gnu::always_inline]] inline void paintRowWords(Word* d, const Word* line, std::int64_t words, std::int64_t k,
                                                 std::int32_t n, Word left, Word right, const TileOp& op) {
  // Most rows of a thin stroke lie in one word or two: painted here, the longer ones out of line,
  // so that the walk keeps its numbers in registers.
  if (n == 1) {
    paintTileRow<Copies>(d, line, words, k, 1, left, right, op);
  } else if (n == 2) {
    paintTileRow<Copies>(d, line, words, k, 1, left, ~Word{0}, op);
    paintTileRow<Copies>(d + 1, line, words, k + 1 == words ? 0 : k + 1, 1, ~Word{0}, right, op);
  } else {
    paintTileRowApart<Copies>(d, line, words, k, n, left, right, op);
  }
}

template <bool Copies, bool Tile>
[[gnu::always_inline]] inline void paintPlaneRow(TilePlaneRows& plane, std::int32_t w0, std::int32_t n, Word left,
                                                 Word right, const TileOp& op) {
  std::int64_t words = 1, k = 0;
  if (Tile || plane.tile) {
    words = plane.words;
    k = plane.offset + w0;
    if (static_cast<std::uint64_t>(k) >= static_cast<std::uint64_t>(words)) {
      k = wrapTileWord(k, words);
      plane.offset = k - w0;
    }
  }
  paintRowWords<Copies>(plane.d + w0, plane.line, words, k, n, left, right, op);
}

// A plane's walk moved down a row.
template <bool Tile>
[[gnu::always_inline]] inline void stepPlaneRow(TilePlaneRows& plane) {
  plane.d += plane.stride;
  if (!Tile && !plane.tile) return;
  if (--plane.untilRepeat == 0) {
    plane.untilRepeat = plane.height;
    plane.phase = wrapTileWord(plane.phase - plane.shift, plane.words);
    plane.offset -= plane.shift;
    plane.line = plane.bits;
  } else {
    plane.line += plane.tileStride;
  }
}

// `rows` rows down from `d`, one word or two (`n`) of each under the masks m0 and m1, painted from
// the paint words at k0 and k1 of `line`, which steps `lineStride` words a row: the edges of
// paintTileRow, a plane's rows one after another.
template <bool Copies>
[[gnu::always_inline]] inline void paintColumnRows(Word* d, std::int64_t stride, const Word* line,
                                                   std::int64_t lineStride, std::int64_t k0, std::int64_t k1,
                                                   std::int32_t n, Word m0, Word m1, std::int32_t rows,
                                                   const TileOp& op) {
  const auto code = [&](Word dw, Word p) {
    if constexpr (Copies)
      return p;
    else
      return ((op.zeroFirst ^ (dw & op.zeroKeep)) & ~p) | ((op.oneFirst ^ (dw & op.oneKeep)) & p);
  };
  const auto edge = [&](Word& w, Word p, Word m) { w = (code(w, p) & m) | (w & ~m); };
  if (n == 1) {
#pragma GCC unroll 4
    for (std::int32_t r = 0; r < rows; ++r, d += stride, line += lineStride) edge(d[0], line[k0], m0);
  } else {
    for (std::int32_t r = 0; r < rows; ++r, d += stride, line += lineStride) {
      edge(d[0], line[k0], m0);
      edge(d[1], line[k1], m1);
    }
  }
}

// paintPlaneRow for `rows` rows of the same words and masks, from the plane's row on, leaving the
// plane's walk at the last of them, as paintPlaneRow and stepPlaneRow leave it row by row: within
// a repeat of the tile its words are the same, so the rows of each repeat go in one loop.
template <bool Copies, bool Tile>
[[gnu::always_inline]] inline void paintPlaneColumn(TilePlaneRows& plane, std::int32_t w0, std::int32_t n, Word left,
                                                    Word right, std::int32_t rows, const TileOp& op) {
  const Word m0 = n == 1 ? left & right : left;
  Word* d = plane.d + w0;
  if (!Tile && !plane.tile) {
    paintColumnRows<Copies>(d, plane.stride, plane.line, 0, 0, 0, n, m0, right, rows, op);
    plane.d += std::int64_t{rows - 1} * plane.stride;
    return;
  }
  for (;;) {
    const std::int64_t words = plane.words;
    std::int64_t k = plane.offset + w0;
    if (static_cast<std::uint64_t>(k) >= static_cast<std::uint64_t>(words)) {
      k = wrapTileWord(k, words);
      plane.offset = k - w0;
    }
    const std::int32_t some = std::min(rows, plane.untilRepeat);
    paintColumnRows<Copies>(d, plane.stride, plane.line, plane.tileStride, k, k + 1 == words ? 0 : k + 1, n, m0, right,
                            some, op);
    rows -= some;
    if (rows == 0) {
      plane.d += std::int64_t{some - 1} * plane.stride;
      plane.line += std::int64_t{some - 1} * plane.tileStride;
      plane.untilRepeat -= some - 1;
      return;
    }
    // On into the tile's next repeat, as stepPlaneRow goes.
    d += std::int64_t{some} * plane.stride;
    plane.d += std::int64_t{some} * plane.stride;
    plane.untilRepeat = plane.height;
    plane.phase = wrapTileWord(plane.phase - plane.shift, plane.words);
    plane.offset -= plane.shift;
    plane.line = plane.bits;
  }
}

// A plane's walk for a batch of tile fills, from its first band row `top` and its paint's word or
// the tile row of the batch's first row (tileLine()'s).
template <typename PlaneState>
[[gnu::always_inline]] inline TilePlaneRows planeRows(PlaneState& plane, const Word* line, std::int32_t top) {
  const bool tile = plane.paint.kind == std::remove_cvref_t<decltype(plane.paint)>::Kind::Tile;
  const std::int64_t stride = plane.target.strideWords;
  return TilePlaneRows{plane.target.data + std::int64_t{top} * stride,
                       stride,
                       tile ? line : &plane.paint.solid,
                       plane.paint.tile.bits,
                       plane.walk.words,
                       plane.walk.shiftWords,
                       plane.paint.tile.strideWords,
                       plane.walk.phase,
                       plane.walk.offset,
                       plane.paint.tile.height,
                       plane.paint.tile.height - plane.walk.row,
                       tile};
}

// The plane keeps the walk at the batch's last row, page row `last`.
template <typename PlaneState>
[[gnu::always_inline]] inline void keepPlaneRows(PlaneState& plane, const TilePlaneRows& rows, std::int32_t last) {
  plane.clean = false;
  if (!rows.tile) return;
  plane.walk.y = last;
  plane.walk.row = rows.height - rows.untilRepeat;
  plane.walk.phase = rows.phase;
  plane.walk.offset = rows.offset;
}

// The batch's rows in up to four planes at once, each row's words and masks found once for all of
// them (planeRows() gives each plane's walk, which the plane keeps after the batch's last row).
// The walks are locals, out of reach of the stores into the planes, so that they stay in
// registers; with `Tiles` every plane paints a tile. The batch paints a row, so it has one; the
// tiles step down between rows.
template <int Bits, bool Copies, bool Tiles, typename PlaneState, std::size_t... P>
void paintTilePlaneRows(std::index_sequence<P...>, PlaneState* const* planes, const Word* const* lines,
                        std::int32_t top, std::int32_t y, const std::int32_t* x0s, const std::int32_t* x1s,
                        std::int32_t count, const TileOp& op) {
  using Layout = PixelLayout<Bits>;
  constexpr int kPerWord = Layout::kPerWord;
  std::array<TilePlaneRows, sizeof...(P)> at{planeRows(*planes[P], lines[P], top)...};
  for (std::int32_t i = 0;;) {
    const std::int32_t x0 = x0s[i], x1 = x1s[i];
    if (x0 <= x1) {
      const std::int32_t w0 = x0 >> Layout::kShift;
      const Word left = Layout::leftMask(x0 & (kPerWord - 1)), right = Layout::rightMask(x1 & (kPerWord - 1));
      const std::int32_t n = (x1 >> Layout::kShift) - w0 + 1;
      (paintPlaneRow<Copies, Tiles>(at[P], w0, n, left, right, op), ...);
    }
    if (++i == count) break;
    (stepPlaneRow<Tiles>(at[P]), ...);
  }
  (keepPlaneRows(*planes[P], at[P], y + count - 1), ...);
}

// A batch of one row, as a span is, band columns x0 to x1 of band row `top`: each plane's row
// painted straight from its walk, which tileLine() has moved to the row, and left there with the
// offset that the row's words gave it, as paintTilePlaneRows leaves it, without a walk to copy
// in and out.
template <int Bits, bool Copies, typename PlaneState>
[[gnu::noinline]] void paintTileSpan(PlaneState* const* planes, const Word* const* lines, std::size_t count,
                                     std::int32_t top, std::int32_t x0, std::int32_t x1, const TileOp& op) {
  using Layout = PixelLayout<Bits>;
  constexpr int kPerWord = Layout::kPerWord;
  const std::int32_t w0 = x0 >> Layout::kShift;
  const Word left = Layout::leftMask(x0 & (kPerWord - 1)), right = Layout::rightMask(x1 & (kPerWord - 1));
  const std::int32_t n = (x1 >> Layout::kShift) - w0 + 1;
  for (std::size_t p = 0; p < count; ++p) {
    PlaneState& plane = *planes[p];
    plane.clean = false;
    Word* d = plane.target.data + std::int64_t{top} * plane.target.strideWords + w0;
    if (plane.paint.kind != std::remove_cvref_t<decltype(plane.paint)>::Kind::Tile) {
      paintRowWords<Copies>(d, &plane.paint.solid, 1, 0, n, left, right, op);
      continue;
    }
    const std::int64_t words = plane.walk.words;
    std::int64_t k = plane.walk.offset + w0;
    if (static_cast<std::uint64_t>(k) >= static_cast<std::uint64_t>(words)) {
      k = wrapTileWord(k, words);
      plane.walk.offset = k - w0;
    }
    paintRowWords<Copies>(d, lines[p], words, k, n, left, right, op);
  }
}

// A narrow rectangle of fewer rows costs more a plane at a time than row by row.
constexpr std::int32_t kColumnRows = 4;

// paintTilePlaneRows for a batch of `count` rows that are all band columns x0 to x1, in one word
// or two: each plane's rows in turn. Out of line, so that the batches of other shapes take none of
// its set-up.
template <int Bits, bool Copies, bool Tiles, typename PlaneState, std::size_t... P>
[[gnu::noinline]] void paintTilePlaneColumn(std::index_sequence<P...>, PlaneState* const* planes,
                                            const Word* const* lines, std::int32_t top, std::int32_t y, std::int32_t x0,
                                            std::int32_t x1, std::int32_t count, const TileOp& op) {
  using Layout = PixelLayout<Bits>;
  constexpr int kPerWord = Layout::kPerWord;
  const std::int32_t w0 = x0 >> Layout::kShift;
  const Word left = Layout::leftMask(x0 & (kPerWord - 1)), right = Layout::rightMask(x1 & (kPerWord - 1));
  const std::int32_t n = (x1 >> Layout::kShift) - w0 + 1;
  const auto paint = [&](PlaneState& plane, const Word* line) {
    TilePlaneRows rows = planeRows(plane, line, top);
    paintPlaneColumn<Copies, Tiles>(rows, w0, n, left, right, count, op);
    keepPlaneRows(plane, rows, y + count - 1);
  };
  (paint(*planes[P], lines[P]), ...);
}

}  // namespace

template <int Bits>
void BandCore<Bits>::fillTileBatch(const RowBatch& rows) {
  const Box painted = markBatch(rows);
  if (painted.empty()) return;
  const std::int32_t top = rows.y - y_;
  if (holding_) noteDrawn(top + painted.y0, top + painted.y1, painted.x0, painted.x1);
  // The copy reads no code. Else the code under a source of full ink is a function of D and the
  // paint word P: D' = first[P] XOR (D AND keep[P]), bit by bit.
  const bool copies = fillCode_ == rop::kCopyPattern;
  TileOp op;
  if (!copies) {
    const Word zeroFirst = fillRop_(0, ~Word{0}, 0), oneFirst = fillRop_(0, ~Word{0}, ~Word{0});
    op = TileOp{zeroFirst, zeroFirst ^ fillRop_(~Word{0}, ~Word{0}, 0), oneFirst,
                oneFirst ^ fillRop_(~Word{0}, ~Word{0}, ~Word{0})};
  }
  // Every plane at once (fillBatch leaves more than four to fillRun), but a clean plane that the
  // fill would leave as it is, as the solid fills leave it: the batch's code of D and P is the
  // fill's under a source of full ink.
  std::array<PlaneState*, 4> planes{};
  std::array<const Word*, 4> lines{};
  std::size_t count = 0;
  bool tiles = true;  // every plane painted paints a tile
  for (PlaneState& plane : planes_) {
    if (plane.paint.kind == Paint::Kind::Tile) {
      lines[count] = tileLine(plane, rows.y);
    } else {
      if (plane.clean && keepsHeld(fillRop_, ~Word{0}, plane.paint.solid)) continue;
      tiles = false;
    }
    planes[count++] = &plane;
  }
  // A narrow rectangle's rows, such as a gradient's step across a bar, take the same words of the
  // tile in every row of one of its repeats: painted a plane at a time, a repeat's rows in one loop.
  if (rows.count == 1) {
    if (copies) return paintTileSpan<Bits, true>(planes.data(), lines.data(), count, top, rows.x0[0], rows.x1[0], op);
    return paintTileSpan<Bits, false>(planes.data(), lines.data(), count, top, rows.x0[0], rows.x1[0], op);
  }
  const bool column = rows.uniform && rows.count >= kColumnRows && rows.x0[0] <= rows.x1[0] &&
                      (rows.x1[0] >> Layout::kShift) - (rows.x0[0] >> Layout::kShift) < 2;
  const auto paint = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
    const auto run = [&](auto copy, auto tile) {
      if (column)
        paintTilePlaneColumn<Bits, decltype(copy)::value, decltype(tile)::value>(
            std::make_index_sequence<N>{}, planes.data(), lines.data(), top, rows.y, rows.x0[0], rows.x1[0], rows.count,
            op);
      else
        paintTilePlaneRows<Bits, decltype(copy)::value, decltype(tile)::value>(
            std::make_index_sequence<N>{}, planes.data(), lines.data(), top, rows.y, rows.x0.data(), rows.x1.data(),
            rows.count, op);
    };
    if (copies && tiles)
      run(std::true_type{}, std::true_type{});
    else if (copies)
      run(std::true_type{}, std::false_type{});
    else if (tiles)
      run(std::false_type{}, std::true_type{});
    else
      run(std::false_type{}, std::false_type{});
  };
  switch (count) {
    case 0: break;
    case 1: paint(std::integral_constant<std::size_t, 1>{}); break;
    case 2: paint(std::integral_constant<std::size_t, 2>{}); break;
    case 3: paint(std::integral_constant<std::size_t, 3>{}); break;
    default: paint(std::integral_constant<std::size_t, 4>{}); break;
  }
}

template <int Bits>
void BandCore<Bits>::loadCoverage(const RasterView& raster, std::int32_t y, std::int32_t x0, std::int32_t x1) {
  const SamplePlane& coverage = *raster.coverage;
  const std::int64_t row = coverageRowIndex(std::int64_t{y} - raster.y, coverage.height, raster.height);
  const auto* bits = reinterpret_cast<const Word*>(coverage.data + row * coverage.stride);
  const std::int64_t words = (coverage.stride + 3) / 4;
  const std::int64_t first = std::int64_t{x_} + x0 - raster.x;
  if (coverage.width >= raster.width) return loadOwn(bits, words, first, x0, x1);
  // A narrower plane is stretched: each visible column takes its own sample.
  for (std::int32_t w = x0 >> 5; w <= x1 >> 5; ++w) own1_[w] = 0;
  for (std::int32_t x = x0; x <= x1; ++x) {
    const std::int64_t column = coverageIndex(first + (x - x0), coverage.width, raster.width);
    if (((bits[column >> 5] >> (31 - (column & 31))) & 1) != 0) own1_[x >> 5] |= Word{1} << (31 - (x & 31));
  }
}

template <int Bits>
bool BandCore<Bits>::coverageCoversRun(const RasterView& raster, std::int32_t y, std::int32_t x0,
                                       std::int32_t x1) const {
  // Column x of the run is bit first + x - x0 of the plane's row, as loadOwn reads it; a stretched
  // plane is left to loadCoverage.
  const SamplePlane& coverage = *raster.coverage;
  if (coverage.width < raster.width) return false;
  const std::int64_t row = coverageRowIndex(std::int64_t{y} - raster.y, coverage.height, raster.height);
  const auto* bits = reinterpret_cast<const Word*>(coverage.data + row * coverage.stride);
  const std::int64_t words = (coverage.stride + 3) / 4;
  const std::int64_t first = std::int64_t{x_} + x0 - raster.x, last = first + (x1 - x0);
  if (first < 0 || last >= words * 32) return false;
  const std::int64_t w0 = first >> 5, w1 = last >> 5;
  const Word left = leftMask1(static_cast<int>(first & 31)), right = rightMask1(static_cast<int>(last & 31));
  if (w0 == w1) return (bits[w0] & left & right) == (left & right);
  if ((bits[w0] & left) != left || (bits[w1] & right) != right) return false;
  return std::all_of(bits + w0 + 1, bits + w1, [](Word w) { return w == ~Word{0}; });
}

template <int Bits>
bool BandCore<Bits>::levelsAgain(const PlaneState& plane, const RasterView& raster, const SamplePlane& samples,
                                 std::int32_t y, std::int32_t x0, std::int32_t x1, Word* row, std::uint8_t*& levels) {
  if constexpr (Bits < 8) {
    // Levels of bytes or words are those of the source line, whatever the path that reads them.
    const auto index = static_cast<std::size_t>(&plane - planes_.data());
    if ((samples.bits != 8 && samples.bits != 32) || index >= levelsAbove_.size()) return false;
    levels = keptLevels(index) + x0;
    CopiedRow& last = levelsAbove_[index];
    auto& columns = levelsColumns_[index];
    const std::int64_t source = sourceLine(raster, samples, std::int64_t{y} - raster.y);
    const bool again = last.samples == &samples && last.source == source && last.y == y - 1 && columns.first <= x0 &&
                       x1 <= columns.second;
    last = {&samples, source, y};
    if (!again) columns = {x0, x1};
    if (again) quantize(plane, {levels, static_cast<std::size_t>(std::int64_t{x1} - x0 + 1)}, y, x0, row);
    return again;
  } else {
    return false;
  }
}

template <int Bits>
Operand BandCore<Bits>::rasterSamples(PlaneState& plane, const RasterView& raster, const SamplePlane& samples,
                                      std::int32_t y, std::int32_t x0, std::int32_t x1, Word* row) {
  const std::int64_t j = std::int64_t{y} - raster.y;
  const std::int64_t pw = samples.width, ph = samples.height;
  if (row == nullptr) row = sourceD_.data();
  const auto count = static_cast<std::size_t>(std::int64_t{x1} - x0 + 1);
  std::uint8_t* levels = levels_.data();
  const std::int64_t first = std::int64_t{x_} + x0 - raster.x;
  if (levelsAgain(plane, raster, samples, y, x0, x1, row, levels)) return {row + (x0 >> Layout::kShift), 0};
  const TurnedStretch turnedStretch{memory_, walk_, turnedLine_, turnedWords_};
  if (samples.bits == 8 && raster.orientation == 0 && pw >= raster.width) {
    // Upright and unstretched along the row: the levels are the row's own bytes.
    const std::uint8_t* line = samples.data + sampleIndex(j, ph, raster.height) * samples.stride + first;
    if constexpr (Bits == 8) {
      std::memcpy(reinterpret_cast<std::uint8_t*>(row) + x0, line, count);
    } else {
      std::memcpy(levels, line, count);
      quantize(plane, {levels, count}, y, x0, row);
    }
    return {row + (x0 >> Layout::kShift), 0};
  }
  if (raster.orientation == 0 && (samples.bits == 8 || samples.bits == 32) && pw > 0 && ph > 0) {
    // Upright bytes or words: the row's samples are stepped to, floor(i × pw / width) kept as a
    // quotient and a remainder, with no division a pixel.
    const std::int64_t sy = std::clamp<std::int64_t>(sampleIndex(j, ph, raster.height), 0, ph - 1);
    const std::uint8_t* line = samples.data + sy * samples.stride;
    const std::int64_t width = raster.width;
    const bool enlarged = pw < width;
    if (enlarged && (samples.bits == 8 || Bits == 32) &&
        walk_.prepare(memory_, pw, width, first, count, samples.bits / 8)) {
      // The same stretch for every plane and row of the raster: worked out once, and shuffled.
      if (samples.bits == 32) {
        walk_.words(reinterpret_cast<const Word*>(line), row + x0);
        return {row + (x0 >> Layout::kShift), 0};
      }
      if constexpr (Bits == 8) {
        walk_.bytes(line, reinterpret_cast<std::uint8_t*>(row) + x0);
        return {row + (x0 >> Layout::kShift), 0};
      }
      walk_.bytes(line, levels);
      quantize(plane, {levels, count}, y, x0, row);
      return {row + (x0 >> Layout::kShift), 0};
    }
    std::int64_t sx = enlarged ? first * pw / width : first;
    std::int64_t remainder = enlarged ? first * pw % width : 0;
    const auto walk = [&](auto&& take) {
      if (!enlarged) {
        for (std::size_t k = 0; k < count; ++k) take(k, sx + static_cast<std::int64_t>(k));
        return;
      }
      for (std::size_t k = 0; k < count; ++k) {
        take(k, sx);
        if ((remainder += pw) >= width) {
          remainder -= width;
          ++sx;
        }
      }
    };
    if (samples.bits == 8) {
      walk([&](std::size_t k, std::int64_t at) { levels[k] = line[at]; });
    } else if (Bits == 32 && !enlarged) {
      // Words at their own size: the run is the row's own words.
      std::memcpy(row + x0, line + sx * 4, count * 4);
    } else if constexpr (Bits == 32) {
      const auto* words = reinterpret_cast<const Word*>(line);
      walk([&](std::size_t k, std::int64_t at) { row[x0 + static_cast<std::int32_t>(k)] = words[at]; });
    } else {
      walk([&](std::size_t k, std::int64_t at) { levels[k] = line[at * 4]; });
    }
  } else if (const GridSamples grid = gridSamples(raster, samples, x0, x1); grid.samples != nullptr) {
    // Whole words move, and the edge words' pixels outside the run are left to the row's edge masks.
    copyGridRow(grid, raster, y, row);
  } else if (!(Bits == 32 && samples.bits == 32
                   ? turnedSamples(raster, samples, j, first, count, row + x0, &turnedStretch)
                   : turnedSamples(raster, samples, j, first, count, levels, &turnedStretch))) {
    rasterSamplesPlain(raster, samples, y, x0, x1, row, levels);
  }
  const bool placed =
      (samples.bits == 32 && Bits == 32) || (samples.bits == 1 && Bits != 8) || (samples.bits == Bits && Bits < 8);
  if (!placed) {
    if constexpr (Bits == 8) {
      // Pixel k of an 8-bit word is its byte k: the levels are the row's bytes.
      std::memcpy(reinterpret_cast<std::uint8_t*>(row) + x0, levels, count);
    } else {
      quantize(plane, {levels, count}, y, x0, row);
    }
  }
  return {row + (x0 >> Layout::kShift), 0};
}

template <int Bits>
inline typename BandCore<Bits>::GridSamples BandCore<Bits>::gridSamples(const RasterView& raster,
                                                                        const SamplePlane& samples, std::int32_t x0,
                                                                        std::int32_t x1) const {
  if constexpr (Bits < 8) {
    const std::int64_t first = std::int64_t{x_} + x0 - raster.x, count = std::int64_t{x1} - x0 + 1;
    const std::int64_t offset = floorModulo<std::int64_t>(raster.x, kPerWord);
    if (samples.bits != Bits || samples.height <= 0 || samples.stride % 4 != 0 ||
        offset + first + count > std::int64_t{samples.width})
      return {};
    const std::int32_t w0 = x0 >> Layout::kShift, words = (x1 >> Layout::kShift) - w0 + 1;
    const std::int64_t bit = (offset + first + (std::int64_t{w0} * kPerWord - x0)) * Bits;
    const std::int64_t rowWords = samples.stride / 4, base = bit >> 5;
    const bool inside = base >= 0 && base + words + ((bit & 31) != 0 ? 1 : 0) <= rowWords;
    return {&samples, bit, rowWords, w0, words, inside};
  } else {
    return {};
  }
}

template <int Bits>
void BandCore<Bits>::copyGridRow(const GridSamples& grid, const RasterView& raster, std::int32_t y, Word* row) const {
  const SamplePlane& samples = *grid.samples;
  const std::int64_t ph = samples.height;
  const std::int64_t sy =
      std::clamp<std::int64_t>(sampleIndex(std::int64_t{y} - raster.y, ph, raster.height), 0, ph - 1);
  const auto* words = reinterpret_cast<const Word*>(samples.data + sy * samples.stride);
  if (!grid.inside) return copyBitsAt(words, grid.words, grid.bit, row + grid.w0, grid.count);
  // copyBitsAt where no word lies outside: a raster's few words a row are shifted without its tests.
  const Word* from = words + (grid.bit >> 5);
  const auto shift = static_cast<int>(grid.bit & 31);
  if (shift == 0)
    std::copy_n(from, grid.count, row + grid.w0);
  else
    shiftWords(from, shift, row + grid.w0, grid.count);
}

template <int Bits>
void BandCore<Bits>::rasterSamplesPlain(const RasterView& raster, const SamplePlane& samples, std::int32_t y,
                                        std::int32_t x0, std::int32_t x1, Word* row, std::uint8_t* levels) const {
  const std::int64_t j = std::int64_t{y} - raster.y;
  const std::int64_t pw = samples.width, ph = samples.height;
  const auto count = static_cast<std::size_t>(std::int64_t{x1} - x0 + 1);
  const std::int64_t first = std::int64_t{x_} + x0 - raster.x;
  for (std::size_t k = 0; k < count; ++k) {
    const std::int64_t i = first + static_cast<std::int64_t>(k);
    std::int64_t sx = 0, sy = 0;
    if (samples.bits == Bits && Bits < 8) {
      // At the renderer's own depth rows lie on the page's word grid.
      sx = floorModulo<std::int64_t>(raster.x, kPerWord) + i;
      sy = sampleIndex(j, ph, raster.height);
    } else {
      switch (raster.orientation) {
        case 0: sx = sampleIndex(i, pw, raster.width), sy = sampleIndex(j, ph, raster.height); break;
        case 1: sy = sampleIndex(i, ph, raster.width), sx = pw - 1 - sampleIndex(j, pw, raster.height); break;
        case 2: sx = pw - 1 - sampleIndex(i, pw, raster.width), sy = ph - 1 - sampleIndex(j, ph, raster.height); break;
        default: sy = ph - 1 - sampleIndex(i, ph, raster.width), sx = sampleIndex(j, pw, raster.height); break;
      }
    }
    sx = std::clamp<std::int64_t>(sx, 0, std::max<std::int64_t>(pw - 1, 0));
    sy = std::clamp<std::int64_t>(sy, 0, std::max<std::int64_t>(ph - 1, 0));
    const std::uint8_t* line = samples.data + sy * samples.stride;
    const auto x = x0 + static_cast<std::int32_t>(k);
    switch (samples.bits) {
      case 32:
        if constexpr (Bits == 32)
          row[x] = reinterpret_cast<const Word*>(line)[sx];
        else
          levels[k] = line[sx * 4];
        break;
      case 8: levels[k] = line[sx]; break;
      case 1:
        levels[k] = bitAt(line, sx) ? 255 : 0;
        if constexpr (Bits < 8) {
          placePixel(row, x, levels[k] != 0 ? Layout::kPixelOnes : 0);
        } else if constexpr (Bits == 32) {
          row[x] = levels[k] != 0 ? ~Word{0} : 0;
        }
        break;
      default: {
        const int b = samples.bits;
        const auto* word = reinterpret_cast<const Word*>(line);
        const std::int64_t perWord = 32 / b;
        const Word value = (word[sx / perWord] >> (32 - b * (sx % perWord + 1))) & ((Word{1} << b) - 1);
        if (b == Bits)
          placePixel(row, x, value);
        else
          levels[k] = static_cast<std::uint8_t>(value * 255 / ((Word{1} << b) - 1));
        break;
      }
    }
  }
}

template <int Bits>
Operand BandCore<Bits>::maskedRasterSamples(PlaneState& plane, const RasterView& raster, const SamplePlane& samples,
                                            std::int32_t y, std::int32_t x0, std::int32_t x1,
                                            std::pair<std::int32_t, std::int32_t> sampled) {
  if constexpr (Bits < 8) {
    // Each pixel's bits are its level's and its place's alone, and those outside the columns are
    // masked off: the row's words there are whatever they held.
    const auto [from, to] = sampled;
    const auto index = static_cast<std::size_t>(&plane - planes_.data());
    if (from > to) return {sourceD_.data() + (x0 >> Layout::kShift), 0};
    if ((samples.bits != 8 && samples.bits != 32) || index >= levelsAbove_.size()) {
      rasterSamples(plane, raster, samples, y, from, to);
    } else {
      // Levels kept by column, taken again from the row above where they reach this row's.
      levelsOnly_ = true;
      keepLevels(plane, raster, y, from, to);
      levelsOnly_ = false;
      const std::uint8_t* levels = keptLevels(index) + from;
      quantize(plane, {levels, static_cast<std::size_t>(std::int64_t{to} - from + 1)}, y, from, sourceD_.data());
    }
    return {sourceD_.data() + (x0 >> Layout::kShift), 0};
  }
  if constexpr (Bits == 32) {
    if (samples.bits == 32 && (keptRow_.size() >= static_cast<std::size_t>(wordsD_) ||
                               keptRow_.allocate(memory_, static_cast<std::size_t>(wordsD_)))) {
      const auto index = static_cast<std::size_t>(&plane - planes_.data());
      const std::int64_t source = sourceLine(raster, samples, std::int64_t{y} - raster.y);
      const bool again =
          keptPlane_ == index && keptAbove_.samples == &samples && keptAbove_.source == source && keptAbove_.y == y - 1;
      keptPlane_ = index;
      keptAbove_ = {&samples, source, y};
      if (again) return {keptRow_.data() + (x0 >> Layout::kShift), 0};
      return rasterSamples(plane, raster, samples, y, x0, x1, keptRow_.data());
    }
  }
  return rasterSamples(plane, raster, samples, y, x0, x1);
}

template <int Bits>
template <typename Write>
void BandCore<Bits>::copyIntoRow(Word* into, std::int32_t x0, std::int32_t x1, Write&& write) {
  // Below a byte a pixel the samples go into the plane's row as into the source row, whole words
  // from the run's first to its last, whose pixels outside the run then take back their own: as a
  // copy through the row's edge masks leaves them. Screened levels depend on the row, so no row is
  // the one above it again.
  const std::int32_t w0 = x0 >> Layout::kShift, w1 = x1 >> Layout::kShift;
  const Word first = into[w0], last = into[w1];
  write(into);
  const Word left = Layout::leftMask(x0 & (kPerWord - 1)), right = Layout::rightMask(x1 & (kPerWord - 1));
  into[w1] = (into[w1] & right) | (last & ~right);
  into[w0] = (into[w0] & left) | (first & ~left);
}

template <int Bits>
inline void BandCore<Bits>::copyRasterRow(PlaneState& plane, const RasterView& raster, const SamplePlane& samples,
                                          std::int32_t y, std::int32_t x0, std::int32_t x1,
                                          std::span<CopiedRow> above) {
  plane.clean = false;
  Word* into = plane.target.data + std::int64_t{y - y_} * plane.target.strideWords;
  if constexpr (Bits < 8)
    return copyIntoRow(into, x0, x1, [&](Word* row) { rasterSamples(plane, raster, samples, y, x0, x1, row); });
  const auto index = static_cast<std::size_t>(&plane - planes_.data());
  if (index >= above.size()) {
    rasterSamples(plane, raster, samples, y, x0, x1, into);
    return;
  }
  // A row is its source line's whatever the path: an enlarged raster repeats it.
  const std::int64_t source = sourceLine(raster, samples, std::int64_t{y} - raster.y);
  CopiedRow& last = above[index];
  if (last.samples == &samples && last.source == source && last.y == y - 1) {
    constexpr std::size_t kBytes = Bits >= 8 ? Bits / 8 : 1;
    const auto count = static_cast<std::size_t>(std::int64_t{x1} - x0 + 1);
    std::memcpy(reinterpret_cast<std::uint8_t*>(into) + std::size_t(x0) * kBytes,
                reinterpret_cast<const std::uint8_t*>(into - plane.target.strideWords) + std::size_t(x0) * kBytes,
                count * kBytes);
  } else {
    rasterSamples(plane, raster, samples, y, x0, x1, into);
  }
  last = {&samples, source, y};
}

template <int Bits>
bool BandCore<Bits>::screensFour(std::array<const DLScreenRendering*, 4>& renderings) {
  if (Bits != 1 || planes_.size() != renderings.size()) return false;
  for (std::size_t p = 0; p < renderings.size(); ++p) {
    const PlaneState& plane = planes_[p];
    if (plane.rasterPlane == nullptr || (plane.rasterPlane->bits != 8 && plane.rasterPlane->bits != 32) ||
        plane.screen == nullptr)
      return false;
    renderings[p] = plane.screen->comparingRendering();
    if (renderings[p] == nullptr) return false;
  }
  const auto bitWords = static_cast<std::size_t>(wordsD_) * renderings.size();
  return fourBits_.size() >= bitWords || fourBits_.allocateZeroed(memory_, bitWords);
}

template <int Bits>
void BandCore<Bits>::keepLevels(PlaneState& plane, const RasterView& raster, std::int32_t y, std::int32_t x0,
                                std::int32_t x1) {
  // A row of the source line just above that was sampled over columns reaching into this row's
  // takes those again, and only the columns either side of them are sampled, each level being its
  // source line's and column's alone: the kept columns grow to cover both rows.
  const SamplePlane& samples = *plane.rasterPlane;
  const auto index = static_cast<std::size_t>(&plane - planes_.data());
  CopiedRow& last = levelsAbove_[index];
  const auto [kept0, kept1] = levelsColumns_[index];
  if (last.samples != &samples || last.y != y - 1 || x1 < kept0 || x0 > kept1 ||
      last.source != sourceLine(raster, samples, std::int64_t{y} - raster.y)) {
    rasterSamples(plane, raster, samples, y, x0, x1);
    return;
  }
  const CopiedRow line = {&samples, last.source, y};
  if (x0 < kept0) {
    last = {};
    rasterSamples(plane, raster, samples, y, x0, kept0 - 1);
  }
  if (x1 > kept1) {
    last = {};
    rasterSamples(plane, raster, samples, y, kept1 + 1, x1);
  }
  last = line;
  levelsColumns_[index] = {std::min(x0, kept0), std::max(x1, kept1)};
}

template <int Bits>
void BandCore<Bits>::screenFourRow(const RasterView& raster, std::int32_t y, std::int32_t x0, std::int32_t x1,
                                   bool direct, bool masked, const std::array<const DLScreenRendering*, 4>& renderings,
                                   DLScreenRendering::FourRows& rows) {
  std::array<const std::uint8_t*, 4> levels{};
  std::array<std::uint32_t*, 4> destinations{};
  // A row that copies takes the bits straight into its planes, whose pixels outside the run then
  // take back their own, as copyIntoRow leaves them; another takes them from fourBits_, where a
  // masked row reads only the pixels that its mask lets through. Each pixel's bit depends on its
  // level and its place alone, so such a row screens only the pixels up to the last of those, and
  // from the first where that passes over many: the screens' rows are taken on from the row above
  // only where a row starts at the same column. Each plane's levels are made for those pixels
  // alone, into its kept levels at their columns, by whatever path rasterSamples takes for it.
  const auto [from, to] = !direct && masked ? sampledColumns(x0, x1) : std::pair{x0, x1};
  if (from > to) return;
  levelsOnly_ = true;
  for (PlaneState& plane : planes_) keepLevels(plane, raster, y, from, to);
  levelsOnly_ = false;
  const std::int32_t w0 = from >> Layout::kShift, w1 = to >> Layout::kShift;
  std::array<Word, 4> first{}, last{};
  for (std::size_t p = 0; p < destinations.size(); ++p) {
    levels[p] = keptLevels(p) + from;
    PlaneState& plane = planes_[p];
    Word* row = fourBits_.data() + p * static_cast<std::size_t>(wordsD_);
    if (direct) {
      plane.clean = false;
      row = plane.target.data + std::int64_t{y - y_} * plane.target.strideWords;
      first[p] = row[w0];
      last[p] = row[w1];
    }
    destinations[p] = row + w0;
  }
  DLScreenRendering::screenFourLevelBits(renderings, levels, destinations, std::int64_t{x_} + from, y,
                                         static_cast<std::uint32_t>(std::int64_t{to} - from + 1),
                                         DLScreenRendering::Vectors::Best, &rows);
  if (!direct) return;
  const Word left = Layout::leftMask(x0 & (kPerWord - 1)), right = Layout::rightMask(x1 & (kPerWord - 1));
  for (std::size_t p = 0; p < destinations.size(); ++p) {
    Word* row = destinations[p] - w0;
    row[w1] = (row[w1] & right) | (last[p] & ~right);
    row[w0] = (row[w0] & left) | (first[p] & ~left);
  }
}

template <int Bits>
void BandCore<Bits>::findRasterPlanes(const RasterView& raster, bool bySource, std::int32_t x0, std::int32_t x1) {
  // Each plane's samples, the raster's first plane with data of its type or of the gray source that
  // stands for it, found once for all the rows.
  for (PlaneState& plane : planes_) {
    const auto found = std::find_if(raster.colors.begin(), raster.colors.end(), [&](const SamplePlane& samples) {
      return samples.data != nullptr &&
             (samples.type == plane.target.type || (format_.graySource && samples.type == *format_.graySource));
    });
    plane.rasterPlane = found != raster.colors.end() ? &*found : nullptr;
    // Below 8 bits, where samples at the renderer's depth lie on the word grid, as rasterSamples
    // finds it for each row.
    plane.rasterGrid = Bits < 8 && bySource && plane.rasterPlane != nullptr && plane.rasterPlane->bits == Bits
                           ? gridSamples(raster, *plane.rasterPlane, x0, x1)
                           : GridSamples{};
  }
}

template <int Bits>
void BandCore<Bits>::drawRaster(const RasterView& raster) {
  frontierKnown_ = false;
  if (raster.entries == 0 || leaveDestination_ || skipObjects_ || raster.width <= 0 || raster.height <= 0) return;
  const Box box{raster.x, raster.y, raster.x + raster.width - 1, raster.y + raster.height - 1};
  const bool bySource = rop::readsSource(planeCode_);
  const bool coverage = raster.coverage.has_value();
  if (!bySource && !coverage) return fillRect(box);
  const Box visible{std::max(box.x0, clipRect_.x0), std::max(box.y0, clipRect_.y0), std::min(box.x1, clipRect_.x1),
                    std::min(box.y1, clipRect_.y1)};
  if (visible.empty()) return;
  const bool masked = masksFills() || (fillMode_ & kWholeBox) == 0;
  const bool wholeBox = !masked && fillMode_ == 1 && hasInk_;
  const bool inverted = !masked && fillMode_ == 1 && !hasInk_ && !bySource;
  const std::int32_t x0 = visible.x0 - x_, x1 = visible.x1 - x_;
  std::array<CopiedRow, 4> above{};  // by plane
  levelsAbove_.fill({});
  keptAbove_ = {};
  findRasterPlanes(raster, bySource, x0, x1);
  // Four planes of levels whose screens compare them with thresholds are screened a row at a time
  // all four at once, each plane's bits those that its own screen gives; the screens' rows are
  // kept from one row to the next.
  std::array<const DLScreenRendering*, 4> fourScreens{};
  const bool four = Bits == 1 && bySource && screensFour(fourScreens);
  DLScreenRendering::FourRows fourRows;
  // Whether a row that copies takes samples into every plane that a fill waits for: the cells, or
  // words, that it covers whole then need not be filled first.
  bool waiting = fillWaits_ != 0, copiesWaiting = bySource;
  for (std::size_t p = 0; p < planes_.size() && waiting; ++p)
    if ((fillWaits_ >> p & 1) != 0) copiesWaiting = copiesWaiting && planes_[p].rasterPlane != nullptr;
  // Where a row's mask is its coverage alone, a coverage row that covers the whole run paints as
  // no mask does, found from the plane's own words: its own bits are all ones then, and what reads
  // them reads them inside the run only.
  const bool maskIsOwn =
      coverage && (masked ? merge_ == MergeRow::None && fetch_ == FetchRow::None : !wholeBox && !inverted);
  // Every row paints the same columns: the rows are noted drawn at once, as nothing reads the
  // marks before the band's next erase.
  if (holding_) noteDrawn(visible.y0 - y_, visible.y1 - y_, x0, x1);
  for (std::int32_t y = visible.y0; y <= visible.y1; ++y) {
    Row row{y, x0, x1, false};
    if (maskIsOwn && coverageCoversRun(raster, y, x0, x1)) {
      std::fill(own1_.begin() + (x0 >> 5), own1_.begin() + (x1 >> 5) + 1, ~Word{0});
    } else {
      if (coverage) loadCoverage(raster, y, x0, x1);
      if (masked) {
        row.masked = buildMask(y, x0, x1, coverage);
      } else if (coverage && !wholeBox) {
        for (std::int32_t w = x0 >> 5; w <= x1 >> 5; ++w) mask1_[w] = inverted ? ~own1_[w] : own1_[w];
        trimMask(x0, x1);
        row.masked = true;
      }
      // A mask that lets the whole run through paints as no mask does, without expanding it.
      if (row.masked && maskIsWholeRun(x0, x1)) row.masked = false;
    }
    // A copy without a mask at whole bytes a pixel: the samples go straight into the plane.
    const bool copies = !row.masked && planeCode_ == rop::kCopySource;
    const bool direct = copies;
    if (!direct) above.fill({});
    // A row that copies samples into every waiting plane sets each of its pixels there. Where the
    // fill waits in cells any other row, which reads and writes only the cells of its columns,
    // has those filled first; else it writes the whole fill first, as the rasters that follow
    // seldom copy either.
    if (waiting && ((copies && copiesWaiting) || waitsInCells_)) {
      finishFillRow(y - y_, x0, x1, copies && copiesWaiting);
    } else if (waiting) {
      finishFill();
      waiting = false;
    }
    if (Bits == 1 && four) screenFourRow(raster, y, x0, x1, direct, row.masked, fourScreens, fourRows);
    const auto sampled = Bits < 8 && row.masked && bySource && !four ? sampledColumns(x0, x1) : std::pair{x0, x1};
    const auto planeOp = [&](PlaneState& plane) -> PlaneOp {
      if (!bySource) return {{nullptr, ~Word{0}}, planeCode_};
      if (Bits == 1 && four && direct) return {{}, rop::kLeaveDestination};
      if (Bits == 1 && four)
        return {{fourBits_.data() + (&plane - planes_.data()) * wordsD_ + (x0 >> Layout::kShift), 0}, planeCode_};
      if (const SamplePlane* samples = plane.rasterPlane) {
        const GridSamples* grid = plane.rasterGrid.samples != nullptr ? &plane.rasterGrid : nullptr;
        if (!direct && grid != nullptr) {
          copyGridRow(*grid, raster, y, sourceD_.data());
          return {{sourceD_.data() + grid->w0, 0}, planeCode_};
        }
        if (!direct) return {maskedRasterSamples(plane, raster, *samples, y, x0, x1, sampled), planeCode_};
        if (grid != nullptr) {
          plane.clean = false;
          copyIntoRow(plane.target.data + std::int64_t{y - y_} * plane.target.strideWords, x0, x1,
                      [&](Word* words) { copyGridRow(*grid, raster, y, words); });
        } else {
          copyRasterRow(plane, raster, *samples, y, x0, x1, above);
        }
        return {{}, rop::kLeaveDestination};
      }
      // No plane of this one's: a covered pixel acts as no ink, unless the raster is only its
      // coverage, which then is its own ink source.
      if (coverage) return {expandOwn(x0, x1, raster.entries > 1, sourceD_.data()), maskCode_};
      return {{nullptr, 0}, maskCode_};
    };
    paintRow(row, planeOp, true, true);
  }
}

template <int Bits>
void BandCore<Bits>::drawTagRaster(const RasterView& raster) {
  finishFill();
  if (raster.entries == 0 || leaveDestination_ || raster.width <= 0 || raster.height <= 0) return;
  const Box box{raster.x, raster.y, raster.x + raster.width - 1, raster.y + raster.height - 1};
  if (!raster.coverageEntry) return fillRect(box);
  const Box visible{std::max(box.x0, clipRect_.x0), std::max(box.y0, clipRect_.y0), std::min(box.x1, clipRect_.x1),
                    std::min(box.y1, clipRect_.y1)};
  if (visible.empty()) return;
  const bool coverage = raster.coverage.has_value();
  bool anyData = coverage;
  for (const SamplePlane& plane : raster.colors) anyData = anyData || plane.data != nullptr;
  const Word value = anyData ? Layout::replicate(tag_) : 0;
  const bool masked = clipMask_.has_value() || (fillMode_ & kWholeBox) == 0;
  const bool wholeBox = !masked && fillMode_ == 1;
  const std::int32_t x0 = visible.x0 - x_, x1 = visible.x1 - x_;
  if constexpr (Bits > 1 && Bits < 32) {
    // Where every row's mask is its own coverage, or that cut by the clip mask (as buildMask makes
    // it without a pattern to merge), the rows go in one pass.
    const bool clipped = masked && merge_ == MergeRow::Clip;
    const bool ownMask = masked ? (merge_ == MergeRow::None && fetch_ == FetchRow::None) || clipped : !wholeBox;
    if (coverage && ownMask && raster.coverage->width >= raster.width && raster.coverage->height >= raster.height)
      return paintTagCoverage(raster, visible.y0, visible.y1, x0, x1, value, clipped);
  }
  for (std::int32_t y = visible.y0; y <= visible.y1; ++y) {
    if (coverage) loadCoverage(raster, y, x0, x1);
    Row row{y, x0, x1, false};
    if (masked) {
      row.masked = buildMask(y, x0, x1, coverage);
    } else if (coverage && !wholeBox) {
      std::copy(own1_.begin() + (x0 >> 5), own1_.begin() + (x1 >> 5) + 1, mask1_.begin() + (x0 >> 5));
      trimMask(x0, x1);
      row.masked = true;
    }
    if constexpr (Bits > 1 && Bits < 32)
      paintTagRow(row, value);
    else
      paintRow(row, [&](const PlaneState&) { return PlaneOp{{nullptr, value}, rop::kCopySource}; });
  }
}

template <int Bits>
void BandCore<Bits>::paintTagCoverage(const RasterView& raster, std::int32_t y0, std::int32_t y1, std::int32_t x0,
                                      std::int32_t x1, Word value, bool clipped) {
  // What loadCoverage, buildMask and paintTagRow do for each row: the plane's row of the raster's
  // row is its own, and word w of the mask takes its bits from column x0 - (x0 mod 32) + 32 w on.
  // The row's place is worked out from copies, which the stores into the plane cannot reach.
  const SamplePlane& coverage = *raster.coverage;
  const auto rowOf = [data = coverage.data, stride = coverage.stride, top = std::int64_t{raster.y}](std::int32_t y) {
    return reinterpret_cast<const Word*>(data + (std::int64_t{y} - top) * stride);
  };
  const std::int64_t words = (coverage.stride + 3) / 4, first = std::int64_t{x_} + x0 - raster.x - (x0 & 31);
  if (clipped)
    paintTagBits<true>(y0, y1, x0, x1, words, first, value, rowOf);
  else
    paintTagBits<false>(y0, y1, x0, x1, words, first, value, rowOf);
}

template <int Bits>
template <bool Clipped, typename RowOf>
void BandCore<Bits>::paintTagBits(std::int32_t y0, std::int32_t y1, std::int32_t x0, std::int32_t x1,
                                  std::int64_t words, std::int64_t first, Word value, RowOf&& rowOf) {
  frontierKnown_ = false;
  if (holding_) noteDrawn(y0 - y_, y1 - y_, x0, x1);
  const std::int32_t w0 = x0 >> 5, w1 = x1 >> 5;
  const Word left = leftMask1(x0 & 31), right = rightMask1(x1 & 31);
  for (PlaneState& plane : planes_) plane.clean = false;
  const auto load = [&](std::int32_t y, Word* into) {
    const Word* bits = rowOf(y);
    if (w1 - w0 < 2) {
      for (std::int32_t w = w0; w <= w1; ++w) into[w] = bitsAt(bits, words, first + std::int64_t{w - w0} * 32);
    } else {
      copyBitsAt(bits, words, first, into + w0, w1 - w0 + 1);
    }
  };
  const auto paint = [&](std::int32_t y) {
    for (PlaneState& plane : planes_)
      paintTagWords(plane.target.data + std::int64_t{y - y_} * plane.target.strideWords, w0, w1, value);
  };
  // Without a coverage plane to mark, each row but the last takes its bits straight into the mask,
  // which the row's own bits need not hold as well: the same pixels change, and the last row
  // leaves both rows as they were left before.
  std::int32_t y = y0;
  if (!coverage_ && !Clipped && planes_.size() == 1 && w1 - w0 < 2 && words > 0) {
    // A glyph's rows of a word or two go straight from their bits into the plane. They read the
    // same three words of every row, bitsAt's words from first / 32 on, whose bounds are the same
    // for every row: each is read in the row (at its nearest word) and kept where it lies inside.
    const PlaneState& plane = planes_[0];
    const std::int64_t base = first >> 5;
    const auto offset = static_cast<int>(first & 31);
    std::array<std::int64_t, 3> at{};
    std::array<Word, 3> inside{};
    for (std::size_t k = 0; k < at.size(); ++k) {
      const std::int64_t word = base + static_cast<std::int64_t>(k);
      at[k] = std::clamp<std::int64_t>(word, 0, words - 1);
      inside[k] = word >= 0 && word < words ? ~Word{0} : 0;
    }
    // Bits offset to offset + 31 of two words side by side, the first in the top bits.
    const auto join = [offset](Word high, Word low) {
      return static_cast<Word>(((std::uint64_t{high} << 32 | low) << offset) >> 32);
    };
    const Word lastMask = w0 == w1 ? left & right : right;
    Word* d = plane.target.data + std::int64_t{y - y_} * plane.target.strideWords;
    for (; y < y1; ++y, d += plane.target.strideWords) {
      const Word* bits = rowOf(y);
      const Word a = bits[at[0]] & inside[0], b = bits[at[1]] & inside[1];
      if (w0 == w1) {
        paintTagWord(d, w0, join(a, b) & lastMask, value);
        continue;
      }
      paintTagWord(d, w0, join(a, b) & left, value);
      paintTagWord(d, w1, join(b, bits[at[2]] & inside[2]) & lastMask, value);
    }
  } else if (!coverage_) {
    for (; y < y1; ++y) {
      load(y, mask1_.data());
      if constexpr (Clipped) andClip(y, x0, x1);
      mask1_[w0] &= left;
      mask1_[w1] &= right;
      paint(y);
    }
  }
  for (; y <= y1; ++y) {
    load(y, own1_.data());
    std::copy(own1_.begin() + w0, own1_.begin() + w1 + 1, mask1_.begin() + w0);
    if constexpr (Clipped) andClip(y, x0, x1);
    mask1_[w0] &= left;
    mask1_[w1] &= right;
    markCoverage(Row{y, x0, x1, true});
    paint(y);
  }
}

template <int Bits>
void BandCore<Bits>::paintTagRow(const Row& row, Word value, bool mark) {
  // What paintRow does with a copy of `value`, by the words of the mask: a raster's coverage holds
  // long runs of zeros, which leave their pixels, and of ones, which take the tag as they stand.
  frontierKnown_ = false;
  const RowWords span = startRow(row);
  if (mark) markCoverage(row);
  for (PlaneState& plane : planes_) {
    plane.clean = false;
    Word* d = plane.target.data + std::int64_t{span.bandRow} * plane.target.strideWords;
    if (!row.masked) {
      copyTagWords(d, span.first, row.x1 >> Layout::kShift, span.left, span.right, value);
      continue;
    }
    paintTagWords(d, row.x0 >> 5, row.x1 >> 5, value);
  }
}

template <int Bits>
inline void BandCore<Bits>::copyTagWords(Word* d, std::int32_t w0, std::int32_t wEnd, Word left, Word right,
                                         Word value) {
  // The edge words keep their pixels outside the row; the words between take the value whole.
  const auto edge = [&](std::int32_t w, Word m) { d[w] = (d[w] & ~m) | (value & m); };
  if (w0 == wEnd) return edge(w0, left & right);
  edge(w0, left);
  setWords(d + w0 + 1, wEnd - w0 - 1, value);
  edge(wEnd, right);
}

template <int Bits>
inline void BandCore<Bits>::paintTagWords(Word* d, std::int32_t g0, std::int32_t g1, Word value) const {
  // The trimmed mask has no bit outside the row, so that a word of ones lies inside it and the
  // words of a mixed one outside it take no pixel. A raster's coverage is mostly long runs of
  // clear words and of full ones: two words are looked at together, and passed over or filled as
  // one where they are alike.
  const Word* mask = mask1_.data();
  std::int32_t g = g0;
  for (; g < g1; g += 2) {
    std::uint64_t pair = 0;
    std::memcpy(&pair, mask + g, sizeof pair);
    if (pair == 0) continue;
    if (pair == ~std::uint64_t{0}) {
      std::fill_n(d + std::int64_t{g} * Bits, 2 * Bits, value);
      continue;
    }
    paintTagWord(d, g, mask[g], value);
    paintTagWord(d, g + 1, mask[g + 1], value);
  }
  if (g == g1) paintTagWord(d, g, mask[g], value);
}

template class BandCore<1>;
template class BandCore<2>;
template class BandCore<4>;
template class BandCore<8>;
template class BandCore<32>;

}  // namespace xpsrender::band
