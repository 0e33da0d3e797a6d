/*
 * Copies a glyph, allocating its words from the given memory before touching the destination, so a
 * shortage returns false and leaves that glyph as it was.
 */
#include "font/glyph.h"

#include <algorithm>

namespace xpsrender {

bool PDIGlyph::copyTo(pmContext& memory, PDIGlyph& copy) const {
  pmBuffer<std::uint32_t> copied;
  if (!words.empty() && !copied.allocate(memory, words.size())) return false;
  std::copy(words.begin(), words.end(), copied.begin());
  copy.kind = kind;
  copy.xOffset = xOffset;
  copy.yOffset = yOffset;
  copy.width = width;
  copy.rows = rows;
  copy.sourceCodePoint = sourceCodePoint;
  copy.words = std::move(copied);
  return true;
}

}  // namespace xpsrender
