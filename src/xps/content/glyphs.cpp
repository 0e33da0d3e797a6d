#include "xps/content/glyphs.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "base/ascii.h"
#include "base/number.h"
#include "font/font_start.h"
#include "font/korean_codes.h"
#include "graphics/glyph/glyph_fill.h"
#include "graphics/state.h"
#include "xps/content/device_colors.h"
#include "xps/content/dictionary.h"
#include "xps/content/geometry.h"
#include "xps/content/matrix_transform.h"
#include "xps/content/opacity_mask.h"
#include "xps/content/scopes.h"
#include "xps/content/solid_color_brush.h"
#include "xps/job.h"
#include "xps/package/package.h"

namespace xpsrender {

namespace {

constexpr ElementId kGlyphs = elementId(NamespaceId::Xps, "Glyphs");

enum GlyphsAttribute : std::size_t {
  kBidiLevel = 0,
  kDeviceFontName = 2,
  kFill = 3,
  kFontRenderingEmSize = 4,
  kFontUri = 5,
  kOriginX = 6,
  kOriginY = 7,
  kIsSideways = 8,
  kIndices = 9,
  kUnicodeString = 10,
  kStyleSimulations = 11,
  kRenderTransform = 12,
  kClip = 13,
  kOpacity = 14,
  kOpacityMask = 15,
  kKey = 19,
};

constexpr std::uint32_t kAllAttributes = 0xFFFFF;
constexpr std::uint32_t kMaxClusterCount = 5000;
// Italic simulation slants by this much of the height.
constexpr float kItalicShear = 0.342f;

// A decimal count; `text` moves past it.
std::uint64_t readCount(std::string_view& text) {
  std::uint64_t value = 0;
  while (!text.empty() && isDigit(text.front())) {
    value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(text.front() - '0'), 0xFFFFFFFFu);
    text.remove_prefix(1);
  }
  return value;
}

float readFloat(std::string_view& text) { return static_cast<float>(readNumber(text).value_or(0.0)); }

std::uint32_t utf16Units(std::uint32_t codePoint) { return codePoint > 0xFFFF ? 2 : 1; }

XPSResult glyphsStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
  static constexpr std::array<XPSObjectAttribute, 4> kObjectAttributes = {
      {{kFill, XPSAttributeObject::Brush},
       {kClip, XPSAttributeObject::Geometry},
       {kRenderTransform, XPSAttributeObject::Transform},
       {kOpacityMask, XPSAttributeObject::BrushReference}}};
  if (const XPSResult parsed =
          parser.XPSParseAttributes(record, attributes, kAllAttributes, XPSObjectAttributeBits(kObjectAttributes));
      parsed != XPSResult::Ok)
    return XPSFail(parser.log(), parsed, "Error from XPSParseAttributes\n");
  RETURN_IF_FAILED(XPSRMKeyCheck(parser, record, kKey));
  RETURN_IF_FAILED(XPSParseObjectAttributes(parser, record, kObjectAttributes));
  // The font must be one of the page's required resources.
  XPSContentContext* context = XPSContentContextOf(parser);
  if (record.has(kFontUri) && context != nullptr && context->relationships != nullptr) {
    std::string_view uri = record[kFontUri].text;
    if (const std::size_t hash = uri.rfind('#'); hash != std::string_view::npos) uri = uri.substr(0, hash);
    if (const XPSResult code = context->relationships->XPSRequiredResourceCheck(uri); code != XPSResult::Ok)
      return XPSFail(parser.log(), code, "Font \"%s\" is not a required resource of \"%s\"", record[kFontUri].text,
                     parser.partName());
  }
  return XPSResult::Ok;
}

XPSResult buildDrawable(XPSParser& parser, ElementRecord& record, std::shared_ptr<XPSGlyphsDrawable>& glyphs) {
  for (const std::size_t required : {kFontRenderingEmSize, kFontUri, kOriginX, kOriginY})
    if (!record.has(required)) return XPSResult::InvalidAttribute;
  glyphs = XPSFreshResource(parser, &XPSContentContext::spareGlyphs);
  if (!glyphs) return XPSResult::OutOfMemory;
  RETURN_IF_FAILED(XPSAttributeAs(parser, record, kFill, glyphs->fill));
  RETURN_IF_FAILED(
      XPSReadDrawingAttributes(parser, record, {kRenderTransform, kClip, kOpacity, kOpacityMask}, *glyphs));
  glyphs->bidiLevel = record.has(kBidiLevel) ? static_cast<std::uint32_t>(record[kBidiLevel].integer) : 0;
  glyphs->emSize = record[kFontRenderingEmSize].number;
  glyphs->originX = record[kOriginX].number;
  glyphs->originY = record[kOriginY].number;
  glyphs->sideways = record.has(kIsSideways) && record[kIsSideways].integer != 0;
  glyphs->styleSimulations =
      record.has(kStyleSimulations) ? static_cast<std::uint32_t>(record[kStyleSimulations].integer) : 0;
  glyphs->hasIndices = record.has(kIndices);
  glyphs->hasUnicodeString = record.has(kUnicodeString);
  RETURN_IF_FAILED(catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    glyphs->fontUri = record[kFontUri].text;
    if (record.has(kDeviceFontName)) glyphs->deviceFontName = record[kDeviceFontName].text;
    if (glyphs->hasIndices) glyphs->indices = record[kIndices].text;
    if (glyphs->hasUnicodeString) glyphs->unicodeString = record[kUnicodeString].text;
    return XPSResult::Ok;
  }));
  RETURN_IF_FAILED(XPSGlyphsValidate(*glyphs, record.has(kBidiLevel), record.has(kIsSideways)));
  return XPSMoveKey(record, kKey, *glyphs);
}

