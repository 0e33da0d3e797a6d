#include "font/font_part.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string_view>

#include "base/bytes.h"
#include "font_fixture.h"

namespace xpsrender {
namespace {

constexpr std::string_view kPart = "/Resources/0B6C1C5F-0E0C-4A8E-9D3E-0A1B2C3D4E5F.odttf";

TEST(FontPart, RestoresTheFirst32BytesWithTheGuidOfTheName) {
  std::vector<std::uint8_t> bytes(40);
  std::iota(bytes.begin(), bytes.end(), 0);
  const auto plain = bytes;
  ASSERT_TRUE(XPSDeobfuscateFont(bytes, kPart));
  const std::uint8_t key[16] = {0x5F, 0x4E, 0x3D, 0x2C, 0x1B, 0x0A, 0x3E, 0x9D,
                                0x8E, 0x4A, 0x0C, 0x0E, 0x5F, 0x1C, 0x6C, 0x0B};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    EXPECT_EQ(bytes[i], i < 32 ? plain[i] ^ key[i % 16] : plain[i]) << i;
  }

  // Short parts, and names of other cases and without an extension.
  std::vector<std::uint8_t> shortPart = {1, 2, 3};
  ASSERT_TRUE(XPSDeobfuscateFont(shortPart, "0b6c1c5f-0e0c-4a8e-9d3e-0a1b2c3d4e5f"));
  EXPECT_EQ(shortPart, (std::vector<std::uint8_t>{1 ^ 0x5F, 2 ^ 0x4E, 3 ^ 0x3D}));
}

// The GUID as writers name the part: in either case, in braces (percent-encoded in a part name)
// or not, with or without dashes, with or without an extension, and with more before the extension.
TEST(FontPart, TakesTheGuidAtTheStartOfTheName) {
  for (const std::string_view name : {
           "/Resources/0b6c1c5f-0e0c-4a8e-9d3e-0a1b2c3d4e5f.ODTTF",
           "/Resources/%7B0B6C1C5F-0E0C-4A8E-9D3E-0A1B2C3D4E5F%7D.odttf",
           "/Resources/%7b0b6c1c5f-0e0c-4a8e-9d3e-0a1b2c3d4e5f%7d.odttf",
           "{0B6C1C5F-0E0C-4A8E-9D3E-0A1B2C3D4E5F}.odttf",
           "/Resources/%7B0B6C1C5F-0E0C-4A8E-9D3E-0A1B2C3D4E5F%7D",
           "/Resources/0B6C1C5F-0E0C-4A8E-9D3E-0A1B2C3D4E5F",
           "/Resources/0B6C1C5F-0E0C-4A8E-9D3E-0A1B2C3D4E5Fx",
           "/Resources/0B6C1C5F-0E0C-4A8E-9D3E-0A1B2C3D4E5F_1.odttf",
           "/Resources/0B6C1C5F-0E0C-4A8E-9D3E-0A1B2C3D4E5F-Bold.odttf",
           "/Resources/0B6C1C5F0E0C4A8E9D3E0A1B2C3D4E5F.odttf",
           "/Resources/%7B0b6c1c5f0e0c4a8e9d3e0a1b2c3d4e5f%7D.odttf",
       }) {
    std::vector<std::uint8_t> bytes(33, 0);
    ASSERT_TRUE(XPSDeobfuscateFont(bytes, name)) << name;
    EXPECT_EQ(bytes[0], 0x5F) << name;
    EXPECT_EQ(bytes[15], 0x0B) << name;
    EXPECT_EQ(bytes[31], 0x0B) << name;
    EXPECT_EQ(bytes[32], 0) << name;
  }
}

TEST(FontPart, LeavesPartsWhoseNamesAreNoGuid) {
  for (const std::string_view name : {
           "/Resources/font.odttf",
           "/Resources/0B6C1C5F-0E0C-4A8E-9D3E-0A1B2C3D4E5",           // too short
           "/Resources/x0B6C1C5F-0E0C-4A8E-9D3E-0A1B2C3D4E5F.odttf",   // not at the start
           "/Resources/%7B0B6C1C5F-0E0C-4A8E-9D3E-0A1B2C3D4E5.odttf",  // too short in braces
           "/Resources/0B6C1C5F0-E0C-4A8E-9D3E-0A1B2C3D4E5F.odttf",    // a dash misplaced
           "/Resources/0B6C1C5F-0E0C-4A8E-9D3E-0A1B2C3DXE5F.odttf",    // not hexadecimal
           "/0B6C1C5F-0E0C-4A8E-9D3E-0A1B2C3D4E5F/font.odttf",         // a folder
           "/Resources/0B6C1C5F0E0C4A8E9D3E0A1B2C3D4E5.odttf",         // too short without dashes
           "/Resources/0B6C1C5F0E0C-4A8E-9D3E-0A1B2C3D4E5F.odttf",     // some dashes only
       }) {
    std::vector<std::uint8_t> bytes(32, 0x55);
    EXPECT_FALSE(XPSDeobfuscateFont(bytes, name)) << name;
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(32, 0x55)) << name;
  }
}

