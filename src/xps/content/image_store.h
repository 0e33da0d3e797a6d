// The decoded rows of the images that the job drew last, so that an image part that several
// brushes paint (a producer often writes one brush for each use of an image) is decoded once.
//
// It keeps the most recent images that were read to their last row, each of up to
// `kMaxImageBytes`, with the rows as one conversion into a drawing space gave them: the last
// `kLatest` whatever their size, and older ones while all that it keeps hold no more than
// `kStoreBytes`, up to `kImages`. A brush decodes an image larger than `kMaxImageBytes` without
// keeping it the first time; drawn again (the tiles of one fill, say), it is kept as the most
// recent image only (`latestOnly`), until another is kept. No image whose rows pass the store's
// limit (`kMaxKeptBytes`, what a decoder may hold for one image) is kept at all: it is decoded
// again wherever it is drawn again. The store lets go of all that no brush is drawing from when
// memory runs short.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/buffer.h"
#include "base/memory.h"
#include "codec/image_decoder.h"
#include "color/pixel_conversion.h"
#include "graphics/image/image_layer.h"

namespace xpsrender {

// The first `rows` rows of an image as a conversion made them. Two conversions give the same
// samples when their sides are the same formulas, or profiles of the same bytes, at the same intents,
// and the two sides are one profile object for both or for neither (one object is a copy).
struct XPSConvertedRows {
  explicit XPSConvertedRows(const CSConversionSide& source, const CSConversionSide& target)
      : from(source), to(target) {}

  bool sameConversion(const CSConversionSide& source, const CSConversionSide& target) const;

  CSConversionSide from, to;
  pmBuffer<std::uint8_t> block;
  std::size_t rowBytes = 0;
  std::uint32_t rows = 0;
  IMGHeldSources tileRows;  // the rows as the tiles of a magnified image hold them
};

// An image's decoded rows: every row of pixels as the decoder hands them out, then every row of
// alpha. Complete once the last row is in.
struct XPSImageRows {
  explicit XPSImageRows(pmContext& memory) : part(&memory) {}

  std::pmr::string part;      // the image part
  bool profileGiven = false;  // the brush named a profile, which changes how some images decode
  ImageInfo info;
  pmBuffer<std::uint8_t> profile;  // the profile that the image carries
  pmBuffer<std::uint8_t> block;
  std::size_t rowBytes = 0, alphaBytes = 0;
  std::uint32_t rows = 0;
  bool complete = false;
  bool latestOnly = false;    // an image too large to keep, kept for drawing it again straight after
  bool forTilesOnly = false;  // an image too large to keep, decoded whole for the tiles of one paint
  // The rows converted for the drawing space of the brush that last converted them; tiles sampled
  // when they are read share them, and keep them after another conversion replaces them here.
  std::shared_ptr<XPSConvertedRows> converted;
  IMGHeldSources tileRows;  // the rows unconverted as the tiles of a magnified image hold them
};

class XPSImageStore {
 public:
  static constexpr std::size_t kMaxImageBytes = std::size_t{8} << 20;
  static constexpr std::size_t kLatest = 4;
  static constexpr std::size_t kImages = 16;
  static constexpr std::size_t kStoreBytes = std::size_t{32} << 20;
  // A kept copy holds no more than a decoder may hold for the image it decodes.
  static constexpr std::size_t kMaxKeptBytes = ImageDecodeContext::kDefaultMaxBytes;
  // The limit that each store takes when it is made, a job's at its start; jobs of one process run
  // one at a time.
  static inline std::size_t keptLimit = kMaxKeptBytes;

  explicit XPSImageStore(pmContext& memory);

  // Whether an image whose rows take `bytes` may be kept.
  bool mayKeep(std::size_t bytes) const { return bytes <= maxKeptBytes_; }

  // The complete rows of `part` as decoded for a brush that does or does not name a profile.
  std::shared_ptr<XPSImageRows> find(std::string_view part, bool profileGiven) const;

  // Keeps complete rows as the most recent, and forgets the oldest while the store holds more
  // images or bytes than it may. Rows past the limit are not kept.
  void keep(const std::shared_ptr<XPSImageRows>& rows);

  // Forgets every image; answers whether that freed one.
  bool reclaim();

  // Whether `part`, an image too large to keep, was decoded last time such an image was: then its
  // rows may be kept. Notes it as the one decoded last.
  bool decodedBefore(std::string_view part, bool profileGiven);

 private:
  std::array<std::shared_ptr<XPSImageRows>, kImages> images_;  // the most recent first
  std::size_t frontBytes_ = 0;                                 // what the first held when it was kept
  std::pmr::string lastLarge_;  // the image too large to keep decoded last, with its profileGiven
  bool lastLargeProfile_ = false;
  std::size_t maxKeptBytes_;
  ReclaimRegistration reclaim_;
};

}  // namespace xpsrender
