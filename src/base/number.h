// The system's own strtod. It depends on no locale, and its arithmetic is fixed, since pixels
// depend on it: digits accumulate in doubles, and an exponent multiplies by 10 or 0.1 once per unit.
#pragma once

#include <optional>
#include <string_view>

namespace xpsrender {

// Removes white space, a sign, digits, a fraction and an exponent from the front of `text`, as far
// as they are there; without digits the value is 0. A number that is not finite answers nothing.
std::optional<double> readNumber(std::string_view& text);

}  // namespace xpsrender
