// The font technology switch. The glyph code talks to font technologies only through it: it offers
// a font to each installed technology until one opens it, hands out handles that remember which
// one did, selects a font (and size and style) for the per-glyph calls, and terminates them all at
// the end of the job.
//
// The switch belongs to the job and is used on the job's thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/memory.h"
#include "base/result.h"
#include "font/font_data.h"
#include "graphics/glyph/glyph.h"

namespace xpsrender {

// The font layer's codes. The glyph code maps OutOfMemory to its own memory code and the others to
// a graphics-layer failure.
enum class [[nodiscard]] FRSResult : std::uint32_t {
  Ok = 0,
  Invalid = 5,     // a font, glyph or handle that cannot be used
  Exhausted = 10,  // no free handle, or no memory for a path
  Failed = 11,     // the technology could not start or render
  OutOfMemory = 14,
};

// Ems to device pixels, in the row-vector convention: (x, y) becomes (a x + c y + tx, b x + d y + ty),
// with y downwards on the device.
struct GlyphMatrix {
  float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  friend bool operator==(const GlyphMatrix&, const GlyphMatrix&) = default;
};

// The identifier under which the FreeType technology is installed.
inline constexpr std::uint32_t kFreeTypeTechnology = 11;
// The format of a font handed over with FRSsetdlfont: an OpenType part.
inline constexpr std::uint32_t kOpenTypeFormat = 9;

struct FontSelection {
  GlyphMatrix glyphMatrix;
  GlyphMatrix sidewaysMatrix;  // used instead when `sideways` is set; it already includes the glyph matrix
  bool sideways = false;
  bool bold = false;
  bool italic = false;
  float xResolution = 600;  // dots per inch of the device
  float yResolution = 600;
};

// What a technology answers for one glyph. The glyph is its own buffer, valid until the next call:
// whoever keeps it copies it.
struct RenderedGlyph {
  const PDIGlyph* glyph = nullptr;
  GlyphAdvance advance;
  std::size_t size = 0;  // bytes that a copy of the glyph holds
};

// A font technology. Every call comes from the switch.
class FontTechnology {
 public:
  virtual ~FontTechnology() = default;

  virtual FRSResult start() = 0;
  // Forgets every font; faces still held elsewhere stay usable until they are released.
  virtual void terminate() = 0;
  // Empty when the technology does not take downloaded fonts.
  virtual std::optional<FRSResult> acceptDownloadedFont(const FontData& /*font*/, std::string_view /*name*/,
                                                        std::uint32_t /*format*/) {
    return std::nullopt;
  }
  virtual FRSResult openFont(FontData& font) = 0;
  virtual FRSResult closeFont(FontData& font) = 0;
  // Told that a font of another technology has been selected.
  virtual void endSelection() {}
  // The technology may keep the font for as long as it stays selected.
  virtual FRSResult selectFont(const std::shared_ptr<FontData>& font, const FontSelection& selection) = 0;
  // A key of 0 or below is a negated glyph index, one above 0 a character code of the font's
  // character map. A sideways selection renders for vertical text.
  virtual FRSResult renderGlyph(std::int32_t key, RenderedGlyph& rendered) = 0;
};

class FRSSwitch {
 public:
  static constexpr std::size_t kMaxTechnologies = 4;
  static constexpr std::size_t kMaxHandles = 3000;

  // A font opened by one of the technologies. The default one is no font.
  class Handle {
   public:
    Handle() = default;
    explicit operator bool() const { return index_ != kNone; }
    friend bool operator==(Handle, Handle) = default;

   private:
    friend class FRSSwitch;
    static constexpr std::uint16_t kNone = 0xFFFF;
    explicit Handle(std::uint16_t index) : index_(index) {}
    std::uint16_t index_ = kNone;
  };

  FRSSwitch() { FRSinit(); }
  FRSSwitch(const FRSSwitch&) = delete;
  FRSSwitch& operator=(const FRSSwitch&) = delete;
  ~FRSSwitch() { FRSterm(); }

  // Forgets every technology and handle, without terminating them.
  void FRSinit();
  // Starts the technology and keeps it under `identifier`; one that does not start is not kept.
  // An identifier that is there already changes nothing; a fifth technology is Exhausted.
  FRSResult FRSinstallrip(std::uint32_t identifier, pmUnique<FontTechnology> technology);
  // Terminates the technologies, the last installed first, and forgets them.
  void FRSterm();

  // Offers the font to each technology in turn; the first that opens it gets the handle.
  FRSResult FRSpclfindfont(std::shared_ptr<FontData> font, Handle& handle);
  // Offers the font to each technology that takes downloaded fonts, until one accepts it.
  FRSResult FRSsetdlfont(const FontData& font, std::string_view name, std::uint32_t format);
  FRSResult FRSsetDirBoldOblFont(Handle handle, const FontSelection& selection);
  // Renders with the font selected last.
  FRSResult FRSripchar(std::int32_t key, RenderedGlyph& rendered);
  // Closes the font and frees the handle.
  FRSResult FRSremovefont(Handle handle);

  std::size_t technologyCount() const { return count_; }

 private:
  static constexpr std::uint32_t kFree = 0xFFFFFFFF;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  struct Place {
    std::uint32_t identifier = kFree;
    pmUnique<FontTechnology> technology;
  };
  struct OpenFont {
    std::size_t technology = kNone;
    std::shared_ptr<FontData> font;  // null while the handle is free
    std::uint16_t nextFree = Handle::kNone;
  };

  std::array<Place, kMaxTechnologies> places_;
  std::size_t count_ = 0;
  std::size_t selected_ = kNone;
  std::array<OpenFont, kMaxHandles> handles_;
  std::uint16_t firstFree_ = Handle::kNone;
};

}  // namespace xpsrender