// A writer that stored its font plain may still name it as an obfuscated one. Under a variant of the
// GUID the bytes stay as they are when they already begin as a font, and are restored otherwise;
// under the GUID's own form they are always restored.
TEST(FontPart, LeavesAPlainFontUnderAVariantOfTheGuid) {
  const auto plain = test::readFile(test::kDejaVuSans);
  for (const std::string_view name : {
           "/Resources/%7B0B6C1C5F-0E0C-4A8E-9D3E-0A1B2C3D4E5F%7D.odttf",
           "{0B6C1C5F-0E0C-4A8E-9D3E-0A1B2C3D4E5F}.odttf",
           "/Resources/0B6C1C5F0E0C4A8E9D3E0A1B2C3D4E5F.odttf",
           "/Resources/0B6C1C5F0E0C4A8E9D3E0A1B2C3D4E5F89ABCDEF.odttf",
           "/Resources/0B6C1C5F-0E0C-4A8E-9D3E-0A1B2C3D4E5F_1.odttf",
           "/Resources/0B6C1C5F-0E0C-4A8E-9D3E-0A1B2C3D4E5F-Bold.odttf",
       }) {
    for (const std::string_view signature : {std::string_view("\0\1\0\0", 4), std::string_view("OTTO"),
                                             std::string_view("true"), std::string_view("ttcf")}) {
      std::vector<std::uint8_t> bytes(40, 0x55);
      std::copy(signature.begin(), signature.end(), bytes.begin());
      const auto stored = bytes;
      EXPECT_FALSE(XPSDeobfuscateFont(bytes, name)) << name << " " << signature;
      EXPECT_EQ(bytes, stored) << name << " " << signature;
    }
    auto obfuscated = plain;
    ASSERT_TRUE(XPSDeobfuscateFont(obfuscated, kPart));
    ASSERT_TRUE(XPSDeobfuscateFont(obfuscated, name)) << name;
    EXPECT_EQ(obfuscated, plain) << name;
  }
  for (const std::string_view name : {kPart, std::string_view("/Resources/0b6c1c5f-0e0c-4a8e-9d3e-0a1b2c3d4e5f"),
                                      std::string_view("0B6C1C5F-0E0C-4A8E-9D3E-0A1B2C3D4E5F.ttf")}) {
    auto bytes = plain;
    ASSERT_TRUE(XPSDeobfuscateFont(bytes, name)) << name;
    EXPECT_NE(bytes, plain) << name;
    EXPECT_EQ(bytes[0], plain[0] ^ 0x5F) << name;
  }
}

TEST(FontPart, AnObfuscatedFontDrawsAsThePlainOne) {
  const auto plain = test::readFile(test::kDejaVuSans);
  auto obfuscated = plain;
  ASSERT_TRUE(XPSDeobfuscateFont(obfuscated, kPart));  // the same XOR hides it
  ASSERT_NE(obfuscated, plain);

  pmContext memory;
  test::FreeTypeSwitch fonts(memory);
  auto hidden = test::makeFont(memory, obfuscated);
  FRSSwitch::Handle handle;
  ASSERT_EQ(fonts.fonts.FRSpclfindfont(hidden, handle), FRSResult::Ok);
  EXPECT_NE(fonts.fonts.FRSsetDirBoldOblFont(handle, test::upright(30)), FRSResult::Ok);

  auto restored = obfuscated;
  ASSERT_TRUE(XPSDeobfuscateFont(restored, kPart));
  ASSERT_EQ(restored, plain);
  auto font = test::makeFont(memory, restored);
  ASSERT_EQ(fonts.fonts.FRSpclfindfont(font, handle), FRSResult::Ok);
  ASSERT_EQ(fonts.fonts.FRSsetDirBoldOblFont(handle, test::upright(30)), FRSResult::Ok);
  RenderedGlyph rendered;
  ASSERT_EQ(fonts.fonts.FRSripchar('Q', rendered), FRSResult::Ok);
  EXPECT_EQ(test::pictureOf(*rendered.glyph), test::ReferenceRenderer(plain, 30).character('Q'));
}

