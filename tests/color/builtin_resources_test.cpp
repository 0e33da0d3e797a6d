/*
 * Tests the built-in colour resources by looking them up the way a caller would, with a key, a
 * table and a pointer for the row found. Two helpers turn an object kind, bit depth and colour
 * model into a key and then into an index in the entry table, so a case can name the entry it
 * expects as a number. Later tests compare keys, interface versions, halftone thresholds and level
 * tables directly. Profiles are compared by the address of their bytes, so an equal copy stored
 * elsewhere would fail.
 */
#include "color/builtin_resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace xpsrender {
namespace {

// The key of a settings record with the defaults and one object kind, depth and colour model.
ColorAttributeKey requestKey(std::uint32_t kind, std::uint32_t bits, std::uint32_t model) {
  // Slots 0, 6 and 8 take the arguments, and slots 9 to 11 are set to zero explicitly. The setter
  // returns 0 on success; a refused value is recorded as a failure, but the key is still returned.
  ColorAttributeKey key{};
  const std::uint32_t values[9] = {kind, 2, 2, 1, 7, 7, bits, 4, model};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(CSKeySetAttribute(i, values[i], key), 0);
  for (std::size_t i = 9; i < 12; ++i) EXPECT_EQ(CSKeySetAttribute(i, 0, key), 0);
  return key;
}

// Gives the index of the chosen entry, or -1 when the search returns anything but 1. The
// subtraction needs the found pointer to lie within the same entries that were searched.
int entryFor(std::uint32_t kind, std::uint32_t bits, std::uint32_t model) {
  const auto entries = CSBuiltinResources().entries;
  const ColorAttributeKey key = requestKey(kind, bits, model);
  const CSResourceEntry* found = nullptr;
  if (CSFindResourceEntry(&key, entries, &found) != 1) return -1;
  return static_cast<int>(found - entries.data());
}

TEST(BuiltinResources, ChoosesTheEntryOfTheSituation) {
  // Stops the test on a wrong size, since the checks below index up to entry 56.
  ASSERT_EQ(CSBuiltinResources().entries.size(), 57u);
  struct Case {
    std::uint32_t kind, bits, model;
    int entry;
  };
  const Case cases[] = {
      {1, 1, 1, 0},
      {2, 2, 6, 28},
      {5, 2, 6, 28},
      {3, 4, 6, 44},
      {6, 4, 3, 38},
      {1, 8, 3, 47},
      {6, 8, 6, 50},
      {4, 8, 6, 49},
      {5, 16, 2, 52},
      {3, 64, 4, 54},
      {7, 8, 1, 45},
      {7, 1, 1, -1},
      {7, 8, 6, -1},  // every kind: only
                      // the contone
                      // entries of one
                      // model
      {3, 1, 0, 2},   // no colour model yet: the gray entry
      {2, 3, 1, -1},
      {2, 8, 5, -1},  // three bits, four additive components
      {8, 1, 3, 7},   // an unknown kind counts as kind 2
  };
  for (const Case& c : cases)
    EXPECT_EQ(entryFor(c.kind, c.bits, c.model), c.entry) << c.kind << " " << c.bits << " " << c.model;

  const auto entries = CSBuiltinResources().entries;
  EXPECT_EQ(entries[28].outputProfile.data(), CSBuiltinProfileBytes(CSBuiltinProfile::SwopPureBlack).data());
  EXPECT_EQ(entries[44].outputProfile.data(), CSBuiltinProfileBytes(CSBuiltinProfile::SwopProcessBlack).data());
  EXPECT_EQ(entries[0].outputProfile.data(), CSBuiltinProfileBytes(CSBuiltinProfile::GrayInput).data());
  EXPECT_EQ(entries[46].outputProfile.data(), CSBuiltinProfileBytes(CSBuiltinProfile::GrayOutput).data());
  // Entries 0 to 44 carry screens and 45 to 56 have none, so inserting an entry shifts both this
  // split and the expected indices above.
  for (int i = 0; i < 45; ++i) EXPECT_NE(entries[static_cast<std::size_t>(i)].screens, nullptr);
  for (int i = 45; i < 57; ++i) EXPECT_EQ(entries[static_cast<std::size_t>(i)].screens, nullptr);
}

TEST(BuiltinResources, DefaultProfilesBySpace) {
  const auto rows = CSBuiltinResources().defaults;
  const CSDefaultProfile* row = nullptr;
  ASSERT_EQ(CSFindDefaultProfile(1, 41, rows, &row), 1);
  EXPECT_EQ(row->profile.data(), CSBuiltinProfileBytes(CSBuiltinProfile::SRGBOutput).data());
  ASSERT_EQ(CSFindDefaultProfile(1, 44, rows, &row), 1);
  EXPECT_EQ(row->profile.data(), CSBuiltinProfileBytes(CSBuiltinProfile::SwopInput).data());
  ASSERT_EQ(CSFindDefaultProfile(2, 42, rows, &row), 1);
  // A row can be found and still hold an empty profile, which differs from the result 6 for no
  // matching row.
  EXPECT_TRUE(row->profile.empty());
  EXPECT_EQ(CSFindDefaultProfile(4, 41, rows, &row), 6);
  EXPECT_EQ(CSFindDefaultProfile(1, 18, rows, &row), 6);
}

TEST(AttributeKey, ComparesWithAndWithoutIds) {
  ColorAttributeKey a = requestKey(2, 8, 3), b = a;
  // The keys now differ in this one id, which is read back through field 2. Modes 1 and 2 still
  // return 1 for them, while modes 3 and 4 return 3.
  CSKeySetIdAttribute(1, 300, a);
  CSKeySetIdAttribute(1, 301, b);
  EXPECT_EQ(CSKeyGetField(2, a), 300u);
  EXPECT_EQ(CSKeyCompare(&a, &b, 1), 1);
  EXPECT_EQ(CSKeyCompare(&a, &b, 3), 3);
  EXPECT_EQ(CSKeyCompare(&a, &b, 2), 1);
  EXPECT_EQ(CSKeyCompare(&a, &b, 4), 3);
  EXPECT_EQ(CSKeyCompare(nullptr, &b, 1), 4);
  EXPECT_EQ(CSKeyCompare(&a, nullptr, 1), 5);
  EXPECT_EQ(CSKeyCompare(&a, &b, 5), 6);
  CSKeySetIdAttribute(1, 70000, b);  // ignored
  EXPECT_EQ(CSKeyGetField(2, b), 301u);
  EXPECT_EQ(CSKeyAttributeIndex(2048), 4u);
  EXPECT_EQ(CSKeyAttributeIndex(3), 12u);
}

TEST(AttributeKey, ChecksTheInterfaceVersion) {
  EXPECT_EQ(CSCheckInterfaceVersion("4.0.1", "4.0.1"), 1);
  // Later numbers may differ while the first agrees; a trailing character or a missing part is
  // refused.
  EXPECT_EQ(CSCheckInterfaceVersion("4.0.1", "4.7.9"), 1);
  EXPECT_EQ(CSCheckInterfaceVersion("4.0.1", "5.0.1"), 0);
  EXPECT_EQ(CSCheckInterfaceVersion("4.0.1x", "4.0.1"), 0);
  EXPECT_EQ(CSCheckInterfaceVersion("4.0", "4.0.1"), 0);
  EXPECT_EQ(CSCheckInterfaceVersion("4.0.1", nullptr), 0);
}

TEST(BuiltinScreens, HaveTheirSizesAndGrowWithTheLevel) {
  const std::array<std::array<int, 4>, 3> sizes = {{{51, 51, 12, 16}, {80, 80, 64, 96}, {32, 32, 32, 32}}};
  for (int family = 0; family < 3; ++family) {
    const CSScreenSet screens = CSBuiltinScreens(static_cast<CSScreenFamily>(family));
    for (std::size_t c = 0; c < 4; ++c) {
      const CSBuiltinScreen& screen = screens[c];
      SCOPED_TRACE(::testing::Message() << "family " << family << ", colorant " << c);
      EXPECT_EQ(screen.width, sizes[static_cast<std::size_t>(family)][c]);
      EXPECT_EQ(screen.height, screen.width);
      EXPECT_EQ(screen.levels, 1);
      ASSERT_EQ(screen.thresholds.size(), std::size_t{screen.width} * screen.height);
      // Of these sizes, just the 12 by 12 screen has fewer than 255 cells (144), so its lowest
      // threshold is 2.
      EXPECT_EQ(*std::min_element(screen.thresholds.begin(), screen.thresholds.end()),
                screen.thresholds.size() >= 255 ? 1 : 2);
      EXPECT_EQ(*std::max_element(screen.thresholds.begin(), screen.thresholds.end()), 255);
      // A cell inks from level 256 - t on: the inked share follows the level.
      const double cells = static_cast<double>(screen.thresholds.size());
      // Steps of 15 reach both ends: level 0 inks no cell, and level 255 inks every threshold from
      // 1 up.
      for (int level = 0; level <= 255; level += 15) {
        const auto inked = std::count_if(screen.thresholds.begin(), screen.thresholds.end(),
                                         [&](std::uint8_t t) { return level >= 256 - t; });
        // The tolerance is one level plus one cell, about 0.011 for 144 cells.
        EXPECT_NEAR(inked / cells, level / 255.0, 1.0 / 255 + 1.0 / cells) << level;
      }
      if (c > 0) {
        EXPECT_FALSE(std::equal(screen.thresholds.begin(), screen.thresholds.end(), screens[0].thresholds.begin(),
                                screens[0].thresholds.end()));
      }
    }
  }
}

TEST(BuiltinResources, LevelTables) {
  const auto& set = CSBuiltinResources();
  EXPECT_EQ((*set.levels2)[0], 0);
  // Indices 15 and 16 straddle a step, as do 42 and 43 below.
  EXPECT_EQ((*set.levels2)[15], 1);
  EXPECT_EQ((*set.levels2)[16], 2);
  EXPECT_EQ((*set.levels2)[32], 3);
  EXPECT_EQ((*set.levels4)[1], 1);
  EXPECT_EQ((*set.levels4)[4], 2);
  EXPECT_EQ((*set.levels4)[42], 14);
  EXPECT_EQ((*set.levels4)[43], 15);
}

}  // namespace
}  // namespace xpsrender
