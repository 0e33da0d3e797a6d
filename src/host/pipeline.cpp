/*
 * Implements the pipeline side that a filter talks to. Input comes through seekable read streams
 * over memory or a file, which share the seek rules and the end-of-file report; output goes to
 * write streams that refuse data once closed. The property bag keeps its own copies of VARIANT
 * values and guards them with a lock. Communicator hands out the streams, while ManagerControl
 * records what the filter asks of the pipeline and OneJobPrinter answers for a single job id.
 */
#include "host/pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace xpsrender::host {
namespace {

// Moves `position` as a seek asks; a target before the start fails and moves nothing.
HRESULT seekWithin(std::int64_t offset, std::uint32_t origin, std::uint64_t& position, std::uint64_t size,
                   std::uint64_t* reported) {
  if (origin > SeekFromEnd) return STG_E_SEEKERROR;
  const std::uint64_t base = origin == SeekFromStart ? 0 : origin == SeekFromCurrent ? position : size;
  // Measures the distance back without negating the lowest int64, which would overflow: for -5 it
  // is 4 + 1 = 5, so a base of 3 fails.
  if (offset < 0 && static_cast<std::uint64_t>(-(offset + 1)) + 1 > base) return STG_E_SEEKERROR;
  // Unsigned addition wraps, so a negative offset subtracts: 10 + (2^64 - 4) is 6. A target past
  // the end is allowed; reads there return no bytes and report the end.
  position = base + static_cast<std::uint64_t>(offset);
  if (reported != nullptr) *reported = position;
  return S_OK;
}

// The end is reported by the read that takes the last byte, not by the next one: with 4 bytes
// left, a request for 4 sets the flag and a request for 3 does not.
HRESULT finishRead(std::uint64_t count, std::uint64_t rest, ULONG* read, BOOL* endOfFile) {
  if (read != nullptr) *read = static_cast<ULONG>(count);
  if (endOfFile != nullptr) *endOfFile = count == rest ? 1 : 0;
  return S_OK;
}

}  // namespace

HRESULT MemoryReadStream::Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* position) {
  return seekWithin(offset, origin, position_, bytes_.size(), position);
}

HRESULT MemoryReadStream::ReadBytes(void* buffer, ULONG requested, ULONG* read, BOOL* endOfFile) {
  if (buffer == nullptr && requested != 0) return E_POINTER;
  const std::uint64_t rest = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
  const std::uint64_t count = std::min<std::uint64_t>(requested, rest);
  if (count != 0) std::memcpy(buffer, bytes_.data() + position_, count);
  position_ += count;
  return finishRead(count, rest, read, endOfFile);
}

ComPtr<FileReadStream> FileReadStream::open(const std::string& path) {
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return nullptr;
  struct stat status{};
  // The size from fstat bounds all later reads and pread needs a seekable file, so pipes and
  // directories are refused.
  if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(file);
    return nullptr;
  }
  auto stream = makeObject<FileReadStream>(file, static_cast<std::uint64_t>(status.st_size));
  if (!stream) ::close(file);
  return stream;
}

FileReadStream::~FileReadStream() { ::close(file_); }

HRESULT FileReadStream::Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* position) {
  return seekWithin(offset, origin, position_, size_, position);
}

HRESULT FileReadStream::ReadBytes(void* buffer, ULONG requested, ULONG* read, BOOL* endOfFile) {
  if (buffer == nullptr && requested != 0) return E_POINTER;
  const std::uint64_t rest = position_ < size_ ? size_ - position_ : 0;
  const std::uint64_t wanted = std::min<std::uint64_t>(requested, rest);
  std::uint64_t count = 0;
  while (count < wanted) {
    // pread takes the offset as an argument and may return less than asked, hence the loop. On an
    // error position_ stays where it was, though part of the buffer may be filled.
    const ssize_t got = ::pread(file_, static_cast<std::uint8_t*>(buffer) + count, wanted - count,
                                static_cast<off_t>(position_ + count));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return hresultFromWin32(static_cast<std::uint32_t>(errno));
    if (got == 0) break;
    count += static_cast<std::uint64_t>(got);
  }
  position_ += count;
  return finishRead(count, rest, read, endOfFile);
}

