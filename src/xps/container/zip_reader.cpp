#include "xps/container/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <span>
#include <string>

#include "base/bytes.h"
#include "base/checked.h"
#include "xps/container/block_chain.h"
#include "xps/container/part_name.h"

namespace xpsrender {
namespace {

constexpr std::size_t kLocalHeaderBytes = 30;
constexpr std::uint16_t kHasDescriptor = 1U << 3;
constexpr std::uint16_t kZip64Version = 45;
constexpr std::size_t kDescriptorBytes = 16;
constexpr std::size_t kZip64DescriptorBytes = 24;
constexpr std::size_t kEndRecordBytes = 22;
constexpr std::size_t kMaxRecordBytes = 24;

using Signature = std::array<std::uint8_t, 4>;
constexpr Signature kLocalHeader = {'P', 'K', 3, 4};
constexpr Signature kCentralHeader = {'P', 'K', 1, 2};
constexpr Signature kDescriptor = {'P', 'K', 7, 8};
constexpr Signature kEndRecord = {'P', 'K', 5, 6};

bool hasSignature(const std::uint8_t* bytes, const Signature& signature) {
  return std::equal(signature.begin(), signature.end(), bytes);
}

}  // namespace

class ZipPart final : public XPSPart {
 public:
  ZipPart(pmContext& memory, MessageLog& log, const ZipLocalHeader& header)
      : memory_(memory), log_(log), header_(header), name_(&memory), data_(memory) {}

  std::string_view XPSPartName() const override { return name_; }
  std::uint32_t XPSPartSize() override { return header_.uncompressedSize; }
  XPSResult XPSPartOpenStream(pmUnique<XPSInputStream>& stream) override;
  void XPSPartCompact() override { data_.shrinkToFit(); }

  pmContext& memory_;
  MessageLog& log_;
  ZipLocalHeader header_;
  std::pmr::string name_;
  BlockChain data_;
  std::weak_ptr<ZipPart> self_;
};

namespace {

// What the stored and the inflating streams share: a read position that runs ahead of the
// consumed one, and the part they hold.
class PartStream : public XPSInputStream {
 public:
  explicit PartStream(std::shared_ptr<ZipPart> part) : part_(std::move(part)) {}

  XPSResult XPSInputStreamRewind() override {
    read_ = consumed_;
    return XPSResult::Ok;
  }

 protected:
  XPSResult consumeHandedOut(std::size_t count) {
    if (count > read_ - consumed_)
      return XPSFail(part_->log_, XPSResult::InvalidValue, "Error trying to consume more data than was requested");
    consumed_ += count;
    return XPSResult::Ok;
  }

  std::shared_ptr<ZipPart> part_;
  std::uint64_t read_ = 0;
  std::uint64_t consumed_ = 0;
};

// The stored data, block by block.
class StoredStream final : public PartStream {
 public:
  explicit StoredStream(std::shared_ptr<ZipPart> part) : PartStream(std::move(part)), current_(part_->data_.front()) {}

  XPSResult XPSInputStreamRequest(ByteSpan& bytes) override {
    bytes = {};
    BlockChain::Block* block = current_;
    std::uint64_t offset = currentOffset_;
    while (block != nullptr && offset + block->length <= read_) {
      offset += block->length;
      block = block->next;
    }
    if (block == nullptr) return XPSResult::Ok;
    bytes = block->data().subspan(static_cast<std::size_t>(read_ - offset));
    read_ = offset + block->length;
    return XPSResult::Ok;
  }

  XPSResult XPSInputStreamConsume(std::size_t count) override {
    RETURN_IF_FAILED(consumeHandedOut(count));
    while (current_ != nullptr && current_->next != nullptr && currentOffset_ + current_->length <= consumed_) {
      currentOffset_ += current_->length;
      current_ = current_->next;
    }
    return XPSResult::Ok;
  }

