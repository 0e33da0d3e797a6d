#include "xps/container/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
  std::uint32_t XPSPartSize() override {
    return adopted_.empty() ? header_.uncompressedSize : static_cast<std::uint32_t>(adopted_.size());
  }
  XPSResult XPSPartOpenStream(pmUnique<XPSInputStream>& stream) override;
  void XPSPartCompact() override { data_.shrinkToFit(); }
  std::span<std::uint8_t> XPSPartHeldBytes() override {
    if (!adopted_.empty()) return adopted_.span();
    BlockChain::Block* block = data_.front();
    if (static_cast<ZipMethod>(header_.method) != ZipMethod::Stored || block == nullptr || block->next != nullptr)
      return {};
    return {block->bytes(), block->length};
  }
  std::span<std::uint8_t> XPSPartAdopt(pmBuffer<std::uint8_t>& bytes) override {
    if (!adopted_.empty() || bytes.empty() || openStreams_ != 0 || !XPSPartHeldBytes().empty()) return {};
    adopted_ = std::move(bytes);
    data_.clear();
    return adopted_.span();
  }

  pmContext& memory_;
  MessageLog& log_;
  ZipLocalHeader header_;
  std::pmr::string name_;
  BlockChain data_;
  pmBuffer<std::uint8_t> adopted_;  // the data read whole, which took the place of data_
  std::size_t openStreams_ = 0;     // on data_
  std::weak_ptr<ZipPart> self_;
};