XPSResult glyphsEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  if (code == XPSResult::Ok) code = XPSTransparencyRule(parser, record, kOpacity, kOpacityMask);
  XPSContentContext* context = XPSContentContextOf(parser);
  // All text prints black, whatever brush fills it, on a page whose settings say so; text without
  // a Fill stays unpainted. The run keeps its own brush as well and the page that draws it chooses:
  // a run in a dictionary part is parsed once and drawn on every page that names the part.
  ResourcePointer black;
  if (code == XPSResult::Ok && context != nullptr && record.has(kFill)) {
    if (!context->blackBrush) {
      const XPSResult made = XPSST_BrushParse(parser, "#000000", context->blackBrush);
      if (made != XPSResult::Ok && context->job.settings.page.printAllTextAsBlack == OptionId::On) {
        code = made;
        XPSLog(parser.log(), code, "Failed to create solid black brush for PrintAllTextAsBlack");
      }
    }
    black = context->blackBrush;
  }
  if (code == XPSResult::Ok) {
    std::shared_ptr<XPSGlyphsDrawable> glyphs;
    code = buildDrawable(parser, record, glyphs);
    if (code == XPSResult::Ok) glyphs->blackFill = XPSResourceAs<XPSBrush>(black);
    if (code == XPSResult::Ok && context != nullptr && context->job.fonts != nullptr) {
      glyphs->font = context->job.fonts->XPSFontCacheFindFont(glyphs->fontUri, glyphs->deviceFontName);
      if (!glyphs->font) {
        code = XPSFail(parser.log(), XPSResult::OutOfMemory, "Font cache memory error, %s font",
                       !glyphs->fontUri.empty()          ? std::string_view(glyphs->fontUri)
                       : !glyphs->deviceFontName.empty() ? std::string_view(glyphs->deviceFontName)
                                                         : std::string_view("???"));
      }
    }
    if (code == XPSResult::Ok) record.resource = std::move(glyphs);
  }
  return firstFailure(code, parser.XPSParserFreeAttributes(record));
}

// Fills glyphs with a brush other than a solid colour.
class BrushPainter final : public PDIGlyphBrush {
 public:
  BrushPainter(XPSJob& job, XPSBrush& brush) : job_(job), brush_(brush) {}
  PDIResult PDIBrushFill(PDIState& state, FillRule rule) override {
    result = brush_.XPSBrushFill(job_, state, rule);
    state.path().PDIRnewpath();
    return result == XPSResult::Ok ? PDIResult::Ok : PDIResult::Refused;
  }
  bool paintsInPieces() const override { return brush_.brushType == XPSBrushType::Solid; }
  XPSResult result = XPSResult::Ok;

 private:
  XPSJob& job_;
  XPSBrush& brush_;
};

// The holds of one run on its entry and instance, given back when the run ends.
struct RunHolds {
  XPSFontCacheEntry* entry = nullptr;
  XPSFontInstance* instance = nullptr;
  ~RunHolds() {
    if (instance != nullptr) --instance->holds;
    if (entry != nullptr) --entry->holds;
  }
};

// Whether every pixel that the brush covers is painted fully: a solid colour without alpha, at
// full opacity, under a constant alpha of one.
bool paintsOpaque(const PDIState& state, const XPSBrush& brush) {
  if (state.PDIRcurrentCA() < 1 || brush.opacity < 1 || brush.brushType != XPSBrushType::Solid) return false;
  const std::optional<float> alpha = static_cast<const XPSSolidColorBrush&>(brush).colorAlpha;
  return !alpha || *alpha >= 1;
}

XPSResult fillResult(XPSJob& job, PDIResult drawn, const BrushPainter& painter, std::string_view font) {
  if (drawn == PDIResult::Ok || drawn == PDIResult::Empty) return XPSResult::Ok;
  if (painter.result != XPSResult::Ok) return painter.result;
  const XPSResult code = drawn == PDIResult::NoMemory ? XPSResult::OutOfMemory : XPSResult::PDIError;
  return XPSFail(job.log, code, "Glyph PDIBrushGlyphFill error %d, font %s", static_cast<std::uint32_t>(drawn), font);
}

