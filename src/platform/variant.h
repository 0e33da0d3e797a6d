// The platform's tagged value, as property bags hold them: a 16-bit type, three reserved words and
// eight bytes of data at offset 8 (the union is as large as the platform's, 24 bytes in all).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bstr.h"
#include "platform/unknown.h"

namespace xpsrender::platform {

using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;

enum : VARTYPE {
  VT_EMPTY = 0,
  VT_I4 = 3,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_UNKNOWN = 13,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_BYREF = 0x4000,
};

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// The widest member of the platform's union: a record and its type information.
struct VariantRecord {
  void* pvRecord;
  void* pRecInfo;
};

struct VARIANT {
  VARTYPE vt;
  std::uint16_t wReserved1;
  std::uint16_t wReserved2;
  std::uint16_t wReserved3;
  union {
    std::uint8_t bVal;
    std::uint16_t uiVal;
    std::uint32_t ulVal;
    std::int32_t lVal;
    std::int64_t llVal;
    std::uint64_t ullVal;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
    IUnknown* punkVal;
    void* byref;
    VariantRecord record;
  };
};
static_assert(offsetof(VARIANT, bVal) == 8 && sizeof(VARIANT) == 24);

// Empty: VT_EMPTY and zero data.
void VariantInit(VARIANT* value);
// Frees a held string and releases a held object, then empties the value.
HRESULT VariantClear(VARIANT* value);
// A deep copy into an empty destination: the string is copied and the object gains a reference.
HRESULT VariantCopy(VARIANT* destination, const VARIANT* source);

// Owns the string or object that its value holds.
class Variant {
 public:
  Variant() { VariantInit(&value_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { static_cast<void>(VariantClear(&value_)); }

  VARIANT* operator&() { return &value_; }
  VARIANT* operator->() { return &value_; }
  const VARIANT* operator->() const { return &value_; }
  VARIANT& get() { return value_; }
  const VARIANT& get() const { return value_; }

 private:
  VARIANT value_;
};

}  // namespace xpsrender::platform
