// The pull stream through which every consumer of bytes reads: the job, its parts, a ticket.
#pragma once

#include <cstddef>

#include "base/bytes.h"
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