GlyphMatrix glyphMatrixOf(const PDIMatrix& m) { return {m.a, m.b, m.c, m.d, m.tx, m.ty}; }

XPSResult fontResult(XPSJob& job, FRSResult result, const char* message, std::string_view font) {
  XPSLog(job.log, XPSFontResult(result), message, static_cast<std::uint32_t>(result), font);
  return XPSFontResult(result);
}

}  // namespace

std::uint32_t XPSDecodeUTF8Char(std::string_view& text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<std::uint8_t>(text.front());
  std::size_t length = 1;
  std::uint32_t value = lead;
  if (lead >= 0x80) {
    if ((lead & 0xE0) == 0xC0) {
      length = 2, value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, value = lead & 0x07;
    } else {
      return 0xFFFFFFFF;
    }
    if (text.size() < length) return 0xFFFFFFFF;
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<std::uint8_t>(text[i]);
      if ((next & 0xC0) != 0x80) return 0xFFFFFFFF;
      value = value << 6 | (next & 0x3F);
    }
  }
  text.remove_prefix(length);
  return value;
}

XPSResult XPSGlyphsValidate(const XPSGlyphsDrawable& glyphs, bool bidiPresent, bool sidewaysPresent) {
  if (bidiPresent && sidewaysPresent && glyphs.bidiLevel == 1 && glyphs.sideways) return XPSResult::FontInitError;
  // A UnicodeString of no characters, empty or the escape alone, gives no text, as one left out.
  const bool text = glyphs.hasUnicodeString && !glyphs.unicodeString.empty() && glyphs.unicodeString != "{}";
  if (glyphs.hasIndices && !glyphs.indices.empty()) {
    if (!text || glyphs.indices.find(':') != std::string::npos) return XPSResult::Ok;
    // Counted as the resolver reads them: a ';' at the very end starts no entry.
    const auto separators = static_cast<std::size_t>(std::count(glyphs.indices.begin(), glyphs.indices.end(), ';'));
    const bool trailing = glyphs.indices.back() == ';';
    const std::size_t entries = separators > 0 ? separators + (trailing ? 0 : 1) : 0;
    return entries > glyphs.unicodeString.size() ? XPSResult::FontInitError : XPSResult::Ok;
  }
  return text ? XPSResult::Ok : XPSResult::FontInitError;
}

namespace {

// The characters of a UnicodeString, each added to `characters` as `make` turns it; "{}" at the
// start escapes a text that begins with a brace.
template <typename Characters, typename Make>
XPSResult readCharacters(std::string_view text, Characters& characters, Make make) {
  bool escaped = false;
  while (!text.empty()) {
    const std::uint32_t c = XPSDecodeUTF8Char(text);
    if (c == 0xFFFFFFFF) return XPSResult::InvalidValue;
    if (c == '{' && characters.empty() && !escaped) {
      if (text.empty() || text.front() != '}') return XPSResult::InvalidValue;
      text.remove_prefix(1);
      escaped = true;
      continue;
    }
    characters.push_back(make(c));
  }
  return XPSResult::Ok;
}

// At least as many as the characters of a UTF-8 text: the bytes that do not continue one.
std::size_t characterBound(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char byte) { return (static_cast<std::uint8_t>(byte) & 0xC0) != 0x80; }));
}

// The glyph positions of a run as the Indices walk them: the current one, then those ahead of it,
// which are the empty positions that clusters added after it and then the characters not yet
// reached. Clusters remove or add positions only right after the current one, so each is taken or
// dropped once and the run is resolved in one pass.
class PositionQueue {
 public:
  PositionQueue(std::span<const std::uint32_t> characters, std::pmr::memory_resource* memory)
      : characters_(characters), astralBefore_(memory) {}

