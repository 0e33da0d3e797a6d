#include "xps/container/part_name.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <optional>

#include "base/ascii.h"
#include "base/memory.h"

namespace xpsrender {
namespace {

constexpr std::string_view kPieceEnd = ".piece";
constexpr std::string_view kLastMark = ".last";
constexpr std::size_t kHashChunk = 256;

enum class NameByte : std::uint8_t { Plain, Percent, Escaped };

// What the canonical form does with each byte of a name.
constexpr std::array<NameByte, 256> kNameBytes = [] {
  std::array<NameByte, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c)
    if (c <= 0x20 || c >= 0x7F) table[c] = NameByte::Escaped;
  for (const char c : std::string_view("\"<>\\^`{|}")) table[static_cast<unsigned char>(c)] = NameByte::Escaped;
  table['%'] = NameByte::Percent;
  return table;
}();

// The characters whose escape the canonical form writes as the character itself: the unreserved
// ones, and the brackets, which a path can only hold as themselves.
constexpr bool decodesEscape(std::uint8_t c) {
  const char character = static_cast<char>(c);
  return isLetter(character) || isDigit(character) || character == '-' || character == '.' || character == '_' ||
         character == '~' || character == '[' || character == ']';
}

// The byte of the escape that starts the text, if it starts with one.
std::optional<std::uint8_t> escapedByte(std::string_view text) {
  if (text.size() < 3 || text.front() != '%') return std::nullopt;
  const int high = hexValue(text[1]);
  const int low = hexValue(text[2]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<std::uint8_t>(high * 16 + low);
}

constexpr bool isLowerHex(char c) { return c >= 'a' && c <= 'f'; }

// How much of the text its canonical form keeps as it stands: all of it for a canonical name.
// Names are mostly plain ASCII, which the first loop passes four bytes at a time.
std::size_t canonicalPrefix(std::string_view text) {
  const auto plain = [&](std::size_t at) {
    return kNameBytes[static_cast<unsigned char>(text[at])] == NameByte::Plain;
  };
  std::size_t start = 0;
  while (start + 4 <= text.size() && plain(start) && plain(start + 1) && plain(start + 2) && plain(start + 3))
    start += 4;
  for (std::size_t i = start; i < text.size(); ++i) {
    const NameByte kind = kNameBytes[static_cast<unsigned char>(text[i])];
    if (kind == NameByte::Plain) continue;
    if (kind == NameByte::Escaped) return i;
    const std::optional<std::uint8_t> byte = escapedByte(text.substr(i));
    if (!byte || decodesEscape(*byte) || isLowerHex(text[i + 1]) || isLowerHex(text[i + 2])) return i;
    i += 2;
  }
  return text.size();
}

// Appends the canonical form of the text.
void appendCanonical(std::pmr::string& out, std::string_view text) {
  constexpr std::string_view kHexDigits = "0123456789ABCDEF";
  for (;;) {
    const std::size_t kept = canonicalPrefix(text);
    out.append(text.substr(0, kept));
    text.remove_prefix(kept);
    if (text.empty()) return;
    const std::optional<std::uint8_t> escaped = escapedByte(text);
    const auto byte = escaped.value_or(static_cast<std::uint8_t>(text.front()));
    text.remove_prefix(escaped ? 3 : 1);
    if (escaped && decodesEscape(byte)) {
      out.push_back(static_cast<char>(byte));
    } else {
      const std::array<char, 3> escape{'%', kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
      out.append(escape.data(), escape.size());
    }
  }
}

// Removes the last segment of a folder path that ends in '/' (or is empty). False at the root.
bool removeLastSegment(std::pmr::string& path) {
  if (path.empty()) return false;
  const std::size_t slash = path.find_last_of('/', path.size() - 2);
  path.resize(slash == std::string::npos ? 0 : slash + 1);
  return true;
}

// Appends the segments of `uri`, each in canonical form, to the folder `resolved`. A segment is
// "." or ".." by its canonical form, so "%2E%2E" climbs too. Leading ".." segments stop at the root
// when `clampLeading`; others that climb above it fail.
bool appendSegments(std::pmr::string& resolved, std::string_view uri, bool clampLeading) {
  const bool canonical = canonicalPrefix(uri) == uri.size();
  bool leading = true;
  while (!uri.empty()) {
    const std::size_t slash = uri.find('/');
    const std::string_view segment = uri.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    uri.remove_prefix(last ? uri.size() : slash + 1);
    const std::size_t start = resolved.size();
    if (canonical) {
      resolved.append(segment);
    } else {
      appendCanonical(resolved, segment);
    }
    const std::string_view written = std::string_view(resolved).substr(start);
    if (written == "." || written == "..") {
      const bool climbs = written.size() == 2;
      resolved.resize(start);
      if (climbs && !removeLastSegment(resolved) && !(leading && clampLeading)) return false;
      continue;
    }
    leading = false;
    if (!last) resolved.push_back('/');
  }
  return true;
}

}  // namespace

std::uint32_t XPSPartNameHash(std::string_view name) {
  std::array<Bytef, kHashChunk> upper;
  uLong crc = crc32(0, nullptr, 0);
  while (!name.empty()) {
    const std::size_t count = std::min(name.size(), upper.size());
    for (std::size_t i = 0; i < count; ++i) upper[i] = static_cast<Bytef>(toUpper(name[i]));
    crc = crc32(crc, upper.data(), static_cast<uInt>(count));
    name.remove_prefix(count);
  }
  return static_cast<std::uint32_t>(crc);
}

std::uint32_t XPSPartBaseNameHash(std::string_view name) {
  PieceSuffix suffix{};
  if (XPSStripPieceSuffix(name, suffix) != PieceNameStatus::NotPiece) name = name.substr(0, suffix.baseLength);
  return XPSPartNameHash(name);
}

// Read from the end: ".piece", perhaps ".last", ']', digits, '[' and '/'.
PieceNameStatus XPSStripPieceSuffix(std::string_view name, PieceSuffix& suffix) {
  constexpr std::size_t kShortest = 11;
  if (name.size() < kShortest || !endsWithIgnoringCase(name, kPieceEnd)) return PieceNameStatus::NotPiece;
  std::string_view rest = name.substr(0, name.size() - kPieceEnd.size());
  const bool last = rest.size() >= kLastMark.size() + 5 && endsWithIgnoringCase(rest, kLastMark);
  if (last) rest.remove_suffix(kLastMark.size());
  if (!rest.ends_with(']')) return PieceNameStatus::NotPiece;
  rest.remove_suffix(1);
  std::size_t digits = 0;
  while (digits < rest.size() && isDigit(rest[rest.size() - 1 - digits])) ++digits;
  if (digits == 0 || rest.size() < digits + 2) return PieceNameStatus::NotPiece;
  const std::string_view number = rest.substr(rest.size() - digits);
  rest.remove_suffix(digits);
  if (!rest.ends_with("/[")) return PieceNameStatus::NotPiece;

  std::uint64_t index = 0;
  for (const char digit : number) {
    index = index * 10 + static_cast<std::uint64_t>(digit - '0');
    if (index > UINT32_MAX) return PieceNameStatus::IndexOverflow;
  }
  suffix = {rest.size() - 2, static_cast<std::uint32_t>(index), last};
  return PieceNameStatus::Piece;
}

void XPSPartNameCanonicalise(std::pmr::string& name) {
  if (canonicalPrefix(name) == name.size()) return;
  std::pmr::string canonical(name.get_allocator());
  appendCanonical(canonical, name);
  name = std::move(canonical);
}

void XPSItemNameToPartName(std::pmr::string& name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.starts_with('/')) name.erase(0, 1);
  if (name.find_first_of("#?") != std::string::npos) {
    std::pmr::string escaped(name.get_allocator());
    for (const char c : name) {
      if (c == '#') {
        escaped.append("%23");
      } else if (c == '?') {
        escaped.append("%3F");
      } else {
        escaped.push_back(c);
      }
    }
    name = std::move(escaped);
  }
  XPSPartNameCanonicalise(name);
}

bool XPSPartNameResolve(std::string_view source, std::string_view uri, std::pmr::string& resolved) {
  return catchOutOfMemory(false, [&] {
    resolved.clear();
    if (uri.starts_with('/')) return appendSegments(resolved, uri.substr(1), false);
    // The referring part may be named from the root, as "/" names the root itself.
    if (source.starts_with('/')) source.remove_prefix(1);
    const std::size_t slash = source.rfind('/');
    if (slash != std::string_view::npos) resolved.assign(source.substr(0, slash + 1));
    // Part names differ only in letter case, so a package may spell the folder "_RELS".
    if (endsWithIgnoringCase(resolved, "_rels/") && (resolved.size() == 6 || resolved[resolved.size() - 7] == '/'))
      resolved.resize(resolved.size() - 6);
    return appendSegments(resolved, uri, true);
  });
}

std::string_view XPSTrimWhitespace(std::string_view text) {
  // Most texts have no blank at either end, which two tests of a character find.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; };
  std::size_t first = 0, last = text.size();
  while (first < last && blank(text[first])) ++first;
  while (last > first && blank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

}  // namespace xpsrender
