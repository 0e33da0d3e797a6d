// Spellings of numbers for the tests of the readers that take them: fixed and shortest decimals,
// exponents, leading and trailing points, padding, long runs of digits, and numbers run together.
#pragma once

#include <string>
#include <vector>

namespace xpsrender::testing {

// The same list on every call: a few hand-picked texts, then texts generated from a fixed seed.
std::vector<std::string> numberSpellings();

}  // namespace xpsrender::testing
