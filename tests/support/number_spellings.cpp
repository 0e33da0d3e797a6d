/*
 * Collects texts in three stages: fixed edge cases, doubles printed in several formats, and
 * strings pieced together at random, many of which are not valid numbers. One generator with a
 * fixed seed feeds both random stages, so adding or moving a draw changes the texts after it.
 */
#include "support/number_spellings.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>

namespace xpsrender::testing {

std::vector<std::string> numberSpellings() {
  std::vector<std::string> all = {"0",
                                  "-0",
                                  "+0",
                                  ".5",
                                  "-.5",
                                  "5.",
                                  "-5.",
                                  ".",
                                  "-",
                                  "+",
                                  "1.5.5",
                                  "-1-2",
                                  "1e5",
                                  "1E+05",
                                  "2.5e-3",
                                  "-.5e1",
                                  "1e",
                                  "1e+",
                                  "1.e2",
                                  "007.50",
                                  "0.000001",
                                  "123456789012345",
                                  "1234567890123456",
                                  "12345678901234567890",
                                  "0.1234567890123456789",
                                  "9007199254740993",
                                  "0.30000000000000004",
                                  "1.7976931348623157e308",
                                  "4.9e-324",
                                  "2.2250738585072014e-308",
                                  "1e23",
                                  "8.589973e9",
                                  "793.76,1122.56",
                                  "14.88,1096.32 L",
                                  " \t\n12.25",
                                  "999999999999999.999999999999999",
                                  "0." + std::string(40, '0') + "1",
                                  std::string(30, '9') + "." + std::string(30, '9'),
                                  "1e309",
                                  "-1e-400",
                                  "1e0000000000000000002"};
  std::mt19937_64 random(25);
  // Gives a value from 0 to n - 1.
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); };
  char buffer[64];
  for (int i = 0; i < 20000; ++i) {
    // The shift leaves 53 random bits, which a double holds exactly. They are scaled by a power of
    // two from -70 to 9, so the magnitude stays below 2^62.
    const double value = std::ldexp(static_cast<double>(random() >> 11), pick(80) - 70) * (pick(2) ? 1 : -1);
    const char* formats[] = {"%.2f", "%.3f", "%g", "%.17g", "%.9g", "%e", "%.0f", "%a"};
    // The longest fixed form has a sign, 19 digits, a point and 3 decimals, 24 characters in all,
    // so the buffer has room.
    std::snprintf(buffer, sizeof buffer, formats[pick(8)], value);
    all.emplace_back(buffer);
  }
  const char* pieces[] = {"", "-", "+", ".", "e", "E-", "e+", " ", ","};
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    // One to six parts, each a piece followed by 0 to 23 digits: "." with "25", then "e+" with
    // "3", gives ".25e+3". An empty piece without digits is possible, so the whole text can be
    // empty.
    for (int part = pick(6) + 1; part > 0; --part) {
      text += pieces[pick(9)];
      for (int digits = pick(24); digits > 0; --digits) text += static_cast<char>('0' + pick(10));
    }
    all.push_back(text);
  }
  return all;
}

}  // namespace xpsrender::testing
