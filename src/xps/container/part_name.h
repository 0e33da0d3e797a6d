// Part names: the ZIP item names without a leading '/', compared without regard to letter case.
//
// A name may be written as an IRI (raw UTF-8) or as a URI (%-escapes), in markup and in ZIP items
// alike, so both are brought to one canonical form before they are hashed or compared: an escape of
// an unreserved character (letter, digit, '-', '.', '_', '~') becomes that character; every byte
// above 0x7F, every control, space, '"', '<', '>', '\', '^', '`', '{', '|' and '}' becomes an
// escape; an escape of '[' or ']' becomes the bracket, as a path holds them only as themselves;
// other escapes keep their byte with upper-case hex digits, so "%2F" and "%5C" never turn into a
// separator; and a '%' that starts no escape becomes "%25". The form of a canonical name is itself,
// and a name that needs none of this is left as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xpsrender {

// CRC-32 of the name with ASCII letters upper-cased.
std::uint32_t XPSPartNameHash(std::string_view name);

// The hash of the name without its piece suffix.
std::uint32_t XPSPartBaseNameHash(std::string_view name);

// The buckets of a part directory before its first parts arrive; a power of two.
constexpr std::size_t kPartBuckets = 256;

struct PieceSuffix {
  std::size_t baseLength;  // where "/[" starts
  std::uint32_t index;
  bool last;
};

enum class PieceNameStatus { NotPiece, Piece, IndexOverflow };

// Recognises "/[n].piece" and "/[n].last.piece" at the end of a name, in any letter case. An index
// too large for 32 bits is reported as such.
PieceNameStatus XPSStripPieceSuffix(std::string_view name, PieceSuffix& suffix);

// Brings a name to the canonical form in place; it allocates only when the name changes. Throws
// std::bad_alloc.
void XPSPartNameCanonicalise(std::pmr::string& name);

// Brings the name of a ZIP item to the part name that references resolve to. The item name is a
// file name, not a URI: a '\' that some zippers write between folders is a '/', a leading '/' that
// some writers keep goes, and a '#' or '?' is a character of the name, which a reference can only
// write as its escape. Throws std::bad_alloc.
void XPSItemNameToPartName(std::pmr::string& name);

// Writes into `resolved` the canonical part name of a URI met in the part `source`, whose name is
// canonical. Escapes are read before "." and ".." segments. False when the URI climbs above the root
// or memory is short.
bool XPSPartNameResolve(std::string_view source, std::string_view uri, std::pmr::string& resolved);

// The text without leading and trailing blanks, tabs, CR, LF and FF.
std::string_view XPSTrimWhitespace(std::string_view text);

}  // namespace xpsrender
