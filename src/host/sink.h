// The event sink: subscribes to the render core, writes each delivered page as an image, band by
// band, and each event as a line of JSON. Unless it is given answers, it declines the screen and
// colour queries, so that the filter's built-in resources serve; it answers the per-page question
// with 0.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/image_writer.h"
#include "host/pipeline.h"
#include "platform/connection_point.h"
#include "xpsrender/events.h"
#include "xpsrender/ids.h"

namespace xpsrender::host {

// A device's own answers to the screen and colour queries; an empty one declines.
struct SinkResources {
  std::function<HRESULT(const ScreensRequest*, const ScreensAnswer**)> screens;
  std::function<HRESULT(const DeviceResourceRequest*, const DeviceResourcesAnswer**)> deviceResources;
  std::function<HRESULT(const ColorRequest*, const ColorResourceEntry**, std::uint64_t*)> colorResources;
  std::function<HRESULT(const ColorRequestEx*, const ColorResourceEntryEx**, std::uint64_t*)> colorResourcesEx;
  std::function<HRESULT(std::uint32_t* renew)> pageInfo;  // without: 0, nothing to renew
};

struct SinkSettings {
  std::string pagePattern;  // "%d" or "%03d" counts pages from 1; empty writes nothing
  std::string tagPattern;
  std::FILE* events = nullptr;  // not owned; null writes none
  OutputMode mode = OutputMode::Rgb32;
  ComPtr<PropertyBag> properties;  // the output mode is put back here after each page
  std::function<void(std::uint32_t deliveredPages)> onPage;
  SinkResources resources;
};

// `pattern` with its number filled in, or nothing when it has no number and `number` is above 1.
std::optional<std::string> numberedPath(const std::string& pattern, std::uint32_t number);

class Sink final : public ComObject<Sink, RenderEventsSink, DeviceQueryEventsSink, ColorResourceEventsSink> {
 public:
  explicit Sink(SinkSettings settings) : settings_(std::move(settings)) {}

  // Finds the core under its property and subscribes to its three interfaces.
  HRESULT subscribe(IPrintPipelinePropertyBag& properties);
  void unsubscribe();

  std::uint32_t deliveredPages() const { return deliveredPages_; }
  // Why an image could not be written; empty while all is well.
  const std::string& failure() const { return failure_; }

  HRESULT Reserved1() override { return E_NOTIMPL; }
  HRESULT Reserved2() override { return E_NOTIMPL; }
  HRESULT StartJob(const JobInfo* job) override;
  HRESULT StartDocument(const DocumentInfo* document) override;
  HRESULT StartPage(PageInfo* page) override;
  HRESULT Band(const BandInfo* band) override;
  HRESULT EndPage(HRESULT result) override;
  HRESULT EndDocument(HRESULT result) override;
  HRESULT EndJob(HRESULT result) override;
  HRESULT QueryMargins(std::uint32_t reserved, const TicketInfo* tickets, void* reserved2) override;

  HRESULT GetScreens(const TicketInfo*, const ScreensRequest* request, const ScreensAnswer** answer) override {
    return settings_.resources.screens ? settings_.resources.screens(request, answer) : E_NOTIMPL;
  }
  HRESULT GetDeviceResources(const TicketInfo*, const DeviceResourceRequest* request,
                             const DeviceResourcesAnswer** answer) override {
    return settings_.resources.deviceResources ? settings_.resources.deviceResources(request, answer) : E_NOTIMPL;
  }
  HRESULT GetPageInfo(const TicketInfo* tickets, std::uint32_t* renew) override;

  HRESULT GetColorResources(const TicketInfo*, const ColorRequest* request, const ColorResourceEntry** entries,
                            std::uint64_t* count) override {
    return settings_.resources.colorResources ? settings_.resources.colorResources(request, entries, count) : E_NOTIMPL;
  }
  HRESULT GetColorResourcesEx(const TicketInfo*, const ColorRequestEx* request, const ColorResourceEntryEx** entries,
                              std::uint64_t* count) override {
    return settings_.resources.colorResourcesEx ? settings_.resources.colorResourcesEx(request, entries, count)
                                                : E_NOTIMPL;
  }

 private:
  struct Subscription {
    ComPtr<IConnectionPoint> point;
    std::uint32_t cookie;
  };

  void event(const char* name, const std::string& fields = "");
  void fail(std::string reason);
  std::unique_ptr<ImageWriter> openImage(const std::string& pattern, const ImageShape& shape);
  bool writeBand(const BandInfo& band);

  SinkSettings settings_;
  std::vector<Subscription> subscriptions_;
  PageGeometry geometry_{};
  std::unique_ptr<ImageWriter> image_;
  std::unique_ptr<ImageWriter> tags_;
  std::vector<std::uint8_t> row_;
  std::uint32_t deliveredPages_ = 0;
  std::uint32_t pageIndex_ = 0;  // over the job, from 1
  std::string failure_;
};

}  // namespace xpsrender::host
