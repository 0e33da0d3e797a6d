#include "font/freetype_glue.h"

#include <ft2build.h>
#include FT_BITMAP_H
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>
#include <utility>

#include "base/bytes.h"
#include "base/checked.h"
#include "font/embolden.h"
#include "font/freetype_library.h"
#include "font/korean_codes.h"

namespace xpsrender {
namespace {

// Outlines come at the device's resolution, hinted for one bit a pixel, with advances in font
// units; embedded bitmaps would not follow the transform.
constexpr FT_Int32 kLoadFlags =
    FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH | FT_LOAD_LINEAR_DESIGN | FT_LOAD_TARGET_MONO;

// Bold simulation lengthens the advance by this part of the em, over 32768.
constexpr double kBoldAdvance = 656;

// Character maps in the order of preference: platform, and encoding (-1 for any).
struct CharmapChoice {
  FT_UShort platform;
  int encoding;
};
constexpr std::array<CharmapChoice, 9> kCharmaps = {{
    {3, 10},
    {3, 1},
    {3, 5},
    {3, 4},
    {3, 3},
    {3, 2},
    {3, 0},
    {0, -1},
    {1, 0},
}};

// Symbol fonts put their characters from U+F000 on.
constexpr FT_ULong kSymbolBase = 0xF000;

// A font whose only map is the Macintosh one indexes its glyphs by Mac OS Roman codes: the
// characters of codes 0x80 to 0xFF, in order; the codes below are those of ASCII.
constexpr FT_ULong kMacRomanFirst = 0x80;
constexpr std::array<std::uint16_t, 128> kMacRoman = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// The Mac OS Roman code of a character; none where that set has no such character.
std::optional<FT_ULong> macRomanCode(FT_ULong character) {
  if (character < kMacRomanFirst) return character;
  const auto found = std::find(kMacRoman.begin(), kMacRoman.end(), character);
  if (found == kMacRoman.end()) return std::nullopt;
  return kMacRomanFirst + static_cast<FT_ULong>(found - kMacRoman.begin());
}

// Whether a map is one of the font's own tables, not the Unicode map that FreeType makes from the
// glyph names of a font that has none.
bool isFontsOwnMap(FT_CharMap charmap) {
  constexpr FT_Long kLastFormat = 14;
  const FT_Long format = FT_Get_CMap_Format(charmap);
  return format >= 0 && format <= kLastFormat;
}

// The font's own Macintosh map (platform 1, encoding 0), if it has one.
FT_CharMap macintoshMapOf(FT_Face face) {
  for (FT_Int i = 0; i < face->num_charmaps; ++i) {
    const FT_CharMap charmap = face->charmaps[i];
    if (charmap->platform_id == 1 && charmap->encoding_id == 0 && isFontsOwnMap(charmap)) return charmap;
  }
  return nullptr;
}

FRSResult fromFreeType(FT_Error error) {
  if (error == FT_Err_Ok) return FRSResult::Ok;
  return error == FT_Err_Out_Of_Memory ? FRSResult::OutOfMemory : FRSResult::Invalid;
}

// Four bytes as a word, the first the most significant.
std::uint32_t bigEndianWord(const std::uint8_t* bytes) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap32(value);
  return value;
}

// Loads a glyph hinted, or, where the font's own hinting programs fail on it, from its outline
// unhinted, as a viewer draws such a font: only a glyph whose outline cannot be read fails.
FT_Error loadGlyphOf(FT_Face face, FT_UInt index, FT_Int32 flags) {
  const FT_Error error = FT_Load_Glyph(face, index, flags);
  if (error == FT_Err_Ok || error == FT_Err_Out_Of_Memory) return error;
  return FT_Load_Glyph(face, index, flags | FT_LOAD_NO_HINTING);
}

FT_Pos floorPixel(FT_Pos value) { return value & -64; }
FT_Pos ceilPixel(FT_Pos value) { return floorPixel(value + 63); }

FT_Fixed toFixed(double value) { return saturate<FT_Fixed>(static_cast<float>(value) * 65536.0); }

// Turns outline points into the outline stream: a first pass measures, a second writes.
class OutlineWriter {
 public:
  struct Point {
    double x, y;
  };

  static Point toDevice(const FT_Vector* point) {
    return {static_cast<float>(point->x) / 64.0f, -(static_cast<float>(point->y) / 64.0f)};
  }

