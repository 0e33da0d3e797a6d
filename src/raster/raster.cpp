/*
 * Draws a raster's alpha plane into a 1-bit band, classifies alpha planes, and holds smaller
 * helpers for making rasters, finding soft masks and widening tiles. A reader of samples first
 * gets a pointer from planeBytes, whose temporary buffer must outlive that pointer.
 * DLRasterCoverage then has DLRasterStepSetup turn the rectangle and orientation into a start
 * offset and integer steps, and follows them with Walk, or hands whole words to the vector
 * routines when samples and pixels match one to one. The band is cleared first because the later
 * steps only OR bits in. A kClear raster needs DLRasterMaterialise before its planes are read.
 */
#include "raster/raster.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "base/checked.h"
#include "base/cpu.h"

namespace xpsrender {
namespace {

// Fixed charges for memoryCost, written as constants and not taken from sizeof, so a change to the
// structs does not move them.
constexpr std::uint64_t kRasterObjectBytes = 120;
constexpr std::uint64_t kPlaneEntryBytes = 48;

// The bytes of a plane, resident, held by its producer (each caller reads them before it reads
// another plane), or fetched into `fetched`. Null when they cannot be had.
const std::uint8_t* planeBytes(pmContext& memory, const DLPlaneDesc& plane, pmBuffer<std::uint8_t>& fetched,
                               DLResult& result) {
  result = DLResult::Ok;
  // A plane without a producer may have null data while `result` stays Ok; the callers turn that
  // pair into BadArgument and pass any other result on.
  if (plane.fetch == nullptr) return plane.data;
  if (const std::uint8_t* held = plane.fetch->held(plane)) return held;
  if (!fetched.allocate(memory, plane.size)) {
    result = DLResult::OutOfMemory;
    return nullptr;
  }
  result = plane.fetch->fetch(plane, fetched.span());
  return result == DLResult::Ok ? fetched.data() : nullptr;
}

// Follows one axis of a raster walk.
struct Walk {
  std::int64_t step;
  // Between 1 and modulus at the start and again after each advance(): DLRasterStepSetup starts it
  // in that range, and the loop adds modulus only until it is back there.
  std::int64_t error;
  std::int64_t modulus;
  std::int64_t count;

  // Moves past one destination pixel; answers the offset change.
  std::int64_t advance() {
    std::int64_t moved = 0;
    error -= count;
    // A loop, not a single test, since a reduced plane (count above modulus) can pass several
    // samples in one pixel. With 3 samples over 5 pixels the error goes 5, 2, 4, 1, 3 and the
    // steps taken add up to 0, 0, 1, 1, 2, which is floor(i × 3 / 5). The modulus must be above 0
    // or the loop would not end.
    while (error < 1) {
      error += modulus;
      moved += step;
    }
    return moved;
  }
};

// Bit 31 - i set where sample i of 32 is not 0: two byte compares with 0, whose sign bits come
// first sample lowest, then the word reversed.
std::uint32_t nonZeroBits(const std::uint8_t* samples) {
  const __m128i zero = _mm_setzero_si128();
  const auto low = static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples)), zero)));
  const auto high = static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 16)), zero)));
  // The compares mark the zeros, so the complement marks the samples wanted.
  std::uint32_t bits = ~(low | high << 16);
  // Swaps neighbouring bits, then pairs, then nibbles; the byte swap at the end completes the
  // reversal. A lone non-zero sample 0 moves from bit 0 to bits 1, 3, 7 and finally 31.
  bits = (bits >> 1 & 0x55555555u) | (bits & 0x55555555u) << 1;
  bits = (bits >> 2 & 0x33333333u) | (bits & 0x33333333u) << 2;
  bits = (bits >> 4 & 0x0F0F0F0Fu) | (bits & 0x0F0F0F0Fu) << 4;
  return __builtin_bswap32(bits);
}

