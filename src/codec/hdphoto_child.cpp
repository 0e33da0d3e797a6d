// The HD Photo decode that runs in the child: the library decodes in its native pixel format, 16
// rows at a time, and the rows are brought to 8 bits here. Images that are flipped or turned are
// decoded upright, whole, and turned here.
#include "codec/hdphoto_child.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "codec/image_formats.h"

// The library's header defines macros that break the standard headers: it comes last.
#include <JXRGlue.h>

namespace xpsrender {

namespace {

constexpr std::uint32_t kStripeRows = 16;
// The most colour channels of a pixel, and so of components, that a picture may have.
constexpr std::size_t kMaxColours = 8;

// The library's error codes, as ours.
XPSResult XPSWMPhotoMapError(ERR error) {
  switch (error) {
    case WMP_errSuccess: return XPSResult::Ok;
    case WMP_errUnsupportedFormat: return kNotThisFormat;
    case WMP_errInvalidArgument:
    case WMP_errInvalidParameter: return XPSResult::InvalidParameter;
    case WMP_errFileIO: return XPSResult::IOError;
    case WMP_errOutOfMemory: return XPSResult::OutOfMemory;
    default: return XPSResult::InvalidHDPhoto;
  }
}

float halfToFloat(std::uint16_t half) {
  const int exponent = (half >> 10) & 31;
  const int mantissa = half & 1023;
  float value = exponent == 0    ? std::ldexp(static_cast<float>(mantissa), -24)
                : exponent == 31 ? (mantissa == 0 ? INFINITY : NAN)
                                 : std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
  return (half & 0x8000) != 0 ? -value : value;
}

// A linear value in [0, 1] as a byte, truncated.
std::uint8_t unitToByte(double value) {
  if (!(value > 0)) return 0;
  return value >= 1 ? 255 : static_cast<std::uint8_t>(value * 255);
}

// How the decoder's pixels are laid out, and what they become.
struct Layout {
  COLORFORMAT format;
  BITDEPTH_BITS depth;
  std::size_t channels;  // in the file, alpha included
  std::size_t colours;   // colour channels in the file
  std::size_t unitBytes;
  bool alpha;
  bool premultiplied;
  bool bgr;
  // Bi-level pixels one byte each, 1 where black: so they are turned, and packed again after.
  bool biLevelBytes;
  ImageInfo info;
};

std::size_t sampleBytes(BITDEPTH_BITS depth) {
  switch (depth) {
    case BD_8: return 1;
    case BD_16:
    case BD_16S:
    case BD_16F: return 2;
    case BD_32:
    case BD_32S:
    case BD_32F: return 4;
    default: return 0;
  }
}

XPSResult describe(const PKPixelInfo& pixel, const HDPhotoOptions& options, bool embedded, Layout& layout) {
  layout.format = pixel.cfColorFormat;
  layout.depth = pixel.bdBitDepth;
  layout.channels = pixel.cChannel;
  layout.alpha = (pixel.grBit & PK_pixfmtHasAlpha) != 0;
  layout.premultiplied = (pixel.grBit & PK_pixfmtPreMul) != 0;
  layout.bgr = (pixel.grBit & PK_pixfmtBGR) != 0;
  layout.unitBytes = pixel.cbitUnit / 8;
  if (layout.channels == 0 || (layout.alpha && layout.channels < 2)) return XPSResult::InvalidHDPhoto;
  layout.colours = layout.channels - (layout.alpha ? 1 : 0);
  std::size_t components = layout.colours;
  switch (layout.format) {
    case Y_ONLY: components = 1; break;
    case CF_RGB:
    case CF_RGBE: components = 3; break;
    case CMYK: components = 4; break;
    case NCOMPONENT:
      if (layout.colours < 3 || layout.colours > kMaxColours) return XPSResult::InvalidHDPhoto;
      if (layout.colours >= 4 && !options.profileGiven && !embedded) components = 4;
      break;
    default: return XPSResult::InvalidHDPhoto;
  }
  if (components > layout.colours) return XPSResult::InvalidHDPhoto;
  const bool packed = layout.depth == BD_5 || layout.depth == BD_565 || layout.depth == BD_10;
  if (packed && (layout.format != CF_RGB || layout.alpha)) return XPSResult::InvalidHDPhoto;
  if (layout.depth == BD_1 || layout.depth == BD_1alt) {
    if (layout.format != Y_ONLY || layout.channels != 1) return XPSResult::InvalidHDPhoto;
  } else if (layout.format == CF_RGBE) {
    if (layout.unitBytes != 4) return XPSResult::InvalidHDPhoto;
  } else if (!packed) {
    if (sampleBytes(layout.depth) == 0 || layout.unitBytes < layout.channels * sampleBytes(layout.depth))
      return XPSResult::InvalidHDPhoto;
  }
  layout.info.components = static_cast<std::uint16_t>(components);
  layout.info.bitsPerComponent = layout.depth == BD_1 || layout.depth == BD_1alt ? 1 : 8;
  layout.info.hasAlpha = layout.alpha;
  layout.info.scRGB = layout.format == CF_RGBE || layout.depth == BD_16S || layout.depth == BD_16F ||
                      layout.depth == BD_32S || layout.depth == BD_32F || layout.depth == BD_10;
  return XPSResult::Ok;
}

std::uint8_t sampleToByte(const std::uint8_t* at, BITDEPTH_BITS depth) {
  switch (depth) {
    case BD_8: return *at;
    case BD_16: {
      std::uint16_t value;
      std::memcpy(&value, at, 2);
      return static_cast<std::uint8_t>(value >> 8);
    }
    case BD_16S: {
      std::int16_t value;
      std::memcpy(&value, at, 2);
      return unitToByte(value / 8192.0);
    }
    case BD_16F: {
      std::uint16_t value;
      std::memcpy(&value, at, 2);
      return unitToByte(halfToFloat(value));
    }
    case BD_32: {
      std::uint32_t value;
      std::memcpy(&value, at, 4);
      return static_cast<std::uint8_t>(value >> 24);
    }
    case BD_32S: {
      std::int32_t value;
      std::memcpy(&value, at, 4);
      return unitToByte(value / 16777216.0);
    }
    case BD_32F: {
      float value;
      std::memcpy(&value, at, 4);
      return unitToByte(value);
    }
    default: return 0;
  }
}

// Three colours stored blue first in units of `Unit` bytes, with the alpha after them or none.
template <std::size_t Unit, bool Alpha>
void copyBlueFirst(const std::uint8_t* source, std::uint32_t width, std::uint8_t* pixels, std::uint8_t* alpha) {
  for (std::uint32_t x = 0; x < width; ++x, source += Unit, pixels += 3) {
    pixels[0] = source[2];
    pixels[1] = source[1];
    pixels[2] = source[0];
    if constexpr (Alpha) alpha[x] = source[3];
  }
}

// Samples of a byte each are the pixels' bytes: each component from its channel, and the alpha
// from the channel after the colours. The layouts that writers use most have loops of their own.
void copyByteSamples(const Layout& layout, const std::uint8_t* source, std::uint32_t width, std::uint8_t* pixels,
                     std::uint8_t* alpha) {
  const std::size_t components = layout.info.components;
  if (!layout.bgr && !layout.alpha && layout.unitBytes == components) {
    std::memcpy(pixels, source, std::size_t{width} * components);
    return;
  }
  if (!layout.bgr && !layout.alpha && components == 4) {
    // The first four of more inks, as CMYK.
    for (std::uint32_t x = 0; x < width; ++x)
      std::memcpy(pixels + std::size_t{x} * 4, source + x * layout.unitBytes, 4);
    return;
  }
  if (layout.bgr && components == 3 && layout.colours == 3) {
    if (!layout.alpha && layout.unitBytes == 3) return copyBlueFirst<3, false>(source, width, pixels, alpha);
    if (!layout.alpha && layout.unitBytes == 4) return copyBlueFirst<4, false>(source, width, pixels, alpha);
    if (layout.alpha && layout.unitBytes == 4) return copyBlueFirst<4, true>(source, width, pixels, alpha);
  }
  std::array<std::size_t, kMaxColours> channels{};
  for (std::size_t c = 0; c < components; ++c) channels[c] = layout.bgr && c < 3 ? 2 - c : c;
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint8_t* unit = source + std::size_t{x} * layout.unitBytes;
    std::uint8_t* out = pixels + std::size_t{x} * components;
    for (std::size_t c = 0; c < components; ++c) out[c] = unit[channels[c]];
    if (layout.alpha) alpha[x] = unit[layout.colours];
  }
}

// Any other samples, one by one.
void convertSamples(const Layout& layout, const std::uint8_t* source, std::uint32_t width, std::uint8_t* pixels,
                    std::uint8_t* alpha) {
  const std::size_t components = layout.info.components;
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint8_t* unit = source + std::size_t{x} * layout.unitBytes;
    std::uint8_t* out = pixels + std::size_t{x} * components;
    if (layout.format == CF_RGBE) {
      const int exponent = unit[3];
      for (int c = 0; c < 3; ++c) out[c] = exponent == 0 ? 0 : unitToByte(std::ldexp(unit[c], exponent - 136));
      continue;
    }
    if (layout.depth == BD_5 || layout.depth == BD_565 || layout.depth == BD_10) {
      std::uint32_t value = 0;
      std::memcpy(&value, unit, layout.depth == BD_10 ? 4 : 2);
      if (layout.depth == BD_5) {
        out[0] = static_cast<std::uint8_t>(((value >> 10) & 31) * 8);
        out[1] = static_cast<std::uint8_t>(((value >> 5) & 31) * 8);
        out[2] = static_cast<std::uint8_t>((value & 31) * 8);
      } else if (layout.depth == BD_565) {
        out[0] = static_cast<std::uint8_t>(((value >> 11) & 31) * 8);
        out[1] = static_cast<std::uint8_t>(((value >> 5) & 63) * 4);
        out[2] = static_cast<std::uint8_t>((value & 31) * 8);
      } else {
        out[0] = static_cast<std::uint8_t>(value >> 22);
        out[1] = static_cast<std::uint8_t>(value >> 12);
        out[2] = static_cast<std::uint8_t>(value >> 2);
      }
      continue;
    }
    const std::size_t size = sampleBytes(layout.depth);
    for (std::size_t c = 0; c < components; ++c) {
      const std::size_t channel = layout.bgr && c < 3 ? 2 - c : c;
      out[c] = sampleToByte(unit + channel * size, layout.depth);
    }
    if (layout.alpha) alpha[x] = sampleToByte(unit + layout.colours * size, layout.depth);
  }
}