  // Pass 1.
  void measure(Point point) {
    xMin = std::min(xMin, point.x);
    yMin = std::min(yMin, point.y);
    xMax = std::max(xMax, point.x);
    yMax = std::max(yMax, point.y);
  }

  // Pass 2. Points are written from the whole pixel at or before the box's corner, which becomes
  // the glyph's offset: offset and point add up to where the outline lies.
  void put(OutlineOp op) { words_[used_++] = outlineWord(static_cast<float>(static_cast<std::uint32_t>(op))); }
  void put(Point point) {
    words_[used_++] = outlineWord(static_cast<float>(point.x - xCorner));
    words_[used_++] = outlineWord(static_cast<float>(point.y - yCorner));
  }

  bool writing() const { return words_ != nullptr; }
  void startWriting(std::uint32_t* words) {
    words_ = words;
    xCorner = std::floor(xMin);
    yCorner = std::floor(yMin);
  }
  std::size_t used() const { return used_; }

  double xMin = 2147483648.0, yMin = 2147483648.0;
  double xMax = -2147483648.0, yMax = -2147483648.0;
  double xCorner = 0, yCorner = 0;
  std::size_t moves = 0, lines = 0, curves = 0;
  Point current{0, 0};

 private:
  std::uint32_t* words_ = nullptr;
  std::size_t used_ = 0;
};

// One operation: measured in the first pass (control points too), written in the second.
void segment(void* user, OutlineOp op, std::initializer_list<OutlineWriter::Point> measured,
             std::initializer_list<OutlineWriter::Point> written) {
  auto& writer = *static_cast<OutlineWriter*>(user);
  if (writer.writing()) {
    if (op == OutlineOp::MoveTo && writer.moves > 0) writer.put(OutlineOp::Close);
    writer.put(op);
    for (const auto& point : written) writer.put(point);
  } else {
    for (const auto& point : measured) writer.measure(point);
  }
  ++(op == OutlineOp::MoveTo ? writer.moves : op == OutlineOp::LineTo ? writer.lines : writer.curves);
  writer.current = *(written.end() - 1);
}

int moveTo(const FT_Vector* to, void* user) {
  const auto point = OutlineWriter::toDevice(to);
  segment(user, OutlineOp::MoveTo, {point}, {point});
  return 0;
}

int lineTo(const FT_Vector* to, void* user) {
  const auto point = OutlineWriter::toDevice(to);
  segment(user, OutlineOp::LineTo, {point}, {point});
  return 0;
}

int cubicTo(const FT_Vector* control1, const FT_Vector* control2, const FT_Vector* to, void* user) {
  const auto c1 = OutlineWriter::toDevice(control1);
  const auto c2 = OutlineWriter::toDevice(control2);
  const auto end = OutlineWriter::toDevice(to);
  segment(user, OutlineOp::CurveTo, {c1, c2, end}, {c1, c2, end});
  return 0;
}

// A quadratic arc becomes the cubic with the same curve.
int conicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
  const auto start = static_cast<OutlineWriter*>(user)->current;
  const auto q = OutlineWriter::toDevice(control);
  const auto end = OutlineWriter::toDevice(to);
  segment(user, OutlineOp::CurveTo, {q, end},
          {{start.x / 3 + 2 * q.x / 3, start.y / 3 + 2 * q.y / 3},
           {end.x / 3 + 2 * q.x / 3, end.y / 3 + 2 * q.y / 3},
           end});
  return 0;
}

constexpr FT_Outline_Funcs kOutlineCallbacks = {moveTo, lineTo, conicTo, cubicTo, 0, 0};

class FreeTypeTechnology final : public FontTechnology {
 public:
  explicit FreeTypeTechnology(pmContext& memory) : memory_(memory) {}

  FRSResult start() override {
    FT_Error error = FT_Err_Ok;
    library_ = FreeTypeLibrary::start(memory_, error);
    return library_ != nullptr ? FRSResult::Ok : FRSResult::Failed;
  }

  void terminate() override {
    forgetSelection();
    bitmap_.words.reset();
    path_.words.reset();
    library_.reset();
  }

  std::optional<FRSResult> acceptDownloadedFont(const FontData& /*font*/, std::string_view /*name*/,
                                                std::uint32_t format) override {
    return format == kOpenTypeFormat ? FRSResult::Ok : FRSResult::Invalid;
  }

  FRSResult openFont(FontData& /*font*/) override { return FRSResult::Ok; }

