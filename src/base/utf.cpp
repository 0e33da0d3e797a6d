/*
 * Converts between UTF-8 and UTF-16 one code point at a time. Malformed input does not stop a
 * conversion: each bad piece becomes U+FFFD and reading goes on after it.
 */
#include "base/utf.h"

#include <algorithm>
#include <array>
#include <bit>

namespace xpsrender {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kFirstHighSurrogate = 0xD800;
constexpr char32_t kFirstLowSurrogate = 0xDC00;
constexpr char32_t kLastSurrogate = 0xDFFF;
constexpr char32_t kFirstAstral = 0x10000;
constexpr char32_t kLastCodePoint = 0x10FFFF;

// The smallest code point that needs 2, 3 and 4 bytes.
constexpr std::array<char32_t, 3> kFirstOfLength = {0x80, 0x800, kFirstAstral};

bool isSurrogate(char32_t c) { return c >= kFirstHighSurrogate && c <= kLastSurrogate; }
bool isLowSurrogate(char32_t c) { return c >= kFirstLowSurrogate && c <= kLastSurrogate; }

void appendUtf8(std::string& text, char32_t c) {
  // Counts the bytes after the lead: 0x20AC is past 0x80 and 0x800, so 2.
  auto following = std::ranges::upper_bound(kFirstOfLength, c) - kFirstOfLength.begin();
  // The low byte of the shifted mask holds the lead's ones: 0xFF80 >> 2 ends in 0xE0. The cast to
  // char drops the rest.
  const char32_t lengthMark = following == 0 ? 0 : 0xFF80 >> following;
  text += static_cast<char>(lengthMark | c >> (6 * following));
  while (following-- > 0) text += static_cast<char>(0x80 | (c >> (6 * following) & 0x3F));
}

}  // namespace

// `utf8` must not be empty. On failure only the lead byte is removed, so the bytes after it are
// tried again as leads.
std::optional<char32_t> takeCodePoint(std::string_view& utf8) {
  const auto lead = static_cast<unsigned char>(utf8.front());
  utf8.remove_prefix(1);
  if (lead < 0x80) return lead;

  const auto following = static_cast<std::size_t>(std::countl_one(lead)) - 1;
  // Zero means a stray continuation byte; it must go here, as `following - 1` is an index below.
  if (following == 0 || following > kFirstOfLength.size() || following > utf8.size()) return std::nullopt;
  char32_t c = lead & (0x3FU >> following);
  for (const char byte : utf8.substr(0, following)) {
    if ((byte & 0xC0) != 0x80) return std::nullopt;
    c = c << 6 | (byte & 0x3F);
  }
  // Refuses overlong forms, such as C0 80 for 0.
  if (c < kFirstOfLength[following - 1] || c > kLastCodePoint || isSurrogate(c)) return std::nullopt;
  utf8.remove_prefix(following);
  return c;
}

std::u16string toUtf16(std::string_view utf8) {
  std::u16string text;
  while (!utf8.empty()) {
    const char32_t c = takeCodePoint(utf8).value_or(kReplacement);
    if (c < kFirstAstral) {
      text += static_cast<char16_t>(c);
    } else {
      // U+1F600 less 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
      text += static_cast<char16_t>(kFirstHighSurrogate + ((c - kFirstAstral) >> 10));
      text += static_cast<char16_t>(kFirstLowSurrogate + (c & 0x3FF));
    }
  }
  return text;
}

std::string toUtf8(std::u16string_view utf16) {
  std::string text;
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (isSurrogate(c)) {
      const bool paired = !isLowSurrogate(c) && i + 1 < utf16.size() && isLowSurrogate(utf16[i + 1]);
      // `++i` consumes the low half only when there is a pair; after a lone surrogate the next
      // unit is read by itself.
      c = paired ? kFirstAstral + ((c & 0x3FF) << 10 | (utf16[++i] & 0x3FF)) : kReplacement;
    }
    appendUtf8(text, c);
  }
  return text;
}

}  // namespace xpsrender