namespace {

// What the stored and the inflating streams share: a read position that runs ahead of the
// consumed one, and the part they hold.
class PartStream : public XPSInputStream {
 public:
  explicit PartStream(std::shared_ptr<ZipPart> part) : part_(std::move(part)) { ++part_->openStreams_; }
  PartStream(const PartStream&) = delete;
  PartStream& operator=(const PartStream&) = delete;
  ~PartStream() override { --part_->openStreams_; }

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
      // Data without a final block, as a writer that flushed but never finished leaves it, or an
      // empty item with no compressed bytes at all, is whole once it holds all its bytes.
      if (status == Z_BUF_ERROR && exhausted && zlib_.total_out == part_->header_.uncompressedSize) {
        finished_ = true;
        return XPSResult::Ok;
      }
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
  if (!adopted_.empty()) {
    stream = memory_.makeUnique<HeldBytesStream>(std::move(self), adopted_.span());
    if (!stream) return XPSFail(log_, XPSResult::OutOfMemory, "Error allocating stored input stream");
    return XPSResult::Ok;
  }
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

constexpr std::uint32_t kSizeInExtra = 0xFFFFFFFF;
constexpr std::uint16_t kZip64ExtraId = 1;
constexpr std::size_t kExtraRecordHeader = 4;

// A header written in full whose sizes are too large for it, or that its writer made wide anyway,
// carries all ones there and the sizes in the ZIP64 record of the extra field.
bool sizesInExtra(const ZipLocalHeader& header) {
  return (header.flags & kHasDescriptor) == 0 &&
         (header.compressedSize == kSizeInExtra || header.uncompressedSize == kSizeInExtra);
}

// The data of the first record of the kind in an extra field.
std::optional<ByteSpan> extraRecord(ByteSpan extra, std::uint16_t kind) {
  while (extra.size() >= kExtraRecordHeader) {
    const auto id = loadLittleEndian<std::uint16_t>(extra.data());
    const std::size_t length =
        std::min<std::size_t>(loadLittleEndian<std::uint16_t>(extra.data() + 2), extra.size() - kExtraRecordHeader);
    if (id == kind) return extra.subspan(kExtraRecordHeader, length);
    extra = extra.subspan(kExtraRecordHeader + length);
  }
  return std::nullopt;
}

// Takes the sizes from the ZIP64 record of an extra field. A local header's record holds both,
// the uncompressed size first; one of 8 bytes holds the one that the header could not. Sizes that
// do not fit the part's 32 bits leave the header as it is.
void takeZip64Sizes(ZipLocalHeader& header, ByteSpan extra) {
  const std::optional<ByteSpan> record = extraRecord(extra, kZip64ExtraId);
  if (!record) return;
  std::uint64_t uncompressed = header.uncompressedSize;
  std::uint64_t compressed = header.compressedSize;
  if (record->size() >= 16) {
    uncompressed = loadLittleEndian<std::uint64_t>(record->data());
    compressed = loadLittleEndian<std::uint64_t>(record->data() + 8);
  } else if (record->size() >= 8) {
    (header.uncompressedSize == kSizeInExtra ? uncompressed : compressed) =
        loadLittleEndian<std::uint64_t>(record->data());
  }
  if (uncompressed > UINT32_MAX || compressed > UINT32_MAX) return;
  header.uncompressedSize = static_cast<std::uint32_t>(uncompressed);
  header.compressedSize = static_cast<std::uint32_t>(compressed);
}

// The UTF-8 name of a Unicode path record (version 1), when the record was written for the name
// that the header holds: its CRC-32 is that of the header's name bytes.
std::optional<std::string_view> unicodePath(std::string_view name, ByteSpan extra) {
  constexpr std::uint16_t kUnicodePathId = 0x7075;
  constexpr std::size_t kUnicodePathHeader = 5;
  const std::optional<ByteSpan> record = extraRecord(extra, kUnicodePathId);
  if (!record || record->size() <= kUnicodePathHeader || (*record)[0] != 1) return std::nullopt;
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(name.data()), static_cast<uInt>(name.size()));
  if (loadLittleEndian<std::uint32_t>(record->data() + 1) != static_cast<std::uint32_t>(crc)) return std::nullopt;
  return asText(record->subspan(kUnicodePathHeader));
}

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
  // The extra field may hold the ZIP64 sizes or the name in UTF-8; other records are passed over.
  std::pmr::vector<std::uint8_t> extra(&memory_);
  if (data == XPSResult::Ok && !catchOutOfMemory(false, [&] {
        extra.reserve(header.extraLength);
        return true;
      }))
    return failAndFlush(XPSFail(log_, XPSResult::OutOfMemory, "Error allocating input stream handle"));
  if (data == XPSResult::Ok) {
    data = pull(header.extraLength, [&](ByteSpan bytes) {
      extra.insert(extra.end(), bytes.begin(), bytes.end());
      return bytes.size();
    });
  }
  if (data == XPSResult::Ok && sizesInExtra(header)) {
    takeZip64Sizes(header, ByteSpan(extra.data(), extra.size()));
    zipPart->header_ = header;
  }
  // Some producers name items in raw UTF-8, others by escapes or in the DOS code page with the
  // UTF-8 name in the extra field, some keep the part name's leading '/' and some separate folders
  // by '\': either way the part takes the canonical name that references resolve to.
  if (data == XPSResult::Ok && !catchOutOfMemory(false, [&] {
        if (const std::optional<std::string_view> unicode =
                unicodePath(zipPart->name_, ByteSpan(extra.data(), extra.size())))
          zipPart->name_.assign(*unicode);
        XPSItemNameToPartName(zipPart->name_);
        return true;
      }))
    return failAndFlush(XPSFail(log_, XPSResult::OutOfMemory, "Error allocating input stream handle"));
  zipPart->baseNameHash = XPSPartBaseNameHash(zipPart->name_);
  if (data == XPSResult::Ok) {
    // Stored data of a known size is kept in one block, where a reader that needs it whole finds it.
    if ((header.flags & kHasDescriptor) == 0) {
      if (static_cast<ZipMethod>(header.method) == ZipMethod::Stored)
        zipPart->data_.expectOneBlock(header.compressedSize);
      else
        zipPart->data_.expect(header.compressedSize);
    }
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

XPSResult CarriedInput::XPSInputStreamRequest(ByteSpan& bytes) {
  if (start_ == end_) return input_.XPSInputStreamRequest(bytes);
  bytes = ByteSpan(carried_.data() + start_, end_ - start_);
  return XPSResult::Ok;
}

XPSResult CarriedInput::XPSInputStreamConsume(std::size_t count) {
  if (start_ == end_) return input_.XPSInputStreamConsume(count);
  if (count > end_ - start_) return XPSResult::InvalidValue;
  start_ += count;
  return XPSResult::Ok;
}

XPSResult CarriedInput::XPSInputStreamRewind() {
  return start_ == end_ ? input_.XPSInputStreamRewind() : XPSResult::Ok;
}

XPSResult CarriedInput::giveBack(ByteSpan bytes) {
  if (start_ != end_ || bytes.size() > carried_.size()) return XPSResult::InternalError;
  std::copy(bytes.begin(), bytes.end(), carried_.begin());
  start_ = 0;
  end_ = bytes.size();
  return input_.XPSInputStreamRewind();
}

namespace {

// A data descriptor: its signature is optional, and its sizes take 4 bytes each, or 8 in the
// ZIP64 form.
constexpr std::size_t kUnsignedDescriptorBytes = kDescriptorBytes - kDescriptor.size();
constexpr std::size_t kUnsignedZip64DescriptorBytes = kZip64DescriptorBytes - kDescriptor.size();
// A signed candidate is judged with the start of what follows it.
constexpr std::size_t kJudgedBytes = kZip64DescriptorBytes + 2;

// The data of a described part on its way into the part, its last bytes held back: a descriptor
// without a signature is known only at the record after it, and its bytes must then stay out.
class DescribedData {
 public:
  explicit DescribedData(BlockChain& chain) : chain_(chain) {}

  std::uint64_t seen() const { return chain_.size() + lagCount_; }
  // The last bytes seen, as many as are held back (at most kUnsignedZip64DescriptorBytes).
  ByteSpan lag() const { return {lag_.data(), lagCount_}; }

  bool add(ByteSpan bytes) {
    if (bytes.size() >= lag_.size()) {
      if (!commit(lag()) || !commit(bytes.first(bytes.size() - lag_.size()))) return false;
      std::copy(bytes.end() - static_cast<std::ptrdiff_t>(lag_.size()), bytes.end(), lag_.begin());
      lagCount_ = lag_.size();
      return true;
    }
    const std::size_t keep = std::min(lagCount_, lag_.size() - bytes.size());
    if (!commit(ByteSpan(lag_.data(), lagCount_ - keep))) return false;
    std::copy(lag_.begin() + static_cast<std::ptrdiff_t>(lagCount_ - keep),
              lag_.begin() + static_cast<std::ptrdiff_t>(lagCount_), lag_.begin());
    std::copy(bytes.begin(), bytes.end(), lag_.begin() + static_cast<std::ptrdiff_t>(keep));
    lagCount_ = keep + bytes.size();
    return true;
  }

  // The data ends `drop` bytes before what was seen: they are the descriptor.
  bool finish(std::size_t drop) { return commit(ByteSpan(lag_.data(), lagCount_ - drop)); }

 private:
  bool commit(ByteSpan bytes) { return chain_.append(bytes) == bytes.size(); }

  BlockChain& chain_;
  std::array<std::uint8_t, kUnsignedZip64DescriptorBytes> lag_{};
  std::size_t lagCount_ = 0;
};

struct DescriptorFields {
  std::uint32_t crc;
  std::uint64_t compressed;
  std::uint64_t uncompressed;
};

// The fields that follow a descriptor's signature, when its compressed size is `seen`, the data
// before it, and the sizes fit the part's 32 bits.
std::optional<DescriptorFields> describes(const std::uint8_t* record, bool wide, std::uint64_t seen) {
  const DescriptorFields fields =
      wide ? DescriptorFields{loadLittleEndian<std::uint32_t>(record), loadLittleEndian<std::uint64_t>(record + 4),
                              loadLittleEndian<std::uint64_t>(record + 12)}
           : DescriptorFields{loadLittleEndian<std::uint32_t>(record), loadLittleEndian<std::uint32_t>(record + 4),
                              loadLittleEndian<std::uint32_t>(record + 8)};
  if (fields.compressed != seen || fields.uncompressed > UINT32_MAX) return std::nullopt;
  return fields;
}

// What a 'P' in the data of a described part turned out to be.
struct Verdict {
  enum Kind : std::uint8_t { NotDescriptor, NeedMore, Signed, Unsigned } kind = NotDescriptor;
  std::size_t length = 0;  // of the descriptor
  DescriptorFields fields{};
};

// Judges the bytes from a 'P' on, `final` when no more will come. A descriptor is taken where its
// compressed size equals the data before it and a record's signature follows it: "PK", 7, 8 and
// the descriptor, then "PK"; or, without a signature, the descriptor that ends the data just
// before a local or central header. The form of `wide` is tried first, then the other, since
// writers differ on when they use the ZIP64 sizes; a signed descriptor of the form of `wide` also
// counts on its sizes alone.
Verdict judge(ByteSpan bytes, bool final, bool wide, const DescribedData& data) {
  const auto needMore = [&] { return Verdict{final ? Verdict::NotDescriptor : Verdict::NeedMore}; };
  if (bytes.size() < kDescriptor.size()) return needMore();
  const std::array<bool, 2> forms = {wide, !wide};
  if (hasSignature(bytes.data(), kDescriptor)) {
    if (bytes.size() < kJudgedBytes && !final) return Verdict{Verdict::NeedMore};
    for (const bool form : forms) {
      const std::size_t length = form ? kZip64DescriptorBytes : kDescriptorBytes;
      if (bytes.size() < length) continue;
      const bool followed =
          bytes.size() < length + 2 ? bytes.size() == length : bytes[length] == 'P' && bytes[length + 1] == 'K';
      if (!followed) continue;
      if (const auto fields = describes(bytes.data() + kDescriptor.size(), form, data.seen()))
        return Verdict{Verdict::Signed, length, *fields};
    }
    // Whatever follows, the form of `wide` whose sizes fit.
    const std::size_t length = wide ? kZip64DescriptorBytes : kDescriptorBytes;
    if (bytes.size() >= length) {
      if (const auto fields = describes(bytes.data() + kDescriptor.size(), wide, data.seen()))
        return Verdict{Verdict::Signed, length, *fields};
    }
    return Verdict{};
  }
  if (!hasSignature(bytes.data(), kLocalHeader) && !hasSignature(bytes.data(), kCentralHeader)) return Verdict{};
  const ByteSpan lag = data.lag();
  for (const bool form : forms) {
    const std::size_t length = form ? kUnsignedZip64DescriptorBytes : kUnsignedDescriptorBytes;
    if (lag.size() < length) continue;
    if (const auto fields = describes(lag.data() + lag.size() - length, form, data.seen() - length))
      return Verdict{Verdict::Unsigned, length, *fields};
  }
  return Verdict{};
}

}  // namespace

// The data of a part whose sizes follow it in a descriptor. Bytes that were looked at past the
// descriptor's end are given back to the input for the next record.
XPSResult ZipPartReader::readDescribedData(ZipPart& part) {
  const bool wide = part.header_.version == kZip64Version;
  DescribedData data(part.data_);
  std::array<std::uint8_t, kJudgedBytes> held{};  // from a 'P' on, consumed already
  std::size_t heldCount = 0;
  Verdict verdict;
  for (;;) {
    ByteSpan window;
    RETURN_IF_FAILED(input_.XPSInputStreamRequest(window));
    const bool end = window.empty();
    if (heldCount > 0) {
      const std::size_t count = std::min(held.size() - heldCount, window.size());
      std::copy_n(window.data(), count, held.data() + heldCount);
      heldCount += count;
      RETURN_IF_FAILED(input_.XPSInputStreamConsume(count));
      verdict = judge(ByteSpan(held.data(), heldCount), end || heldCount == held.size(), wide, data);
      if (verdict.kind == Verdict::NeedMore) continue;
      if (verdict.kind != Verdict::NotDescriptor) {
        const std::size_t used = verdict.kind == Verdict::Signed ? verdict.length : 0;
        RETURN_IF_FAILED(input_.giveBack(ByteSpan(held.data() + used, heldCount - used)));
        break;
      }
      // Not a descriptor: its 'P' is data, and the search goes on after it.
      const void* next = std::memchr(held.data() + 1, 'P', heldCount - 1);
      const std::size_t skipped = next != nullptr ? static_cast<const std::uint8_t*>(next) - held.data() : heldCount;
      if (!data.add(ByteSpan(held.data(), skipped))) return XPSResult::OutOfMemory;
      std::copy(held.begin() + static_cast<std::ptrdiff_t>(skipped),
                held.begin() + static_cast<std::ptrdiff_t>(heldCount), held.begin());
      heldCount -= skipped;
      continue;
    }
    if (end) return XPSFail(log_, XPSResult::IOError, "Error requesting input data");

    std::size_t added = 0;
    std::size_t search = 0;
    for (;;) {
      const void* found = std::memchr(window.data() + search, 'P', window.size() - search);
      const std::size_t at = found != nullptr ? static_cast<const std::uint8_t*>(found) - window.data() : window.size();
      if (at + 1 < window.size() && window[at + 1] != 'K') {  // the common case, judged at once
        search = at + 1;
        continue;
      }
      if (!data.add(window.subspan(added, at - added))) return XPSResult::OutOfMemory;
      added = at;
      if (at == window.size()) break;
      if (window.size() - at < held.size()) {
        heldCount = window.size() - at;
        std::copy_n(window.data() + at, heldCount, held.data());
        break;
      }
      verdict = judge(window.subspan(at, held.size()), true, wide, data);
      if (verdict.kind != Verdict::NotDescriptor) {
        const std::size_t used = verdict.kind == Verdict::Signed ? verdict.length : 0;
        RETURN_IF_FAILED(input_.XPSInputStreamConsume(at + used));
        break;
      }
      search = at + 1;
    }
    if (verdict.kind == Verdict::Signed || verdict.kind == Verdict::Unsigned) break;
    RETURN_IF_FAILED(input_.XPSInputStreamConsume(window.size()));
  }
  if (!data.finish(verdict.kind == Verdict::Unsigned ? verdict.length : 0)) return XPSResult::OutOfMemory;
  part.header_.crc = verdict.fields.crc;
  part.header_.compressedSize = static_cast<std::uint32_t>(verdict.fields.compressed);
  part.header_.uncompressedSize = static_cast<std::uint32_t>(verdict.fields.uncompressed);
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