// One decoded row in the native format into 8-bit pixels and alpha.
void convertRow(const Layout& layout, const std::uint8_t* source, std::uint32_t width, std::uint8_t* pixels,
                std::uint8_t* alpha) {
  const std::size_t components = layout.info.components;
  if (layout.depth == BD_1 || layout.depth == BD_1alt) {
    // The library's bi-level pixels are white where set; ours are black where set.
    const bool whiteSet = layout.depth == BD_1;
    if (!layout.biLevelBytes) {
      const std::size_t bytes = (std::size_t{width} + 7) / 8;
      for (std::size_t i = 0; i < bytes; ++i) pixels[i] = whiteSet ? static_cast<std::uint8_t>(~source[i]) : source[i];
      return;
    }
    for (std::uint32_t x = 0; x < width; ++x)
      pixels[x] = (((source[x / 8] >> (7 - x % 8)) & 1) != 0) != whiteSet ? 1 : 0;
    return;
  }
  if (layout.depth == BD_8 && layout.format != CF_RGBE) {
    copyByteSamples(layout, source, width, pixels, alpha);
  } else {
    convertSamples(layout, source, width, pixels, alpha);
  }
  if (layout.alpha && layout.premultiplied)
    unpremultiplyRow({pixels, std::size_t{width} * components}, {alpha, width}, components);
}

