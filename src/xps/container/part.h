// A part of the package: a ZIP item, or the part that interleaved pieces make together.
//
// Parts are shared: the directory holds each filed part, and every open stream holds its part, so
// a part that is removed stays readable until its last stream is released.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "base/buffer.h"
#include "base/input_stream.h"
#include "base/memory.h"
#include "base/result.h"

namespace xpsrender {

// What the package keeps with a part (its relationships); it goes when the part goes.
class PartAttachment {
 public:
  virtual ~PartAttachment() = default;
};

class XPSPart {
 public:
  virtual ~XPSPart() = default;

  virtual std::string_view XPSPartName() const = 0;
  // The size of the part's data. A pieced part may read ahead for its pieces; 0 when one is missing.
  virtual std::uint32_t XPSPartSize() = 0;
  virtual XPSResult XPSPartOpenStream(pmUnique<XPSInputStream>& stream) = 0;
  // Gives back memory that the part holds beyond its data. Only for a part that nobody else holds.
  virtual void XPSPartCompact() = 0;
  virtual bool isPieced() const { return false; }
  // The part's data where the part holds it in one run (a stored item kept in one block), for a
  // reader that needs it whole and holds the part while it reads it there; empty when the part
  // holds it otherwise. A reader may change the bytes in place, for its own use: every reader
  // and stream after it sees them so, and `heldBytesChanged` is for it to mark that it did.
  virtual std::span<std::uint8_t> XPSPartHeldBytes() { return {}; }
  bool heldBytesChanged = false;
  // Takes `bytes`, the part's data as a reader read it whole to keep, in place of the data that the
  // part holds (a deflated item's, or its pieces), where no stream reads that: they are then the
  // part's held bytes, which its streams read. Answers them, or empty where the part keeps its own
  // data and `bytes` stays the reader's.
  virtual std::span<std::uint8_t> XPSPartAdopt(pmBuffer<std::uint8_t>& /*bytes*/) { return {}; }

  // The hash of the name without a piece suffix: the name under which the part is filed.
  std::uint32_t baseNameHash = 0;
  // Any object that a reader of the part hangs on it, released with the part.
  std::shared_ptr<void> attached;
  pmUnique<PartAttachment> relationships;

 private:
  friend class PartDirectory;
  std::shared_ptr<XPSPart> nextInBucket_;
};

using PartPointer = std::shared_ptr<XPSPart>;

// A stream over the bytes that a part holds in one run, which it keeps alive.
class HeldBytesStream final : public XPSInputStream {
 public:
  HeldBytesStream(PartPointer part, ByteSpan bytes) : part_(std::move(part)), bytes_(bytes) {}

  XPSResult XPSInputStreamRequest(ByteSpan& bytes) override { return bytes_.XPSInputStreamRequest(bytes); }
  XPSResult XPSInputStreamConsume(std::size_t count) override { return bytes_.XPSInputStreamConsume(count); }
  XPSResult XPSInputStreamRewind() override { return bytes_.XPSInputStreamRewind(); }

 private:
  PartPointer part_;
  MemoryInputStream bytes_;
};

}  // namespace xpsrender