  bool hasCurrent() const { return current_.has_value(); }
  XPSCharRecord& current() { return *current_; }
  bool aheadEmpty() const { return empties_ == 0 && next_ == characters_.size(); }
  void addEmpty(std::uint64_t count) { empties_ += count; }
  // Keeps no more than `most` of the empty positions ahead.
  void keepEmpties(std::uint64_t most) { empties_ = std::min(empties_, most); }
  void makeCurrent(XPSCharRecord record) { current_ = record; }
  // The current position is done: the next one ahead, if any, becomes current.
  void advance(std::pmr::vector<XPSCharRecord>& records) {
    if (current_) records.push_back(*current_);
    current_.reset();
    if (empties_ > 0) {
      --empties_;
      current_ = XPSCharRecord{};
    } else if (next_ < characters_.size()) {
      current_ = XPSCharRecord{.codePoint = characters_[next_++]};
    }
  }
  // How many positions from the current one on make up `units` UTF-16 code units (fewer when
  // the run ends first). An empty position counts as one unit.
  std::uint64_t positionsOf(std::uint64_t units) {
    if (!current_) return 0;
    std::uint64_t counted = utf16Units(current_->codePoint), positions = 1;
    if (counted >= units) return positions;
    const std::uint64_t fromEmpties = std::min(empties_, units - counted);
    counted += fromEmpties, positions += fromEmpties;
    if (counted >= units) return positions;
    // Of the characters, the fewest whose units reach what is left: each is one or two units.
    const std::uint64_t left = units - counted;
    std::size_t low = 0, high = std::min<std::size_t>(characters_.size() - next_, static_cast<std::size_t>(left));
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      if (unitsFrom(middle) >= left) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    return positions + low;
  }
  // Drops `count` positions right after the current one.
  void dropAhead(std::uint64_t count) {
    const std::uint64_t fromEmpties = std::min(empties_, count);
    empties_ -= fromEmpties;
    next_ += static_cast<std::size_t>(std::min<std::uint64_t>(count - fromEmpties, characters_.size() - next_));
  }

 private:
  // UTF-16 code units of the `count` characters from the next one on.
  std::uint64_t unitsFrom(std::size_t count) {
    if (astralBefore_.empty()) {
      astralBefore_.resize(characters_.size() + 1);
      for (std::size_t i = 0; i < characters_.size(); ++i)
        astralBefore_[i + 1] = astralBefore_[i] + (utf16Units(characters_[i]) - 1);
    }
    return count + astralBefore_[next_ + count] - astralBefore_[next_];
  }

  std::span<const std::uint32_t> characters_;
  std::size_t next_ = 0;
  std::uint64_t empties_ = 0;
  std::optional<XPSCharRecord> current_;
  std::pmr::vector<std::uint32_t> astralBefore_;  // characters beyond the 16-bit plane before each
};

// The cluster map "(code units:glyphs)" at the front of `text`, for the cluster that starts at the
// current position: its characters' positions become as many as its glyphs. `byCharacters` counts
// the cluster's code units over the positions' characters (which a UnicodeString gave), else one
// a position.
XPSResult readClusterMap(std::string_view& text, PositionQueue& positions, bool byCharacters) {
  const bool hasCurrent = positions.hasCurrent();
  text.remove_prefix(1);
  const std::uint64_t units = !text.empty() && isDigit(text.front()) ? readCount(text) : 0;
  std::uint64_t glyphCount = 0;
  if (!text.empty() && text.front() == ':') {
    text.remove_prefix(1);
    glyphCount = !text.empty() && isDigit(text.front()) ? readCount(text) : 0;
    if (!text.empty() && text.front() == ')') text.remove_prefix(1);
  } else if (!text.empty() && text.front() == ')') {
    glyphCount = 1;
    text.remove_prefix(1);
  }
  if (units > kMaxClusterCount || glyphCount > kMaxClusterCount) return XPSResult::InvalidValue;
  if (units == 0 || glyphCount == 0) return XPSResult::InvalidAttribute;
  // The characters of the cluster: as many positions as make up its UTF-16 code units.
  const std::uint64_t characters = byCharacters && hasCurrent ? positions.positionsOf(units) : units;
  if (byCharacters && characters > glyphCount && hasCurrent) {
    positions.dropAhead(characters - glyphCount);
  } else if (glyphCount > characters) {
    if (!hasCurrent) return XPSResult::StructureError;
    positions.addEmpty(glyphCount - characters);
  }
  return XPSResult::Ok;
}

// The advance and the offsets after a glyph index, in hundredths of the em, each a number that may
// start with a sign or a point; the advance takes no minus.
void readGlyphPlacement(std::string_view& text, XPSCharRecord& record) {
  if (text.empty() || text.front() != ',') return;
  text.remove_prefix(1);
  if (startsNumber(text) && text.front() != '-') {
    record.advance = readFloat(text);
    record.advancePresent = true;
  }
  if (text.empty() || text.front() != ',') return;
  text.remove_prefix(1);
  if (startsNumber(text)) record.uOffset = readFloat(text);
  if (text.empty() || text.front() != ',') return;
  text.remove_prefix(1);
  if (startsNumber(text)) record.vOffset = readFloat(text);
}

}  // namespace

