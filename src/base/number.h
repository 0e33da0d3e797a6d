// The system's own strtod. It depends on no locale, and its arithmetic is fixed, since pixels
// depend on it: digits accumulate in doubles, and an exponent multiplies by 10 or 0.1 once per unit.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace xpsrender {

// Removes white space, a sign, digits, a fraction and an exponent from the front of `text`, as far
// as they are there; without digits the value is 0. A number that is not finite answers nothing.
std::optional<double> readNumber(std::string_view& text);

// A number as the C library's %lf reads it: white space, a sign, then digits (a fraction and an
// exponent may follow), or one of the words "inf", "infinity" and "nan" in any case. A number too
// large for a double is an infinity. Nothing, and `text` as it was, when neither a digit before the
// exponent nor a word is there.
std::optional<double> readNumberOrInfinity(std::string_view& text);

// A number starts at the front of `text`: a sign, then a digit, or a point and a digit. Inline, as
// the readers of lists ask before every number.
inline bool startsNumber(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i < text.size() && text[i] == '.') ++i;
  return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

// Removes the separator after a number of a fixed list: a comma with white space on either side,
// white space alone, or else any one character. `text` must not be empty.
void skipNumberSeparator(std::string_view& text);

}  // namespace xpsrender
