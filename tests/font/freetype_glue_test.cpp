#include "font/freetype_glue.h"

#include <ft2build.h>
#include FT_GLYPH_H
#include FT_OUTLINE_H
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "font/font_data.h"
#include "font/freetype_library.h"

#include "font_fixture.h"
#include "support/failing_heap.h"

namespace xpsrender {
namespace {

using test::FreeTypeSwitch;
using test::Picture;
using test::ReferenceRenderer;
using test::upright;

// Selects the font, renders one key and answers its picture.
struct Renderer {
  Renderer(const std::vector<std::uint8_t>& bytes, const FontSelection& selection, std::uint32_t face = 0)
      : fonts(memory), font(test::makeFont(memory, bytes, face)) {
    EXPECT_EQ(fonts.installed, FRSResult::Ok);
    EXPECT_EQ(fonts.fonts.FRSpclfindfont(font, handle), FRSResult::Ok);
    selected = fonts.fonts.FRSsetDirBoldOblFont(handle, selection);
  }

  FRSResult render(std::int32_t key) { return fonts.fonts.FRSripchar(key, rendered); }
  Picture picture(std::int32_t key) {
    EXPECT_EQ(render(key), FRSResult::Ok) << key;
    return rendered.glyph != nullptr ? test::pictureOf(*rendered.glyph) : Picture{};
  }

