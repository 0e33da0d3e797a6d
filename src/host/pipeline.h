// A print pipeline for one filter: the property bag, the input and output streams, the manager
// control and a spooler that knows one job. The command and the tests drive a filter through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com_object.h"
#include "platform/pipeline.h"
#include "platform/spooler.h"
#include "platform/variant.h"
#include "xpsrender/payloads.h"

namespace xpsrender::host {

using namespace platform;

// Reads from bytes that it owns.
class MemoryReadStream final : public ComObject<MemoryReadStream, IPrintReadStream> {
 public:
  explicit MemoryReadStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  HRESULT Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* position) override;
  HRESULT ReadBytes(void* buffer, ULONG requested, ULONG* read, BOOL* endOfFile) override;

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

// Reads a file, which must not change while it is read.
class FileReadStream final : public ComObject<FileReadStream, IPrintReadStream> {
 public:
  // Null when the file cannot be opened.
  static ComPtr<FileReadStream> open(const std::string& path);
  FileReadStream(int file, std::uint64_t size) : file_(file), size_(size) {}
  ~FileReadStream();

  HRESULT Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* position) override;
  HRESULT ReadBytes(void* buffer, ULONG requested, ULONG* read, BOOL* endOfFile) override;

 private:
  int file_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
};

// Keeps what is written, for a file or a test to take. Writing after Close fails.
class MemoryWriteStream final : public ComObject<MemoryWriteStream, IPrintWriteStream> {
 public:
  HRESULT WriteBytes(const void* buffer, ULONG count, ULONG* written) override;
  void Close() override { closed_ = true; }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  bool closed() const { return closed_; }

 private:
  std::vector<std::uint8_t> bytes_;
  bool closed_ = false;
};

// Writes to a file, or nowhere, and counts what it was given. Writing after Close fails.
class FileWriteStream final : public ComObject<FileWriteStream, IPrintWriteStream> {
 public:
  // Not owned; null drops what is written.
  explicit FileWriteStream(std::FILE* file) : file_(file) {}

  HRESULT WriteBytes(const void* buffer, ULONG count, ULONG* written) override;
  void Close() override { closed_ = true; }

  std::uint64_t bytesWritten() const { return bytesWritten_; }

 private:
  std::FILE* file_;
  std::uint64_t bytesWritten_ = 0;
  bool closed_ = false;
};

class ReadStreamFactory final : public ComObject<ReadStreamFactory, IPrintReadStreamFactory> {
 public:
  explicit ReadStreamFactory(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  HRESULT GetStream(IPrintReadStream** stream) override;

 private:
  std::vector<std::uint8_t> bytes_;
};

class PropertyBag final : public ComObject<PropertyBag, IPrintPipelinePropertyBag> {
 public:
  ~PropertyBag();

  HRESULT AddProperty(const char16_t* name, const VARIANT* value) override;
  HRESULT GetProperty(const char16_t* name, VARIANT* value) override;
  BOOL DeleteProperty(const char16_t* name) override;

  // Conveniences for the pipeline's own side.
  HRESULT set(std::u16string_view name, const VARIANT& value);
  HRESULT setUnsigned(std::u16string_view name, std::uint32_t value);
  HRESULT setBoolean(std::u16string_view name, bool value);
  HRESULT setPointer(std::u16string_view name, void* pointer);
  bool has(std::u16string_view name) const;

 private:
  mutable std::mutex lock_;  // a sink may subscribe from another thread
  std::map<std::u16string, VARIANT, std::less<>> values_;
};

class Communicator final : public ComObject<Communicator, IInterFilterCommunicator> {
 public:
  Communicator(ComPtr<IPrintReadStream> reader, ComPtr<IPrintWriteStream> writer)
      : reader_(std::move(reader)), writer_(std::move(writer)) {}

  HRESULT RequestReader(void** reader) override;
  HRESULT RequestWriter(void** writer) override;

 private:
  ComPtr<IPrintReadStream> reader_;
  ComPtr<IPrintWriteStream> writer_;
};

class ManagerControl final : public ComObject<ManagerControl, IPrintPipelineManagerControl> {
 public:
  HRESULT RequestShutdown(HRESULT reason, IImgErrorInfo* information) override;
  HRESULT FilterFinished() override;

  // S_OK unless the filter asked the pipeline to shut down.
  HRESULT shutdownReason() const { return shutdownReason_; }
  bool finished() const { return finished_; }

 private:
  std::atomic<HRESULT> shutdownReason_ = S_OK;
  std::atomic<bool> finished_ = false;
};

// The spooler's record of the one job that the pipeline runs.
class OneJobPrinter final : public Printer {
 public:
  OneJobPrinter(std::uint32_t jobId, SpoolerJob job) : jobId_(jobId), job_(std::move(job)) {}

  HRESULT GetJob(std::uint32_t jobId, SpoolerJob& job) override;
  // As the spooler does when somebody deletes the job while it prints.
  void markDeleting() { deleting_ = true; }

 private:
  std::uint32_t jobId_;
  SpoolerJob job_;
  std::atomic<bool> deleting_ = false;
};

// The name under which a GUID-keyed property lives in the bag.
std::u16string propertyName(const GUID& key);

}  // namespace xpsrender::host
