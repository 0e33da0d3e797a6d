// Device rasters: images and group results as they travel through the display list, drawn at
// their own rectangle by nearest-neighbour sampling in one of four quarter-turn orientations.
// And the helpers that every raster consumer shares.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <span>

#include "base/buffer.h"
#include "base/memory.h"
#include "raster/band.h"
#include "raster/result.h"

namespace xpsrender {

struct IMGRaster {
  static constexpr std::uint8_t kOrientationMask = 3;  // 0 upright, 1 to 3 the quarter turns
  static constexpr std::uint8_t kMonochrome = 4;       // a single-component raster
  static constexpr std::uint8_t kPartialAlpha = 8;     // the last plane, an alpha plane, holds values between 0 and 255
  static constexpr std::uint8_t kBilevelAlpha = 16;    // the last plane, an alpha plane, holds only 0 and 255
  // Both bits: the raster carries a whole tag plane for the band in its source plane.
  static constexpr std::uint8_t kWholeTagPlane = 16 | 32;
  // Every plane is all 0, and none has its buffer yet: DLRasterMaterialise gives them their bytes.
  // Only the page takes such a raster, which it drops where it would drop a clear one.
  static constexpr std::uint8_t kClear = 128;
  // Every plane reads zeros (the page marks a clear raster so once it has its zeros): a raster drawn
  // through its alpha or coverage plane draws nothing. A raster made from this one with other
  // bytes drops the flag.
  static constexpr std::uint8_t kZeros = 64;
  static_assert(((kOrientationMask | kMonochrome | kPartialAlpha | kWholeTagPlane) & (kClear | kZeros)) == 0 &&
                (kClear & kZeros) == 0);

  std::uint8_t flags = 0;
  // Its colour planes' rows are cut from wider rows, an image's: a colour conversion converts each
  // of their pixels as it converts one among the others of its row, also in a raster one column
  // wide, never alone by the exact formula.
  bool widerRows = false;
  // The one plane of image data the raster was made from, where it keeps it (a whole tag plane).
  // A plane, not a band: a page holds a raster for every tile of its images until it ends.
  std::optional<DLPlaneDesc> source;
  DLBandDesc band;                     // the rectangle on the page, the format and the planes; an alpha plane is last
  DLPlaneStore store;                  // the buffers that the raster owns
  std::shared_ptr<const void> shared;  // what keeps planes alive that it shares with other rasters

