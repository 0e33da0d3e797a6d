/*
 * Checks the curve code behind the ICC reader: recognising an identity curve, spreading a curve's
 * entries over a full table, inverting such a table in place, and evaluating sampled and
 * parametric curves at one point. In a full table, position i stands for i / 65535 and the value
 * is scaled the same way. The simpler routines serve as references for the faster ones: point
 * sampling judges the tabulation, and the inversion by search judges the inversion in one pass.
 */
#include "color/icc/curves.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace xpsrender {
namespace {

// An even rise from 0 to 65535, rounded down, with one entry moved by deviation. It divides by n -
// 1, so n must be at least 2. ramp(1024, 4, 500) turns entry 500 from 32030 into 32034.
std::vector<std::uint16_t> ramp(std::size_t n, int deviation = 0, std::size_t at = 0) {
  std::vector<std::uint16_t> entries(n);
  for (std::size_t i = 0; i < n; ++i) entries[i] = static_cast<std::uint16_t>(i * 65535 / (n - 1));
  entries[at] = static_cast<std::uint16_t>(entries[at] + deviation);
  return entries;
}

TEST(CurveTable, DecidesTheIdentityByItsRules) {
  pmContext memory;
  std::vector<std::uint16_t> nearly(256);
  // Entry 255 becomes 65035, which is 253 after dividing by 257, two below its place; the first
  // entries are held at 0 instead of wrapping.
  for (int i = 0; i < 256; ++i)
    nearly[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(std::max(0, 257 * i - 500));
  std::vector<std::uint16_t> gamma(65536);
  for (std::size_t i = 0; i < gamma.size(); ++i)
    gamma[i] = static_cast<std::uint16_t>(std::lround(std::pow(i / 65535.0, 2.2) * 65535));
  struct Case {
    const char* what;
    std::vector<std::uint16_t> entries;
    bool identity;
  };
  // A single entry is a gamma in 8.8 fixed point: 256 is 1.0 and 563 is about 2.2. The two ramps
  // of 1024 entries sit on either side of the allowed deviation.
  const Case cases[] = {
      {"no entries", {}, true},
      {"gamma 1.0", {256}, true},
      {"gamma 2.2", {563}, false},
      {"two entries 0 and 65535", {0, 65535}, true},
      {"two entries 0 and 32768", {0, 32768}, false},
      {"256 entries off by 2 after dividing by 257", nearly, true},
      {"1024 entries off by 4", ramp(1024, 4, 500), true},
      {"1024 entries off by 5", ramp(1024, 5, 500), false},
      // A count held in 16 bits would read 65536 entries as none, and so as the identity.
      {"65536 entries of gamma 2.2", gamma, false},
  };
  // With no table to fill, the call only returns its decision.
  for (const Case& c : cases) EXPECT_EQ(CSBuildCurveTable(memory, c.entries, nullptr, false), c.identity) << c.what;
}

TEST(CurveTable, TabulatesAndInverts) {
  pmContext memory;
  std::vector<std::uint16_t> table(kCurveTableSize);
  CSBuildCurveTable(memory, std::vector<std::uint16_t>{563}, table.data(), false);
  // Worked out in float, as a tabulated value has to match to the last unit; it is near 14271.
  EXPECT_EQ(table[32768], static_cast<int>(std::pow(32768.0F / 65535.0F, 563.0F / 256.0F) * 65535.0F + 0.5F));
  // Two entries make a straight line, so the last position holds the last entry itself.
  CSBuildCurveTable(memory, std::vector<std::uint16_t>{0, 32768}, table.data(), false);
  EXPECT_EQ(table[65535], 32768);

  // The inverse of gamma 2.2 is increasing from 0 to 65535 and undoes the curve.
  CSBuildCurveTable(memory, std::vector<std::uint16_t>{563}, table.data(), true);
  EXPECT_EQ(table.front(), 0);
  EXPECT_EQ(table.back(), 65535);
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));
  // The forward curve takes one half to about 14270, so the inverse must give about 32768 there.
  // The index is cut to a whole number and one step of it moves the result by about one, hence the
  // tolerance.
  EXPECT_NEAR(table[static_cast<std::size_t>(std::pow(0.5, 563.0 / 256.0) * 65535)], 32768, 2);

