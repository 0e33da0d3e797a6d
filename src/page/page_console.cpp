#include "page/page_console.h"

#include <cstdarg>
#include <cstdio>

namespace xpsrender {

void DLPageConsole(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
}

std::uint32_t DLPageNextNumber() {
  // Jobs run one at a time, so the counter needs no lock.
  static std::uint32_t pages = 0;
  return ++pages;
}

}  // namespace xpsrender
