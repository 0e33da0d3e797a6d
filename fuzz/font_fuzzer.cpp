// Font parts: opened through the font switch and FreeType, and a few glyphs rendered at the sizes
// and in the styles that pages ask for: small and large ems, emboldened, slanted, rotated and
// sideways.
#include <cstddef>
#include <cstdint>

#include "font/font_data.h"
#include "font/font_switch.h"
#include "font/freetype_glue.h"

using namespace xpsrender;

namespace {

FontSelection selection(GlyphMatrix matrix, bool bold = false, bool sideways = false) {
  FontSelection chosen;
  chosen.glyphMatrix = matrix;
  chosen.sidewaysMatrix = {matrix.c, matrix.d, -matrix.a, -matrix.b, 0, 0};
  chosen.bold = bold;
  chosen.sideways = sideways;
  return chosen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pmContext memory(128 << 20);
  FRSSwitch fonts;
  auto technology = makeFreeTypeTechnology(memory);
  if (!technology || fonts.FRSinstallrip(kFreeTypeTechnology, std::move(technology)) != FRSResult::Ok) return 0;
  pmBuffer<std::uint8_t> bytes;
  if (!bytes.allocate(memory, size)) return 0;
  std::copy(data, data + size, bytes.begin());
  auto font = memory.makeShared<FontData>(std::move(bytes), 0);
  if (!font) return 0;
  FRSSwitch::Handle handle;
  if (fonts.FRSpclfindfont(font, handle) != FRSResult::Ok) return 0;
  const FontSelection selections[] = {
      selection({40, 0, 0, -40, 0, 0}),
      selection({9, 0, 3, -9, 0, 0}, true),
      selection({0, 28, 28, 0, 0, 0}, true),
      selection({30, 0, 0, -30, 0, 0}, false, true),
      selection({5000, 0, 1500, -5000, 0, 0}, true),
  };
  for (const FontSelection& chosen : selections) {
    if (fonts.FRSsetDirBoldOblFont(handle, chosen) != FRSResult::Ok) return 0;
    RenderedGlyph rendered;
    for (const std::int32_t key : {std::int32_t{'a'}, std::int32_t{'W'}, std::int32_t{0x20AC}, 0, -1, -3000}) {
      static_cast<void>(fonts.FRSripchar(key, rendered));
    }
  }
  return 0;
}
