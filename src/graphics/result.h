// The result codes of the graphics layer: the operators' codes, and the smaller codes of the
// glue level below them (fills, clips, scan conversion), which the operators map at their border.
#pragma once

#include <cstdint>

#include "base/result.h"

namespace xpsrender {

enum class [[nodiscard]] PDIResult : std::uint32_t {
  Ok = 0,
  DeviceFailure = 1,
  SizeOrCallback = 2,
  NoCurrentPoint = 3,
  NoDevice = 3,
  HugeCoordinate = 6,  // also NaN and infinite coordinates
  BadMatrix = 7,
  BadColor = 9,
  NoMemory = 10,
  Refused = 11,
  NoPathBuffers = 12,
  Empty = 13,
  BrushNoMemory = 14,   // out of memory in a brush's colour callback
  BrushFailed = 15,     // a brush's painter failed
  MaskIsClip = 16,      // an opacity mask went onto the device as a clip, which the caller pops
  NoTransparency = 17,  // partial alpha asked for on a page without transparency
  NoColorResources = 20,
};

enum class [[nodiscard]] GlueResult : std::uint32_t {
  Ok = 0,
  NoCurrentPoint = 4,
  BrokenList = 5,
  Inconsistent = 6,
  NoClipNode = 7,
  BadFillRule = 8,
  NoMemory = 9,
  DeviceRefused = 11,  // a device's own failure, passed up unchanged in kind
};

constexpr PDIResult PDIGlueResult(GlueResult code) {
  switch (code) {
    case GlueResult::Ok: return PDIResult::Ok;
    case GlueResult::NoCurrentPoint: return PDIResult::NoCurrentPoint;
    case GlueResult::BrokenList:
    case GlueResult::Inconsistent:
    case GlueResult::NoMemory: return PDIResult::NoMemory;
    case GlueResult::NoClipNode: return PDIResult::Empty;
    default: return PDIResult::Refused;
  }
}

// Fill rules of paths and clips.
enum class FillRule : std::uint32_t { NonZero = 0, EvenOdd = 1 };

// Which pixels a shape paints: every pixel it touches, or those whose centre it covers.
enum class PixelRule : std::uint32_t { AnyPart = 0, Centre = 1 };

}  // namespace xpsrender
