/*
 * Resets the font switch and installs FreeType in it as the one technology; failing to allocate
 * the technology is logged and answered like any failed install.
 */
#include "font/font_start.h"

#include "font/freetype_glue.h"

namespace xpsrender {

XPSResult XPSStartUpFonts(FRSSwitch& fonts, pmContext& memory, MessageLog& log) {
  fonts.FRSinit();
  pmUnique<FontTechnology> freeType = makeFreeTypeTechnology(memory);
  const FRSResult result =
      freeType != nullptr ? fonts.FRSinstallrip(kFreeTypeTechnology, std::move(freeType)) : FRSResult::OutOfMemory;
  if (result != FRSResult::Ok) return XPSFail(log, XPSResult::FontInitError, "Failure reported by FRSinstallrip");
  return XPSResult::Ok;
}

}  // namespace xpsrender
