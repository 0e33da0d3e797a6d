// The text of a glyph run: Indices, then after the first NUL a UnicodeString (none without a NUL).
// Whatever they hold, resolving them ends in bounded time with a list only on success, and no
// record has a glyph index below -1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/memory.h"
#include "xps/content/glyphs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace xpsrender;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view indices = input.substr(0, split);
  const std::optional<std::string_view> unicode =
      split == std::string_view::npos ? std::nullopt : std::optional(input.substr(split + 1));
  pmContext memory;
  std::pmr::vector<XPSCharRecord> records(&memory);
  const XPSResult result = XPSResolveCharacterStrings(indices, unicode, records);
  if (result != XPSResult::Ok && !records.empty()) std::abort();
  for (const XPSCharRecord& record : records)
    if (record.glyphIndex < -1) std::abort();
  XPSGlyphsDrawable glyphs(&memory);
  glyphs.hasIndices = true;
  glyphs.indices = indices;
  glyphs.hasUnicodeString = unicode.has_value();
  if (unicode) glyphs.unicodeString = *unicode;
  static_cast<void>(XPSGlyphsValidate(glyphs, false, false));
  return 0;
}
