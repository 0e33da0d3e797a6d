/*
 * Collects log lines through a sink that copies each one into the object's own list.
 */
#include "support/recording_log.h"

namespace xpsrender {

RecordingLog::RecordingLog() {
  XPSLogSetErrorTextHook(XPSErrorText);
  // The sink holds this, so the object must stay where it is.
  setSink([this](const LogMessage& message) { lines_.emplace_back(message.line); });
}

std::string RecordingLog::text() const {
  std::string text;
  for (const std::string& line : lines_) text += line + '\n';
  return text;
}

}  // namespace xpsrender