  pmContext memory;
  FreeTypeSwitch fonts;
  std::shared_ptr<FontData> font;
  FRSSwitch::Handle handle;
  FRSResult selected = FRSResult::Failed;
  RenderedGlyph rendered;
};

std::int32_t glyphKey(FT_UInt index) { return -static_cast<std::int32_t>(index); }

TEST(FreeTypeGlue, RendersWhatFreeTypeItselfRendersInEveryFormat) {
  const auto sans = test::readFile(test::kDejaVuSans);
  const auto serif = test::readFile(test::kDejaVuSerif);
  const auto collection = test::makeCollection({sans, serif});
  struct Case {
    const char* name;
    std::vector<std::uint8_t> font;
    std::uint32_t face;
    const std::vector<std::uint8_t>& reference;
  };
  const Case cases[] = {
      {"TrueType", sans, 0, sans},
      {"CFF", test::readFile(test::kCantarell), 0, {}},
      {"collection, first face", collection, 0, sans},
      {"collection, second face", collection, 1, serif},
  };
  for (const Case& c : cases) {
    const auto& reference = c.reference.empty() ? c.font : c.reference;
    for (const float em : {13.0f, 50.0f, 200.0f}) {
      SCOPED_TRACE(testing::Message() << c.name << " at " << em);
      Renderer ours(c.font, upright(em), c.face);
      ASSERT_EQ(ours.selected, FRSResult::Ok);
      ReferenceRenderer theirs(reference, em);
      for (const char32_t character : U"agM&@\u00e9") {
        const Picture picture = ours.picture(static_cast<std::int32_t>(character));
        EXPECT_GT(picture.count(), 0);
        EXPECT_EQ(picture, theirs.character(character)) << static_cast<std::uint32_t>(character);
      }
    }
  }
}

// Every fifth glyph of two fonts, upright, turned, slanted, squeezed and sideways, at small, text
// and heading sizes, is word for word the bitmap that FreeType renders from its own copy of the
// glyph as loaded in the same face: bit 31 - x % 32 of word x / 32 of a row is pixel x, the bits
// right of the width are clear, and the offsets are the bitmap's. A glyph that FreeType leaves
// empty is empty.
TEST(FreeTypeGlue, BitmapsAreFreeTypesOwnWordForWord) {
  constexpr FT_Int32 kFlags =
      FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH | FT_LOAD_LINEAR_DESIGN | FT_LOAD_TARGET_MONO;
  const struct {
    const char* name;
    GlyphMatrix m;  // per em
    bool sideways;
  } shapes[] = {
      {"upright", {1, 0, 0, -1, 0, 0}, false},      {"turned", {0.866f, -0.5f, -0.5f, -0.866f, 0, 0}, false},
      {"slanted", {1, 0, -0.33f, -1, 0, 0}, false}, {"squeezed", {0.5f, 0, 0, -1.25f, 0, 0}, false},
      {"sideways", {1, 0, 0, -1, 0, 0}, true},
  };
  int compared = 0;
  for (const char* path : {test::kDejaVuSans, test::kDejaVuSerif}) {
    const auto bytes = test::readFile(path);
    for (const float em : {9.0f, 33.0f, 100.0f}) {
      for (const auto& shape : shapes) {
        SCOPED_TRACE(testing::Message() << path << " at " << em << ", " << shape.name);
        FontSelection selection = upright(em, 300);
        const GlyphMatrix& m = shape.m;
        selection.glyphMatrix = {m.a * em, m.b * em, m.c * em, m.d * em, 0, 0};
        selection.sideways = shape.sideways;
        selection.sidewaysMatrix = {0, -em, -em, 0, 0, 0};
        Renderer ours(bytes, selection);
        ASSERT_EQ(ours.selected, FRSResult::Ok);
        const FT_Long glyphs = ours.font->face().get()->num_glyphs;
        for (FT_Long index = 0; index < glyphs; index += 5) {
          ASSERT_EQ(ours.render(glyphKey(static_cast<FT_UInt>(index))), FRSResult::Ok);
          const PDIGlyph& glyph = *ours.rendered.glyph;
          if (glyph.kind != GlyphKind::Bitmap && glyph.kind != GlyphKind::Empty) continue;
          const FT_Face face = ours.font->face().get();
          const FT_Int32 flags = kFlags | (shape.sideways ? FT_LOAD_VERTICAL_LAYOUT : 0);
          ASSERT_EQ(FT_Load_Glyph(face, static_cast<FT_UInt>(index), flags), 0);
          FT_Glyph copy = nullptr;
          ASSERT_EQ(FT_Get_Glyph(face->glyph, &copy), 0);
          ASSERT_EQ(FT_Glyph_To_Bitmap(&copy, FT_RENDER_MODE_MONO, nullptr, 1), 0);
          const auto* theirs = reinterpret_cast<FT_BitmapGlyph>(copy);
          const FT_Bitmap& bitmap = theirs->bitmap;
          // An outline of no width or height on the pixel grid draws nothing, where FreeType would
          // give it a pixel.
          FT_BBox box;
          FT_Outline_Get_CBox(&face->glyph->outline, &box);
          const bool collapsed =
              (box.xMin & -64) == ((box.xMax + 63) & -64) || (box.yMin & -64) == ((box.yMax + 63) & -64);
          if (bitmap.width == 0 || bitmap.rows == 0 || collapsed) {
            EXPECT_EQ(glyph.kind, GlyphKind::Empty) << index;
            FT_Done_Glyph(copy);
            continue;
          }
          ASSERT_EQ(glyph.kind, GlyphKind::Bitmap) << index;
          EXPECT_EQ(glyph.width, bitmap.width) << index;
          EXPECT_EQ(glyph.rows, bitmap.rows) << index;
          if (!shape.sideways) {
            EXPECT_EQ(glyph.xOffset, theirs->left) << index;
            EXPECT_EQ(glyph.yOffset, -theirs->top) << index;
          }
          const std::size_t rowWords = (bitmap.width + 31) / 32;
          ASSERT_EQ(glyph.words.size(), rowWords * bitmap.rows) << index;
          int wrong = 0;
          for (unsigned y = 0; y < bitmap.rows; ++y)
            for (std::size_t w = 0; w < rowWords; ++w) {
              std::uint32_t expected = 0;
              for (unsigned b = 0; b < 32; ++b) {
                const std::size_t x = w * 32 + b;
                const bool ink = x < bitmap.width && (bitmap.buffer[y * bitmap.pitch + x / 8] >> (7 - x % 8) & 1) != 0;
                expected |= std::uint32_t{ink} << (31 - b);
              }
              wrong += glyph.words[y * rowWords + w] != expected;
            }
          EXPECT_EQ(wrong, 0) << index;
          FT_Done_Glyph(copy);
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 20000);
}

TEST(FreeTypeGlue, GlyphIndicesDrawWhatTheirCharactersDraw) {
  const auto sans = test::readFile(test::kDejaVuSans);
  Renderer ours(sans, upright(40));
  ReferenceRenderer theirs(sans, 40);
  const FT_UInt index = FT_Get_Char_Index(theirs.face(), 'R');
  EXPECT_EQ(ours.picture(glyphKey(index)), ours.picture('R'));
  EXPECT_EQ(ours.picture(glyphKey(index)), theirs.glyph(index));

  // Past the font's glyphs, and for a character the font lacks: the missing glyph.
  const Picture missing = ours.picture(0);
  EXPECT_GT(missing.count(), 0);
  EXPECT_EQ(ours.picture(glyphKey(static_cast<FT_UInt>(theirs.face()->num_glyphs))), missing);
  EXPECT_EQ(ours.picture(std::numeric_limits<std::int32_t>::min()), missing);
  EXPECT_EQ(ours.picture(0x10FFFD), missing);

  // Characters beyond the basic plane come through the full Unicode map.
  const FT_UInt astral = FT_Get_Char_Index(theirs.face(), 0x1D538);
  ASSERT_NE(astral, 0U);
  EXPECT_EQ(ours.picture(0x1D538), theirs.glyph(astral));
}

// DejaVu Sans with every character map marked as a symbol map (platform 3, encoding 0).
std::vector<std::uint8_t> asSymbolFont(std::vector<std::uint8_t> font) {
  const std::size_t tables = loadBigEndian<std::uint16_t>(&font[4]);
  for (std::size_t t = 0; t < tables; ++t) {
    const std::uint8_t* record = &font[12 + 16 * t];
    if (std::string_view(reinterpret_cast<const char*>(record), 4) != "cmap") continue;
    const std::size_t cmap = loadBigEndian<std::uint32_t>(record + 8);
    for (std::size_t e = 0; e < loadBigEndian<std::uint16_t>(&font[cmap + 2]); ++e) {
      std::uint8_t* encoding = &font[cmap + 4 + 8 * e];
      encoding[0] = 0, encoding[1] = 3, encoding[2] = 0, encoding[3] = 0;
    }
  }
  return font;
}

TEST(FreeTypeGlue, SymbolFontsFindTheirCharactersFromF000On) {
  const auto sans = test::readFile(test::kDejaVuSans);
  Renderer symbol(asSymbolFont(sans), upright(40));
  ASSERT_EQ(symbol.selected, FRSResult::Ok);
  ReferenceRenderer theirs(sans, 40);
  ASSERT_EQ(FT_Get_Char_Index(theirs.face(), 0x6C5), 0U);
  EXPECT_EQ(symbol.picture(0x6C5), theirs.character(0xF6C5));
  EXPECT_EQ(symbol.picture('A'), theirs.character('A'));
}

void putBigEndian(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * (count - 1 - i)));
}

// A character-map subtable: its platform, encoding and bytes.
struct CharmapTable {
  std::uint16_t platform, encoding;
  std::vector<std::uint8_t> bytes;
};

// DejaVu Sans with the given character maps in place of its own, and no glyph names, from which
// FreeType would make a Unicode map; or with its glyph names but for those of `unnamed`.
std::vector<std::uint8_t> withCharmaps(std::vector<std::uint8_t> font, const std::vector<CharmapTable>& maps,
                                       bool glyphNames = false, const std::vector<FT_UInt>& unnamed = {}) {
  const std::size_t cmap = font.size();
  std::size_t at = 4 + 8 * maps.size();
  font.resize(cmap + at);
  putBigEndian(font, cmap + 2, static_cast<std::uint32_t>(maps.size()), 2);
  for (std::size_t m = 0; m < maps.size(); ++m) {
    putBigEndian(font, cmap + 4 + 8 * m, maps[m].platform, 2);
    putBigEndian(font, cmap + 6 + 8 * m, maps[m].encoding, 2);
    putBigEndian(font, cmap + 8 + 8 * m, static_cast<std::uint32_t>(at), 4);
    font.insert(font.end(), maps[m].bytes.begin(), maps[m].bytes.end());
    at += maps[m].bytes.size();
  }
  const std::size_t tables = loadBigEndian<std::uint16_t>(&font[4]);
  for (std::size_t t = 0; t < tables; ++t) {
    const std::size_t record = 12 + 16 * t;
    const std::string_view tag(reinterpret_cast<const char*>(&font[record]), 4);
    if (tag == "cmap") {
      putBigEndian(font, record + 8, static_cast<std::uint32_t>(cmap), 4);
      putBigEndian(font, record + 12, static_cast<std::uint32_t>(font.size() - cmap), 4);
    } else if (tag == "post") {
      const std::size_t post = loadBigEndian<std::uint32_t>(&font[record + 8]);
      if (!glyphNames) putBigEndian(font, post, 0x00030000, 4);
      for (const FT_UInt glyph : unnamed) putBigEndian(font, post + 34 + 2 * glyph, 0, 2);  // ".notdef"
    }
  }
  return font;
}

// A Macintosh map (platform 1, encoding 0) of format 6 over all 256 codes, from the given codes to
// glyphs; the others have none.
CharmapTable macintoshMap(const std::vector<std::pair<std::uint8_t, FT_UInt>>& glyphs) {
  CharmapTable map{1, 0, std::vector<std::uint8_t>(10 + 2 * 256)};
  putBigEndian(map.bytes, 0, 6, 2);
  putBigEndian(map.bytes, 2, 10 + 2 * 256, 2);
  putBigEndian(map.bytes, 8, 256, 2);  // first code 0, 256 codes
  for (const auto& [code, glyph] : glyphs) putBigEndian(map.bytes, 10 + 2 * code, glyph, 2);
  return map;
}

// The map of variation sequences (platform 0, encoding 5, format 14), here of none.
const CharmapTable kVariationSequences{0, 5, {0, 14, 0, 0, 0, 10, 0, 0, 0, 0}};

// Such a font is indexed by Mac OS Roman codes: a character above ASCII draws through its code
// in that set, and one that the set lacks draws the missing glyph, not the glyph of its own value.
TEST(FreeTypeGlue, MacintoshFontsFindTheirCharactersByTheirMacRomanCodes) {
  const auto sans = test::readFile(test::kDejaVuSans);
  ReferenceRenderer theirs(sans, 40);
  struct Case {
    std::uint8_t code;
    FT_ULong character;
  };
  constexpr Case kCases[] = {
      {'A', 'A'}, {0x8E, 0xE9}, {0xA4, 0xA7}, {0xA5, 0x2022}, {0xBD, 0x3A9}, {0xD2, 0x201C}, {0xDB, 0x20AC},
  };
  std::vector<std::pair<std::uint8_t, FT_UInt>> glyphs;
  for (const Case& c : kCases) glyphs.emplace_back(c.code, FT_Get_Char_Index(theirs.face(), c.character));
  Renderer mac(withCharmaps(sans, {macintoshMap(glyphs)}), upright(40));
  ASSERT_EQ(mac.selected, FRSResult::Ok);
  for (const Case& c : kCases) {
    ASSERT_NE(FT_Get_Char_Index(theirs.face(), c.character), 0U) << c.character;
    EXPECT_EQ(mac.picture(static_cast<std::int32_t>(c.character)), theirs.character(c.character)) << c.character;
  }
  const Picture missing = mac.picture(0);
  EXPECT_EQ(mac.picture(0xA4), missing);  // not in the set; its value is the code of the section sign
  EXPECT_EQ(mac.picture(0x3B1), missing);
}

TEST(FreeTypeGlue, AdvancesFollowTheMatrixAndBoldLengthensThem) {
  const auto sans = test::readFile(test::kDejaVuSans);
  ReferenceRenderer theirs(sans, 100);
  ASSERT_EQ(FT_Load_Char(theirs.face(), 'W', FT_LOAD_NO_SCALE), 0);
  const double units = theirs.face()->glyph->metrics.horiAdvance;  // font units: 2048 to the em

  Renderer plain(sans, upright(100));
  ASSERT_EQ(plain.render('W'), FRSResult::Ok);
  EXPECT_NEAR(plain.rendered.advance.x, units / 2048 * 100, 1e-3);
  EXPECT_EQ(plain.rendered.advance.y, 0);
  const Picture plainPicture = test::pictureOf(*plain.rendered.glyph);

  FontSelection bold = upright(100);
  bold.bold = true;
  Renderer emboldened(sans, bold);
  ASSERT_EQ(emboldened.render('W'), FRSResult::Ok);
  // 2048 × 656 / 32768 = 41 font units more.
  EXPECT_NEAR(emboldened.rendered.advance.x, (units + 41) / 2048 * 100, 1e-3);
  // One fiftieth of the em on either side.
  const Picture boldPicture = test::pictureOf(*emboldened.rendered.glyph);
  EXPECT_NEAR(emboldened.rendered.glyph->width, plain.rendered.glyph->width + 2, 1);
  EXPECT_GT(boldPicture.count(), plainPicture.count() * 1.1);

  // A rotated and mirrored matrix turns the advance with it.
  FontSelection turned;
  turned.glyphMatrix = {0, 100, 100, 0, 0, 0};
  Renderer rotated(sans, turned);
  ASSERT_EQ(rotated.render('W'), FRSResult::Ok);
  EXPECT_NEAR(rotated.rendered.advance.x, 0, 1e-3);
  EXPECT_NEAR(rotated.rendered.advance.y, units / 2048 * 100, 1e-3);
}

// With glyph names, FreeType gives a Macintosh font a Unicode map made from them, which comes first;
// a character whose glyph has no name that tells it is still found through the font's own map.
TEST(FreeTypeGlue, MacintoshFontsFindTheCharactersThatTheirGlyphNamesMiss) {
  const auto sans = test::readFile(test::kDejaVuSans);
  ReferenceRenderer theirs(sans, 40);
  const FT_UInt r = FT_Get_Char_Index(theirs.face(), 'R');
  const FT_UInt e = FT_Get_Char_Index(theirs.face(), 0xE9);
  ASSERT_NE(e, 0U);
  Renderer mac(withCharmaps(sans, {macintoshMap({{'R', r}, {0x8E, e}})}, true, {e}), upright(40));
  ASSERT_EQ(mac.selected, FRSResult::Ok);
  EXPECT_EQ(mac.picture('R'), theirs.character('R'));
  EXPECT_EQ(mac.picture(0xE9), theirs.character(0xE9));
  EXPECT_EQ(mac.picture(0x3B1), theirs.character(0x3B1));  // named, and in no Macintosh map
}

// A map of variation sequences, which maps no character by itself, is passed over: the font draws
// its characters through the map that follows, or, with no other map, its glyphs by index.
TEST(FreeTypeGlue, MapsOfVariationSequencesAreNoCharacterMaps) {
  const auto sans = test::readFile(test::kDejaVuSans);
  ReferenceRenderer theirs(sans, 40);
  const FT_UInt r = FT_Get_Char_Index(theirs.face(), 'R');
  Renderer mac(withCharmaps(sans, {kVariationSequences, macintoshMap({{'R', r}})}), upright(40));
  ASSERT_EQ(mac.selected, FRSResult::Ok);
  EXPECT_EQ(mac.picture('R'), theirs.character('R'));
  Renderer none(withCharmaps(sans, {kVariationSequences}), upright(40));
  ASSERT_EQ(none.selected, FRSResult::Ok);
  EXPECT_EQ(none.picture(glyphKey(r)), theirs.glyph(r));
}

// DejaVu Sans told to have `units` units to the em: its outlines and advances stay as they are.
std::vector<std::uint8_t> withUnitsPerEm(std::vector<std::uint8_t> font, std::uint16_t units) {
  const std::size_t tables = loadBigEndian<std::uint16_t>(&font[4]);
  for (std::size_t t = 0; t < tables; ++t) {
    const std::size_t record = 12 + 16 * t;
    if (std::string_view(reinterpret_cast<const char*>(&font[record]), 4) != "head") continue;
    putBigEndian(font, loadBigEndian<std::uint32_t>(&font[record + 8]) + 18, units, 2);
  }
  return font;
}

// Bold simulation lengthens the advance by 656 / 32768 of the em whatever the font's units: a
// font of 16 units to the em, or of 1000, gets all of it, not its whole units only.
TEST(FreeTypeGlue, BoldLengthensTheAdvanceByThePartOfTheEmAtEveryUnitsPerEm) {
  const auto sans = test::readFile(test::kDejaVuSans);
  for (const std::uint16_t units : {16, 1000, 2048, 16384}) {
    const auto font = withUnitsPerEm(sans, units);
    Renderer plain(font, upright(100));
    FontSelection selection = upright(100);
    selection.bold = true;
    Renderer bold(font, selection);
    ASSERT_EQ(plain.render('W'), FRSResult::Ok) << units;
    ASSERT_EQ(bold.render('W'), FRSResult::Ok) << units;
    EXPECT_NEAR(bold.rendered.advance.x - plain.rendered.advance.x, 100.0 * 656 / 32768, 1e-3) << units;
  }
}

// Bold simulation turns the contours of some faces round before it widens them (Cantarell's names
// are in UTF-16): every glyph of such a face, with cubic curves or quadratic ones, as a bitmap and
// as an outline, is drawn, with more ink than the plain glyph; a bitmap covers the plain one's.
TEST(FreeTypeGlue, BoldSimulationDrawsEveryGlyphOfEveryOutlineFormat) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> font;
  } fonts[] = {
      {"CFF", test::readFile(test::kCantarell)},
      {"TrueType", test::readFile(test::kDejaVuSans)},
  };
  for (const auto& font : fonts) {
    for (const float em : {40.0f, 2000.0f}) {
      FontSelection bold = upright(em);
      bold.bold = true;
      Renderer plain(font.font, upright(em));
      Renderer emboldened(font.font, bold);
      for (char32_t character = U'!'; character <= U'~'; ++character) {
        SCOPED_TRACE(testing::Message() << font.what << " at " << em << ": " << static_cast<char>(character));
        const auto key = static_cast<std::int32_t>(character);
        ASSERT_EQ(emboldened.render(key), FRSResult::Ok);
        const Picture boldPicture = test::pictureOf(*emboldened.rendered.glyph);
        const Picture plainPicture = plain.picture(key);
        EXPECT_GT(boldPicture.count(), plainPicture.count());
        // Hinting may move an edge by a pixel.
        const auto nearBold = [&](int x, int y) {
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
              if (boldPicture.at(x + dx, y + dy)) return true;
          return false;
        };
        int uncovered = 0;
        for (int y = plainPicture.top; y < plainPicture.top + plainPicture.height; ++y)
          for (int x = plainPicture.left; x < plainPicture.left + plainPicture.width; ++x)
            uncovered += plainPicture.at(x, y) && !nearBold(x, y) ? 1 : 0;
        if (em < 100) {
          EXPECT_EQ(uncovered, 0);
        }
      }
    }
  }
}

// The em in pixels at which a glyph's bitmap passes the limit, found by trying.
// The shape's matrices scaled to an em of `size` device pixels.
FontSelection scaled(FontSelection shape, float size) {
  for (GlyphMatrix* m : {&shape.glyphMatrix, &shape.sidewaysMatrix}) {
    *m = {m->a * size, m->b * size, m->c * size, m->d * size, 0, 0};
  }
  return shape;
}

float thresholdEm(const std::vector<std::uint8_t>& font, std::int32_t key, const FontSelection& shape) {
  float low = 200, high = 4000;
  while (high - low > 1) {
    const float em = (low + high) / 2;
    const FontSelection selection = scaled(shape, em);
    Renderer renderer(font, selection);
    EXPECT_EQ(renderer.render(key), FRSResult::Ok);
    (renderer.rendered.glyph->kind == GlyphKind::Bitmap ? low : high) = em;
  }
  return high;
}

TEST(FreeTypeGlue, LargeGlyphsBecomeOutlinesThatFillLikeTheBitmap) {
  const auto sans = test::readFile(test::kDejaVuSans);
  const float em = thresholdEm(sans, 'O', upright(1));
  Renderer ours(sans, upright(em));
  ASSERT_EQ(ours.render('O'), FRSResult::Ok);
  const PDIGlyph& outline = *ours.rendered.glyph;
  ASSERT_EQ(outline.kind, GlyphKind::FloatOutline);
  // Just past the limit: ((width + 15) / 8, even) bytes a row.
  EXPECT_GT(((outline.width + 1 + 15) >> 3 & ~1U) * (outline.rows + 1), kMaxBitmapBytes);
  EXPECT_EQ(ours.rendered.size, outline.sizeInBytes());

  const Picture filled = test::pictureOf(outline);
  const Picture reference = ReferenceRenderer(sans, em).character('O');
  EXPECT_GT(filled.count(), reference.count() / 2);
  EXPECT_EQ(test::differencesBeyond(filled, reference, 2), 0);

  // A copy keeps it whole.
  pmContext elsewhere;
  PDIGlyph copy;
  ASSERT_TRUE(outline.copyTo(elsewhere, copy));
  EXPECT_EQ(test::pictureOf(copy), filled);
  EXPECT_EQ(copy.sizeInBytes(), outline.sizeInBytes());

  // A pixel less and it stays a bitmap.
  Renderer smaller(sans, upright(em - 1));
  ASSERT_EQ(smaller.render('O'), FRSResult::Ok);
  EXPECT_EQ(smaller.rendered.glyph->kind, GlyphKind::Bitmap);
}

// A glyph too large for a bitmap is filled from its outline where FreeType's own bitmap of it would
// lie, whatever fraction of a pixel its outline's box starts at (slanted, the box's left edge falls
// anywhere): a glyph placed half a pixel off would differ along all its edges.
TEST(FreeTypeGlue, LargeGlyphsLieWhereTheirBitmapWould) {
  const auto sans = test::readFile(test::kDejaVuSans);
  FontSelection slanted = upright(1);
  slanted.glyphMatrix.c = 0.342f;  // x' = x + 0.342 y, as italic simulation slants
  for (const char character : {'O', 'H', 'W', '&'}) {
    const float threshold = thresholdEm(sans, character, slanted);
    for (const float em : {threshold, threshold + 0.3f, threshold * 1.17f + 0.61f}) {
      SCOPED_TRACE(testing::Message() << character << " at " << em);
      Renderer ours(sans, scaled(slanted, em));
      ASSERT_EQ(ours.render(character), FRSResult::Ok);
      ASSERT_EQ(ours.rendered.glyph->kind, GlyphKind::FloatOutline);
      const Picture filled = test::pictureOf(*ours.rendered.glyph);
      ReferenceRenderer reference(sans, em);
      FT_Matrix slant{0x10000, static_cast<FT_Fixed>(0.342f * 65536.0), 0, 0x10000};
      FT_Set_Transform(reference.face(), &slant, nullptr);
      const Picture expected = reference.character(static_cast<FT_ULong>(character));
      ASSERT_GT(expected.count(), 10000);
      // Curves are filled from their points, not as FreeType flattens them.
      EXPECT_LT(test::differencesBeyond(filled, expected, 0), expected.count() / 100);
    }
  }
}

// An application may stretch a glyph hundreds of times along its line with the transform of the
// element around it. Its advance, its width or its reach from the origin then passes 32767 pixels,
// which no copy or bitmap of FreeType's holds: it is drawn from its outline, which is the upright
// glyph's stretched, so each pixel of the upright glyph has the ink of the stretched glyph at the
// middle of its stretch.
TEST(FreeTypeGlue, GlyphsStretchedFarAcrossKeepTheirShape) {
  const auto sans = test::readFile(test::kDejaVuSans);
  constexpr int kStretch = 400;
  const struct {
    char32_t character;
    float em;
    bool drawn;
  } cases[] = {
      {U'W', 100, true},       // large enough to be an outline, and an advance of 40000 pixels
      {U'_', 200, true},       // few enough rows for a bitmap, but 40000 pixels wide
      {U'\u0332', 200, true},  // no advance, and ink 40000 pixels left of the origin
      {U' ', 300, false},      // nothing to draw, and 38000 pixels to move on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<std::uint32_t>(c.character));
    Renderer plain(sans, upright(c.em));
    const Picture reference = plain.picture(static_cast<std::int32_t>(c.character));
    const GlyphAdvance advance = plain.rendered.advance;
    FontSelection wide = upright(c.em);
    wide.glyphMatrix.a *= kStretch;
    Renderer stretched(sans, wide);
    const FRSResult result = stretched.render(static_cast<std::int32_t>(c.character));
    EXPECT_EQ(result, FRSResult::Ok);
    if (result != FRSResult::Ok) continue;
    EXPECT_NEAR(stretched.rendered.advance.x, advance.x * kStretch, 0.01);
    EXPECT_EQ(stretched.rendered.advance.y, 0);
    const Picture picture = test::pictureOf(*stretched.rendered.glyph);
    EXPECT_EQ(reference.count() > 0, c.drawn);
    EXPECT_NEAR(picture.count(), static_cast<double>(reference.count()) * kStretch,
                0.05 * reference.count() * kStretch + 1);
    // Where an edge falls between the middles of two pixels, the neighbour's ink may be taken.
    int differences = 0;
    for (int y = reference.top - 1; y <= reference.top + reference.height; ++y) {
      for (int x = reference.left - 1; x <= reference.left + reference.width; ++x) {
        const bool ink = picture.at(x * kStretch + kStretch / 2, y);
        if (ink == reference.at(x, y)) continue;
        bool neighbour = false;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) neighbour = neighbour || reference.at(x + dx, y + dy) == ink;
        }
        if (!neighbour) ++differences;
      }
    }
    EXPECT_EQ(differences, 0);
  }
}

