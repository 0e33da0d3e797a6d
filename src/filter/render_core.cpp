/*
 * Carries one print job from the pipeline's reader to its writer and reports its course to the
 * subscribed sinks. InitializeFilter obtains the streams and publishes the core; StartOperation
 * needs both streams and the property bag. The job is then either copied straight through or given
 * to `runner_`, with a plain copy of the input if that fails. FinishOperation ends the job and
 * drops the pipeline's objects, so another start needs another InitializeFilter. Cancelling only
 * sets a flag, which the copy loops test before each block.
 */
#include "filter/render_core.h"

#include <cstring>
#include <new>

#include "platform/spooler.h"
#include "platform/variant.h"

namespace xpsrender::filter {
namespace {

// The capability values that the core publishes for the sink, whose meaning is the sink's.
struct Capability {
  const GUID& key;
  VARTYPE type;
  std::uint32_t value;
};
constexpr Capability kCapabilities[] = {
    {property::kCapability1, VT_UI1, 8},
    {property::kCapability2, VT_UI2, 3},
    {property::kCapability3, VT_UI4, 137796},
    {property::kCapability4, VT_UI1, 1},
};

constexpr std::uint32_t kDefaultMargin = 4233;  // micrometres

std::u16string nameOf(const GUID& key) { return guidText(key).data(); }

// Copies a structure that the pipeline handed over by address, when it is one of version 1.0 and
// the exact size.
template <typename T>
void copyPropertyPayload(const VARIANT& value, T& destination) {
  const auto* payload = static_cast<const T*>(value.byref);
  // A payload that is not accepted leaves the destination alone, so the margins keep the
  // constructor's defaults until a good structure arrives.
  if (isAcceptedAnswer(payload)) std::memcpy(&destination, payload, sizeof(T));
}

}  // namespace

// Works in two steps because the points need the address of a finished core. The order of the
// interfaces matters: the first one becomes the point that pointFor falls back to. Null means that
// memory ran out, and the partly built core is released.
ComPtr<RenderCore> RenderCore::create(JobRunner runner) {
  auto core = makeObject<RenderCore>(std::move(runner));
  if (!core) return nullptr;
  const IID* interfaces[] = {&RenderEventsSink::kIid, &ColorResourceEventsSink::kIid, &DeviceQueryEventsSink::kIid};
  for (std::size_t i = 0; i < core->points_.size(); ++i) {
    core->points_[i] = makeObject<ConnectionPoint>(*interfaces[i], *core);
    if (!core->points_[i]) return nullptr;
  }
  return core;
}

RenderCore::RenderCore(JobRunner runner) : runner_(std::move(runner)) {
  log_.XPSLogSetErrorTextHook(XPSErrorText);
  documentInfo_.documentNumber = 1;
  pageInfo_.pageNumber = 1;
  pageInfo_.layout = &bandLayout_;
  pageGeometry_.bandMode = static_cast<std::uint32_t>(BandMode::Bands);
  margins_ = {payloadHeader<MarginsProperty>(), kDefaultMargin, kDefaultMargin, kDefaultMargin, kDefaultMargin};
}

// A sink may keep a point longer than the core lives, so each point is cut off from its container
// here. The test is for a core whose creation stopped before all points were made.
RenderCore::~RenderCore() {
  for (auto& point : points_) {
    if (point) point->disconnect();
  }
}

// Gives the first point for an interface that none serves, where FindConnectionPoint would report
// an error. All points must exist, as they do once create has succeeded.
ConnectionPoint& RenderCore::pointFor(const IID& iid) {
  for (auto& point : points_) {
    if (point->iid() == iid) return *point.get();
  }
  return *points_[0].get();
}

void* RenderCore::findOther(const IID& iid) {
  // IProvideClassInfo is reached as the base of IProvideClassInfo2, hence the two casts.
  if (iid == IProvideClassInfo::kIid) return static_cast<IProvideClassInfo*>(static_cast<IProvideClassInfo2*>(this));
  if (iid == IPrintPipelineFilter::kIid) return static_cast<IPrintPipelineFilter*>(this);
  return nullptr;
}

HRESULT RenderCore::EnumConnectionPoints(IEnumConnectionPoints** points) {
  if (points != nullptr) *points = nullptr;
  return E_NOTIMPL;
}

HRESULT RenderCore::FindConnectionPoint(const IID& iid, IConnectionPoint** point) {
  if (point == nullptr) return E_POINTER;
  *point = nullptr;
  for (auto& candidate : points_) {
    // The caller receives a reference of its own, which it must release.
    if (candidate->iid() == iid) {
      *point = ComPtr<IConnectionPoint>(candidate.get()).detach();
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

HRESULT RenderCore::GetClassInfo(ITypeInfo** info) {
  if (info != nullptr) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT RenderCore::GetGUID(std::uint32_t kind, GUID* guid) {
  if (guid == nullptr) return E_POINTER;
  if (kind != IProvideClassInfo2::GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
  *guid = RenderEventsSink::kIid;
  return S_OK;
}

// Reads into a variant of its own, so `value` changes only on success. Callers build on that: a
// preset value, such as the band mode in readJobProperties, survives a failed read.
HRESULT RenderCore::readProperty(const char16_t* name, VARIANT& value) const {
  if (!properties_) return E_UNEXPECTED;
  Variant read;
  const HRESULT result = properties_->GetProperty(name, &read);
  if (failed(result)) return result;
  static_cast<void>(VariantClear(&value));
  value = read.get();
  VariantInit(&read.get());  // the value now owns what was read
  return S_OK;
}

HRESULT RenderCore::readProperty(const GUID& key, VARIANT& value) const {
  return readProperty(nameOf(key).c_str(), value);
}

// True only for the platform's own true, whatever type came back.
bool RenderCore::readBoolean(const char16_t* name) const {
  Variant value;
  value->vt = VT_BOOL;
  // The platform's true is -1, or 0xFFFF in sixteen bits. A property holding 1 therefore reads as
  // false, as does a missing one.
  return succeeded(readProperty(name, value.get())) && static_cast<std::uint16_t>(value->boolVal) == 0xFFFF;
}

bool RenderCore::readBoolean(const GUID& key) const { return readBoolean(nameOf(key).c_str()); }

HRESULT RenderCore::InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* properties,
                                     IPrintPipelineManagerControl* control) {
  // Stored before the null test, so that a control object can still be told of the failure when
  // one of the other two is null.
  communicator_ = ComPtr<IInterFilterCommunicator>(communicator);
  properties_ = ComPtr<IPrintPipelinePropertyBag>(properties);
  control_ = ComPtr<IPrintPipelineManagerControl>(control);
  // Each failure below leaves through here. It drops whatever was obtained so far, so a later
  // StartOperation finds no streams and refuses to run.
  const auto finishWith = [this](HRESULT result) {
    FinishOperation(result);
    return result;
  };
  if (communicator == nullptr || properties == nullptr || control == nullptr) return finishWith(E_POINTER);

  ComPtr<IUnknown> reader;
  ComPtr<IUnknown> writer;
  if (const HRESULT result = communicator->RequestReader(reader.putVoid()); failed(result)) return finishWith(result);
  if (const HRESULT result = reader.queryInterface(reader_); failed(result)) return finishWith(result);
  if (const HRESULT result = communicator->RequestWriter(writer.putVoid()); failed(result)) return finishWith(result);
  if (const HRESULT result = writer.queryInterface(writer_); failed(result)) return finishWith(result);

  for (const Capability& capability : kCapabilities) {
    VARIANT value;
    VariantInit(&value);
    value.vt = capability.type;
    value.ulVal = capability.value;  // the narrower types read the low bytes
    if (const HRESULT result = properties->AddProperty(nameOf(capability.key).c_str(), &value); failed(result)) {
      return finishWith(result);
    }
  }
  // Comes after the streams and capabilities, so whoever finds the core in the bag finds those in
  // place.
  if (const HRESULT result = publish(); failed(result)) return finishWith(result);
  readUserTicket();
  return S_OK;
}

// From here the bag and the core hold each other. StartOperation breaks the circle by deleting the
// property, and FinishOperation by dropping the bag.
HRESULT RenderCore::publish() {
  VARIANT core;
  VariantInit(&core);
  core.vt = VT_UNKNOWN;
  core.punkVal = unknown();  // the bag takes its own reference
  return properties_->AddProperty(nameOf(property::kCoreObject).c_str(), &core);
}

// A ticket that cannot be read is absent; that is not the filter's failure.
void RenderCore::readUserTicket() {
  Variant value;
  if (failed(readProperty(property::kPerUserPrintTicket, value.get())) || value->vt != VT_UNKNOWN ||
      value->punkVal == nullptr) {
    return;
  }
  ComPtr<IPrintReadStreamFactory> factory;
  ComPtr<IPrintReadStream> stream;
  std::uint64_t size = 0;
  // Seeking to the end yields the size, and the second seek returns to the start for the read.
  // Sizes above UINT32_MAX are refused because ReadBytes takes a 32-bit count.
  if (failed(ComPtr<IUnknown>(value->punkVal).queryInterface(factory)) || failed(factory->GetStream(stream.put())) ||
      !stream || failed(stream->Seek(0, SeekFromEnd, &size)) || failed(stream->Seek(0, SeekFromStart, nullptr)) ||
      size == 0 || size > UINT32_MAX) {
    return;
  }
  try {
    userTicket_.resize(size);
  } catch (const std::bad_alloc&) {
    return;
  }
  ULONG read = 0;
  // A short read counts as no ticket, so nobody parses part of one.
  if (failed(stream->ReadBytes(userTicket_.data(), static_cast<ULONG>(size), &read, nullptr)) || read != size) {
    userTicket_.clear();
  }
}

// Returns at once without waiting for the job, which notices the flag at its next test.
HRESULT RenderCore::ShutdownOperation() {
  cancelled_ = true;
  return S_OK;
}

void RenderCore::readJobProperties() {
  Variant bandMode;
  bandMode->vt = VT_UI4;
  bandMode->ulVal = static_cast<std::uint32_t>(BandMode::Bands);
  // Bands is the answer unless the property can be read and equals WholePage exactly; any other
  // number means Bands too.
  const bool wholePage = succeeded(readProperty(property::kBandMode, bandMode.get())) &&
                         bandMode->ulVal == static_cast<std::uint32_t>(BandMode::WholePage);
  pageGeometry_.bandMode = static_cast<std::uint32_t>(wholePage ? BandMode::WholePage : BandMode::Bands);
  pageGeometry_.tagPlaneBits = readBoolean(property::kTagPlane) ? 2 : 0;
  flags_.reparseUserTicket = readBoolean(property::kReparseUserTicket);
  flags_.assumeStreamOrder = readBoolean(property::kStreamOrder);
  flags_.skipPadPages = readBoolean(property::kSkipPadPages);
  Variant media;
  if (succeeded(readProperty(property::kMediaList, media.get()))) copyPropertyPayload(media.get(), mediaList_);
  Variant margins;
  if (succeeded(readProperty(property::kMargins, margins.get()))) copyPropertyPayload(margins.get(), margins_);
  flags_.skipDeviceResources = readBoolean(property::kSkipDeviceResources);
}

// Missing and empty document and user names read "(null)", as the spooler's own output does.
HRESULT RenderCore::readJobNames() {
  // Cleared before the strings behind them are replaced, so that an early return for lack of
  // memory leaves no pointer to a freed string.
  documentInfo_.printerName = documentInfo_.documentName = documentInfo_.userName = nullptr;
  Variant printer;
  if (succeeded(readProperty(property::kPrinterName, printer.get())) && printer->vt == VT_BSTR) {
    printerName_.reset(SysAllocString(bstrView(printer->bstrVal)));
    if (printerName_.get() == nullptr) return E_OUTOFMEMORY;
    documentInfo_.printerName = printerName_.get();
  }
  Variant handle;
  Variant jobId;
  SpoolerJob job;
  // The steps depend on each other and stop at the first that fails. An empty document name also
  // discards the user: an empty document with a known user gives "(null)" for both, while a named
  // document with no user keeps its name.
  const bool asked = succeeded(readProperty(property::kPrinterHandle, handle.get())) &&
                     succeeded(readProperty(property::kPrintJobId, jobId.get())) &&
                     succeeded(GetJobW(static_cast<PrinterHandle>(handle->byref), jobId->ulVal, job)) &&
                     !job.document.empty();
  documentName_.reset(SysAllocString(asked ? std::u16string_view(job.document) : u"(null)"));
  userName_.reset(SysAllocString(asked && !job.user.empty() ? std::u16string_view(job.user) : u"(null)"));
  if (documentName_.get() == nullptr || userName_.get() == nullptr) return E_OUTOFMEMORY;
  documentInfo_.documentName = documentName_.get();
  documentInfo_.userName = userName_.get();
  return S_OK;
}

// Copies until the stream reports its end or delivers nothing. Unlike fallbackCopy, it answers
// E_ABORT when cancelled, which FinishOperation passes on as a request for shutdown.
HRESULT RenderCore::passThrough() {
  std::vector<std::uint8_t> block;
  try {
    block.resize(kPassThroughBlock);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  HRESULT result = S_OK;
  for (BOOL end = 0; !end;) {
    if (cancelled_) return E_ABORT;
    ULONG read = 0;
    result = reader_->ReadBytes(block.data(), kPassThroughBlock, &read, &end);
    if (failed(result) || read == 0) break;
    ULONG written = 0;
    result = writer_->WriteBytes(block.data(), read, &written);
    // A write that took fewer bytes than were read would leave a gap in the output, so it ends the
    // copy as a failure.
    if (succeeded(result) && written != read) result = E_FAIL;
    if (failed(result)) break;
  }
  return result;
}

// Copies the input unchanged after an interpretation that failed. A cancelled copy is no failure.
HRESULT RenderCore::fallbackCopy() {
  // The stream is taken from `input_` because `reader_` is empty while it is lent.
  IPrintReadStream* reader = input_.stream();
  if (reader == nullptr) return E_UNEXPECTED;
  // The interpreter has already read some of the input, so the copy must go back to the beginning.
  if (const HRESULT result = reader->Seek(0, SeekFromStart, nullptr); failed(result)) return result;
  std::vector<std::uint8_t> block;
  try {
    block.resize(kFallbackBlock);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  for (BOOL end = 0; !end && !cancelled_;) {
    ULONG read = 0;
    if (const HRESULT result = reader->ReadBytes(block.data(), kFallbackBlock, &read, &end); failed(result)) {
      return result;
    }
    if (read == 0) break;  // the end, whether or not the stream says so
    ULONG written = 0;
    const HRESULT result = writer_->WriteBytes(block.data(), read, &written);
    if (failed(result)) return result;
    if (written != read) return E_FAIL;
  }
  return S_OK;
}

HRESULT RenderCore::StartOperation() {
  if (!reader_ || !writer_ || !properties_) return E_UNEXPECTED;
  // The probe reads the first block and goes back; only its seek matters.
  std::vector<std::uint8_t> probe;
  try {
    probe.resize(kPassThroughBlock);
  } catch (const std::bad_alloc&) {
    FinishOperation(E_OUTOFMEMORY);
    return E_OUTOFMEMORY;
  }
  ULONG probed = 0;
  static_cast<void>(reader_->ReadBytes(probe.data(), kPassThroughBlock, &probed, nullptr));
  // Both copies and the interpreter need the input from its first byte, so a stream that cannot
  // return there ends the job before anything is written.
  if (const HRESULT result = reader_->Seek(0, SeekFromStart, nullptr); failed(result)) {
    FinishOperation(result);
    return result;
  }
  if (readBoolean(property::kSupportXpsEmulation)) {
    const HRESULT result = passThrough();
    // Must come before FinishOperation, which drops `properties_`.
    static_cast<void>(properties_->DeleteProperty(nameOf(property::kCoreObject).c_str()));
    FinishOperation(result);
    return result;
  }

  // From here `input_` owns the stream and `reader_` is null until it is taken back.
  input_.lend(std::move(reader_));
  readJobProperties();
  if (const HRESULT result = readJobNames(); failed(result)) {
    reader_ = input_.takeBack();
    static_cast<void>(properties_->DeleteProperty(nameOf(property::kCoreObject).c_str()));
    FinishOperation(result);
    return result;
  }
  // The sinks' answers are ignored: a sink that fails does not stop the job.
  static_cast<void>(fire(&RenderEventsSink::StartJob, &jobInfo_));
  static_cast<void>(fire(&RenderEventsSink::StartDocument, &documentInfo_));

  HRESULT copied = S_OK;
  // A cancelled job usually arrives here as a failed run. Once its seek succeeds, fallbackCopy
  // sees the flag, copies nothing and answers S_OK, so no shutdown is requested.
  if (runner_(*this) != XPSResult::Ok) copied = fallbackCopy();

  static_cast<void>(fire(&RenderEventsSink::EndDocument, S_OK));
  static_cast<void>(fire(&RenderEventsSink::EndJob, S_OK));
  reader_ = input_.takeBack();
  static_cast<void>(properties_->DeleteProperty(nameOf(property::kCoreObject).c_str()));
  FinishOperation(copied);
  return copied;
}

// Copes with members that are still null, as after a failed InitializeFilter, and a second call
// does nothing. The order counts: the writer is closed and any failure reported before
// FilterFinished, and `control_` is released only after its last use.
void RenderCore::FinishOperation(HRESULT result) {
  if (writer_) writer_->Close();
  if (control_) {
    if (failed(result)) static_cast<void>(control_->RequestShutdown(result, nullptr));
    static_cast<void>(control_->FilterFinished());
  }
  writer_.reset();
  reader_.reset();
  input_.takeBack().reset();
  control_.reset();
  properties_.reset();
  communicator_.reset();
}

}  // namespace xpsrender::filter
