/*
 * Checks the profile header validator on a copy of the built-in SWOP input profile, first intact,
 * then with header bytes altered, then cut short. The edits build up in one buffer, so the order
 * of the steps matters.
 */
#include "color/profile_check.h"

#include <gtest/gtest.h>

#include <vector>

#include "color/builtin_data.h"
#include "color/space_ids.h"

namespace xpsrender {
namespace {

TEST(ProfileCheck, AcceptsToleratedHeadersOfTheRightSpace) {
  const ByteSpan swop = CSBuiltinProfileBytes(CSBuiltinProfile::SwopInput);
  std::vector<std::uint8_t> bytes(swop.begin(), swop.end());
  bool ok = false;
  CSMemoryProfileSource source(bytes);
  EXPECT_EQ(RMValidateProfileHeader(source, ok, 44, RMFormatFromBuiltinId(5, 8)), 0);
  EXPECT_TRUE(ok);
  // A well-formed header of another colour space is no error: the code stays 0 and only the flag
  // turns false.
  EXPECT_EQ(RMValidateProfileHeader(source, ok, 41, std::nullopt), 0);
  EXPECT_FALSE(ok);

  // An unknown platform is a tolerated deviation, and the profile still serves.
  bytes[40] = 'Q';
  CSMemoryProfileSource tolerated(bytes);
  EXPECT_EQ(RMValidateProfileHeader(tolerated, ok, 44, std::nullopt), 0);
  EXPECT_TRUE(ok);

  bytes[36] = 'x';  // no "acsp"
  CSMemoryProfileSource invalid(bytes);
  EXPECT_EQ(RMValidateProfileHeader(invalid, ok, 44, std::nullopt), 15);
  EXPECT_FALSE(ok);
  // An ICC header takes 128 bytes, so 100 cannot hold one.
  CSMemoryProfileSource truncated(ByteSpan(bytes).first(100));
  EXPECT_EQ(RMValidateProfileHeader(truncated, ok, std::nullopt, std::nullopt), 15);
}

}  // namespace
}  // namespace xpsrender