// ORs into `word` the bits of `pixels` samples from bit `shift` on (pixels <= 32 - shift), set
// where a sample is not 0: eight samples that are all 0 or all 255 at once, as such planes mostly
// are.
void orPartWord(const std::uint8_t* from, std::uint32_t pixels, std::uint32_t* word, std::uint32_t shift) {
  // Collects the samples with the first one highest, then moves them up to their place in the
  // word: 3 pixels from bit 5 on are shifted left by 32 - 5 - 3 = 24 and land in bits 26 to 24.
  // The callers skip empty parts, as no pixels at shift 0 would mean a shift by 32.
  std::uint32_t gathered = 0;
  for (std::uint32_t i = 0; i < pixels;) {
    // Eight bytes are loaded only while eight samples remain, so nothing past the run is read.
    if (pixels - i >= 8) {
      std::uint64_t eight = 0;
      std::memcpy(&eight, from + i, sizeof eight);
      if (eight == 0 || eight == ~std::uint64_t{0}) {
        gathered = gathered << 8 | (eight == 0 ? 0u : 0xFFu);
        i += 8;
        continue;
      }
    }
    // In a mixed group only one sample is taken before the next eight are tried, so a uniform
    // stretch is picked up wherever it starts.
    gathered = gathered << 1 | (from[i] != 0 ? 1u : 0u);
    ++i;
  }
  *word |= gathered << (32 - shift - pixels);
}

}  // namespace

// The samples of one word of a 1-bit row.
constexpr std::size_t kWordSamples = 32;

// Bits already set in `words` stay set; a caller that wants only these samples clears the row
// first.
void DLOrNonZeroWordsPlain(const std::uint8_t* samples, std::uint32_t* words, std::size_t count) {
  for (std::size_t w = 0; w < count; ++w) words[w] |= nonZeroBits(samples + kWordSamples * w);
}

// Each lane's bytes reversed, then the lanes swapped, puts sample 31 - j at byte j, whose compare
// bit is bit j: the bits come out in the band's order without being reversed one by one.
[[gnu::target("avx2")]] void DLOrNonZeroWordsWide(const std::uint8_t* samples, std::uint32_t* words,
                                                  std::size_t count) {
  // The byte shuffle works inside each 128-bit lane, so it cannot reverse all 32 bytes alone; the
  // permute that follows exchanges the two halves.
  const __m256i reverse = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,  //
                                           15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m256i zero = _mm256_setzero_si256();
  constexpr int kSwapLanes = 0x4E;
  for (std::size_t w = 0; w < count; ++w) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + kWordSamples * w));
    const __m256i turned = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(in, reverse), kSwapLanes);
    words[w] |= ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(turned, zero)));
  }
}

// The choice is made at run time, because the wide version is compiled for AVX2 whatever the rest
// of the program targets and must not run on a processor without it.
void DLOrNonZeroWords(const std::uint8_t* samples, std::uint32_t* words, std::size_t count) {
  if (CPUHasWideVectors())
    DLOrNonZeroWordsWide(samples, words, count);
  else
    DLOrNonZeroWordsPlain(samples, words, count);
}

std::uint64_t IMGRaster::memoryCost() const {
  // A raster of two planes costs 120 + 2 × 48 = 216, plus the second size of both planes.
  std::uint64_t cost = kRasterObjectBytes + kPlaneEntryBytes * band.planeCount;
  for (const DLPlaneDesc& plane : band.activePlanes()) cost += plane.secondSize;
  return cost;
}

DLResult DLRasterMaterialise(pmContext& memory, IMGRaster& raster, std::shared_ptr<DLSharedZeros>& zeros) {
  if ((raster.flags & IMGRaster::kClear) == 0) return DLResult::Ok;
  std::size_t needed = 1;
  for (const DLPlaneDesc& plane : raster.band.activePlanes()) needed = std::max<std::size_t>(needed, plane.size);
  // An existing block is kept when it holds the largest plane of this raster. Otherwise a plane of
  // 10,000 bytes gets a block of 65,536, and one of 100,000 bytes a block of 100,000.
  if (zeros == nullptr || zeros->bytes.size() < needed) {
    // A block that a whole tile's plane fits, so that a page's clear tiles mostly share one.
    constexpr std::size_t kLeast = std::size_t{64} << 10;
    auto block = memory.makeShared<DLSharedZeros>();
    if (block == nullptr || !block->bytes.allocateZeroed(memory, std::max(needed, kLeast)))
      return DLResult::OutOfMemory;
    // Replaced only once the allocation has succeeded, so a failure leaves the caller's block and
    // the raster as they were. Rasters that use the old block hold it through their own `shared`.
    zeros = std::move(block);
  }
  // The planes now alias one another and those of other rasters, so writing through any of these
  // pointers would spoil them all.
  for (DLPlaneDesc& plane : raster.band.activePlanes()) plane.data = zeros->bytes.data();
  raster.shared = zeros;
  // Cleared last: while the flag is set the raster's planes have no bytes, and a later call tries
  // again.
  raster.flags &= static_cast<std::uint8_t>(~IMGRaster::kClear);
  return DLResult::Ok;
}

