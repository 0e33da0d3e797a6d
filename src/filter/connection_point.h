// One outgoing interface of the render core: the sinks that subscribed to it, and the loop that
// calls them all for each event.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/com_object.h"
#include "platform/connection_point.h"

namespace xpsrender::filter {

using namespace platform;

class ConnectionPoint final : public ComObject<ConnectionPoint, IConnectionPoint> {
 public:
  // `container` is not held: it disconnects its points before it goes.
  ConnectionPoint(const IID& iid, IConnectionPointContainer& container) : iid_(iid), container_(&container) {}
  ~ConnectionPoint();

  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
  HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) override;
  HRESULT Unadvise(std::uint32_t cookie) override;
  HRESULT EnumConnections(IEnumConnections** connections) override;

  const IID& iid() const { return iid_; }

  // The container is going away: drops every sink and answers for no container from now on. A
  // sink that still holds the point may only unsubscribe.
  void disconnect();

  // Calls `method` on every sink, in the order of the list, without the lock: S_OK when all
  // succeeded or there is none, else the last failure. A sink may subscribe or leave meanwhile.
  template <typename Interface, typename... Parameters, typename... Arguments>
  HRESULT fire(HRESULT (Interface::*method)(Parameters...), Arguments&&... arguments) {
    HRESULT result = S_OK;
    for (const ComPtr<IUnknown>& sink : currentSinks()) {
      const HRESULT each = (static_cast<Interface*>(sink.get())->*method)(arguments...);
      if (failed(each)) result = each;
    }
    return result;
  }

 private:
  // The subscribed sinks, each with a reference of its own, as interfaces of `iid_`.
  std::vector<ComPtr<IUnknown>> currentSinks();

  IID iid_;
  IConnectionPointContainer* container_;
  std::mutex lock_;               // guards the sink list and the container, and is never held while a sink runs
  std::vector<IUnknown*> sinks_;  // a free slot is null; the cookie is the slot's index + 1
};

}  // namespace xpsrender::filter