// DejaVu Sans with glyph 1 made of `squares` concentric squares about (1024, 1024), 16 + 3k
// font units from the centre, all drawn the same way round, and every other glyph empty.
std::vector<std::uint8_t> withConcentricSquares(std::vector<std::uint8_t> font, int squares) {
  std::vector<std::uint8_t> glyph(10 + 2 * squares + 2 + 4 * squares * (1 + 4));
  putBigEndian(glyph, 0, static_cast<std::uint32_t>(squares), 2);
  const int outer = 16 + 3 * (squares - 1);
  for (int i = 0; i < 2; ++i) putBigEndian(glyph, 2 + 2 * i, static_cast<std::uint32_t>(1024 - outer), 2);
  for (int i = 0; i < 2; ++i) putBigEndian(glyph, 6 + 2 * i, static_cast<std::uint32_t>(1024 + outer), 2);
  std::size_t at = 10;
  for (int k = 0; k < squares; ++k, at += 2) putBigEndian(glyph, at, static_cast<std::uint32_t>(4 * k + 3), 2);
  at += 2;  // no instructions
  const std::size_t points = 4 * static_cast<std::size_t>(squares);
  std::fill_n(glyph.begin() + static_cast<std::ptrdiff_t>(at), points, std::uint8_t{1});  // on the curve
  std::size_t xs = at + points;
  std::size_t ys = xs + 2 * points;
  int x = 0, y = 0;
  for (int k = 0; k < squares; ++k) {
    const int r = 16 + 3 * k;
    for (const auto& [px, py] : {std::pair{-r, -r}, {-r, r}, {r, r}, {r, -r}}) {
      putBigEndian(glyph, xs, static_cast<std::uint16_t>(1024 + px - x), 2);
      putBigEndian(glyph, ys, static_cast<std::uint16_t>(1024 + py - y), 2);
      xs += 2, ys += 2, x = 1024 + px, y = 1024 + py;
    }
  }

  const std::size_t tables = loadBigEndian<std::uint16_t>(&font[4]);
  std::size_t head = 0, maxp = 0, loca = 0, glyf = 0;
  for (std::size_t t = 0; t < tables; ++t) {
    const std::size_t record = 12 + 16 * t;
    const std::string_view tag(reinterpret_cast<const char*>(&font[record]), 4);
    if (tag == "head") head = loadBigEndian<std::uint32_t>(&font[record + 8]);
    if (tag == "maxp") maxp = loadBigEndian<std::uint32_t>(&font[record + 8]);
    if (tag == "loca") loca = record;
    if (tag == "glyf") glyf = record;
  }
  const std::size_t glyphs = loadBigEndian<std::uint16_t>(&font[maxp + 4]);
  putBigEndian(font, maxp + 6, static_cast<std::uint32_t>(points), 2);  // most points and contours
  putBigEndian(font, maxp + 8, static_cast<std::uint32_t>(squares), 2);
  putBigEndian(font, head + 50, 1, 2);  // long offsets
  // The new offsets, then the new outlines.
  std::vector<std::uint8_t> offsets(4 * (glyphs + 1));
  for (std::size_t g = 2; g <= glyphs; ++g) putBigEndian(offsets, 4 * g, static_cast<std::uint32_t>(glyph.size()), 4);
  putBigEndian(font, loca + 8, static_cast<std::uint32_t>(font.size()), 4);
  putBigEndian(font, loca + 12, static_cast<std::uint32_t>(offsets.size()), 4);
  font.insert(font.end(), offsets.begin(), offsets.end());
  putBigEndian(font, glyf + 8, static_cast<std::uint32_t>(font.size()), 4);
  putBigEndian(font, glyf + 12, static_cast<std::uint32_t>(glyph.size()), 4);
  font.insert(font.end(), glyph.begin(), glyph.end());
  return font;
}