std::shared_ptr<IMGRaster> DLRasterFromBand(pmContext& memory, pmBuffer<std::uint8_t> buffer, const DLBandDesc& band,
                                            std::int32_t x, std::int32_t y) {
  auto raster = memory.makeShared<IMGRaster>();
  if (raster == nullptr) return nullptr;
  raster->band = band;
  // Only the position is clamped. Width and height stay those of the band, so a raster asked for
  // at x = -5 lies at 0 with its full width.
  raster->band.x = std::max(x, 0);
  raster->band.y = std::max(y, 0);
  raster->band.planeCount = 1;
  // The band is copied and cut to one plane before this call, since the store is given the
  // raster's own descriptor and plane index 0.
  raster->store.adopt(raster->band, 0, std::move(buffer));
  return raster;
}

std::int64_t DLRasterStepSetup(const IMGRaster& raster, const DLPlaneDesc& plane, std::uint32_t dx, std::uint32_t dy,
                               DLRasterSteps& steps) {
  return DLRasterStepSetup(raster.band.width, raster.band.height, raster.orientation(), raster.band.format, plane, dx,
                           dy, steps);
}

std::int64_t DLRasterStepSetup(std::int32_t width, std::int32_t height, std::uint8_t orientation,
                               RasterFormatCode format, const DLPlaneDesc& plane, std::uint32_t dx, std::uint32_t dy,
                               DLRasterSteps& steps) {
  // At least 1, because both values are divisors here and become the moduli of the walks.
  const std::uint64_t w = static_cast<std::uint32_t>(std::max(width, 1));
  const std::uint64_t h = static_cast<std::uint32_t>(std::max(height, 1));
  const std::int64_t pw = plane.width;
  const std::int64_t ph = plane.height;
  std::int64_t stride = plane.stride;
  std::int64_t unit = 0;
  // Coverage is addressed by bits, so the row stride is turned from bytes into bits. Its rows are
  // read upright whatever the raster's orientation.
  if (plane.type == PlaneType::Coverage) {
    unit = 1;
    stride *= 8;
    orientation = 0;
  } else if (isAlphaPlane(plane.type)) {
    unit = 1;
  } else {
    unit = format.bitsPerPixel() / 8;
  }

  const bool turned = (orientation & 1) != 0;
  // In the quarter turns a destination row runs along a source column, so the two extents change
  // places.
  const std::uint64_t xCount = static_cast<std::uint64_t>(turned ? ph : pw);
  const std::uint64_t yCount = static_cast<std::uint64_t>(turned ? pw : ph);
  const auto xi = static_cast<std::int64_t>(xCount * dx / w);
  const auto yi = static_cast<std::int64_t>(yCount * dy / h);
  steps.xModulus = static_cast<std::uint32_t>(w);
  steps.yModulus = static_cast<std::uint32_t>(h);
  steps.xCount = static_cast<std::uint32_t>(xCount);
  steps.yCount = static_cast<std::uint32_t>(yCount);
  // Carries on the division that gave xi, so a walk begun at dx meets the same samples as one
  // begun at 0. For 3 samples over 5 pixels and dx = 2, xi is 6 / 5 = 1 and the error 5 - 1 = 4;
  // the next pixels take samples 1 and 2, as floor(9 / 5) and floor(12 / 5) do. The result lies
  // between 1 and w, never 0.
  steps.xError = static_cast<std::uint32_t>(w - (xCount * dx) % w);
  steps.yError = static_cast<std::uint32_t>(h - (yCount * dy) % h);

  std::int64_t start = 0;
  // A reversed axis starts at its last sample and has a negative step. For a plane 4 samples wide
  // with a stride of 4, orientation 1 from dx = dy = 0 starts at offset 3, goes down that last
  // column by +4 a pixel, and moves one column left by -1 for the next row.
  switch (orientation) {
    case 0:
      steps.xStep = static_cast<std::int32_t>(unit);
      steps.yStep = static_cast<std::int32_t>(stride);
      start = yi * stride + xi * unit;
      break;
    case 1:
      steps.xStep = static_cast<std::int32_t>(stride);
      steps.yStep = static_cast<std::int32_t>(-unit);
      start = xi * stride + (pw - 1 - yi) * unit;
      break;
    case 2:
      steps.xStep = static_cast<std::int32_t>(-unit);
      steps.yStep = static_cast<std::int32_t>(-stride);
      start = (pw - 1 - xi) * unit + (ph - 1 - yi) * stride;
      break;
    default:
      steps.xStep = static_cast<std::int32_t>(-stride);
      steps.yStep = static_cast<std::int32_t>(unit);
      start = (ph - 1 - xi) * stride + yi * unit;
      break;
  }
  return start;
}

