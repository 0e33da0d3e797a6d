// The fonts of a job: the switch is reset and the FreeType technology installed at its start, and
// all is terminated at its end (after the job's glyph cache has let go of its fonts).
#pragma once

#include "base/memory.h"
#include "base/message_log.h"
#include "base/result.h"
#include "font/font_switch.h"

namespace xpsrender {

// Logs and answers FontInitError when FreeType cannot start.
XPSResult XPSStartUpFonts(FRSSwitch& fonts, pmContext& memory, MessageLog& log);

// The interpreter's code for a failure of the font layer: memory, or else a graphics-layer failure.
constexpr XPSResult XPSFontResult(FRSResult result) {
  if (result == FRSResult::Ok) return XPSResult::Ok;
  return result == FRSResult::OutOfMemory ? XPSResult::OutOfMemory : XPSResult::PDIError;
}

}  // namespace xpsrender
