/*
 * Keeps the ownership rules of tagged values: VT_BSTR owns its string and VT_UNKNOWN one
 * reference, while values of other types are handled as plain bytes.
 */
#include "platform/variant.h"

#include <cstring>

namespace xpsrender::platform {

void VariantInit(VARIANT* value) { std::memset(static_cast<void*>(value), 0, sizeof(VARIANT)); }

HRESULT VariantClear(VARIANT* value) {
  if (value == nullptr) return E_POINTER;
  if (value->vt == VT_BSTR) SysFreeString(value->bstrVal);
  if (value->vt == VT_UNKNOWN && value->punkVal != nullptr) value->punkVal->Release();
  VariantInit(value);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* destination, const VARIANT* source) {
  if (destination == nullptr || source == nullptr) return E_POINTER;
  if (destination == source) return S_OK;
  static_cast<void>(VariantClear(destination));
  std::memcpy(static_cast<void*>(destination), source, sizeof(VARIANT));
  if (source->vt == VT_BSTR && source->bstrVal != nullptr) {
    destination->bstrVal = SysAllocString(bstrView(source->bstrVal));
    if (destination->bstrVal == nullptr) {
      // The copied tag still says VT_BSTR here, so the destination is emptied lest a failed copy
      // pass for a null string.
      VariantInit(destination);
      return E_OUTOFMEMORY;
    }
  }
  if (source->vt == VT_UNKNOWN && source->punkVal != nullptr) source->punkVal->AddRef();
  return S_OK;
}

}  // namespace xpsrender::platform