// A font of one table directory whose character-map table has the given subtables.
std::vector<std::uint8_t> fontWithCharmaps(const std::vector<CharmapId>& subtables) {
  std::vector<std::uint8_t> font = {0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0,  0, 0, 'c', 'm',
                                    'a',  'p',  0,    0,    0,    0,    0, 0, 0, 28, 0, 0, 0,   0};
  font.insert(font.end(), {0, 0, 0, static_cast<std::uint8_t>(subtables.size())});
  for (const CharmapId& id : subtables) {
    font.insert(font.end(),
                {0, static_cast<std::uint8_t>(id.platform), 0, static_cast<std::uint8_t>(id.encoding), 0, 0, 0, 0});
  }
  return font;
}

TEST(FontPart, ProbesTheCharacterMapOfTrueTypeFonts) {
  EXPECT_EQ(XPSFontGetFirstCmap(fontWithCharmaps({{3, 5}})), (CharmapId{3, 5}));
  EXPECT_EQ(XPSFontGetFirstCmap(fontWithCharmaps({{3, 5}, {3, 1}})), kSeveralCharmaps);
  EXPECT_EQ(XPSFontGetFirstCmap(test::readFile(test::kDejaVuSans)), kSeveralCharmaps);
  EXPECT_EQ(XPSFontGetFirstCmap(test::readFile(test::kCantarell)), std::nullopt);  // "OTTO"

  // Whatever is cut off counts as missing.
  const auto whole = fontWithCharmaps({{3, 5}});
  for (std::size_t length = 0; length < 36; ++length) {  // 36 bytes hold the first subtable's ids
    EXPECT_EQ(XPSFontGetFirstCmap(ByteSpan(whole).first(length)), std::nullopt) << length;
  }
  auto farOff = whole;
  farOff[20] = 0x7F;
  EXPECT_EQ(XPSFontGetFirstCmap(farOff), std::nullopt);
}

// A collection's face is probed through its own table directory.
TEST(FontPart, ProbesTheCharacterMapOfTheFaceOfACollection) {
  const auto withLength = [](std::vector<std::uint8_t> font) {
    font[27] = static_cast<std::uint8_t>(font.size() - 28);  // the one table's length, which the collection copies
    return font;
  };
  const auto collection =
      test::makeCollection({withLength(fontWithCharmaps({{3, 1}, {3, 10}})), withLength(fontWithCharmaps({{3, 5}})),
                            test::readFile(test::kCantarell)});
  const struct {
    std::uint32_t face;
    std::optional<CharmapId> expected;
  } cases[] = {
      {0, kSeveralCharmaps},      {1, CharmapId{3, 5}}, {2, std::nullopt},  // a CFF face, as a font of its own
      {3, std::nullopt},                                                    // no such face
      {0xFFFFFFFF, std::nullopt},
  };
  for (const auto& test : cases) EXPECT_EQ(XPSFontGetFirstCmap(collection, test.face), test.expected) << test.face;
  for (std::size_t length = 0; length < 16; ++length)  // the header, the offsets and the second's directory cut off
    EXPECT_EQ(XPSFontGetFirstCmap(ByteSpan(collection).first(length), 1), std::nullopt) << length;
}

std::uint32_t wordAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return loadBigEndian<std::uint32_t>(&bytes[at]);
}

void setWord(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  test::putBigEndian(bytes, at, value, 4);
}

// Where the directory record of table `tag` lies in a single font.
std::size_t recordOf(const std::vector<std::uint8_t>& font, std::string_view tag) {
  const std::size_t tables = std::size_t{font[4]} << 8 | font[5];
  for (std::size_t t = 0; t < tables; ++t) {
    if (std::string_view(reinterpret_cast<const char*>(&font[12 + 16 * t]), 4) == tag) return 12 + 16 * t;
  }
  return 0;
}

