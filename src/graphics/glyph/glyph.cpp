/*
 * Copies a glyph for keeping, packing a bitmap's words into a mask where one fits, and reads
 * bitmap words back alike from either storage.
 */
#include "graphics/glyph/glyph.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "base/bytes.h"

namespace xpsrender {

bool PDIGlyph::copyTo(pmContext& memory, PDIGlyph& copy) const {
  pmBuffer<std::uint32_t> copied;
  // A mask the glyph already has is shared by reference, not duplicated.
  std::shared_ptr<DLMask> copiedMask = mask;
  const std::uint32_t stride = rowBytes();
  // The mask's sides are 16-bit and its width is the padded row: 65504 pixels fit, while 65505 pad
  // to 65536 and stay words. The last test keeps the copying below within the words.
  const bool asMask = kind == GlyphKind::Bitmap && mask == nullptr && !words.empty() &&
                      std::uint64_t{stride} * 8 <= std::numeric_limits<std::uint16_t>::max() &&
                      rows <= std::numeric_limits<std::uint16_t>::max() &&
                      std::uint64_t{stride / 4} * rows <= words.size();
  if (asMask) {
    copiedMask = memory.makeShared<DLMask>();
    if (copiedMask == nullptr || !copiedMask->bits.allocate(memory, std::size_t{stride} * rows)) return false;
    copiedMask->width = static_cast<std::uint16_t>(stride * 8);
    copiedMask->height = static_cast<std::uint16_t>(rows);
    copiedMask->stride = stride;
    std::uint8_t* out = copiedMask->bits.data();
    const std::size_t count = std::size_t{stride / 4} * rows;
    // Bytes go least significant first on any host, matching the load in bitmapWord: 0x80000000 is
    // stored as 00 00 00 80.
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out, words.data(), count * 4);
    } else {
      for (std::size_t i = 0; i < count; ++i)
        for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
    }
  } else if (!words.empty()) {
    if (!copied.allocate(memory, words.size())) return false;
    std::copy(words.begin(), words.end(), copied.begin());
  }
  // Assigned only once every allocation has succeeded, so a failure cannot leave a half-written
  // copy.
  copy.kind = kind;
  copy.xOffset = xOffset;
  copy.yOffset = yOffset;
  copy.width = width;
  copy.rows = rows;
  copy.sourceCodePoint = sourceCodePoint;
  copy.words = std::move(copied);
  copy.mask = std::move(copiedMask);
  return true;
}

std::uint32_t PDIGlyph::bitmapWord(std::uint32_t row, std::uint32_t index) const {
  const std::uint32_t rowWords = rowBytes() / 4;
  // Without the index test, a word past the row's end would come from the next row.
  if (row >= rows || index >= rowWords) return 0;
  const std::size_t at = std::size_t{row} * rowWords + index;
  if (mask != nullptr) {
    return at * 4 + 4 <= mask->bits.size() ? loadLittleEndian<std::uint32_t>(mask->bits.data() + at * 4) : 0;
  }
  return at < words.size() ? words[at] : 0;
}

}  // namespace xpsrender
