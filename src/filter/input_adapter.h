// The interpreter's one view of the job: a pull stream over the pipeline's read stream, in reads of
// at most 32 KiB, that never copies and never seeks. It is also where cancelling reaches the
// interpreter: once the core's cancel flag is set, every request and consume fails.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "base/input_stream.h"
#include "platform/pipeline.h"

namespace xpsrender::filter {

class InputStreamAdapter final : public XPSInputStream {
 public:
  static constexpr std::size_t kBlockBytes = 32768;

  explicit InputStreamAdapter(const std::atomic<bool>& cancelled) : cancelled_(cancelled) {}

  // The core lends its read stream for a job and takes it back after.
  void lend(platform::ComPtr<platform::IPrintReadStream> stream) { stream_ = std::move(stream); }
  platform::ComPtr<platform::IPrintReadStream> takeBack() { return std::move(stream_); }
  platform::IPrintReadStream* stream() const { return stream_.get(); }

  // The end of the input, a failed read and a cancelled job all answer IOError.
  XPSResult XPSInputStreamRequest(ByteSpan& bytes) override;
  XPSResult XPSInputStreamConsume(std::size_t count) override;
  XPSResult XPSInputStreamRewind() override;

 private:
  const std::atomic<bool>& cancelled_;
  platform::ComPtr<platform::IPrintReadStream> stream_;
  std::array<std::uint8_t, kBlockBytes> buffer_;
  std::size_t valid_ = 0;
  std::size_t consumed_ = 0;
};

}  // namespace xpsrender::filter