  // A decreasing curve inverts to a decreasing table; a constant one stays as it is.
  std::vector<std::uint16_t> falling(kCurveTableSize);
  // This curve is its own inverse, so entry 1000 must still be 65535 - 1000 after the table is
  // overwritten.
  for (std::size_t i = 0; i < falling.size(); ++i) falling[i] = static_cast<std::uint16_t>(65535 - i);
  ASSERT_EQ(CSCurveInvertTable(memory, CurveTable(falling.data(), kCurveTableSize)), ICCResult::Ok);
  EXPECT_EQ(falling.front(), 65535);
  EXPECT_EQ(falling[1000], 64535);
  std::vector<std::uint16_t> flat(kCurveTableSize, 700);
  // A constant curve has no inverse; the call reports it and must leave the entries untouched.
  EXPECT_EQ(CSCurveInvertTable(memory, CurveTable(flat.data(), kCurveTableSize)), ICCResult::BadCurve);
  EXPECT_EQ(flat[5], 700);
}

// A table of sampled entries holds, at each position, the entries' sampling there, rounded: for few
// entries and many, rising, falling and turning back, and with repeated entries.
TEST(CurveTable, TabulatesSampledEntriesAsTheSamplingDoes) {
  std::vector<std::uint16_t> gamma(4096), falling(1000), wave(257), steps(300);
  for (std::size_t i = 0; i < gamma.size(); ++i)
    gamma[i] = static_cast<std::uint16_t>(std::lround(std::pow(i / 4095.0, 1.8) * 65535));
  for (std::size_t i = 0; i < falling.size(); ++i) falling[i] = static_cast<std::uint16_t>(65535 - i * 65535 / 999);
  for (std::size_t i = 0; i < wave.size(); ++i)
    wave[i] = static_cast<std::uint16_t>(std::lround((std::sin(static_cast<double>(i) / 9) + 1) * 32767));
  // Runs of seven equal entries; the last run is 42 * 1500 = 63000, which still fits in 16 bits.
  for (std::size_t i = 0; i < steps.size(); ++i) steps[i] = static_cast<std::uint16_t>(i / 7 * 1500);
  const std::vector<std::vector<std::uint16_t>> cases = {
      {0, 40000, 65535}, {65535, 100, 9000}, gamma, falling, wave, steps};
  pmContext memory;
  std::vector<std::uint16_t> table(kCurveTableSize);
  for (const std::vector<std::uint16_t>& entries : cases) {
    ASSERT_FALSE(CSBuildCurveTable(memory, entries, table.data(), false)) << entries.size();
    // Unlike positions are counted, so a broken table gives one failure and not thousands.
    std::size_t unlike = 0;
    for (std::size_t i = 0; i < kCurveTableSize; ++i) {
      const float x = static_cast<float>(i) / 65535.0F;
      // The match must be exact, rounding included. For the entries 0, 40000 and 65535, position
      // 16384 lies halfway to the middle entry and holds 20000.
      unlike += table[i] != static_cast<int>(CSCurveSample16(x, entries) * 65535.0F + 0.5F) ? 1 : 0;
    }
    EXPECT_EQ(unlike, 0U) << entries.size() << " entries";
  }
}