// DejaVu Sans with its outlines copied to the end of the file, under a length `overrun` bytes too
// long, as writers leave it when they count the last table's padding and do not write it.
std::vector<std::uint8_t> outlinesPastTheEnd(std::uint32_t overrun) {
  auto font = test::readFile(test::kDejaVuSans);
  const std::size_t glyf = recordOf(font, "glyf");
  const std::uint32_t offset = wordAt(font, glyf + 8);
  const std::uint32_t length = wordAt(font, glyf + 12);
  const auto end = static_cast<std::uint32_t>(font.size());
  font.insert(font.end(), font.begin() + offset, font.begin() + offset + length);
  setWord(font, glyf + 8, end);
  setWord(font, glyf + 12, length + overrun);
  return font;
}

// The outlines of a table that runs past the end stay drawable: the font draws as the whole font.
TEST(FontPart, EndsTablesThatRunPastThePartAtItsEnd) {
  const auto plain = test::readFile(test::kDejaVuSans);
  const std::uint32_t length = wordAt(plain, recordOf(plain, "glyf") + 12);
  const auto reference = test::ReferenceRenderer(plain, 30).character('Q');
  pmContext memory;
  test::FreeTypeSwitch fonts(memory);
  const auto drawQ = [&](const std::vector<std::uint8_t>& bytes) {
    auto font = test::makeFont(memory, bytes);
    FRSSwitch::Handle handle;
    EXPECT_EQ(fonts.fonts.FRSpclfindfont(font, handle), FRSResult::Ok);
    EXPECT_EQ(fonts.fonts.FRSsetDirBoldOblFont(handle, test::upright(30)), FRSResult::Ok);
    RenderedGlyph rendered;
    EXPECT_EQ(fonts.fonts.FRSripchar('Q', rendered), FRSResult::Ok);
    return rendered.glyph ? test::pictureOf(*rendered.glyph) : test::Picture{};
  };
  for (const std::uint32_t overrun : {1u, 3u, 100000u}) {
    auto font = outlinesPastTheEnd(overrun);
    ASSERT_NE(drawQ(font), reference) << overrun;  // the technology alone drops the outlines
    XPSFontTrimTables(font);
    EXPECT_EQ(wordAt(font, recordOf(font, "glyf") + 12), length) << overrun;
    EXPECT_EQ(drawQ(font), reference) << overrun;
  }
}

TEST(FontPart, LeavesTablesWithinThePartAndThoseThatStartPastIt) {
  const auto font = outlinesPastTheEnd(0);
  auto trimmed = font;
  XPSFontTrimTables(trimmed);
  EXPECT_EQ(trimmed, font);

  auto farOff = font;
  setWord(farOff, recordOf(farOff, "glyf") + 8, static_cast<std::uint32_t>(font.size() + 1));
  trimmed = farOff;
  XPSFontTrimTables(trimmed);
  EXPECT_EQ(trimmed, farOff);

  // A directory cut off anywhere is read no further than the part.
  const auto small = fontWithCharmaps({{3, 5}});
  for (std::size_t length = 0; length <= small.size(); ++length) {
    std::vector<std::uint8_t> cut(small.begin(), small.begin() + static_cast<std::ptrdiff_t>(length));
    XPSFontTrimTables(cut);
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), small.begin())) << length;
  }
}

// A collection's face has its own directory; a table of the last face runs past the end.
TEST(FontPart, EndsTheTablesOfTheFaceOfACollection) {
  auto last = fontWithCharmaps({{3, 1}});
  last[27] = static_cast<std::uint8_t>(last.size() - 28);
  auto collection = test::makeCollection({test::readFile(test::kCantarell), last});
  const std::size_t record = wordAt(collection, 16) + 12;  // the second face's one table
  const std::uint32_t length = wordAt(collection, record + 12);
  ASSERT_EQ(wordAt(collection, record + 8) + length, collection.size());
  setWord(collection, record + 12, length + 5);
  const auto before = collection;
  XPSFontTrimTables(collection, 0);
  EXPECT_EQ(collection, before);  // the first face's tables all lie within the part
  XPSFontTrimTables(collection, 1);
  EXPECT_EQ(wordAt(collection, record + 12), length);
  setWord(collection, record + 12, length + 5);
  EXPECT_EQ(collection, before);  // and nothing else changed
}

}  // namespace
}  // namespace xpsrender