 private:
  BlockChain::Block* current_;
  std::uint64_t currentOffset_ = 0;
};

voidpf zlibAllocate(voidpf memory, uInt items, uInt size) {
  const auto bytes = checkedMultiply(items, size);
  return bytes ? static_cast<pmContext*>(memory)->PMAllocReclaim(*bytes) : nullptr;
}

void zlibFree(voidpf /*memory*/, voidpf block) { pmFree(block); }

// Inflates into a chain of output blocks as far as the reader asks; consumed blocks are recycled.
class InflateStream final : public PartStream {
 public:
  explicit InflateStream(std::shared_ptr<ZipPart> part)
      : PartStream(std::move(part)), output_(part_->memory_), feed_(part_->data_.front()) {
    // One byte more than the part holds, so that the first block also takes inflate's end.
    output_.expect(std::uint64_t{part_->header_.uncompressedSize} + 1);
    zlib_.zalloc = zlibAllocate;
    zlib_.zfree = zlibFree;
    zlib_.opaque = &part_->memory_;
  }
  ~InflateStream() override {
    if (started_) inflateEnd(&zlib_);
  }

  XPSResult start() {
    const int status = inflateInit2(&zlib_, -MAX_WBITS);
    if (status == Z_OK) {
      started_ = true;
      return XPSResult::Ok;
    }
    const XPSResult code = status == Z_MEM_ERROR      ? XPSResult::OutOfMemory
                           : status == Z_STREAM_ERROR ? XPSResult::InvalidParameter
                                                      : XPSResult::InternalError;
    return XPSFail(part_->log_, code, "Error initializing deflated input stream inflater");
  }

  XPSResult XPSInputStreamRequest(ByteSpan& bytes) override {
    bytes = {};
    while (read_ >= outputOffset_ + output_.size()) {
      if (finished_) return stopCode_;
      if (const XPSResult code = inflateMore(); code != XPSResult::Ok) {
        finished_ = true;
        stopCode_ = code;
        return code;
      }
    }
    std::uint64_t offset = outputOffset_;
    BlockChain::Block* block = output_.front();
    while (offset + block->length <= read_) {
      offset += block->length;
      block = block->next;
    }
    bytes = block->data().subspan(static_cast<std::size_t>(read_ - offset));
    read_ = offset + block->length;
    return XPSResult::Ok;
  }

  XPSResult XPSInputStreamConsume(std::size_t count) override {
    RETURN_IF_FAILED(consumeHandedOut(count));
    while (output_.front() != output_.back() && outputOffset_ + output_.front()->length <= consumed_) {
      outputOffset_ += output_.front()->length;
      output_.dropFront();
    }
    return XPSResult::Ok;
  }

 private:
  XPSResult inflateMore() {
    BlockChain::Block* tail = output_.back();
    if (tail != nullptr && tail->length == tail->capacity && tail == output_.front() &&
        outputOffset_ + tail->length <= consumed_) {
      outputOffset_ += tail->length;
      output_.recycleFront();
    }
    tail = output_.writableTail();
    if (tail == nullptr)
      return XPSFail(part_->log_, XPSResult::OutOfMemory, "Error allocating deflated input stream data buffer");

    zlib_.next_out = tail->bytes() + tail->length;
    zlib_.avail_out = tail->capacity - tail->length;
    while (zlib_.avail_out > 0) {
      const bool exhausted = zlib_.avail_in == 0 && feed_ == nullptr && dummyFed_;
      if (zlib_.avail_in == 0) feedInput();
      const uInt before = zlib_.avail_out;
      const int status = inflate(&zlib_, Z_PARTIAL_FLUSH);
      output_.grew(before - zlib_.avail_out);
      if (status == Z_STREAM_END) {
        finished_ = true;
        return XPSResult::Ok;
      }
      if (status == Z_MEM_ERROR) return XPSFail(part_->log_, XPSResult::OutOfMemory, "Memory error from ZIP inflate");
      if (status != Z_OK && !(status == Z_BUF_ERROR && !exhausted)) {
        const char* text = zlib_.msg != nullptr ? zlib_.msg : zError(status);
        return XPSFail(part_->log_, XPSResult::InternalError, "Unknown error %d \"%s\" from ZIP inflate", status, text);
      }
      if (before != zlib_.avail_out) break;
    }
    return XPSResult::Ok;
  }

  // Raw inflate may want one byte past the data before it reports the end.
  void feedInput() {
    if (feed_ != nullptr) {
      zlib_.next_in = feed_->bytes();
      zlib_.avail_in = feed_->length;
      feed_ = feed_->next;
    } else if (!dummyFed_) {
      dummyFed_ = true;
      zlib_.next_in = &dummy_;
      zlib_.avail_in = 1;
    }
  }