  // A font may be closed by a reclaim that runs inside FreeType while it renders that very font;
  // its face is then closed once the call is over.
  FRSResult closeFont(FontData& font) override {
    if (selected_.get() == &font) {
      if (busy_) {
        closePending_ = true;
        return FRSResult::Ok;
      }
      forgetSelection();
    }
    return fromFreeType(font.face().close());
  }

  FRSResult selectFont(const std::shared_ptr<FontData>& font, const FontSelection& selection) override {
    if (busy_) return FRSResult::Invalid;
    selected_ = font;
    selection_ = selection;
    return applySelection();
  }

  FRSResult renderGlyph(std::int32_t key, RenderedGlyph& rendered) override;

 private:
  void forgetSelection() {
    selected_.reset();
    face_ = nullptr;
    closePending_ = false;
  }
  FRSResult applySelection();
  FRSResult setUp();
  FRSResult loadGlyph(std::int32_t key, RenderedGlyph& rendered);
  // The glyph of a character through the face's map (0 for none).
  FT_UInt glyphIndexOf(FT_ULong character);
  template <typename Call>
  FRSResult whileBusy(Call call) {
    busy_ = true;
    FRSResult result = call();
    busy_ = false;
    if (closePending_) {
      const std::shared_ptr<FontData> font = std::move(selected_);
      forgetSelection();
      static_cast<void>(font->face().close());
      return FRSResult::Invalid;
    }
    return result;
  }
  // After a shortage the face is closed, as FreeType may have taken what it could not read for
  // absent; the next glyph opens it again.
  FRSResult dropFace(FRSResult result) {
    if (result == FRSResult::OutOfMemory && selected_ != nullptr) {
      static_cast<void>(selected_->face().close());
      face_ = nullptr;
    }
    return result;
  }
  FRSResult selectCharmap(bool wansung);
  FRSResult copyBitmap(const FT_Bitmap& bitmap, FT_Int left, FT_Int top);
  FRSResult writeOutline(const FT_Outline& outline);
  // A vector of font units in glyph space, in device pixels.
  GlyphAdvance toDevice(double x, double y) const {
    const GlyphMatrix& m = matrix_;
    return {static_cast<float>((x * m.a + y * m.c) / unitsPerEm_),
            static_cast<float>((x * m.b + y * m.d) / unitsPerEm_)};
  }
  // In font units, not rounded to whole ones: a font of few units to the em would lose it all.
  double boldAdvance() const { return boldUnits_; }

  pmContext& memory_;
  std::shared_ptr<FreeTypeLibrary> library_;
  std::shared_ptr<FontData> selected_;  // the font selected last, while it is open
  bool busy_ = false;                   // inside FreeType
  bool closePending_ = false;
  FontSelection selection_;
  FT_Face face_ = nullptr;          // its face, once opened and set up
  bool hasCharmap_ = true;          // whether the face has a map from characters that we take
  FT_CharMap macintosh_ = nullptr;  // the font's own Macintosh map, behind one made from glyph names
  PDIGlyph bitmap_;
  PDIGlyph path_;
  bool sideways_ = false;
  bool bold_ = false;
  float unitsPerEm_ = 1;
  double boldUnits_ = 0;
  GlyphMatrix matrix_;
};

FRSResult FreeTypeTechnology::applySelection() {
  face_ = nullptr;
  if (library_ == nullptr) return FRSResult::Failed;
  if (!library_->ensureReserve()) return FRSResult::OutOfMemory;
  const std::uint64_t failures = library_->failures();
  const FRSResult result = whileBusy([&] { return setUp(); });
  return dropFace(result == FRSResult::Ok && library_->failures() != failures ? FRSResult::OutOfMemory : result);
}