// Where the pixel (x, y) of the image as shown lies in the image as stored, which is `width` by
// `height`: the picture is turned a quarter clockwise first, then flipped.
void storedPosition(ORIENTATION orientation, std::uint32_t width, std::uint32_t height, std::uint32_t x,
                    std::uint32_t y, std::uint32_t& storedX, std::uint32_t& storedY) {
  const bool turned = orientation >= O_RCW;
  const std::uint32_t shownWidth = turned ? height : width;
  const std::uint32_t shownHeight = turned ? width : height;
  const int flips = orientation & 3;
  if ((flips & 1) != 0) y = shownHeight - 1 - y;  // flipped vertically
  if ((flips & 2) != 0) x = shownWidth - 1 - x;   // flipped horizontally
  if (turned) {
    storedX = y;
    storedY = height - 1 - x;
  } else {
    storedX = x;
    storedY = y;
  }
}

class ChildDecode {
 public:
  ChildDecode(ByteSpan input, const HDPhotoOptions& options, ChildWriter& writer)
      : input_(input), options_(options), writer_(writer) {}
  ChildDecode(const ChildDecode&) = delete;
  ChildDecode& operator=(const ChildDecode&) = delete;
  ~ChildDecode() {
    if (decoder_ != nullptr) decoder_->Release(&decoder_);
    if (stream_ != nullptr) stream_->Close(&stream_);
  }

