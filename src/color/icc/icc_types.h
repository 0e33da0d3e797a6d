// The vocabulary of the ICC reader: signatures, its result codes, the header and the directions.
#pragma once

#include <array>
#include <cstdint>

namespace xpsrender {

// A four-character code as a number whose most significant byte is the first character.
using Signature = std::uint32_t;

consteval Signature sig(const char (&text)[5]) {
  return static_cast<Signature>(static_cast<std::uint8_t>(text[0])) << 24 |
         static_cast<Signature>(static_cast<std::uint8_t>(text[1])) << 16 |
         static_cast<Signature>(static_cast<std::uint8_t>(text[2])) << 8 | static_cast<std::uint8_t>(text[3]);
}

// The reader's codes. They stay inside the reader: its entry points answer success or failure.
enum class [[nodiscard]] ICCResult : std::int32_t {
  Ok = 0,
  Missing = -1,              // a required record, an allocation, or an all-zero colorant matrix
  ReservedField = -2,        // the reserved 16 bits of an "mAB "/"mBA " tag
  BadTagType = -3,           // a tag type that cannot serve in its role, or an intent above 3
  NoLoader = -4,             // a selected tag that nothing loads
  NotXYZ = -5,               // a matrix/TRC profile whose PCS is not XYZ
  NoKind = -7,               // no request, no fitting kind, or a direction that is needed but absent
  WrongRequest = -9,         // a request that does not fit the class or the builder
  BadTagCount = -10,         // a tag count of 0 or above 512
  NoTagTable = -11,          // the tag table could not be allocated
  NoBuilder = -12,           // no builder, a second transform, or a table tag of the wrong direction
  BadData = -13,             // data that a builder needs is missing, inconsistent or outside its tag
  ReservedBytes = -14,       // the reserved bytes 4-7 of a tag
  Source = -16,              // the profile cannot be opened, read or closed
  BadLutSize = -18,          // a table with no or too many channels or grid points
  BadXYZ = -19,              // an XYZ tag of the wrong size or a colorant above 1
  BadCurve = -20,            // a curve that does not fit, or a table without a grid whose counts differ
  NoTable = -21,             // no transform table, no transform, or an all-zero adaptation
  BadCurveOffset = -23,      // an "mAB "/"mBA " curve offset that is not a multiple of 4
  UnknownRequest = -24,      // a request that is neither direction
  TooManyStages = -25,       // a ninth stage
  NoProfileId = -26,         // the profile id cannot be computed
  BadIntent = -27,           // an availability byte that names no intent
  NoTagBuffer = -1073741825  // 0xBFFFFFFF: a tag's buffer could not be allocated
};

// The two directions of a profile. The codes are what a request looks like in memory.
enum class ICCRequest : std::uint32_t {
  DeviceToPCS = 0x4E495046,  // "FPIN"
  PCSToDevice = 0x4E4F5046,  // "FPON"
  NamedColor = 0x4E4E4354,   // "TCNN"
};

inline constexpr int kMaxChannels = 8;  // of a transform, and of a table's inputs
inline constexpr int kIntents = 4;      // ICC 0 perceptual, 1 relative, 2 saturation, 3 absolute

// The D50 white with which the reader joins Lab and XYZ.
inline constexpr std::array<float, 3> kD50 = {0.964203F, 1.0F, 0.824905F};

// A profile's first 128 bytes, in host order but for the id and the reserved bytes.
struct ICCHeader {
  std::uint32_t size = 0;
  Signature cmm = 0;
  std::uint32_t version = 0;
  Signature profileClass = 0;
  Signature colorSpace = 0;
  Signature pcs = 0;
  std::array<std::uint16_t, 6> date{};
  Signature fileSignature = 0;
  Signature platform = 0;
  std::uint32_t flags = 0;
  Signature manufacturer = 0;
  Signature model = 0;
  std::array<std::uint32_t, 2> attributes{};
  std::uint32_t intent = 0;
  std::array<std::int32_t, 3> illuminant{};  // s15Fixed16
  Signature creator = 0;
  std::array<std::uint8_t, 16> id{};
  std::array<std::uint8_t, 28> reserved{};

  static constexpr std::uint32_t kVersion4 = 0x04000000;
  static constexpr std::size_t kBytes = 128;
  static constexpr std::size_t kIdOffset = 84;
};

using ProfileId = std::array<std::uint8_t, 16>;

// The rendering-intent codes of the colour layer, by ICC intent.
enum class RMIntent : std::uint32_t {
  None = 0,
  Absolute = 3,
  Relative = 4,
  Saturation = 5,
  Perceptual = 6,
};

}  // namespace xpsrender