FRSResult FreeTypeTechnology::setUp() {
  FontData& font = *selected_;
  const FontSelection& selection = selection_;
  const FT_UInt xdpi = saturate<FT_UInt>(selection.xResolution);
  const FT_UInt ydpi = saturate<FT_UInt>(selection.yResolution);
  if (xdpi == 0 || ydpi == 0) return FRSResult::Invalid;

  if (font.face().get() == nullptr) {
    const ByteSpan bytes = font.bytes();
    FT_Face face = nullptr;
    const FT_Error error = FT_New_Memory_Face(library_->get(), bytes.data(), saturate<FT_Long>(bytes.size()),
                                              saturate<FT_Long>(font.faceIndex()), &face);
    if (error != FT_Err_Ok) return fromFreeType(error);
    font.face().reset(face, library_);
  }
  const FT_Face face = font.face().get();
  if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) return FRSResult::Invalid;

  sideways_ = selection.sideways;
  matrix_ = sideways_ ? selection.sidewaysMatrix : selection.glyphMatrix;
  bold_ = selection.bold;
  unitsPerEm_ = face->units_per_EM;
  boldUnits_ = face->units_per_EM * kBoldAdvance / 32768;

  // The em in device pixels along each axis, made to agree with the resolutions.
  const GlyphMatrix& m = matrix_;
  double sx = std::sqrt(static_cast<double>(m.a * m.a + m.b * m.b));
  double sy = std::sqrt(static_cast<double>(m.c * m.c + m.d * m.d));
  if (ydpi * sx > xdpi * sy) {
    sx = xdpi * sy / ydpi;
  } else if (xdpi * sy > ydpi * sx) {
    sy = ydpi * sx / xdpi;
  }
  // FreeType sets nothing below one point or below an em of one whole pixel (below 72 dpi the
  // pixel is the larger), nor an em of more pixels than its 16-bit sizes hold. What is smaller or
  // larger is set at the nearest size it takes and scaled by the transform.
  const FT_F26Dot6 width = saturate<FT_F26Dot6>(sx * 64 * 72 / xdpi);
  const FT_F26Dot6 height = saturate<FT_F26Dot6>(sy * 64 * 72 / ydpi);
  constexpr FT_F26Dot6 kOnePoint = 64;
  constexpr double kLargestEm = 65534;  // pixels, one short of the largest size, which rounds up
  const auto setSize = [](FT_F26Dot6 size, double em, FT_UInt dpi, double& setEm) {
    const auto largest = static_cast<FT_F26Dot6>(kLargestEm * 64 * 72 / dpi);
    const FT_F26Dot6 onePixel = (64 * 72 + dpi - 1) / dpi;
    const FT_F26Dot6 smallest = onePixel > kOnePoint ? onePixel : kOnePoint;
    if (size < smallest) {
      setEm = static_cast<double>(smallest) * dpi / (64 * 72);
      return smallest;
    }
    if (size > largest) {
      setEm = static_cast<double>(largest) * dpi / (64 * 72);
      return largest;
    }
    setEm = em;
    return size;
  };
  double emX = 0;
  double emY = 0;
  const FT_F26Dot6 setWidth = setSize(width, sx, xdpi, emX);
  const FT_F26Dot6 setHeight = setSize(height, sy, ydpi, emY);
  if (!(emX > 0 && emY > 0)) return FRSResult::Invalid;
  const FreeTypeFace::Size size{setWidth, setHeight, xdpi, ydpi};
  RETURN_IF_FAILED(fromFreeType(font.face().setSize(size)));

  FT_Matrix transform{toFixed(m.a / emX), toFixed(m.c / emY), toFixed(-m.b / emX), toFixed(-m.d / emY)};
  FT_Vector delta{0, 0};
  FT_Set_Transform(face, &transform, &delta);
  face_ = face;
  const FRSResult result = selectCharmap(font.wansungCodes());
  if (result != FRSResult::Ok) face_ = nullptr;
  return result;
}

FRSResult FreeTypeTechnology::selectCharmap(bool wansung) {
  hasCharmap_ = true;
  macintosh_ = nullptr;
  // Wansung codes are looked up in the font's Wansung map, although FreeType gives a font whose
  // maps are none of Unicode one more, made from its glyph names, that would come first.
  for (FT_Int i = 0; wansung && i < face_->num_charmaps; ++i) {
    const FT_CharMap charmap = face_->charmaps[i];
    if (XPSIsWansungCharmap(charmap->platform_id, charmap->encoding_id))
      return fromFreeType(FT_Set_Charmap(face_, charmap));
  }
  // A map of variation sequences (format 14) maps no character by itself, and FreeType refuses to
  // set it: the font's other maps are looked at.
  constexpr FT_Long kVariationSequences = 14;
  for (const CharmapChoice& choice : kCharmaps) {
    for (FT_Int i = 0; i < face_->num_charmaps; ++i) {
      const FT_CharMap charmap = face_->charmaps[i];
      if (FT_Get_CMap_Format(charmap) == kVariationSequences) continue;
      if (charmap->platform_id == choice.platform && (choice.encoding < 0 || charmap->encoding_id == choice.encoding)) {
        if (!isFontsOwnMap(charmap)) macintosh_ = macintoshMapOf(face_);
        return fromFreeType(FT_Set_Charmap(face_, charmap));
      }
    }
  }
  // A font with none of these maps, as producers embed subsets that they address by glyph index
  // alone, still draws its glyphs by index; a character, which it cannot look up, draws its
  // missing glyph.
  hasCharmap_ = false;
  return FRSResult::Ok;
}