  // False when the parent is gone.
  bool run();

 private:
  XPSResult setUp(HDPhotoHeader& header);
  bool sendRows();
  template <typename Take>
  std::optional<bool> forEachStoredRow(Take take);
  bool sendFailure(XPSResult result) {
    return writer_.write({reinterpret_cast<const std::uint8_t*>(&result), sizeof(result)});
  }
  ERR copy(std::uint32_t top, std::uint32_t rows, std::uint8_t* into);

  ByteSpan input_;
  HDPhotoOptions options_;
  ChildWriter& writer_;
  WMPStream* stream_ = nullptr;
  PKImageDecode* decoder_ = nullptr;
  Layout layout_{};
  ORIENTATION orientation_ = O_NONE;
  std::uint32_t storedWidth_ = 0;
  std::uint32_t storedHeight_ = 0;
  std::size_t storedRowBytes_ = 0;
  std::vector<std::uint8_t> profile_;
};

ERR ChildDecode::copy(std::uint32_t top, std::uint32_t rows, std::uint8_t* into) {
  const PKRect rectangle{0, static_cast<I32>(top), static_cast<I32>(storedWidth_), static_cast<I32>(rows)};
  return decoder_->Copy(decoder_, &rectangle, into, static_cast<U32>(storedRowBytes_));
}