  BlockChain output_;
  std::uint64_t outputOffset_ = 0;
  BlockChain::Block* feed_;
  z_stream zlib_{};
  Bytef dummy_ = 0;
  bool dummyFed_ = false;
  bool started_ = false;
  bool finished_ = false;
  XPSResult stopCode_ = XPSResult::Ok;
};

}  // namespace

XPSResult ZipPart::XPSPartOpenStream(pmUnique<XPSInputStream>& stream) {
  stream.reset();
  std::shared_ptr<ZipPart> self = self_.lock();
  switch (static_cast<ZipMethod>(header_.method)) {
    case ZipMethod::Stored:
      stream = memory_.makeUnique<StoredStream>(std::move(self));
      if (!stream) return XPSFail(log_, XPSResult::OutOfMemory, "Error allocating stored input stream");
      return XPSResult::Ok;
    case ZipMethod::Deflated: {
      auto inflater = memory_.makeUnique<InflateStream>(std::move(self));
      if (!inflater) return XPSFail(log_, XPSResult::OutOfMemory, "Error allocating deflated input stream");
      RETURN_IF_FAILED(inflater->start());
      stream = std::move(inflater);
      return XPSResult::Ok;
    }
  }
  return XPSFail(log_, XPSResult::InvalidValue, "Unsupported compression method %u", header_.method);
}

namespace {

ZipLocalHeader decodeHeader(const std::uint8_t* bytes) {
  auto u16 = [&](std::size_t offset) { return loadLittleEndian<std::uint16_t>(bytes + offset); };
  auto u32 = [&](std::size_t offset) { return loadLittleEndian<std::uint32_t>(bytes + offset); };
  return {u16(4), u16(6), u16(8), u16(10), u16(12), u32(14), u32(18), u32(22), u16(26), u16(28)};
}

// Finds a record by its signature in the input, from where it stands, across any windows. The
// bytes before it go to `skipped`, which answers false to stop; the record is consumed too.
template <typename Valid, typename Skipped>
XPSResult scanForRecord(XPSInputStream& input, const Signature& signature, std::size_t length, Valid valid,
                        Skipped skipped, std::span<std::uint8_t> record) {
  std::array<std::uint8_t, kMaxRecordBytes> held{};
  std::size_t heldCount = 0;
  for (;;) {
    ByteSpan window;
    RETURN_IF_FAILED(input.XPSInputStreamRequest(window));
    if (window.empty()) return XPSResult::IOError;

    if (heldCount > 0) {
      // A candidate that the last window cut: complete it, then judge it.
      const std::size_t count = std::min(length - heldCount, window.size());
      std::copy_n(window.data(), count, held.data() + heldCount);
      heldCount += count;
      RETURN_IF_FAILED(input.XPSInputStreamConsume(count));
      if (heldCount < length) continue;
      if (hasSignature(held.data(), signature) && valid(held.data(), 0)) {
        std::copy_n(held.data(), length, record.data());
        return XPSResult::Ok;
      }
      const void* next = std::memchr(held.data() + 1, signature[0], heldCount - 1);
      const std::size_t data = next != nullptr ? static_cast<const std::uint8_t*>(next) - held.data() : heldCount;
      if (!skipped(ByteSpan(held.data(), data))) return XPSResult::OutOfMemory;
      std::copy(held.begin() + static_cast<std::ptrdiff_t>(data), held.begin() + static_cast<std::ptrdiff_t>(heldCount),
                held.begin());
      heldCount -= data;  // what stays begins with another candidate
      continue;
    }

    std::size_t data = 0;
    std::size_t search = 0;
    for (;;) {
      const void* found = std::memchr(window.data() + search, signature[0], window.size() - search);
      if (found == nullptr) {
        if (!skipped(window.subspan(data))) return XPSResult::OutOfMemory;
        RETURN_IF_FAILED(input.XPSInputStreamConsume(window.size()));
        break;
      }
      const std::size_t at = static_cast<const std::uint8_t*>(found) - window.data();
      if (window.size() - at < length) {
        if (!skipped(window.subspan(data, at - data))) return XPSResult::OutOfMemory;
        heldCount = window.size() - at;
        std::copy_n(window.data() + at, heldCount, held.data());
        RETURN_IF_FAILED(input.XPSInputStreamConsume(window.size()));
        break;
      }
      if (hasSignature(window.data() + at, signature) && valid(window.data() + at, at - data)) {
        if (!skipped(window.subspan(data, at - data))) return XPSResult::OutOfMemory;
        std::copy_n(window.data() + at, length, record.data());
        return input.XPSInputStreamConsume(at + length);
      }
      search = at + 1;
    }
  }
}

}  // namespace

template <typename Take>
XPSResult ZipPartReader::pull(std::uint64_t count, Take take) {
  while (count > 0) {
    ByteSpan window;
    const XPSResult requested = input_.XPSInputStreamRequest(window);
    if (requested != XPSResult::Ok || window.empty()) {
      const XPSResult code = requested != XPSResult::Ok ? requested : XPSResult::IOError;
      return XPSFail(log_, code, "Error requesting input data");
    }
    const auto share = window.first(static_cast<std::size_t>(std::min<std::uint64_t>(count, window.size())));
    const std::size_t taken = take(share);
    if (const XPSResult code = input_.XPSInputStreamConsume(taken); code != XPSResult::Ok)
      return XPSFail(log_, code, "Error consuming input data");
    if (taken < share.size()) return XPSResult::OutOfMemory;
    count -= taken;
  }
  return XPSResult::Ok;
}

XPSResult ZipPartReader::readHeader(ZipLocalHeader& header, bool& centralDirectory) {
  std::array<std::uint8_t, kLocalHeaderBytes> bytes{};
  std::size_t have = 0;
  centralDirectory = false;
  while (have < bytes.size()) {
    ByteSpan window;
    const XPSResult requested = input_.XPSInputStreamRequest(window);
    if (requested != XPSResult::Ok) return XPSFail(log_, requested, "Error detecting ZIP local file header");
    if (window.empty()) {
      if (have == 0) return XPSResult::NotFound;
      return XPSFail(log_, XPSResult::IOError, "Error detecting ZIP local file header");
    }
    const std::size_t count = std::min(window.size(), bytes.size() - have);
    std::copy_n(window.data(), count, bytes.data() + have);
    // The signature is checked as soon as its bytes are there, before more is consumed.
    const std::size_t signatureBytes = std::min<std::size_t>(have + count, kLocalHeader.size());
    if (!std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(signatureBytes), kLocalHeader.begin())) {
      const bool central = std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(signatureBytes),
                                      kCentralHeader.begin());
      if (!central) return XPSResult::BadContainer;
      if (signatureBytes == kCentralHeader.size()) {
        centralDirectory = true;
        return XPSResult::Ok;
      }
    }
    if (const XPSResult code = input_.XPSInputStreamConsume(count); code != XPSResult::Ok)
      return XPSFail(log_, code, "Error consuming input data");
    have += count;
  }
  header = decodeHeader(bytes.data());
  return XPSResult::Ok;
}