// A glyph of more edges than FreeType's bitmap renderer holds at once is refused by it at any
// size: it is drawn from its outline, here every pixel inside the outer square, as the squares
// all wind the same way. A glyph of few squares is still FreeType's bitmap.
TEST(FreeTypeGlue, GlyphsOfMoreEdgesThanFreeTypesRendererTakesAreDrawnFromTheirOutline) {
  const auto sans = test::readFile(test::kDejaVuSans);
  const struct {
    int squares;
    GlyphKind kind;
  } cases[] = {{10, GlyphKind::Bitmap}, {300, GlyphKind::FloatOutline}};
  for (const auto& c : cases) {
    for (const float em : {40.0f, 400.0f}) {
      SCOPED_TRACE(testing::Message() << c.squares << " squares, em " << em);
      const auto font = withConcentricSquares(sans, c.squares);
      Renderer ours(font, upright(em));
      ASSERT_EQ(ours.render(glyphKey(1)), FRSResult::Ok);
      ASSERT_NE(ours.rendered.glyph, nullptr);
      EXPECT_EQ(ours.rendered.glyph->kind, c.kind);
      const Picture picture = test::pictureOf(*ours.rendered.glyph);
      const double side = 2.0 * (16 + 3 * (c.squares - 1)) * em / 2048;
      EXPECT_NEAR(picture.count(), side * side, 4 * side + 4);
      EXPECT_NEAR(ours.rendered.glyph->width, side, 2);
      EXPECT_NEAR(ours.rendered.glyph->rows, side, 2);
    }
  }
}

