// The FreeType font technology: opens font parts from memory, picks their character map, scales
// them to the device and renders one glyph at a time as a monochrome bitmap, or as an outline when
// the bitmap would pass kMaxBitmapBytes or reach further from the origin than FreeType's bitmaps do.
#pragma once

#include <cstdint>
#include <memory>

#include "base/memory.h"
#include "font/font_switch.h"

namespace xpsrender {

inline constexpr std::size_t kMaxBitmapBytes = 100000;

// The technology for the switch, with its memory from `memory`; null when memory is short.
pmUnique<FontTechnology> makeFreeTypeTechnology(pmContext& memory);

}  // namespace xpsrender