DLResult DLRasterCoverage(pmContext& memory, const IMGRaster& raster, DLBandDesc& band) {
  // Everything is checked before the first write, so a refused call leaves the band untouched; so
  // does a failed fetch below.
  if (raster.band.planeCount == 0 || raster.band.lastPlane().type != PlaneType::Alpha || band.planeCount != 1 ||
      band.format != format::kK1 || band.planes[0].data == nullptr)
    return DLResult::BadArgument;
  const DLPlaneDesc& alpha = raster.band.lastPlane();
  DLPlaneDesc& plane = band.planes[0];

  pmBuffer<std::uint8_t> fetched;
  DLResult result = DLResult::Ok;
  const std::uint8_t* samples = planeBytes(memory, alpha, fetched, result);
  if (samples == nullptr) return result == DLResult::Ok ? DLResult::BadArgument : result;

  // Comes before the overlap test, so a raster that misses the band still leaves it clear.
  std::memset(plane.data, 0, std::size_t{plane.stride} * plane.height);

  // The part of the raster that lies in the band, and in the band's plane.
  const std::int64_t bandRight =
      std::int64_t{band.x} + std::min<std::int64_t>(band.width, std::int64_t{plane.stride} * 8);
  const std::int64_t bandBottom = std::int64_t{band.y} + std::min<std::int64_t>(band.height, plane.height);
  const std::int64_t left = std::max(band.x, raster.band.x);
  const std::int64_t top = std::max(band.y, raster.band.y);
  // Summed in 64 bits, as position plus width can pass the 32-bit range.
  const std::int64_t right = std::min(std::int64_t{raster.band.x} + raster.band.width, bandRight);
  const std::int64_t bottom = std::min(std::int64_t{raster.band.y} + raster.band.height, bandBottom);
  if (left >= right || top >= bottom) return DLResult::Ok;

  DLRasterSteps steps;
  // The walk starts at the first visible pixel, counted from the raster's own corner.
  const std::int64_t start = DLRasterStepSetup(raster, alpha, static_cast<std::uint32_t>(left - raster.band.x),
                                               static_cast<std::uint32_t>(top - raster.band.y), steps);
  Walk rows{steps.yStep, steps.yError, steps.yModulus, steps.yCount};
  const std::int64_t sampleBytes = std::int64_t{alpha.size};
  // A sample a pixel, left to right: no walk along the row.
  const bool straight = steps.xStep == 1 && steps.xCount == steps.xModulus;
  const auto orWholeWords = CPUHasWideVectors() ? &DLOrNonZeroWordsWide : &DLOrNonZeroWordsPlain;
  // Every row covers the same columns: the part of a word before the row's first whole one, its
  // whole words and the part of a word after them are the same for each.
  const auto firstBit = static_cast<std::uint64_t>(left - band.x);
  // For a first bit of 37 and 70 pixels, shift is 5 and head 27, which ends word 1; one whole word
  // follows as word 2, and a tail of 11 pixels begins word 3.
  const auto pixels = static_cast<std::uint64_t>(right - left);
  const auto shift = static_cast<std::uint32_t>(firstBit & 31);
  const auto head = shift != 0 ? static_cast<std::uint32_t>(std::min<std::uint64_t>(32 - shift, pixels)) : 0u;
  const std::uint64_t whole = (pixels - head) / kWordSamples;
  const auto tail = static_cast<std::uint32_t>(pixels - head - whole * kWordSamples);
  const std::uint64_t headWord = firstBit / kWordSamples, wholeWord = (firstBit + head) / kWordSamples;
  std::int64_t rowOffset = start;
  const std::uint32_t* above = nullptr;  // the row drawn from the same source row before, if any
  std::int64_t aboveOffset = 0;
  for (std::int64_t y = top; y < bottom; ++y) {
    std::uint32_t* words = plane.rowWords(static_cast<std::uint32_t>(y - band.y));
    // An enlarged raster repeats source rows. Equal offsets mean equal samples, and both band rows
    // were cleared and take the same columns, so the finished row can be copied whole.
    if (above != nullptr && rowOffset == aboveOffset) {
      std::memcpy(words, above, plane.stride);
    } else if (straight && rowOffset >= 0 && rowOffset + (right - left) <= sampleBytes) {
      // Gathered a word of the band's plane at a time.
      const std::uint8_t* from = samples + rowOffset;
      if (head != 0) orPartWord(from, head, words + headWord, shift);
      if (whole > 0) orWholeWords(from + head, words + wholeWord, static_cast<std::size_t>(whole));
      if (tail != 0) orPartWord(from + head + whole * kWordSamples, tail, words + wholeWord + whole, 0);
    } else {
      // Begun afresh for each row, because all rows share the same first column and error.
      Walk columns{steps.xStep, steps.xError, steps.xModulus, steps.xCount};
      std::int64_t offset = rowOffset;
      for (std::int64_t x = left; x < right; ++x) {
        // An offset outside the plane's bytes counts as a clear sample; the straight path avoids
        // this test by checking its whole run beforehand.
        if (offset >= 0 && offset < sampleBytes && samples[offset] != 0) {
          const auto bit = static_cast<std::uint64_t>(x - band.x);
          words[bit >> 5] |= 0x80000000u >> (bit & 31);
        }
        offset += columns.advance();
      }
    }
    above = words;
    aboveOffset = rowOffset;
    // May be 0, which leads to the copy above, or several strides when the raster is reduced.
    rowOffset += rows.advance();
  }
  return DLResult::Ok;
}

