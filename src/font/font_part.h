// What can be learnt from a font part's bytes before a font technology opens it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/bytes.h"

namespace xpsrender {

// Restores an obfuscated font part in place: its first 32 bytes are XORed with the GUID that names
// the part (the start of the last segment of `partName`, in braces or not, read as 16 key bytes).
// A name that does not start with a GUID leaves the bytes as they are and answers false, and so does
// a name that holds it in another form than its own (in braces, without dashes, or with more after
// it) where the bytes already begin as a font.
bool XPSDeobfuscateFont(std::span<std::uint8_t> font, std::string_view partName);

// Ends every table that the font's table directory lets run past the end of the part at that end,
// in place (in a collection, the tables of face `face`): a font technology drops such a table, and
// with it the outlines or the index to them, where the part still holds all or most of it. A table
// that starts past the end is left as it is.
void XPSFontTrimTables(std::span<std::uint8_t> font, std::uint32_t face = 0);

struct CharmapId {
  std::uint32_t platform;
  std::uint32_t encoding;

  friend bool operator==(const CharmapId&, const CharmapId&) = default;
};

// Of a TrueType font's character-map table: the subtable when there is exactly one; kSeveral when
// there are more (or none); empty when the font has no such table. In a collection, of face `face`.
inline constexpr CharmapId kSeveralCharmaps = {0xFFFFFFFF, 0xFFFFFFFF};
std::optional<CharmapId> XPSFontGetFirstCmap(ByteSpan font, std::uint32_t face = 0);

}  // namespace xpsrender
