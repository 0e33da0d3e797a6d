#include "filter/connection_point.h"

#include <algorithm>
#include <new>

namespace xpsrender::filter {

ConnectionPoint::~ConnectionPoint() {
  for (IUnknown* sink : sinks_) {
    if (sink != nullptr) sink->Release();
  }
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (iid == nullptr) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (container == nullptr) return E_POINTER;
  *container = nullptr;
  const std::lock_guard guard(lock_);
  if (container_ == nullptr) return E_UNEXPECTED;
  container_->AddRef();
  *container = container_;
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, std::uint32_t* cookie) {
  if (sink == nullptr || cookie == nullptr) return E_POINTER;
  *cookie = 0;
  void* typed = nullptr;
  if (failed(sink->QueryInterface(iid_, &typed)) || typed == nullptr) return CONNECT_E_CANNOTCONNECT;
  auto* subscribed = static_cast<IUnknown*>(typed);
  const std::lock_guard guard(lock_);
  auto slot = std::find(sinks_.begin(), sinks_.end(), nullptr);
  if (slot == sinks_.end()) {
    try {
      sinks_.push_back(nullptr);
    } catch (const std::bad_alloc&) {
      subscribed->Release();
      return E_OUTOFMEMORY;
    }
    slot = sinks_.end() - 1;
  }
  *slot = subscribed;
  *cookie = static_cast<std::uint32_t>(slot - sinks_.begin()) + 1;
  return S_OK;
}

void ConnectionPoint::disconnect() {
  std::vector<IUnknown*> sinks;
  {
    const std::lock_guard guard(lock_);
    container_ = nullptr;
    sinks.swap(sinks_);
  }
  for (IUnknown* sink : sinks) {
    if (sink != nullptr) sink->Release();
  }
}

HRESULT ConnectionPoint::Unadvise(std::uint32_t cookie) {
  IUnknown* sink = nullptr;
  {
    const std::lock_guard guard(lock_);
    if (cookie == 0 || cookie > sinks_.size() || sinks_[cookie - 1] == nullptr) return CONNECT_E_NOCONNECTION;
    sink = std::exchange(sinks_[cookie - 1], nullptr);
  }
  sink->Release();  // outside the lock: the sink may call back into the core
  return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** connections) {
  if (connections != nullptr) *connections = nullptr;
  return E_NOTIMPL;
}

std::vector<ComPtr<IUnknown>> ConnectionPoint::currentSinks() {
  std::vector<ComPtr<IUnknown>> sinks;
  const std::lock_guard guard(lock_);
  try {
    for (IUnknown* sink : sinks_) {
      if (sink != nullptr) sinks.emplace_back(sink);
    }
  } catch (const std::bad_alloc&) {
    sinks.clear();  // an event that cannot be delivered to all is delivered to none
  }
  return sinks;
}

}  // namespace xpsrender::filter