XPSResult XPSResolveCharacterStrings(std::optional<std::string_view> indices, std::optional<std::string_view> unicode,
                                     std::pmr::vector<XPSCharRecord>& records) {
  records.clear();
  const XPSResult result = catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    // Without Indices each character is a position of its own, read straight into its record.
    if (!indices) {
      if (!unicode) return XPSResult::Ok;
      records.reserve(characterBound(*unicode));
      return readCharacters(*unicode, records, [](std::uint32_t c) { return XPSCharRecord{.codePoint = c}; });
    }
    std::pmr::vector<std::uint32_t> characters(records.get_allocator().resource());
    if (unicode) RETURN_IF_FAILED(readCharacters(*unicode, characters, [](std::uint32_t c) { return c; }));
    PositionQueue positions(characters, records.get_allocator().resource());
    // Indices over no characters (none given, or an empty UnicodeString) start from one position.
    if (characters.empty()) positions.addEmpty(1);
    positions.advance(records);

    std::string_view text = *indices;
    bool appending = false;
    while (positions.hasCurrent() || (appending && !text.empty())) {
      if (!text.empty() && text.front() == '(')
        RETURN_IF_FAILED(readClusterMap(text, positions, unicode && !appending));
      // The glyph index.
      if (!text.empty() && isDigit(text.front())) {
        if (appending) positions.makeCurrent({});
        XPSCharRecord& record = positions.current();
        record.sourceCodePoint = record.codePoint;
        record.codePoint = 0;
        record.glyphIndex = static_cast<std::int32_t>(std::min<std::uint64_t>(readCount(text), 0x7FFFFFFF));
      } else {
        if (!positions.hasCurrent()) return XPSResult::EndOfData;
        positions.current().glyphIndex = -1;
      }
      readGlyphPlacement(text, positions.current());
      const std::size_t separator = text.find(';');
      const bool separated = separator != std::string_view::npos;
      text.remove_prefix(separated ? separator + 1 : text.size());
      if (separated && !text.empty() && !unicode && positions.aheadEmpty()) positions.addEmpty(1);
      // The glyphs that clusters promised and no entry gave draw the missing glyph. A cluster
      // that starts among the glyphs of another adds to them, so that a short text of such
      // clusters would promise thousands of glyphs an entry: no more are kept than one cluster
      // may have.
      if (text.empty()) positions.keepEmpties(kMaxClusterCount);
      positions.advance(records);
      if (!positions.hasCurrent() && !text.empty()) appending = true;
    }
    return XPSResult::Ok;
  });
  if (result != XPSResult::Ok) records.clear();
  return result;
}

// The font part loaded, made the switch's current font, and opened by a technology.
XPSResult XPSGlyphsDrawable::openFont(XPSJob& job, XPSFontCacheEntry& entry) {
  FRSSwitch& fonts = job.fonts->fonts();
  job.fonts->XPSFontCacheDrawingWith(entry);
  if (entry.font == nullptr) {
    std::shared_ptr<FontData> loaded;
    RETURN_IF_FAILED(XPSLoadFontPart(job, entry.fontUri, loaded));
    job.fonts->XPSFontCacheKeepFont(entry, std::move(loaded));
    entry.charmap = XPSFontGetFirstCmap(entry.font->bytes(), entry.font->faceIndex()).value_or(CharmapId{0, 0});
    entry.font->setWansungCodes(XPSIsWansungCharmap(entry.charmap.platform, entry.charmap.encoding));
  }
  if (const FRSResult set = fonts.FRSsetdlfont(*entry.font, entry.fontUri, kOpenTypeFormat); set != FRSResult::Ok) {
    XPSLog(job.log, XPSFontResult(set), "Glyph FRSsetdlfont error %d", static_cast<std::uint32_t>(set));
    return XPSFontResult(set);
  }
  if (!entry.handle) {
    FRSResult opened = fonts.FRSpclfindfont(entry.font, entry.handle);
    // With every handle taken, the fonts that no run draws with are closed to make room.
    if (opened == FRSResult::Exhausted && job.fonts->XPSFontCacheCloseIdleFonts())
      opened = fonts.FRSpclfindfont(entry.font, entry.handle);
    if (opened != FRSResult::Ok)
      return fontResult(job, opened, "Glyph FRSpclfindfont error %d, font %s", std::string_view(fontUri));
    if (!entry.handle) return XPSFail(job.log, XPSResult::PDIError, "No font technology opens \"%s\"", fontUri);
  }

  return XPSResult::Ok;
}

