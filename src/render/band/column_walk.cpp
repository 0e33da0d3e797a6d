#include "render/band/column_walk.h"

#include <immintrin.h>

#include <algorithm>

#include "base/cpu.h"

namespace xpsrender::band {
namespace {

// The pixels from `k` on, one by one.
template <typename Sample>
void stretchPlain(const std::int32_t* bases, const std::uint8_t* offsets, int chunk, std::size_t k, std::size_t count,
                  const Sample* row, Sample* out) {
  for (; k < count; ++k) out[k] = row[bases[k / static_cast<std::size_t>(chunk)] + offsets[k]];
}

// Whole chunks whose samples lie in the row are shuffled; the bases rise, so the first chunk
// that would read past the row's end ends them.
[[gnu::target("avx2")]] void bytesWide(const std::int32_t* bases, const std::uint8_t* offsets, std::size_t count,
                                       std::int64_t extent, const std::uint8_t* row, std::uint8_t* out) {
  constexpr std::size_t kChunk = ColumnWalk::kChunk;
  std::size_t k = 0;
  // Two chunks at once, one in each half of the wider vector.
  for (; k + 2 * kChunk <= count; k += 2 * kChunk) {
    const std::int32_t base = bases[k / kChunk], next = bases[k / kChunk + 1];
    if (next + std::int64_t{kChunk} > extent) break;
    const __m256i samples = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + next)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base)));
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets + k));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_shuffle_epi8(samples, at));
  }
  for (; k + kChunk <= count; k += kChunk) {
    const std::int32_t base = bases[k / kChunk];
    if (base + std::int64_t{kChunk} > extent) break;
    const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base));
    const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(offsets + k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_shuffle_epi8(samples, at));
  }
  stretchPlain(bases, offsets, kChunk, k, count, row, out);
}

// The first `wide` chunks, whole and inside the row, are shuffled.
[[gnu::target("avx2")]] void wordsWide(const std::int32_t* bases, const std::uint8_t* offsets, std::size_t count,
                                       std::size_t wide, const std::uint32_t* row, std::uint32_t* out) {
  constexpr std::size_t kChunk = ColumnWalk::kChunk / 2;
  std::size_t k = 0;
  for (; k < wide * kChunk; k += kChunk) {
    const std::int32_t base = bases[k / kChunk];
    const __m256i samples = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + base));
    const __m256i at = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(offsets + k)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_permutevar8x32_epi32(samples, at));
  }
  stretchPlain(bases, offsets, kChunk, k, count, row, out);
}

}  // namespace

bool ColumnWalk::prepare(pmContext& memory, std::int64_t extent, std::int64_t box, std::int64_t first,
                         std::size_t count, int sampleBytes) {
  if (extent <= 0 || extent >= box || first < 0 || first + static_cast<std::int64_t>(count) > box ||
      (sampleBytes != 1 && sampleBytes != 4))
    return false;
  if (extent == extent_ && box == box_ && first == first_ && count == count_ && sampleBytes == sampleBytes_)
    return true;
  extent_ = 0, count_ = 0;
  sampleBytes_ = sampleBytes;
  const auto size = static_cast<std::size_t>(chunk());
  const std::size_t chunks = (count + size - 1) / size;
  // The buffers only grow, so that the rasters of a band reuse them.
  if ((bases_.size() < chunks + 1 && !bases_.allocate(memory, chunks + 1)) ||
      (offsets_.size() < chunks * size + 1 && !offsets_.allocate(memory, chunks * size + 1)))
    return false;
  // floor(i × extent / box) kept as a quotient and a remainder, with no division a pixel.
  std::int64_t sample = first * extent / box, remainder = first * extent % box;
  for (std::size_t k = 0; k < count; ++k) {
    if (k % size == 0) bases_[k / size] = static_cast<std::int32_t>(sample);
    offsets_[k] = static_cast<std::uint8_t>(sample - bases_[k / size]);
    if ((remainder += extent) >= box) {
      remainder -= box;
      ++sample;
    }
  }
  // The chunks that read inside the row are the first ones, as the bases rise.
  wideChunks_ = 0;
  while (wideChunks_ < count / size && bases_[wideChunks_] + static_cast<std::int64_t>(size) <= extent) ++wideChunks_;
  extent_ = extent, box_ = box, first_ = first, count_ = count;
  return true;
}

void ColumnWalk::bytes(const std::uint8_t* row, std::uint8_t* out, std::int64_t readable) const {
  if (CPUHasWideVectors())
    bytesWide(bases_.data(), offsets_.data(), count_, std::max(readable, extent_), row, out);
  else
    stretchPlain(bases_.data(), offsets_.data(), chunk(), 0, count_, row, out);
}

void ColumnWalk::words(const std::uint32_t* row, std::uint32_t* out) const {
  if (CPUHasWideVectors())
    wordsWide(bases_.data(), offsets_.data(), count_, wideChunks_, row, out);
  else
    stretchPlain(bases_.data(), offsets_.data(), chunk(), 0, count_, row, out);
}

}  // namespace xpsrender::band