FRSResult FreeTypeTechnology::renderGlyph(std::int32_t key, RenderedGlyph& rendered) {
  rendered = RenderedGlyph();
  if (selected_ == nullptr || library_ == nullptr) return FRSResult::Invalid;
  if (face_ == nullptr) RETURN_IF_FAILED(applySelection());
  if (!library_->ensureReserve()) return FRSResult::OutOfMemory;
  const std::uint64_t failures = library_->failures();
  FRSResult result = whileBusy([&] { return loadGlyph(key, rendered); });
  if (result == FRSResult::Ok && library_->failures() != failures) result = FRSResult::OutOfMemory;
  if (result != FRSResult::Ok) rendered = RenderedGlyph();
  return dropFace(result);
}

FT_UInt FreeTypeTechnology::glyphIndexOf(FT_ULong character) {
  FT_ULong code = character;
  const FT_CharMap charmap = face_->charmap;
  FT_UInt index = 0;
  if (charmap != nullptr && charmap->platform_id == 1 && charmap->encoding_id == 0) {
    if (const auto mac = macRomanCode(code)) index = FT_Get_Char_Index(face_, *mac);
  } else {
    if (charmap != nullptr && charmap->platform_id == 3 && charmap->encoding_id == 0 &&
        FT_Get_Char_Index(face_, code) == 0) {
      code += kSymbolBase;
    }
    index = FT_Get_Char_Index(face_, code);
  }
  // A character that the glyph names miss may still be in the font's own Macintosh map.
  if (index == 0 && macintosh_ != nullptr && FT_Set_Charmap(face_, macintosh_) == FT_Err_Ok) {
    if (const auto mac = macRomanCode(character)) index = FT_Get_Char_Index(face_, *mac);
    static_cast<void>(FT_Set_Charmap(face_, charmap));
  }
  return index;
}

