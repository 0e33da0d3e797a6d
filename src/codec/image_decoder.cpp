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
  if (info_.bitsPerComponent == 1 && info_.components == 1) return (std::size_t{info_.width} + 7) / 8;
  return std::size_t{info_.width} * info_.components;
}

ImageFormat imageFormatOfContentType(std::string_view contentType) {
  for (const auto& known : kFormats)
    if (known.contentType == contentType) return known.format;
  return ImageFormat::Unknown;
}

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

XPSResult XPSImageReadWhole(const ImageDecodeContext& context, XPSImageSource& source, pmBuffer<std::uint8_t>& bytes) {
  XPSInputStream* stream = nullptr;
  RETURN_IF_FAILED(source.XPSImageSourceOpen(stream));
  if (const auto size = source.XPSImageSourceSize()) {
    if (*size > context.maxBytes || !bytes.allocate(context.memory, std::max<std::size_t>(*size, 1)))
      return XPSResult::OutOfMemory;
    std::size_t count = 0;
    RETURN_IF_FAILED(XPSImageStreamRead(*stream, bytes.span().first(*size), count));
    if (count != *size) return XPSResult::IOError;
    return bytes.resize(context.memory, count) || count == 0 ? XPSResult::Ok : XPSResult::OutOfMemory;
  }
  // Of unknown size: grown by halves, which the bound also limits.
  constexpr std::size_t kFirstSize = 64 * 1024;
  std::size_t count = 0;
  for (;;) {
    if (count == bytes.size()) {
      const std::size_t grown = std::min(context.maxBytes, std::max(kFirstSize, count + count / 2));
      if (grown <= count || !bytes.resize(context.memory, grown)) return XPSResult::OutOfMemory;
    }
    std::size_t got = 0;
    RETURN_IF_FAILED(XPSImageStreamRead(*stream, bytes.span().subspan(count), got));
    count += got;
    if (count < bytes.size()) break;
    ByteSpan more;
    RETURN_IF_FAILED(stream->XPSInputStreamRequest(more));
    if (more.empty()) break;
  }
  if (count == 0) {
    bytes.reset();
    return XPSResult::Ok;
  }
  return bytes.resize(context.memory, count) ? XPSResult::Ok : XPSResult::OutOfMemory;
}

void unpremultiplyRow(std::span<std::uint8_t> pixels, std::span<const std::uint8_t> alpha, std::size_t components) {
  for (std::size_t x = 0; x < alpha.size(); ++x) {
    const unsigned a = alpha[x];
    if (a == 0 || a == 255) continue;
    for (std::size_t c = 0; c < components; ++c) {
      std::uint8_t& sample = pixels[x * components + c];
      sample = static_cast<std::uint8_t>(std::min(255u, (sample * 255u + a / 2) / a));
    }
  }
}

}  // namespace xpsrender
