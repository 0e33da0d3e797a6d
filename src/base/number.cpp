#include "base/number.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/ascii.h"

namespace xpsrender {
namespace {

// More steps than lie between the smallest and the largest double.
constexpr int kMaxExponent = 1000;

// Passes over a sign, and answers whether it was a minus.
bool takeSign(const char*& at, const char* end) {
  if (at == end || (*at != '+' && *at != '-')) return false;
  return *at++ == '-';
}

bool skipSign(std::string_view& text) {
  const char* at = text.data();
  const bool negative = takeSign(at, at + text.size());
  text.remove_prefix(static_cast<std::size_t>(at - text.data()));
  return negative;
}

using number_detail::kExactDigits;
using number_detail::kPowersOfTen;

// The value of a digit, or more than 9 for any other character.
constexpr unsigned digitValue(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0'; }

// The digits from `at` as `value * 10 + digit` gives them in doubles, and their count; past the
// exact digits the doubles take over from the integer's value.
double takeDecimal(const char*& at, const char* end, std::ptrdiff_t& count) {
  const char* const start = at;
  const char* const exactEnd = end - start > kExactDigits ? start + kExactDigits : end;
  const char* next = start;  // kept apart from `at`, so that the loop stays in registers
  std::int64_t exact = 0;
  for (unsigned digit = 0; next != exactEnd && (digit = digitValue(*next)) <= 9; ++next) exact = exact * 10 + digit;
  double value = static_cast<double>(exact);
  if (next - start == kExactDigits) {
    for (unsigned digit = 0; next != end && (digit = digitValue(*next)) <= 9; ++next) value = value * 10 + digit;
  }
  count = next - start;
  at = next;
  return value;
}

// Digits, a fraction and an exponent from `at`, as far as they are there. The fraction is its
// digits over ten to their count, both accumulated in doubles; the exponent multiplies by 10 or 0.1
// once per unit.
double readMagnitude(const char*& at, const char* end) {
  std::ptrdiff_t count = 0;
  double value = takeDecimal(at, end, count);
  if (at != end && *at == '.') {
    ++at;
    const double fraction = takeDecimal(at, end, count);
    double scale = kPowersOfTen[static_cast<std::size_t>(std::min(count, kExactDigits))];
    for (; count > kExactDigits; --count) scale *= 10;
    value += fraction / scale;
  }
  if (at != end && (*at == 'e' || *at == 'E')) {
    ++at;
    const double factor = takeSign(at, end) ? 0.1 : 10.0;
    int steps = 0;
    for (unsigned digit = 0; at != end && (digit = digitValue(*at)) <= 9; ++at)
      steps = std::min(steps * 10 + static_cast<int>(digit), kMaxExponent);
    for (; steps > 0 && value != 0 && std::isfinite(value); --steps) value *= factor;
  }
  return value;
}

double readMagnitude(std::string_view& text) {
  const char* at = text.data();
  const char* const end = at + text.size();
  const double value = readMagnitude(at, end);
  text = std::string_view(at, static_cast<std::size_t>(end - at));
  return value;
}

bool skipWordIgnoringCase(std::string_view& text, std::string_view word) {
  if (text.size() < word.size() || !equalsIgnoringCase(text.substr(0, word.size()), word)) return false;
  text.remove_prefix(word.size());
  return true;
}

// "nan" may carry letters, digits and underscores in parentheses.
void skipNanPayload(std::string_view& text) {
  if (text.empty() || text.front() != '(') return;
  std::size_t i = 1;
  while (i < text.size() && (isDigit(text[i]) || isLetter(text[i]) || text[i] == '_')) ++i;
  if (i < text.size() && text[i] == ')') text.remove_prefix(i + 1);
}

}  // namespace

namespace number_detail {

std::optional<double> readOtherNumber(std::string_view& text, const char* at) {
  const char* const end = text.data() + text.size();
  const bool negative = takeSign(at, end);
  const double value = readMagnitude(at, end);
  text = std::string_view(at, static_cast<std::size_t>(end - at));
  if (!std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

std::optional<double> readOtherNumberOrInfinity(std::string_view& text, const char* at) {
  std::string_view rest(at, static_cast<std::size_t>(text.data() + text.size() - at));
  const bool negative = skipSign(rest);
  double value = 0;
  if (skipWordIgnoringCase(rest, "infinity") || skipWordIgnoringCase(rest, "inf")) {
    value = std::numeric_limits<double>::infinity();
  } else if (skipWordIgnoringCase(rest, "nan")) {
    skipNanPayload(rest);
    value = std::numeric_limits<double>::quiet_NaN();
  } else {
    const bool digits =
        (!rest.empty() && isDigit(rest.front())) || (rest.size() > 1 && rest.front() == '.' && isDigit(rest[1]));
    if (!digits) return std::nullopt;
    value = readMagnitude(rest);
  }
  text = rest;
  return negative ? -value : value;
}

}  // namespace number_detail

void skipNumberSeparator(std::string_view& text) {
  const std::size_t length = text.size();
  skipSpace(text);
  if (!text.empty() && text.front() == ',') {
    text.remove_prefix(1);
  } else if (text.size() == length) {
    text.remove_prefix(1);
  }
}

}  // namespace xpsrender
