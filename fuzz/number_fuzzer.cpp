// Numbers as markup writes them: whatever the text, the reader stops inside it, in bounded time,
// and answers only finite values.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/number.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    const std::size_t before = text.size();
    const auto value = xpsrender::readNumber(text);
    if (value && !std::isfinite(*value)) std::abort();
    if (text.size() > before) std::abort();
    if (text.size() == before) text.remove_prefix(1);
  }
  return 0;
}
