// Where the code notices a state that should not exist, before it recovers.
#pragma once

#include <source_location>

namespace xpsrender {

// Does nothing. It is out of line so that a debugger can stop on it and read `where`.
void EmptyTraceHook(std::source_location where = std::source_location::current());

}  // namespace xpsrender
