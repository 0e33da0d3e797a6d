/*
 * Maps content types and name endings to image formats, picks the decoder for a part, and supplies
 * the shared steps for reading parts and rows. One table drives both lookups and the selection, so
 * its order is also the probing order. Part bytes come from an XPSImageSource, either as a run it
 * already holds or through its stream.
 */
#include "codec/image_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/ascii.h"
#include "codec/image_formats.h"

namespace xpsrender {

namespace {

struct FormatName {
  ImageFormat format;
  std::string_view contentType;
  std::string_view ending;
  XPSImageOpen open;
};

// In the order in which an image of unknown format is offered to the decoders.
constexpr std::array<FormatName, 4> kFormats = {{
    {ImageFormat::HDPhoto, "image/vnd.ms-photo", ".wdp", XPSHDPhotoImageOpen},
    {ImageFormat::JPEG, "image/jpeg", ".jpg", XPSJPEGImageOpen},
    {ImageFormat::PNG, "image/png", ".png", XPSPNGImageOpen},
    {ImageFormat::TIFF, "image/tiff", ".tif", XPSTIFFImageOpen},
}};

}  // namespace

std::size_t XPSImageDecoder::rowBytes() const {
  // Packed rows round up to whole bytes: 10 bi-level pixels take (10 + 7) / 8 = 2 bytes, while 10
  // RGB pixels take 30.
  if (info_.bitsPerComponent == 1 && info_.components == 1) return (std::size_t{info_.width} + 7) / 8;
  return std::size_t{info_.width} * info_.components;
}

XPSResult XPSImageDecoder::XPSImageReadRowInto(ImageRow& row, std::span<std::uint8_t> pixels,
                                               std::span<std::uint8_t> alpha) {
  RETURN_IF_FAILED(XPSImageReadRow(row));
  // Too short a row is not a failure: nothing is copied and `row` keeps pointing at the decoder's
  // bytes, so callers must read through `row`, not their own buffers.
  if (row.pixels.size() < pixels.size() || row.alpha.size() < alpha.size()) return XPSResult::Ok;
  std::memcpy(pixels.data(), row.pixels.data(), pixels.size());
  row.pixels = ByteSpan(pixels.data(), pixels.size());
  if (!alpha.empty()) {
    std::memcpy(alpha.data(), row.alpha.data(), alpha.size());
    row.alpha = ByteSpan(alpha.data(), alpha.size());
  }
  return XPSResult::Ok;
}

// The comparison is exact, so different case or an added parameter gives Unknown.
ImageFormat imageFormatOfContentType(std::string_view contentType) {
  for (const auto& known : kFormats)
    if (known.contentType == contentType) return known.format;
  return ImageFormat::Unknown;
}

// A name ending in ".jpeg" or ".tiff" gives Unknown, which makes XPSImageSelectDecoder try every
// decoder.
ImageFormat imageFormatOfName(std::string_view name) {
  for (const auto& known : kFormats)
    if (endsWithIgnoringCase(name, known.ending)) return known.format;
  return ImageFormat::Unknown;
}

XPSResult XPSImageSelectDecoder(const ImageDecodeContext& context, XPSImageSource& source, ImageFormat format,
                                pmUnique<XPSImageDecoder>& decoder) {
  decoder.reset();
  for (const auto& known : kFormats) {
    if (format != ImageFormat::Unknown && format != known.format) continue;
    const XPSResult result = known.open(context, source, decoder);
    // Success and real failures both end the search; only kNotThisFormat moves on. With a named
    // format no other entry is tried, so a mismatch ends in WrongType.
    if (result != kNotThisFormat) return result;
    decoder.reset();
  }
  return XPSResult::WrongType;
}

XPSResult XPSImageStreamRead(XPSInputStream& stream, std::span<std::uint8_t> destination, std::size_t& count) {
  count = 0;
  while (count < destination.size()) {
    ByteSpan available;
    RETURN_IF_FAILED(stream.XPSInputStreamRequest(available));
    // The stream's end gives Ok with a short `count`, which callers must check.
    if (available.empty()) break;
    const std::size_t taken = std::min(available.size(), destination.size() - count);
    std::memcpy(destination.data() + count, available.data(), taken);
    RETURN_IF_FAILED(stream.XPSInputStreamConsume(taken));
    count += taken;
    // A stream may hand out its next bytes after those of the last request: what was left of
    // them is taken back, so that the next read starts where this one ended.
    if (taken < available.size()) RETURN_IF_FAILED(stream.XPSInputStreamRewind());
  }
  return XPSResult::Ok;
}

XPSResult XPSImageReadWhole(const ImageDecodeContext& context, XPSImageSource& source, ImageBytes& bytes) {
  bytes.reset();
  // The keeper stays in `bytes`, so the held run lives as long as the view of it. An empty run
  // falls through to the stream.
  if (const ByteSpan held = source.XPSImageSourceHeld(bytes.keeper_); !held.empty()) {
    if (held.size() > context.maxBytes) {
      bytes.reset();
      return XPSResult::OutOfMemory;
    }
    bytes.bytes_ = held;
    return XPSResult::Ok;
  }
  XPSInputStream* stream = nullptr;
  RETURN_IF_FAILED(source.XPSImageSourceOpen(stream));
  const XPSResult result = XPSInputStreamReadAll(*stream, context.memory, context.maxBytes,
                                                 source.XPSImageSourceSize().value_or(0), bytes.copy_);
  bytes.bytes_ = bytes.copy_.span();
  // Both paths report a part over the limit with the same code.
  return result == XPSResult::LimitExceeded ? XPSResult::OutOfMemory : result;
}

XPSResult XPSImageSource::XPSImageSourcePeek(std::span<std::uint8_t> first, std::size_t& count) {
  count = 0;
  XPSInputStream* stream = nullptr;
  RETURN_IF_FAILED(XPSImageSourceOpen(stream));
  return XPSImageStreamRead(*stream, first, count);
}

void unpremultiplyRow(std::span<std::uint8_t> pixels, std::span<const std::uint8_t> alpha, std::size_t components) {
  for (std::size_t x = 0; x < alpha.size(); ++x) {
    const unsigned a = alpha[x];
    // Alpha 0 would divide by zero, and 255 changes nothing.
    if (a == 0 || a == 255) continue;
    for (std::size_t c = 0; c < components; ++c) {
      std::uint8_t& sample = pixels[x * components + c];
      // Adding a / 2 rounds to nearest: sample 64 at alpha 128 gives 16384 / 128 = 128. Sample 200
      // at alpha 100 gives 510, capped at 255.
      sample = static_cast<std::uint8_t>(std::min(255u, (sample * 255u + a / 2) / a));
    }
  }
}

}  // namespace xpsrender
