// Globally unique identifiers, and their 38-character registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace xpsrender::platform {

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::array<std::uint8_t, 8> Data4;

  friend constexpr bool operator==(const GUID&, const GUID&) = default;
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;

inline constexpr std::size_t kGuidTextLength = 38;

// Reads the registry form, braces included; hexadecimal digits of either case.
constexpr std::optional<GUID> parseGuid(std::string_view text) {
  if (text.size() != kGuidTextLength || text.front() != '{' || text.back() != '}') return std::nullopt;
  // Offsets of the 16 bytes' digit pairs in the text.
  constexpr std::array<std::size_t, 16> pairs = {1, 3, 5, 7, 10, 12, 15, 17, 20, 22, 25, 27, 29, 31, 33, 35};
  for (const std::size_t dash : {9, 14, 19, 24}) {
    if (text[dash] != '-') return std::nullopt;
  }
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    int value = 0;
    for (const char c : text.substr(pairs[i], 2)) {
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + digit;
    }
    bytes[i] = static_cast<std::uint8_t>(value);
  }
  GUID guid{};
  guid.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
  guid.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  guid.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  for (std::size_t i = 0; i < 8; ++i) guid.Data4[i] = bytes[8 + i];
  return guid;
}

// For identifiers written in the source: a malformed one does not compile.
consteval GUID makeGuid(std::string_view text) { return parseGuid(text).value(); }

// The registry form in upper case with its terminating NUL, as the platform's conversion writes it.
// It is here whole, so that a sink can name the GUID-keyed properties without the platform's library.
constexpr std::array<char16_t, kGuidTextLength + 1> guidText(const GUID& guid) {
  std::array<char16_t, kGuidTextLength + 1> text{};
  std::size_t at = 0;
  const auto put = [&](std::uint64_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) text[at++] = u"0123456789ABCDEF"[(value >> shift) & 15];
  };
  text[at++] = u'{';
  put(guid.Data1, 8);
  text[at++] = u'-';
  put(guid.Data2, 4);
  text[at++] = u'-';
  put(guid.Data3, 4);
  text[at++] = u'-';
  put(guid.Data4[0], 2);
  put(guid.Data4[1], 2);
  text[at++] = u'-';
  for (std::size_t i = 2; i < 8; ++i) put(guid.Data4[i], 2);
  text[at++] = u'}';
  return text;
}

}  // namespace xpsrender::platform
