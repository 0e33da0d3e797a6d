// The streaming ZIP reader: turns the job stream into parts one local header at a time, strictly
// forward. The central directory is never used; when it comes, the parts are over and the rest of
// the job is read to its end.
//
// Each part's compressed data is buffered whole; its stream inflates on demand. CRCs are not
// checked. Entries without a known size carry a data descriptor, which is found by scanning; a
// header whose sizes are all ones has them in its ZIP64 extra record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/input_stream.h"
#include "base/memory.h"
#include "base/message_log.h"
#include "xps/container/part.h"

namespace xpsrender {

// The fields of a local file header from the version on, as stored.
struct ZipLocalHeader {
  std::uint16_t version;
  std::uint16_t flags;
  std::uint16_t method;
  std::uint16_t time;
  std::uint16_t date;
  std::uint32_t crc;
  std::uint32_t compressedSize;
  std::uint32_t uncompressedSize;
  std::uint16_t nameLength;
  std::uint16_t extraLength;
};

class ZipPart;

// The job stream with a few bytes given back in front of it: a data descriptor is told by the
// record that follows it, and the bytes looked at past its end must still reach that record.
class CarriedInput final : public XPSInputStream {
 public:
  static constexpr std::size_t kMaxCarried = 32;

  explicit CarriedInput(XPSInputStream& input) : input_(input) {}

  XPSResult XPSInputStreamRequest(ByteSpan& bytes) override;
  XPSResult XPSInputStreamConsume(std::size_t count) override;
  XPSResult XPSInputStreamRewind() override;

  // Puts bytes that were consumed back in front of the stream; nothing may be carried yet.
  XPSResult giveBack(ByteSpan bytes);

 private:
  XPSInputStream& input_;
  std::array<std::uint8_t, kMaxCarried> carried_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

enum class ZipMethod : std::uint16_t { Stored = 0, Deflated = 8 };

class ZipPartReader {
 public:
  // The input must outlive the reader.
  ZipPartReader(pmContext& memory, XPSInputStream& input, MessageLog& log)
      : memory_(memory), input_(input), log_(log) {}
  ZipPartReader(const ZipPartReader&) = delete;
  ZipPartReader& operator=(const ZipPartReader&) = delete;
  // Reads the job to its end, once any part was seen.
  ~ZipPartReader() { (void)XPSZipFlushInput(); }

  // A new part, or NotFound when the package has no more.
  XPSResult XPSZipNextPart(PartPointer& part);

  XPSResult XPSZipFlushInput();

 private:
  enum class State { BeforeFirstPart, ReadingParts, Ended };

  template <typename Take>
  XPSResult pull(std::uint64_t count, Take take);
  XPSResult readHeader(ZipLocalHeader& header, bool& centralDirectory);
  XPSResult readDescribedData(ZipPart& part);
  XPSResult failAndFlush(XPSResult code);

  pmContext& memory_;
  CarriedInput input_;
  MessageLog& log_;
  State state_ = State::BeforeFirstPart;
};

}  // namespace xpsrender
