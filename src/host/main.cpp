/*
 * Parses the command line, exits at once with the status if parsing gave one, and otherwise runs
 * the command with the filter's entry points.
 */
#include <variant>

#include "filter/module.h"
#include "host/command.h"

int main(int argc, char** argv) {
  using namespace xpsrender;
  const auto parsed = host::parseCommand(argc, argv);
  if (const auto* status = std::get_if<host::CommandStatus>(&parsed)) return static_cast<int>(*status);
  const host::FilterEntry filter{DllGetClassObject, filter::attachMessageSink};
  return static_cast<int>(host::runCommand(std::get<host::CommandOptions>(parsed), filter));
}
