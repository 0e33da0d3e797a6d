// A sink of the render filter's bands, in the least code that does the job properly.
//
// A sink is another filter of the same print pipeline. Before the render filter starts, it puts the
// device's properties in the pipeline's property bag (the margins, the output mode); once the render
// filter has been initialised, it finds the render core there, subscribes to the page events and to
// the device queries, and from then on the core calls it on the job thread. This one sums what the
// bands of each page deliver instead of sending them to a printer.
//
// It compiles against the installed headers alone and calls nothing outside them.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/connection_point.h"
#include "platform/pipeline.h"
#include "xpsrender/events.h"
#include "xpsrender/ids.h"

namespace band_sink {

using xpsrender::OutputMode;
using xpsrender::platform::HRESULT;
using xpsrender::platform::IID;
using xpsrender::platform::IPrintPipelinePropertyBag;
using xpsrender::platform::ULONG;

// What one delivered page brought.
struct PageSummary {
  std::uint32_t number = 0;      // from 1 in each document
  std::uint32_t outputMode = 0;  // as announced: a monochrome copy says gray
  std::uint32_t width = 0;       // pixels of a row, padded to whole 32-bit words
  std::uint32_t height = 0;
  std::uint32_t planes = 0;
  std::uint32_t bitsPerComponent = 0;
  std::uint32_t bands = 0;
  std::uint32_t rows = 0;         // delivered, without overlaps
  std::uint64_t markedBytes = 0;  // bytes of the planes that are not blank paper
  bool ok = false;                // the page's result
};

class BandSink final : public xpsrender::RenderEventsSink, public xpsrender::DeviceQueryEventsSink {
 public:
  // `mode` is what the device prints; `margins` its unprintable margins in micrometres.
  static BandSink* create(OutputMode mode, std::uint32_t margins);

  // Before the render filter starts: the device's margins and output mode.
  HRESULT publishDeviceProperties(IPrintPipelinePropertyBag& properties);
  // After the render filter has been initialised: finds the core and subscribes.
  HRESULT subscribe(IPrintPipelinePropertyBag& properties);
  void unsubscribe();

  const std::vector<PageSummary>& pages() const { return pages_; }
  bool jobEnded() const { return jobEnded_; }

  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override;

  // The page events. Payloads are valid only during the call.
  HRESULT Reserved1() override { return xpsrender::platform::E_NOTIMPL; }
  HRESULT Reserved2() override { return xpsrender::platform::E_NOTIMPL; }
  HRESULT StartJob(const xpsrender::JobInfo* job) override;
  HRESULT StartDocument(const xpsrender::DocumentInfo* document) override;
  HRESULT StartPage(xpsrender::PageInfo* page) override;
  HRESULT Band(const xpsrender::BandInfo* band) override;
  HRESULT EndPage(HRESULT result) override;
  HRESULT EndDocument(HRESULT result) override;
  HRESULT EndJob(HRESULT result) override;
  HRESULT QueryMargins(std::uint32_t reserved, const xpsrender::TicketInfo* tickets, void* reserved2) override;

  // The device queries: this device has no screens or colour resources of its own, so the
  // filter's built-in ones serve; nothing needs renewing for a page.
  HRESULT GetScreens(const xpsrender::TicketInfo*, const xpsrender::ScreensRequest*,
                     const xpsrender::ScreensAnswer**) override {
    return xpsrender::platform::E_NOTIMPL;
  }
  HRESULT GetDeviceResources(const xpsrender::TicketInfo*, const xpsrender::DeviceResourceRequest*,
                             const xpsrender::DeviceResourcesAnswer**) override {
    return xpsrender::platform::E_NOTIMPL;
  }
  HRESULT GetPageInfo(const xpsrender::TicketInfo* tickets, std::uint32_t* renew) override;

 private:
  struct Subscription {
    xpsrender::platform::IConnectionPoint* point;
    std::uint32_t cookie;
  };

  BandSink(OutputMode mode, std::uint32_t margins);
  ~BandSink() { unsubscribe(); }
  HRESULT setOutputMode(IPrintPipelinePropertyBag& properties);

  std::atomic<ULONG> references_ = 1;
  OutputMode mode_;
  xpsrender::MarginsProperty margins_;
  IPrintPipelinePropertyBag* properties_ = nullptr;  // held from subscribe to unsubscribe
  std::vector<Subscription> subscriptions_;
  xpsrender::PageGeometry geometry_{};
  std::vector<PageSummary> pages_;
  bool pageOpen_ = false;  // a page that could not be set up ends without having started
  bool jobEnded_ = false;
};

}  // namespace band_sink
