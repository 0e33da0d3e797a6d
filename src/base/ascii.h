// Character classes and comparisons that depend on no locale.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace xpsrender {

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Space, tab, line feed, vertical tab, form feed and carriage return.
constexpr bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr char toUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// 0 to 15, or -1 for a character that is no hexadecimal digit.
constexpr int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  const char upper = toUpper(c);
  return upper >= 'A' && upper <= 'F' ? upper - 'A' + 10 : -1;
}

constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return toUpper(x) == toUpper(y); });
}

constexpr bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && equalsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

constexpr void skipSpace(std::string_view& text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
}

namespace ascii_detail {
template <typename Word>
Word loadWord(const char* at) {
  Word word;
  std::memcpy(&word, at, sizeof word);
  return word;
}
}  // namespace ascii_detail

// Whether two texts are the same, compared a word at a time, the last word overlapping the one
// before it. Inline: names and keywords are short, and calling the library's compare costs more
// than its work on them.
inline bool sameText(std::string_view a, std::string_view b) {
  using ascii_detail::loadWord;
  using Long = std::uint64_t;
  using Short = std::uint32_t;
  const std::size_t size = a.size();
  if (size != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (size >= sizeof(Long)) {
    for (std::size_t i = 0; i + sizeof(Long) < size; i += sizeof(Long))
      if (loadWord<Long>(x + i) != loadWord<Long>(y + i)) return false;
    return loadWord<Long>(x + size - sizeof(Long)) == loadWord<Long>(y + size - sizeof(Long));
  }
  if (size >= sizeof(Short))
    return loadWord<Short>(x) == loadWord<Short>(y) &&
           loadWord<Short>(x + size - sizeof(Short)) == loadWord<Short>(y + size - sizeof(Short));
  for (std::size_t i = 0; i < size; ++i)
    if (x[i] != y[i]) return false;
  return true;
}

// Removes `c` from the front of the text if it stands there.
constexpr bool skipCharacter(std::string_view& text, char c) {
  const bool present = text.starts_with(c);
  if (present) text.remove_prefix(1);
  return present;
}

}  // namespace xpsrender
