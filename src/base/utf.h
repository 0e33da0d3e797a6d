// Between UTF-8, UTF-16 and code points.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace xpsrender {

// Removes one character from the front of a text that is not empty. Where that is not well-formed
// UTF-8, removes one byte and answers nothing.
std::optional<char32_t> takeCodePoint(std::string_view& utf8);

// What is ill-formed becomes U+FFFD.
std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);

}  // namespace xpsrender
