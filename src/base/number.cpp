#include "base/number.h"

#include <algorithm>
#include <cmath>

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

}  // namespace

std::optional<double> readNumber(std::string_view& text) {
  std::string_view rest = text;  // a copy stays in registers
  skipSpace(rest);
  const bool negative = skipSign(rest);

  double value = 0;
  takeDigits(rest, [&](int digit) { value = value * 10 + digit; });
  if (skipCharacter(rest, '.')) value += readFraction(rest);
  if (skipCharacter(rest, 'e') || skipCharacter(rest, 'E')) value = applyExponent(value, rest);

  text = rest;
  if (!std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace xpsrender