XPSResult ChildDecode::setUp(HDPhotoHeader& header) {
  // The library's memory stream is writable, though decoding writes nothing; in the child the
  // bytes are the child's own copy anyway.
  const auto createMemoryStream = reinterpret_cast<decltype(&::CreateWS_Memory)>(options_.entries.createMemoryStream);
  const auto createDecoder = reinterpret_cast<decltype(&::PKImageDecode_Create_WMP)>(options_.entries.createDecoder);
  const auto lookUpPixelFormat = reinterpret_cast<decltype(&::PixelFormatLookup)>(options_.entries.lookUpPixelFormat);
  if (const ERR error = createMemoryStream(&stream_, const_cast<std::uint8_t*>(input_.data()), input_.size());
      error != WMP_errSuccess)
    return XPSWMPhotoMapError(error);
  // Always the HD Photo decoder, whatever the part is called.
  if (const ERR error = createDecoder(&decoder_); error != WMP_errSuccess) return XPSWMPhotoMapError(error);
  if (const ERR error = decoder_->Initialize(decoder_, stream_); error != WMP_errSuccess)
    return XPSWMPhotoMapError(error);
  // The library does not notice a part that ends inside the coded picture: it decodes on from
  // whatever its buffers hold. So the picture, and its alpha plane, must lie whole in the part.
  // Some writers (the library's own encoder among them) give the alpha plane's end in place of
  // its size, so either reading will do for it.
  const WmpDEMisc& planes = decoder_->WMP.wmiDEMisc;
  const std::size_t size = input_.size();
  const auto inside = [size](U32 offset, U32 bytes) { return offset <= size && bytes <= size - offset; };
  const bool alphaInside = planes.uAlphaOffset <= size &&
                           (inside(planes.uAlphaOffset, planes.uAlphaByteCount) || planes.uAlphaByteCount <= size);
  if (!inside(planes.uImageOffset, planes.uImageByteCount) || (decoder_->WMP.bHasAlpha && !alphaInside))
    return XPSResult::InvalidHDPhoto;

  // Decode the picture as stored; turning and flipping are done on our side.
  orientation_ = decoder_->WMP.fOrientationFromContainer ? decoder_->WMP.oOrientationFromContainer : O_NONE;
  if (orientation_ == O_NONE) orientation_ = decoder_->WMP.wmiI.oOrientation;
  if (orientation_ >= O_MAX) return XPSResult::InvalidHDPhoto;
  decoder_->WMP.fOrientationFromContainer = FALSE;
  decoder_->WMP.oOrientationFromContainer = O_NONE;
  decoder_->WMP.wmiI.oOrientation = O_NONE;
  storedWidth_ = static_cast<std::uint32_t>(decoder_->WMP.wmiI.cWidth);
  storedHeight_ = static_cast<std::uint32_t>(decoder_->WMP.wmiI.cHeight);
  decoder_->uWidth = storedWidth_;
  decoder_->uHeight = storedHeight_;
  if (storedWidth_ == 0 || storedHeight_ == 0) return XPSResult::InvalidHDPhoto;

  PKPixelFormatGUID format;
  if (const ERR error = decoder_->GetPixelFormat(decoder_, &format); error != WMP_errSuccess)
    return XPSWMPhotoMapError(error);
  PKPixelInfo pixel{};
  pixel.pGUIDPixFmt = &format;
  if (lookUpPixelFormat(&pixel, LOOKUP_FORWARD) != WMP_errSuccess) return XPSResult::InvalidHDPhoto;

  U32 profileBytes = 0;
  if (decoder_->GetColorContext(decoder_, nullptr, &profileBytes) == WMP_errSuccess && profileBytes != 0) {
    if (profileBytes > options_.maxBytes) return XPSResult::OutOfMemory;
    profile_.resize(profileBytes);
    if (decoder_->GetColorContext(decoder_, profile_.data(), &profileBytes) != WMP_errSuccess) profile_.clear();
    if (profileBytes < profile_.size()) profile_.resize(profileBytes);
  }
  RETURN_IF_FAILED(describe(pixel, options_, !profile_.empty(), layout_));
  // The decoder leaves the alpha plane out unless it is asked for.
  if (layout_.alpha) decoder_->WMP.wmiSCP.uAlphaMode = 2;

  const auto rowBits = checkedMultiply(storedWidth_, pixel.cbitUnit);
  if (!rowBits) return XPSResult::OutOfMemory;
  storedRowBytes_ = (*rowBits + 7) / 8;
  Float xResolution = 0;
  Float yResolution = 0;
  decoder_->GetResolution(decoder_, &xResolution, &yResolution);
  ImageInfo& info = layout_.info;
  const bool turned = orientation_ >= O_RCW;
  info.width = turned ? storedHeight_ : storedWidth_;
  info.height = turned ? storedWidth_ : storedHeight_;
  info.xdpi = saturate<std::uint16_t>(turned ? yResolution : xResolution);
  info.ydpi = saturate<std::uint16_t>(turned ? xResolution : yResolution);
  layout_.biLevelBytes = orientation_ != O_NONE && info.bitsPerComponent == 1;
  header.info = info;
  header.profileBytes = static_cast<std::uint32_t>(profile_.size());
  return XPSResult::Ok;
}

// Decodes the picture as stored, 16 rows at a time, and gives each row with its number to `take`,
// which answers false when the parent is gone. Nothing when every row was taken; else what
// sendRows answers: whether the parent is still there after a failure was sent.
template <typename Take>
std::optional<bool> ChildDecode::forEachStoredRow(Take take) {
  const auto stripeBytes = checkedMultiply(storedRowBytes_, kStripeRows);
  if (!stripeBytes || *stripeBytes > options_.maxBytes) return sendFailure(XPSResult::OutOfMemory);
  std::vector<std::uint8_t> stripe(*stripeBytes);
  for (std::uint32_t top = 0; top < storedHeight_; top += kStripeRows) {
    const std::uint32_t rows = storedHeight_ - top < kStripeRows ? storedHeight_ - top : kStripeRows;
    if (const ERR error = copy(top, rows, stripe.data()); error != WMP_errSuccess)
      return sendFailure(error == WMP_errOutOfMemory ? XPSResult::OutOfMemory : XPSResult::InvalidHDPhoto);
    for (std::uint32_t r = 0; r < rows; ++r)
      if (!take(top + r, stripe.data() + r * storedRowBytes_)) return false;
  }
  return std::nullopt;
}