XPSResult ZipPartReader::failAndFlush(XPSResult code) {
  (void)XPSZipFlushInput();
  state_ = State::Ended;
  return code;
}

XPSResult ZipPartReader::XPSZipNextPart(PartPointer& part) {
  part.reset();
  if (state_ == State::Ended) return XPSResult::NotFound;

  ZipLocalHeader header{};
  bool centralDirectory = false;
  const XPSResult headerCode = readHeader(header, centralDirectory);
  if (headerCode == XPSResult::BadContainer) {
    state_ = State::Ended;
    return XPSFail(log_, XPSResult::BadContainer, "The XPS container is not correct");
  }
  if (headerCode != XPSResult::Ok) {
    state_ = State::Ended;
    return headerCode;
  }
  if (centralDirectory) {
    (void)input_.XPSInputStreamRewind();
    const XPSResult flushed = XPSZipFlushInput();
    state_ = State::Ended;
    return flushed != XPSResult::Ok ? flushed : XPSResult::NotFound;
  }
  state_ = State::ReadingParts;

  auto zipPart = memory_.makeShared<ZipPart>(memory_, log_, header);
  if (!zipPart) {
    XPSLog(log_, XPSResult::OutOfMemory, "Error allocating input stream handle - flushing stream");
    return failAndFlush(XPSResult::OutOfMemory);
  }
  zipPart->self_ = zipPart;

  const bool named = catchOutOfMemory(false, [&] {
    zipPart->name_.reserve(header.nameLength);
    return true;
  });
  if (!named) return failAndFlush(XPSFail(log_, XPSResult::OutOfMemory, "Error allocating input stream handle"));
  XPSResult data = pull(header.nameLength, [&](ByteSpan bytes) {
    zipPart->name_.append(asText(bytes));
    return bytes.size();
  });
  // Some producers name items in raw UTF-8, others by escapes: either way the part takes the
  // canonical name that references resolve to.
  if (data == XPSResult::Ok && !catchOutOfMemory(false, [&] {
        XPSPartNameCanonicalise(zipPart->name_);
        return true;
      }))
    return failAndFlush(XPSFail(log_, XPSResult::OutOfMemory, "Error allocating input stream handle"));
  zipPart->baseNameHash = XPSPartBaseNameHash(zipPart->name_);
  if (data == XPSResult::Ok) data = pull(header.extraLength, [](ByteSpan bytes) { return bytes.size(); });
  if (data == XPSResult::Ok) {
    if ((header.flags & kHasDescriptor) == 0) zipPart->data_.expect(header.compressedSize);
    data = (header.flags & kHasDescriptor) != 0
               ? readDescribedData(*zipPart)
               : pull(header.compressedSize, [&](ByteSpan bytes) { return zipPart->data_.append(bytes); });
  }
  if (data == XPSResult::OutOfMemory) {
    XPSLog(log_, XPSResult::OutOfMemory, "Out of memory allocating data buffer for %s - flushing stream",
           zipPart->name_);
    return failAndFlush(XPSResult::OutOfMemory);
  }
  if (data != XPSResult::Ok) {
    state_ = State::Ended;
    return data;
  }
  (void)input_.XPSInputStreamRewind();
  zipPart->data_.shrinkToFit();
  part = std::move(zipPart);
  return XPSResult::Ok;
}

