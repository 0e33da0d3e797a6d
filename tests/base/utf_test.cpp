/*
 * Checks conversion between UTF-8 and UTF-16, and what ill-formed text turns into.
 */
#include "base/utf.h"

#include <gtest/gtest.h>

namespace xpsrender {
namespace {

TEST(Utf, ConvertsCharactersOfEveryLength) {
  EXPECT_TRUE(toUtf16("aé€😀") == u"aé€😀");
  EXPECT_EQ(toUtf8(u"aé€😀"), "aé€😀");
}

TEST(Utf, ReplacesWhatIsIllFormed) {
  // A stray continuation, an overlong slash, two broken sequences, a surrogate, a value above
  // U+10FFFF and a byte that UTF-8 never uses.
  for (std::string_view text :
       {"\x80", "\xC0\xAF", "\xE2\x82", "\xE2\x82x", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"}) {
    EXPECT_EQ(takeCodePoint(text), std::nullopt);
  }
  EXPECT_EQ(toUtf8(u"\xDC00\xD800x\xD800"), "\uFFFD\uFFFDx\uFFFD");
}

}  // namespace
}  // namespace xpsrender