// FreeType's sizes hold an em of at most 65535 pixels; a larger em is set at the largest and the
// transform scales the glyph the rest of the way.
TEST(FreeTypeGlue, EmsBeyondFreeTypesSizesAreScaledOn) {
  const auto sans = test::readFile(test::kDejaVuSans);
  Renderer largest(sans, upright(60000));
  Renderer twice(sans, upright(120000));
  ASSERT_EQ(largest.render('I'), FRSResult::Ok);
  const PDIGlyph& glyph = *largest.rendered.glyph;  // each renderer keeps its own
  const GlyphAdvance advance = largest.rendered.advance;
  ASSERT_EQ(twice.selected, FRSResult::Ok);
  ASSERT_EQ(twice.render('I'), FRSResult::Ok);
  const PDIGlyph& doubled = *twice.rendered.glyph;
  EXPECT_EQ(doubled.kind, GlyphKind::FloatOutline);
  EXPECT_NEAR(doubled.rows, 2.0 * glyph.rows, 4);
  EXPECT_NEAR(doubled.width, 2.0 * glyph.width, 4);
  EXPECT_NEAR(doubled.yOffset, 2.0 * glyph.yOffset, 4);
  EXPECT_NEAR(twice.rendered.advance.x, 2 * advance.x, 0.1);
}

// The middle of a glyph's ink, in ems of `size` device pixels from the glyph's origin.
std::pair<double, double> inkMiddle(const Picture& picture, float size) {
  double x = 0, y = 0;
  for (int row = 0; row < picture.height; ++row) {
    for (int column = 0; column < picture.width; ++column) {
      if (!picture.ink[row * picture.width + column]) continue;
      x += picture.left + column + 0.5;
      y += picture.top + row + 0.5;
    }
  }
  return std::pair(x / picture.count() / size, y / picture.count() / size);
}

// Sideways glyphs hang from their vertical origin. On each side of the size limit the glyph lies in
// the same place, scaled, however the em is sheared or turned.
TEST(FreeTypeGlue, SidewaysGlyphsSitAtTheVerticalOriginAsBitmapsAndAsOutlines) {
  const auto sans = test::readFile(test::kDejaVuSans);
  FontSelection shape;
  shape.sideways = true;
  shape.italic = true;
  const GlyphMatrix italic{1, 0, 0.342f, -1, 0, 0};  // the shear before the em's flip
  shape.glyphMatrix = italic;
  shape.sidewaysMatrix = {italic.c, italic.d, -italic.a, -italic.b, 0, 0};  // a quarter turn first
  const float em = thresholdEm(sans, 'H', shape);

  const auto placed = [&](float size) {
    const FontSelection selection = scaled(shape, size);
    Renderer renderer(sans, selection);
    EXPECT_EQ(renderer.render('H'), FRSResult::Ok);
    // The pen moves along the line by the vertical advance, which FreeType makes an em for a font
    // without vertical metrics.
    EXPECT_NEAR(renderer.rendered.advance.x, size, 1e-3 * size);
    EXPECT_NEAR(renderer.rendered.advance.y, 0, 1e-3);
    return inkMiddle(test::pictureOf(*renderer.rendered.glyph), size);
  };
  const auto [bitmapX, bitmapY] = placed(em - 1);
  const auto [outlineX, outlineY] = placed(em);
  EXPECT_NEAR(bitmapX, outlineX, 0.01);
  EXPECT_NEAR(bitmapY, outlineY, 0.01);
  // Half its advance above and below the line, and its top (sheared) an ascent from the origin.
  EXPECT_NEAR(outlineY, 0, 0.02);
  EXPECT_NEAR(outlineX, 0.57, 0.05);
}

