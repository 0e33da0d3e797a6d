#include "filter/input_adapter.h"

namespace xpsrender::filter {

XPSResult InputStreamAdapter::XPSInputStreamRequest(ByteSpan& bytes) {
  bytes = {};
  if (cancelled_) return XPSResult::IOError;
  if (valid_ != 0 && consumed_ != valid_) {
    if (consumed_ > valid_) return XPSResult::IOError;
    bytes = ByteSpan(buffer_).subspan(consumed_, valid_ - consumed_);
    return XPSResult::Ok;
  }
  platform::ULONG read = 0;
  if (!stream_ || platform::failed(stream_->ReadBytes(buffer_.data(), kBlockBytes, &read, nullptr)) || read == 0) {
    return XPSResult::IOError;
  }
  valid_ = read;
  consumed_ = 0;
  bytes = ByteSpan(buffer_).first(valid_);
  return XPSResult::Ok;
}

// Consuming more than was handed out is not refused here; the next request fails instead.
XPSResult InputStreamAdapter::XPSInputStreamConsume(std::size_t count) {
  if (cancelled_) return XPSResult::IOError;
  consumed_ = count > kBlockBytes ? kBlockBytes + 1 : std::min(consumed_ + count, kBlockBytes + 1);
  return XPSResult::Ok;
}

// What was handed out and not consumed is handed out again anyway.
XPSResult InputStreamAdapter::XPSInputStreamRewind() { return cancelled_ ? XPSResult::IOError : XPSResult::Ok; }

}  // namespace xpsrender::filter
