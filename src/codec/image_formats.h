// What the four decoders share: their open operations, and the helpers that all of them use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/buffer.h"
#include "base/input_stream.h"
#include "codec/image_decoder.h"

namespace xpsrender {

// The answer of an open operation for a part that is not of its format: the next one is tried.
constexpr XPSResult kNotThisFormat = XPSResult::Special;

using XPSImageOpen = XPSResult (*)(const ImageDecodeContext&, XPSImageSource&, pmUnique<XPSImageDecoder>&);

XPSResult XPSHDPhotoImageOpen(const ImageDecodeContext& context, XPSImageSource& source,
                              pmUnique<XPSImageDecoder>& decoder);
XPSResult XPSJPEGImageOpen(const ImageDecodeContext& context, XPSImageSource& source,
                           pmUnique<XPSImageDecoder>& decoder);
XPSResult XPSPNGImageOpen(const ImageDecodeContext& context, XPSImageSource& source,
                          pmUnique<XPSImageDecoder>& decoder);
XPSResult XPSTIFFImageOpen(const ImageDecodeContext& context, XPSImageSource& source,
                           pmUnique<XPSImageDecoder>& decoder);

// Copies bytes from the stream until `destination` is full or the stream ends. `count` is what
// was copied; the result is the stream's failure, if it had one.
XPSResult XPSImageStreamRead(XPSInputStream& stream, std::span<std::uint8_t> destination, std::size_t& count);

// The whole part in one run of bytes: where the source holds it so, or else a copy.
class ImageBytes {
 public:
  ByteSpan span() const { return bytes_; }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  const std::uint8_t& operator[](std::size_t index) const { return bytes_[index]; }
  void reset() {
    bytes_ = {};
    keeper_.reset();
    copy_.reset();
  }

 private:
  friend XPSResult XPSImageReadWhole(const ImageDecodeContext&, XPSImageSource&, ImageBytes&);
  ByteSpan bytes_;
  std::shared_ptr<void> keeper_;
  pmBuffer<std::uint8_t> copy_;
};

// The whole part in one run, no larger than the context allows (OutOfMemory beyond). Its size
// need not be known.
XPSResult XPSImageReadWhole(const ImageDecodeContext& context, XPSImageSource& source, ImageBytes& bytes);

// Undoes premultiplied alpha on a row of 8-bit pixels in place: each colour sample becomes
// round(sample * 255 / alpha), at most 255; a pixel of alpha 0 is left as it is.
void unpremultiplyRow(std::span<std::uint8_t> pixels, std::span<const std::uint8_t> alpha, std::size_t components);

}  // namespace xpsrender