bool ChildDecode::sendRows() {
  const ImageInfo& info = layout_.info;
  const std::size_t pixelBytes =
      info.bitsPerComponent == 1 ? (std::size_t{info.width} + 7) / 8 : std::size_t{info.width} * info.components;
  std::vector<std::uint8_t> out(pixelBytes + (info.hasAlpha ? info.width : 0) + sizeof(XPSResult));
  std::uint8_t* pixels = out.data() + sizeof(XPSResult);
  std::uint8_t* alpha = pixels + pixelBytes;
  const XPSResult ok = XPSResult::Ok;
  std::memcpy(out.data(), &ok, sizeof(ok));

  if (orientation_ == O_NONE) {
    // A stripe's rows, each behind its status, go to the parent in one write.
    const auto batchBytes = checkedMultiply(out.size(), std::size_t{kStripeRows});
    const std::size_t rowsAWrite = batchBytes && *batchBytes <= options_.maxBytes ? kStripeRows : 1;
    std::vector<std::uint8_t> batch(out.size() * rowsAWrite);
    std::size_t filled = 0;
    return forEachStoredRow([&](std::uint32_t y, const std::uint8_t* stored) {
             std::uint8_t* message = batch.data() + filled;
             std::memcpy(message, &ok, sizeof(ok));
             message += sizeof(ok);
             convertRow(layout_, stored, storedWidth_, message, message + pixelBytes);
             filled += out.size();
             if (filled < batch.size() && y + 1 < storedHeight_) return true;
             const std::size_t bytes = std::exchange(filled, 0);
             return writer_.write({batch.data(), bytes});
           })
        .value_or(true);
  }

  // The whole picture, upright as stored, converted a stripe at a time, then read out turned.
  const std::size_t components = info.components;
  const auto convertedBytes = checkedMultiply(storedWidth_, storedHeight_, components + (info.hasAlpha ? 1 : 0));
  if (!convertedBytes || *convertedBytes > options_.maxBytes) return sendFailure(XPSResult::OutOfMemory);
  std::vector<std::uint8_t> colours(std::size_t{storedWidth_} * storedHeight_ * components);
  std::vector<std::uint8_t> alphas(info.hasAlpha ? std::size_t{storedWidth_} * storedHeight_ : 0);
  if (const auto stopped = forEachStoredRow([&](std::uint32_t y, const std::uint8_t* stored) {
        const std::size_t first = std::size_t{y} * storedWidth_;
        convertRow(layout_, stored, storedWidth_, colours.data() + first * components,
                   info.hasAlpha ? alphas.data() + first : nullptr);
        return true;
      }))
    return *stopped;
  for (std::uint32_t y = 0; y < info.height; ++y) {
    if (layout_.biLevelBytes) std::fill_n(pixels, pixelBytes, 0);
    for (std::uint32_t x = 0; x < info.width; ++x) {
      std::uint32_t sx = 0;
      std::uint32_t sy = 0;
      storedPosition(orientation_, storedWidth_, storedHeight_, x, y, sx, sy);
      const std::size_t at = std::size_t{sy} * storedWidth_ + sx;
      if (layout_.biLevelBytes) {
        if (colours[at] != 0) pixels[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        continue;
      }
      std::memcpy(pixels + std::size_t{x} * components, &colours[at * components], components);
      if (info.hasAlpha) alpha[x] = alphas[at];
    }
    if (!writer_.write(out)) return false;
  }
  return true;
}

bool ChildDecode::run() {
  HDPhotoHeader header;
  header.result = setUp(header);
  if (!writer_.write({reinterpret_cast<const std::uint8_t*>(&header), sizeof(header)})) return false;
  if (header.result != XPSResult::Ok) return true;
  if (!writer_.write(profile_)) return false;
  return sendRows();
}

}  // namespace

bool XPSHDPhotoOpenLibrary(platform::SharedLibrary& library, HDPhotoEntries& entries) {
  return library.loaded() && library.bind("CreateWS_Memory", entries.createMemoryStream) &&
         library.bind("PKImageDecode_Create_WMP", entries.createDecoder) &&
         library.bind("PixelFormatLookup", entries.lookUpPixelFormat);
}

int XPSHDPhotoDecodeInChild(ByteSpan input, const HDPhotoOptions& options, ChildWriter& writer) {
  try {
    ChildDecode decode(input, options, writer);
    return decode.run() ? 0 : 1;
  } catch (const std::bad_alloc&) {
    const XPSResult failure = XPSResult::OutOfMemory;
    return writer.write({reinterpret_cast<const std::uint8_t*>(&failure), sizeof(failure)}) ? 0 : 1;
  }
}

}  // namespace xpsrender
