// Small pattern cells for the tests of the devices that paint them.
#pragma once

#include <cstdint>
#include <memory>

#include "base/memory.h"
#include "display/pattern.h"

namespace xpsrender {

// A cell of 2 by 1 pixels recorded at 8 bits: the first pixel painted at `level`, the second
// left unpainted. Null without memory.
std::shared_ptr<DLPatternCell> DotCell(pmContext& memory, std::uint8_t level);

}  // namespace xpsrender
