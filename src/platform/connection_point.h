// Outgoing interfaces: a container of connection points, to each of which sinks subscribe, and the
// class information through which a client learns the default outgoing interface.
#pragma once

#include "platform/unknown.h"

namespace xpsrender::platform {

class IConnectionPoint;
class ITypeInfo;  // no type library is served; the pointer only fills the slot's signature

struct CONNECTDATA {
  IUnknown* pUnk;
  std::uint32_t dwCookie;
};

class IEnumConnections : public IUnknown {
 public:
  virtual HRESULT Next(ULONG count, CONNECTDATA* connections, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnections** copy) = 0;

 protected:
  ~IEnumConnections() = default;
};

class IEnumConnectionPoints : public IUnknown {
 public:
  virtual HRESULT Next(ULONG count, IConnectionPoint** points, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnectionPoints** copy) = 0;

 protected:
  ~IEnumConnectionPoints() = default;
};

class IConnectionPointContainer : public IUnknown {
 public:
  static constexpr IID kIid = makeGuid("{B196B284-BAB4-101A-B69C-00AA00341D07}");

  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
  virtual HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

class IConnectionPoint : public IUnknown {
 public:
  static constexpr IID kIid = makeGuid("{B196B286-BAB4-101A-B69C-00AA00341D07}");

  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  // The cookie names the subscription for Unadvise; it is never 0.
  virtual HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) = 0;
  virtual HRESULT Unadvise(std::uint32_t cookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** connections) = 0;

 protected:
  ~IConnectionPoint() = default;
};

class IProvideClassInfo : public IUnknown {
 public:
  static constexpr IID kIid = makeGuid("{B196B283-BAB4-101A-B69C-00AA00341D07}");

  virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;

 protected:
  ~IProvideClassInfo() = default;
};

class IProvideClassInfo2 : public IProvideClassInfo {
 public:
  static constexpr IID kIid = makeGuid("{A6BC3AC0-DBAA-11CE-9DE3-00AA004BB851}");
  static constexpr std::uint32_t GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

  virtual HRESULT GetGUID(std::uint32_t kind, GUID* guid) = 0;

 protected:
  ~IProvideClassInfo2() = default;
};

}  // namespace xpsrender::platform
