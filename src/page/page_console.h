// What the page display list writes to standard output: its statistics at the end of each page and
// the warnings of group handling. Everything goes through DLPageConsole, outside the message log.
#pragma once

#include <cstdint>

namespace xpsrender {

// printf to standard output.
[[gnu::format(printf, 1, 2)]] void DLPageConsole(const char* format, ...);

// The number of the page being finished: 1 for the first page of the process, never reset.
std::uint32_t DLPageNextNumber();

}  // namespace xpsrender
