// The print filter pipeline's interfaces: what a filter implements and what the pipeline lends it.
#pragma once

#include <cstdint>

#include "platform/unknown.h"
#include "platform/variant.h"

namespace xpsrender::platform {

class IImgErrorInfo;  // the pipeline's error description; this filter never makes one

enum SeekOrigin : std::uint32_t { SeekFromStart = 0, SeekFromCurrent = 1, SeekFromEnd = 2 };

class IPrintReadStream : public IUnknown {
 public:
  static constexpr IID kIid = makeGuid("{4D47A67C-66CC-4430-850E-DAF466FE5BC4}");

  virtual HRESULT Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* position) = 0;
  // `endOfFile` may be null.
  virtual HRESULT ReadBytes(void* buffer, ULONG requested, ULONG* read, BOOL* endOfFile) = 0;

 protected:
  ~IPrintReadStream() = default;
};

class IPrintWriteStream : public IUnknown {
 public:
  static constexpr IID kIid = makeGuid("{65BB7F1B-371E-4571-8AC7-912F510C1A38}");

  virtual HRESULT WriteBytes(const void* buffer, ULONG count, ULONG* written) = 0;
  virtual void Close() = 0;

 protected:
  ~IPrintWriteStream() = default;
};

class IPrintReadStreamFactory : public IUnknown {
 public:
  static constexpr IID kIid = makeGuid("{ACB971E3-DF8D-4FC2-BEE6-0609D15F3CF9}");

  virtual HRESULT GetStream(IPrintReadStream** stream) = 0;

 protected:
  ~IPrintReadStreamFactory() = default;
};

// Hands the filter the objects from which it reads its input and to which it writes its output.
class IInterFilterCommunicator : public IUnknown {
 public:
  virtual HRESULT RequestReader(void** reader) = 0;
  virtual HRESULT RequestWriter(void** writer) = 0;

 protected:
  ~IInterFilterCommunicator() = default;
};

// Named values shared by the filters of one pipeline. GetProperty copies the value into `value`.
class IPrintPipelinePropertyBag : public IUnknown {
 public:
  virtual HRESULT AddProperty(const char16_t* name, const VARIANT* value) = 0;
  virtual HRESULT GetProperty(const char16_t* name, VARIANT* value) = 0;
  // Whether there was such a property.
  virtual BOOL DeleteProperty(const char16_t* name) = 0;

 protected:
  ~IPrintPipelinePropertyBag() = default;
};

class IPrintPipelineManagerControl : public IUnknown {
 public:
  virtual HRESULT RequestShutdown(HRESULT reason, IImgErrorInfo* information) = 0;
  virtual HRESULT FilterFinished() = 0;

 protected:
  ~IPrintPipelineManagerControl() = default;
};

class IPrintPipelineFilter : public IUnknown {
 public:
  static constexpr IID kIid = makeGuid("{CDB62FC0-8BED-434E-86FB-A2CAE55F19EA}");

  virtual HRESULT InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* properties,
                                   IPrintPipelineManagerControl* control) = 0;
  virtual HRESULT ShutdownOperation() = 0;
  virtual HRESULT StartOperation() = 0;

 protected:
  ~IPrintPipelineFilter() = default;
};

}  // namespace xpsrender::platform
