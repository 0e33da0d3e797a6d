// Band descriptors: a rectangle of the page, its format and the planes that hold its pixels. Every
// renderer draws into one, and rasters, clips and tiles describe themselves with one.
//
// A descriptor does not own its buffers; DLPlaneStore does where a raster keeps its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/buffer.h"
#include "raster/format.h"
#include "raster/result.h"

namespace xpsrender {

struct DLPlaneDesc;

// Produces a plane's data on demand, for a plane that keeps no resident buffer.
class DLPlaneFetch {
 public:
  virtual ~DLPlaneFetch() = default;
  // Fills `destination`, which has the plane's size, with its rows.
  virtual DLResult fetch(const DLPlaneDesc& plane, std::span<std::uint8_t> destination) const = 0;
  // The plane's rows, all its size, where the producer keeps them itself (made if need be), to be
  // read in place of a copy until a plane of another raster is fetched; null where it keeps none
  // or cannot make them, and then `fetch` gives them or says why not.
  virtual const std::uint8_t* held(const DLPlaneDesc&) const { return nullptr; }
};

struct DLPlaneDesc {
  std::uint32_t width = 0;   // pixels
  std::uint32_t height = 0;  // rows
  std::uint32_t stride = 0;  // bytes, a multiple of 4
  std::uint32_t size = 0;    // stride × height
  // What the plane accounts for in memory queries, and matches on when a band is copied out.
  std::uint32_t secondSize = 0;
  PlaneType type = PlaneType::Gray;
  std::uint8_t* data = nullptr;  // rows of 32-bit words; none when fetched or absent
  std::shared_ptr<const DLPlaneFetch> fetch;

  std::uint8_t* row(std::uint32_t y) const { return data + std::size_t{y} * stride; }
  std::uint32_t* rowWords(std::uint32_t y) const { return reinterpret_cast<std::uint32_t*>(row(y)); }
};

// The 32-pixel cells of a band's rows that may differ from what its planes are known to hold:
// bit 31 - c % 32 of word c / 32 of a row stands for the row's pixels 32c to 32c + 31. The words
// lie column by column, word w of row y at w × rows + y, so that marking a box down its rows
// writes consecutive words.
struct DLDirtyCells {
  std::int32_t rows = 0;
  std::int64_t wordsPerRow = 0;  // ceil(ceil(width / 32) / 32)
  pmBuffer<std::uint32_t> bits;  // wordsPerRow columns of rows words

  static std::int64_t wordsFor(std::int64_t width) { return ((width + 31) / 32 + 31) / 32; }
  bool fits(std::int32_t height, std::int64_t width) const {
    return rows == height && wordsPerRow == wordsFor(width) && bits.size() >= std::size_t(rows * wordsPerRow);
  }
};

// What the owner of a band's planes, who keeps them from one rendering to the next, knows they
// hold: in a band of `rows` rows, every byte is `value` but in rows `dirtyTop` to `dirtyBottom`
// (none when top > bottom), and in every row of the planes marked `clean` (by plane, in order);
// nothing is known for a band of another height. Where `cells` fits the band, a dirty row differs
// only in the cells it marks. A renderer over planes it may not trust to be clear writes only what
// differs, and says what it left with `updated`.
struct DLHeldPlanes {
  static constexpr std::size_t kMaxPlanes = 8;

  bool known = false;
  std::uint8_t value = 0;
  std::int32_t rows = 0;
  std::int32_t dirtyTop = 0;
  std::int32_t dirtyBottom = -1;
  bool updated = false;
  std::array<bool, kMaxPlanes> clean{};
  std::shared_ptr<DLDirtyCells> cells;
};

// What `held` knows of a band's planes, seen as a band of their first `rows` rows at the same
// places: for planes whose rows keep their addresses when the band's height changes, which is so
// of one plane alone. Rows past those known may hold anything, and are dirty in every cell; the
// cells of a shorter band keep their buffer, laid out for its rows.
void DLHeldPlanesResize(DLHeldPlanes& held, std::int32_t rows);

struct DLBandDesc {
  static constexpr std::size_t kMaxPlanes = DLHeldPlanes::kMaxPlanes;

  std::int32_t x = 0;  // the top-left pixel on the page
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  RasterFormatCode format;
  std::uint32_t planeCount = 0;
  std::array<DLPlaneDesc, kMaxPlanes> planes{};
  // The owner's knowledge of the planes, for the whole band only; none for most bands.
  DLHeldPlanes* held = nullptr;

  std::span<DLPlaneDesc> activePlanes() { return {planes.data(), planeCount}; }
  std::span<const DLPlaneDesc> activePlanes() const { return {planes.data(), planeCount}; }
  DLPlaneDesc& lastPlane() { return planes[planeCount - 1]; }
  const DLPlaneDesc& lastPlane() const { return planes[planeCount - 1]; }
};

// Fills one plane entry per component, or a single entry for an interleaved format, with the
// format's plane types; the buffers come from `buffers` when given. The caller sets the
// rectangle and format code; the plane count is set here. BadArgument for a format without a
// fixed plane list.
DLResult DLBandDescSetPlanes(DLBandDesc& band, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                             std::span<std::uint8_t* const> buffers = {});

// A band of one coverage plane over the rectangle of `area`: a bit a pixel, each row in whole 32-bit
// words. Its data is for the caller to give (DLPlaneStore::allocate).
DLBandDesc DLCoverageBandOver(const DLBandDesc& area);

// The buffers of a descriptor's planes, owned. Each plane's data points into its buffer.
class DLPlaneStore {
 public:
  // Gives plane `index` a buffer of `bytes`, zeroed when asked. False without memory.
  [[nodiscard]] bool allocate(pmContext& memory, DLBandDesc& band, std::size_t index, std::size_t bytes,
                              bool zeroed = false);
  // Takes over a buffer for plane `index`, which then points at it.
  void adopt(DLBandDesc& band, std::size_t index, pmBuffer<std::uint8_t> buffer);
  pmBuffer<std::uint8_t> release(std::size_t index);
  void reset();
  // Whether one of its buffers starts at `data`.
  bool owns(const std::uint8_t* data) const;

 private:
  std::array<pmBuffer<std::uint8_t>, DLBandDesc::kMaxPlanes> buffers_;
};

}  // namespace xpsrender
