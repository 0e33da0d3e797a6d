#include "base/number.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/ascii.h"

namespace xpsrender {
namespace {

// More steps than lie between the smallest and the largest double.
constexpr int kMaxExponent = 1000;

// Answers whether the sign was a minus.
bool skipSign(std::string_view& text) { return !skipCharacter(text, '+') && skipCharacter(text, '-'); }

template <typename Visit>
void takeDigits(std::string_view& text, Visit visit) {
  for (; !text.empty() && isDigit(text.front()); text.remove_prefix(1)) visit(text.front() - '0');
}

double readFraction(std::string_view& text) {
  double fraction = 0;
  double scale = 1;
  takeDigits(text, [&](int digit) {
    fraction = fraction * 10 + digit;
    scale *= 10;
  });
  return fraction / scale;
}

double applyExponent(double value, std::string_view& text) {
  const double factor = skipSign(text) ? 0.1 : 10.0;
  int steps = 0;
  takeDigits(text, [&](int digit) { steps = std::min(steps * 10 + digit, kMaxExponent); });
  for (; steps > 0 && value != 0 && std::isfinite(value); --steps) value *= factor;
  return value;
}

// Digits, a fraction and an exponent, as far as they are there.
double readMagnitude(std::string_view& text) {
  double value = 0;
  takeDigits(text, [&](int digit) { value = value * 10 + digit; });
  if (skipCharacter(text, '.')) value += readFraction(text);
  if (skipCharacter(text, 'e') || skipCharacter(text, 'E')) value = applyExponent(value, text);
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

std::optional<double> readNumber(std::string_view& text) {
  std::string_view rest = text;  // a copy stays in registers
  skipSpace(rest);
  const bool negative = skipSign(rest);
  const double value = readMagnitude(rest);
  text = rest;
  if (!std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

std::optional<double> readNumberOrInfinity(std::string_view& text) {
  std::string_view rest = text;
  skipSpace(rest);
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

bool startsNumber(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i < text.size() && text[i] == '.') ++i;
  return i < text.size() && isDigit(text[i]);
}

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