// A descriptor counts only where its compressed size equals the data seen before it, so data that
// happens to hold its signature does not end the part.
XPSResult ZipPartReader::readDescribedData(ZipPart& part) {
  const bool wide = part.header_.version == kZip64Version;
  const std::size_t length = wide ? kZip64DescriptorBytes : kDescriptorBytes;
  // `unseen` bytes before the record are data that is not appended yet.
  auto valid = [&](const std::uint8_t* record, std::size_t unseen) {
    const std::uint64_t seen = part.data_.size() + unseen;
    if (wide) {
      const std::uint64_t compressed = loadLittleEndian<std::uint64_t>(record + 8);
      const std::uint64_t uncompressed = loadLittleEndian<std::uint64_t>(record + 16);
      if (compressed > UINT32_MAX || uncompressed > UINT32_MAX) return false;
      return compressed == seen;
    }
    return loadLittleEndian<std::uint32_t>(record + 8) == seen;
  };
  auto skipped = [&](ByteSpan bytes) { return part.data_.append(bytes) == bytes.size(); };
  std::array<std::uint8_t, kMaxRecordBytes> record{};
  const XPSResult code = scanForRecord(input_, kDescriptor, length, valid, skipped, record);
  if (code == XPSResult::IOError) return XPSFail(log_, code, "Error requesting input data");
  RETURN_IF_FAILED(code);
  part.header_.crc = loadLittleEndian<std::uint32_t>(record.data() + 4);
  part.header_.compressedSize = loadLittleEndian<std::uint32_t>(record.data() + 8);
  part.header_.uncompressedSize = loadLittleEndian<std::uint32_t>(record.data() + (wide ? 16 : 12));
  return XPSResult::Ok;
}

XPSResult ZipPartReader::XPSZipFlushInput() {
  if (state_ != State::ReadingParts) return XPSResult::Ok;
  state_ = State::Ended;
  (void)input_.XPSInputStreamRewind();

  auto valid = [](const std::uint8_t* record, std::size_t) {
    auto u16 = [&](std::size_t offset) { return loadLittleEndian<std::uint16_t>(record + offset); };
    return u16(4) == 0 && u16(6) == 0 && u16(8) == u16(10);
  };
  std::array<std::uint8_t, kMaxRecordBytes> record{};
  XPSResult code = scanForRecord(input_, kEndRecord, kEndRecordBytes, valid, [](ByteSpan) { return true; }, record);
  if (code == XPSResult::Ok) {
    const std::uint16_t comment = loadLittleEndian<std::uint16_t>(record.data() + 20);
    code = pull(comment, [](ByteSpan bytes) { return bytes.size(); });
  }
  if (code == XPSResult::IOError) return XPSResult::Ok;
  if (code != XPSResult::Ok) XPSLog(log_, code, "Error consuming input data");
  return code;
}

}  // namespace xpsrender
