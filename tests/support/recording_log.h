// A message log, set up as a job sets it up, that keeps every line.
#pragma once

#include <string>
#include <vector>

#include "base/message_log.h"

namespace xpsrender {

class RecordingLog : public MessageLog {
 public:
  RecordingLog();
  RecordingLog(const RecordingLog&) = delete;
  RecordingLog& operator=(const RecordingLog&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  // All lines, each ended by a line feed.
  std::string text() const;

 private:
  std::vector<std::string> lines_;
};

}  // namespace xpsrender