// A glyph the instance does not hold yet, rendered at the run's selection and added to the cache;
// the selection is sent to the technology only when another run's came in between.
XPSResult XPSGlyphsDrawable::renderGlyph(XPSJob& job, XPSFontInstance& instance, const FontSelection& selection,
                                         std::int32_t glyphKey, std::uint32_t& selectionMark,
                                         const XPSCachedGlyph*& cached) {
  XPSFontCache& cache = *job.fonts;
  FRSSwitch& fonts = cache.fonts();
  XPSFontCacheEntry& entry = *font;
  if (selectionMark != cache.fontSelectionCounter) {
    const XPSFontCache::TechnologyCall call(cache);
    if (const FRSResult selected = fonts.FRSsetDirBoldOblFont(entry.handle, selection); selected != FRSResult::Ok)
      return fontResult(job, selected, "Font cache glyph FRSsetDirBoldOblFont error %d, font %s",
                        std::string_view(fontUri));
    selectionMark = ++cache.fontSelectionCounter;
  }
  const std::int32_t code =
      glyphKey > 0 ? static_cast<std::int32_t>(XPSMapWansungChar(entry.charmap.platform, entry.charmap.encoding,
                                                                 static_cast<std::uint32_t>(glyphKey)))
                   : glyphKey;
  RenderedGlyph rendered;
  {
    const XPSFontCache::TechnologyCall call(cache);
    if (const FRSResult ripped = fonts.FRSripchar(code, rendered); ripped != FRSResult::Ok)
      return fontResult(job, ripped, "FC glyph ripchar error %d, font %s", std::string_view(fontUri));
  }
  cached = cache.XPSFontCacheAddGlyph(instance, glyphKey, rendered);
  if (cached == nullptr)
    return XPSFail(job.log, XPSResult::OutOfMemory, "Font cache memory error, %s font", std::string_view(fontUri));
  return XPSResult::Ok;
}

// The run's opacity mask over the box of what it draws.
XPSResult XPSGlyphsDrawable::applyRunMask(XPSJob& job, PDIState& state, const PDIBox& bounds,
                                          XPSOpacityMaskScope& masked) {
  PDIPath& path = state.path();
  path.PDIRnewpath();
  const bool boxed = path.PDIRmovetods({bounds.x0, bounds.y0}) == PDIResult::Ok &&
                     path.PDIRlinetods({bounds.x1, bounds.y0}) == PDIResult::Ok &&
                     path.PDIRlinetods({bounds.x1, bounds.y1}) == PDIResult::Ok &&
                     path.PDIRlinetods({bounds.x0, bounds.y1}) == PDIResult::Ok &&
                     path.PDIRclosepath() == PDIResult::Ok;
  const XPSResult code = boxed ? masked.apply(job, *opacityMask, PDIMaskKind::Glyphs) : XPSResult::OutOfMemory;
  path.PDIRnewpath();
  if (code == XPSResult::PDIError)
    return XPSFail(job.log, code, "Glyph PDIBrushSetOpacityMask error %d, font %s",
                   static_cast<std::uint32_t>(masked.failure()), std::string_view(fontUri));
  if (code == XPSResult::OutOfMemory) return XPSFail(job.log, code, "XPS error processing OpacityMask");
  if (code != XPSResult::Ok) return code;
  return XPSResult::Ok;
}

// The font selection of the run under the CTM, and the metrics matrix from ems (y up) to device
// pixels; the selection adds italic shear and the sideways turn. Both depend on the inputs kept
// with them alone, and come from the cache when the last run had the same.
FontSelection XPSGlyphsDrawable::selectionFor(PDIState& state, XPSFontCache& cache, PDIMatrix& metrics) const {
  const PDIMatrix& ctm = state.transform().ctm();
  const auto em = static_cast<float>(emSize);
  const PDIDeviceBlock& block = state.deviceBlock();
  const auto bits = [](float value) { return std::bit_cast<std::uint32_t>(value); };
  const std::array<std::uint32_t, 9> inputs{bits(ctm.a),
                                            bits(ctm.b),
                                            bits(ctm.c),
                                            bits(ctm.d),
                                            bits(ctm.tx),
                                            bits(ctm.ty),
                                            bits(em),
                                            bits(block.resolutionX),
                                            bits(block.resolutionY)};
  std::optional<XPSFontCache::KeptSelection>& kept = cache.keptSelection;
  if (kept && kept->key == inputs && kept->styleSimulations == styleSimulations && kept->sideways == sideways) {
    metrics = kept->metrics;
    return kept->selection;
  }
  std::int32_t serials = 0;
  metrics = PDIRconcatmatrix(ctm, PDIMatrix{em, 0, 0, -em, 0, 0, 0}, serials);
  const bool italic = styleSimulations == 1 || styleSimulations == 3;
  const bool bold = styleSimulations == 2 || styleSimulations == 3;
  const PDIMatrix glyph =
      italic ? PDIRconcatmatrix(metrics, PDIMatrix{1, 0, kItalicShear, 1, 0, 0, 0}, serials) : metrics;
  const PDIMatrix turned = sideways ? PDIRconcatmatrix(glyph, PDIMatrix{0, 1, -1, 0, 0, 0, 0}, serials) : PDIMatrix{};
  const FontSelection selection{glyphMatrixOf(glyph),
                                glyphMatrixOf(turned),
                                sideways,
                                bold,
                                italic,
                                block.resolutionX > 0 ? block.resolutionX : 600.0f,
                                block.resolutionY > 0 ? block.resolutionY : 600.0f};
  kept = XPSFontCache::KeptSelection{inputs, styleSimulations, sideways, metrics, selection};
  return selection;
}