  std::uint8_t orientation() const { return flags & kOrientationMask; }
  // What the raster costs a display list: 120 + 48 a plane for the object, and each plane's
  // second size.
  std::uint64_t memoryCost() const;
};

// Wraps a one-plane band into a raster at (max(x, 0), max(y, 0)), upright, which takes over the
// band's buffer. Null without memory.
std::shared_ptr<IMGRaster> DLRasterFromBand(pmContext& memory, pmBuffer<std::uint8_t> buffer, const DLBandDesc& band,
                                            std::int32_t x, std::int32_t y);

// Zeros that clear rasters share: no raster's planes are written once it is drawn.
struct DLSharedZeros {
  pmBuffer<std::uint8_t> bytes;
};

// Gives every plane of a kClear raster its zeros, all planes the same bytes of `zeros` (a new and
// larger block when it has too few, which then becomes `zeros`), and clears the flag: the raster
// is then the one that its planes' bytes describe. Ok at once for any other raster.
DLResult DLRasterMaterialise(pmContext& memory, IMGRaster& raster, std::shared_ptr<DLSharedZeros>& zeros);

// The walk of nearest-neighbour sampling through one plane. Along a destination row, each pixel
// subtracts xCount from the error, and when it drops below 1 adds xModulus and moves by xStep
// bytes (bits for a coverage plane); rows work the same with the y fields. Destination pixel
// (i, j) samples source position floor(i × count / modulus) along each walk.
struct DLRasterSteps {
  std::int32_t xStep = 0;
  std::uint32_t xError = 0;
  std::uint32_t xModulus = 0;
  std::uint32_t xCount = 0;
  std::int32_t yStep = 0;
  std::uint32_t yError = 0;
  std::uint32_t yModulus = 0;
  std::uint32_t yCount = 0;
};

// Sets up the walk that draws `plane` into the raster's rectangle from dx columns and dy rows into
// it; answers the offset where it starts (in bits for a coverage plane, else in bytes).
std::int64_t DLRasterStepSetup(const IMGRaster& raster, const DLPlaneDesc& plane, std::uint32_t dx, std::uint32_t dy,
                               DLRasterSteps& steps);
// The same for a rectangle of `width` by `height` at `orientation` whose colour pixels are those of
// `format`, for a caller that reads a raster's planes in another format, without a copy of it.
std::int64_t DLRasterStepSetup(std::int32_t width, std::int32_t height, std::uint8_t orientation,
                               RasterFormatCode format, const DLPlaneDesc& plane, std::uint32_t dx, std::uint32_t dy,
                               DLRasterSteps& steps);

// Sets, in a one-plane 1-bit band, every pixel where the raster's alpha plane (its last) is not 0,
// and clears the others. Touches no byte outside the band's plane. BadArgument unless the raster
// ends in an alpha plane and the band is a 1-bit band of one plane.
DLResult DLRasterCoverage(pmContext& memory, const IMGRaster& raster, DLBandDesc& band);

// Ors into each of `count` words of a 1-bit row the 32 samples from `samples` + 32 × its index:
// bit 31 - i of a word set where its sample i is not 0. DLRasterCoverage's whole words; the two
// ways it chooses between give the same bits, the second only where CPUHasWideVectors().
void DLOrNonZeroWords(const std::uint8_t* samples, std::uint32_t* words, std::size_t count);
void DLOrNonZeroWordsPlain(const std::uint8_t* samples, std::uint32_t* words, std::size_t count);
void DLOrNonZeroWordsWide(const std::uint8_t* samples, std::uint32_t* words, std::size_t count);

// The index of the first of `count` samples that is not 0, or `count` when all are; and one past
// the last that is not 0, or 0 when all are. Zeros are passed over many at a time, 32 samples
// tested as one by DLZeroBlock.
inline bool DLZeroBlock(const std::uint8_t* samples) {
  std::uint64_t words[4];
  std::memcpy(words, samples, sizeof words);
  return (words[0] | words[1] | words[2] | words[3]) == 0;
}
inline std::size_t DLFirstNonZero(const std::uint8_t* samples, std::size_t count) {
  constexpr std::size_t kBlock = 32;
  std::size_t i = 0;
  if (count != 0 && samples[0] != 0) return 0;
  while (count - i >= kBlock && DLZeroBlock(samples + i)) i += kBlock;
  const auto nonZero = [](std::uint8_t value) { return value != 0; };
  return static_cast<std::size_t>(std::find_if(samples + i, samples + count, nonZero) - samples);
}
inline std::size_t DLPastLastNonZero(const std::uint8_t* samples, std::size_t count) {
  constexpr std::size_t kBlock = 32;
  std::size_t end = count;
  if (end != 0 && samples[end - 1] != 0) return end;
  while (end >= kBlock && DLZeroBlock(samples + end - kBlock)) end -= kBlock;
  const auto nonZero = [](std::uint8_t value) { return value != 0; };
  const auto last =
      std::find_if(std::make_reverse_iterator(samples + end), std::make_reverse_iterator(samples), nonZero);
  return static_cast<std::size_t>(last.base() - samples);
}

// Classifies an 8-bit alpha plane: Mismatch when a value lies between 0 and 255; with `full`
// false, AllZero when none does; with `full` true, AllZero when all are 0, AllOnes when all are 255
// and Ok when both occur.
DLResult DLRasterClassifyAlpha(pmContext& memory, const DLPlaneDesc& alpha, bool full);
// Classifies an 8-bit alpha plane known to hold only 0 and 255, as DLRasterClassifyAlpha with
// `full` true would: AllZero when all are 0, AllOnes when all are 255, Ok when both occur.
DLResult DLRasterClassifyBilevel(pmContext& memory, const DLPlaneDesc& alpha);

// The soft mask of a band among a list of band-sized masks: the only one of a list of one; else
// the first that ends where the band ends (the first entry) or starts where it starts (the
// others). Null when none matches.
const std::shared_ptr<IMGRaster>* DLSoftMaskForBand(std::span<const std::shared_ptr<IMGRaster>> masks,
                                                    std::uint16_t bandIndex, std::uint32_t bandHeight);

// Widens a tile whose rows do not fill whole 32-bit words, of `pixelsPerWord` pixels (a power of
// two), until they do, keeping the tiling: the width doubles until it is a multiple; when the row
// shift needs more doublings, height and shift double the difference. Answers 1 when something
// changed, 0 when nothing did, -1 on overflow.
int DLWidenTile(std::uint8_t pixelsPerWord, std::int32_t& width, std::int32_t& height, std::int32_t& rowShift);

}  // namespace xpsrender
