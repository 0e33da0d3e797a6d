// Font parts: opened through the font switch and FreeType, and a few glyphs rendered.
#include <cstddef>
#include <cstdint>

#include "font/font_data.h"
#include "font/font_switch.h"
#include "font/freetype_glue.h"

using namespace xpsrender;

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
  FontSelection selection;
  selection.glyphMatrix = {40, 0, 0, -40, 0, 0};
  if (fonts.FRSsetDirBoldOblFont(handle, selection) != FRSResult::Ok) return 0;
  RenderedGlyph rendered;
  for (const std::int32_t key : {std::int32_t{'a'}, std::int32_t{'W'}, 0, -1, -3000}) {
    static_cast<void>(fonts.FRSripchar(key, rendered));
  }
  return 0;
}
