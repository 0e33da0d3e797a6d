// The implementation side of the object model: reference counting and interface lookup for a
// final class that implements some interfaces.
//
//   class Stream final : public ComObject<Stream, IPrintReadStream> { ... };
//   ComPtr<Stream> stream = makeObject<Stream>(arguments);
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "platform/unknown.h"

namespace xpsrender::platform {

template <typename Derived, typename First, typename... Others>
class ComObject : public First, public Others... {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) final {
    if (object == nullptr) return E_POINTER;
    *object = find(iid);
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() final { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() final {
    const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

  IUnknown* unknown() { return static_cast<First*>(this); }

 protected:
  ComObject() = default;
  ~ComObject() = default;

  // Interfaces beyond the listed ones, such as a base of one of them that has an id of its own.
  void* findOther(const IID& /*iid*/) { return nullptr; }

 private:
  void* find(const IID& iid) {
    if (iid == IUnknown::kIid) return unknown();
    void* found = iid == First::kIid ? static_cast<First*>(this) : nullptr;
    ((found = found != nullptr ? found : iid == Others::kIid ? static_cast<Others*>(this) : nullptr), ...);
    return found != nullptr ? found : static_cast<Derived*>(this)->findOther(iid);
  }

  std::atomic<ULONG> references_ = 1;
};

// A new object with its first reference, or null when memory is short.
template <typename T, typename... Arguments>
ComPtr<T> makeObject(Arguments&&... arguments) {
  try {
    return ComPtr<T>::adopt(new (std::nothrow) T(std::forward<Arguments>(arguments)...));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace xpsrender::platform