HRESULT MemoryWriteStream::WriteBytes(const void* buffer, ULONG count, ULONG* written) {
  if (written != nullptr) *written = 0;
  if (closed_) return E_UNEXPECTED;
  if (buffer == nullptr && count != 0) return E_POINTER;
  try {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    bytes_.insert(bytes_.end(), bytes, bytes + count);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (written != nullptr) *written = count;
  return S_OK;
}

HRESULT FileWriteStream::WriteBytes(const void* buffer, ULONG count, ULONG* written) {
  if (written != nullptr) *written = 0;
  if (closed_) return E_UNEXPECTED;
  if (buffer == nullptr && count != 0) return E_POINTER;
  // Without a file the bytes are dropped but still counted. A short write adds nothing to the
  // count, so bytesWritten() covers complete calls only.
  if (file_ != nullptr && std::fwrite(buffer, 1, count, file_) != count) return hresultFromWin32(EIO);
  bytesWritten_ += count;
  if (written != nullptr) *written = count;
  return S_OK;
}

// Each call copies the bytes into a new stream with its own position; detach() passes the
// reference to the caller.
HRESULT ReadStreamFactory::GetStream(IPrintReadStream** stream) {
  if (stream == nullptr) return E_POINTER;
  try {
    *stream = makeObject<MemoryReadStream>(bytes_).detach();
  } catch (const std::bad_alloc&) {
    *stream = nullptr;
  }
  return *stream != nullptr ? S_OK : E_OUTOFMEMORY;
}

PropertyBag::~PropertyBag() {
  for (auto& [name, value] : values_) static_cast<void>(VariantClear(&value));
}

HRESULT PropertyBag::AddProperty(const char16_t* name, const VARIANT* value) {
  if (name == nullptr || value == nullptr) return E_POINTER;
  return set(name, *value);
}

HRESULT PropertyBag::GetProperty(const char16_t* name, VARIANT* value) {
  if (name == nullptr || value == nullptr) return E_POINTER;
  const std::lock_guard guard(lock_);
  const auto found = values_.find(std::u16string_view(name));
  if (found == values_.end()) return E_INVALIDARG;
  // Copied under the lock, so another thread cannot clear the value halfway. The caller clears its
  // copy.
  return VariantCopy(value, &found->second);
}

BOOL PropertyBag::DeleteProperty(const char16_t* name) {
  if (name == nullptr) return 0;
  const std::lock_guard guard(lock_);
  const auto found = values_.find(std::u16string_view(name));
  if (found == values_.end()) return 0;
  static_cast<void>(VariantClear(&found->second));
  values_.erase(found);
  return 1;
}

// Copies first, outside the lock, so a value that cannot be copied leaves the old one in place.
// After that the map owns what the copy holds, which is why success does not clear it.
HRESULT PropertyBag::set(std::u16string_view name, const VARIANT& value) {
  VARIANT copy;
  VariantInit(&copy);
  if (const HRESULT result = VariantCopy(&copy, &value); failed(result)) return result;
  try {
    const std::lock_guard guard(lock_);
    auto [slot, added] = values_.try_emplace(std::u16string(name), copy);
    if (!added) {
      static_cast<void>(VariantClear(&slot->second));
      slot->second = copy;
    }
  } catch (const std::bad_alloc&) {
    // Nothing was inserted, so the copy still belongs to this call.
    static_cast<void>(VariantClear(&copy));
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT PropertyBag::setUnsigned(std::u16string_view name, std::uint32_t value) {
  VARIANT variant;
  VariantInit(&variant);
  variant.vt = VT_UI4;
  variant.ulVal = value;
  return set(name, variant);
}

HRESULT PropertyBag::setBoolean(std::u16string_view name, bool value) {
  VARIANT variant;
  VariantInit(&variant);
  variant.vt = VT_BOOL;
  variant.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return set(name, variant);
}

// Stores the address alone; whoever sets it keeps the target alive while the property can be read.
HRESULT PropertyBag::setPointer(std::u16string_view name, void* pointer) {
  VARIANT variant;
  VariantInit(&variant);
  variant.vt = VT_BYREF;
  variant.byref = pointer;
  return set(name, variant);
}

bool PropertyBag::has(std::u16string_view name) const {
  const std::lock_guard guard(lock_);
  return values_.contains(name);
}

// Hands out an IUnknown pointer with a reference for the caller, who must query it for the stream
// interface rather than cast it.
HRESULT Communicator::RequestReader(void** reader) {
  if (reader == nullptr) return E_POINTER;
  *reader = nullptr;
  if (!reader_) return E_FAIL;
  return reader_->QueryInterface(IUnknown::kIid, reader);
}

HRESULT Communicator::RequestWriter(void** writer) {
  if (writer == nullptr) return E_POINTER;
  *writer = nullptr;
  if (!writer_) return E_FAIL;
  return writer_->QueryInterface(IUnknown::kIid, writer);
}

HRESULT ManagerControl::RequestShutdown(HRESULT reason, IImgErrorInfo* /*information*/) {
  // A success code becomes E_FAIL, so that S_OK keeps meaning that no shutdown was asked for. A
  // later request replaces the reason.
  shutdownReason_ = failed(reason) ? reason : E_FAIL;
  return S_OK;
}

HRESULT ManagerControl::FilterFinished() {
  finished_ = true;
  return S_OK;
}

HRESULT OneJobPrinter::GetJob(std::uint32_t jobId, SpoolerJob& job) {
  if (jobId != jobId_) return E_INVALIDARG;
  job = job_;
  // Only the caller's copy gets the flag; the stored record stays as constructed.
  if (deleting_) job.status |= JOB_STATUS_DELETING;
  return S_OK;
}

std::u16string propertyName(const GUID& key) { return guidText(key).data(); }

}  // namespace xpsrender::host
