// Part names: the ZIP item names without a leading '/', compared without regard to letter case.
#pragma once

#include <cstdint>
#include <string_view>

#include <string>

namespace xpsrender {

// CRC-32 of the name with ASCII letters upper-cased.
std::uint32_t XPSPartNameHash(std::string_view name);

// The hash of the name without its piece suffix.
std::uint32_t XPSPartBaseNameHash(std::string_view name);

constexpr std::size_t kPartBuckets = 256;
constexpr std::size_t partBucket(std::uint32_t hash) { return static_cast<std::uint32_t>(hash * 0x01010101U) >> 24; }

struct PieceSuffix {
  std::size_t baseLength;  // where "/[" starts
  std::uint32_t index;
  bool last;
};

enum class PieceNameStatus { NotPiece, Piece, IndexOverflow };

// Recognises "/[n].piece" and "/[n].last.piece" at the end of a name, in any letter case. An index
// too large for 32 bits is reported as such.
PieceNameStatus XPSStripPieceSuffix(std::string_view name, PieceSuffix& suffix);

// Writes into `resolved` the part name of a URI met in the part `source`. False when the URI climbs
// above the root or memory is short.
bool XPSPartNameResolve(std::string_view source, std::string_view uri, std::pmr::string& resolved);

// The text without leading and trailing blanks, tabs, CR, LF and FF.
std::string_view XPSTrimWhitespace(std::string_view text);

}  // namespace xpsrender
