#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace xpsrender::platform {
namespace {

// A library is found by its soname and its functions by name; a library or a function that is not
// there leaves the pointer null and says why, and opening a library twice finds it again.
TEST(SharedLibrary, BindsWhatIsThereAndSaysWhatIsNot) {
  SharedLibrary zlib("libz.so.1");
  ASSERT_TRUE(zlib.loaded()) << zlib.error();
  const char* (*version)() = nullptr;
  ASSERT_TRUE(zlib.bind("zlibVersion", version));
  EXPECT_EQ(std::strncmp(version(), "1.", 2), 0);
  int (*missing)() = [] { return 1; };
  EXPECT_FALSE(zlib.bind("noSuchFunctionInZlib", missing));
  EXPECT_EQ(missing, nullptr);
  EXPECT_NE(zlib.error().find("noSuchFunctionInZlib"), std::string::npos) << zlib.error();

  SharedLibrary again("libz.so.1");
  const char* (*sameVersion)() = nullptr;
  ASSERT_TRUE(again.bind("zlibVersion", sameVersion));
  EXPECT_EQ(sameVersion, version);

  SharedLibrary absent("libxpsrender-absent.so.0");
  EXPECT_FALSE(absent.loaded());
  EXPECT_NE(absent.error().find("libxpsrender-absent.so.0"), std::string::npos) << absent.error();
  EXPECT_FALSE(absent.bind("zlibVersion", sameVersion));
  EXPECT_EQ(sameVersion, nullptr);
}

}  // namespace
}  // namespace xpsrender::platform
