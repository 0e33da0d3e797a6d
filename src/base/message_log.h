// The job's message log. A failure is logged where it is found, and its code returned:
//
//   if (!part) return XPSFail(log, XPSResult::NotFound, "Part %s not found", name);
//   XPSLog(log, XPSResult::Ok, "Ignoring %d attributes", count);  // a warning
//
// Logging never allocates and never fails.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <source_location>
#include <span>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "base/text_format.h"

namespace xpsrender {

// A printf format, which remembers the place where it was written.
struct LogFormat {
  LogFormat(const char* format, std::source_location place = std::source_location::current())
      : text(format), where(place) {}

  const char* text;
  std::source_location where;
};

struct LogMessage {
  std::uint32_t sequence;  // how many messages came before
  XPSResult code;
  std::string_view line;  // prefix and message; valid during the callback
  std::source_location where;
};

// Keeps the newest lines in a ring, and hands each to the sink when there is one.
class MessageLog {
 public:
  static constexpr std::size_t kMaxLineLength = 299;

  using Sink = std::function<void(const LogMessage&)>;
  using LineCallback = std::function<void(std::uint32_t sequence, std::string_view line)>;
  using ErrorTextHook = const char* (*)(XPSResult);

  void setSink(Sink sink) { sink_ = std::move(sink); }
  // Told of every line that the ring discards.
  void setDroppedCallback(LineCallback dropped) { dropped_ = std::move(dropped); }
  // With a text for its code a line starts "(code:text): "; without, "(code) " or "(0:Warning) ".
  void XPSLogSetErrorTextHook(ErrorTextHook hook) { errorText_ = hook; }

  void write(XPSResult code, LogFormat format, std::span<const FormatArgument> arguments);

  // Stores a finished line, unless it is longer than the ring.
  void XPSLogAppend(std::string_view line);

  // The lines in the ring, oldest first.
  void forEachLine(const LineCallback& visit) const;

 private:
  static constexpr std::size_t kRingBytes = 968;

  std::string_view writePrefix(std::span<char> buffer, XPSResult code) const;
  void dropOldest();

  Sink sink_;
  LineCallback dropped_;
  ErrorTextHook errorText_ = nullptr;
  std::uint32_t droppedCount_ = 0;
  std::uint32_t heldCount_ = 0;
  std::size_t used_ = 0;
  std::array<char, kRingBytes> ring_{};  // NUL-terminated lines, one after the other
};

template <typename... Arguments>
[[gnu::cold]] void XPSLog(MessageLog& log, XPSResult code, LogFormat format, const Arguments&... arguments) {
  const std::array<FormatArgument, sizeof...(Arguments)> typed = {formatArgument(arguments)...};
  log.write(code, format, typed);
}

// Logs, and returns `code`.
template <typename... Arguments>
XPSResult XPSFail(MessageLog& log, XPSResult code, LogFormat format, const Arguments&... arguments) {
  XPSLog(log, code, format, arguments...);
  return code;
}

}  // namespace xpsrender
