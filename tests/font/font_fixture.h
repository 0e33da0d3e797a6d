// Fonts and pictures for the tests of the font room: Debian's fonts, glyphs as FreeType itself
// renders them, and a plain rasteriser for outline glyphs.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/memory.h"
#include "font/font_data.h"
#include "font/font_switch.h"
#include "graphics/glyph/glyph.h"

namespace xpsrender::test {

inline const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const char* const kDejaVuSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
inline const char* const kCantarell = "/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf";  // CFF

std::vector<std::uint8_t> readFile(const char* path);
// Writes `value` as `size` big-endian bytes at `at`.
void putBigEndian(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value, int size);
// A font collection of the given fonts, in their order.
std::vector<std::uint8_t> makeCollection(const std::vector<std::vector<std::uint8_t>>& fonts);
std::shared_ptr<FontData> makeFont(pmContext& memory, const std::vector<std::uint8_t>& bytes, std::uint32_t face = 0);

// Ink as a set of device pixels relative to the glyph's origin, y downwards.
struct Picture {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<bool> ink;  // row by row

  bool at(int x, int y) const {
    return x >= left && x < left + width && y >= top && y < top + height && ink[(y - top) * width + (x - left)];
  }
  int count() const;
};

// Pixels where the two differ and neither has the other's value within `margin` pixels.
int differencesBeyond(const Picture& a, const Picture& b, int margin);
bool operator==(const Picture& a, const Picture& b);

Picture pictureOf(const PDIGlyph& glyph);  // a bitmap, or an outline filled by the non-zero rule

// The selection of an upright em of `em` device pixels.
FontSelection upright(float em, float dpi = 600);

// FreeType's own monochrome rendering, at the size that `upright` asks for.
class ReferenceRenderer {
 public:
  ReferenceRenderer(const std::vector<std::uint8_t>& bytes, float em, float dpi = 600, int face = 0);
  ~ReferenceRenderer();
  Picture character(FT_ULong code);
  Picture glyph(FT_UInt index);
  FT_Face face() const { return face_; }

 private:
  Picture render();
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

// A job's switch with the FreeType technology installed.
struct FreeTypeSwitch {
  explicit FreeTypeSwitch(pmContext& memory);
  FRSResult installed = FRSResult::Failed;
  FRSSwitch fonts;
};

}  // namespace xpsrender::test