DLResult DLRasterClassifyAlpha(pmContext& memory, const DLPlaneDesc& alpha, bool full) {
  pmBuffer<std::uint8_t> fetched;
  DLResult result = DLResult::Ok;
  const std::uint8_t* samples = planeBytes(memory, alpha, fetched, result);
  if (samples == nullptr) return result == DLResult::Ok ? DLResult::BadArgument : result;
  bool sawZero = false;
  bool sawFull = false;
  for (std::uint32_t y = 0; y < alpha.height; ++y) {
    // A row at a time without branches, which the compiler vectorises: a value between 0 and 255
    // is one that the increment leaves above 1.
    const std::uint8_t* row = samples + std::size_t{y} * alpha.stride;
    std::uint8_t partial = 0;
    std::uint8_t zero = 0;
    std::uint8_t opaque = 0;
    for (std::uint32_t x = 0; x < alpha.width; ++x) {
      const std::uint8_t value = row[x];
      // The inner cast matters: 255 + 1 has to wrap to 0 in 8 bits, as 256 would count as partial.
      // So 0 gives 1, 255 gives 0 and 128 gives 129, and only the last exceeds 1.
      partial |= static_cast<std::uint8_t>(static_cast<std::uint8_t>(value + 1) > 1);
      zero |= static_cast<std::uint8_t>(value == 0);
      opaque |= static_cast<std::uint8_t>(value == 255);
    }
    // Partial values are looked for even when `full` is false, and the scan ends at the first row
    // that holds one.
    if (partial != 0) return DLResult::Mismatch;
    sawZero = sawZero || zero != 0;
    sawFull = sawFull || opaque != 0;
  }
  // A plane without rows or columns also ends here as AllZero.
  if (!full || !sawFull) return DLResult::AllZero;
  return sawZero ? DLResult::Ok : DLResult::AllOnes;
}