// Every glyph of the run from the cache, or rendered into it, at its place in whole device pixels,
// the pen starting at `pen`.
XPSResult XPSGlyphsDrawable::layOut(XPSJob& job, XPSFontInstance& instance, const FontSelection& selection,
                                    const PDIMatrix& metrics, PDIPoint pen, std::span<const XPSCharRecord> records,
                                    std::pmr::vector<PDIPlacedGlyph>& placed) {
  const bool rightToLeft = (bidiLevel & 1) != 0;
  std::uint32_t selectionMark = job.fonts->fontSelectionCounter - 1;
  for (const XPSCharRecord& record : records) {
    job.memory.pollCancel();
    const std::int32_t glyphKey =
        record.glyphIndex >= 0 ? -record.glyphIndex : static_cast<std::int32_t>(record.codePoint);
    const XPSCachedGlyph* cached = nullptr;
    if (const auto found = instance.glyphs.find(glyphKey); found != instance.glyphs.end()) cached = &found->second;
    if (cached == nullptr) RETURN_IF_FAILED(renderGlyph(job, instance, selection, glyphKey, selectionMark, cached));
    // The glyph's place: the pen moved by the offsets, right-to-left runs mirrored.
    // Most glyphs have no offsets, which move the pen by nothing whatever the matrix.
    const PDIPoint offset =
        record.uOffset == 0 && record.vOffset == 0
            ? PDIPoint{0, 0}
            : metrics.transformDistance({rightToLeft ? -record.uOffset : record.uOffset, record.vOffset});
    double gx = static_cast<double>(pen.x) + static_cast<double>(offset.x) / 100;
    double gy = static_cast<double>(pen.y) + static_cast<double>(offset.y) / 100;
    if (rightToLeft) gx -= cached->advance.x, gy -= cached->advance.y;
    const auto x = saturate<std::int32_t>(std::floor(static_cast<float>(gx) + 0.5));
    const auto y = saturate<std::int32_t>(std::floor(static_cast<float>(gy) + 0.5));
    RETURN_IF_FAILED(catchOutOfMemory(XPSResult::OutOfMemory, [&] {
      placed.push_back({x, y, &cached->glyph});
      return XPSResult::Ok;
    }));

    const PDIPoint advance = record.advancePresent ? metrics.transformDistance({record.advance / 100, 0})
                                                   : PDIPoint{cached->advance.x, cached->advance.y};
    const float sign = rightToLeft ? -1.0f : 1.0f;
    pen.x += sign * advance.x;
    pen.y += sign * advance.y;
  }
  return XPSResult::Ok;
}

XPSBrush* XPSGlyphsDrawable::brushFor(const XPSJob& job) const {
  if (fill && blackFill && job.settings.page.printAllTextAsBlack == OptionId::On) return blackFill.get();
  return fill.get();
}

