#include "base/number.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/checked.h"
#include "support/number_spellings.h"

namespace xpsrender {
namespace {

TEST(Number, ReadsWithFixedArithmeticAndStopsWhereTheNumberEnds) {
  const struct {
    std::string text;
    std::optional<double> value;
    std::string_view rest;
  } cases[] = {
      {" \t-12.25,3", -12.25, ",3"},
      {"+.5E+2x", 50, "x"},
      {"5e-3", 5 * 0.1 * 0.1 * 0.1, ""},
      {"1.e+ 2", 1, " 2"},
      {" -x", 0, "x"},
      {"+-1", 0, "-1"},
      {"1e-4000000000", 0, ""},
      {"0e99999999999999999999", 0, ""},
      {"1e4294967296 ", std::nullopt, " "},
      {"0." + std::string(400, '9'), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    std::string_view text = c.text;
    EXPECT_EQ(readNumber(text), c.value) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
  }
}

// The arithmetic that the reader promises, one digit at a time in doubles, spelled out plainly.
std::optional<double> plainNumber(std::string_view& text) {
  auto digit = [&] { return !text.empty() && text.front() >= '0' && text.front() <= '9'; };
  auto take = [&](char c) {
    const bool present = !text.empty() && text.front() == c;
    if (present) text.remove_prefix(1);
    return present;
  };
  while (!text.empty() && (text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r')))
    text.remove_prefix(1);
  const bool negative = !take('+') && take('-');
  double value = 0;
  for (; digit(); text.remove_prefix(1)) value = value * 10 + (text.front() - '0');
  if (take('.')) {
    double fraction = 0, scale = 1;
    for (; digit(); text.remove_prefix(1)) {
      fraction = fraction * 10 + (text.front() - '0');
      scale *= 10;
    }
    value += fraction / scale;
  }
  if (take('e') || take('E')) {
    const double factor = !take('+') && take('-') ? 0.1 : 10.0;
    int steps = 0;
    for (; digit(); text.remove_prefix(1)) steps = std::min(steps * 10 + (text.front() - '0'), 1000);
    for (; steps > 0 && value != 0 && std::isfinite(value); --steps) value *= factor;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

// The reader and the arithmetic spelled out take the number at the front of `text` alike: the same
// bits, and the same place to stop, where `text` is left.
void expectReadsAsDigitByDigit(std::string_view& text, const std::string& spelling) {
  std::string_view plain = text;
  const std::optional<double> expected = plainNumber(plain);
  const std::optional<double> read = readNumber(text);
  ASSERT_EQ(read.has_value(), expected.has_value()) << spelling;
  if (read) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*read), std::bit_cast<std::uint64_t>(*expected)) << spelling;
  }
  ASSERT_EQ(text, plain) << spelling;
}

TEST(Number, GivesTheSameDoublesAsDigitByDigitArithmetic) {
  for (const std::string& spelling : testing::numberSpellings()) {
    // Every number of the spelling in turn, stepping over a character where none starts.
    for (std::string_view text = spelling; !text.empty();) {
      const std::size_t before = text.size();
      ASSERT_NO_FATAL_FAILURE(expectReadsAsDigitByDigit(text, spelling));
      if (text.size() == before) text.remove_prefix(1);
    }
  }
}

// Digit runs about the longest that are gathered exactly, whole and after the point, with the text
// ending at them or a few characters after: the reader takes a shorter way where enough text is
// left, and must give the same doubles, and stop at the same place, either way.
TEST(Number, DigitRunsGiveTheSameDoublesWhereverTheTextEnds) {
  const std::string digits = "98765432109876543";
  for (std::size_t wholeDigits = 0; wholeDigits <= digits.size(); ++wholeDigits) {
    for (const std::size_t fractionDigits :
         {std::size_t{0}, std::size_t{1}, std::size_t{14}, std::size_t{15}, std::size_t{16}, std::size_t{17}}) {
      for (const std::string_view tail : {"", "x", " 1", ",2.5", "e1", "0123456789012345678"}) {
        std::string spelling = "-" + digits.substr(0, wholeDigits);
        if (fractionDigits != 0) spelling += "." + digits.substr(digits.size() - fractionDigits);
        spelling += tail;
        std::string_view text = spelling;
        ASSERT_NO_FATAL_FAILURE(expectReadsAsDigitByDigit(text, spelling));
      }
    }
  }
}

// The matrix reader takes the same numbers where digits stand, and an infinity where they overflow.
TEST(Number, ReadsInfinitiesAndOtherwiseTheSameDoublesAsDigitByDigitArithmetic) {
  for (const std::string& spelling : testing::numberSpellings()) {
    for (std::string_view text = spelling; !text.empty(); text.remove_prefix(1)) {
      std::string_view start = text;
      while (!start.empty() && (start.front() == ' ' || (start.front() >= '\t' && start.front() <= '\r')))
        start.remove_prefix(1);
      const bool negative = !start.empty() && start.front() == '-';
      if (!start.empty() && (start.front() == '-' || start.front() == '+')) start.remove_prefix(1);
      const auto digit = [&](std::size_t i) { return start.size() > i && start[i] >= '0' && start[i] <= '9'; };
      const bool digits = digit(0) || (!start.empty() && start.front() == '.' && digit(1));
      std::string_view plain = text;
      std::optional<double> expected = plainNumber(plain);
      if (!expected) expected = negative ? -HUGE_VAL : HUGE_VAL;
      std::string_view read = text;
      const std::optional<double> value = readNumberOrInfinity(read);
      ASSERT_EQ(value.has_value(), digits) << spelling;
      if (!digits) {
        ASSERT_EQ(read, text) << spelling;
        continue;
      }
      ASSERT_EQ(std::bit_cast<std::uint64_t>(*value), std::bit_cast<std::uint64_t>(*expected)) << spelling;
      ASSERT_EQ(read, plain) << spelling;
    }
  }
}

TEST(Checked, SizesDoNotWrap) {
  EXPECT_EQ(checkedMultiply(65536, 65536U, std::uint8_t{2}), std::size_t{1} << 33);
  EXPECT_EQ(checkedMultiply(SIZE_MAX / 2, 3), std::nullopt);
  EXPECT_EQ(checkedMultiply(0, -1), std::nullopt);
  EXPECT_EQ(checkedAdd(SIZE_MAX, 1), std::nullopt);
  EXPECT_FALSE(fitsWithin(2, SIZE_MAX, 10));
}

TEST(Checked, ConversionsSaturate) {
  EXPECT_EQ(saturate<std::int32_t>(2147483648.0F), INT32_MAX);
  EXPECT_EQ(saturate<std::int64_t>(-HUGE_VAL), INT64_MIN);
  EXPECT_EQ(saturate<std::int32_t>(-2.9), -2);
  EXPECT_EQ(saturate<std::uint8_t>(-0.5), 0);
  EXPECT_EQ(saturate<std::int32_t>(std::nan("")), 0);
  EXPECT_EQ(saturate<std::uint16_t>(-1), 0);
  EXPECT_EQ(saturate<std::int16_t>(UINT64_MAX), INT16_MAX);
}

TEST(Checked, DivisionsRoundOneWayOnBothSidesOfZero) {
  for (int value = -9; value <= 9; ++value) {
    EXPECT_EQ(floorDivide(value, 4), std::floor(value / 4.0));
    EXPECT_EQ(ceilDivide(value, 4), std::ceil(value / 4.0));
    EXPECT_EQ(floorModulo(value, 4), (value + 12) % 4);
  }
}

}  // namespace
}  // namespace xpsrender
