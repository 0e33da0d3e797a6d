#include "base/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "base/checked.h"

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
