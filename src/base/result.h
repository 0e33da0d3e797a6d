// The interpreter's result codes, and the way every layer passes a failure up.
#pragma once

#include <cstdint>

namespace xpsrender {

// Codes up to RecoveryFailed are severities and dispositions; the others are kinds of failure.
// The values appear in log lines.
enum class [[nodiscard]] XPSResult : std::uint32_t {
  Ok = 0,
  Special = 1,
  EndOfData = 2,  // also: a PrintTicket that was read without fault
  ClippedOut = 3,
  Recover = 4,
  Recovered = 5,
  Abort = 6,
  AbandonInterpreter = 7,
  AbandonJob = 8,
  AbandonPage = 9,
  AbandonElement = 10,
  RecoveryFailed = 11,
  BadContainer = 12,
  InvalidTag = 13,
  NoNamespace = 14,
  InvalidNamespace = 15,
  InvalidAttribute = 16,
  UnsupportedAttribute = 17,
  UnknownName = 18,
  StructureError = 19,
  WrongType = 20,
  InvalidValue = 21,
  OutOfMemory = 22,
  DiskFull = 23,
  IOError = 24,  // also: the job stream has ended or was cancelled
  LimitExceeded = 25,
  WrongTicketContext = 26,
  PDIError = 27,
  IMGError = 28,
  DLError = 29,
  RMError = 30,
  Undefined = 31,
  InternalError = 32,
  NotFound = 33,  // also: the package has no more parts
  UnsupportedColorSpace = 34,
  InvalidJPEG = 35,
  InvalidPNG = 37,
  InvalidTIFF = 38,
  InvalidHDPhoto = 39,
  InvalidProfile = 41,
  FontInitError = 42,
  ColorInitError = 43,
  RMInfoError = 44,
  InvalidParameter = 45,
  NonOpaque = 46,  // partial opacity met on a page drawn without transparency
  EmptyXMLStream = 47,
};

// The fixed text of a code, or null when it has none.
const char* XPSErrorText(XPSResult code);

// Of two results of any layer, the first that is a failure.
template <typename Result>
constexpr Result firstFailure(Result first, Result second) {
  return first != Result{} ? first : second;
}

}  // namespace xpsrender

// Leaves the function with the call's result unless that is 0, which is success in every layer.
#define RETURN_IF_FAILED(...)                                                               \
  do {                                                                                      \
    if (const auto failure_ = (__VA_ARGS__); failure_ != decltype(failure_){}) [[unlikely]] \
      return failure_;                                                                      \
  } while (false)
