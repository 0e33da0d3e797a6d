// The one interface behind which TIFF, PNG, JPEG and HD Photo images are decoded, a row at a time.
//
// A decoder hands out `height` rows, top row first. A row holds `width` pixels of `components`
// bytes each, pixel-interleaved, one byte a sample whatever the source depth (gray: 0 black, 255
// white; RGB; CMYK and further inks: 255 full ink). The one exception is a bi-level gray image
// (`bitsPerComponent` 1, `components` 1): its rows are packed, 8 pixels a byte, most significant
// bit first, a set bit black. An alpha row, when the image has alpha, holds one byte a pixel, 255
// opaque, straight (never premultiplied). Palettes are expanded to RGB. An embedded ICC profile is
// handed over as the raw bytes the file holds: what it means is colour management's business.
//
// `components` is 1 (gray), 3 (RGB), 4 (CMYK), or the count of inks of another ink set. An HD Photo
// image of 4 to 8 inks keeps them all when it carries a profile or the brush gives one, and is
// otherwise read as its first four, CMYK.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/buffer.h"
#include "base/bytes.h"
#include "base/input_stream.h"
#include "base/memory.h"
#include "base/message_log.h"
#include "base/result.h"

namespace xpsrender {

// The image part, which a decoder reads from its first byte on.
class XPSImageSource {
 public:
  virtual ~XPSImageSource() = default;

  // A stream over the part from its first byte. It stays valid until the next open or until the
  // source is destroyed; each open starts again at the first byte.
  virtual XPSResult XPSImageSourceOpen(XPSInputStream*& stream) = 0;

  // The part's first bytes, as many as `first` holds unless the part is shorter (`count`),
  // however the part's stream cuts them. The next open starts again at the first byte, which a
  // source whose streams are dear to open may do with the stream that read them, taken back.
  virtual XPSResult XPSImageSourcePeek(std::span<std::uint8_t> first, std::size_t& count);

  // The part's size in bytes, when it is known.
  virtual std::optional<std::size_t> XPSImageSourceSize() const = 0;

  // The part's bytes where the source holds them in one run, for as long as `keeper` lives; empty
  // when it holds them otherwise, and the part is then read into a copy.
  virtual ByteSpan XPSImageSourceHeld(std::shared_ptr<void>& keeper) {
    keeper.reset();
    return {};
  }
};

// A source over bytes that somebody else keeps alive.
class MemoryImageSource final : public XPSImageSource {
 public:
  explicit MemoryImageSource(ByteSpan bytes) : bytes_(bytes), stream_(bytes) {}

  XPSResult XPSImageSourceOpen(XPSInputStream*& stream) override {
    stream_ = MemoryInputStream(bytes_);
    stream = &stream_;
    return XPSResult::Ok;
  }
  std::optional<std::size_t> XPSImageSourceSize() const override { return bytes_.size(); }

 private:
  ByteSpan bytes_;
  MemoryInputStream stream_;
};

// What the decoders may use and how far they may go. What it refers to outlives the decoder.
struct ImageDecodeContext {
  // The most that a decoder holds at once for one image: a copy of the part, a whole interlaced
  // or rotated picture, a library's working memory.
  static constexpr std::size_t kDefaultMaxBytes = std::size_t{512} << 20;
  // The HD Photo library runs in a child process, which gets this long on the processor.
  static constexpr std::uint32_t kDefaultChildSeconds = 60;

  pmContext& memory;
  MessageLog& log;
  std::string_view name;  // the image part's name, for messages
  std::size_t maxBytes = kDefaultMaxBytes;
  std::uint32_t childSeconds = kDefaultChildSeconds;
  // The brush names a profile for the image: an HD Photo image of four or more channels then keeps
  // them all, where otherwise it is read as CMYK.
  bool profileGiven = false;
};

struct ImageInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t xdpi = 0;  // 0: unknown
  std::uint16_t ydpi = 0;
  std::uint16_t components = 0;        // colour channels, alpha excluded
  std::uint16_t bitsPerComponent = 0;  // the source depth; only 1 changes the row's layout
  bool scRGB = false;                  // three channels in the linear scRGB space
  bool hasAlpha = false;
};

struct ImageRow {
  ByteSpan pixels;
  ByteSpan alpha;  // empty without alpha
};

class XPSImageDecoder {
 public:
  virtual ~XPSImageDecoder() = default;

  const ImageInfo& info() const { return info_; }

  // The ICC profile that the image carries, or nothing. Taking it leaves nothing behind.
  ByteSpan embeddedProfile() const { return profile_.span(); }
  pmBuffer<std::uint8_t> takeEmbeddedProfile() { return std::move(profile_); }

  // The next row, valid until the next call. EndOfData once every row has been handed out; after
  // a failure every further call fails too.
  virtual XPSResult XPSImageReadRow(ImageRow& row) = 0;

  // The next row, as XPSImageReadRow gives it, into `pixels` (its first bytes) and `alpha`, where
  // they hold it: `row` then points at them, and otherwise where XPSImageReadRow left it. A
  // decoder that copies its rows to hand them out writes them there instead.
  virtual XPSResult XPSImageReadRowInto(ImageRow& row, std::span<std::uint8_t> pixels, std::span<std::uint8_t> alpha);

  // Bytes in a row of pixels as the decoder hands it out.
  std::size_t rowBytes() const;

 protected:
  ImageInfo info_;
  pmBuffer<std::uint8_t> profile_;
};

// The formats, in the order in which an image of unknown format is offered to them.
enum class ImageFormat : std::uint8_t { Unknown, HDPhoto, JPEG, PNG, TIFF };

// The format that a content type names, or Unknown.
ImageFormat imageFormatOfContentType(std::string_view contentType);
// The format that a part name's ending suggests (".jpg", ".png", ".tif", ".wdp", in any case).
ImageFormat imageFormatOfName(std::string_view name);

// Opens the decoder for an image of `format`, or tries every decoder in turn when the format is
// Unknown, each from the part's first byte. WrongType when no decoder takes the part; any other
// failure is the decoder's own code.
XPSResult XPSImageSelectDecoder(const ImageDecodeContext& context, XPSImageSource& source, ImageFormat format,
                                pmUnique<XPSImageDecoder>& decoder);

}  // namespace xpsrender
