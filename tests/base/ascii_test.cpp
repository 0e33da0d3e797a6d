#include "base/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace xpsrender {
namespace {

// Texts of every length up to three words, equal and differing in each single position: the
// compare reads words and overlapping tails, so a difference at any byte, and in the bytes beside
// the texts, must show or stay hidden as it should.
TEST(Ascii, SameTextFindsEveryDifferingByteAndNothingElse) {
  constexpr std::size_t kLongest = 24;
  for (std::size_t size = 0; size <= kLongest; ++size) {
    // Equal bytes in two buffers whose neighbours differ: only the texts themselves count.
    std::string left(kLongest + 2, 'L'), right(kLongest + 2, 'R');
    for (std::size_t i = 0; i < size; ++i) left[i + 1] = right[i + 1] = static_cast<char>('a' + i);
    const std::string_view a(left.data() + 1, size), b(right.data() + 1, size);
    EXPECT_TRUE(sameText(a, b)) << size;
    for (std::size_t at = 0; at < size; ++at) {
      std::string changed = right;
      changed[at + 1] = static_cast<char>(changed[at + 1] ^ 0x20);
      EXPECT_FALSE(sameText(a, std::string_view(changed.data() + 1, size))) << size << " " << at;
    }
    if (size > 0) {
      EXPECT_FALSE(sameText(a, b.substr(1))) << size;
      EXPECT_FALSE(sameText(a.substr(0, size - 1), b)) << size;
    }
  }
  const struct {
    std::string_view a, b;
    bool same;
  } cases[] = {
      {"Round", "Round", true},
      {"Round", "Flat", false},
      {"StrokeThickness", "StrokeThicknesS", false},
      {"StrokeStartLineCap", "StrokeStartLineCap", true},
      {"StrokeEndLineCap", "StrokeDashCap", false},
      {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(sameText(c.a, c.b), c.same) << c.a << " " << c.b;
}

}  // namespace
}  // namespace xpsrender