FRSResult FreeTypeTechnology::loadGlyph(std::int32_t key, RenderedGlyph& rendered) {
  const FT_Int32 flags = kLoadFlags | (sideways_ ? FT_LOAD_VERTICAL_LAYOUT : 0);
  if (key <= 0) {
    // A glyph index past the font draws the missing glyph.
    const std::int64_t index = -static_cast<std::int64_t>(key);
    RETURN_IF_FAILED(
        fromFreeType(loadGlyphOf(face_, index < face_->num_glyphs ? static_cast<FT_UInt>(index) : 0, flags)));
  } else if (!hasCharmap_) {
    RETURN_IF_FAILED(fromFreeType(loadGlyphOf(face_, 0, flags)));
  } else {
    RETURN_IF_FAILED(fromFreeType(loadGlyphOf(face_, glyphIndexOf(static_cast<FT_ULong>(key)), flags)));
  }
  const FT_GlyphSlot slot = face_->glyph;
  // Vertical text hangs from its vertical origin: half the advance across, the top above, where
  // the font's vertical metrics put it, else an ascent above the baseline. It is read before bold
  // simulation, which widens the glyph about its place and leaves the origin where it was.
  double ascent = face_->ascender;
  if (sideways_ && FT_HAS_VERTICAL(face_) && face_->size->metrics.y_scale != 0) {
    ascent = static_cast<double>(slot->metrics.horiBearingY + slot->metrics.vertBearingY) /
             (static_cast<double>(face_->size->metrics.y_scale) / 65536.0);
  }
  if (bold_) emboldenGlyphSlot(slot);

  // A glyph stretched across by its transform may reach 32768 pixels or more from the origin,
  // where FreeType's bitmap renderer refuses it: such a glyph is drawn from its outline whatever
  // its size.
  const double halfAdvance = static_cast<double>(slot->linearHoriAdvance) * 0.5;
  const PDIGlyph* answer = &bitmap_;
  bool outline = false;
  bool answered = false;  // a bitmap made
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    FT_BBox box;
    FT_Outline_Get_CBox(&slot->outline, &box);
    const std::int64_t left = floorPixel(box.xMin) / 64;
    const std::int64_t right = ceilPixel(box.xMax) / 64;
    const std::int64_t bottom = floorPixel(box.yMin) / 64;
    const std::int64_t top = ceilPixel(box.yMax) / 64;
    const std::int64_t w = right - left;
    const std::int64_t h = top - bottom;
    const std::int64_t bytes = (((w + 15) >> 3) & ~std::int64_t{1}) * h;
    constexpr std::int64_t kRasterReach = 32767;  // pixels from the origin, either way
    const bool reachable = left >= -kRasterReach && right <= kRasterReach && bottom >= -kRasterReach &&
                           top <= kRasterReach && w <= kRasterReach && h <= kRasterReach;
    if (bytes > static_cast<std::int64_t>(kMaxBitmapBytes) || (bytes != 0 && !reachable)) {
      RETURN_IF_FAILED(writeOutline(slot->outline));
      answer = &path_;
      outline = true;
    } else if (bytes != 0) {
      // Rendered in the slot, whose outline and metrics stay as they are. Once copied, the bitmap
      // goes back at once, as whoever keeps the glyph makes a copy of its own next (the slot,
      // which would free it with the next glyph, then finds none).
      const FT_Error error = FT_Render_Glyph(slot, FT_RENDER_MODE_MONO);
      if (error == FT_Err_Out_Of_Memory) return FRSResult::OutOfMemory;
      if (error != FT_Err_Ok) {
        // FreeType's bitmap renderer gives up on a glyph of more edges than its fixed pool holds
        // (a few hundred, as in a glyph of fine hatching or many dots) and leaves the outline as
        // it was: such a glyph is drawn from its outline.
        RETURN_IF_FAILED(writeOutline(slot->outline));
        answer = &path_;
        outline = true;
      } else {
        const FRSResult copied = copyBitmap(slot->bitmap, slot->bitmap_left, slot->bitmap_top);
        static_cast<void>(FT_Bitmap_Done(slot->library, &slot->bitmap));
        RETURN_IF_FAILED(copied);
        answered = true;
      }
    }
  } else {
    return FRSResult::Invalid;  // a format that no glyph of ours takes
  }
  if (!outline && !answered) {
    bitmap_ = PDIGlyph();  // nothing to draw, but the pen moves on
  }

  if (sideways_) {
    // A glyph too large for a bitmap hangs from the same point, so that it lands where the same
    // glyph at a smaller size does.
    const GlyphAdvance origin = toDevice(halfAdvance, ascent);
    PDIGlyph& shifted = outline ? path_ : bitmap_;
    shifted.xOffset =
        saturate<std::int32_t>(static_cast<std::int64_t>(shifted.xOffset) - saturate<std::int32_t>(origin.x));
    shifted.yOffset =
        saturate<std::int32_t>(static_cast<std::int64_t>(shifted.yOffset) - saturate<std::int32_t>(origin.y));
  }

  const double bold = bold_ ? boldAdvance() : 0;
  rendered.advance = sideways_ ? toDevice(0, -(static_cast<double>(slot->linearVertAdvance) + bold))
                               : toDevice(static_cast<double>(slot->linearHoriAdvance) + bold, 0);
  rendered.glyph = answer;
  rendered.size = answer->sizeInBytes();
  return FRSResult::Ok;
}

