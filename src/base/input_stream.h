// The pull stream through which every consumer of bytes reads: the job, its parts, a ticket.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/buffer.h"
#include "base/bytes.h"
#include "base/memory.h"
#include "base/result.h"

namespace xpsrender {

class XPSInputStream {
 public:
  virtual ~XPSInputStream() = default;

  // Hands out the next available bytes, which stay valid until they are consumed. None, with Ok,
  // is the end of the data. Whether a second request without a consume repeats the first or goes
  // on after it is up to the stream; after XPSInputStreamRewind it always repeats.
  virtual XPSResult XPSInputStreamRequest(ByteSpan& bytes) = 0;

  // Declares `count` more bytes used, counted from where the last consume left off.
  virtual XPSResult XPSInputStreamConsume(std::size_t count) = 0;

  // Takes back what was handed out but not consumed: the next request starts there again.
  virtual XPSResult XPSInputStreamRewind() = 0;
};

// Reads the stream from where it stands to its end and hands each run of bytes to `take`, in order;
// a failure that `take` answers stops the reading and is returned. Every run is consumed whole once
// taken, and nothing is asked for only to see whether more follows: a stream may hand out its next
// bytes after those of the last request, so bytes looked at and not consumed would be lost.
template <typename Take>
XPSResult XPSInputStreamDrain(XPSInputStream& stream, Take&& take) {
  for (;;) {
    ByteSpan bytes;
    RETURN_IF_FAILED(stream.XPSInputStreamRequest(bytes));
    if (bytes.empty()) return XPSResult::Ok;
    RETURN_IF_FAILED(take(bytes));
    RETURN_IF_FAILED(stream.XPSInputStreamConsume(bytes.size()));
  }
}

// The rest of the stream in one buffer of job memory. `expected`, the size when it is known (0
// when not), sizes the buffer at once; the stream's end decides all the same. LimitExceeded when
// the stream holds more than `limit` bytes, OutOfMemory when memory is short, or the stream's own
// failure; the buffer is then empty, as it is for an empty stream.
XPSResult XPSInputStreamReadAll(XPSInputStream& stream, pmContext& memory, std::size_t limit, std::size_t expected,
                                pmBuffer<std::uint8_t>& bytes);

// A stream over bytes that somebody else keeps alive.
class MemoryInputStream final : public XPSInputStream {
 public:
  explicit MemoryInputStream(ByteSpan bytes) : rest_(bytes) {}

  XPSResult XPSInputStreamRequest(ByteSpan& bytes) override {
    bytes = rest_;
    return XPSResult::Ok;
  }

  XPSResult XPSInputStreamConsume(std::size_t count) override {
    if (count > rest_.size()) return XPSResult::InvalidValue;
    rest_ = rest_.subspan(count);
    return XPSResult::Ok;
  }

  XPSResult XPSInputStreamRewind() override { return XPSResult::Ok; }

 private:
  ByteSpan rest_;
};

}  // namespace xpsrender
