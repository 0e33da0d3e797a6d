// The platform's 32-bit result codes. Negative values are failures.
#pragma once

#include <cstdint>

namespace xpsrender::platform {

using HRESULT = std::int32_t;

// Keeps the bit pattern, so a code with the top bit set turns negative: 0x80004005 becomes
// -2147467259.
constexpr HRESULT hresult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

inline constexpr HRESULT S_OK = 0;
// Not negative, so succeeded() accepts it too; telling it from S_OK takes a direct comparison.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = hresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = hresult(0x80004002);
inline constexpr HRESULT E_POINTER = hresult(0x80004003);
inline constexpr HRESULT E_ABORT = hresult(0x80004004);
inline constexpr HRESULT E_FAIL = hresult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = hresult(0x8000FFFF);
// The same value as hresultFromWin32(14), as E_INVALIDARG is that of 87.
inline constexpr HRESULT E_OUTOFMEMORY = hresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = hresult(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = hresult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hresult(0x80040111);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = hresult(0x80040200);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = hresult(0x80040202);
inline constexpr HRESULT STG_E_SEEKERROR = hresult(0x80030019);

constexpr bool succeeded(HRESULT result) { return result >= 0; }
constexpr bool failed(HRESULT result) { return result < 0; }

// A system error number in the Win32 facility.
constexpr HRESULT hresultFromWin32(std::uint32_t error) {
  // Zero is kept apart because the facility bits would turn it into the failure 0x80070000. Other
  // numbers keep their low 16 bits only: 5 and 0x10005 both give 0x80070005.
  return error == 0 ? S_OK : hresult((error & 0xFFFF) | 0x80070000u);
}

}  // namespace xpsrender::platform
