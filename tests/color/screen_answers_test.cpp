#include "color/screen_answers.h"
#include "color/resource_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace xpsrender {
namespace {

TEST(ScreenAnswers, CopiesWhatTheDeviceHandedOverAndNoMore) {
  pmContext memory;
  const std::vector<std::uint8_t> cells(4 * 4 * 15, 9);
  const RasterFormatCode cmyk2 = RasterFormatCode::make(4, 2, 2, false, false);
  CSScreenCopy copy;
  const std::vector<CSDeviceScreen> whole = {{4, 4, 4, cells}, {4, 4, 1, cells}, {4, 4, 2, cells}, {4, 4, 1, cells}};
  ASSERT_EQ(CSScreenArrayFromDevice(memory, whole, cmyk2, copy), 0);
  EXPECT_EQ(copy.screens[0].thresholds.size(), 4u * 4 * 15);
  EXPECT_EQ(copy.screens[2].thresholds.size(), 4u * 4 * 3);
  EXPECT_NE(copy.screens[1].thresholds.data(), cells.data());
  EXPECT_TRUE(CSScreenSetServes(copy.screens, cmyk2));

  // Levels 4 ask for 15 bytes a cell: a buffer of one a cell is refused, not read past.
  const std::vector<CSDeviceScreen> short_ = {{4, 4, 4, std::span(cells).first(16)}};
  EXPECT_EQ(CSScreenArrayFromDevice(memory, short_, cmyk2, copy), 2);
  EXPECT_EQ(copy.screens[0].width, 0);
  const std::vector<CSDeviceScreen> empty = {{0, 4, 1, cells}};
  EXPECT_EQ(CSScreenArrayFromDevice(memory, empty, cmyk2, copy), 2);
  EXPECT_EQ(CSScreenArrayFromDevice(memory, whole, format::kNone, copy), 2);
}

TEST(ScreenAnswers, ASetServesOnlyWhenEveryColorantIsThere) {
  const CSScreenSet builtin = CSBuiltinScreens(CSScreenFamily::Graphics);
  const RasterFormatCode cmyk1 = RasterFormatCode::make(4, 1, 1, false, false);
  const RasterFormatCode gray4 = RasterFormatCode::make(1, 4, 4, false, false);
  EXPECT_TRUE(CSScreenSetServes(builtin, cmyk1));
  EXPECT_TRUE(CSScreenSetServes(builtin, gray4));
  EXPECT_FALSE(CSScreenSetServes(builtin, RasterFormatCode::make(4, 8, 32, false, true)));

  CSScreenSet missing = builtin;
  missing[3] = {};
  EXPECT_FALSE(CSScreenSetServes(missing, cmyk1));
  EXPECT_TRUE(CSScreenSetServes(missing, RasterFormatCode::make(3, 1, 1, false, false)));

  // A screen of four levels read by a 1-bit page, or too short for its levels at 2 bits.
  CSScreenSet levels = builtin;
  levels[0].levels = 4;
  EXPECT_FALSE(CSScreenSetServes(levels, cmyk1));
  EXPECT_FALSE(CSScreenSetServes(levels, RasterFormatCode::make(1, 2, 2, false, false)));
}

// Screens are made for the colorants of the format from what its depth reads: sorted thresholds of
// levels 2 and 4 serve 2 bits, only 15 a cell serve 4 bits, and a set that cannot serve is refused
// whole, so that the built-in screens take over.
TEST(ScreenAnswers, ScreenSetsAreBuiltForTheDepthThatReadsThem) {
  pmContext memory;
  DLScreenIds ids;
  const std::vector<std::uint8_t> three(4 * 4 * 3, 100);
  const std::vector<std::uint8_t> fifteen(4 * 4 * 15, 100);
  const CSScreenSet sorted3{{{4, 4, 2, three}}};
  const CSScreenSet sorted15{{{4, 4, 4, fifteen}}};
  const CSScreenSet builtin = CSBuiltinScreens(CSScreenFamily::Graphics);
  const RasterFormatCode gray2 = RasterFormatCode::make(1, 2, 2, false, false);
  const RasterFormatCode gray4 = RasterFormatCode::make(1, 4, 4, false, false);
  const struct {
    const CSScreenSet& screens;
    RasterFormatCode format;
    int result;
    std::size_t made;
  } cases[] = {
      {sorted3, gray2, 0, 1},
      {sorted3, gray4, 12, 0},
      {sorted15, gray2, 0, 1},
      {sorted15, gray4, 0, 1},
      {builtin, gray4, 0, 1},
      {builtin, RasterFormatCode::make(4, 1, 1, false, false), 0, 4},
      {sorted3, RasterFormatCode::make(4, 2, 2, false, false), 12, 0},  // three colorants missing
      {builtin, RasterFormatCode::make(3, 8, 8, true, false), 12, 0},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.format.value());
    std::array<std::shared_ptr<DLScreen>, 4> screens;
    EXPECT_EQ(CSBuildScreenSet(memory, ids, each.screens, each.format, screens), each.result);
    EXPECT_EQ(static_cast<std::size_t>(
                  std::count_if(screens.begin(), screens.end(), [](const auto& s) { return s != nullptr; })),
              each.made);
  }
}

}  // namespace
}  // namespace xpsrender