// The font with vertical metrics added: every glyph an em high, `topBearing` font units below its
// vertical origin.
std::vector<std::uint8_t> withVerticalMetrics(const std::vector<std::uint8_t>& font, std::int16_t topBearing) {
  const auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(font[at] << 8 | font[at + 1]); };
  const auto u32 = [&](std::size_t at) { return std::uint32_t{u16(at)} << 16 | u16(at + 2); };
  const auto put16 = [](std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
  };
  const auto put32 = [&](std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, value >> 16);
    put16(out, value);
  };
  const std::uint16_t tables = u16(4);
  std::size_t head = 0, maxp = 0;
  for (std::uint16_t i = 0; i < tables; ++i) {
    const std::size_t record = 12 + 16 * std::size_t{i};
    const std::uint32_t tag = u32(record);
    if (tag == 0x68656164) head = u32(record + 8);  // 'head'
    if (tag == 0x6D617870) maxp = u32(record + 8);  // 'maxp'
  }
  const std::uint16_t unitsPerEm = u16(head + 18);
  const std::uint16_t glyphs = u16(maxp + 4);

  std::vector<std::uint8_t> vhea;
  put32(vhea, 0x00011000);
  for (const std::uint32_t value : {unitsPerEm / 2u, 0x10000u - unitsPerEm / 2u, 0u, std::uint32_t{unitsPerEm}})
    put16(vhea, value);                         // ascender, descender, line gap, largest advance
  for (int i = 0; i < 11; ++i) put16(vhea, 0);  // bearings, extent, caret, reserved, data format
  put16(vhea, glyphs);
  std::vector<std::uint8_t> vmtx;
  for (std::uint16_t i = 0; i < glyphs; ++i) {
    put16(vmtx, unitsPerEm);
    put16(vmtx, static_cast<std::uint16_t>(topBearing));
  }

  constexpr std::uint32_t kAdded = 2 * 16;
  std::vector<std::uint8_t> out(font.begin(), font.begin() + 4);
  put16(out, tables + 2);
  out.insert(out.end(), font.begin() + 6, font.begin() + 12);
  for (std::uint16_t i = 0; i < tables; ++i) {
    const std::size_t record = 12 + 16 * std::size_t{i};
    out.insert(out.end(), font.begin() + static_cast<std::ptrdiff_t>(record),
               font.begin() + static_cast<std::ptrdiff_t>(record + 8));
    put32(out, u32(record + 8) + kAdded);
    put32(out, u32(record + 12));
  }
  const std::size_t tail = 12 + 16 * std::size_t{tables} + kAdded;
  std::vector<std::uint8_t> body(font.begin() + 12 + 16 * tables, font.end());
  body.resize((body.size() + 3) & ~std::size_t{3});
  const auto add = [&](std::uint32_t tag, const std::vector<std::uint8_t>& table) {
    put32(out, tag);
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(tail + body.size()));
    put32(out, static_cast<std::uint32_t>(table.size()));
    body.insert(body.end(), table.begin(), table.end());
    body.resize((body.size() + 3) & ~std::size_t{3});
  };
  add(0x76686561, vhea);  // 'vhea'
  add(0x766D7478, vmtx);  // 'vmtx'
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The vertical origin is where the font's vertical metrics put it (its top bearing above the
// glyph's top), or an ascent above the baseline without them, for a glyph drawn as a bitmap and for
// one too large for a bitmap alike, and with bold simulation too.
TEST(FreeTypeGlue, SidewaysGlyphsHangFromTheFontsVerticalOriginAtEverySize) {
  const auto sans = test::readFile(test::kDejaVuSans);
  struct Case {
    const char* name;
    std::optional<std::int16_t> topBearing;  // none: no vertical metrics
  };
  for (const Case& row : {Case{"ascent", std::nullopt}, Case{"below", 100}, Case{"above", -300}}) {
    const auto font = row.topBearing ? withVerticalMetrics(sans, *row.topBearing) : sans;
    // The glyph's box and advance, in font units.
    ReferenceRenderer reference(font, 100);
    const FT_Face face = reference.face();
    ASSERT_EQ(FT_Load_Char(face, 'H', FT_LOAD_NO_SCALE), FT_Err_Ok);
    FT_BBox box;
    FT_Outline_Get_CBox(&face->glyph->outline, &box);
    const double unitsPerEm = face->units_per_EM;
    const double origin = row.topBearing ? *row.topBearing + box.yMax : face->ascender;
    // A quarter turn about the vertical origin (half the advance across, `origin` up) puts the
    // glyph's top towards the start of the line.
    const double expectedX = (origin - (box.yMin + box.yMax) / 2.0) / unitsPerEm;
    const double expectedY = -((box.xMin + box.xMax) / 2.0 - face->glyph->metrics.horiAdvance / 2.0) / unitsPerEm;

    for (const bool bold : {false, true}) {
      FontSelection shape;
      shape.sideways = true;
      shape.bold = bold;
      shape.glyphMatrix = {1, 0, 0, -1, 0, 0};
      shape.sidewaysMatrix = {0, -1, -1, 0, 0, 0};
      const float em = thresholdEm(font, 'H', shape);
      // The middle of the ink, in ems from the pen.
      const auto middle = [&](float size) {
        const FontSelection selection = scaled(shape, size);
        Renderer renderer(font, selection);
        EXPECT_EQ(renderer.render('H'), FRSResult::Ok);
        return inkMiddle(test::pictureOf(*renderer.rendered.glyph), size);
      };
      const auto [bitmapX, bitmapY] = middle(em - 1);
      const auto [outlineX, outlineY] = middle(em);
      SCOPED_TRACE(std::string(row.name) + (bold ? ", bold" : ""));
      EXPECT_NEAR(outlineX, bitmapX, 0.005);
      EXPECT_NEAR(outlineY, bitmapY, 0.005);
      // Bold simulation widens the glyph by a fiftieth of the em and moves it by at most half that.
      const double near = bold ? 0.015 : 0.005;
      EXPECT_NEAR(bitmapX, expectedX, near);
      EXPECT_NEAR(outlineX, expectedX, near);
      EXPECT_NEAR(outlineY, expectedY, near);
    }
  }
}

// Where the device's pixels are not square, the em is set in points alike on both axes and the
// transform makes up the rest: the glyph keeps the matrix's shape in pixels.
TEST(FreeTypeGlue, KeepsTheShapeOnPixelsThatAreNotSquare) {
  const auto sans = test::readFile(test::kDejaVuSans);
  Renderer square(sans, upright(100));
  FontSelection wide = upright(100);
  wide.yResolution = 300;
  Renderer oblong(sans, wide);
  ASSERT_EQ(oblong.selected, FRSResult::Ok);
  const Picture expected = square.picture('H');
  const Picture picture = oblong.picture('H');
  EXPECT_NEAR(picture.width, expected.width, 32);  // whole words
  EXPECT_NEAR(picture.height, expected.height, 1);
  EXPECT_NEAR(picture.top, expected.top, 1);
  EXPECT_EQ(test::differencesBeyond(picture, expected, 1), 0);
}