// The inverse in one pass over a table in order, and by search over any other, against the search
// over every table: rising and falling, with flat runs and jumps, entry 0 (which the search never
// reads) out of line, the extremes reached early or late, and tables that turn back once or often.
TEST(CurveTable, InvertsInOnePassAsTheSearchDoes) {
  // Fills a full table from a formula. The formula works in long and the result is clamped, so a
  // case may overshoot: "noisy" starts at -6 and is stored as 0.
  const auto make = [](auto entry) {
    std::vector<std::uint16_t> table(kCurveTableSize);
    for (std::size_t i = 0; i < table.size(); ++i)
      table[i] = static_cast<std::uint16_t>(std::clamp<long>(entry(static_cast<long>(i)), 0, 65535));
    return table;
  };
  // The inner function copies g, because it is called after the outer one has returned.
  const auto gamma = [](double g) { return [g](long i) { return std::lround(std::pow(i / 65535.0, g) * 65535); }; };
  struct Case {
    const char* what;
    std::vector<std::uint16_t> table;
  };
  const Case cases[] = {
      {"gamma 2.2", make(gamma(2.2))},
      {"gamma 1/2.2", make(gamma(1 / 2.2))},
      {"falling gamma 1.8", make([&](long i) { return 65535 - gamma(1.8)(i); })},
      {"steps of 4096", make([](long i) { return i / 4096 * 4096; })},
      {"falling steps of 1000", make([](long i) { return 65535 - i / 1000 * 1000; })},
      {"half the range, flat at both ends", make([](long i) { return std::clamp<long>(i - 16384, 0, 32768); })},
      {"entry 0 out of line", make([](long i) { return i == 0 ? 40000 : 20000 + i / 3; })},
      {"the top reached at entry 1", make([](long i) { return i == 0 ? 0 : 65535; })},
      {"odd and even jumps", make([](long i) { return i * 7 / 8 + (i % 2) * 3; })},
      {"falling to 0 at the last entry", make([](long i) { return i == 65535 ? 0 : 50000 - i / 2; })},
      {"one turn back", make([](long i) { return i == 30000 ? 100 : i; })},
      {"noisy", make([](long i) { return i + (i * 7919 % 13) - 6; })},
      {"falling and noisy", make([](long i) { return 65535 - i + (i * 104729 % 9) - 4; })},
  };
  pmContext memory;
  for (const Case& c : cases) {
    // Both inversions overwrite their table, so each gets its own copy of the case.
    std::vector<std::uint16_t> fast = c.table, searched = c.table;
    ASSERT_EQ(CSCurveInvertTable(memory, CurveTable(fast.data(), kCurveTableSize)), ICCResult::Ok) << c.what;
    ASSERT_EQ(CSCurveInvertTableBySearch(memory, CurveTable(searched.data(), kCurveTableSize)), ICCResult::Ok)
        << c.what;
    // The index of the first difference, which equals the table size when the two agree
    // throughout.
    const auto differs = std::mismatch(fast.begin(), fast.end(), searched.begin()).first - fast.begin();
    EXPECT_EQ(differs, static_cast<std::ptrdiff_t>(kCurveTableSize)) << c.what << ": first unlike at " << differs;
  }
}

TEST(CurveEvaluation, SamplesAndParametricFunctions) {
  const std::vector<std::uint16_t> entries = {0, 65535, 0};
  // A quarter of the way lies midway between the first two of three entries, so the result is half
  // of full scale.
  EXPECT_FLOAT_EQ(CSCurveSample16(0.25F, entries), 0.5F);
  EXPECT_FLOAT_EQ(CSCurveSample16(-1.0F, entries), 0.0F);
  EXPECT_FLOAT_EQ(CSCurveSample16(std::nanf(""), entries), 0.0F);
  EXPECT_FLOAT_EQ(CSCurveSample16(1.0F, entries), 0.0F);
  // In order: the exponent, the slope and offset inside the power, the slope of the straight part,
  // and the input where the two parts meet. The inputs 0.5 and 0.02 below fall on either side of
  // that break.
  const std::array<float, 7> srgb = {2.4F, 1 / 1.055F, 0.055F / 1.055F, 1 / 12.92F, 0.04045F, 0, 0};
  EXPECT_NEAR(CSEvalParametricCurve(5, srgb, 0.5F), std::pow((0.5 + 0.055) / 1.055, 2.4), 1e-6);
  EXPECT_NEAR(CSEvalParametricCurve(5, srgb, 0.02F), 0.02 / 12.92, 1e-7);
  pmContext memory;
  // As with sampled curves, a null table asks only whether the curve is the identity.
  EXPECT_FALSE(CSBuildParaTable(memory, 3, srgb, nullptr, false));
}

}  // namespace
}  // namespace xpsrender
