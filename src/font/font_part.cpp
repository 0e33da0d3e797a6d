#include "font/font_part.h"

#include <array>

#include "base/checked.h"

namespace xpsrender {
namespace {

constexpr std::size_t kGuidLength = 36;
constexpr std::size_t kKeyLength = 16;
constexpr std::size_t kObfuscatedBytes = 32;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether the bytes begin as a font does: a TrueType or OpenType table directory, or a collection.
bool startsAsFont(ByteSpan font) {
  if (font.size() < 4) return false;
  const std::string_view tag = asText(font.first(4));
  return tag == std::string_view("\0\1\0\0", 4) || tag == "OTTO" || tag == "true" || tag == "ttcf";
}

}  // namespace

bool XPSDeobfuscateFont(std::span<std::uint8_t> font, std::string_view partName) {
  const std::size_t slash = partName.rfind('/');
  std::string_view name = slash == std::string_view::npos ? partName : partName.substr(slash + 1);
  // Writers put the GUID in braces or not, and some add to it before the extension: the key is
  // the GUID at the start of the name, whatever follows. A brace stands percent-encoded in a
  // part name.
  bool braced = false;
  for (const std::string_view brace : {"{", "%7B", "%7b"}) {
    if (name.starts_with(brace)) {
      name.remove_prefix(brace.size());
      braced = true;
      break;
    }
  }
  // The GUID's digits, read as bytes from the left: in its usual form, with dashes between the
  // groups, or as 32 digits without them, as some writers name the part.
  std::array<std::uint8_t, kKeyLength> key{};
  std::size_t length = 0;
  const bool dashed = name.size() >= kGuidLength && name[8] == '-';
  if (dashed) {
    for (std::size_t dash : {8, 13, 18, 23}) {
      if (name[dash] != '-') return false;
    }
  }
  const std::size_t digits = dashed ? kGuidLength : kKeyLength * 2;
  if (name.size() < digits) return false;
  for (std::size_t i = 0; i < digits && length < kKeyLength;) {
    if (dashed && name[i] == '-') {
      ++i;
      continue;
    }
    const int high = hexDigit(name[i]);
    const int low = i + 1 < digits ? hexDigit(name[i + 1]) : -1;
    if (high < 0 || low < 0) break;
    key[length++] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  if (length != kKeyLength) return false;
  // A name of the format's own form (the GUID with its dashes, then the end or an extension) always
  // gives the key. The other forms are writers' variants of it, which a writer that stored its font
  // plain may use too: bytes that already begin as a font are left as they are.
  const bool ownForm = !braced && dashed && (name.size() == kGuidLength || name[kGuidLength] == '.');
  if (!ownForm && startsAsFont(font)) return false;

  for (std::size_t i = 0; i < kObfuscatedBytes && i < font.size(); ++i) font[i] ^= key[kKeyLength - 1 - i % kKeyLength];
  return true;
}

namespace {

constexpr std::size_t kDirectory = 12;
constexpr std::size_t kRecord = 16;
constexpr std::size_t kRecordOffset = 8;
constexpr std::size_t kRecordLength = 12;

bool isCollection(ByteSpan font) { return font.size() >= kDirectory && asText(font.first(4)) == "ttcf"; }

// Where face `face`'s table directory starts, when its header lies within the font. A collection's
// face has a directory of its own, found through the collection's header; its tables lie where they
// lie for a single font, counted from the start of the part.
std::optional<std::size_t> directoryOf(ByteSpan font, std::uint32_t face) {
  std::size_t directory = 0;
  if (isCollection(font)) {
    const std::size_t faces = loadBigEndian<std::uint32_t>(&font[8]);
    const std::size_t entry = kDirectory + std::size_t{face} * 4;
    if (face >= faces || !fitsWithin(entry, 4, font.size())) return std::nullopt;
    directory = loadBigEndian<std::uint32_t>(&font[entry]);
  }
  if (!fitsWithin(directory, kDirectory, font.size())) return std::nullopt;
  return directory;
}

}  // namespace

void XPSFontTrimTables(std::span<std::uint8_t> font, std::uint32_t face) {
  const auto directory = directoryOf(font, face);
  if (!directory) return;
  const std::size_t tables = loadBigEndian<std::uint16_t>(&font[*directory + 4]);
  for (std::size_t t = 0; t < tables; ++t) {
    const std::size_t record = *directory + kDirectory + t * kRecord;
    if (!fitsWithin(record, kRecord, font.size())) return;
    const std::size_t offset = loadBigEndian<std::uint32_t>(&font[record + kRecordOffset]);
    const std::size_t length = loadBigEndian<std::uint32_t>(&font[record + kRecordLength]);
    if (offset > font.size() || fitsWithin(offset, length, font.size())) continue;
    // Shorter than the length that the field held, so the field holds it.
    const auto rest = static_cast<std::uint32_t>(font.size() - offset);
    for (std::size_t i = 0; i < 4; ++i)
      font[record + kRecordLength + i] = static_cast<std::uint8_t>(rest >> (24 - 8 * i));
  }
}

std::optional<CharmapId> XPSFontGetFirstCmap(ByteSpan font, std::uint32_t face) {
  const auto found = directoryOf(font, face);
  if (!found) return std::nullopt;
  const std::size_t directory = *found;
  if (font[directory] != 0x00 || font[directory + 1] != 0x01) return std::nullopt;
  const std::size_t tables = loadBigEndian<std::uint16_t>(&font[directory + 4]);
  for (std::size_t t = 0; t < tables; ++t) {
    const std::size_t record = directory + kDirectory + t * kRecord;
    if (!fitsWithin(record, kRecord, font.size())) return std::nullopt;
    if (asText(font.subspan(record, 4)) != "cmap") continue;
    const std::size_t offset = loadBigEndian<std::uint32_t>(&font[record + kRecordOffset]);
    if (!fitsWithin(offset, 4, font.size())) return std::nullopt;
    if (loadBigEndian<std::uint16_t>(&font[offset + 2]) != 1) return kSeveralCharmaps;
    if (!fitsWithin(offset, 8, font.size())) return std::nullopt;
    return CharmapId{loadBigEndian<std::uint16_t>(&font[offset + 4]), loadBigEndian<std::uint16_t>(&font[offset + 6])};
  }
  return std::nullopt;
}

}  // namespace xpsrender
