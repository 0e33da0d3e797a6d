#include "xps/content/part_image_source.h"

#include <algorithm>
#include <utility>

namespace xpsrender {

XPSResult PartImageSource::XPSImageSourceOpen(XPSInputStream*& stream) {
  if (std::exchange(atStart_, false)) {
    stream = stream_.get();
    return XPSResult::Ok;
  }
  stream_.reset();
  if (part_->XPSPartOpenStream(stream_) != XPSResult::Ok || !stream_)
    return XPSFail(log_, XPSResult::StructureError, "Unable to open data stream for image part \"%s\"", name_);
  stream = stream_.get();
  return XPSResult::Ok;
}

XPSResult PartImageSource::XPSImageSourcePeek(std::span<std::uint8_t> first, std::size_t& count) {
  count = 0;
  XPSInputStream* stream = nullptr;
  RETURN_IF_FAILED(XPSImageSourceOpen(stream));
  ByteSpan bytes;
  RETURN_IF_FAILED(stream->XPSInputStreamRequest(bytes));
  RETURN_IF_FAILED(stream->XPSInputStreamRewind());
  // A part whose first run is shorter is read the plain way, which the next open starts over.
  if (bytes.size() < first.size()) return XPSImageSource::XPSImageSourcePeek(first, count);
  std::copy_n(bytes.data(), first.size(), first.data());
  count = first.size();
  atStart_ = true;
  return XPSResult::Ok;
}

ByteSpan PartImageSource::XPSImageSourceHeld(std::shared_ptr<void>& keeper) {
  // The stream that a look at the first bytes left open would keep pieces from being gathered.
  // Any other part holds its bytes in one run or not whatever reads it, and where it does not, that
  // stream, which has inflated the part's first block, is the one that the next open takes.
  const auto dropStream = [this] {
    stream_.reset();
    atStart_ = false;
  };
  if (part_->isPieced()) dropStream();
  const ByteSpan held = part_->XPSPartHeldBytes();
  if (!held.empty()) dropStream();
  keeper = held.empty() ? nullptr : part_;
  return held;
}

std::optional<std::size_t> PartImageSource::XPSImageSourceSize() const {
  if (const std::uint32_t size = part_->XPSPartSize(); size != 0) return size;
  return std::nullopt;
}

}  // namespace xpsrender