FRSResult FreeTypeTechnology::copyBitmap(const FT_Bitmap& bitmap, FT_Int left, FT_Int top) {
  PDIGlyph& out = bitmap_;
  out.kind = GlyphKind::Empty;
  out.xOffset = left;
  out.yOffset = -top;
  out.width = bitmap.width;
  out.rows = bitmap.rows;
  if (bitmap.width == 0 || bitmap.rows == 0 || bitmap.buffer == nullptr) {
    out.words.reset();
    return FRSResult::Ok;
  }
  if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO) return FRSResult::Failed;

  const std::size_t rowWords = out.rowBytes() / 4;
  const auto words = checkedMultiply(rowWords, bitmap.rows);
  // The buffer is resized in place where it can be.
  if (!words || !out.words.resize(memory_, *words)) {
    out.words.reset();
    return FRSResult::Failed;
  }
  const std::size_t usedBytes = (bitmap.width + 7) / 8;
  const auto lastMask = static_cast<std::uint8_t>(0xFF << ((8 - bitmap.width % 8) % 8));
  const std::ptrdiff_t pitch = bitmap.pitch;
  const std::uint8_t* row = pitch >= 0 ? bitmap.buffer : bitmap.buffer - pitch * (bitmap.rows - 1);
  // Whole words of the row are read as they stand, and the rest (one word at most, as a row's
  // words are its bytes in fours) as a whole word too where the buffer goes on that far, keeping
  // only the row's bytes, else from its bytes padded with 0; the last byte keeps only the bits of
  // the width.
  const std::size_t wholeWords = usedBytes / 4;
  const std::size_t lastWord = (usedBytes - 1) / 4;
  const auto lastKeep = ~(std::uint32_t{static_cast<std::uint8_t>(~lastMask)} << (24 - 8 * ((usedBytes - 1) % 4)));
  const std::size_t partBytes = usedBytes - wholeWords * 4;  // 0 to 3
  const std::uint32_t partKeep = partBytes == 0 ? 0 : ~std::uint32_t{0} << (32 - 8 * partBytes);
  const std::uint8_t* const bufferEnd = bitmap.buffer + static_cast<std::size_t>(std::abs(pitch)) * bitmap.rows;
  std::uint32_t* word = out.words.data();
  for (unsigned y = 0; y < bitmap.rows; ++y, row += pitch, word += rowWords) {
    for (std::size_t w = 0; w < wholeWords; ++w) word[w] = bigEndianWord(row + w * 4);
    if (wholeWords < rowWords) {
      const std::uint8_t* const part = row + wholeWords * 4;
      if (bufferEnd - part >= 4) {
        word[wholeWords] = bigEndianWord(part) & partKeep;
      } else {
        std::array<std::uint8_t, 4> last{};
        std::memcpy(last.data(), part, partBytes);
        word[wholeWords] = bigEndianWord(last.data());
      }
    }
    word[lastWord] &= lastKeep;
  }
  out.kind = GlyphKind::Bitmap;
  return FRSResult::Ok;
}

FRSResult FreeTypeTechnology::writeOutline(const FT_Outline& outline) {
  OutlineWriter writer;
  FT_Outline source = outline;
  if (FT_Outline_Decompose(&source, &kOutlineCallbacks, &writer) != FT_Err_Ok) return FRSResult::Failed;
  // Header, the ops and their points, a close before each later move, and the end.
  const auto words = checkedAdd(std::size_t{5}, writer.moves * 4 - (writer.moves > 0 ? 1 : 0), writer.lines * 3,
                                writer.curves * 7, std::size_t{2});
  path_ = PDIGlyph();
  if (!words || !path_.words.allocate(memory_, *words)) return FRSResult::Exhausted;
  if (writer.moves == 0) writer.xMin = writer.yMin = writer.xMax = writer.yMax = 0;

  const std::size_t moves = writer.moves, lines = writer.lines, curves = writer.curves;
  std::uint32_t* data = path_.words.data();
  data[0] = outlineWord(static_cast<float>(OutlineOp::SizeHeader));
  data[1] = static_cast<std::uint32_t>(moves);
  data[2] = static_cast<std::uint32_t>(lines);
  data[3] = static_cast<std::uint32_t>(curves);
  data[4] = static_cast<std::uint32_t>(moves > 0 ? moves - 1 : 0);
  writer.moves = writer.lines = writer.curves = 0;
  writer.startWriting(data + 5);
  if (FT_Outline_Decompose(&source, &kOutlineCallbacks, &writer) != FT_Err_Ok) return FRSResult::Failed;
  writer.put(OutlineOp::Close);
  writer.put(OutlineOp::End);
  if (5 + writer.used() != path_.words.size() || writer.moves != moves || writer.lines != lines ||
      writer.curves != curves) {
    return FRSResult::Failed;
  }

  path_.kind = GlyphKind::FloatOutline;
  path_.xOffset = saturate<std::int32_t>(writer.xCorner);
  path_.yOffset = saturate<std::int32_t>(writer.yCorner);
  // The size is measured from the same whole pixel as the points, so that the box still holds them.
  path_.width = saturate<std::uint32_t>(writer.xMax - writer.xCorner);
  path_.rows = saturate<std::uint32_t>(writer.yMax - writer.yCorner);
  return FRSResult::Ok;
}

}  // namespace

pmUnique<FontTechnology> makeFreeTypeTechnology(pmContext& memory) {
  return pmUnique<FontTechnology>(memory.makeUnique<FreeTypeTechnology>(memory).release());
}

}  // namespace xpsrender
