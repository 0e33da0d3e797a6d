#include <variant>

#include "host/command.h"

int main(int argc, char** argv) {
  const auto parsed = xpsrender::host::parseCommand(argc, argv);
  if (const auto* status = std::get_if<xpsrender::host::CommandStatus>(&parsed)) return static_cast<int>(*status);
  return static_cast<int>(xpsrender::host::CommandStatus::Usage);
}
