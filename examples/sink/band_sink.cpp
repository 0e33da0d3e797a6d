#include "band_sink.h"

#include <algorithm>
#include <new>

namespace band_sink {

using namespace xpsrender;
using namespace xpsrender::platform;

namespace {

constexpr bool isRgb(OutputMode mode) {
  return mode == OutputMode::Rgb32 || mode == OutputMode::Rgb24 || mode == OutputMode::RgbPlanar ||
         mode == OutputMode::Bgr24;
}

// The property bag names a GUID-keyed property by the GUID's registry form.
constexpr auto nameOf(const GUID& key) { return guidText(key); }

}  // namespace

BandSink::BandSink(OutputMode mode, std::uint32_t margins)
    : mode_(mode), margins_{payloadHeader<MarginsProperty>(), margins, margins, margins, margins} {}

BandSink* BandSink::create(OutputMode mode, std::uint32_t margins) {
  return new (std::nothrow) BandSink(mode, margins);
}

HRESULT BandSink::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IUnknown::kIid || iid == RenderEventsSink::kIid) {
    *object = static_cast<RenderEventsSink*>(this);
  } else if (iid == DeviceQueryEventsSink::kIid) {
    *object = static_cast<DeviceQueryEventsSink*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG BandSink::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT BandSink::setOutputMode(IPrintPipelinePropertyBag& properties) {
  VARIANT value{};
  value.vt = VT_UI4;
  value.ulVal = static_cast<std::uint32_t>(mode_);
  return properties.AddProperty(nameOf(property::kOutputMode).data(), &value);
}

HRESULT BandSink::publishDeviceProperties(IPrintPipelinePropertyBag& properties) {
  // The filter keeps the address of the margins for the whole job, so they live in the sink.
  VARIANT margins{};
  margins.vt = VT_BYREF;
  margins.byref = &margins_;
  const HRESULT result = properties.AddProperty(nameOf(property::kMargins).data(), &margins);
  return failed(result) ? result : setOutputMode(properties);
}

HRESULT BandSink::subscribe(IPrintPipelinePropertyBag& properties) {
  VARIANT core{};
  if (const HRESULT result = properties.GetProperty(nameOf(property::kCoreObject).data(), &core); failed(result)) {
    return result;
  }
  if (core.vt != VT_UNKNOWN || core.punkVal == nullptr) return E_FAIL;
  // GetProperty hands over a reference to the core, which goes once the container is found.
  IConnectionPointContainer* container = nullptr;
  HRESULT result = core.punkVal->QueryInterface(IConnectionPointContainer::kIid, reinterpret_cast<void**>(&container));
  core.punkVal->Release();
  if (failed(result)) return result;

  properties_ = &properties;
  properties_->AddRef();
  for (const IID& iid : {RenderEventsSink::kIid, DeviceQueryEventsSink::kIid}) {
    Subscription subscription{nullptr, 0};
    result = container->FindConnectionPoint(iid, &subscription.point);
    if (succeeded(result)) {
      result = subscription.point->Advise(static_cast<RenderEventsSink*>(this), &subscription.cookie);
      if (failed(result)) subscription.point->Release();
    }
    if (failed(result)) break;
    subscriptions_.push_back(subscription);
  }
  container->Release();
  if (failed(result)) unsubscribe();
  return result;
}

void BandSink::unsubscribe() {
  // A connection point holds a reference to this sink, so nothing here can run from the destructor
  // of a sink that is still subscribed.
  for (const Subscription& subscription : subscriptions_) {
    static_cast<void>(subscription.point->Unadvise(subscription.cookie));
    subscription.point->Release();
  }
  subscriptions_.clear();
  if (properties_ != nullptr) properties_->Release();
  properties_ = nullptr;
}

HRESULT BandSink::StartJob(const JobInfo* /*job*/) {
  pages_.clear();
  jobEnded_ = false;
  return S_OK;
}

HRESULT BandSink::StartDocument(const DocumentInfo* /*document*/) { return S_OK; }

HRESULT BandSink::StartPage(PageInfo* page) {
  if (page == nullptr || page->geometry == nullptr) return E_POINTER;
  geometry_ = *page->geometry;
  PageSummary summary;
  summary.number = page->pageNumber;
  summary.outputMode = geometry_.outputMode;
  summary.width = geometry_.pageWidth;
  summary.height = geometry_.pageHeight;
  summary.planes = geometry_.planes;
  summary.bitsPerComponent = geometry_.bitsPerComponent;
  pages_.push_back(summary);
  pageOpen_ = true;
  // Bands as the filter plans them: no joining and no overlap (page->layout could ask for both).
  return S_OK;
}

HRESULT BandSink::Band(const BandInfo* band) {
  if (band == nullptr || pages_.empty()) return E_POINTER;
  PageSummary& page = pages_.back();
  // Samples are read by the planes and bits that arrive, not by the mode: a monochrome copy is
  // announced as gray but keeps the page's colour raster. RGB paper is all ones, ink is counted up
  // from zero.
  const std::uint8_t paper = isRgb(mode_) ? 0xFF : 0x00;
  const std::uint32_t bits = geometry_.interleaved != 0 ? geometry_.bitsPerPixel : geometry_.bitsPerComponent;
  const std::uint64_t rowBytes = std::min<std::uint64_t>(band->planeStride, (std::uint64_t{page.width} * bits + 7) / 8);
  const std::uint32_t planes = geometry_.interleaved != 0 ? 1 : geometry_.planes;
  const std::uint32_t last = band->rows - std::min(band->rows, band->bottomOverlapRows);
  // Within a band the planes follow each other, each of the band's rows long.
  for (std::uint32_t plane = 0; plane < planes; ++plane) {
    for (std::uint32_t y = band->topOverlapRows; y < last; ++y) {
      const std::uint8_t* row = band->planeData + (std::uint64_t{band->rows} * plane + y) * band->planeStride;
      page.markedBytes += static_cast<std::uint64_t>(
          std::count_if(row, row + rowBytes, [paper](std::uint8_t byte) { return byte != paper; }));
    }
  }
  page.rows += last - std::min(last, band->topOverlapRows);
  ++page.bands;
  return S_OK;
}

HRESULT BandSink::EndPage(HRESULT result) {
  if (pageOpen_) pages_.back().ok = succeeded(result);
  pageOpen_ = false;
  // A gray page (a monochrome copy) rewrites the output mode; the next page must ask for ours.
  if (properties_ != nullptr) static_cast<void>(setOutputMode(*properties_));
  return S_OK;
}

HRESULT BandSink::EndDocument(HRESULT /*result*/) { return S_OK; }

HRESULT BandSink::EndJob(HRESULT /*result*/) {
  jobEnded_ = true;
  return S_OK;
}

// The margins are already in the property bag; a device whose margins depend on the media would
// read the tickets here and update them.
HRESULT BandSink::QueryMargins(std::uint32_t /*reserved*/, const TicketInfo* /*tickets*/, void* /*reserved2*/) {
  return S_OK;
}

// Any failure here fails the page.
HRESULT BandSink::GetPageInfo(const TicketInfo* /*tickets*/, std::uint32_t* renew) {
  if (renew != nullptr) *renew = 0;
  return S_OK;
}

}  // namespace band_sink
