// The Glyphs element: one run of text in one font and size, from an origin, with its characters
// (UnicodeString), optionally the glyph indices, advances and offsets that replace or place them
// (Indices), and the drawing attributes that every page element has.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "graphics/glyph/glyph_fill.h"
#include "xps/content/drawing_attributes.h"
#include "xps/content/font_cache.h"
#include "xps/content/geometry.h"
#include "xps/content/opacity_mask.h"
#include "xps/content/resources.h"

namespace xpsrender {

// One glyph position of a run.
struct XPSCharRecord {
  std::uint32_t codePoint = 0;   // 0 when none, or when a glyph index replaced it
  std::int32_t glyphIndex = -1;  // -1: by the character map
  bool advancePresent = false;
  float advance = 0;                  // hundredths of the em
  float uOffset = 0;                  // along the baseline
  float vOffset = 0;                  // across it
  std::uint32_t sourceCodePoint = 0;  // the character that a glyph index replaced
};

class XPSGlyphsDrawable final : public XPSDrawable, public XPSDrawingAttributes {
 public:
  explicit XPSGlyphsDrawable(std::pmr::memory_resource* memory)
      : XPSDrawable(memory), fontUri(memory), deviceFontName(memory), indices(memory), unicodeString(memory) {}
  XPSResult draw(XPSJob& job, PDIState& state) override;

  std::uint32_t bidiLevel = 0;
  std::pmr::string fontUri;
  std::pmr::string deviceFontName;
  std::pmr::string indices;
  std::pmr::string unicodeString;
  bool hasIndices = false, hasUnicodeString = false;
  std::shared_ptr<XPSBrush> fill;
  std::shared_ptr<XPSBrush> blackFill;  // drawn instead of `fill` on a page that prints all text black
  double emSize = 0;
  double originX = 0, originY = 0;
  bool sideways = false;
  std::uint32_t styleSimulations = 0;  // 1 italic, 2 bold, 3 both
  std::shared_ptr<XPSFontCacheEntry> font;

 private:
  // The brush that the page drawing the run paints it with.
  XPSBrush* brushFor(const XPSJob& job) const;
  XPSResult openFont(XPSJob& job, XPSFontCacheEntry& entry);
  XPSResult renderGlyph(XPSJob& job, XPSFontInstance& instance, const FontSelection& selection, std::int32_t glyphKey,
                        std::uint32_t& selectionMark, const XPSCachedGlyph*& cached);
  FontSelection selectionFor(PDIState& state, XPSFontCache& cache, PDIMatrix& metrics) const;
  XPSResult layOut(XPSJob& job, XPSFontInstance& instance, const FontSelection& selection, const PDIMatrix& metrics,
                   PDIPoint pen, std::span<const XPSCharRecord> records, std::pmr::vector<PDIPlacedGlyph>& placed);
  XPSResult applyRunMask(XPSJob& job, PDIState& state, const PDIBox& bounds, XPSOpacityMaskScope& masked);
  XPSResult paintRun(XPSJob& job, PDIState& state, std::span<const PDIPlacedGlyph> placed);
};

// Decodes one UTF-8 sequence and moves past it: 0 at the end, 0xFFFFFFFF for a bad sequence.
// Overlong forms and surrogates decode like any other.
std::uint32_t XPSDecodeUTF8Char(std::string_view& text);

// The run's glyph positions from its UnicodeString and Indices. InvalidValue for bad text or a
// cluster count beyond 5000, InvalidAttribute for a zero count, StructureError for glyphs with no
// character before them, EndOfData for an entry without glyph and without character.
XPSResult XPSResolveCharacterStrings(std::optional<std::string_view> indices, std::optional<std::string_view> unicode,
                                     std::pmr::vector<XPSCharRecord>& records);

// FontInitError (42) when the run cannot be drawn as given: sideways at bidi level 1, more Indices
// entries than the UnicodeString has bytes, or neither Indices nor characters.
XPSResult XPSGlyphsValidate(const XPSGlyphsDrawable& glyphs, bool bidiPresent, bool sidewaysPresent);

void installGlyphsHandlers(ElementHandlers& handlers);

}  // namespace xpsrender