DLResult DLRasterClassifyBilevel(pmContext& memory, const DLPlaneDesc& alpha) {
  pmBuffer<std::uint8_t> fetched;
  DLResult result = DLResult::Ok;
  const std::uint8_t* samples = planeBytes(memory, alpha, fetched, result);
  if (samples == nullptr) return result == DLResult::Ok ? DLResult::BadArgument : result;
  // Eight samples at a time: their OR is 0 only where all are 0, their AND all ones only where
  // all are 255. Rows that follow each other without a gap are taken as one.
  constexpr std::uint64_t kOnes = ~std::uint64_t{0};
  // Joining is allowed only when stride equals width, since padding bytes between rows are not
  // samples and could change the answer.
  const bool joined = alpha.stride == alpha.width;
  const std::size_t length = joined ? std::size_t{alpha.width} * alpha.height : alpha.width;
  // Joined rows make one pass, but a plane of height 0 makes none.
  const std::uint32_t rows = joined ? std::min<std::uint32_t>(alpha.height, 1) : alpha.height;
  std::uint64_t any = 0;
  std::uint64_t all = kOnes;
  for (std::uint32_t y = 0; y < rows; ++y) {
    const std::uint8_t* row = samples + std::size_t{y} * alpha.stride;
    std::size_t x = 0;
    for (; x + 32 <= length; x += 32) {
      std::uint64_t four[4];
      std::memcpy(four, row + x, sizeof four);
      any |= (four[0] | four[1]) | (four[2] | four[3]);
      all &= (four[0] & four[1]) & (four[2] & four[3]);
      // Once both values have been seen nothing later can change the answer, so a mixed plane
      // usually stops early.
      if (any != 0 && all != kOnes) return DLResult::Ok;
    }
    for (; x < length; ++x) {
      any |= row[x];
      // The upper 56 bits are filled with ones so that a single byte tests only itself: 255 leaves
      // `all` unchanged, while 0 clears its low byte.
      all &= row[x] | ~std::uint64_t{0xFF};
    }
    if (any != 0 && all != kOnes) return DLResult::Ok;
  }
  // Zero is tested first because a plane without samples leaves `any` at 0 and `all` at ones, and
  // counts as AllZero.
  if (any == 0) return DLResult::AllZero;
  return all == kOnes ? DLResult::AllOnes : DLResult::Ok;
}

const std::shared_ptr<IMGRaster>* DLSoftMaskForBand(std::span<const std::shared_ptr<IMGRaster>> masks,
                                                    std::uint16_t bandIndex, std::uint32_t bandHeight) {
  if (masks.empty()) return nullptr;
  // A lone mask serves any band and is returned without looking at its position, or at whether the
  // entry is null. The pointer leads into the caller's list and is valid only as long as that
  // list.
  if (masks.size() == 1) return &masks[0];
  const std::int64_t bandStart = std::int64_t{bandIndex} * bandHeight;
  const std::int64_t bandEnd = bandStart + bandHeight;
  for (std::size_t i = 0; i < masks.size(); ++i) {
    if (masks[i] == nullptr) continue;
    const DLBandDesc& band = masks[i]->band;
    // For band 3 of height 128, rows 384 to 511, the first entry matches when its y plus height is
    // 512, the others when their y is 384.
    if (i == 0 ? std::int64_t{band.y} + band.height == bandEnd : band.y == bandStart) return &masks[i];
  }
  return nullptr;
}

int DLWidenTile(std::uint8_t pixelsPerWord, std::int32_t& width, std::int32_t& height, std::int32_t& rowShift) {
  const std::int64_t mask = pixelsPerWord - 1;
  // Counts the doublings a value needs to become a multiple of the word. For 32 pixels a word, 24
  // fails against 31 and 15 but passes 7, so it needs 2, and 24 × 4 = 96 is three words.
  const auto doublings = [mask](std::int64_t value) {
    int count = 0;
    for (std::int64_t m = mask; (m & value) != 0; m >>= 1) ++count;
    return count;
  };
  const std::int32_t given = width;
  if (given <= 0) return -1;
  const int a = doublings(width);
  const int b = doublings(rowShift);
  if (b > a) {
    // The limit is tested before shifting, so height and a positive row shift cannot overflow.
    const std::int32_t limit = 0x7FFFFFFF >> (b - a);
    if (height > limit || rowShift > limit) return -1;
    height <<= (b - a);
    rowShift = static_cast<std::int32_t>(static_cast<std::uint32_t>(rowShift) << (b - a));
  }
  // Adding whole original widths leaves the tiling as it is, so a negative shift is lifted by one
  // width and then moved on until it falls on a word. A width of 24 with a shift of 8 goes from 8
  // to 32.
  std::int64_t t = rowShift < 0 ? std::int64_t{rowShift} + given : rowShift;
  for (int tries = 0; (t & mask) != 0; ++tries) {
    // The remainders repeat within pixelsPerWord additions, so more tries could not succeed.
    if (tries > pixelsPerWord) return -1;
    t += given;
  }
  if (width > (0x7FFFFFFF >> a)) return -1;
  width <<= a;
  // Stored as the widened width less the aligned shift: width 24 and shift 8 end as width 96 and
  // shift 64. An aligned shift of 0 stays 0 and does not become a full width.
  rowShift = t != 0 ? static_cast<std::int32_t>(width - t) : 0;
  return a != 0 || b != 0 ? 1 : 0;
}

}  // namespace xpsrender
