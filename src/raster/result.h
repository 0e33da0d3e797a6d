// The result codes of the display list, the rasters and the devices. The graphics layer maps them
// to the interpreter's codes at its border.
#pragma once

#include <cstdint>

#include "base/result.h"  // RETURN_IF_FAILED

namespace xpsrender {

enum class [[nodiscard]] DLResult : std::uint32_t {
  Ok = 0,
  OutOfMemory = 3,        // an allocation failed, or no record could be added
  FetchFailed = 5,        // a plane's fetch callback failed while a raster was copied
  NothingDone = 7,        // reclaiming found nothing to release
  MustReplay = 8,         // the band is a display list that must be replayed before it can be fetched
  AllZero = 9,            // a uniform band or plane of zeros; an alpha plane transparent everywhere
  AllOnes = 10,           // a uniform band or plane of ones; an alpha plane opaque everywhere
  OverLimit = 11,         // recorded, but the recorder now uses more memory than its limit
  Mismatch = 12,          // a band descriptor does not fit; an alpha plane holds partial values
  BadArgument = 13,       // a missing object, an unknown query key, an invalid format code
  Refused = 15,           // this device refuses the operation
  Impossible = 16,        // cannot be carried out at all
  Malformed = 17,         // a malformed display list, or a group still open at the end
  ForeignClip = 18,       // the clip already belongs to another stack; also a colour-conversion answer
  NoColorNode = 19,       // colour conversion: a space without a colour-layer node
  ScreensMissing = 20,    // halftone screens not available; colour conversion: the role cannot be converted into
  ColorUnsupported = 21,  // colour conversion: a sample size or combination not supported
  SameSpace = 22,         // colour conversion: source and destination are one space
  NotReplaced = 23,       // replacement: record the new object as usual
  ReplacedPrevious = 24,  // replacement: the previous object was deleted or trimmed
  ColorOverwrite = 25,    // replacement: keep the previous rectangle; the next colour overwrites its colour
  Identical = 26,         // replacement: the previous rectangle is identical, record nothing
  NotSupported = 28,      // an operation the device lacks, an unknown negotiation key, a bad plane type
  ClipEmpty = 29,         // clip not kept, nothing to pop, or an empty clip
  FormatUnchanged = 30,   // format negotiation: the proposal is already the device's format
};

}  // namespace xpsrender
