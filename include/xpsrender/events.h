// The render core's three outgoing interfaces. A sink finds the core under the core-object
// property, asks it for IConnectionPointContainer and subscribes to each interface it implements.
// The core calls them on the job thread, with payloads that are valid only during the call.
#pragma once

#include <cstdint>

#include "platform/pipeline.h"
#include "platform/unknown.h"
#include "xpsrender/payloads.h"

namespace xpsrender {

using platform::HRESULT;
using platform::makeGuid;

// Job, document, page and band events, and the margins query.
class RenderEventsSink : public platform::IUnknown {
 public:
  static constexpr platform::IID kIid = makeGuid("{854A347B-99B5-4F01-9080-B1E88D4F32E3}");

  // Two methods of the sink's own, which the core never calls.
  virtual HRESULT Reserved1() = 0;
  virtual HRESULT Reserved2() = 0;
  virtual HRESULT StartJob(const JobInfo* job) = 0;
  virtual HRESULT StartDocument(const DocumentInfo* document) = 0;
  virtual HRESULT StartPage(PageInfo* page) = 0;
  virtual HRESULT Band(const BandInfo* band) = 0;
  virtual HRESULT EndPage(HRESULT result) = 0;
  virtual HRESULT EndDocument(HRESULT result) = 0;
  virtual HRESULT EndJob(HRESULT result) = 0;
  // `tickets` is null when they could not be gathered.
  virtual HRESULT QueryMargins(std::uint32_t reserved, const TicketInfo* tickets, void* reserved2) = 0;

 protected:
  ~RenderEventsSink() = default;
};

class ColorResourceEventsSink : public platform::IUnknown {
 public:
  static constexpr platform::IID kIid = makeGuid("{D3C38772-ADB5-4F5A-8880-4A8911C7A78A}");

  virtual HRESULT GetColorResources(const TicketInfo* tickets, const ColorRequest* request,
                                    const ColorResourceEntry** entries, std::uint64_t* count) = 0;
  virtual HRESULT GetColorResourcesEx(const TicketInfo* tickets, const ColorRequestEx* request,
                                      const ColorResourceEntryEx** entries, std::uint64_t* count) = 0;

 protected:
  ~ColorResourceEventsSink() = default;
};

class DeviceQueryEventsSink : public platform::IUnknown {
 public:
  static constexpr platform::IID kIid = makeGuid("{CFA1C12D-D6E7-4AB0-B1CD-56FE9E285DB1}");

  virtual HRESULT GetScreens(const TicketInfo* tickets, const ScreensRequest* request,
                             const ScreensAnswer** answer) = 0;
  virtual HRESULT GetDeviceResources(const TicketInfo* tickets, const DeviceResourceRequest* request,
                                     const DeviceResourcesAnswer** answer) = 0;
  // Non-zero in `renew` when the colour set-up must be renewed for this page.
  virtual HRESULT GetPageInfo(const TicketInfo* tickets, std::uint32_t* renew) = 0;

 protected:
  ~DeviceQueryEventsSink() = default;
};

// The render core's own interface: the pipeline filter's three methods, in the same slots, so that
// the core answers for either with one table.
class ICoreFilterXpsRender : public platform::IPrintPipelineFilter {
 public:
  static constexpr platform::IID kIid = makeGuid("{365DB52D-A62B-4913-86EB-60D6DD4268C5}");

 protected:
  ~ICoreFilterXpsRender() = default;
};

}  // namespace xpsrender
