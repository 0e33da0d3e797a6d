// The render core: everything one job needs. It keeps the pipeline's interfaces, the job services
// of the interpreter, the event payloads and the three connection points through which the sink
// receives the job. It publishes itself in the property bag so that the sink can find it.
//
// A core serves one job: InitializeFilter, then StartOperation, with ShutdownOperation possible
// from any thread at any time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "base/disposition.h"
#include "base/memory.h"
#include "base/message_log.h"
#include "filter/band_loop.h"
#include "filter/connection_point.h"
#include "filter/input_adapter.h"
#include "filter/module_lock.h"
#include "platform/bstr.h"
#include "platform/com_object.h"
#include "platform/pipeline.h"
#include "xps/device.h"
#include "xpsrender/events.h"
#include "xpsrender/ids.h"
#include "xpsrender/payloads.h"

namespace xpsrender::filter {

class RenderCore;
struct TicketDevice;

// Interprets the job whose bytes the core's input adapter delivers: Ok when it ran through.
using JobRunner = std::function<XPSResult(RenderCore& core)>;

class RenderCore final
    : public ComObject<RenderCore, ICoreFilterXpsRender, IConnectionPointContainer, IProvideClassInfo2>,
      public XPSDevice {
 public:
  // Null when memory is short.
  static ComPtr<RenderCore> create(JobRunner runner);
  explicit RenderCore(JobRunner runner);
  ~RenderCore();

  HRESULT InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* properties,
                           IPrintPipelineManagerControl* control) override;
  HRESULT ShutdownOperation() override;
  HRESULT StartOperation() override;

  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
  HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) override;
  HRESULT GetClassInfo(ITypeInfo** info) override;
  HRESULT GetGUID(std::uint32_t kind, GUID* guid) override;
  void* findOther(const IID& iid);

  // What the interpreter asks of the device.
  XPSResult XPSQueryColorFormat(std::uint32_t kind, std::uint32_t& format) override;
  XPSResult XPSQueryPageInfo(XPSJob& job, std::uint32_t& renew) override;
  XPSResult XPSQueryDefaultPrintTicket(XPSJob& job) override;
  XPSResult XPSQueryAdjustPrintTicket(XPSJob& job) override;
  XPSResult XPSQueryAdjustPrintTicketForFixedPage(XPSJob& job) override;
  XPSResult PageCallback(XPSPageRecord& record) override;
  XPSResult XPSQueryScreens(XPSJob& job, XPSScreenKinds& kinds) override;
  XPSResult XPSQueryColorResources(XPSJob& job, std::span<RMResourceRequest> requests) override;
  XPSResult XPSReleaseColorResources(std::span<RMResourceRequest> requests) override;

  // The job services.
  pmContext& memory() { return memory_; }
  MessageLog& log() { return log_; }
  const DispositionTable& dispositions() const { return dispositions_; }
  InputStreamAdapter& input() { return input_; }
  bool cancelled() const { return cancelled_; }
  const std::atomic<bool>& cancelFlag() const { return cancelled_; }
  IPrintPipelinePropertyBag* properties() const { return properties_.get(); }

  // The flags read from the property bag when the job starts.
  struct JobFlags {
    bool reparseUserTicket = false;
    bool assumeStreamOrder = false;
    bool skipPadPages = false;
    bool skipDeviceResources = false;
  };
  const JobFlags& flags() const { return flags_; }
  const MarginsProperty& margins() const { return margins_; }
  const MediaListProperty& mediaList() const { return mediaList_; }
  std::span<const std::uint8_t> userTicket() const { return userTicket_; }

  // Events, to every subscribed sink; S_OK, or the last failure of a sink.
  template <typename Interface, typename... Parameters, typename... Arguments>
  HRESULT fire(HRESULT (Interface::*method)(Parameters...), Arguments&&... arguments) {
    return pointFor(Interface::kIid).fire(method, std::forward<Arguments>(arguments)...);
  }

  DocumentInfo& documentInfo() { return documentInfo_; }
  PageInfo& pageInfo() { return pageInfo_; }
  PageGeometry& pageGeometry() { return pageGeometry_; }
  BandInfo& bandInfo() { return bandInfo_; }
  TicketInfo& ticketInfo() { return ticketInfo_; }
  BandLayoutRequest& bandLayout() { return bandLayout_; }
  PageFormat& pageFormat() { return pageFormat_; }

  // The band buffers, which only grow, and the ticket cache, one buffer a slot of TicketInfo.
  std::vector<std::uint8_t>& planeBuffer() { return planeBuffer_; }
  std::vector<std::uint8_t>& tagBuffer() { return tagBuffer_; }
  // What the plane buffer is known to hold, left by the band loop of the page before for the next
  // one to take: for a buffer of one plane at `keptPlanesAt()`, rows `keptPlanesStride()` bytes apart.
  DLHeldPlanes& keptPlanes() { return keptPlanes_; }
  const std::uint8_t*& keptPlanesAt() { return keptPlanesAt_; }
  std::uint64_t& keptPlanesStride() { return keptPlanesStride_; }
  // Where a band is put together when the band buffer does not hold it as the sink reads it: in 24
  // bits when later bands repeat some of its rows, or plane after plane when it spans steps.
  std::vector<std::uint8_t>& assemblyBuffer() { return assemblyBuffer_; }
  std::array<std::vector<std::uint8_t>, 4>& ticketCache() { return ticketCache_; }
  // The document ticket whose bytes the cache holds; compared, never followed.
  const void*& cachedDocumentTicket() { return cachedDocumentTicket_; }

  // Reads a property into `value`, which keeps what it held when the read fails.
  HRESULT readProperty(const char16_t* name, VARIANT& value) const;
  HRESULT readProperty(const GUID& key, VARIANT& value) const;

 private:
  static constexpr std::size_t kPassThroughBlock = 49152;
  static constexpr std::size_t kFallbackBlock = 524288;

  ConnectionPoint& pointFor(const IID& iid);
  HRESULT publish();
  void readUserTicket();
  bool readBoolean(const GUID& key) const;
  bool readBoolean(const char16_t* name) const;
  void readJobProperties();
  HRESULT readJobNames();
  HRESULT passThrough();
  HRESULT fallbackCopy();
  void FinishOperation(HRESULT result);
  TicketDevice ticketDevice(XPSJob& job);

  JobRunner runner_;
  ModuleLock moduleLock_;
  std::array<ComPtr<ConnectionPoint>, 3> points_;
  std::atomic<bool> cancelled_ = false;

  ComPtr<IInterFilterCommunicator> communicator_;
  ComPtr<IPrintPipelinePropertyBag> properties_;
  ComPtr<IPrintPipelineManagerControl> control_;
  ComPtr<IPrintReadStream> reader_;
  ComPtr<IPrintWriteStream> writer_;

  pmContext memory_;
  DispositionTable dispositions_;
  MessageLog log_;
  InputStreamAdapter input_{cancelled_};

  JobInfo jobInfo_{payloadHeader<JobInfo>()};
  DocumentInfo documentInfo_{payloadHeader<DocumentInfo>()};
  PageInfo pageInfo_{payloadHeader<PageInfo>()};
  PageGeometry pageGeometry_{payloadHeader<PageGeometry>()};
  BandInfo bandInfo_{payloadHeader<BandInfo>()};
  TicketInfo ticketInfo_{payloadHeader<TicketInfo>()};
  BandLayoutRequest bandLayout_{};

  PageFormat pageFormat_;
  std::vector<std::uint8_t> planeBuffer_;
  std::vector<std::uint8_t> tagBuffer_;
  DLHeldPlanes keptPlanes_;
  const std::uint8_t* keptPlanesAt_ = nullptr;
  std::uint64_t keptPlanesStride_ = 0;
  std::vector<std::uint8_t> assemblyBuffer_;
  std::array<std::vector<std::uint8_t>, 4> ticketCache_;
  const void* cachedDocumentTicket_ = nullptr;

  Bstr printerName_;
  Bstr documentName_;
  Bstr userName_;
  std::vector<std::uint8_t> userTicket_;
  MediaListProperty mediaList_{};
  MarginsProperty margins_{};
  JobFlags flags_;
};

}  // namespace xpsrender::filter
