// The layout of the recorder's records, shared by the recorder and the replay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "raster/geometry.h"

namespace xpsrender::record {

// The records of a list. A record is a 16-bit opcode, a 16-bit total length (4 + the payload
// rounded up to 4 bytes), then the payload; objects are held beside the list and named in a
// payload by an 8-byte slot that holds their index.
enum class Op : std::uint16_t {
  Continue = 0,  // the list goes on in the next block
  Filler = 2,    // a deleted record, skipped whole
  SetColor = 3,
  SetColorRamp = 4,
  SetScreens = 5,
  PushClip = 6,
  PopClip = 7,
  SetRop = 8,
  SetMode = 9,
  SetParams = 10,
  MaskFill = 11,
  DrawRaster = 12,
  FillRect = 13,
  Trapezoid = 14,  // + 1 with a left stream, + 2 with a right stream
  TrapezoidLeft = 15,
  TrapezoidRight = 16,
  TrapezoidBoth = 17,
  FillSpan = 18,
  SetPattern = 19,
  SetPatternOrigin = 20,
  SetColor2 = 21,
  SetColorSpace = 22,
  SetColorConverter = 23,
  SetSoftMask = 24,
  SetKnockout = 25,
  SetBlendMode = 26,
  SetAlpha = 27,
  BeginGroup = 28,
  EndGroup = 29,
  SetObjectClass = 30,
  FillBand = 31,
};

constexpr std::uint32_t kNoObject = 0xFFFFFFFF;
constexpr std::uint32_t kSlotBytes = 8;
constexpr std::uint32_t kTrapezoidBytes = 24;
constexpr std::uint32_t kGroupBytes = 40;
constexpr std::uint32_t kMaxScreens = 16;           // one a component, and more than any format has
constexpr std::uint32_t kFirstFree = 620;           // a new block's free count; a record fits while total <= free - 8
constexpr std::int32_t kTrapezoidChunkRows = 2048;  // two streams of this many rows fit in one record

// Group record layout.
constexpr std::size_t kGroupBox = 0;
constexpr std::size_t kGroupIsolated = 16;
constexpr std::size_t kGroupKnockout = 17;
constexpr std::size_t kGroupSpace = 24;

template <typename T>
void put(std::uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof(T));
}

template <typename T>
T get(const std::uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

constexpr std::uint32_t roundUp4(std::uint32_t bytes) { return (bytes + 3) & ~3u; }

// The bytes of one stream in a trapezoid record.
inline std::uint32_t streamRecordBytes(std::int32_t y, std::int32_t rows) {
  return roundUp4(static_cast<std::uint32_t>(DLCarryBits::streamBytes(y, rows)));
}

// A trapezoid record's trapezoid, with views of the streams that its opcode says it holds.
inline DLTrapezoid readTrapezoid(const std::uint8_t* payload, bool left, bool right) {
  DLTrapezoid trapezoid{
      .y = get<std::int32_t>(payload),
      .xl = get<std::int32_t>(payload + 4),
      .xr = get<std::int32_t>(payload + 8),
      .rows = get<std::int32_t>(payload + 12),
      .dxl = get<std::int32_t>(payload + 16),
      .dxr = get<std::int32_t>(payload + 20),
  };
  const std::uint32_t streamBytes = streamRecordBytes(trapezoid.y, trapezoid.rows);
  const std::uint8_t* stream = payload + kTrapezoidBytes;
  if (left) {
    trapezoid.left = DLCarryBits({stream, streamBytes}, trapezoid.y, trapezoid.rows);
    stream += streamBytes;
  }
  if (right) trapezoid.right = DLCarryBits({stream, streamBytes}, trapezoid.y, trapezoid.rows);
  return trapezoid;
}

}  // namespace xpsrender::record
