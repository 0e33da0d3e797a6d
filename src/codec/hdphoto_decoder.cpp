// HD Photo images. The library is not safe on damaged data, so it decodes in a child process,
// which sends the rows back; a child that dies or runs too long makes the image invalid.
#include <array>
#include <cstring>
#include <optional>

#include "base/checked.h"
#include "codec/hdphoto_child.h"
#include "codec/image_formats.h"

namespace xpsrender {

namespace {

// "II" and the byte of the HD Photo container.
constexpr std::uint8_t kMagic[] = {'I', 'I', 0xBC};
// One more than kMagic holds: a source needs four bytes to be taken for HD Photo, but only the
// first three are compared.
constexpr std::size_t kMagicBytes = 4;

// Reads the child's messages strictly in the order they are written: open takes the header and the
// profile, then each receiveRow takes one row. There is no way back to an earlier row.
class HDPhotoImageDecoder final : public XPSImageDecoder {
 public:
  explicit HDPhotoImageDecoder(const ImageDecodeContext& context) : context_(context) {}

  XPSResult open(XPSImageSource& source);
  XPSResult XPSImageReadRow(ImageRow& row) override;
  XPSResult XPSImageReadRowInto(ImageRow& row, std::span<std::uint8_t> pixels, std::span<std::uint8_t> alpha) override;

 private:
  XPSResult died(ChildStatus status);
  // The next row's pixels and alpha from the child, into `pixels` and `alpha` (empty without).
  XPSResult receiveRow(std::span<std::uint8_t> pixels, std::span<std::uint8_t> alpha);

