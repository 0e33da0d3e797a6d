// The xpsrender command: a pipeline and a sink around one filter, driven from the command line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "base/message_log.h"
#include "platform/unknown.h"
#include "xpsrender/ids.h"

namespace xpsrender::host {

// Exit statuses.
enum class CommandStatus : int { Printed = 0, NotInterpreted = 1, Usage = 2, Interrupted = 130 };

struct CommandOptions {
  std::string input;
  std::string pagePattern;
  OutputMode mode = OutputMode::Rgb32;
  std::uint32_t dpi = 600;
  std::string media = "letter";
  double marginMillimetres = 0;
  std::string ticketFile;
  std::string tagPattern;
  bool wholePage = false;
  bool passThrough = false;
  std::string outputStream;
  std::string events;
  bool verbose = false;
  bool quiet = false;
};

// The options, or the status with which the command ends at once (help and version give 0).
std::variant<CommandOptions, CommandStatus> parseCommand(int argc, char** argv);

// The per-user PrintTicket that the options ask for: the media with its size and the resolution.
std::string userTicket(const std::string& media, std::uint32_t dpi);

// How the command reaches the filter: its class objects, and the job's message log behind a core.
struct FilterEntry {
  platform::HRESULT (*getClassObject)(const platform::CLSID& id, const platform::IID& iid, void** object);
  std::function<void(platform::IUnknown* core, MessageLog::Sink sink)> attachLog;
};

CommandStatus runCommand(const CommandOptions& options, const FilterEntry& entry);

}  // namespace xpsrender::host