XPSResult XPSGlyphsDrawable::draw(XPSJob& job, PDIState& state) {
  if (!fill) return XPSResult::Ok;
  if (!font || job.fonts == nullptr)
    return XPSFail(job.log, XPSResult::InternalError, "No font cache for \"%s\"", fontUri);
  XPSFontCache& cache = *job.fonts;
  XPSFontCacheEntry& entry = *font;
  RunHolds holds;
  holds.entry = &entry;
  ++entry.holds;

  RETURN_IF_FAILED(openFont(job, entry));
  // The positions and the placed glyphs of a run of a few glyphs, as most elements hold, take their
  // room from here; longer runs take it from the job's memory, as their vectors reserve it.
  XPSInlineMemory room(&job.memory);
  std::pmr::vector<XPSCharRecord> records(&room);
  if (const XPSResult resolved = XPSResolveCharacterStrings(
          hasIndices ? std::optional<std::string_view>(indices) : std::nullopt,
          hasUnicodeString ? std::optional<std::string_view>(unicodeString) : std::nullopt, records);
      resolved != XPSResult::Ok)
    return XPSFail(job.log, resolved, "Glyph XPSResolveCharacterStrings, font %s", std::string_view(fontUri));

  XPSTransformScope transform(state);
  if (renderTransform)
    RETURN_IF_FAILED(transform.concatElement(job.log, renderTransform->matrix, "Glyphs", "RenderTransform"));
  XPSClipScope clipLevel(state);
  if (clip) {
    if (clipLevel.save() != PDIResult::Ok)
      return XPSFail(job.log, XPSResult::PDIError, "Glyph PDIRclipsave error %d, font %s", 10,
                     std::string_view(fontUri));
    if (const XPSResult clipped = XPSPathFigureDraw(state, job.log, clip, "Glyphs"); clipped != XPSResult::Ok)
      return clipped == XPSResult::Special ? clipped : XPSFail(job.log, clipped, "XPS error processing clip path\n");
  }
  // A size that is no number, like a size of 0, draws nothing.
  if (state.transform().inverseStatus() != PDIResult::Ok || !(emSize > 0) || records.empty()) return XPSResult::Ok;

  PDIMatrix metrics;
  const FontSelection selection = selectionFor(state, cache, metrics);
  XPSFontInstance* instance = cache.XPSFontCacheFindInstance(entry, selection);
  if (instance == nullptr)
    return XPSFail(job.log, XPSResult::OutOfMemory, "Font cache memory error, %s font", std::string_view(fontUri));
  holds.instance = instance;
  ++instance->holds;
  const PDIPoint pen = state.transform().ctm().transform({static_cast<float>(originX), static_cast<float>(originY)});
  if (!std::isfinite(pen.x) || !std::isfinite(pen.y)) return XPSResult::Ok;  // nowhere on the page

  std::pmr::vector<PDIPlacedGlyph> placed(&room);
  RETURN_IF_FAILED(catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    placed.reserve(records.size());
    return XPSResult::Ok;
  }));
  RETURN_IF_FAILED(layOut(job, *instance, selection, metrics, pen, records, placed));
  // The positions are placed: their memory goes back before the run's masks are recorded.
  std::pmr::vector<XPSCharRecord>(&room).swap(records);
  PDIBox bounds;
  const PDIResult bounded = PDIGlyphRunBounds(state, placed, cache.darkenText, bounds);
  if (bounded == PDIResult::Empty) return XPSResult::Ok;  // nothing but spaces
  if (bounded != PDIResult::Ok) return XPSFail(job.log, XPSResult::PDIError, "Glyph kind cannot be drawn");

  // The run, its mask and its brush are text: converted, screened and tagged as text.
  XPSObjectKindScope kind(job, state);
  RETURN_IF_FAILED(kind.set(XPSObjectKind::Text));
  // The mask covers what the run draws.
  XPSOpacityMaskScope masked(state);
  if (opacityMask) RETURN_IF_FAILED(applyRunMask(job, state, bounds, masked));
  const XPSResult painted = paintRun(job, state, placed);
  if (masked.finish() != XPSResult::Ok)
    return XPSFail(job.log, XPSResult::DLError, "XPSGlyphDraw unable to clear opacity bit mask");
  return painted;
}

// Alpha, then the run's glyphs with its brush.
XPSResult XPSGlyphsDrawable::paintRun(XPSJob& job, PDIState& state, std::span<const PDIPlacedGlyph> placed) {
  const XPSFontCache& cache = *job.fonts;
  XPSAlphaScope alpha(state);
  if (alpha.set(static_cast<float>(state.PDIRcurrentCA() * opacity)) != PDIResult::Ok)
    return XPSFail(job.log, XPSResult::PDIError, "Glyph PDIRsetCA error %d, font %s", 11, std::string_view(fontUri));

  // An opaque solid colour is set once for the run, and each glyph goes to the device as its
  // mask. Any other run, translucent, masked or filled by another brush, is painted once as a
  // whole through the union of its glyphs: the brush is laid once, and where glyphs overlap it is
  // not laid twice.
  XPSBrush& brush = *brushFor(job);
  const bool solid = paintsOpaque(state, brush) && (!opacityMask || opacityMask->brushType == XPSBrushType::Solid);
  const bool wholeRun = !solid;
  XPSAlphaScope brushAlpha(state);
  if (solid) {
    const auto& color = static_cast<const XPSSolidColorBrush&>(brush);
    if (brush.colors == nullptr)
      return XPSFail(job.log, XPSResult::ColorInitError, "No colour manager for the solid colour \"%s\"", color.color);
    if (brushAlpha.set(static_cast<float>(state.PDIRcurrentCA() * brush.opacity)) != PDIResult::Ok)
      return XPSResult::PDIError;
    RETURN_IF_FAILED(brush.colors->XPSSetColor(job, state, color.color));
  }
  BrushPainter painter(job, brush);

  if (wholeRun)
    return fillResult(job, PDIBrushGlyphRunFill(state, placed, painter, cache.darkenText), painter, fontUri);
  PDIGlyphRunPainter glyphs(state, placed, cache.darkenText);
  for (const PDIPlacedGlyph& at : placed) {
    job.memory.pollCancel(1 + at.glyph->rows / 16);
    const PDIResult drawn = solid ? glyphs.draw(at) : PDIBrushGlyphFill(state, at.x, at.y, *at.glyph, painter);
    RETURN_IF_FAILED(fillResult(job, drawn, painter, fontUri));
  }
  return XPSResult::Ok;
}

void installGlyphsHandlers(ElementHandlers& handlers) { handlers.set(kGlyphs, {glyphsStart, XPSNoChild, glyphsEnd}); }

}  // namespace xpsrender
