/*
 * Checks the Korean code conversion in two steps: a table of characters against UnicodeToKSX1001,
 * then XPSMapWansungChar, which converts or passes a character through depending on the two
 * numbers before it.
 */
#include "font/korean_codes.h"

#include <gtest/gtest.h>

namespace xpsrender {
namespace {

TEST(KoreanCodes, MapsTheCodePageAndItsBestFits) {
  struct Case {
    char16_t character;
    // 0 means the character has no code; values below 0x100 are single-byte codes.
    std::uint16_t code;
  };
  // The private-use cases pin both ends of two 94-code rows: 0xE000 + 93 = 0xE05D gives 0xC9A1 +
  // 93 = 0xC9FE, and 0xE05E starts again at 0xFEA1.
  for (const Case& c : {
           Case{u'A', 0x41},
           Case{0x80, 0x80},
           Case{0xAC00, 0xB0A1},  // Hangul in KS X 1001
           Case{0xAC02, 0x8141},  // and in the extension
           Case{0xD79D, 0xC8FE},
           Case{0xD7A3, 0xC652},
           Case{0x4E00, 0xECE9},
           Case{0x4E02, 0},
           Case{0xFF21, 0xA3C1},
           Case{0xFF3C, 0xA1AC},
           Case{0xFF3E, 0xA3DE},
           Case{0xFF5E, 0xA2A6},
           Case{0x3041, 0xAAA1},
           Case{0x30F6, 0xABF6},
           Case{0x20A9, 0x5C},
           Case{0xF8F7, 0xFF},
           Case{0xE000, 0xC9A1},
           Case{0xE05D, 0xC9FE},
           Case{0xE05E, 0xFEA1},
           Case{0xE0BB, 0xFEFE},
           Case{0xE0BC, 0},
           Case{0xF900, 0xCBD0},
           Case{0xF600, 0},
           // best fits
           Case{0x00C0, 0x41},
           Case{0x1E09, 'c'},
           Case{0x1100, 0xA4A1},
           Case{0xFFA1, 0xA4A1},
           Case{0xFA10, 0xF5C0},
           Case{0x24B6, 0xA8CD},
       }) {
    // The cast is needed because C++20 deletes streaming a char16_t to a narrow stream.
    EXPECT_EQ(UnicodeToKSX1001(c.character), c.code) << std::hex << static_cast<int>(c.character);
  }
}

TEST(KoreanCodes, ConvertsOnlyForTheWansungCharacterMap) {
  EXPECT_EQ(XPSMapWansungChar(3, 5, 0xAC00), 0xB0A1U);
  EXPECT_EQ(XPSMapWansungChar(3, 5, 0x4E02), 0U);   // no code: the missing glyph
  // The low 16 bits are 0xAC00, so narrowing before the range check would wrongly give 0xB0A1.
  EXPECT_EQ(XPSMapWansungChar(3, 5, 0x1AC00), 0U);  // nothing beyond the basic plane
  EXPECT_EQ(XPSMapWansungChar(3, 5, 0x1F600), 0U);
  // Under any other pair tested here the character comes back unchanged, even above 0xFFFF.
  EXPECT_EQ(XPSMapWansungChar(3, 1, 0xAC00), 0xAC00U);
  EXPECT_EQ(XPSMapWansungChar(0xFFFFFFFF, 0xFFFFFFFF, 0x1F600), 0x1F600U);
}

}  // namespace
}  // namespace xpsrender
