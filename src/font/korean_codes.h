// Korean Wansung codes (code page 949: KS X 1001 and its extension to all modern Hangul), for fonts
// whose only character map is indexed by those codes instead of Unicode.
#pragma once

#include <cstdint>

namespace xpsrender {

// The Wansung code of a character of the basic plane, or 0 when it has none.
std::uint16_t UnicodeToKSX1001(char16_t character);

// Whether a character map is Wansung's: platform 3, encoding 5.
constexpr bool XPSIsWansungCharmap(std::uint32_t platform, std::uint32_t encoding) {
  return platform == 3 && encoding == 5;
}

// The code to ask such a font for: for the character map of platform 3, encoding 5 the Wansung
// code, 0 (the missing glyph) when there is none; for any other character map `code` itself.
std::uint32_t XPSMapWansungChar(std::uint32_t platform, std::uint32_t encoding, std::uint32_t code);

}  // namespace xpsrender