  ImageDecodeContext context_;
  ImageBytes input_;
  // Loaded in open, before the child starts, because the entry points handed to the child are
  // addresses inside it.
  std::optional<platform::SharedLibrary> library_;
  ChildProcess child_;
  // Once set it stays set, and receiveRow then fails without touching the pipe.
  bool broken_ = false;
  std::uint32_t nextRow_ = 0;
  pmBuffer<std::uint8_t> row_;  // the pixels, then the alpha
};

// After a failed read the place in the pipe is unknown, so the decoder is given up for good rather
// than for one row.
XPSResult HDPhotoImageDecoder::died(ChildStatus status) {
  broken_ = true;
  child_.stop();
  const char* what = status == ChildStatus::TimedOut ? "took too long" : "failed";
  return XPSFail(context_.log, XPSResult::InvalidHDPhoto, "Decoding HD Photo image \"%s\" %s", context_.name, what);
}

XPSResult HDPhotoImageDecoder::open(XPSImageSource& source) {
  switch (XPSImageReadWhole(context_, source, input_)) {
    case XPSResult::Ok: break;
    case XPSResult::OutOfMemory: return XPSResult::OutOfMemory;
    default: return XPSResult::IOError;
  }
  if (input_.empty()) return XPSResult::IOError;

  HDPhotoOptions options{{}, context_.maxBytes, context_.profileGiven};
  if (!XPSHDPhotoOpenLibrary(library_.emplace(XPSRENDER_HDPHOTO_LIBRARY), options.entries))
    return XPSFail(context_.log, XPSResult::IMGError, "HD Photo image \"%s\" cannot be read: %s", context_.name,
                   library_->error().c_str());
  const ByteSpan input = input_.span();
  // Room for the library's own tables and buffers beside the image.
  const std::size_t allowance = context_.maxBytes + (std::size_t{64} << 20);
  child_.cancelWith(context_.memory);
  // `input` is a view of input_, so input_ has to stay filled until the child has started.
  if (child_.start({context_.childSeconds, allowance}, [input, options](ChildWriter& writer) {
        return XPSHDPhotoDecodeInChild(input, options, writer);
      }) != ChildStatus::Ok)
    return XPSFail(context_.log, XPSResult::OutOfMemory, "No process to decode HD Photo image \"%s\"", context_.name);

  // The header crosses the pipe as the raw bytes of the struct. It comes first even when the
  // set-up failed, and then nothing follows it.
  HDPhotoHeader header;
  if (const ChildStatus status = child_.read({reinterpret_cast<std::uint8_t*>(&header), sizeof(header)});
      status != ChildStatus::Ok)
    return died(status);
  if (header.result != XPSResult::Ok) {
    child_.stop();
    // Answered without a log entry, as for a wrong signature: the library itself found the format
    // unsupported.
    if (header.result == kNotThisFormat) return kNotThisFormat;
    return XPSFail(context_.log, header.result, "HD Photo image \"%s\" cannot be decoded", context_.name);
  }
  info_ = header.info;
  // The input is no longer needed: the child has its own copy.
  input_.reset();
  // The child refuses a profile above the same limit, so a larger count means that the header
  // itself is damaged. It is checked before memory is taken for it.
  if (header.profileBytes > context_.maxBytes) return died(ChildStatus::Died);
  if (header.profileBytes != 0) {
    if (!profile_.allocate(context_.memory, header.profileBytes)) return XPSResult::OutOfMemory;
    if (const ChildStatus status = child_.read(profile_.span()); status != ChildStatus::Ok) return died(status);
  }
  // Colour and alpha share one buffer: 100 pixels of three components with alpha take 300 + 100 =
  // 400 bytes.
  const auto bytes = checkedAdd(rowBytes(), info_.hasAlpha ? info_.width : 0);
  if (!bytes || *bytes > context_.maxBytes || !row_.allocate(context_.memory, std::max<std::size_t>(*bytes, 1)))
    return XPSResult::OutOfMemory;
  return XPSResult::Ok;
}

// Takes a status, the pixels and the alpha, as sendRows lays them out. The spans must have exactly
// the row's sizes, or the next status would be read from the middle of a row.
XPSResult HDPhotoImageDecoder::receiveRow(std::span<std::uint8_t> pixels, std::span<std::uint8_t> alpha) {
  if (broken_) return XPSResult::InvalidHDPhoto;
  if (nextRow_ >= info_.height) {
    child_.stop();
    return XPSResult::EndOfData;
  }
  XPSResult status = XPSResult::Ok;
  if (const ChildStatus got = child_.read({reinterpret_cast<std::uint8_t*>(&status), sizeof(status)});
      got != ChildStatus::Ok)
    return died(got);
  // A failure status has no pixels behind it. The child decodes 16 rows at a time, so damage at
  // row 20 of an upright image is reported at row 16; a turned image is decoded whole first and
  // fails at row 0.
  if (status != XPSResult::Ok) {
    broken_ = true;
    child_.stop();
    return XPSFail(context_.log, status, "HD Photo image \"%s\" fails at row %d", context_.name, nextRow_);
  }
  if (const ChildStatus got = child_.read(pixels); got != ChildStatus::Ok) return died(got);
  if (!alpha.empty())
    if (const ChildStatus got = child_.read(alpha); got != ChildStatus::Ok) return died(got);
  ++nextRow_;
  return XPSResult::Ok;
}

// The spans given out point into row_, so the next call writes over them.
XPSResult HDPhotoImageDecoder::XPSImageReadRow(ImageRow& row) {
  const std::size_t pixels = rowBytes();
  const std::span<std::uint8_t> all = row_.span().first(pixels + (info_.hasAlpha ? info_.width : 0));
  RETURN_IF_FAILED(receiveRow(all.first(pixels), all.subspan(pixels)));
  row = {all.first(pixels), all.subspan(pixels)};
  return XPSResult::Ok;
}

// A row that fits the caller's bytes exactly is read there from the child, not copied there after.
XPSResult HDPhotoImageDecoder::XPSImageReadRowInto(ImageRow& row, std::span<std::uint8_t> pixels,
                                                   std::span<std::uint8_t> alpha) {
  // Other sizes cannot be read straight from the pipe without losing the place of the next row.
  if (pixels.size() != rowBytes() || alpha.size() != (info_.hasAlpha ? info_.width : 0))
    return XPSImageDecoder::XPSImageReadRowInto(row, pixels, alpha);
  RETURN_IF_FAILED(receiveRow(pixels, alpha));
  row = {ByteSpan(pixels.data(), pixels.size()), ByteSpan(alpha.data(), alpha.size())};
  return XPSResult::Ok;
}

}  // namespace

XPSResult XPSHDPhotoImageOpen(const ImageDecodeContext& context, XPSImageSource& source,
                              pmUnique<XPSImageDecoder>& decoder) {
  std::array<std::uint8_t, kMagicBytes> first{};
  std::size_t count = 0;
  RETURN_IF_FAILED(source.XPSImageSourcePeek(first, count));
  if (count < kMagicBytes || std::memcmp(first.data(), kMagic, sizeof(kMagic)) != 0) return kNotThisFormat;
  auto photo = context.memory.makeUnique<HDPhotoImageDecoder>(context);
  if (photo == nullptr) return XPSResult::OutOfMemory;
  RETURN_IF_FAILED(photo->open(source));
  // Handed over only after open succeeds, so on failure the caller's pointer is left as it was.
  decoder = std::move(photo);
  return XPSResult::Ok;
}

}  // namespace xpsrender