// One face selected at sizes in turn, back to a size it had and on to one that differs only across,
// only up or only in a resolution, renders what a face opened at each size renders.
TEST(FreeTypeGlue, SizesSelectedInTurnRenderAsFreshOnes) {
  const auto sans = test::readFile(test::kDejaVuSans);
  FontSelection narrow = upright(50);
  narrow.glyphMatrix.a = 35;
  FontSelection squat = upright(50);
  squat.glyphMatrix.d = 35;
  FontSelection coarse = upright(50);
  coarse.xResolution = coarse.yResolution = 300;
  std::vector<FontSelection> turns = {upright(50), upright(13), upright(50), narrow,
                                      squat,       upright(50), coarse,      upright(50)};
  // More sizes in turn than the face keeps set up, twice round, and back to the first ones.
  for (int round = 0; round < 2; ++round)
    for (std::size_t k = 0; k < FreeTypeFace::kSizes + 3; ++k) turns.push_back(upright(20 + static_cast<float>(k)));
  turns.insert(turns.end(), {upright(13), narrow, upright(50)});
  Renderer ours(sans, turns[0]);
  for (std::size_t i = 0; i < turns.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(ours.fonts.fonts.FRSsetDirBoldOblFont(ours.handle, turns[i]), FRSResult::Ok);
    Renderer fresh(sans, turns[i]);
    for (const char32_t character : U"agM@")
      EXPECT_EQ(ours.picture(static_cast<std::int32_t>(character)),
                fresh.picture(static_cast<std::int32_t>(character)));
  }
}

// The face keeps its sizes set up while it is open; opened again, it sets each up anew, with the
// metrics that a face of its own at that size has.
TEST(FreeTypeGlue, AFaceOpenedAgainSetsItsSizesUpAgain) {
  const auto sans = test::readFile(test::kDejaVuSans);
  pmContext memory;
  FT_Error error = FT_Err_Ok;
  const std::shared_ptr<FreeTypeLibrary> library = FreeTypeLibrary::start(memory, error);
  ASSERT_NE(library, nullptr);
  const auto open = [&] {
    FT_Face face = nullptr;
    EXPECT_EQ(FT_New_Memory_Face(library->get(), sans.data(), static_cast<FT_Long>(sans.size()), 0, &face), 0);
    return face;
  };
  const FreeTypeFace::Size sizes[] = {{640, 640, 600, 600}, {900, 700, 300, 600}, {64, 64, 72, 72}};
  FreeTypeFace face;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    face.reset(open(), library);
    for (int turn = 0; turn < 2; ++turn) {
      for (const FreeTypeFace::Size& size : sizes) {
        ASSERT_EQ(face.setSize(size), 0);
        FT_Face own = open();
        ASSERT_EQ(FT_Set_Char_Size(own, size.width, size.height, size.xResolution, size.yResolution), 0);
        const FT_Size_Metrics& got = face.get()->size->metrics;
        EXPECT_EQ(got.x_ppem, own->size->metrics.x_ppem);
        EXPECT_EQ(got.y_ppem, own->size->metrics.y_ppem);
        EXPECT_EQ(got.x_scale, own->size->metrics.x_scale);
        EXPECT_EQ(got.y_scale, own->size->metrics.y_scale);
        FT_Done_Face(own);
      }
    }
    if (round == 1) {
      EXPECT_EQ(face.close(), 0);
    }
  }
  face.reset();
  EXPECT_EQ(face.setSize(sizes[0]), FT_Err_Invalid_Face_Handle);
}

TEST(FreeTypeGlue, TextBelowOnePointKeepsItsSize) {
  const auto sans = test::readFile(test::kDejaVuSans);
  // At 600 dpi a point is 8.3 pixels; an H of an em of 4 pixels is 3 pixels tall.
  Renderer tiny(sans, upright(4));
  ASSERT_EQ(tiny.render('H'), FRSResult::Ok);
  const PDIGlyph& glyph = *tiny.rendered.glyph;
  EXPECT_LE(glyph.rows, 4U);
  EXPECT_GE(glyph.rows, 2U);
  EXPECT_GE(glyph.yOffset, -4);
  EXPECT_NEAR(tiny.rendered.advance.x, 4 * 1542.0 / 2048, 0.01);
}

// Below 72 dpi a point is less than a pixel, and FreeType sets no em below one pixel: text that
// small, on a coarse device or on a page scaled down to fit, still draws at its own size.
TEST(FreeTypeGlue, TextBelowOnePixelKeepsItsSizeAtCoarseResolutions) {
  const auto sans = test::readFile(test::kDejaVuSans);
  const struct {
    float dpi, em;
  } cases[] = {{20, 0.35F}, {20, 0.8F}, {20, 3}, {30, 0.5F}, {50, 0.6F}, {71, 0.9F}, {600, 0.2F}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi << " dpi, em " << c.em);
    Renderer tiny(sans, upright(c.em, c.dpi));
    ASSERT_EQ(tiny.selected, FRSResult::Ok);
    ASSERT_EQ(tiny.render('H'), FRSResult::Ok);
    EXPECT_LE(tiny.rendered.glyph->rows, 2U);
    EXPECT_NEAR(tiny.rendered.advance.x, c.em * 1542.0 / 2048, 0.01);
  }
}

TEST(FreeTypeGlue, RefusesWhatItCannotUse) {
  const auto sans = test::readFile(test::kDejaVuSans);
  Renderer unselected(sans, upright(10));
  EXPECT_EQ(unselected.fonts.fonts.FRSsetDirBoldOblFont(FRSSwitch::Handle(), upright(10)), FRSResult::Invalid);
  FontSelection noResolution = upright(10);
  noResolution.xResolution = 0;
  EXPECT_EQ(unselected.fonts.fonts.FRSsetDirBoldOblFont(unselected.handle, noResolution), FRSResult::Invalid);
  EXPECT_EQ(unselected.fonts.fonts.FRSsetdlfont(*unselected.font, "/font.ttf", kOpenTypeFormat), FRSResult::Ok);
  EXPECT_EQ(unselected.fonts.fonts.FRSsetdlfont(*unselected.font, "/font.ttf", 3), FRSResult::Invalid);
}

// The font with the bytes of one of its tables overwritten by `code`, repeated.
std::vector<std::uint8_t> withTableOverwritten(std::vector<std::uint8_t> font, std::string_view tag,
                                               std::uint8_t code) {
  const std::size_t tables = loadBigEndian<std::uint16_t>(&font[4]);
  for (std::size_t t = 0; t < tables; ++t) {
    const std::uint8_t* record = &font[12 + t * 16];
    if (std::string_view(reinterpret_cast<const char*>(record), 4) != tag) continue;
    const std::size_t offset = loadBigEndian<std::uint32_t>(record + 8);
    const std::size_t length = loadBigEndian<std::uint32_t>(record + 12);
    std::fill_n(font.begin() + static_cast<std::ptrdiff_t>(offset), length, code);
    return font;
  }
  ADD_FAILURE() << "no table " << tag;
  return font;
}

// A font whose hinting programs stop at an instruction that does not exist draws its glyphs
// unhinted, as a viewer does, rather than failing them.
TEST(FreeTypeGlue, GlyphsWhoseHintingFailsAreDrawnUnhinted) {
  const auto sans = test::readFile(test::kDejaVuSans);
  constexpr std::uint8_t kNoInstruction = 0x8F;
  for (const std::string_view table : {"prep", "fpgm"}) {
    SCOPED_TRACE(table);
    const auto broken = withTableOverwritten(sans, table, kNoInstruction);
    Renderer renderer(broken, upright(50));
    ASSERT_EQ(renderer.selected, FRSResult::Ok);
    ReferenceRenderer hinted(sans, 50);
    for (const std::int32_t key : {std::int32_t{'H'}, std::int32_t{'g'}, glyphKey(hinted.face()->num_glyphs - 1)}) {
      const Picture picture = renderer.picture(key);
      EXPECT_GT(picture.count(), 0) << key;
      const Picture reference =
          key > 0 ? hinted.character(static_cast<FT_ULong>(key)) : hinted.glyph(static_cast<FT_UInt>(-key));
      EXPECT_EQ(test::differencesBeyond(picture, reference, 1), 0) << key;
    }
  }
}

