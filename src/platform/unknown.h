// The object model's base interface, the class factory, and the one smart pointer over them.
//
// Interfaces are abstract classes whose methods sit in fixed slots, in the platform's order. They
// have no virtual destructor, so that an object of the real platform can stand behind them: an
// object goes away only through its own Release.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/guid.h"
#include "platform/hresult.h"

namespace xpsrender::platform {

using ULONG = std::uint32_t;
using BOOL = std::int32_t;

class IUnknown {
 public:
  static constexpr IID kIid = makeGuid("{00000000-0000-0000-C000-000000000046}");

  virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
 public:
  static constexpr IID kIid = makeGuid("{00000001-0000-0000-C000-000000000046}");

  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// Holds one reference.
template <typename Interface>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a reference of its own.
  explicit ComPtr(Interface* object) : object_(object) {
    if (object_ != nullptr) object_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.object_) {}
  ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Takes over a reference that the caller already holds.
  static ComPtr adopt(Interface* object) {
    ComPtr pointer;
    pointer.object_ = object;
    return pointer;
  }

  void reset() {
    if (Interface* object = std::exchange(object_, nullptr)) object->Release();
  }
  // Hands the reference to the caller.
  [[nodiscard]] Interface* detach() { return std::exchange(object_, nullptr); }

  // For out-parameters: releases what is held and lends the slot.
  Interface** put() {
    reset();
    return &object_;
  }
  void** putVoid() { return reinterpret_cast<void**>(put()); }

  // Asks the object for another of its interfaces.
  template <typename Other>
  HRESULT queryInterface(ComPtr<Other>& other) const {
    if (object_ == nullptr) return E_POINTER;
    return object_->QueryInterface(Other::kIid, other.putVoid());
  }

  Interface* get() const { return object_; }
  Interface* operator->() const { return object_; }
  Interface& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  Interface* object_ = nullptr;
};

}  // namespace xpsrender::platform
