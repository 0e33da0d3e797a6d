// The system's own strtod. It depends on no locale, and its arithmetic is fixed, since pixels
// depend on it: digits accumulate in doubles, and an exponent multiplies by 10 or 0.1 once per unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/ascii.h"

namespace xpsrender {

namespace number_detail {
// Powers of ten up to 10^15, each exact in a double, as the product of that many tens is.
inline constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
// Up to this many digits, every step of `value * 10 + digit` in doubles is exact (10^15 < 2^53),
// so the digits may be gathered in an integer and converted once, to the same double.
inline constexpr std::ptrdiff_t kExactDigits = 15;

// The digits from `at` as an integer, and `at` left after them. Past 19 digits the value wraps,
// so a caller uses it only when there were at most kExactDigits of them.
inline std::uint64_t takeDigits(const char*& at, const char* end) {
  std::uint64_t value = 0;
  for (unsigned digit = 0; at != end && (digit = static_cast<unsigned char>(*at) - unsigned{'0'}) <= 9; ++at)
    value = value * 10 + digit;
  return value;
}

// takeDigits where more than kExactDigits characters stand before the end: no check of the end is
// needed, and the count stops one past kExactDigits, which the caller takes for too many.
inline std::uint64_t takeNearDigits(const char*& at) {
  std::uint64_t value = 0;
  const char* const p = at;
  for (std::ptrdiff_t i = 0; i <= kExactDigits; ++i) {
    const unsigned digit = static_cast<unsigned char>(p[i]) - unsigned{'0'};
    if (digit > 9) {
      at = p + i;
      return value;
    }
    value = value * 10 + digit;
  }
  at = p + kExactDigits + 1;
  return value;
}

// The digits from `at`, by whichever of the two fits the characters left.
inline std::uint64_t takeSomeDigits(const char*& at, const char* end) {
  return end - at > kExactDigits ? takeNearDigits(at) : takeDigits(at, end);
}

// Exact digits as a double; they fit in an int64_t, whose conversion is a single step.
inline double exactValue(std::uint64_t digits) { return static_cast<double>(static_cast<std::int64_t>(digits)); }
}  // namespace number_detail

// The common number of the markup, read as readNumber reads it: a sign, then at most 15 digits on
// either side of an optional point, at least one digit in all, and no exponent. Where the text
// holds another kind of number or none, false with `at` unchanged; readNumber then decides.
inline bool readPlainNumber(const char*& at, const char* end, double& value) {
  using namespace number_detail;
  const char* p = at;
  const bool negative = p != end && *p == '-';
  if (p != end && (*p == '-' || *p == '+')) ++p;
  const char* const digits = p;
  const std::uint64_t whole = takeSomeDigits(p, end);
  const std::ptrdiff_t wholeCount = p - digits;
  // A sixteenth digit, on either side of the point, takes the general reader.
  if (wholeCount > kExactDigits) return false;
  double magnitude = exactValue(whole);
  std::ptrdiff_t count = 0;
  if (p != end && *p == '.') {
    const char* const fraction = ++p;
    const std::uint64_t part = takeSomeDigits(p, end);
    count = p - fraction;
    if (count > kExactDigits) return false;
    magnitude += exactValue(part) / kPowersOfTen[count];
  }
  // So does an exponent.
  if (wholeCount + count == 0 || (p != end && (*p == 'e' || *p == 'E'))) return false;
  value = negative ? -magnitude : magnitude;
  at = p;
  return true;
}

namespace number_detail {
// The readers below past the white space, at `at`, where the number there is not the common one.
std::optional<double> readOtherNumber(std::string_view& text, const char* at);
std::optional<double> readOtherNumberOrInfinity(std::string_view& text, const char* at);

// White space, then the common number, inline; any other is left to `Other`.
template <std::optional<double> (*Other)(std::string_view&, const char*)>
std::optional<double> readCommonNumberOr(std::string_view& text) {
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at != end && isSpace(*at)) ++at;
  if (double plain = 0; readPlainNumber(at, end, plain)) {
    text = std::string_view(at, static_cast<std::size_t>(end - at));
    return plain;
  }
  return Other(text, at);
}
}  // namespace number_detail

// Removes white space, a sign, digits, a fraction and an exponent from the front of `text`, as far
// as they are there; without digits the value is 0. A number that is not finite answers nothing.
inline std::optional<double> readNumber(std::string_view& text) {
  return number_detail::readCommonNumberOr<number_detail::readOtherNumber>(text);
}

// A number as the C library's %lf reads it: white space, a sign, then digits (a fraction and an
// exponent may follow), or one of the words "inf", "infinity" and "nan" in any case. A number too
// large for a double is an infinity. Nothing, and `text` as it was, when neither a digit before the
// exponent nor a word is there. The common number needs none of the words.
inline std::optional<double> readNumberOrInfinity(std::string_view& text) {
  return number_detail::readCommonNumberOr<number_detail::readOtherNumberOrInfinity>(text);
}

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