// Cut short, bit-flipped or not a font at all: every call answers, none crashes.
TEST(FreeTypeGlue, DamagedFontsGiveErrorsAndNeverCrash) {
  const auto sans = test::readFile(test::kDejaVuSans);
  const auto cff = test::readFile(test::kCantarell);
  std::vector<std::vector<std::uint8_t>> damaged = {{}, {0, 1, 0, 0}, std::vector<std::uint8_t>(4096, 0xFF)};
  for (const std::size_t length : {12UL, 300UL, 5000UL, 100000UL}) {
    damaged.emplace_back(sans.begin(), sans.begin() + length);
    damaged.emplace_back(cff.begin(), cff.begin() + length);
  }
  std::mt19937 random(7);
  for (int i = 0; i < 12; ++i) {
    auto flipped = i % 2 == 0 ? sans : cff;
    for (int flips = 0; flips < 200; ++flips)
      flipped[random() % std::min<std::size_t>(flipped.size(), 60000)] ^= 1 << random() % 8;
    damaged.push_back(std::move(flipped));
  }
  int refused = 0;
  for (const auto& bytes : damaged) {
    for (const bool bold : {false, true}) {
      FontSelection selection = upright(bold ? 1500 : 30);
      selection.bold = bold;
      Renderer renderer(bytes, selection);
      if (renderer.selected != FRSResult::Ok) {
        ++refused;
        EXPECT_EQ(renderer.render('a'), FRSResult::Invalid);
        continue;
      }
      for (const std::int32_t key : {std::int32_t{'a'}, std::int32_t{'g'}, 0, -5, -300}) {
        const FRSResult result = renderer.render(key);
        if (result == FRSResult::Ok) {
          ASSERT_NE(renderer.rendered.glyph, nullptr);
          test::pictureOf(*renderer.rendered.glyph);
        }
      }
    }
  }
  EXPECT_GE(refused, 10);
}

TEST(FreeTypeGlue, TakesEveryBlockFromTheJobAndRecoversFromEveryShortage) {
  const auto sans = test::readFile(test::kDejaVuSans);
  const auto run = [&](pmContext& memory, Picture* picture) {
    FreeTypeSwitch fonts(memory);
    RETURN_IF_FAILED(fonts.installed);
    FRSSwitch::Handle handle;
    auto font = test::makeFont(memory, sans);
    if (font == nullptr) return FRSResult::OutOfMemory;
    RETURN_IF_FAILED(fonts.fonts.FRSpclfindfont(font, handle));
    FontSelection selection = upright(1400);
    selection.bold = true;
    RenderedGlyph rendered;
    // A second size set up beside the first, and the first taken again.
    for (const FontSelection& turn : {selection, upright(90), selection}) {
      RETURN_IF_FAILED(fonts.fonts.FRSsetDirBoldOblFont(handle, turn));
      for (const std::int32_t key : {std::int32_t{'B'}, std::int32_t{'x'}}) {
        RETURN_IF_FAILED(fonts.fonts.FRSripchar(key, rendered));
        if (picture != nullptr) *picture = test::pictureOf(*rendered.glyph);
      }
    }
    EXPECT_GT(memory.bytesInUse(), sans.size());
    return fonts.fonts.FRSremovefont(handle);
  };

  FailingHeap counting;
  Picture expected;
  {
    pmContext memory(pmContext::kNoCap, counting);
    ASSERT_EQ(run(memory, &expected), FRSResult::Ok);
    EXPECT_EQ(memory.bytesInUse(), 0U);
  }
  for (std::size_t failAt = 0; failAt < counting.allocations(); ++failAt) {
    FailingHeap heap(failAt, FailingHeap::Failure::Once);
    pmContext memory(pmContext::kNoCap, heap);
    Picture picture;
    const FRSResult result = run(memory, &picture);
    EXPECT_TRUE(result == FRSResult::Ok || result == FRSResult::OutOfMemory || result == FRSResult::Failed ||
                result == FRSResult::Exhausted)
        << failAt << ": " << static_cast<int>(result);
    if (result == FRSResult::Ok) {
      EXPECT_EQ(picture, expected) << failAt;
    }
    EXPECT_EQ(memory.bytesInUse(), 0U) << failAt;
  }

  // Under any cap a glyph comes out right or not at all.
  int succeeded = 0, runs = 0;
  for (std::size_t cap = 800'000; cap < 1'200'000; cap += 4'000, ++runs) {
    pmContext memory(cap);
    Picture picture;
    const FRSResult result = run(memory, &picture);
    EXPECT_TRUE(result == FRSResult::Ok || result == FRSResult::OutOfMemory || result == FRSResult::Failed) << cap;
    if (result == FRSResult::Ok) {
      ++succeeded;
      EXPECT_EQ(picture, expected) << cap;
    }
    EXPECT_EQ(memory.bytesInUse(), 0U) << cap;
  }
  EXPECT_GT(succeeded, 0);
  EXPECT_LT(succeeded, runs);

  // Under a cap the job's caches are asked to give memory back, and the glyph comes out the same.
  pmContext memory(2'000'000);
  pmBuffer<std::uint8_t> ballast;
  ASSERT_TRUE(ballast.allocate(memory, 1'800'000));
  int reclaims = 0;
  const ReclaimRegistration cache(memory, ReclaimLevel::FontCache, [&](pmFlags) {
    ++reclaims;
    ballast.reset();
    return true;
  });
  Picture capped;
  EXPECT_EQ(run(memory, &capped), FRSResult::Ok);
  EXPECT_EQ(reclaims, 1);
  EXPECT_EQ(capped, expected);
}

}  // namespace
}  // namespace xpsrender

namespace xpsrender {
namespace {

// A reclaim inside FreeType may close the very font that is being rendered: the face lives until
// FreeType is done with it.
TEST(FreeTypeGlue, AFontClosedByAReclaimWhileItRendersIsClosedAfterwards) {
  const auto sans = test::readFile(test::kDejaVuSans);
  pmContext memory;
  {
    FreeTypeSwitch fonts(memory);
    auto font = test::makeFont(memory, sans);
    FRSSwitch::Handle handle;
    ASSERT_EQ(fonts.fonts.FRSpclfindfont(font, handle), FRSResult::Ok);
    ASSERT_EQ(fonts.fonts.FRSsetDirBoldOblFont(handle, upright(300)), FRSResult::Ok);
    int reclaims = 0;
    const ReclaimRegistration cache(memory, ReclaimLevel::FontCache, [&](pmFlags) {
      ++reclaims;
      font.reset();
      return fonts.fonts.FRSremovefont(handle) == FRSResult::Ok;
    });
    memory.setCap(memory.bytesInUse() + 1000);
    RenderedGlyph rendered;
    EXPECT_EQ(fonts.fonts.FRSripchar('W', rendered), FRSResult::Invalid);
    EXPECT_EQ(rendered.glyph, nullptr);
    EXPECT_EQ(reclaims, 1);
    EXPECT_EQ(fonts.fonts.FRSripchar('W', rendered), FRSResult::Invalid);
    memory.setCap(pmContext::kNoCap);
  }
  EXPECT_EQ(memory.bytesInUse(), 0U);
}

}  // namespace
}  // namespace xpsrender
