/*
 * Checks which answer headers are accepted, and that property keys are GUIDs written in braces and
 * upper case.
 */
#include "xpsrender/payloads.h"

#include <gtest/gtest.h>

#include "xpsrender/events.h"
#include "xpsrender/ids.h"

namespace xpsrender {
namespace {

TEST(Payloads, AnAnswerNeedsVersionOneAndItsExactSize) {
  ScreensAnswer answer{payloadHeader<ScreensAnswer>(), nullptr, 0};
  EXPECT_TRUE(isAcceptedAnswer(&answer));
  answer.header.size = 28;
  EXPECT_FALSE(isAcceptedAnswer(&answer));
  // The first header field has to be zero too: a 1 there is refused although the version and size
  // are right.
  answer.header = {1, 1, sizeof(ScreensAnswer)};
  EXPECT_FALSE(isAcceptedAnswer(&answer));
  answer.header = {0, 2, sizeof(ScreensAnswer)};
  EXPECT_FALSE(isAcceptedAnswer(&answer));
  EXPECT_FALSE(isAcceptedAnswer<ScreensAnswer>(nullptr));
}

TEST(Payloads, PropertyNamesAreTheKeysInRegistryForm) {
  const auto name = platform::guidText(property::kOutputMode);
  EXPECT_EQ(std::u16string_view(name.data()), u"{2C33563D-FB8A-47FF-9681-9B371383BC38}");
  // Lower-case digits in the source still give the upper-case form.
  const auto core = platform::guidText(kCoreClassId);
  EXPECT_EQ(std::u16string_view(core.data()), u"{2754621F-0394-43C4-8A5C-1267DD548E10}");
}

}  // namespace
}  // namespace xpsrender
