// Stretching rows of samples over a wider box: pixel i of a box `box` pixels wide takes sample
// floor(i × extent / box) of a row of `extent` samples (extent < box). A walk works out the sample
// of every pixel of one run of the box once, for all the rows and planes that share the stretch.
//
// The run goes in chunks of kChunk pixels (half as many for 32-bit samples): the sample of the
// chunk's first pixel, and each pixel's offset from it. The sample rises by at most one a pixel,
// so an offset stays below the chunk's size, and a chunk takes one load of the samples from its
// first one on and one shuffle of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/buffer.h"
#include "base/memory.h"

namespace xpsrender::band {

class ColumnWalk {
 public:
  static constexpr int kChunk = 16;

  // The walk of pixels first to first + count - 1 of the box (0 <= first, first + count <= box),
  // over samples of `sampleBytes` bytes (1 or 4), unless it is the walk already. False without
  // memory, or for a stretch that is not an enlargement.
  [[nodiscard]] bool prepare(pmContext& memory, std::int64_t extent, std::int64_t box, std::int64_t first,
                             std::size_t count, int sampleBytes);

  // The run's samples of a row of `extent` samples: out[k] is the sample of pixel first + k. A row
  // that may be read further, `readable` bytes in all, lets every chunk be shuffled.
  void bytes(const std::uint8_t* row, std::uint8_t* out) const { bytes(row, out, extent_); }
  void bytes(const std::uint8_t* row, std::uint8_t* out, std::int64_t readable) const;
  void words(const std::uint32_t* row, std::uint32_t* out) const;

  std::size_t count() const { return count_; }

 private:
  int chunk() const { return sampleBytes_ == 4 ? kChunk / 2 : kChunk; }

  std::int64_t extent_ = 0, box_ = 0, first_ = 0;
  std::size_t count_ = 0;
  std::size_t wideChunks_ = 0;  // the whole chunks from the first that lie inside the row
  int sampleBytes_ = 0;
  pmBuffer<std::int32_t> bases_;    // by chunk: the sample of its first pixel
  pmBuffer<std::uint8_t> offsets_;  // by pixel: its sample less its chunk's base
};

}  // namespace xpsrender::band
